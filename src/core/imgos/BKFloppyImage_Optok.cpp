/*
 * Reads and changes the Optok catalog: a fixed block of entries at FIRST_CATALOG_BLOCK, where
 * entry 0 is the header and an all-zero entry ends the list. Files lie contiguously from Start.
 * New files are appended at NextFreeBlock, which ScanEntries derives from the entries. Removing a
 * file only clears InUse and the name, and its blocks count in DeletedBlocks until Squeeze moves
 * the later files down over them. Every edit copies CatalogBuffer first and hands that copy to
 * StoreChange, which writes the dir log and stores the change. A record's Date packs the entry's
 * Crc in its low 16 bits and Waar in the next 16.
 */
#include "imgos/BKFloppyImage_Optok.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/DirLog.h"

namespace {

constexpr const char16_t* DELETED_NAME = u"<DELETED>";

// An entry of nothing but zero bytes is the end mark; a removed entry must never become one.
bool AllZero(const OptokEntry& e)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&e);
    return std::all_of(bytes, bytes + sizeof(OptokEntry), [](uint8_t b) { return b == 0; });
}

}  // namespace

CBKFloppyImage_Optok::CBKFloppyImage_Optok(const ParseResult& image) : CBKFloppyImage_Prototype(image)
{
    // The buffer is sized once, here. The empty-buffer checks below only fail if this did.
    CatalogBuffer.assign(CATALOG_BYTES, 0);
    Medium.SetGeometry(CBKImageMedium::KEEP, CBKImageMedium::KEEP, SECTORS_PER_TRACK);
    CanAdd = true;
    CanDelete = true;
    CanRename = true;
    CanChangeAddress = true;
}

CBKFloppyImage_Optok::~CBKFloppyImage_Optok() = default;

// ---- Entry access --------------------------------------------------------------------

const OptokHeader& CBKFloppyImage_Optok::Header() const
{
    return *reinterpret_cast<const OptokHeader*>(CatalogBuffer.data());
}

OptokHeader& CBKFloppyImage_Optok::MutableHeader()
{
    return *reinterpret_cast<OptokHeader*>(CatalogBuffer.data());
}

const OptokEntry& CBKFloppyImage_Optok::Entry(int32_t i) const
{
    // Index 0 overlays the same bytes as Header(), so file lookups start at 1.
    return *reinterpret_cast<const OptokEntry*>(CatalogBuffer.data() + size_t(i) * ENTRY_SIZE);
}

OptokEntry& CBKFloppyImage_Optok::MutableEntry(int32_t i)
{
    return *reinterpret_cast<OptokEntry*>(CatalogBuffer.data() + size_t(i) * ENTRY_SIZE);
}

OptokEntry CBKFloppyImage_Optok::EntryFromRaw(const CatalogRecord& rec)
{
    OptokEntry e;
    std::memcpy(&e, rec.Raw.data(), ENTRY_SIZE);
    return e;
}

void CBKFloppyImage_Optok::EntryToRaw(const OptokEntry& e, CatalogRecord& rec)
{
    std::memcpy(rec.Raw.data(), &e, ENTRY_SIZE);
    rec.RawSize = ENTRY_SIZE;
}

// Sums the bytes as signed values and keeps the low 16 bits. Example: 0x01, 0xFF gives 1 − 1 = 0,
// and a lone 0x80 gives 0xFF80.
uint16_t CBKFloppyImage_Optok::DataCrc(const uint8_t* data, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += uint32_t(int32_t(int8_t(data[i])));
    return static_cast<uint16_t>(sum & 0xFFFF);
}

uint32_t CBKFloppyImage_Optok::PlacementLimit() const
{
    // Whole blocks in the image; no file may end past this block.
    return ImageInfo.ImageSize / BlockSize;
}

// ---- Records ----------------------------------------------------------------------------

