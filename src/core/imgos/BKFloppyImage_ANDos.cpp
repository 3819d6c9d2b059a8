/*
 * Reads and changes an ANDOS volume on top of the FAT12 base, keeping the whole directory tree in
 * the root directory. Each entry's byte 21 names the number of the directory it lies in, and byte
 * 20 holds a directory's own number (0 for a file), so a directory's contents are the root entries
 * whose byte 21 equals State.CurrentDir. ReadCatalog loads the geometry, the first FAT and the
 * root into RootBuffer, then decodes the entries. Each change edits FatBuffer and RootBuffer in
 * memory after a snapshot, and StoreChange writes both copies of the FAT and the root. If that
 * write fails, StoreChange puts the snapshot back and writes it in the opposite order.
 */
#include "imgos/BKFloppyImage_ANDos.h"

#include <algorithm>
#include <cstring>

#include "BKCharset.h"
#include "BKStrings.h"
#include "imgos/DirLog.h"

namespace {

// Any of these bits makes RemoveFile refuse the entry unless force is set.
constexpr uint8_t PROTECTING_ATTRIBUTES = FAT_ATTR_READONLY | FAT_ATTR_HIDDEN | FAT_ATTR_SYSTEM;

// Stem and extension of a file name: the extension follows the last dot;
// a leading dot belongs to the stem.
void SplitFileName(const std::u16string& name, std::u16string& stem, std::u16string& ext)
{
    // For example, "a.b.c" gives stem "a.b" and extension "c", ".cfg" gives stem ".cfg" and no
    // extension, and "name." gives stem "name" and an empty extension.
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0) {
        stem = name;
        ext.clear();
        return;
    }
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
}

// An entry deleted as ANDOS deletes it: byte 0 = 0xE5, and bytes 20 and 21
// cleared, so that it is no directory and lies in none any more.
void MarkDeleted(FatDirEntry& e)
{
    // With byte 20 cleared, a deleted directory is told from a deleted file only by
    // IsDeletedDirectory. The cluster word is kept, so a deleted file's start stays known.
    e.Bytes[0] = FatDirEntry::DELETED_MARK;
    e.Bytes[FatDirEntry::BYTE20_AT] = 0;
    e.Bytes[FatDirEntry::BYTE21_AT] = 0;
}

// ANDOS marks its directories with attribute bit 0x08, not 0x10: FAT tools
// would take a 0x10 entry without clusters for a broken sub-directory.
uint8_t DirectoryAttributes(uint8_t fatAttr)
{
    // For example, 0x10 becomes 0x08, and 0x30 (directory and archive) becomes 0x28; the other
    // bits are kept.
    return uint8_t((fatAttr & ~FAT_ATTR_DIRECTORY) | FAT_ATTR_VOLUME);
}

// A directory that ANDOS deleted: its bytes 20 and 21 are cleared with byte
// 0, so only its directory attribute (0x08, or 0x10) and the missing
// cluster tell it from a deleted file.
bool IsDeletedDirectory(const FatDirEntry& e)
{
    // The cluster must be 0 because directories never get clusters here, while a deleted file
    // keeps the cluster word MarkDeleted leaves.
    return e.IsDeleted() && e.Bytes[FatDirEntry::BYTE20_AT] == 0 && e.Bytes[FatDirEntry::BYTE21_AT] == 0 &&
           e.Cluster() == 0 && (e.Attributes() & (FAT_ATTR_VOLUME | FAT_ATTR_DIRECTORY)) != 0;
}

}  // namespace

CBKFloppyImage_ANDos::CBKFloppyImage_ANDos(const ParseResult& image) : CBKFloppyImage_Fat12(image)
{
    // A volume of this handler accepts adding, deleting, renaming and changing the load address.
    CanAdd = true;
    CanDelete = true;
    CanRename = true;
    CanChangeAddress = true;
}

CBKFloppyImage_ANDos::~CBKFloppyImage_ANDos() = default;

void CBKFloppyImage_ANDos::ConfigureDirectories()
{
    // Directories are named by numbers, which IsDirectoryNumber and the catalog read check against
    // DIR_NUMBER_LIMIT.
    State.HasDirs = true;
    State.DirNumberLimit = DIR_NUMBER_LIMIT;
}

bool CBKFloppyImage_ANDos::IsDirectoryNumber(int32_t dirNum) const
{
    // A number of 0 in byte 20 marks a file, so 0 never names a directory that can be entered.
    return dirNum > 0 && dirNum < DIR_NUMBER_LIMIT;
}

