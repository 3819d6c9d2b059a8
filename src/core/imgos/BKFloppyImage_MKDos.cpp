#include "imgos/BKFloppyImage_MKDos.h"

#include <algorithm>
#include <cstring>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/DirLog.h"

namespace {

constexpr uint8_t STATUS_FILE = 0;
constexpr uint8_t STATUS_PROTECTED = 1;
constexpr uint8_t STATUS_LOGDISK = 2;
constexpr uint8_t STATUS_BAD = 0x80;
constexpr uint8_t STATUS_DELETED = 0xFF;
constexpr uint8_t DIR_MARK = 0x7F;          // first name byte of a directory entry

}  // namespace

const MicroDosFamilyLayout CBKFloppyImage_MKDos::LAYOUT = {
    /*CatalogBlocks*/ 20,
    /*MaxEntries*/ 173,
    /*EndEntryNeedsSpareSlot*/ false,
    /*KeepsUsedBlocks*/ true,
    /*HoleStatus*/ 0xFF,
    /*HoleDir*/ 0xFF,
};

CBKFloppyImage_MKDos::CBKFloppyImage_MKDos(const ParseResult& image)
    : CBKFloppyImage_MicroDosFamily(image, LAYOUT)
{
    CanAdd = true;
    CanDelete = true;
    CanRename = true;
    CanChangeAddress = true;
}

CBKFloppyImage_MKDos::~CBKFloppyImage_MKDos() = default;

void CBKFloppyImage_MKDos::ConfigureDirectories()
{
    State.HasDirs = true;
    State.DirNumberLimit = DIR_NUMBER_LIMIT;
}

bool CBKFloppyImage_MKDos::IsDirEntry(const MicroDosEntry& e)
{
    return e.FileName[0] == DIR_MARK;
}

// ---- Entries ------------------------------------------------------------------------------

void CBKFloppyImage_MKDos::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    if (!(rec.Attr & ATTR_DIR)) {
        CBKFloppyImage_MicroDosFamily::EncodeEntry(rec, updateOnly);
        return;
    }
    EncodeDirectoryEntry(rec, updateOnly, true);
}

void CBKFloppyImage_MKDos::DecodeEntry(CatalogRecord& rec)
{
    if (rec.RawSize == 0)
        return;
    MicroDosEntry e = EntryFromRaw(rec);
    uint32_t attr = 0;
    if (e.Status == STATUS_DELETED) {
        attr |= ATTR_DELETED;
    } else if (e.Status == STATUS_BAD) {
        attr |= ATTR_BAD;
        NameUnnamedBadEntry(rec);
        e = EntryFromRaw(rec);
    }
    if (IsDirEntry(e)) {
        attr |= DecodeMarkedDirectory(rec, e);
        rec.Attr = attr;
        return;
    }
    DecodeFileEntry(rec);
    if (attr & ATTR_DELETED)
        rec.ParentDir = 0;  // deleted files list in the root
    if (e.Status == STATUS_LOGDISK) {
        attr |= ATTR_LOGDISK;
        rec.Kind = KIND_LOGDISK;
        rec.Length = uint32_t(e.BlockCount) * BlockSize;
    } else if (e.Status == STATUS_PROTECTED) {
        attr |= ATTR_PROTECTED;
    }
    rec.Attr = attr;
}

// ---- Family hooks ---------------------------------------------------------------------------

bool CBKFloppyImage_MKDos::IsDeleted(const MicroDosEntry& e) const
{
    return e.Status == STATUS_DELETED;
}

bool CBKFloppyImage_MKDos::IsCounted(const MicroDosEntry& e) const
{
    return e.Status != STATUS_DELETED && e.Status != STATUS_BAD;
}

bool CBKFloppyImage_MKDos::IsBad(const MicroDosEntry& e) const
{
    return e.Status == STATUS_BAD;
}

bool CBKFloppyImage_MKDos::IsEndOfCatalog(const MicroDosEntry& e) const
{
    // The end entry as it is written: no status, no directory, no name. It
    // is never a file, also where FileCount would have the walk read it
    // (disks whose count includes their bad-block entries).
    static const uint8_t noName[MicroDosEntry::NAME_SIZE] = {};
    return e.Status == 0 && e.Dir == 0 && std::memcmp(e.FileName, noName, sizeof(noName)) == 0;
}

bool CBKFloppyImage_MKDos::UsesBlocks(const MicroDosEntry& e) const
{
    return e.Status != STATUS_DELETED && !IsDirEntry(e);
}

uint8_t CBKFloppyImage_MKDos::FreshStatus(const CatalogRecord& rec) const
{
    return (rec.Attr & ATTR_PROTECTED) ? STATUS_PROTECTED : STATUS_FILE;
}

bool CBKFloppyImage_MKDos::NameMatches(const MicroDosEntry& slot, const MicroDosEntry& entry, bool strict) const
{
    if (!IsCounted(slot) || int32_t(slot.Dir) != State.CurrentDir)
        return false;
    if (std::memcmp(slot.FileName, entry.FileName, MicroDosEntry::NAME_SIZE) != 0)
        return false;
    if (!strict)
        return true;
    return IsDirEntry(entry) ? slot.Status == entry.Status : slot.Dir == entry.Dir;
}

bool CBKFloppyImage_MKDos::ExactMatches(const MicroDosEntry& slot, const MicroDosEntry& entry) const
{
    return int32_t(slot.Dir) == State.CurrentDir && std::memcmp(&slot, &entry, ENTRY_SIZE) == 0;
}

