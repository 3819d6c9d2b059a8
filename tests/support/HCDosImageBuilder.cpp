/*
 * Writes HCDOS images into a RawImage. The constructor lays down the boot words and marks blocks
 * 0-3 in the allocation map. File claims blocks by writing the tag slot + 1 into their map bytes,
 * copies the data, and fills the slot's 22-byte record. m_firstBlock keeps each slot's lowest
 * block so that Hide can later set bit 7 on it. A slot that File never filled still holds -1
 * there, so Hide leaves the map alone.
 */
#include "HCDosImageBuilder.h"

#include <algorithm>

namespace testkit {

// m_firstBlock is indexed by slot, and -1 means no block is recorded.
HCDosImageBuilder::HCDosImageBuilder(size_t blocks) : m_image(blocks * BLOCK), m_firstBlock(127, -1)
{
    m_image.Words(2, {0x15C0, 0x0104, 0x880A});
    // Map value 1 never matches a file's tag, because slots start at 1 and so tags start at 2.
    for (int b = 0; b < 4; ++b)
        m_image.Byte(MAP_AT + size_t(b), 1);
}

std::string HCDosImageBuilder::NameBytes(const std::string& stem, const std::string& ext)
{
    std::string s = stem;
    // A stem longer than its field is cut by resize. For example ("README", ".TXT") gives "README"
    // plus 6 spaces, then ".TXT".
    if (ext.empty()) {
        s.resize(16, ' ');
        return s;
    }
    s.resize(12, ' ');
    std::string e = ext;
    e.resize(4, ' ');
    return s + e;
}

int HCDosImageBuilder::File(const std::string& nameBytes, uint16_t load, const std::vector<uint8_t>& data,
                            uint16_t date, std::vector<int> blocks)
{
    // Slot 1 gets tag 2, slot 2 gets tag 3, and so on.
    const int slot = m_nextSlot++;
    const uint8_t tag = static_cast<uint8_t>(slot + 1);
    if (blocks.empty()) {
        // The data is rounded up to whole 1024-byte blocks, with at least one block: 2500 bytes
        // need 3 blocks, and empty data needs 1. Only free map bytes (0) from block 4 to 799 are
        // taken.
        const size_t need = std::max<size_t>(1, (data.size() + BLOCK - 1) / BLOCK);
        for (int b = 4; b < 800 && blocks.size() < need; ++b) {
            if (MapByte(m_image, b) == 0)
                blocks.push_back(b);
        }
    }
    // Sorting puts the data in ascending block order, so for the list {9, 5} the first 1024 bytes
    // go to block 5.
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 0; i < blocks.size(); ++i) {
        m_image.Byte(MAP_AT + size_t(blocks[i]), tag);
        const size_t from = i * BLOCK;
        // Listed blocks past the end of the data are tagged but their contents stay as they were.
        if (from < data.size())
            m_image.Bytes(size_t(blocks[i]) * BLOCK, data.data() + from, std::min(BLOCK, data.size() - from));
    }
    if (!blocks.empty())
        m_firstBlock[size_t(slot)] = blocks.front();
    const size_t at = SlotAt(slot);
    std::string name = nameBytes;
    name.resize(16, ' ');
    m_image.Text(at, name);
    // The length word is the data size cut to 16 bits.
    m_image.Words(at + 16, {load, static_cast<uint16_t>(data.size()), date});
    return slot;
}

HCDosImageBuilder& HCDosImageBuilder::UseBlock(int block, uint8_t mapByte)
{
    m_image.Byte(MAP_AT + size_t(block), mapByte);
    return *this;
}

HCDosImageBuilder& HCDosImageBuilder::Hide(int slot)
{
    const int b = m_firstBlock[size_t(slot)];
    // The OR keeps the owner tag in bits 0-6.
    if (b >= 0)
        m_image.Byte(MAP_AT + size_t(b), static_cast<uint8_t>(MapByte(m_image, b) | 0x80));
    return *this;
}

std::vector<int> HCDosImageBuilder::BlocksOfTag(const RawImage& image, int tag)
{
    std::vector<int> out;
    for (int b = 0; b < 800; ++b) {
        // Masking with 0x7F drops the hidden bit, so a hidden first block is still found.
        if ((MapByte(image, b) & 0x7F) == tag)
            out.push_back(b);
    }
    return out;
}

std::string HCDosImageBuilder::SlotName(const RawImage& image, int slot)
{
    const std::vector<uint8_t> bytes = image.Slice(SlotAt(slot), 16);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> HCDosImageBuilder::Pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> v(length);
    for (size_t i = 0; i < length; ++i)
        v[i] = static_cast<uint8_t>((i * 13 + seed * 29 + (i >> 9)) & 0xFF);
    return v;
}

} // namespace testkit
