/*
 * Builds FAT12 images byte by byte from a FatLayout. The constructor sizes the image and writes
 * the boot sector fields and the two reserved FAT entries. Each region's offset is derived from
 * the one before: the FATs follow the reserved sectors, the root follows the last FAT, and the
 * data follows the root. Setters write FAT chains into every FAT copy, file data into clusters and
 * 32-byte directory entries into the root or a cluster, and they return the builder for chaining.
 * Read-back helpers decode the same offsets from any image given to them.
 */
#include "FatImageBuilder.h"

#include <algorithm>

namespace testkit {

namespace {

void PutPadded(std::array<uint8_t, 32>& b, size_t at, const std::string& s, size_t width)
{
    // Shorter strings are padded with spaces, and longer ones are cut to the width.
    for (size_t i = 0; i < width; ++i)
        b[at + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : ' ';
}

void PutWord(std::array<uint8_t, 32>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v & 0xFF);
    b[at + 1] = uint8_t(v >> 8);
}

} // namespace

std::array<uint8_t, 32> FatEntry::Bytes() const
{
    std::array<uint8_t, 32> b{};
    // A full 11-byte name, as ANDOS directories use, replaces the separate 8-byte name and 3-byte
    // extension.
    if (!FullName.empty()) {
        PutPadded(b, 0, FullName, 11);
    } else {
        PutPadded(b, 0, Name, 8);
        PutPadded(b, 8, Ext, 3);
    }
    // This comes after the name is written, so the 0xE5 mark overwrites its first byte.
    if (Deleted)
        b[0] = 0xE5;
    b[11] = Attr;
    b[20] = Byte20;
    b[21] = Byte21;
    PutWord(b, 22, Word22);
    PutWord(b, 24, Date);
    PutWord(b, 26, Cluster);
    PutWord(b, 28, uint16_t(Size & 0xFFFF));
    PutWord(b, 30, uint16_t(Size >> 16));
    return b;
}

FatEntry FatEntry::File(const std::string& name, const std::string& ext, uint16_t cluster, uint32_t size)
{
    FatEntry e;
    e.Name = name;
    e.Ext = ext;
    e.Cluster = cluster;
    e.Size = size;
    e.Attr = 0x20;
    return e;
}

FatEntry FatEntry::AndosDir(const std::string& name, uint8_t number, uint8_t parent)
{
    FatEntry e;
    e.FullName = name;
    e.Attr = 0x10;
    // ANDOS directories carry their own number and their parent's in bytes 20 and 21, with no
    // cluster set.
    e.Byte20 = number;
    e.Byte21 = parent;
    return e;
}

FatEntry FatEntry::Dir(const std::string& name, uint16_t cluster)
{
    FatEntry e;
    e.Name = name;
    e.Attr = 0x10;
    e.Cluster = cluster;
    return e;
}

FatLayout FatImageBuilder::Andos(uint16_t clusters)
{
    FatLayout l;
    l.Clusters = clusters;
    return l;
}

FatLayout FatImageBuilder::MsDos(uint16_t clusters)
{
    FatLayout l;
    l.Label = "MSDOS5";
    l.SectorsPerCluster = 1;
    l.RootEntries = 16;
    l.Media = 0xF0;
    l.SectorsPerFat = 1;
    l.Clusters = clusters;
    return l;
}

FatImageBuilder::FatImageBuilder(const FatLayout& layout, size_t imageBytes) : m_layout(layout)
{
    const size_t total = size_t(TotalSectors()) * m_layout.BytesPerSector;
    // Without an explicit size, the image holds every sector of the layout, and it is never
    // smaller than one 512-byte sector.
    m_image.Resize(std::max<size_t>(imageBytes ? imageBytes : total, 512));
    m_image.Bytes(0, "\xA0\x00\x1E\x01", 4);
    if (!m_layout.Label.empty())
        m_image.Text(4, m_layout.Label);
    m_image.Word(11, m_layout.BytesPerSector);
    m_image.Byte(13, m_layout.SectorsPerCluster);
    m_image.Word(14, m_layout.ReservedSectors);
    m_image.Byte(16, m_layout.Fats);
    m_image.Word(17, m_layout.RootEntries);
    m_image.Word(19, TotalSectors());
    m_image.Byte(21, m_layout.Media);
    m_image.Word(22, m_layout.SectorsPerFat);
    if (m_layout.FatLabel)
        m_image.Text(54, "FAT12   ");
    // FAT entries 0 and 1 are reserved. Entry 0 holds the media byte in its low 8 bits, so Media
    // 0xF0 gives 0xFF0.
    SetFat(0, uint16_t(0xF00 | m_layout.Media));
    SetFat(1, 0xFFF);
}

size_t FatImageBuilder::FatAt(int copy) const
{
    return (size_t(m_layout.ReservedSectors) + size_t(copy) * m_layout.SectorsPerFat) * m_layout.BytesPerSector;
}

size_t FatImageBuilder::RootAt() const
{
    return FatAt(m_layout.Fats);
}

size_t FatImageBuilder::DataAt() const
{
    const size_t bps = m_layout.BytesPerSector;
    // Root sectors round up: 16 entries of 32 bytes fill one 512-byte sector, and 17 entries would
    // take two.
    const size_t rootSectors = (size_t(m_layout.RootEntries) * 32 + bps - 1) / bps;
    return RootAt() + rootSectors * bps;
}

size_t FatImageBuilder::ClusterAt(uint32_t n) const
{
    return DataAt() + size_t(n - 2) * ClusterBytes();
}

uint32_t FatImageBuilder::ClusterBytes() const
{
    return uint32_t(m_layout.SectorsPerCluster) * m_layout.BytesPerSector;
}

uint16_t FatImageBuilder::TotalSectors() const
{
    if (m_layout.TotalSectors)
        return m_layout.TotalSectors;
    // Without an explicit count, the total is the sectors before the data plus the clusters asked
    // for, cut to 16 bits.
    return uint16_t(DataAt() / m_layout.BytesPerSector + size_t(m_layout.Clusters) * m_layout.SectorsPerCluster);
}

FatImageBuilder& FatImageBuilder::SetFat(uint32_t n, uint16_t value)
{
    for (int copy = 0; copy < m_layout.Fats; ++copy) {
        // FAT12 packs two 12-bit entries into three bytes. Entry 2 starts at byte 3 and takes the
        // low 12 bits of the word there. Entry 3 starts at byte 4 and takes the high 12 bits, so
        // the neighbour's shared nibble is kept.
        const size_t at = FatAt(copy) + size_t(n) * 3 / 2;
        uint16_t word = m_image.GetWord(at);
        if (n & 1)
            word = uint16_t((value << 4) | (word & 0x000F));
        else
            word = uint16_t((word & 0xF000) | (value & 0x0FFF));
        m_image.Word(at, word);
    }
    return *this;
}

FatImageBuilder& FatImageBuilder::Chain(const std::vector<uint16_t>& clusters)
{
    // Each cluster points to the next and the last gets 0xFFF, so {5, 6, 9} sets 5 to 6, 6 to 9
    // and 9 to 0xFFF.
    for (size_t i = 0; i < clusters.size(); ++i)
        SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFF);
    return *this;
}

