// The main dialog's commands, offscreen, on images the test kit builds:
// which commands are enabled for a file system and a selected row, each
// command from its button, its key and the context menu (view, extract,
// delete, rename, change address), the drive menu and the folder mode.
#include "test_commands_rig.h"

#include <cstring>

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QToolButton>

#include "AboutDlg.h"
#include "DaleImageBuilder.h"
#include "DialogUnits.h"
#include "DlgStatusBar.h"
#include "FamilyDirImageBuilder.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"
#include "SprView/SprWnd.h"
#include "imgos/BKFloppyImage_MKDos.h"
#include "imgos/BKFloppyImage_MicroDos.h"
#include "posix/BKSimulatedDrive.h"

using namespace cmdtest;
using testkit::MicroDosImageBuilder;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return MicroDosImageBuilder::Pattern(n, seed);
}

// A MicroDOS disk of 1600 blocks: HELLO.TXT (text) and GAME.
MicroDosImageBuilder MicroDosDisk()
{
    MicroDosImageBuilder b(1600, 10, 1600);
    const std::string text = "HELLO, BK!\nLINE 2\n";
    b.File("HELLO.TXT", std::vector<uint8_t>(text.begin(), text.end()), 01000);
    b.File("GAME", Pattern(1500, 2), 02000);
    b.Finish();
    return b;
}

// An MKDOS disk with every kind of row: A.TXT, P.BIN (protected), GAMES (a
// directory holding TETRIS), LINK (a link), DISK (a logical disk), a bad
// area, a deleted file and Z.TXT.
MicroDosImageBuilder MkdosDisk()
{
    MicroDosImageBuilder b = testkit::MkdosImage(200);
    testkit::AppendFile(b, "A.TXT", Pattern(700, 1));
    testkit::AppendFile(b, "P.BIN", Pattern(100, 2), 0, 1);
    b.Append(testkit::MarkedDirEntry("GAMES", 1, 0), {}, true);
    testkit::AppendFile(b, "TETRIS", Pattern(1500, 3), 1);
    b.Append(testkit::MarkedDirEntry("LINK", 9, 0, 5), {}, true);
    b.Append(testkit::FileEntry("DISK", 4 * 512, 2), Pattern(4 * 512, 4), true);
    testkit::FamilyEntry bad = testkit::FileEntry("", 2 * 512, 0x80);
    bad.ZeroName = true;
    b.Append(bad, {}, false);
    b.Append(testkit::FileEntry("OLD", 512, 0xFF, 0xFF), {}, false);
    testkit::AppendFile(b, "Z.TXT", Pattern(300, 5));
    b.Finish();
    return b;
}

// A Dale OS disk (read only: no add, delete, rename or address change).
testkit::DaleImageBuilder DaleDisk()
{
    testkit::DaleImageBuilder b(10, 1600, 1600);
    b.File("DALE.DAT", Pattern(600, 7), 01000);
    b.End();
    return b;
}

// The commands whose state a selection sets, in the order of the table.
const uint32_t SELECTION_IDS[] = {IDC_BUTTON_VIEW_TEXT, IDC_BUTTON_VIEW_SPRITE, IDC_BUTTON_DELETE, IDC_BUTTON_RENAME,
    ID_MENU_CHANGE_ADDRESS, IDC_BUTTON_ADD, IDC_BUTTON_EXTRACT};

std::vector<bool> States(CFRULDlg& d)
{
    std::vector<bool> v;
    for (uint32_t id : SELECTION_IDS)
        v.push_back(d.QueryControlEnabled(id));
    return v;
}

} // namespace

// ---- Enabling --------------------------------------------------------------------------

