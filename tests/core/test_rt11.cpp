// RT-11 handler, RADIX-50 and the date word. Fixtures are built byte by byte
// with RT11ImageBuilder; what the handler wrote is read back from the image
// file with the builder's own directory walk.
#include "imgos/BKFloppyImage_RT11.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "BKImageParser.h"
#include "BKStrings.h"
#include "HandlerKit.h"
#include "RT11ImageBuilder.h"
#include "imgos/BKRT11Date.h"

using testkit::RawImage;
using testkit::RT11ImageBuilder;
using testkit::RT11TestEntry;

namespace {

// Dates are local time: the tests run in UTC.
const bool TZ_PINNED = [] {
    // Setting TZ before any test runs makes the local-time conversions in the date functions agree
    // with timegm in Utc. The lambda runs once during static initialization, and its result is
    // kept only to force that call.
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

// Traced through the word layout the date tests rely on: bits 14-15 hold 1, bits 10-13 hold month
// 3, bits 5-9 hold day 14 and bits 0-4 hold 1. The year is therefore 1972 + 1 + 32 × 1 = 2005.
constexpr uint16_t DATE_14_MAR_2005 = 0x4DC1;

// Returns seconds since the epoch for a calendar time read as UTC. The hour defaults to midnight,
// which is what a date word converts back to.
int64_t Utc(int year, int month, int day, int hour = 0)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    return static_cast<int64_t>(timegm(&tm));
}

// Shorthand for the builder's byte generator; equal sizes and seeds give equal bytes, which is how
// expected contents are rebuilt.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return RT11ImageBuilder::Pattern(n, seed);
}

// The bytes a file of this data occupies on the disk: whole blocks, the
// tail zero.
std::vector<uint8_t> Blocks(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> v = data;
    // Rounds up to a multiple of 512 with zero fill: 1000 bytes become 1024, 512 stay 512 and 0
    // stay 0.
    v.resize((data.size() + 511) / 512 * 512, 0);
    return v;
}

// Makes the protected entry coder and catalog writer callable from the tests, leaving construction
// as it is.
class RT11Probe : public CBKFloppyImage_RT11 {
public:
    using CBKFloppyImage_RT11::CBKFloppyImage_RT11;
    using CBKFloppyImage_RT11::DecodeEntry;
    using CBKFloppyImage_RT11::EncodeEntry;
    using CBKFloppyImage_RT11::StoreCatalog;
};

class RT11Test : public ::testing::Test {
protected:
    // Saves the builder's image as disk.dsk in the fixture's temporary folder, keeps its path for
    // Disk, and opens a handler on it. Passing load=false leaves LoadCatalog to tests that expect
    // it to fail.
    std::unique_ptr<RT11Probe> Open(const RT11ImageBuilder& b, bool load = true)
    {
        path = b.Save(dir / "disk.dsk");
        auto h = testkit::OpenHandler<RT11Probe>(testkit::MakeParseResult(path, OS_RT11));
        if (load) {
            // EXPECT is used rather than ASSERT, because gtest's ASSERT macros can only appear in
            // functions returning void.
            EXPECT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        }
        return h;
    }
    // Reads the file anew on each call, so it shows what the handler has written so far rather
    // than the builder's copy.
    RawImage Disk() const { return RawImage::Load(path); }
    std::vector<RT11TestEntry> DiskDirectory() const { return RT11ImageBuilder::ReadDirectory(Disk()); }
    std::vector<std::string> DiskNames() const
    {
        std::vector<std::string> names;
        for (const RT11TestEntry& e : DiskDirectory())
            names.push_back(RT11ImageBuilder::UnpackName(e));
        return names;
    }
    // Returns a copy, so later catalog reloads cannot invalidate it. A missing name fails the test
    // and yields an empty record.
    CatalogRecord Record(RT11Probe& h, const std::string& name)
    {
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        return rec ? *rec : CatalogRecord();
    }
    bool Add(RT11Probe& h, const std::string& name, const std::vector<uint8_t>& data, bool& needSqueeze,
             CatalogRecord* out = nullptr)
    {
        return testkit::AddBytes(h, name, data, needSqueeze, 0, out);
    }
    // Every permanent file listed reads back the bytes expected of it.
    void ExpectContents(RT11Probe& h, const std::map<std::string, std::vector<uint8_t>>& files)
    {
        // The catalog is reloaded first, so the check sees the directory on the disk rather than
        // what the handler last held in memory.
        ASSERT_TRUE(h.LoadCatalog()) << h.GetErrorCode();
        size_t live = 0;
        for (const CatalogRecord& rec : h.GetCatalog()) {
            // The parent record and deleted or temporary entries carry no file contents, and files
            // lists only permanent files.
            if (rec.Kind == KIND_UP || (rec.Attr & (ATTR_DELETED | ATTR_TEMPORARY)))
                continue;
            ++live;
            const std::string name = ToUtf8(rec.Name);
            auto it = files.find(name);
            ASSERT_NE(it, files.end()) << name;
            bool ok = false;
            // Reads come back in whole blocks, so the expected bytes are padded with Blocks.
            EXPECT_EQ(testkit::ReadRecordData(h, rec, &ok), Blocks(it->second)) << name;
            EXPECT_TRUE(ok);
        }
        // Every file seen was found in the map above, so equal counts also mean no expected file
        // is missing.
        EXPECT_EQ(live, files.size());
    }

    testkit::TempDir dir;
    std::filesystem::path path;
};

}  // namespace

// ---- RADIX-50 and dates ----------------------------------------------------------------

TEST(RT11Rad50, WordsAndCharacters)
{
    // text is packed with Rad50Word; back is what that single word decodes to, always three
    // characters padded with spaces.
    struct Case { std::u16string text; uint16_t word; std::u16string back; };
    // The codes these cases bear out are space 0, A-Z 1-26, $ 27, . 28 and digits from 30, packed
    // three to a word as c1×1600 + c2×40 + c3. ABC gives 1600 + 80 + 3 = 1683 and $.9 gives 43200
    // + 1120 + 39 = 44359. Lower case and Я both pack as 0, so ЯZ gives 26×40 = 1040.
    const Case cases[] = {
        {u"ABC", 1683, u"ABC"}, {u"A", 1600, u"A  "}, {u"$.9", 44359, u"$.9"}, {u"A B", 1602, u"A B"},
        {u"abc", 0, u"   "},    {u"ЯZ", 1040, u" Z "},  {u"", 0, u"   "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rad50Word(c.text), c.word) << ToUtf8(c.text);
        EXPECT_EQ(Rad50Decode(&c.word, 1), c.back) << c.word;
    }
    // Code 29, the unused one, decodes as a space too.
    const uint16_t unused = 29;
    EXPECT_EQ(Rad50Decode(&unused, 1), u"   ");

    // Both words start as 0xFFFF, so any word the encoder leaves unwritten would show.
    uint16_t words[2] = {0xFFFF, 0xFFFF};
    // Seven characters in two words keep ABC and DEF; the G has no word left and is dropped.
    Rad50Encode(u"ABCDEFG", words, 2);
    EXPECT_EQ(words[0], 1683);
    EXPECT_EQ(words[1], Rad50Word(u"DEF"));
    Rad50Encode(u"ABCD", words, 2);
    // D alone in the second word sits in its first position: 4 × 1600.
    EXPECT_EQ(words[1], 4 * 1600);
    Rad50Encode(u"AB", words, 2);
    // A text too short to reach the second word leaves it all spaces, which is 0.
    EXPECT_EQ(words[1], 0);
}

