// HCDOS handler. Fixtures are built byte by byte with HCDosImageBuilder;
// what the handler wrote is read back from the image file.
#include "imgos/BKFloppyImage_HCDos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "BKImageParser.h"
#include "BKStrings.h"
#include "HCDosImageBuilder.h"
#include "HandlerKit.h"

using testkit::HCDosImageBuilder;
using testkit::RawImage;

namespace {

// Dates are local time: the tests run in UTC.
const bool TZ_PINNED = [] {
    // The lambda runs once during static initialization, before any test, so timegm in Utc and the
    // handler's local-time dates agree.
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

// The date word the tests expect for 14 March 2005; fixtures store it, and the add tests compare
// what the handler writes against it.
constexpr uint16_t DATE_14_MAR_2005 = 0x4DC1;

// Returns seconds since the epoch for a UTC calendar time. tm counts months from 0 and years from
// 1900, hence the two offsets.
int64_t Utc(int year, int month, int day, int hour = 0)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    return static_cast<int64_t>(timegm(&tm));
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return HCDosImageBuilder::Pattern(n, seed);
}

std::string Name(const std::string& stem, const std::string& ext = "")
{
    return HCDosImageBuilder::NameBytes(stem, ext);
}

class HCDosProbe : public CBKFloppyImage_HCDos {
public:
    using CBKFloppyImage_HCDos::CBKFloppyImage_HCDos;
    using CBKFloppyImage_HCDos::DecodeEntry;
    using CBKFloppyImage_HCDos::EncodeEntry;
};

class HCDosTest : public ::testing::Test {
protected:
    // Saves the builder's image as disk.img and keeps its path for Disk and Tagged. load is false
    // only in tests where loading the catalog is itself expected to fail.
    std::unique_ptr<HCDosProbe> Open(const HCDosImageBuilder& b, bool load = true)
    {
        path = b.Save(dir / "disk.img");
        auto h = testkit::OpenHandler<HCDosProbe>(testkit::MakeParseResult(path, OS_HCDOS));
        if (load) {
            EXPECT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        }
        return h;
    }
    RawImage Disk() const { return RawImage::Load(path); }
    // Reads the saved image afresh, so it shows the map as the handler left it, not as the builder
    // made it.
    std::vector<int> Tagged(int tag) const { return HCDosImageBuilder::BlocksOfTag(Disk(), tag); }
    // On a missing name the expectation fails and a default record is returned, so the test can go
    // on.
    CatalogRecord Record(HCDosProbe& h, const std::string& name)
    {
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        return rec ? *rec : CatalogRecord();
    }
    // squeeze starts true and must come back false: every add made through this helper expects the
    // handler not to ask for a squeeze.
    bool Add(HCDosProbe& h, const std::string& name, const std::vector<uint8_t>& data, uint32_t load = 01000,
             CatalogRecord* out = nullptr)
    {
        bool squeeze = true;
        const bool ok = testkit::AddBytes(h, name, data, squeeze, load, out);
        EXPECT_FALSE(squeeze);
        return ok;
    }
    // Every file listed reads back the bytes expected of it, in this order.
    void ExpectContents(HCDosProbe& h, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files)
    {
        // The catalog is reloaded first so the check sees what was written, not what the handler
        // still holds; index i + 1 skips record 0, the up record.
        ASSERT_TRUE(h.LoadCatalog()) << h.GetErrorCode();
        ASSERT_EQ(testkit::ListedNames(h).size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            const CatalogRecord& rec = h.GetCatalog()[i + 1];
            EXPECT_EQ(ToUtf8(rec.Name), files[i].first);
            bool ok = false;
            EXPECT_EQ(testkit::ReadRecordData(h, rec, &ok), files[i].second) << files[i].first;
            EXPECT_TRUE(ok) << files[i].first;
        }
    }

    // A fresh temporary folder for each test; path is set by Open and read by Disk and Tagged.
    testkit::TempDir dir;
    std::filesystem::path path;
};

}  // namespace

// ---- Listing and reading ---------------------------------------------------------------

