// Adding host files and folders to an image, offscreen: through the picker
// (F5, the button), with the overwrite and protected-file questions, folder
// trees with links that lead back up, file systems without directories,
// failed overwrites; files dropped on the list; entering and leaving
// logical disks through the list.
#include "test_commands_rig.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "DaleImageBuilder.h"
#include "DlgStatusBar.h"
#include "FamilyDirImageBuilder.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"
#include "imgos/BKFloppyImage_MKDos.h"
#include "imgos/BKFloppyImage_MicroDos.h"
#include "posix/MediumHooks.h"

using namespace cmdtest;
using testkit::MicroDosImageBuilder;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return MicroDosImageBuilder::Pattern(n, seed);
}

// MicroDOS (no directories): HELLO.TXT and GAME.
MicroDosImageBuilder MicroDosDisk()
{
    MicroDosImageBuilder b(1600, 10, 1600);
    b.File("HELLO.TXT", Pattern(700, 1), 01000);
    b.File("GAME", Pattern(1500, 2), 02000);
    b.Finish();
    return b;
}

// MKDOS: A.TXT, GAMES (directory 1) holding TETRIS, DISK (a logical disk
// of diskBlocks blocks holding inner, or a pattern).
MicroDosImageBuilder MkdosDisk(uint16_t diskBlocks = 4, const std::vector<uint8_t>& inner = {})
{
    MicroDosImageBuilder b = testkit::MkdosImage(800);
    testkit::AppendFile(b, "A.TXT", Pattern(700, 1));
    b.Append(testkit::MarkedDirEntry("GAMES", 1, 0), {}, true);
    testkit::AppendFile(b, "TETRIS", Pattern(1500, 3), 1);
    std::vector<uint8_t> disk = inner.empty() ? Pattern(diskBlocks * 512u, 4) : inner;
    disk.resize(diskBlocks * 512u);
    b.Append(testkit::FileEntry("DISK", disk.size(), 2), disk, true);
    b.Finish();
    return b;
}

testkit::DaleImageBuilder DaleDisk(uint16_t blocks = 1600)
{
    testkit::DaleImageBuilder b(10, blocks, blocks);
    b.File("DALE.DAT", Pattern(600, 7), 01000);
    b.End();
    return b;
}

// The live entries of a directory of an MKDOS image (the root, or the
// directory of this name in the root), read by a handler of its own.
std::map<std::string, std::vector<uint8_t>> MkdosFiles(const fs::path& image, const std::string& dir = {})
{
    auto h = testkit::OpenHandler<CBKFloppyImage_MKDos>(testkit::MakeParseResult(image, OS_MKDOS));
    std::map<std::string, std::vector<uint8_t>> files;
    if (!h->LoadCatalog())
        return files;
    if (!dir.empty()) {
        const CatalogRecord* d = testkit::FindRecord(*h, dir);
        if (!d)
            return files;
        CatalogRecord rec = *d;
        if (!h->ChangeDirectory(rec) || !h->LoadCatalog())
            return files;
    }
    for (const CatalogRecord& rec : h->GetCatalog()) {
        if (rec.Kind == KIND_UP || (rec.Attr & ATTR_DELETED))
            continue;
        files[ToUtf8(rec.Name)] = (rec.Attr & ATTR_DIR) ? std::vector<uint8_t>{'<', 'D', '>'}
                                                         : testkit::ReadRecordData(*h, rec);
    }
    return files;
}

std::vector<std::string> Keys(const std::map<std::string, std::vector<uint8_t>>& m)
{
    std::vector<std::string> v;
    for (const auto& [k, _] : m)
        v.push_back(k);
    return v;
}

class AddTest : public CommandsTest {
protected:
    void SetUp() override
    {
        CommandsTest::SetUp();
        m_host = m_hostDir.path();
    }
    // Files dropped on the list, as a drag from a file manager ends.
    void Drop(const std::vector<fs::path>& paths)
    {
        QList<QUrl> urls;
        for (const fs::path& p : paths)
            urls << QUrl::fromLocalFile(Q(p));
        QMimeData mime;
        mime.setUrls(urls);
        QWidget* target = List().viewport();
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
    fs::path HostFile(const fs::path& rel, const std::vector<uint8_t>& bytes)
    {
        const fs::path p = m_host / rel;
        fs::create_directories(p.parent_path());
        WriteBytes(p, bytes);
        return p;
    }

    testkit::TempDir m_hostDir;
    fs::path m_host;
};

} // namespace

// ---- Through the picker ---------------------------------------------------------------

