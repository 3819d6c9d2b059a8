// The catalog list's keys, mouse and selection rules, driven on a small
// fake list: marks against the view's selection, the cursor moves and their
// paging arithmetic, the open requests, the enable requests of a selected
// row, the context menu's states and dropped files.
#include "ListSelectionRules.h"

#include "BKRecords.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

// A list of rows with their selected states, one cursor row and a window of
// perPage rows starting at top.
class FakeList : public IListRulesView {
public:
    // Catalog mode by default; the folder tests switch it to MODE_FOLDER before they call the
    // rules.
    int mode = CListSelectionRules::MODE_CATALOG;
    // These are parallel per-row vectors. records[i].Selected is the rules' mark, selected[i] is
    // the view's selection and texts[i] is column 0, and all three keep the constructor's row
    // count.
    std::vector<CatalogRecord> records;
    std::vector<std::u16string> texts;
    std::vector<bool> selected;
    // -1 means there is no cursor row. In that state the tests expect keys, the wheel and the
    // middle button to be left to the list.
    int focused = -1;
    // The visible window is rows top to top + perPage - 1; EnsureVisible and ScrollRows are the
    // only members that move top.
    int top = 0;
    int perPage = 10;
    // When set, EnsureVisible fails without moving, so a cursor move has to fall back to
    // ScrollRows.
    bool refuseEnsureVisible = false;
    // Holds every ScrollRows argument in call order, before clamping; the paging tests check it.
    std::vector<int> scrolls;

    // Every row is a plain file except row 0, which is the ".." row with the directory attribute;
    // tests that need directories or disks change records afterwards.
    explicit FakeList(int rows)
    {
        records.resize(rows);
        selected.assign(rows, false);
        for (int i = 0; i < rows; ++i) {
            records[i].Kind = KIND_FILE;
            // Column-0 texts run ROWA, ROWB and on, repeating after 26 rows: row 1 is "ROWB", row
            // 2 "ROWC" and row 3 "ROWD".
            texts.push_back(u"ROW" + std::u16string(1, char16_t(u'A' + i % 26)));
        }
        if (rows > 0) {
            records[0].Kind = KIND_UP;
            records[0].Attr = ATTR_DIR;
        }
    }

    int GetListMode() const override { return mode; }
    int GetItemCount() const override { return int(records.size()); }
    int GetTopIndex() const override { return top; }
    int GetCountPerPage() const override { return perPage; }
    int GetFocusedItem() const override { return focused; }
    // Builds both bits from the two fields and then masks them, so asking a selected, unfocused
    // row for only the focus bit gives 0.
    uint32_t GetItemState(int row, uint32_t mask) const override
    {
        uint32_t s = (selected.at(row) ? BK_LVIS_SELECTED : 0) | (focused == row ? BK_LVIS_FOCUSED : 0);
        return s & mask;
    }
    // Only the bits named in mask change. Clearing the focus of a row that is not the cursor row
    // leaves the cursor where it is.
    void SetItemState(int row, uint32_t state, uint32_t mask) override
    {
        if (mask & BK_LVIS_SELECTED)
            selected.at(row) = (state & BK_LVIS_SELECTED) != 0;
        if (mask & BK_LVIS_FOCUSED) {
            if (state & BK_LVIS_FOCUSED)
                focused = row;
            else if (focused == row)
                focused = -1;
        }
    }
    // Scrolls by the least amount that shows the row: with top 0 and perPage 10, row 12 sets top
    // to 3. A row already in the window leaves top alone.
    bool EnsureVisible(int row) override
    {
        if (refuseEnsureVisible)
            return false;
        if (row < top)
            top = row;
        else if (row >= top + perPage)
            top = row - perPage + 1;
        return true;
    }
    // Top is clamped to 0 .. count - perPage. With 15 rows and 10 per page, a request of 10 from
    // top 0 only reaches top 5, while the log keeps the 10.
    void ScrollRows(int rows) override
    {
        scrolls.push_back(rows);
        const int maxTop = std::max(GetItemCount() - perPage, 0);
        top = std::clamp(top + rows, 0, maxTop);
    }
    // Returns the address of the row's record, so RecordingParent can check which record the rules
    // hand to OpenItem.
    intptr_t GetItemData(int row) const override
    {
        return reinterpret_cast<intptr_t>(&records.at(row));
    }
    // Only column 0 has text; any other column gives an empty string.
    std::u16string GetItemText(int row, int col) const override
    {
        return col == 0 ? texts.at(row) : std::u16string();
    }