TEST_F(HCDosTest, ListsFilesWithAttributesDatesAndCounters)
{
    HCDosImageBuilder b;
    // Block 6 gets tag 1 in the map, so it is taken without belonging to any of the three files.
    b.UseBlock(6, 1);
    // 3000 bytes need three 1024-byte blocks, here given as 4, 5 and 7.
    b.File(Name("README", ".TXT"), 01000, Pattern(3000, 1), DATE_14_MAR_2005, {4, 5, 7});
    // A load address of 01001 has its low bit set, so it lists as protected with address 01000; a
    // 16-character stem fills the name with no extension.
    b.File(Name("SIXTEENCHARNAME!"), 01001, Pattern(10, 2));
    b.File(Name("GAME", ".BIN"), 040000, Pattern(1024, 3));
    // Marks the third file, GAME.BIN, as hidden.
    b.Hide(3);
    auto h = Open(b);

    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"README.TXT", "SIXTEENCHARNAME!", "GAME.BIN"}));
    const CatalogRecord readme = Record(*h, "README.TXT");
    EXPECT_EQ(readme.Attr, 0u);
    EXPECT_EQ(readme.Kind, uint32_t(KIND_FILE));
    EXPECT_EQ(readme.LoadAddr, 01000u);
    EXPECT_EQ(readme.Length, 3000u);
    EXPECT_EQ(readme.SizeBlocks, 3u);
    // StartBlock lists the file's tag, 2 for slot 1, not its first data block, 4.
    EXPECT_EQ(readme.StartBlock, 2u);
    EXPECT_EQ(readme.Date, Utc(2005, 3, 14));
    const CatalogRecord odd = Record(*h, "SIXTEENCHARNAME!");
    EXPECT_EQ(odd.Attr, uint32_t(ATTR_PROTECTED));
    EXPECT_EQ(odd.LoadAddr, 01000u);
    EXPECT_EQ(odd.StartBlock, 3u);
    EXPECT_EQ(Record(*h, "GAME.BIN").Attr, uint32_t(ATTR_HIDDEN));

    EXPECT_EQ(h->GetCapabilities(), 0x13Fu);
    EXPECT_EQ(h->ExtraColumnTitleId(), 0u);
    // Two more than the three files, as an empty catalog already counts 2.
    EXPECT_EQ(h->GetEntryCount(), 5);
    EXPECT_EQ(h->GetBlockSize(), 1024u);
    // 796 blocks less 5: README's 3 and one block for each of the other two files.
    EXPECT_EQ(h->FreeSpaceBytes(), int64_t(796 - 5) * 1024);
    const std::u16string summary = h->SpaceSummary();
    // 121 is 126 less the entry count of 5, just as the empty test's 124 is 126 less 2.
    EXPECT_NE(summary.find(u"121"), std::u16string::npos) << ToUtf8(summary);
    EXPECT_NE(summary.find(u"126"), std::u16string::npos);
    EXPECT_NE(summary.find(u"796"), std::u16string::npos);

    // Blocks 4, 5 and 7 in that order; block 6 belongs to no file.
    bool ok = false;
    EXPECT_EQ(testkit::ReadRecordData(*h, readme, &ok), Pattern(3000, 1));
    EXPECT_TRUE(ok);
    EXPECT_EQ(testkit::ReadRecordData(*h, odd), Pattern(10, 2));
}

TEST_F(HCDosTest, EmptyCatalogAndDiskSizes)
{
    struct Case { size_t blocks; int32_t total; };
    // Images of 800 and 400 blocks both count 796, and 1600 blocks count 1596: a smaller image is
    // counted as 800 blocks, and 4 blocks are kept back from the total.
    const Case cases[] = {{800, 796}, {400, 796}, {1600, 1596}};
    for (const Case& c : cases) {
        HCDosImageBuilder b(c.blocks);
        auto h = Open(b);
        EXPECT_EQ(h->GetEntryCount(), 2);
        EXPECT_EQ(h->GetCatalog().size(), 1u);
        EXPECT_EQ(h->FreeSpaceBytes(), int64_t(c.total) * 1024) << c.blocks;
        EXPECT_NE(h->SpaceSummary().find(u"124"), std::u16string::npos);
    }
}

TEST_F(HCDosTest, MissingBlocksAreAFormatError)
{
    HCDosImageBuilder b;
    // SHORT claims 3000 bytes but owns only two blocks, one fewer than the three it needs.
    b.File(Name("SHORT"), 01000, Pattern(3000, 1), 0, {4, 5});
    b.File(Name("NONE"), 01000, Pattern(100, 2), 0, {9});
    // Block 9 is retagged 0, so NONE is left with no block of its own.
    b.UseBlock(9, 0);
    auto h = Open(b);
    struct Case { const char* name; int32_t code; };
    for (const Case& c : {Case{"SHORT", IMAGE_ERROR_BAD_FORMAT}, Case{"NONE", IMAGE_ERROR_BAD_FORMAT}}) {
        bool ok = true;
        testkit::ReadRecordData(*h, Record(*h, c.name), &ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(h->GetErrorCode(), c.code) << c.name;
    }
    // Record 0 is the up record, which has no data to load.
    CatalogRecord up = h->GetCatalog()[0];
    std::vector<uint8_t> buffer(512);
    EXPECT_FALSE(h->LoadFileData(up, buffer.data()));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);
}

