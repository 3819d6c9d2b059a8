// Builds RT-11 disk images byte by byte, from the on-disk layout (not
// through any handler):
//
//   block 1, byte octal 724   first directory block (6 when 0 or above 255)
//   segment n (1024 bytes)    at first + 2 (n - 1):
//     words 0-4               total segments, next segment (0 = last),
//                             highest segment in use, extra bytes per entry,
//                             first data block of the segment
//     from word 5             entries of 7 + (extra + 1) / 2 words:
//                             status, name (two RADIX-50 words), extension
//                             (one word), length in blocks, job/channel,
//                             date, extra words; a status word with octal
//                             4000 ends the segment
//
// Status bits: octal 400 tentative, 1000 empty area, 2000 permanent,
// 40000 read-only, 100000 protected. Files lie contiguously in entry order
// from the first data block of segment 1.
//
// Entries are added to the current segment; NextSegment() starts the next.
// Finish() writes the home block word and every segment, chained in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RawImage.h"

namespace testkit {

struct RT11TestEntry {
    uint16_t Status = 0;
    uint16_t Name[2] = {0, 0};
    uint16_t Ext = 0;
    uint16_t Length = 0;
    uint16_t Job = 0;
    uint16_t Date = 0;
    std::vector<uint8_t> Extra;  // the extra bytes (zero-filled to the entry size)
    uint16_t Start = 0;          // filled by ReadDirectory
};

class RT11ImageBuilder {
public:
    static constexpr uint16_t TENTATIVE = 0000400;
    static constexpr uint16_t EMPTY = 0001000;
    static constexpr uint16_t PERMANENT = 0002000;
    static constexpr uint16_t END_OF_SEGMENT = 0004000;
    static constexpr uint16_t READONLY = 0040000;
    static constexpr uint16_t PROTECTED = 0100000;

    // An image of imageBlocks blocks whose directory has segments segments
    // of entries with extraBytes extra bytes, at firstDirBlock (the home
    // block word is homeWord). Data starts after the segments.
    explicit RT11ImageBuilder(size_t imageBlocks = 800, uint16_t segments = 1, uint16_t extraBytes = 0,
                              uint16_t firstDirBlock = 6, uint16_t homeWord = 6);

    // RADIX-50, packed here from the alphabet " ABCDEFGHIJKLMNOPQRSTUVWXYZ$. 0123456789".
    static uint16_t Rad50(const std::string& three);
    // "NAME.EXT" into the two name words and the extension word.
    static void PackName(const std::string& name, RT11TestEntry& e);
    static std::string UnpackName(const RT11TestEntry& e);  // "NAMEXX.EXT", untrimmed

    // A permanent file whose length in blocks covers the data (0 for no data);
    // the data goes into its blocks.
    RT11ImageBuilder& File(const std::string& name, const std::vector<uint8_t>& data, uint16_t date = 0,
                           uint16_t extraStatus = 0);
    // An empty area of the given blocks.
    RT11ImageBuilder& Empty(uint16_t blocks, const std::string& name = "");
    // Any entry; its blocks follow the previous entry's.
    RT11ImageBuilder& Add(const RT11TestEntry& e, const std::vector<uint8_t>& data = {});
    // The following entries go into the next segment.
    RT11ImageBuilder& NextSegment();
    // An empty area over the rest of the image, then Finish().
    RT11ImageBuilder& FinishWithFreeSpace();
    RT11ImageBuilder& Finish();

    uint16_t FirstDataBlock() const { return m_firstData; }
    uint16_t NextBlock() const { return m_nextBlock; }
    size_t EntryWords() const { return 7 + (m_extraBytes + 1u) / 2; }
    static size_t SegmentAt(uint16_t firstDirBlock, uint16_t n) { return (firstDirBlock + 2u * (n - 1u)) * 512; }
    size_t SegmentAt(uint16_t n) const { return SegmentAt(m_firstDir, n); }
    RawImage& Image() { return m_image; }
    std::filesystem::path Save(const std::filesystem::path& file) const { return m_image.Save(file); }

    // Walks the directory of an image as the format defines it (at most
    // 31 segments, stopping at a link back); start blocks accumulated.
    static std::vector<RT11TestEntry> ReadDirectory(const RawImage& image);
    // The five header words of segment n.
    static std::vector<uint16_t> SegmentHeader(const RawImage& image, uint16_t n);

    // Bytes of a recognisable pattern, different for each seed.
    static std::vector<uint8_t> Pattern(size_t length, uint8_t seed);

private:
    RawImage m_image;
    uint16_t m_segments;
    uint16_t m_extraBytes;
    uint16_t m_firstDir;
    uint16_t m_homeWord;
    uint16_t m_firstData;
    uint16_t m_nextBlock;
    std::vector<std::vector<RT11TestEntry>> m_content;
};

} // namespace testkit
