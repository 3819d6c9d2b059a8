// The main dialog, offscreen: start-up state and settings, the folder list
// and its navigation, opening and leaving an image, failed opens, the status
// bar, Enter and Esc, drops on the dialog, the start-up path and the boxes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <deque>
#include <fstream>

#include "BKListCtrl.h"
#include "BKMessages.h"
#include "BKStrings.h"
#include "DlgStatusBar.h"
#include "FRULDlg.h"
#include "MicroDosImageBuilder.h"
#include "TestPaths.h"
#include "platform/posix/MediumHooks.h"
#include "platform/qt/MessageBoxes.h"

namespace fs = std::filesystem;

namespace {

// Records every box instead of showing it and answers from a queue, returning BK_IDOK once the
// queue is empty.
class FakeBoxes : public IBKMessageBoxes {
public:
    struct Box {
        std::u16string Text;
        std::u16string Caption;
        uint32_t Type;
    };
    // The parent widget is ignored.
    int Show(QWidget*, const std::u16string& text, const std::u16string& caption, uint32_t type) override
    {
        Shown.push_back({text, caption, type});
        if (Answers.empty())
            return BK_IDOK;
        const int a = Answers.front();
        Answers.pop_front();
        return a;
    }
    std::vector<Box> Shown;
    std::deque<int> Answers;
};

// A MicroDOS disk of 1600 blocks (819200 bytes) with two files.
fs::path MakeMicroDosImage(const fs::path& file)
{
    testkit::MicroDosImageBuilder b(1600, 10, 1600);
    b.File("HELLO.TXT", testkit::MicroDosImageBuilder::Pattern(700, 1), 01000);
    b.File("GAME", testkit::MicroDosImageBuilder::Pattern(1500, 2), 02000);
    b.Finish();
    return b.Save(file);
}

// Writes bytes copies of fill; with 0 bytes the file exists but is empty.
void WriteFile(const fs::path& file, size_t bytes, char fill = 0)
{
    std::ofstream out(file, std::ios::binary);
    out << std::string(bytes, fill);
}

class MainWindowTest : public ::testing::Test {
protected:
    // The settings store is moved to a temporary folder, so each test starts with no stored
    // values. The working folder is kept because the dialog changes it. The images folder gets two
    // subfolders, a MicroDOS image, a blank 819200-byte file, an empty file and two files the
    // folder list leaves out.
    void SetUp() override
    {
        ASSERT_TRUE(m_settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        m_startDir = fs::current_path();
        fs::create_directory(Folder() / "sub");
        fs::create_directory(Folder() / "Zeta");
        m_game = MakeMicroDosImage(Folder() / "GAME.IMG");
        WriteFile(Folder() / "b.bkd", 819200);      // no file system
        WriteFile(Folder() / "empty.bin", 0);       // nothing to read
        WriteFile(Folder() / "game.img.bak", 1024);
        WriteFile(Folder() / "game.txt", 10);
    }
    // The dialog is destroyed first, while the temporary folders still exist, and then the working
    // folder is restored.
    void TearDown() override
    {
        m_dialog.reset();
        fs::current_path(m_startDir);
    }

    const fs::path& Folder() const { return m_images.path(); }

    // Writes under the same organisation and application names that main gives the application.
    void Settings(std::initializer_list<std::pair<const char*, QString>> values)
    {
        QSettings s(QStringLiteral("orvo prod."), QStringLiteral("Ferrule"));
        for (const auto& [k, v] : values)
            s.setValue(QString::fromUtf8(k), v);
    }
    // "<missing>" tells an absent key apart from one stored as an empty string.
    QString Stored(const char* key)
    {
        QSettings s(QStringLiteral("orvo prod."), QStringLiteral("Ferrule"));
        return s.value(QString::fromUtf8(key), QStringLiteral("<missing>")).toString();
    }
    static QString Q(const fs::path& p) { return QString::fromStdU16String(WideFromPath(p)); }

    // Replaces any earlier dialog. Showing it and processing events lets the work done once the
    // dialog is shown, such as opening a start-up image, finish before the test checks anything.
    CFRULDlg& Open(const std::u16string& startup = {})
    {
        m_dialog = std::make_unique<CFRULDlg>(startup, nullptr, &m_boxes);
        m_dialog->show();
        QApplication::processEvents();
        return *m_dialog;
    }
    CBKListCtrl& List() { return *m_dialog->ListCtrl(); }
    // One column's text for every row, from top to bottom.
    std::vector<std::u16string> Column(int col)
    {
        std::vector<std::u16string> v;
        for (int r = 0; r < List().GetItemCount(); ++r)
            v.push_back(List().GetItemText(r, col));
        return v;
    }
    // Returns the first row whose column 0 equals name, or -1.
    int Row(const std::u16string& name)
    {
        for (int r = 0; r < List().GetItemCount(); ++r)
            if (List().GetItemText(r, 0) == name)
                return r;
        return -1;
    }
    // Activates a row as Enter on it does.
    void Activate(const std::u16string& name)
    {
        // ASSERT in a void helper ends only the helper, not the test that called it.
        const int r = Row(name);
        ASSERT_GE(r, 0) << "no row " << ToUtf8(name);
        // Enter acts on the selected cursor row, so the row gets both states first.
        List().SetItemState(r, BK_LVIS_SELECTED | BK_LVIS_FOCUSED, BK_LVIS_SELECTED | BK_LVIS_FOCUSED);
        List().OnKeyDown(Qt::Key_Return);
    }
    std::u16string Pane(int i) { return m_dialog->StatusBar()->GetPaneText(i); }
    bool Enabled(uint32_t id) { return m_dialog->Control(id)->isEnabled(); }

    // m_boxes is declared before m_dialog, so on destruction the boxes outlive the dialog they
    // were handed to.
    QTemporaryDir m_settingsDir;
    testkit::TempDir m_images;
    fs::path m_startDir;
    fs::path m_game;
    FakeBoxes m_boxes;
    std::unique_ptr<CFRULDlg> m_dialog;
};

TEST_F(MainWindowTest, StartsWithItsControlsAndTheStoredOptions)
{
    // UseLongBin is stored checked while UseBin is not, so the long format shows its mark though
    // disabled.
    Settings({{"ImagesPath", Q(Folder())}, {"UseBin", QStringLiteral("No")}, {"UseLongBin", QStringLiteral("Yes")}});
    CFRULDlg& d = Open();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("FRUL"));
    struct Expect {
        uint32_t Id;
        const char16_t* Text;
        bool Enabled;
    };
    const Expect controls[] = {
        {IDC_BUTTON_INFO, u"F1 ИНФО", true},        {IDC_BUTTON_IMAGE, u"F2 ОБРАЗ", true},
        {IDC_BUTTON_VIEW_TEXT, u"F3 ПРОСМ", false}, {IDC_BUTTON_VIEW_SPRITE, u"F4 ГРАФ.ВИД", false},
        {IDC_BUTTON_ADD, u"F5 ДОБАВИТЬ", false},    {IDC_BUTTON_RENAME, u"F6 ПЕРЕИМ", false},
        {IDC_BUTTON_EXTRACT, u"F7 ИЗВЛЕЧЬ", false}, {IDC_BUTTON_DELETE, u"F8 УДАЛИТЬ", false},
        {IDC_BUTTON_CLOSE, u"ЗАКРЫТЬ", true},       {IDC_CHECK_USE_BIN, u"Использовать формат .bin", true},
        {IDC_CHECK_USE_LONG_BIN, u"Длинный формат .bin", false},
        {IDC_CHECK_USE_ANALYSE, u"Создавать лог анализа извлекаемых файлов", true},
    };
    for (const Expect& c : controls) {
        EXPECT_EQ(d.ControlText(c.Id), c.Text) << c.Id;
        EXPECT_EQ(Enabled(c.Id), c.Enabled) << c.Id;
    }
    EXPECT_EQ(d.Control(IDC_BUTTON_DELETE)->toolTip(), QStringLiteral("Удалить файлы / папки (F8)"));
    EXPECT_FALSE(d.IsChecked(IDC_CHECK_USE_BIN));
    EXPECT_TRUE(d.IsChecked(IDC_CHECK_USE_LONG_BIN)); // checked, though disabled
    EXPECT_FALSE(d.IsChecked(IDC_CHECK_USE_ANALYSE));
    EXPECT_EQ(d.ControlText(IDC_STATIC_INFO), u"Файл образа не загружен.");
    EXPECT_EQ(d.ControlText(IDC_STATIC_PATH), WideFromPath(Folder()));
    // The dialog starts at its minimum size.
    EXPECT_EQ(d.minimumSize(), d.size());
    EXPECT_EQ(d.StatusBar()->PaneCount(), 5);
    // Pane 0 stretches, while panes 1 to 4 have the fixed widths of STATUS_PANE_WIDTHS.
    EXPECT_TRUE(d.StatusBar()->PaneStyleOf(0) & CDlgStatusBar::SBPS_STRETCH);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(d.StatusBar()->PaneWidth(i), STATUS_PANE_WIDTHS[i]);
    EXPECT_EQ(d.StatusBar()->PaneId(2), 104u);