TEST_F(HCDosTest, TruncatedImageCannotBeRead)
{
    HCDosImageBuilder b;
    // 3000 bytes is less than the 4096 bytes of blocks 0 to 3, so the catalog cannot be read.
    b.Image().Resize(3000);
    auto h = Open(b, false);
    EXPECT_FALSE(h->LoadCatalog());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
    bool squeeze = false;
    // The add is refused too, and the image file is not grown.
    EXPECT_FALSE(testkit::AddBytes(*h, "A", Pattern(10, 1), squeeze));
    EXPECT_EQ(Disk().size(), 3000u);
}

// ---- Names ---------------------------------------------------------------------------------

TEST_F(HCDosTest, NamesAreSplitCroppedAndUpperCased)
{
    struct Case { const char* name; std::string stored; const char* listed; };
    // A stem longer than 16 keeps its first 15 characters and its last; with an extension, the
    // stem keeps 11 and its last, and the extension keeps 2 and its last. The last dot splits the
    // name, and a leading dot stays in the stem.
    const Case cases[] = {
        {"readme.txt", Name("README", ".TXT"), "README.TXT"},
        {"sixteencharname!", Name("SIXTEENCHARNAME!"), "SIXTEENCHARNAME!"},
        {"averylongfilename", Name("AVERYLONGFILENAE"), "AVERYLONGFILENAE"},
        {"longstemname12.text", Name("LONGSTEMNAM2", ".TET"), "LONGSTEMNAM2.TET"},
        {"a.b.c", Name("A.B", ".C"), "A.B.C"},
        {".profile", Name(".PROFILE"), ".PROFILE"},
    };
    HCDosImageBuilder b;
    auto h = Open(b);
    for (const Case& c : cases) {
        CatalogRecord rec;
        rec.Name = FromUtf8(c.name);
        rec.LoadAddr = 01000;
        h->EncodeEntry(rec, false);
        // Each entry is 22 bytes: the 16 name bytes, then the load word at 16, the length at 18
        // and the date word at 20, as the other tests read them.
        ASSERT_EQ(rec.RawSize, 22u);
        EXPECT_EQ(std::string(rec.Raw.begin(), rec.Raw.begin() + 16), c.stored) << c.name;
        CatalogRecord back;
        // DecodeEntry works from Raw alone, so only the raw bytes and their size are copied into a
        // blank record.
        back.RawSize = 22;
        back.Raw = rec.Raw;
        h->DecodeEntry(back);
        EXPECT_EQ(ToUtf8(back.Name), c.listed) << c.name;
    }
    // Cyrillic is upper-cased and stored in BK codes.
    CatalogRecord rec;
    rec.Name = u"файл";
    h->EncodeEntry(rec, false);
    CatalogRecord back;
    back.RawSize = 22;
    back.Raw = rec.Raw;
    h->DecodeEntry(back);
    EXPECT_EQ(back.Name, u"ФАЙЛ");
}

// ---- Adding ----------------------------------------------------------------------------------

