/*
 * Reads the single fixed-size catalog area at CATALOG_BLOCK into CatalogBuffer, decodes each entry
 * into a CatalogRecord and derives the disk counters from them. StoreCatalog writes that same
 * buffer back unchanged, so CatalogBuffer and the Entries pointer into it are the state shared by
 * loading, storing and the dump. DecodeEntry and EncodeEntry convert between a record and its own
 * Raw copy, never the buffer. WriteDirLog runs after each load and before each store, dumping the
 * raw entries the buffer holds.
 */
#include "imgos/BKFloppyImage_Holography.h"

#include <algorithm>
#include <cstring>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/DirLog.h"

namespace {

// Entry fields.
constexpr size_t START_BLOCK_AT = 16;
// Byte offsets inside a 24-byte entry; the first NAME_SIZE bytes are the name, and a block count
// of zero ends the catalog.
constexpr size_t BLOCK_COUNT_AT = 18;
constexpr size_t LOAD_ADDRESS_AT = 20;
constexpr size_t START_ADDRESS_AT = 22;

// The dump's header; the byte 0xE0 stands where a letter would.
constexpr char DIRLOG_HEADER[] = "N#  FileName         block  length load.ad st\xE0rt.ad\n";

// Reads a little-endian word: bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* p, size_t at)
{
    return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}

// Keeps only the low 16 bits, so 0x12345 is stored as 0x2345.
void PutWord(uint8_t* p, size_t at, uint64_t value)
{
    p[at] = static_cast<uint8_t>(value & 0xFF);
    p[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

CBKFloppyImage_Holography::CBKFloppyImage_Holography(const ParseResult& image)
    : CBKFloppyImage_Prototype(image), CatalogBuffer(CATALOG_SIZE, 0)
{
    Entries = CatalogBuffer.data();
}

CBKFloppyImage_Holography::~CBKFloppyImage_Holography() = default;

uint32_t CBKFloppyImage_Holography::ExtraColumnTitleId()
{
    return START_ADDRESS_TITLE_ID;
}

// Six octal digits, zero padded: a start address of 01000 shows as "001000".
std::u16string CBKFloppyImage_Holography::ExtraColumnText(const CatalogRecord& rec)
{
    return FormatWide(u"%06o", uint32_t(Word(rec.Raw.data(), START_ADDRESS_AT)));
}

bool CBKFloppyImage_Holography::LoadCatalog()
{
    // Without the buffer there is nowhere to read the catalog into.
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    if (!CBKFloppyImage_Prototype::LoadCatalog())
        return false;
    // Clearing first means a short read cannot leave entries from an earlier load behind.
    std::fill(CatalogBuffer.begin(), CatalogBuffer.end(), 0);
    if (!SeekAndRead(CATALOG_BLOCK, CatalogBuffer.data(), CATALOG_SIZE)) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    EntryCount = 0;
    int64_t usedBlocks = 0;
    // Stops at the first entry with no blocks or after CAPACITY entries; only the entries before
    // it are counted in EntryCount and dumped.
    for (int32_t i = 0; i < CAPACITY; ++i) {
        const uint8_t* entry = Entries + size_t(i) * ENTRY_SIZE;
        if (Word(entry, BLOCK_COUNT_AT) == 0)
            break;
        ++EntryCount;
        CatalogRecord rec;
        rec.RawSize = ENTRY_SIZE;
        std::memcpy(rec.Raw.data(), entry, ENTRY_SIZE);
        DecodeEntry(rec);
        usedBlocks += rec.SizeBlocks;
        State.Catalog.push_back(std::move(rec));
    }
    // Small images are treated as full-sized: an image of 1600 blocks or fewer still counts as
    // 1600, so TotalBlocks is 1600 - 33 = 1567.
    const uint32_t diskBlocks = std::max(ImageInfo.ImageSize / BlockSize, MIN_DISK_BLOCKS);
    State.CatalogCapacity = CAPACITY;
    State.CatalogFree = CAPACITY - EntryCount;
    State.TotalBlocks = static_cast<int32_t>(diskBlocks - FIRST_DATA_BLOCK);
    State.FreeBlocks = static_cast<int32_t>(State.TotalBlocks - usedBlocks);
    WriteDirLog();
    return true;
}

bool CBKFloppyImage_Holography::StoreCatalog()
{
    // Dumps what the buffer holds before anything can fail.
    WriteDirLog();
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    if (!SeekAndWrite(CATALOG_BLOCK, CatalogBuffer.data(), CATALOG_SIZE)) {
        LastError = IMAGE_ERROR_WRITE;
        return false;
    }
    return true;
}

void CBKFloppyImage_Holography::DecodeEntry(CatalogRecord& rec)
{
    if (rec.RawSize == 0)
        return;
    const uint8_t* raw = rec.Raw.data();
    rec.Name = Trim(BKToWide(raw, NAME_SIZE, CharTable));
    rec.Attr = 0;
    rec.Kind = KIND_FILE;
    rec.ParentDir = 0;
    rec.DirNum = 0;
    rec.LoadAddr = Word(raw, LOAD_ADDRESS_AT);
    rec.SizeBlocks = Word(raw, BLOCK_COUNT_AT);
    // Files always occupy whole blocks, so the length is the block count times 512.
    rec.Length = rec.SizeBlocks * 512;
    rec.StartBlock = Word(raw, START_BLOCK_AT);
    // Date carries the start-address word; EncodeEntry writes it back to the same place, so it is
    // kept as it was.
    rec.Date = Word(raw, START_ADDRESS_AT);
}

void CBKFloppyImage_Holography::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    // A record that already has raw bytes is kept as it is unless only its fields are being
    // updated.
    if (rec.RawSize != 0 && !updateOnly)
        return;
    uint8_t* raw = rec.Raw.data();
    // A new entry starts from zeroed bytes, so bytes not written below stay 0; with updateOnly the
    // other bytes of Raw are kept.
    if (!updateOnly) {
        rec.Raw.fill(0);
        rec.RawSize = ENTRY_SIZE;
    }
    WideToBK(CropName(rec.Name, NAME_SIZE), raw, NAME_SIZE, true);
    PutWord(raw, LOAD_ADDRESS_AT, rec.LoadAddr);
    PutWord(raw, BLOCK_COUNT_AT, rec.SizeBlocks);
    PutWord(raw, START_BLOCK_AT, rec.StartBlock);
    PutWord(raw, START_ADDRESS_AT, static_cast<uint64_t>(rec.Date));
}

bool CBKFloppyImage_Holography::LoadFileData(CatalogRecord& rec, uint8_t* buffer)
{
    return LoadContiguousFile(rec, buffer);
}

void CBKFloppyImage_Holography::WriteDirLog()
{
    CDirLog log;
    // Writes nothing when the log could not be opened.
    if (!log.IsOpen())
        return;
    log.Write(DIRLOG_HEADER);
    for (int32_t i = 0; i < EntryCount; ++i) {
        const uint8_t* entry = Entries + size_t(i) * ENTRY_SIZE;
        log.Printf("%03d %-16s %06o %06o %06o  %06o\n", i, CDirLog::NameField(entry, NAME_SIZE).c_str(),
                   Word(entry, START_BLOCK_AT), Word(entry, BLOCK_COUNT_AT), Word(entry, LOAD_ADDRESS_AT),
                   Word(entry, START_ADDRESS_AT));
    }
}
