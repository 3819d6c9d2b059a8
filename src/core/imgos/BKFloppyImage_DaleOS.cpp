/*
 * Reads a Dale OS disk catalog without writing to it. LoadCatalog checks the area mark in block 1
 * and keeps the data-area bounds. It then walks the catalog blocks, checking each block's trailing
 * mark, and copies raw entries into EntryList until an entry carries the end flag. Only entries
 * with the in-use flag count toward the used-entry and used-block totals. It writes the log from
 * those raw entries, then turns each one into a CatalogRecord through DecodeEntry. File contents
 * are read as one contiguous run.
 */
#include "imgos/BKFloppyImage_DaleOS.h"

#include <cstring>
#include <string>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/DirLog.h"

namespace {

// Entry fields.
constexpr size_t LOAD_ADDRESS_AT = 16;
constexpr size_t LENGTH_AT = 18;
constexpr size_t START_BLOCK_AT = 20;
constexpr size_t FLAGS_AT = 22;
constexpr size_t UNUSED_AT = 24;

// Block 1 fields.
constexpr size_t AREA_START_AT = 6;
constexpr size_t AREA_END_AT = 8;
constexpr size_t BLOCK_MARK_AT = 510;

uint16_t Word(const uint8_t* p, size_t at)
{
    // Little-endian: the byte at `at` is the low half, so bytes 0x34, 0x12 give 0x1234.
    return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}

// Only the low 16 bits of value are kept, so 0x12345 is stored as bytes 0x45, 0x23.
void PutWord(uint8_t* p, size_t at, uint32_t value)
{
    p[at] = static_cast<uint8_t>(value & 0xFF);
    p[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Status column of the dump: S (system or end flag), P (read-only), or Del.
std::string StatusText(uint16_t flags)
{
    using H = CBKFloppyImage_DaleOS;
    // A cleared in-use bit shows "Del" whatever the other bits are. Flags 0x13 show "SP", and
    // flags 0x05 show "S".
    if (!(flags & H::FLAG_IN_USE))
        return "Del";
    std::string text;
    if (flags & (H::FLAG_END | H::FLAG_SYSTEM))
        text += 'S';
    if (flags & H::FLAG_READONLY)
        text += 'P';
    return text;
}

}  // namespace

CBKFloppyImage_DaleOS::CBKFloppyImage_DaleOS(const ParseResult& image) : CBKFloppyImage_Prototype(image) {}

CBKFloppyImage_DaleOS::~CBKFloppyImage_DaleOS() = default;

bool CBKFloppyImage_DaleOS::LoadCatalog()
{
    if (!CBKFloppyImage_Prototype::LoadCatalog())
        return false;

    // Block 1 is read into the same SectorBuffer that the catalog loop reuses, so the area bounds
    // must be taken from it before the loop.
    if (!SeekAndRead(1, SectorBuffer.data(), SectorBuffer.size())) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    if (Word(SectorBuffer.data(), 0) != AREA_MARK) {
        LastError = IMAGE_ERROR_BAD_FORMAT;
        return false;
    }
    AreaStart = Word(SectorBuffer.data(), AREA_START_AT);
    AreaEnd = Word(SectorBuffer.data(), AREA_END_AT);

    EntryList.clear();
    int32_t inUse = 0;
    int32_t usedBlocks = 0;
    bool ended = false;
    // At most 8 blocks of 18 entries, which matches CAPACITY (144). The loop leaves early once
    // `ended` is set by an end-flagged entry.
    for (uint32_t block = CATALOG_FIRST_BLOCK; block <= CATALOG_LAST_BLOCK && !ended; ++block) {
        if (!SeekAndRead(block, SectorBuffer.data(), SectorBuffer.size())) {
            LastError = IMAGE_ERROR_READ;
            return false;
        }
        // The mark is checked before any entry of the block is taken. One bad block fails the
        // whole load, even after earlier blocks were read.
        if (Word(SectorBuffer.data(), BLOCK_MARK_AT) != BLOCK_MARK) {
            LastError = IMAGE_ERROR_BAD_FORMAT;
            return false;
        }
        // The 18 entries of 28 bytes fill bytes 0-503, so they stop short of the mark at byte 510.
        for (size_t i = 0; i < ENTRIES_PER_BLOCK; ++i) {
            Entry entry;
            std::memcpy(entry.data(), SectorBuffer.data() + i * ENTRY_SIZE, ENTRY_SIZE);
            const uint16_t flags = Word(entry.data(), FLAGS_AT);
            // The end-flagged entry itself is not stored, and `ended` also stops the block loop.
            if (flags & FLAG_END) {
                ended = true;
                break;
            }
            if (flags & FLAG_IN_USE) {
                ++inUse;
                // Entries without the in-use flag are still kept in EntryList, so they appear in
                // the log and the catalog, but they add nothing to the counts.
                usedBlocks += BlocksForLength(Word(entry.data(), LENGTH_AT));
            }
            EntryList.push_back(entry);
        }
    }

    State.CatalogCapacity = CAPACITY;
    // Deleted entries count as free. With 10 entries read and 3 of them deleted, inUse is 7 and
    // CatalogFree is 137.
    State.CatalogFree = CAPACITY - inUse;
    // Total blocks come from the block 1 bounds. A start of 20 and an end of 800 give 780.
    State.TotalBlocks = int32_t(AreaEnd) - int32_t(AreaStart);
    State.FreeBlocks = State.TotalBlocks - usedBlocks;

    // The log is made from the raw entries before they are decoded.
    WriteDirLog();

    for (const Entry& entry : EntryList) {
        CatalogRecord rec;
        rec.RawSize = ENTRY_SIZE;
        std::memcpy(rec.Raw.data(), entry.data(), ENTRY_SIZE);
        DecodeEntry(rec);
        State.Catalog.push_back(std::move(rec));
    }
    return true;
}

void CBKFloppyImage_DaleOS::DecodeEntry(CatalogRecord& rec)
{
    // A record with no raw bytes is left untouched.
    if (rec.RawSize == 0)
        return;
    const uint8_t* raw = rec.Raw.data();
    const uint16_t flags = Word(raw, FLAGS_AT);
    rec.Kind = KIND_FILE;
    rec.Attr = 0;
    if (!(flags & FLAG_IN_USE))
        rec.Attr |= ATTR_DELETED;
    if (flags & FLAG_READONLY)
        rec.Attr |= ATTR_READONLY;
    // Either the end bit or the system bit marks the record as a system file. The reverse mapping
    // is in EncodeEntry.
    if (flags & (FLAG_END | FLAG_SYSTEM))
        rec.Attr |= ATTR_SYSTEM;
    // The name is the first 16 bytes, converted through CharTable and trimmed.
    rec.Name = Trim(BKToWide(raw, NAME_SIZE, CharTable));
    rec.ParentDir = 0;
    rec.DirNum = 0;
    rec.LoadAddr = Word(raw, LOAD_ADDRESS_AT);
    rec.Length = Word(raw, LENGTH_AT);
    rec.StartBlock = Word(raw, START_BLOCK_AT);
    rec.SizeBlocks = static_cast<uint32_t>(BlocksForLength(static_cast<int32_t>(rec.Length)));
}

void CBKFloppyImage_DaleOS::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    // A record that already holds raw bytes is changed only when updateOnly is set. A fresh record
    // starts zeroed.
    if (rec.RawSize != 0 && !updateOnly)
        return;
    uint8_t* raw = rec.Raw.data();
    if (!updateOnly) {
        rec.Raw.fill(0);
        rec.RawSize = ENTRY_SIZE;
    }
    WideToBK(CropName(rec.Name, NAME_SIZE), raw, NAME_SIZE, true);
    uint16_t flags = 0;
    if (!(rec.Attr & ATTR_DELETED))
        flags |= FLAG_IN_USE;
    if (rec.Attr & ATTR_READONLY)
        flags |= FLAG_READONLY;
    if (rec.Attr & ATTR_SYSTEM)
        flags |= FLAG_END | FLAG_SYSTEM;
    PutWord(raw, LOAD_ADDRESS_AT, rec.LoadAddr);
    PutWord(raw, LENGTH_AT, rec.Length);
    PutWord(raw, START_BLOCK_AT, rec.StartBlock);
    PutWord(raw, FLAGS_AT, flags);
    // Bytes 24-27 of the entry are filled with 0xFF.
    std::memset(raw + UNUSED_AT, 0xFF, ENTRY_SIZE - UNUSED_AT);
}

bool CBKFloppyImage_DaleOS::LoadFileData(CatalogRecord& rec, uint8_t* buffer)
{
    return LoadContiguousFile(rec, buffer);
}

void CBKFloppyImage_DaleOS::WriteDirLog()
{
    CDirLog log;
    // When the log cannot be opened, nothing is written.
    if (!log.IsOpen())
        return;
    log.Write("N#  Name            status start  address length\n");
    int index = 0;
    for (const Entry& entry : EntryList) {
        const uint8_t* raw = entry.data();
        // The index starts at 0 and counts deleted entries too. Start block, address and length
        // are printed in octal.
        log.Printf("%03d %-16s  %-6s %06o %06o  %06o\n", index++, CDirLog::NameField(raw, NAME_SIZE).c_str(),
                   StatusText(Word(raw, FLAGS_AT)).c_str(), Word(raw, START_BLOCK_AT), Word(raw, LOAD_ADDRESS_AT),
                   Word(raw, LENGTH_AT));
    }
}
