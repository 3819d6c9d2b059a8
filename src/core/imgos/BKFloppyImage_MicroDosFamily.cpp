/*
 * Keeps the whole catalog area, a header followed by fixed-size slots, in one byte buffer, and
 * builds reading, listing, adding, renaming, removing and squeezing on it. Variant rules (deleted,
 * bad, end of catalog, kept entries, listing filters) come from virtual hooks with defaults here.
 * LoadCatalog sets EntryCount to the slots a read walks; when that is below the buffer's slots,
 * the slot at EntryCount is the end entry covering the free run after the data. Each change takes
 * a Snapshot, edits the buffer, and goes through StoreChange, which restores the snapshot if
 * storing fails; CountFreeRoom then refreshes the free counters.
 */
#include "imgos/BKFloppyImage_MicroDosFamily.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/DirLog.h"

namespace {

constexpr uint32_t MAX_BLOCK_COUNT = 0xFFFF;  // BlockCount is one word
constexpr size_t EXTENSION_WIDTH = 4;         // the dot and three characters
constexpr const char16_t* HOLE_NAME = u"<HOLE>";
constexpr uint8_t DIRECTORY_MARK = 0x7F;      // first name byte of a marked directory entry
constexpr size_t MARKED_NAME_SIZE = 13;       // the name bytes after the mark
constexpr uint16_t LINK_ADDRESS_MAX = 0x7F;   // Address 1..127: a link

bool IsSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

// Splits the final component of a path-like name into stem and extension:
// the extension runs from its last dot; a component that is "." or "..", or
// begins with its only dot, has none.
void SplitName(const std::u16string& name, std::u16string& stem, std::u16string& ext)
{
    // begin ends up just after the last slash or backslash: "A/B\C.TXT" gives the component
    // "C.TXT", stem "C" and ext ".TXT", while ".PROFILE" (dot at 0) stays whole as the stem.
    size_t begin = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsSeparator(name[i]))
            begin = i + 1;
    }
    const std::u16string component = name.substr(begin);
    stem = component;
    ext.clear();
    if (component == u"." || component == u"..")
        return;
    const size_t dot = component.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0)
        return;
    stem = component.substr(0, dot);
    ext = component.substr(dot);
}

}  // namespace

CBKFloppyImage_MicroDosFamily::CBKFloppyImage_MicroDosFamily(const ParseResult& image,
                                                             const MicroDosFamilyLayout& layout)
    : CBKFloppyImage_Prototype(image), Layout(layout)
{
    CatalogBytes = Layout.CatalogBlocks * BlockSize;
    CatalogBuffer.assign(CatalogBytes, 0);
    SlotsInBuffer = static_cast<int32_t>((CatalogBytes - HEADER_SIZE) / ENTRY_SIZE);
    // Entries points into CatalogBuffer's storage, so the buffer must keep its size from here on;
    // the fills, copies and snapshot restores below never resize it.
    Entries = reinterpret_cast<MicroDosEntry*>(CatalogBuffer.data() + HEADER_SIZE);
    // A provisional count; LoadCatalog replaces it with the slots its walk reaches.
    EntryCount = Layout.MaxEntries - 1;
}

CBKFloppyImage_MicroDosFamily::~CBKFloppyImage_MicroDosFamily() = default;

// ---- Entry access -------------------------------------------------------------------

const MicroDosHeader& CBKFloppyImage_MicroDosFamily::Header() const
{
    // Header and slots are typed views over the buffer's bytes, so edits made through
    // MutableHeader and MutableSlot are what EncodeCatalogArea hands out for storing.
    return *reinterpret_cast<const MicroDosHeader*>(CatalogBuffer.data());
}

MicroDosHeader& CBKFloppyImage_MicroDosFamily::MutableHeader()
{
    return *reinterpret_cast<MicroDosHeader*>(CatalogBuffer.data());
}

const MicroDosEntry& CBKFloppyImage_MicroDosFamily::Slot(int32_t i) const
{
    // No bounds check: callers keep i below SlotsInBuffer.
    return Entries[i];
}

MicroDosEntry& CBKFloppyImage_MicroDosFamily::MutableSlot(int32_t i)
{
    return Entries[i];
}

MicroDosEntry CBKFloppyImage_MicroDosFamily::EntryFromRaw(const CatalogRecord& rec)
{
    MicroDosEntry e;
    std::memcpy(&e, rec.Raw.data(), ENTRY_SIZE);
    return e;
}

void CBKFloppyImage_MicroDosFamily::EntryToRaw(const MicroDosEntry& e, CatalogRecord& rec)
{
    std::memcpy(rec.Raw.data(), &e, ENTRY_SIZE);
    // A nonzero RawSize marks the record as carrying raw bytes, which EncodeEntry(rec, false) then
    // leaves alone.
    rec.RawSize = ENTRY_SIZE;
}

uint32_t CBKFloppyImage_MicroDosFamily::EntryLength(const MicroDosEntry& e)
{
    // LengthLow holds only the low 16 bits of the length; the higher bits come from the 64 KB
    // steps the blocks cover. Example: 128 blocks (65536 bytes) with LengthLow 65025 give 65536 +
    // 65025 = 130561, which passes the test below and yields 65025; 3 blocks with LengthLow 1000
    // give 1000, and with LengthLow 2000 give 1536, clipped to the blocks.
    const uint32_t blockBytes = uint32_t(e.BlockCount) * 512;
    const uint32_t length = (blockBytes & ~uint32_t(0xFFFF)) + e.LengthLow;
    // The blocks of a length just below a 64 KB step (65025..65535 bytes
    // and the like) reach past that step: the length is then one step less.
    if (length > blockBytes && length >= 0x10000 && length - 0x10000 + 512 > blockBytes)
        return length - 0x10000;
    // An entry never reaches past its own blocks into its neighbours' data.
    return std::min(length, blockBytes);
}

CBKFloppyImage_MicroDosFamily::Snapshot CBKFloppyImage_MicroDosFamily::TakeSnapshot() const
{
    // The snapshot copies the whole buffer and EntryCount; RestoreSnapshot copies the bytes back
    // in place, so Entries stays valid.
    return Snapshot{CatalogBuffer, EntryCount};
}

void CBKFloppyImage_MicroDosFamily::RestoreSnapshot(const Snapshot& s)
{
    std::copy(s.Buffer.begin(), s.Buffer.end(), CatalogBuffer.begin());
    EntryCount = s.EntryCount;
}

