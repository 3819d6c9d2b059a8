/*
 * Holds the machinery every file-system handler shares: opening the medium, block-addressed
 * transfers, length rounding, the default answers of the virtual operations, and the storing of a
 * catalog kept in consecutive blocks. Every transfer goes SeekBlock, which sets SeqSector, then
 * ReadSeq or WriteSeq, which check TransferAllowed and advance SeqSector only on success. A
 * catalog store runs StoreCatalogArea: the handler's EncodeCatalogArea hook, then
 * PlanCatalogWrites against the disk bytes that StoredBytes keeps in OnDisk, then
 * WriteCatalogPlan. WriteSeq reports each write to NoteWrite, so OnDisk stays equal to the disk. A
 * squeeze calls BeginSqueeze once, then MoveBlocksDown and StoreSqueezeStep per moved file, and
 * StoreSqueezed last.
 */
#include "imgos/BKFloppyImage_Prototype.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "BKCharset.h"
#include "BKResStrings.h"
#include "BKStrings.h"

namespace {

// Byte bound for any transfer; keeping the end at or under 2^32 also keeps the sector number
// passed to ReadLBA/WriteLBA within 32 bits.
constexpr uint64_t FOUR_GIB = uint64_t(1) << 32;
// String-table id that the base SpaceSummary formats.
constexpr uint32_t SPACE_SUMMARY_STRING_ID = 730;

}  // namespace

CBKFloppyImage_Prototype::CBKFloppyImage_Prototype(const ParseResult& image)
    : CharTable(BKCharTable), ImageInfo(image)
{
}

CBKFloppyImage_Prototype::~CBKFloppyImage_Prototype()
{
    // CloseImage also drops the kept catalog bytes, which belong to the medium being closed.
    CloseImage();
}

// ---- Opening and closing ------------------------------------------------------

bool CBKFloppyImage_Prototype::OpenImage()
{
    // LastError is cleared first, so a successful open reports IMAGE_ERROR_OK even after an
    // earlier failure.
    LastError = IMAGE_ERROR_OK;
    CloseImage();
    // The reset comes before ConfigureDirectories, so the hook sets its directory flags on a fresh
    // state.
    State.Reset();
    ConfigureDirectories();
    // A read-only logical disk never tries the write open; otherwise a failed write open falls
    // back to a read-only open.
    if (!LogicalDiskReadOnly && Medium.Open(ImageInfo.ImagePath, true)) {
        ReadOnly = false;
        return true;
    }
    if (Medium.Open(ImageInfo.ImagePath, false)) {
        ReadOnly = true;
        return true;
    }
    LastError = IMAGE_ERROR_OPEN_FAILED;
    return false;
}

void CBKFloppyImage_Prototype::CloseImage()
{
    Medium.Close();
    OnDisk.clear();
}

void CBKFloppyImage_Prototype::SetLogicalDisk(bool readOnly)
{
    // Takes effect only when called before OpenImage, which reads LogicalDiskReadOnly.
    LogicalDisk = true;
    LogicalDiskReadOnly = readOnly;
}

// ---- Catalog helpers ------------------------------------------------------------

void CBKFloppyImage_Prototype::AddUpLink()
{
    // At the root ".." is always added; in a sub-directory of a format that stores its own ".."
    // entries, the catalog supplies it instead.
    if (State.OwnParentLinks && State.CurrentDir != 0)
        return;
    CatalogRecord up;
    up.Name = u"..";
    up.Attr = ATTR_DIR;
    up.Kind = KIND_UP;
    up.ParentDir = State.CurrentDir;
    // The directory ".." leads back to: the innermost saved one, or -1 at the root, which
    // ChangeDirectory turns into the request to leave.
    up.DirNum = State.DirStack.empty() ? -1 : State.DirStack.back();
    up.StartBlock = ImageInfo.BaseOffset;
    State.Catalog.push_back(std::move(up));
}

bool CBKFloppyImage_Prototype::MarkDirNumber(uint8_t n)
{
    // n is uint8_t, so it always indexes inside the 256-entry array; a number met twice gives
    // false.
    if (State.DirNumberUsed[n])
        return false;
    State.DirNumberUsed[n] = true;
    return true;
}

