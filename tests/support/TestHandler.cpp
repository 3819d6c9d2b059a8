/*
 * Implements a small test file system on a block image, plus a Builder that lays such images out
 * directly. Block 0 holds MAGIC and the total block count at byte 8. The catalog of ENTRY_COUNT
 * entries starts at CATALOG_FIRST_BLOCK; each entry has status @0, parent directory @1, directory
 * number @2, flags @3, name @4, load address @20, start block @22 and a 32-bit length @24. Each
 * CTestHandler operation counts itself and may fail on request through Enter, rereads the catalog
 * into m_entries with ReadDisk, edits it and writes it all back with StoreCatalog, which refreshes
 * the State counters. Records find their slot again by their raw bytes, so a record must come from
 * a listing of the current catalog.
 */
#include "TestHandler.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "BKCharset.h"
#include "BKStrings.h"

namespace testfs {

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return uint32_t(Get16(p)) | (uint32_t(Get16(p + 2)) << 16); }
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

void PutName(uint8_t* entry, const std::u16string& name)
{
    // FindByName builds its probe through this same call, so compared name bytes are encoded
    // alike.
    WideToBK(CropName(name, NAME_SIZE), entry + 4, NAME_SIZE, true);
}

// Rounds up: 0 bytes take 0 blocks, BLOCK + 1 bytes take 2.
uint32_t BlocksOf(uint32_t length) { return (length + BLOCK - 1) / BLOCK; }

bool IsDeleted(const uint8_t* entry) { return (entry[3] & FLAG_DELETED) != 0; }

// A live entry of a file or logical disk: its blocks are in use.
bool HoldsData(const uint8_t* entry)
{
    return (entry[0] == STATUS_FILE || entry[0] == STATUS_LOGDISK) && !IsDeleted(entry);
}

} // namespace

// ---- Builder --------------------------------------------------------------------

Builder::Builder(uint32_t totalBlocks) : m_bytes(size_t(std::max(totalBlocks, FIRST_DATA_BLOCK)) * BLOCK, 0)
{
    // The image is at least FIRST_DATA_BLOCK blocks, and block 0 records the same clamped count,
    // so ReadDisk accepts it.
    std::memcpy(m_bytes.data(), MAGIC, 8);
    Put16(m_bytes.data() + 8, std::max(totalBlocks, FIRST_DATA_BLOCK));
}

int Builder::PutEntry(uint8_t status, const std::string& name, uint8_t parent, uint8_t dirNum, uint8_t flags,
                      uint16_t loadAddr, uint16_t startBlock, uint32_t length)
{
    // Slots are handed out in order and never reused; -1 once all ENTRY_COUNT are taken.
    if (m_nextSlot >= int(ENTRY_COUNT))
        return -1;
    const int slot = m_nextSlot++;
    uint8_t* e = Entry(slot);
    // Zeroing first leaves every byte not set below at 0.
    std::memset(e, 0, ENTRY_SIZE);
    e[0] = status;
    e[1] = parent;
    e[2] = dirNum;
    e[3] = flags;
    PutName(e, FromUtf8(name));
    Put16(e + 20, loadAddr);
    Put16(e + 22, startBlock);
    Put32(e + 24, length);
    return slot;
}

int Builder::AddFile(const std::string& name, const std::vector<uint8_t>& data, uint16_t loadAddr, uint8_t parent,
                     bool protectedFile, int startBlock)
{
    // A negative startBlock places the file at the next free block; an explicit one may overlap
    // other files.
    const uint32_t start = startBlock >= 0 ? uint32_t(startBlock) : m_nextBlock;
    const uint32_t end = start + BlocksOf(uint32_t(data.size()));
    // Data past the current end grows the image; the block count in block 0 stays as the
    // constructor wrote it.
    if (m_bytes.size() < size_t(end) * BLOCK)
        m_bytes.resize(size_t(end) * BLOCK, 0);
    std::copy(data.begin(), data.end(), m_bytes.begin() + ptrdiff_t(start) * BLOCK);
    // max keeps an explicit earlier start from moving the next free block back: 1000 bytes at
    // block 10 end at 12, so m_nextBlock becomes at least 12.
    m_nextBlock = std::max(m_nextBlock, end);
    return PutEntry(STATUS_FILE, name, parent, 0, protectedFile ? FLAG_PROTECTED : 0, loadAddr, uint16_t(start),
                    uint32_t(data.size()));
}

