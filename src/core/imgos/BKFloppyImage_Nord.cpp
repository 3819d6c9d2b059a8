/*
 * Reads and writes the NORD member of the MicroDOS family by filling in the family's hooks. The
 * hooks decide which slots are deleted, bad, counted or the end of the catalog, how file and
 * directory entries decode and encode, and how the block-0 header sizes the disk. ReadCatalogArea
 * has to run before the size and counter methods. It keeps its own copy of the block-0 header and
 * sets NordVersion and SourceBlock, and DiskSize, SetCounters, EncodeCatalogArea and the
 * version-dependent hooks all read these. Directory numbers live in State.DirNumberUsed:
 * OnSlotRead fills the table while slots are read, and AllocNordDirNumber adds to it when
 * MakeDirectory creates a directory.
 */
#include "imgos/BKFloppyImage_Nord.h"

#include <algorithm>
#include <cstring>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/DirLog.h"

namespace {

constexpr uint8_t DELETED_BIT = 0x80;
constexpr uint8_t BAD_BIT = 0x02;
// Any of bits 0, 3 and 6 makes a file read as protected; when protection is written, only
// PROTECTED_BIT is set.
constexpr uint8_t PROTECTED_MASK = 0x49;
constexpr uint8_t PROTECTED_BIT = 0x01;  // written for a protected file
constexpr uint8_t READONLY_BIT = 0x04;
// Status stamped on removed entries; its bit 7 is set, so IsDeleted and every DELETED_BIT test
// treat it as removed.
constexpr uint8_t DELETED_STATUS = 0xFD;
constexpr uint8_t DIR_MARK = 0x7F;
// Start of the second catalog place; with 10 catalog blocks the copy spans blocks 10 to 19.
constexpr uint32_t CATALOG_COPY_BLOCK = 10;
constexpr uint32_t DEFAULT_DATA_START = 20;
// A DataStartBlock of 0 or above this value is ignored, and DEFAULT_DATA_START is used instead.
constexpr uint32_t DATA_START_MAX = 40;
// A DiskBlocks word of 0 or at least this value is not trusted as a size, and the disk type byte
// is consulted instead.
constexpr uint32_t SIZE_WORD_LIMIT = 32767;
constexpr char VERSION_3 = '3';

}  // namespace

// EndEntryNeedsSpareSlot means an entry appended at the end must leave a slot behind it for the
// end mark. Holes carry the same Status and Dir that MarkDeleted writes.
const MicroDosFamilyLayout CBKFloppyImage_Nord::LAYOUT = {
    /*CatalogBlocks*/ 10,
    /*MaxEntries*/ 200,
    /*EndEntryNeedsSpareSlot*/ true,
    /*KeepsUsedBlocks*/ false,
    /*HoleStatus*/ DELETED_STATUS,
    /*HoleDir*/ CBKFloppyImage_Nord::DELETED_DIR,
};

CBKFloppyImage_Nord::CBKFloppyImage_Nord(const ParseResult& image)
    : CBKFloppyImage_MicroDosFamily(image, LAYOUT)
{
    CanAdd = true;
    CanDelete = true;
    CanRename = true;
    CanChangeAddress = true;
}

CBKFloppyImage_Nord::~CBKFloppyImage_Nord() = default;

void CBKFloppyImage_Nord::ConfigureDirectories()
{
    State.HasDirs = true;
    State.DirNumberLimit = DIR_NUMBER_LIMIT;
}

bool CBKFloppyImage_Nord::IsDirEntry(const MicroDosEntry& e)
{
    return e.FileName[0] == DIR_MARK;
}

bool CBKFloppyImage_Nord::IsLogicalDiskName(const MicroDosEntry& e)
{
    return e.FileName[0] >= 'A' && e.FileName[0] <= 'Z' && e.FileName[1] == ':';
}

// The header as block 0 holds it, which may differ from Header() when the catalog came from block
// 10. The array is aligned for MicroDosHeader so it can be viewed in place.
const MicroDosHeader& CBKFloppyImage_Nord::Block0() const
{
    return *reinterpret_cast<const MicroDosHeader*>(Block0Header.data());
}

// ---- Header words -----------------------------------------------------------------------------