uint8_t CBKFloppyImage_Prototype::AllocDirNumber()
{
    // Starts at 1 because 0 is the root; with the default limit 255 the numbers 1..254 are handed
    // out, then 0.
    for (unsigned n = 1; n < State.DirNumberLimit; ++n) {
        if (!State.DirNumberUsed[n]) {
            State.DirNumberUsed[n] = true;
            return static_cast<uint8_t>(n);
        }
    }
    return 0;
}

// ---- Block I/O ----------------------------------------------------------------------

bool CBKFloppyImage_Prototype::SeekBlock(uint32_t block)
{
    // Example: block 3, BlockSize 512, BaseOffset 1024 gives (1536 + 1024) / 512 = sector 5.
    SeqSector = (uint64_t(block) * BlockSize + ImageInfo.BaseOffset) / SECTOR_SIZE;
    return true;
}

bool CBKFloppyImage_Prototype::TransferAllowed(uint64_t sector, uint64_t count) const
{
    const uint64_t begin = sector * SECTOR_SIZE;
    const uint64_t end = begin + count * SECTOR_SIZE;
    // Example: 2 sectors at sector 8388607 span bytes 4294966784..4294967808, past 2^32, so they
    // are refused.
    if (end > FOUR_GIB)
        return false;
    // A logical disk never reaches outside its own extent of the parent image.
    if (IsLogicalDisk()) {
        const uint64_t diskBegin = ImageInfo.BaseOffset;
        const uint64_t diskEnd = diskBegin + ImageInfo.ImageSize;
        if (begin < diskBegin || end > diskEnd)
            return false;
    }
    return true;
}

bool CBKFloppyImage_Prototype::ReadSeq(void* buffer, uint64_t byteCount)
{
    const uint64_t count = RoundUpToSector(byteCount) / SECTOR_SIZE;
    // The open check comes before the empty case, so a closed medium fails even a zero-byte read.
    if (!Medium.IsOpen()) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    // RoundUpToSector(0) is 0, so an empty transfer moves nothing and leaves the position where it
    // was.
    if (count == 0)
        return true;
    if (!TransferAllowed(SeqSector, count)) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    if (!Medium.ReadLBA(buffer, static_cast<uint32_t>(SeqSector), static_cast<uint32_t>(count))) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    SeqSector += count;
    return true;
}

bool CBKFloppyImage_Prototype::WriteSeq(const void* buffer, uint64_t byteCount)
{
    const uint64_t count = RoundUpToSector(byteCount) / SECTOR_SIZE;
    if (!Medium.IsOpen()) {
        LastError = IMAGE_ERROR_WRITE;
        return false;
    }
    if (count == 0)
        return true;
    if (!TransferAllowed(SeqSector, count)) {
        LastError = IMAGE_ERROR_WRITE;
        return false;
    }
    const bool written = Medium.WriteLBA(buffer, static_cast<uint32_t>(SeqSector), static_cast<uint32_t>(count));
    // NoteWrite runs before the failure return, so the kept bytes also learn of a failed write and
    // drop what it covered.
    if (!OnDisk.empty())
        NoteWrite(SeqSector, byteCount, buffer, written);
    if (!written) {
        LastError = IMAGE_ERROR_WRITE;
        return false;
    }
    SeqSector += count;
    return true;
}

bool CBKFloppyImage_Prototype::SeekAndRead(uint32_t block, void* buffer, uint64_t byteCount)
{
    return SeekBlock(block) && ReadSeq(buffer, byteCount);
}

bool CBKFloppyImage_Prototype::SeekAndWrite(uint32_t block, const void* buffer, uint64_t byteCount)
{
    return SeekBlock(block) && WriteSeq(buffer, byteCount);
}

// ---- Arithmetic -------------------------------------------------------------------------

uint64_t CBKFloppyImage_Prototype::RoundUpToSector(uint64_t n)
{
    // Requires SECTOR_SIZE to be a power of two. Example: 513 gives (512 | 511) + 1 = 1024; 0
    // wraps to all ones, and adding 1 gives 0.
    return ((n - 1) | (SECTOR_SIZE - 1)) + 1;
}

uint32_t CBKFloppyImage_Prototype::SectorsForLength(uint64_t n)
{
    return static_cast<uint32_t>(RoundUpToSector(n) / SECTOR_SIZE);
}

