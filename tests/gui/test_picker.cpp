// The file-and-folder picker on a small host folder tree: the folder line,
// navigation through the list and the tree, and the paths handed back at OK.
#include "FilePickerDlg.h"

#include "TestPaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p)
{
    // Paths are turned into QStrings with the local file name encoding, so the Cyrillic names
    // compare equal to the dialog's own strings.
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

// The width the widest cell of a column of the picker's list asks for.
int CellsWidth(const CFFPickerDlg& dlg, int column)
{
    // Only the rows under the list's current root are measured.
    const QModelIndex root = dlg.FolderList()->rootIndex();
    int width = 0;
    for (int r = 0; r < dlg.ListModel()->rowCount(root); ++r)
        width = std::max(width, dlg.FolderList()->sizeHintForIndex(dlg.ListModel()->index(r, column, root)).width());
    return width;
}

// The columns Name, Size, Type and Date of the picker's list lie side by
// side inside its viewport, all but Name as wide as their cells and titles.
bool ColumnsShowWhole(const CFFPickerDlg& dlg)
{
    const QTreeView* list = dlg.FolderList();
    const QHeaderView* header = list->header();
    for (int c = 0; c < 4; ++c) {
        const int left = header->sectionViewportPosition(c);
        // A section scrolled off to the left has a negative position, and one past the viewport's
        // right edge is cut, so either fails.
        if (left < 0 || left + header->sectionSize(c) > list->viewport()->width())
            return false;
        // Column 0, Name, is left out of the width check because a long name may be cut.
        if (c > 0 && header->sectionSize(c) < std::max(CellsWidth(dlg, c), header->sectionSizeHint(c)))
            return false;
    }
    return true;
}

class Picker : public ::testing::Test {
protected:
    testkit::TempDir tmp;
    fs::path root;
    CFFPickerDlg dlg;

    void SetUp() override
    {
        // Gives the root four entries, sub1, Папка 2, a.bin and b.txt, and Папка 2 one entry,
        // inner.bin.
        root = tmp / "pick";
        fs::create_directories(root / "sub1");
        fs::create_directories(root / "Папка 2");
        for (const fs::path& f : {root / "a.bin", root / "b.txt", root / "Папка 2" / "inner.bin"})
            std::ofstream(f) << "x";
    }

    // Shows the dialog and waits until the list holds the folder's rows.
    void Open(const fs::path& folder, int rows)
    {
        dlg.SetInitialFolder(folder);
        dlg.show();
        // The file system model fills its rows asynchronously, so tests wait for the expected
        // count rather than reading at once.
        WaitForRows(rows);
    }

    bool WaitForRows(int rows)
    {
        // Polls for up to 5000 ms and returns false on timeout, which callers assert where it
        // matters.
        return QTest::qWaitFor([&] {
            return dlg.ListModel()->rowCount(dlg.FolderList()->rootIndex()) == rows;
        }, 5000);
    }

    QModelIndex Row(const QString& name) const
    {
        const QModelIndex root = dlg.FolderList()->rootIndex();
        for (int r = 0; r < dlg.ListModel()->rowCount(root); ++r) {
            const QModelIndex i = dlg.ListModel()->index(r, 0, root);
            if (dlg.ListModel()->fileName(i) == name)
                return i;
        }
        // An invalid index when no row has that name; Select asserts on it.
        return {};
    }

    void Select(const QString& name)
    {
        const QModelIndex i = Row(name);
        ASSERT_TRUE(i.isValid()) << name.toStdString();
        // Select with Rows adds the whole row and keeps what was already selected.
        dlg.FolderList()->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

} // namespace

TEST_F(Picker, ColumnsAndFolderTypesHaveRussianTitles)
{
    Open(root, 4);
    QFileSystemModel* model = dlg.ListModel();
    std::vector<QString> titles;
    for (int c = 0; c < model->columnCount(); ++c)
        titles.push_back(model->headerData(c, Qt::Horizontal).toString());
    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("Имя"), QStringLiteral("Размер"), QStringLiteral("Тип"),
                          QStringLiteral("Дата изменения")}));
    const QModelIndex folder = Row(QStringLiteral("sub1"));
    ASSERT_TRUE(folder.isValid());
    const QModelIndex type = folder.siblingAtColumn(2);
    // The type text arrives after the row does, so it is waited for before comparing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !type.data().toString().isEmpty(); }, 3000));
    EXPECT_EQ(type.data().toString(), QStringLiteral("Папка"));
}

