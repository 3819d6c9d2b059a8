/*
 * Builds Dale OS and Holography OS test images by writing catalog marks, entries and file data
 * straight into a RawImage. Each builder keeps the next catalog index and the next free data
 * block, and File stores one file's data at that block, appends its entry and advances both.
 */
#include "DaleImageBuilder.h"

#include <algorithm>

namespace testkit {

namespace {

void PutName(RawImage& image, size_t at, const std::string& name, size_t width)
{
    // Truncates to width and pads with spaces.
    for (size_t i = 0; i < width; ++i)
        image.Byte(at + i, i < name.size() ? static_cast<uint8_t>(name[i]) : ' ');
}

} // namespace

DaleImageBuilder::DaleImageBuilder(uint16_t areaStart, uint16_t areaEnd, size_t imageBlocks)
    : m_image(RawImage::Blocks(imageBlocks)), m_nextBlock(areaStart)
{
    m_image.Word(RawImage::At(0, 2), 0x00A0);
    m_image.Byte(RawImage::At(1, 0), 0x44).Byte(RawImage::At(1, 1), 0x61);
    m_image.Word(RawImage::At(1, 6), areaStart).Word(RawImage::At(1, 8), areaEnd);
    // Each catalog block 2 to 9 ends with the two mark bytes at offsets 510 and 511.
    for (size_t block = 2; block <= 9; ++block)
        m_image.Byte(RawImage::At(block, 510), 0x55).Byte(RawImage::At(block, 511), 0x42);
}

DaleImageBuilder& DaleImageBuilder::PutEntry(size_t index, const std::string& name, uint16_t load, uint16_t length,
                                             uint16_t start, uint16_t flags)
{
    const size_t at = EntryAt(index);
    PutName(m_image, at, name, 16);
    m_image.Word(at + 16, load).Word(at + 18, length).Word(at + 20, start).Word(at + 22, flags);
    // The last 4 bytes of each 28-byte entry are set to 0xFF.
    m_image.Fill(at + 24, 4, 0xFF);
    return *this;
}

DaleImageBuilder& DaleImageBuilder::File(const std::string& name, const std::vector<uint8_t>& data, uint16_t load,
                                         uint16_t extraFlags)
{
    // The length word holds the data size in bytes, and the flags always include FLAG_IN_USE.
    PutEntry(m_nextIndex++, name, load, static_cast<uint16_t>(data.size()), m_nextBlock,
             static_cast<uint16_t>(FLAG_IN_USE | extraFlags));
    if (!data.empty())
        m_image.Bytes(RawImage::At(m_nextBlock, 0), data.data(), data.size());
    // Rounds up to whole blocks, so 513 bytes take 2 blocks and empty data takes none.
    m_nextBlock = static_cast<uint16_t>(m_nextBlock + (data.size() + 511) / 512);
    return *this;
}

DaleImageBuilder& DaleImageBuilder::End()
{
    // The end entry has a blank name of spaces and all numbers zero apart from FLAG_END.
    return PutEntry(m_nextIndex++, "", 0, 0, 0, FLAG_END);
}

HolographyImageBuilder::HolographyImageBuilder(size_t imageBlocks) : m_image(RawImage::Blocks(imageBlocks))
{
    m_image.Fill(0, 32, 0xFF).Byte(32, 0xE0);
}

HolographyImageBuilder& HolographyImageBuilder::PutEntry(size_t index, const std::string& name, uint16_t start,
                                                         uint16_t blocks, uint16_t load, uint16_t startAddress)
{
    // Entries are packed 24 bytes apart from CATALOG_AT with no block headers.
    const size_t at = CATALOG_AT + index * ENTRY_SIZE;
    PutName(m_image, at, name, 16);
    m_image.Word(at + 16, start).Word(at + 18, blocks).Word(at + 20, load).Word(at + 22, startAddress);
    return *this;
}

HolographyImageBuilder& HolographyImageBuilder::File(const std::string& name, const std::vector<uint8_t>& data,
                                                     uint16_t load, uint16_t startAddress)
{
    // Every file takes at least one block, even with empty data, so each file gets its own start
    // block.
    const uint16_t blocks = static_cast<uint16_t>(std::max<size_t>(1, (data.size() + 511) / 512));
    PutEntry(m_nextIndex++, name, m_nextBlock, blocks, load, startAddress);
    if (!data.empty())
        m_image.Bytes(RawImage::At(m_nextBlock, 0), data.data(), data.size());
    m_nextBlock = static_cast<uint16_t>(m_nextBlock + blocks);
    return *this;
}

} // namespace testkit
