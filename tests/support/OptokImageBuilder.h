// Builds OPTOK disk images byte by byte from the on-disk tables (not
// through any handler):
//
//   blocks 2-8             catalog: 112 entries of 32 bytes
//   entry 0 (header)       words 0-13 sum to 0x2A2A (word 0 = 0x2A2A here),
//                          first data block @28, free blocks @30
//   entry i (1..111)       name[16] @0, in-use @16 (0xFFFF live, 0 deleted),
//                          masks @18, WAAR @20, unused @22, load @24,
//                          length @26, first block @28, CRC @30
//
// Files are appended in catalog order, their data contiguous from the
// first data block; an all-zero entry ends the catalog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RawImage.h"

namespace testkit {

struct OptEntry {
    std::string Name;          // raw bytes, space padded to 16
    bool ZeroName = false;
    uint16_t InUse = 0xFFFF;
    uint16_t Masks = 0;
    uint16_t Waar = 0;
    uint16_t Unused = 0;
    uint16_t Load = 01000;
    uint16_t Length = 0;
    uint16_t Start = 0;
    uint16_t Crc = 0;
};

class OptokImageBuilder {
public:
    static constexpr size_t ENTRY_SIZE = 32;
    static constexpr uint16_t SIGNATURE_SUM = 0x2A2A;

    explicit OptokImageBuilder(size_t imageBlocks = 720, uint16_t firstDataBlock = 9, uint16_t freeWord = 0);

    OptokImageBuilder& PutEntry(size_t index, const OptEntry& e);
    // A live file (masks as given) whose data goes to the next block.
    OptokImageBuilder& File(const std::string& name, const std::vector<uint8_t>& data, uint16_t load = 01000,
                            uint16_t masks = 0, uint16_t waar = 0);
    // A deleted file that still holds its blocks (in-use 0, name zeroed).
    OptokImageBuilder& Deleted(const std::vector<uint8_t>& data, uint16_t load = 01000);

    size_t NextIndex() const { return m_next; }
    uint16_t NextBlock() const { return m_nextBlock; }
    RawImage& Image() { return m_image; }
    std::filesystem::path Save(const std::filesystem::path& file) const { return m_image.Save(file); }

    static size_t EntryAt(size_t index) { return RawImage::At(2, 0) + index * ENTRY_SIZE; }
    static OptEntry ReadEntry(const RawImage& image, size_t index);
    // The sum of the bytes taken as signed values, modulo 65536.
    static uint16_t Crc(const std::vector<uint8_t>& data);
    static std::vector<uint8_t> Pattern(size_t length, uint8_t seed);

private:
    RawImage m_image;
    size_t m_next = 1;
    uint16_t m_nextBlock;
};

} // namespace testkit