// ---- Entries ------------------------------------------------------------------------------

void CBKFloppyImage_ANDos::DecodeEntry(CatalogRecord& rec)
{
    // A record without entry bytes has nothing to decode and is left unchanged.
    if (rec.RawSize == 0)
        return;
    const FatDirEntry e = FatDirEntry::From(rec.Raw.data());
    const uint8_t ownNumber = e.Bytes[FatDirEntry::BYTE20_AT];
    const uint16_t loadWord = e.Word(FatDirEntry::WORD22_AT);

    rec.Attr = FatAttrToRecord(e.Attributes());
    // A directory's name is the 11 name bytes read as one string, with no dot. A file's name joins
    // the 8-byte stem and the 3-byte extension with a dot, and only when the extension is not
    // blank.
    if (ownNumber != 0 || IsDeletedDirectory(e)) {
        rec.Name = Trim(BKToWide(e.Bytes, FatDirEntry::FULL_NAME_SIZE, CharTable));
        rec.Attr |= ATTR_DIR;
        rec.Kind = KIND_DIR;
        rec.DirNum = ownNumber;
        rec.SizeBlocks = 0;
        // A load word from 1 to LINK_MAX turns a directory into a link. A file keeps the word only
        // as its load address.
        if (loadWord >= 1 && loadWord <= LINK_MAX) {
            rec.Attr |= ATTR_LINK;
            rec.Kind = KIND_LINK;
        }
    } else {
        const std::u16string name = Trim(BKToWide(e.Bytes, FatDirEntry::NAME_SIZE, CharTable));
        const std::u16string ext =
            Trim(BKToWide(e.Bytes + FatDirEntry::NAME_SIZE, FatDirEntry::EXT_SIZE, CharTable));
        rec.Name = ext.empty() ? name : name + u"." + ext;
        rec.Kind = KIND_FILE;
        rec.DirNum = 0;
        // Directories take no clusters. For a file with 1024-byte clusters, a size of 1500 gives 2
        // blocks and 0 gives 0.
        rec.SizeBlocks = ClustersForLength(e.Size());
    }
    if (e.IsDeleted()) {
        rec.Attr |= ATTR_DELETED;
        // Byte 0 holds 0xE5 in a deleted entry, so the first character of the shown name is
        // replaced by 'x'.
        if (!rec.Name.empty())
            rec.Name[0] = u'x';
    }
    rec.ParentDir = e.Bytes[FatDirEntry::BYTE21_AT];
    rec.LoadAddr = loadWord;
    rec.Length = e.Size();
    rec.StartBlock = e.Cluster();
    rec.Date = FatDateToTime(e.Date());
}

std::u16string CBKFloppyImage_ANDos::DecodedName(const CatalogRecord& rec)
{
    // The entry is decoded into a copy, so the caller's record keeps its name and fields.
    CatalogRecord copy = rec;
    DecodeEntry(copy);
    return copy.Name;
}

void CBKFloppyImage_ANDos::EncodeEntry(CatalogRecord& rec, bool updateOnly)
{
    // A record that already has entry bytes is rebuilt only in update mode. Otherwise its stored
    // bytes stay as they are, as for records that came from the disk.
    if (rec.RawSize != 0 && !updateOnly)
        return;
    // A name that is unchanged keeps its stored bytes: they need not survive
    // a round trip through the character table.
    const bool keepName = updateOnly && rec.RawSize == FatDirEntry::SIZE && rec.Name == DecodedName(rec);
    // A new entry starts from 32 zero bytes, so fields not set below read as 0.
    if (rec.RawSize == 0 && !updateOnly) {
        rec.Raw.fill(0);
        rec.RawSize = FatDirEntry::SIZE;
    }
    FatDirEntry e = FatDirEntry::From(rec.Raw.data());
    if (!keepName) {
        if (rec.Attr & ATTR_DIR) {
            // A directory name fills all 11 bytes. A file's stem and extension are split at the
            // last dot, and each is cropped to its field before conversion.
            WideToBK(CropName(rec.Name, FatDirEntry::FULL_NAME_SIZE), e.Bytes, FatDirEntry::FULL_NAME_SIZE, true);
        } else {
            std::u16string stem, ext;
            SplitFileName(rec.Name, stem, ext);
            WideToBK(CropName(stem, FatDirEntry::NAME_SIZE), e.Bytes, FatDirEntry::NAME_SIZE, true);
            WideToBK(CropName(ext, FatDirEntry::EXT_SIZE), e.Bytes + FatDirEntry::NAME_SIZE, FatDirEntry::EXT_SIZE,
                     true);
        }
    }
    // The load address is written in both modes. In update mode it and the name are the only
    // fields that change.
    e.SetWord(FatDirEntry::WORD22_AT, uint16_t(rec.LoadAddr & 0xFFFF));
    if (!updateOnly) {
        e.Bytes[FatDirEntry::ATTR_AT] = RecordAttrToFat(rec.Attr);
        e.Bytes[FatDirEntry::BYTE20_AT] = uint8_t(rec.DirNum & 0xFF);
        e.Bytes[FatDirEntry::BYTE21_AT] = uint8_t(rec.ParentDir & 0xFF);
        e.SetWord(FatDirEntry::DATE_AT, TimeToFatDate(rec.Date));
        e.SetWord(FatDirEntry::CLUSTER_AT, uint16_t(rec.StartBlock & 0xFFFF));
        e.SetDword(FatDirEntry::SIZE_AT, rec.Length);
    }
    e.CopyTo(rec.Raw.data());
}

