// Sort order of the catalog list: by kind (up, directories, links, logical
// disks, files), then by name compared as a path.
#pragma once

#include <cstdint>
#include <string>

struct CatalogRecord;

// Compares two names the way host paths compare: root name first, then the
// presence of a root separator, then element by element ('/' and '\\' both
// separate), each element by UTF-16 code units, a proper prefix first.
int CompareNamesAsPaths(const std::u16string& a, const std::u16string& b);

// Negative, zero or positive: by Kind, then by Name.
int CompareCatalogRecords(const CatalogRecord& a, const CatalogRecord& b);

// The list's comparison over item data: itemA and itemB are CatalogRecord
// addresses; the context (the list) is not used.
int CompareCatalogItems(intptr_t itemA, intptr_t itemB, intptr_t context);