    // The list's own click handling, which runs before the rules see a
    // click: a plain click selects only the row, Ctrl toggles it, Shift
    // selects the range from the row of the last click without Shift.
    int ownAnchor = -1;
    // Shift does not move ownAnchor, so consecutive Shift clicks all range from the last plain or
    // Ctrl click. Every click, whatever its modifiers, moves the cursor to the clicked row.
    void OwnClick(int row, Qt::KeyboardModifiers mods)
    {
        if (mods.testFlag(Qt::ShiftModifier)) {
            // Without an earlier plain or Ctrl click, the range starts at the cursor row, or at
            // row 0 when there is none.
            const int from = ownAnchor >= 0 ? ownAnchor : std::max(focused, 0);
            selected.assign(selected.size(), false);
            for (int i = std::min(from, row); i <= std::max(from, row); ++i)
                selected[i] = true;
        } else if (mods.testFlag(Qt::ControlModifier)) {
            selected[row] = !selected[row];
            ownAnchor = row;
        } else {
            selected.assign(selected.size(), false);
            selected[row] = true;
            ownAnchor = row;
        }
        focused = row;
    }

    // Per row: 'M' marked and selected, 'm' marked but not selected,
    // 's' selected only, '.' neither; then the cursor row.
    std::string State() const
    {
        // For example, a marked and selected row 1 with a selected cursor row 2 gives ".Ms.....
        // f2".
        std::string s;
        for (size_t i = 0; i < records.size(); ++i) {
            const bool mark = records[i].Selected;
            s += mark ? (selected[i] ? 'M' : 'm') : (selected[i] ? 's' : '.');
        }
        return s + " f" + std::to_string(focused);
    }

    // Sets marks and selection from the same letters, and the cursor.
    void Set(const std::string& rows, int cursor)
    {
        // Only as many rows as there are letters change, so "..M" on a 30-row list leaves rows 3
        // and on as they were. The cursor is set in every case, even to -1.
        for (size_t i = 0; i < rows.size(); ++i) {
            records[i].Selected = rows[i] == 'M' || rows[i] == 'm';
            selected[i] = rows[i] == 'M' || rows[i] == 's';
        }
        focused = cursor;
    }
};

// Records what the list tells the dialog, as short lines.
class RecordingParent : public IBKListParent {
public:
    // One line per call, in call order: open, folder, enable, query or drop.
    std::vector<std::string> events;
    // Answers for QueryControlEnabled. An id not in the map answers false, and operator[] then
    // adds it.
    std::map<uint32_t, bool> states;
    // Tests set this before any open; while it is null, every OpenItem is logged as a wrong
    // record.
    const FakeList* list = nullptr;
    std::vector<std::filesystem::path> dropped;

    void OpenItem(int row, CatalogRecord* record) override
    {
        // The record has to be the very object held for that row in the list, not another row's
        // record.
        const bool rightRecord = list && record == &list->records.at(row);
        events.push_back("open " + std::to_string(row) + (rightRecord ? "" : " (wrong record)"));
    }
    void OpenFolderItem(int row, const std::u16string& text) override
    {
        events.push_back("folder " + std::to_string(row) + " " + QString::fromStdU16String(text).toStdString());
    }
    void EnableControl(uint32_t id, bool enable) override
    {
        events.push_back("enable " + std::to_string(id) + " " + (enable ? "1" : "0"));
    }
    bool QueryControlEnabled(uint32_t id) override
    {
        events.push_back("query " + std::to_string(id));
        return states[id];
    }
    void AddDroppedFiles(const std::vector<std::filesystem::path>& paths) override
    {
        events.push_back("drop " + std::to_string(paths.size()));
        dropped = paths;
    }
    // Joins only the open and folder lines with "; ", e.g. "open 5; folder 1 ROWB". rfind at
    // position 0 is a prefix test.
    std::string Opens() const
    {
        std::string s;
        for (const auto& e : events)
            if (e.rfind("open", 0) == 0 || e.rfind("folder", 0) == 0)
                s += (s.empty() ? "" : "; ") + e;
        return s;
    }
};

