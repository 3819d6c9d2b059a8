// The catalog list control: columns of both modes, the specific column, row
// fonts and colours, the folder sort, row states and the requests it sends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "BKListCtrl.h"
#include "BKRecords.h"
#include "BKStrings.h"
#include "FolderList.h"

namespace {

// Stands in for the list's parent: each callback stores its arguments so a test can check which
// requests the list sent and in what order. QueryControlEnabled answers true for every id.
class RecordingParent : public IBKListParent {
public:
    void OpenItem(int row, CatalogRecord* record) override { Opened.push_back({row, record}); }
    void OpenFolderItem(int row, const std::u16string& text) override { FolderOpened.push_back({row, text}); }
    void EnableControl(uint32_t id, bool enable) override { Enabled.push_back({id, enable}); }
    bool QueryControlEnabled(uint32_t) override { return true; }
    // Dropped is replaced, not appended to, so it holds the paths of the latest drop only.
    void AddDroppedFiles(const std::vector<std::filesystem::path>& paths) override { Dropped = paths; }

    std::vector<std::pair<int, CatalogRecord*>> Opened;
    std::vector<std::pair<int, std::u16string>> FolderOpened;
    std::vector<std::pair<uint32_t, bool>> Enabled;
    std::vector<std::filesystem::path> Dropped;
};

std::vector<std::u16string> Titles(const CBKListCtrl& list)
{
    std::vector<std::u16string> t;
    for (int c = 0; c < list.ColumnCount(); ++c)
        t.push_back(list.ColumnTitle(c));
    return t;
}

std::vector<int> Widths(const CBKListCtrl& list)
{
    std::vector<int> w;
    for (int c = 0; c < list.ColumnCount(); ++c)
        w.push_back(list.ColumnWidth(c));
    return w;
}

// Sets only the name, the attributes and the kind; every other field keeps the CatalogRecord
// default.
CatalogRecord Record(const std::u16string& name, uint32_t attr, uint32_t kind = KIND_FILE)
{
    CatalogRecord r;
    r.Name = name;
    r.Attr = attr;
    r.Kind = kind;
    return r;
}

// The expectations are value × dpi / 96 rounded half up: 50 × 120 / 96 = 62.5 gives 63, 70 × 120 /
// 96 = 87.5 gives 88, and 76 × 72 / 96 = 57 exactly.
TEST(ListRules, ScaleFromDpi96RoundsToTheNearest)
{
    EXPECT_EQ(ScaleFromDpi96(200, 96), 200);
    EXPECT_EQ(ScaleFromDpi96(200, 144), 300);
    EXPECT_EQ(ScaleFromDpi96(108, 144), 162);
    EXPECT_EQ(ScaleFromDpi96(50, 120), 63);  // 62.5
    EXPECT_EQ(ScaleFromDpi96(70, 120), 88);  // 87.5
    EXPECT_EQ(ScaleFromDpi96(76, 72), 57);
}

// The cases show a precedence: hidden wins over protected, deleted over protected, and bad over
// every other attribute given with it. Read-only and archive change nothing, and a directory is
// heavy but keeps the default colour unless another attribute colours it.
TEST(ListRules, CatalogRowsTakeTheColourOfTheLastAttributeThatHolds)
{
    struct Case {
        const char* What;
        uint32_t Attr;
        bool Heavy;
        std::optional<uint32_t> Color;
    };
    const Case cases[] = {
        {"plain file", 0, false, std::nullopt},
        {"read-only and archive", ATTR_READONLY | ATTR_ARCHIVE, false, std::nullopt},
        {"protected", ATTR_PROTECTED, false, 0x0000A0},
        {"hidden over protected", ATTR_PROTECTED | ATTR_HIDDEN, false, 0x666666},
        {"protected and deleted is light grey", ATTR_PROTECTED | ATTR_DELETED, false, 0xCCCCCC},
        {"bad wins over everything", ATTR_BAD | ATTR_DELETED | ATTR_LOGDISK | ATTR_PROTECTED | ATTR_HIDDEN, true,
            0xCC0000},
        {"logical disk is heavy and green", ATTR_LOGDISK, true, 0x00A000},
        {"directory is heavy in the default colour", ATTR_DIR, true, std::nullopt},
        {"hidden directory", ATTR_DIR | ATTR_HIDDEN, true, 0x666666},
    };
    for (const Case& c : cases) {
        const CatalogRecord r = Record(u"X", c.Attr);
        const BKRowStyle s = CatalogRowStyle(&r);
        EXPECT_EQ(s.Heavy, c.Heavy) << c.What;
        EXPECT_EQ(s.Color, c.Color) << c.What;
    }
    // A null record gives the default style, neither heavy nor coloured.
    EXPECT_EQ(CatalogRowStyle(nullptr), BKRowStyle{});
}

TEST(ListRules, FolderRowsOfUpAndFoldersAreHeavyAndNavy)
{
    // Item data 0 is the up row, and directory rows share its heavy navy style, while image rows
    // get the default style.
    const BKRowStyle navy{true, 0x000080};
    EXPECT_EQ(FolderRowStyle(0), navy);
    EXPECT_EQ(FolderRowStyle(FolderItemData(FOLDER_KIND_DIR, 3)), navy);
    EXPECT_EQ(FolderRowStyle(FolderItemData(FOLDER_KIND_IMAGE, 4)), BKRowStyle{});
}

TEST(ListRules, FolderItemDataKeepsTheKindForAnyRowIndex)
{
    // Indices past 16 bits, up to the full 32-bit maximum, must come back whole together with the
    // kind, so no index bit may be lost in packing.
    for (uint32_t index : {0u, 1u, 65535u, 65536u, 70000u, 0xFFFFFFFFu}) {
        const intptr_t d = FolderItemData(FOLDER_KIND_IMAGE, index);
        EXPECT_EQ(FolderItemKind(d), FOLDER_KIND_IMAGE) << index;
        EXPECT_EQ(FolderItemIndex(d), index);
    }
    // Data 0 reads back as the up kind, the same data the folder list gives its up row.
    EXPECT_EQ(FolderItemKind(0), FOLDER_KIND_UP);
}

TEST(ListRules, FolderKeysSortByKindThenOrdinally)
{
    // The kind decides first, so up comes before a directory and a directory before an image
    // whatever the names. Within a kind names compare by code unit: "B.img" (0x42) comes before
    // "b.img" (0x62), and a prefix before a longer name.
    EXPECT_LT(CompareFolderKeys(FOLDER_KIND_UP, u"..", FOLDER_KIND_DIR, u"A"), 0);
    EXPECT_LT(CompareFolderKeys(FOLDER_KIND_DIR, u"z", FOLDER_KIND_IMAGE, u"a"), 0);
    EXPECT_LT(CompareFolderKeys(FOLDER_KIND_IMAGE, u"B.img", FOLDER_KIND_IMAGE, u"b.img"), 0);
    EXPECT_LT(CompareFolderKeys(FOLDER_KIND_IMAGE, u"ab", FOLDER_KIND_IMAGE, u"abc"), 0);
    EXPECT_EQ(CompareFolderKeys(FOLDER_KIND_DIR, u"Я", FOLDER_KIND_DIR, u"Я"), 0);
}

class ListCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed size before each test keeps column and row geometry independent of the default
        // window size; the parent is set so requests reach the recorder.
        list.resize(640, 400);
        list.SetListParent(&parent);
    }
    RecordingParent parent;
    CBKListCtrl list;
};