bool CBKFloppyImage_MicroDosFamily::CountsGoFirst(const Snapshot& before) const
{
    // The result chooses the order StoreCatalogChange stores in, through StoringCountsFirst and
    // CatalogArea::CountsFirst: true puts the header before the slots. An unchanged FileCount
    // never asks for that.
    const uint16_t oldCount = reinterpret_cast<const MicroDosHeader*>(before.Buffer.data())->FileCount;
    const uint16_t newCount = Header().FileCount;
    if (newCount == oldCount)
        return false;
    const auto* oldEntries = reinterpret_cast<const MicroDosEntry*>(before.Buffer.data() + HEADER_SIZE);
    // The new counts over the old entries: where they read back what the
    // catalog listed before, but for entries the change alters, they go first.
    const int32_t read = ListedSlots(oldEntries, newCount);
    // The new count may go first when its walk over the old slots stops no later than the old walk
    // did, and each counted old entry it would no longer reach is one the change rewrites anyway.
    bool losesNone = read <= before.EntryCount;
    for (int32_t i = read; i < before.EntryCount && losesNone; ++i)
        losesNone = !IsCounted(oldEntries[i]) || std::memcmp(&oldEntries[i], &Slot(i), ENTRY_SIZE) != 0;
    if (losesNone)
        return true;
    if (newCount < oldCount)
        return false;
    // A count that grows: the old counts over the new entries must read back
    // as before, or the counts go first all the same (a file put into a
    // hole, which would have the read stop before the last entry).
    const int32_t listed = ListedSlots(Entries, oldCount);
    // True when the old count no longer walks exactly the old slots as they were.
    return listed != before.EntryCount || std::memcmp(Entries, oldEntries, size_t(listed) * ENTRY_SIZE) != 0;
}

int32_t CBKFloppyImage_MicroDosFamily::ListedSlots(const MicroDosEntry* entries, int32_t fileCount) const
{
    // Returns the slot index where a catalog read stops, not a number of files. The walk ends at
    // the end-of-catalog hook, at MaxEntries or the buffer, or (when WalkStopsAtFileCount) once
    // fileCount counted entries are passed. Example: fileCount 2 over file, deleted, file, file
    // stops at index 3, so a deleted slot between counted ones is inside and one after the last
    // counted one is not.
    const int32_t slots = std::min(Layout.MaxEntries, SlotsInBuffer);
    const bool stopsAtCount = WalkStopsAtFileCount();
    int32_t counted = 0;
    int32_t i = 0;
    for (; i < slots; ++i) {
        if (stopsAtCount && counted >= fileCount)
            break;
        if (IsEndOfCatalog(entries[i]))
            break;
        if (IsCounted(entries[i]))
            ++counted;
    }
    return i;
}

bool CBKFloppyImage_MicroDosFamily::StoreChange(const Snapshot& before)
{
    // EncodeCatalogArea reads the flag during StoreCatalogChange; clearing it right after keeps
    // later whole-catalog stores from inheriting it.
    StoringCountsFirst = CountsGoFirst(before);
    const bool stored = StoreCatalogChange();
    StoringCountsFirst = false;
    if (!stored) {
        // The buffer and EntryCount go back to their state before the change; the dump log is
        // written only after a successful store.
        RestoreSnapshot(before);
        return false;
    }
    WriteDirLog();
    return true;
}

// ---- Default hooks ----------------------------------------------------------------------

bool CBKFloppyImage_MicroDosFamily::IsCounted(const MicroDosEntry& e) const
{
    // By default a deleted slot is neither counted in FileCount nor, through UsesBlocks, charged
    // as used blocks.
    return !IsDeleted(e);
}

bool CBKFloppyImage_MicroDosFamily::IsBad(const MicroDosEntry&) const
{
    return false;
}

bool CBKFloppyImage_MicroDosFamily::IsEndOfCatalog(const MicroDosEntry&) const
{
    return false;
}

bool CBKFloppyImage_MicroDosFamily::HoldsKeptEntry(int32_t) const
{
    return false;
}

bool CBKFloppyImage_MicroDosFamily::MayKeepEntriesPastEnd() const
{
    return false;
}

bool CBKFloppyImage_MicroDosFamily::WalkStopsAtFileCount() const
{
    return true;
}

bool CBKFloppyImage_MicroDosFamily::UsesBlocks(const MicroDosEntry& e) const
{
    return !IsDeleted(e);
}

void CBKFloppyImage_MicroDosFamily::MarkDeleted(MicroDosEntry& e) const
{
    // Both bytes become 0xFF, so a variant testing bit 7 of either one sees it set.
    e.Status = 0xFF;
    e.Dir = 0xFF;
}

uint8_t CBKFloppyImage_MicroDosFamily::FreshStatus(const CatalogRecord&) const
{
    return 0;
}

bool CBKFloppyImage_MicroDosFamily::NameMatches(const MicroDosEntry& slot, const MicroDosEntry& entry,
                                                bool) const
{
    // Compares the raw name bytes only and skips uncounted slots; the strict flag plays no part in
    // this default.
    return IsCounted(slot) && std::memcmp(slot.FileName, entry.FileName, MicroDosEntry::NAME_SIZE) == 0;
}

bool CBKFloppyImage_MicroDosFamily::ExactMatches(const MicroDosEntry& slot, const MicroDosEntry& entry) const
{
    // Every byte must match, so a record is found only while it carries the slot's current raw
    // bytes.
    return std::memcmp(&slot, &entry, ENTRY_SIZE) == 0;
}

bool CBKFloppyImage_MicroDosFamily::ListsRecord(const CatalogRecord& rec) const
{
    // By default only records whose parent is the current directory are listed.
    return rec.ParentDir == State.CurrentDir;
}

bool CBKFloppyImage_MicroDosFamily::ListsSlot(const MicroDosEntry& e) const
{
    return int32_t(e.Dir) == State.CurrentDir;
}

void CBKFloppyImage_MicroDosFamily::OnSlotRead(int32_t, const MicroDosEntry&, const CatalogRecord&) {}

void CBKFloppyImage_MicroDosFamily::OnNextListed() {}

void CBKFloppyImage_MicroDosFamily::OnSqueezeStep() {}

int32_t CBKFloppyImage_MicroDosFamily::CheckRemovable(int32_t, bool) const
{
    return IMAGE_ERROR_OK;
}

uint32_t CBKFloppyImage_MicroDosFamily::FirstDataBlockOnDisk() const
{
    return Header().DataStartBlock;
}

uint32_t CBKFloppyImage_MicroDosFamily::DiskSizeBlocks() const
{
    return Header().DiskBlocks;
}

void CBKFloppyImage_MicroDosFamily::SetCounters()
{
    State.FirstDataBlock = static_cast<int32_t>(FirstDataBlockOnDisk());
    // TotalBlocks covers only the data area: the disk size minus the blocks before the first data
    // block.
    State.TotalBlocks = static_cast<int32_t>(DiskSizeBlocks()) - State.FirstDataBlock;
    State.CatalogCapacity = Layout.MaxEntries;
    CountFreeRoom();
}

void CBKFloppyImage_MicroDosFamily::FinishLastHole(int32_t slot)
{
    // Turns the last hole into the end entry: its identifying fields are cleared, while Start and
    // BlockCount keep the free run it covered.
    MicroDosEntry& e = MutableSlot(slot);
    e.Status = 0;
    e.Dir = 0;
    std::memset(e.FileName, 0, sizeof(e.FileName));
    e.Address = 0;
    e.LengthLow = 0;
    // A hole without blocks has no place of its own in the data area.
    if (e.BlockCount == 0)
        e.Start = static_cast<uint16_t>(EndOfData(slot));
}

