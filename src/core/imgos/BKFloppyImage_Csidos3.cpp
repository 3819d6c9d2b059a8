/*
 * Reads and edits a catalog made of a fixed run of blocks. Each entry holds a status (the parent
 * directory plus one when live, or a deleted, bad, hole, none or end mark), flags, an 11-byte
 * name, a byte that holds the memory pages or a directory number, and a start block, load word and
 * length; each file's data is one contiguous run of blocks. ReadCatalogBlocks loads every entry up
 * to the end mark into EntryQueue, which is the one in-memory catalog that every other method
 * searches and edits. Each change first copies the queue, then edits it, then hands both copies to
 * StoreChange. AddFile puts a file into a hole or deleted entry big enough for it and splits off
 * the rest as a new hole. When nothing fits it asks for Squeeze, which moves data down and
 * describes the free space again, following catalog order or, when that order does not match the
 * disk, disk order.
 */
#include "imgos/BKFloppyImage_Csidos3.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/DirLog.h"

namespace {

constexpr uint32_t EXTRA_COLUMN_TITLE_ID = 723;  // "Тип БК;стр0:стр1"
constexpr uint8_t DIR_NUMBER_LIMIT = 200;        // directory numbers 1..199
constexpr int32_t HIDDEN_PARENT_FROM = 192;      // shown in the root, marked H
constexpr size_t SPLIT_QUEUE_LIMIT = 199;        // a split needs room for one more entry
constexpr uint8_t FLAG_PROTECTED = 0x80;
// Lengths up to this are stored in bytes; longer ones are stored in blocks, with
// PAGE_LENGTH_IN_BLOCKS set in Byte13.
constexpr uint32_t MAX_LENGTH_WORD = 0xFFFF;
// A directory entry whose load word is 1..127 is a link.
constexpr uint16_t MAX_LINK_LOAD = 127;

// Both separators are accepted, so a host path of either style gives its last component.
bool IsSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

// Where the extension of the name's last path component begins (at its
// dot), or npos when it has none: "." and "..", and a component whose only
// dot is its first character, have no extension.
size_t ExtensionAt(const std::u16string& name)
{
    // For "dir/file.bin", begin is 4 and the component is "file.bin", whose dot is at 4, so 8 is
    // returned. For ".profile" the dot is at 0, so npos is returned.
    size_t begin = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsSeparator(name[i]))
            begin = i + 1;
    }
    const std::u16string_view component(name.data() + begin, name.size() - begin);
    if (component == u"." || component == u"..")
        return std::u16string::npos;
    const size_t dot = component.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0)
        return std::u16string::npos;
    return begin + dot;
}

// Stem and extension (without its dot) of the name's last path component.
void SplitName(const std::u16string& name, std::u16string& stem, std::u16string& ext)
{
    // For "dir\\game.tar.gz", rfind takes the last dot, so stem is "game.tar" and ext is "gz".
    size_t begin = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsSeparator(name[i]))
            begin = i + 1;
    }
    const size_t dot = ExtensionAt(name);
    if (dot == std::u16string::npos) {
        stem = name.substr(begin);
        ext.clear();
        return;
    }
    stem = name.substr(begin, dot - begin);
    ext = name.substr(dot + 1);
}

bool IsOctalDigitBelow8(char16_t c)
{
    return c >= u'0' && c <= u'7';
}

// The whole Name is zeroed first, so a short text leaves none of the old bytes behind; no
// terminator is copied.
void PutNameText(Csidos3Entry& e, const char* text)
{
    std::memset(e.Name, 0, sizeof e.Name);
    std::memcpy(e.Name, text, std::strlen(text));
}

}  // namespace

// Each table undoes the other: for example, PageToCodeTable[0] is 6 and PageCodeTable[6] is 0, and
// PageToCodeTable[5] is 1 and PageCodeTable[1] is 5.
const std::array<uint8_t, 8> CBKFloppyImage_Csidos3::PageCodeTable = {1, 5, 2, 3, 4, 7, 0, 6};
const std::array<uint8_t, 8> CBKFloppyImage_Csidos3::PageToCodeTable = {6, 0, 2, 3, 4, 1, 7, 5};

CBKFloppyImage_Csidos3::CBKFloppyImage_Csidos3(const ParseResult& image) : CBKFloppyImage_Prototype(image)
{
    CanAdd = true;
    CanDelete = true;
    CanRename = true;
    CanChangeAddress = true;
}

CBKFloppyImage_Csidos3::~CBKFloppyImage_Csidos3() = default;

// Statuses hold the parent plus one, so directory numbers run from 0 to 199 below this limit.
void CBKFloppyImage_Csidos3::ConfigureDirectories()
{
    State.HasDirs = true;
    State.DirNumberLimit = DIR_NUMBER_LIMIT;
}

// ---- Entry rules ----------------------------------------------------------------------

Csidos3Entry CBKFloppyImage_Csidos3::EntryFromRaw(const CatalogRecord& rec)
{
    // The record's Raw must hold at least ENTRY_SIZE bytes; the entry is copied byte for byte.
    Csidos3Entry e;
    std::memcpy(&e, rec.Raw.data(), ENTRY_SIZE);
    return e;
}

void CBKFloppyImage_Csidos3::EntryToRaw(const Csidos3Entry& e, CatalogRecord& rec)
{
    std::memcpy(rec.Raw.data(), &e, ENTRY_SIZE);
    rec.RawSize = ENTRY_SIZE;
}

// An entry with an empty extension and start block 0 reads as a directory, whatever its other
// bytes hold.
bool CBKFloppyImage_Csidos3::IsDirectoryEntry(const Csidos3Entry& e)
{
    return e.Ext[0] == 0 && e.Ext[1] == 0 && e.Start == 0;
}

// The status is the directory number plus one, so status 1 is the root, 0, and status 5 is
// directory 4.
bool CBKFloppyImage_Csidos3::InDirectory(const Csidos3Entry& e, int32_t dir)
{
    return e.Status >= 1 && e.Status <= STATUS_MAX_LIVE && int32_t(e.Status) - 1 == dir;
}

// Parents from 192 up, that is status 193 up to STATUS_MAX_LIVE, are also shown in the root.
bool CBKFloppyImage_Csidos3::ShownInRoot(const Csidos3Entry& e)
{
    return e.Status >= 1 && e.Status <= STATUS_MAX_LIVE && int32_t(e.Status) - 1 >= HIDDEN_PARENT_FROM;
}

bool CBKFloppyImage_Csidos3::IsFree(const Csidos3Entry& e)
{
    return e.Status == STATUS_HOLE || e.Status == STATUS_DELETED;
}

