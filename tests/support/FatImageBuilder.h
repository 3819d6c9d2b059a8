// Builds FAT12 volumes byte by byte from the on-disk layout (not through
// any handler), for the ANDOS and MS-DOS tests:
//
//   boot sector  @4 label ("ANDOS ", "DX-DOS"), @11 bytes per sector,
//                @13 sectors per cluster, @14 reserved sectors, @16 FATs,
//                @17 root entries, @19 total sectors, @21 media byte,
//                @22 sectors per FAT, @54 "FAT12   "
//   FAT copies   from sector "reserved", SectorsPerFat sectors each; entry n
//                is 12 bits at byte n*3/2 (even n low bits, odd n high bits);
//                entries 0 and 1 hold the media byte and 0xFFF
//   root         after the FATs, RootEntries entries of 32 bytes
//   data         after the root (whole sectors): cluster n at
//                DataAt() + (n - 2) * ClusterBytes()
//
// A 32-byte entry: name @0 (8), extension @8 (3), attributes @11, @20 and
// @21 (ANDOS: own and parent directory numbers; FAT: high cluster word),
// @22 word (ANDOS: load address), @24 date, @26 first cluster, @28 size.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RawImage.h"

namespace testkit {

// One directory entry as a test states it.
struct FatEntry {
    std::string Name;      // bytes 0-7, space-padded
    std::string Ext;       // bytes 8-10, space-padded
    std::string FullName;  // when set: bytes 0-10 instead (ANDOS directory names)
    uint8_t Attr = 0;
    uint8_t Byte20 = 0;
    uint8_t Byte21 = 0;
    uint16_t Word22 = 0;
    uint16_t Date = 0;
    uint16_t Cluster = 0;
    uint32_t Size = 0;
    bool Deleted = false;  // byte 0 becomes 0xE5

    std::array<uint8_t, 32> Bytes() const;

    static FatEntry File(const std::string& name, const std::string& ext, uint16_t cluster, uint32_t size);
    // An ANDOS directory: number in byte 20, parent in byte 21, no clusters.
    static FatEntry AndosDir(const std::string& name, uint8_t number, uint8_t parent = 0);
    // A FAT sub-directory entry (attribute 0x10) starting at cluster.
    static FatEntry Dir(const std::string& name, uint16_t cluster);
};

struct FatLayout {
    std::string Label = "ANDOS ";  // at byte 4; empty: none
    bool FatLabel = true;          // "FAT12   " at byte 54
    uint16_t BytesPerSector = 512;
    uint8_t SectorsPerCluster = 4;
    uint16_t ReservedSectors = 1;
    uint8_t Fats = 2;
    uint16_t RootEntries = 112;
    uint16_t Clusters = 8;         // data clusters; sets TotalSectors unless that is given
    uint16_t TotalSectors = 0;
    uint8_t Media = 0xF9;
    uint16_t SectorsPerFat = 2;
};

class FatImageBuilder {
public:
    // An ANDOS volume as ANDOS formats it: 512-byte sectors, 4 per cluster,
    // 1 reserved sector, 112 root entries, media 0xF9, 2 sectors per FAT.
    static FatLayout Andos(uint16_t clusters = 8);
    // A small MS-DOS volume: 1 sector per cluster, 16 root entries (one
    // sector), media 0xF0, 1 sector per FAT, no ANDOS label.
    static FatLayout MsDos(uint16_t clusters = 16);

    // imageBytes 0: exactly the volume's total sectors.
    explicit FatImageBuilder(const FatLayout& layout, size_t imageBytes = 0);

    const FatLayout& Layout() const { return m_layout; }
    size_t FatAt(int copy) const;
    size_t RootAt() const;
    size_t DataAt() const;
    size_t ClusterAt(uint32_t n) const;
    uint32_t ClusterBytes() const;
    uint16_t TotalSectors() const;

    // Sets FAT entry n in every copy.
    FatImageBuilder& SetFat(uint32_t n, uint16_t value);
    // Links the clusters in order; the last gets 0xFFF.
    FatImageBuilder& Chain(const std::vector<uint16_t>& clusters);
    // Writes data across the clusters in order (ClusterBytes each) and chains them.
    FatImageBuilder& FileData(const std::vector<uint16_t>& clusters, const std::vector<uint8_t>& data);

    // Writes data across the clusters from first on, one after the other,
    // and leaves the FAT alone (what a deleted file leaves behind).
    FatImageBuilder& RunData(uint32_t first, const std::vector<uint8_t>& data);

    FatImageBuilder& RootEntry(size_t index, const FatEntry& e);
    // Entry index of a directory cluster.
    FatImageBuilder& ClusterEntry(uint32_t cluster, size_t index, const FatEntry& e);

    RawImage& Image() { return m_image; }
    const RawImage& Image() const { return m_image; }
    std::filesystem::path Save(const std::filesystem::path& file) const { return m_image.Save(file); }

    // Reading an image of this layout back.
    uint16_t Fat(const RawImage& image, int copy, uint32_t n) const;
    std::vector<uint8_t> RootEntryBytes(const RawImage& image, size_t index) const;
    std::vector<uint8_t> FatBytes(const RawImage& image, int copy) const;

    // A FAT date word.
    static uint16_t Date(int day, int month, int year);
    // Bytes of a recognisable pattern, different for each seed.
    static std::vector<uint8_t> Pattern(size_t length, uint8_t seed);

private:
    FatLayout m_layout;
    RawImage m_image;
};

} // namespace testkit