// Members are built in declaration order, so list and parent exist before rules takes them by
// reference.
class ListRules : public ::testing::Test {
protected:
    FakeList list{8};
    RecordingParent parent;
    CListSelectionRules rules{list, parent};

    // Lets OpenItem compare the record pointer it receives against this fixture's list.
    void SetUp() override { parent.list = &list; }

    bool Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { return rules.OnKeyDown(key, mods); }
};

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Keypad = Qt::KeypadModifier;

} // namespace

// --- clicks ------------------------------------------------------------------

struct ClickStep {
    int row;
    Qt::KeyboardModifiers mods;
    const char* after;
    int anchor;
};

struct ClickCase {
    const char* name;
    const char* start;
    int cursor;
    std::vector<ClickStep> steps;
};

TEST_F(ListRules, ClickRules)
{
    // Each case runs its steps in order on a fresh list. In the first, ".MM.M..." has the cursor
    // on 1; a plain click on 2 clears every mark, and the list's own click leaves only row 2
    // selected, giving "..s..... f2".
    const ClickCase cases[] = {
        {"plain click on a marked row clears every mark, the row is selected but not marked",
         ".MM.M...", 1, {{2, Qt::NoModifier, "..s..... f2", 2}}},
        {"ctrl click on a marked row unmarks it, it stays selected as the cursor row",
         ".MM.....", 1, {{2, Ctrl, ".Ms..... f2", 2}}},
        {"ctrl click on an unmarked row marks it",
         ".M......", 1, {{4, Ctrl, ".M..M... f4", 4}}},
        // The rules' anchor starts at 0 whatever the list's own anchor is.
        {"shift click before any click marks from row 0",
         "........", 5, {{3, Shift, "mmmMss.. f3", 3}}},
        {"shift click ranges from the last click, downwards and upwards",
         "........", 0,
         // The list's own range runs from its own anchor (row 2) and drops
         // row 5 from the selection; the mark of row 5 stays.
         {{2, Qt::NoModifier, "..s..... f2", 2}, {5, Shift, "..MMMM.. f5", 5}, {4, Shift, "..MMMm.. f4", 4}}},
        {"shift click above the anchor",
         "........", 0, {{6, Ctrl, "......M. f6", 6}, {3, Shift, "...MMMM. f3", 3}}},
    };
    for (const auto& c : cases) {
        // A fresh list, parent and rules per case, so no mark, anchor or selection carries over
        // between cases; the fixture's objects are unused here.
        FakeList l(8);
        RecordingParent p;
        CListSelectionRules r(l, p);
        l.Set(c.start, c.cursor);
        for (const auto& step : c.steps) {
            // The list's own handling runs first, and the rules then adjust the marks against the
            // selection it left.
            l.OwnClick(step.row, step.mods);
            r.OnItemClick(step.row, step.mods);
            EXPECT_EQ(l.State(), step.after) << c.name;
            EXPECT_EQ(r.Anchor(), step.anchor) << c.name;
        }
    }
}

// The plain click leaves row 2 selected but unmarked. When Down leaves it, the rules deselect it,
// so only row 3 is selected.
TEST_F(ListRules, PlainClickRowIsDeselectedWhenTheCursorLeavesIt)
{
    list.Set(".MM.....", 1);
    list.OwnClick(2, Qt::NoModifier);
    rules.OnItemClick(2, Qt::NoModifier);
    EXPECT_TRUE(Key(Qt::Key_Down));
    EXPECT_EQ(list.State(), "...s.... f3");
}

// In folder mode the click changes no selection and leaves the anchor at its starting 0.
TEST_F(ListRules, ClicksInFolderModeAreLeftToTheList)
{
    list.mode = CListSelectionRules::MODE_FOLDER;
    list.Set("..s.....", 2);
    rules.OnItemClick(5, Shift);
    EXPECT_EQ(list.State(), "..s..... f2");
    EXPECT_EQ(rules.Anchor(), 0);
}

// --- keys --------------------------------------------------------------------

struct KeyCase {
    const char* name;
    const char* start;
    int cursor;
    int key;
    Qt::KeyboardModifiers mods;
    // The value OnKeyDown must return; false means the key is left to the list's own handling.
    bool handled;
    const char* after;
    const char* opens;
};

