/*
 * Writes MicroDOS-family images. The constructor puts the family mark, DiskBlocks and
 * DataStartBlock into block 0. Append writes each entry at the next slot with Start set to
 * m_nextBlock, then advances both counters. Entries marked counted are tallied into FileCount and
 * UsedBlocks. Finish writes the end entry and those tallies unless SetFileCount or SetUsedBlocks
 * already fixed them, so the header reflects only entries appended before Finish.
 */
#include "MicroDosImageBuilder.h"

#include <algorithm>

namespace testkit {

namespace {

// These are byte offsets inside block 0, as given in the header's layout.
constexpr size_t FILE_COUNT_AT = 24;
constexpr size_t USED_BLOCKS_AT = 26;
constexpr size_t FAMILY_MARK_AT = 256;
constexpr size_t DISK_BLOCKS_AT = 310;
constexpr size_t DATA_START_AT = 312;

} // namespace

// With imageBlocks 0 the image is exactly diskBlocks blocks long; a larger value leaves space past
// DiskBlocks.
MicroDosImageBuilder::MicroDosImageBuilder(uint16_t diskBlocks, uint16_t firstDataBlock, size_t imageBlocks)
    : m_image(RawImage::Blocks(imageBlocks ? imageBlocks : diskBlocks)), m_diskBlocks(diskBlocks),
      m_nextBlock(firstDataBlock)
{
    m_image.Word(FAMILY_MARK_AT, FAMILY_MARK).Word(DISK_BLOCKS_AT, diskBlocks).Word(DATA_START_AT, firstDataBlock);
}

MicroDosImageBuilder& MicroDosImageBuilder::PutEntry(size_t slot, const FamilyEntry& e)
{
    const size_t at = EntryAt(slot);
    m_image.Byte(at, e.Status).Byte(at + 1, e.Dir);
    for (size_t i = 0; i < NAME_SIZE; ++i) {
        // ZeroName writes 14 zero bytes. Otherwise the first 14 name characters are written and
        // padded with spaces, and any longer name is cut.
        uint8_t c = e.ZeroName ? 0 : ' ';
        if (!e.ZeroName && i < e.Name.size())
            c = static_cast<uint8_t>(e.Name[i]);
        m_image.Byte(at + 2 + i, c);
    }
    m_image.Word(at + 16, e.Start).Word(at + 18, e.BlockCount).Word(at + 20, e.Address).Word(at + 22, e.LengthLow);
    return *this;
}

MicroDosImageBuilder& MicroDosImageBuilder::Append(FamilyEntry e, const std::vector<uint8_t>& data, bool counted)
{
    // Any Start the caller set is replaced, which keeps the entries' blocks contiguous.
    e.Start = m_nextBlock;
    PutEntry(m_nextSlot++, e);
    if (!data.empty())
        m_image.Bytes(RawImage::At(e.Start, 0), data.data(), data.size());
    // Uncounted entries (deleted ones) still advance m_nextBlock, so their blocks sit between
    // their neighbours.
    m_nextBlock = static_cast<uint16_t>(m_nextBlock + e.BlockCount);
    if (counted) {
        ++m_counted;
        m_usedBlocks = static_cast<uint16_t>(m_usedBlocks + e.BlockCount);
    }
    return *this;
}

MicroDosImageBuilder& MicroDosImageBuilder::File(const std::string& name, const std::vector<uint8_t>& data,
                                                 uint16_t address)
{
    FamilyEntry e;
    e.Name = name;
    // For example, 1300 bytes give 3 blocks with LengthLow 1300, and empty data gives 1 block with
    // LengthLow 0. 70000 bytes give 137 blocks with LengthLow 4464, because only the low 16 bits
    // are kept.
    e.BlockCount = static_cast<uint16_t>(std::max<size_t>(1, (data.size() + 511) / 512));
    e.Address = address;
    e.LengthLow = static_cast<uint16_t>(data.size() & 0xFFFF);
    return Append(e, data, true);
}

MicroDosImageBuilder& MicroDosImageBuilder::Deleted(const std::string& name, uint16_t blocks)
{
    FamilyEntry e;
    e.Status = 0xFF;
    e.Dir = 0xFF;
    e.Name = name;
    e.BlockCount = blocks;
    // 3 blocks give a LengthLow of 1536, while 128 blocks give 65536 & 0xFFFF = 0.
    e.LengthLow = static_cast<uint16_t>((blocks * 512u) & 0xFFFF);
    return Append(e, {}, false);
}

MicroDosImageBuilder& MicroDosImageBuilder::Bad(const std::string& name, uint16_t blocks, bool zeroName)
{
    FamilyEntry e;
    e.Status = 0x80;
    e.Name = name;
    e.ZeroName = zeroName;
    e.BlockCount = blocks;
    // Bad-block entries count toward FileCount and UsedBlocks; deleted entries do not.
    return Append(e, {}, true);
}

MicroDosImageBuilder& MicroDosImageBuilder::Finish()
{
    FamilyEntry end;
    end.ZeroName = true;
    end.Start = m_nextBlock;
    // The end entry covers the rest of the disk: DiskBlocks 100 with the next block 14 gives 86.
    // When the appended blocks already reach DiskBlocks, it gives 0 instead of wrapping.
    end.BlockCount = static_cast<uint16_t>(m_diskBlocks > m_nextBlock ? m_diskBlocks - m_nextBlock : 0);
    // With the default 10 catalog blocks (5120 bytes), slot 199 ends exactly at byte 5120, so an
    // end entry can still go there. At slot 200 the catalog is full and no end entry is written.
    if (EntryAt(m_nextSlot) + ENTRY_SIZE <= m_catalogBytes)
        PutEntry(m_nextSlot, end);
    if (!m_fileCountSet)
        m_image.Word(FILE_COUNT_AT, m_counted);
    if (!m_usedBlocksSet)
        m_image.Word(USED_BLOCKS_AT, m_usedBlocks);
    return *this;
}

MicroDosImageBuilder& MicroDosImageBuilder::SetCatalogBlocks(size_t blocks)
{
    m_catalogBytes = blocks * 512;
    return *this;
}

MicroDosImageBuilder& MicroDosImageBuilder::SetFileCount(uint16_t n)
{
    // The flag stops Finish from overwriting this value with the tally.
    m_fileCountSet = true;
    m_image.Word(FILE_COUNT_AT, n);
    return *this;
}

MicroDosImageBuilder& MicroDosImageBuilder::SetUsedBlocks(uint16_t n)
{
    m_usedBlocksSet = true;
    m_image.Word(USED_BLOCKS_AT, n);
    return *this;
}

FamilyEntry MicroDosImageBuilder::ReadEntry(const RawImage& image, size_t slot)
{
    const size_t at = EntryAt(slot);
    FamilyEntry e;
    e.Status = image.GetByte(at);
    e.Dir = image.GetByte(at + 1);
    for (size_t i = 0; i < NAME_SIZE; ++i)
        e.Name.push_back(static_cast<char>(image.GetByte(at + 2 + i)));
    e.Start = image.GetWord(at + 16);
    e.BlockCount = image.GetWord(at + 18);
    e.Address = image.GetWord(at + 20);
    e.LengthLow = image.GetWord(at + 22);
    return e;
}

std::vector<uint8_t> MicroDosImageBuilder::Pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    // The seed only sets the starting state. Each step is a 32-bit linear congruential update, and
    // its top byte becomes the output.
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (size_t i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

} // namespace testkit