// The flag in Byte13 selects the unit: Length 300 with the flag set means 300 * BlockSize bytes,
// and without it means 300 bytes.
uint32_t CBKFloppyImage_Csidos3::EntryLengthBytes(const Csidos3Entry& e) const
{
    return (e.Byte13 & PAGE_LENGTH_IN_BLOCKS) ? uint32_t(e.Length) * BlockSize : e.Length;
}

uint32_t CBKFloppyImage_Csidos3::EntryBlocks(const Csidos3Entry& e) const
{
    return (e.Byte13 & PAGE_LENGTH_IN_BLOCKS) ? e.Length : uint32_t(BlocksForLength(e.Length));
}

// With 512-byte blocks, 70000 bytes becomes (70000 + 511) / 512 = 137 blocks with the flag set.
// 65535 bytes stays in bytes with the flag cleared. The block count is capped at 0xFFFF.
void CBKFloppyImage_Csidos3::SetEntryLength(Csidos3Entry& e, uint32_t length) const
{
    if (length <= MAX_LENGTH_WORD) {
        e.Length = static_cast<uint16_t>(length);
        e.Byte13 = static_cast<uint8_t>(e.Byte13 & ~PAGE_LENGTH_IN_BLOCKS);
        return;
    }
    const uint64_t blocks = (uint64_t(length) + BlockSize - 1) / BlockSize;
    e.Length = static_cast<uint16_t>(std::min<uint64_t>(blocks, MAX_LENGTH_WORD));
    e.Byte13 = static_cast<uint8_t>(e.Byte13 | PAGE_LENGTH_IN_BLOCKS);
}

// The length is compared in the entry's own unit. It returns 1 when the entry is larger, 0 on an
// exact fit and -1 when it is too small. With 512-byte blocks, an entry of 10 blocks and a length
// of 4700 bytes give want = 10, so 0.
int CBKFloppyImage_Csidos3::EntryFits(const Csidos3Entry& e, uint32_t length) const
{
    uint64_t want = length;
    if (e.Byte13 & PAGE_LENGTH_IN_BLOCKS)
        want = (uint64_t(length) + BlockSize - 1) / BlockSize;
    if (want < e.Length)
        return 1;
    return want == e.Length ? 0 : -1;
}

// A little-endian word taken from header bytes 2-3 of the first catalog block.
uint16_t CBKFloppyImage_Csidos3::DiskSizeBlocks() const
{
    return static_cast<uint16_t>(CatalogHeader[2] | (CatalogHeader[3] << 8));
}

// The real end of the image in blocks; data is never placed at or past it, whatever the header
// says.
uint32_t CBKFloppyImage_Csidos3::PlacementLimit() const
{
    return ImageInfo.ImageSize / BlockSize;
}

// ---- Page byte and host-name suffix ------------------------------------------------------

std::u16string CBKFloppyImage_Csidos3::PageSuffix(uint8_t p)
{
    // For a byte whose bits 4-6 hold 5 and bits 0-2 hold 1, the table gives pages 7 and 5, so the
    // result is "#7!5" with PAGE_BK11 set and "#7-5" without it.
    return FormatWide(u"#%d%s%d", int(PageCodeTable[(p >> 4) & 7]), (p & PAGE_BK11) ? u"!" : u"-",
                      int(PageCodeTable[p & 7]));
}

namespace {

constexpr size_t PAGE_SUFFIX_SIZE = 4;  // "#" page "!" or "-" page

// Where the page suffix of a host name begins (at its "#"), or npos. In an
// extension the last "#" with at least three characters after it begins
// one; a name without an extension ends in one only in the exact form that
// extraction writes, and keeps a stem in front of it.
size_t PageSuffixAt(const std::u16string& name)
{
    const size_t dot = ExtensionAt(name);
    if (dot != std::u16string::npos) {
        const size_t hash = name.rfind(u'#');
        if (hash != std::u16string::npos && hash > dot && name.size() - hash - 1 >= PAGE_SUFFIX_SIZE - 1)
            return hash;
        return std::u16string::npos;
    }
    // "game#7!5" has 8 characters, so hash is 4, and name[3] 'e' is a stem character, so 4 is
    // returned. "#7!5" alone has no stem in front and is refused. With an extension, as in
    // "game.bin#7!5", the characters after the '#' are not checked here.
    if (name.size() <= PAGE_SUFFIX_SIZE)
        return std::u16string::npos;
    const size_t hash = name.size() - PAGE_SUFFIX_SIZE;
    const char16_t model = name[hash + 2];
    if (name[hash] != u'#' || IsSeparator(name[hash - 1]) || !IsOctalDigitBelow8(name[hash + 1]) ||
        (model != u'!' && model != u'-') || !IsOctalDigitBelow8(name[hash + 3]))
        return std::u16string::npos;
    return hash;
}

}  // namespace

uint8_t CBKFloppyImage_Csidos3::TakePageSuffix(std::u16string& name)
{
    // Without a suffix, or for a suffix character that is not valid, pages 7 and 5 with the BK11
    // mark are used. These give PageToCodeTable values 5 and 1, so 5 * 16 + 1 = 81 plus PAGE_BK11.
    int page0 = 7;
    int page1 = 5;
    bool bk11 = true;
    const size_t hash = PageSuffixAt(name);
    if (hash != std::u16string::npos) {
        const char16_t c0 = name[hash + 1];
        const char16_t model = name[hash + 2];
        const char16_t c1 = name[hash + 3];
        if (IsOctalDigitBelow8(c0))
            page0 = c0 - u'0';
        if (model == u'!')
            bk11 = true;
        else if (model == u'-')
            bk11 = false;
        if (IsOctalDigitBelow8(c1))
            page1 = c1 - u'0';
        // The suffix is cut from the name, so the name that is encoded into the entry no longer
        // carries it.
        name.erase(hash);
    }
    return static_cast<uint8_t>(PageToCodeTable[page0] * 16 + PageToCodeTable[page1] + (bk11 ? PAGE_BK11 : 0));
}

// ---- Names, encoding and decoding ---------------------------------------------------------

std::u16string CBKFloppyImage_Csidos3::DecodeName(const Csidos3Entry& e, bool directory) const
{
    std::u16string name = Trim(BKToWide(e.Name, Csidos3Entry::NAME_SIZE, CharTable));
    // Directories have no extension field; the Ext bytes are used only to tell them apart.
    if (!directory) {
        const std::u16string ext = Trim(BKToWide(e.Ext, Csidos3Entry::EXT_SIZE, CharTable));
        if (!ext.empty())
            name += u"." + ext;
    }
    return name;
}