    // Closing saves all six values, the options unchanged.
    d.close();
    EXPECT_EQ(Stored("UseBin"), QStringLiteral("No"));
    EXPECT_EQ(Stored("UseLongBin"), QStringLiteral("Yes"));
    EXPECT_EQ(Stored("UseAnalyseExtract"), QStringLiteral("No"));
    EXPECT_EQ(Stored("ImagesPath"), Q(Folder()));
    // Paths that were never set are saved as empty strings rather than left out.
    EXPECT_EQ(Stored("StoresPath"), QString());
    EXPECT_EQ(Stored("LoadPath"), QString());
}

TEST_F(MainWindowTest, TabOrderFollowsTheTemplate)
{
    CFRULDlg& d = Open();
    const uint32_t order[] = {IDC_LIST, IDC_BUTTON_INFO, IDC_BUTTON_VIEW_TEXT, IDC_BUTTON_VIEW_SPRITE, IDC_BUTTON_ADD,
        IDC_BUTTON_RENAME, IDC_BUTTON_EXTRACT, IDC_BUTTON_DELETE, IDC_CHECK_USE_BIN, IDC_CHECK_USE_ANALYSE,
        IDC_BUTTON_CLOSE, IDC_BUTTON_IMAGE, IDC_CHECK_USE_LONG_BIN};
    // Each control's next focusable widget in the chain is the next of the table.
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget* w = d.Control(order[i])->nextInFocusChain();
        // Widgets that take no focus are skipped, as Tab skips them.
        while (w && w->focusPolicy() == Qt::NoFocus)
            w = w->nextInFocusChain();
        EXPECT_EQ(w, d.Control(order[i + 1])) << order[i];
    }
    // The list holds the focus unless the offscreen window was never made active.
    EXPECT_TRUE(List().hasFocus() || !d.isActiveWindow());
}

