/*
 * Reads and edits the AODOS catalog of the MicroDOS family. The shared family code walks the
 * slots, and the hooks here decide how a slot reads and how it is written back: deleted by the top
 * bit of Dir, bad by the top bit of Status, a directory when it has no blocks. DecodeEntry turns a
 * slot into a record with its parent, directory number and attributes, while NameMatches,
 * ExactMatches and ListsSlot limit lookups to the current directory. OnSlotRead records each live
 * directory number with MarkDirNumber and flags duplicates, and MakeDirectory takes a new number
 * from AllocDirNumber. Disk size and the start of data come from header words, with fixed
 * fallbacks when a word is zero or out of range.
 */
#include "imgos/BKFloppyImage_AODos.h"

#include <algorithm>
#include <cstring>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/DirLog.h"

namespace {

constexpr uint8_t DELETED_BIT = 0x80;   // in Dir
constexpr uint8_t NUMBER_MASK = 0x7F;   // directory numbers in Status and Dir
constexpr uint8_t BAD_BIT = 0x80;       // in Status
constexpr uint8_t PROTECTED_BIT = 0x01;
constexpr uint8_t HIDDEN_BIT = 0x02;
constexpr uint16_t LINK_ADDRESS_MAX = 0x7F;
// The block where the second copy of the catalog begins; data must start at or after this block
// plus the catalog length.
constexpr uint32_t CATALOG_COPY_BLOCK = 10;
// Used when the header's data-start word is 0 or above DATA_START_MAX.
constexpr uint32_t DEFAULT_DATA_START = 20;
constexpr uint32_t DATA_START_MAX = 40;
// A header disk size of 0 or above this is ignored, and the size is taken from the image instead.
constexpr uint32_t SIZE_WORD_LIMIT = 32767;
constexpr uint32_t SMALLEST_DISK = 1600;

}  // namespace

// Deleted files are written with Status and Dir 0xFF, which matches HoleStatus and HoleDir here.
const MicroDosFamilyLayout CBKFloppyImage_AODos::LAYOUT = {
    /*CatalogBlocks*/ 10,
    /*MaxEntries*/ 200,
    /*EndEntryNeedsSpareSlot*/ true,
    /*KeepsUsedBlocks*/ false,
    /*HoleStatus*/ 0xFF,
    /*HoleDir*/ 0xFF,
};

CBKFloppyImage_AODos::CBKFloppyImage_AODos(const ParseResult& image)
    : CBKFloppyImage_MicroDosFamily(image, LAYOUT)
{
    CanAdd = true;
    CanDelete = true;
    CanRename = true;
    CanChangeAddress = true;
}

CBKFloppyImage_AODos::~CBKFloppyImage_AODos() = default;

// Directory numbers live in 7 bits of Status and Dir, so the limit is DIR_NUMBER_LIMIT (127).
void CBKFloppyImage_AODos::ConfigureDirectories()
{
    State.HasDirs = true;
    State.DirNumberLimit = DIR_NUMBER_LIMIT;
}

// ---- Header words -------------------------------------------------------------------------------

uint32_t CBKFloppyImage_AODos::DiskSize() const
{
    // For example, a header word of 0 with a 409600-byte image gives 800 blocks, which is raised
    // to SMALLEST_DISK, 1600. A word of 1200 is used as it stands.
    const uint32_t d = Header().DiskBlocks;
    if (d == 0 || d > SIZE_WORD_LIMIT)
        return std::max<uint32_t>(ImageInfo.ImageSize / 512, SMALLEST_DISK);
    return d;
}

uint32_t CBKFloppyImage_AODos::DataStartRule() const
{
    const uint32_t d = Header().DataStartBlock;
    // A header value of 15 is kept; a value of 0 or 50 gives 20.
    return (d == 0 || d > DATA_START_MAX) ? DEFAULT_DATA_START : d;
}

// With the default data start of 20, this gives max(20, 10 + 10) = 20. A header data start of 15
// is still raised to 20, so data never overwrites the catalog copy.
uint32_t CBKFloppyImage_AODos::FirstDataBlockOnDisk() const
{
    // Blocks 10-19 receive the catalog's copy: data never goes there.
    return std::max(DataStartRule(), CATALOG_COPY_BLOCK + Layout.CatalogBlocks);
}

