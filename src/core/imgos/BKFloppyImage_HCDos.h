// HCDOS: blocks of 1024 bytes; the whole catalog lies in the first 4 KB.
//
//   bytes 0-511      kept as read
//   bytes 512-1311   allocation map, one byte per block 0-799: bits 0-6 the
//                    owner tag of the file holding the block (0 = free),
//                    bit 7 on a file's first block = hidden
//   bytes 1312-1333  slot 0, kept as read
//   bytes 1334-4083  slots 1-125 of 22 bytes: name (16 bytes; when byte 12
//                    is '.', 12 name bytes and a 4-byte extension), load
//                    word (bit 0 = protected), length in bytes, date word
//   bytes 4084-4095  kept as read
//
// Slots in use are 1..n with nothing free between them; the file in slot i
// owns exactly the blocks tagged i + 1, taken in ascending block order, so a
// file need not be contiguous and the disk is never squeezed. No directories.
#pragma once

#include <cstdint>
#include <vector>

#include "imgos/BKFloppyImage_Prototype.h"

class CBKFloppyImage_HCDos : public CBKFloppyImage_Prototype {
public:
    static constexpr uint32_t HCDOS_BLOCK_SIZE = 1024;
    static constexpr size_t CATALOG_BYTES = 4096;
    static constexpr size_t MAP_AT = 512;
    static constexpr int32_t MAP_BLOCKS = 800;
    static constexpr size_t SLOTS_AT = 1312;
    static constexpr size_t ENTRY_SIZE = 22;
    static constexpr int32_t LAST_SLOT = 125;
    static constexpr int32_t CAPACITY = 126;
    static constexpr int32_t FIRST_DATA_BLOCK = 4;
    static constexpr uint8_t TAG_MASK = 0x7F;
    static constexpr uint8_t HIDDEN_BIT = 0x80;
    static constexpr uint32_t MAX_LENGTH = 0xFFFF;  // the length is one word

    // Entry fields (byte offsets).
    static constexpr size_t NAME_SIZE = 16;
    static constexpr size_t STEM_SIZE = 12;
    static constexpr size_t EXT_AT = 12;
    static constexpr size_t EXT_SIZE = 4;
    static constexpr size_t LOAD_AT = 16;
    static constexpr size_t LENGTH_AT = 18;
    static constexpr size_t DATE_AT = 20;

    explicit CBKFloppyImage_HCDos(const ParseResult& image);
    ~CBKFloppyImage_HCDos() override;

    bool LoadCatalog() override;
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override;
    bool AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze) override;
    bool RemoveFile(CatalogRecord& rec, bool force) override;
    bool UpdateEntry(CatalogRecord& rec) override;

    // First free slot + 1 (n + 2 with n files; at most 126). The next file
    // goes into slot EntryCount - 1 with the tag EntryCount.
    int32_t GetEntryCount() const { return EntryCount; }
    // The catalog area as it stands in memory.
    const std::vector<uint8_t>& CatalogBytesHeld() const { return CatalogBuffer; }

    // First slot from 1 below EntryCount with the entry's 16 name bytes;
    // strict also compares the load and length words. -1 when none.
    int32_t FindByName(const uint8_t* entry, bool strict) const;
    // The slot that rec was made from: the slot its StartBlock tags, holding
    // rec's Raw. Index or -1.
    int32_t FindExact(const CatalogRecord& rec) const;
    // First free block from `from` up to the last block the medium holds; -1 when none.
    int32_t FindFreeBlock(int32_t from) const;
    // Lowest block whose map byte carries the tag; -1 when none.
    int32_t FirstBlockOfTag(int32_t tag) const;
    // Next block above `block` with the same tag; -1 when none.
    int32_t NextBlockOfTag(int32_t block) const;
    // Writes the tag into a block's map byte; false for a block past the map.
    bool SetBlockTag(int32_t block, uint8_t tag);

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    bool StoreCatalog() override;
    // The catalog area: CatalogBuffer from block 0 on.
    bool EncodeCatalogArea(CatalogArea& area) override;

    std::vector<uint8_t> CatalogBuffer;  // CatalogBytes bytes
    uint8_t* Entries = nullptr;          // slot 0 at byte 1312 of CatalogBuffer
    uint8_t* AllocationMap = nullptr;    // 800 bytes at byte 512 of CatalogBuffer
    uint32_t CatalogBytes = CATALOG_BYTES;
    int32_t EntryCount = 0;

private:
    uint8_t* Slot(int32_t i) { return Entries + size_t(i) * ENTRY_SIZE; }
    const uint8_t* Slot(int32_t i) const { return Entries + size_t(i) * ENTRY_SIZE; }
    // Blocks of the map that the medium holds.
    int32_t UsableBlocks() const;
    int32_t CountFreeBlocks() const;
    // The index of the first free slot + 1, or 126 when every slot is used.
    int32_t CountEntries() const;
    // The stored name of an entry as it lists.
    std::u16string DecodeName(const uint8_t* entry) const;
    // Stores a change of the catalog area (before: the area as it was, with
    // entryCount entries); on a failure the area goes back to before, in
    // memory and on the disk.
    bool StoreChange(const std::vector<uint8_t>& before, int32_t entryCount);
    bool WriteBlocks(int32_t tag, const uint8_t* data, uint32_t length);
};