int Builder::AddDir(const std::string& name, uint8_t dirNum, uint8_t parent)
{
    return PutEntry(STATUS_DIR, name, parent, dirNum, 0, 0, 0, 0);
}

int Builder::AddLink(const std::string& name, uint8_t dirNum, uint8_t parent)
{
    return PutEntry(STATUS_LINK, name, parent, dirNum, 0, 0, 0, 0);
}

int Builder::AddLogicalDisk(const std::string& name, const std::vector<uint8_t>& diskBytes, uint8_t parent)
{
    const int slot = AddFile(name, diskBytes, 0, parent);
    // Stored as a file with only its status byte changed, so its blocks count as used like a
    // file's.
    if (slot >= 0)
        Entry(slot)[0] = STATUS_LOGDISK;
    return slot;
}

bool Builder::WriteTo(const std::filesystem::path& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_bytes.data()), std::streamsize(m_bytes.size()));
    return bool(out);
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    // Bytes wrap modulo 256: seed 5 gives 5, 12, 19, and so on.
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

// ---- Handler ----------------------------------------------------------------------

CTestHandler::CTestHandler(const ParseResult& image, Options options)
    : CBKFloppyImage_Prototype(image), m_options(options)
{
    // All four editing abilities follow the single Writable option.
    CanAdd = CanDelete = CanRename = CanChangeAddress = options.Writable;
}

CTestHandler::~CTestHandler() = default;

int CTestHandler::Calls(Op op) const
{
    const auto it = m_calls.find(op);
    return it == m_calls.end() ? 0 : it->second;
}

bool CTestHandler::Enter(Op op)
{
    // Every call is counted, including ones that then fail; an injected failure fires once, sets
    // LastError and is erased, so the next call of the same operation proceeds.
    ++m_calls[op];
    const auto it = m_failures.find(op);
    if (it == m_failures.end())
        return true;
    LastError = it->second;
    m_failures.erase(it);
    return false;
}

void CTestHandler::ConfigureDirectories()
{
    State.HasDirs = true;
    State.DirNumberLimit = DIR_NUMBER_LIMIT;
}

uint32_t CTestHandler::ExtraColumnTitleId()
{
    return m_options.ExtraColumnTitle;
}

std::u16string CTestHandler::ExtraColumnText(const CatalogRecord& rec)
{
    // The start block in decimal, shown only when an extra column title is set.
    return m_options.ExtraColumnTitle ? FormatWide(u"%u", rec.StartBlock) : std::u16string();
}

void CTestHandler::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    // An update keeps every raw byte but the name and load address, so the record's other fields
    // are ignored.
    if (updateOnly) {
        PutName(rec.Raw.data(), rec.Name);
        Put16(rec.Raw.data() + 20, rec.LoadAddr);
        return;
    }
    // A record that already has raw bytes keeps them; callers set RawSize to 0 to force a full
    // encoding.
    if (rec.RawSize != 0)
        return;
    rec.Raw.fill(0);
    uint8_t* e = rec.Raw.data();
    // Logical disk and link are tested before directory because decoded links also carry ATTR_DIR.
    if (rec.Kind == KIND_LOGDISK || (rec.Attr & ATTR_LOGDISK))
        e[0] = STATUS_LOGDISK;
    else if (rec.Kind == KIND_LINK || (rec.Attr & ATTR_LINK))
        e[0] = STATUS_LINK;
    else if (rec.Attr & ATTR_DIR)
        e[0] = STATUS_DIR;
    else
        e[0] = STATUS_FILE;
    e[1] = uint8_t(rec.ParentDir);
    e[2] = uint8_t(rec.DirNum);
    // Only the protected flag is written; the deleted flag never is.
    e[3] = (rec.Attr & ATTR_PROTECTED) ? FLAG_PROTECTED : 0;
    PutName(e, rec.Name);
    Put16(e + 20, rec.LoadAddr);
    Put16(e + 22, rec.StartBlock);
    Put32(e + 24, rec.Length);
    rec.RawSize = ENTRY_SIZE;
}