TEST(RT11Date, FieldsTextAndTimes)
{
    // The text form is the day, the month name and the four-digit year; the time form is midnight
    // of that day.
    EXPECT_EQ(RT11DateText(DATE_14_MAR_2005), u"14-Мар-2005");
    EXPECT_EQ(RT11DateWordToTime(DATE_14_MAR_2005), Utc(2005, 3, 14));
    // The hour is dropped when a time is packed, so 15:00 gives the same word as midnight.
    EXPECT_EQ(RT11DateWordFromTime(Utc(2005, 3, 14, 15)), DATE_14_MAR_2005);
    // A zero word holds no date and gives an empty text.
    EXPECT_EQ(RT11DateText(0), u"");
    EXPECT_EQ(RT11DateText(3 << 10), u"");             // day 0
    EXPECT_EQ(RT11DateText(5 << 5), u"");              // month 0
    // Month 13 has no name and shows as ?13, while the zero year bits give 1972.
    EXPECT_EQ(RT11DateText(13 << 10 | 1 << 5), u"01-?13-1972");
    // Every field is at its highest here: month 12, day 31, low year bits 31 and high bits 3. That
    // gives 1972 + 31 + 32 × 3 = 2099.
    EXPECT_EQ(RT11DateText(12 << 10 | 31 << 5 | 31 | 0xC000), u"31-Дек-2099");

    // Before 1973 the year is 1972; bits 14-15 carry the high part of the year.
    EXPECT_EQ(RT11DateWordFromTime(Utc(1970, 6, 15)), 6 << 10 | 15 << 5);
    // The last storable day packs back to the same all-high word that was shown as text above.
    EXPECT_EQ(RT11DateWordFromTime(Utc(2099, 12, 31)), 12 << 10 | 31 << 5 | 31 | 0xC000);
    // 2004 is 32 years past 1972, exactly one step of the high part, so the low bits are 0 and
    // bits 14-15 hold 1.
    EXPECT_EQ(RT11DateWordFromTime(Utc(2004, 1, 2)) >> 14, 1);

    // Day 0 is the last day of the month before, month 0 December before.
    const uint16_t age2005 = 1 | (1 << 14);
    // Month 3 with day 0 becomes the last day of February 2005, which is the 28th in that year.
    EXPECT_EQ(RT11DateWordToTime(3 << 10 | age2005), Utc(2005, 2, 28));
    // Month 0 of 2005 with day 5 becomes 5 December 2004.
    EXPECT_EQ(RT11DateWordToTime(5 << 5 | age2005), Utc(2004, 12, 5));
}

// ---- Listing -------------------------------------------------------------------------------

TEST_F(RT11Test, ListsEntriesWithAttributesStartsAndCounters)
{
    // 800 blocks with two directory segments of two blocks each, starting at block 6, so the data
    // begins at block 10.
    RT11ImageBuilder b(800, 2);
    RT11TestEntry tentative;
    tentative.Status = RT11ImageBuilder::TENTATIVE;
    RT11ImageBuilder::PackName("TMP.DAT", tentative);
    tentative.Length = 1;
    // A permanent entry whose name words are all zero.
    RT11TestEntry unnamed;
    unnamed.Status = RT11ImageBuilder::PERMANENT;
    unnamed.Length = 1;
    // Traced in blocks: HELLO takes 10-11, the area 12-14, TMP 15 and PROT 16. The second segment
    // then holds DISK at 17-18, the unnamed entry at 19 and the free space at 20-799.
    b.File("HELLO.TXT", Pattern(1000, 1), DATE_14_MAR_2005)
        .Empty(3)
        .Add(tentative)
        .File("PROT.SAV", Pattern(512, 2), 0, RT11ImageBuilder::PROTECTED | RT11ImageBuilder::READONLY)
        .NextSegment()
        .File("DISK.DSK", Pattern(1024, 3))
        .Add(unnamed)
        .FinishWithFreeSpace();
    auto h = Open(b);

    // A deleted entry lists with its first character replaced by x, and an entry with blank name
    // words lists as empty.fil in lower case.
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"HELLO.TXT", "xmpty.fil", "TMP.DAT", "PROT.SAV",
                                                                   "DISK.DSK", "empty.fil", "xMPTY.FIL"}));
    struct Expect { const char* name; uint32_t attr; uint32_t kind; uint32_t start; uint32_t blocks; };
    const Expect expects[] = {
        {"HELLO.TXT", 0, KIND_FILE, 10, 2},
        {"xmpty.fil", ATTR_DELETED, KIND_FILE, 12, 3},
        {"TMP.DAT", ATTR_TEMPORARY, KIND_FILE, 15, 1},
        {"PROT.SAV", ATTR_PROTECTED | ATTR_READONLY, KIND_FILE, 16, 1},
        {"DISK.DSK", ATTR_LOGDISK, KIND_LOGDISK, 17, 2},
        {"empty.fil", 0, KIND_FILE, 19, 1},
        {"xMPTY.FIL", ATTR_DELETED, KIND_FILE, 20, 780},
    };
    for (const Expect& e : expects) {
        const CatalogRecord rec = Record(*h, e.name);
        EXPECT_EQ(rec.Attr, e.attr) << e.name;
        EXPECT_EQ(rec.Kind, e.kind) << e.name;
        EXPECT_EQ(rec.StartBlock, e.start) << e.name;
        EXPECT_EQ(rec.SizeBlocks, e.blocks) << e.name;
        // For every entry, Length is the block count times 512.
        EXPECT_EQ(rec.Length, e.blocks * 512) << e.name;
        EXPECT_EQ(rec.LoadAddr, 0u);
        // ParentDir is 0 for each entry, since this file system has only the root.
        EXPECT_EQ(rec.ParentDir, 0);
    }
    const CatalogRecord hello = Record(*h, "HELLO.TXT");
    EXPECT_EQ(hello.Date, Utc(2005, 3, 14));
    EXPECT_EQ(h->ExtraColumnTitleId(), 724u);
    // The extra column shows the entry's date word as text. PROT.SAV was built with date 0 and
    // shows nothing, as does the parent record at index 0.
    EXPECT_EQ(h->ExtraColumnText(hello), u"14-Мар-2005");
    EXPECT_EQ(h->ExtraColumnText(Record(*h, "PROT.SAV")), u"");
    EXPECT_EQ(h->ExtraColumnText(h->GetCatalog()[0]), u"");

    EXPECT_EQ(h->GetCapabilities(), 0x03Fu);
    EXPECT_EQ(h->GetCatalog()[0].Kind, uint32_t(KIND_UP));
    // 69 entries per segment; blocks from the image size less the directory.
    EXPECT_EQ(h->GetCatalog().size(), 8u);
    const std::u16string summary = h->SpaceSummary();
    // In numbers: 2 × 69 = 138 entries, of which 138 - 7 = 131 are unused. The blocks are 800 - 10
    // = 790.
    EXPECT_NE(summary.find(u"131"), std::u16string::npos) << ToUtf8(summary);
    EXPECT_NE(summary.find(u"138"), std::u16string::npos);
    EXPECT_NE(summary.find(u"790"), std::u16string::npos);
    // Only the two deleted areas count as free. The tentative entry's block is counted as used
    // along with HELLO's 2, PROT's 1, DISK's 2 and the unnamed entry's 1, which leaves 790 - 7 =
    // 783 blocks.
    EXPECT_EQ(h->FreeSpaceBytes(), int64_t(790 - 7) * 512);

    bool ok = false;
    // HELLO.TXT reads back as both of its blocks, with the 24 bytes past its data zero.
    EXPECT_EQ(testkit::ReadRecordData(*h, hello, &ok), Blocks(Pattern(1000, 1)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "DISK.DSK")), Pattern(1024, 3));
    // The ".." record reads as nothing.
    EXPECT_TRUE(h->LoadFileData(h->GetCatalog()[0], nullptr));
}

TEST_F(RT11Test, HomeBlockWordNamesTheDirectory)
{
    struct Case { uint16_t home; uint16_t dirBlock; };
    // Home word values 0, 256 and 300 fall back to block 6, while 20 and 255 are taken as the
    // directory's first block.
    const Case cases[] = {{0, 6}, {300, 6}, {256, 6}, {20, 20}, {255, 255}};
    for (const Case& c : cases) {
        // The arguments after the segment count are the extra bytes per entry, the block the
        // directory is placed at, and the home word that is written.
        RT11ImageBuilder b(800, 1, 0, c.dirBlock, c.home);
        b.File("A.TXT", Pattern(100, 1)).FinishWithFreeSpace();
        auto h = Open(b);
        EXPECT_EQ(h->GetFirstDirBlock(), c.dirBlock) << c.home;
        EXPECT_EQ(testkit::ListedNames(*h).front(), "A.TXT") << c.home;
    }
}

