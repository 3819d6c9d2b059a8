// Builds disk images in the MicroDOS family layout byte by byte, from the
// on-disk tables (not through any handler):
//
//   block 0, bytes 0-319   header: FileCount @24, UsedBlocks @26,
//                          family mark octal 123456 @256, MKDOS mark @258,
//                          DiskBlocks @310, DataStartBlock @312
//   byte 320 + 24 i        entry i: Status @0, Dir @1, FileName[14] @2,
//                          Start @16, BlockCount @18, Address @20,
//                          LengthLow @22
//
// Entries are appended in catalog order with their data placed contiguously
// from the first data block, as the format keeps them; Finish() writes the
// end entry and the header counts. Any byte can still be poked afterwards
// through Image().
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RawImage.h"

namespace testkit {

// One 24-byte entry as a test states it.
struct FamilyEntry {
    uint8_t Status = 0;
    uint8_t Dir = 0;
    std::string Name;         // raw name bytes; padded with spaces to 14
    bool ZeroName = false;    // name bytes all zero instead (an empty name)
    uint16_t Start = 0;
    uint16_t BlockCount = 0;
    uint16_t Address = 0;
    uint16_t LengthLow = 0;
};

class MicroDosImageBuilder {
public:
    static constexpr size_t HEADER_SIZE = 320;
    static constexpr size_t ENTRY_SIZE = 24;
    static constexpr size_t NAME_SIZE = 14;
    static constexpr uint16_t FAMILY_MARK = 0xA72E;  // octal 123456

    // An image of imageBlocks blocks (0: diskBlocks) with DiskBlocks set and
    // the family mark; data is appended from firstDataBlock on.
    explicit MicroDosImageBuilder(uint16_t diskBlocks = 100, uint16_t firstDataBlock = 10, size_t imageBlocks = 0);

    // Writes entry e at a slot (nothing else changes).
    MicroDosImageBuilder& PutEntry(size_t slot, const FamilyEntry& e);

    // Appends an entry at the next slot whose blocks follow the previous
    // entry's; data (if any) is written into those blocks. counted says
    // whether it counts toward FileCount (and UsedBlocks).
    MicroDosImageBuilder& Append(FamilyEntry e, const std::vector<uint8_t>& data, bool counted);

    // MicroDOS entries: a file (Status 0, Dir 0, blocks and LengthLow from
    // the data's length, at least one block), a deleted file or hole
    // (Status and Dir octal 377), a bad-block entry (Status octal 200).
    MicroDosImageBuilder& File(const std::string& name, const std::vector<uint8_t>& data, uint16_t address = 01000);
    MicroDosImageBuilder& Deleted(const std::string& name, uint16_t blocks);
    MicroDosImageBuilder& Bad(const std::string& name, uint16_t blocks, bool zeroName = false);

    // Writes the end entry at the next slot (Start = the next free block,
    // BlockCount = DiskBlocks - Start) and FileCount/UsedBlocks as counted,
    // unless they were set explicitly.
    MicroDosImageBuilder& Finish();

    // Catalog area in blocks (10; 20 for MKDOS): Finish() writes no end
    // entry past it.
    MicroDosImageBuilder& SetCatalogBlocks(size_t blocks);
    MicroDosImageBuilder& SetFileCount(uint16_t n);
    MicroDosImageBuilder& SetUsedBlocks(uint16_t n);

    size_t NextSlot() const { return m_nextSlot; }
    uint16_t NextBlock() const { return m_nextBlock; }
    RawImage& Image() { return m_image; }
    std::filesystem::path Save(const std::filesystem::path& file) const { return m_image.Save(file); }

    // Byte offset of entry i and of a field inside it.
    static size_t EntryAt(size_t slot) { return HEADER_SIZE + slot * ENTRY_SIZE; }
    // Decodes entry i of an image (for checks against the handler's work).
    static FamilyEntry ReadEntry(const RawImage& image, size_t slot);

    // Bytes of a recognisable pattern, different for each seed.
    static std::vector<uint8_t> Pattern(size_t length, uint8_t seed);

private:
    RawImage m_image;
    uint16_t m_diskBlocks;
    size_t m_catalogBytes = 10 * 512;
    size_t m_nextSlot = 0;
    uint16_t m_nextBlock;
    uint16_t m_counted = 0;
    uint16_t m_usedBlocks = 0;
    bool m_fileCountSet = false;
    bool m_usedBlocksSet = false;
};

} // namespace testkit
