// The main window's side of the image facade, as small as extraction needs:
// a catalog list whose every row is selected, and a main window that says
// No to every question and opens no logical disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IBKListCtrl.h"
#include "IBKMainWindow.h"

namespace fuzzkit {

class SelectAllList : public IBKListCtrl {
public:
    int InsertItem(int row, const std::u16string& text) override;
    void SetItemText(int, int, const std::u16string&) override {}
    void SetItemData(int row, intptr_t data) override;
    intptr_t GetItemData(int row) const override;
    int GetItemCount() const override { return int(m_rows.size()); }
    void DeleteAllItems() override { m_rows.clear(); }
    void SortItems(BKCompareFunc compare, intptr_t context) override;
    int GetSelectedCount() const override { return GetItemCount(); }
    int GetNextSelectedItem(int after) const override;
    int GetFocusedItem() const override { return m_rows.empty() ? -1 : 0; }
    void SetItemState(int, uint32_t, uint32_t) override {}
    uint32_t GetItemState(int, uint32_t mask) const override { return mask & BK_LVIS_SELECTED; }
    void SetHotItem(int) override {}
    int GetTopIndex() const override { return 0; }
    bool EnsureVisible(int) override { return true; }
    void ScrollRows(int) override {}
    void SetFocus() override {}
    void SetSpecificColumn(uint32_t) override {}

private:
    std::vector<intptr_t> m_rows;  // item data of each row
};

class QuietWindow : public IBKMainWindow {
public:
    int LeaveLogicalDisk() override { return 1; }
    int EnterLogicalDisk(uint64_t, uint64_t) override { return 1; }
    void SetPathText(const std::u16string&) override {}
    void SetInfoText(const std::u16string&) override {}
    void ShowError(uint32_t, uint32_t) override {}
    int ShowMessage(uint32_t, const std::u16string&) override;
};

} // namespace fuzzkit
