/*
 * Builds the benchmark's disk images in memory with the test kit's builders, and writes images and
 * host files into folders. DetectKinds makes one small image per detected type, and
 * WriteImageFolder writes only the head of each image into a file stretched to full disk size.
 * FullDisk fills an MKDOS or NORD disk and records where each file's bytes lie.
 * FragmentedMkdosDisk alternates live and deleted files and records the moves a squeeze must make.
 * Each workload seeds its own SizeSequence (1, 2 or 3), so its sizes are fixed from run to run.
 */
#include "BenchDisks.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "BKRecords.h"
#include "Csidos3ImageBuilder.h"
#include "DaleImageBuilder.h"
#include "FamilyDirImageBuilder.h"
#include "FatImageBuilder.h"
#include "HCDosImageBuilder.h"
#include "MicroDosImageBuilder.h"
#include "OptokImageBuilder.h"
#include "RT11ImageBuilder.h"

namespace bench {

namespace {

using testkit::MicroDosImageBuilder;
using testkit::RawImage;

constexpr size_t BLOCK = RawImage::BLOCK;
// Detection reads no further than this into any image of the folder.
constexpr size_t HEAD_BLOCKS = 32;
// First data block of the MKDOS and NORD disks built for extraction, adding and squeezing;
// FragmentedMkdosDisk also starts its packed position here.
constexpr uint16_t MKDOS_DATA_START = 20;

// File sizes of a fixed pseudo-random sequence, so every run moves the same bytes.
class SizeSequence {
public:
    explicit SizeSequence(uint32_t seed) : m_state(seed) {}
    // A size from 1 byte to 16 KB.
    uint32_t Next()
    {
        // A linear congruential step; uint32_t arithmetic wraps modulo 2^32, so no overflow check
        // is needed.
        m_state = m_state * 1664525u + 1013904223u;
        // Drops the low 8 bits, which cycle quickly in this generator; % 16384 gives 0..16383, and
        // the + 1 shifts that to 1..16384.
        return 1 + (m_state >> 8) % 16384;
    }

private:
    uint32_t m_state;
};

std::vector<uint8_t> Data(size_t length, size_t index)
{
    // The index is cut to 8 bits, so file 256 passes Pattern the same second argument as file 0.
    return MicroDosImageBuilder::Pattern(length, static_cast<uint8_t>(index));
}

uint16_t BlocksOf(size_t length)
{
    // Rounds up to whole blocks, with at least one even for an empty file: with 512-byte blocks,
    // 1000 bytes takes 2 blocks and 0 bytes takes 1.
    return static_cast<uint16_t>(std::max<size_t>(1, (length + BLOCK - 1) / BLOCK));
}

std::string NumberedName(const char* stem, size_t n, const char* ext)
{
    char name[32];
    // Pads n to three digits, as in FILE007.BIN; snprintf cuts anything past 31 characters.
    std::snprintf(name, sizeof name, "%s%03zu%s", stem, n, ext);
    return name;
}

// A few small files on each kind of disk: enough for a catalog to look at.
constexpr size_t FEW = 3;
constexpr size_t SMALL = 1000;

RawImage MicroDosFamilyDisk(MicroDosImageBuilder b)
{
    for (size_t i = 0; i < FEW; ++i)
        b.File(NumberedName("FILE", i, ".BIN"), Data(SMALL, i));
    b.Finish();
    return b.Image();
}

RawImage AndosDisk()
{
    testkit::FatImageBuilder b(testkit::FatImageBuilder::Andos(395));
    for (uint16_t i = 0; i < FEW; ++i) {
        // File i gets the one-cluster chain 2 + i, since FAT numbers its first data cluster 2.
        b.FileData({uint16_t(2 + i)}, Data(SMALL, i));
        b.RootEntry(i, testkit::FatEntry::File(NumberedName("FILE", i, ""), "BIN", uint16_t(2 + i), SMALL));
    }
    return b.Image();
}

RawImage MsDosDisk()
{
    testkit::FatImageBuilder b(testkit::FatImageBuilder::MsDos());
    // The single file is given the two-cluster chain 2, 3.
    b.FileData({2, 3}, Data(SMALL, 0));
    b.RootEntry(0, testkit::FatEntry::File("README", "TXT", 2, SMALL));
    return b.Image();
}

RawImage RT11Disk()
{
    testkit::RT11ImageBuilder b(DISK_BLOCKS);
    for (size_t i = 0; i < FEW; ++i)
        b.File(NumberedName("FIL", i, ".SAV"), Data(SMALL, i));
    b.FinishWithFreeSpace();
    return b.Image();
}

RawImage Csidos3Disk()
{
    testkit::Csidos3ImageBuilder b(DISK_BLOCKS);
    for (size_t i = 0; i < FEW; ++i)
        b.File(NumberedName("FILE", i, ""), "BIN", Data(SMALL, i));
    b.HoleToEnd();
    return b.Image();
}

RawImage OptokDisk()
{
    testkit::OptokImageBuilder b;
    for (size_t i = 0; i < FEW; ++i)
        b.File(NumberedName("FILE", i, ".BIN"), Data(SMALL, i));
    return b.Image();
}

RawImage HCDosDisk()
{
    testkit::HCDosImageBuilder b;
    for (size_t i = 0; i < FEW; ++i)
        b.File(testkit::HCDosImageBuilder::NameBytes(NumberedName("FILE", i, ""), ".BIN"), 01000, Data(SMALL, i));
    return b.Image();
}

RawImage HolographyDisk()
{
    testkit::HolographyImageBuilder b(DISK_BLOCKS);
    for (size_t i = 0; i < FEW; ++i)
        b.File(NumberedName("FILE", i, ".BIN"), Data(SMALL, i));
    return b.Image();
}

RawImage DaleDisk()
{
    testkit::DaleImageBuilder b;
    for (size_t i = 0; i < FEW; ++i)
        b.File(NumberedName("FILE", i, ".BIN"), Data(SMALL, i));
    b.End();
    return b.Image();
}

void WriteHead(const RawImage& image, const std::filesystem::path& file)
{
    // Writes at most HEAD_BLOCKS blocks (32 * 512 = 16 KB with 512-byte blocks); a smaller image
    // is written whole.
    const size_t head = std::min(image.size(), HEAD_BLOCKS * BLOCK);
    {
        // The inner scope closes the stream, flushing its bytes, before resize_file changes the
        // file's length.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(head));
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }
    // Extends the file to at least DISK_BYTES without writing the tail, so every image file has a
    // full disk's size.
    std::filesystem::resize_file(file, std::max<uint64_t>(image.size(), DISK_BYTES));
}

void WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace

std::vector<DetectKind> DetectKinds()
{
    std::vector<DetectKind> kinds;
    kinds.push_back({"MKDOS", OS_MKDOS, MicroDosFamilyDisk(testkit::MkdosImage(DISK_BLOCKS))});
    kinds.push_back({"MicroDOS", OS_MICRODOS, MicroDosFamilyDisk(MicroDosImageBuilder(DISK_BLOCKS))});
    kinds.push_back({"NORD", OS_NORD, MicroDosFamilyDisk(testkit::NordImage(DISK_BLOCKS, '3'))});
    kinds.push_back({"AODOS", OS_AODOS, MicroDosFamilyDisk(testkit::AodosImage(DISK_BLOCKS))});
    kinds.push_back({"ANDOS", OS_ANDOS, AndosDisk()});
    kinds.push_back({"MS-DOS", OS_MSDOS, MsDosDisk()});
    kinds.push_back({"RT-11", OS_RT11, RT11Disk()});
    kinds.push_back({"CSIDOS3", OS_CSIDOS3, Csidos3Disk()});
    kinds.push_back({"OPTOK", OS_OPTOK, OptokDisk()});
    kinds.push_back({"HCDOS", OS_HCDOS, HCDosDisk()});
    kinds.push_back({"Holografy OS", OS_HOLOGRAPHY, HolographyDisk()});
    kinds.push_back({"Dale OS", OS_DALEOS, DaleDisk()});
    // A blank image, which detection must report as unknown.
    kinds.push_back({"unknown", OS_UNKNOWN, RawImage::Blocks(DISK_BLOCKS)});
    return kinds;
}

std::vector<std::filesystem::path> WriteImageFolder(const std::filesystem::path& folder, size_t count,
                                                    const std::vector<DetectKind>& kinds)
{
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> paths;
    for (size_t i = 0; i < count; ++i) {
        paths.push_back(folder / NumberedName("DISK", i, ".img"));
        // Kinds are used in turn: DetectKinds returns 13, so image 13 is again an MKDOS disk.
        WriteHead(kinds[i % kinds.size()].Image, paths.back());
    }
    return paths;
}

namespace {

// Fills a disk of the family members with marked directories (MKDOS, NORD).
RawImage FullDisk(MicroDosImageBuilder b, std::vector<DiskFile>& files)
{
    static const char* const DIRS[] = {"", "GAMES", "TEXTS"};
    // Directories 1 and 2 are catalog entries only, with no data; index 0 stands for the root,
    // whose path part is empty.
    b.Append(testkit::MarkedDirEntry(DIRS[1], 1, 0), {}, true);
    b.Append(testkit::MarkedDirEntry(DIRS[2], 2, 0), {}, true);
    SizeSequence sizes(1);
    files.clear();
    for (size_t i = 0;; ++i) {
        uint32_t length = sizes.Next();
        // Bytes still free behind the last file; the loop only ends when this reaches zero.
        const uint32_t left = (DISK_BLOCKS - b.NextBlock()) * BLOCK;
        if (left == 0)
            break;
        // Clips the last file to the remaining blocks, so the disk ends full: 3000 bytes with 2
        // blocks left becomes 1024.
        length = std::min(length, left);  // the last file takes the last blocks
        const std::string name = NumberedName("FILE", i, ".DAT");
        // Files go in turn to the root, GAMES and TEXTS.
        const uint8_t dir = static_cast<uint8_t>(i % 3);
        // The offset is taken before AppendFile, which moves NextBlock past the new file.
        files.push_back({std::filesystem::path(DIRS[dir]) / name, uint64_t(b.NextBlock()) * BLOCK, length});
        testkit::AppendFile(b, name, Data(length, i), dir);
    }
    b.Finish();
    return b.Image();
}

} // namespace

RawImage FullMkdosDisk(std::vector<DiskFile>& files)
{
    return FullDisk(testkit::MkdosImage(DISK_BLOCKS, MKDOS_DATA_START), files);
}

RawImage FullNordDisk(std::vector<DiskFile>& files)
{
    return FullDisk(testkit::NordImage(DISK_BLOCKS, '3', 0, MKDOS_DATA_START), files);
}

RawImage EmptyMkdosDisk()
{
    MicroDosImageBuilder b = testkit::MkdosImage(DISK_BLOCKS, MKDOS_DATA_START);
    b.Finish();
    return b.Image();
}

RawImage FragmentedMkdosDisk(std::vector<ByteRun>& moves)
{
    // Pairs of a live file and a deleted one, as many as fill the disk and
    // the catalog (173 entries with the end entry).
    constexpr size_t MAX_PAIRS = 80;
    MicroDosImageBuilder b = testkit::MkdosImage(DISK_BLOCKS, MKDOS_DATA_START);
    SizeSequence sizes(2);
    moves.clear();
    uint32_t packed = MKDOS_DATA_START;  // where the next live file lies after the squeeze
    for (size_t i = 0; i < MAX_PAIRS; ++i) {
        const uint32_t length = sizes.Next();
        // Each deleted file leaves a hole of 1 to 8 blocks.
        const uint16_t holeBlocks = static_cast<uint16_t>(1 + sizes.Next() % 8);
        // Stops before a pair that would run past the disk's last block, so every hole has a live
        // file after it.
        if (uint32_t(b.NextBlock()) + BlocksOf(length) + holeBlocks > DISK_BLOCKS)
            break;
        // The holes in front have merged into one, which the file passes:
        // its entry ends up in slot i.
        if (b.NextBlock() != packed)
            moves.push_back({uint64_t(b.NextBlock()) * BLOCK, uint64_t(packed) * BLOCK, BlocksOf(length) * uint32_t(BLOCK),
                             MicroDosImageBuilder::EntryAt(i)});
        packed += BlocksOf(length);
        testkit::AppendFile(b, NumberedName("FILE", i, ".DAT"), Data(length, i));
        // The deleted entry claims the holeBlocks right after the live file, which places the next
        // file past them.
        b.Deleted(NumberedName("OLD", i, ".DAT"), holeBlocks);
    }
    b.Finish();
    return b.Image();
}

std::vector<std::filesystem::path> WriteHostFiles(const std::filesystem::path& folder, size_t count)
{
    std::filesystem::create_directories(folder);
    // Seed 3 gives the host files sizes of their own, unlike the full and fragmented disks.
    SizeSequence sizes(3);
    std::vector<std::filesystem::path> paths;
    for (size_t i = 0; i < count; ++i) {
        paths.push_back(folder / NumberedName("ADD", i, ".DAT"));
        WriteFile(paths.back(), Data(sizes.Next(), i));
    }
    return paths;
}

} // namespace bench