TEST_F(RT11Test, StartBlocksRunAcrossSegmentsFromSegmentOne)
{
    // Three segments take blocks 6-11, so A's two blocks start at 12, B follows at 14 and C at 15.
    RT11ImageBuilder b(800, 3);
    b.File("A", Pattern(600, 1)).NextSegment().File("B", Pattern(100, 2)).NextSegment().File("C", Pattern(50, 3));
    b.FinishWithFreeSpace();
    // Word 4 of later segments is not used.
    b.Image().Word(b.SegmentAt(2) + 8, 500).Word(b.SegmentAt(3) + 8, 0);
    // Start blocks continue from the first segment's start word, so the values 500 and 0 placed in
    // the later segments change nothing.
    auto h = Open(b);
    EXPECT_EQ(Record(*h, "A").StartBlock, 12u);
    EXPECT_EQ(Record(*h, "B").StartBlock, 14u);
    EXPECT_EQ(Record(*h, "C").StartBlock, 15u);
    // C's data is read from block 15, where the builder wrote it.
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "C")), Blocks(Pattern(50, 3)));
}

// ---- Extra bytes and the segment writer ---------------------------------------------------

TEST_F(RT11Test, EntriesWithExtraBytesAreReadAndWrittenWhole)
{
    struct Case { uint16_t extraBytes; uint32_t readPerSegment; };
    // A read fits as many entries as 507 words hold, after the segment's five header words. 2
    // extra bytes make 8-word entries, and 507 / 8 gives 63. 60 extra bytes make 37-word entries,
    // and 507 / 37 gives 13.
    const Case cases[] = {{2, 63}, {60, 13}};
    for (const Case& c : cases) {
        RT11ImageBuilder b(800, 2, c.extraBytes);
        // These are the extra bytes per entry beyond the seven standard words. Each entry gets its
        // own pattern, so any shift between entries would show.
        const size_t extraSize = 2 * (b.EntryWords() - 7);
        for (uint32_t i = 0; i < c.readPerSegment; ++i) {
            RT11TestEntry e;
            e.Status = RT11ImageBuilder::PERMANENT;
            RT11ImageBuilder::PackName("F" + std::to_string(i) + ".DAT", e);
            e.Length = 1;
            e.Extra = Pattern(extraSize, uint8_t(i));
            b.Add(e, Pattern(512, uint8_t(i)));
        }
        b.Finish();
        auto h = Open(b);
        ASSERT_EQ(h->GetCatalog().size(), c.readPerSegment + 1) << c.extraBytes;
        EXPECT_EQ(h->EntryWords(), b.EntryWords());

        CatalogRecord rec = Record(*h, "F0.DAT");
        rec.Name = u"G0.DAT";
        // The rename makes the handler write the whole directory back.
        ASSERT_TRUE(h->UpdateEntry(rec)) << h->GetErrorCode();

        // One entry fewer than a read takes goes into each written segment.
        EXPECT_EQ(RT11ImageBuilder::SegmentHeader(Disk(), 1)[1], 2) << c.extraBytes;
        const std::vector<RT11TestEntry> entries = DiskDirectory();
        ASSERT_EQ(entries.size(), c.readPerSegment);
        for (uint32_t i = 0; i < c.readPerSegment; ++i) {
            EXPECT_EQ(entries[i].Extra, Pattern(extraSize, uint8_t(i))) << c.extraBytes << " " << i;
            // Start blocks stay consecutive from the first data block, one block per file.
            EXPECT_EQ(entries[i].Start, b.FirstDataBlock() + i);
        }
        // Packed names come back as six characters, a dot and three more.
        EXPECT_EQ(RT11ImageBuilder::UnpackName(entries[0]), "G0    .DAT");
    }
}

TEST_F(RT11Test, DirectoryIsWrittenSeventyOneEntriesToASegment)
{
    RT11ImageBuilder b(800, 2);
    // 70 one-block files plus the trailing free area make 71 entries, exactly one written segment.
    for (int i = 0; i < 70; ++i)
        b.File("F" + std::to_string(i), Pattern(10, uint8_t(i)));
    b.FinishWithFreeSpace();
    auto h = Open(b);
    CatalogRecord rec = Record(*h, "F0");
    rec.Name = u"G0";
    ASSERT_TRUE(h->UpdateEntry(rec));
    // The header words in order are 2 segments, next segment 0, highest in use 1, extra bytes 0
    // and start block 10.
    EXPECT_EQ(RT11ImageBuilder::SegmentHeader(Disk(), 1), (std::vector<uint16_t>{2, 0, 1, 0, 10}));
    EXPECT_EQ(DiskDirectory().size(), 71u);

    ASSERT_TRUE(h->LoadCatalog());
    bool squeeze = false;
    // NEW.DAT takes one block of the free area and leaves a remainder entry, which makes 72
    // entries, one too many for segment one.
    ASSERT_TRUE(Add(*h, "NEW.DAT", Pattern(300, 9), squeeze)) << h->GetErrorCode();
    EXPECT_EQ(RT11ImageBuilder::SegmentHeader(Disk(), 1), (std::vector<uint16_t>{2, 2, 2, 0, 10}));
    // Segment one now holds the 70 files and NEW.DAT at block 80, so segment two starts at 10 + 71
    // = 81 with the remainder entry.
    EXPECT_EQ(RT11ImageBuilder::SegmentHeader(Disk(), 2), (std::vector<uint16_t>{2, 0, 2, 0, 81}));
    const std::vector<RT11TestEntry> entries = DiskDirectory();
    ASSERT_EQ(entries.size(), 72u);
    EXPECT_EQ(RT11ImageBuilder::UnpackName(entries[70]), "NEW   .DAT");
    EXPECT_EQ(entries[70].Start, 80);
    EXPECT_EQ(entries[71].Status, RT11ImageBuilder::EMPTY);
    EXPECT_EQ(entries[71].Start, 81);
    std::map<std::string, std::vector<uint8_t>> files{{"G0", Pattern(10, 0)}, {"NEW.DAT", Pattern(300, 9)}};
    for (int i = 1; i < 70; ++i)
        files["F" + std::to_string(i)] = Pattern(10, uint8_t(i));
    ExpectContents(*h, files);
}

TEST_F(RT11Test, FullSegmentIsNeverWrittenOverTheData)
{
    // One segment holding all 72 entries a read takes: the data begins right
    // behind it at block 8.
    RT11ImageBuilder b(200, 1);
    for (int i = 0; i < 72; ++i)
        b.File("F" + std::to_string(i), Pattern(512, uint8_t(i)));
    b.Finish();
    auto h = Open(b);
    ASSERT_EQ(h->GetCatalog().size(), 73u);
    const RawImage before = Disk();

    CatalogRecord rec = Record(*h, "F5");
    rec.Name = u"RENAME";
    // A written segment normally takes 71 entries, yet there is no second segment for the 72nd.
    // The checks below show the write stays within blocks 6-7.
    ASSERT_TRUE(h->UpdateEntry(rec)) << h->GetErrorCode();
    const RawImage after = Disk();
    ASSERT_EQ(after.size(), before.size());
    // Everything before the directory and every data block from 8 on is byte for byte the same.
    EXPECT_EQ(after.Slice(0, 6 * 512), before.Slice(0, 6 * 512));
    EXPECT_EQ(after.Slice(8 * 512, after.size()), before.Slice(8 * 512, before.size()));
    // The header still shows one segment, with data starting at block 8.
    EXPECT_EQ(RT11ImageBuilder::SegmentHeader(after, 1), (std::vector<uint16_t>{1, 0, 1, 0, 8}));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetCatalog().size(), 73u);
    EXPECT_EQ(testkit::ListedNames(*h)[5], "RENAME");
}

// ---- Adding ----------------------------------------------------------------------------------

TEST_F(RT11Test, FileTakesTheTrailingAreaAndLeavesTheRemainderBehind)
{
    struct Case { uint16_t area; uint16_t remainder; };
    // An area of 10 leaves 8 blocks behind the two-block file. An area of 2 is filled exactly and
    // still leaves an entry of length 0.
    const Case cases[] = {{10, 8}, {2, 0}};
    for (const Case& c : cases) {
        // Data starts at block 8 and A takes 8-9, so the area runs from block 10 to the end of the
        // image.
        RT11ImageBuilder b(20 + c.area, 1);
        b.File("A.TXT", Pattern(700, 1)).Empty(c.area).Finish();
        auto h = Open(b);
        bool squeeze = false;
        // The lower-case name is stored in upper case.
        ASSERT_TRUE(Add(*h, "new.bin", Pattern(1000, 2), squeeze)) << h->GetErrorCode();
        const std::vector<RT11TestEntry> entries = DiskDirectory();
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(RT11ImageBuilder::UnpackName(entries[1]), "NEW   .BIN");
        EXPECT_EQ(entries[1].Status, RT11ImageBuilder::PERMANENT);
        EXPECT_EQ(entries[1].Length, 2);
        EXPECT_EQ(entries[1].Start, 10);
        EXPECT_EQ(entries[1].Job, 0);
        EXPECT_EQ(entries[2].Status, RT11ImageBuilder::EMPTY);
        EXPECT_EQ(entries[2].Length, c.remainder);
        EXPECT_EQ(entries[2].Start, 12);
        ExpectContents(*h, {{"A.TXT", Pattern(700, 1)}, {"NEW.BIN", Pattern(1000, 2)}});
    }
}

