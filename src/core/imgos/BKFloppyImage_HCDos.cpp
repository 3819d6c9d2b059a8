/*
 * Manages an HCDOS catalog read and written as one 4 KB buffer at block 0. Entries and
 * AllocationMap point into that buffer, so the slots and the block map change together. Each file
 * in slot i owns the blocks whose map byte carries tag i + 1. Reads follow those blocks in
 * ascending order, and writes take free blocks in ascending order, so both see the same sequence.
 * A record's StartBlock holds the tag, not a block number. AddFile, RemoveFile and UpdateEntry
 * edit the buffer after taking a copy of it, then store it through StoreChange, which puts the
 * copy back in memory if storing fails.
 */
#include "imgos/BKFloppyImage_HCDos.h"

#include <algorithm>
#include <cstring>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/BKRT11Date.h"

namespace {

uint16_t GetWord(const uint8_t* p, size_t at)
{
    // Little-endian: bytes 0x34, 0x12 give 0x1234.
    return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}

void PutWord(uint8_t* p, size_t at, uint32_t v)
{
    p[at] = static_cast<uint8_t>(v & 0xFF);
    p[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Stem and extension (with its dot) of the last component of a name, split
// at the last dot; a component that begins with its only dot, and "." and
// "..", have no extension.
void SplitName(const std::u16string& name, std::u16string& stem, std::u16string& ext)
{
    // Only the part after the last '/' or '\\' is used.
    const size_t sep = name.find_last_of(u"/\\");
    const std::u16string component = sep == std::u16string::npos ? name : name.substr(sep + 1);
    stem = component;
    ext.clear();
    if (component == u"." || component == u"..")
        return;
    const size_t dot = component.rfind(u'.');
    // A dot at index 0 leaves no extension, so ".profile" stays the whole stem. "a.b.c" splits
    // into "a.b" and ".c".
    if (dot == std::u16string::npos || dot == 0)
        return;
    stem = component.substr(0, dot);
    ext = component.substr(dot);
}

}  // namespace

CBKFloppyImage_HCDos::CBKFloppyImage_HCDos(const ParseResult& image) : CBKFloppyImage_Prototype(image)
{
    CharTable = AltCharTable;
    CanAdd = true;
    CanDelete = true;
    CanRename = true;
    CanChangeAddress = true;
    BlockSize = HCDOS_BLOCK_SIZE;
    // Entries and AllocationMap point into this storage. Every later change goes through fill,
    // copy or memcpy into the same storage, which keeps the pointers valid.
    CatalogBuffer.assign(CatalogBytes, 0);
    Entries = CatalogBuffer.data() + SLOTS_AT;
    AllocationMap = CatalogBuffer.data() + MAP_AT;
}

CBKFloppyImage_HCDos::~CBKFloppyImage_HCDos()
{
    Entries = nullptr;
    AllocationMap = nullptr;
    CatalogBuffer.clear();
    CatalogBuffer.shrink_to_fit();
}

// ---- Names and entries --------------------------------------------------------------------

std::u16string CBKFloppyImage_HCDos::DecodeName(const uint8_t* entry) const
{
    // With '.' at byte 12, the name is the 12-byte stem plus the 4-byte extension, dot included. A
    // "GAME" stem and ".BIN" extension list as "GAME.BIN".
    if (entry[EXT_AT] == '.')
        return Trim(BKToWide(entry, STEM_SIZE, CharTable)) + Trim(BKToWide(entry + EXT_AT, EXT_SIZE, CharTable));
    return Trim(BKToWide(entry, NAME_SIZE, CharTable));
}

void CBKFloppyImage_HCDos::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    // Past this check, fresh is simply !updateOnly. An update never rewrites the stored length and
    // date words.
    if (rec.RawSize != 0 && !updateOnly)
        return;
    const bool fresh = rec.RawSize == 0 && !updateOnly;
    uint8_t* raw = rec.Raw.data();
    if (fresh) {
        rec.Raw.fill(0);
        rec.RawSize = ENTRY_SIZE;
    }
    // A name that did not change keeps its stored bytes (pseudographics and
    // lower case would not survive a new encoding).
    if (!(updateOnly && rec.Name == DecodeName(raw))) {
        std::u16string stem, ext;
        SplitName(rec.Name, stem, ext);
        stem = ToUpperRus(Trim(stem));
        ext = ToUpperRus(Trim(ext));
        // With no extension, the stem takes all 16 bytes. Otherwise ".BIN" lands at bytes 12-15,
        // so DecodeName finds the dot at byte 12.
        if (ext.empty()) {
            WideToBK(CropName(stem, NAME_SIZE), raw, NAME_SIZE, true);
        } else {
            WideToBK(CropName(stem, STEM_SIZE), raw, STEM_SIZE, true);
            WideToBK(CropName(ext, EXT_SIZE), raw + EXT_AT, EXT_SIZE, true);
        }
    }
    // The protected flag shares bit 0 with the load address, so an odd address reads back as
    // protected. DecodeEntry masks bit 0 off the address.
    PutWord(raw, LOAD_AT, rec.LoadAddr | ((rec.Attr & ATTR_PROTECTED) ? 1u : 0u));
    if (fresh) {
        // The length is cut to 16 bits here. AddFile rejects lengths above MAX_LENGTH by checking
        // rec.Length itself.
        PutWord(raw, LENGTH_AT, rec.Length & 0xFFFF);
        PutWord(raw, DATE_AT, RT11DateWordFromTime(rec.Date));
    }
}

void CBKFloppyImage_HCDos::DecodeEntry(CatalogRecord& rec)
{
    if (rec.RawSize == 0)
        return;
    const uint8_t* raw = rec.Raw.data();
    const uint16_t load = GetWord(raw, LOAD_AT);
    rec.Name = DecodeName(raw);
    rec.Kind = KIND_FILE;
    // Hidden is not in the entry. LoadCatalog takes it from the map byte of the file's first
    // block.
    rec.Attr = (load & 1) ? uint32_t(ATTR_PROTECTED) : 0u;
    rec.ParentDir = 0;
    rec.DirNum = 0;
    rec.LoadAddr = load & ~1u;
    rec.Length = GetWord(raw, LENGTH_AT);
    rec.SizeBlocks = static_cast<uint32_t>(BlocksForLength(static_cast<int32_t>(rec.Length)));
    rec.Date = RT11DateWordToTime(GetWord(raw, DATE_AT));
}

// ---- The allocation map -------------------------------------------------------------------

int32_t CBKFloppyImage_HCDos::UsableBlocks() const
{
    // A 409600-byte image holds 400 blocks of 1024 bytes, so only map bytes 0-399 are searched.
    // Images larger than the map are capped at 800.
    return std::min<int32_t>(MAP_BLOCKS, static_cast<int32_t>(ImageInfo.ImageSize / BlockSize));
}

int32_t CBKFloppyImage_HCDos::FindFreeBlock(int32_t from) const
{
    // A negative start is clamped to 0. Only a map byte of 0 counts as free.
    for (int32_t b = std::max(from, 0); b < UsableBlocks(); ++b) {
        if (AllocationMap[b] == 0)
            return b;
    }
    return -1;
}

int32_t CBKFloppyImage_HCDos::CountFreeBlocks() const
{
    int32_t n = 0;
    // Counting starts at FIRST_DATA_BLOCK, so blocks 0-3 are never counted as free.
    for (int32_t b = FIRST_DATA_BLOCK; b < UsableBlocks(); ++b) {
        if (AllocationMap[b] == 0)
            ++n;
    }
    return n;
}

int32_t CBKFloppyImage_HCDos::FirstBlockOfTag(int32_t tag) const
{
    // Tag 0 marks a free block, and bit 7 is the hidden bit, so only tags 1-127 can own blocks.
    if (tag <= 0 || tag > TAG_MASK)
        return -1;
    for (int32_t b = 0; b < MAP_BLOCKS; ++b) {
        if ((AllocationMap[b] & TAG_MASK) == tag)
            return b;
    }
    return -1;
}

int32_t CBKFloppyImage_HCDos::NextBlockOfTag(int32_t block) const
{
    if (block < 0 || block >= MAP_BLOCKS)
        return -1;
    // Only the low 7 bits are compared, so the hidden bit on a first block does not break its
    // chain.
    const uint8_t tag = AllocationMap[block] & TAG_MASK;
    for (int32_t b = block + 1; b < MAP_BLOCKS; ++b) {
        if ((AllocationMap[b] & TAG_MASK) == tag)
            return b;
    }
    return -1;
}

bool CBKFloppyImage_HCDos::SetBlockTag(int32_t block, uint8_t tag)
{
    if (block < 0 || block >= MAP_BLOCKS)
        return false;
    // The whole byte is overwritten, which clears any hidden bit.
    AllocationMap[block] = tag;
    return true;
}

// ---- Catalog read and write ---------------------------------------------------------------

int32_t CBKFloppyImage_HCDos::CountEntries() const
{
    // The first zero name byte marks the end. With slots 1-3 used, this returns 5.
    for (int32_t i = 1; i <= LAST_SLOT; ++i) {
        if (Slot(i)[0] == 0)
            return i + 1;
    }
    return LAST_SLOT + 1;
}

bool CBKFloppyImage_HCDos::LoadCatalog()
{
    if (!CBKFloppyImage_Prototype::LoadCatalog())
        return false;
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    // Zeroing first means a failed read leaves no bytes from an earlier image.
    std::fill(CatalogBuffer.begin(), CatalogBuffer.end(), 0);
    EntryCount = 0;
    if (!SeekAndRead(0, CatalogBuffer.data(), CatalogBytes)) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    State.FirstDataBlock = FIRST_DATA_BLOCK;
    State.CatalogCapacity = CAPACITY;
    int32_t usedBlocks = 0;
    for (int32_t i = 1; i <= LAST_SLOT; ++i) {
        // EntryCount is set before the break, so an empty slot i leaves i + 1, and a full catalog
        // leaves 126.
        EntryCount = i + 1;
        if (Slot(i)[0] == 0)
            break;
        CatalogRecord rec;
        rec.RawSize = ENTRY_SIZE;
        std::memcpy(rec.Raw.data(), Slot(i), ENTRY_SIZE);
        DecodeEntry(rec);
        usedBlocks += static_cast<int32_t>(rec.SizeBlocks);
        // StartBlock carries the slot's tag, i + 1. LoadFileData and FindExact depend on this.
        rec.StartBlock = static_cast<uint32_t>(i + 1);
        const int32_t first = FirstBlockOfTag(i + 1);
        if (first >= 0 && (AllocationMap[first] & HIDDEN_BIT))
            rec.Attr |= ATTR_HIDDEN;
        State.Catalog.push_back(std::move(rec));
    }
    // With 3 files, EntryCount is 5, so CatalogFree is 121.
    State.CatalogFree = CAPACITY - EntryCount;
    // The total never falls below the map's 800 blocks. A 400-block image still reports 796. Free
    // blocks come from file lengths here, not from the map.
    const int32_t diskBlocks = std::max<int32_t>(static_cast<int32_t>(ImageInfo.ImageSize / BlockSize), MAP_BLOCKS);
    State.TotalBlocks = diskBlocks - FIRST_DATA_BLOCK;
    State.FreeBlocks = State.TotalBlocks - usedBlocks;
    return true;
}

bool CBKFloppyImage_HCDos::StoreCatalog()
{
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    // The whole 4 KB area goes to block 0 in one write, slots and map together.
    if (!SeekAndWrite(0, CatalogBuffer.data(), CatalogBytes)) {
        LastError = IMAGE_ERROR_WRITE;
        return false;
    }
    return true;
}

bool CBKFloppyImage_HCDos::EncodeCatalogArea(CatalogArea& area)
{
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    area.FirstBlock = 0;
    // The bytes are copied, so later edits of CatalogBuffer do not change area.
    area.Bytes.assign(CatalogBuffer.begin(), CatalogBuffer.begin() + CatalogBytes);
    return true;
}

bool CBKFloppyImage_HCDos::StoreChange(const std::vector<uint8_t>& before, int32_t entryCount)
{
    if (StoreCatalogChange())
        return true;
    // The buffer is restored in place. This puts back the map and the slots and keeps Entries and
    // AllocationMap valid.
    std::copy(before.begin(), before.end(), CatalogBuffer.begin());
    EntryCount = entryCount;
    return false;
}

// ---- Lookups and data -----------------------------------------------------------------------

int32_t CBKFloppyImage_HCDos::FindByName(const uint8_t* entry, bool strict) const
{
    // Names are compared as stored bytes, so a match needs exactly the same encoding and padding.
    for (int32_t i = 1; i < EntryCount && i <= LAST_SLOT; ++i) {
        const uint8_t* slot = Slot(i);
        if (std::memcmp(slot, entry, NAME_SIZE) != 0)
            continue;
        if (strict && (GetWord(slot, LOAD_AT) != GetWord(entry, LOAD_AT) ||
                       GetWord(slot, LENGTH_AT) != GetWord(entry, LENGTH_AT)))
            continue;
        return i;
    }
    return -1;
}

int32_t CBKFloppyImage_HCDos::FindExact(const CatalogRecord& rec) const
{
    // A record's StartBlock is the tag of its slot: slot + 1.
    const int64_t i = int64_t(rec.StartBlock) - 1;
    if (i < 1 || i >= EntryCount || i > LAST_SLOT || rec.RawSize != ENTRY_SIZE)
        return -1;
    return std::memcmp(Slot(int32_t(i)), rec.Raw.data(), ENTRY_SIZE) == 0 ? int32_t(i) : -1;
}

bool CBKFloppyImage_HCDos::LoadFileData(CatalogRecord& rec, uint8_t* buffer)
{
    LastError = IMAGE_ERROR_OK;
    if (rec.Attr & ATTR_DIR) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    // This only fills Raw for a record that has none. A loaded record keeps its bytes.
    EncodeEntry(rec, false);
    int32_t block = FirstBlockOfTag(static_cast<int32_t>(rec.StartBlock));
    if (block < 0) {
        LastError = IMAGE_ERROR_BAD_FORMAT;
        return false;
    }
    uint32_t done = 0;
    // The file is read in chunks of at most one block. A length of 2500 reads 1024, 1024 and 452
    // bytes from three tagged blocks. A length of 0 reads nothing, but a tagged block must still
    // exist.
    while (done < rec.Length) {
        const uint32_t chunk = std::min<uint32_t>(rec.Length - done, BlockSize);
        if (!SeekAndRead(static_cast<uint32_t>(block), buffer + done, chunk)) {
            LastError = IMAGE_ERROR_READ;
            return false;
        }
        done += chunk;
        block = NextBlockOfTag(block);
        // A chain that ends before the length is covered means the map and the entry disagree.
        if (done < rec.Length && block < 0) {
            LastError = IMAGE_ERROR_BAD_FORMAT;
            return false;
        }
    }
    return true;
}

bool CBKFloppyImage_HCDos::WriteBlocks(int32_t tag, const uint8_t* data, uint32_t length)
{
    int32_t block = FindFreeBlock(FIRST_DATA_BLOCK);
    uint32_t done = 0;
    do {
        if (block < 0) {
            LastError = IMAGE_ERROR_BAD_FORMAT;
            return false;
        }
        const uint32_t chunk = std::min<uint32_t>(length - done, BlockSize);
        bool written;
        // A zero length writes one zeroed block. This way the tag owns a block, and
        // FirstBlockOfTag finds it on the next read.
        if (length == 0) {
            // An empty file still holds one block, written as zeros.
            std::fill(DataBuffer.begin(), DataBuffer.begin() + BlockSize, 0);
            written = SeekAndWrite(static_cast<uint32_t>(block), DataBuffer.data(), BlockSize);
        } else {
            written = SeekAndWrite(static_cast<uint32_t>(block), data + done, chunk);
        }
        if (!written) {
            LastError = IMAGE_ERROR_WRITE;
            return false;
        }
        // The tag goes in without the hidden bit.
        SetBlockTag(block, static_cast<uint8_t>(tag));
        done += chunk;
        if (done < length)
            block = FindFreeBlock(block);
    } while (done < length);
    return true;
}

// ---- Adding, removing, updating ----------------------------------------------------------------

bool CBKFloppyImage_HCDos::AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze)
{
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
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    if (RefusesNewName(rec))
        return false;
    EncodeEntry(rec, false);
    rec.ParentDir = State.CurrentDir;

    // The length is taken from the encoded 16-bit word, and the limit check below uses the full
    // rec.Length. A length of 70000 is refused as disk full.
    const uint32_t length = GetWord(rec.Raw.data(), LENGTH_AT);
    const int32_t blocks = BlocksForLength(static_cast<int32_t>(length));
    // A length beyond one word cannot be described by the entry.
    if (rec.Length > MAX_LENGTH || State.FreeBlocks < blocks) {
        LastError = IMAGE_ERROR_DISK_FULL;
        return false;
    }
    if (State.CatalogFree < 1) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    const int32_t existing = FindByName(rec.Raw.data(), true);
    // On a strict match, rec is replaced by the stored entry and its tag, so the caller sees the
    // file already on disk.
    if (existing >= 0) {
        std::memcpy(rec.Raw.data(), Slot(existing), ENTRY_SIZE);
        rec.RawSize = ENTRY_SIZE;
        DecodeEntry(rec);
        rec.StartBlock = static_cast<uint32_t>(existing + 1);
        LastError = IMAGE_ERROR_FILE_EXISTS;
        return false;
    }
    // The blocks the medium really has decide, not only the counters.
    if (CountFreeBlocks() < std::max(blocks, 1)) {
        LastError = IMAGE_ERROR_DISK_FULL;
        return false;
    }
    // EntryCount below 2 means no catalog was loaded. Above 126 no slot is left.
    if (EntryCount < 2 || EntryCount - 1 > LAST_SLOT) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }

    // The copy covers the whole buffer, map included, so a rollback restores tags as well as
    // slots.
    const std::vector<uint8_t> before = CatalogBuffer;
    const int32_t countBefore = EntryCount;
    // With 3 files, EntryCount is 5: the new file goes into slot 4 with tag 5.
    const int32_t tag = EntryCount;
    std::memcpy(Slot(EntryCount - 1), rec.Raw.data(), ENTRY_SIZE);
    ++EntryCount;
    // The following slot is cleared so it still ends the list. This is skipped when the new file
    // takes slot 125.
    if (EntryCount - 1 <= LAST_SLOT)
        std::memset(Slot(EntryCount - 1), 0, ENTRY_SIZE);
    // Blocks that still carry the new tag belong to no entry: the new file
    // must own exactly the blocks it writes.
    for (int32_t b = 0; b < MAP_BLOCKS; ++b) {
        if ((AllocationMap[b] & TAG_MASK) == tag)
            AllocationMap[b] = 0;
    }

    if (!WriteBlocks(tag, data, length)) {
        // Data blocks already written stay on the disk, but the restored map marks them free
        // again.
        std::copy(before.begin(), before.end(), CatalogBuffer.begin());
        EntryCount = countBefore;
        return false;
    }
    if (!StoreChange(before, countBefore))
        return false;
    State.FreeBlocks -= blocks;
    State.CatalogFree -= 1;
    // The record now names the tag it was written under, which lets FindExact find it later.
    rec.StartBlock = static_cast<uint32_t>(tag);
    return true;
}

