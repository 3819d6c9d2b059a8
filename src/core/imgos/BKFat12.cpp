/*
 * Reads a FAT12 volume inside a BK image. ReadVolume must run first: it takes the geometry from
 * the boot sector and loads one FAT copy into FatBuffer, and every cluster lookup depends on both.
 * Files are read by following their cluster chain, or, for deleted entries, as a run of
 * consecutive free clusters. Two cluster limits are kept: DataClusters, counted from the boot
 * sector's sector count, and UsableClusters, the clusters that actually lie within the image file.
 * Free-cluster search and recovery of deleted files use UsableClusters. Helpers convert
 * directory-entry bytes, attributes and FAT dates to the catalog's form.
 */
#include "imgos/BKFat12.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "BKCharset.h"
#include "BKResStrings.h"
#include "BKStrings.h"

namespace {

constexpr uint32_t CLUSTER_SUMMARY_STRING_ID = 731;

// Boot-sector fields.
constexpr size_t BOOT_BYTES_PER_SECTOR = 11;
// This field is a single byte; the other boot fields are little-endian words.
constexpr size_t BOOT_SECTORS_PER_CLUSTER = 13;
constexpr size_t BOOT_RESERVED_SECTORS = 14;
constexpr size_t BOOT_ROOT_ENTRIES = 17;
constexpr size_t BOOT_TOTAL_SECTORS = 19;
constexpr size_t BOOT_SECTORS_PER_FAT = 22;
// The copy count is not read from the boot sector; the root directory is always placed after two
// FATs.
constexpr uint32_t FAT_COPIES = 2;

uint16_t BootWord(const uint8_t* b, size_t at)
{
    return uint16_t(b[at] | (b[at + 1] << 8));
}

bool IsPowerOfTwo(uint32_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

struct AttrPair {
    uint8_t Fat;
    uint32_t Record;
};

// The same table serves both directions. Record attributes not listed here are dropped by
// RecordAttrToFat.
constexpr AttrPair ATTR_MAP[] = {
    {FAT_ATTR_READONLY, ATTR_READONLY}, {FAT_ATTR_HIDDEN, ATTR_HIDDEN},   {FAT_ATTR_SYSTEM, ATTR_PROTECTED},
    {FAT_ATTR_VOLUME, ATTR_VOLUME},     {FAT_ATTR_DIRECTORY, ATTR_DIR},   {FAT_ATTR_ARCHIVE, ATTR_ARCHIVE},
};

}  // namespace

// ---- FatDirEntry -------------------------------------------------------------------------

FatDirEntry FatDirEntry::From(const uint8_t* bytes)
{
    FatDirEntry e;
    std::memcpy(e.Bytes, bytes, SIZE);
    return e;
}

void FatDirEntry::CopyTo(uint8_t* bytes) const
{
    std::memcpy(bytes, Bytes, SIZE);
}

void FatDirEntry::SetWord(size_t at, uint16_t v)
{
    Bytes[at] = uint8_t(v & 0xFF);
    Bytes[at + 1] = uint8_t(v >> 8);
}

void FatDirEntry::SetDword(size_t at, uint32_t v)
{
    SetWord(at, uint16_t(v & 0xFFFF));
    SetWord(at + 2, uint16_t(v >> 16));
}

bool FatDirEntry::SameName(const FatDirEntry& other) const
{
    // Only the first FULL_NAME_SIZE bytes (the name part) are compared; SIZE-byte equality is
    // operator==.
    return std::memcmp(Bytes, other.Bytes, FULL_NAME_SIZE) == 0;
}

bool FatDirEntry::operator==(const FatDirEntry& other) const
{
    return std::memcmp(Bytes, other.Bytes, SIZE) == 0;
}

// ---- Attributes and dates ------------------------------------------------------------------

uint32_t FatAttrToRecord(uint8_t fatAttr)
{
    uint32_t attr = 0;
    for (const AttrPair& p : ATTR_MAP) {
        if (fatAttr & p.Fat)
            attr |= p.Record;
    }
    return attr;
}

uint8_t RecordAttrToFat(uint32_t attr)
{
    uint8_t fatAttr = 0;
    for (const AttrPair& p : ATTR_MAP) {
        if (attr & p.Record)
            fatAttr |= p.Fat;
    }
    return fatAttr;
}

int FatDateDay(uint16_t date)
{
    // A FAT date holds the day in bits 0-4, the month in bits 5-8 and the years since 1980 in bits
    // 9-15.
    return date & 0x1F;
}

int FatDateMonth(uint16_t date)
{
    return (date >> 5) & 0x0F;
}

int FatDateYear(uint16_t date)
{
    return 1980 + (date >> 9);
}

std::u16string FatDateText(uint16_t date)
{
    return FormatWide(u"%02d.%02d.%04d", FatDateDay(date), FatDateMonth(date), FatDateYear(date));
}

int64_t FatDateToTime(uint16_t date)
{
    // mktime reads the fields as local midnight; tm_isdst -1 lets the library decide on daylight
    // saving.
    std::tm t{};
    t.tm_mday = FatDateDay(date);
    t.tm_mon = FatDateMonth(date) - 1;
    t.tm_year = FatDateYear(date) - 1900;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

uint16_t TimeToFatDate(int64_t time)
{
    const std::time_t value = static_cast<std::time_t>(time);
    std::tm t{};
    // A time that localtime_r cannot convert yields date word 0.
    if (!localtime_r(&value, &t))
        return 0;
    const int year = t.tm_year + 1900;
    // Years up to 1980 store 0 in the year field; the difference is kept to its 7 bits.
    const unsigned yearBits = year > 1980 ? unsigned(year - 1980) & 0x7F : 0;
    return uint16_t(unsigned(t.tm_mday) | (unsigned(t.tm_mon + 1) << 5) | (yearBits << 9));
}

// ---- The common base -------------------------------------------------------------------------

CBKFloppyImage_Fat12::CBKFloppyImage_Fat12(const ParseResult& image) : CBKFloppyImage_Prototype(image) {}

CBKFloppyImage_Fat12::~CBKFloppyImage_Fat12() = default;

bool CBKFloppyImage_Fat12::TakeGeometry(const uint8_t* boot)
{
    const uint32_t bytesPerSector = BootWord(boot, BOOT_BYTES_PER_SECTOR);
    const uint32_t sectorsPerCluster = boot[BOOT_SECTORS_PER_CLUSTER];
    const uint32_t fatStart = BootWord(boot, BOOT_RESERVED_SECTORS);
    const uint32_t rootEntries = BootWord(boot, BOOT_ROOT_ENTRIES);
    const uint32_t totalSectors = BootWord(boot, BOOT_TOTAL_SECTORS);
    const uint32_t sectorsPerFat = BootWord(boot, BOOT_SECTORS_PER_FAT);

    // Blocks are read as whole 512-byte sectors: a sector size below that,
    // or one that is no power of two, cannot be addressed.
    if (bytesPerSector < SECTOR_SIZE || !IsPowerOfTwo(bytesPerSector))
        return false;
    // The product is taken in 64 bits so that a large sector size cannot overflow before the limit
    // check.
    if (sectorsPerCluster == 0 || uint64_t(sectorsPerCluster) * bytesPerSector > MAX_CLUSTER_BYTES)
        return false;
    // The FAT never overlays the boot sector, and it has entries 0 and 1.
    if (fatStart == 0 || sectorsPerFat == 0)
        return false;
    const uint64_t rootBytes = uint64_t(rootEntries) * FatDirEntry::SIZE;
    // Rounded up to whole sectors: 7168 root bytes with 512-byte sectors give 14 sectors.
    const uint64_t rootSectors = (rootBytes + bytesPerSector - 1) / bytesPerSector;
    // Layout in sectors: reserved area, the FAT copies, the root directory, then the data area.
    const uint64_t rootSector = uint64_t(fatStart) + uint64_t(FAT_COPIES) * sectorsPerFat;
    const uint64_t dataSector = rootSector + rootSectors;
    // FATs and root directory lie on the medium, before the volume's end.
    if (dataSector * bytesPerSector > ImageInfo.ImageSize || totalSectors < dataSector)
        return false;

    BlockSize = bytesPerSector;
    SectorsPerCluster = sectorsPerCluster;
    ClusterBytes = sectorsPerCluster * bytesPerSector;
    FatStart = fatStart;
    RootEntries = rootEntries;
    RootBytes = static_cast<uint32_t>(rootBytes);
    RootSectors = static_cast<uint32_t>(rootSectors);
    SectorsPerFat = sectorsPerFat;
    FatBytes = sectorsPerFat * bytesPerSector;
    RootOffset = static_cast<uint32_t>(rootSector * bytesPerSector);
    DataOffset = static_cast<uint32_t>(dataSector * bytesPerSector);
    TotalSectors = totalSectors;
    // Trailing sectors that do not fill a whole cluster are dropped.
    DataClusters = static_cast<uint32_t>((totalSectors - dataSector) / sectorsPerCluster);
    // Clusters lying wholly in the image file. Example: ImageSize 100000, DataOffset 10000 and
    // 1024-byte clusters give 87, even when the boot sector declares more.
    const uint64_t onMedium = (uint64_t(ImageInfo.ImageSize) - DataOffset) / ClusterBytes;
    UsableClusters = static_cast<uint32_t>(std::min<uint64_t>(DataClusters, onMedium));
    return true;
}

bool CBKFloppyImage_Fat12::ReadVolume()
{
    if (!SeekAndRead(0, SectorBuffer.data(), SECTOR_SIZE))
        return false;
    if (!TakeGeometry(SectorBuffer.data())) {
        // Geometry that fails the checks is reported as a format error, separate from a failed
        // read.
        LastError = IMAGE_ERROR_BAD_FORMAT;
        return false;
    }
    FatBuffer.assign(FatBytes, 0);
    return SeekAndRead(FatStart, FatBuffer.data(), FatBytes);
}

bool CBKFloppyImage_Fat12::FatEntryInBuffer(uint32_t n) const
{
    // Entry n occupies the two bytes starting at n*3/2, and both must lie in the buffer. Example:
    // n = 5 uses bytes 7 and 8.
    return uint64_t(n) * 3 / 2 + 1 < FatBuffer.size();
}

uint16_t CBKFloppyImage_Fat12::GetFatEntry(uint32_t n) const
{
    if (!FatEntryInBuffer(n))
        return FAT_END;
    const size_t at = size_t(n) * 3 / 2;
    const uint16_t word = uint16_t(FatBuffer[at] | (FatBuffer[at + 1] << 8));
    // Even entries take the low 12 bits of the word, odd ones the high 12. Example: n = 2 reads
    // bytes 3-4 and keeps bits 0-11; n = 3 reads bytes 4-5 and shifts right by 4.
    return (n & 1) ? uint16_t(word >> 4) : uint16_t(word & 0x0FFF);
}

uint16_t CBKFloppyImage_Fat12::SetFatEntry(uint32_t n, uint16_t v)
{
    // Entries below FIRST_CLUSTER are never written. A refused write returns FAT_END; otherwise
    // the previous value is returned.
    if (n < FIRST_CLUSTER || !FatEntryInBuffer(n))
        return FAT_END;
    const uint16_t old = GetFatEntry(n);
    const size_t at = size_t(n) * 3 / 2;
    uint16_t word = uint16_t(FatBuffer[at] | (FatBuffer[at + 1] << 8));
    if (n & 1)
        word = uint16_t((v << 4) | (word & 0x000F));
    else
        word = uint16_t((word & 0xF000) | (v & 0x0FFF));
    FatBuffer[at] = uint8_t(word & 0xFF);
    FatBuffer[at + 1] = uint8_t(word >> 8);
    return old;
}

bool CBKFloppyImage_Fat12::IsDataCluster(uint32_t n) const
{
    // Accepts only real cluster numbers: no end-of-chain markers, none beyond the volume's data
    // clusters, and only ones whose FAT entry is in the buffer.
    return n >= FIRST_CLUSTER && n < FAT_END_MIN && n <= DataClusters + 1 && FatEntryInBuffer(n);
}

bool CBKFloppyImage_Fat12::SeekCluster(uint32_t n)
{
    if (n < FIRST_CLUSTER || n >= FAT_END_MIN)
        return false;
    // BaseOffset places a logical disk within the image file. The byte position is turned into a
    // 512-byte sector number for ReadSeq.
    SeqSector = (uint64_t(ImageInfo.BaseOffset) + DataOffset + uint64_t(n - FIRST_CLUSTER) * ClusterBytes) /
                SECTOR_SIZE;
    return true;
}

int32_t CBKFloppyImage_Fat12::FindFreeCluster(uint32_t start) const
{
    // The search stops at the first number that is not a data cluster and does not skip over it.
    // The bound keeps it to clusters present in the file; -1 means no free cluster.
    for (uint32_t n = std::max(start, FIRST_CLUSTER); n <= UsableClusters + 1; ++n) {
        if (!IsDataCluster(n))
            break;
        if (GetFatEntry(n) == FAT_FREE)
            return static_cast<int32_t>(n);
    }
    return -1;
}

uint32_t CBKFloppyImage_Fat12::ClustersForLength(uint64_t length) const
{
    if (ClusterBytes == 0)
        return 0;
    // Rounds up: with 1024-byte clusters, 1025 bytes need 2 clusters and 0 bytes need none.
    return static_cast<uint32_t>((length + ClusterBytes - 1) / ClusterBytes);
}

int32_t CBKFloppyImage_Fat12::CountFreeClustersUpTo(uint32_t last) const
{
    int32_t count = 0;
    // Counting ends early when the FAT buffer is shorter than the range.
    for (uint32_t n = FIRST_CLUSTER; n <= last && FatEntryInBuffer(n); ++n) {
        if (GetFatEntry(n) == FAT_FREE)
            ++count;
    }
    return count;
}

int32_t CBKFloppyImage_Fat12::CountFreeClusters() const
{
    return CountFreeClustersUpTo(DataClusters + 1);
}

int32_t CBKFloppyImage_Fat12::CountFreeClustersOnMedium() const
{
    return CountFreeClustersUpTo(UsableClusters + 1);
}

bool CBKFloppyImage_Fat12::IsClusterOnMedium(uint64_t n) const
{
    // n is 64-bit so that StartBlock + count sums are checked before any narrowing.
    return n < FAT_END_MIN && IsDataCluster(static_cast<uint32_t>(n)) && n <= uint64_t(UsableClusters) + 1;
}

bool CBKFloppyImage_Fat12::ReadClusterPart(uint32_t n, uint8_t* target, uint64_t bytes)
{
    // The whole cluster is read into DataBuffer, and only the needed bytes are copied out, so a
    // last partial cluster does not write past target.
    if (!SeekCluster(n) || !ReadSeq(DataBuffer.data(), ClusterBytes))
        return false;
    std::memcpy(target, DataBuffer.data(), bytes);
    return true;
}

bool CBKFloppyImage_Fat12::ReadFileClusters(const CatalogRecord& rec, uint8_t* buffer, uint32_t refusedAttr)
{
    LastError = IMAGE_ERROR_OK;
    if (rec.Attr & refusedAttr) {
        LastError = IMAGE_ERROR_NOT_A_FILE;
        return false;
    }
    // A deleted file's chain is already freed, so its data is taken from consecutive clusters
    // starting at StartBlock.
    return (rec.Attr & ATTR_DELETED) ? ReadFreedRun(rec, buffer) : ReadChain(rec, buffer);
}

bool CBKFloppyImage_Fat12::ReadChain(const CatalogRecord& rec, uint8_t* buffer)
{
    uint64_t remaining = rec.Length;
    uint64_t done = 0;
    uint32_t cluster = rec.StartBlock;
    uint32_t clustersRead = 0;
    // Every data cluster at most once: a longer chain loops.
    while (remaining > 0 && IsDataCluster(cluster) && clustersRead < DataClusters) {
        const uint64_t part = std::min<uint64_t>(remaining, ClusterBytes);
        if (!ReadClusterPart(cluster, buffer + done, part))
            return false;
        done += part;
        remaining -= part;
        ++clustersRead;
        cluster = GetFatEntry(cluster);
    }
    if (remaining > 0) {
        LastError = IMAGE_ERROR_BAD_FORMAT;
        return false;
    }
    return true;
}

bool CBKFloppyImage_Fat12::IsFreeRunOnMedium(uint64_t first, uint32_t count) const
{
    // Every cluster of the run must be on the medium and still free; a reused cluster means the
    // deleted data cannot be recovered as a run.
    for (uint64_t n = first; n < first + count; ++n) {
        if (!IsClusterOnMedium(n) || GetFatEntry(static_cast<uint32_t>(n)) != FAT_FREE)
            return false;
    }
    return true;
}

bool CBKFloppyImage_Fat12::ReadFreedRun(const CatalogRecord& rec, uint8_t* buffer)
{
    const uint32_t count = ClustersForLength(rec.Length);
    if (!IsFreeRunOnMedium(rec.StartBlock, count)) {
        LastError = IMAGE_ERROR_BAD_FORMAT;
        return false;
    }
    uint64_t done = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Example: a 2500-byte file with 1024-byte clusters reads 3 clusters, as parts of 1024,
        // 1024 and 452 bytes.
        const uint64_t part = std::min<uint64_t>(rec.Length - done, ClusterBytes);
        if (!ReadClusterPart(rec.StartBlock + i, buffer + done, part))
            return false;
        done += part;
    }
    return true;
}

std::u16string CBKFloppyImage_Fat12::SpaceSummary()
{
    return FormatSpaceSummary(CLUSTER_SUMMARY_STRING_ID, ClusterBytes);
}

int64_t CBKFloppyImage_Fat12::FreeSpaceBytes()
{
    // FreeBlocks counts clusters in this file system.
    return int64_t(State.FreeBlocks) * int64_t(ClusterBytes);
}

bool CBKFloppyImage_Fat12::ChangeDirectory(CatalogRecord& rec)
{
    if (RefusesDirectoryLoop(rec))
        return false;
    // A directory record whose DirNum is not a known directory marks the catalog as broken before
    // the base class changes directory.
    if ((rec.Attr & ATTR_DIR) && rec.Kind == KIND_DIR && !IsDirectoryNumber(rec.DirNum)) {
        LastError = IMAGE_ERROR_CATALOG_BROKEN;
        return false;
    }
    return CBKFloppyImage_Prototype::ChangeDirectory(rec);
}
