// Builds HCDOS disk images byte by byte, from the on-disk layout (not
// through any handler). Blocks are 1024 bytes:
//
//   block 0, words 2/4/6     0x15C0, 0x0104, 0x880A (the boot code detection looks for)
//   bytes 512-1311           allocation map, byte b for block b: bits 0-6 the
//                            owner tag (0 free), bit 7 on a file's first
//                            block = hidden; bytes 0-3 are set to 1 (the
//                            catalog blocks, not a file tag)
//   byte 1312 + 22 i         slot i (1..125): name 16 bytes, load word
//                            (bit 0 protected), length word, date word
//
// The file in slot i owns the blocks tagged i + 1, in ascending order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RawImage.h"

namespace testkit {

class HCDosImageBuilder {
public:
    static constexpr size_t BLOCK = 1024;
    static constexpr size_t MAP_AT = 512;
    static constexpr size_t SLOTS_AT = 1312;
    static constexpr size_t ENTRY_SIZE = 22;

    // An image of blocks 1024-byte blocks (819200 bytes for 800).
    explicit HCDosImageBuilder(size_t blocks = 800);

    // The 16 name bytes: "README      .TXT" from ("README", ".TXT"), or the
    // name padded to 16 without an extension.
    static std::string NameBytes(const std::string& stem, const std::string& ext = "");

    // Adds a file in the next slot; its data goes into the given blocks (in
    // ascending order), or into the first free blocks from 4 when none are
    // given (one block at least). Returns the slot.
    int File(const std::string& nameBytes, uint16_t load, const std::vector<uint8_t>& data, uint16_t date = 0,
             std::vector<int> blocks = {});
    // Marks a block as used by something that is not a file of the table.
    HCDosImageBuilder& UseBlock(int block, uint8_t mapByte = 1);
    // Sets bit 7 on the first block of a slot's file.
    HCDosImageBuilder& Hide(int slot);

    RawImage& Image() { return m_image; }
    std::filesystem::path Save(const std::filesystem::path& file) const { return m_image.Save(file); }

    static size_t SlotAt(int slot) { return SLOTS_AT + size_t(slot) * ENTRY_SIZE; }
    static uint8_t MapByte(const RawImage& image, int block) { return image.GetByte(MAP_AT + size_t(block)); }
    // The blocks whose map byte carries the tag in bits 0-6, ascending.
    static std::vector<int> BlocksOfTag(const RawImage& image, int tag);
    static std::string SlotName(const RawImage& image, int slot);

    static std::vector<uint8_t> Pattern(size_t length, uint8_t seed);

private:
    RawImage m_image;
    int m_nextSlot = 1;
    std::vector<int> m_firstBlock;  // by slot
};

} // namespace testkit