void CBKFloppyImage_Optok::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    // Update mode changes only Name and Load on the stored raw bytes.
    if (updateOnly) {
        OptokEntry e = EntryFromRaw(rec);
        const std::u16string stored =
            e.InUse != 0 ? Trim(BKToWide(e.Name, OptokEntry::NAME_SIZE, CharTable)) : std::u16string(DELETED_NAME);
        // A name that did not change keeps its stored bytes; every other
        // field of the entry stays as it is.
        if (rec.Name != stored)
            WideToBK(CropName(rec.Name, OptokEntry::NAME_SIZE), e.Name, OptokEntry::NAME_SIZE, true);
        // Load is truncated to 16 bits.
        e.Load = static_cast<uint16_t>(rec.LoadAddr);
        EntryToRaw(e, rec);
        return;
    }
    // A record already holding raw bytes keeps them, so the entry found later by FindExact stays
    // byte-identical.
    if (rec.RawSize != 0)
        return;
    rec.Raw.fill(0);
    OptokEntry e{};
    WideToBK(CropName(rec.Name, OptokEntry::NAME_SIZE), e.Name, OptokEntry::NAME_SIZE, true);
    e.Load = static_cast<uint16_t>(rec.LoadAddr);
    e.Length = static_cast<uint16_t>(rec.Length & 0xFFFF);
    // ATTR_DELETED gives InUse 0, the state RemoveFile writes.
    e.InUse = (rec.Attr & ATTR_DELETED) ? 0 : IN_USE;
    e.Masks = static_cast<uint16_t>(((rec.Attr & ATTR_PROTECTED) ? MASK_PROTECTED : 0) |
                                    ((rec.Attr & ATTR_BAD) ? MASK_BAD : 0));
    e.Start = static_cast<uint16_t>(rec.StartBlock);
    // Example: Date 0x00020005 gives Crc 5 and Waar 2 with MASK_WAAR set. A high half of 0 writes
    // no Waar and no mask.
    e.Crc = static_cast<uint16_t>(rec.Date & 0xFFFF);
    const uint16_t waar = static_cast<uint16_t>((uint64_t(rec.Date) >> 16) & 0xFFFF);
    if (waar != 0) {
        e.Waar = waar;
        e.Masks |= MASK_WAAR;
    }
    EntryToRaw(e, rec);
}

void CBKFloppyImage_Optok::DecodeEntry(CatalogRecord& rec)
{
    if (rec.RawSize == 0)
        return;
    const OptokEntry e = EntryFromRaw(rec);
    rec.Kind = KIND_FILE;
    rec.Attr = 0;
    if (e.InUse != 0) {
        rec.Name = Trim(BKToWide(e.Name, OptokEntry::NAME_SIZE, CharTable));
    } else {
        rec.Attr |= ATTR_DELETED;
        // Unused entries show the fixed placeholder; the stored name bytes are not decoded.
        rec.Name = DELETED_NAME;
    }
    if (e.Masks & MASK_PROTECTED)
        rec.Attr |= ATTR_PROTECTED;
    if (e.Masks & MASK_BAD)
        rec.Attr |= ATTR_BAD;
    rec.ParentDir = 0;
    rec.DirNum = 0;
    rec.LoadAddr = e.Load;
    rec.Length = e.Length;
    // The block count comes from the 16-bit Length alone; there is no separate size field.
    rec.SizeBlocks = uint32_t(BlocksForLength(e.Length));
    rec.StartBlock = e.Start;
    rec.Date = e.Crc;
    if (e.Masks & MASK_WAAR)
        rec.Date |= int64_t(e.Waar) << 16;
}

// ---- Catalog ---------------------------------------------------------------------------------

