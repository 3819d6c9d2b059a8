// The folder list of disk images: the rows shown for a working folder (an up
// row, the sub-folders and every file whose extension marks it as an image,
// each probed for its size, file system and system mark), without any widget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class CBKImageParser;
class IBKListCtrl;

struct FolderListEntry {
    uint32_t Kind = 0;        // FOLDER_KIND_UP, FOLDER_KIND_DIR or FOLDER_KIND_IMAGE
    std::u16string Name;      // column 0
    std::u16string Size;      // column 1: "<Вверх>", "<Папка>" or the size in bytes
    std::u16string OSName;    // column 2
    std::u16string System;    // column 3: "Да" or "Нет" for images
};

// True when the file name's extension, in lower case, is one of the image
// extensions (".bin", ".dsk", ".img", ".bkd").
bool IsImageFileName(const std::filesystem::path& name);

// The rows of folder in the host's listing order, the up row first. Entries
// that cannot be read are skipped; links to folders are followed. False when
// the folder is empty (as a path), missing, or cannot be listed.
bool CollectFolderEntries(const std::filesystem::path& folder, const CBKImageParser& parser,
    std::vector<FolderListEntry>& rows);

// Ordering of the folder list: by kind (up, folders, images), then by name,
// ordinally by UTF-16 code units.
int CompareFolderKeys(uint32_t kindA, const std::u16string& nameA, uint32_t kindB, const std::u16string& nameB);

// Inserts the rows into the (empty) list in their order, with the item data
// of their kind and index, and sorts the list with the folder comparison.
void FillFolderList(IBKListCtrl& list, const std::vector<FolderListEntry>& rows);