uint32_t CBKFloppyImage_AODos::DiskSizeBlocks() const
{
    return DiskSize();
}

// TotalBlocks counts only the blocks past the data start, for example 1600 - 20 = 1580. The
// counters are set before CountFreeRoom, which works from them.
void CBKFloppyImage_AODos::SetCounters()
{
    State.FirstDataBlock = int32_t(DataStartRule());
    State.CatalogCapacity = Layout.MaxEntries;
    State.TotalBlocks = int32_t(DiskSize()) - State.FirstDataBlock;
    CountFreeRoom();
}

// The base class builds the catalog bytes; only the copy target is added here, and a failure of
// the base class is passed on.
bool CBKFloppyImage_AODos::EncodeCatalogArea(CatalogArea& area)
{
    if (!CBKFloppyImage_MicroDosFamily::EncodeCatalogArea(area))
        return false;
    // Blocks 10-19 keep a copy; the catalog read is the one in blocks 0-9.
    area.CopyBlocks = {CATALOG_COPY_BLOCK};
    return true;
}

// ---- Entries ------------------------------------------------------------------------------------

void CBKFloppyImage_AODos::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    // Files use the family's own encoding. Directories are written by EncodeDirectoryEntry,
    // because their Status holds the directory number, not attribute bits.
    if (!(rec.Attr & ATTR_DIR)) {
        CBKFloppyImage_MicroDosFamily::EncodeEntry(rec, updateOnly);
        return;
    }
    EncodeDirectoryEntry(rec, updateOnly, false);
}

void CBKFloppyImage_AODos::DecodeEntry(CatalogRecord& rec)
{
    // A record with no raw bytes has no entry to decode, so it is left as it stands.
    if (rec.RawSize == 0)
        return;
    MicroDosEntry e = EntryFromRaw(rec);
    uint32_t attr = 0;
    // The deleted test comes first because a deleted file has Status 0xFF, whose top bit would
    // otherwise also mark it as bad.
    if (e.Dir & DELETED_BIT) {
        attr |= ATTR_DELETED;
    } else if (e.Status & BAD_BIT) {
        attr |= ATTR_BAD;
        // NameUnnamedBadEntry rewrites the record's raw bytes, so the entry is read again from
        // them before it is used.
        NameUnnamedBadEntry(rec);
        e = EntryFromRaw(rec);
    }
    // A file keeps its BlockCount when it is deleted, so a deleted file still decodes through
    // DecodeFileEntry and gets its attributes from Status here.
    if (!IsDirEntry(e)) {
        DecodeFileEntry(rec);
        rec.ParentDir = e.Dir & NUMBER_MASK;
        if (e.Status & HIDDEN_BIT)
            attr |= ATTR_HIDDEN;
        if (e.Status & PROTECTED_BIT)
            attr |= ATTR_PROTECTED;
        rec.Attr = attr;
        return;
    }
    rec.Name = Trim(BKToWide(e.FileName, MicroDosEntry::NAME_SIZE, CharTable));
    attr |= ATTR_DIR;
    rec.Kind = KIND_DIR;
    rec.ParentDir = e.Dir & NUMBER_MASK;
    // For example, Status 0x05 gives directory number 5, and Dir 0x03 gives parent 3.
    rec.DirNum = e.Status & NUMBER_MASK;
    rec.SizeBlocks = 0;
    rec.LoadAddr = e.Address;
    rec.Length = EntryLength(e);
    rec.StartBlock = e.Start;
    // A directory whose Address is 1..127 is listed as a link, not a directory that can be
    // entered.
    if (e.Address >= 1 && e.Address <= LINK_ADDRESS_MAX) {
        attr |= ATTR_LINK;
        rec.Kind = KIND_LINK;
    }
    rec.Attr = attr;
}

// ---- Family hooks -------------------------------------------------------------------------------