TEST_F(ListCtrlTest, EachModeHasItsColumnsAndWidths)
{
    // Columns are as wide as given at 96 DPI, or wider where the font needs
    // more room for their texts.
    list.SetListMode(LIST_MODE_CATALOG);
    EXPECT_EQ(list.GetListMode(), LIST_MODE_CATALOG);
    EXPECT_EQ(Titles(list), (std::vector<std::u16string>{u"Имя", u"Тип", u"Блк.", u"Адрес", u"Размер", u"Атрибуты"}));
    // Widths are checked against the list's own DPI: every column is at least its scaled 96-DPI
    // width, and the name column is exactly the scaled 200, so only the other columns may grow to
    // fit their texts.
    const int dpi = list.logicalDpiX();
    const std::vector<int> catalog = {200, 70, 50, 60, 80, 70};
    ASSERT_EQ(Widths(list).size(), catalog.size());
    for (size_t c = 0; c < catalog.size(); ++c)
        EXPECT_GE(Widths(list)[c], ScaleFromDpi96(catalog[c], dpi)) << c;
    EXPECT_EQ(Widths(list)[0], ScaleFromDpi96(200, dpi));

    list.SetListMode(LIST_MODE_FOLDER);
    EXPECT_EQ(Titles(list), (std::vector<std::u16string>{u"Имя", u"Размер", u"Тип ОС", u"Системный"}));
    const std::vector<int> folder = {200, 70, 70, 76};
    ASSERT_EQ(Widths(list).size(), folder.size());
    for (size_t c = 0; c < folder.size(); ++c)
        EXPECT_GE(Widths(list)[c], ScaleFromDpi96(folder[c], dpi)) << c;
    EXPECT_EQ(Widths(list)[0], ScaleFromDpi96(200, dpi));
}