TEST_F(MainWindowTest, FirstStartShowsAnEmptyCatalogListAndSavesEverything)
{
    CFRULDlg& d = Open();
    // Without a stored ImagesPath the list starts in catalog mode, with no rows and its six
    // columns.
    EXPECT_EQ(List().GetListMode(), LIST_MODE_CATALOG);
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_EQ(List().ColumnCount(), 6);
    // The close button hides the dialog and stores all six keys, with UseBin at its default No.
    static_cast<QAbstractButton*>(d.Control(IDC_BUTTON_CLOSE))->click();
    EXPECT_FALSE(d.isVisible());
    for (const char* key : {"ImagesPath", "StoresPath", "LoadPath", "UseBin", "UseLongBin", "UseAnalyseExtract"})
        EXPECT_NE(Stored(key), QStringLiteral("<missing>")) << key;
    EXPECT_EQ(Stored("UseBin"), QStringLiteral("No"));
}

TEST_F(MainWindowTest, OptionChangesReachTheStoreAtClose)
{
    // The stored spellings "yes" and "1" read as checked; at close, every option is written back
    // as Yes or No.
    Settings({{"UseBin", QStringLiteral("yes")}, {"UseAnalyseExtract", QStringLiteral("1")}});
    CFRULDlg& d = Open();
    EXPECT_TRUE(d.IsChecked(IDC_CHECK_USE_BIN));
    EXPECT_TRUE(Enabled(IDC_CHECK_USE_LONG_BIN));
    EXPECT_TRUE(d.IsChecked(IDC_CHECK_USE_ANALYSE));
    // Unchecking 1002 disables 1004 and keeps its mark.
    static_cast<QAbstractButton*>(d.Control(IDC_CHECK_USE_LONG_BIN))->click();
    static_cast<QAbstractButton*>(d.Control(IDC_CHECK_USE_BIN))->click();
    EXPECT_FALSE(Enabled(IDC_CHECK_USE_LONG_BIN));
    EXPECT_TRUE(d.IsChecked(IDC_CHECK_USE_LONG_BIN));
    d.close();
    EXPECT_EQ(Stored("UseBin"), QStringLiteral("No"));
    EXPECT_EQ(Stored("UseLongBin"), QStringLiteral("Yes"));
    EXPECT_EQ(Stored("UseAnalyseExtract"), QStringLiteral("Yes"));
}

TEST_F(MainWindowTest, FolderListShowsUpFoldersAndProbedImages)
{
    Settings({{"ImagesPath", Q(Folder())}});
    Open();
    // After "..", folders come first and then images, so "Zeta" precedes "sub" and "GAME.IMG"
    // precedes "b.bkd". game.img.bak and game.txt are not listed. Column 1 holds the size or a
    // folder label, and column 2 the probed file system.
    EXPECT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
    EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"..", u"Zeta", u"sub", u"GAME.IMG", u"b.bkd", u"empty.bin"}));
    EXPECT_EQ(Column(1), (std::vector<std::u16string>{u"<Вверх>", u"<Папка>", u"<Папка>", u"819200", u"819200", u"0"}));
    EXPECT_EQ(Column(2), (std::vector<std::u16string>{u"", u"", u"", u"MicroDOS", u"Неизвестно", u"Ошибка чтения"}));
    EXPECT_EQ(Column(3), (std::vector<std::u16string>{u"", u"", u"", u"Нет", u"Нет", u"Нет"}));
    // The ".." row carries 0 as its data; folder and image rows carry values that FolderItemKind
    // reads.
    EXPECT_EQ(List().GetItemData(0), 0);
    EXPECT_EQ(FolderItemKind(List().GetItemData(1)), FOLDER_KIND_DIR);
    EXPECT_EQ(FolderItemKind(List().GetItemData(3)), FOLDER_KIND_IMAGE);
    // Row 0 is selected and has the cursor; the process follows the folder.
    EXPECT_EQ(List().GetFocusedItem(), 0);
    // Compared as canonical paths because the temporary folder's path may run through a symbolic
    // link.
    EXPECT_EQ(fs::current_path(), fs::canonical(Folder()));
}

