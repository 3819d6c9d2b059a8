// One session on an MKDOS image, driven by keys as a user would: open it
// from the folder list, walk into a directory and back, mark rows with
// Insert, extract them in each ".bin" form, add a host folder (with the
// overwrite and squeeze questions), rename, change an address, delete with
// the protected and non-empty questions, and leave the image.
#include "test_commands_rig.h"

#include "FamilyDirImageBuilder.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"
#include "imgos/BKFloppyImage_MKDos.h"

using namespace cmdtest;
using testkit::MicroDosImageBuilder;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return MicroDosImageBuilder::Pattern(n, seed);
}

// 80 blocks, data from block 20: A.TXT (2 blocks), GAMES (directory 1)
// with TETRIS (3), DISK (a logical disk, 4), a 6-block hole, B.DAT (10), a
// 6-block hole, C.DAT (25); 4 blocks are left after it. Free: 16 blocks,
// none of its pieces longer than 6.
MicroDosImageBuilder FragmentedDisk()
{
    MicroDosImageBuilder b = testkit::MkdosImage(80);
    testkit::AppendFile(b, "A.TXT", Pattern(700, 1));
    b.Append(testkit::MarkedDirEntry("GAMES", 1, 0), {}, true);
    testkit::AppendFile(b, "TETRIS", Pattern(1500, 3), 1);
    b.Append(testkit::FileEntry("DISK", 4 * 512, 2), Pattern(4 * 512, 4), true);
    b.Append(testkit::FileEntry("H1", 6 * 512, 0xFF, 0xFF), {}, false);
    testkit::AppendFile(b, "B.DAT", Pattern(10 * 512, 5));
    b.Append(testkit::FileEntry("H2", 6 * 512, 0xFF, 0xFF), {}, false);
    testkit::AppendFile(b, "C.DAT", Pattern(25 * 512, 6));
    b.Finish();
    return b;
}

class SessionTest : public CommandsTest {
protected:
    // Puts the cursor on a row (marks unchanged) and presses Insert there.
    void MarkWithInsert(const std::u16string& name)
    {
        const int r = Row(name);
        ASSERT_GE(r, 0) << ToUtf8(name);
        List().SetItemState(r, BK_LVIS_FOCUSED, BK_LVIS_FOCUSED);
        Key(Qt::Key_Insert);
    }
    void Unmark()
    {
        for (int r = 0; r < List().GetItemCount(); ++r)
            List().SetItemState(r, 0, BK_LVIS_SELECTED);
    }
    std::vector<std::u16string> Marked()
    {
        std::vector<std::u16string> v;
        for (int r = List().GetNextSelectedItem(-1); r >= 0; r = List().GetNextSelectedItem(r))
            v.push_back(List().GetItemText(r, 0));
        return v;
    }
};

} // namespace