// Every title and every fixed text of a column shows whole in the font of
// its row.
void ExpectTextsFit(CBKListCtrl& list, const char* what)
{
    // The option is taken from the viewport so the delegate measures with the font and style used
    // when painting.
    QStyleOptionViewItem option;
    option.initFrom(list.viewport());
    auto* model = list.ListModel();
    for (int col = 0; col < list.ColumnCount(); ++col) {
        // sectionSizeHint is the header's own measure of the title text, padding included.
        EXPECT_LE(list.horizontalHeader()->sectionSizeHint(col), list.ColumnWidth(col))
            << what << ": title of column " << col;
        for (int row = 0; row < list.GetItemCount(); ++row) {
            const QModelIndex i = model->index(row, col);
            // A pixel of the cell is the grid line.
            EXPECT_LE(list.itemDelegate()->sizeHint(option, i).width() + 1, list.ColumnWidth(col))
                << what << ": \"" << ToUtf8(list.GetItemText(row, col)) << "\" in column " << col;
        }
    }
}

TEST_F(ListCtrlTest, TitlesAndFixedTextsFitTheirColumns)
{
    list.show();
    list.SetListMode(LIST_MODE_FOLDER);
    std::vector<FolderListEntry> rows = {{FOLDER_KIND_UP, u"..", STR_TYPE_UP, {}, {}},
        {FOLDER_KIND_DIR, u"sub", STR_TYPE_DIR, {}, {}}};
    // One image row for each OS type from OS_READ_ERROR to OS_MSDOS, so the widest OS name must
    // fit its column.
    for (int32_t type = OS_READ_ERROR; type <= OS_MSDOS; ++type)
        rows.push_back({FOLDER_KIND_IMAGE, u"i" + GetOSName(type), u"819200", GetOSName(type), u"Нет"});
    FillFolderList(list, rows);
    ExpectTextsFit(list, "folder list");

    list.SetListMode(LIST_MODE_CATALOG);
    std::vector<CatalogRecord> records = {Record(u"..", ATTR_DIR, KIND_UP), Record(u"DIR", ATTR_DIR, KIND_DIR),
        Record(u"LINK", ATTR_DIR | ATTR_LINK, KIND_LINK), Record(u"DISK", ATTR_LOGDISK, KIND_LOGDISK)};
    // The type texts are set into column 1 by hand, each matching its record's kind.
    const char16_t* types[] = {STR_TYPE_UP, STR_TYPE_DIR, STR_TYPE_LINK, STR_TYPE_LOGDISK};
    for (size_t i = 0; i < records.size(); ++i) {
        const int row = list.InsertItem(int(i), records[i].Name);
        // The row keeps only the record's address, so the records vector must not grow or move
        // while the list uses it.
        list.SetItemData(row, reinterpret_cast<intptr_t>(&records[i]));
        list.SetItemText(row, 1, types[i]);
    }
    // Each title replaces the specific column in turn, and the fixed texts must still fit after
    // each.
    for (uint32_t title : {722u, 723u, 739u}) {
        list.SetSpecificColumn(title);
        EXPECT_GE(list.ColumnWidth(SPECIFIC_COLUMN), ScaleFromDpi96(SPECIFIC_COLUMN_WIDTH96, list.logicalDpiX()));
        ExpectTextsFit(list, "catalog");
    }
}