TEST_F(ListRules, CatalogKeys)
{
    // Row 3 is a directory, row 4 a logical disk, row 0 the ".." row.
    const KeyCase cases[] = {
        {"down from a marked row keeps its mark", ".M......", 1, Qt::Key_Down, {}, true, ".Ms..... f2", ""},
        {"down from an unmarked row deselects it", ".s......", 1, Qt::Key_Down, {}, true, "..s..... f2", ""},
        {"up", "..s.....", 2, Qt::Key_Up, {}, true, ".s...... f1", ""},
        {"up on row 0 stays", "s.......", 0, Qt::Key_Up, {}, true, "s....... f0", ""},
        {"down on the last row stays", ".......s", 7, Qt::Key_Down, {}, true, ".......s f7", ""},
        {"ctrl down acts as down", ".s......", 1, Qt::Key_Down, Ctrl, true, "..s..... f2", ""},
        {"insert marks and moves the focus only", "..s.....", 2, Qt::Key_Insert, {}, true, "..M..... f3", ""},
        {"insert on a marked row unmarks it", "..M.....", 2, Qt::Key_Insert, {}, true, "........ f3", ""},
        {"insert on the last row toggles, the cursor stays", ".......s", 7, Qt::Key_Insert, {}, true, ".......M f7", ""},
        {"plain A does nothing and is not the list's", "..s.....", 2, Qt::Key_A, {}, true, "..s..... f2", ""},
        {"ctrl A marks every row", "..s.....", 2, Qt::Key_A, Ctrl, true, "MMMMMMMM f2", ""},
        {"ctrl shift A marks every row too", "........", 2, Qt::Key_A, Ctrl | Shift, true, "MMMMMMMM f2", ""},
        {"enter opens the cursor row", "..s.....", 2, Qt::Key_Return, {}, true, "..s..... f2", "open 2"},
        {"keypad enter opens the cursor row", "..s.....", 2, Qt::Key_Enter, Keypad, true, "..s..... f2", "open 2"},
        {"ctrl page up opens row 0 from anywhere", ".....s..", 5, Qt::Key_PageUp, Ctrl, true, ".....s.. f5", "open 0"},
        {"keypad ctrl page up is the list's", ".....s..", 5, Qt::Key_PageUp, Ctrl | Keypad, false, ".....s.. f5", ""},
        {"page up without ctrl is the list's", ".....s..", 5, Qt::Key_PageUp, {}, false, ".....s.. f5", ""},
        {"ctrl page down on a directory opens it", "...s....", 3, Qt::Key_PageDown, Ctrl, true, "...s.... f3", "open 3"},
        {"ctrl page down on a logical disk is the list's", "....s...", 4, Qt::Key_PageDown, Ctrl, false, "....s... f4", ""},
        {"ctrl page down on a file is the list's", ".....s..", 5, Qt::Key_PageDown, Ctrl, false, ".....s.. f5", ""},
        {"keypad ctrl page down is the list's", "...s....", 3, Qt::Key_PageDown, Ctrl | Keypad, false, "...s.... f3", ""},
        {"page down without ctrl is the list's", "...s....", 3, Qt::Key_PageDown, {}, false, "...s.... f3", ""},
        {"home is the list's", "..M.s...", 4, Qt::Key_Home, {}, false, "..M.s... f4", ""},
        {"end is the list's", "..M.s...", 4, Qt::Key_End, {}, false, "..M.s... f4", ""},
        {"no cursor row: every key is the list's", "..M.....", -1, Qt::Key_Insert, {}, false, "..M..... f-1", ""},
        {"no cursor row: enter is the list's", "........", -1, Qt::Key_Return, {}, false, "........ f-1", ""},
        {"no cursor row: ctrl A is the list's", "........", -1, Qt::Key_A, Ctrl, false, "........ f-1", ""},
    };
    // Rows 3 and 4 get the directory and logical-disk kinds named above; every other row keeps the
    // constructor's kind.
    for (const auto& c : cases) {
        FakeList l(8);
        l.records[3].Attr = ATTR_DIR;
        l.records[3].Kind = KIND_DIR;
        l.records[4].Attr = ATTR_LOGDISK;
        l.records[4].Kind = KIND_LOGDISK;
        RecordingParent p;
        p.list = &l;
        CListSelectionRules r(l, p);
        l.Set(c.start, c.cursor);
        // For example, Insert on "..s....." with the cursor on 2 marks row 2 and moves only the
        // focus, giving "..M..... f3": row 3 becomes the cursor row but is not selected.
        EXPECT_EQ(r.OnKeyDown(c.key, c.mods), c.handled) << c.name;
        EXPECT_EQ(l.State(), c.after) << c.name;
        EXPECT_EQ(p.Opens(), c.opens) << c.name;
    }
}