TEST_F(RT11Test, FileTakesTheFirstLargeEnoughAreaInTheMiddle)
{
    struct Case { uint16_t first; uint16_t second; size_t slot; std::vector<uint16_t> lengths; };
    // [A 1][area][B 1][area][C 1]; the file needs 2 blocks.
    const Case cases[] = {
        {2, 5, 1, {1, 2, 1, 5, 1}},     // exact fit: no remainder
        {1, 5, 3, {1, 1, 1, 2, 3, 1}},  // first too small; the second split
        {3, 2, 1, {1, 2, 1, 1, 2, 1}},  // larger: the remainder follows the file
    };
    for (const Case& c : cases) {
        RT11ImageBuilder b(800, 1);
        b.File("A", Pattern(10, 1)).Empty(c.first).File("B", Pattern(10, 2)).Empty(c.second).File("C", Pattern(10, 3));
        b.Finish();
        auto h = Open(b);
        bool squeeze = false;
        // NEW needs two blocks; the expected lengths show which area it took and what was split.
        ASSERT_TRUE(Add(*h, "NEW", Pattern(1024, 4), squeeze)) << h->GetErrorCode();
        const std::vector<RT11TestEntry> entries = DiskDirectory();
        std::vector<uint16_t> lengths;
        for (const RT11TestEntry& e : entries)
            lengths.push_back(e.Length);
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_EQ(RT11ImageBuilder::UnpackName(entries[c.slot]), "NEW   .   ");
        ExpectContents(*h, {{"A", Pattern(10, 1)}, {"B", Pattern(10, 2)}, {"C", Pattern(10, 3)},
                            {"NEW", Pattern(1024, 4)}});
    }
}