void CTestHandler::DecodeEntry(CatalogRecord& rec)
{
    const uint8_t* e = rec.Raw.data();
    rec.Name = Trim(BKToWide(e + 4, NAME_SIZE, CharTable));
    rec.ParentDir = e[1];
    rec.DirNum = 0;
    rec.Attr = (e[3] & FLAG_PROTECTED) ? uint32_t(ATTR_PROTECTED) : 0u;
    if (IsDeleted(e))
        rec.Attr |= ATTR_DELETED;
    // The defaults describe a file; the switch below corrects directories, links and logical
    // disks.
    rec.Kind = KIND_FILE;
    rec.LoadAddr = Get16(e + 20);
    rec.StartBlock = Get16(e + 22);
    rec.Length = Get32(e + 24);
    rec.SizeBlocks = BlocksOf(rec.Length);
    switch (e[0]) {
    case STATUS_DIR:
        rec.Attr |= ATTR_DIR;
        rec.Kind = KIND_DIR;
        rec.DirNum = e[2];
        // Directories and links carry no data, so their address, length and block fields read as 0
        // whatever the bytes hold.
        rec.LoadAddr = rec.Length = rec.SizeBlocks = rec.StartBlock = 0;
        break;
    case STATUS_LINK:
        rec.Attr |= ATTR_DIR | ATTR_LINK;
        rec.Kind = KIND_LINK;
        rec.DirNum = e[2];
        rec.LoadAddr = rec.Length = rec.SizeBlocks = rec.StartBlock = 0;
        break;
    case STATUS_LOGDISK:
        rec.Attr |= ATTR_LOGDISK;
        rec.Kind = KIND_LOGDISK;
        break;
    default:
        break;
    }
}

// Reads the header and the whole catalog into m_entries and marks the
// directory numbers in use.
bool CTestHandler::ReadDisk()
{
    if (!SeekAndRead(0, SectorBuffer.data(), BLOCK))
        return false;
    if (std::memcmp(SectorBuffer.data(), MAGIC, 8) != 0 || Get16(SectorBuffer.data() + 8) < FIRST_DATA_BLOCK) {
        LastError = IMAGE_ERROR_BAD_FORMAT;
        return false;
    }
    m_totalBlocks = Get16(SectorBuffer.data() + 8);
    // DataBuffer must hold CATALOG_BLOCKS blocks, since the whole catalog is read in one call.
    if (!SeekAndRead(CATALOG_FIRST_BLOCK, DataBuffer.data(), CATALOG_BLOCKS * BLOCK))
        return false;
    m_entries.assign(ENTRY_COUNT, RawEntry{});
    State.DirNumberUsed.fill(false);
    for (uint32_t i = 0; i < ENTRY_COUNT; ++i) {
        std::memcpy(m_entries[i].data(), DataBuffer.data() + i * ENTRY_SIZE, ENTRY_SIZE);
        const RawEntry& e = m_entries[i];
        // Only live directories claim numbers; links and deleted entries do not, and a number
        // claimed twice fails the read.
        if (e[0] == STATUS_DIR && !IsDeleted(e.data()) && !MarkDirNumber(e[2])) {
            LastError = IMAGE_ERROR_DUP_DIR_NUMBERS;
            return false;
        }
    }
    SetCounters();
    return true;
}