TEST_F(AddTest, AddingIntoExistingDirectoriesAsksBeforeEachOverwrite)
{
    const fs::path image = MkdosDisk().Save(Folder() / "MK.IMG");
    const fs::path src = m_host / "src";
    HostFile("src/A.TXT", Pattern(400, 9));
    HostFile("src/GAMES/TETRIS", Pattern(200, 8));
    HostFile("src/GAMES/NEWGAME", Pattern(900, 6));
    HostFile("src/NEW.DAT", Pattern(50, 5));
    CFRULDlg& d = OpenWith(image);
    Select({u"A.TXT"});
    const int focus = List().GetFocusedItem();

    // The picker lists folders first: GAMES (TETRIS: No), then A.TXT (Yes).
    m_boxes.Answers = {BK_IDNO, BK_IDYES};
    m_driver.Then(Pick(src, {QStringLiteral("GAMES"), QStringLiteral("A.TXT"), QStringLiteral("NEW.DAT")}));
    Key(Qt::Key_F5);
    EXPECT_TRUE(m_driver.Done());
    ASSERT_EQ(m_boxes.Texts(), (std::vector<std::u16string>{u"Файл \"TETRIS\" уже существует. Перезаписать?",
                                   u"Файл \"A.TXT\" уже существует. Перезаписать?"}));
    for (const FakeBoxes::Box& b : m_boxes.Shown)
        EXPECT_EQ(b.Type, BK_MB_YESNOCANCEL | BK_MB_ICONINFORMATION | BK_MB_SETFOREGROUND);
    EXPECT_EQ(d.LoadPath(), src);
    EXPECT_EQ(List().GetFocusedItem(), focus);
    EXPECT_NE(Row(u"NEW.DAT"), -1);

    const auto root = MkdosFiles(image);
    EXPECT_EQ(Keys(root), (std::vector<std::string>{"A.TXT", "DISK", "GAMES", "NEW.DAT"}));
    EXPECT_EQ(root.at("A.TXT"), Pattern(400, 9));
    EXPECT_EQ(root.at("NEW.DAT"), Pattern(50, 5));
    const auto games = MkdosFiles(image, "GAMES");
    EXPECT_EQ(Keys(games), (std::vector<std::string>{"NEWGAME", "TETRIS"}));
    EXPECT_EQ(games.at("TETRIS"), Pattern(1500, 3));
    EXPECT_EQ(games.at("NEWGAME"), Pattern(900, 6));

    // The picker starts in the folder of the last add; Cancel adds nothing.
    const std::vector<uint8_t> before = ReadBytes(image);
    QString start;
    m_driver.Then([&start](QWidget* w) {
        auto* picker = qobject_cast<CFFPickerDlg*>(w);
        if (!picker)
            return false;
        start = picker->CurrentFolder();
        ModalDriver::Later(picker, [picker] { picker->reject(); });
        return true;
    });
    Click(IDC_BUTTON_ADD);
    EXPECT_EQ(start, Q(src));
    EXPECT_EQ(ReadBytes(image), before);
    d.close();
    EXPECT_EQ(Stored("LoadPath"), Q(src));
}

// A folder tree whose links lead back to folders on the way down: each
// such link is left out, a link to a file is followed.
TEST_F(AddTest, LinksBackUpTheFolderTreeAreNotFollowedForEver)
{
    const fs::path image = MkdosDisk().Save(Folder() / "MK.IMG");
    HostFile("TREE/ONE.DAT", Pattern(100, 1));
    HostFile("TREE/SUB/TWO.DAT", Pattern(200, 2));
    fs::create_directory_symlink("..", m_host / "TREE/SUB/BACK");
    fs::create_directory_symlink(".", m_host / "TREE/SELF");
    fs::create_symlink("ONE.DAT", m_host / "TREE/LINKED.DAT");
    fs::create_symlink("nowhere", m_host / "TREE/DANGLING");
    OpenWith(image);
    m_driver.Then(Pick(m_host, {QStringLiteral("TREE")}));
    Key(Qt::Key_F5);
    EXPECT_TRUE(m_driver.Done());
    EXPECT_TRUE(m_boxes.Shown.empty()) << ToUtf8(m_boxes.Shown.empty() ? u"" : m_boxes.Shown[0].Text);
    EXPECT_NE(Row(u"TREE"), -1);

    const auto tree = MkdosFiles(image, "TREE");
    EXPECT_EQ(Keys(tree), (std::vector<std::string>{"LINKED.DAT", "ONE.DAT", "SUB"}));
    EXPECT_EQ(tree.at("LINKED.DAT"), Pattern(100, 1));
    // SUB, entered from the root, holds TWO.DAT only.
    auto h = testkit::OpenHandler<CBKFloppyImage_MKDos>(testkit::MakeParseResult(image, OS_MKDOS));
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord treeRec = *testkit::FindRecord(*h, "TREE");
    ASSERT_TRUE(h->ChangeDirectory(treeRec) && h->LoadCatalog());
    CatalogRecord subRec = *testkit::FindRecord(*h, "SUB");
    ASSERT_TRUE(h->ChangeDirectory(subRec) && h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"TWO.DAT"});
}