void CBKFloppyImage_Optok::ScanEntries(bool listing)
{
    // Files are assumed to follow one another from the header's first data block. Example: entries
    // of 3 and 5 blocks put next at FirstDataBlock + 8.
    uint32_t next = Header().FirstDataBlock;
    uint32_t furthest = 0;
    uint32_t used = 0;
    uint32_t deleted = 0;
    // Slot 0 is the header and is skipped.
    int32_t i = 1;
    for (; i < ENTRY_SLOTS; ++i) {
        const OptokEntry& e = Entry(i);
        if (AllZero(e))
            break;
        CatalogRecord rec;
        EntryToRaw(e, rec);
        DecodeEntry(rec);
        used += rec.SizeBlocks;
        // Deleted entries still occupy their blocks until Squeeze, so they advance next and count
        // in used.
        next += rec.SizeBlocks;
        if (e.InUse == 0)
            deleted += rec.SizeBlocks;
        if (rec.SizeBlocks != 0)
            furthest = std::max<uint32_t>(furthest, uint32_t(e.Start) + rec.SizeBlocks);
        if (listing)
            State.Catalog.push_back(std::move(rec));
    }
    // EntryCount counts the header slot too and equals the index of the end mark, or ENTRY_SLOTS
    // when no end mark exists.
    EntryCount = i;
    // Files follow one another, so the next one goes behind their blocks;
    // a catalog whose starts say otherwise never has a file written over.
    NextFreeBlock = std::max(next, furthest);
    DeletedBlocks = deleted;

    // The image is treated as at least MIN_DISK_BLOCKS long, and the blocks below
    // LOWEST_DATA_BLOCK are not counted.
    const int32_t t = int32_t(std::max<uint32_t>(ImageInfo.ImageSize / BlockSize, MIN_DISK_BLOCKS));
    const int32_t reserved = int32_t(LOWEST_DATA_BLOCK);
    State.CatalogCapacity = ENTRY_SLOTS;
    State.CatalogFree = ENTRY_SLOTS - EntryCount;
    State.TotalBlocks = t - reserved;
    // Free blocks exclude deleted files' blocks; FreeSpaceBytes adds them back as space a squeeze
    // can recover.
    State.FreeBlocks = t - reserved - int32_t(used);
}

bool CBKFloppyImage_Optok::CatalogReady()
{
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    // A failed LoadCatalog leaves CatalogValid false, so every change refuses to run.
    if (!CatalogValid) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    return true;
}