void CBKFloppyImage_MicroDosFamily::BeforeStore() {}

bool CBKFloppyImage_MicroDosFamily::ReadCatalogArea()
{
    // The catalog area is read in one piece of CatalogBytes, starting at block 0.
    return SeekAndRead(0, CatalogBuffer.data(), CatalogBytes);
}

bool CBKFloppyImage_MicroDosFamily::EncodeCatalogArea(CatalogArea& area)
{
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    // A hook that may adjust the buffer just before it is handed out; the default does nothing.
    BeforeStore();
    area.FirstBlock = 0;
    area.Held = &CatalogBuffer;  // CatalogBytes long
    area.CountsSize = HEADER_SIZE;  // the file count and the block counts
    area.CountsFirst = StoringCountsFirst;
    return true;
}

void CBKFloppyImage_MicroDosFamily::WriteDirLogHeader(CDirLog& log) const
{
    log.Write("N#  St0 St1 Name           start  lenblk  address length\n");
}

void CBKFloppyImage_MicroDosFamily::WriteDirLogLine(CDirLog& log, int32_t slot, const MicroDosEntry& e) const
{
    // Status and Dir print in octal here; WriteDecimalDirLogLine prints them in decimal.
    log.Printf("%03d %03o %03o %-14s %06o %06o  %06o  %06o\n", slot, e.Status, e.Dir,
               CDirLog::NameField(e.FileName, MicroDosEntry::NAME_SIZE).c_str(), e.Start, e.BlockCount,
               e.Address, e.LengthLow);
}

// ---- Names and entries ------------------------------------------------------------------

void CBKFloppyImage_MicroDosFamily::EncodeFileName(const std::u16string& name, uint8_t* nameBytes)
{
    std::u16string stem, ext;
    SplitName(name, stem, ext);
    // The extension is cropped first and the stem gets whatever room is left, so a long stem never
    // pushes the extension out of the name bytes.
    ext = CropName(ext, EXTENSION_WIDTH);
    const size_t room = MicroDosEntry::NAME_SIZE - ext.size();
    if (stem.size() > room)
        stem = CropName(stem, room);
    WideToBK(stem + ext, nameBytes, MicroDosEntry::NAME_SIZE, true);
}

bool CBKFloppyImage_MicroDosFamily::NameBecomesMark(const MicroDosEntry& e, const MicroDosEntry* before)
{
    // Returns true to refuse, with LastError set, when the first name byte would newly become the
    // directory mark; an entry that already began with the mark may keep it.
    if (e.FileName[0] != DIRECTORY_MARK || (before && before->FileName[0] == DIRECTORY_MARK))
        return false;
    LastError = IMAGE_ERROR_BAD_NAME;
    return true;
}

std::u16string CBKFloppyImage_MicroDosFamily::DecodeFileName(const uint8_t* nameBytes) const
{
    // Example: stored bytes "GAME    .COD  " trim to "GAME    .COD"; the dot at 8 follows a space,
    // stemEnd is 3, so cut is 4 and the four spaces go, giving "GAME.COD". A name of all spaces
    // decodes to an empty string.
    std::u16string name = BKToWide(nameBytes, MicroDosEntry::NAME_SIZE, CharTable);
    const size_t last = name.find_last_not_of(u' ');
    if (last == std::u16string::npos)
        return std::u16string();
    name.erase(last + 1);
    name.erase(0, name.find_first_not_of(u' '));
    // The stem loses the spaces before the extension's dot.
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0 || name[dot - 1] != u' ')
        return name;
    const size_t stemEnd = name.find_last_not_of(u' ', dot - 1);
    const size_t cut = stemEnd == std::u16string::npos ? 0 : stemEnd + 1;
    return name.erase(cut, dot - cut);
}

void CBKFloppyImage_MicroDosFamily::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    // An update edits the record's existing raw entry: only the name (when it changed) and the
    // address; Start, BlockCount and LengthLow stay as stored.
    if (updateOnly) {
        MicroDosEntry e = EntryFromRaw(rec);
        // A name that did not change keeps its stored bytes (spacing and
        // codes that a decode and encode would not give back).
        if (rec.Name != DecodeFileName(e.FileName))
            EncodeFileName(rec.Name, e.FileName);
        e.Address = static_cast<uint16_t>(rec.LoadAddr);
        EntryToRaw(e, rec);
        return;
    }
    // A record that already carries raw bytes keeps them; only a record with RawSize 0 is built
    // from its fields.
    if (rec.RawSize != 0)
        return;
    rec.Raw.fill(0);
    MicroDosEntry e{};
    EncodeFileName(rec.Name, e.FileName);
    e.Status = FreshStatus(rec);
    e.Dir = static_cast<uint8_t>(rec.ParentDir);
    e.Address = static_cast<uint16_t>(rec.LoadAddr);
    // An empty file still gets a block of its own: a file entry without
    // blocks would share its Start with the next file.
    const uint64_t blocks = (uint64_t(rec.Length) + BlockSize - 1) / BlockSize;
    e.BlockCount = static_cast<uint16_t>(std::clamp<uint64_t>(blocks, 1, MAX_BLOCK_COUNT));
    // Only the low 16 bits fit; EntryLength restores the higher part from BlockCount.
    e.LengthLow = static_cast<uint16_t>(rec.Length & 0xFFFF);
    EntryToRaw(e, rec);
}

void CBKFloppyImage_MicroDosFamily::DecodeFileEntry(CatalogRecord& rec) const
{
    const MicroDosEntry e = EntryFromRaw(rec);
    rec.Name = DecodeFileName(e.FileName);
    rec.LoadAddr = e.Address;
    rec.Length = EntryLength(e);
    rec.SizeBlocks = e.BlockCount;
    rec.StartBlock = e.Start;
    rec.ParentDir = e.Dir;
    // Every entry decoded here is a plain file; entries carrying the directory mark are decoded by
    // DecodeMarkedDirectory.
    rec.DirNum = 0;
    rec.Kind = KIND_FILE;
}

// ---- Geometry of the data area ----------------------------------------------------------

uint32_t CBKFloppyImage_MicroDosFamily::PlacementLimit() const
{
    // The block no file may reach past: the header's disk size, lowered for a logical disk to what
    // the image holds.
    uint32_t limit = DiskSizeBlocks();
    if (IsLogicalDisk())
        limit = std::min<uint32_t>(limit, ImageInfo.ImageSize / BlockSize);
    return limit;
}

uint32_t CBKFloppyImage_MicroDosFamily::EndOfData(int32_t upTo) const
{
    // The first block after the data of every slot below upTo that has blocks, and never below the
    // first data block; zero-block entries such as directories do not move it.
    uint32_t end = FirstDataBlockOnDisk();
    for (int32_t j = 0; j < upTo && j < SlotsInBuffer; ++j) {
        const MicroDosEntry& e = Slot(j);
        if (e.BlockCount != 0)
            end = std::max<uint32_t>(end, uint32_t(e.Start) + e.BlockCount);
    }
    return end;
}