uint32_t CBKFloppyImage_Nord::DiskSize() const
{
    const MicroDosHeader& h = Block0();
    uint32_t t = h.DiskBlocks;
    // Example: DiskBlocks 0 and disk type 1 give t = 800. A type outside 0..3 leaves the untrusted
    // word as it was.
    if (t == 0 || t >= SIZE_WORD_LIMIT) {
        switch (h.NordDiskType) {
        case 0: t = 1600; break;
        case 1:
        case 2: t = 800; break;
        case 3: t = 400; break;
        default: break;
        }
    }
    const uint32_t imageBlocks = ImageInfo.ImageSize / 512;
    // A nonzero NordWord22 makes the image length alone decide. Otherwise the larger value wins,
    // e.g. t 800 and a 1600-block image give 1600.
    return h.NordWord22 != 0 ? imageBlocks : std::max(t, imageBlocks);
}

uint32_t CBKFloppyImage_Nord::DataStartRule() const
{
    const uint32_t d = Block0().DataStartBlock;
    return (d == 0 || d > DATA_START_MAX) ? DEFAULT_DATA_START : d;
}

uint32_t CBKFloppyImage_Nord::FirstDataBlockOnDisk() const
{
    // Data never goes into a block the catalog (or its copy) is written to.
    const uint16_t mode = Block0().NordCatalogMode;
    // Modes 2 and 3 place a catalog at blocks 10..19, so data starts no lower than 20. Example:
    // DataStartBlock 12 with mode 3 gives max(12, 20) = 20.
    const uint32_t catalogEnd = (mode & 2) ? CATALOG_COPY_BLOCK + Layout.CatalogBlocks : Layout.CatalogBlocks;
    return std::max(DataStartRule(), catalogEnd);
}

uint32_t CBKFloppyImage_Nord::DiskSizeBlocks() const
{
    return DiskSize();
}

void CBKFloppyImage_Nord::SetCounters()
{
    const uint32_t t = DiskSize();
    int32_t total = int32_t(t);
    switch (Block0().NordCatalogMode) {
    case 0:
    // Example: a 1600-block disk in mode 0 gives 1580 usable blocks under version 3.0 and 1590
    // under 2.0. Mode words above 3 leave the whole disk counted.
    case 1: total = int32_t(t) - (NordVersion == 30 ? 20 : 10); break;
    case 2:
    case 3: total = int32_t(t) - 20; break;
    default: break;
    }
    // This takes the header rule, not FirstDataBlockOnDisk, so the catalog-copy blocks are not
    // added here.
    State.FirstDataBlock = int32_t(DataStartRule());
    State.CatalogCapacity = Layout.MaxEntries;
    State.TotalBlocks = total;
    // Runs last, once TotalBlocks, FirstDataBlock and CatalogCapacity hold this disk's values.
    CountFreeRoom();
}

// ---- Catalog transfers ------------------------------------------------------------------------

bool CBKFloppyImage_Nord::ReadCatalogArea()
{
    if (!SeekAndRead(0, CatalogBuffer.data(), CatalogBytes))
        return false;
    // The block-0 header is saved before the buffer can be overwritten by the copy at block 10.
    // This is why size, data start and mode come from block 0 even when the catalog is read
    // elsewhere.
    std::memcpy(Block0Header.data(), CatalogBuffer.data(), HEADER_SIZE);
    SourceBlock = 0;
    // Only mode exactly 2 reads the copy. Mode 3 keeps both places but is read from block 0.
    if (Block0().NordCatalogMode == 2) {
        if (!SeekAndRead(CATALOG_COPY_BLOCK, CatalogBuffer.data(), CatalogBytes))
            return false;
        SourceBlock = CATALOG_COPY_BLOCK;
    }
    // The version comes from the catalog actually read, which may be the copy, and it switches
    // IsCounted, WalkStopsAtFileCount and AllocNordDirNumber.
    NordVersion = Header().Label[6] == VERSION_3 ? 30 : 20;
    return true;
}