TEST_F(HCDosTest, AddTakesTheFirstFreeBlocksInAscendingOrder)
{
    HCDosImageBuilder b;
    // Block 6 is taken, so the 3000 bytes go to 4, 5 and then 7.
    b.UseBlock(6, 1);
    auto h = Open(b);
    CatalogRecord rec;
    ASSERT_TRUE(Add(*h, "readme.txt", Pattern(3000, 1), 01000, &rec)) << h->GetErrorCode();
    // The new file takes slot 1, whose tag is 2.
    EXPECT_EQ(Tagged(2), (std::vector<int>{4, 5, 7}));
    EXPECT_EQ(HCDosImageBuilder::SlotName(Disk(), 1), Name("README", ".TXT"));
    EXPECT_EQ(Disk().GetWord(HCDosImageBuilder::SlotAt(1) + 16), 01000);
    EXPECT_EQ(Disk().GetWord(HCDosImageBuilder::SlotAt(1) + 18), 3000);
    // Slot 2 stays empty: its first byte is 0.
    EXPECT_EQ(Disk().GetByte(HCDosImageBuilder::SlotAt(2)), 0);

    // An empty file still takes one block, 8, under tag 3, yet it lists 0 blocks.
    ASSERT_TRUE(Add(*h, "empty", {}, 02000)) << h->GetErrorCode();
    EXPECT_EQ(Tagged(3), (std::vector<int>{8}));
    ExpectContents(*h, {{"README.TXT", Pattern(3000, 1)}, {"EMPTY", {}}});
    EXPECT_EQ(Record(*h, "EMPTY").SizeBlocks, 0u);
    EXPECT_EQ(h->GetEntryCount(), 4);
    // Free space counts the listed blocks, 3 and 0, not the tagged blocks 6 and 8.
    EXPECT_EQ(h->FreeSpaceBytes(), int64_t(796 - 3) * 1024);
}

TEST_F(HCDosTest, CatalogBlocksAreNeverHandedOut)
{
    // A map whose bytes for blocks 0 to 3 are 0 still keeps the catalog.
    HCDosImageBuilder b;
    for (int blk = 0; blk < 4; ++blk)
        b.UseBlock(blk, 0);
    auto h = Open(b);
    // 2048 bytes need two blocks, and they start at 4 even though the map calls 0 to 3 free.
    ASSERT_TRUE(Add(*h, "A", Pattern(2048, 1))) << h->GetErrorCode();
    EXPECT_EQ(Tagged(2), (std::vector<int>{4, 5}));
    ExpectContents(*h, {{"A", Pattern(2048, 1)}});
}

