// The disk images and host files the benchmark works on, built byte by byte
// from the on-disk layouts with the test kit's builders (so the program needs
// no image folder), and the byte runs that make each workload's floor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "RawImage.h"

namespace bench {

// 800 KB: the size of a double-sided BK floppy of 1600 blocks.
constexpr uint32_t DISK_BLOCKS = 1600;
constexpr uint64_t DISK_BYTES = uint64_t(DISK_BLOCKS) * testkit::RawImage::BLOCK;

// A run of bytes that a workload reads at From and writes at To (offsets in
// the source and the target file).
struct ByteRun {
    uint64_t From = 0;
    uint64_t To = 0;
    uint32_t Length = 0;
    // A squeeze's move: the byte offset of the catalog entry that names the
    // run once it has moved.
    uint64_t Entry = 0;
};

// One image of each kind detection tells apart, with the type it must find.
struct DetectKind {
    const char* Name;
    int32_t OSType;
    testkit::RawImage Image;
};
std::vector<DetectKind> DetectKinds();

// Writes count images into folder, the kinds in turn: the first blocks of
// each written out, the rest of the file left as a hole of the file system.
// Returns the paths in the order written.
std::vector<std::filesystem::path> WriteImageFolder(const std::filesystem::path& folder, size_t count,
                                                    const std::vector<DetectKind>& kinds);

// A file of a built disk: where extraction puts it (relative to the target
// folder) and where its bytes lie in the image.
struct DiskFile {
    std::filesystem::path HostPath;
    uint64_t Offset = 0;
    uint32_t Length = 0;
};

// An MKDOS disk of 1600 blocks filled to the last block with files of varied
// sizes, in the root and in two sub-directories.
testkit::RawImage FullMkdosDisk(std::vector<DiskFile>& files);
// The same on a NORD disk.
testkit::RawImage FullNordDisk(std::vector<DiskFile>& files);

// An empty MKDOS disk of 1600 blocks.
testkit::RawImage EmptyMkdosDisk();

// An MKDOS disk of 1600 blocks where live files and deleted ones alternate;
// moves are the runs the squeeze must move (old place to new place, whole
// blocks), in catalog order.
testkit::RawImage FragmentedMkdosDisk(std::vector<ByteRun>& moves);

// Writes count host files of varied sizes (together more than an empty disk
// holds) into folder; returns their paths in order.
std::vector<std::filesystem::path> WriteHostFiles(const std::filesystem::path& folder, size_t count);

} // namespace bench
