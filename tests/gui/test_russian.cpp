// Qt's own texts in the program's language: the F2 file dialog, the F7
// folder chooser, the edit menu of the rename dialog and the picker, with
// Qt's Russian translation installed as the program installs it at start.
// The sizes and dates of the file lists are Russian whatever the system's
// locale: the tests run under LANG=C.UTF-8 and again under ru_RU.UTF-8.
#include "test_commands_rig.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "QtRussian.h"

using namespace cmdtest;

// Googletest uses this overload to print a QString in a failed assertion: the text is converted to
// UTF-8 and wrapped in quotes, so expected and actual Russian texts appear as words in the failure
// message.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Set once in main by InstallQtRussian, before any test runs; RussianTest::SetUp asserts it, so
// every test stops with one clear message instead of comparing untranslated texts.
bool g_russianInstalled = false;

// Only visible buttons count. Sorting makes the result independent of the order findChildren
// returns them in, which is why the expected vectors are written sorted: "&Открыть" comes before
// "Отмена" because '&' sorts below any Cyrillic letter.
std::vector<QString> ButtonTexts(QWidget* w)
{
    std::vector<QString> texts;
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->isVisible())
            texts.push_back(b->text());
    std::sort(texts.begin(), texts.end());
    return texts;
}

QString LabelText(QWidget* w, const char* name)
{
    auto* label = w->findChild<QLabel*>(QString::fromUtf8(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// The type column of a file model for the entries of folder, by name.
std::map<QString, QString> Types(QFileSystemModel* model, const fs::path& folder, size_t entries)
{
    // The model fills its rows after the folder is asked for, so each poll rebuilds the map from
    // scratch. Polling stops once exactly `entries` rows have a non-empty type (column 2), or
    // after 3 seconds; on timeout the partial map is returned and the caller's comparisons fail.
    // Counting exactly also rejects extra entries: with entries 1 the map must hold "sub" alone.
    std::map<QString, QString> types;
    (void)QTest::qWaitFor([&] {
        types.clear();
        const QModelIndex root = model->index(Q(folder));
        for (int r = 0; r < model->rowCount(root); ++r) {
            const QModelIndex i = model->index(r, 0, root);
            const QString type = model->index(r, 2, root).data().toString();
            // Rows whose type cell is still empty are left out, so they do not count towards
            // `entries`.
            if (!type.isEmpty())
                types[model->fileName(i)] = type;
        }
        return types.size() == entries;
    }, 3000);
    return types;
}

// The first four header titles in order: name, size, type and date, as compared with
// RussianTitles.
std::vector<QString> Titles(QAbstractItemModel* model)
{
    std::vector<QString> titles;
    for (int c = 0; c < 4; ++c)
        titles.push_back(model->headerData(c, Qt::Horizontal).toString());
    return titles;
}

// The cells a file list shows, row by row (name, size, type, date), once
// the rows of names are there and every column is as wide as its title and
// its cells need; the texts of the cells that stay cut.
struct ListedCells {
    // Keyed by the name cell; each value holds the four cell texts in column order.
    std::map<QString, std::vector<QString>> Rows;
    // Texts of cells whose visible column is narrower than they need; it is empty when every
    // column fits.
    std::vector<QString> Cut;
};

// The same polling approach as Types: each poll starts empty and reads every row under the view's
// root. Polling stops when nothing is cut and every wanted name has a row, or after 3 seconds; the
// last poll's result is returned either way.
ListedCells Listed(QTreeView* view, const std::vector<QString>& names)
{
    ListedCells listed;
    (void)QTest::qWaitFor([&] {
        listed = {};
        const QAbstractItemModel* model = view->model();
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < model->rowCount(root); ++r) {
            std::vector<QString> row;
            for (int c = 0; c < 4; ++c) {
                const QModelIndex cell = model->index(r, c, root);
                row.push_back(cell.data().toString());
                // A column must be at least as wide as both the cell's own size hint and its
                // header title's hint. For example, a date cell needing 110 px under a title
                // needing 120 px needs a section of 120 px or more.
                const int needed = std::max(view->sizeHintForIndex(cell).width(), view->header()->sectionSizeHint(c));
                // Hidden columns never count as cut, whatever their width.
                if (!view->isColumnHidden(c) && view->header()->sectionSize(c) < needed)
                    listed.Cut.push_back(row.back());
            }
            // A row is kept only once its date cell has text, so a row that is still loading does
            // not count as listed.
            if (!row[3].isEmpty())
                listed.Rows[row[0]] = row;
        }
        return listed.Cut.empty()
            && std::all_of(names.begin(), names.end(), [&](const QString& n) { return listed.Rows.count(n) != 0; });
    }, 3000);
    return listed;
}

// Files of the sizes that take each plural form and a larger one, all
// changed at 14:07:30 on 5 March 2021.
const std::vector<std::pair<QString, qint64>> SizedFiles = {
    {QStringLiteral("one.img"), 1}, {QStringLiteral("three.bkd"), 3},
    {QStringLiteral("tiny.dsk"), 28}, {QStringLiteral("disk.img"), 819200}};

// Gives a file or folder the local time of change 2021-03-05 14:07:30.
void SetChangedTime(const fs::path& path)
{
    // Zero-initialised so every field not set below is 0. tm_year counts years from 1900 and
    // tm_mon counts months from 0. tm_isdst = -1 lets mktime decide whether daylight saving
    // applies, so the same wall-clock time results under any time zone.
    std::tm local{};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 14;
    local.tm_min = 7;
    local.tm_sec = 30;
    local.tm_isdst = -1;
    // mktime turns the local fields into a time_t. file_clock::from_sys then converts that moment
    // to the clock last_write_time expects.
    const auto changed = std::chrono::system_clock::from_time_t(std::mktime(&local));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(changed));
}

void MakeSizedFiles(const fs::path& folder)
{
    // Each file is created empty and then extended to its size. Its time is set last, because any
    // later write would change it.
    for (const auto& [name, size] : SizedFiles) {
        const fs::path file = folder / name.toStdString();
        std::ofstream(file).close();
        fs::resize_file(file, uintmax_t(size));
        SetChangedTime(file);
    }
}

// The size and date cells of the sized files and the cells cut in a list.
void ExpectRussianCells(QTreeView* view)
{
    // ASSERT_NE returns from this helper only, so a caller running inside a dialog callback still
    // goes on to close the dialog.
    ASSERT_NE(view, nullptr);
    std::vector<QString> names;
    for (const auto& f : SizedFiles)
        names.push_back(f.first);
    const ListedCells listed = Listed(view, names);
    // These sizes follow from SizedFiles and the derivation given there; every file also shares
    // the fixed time set by MakeSizedFiles, which the list shows to the minute.
    const std::map<QString, QString> sizes = {
        {QStringLiteral("one.img"), QStringLiteral("1 байт")},
        {QStringLiteral("three.bkd"), QStringLiteral("3 байта")},
        {QStringLiteral("tiny.dsk"), QStringLiteral("28 байтов")},
        {QStringLiteral("disk.img"), QStringLiteral("800,00 кБ")}};
    for (const auto& [name, size] : sizes) {
        ASSERT_EQ(listed.Rows.count(name), 1u) << name.toStdString();
        EXPECT_EQ(listed.Rows.at(name)[1], size);
        EXPECT_EQ(listed.Rows.at(name)[3], QStringLiteral("05.03.2021 14:07"));
    }
    // A folder's size cell is empty.
    EXPECT_EQ(listed.Rows.at(QStringLiteral("sub"))[1], QString());
    EXPECT_EQ(listed.Cut, std::vector<QString>{});
}

const std::vector<QString> RussianTitles = {
    QStringLiteral("Имя"), QStringLiteral("Размер"), QStringLiteral("Тип"), QStringLiteral("Дата изменения")};

class RussianTest : public CommandsTest {
protected:
    // Each test starts with a subfolder and a text file. The F2 filter hides the text file, but
    // the picker lists it, so Types counts one entry there and two in the picker test.
    void SetUp() override
    {
        CommandsTest::SetUp();
        // This fails every test at once when the translation could not be installed, with the
        // package name in the message.
        ASSERT_TRUE(g_russianInstalled) << "Qt's Russian translation is not installed (qt6-translations-l10n)";
        fs::create_directory(Folder() / "sub");
        std::ofstream(Folder() / "notes.txt") << "text";
    }
};

TEST_F(RussianTest, TheF2FileDialogSpeaksRussian)
{
    // Points the F2 dialog at the fixture folder through the ImagesPath setting before the window
    // opens.
    Settings({{"ImagesPath", Q(Folder())}});
    Open();
    QString title, lookIn, fileName;
    std::vector<QString> buttons, titles;
    std::map<QString, QString> types;
    // The callback ignores any widget that is not a QFileDialog. For the file dialog, it copies
    // every text while the dialog is up and then asks for it to be rejected. The expectations
    // below run after Key returns and check the captured values.
    m_driver.Then([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        if (!fd)
            return false;
        title = fd->windowTitle();
        lookIn = LabelText(fd, "lookInLabel");
        fileName = LabelText(fd, "fileNameLabel");
        buttons = ButtonTexts(fd);
        auto* model = fd->findChild<QFileSystemModel*>();
        if (model) {
            titles = Titles(model);
            types = Types(model, Folder(), 1); // the filter shows no text file
        }
        ModalDriver::Later(fd, [fd] { fd->reject(); });
        return true;
    });
    Key(Qt::Key_F2);
    EXPECT_EQ(title, QStringLiteral("Открыть"));
    EXPECT_EQ(lookIn, QStringLiteral("Перейти к:"));
    EXPECT_EQ(fileName, QStringLiteral("&Имя файла:"));
    EXPECT_EQ(buttons, (std::vector<QString>{QStringLiteral("&Открыть"), QStringLiteral("Отмена")}));
    EXPECT_EQ(titles, RussianTitles);
    // A folder's type is "Папка" in Russian.
    EXPECT_EQ(types[QStringLiteral("sub")], QStringLiteral("Папка"));
}

TEST_F(RussianTest, TheF7FolderChooserSpeaksRussian)
{
    CFRULDlg& d = Open();
    QString folderLabel;
    std::vector<QString> buttons;
    std::map<QString, QString> types;
    ListedCells sub;
    m_driver.Then([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        if (!fd)
            return false;
        folderLabel = LabelText(fd, "fileNameLabel");
        buttons = ButtonTexts(fd);
        // Moves the chooser to the fixture folder before the model and the detail view are read,
        // so that "sub" is among the rows.
        fd->setDirectory(Q(Folder()));
        if (auto* model = fd->findChild<QFileSystemModel*>())
            types = Types(model, Folder(), 1);
        if (auto* details = fd->findChild<QTreeView*>(QStringLiteral("treeView")))
            sub = Listed(details, {QStringLiteral("sub")});
        ModalDriver::Later(fd, [fd] { fd->reject(); });
        return true;
    });
    // Done before the chooser opens, so the date cell of "sub" shows the fixed time when the
    // callback reads it.
    SetChangedTime(Folder() / "sub");
    fs::path chosen;
    // Rejecting the chooser makes BrowseForStoreFolder report that nothing was chosen.
    EXPECT_FALSE(d.BrowseForStoreFolder(chosen));
    EXPECT_EQ(folderLabel, QStringLiteral("Каталог:"));
    EXPECT_EQ(buttons, (std::vector<QString>{QStringLiteral("&Выбрать"), QStringLiteral("Отмена")}));
    EXPECT_EQ(types[QStringLiteral("sub")], QStringLiteral("Папка"));
    ASSERT_EQ(sub.Rows.count(QStringLiteral("sub")), 1u);
    EXPECT_EQ(sub.Rows.at(QStringLiteral("sub"))[3], QStringLiteral("05.03.2021 14:07"));
    EXPECT_EQ(sub.Cut, std::vector<QString>{});
}

TEST_F(RussianTest, TheF2FileDialogShowsRussianSizesAndDatesInColumnsWideEnough)
{
    MakeSizedFiles(Folder());
    // A name that makes the columns wider than the dialog's own first size.
    std::ofstream(Folder() / "disk image, a longer name.img") << "x";
    Settings({{"ImagesPath", Q(Folder())}});
    Open();
    // Stays false if no file dialog reaches the callback; a run with no dialog would otherwise
    // pass with columns and room both 0.
    bool seen = false;
    int columns = 0, room = 0;
    m_driver.Then([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        if (!fd)
            return false;
        seen = true;
        auto* details = fd->findChild<QTreeView*>(QStringLiteral("treeView"));
        ExpectRussianCells(details);
        if (details != nullptr) {
            // The columns show side by side, without scrolling.
            (void)QTest::qWaitFor([&] { return details->header()->length() <= details->viewport()->width(); }, 3000);
            columns = details->header()->length();
            room = details->viewport()->width();
        }
        ModalDriver::Later(fd, [fd] { fd->reject(); });
        return true;
    });
    Key(Qt::Key_F2);
    EXPECT_TRUE(seen);
    EXPECT_LE(columns, room);
}

TEST_F(RussianTest, ThePickerShowsRussianSizesAndDatesInColumnsWideEnough)
{
    MakeSizedFiles(Folder());
    // The picker is shown non-modally, so its list is checked directly, with no modal driver.
    CFFPickerDlg picker;
    picker.SetInitialFolder(Folder());
    picker.show();
    ExpectRussianCells(picker.FolderList());
}

TEST_F(RussianTest, TheRenameDialogsEditMenuSpeaksRussian)
{
    CRenameDlg rename(u"GAME");
    // createStandardContextMenu gives the caller a new menu, and the unique_ptr deletes it at the
    // end of the test.
    std::unique_ptr<QMenu> menu(rename.NameEdit()->createStandardContextMenu());
    std::vector<QString> items;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            items.push_back(a->text().section(QLatin1Char('\t'), 0, 0));
    EXPECT_EQ(items, (std::vector<QString>{QStringLiteral("&Отменить действие"), QStringLiteral("&Повторить действие"),
                         QStringLiteral("&Вырезать"), QStringLiteral("&Копировать"), QStringLiteral("В&ставить"),
                         QStringLiteral("Удалить"), QStringLiteral("Выделить всё")}));
}

TEST_F(RussianTest, ThePickerDescribesFileTypesInRussian)
{
    CFFPickerDlg picker;
    picker.SetInitialFolder(Folder());
    picker.show();
    const auto types = Types(picker.ListModel(), Folder(), 2);
    EXPECT_EQ(Titles(picker.ListModel()), RussianTitles);
    // Asserted before at(), so a missing entry stops the test instead of throwing.
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types.at(QStringLiteral("sub")), QStringLiteral("Папка"));
    EXPECT_EQ(types.at(QStringLiteral("notes.txt")), QStringLiteral("Текстовый документ"));
}

} // namespace

int main(int argc, char** argv)
{
    // Without a display the tests use the offscreen platform, unless the environment already
    // chooses one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Organization and application names are set before the translation is installed and before
    // any test runs, since settings and windows may depend on them.
    QApplication::setOrganizationName(QStringLiteral("orvo prod."));
    QApplication::setApplicationName(QStringLiteral("Ferrule"));
    // The translation is installed once for the whole run, in the same way the program installs it
    // at start.
    g_russianInstalled = InstallQtRussian(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