TEST_F(RT11Test, NoLargeEnoughAreaAsksForASqueezeThatMakesRoom)
{
    RT11ImageBuilder b(800, 1);
    b.File("A", Pattern(512, 1)).Empty(1).File("B", Pattern(512, 2)).Empty(1).Finish();
    auto h = Open(b);
    const RawImage before = Disk();
    bool squeeze = false;
    // Two free blocks exist but they are not adjacent, so the add fails, leaves the disk
    // untouched, and asks for a squeeze through the flag.
    EXPECT_FALSE(Add(*h, "NEW", Pattern(1024, 3), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_TRUE(squeeze);
    EXPECT_EQ(Disk().bytes(), before.bytes());

    // Called again with the flag still true, the add squeezes first and clears the flag. A and B
    // end up side by side, NEW takes both freed blocks, and the merged area is left as a
    // zero-length entry.
    ASSERT_TRUE(Add(*h, "NEW", Pattern(1024, 3), squeeze)) << h->GetErrorCode();
    EXPECT_FALSE(squeeze);
    EXPECT_EQ(DiskNames(), (std::vector<std::string>{"A     .   ", "B     .   ", "NEW   .   ", "EMPTY .FIL"}));
    EXPECT_EQ(DiskDirectory().back().Length, 0);
    ExpectContents(*h, {{"A", Pattern(512, 1)}, {"B", Pattern(512, 2)}, {"NEW", Pattern(1024, 3)}});
}

TEST_F(RT11Test, RefusalsOfAdd)
{
    // 40 blocks with data from block 8: HELLO takes two, B one, leaving 29 free in the trailing
    // area.
    RT11ImageBuilder b(40, 1);
    b.File("HELLO.TXT", Pattern(1000, 1), DATE_14_MAR_2005).File("B.TXT", Pattern(10, 3)).FinishWithFreeSpace();
    auto h = Open(b);
    const RawImage before = Disk();

    // More blocks than are free: no squeeze can help.
    bool squeeze = false;
    // 30 blocks exceed all 29 free ones, so no squeeze is asked for.
    EXPECT_FALSE(Add(*h, "BIG", Pattern(30 * 512, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_FALSE(squeeze);

    // The same name in other letters is the same RADIX-50 name.
    CatalogRecord rec;
    // The record passed out is filled from the entry already there: its name, two blocks of length
    // and its date.
    EXPECT_FALSE(Add(*h, "hello.txt", Pattern(10, 2), squeeze, &rec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(rec.Name, u"HELLO.TXT");
    EXPECT_EQ(rec.Length, 1024u);
    EXPECT_EQ(rec.Date, Utc(2005, 3, 14));
    EXPECT_TRUE(h->RemoveFile(rec, false)) << h->GetErrorCode();

    // Read-only medium.
    {
        bkhooks::CFileFaults faults;
        // While the hooks are installed, opening the file for writing fails, so the image can only
        // be read.
        faults.FailWritableOpen();
        bkhooks::CScopedMediumHooks on(faults);
        auto ro = testkit::OpenHandler<RT11Probe>(testkit::MakeParseResult(path, OS_RT11));
        ASSERT_TRUE(ro->LoadCatalog());
        EXPECT_FALSE(Add(*ro, "X", Pattern(10, 1), squeeze));
        EXPECT_EQ(ro->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
        CatalogRecord any = Record(*ro, "B.TXT");
        EXPECT_FALSE(ro->RemoveFile(any, true));
        EXPECT_EQ(ro->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
        any.Name = u"OTHER";
        EXPECT_FALSE(ro->UpdateEntry(any));
        // UpdateEntry reports a failed write instead of the read-only code that Add and RemoveFile
        // give.
        EXPECT_EQ(ro->GetErrorCode(), IMAGE_ERROR_WRITE);
    }
    EXPECT_NE(Disk().bytes(), before.bytes());  // the removal above went through
}

TEST_F(RT11Test, NameWithoutAStorableStemIsRefused)
{
    RT11ImageBuilder b(80, 1);
    b.File("HELLO.TXT", Pattern(1000, 1)).FinishWithFreeSpace();
    auto h = Open(b);
    const RawImage before = Disk();
    // As the stored names further down show, a stem longer than six keeps its first five
    // characters and its last. That leaves ЖЖЖЖЖAЖЖ with only Ж characters and no A. Each of these
    // names ends up with no storable character in its stem.
    for (const char* name : {"файл", "ИГРА.COD", "   .TXT", "ЖЖЖЖЖAЖЖ.BIN"}) {
        bool squeeze = false;
        EXPECT_FALSE(Add(*h, name, Pattern(10, 2), squeeze)) << name;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_NAME) << name;
        EXPECT_FALSE(squeeze);
        // A refused name writes nothing to the disk.
        EXPECT_EQ(Disk().bytes(), before.bytes()) << name;
        // Reloading before the next try makes each attempt start from the disk's directory.
        ASSERT_TRUE(h->LoadCatalog());
    }
    CatalogRecord rec = Record(*h, "HELLO.TXT");
    rec.Name = u"файл.txt";
    // Renaming to such a name is refused in the same way.
    EXPECT_FALSE(h->UpdateEntry(rec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_NAME);
    EXPECT_EQ(Disk().bytes(), before.bytes());

    // A stem that keeps some of its characters is stored as before.
    struct Kept { const char* name; const char* listed; };
    // Characters with no RADIX-50 code vanish from the listed name, so файлA lists as A. An
    // extension made only of them leaves GAME with no extension.
    const Kept kept[] = {{"файлA", "A"}, {"ИГРА1.COD", "1.COD"}, {"GAME.ИГР", "GAME"}};
    for (const Kept& k : kept) {
        ASSERT_TRUE(h->LoadCatalog());
        bool squeeze = false;
        ASSERT_TRUE(Add(*h, k.name, Pattern(10, 3), squeeze)) << k.name << " " << h->GetErrorCode();
        ASSERT_TRUE(h->LoadCatalog());
        EXPECT_NE(testkit::FindRecord(*h, k.listed), nullptr) << k.name;
    }
}

TEST_F(RT11Test, FullCatalogRefusesAdd)
{
    RT11ImageBuilder b(800, 1);
    // 68 files and the trailing area make 69 entries in the only segment.
    for (int i = 0; i < 68; ++i)
        b.File("F" + std::to_string(i), Pattern(10, uint8_t(i)));
    b.FinishWithFreeSpace();
    auto h = Open(b);
    bool squeeze = false;
    EXPECT_FALSE(Add(*h, "MORE", Pattern(10, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
    EXPECT_FALSE(squeeze);
}

TEST_F(RT11Test, NewEntryNamesDatesAndLongData)
{
    struct Case { const char* name; const char* stored; };
    // The stored names show the shortening rule. A stem over six keeps its first five characters
    // and its last, so VERYLONGNAME gives VERYLE. An extension over three keeps its first two and
    // its last, so TEXT gives TET. A leading dot stays part of the stem.
    const Case cases[] = {
        {"readme.txt", "README.TXT"},
        {"verylongname.text", "VERYLE.TET"},
        {"noext", "NOEXT .   "},
        {".hidden", ".HIDDN.   "},
        {"файл.bas", "      .BAS"},
    };
    RT11ImageBuilder b(800, 1);
    b.FinishWithFreeSpace();
    auto h = Open(b);
    for (const Case& c : cases) {
        CatalogRecord rec;
        rec.Name = FromUtf8(c.name);
        // EncodeEntry fills Raw with a seven-word entry, whose bytes 2-7 hold the three name words
        // little-endian.
        h->EncodeEntry(rec, false);
        ASSERT_EQ(rec.RawSize, 14u);
        RT11TestEntry e;
        e.Name[0] = uint16_t(rec.Raw[2] | rec.Raw[3] << 8);
        e.Name[1] = uint16_t(rec.Raw[4] | rec.Raw[5] << 8);
        e.Ext = uint16_t(rec.Raw[6] | rec.Raw[7] << 8);
        EXPECT_EQ(RT11ImageBuilder::UnpackName(e), c.stored) << c.name;
    }

    CatalogRecord rec;
    rec.Name = u"D2005.DAT";
    rec.Date = Utc(2005, 3, 14, 12);
    // 70000 bytes take 137 blocks, since 136 full blocks hold only 69632 bytes.
    rec.Length = 70000;
    const std::vector<uint8_t> big = Pattern(70000, 7);
    // The buffer is sized up to whole sectors and zero-filled past the data.
    std::vector<uint8_t> buffer(CBKFloppyImage_Prototype::RoundUpToSector(big.size()), 0);
    std::copy(big.begin(), big.end(), buffer.begin());
    bool squeeze = false;
    ASSERT_TRUE(h->AddFile(rec, buffer.data(), squeeze)) << h->GetErrorCode();
    CatalogRecord old;
    old.Name = u"D1970.DAT";
    old.Date = Utc(1970, 6, 15);
    // Length is left at 0, which gives a zero-block entry. The 1970 date is stored as 1972 with
    // the same month and day.
    ASSERT_TRUE(h->AddFile(old, buffer.data(), squeeze = false));
    const std::vector<RT11TestEntry> entries = DiskDirectory();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Date, DATE_14_MAR_2005);
    EXPECT_EQ(entries[0].Length, 137);
    EXPECT_EQ(entries[1].Date, 6 << 10 | 15 << 5);
    EXPECT_EQ(entries[1].Length, 0);
    // D1970.DAT has no blocks, so it reads back empty.
    ExpectContents(*h, {{"D2005.DAT", big}, {"D1970.DAT", {}}});
    EXPECT_EQ(h->ExtraColumnText(Record(*h, "D2005.DAT")), u"14-Мар-2005");
}

TEST_F(RT11Test, FileIsNeverPlacedPastTheEndOfTheMedium)
{
    // The first data block lies further out than the directory says, so the
    // trailing area reaches past the end of the 60-block image.
    RT11ImageBuilder b(60, 1);
    b.Empty(50).Finish();
    // Setting the start word to 30 instead of 8 moves the 50-block area to blocks 30-79, past
    // block 59, the last one in the image.
    b.Image().Word(b.SegmentAt(1) + 8, 30);
    auto h = Open(b);
    const RawImage before = Disk();
    bool squeeze = false;
    // 40 blocks starting at block 30 would end at block 69, beyond the image's 60 blocks.
    EXPECT_FALSE(Add(*h, "BIG", Pattern(40 * 512, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_EQ(Disk().bytes(), before.bytes());
    // 30 blocks end at block 59, the last in the image, so the image does not grow.
    ASSERT_TRUE(Add(*h, "FITS", Pattern(30 * 512, 2), squeeze = false)) << h->GetErrorCode();
    EXPECT_EQ(Disk().size(), before.size());
    ExpectContents(*h, {{"FITS", Pattern(30 * 512, 2)}});
}

TEST_F(RT11Test, FailedAddLeavesTheDirectoryAsItWas)
{
    RT11ImageBuilder b(800, 1);
    b.File("A", Pattern(512, 1)).Empty(5).File("B", Pattern(512, 2)).FinishWithFreeSpace();
    auto h = Open(b);
    const RawImage before = Disk();
    // This is the handler's in-memory entry list, compared after each refused add to show it was
    // left as it was.
    const auto queueBefore = h->Entries();
    bool squeeze = false;
    {
        bkhooks::CFileFaults faults;
        faults.FailWrite(1);  // the data
        bkhooks::CScopedMediumHooks on(faults);
        EXPECT_FALSE(Add(*h, "NEW", Pattern(1024, 3), squeeze));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
    }
    // The data write failed first, so the disk is unchanged.
    EXPECT_EQ(Disk().bytes(), before.bytes());
    ASSERT_EQ(h->Entries().size(), queueBefore.size());
    for (size_t i = 0; i < queueBefore.size(); ++i)
        EXPECT_EQ(h->Entries()[i].Bytes, queueBefore[i].Bytes);
    {
        bkhooks::CFileFaults faults;
        // Writes to block 6 fail, so the data gets written but the directory does not.
        faults.FailWriteAt(6);  // the directory
        bkhooks::CScopedMediumHooks on(faults);
        EXPECT_FALSE(Add(*h, "NEW", Pattern(1024, 3), squeeze));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
    }
    // The directory's two blocks are still as before. The blocks written into the free area are
    // not checked, since no entry lists them.
    EXPECT_EQ(Disk().Slice(6 * 512, 1024), before.Slice(6 * 512, 1024));
    EXPECT_EQ(h->Entries().size(), queueBefore.size());
    // Nothing was lost: the add goes through afterwards.
    ASSERT_TRUE(Add(*h, "NEW", Pattern(1024, 3), squeeze)) << h->GetErrorCode();
    ExpectContents(*h, {{"A", Pattern(512, 1)}, {"B", Pattern(512, 2)}, {"NEW", Pattern(1024, 3)}});
}

// An add that pushes the last entry of a full first segment into the
// second, with the directory writes failing from the second segment on:
// the directory on the disk never loses an entry, so no file is read from
// another file's blocks.
TEST_F(RT11Test, FailedAddNeverLeavesHalfANewDirectory)
{
    RT11ImageBuilder b(800, 2);
    std::map<std::string, std::vector<uint8_t>> files;
    for (int i = 0; i < 69; ++i)
        files["F" + std::to_string(i)] = Pattern(10, uint8_t(i));
    for (int i = 0; i < 69; ++i)
        b.File("F" + std::to_string(i), files["F" + std::to_string(i)]);
    // 69 one-block files, the 5-block area and LAST fill segment one with 71 entries, and NEXT
    // sits in segment two. Splitting the area for NEW pushes LAST over.
    b.Empty(5).File("LAST", Pattern(512, 70)).NextSegment().File("NEXT", Pattern(1024, 71)).Finish();
    files["LAST"] = Pattern(512, 70);
    files["NEXT"] = Pattern(1024, 71);
    // The add writes its data and the directory (one segment after the
    // other, once): fail each of those writes.
    for (const bool once : {true, false}) {
        // There are three failure points, each tried first as a single failed write and then as
        // every write from that point on.
        for (int failing : {1, 2, 3}) {
            SCOPED_TRACE((once ? "once at write " : "from write ") + std::to_string(failing));
            bool added = false;
            {
                auto h = Open(b);
                bkhooks::CFileFaults faults;
                // The failures are limited to the image file.
                faults.OnlyFor(path);
                once ? faults.FailWrite(failing) : faults.FailWritesFrom(failing);
                bkhooks::CScopedMediumHooks on(faults);
                bool squeeze = false;
                added = Add(*h, "NEW", Pattern(512, 72), squeeze);
                if (!added) {
                    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
                }
            }
            // A fresh handler reads the directory back from the disk alone.
            auto h = testkit::OpenHandler<RT11Probe>(testkit::MakeParseResult(path, OS_RT11));
            std::map<std::string, std::vector<uint8_t>> expected = files;
            // Whatever the failure, NEW is either there complete or absent, and every other file
            // keeps its bytes.
            if (added)
                expected["NEW"] = Pattern(512, 72);
            ExpectContents(*h, expected);
        }
    }
}

// ---- Removing and renaming ------------------------------------------------------------------

TEST_F(RT11Test, RemovalTurnsTheEntryIntoAnEmptyArea)
{
    RT11TestEntry tentative;
    tentative.Status = RT11ImageBuilder::TENTATIVE;
    RT11ImageBuilder::PackName("TMP.DAT", tentative);
    tentative.Length = 1;
    RT11ImageBuilder b(800, 1);
    b.File("A.TXT", Pattern(600, 1), DATE_14_MAR_2005)
        .File("P.SAV", Pattern(100, 2), 0, RT11ImageBuilder::PROTECTED)
        .Add(tentative)
        .FinishWithFreeSpace();
    auto h = Open(b);
    // Free space in blocks, taken before anything is removed.
    const int64_t freeBefore = h->FreeSpaceBytes() / 512;

    CatalogRecord a = Record(*h, "A.TXT");
    // Removal changes only the status, so the name, the length of two blocks and the date stay in
    // the entry.
    ASSERT_TRUE(h->RemoveFile(a, false)) << h->GetErrorCode();
    RT11TestEntry e = DiskDirectory()[0];
    EXPECT_EQ(e.Status, RT11ImageBuilder::EMPTY);
    EXPECT_EQ(RT11ImageBuilder::UnpackName(e), "A     .TXT");
    EXPECT_EQ(e.Length, 2);
    EXPECT_EQ(e.Date, DATE_14_MAR_2005);

    CatalogRecord p = Record(*h, "P.SAV");
    // A protected file is refused unless the second argument is true. A forced removal keeps the
    // protected bit alongside the empty status.
    EXPECT_FALSE(h->RemoveFile(p, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_PROTECTED);
    ASSERT_TRUE(h->RemoveFile(p, true));
    EXPECT_EQ(DiskDirectory()[1].Status, RT11ImageBuilder::EMPTY | RT11ImageBuilder::PROTECTED);

    ASSERT_TRUE(h->LoadCatalog());
    // A's two blocks and P's one are now free.
    EXPECT_EQ(h->FreeSpaceBytes() / 512, freeBefore + 3);
    EXPECT_EQ(testkit::ListedNames(*h)[0], "x.TXT");
    EXPECT_EQ(Record(*h, "x.SAV").Attr, uint32_t(ATTR_DELETED | ATTR_PROTECTED));

    struct Refusal { CatalogRecord rec; int32_t code; };
    CatalogRecord up = h->GetCatalog()[0];
    // Temporary and already deleted entries count as not found, and the parent record is not a
    // file.
    const Refusal refusals[] = {
        {Record(*h, "TMP.DAT"), IMAGE_ERROR_FILE_NOT_FOUND},
        {Record(*h, "x.TXT"), IMAGE_ERROR_FILE_NOT_FOUND},
        {up, IMAGE_ERROR_NOT_A_FILE},
    };
    for (Refusal r : refusals) {
        EXPECT_FALSE(h->RemoveFile(r.rec, true)) << ToUtf8(r.rec.Name);
        EXPECT_EQ(h->GetErrorCode(), r.code) << ToUtf8(r.rec.Name);
    }
}

TEST_F(RT11Test, RenameRewritesOnlyTheName)
{
    // Directory entries here carry two extra bytes.
    RT11ImageBuilder b(800, 1, 2);
    RT11TestEntry odd;
    odd.Status = RT11ImageBuilder::PERMANENT;
    odd.Name[0] = 1600 + 29;  // "A" and the unused code, which lists as a space
    odd.Length = 1;
    odd.Extra = {0x12, 0x34};
    b.File("HELLO.TXT", Pattern(1000, 1), DATE_14_MAR_2005).Add(odd).FinishWithFreeSpace();
    auto h = Open(b);

    CatalogRecord rec = Record(*h, "HELLO.TXT");
    // A copy taken before the rename, still naming HELLO.TXT.
    const CatalogRecord stale = rec;
    rec.Name = u"new.dat";
    ASSERT_TRUE(h->UpdateEntry(rec)) << h->GetErrorCode();
    const RT11TestEntry e = DiskDirectory()[0];
    EXPECT_EQ(RT11ImageBuilder::UnpackName(e), "NEW   .DAT");
    // Only the name words change; the two blocks, the date and the permanent status stay.
    EXPECT_EQ(e.Length, 2);
    EXPECT_EQ(e.Date, DATE_14_MAR_2005);
    EXPECT_EQ(e.Status, RT11ImageBuilder::PERMANENT);

    // A name handed back unchanged keeps its stored words.
    CatalogRecord same = Record(*h, "A");
    // The name lists as A, yet the stored word holds code 29, while packing A would give 1600.
    // Equality below therefore shows the words were kept, together with the extra bytes.
    ASSERT_TRUE(h->UpdateEntry(same)) << h->GetErrorCode();
    EXPECT_EQ(DiskDirectory()[1].Name[0], 1600 + 29);
    EXPECT_EQ(DiskDirectory()[1].Extra, (std::vector<uint8_t>{0x12, 0x34}));

    // A record whose entry is gone is not found, and says so.
    CatalogRecord gone = stale;
    // stale still names HELLO.TXT, which no entry carries after the rename.
    EXPECT_FALSE(h->UpdateEntry(gone));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h)[0], "NEW.DAT");
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "NEW.DAT")), Blocks(Pattern(1000, 1)));
}

// Two files of one name, length and date, as a disk may hold them: the one
// selected is the one deleted; and a rename onto the name another file
// has is refused, as adding it is.
TEST_F(RT11Test, DeleteAndRenameActOnTheSelectedEntry)
{
    RT11ImageBuilder b(800, 1);
    b.File("TWIN.TXT", Pattern(1000, 1), DATE_14_MAR_2005).File("TWIN.TXT", Pattern(1000, 2), DATE_14_MAR_2005);
    b.File("OTHER.TXT", Pattern(10, 3)).FinishWithFreeSpace();
    auto h = Open(b);
    // Index 2 is the second TWIN.TXT, after the parent record and the first one.
    CatalogRecord second = h->GetCatalog()[2];
    ASSERT_EQ(ToUtf8(second.Name), "TWIN.TXT");
    ASSERT_TRUE(h->RemoveFile(second, false)) << h->GetErrorCode();
    // The first entry stays permanent, so the removal went to the selected entry rather than the
    // first one with that name.
    EXPECT_EQ(DiskDirectory()[0].Status, RT11ImageBuilder::PERMANENT);
    EXPECT_TRUE(DiskDirectory()[1].Status & RT11ImageBuilder::EMPTY);
    ExpectContents(*h, {{"TWIN.TXT", Pattern(1000, 1)}, {"OTHER.TXT", Pattern(10, 3)}});

    const RawImage before = Disk();
    // Lower-case twin.txt packs to the same RADIX-50 name as TWIN.TXT.
    EXPECT_EQ(testkit::RenameListed(*h, "OTHER.TXT", u"twin.txt"), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(Disk().bytes(), before.bytes());
    // A free name is accepted.
    EXPECT_EQ(testkit::RenameListed(*h, "OTHER.TXT", u"TWIN2.TXT"), IMAGE_ERROR_OK);
}

TEST_F(RT11Test, LogicalDiskIsEnteredWithoutChangingDirectory)
{
    RT11ImageBuilder b(800, 1);
    b.File("GAMES.DSK", Pattern(2048, 1)).File("A.TXT", Pattern(10, 2)).FinishWithFreeSpace();
    auto h = Open(b);
    CatalogRecord disk = Record(*h, "GAMES.DSK");
    // A .DSK file is listed as a logical disk.
    EXPECT_EQ(disk.Attr, uint32_t(ATTR_LOGDISK));
    // Entering the logical disk succeeds, but the current directory stays the root.
    EXPECT_TRUE(h->ChangeDirectory(disk));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_OK);
    EXPECT_EQ(h->GetCurrentDir(), 0);
    CatalogRecord file = Record(*h, "A.TXT");
    EXPECT_FALSE(h->ChangeDirectory(file));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);
    EXPECT_EQ(testkit::ReadRecordData(*h, disk), Pattern(2048, 1));

    CatalogRecord folder;
    folder.Name = u"GAMES";
    folder.Attr = ATTR_DIR;
    folder.Kind = KIND_DIR;
    // This file system refuses to make a directory.
    EXPECT_FALSE(h->MakeDirectory(folder));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NO_DIRS);
}

// ---- Squeeze ----------------------------------------------------------------------------------

TEST_F(RT11Test, SqueezeMovesFilesDownAndMergesTheAreas)
{
    // A permanent entry of zero length.
    RT11TestEntry zero;
    zero.Status = RT11ImageBuilder::PERMANENT;
    RT11ImageBuilder::PackName("ZERO.DAT", zero);
    RT11ImageBuilder b(100, 1);
    // In blocks from 8: A takes 8-9, the area 10-12, and ZERO sits at 13 with no blocks. B takes
    // 13-14, then comes the area at 15, OLD.TXT's deleted area at 16-17, and C at 18.
    b.File("A", Pattern(1024, 1))
        .Empty(3)
        .Add(zero)
        .File("B", Pattern(1024, 2))
        .Empty(1)
        .Empty(2, "OLD.TXT")
        .File("C", Pattern(300, 3))
        .Finish();
    auto h = Open(b);
    bkhooks::CFileFaults faults;
    bool ok;
    {
        bkhooks::CScopedMediumHooks on(faults);
        ok = h->Squeeze();
    }
    ASSERT_TRUE(ok) << h->GetErrorCode();
    // Two files moved (B and C), the directory segment stored after each
    // move and once more for the areas merged behind them: the empty file
    // changed places without a transfer.
    EXPECT_EQ(faults.Writes(), 5);
    EXPECT_EQ(DiskNames(),
              (std::vector<std::string>{"A     .   ", "ZERO  .DAT", "B     .   ", "C     .   ", "EMPTY .FIL"}));
    const std::vector<RT11TestEntry> entries = DiskDirectory();
    std::vector<uint16_t> starts;
    for (const RT11TestEntry& e : entries)
        starts.push_back(e.Start);
    // A stays at 8, ZERO and B move to 10 with B taking 10-11, and C moves to 12. That leaves 3 +
    // 1 + 2 = 6 free blocks from block 13.
    EXPECT_EQ(starts, (std::vector<uint16_t>{8, 10, 10, 12, 13}));
    EXPECT_EQ(entries.back().Length, 6);
    EXPECT_EQ(entries.back().Status, RT11ImageBuilder::EMPTY);
    ExpectContents(*h, {{"A", Pattern(1024, 1)}, {"ZERO.DAT", {}}, {"B", Pattern(1024, 2)}, {"C", Pattern(300, 3)}});
    // The merged area lists as a deleted entry named EMPTY.FIL.
    EXPECT_EQ(testkit::ListedNames(*h).back(), "xMPTY.FIL");
}

TEST_F(RT11Test, SqueezeFailuresAreReported)
{
    auto build = [] {
        RT11ImageBuilder b(100, 1);
        // A is at 8, a two-block area at 9-10, B at 11-12, an area at 13 and C at 14.
        b.File("A", Pattern(512, 1)).Empty(2).File("B", Pattern(1024, 2)).Empty(1).File("C", Pattern(512, 3));
        b.Finish();
        return b;
    };
    const std::map<std::string, std::vector<uint8_t>> files{
        {"A", Pattern(512, 1)}, {"B", Pattern(1024, 2)}, {"C", Pattern(512, 3)}};
    {
        // A file move fails: what was done before stays and is written down.
        auto h = Open(build());
        bkhooks::CFileFaults faults;
        faults.FailWrite(2);
        bool ok;
        {
            bkhooks::CScopedMediumHooks on(faults);
            ok = h->Squeeze();
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
        // Whatever moved before the failure, every file still reads its own bytes through the
        // directory on the disk.
        ExpectContents(*h, files);
    }
    {
        // The directory write at the end fails: no success is reported.
        auto h = Open(build());
        bkhooks::CFileFaults faults;
        // Every write to block 6, the directory, fails.
        faults.FailWriteAt(6);
        bool ok;
        {
            bkhooks::CScopedMediumHooks on(faults);
            ok = h->Squeeze();
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
    }
    {
        // A squeeze asked for by AddFile that fails ends the add.
        auto h = Open(build());
        bkhooks::CFileFaults faults;
        faults.FailReadAt(11);  // B's first block
        // true makes AddFile squeeze before it adds.
        bool squeeze = true;
        bool ok;
        {
            bkhooks::CScopedMediumHooks on(faults);
            ok = Add(*h, "NEW", Pattern(10, 4), squeeze);
        }
        EXPECT_FALSE(ok);
        // The flag is cleared even though the squeeze failed.
        EXPECT_FALSE(squeeze);
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
        ExpectContents(*h, files);
    }
}

TEST_F(RT11Test, SqueezeKeepsAreasTooLargeToMergeApart)
{
    RT11ImageBuilder b(100, 1);
    // Two adjacent areas of 40000 blocks each would together need 80000, more than a 16-bit length
    // word holds, so both stay separate.
    b.File("A", Pattern(512, 1)).Empty(40000).Empty(40000).Finish();
    auto h = Open(b);
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
    const std::vector<RT11TestEntry> entries = DiskDirectory();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].Length, 40000);
    EXPECT_EQ(entries[2].Length, 40000);
    // The last one carries the trailing free area's name.
    EXPECT_EQ(RT11ImageBuilder::UnpackName(entries[2]), "EMPTY .FIL");
}

TEST_F(RT11Test, SqueezeNeverMovesAFileUpwards)
{
    // Start blocks that wrap round 65536 put B before the empty area.
    RT11TestEntry huge;
    huge.Status = RT11ImageBuilder::PERMANENT;
    RT11ImageBuilder::PackName("HUGE", huge);
    // HUGE runs from block 8 to 0xF008, where the area starts, and the area ends at 0x10008, which
    // wraps to 8 in 16 bits. B's start 8 therefore lies below the area it would move into.
    huge.Length = 0xF000;
    RT11ImageBuilder b(100, 1);
    b.Add(huge).Empty(0x1000).File("B", Pattern(512, 2)).Finish();
    // B's bytes are written at block 8, where its wrapped start points.
    b.Image().Bytes(8 * 512, Pattern(512, 2).data(), 512);
    auto h = Open(b);
    const RawImage before = Disk();
    EXPECT_FALSE(h->Squeeze());
    // The squeeze is refused as a broken catalog, and nothing from block 8 on is rewritten.
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN);
    EXPECT_EQ(Disk().size(), before.size());
    EXPECT_EQ(Disk().Slice(8 * 512, before.size()), before.Slice(8 * 512, before.size()));
}

// ---- Damaged directories -------------------------------------------------------------------

TEST_F(RT11Test, DamagedDirectoriesAreRefused)
{
    struct Case {
        const char* what;
        size_t imageBlocks;
        uint16_t home;
        uint16_t segments;
        std::vector<std::pair<uint16_t, uint16_t>> links;  // segment, next
        uint16_t word0;
        uint16_t extra;
        int32_t code;
    };
    // word0 is the total-segment word, a link is a segment's next-segment word, and home names the
    // directory block. 32 segments, a link to segment 3 of 2, a loop or a self-link, and 400 extra
    // bytes per entry are refused as bad format. A directory block past a 100-block image, or an
    // image cut to 4 blocks, fails as a read.
    const Case cases[] = {
        {"too many segments", 800, 6, 2, {}, 32, 0, IMAGE_ERROR_BAD_FORMAT},
        {"link beyond the total", 800, 6, 2, {{1, 3}}, 2, 0, IMAGE_ERROR_BAD_FORMAT},
        {"loop 1-2-1", 800, 6, 2, {{1, 2}, {2, 1}}, 2, 0, IMAGE_ERROR_BAD_FORMAT},
        {"loop to itself", 800, 6, 2, {{1, 1}}, 2, 0, IMAGE_ERROR_BAD_FORMAT},
        {"extra bytes too large", 800, 6, 1, {}, 1, 400, IMAGE_ERROR_BAD_FORMAT},
        {"directory past the end", 100, 200, 1, {}, 1, 0, IMAGE_ERROR_READ},
        {"truncated image", 4, 6, 1, {}, 1, 0, IMAGE_ERROR_READ},
    };
    for (const Case& c : cases) {
        RT11ImageBuilder b(800, c.segments);
        b.File("A", Pattern(10, 1));
        if (c.segments > 1)
            b.NextSegment().File("B", Pattern(10, 2));
        b.FinishWithFreeSpace();
        // 0724 is an octal literal, byte 468 of block 1, where the home word sits.
        b.Image().Word(512 + 0724, c.home);
        b.Image().Word(b.SegmentAt(1), c.word0).Word(b.SegmentAt(1) + 6, c.extra);
        for (auto [seg, next] : c.links)
            b.Image().Word(b.SegmentAt(seg) + 2, next);
        // Truncating the image cuts off the directory in the last two cases.
        b.Image().Resize(c.imageBlocks * 512);
        auto h = Open(b, false);
        EXPECT_FALSE(h->LoadCatalog()) << c.what;
        EXPECT_EQ(h->GetErrorCode(), c.code) << c.what;
        // A failed load leaves only the parent record.
        EXPECT_EQ(h->GetCatalog().size(), 1u) << c.what;
        // Nothing is written from a directory that could not be read.
        const RawImage before = Disk();
        EXPECT_FALSE(h->Squeeze()) << c.what;
        bool squeeze = false;
        EXPECT_FALSE(Add(*h, "NEW", Pattern(10, 3), squeeze)) << c.what;
        EXPECT_EQ(Disk().bytes(), before.bytes()) << c.what;
    }
}

TEST_F(RT11Test, SegmentWithoutEndMarkAndWrappingStartsIsListedSafely)
{
    // A 50-block image whose single segment holds the 72 entries a read takes, with no end mark.
    RT11ImageBuilder b(50, 1);
    for (int i = 0; i < 72; ++i) {
        RT11TestEntry e;
        e.Status = RT11ImageBuilder::PERMANENT;
        RT11ImageBuilder::PackName("F" + std::to_string(i), e);
        // Each entry is 0xF000 blocks long, so later start blocks run far past 65535.
        e.Length = 0xF000;
        b.Add(e);
    }
    b.Finish();
    auto h = Open(b);
    EXPECT_EQ(h->GetCatalog().size(), 73u);
    bool ok = true;
    testkit::ReadRecordData(*h, Record(*h, "F3"), &ok);
    // F3's start lies past the image either way: 8 + 3 × 0xF000 = 0x2D008, or 0xD008 after
    // wrapping. Both are beyond block 49, so the read fails.
    EXPECT_FALSE(ok);
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
}

// ---- Dump and detection ---------------------------------------------------------------------

TEST_F(RT11Test, DumpListsEverySlot)
{
    // Clears the log so that only this load's dump is read.
    testkit::RemoveDirLog();
    RT11ImageBuilder b(800, 1);
    b.File("HELLO.TXT", Pattern(1000, 1), DATE_14_MAR_2005).Empty(3).Finish();
    auto h = Open(b);
    const std::vector<std::string> lines = testkit::DirLogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "N#  Type Attr Name         Size    Date        Offset, Extra:0");
    // Size and date are shown in octal: 2 blocks, and 046701, which is 0x4DC1. The offset is the
    // start block times 512, here 8 × 512 = 0x1000.
    EXPECT_EQ(lines[1], "000 000  004  HELLO .TXT   000002  046701  0x00001000");
    // The unnamed area lists with a blank name, three blocks and date 0, at 10 × 512 = 0x1400.
    EXPECT_EQ(lines[2], "001 000  002  " + std::string(6, ' ') + "." + std::string(5, ' ') + " 000003  000000  0x00001400");
}

TEST_F(RT11Test, BuiltImagesAreDetectedAsRT11)
{
    // The header counts four segments, but only two are chained.
    RT11ImageBuilder b(800, 4);
    b.File("A", Pattern(10, 1)).NextSegment().File("B", Pattern(10, 2)).FinishWithFreeSpace();
    path = b.Save(dir / "chain.dsk");
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, OS_RT11);
    b.Image().Word(b.SegmentAt(1) + 2, 0);  // chain shorter than the highest segment
    path = b.Save(dir / "broken.dsk");
    EXPECT_NE(CBKImageParser().ParseImage(path, 0).OSType, OS_RT11);
    // With this text placed at byte 100, the same broken image is detected as RT-11 again.
    b.Image().Text(100, "?BOOT-");
    path = b.Save(dir / "boot.dsk");
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, OS_RT11);
}

// ---- The image made by an independent tool ----------------------------------------------------

TEST_F(RT11Test, RealImageListsAndReadsItsFiles)
{
    const std::filesystem::path shared = testkit::SharedImagesDir();
    // Runs only where the shared images folder exists.
    if (shared.empty())
        GTEST_SKIP() << "the shared images folder is absent";
    const std::filesystem::path contents = shared / "contents" / "rt11-dev";
    if (!std::filesystem::exists(shared / "rt11-dev.dsk") || !std::filesystem::is_directory(contents))
        GTEST_SKIP() << "rt11-dev.dsk or its contents are absent";
    // Works on a copy, since the test changes the image.
    path = testkit::CopyInto(shared / "rt11-dev.dsk", dir, "rt11-dev.dsk");
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, OS_RT11);
    auto h = testkit::OpenHandler<RT11Probe>(testkit::MakeParseResult(path, OS_RT11));
    ASSERT_TRUE(h->LoadCatalog()) << h->GetErrorCode();

    const char* names[] = {"HELLO.TXT", "DATA.BIN", "BIG.SAV", "EMPTY.DAT"};
    std::map<std::string, std::vector<uint8_t>> files;
    for (const char* name : names) {
        const std::vector<uint8_t> expected = testkit::ReadFileBytes(contents / name);
        files[name] = expected;
        const CatalogRecord* rec = testkit::FindRecord(*h, name);
        ASSERT_NE(rec, nullptr) << name;
        // RT-11 keeps lengths in whole blocks: the file is the start of them.
        EXPECT_EQ(rec->Length, (expected.size() + 511) / 512 * 512) << name;
        bool ok = false;
        std::vector<uint8_t> data = testkit::ReadRecordData(*h, *rec, &ok);
        ASSERT_TRUE(ok) << name;
        // Cutting the data to the file's length drops the rest of the last block.
        data.resize(expected.size());
        EXPECT_EQ(data, expected) << name;
        EXPECT_FALSE(h->ExtraColumnText(*rec).empty()) << name;
    }
    // BIG.SAV fills 137 blocks.
    EXPECT_EQ(testkit::FindRecord(*h, "BIG.SAV")->SizeBlocks, 137u);
    EXPECT_EQ(testkit::FindRecord(*h, "EMPTY.DAT")->Length, 0u);

    // A rename onto another file's name changes nothing.
    const std::vector<uint8_t> copy = testkit::ReadFileBytes(path);
    EXPECT_EQ(testkit::RenameListed(*h, "HELLO.TXT", u"BIG.SAV"), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(testkit::ReadFileBytes(path), copy);

    // Changes on the copy keep every file intact.
    bool squeeze = false;
    CatalogRecord data = *testkit::FindRecord(*h, "DATA.BIN");
    ASSERT_TRUE(h->RemoveFile(data, false)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    // squeeze starts true, so the add may squeeze if the removal left no large enough area.
    ASSERT_TRUE(Add(*h, "NEW.TXT", Pattern(2000, 5), squeeze = true)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    files.erase("DATA.BIN");
    files["NEW.TXT"] = Pattern(2000, 5);
    for (const auto& [name, bytes] : files) {
        const CatalogRecord* rec = testkit::FindRecord(*h, name);
        ASSERT_NE(rec, nullptr) << name;
        std::vector<uint8_t> read = testkit::ReadRecordData(*h, *rec);
        read.resize(bytes.size());
        EXPECT_EQ(read, bytes) << name;
    }
}