bool CBKFloppyImage_AODos::IsDeleted(const MicroDosEntry& e) const
{
    return (e.Dir & DELETED_BIT) != 0;
}

bool CBKFloppyImage_AODos::IsBad(const MicroDosEntry& e) const
{
    // Deleted entries and directories are excluded: a deleted file's Status 0xFF has the bad bit
    // set, and a directory's Status holds a number.
    return !IsDeleted(e) && !IsDirEntry(e) && (e.Status & BAD_BIT) != 0;
}

bool CBKFloppyImage_AODos::IsEndOfCatalog(const MicroDosEntry& e) const
{
    // Only Status, Dir and the first two name bytes are tested; the rest of a zeroed slot is not
    // looked at.
    return e.Status == 0 && e.Dir == 0 && e.FileName[0] == 0 && e.FileName[1] == 0;
}

void CBKFloppyImage_AODos::MarkDeleted(MicroDosEntry& e) const
{
    // A directory keeps its number in Status and its parent in the low bits of Dir. Setting only
    // the top bit lets MakeDirectory later reuse the slot as a directory slot.
    if (IsDirEntry(e)) {
        e.Dir |= DELETED_BIT;  // a removed directory keeps its parent
        return;
    }
    e.Status = 0xFF;
    e.Dir = 0xFF;
}

uint8_t CBKFloppyImage_AODos::FreshStatus(const CatalogRecord& rec) const
{
    // Only the hidden and protected bits are built; the bad bit is never set for a new entry.
    uint8_t status = 0;
    if (rec.Attr & ATTR_HIDDEN)
        status |= HIDDEN_BIT;
    if (rec.Attr & ATTR_PROTECTED)
        status |= PROTECTED_BIT;
    return status;
}

bool CBKFloppyImage_AODos::NameMatches(const MicroDosEntry& slot, const MicroDosEntry& entry, bool strict) const
{
    // Deleted and bad slots never match, and neither does a slot outside the current directory.
    if ((slot.Dir & DELETED_BIT) || (slot.Status & BAD_BIT) || int32_t(slot.Dir & NUMBER_MASK) != State.CurrentDir)
        return false;
    if (std::memcmp(slot.FileName, entry.FileName, MicroDosEntry::NAME_SIZE) != 0)
        return false;
    if (!strict)
        return true;
    // A file entry (it has blocks) must also have the same parent in Dir. A directory entry must
    // have the same number in Status bits 0-6.
    if (entry.BlockCount != 0)
        return (slot.Dir & NUMBER_MASK) == (entry.Dir & NUMBER_MASK);
    return (slot.Status & NUMBER_MASK) == (entry.Status & NUMBER_MASK);
}

bool CBKFloppyImage_AODos::ExactMatches(const MicroDosEntry& slot, const MicroDosEntry& entry) const
{
    // All ENTRY_SIZE bytes must be equal, and the slot must also be in the current directory.
    return int32_t(slot.Dir & NUMBER_MASK) == State.CurrentDir && std::memcmp(&slot, &entry, ENTRY_SIZE) == 0;
}

bool CBKFloppyImage_AODos::ListsSlot(const MicroDosEntry& e) const
{
    // Only the low bits of Dir are tested, so deleted entries of the current directory are listed
    // too, since the deleted bit is masked off.
    return int32_t(e.Dir & NUMBER_MASK) == State.CurrentDir;
}

void CBKFloppyImage_AODos::OnSlotRead(int32_t, const MicroDosEntry& e, const CatalogRecord&)
{
    // A second live directory with a number already marked sets IMAGE_ERROR_DUP_DIR_NUMBERS, but
    // the read still goes on.
    if (!IsDeleted(e) && IsDirEntry(e) && !MarkDirNumber(e.Status & NUMBER_MASK))
        LastError = IMAGE_ERROR_DUP_DIR_NUMBERS;
}

void CBKFloppyImage_AODos::OnNextListed()
{
    WriteDirLog();
}

int32_t CBKFloppyImage_AODos::CheckRemovable(int32_t slot, bool force) const
{
    // The protected bit is only checked for a non-forced removal; force removes the entry anyway.
    if (!force && (Slot(slot).Status & PROTECTED_BIT))
        return IMAGE_ERROR_PROTECTED;
    return IMAGE_ERROR_OK;
}