TEST_F(ListCtrlTest, SpecificColumnIsInsertedReplacedAndRemoved)
{
    list.SetListMode(LIST_MODE_CATALOG);
    // Title 0 asks for no specific column; with none present, the count stays at six and the flag
    // stays clear.
    list.SetSpecificColumn(0); // nothing to remove
    EXPECT_EQ(list.ColumnCount(), 6);
    EXPECT_FALSE(list.HasSpecificColumn());

    list.SetSpecificColumn(722);
    EXPECT_EQ(list.ColumnCount(), 7);
    EXPECT_EQ(list.ColumnTitle(6), u"Дата создания");
    EXPECT_GE(list.ColumnWidth(6), ScaleFromDpi96(108, list.logicalDpiX()));
    EXPECT_TRUE(list.HasSpecificColumn());

    // A second image: the mode switch drops the column but keeps the flag;
    // the next title still gives exactly seven columns.
    list.SetListMode(LIST_MODE_CATALOG);
    // Setting the catalog mode again rebuilds its six columns and drops the specific one, yet the
    // flag stays set; the next title must then add one column, not two.
    EXPECT_EQ(list.ColumnCount(), 6);
    EXPECT_TRUE(list.HasSpecificColumn());
    list.SetSpecificColumn(739);
    EXPECT_EQ(list.ColumnCount(), 7);
    EXPECT_EQ(list.ColumnTitle(6), u"Адрес запуска");

    list.SetListMode(LIST_MODE_CATALOG);
    // With no specific column present, 0 has nothing to remove and only clears the flag.
    list.SetSpecificColumn(0); // only clears the flag
    EXPECT_EQ(list.ColumnCount(), 6);
    EXPECT_FALSE(list.HasSpecificColumn());
}

TEST_F(ListCtrlTest, RowsAreDrawnWithTheirFontAndColour)
{
    list.SetListMode(LIST_MODE_CATALOG);
    CatalogRecord up = Record(u"..", ATTR_DIR, KIND_UP);
    CatalogRecord bad = Record(u"BAD", ATTR_BAD | ATTR_PROTECTED);
    CatalogRecord plain = Record(u"FILE", 0);
    // Each insert at row 0 pushes the earlier rows down, so the last one inserted, "..", ends up
    // on row 0.
    CatalogRecord* recs[] = {&plain, &bad, &up};
    for (CatalogRecord* r : recs) {
        const int row = list.InsertItem(0, r->Name);
        list.SetItemData(row, reinterpret_cast<intptr_t>(r));
    }
    auto* model = list.ListModel();
    // The font is read from column 1 and the colour from column 0 of the same row.
    auto font = [&](int row) { return model->data(model->index(row, 1), Qt::FontRole).value<QFont>(); };
    auto colour = [&](int row) { return model->data(model->index(row, 0), Qt::ForegroundRole); };
    // Rows stand in reverse insertion order: "..", BAD, FILE.
    EXPECT_EQ(list.GetItemText(0, 0), u"..");
    // The up row is a directory, so its heavy style shows as QFont::Black, and having no colour
    // its ForegroundRole is left invalid so the view's default is used.
    EXPECT_EQ(font(0).weight(), QFont::Black);
    EXPECT_FALSE(colour(0).isValid());
    EXPECT_EQ(font(1).weight(), QFont::Normal);
    // The bad row gets 0xCC0000, that is red 204, green 0 and blue 0.
    EXPECT_EQ(colour(1).value<QColor>(), QColor(204, 0, 0));
    EXPECT_EQ(font(2).weight(), QFont::Normal);
    EXPECT_FALSE(colour(2).isValid());
    // A plain row is normal weight in a fixed-pitch font.
    EXPECT_TRUE(font(2).fixedPitch());
}

TEST_F(ListCtrlTest, FolderListSortsUpThenFoldersThenImagesByName)
{
    list.SetListMode(LIST_MODE_FOLDER);
    // Rows in an order no host would choose.
    std::vector<FolderListEntry> rows = {
        {FOLDER_KIND_UP, u"..", u"<Вверх>", {}, {}},
        {FOLDER_KIND_IMAGE, u"b.img", u"819200", u"MicroDOS", u"Нет"},
        {FOLDER_KIND_DIR, u"zeta", u"<Папка>", {}, {}},
        {FOLDER_KIND_IMAGE, u"B.img", u"819200", u"Неизвестно", u"Нет"},
        {FOLDER_KIND_DIR, u"Alpha", u"<Папка>", {}, {}},
    };
    // The result shows the rows ordered as CompareFolderKeys orders them, with each row's other
    // columns and data moving with it: up first with data 0, then the directories Alpha and zeta,
    // then the images B.img and b.img.
    FillFolderList(list, rows);
    std::vector<std::u16string> names;
    for (int r = 0; r < list.GetItemCount(); ++r)
        names.push_back(list.GetItemText(r, 0));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"..", u"Alpha", u"zeta", u"B.img", u"b.img"}));
    EXPECT_EQ(list.GetItemData(0), 0);
    EXPECT_EQ(FolderItemKind(list.GetItemData(1)), FOLDER_KIND_DIR);
    EXPECT_EQ(FolderItemKind(list.GetItemData(3)), FOLDER_KIND_IMAGE);
    EXPECT_EQ(list.GetItemText(3, 2), u"Неизвестно");
    EXPECT_EQ(list.GetItemText(4, 3), u"Нет");
    EXPECT_EQ(list.GetItemText(1, 1), u"<Папка>");
}