TEST_F(HCDosTest, DuplicatesNeedTheSameNameAddressAndLength)
{
    HCDosImageBuilder b;
    b.File(Name("GAME", ".BIN"), 01000, Pattern(100, 1), DATE_14_MAR_2005);
    auto h = Open(b);
    CatalogRecord rec;
    // The name matches after upper-casing, with the same address 01000 and length 100: the add is
    // refused, and rec is filled from the entry already there.
    EXPECT_FALSE(Add(*h, "game.bin", Pattern(100, 2), 01000, &rec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(rec.Name, u"GAME.BIN");
    EXPECT_EQ(rec.Date, Utc(2005, 3, 14));
    EXPECT_EQ(rec.StartBlock, 2u);
    // Only the address differs, so a second GAME.BIN is accepted and both are listed.
    ASSERT_TRUE(Add(*h, "game.bin", Pattern(100, 3), 02000)) << h->GetErrorCode();
    ExpectContents(*h, {{"GAME.BIN", Pattern(100, 1)}, {"GAME.BIN", Pattern(100, 3)}});
}

TEST_F(HCDosTest, RefusalsOfAdd)
{
    HCDosImageBuilder b;
    b.File(Name("A"), 01000, Pattern(10, 1));
    auto h = Open(b);
    const RawImage before = Disk();

    // Longer than the length word can hold: refused before anything is written.
    EXPECT_FALSE(Add(*h, "BIG.SAV", Pattern(70000, 2)));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_EQ(Disk().bytes(), before.bytes());
    // 65535 is the largest length the word holds; it needs 64 blocks (63 full and one of 1023
    // bytes) under tag 3 of slot 2.
    ASSERT_TRUE(Add(*h, "MAX.SAV", Pattern(65535, 3))) << h->GetErrorCode();
    EXPECT_EQ(Tagged(3).size(), 64u);

    CatalogRecord dirRec;
    dirRec.Name = u"DIR";
    dirRec.Attr = ATTR_DIR;
    dirRec.Kind = KIND_DIR;
    bool squeeze = true;
    // A directory record is refused as not a file, and squeeze is still set back to false.
    EXPECT_FALSE(h->AddFile(dirRec, nullptr, squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);
    EXPECT_FALSE(squeeze);
    // MakeDirectory is refused because the system has no directories.
    EXPECT_FALSE(h->MakeDirectory(dirRec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NO_DIRS);

    bkhooks::CFileFaults faults;
    // The image file cannot be opened for writing, so the second handler loads its catalog but is
    // read only.
    faults.FailWritableOpen();
    bkhooks::CScopedMediumHooks on(faults);
    auto ro = testkit::OpenHandler<HCDosProbe>(testkit::MakeParseResult(path, OS_HCDOS));
    ASSERT_TRUE(ro->LoadCatalog());
    EXPECT_FALSE(Add(*ro, "X", Pattern(10, 1)));
    EXPECT_EQ(ro->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    CatalogRecord a = Record(*ro, "A");
    EXPECT_FALSE(ro->RemoveFile(a, true));
    EXPECT_EQ(ro->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    a.LoadAddr = 02000;
    // Unlike add and remove, an update on the read-only handler reports a write failure.
    EXPECT_FALSE(ro->UpdateEntry(a));
    EXPECT_EQ(ro->GetErrorCode(), IMAGE_ERROR_WRITE);
}

TEST_F(HCDosTest, FullCatalogRefusesAdd)
{
    HCDosImageBuilder b;
    // 123 files give an entry count of 125, two more than the files.
    for (int i = 0; i < 123; ++i)
        b.File(Name("F" + std::to_string(i)), 01000, Pattern(10, uint8_t(i)));
    // Bytes the handler does not interpret: the boot block, slot 0, the tail.
    b.Image().Fill(100, 400, 0x5A).Fill(1312, 22, 0xA5).Fill(4084, 12, 0xC3);
    // A copy taken before any handler runs, to compare the uninterpreted bytes against later.
    const RawImage original = b.Image();
    auto h = Open(b);
    EXPECT_EQ(h->GetEntryCount(), 125);
    ASSERT_TRUE(Add(*h, "LAST", Pattern(10, 1))) << h->GetErrorCode();
    // LAST goes into slot 124, so its tag is 125.
    EXPECT_EQ(Tagged(125).size(), 1u);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetCatalog().size(), 125u);
    // After a reload listing 124 files, one more file is refused as catalog full.
    EXPECT_FALSE(Add(*h, "MORE", Pattern(10, 1)));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
    const RawImage disk = Disk();
    EXPECT_EQ(disk.Slice(0, 512), original.Slice(0, 512));
    EXPECT_EQ(disk.Slice(1312, 22), original.Slice(1312, 22));
    EXPECT_EQ(disk.Slice(4084, 12), original.Slice(4084, 12));
}

TEST_F(HCDosTest, SmallImageIsNeverWrittenPastItsEnd)
{
    // 100 blocks of 1024 bytes: the map still has 800 bytes, mostly free.
    HCDosImageBuilder b(100);
    auto h = Open(b);
    // Free space is counted from the 800-block figure, not from the 100 blocks the image has.
    EXPECT_EQ(h->FreeSpaceBytes(), int64_t(796) * 1024);
    // 60000 bytes need 59 blocks, 4 to 62.
    ASSERT_TRUE(Add(*h, "A", Pattern(60000, 1))) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    const RawImage before = Disk();
    // B needs 59 more, but only 37 blocks (63 to 99) lie inside the image, so it is refused with
    // nothing written.
    EXPECT_FALSE(Add(*h, "B", Pattern(60000, 2)));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_EQ(Disk().bytes(), before.bytes());
    // Exactly 37 blocks fit, ending on block 99, the image's last, and the file does not grow.
    ASSERT_TRUE(Add(*h, "C", Pattern(37 * 1024, 3))) << h->GetErrorCode();
    EXPECT_EQ(Disk().size(), 100u * 1024);
    EXPECT_EQ(Tagged(3).back(), 99);
    ExpectContents(*h, {{"A", Pattern(60000, 1)}, {"C", Pattern(37 * 1024, 3)}});
}

TEST_F(HCDosTest, StaleBlocksOfTheNewTagAreFreedFirst)
{
    // Block 10 carries tag 3 but no entry owns it: the next file gets tag 3.
    HCDosImageBuilder b;
    b.File(Name("A"), 01000, Pattern(10, 1));
    // Block 5 carries tag 3, though no entry owns it. B takes slot 2 and so tag 3; the add frees
    // block 5, then takes it again with block 6 for B's 1500 bytes.
    b.UseBlock(5, 3);
    auto h = Open(b);
    ASSERT_TRUE(Add(*h, "B", Pattern(1500, 2))) << h->GetErrorCode();
    EXPECT_EQ(Tagged(3), (std::vector<int>{5, 6}));
    ExpectContents(*h, {{"A", Pattern(10, 1)}, {"B", Pattern(1500, 2)}});
}

TEST_F(HCDosTest, NewEntryGetsTheDateWordOfItsDate)
{
    HCDosImageBuilder b;
    auto h = Open(b);
    struct Case { int64_t date; uint16_t word; };
    // The first date has an hour of 18. The second lies in 1970, and its word holds only month 6
    // at bit 10 and day 15 at bit 5.
    const Case cases[] = {{Utc(2005, 3, 14, 18), DATE_14_MAR_2005}, {Utc(1970, 6, 15), 6 << 10 | 15 << 5}};
    int slot = 1;
    for (const Case& c : cases) {
        CatalogRecord rec;
        rec.Name = FromUtf8("D" + std::to_string(slot));
        rec.Date = c.date;
        rec.Length = 5;
        std::vector<uint8_t> data(512, 7);
        bool squeeze = false;
        ASSERT_TRUE(h->AddFile(rec, data.data(), squeeze)) << h->GetErrorCode();
        // The date word sits at byte 20 of the slot.
        EXPECT_EQ(Disk().GetWord(HCDosImageBuilder::SlotAt(slot) + 20), c.word);
        ++slot;
    }
    ASSERT_TRUE(h->LoadCatalog());
    // The hour is dropped, so D1 reads back at midnight.
    EXPECT_EQ(Record(*h, "D1").Date, Utc(2005, 3, 14));
    // A year field of 0 reads back as 1972, so the 1970 date is not kept.
    EXPECT_EQ(Record(*h, "D2").Date, Utc(1972, 6, 15));
}

TEST_F(HCDosTest, FailedAddLeavesTheCatalogAsItWas)
{
    HCDosImageBuilder b;
    b.File(Name("A"), 01000, Pattern(10, 1));
    auto h = Open(b);
    const RawImage before = Disk();
    // The catalog bytes the handler holds in memory, to check that a failed add restores them.
    const std::vector<uint8_t> area = h->CatalogBytesHeld();
    struct Case { const char* what; int failWrite; };
    // FailWrite's count picks which write fails: for the 2000-byte add, either the second data
    // block or the catalog, as the labels say.
    for (const Case& c : {Case{"second data block", 2}, Case{"catalog", 3}}) {
        bkhooks::CFileFaults faults;
        faults.FailWrite(c.failWrite);
        bkhooks::CScopedMediumHooks on(faults);
        EXPECT_FALSE(Add(*h, "NEW", Pattern(2000, 2))) << c.what;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE) << c.what;
        EXPECT_EQ(h->CatalogBytesHeld(), area) << c.what;
        // Still two more than the single file A.
        EXPECT_EQ(h->GetEntryCount(), 3) << c.what;
        // The first 4096 bytes, blocks 0 to 3, are unchanged on disk.
        EXPECT_EQ(Disk().Slice(0, 4096), before.Slice(0, 4096)) << c.what;
    }
    // With no fault active, the same add then succeeds.
    ASSERT_TRUE(Add(*h, "NEW", Pattern(2000, 2))) << h->GetErrorCode();
    ExpectContents(*h, {{"A", Pattern(10, 1)}, {"NEW", Pattern(2000, 2)}});
}

// ---- Removing --------------------------------------------------------------------------------

TEST_F(HCDosTest, RemovalMovesTheLaterFilesAndTheirBlocksDown)
{
    HCDosImageBuilder b;
    // The files' blocks interleave, so removing TWO leaves gaps at 5, 6 and 10.
    b.File(Name("ONE"), 01000, Pattern(1500, 1), 0, {4, 9});
    b.File(Name("TWO"), 01000, Pattern(2500, 2), 0, {5, 6, 10});
    b.File(Name("THREE"), 01000, Pattern(1100, 3), 0, {7, 11});
    b.File(Name("FOUR"), 01000, Pattern(100, 4), 0, {8});
    b.Hide(3);
    auto h = Open(b);
    CatalogRecord two = Record(*h, "TWO");
    // Later entries move up one slot, and their blocks are retagged to the new slot's tag: THREE
    // from 4 to 3 and FOUR from 5 to 4.
    ASSERT_TRUE(h->RemoveFile(two, false)) << h->GetErrorCode();

    const RawImage disk = Disk();
    EXPECT_EQ(HCDosImageBuilder::SlotName(disk, 2), Name("THREE"));
    EXPECT_EQ(HCDosImageBuilder::SlotName(disk, 3), Name("FOUR"));
    EXPECT_EQ(disk.GetByte(HCDosImageBuilder::SlotAt(4)), 0);
    EXPECT_EQ(Tagged(2), (std::vector<int>{4, 9}));
    EXPECT_EQ(Tagged(3), (std::vector<int>{7, 11}));
    EXPECT_EQ(Tagged(4), (std::vector<int>{8}));
    EXPECT_TRUE(Tagged(5).empty());
    // TWO's blocks are freed to map byte 0.
    for (int blk : {5, 6, 10})
        EXPECT_EQ(HCDosImageBuilder::MapByte(disk, blk), 0) << blk;
    // The hidden mark stays on the moved file's first block only.
    EXPECT_EQ(HCDosImageBuilder::MapByte(disk, 7), 0x83);
    // 0x83 is tag 3 with the high bit set, and 0x03 is tag 3 alone.
    EXPECT_EQ(HCDosImageBuilder::MapByte(disk, 11), 0x03);

    ExpectContents(*h, {{"ONE", Pattern(1500, 1)}, {"THREE", Pattern(1100, 3)}, {"FOUR", Pattern(100, 4)}});
    EXPECT_EQ(Record(*h, "THREE").Attr, uint32_t(ATTR_HIDDEN));
    // A new file gets its own blocks, shared with no one.
    ASSERT_TRUE(Add(*h, "FIVE", Pattern(3000, 5))) << h->GetErrorCode();
    // FIVE takes slot 4, and so tag 5, and its 3000 bytes fill the freed blocks 5, 6 and 10.
    EXPECT_EQ(Tagged(5), (std::vector<int>{5, 6, 10}));
    ExpectContents(*h, {{"ONE", Pattern(1500, 1)}, {"THREE", Pattern(1100, 3)}, {"FOUR", Pattern(100, 4)},
                        {"FIVE", Pattern(3000, 5)}});
}

TEST_F(HCDosTest, RemovalFromAFullCatalog)
{
    HCDosImageBuilder b;
    // The builder fills slots 1 to 125.
    for (int i = 0; i < 125; ++i)
        b.File(Name("F" + std::to_string(i)), 01000, Pattern(10, uint8_t(i)));
    auto h = Open(b);
    // 126 records: the up record and 125 files.
    ASSERT_EQ(h->GetCatalog().size(), 126u);
    CatalogRecord rec = Record(*h, "F0");
    ASSERT_TRUE(h->RemoveFile(rec, false)) << h->GetErrorCode();
    // Without a reload the next file goes into the slot that became free.
    ASSERT_TRUE(Add(*h, "NEW", Pattern(10, 200))) << h->GetErrorCode();
    EXPECT_EQ(HCDosImageBuilder::SlotName(Disk(), 125), Name("NEW"));
    // F124 moved from slot 125 down to 124.
    EXPECT_EQ(HCDosImageBuilder::SlotName(Disk(), 124), Name("F124"));
    ASSERT_TRUE(h->LoadCatalog());
    // F124's data is still read after its blocks were retagged.
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "F124")), Pattern(10, 124));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "NEW")), Pattern(10, 200));
}

