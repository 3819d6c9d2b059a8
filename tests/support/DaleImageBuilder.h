// Builds Dale OS images byte by byte from the on-disk tables:
//
//   block 0, word @2       octal 240 (detection looks for it)
//   block 1                "Da" (0x44 0x61) @0, AreaStart @6, AreaEnd @8
//   blocks 2-9             18 entries of 28 bytes, "UB" (0x55 0x42) @510
//   entry                  name[16] @0, load address @16, length @18,
//                          start block @20, flags @22 (bit 0 in use,
//                          bit 1 read-only, bit 2 end of catalog, bit 4 system)
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RawImage.h"

namespace testkit {

class DaleImageBuilder {
public:
    static constexpr size_t ENTRY_SIZE = 28;
    static constexpr size_t ENTRIES_PER_BLOCK = 18;
    static constexpr uint16_t FLAG_IN_USE = 0x01;
    static constexpr uint16_t FLAG_READONLY = 0x02;
    static constexpr uint16_t FLAG_END = 0x04;
    static constexpr uint16_t FLAG_SYSTEM = 0x10;

    // Marks in block 1 and in every catalog block 2-9.
    explicit DaleImageBuilder(uint16_t areaStart = 10, uint16_t areaEnd = 1600, size_t imageBlocks = 1600);

    // Entry at catalog index (block 2 + index / 18).
    DaleImageBuilder& PutEntry(size_t index, const std::string& name, uint16_t load, uint16_t length,
                               uint16_t start, uint16_t flags);
    // Appends an entry in use (plus extra flags) whose data follows the
    // previous file's; returns the start block through the builder's NextBlock.
    DaleImageBuilder& File(const std::string& name, const std::vector<uint8_t>& data, uint16_t load = 01000,
                           uint16_t extraFlags = 0);
    // Appends the entry that ends the catalog.
    DaleImageBuilder& End();

    size_t NextIndex() const { return m_nextIndex; }
    uint16_t NextBlock() const { return m_nextBlock; }
    RawImage& Image() { return m_image; }
    std::filesystem::path Save(const std::filesystem::path& file) const { return m_image.Save(file); }

    static size_t EntryAt(size_t index)
    {
        return RawImage::At(2 + index / ENTRIES_PER_BLOCK, (index % ENTRIES_PER_BLOCK) * ENTRY_SIZE);
    }

private:
    RawImage m_image;
    size_t m_nextIndex = 0;
    uint16_t m_nextBlock;
};

// Builds Holografy OS images: the detection checksum in block 0 (bytes 0-31
// 0xFF and byte 32 0xE0 give 0x20C0), the catalog at block 31 (entry i at
// byte 24 i: name[16], start block @16, block count @18, load address @20,
// start address @22), data from block 33.
class HolographyImageBuilder {
public:
    static constexpr size_t CATALOG_AT = 31 * 512;
    static constexpr size_t ENTRY_SIZE = 24;

    explicit HolographyImageBuilder(size_t imageBlocks = 800);

    HolographyImageBuilder& PutEntry(size_t index, const std::string& name, uint16_t start, uint16_t blocks,
                                     uint16_t load, uint16_t startAddress);
    // Appends a file of whole blocks after the previous one.
    HolographyImageBuilder& File(const std::string& name, const std::vector<uint8_t>& data, uint16_t load = 01000,
                                 uint16_t startAddress = 01000);

    size_t NextIndex() const { return m_nextIndex; }
    uint16_t NextBlock() const { return m_nextBlock; }
    RawImage& Image() { return m_image; }
    std::filesystem::path Save(const std::filesystem::path& file) const { return m_image.Save(file); }

private:
    RawImage m_image;
    size_t m_nextIndex = 0;
    uint16_t m_nextBlock = 33;
};

} // namespace testkit