TEST_F(MainWindowTest, EnteringAndLeavingAFolderSelectsTheFolderAgain)
{
    WriteFile(Folder() / "sub" / "inner.dsk", 1024);
    Settings({{"ImagesPath", Q(Folder())}});
    CFRULDlg& d = Open();
    // Entering "sub" pushes its row 2 onto the stack; ".." then pops it and puts the cursor back
    // on that row.
    Activate(u"sub");
    EXPECT_EQ(d.ImagesPath(), Folder() / "sub");
    EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"..", u"inner.dsk"}));
    EXPECT_EQ(d.FolderRowStack(), std::vector<int>{2});
    EXPECT_EQ(List().GetFocusedItem(), 0);
    Activate(u"..");
    EXPECT_EQ(fs::canonical(d.ImagesPath()), fs::canonical(Folder()));
    EXPECT_TRUE(d.FolderRowStack().empty());
    EXPECT_EQ(List().GetFocusedItem(), 2);
    EXPECT_EQ(List().GetItemText(List().GetFocusedItem(), 0), u"sub");
    EXPECT_TRUE(m_boxes.Shown.empty());
}

TEST_F(MainWindowTest, UpAtTheRootStaysAtTheRoot)
{
    // At "/" the ".." row is still shown, and activating it keeps the path and the folder listing.
    Settings({{"ImagesPath", QStringLiteral("/")}});
    CFRULDlg& d = Open();
    Activate(u"..");
    EXPECT_EQ(d.ImagesPath(), fs::path("/"));
    EXPECT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
    EXPECT_EQ(List().GetItemText(0, 0), u"..");
    EXPECT_EQ(List().GetFocusedItem(), 0);
}

TEST_F(MainWindowTest, AFolderThatCannotBeListedLeavesTheUserWhereHeWas)
{
    Settings({{"ImagesPath", Q(Folder())}});
    CFRULDlg& d = Open();
    // The row is still in the list, so activating it reaches a folder that no longer exists.
    fs::remove(Folder() / "sub"); // gone since it was listed
    Activate(u"sub");
    ASSERT_EQ(m_boxes.Shown.size(), 1u);
    EXPECT_NE(m_boxes.Shown[0].Text.find(u"Не удалось открыть папку"), std::u16string::npos);
    EXPECT_EQ(m_boxes.Shown[0].Caption, u"FRUL уполномочен сообщить");
    EXPECT_EQ(d.ImagesPath(), Folder());
    EXPECT_TRUE(d.FolderRowStack().empty());
    EXPECT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
    // The listing is refreshed without "sub", and the stored path stays the images folder.
    EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"..", u"Zeta", u"GAME.IMG", u"b.bkd", u"empty.bin"}));
    d.close();
    EXPECT_EQ(Stored("ImagesPath"), Q(Folder()));
}

TEST_F(MainWindowTest, OpeningAnImageShowsItsCatalogAndLeavingItComesBack)
{
    Settings({{"ImagesPath", Q(Folder())}});
    CFRULDlg& d = Open();
    // Opening the 1600-block image gives three rows, ".." and its two files. Pane 2 shows 819200 /
    // 1024 = 800 kilobytes and pane 4 shows RW.
    Activate(u"GAME.IMG");
    EXPECT_TRUE(m_boxes.Shown.empty());
    EXPECT_EQ(List().GetListMode(), LIST_MODE_CATALOG);
    EXPECT_EQ(d.CurrentImagePath(), Folder() / "GAME.IMG");
    const auto names = Column(0);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], u"..");
    EXPECT_NE(Row(u"HELLO.TXT"), -1);
    EXPECT_NE(Row(u"GAME"), -1);
    EXPECT_EQ(d.ControlText(IDC_STATIC_PATH), u"/");
    EXPECT_EQ(Pane(0), WideFromPath(Folder() / "GAME.IMG"));
    EXPECT_EQ(Pane(1), u"MicroDOS");
    EXPECT_EQ(Pane(2), u"800кб");
    EXPECT_EQ(Pane(3), u"");
    EXPECT_EQ(Pane(4), u"RW");
    EXPECT_TRUE(Enabled(IDC_BUTTON_EXTRACT));

    // ".." at the top of the image closes it and shows the folder with the
    // image's row selected.
    Activate(u"..");
    EXPECT_FALSE(d.Image().IsImageOpen());
    EXPECT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
    EXPECT_EQ(List().GetItemText(List().GetFocusedItem(), 0), u"GAME.IMG");
    EXPECT_TRUE(d.CurrentImagePath().empty());
    // Every status pane is emptied and the image buttons turn off again.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Pane(i), u"") << i;
    for (uint32_t id : {IDC_BUTTON_VIEW_TEXT, IDC_BUTTON_EXTRACT, IDC_BUTTON_DELETE})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(d.ControlText(IDC_STATIC_INFO), u"Файл образа не загружен.");
}