TEST_F(ListCtrlTest, FocusAndSelectionAreSeparateStates)
{
    list.SetListMode(LIST_MODE_FOLDER);
    // Folder-mode rows here have no item data; only their states are used.
    for (int i = 0; i < 5; ++i)
        list.InsertItem(i, u"row" + std::u16string(1, char16_t(u'0' + i)));
    // SetItemState changes just the bits given in the mask to their values in the state, so
    // focusing a row selects nothing, and state 0 with the focus mask removes only the focus.
    list.SetItemState(3, BK_LVIS_FOCUSED, BK_LVIS_FOCUSED);
    EXPECT_EQ(list.GetFocusedItem(), 3);
    EXPECT_EQ(list.GetSelectedCount(), 0);
    list.SetItemState(1, BK_LVIS_SELECTED, BK_LVIS_SELECTED);
    list.SetItemState(4, BK_LVIS_SELECTED, BK_LVIS_SELECTED);
    EXPECT_EQ(list.GetSelectedCount(), 2);
    // GetNextSelectedItem searches from the row after the one given, so -1 starts at the top, and
    // -1 comes back after the last selected row.
    EXPECT_EQ(list.GetNextSelectedItem(-1), 1);
    EXPECT_EQ(list.GetNextSelectedItem(1), 4);
    EXPECT_EQ(list.GetNextSelectedItem(4), -1);
    EXPECT_EQ(list.GetItemState(3, BK_LVIS_FOCUSED | BK_LVIS_SELECTED), BK_LVIS_FOCUSED);
    list.SetItemState(3, 0, BK_LVIS_FOCUSED);
    EXPECT_EQ(list.GetFocusedItem(), -1);
    EXPECT_EQ(list.GetSelectedCount(), 2);
}

TEST_F(ListCtrlTest, SortKeepsStatesWithTheirRows)
{
    list.SetListMode(LIST_MODE_CATALOG);
    CatalogRecord b = Record(u"B", 0), a = Record(u"A", 0), up = Record(u"..", ATTR_DIR, KIND_UP);
    for (CatalogRecord* r : {&up, &a, &b}) {
        const int row = list.InsertItem(0, r->Name);
        list.SetItemData(row, reinterpret_cast<intptr_t>(r));
    }
    // Rows: B, A, ".."; select A and focus B.
    list.SetItemState(1, BK_LVIS_SELECTED, BK_LVIS_SELECTED);
    list.SetItemState(0, BK_LVIS_FOCUSED, BK_LVIS_FOCUSED);
    // The callback gets two rows' item data plus the extra argument and returns a negative, zero
    // or positive value; names compare by code unit, so ".." (0x2E) comes before "A".
    list.SortItems(
        [](intptr_t x, intptr_t y, intptr_t) {
            return reinterpret_cast<CatalogRecord*>(x)->Name.compare(reinterpret_cast<CatalogRecord*>(y)->Name);
        },
        0);
    EXPECT_EQ(list.GetItemText(0, 0), u"..");
    EXPECT_EQ(list.GetItemText(1, 0), u"A");
    EXPECT_EQ(list.GetItemText(2, 0), u"B");
    // States move with their rows: A keeps its selection at row 1, and B's focus moves from row 0
    // to row 2.
    EXPECT_EQ(list.GetNextSelectedItem(-1), 1);
    EXPECT_EQ(list.GetFocusedItem(), 2);
}