TEST_F(CommandsTest, CapabilityWordsEnableTheirCommands)
{
    CFRULDlg& d = Open();
    struct Case {
        uint32_t Caps;
        std::vector<bool> Expected; // view text, sprite, delete, rename, address, add, extract
    };
    const Case cases[] = {
        {0x13F, {true, true, true, true, true, true, true}},
        {CAP_EXTRACT | CAP_VIEW_TEXT | CAP_VIEW_SPRITE, {true, true, false, false, false, false, true}},
        {CAP_DELETE, {false, false, true, false, false, false, false}},
        {CAP_ADD | CAP_CHANGE_ADDRESS, {false, false, false, false, true, true, false}},
        {CAP_RENAME | CAP_EXTRACT, {false, false, false, true, false, false, true}},
        {0, {false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        d.ApplyCapabilities(c.Caps);
        EXPECT_EQ(States(d), c.Expected) << std::hex << c.Caps;
        for (size_t i = 0; i < std::size(SELECTION_IDS); ++i) {
            if (SELECTION_IDS[i] != ID_MENU_CHANGE_ADDRESS) {
                EXPECT_EQ(Enabled(SELECTION_IDS[i]), c.Expected[i]) << std::hex << c.Caps << " " << SELECTION_IDS[i];
            }
        }
    }
    // Never disabled, whatever the word.
    for (uint32_t id : {IDC_BUTTON_INFO, IDC_BUTTON_IMAGE, IDC_BUTTON_CLOSE, IDC_CHECK_USE_BIN, IDC_CHECK_USE_ANALYSE})
        EXPECT_TRUE(Enabled(id)) << id;
}

// Selecting each kind of row, on a file system that allows everything and
// on one that only reads: the state of every command and of the context
// menu's items.
TEST_F(CommandsTest, SelectedRowsEnableWhatTheirKindAllows)
{
    const fs::path mkdos = MkdosDisk().Save(Folder() / "MK.IMG");
    CFRULDlg& d = OpenWith(mkdos);
    ASSERT_TRUE(m_boxes.Shown.empty());
    struct Case {
        const char16_t* Name;
        std::vector<bool> Expected; // view text, sprite, delete, rename, address, add, extract
    };
    const Case cases[] = {
        {u"..", {true, true, false, false, false, true, true}},
        {u"A.TXT", {true, true, true, true, true, true, true}},
        {u"P.BIN", {true, true, true, true, true, true, true}},
        {u"GAMES", {false, false, true, true, false, true, true}},
        {u"LINK", {false, false, true, true, false, true, true}},
        {u"DISK", {false, false, true, true, false, true, true}},
        {u"OLD", {true, true, false, false, false, true, true}},
        {u"Z.TXT", {true, true, true, true, true, true, true}},
    };
    // ".." has the directory mark: no view either.
    ASSERT_NE(Record(u".."), nullptr);
    EXPECT_TRUE(Record(u"..")->Attr & ATTR_DIR);
    for (const Case& c : cases) {
        Select({c.Name});
        std::vector<bool> expected = c.Expected;
        if (std::u16string(c.Name) == u"..")
            expected[0] = expected[1] = false;
        EXPECT_EQ(States(d), expected) << ToUtf8(c.Name);

        // The context menu reads the same states back.
        const std::vector<ListMenuItem> menu = List().Rules()->ContextMenu(Row(c.Name));
        ASSERT_EQ(menu.size(), 6u);
        for (const ListMenuItem& item : menu)
            EXPECT_EQ(item.Enabled, d.QueryControlEnabled(item.ControlId)) << ToUtf8(c.Name) << " " << item.CommandId;
    }
}

// The capability map is that of the image opened last: a file system that
// cannot delete or rename does not keep a later one from it, and the later
// one's rows never enable what it does not allow.
TEST_F(CommandsTest, TheImageOpenedLastDecidesWhatRowsMayEnable)
{
    const fs::path dale = DaleDisk().Save(Folder() / "DALE.BKD");
    const fs::path micro = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    {
        CFRULDlg& d = OpenWith(dale);
        Select({u"DALE.DAT"});
        EXPECT_FALSE(Enabled(IDC_BUTTON_DELETE));
        EXPECT_FALSE(Enabled(IDC_BUTTON_RENAME));
        EXPECT_FALSE(d.QueryControlEnabled(ID_MENU_CHANGE_ADDRESS));
        d.OpenImage(micro);
        Select({u"GAME"});
        EXPECT_TRUE(Enabled(IDC_BUTTON_DELETE));
        EXPECT_TRUE(Enabled(IDC_BUTTON_RENAME));
        EXPECT_TRUE(d.QueryControlEnabled(ID_MENU_CHANGE_ADDRESS));
        d.close();
    }
    CFRULDlg& d = OpenWith(micro);
    Select({u"GAME"});
    d.OpenImage(dale);
    Select({u"DALE.DAT"});
    EXPECT_FALSE(Enabled(IDC_BUTTON_DELETE));
    EXPECT_FALSE(Enabled(IDC_BUTTON_RENAME));
    EXPECT_FALSE(d.QueryControlEnabled(ID_MENU_CHANGE_ADDRESS));
    EXPECT_TRUE(Enabled(IDC_BUTTON_VIEW_TEXT));
    EXPECT_TRUE(Enabled(IDC_BUTTON_EXTRACT));
}

// In the folder list only F1 and F2 do something.
TEST_F(CommandsTest, InTheFolderListOnlyTheAboutBoxAndTheFileDialogOpen)
{
    MicroDosDisk().Save(Folder() / "MICRO.BKD");
    Settings({{"ImagesPath", Q(Folder())}});
    CFRULDlg& d = Open();
    ASSERT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
    Select({u"MICRO.BKD"});
    for (int key : {Qt::Key_F3, Qt::Key_F4, Qt::Key_F5, Qt::Key_F6, Qt::Key_F7, Qt::Key_F8, Qt::Key_Delete})
        Key(key);
    Key(Qt::Key_A, Qt::AltModifier);
    for (uint32_t id : {ID_MENU_VIEW_TEXT, ID_MENU_VIEW_SPRITE, ID_MENU_RENAME, ID_MENU_EXTRACT, ID_MENU_DELETE,
             ID_MENU_CHANGE_ADDRESS})
        Menu(id);
    // The handlers themselves refuse, also when called directly.
    d.OnAdd();
    d.OnExtract();
    d.OnChangeAddress();
    EXPECT_TRUE(m_driver.Done());
    EXPECT_TRUE(m_boxes.Shown.empty());
    EXPECT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
    EXPECT_FALSE(d.Image().IsImageOpen());

    QString about, files;
    m_driver.Then(Cancel<CAboutDlg>(&about)).Then(Cancel<QFileDialog>(&files));
    Key(Qt::Key_F1);
    Key(Qt::Key_F2);
    EXPECT_EQ(about, QStringLiteral("О проекте FRUL"));
    EXPECT_TRUE(m_driver.Done());
    EXPECT_FALSE(d.Image().IsImageOpen());
}

// F2 and the face of the F2 button choose an image file; the same file
// again does nothing.
TEST_F(CommandsTest, F2AndTheImageButtonOpenTheChosenImage)
{
    const fs::path micro = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    fs::create_directory(Folder() / "sub");
    const fs::path dale = DaleDisk().Save(Folder() / "sub" / "DALE.BKD");
    auto choose = [](const fs::path& file, QString* start = nullptr) {
        return [file, start](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            if (!fd)
                return false;
            if (start)
                *start = fd->directory().absolutePath();
            fd->selectFile(Q(file));
            ModalDriver::Later(fd, [fd] { static_cast<QDialog*>(fd)->accept(); });
            return true;
        };
    };
    Settings({{"ImagesPath", Q(Folder())}});
    CFRULDlg& d = Open();
    QString start;
    m_driver.Then(choose(micro, &start));
    Key(Qt::Key_F2);
    EXPECT_EQ(start, Q(Folder()));
    EXPECT_EQ(d.CurrentImagePath(), micro);
    EXPECT_NE(Row(u"GAME"), -1);

    // The image open already: nothing happens, the row stays selected.
    Select({u"GAME"});
    m_driver.Then(choose(micro));
    Click(IDC_BUTTON_IMAGE);
    EXPECT_EQ(d.CurrentImagePath(), micro);
    EXPECT_EQ(List().GetSelectedCount(), 1);

    // Another one: its folder becomes the images folder.
    m_driver.Then(choose(dale));
    Click(IDC_BUTTON_IMAGE);
    EXPECT_TRUE(m_driver.Done());
    EXPECT_EQ(d.CurrentImagePath(), dale);
    EXPECT_EQ(d.ImagesPath(), Folder() / "sub");
    EXPECT_NE(Row(u"DALE.DAT"), -1);
    EXPECT_TRUE(m_boxes.Shown.empty());
}

// ---- Viewing ---------------------------------------------------------------------------

TEST_F(CommandsTest, ViewAsTextHandsTheConvertedFileToTheViewerCommand)
{
    const fs::path image = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    CFRULDlg& d = OpenWith(image);
    const fs::path copy = Folder() / "shown.txt";
    // The viewer copies what it is given.
    d.ViewerSet().Launcher().SetCommand({"/bin/sh", "-c", "cp \"$1\" \"$0\"", copy.string()});
    d.ViewerSet().Launcher().SetPauseMs(50);
    Select({u"HELLO.TXT"});
    auto expectShown = [&](const char* how) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(copy) && fs::file_size(copy) > 2; }, 3000)) << how;
        const std::vector<uint8_t> bytes = ReadBytes(copy);
        ASSERT_GE(bytes.size(), 4u) << how;
        EXPECT_EQ(bytes[0], 0xFF) << how;
        EXPECT_EQ(bytes[1], 0xFE) << how;
        std::u16string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
        EXPECT_EQ(text.rfind(u"HELLO, BK!", 0), 0u) << how << ": " << ToUtf8(text);
        EXPECT_TRUE(m_boxes.Shown.empty()) << how;
        fs::remove(copy);
    };
    Key(Qt::Key_F3);
    expectShown("F3");
    Click(IDC_BUTTON_VIEW_TEXT);
    expectShown("button");
    Menu(ID_MENU_VIEW_TEXT);
    expectShown("menu");
    EXPECT_TRUE(List().hasFocus());

    // A viewer that cannot be started is named.
    d.ViewerSet().Launcher().SetCommand({"/nonexistent/viewer"});
    Key(Qt::Key_F3);
    ASSERT_EQ(m_boxes.Shown.size(), 1u);
    EXPECT_EQ(m_boxes.Shown[0].Text, u"Не удалось запустить программу просмотра текста.");
}