bool CBKFloppyImage_Optok::LoadCatalog()
{
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    if (!CBKFloppyImage_Prototype::LoadCatalog())
        return false;
    // The flag drops before the read, so a failure leaves no stale catalog marked usable.
    CatalogValid = false;
    std::fill(CatalogBuffer.begin(), CatalogBuffer.end(), 0);
    if (!SeekAndRead(FIRST_CATALOG_BLOCK, CatalogBuffer.data(), CATALOG_BYTES)) {
        std::fill(CatalogBuffer.begin(), CatalogBuffer.end(), 0);
        // On failure the buffer is zeroed and EntryCount reset, so nothing from a previous disk is
        // listed.
        EntryCount = 0;
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    CatalogValid = true;
    ScanEntries(true);
    WriteDirLog();
    return true;
}

bool CBKFloppyImage_Optok::EncodeCatalogArea(CatalogArea& area)
{
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    area.FirstBlock = FIRST_CATALOG_BLOCK;
    // The whole buffer goes out as one area, including header and unused slots.
    area.Bytes.assign(CatalogBuffer.begin(), CatalogBuffer.begin() + CATALOG_BYTES);
    return true;
}

bool CBKFloppyImage_Optok::StoreCatalog()
{
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    WriteDirLog();
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    if (!SeekAndWrite(FIRST_CATALOG_BLOCK, CatalogBuffer.data(), CATALOG_BYTES)) {
        LastError = IMAGE_ERROR_WRITE;
        return false;
    }
    return true;
}

bool CBKFloppyImage_Optok::StoreChange(const std::vector<uint8_t>& before)
{
    WriteDirLog();
    return StoreCatalogChange(CatalogBuffer, before);
}

void CBKFloppyImage_Optok::WriteDirLog()
{
    if (CatalogBuffer.empty())
        return;
    CDirLog log;
    if (!log.IsOpen())
        return;
    log.Write("N#  Stat.FileName         masks  WAAR   start  address length CRC\n");
    // Row 0 is the header bytes read as an entry; numbers print in octal.
    for (int32_t i = 0; i < EntryCount && i < ENTRY_SLOTS; ++i) {
        const OptokEntry& e = Entry(i);
        log.Printf("%03d %c    %-16s %06o %06o %06o %06o  %06o %06o\n", i, e.InUse != 0 ? ' ' : 'D',
                   CDirLog::NameField(e.Name, OptokEntry::NAME_SIZE).c_str(), e.Masks, e.Waar, e.Start, e.Load,
                   e.Length, e.Crc);
    }
}

int64_t CBKFloppyImage_Optok::FreeSpaceBytes()
{
    return (int64_t(State.FreeBlocks) + int64_t(DeletedBlocks)) * int64_t(BlockSize);
}

// ---- Lookups ------------------------------------------------------------------------------------

int32_t CBKFloppyImage_Optok::FindByName(const OptokEntry& entry, bool strict) const
{
    for (int32_t i = 1; i < EntryCount && i < ENTRY_SLOTS; ++i) {
        const OptokEntry& e = Entry(i);
        if (e.InUse == 0 || std::memcmp(e.Name, entry.Name, OptokEntry::NAME_SIZE) != 0)
            continue;
        // Strict lookups also compare load address, length and CRC, so a name alone does not
        // match.
        if (strict && (e.Load != entry.Load || e.Length != entry.Length || e.Crc != entry.Crc))
            continue;
        return i;
    }
    return -1;
}

int32_t CBKFloppyImage_Optok::FindExact(const OptokEntry& entry) const
{
    // The header (entry 0) is no file and is never found.
    for (int32_t i = 1; i < EntryCount && i < ENTRY_SLOTS; ++i) {
        const OptokEntry& e = Entry(i);
        // Deleted entries are skipped even when every byte agrees.
        if (e.InUse != 0 && std::memcmp(&e, &entry, ENTRY_SIZE) == 0)
            return i;
    }
    return -1;
}

// ---- File data -------------------------------------------------------------------------------------

bool CBKFloppyImage_Optok::LoadFileData(CatalogRecord& rec, uint8_t* buffer)
{
    return LoadContiguousFile(rec, buffer);
}

bool CBKFloppyImage_Optok::AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze)
{
    // The caller sets needSqueeze after a failed attempt; the flag is cleared whichever way this
    // call ends.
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
    // Directories and links are refused: the catalog has only flat files.
    if (rec.Attr & (ATTR_DIR | ATTR_LINK)) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    if (!CatalogReady() || RefusesNewName(rec))
        return false;

    // The maker's Date (a host time) means nothing here: a new entry gets
    // no Waar word, and its CRC is computed below.
    if (rec.RawSize == 0)
        rec.Date = 0;
    // The record is encoded with Date zeroed for a new file, so Crc is 0 until DataCrc fills it
    // and no Waar word is set.
    EncodeEntry(rec, false);
    rec.ParentDir = State.CurrentDir;
    // Length must fit the 16-bit field. A larger length is reported as a full disk.
    if (rec.Length > MAX_LENGTH) {
        // The length word cannot describe the file.
        LastError = IMAGE_ERROR_DISK_FULL;
        return false;
    }
    OptokEntry entry = EntryFromRaw(rec);
    const int32_t blocks = BlocksForLength(entry.Length);
    // Asking for a squeeze here helps because ScanEntries afterwards no longer counts removed
    // files' blocks as used.
    if (State.FreeBlocks < blocks) {
        LastError = IMAGE_ERROR_DISK_FULL;
        needSqueeze = true;
        return false;
    }
    if (NextFreeBlock < LOWEST_DATA_BLOCK) {
        LastError = IMAGE_ERROR_CATALOG_BROKEN;
        return false;
    }
    // Even with enough free blocks in total, the file must fit contiguously after NextFreeBlock; a
    // squeeze is suggested only if deleted blocks exist to reclaim.
    if (uint64_t(NextFreeBlock) + uint32_t(blocks) > PlacementLimit()) {
        LastError = IMAGE_ERROR_DISK_FULL;
        needSqueeze = DeletedBlocks != 0;
        return false;
    }
    // EntryCount also counts the header, so slot EntryCount is the one the new file takes.
    if (State.CatalogFree <= 0 || EntryCount >= ENTRY_SLOTS) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    entry.Crc = DataCrc(data, rec.Length);
    // With the computed CRC in place, a strict match means the same file is already there; rec is
    // then filled from the existing entry.
    const int32_t existing = FindByName(entry, true);
    if (existing >= 0) {
        EntryToRaw(Entry(existing), rec);
        DecodeEntry(rec);
        LastError = IMAGE_ERROR_FILE_EXISTS;
        return false;
    }
    // Data is written before the catalog, so a failure here leaves the catalog unchanged.
    if (!WriteContiguousData(NextFreeBlock, data, rec.Length))
        return false;

    // The copy taken before editing lets StoreChange store the change against its prior bytes.
    const std::vector<uint8_t> before = CatalogBuffer;
    entry.Start = static_cast<uint16_t>(NextFreeBlock);
    MutableEntry(EntryCount) = entry;
    // Whatever lay behind the end of the catalog stays behind it.
    if (EntryCount + 1 < ENTRY_SLOTS)
        MutableEntry(EntryCount + 1) = OptokEntry{};
    // The header's free-block word is decremented in step with State.FreeBlocks.
    MutableHeader().FreeBlocks = static_cast<uint16_t>(Header().FreeBlocks - blocks);
    ++EntryCount;
    // A failed store undoes the count. The other in-memory state is adjusted only after success.
    if (!StoreChange(before)) {
        --EntryCount;
        return false;
    }
    State.CatalogFree -= 1;
    State.FreeBlocks -= blocks;
    NextFreeBlock += uint32_t(blocks);
    EntryToRaw(entry, rec);
    DecodeEntry(rec);
    return true;
}

