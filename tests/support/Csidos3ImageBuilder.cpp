/*
 * Lays out CSIDOS3 catalog entries and file data directly into a RawImage, and reads them back for
 * checks. The constructor writes the catalog header; File, Directory, Hole, Deleted and Bad each
 * fill one CsiEntry, advance the next free data block where they take space, and pass the entry to
 * Append, which writes it at the next catalog index through PutEntry. PutEntry and ReadEntry share
 * EntryAt for the entry offsets. ReadCatalog walks entries with ReadEntry until a status-0 entry.
 */
#include "Csidos3ImageBuilder.h"

#include <algorithm>

namespace testkit {

namespace {

// Copies at most width bytes of text and pads the rest with spaces, so a longer name is cut off.
void PutPadded(RawImage& image, size_t at, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        image.Byte(at + i, i < text.size() ? uint8_t(text[i]) : uint8_t(' '));
}

} // namespace

Csidos3ImageBuilder::Csidos3ImageBuilder(uint16_t diskBlocks, size_t imageBlocks)
    : m_image(RawImage::Blocks(imageBlocks ? imageBlocks : diskBlocks)), m_diskBlocks(diskBlocks)
{
    // Fills the 12-byte header of block 2: word 0 is zero, the disk size goes at byte 2, and MARK
    // goes into bytes 4, 6 and 8.
    m_image.Words(RawImage::At(2, 0), {0, diskBlocks, MARK, MARK, MARK, 0});
}

size_t Csidos3ImageBuilder::EntryAt(size_t index)
{
    // The block comes from the index and the offset skips that block's 12-byte header; index 27
    // gives block 3, byte 12 + 2 * 20 = 52.
    return RawImage::At(2 + index / ENTRIES_PER_BLOCK, BLOCK_HEADER_SIZE + (index % ENTRIES_PER_BLOCK) * ENTRY_SIZE);
}

Csidos3ImageBuilder& Csidos3ImageBuilder::PutEntry(size_t index, const CsiEntry& e)
{
    const size_t block = 2 + index / ENTRIES_PER_BLOCK;
    // Only blocks after 2 get their number in word 0, so the catalog header that the constructor
    // wrote in block 2 stays intact.
    if (block > 2)
        m_image.Word(RawImage::At(block, 0), uint16_t(block));
    const size_t at = EntryAt(index);
    m_image.Byte(at, e.Status).Byte(at + 1, e.Flags);
    // Zero flags take precedence over the text; with ZeroName set, Name is ignored.
    if (e.ZeroName)
        m_image.Fill(at + 2, 8, 0);
    else
        PutPadded(m_image, at + 2, e.Name, 8);
    if (e.ZeroExt)
        m_image.Fill(at + 10, 3, 0);
    else
        PutPadded(m_image, at + 10, e.Ext, 3);
    // Together with the bytes above this writes all 20 bytes of the entry.
    m_image.Byte(at + 13, e.Byte13).Word(at + 14, e.Start).Word(at + 16, e.Load).Word(at + 18, e.Length);
    return *this;
}

Csidos3ImageBuilder& Csidos3ImageBuilder::Append(const CsiEntry& e)
{
    return PutEntry(m_next++, e);
}

Csidos3ImageBuilder& Csidos3ImageBuilder::File(const std::string& name, const std::string& ext,
                                               const std::vector<uint8_t>& data, uint8_t page, uint8_t dir,
                                               uint16_t load)
{
    CsiEntry e;
    e.Status = uint8_t(dir + 1);
    e.Name = name;
    e.Ext = ext;
    e.Byte13 = page;
    e.Start = m_nextBlock;
    e.Load = load;
    // Rounds up to whole blocks; 70000 bytes give 137 blocks, and empty data gives 0, so the next
    // file starts at the same block.
    const size_t blocks = (data.size() + 511) / 512;
    // From 65536 bytes up the length word counts blocks and bit 7 of the page byte is set; below
    // that it holds bytes and bit 7 is cleared. Either way this replaces the page byte set above.
    if (data.size() >= 65536) {
        e.Byte13 = uint8_t(page | 0x80);
        e.Length = uint16_t(blocks);
    } else {
        e.Byte13 = uint8_t(page & 0x7F);
        e.Length = uint16_t(data.size());
    }
    if (!data.empty())
        m_image.Bytes(RawImage::At(m_nextBlock, 0), data.data(), data.size());
    m_nextBlock = uint16_t(m_nextBlock + blocks);
    return Append(e);
}

Csidos3ImageBuilder& Csidos3ImageBuilder::Directory(const std::string& name, uint8_t number, uint8_t parent,
                                                    uint16_t linkMark)
{
    CsiEntry e;
    e.Status = uint8_t(parent + 1);
    e.Name = name;
    e.ZeroExt = true;
    // Start and Length stay 0, and the load word carries linkMark.
    e.Byte13 = uint8_t(number + 1);
    e.Load = linkMark;
    return Append(e);
}

Csidos3ImageBuilder& Csidos3ImageBuilder::Hole(uint16_t blocks)
{
    CsiEntry e;
    e.Status = HOLE;
    e.ZeroName = true;
    e.ZeroExt = true;
    e.Start = m_nextBlock;
    // 128 blocks or more (at least 65536 bytes) are stored as a block count with bit 7 set; 10
    // blocks give a length of 5120 bytes.
    if (uint32_t(blocks) * 512 >= 65536) {
        e.Byte13 = 0x80;
        e.Length = blocks;
    } else {
        e.Length = uint16_t(blocks * 512);
    }
    m_nextBlock = uint16_t(m_nextBlock + blocks);
    return Append(e);
}

Csidos3ImageBuilder& Csidos3ImageBuilder::Deleted(const std::string& name, const std::string& ext,
                                                  uint16_t lengthBytes)
{
    CsiEntry e;
    e.Status = DELETED;
    e.Name = name;
    e.Ext = ext;
    e.Byte13 = 0x59;
    e.Start = m_nextBlock;
    e.Load = 01000;
    e.Length = lengthBytes;
    // The length stays in bytes, but the data area advances by whole blocks; 1000 bytes take 2
    // blocks.
    m_nextBlock = uint16_t(m_nextBlock + (lengthBytes + 511) / 512);
    return Append(e);
}

Csidos3ImageBuilder& Csidos3ImageBuilder::Bad(uint16_t blocks, const std::string& name)
{
    CsiEntry e;
    e.Status = BAD;
    e.Name = name;
    // An empty name gives zero name bytes, and the extension is always three spaces.
    e.ZeroName = name.empty();
    e.Ext = "   ";
    e.Start = m_nextBlock;
    e.Length = uint16_t(blocks * 512);
    m_nextBlock = uint16_t(m_nextBlock + blocks);
    return Append(e);
}

Csidos3ImageBuilder& Csidos3ImageBuilder::HoleToEnd()
{
    // Once the next block is at or past the disk end, this appends a hole of 0 blocks.
    return Hole(uint16_t(m_diskBlocks > m_nextBlock ? m_diskBlocks - m_nextBlock : 0));
}

Csidos3ImageBuilder& Csidos3ImageBuilder::Skip(uint16_t blocks)
{
    // Advances the data area without appending any entry.
    m_nextBlock = uint16_t(m_nextBlock + blocks);
    return *this;
}

CsiEntry Csidos3ImageBuilder::ReadEntry(const RawImage& image, size_t index)
{
    const size_t at = EntryAt(index);
    CsiEntry e;
    e.Status = image.GetByte(at);
    e.Flags = image.GetByte(at + 1);
    const std::vector<uint8_t> name = image.Slice(at + 2, 8);
    const std::vector<uint8_t> ext = image.Slice(at + 10, 3);
    // Name and Ext keep their raw bytes, including padding, so tests compare against padded
    // strings.
    e.Name.assign(name.begin(), name.end());
    e.Ext.assign(ext.begin(), ext.end());
    e.ZeroName = std::all_of(name.begin(), name.end(), [](uint8_t b) { return b == 0; });
    e.ZeroExt = std::all_of(ext.begin(), ext.end(), [](uint8_t b) { return b == 0; });
    e.Byte13 = image.GetByte(at + 13);
    e.Start = image.GetWord(at + 14);
    e.Load = image.GetWord(at + 16);
    e.Length = image.GetWord(at + 18);
    return e;
}

std::vector<CsiEntry> Csidos3ImageBuilder::ReadCatalog(const RawImage& image)
{
    std::vector<CsiEntry> entries;
    // The limit of 200 is 8 catalog blocks (2 to 9) times 25 entries.
    for (size_t i = 0; i < 200; ++i) {
        CsiEntry e = ReadEntry(image, i);
        if (e.Status == 0)
            break;
        entries.push_back(e);
    }
    return entries;
}

std::vector<uint8_t> Csidos3ImageBuilder::Pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = uint8_t((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    return data;
}

} // namespace testkit
