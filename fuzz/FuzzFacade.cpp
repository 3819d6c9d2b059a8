/*
 * Minimal list control and main window for the image facade: rows keep only their item data, every
 * row counts as selected, and every message is answered No.
 */
#include "FuzzFacade.h"

#include <algorithm>

#include "BKMessages.h"

namespace fuzzkit {

int SelectAllList::InsertItem(int row, const std::u16string&)
{
    // A row past either end is clamped, e.g. row 9 in a three-row list inserts at 3.
    row = std::clamp(row, 0, GetItemCount());
    m_rows.insert(m_rows.begin() + row, 0);
    return row;
}

void SelectAllList::SetItemData(int row, intptr_t data)
{
    if (row >= 0 && row < GetItemCount())
        m_rows[size_t(row)] = data;
}

intptr_t SelectAllList::GetItemData(int row) const
{
    return row >= 0 && row < GetItemCount() ? m_rows[size_t(row)] : 0;
}

void SelectAllList::SortItems(BKCompareFunc compare, intptr_t context)
{
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [&](intptr_t a, intptr_t b) { return compare(a, b, context) < 0; });
}

int SelectAllList::GetNextSelectedItem(int after) const
{
    // With after = -1 the walk yields row 0, then each next row, then -1.
    const int next = std::max(after + 1, 0);
    return next < GetItemCount() ? next : -1;
}

int QuietWindow::ShowMessage(uint32_t, const std::u16string&)
{
    return BK_IDNO;
}

} // namespace fuzzkit