void CBKFloppyImage_Csidos3::EncodeName(const std::u16string& name, bool directory, Csidos3Entry& e) const
{
    std::u16string stem, ext;
    SplitName(name, stem, ext);
    // The stem and extension are lowercased and cropped to their fields; a directory gets zero Ext
    // bytes, which is what IsDirectoryEntry tests for.
    WideToBK(CropName(ToLowerRus(stem), Csidos3Entry::NAME_SIZE), e.Name, Csidos3Entry::NAME_SIZE, true);
    if (directory)
        std::memset(e.Ext, 0, sizeof e.Ext);
    else
        WideToBK(ToLowerRus(CropName(ext, Csidos3Entry::EXT_SIZE)), e.Ext, Csidos3Entry::EXT_SIZE, true);
}

void CBKFloppyImage_Csidos3::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    const bool directory = (rec.Attr & ATTR_DIR) != 0;
    if (updateOnly) {
        Csidos3Entry e = EntryFromRaw(rec);
        // A name that did not change keeps its stored bytes (its case and
        // the codes a decode and encode would not give back).
        if (rec.Name != DecodeName(e, IsDirectoryEntry(e)))
            EncodeName(rec.Name, directory, e);
        // A directory keeps its load word: in a link it is the link's mark.
        if (!directory)
            e.Load = static_cast<uint16_t>(rec.LoadAddr);
        EntryToRaw(e, rec);
        return;
    }
    // A record that already has raw bytes keeps them: a new entry is only built from an empty
    // record.
    if (rec.RawSize != 0)
        return;
    rec.Raw.fill(0);
    Csidos3Entry e{};
    EncodeName(rec.Name, directory, e);
    if (rec.Attr & ATTR_PROTECTED)
        e.Flags = FLAG_PROTECTED;
    // The parent is stored plus one, so the root, 0, becomes status 1.
    e.Status = static_cast<uint8_t>(rec.ParentDir + 1);
    if (directory) {
        // The directory number is stored plus one, in the byte that holds the pages for a file.
        e.Byte13 = static_cast<uint8_t>(rec.DirNum + 1);
    } else {
        e.Load = static_cast<uint16_t>(rec.LoadAddr);
        // The page byte is taken from the low byte of Date, where AddFile puts the value from
        // TakePageSuffix.
        e.Byte13 = static_cast<uint8_t>(rec.Date & 0xFF);
        e.Start = static_cast<uint16_t>(rec.StartBlock);
        // This runs after Byte13 is set, because SetEntryLength sets or clears
        // PAGE_LENGTH_IN_BLOCKS in that same byte; the other order would lose the flag.
        SetEntryLength(e, rec.Length);
    }
    EntryToRaw(e, rec);
}

void CBKFloppyImage_Csidos3::DecodeEntry(CatalogRecord& rec)
{
    if (rec.RawSize == 0)
        return;
    Csidos3Entry e = EntryFromRaw(rec);
    const bool directory = IsDirectoryEntry(e);
    rec.Attr = 0;
    // The placeholder names are written into e and then back into Raw, so the record's raw bytes
    // carry the name that is shown.
    switch (e.Status) {
    case STATUS_DELETED:
        rec.Attr |= ATTR_DELETED;
        break;
    case STATUS_BAD:
        rec.Attr |= ATTR_BAD;
        if (e.Name[0] == 0)
            PutNameText(e, "BAD");
        break;
    case STATUS_HOLE:
        PutNameText(e, "HOLE");
        break;
    case STATUS_NONE:
        PutNameText(e, "NONE");
        break;
    default:
        break;
    }
    EntryToRaw(e, rec);
    // Entries that are not live, such as deleted, bad, hole or none, get parent 0.
    rec.ParentDir = (e.Status >= 1 && e.Status <= STATUS_MAX_LIVE) ? e.Status - 1 : 0;
    rec.Name = DecodeName(e, directory);
    if (directory) {
        rec.Attr |= ATTR_DIR;
        rec.Kind = KIND_DIR;
        // Byte13 holds the number plus one, so 5 gives directory 4, and 0 gives -1, which
        // LoadCatalog does not mark.
        rec.DirNum = int32_t(e.Byte13) - 1;
        rec.Date = 0;
        if (e.Load >= 1 && e.Load <= MAX_LINK_LOAD) {
            rec.Attr |= ATTR_LINK;
            rec.Kind = KIND_LINK;
        }
    } else {
        rec.Kind = KIND_FILE;
        rec.DirNum = 0;
        // For a file, Date carries the page byte, which DecorateExportName and ExtraColumnText
        // read back.
        rec.Date = e.Byte13;
    }
    if (e.Flags & FLAG_PROTECTED)
        rec.Attr |= ATTR_PROTECTED;
    rec.LoadAddr = e.Load;
    rec.StartBlock = e.Start;
    if (e.Byte13 & PAGE_LENGTH_IN_BLOCKS) {
        rec.Length = uint32_t(e.Length) * BlockSize;
        rec.SizeBlocks = e.Length;
    } else {
        rec.Length = e.Length;
        rec.SizeBlocks = uint32_t(BlocksForLength(e.Length));
    }
}

// ---- Extra column and export name ------------------------------------------------------------

uint32_t CBKFloppyImage_Csidos3::ExtraColumnTitleId()
{
    return EXTRA_COLUMN_TITLE_ID;
}

std::u16string CBKFloppyImage_Csidos3::ExtraColumnText(const CatalogRecord& rec)
{
    // No text is shown for a record without a whole entry, for a page byte of 0, or for an entry
    // with no start, load or length.
    if (rec.RawSize < ENTRY_SIZE)
        return {};
    const Csidos3Entry e = EntryFromRaw(rec);
    const uint8_t p = e.Byte13;
    if (p == 0 || (e.Start == 0 && e.Load == 0 && e.Length == 0))
        return {};
    return FormatWide(u"%s; %d:%d", (p & PAGE_BK11) ? u"БК11" : u"БК10", int(PageCodeTable[(p >> 4) & 7]),
                      int(PageCodeTable[p & 7]));
}

void CBKFloppyImage_Csidos3::DecorateExportName(const CatalogRecord& rec, std::u16string& hostName)
{
    // Directories and links get no suffix. Without raw bytes, the page byte is taken from the low
    // byte of Date.
    if (rec.Attr & (ATTR_DIR | ATTR_LINK))
        return;
    const uint8_t p = rec.RawSize >= ENTRY_SIZE ? rec.Raw[13] : static_cast<uint8_t>(rec.Date & 0xFF);
    hostName += PageSuffix(p);
}

// ---- Catalog read and write ----------------------------------------------------------------------