bool CBKFloppyImage_Nord::EncodeCatalogArea(CatalogArea& area)
{
    if (!CBKFloppyImage_MicroDosFamily::EncodeCatalogArea(area))
        return false;
    const uint16_t mode = Header().NordCatalogMode;
    // Mode 0 or any odd mode writes block 0, and any mode with bit 1 set writes block 10. Mode 3
    // therefore writes both places, and mode 6 writes only block 10.
    bool atBlock0 = mode == 0 || (mode & 1);
    bool atCopy = (mode & 2) != 0;
    // A mode word of no known kind: back where the catalog came from.
    if (!atBlock0 && !atCopy) {
        atBlock0 = SourceBlock == 0;
        atCopy = !atBlock0;
    }
    // Kept at both: the place the catalog is read from goes last.
    area.FirstBlock = (atBlock0 && atCopy) ? SourceBlock : atBlock0 ? 0 : CATALOG_COPY_BLOCK;
    area.CopyBlocks.clear();
    // Example: mode 3 read from block 0 gives FirstBlock 0 with copy block 10. Mode 4, read from
    // block 0, falls back to FirstBlock 0 with no copies.
    if (atBlock0 && atCopy)
        area.CopyBlocks.push_back(SourceBlock == 0 ? CATALOG_COPY_BLOCK : 0);
    return true;
}

// ---- Entries ------------------------------------------------------------------------------------

void CBKFloppyImage_Nord::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    // Plain files go through the family encoder; only entries flagged ATTR_DIR take the directory
    // path.
    if (!(rec.Attr & ATTR_DIR)) {
        CBKFloppyImage_MicroDosFamily::EncodeEntry(rec, updateOnly);
        return;
    }
    EncodeDirectoryEntry(rec, updateOnly, true);
}

void CBKFloppyImage_Nord::DecodeEntry(CatalogRecord& rec)
{
    // An empty record is left untouched, including its Attr.
    if (rec.RawSize == 0)
        return;
    MicroDosEntry e = EntryFromRaw(rec);
    uint32_t attr = 0;
    // Directory entries return early, so the protected and read-only bits are never read from
    // them: their Status holds the directory number.
    if (IsDirEntry(e)) {
        attr |= DecodeMarkedDirectory(rec, e);
        if (e.Status & DELETED_BIT)
            attr |= ATTR_DELETED;
        rec.Attr = attr;
        return;
    }
    const bool deleted = (e.Status & DELETED_BIT) != 0;
    if (deleted) {
        attr |= ATTR_DELETED;
    } else if (e.Status & BAD_BIT) {
        attr |= ATTR_BAD;
        // The bad entry may be renamed in rec.Raw, so the entry is read again to keep the name
        // checks below in step.
        NameUnnamedBadEntry(rec);
        e = EntryFromRaw(rec);
    }
    // Deleted entries pass through here too; their Status decides protection like any other.
    if (e.Status & PROTECTED_MASK)
        attr |= ATTR_PROTECTED;
    if (e.Status & READONLY_BIT)
        attr |= ATTR_READONLY;
    DecodeFileEntry(rec);
    // A removed file reports DELETED_DIR as its parent whatever its Dir byte holds.
    rec.ParentDir = deleted ? DELETED_DIR : e.Dir;
    if (IsLogicalDiskName(e)) {
        attr |= ATTR_LOGDISK;
        rec.Kind = KIND_LOGDISK;
        // A logical disk's length is its whole block span, e.g. BlockCount 400 gives 400 ×
        // BlockSize bytes, replacing the length DecodeFileEntry set.
        rec.Length = uint32_t(e.BlockCount) * BlockSize;
    }
    rec.Attr = attr;
}

// ---- Family hooks -------------------------------------------------------------------------------

bool CBKFloppyImage_Nord::IsDeleted(const MicroDosEntry& e) const
{
    return (e.Status & DELETED_BIT) != 0;
}

bool CBKFloppyImage_Nord::IsCounted(const MicroDosEntry& e) const
{
    if (NordVersion != 30)
        return true;  // version 2.0 counts every slot read
    // Version 3.0 leaves deleted and bad slots out of FileCount; version 2.0 counts every slot.
    return (e.Status & (DELETED_BIT | BAD_BIT)) == 0;
}

bool CBKFloppyImage_Nord::IsBad(const MicroDosEntry& e) const
{
    // A directory's Status is its number, so bit 1 there never means bad blocks.
    return !IsDirEntry(e) && (e.Status & DELETED_BIT) == 0 && (e.Status & BAD_BIT) != 0;
}