void CBKFloppyImage_AODos::WriteDirLogHeader(CDirLog& log) const
{
    WriteDecimalDirLogHeader(log);
}

void CBKFloppyImage_AODos::WriteDirLogLine(CDirLog& log, int32_t slot, const MicroDosEntry& e) const
{
    WriteDecimalDirLogLine(log, slot, e);
}

// ---- Directories --------------------------------------------------------------------------------

bool CBKFloppyImage_AODos::ChangeDirectory(CatalogRecord& rec)
{
    // A directory that is the root, the current one or one on the way down
    // (an empty file of a foreign disk reads as one) would make the walk go
    // round for ever.
    if (RefusesDirectoryLoop(rec))
        return false;
    // Any refusal by the base class is reported as IMAGE_ERROR_NOT_A_DIR, which replaces the error
    // the base class set.
    if (CBKFloppyImage_Prototype::ChangeDirectory(rec))
        return true;
    LastError = IMAGE_ERROR_NOT_A_DIR;
    return false;
}

bool CBKFloppyImage_AODos::DirectoryExists(CatalogRecord& rec)
{
    // A slot found for the record counts only when it has no blocks.
    const int32_t slot = FindDirectorySlot(rec);
    return slot >= 0 && IsDirEntry(Slot(slot));
}

bool CBKFloppyImage_AODos::MakeDirectory(CatalogRecord& rec)
{
    MicroDosEntry entry{};
    // NameBecomesMark refuses name bytes that would read back as another state of the entry.
    if (!PrepareDirectoryEntry(rec, entry) || NameBecomesMark(entry))
        return false;
    // The lookup is not strict, so a file with the same name also stops the new directory.
    const int32_t existing = FindByName(entry, false);
    if (existing >= 0) {
        // Files and directories share the name bytes: only a directory of
        // that name is one to go into.
        if (IsDirEntry(Slot(existing))) {
            // The existing directory's number is returned in rec.DirNum, so the caller can still
            // go into it.
            rec.DirNum = Slot(existing).Status & NUMBER_MASK;
            LastError = IMAGE_ERROR_DIR_EXISTS;
        } else {
            LastError = IMAGE_ERROR_FILE_EXISTS;
        }
        return false;
    }
    if (!CatalogHasFreeEntry())
        return false;

    // Only a deleted directory slot is reused, because a deleted file slot still owns its blocks.
    // The search stops at the end entry.
    int32_t place = -1;
    for (int32_t i = 0; i < EntryCount && i < SlotCapacity(); ++i) {
        const MicroDosEntry& e = Slot(i);
        if (IsEndOfCatalog(e))
            break;
        if (IsDeleted(e) && IsDirEntry(e)) {
            place = i;
            break;
        }
    }
    const bool atEnd = place < 0;
    if (atEnd) {
        // The end entry needs a spare slot after it. With 199 entries, 199 + 1 >= 200 is refused.
        if (EntryCount + 1 >= Layout.MaxEntries || EntryCount + 1 >= SlotCapacity()) {
            LastError = IMAGE_ERROR_CATALOG_FULL;
            return false;
        }
        place = EntryCount;
    }
    // AllocDirNumber returns 0 when every number is taken.
    const uint8_t number = AllocDirNumber();
    if (number == 0) {
        LastError = IMAGE_ERROR_NO_DIR_NUMBERS;
        return false;
    }

    return StoreNewDirectory(rec, entry, place, atEnd, number);
}

bool CBKFloppyImage_AODos::RemoveSubdir(CatalogRecord& rec)
{
    // SubdirRemovalGoesOn decides whether to continue; when it stops, result holds the value to
    // return.
    bool result = false;
    if (!SubdirRemovalGoesOn(rec, result))
        return result;
    // A directory that still has entries is refused before its entry is removed.
    return DirectoryIsEmpty(rec.DirNum, NUMBER_MASK, true) && RemoveDirectoryEntry(rec);
}