int32_t CBKFloppyImage_Prototype::RoundToBlock(int32_t length) const
{
    if (length == 0)
        return 0;
    // Unsigned arithmetic: the bit pattern of the signed rule without overflow.
    const uint32_t rounded = ((uint32_t(length) - 1) | (BlockSize - 1)) + 1;
    return static_cast<int32_t>(rounded);
}

int32_t CBKFloppyImage_Prototype::BlocksForLength(int32_t length) const
{
    // Example: 1000 bytes give 1024 / 512 = 2 blocks.
    return RoundToBlock(length) / static_cast<int32_t>(BlockSize);
}

uint32_t CBKFloppyImage_Prototype::GetCapabilities() const
{
    // Extraction and the two views are always offered; the other four come from flags that the
    // handler sets.
    uint32_t caps = CAP_EXTRACT | CAP_VIEW_TEXT | CAP_VIEW_SPRITE;
    if (CanAdd)
        caps |= CAP_ADD;
    if (CanDelete)
        caps |= CAP_DELETE;
    if (CanRename)
        caps |= CAP_RENAME;
    if (CanChangeAddress)
        caps |= CAP_CHANGE_ADDRESS;
    return caps;
}

// ---- Base behaviour of the virtual operations -------------------------------------

void CBKFloppyImage_Prototype::EncodeEntry(CatalogRecord&, bool) {}

void CBKFloppyImage_Prototype::DecodeEntry(CatalogRecord&) {}

void CBKFloppyImage_Prototype::ConfigureDirectories() {}

// 0 means the list shows no extra column.
uint32_t CBKFloppyImage_Prototype::ExtraColumnTitleId()
{
    return 0;
}

std::u16string CBKFloppyImage_Prototype::ExtraColumnText(const CatalogRecord&)
{
    return {};
}

std::u16string CBKFloppyImage_Prototype::SpaceSummary()
{
    // Free and total are counted in BlockSize units.
    return FormatSpaceSummary(SPACE_SUMMARY_STRING_ID, BlockSize);
}

std::u16string CBKFloppyImage_Prototype::FormatSpaceSummary(uint32_t stringId, uint32_t unitBytes)
{
    const std::u16string format = LoadResString(stringId);
    // A missing format string gives an empty line, with nothing formatted.
    if (format.empty())
        return {};
    // The products wrap as 32-bit signed values would; computed without overflow.
    const int32_t freeBytes = static_cast<int32_t>(int64_t(State.FreeBlocks) * unitBytes);
    const int32_t totalBytes = static_cast<int32_t>(int64_t(State.TotalBlocks) * unitBytes);
    return FormatWide(format,
                      State.CatalogFree,
                      RecordSuffixes[PluralIndex(uint32_t(State.CatalogFree))],
                      State.CatalogCapacity,
                      State.FreeBlocks,
                      BlockSuffixes[PluralIndex(uint32_t(State.FreeBlocks))],
                      freeBytes,
                      BlockSuffixes[PluralIndex(uint32_t(freeBytes))],
                      State.TotalBlocks,
                      totalBytes);
}

int64_t CBKFloppyImage_Prototype::FreeSpaceBytes()
{
    // Right after the base LoadCatalog, FreeBlocks is -1, which gives -BlockSize (for example
    // -512) until a handler sets the counter.
    return int64_t(State.FreeBlocks) * int64_t(BlockSize);
}

bool CBKFloppyImage_Prototype::LoadCatalog()
{
    LastError = IMAGE_ERROR_OK;
    State.Catalog.clear();
    // -1 marks each counter as unknown until the handler's override fills it.
    State.CatalogCapacity = -1;
    State.TotalBlocks = -1;
    State.CatalogFree = -1;
    State.FreeBlocks = -1;
    State.DirNumberUsed.fill(false);
    // A catalog read drops the kept disk bytes, so the next store reads them anew.
    OnDisk.clear();
    // The catalog is already empty here, so a failed load leaves no stale records.
    if (!Medium.IsOpen()) {
        LastError = IMAGE_ERROR_NOT_OPEN;
        return false;
    }
    // ".." goes in first, ahead of every record that the override appends.
    AddUpLink();
    return true;
}

bool CBKFloppyImage_Prototype::StoreCatalog()
{
    LastError = IMAGE_ERROR_OK;
    if (!Medium.IsOpen()) {
        LastError = IMAGE_ERROR_NOT_OPEN;
        return false;
    }
    // Only the open check; the handler's override does the writing.
    return true;
}