// ---- Root directory access ----------------------------------------------------------------------

FatDirEntry CBKFloppyImage_ANDos::RootEntry(uint32_t i) const
{
    // The entry is copied out of RootBuffer at offset i * 32, so callers keep i below the entries
    // the buffer holds.
    return FatDirEntry::From(RootBuffer.data() + size_t(i) * FatDirEntry::SIZE);
}

void CBKFloppyImage_ANDos::SetRootEntry(uint32_t i, const FatDirEntry& e)
{
    e.CopyTo(RootBuffer.data() + size_t(i) * FatDirEntry::SIZE);
}

uint32_t CBKFloppyImage_ANDos::UsedEntries() const
{
    // The scan stops at the first end mark, at RootEntries, or at the end of the buffer, whichever
    // comes first. Entries after an end mark are never searched or listed.
    const uint32_t inBuffer = static_cast<uint32_t>(RootBuffer.size() / FatDirEntry::SIZE);
    const uint32_t limit = std::min(RootEntries, inBuffer);
    uint32_t i = 0;
    while (i < limit && !RootEntry(i).IsEnd())
        ++i;
    return i;
}

int32_t CBKFloppyImage_ANDos::FindByName(const FatDirEntry& entry, bool strict) const
{
    const uint32_t used = UsedEntries();
    for (uint32_t i = 0; i < used; ++i) {
        const FatDirEntry e = RootEntry(i);
        // Only live entries of the current directory whose 11 name bytes match are considered.
        if (e.IsDeleted() || e.Bytes[FatDirEntry::BYTE21_AT] != State.CurrentDir || !e.SameName(entry))
            continue;
        // In strict mode a file (byte 20 of 0) does not clash with a directory of the same name
        // that has a number. Any entry with byte 20 of 0, or with the same number, still matches.
        if (strict) {
            if (e.Bytes[FatDirEntry::BYTE21_AT] != entry.Bytes[FatDirEntry::BYTE21_AT])
                continue;
            const uint8_t number = e.Bytes[FatDirEntry::BYTE20_AT];
            if (number != 0 && number != entry.Bytes[FatDirEntry::BYTE20_AT])
                continue;
        }
        return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t CBKFloppyImage_ANDos::FindDirByName(const FatDirEntry& entry) const
{
    const uint32_t used = UsedEntries();
    for (uint32_t i = 0; i < used; ++i) {
        const FatDirEntry e = RootEntry(i);
        // Only a live directory (own number not 0) in the current directory with the same 11 name
        // bytes is returned.
        if (!e.IsDeleted() && e.Bytes[FatDirEntry::BYTE21_AT] == State.CurrentDir &&
            e.Bytes[FatDirEntry::BYTE20_AT] != 0 && e.SameName(entry))
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t CBKFloppyImage_ANDos::FindNameHolder(const FatDirEntry& entry) const
{
    // A directory's name is taken by any entry holding it. A file's name is taken only in the
    // strict sense of FindByName.
    const bool directory = entry.Bytes[FatDirEntry::BYTE20_AT] != 0;
    return FindByName(entry, !directory);
}

int32_t CBKFloppyImage_ANDos::FindExact(const FatDirEntry& entry) const
{
    const uint32_t used = UsedEntries();
    for (uint32_t i = 0; i < used; ++i) {
        const FatDirEntry e = RootEntry(i);
        // All 32 bytes must be equal, so deleted entries can be found too. A record whose bytes
        // differ in any field from the stored entry is not found.
        if (e.Bytes[FatDirEntry::BYTE21_AT] == State.CurrentDir && e == entry)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t CBKFloppyImage_ANDos::FindFreeSlot() const
{
    // The scan looks past the end mark up to RootEntries. The first deleted entry or end mark is
    // reused.
    const uint32_t limit = std::min(RootEntries, static_cast<uint32_t>(RootBuffer.size() / FatDirEntry::SIZE));
    for (uint32_t i = 0; i < limit; ++i) {
        const FatDirEntry e = RootEntry(i);
        if (e.IsDeleted() || e.IsEnd())
            return static_cast<int32_t>(i);
    }
    return -1;
}

bool CBKFloppyImage_ANDos::IsLiveChildOf(const FatDirEntry& e, int32_t dir) const
{
    return !e.IsDeleted() && e.Bytes[FatDirEntry::BYTE21_AT] == dir;
}

// ---- Catalog ---------------------------------------------------------------------------------------

bool CBKFloppyImage_ANDos::LoadCatalog()
{
    // VolumeReady is cleared first, so after a failed read VolumeUsable refuses every change and
    // reports the error kept in VolumeError.
    VolumeReady = false;
    const bool loaded = ReadCatalog();
    if (!loaded)
        VolumeError = LastError;
    return loaded;
}

bool CBKFloppyImage_ANDos::ReadCatalog()
{
    if (!CBKFloppyImage_Prototype::LoadCatalog())
        return false;
    if (!ReadVolume())
        return false;
    // The root takes whole sectors and starts right after the two FAT copies.
    RootBuffer.assign(size_t(RootSectors) * BlockSize, 0);
    if (!SeekAndRead(FatStart + 2 * SectorsPerFat, RootBuffer.data(), RootBuffer.size()))
        return false;

    // Every entry that is not live counts as free, including deleted ones and those past the end
    // mark. For example, 112 entries with 10 used, 3 of them deleted, leave 105 free.
    int32_t freeEntries = static_cast<int32_t>(RootEntries);
    const uint32_t used = UsedEntries();
    for (uint32_t i = 0; i < used; ++i) {
        const FatDirEntry e = RootEntry(i);
        CatalogRecord rec;
        rec.RawSize = FatDirEntry::SIZE;
        e.CopyTo(rec.Raw.data());
        DecodeEntry(rec);
        if (!e.IsDeleted()) {
            --freeEntries;
            const uint8_t number = e.Bytes[FatDirEntry::BYTE20_AT];
            // A repeated directory number is recorded in LastError, but the read still succeeds.
            if (number != 0 && !MarkDirNumber(number))
                LastError = IMAGE_ERROR_DUP_DIR_NUMBERS;
        }
        // Deleted entries of the current directory are listed too, with the 'x' name DecodeEntry
        // gives them.
        if (rec.ParentDir == State.CurrentDir)
            State.Catalog.push_back(std::move(rec));
    }
    WriteDirLog();
    State.CatalogCapacity = static_cast<int32_t>(RootEntries);
    State.CatalogFree = freeEntries;
    // Only the clusters on the medium count: a boot sector may promise more
    // sectors than the image holds. Free is what the FAT has free there (an
    // empty file holds a cluster too, and a failed change may leave some
    // that no entry names).
    State.TotalBlocks = static_cast<int32_t>(UsableClusters);
    State.FreeBlocks = CountFreeClustersOnMedium();
    VolumeReady = true;
    return true;
}

bool CBKFloppyImage_ANDos::StoreCatalog()
{
    // A plain store writes the FAT before the root.
    return StoreVolume(WriteOrder::FatFirst);
}

bool CBKFloppyImage_ANDos::StoreVolume(WriteOrder order)
{
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    // A volume whose FAT was never read has nothing that can be written.
    if (FatBuffer.empty()) {
        LastError = IMAGE_ERROR_NO_MEMORY;
        return false;
    }
    WriteDirLog();
    if (order == WriteOrder::FatFirst)
        return WriteFats() && WriteRoot();
    return WriteRoot() && WriteFats();
}

bool CBKFloppyImage_ANDos::WriteFats()
{
    // The one FAT buffer is written at FatStart and then again sequentially after it, so both
    // copies hold the same bytes.
    return SeekAndWrite(FatStart, FatBuffer.data(), FatBuffer.size()) &&
           WriteSeq(FatBuffer.data(), FatBuffer.size());
}

bool CBKFloppyImage_ANDos::WriteRoot()
{
    return SeekAndWrite(FatStart + 2 * SectorsPerFat, RootBuffer.data(), RootBuffer.size());
}

CBKFloppyImage_ANDos::Snapshot CBKFloppyImage_ANDos::TakeSnapshot() const
{
    // The snapshot holds the FAT and the root as they stand before a change, for RestoreSnapshot.
    return Snapshot{FatBuffer, RootBuffer};
}

void CBKFloppyImage_ANDos::RestoreSnapshot(const Snapshot& s)
{
    FatBuffer = s.Fat;
    RootBuffer = s.Root;
}

bool CBKFloppyImage_ANDos::StoreChange(const Snapshot& before, WriteOrder order)
{
    if (StoreVolume(order))
        return true;
    // Undoing a change is the opposite change: its writes go the other way.
    const int32_t error = LastError;
    RestoreSnapshot(before);
    StoreVolume(order == WriteOrder::FatFirst ? WriteOrder::RootFirst : WriteOrder::FatFirst);
    LastError = error;
    return false;
}

bool CBKFloppyImage_ANDos::VolumeUsable()
{
    if (VolumeReady)
        return true;
    // The error of the failed catalog read is reported again for each refused change.
    LastError = VolumeError;
    return false;
}

// ---- Data ---------------------------------------------------------------------------------------------

bool CBKFloppyImage_ANDos::LoadFileData(CatalogRecord& rec, uint8_t* buffer)
{
    LastError = IMAGE_ERROR_OK;
    // Directories and bad records hold no file data and are refused before any cluster is touched.
    if (rec.Attr & (ATTR_DIR | ATTR_BAD)) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    // This only builds entry bytes for a record that has none, so the clusters are read from the
    // record's own fields.
    EncodeEntry(rec, false);
    return ReadFileClusters(rec, buffer, ATTR_DIR | ATTR_BAD);
}

bool CBKFloppyImage_ANDos::WriteChain(const uint8_t* data, uint32_t length, uint32_t& first)
{
    std::vector<uint32_t> taken;
    // An empty file still takes one cluster, written as zeros because nothing is copied when
    // length is 0.
    uint64_t remaining = length == 0 ? 1 : length;
    size_t offset = 0;
    uint32_t previous = 0;
    int32_t error = IMAGE_ERROR_OK;
    while (remaining > 0) {
        // Each search starts after the last cluster taken, so the chain runs upward. The entry is
        // marked FAT_END before the previous entry links to it, so the chain is always closed.
        const int32_t found = FindFreeCluster(previous == 0 ? FIRST_CLUSTER : previous + 1);
        if (found < 0 || !SeekCluster(uint32_t(found))) {
            error = IMAGE_ERROR_CATALOG_BROKEN;
            break;
        }
        const uint32_t cluster = uint32_t(found);
        SetFatEntry(cluster, FAT_END);
        taken.push_back(cluster);
        if (previous == 0)
            first = cluster;
        else
            SetFatEntry(previous, uint16_t(cluster));
        previous = cluster;

        // For example, with 1024-byte clusters, 2500 bytes are written as 1024, 1024 and 452, and
        // the last cluster is padded with zeros. DataBuffer must hold at least ClusterBytes bytes.
        const uint64_t part = std::min<uint64_t>(remaining, ClusterBytes);
        std::fill(DataBuffer.begin(), DataBuffer.begin() + ClusterBytes, 0);
        if (length != 0)
            std::memcpy(DataBuffer.data(), data + offset, part);
        if (!WriteSeq(DataBuffer.data(), ClusterBytes)) {
            error = IMAGE_ERROR_WRITE;
            break;
        }
        offset += part;
        remaining -= part;
    }
    if (error == IMAGE_ERROR_OK)
        return true;
    // On failure every cluster taken is marked free again in FatBuffer. The data already written
    // to the medium stays.
    for (uint32_t cluster : taken)
        SetFatEntry(cluster, FAT_FREE);
    LastError = error;
    return false;
}

uint32_t CBKFloppyImage_ANDos::FreeChain(uint32_t first)
{
    uint32_t freed = 0;
    uint32_t cluster = first;
    // The walk stops at a cluster that is not a data cluster, at an end mark, or after
    // DataClusters + 1 clusters, so a chain that loops still ends. For example, the chain 5 -> 6
    // -> 0xFFF frees 2.
    while (IsDataCluster(cluster) && freed <= DataClusters) {
        // The old value of the entry being freed is the link to the next cluster.
        const uint16_t next = SetFatEntry(cluster, FAT_FREE);
        ++freed;
        if (next >= FAT_END_MIN)
            break;
        cluster = next;
    }
    return freed;
}

// ---- Changes ------------------------------------------------------------------------------------------

bool CBKFloppyImage_ANDos::AddFile(CatalogRecord& rec, const uint8_t* data, bool& needSqueeze)
{
    needSqueeze = false;
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (rec.Attr & ATTR_DIR) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    if (!VolumeUsable() || RefusesNewName(rec))
        return false;
    EncodeEntry(rec, false);
    FatDirEntry entry = FatDirEntry::From(rec.Raw.data());
    // The new entry always goes into the current directory, whatever parent the record named.
    entry.Bytes[FatDirEntry::BYTE21_AT] = uint8_t(State.CurrentDir & 0xFF);
    entry.CopyTo(rec.Raw.data());
    rec.ParentDir = State.CurrentDir;
    // An encoded name whose first byte is 0 or 0xE5 would read as an end mark or a deleted entry,
    // so it is refused.
    if (NameChangesMark(entry, false))
        return false;

    // The free count is checked first, then FindFreeSlot finds the entry to use.
    if (State.CatalogFree <= 0) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    // An empty file takes a cluster too.
    if (int64_t(std::max<uint32_t>(ClustersForLength(rec.Length), 1)) > State.FreeBlocks) {
        LastError = IMAGE_ERROR_DISK_FULL;
        return false;
    }
    const int32_t existing = FindByName(entry, true);
    if (existing >= 0) {
        LastError = IMAGE_ERROR_FILE_EXISTS;
        // The record is replaced with the entry that already holds the name, so the caller sees
        // what is on the disk.
        RootEntry(uint32_t(existing)).CopyTo(rec.Raw.data());
        rec.RawSize = FatDirEntry::SIZE;
        DecodeEntry(rec);
        return false;
    }
    const int32_t slot = FindFreeSlot();
    if (slot < 0) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }

    // The snapshot is taken before WriteChain changes the FAT. If WriteChain fails, it has already
    // freed its own clusters.
    const Snapshot before = TakeSnapshot();
    uint32_t first = 0;
    if (!WriteChain(data, rec.Length, first))
        return false;
    entry.SetWord(FatDirEntry::CLUSTER_AT, uint16_t(first));
    rec.StartBlock = first;
    entry.CopyTo(rec.Raw.data());
    SetRootEntry(uint32_t(slot), entry);
    // With the FAT written first, a failed root write leaves at worst clusters that no entry
    // names, never an entry that points at free clusters.
    if (!StoreChange(before, WriteOrder::FatFirst))
        return false;
    State.CatalogFree -= 1;
    State.FreeBlocks = CountFreeClustersOnMedium();
    return true;
}

bool CBKFloppyImage_ANDos::RemoveFile(CatalogRecord& rec, bool force)
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (rec.Attr & ATTR_DIR) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    // Removing an entry that is already deleted succeeds without touching the disk.
    if (rec.Attr & ATTR_DELETED)
        return true;
    if (!VolumeUsable())
        return false;
    EncodeEntry(rec, false);
    const int32_t index = FindExact(FatDirEntry::From(rec.Raw.data()));
    if (index < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    FatDirEntry found = RootEntry(uint32_t(index));
    if ((found.Attributes() & PROTECTING_ATTRIBUTES) && !force) {
        LastError = IMAGE_ERROR_PROTECTED;
        return false;
    }
    const Snapshot before = TakeSnapshot();
    // The clusters are freed but the entry keeps its start cluster, so the file can be read back
    // while those clusters stay free.
    FreeChain(found.Cluster());
    MarkDeleted(found);
    SetRootEntry(uint32_t(index), found);
    // With the root written first, a failed FAT write leaves clusters that no entry names, not a
    // live entry on freed clusters.
    if (!StoreChange(before, WriteOrder::RootFirst))
        return false;
    State.CatalogFree += 1;
    State.FreeBlocks = CountFreeClustersOnMedium();
    return true;
}

bool CBKFloppyImage_ANDos::DirectoryExists(CatalogRecord& rec)
{
    if (!(rec.Attr & ATTR_DIR) || !VolumeReady)
        return false;
    EncodeEntry(rec, false);
    // The search is not strict, so a file of the same name in the current directory also counts as
    // existing.
    return FindByName(FatDirEntry::From(rec.Raw.data()), false) >= 0;
}

bool CBKFloppyImage_ANDos::MakeDirectory(CatalogRecord& rec)
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (!VolumeUsable())
        return false;
    if (!(rec.Attr & ATTR_DIR)) {
        LastError = IMAGE_ERROR_NOT_A_DIR;
        return false;
    }
    if (RefusesNewName(rec))
        return false;
    EncodeEntry(rec, false);
    FatDirEntry entry = FatDirEntry::From(rec.Raw.data());
    entry.Bytes[FatDirEntry::BYTE21_AT] = uint8_t(State.CurrentDir & 0xFF);
    rec.ParentDir = State.CurrentDir;
    if (NameChangesMark(entry, false))
        return false;

    const int32_t dir = FindDirByName(entry);
    if (dir >= 0) {
        LastError = IMAGE_ERROR_DIR_EXISTS;
        // The number of the directory already there is handed back, so the caller can enter it.
        rec.DirNum = RootEntry(uint32_t(dir)).Bytes[FatDirEntry::BYTE20_AT];
        return false;
    }
    // A file of that name: there is no directory to go into.
    if (FindByName(entry, false) >= 0) {
        LastError = IMAGE_ERROR_FILE_EXISTS;
        return false;
    }
    // Only a new directory needs a free entry.
    const int32_t slot = State.CatalogFree > 0 ? FindFreeSlot() : -1;
    if (slot < 0) {
        LastError = IMAGE_ERROR_CATALOG_FULL;
        return false;
    }
    // AllocDirNumber returns 0 when no number is left. A number that was taken is released below
    // if the store fails.
    const uint8_t number = AllocDirNumber();
    if (number == 0) {
        LastError = IMAGE_ERROR_NO_DIR_NUMBERS;
        return false;
    }
    entry.Bytes[FatDirEntry::BYTE20_AT] = number;
    // A directory gets no clusters, only a root entry with its number and the ANDOS directory
    // attribute.
    entry.Bytes[FatDirEntry::ATTR_AT] = DirectoryAttributes(entry.Attributes());
    rec.DirNum = number;
    entry.CopyTo(rec.Raw.data());
    const Snapshot before = TakeSnapshot();
    SetRootEntry(uint32_t(slot), entry);
    if (!StoreChange(before, WriteOrder::FatFirst)) {
        State.DirNumberUsed[number] = false;
        return false;
    }
    State.CatalogFree -= 1;
    return true;
}

bool CBKFloppyImage_ANDos::RemoveSubdir(CatalogRecord& rec)
{
    LastError = IMAGE_ERROR_OK;
    if (ReadOnly) {
        LastError = IMAGE_ERROR_READ_ONLY;
        return false;
    }
    if (rec.Attr & ATTR_DELETED)
        return true;
    if (!(rec.Attr & ATTR_DIR)) {
        LastError = IMAGE_ERROR_NOT_A_DIR;
        return false;
    }
    if (!VolumeUsable())
        return false;
    EncodeEntry(rec, false);
    WriteDirLog();
    const uint32_t used = UsedEntries();
    // Any live entry anywhere in the root whose parent is this directory's number blocks the
    // removal.
    for (uint32_t i = 0; i < used; ++i) {
        if (IsLiveChildOf(RootEntry(i), rec.DirNum)) {
            LastError = IMAGE_ERROR_DIR_NOT_EMPTY;
            return false;
        }
    }
    const int32_t index = FindExact(FatDirEntry::From(rec.Raw.data()));
    if (index < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    FatDirEntry found = RootEntry(uint32_t(index));
    MarkDeleted(found);
    // Only the root entry changes, but StoreChange still writes both the FAT and the root.
    const Snapshot before = TakeSnapshot();
    SetRootEntry(uint32_t(index), found);
    if (!StoreChange(before, WriteOrder::RootFirst))
        return false;
    State.CatalogFree += 1;
    return true;
}

bool CBKFloppyImage_ANDos::NextListed(CatalogRecord& out)
{
    out.Clear();
    WriteDirLog();
    const uint32_t used = UsedEntries();
    // The walk resumes from IterPos and returns the next entry of the current directory, deleted
    // or not.
    while (IterPos < used) {
        const FatDirEntry e = RootEntry(IterPos++);
        if (e.Bytes[FatDirEntry::BYTE21_AT] == State.CurrentDir) {
            out.RawSize = FatDirEntry::SIZE;
            e.CopyTo(out.Raw.data());
            DecodeEntry(out);
            return true;
        }
    }
    // When the directory runs out, the position saved in IterStack is restored, so an outer walk
    // goes on where it stopped.
    if (!IterStack.empty()) {
        IterPos = IterStack.back();
        IterStack.pop_back();
    }
    return false;
}

bool CBKFloppyImage_ANDos::UpdateEntry(CatalogRecord& rec)
{
    LastError = IMAGE_ERROR_OK;
    if (!VolumeUsable())
        return false;
    // The record must still carry the exact 32 bytes of a stored entry, or nothing is updated.
    const int32_t index = rec.RawSize == FatDirEntry::SIZE ? FindExact(FatDirEntry::From(rec.Raw.data())) : -1;
    if (index < 0) {
        LastError = IMAGE_ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (RefusesRename(rec))
        return false;
    const FatDirEntry stored = RootEntry(uint32_t(index));
    const CatalogRecord updated = UpdatedEntry(rec);
    const FatDirEntry entry = FatDirEntry::From(updated.Raw.data());
    // The new first byte must keep the stored entry's deleted state, so a rename can neither
    // delete nor restore an entry.
    if (NameChangesMark(entry, stored.IsDeleted()))
        return false;
    // The old and new name bytes and the index of any entry that already holds the new name decide
    // whether the name is taken.
    if (RefusesTakenName(stored.Bytes, entry.Bytes, FatDirEntry::FULL_NAME_SIZE, FindNameHolder(entry)))
        return false;
    rec = updated;
    const Snapshot before = TakeSnapshot();
    SetRootEntry(uint32_t(index), entry);
    return StoreChange(before, WriteOrder::FatFirst);
}

bool CBKFloppyImage_ANDos::NameChangesMark(const FatDirEntry& e, bool deleted)
{
    // Refusal comes when the first byte is the end mark, or when its deleted mark differs from the
    // one asked for.
    if (!e.IsEnd() && e.IsDeleted() == deleted)
        return false;
    LastError = IMAGE_ERROR_BAD_NAME;
    return true;
}

// ---- List column and dump ---------------------------------------------------------------------------

uint32_t CBKFloppyImage_ANDos::ExtraColumnTitleId()
{
    return DATE_COLUMN_STRING_ID;
}

std::u16string CBKFloppyImage_ANDos::ExtraColumnText(const CatalogRecord& rec)
{
    // A record without a full 32-byte entry shows an empty date column.
    if (rec.RawSize < FatDirEntry::SIZE)
        return {};
    return FatDateText(FatDirEntry::From(rec.Raw.data()).Date());
}

void CBKFloppyImage_ANDos::WriteDirLog() const
{
    CDirLog log;
    // Nothing is logged unless the log opens.
    if (!log.IsOpen())
        return;
    log.Printf("N#  Dir. Par.Name           date        attr   clust.  address length\n");
    const uint32_t used = UsedEntries();
    for (uint32_t i = 0; i < used; ++i) {
        const FatDirEntry e = RootEntry(i);
        // Each line gives the index, own and parent numbers, the name with 'x' for deleted
        // entries, and the date. Then come the attributes, cluster and load address in octal and
        // the size in decimal.
        std::string name = CDirLog::NameField(e.Bytes, FatDirEntry::FULL_NAME_SIZE);
        if (!name.empty() && e.IsDeleted())
            name[0] = 'x';
        log.Printf("%03d %03d  %03d %-11s    ", int(i), int(e.Bytes[FatDirEntry::BYTE20_AT]),
                   int(e.Bytes[FatDirEntry::BYTE21_AT]), name.c_str());
        const uint16_t date = e.Date();
        log.Printf("%02d.%02d.%04d ", FatDateDay(date), FatDateMonth(date), FatDateYear(date));
        log.Printf(" %06o %06o  %06o  %u\n", unsigned(e.Attributes()), unsigned(e.Cluster()),
                   unsigned(e.Word(FatDirEntry::WORD22_AT)), unsigned(e.Size()));
    }
}