TEST_F(HCDosTest, RefusalsOfRemoval)
{
    HCDosImageBuilder b;
    b.File(Name("PROT"), 01001, Pattern(10, 1));
    auto h = Open(b);
    CatalogRecord prot = Record(*h, "PROT");
    EXPECT_FALSE(h->RemoveFile(prot, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_PROTECTED);

    CatalogRecord stale = prot;
    stale.Raw[18] ^= 1;  // another length
    // With another length the record matches no slot on disk, so even the forced removal finds
    // nothing.
    EXPECT_FALSE(h->RemoveFile(stale, true));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
    CatalogRecord up = h->GetCatalog()[0];
    EXPECT_FALSE(h->RemoveFile(up, true));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);

    // With true as the second argument, the protected file is removed and its tag 2 blocks are
    // freed.
    ASSERT_TRUE(h->RemoveFile(prot, true));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_TRUE(testkit::ListedNames(*h).empty());
    EXPECT_TRUE(Tagged(2).empty());
}

// Two files of one name, load address and length, as a disk may hold them:
// the one selected is the one deleted.
TEST_F(HCDosTest, RemovalTakesTheSelectedOfTwoEqualEntries)
{
    HCDosImageBuilder b;
    b.File(Name("TWIN"), 01000, Pattern(100, 1), DATE_14_MAR_2005);
    b.File(Name("TWIN"), 01000, Pattern(100, 2), DATE_14_MAR_2005);
    b.File(Name("OTHER"), 01000, Pattern(10, 3));
    auto h = Open(b);
    // Index 2 is the second TWIN; only it must go, and the first keeps its data.
    CatalogRecord second = h->GetCatalog()[2];
    ASSERT_EQ(ToUtf8(second.Name), "TWIN");
    ASSERT_TRUE(h->RemoveFile(second, false)) << h->GetErrorCode();
    ExpectContents(*h, {{"TWIN", Pattern(100, 1)}, {"OTHER", Pattern(10, 3)}});
}

