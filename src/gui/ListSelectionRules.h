// Keys, mouse and selection of the catalog list, apart from the widget.
//
// The list keeps two things per row: its own selected/focused state (what the
// view shows) and, in catalog mode, the user's mark (CatalogRecord::Selected).
// Marked rows are always selected; the cursor row is selected too once a
// click or a cursor move of these rules put it there; a selected row that is
// not marked loses its selection when a cursor move leaves it. The main
// window's commands act on the selected rows.
//
// CListSelectionRules reads and changes the rows through IListRulesView
// (implemented by the list widget; its names and meanings are those of
// IBKListCtrl, so one widget method serves both) and reports to the main
// dialog through IBKListParent. The widget hands it its key, mouse, wheel,
// context-menu, drop and selection-change events; where a handler returns
// false the widget goes on with its own default handling.
#pragma once

#include "IBKListCtrl.h"

#include <QtCore/qnamespace.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct CatalogRecord;

// The rows of the list as the rules see them.
class IListRulesView {
public:
    virtual ~IListRulesView() = default;

    // 0: folder list of images; 1: catalog of the open image.
    virtual int GetListMode() const = 0;
    virtual int GetItemCount() const = 0;
    // The first row shown whole at the top.
    virtual int GetTopIndex() const = 0;
    // Rows that fit in the visible area.
    virtual int GetCountPerPage() const = 0;
    // The cursor row, or -1.
    virtual int GetFocusedItem() const = 0;
    // BK_LVIS_SELECTED and BK_LVIS_FOCUSED. Giving a row BK_LVIS_FOCUSED
    // takes it from the row that had it and leaves every selected state
    // alone; taking it away leaves no cursor row.
    virtual uint32_t GetItemState(int row, uint32_t mask) const = 0;
    virtual void SetItemState(int row, uint32_t state, uint32_t mask) = 0;
    // Scrolls so that the row is fully visible; false when that failed.
    virtual bool EnsureVisible(int row) = 0;
    // Scrolls by whole rows, positive = down.
    virtual void ScrollRows(int rows) = 0;
    // Catalog mode: the row's CatalogRecord address (0 when none).
    virtual intptr_t GetItemData(int row) const = 0;
    // The text of column col of a row.
    virtual std::u16string GetItemText(int row, int col) const = 0;
};

// What the list tells the main dialog; every call is synchronous.
class IBKListParent {
public:
    virtual ~IBKListParent() = default;

    // WM_OPEN_ITEM (catalog mode): activate the row's record.
    virtual void OpenItem(int row, CatalogRecord* record) = 0;
    // WM_OPEN_FOLDER_ITEM (folder mode): the row and its column-0 text.
    virtual void OpenFolderItem(int row, const std::u16string& text) = 0;
    // WM_ENABLE_CONTROL: the selected row asks to enable or disable a command.
    virtual void EnableControl(uint32_t id, bool enable) = 0;
    // WM_QUERY_CONTROL_ENABLED: the command's last state.
    virtual bool QueryControlEnabled(uint32_t id) = 0;
    // WM_ADD_DROPPED_FILES: host paths dropped on the list, in drop order.
    virtual void AddDroppedFiles(const std::vector<std::filesystem::path>& paths) = 0;
};

// One item of the list's context menu.
struct ListMenuItem {
    uint32_t CommandId; // the menu command the main dialog runs
    uint32_t ControlId; // the control whose state enables it
    std::u16string Text; // "\t" separates the key
    bool Enabled;
};

class CListSelectionRules {
public:
    // Ids of the main dialog's commands that the list enables and queries.
    static constexpr uint32_t ID_VIEW_TEXT = 1011;
    static constexpr uint32_t ID_VIEW_SPRITE = 1012;
    static constexpr uint32_t ID_RENAME = 1014;
    static constexpr uint32_t ID_EXTRACT = 1015;
    static constexpr uint32_t ID_DELETE = 1016;
    static constexpr uint32_t ID_CHANGE_ADDRESS = 32776;
    static constexpr uint32_t ID_MENU_RENAME = 32775;
    static constexpr uint32_t ID_MENU_DELETE = 32777;
    static constexpr uint32_t ID_MENU_EXTRACT = 32778;
    static constexpr uint32_t ID_MENU_VIEW_TEXT = 32779;
    static constexpr uint32_t ID_MENU_VIEW_SPRITE = 32780;

    static constexpr int MODE_FOLDER = 0;
    static constexpr int MODE_CATALOG = 1;

    enum class Direction { Above, Below };

    CListSelectionRules(IListRulesView& view, IBKListParent& parent);

    // --- events from the widget -------------------------------------------
    // A key press (Qt key code and the event's modifiers). The keypad
    // modifier marks a key of the numeric keypad (not an extended key).
    // False: the widget's own key handling runs.
    bool OnKeyDown(int key, Qt::KeyboardModifiers mods);
    // The main dialog's Enter, whichever control has the focus.
    bool OnEnter() { return OnKeyDown(Qt::Key_Return, Qt::NoModifier); }
    // Left click on a row in catalog mode, after the widget's own click
    // handling. Ignored in folder mode and beside the rows (row -1).
    void OnItemClick(int row, Qt::KeyboardModifiers mods);
    // Double click; row -1 (beside the rows) does nothing.
    void OnDoubleClick(int row);
    // Middle button down. False: the widget's own handling runs.
    bool OnMiddleButtonDown();
    // A wheel message (positive delta: away from the user). False: the
    // widget's own handling runs; true: handled, the list must not scroll.
    bool OnWheel(int delta);
    // The row's state changed (selection or focus); sends the enable
    // requests when it is selected afterwards in catalog mode. The widget
    // calls it for each row whose state changed, the row changed last last.
    void OnItemStateChanged(int row);
    // Files dropped on the list.
    void OnFilesDropped(const std::vector<std::filesystem::path>& paths);
    // The context menu for a right click at rowUnderPointer (-1: empty
    // space); empty when no menu is to be shown. The states are asked of the
    // parent in the fixed order of the controls; the items come in menu order.
    std::vector<ListMenuItem> ContextMenu(int rowUnderPointer);

    // --- operations --------------------------------------------------------
    void SelectAll();
    void UnselectAll();
    void ToggleSelection(int row);
    void SelectRange(int from, int to);
    void MoveFocus(int from, int to, bool withMarks);
    void MoveCursor(Direction direction, int row, bool withMarks);
    void PageUp(int row, bool withMarks);
    void PageDown(int row, bool withMarks);
    void OpenListItem(int row);
    void OpenFolderItem(int row);

    bool AllMarked() const { return m_AllMarked; }
    int Anchor() const { return m_Anchor; }

    // The five enable requests that a selected record makes, in send order.
    static std::array<std::pair<uint32_t, bool>, 5> EnableRequests(const CatalogRecord& record);

private:
    bool OnCatalogKey(int key, bool ctrl, bool extended, int cursor);
    bool OnFolderKey(int key, int cursor);
    void OpenInMode(int row);
    CatalogRecord* Record(int row) const;
    bool IsMarked(int row) const;
    void SetMark(int row, bool mark);
    void RevealRow(int row, int scrollIfRefused);
    bool IsCatalog() const { return m_View.GetListMode() == MODE_CATALOG; }

    IListRulesView& m_View;
    IBKListParent& m_Parent;
    bool m_AllMarked = false;
    int m_Anchor = 0;
};