bool CBKFloppyImage_HCDos::RemoveFile(CatalogRecord& rec, bool force)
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
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    EncodeEntry(rec, false);
    const int32_t slot = FindExact(rec);
    if (slot < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    // Bit 0 of the stored load word marks a protected file. force skips this check.
    if (!force && (GetWord(Slot(slot), LOAD_AT) & 1)) {
        LastError = IMAGE_ERROR_PROTECTED;
        return false;
    }

    const std::vector<uint8_t> before = CatalogBuffer;
    const int32_t countBefore = EntryCount;
    const int32_t blocks = BlocksForLength(GetWord(Slot(slot), LENGTH_AT));
    const int32_t tag = slot + 1;
    int32_t used = slot;  // slots 1..used are in use
    // This finds the last used slot. Slots behind the removed one are contiguous by the catalog's
    // rule.
    while (used < LAST_SLOT && Slot(used + 1)[0] != 0)
        ++used;
    const int32_t lastTag = used + 1;
    // The removed file's blocks are freed; the files behind it move down one
    // slot, so their blocks take the tag of their new slot (bit 7 kept).
    for (int32_t b = 0; b < MAP_BLOCKS; ++b) {
        const int32_t t = AllocationMap[b] & TAG_MASK;
        if (t == tag)
            AllocationMap[b] = 0;
        else if (t > tag && t <= lastTag)
            AllocationMap[b] = static_cast<uint8_t>((AllocationMap[b] & HIDDEN_BIT) | (t - 1));
    }
    // Slots behind the removed one shift down one place, then the old last slot is cleared so the
    // list ends there.
    if (used > slot)
        std::memmove(Slot(slot), Slot(slot + 1), size_t(used - slot) * ENTRY_SIZE);
    std::memset(Slot(used), 0, ENTRY_SIZE);
    EntryCount = CountEntries();

    if (!StoreChange(before, countBefore))
        return false;
    State.CatalogFree += 1;
    State.FreeBlocks += blocks;
    return true;
}

bool CBKFloppyImage_HCDos::UpdateEntry(CatalogRecord& rec)
{
    LastError = IMAGE_ERROR_OK;
    // rec must still match its slot byte for byte. A record taken before another change moved or
    // altered that slot is reported as not found.
    const int32_t slot = FindExact(rec);
    if (slot < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (RefusesRename(rec))
        return false;
    const CatalogRecord updated = UpdatedEntry(rec);
    // The non-strict lookup makes any other file with the same 16 name bytes count as a clash,
    // whatever its load and length words.
    if (RefusesTakenName(Slot(slot), updated.Raw.data(), NAME_SIZE, FindByName(updated.Raw.data(), false)))
        return false;
    const std::vector<uint8_t> before = CatalogBuffer;
    rec = updated;
    std::memcpy(Slot(slot), rec.Raw.data(), ENTRY_SIZE);
    // EntryCount does not change, so the rollback count is the current one.
    return StoreChange(before, EntryCount);
}