TEST_F(ListCtrlTest, EnterOpensTheCursorRowOfTheMode)
{
    list.SetListMode(LIST_MODE_FOLDER);
    FillFolderList(list, {{FOLDER_KIND_UP, u"..", u"<Вверх>", {}, {}}, {FOLDER_KIND_DIR, u"sub", u"<Папка>", {}, {}}});
    // The cursor is put on "sub" through its states, and Return then arrives as a real key event
    // on the shown, focused list.
    list.SetItemState(1, BK_LVIS_FOCUSED | BK_LVIS_SELECTED, BK_LVIS_FOCUSED | BK_LVIS_SELECTED);
    list.show();
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Return);
    ASSERT_EQ(parent.FolderOpened.size(), 1u);
    EXPECT_EQ(parent.FolderOpened[0].first, 1);
    EXPECT_EQ(parent.FolderOpened[0].second, u"sub");

    list.SetListMode(LIST_MODE_CATALOG);
    CatalogRecord up = Record(u"..", ATTR_DIR, KIND_UP);
    list.SetItemData(list.InsertItem(0, u".."), reinterpret_cast<intptr_t>(&up));
    list.SetItemState(0, BK_LVIS_FOCUSED | BK_LVIS_SELECTED, BK_LVIS_FOCUSED | BK_LVIS_SELECTED);
    // OnKeyDown returns true when it handles the key; in catalog mode Return calls OpenItem with
    // the record's address instead of OpenFolderItem.
    EXPECT_TRUE(list.OnKeyDown(Qt::Key_Return));
    ASSERT_EQ(parent.Opened.size(), 1u);
    EXPECT_EQ(parent.Opened[0].second, &up);
}

TEST_F(ListCtrlTest, DroppedFilesReachTheParentInDropOrder)
{
    list.SetListMode(LIST_MODE_CATALOG);
    list.show();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/один.bin")), QUrl::fromLocalFile(QStringLiteral("/tmp/b")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/a"))});
    // A drop follows the drag's entry, as from the desktop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Drag events go to the viewport of an item view, and a drop is taken only after the drag's
    // entry was accepted, so the enter is sent first.
    QApplication::sendEvent(list.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &drop);
    // The paths come in the order of the URLs, not sorted, and the Cyrillic file name survives the
    // conversion to a path.
    ASSERT_EQ(parent.Dropped.size(), 3u);
    EXPECT_EQ(parent.Dropped[0], std::filesystem::path("/tmp/один.bin"));
    EXPECT_EQ(parent.Dropped[1], std::filesystem::path("/tmp/b"));
    EXPECT_EQ(parent.Dropped[2], std::filesystem::path("/tmp/a"));
}

TEST_F(ListCtrlTest, SelectingACatalogRowAsksForItsCommands)
{
    list.SetListMode(LIST_MODE_CATALOG);
    CatalogRecord up = Record(u"..", ATTR_DIR, KIND_UP);
    CatalogRecord file = Record(u"F", 0);
    list.SetItemData(list.InsertItem(0, u"F"), reinterpret_cast<intptr_t>(&file));
    list.SetItemData(list.InsertItem(0, u".."), reinterpret_cast<intptr_t>(&up));
    // The inserts may already have sent requests, so the record is emptied to hold only those that
    // follow the selection.
    parent.Enabled.clear();
    list.SetItemState(0, BK_LVIS_FOCUSED | BK_LVIS_SELECTED, BK_LVIS_FOCUSED | BK_LVIS_SELECTED);
    ASSERT_GE(parent.Enabled.size(), 5u);
    // The ".." row disables view, delete, rename and change address.
    const auto last = std::vector<std::pair<uint32_t, bool>>(parent.Enabled.end() - 5, parent.Enabled.end());
    EXPECT_EQ(last, (std::vector<std::pair<uint32_t, bool>>{
                        {1011, false}, {1012, false}, {1016, false}, {1014, false}, {32776, false}}));
}

// A shown, focused list of rows in either mode whose viewport is not a whole
// number of rows high, as lists mostly are.
class ListKeysTest : public ::testing::Test {
protected:
    // Sixty rows are more than the ten-row-high window holds, so scrolling and paging have room in
    // both directions.
    static constexpr int ROWS = 60;