void CBKFloppyImage_MKDos::OnSlotRead(int32_t, const MicroDosEntry& e, const CatalogRecord&)
{
    if (!IsDeleted(e) && IsDirEntry(e) && !MarkDirNumber(e.Status))
        LastError = IMAGE_ERROR_DUP_DIR_NUMBERS;
}

void CBKFloppyImage_MKDos::OnSqueezeStep()
{
    WriteDirLog();
}

int32_t CBKFloppyImage_MKDos::CheckRemovable(int32_t slot, bool force) const
{
    if (Slot(slot).Status == STATUS_LOGDISK && !force)
        return IMAGE_ERROR_PROTECTED;
    return IMAGE_ERROR_OK;
}

uint32_t CBKFloppyImage_MKDos::FirstDataBlockOnDisk() const
{
    // Data never goes into the catalog area, whatever the header says.
    return std::max<uint32_t>(Header().DataStartBlock, Layout.CatalogBlocks);
}

void CBKFloppyImage_MKDos::SetCounters()
{
    const MicroDosHeader& h = Header();
    State.FirstDataBlock = h.DataStartBlock;
    State.TotalBlocks = int32_t(h.DiskBlocks) - int32_t(h.DataStartBlock);
    State.CatalogCapacity = Layout.MaxEntries;
    CountFreeRoom();
}

void CBKFloppyImage_MKDos::FinishLastHole(int32_t slot)
{
    // The end entry starts after the data before it and holds the rest of
    // the disk (never a Start inside the catalog, never a wrapped count).
    MakeEndEntry(slot);
}

void CBKFloppyImage_MKDos::FixEndEntry()
{
    int32_t i = 0;
    while (i <= EntryCount && i < SlotCapacity() && i < Layout.MaxEntries) {
        const MicroDosEntry& e = Slot(i);
        if (!IsDeleted(e)) {
            ++i;
            continue;
        }
        if (i == EntryCount) {
            MakeEndEntry(i);
            break;
        }
        if (i + 1 <= EntryCount && i + 1 < SlotCapacity() && IsDeleted(Slot(i + 1))) {
            // Two holes in a row become one; a hole without blocks takes
            // the place of the one after it.
            MicroDosEntry& hole = MutableSlot(i);
            const MicroDosEntry next = Slot(i + 1);
            if (hole.BlockCount == 0)
                hole.Start = next.Start;
            hole.BlockCount = static_cast<uint16_t>(hole.BlockCount + next.BlockCount);
            const int32_t last = std::min(EntryCount, SlotCapacity() - 1);
            if (last > i + 1)
                std::memmove(&Entries[i + 1], &Entries[i + 2], size_t(last - i - 1) * ENTRY_SIZE);
            Entries[last] = MicroDosEntry{};
            --EntryCount;
            continue;
        }
        ++i;
    }
}

void CBKFloppyImage_MKDos::BeforeStore()
{
    FixEndEntry();
}

void CBKFloppyImage_MKDos::WriteDirLogHeader(CDirLog& log) const
{
    WriteDecimalDirLogHeader(log);
}

void CBKFloppyImage_MKDos::WriteDirLogLine(CDirLog& log, int32_t slot, const MicroDosEntry& e) const
{
    WriteDecimalDirLogLine(log, slot, e);
}

// ---- Directories ------------------------------------------------------------------------------

bool CBKFloppyImage_MKDos::ChangeDirectory(CatalogRecord& rec)
{
    // A directory that is the root, the current one or one on the way down
    // would make the walk go round for ever.
    if (RefusesDirectoryLoop(rec))
        return false;
    if (CBKFloppyImage_Prototype::ChangeDirectory(rec))
        return true;
    if (PassesAsLogicalDisk(rec))
        return true;
    LastError = IMAGE_ERROR_NOT_A_DIR;
    return false;
}

bool CBKFloppyImage_MKDos::DirectoryExists(CatalogRecord& rec)
{
    return FindDirectorySlot(rec) >= 0;
}

bool CBKFloppyImage_MKDos::MakeDirectory(CatalogRecord& rec)
{
    MicroDosEntry entry{};
    if (!PrepareDirectoryEntry(rec, entry))
        return false;
    const int32_t existing = FindByName(entry, false);
    if (existing >= 0) {
        rec.DirNum = Slot(existing).Status;
        LastError = IMAGE_ERROR_DIR_EXISTS;
        return false;
    }
    if (!CatalogHasFreeEntry())
        return false;

    // A removed directory's slot is taken over (one without blocks only, so
    // no free blocks drop out of the catalog); else the end entry's.
    int32_t place = -1;
    for (int32_t i = 0; i < EntryCount && i < SlotCapacity(); ++i) {
        const MicroDosEntry& e = Slot(i);
        if (IsDeleted(e) && IsDirEntry(e) && e.BlockCount == 0) {
            place = i;
            break;
        }
    }
    const bool atEnd = place < 0;
    if (atEnd) {
        if (EntryCount >= Layout.MaxEntries || EntryCount + 1 >= SlotCapacity()) {
            LastError = IMAGE_ERROR_CATALOG_FULL;
            return false;
        }
        place = EntryCount;
    }
    const uint8_t number = AllocDirNumber();
    if (number == 0) {
        LastError = IMAGE_ERROR_NO_DIR_NUMBERS;
        return false;
    }

    return StoreNewDirectory(rec, entry, place, atEnd, number);
}

bool CBKFloppyImage_MKDos::RemoveSubdir(CatalogRecord& rec)
{
    bool result = false;
    if (!SubdirRemovalGoesOn(rec, result))
        return result;
    WriteDirLog();
    return DirectoryIsEmpty(rec.DirNum, 0xFF, false) && RemoveDirectoryEntry(rec);
}
