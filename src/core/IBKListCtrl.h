// The catalog list as the image facade uses it: a report-view list whose rows
// carry an item-data word (in catalog mode the address of a CatalogRecord in
// the open handler's catalog). Row indexes count from 0 in display order;
// -1 means "no row".
#pragma once

#include <cstdint>
#include <string>

struct CatalogRecord;

// Item states (SetItemState / GetItemState masks).
constexpr uint32_t BK_LVIS_FOCUSED = 0x1;
constexpr uint32_t BK_LVIS_SELECTED = 0x2;

// Sort comparison: the item data of two rows and the context given to
// SortItems; negative, zero or positive.
using BKCompareFunc = int (*)(intptr_t itemA, intptr_t itemB, intptr_t context);

class IBKListCtrl {
public:
    virtual ~IBKListCtrl() = default;

    // Inserts a row at index row (the facade always uses 0) with the text of
    // column 0; returns the new row's index, or -1.
    virtual int InsertItem(int row, const std::u16string& text) = 0;
    // Sets the text of column col (1..6) of a row.
    virtual void SetItemText(int row, int col, const std::u16string& text) = 0;
    virtual void SetItemData(int row, intptr_t data) = 0;
    virtual intptr_t GetItemData(int row) const = 0;
    virtual int GetItemCount() const = 0;
    // Removes every row (the columns stay).
    virtual void DeleteAllItems() = 0;
    // Reorders the rows by compare over their item data; rows that compare
    // equal keep their order (stable).
    virtual void SortItems(BKCompareFunc compare, intptr_t context) = 0;

    virtual int GetSelectedCount() const = 0;
    // The next selected row after row after (-1: from the start); -1 when none.
    virtual int GetNextSelectedItem(int after) const = 0;
    // The row with the keyboard focus, or -1.
    virtual int GetFocusedItem() const = 0;
    // Sets the bits of mask in a row's state to those of state
    // (BK_LVIS_SELECTED, BK_LVIS_FOCUSED).
    virtual void SetItemState(int row, uint32_t state, uint32_t mask) = 0;
    virtual uint32_t GetItemState(int row, uint32_t mask) const = 0;
    // Marks the row under the mouse (may do nothing).
    virtual void SetHotItem(int row) = 0;

    // The first row shown at the top.
    virtual int GetTopIndex() const = 0;
    // Scrolls so that the row is fully visible; false when that failed.
    virtual bool EnsureVisible(int row) = 0;
    // Scrolls by whole rows, positive = down.
    virtual void ScrollRows(int rows) = 0;
    // Gives the list the keyboard focus.
    virtual void SetFocus() = 0;

    // Inserts, replaces or removes the file-system specific column (index 6):
    // titleId is a string-table id; 0 removes the column.
    virtual void SetSpecificColumn(uint32_t titleId) = 0;
};
