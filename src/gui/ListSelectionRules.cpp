/*
 * Selection and cursor rules for a list that shows either a disk catalog or a folder. In catalog
 * mode, each row's item data points to a CatalogRecord whose Selected flag is kept in step with
 * the view's selected state. Keys, clicks, wheel and middle button are turned into cursor moves,
 * marks and open requests to the parent. In folder mode, only opening and paging apply.
 * m_AllMarked, set by SelectAll, makes the next marked cursor move clear every mark first.
 * m_Anchor holds the last clicked row for Shift ranges. Menu and button enabling are asked of, or
 * pushed to, the parent.
 */
#include "ListSelectionRules.h"

#include "BKRecords.h"

#include <algorithm>

namespace {

constexpr uint32_t BothStates = BK_LVIS_FOCUSED | BK_LVIS_SELECTED;

// The context menu: the order in which the states are asked, and the order
// of the items with their texts.
struct MenuEntry {
    uint32_t CommandId;
    uint32_t ControlId;
    const char16_t* Text;
};

// The order in which the parent is asked for each control's state. The menu order below differs,
// and entries are matched to states by ControlId.
constexpr uint32_t QueryOrder[] = {
    CListSelectionRules::ID_VIEW_TEXT, CListSelectionRules::ID_VIEW_SPRITE,
    CListSelectionRules::ID_RENAME, CListSelectionRules::ID_CHANGE_ADDRESS,
    CListSelectionRules::ID_EXTRACT, CListSelectionRules::ID_DELETE,
};

const MenuEntry MenuEntries[] = {
    {CListSelectionRules::ID_CHANGE_ADDRESS, CListSelectionRules::ID_CHANGE_ADDRESS, u"Изменить адрес\tAlt+A"},
    {CListSelectionRules::ID_MENU_VIEW_TEXT, CListSelectionRules::ID_VIEW_TEXT, u"Просмотр как Текст\tF3"},
    {CListSelectionRules::ID_MENU_VIEW_SPRITE, CListSelectionRules::ID_VIEW_SPRITE, u"Просмотр как Спрайт\tF4"},
    {CListSelectionRules::ID_MENU_RENAME, CListSelectionRules::ID_RENAME, u"Переименовать\tF6"},
    {CListSelectionRules::ID_MENU_EXTRACT, CListSelectionRules::ID_EXTRACT, u"Извлечь\tF7"},
    {CListSelectionRules::ID_MENU_DELETE, CListSelectionRules::ID_DELETE, u"Удалить\tF8"},
};

} // namespace

CListSelectionRules::CListSelectionRules(IListRulesView& view, IBKListParent& parent)
    : m_View(view)
    , m_Parent(parent)
{
}

// Rows out of range give null, so SetMark and IsMarked quietly ignore them.
CatalogRecord* CListSelectionRules::Record(int row) const
{
    if (row < 0 || row >= m_View.GetItemCount())
        return nullptr;
    return reinterpret_cast<CatalogRecord*>(m_View.GetItemData(row));
}

bool CListSelectionRules::IsMarked(int row) const
{
    const CatalogRecord* rec = Record(row);
    return rec && rec->Selected;
}

void CListSelectionRules::SetMark(int row, bool mark)
{
    if (CatalogRecord* rec = Record(row))
        rec->Selected = mark;
}

// --- selection operations ----------------------------------------------------

void CListSelectionRules::SelectAll()
{
    const int count = m_View.GetItemCount();
    for (int row = 0; row < count; ++row) {
        SetMark(row, true);
        m_View.SetItemState(row, BK_LVIS_SELECTED, BK_LVIS_SELECTED);
    }
    // Read by MoveCursor: the next marked cursor move first clears all marks.
    m_AllMarked = true;
}

void CListSelectionRules::UnselectAll()
{
    const int count = m_View.GetItemCount();
    for (int row = 0; row < count; ++row) {
        SetMark(row, false);
        m_View.SetItemState(row, 0, BK_LVIS_SELECTED);
    }
    m_AllMarked = false;
}

void CListSelectionRules::ToggleSelection(int row)
{
    if (row < 0 || row >= m_View.GetItemCount())
        return;
    const bool mark = !IsMarked(row);
    SetMark(row, mark);
    m_View.SetItemState(row, mark ? BK_LVIS_SELECTED : 0, BK_LVIS_SELECTED);
}

void CListSelectionRules::SelectRange(int from, int to)
{
    // Either order works. The low end is clamped to 0, and rows past the end have no record.
    // Example: from 5 to 2 marks rows 2 to 5, in the records only.
    if (from > to)
        std::swap(from, to);
    for (int row = std::max(from, 0); row <= to; ++row)
        SetMark(row, true);
}

