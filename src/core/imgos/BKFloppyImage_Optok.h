// OPTOK: 9 sectors per track, one flat catalog of 32-byte entries in
// blocks 2-8, files as contiguous runs of blocks in catalog order.
//
// Entry 0 is the header (signature area, first data block @28, free blocks
// @30). Entries 1-111 describe files; an all-zero entry ends the catalog. A
// deleted file (in-use word 0) keeps its entry and its blocks; new files
// always go after the last file, and the space of deleted files comes back
// only through the squeeze. Each entry carries the 16-bit sum of the file's
// bytes taken as signed values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imgos/BKFloppyImage_Prototype.h"

static_assert(std::endian::native == std::endian::little,
              "the on-disk structures are read in place as little-endian words");

// Entry 0 of the catalog.
struct __attribute__((may_alias)) OptokHeader {
    uint8_t Signature[28];   // 0: its 14 words sum to 0x2A2A; kept as read
    uint16_t FirstDataBlock; // 28
    uint16_t FreeBlocks;     // 30: follows adds and squeezes; never read for the counters
};
static_assert(sizeof(OptokHeader) == 32);

// Entries 1 to 111.
struct __attribute__((may_alias)) OptokEntry {
    static constexpr size_t NAME_SIZE = 16;

    uint8_t Name[NAME_SIZE]; // 0: BK codes, space padded
    uint16_t InUse;          // 16: 0 deleted, 0xFFFF live
    uint16_t Masks;          // 18: bit 0 protected, bit 1 B, bit 2 Waar present
    uint16_t Waar;           // 20: carried unchanged
    uint16_t Unused;         // 22: kept as read
    uint16_t Load;           // 24
    uint16_t Length;         // 26: bytes
    uint16_t Start;          // 28: first block
    uint16_t Crc;            // 30: sum of the data bytes as signed values
};
static_assert(sizeof(OptokEntry) == 32);
static_assert(offsetof(OptokEntry, InUse) == 16);
static_assert(offsetof(OptokEntry, Start) == 28);

class CBKFloppyImage_Optok : public CBKFloppyImage_Prototype {
public:
    static constexpr size_t ENTRY_SIZE = sizeof(OptokEntry);
    static constexpr uint32_t FIRST_CATALOG_BLOCK = 2;
    static constexpr uint32_t CATALOG_BLOCKS = 7;
    static constexpr size_t CATALOG_BYTES = CATALOG_BLOCKS * 512;            // 3584
    static constexpr int32_t ENTRY_SLOTS = int32_t(CATALOG_BYTES / ENTRY_SIZE);  // 112, header included
    // The catalog ends at block 8: no file data below this block.
    static constexpr uint32_t LOWEST_DATA_BLOCK = FIRST_CATALOG_BLOCK + CATALOG_BLOCKS;
    static constexpr uint32_t MIN_DISK_BLOCKS = 720;
    static constexpr uint32_t SECTORS_PER_TRACK = 9;
    static constexpr uint16_t MASK_PROTECTED = 1;
    static constexpr uint16_t MASK_BAD = 2;
    static constexpr uint16_t MASK_WAAR = 4;
    static constexpr uint16_t IN_USE = 0xFFFF;
    static constexpr uint32_t MAX_LENGTH = 0xFFFF;

    explicit CBKFloppyImage_Optok(const ParseResult& image);
    ~CBKFloppyImage_Optok() override;

    // Bytes that can take new data: the free blocks, and also the blocks of
    // deleted files, which a squeeze gives back.
    int64_t FreeSpaceBytes() override;
    bool LoadCatalog() override;
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override;
    bool AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze) override;
    bool RemoveFile(CatalogRecord& rec, bool force) override;
    bool UpdateEntry(CatalogRecord& rec) override;

    // The sum, modulo 65536, of the bytes taken as signed 8-bit values.
    static uint16_t DataCrc(const uint8_t* data, size_t count);

    // Index of the first all-zero entry (1..111), or 112 when every entry is in use.
    int32_t GetEntryCount() const { return EntryCount; }
    // Block where the next file goes.
    uint32_t GetNextFreeBlock() const { return NextFreeBlock; }
    const OptokHeader& Header() const;
    const OptokEntry& Entry(int32_t i) const;

    // First live entry 1..EntryCount-1 with the same name (strict: also the
    // same load address, length and CRC), or -1.
    int32_t FindByName(const OptokEntry& entry, bool strict) const;
    // First live entry 1..EntryCount-1 equal in all 32 bytes, or -1.
    int32_t FindExact(const OptokEntry& entry) const;
    // Compaction: deleted entries go, the live files behind them move down
    // and their entries close up. Files marked B never move.
    bool Squeeze();
    void WriteDirLog();

protected:
    void EncodeEntry(CatalogRecord& rec, bool updateOnly) override;
    void DecodeEntry(CatalogRecord& rec) override;
    bool StoreCatalog() override;
    // The catalog area: CatalogBuffer from block 2 on.
    bool EncodeCatalogArea(CatalogArea& area) override;
    // Stores a change of CatalogBuffer (before: the buffer as it was);
    // on a failure the buffer goes back to before, in memory and on the disk.
    bool StoreChange(const std::vector<uint8_t>& before);

    OptokHeader& MutableHeader();
    OptokEntry& MutableEntry(int32_t i);
    static OptokEntry EntryFromRaw(const CatalogRecord& rec);
    static void EntryToRaw(const OptokEntry& e, CatalogRecord& rec);

    std::vector<uint8_t> CatalogBuffer;  // blocks 2-8
    int32_t EntryCount = 0;
    uint32_t NextFreeBlock = 0;
    uint32_t DeletedBlocks = 0;          // blocks held by deleted entries

private:
    // Recomputes EntryCount, NextFreeBlock, DeletedBlocks and the counters
    // from the buffer; appends the records to Catalog when listing is set.
    void ScanEntries(bool listing);
    // Blocks the data area may use: no block at or past the end of the medium.
    uint32_t PlacementLimit() const;
    // Changing operations need a catalog that was read whole.
    bool CatalogReady();

    bool CatalogValid = false;
};