bool CBKFloppyImage_Csidos3::ReadCatalogBlocks()
{
    // CatalogValid and the queue are reset first, so a failed read leaves neither a partial
    // catalog nor a stale flag.
    CatalogValid = false;
    EntryQueue.clear();
    int32_t counted = 0;
    int64_t usedBlocks = 0;
    bool ended = false;
    for (uint32_t b = 0; b < CATALOG_BLOCKS && !ended; ++b) {
        // Each catalog block is one SECTOR_SIZE read; a failure leaves the queue empty.
        if (!SeekAndRead(FIRST_CATALOG_BLOCK + b, SectorBuffer.data(), SECTOR_SIZE)) {
            EntryQueue.clear();
            LastError = IMAGE_ERROR_READ;
            return false;
        }
        if (b == 0)
            std::copy_n(SectorBuffer.begin(), BLOCK_HEADER_SIZE, CatalogHeader.begin());
        for (size_t k = 0; k < ENTRIES_PER_BLOCK; ++k) {
            Csidos3Entry e;
            std::memcpy(&e, SectorBuffer.data() + BLOCK_HEADER_SIZE + k * ENTRY_SIZE, ENTRY_SIZE);
            // The end mark is not queued, and it stops both loops, so nothing after it is read.
            if (e.Status == STATUS_END) {
                ended = true;
                break;
            }
            EntryQueue.push_back(e);
            // Live entries and bad areas take a catalog entry and their blocks.
            if (e.Status >= 1 && e.Status <= STATUS_BAD) {
                ++counted;
                if (e.Start != 0)
                    usedBlocks += EntryBlocks(e);
            }
        }
    }
    // The free counts are derived from the entries read: free catalog entries are MAX_ENTRIES
    // minus the live and bad entries, and free blocks are the data area minus their blocks.
    State.CatalogCapacity = int32_t(MAX_ENTRIES);
    State.CatalogFree = int32_t(MAX_ENTRIES) - counted;
    State.TotalBlocks = int32_t(DiskSizeBlocks()) - int32_t(FIRST_DATA_BLOCK);
    State.FreeBlocks = static_cast<int32_t>(State.TotalBlocks - usedBlocks);
    CatalogValid = true;
    return true;
}

bool CBKFloppyImage_Csidos3::EncodeCatalogArea(CatalogArea& area)
{
    // Entries past MAX_ENTRIES are not written.
    const size_t count = std::min(EntryQueue.size(), MAX_ENTRIES);
    area.FirstBlock = FIRST_CATALOG_BLOCK;
    area.Bytes.clear();
    size_t next = 0;
    for (uint32_t b = 0; b < CATALOG_BLOCKS; ++b) {
        // Each block is zero-filled as it is added, so the unused part of a block and its
        // end-of-catalog status read as zero.
        area.Bytes.resize(size_t(b + 1) * SECTOR_SIZE, 0);
        uint8_t* block = area.Bytes.data() + size_t(b) * SECTOR_SIZE;
        if (b == 0) {
            // Block 0 gets the saved header; the other blocks get their own block number as a
            // little-endian word in their first two bytes.
            std::copy(CatalogHeader.begin(), CatalogHeader.end(), block);
        } else {
            const uint32_t number = FIRST_CATALOG_BLOCK + b;
            block[0] = static_cast<uint8_t>(number & 0xFF);
            block[1] = static_cast<uint8_t>(number >> 8);
        }
        // When the queue exactly fills a block, the next block is still added with no entries, so
        // its zeroed first entry ends the catalog.
        const size_t placed = std::min(ENTRIES_PER_BLOCK, count - next);
        for (size_t k = 0; k < placed; ++k)
            std::memcpy(block + BLOCK_HEADER_SIZE + k * ENTRY_SIZE, &EntryQueue[next + k], ENTRY_SIZE);
        next += placed;
        // A block with room left holds the end of the catalog (a zero status).
        if (placed < ENTRIES_PER_BLOCK)
            break;
    }
    return true;
}

bool CBKFloppyImage_Csidos3::WriteCatalogBlocks()
{
    // All blocks are written in one call starting at FIRST_CATALOG_BLOCK.
    CatalogArea area;
    EncodeCatalogArea(area);
    if (!SeekAndWrite(area.FirstBlock, area.Bytes.data(), area.Bytes.size())) {
        LastError = IMAGE_ERROR_WRITE;
        return false;
    }
    return true;
}

// The directory log is written before the change is stored, so it shows the queue as it was
// changed.
bool CBKFloppyImage_Csidos3::StoreChange(const std::deque<Csidos3Entry>& before)
{
    WriteDirLog();
    return StoreCatalogChange(EntryQueue, before);
}

bool CBKFloppyImage_Csidos3::LoadCatalog()
{
    if (!CBKFloppyImage_Prototype::LoadCatalog())
        return false;
    if (!ReadCatalogBlocks())
        return false;
    WriteDirLog();
    for (const Csidos3Entry& e : EntryQueue) {
        // Holes and removed directory slots are never listed.
        if (e.Status == STATUS_HOLE || e.Status == STATUS_NONE)
            continue;
        CatalogRecord rec;
        EntryToRaw(e, rec);
        DecodeEntry(rec);
        // Every live directory in the whole queue is marked, not just those of the current
        // directory, so duplicate numbers are found anywhere.
        if ((rec.Attr & ATTR_DIR) && !(rec.Attr & ATTR_DELETED) && rec.DirNum >= 0 &&
            !MarkDirNumber(static_cast<uint8_t>(rec.DirNum)))
            LastError = IMAGE_ERROR_DUP_DIR_NUMBERS;
        if (rec.ParentDir == State.CurrentDir) {
            State.Catalog.push_back(std::move(rec));
        } else if (State.CurrentDir == 0 && ShownInRoot(e)) {
            rec.Attr |= ATTR_HIDDEN;
            State.Catalog.push_back(std::move(rec));
        }
    }
    return true;
}

bool CBKFloppyImage_Csidos3::StoreCatalog()
{
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    WriteDirLog();
    return WriteCatalogBlocks();
}

// Every edit calls this first; a failed or missing read makes them fail with IMAGE_ERROR_READ.
bool CBKFloppyImage_Csidos3::CatalogReady()
{
    if (CatalogValid)
        return true;
    LastError = IMAGE_ERROR_READ;
    return false;
}