uint32_t CBKFloppyImage_MicroDosFamily::FreeRunEnd(uint32_t start, int32_t fromSlot) const
{
    // When kept entries past the end are allowed, the run from start stops at the Start of the
    // first kept entry reaching past start, or at start itself if that entry already covers it.
    // Example: start 300 with a kept entry at 400..449 ends at 400; with one at 280..319 it ends
    // at 300, leaving no room.
    uint32_t end = PlacementLimit();
    if (!MayKeepEntriesPastEnd())
        return end;
    for (int32_t j = std::max(fromSlot, 0); j < SlotsInBuffer; ++j) {
        const MicroDosEntry& e = Slot(j);
        if (e.BlockCount != 0 && uint32_t(e.Start) + e.BlockCount > start && HoldsKeptEntry(j))
            end = std::min(end, std::max<uint32_t>(e.Start, start));
    }
    return end;
}

bool CBKFloppyImage_MicroDosFamily::EndEntryMayGrow() const
{
    // The end entry may take a file only when neither its own slot nor the next one, where the new
    // end entry would go, holds a kept entry.
    return !HoldsKeptEntry(EntryCount) && !HoldsKeptEntry(EntryCount + 1);
}

bool CBKFloppyImage_MicroDosFamily::PlacementAllowed(uint32_t start, uint32_t blocks) const
{
    // A placement must begin inside the data area and end within the free run that starts at its
    // first block.
    return start >= FirstDataBlockOnDisk() && uint64_t(start) + blocks <= FreeRunEnd(start, EntryCount);
}

void CBKFloppyImage_MicroDosFamily::MakeEndEntry(int32_t slot)
{
    MicroDosEntry& e = MutableSlot(slot);
    // The end entry starts right after the data of the slots before it and spans the free run up
    // to FreeRunEnd, or has no blocks when there is none.
    const uint32_t start = EndOfData(slot);
    const uint32_t limit = FreeRunEnd(start, slot + 1);
    e = MicroDosEntry{};
    e.Start = static_cast<uint16_t>(start);
    e.BlockCount = static_cast<uint16_t>(limit > start ? limit - start : 0);
}

// ---- Free room ------------------------------------------------------------------------------

int32_t CBKFloppyImage_MicroDosFamily::FirstKeptSlot() const
{
    // The first kept entry at or after EntryCount, or SlotsInBuffer when there is none or the
    // variant keeps none.
    if (!MayKeepEntriesPastEnd())
        return SlotsInBuffer;
    for (int32_t j = std::max(EntryCount, 0); j < SlotsInBuffer; ++j) {
        if (HoldsKeptEntry(j))
            return j;
    }
    return SlotsInBuffer;
}

int32_t CBKFloppyImage_MicroDosFamily::EndEntrySlots(int32_t slot) const
{
    // The old end entry stays where the squeeze leaves it: one that holds
    // a kept entry never lets the end entry grow.
    if (HoldsKeptEntry(EntryCount))
        return 0;
    // A new entry goes into the end entry's slot and the end entry into
    // the next one, which must lie in the buffer before any kept entry.
    int32_t limit = Layout.EndEntryNeedsSpareSlot ? Layout.MaxEntries - 1 : Layout.MaxEntries;
    limit = std::min({limit, SlotsInBuffer - 1, FirstKeptSlot() - 1});
    return std::max(limit - slot, 0);
}

bool CBKFloppyImage_MicroDosFamily::SplitFits(int32_t slotsUsed) const
{
    // A file put into a larger hole leaves its remainder as a new hole entry, which needs one more
    // slot below MaxEntries, the buffer and any kept slot.
    return slotsUsed + 1 < Layout.MaxEntries && slotsUsed + 1 < SlotsInBuffer && slotsUsed + 1 < FirstKeptSlot();
}

CBKFloppyImage_MicroDosFamily::FreeRoomSurvey CBKFloppyImage_MicroDosFamily::SurveyFreeRoom() const
{
    FreeRoomSurvey s;
    bool segmentHasHole = false;
    uint32_t segmentBlocks = 0;
    // Walks the listed slots up to the end of catalog. Holes (deleted, not bad) whose blocks can
    // be placed add to Holes and HoleBlocks. Bad entries cut the walk into segments; the holes of
    // a segment ending at a bad entry remain, merged, before it after a squeeze, and they are
    // tallied as staying holes.
    for (int32_t i = 0; i < EntryCount && i < SlotsInBuffer; ++i) {
        const MicroDosEntry& e = Slot(i);
        if (IsEndOfCatalog(e))
            break;
        if (IsDeleted(e) && !IsBad(e)) {
            segmentHasHole = true;
            if (e.BlockCount != 0 && PlacementAllowed(e.Start, e.BlockCount)) {
                ++s.Holes;
                s.HoleBlocks += e.BlockCount;
                segmentBlocks += e.BlockCount;
            }
            continue;
        }
        ++s.Occupied;
        if (!IsBad(e))
            continue;
        // The squeeze moves nothing past a bad area: the holes before it
        // end up as one hole in front of it.
        if (segmentHasHole) {
            ++s.StayingHoles;
            if (segmentBlocks != 0)
                ++s.StayingHolesWithBlocks;
            s.LargestStayingHole = std::max(s.LargestStayingHole, segmentBlocks);
        }
        segmentHasHole = false;
        segmentBlocks = 0;
    }
    // Holes after the last bad entry are not staying holes: a squeeze merges them into the end
    // run.
    s.LastHoleBlocks = segmentBlocks;
    // The end run begins at the end entry's Start, or after all data when every slot in the buffer
    // is used.
    const uint32_t start = EntryCount < SlotsInBuffer ? Slot(EntryCount).Start : EndOfData(EntryCount);
    if (start >= FirstDataBlockOnDisk()) {
        const uint32_t end = FreeRunEnd(start, EntryCount);
        s.EndRun = end > start ? end - start : 0;
    }
    return s;
}

void CBKFloppyImage_MicroDosFamily::CountFreeRoom()
{
    const FreeRoomSurvey s = SurveyFreeRoom();
    // Each hole takes a file as it stands; a squeeze frees the slots of the
    // holes it merges into the end run.
    const int32_t now = EndEntrySlots(EntryCount) + s.Holes;
    // Room now is the end entry's room plus each usable hole; after a squeeze it is the end room
    // for the squeezed slot count plus the staying holes that have blocks. The larger figure is
    // reported, since a squeeze can be asked for.
    const int32_t squeezed = EndEntrySlots(s.SlotsAfterSqueeze()) + s.StayingHolesWithBlocks;
    State.CatalogFree = std::max(now, squeezed);
    State.FreeBlocks = static_cast<int32_t>(s.HoleBlocks + s.EndRun);
}

bool CBKFloppyImage_MicroDosFamily::SqueezeFreesEndSlot() const
{
    // AddDirectory uses this: a directory needs only a slot, never blocks.
    return EndEntrySlots(SurveyFreeRoom().SlotsAfterSqueeze()) > 0;
}