bool CBKFloppyImage_Prototype::LoadFileData(CatalogRecord&, uint8_t*)
{
    return false;
}

bool CBKFloppyImage_Prototype::LoadContiguousFile(CatalogRecord& rec, uint8_t* buffer)
{
    LastError = IMAGE_ERROR_OK;
    // With RawSize set this encodes nothing; a record without Raw gets a fresh entry before
    // StartBlock and Length are used.
    EncodeEntry(rec, false);
    return ReadContiguousData(rec, buffer);
}

bool CBKFloppyImage_Prototype::WriteContiguousData(uint32_t start, const uint8_t* data, uint32_t length)
{
    if (length == 0)
        return true;
    // SeekBlock always succeeds; the chunks that follow go out back to back from this position
    // because WriteSeq advances it.
    SeekBlock(start);
    uint32_t written = 0;
    while (written < length) {
        // Example: 70000 bytes go as 65536 (128 blocks of 512), then 4464 rounded up to 4608 (9
        // blocks). RoundToBlock(chunk) stays within DataBuffer only while BlockSize divides 65536.
        const uint32_t chunk = std::min<uint32_t>(uint32_t(DATA_BUFFER_SIZE), length - written);
        // Zeroing first pads the last block with zeros and not with bytes of the previous chunk.
        DataBuffer.fill(0);
        std::memcpy(DataBuffer.data(), data + written, chunk);
        if (!WriteSeq(DataBuffer.data(), uint32_t(RoundToBlock(int32_t(chunk))))) {
            LastError = IMAGE_ERROR_WRITE;
            return false;
        }
        written += chunk;
    }
    return true;
}

bool CBKFloppyImage_Prototype::ReadContiguousData(const CatalogRecord& rec, uint8_t* buffer)
{
    // The seek happens even for an empty file, so the position is set either way.
    SeekBlock(rec.StartBlock);
    if (rec.Length == 0)
        return true;
    if (!ReadSeq(buffer, rec.Length)) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    return true;
}

void CBKFloppyImage_Prototype::DecorateExportName(const CatalogRecord&, std::u16string&) {}

bool CBKFloppyImage_Prototype::AddFile(CatalogRecord&, const uint8_t*, bool& needSqueeze)
{
    needSqueeze = false;
    return false;
}

bool CBKFloppyImage_Prototype::RemoveFile(CatalogRecord&, bool)
{
    return false;
}

CatalogRecord CBKFloppyImage_Prototype::UpdatedEntry(const CatalogRecord& rec)
{
    // A copy, so the caller's record keeps the Raw bytes that locate the entry on disk.
    CatalogRecord updated = rec;
    EncodeEntry(updated, true);
    return updated;
}

bool CBKFloppyImage_Prototype::RefusesNewName(const CatalogRecord& rec)
{
    // Only a new entry (RawSize 0) is checked; npos means every character of the name can be
    // stored.
    if (rec.RawSize != 0 || FindCharBKLacks(rec.Name) == std::u16string::npos)
        return false;
    LastError = IMAGE_ERROR_BAD_NAME;
    return true;
}

bool CBKFloppyImage_Prototype::RefusesRename(const CatalogRecord& rec)
{
    CatalogRecord listed = rec;
    // Decoding a copy gives the name as the entry lists it now; an unchanged name passes even if
    // the set cannot store it.
    DecodeEntry(listed);
    if (listed.Name == rec.Name || FindCharBKLacks(rec.Name) == std::u16string::npos)
        return false;
    LastError = IMAGE_ERROR_BAD_NAME;
    return true;
}

bool CBKFloppyImage_Prototype::RefusesTakenName(const uint8_t* oldName, const uint8_t* newName, size_t nameSize,
                                                int32_t holder)
{
    // holder -1 means no live entry holds newName; equal name bytes mean the entry keeps its own
    // name.
    if (holder < 0 || std::memcmp(oldName, newName, nameSize) == 0)
        return false;
    LastError = IMAGE_ERROR_FILE_EXISTS;
    return true;
}

bool CBKFloppyImage_Prototype::EncodeCatalogArea(CatalogArea&)
{
    // Without this hook, every catalog store fails with this code.
    LastError = IMAGE_ERROR_BAD_FORMAT;
    return false;
}