    void Fill(int mode)
    {
        list.SetListParent(&parent);
        list.SetListMode(mode);
        records.assign(ROWS, CatalogRecord{});
        // Inserting from the last index down at row 0 leaves row i named ROW plus two letters from
        // i, i = 27 giving "ROWBB", with item data for records[i] or image index i.
        for (int i = ROWS - 1; i >= 0; --i) {
            const std::u16string name = u"ROW" + std::u16string(1, char16_t(u'A' + i / 26)) + char16_t(u'A' + i % 26);
            // records is sized before the loop, so the addresses stored in the rows stay valid.
            records[size_t(i)] = Record(name, 0);
            const int row = list.InsertItem(0, name);
            list.SetItemData(row, mode == LIST_MODE_CATALOG ? reinterpret_cast<intptr_t>(&records[size_t(i)])
                                                            : FolderItemData(FOLDER_KIND_IMAGE, uint32_t(i)));
        }
        // The default section size serves as the height of every row.
        const int rowHeight = list.verticalHeader()->defaultSectionSize();
        list.resize(400, 10 * rowHeight);
        list.show();
        list.setFocus();
        QApplication::processEvents();
        // A part of a row below the last whole one.
        const int extra = list.viewport()->height() % rowHeight == 0 ? rowHeight / 2 : 0;
        list.resize(400, list.height() + extra);
        QApplication::processEvents();
        ASSERT_NE(list.viewport()->height() % rowHeight, 0);
    }
    // The cursor and the selection on the row alone, as a click puts them.
    void PutCursor(int row)
    {
        // Rules() must exist before PutCursor can use it.
        ASSERT_NE(list.Rules(), nullptr);
        list.clearSelection();
        list.SetItemState(row, BK_LVIS_SELECTED | BK_LVIS_FOCUSED, BK_LVIS_SELECTED | BK_LVIS_FOCUSED);
        // OnItemClick gives the rules the same notice a click on the row would.
        list.Rules()->OnItemClick(row, Qt::NoModifier); // catalog mode only
        list.EnsureVisible(row);
    }
    std::vector<int> SelectedRows() const
    {
        std::vector<int> rows;
        // Walks the selection from the top until GetNextSelectedItem gives -1.
        for (int r = list.GetNextSelectedItem(-1); r >= 0; r = list.GetNextSelectedItem(r))
            rows.push_back(r);
        return rows;
    }
    // The row lies wholly inside the viewport.
    bool FullyVisible(int row) const
    {
        // rowViewportPosition gives the row's top relative to the viewport and is negative for a
        // row scrolled above it.
        const int y = list.rowViewportPosition(row);
        return y >= 0 && y + list.rowHeight(row) <= list.viewport()->height();
    }
    void ExpectCursorAlone(int row, const char* what)
    {
        EXPECT_EQ(list.GetFocusedItem(), row) << what;
        EXPECT_EQ(SelectedRows(), std::vector<int>{row}) << what;
        EXPECT_TRUE(FullyVisible(row)) << what;
    }

    RecordingParent parent;
    CBKListCtrl list;
    std::vector<CatalogRecord> records;
};

TEST_F(ListKeysTest, HomeAndEndGoToTheFirstAndTheLastRowInBothModes)
{
    for (int mode : {LIST_MODE_FOLDER, LIST_MODE_CATALOG}) {
        Fill(mode);
        PutCursor(20);
        QTest::keyClick(&list, Qt::Key_End);
        ExpectCursorAlone(ROWS - 1, mode == LIST_MODE_CATALOG ? "End, catalog" : "End, folder");
        QTest::keyClick(&list, Qt::Key_Home);
        ExpectCursorAlone(0, mode == LIST_MODE_CATALOG ? "Home, catalog" : "Home, folder");
    }
}

TEST_F(ListKeysTest, HomeAndEndLeaveTheMarksAsTheyAre)
{
    Fill(LIST_MODE_CATALOG);
    PutCursor(5);
    // Insert marks the record through its Selected field, which is separate from the row's
    // selection state.
    QTest::keyClick(&list, Qt::Key_Insert); // marks row 5, the cursor goes to 6
    QTest::keyClick(&list, Qt::Key_End);
    ExpectCursorAlone(ROWS - 1, "End after Insert");
    // The mark on row 5 outlives the cursor's move, and End marks nothing.
    EXPECT_TRUE(records[5].Selected);
    EXPECT_FALSE(records[ROWS - 1].Selected);
}

