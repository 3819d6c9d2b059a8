/*
 * Builds RT-11 directory images. File, Empty and Add write file data at once at the next free
 * block and queue each entry under the current segment in m_content. Finish then lays every queued
 * segment out with chained headers. ReadDirectory and SegmentHeader parse any image without using
 * builder state. Entries added after Finish stay out of the directory.
 */
#include "RT11ImageBuilder.h"

#include <algorithm>
#include <cstring>

namespace testkit {

namespace {

constexpr const char* ALPHABET = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$. 0123456789";

// Index in ALPHABET; the terminator and characters outside it, such as lowercase letters, give 0,
// the space.
unsigned Code(char c)
{
    const char* p = std::strchr(ALPHABET, c);
    return (c != 0 && p) ? unsigned(p - ALPHABET) : 0;
}

}  // namespace

RT11ImageBuilder::RT11ImageBuilder(size_t imageBlocks, uint16_t segments, uint16_t extraBytes,
                                   uint16_t firstDirBlock, uint16_t homeWord)
    : m_image(RawImage::Blocks(imageBlocks)),
      m_segments(segments),
      m_extraBytes(extraBytes),
      m_firstDir(firstDirBlock),
      m_homeWord(homeWord),
      m_firstData(static_cast<uint16_t>(firstDirBlock + 2 * segments)),
      m_nextBlock(m_firstData),
      m_content(1)
{
}

uint16_t RT11ImageBuilder::Rad50(const std::string& three)
{
    unsigned w = 0;
    // Base 40, first character most significant, missing characters counted as spaces: "ABC" gives
    // (1*40+2)*40+3 = 1683, "A" gives 1600.
    for (size_t i = 0; i < 3; ++i)
        w = w * 40 + (i < three.size() ? Code(three[i]) : 0);
    return static_cast<uint16_t>(w);
}

void RT11ImageBuilder::PackName(const std::string& name, RT11TestEntry& e)
{
    // Stem characters past six and extension characters past three are dropped: "HELLO.SAV" packs
    // "HEL", "LO " and "SAV"; a name without a dot gets extension 0.
    const size_t dot = name.find('.');
    const std::string stem = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    e.Name[0] = Rad50(stem.substr(0, std::min<size_t>(3, stem.size())));
    e.Name[1] = Rad50(stem.size() > 3 ? stem.substr(3, 3) : std::string());
    e.Ext = Rad50(ext);
}

std::string RT11ImageBuilder::UnpackName(const RT11TestEntry& e)
{
    // 1683 unpacks as 1683/1600 = 1 'A', 42%40 = 2 'B', 3 'C'.
    auto unpack = [](uint16_t w) {
        std::string s;
        s += ALPHABET[(w / 1600) % 40];
        s += ALPHABET[(w / 40) % 40];
        s += ALPHABET[w % 40];
        return s;
    };
    return unpack(e.Name[0]) + unpack(e.Name[1]) + "." + unpack(e.Ext);
}

RT11ImageBuilder& RT11ImageBuilder::Add(const RT11TestEntry& e, const std::vector<uint8_t>& data)
{
    RT11TestEntry entry = e;
    entry.Start = m_nextBlock;
    if (!data.empty())
        m_image.Bytes(size_t(m_nextBlock) * 512, data.data(), data.size());
    // Finish recomputes start blocks from the lengths, so the counter advances by Length, not by
    // the size of data.
    m_nextBlock = static_cast<uint16_t>(m_nextBlock + e.Length);
    m_content.back().push_back(entry);
    return *this;
}

RT11ImageBuilder& RT11ImageBuilder::File(const std::string& name, const std::vector<uint8_t>& data, uint16_t date,
                                         uint16_t extraStatus)
{
    RT11TestEntry e;
    e.Status = static_cast<uint16_t>(PERMANENT | extraStatus);
    PackName(name, e);
    // 513 bytes take 2 blocks; no data takes 0.
    e.Length = static_cast<uint16_t>((data.size() + 511) / 512);
    e.Date = date;
    return Add(e, data);
}

RT11ImageBuilder& RT11ImageBuilder::Empty(uint16_t blocks, const std::string& name)
{
    RT11TestEntry e;
    e.Status = EMPTY;
    if (!name.empty())
        PackName(name, e);
    e.Length = blocks;
    return Add(e);
}

RT11ImageBuilder& RT11ImageBuilder::NextSegment()
{
    m_content.emplace_back();
    return *this;
}

RT11ImageBuilder& RT11ImageBuilder::FinishWithFreeSpace()
{
    const size_t blocks = m_image.size() / 512;
    // An 800-block image with the next block at 20 gets a 780-block area; a full image gets one of
    // length 0.
    Empty(static_cast<uint16_t>(blocks > m_nextBlock ? blocks - m_nextBlock : 0), "EMPTY.FIL");
    return Finish();
}

RT11ImageBuilder& RT11ImageBuilder::Finish()
{
    m_image.Word(512 + 0724, m_homeWord);
    const size_t ew = EntryWords();
    const uint16_t used = static_cast<uint16_t>(m_content.size());
    uint16_t start = m_firstData;
    for (uint16_t n = 1; n <= used; ++n) {
        const size_t at = SegmentAt(n);
        m_image.Fill(at, 1024, 0);
        // The link is 0 for the last segment; the start word carries the running total over the
        // previous segments' entries.
        m_image.Words(at, {m_segments, uint16_t(n < used ? n + 1 : 0), used, m_extraBytes, start});
        size_t word = 5;
        for (const RT11TestEntry& e : m_content[n - 1]) {
            const size_t p = at + 2 * word;
            m_image.Words(p, {e.Status, e.Name[0], e.Name[1], e.Ext, e.Length, e.Job, e.Date});
            if (!e.Extra.empty())
                m_image.Bytes(p + 14, e.Extra.data(), std::min<size_t>(e.Extra.size(), 2 * (ew - 7)));
            start = static_cast<uint16_t>(start + e.Length);
            word += ew;
        }
        // A segment holds 512 words; one filled exactly gets no end marker.
        if (word < 512)
            m_image.Word(at + 2 * word, END_OF_SEGMENT);
    }
    return *this;
}

std::vector<uint16_t> RT11ImageBuilder::SegmentHeader(const RawImage& image, uint16_t n)
{
    uint16_t first = image.GetWord(512 + 0724);
    if (first == 0 || first > 255)
        first = 6;
    std::vector<uint16_t> words;
    for (size_t i = 0; i < 5; ++i)
        words.push_back(image.GetWord(SegmentAt(first, n) + 2 * i));
    return words;
}

std::vector<RT11TestEntry> RT11ImageBuilder::ReadDirectory(const RawImage& image)
{
    std::vector<RT11TestEntry> out;
    uint16_t first = image.GetWord(512 + 0724);
    if (first == 0 || first > 255)
        first = 6;
    const size_t seg1 = SegmentAt(first, 1);
    const uint16_t extra = image.GetWord(seg1 + 6);
    // Entry size and the starting block come from segment 1 only; later segments' start words are
    // not read.
    const size_t ew = 7 + (extra + 1u) / 2;
    uint16_t start = image.GetWord(seg1 + 8);
    uint16_t n = 1;
    std::vector<bool> seen(32, false);
    // Link 0, a link of 32 or more, or a segment already visited ends the walk, so a looping chain
    // stops.
    while (n != 0 && n < 32 && !seen[n]) {
        seen[n] = true;
        const size_t at = SegmentAt(first, n);
        // 507 words follow the header: 72 entries of 7 words.
        for (size_t j = 0; j < 507 / ew; ++j) {
            const size_t p = at + 2 * (5 + j * ew);
            const uint16_t status = image.GetWord(p);
            if (status & END_OF_SEGMENT)
                break;
            RT11TestEntry e;
            e.Status = status;
            e.Name[0] = image.GetWord(p + 2);
            e.Name[1] = image.GetWord(p + 4);
            e.Ext = image.GetWord(p + 6);
            e.Length = image.GetWord(p + 8);
            e.Job = image.GetWord(p + 10);
            e.Date = image.GetWord(p + 12);
            e.Extra = image.Slice(p + 14, 2 * (ew - 7));
            e.Start = start;
            start = static_cast<uint16_t>(start + e.Length);
            out.push_back(e);
        }
        n = image.GetWord(at + 2);
    }
    return out;
}

std::vector<uint8_t> RT11ImageBuilder::Pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> v(length);
    for (size_t i = 0; i < length; ++i)
        v[i] = static_cast<uint8_t>((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    return v;
}

} // namespace testkit