// Folder mode keeps the constructor's kinds. With 8 rows and 10 per page the whole list is
// visible, so Right lands on the last row 7 and Left on row 0; Enter reports row 2 with its text
// "ROWC".
TEST_F(ListRules, FolderKeys)
{
    const KeyCase cases[] = {
        {"enter opens the folder row with its text", "..s.....", 2, Qt::Key_Return, {}, true, "..s..... f2", "folder 2 ROWC"},
        {"right pages down without marks", "..s.....", 2, Qt::Key_Right, {}, true, ".......s f7", ""},
        {"left pages up without marks", "..s.....", 2, Qt::Key_Left, {}, true, "s....... f0", ""},
        {"up is the list's", "..s.....", 2, Qt::Key_Up, {}, false, "..s..... f2", ""},
        {"insert is the list's", "..s.....", 2, Qt::Key_Insert, {}, false, "..s..... f2", ""},
        {"ctrl A is the list's", "..s.....", 2, Qt::Key_A, Ctrl, false, "..s..... f2", ""},
        {"ctrl page up is the list's", "..s.....", 2, Qt::Key_PageUp, Ctrl, false, "..s..... f2", ""},
    };
    for (const auto& c : cases) {
        FakeList l(8);
        l.mode = CListSelectionRules::MODE_FOLDER;
        RecordingParent p;
        CListSelectionRules r(l, p);
        l.Set(c.start, c.cursor);
        EXPECT_EQ(r.OnKeyDown(c.key, c.mods), c.handled) << c.name;
        EXPECT_EQ(l.State(), c.after) << c.name;
        EXPECT_EQ(p.Opens(), c.opens) << c.name;
    }
}

TEST_F(ListRules, AfterCtrlAUpDownAndWheelClearTheMarksLeftAndRightKeepThem)
{
    struct Case {
        const char* name;
        std::function<void(CListSelectionRules&)> act;
        const char* after;
        bool allMarked;
    };
    const Case cases[] = {
        {"up", [](CListSelectionRules& r) { r.OnKeyDown(Qt::Key_Up, {}); }, "...s.... f3", false},
        {"down", [](CListSelectionRules& r) { r.OnKeyDown(Qt::Key_Down, {}); }, ".....s.. f5", false},
        {"wheel", [](CListSelectionRules& r) { r.OnWheel(-120); }, ".....s.. f5", false},
        {"left", [](CListSelectionRules& r) { r.OnKeyDown(Qt::Key_Left, {}); }, "MMMMMMMM f0", true},
        {"right", [](CListSelectionRules& r) { r.OnKeyDown(Qt::Key_Right, {}); }, "MMMMMMMM f7", true},
    };
    for (const auto& c : cases) {
        FakeList l(8);
        RecordingParent p;
        CListSelectionRules r(l, p);
        l.Set("....s...", 4);
        // Ctrl+A from row 4 marks all eight rows. After it, up, down or the wheel clear every mark
        // and leave only the new cursor row selected, while Left and Right reach row 0 or 7 with
        // all marks kept.
        r.OnKeyDown(Qt::Key_A, Ctrl);
        ASSERT_TRUE(r.AllMarked());
        // A negative wheel delta moves the cursor down, so "wheel" ends on row 5 just as "down"
        // does.
        c.act(r);
        EXPECT_EQ(l.State(), c.after) << c.name;
        EXPECT_EQ(r.AllMarked(), c.allMarked) << c.name;
    }
}

TEST_F(ListRules, AClickClearsAllMarked)
{
    // Any click ends the all-marked state; here it is a plain click after SelectAll.
    list.Set("....s...", 4);
    rules.SelectAll();
    rules.OnItemClick(2, Qt::NoModifier);
    EXPECT_FALSE(rules.AllMarked());
}

// --- paging --------------------------------------------------------------------