int32_t CBKFloppyImage_MicroDosFamily::RefusalWithoutSqueeze(uint32_t blocks) const
{
    const FreeRoomSurvey s = SurveyFreeRoom();
    const int32_t slots = s.SlotsAfterSqueeze();
    // The blocks a squeeze would gather at the end: the last segment's holes plus the end run.
    const uint64_t endRoom = uint64_t(s.LastHoleBlocks) + s.EndRun;
    const bool atEnd = blocks <= endRoom;
    const bool inStayingHole = blocks <= s.LargestStayingHole;
    // A squeeze helps when the file fits at the end and an end slot remains, or fits the largest
    // staying hole exactly or with a spare slot for the remainder.
    if ((atEnd && EndEntrySlots(slots) > 0) ||
        (inStayingHole && (blocks == s.LargestStayingHole || SplitFits(slots))))
        return IMAGE_ERROR_OK;
    // The blocks are there, but no slot for the entry.
    if (atEnd || inStayingHole)
        return IMAGE_ERROR_CATALOG_FULL;
    return IMAGE_ERROR_DISK_FULL;
}

// ---- Catalog read and write ---------------------------------------------------------------

bool CBKFloppyImage_MicroDosFamily::LoadCatalog()
{
    // The base class's LoadCatalog runs first; a failure there ends the load.
    if (!CBKFloppyImage_Prototype::LoadCatalog())
        return false;
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    // The buffer is cleared before the read.
    std::fill(CatalogBuffer.begin(), CatalogBuffer.end(), 0);
    if (!ReadCatalogArea()) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }

    // The slots read; when all of them were read there is no end entry.
    EntryCount = ListedSlots(Entries, Header().FileCount);
    // Each walked slot is decoded, and OnSlotRead lets a variant track its state; only records
    // accepted by ListsRecord join State.Catalog, while every slot stays in the buffer.
    for (int32_t i = 0; i < EntryCount; ++i) {
        const MicroDosEntry& e = Slot(i);
        CatalogRecord rec;
        EntryToRaw(e, rec);
        DecodeEntry(rec);
        OnSlotRead(i, e, rec);
        if (ListsRecord(rec))
            State.Catalog.push_back(std::move(rec));
    }

    WriteDirLog();
    // SetCounters reads the header just loaded and ends with CountFreeRoom.
    SetCounters();
    return true;
}

bool CBKFloppyImage_MicroDosFamily::StoreCatalog()
{
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    WriteDirLog();
    // The whole buffer is stored after the dump is written.
    return StoreWholeCatalog();
}

void CBKFloppyImage_MicroDosFamily::WriteDirLog()
{
    CDirLog log;
    // Without an open log nothing is written.
    if (!log.IsOpen())
        return;
    WriteDirLogHeader(log);
    for (int32_t i = 0; i < EntryCount && i < SlotsInBuffer; ++i)
        WriteDirLogLine(log, i, Slot(i));
}

// ---- Lookups --------------------------------------------------------------------------------

int32_t CBKFloppyImage_MicroDosFamily::FindByName(const MicroDosEntry& entry, bool strict) const
{
    // Returns the first matching slot, or -1 when none comes before the end of catalog.
    for (int32_t i = 0; i < EntryCount && i < SlotsInBuffer; ++i) {
        const MicroDosEntry& e = Slot(i);
        if (IsEndOfCatalog(e))
            break;
        if (NameMatches(e, entry, strict))
            return i;
    }
    return -1;
}

int32_t CBKFloppyImage_MicroDosFamily::FindExact(const MicroDosEntry& entry) const
{
    for (int32_t i = 0; i < EntryCount && i < SlotsInBuffer; ++i) {
        const MicroDosEntry& e = Slot(i);
        if (IsEndOfCatalog(e))
            break;
        if (ExactMatches(e, entry))
            return i;
    }
    return -1;
}

// ---- File data --------------------------------------------------------------------------------

bool CBKFloppyImage_MicroDosFamily::LoadFileData(CatalogRecord& rec, uint8_t* buffer)
{
    LastError = IMAGE_ERROR_OK;
    // Directories and links have no data area to read.
    if (rec.Attr & (ATTR_DIR | ATTR_LINK)) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    // Builds raw bytes only for a record that has none; ReadContiguousData then reads from the
    // record.
    EncodeEntry(rec, false);
    return ReadContiguousData(rec, buffer);
}

bool CBKFloppyImage_MicroDosFamily::WriteFileData(uint32_t start, const uint8_t* data, uint32_t length,
                                                  uint32_t blocks)
{
    // Writes blocks × BlockSize bytes from start in chunks of at most DATA_BUFFER_SIZE,
    // zero-filling everything past length. Example: 1024 bytes of blocks and length 700 with a
    // buffer of at least 1024 make one chunk, 700 bytes copied and 324 zeroed.
    SeekBlock(start);
    uint64_t written = 0;
    const uint64_t total = uint64_t(blocks) * BlockSize;
    while (written < total) {
        const uint64_t chunk = std::min<uint64_t>(DATA_BUFFER_SIZE, total - written);
        const uint64_t copy = written < length ? std::min<uint64_t>(chunk, length - written) : 0;
        if (copy != 0)
            std::memcpy(DataBuffer.data(), data + written, copy);
        std::memset(DataBuffer.data() + copy, 0, chunk - copy);
        if (!WriteSeq(DataBuffer.data(), chunk)) {
            LastError = IMAGE_ERROR_WRITE;
            return false;
        }
        written += chunk;
    }
    return true;
}

// ---- Placing a new file ------------------------------------------------------------------------

int32_t CBKFloppyImage_MicroDosFamily::FindHole(uint32_t blocks) const
{
    // First fit: the earliest usable hole with at least blocks blocks whose first blocks can be
    // placed.
    for (int32_t i = 0; i < EntryCount && i < SlotsInBuffer; ++i) {
        const MicroDosEntry& e = Slot(i);
        if (IsEndOfCatalog(e))
            break;
        if (IsDeleted(e) && !IsBad(e) && e.BlockCount >= blocks && PlacementAllowed(e.Start, blocks))
            return i;
    }
    return -1;
}

bool CBKFloppyImage_MicroDosFamily::EndEntryTakes(uint32_t blocks) const
{
    // The file takes the end entry's slot and the new end entry the next one, so EntryCount + 1
    // must lie in the buffer and, when the layout needs a spare slot, below MaxEntries as well.
    const int32_t needed = Layout.EndEntryNeedsSpareSlot ? EntryCount + 1 : EntryCount;
    if (needed >= Layout.MaxEntries || EntryCount + 1 >= SlotsInBuffer || !EndEntryMayGrow())
        return false;
    return PlacementAllowed(Slot(EntryCount).Start, blocks);
}

bool CBKFloppyImage_MicroDosFamily::RefuseUnplaced(uint32_t blocks, int32_t squeezeCode, bool& needSqueeze)
{
    // Always returns false. When a squeeze would make room, needSqueeze is set and LastError
    // becomes squeezeCode; otherwise LastError gives the reason for the refusal.
    LastError = RefusalWithoutSqueeze(blocks);
    needSqueeze = LastError == IMAGE_ERROR_OK;
    if (needSqueeze)
        LastError = squeezeCode;
    return false;
}