void CBKFloppyImage_Csidos3::WriteDirLog()
{
    CDirLog log;
    if (!log.IsOpen())
        return;
    log.Write("N#  Type Prot Name        status start  address length\n");
    int index = 0;
    for (const Csidos3Entry& e : EntryQueue) {
        // The name field starts at byte 2 of the entry, after Status and Flags, and covers Name
        // and Ext together.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&e);
        log.Printf("%03d %03o  %03o  %-11s  %03o   %06o %06o  %06o\n", index++, e.Status, e.Flags,
                   CDirLog::NameField(bytes + 2, Csidos3Entry::FULL_NAME_SIZE).c_str(), e.Byte13, e.Start, e.Load,
                   e.Length);
    }
}

// ---- Lookups -----------------------------------------------------------------------------------------

int32_t CBKFloppyImage_Csidos3::FindByName(const Csidos3Entry& entry, bool strict) const
{
    // Only live entries of the current directory are searched; the entries of high parents shown
    // in the root are not.
    for (size_t i = 0; i < EntryQueue.size(); ++i) {
        const Csidos3Entry& e = EntryQueue[i];
        if (!InDirectory(e, State.CurrentDir))
            continue;
        // Name and Ext are compared together, so a file and a directory can only match when the
        // file's extension is empty.
        if (std::memcmp(e.Name, entry.Name, Csidos3Entry::FULL_NAME_SIZE) != 0)
            continue;
        // With strict set, a directory entry must also have the same number byte; file entries
        // match by name alone.
        if (strict && IsDirectoryEntry(e) && e.Byte13 != entry.Byte13)
            continue;
        return int32_t(i);
    }
    return -1;
}

int32_t CBKFloppyImage_Csidos3::FindExact(const Csidos3Entry& entry) const
{
    for (size_t i = 0; i < EntryQueue.size(); ++i) {
        const Csidos3Entry& e = EntryQueue[i];
        // The root also lists the entries of high parent numbers: they are
        // found there by their stored bytes as well.
        const bool listedHere = InDirectory(e, State.CurrentDir) || (State.CurrentDir == 0 && ShownInRoot(e));
        if (listedHere && std::memcmp(&e, &entry, ENTRY_SIZE) == 0)
            return int32_t(i);
    }
    return -1;
}

// ---- Listing and directories ---------------------------------------------------------------------------

bool CBKFloppyImage_Csidos3::NextListed(CatalogRecord& out)
{
    // Only entries whose parent is the current directory are listed, and IterPos carries the
    // position between calls. At the end, the position saved on IterStack is restored.
    out.Clear();
    WriteDirLog();
    while (IterPos < EntryQueue.size()) {
        const Csidos3Entry& e = EntryQueue[IterPos++];
        if (InDirectory(e, State.CurrentDir)) {
            EntryToRaw(e, out);
            DecodeEntry(out);
            return true;
        }
    }
    if (!IterStack.empty()) {
        IterPos = IterStack.back();
        IterStack.pop_back();
    }
    return false;
}

bool CBKFloppyImage_Csidos3::ChangeDirectory(CatalogRecord& rec)
{
    if (RefusesDirectoryLoop(rec))
        return false;
    // A directory number of 200 or more cannot be a status value, so the catalog is taken to be
    // broken.
    if ((rec.Attr & ATTR_DIR) && rec.Kind == KIND_DIR && rec.DirNum >= int32_t(State.DirNumberLimit)) {
        LastError = IMAGE_ERROR_CATALOG_BROKEN;
        return false;
    }
    return CBKFloppyImage_Prototype::ChangeDirectory(rec);
}

bool CBKFloppyImage_Csidos3::DirectoryExists(CatalogRecord& rec)
{
    if (!(rec.Attr & ATTR_DIR))
        return false;
    // A record that already has raw bytes keeps them, because EncodeEntry builds only empty
    // records.
    EncodeEntry(rec, false);
    return FindByName(EntryFromRaw(rec), false) >= 0;
}

bool CBKFloppyImage_Csidos3::MakeDirectory(CatalogRecord& rec)
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (!(rec.Attr & ATTR_DIR)) {
        LastError = IMAGE_ERROR_NOT_A_DIR;
        return false;
    }
    if (!CatalogReady())
        return false;
    if (State.CurrentDir < 0 || State.CurrentDir >= int32_t(DIR_NUMBER_LIMIT)) {
        LastError = IMAGE_ERROR_CATALOG_BROKEN;
        return false;
    }
    if (RefusesNewName(rec))
        return false;
    rec.Date = 0;
    rec.ParentDir = State.CurrentDir;
    EncodeEntry(rec, false);
    Csidos3Entry entry = EntryFromRaw(rec);
    // The status is set from the current directory directly, so the lookup and the stored entry
    // both have the right parent.
    entry.Status = static_cast<uint8_t>(State.CurrentDir + 1);
    // Any entry of the same name in the current directory, file or directory, stops the new one.
    const int32_t existing = FindByName(entry, false);
    if (existing >= 0) {
        rec.DirNum = int32_t(EntryQueue[size_t(existing)].Byte13) - 1;
        LastError = IMAGE_ERROR_DIR_EXISTS;
        return false;
    }
    // Only a new directory needs a free entry.
    if (State.CatalogFree <= 0) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    // The first removed directory slot is reused. Otherwise the entry goes in before the queue's
    // last entry, so that entry stays last.
    const auto none = std::find_if(EntryQueue.begin(), EntryQueue.end(),
                                   [](const Csidos3Entry& e) { return e.Status == STATUS_NONE; });
    // Without a reusable slot, a full queue refuses the new directory even when CatalogFree is
    // above zero.
    if (none == EntryQueue.end() && EntryQueue.size() >= MAX_ENTRIES) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    const uint8_t number = AllocDirNumber();
    if (number == 0) {
        LastError = IMAGE_ERROR_NO_DIR_NUMBERS;
        return false;
    }
    // Stored plus one, matching what DecodeEntry subtracts.
    entry.Byte13 = static_cast<uint8_t>(number + 1);

    const std::deque<Csidos3Entry> before = EntryQueue;
    if (none != EntryQueue.end())
        *none = entry;
    else if (EntryQueue.empty())
        EntryQueue.push_back(entry);
    else
        EntryQueue.insert(EntryQueue.end() - 1, entry);
    // On failure the number is freed again, so the next MakeDirectory can take it.
    if (!StoreChange(before)) {
        State.DirNumberUsed[number] = false;
        return false;
    }
    State.CatalogFree -= 1;
    EntryToRaw(entry, rec);
    DecodeEntry(rec);
    return true;
}