void CListSelectionRules::MoveFocus(int from, int to, bool withMarks)
{
    if (from >= 0 && from < m_View.GetItemCount()) {
        // A marked row that loses the cursor keeps its selection and loses only focus. Otherwise
        // it loses both.
        if (withMarks && IsMarked(from))
            m_View.SetItemState(from, 0, BK_LVIS_FOCUSED);
        else
            m_View.SetItemState(from, 0, BothStates);
    }
    m_View.SetItemState(to, BothStates, BothStates);
}

// --- cursor moves --------------------------------------------------------------

void CListSelectionRules::RevealRow(int row, int scrollIfRefused)
{
    // When the view cannot bring the row into view, it scrolls by the given row count instead.
    if (!m_View.EnsureVisible(row))
        m_View.ScrollRows(scrollIfRefused);
}

void CListSelectionRules::MoveCursor(Direction direction, int row, bool withMarks)
{
    if (withMarks && m_AllMarked)
        UnselectAll();
    const int step = direction == Direction::Above ? -1 : 1;
    const int neighbour = row + step;
    // At either end the cursor stays put. Example: Above from row 0 gives -1 and returns.
    if (neighbour < 0 || neighbour >= m_View.GetItemCount())
        return;
    MoveFocus(row, neighbour, withMarks);
    RevealRow(neighbour, step);
}

void CListSelectionRules::PageUp(int row, bool withMarks)
{
    const int count = m_View.GetItemCount();
    const int top = m_View.GetTopIndex();
    const int page = std::min(m_View.GetCountPerPage(), count);
    int target;
    // A cursor below the top row first jumps to the top row without scrolling. Only from the top
    // does it scroll a page up.
    if (top < row) {
        target = top;
    } else {
        // Example: top 3 and page 10 give target 0 and a scroll of 3 rows, not 10.
        target = std::max(top - page, 0);
        const int n = top < page ? top : page;
        if (n > 0)
            m_View.ScrollRows(-n);
    }
    MoveFocus(row, target, withMarks);
}

void CListSelectionRules::PageDown(int row, bool withMarks)
{
    const int count = m_View.GetItemCount();
    const int top = m_View.GetTopIndex();
    const int page = std::min(m_View.GetCountPerPage(), count);
    int target = top + page;
    if (target < count) {
        const int rest = count - target;
        int n = page;
        // Near the end, the scroll shrinks to what is left. Example: count 25, top 10, page 10
        // gives target 20, rest 5, so the target becomes 15 and the view scrolls 5.
        if (rest < page) {
            target = count - page;
            n = rest;
        }
        m_View.ScrollRows(n);
    } else {
        // When the page below reaches past the end, the cursor goes to the last row.
        target = count - 1;
    }
    MoveFocus(row, target, withMarks);
}

// --- open messages ---------------------------------------------------------------

void CListSelectionRules::OpenListItem(int row)
{
    m_Parent.OpenItem(row, Record(row));
}

void CListSelectionRules::OpenFolderItem(int row)
{
    const std::u16string text = m_View.GetItemText(row, 0);
    m_Parent.OpenFolderItem(row, text);
}

void CListSelectionRules::OpenInMode(int row)
{
    if (IsCatalog())
        OpenListItem(row);
    else
        OpenFolderItem(row);
}

// --- keys ------------------------------------------------------------------------

bool CListSelectionRules::OnKeyDown(int key, Qt::KeyboardModifiers mods)
{
    const int cursor = m_View.GetFocusedItem();
    // Without a focused row, no key is handled.
    if (cursor < 0)
        return false;
    if (!IsCatalog())
        return OnFolderKey(key, cursor);
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    // A key counts as extended when it did not come from the keypad, so Ctrl+PageUp/PageDown on
    // the keypad are not handled here.
    const bool extended = !mods.testFlag(Qt::KeypadModifier);
    return OnCatalogKey(key, ctrl, extended, cursor);
}

bool CListSelectionRules::OnFolderKey(int key, int cursor)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OpenFolderItem(cursor);
        return true;
    case Qt::Key_Left:
        PageUp(cursor, false);
        return true;
    case Qt::Key_Right:
        PageDown(cursor, false);
        return true;
    default:
        return false;
    }
}

