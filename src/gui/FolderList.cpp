/*
 * Builds the rows of the disk-image folder list and puts them into a list control.
 * CollectFolderEntries reads a host folder into FolderListEntry rows: an up row, sub-folders, and
 * files with image extensions, each probed by the parser. FillFolderList inserts those rows, tags
 * each with item data for its kind and row, and sorts the control. CompareFolderKeys gives the
 * kind-then-name order.
 */
#include "FolderList.h"

#include <system_error>

#include "BKImageParser.h"
#include "BKListCtrl.h"
#include "BKRecords.h"
#include "BKStrings.h"

namespace fs = std::filesystem;

bool IsImageFileName(const fs::path& name)
{
    const std::u16string ext = ToLowerRus(WideFromPath(name.extension()));
    for (const char16_t* e : ImageExtensions)
        if (ext == e)
            return true;
    return false;
}

bool CollectFolderEntries(const fs::path& folder, const CBKImageParser& parser, std::vector<FolderListEntry>& rows)
{
    rows.clear();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return false;
    // Skipping unreadable sub-entries keeps one denied folder from failing the whole listing.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return false;

    FolderListEntry up;
    up.Kind = FOLDER_KIND_UP;
    up.Name = u"..";
    up.Size = STR_TYPE_UP;
    rows.push_back(up);

    // An iteration error stops the listing, but the rows read so far are kept and the function
    // still returns true.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::directory_entry& entry = *it;
        std::error_code e2;
        FolderListEntry row;
        row.Name = WideFromPath(entry.path().filename());
        // Errors on the type queries count as false, so such entries, like non-image files, are
        // dropped.
        if (entry.is_directory(e2)) {
            row.Kind = FOLDER_KIND_DIR;
            row.Size = STR_TYPE_DIR;
            rows.push_back(row);
        } else if (entry.is_regular_file(e2) && IsImageFileName(entry.path().filename())) {
            const ParseResult probe = parser.ParseImage(entry.path(), 0);
            row.Kind = FOLDER_KIND_IMAGE;
            row.Size = FormatWide(u"%d", static_cast<int64_t>(probe.ImageSize));
            row.OSName = GetOSName(probe.OSType);
            row.System = probe.SystemDisk ? u"Да" : u"Нет";
            rows.push_back(row);
        }
    }
    return true;
}

// Kind decides first, by numeric value; names are compared only within a kind. Example: a folder
// row sorts before any image row, whatever the names.
int CompareFolderKeys(uint32_t kindA, const std::u16string& nameA, uint32_t kindB, const std::u16string& nameB)
{
    if (kindA != kindB)
        return kindA < kindB ? -1 : 1;
    const int r = nameA.compare(nameB);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void FillFolderList(IBKListCtrl& list, const std::vector<FolderListEntry>& rows)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const FolderListEntry& r = rows[i];
        const int row = list.InsertItem(static_cast<int>(i), r.Name);
        list.SetItemText(row, 1, r.Size);
        if (r.Kind == FOLDER_KIND_IMAGE) {
            list.SetItemText(row, 2, r.OSName);
            list.SetItemText(row, 3, r.System);
        }
        // The up row carries 0, the others their kind and index.
        list.SetItemData(row, r.Kind == FOLDER_KIND_UP ? 0 : FolderItemData(r.Kind, static_cast<uint32_t>(row)));
    }
    // The list itself is passed as the sort parameter so the comparison can reach the rows.
    list.SortItems(CompareFolderItems, reinterpret_cast<intptr_t>(&list));
}