FatImageBuilder& FatImageBuilder::FileData(const std::vector<uint16_t>& clusters, const std::vector<uint8_t>& data)
{
    size_t done = 0;
    for (uint16_t c : clusters) {
        // The last cluster may be filled only in part. Clusters past the end of the data get no
        // bytes but are still chained.
        const size_t part = std::min<size_t>(ClusterBytes(), data.size() - done);
        if (part > 0)
            m_image.Bytes(ClusterAt(c), data.data() + done, part);
        done += part;
    }
    return Chain(clusters);
}

FatImageBuilder& FatImageBuilder::RunData(uint32_t first, const std::vector<uint8_t>& data)
{
    // Writes across cluster boundaries as one contiguous run and leaves the FAT untouched.
    m_image.Bytes(ClusterAt(first), data.data(), data.size());
    return *this;
}

FatImageBuilder& FatImageBuilder::RootEntry(size_t index, const FatEntry& e)
{
    const auto bytes = e.Bytes();
    m_image.Bytes(RootAt() + index * 32, bytes.data(), bytes.size());
    return *this;
}

FatImageBuilder& FatImageBuilder::ClusterEntry(uint32_t cluster, size_t index, const FatEntry& e)
{
    const auto bytes = e.Bytes();
    m_image.Bytes(ClusterAt(cluster) + index * 32, bytes.data(), bytes.size());
    return *this;
}

uint16_t FatImageBuilder::Fat(const RawImage& image, int copy, uint32_t n) const
{
    const uint16_t word = image.GetWord(FatAt(copy) + size_t(n) * 3 / 2);
    return (n & 1) ? uint16_t(word >> 4) : uint16_t(word & 0x0FFF);
}

std::vector<uint8_t> FatImageBuilder::RootEntryBytes(const RawImage& image, size_t index) const
{
    return image.Slice(RootAt() + index * 32, 32);
}

std::vector<uint8_t> FatImageBuilder::FatBytes(const RawImage& image, int copy) const
{
    return image.Slice(FatAt(copy), size_t(m_layout.SectorsPerFat) * m_layout.BytesPerSector);
}

uint16_t FatImageBuilder::Date(int day, int month, int year)
{
    // The day goes in bits 0-4, the month in bits 5-8 and the years since 1980 from bit 9.
    return uint16_t(day | (month << 5) | ((year - 1980) << 9));
}

std::vector<uint8_t> FatImageBuilder::Pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = uint8_t((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    return out;
}

} // namespace testkit