void CTestHandler::SetCounters()
{
    State.CatalogCapacity = int32_t(ENTRY_COUNT);
    State.CatalogFree = int32_t(std::count_if(m_entries.begin(), m_entries.end(),
                                              [](const RawEntry& e) { return e[0] == STATUS_FREE; }));
    // Blocks below the data area are not counted: with m_totalBlocks 800 and 30 used blocks, free
    // is 800 - FIRST_DATA_BLOCK - 30.
    State.TotalBlocks = int32_t(m_totalBlocks - FIRST_DATA_BLOCK);
    State.FreeBlocks = State.TotalBlocks - int32_t(UsedBlocks());
    State.FirstDataBlock = int32_t(FIRST_DATA_BLOCK);
}

bool CTestHandler::LoadCatalog()
{
    if (!Enter(Op::LoadCatalog))
        return false;
    if (!CBKFloppyImage_Prototype::LoadCatalog())
        return false;
    if (!ReadDisk())
        return false;
    for (const RawEntry& e : m_entries) {
        // Only entries whose parent byte matches the current directory are listed; deleted ones
        // stay, marked by DecodeEntry.
        if (e[0] == STATUS_FREE || e[1] != State.CurrentDir)
            continue;
        CatalogRecord rec;
        // The raw bytes travel with the record so FindByRaw can locate its slot later.
        std::copy(e.begin(), e.end(), rec.Raw.begin());
        rec.RawSize = ENTRY_SIZE;
        DecodeEntry(rec);
        State.Catalog.push_back(std::move(rec));
    }
    return true;
}

bool CTestHandler::StoreCatalog()
{
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    // The full catalog is rewritten each time from m_entries as edited in memory.
    for (uint32_t i = 0; i < ENTRY_COUNT; ++i)
        std::memcpy(DataBuffer.data() + i * ENTRY_SIZE, m_entries[i].data(), ENTRY_SIZE);
    if (!SeekAndWrite(CATALOG_FIRST_BLOCK, DataBuffer.data(), CATALOG_BLOCKS * BLOCK))
        return false;
    SetCounters();
    return true;
}

bool CTestHandler::LoadFileData(CatalogRecord& rec, uint8_t* buffer)
{
    if (!Enter(Op::LoadFileData))
        return false;
    LastError = IMAGE_ERROR_OK;
    // An empty file succeeds without touching the image.
    if (rec.Length == 0)
        return true;
    // The extent must lie inside the image: start 10 with 1000 bytes needs blocks 10 and 11, so
    // m_totalBlocks must be at least 12.
    if (rec.StartBlock < FIRST_DATA_BLOCK || uint64_t(rec.StartBlock) + BlocksOf(rec.Length) > m_totalBlocks) {
        LastError = IMAGE_ERROR_BAD_FORMAT;
        return false;
    }
    // Reads exactly Length bytes, not whole blocks.
    return SeekAndRead(rec.StartBlock, buffer, rec.Length);
}

int CTestHandler::FindByRaw(const CatalogRecord& rec) const
{
    if (rec.RawSize != ENTRY_SIZE)
        return -1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // The whole entry must match, so a record whose entry changed since it was listed is not
        // found; among identical entries the first wins.
        if (m_entries[i][0] != STATUS_FREE && std::equal(m_entries[i].begin(), m_entries[i].end(), rec.Raw.begin()))
            return int(i);
    }
    return -1;
}

int CTestHandler::FindByName(const std::u16string& name, int32_t parent) const
{
    RawEntry probe{};
    PutName(probe.data(), name);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const RawEntry& e = m_entries[i];
        // Deleted entries are skipped, so a deleted file does not block reusing its name.
        if (e[0] != STATUS_FREE && !IsDeleted(e.data()) && e[1] == parent &&
            std::equal(e.begin() + 4, e.begin() + 4 + NAME_SIZE, probe.begin() + 4))
            return int(i);
    }
    return -1;
}

int CTestHandler::FindFreeSlot() const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // Deleted entries keep their status and so are not free slots.
        if (m_entries[i][0] == STATUS_FREE)
            return int(i);
    }
    return -1;
}