struct PageCase {
    const char* name;
    // count rows and perPage rows per page, with the starting top and cursor row.
    int count, perPage, top, cursor;
    int key;
    int target;      // the cursor row afterwards
    int topAfter;
    std::vector<int> scrolls;
};

TEST_F(ListRules, PagingArithmetic)
{
    // Right goes to the last row when it is visible; otherwise the list scrolls by a page or by
    // what is left, and the cursor lands on the new top row (15 rows, top 0: scroll 5, cursor 5).
    // Left on a row below the top goes to the top row; on the top row it scrolls up a page or to
    // row 0 (top 15: scroll -10, cursor 5).
    const PageCase cases[] = {
        {"right scrolls a page", 30, 10, 0, 3, Qt::Key_Right, 10, 10, {10}},
        {"right with less than a page left scrolls the rest", 15, 10, 0, 3, Qt::Key_Right, 5, 5, {5}},
        {"right when the last row is visible goes there without scrolling", 30, 10, 20, 22, Qt::Key_Right, 29, 20, {}},
        {"right in a short list goes to the last row", 5, 10, 0, 1, Qt::Key_Right, 4, 0, {}},
        {"left below the top goes to the top row without scrolling", 30, 10, 10, 14, Qt::Key_Left, 10, 10, {}},
        {"left on the top row scrolls a page up", 30, 10, 15, 15, Qt::Key_Left, 5, 5, {-10}},
        {"left near the start scrolls to row 0", 30, 10, 4, 4, Qt::Key_Left, 0, 0, {-4}},
        {"left on row 0 while row 0 is visible stays", 30, 10, 0, 0, Qt::Key_Left, 0, 0, {}},
        {"left in a short list goes to row 0", 5, 10, 0, 3, Qt::Key_Left, 0, 0, {}},
        {"ctrl left acts as left", 30, 10, 10, 14, Qt::Key_Left, 10, 10, {}},
    };
    for (const auto& c : cases) {
        FakeList l(c.count);
        RecordingParent p;
        CListSelectionRules r(l, p);
        l.perPage = c.perPage;
        l.top = c.top;
        l.focused = c.cursor;
        // The start row is selected so the checks below can see the selection follow the cursor.
        l.selected[c.cursor] = true;
        // Only cases whose names start with "ctrl" run with Ctrl held.
        r.OnKeyDown(c.key, std::string(c.name).rfind("ctrl", 0) == 0 ? Ctrl : Qt::NoModifier);
        EXPECT_EQ(l.focused, c.target) << c.name;
        EXPECT_EQ(l.top, c.topAfter) << c.name;
        EXPECT_EQ(l.scrolls, c.scrolls) << c.name;
        // The row reached is selected, and when the cursor moved, the row it left is no longer
        // selected.
        EXPECT_TRUE(l.selected[c.target]) << c.name;
        if (c.target != c.cursor) {
            EXPECT_FALSE(l.selected[c.cursor]) << c.name;
        }
    }
}

TEST_F(ListRules, PagingKeepsTheMarks)
{
    FakeList l(30);
    RecordingParent p;
    CListSelectionRules r(l, p);
    // Only rows 0 to 2 are set, with row 2 marked, selected and the cursor row. PageDown from
    // there scrolls a page from top 0 and puts the cursor on row 10, while row 2 keeps both its
    // mark and its selection.
    l.Set("..M", 2);
    r.PageDown(2, true);
    EXPECT_TRUE(l.records[2].Selected);
    EXPECT_TRUE(l.selected[2]);
    EXPECT_EQ(l.focused, 10);
}

TEST_F(ListRules, CursorMoveScrollsByARowWhenTheListRefusesToReveal)
{
    // With EnsureVisible refused, each cursor move scrolls one row in its direction. Insert moves
    // the cursor down, so it logs 1 just as Down does.
    list.refuseEnsureVisible = true;
    list.Set("..s.....", 2);
    Key(Qt::Key_Down);
    Key(Qt::Key_Up);
    Key(Qt::Key_Insert);
    EXPECT_EQ(list.scrolls, (std::vector<int>{1, -1, 1}));
}

// --- mouse: double click, middle button, wheel ---------------------------------------