TEST_F(Picker, OpensWideEnoughForItsFourColumnsAndALongNameKeepsThemInView)
{
    // A name far wider than the list: its column is cut, not the others.
    fs::create_directory(root / "long");
    // The new folder makes five rows in root, and its one file has a 154-character name.
    std::ofstream(root / "long" / (std::string(150, 'n') + ".txt")) << "x";
    struct Case { fs::path folder; int rows; bool nameCut; };
    // Root has five rows whose names fit; the long folder has one row whose name is cut.
    const Case cases[] = {{root, 5, false}, {root / "long", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        CFFPickerDlg picker;
        picker.SetInitialFolder(c.folder);
        picker.show();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // Rows and layout are both waited for, because the columns are sized after the rows
            // arrive.
            return picker.ListModel()->rowCount(picker.FolderList()->rootIndex()) == c.rows && ColumnsShowWhole(picker);
        }, 5000));
        // The name counts as cut exactly when its section is narrower than its widest cell.
        EXPECT_EQ(picker.FolderList()->header()->sectionSize(0) < CellsWidth(picker, 0), c.nameCut);
        const QScreen* screen = picker.screen();
        ASSERT_NE(screen, nullptr);
        // However wide the columns ask to be, the dialog stays within the screen's available
        // width.
        EXPECT_LE(picker.width(), screen->availableGeometry().width());
    }
}

TEST_F(Picker, ShowsTheInitialFolderInAReadOnlyLine)
{
    Open(root, 4);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Выберите файлы и папки"));
    EXPECT_EQ(dlg.FolderEdit()->text(), Q(root));
    EXPECT_TRUE(dlg.FolderEdit()->isReadOnly());
    // Typing into the read-only line leaves the path unchanged.
    QTest::keyClicks(dlg.FolderEdit(), QStringLiteral("zzz"));
    EXPECT_EQ(dlg.FolderEdit()->text(), Q(root));
}

TEST_F(Picker, SelectedItemsComeBackInListOrderFoldersAndFiles)
{
    Open(root, 4);
    // Picked in another order than the list's: folders first, then files by name.
    Select(QStringLiteral("b.txt"));
    Select(QStringLiteral("Папка 2"));
    Select(QStringLiteral("a.bin"));
    // Return in the list accepts the dialog.
    QTest::keyClick(dlg.FolderList(), Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const std::vector<fs::path> expected = {root / "Папка 2", root / "a.bin", root / "b.txt"};
    EXPECT_EQ(dlg.GetSelectedPaths(), expected);
}

TEST_F(Picker, OkWithNothingSelectedGivesNoPaths)
{
    Open(root, 4);
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.GetSelectedPaths().empty());
}

TEST_F(Picker, CancelIsRejected)
{
    Open(root, 4);
    Select(QStringLiteral("a.bin"));
    // Escape rejects, and the selection made before it gives no paths.
    QTest::keyClick(dlg.FolderList(), Qt::Key_Escape);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(dlg.GetSelectedPaths().empty());
}