bool CListSelectionRules::OnCatalogKey(int key, bool ctrl, bool extended, int cursor)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OpenListItem(cursor);
        return true;
    case Qt::Key_PageUp:
        if (!(extended && ctrl))
            return false;
        OpenListItem(0); // row 0 is the ".." row: one level up
        return true;
    case Qt::Key_PageDown: {
        const CatalogRecord* rec = Record(cursor);
        // Ctrl+PageDown only opens directory records; on any other row the key is left unhandled.
        if (!(extended && ctrl && rec && (rec->Attr & ATTR_DIR)))
            return false;
        OpenListItem(cursor);
        return true;
    }
    case Qt::Key_Left:
        PageUp(cursor, true);
        return true;
    case Qt::Key_Right:
        PageDown(cursor, true);
        return true;
    case Qt::Key_Up:
        MoveCursor(Direction::Above, cursor, true);
        return true;
    case Qt::Key_Down:
        MoveCursor(Direction::Below, cursor, true);
        return true;
    case Qt::Key_Insert:
        ToggleSelection(cursor);
        // After Insert toggles the mark, the next row, if there is one, gets focus and is
        // revealed, scrolling by one row if needed.
        if (cursor + 1 < m_View.GetItemCount()) {
            m_View.SetItemState(cursor + 1, BK_LVIS_FOCUSED, BK_LVIS_FOCUSED);
            RevealRow(cursor + 1, 1);
        }
        return true;
    case Qt::Key_A:
        // The list is never single-selection; a plain A does nothing at all.
        if (ctrl)
            SelectAll();
        return true;
    default:
        return false;
    }
}

// --- mouse -------------------------------------------------------------------------

void CListSelectionRules::OnItemClick(int row, Qt::KeyboardModifiers mods)
{
    if (!IsCatalog() || row < 0 || row >= m_View.GetItemCount())
        return;
    // Shift marks the range from the anchor in the records only, Ctrl toggles one row, and a plain
    // click clears every mark. The clicked row then always gets focus and selection.
    if (mods.testFlag(Qt::ShiftModifier))
        SelectRange(m_Anchor, row);
    else if (mods.testFlag(Qt::ControlModifier))
        ToggleSelection(row);
    else
        UnselectAll();
    m_View.SetItemState(row, BothStates, BothStates);
    m_Anchor = row;
}

void CListSelectionRules::OnDoubleClick(int row)
{
    if (row < 0 || row >= m_View.GetItemCount())
        return;
    OpenInMode(row);
}

bool CListSelectionRules::OnMiddleButtonDown()
{
    const int cursor = m_View.GetFocusedItem();
    if (cursor < 0)
        return false;
    OpenInMode(cursor);
    return true;
}

bool CListSelectionRules::OnWheel(int delta)
{
    const int cursor = m_View.GetFocusedItem();
    if (cursor < 0 || delta == 0)
        return false;
    // Positive delta moves up. Marks are carried only in catalog mode.
    MoveCursor(delta > 0 ? Direction::Above : Direction::Below, cursor, IsCatalog());
    return true;
}

// --- context menu, enabling, drops ---------------------------------------------------

std::vector<ListMenuItem> CListSelectionRules::ContextMenu(int rowUnderPointer)
{
    std::vector<ListMenuItem> items;
    // Outside catalog mode, or with the pointer over no row, the menu is empty.
    if (!IsCatalog() || rowUnderPointer < 0 || rowUnderPointer >= m_View.GetItemCount())
        return items;
    std::vector<std::pair<uint32_t, bool>> states;
    for (uint32_t id : QueryOrder)
        states.emplace_back(id, m_Parent.QueryControlEnabled(id));
    for (const MenuEntry& entry : MenuEntries) {
        // An entry whose control was never asked stays disabled.
        bool enabled = false;
        for (const auto& [id, state] : states)
            if (id == entry.ControlId)
                enabled = state;
        items.push_back({entry.CommandId, entry.ControlId, entry.Text, enabled});
    }
    return items;
}

std::array<std::pair<uint32_t, bool>, 5> CListSelectionRules::EnableRequests(const CatalogRecord& record)
{
    // Directories and logical disks cannot be viewed. Deleted records and the up row cannot be
    // deleted or renamed. Addresses also exclude directories, logical disks and links. Extract is
    // not set here.
    const bool viewable = !(record.Attr & (ATTR_DIR | ATTR_LOGDISK));
    const bool changeable = !(record.Attr & ATTR_DELETED) && record.Kind != KIND_UP;
    const bool addressable = changeable && !(record.Attr & (ATTR_DIR | ATTR_LOGDISK | ATTR_LINK));
    return {{
        {ID_VIEW_TEXT, viewable},
        {ID_VIEW_SPRITE, viewable},
        {ID_DELETE, changeable},
        {ID_RENAME, changeable},
        {ID_CHANGE_ADDRESS, addressable},
    }};
}

void CListSelectionRules::OnItemStateChanged(int row)
{
    // Only rows that are now selected update the parent's controls.
    if (!IsCatalog() || row < 0 || row >= m_View.GetItemCount()
        || !m_View.GetItemState(row, BK_LVIS_SELECTED))
        return;
    const CatalogRecord* rec = Record(row);
    if (!rec)
        return;
    for (const auto& [id, enable] : EnableRequests(*rec))
        m_Parent.EnableControl(id, enable);
}

void CListSelectionRules::OnFilesDropped(const std::vector<std::filesystem::path>& paths)
{
    // The dropped paths go to the parent unchanged.
    m_Parent.AddDroppedFiles(paths);
}