bool CBKFloppyImage_Csidos3::RemoveSubdir(CatalogRecord& rec)
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    // A record already marked deleted counts as removed.
    if (rec.Attr & ATTR_DELETED)
        return true;
    if (!(rec.Attr & ATTR_DIR)) {
        LastError = IMAGE_ERROR_NOT_A_DIR;
        return false;
    }
    if (!CatalogReady())
        return false;
    // Raw byte 13 holds the number plus one, which is the status of its children. For example,
    // directory 4 has byte 5, and any live entry with status 5 makes the directory not empty.
    const uint8_t number = rec.Raw[13];
    for (const Csidos3Entry& e : EntryQueue) {
        if (e.Status >= 1 && e.Status <= STATUS_MAX_LIVE && e.Status == number) {
            LastError = IMAGE_ERROR_DIR_NOT_EMPTY;
            return false;
        }
    }
    const int32_t index = FindExact(EntryFromRaw(rec));
    if (index < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    const std::deque<Csidos3Entry> before = EntryQueue;
    // The slot is marked STATUS_NONE: MakeDirectory reuses it, Squeeze drops it, and it owns no
    // blocks.
    EntryQueue[size_t(index)].Status = STATUS_NONE;
    if (!StoreChange(before))
        return false;
    State.CatalogFree += 1;
    return true;
}

// ---- File data, adding and removing --------------------------------------------------------------------

bool CBKFloppyImage_Csidos3::LoadFileData(CatalogRecord& rec, uint8_t* buffer)
{
    LastError = IMAGE_ERROR_OK;
    if (rec.Attr & (ATTR_DIR | ATTR_LINK)) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    return ReadContiguousData(rec, buffer);
}

int32_t CBKFloppyImage_Csidos3::ChooseFreeEntry(uint32_t length) const
{
    // For example, a hole of 10 blocks at block 40 on a 1600-block image takes any file of up to
    // 10 blocks, since 40 + need stays within the limit.
    const uint32_t need = uint32_t(BlocksForLength(int32_t(length)));
    const uint32_t limit = PlacementLimit();
    int32_t deleted = -1;
    for (size_t i = 0; i < EntryQueue.size(); ++i) {
        const Csidos3Entry& e = EntryQueue[i];
        if (!IsFree(e))
            continue;
        // Entries without blocks, or below the data area, describe no room
        // for data; nothing is written at or past the end of the medium.
        if (EntryBlocks(e) == 0 || e.Start < FIRST_DATA_BLOCK || uint64_t(e.Start) + need > limit)
            continue;
        if (EntryFits(e, length) < 0)
            continue;
        // The first hole that fits is taken. A deleted entry is used only when no hole fits, and
        // then the first that fits.
        if (e.Status == STATUS_HOLE)
            return int32_t(i);
        if (deleted < 0)
            deleted = int32_t(i);
    }
    return deleted;
}

bool CBKFloppyImage_Csidos3::AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze)
{
    // A squeeze asked for by an earlier failed add runs first; needSqueeze is cleared on every
    // path, so it is asked for only once.
    if (needSqueeze && !Squeeze()) {
        needSqueeze = false;
        return false;
    }
    needSqueeze = false;
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (rec.Attr & (ATTR_DIR | ATTR_LINK)) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    if (!CatalogReady())
        return false;
    if (State.CurrentDir < 0 || State.CurrentDir >= int32_t(DIR_NUMBER_LIMIT)) {
        LastError = IMAGE_ERROR_CATALOG_BROKEN;
        return false;
    }
    if (RefusesNewName(rec))
        return false;

    // The page suffix is cut from the host name before encoding, and its page byte travels in Date
    // into Byte13.
    rec.Date = TakePageSuffix(rec.Name);
    rec.ParentDir = State.CurrentDir;
    EncodeEntry(rec, false);
    Csidos3Entry entry = EntryFromRaw(rec);
    entry.Status = static_cast<uint8_t>(State.CurrentDir + 1);
    EntryToRaw(entry, rec);

    // Lengths above 0xFFFF blocks cannot be stored, even in block units.
    if (uint64_t(rec.Length) > uint64_t(MAX_LENGTH_WORD) * BlockSize ||
        BlocksForLength(int32_t(rec.Length)) > State.FreeBlocks) {
        LastError = IMAGE_ERROR_DISK_FULL;
        return false;
    }
    if (State.CatalogFree <= 0) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    // Strict lookup: a file clashes with a file of the same full name. On a clash, rec is filled
    // from the existing entry.
    const int32_t existing = FindByName(entry, true);
    if (existing >= 0) {
        EntryToRaw(EntryQueue[size_t(existing)], rec);
        DecodeEntry(rec);
        LastError = IMAGE_ERROR_FILE_EXISTS;
        return false;
    }
    const int32_t chosen = ChooseFreeEntry(rec.Length);
    if (chosen < 0) {
        LastError = IMAGE_ERROR_FRAGMENTED;
        // With needSqueeze set on return, the caller can call AddFile again with it to squeeze
        // first.
        needSqueeze = true;
        return false;
    }
    const Csidos3Entry free = EntryQueue[size_t(chosen)];
    const uint32_t hole = uint32_t(RoundToBlock(int32_t(EntryLengthBytes(free))));
    const uint32_t need = uint32_t(RoundToBlock(int32_t(rec.Length)));
    // With 512-byte blocks, a 20-block hole and a 12-block file give a new hole at start + 12 of 8
    // * 512 bytes, placed right after the file so catalog order follows the disk.
    const bool split = need < hole;
    // A split takes one more catalog entry; a full queue asks for a squeeze instead.
    if (split && EntryQueue.size() >= SPLIT_QUEUE_LIMIT) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        needSqueeze = true;
        return false;
    }

    // From here on the queue changes: keep it, so that a failure leaves the
    // catalog in memory as it was.
    const std::deque<Csidos3Entry> before = EntryQueue;
    entry.Start = free.Start;
    EntryQueue[size_t(chosen)] = entry;
    if (split) {
        EntryQueue.insert(EntryQueue.begin() + chosen + 1, MakeHole(entry.Start + need / BlockSize, hole - need));
    }
    // The data is written before the catalog. If the write fails, the queue is put back, so no
    // entry names data that was never written.
    if (!WriteContiguousData(entry.Start, data, rec.Length)) {
        EntryQueue = before;
        return false;
    }
    if (!StoreChange(before))
        return false;
    State.CatalogFree -= 1;
    State.FreeBlocks -= BlocksForLength(int32_t(rec.Length));
    EntryToRaw(entry, rec);
    DecodeEntry(rec);
    return true;
}