TEST_F(Picker, DoubleClickOnAFolderOpensItAndTheTreeFollows)
{
    Open(root, 4);
    const QModelIndex folder = Row(QStringLiteral("Папка 2"));
    ASSERT_TRUE(folder.isValid());
    const QRect rect = dlg.FolderList()->visualRect(folder);
    // A single click first makes the row current, then the double click opens the folder.
    QTest::mouseClick(dlg.FolderList()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(dlg.FolderList()->viewport(), Qt::LeftButton, {}, rect.center());
    // Папка 2 holds only inner.bin.
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(dlg.CurrentFolder(), Q(root / "Папка 2"));
    EXPECT_EQ(dlg.FolderEdit()->text(), Q(root / "Папка 2"));
    EXPECT_EQ(dlg.GetFolderText(), Q(root / "Папка 2"));
    auto* treeModel = static_cast<QFileSystemModel*>(dlg.FolderTree()->model());
    // The tree's current index has moved to the folder opened from the list.
    EXPECT_EQ(treeModel->filePath(dlg.FolderTree()->currentIndex()), Q(root / "Папка 2"));

    Select(QStringLiteral("inner.bin"));
    // Accepting directly, without a key or button, still returns the selection made in the new
    // folder.
    dlg.accept();
    EXPECT_EQ(dlg.GetSelectedPaths(), std::vector<fs::path>{root / "Папка 2" / "inner.bin"});
}

TEST_F(Picker, ChoosingAFolderInTheTreeShowsItInTheList)
{
    Open(root, 4);
    auto* treeModel = static_cast<QFileSystemModel*>(dlg.FolderTree()->model());
    dlg.FolderTree()->setCurrentIndex(treeModel->index(Q(root / "sub1")));
    // sub1 is empty, so the list is done when it has no rows.
    ASSERT_TRUE(WaitForRows(0));
    EXPECT_EQ(dlg.CurrentFolder(), Q(root / "sub1"));
    EXPECT_EQ(dlg.FolderEdit()->text(), Q(root / "sub1"));
}

TEST_F(Picker, BackspaceGoesUpAFolder)
{
    Open(root / "sub1", 0);
    // From the empty sub1, Backspace returns to root and its four rows.
    QTest::keyClick(dlg.FolderList(), Qt::Key_Backspace);
    ASSERT_TRUE(WaitForRows(4));
    EXPECT_EQ(dlg.CurrentFolder(), Q(root));
}

TEST_F(Picker, AFolderThatIsGoneShowsTheNearestOneAbove)
{
    // Neither gone nor deeper exists, so root is shown with its four rows.
    Open(root / "gone" / "deeper", 4);
    EXPECT_EQ(dlg.CurrentFolder(), Q(root));
}

TEST_F(Picker, WithoutAnInitialFolderTheHomeFolderIsShown)
{
    dlg.show();
    // The test never calls SetInitialFolder.
    EXPECT_EQ(dlg.CurrentFolder(), QDir::homePath());
}

TEST_F(Picker, CtrlHShowsAndHidesHiddenEntries)
{
    // A dot file is hidden at first, so root shows four rows and five once hidden entries are on.
    std::ofstream(root / ".hidden") << "x";
    Open(root, 4);
    EXPECT_FALSE(dlg.IsShowingHidden());
    QTest::keyClick(dlg.FolderList(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(dlg.IsShowingHidden());
    ASSERT_TRUE(WaitForRows(5));
    Select(QStringLiteral(".hidden"));
    dlg.accept();
    EXPECT_EQ(dlg.GetSelectedPaths(), std::vector<fs::path>{root / ".hidden"});
}

TEST(PickerCaption, PathElseDisplayNameElseQuestionMarks)
{
    // A non-empty path wins over the display name, an empty path gives the display name, and when
    // both are empty four question marks are shown.
    EXPECT_EQ(CFFPickerDlg::FolderCaption(QStringLiteral("/home/u"), QStringLiteral("u")), QStringLiteral("/home/u"));
    EXPECT_EQ(CFFPickerDlg::FolderCaption(QString(), QStringLiteral("Сеть")), QStringLiteral("Сеть"));
    EXPECT_EQ(CFFPickerDlg::FolderCaption(QString(), QString()), QStringLiteral("????"));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