TEST_F(MainWindowTest, FailedOpensShowTheirBoxAndKeepTheOpenImage)
{
    Settings({{"ImagesPath", Q(Folder())}});
    CFRULDlg& d = Open();
    Activate(u"GAME.IMG");
    const auto catalog = Column(0);
    ASSERT_FALSE(catalog.empty());

    // A file with no recognised file system gets a box with only BK_MB_SETFOREGROUND, and an empty
    // file gets the read-error box. Neither replaces the image that is already open.
    d.OpenImage(Folder() / "b.bkd");
    ASSERT_EQ(m_boxes.Shown.size(), 1u);
    EXPECT_EQ(m_boxes.Shown[0].Text, u"Неопознанная файловая система образа.");
    EXPECT_EQ(m_boxes.Shown[0].Type, BK_MB_SETFOREGROUND); // OK button, no icon
    d.OpenImage(Folder() / "empty.bin");
    ASSERT_EQ(m_boxes.Shown.size(), 2u);
    EXPECT_EQ(m_boxes.Shown[1].Text.rfind(u"Какая-то ошибка при чтении файла образа", 0), 0u);

    // The open image is still the one shown and the one worked on.
    EXPECT_EQ(d.CurrentImagePath(), Folder() / "GAME.IMG");
    EXPECT_EQ(Column(0), catalog);
    EXPECT_EQ(Pane(0), WideFromPath(Folder() / "GAME.IMG"));
    EXPECT_EQ(Pane(1), u"MicroDOS");
    // The parse state, not only the display, still belongs to GAME.IMG.
    EXPECT_EQ(d.CurrentParse().ImagePath, Folder() / "GAME.IMG");
    Activate(u"..");
    EXPECT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
}

TEST_F(MainWindowTest, AnImageThatOpensReadOnlyShowsR)
{
    // While the hooks are in scope, only writable opens of the game image fail, so it opens
    // read-only: pane 4 shows R and the size is still read.
    bkhooks::CFileFaults faults;
    faults.OnlyFor(m_game);
    faults.FailWritableOpen();
    bkhooks::CScopedMediumHooks on(faults);
    CFRULDlg& d = Open();
    d.OpenImage(m_game);
    EXPECT_EQ(Pane(4), u"R");
    EXPECT_EQ(Pane(2), u"800кб");
}

TEST_F(MainWindowTest, EnterAlwaysGoesToTheListAndEscDoesNothing)
{
    Settings({{"ImagesPath", Q(Folder())}});
    CFRULDlg& d = Open();
    // Row "sub" is the selected cursor row while the close button has the focus.
    List().SetItemState(Row(u"sub"), BK_LVIS_SELECTED | BK_LVIS_FOCUSED, BK_LVIS_SELECTED | BK_LVIS_FOCUSED);
    QWidget* close = d.Control(IDC_BUTTON_CLOSE);
    close->setFocus();
    // Return on the close button goes to the list, which enters "sub", instead of pressing the
    // button.
    QTest::keyClick(close, Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.ImagesPath(), Folder() / "sub");
    QWidget* check = d.Control(IDC_CHECK_USE_BIN);
    // Esc on a check box or on the dialog leaves the dialog open with result 0.
    QTest::keyClick(check, Qt::Key_Escape);
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), 0);
}

TEST_F(MainWindowTest, StatusBarStaysAtTheBottomAtEverySize)
{
    CFRULDlg& d = Open();
    QWidget* close = d.Control(IDC_BUTTON_CLOSE);
    // The gaps to the right and bottom edges are measured at the starting size and must hold at
    // each size below, the minimum size included.
    const int rightGap = d.width() - close->geometry().right();
    const int bottomGap = d.height() - close->geometry().bottom();
    for (QSize s : {QSize(1000, 700), d.minimumSize(), QSize(900, 1000)}) {
        d.resize(s);
        QApplication::processEvents();
        const QRect bar = d.StatusBar()->geometry();
        // The status bar spans the full width and ends on the dialog's last pixel row.
        EXPECT_EQ(bar.bottom(), d.height() - 1);
        EXPECT_EQ(bar.left(), 0);
        EXPECT_EQ(bar.width(), d.width());
        // The list grows with the dialog; the close button keeps its corner.
        EXPECT_LT(List().geometry().bottom(), close->geometry().top());
        EXPECT_EQ(d.width() - close->geometry().right(), rightGap);
        EXPECT_EQ(d.height() - close->geometry().bottom(), bottomGap);
        EXPECT_LT(close->geometry().bottom(), bar.top());
    }
}