TEST_F(CommandsTest, ViewAsSpriteOpensAWindowPerFileThatCloseWithTheDialog)
{
    const fs::path image = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    CFRULDlg& d = OpenWith(image);
    Select({u"GAME"});
    Key(Qt::Key_F4);
    Click(IDC_BUTTON_VIEW_SPRITE);
    Select({u"HELLO.TXT"});
    Menu(ID_MENU_VIEW_SPRITE);
    std::vector<CSprWnd*> open = d.SpriteOpener().OpenWindows();
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[0]->windowTitle(), QStringLiteral("SpriteView: GAME"));
    EXPECT_EQ(open[2]->windowTitle(), QStringLiteral("SpriteView: HELLO.TXT"));
    EXPECT_TRUE(open[0]->isVisible());
    EXPECT_TRUE(m_boxes.Shown.empty());

    // A directory row disables the view.
    Select({u".."});
    Key(Qt::Key_F4);
    EXPECT_EQ(d.SpriteOpener().OpenWindows().size(), 3u);

    QPointer<CSprWnd> first = open[0];
    d.close();
    QApplication::processEvents();
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    EXPECT_TRUE(d.SpriteOpener().OpenWindows().empty());
}

// ---- Extraction -----------------------------------------------------------------------

TEST_F(CommandsTest, ExtractWritesTheMarkedFilesIntoTheChosenFolderInEachBinForm)
{
    const fs::path image = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    const std::vector<uint8_t> game = Pattern(1500, 2);
    struct Case {
        const char* How;
        bool UseBin, LongBin;
        const char* GameName;
        size_t Header, Trailer;
    };
    const Case cases[] = {
        {"F7", false, false, "GAME", 0, 0},
        {"button", true, false, "GAME.bin", 4, 0},
        {"menu", true, true, "GAME.bin", 20, 2},
    };
    CFRULDlg& d = OpenWith(image);
    // Marked with Insert from the first file row on: both files.
    Select({u"HELLO.TXT"});
    List().SetItemState(Row(u"HELLO.TXT"), 0, BK_LVIS_SELECTED);
    List().SetItemState(std::min(Row(u"HELLO.TXT"), Row(u"GAME")), BK_LVIS_FOCUSED, BK_LVIS_FOCUSED);
    Key(Qt::Key_Insert);
    Key(Qt::Key_Insert);
    ASSERT_EQ(List().GetSelectedCount(), 2);

    for (const Case& c : cases) {
        const fs::path out = Folder() / (std::string("out-") + c.How);
        fs::create_directory(out);
        d.SetChecked(IDC_CHECK_USE_BIN, c.UseBin);
        d.OnCheckUseBin();
        d.SetChecked(IDC_CHECK_USE_LONG_BIN, c.LongBin);
        d.OnCheckUseLongBin();
        QString title;
        m_driver.Then(ChooseFolder(out, &title));
        if (std::string(c.How) == "F7")
            Key(Qt::Key_F7);
        else if (std::string(c.How) == "button")
            Click(IDC_BUTTON_EXTRACT);
        else
            Menu(ID_MENU_EXTRACT);
        EXPECT_TRUE(m_driver.Done()) << c.How;
        EXPECT_EQ(title, QStringLiteral("Выберите папку для сохранения...")) << c.How;
        EXPECT_TRUE(m_boxes.Shown.empty()) << c.How;
        EXPECT_EQ(d.StoresPath(), out) << c.How;
        const std::vector<uint8_t> bytes = ReadBytes(out / c.GameName);
        ASSERT_EQ(bytes.size(), c.Header + game.size() + c.Trailer) << c.How;
        EXPECT_TRUE(std::equal(game.begin(), game.end(), bytes.begin() + std::ptrdiff_t(c.Header))) << c.How;
        if (c.Header) {
            EXPECT_EQ(bytes[0] | (bytes[1] << 8), 02000) << c.How;
            EXPECT_EQ(bytes[2] | (bytes[3] << 8), 1500) << c.How;
        }
        EXPECT_TRUE(fs::exists(out / (c.UseBin ? "HELLO.TXT.bin" : "HELLO.TXT"))) << c.How;
    }

    // Cancel extracts nothing and keeps the folder.
    const fs::path kept = d.StoresPath();
    m_driver.Then(Cancel<QFileDialog>());
    Key(Qt::Key_F7);
    EXPECT_EQ(d.StoresPath(), kept);
    // The browser starts in the folder of the last extraction, which is saved.
    QString start;
    m_driver.Then([&start](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        if (!fd)
            return false;
        start = fd->directory().absolutePath();
        ModalDriver::Later(fd, [fd] { fd->reject(); });
        return true;
    });
    Key(Qt::Key_F7);
    EXPECT_EQ(start, Q(kept));
    d.close();
    EXPECT_EQ(Stored("StoresPath"), Q(kept));
}