bool CBKFloppyImage_Nord::IsEndOfCatalog(const MicroDosEntry& e) const
{
    // The three end marks named in the class notes: a zeroed slot, a "-?" name under Status and
    // Dir 0xFF, or a slot whose Status and three words are all set.
    if (e.Status == 0 && e.FileName[0] == 0)
        return true;
    if (e.Status == 0xFF && e.Dir == 0xFF && e.FileName[0] == '-' && e.FileName[1] == '?')
        return true;
    return e.Status == 0xFF && e.BlockCount == 0xFFFF && e.Address == 0xFFFF && e.LengthLow == 0xFFFF;
}

bool CBKFloppyImage_Nord::HoldsKeptEntry(int32_t slot) const
{
    // Past the end mark only free, deleted and end-mark slots may be
    // written over: some disks keep entries (a logical disk) there.
    if (slot < 0 || slot >= SlotCapacity())
        return false;
    const MicroDosEntry& e = Slot(slot);
    // Anything live, including a directory, counts as kept; an out-of-range slot holds nothing.
    return !IsEndOfCatalog(e) && !(e.Status & DELETED_BIT);
}

bool CBKFloppyImage_Nord::MayKeepEntriesPastEnd() const
{
    return true;
}

bool CBKFloppyImage_Nord::WalkStopsAtFileCount() const
{
    // Only version 3.0 stops the walk after FileCount live entries; version 2.0 reads up to the
    // end mark.
    return NordVersion == 30;
}

void CBKFloppyImage_Nord::MarkDeleted(MicroDosEntry& e) const
{
    // Moving the entry into directory 1 also hides it from NameMatches, which needs the current
    // directory.
    e.Status = DELETED_STATUS;
    e.Dir = DELETED_DIR;
}

uint8_t CBKFloppyImage_Nord::FreshStatus(const CatalogRecord& rec) const
{
    // Only bits 0 and 2 are written; the other protected bits come only from what a disk already
    // holds.
    uint8_t status = 0;
    if (rec.Attr & ATTR_PROTECTED)
        status |= PROTECTED_BIT;
    if (rec.Attr & ATTR_READONLY)
        status |= READONLY_BIT;
    return status;
}

bool CBKFloppyImage_Nord::NameMatches(const MicroDosEntry& slot, const MicroDosEntry& entry, bool strict) const
{
    // Deleted slots and slots outside the current directory never match.
    if ((slot.Status & DELETED_BIT) || int32_t(slot.Dir) != State.CurrentDir)
        return false;
    if (std::memcmp(slot.FileName, entry.FileName, MicroDosEntry::NAME_SIZE) != 0)
        return false;
    if (!strict)
        return true;
    // Strict matching also requires the same number for directories and the same parent for files.
    return IsDirEntry(entry) ? slot.Status == entry.Status : slot.Dir == entry.Dir;
}

bool CBKFloppyImage_Nord::ExactMatches(const MicroDosEntry& slot, const MicroDosEntry& entry) const
{
    // Every byte of the entry must agree, and the slot must belong to the current directory.
    return int32_t(slot.Dir) == State.CurrentDir && std::memcmp(&slot, &entry, ENTRY_SIZE) == 0;
}

void CBKFloppyImage_Nord::OnSlotRead(int32_t, const MicroDosEntry& e, const CatalogRecord&)
{
    // Only live directory entries claim a number; a refusal from MarkDirNumber is reported as
    // duplicate numbers, and reading goes on.
    if (!(e.Status & DELETED_BIT) && IsDirEntry(e) && !MarkDirNumber(e.Status))
        LastError = IMAGE_ERROR_DUP_DIR_NUMBERS;
}

void CBKFloppyImage_Nord::OnNextListed()
{
    WriteDirLog();
}

int32_t CBKFloppyImage_Nord::CheckRemovable(int32_t slot, bool force) const
{
    // Protected files and logical disks are deleted only on confirmation.
    const MicroDosEntry& e = Slot(slot);
    // Passing force skips the check, so the caller's confirmation is what lets such entries go.
    if (!force && ((e.Status & PROTECTED_MASK) || IsLogicalDiskName(e)))
        return IMAGE_ERROR_PROTECTED;
    return IMAGE_ERROR_OK;
}

void CBKFloppyImage_Nord::WriteDirLogHeader(CDirLog& log) const
{
    WriteDecimalDirLogHeader(log);
}

