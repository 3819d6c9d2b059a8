// Dale OS, read only.
//
// Block 1 holds the mark "Da" and the bounds of the data area; blocks 2 to
// 9 hold 18 entries of 28 bytes each and end with the mark "UB". The catalog
// ends at the first entry flagged as the end, or after 144 entries. A file's
// data lies contiguously from its start block. Nothing is ever written.
#pragma once

#include <array>
#include <deque>

#include "imgos/BKFloppyImage_Prototype.h"

class CDirLog;

class CBKFloppyImage_DaleOS : public CBKFloppyImage_Prototype {
public:
    static constexpr size_t ENTRY_SIZE = 28;
    static constexpr size_t NAME_SIZE = 16;
    static constexpr uint32_t CATALOG_FIRST_BLOCK = 2;
    static constexpr uint32_t CATALOG_LAST_BLOCK = 9;
    static constexpr size_t ENTRIES_PER_BLOCK = 18;
    static constexpr int32_t CAPACITY = 144;
    static constexpr uint16_t AREA_MARK = 0x6144;   // "Da" at byte 0 of block 1
    static constexpr uint16_t BLOCK_MARK = 0x4255;  // "UB" at byte 510 of each catalog block

    // Flag bits of an entry.
    static constexpr uint16_t FLAG_IN_USE = 0x01;
    static constexpr uint16_t FLAG_READONLY = 0x02;
    static constexpr uint16_t FLAG_END = 0x04;
    static constexpr uint16_t FLAG_SYSTEM = 0x10;

    using Entry = std::array<uint8_t, ENTRY_SIZE>;

    explicit CBKFloppyImage_DaleOS(const ParseResult& image);
    ~CBKFloppyImage_DaleOS() override;

    bool LoadCatalog() override;
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override;

    // Writes "dirlog.txt": one line per entry read, deleted ones included.
    void WriteDirLog();

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;

    std::deque<Entry> EntryList;  // entries read, in catalog order
    uint16_t AreaStart = 0;
    uint16_t AreaEnd = 0;
};