const std::vector<uint8_t>* CBKFloppyImage_Prototype::StoredBytes(uint32_t block, uint64_t size)
{
    SeekBlock(block);
    const uint64_t sector = SeqSector;
    // Places are keyed by absolute sector; a kept place of another size is read again.
    auto kept = std::find_if(OnDisk.begin(), OnDisk.end(), [&](const StoredPlace& p) { return p.Sector == sector; });
    if (kept != OnDisk.end() && kept->Bytes.size() == size)
        return &kept->Bytes;
    if (kept != OnDisk.end())
        OnDisk.erase(kept);
    StoredPlace place;
    place.Sector = sector;
    place.Bytes.assign(size, 0);
    // On a failed read the old entry is already erased, so nothing stale stays kept.
    if (!ReadSeq(place.Bytes.data(), size))
        return nullptr;
    OnDisk.push_back(std::move(place));
    // The pointer is valid only until OnDisk changes again (the next StoredBytes or a write), so
    // callers use it at once.
    return &OnDisk.back().Bytes;
}

void CBKFloppyImage_Prototype::NoteWrite(uint64_t sector, uint64_t bytes, const void* buffer, bool written)
{
    const uint64_t begin = sector * SECTOR_SIZE;
    const uint64_t end = begin + bytes;
    for (auto it = OnDisk.begin(); it != OnDisk.end();) {
        const uint64_t placeBegin = it->Sector * SECTOR_SIZE;
        const uint64_t placeEnd = placeBegin + it->Bytes.size();
        const uint64_t from = std::max(begin, placeBegin);
        const uint64_t to = std::min(end, placeEnd);
        // No overlap with this place. Example: a place at sector 4 holding 1024 bytes and a
        // 512-byte write at sector 5 share bytes 2560..3072, copied at offset 512.
        if (from >= to) {
            ++it;
        } else if (written && bytes % SECTOR_SIZE == 0) {
            std::memcpy(&it->Bytes[from - placeBegin], static_cast<const uint8_t*>(buffer) + (from - begin), to - from);
            ++it;
        } else {
            it = OnDisk.erase(it);
        }
    }
}

void CBKFloppyImage_Prototype::PlanChangedRun(uint32_t place, const std::vector<uint8_t>* stored,
                                              const std::vector<uint8_t>& now, bool whole,
                                              std::vector<CatalogWrite>& plan)
{
    uint64_t first = now.size();
    uint64_t end = 0;
    for (uint64_t at = 0; at < now.size(); at += BlockSize) {
        const uint64_t size = std::min<uint64_t>(BlockSize, now.size() - at);
        // A stored copy shorter than this block, or unknown, counts as changed.
        if (whole || !stored || at + size > stored->size() || std::memcmp(&now[at], &(*stored)[at], size) != 0) {
            first = std::min(first, at);
            end = at + size;
        }
    }
    // No block differs, so nothing is planned.
    if (first >= end)
        return;
    CatalogWrite w;
    // One transfer covers the first to the last changed block, unchanged blocks between included.
    // Example: blocks 1 and 4 changed out of 7 give one write of blocks 1-4 at place + 1.
    w.Block = place + uint32_t(first / BlockSize);
    w.New.assign(now.begin() + first, now.begin() + end);
    if (stored && first < stored->size())
        w.Old.assign(stored->begin() + first, stored->begin() + std::min<uint64_t>(end, stored->size()));
    plan.push_back(std::move(w));
}

bool CBKFloppyImage_Prototype::PlanCatalogWrites(const CatalogArea& now, bool whole, PlaceOrder order,
                                                 std::vector<CatalogWrite>& plan)
{
    std::vector<uint32_t> places = now.CopyBlocks;
    // ReadPlaceFirst is used by the squeeze steps; ordinary changes write the copies first and the
    // place that is read last.
    if (order == PlaceOrder::ReadPlaceFirst)
        places.insert(places.begin(), now.FirstBlock);
    else
        places.push_back(now.FirstBlock);
    const std::vector<uint8_t>& bytes = now.Data();
    const uint64_t size = bytes.size();
    for (uint32_t place : places) {
        const std::vector<uint8_t>* stored = StoredBytes(place, size);
        // An unreadable copy is still written whole; only the place that is read is required to be
        // readable.
        if (!stored && place == now.FirstBlock) {
            LastError = IMAGE_ERROR_READ;
            return false;
        }
        const uint64_t counts = std::min<uint64_t>(now.CountsSize, size);
        if (whole || !stored || counts == 0 || now.CountsFirst) {
            PlanChangedRun(place, stored, bytes, whole, plan);
            continue;
        }
        // First the new entries with the counts as stored, then the counts.
        std::vector<uint8_t> between = bytes;
        // Example: CountsSize 32 and an entry changed in block 3 give a write of block 3 first,
        // then a separate write of block 0 with the new counts.
        std::copy(stored->begin(), stored->begin() + counts, between.begin());
        PlanChangedRun(place, stored, between, false, plan);
        PlanChangedRun(place, &between, bytes, false, plan);
    }
    return true;
}