bool CBKFloppyImage_MicroDosFamily::SqueezeIfAsked(bool& needSqueeze)
{
    // A caller that passes needSqueeze set gets a squeeze first; a failed squeeze clears the flag
    // and returns false.
    if (!needSqueeze)
        return true;
    if (!Squeeze()) {
        needSqueeze = false;
        return false;
    }
    // The tests after it see the room as the squeeze left it.
    CountFreeRoom();
    return true;
}

bool CBKFloppyImage_MicroDosFamily::AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze)
{
    if (!SqueezeIfAsked(needSqueeze))
        return false;
    // Cleared here, so a later refusal sets it again only when a squeeze would help.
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
    MicroDosEntry entry = EntryFromRaw(rec);
    // The file goes into the current directory whatever ParentDir the record carried.
    entry.Dir = static_cast<uint8_t>(State.CurrentDir);
    rec.ParentDir = entry.Dir;
    EntryToRaw(entry, rec);
    if (NameBecomesMark(entry))
        return false;

    // blocks is BlockCount after clamping to 1..0xFFFF; blocksNeeded is unclamped, so a length
    // beyond 0xFFFF blocks is refused as disk full instead of being stored short.
    const uint32_t blocks = entry.BlockCount;
    const uint64_t blocksNeeded = (uint64_t(rec.Length) + BlockSize - 1) / BlockSize;
    if (State.FreeBlocks < int64_t(blocks) || blocksNeeded > MAX_BLOCK_COUNT) {
        LastError = IMAGE_ERROR_DISK_FULL;
        return false;
    }
    if (State.CatalogFree < 1) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    // On a name clash the record is replaced by the existing entry, decoded, so the caller sees
    // what is already there.
    const int32_t existing = FindByName(entry, true);
    if (existing >= 0) {
        EntryToRaw(Slot(existing), rec);
        DecodeEntry(rec);
        LastError = IMAGE_ERROR_FILE_EXISTS;
        return false;
    }

    // A hole is tried first; the end entry is used only when no hole fits.
    int32_t place = FindHole(blocks);
    const bool atEnd = place < 0;
    if (atEnd) {
        if (!EndEntryTakes(blocks))
            return RefuseUnplaced(blocks, IMAGE_ERROR_FRAGMENTED, needSqueeze);
        place = EntryCount;
    }
    // For the end entry this is the end run; a split is considered only for a hole.
    const uint32_t holeBlocks = Slot(place).BlockCount;
    // A split moves the end entry up into the next slot.
    if (!atEnd && holeBlocks > blocks &&
        (EntryCount + 1 >= Layout.MaxEntries || HoldsKeptEntry(EntryCount + 1)))
        return RefuseUnplaced(blocks, IMAGE_ERROR_CATALOG_FULL, needSqueeze);

    // From here on the slots change: keep them, so that a failure leaves
    // the catalog in memory as it was.
    const Snapshot before = TakeSnapshot();
    // The file takes the Start of the hole or end entry; rest is the first block after its data.
    entry.Start = Slot(place).Start;
    const uint32_t rest = uint32_t(entry.Start) + blocks;
    if (atEnd) {
        MutableSlot(place) = entry;
        MakeEndEntry(place + 1);
        ++EntryCount;
    } else if (holeBlocks > blocks) {
        // Split: the slots after the hole, end entry included, move up one.
        const int32_t last = std::min(EntryCount, SlotsInBuffer - 2);
        // Example: place 3 with EntryCount 10 and room in the buffer gives last 10, so slots 4..10
        // move to 5..11 and slot 4 takes the remainder hole.
        std::memmove(&Entries[place + 2], &Entries[place + 1], size_t(last - place) * ENTRY_SIZE);
        MutableSlot(place) = entry;
        MicroDosEntry hole{};
        hole.Status = Layout.HoleStatus;
        hole.Dir = Layout.HoleDir;
        WideToBK(HOLE_NAME, hole.FileName, MicroDosEntry::NAME_SIZE, true);
        hole.Start = static_cast<uint16_t>(rest);
        hole.BlockCount = static_cast<uint16_t>(holeBlocks - blocks);
        // Only the low 16 bits of the hole's byte size are kept, as EntryLength expects.
        hole.LengthLow = static_cast<uint16_t>((uint32_t(hole.BlockCount) * BlockSize) & 0xFFFF);
        MutableSlot(place + 1) = hole;
        ++EntryCount;
    } else {
        MutableSlot(place) = entry;
    }

    // The data is written before the catalog; a failed write restores the slots, and nothing of
    // the catalog is stored.
    if (!WriteFileData(entry.Start, data, rec.Length, blocks)) {
        RestoreSnapshot(before);
        return false;
    }
    MicroDosHeader& h = MutableHeader();
    // The new file is counted; UsedBlocks is kept only by layouts with KeepsUsedBlocks.
    h.FileCount = static_cast<uint16_t>(h.FileCount + 1);
    if (Layout.KeepsUsedBlocks)
        h.UsedBlocks = static_cast<uint16_t>(h.UsedBlocks + blocks);
    if (!StoreChange(before))
        return false;
    CountFreeRoom();
    // The record ends up decoded from the stored entry, including its Start.
    EntryToRaw(entry, rec);
    DecodeEntry(rec);
    return true;
}

bool CBKFloppyImage_MicroDosFamily::AddDirectory(CatalogRecord& rec, bool& needSqueeze)
{
    if (!SqueezeIfAsked(needSqueeze))
        return false;
    needSqueeze = false;
    if (MakeDirectory(rec))
        return true;
    // A directory has no blocks: only its slot can be missing.
    needSqueeze = LastError == IMAGE_ERROR_CATALOG_FULL && SqueezeFreesEndSlot();
    return false;
}

// ---- Removal and update ----------------------------------------------------------------------------

bool CBKFloppyImage_MicroDosFamily::RemoveFile(CatalogRecord& rec, bool force)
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
    // Already deleted: there is nothing to do, and it counts as success.
    if (rec.Attr & ATTR_DELETED)
        return true;
    EncodeEntry(rec, false);
    // An exact match needs every byte, so rec must carry the slot's raw bytes as listed;
    // EncodeEntry fills them only when they are missing.
    const int32_t slot = FindExact(EntryFromRaw(rec));
    if (slot < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    const int32_t refusal = CheckRemovable(slot, force);
    if (refusal != IMAGE_ERROR_OK) {
        LastError = refusal;
        return false;
    }
    return RemoveSlot(slot);
}

