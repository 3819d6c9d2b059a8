/*
 * Writes Optok images. The constructor puts the signature word at the start of entry 0, the first
 * data block at +28 and freeWord at +30. File and Deleted each place their data from m_nextBlock
 * and advance it by whole 512-byte blocks. Each then writes an entry at the next index with Crc
 * computed over the data. ReadEntry decodes the same 32 bytes of fields: a 16-byte name and eight
 * words.
 */
#include "OptokImageBuilder.h"

#include <algorithm>

namespace testkit {

OptokImageBuilder::OptokImageBuilder(size_t imageBlocks, uint16_t firstDataBlock, uint16_t freeWord)
    : m_image(RawImage::Blocks(imageBlocks)), m_nextBlock(firstDataBlock)
{
    m_image.Word(EntryAt(0), SIGNATURE_SUM);
    m_image.Word(EntryAt(0) + 28, firstDataBlock).Word(EntryAt(0) + 30, freeWord);
}

OptokImageBuilder& OptokImageBuilder::PutEntry(size_t index, const OptEntry& e)
{
    const size_t at = EntryAt(index);
    for (size_t i = 0; i < 16; ++i)
        m_image.Byte(at + i, e.ZeroName ? 0 : (i < e.Name.size() ? uint8_t(e.Name[i]) : uint8_t(' ')));
    // The eight words fill bytes 16-31 in this order, which ReadEntry reads back field by field.
    m_image.Words(at + 16, {e.InUse, e.Masks, e.Waar, e.Unused, e.Load, e.Length, e.Start, e.Crc});
    return *this;
}

OptokImageBuilder& OptokImageBuilder::File(const std::string& name, const std::vector<uint8_t>& data, uint16_t load,
                                           uint16_t masks, uint16_t waar)
{
    OptEntry e;
    e.Name = name;
    e.Masks = masks;
    e.Waar = waar;
    e.Load = load;
    // Length keeps only the low 16 bits of the data size.
    e.Length = uint16_t(data.size());
    e.Start = m_nextBlock;
    e.Crc = Crc(data);
    if (!data.empty())
        m_image.Bytes(RawImage::At(m_nextBlock, 0), data.data(), data.size());
    // The data is rounded up to whole blocks: 513 bytes take 2. Empty data takes none, so the next
    // entry gets the same Start.
    m_nextBlock = uint16_t(m_nextBlock + (data.size() + 511) / 512);
    return PutEntry(m_next++, e);
}

OptokImageBuilder& OptokImageBuilder::Deleted(const std::vector<uint8_t>& data, uint16_t load)
{
    OptEntry e;
    // A deleted entry has a zero name and InUse 0, but its data is still placed and checksummed.
    e.ZeroName = true;
    e.InUse = 0;
    e.Load = load;
    e.Length = uint16_t(data.size());
    e.Start = m_nextBlock;
    e.Crc = Crc(data);
    if (!data.empty())
        m_image.Bytes(RawImage::At(m_nextBlock, 0), data.data(), data.size());
    m_nextBlock = uint16_t(m_nextBlock + (data.size() + 511) / 512);
    return PutEntry(m_next++, e);
}

OptEntry OptokImageBuilder::ReadEntry(const RawImage& image, size_t index)
{
    const size_t at = EntryAt(index);
    OptEntry e;
    const std::vector<uint8_t> name = image.Slice(at, 16);
    e.Name.assign(name.begin(), name.end());
    // ZeroName is true only when all 16 name bytes are zero; Name keeps the raw bytes either way.
    e.ZeroName = std::all_of(name.begin(), name.end(), [](uint8_t b) { return b == 0; });
    e.InUse = image.GetWord(at + 16);
    e.Masks = image.GetWord(at + 18);
    e.Waar = image.GetWord(at + 20);
    e.Unused = image.GetWord(at + 22);
    e.Load = image.GetWord(at + 24);
    e.Length = image.GetWord(at + 26);
    e.Start = image.GetWord(at + 28);
    e.Crc = image.GetWord(at + 30);
    return e;
}

uint16_t OptokImageBuilder::Crc(const std::vector<uint8_t>& data)
{
    int sum = 0;
    for (uint8_t b : data)
        sum += b < 128 ? int(b) : int(b) - 256;
    return uint16_t(sum & 0xFFFF);
}

std::vector<uint8_t> OptokImageBuilder::Pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = uint8_t((i * 13 + seed * 17 + (i >> 9)) & 0xFF);
    return data;
}

} // namespace testkit