int32_t CBKFloppyImage_Prototype::WriteCatalogPlan(const std::vector<CatalogWrite>& plan)
{
    for (size_t i = 0; i < plan.size(); ++i) {
        if (SeekAndWrite(plan[i].Block, plan[i].New.data(), plan[i].New.size()))
            continue;
        // The write may have put part of its blocks on the disk.
        for (size_t j = i + 1; j-- > 0;) {
            if (!plan[j].Old.empty())
                SeekAndWrite(plan[j].Block, plan[j].Old.data(), plan[j].Old.size());
        }
        return IMAGE_ERROR_WRITE;
    }
    return IMAGE_ERROR_OK;
}

int32_t CBKFloppyImage_Prototype::StoreCatalogArea(bool whole, PlaceOrder order)
{
    CatalogArea now;
    // The hook sets LastError, which is returned as the code.
    if (!EncodeCatalogArea(now))
        return LastError;
    std::vector<CatalogWrite> plan;
    if (!PlanCatalogWrites(now, whole, order, plan))
        return IMAGE_ERROR_READ;
    return WriteCatalogPlan(plan);
}

bool CBKFloppyImage_Prototype::BeginSqueeze()
{
    // Clears any state left by an earlier squeeze.
    Squeezing = SqueezeState();
    CatalogArea area;
    if (!EncodeCatalogArea(area))
        return false;
    // Reads the area once so that each later step writes only the blocks that differ from the
    // disk.
    if (!StoredBytes(area.FirstBlock, area.Data().size())) {
        LastError = IMAGE_ERROR_READ;
        return false;
    }
    return true;
}