// Cancel at an overwrite question, and No at the protected-file question,
// end the whole add without a further message.
TEST_F(AddTest, CancelAndNoToTheProtectedQuestionEndTheWholeAdd)
{
    const fs::path image = MkdosDisk().Save(Folder() / "MK.IMG");
    const fs::path disk = HostFile("DISK", Pattern(300, 1));
    const fs::path a = HostFile("A.TXT", Pattern(300, 2));
    const fs::path z = HostFile("Z.DAT", Pattern(300, 3));
    OpenWith(image);

    m_boxes.Answers = {BK_IDCANCEL};
    Drop({a, z});
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::u16string>{u"Файл \"A.TXT\" уже существует. Перезаписать?"});
    EXPECT_EQ(Row(u"Z.DAT"), -1);

    // The logical disk is protected.
    m_boxes.Shown.clear();
    m_boxes.Answers = {BK_IDYES, BK_IDNO};
    Drop({disk, z});
    ASSERT_EQ(m_boxes.Texts(), (std::vector<std::u16string>{u"Файл \"DISK\" уже существует. Перезаписать?",
                                   u"Файл \"DISK\" защищён. Всё равно перезаписать?"}));
    EXPECT_EQ(m_boxes.Shown[1].Type, BK_MB_YESNO | BK_MB_ICONINFORMATION | BK_MB_SETFOREGROUND);
    EXPECT_EQ(Row(u"Z.DAT"), -1);
    ASSERT_NE(Record(u"DISK"), nullptr);
    EXPECT_TRUE(Record(u"DISK")->Attr & ATTR_LOGDISK);

    // Yes to both: the disk gives way to the file; No to an overwrite skips
    // only that file.
    m_boxes.Shown.clear();
    m_boxes.Answers = {BK_IDNO, BK_IDYES, BK_IDYES};
    Drop({a, disk, z});
    EXPECT_EQ(m_boxes.Shown.size(), 3u);
    const auto root = MkdosFiles(image);
    EXPECT_EQ(root.at("A.TXT"), Pattern(700, 1));
    EXPECT_EQ(root.at("DISK"), Pattern(300, 1));
    EXPECT_EQ(root.at("Z.DAT"), Pattern(300, 3));
    EXPECT_FALSE(Record(u"DISK")->Attr & ATTR_LOGDISK);
}

// The delete before an overwrite fails: its own error is shown, and the
// image is as it was.
TEST_F(AddTest, AFailedOverwriteNamesTheDeletesError)
{
    const fs::path image = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    const fs::path hello = HostFile("HELLO.TXT", Pattern(100, 9));
    OpenWith(image);
    const std::vector<uint8_t> before = ReadBytes(image);
    bkhooks::CFileFaults faults;
    faults.OnlyFor(image);
    faults.FailWritesFrom(1);
    bkhooks::CScopedMediumHooks on(faults);
    m_boxes.Answers = {BK_IDYES};
    Drop({hello});
    ASSERT_EQ(m_boxes.Shown.size(), 2u);
    EXPECT_EQ(m_boxes.Shown[1].Text, u"Ошибка записи в файл образа.");
    EXPECT_EQ(m_boxes.Shown[1].Type, BK_MB_ICONERROR | BK_MB_SETFOREGROUND);
    EXPECT_EQ(ReadBytes(image), before);
}