TEST_F(SessionTest, AWholeSessionByKeys)
{
    const fs::path image = FragmentedDisk().Save(Folder() / "MK.IMG");
    testkit::TempDir host;
    const fs::path newDir = host / "NEWDIR";
    fs::create_directory(newDir);
    WriteBytes(newDir / "BIG.DAT", Pattern(8 * 512, 7));
    WriteBytes(host / "A.TXT", Pattern(300, 8));
    Settings({{"ImagesPath", Q(Folder())}});
    CFRULDlg& d = Open();

    // Open the image from the folder list; into GAMES and back.
    Select({u"MK.IMG"});
    Key(Qt::Key_Return);
    ASSERT_EQ(d.CurrentImagePath(), image);
    Select({u"GAMES"});
    Key(Qt::Key_Return);
    EXPECT_NE(Row(u"TETRIS"), -1);
    EXPECT_EQ(d.ControlText(IDC_STATIC_PATH), u"/GAMES/");
    Select({u".."});
    Key(Qt::Key_Return);
    EXPECT_NE(Row(u"B.DAT"), -1);
    EXPECT_EQ(List().GetItemText(List().GetFocusedItem(), 0), u"GAMES");

    // Mark two files with Insert and extract them three times.
    Unmark();
    MarkWithInsert(u"A.TXT");
    MarkWithInsert(u"B.DAT");
    ASSERT_EQ(Marked(), (std::vector<std::u16string>{u"A.TXT", u"B.DAT"}));
    struct Form {
        const char* Folder;
        bool ClickUseBin, ClickLongBin;
        const char* Name;
        size_t Size;
    };
    const Form forms[] = {
        {"plain", false, false, "B.DAT", 10 * 512},
        {"short", true, false, "B.DAT.bin", 4 + 10 * 512},
        {"long", false, true, "B.DAT.bin", 20 + 10 * 512 + 2},
    };
    for (const Form& f : forms) {
        if (f.ClickUseBin)
            Click(IDC_CHECK_USE_BIN);
        if (f.ClickLongBin)
            Click(IDC_CHECK_USE_LONG_BIN);
        const fs::path out = host / f.Folder;
        fs::create_directory(out);
        m_driver.Then(ChooseFolder(out));
        Key(Qt::Key_F7);
        EXPECT_EQ(fs::file_size(out / f.Name), f.Size) << f.Folder;
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2) << f.Folder;
    }
    EXPECT_TRUE(m_boxes.Shown.empty());

    // Add a host folder whose file only fits after a squeeze, and A.TXT
    // over the one on the disk.
    m_boxes.Answers = {BK_IDYES, BK_IDYES};
    m_driver.Then(Pick(host.path(), {QStringLiteral("NEWDIR"), QStringLiteral("A.TXT")}));
    Key(Qt::Key_F5);
    ASSERT_EQ(m_boxes.Shown.size(), 2u);
    EXPECT_EQ(m_boxes.Shown[0].Text, u"Попытка 3 из 3.\nДиск сильно фрагментирован. Выполнить сквизирование?");
    EXPECT_EQ(m_boxes.Shown[1].Text, u"Файл \"A.TXT\" уже существует. Перезаписать?");
    EXPECT_NE(Row(u"NEWDIR"), -1);

    // Rename B.DAT, give it another address.
    m_driver.Then(Rename(u"B2.DAT"));
    Select({u"B.DAT"});
    Key(Qt::Key_F6);
    m_driver.Then(Address(QStringLiteral("3000")));
    Select({u"B2.DAT"});
    Key(Qt::Key_A, Qt::AltModifier);
    ASSERT_NE(Record(u"B2.DAT"), nullptr);
    EXPECT_EQ(Record(u"B2.DAT")->LoadAddr, 03000u);

    // Delete the protected disk and the directory that is not empty.
    m_boxes.Shown.clear();
    m_boxes.Answers = {BK_IDYES, BK_IDYES};
    Unmark();
    MarkWithInsert(u"GAMES");
    MarkWithInsert(u"DISK");
    Key(Qt::Key_F8);
    EXPECT_EQ(m_boxes.Texts(), (std::vector<std::u16string>{u"Директория не пуста. Удалить рекурсивно всё её содержимое?",
                                   u"Файл защищён. Всё равно удалить?"}));
    EXPECT_EQ(Row(u"GAMES"), -1);
    EXPECT_EQ(m_driver.Failures().size(), 0u);

    // Leave the image: the folder list, with its row.
    Select({u".."});
    Key(Qt::Key_Return);
    EXPECT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
    EXPECT_EQ(List().GetItemText(List().GetFocusedItem(), 0), u"MK.IMG");

    // What the disk holds.
    auto h = testkit::OpenHandler<CBKFloppyImage_MKDos>(testkit::MakeParseResult(image, OS_MKDOS));
    ASSERT_TRUE(h->LoadCatalog());
    std::map<std::string, const CatalogRecord*> live;
    for (const CatalogRecord& rec : h->GetCatalog())
        if (rec.Kind != KIND_UP && !(rec.Attr & ATTR_DELETED))
            live[ToUtf8(rec.Name)] = &rec;
    std::vector<std::string> names;
    for (const auto& [n, _] : live)
        names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B2.DAT", "C.DAT", "NEWDIR"}));
    EXPECT_EQ(testkit::ReadRecordData(*h, *live.at("A.TXT")), Pattern(300, 8));
    EXPECT_EQ(testkit::ReadRecordData(*h, *live.at("B2.DAT")), Pattern(10 * 512, 5));
    EXPECT_EQ(testkit::ReadRecordData(*h, *live.at("C.DAT")), Pattern(25 * 512, 6));
    EXPECT_EQ(live.at("B2.DAT")->LoadAddr, 03000u);
    CatalogRecord dir = *live.at("NEWDIR");
    ASSERT_TRUE(h->ChangeDirectory(dir) && h->LoadCatalog());
    const CatalogRecord* big = testkit::FindRecord(*h, "BIG.DAT");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(testkit::ReadRecordData(*h, *big), Pattern(8 * 512, 7));
}

int main(int argc, char** argv)
{
    return cmdtest::RunCommandTests(argc, argv);
}
