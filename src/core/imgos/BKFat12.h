// The FAT12 volume layout shared by the ANDOS (and DX-DOS) handler and the
// MS-DOS handler.
//
// All offsets are bytes from the start of the file system; words are
// little-endian.
//
//   boot sector (512 bytes), fields read:
//     @11 word  bytes per sector          -> BlockSize
//     @13 byte  sectors per cluster       -> SectorsPerCluster
//     @14 word  reserved sectors          -> FatStart (first FAT sector)
//     @17 word  root directory entries    -> RootEntries
//     @19 word  total sectors (16-bit field)
//     @22 word  sectors per FAT           -> SectorsPerFat
//   two FAT copies, one after the other, from sector FatStart;
//   the root directory (RootEntries entries of 32 bytes) after them, taking
//   whole sectors; the data area after the root: cluster n (from 2) begins
//   DataOffset + (n - 2) * ClusterBytes.
//
// FAT12 entry n is the little-endian word at byte n * 3 / 2 of the FAT: the
// low 12 bits for even n, the word shifted right by 4 for odd n. 0 = free,
// 2..0xFEF = next cluster, 0xFF0 and above = end of the chain (0xFFF is
// written). Entries 0 and 1 are reserved and never changed.
//
// CBKFloppyImage_Fat12 is the common base of the two handlers: it reads
// and checks the boot sector, holds the first FAT copy, addresses clusters,
// reads cluster chains, formats the space summary in clusters and refuses
// to walk into a directory that would make a directory tree loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imgos/BKFloppyImage_Prototype.h"

// One 32-byte directory entry, kept as bytes (it lies unaligned in sector
// buffers). Byte 0: 0 ends the directory, 0xE5 marks a deleted entry.
struct FatDirEntry {
    static constexpr size_t SIZE = 32;
    static constexpr size_t NAME_SIZE = 8;       // bytes 0-7
    static constexpr size_t EXT_SIZE = 3;        // bytes 8-10
    static constexpr size_t FULL_NAME_SIZE = 11; // bytes 0-10
    static constexpr size_t ATTR_AT = 11;
    static constexpr size_t BYTE20_AT = 20;      // ANDOS: own directory number; FAT: high cluster word
    static constexpr size_t BYTE21_AT = 21;      // ANDOS: parent directory number
    static constexpr size_t WORD22_AT = 22;      // ANDOS: load address; FAT: time
    static constexpr size_t DATE_AT = 24;
    static constexpr size_t CLUSTER_AT = 26;
    static constexpr size_t SIZE_AT = 28;
    static constexpr uint8_t END_MARK = 0x00;
    static constexpr uint8_t DELETED_MARK = 0xE5;

    uint8_t Bytes[SIZE] = {};

    static FatDirEntry From(const uint8_t* bytes);
    void CopyTo(uint8_t* bytes) const;

    bool IsEnd() const { return Bytes[0] == END_MARK; }
    bool IsDeleted() const { return Bytes[0] == DELETED_MARK; }
    uint8_t Attributes() const { return Bytes[ATTR_AT]; }
    uint16_t Word(size_t at) const { return uint16_t(Bytes[at] | (Bytes[at + 1] << 8)); }
    uint32_t Dword(size_t at) const { return uint32_t(Word(at)) | (uint32_t(Word(at + 2)) << 16); }
    void SetWord(size_t at, uint16_t v);
    void SetDword(size_t at, uint32_t v);
    uint16_t Date() const { return Word(DATE_AT); }
    uint16_t Cluster() const { return Word(CLUSTER_AT); }
    uint32_t Size() const { return Dword(SIZE_AT); }
    // The first 11 bytes (name and extension) are the same.
    bool SameName(const FatDirEntry& other) const;
    bool operator==(const FatDirEntry& other) const;
};

// FAT attribute bits.
enum FAT_ATTRIBUTES : uint8_t {
    FAT_ATTR_READONLY = 0x01,
    FAT_ATTR_HIDDEN = 0x02,
    FAT_ATTR_SYSTEM = 0x04,
    FAT_ATTR_VOLUME = 0x08,
    FAT_ATTR_DIRECTORY = 0x10,
    FAT_ATTR_ARCHIVE = 0x20,
};

// FAT attribute byte <-> RecordAttr: 0x01 R, 0x02 H, 0x04 P, 0x08 volume,
// 0x10 directory, 0x20 archive.
uint32_t FatAttrToRecord(uint8_t fatAttr);
uint8_t RecordAttrToFat(uint32_t attr);

// The parts of a FAT date word: day bits 0-4, month bits 5-8, year - 1980
// in bits 9-15.
int FatDateDay(uint16_t date);
int FatDateMonth(uint16_t date);
int FatDateYear(uint16_t date);
// "DD.MM.YYYY" of the word, straight from its bits (a word of 0 gives
// 00.00.1980).
std::u16string FatDateText(uint16_t date);
// Local midnight of the date as seconds since 1970. Follows the host's time
// zone (mktime); a day or month of 0 is normalised the way mktime does.
int64_t FatDateToTime(uint16_t date);
// The local date of a time as a FAT date word; a year of 1980 or earlier
// gives 0 in bits 9-15.
uint16_t TimeToFatDate(int64_t time);