// Names that the BK set cannot hold are refused one by one, each named in
// its own message, and the rest of the folder still goes in; Ё goes in as Е.
TEST_F(AddTest, AFolderGivesOneMessagePerRefusedName)
{
    const fs::path image = MkdosDisk().Save(Folder() / "MK.IMG");
    HostFile("SRC/naïve.txt", Pattern(100, 1));
    HostFile("SRC/ЁЛКА.TXT", Pattern(200, 2));
    HostFile("SRC/OK.DAT", Pattern(300, 3));
    HostFile("SRC/日本/INSIDE.DAT", Pattern(400, 4));
    OpenWith(image);
    m_driver.Then(Pick(m_host, {QStringLiteral("SRC")}));
    Click(IDC_BUTTON_ADD);
    EXPECT_TRUE(m_driver.Done());
    EXPECT_EQ(m_boxes.Texts(),
              (std::vector<std::u16string>{
                  u"Имя «naïve.txt» нельзя записать: в наборе знаков БК нет знака «ï».",
                  u"Имя «日本» нельзя записать: в наборе знаков БК нет знака «日».",
              }));
    for (const FakeBoxes::Box& b : m_boxes.Shown)
        EXPECT_EQ(b.Type, BK_MB_ICONERROR | BK_MB_SETFOREGROUND);
    const auto src = MkdosFiles(image, "SRC");
    EXPECT_EQ(Keys(src), (std::vector<std::string>{"OK.DAT", "ЕЛКА.TXT"}));
    EXPECT_EQ(src.at("ЕЛКА.TXT"), Pattern(200, 2));
}

// Without directories the content of a folder goes where the user is.
TEST_F(AddTest, AFolderOnAFileSystemWithoutDirectoriesIsFlattened)
{
    const fs::path image = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    HostFile("FLAT/X.DAT", Pattern(100, 1));
    HostFile("FLAT/INNER/Y.DAT", Pattern(2000, 2));
    OpenWith(image);
    m_driver.Then(Pick(m_host, {QStringLiteral("FLAT")}));
    Click(IDC_BUTTON_ADD);
    EXPECT_TRUE(m_driver.Done());
    EXPECT_TRUE(m_boxes.Shown.empty()) << ToUtf8(m_boxes.Shown.empty() ? u"" : m_boxes.Shown[0].Text);
    EXPECT_EQ(Row(u"FLAT"), -1);
    EXPECT_NE(Row(u"X.DAT"), -1);
    EXPECT_NE(Row(u"Y.DAT"), -1);
    auto h = testkit::OpenHandler<CBKFloppyImage_MicroDos>(testkit::MakeParseResult(image, OS_MICRODOS));
    ASSERT_TRUE(h->LoadCatalog());
    const CatalogRecord* y = testkit::FindRecord(*h, "Y.DAT");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(testkit::ReadRecordData(*h, *y), Pattern(2000, 2));
}

// ---- Drops on the list ----------------------------------------------------------------

TEST_F(AddTest, DroppedFilesAreAddedInOrderAndTheListKeepsItsPlace)
{
    const fs::path image = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    const fs::path x = HostFile("X.DAT", Pattern(100, 1));
    const fs::path y = HostFile("Y.DAT", Pattern(200, 2));
    OpenWith(image);
    Select({u"HELLO.TXT"});
    const int focus = List().GetFocusedItem();
    Drop({m_host / "missing.dat", x, y});
    EXPECT_TRUE(m_boxes.Shown.empty());
    EXPECT_NE(Row(u"X.DAT"), -1);
    EXPECT_NE(Row(u"Y.DAT"), -1);
    EXPECT_EQ(Row(u"missing.dat"), -1);
    EXPECT_EQ(List().GetFocusedItem(), focus);
    EXPECT_TRUE(List().hasFocus() || !m_dialog->isActiveWindow());
}

// A drop where nothing can be added says why, once, and changes nothing.
TEST_F(AddTest, ADropThatCannotBeAddedSaysWhy)
{
    const fs::path dale = DaleDisk().Save(Folder() / "DALE.BKD");
    const fs::path micro = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    const fs::path x = HostFile("X.DAT", Pattern(100, 1));
    const fs::path dir = m_host / "DIR";
    HostFile("DIR/Y.DAT", Pattern(100, 2));
    struct Case {
        const char* What;
        fs::path Image; // empty: no image open
        bool ReadOnlyOpen;
        std::u16string Text;
    };
    const Case cases[] = {
        {"no image", {}, false, u"Файл образа не открыт."},
        {"a file system that cannot add", dale, false, u"Файл образа защищён от записи."},
        {"an image file that opened read only", micro, true, u"Файл образа защищён от записи."},
    };
    for (const Case& c : cases) {
        m_boxes.Shown.clear();
        bkhooks::CFileFaults faults;
        faults.OnlyFor(micro);
        if (c.ReadOnlyOpen)
            faults.FailWritableOpen();
        bkhooks::CScopedMediumHooks on(faults);
        CFRULDlg& d = Open();
        if (!c.Image.empty())
            d.OpenImage(c.Image);
        const std::vector<uint8_t> before = c.Image.empty() ? std::vector<uint8_t>() : ReadBytes(c.Image);
        Drop({x, dir});
        ASSERT_EQ(m_boxes.Shown.size(), 1u) << c.What;
        EXPECT_EQ(m_boxes.Shown[0].Text, c.Text) << c.What;
        EXPECT_NE(m_boxes.Shown[0].Text, u"Успешно.") << c.What;
        EXPECT_EQ(m_boxes.Shown[0].Type, BK_MB_ICONERROR | BK_MB_SETFOREGROUND) << c.What;
        if (!c.Image.empty()) {
            EXPECT_EQ(ReadBytes(c.Image), before) << c.What;
            EXPECT_EQ(Row(u"X.DAT"), -1) << c.What;
        }
        d.close();
        m_dialog.reset();
    }
}