bool CTestHandler::HasChildren(uint8_t dirNum) const
{
    // Any live entry of any kind whose parent byte is dirNum counts.
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [dirNum](const RawEntry& e) { return e[0] != STATUS_FREE && !IsDeleted(e.data()) && e[1] == dirNum; });
}

// Frees the slot (or closes the hole it leaves) and stores the catalog.
bool CTestHandler::Remove(int slot)
{
    // Closing the hole shifts every later entry up one slot and appends a zeroed entry, keeping
    // ENTRY_COUNT entries.
    if (m_options.CloseHolesOnRemove) {
        m_entries.erase(m_entries.begin() + slot);
        m_entries.push_back(RawEntry{});
    } else {
        m_entries[size_t(slot)].fill(0);
    }
    return StoreCatalog();
}

uint32_t CTestHandler::UsedBlocks() const
{
    uint32_t used = 0;
    for (const RawEntry& e : m_entries) {
        // Each live file or logical disk adds its rounded-up blocks; overlapping extents count
        // twice.
        if (HoldsData(e.data()))
            used += BlocksOf(Get32(e.data() + 24));
    }
    return used;
}

// First block of the first gap of at least blocks free blocks, or -1.
int64_t CTestHandler::FindGap(uint32_t blocks) const
{
    std::vector<std::pair<uint32_t, uint32_t>> extents;  // start, end
    for (const RawEntry& e : m_entries) {
        const uint32_t n = BlocksOf(Get32(e.data() + 24));
        if (HoldsData(e.data()) && n != 0)
            extents.emplace_back(Get16(e.data() + 22), Get16(e.data() + 22) + n);
    }
    // First fit over extents sorted by start: with extents [F, F+3) and [F+5, F+9), a request of 2
    // returns F+3, while a request of 3 passes F+9 and tries the tail up to m_totalBlocks.
    std::sort(extents.begin(), extents.end());
    uint32_t pos = FIRST_DATA_BLOCK;
    for (const auto& [start, end] : extents) {
        if (start >= pos && start - pos >= blocks)
            return pos;
        // An extent starting before pos overlaps an earlier one; max keeps pos from moving back.
        pos = std::max(pos, end);
    }
    return pos <= m_totalBlocks && m_totalBlocks - pos >= blocks ? int64_t(pos) : -1;
}

// Moves every file to the front of the data area, in block order.
bool CTestHandler::Squeeze()
{
    ++m_squeezes;
    std::vector<size_t> order;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (HoldsData(m_entries[i].data()) && Get32(m_entries[i].data() + 24) != 0)
            order.push_back(i);
    }
    // Files with no data are left out and keep their start block.
    std::sort(order.begin(), order.end(),
              [this](size_t a, size_t b) { return Get16(m_entries[a].data() + 22) < Get16(m_entries[b].data() + 22); });
    uint32_t target = FIRST_DATA_BLOCK;
    const uint32_t chunkBlocks = uint32_t(DataBuffer.size() / BLOCK);
    for (size_t i : order) {
        uint8_t* e = m_entries[i].data();
        const uint32_t from = Get16(e + 22);
        const uint32_t blocks = BlocksOf(Get32(e + 24));
        if (from != target) {
            // When extents do not overlap, target never exceeds from, so each chunk lands no
            // higher than where it was read and never over blocks still to be copied.
            for (uint32_t done = 0; done < blocks; done += chunkBlocks) {
                const uint32_t n = std::min(chunkBlocks, blocks - done);
                if (!SeekAndRead(from + done, DataBuffer.data(), uint64_t(n) * BLOCK) ||
                    !SeekAndWrite(target + done, DataBuffer.data(), uint64_t(n) * BLOCK))
                    return false;
            }
            // Only moved entries change; the catalog is written once after all copies.
            Put16(e + 22, target);
        }
        target += blocks;
    }
    return StoreCatalog();
}

