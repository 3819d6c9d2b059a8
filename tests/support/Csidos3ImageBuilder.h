// Builds CSIDOS3 disk images byte by byte from the on-disk tables (not
// through any handler):
//
//   block 2, bytes 0-11    catalog header: disk size @2, octal 123123 @4 and
//                          @6, octal 123123 or 123124 @8
//   blocks 3-9, bytes 0-11 block header: word 0 = the block's number
//   12 + 20 k in a block   entry k of that block (25 per block):
//                          status @0, flags @1, name[8] @2, ext[3] @10,
//                          byte 13 (page byte / directory number + 1),
//                          start @14, load @16, length @18
//
// Entries are appended in catalog order; the files' data is placed
// contiguously from block 10 on. A status-0 entry (zero bytes) ends the
// catalog, so an image ends its catalog wherever nothing more is appended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RawImage.h"

namespace testkit {

// One 20-byte entry as a test states it.
struct CsiEntry {
    uint8_t Status = 1;
    uint8_t Flags = 0;
    std::string Name;        // raw bytes, space padded to 8
    std::string Ext;         // raw bytes, space padded to 3
    bool ZeroName = false;   // name bytes all zero
    bool ZeroExt = false;    // extension bytes all zero (a directory)
    uint8_t Byte13 = 0;
    uint16_t Start = 0;
    uint16_t Load = 0;
    uint16_t Length = 0;
};

class Csidos3ImageBuilder {
public:
    static constexpr size_t BLOCK_HEADER_SIZE = 12;
    static constexpr size_t ENTRY_SIZE = 20;
    static constexpr size_t ENTRIES_PER_BLOCK = 25;
    static constexpr uint16_t FIRST_DATA_BLOCK = 10;
    static constexpr uint16_t MARK = 0xA653;      // octal 123123
    static constexpr uint16_t MARK_ALT = 0xA654;  // octal 123124
    static constexpr uint8_t HOLE = 0376;
    static constexpr uint8_t NONE = 0312;
    static constexpr uint8_t BAD = 0311;
    static constexpr uint8_t DELETED = 0377;

    // An image of imageBlocks blocks (0: diskBlocks) with the header marks
    // and the disk size word.
    explicit Csidos3ImageBuilder(uint16_t diskBlocks = 40, size_t imageBlocks = 0);

    // Writes entry e at catalog index i (block 2 + i / 25); nothing else changes.
    Csidos3ImageBuilder& PutEntry(size_t index, const CsiEntry& e);
    // Appends e at the next index.
    Csidos3ImageBuilder& Append(const CsiEntry& e);

    // A file in directory dir (status dir + 1): its data goes to the next
    // free block; the length word holds bytes below 65536, else blocks with
    // bit 7 of the page byte set.
    Csidos3ImageBuilder& File(const std::string& name, const std::string& ext, const std::vector<uint8_t>& data,
                              uint8_t page = 0x59, uint8_t dir = 0, uint16_t load = 01000);
    // A directory entry: extension zero, byte 13 = number + 1, start 0.
    Csidos3ImageBuilder& Directory(const std::string& name, uint8_t number, uint8_t parent = 0,
                                   uint16_t linkMark = 0);
    // A free area of blocks at the next free block (a HOLE, or a deleted
    // file of lengthBytes that covers them).
    Csidos3ImageBuilder& Hole(uint16_t blocks);
    Csidos3ImageBuilder& Deleted(const std::string& name, const std::string& ext, uint16_t lengthBytes);
    // A bad-block area of blocks at the next free block (length in bytes).
    Csidos3ImageBuilder& Bad(uint16_t blocks, const std::string& name = "");
    // A HOLE from the next free block to the end of the disk.
    Csidos3ImageBuilder& HoleToEnd();
    // Skips blocks of the data area (space no entry describes).
    Csidos3ImageBuilder& Skip(uint16_t blocks);

    size_t NextIndex() const { return m_next; }
    uint16_t NextBlock() const { return m_nextBlock; }
    RawImage& Image() { return m_image; }
    std::filesystem::path Save(const std::filesystem::path& file) const { return m_image.Save(file); }

    // Byte offset of catalog entry i.
    static size_t EntryAt(size_t index);
    static CsiEntry ReadEntry(const RawImage& image, size_t index);
    // The entries up to the first status 0 (at most 200).
    static std::vector<CsiEntry> ReadCatalog(const RawImage& image);
    // Bytes of a recognisable pattern, different for each seed.
    static std::vector<uint8_t> Pattern(size_t length, uint8_t seed);

private:
    RawImage m_image;
    uint16_t m_diskBlocks;
    size_t m_next = 0;
    uint16_t m_nextBlock = FIRST_DATA_BLOCK;
};

} // namespace testkit