TEST_F(MainWindowTest, DroppingFilesOnTheDialogOpensOnlyTheFirst)
{
    CFRULDlg& d = Open();
    QMimeData mime;
    // Three files are dropped and only the first is opened. Opening either of the other two would
    // show a box, so an empty box list shows they were not tried.
    mime.setUrls({QUrl::fromLocalFile(Q(m_game)), QUrl::fromLocalFile(Q(Folder() / "b.bkd")),
        QUrl::fromLocalFile(Q(Folder() / "empty.bin"))});
    // A drag enter is sent before the drop, in the order a real drag produces them.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &drop);
    EXPECT_TRUE(m_boxes.Shown.empty());
    EXPECT_EQ(d.CurrentImagePath(), m_game);
    EXPECT_EQ(List().GetListMode(), LIST_MODE_CATALOG);
}

// An outer MicroDOS disk whose blocks 800-999 hold a second MicroDOS disk.
fs::path MakeNestedImage(const fs::path& file)
{
    testkit::MicroDosImageBuilder inner(200, 10, 200);
    inner.File("INNER.DAT", testkit::MicroDosImageBuilder::Pattern(100, 3));
    inner.Finish();
    testkit::MicroDosImageBuilder outer(1600, 10, 1600);
    outer.File("OUTER.DAT", testkit::MicroDosImageBuilder::Pattern(100, 4));
    outer.Finish();
    // The inner image's bytes go at byte 800 * 512 = 409600 of the outer one, after both images
    // are finished.
    outer.Image().Bytes(800 * 512, inner.Image().data(), inner.Image().size());
    return outer.Save(file);
}

TEST_F(MainWindowTest, ALogicalDiskOpensInTheImageThatIsReallyOpen)
{
    const fs::path nested = MakeNestedImage(Folder() / "NESTED.BKD");
    CFRULDlg& d = Open();
    d.OpenImage(nested);
    ASSERT_NE(Row(u"OUTER.DAT"), -1);
    // A failed open of another file changes nothing the next parse uses.
    d.OpenImage(Folder() / "b.bkd");
    ASSERT_EQ(m_boxes.Shown.size(), 1u);

    // The offset and length are in bytes, so 200 blocks of 512 are 102400 bytes, shown as 100
    // kilobytes. A result of 0 means the disk was entered, at depth 1 and with the same file in
    // pane 0.
    EXPECT_EQ(d.EnterLogicalDisk(800 * 512, 200 * 512), 0);
    EXPECT_EQ(m_boxes.Shown.size(), 1u);
    EXPECT_EQ(d.Image().GetImageDepth(), 1u);
    EXPECT_NE(Row(u"INNER.DAT"), -1);
    EXPECT_EQ(Pane(0), WideFromPath(nested));
    EXPECT_EQ(Pane(2), u"100кб");

    // Leaving returns to depth 0, with the outer size and a base offset of 0.
    EXPECT_EQ(d.LeaveLogicalDisk(), 0);
    EXPECT_EQ(d.Image().GetImageDepth(), 0u);
    EXPECT_EQ(Pane(2), u"800кб");
    EXPECT_EQ(d.CurrentParse().BaseOffset, 0u);

    // Where nothing is recognised the parent stays open and current.
    EXPECT_EQ(d.EnterLogicalDisk(1200 * 512, 200 * 512), 1);
    ASSERT_EQ(m_boxes.Shown.size(), 2u);
    EXPECT_EQ(m_boxes.Shown[1].Text, u"Неопознанная файловая система образа.");
    EXPECT_EQ(d.Image().GetImageDepth(), 0u);
    EXPECT_EQ(Pane(2), u"800кб");
    EXPECT_TRUE(d.Image().IsImageOpen());
}