bool CTestHandler::AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze)
{
    // needSqueeze is in and out: true on entry asks for a squeeze first, and it is cleared before
    // anything can fail, so it returns true only from the fragmented case below.
    const bool squeezeFirst = needSqueeze;
    needSqueeze = false;
    if (!Enter(Op::AddFile))
        return false;
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    // Rereading puts m_entries in step with the image before it is searched and edited.
    if (!ReadDisk())
        return false;
    if (squeezeFirst && !Squeeze())
        return false;
    if (rec.Attr & ATTR_DIR) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    const int existing = FindByName(rec.Name, State.CurrentDir);
    if (existing >= 0) {
        // On a clash the record is filled from the existing entry so the caller sees what is in
        // the way.
        std::copy(m_entries[existing].begin(), m_entries[existing].end(), rec.Raw.begin());
        rec.RawSize = ENTRY_SIZE;
        DecodeEntry(rec);
        LastError = IMAGE_ERROR_FILE_EXISTS;
        return false;
    }
    const int slot = FindFreeSlot();
    if (slot < 0) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    const uint32_t blocks = BlocksOf(rec.Length);
    // An empty file takes FIRST_DATA_BLOCK as its start without reserving a block.
    const int64_t start = blocks == 0 ? int64_t(FIRST_DATA_BLOCK) : FindGap(blocks);
    if (start < 0) {
        // Enough room overall but no single gap means fragmentation: with m_totalBlocks 800 and
        // 700 used, 50 blocks fit when 750 + FIRST_DATA_BLOCK is at most 800.
        const bool fitsAfterSqueeze = uint64_t(UsedBlocks()) + blocks + FIRST_DATA_BLOCK <= m_totalBlocks;
        LastError = fitsAfterSqueeze ? IMAGE_ERROR_FRAGMENTED : IMAGE_ERROR_DISK_FULL;
        needSqueeze = fitsAfterSqueeze;
        return false;
    }
    // Data is written before the entry, so a failed write leaves the catalog unchanged; data must
    // hold at least Length bytes.
    if (rec.Length != 0 && !SeekAndWrite(uint32_t(start), data, rec.Length))
        return false;
    rec.StartBlock = uint32_t(start);
    rec.SizeBlocks = blocks;
    rec.ParentDir = State.CurrentDir;
    // Forces EncodeEntry to build fresh raw bytes from the fields.
    rec.RawSize = 0;
    EncodeEntry(rec, false);
    std::copy(rec.Raw.begin(), rec.Raw.begin() + ENTRY_SIZE, m_entries[slot].begin());
    return StoreCatalog();
}