class CBKFloppyImage_Fat12 : public CBKFloppyImage_Prototype {
public:
    static constexpr uint16_t FAT_FREE = 0x000;
    static constexpr uint16_t FAT_END_MIN = 0xFF0;  // this and above end a chain
    static constexpr uint16_t FAT_END = 0xFFF;      // the end mark that is written
    static constexpr uint32_t FIRST_CLUSTER = 2;
    static constexpr uint32_t MAX_CLUSTER_BYTES = 65536;

    explicit CBKFloppyImage_Fat12(const ParseResult& image);
    ~CBKFloppyImage_Fat12() override;

    std::u16string SpaceSummary() override;
    int64_t FreeSpaceBytes() override;

    // A downward move into a directory that is the root, the current
    // directory, one on the way down to it, or no directory of this volume
    // at all fails with IMAGE_ERROR_CATALOG_BROKEN: a damaged disk must not
    // make a directory contain itself.
    bool ChangeDirectory(CatalogRecord& rec) override;

    // ---- Geometry, valid after a successful catalog read -----------------------
    uint32_t GetSectorsPerCluster() const { return SectorsPerCluster; }
    uint32_t GetClusterBytes() const { return ClusterBytes; }
    uint32_t GetDataClusters() const { return DataClusters; }

protected:
    // Reads block 0 and takes the geometry from it (BlockSize first), then
    // reads the first FAT copy into FatBuffer. A boot sector that describes
    // no usable layout fails with IMAGE_ERROR_BAD_FORMAT, a read failure
    // with IMAGE_ERROR_READ.
    bool ReadVolume();

    // FAT entry n; an entry that does not lie wholly inside FatBuffer reads
    // as an end mark.
    uint16_t GetFatEntry(uint32_t n) const;
    // Stores v into entry n and returns the old value (nothing is stored
    // for an entry outside FatBuffer or below 2).
    uint16_t SetFatEntry(uint32_t n, uint16_t v);
    // Entry n lies wholly inside FatBuffer.
    bool FatEntryInBuffer(uint32_t n) const;
    // n names a data cluster of this volume: 2 .. DataClusters + 1, below
    // 0xFF0, with its FAT entry inside FatBuffer.
    bool IsDataCluster(uint32_t n) const;
    // Positions the next transfer at cluster n (2 <= n < 0xFF0); false for
    // any other n, with nothing positioned.
    bool SeekCluster(uint32_t n);
    // The first free cluster n >= start that new data may be written to
    // (its whole extent lies on the medium), or -1.
    int32_t FindFreeCluster(uint32_t start) const;
    // Clusters that hold length bytes (0 for 0).
    uint32_t ClustersForLength(uint64_t length) const;
    // Clusters whose FAT entry is 0: of the volume, and of those the ones
    // that lie on the medium (the only ones new data may take).
    int32_t CountFreeClusters() const;
    int32_t CountFreeClustersOnMedium() const;
    // Cluster n holds data that can be read: a data cluster of the volume
    // that lies on the medium.
    bool IsClusterOnMedium(uint64_t n) const;

    // Reads rec.Length bytes of a file. A record with one of the refused
    // attribute bits is no file (IMAGE_ERROR_NOT_A_FILE). A live file is
    // read along its cluster chain from rec.StartBlock: a chain that ends,
    // leaves the volume or runs longer than the volume before Length bytes
    // are read fails with IMAGE_ERROR_BAD_FORMAT. A deleted file's chain is
    // gone (freed, or another file's now): it is read from the consecutive
    // clusters its length needs from rec.StartBlock on, and only when each
    // of them is still free and lies inside the volume and the medium;
    // otherwise it cannot be recovered (IMAGE_ERROR_BAD_FORMAT).
    bool ReadFileClusters(const CatalogRecord& rec, uint8_t* buffer, uint32_t refusedAttr);

    // May the directory of this number be entered at all?
    virtual bool IsDirectoryNumber(int32_t dirNum) const = 0;

    uint32_t SectorsPerCluster = 0;
    uint32_t ClusterBytes = 0;
    uint32_t FatStart = 0;
    uint32_t RootEntries = 0;
    uint32_t RootBytes = 0;      // RootEntries * 32
    uint32_t RootSectors = 0;    // sectors the root directory takes
    uint32_t SectorsPerFat = 0;
    uint32_t FatBytes = 0;
    uint32_t RootOffset = 0;
    uint32_t DataOffset = 0;
    uint32_t TotalSectors = 0;
    uint32_t DataClusters = 0;   // the volume's data clusters (TotalBlocks)
    uint32_t UsableClusters = 0; // of those, the ones that lie on the medium
    std::vector<uint8_t> FatBuffer;
    bool VolumeReady = false;    // the last catalog read succeeded

private:
    bool TakeGeometry(const uint8_t* boot);
    bool ReadChain(const CatalogRecord& rec, uint8_t* buffer);
    int32_t CountFreeClustersUpTo(uint32_t last) const;
    bool ReadFreedRun(const CatalogRecord& rec, uint8_t* buffer);
    // The count clusters from first on are all free and on the medium.
    bool IsFreeRunOnMedium(uint64_t first, uint32_t count) const;
    // Reads cluster n and copies its first bytes into target.
    bool ReadClusterPart(uint32_t n, uint8_t* target, uint64_t bytes);
};