bool CBKFloppyImage_MicroDosFamily::RemoveSlot(int32_t slot)
{
    const Snapshot before = TakeSnapshot();
    MicroDosEntry& e = MutableSlot(slot);
    // These are read before MarkDeleted, which changes what IsCounted and UsesBlocks report.
    const bool counted = IsCounted(e);
    const bool usedBlocks = UsesBlocks(e);
    const uint16_t blocks = e.BlockCount;
    MarkDeleted(e);
    MicroDosHeader& h = MutableHeader();
    // Only an entry that the catalog read counts lowers FileCount, so the
    // next read still reaches every counted entry.
    if (counted && h.FileCount > 0)
        h.FileCount = static_cast<uint16_t>(h.FileCount - 1);
    if (Layout.KeepsUsedBlocks && usedBlocks)
        h.UsedBlocks = static_cast<uint16_t>(h.UsedBlocks > blocks ? h.UsedBlocks - blocks : 0);
    if (!StoreChange(before))
        return false;
    CountFreeRoom();
    return true;
}

bool CBKFloppyImage_MicroDosFamily::UpdateEntry(CatalogRecord& rec)
{
    LastError = IMAGE_ERROR_OK;
    const int32_t slot = FindExact(EntryFromRaw(rec));
    if (slot < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    // The refusals all come before the snapshot, so a refused update changes nothing.
    if (RefusesRename(rec))
        return false;
    const CatalogRecord updated = UpdatedEntry(rec);
    const MicroDosEntry entry = EntryFromRaw(updated);
    const MicroDosEntry before = Slot(slot);
    if (NameBecomesMark(entry, &before))
        return false;
    // Gets the old and the new name bytes and the slot already holding the new name, or -1 if none
    // does.
    if (RefusesTakenName(before.FileName, entry.FileName, MicroDosEntry::NAME_SIZE, FindByName(entry, false)))
        return false;
    const Snapshot stored = TakeSnapshot();
    rec = updated;
    MutableSlot(slot) = entry;
    // On a failed store the slot is restored from the snapshot.
    return StoreChange(stored);
}

// ---- Listing ----------------------------------------------------------------------------------------

bool CBKFloppyImage_MicroDosFamily::NextListed(CatalogRecord& out)
{
    out.Clear();
    // The hook runs before each step of the walk.
    OnNextListed();
    while (IterPos < uint32_t(std::max(EntryCount, 0)) && IterPos < uint32_t(SlotsInBuffer)) {
        const MicroDosEntry& e = Slot(int32_t(IterPos));
        if (IsEndOfCatalog(e))
            break;
        // IterPos moves past the slot before it is returned, so the next call resumes after it.
        ++IterPos;
        if (ListsSlot(e)) {
            EntryToRaw(e, out);
            DecodeEntry(out);
            return true;
        }
    }
    // At the end of the walk the position saved on IterStack, if any, is restored for the listing
    // it was nested in.
    if (!IterStack.empty()) {
        IterPos = IterStack.back();
        IterStack.pop_back();
    }
    return false;
}

// ---- Squeeze ----------------------------------------------------------------------------------------

void CBKFloppyImage_MicroDosFamily::RemoveSlotAt(int32_t slot)
{
    // The slots above move down one, end entry included; the slot freed at
    // the top is zeroed.
    const int32_t last = std::min(EntryCount, SlotsInBuffer - 1);
    // Example: EntryCount 5 with room in the buffer and slot 2 removed gives last 5; slots 3..5
    // move to 2..4, slot 5 is zeroed and EntryCount becomes 4, with the end entry now in slot 4.
    if (last > slot)
        std::memmove(&Entries[slot], &Entries[slot + 1], size_t(last - slot) * ENTRY_SIZE);
    Entries[last] = MicroDosEntry{};
    const bool hadEndEntry = EntryCount < SlotsInBuffer;
    --EntryCount;
    // A catalog that used every slot had no end entry: the freed slot becomes one.
    if (!hadEndEntry)
        MakeEndEntry(EntryCount);
}

bool CBKFloppyImage_MicroDosFamily::SqueezeMove(int32_t holeSlot, int32_t& error)
{
    MicroDosEntry hole = Slot(holeSlot);
    MicroDosEntry file = Slot(holeSlot + 1);
    // A hole without blocks has no place in the data area: the file stays
    // where it is and the two entries only change places.
    const bool transfer = file.BlockCount != 0 && hole.BlockCount != 0;
    if (transfer) {
        const uint32_t target = hole.Start;
        // The target must lie in the data area, not after the file, and the moved blocks must end
        // within PlacementLimit; anything else means the catalog does not describe the data
        // consistently.
        if (target < FirstDataBlockOnDisk() || target > file.Start ||
            uint64_t(target) + file.BlockCount > PlacementLimit()) {
            error = IMAGE_ERROR_CATALOG_BROKEN;
            return false;
        }
        if (!MoveBlocksDown(file.Start, target, file.BlockCount, error))
            return false;
        file.Start = hole.Start;
    } else if (file.BlockCount == 0) {
        file.Start = hole.Start;
    }
    // The hole, with its BlockCount unchanged, now follows the file's data.
    hole.Start = static_cast<uint16_t>(uint32_t(file.Start) + file.BlockCount);
    MutableSlot(holeSlot) = file;
    MutableSlot(holeSlot + 1) = hole;
    // A step that moved data is stored at once by StoreSqueezeStep; a step that only swaps entries
    // waits for StoreSqueezed.
    return !transfer || StoreSqueezeStep(error);
}

bool CBKFloppyImage_MicroDosFamily::Squeeze()
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (CatalogBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    if (!BeginSqueeze())
        return false;
    int32_t error = IMAGE_ERROR_OK;
    int32_t i = 0;
    // Holes move towards the end one slot at a time: adjacent holes merge, a hole before a bad
    // entry stays, and any other hole swaps with the file after it.
    while (i < EntryCount && i < SlotsInBuffer) {
        OnSqueezeStep();
        const MicroDosEntry& e = Slot(i);
        if (!IsDeleted(e) || IsBad(e)) {
            ++i;
            continue;
        }
        // A hole in the last walked slot becomes the end entry, and the walk ends.
        if (i + 1 >= EntryCount) {
            FinishLastHole(i);
            --EntryCount;
            break;
        }
        const MicroDosEntry& next = Slot(i + 1);
        if (IsDeleted(next) && !IsBad(next)) {
            MicroDosEntry& hole = MutableSlot(i);
            // A hole without blocks takes the next hole's Start, so the merged hole begins where
            // the blocks are.
            if (hole.BlockCount == 0)
                hole.Start = next.Start;
            hole.BlockCount = static_cast<uint16_t>(hole.BlockCount + next.BlockCount);
            RemoveSlotAt(i + 1);
            // i does not advance: the merged hole is tested again against its new neighbour.
            continue;
        }
        if (IsBad(next)) {
            // Bad blocks stay where they are; the hole stays before them.
            ++i;
            continue;
        }
        if (!SqueezeMove(i, error))
            break;
        // After a swap the hole sits at i + 1, which is where the next pass looks.
        ++i;
    }
    // The dump shows the catalog as the squeeze leaves it.
    BeforeStore();
    WriteDirLog();
    return StoreSqueezed(error);
}

// ---- Helpers of the members with directories ------------------------------------------------

void CBKFloppyImage_MicroDosFamily::WriteDecimalDirLogHeader(CDirLog& log)
{
    log.Write("N#  Stat.Dir.Name           start  lenblk  address length\n");
}

void CBKFloppyImage_MicroDosFamily::WriteDecimalDirLogLine(CDirLog& log, int32_t slot, const MicroDosEntry& e)
{
    log.Printf("%03d %03d  %03d %-14s %06o %06o  %06o  %06o\n", slot, e.Status, e.Dir,
               CDirLog::NameField(e.FileName, MicroDosEntry::NAME_SIZE).c_str(), e.Start, e.BlockCount,
               e.Address, e.LengthLow);
}

void CBKFloppyImage_MicroDosFamily::EncodeDirectoryEntry(CatalogRecord& rec, bool updateOnly, bool marked)
{
    // A marked entry begins with DIRECTORY_MARK, and its name fills the remaining bytes.
    const size_t offset = marked ? 1 : 0;
    const size_t size = MicroDosEntry::NAME_SIZE - offset;
    if (updateOnly) {
        MicroDosEntry e = EntryFromRaw(rec);
        // Only the name bytes change, and only when the name did.
        if (rec.Name != Trim(BKToWide(e.FileName + offset, size, CharTable)))
            WideToBK(CropName(rec.Name, size), e.FileName + offset, size, true);
        EntryToRaw(e, rec);
        return;
    }
    if (rec.RawSize != 0)
        return;
    rec.Raw.fill(0);
    MicroDosEntry e{};
    if (marked)
        e.FileName[0] = DIRECTORY_MARK;
    WideToBK(CropName(rec.Name, size), e.FileName + offset, size, true);
    // For a directory entry Status holds its own number and Dir its parent's.
    e.Status = static_cast<uint8_t>(rec.DirNum);
    e.Dir = static_cast<uint8_t>(State.CurrentDir);
    EntryToRaw(e, rec);
}

uint32_t CBKFloppyImage_MicroDosFamily::DecodeMarkedDirectory(CatalogRecord& rec, const MicroDosEntry& e) const
{
    uint32_t attr = ATTR_DIR;
    rec.Name = Trim(BKToWide(e.FileName + 1, MARKED_NAME_SIZE, CharTable));
    rec.Kind = KIND_DIR;
    rec.ParentDir = e.Dir;
    rec.DirNum = e.Status;
    rec.SizeBlocks = 0;
    rec.Length = 0;
    rec.LoadAddr = e.Address;
    rec.StartBlock = e.Start;
    // An address from 1 to LINK_ADDRESS_MAX makes the directory entry a link.
    if (e.Address >= 1 && e.Address <= LINK_ADDRESS_MAX) {
        attr |= ATTR_LINK;
        rec.Kind = KIND_LINK;
    }
    return attr;
}

void CBKFloppyImage_MicroDosFamily::NameUnnamedBadEntry(CatalogRecord& rec)
{
    // Only rec.Raw changes, never the slot, so the stored entry keeps its empty name.
    if (EntryFromRaw(rec).FileName[0] != 0)
        return;
    rec.Raw[2] = 'B';
    rec.Raw[3] = 'A';
    rec.Raw[4] = 'D';
}

bool CBKFloppyImage_MicroDosFamily::PassesAsLogicalDisk(const CatalogRecord& rec)
{
    // Only a record both flagged and typed as a logical disk passes, with LastError cleared.
    if (!((rec.Attr & ATTR_LOGDISK) && rec.Kind == KIND_LOGDISK))
        return false;
    LastError = IMAGE_ERROR_OK;
    return true;
}

int32_t CBKFloppyImage_MicroDosFamily::FindDirectorySlot(CatalogRecord& rec)
{
    // -1 for anything that is not a directory.
    if (!(rec.Attr & ATTR_DIR))
        return -1;
    EncodeEntry(rec, false);
    return FindByName(EntryFromRaw(rec), false);
}

bool CBKFloppyImage_MicroDosFamily::PrepareDirectoryEntry(CatalogRecord& rec, MicroDosEntry& entry)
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
    if (RefusesNewName(rec))
        return false;
    EncodeEntry(rec, false);
    entry = EntryFromRaw(rec);
    entry.Dir = static_cast<uint8_t>(State.CurrentDir);
    rec.ParentDir = entry.Dir;
    return true;
}