bool CTestHandler::RemoveFile(CatalogRecord& rec, bool force)
{
    if (!Enter(Op::RemoveFile))
        return false;
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (!ReadDisk())
        return false;
    const int slot = FindByRaw(rec);
    if (slot < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    RawEntry& e = m_entries[slot];
    if (IsDeleted(e.data())) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    // Directories and links are refused here; RemoveSubdir removes them.
    if (!HoldsData(e.data())) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    // force overrides only the protection flag.
    if ((e[3] & FLAG_PROTECTED) && !force) {
        LastError = IMAGE_ERROR_PROTECTED;
        return false;
    }
    return Remove(slot);
}

bool CTestHandler::ChangeDirectory(CatalogRecord& rec)
{
    if (!Enter(Op::ChangeDirectory))
        return false;
    if (CBKFloppyImage_Prototype::ChangeDirectory(rec))
        return true;
    // A logical disk is entered by the facade, not here.
    if ((rec.Attr & ATTR_LOGDISK) && rec.Kind == KIND_LOGDISK) {
        LastError = IMAGE_ERROR_OK;
        return true;
    }
    return false;
}

bool CTestHandler::DirectoryExists(CatalogRecord& rec)
{
    // No Enter and no ReadDisk: the answer comes from m_entries as last read, and a link of that
    // name does not count.
    LastError = IMAGE_ERROR_OK;
    const int slot = FindByName(rec.Name, State.CurrentDir);
    return slot >= 0 && m_entries[slot][0] == STATUS_DIR;
}

bool CTestHandler::MakeDirectory(CatalogRecord& rec)
{
    if (!Enter(Op::MakeDirectory))
        return false;
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (!ReadDisk())
        return false;
    const int existing = FindByName(rec.Name, State.CurrentDir);
    if (existing >= 0) {
        if (m_entries[existing][0] == STATUS_DIR) {
            // The existing directory's number is handed back together with DIR_EXISTS.
            rec.DirNum = m_entries[existing][2];
            LastError = IMAGE_ERROR_DIR_EXISTS;
        } else {
            LastError = IMAGE_ERROR_FILE_EXISTS;
        }
        return false;
    }
    const int slot = FindFreeSlot();
    if (slot < 0) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    const uint8_t number = AllocDirNumber();
    // 0 from AllocDirNumber means no number was available.
    if (number == 0) {
        LastError = IMAGE_ERROR_NO_DIR_NUMBERS;
        return false;
    }
    rec.Attr = ATTR_DIR;
    rec.Kind = KIND_DIR;
    rec.DirNum = number;
    rec.ParentDir = State.CurrentDir;
    rec.LoadAddr = rec.Length = rec.SizeBlocks = rec.StartBlock = 0;
    rec.RawSize = 0;
    EncodeEntry(rec, false);
    std::copy(rec.Raw.begin(), rec.Raw.begin() + ENTRY_SIZE, m_entries[slot].begin());
    return StoreCatalog();
}

bool CTestHandler::RemoveSubdir(CatalogRecord& rec)
{
    if (!Enter(Op::RemoveSubdir))
        return false;
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (!ReadDisk())
        return false;
    const int slot = FindByRaw(rec);
    if (slot < 0) {
        LastError = IMAGE_ERROR_DIR_NOT_FOUND;
        return false;
    }
    RawEntry& e = m_entries[slot];
    if (IsDeleted(e.data())) {
        LastError = IMAGE_ERROR_DIR_NOT_FOUND;
        return false;
    }
    // Links may be removed even when their target directory has entries; only real directories
    // must be empty.
    if (e[0] != STATUS_DIR && e[0] != STATUS_LINK) {
        LastError = IMAGE_ERROR_NOT_A_DIR;
        return false;
    }
    if (e[0] == STATUS_DIR && HasChildren(e[2])) {
        LastError = IMAGE_ERROR_DIR_NOT_EMPTY;
        return false;
    }
    return Remove(slot);
}

bool CTestHandler::NextListed(CatalogRecord& out)
{
    out.Clear();
    // Walks every slot from IterPos, deleted entries included, resuming where the previous call
    // stopped.
    while (IterPos < m_entries.size()) {
        const RawEntry& e = m_entries[IterPos++];
        if (e[0] != STATUS_FREE && e[1] == State.CurrentDir) {
            std::copy(e.begin(), e.end(), out.Raw.begin());
            out.RawSize = ENTRY_SIZE;
            DecodeEntry(out);
            return true;
        }
    }
    // At the end the saved outer position, if any, is restored, so a nested walk returns to its
    // parent's place.
    if (!IterStack.empty()) {
        IterPos = IterStack.back();
        IterStack.pop_back();
    }
    return false;
}

bool CTestHandler::UpdateEntry(CatalogRecord& rec)
{
    if (!Enter(Op::UpdateEntry))
        return false;
    LastError = IMAGE_ERROR_OK;
    if (!ReadDisk())
        return false;
    // rec.Raw must still be the entry as listed while Name and LoadAddr carry the new values;
    // afterwards rec.Raw holds the new bytes, so a further update finds it again.
    const int slot = FindByRaw(rec);
    if (slot < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    EncodeEntry(rec, true);
    std::copy(rec.Raw.begin(), rec.Raw.begin() + ENTRY_SIZE, m_entries[slot].begin());
    return StoreCatalog();
}

} // namespace testfs