TEST_F(ListKeysTest, AfterAnyKeyTheSelectedRowsAreTheCursorRowInView)
{
    struct Case {
        const char* What;
        int Mode;
        int Key;
        Qt::KeyboardModifiers Mods;
        int Expected;
    };
    const Case cases[] = {
        {"Ctrl+End, catalog", LIST_MODE_CATALOG, Qt::Key_End, Qt::ControlModifier, ROWS - 1},
        {"Ctrl+Home, catalog", LIST_MODE_CATALOG, Qt::Key_Home, Qt::ControlModifier, 0},
        {"Ctrl+End, folder", LIST_MODE_FOLDER, Qt::Key_End, Qt::ControlModifier, ROWS - 1},
        {"Ctrl+Down, folder", LIST_MODE_FOLDER, Qt::Key_Down, Qt::ControlModifier, 21},
        {"Ctrl+PageDown on a file, catalog", LIST_MODE_CATALOG, Qt::Key_PageDown, Qt::ControlModifier, -1},
        {"a letter, catalog", LIST_MODE_CATALOG, Qt::Key_R, Qt::NoModifier, -1},
        {"a letter, folder", LIST_MODE_FOLDER, Qt::Key_R, Qt::NoModifier, -1},
    };
    // An interval of 0 ends each keyboard search at once, so the letter of one case is not joined
    // to another.
    QApplication::setKeyboardInputInterval(0); // each letter starts a search of its own
    for (const Case& c : cases) {
        Fill(c.Mode);
        PutCursor(20);
        // An Expected of -1 accepts any row; the case then checks only that the cursor row is the
        // sole selected row and shown whole.
        QTest::keyClick(&list, Qt::Key(c.Key), c.Mods);
        const int cursor = list.GetFocusedItem();
        ASSERT_GE(cursor, 0) << c.What;
        if (c.Expected >= 0) {
            EXPECT_EQ(cursor, c.Expected) << c.What;
        }
        // The rows the commands act on are the ones shown selected.
        EXPECT_EQ(SelectedRows(), std::vector<int>{cursor}) << c.What;
        EXPECT_TRUE(FullyVisible(cursor)) << c.What;
    }
}

TEST_F(ListKeysTest, ACursorMovedOntoAMarkedRowLeavesNoOtherRowSelected)
{
    Fill(LIST_MODE_CATALOG);
    PutCursor(ROWS - 1);
    QTest::keyClick(&list, Qt::Key_Insert); // marks the last row; the cursor stays
    ASSERT_TRUE(records[ROWS - 1].Selected);
    // Cursor and selection move to row 20 through states alone, while the last row keeps its mark.
    list.SetItemState(20, BK_LVIS_SELECTED | BK_LVIS_FOCUSED, BK_LVIS_SELECTED | BK_LVIS_FOCUSED);
    list.EnsureVisible(20);
    // Ctrl+End lands on the marked row, and afterwards that row must be the only one selected.
    QTest::keyClick(&list, Qt::Key_End, Qt::ControlModifier);
    ExpectCursorAlone(ROWS - 1, "Ctrl+End onto a marked row");
}

TEST_F(ListKeysTest, TheTopIndexIsTheFirstWhollyVisibleRow)
{
    Fill(LIST_MODE_CATALOG);
    PutCursor(ROWS - 1);
    // With the cursor on the last row, the top index is the first whole row, the row above it is
    // at least partly hidden, and top plus the count per page reaches exactly ROWS, so the count
    // holds whole rows only.
    const int top = list.GetTopIndex();
    EXPECT_TRUE(FullyVisible(top));
    EXPECT_FALSE(FullyVisible(top - 1));
    EXPECT_EQ(top + list.GetCountPerPage(), ROWS);
}

TEST_F(ListKeysTest, RightAndLeftPageRightAtTheEndOfTheList)
{
    for (int mode : {LIST_MODE_CATALOG, LIST_MODE_FOLDER}) {
        Fill(mode);
        PutCursor(ROWS - 1);
        // The top row and the page size are taken with the last row in view, before any key moves
        // them.
        const int top = list.GetTopIndex();
        const int page = list.GetCountPerPage();
        // Left from the last row goes to the top row shown, and no higher.
        QTest::keyClick(&list, Qt::Key_Left);
        ExpectCursorAlone(top, "Left from the last row");
        EXPECT_TRUE(FullyVisible(ROWS - 1));
        // Right with the last row in view goes to the last row, not up.
        QTest::keyClick(&list, Qt::Key_Right);
        ExpectCursorAlone(ROWS - 1, "Right from the top row shown");
        // From any row on the last page, the one before the last or the second row shown, Right
        // goes to the last row.
        for (int row : {ROWS - 2, top + 1}) {
            PutCursor(row);
            QTest::keyClick(&list, Qt::Key_Right);
            ExpectCursorAlone(ROWS - 1, "Right on the last page");
        }
        // Left on the top row shown goes one page up and shows it from there.
        PutCursor(top);
        // Left on the top row shown moves one page up and makes that row the new top, so the top
        // index drops by exactly one page.
        QTest::keyClick(&list, Qt::Key_Left);
        ExpectCursorAlone(top - page, "Left from the top row shown");
        EXPECT_EQ(list.GetTopIndex(), top - page);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // With no platform chosen the offscreen one is set, letting the tests run without a display; a
    // value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
