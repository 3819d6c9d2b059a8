/*
 * Lists a FAT12 volume by walking the current directory straight from the disk and turns each
 * 32-byte entry into a CatalogRecord. FirstDirEntry and NextDirEntry share one set of Iter fields,
 * so only one walk runs at a time, and each call of FindByName, LoadCatalog or NextListed restarts
 * it from the first entry. Listings keep their position as an entry ordinal in IterPos, with
 * IterStack holding outer positions. LoadCatalog must succeed first: it reads the volume, sizes
 * IterBuffer and sets VolumeReady, without which every walk yields nothing. Every writing method
 * sets IMAGE_ERROR_READ_ONLY and returns false.
 */
#include "imgos/BKFloppyImage_MSDOS.h"

#include "BKStrings.h"

// Indexed by the byte minus 0x80 in OemToWide; bytes below 0x80 map to the same code and never
// reach it.
const char16_t Cp866Table[128] = {
    // 0x80: А-Я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    // 0xA0: а-п
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: р-я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    // 0xF0: Ё ё Є є Ї ї Ў ў ° ∙ · √ № ¤ ■ no-break space
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Stops at maxCount or at the first 0 byte, whichever comes first, so a fully used 8-byte field is
// read without needing a terminator.
std::u16string OemToWide(const uint8_t* bytes, size_t maxCount)
{
    std::u16string out;
    for (size_t i = 0; i < maxCount && bytes[i] != 0; ++i)
        out.push_back(bytes[i] < 0x80 ? char16_t(bytes[i]) : Cp866Table[bytes[i] - 0x80]);
    return out;
}

CBKFloppyImage_MSDOS::CBKFloppyImage_MSDOS(const ParseResult& image) : CBKFloppyImage_Fat12(image) {}

CBKFloppyImage_MSDOS::~CBKFloppyImage_MSDOS() = default;

void CBKFloppyImage_MSDOS::ConfigureDirectories()
{
    State.HasDirs = true;
    // Sub-directories carry their own ".." entries.
    State.OwnParentLinks = true;
}

bool CBKFloppyImage_MSDOS::IsDirectoryNumber(int32_t dirNum) const
{
    // The root is 0 and is not counted; any other number must be a cluster of the data area.
    return dirNum > 0 && IsDataCluster(uint32_t(dirNum));
}

// ---- Entries ------------------------------------------------------------------------------

void CBKFloppyImage_MSDOS::EncodeEntry(CatalogRecord&, bool) {}

void CBKFloppyImage_MSDOS::DecodeEntry(CatalogRecord& rec)
{
    if (rec.RawSize == 0)
        return;
    const FatDirEntry e = FatDirEntry::From(rec.Raw.data());
    const std::u16string name = Trim(OemToWide(e.Bytes, FatDirEntry::NAME_SIZE));
    const std::u16string ext = Trim(OemToWide(e.Bytes + FatDirEntry::NAME_SIZE, FatDirEntry::EXT_SIZE));
    // The high word comes from byte 20: 0x0001 there and cluster 0x0002 give 0x10002.
    const uint32_t first = (uint32_t(e.Word(FatDirEntry::BYTE20_AT)) << 16) | e.Cluster();

    // "README" with "TXT" becomes "README.TXT"; an empty extension leaves the name alone.
    rec.Name = ext.empty() ? name : name + u"." + ext;
    rec.Attr = FatAttrToRecord(e.Attributes());
    rec.LoadAddr = 0;
    // Volume labels (and the long-name pieces that carry the label bit)
    // hold no data: their size field means nothing.
    rec.Length = (e.Attributes() & FAT_ATTR_VOLUME) ? 0 : e.Size();
    rec.StartBlock = first;
    if (e.Attributes() & FAT_ATTR_DIRECTORY) {
        rec.Kind = KIND_DIR;
        rec.DirNum = static_cast<int32_t>(first);
        rec.SizeBlocks = 0;
    } else {
        rec.Kind = KIND_FILE;
        rec.DirNum = 0;
        rec.SizeBlocks = ClustersForLength(rec.Length);
    }
    // Records belong to whatever directory is current, so decoding must happen while the walk is
    // in that directory.
    rec.ParentDir = State.CurrentDir;
    if (e.IsDeleted()) {
        rec.Attr |= ATTR_DELETED;
        // The first byte of a deleted entry no longer holds the name's first letter, so a readable
        // 'x' is shown in its place.
        if (!rec.Name.empty())
            rec.Name[0] = u'x';
    }
}

bool CBKFloppyImage_MSDOS::MakeRecord(const FatDirEntry& e, CatalogRecord& rec)
{
    rec.Clear();
    rec.RawSize = FatDirEntry::SIZE;
    e.CopyTo(rec.Raw.data());
    DecodeEntry(rec);
    // "." is dropped from listings; ".." stays as the way up.
    if (rec.Name == u".")
        return false;
    if (rec.Name == u"..")
        rec.Kind = KIND_UP;
    return true;
}

// ---- Directory walk --------------------------------------------------------------------------------

bool CBKFloppyImage_MSDOS::ReadIterBlock(uint32_t block, uint32_t bytes)
{
    if (SeekAndRead(block, IterBuffer.data(), bytes))
        return true;
    // Ending the walk as well keeps NextDirEntry from handing out stale buffer contents.
    IterFailed = true;
    IterDone = true;
    return false;
}

const FatDirEntry* CBKFloppyImage_MSDOS::FirstDirEntry()
{
    // The walk counts as finished until its first read succeeds, so every early return below
    // leaves NextDirEntry returning nothing.
    IterDone = true;
    IterFailed = false;
    IterIndex = 0;
    IterTaken = 0;
    IterClusters = 0;
    IterSector = 0;
    IterCluster = 0;
    if (!VolumeReady || IterBuffer.size() < ClusterBytes)
        return nullptr;
    if (State.CurrentDir == 0) {
        if (RootEntries == 0)
            return nullptr;
        // The root starts right after two FAT copies.
        if (!ReadIterBlock(FatStart + 2 * SectorsPerFat, BlockSize))
            return nullptr;
    } else {
        const uint32_t cluster = uint32_t(State.CurrentDir);
        if (!IsDataCluster(cluster))
            return nullptr;
        IterCluster = cluster;
        if (!SeekCluster(cluster) || !ReadSeq(IterBuffer.data(), ClusterBytes)) {
            IterFailed = true;
            return nullptr;
        }
        IterClusters = 1;
    }
    IterDone = false;
    return NextDirEntry();
}

const FatDirEntry* CBKFloppyImage_MSDOS::NextDirEntry()
{
    if (IterDone)
        return nullptr;
    if (IterCluster == 0) {
        // The root ends after RootEntries entries or after its last sector, whichever comes first.
        if (IterTaken >= RootEntries) {
            IterDone = true;
            return nullptr;
        }
        // With 512-byte sectors a sector holds 16 entries, so the 17th call reads root sector 1
        // and restarts at index 0.
        if (IterIndex >= BlockSize / FatDirEntry::SIZE) {
            if (IterSector + 1 >= RootSectors) {
                IterDone = true;
                return nullptr;
            }
            ++IterSector;
            if (!ReadIterBlock(FatStart + 2 * SectorsPerFat + IterSector, BlockSize))
                return nullptr;
            IterIndex = 0;
        }
    } else if (IterIndex >= ClusterBytes / FatDirEntry::SIZE) {
        const uint32_t next = GetFatEntry(IterCluster);
        // Ends at the end of the chain, and after DataClusters clusters even if the chain goes
        // round in a loop.
        if (!IsDataCluster(next) || IterClusters >= DataClusters) {
            IterDone = true;
            return nullptr;
        }
        if (!SeekCluster(next) || !ReadSeq(IterBuffer.data(), ClusterBytes)) {
            IterFailed = true;
            IterDone = true;
            return nullptr;
        }
        IterCluster = next;
        ++IterClusters;
        IterIndex = 0;
    }
    // The entry is copied out, so the pointer stays valid only until the next call.
    IterEntry = FatDirEntry::From(IterBuffer.data() + size_t(IterIndex) * FatDirEntry::SIZE);
    ++IterIndex;
    ++IterTaken;
    return &IterEntry;
}

int32_t CBKFloppyImage_MSDOS::FindByName(const FatDirEntry& entry, bool strict)
{
    int32_t ordinal = 0;
    // The ordinal counts every entry handed out, deleted ones and "." included, up to the end
    // entry.
    for (const FatDirEntry* e = FirstDirEntry(); e && !e->IsEnd(); e = NextDirEntry(), ++ordinal) {
        if (e->IsDeleted() || !e->SameName(entry))
            continue;
        // Directories match on the name alone; files must also match in size when strict is set.
        if (strict && !(e->Attributes() & FAT_ATTR_DIRECTORY) && e->Size() != entry.Size())
            continue;
        return ordinal;
    }
    return -1;
}

// ---- Catalog --------------------------------------------------------------------------------------------

bool CBKFloppyImage_MSDOS::LoadCatalog()
{
    VolumeReady = false;
    if (!CBKFloppyImage_Prototype::LoadCatalog())
        return false;
    if (!ReadVolume())
        return false;
    // FirstDirEntry refuses to walk until the buffer holds a full cluster and VolumeReady is set.
    IterBuffer.assign(ClusterBytes, 0);
    VolumeReady = true;

    int32_t taken = 0;
    int32_t deleted = 0;
    for (const FatDirEntry* e = FirstDirEntry(); e && !e->IsEnd(); e = NextDirEntry()) {
        ++taken;
        if (e->IsDeleted())
            ++deleted;
        CatalogRecord rec;
        if (MakeRecord(*e, rec))
            State.Catalog.push_back(std::move(rec));
    }
    // A failed read drops the whole volume, so later walks yield nothing until LoadCatalog
    // succeeds.
    if (IterFailed) {
        VolumeReady = false;
        return false;
    }
    if (State.CurrentDir == 0) {
        // The root has a fixed number of slots: with 112 slots, 10 entries before the end entry
        // and 2 of them deleted, 104 are free.
        State.CatalogCapacity = static_cast<int32_t>(RootEntries);
        State.CatalogFree = static_cast<int32_t>(RootEntries) - (taken - deleted);
    } else {
        // A sub-directory has no fixed size, so only its own deleted slots count as free.
        State.CatalogCapacity = taken;
        State.CatalogFree = deleted;
    }
    State.TotalBlocks = static_cast<int32_t>(DataClusters);
    State.FreeBlocks = CountFreeClusters();
    return true;
}

bool CBKFloppyImage_MSDOS::FirstListed(CatalogRecord& out)
{
    // The outer listing's position is saved and restored by NextListed when this listing ends.
    IterStack.push_back(IterPos);
    IterPos = 0;
    return NextListed(out);
}

bool CBKFloppyImage_MSDOS::NextListed(CatalogRecord& out)
{
    out.Clear();
    uint32_t ordinal = 0;
    // Each call walks from the first entry again and skips to IterPos, so other walks run in
    // between do not disturb the listing.
    for (const FatDirEntry* e = FirstDirEntry(); e && !e->IsEnd(); e = NextDirEntry(), ++ordinal) {
        if (ordinal < IterPos)
            continue;
        CatalogRecord rec;
        if (!MakeRecord(*e, rec))
            continue;
        IterPos = ordinal + 1;
        out = rec;
        return true;
    }
    if (!IterStack.empty()) {
        IterPos = IterStack.back();
        IterStack.pop_back();
    }
    return false;
}

bool CBKFloppyImage_MSDOS::DirectoryExists(CatalogRecord& rec)
{
    if (!(rec.Attr & ATTR_DIR) || rec.RawSize != FatDirEntry::SIZE)
        return false;
    return FindByName(FatDirEntry::From(rec.Raw.data()), false) >= 0;
}

bool CBKFloppyImage_MSDOS::ChangeDirectory(CatalogRecord& rec)
{
    // A ".." whose cluster is neither the root nor a directory cluster returns to the directory
    // recorded on DirStack.
    if ((rec.Attr & ATTR_DIR) && rec.Kind == KIND_UP && rec.DirNum != 0 && rec.DirNum != -1 &&
        !IsDirectoryNumber(rec.DirNum) && !State.DirStack.empty()) {
        CatalogRecord back = rec;
        back.DirNum = State.DirStack.back();
        return CBKFloppyImage_Fat12::ChangeDirectory(back);
    }
    return CBKFloppyImage_Fat12::ChangeDirectory(rec);
}

bool CBKFloppyImage_MSDOS::LoadFileData(CatalogRecord& rec, uint8_t* buffer)
{
    return ReadFileClusters(rec, buffer, ATTR_DIR | ATTR_BAD);
}

// ---- Writing: never -------------------------------------------------------------------------------------

bool CBKFloppyImage_MSDOS::Refuse()
{
    LastError = IMAGE_ERROR_READ_ONLY;
    return false;
}

bool CBKFloppyImage_MSDOS::StoreCatalog()
{
    // The base class still gets its call before the refusal.
    if (!CBKFloppyImage_Prototype::StoreCatalog())
        return false;
    return Refuse();
}

bool CBKFloppyImage_MSDOS::AddFile(CatalogRecord&, const uint8_t*, bool& needSqueeze)
{
    // Nothing was written, so the caller has nothing to squeeze.
    needSqueeze = false;
    return Refuse();
}

bool CBKFloppyImage_MSDOS::RemoveFile(CatalogRecord&, bool)
{
    return Refuse();
}

bool CBKFloppyImage_MSDOS::MakeDirectory(CatalogRecord&)
{
    return Refuse();
}

bool CBKFloppyImage_MSDOS::RemoveSubdir(CatalogRecord&)
{
    return Refuse();
}

bool CBKFloppyImage_MSDOS::UpdateEntry(CatalogRecord&)
{
    return Refuse();
}