bool CBKFloppyImage_Prototype::MoveBlocksDown(uint32_t from, uint32_t to, uint32_t blocks, int32_t& error)
{
    std::vector<uint8_t>& moved = Squeezing.Moved;
    try {
        moved.assign(size_t(blocks) * BlockSize, 0);
    } catch (const std::bad_alloc&) {
        error = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    Squeezing.MovedFrom = from;
    // Example: from 12, to 10, 5 blocks: the write covers 10..14 and so overwrites 12..14 of the
    // old place.
    Squeezing.MoveOverlaps = uint64_t(to) + blocks > from;
    if (!SeekAndRead(from, moved.data(), moved.size())) {
        moved.clear();
        error = IMAGE_ERROR_READ;
        return false;
    }
    if (!SeekAndWrite(to, moved.data(), moved.size())) {
        // Without overlap the old place is untouched and needs nothing.
        if (Squeezing.MoveOverlaps)
            SeekAndWrite(from, moved.data(), moved.size());
        moved.clear();
        error = IMAGE_ERROR_WRITE;
        return false;
    }
    return true;
}

bool CBKFloppyImage_Prototype::StoreCatalogChange()
{
    // The qualified call runs only the base open check, not a handler's StoreCatalog override.
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    LastError = StoreCatalogArea(false);
    return LastError == IMAGE_ERROR_OK;
}

bool CBKFloppyImage_Prototype::StoreWholeCatalog()
{
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    LastError = StoreCatalogArea(true);
    return LastError == IMAGE_ERROR_OK;
}

bool CBKFloppyImage_Prototype::StoreSqueezeStep(int32_t& error)
{
    const int32_t stored = StoreCatalogArea(false, PlaceOrder::ReadPlaceFirst);
    if (stored != IMAGE_ERROR_OK) {
        // The catalog on the disk names the old place: the bytes go back there.
        if (Squeezing.MoveOverlaps && !Squeezing.Moved.empty())
            SeekAndWrite(Squeezing.MovedFrom, Squeezing.Moved.data(), Squeezing.Moved.size());
        Squeezing.CatalogAhead = true;
        error = stored;
    }
    // The bytes are needed only until this step's catalog is on disk, or has failed.
    Squeezing.Moved.clear();
    return stored == IMAGE_ERROR_OK;
}

bool CBKFloppyImage_Prototype::StoreSqueezed(int32_t error)
{
    if (error == IMAGE_ERROR_OK) {
        // The final store writes whatever changed after the last step.
        error = StoreCatalogArea(false);
        Squeezing.CatalogAhead = error != IMAGE_ERROR_OK;
    }
    // Memory then holds a catalog that the disk does not: it is read again.
    if (Squeezing.CatalogAhead)
        LoadCatalog();
    Squeezing = SqueezeState();
    LastError = error;
    return error == IMAGE_ERROR_OK;
}

bool CBKFloppyImage_Prototype::RefusesDirectoryLoop(const CatalogRecord& rec)
{
    // Only records that enter a directory are checked; "..", files and others pass.
    if (!((rec.Attr & ATTR_DIR) && rec.Kind == KIND_DIR))
        return false;
    const auto& stack = State.DirStack;
    if (rec.DirNum <= 0 || rec.DirNum == State.CurrentDir ||
        std::find(stack.begin(), stack.end(), rec.DirNum) != stack.end()) {
        LastError = IMAGE_ERROR_CATALOG_BROKEN;
        return true;
    }
    return false;
}

bool CBKFloppyImage_Prototype::ChangeDirectory(CatalogRecord& rec)
{
    // Encoding comes first so that a record without Raw has its fields from a fresh entry;
    // LastError is cleared after it.
    EncodeEntry(rec, false);
    LastError = IMAGE_ERROR_OK;
    if ((rec.Attr & ATTR_DIR) && rec.Kind == KIND_UP) {
        // rec.DirNum is the one AddUpLink set: the saved parent, or -1 at the root.
        State.CurrentDir = rec.DirNum;
        if (!State.DirStack.empty())
            State.DirStack.pop_back();
        return true;
    }
    if ((rec.Attr & ATTR_DIR) && rec.Kind == KIND_DIR) {
        if (!DirectoryExists(rec)) {
            LastError = IMAGE_ERROR_DIR_NOT_FOUND;
            return false;
        }
        // The current directory is saved so that ".." can come back to it.
        State.DirStack.push_back(State.CurrentDir);
        State.CurrentDir = rec.DirNum;
        return true;
    }
    LastError = IMAGE_ERROR_NOT_A_DIR;
    return false;
}

bool CBKFloppyImage_Prototype::DirectoryExists(CatalogRecord&)
{
    LastError = IMAGE_ERROR_NO_DIRS;
    return false;
}

bool CBKFloppyImage_Prototype::MakeDirectory(CatalogRecord&)
{
    LastError = IMAGE_ERROR_NO_DIRS;
    return false;
}

bool CBKFloppyImage_Prototype::RemoveSubdir(CatalogRecord&)
{
    LastError = IMAGE_ERROR_NO_DIRS;
    return false;
}

bool CBKFloppyImage_Prototype::FirstListed(CatalogRecord& out)
{
    // The outer listing's position is saved; the NextListed call that ends this listing restores
    // it.
    IterStack.push_back(IterPos);
    IterPos = 0;
    return NextListed(out);
}

bool CBKFloppyImage_Prototype::NextListed(CatalogRecord& out)
{
    // Cleared first, so a false return hands back an empty record.
    out.Clear();
    const auto& catalog = State.Catalog;
    while (IterPos < catalog.size()) {
        const CatalogRecord& rec = catalog[IterPos++];
        // Only records whose ParentDir is the current directory are returned.
        if (rec.ParentDir == State.CurrentDir) {
            out = rec;
            return true;
        }
    }
    if (!IterStack.empty()) {
        IterPos = IterStack.back();
        IterStack.pop_back();
    }
    return false;
}

bool CBKFloppyImage_Prototype::UpdateEntry(CatalogRecord&)
{
    return false;
}

bool CBKFloppyImage_Prototype::AddDirectory(CatalogRecord& rec, bool& needSqueeze)
{
    // The base only clears needSqueeze; the work and LastError come from MakeDirectory.
    needSqueeze = false;
    return MakeDirectory(rec);
}