TEST(CommandLine, WhiteSpaceThenQuotesAreTrimmed)
{
    struct Case {
        std::u16string In, Out;
    };
    // Surrounding white space goes first, then every leading and trailing quote, while inner white
    // space stays. For example, space, quote, space, quote, quote, space trims to quote, space,
    // quote, quote, and then to a single space.
    const Case cases[] = {
        {u"", u""},
        {u"   ", u""},
        {u" \" \"\" ", u" "},
        {u"\"\"", u""},
        {u"  \"/tmp/мой диск.img\"  ", u"/tmp/мой диск.img"},
        {u"disk.img", u"disk.img"},
        {u"\" disk.img \"", u" disk.img "},
        {u"\t\"a\"\n", u"a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrimCommandLine(c.In), c.Out) << ToUtf8(c.In);
}

TEST_F(MainWindowTest, TheStartupImageOpensAfterShowAgainstTheStartFolder)
{
    // The start folder is the images folder's sub-folder; the working folder
    // of the dialog is elsewhere.
    fs::copy_file(m_game, Folder() / "sub" / "START.BKD");
    Settings({{"ImagesPath", Q(Folder())}});
    fs::current_path(Folder() / "sub");
    // The start-up text is trimmed and resolved against the working folder when the dialog is
    // built, before it is shown.
    m_dialog = std::make_unique<CFRULDlg>(u"  \"START.BKD\" ", nullptr, &m_boxes);
    EXPECT_EQ(m_dialog->StartupText(), WideFromPath(Folder() / "sub" / "START.BKD"));
    // Nothing is opened before the dialog runs.
    EXPECT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
    m_dialog->show();
    QApplication::processEvents();
    EXPECT_TRUE(m_boxes.Shown.empty());
    EXPECT_EQ(m_dialog->CurrentImagePath(), Folder() / "sub" / "START.BKD");
    EXPECT_EQ(List().GetListMode(), LIST_MODE_CATALOG);
}

TEST_F(MainWindowTest, ABlankStartupTextOpensNothing)
{
    Settings({{"ImagesPath", Q(Folder())}});
    // Trimming leaves nothing, so the start-up text is empty and the dialog stays on the folder.
    CFRULDlg& d = Open(u"  \"\"  ");
    QApplication::processEvents();
    EXPECT_TRUE(d.StartupText().empty());
    EXPECT_TRUE(m_boxes.Shown.empty());
    EXPECT_EQ(List().GetListMode(), LIST_MODE_FOLDER);
}

TEST(ShowError, TablesCodesAndTypes)
{
    struct Case {
        uint32_t Type, Ref;
        bool Shown;
        std::u16string Text;
        uint32_t BoxType;
    };
    // Each reference either gives a box with its text and type or gives no box. Out-of-range codes
    // of a table give a text naming that table, and the last two references give no box.
    const Case cases[] = {
        {0, IMAGE_ERROR_COUNT, true, u"Ошибочный параметр в IMAGE_ERROR_NUMBER", BK_MB_ICONEXCLAMATION},
        {0x40, 0x10003, true, u"Операция отменена пользователем.", BK_MB_ICONERROR},
        {0, 0x10005, true, u"Ошибочный параметр в ADDOP_ERRORS", BK_MB_ICONEXCLAMATION},
        {0x10, 0x10009, true, u"Ошибочный параметр в ADDOP_ERRORS", BK_MB_ICONERROR},
        {0x40, 0x20000, false, u"", 0},
        {0, 0xFFFF0001, false, u"", 0},
    };
    for (const Case& c : cases) {
        BKErrorBox box;
        // The reference is printed in hex when a check fails.
        EXPECT_EQ(DecodeShowError(c.Type, c.Ref, box), c.Shown) << std::hex << c.Ref;
        if (c.Shown) {
            EXPECT_EQ(box.Text, c.Text) << std::hex << c.Ref;
            EXPECT_EQ(box.Type, c.BoxType) << std::hex << c.Ref;
        }
    }
    // Codes of table 0 show their own text with the caller's type.
    BKErrorBox box;
    ASSERT_TRUE(DecodeShowError(0x10, ImageErrorRef(IMAGE_ERROR_NOT_OPEN), box));
    EXPECT_EQ(box.Text, *ImageErrorText(IMAGE_ERROR_NOT_OPEN));
    EXPECT_EQ(box.Type, 0x10u);
}

TEST_F(MainWindowTest, BoxesCarryTheCaptionAndReturnTheAnswer)
{
    CFRULDlg& d = Open();
    m_boxes.Answers = {BK_IDNO};
    // ShowMessage returns the queued answer and adds BK_MB_SETFOREGROUND to the type; the box
    // carries the dialog's caption.
    EXPECT_EQ(d.ShowMessage(BK_MB_QUESTION, u"Удалить?"), BK_IDNO);
    d.ShowError(0, AddOpErrorRef(ADDOP_IMAGE_NOT_OPEN));
    // This reference shows no box, so only two boxes are recorded.
    d.ShowError(0, MakeErrorRef(2, 1));
    ASSERT_EQ(m_boxes.Shown.size(), 2u);
    EXPECT_EQ(m_boxes.Shown[0].Type, BK_MB_QUESTION | BK_MB_SETFOREGROUND);
    EXPECT_EQ(m_boxes.Shown[0].Caption, u"FRUL уполномочен сообщить");
    EXPECT_EQ(m_boxes.Shown[1].Text, u"Файл образа не открыт.");
    EXPECT_EQ(m_boxes.Shown[1].Type, BK_MB_ICONERROR | BK_MB_SETFOREGROUND);
    // SetPathText and SetInfoText put their text into the path and info labels unchanged.
    d.SetPathText(u"/DIR1/SUB/");
    d.SetInfoText(u"Свободно");
    EXPECT_EQ(d.ControlText(IDC_STATIC_PATH), u"/DIR1/SUB/");
    EXPECT_EQ(d.ControlText(IDC_STATIC_INFO), u"Свободно");
}

TEST_F(MainWindowTest, RequestsOfTheListFollowTheCapabilities)
{
    CFRULDlg& d = Open();
    // From here on, the view and extract buttons follow the list's requests. QueryControlEnabled
    // reports the requested state, or false for an id that was never set.
    d.ApplyCapabilities(CAP_EXTRACT | CAP_VIEW_TEXT | CAP_VIEW_SPRITE);
    d.EnableControl(IDC_BUTTON_DELETE, true); // not offered: ignored
    d.EnableControl(IDC_BUTTON_VIEW_TEXT, false);
    EXPECT_FALSE(Enabled(IDC_BUTTON_DELETE));
    EXPECT_FALSE(Enabled(IDC_BUTTON_VIEW_TEXT));
    EXPECT_FALSE(d.QueryControlEnabled(IDC_BUTTON_VIEW_TEXT));
    EXPECT_TRUE(d.QueryControlEnabled(IDC_BUTTON_EXTRACT));
    EXPECT_FALSE(d.QueryControlEnabled(4242)); // never set
    // Once delete is offered, the same request enables it.
    d.ApplyCapabilities(CAP_EXTRACT | CAP_DELETE | CAP_CHANGE_ADDRESS);
    d.EnableControl(IDC_BUTTON_DELETE, true);
    EXPECT_TRUE(Enabled(IDC_BUTTON_DELETE));
    EXPECT_TRUE(d.QueryControlEnabled(ID_MENU_CHANGE_ADDRESS));
    d.DisableImageButtons(); // keeps the state of 32776
    EXPECT_FALSE(Enabled(IDC_BUTTON_DELETE));
    EXPECT_TRUE(d.QueryControlEnabled(ID_MENU_CHANGE_ADDRESS));
}

TEST_F(MainWindowTest, RealImagesAreListedWithTheirFileSystems)
{
    // Skipped where no folder of real images is found; each listed image must be probed to its own
    // file system.
    const fs::path shared = testkit::SharedImagesDir();
    if (shared.empty())
        GTEST_SKIP() << "the folder of real images is absent";
    Settings({{"ImagesPath", Q(shared)}});
    Open();
    const std::pair<const char16_t*, const char16_t*> expected[] = {
        {u"AODOS210.bkd", u"AODOS"}, {u"CSIDOS_330.DSK", u"CSIDOS3"}, {u"GAMES.BKD", u"ANDOS"},
        {u"MKDOS210.bkd", u"MKDOS"}, {u"NORDBK10.bkd", u"NORD"},      {u"RayDreams.bkd", u"MKDOS"},
        {u"empty.bkd", u"ANDOS"},    {u"emptycsi.IMG", u"CSIDOS3"},  {u"fay.IMG", u"CSIDOS3"},
        {u"miamicbr.bkd", u"MKDOS"}, {u"sysempty.bkd", u"ANDOS"},    {u"rt11-dev.dsk", u"RT-11"},
        {u"msdos-dev.img", u"MS-DOS"},
    };
    for (const auto& [name, os] : expected) {
        const int r = Row(name);
        ASSERT_GE(r, 0) << ToUtf8(name);
        EXPECT_EQ(List().GetItemText(r, 2), os) << ToUtf8(name);
        EXPECT_EQ(FolderItemKind(List().GetItemData(r)), FOLDER_KIND_IMAGE);
    }
    // The folder "contents" is listed, but README.md is not.
    EXPECT_NE(Row(u"contents"), -1);
    EXPECT_EQ(Row(u"README.md"), -1);
}

// A picture of the dialog with an open image, for a human to look at.
TEST_F(MainWindowTest, ScreenshotWithAnOpenImage)
{
    Settings({{"ImagesPath", Q(Folder())}, {"UseBin", QStringLiteral("Yes")}});
    CFRULDlg& d = Open();
    Activate(u"GAME.IMG");
    // Clicking HELLO.TXT through the rules gives the picture a selected row.
    ASSERT_NE(List().Rules(), nullptr);
    List().Rules()->OnItemClick(Row(u"HELLO.TXT"), Qt::NoModifier);
    QApplication::processEvents();
    const QImage shot = d.grab().toImage();
    // The grab is in device pixels, so its size is the dialog's size times the pixel ratio.
    EXPECT_EQ(shot.size(), d.size() * d.devicePixelRatio());
    // Saved in the test's starting folder, and also in FERRULE_SCREENSHOT_DIR when that variable
    // is set.
    const fs::path out = m_startDir / "mainwindow-open-image.png";
    EXPECT_TRUE(shot.save(Q(out), "PNG")) << out;
    if (const QByteArray dir = qgetenv("FERRULE_SCREENSHOT_DIR"); !dir.isEmpty())
        shot.save(QString::fromUtf8(dir) + QStringLiteral("/mainwindow-open-image.png"), "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless the environment picks a platform, so the tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // These names match the ones used by the Settings and Stored helpers.
    QApplication::setOrganizationName(QStringLiteral("orvo prod."));
    QApplication::setApplicationName(QStringLiteral("Ferrule"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