// ---- Deletion ----------------------------------------------------------------------------

TEST_F(CommandsTest, DeleteAsksForProtectedAndNonEmptyEntries)
{
    const fs::path mkdos = MkdosDisk().Save(Folder() / "MK.IMG");
    CFRULDlg& d = OpenWith(mkdos);
    // MKDOS keeps a deleted file in the catalog, as a deleted row.
    auto live = [&](const std::u16string& name) {
        const CatalogRecord* rec = Record(name);
        return rec && !(rec->Attr & ATTR_DELETED);
    };

    // Deleted rows cannot be deleted again: the key does nothing.
    Select({u"OLD"});
    Key(Qt::Key_Delete);
    EXPECT_TRUE(m_boxes.Shown.empty());
    EXPECT_NE(Row(u"OLD"), -1);

    // A plain file goes at once, from the Delete key.
    Select({u"Z.TXT"});
    Key(Qt::Key_Delete);
    EXPECT_TRUE(m_boxes.Shown.empty());
    EXPECT_FALSE(live(u"Z.TXT"));

    // The logical disk is protected: No keeps it (F8).
    m_boxes.Answers = {BK_IDNO};
    Select({u"DISK"});
    Key(Qt::Key_F8);
    ASSERT_EQ(m_boxes.Texts(), std::vector<std::u16string>{u"Файл защищён. Всё равно удалить?"});
    EXPECT_EQ(m_boxes.Shown[0].Type, BK_MB_QUESTION | BK_MB_SETFOREGROUND);
    EXPECT_TRUE(live(u"DISK"));

    // The directory with a file in it: Yes removes both (button).
    m_boxes.Shown.clear();
    m_boxes.Answers = {BK_IDYES};
    Select({u"GAMES"});
    Click(IDC_BUTTON_DELETE);
    ASSERT_EQ(m_boxes.Texts(), std::vector<std::u16string>{u"Директория не пуста. Удалить рекурсивно всё её содержимое?"});
    EXPECT_EQ(Row(u"GAMES"), -1);

    // Two rows at once from the menu: the protected disk, Yes this time.
    m_boxes.Shown.clear();
    m_boxes.Answers = {BK_IDYES};
    Select({u"DISK", u"A.TXT"});
    Menu(ID_MENU_DELETE);
    EXPECT_EQ(m_boxes.Shown.size(), 1u);
    EXPECT_FALSE(live(u"DISK"));
    EXPECT_FALSE(live(u"A.TXT"));
    EXPECT_TRUE(live(u"P.BIN"));
    EXPECT_TRUE(List().hasFocus() || !d.isActiveWindow());

    // What the disk holds now, read by a handler of its own.
    auto h = testkit::OpenHandler<CBKFloppyImage_MKDos>(testkit::MakeParseResult(mkdos, OS_MKDOS));
    ASSERT_TRUE(h->LoadCatalog());
    std::vector<std::string> kept;
    for (const CatalogRecord& rec : h->GetCatalog())
        if (rec.Kind != KIND_UP && !(rec.Attr & ATTR_DELETED))
            kept.push_back(ToUtf8(rec.Name));
    EXPECT_EQ(kept, (std::vector<std::string>{"P.BIN", "LINK"}));
}