TEST_F(ListRules, DoubleClickOpensTheRowBesideTheRowsNothing)
{
    // Row 5 opens in catalog mode, -1 (no row under the pointer) opens nothing, and in folder mode
    // row 1 is reported with its text "ROWB".
    rules.OnDoubleClick(5);
    rules.OnDoubleClick(-1);
    list.mode = CListSelectionRules::MODE_FOLDER;
    rules.OnDoubleClick(1);
    EXPECT_EQ(parent.Opens(), "open 5; folder 1 ROWB");
}

TEST_F(ListRules, MiddleButtonOpensTheCursorRowNotTheOneUnderThePointer)
{
    EXPECT_FALSE(rules.OnMiddleButtonDown()) << "no cursor row: the list's own";
    // The cursor row 3 opens in both modes. OnMiddleButtonDown takes no row, so the row under the
    // pointer plays no part.
    list.Set("...s....", 3);
    EXPECT_TRUE(rules.OnMiddleButtonDown());
    list.mode = CListSelectionRules::MODE_FOLDER;
    EXPECT_TRUE(rules.OnMiddleButtonDown());
    EXPECT_EQ(parent.Opens(), "open 3; folder 3 ROWD");
}

TEST_F(ListRules, WheelMovesOneRowWhateverTheDelta)
{
    EXPECT_FALSE(rules.OnWheel(120)) << "no cursor row: the list's own";
    list.Set("...M....", 3);
    // A zero delta is left to the list. Any other delta moves exactly one row, its sign choosing
    // the way: -360 moves down from 3 to 4, and 120 or even 15 moves up. Marked row 3 stays
    // selected when the cursor leaves it; unmarked row 4 does not.
    EXPECT_FALSE(rules.OnWheel(0));
    EXPECT_TRUE(rules.OnWheel(-360));
    EXPECT_EQ(list.State(), "...Ms... f4");
    EXPECT_TRUE(rules.OnWheel(120));
    EXPECT_TRUE(rules.OnWheel(15));
    EXPECT_EQ(list.State(), "..sM.... f2");

    // Folder mode moves without regard to marks: the row left is deselected.
    list.mode = CListSelectionRules::MODE_FOLDER;
    list.Set("..M.....", 2);
    EXPECT_TRUE(rules.OnWheel(-120));
    EXPECT_EQ(list.State(), "..ms.... f3");
}

// --- enable requests -------------------------------------------------------------------

struct EnableCase {
    const char* name;
    uint32_t attr;
    uint32_t kind;
    // The expected enable states of controls 1011, 1012, 1016, 1014 and 32776, in the order the
    // requests arrive.
    bool text, sprite, del, rename, addr;
};