// ---- Rename and address change ------------------------------------------------------------------

TEST_F(HCDosTest, UpdateRewritesNameAndLoadWord)
{
    HCDosImageBuilder b;
    std::string pseudo = "ab\xA5\xB0";  // lower case and two pseudographics
    b.File(HCDosImageBuilder::NameBytes(pseudo, ".txt"), 01000, Pattern(100, 1), DATE_14_MAR_2005);
    b.File(Name("OTHER"), 01000, Pattern(10, 2));
    // Hides slot 1.
    b.Hide(1);
    auto h = Open(b);
    CatalogRecord rec = h->GetCatalog()[1];
    const std::string stored = HCDosImageBuilder::SlotName(Disk(), 1);

    // Only the address changes: the stored name stays byte for byte.
    rec.LoadAddr = 02001;
    ASSERT_TRUE(h->UpdateEntry(rec)) << h->GetErrorCode();
    EXPECT_EQ(HCDosImageBuilder::SlotName(Disk(), 1), stored);
    EXPECT_EQ(Disk().GetWord(HCDosImageBuilder::SlotAt(1) + 16), 02001);
    // The length and date words are left as they were.
    EXPECT_EQ(Disk().GetWord(HCDosImageBuilder::SlotAt(1) + 18), 100);
    EXPECT_EQ(Disk().GetWord(HCDosImageBuilder::SlotAt(1) + 20), DATE_14_MAR_2005);
    ASSERT_TRUE(h->LoadCatalog());
    rec = h->GetCatalog()[1];
    // The low bit of 02001 lists as protected, alongside the hidden mark set by Hide.
    EXPECT_EQ(rec.Attr, uint32_t(ATTR_PROTECTED | ATTR_HIDDEN));
    // The listed address drops that low bit.
    EXPECT_EQ(rec.LoadAddr, 02000u);

    // A name that another file has is refused, also when only the stored
    // (upper-cased) names are the same.
    const RawImage before = Disk();
    CatalogRecord clash = rec;
    clash.Name = u"other";
    EXPECT_FALSE(h->UpdateEntry(clash));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(Disk().bytes(), before.bytes());

    // A protected record keeps its bit; a new name is upper-cased.
    rec.Name = u"third";
    ASSERT_TRUE(h->UpdateEntry(rec));
    // The new name is stored as THIRD with no extension.
    EXPECT_EQ(HCDosImageBuilder::SlotName(Disk(), 1), Name("THIRD"));
    EXPECT_EQ(Disk().GetWord(HCDosImageBuilder::SlotAt(1) + 16), 02001);

    // The held catalog is not reloaded after the rename, and its record for slot 1 is refused as
    // not found.
    CatalogRecord gone = h->GetCatalog()[1];
    EXPECT_FALSE(h->UpdateEntry(gone));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
    // Neither update touched the data.
    ExpectContents(*h, {{"THIRD", Pattern(100, 1)}, {"OTHER", Pattern(10, 2)}});
}

// ---- Detection and dump --------------------------------------------------------------------------

TEST_F(HCDosTest, BuiltImageIsDetectedAndNoDumpIsWritten)
{
    // Clears any dump log first, so its absence afterwards shows this handler wrote none.
    testkit::RemoveDirLog();
    HCDosImageBuilder b;
    b.File(Name("A"), 01000, Pattern(10, 1));
    path = b.Save(dir / "hc.img");
    // Parsing at offset 0 detects the built image as HCDOS.
    const ParseResult r = CBKImageParser().ParseImage(path, 0);
    EXPECT_EQ(r.OSType, OS_HCDOS);
    auto h = testkit::OpenHandler<HCDosProbe>(r);
    ASSERT_TRUE(h->LoadCatalog());
    ASSERT_TRUE(Add(*h, "B", Pattern(10, 2)));
    EXPECT_FALSE(testkit::DirLogExists());
}