// ---- Rename and change of address ---------------------------------------------------

// Renaming two rows: the second is found again after the first write
// refilled the list (and moved the rows).
TEST_F(CommandsTest, RenameWalksTheSelectedRowsAcrossRefills)
{
    const fs::path image = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    CFRULDlg& d = OpenWith(image);
    ASSERT_LT(Row(u"GAME"), Row(u"HELLO.TXT"));
    std::u16string first, second;
    m_driver.Then(Rename(u"PLAY", &first)).Then(Rename(u"HI.TXT", &second));
    Select({u"GAME", u"HELLO.TXT"});
    Key(Qt::Key_F6);
    EXPECT_TRUE(m_driver.Done());
    EXPECT_EQ(first, u"GAME");
    EXPECT_EQ(second, u"HELLO.TXT");
    EXPECT_TRUE(m_boxes.Shown.empty());
    EXPECT_EQ(Row(u"GAME"), -1);
    EXPECT_EQ(Row(u"HELLO.TXT"), -1);
    ASSERT_NE(Record(u"PLAY"), nullptr);
    EXPECT_EQ(Record(u"PLAY")->LoadAddr, 02000u);
    EXPECT_NE(Row(u"HI.TXT"), -1);

    // The same name, an empty name and Cancel write nothing; ".." is no
    // entry to rename.
    const std::vector<uint8_t> before = ReadBytes(image);
    m_driver.Then(Rename(u"PLAY")).Then(Rename(u"")).Then(Cancel<CRenameDlg>());
    Select({u"..", u"PLAY"});
    Click(IDC_BUTTON_RENAME);
    Select({u"PLAY"});
    Menu(ID_MENU_RENAME);
    Key(Qt::Key_F6);
    EXPECT_TRUE(m_driver.Done());
    EXPECT_EQ(ReadBytes(image), before);

    // The disk holds the new names with the old data.
    d.close();
    auto h = testkit::OpenHandler<CBKFloppyImage_MicroDos>(testkit::MakeParseResult(image, OS_MICRODOS));
    ASSERT_TRUE(h->LoadCatalog());
    const CatalogRecord* play = testkit::FindRecord(*h, "PLAY");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(testkit::ReadRecordData(*h, *play), Pattern(1500, 2));
    EXPECT_NE(testkit::FindRecord(*h, "HI.TXT"), nullptr);
}