TEST_F(ListRules, EnableRequestsOfASelectedRow)
{
    // The ".." row and a deleted directory disable all five. A deleted file keeps only the two
    // views. Directories, logical disks and directory links allow delete and rename but no view or
    // address, and a plain link gets everything but the address.
    const EnableCase cases[] = {
        {"the .. row", ATTR_DIR, KIND_UP, false, false, false, false, false},
        {"a file", 0, KIND_FILE, true, true, true, true, true},
        {"a protected read-only file", ATTR_PROTECTED | ATTR_READONLY, KIND_FILE, true, true, true, true, true},
        {"a deleted file", ATTR_DELETED, KIND_FILE, true, true, false, false, false},
        {"a directory", ATTR_DIR, KIND_DIR, false, false, true, true, false},
        {"a logical disk", ATTR_LOGDISK, KIND_LOGDISK, false, false, true, true, false},
        {"a link", ATTR_LINK, KIND_LINK, true, true, true, true, false},
        {"a directory link", ATTR_LINK | ATTR_DIR, KIND_LINK, false, false, true, true, false},
        {"a deleted directory", ATTR_DIR | ATTR_DELETED, KIND_DIR, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Row 1 takes the case's attributes and kind and becomes the selected cursor row. One
        // state change on it must send exactly these five requests, in this order.
        FakeList l(3);
        RecordingParent p;
        CListSelectionRules r(l, p);
        l.records[1].Attr = c.attr;
        l.records[1].Kind = c.kind;
        l.Set(".s.", 1);
        r.OnItemStateChanged(1);
        auto b = [](bool v) { return std::string(v ? "1" : "0"); };
        const std::vector<std::string> expected = {
            "enable 1011 " + b(c.text), "enable 1012 " + b(c.sprite), "enable 1016 " + b(c.del),
            "enable 1014 " + b(c.rename), "enable 32776 " + b(c.addr),
        };
        EXPECT_EQ(p.events, expected) << c.name;
    }
}

TEST_F(ListRules, NoEnableRequestsForAnUnselectedRowOrInFolderMode)
{
    list.Set(".s......", 2); // row 2 has the focus but is not selected
    rules.OnItemStateChanged(2);
    list.mode = CListSelectionRules::MODE_FOLDER;
    // Row 1 is selected, but in folder mode no requests are sent either.
    rules.OnItemStateChanged(1);
    EXPECT_TRUE(parent.events.empty());
}

// --- context menu ----------------------------------------------------------------------

TEST_F(ListRules, ContextMenuStatesAreAskedInControlOrderAndShownInMenuOrder)
{
    // Each menu row takes the answer of its control: the view rows use 1011 and 1012, rename uses
    // 1014, extract 1015, delete 1016 and the address row 32776. The questions come in control
    // order, while the rows come in menu order.
    parent.states = {{1011, true}, {1012, false}, {1014, true}, {32776, false}, {1015, true}, {1016, false}};
    const auto items = rules.ContextMenu(2);
    EXPECT_EQ(parent.events, (std::vector<std::string>{"query 1011", "query 1012", "query 1014", "query 32776",
                                                       "query 1015", "query 1016"}));
    struct Expected {
        uint32_t command;
        const char16_t* text;
        bool enabled;
    };
    const Expected expected[] = {
        {32776, u"Изменить адрес\tAlt+A", false},
        {32779, u"Просмотр как Текст\tF3", true},
        {32780, u"Просмотр как Спрайт\tF4", false},
        {32775, u"Переименовать\tF6", true},
        {32778, u"Извлечь\tF7", true},
        {32777, u"Удалить\tF8", false},
    };
    ASSERT_EQ(items.size(), std::size(expected));
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].CommandId, expected[i].command) << i;
        EXPECT_EQ(items[i].Text, expected[i].text) << i;
        EXPECT_EQ(items[i].Enabled, expected[i].enabled) << i;
    }
}

TEST_F(ListRules, NoContextMenuOnEmptySpaceOrInFolderMode)
{
    // -1 is empty space under the pointer.
    EXPECT_TRUE(rules.ContextMenu(-1).empty());
    list.mode = CListSelectionRules::MODE_FOLDER;
    EXPECT_TRUE(rules.ContextMenu(1).empty());
    EXPECT_TRUE(parent.events.empty()) << "nothing is asked when no menu is shown";
}

// --- drops and the selection operations ------------------------------------------------

TEST_F(ListRules, DroppedFilesGoToTheDialogInOrder)
{
    // The paths are passed on as one request, unchanged and in order, including a non-ASCII name.
    const std::vector<std::filesystem::path> paths = {"/tmp/b.bin", "/tmp/a", "/tmp/Игра.img"};
    rules.OnFilesDropped(paths);
    EXPECT_EQ(parent.events, (std::vector<std::string>{"drop 3"}));
    EXPECT_EQ(parent.dropped, paths);
}

TEST_F(ListRules, SelectionOperations)
{
    list.Set(".s.M....", 1);
    // The bounds may come in either order: 6 to 4 marks rows 4 to 6 without touching the view's
    // selection, so row 1 stays selected and unmarked.
    rules.SelectRange(6, 4);
    EXPECT_EQ(list.State(), ".s.Mmmm. f1") << "a range changes marks only";
    // SelectAll marks and selects every row, UnselectAll clears both, and ToggleSelection marks
    // and selects one row. None of them moves the cursor from row 1.
    rules.SelectAll();
    EXPECT_EQ(list.State(), "MMMMMMMM f1");
    rules.UnselectAll();
    EXPECT_EQ(list.State(), "........ f1");
    rules.ToggleSelection(5);
    EXPECT_EQ(list.State(), ".....M.. f1");
    rules.MoveFocus(5, 5, true);
    EXPECT_EQ(list.State(), ".....M.. f5") << "a move onto itself ends focused and selected";
}

int main(int argc, char** argv)
{
    // A single QApplication serves the whole run and is created before the test arguments are
    // parsed.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