void CBKFloppyImage_Nord::WriteDirLogLine(CDirLog& log, int32_t slot, const MicroDosEntry& e) const
{
    WriteDecimalDirLogLine(log, slot, e);
}

// ---- Directories --------------------------------------------------------------------------------

bool CBKFloppyImage_Nord::ChangeDirectory(CatalogRecord& rec)
{
    // A directory that is the root, the current one or one on the way down
    // would make the walk go round for ever.
    if (RefusesDirectoryLoop(rec))
        return false;
    if (CBKFloppyImage_Prototype::ChangeDirectory(rec))
        return true;
    // If the plain change fails, the record may still be entered as a logical disk.
    if (PassesAsLogicalDisk(rec))
        return true;
    return false;
}

bool CBKFloppyImage_Nord::DirectoryExists(CatalogRecord& rec)
{
    // Found by searching slots, not by the number table.
    return FindDirectorySlot(rec) >= 0;
}

uint8_t CBKFloppyImage_Nord::AllocNordDirNumber()
{
    // Number 1 holds the removed entries. In version 3.0 a directory whose
    // number has bit 1 set does not count toward FileCount, so one added at
    // the end would drop out of the next read: such numbers are passed over.
    const auto saved = State.DirNumberUsed;
    // The blocked numbers apply only while AllocDirNumber picks. In version 3.0 that excludes 1
    // and every number with bit 1 set, e.g. 2, 3, 6, 7 and 10.
    State.DirNumberUsed[DELETED_DIR] = true;
    if (NordVersion == 30) {
        for (size_t n = 0; n < State.DirNumberUsed.size(); ++n) {
            if (n & BAD_BIT)
                State.DirNumberUsed[n] = true;
        }
    }
    const uint8_t number = AllocDirNumber();
    // The table goes back as it was, and only the picked number is added. A result of 0 means
    // nothing was free and marks nothing.
    State.DirNumberUsed = saved;
    if (number != 0)
        State.DirNumberUsed[number] = true;
    return number;
}

bool CBKFloppyImage_Nord::MakeDirectory(CatalogRecord& rec)
{
    MicroDosEntry entry{};
    if (!PrepareDirectoryEntry(rec, entry))
        return false;
    const int32_t existing = FindByName(entry, false);
    if (existing >= 0) {
        // The existing directory's number is handed back through rec.DirNum together with the
        // error.
        rec.DirNum = Slot(existing).Status;
        LastError = IMAGE_ERROR_DIR_EXISTS;
        return false;
    }
    if (!CatalogHasFreeEntry())
        return false;

    int32_t place = -1;
    // A deleted directory entry owning no blocks, found before the end mark, is reused in place,
    // so the catalog need not grow.
    for (int32_t i = 0; i < EntryCount && i < SlotCapacity(); ++i) {
        const MicroDosEntry& e = Slot(i);
        if (IsEndOfCatalog(e))
            break;
        if ((e.Status & DELETED_BIT) && IsDirEntry(e) && e.BlockCount == 0) {
            place = i;
            break;
        }
    }
    const bool atEnd = place < 0;
    if (atEnd) {
        // Appending needs a spare slot for the end mark. Example: EntryCount 199 gives 200, which
        // is not below MaxEntries 200, so the catalog is full.
        if (EntryCount + 1 >= Layout.MaxEntries || EntryCount + 1 >= SlotCapacity() || !EndEntryMayGrow()) {
            LastError = IMAGE_ERROR_CATALOG_FULL;
            return false;
        }
        place = EntryCount;
    }
    // The number is taken only after a slot is secured, so a full catalog leaves the table
    // unchanged.
    const uint8_t number = AllocNordDirNumber();
    if (number == 0) {
        LastError = IMAGE_ERROR_NO_DIR_NUMBERS;
        return false;
    }

    return StoreNewDirectory(rec, entry, place, atEnd, number);
}

bool CBKFloppyImage_Nord::RemoveSubdir(CatalogRecord& rec)
{
    bool result = false;
    // When SubdirRemovalGoesOn ends the operation, result holds the value to return.
    if (!SubdirRemovalGoesOn(rec, result))
        return result;
    // The entry is removed only after the emptiness check succeeds.
    return DirectoryIsEmpty(rec.DirNum, 0xFF, true) && RemoveDirectoryEntry(rec);
}