bool CBKFloppyImage_MicroDosFamily::CatalogHasFreeEntry()
{
    if (State.CatalogFree >= 1)
        return true;
    LastError = IMAGE_ERROR_CATALOG_FULL;
    return false;
}

bool CBKFloppyImage_MicroDosFamily::StoreNewDirectory(CatalogRecord& rec, MicroDosEntry entry, int32_t place,
                                                      bool atEnd, uint8_t number)
{
    const Snapshot before = TakeSnapshot();
    entry.Status = number;
    // A directory has no blocks: its Start is where the data of the slots before it ends.
    entry.Start = static_cast<uint16_t>(EndOfData(place));
    entry.BlockCount = 0;
    entry.Address = 0;
    entry.LengthLow = 0;
    MutableSlot(place) = entry;
    if (atEnd) {
        MakeEndEntry(place + 1);
        ++EntryCount;
    }
    const bool counted = IsCounted(entry);
    MicroDosHeader& h = MutableHeader();
    if (counted)
        h.FileCount = static_cast<uint16_t>(h.FileCount + 1);
    if (!StoreChange(before)) {
        // The directory number reserved for it is released again.
        State.DirNumberUsed[number] = false;
        return false;
    }
    CountFreeRoom();
    EntryToRaw(entry, rec);
    DecodeEntry(rec);
    return true;
}

bool CBKFloppyImage_MicroDosFamily::SubdirRemovalGoesOn(CatalogRecord& rec, bool& result)
{
    LastError = IMAGE_ERROR_OK;
    result = false;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    // Returns whether the removal goes on; when it does not, result carries the outcome, which is
    // true for an entry already deleted.
    if (rec.Attr & ATTR_DELETED) {
        result = true;
        return false;
    }
    if (!(rec.Attr & ATTR_DIR)) {
        LastError = IMAGE_ERROR_NOT_A_DIR;
        return false;
    }
    EncodeEntry(rec, false);
    return true;
}

bool CBKFloppyImage_MicroDosFamily::DirectoryIsEmpty(int32_t dirNum, uint8_t dirMask, bool stopsAtEnd)
{
    for (int32_t i = 0; i < EntryCount && i < SlotCapacity(); ++i) {
        const MicroDosEntry& e = Slot(i);
        if (stopsAtEnd && IsEndOfCatalog(e))
            break;
        // dirMask picks the Dir bits holding the directory number; any undeleted entry carrying
        // dirNum there makes the directory non-empty.
        if (!IsDeleted(e) && int32_t(e.Dir & dirMask) == dirNum) {
            LastError = IMAGE_ERROR_DIR_NOT_EMPTY;
            return false;
        }
    }
    return true;
}

bool CBKFloppyImage_MicroDosFamily::RemoveDirectoryEntry(const CatalogRecord& rec)
{
    // The record's raw bytes must equal the slot's for it to be found.
    const int32_t slot = FindExact(EntryFromRaw(rec));
    if (slot < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    return RemoveSlot(slot);
}