bool CBKFloppyImage_Optok::RemoveFile(CatalogRecord& rec, bool)
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    // A record already marked deleted is treated as already removed.
    if (rec.Attr & ATTR_DELETED)
        return true;
    if (!CatalogReady())
        return false;
    EncodeEntry(rec, false);
    // The exact-byte search means a record whose fields no longer match the disk is reported as
    // not found.
    const int32_t index = FindExact(EntryFromRaw(rec));
    if (index < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    const OptokEntry saved = Entry(index);
    // Start, Length and the masks stay, so Squeeze can still tell where the removed file's blocks
    // lie.
    OptokEntry removed = saved;
    removed.InUse = 0;
    std::memset(removed.Name, 0, sizeof removed.Name);
    // An all-zero entry would end the catalog and hide every file behind it.
    if (AllZero(removed)) {
        LastError = IMAGE_ERROR_CATALOG_BROKEN;
        return false;
    }
    const std::vector<uint8_t> before = CatalogBuffer;
    MutableEntry(index) = removed;
    if (!StoreChange(before))
        return false;
    // FreeBlocks is left as it is: the blocks remain occupied until a squeeze.
    DeletedBlocks += uint32_t(BlocksForLength(saved.Length));
    return true;
}

bool CBKFloppyImage_Optok::UpdateEntry(CatalogRecord& rec)
{
    LastError = IMAGE_ERROR_OK;
    if (!CatalogReady())
        return false;
    const int32_t index = FindExact(EntryFromRaw(rec));
    if (index < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (RefusesRename(rec))
        return false;
    const CatalogRecord updated = UpdatedEntry(rec);
    const OptokEntry entry = EntryFromRaw(updated);
    // The old name, the new name and the index of any live entry already carrying the new name let
    // RefusesTakenName reject a clash.
    if (RefusesTakenName(Entry(index).Name, entry.Name, OptokEntry::NAME_SIZE, FindByName(entry, false)))
        return false;
    const std::vector<uint8_t> before = CatalogBuffer;
    rec = updated;
    MutableEntry(index) = entry;
    return StoreChange(before);
}

// ---- Squeeze -------------------------------------------------------------------------------------------

bool CBKFloppyImage_Optok::Squeeze()
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (!CatalogReady())
        return false;

    // Files marked B lie on bad blocks and never move: only the files
    // behind the last of them close up.
    int32_t first = 1;
    // Example: a bad entry at index 4 makes first 5, so only files from slot 5 onward move.
    for (int32_t i = 1; i < EntryCount; ++i) {
        if (Entry(i).Masks & MASK_BAD)
            first = i + 1;
    }
    // Without a deleted entry past the bad ones, there is nothing to close up and the catalog is
    // left untouched.
    int32_t firstDeleted = -1;
    for (int32_t i = first; i < EntryCount; ++i) {
        if (Entry(i).InUse == 0) {
            firstDeleted = i;
            break;
        }
    }
    if (firstDeleted < 0)
        return true;

    // Nothing moves unless the files lie in catalog order above the
    // catalog and the live ones within the medium.
    const uint32_t limit = PlacementLimit();
    uint32_t runningEnd = LOWEST_DATA_BLOCK;
    for (int32_t i = 1; i < EntryCount; ++i) {
        const OptokEntry& e = Entry(i);
        const uint32_t blocks = uint32_t(BlocksForLength(e.Length));
        if (blocks == 0)
            continue;
        // Each non-empty file must start at or after the end of the previous one and no lower than
        // LOWEST_DATA_BLOCK. Live files must also end within the image.
        if (e.Start < runningEnd || (e.InUse != 0 && uint64_t(e.Start) + blocks > limit)) {
            LastError = IMAGE_ERROR_BAD_FORMAT;
            return false;
        }
        runningEnd = uint32_t(e.Start) + blocks;
    }

    if (!BeginSqueeze())
        return false;
    int32_t error = IMAGE_ERROR_OK;
    const int32_t oldCount = EntryCount;
    // The live files close up one by one. The deleted entries passed so far
    // follow the last file moved and hold the blocks behind it, so that each
    // catalog stored on the way names every file's place in disk order.
    int32_t slot = firstDeleted;  // where the next live file's entry goes
    // The first gap starts where the first deleted entry's blocks start.
    uint32_t target = Entry(firstDeleted).Start;
    uint32_t freed = 0;
    // Example: A at 20 (2 blocks), deleted D at 22 (3), B at 25 (4). D adds 3 to freed. B moves to
    // 22 and takes slot 2, while D slides to slot 3 with Start 26.
    for (int32_t i = firstDeleted; i < oldCount; ++i) {
        OptokEntry e = Entry(i);
        const uint32_t blocks = uint32_t(BlocksForLength(e.Length));
        if (e.InUse == 0) {
            freed += blocks;
            continue;
        }
        // Files already in place or empty move no blocks, and no step is stored for them.
        const bool transfer = blocks != 0 && e.Start != target;
        if (transfer && !MoveBlocksDown(e.Start, target, blocks, error))
            break;
        e.Start = static_cast<uint16_t>(target);
        target += blocks;
        // Deleted entries between slot and i slide up one place to make room for the live entry at
        // slot.
        for (int32_t k = i; k > slot; --k)
            MutableEntry(k) = Entry(k - 1);
        MutableEntry(slot++) = e;
        // The deleted entries now after the moved file get starts that follow it back to back, so
        // the stored catalog still covers their blocks.
        uint32_t behind = target;
        for (int32_t k = slot; k <= i; ++k) {
            MutableEntry(k).Start = static_cast<uint16_t>(behind);
            behind += uint32_t(BlocksForLength(Entry(k).Length));
        }
        // Each block move is followed by a catalog store, so a failure partway leaves the stored
        // catalog matching the disk.
        if (transfer && !StoreSqueezeStep(error))
            break;
    }
    if (error == IMAGE_ERROR_OK) {
        // Behind every file now, the deleted entries go and their blocks are free.
        for (int32_t k = slot; k < oldCount; ++k)
            MutableEntry(k) = OptokEntry{};
        // Only a squeeze that completed drops the deleted entries and adds their blocks back to
        // the header's free-block word.
        MutableHeader().FreeBlocks = static_cast<uint16_t>(Header().FreeBlocks + freed);
    }
    // The counters are recounted from the catalog as it now stands, whether or not the squeeze
    // completed.
    ScanEntries(false);
    WriteDirLog();
    return StoreSqueezed(error);
}