bool CBKFloppyImage_Csidos3::RemoveFile(CatalogRecord& rec, bool force)
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (rec.Attr & (ATTR_DIR | ATTR_LINK)) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    if (rec.Attr & ATTR_DELETED)
        return true;
    if (!CatalogReady())
        return false;
    const int32_t index = FindExact(EntryFromRaw(rec));
    if (index < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    Csidos3Entry& e = EntryQueue[size_t(index)];
    if ((e.Flags & FLAG_PROTECTED) && !force) {
        LastError = IMAGE_ERROR_PROTECTED;
        return false;
    }
    const std::deque<Csidos3Entry> before = EntryQueue;
    // The block count is read before the status changes; the entry keeps its start and length, so
    // it becomes free room that ChooseFreeEntry can reuse.
    const uint32_t freed = EntryBlocks(e);
    e.Status = STATUS_DELETED;
    if (!StoreChange(before))
        return false;
    State.CatalogFree += 1;
    State.FreeBlocks += int32_t(freed);
    return true;
}

bool CBKFloppyImage_Csidos3::UpdateEntry(CatalogRecord& rec)
{
    LastError = IMAGE_ERROR_OK;
    if (!CatalogReady())
        return false;
    const int32_t index = FindExact(EntryFromRaw(rec));
    if (index < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    // RefusesRename runs before the updated record is built, so a refused rename changes neither
    // rec nor the queue.
    if (RefusesRename(rec))
        return false;
    const CatalogRecord updated = UpdatedEntry(rec);
    const Csidos3Entry entry = EntryFromRaw(updated);
    // The old and new name bytes are passed with the index of any holder of the new name, so an
    // entry keeping its own name is not refused.
    if (RefusesTakenName(EntryQueue[size_t(index)].Name, entry.Name, Csidos3Entry::FULL_NAME_SIZE,
                         FindByName(entry, false)))
        return false;
    const std::deque<Csidos3Entry> before = EntryQueue;
    rec = updated;
    EntryQueue[size_t(index)] = entry;
    return StoreChange(before);
}

// ---- Squeeze -------------------------------------------------------------------------------------------------

bool CBKFloppyImage_Csidos3::CatalogOrderSound(uint32_t& runningEnd, uint32_t& usedBlocks) const
{
    // Entries with blocks must follow one another on the disk in queue order. For example, one at
    // 20 for 5 blocks followed by one at 25 is sound, but a following one at 22 is not.
    runningEnd = FIRST_DATA_BLOCK;
    usedBlocks = 0;
    const uint32_t limit = PlacementLimit();
    for (const Csidos3Entry& e : EntryQueue) {
        if (e.Status == STATUS_NONE)
            continue;
        const uint32_t blocks = EntryBlocks(e);
        if (blocks == 0)
            continue;
        if (e.Start < runningEnd)
            return false;
        runningEnd = uint32_t(e.Start) + blocks;
        // Only used entries are checked against the image end and counted. These outputs are what
        // AppendTrailingHole uses.
        if (!IsFree(e)) {
            usedBlocks += blocks;
            if (runningEnd > limit)
                return false;
        }
    }
    return true;
}

bool CBKFloppyImage_Csidos3::MoveData(uint32_t from, uint32_t to, uint32_t blocks, int32_t& error)
{
    // Data only moves down, within the data area, and never past the image end.
    if (to < FIRST_DATA_BLOCK || to > from || uint64_t(to) + blocks > PlacementLimit()) {
        error = IMAGE_ERROR_CATALOG_BROKEN;
        return false;
    }
    return MoveBlocksDown(from, to, blocks, error);
}

bool CBKFloppyImage_Csidos3::SqueezeMove(size_t freeIndex, int32_t& error)
{
    Csidos3Entry free = EntryQueue[freeIndex];
    Csidos3Entry file = EntryQueue[freeIndex + 1];
    // For example, a free entry at 30 for 5 blocks followed by a file at 35 for 10 blocks: the
    // file moves to 30 and the free entry starts at 40, and the two entries swap places.
    const uint32_t blocks = EntryBlocks(file);
    if (blocks != 0) {
        const uint32_t target = free.Start;
        if (!MoveData(file.Start, target, blocks, error))
            return false;
        file.Start = static_cast<uint16_t>(target);
        free.Start = static_cast<uint16_t>(target + blocks);
    }
    EntryQueue[freeIndex] = file;
    EntryQueue[freeIndex + 1] = free;
    // The catalog is stored after each move, so the disk catalog matches the data moved so far; a
    // swap without blocks needs no store.
    return blocks == 0 || StoreSqueezeStep(error);
}

bool CBKFloppyImage_Csidos3::SqueezeWalk(int32_t& error)
{
    size_t i = 0;
    while (i < EntryQueue.size()) {
        WriteDirLog();
        Csidos3Entry& e = EntryQueue[i];
        // Entries that stand for no blocks are dropped, and i stays put so the entry now at i is
        // examined next.
        if (e.Status == STATUS_NONE || (IsFree(e) && EntryBlocks(e) == 0)) {
            // Nothing but a catalog entry: a removed directory's slot, or a
            // free entry that describes no blocks.
            EntryQueue.erase(EntryQueue.begin() + i);
            continue;
        }
        if (!IsFree(e)) {
            ++i;
            continue;
        }
        // A free entry that is last becomes a clean hole: its name, flags, pages and load are
        // cleared, and only the length-unit flag in Byte13 is kept.
        if (i + 1 == EntryQueue.size()) {
            e.Status = STATUS_HOLE;
            e.Flags = 0;
            std::memset(e.Name, 0, sizeof e.Name);
            std::memset(e.Ext, 0, sizeof e.Ext);
            e.Byte13 = static_cast<uint8_t>(e.Byte13 & PAGE_LENGTH_IN_BLOCKS);
            e.Load = 0;
            break;
        }
        const Csidos3Entry& next = EntryQueue[i + 1];
        if (next.Status == STATUS_NONE || (IsFree(next) && EntryBlocks(next) == 0)) {
            EntryQueue.erase(EntryQueue.begin() + i + 1);
            continue;
        }
        if (IsFree(next)) {
            // Both lengths are rounded up to whole blocks, so the merged entry covers all their
            // blocks; then i stays put to look at the next neighbour.
            const uint32_t merged =
                uint32_t(RoundToBlock(int32_t(EntryLengthBytes(e)))) + uint32_t(RoundToBlock(int32_t(EntryLengthBytes(next))));
            SetEntryLength(e, merged);
            EntryQueue.erase(EntryQueue.begin() + i + 1);
            continue;
        }
        if (next.Status == STATUS_BAD) {
            // Bad blocks stay where they are; the free area stays before them.
            ++i;
            continue;
        }
        // The free entry moves past the file; incrementing i brings it back under test at its new
        // place.
        if (!SqueezeMove(i, error))
            return false;
        ++i;
    }
    return true;
}

void CBKFloppyImage_Csidos3::AppendTrailingHole(uint32_t runningEnd, uint32_t usedBlocks)
{
    // Nothing is added when the queue already ends in a hole or is full.
    if (!EntryQueue.empty() && EntryQueue.back().Status == STATUS_HOLE)
        return;
    if (EntryQueue.size() >= MAX_ENTRIES)
        return;
    const uint32_t diskEnd = std::min<uint32_t>(DiskSizeBlocks(), PlacementLimit());
    if (diskEnd <= runningEnd)
        return;
    // The hole is the blocks not used, capped by the room behind runningEnd. For example, total
    // 1580, used 1000, runningEnd 1200 and diskEnd 1600 give min(580, 400) = 400 blocks.
    int64_t blocks = int64_t(State.TotalBlocks) - usedBlocks;
    blocks = std::min<int64_t>(blocks, diskEnd - runningEnd);
    if (blocks <= 0)
        return;
    EntryQueue.push_back(MakeHole(runningEnd, uint32_t(blocks) * BlockSize));
}

Csidos3Entry CBKFloppyImage_Csidos3::MakeHole(uint32_t start, uint32_t lengthBytes) const
{
    Csidos3Entry hole{};
    hole.Status = STATUS_HOLE;
    hole.Start = static_cast<uint16_t>(start);
    // SetEntryLength picks bytes or blocks, so a large hole is described in blocks.
    SetEntryLength(hole, lengthBytes);
    return hole;
}

bool CBKFloppyImage_Csidos3::HoldsData(const Csidos3Entry& e) const
{
    // Bad entries are included: their blocks are kept where they are, as for files.
    return !IsFree(e) && e.Status != STATUS_NONE && EntryBlocks(e) != 0;
}

std::vector<size_t> CBKFloppyImage_Csidos3::DataInDiskOrder() const
{
    std::vector<size_t> order;
    for (size_t i = 0; i < EntryQueue.size(); ++i) {
        if (HoldsData(EntryQueue[i]))
            order.push_back(i);
    }
    // A stable sort keeps the queue order for entries with the same start.
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return EntryQueue[a].Start < EntryQueue[b].Start; });
    return order;
}