// ---- Logical disks --------------------------------------------------------------------

// Entering a logical disk takes its file system's commands, leaving it gives
// the outer disk's back, leaving the outer disk shows the folder again.
TEST_F(AddTest, LogicalDisksBringTheirOwnCommandsAndGiveThemBack)
{
    testkit::DaleImageBuilder inner = DaleDisk(200);
    const std::vector<uint8_t> innerBytes(inner.Image().data(), inner.Image().data() + inner.Image().size());
    const fs::path image = MkdosDisk(200, innerBytes).Save(Folder() / "MK.IMG");
    Settings({{"ImagesPath", Q(Folder())}});
    CFRULDlg& d = Open();
    Select({u"MK.IMG"});
    Key(Qt::Key_Return);
    ASSERT_EQ(d.CurrentImagePath(), image);
    EXPECT_TRUE(Enabled(IDC_BUTTON_ADD));

    Select({u"DISK"});
    Key(Qt::Key_Return);
    EXPECT_TRUE(m_boxes.Shown.empty()) << ToUtf8(m_boxes.Shown.empty() ? u"" : m_boxes.Shown[0].Text);
    EXPECT_EQ(d.Image().GetImageDepth(), 1u);
    EXPECT_NE(Row(u"DALE.DAT"), -1);
    EXPECT_EQ(d.StatusBar()->GetPaneText(1), u"Dale OS");
    EXPECT_FALSE(Enabled(IDC_BUTTON_ADD));
    Select({u"DALE.DAT"});
    EXPECT_FALSE(Enabled(IDC_BUTTON_DELETE));
    EXPECT_FALSE(d.QueryControlEnabled(ID_MENU_CHANGE_ADDRESS));
    EXPECT_TRUE(Enabled(IDC_BUTTON_VIEW_TEXT));

    Select({u".."});
    Key(Qt::Key_Return);
    EXPECT_EQ(d.Image().GetImageDepth(), 0u);
    EXPECT_EQ(d.StatusBar()->GetPaneText(1), u"MKDOS");
    EXPECT_TRUE(Enabled(IDC_BUTTON_ADD));
    Select({u"A.TXT"});
    EXPECT_TRUE(Enabled(IDC_BUTTON_DELETE));
    EXPECT_TRUE(d.QueryControlEnabled(ID_MENU_CHANGE_ADDRESS));

    Select({u".."});
    Key(Qt::Key_Return);
    EXPECT_FALSE(d.Image().IsImageOpen());
    EXPECT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
    EXPECT_EQ(List().GetItemText(List().GetFocusedItem(), 0), u"MK.IMG");
    for (uint32_t id : {IDC_BUTTON_VIEW_TEXT, IDC_BUTTON_VIEW_SPRITE, IDC_BUTTON_ADD, IDC_BUTTON_RENAME,
             IDC_BUTTON_EXTRACT, IDC_BUTTON_DELETE})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(d.ControlText(IDC_STATIC_INFO), u"Файл образа не загружен.");
    EXPECT_TRUE(m_boxes.Shown.empty());
}

TEST_F(AddTest, ALogicalDiskWithoutAFileSystemLeavesTheOuterDiskOpen)
{
    const fs::path image = MkdosDisk(20).Save(Folder() / "MK.IMG");
    CFRULDlg& d = OpenWith(image);
    Select({u"DISK"});
    Key(Qt::Key_Return);
    ASSERT_EQ(m_boxes.Texts(), std::vector<std::u16string>{u"Неопознанная файловая система образа."});
    EXPECT_EQ(d.Image().GetImageDepth(), 0u);
    EXPECT_EQ(d.ControlText(IDC_STATIC_PATH), u"/");
    EXPECT_NE(Row(u"A.TXT"), -1);
    Select({u"A.TXT"});
    EXPECT_TRUE(Enabled(IDC_BUTTON_DELETE));
}

int main(int argc, char** argv)
{
    return cmdtest::RunCommandTests(argc, argv);
}