TEST_F(CommandsTest, ChangeAddressRefusesBeyondSixteenBitsAndSkipsDirectories)
{
    const fs::path image = MicroDosDisk().Save(Folder() / "MICRO.BKD");
    CFRULDlg& d = OpenWith(image);
    // GAME: 200000 is refused by the dialog, which stays open for 1234;
    // HELLO.TXT: cancelled.
    QString shown, refusal;
    m_driver.Then(Address(QStringLiteral("200000"), &shown))
        .Then(CloseBox(&refusal))
        .Then(Address(QStringLiteral("1234")))
        .Then(Cancel<CChangeAddrDlg>());
    Select({u"GAME", u"HELLO.TXT"});
    Key(Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(m_driver.Done());
    EXPECT_EQ(shown, QStringLiteral("002000"));
    EXPECT_TRUE(refusal.contains(QStringLiteral("177777"))) << refusal.toStdString();
    ASSERT_NE(Record(u"GAME"), nullptr);
    EXPECT_EQ(Record(u"GAME")->LoadAddr, 01234u);
    EXPECT_EQ(Record(u"HELLO.TXT")->LoadAddr, 01000u);

    // From the context menu; the same address writes nothing.
    m_driver.Then(Address(QStringLiteral("777")));
    Select({u"HELLO.TXT"});
    Menu(ID_MENU_CHANGE_ADDRESS);
    EXPECT_EQ(Record(u"HELLO.TXT")->LoadAddr, 0777u);
    const std::vector<uint8_t> before = ReadBytes(image);
    m_driver.Then(Address(QStringLiteral("000777")));
    Select({u"HELLO.TXT"});
    Menu(ID_MENU_CHANGE_ADDRESS);
    EXPECT_TRUE(m_driver.Done());
    EXPECT_EQ(ReadBytes(image), before);
    d.close();
    auto h = testkit::OpenHandler<CBKFloppyImage_MicroDos>(testkit::MakeParseResult(image, OS_MICRODOS));
    ASSERT_TRUE(h->LoadCatalog());
    ASSERT_NE(testkit::FindRecord(*h, "GAME"), nullptr);
    EXPECT_EQ(testkit::FindRecord(*h, "GAME")->LoadAddr, 01234u);
    EXPECT_EQ(testkit::FindRecord(*h, "HELLO.TXT")->LoadAddr, 0777u);
}

TEST_F(CommandsTest, ChangeAddressLeavesDirectoriesLinksAndDisksAlone)
{
    const fs::path mkdos = MkdosDisk().Save(Folder() / "MK.IMG");
    CFRULDlg& d = OpenWith(mkdos);
    // A directory selected last: the command is off.
    Select({u"A.TXT", u"GAMES"});
    EXPECT_FALSE(d.QueryControlEnabled(ID_MENU_CHANGE_ADDRESS));
    Key(Qt::Key_A, Qt::AltModifier);
    Menu(ID_MENU_CHANGE_ADDRESS);
    // A file selected last: only the files of the selection are asked for.
    QString shown;
    m_driver.Then(Address(QStringLiteral("2000"), &shown));
    Select({u"GAMES", u"LINK", u"DISK", u"A.TXT"});
    Key(Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(m_driver.Done());
    EXPECT_EQ(shown, QStringLiteral("001000"));
    EXPECT_EQ(Record(u"A.TXT")->LoadAddr, 02000u);
    EXPECT_TRUE(m_boxes.Shown.empty());
}

// ---- Drives --------------------------------------------------------------------------

// The device a drive item opens, by what the floppy driver answers.
TEST_F(CommandsTest, DriveItemsOpenTheRawDeviceOnlyWhenTheDriverAnswers)
{
    struct Case {
        const char* What;
        bool ProbePresent;
        uint32_t Version;
        bool UnitPresent;
        int Item;
        const char* Path;
        bool RateSet;
    };
    const Case cases[] = {
        {"driver, A:", true, 0x01000005, true, 1, "\\\\.\\fdraw0", true},
        {"driver, B:", true, 0x0100FFFF, true, 2, "\\\\.\\fdraw1", true},
        {"no probe device", false, 0x01000005, true, 2, "\\\\.\\B:", false},
        {"version 0", true, 0, true, 1, "\\\\.\\A:", false},
        {"other major version", true, 0x02000005, true, 1, "\\\\.\\A:", false},
        {"unit missing", true, 0x01000005, false, 2, "\\\\.\\B:", false},
    };
    for (const Case& c : cases) {
        bkdev::CSimulatedDrive sim;
        sim.ProbePresent = c.ProbePresent;
        sim.Version = c.Version;
        sim.UnitPresent[c.Item - 1] = c.UnitPresent;
        bkdev::CScopedDeviceBackend use(sim);
        EXPECT_EQ(CFRULDlg::DrivePathFor(c.Item), c.Path) << c.What;
        const std::vector<bkdev::CSimLogEntry> rates = sim.Controls(bkdev::IOCTL_FD_SET_DATA_RATE);
        ASSERT_EQ(rates.size(), c.RateSet ? 1u : 0u) << c.What;
        if (c.RateSet) {
            EXPECT_EQ(rates[0].device, c.Path) << c.What;
            ASSERT_EQ(rates[0].in.size(), 4u);
            EXPECT_EQ(rates[0].in[0], bkdev::FD_RATE_250K);
        }
        EXPECT_EQ(sim.OpenDevices(), 0) << c.What;
    }
}

TEST_F(CommandsTest, TheDriveMenuOpensTheDiskInTheDrive)
{
    bkdev::CSimulatedDrive sim;
    MicroDosImageBuilder disk = MicroDosDisk();
    for (uint32_t block = 0; block < 1600; ++block)
        std::memcpy(sim.LinearSector(1, block), disk.Image().data() + size_t(block) * 512, 512);
    bkdev::CScopedDeviceBackend use(sim);
    CFRULDlg& d = Open();
    auto* button = qobject_cast<QToolButton*>(d.Control(IDC_BUTTON_IMAGE));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->menu(), nullptr);
    const QList<QAction*> items = button->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("A:"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("B:"));

    items[1]->trigger();
    EXPECT_TRUE(m_boxes.Shown.empty());
    EXPECT_EQ(d.CurrentImagePath(), fs::path("\\\\.\\fdraw1"));
    EXPECT_NE(Row(u"HELLO.TXT"), -1);
    EXPECT_NE(Row(u"GAME"), -1);
    EXPECT_EQ(d.StatusBar()->GetPaneText(0), u"\\\\.\\fdraw1");

    // Without the driver the plain drive is tried; it reads nothing here.
    sim.ProbePresent = false;
    items[0]->trigger();
    ASSERT_EQ(m_boxes.Shown.size(), 1u);
    EXPECT_EQ(m_boxes.Shown[0].Text.rfind(u"Какая-то ошибка при чтении файла образа", 0), 0u);
    EXPECT_GE(sim.Opens("\\\\.\\A:"), 1);
    EXPECT_EQ(d.CurrentImagePath(), fs::path("\\\\.\\fdraw1"));
}

// ---- Dialog units ------------------------------------------------------------------------

// The one conversion every dialog uses: 4 units to the average character,
// 8 to the line, rounded to the nearest pixel.
TEST(DialogUnits, FollowTheFontsBaseUnits)
{
    const QFontMetrics fm(QApplication::font());
    const int x = DialogBaseUnitX(fm);
    const int y = DialogBaseUnitY(fm);
    EXPECT_EQ(y, fm.height());
    EXPECT_EQ(x, (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2);
    EXPECT_EQ(DluToPixels(fm, 4, 8, 40, 80), QRect(x, y, 10 * x, 10 * y));
    EXPECT_EQ(DluToPixels(fm, DluRect{1, 1, 2, 4}), QRect((x + 2) / 4, (y + 4) / 8, (2 * x + 2) / 4, (4 * y + 4) / 8));
    EXPECT_EQ(DluToPixels(fm, 0, 0, 0, 0), QRect(0, 0, 0, 0));
}

int main(int argc, char** argv)
{
    return cmdtest::RunCommandTests(argc, argv);
}