bool CBKFloppyImage_Csidos3::DataLayoutSound(const std::vector<size_t>& order) const
{
    uint32_t next = FIRST_DATA_BLOCK;
    for (size_t index : order) {
        const Csidos3Entry& e = EntryQueue[index];
        const uint32_t end = uint32_t(e.Start) + EntryBlocks(e);
        // Data must not start below the data area, overlap the previous run or pass the image end.
        if (e.Start < next || end > PlacementLimit())
            return false;
        next = end;
    }
    return true;
}

void CBKFloppyImage_Csidos3::DescribeFreeSpace()
{
    // All free and removed entries are dropped and rebuilt from the gaps between data runs in disk
    // order.
    std::erase_if(EntryQueue, [](const Csidos3Entry& e) { return IsFree(e) || e.Status == STATUS_NONE; });
    struct Gap {
        size_t Before;  // queue index of the entry that the HOLE goes in front of
        uint32_t Start;
        uint32_t Blocks;
    };
    std::vector<Gap> gaps;
    uint32_t next = FIRST_DATA_BLOCK;
    for (size_t index : DataInDiskOrder()) {
        const Csidos3Entry& e = EntryQueue[index];
        if (e.Start > next)
            gaps.push_back({index, next, e.Start - next});
        next = std::max<uint32_t>(next, uint32_t(e.Start) + EntryBlocks(e));
    }
    const uint32_t diskEnd = std::min<uint32_t>(DiskSizeBlocks(), PlacementLimit());
    if (diskEnd > next)
        gaps.push_back({EntryQueue.size(), next, diskEnd - next});
    // From the back of the queue, so that the indexes in front stay valid and
    // the free area behind the last file is described first.
    std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.Before > b.Before; });
    // Once the queue reaches MAX_ENTRIES, the remaining gaps get no hole; the sort puts the gap at
    // the end first, so it is the one kept.
    for (const Gap& g : gaps) {
        if (EntryQueue.size() >= MAX_ENTRIES)
            break;
        EntryQueue.insert(EntryQueue.begin() + g.Before, MakeHole(g.Start, g.Blocks * BlockSize));
    }
}

bool CBKFloppyImage_Csidos3::SqueezeInDiskOrder()
{
    const std::vector<size_t> order = DataInDiskOrder();
    if (!DataLayoutSound(order)) {
        LastError = IMAGE_ERROR_BAD_FORMAT;
        return false;
    }
    int32_t error = IMAGE_ERROR_OK;
    uint32_t next = FIRST_DATA_BLOCK;
    // The files keep their rank in disk order as they move down; the free
    // space is described anew for the catalog stored after each move.
    for (size_t rank = 0; rank < order.size(); ++rank) {
        // DescribeFreeSpace changes the queue indexes, so the disk order is computed again each
        // time. The rank stays valid because moved data keeps its place in disk order.
        Csidos3Entry& e = EntryQueue[DataInDiskOrder()[rank]];
        uint32_t start = e.Start;
        const uint32_t blocks = EntryBlocks(e);
        // Bad blocks stay where they are, and the files behind them stay
        // behind them.
        if (e.Status != STATUS_BAD && start > next) {
            if (!MoveData(start, next, blocks, error))
                break;
            e.Start = static_cast<uint16_t>(next);
            start = next;
            DescribeFreeSpace();
            if (!StoreSqueezeStep(error))
                break;
        }
        next = start + blocks;
    }
    DescribeFreeSpace();
    return StoreSqueezed(error);
}

bool CBKFloppyImage_Csidos3::Squeeze()
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    // A read that is missing or failed, or a squeeze that cannot begin, stops before anything is
    // moved.
    if (!CatalogReady() || !BeginSqueeze())
        return false;
    uint32_t runningEnd = 0;
    uint32_t usedBlocks = 0;
    // A catalog whose entries with blocks do not follow one another on the
    // disk is compacted in the order of the disk instead.
    if (!CatalogOrderSound(runningEnd, usedBlocks))
        return SqueezeInDiskOrder();
    int32_t error = IMAGE_ERROR_OK;
    // SqueezeWalk reports any failure through error, which StoreSqueezed then receives.
    SqueezeWalk(error);
    WriteDirLog();
    // The trailing hole is added only when the walked catalog is in disk order. Otherwise an order
    // that is still wrong with no earlier error is reported as IMAGE_ERROR_BAD_FORMAT.
    if (CatalogOrderSound(runningEnd, usedBlocks))
        AppendTrailingHole(runningEnd, usedBlocks);
    else if (error == IMAGE_ERROR_OK)
        error = IMAGE_ERROR_BAD_FORMAT;
    return StoreSqueezed(error);
}
