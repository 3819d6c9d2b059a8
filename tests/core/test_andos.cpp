// ANDOS (and DX-DOS) handler on FAT12 volumes built byte by byte with
// FatImageBuilder; results are read back from the image file where the
// bytes matter.
#include "imgos/BKFloppyImage_ANDos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "BKImageParser.h"
#include "BKStrings.h"
#include "FatImageBuilder.h"
#include "HandlerKit.h"

using testkit::FatEntry;
using testkit::FatImageBuilder;
using testkit::FatLayout;
using testkit::RawImage;

namespace {

// Inherits the handler's constructors and makes its protected entry and FAT-entry methods public,
// so tests can call them directly.
class AndosProbe : public CBKFloppyImage_ANDos {
public:
    using CBKFloppyImage_ANDos::CBKFloppyImage_ANDos;
    using CBKFloppyImage_ANDos::DecodeEntry;
    using CBKFloppyImage_ANDos::EncodeEntry;
    using CBKFloppyImage_ANDos::GetFatEntry;
    using CBKFloppyImage_ANDos::SetFatEntry;
};

// Reads the little-endian word at bytes 24–25 of the raw 32-byte entry. The tests compare it with
// FatImageBuilder::Date.
uint16_t FatEntryDate(const CatalogRecord& rec)
{
    return uint16_t(rec.Raw[24] | (rec.Raw[25] << 8));
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return FatImageBuilder::Pattern(n, seed);
}

// Pins the time zone for the tests that turn dates into times.
class UtcZone {
public:
    // Saves any TZ value, sets TZ to UTC and calls tzset so that the C library's date conversions
    // in the tests use UTC. The destructor restores the old value, or unsets TZ when there was
    // none, and calls tzset again.
    UtcZone()
    {
        const char* tz = std::getenv("TZ");
        if (tz) {
            m_old = tz;
            m_had = true;
        }
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// The fixture volume: 8 clusters of 2048 bytes (clusters 2..9).
//   root 0  GAMES.BIN  clusters 2 -> 4 -> 5, 5000 bytes, load 01000
//   root 1  GAMES      directory 1
//   root 2  INNER.TXT  in directory 1, cluster 3, 100 bytes
//   root 3  OLD.BAK    deleted, cluster 6, 10 bytes
//   root 4  LINK       directory 2 with word 22 = 5 (a link)
class AndosTest : public ::testing::Test {
protected:
    static constexpr uint16_t LOAD = 01000;

    // GAMES.BIN takes clusters 2, 4 and 5 because INNER.TXT holds cluster 3, which makes its chain
    // fragmented. Byte21 = 1 puts INNER.TXT in directory 1 (GAMES), so it does not list in the
    // root.
    FatImageBuilder Fixture()
    {
        FatImageBuilder b(FatImageBuilder::Andos(8));
        FatEntry games = FatEntry::File("GAMES", "BIN", 2, 5000);
        games.Word22 = LOAD;
        games.Date = FatImageBuilder::Date(15, 3, 1993);
        b.RootEntry(0, games).FileData({2, 4, 5}, gamesData);
        b.RootEntry(1, FatEntry::AndosDir("GAMES", 1));
        FatEntry inner = FatEntry::File("INNER", "TXT", 3, 100);
        inner.Byte21 = 1;
        b.RootEntry(2, inner).FileData({3}, innerData);
        FatEntry old = FatEntry::File("OLD", "BAK", 6, 10);
        old.Deleted = true;
        b.RootEntry(3, old);
        FatEntry link = FatEntry::AndosDir("LINK", 2);
        link.Word22 = 5;
        b.RootEntry(4, link);
        return b;
    }

    // Saves the image as disk.bkd in the temporary folder, replacing any earlier one, and
    // remembers the path for Disk() and the fault hooks. expectLoad is false where a test wants
    // LoadCatalog to fail.
    std::unique_ptr<AndosProbe> Open(const FatImageBuilder& b, bool expectLoad = true, int32_t os = OS_ANDOS)
    {
        path = b.Save(dir / "disk.bkd");
        auto h = testkit::OpenHandler<AndosProbe>(testkit::MakeParseResult(path, os));
        const bool loaded = h->LoadCatalog();
        if (expectLoad) {
            EXPECT_TRUE(loaded) << h->GetErrorCode();
        }
        return h;
    }
    // Reads the image file afresh, so checks see what reached the disk and not the handler's
    // memory.
    RawImage Disk() const { return RawImage::Load(path); }
    // Returns a copy. A missing name records a test failure and returns a default record, so the
    // test can go on.
    CatalogRecord Record(AndosProbe& h, const std::string& name)
    {
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        return rec ? *rec : CatalogRecord();
    }
    // ChangeDirectory alone does not refresh the catalog; LoadCatalog must follow before records
    // of the new directory can be found.
    bool EnterDir(AndosProbe& h, const std::string& name)
    {
        CatalogRecord rec = Record(h, name);
        return h.ChangeDirectory(rec) && h.LoadCatalog();
    }
    bool GoUp(AndosProbe& h)
    {
        // The first catalog record is the up record, as
        // RootListsFilesDirectoriesLinksAndDeletedEntries checks.
        CatalogRecord up = h.GetCatalog().front();
        return h.ChangeDirectory(up) && h.LoadCatalog();
    }

    testkit::TempDir dir;
    std::filesystem::path path;
    std::vector<uint8_t> gamesData = Pattern(5000, 1);
    std::vector<uint8_t> innerData = Pattern(100, 2);
};

// ---- FAT12 entries --------------------------------------------------------------------------

TEST_F(AndosTest, FatEntriesReadAndWriteTwelveBitsLeavingNeighboursAlone)
{
    FatImageBuilder b(FatImageBuilder::Andos(8));
    // Eight values for clusters 2..9, mixing high and low nibbles. FAT12 packs two 12-bit entries
    // into three bytes, so an even and an odd entry share a byte.
    const uint16_t values[] = {0x123, 0xABC, 0xFFF, 0x001, 0x800, 0x7FE, 0x456, 0xF0F};
    for (uint32_t n = 2; n < 10; ++n)
        b.SetFat(n, values[n - 2]);
    auto h = Open(b);
    // Entries 0 and 1 are not set by the loop; the builder leaves 0xFF9 and 0xFFF there.
    EXPECT_EQ(h->GetFatEntry(0), 0xFF9);
    EXPECT_EQ(h->GetFatEntry(1), 0xFFF);
    for (uint32_t n = 2; n < 10; ++n)
        EXPECT_EQ(h->GetFatEntry(n), values[n - 2]) << n;

    struct Case {
        uint32_t n;
        uint16_t v;
    };
    // Entries 2 and 3 share a byte, as do 6 and 7. SetFatEntry returns the value it replaced.
    for (const Case c : {Case{2, 0x5A5}, Case{3, 0x0F0}, Case{6, 0xFFF}, Case{7, 0x000}}) {
        const uint16_t before = h->GetFatEntry(c.n);
        EXPECT_EQ(h->SetFatEntry(c.n, c.v), before) << c.n;
        EXPECT_EQ(h->GetFatEntry(c.n), c.v) << c.n;
    }
    // Neighbours of the changed entries are as before.
    EXPECT_EQ(h->GetFatEntry(4), values[2]);
    EXPECT_EQ(h->GetFatEntry(5), values[3]);
    EXPECT_EQ(h->GetFatEntry(8), values[6]);
    EXPECT_EQ(h->GetFatEntry(9), values[7]);
    // Entries 0 and 1 are never written.
    h->SetFatEntry(0, 0);
    h->SetFatEntry(1, 0);
    EXPECT_EQ(h->GetFatEntry(0), 0xFF9);
    EXPECT_EQ(h->GetFatEntry(1), 0xFFF);
}

// ---- Catalog ------------------------------------------------------------------------------------

TEST_F(AndosTest, RootListsFilesDirectoriesLinksAndDeletedEntries)
{
    auto h = Open(Fixture());
    // Deleted OLD.BAK lists with its first letter shown as 'x'. INNER.TXT lies in directory 1 and
    // is absent from the root.
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"GAMES.BIN", "GAMES", "xLD.BAK", "LINK"}));
    const CatalogRecord& up = h->GetCatalog().front();
    EXPECT_EQ(up.Kind, KIND_UP);
    // The root's up record has DirNum -1.
    EXPECT_EQ(up.DirNum, -1);

    const CatalogRecord file = Record(*h, "GAMES.BIN");
    EXPECT_EQ(file.Kind, KIND_FILE);
    EXPECT_EQ(file.Attr, ATTR_ARCHIVE);
    EXPECT_EQ(file.LoadAddr, LOAD);
    EXPECT_EQ(file.Length, 5000u);
    // 5000 bytes in 2048-byte clusters: 4096 < 5000 <= 6144, so 3 clusters. RawSize 32 is the size
    // of one entry.
    EXPECT_EQ(file.SizeBlocks, 3u);
    EXPECT_EQ(file.StartBlock, 2u);
    EXPECT_EQ(file.RawSize, 32u);

    const CatalogRecord games = Record(*h, "GAMES");
    EXPECT_EQ(games.Kind, KIND_DIR);
    EXPECT_TRUE(games.Attr & ATTR_DIR);
    EXPECT_EQ(games.DirNum, 1);
    // A directory entry owns no clusters, so SizeBlocks is 0.
    EXPECT_EQ(games.SizeBlocks, 0u);

    const CatalogRecord link = Record(*h, "LINK");
    EXPECT_EQ(link.Kind, KIND_LINK);
    EXPECT_TRUE(link.Attr & ATTR_LINK);
    CatalogRecord linkCopy = link;
    // A link is not a directory to enter: ChangeDirectory refuses it with IMAGE_ERROR_NOT_A_DIR.
    EXPECT_FALSE(h->ChangeDirectory(linkCopy));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);

    EXPECT_TRUE(Record(*h, "xLD.BAK").Attr & ATTR_DELETED);

    // Four live entries of 112; 8 clusters, GAMES.BIN and INNER.TXT take 4.
    EXPECT_EQ(h->SpaceSummary(),
              u"Свободно в каталоге: 108 записей из 112. Свободно: 4 кластера / 8192 байта из 8 / 16384");
    // 8 clusters minus the 4 in use (2, 3, 4, 5) leaves 4 × 2048 bytes.
    EXPECT_EQ(h->FreeSpaceBytes(), 4 * 2048);
    EXPECT_EQ(h->GetCapabilities(), 0x13Fu);
}

TEST_F(AndosTest, SubDirectoryListsItsOwnEntriesAndLeadsBack)
{
    auto h = Open(Fixture());
    ASSERT_TRUE(EnterDir(*h, "GAMES"));
    EXPECT_EQ(h->GetCurrentDir(), 1);
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"INNER.TXT"});
    // Inside directory 1 the up record points back at directory 0.
    EXPECT_EQ(h->GetCatalog().front().DirNum, 0);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "INNER.TXT")), innerData);
    ASSERT_TRUE(GoUp(*h));
    EXPECT_EQ(h->GetCurrentDir(), 0);
    // Back in the root, the four entries of RootListsFilesDirectoriesLinksAndDeletedEntries list
    // again.
    EXPECT_EQ(testkit::ListedNames(*h).size(), 4u);
}

TEST_F(AndosTest, NestedListingsKeepTheirPlaces)
{
    // Walks the root with FirstListed/NextListed, enters GAMES in the middle, walks it, then
    // returns. rec still holds the outer position, so NextListed goes on at xLD.BAK after the
    // return.
    auto h = Open(Fixture());
    CatalogRecord rec;
    ASSERT_TRUE(h->FirstListed(rec));
    EXPECT_EQ(ToUtf8(rec.Name), "GAMES.BIN");
    ASSERT_TRUE(h->NextListed(rec));
    ASSERT_EQ(ToUtf8(rec.Name), "GAMES");
    ASSERT_TRUE(h->ChangeDirectory(rec));
    CatalogRecord child;
    ASSERT_TRUE(h->FirstListed(child));
    EXPECT_EQ(ToUtf8(child.Name), "INNER.TXT");
    EXPECT_FALSE(h->NextListed(child));
    CatalogRecord back = rec;
    // The way back is made from the directory's own record: it becomes an up record pointing at
    // its parent.
    back.Kind = KIND_UP;
    back.DirNum = rec.ParentDir;
    ASSERT_TRUE(h->ChangeDirectory(back));
    ASSERT_TRUE(h->NextListed(rec));
    EXPECT_EQ(ToUtf8(rec.Name), "xLD.BAK");
    ASSERT_TRUE(h->NextListed(rec));
    EXPECT_EQ(ToUtf8(rec.Name), "LINK");
    EXPECT_FALSE(h->NextListed(rec));
}

TEST_F(AndosTest, DuplicateDirectoryNumbersAreReportedButListed)
{
    FatImageBuilder b = Fixture();
    // TWIN also uses directory number 1. The load still succeeds (Open expects it to) but leaves
    // IMAGE_ERROR_DUP_DIR_NUMBERS as the error code.
    b.RootEntry(5, FatEntry::AndosDir("TWIN", 1));
    auto h = Open(b);
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DUP_DIR_NUMBERS);
    EXPECT_NE(testkit::FindRecord(*h, "TWIN"), nullptr);
}

TEST_F(AndosTest, EmptyRootListsOnlyTheUpRecord)
{
    auto h = Open(FatImageBuilder(FatImageBuilder::Andos(8)));
    // With no entries the catalog holds only the up record, and all 8 clusters (16384 bytes) are
    // free.
    EXPECT_EQ(h->GetCatalog().size(), 1u);
    EXPECT_NE(h->SpaceSummary().find(u"Свободно: 8 кластеров / 16384 байта из 8 / 16384"), std::u16string::npos);
}

// A damaged disk: a directory that holds itself, and one that holds its
// own ancestor, cannot be entered (no endless walk).
TEST_F(AndosTest, DirectoryCyclesAreNotEntered)
{
    // AndosDir here takes a name, a directory number and the number of the directory it lies in. A
    // is 1 in the root and B is 2 in A. Inside B, SELF carries B's own number 2 and BACK carries
    // A's number 1.
    FatImageBuilder b(FatImageBuilder::Andos(8));
    b.RootEntry(0, FatEntry::AndosDir("A", 1, 0));
    b.RootEntry(1, FatEntry::AndosDir("SELF", 2, 2));  // holds itself, seen from inside
    b.RootEntry(2, FatEntry::AndosDir("B", 2, 1));
    b.RootEntry(3, FatEntry::AndosDir("BACK", 1, 2));  // inside B, numbered like A
    auto h = Open(b);
    ASSERT_TRUE(EnterDir(*h, "A"));
    ASSERT_TRUE(EnterDir(*h, "B"));
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"SELF", "BACK"}));
    for (const char* name : {"SELF", "BACK"}) {
        CatalogRecord rec = Record(*h, name);
        // Entering either would revisit a directory already on the path. It fails with
        // IMAGE_ERROR_CATALOG_BROKEN and the current directory stays 2.
        EXPECT_FALSE(h->ChangeDirectory(rec)) << name;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN) << name;
        EXPECT_EQ(h->GetCurrentDir(), 2);
    }
}

// ---- Dates and the date column -------------------------------------------------------------------

TEST_F(AndosTest, DatesAreLocalMidnightAndTheColumnShowsTheWord)
{
    UtcZone utc;
    FatImageBuilder b = Fixture();
    FatEntry zero = FatEntry::File("ZERO", "", 0, 0);
    // A zero date word: the date column shows day and month 0 of 1980.
    b.RootEntry(5, zero);
    auto h = Open(b);
    const CatalogRecord file = Record(*h, "GAMES.BIN");
    EXPECT_EQ(h->ExtraColumnTitleId(), 722u);
    EXPECT_EQ(h->ExtraColumnText(file), u"15.03.1993");
    EXPECT_EQ(file.Date, 732153600);  // 1993-03-15 00:00 UTC
    const CatalogRecord z = Record(*h, "ZERO");
    EXPECT_EQ(h->ExtraColumnText(z), u"00.00.1980");
    // Day 0 of month 0 of 1980 normalises to 1979-11-30.
    EXPECT_EQ(z.Date, 312768000);
}

TEST_F(AndosTest, NewEntriesTakeTheirDateFromTheRecord)
{
    UtcZone utc;
    auto h = Open(Fixture());
    CatalogRecord rec;
    rec.Name = u"NEW.DAT";
    // 13:00 on the same day still encodes as 15.03.1993; the time of day is dropped.
    rec.Date = 732153600 + 3600 * 13;  // 1993-03-15 13:00
    h->EncodeEntry(rec, false);
    EXPECT_EQ(FatEntryDate(rec), FatImageBuilder::Date(15, 3, 1993));
    rec.RawSize = 0;
    // One second before 1980-01-01 UTC is 1979-12-31. The expected word has day 31, month 12 and
    // year bits 0, so a date before 1980 keeps its day and month with year field 0.
    rec.Date = 315532800 - 1;  // the last second of 1979
    h->EncodeEntry(rec, false);
    EXPECT_EQ(FatEntryDate(rec), uint16_t(31 | (12 << 5)));
}

// ---- File data --------------------------------------------------------------------------------------

TEST_F(AndosTest, FileDataFollowsAFragmentedChain)
{
    auto h = Open(Fixture());
    bool ok = false;
    // The data must come back in chain order 2 -> 4 -> 5, not in cluster order.
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "GAMES.BIN"), &ok), gamesData);
    EXPECT_TRUE(ok);
}

// A chain that ends before the length, loops, or leaves the volume is a
// format error, never a padded success; nothing hangs.
TEST_F(AndosTest, BrokenChainsFailWithBadFormat)
{
    struct Case {
        const char* what;
        uint16_t start;
        std::vector<std::pair<uint16_t, uint16_t>> links;
        uint32_t size;
    };
    // The 0xFFFFF size in the loop case would keep a walk going round 2 -> 3 -> 2 without a check.
    // 0x7FF and 0x400 lie beyond clusters 2..9, cluster 0 holds no data, and 0xFF8 is an end mark,
    // not a cluster.
    const Case cases[] = {
        {"ends early", 2, {{2, 3}, {3, 0xFFF}}, 5000},
        {"runs into a free cluster", 2, {{2, 0}}, 3000},
        {"loops", 2, {{2, 3}, {3, 2}}, 0xFFFFF},
        {"points past the volume", 2, {{2, 0x7FF}}, 5000},
        {"starts past the volume", 0x400, {}, 100},
        {"starts at cluster 0", 0, {}, 100},
        {"starts at a reserved end mark", 0xFF8, {}, 100},
    };
    for (const Case& c : cases) {
        FatImageBuilder b(FatImageBuilder::Andos(8));
        b.RootEntry(0, FatEntry::File("BROKEN", "", c.start, c.size));
        for (const auto& [n, v] : c.links)
            b.SetFat(n, v);
        auto h = Open(b);
        CatalogRecord rec = Record(*h, "BROKEN");
        std::vector<uint8_t> buffer(CBKFloppyImage_Prototype::RoundUpToSector(rec.Length));
        EXPECT_FALSE(h->LoadFileData(rec, buffer.data())) << c.what;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT) << c.what;
    }
}

// A deleted file's chain is gone: its data is taken only from the free
// clusters that follow its first one, never along the FAT, and only where
// every cluster it needs is free and lies inside the volume and the medium.
TEST_F(AndosTest, DeletedFilesAreReadOnlyFromFreeConsecutiveClusters)
{
    // Volume clusters 2..9; the image ends after cluster 8. LIVE owns 5 -> 6.
    FatImageBuilder b(FatImageBuilder::Andos(8), 12 * 512 + 7 * 2048);
    // The image is 12 sectors plus 7 clusters long, so the medium ends after cluster 8 while the
    // boot sector claims 2..9. The pattern fills clusters 2..8 so recovered bytes can be located.
    const std::vector<uint8_t> disk = Pattern(7 * 2048, 8);  // clusters 2..8
    b.RunData(2, disk);
    // LIVE owns 5 -> 6 and 4000 bytes, so those clusters are not free for a deleted file.
    b.RootEntry(0, FatEntry::File("LIVE", "", 5, 4000)).Chain({5, 6});
    struct Case {
        const char* name;
        uint16_t start;
        uint32_t size;
        bool recovers;
    };
    const Case cases[] = {
        {"FREE", 2, 3000, true},        // clusters 2, 3: free
        {"LAST", 8, 100, true},         // cluster 8: free, the medium's last
        {"EMPTY", 0, 0, true},          // needs no cluster
        {"REUSED", 5, 100, false},      // cluster 5 is LIVE's now
        {"RUNSINTO", 4, 3000, false},   // 4 free, 5 LIVE's
        {"OFFDISK", 8, 3000, false},    // 9 is in the volume, not on the medium
        {"OFFVOL", 9, 100, false},      // 9 is not on the medium
        {"PASTVOL", 0x20, 100, false},  // no cluster of the volume
        {"ZERO", 0, 100, false},        // cluster 0 holds no data
    };
    // Slot 0 is LIVE, so the deleted entries start at slot 1.
    size_t index = 1;
    for (const Case& c : cases) {
        FatEntry e = FatEntry::File(c.name, "", c.start, c.size);
        e.Deleted = true;
        b.RootEntry(index++, e);
    }
    auto h = Open(b);
    for (const Case& c : cases) {
        std::string listed = c.name;
        // A deleted entry lists with its first letter as 'x'.
        listed[0] = 'x';
        CatalogRecord rec = Record(*h, listed);
        ASSERT_TRUE(rec.Attr & ATTR_DELETED) << c.name;
        bool ok = false;
        const std::vector<uint8_t> data = testkit::ReadRecordData(*h, rec, &ok);
        EXPECT_EQ(ok, c.recovers) << c.name;
        if (c.recovers) {
            // Expected data starts (start - 2) × 2048 bytes into the pattern: FREE at 2 starts at
            // 0, LAST at 8 at 12288 and takes 100 bytes. EMPTY needs no bytes.
            const size_t at = c.size == 0 ? 0 : (c.start - 2) * 2048;
            EXPECT_EQ(data, std::vector<uint8_t>(disk.begin() + at, disk.begin() + at + c.size)) << c.name;
        } else {
            EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT) << c.name;
        }
    }
    // Cluster 5 is offset 3 × 2048 in the pattern, and 4000 bytes run on into cluster 6.
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "LIVE")),
              std::vector<uint8_t>(disk.begin() + 3 * 2048, disk.begin() + 3 * 2048 + 4000));
}

TEST_F(AndosTest, DirectoriesAndEmptyFilesHaveNoData)
{
    FatImageBuilder b = Fixture();
    b.RootEntry(5, FatEntry::File("EMPTY", "", 0, 0));
    auto h = Open(b);
    bool ok = false;
    // An empty file reads as success with no bytes; a directory is refused with
    // IMAGE_ERROR_NOT_A_FILE.
    EXPECT_TRUE(testkit::ReadRecordData(*h, Record(*h, "EMPTY"), &ok).empty());
    EXPECT_TRUE(ok);
    CatalogRecord games = Record(*h, "GAMES");
    uint8_t buffer[512];
    EXPECT_FALSE(h->LoadFileData(games, buffer));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);
}

// ---- Adding -----------------------------------------------------------------------------------------------

TEST_F(AndosTest, AddedFileTakesAscendingFreeClustersInBothFats)
{
    UtcZone utc;
    auto h = Open(Fixture());  // free: 6 (deleted OLD.BAK), 7, 8, 9
    const std::vector<uint8_t> data = Pattern(4100, 7);
    // squeeze starts true so the check below shows that the add sets it to false.
    bool squeeze = true;
    CatalogRecord added;
    ASSERT_TRUE(testkit::AddBytes(*h, "NEW.DAT", data, squeeze, 0123, &added)) << h->GetErrorCode();
    EXPECT_FALSE(squeeze);
    // Free clusters are 6, 7, 8, 9. 4100 bytes need 3 clusters (4096 < 4100), so the chain is 6 ->
    // 7 -> 8 and 9 stays free.
    EXPECT_EQ(added.StartBlock, 6u);

    FatImageBuilder b = Fixture();
    const RawImage disk = Disk();
    EXPECT_EQ(b.Fat(disk, 0, 6), 7);
    EXPECT_EQ(b.Fat(disk, 0, 7), 8);
    EXPECT_EQ(b.Fat(disk, 0, 8), 0xFFF);
    EXPECT_EQ(b.Fat(disk, 0, 9), 0);
    EXPECT_EQ(b.FatBytes(disk, 0), b.FatBytes(disk, 1));
    EXPECT_EQ(disk.Slice(b.ClusterAt(6), 4100), data);
    // The last cluster holds 4100 - 4096 = 4 bytes; its other 2044 bytes must be zero.
    EXPECT_EQ(disk.Slice(b.ClusterAt(8) + 4, 2044), std::vector<uint8_t>(2044, 0));

    // The entry went into the first free slot: the deleted entry's.
    const std::vector<uint8_t> entry = b.RootEntryBytes(disk, 3);
    // The name is padded with spaces into 8 + 3 bytes.
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 11), "NEW     DAT");
    // Byte 21 is 0: the file lies in the root. Word 22 is the load address, word 26 the first
    // cluster and word 28 the length.
    EXPECT_EQ(entry[21], 0);
    EXPECT_EQ(entry[22] | (entry[23] << 8), 0123);
    EXPECT_EQ(entry[26] | (entry[27] << 8), 6);
    EXPECT_EQ(entry[28] | (entry[29] << 8), 4100);

    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "NEW.DAT")), data);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "GAMES.BIN")), gamesData);
}

TEST_F(AndosTest, ClusterCountsOfNewFiles)
{
    struct Case {
        size_t length;
        uint16_t lastCluster;  // of a chain from cluster 2 on an empty volume
        int32_t freeAfter;
    };
    // Even 0 bytes take one cluster. 1 and 2048 bytes take one, and 2049 take two (2 -> 3),
    // leaving 7 or 6 of 8 free.
    for (const Case c : {Case{0, 2, 7}, Case{1, 2, 7}, Case{2048, 2, 7}, Case{2049, 3, 6}}) {
        auto h = Open(FatImageBuilder(FatImageBuilder::Andos(8)));
        bool squeeze = false;
        ASSERT_TRUE(testkit::AddBytes(*h, "F", Pattern(c.length, 3), squeeze)) << c.length;
        FatImageBuilder b(FatImageBuilder::Andos(8));
        const RawImage disk = Disk();
        EXPECT_EQ(b.Fat(disk, 0, c.lastCluster), 0xFFF) << c.length;
        EXPECT_EQ(b.Fat(disk, 0, c.lastCluster + 1), 0) << c.length;
        ASSERT_TRUE(h->LoadCatalog());
        // The prefix "кластер" matches both the singular and plural forms of the word in the
        // summary.
        EXPECT_NE(h->SpaceSummary().find(FormatWide(u"Свободно: %d кластер", c.freeAfter)), std::u16string::npos)
            << c.length;
        EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "F")), Pattern(c.length, 3));
    }
}

// The free space shown is the FAT's: an empty file takes a cluster, and a
// disk whose clusters are all taken refuses every new file, an empty one
// too, as full.
TEST_F(AndosTest, FreeSpaceIsWhatTheFatHasFree)
{
    auto h = Open(Fixture());  // free: 6, 7, 8, 9
    FatImageBuilder b = Fixture();
    bool squeeze = false;
    // Each empty file takes a cluster, so the three use 6, 7 and 8, leaving only 9.
    for (const char* name : {"E1", "E2", "E3"})
        ASSERT_TRUE(testkit::AddBytes(*h, name, {}, squeeze)) << name << " " << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    const RawImage disk = Disk();
    int32_t fatFree = 0;
    for (uint32_t n = 2; n <= 9; ++n)
        fatFree += b.Fat(disk, 0, n) == 0 ? 1 : 0;
    EXPECT_EQ(fatFree, 1);
    // 112 slots minus 4 fixture entries minus 3 new ones leaves 105.
    EXPECT_EQ(h->SpaceSummary(),
              u"Свободно в каталоге: 105 записей из 112. Свободно: 1 кластер / 2048 байтов из 8 / 16384");
    EXPECT_EQ(h->FreeSpaceBytes(), 2048);

    // 2049 bytes need 2 clusters with 1 free, so the add is refused.
    EXPECT_FALSE(testkit::AddBytes(*h, "TWO", Pattern(2049, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    ASSERT_TRUE(testkit::AddBytes(*h, "LAST", Pattern(2048, 1), squeeze)) << h->GetErrorCode();
    EXPECT_EQ(h->FreeSpaceBytes(), 0);
    const RawImage full = Disk();
    // With no cluster left, even 0 bytes are refused, since an empty file also needs a cluster.
    for (size_t length : {size_t(1), size_t(0)}) {
        EXPECT_FALSE(testkit::AddBytes(*h, "MORE", Pattern(length, 1), squeeze)) << length;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL) << length;
        EXPECT_FALSE(squeeze);
    }
    // The refused adds wrote nothing to the image.
    EXPECT_TRUE(Disk().bytes() == full.bytes());
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->FreeSpaceBytes(), 0);
}

TEST_F(AndosTest, AddingIntoASubDirectoryNamesItAsParent)
{
    auto h = Open(Fixture());
    ASSERT_TRUE(EnterDir(*h, "GAMES"));
    bool squeeze = false;
    ASSERT_TRUE(testkit::AddBytes(*h, "SUB.TXT", Pattern(10, 4), squeeze));
    // The new entry takes root slot 3, the first free one (deleted OLD.BAK). Byte 21 = 1 names the
    // current directory as its parent.
    EXPECT_EQ(FatImageBuilder(FatImageBuilder::Andos(8)).RootEntryBytes(Disk(), 3)[21], 1);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"INNER.TXT", "SUB.TXT"}));
    ASSERT_TRUE(GoUp(*h));
    // In the root, SUB.TXT is not listed, since its parent byte is 1.
    EXPECT_EQ(testkit::FindRecord(*h, "SUB.TXT"), nullptr);
}

TEST_F(AndosTest, AddRefusals)
{
    auto h = Open(Fixture());
    bool squeeze = true;
    CatalogRecord existing;
    EXPECT_FALSE(testkit::AddBytes(*h, "GAMES.BIN", Pattern(3, 1), squeeze, 01000, &existing));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_FALSE(squeeze);
    // On FILE_EXISTS the caller's record is filled from the entry already on the disk.
    EXPECT_EQ(existing.Length, 5000u);  // the record now describes the file on the disk
    EXPECT_EQ(existing.StartBlock, 2u);

    // A file may take the name of a directory.
    EXPECT_TRUE(testkit::AddBytes(*h, "GAMES", Pattern(3, 1), squeeze));

    const RawImage before = Disk();
    // GAMES took cluster 6, leaving 7, 8 and 9. 3 × 2048 + 1 bytes need 4 clusters, so the add
    // fails as full.
    EXPECT_FALSE(testkit::AddBytes(*h, "HUGE", Pattern(3 * 2048 + 1, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_FALSE(squeeze);

    CatalogRecord dirRec;
    dirRec.Name = u"D";
    dirRec.Attr = ATTR_DIR;
    dirRec.Kind = KIND_DIR;
    uint8_t none[512] = {};
    // A directory record given to AddFile is refused, and the image is byte-for-byte as before the
    // HUGE attempt.
    EXPECT_FALSE(h->AddFile(dirRec, none, squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);
    EXPECT_EQ(Disk().bytes(), before.bytes());
}

TEST_F(AndosTest, FullRootDirectoryRefusesNewEntries)
{
    FatImageBuilder b(FatImageBuilder::Andos(8));
    // All 112 root slots hold live entries, so neither a file nor a directory finds a slot.
    for (size_t i = 0; i < 112; ++i)
        b.RootEntry(i, FatEntry::File("E" + std::to_string(i), "", 0, 0));
    auto h = Open(b);
    bool squeeze = false;
    EXPECT_FALSE(testkit::AddBytes(*h, "ONE", Pattern(1, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
    CatalogRecord d;
    d.Name = u"DIR";
    d.Attr = ATTR_DIR;
    d.Kind = KIND_DIR;
    EXPECT_FALSE(h->MakeDirectory(d));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
}

// Clusters that a file would need but the FAT has no room for: the add
// fails and the FAT is as before the call.
TEST_F(AndosTest, AddFailuresLeaveTheDiskAsBefore)
{
    {
        // The sizes of the files leave 4 clusters, the FAT has only 2 free
        // (lost clusters): the FAT decides, and the file is refused as too big.
        FatImageBuilder b = Fixture();
        // Marks 8 and 9 as used with no entry owning them, leaving 6 and 7 free. The 3 clusters
        // needed make the add fail as DISK_FULL.
        b.SetFat(8, 0xFFF).SetFat(9, 0xFFF);
        auto h = Open(b);
        const RawImage before = Disk();
        bool squeeze = false;
        EXPECT_FALSE(testkit::AddBytes(*h, "BIG", Pattern(3 * 2048, 5), squeeze));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
        const RawImage after = Disk();
        EXPECT_EQ(b.FatBytes(after, 0), b.FatBytes(before, 0));
        EXPECT_EQ(after.Slice(b.RootAt(), 112 * 32), before.Slice(b.RootAt(), 112 * 32));
        // Not even the free clusters were written to.
        EXPECT_EQ(after.bytes(), before.bytes());
        // The in-memory FAT was put back too: a fitting file still goes to 6.
        CatalogRecord rec;
        // A file that fits still starts at 6: the failed add gave back what it took in memory.
        ASSERT_TRUE(testkit::AddBytes(*h, "SMALL", Pattern(10, 5), squeeze, 01000, &rec));
        EXPECT_EQ(rec.StartBlock, 6u);
    }
    for (int failing : {1, 2, 3, 4, 5}) {
        // Writes 1-2: data clusters; 3: first FAT; 4: second FAT; 5: root.
        auto h = Open(Fixture());
        const RawImage before = Disk();
        bkhooks::CFileFaults faults;
        faults.OnlyFor(path);
        faults.FailWrite(failing);
        bool squeeze = false;
        {
            bkhooks::CScopedMediumHooks on(faults);
            EXPECT_FALSE(testkit::AddBytes(*h, "NEW", Pattern(3000, 6), squeeze)) << failing;
        }
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE) << failing;
        FatImageBuilder b = Fixture();
        const RawImage after = Disk();
        EXPECT_EQ(b.FatBytes(after, 0), b.FatBytes(before, 0)) << failing;
        EXPECT_EQ(b.FatBytes(after, 1), b.FatBytes(before, 1)) << failing;
        EXPECT_EQ(after.Slice(b.RootAt(), 112 * 32), before.Slice(b.RootAt(), 112 * 32)) << failing;
        // Nothing is left behind in memory either.
        CatalogRecord rec;
        // Adding the same name again succeeds at cluster 6. A leftover entry from the failed
        // attempt would give FILE_EXISTS, and leftover FAT marks would move the start.
        ASSERT_TRUE(testkit::AddBytes(*h, "NEW", Pattern(3000, 6), squeeze, 01000, &rec)) << failing;
        EXPECT_EQ(rec.StartBlock, 6u);
        ASSERT_TRUE(h->LoadCatalog());
        EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "NEW")), Pattern(3000, 6));
    }
}

// A boot sector that promises more sectors than the medium holds: only the
// clusters on the medium count, an add that does not fit them is refused
// before any byte is written, and data is never placed past the medium's end.
TEST_F(AndosTest, NoClusterIsPlacedPastTheMedium)
{
    // The boot sector claims 8 clusters, but the file holds 12 sectors plus 2 clusters. The
    // summary counts only those 2.
    FatImageBuilder b(FatImageBuilder::Andos(8), 12 * 512 + 2 * 2048);  // clusters 2 and 3 on the medium
    auto h = Open(b);
    EXPECT_EQ(h->SpaceSummary(),
              u"Свободно в каталоге: 112 записей из 112. Свободно: 2 кластера / 4096 байтов из 2 / 4096");
    EXPECT_EQ(h->FreeSpaceBytes(), 2 * 2048);
    bool squeeze = false;
    EXPECT_FALSE(testkit::AddBytes(*h, "BIG", Pattern(3 * 2048, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    // The refused add left the image exactly as built.
    EXPECT_EQ(Disk().bytes(), b.Image().bytes());
    CatalogRecord rec;
    ASSERT_TRUE(testkit::AddBytes(*h, "FITS", Pattern(2 * 2048, 1), squeeze, 01000, &rec));
    // Filling both clusters does not grow the image file.
    EXPECT_EQ(std::filesystem::file_size(path), 12u * 512 + 2 * 2048);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "FITS")), Pattern(2 * 2048, 1));
}

// ---- Removing ----------------------------------------------------------------------------------------------

TEST_F(AndosTest, RemovingAFileFreesItsChain)
{
    auto h = Open(Fixture());
    CatalogRecord rec = Record(*h, "GAMES.BIN");
    ASSERT_TRUE(h->RemoveFile(rec, false)) << h->GetErrorCode();
    FatImageBuilder b = Fixture();
    const RawImage disk = Disk();
    for (uint32_t n : {2u, 4u, 5u})
        EXPECT_EQ(b.Fat(disk, 0, n), 0) << n;
    EXPECT_EQ(b.Fat(disk, 0, 3), 0xFFF);  // INNER.TXT keeps its cluster
    EXPECT_EQ(b.FatBytes(disk, 0), b.FatBytes(disk, 1));
    EXPECT_EQ(b.RootEntryBytes(disk, 0)[0], 0xE5);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_TRUE(Record(*h, "xAMES.BIN").Attr & ATTR_DELETED);
    // 4 clusters were free before, plus 3 freed, makes 7.
    EXPECT_NE(h->SpaceSummary().find(u"Свободно: 7 кластеров"), std::u16string::npos);

    // A deleted entry is removed without any change.
    CatalogRecord gone = Record(*h, "xAMES.BIN");
    const RawImage before = Disk();
    EXPECT_TRUE(h->RemoveFile(gone, false));
    EXPECT_EQ(Disk().bytes(), before.bytes());
}

TEST_F(AndosTest, RemovingAFileWithoutClustersLeavesTheReservedEntries)
{
    FatImageBuilder b = Fixture();
    // A file with cluster 0 has no chain. Removing it must not walk from cluster 0 and clear
    // reserved entries 0 and 1, so the FAT stays as built.
    b.RootEntry(5, FatEntry::File("EMPTY", "", 0, 0));
    auto h = Open(b);
    CatalogRecord rec = Record(*h, "EMPTY");
    ASSERT_TRUE(h->RemoveFile(rec, false));
    const RawImage disk = Disk();
    EXPECT_EQ(b.Fat(disk, 0, 0), 0xFF9);
    EXPECT_EQ(b.Fat(disk, 0, 1), 0xFFF);
    EXPECT_EQ(b.FatBytes(disk, 0), b.FatBytes(b.Image(), 0));
}

TEST_F(AndosTest, ReadOnlyHiddenAndSystemFilesNeedForce)
{
    // Each of attributes 0x01, 0x02 and 0x04 blocks a plain removal with IMAGE_ERROR_PROTECTED.
    // force = true removes the file and frees cluster 6.
    for (uint8_t attr : {0x01, 0x02, 0x04}) {
        FatImageBuilder b = Fixture();
        FatEntry e = FatEntry::File("KEPT", "", 6, 10);
        e.Attr = attr;
        b.RootEntry(5, e).Chain({6});
        auto h = Open(b);
        CatalogRecord rec = Record(*h, "KEPT");
        EXPECT_FALSE(h->RemoveFile(rec, false)) << int(attr);
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_PROTECTED) << int(attr);
        EXPECT_TRUE(h->RemoveFile(rec, true)) << int(attr);
        EXPECT_EQ(b.Fat(Disk(), 0, 6), 0) << int(attr);
    }
}

TEST_F(AndosTest, RemoveRefusals)
{
    auto h = Open(Fixture());
    CatalogRecord dirRec = Record(*h, "GAMES");
    EXPECT_FALSE(h->RemoveFile(dirRec, true));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);
    CatalogRecord ghost = Record(*h, "GAMES.BIN");
    // A changed first raw byte makes the record match no entry on the disk, so removal reports
    // IMAGE_ERROR_FILE_NOT_FOUND.
    ghost.Raw[0] = 'Q';
    EXPECT_FALSE(h->RemoveFile(ghost, true));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
}

TEST_F(AndosTest, FailedRemovalWriteLeavesTheDiskAsBefore)
{
    // Whichever of the first three writes fails, the image stays byte-for-byte as before.
    for (int failing : {1, 2, 3}) {
        auto h = Open(Fixture());
        const RawImage before = Disk();
        CatalogRecord rec = Record(*h, "GAMES.BIN");
        bkhooks::CFileFaults faults;
        faults.OnlyFor(path);
        faults.FailWrite(failing);
        {
            bkhooks::CScopedMediumHooks on(faults);
            EXPECT_FALSE(h->RemoveFile(rec, false)) << failing;
        }
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
        EXPECT_EQ(Disk().bytes(), before.bytes()) << failing;
    }
}

// A delete whose writes fail part way, once or from some write on: the
// disk, read afresh, never lists the file on clusters that are free, and
// the next file added takes none of a listed file's clusters.
TEST_F(AndosTest, FailedRemovalNeverLeavesAnEntryOnFreeClusters)
{
    for (const bool once : {true, false}) {
        for (int failing : {1, 2, 3}) {
            SCOPED_TRACE((once ? "once at write " : "from write ") + std::to_string(failing));
            {
                auto h = Open(Fixture());
                CatalogRecord rec = Record(*h, "GAMES.BIN");
                bkhooks::CFileFaults faults;
                faults.OnlyFor(path);
                // once fails only the given write; otherwise that write and all later ones fail.
                once ? faults.FailWrite(failing) : faults.FailWritesFrom(failing);
                bkhooks::CScopedMediumHooks on(faults);
                EXPECT_FALSE(h->RemoveFile(rec, false));
                EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
            }
            // A fresh handler reads the image as the failed removal left it, with no memory of the
            // attempt.
            auto h = testkit::OpenHandler<AndosProbe>(testkit::MakeParseResult(path, OS_ANDOS));
            ASSERT_TRUE(h->LoadCatalog());
            bool squeeze = false;
            // Four clusters are free after the fixture. PROBE takes three, and GAMES.BIN (if still
            // listed) and INNER.TXT must still read back whole, so PROBE took none of their
            // clusters.
            ASSERT_TRUE(testkit::AddBytes(*h, "PROBE", Pattern(3 * 2048, 9), squeeze)) << h->GetErrorCode();
            ASSERT_TRUE(h->LoadCatalog());
            EXPECT_TRUE(testkit::ReadRecordData(*h, Record(*h, "PROBE")) == Pattern(3 * 2048, 9));
            if (const CatalogRecord* games = testkit::FindRecord(*h, "GAMES.BIN")) {
                EXPECT_TRUE(testkit::ReadRecordData(*h, *games) == gamesData) << "GAMES.BIN";
            }
            ASSERT_TRUE(EnterDir(*h, "GAMES"));
            EXPECT_TRUE(testkit::ReadRecordData(*h, Record(*h, "INNER.TXT")) == innerData) << "INNER.TXT";
        }
    }
}

// ---- Directories --------------------------------------------------------------------------------------------

constexpr auto DirRecord = testkit::DirectoryRecord;

TEST_F(AndosTest, MakeDirectoryTakesTheFirstFreeNumber)
{
    auto h = Open(Fixture());  // numbers 1 and 2 in use
    CatalogRecord d = DirRecord(u"NEWDIR");
    ASSERT_TRUE(h->MakeDirectory(d)) << h->GetErrorCode();
    // Numbers 1 and 2 belong to GAMES and LINK, so 3 is the first free one. The entry goes into
    // slot 3, OLD.BAK's deleted slot.
    EXPECT_EQ(d.DirNum, 3);
    const std::vector<uint8_t> entry = FatImageBuilder(FatImageBuilder::Andos(8)).RootEntryBytes(Disk(), 3);
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 11), "NEWDIR     ");
    EXPECT_EQ(entry[11], 0x08);  // as ANDOS marks its directories; the fixture's own carry 0x10
    // Byte 20 holds the directory's own number and byte 21 its parent, 0 for the root.
    EXPECT_EQ(entry[20], 3);
    EXPECT_EQ(entry[21], 0);

    ASSERT_TRUE(h->LoadCatalog());
    ASSERT_TRUE(EnterDir(*h, "NEWDIR"));
    EXPECT_TRUE(testkit::ListedNames(*h).empty());
    CatalogRecord inner = DirRecord(u"A LONG DIRECTORY NAME");
    ASSERT_TRUE(h->MakeDirectory(inner));
    // Numbers are shared by the whole volume, so the directory inside NEWDIR gets 4.
    EXPECT_EQ(inner.DirNum, 4);
    ASSERT_TRUE(h->LoadCatalog());
    // "A LONG DIRECTORY NAME" is cropped to its first 11 characters, "A LONG DIRE", with no
    // extension split off.
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"A LONG DIRE"});
    EXPECT_EQ(ToUtf8(Record(*h, "A LONG DIRE").Name).size(), 11u);
}

TEST_F(AndosTest, MakeDirectoryOverAnExistingName)
{
    auto h = Open(Fixture());
    CatalogRecord d = DirRecord(u"GAMES");
    EXPECT_FALSE(h->MakeDirectory(d));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_EXISTS);
    // On DIR_EXISTS the record gets the existing directory's number 1.
    EXPECT_EQ(d.DirNum, 1);

    // A file of that name is no directory to enter: the caller must not
    // go on into the root.
    FatImageBuilder b = Fixture();
    b.RootEntry(5, FatEntry::File("DOCS", "", 0, 0));
    h = Open(b);
    const RawImage before = Disk();
    CatalogRecord f = DirRecord(u"DOCS");
    EXPECT_FALSE(h->MakeDirectory(f));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(Disk().bytes(), before.bytes());

    // A full root still leads into the directory that is there (OLD.BAK's
    // deleted entry taken too).
    FatImageBuilder full = Fixture();
    // Slots 3..111 are filled, except 4 where LINK stays. Even with no free slot, an existing name
    // gives DIR_EXISTS and its number, not CATALOG_FULL.
    for (size_t i = 3; i < 112; ++i) {
        if (i != 4)
            full.RootEntry(i, FatEntry::File("E" + std::to_string(i), "", 0, 0));
    }
    h = Open(full);
    CatalogRecord again = DirRecord(u"GAMES");
    EXPECT_FALSE(h->MakeDirectory(again));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_EXISTS);
    EXPECT_EQ(again.DirNum, 1);
}

TEST_F(AndosTest, RemoveSubdirNeedsAnEmptyDirectory)
{
    FatImageBuilder b = Fixture();
    FatEntry ghost = FatEntry::File("GHOST", "", 0, 0);
    // GHOST is a deleted entry in directory 2. A copy of it in directory 3 makes EMPTYDIR's only
    // child a deleted one.
    ghost.Byte21 = 2;
    ghost.Deleted = true;
    b.RootEntry(5, FatEntry::AndosDir("EMPTYDIR", 3)).RootEntry(6, ghost);
    FatEntry ghostInEmpty = ghost;
    ghostInEmpty.Byte21 = 3;
    b.RootEntry(7, ghostInEmpty);
    auto h = Open(b);

    CatalogRecord games = Record(*h, "GAMES");
    // GAMES still holds live INNER.TXT, so it cannot be removed.
    EXPECT_FALSE(h->RemoveSubdir(games));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_NOT_EMPTY);

    CatalogRecord empty = Record(*h, "EMPTYDIR");  // only a deleted child
    ASSERT_TRUE(h->RemoveSubdir(empty)) << h->GetErrorCode();
    // Deleted children do not count: EMPTYDIR goes, and its slot 5 starts with 0xE5.
    EXPECT_EQ(b.RootEntryBytes(Disk(), 5)[0], 0xE5);

    CatalogRecord file = Record(*h, "GAMES.BIN");
    EXPECT_FALSE(h->RemoveSubdir(file));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);
}

TEST_F(AndosTest, RemovingTheLastChildLetsTheDirectoryGo)
{
    auto h = Open(Fixture());
    ASSERT_TRUE(EnterDir(*h, "GAMES"));
    CatalogRecord inner = Record(*h, "INNER.TXT");
    ASSERT_TRUE(h->RemoveFile(inner, false));
    ASSERT_TRUE(GoUp(*h));
    CatalogRecord games = Record(*h, "GAMES");
    EXPECT_TRUE(h->RemoveSubdir(games)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_TRUE(Record(*h, "xAMES").Attr & ATTR_DELETED);
}

// A deleted entry keeps its name, date, clusters and size, but bytes 20 and
// 21 are cleared with byte 0, as ANDOS leaves them: it lies in no directory
// and is no directory any more.
TEST_F(AndosTest, DeletionClearsTheDirectoryBytes)
{
    auto h = Open(Fixture());
    const RawImage before = Disk();
    FatImageBuilder b = Fixture();
    ASSERT_TRUE(EnterDir(*h, "GAMES"));
    CatalogRecord inner = Record(*h, "INNER.TXT");
    ASSERT_TRUE(h->RemoveFile(inner, false));
    ASSERT_TRUE(GoUp(*h));
    CatalogRecord games = Record(*h, "GAMES");
    ASSERT_TRUE(h->RemoveSubdir(games)) << h->GetErrorCode();
    const RawImage after = Disk();
    // Slot 1 is GAMES and slot 2 INNER.TXT. Each must equal its old bytes with byte 0 set to 0xE5
    // and bytes 20 and 21 set to 0.
    for (size_t index : {1u, 2u}) {
        std::vector<uint8_t> expected = b.RootEntryBytes(before, index);
        expected[0] = 0xE5;
        expected[20] = 0;
        expected[21] = 0;
        EXPECT_EQ(b.RootEntryBytes(after, index), expected) << index;
    }

    // Both list in the root: the file as a deleted file, the directory as
    // a deleted directory.
    ASSERT_TRUE(h->LoadCatalog());
    // INNER.TXT's parent byte is now 0, so it lists in the root.
    EXPECT_EQ(Record(*h, "xNNER.TXT").Attr, ATTR_DELETED | ATTR_ARCHIVE);
    EXPECT_EQ(Record(*h, "xAMES").Attr, ATTR_DELETED | ATTR_DIR);
    EXPECT_EQ(Record(*h, "xAMES").Kind, KIND_DIR);

    // A new directory that gets the removed one's number starts empty.
    CatalogRecord fresh = DirRecord(u"FRESH");
    ASSERT_TRUE(h->MakeDirectory(fresh)) << h->GetErrorCode();
    // Number 1 is free again. FRESH lists nothing because INNER.TXT's cleared byte 21 no longer
    // ties it to number 1.
    EXPECT_EQ(fresh.DirNum, 1);
    ASSERT_TRUE(h->LoadCatalog());
    ASSERT_TRUE(EnterDir(*h, "FRESH"));
    EXPECT_TRUE(testkit::ListedNames(*h).empty());
}

// A directory that ANDOS deleted: byte 0 0xE5, its directory attribute
// (0x08 as ANDOS writes it, or 0x10), no cluster, bytes 20 and 21 cleared.
// It lists in the root as a deleted directory, never as a file.
TEST_F(AndosTest, DeletedDirectoriesListAsDeletedDirectories)
{
    FatImageBuilder b = Fixture();
    for (const uint8_t attr : {uint8_t(0x08), uint8_t(0x10)}) {
        FatEntry gone = FatEntry::AndosDir(attr == 0x08 ? "PRINC" : "FONTS", 0);
        gone.Attr = attr;
        gone.Deleted = true;
        b.RootEntry(attr == 0x08 ? 5 : 6, gone);
    }
    // A deleted file keeps its cluster and is still a file.
    FatEntry file = FatEntry::File("ZERO", "", 0, 0);
    file.Deleted = true;
    b.RootEntry(7, file);
    auto h = Open(b);
    struct Case {
        const char* name;
        uint32_t attr;
        int32_t kind;
    };
    // A deleted 0x08 directory gets ATTR_VOLUME as well as ATTR_DIR; a deleted 0x10 directory gets
    // ATTR_DIR only.
    for (const Case c : {Case{"xRINC", ATTR_DELETED | ATTR_DIR | ATTR_VOLUME, KIND_DIR},
                         Case{"xONTS", ATTR_DELETED | ATTR_DIR, KIND_DIR},
                         Case{"xERO", ATTR_DELETED | ATTR_ARCHIVE, KIND_FILE}}) {
        const CatalogRecord rec = Record(*h, c.name);
        EXPECT_EQ(rec.Attr, c.attr) << c.name;
        EXPECT_EQ(rec.Kind, c.kind) << c.name;
        EXPECT_EQ(rec.ParentDir, 0) << c.name;
        EXPECT_EQ(rec.SizeBlocks, 0u) << c.name;
    }
    CatalogRecord gone = Record(*h, "xRINC");
    uint8_t buffer[512];
    EXPECT_FALSE(h->LoadFileData(gone, buffer));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);
    const RawImage before = Disk();
    // Removing a directory that is already deleted succeeds and writes nothing.
    EXPECT_TRUE(h->RemoveSubdir(gone));
    EXPECT_TRUE(Disk().bytes() == before.bytes());
    CatalogRecord listed;
    std::vector<std::string> deletedDirs;
    for (bool more = h->FirstListed(listed); more; more = h->NextListed(listed))
        if ((listed.Attr & (ATTR_DELETED | ATTR_DIR)) == (ATTR_DELETED | ATTR_DIR))
            deletedDirs.push_back(ToUtf8(listed.Name));
    EXPECT_EQ(deletedDirs, (std::vector<std::string>{"xRINC", "xONTS"}));
}

// Entries of one name in one directory, as a disk may hold them: delete,
// rename and address change act on the entry selected, and a rename onto a
// name that another entry holds is refused as adding and MakeDirectory
// refuse it (a file may still take a directory's name).
TEST_F(AndosTest, ChangesActOnTheSelectedOfEntriesOfOneName)
{
    FatImageBuilder b = Fixture();
    b.RootEntry(5, FatEntry::File("TWIN", "BIN", 6, 10)).FileData({6}, Pattern(10, 6));
    b.RootEntry(6, FatEntry::File("TWIN", "BIN", 7, 10)).FileData({7}, Pattern(10, 7));
    b.RootEntry(7, FatEntry::File("OTHER", "", 0, 0));
    auto h = Open(b);
    // Catalog index 0 is the up record and root slot 2 (INNER.TXT) is not listed, so slots 5 and 6
    // are indices 5 and 6.
    CatalogRecord first = h->GetCatalog()[5];
    CatalogRecord second = h->GetCatalog()[6];
    ASSERT_EQ(ToUtf8(first.Name), "TWIN.BIN");
    ASSERT_EQ(ToUtf8(second.Name), "TWIN.BIN");

    second.LoadAddr = 0160000;
    ASSERT_TRUE(h->UpdateEntry(second)) << h->GetErrorCode();
    EXPECT_EQ(b.RootEntryBytes(Disk(), 5), b.RootEntryBytes(b.Image(), 5));
    // 0160000 has high byte 0xE0 at byte 23 of slot 6; slot 5 is still as built.
    EXPECT_EQ(b.RootEntryBytes(Disk(), 6)[23], 0xE0);
    ASSERT_TRUE(h->RemoveFile(second, false)) << h->GetErrorCode();
    EXPECT_EQ(b.RootEntryBytes(Disk(), 5), b.RootEntryBytes(b.Image(), 5));
    EXPECT_EQ(b.RootEntryBytes(Disk(), 6)[0], 0xE5);
    // Only the second TWIN's cluster 7 is freed; the first keeps 6.
    EXPECT_EQ(b.Fat(Disk(), 0, 6), 0xFFF);
    EXPECT_EQ(b.Fat(Disk(), 0, 7), 0);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "TWIN.BIN")), Pattern(10, 6));

    struct Case {
        const char* from;
        const char16_t* to;
        bool refused;
    };
    // Renames onto a name held by another entry are refused, except a file taking a directory's
    // name.
    const Case cases[] = {
        {"OTHER", u"TWIN.BIN", true},   // another file's name
        {"GAMES", u"LINK", true},       // another directory's name
        {"GAMES", u"OTHER", true},      // a file's name for a directory
        {"OTHER", u"GAMES", false},     // a file may take a directory's name
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(h->LoadCatalog());
        const RawImage before = Disk();
        EXPECT_EQ(testkit::RenameListed(*h, c.from, c.to), c.refused ? IMAGE_ERROR_FILE_EXISTS : IMAGE_ERROR_OK)
            << c.from;
        if (c.refused) {
            EXPECT_EQ(Disk().bytes(), before.bytes()) << c.from;
        }
    }
}

// ---- Rename and load address ------------------------------------------------------------------------------

TEST_F(AndosTest, RenameRewritesNameAndCropsIt)
{
    auto h = Open(Fixture());
    CatalogRecord rec = Record(*h, "GAMES.BIN");
    rec.Name = u"VERYLONGNAME.TEXT";
    ASSERT_TRUE(h->UpdateEntry(rec)) << h->GetErrorCode();
    const std::vector<uint8_t> entry = FatImageBuilder(FatImageBuilder::Andos(8)).RootEntryBytes(Disk(), 0);
    // The expected bytes keep the first seven letters and the last of the name ("VERYLONE"), and
    // the first two and the last of the extension ("TET").
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 11), "VERYLONETET");
    EXPECT_EQ(entry[26], 2);  // nothing else changes
    EXPECT_EQ(entry[28] | (entry[29] << 8), 5000);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "VERYLONE.TET")), gamesData);

    CatalogRecord dirRec = Record(*h, "GAMES");
    dirRec.Name = u"PROGRAMS";
    ASSERT_TRUE(h->UpdateEntry(dirRec));
    ASSERT_TRUE(h->LoadCatalog());
    // A renamed directory keeps its number 1.
    EXPECT_EQ(Record(*h, "PROGRAMS").DirNum, 1);
}

// BK code 0xE5 is the Cyrillic capital "Е": as the first name byte it is
// the mark of a deleted entry.
TEST_F(AndosTest, NoNameTurnsIntoTheDeletedMark)
{
    auto h = Open(Fixture());
    const std::vector<uint8_t> before = Disk().bytes();
    bool needSqueeze = false;
    // A name starting with Е is refused as IMAGE_ERROR_BAD_NAME for adding, for MakeDirectory and
    // for a rename of a file or a directory. The image stays unchanged.
    EXPECT_FALSE(testkit::AddBytes(*h, "ЕЖИК.TXT", Pattern(10, 7), needSqueeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_NAME);
    CatalogRecord dir = DirRecord(u"ЕЛКИ");
    EXPECT_FALSE(h->MakeDirectory(dir));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_NAME);
    for (const char* name : {"GAMES.BIN", "GAMES"}) {
        CatalogRecord rec = Record(*h, name);
        rec.Name = u"ЕЛЬ";
        EXPECT_FALSE(h->UpdateEntry(rec)) << name;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_NAME) << name;
    }
    EXPECT_EQ(Disk().bytes(), before);
    // Elsewhere in a name, and in lower case (0xC5), it is a letter.
    ASSERT_TRUE(testkit::AddBytes(*h, "ЖЕЕ.ЕЕЕ", Pattern(10, 7), needSqueeze)) << h->GetErrorCode();
    ASSERT_TRUE(testkit::AddBytes(*h, "ежик", Pattern(10, 8), needSqueeze)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "ежик")), Pattern(10, 8));
    EXPECT_EQ(Record(*h, "ежик").Attr & ATTR_DELETED, 0u);
}

// Changing only the load address keeps name bytes that do not survive a
// trip through the character table.
TEST_F(AndosTest, AddressChangeKeepsTheStoredNameBytes)
{
    FatImageBuilder b = Fixture();
    // Name bytes 0x01 and 0x85 follow 'A'; the record is the last one in the catalog, the entry in
    // slot 5.
    FatEntry odd = FatEntry::File(std::string("A\x01\x85", 3), "", 6, 10);
    b.RootEntry(5, odd).Chain({6});
    auto h = Open(b);
    CatalogRecord rec = h->GetCatalog().back();
    rec.LoadAddr = 0157000;
    ASSERT_TRUE(h->UpdateEntry(rec));
    const std::vector<uint8_t> entry = b.RootEntryBytes(Disk(), 5);
    EXPECT_EQ(entry[1], 0x01);
    EXPECT_EQ(entry[2], 0x85);
    EXPECT_EQ(entry[22] | (entry[23] << 8), 0157000);
}

TEST_F(AndosTest, UpdateOfAnEntryThatIsGoneReportsIt)
{
    auto h = Open(Fixture());
    CatalogRecord rec = Record(*h, "GAMES.BIN");
    // With one length bit flipped, the record no longer matches the entry on the disk, so
    // UpdateEntry reports IMAGE_ERROR_FILE_NOT_FOUND.
    rec.Raw[28] ^= 1;
    rec.Name = u"OTHER";
    EXPECT_FALSE(h->UpdateEntry(rec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
}

TEST_F(AndosTest, ReadOnlyMediumRefusesChanges)
{
    const std::filesystem::path file = Fixture().Save(dir / "ro.bkd");
    bkhooks::CFileFaults faults;
    // Opening the image for writing fails while the hooks are on, so the handler opens it
    // read-only.
    faults.FailWritableOpen();
    std::unique_ptr<AndosProbe> h;
    {
        bkhooks::CScopedMediumHooks on(faults);
        h = testkit::OpenHandler<AndosProbe>(testkit::MakeParseResult(file, OS_ANDOS));
    }
    ASSERT_TRUE(h->IsReadOnly());
    ASSERT_TRUE(h->LoadCatalog());
    bool squeeze = false;
    EXPECT_FALSE(testkit::AddBytes(*h, "NEW", Pattern(5, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    CatalogRecord rec = Record(*h, "GAMES.BIN");
    EXPECT_FALSE(h->RemoveFile(rec, true));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    CatalogRecord d = DirRecord(u"D");
    EXPECT_FALSE(h->MakeDirectory(d));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    rec.Name = u"RENAMED";
    EXPECT_FALSE(h->UpdateEntry(rec));
    // Rename reports IMAGE_ERROR_WRITE where the other changes report IMAGE_ERROR_READ_ONLY; in
    // every case the file stays as built.
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
    EXPECT_EQ(RawImage::Load(file).bytes(), Fixture().Image().bytes());
}

// ---- Boot sectors that describe no usable layout ------------------------------------------------------------

TEST_F(AndosTest, UnusableBootSectorsFailTheCatalogRead)
{
    struct Case {
        const char* what;
        size_t at;
        uint16_t value;
        bool word;
    };
    // Offsets of boot-sector fields in the FAT layout: 11 bytes per sector, 13 sectors per
    // cluster, 14 reserved sectors, 17 root entries, 19 total sectors, 22 sectors per FAT. 255
    // sectors of 512 bytes make a cluster above 64 KB.
    const Case cases[] = {
        {"0 bytes per sector", 11, 0, true},
        {"256 bytes per sector", 11, 256, true},
        {"600 bytes per sector", 11, 600, true},
        {"0 sectors per cluster", 13, 0, false},
        {"clusters above 64 KB", 13, 255, false},
        {"0 reserved sectors", 14, 0, true},
        {"0 sectors per FAT", 22, 0, true},
        {"FAT past the image", 22, 200, true},
        {"root past the image", 17, 4000, true},
        {"total below the data start", 19, 11, true},
    };
    for (const Case& c : cases) {
        FatImageBuilder b = Fixture();
        if (c.word)
            b.Image().Word(c.at, c.value);
        else
            b.Image().Byte(c.at, uint8_t(c.value));
        auto h = Open(b, false);
        EXPECT_FALSE(h->LoadCatalog()) << c.what;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT) << c.what;
        bool squeeze = false;
        // A failed catalog read also blocks adding, and the image stays as built.
        EXPECT_FALSE(testkit::AddBytes(*h, "X", Pattern(1, 1), squeeze)) << c.what;
        EXPECT_EQ(Disk().bytes(), b.Image().bytes()) << c.what;
    }
}

TEST_F(AndosTest, UnreadableRootFailsTheCatalogRead)
{
    auto h = Open(Fixture());
    bkhooks::CFileFaults faults;
    faults.OnlyFor(path);
    // A failed root read leaves only the up record, and the next add reports the same read error.
    faults.FailReadAt(5);  // first root sector
    bkhooks::CScopedMediumHooks on(faults);
    EXPECT_FALSE(h->LoadCatalog());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
    EXPECT_EQ(h->GetCatalog().size(), 1u);
    bool squeeze = false;
    EXPECT_FALSE(testkit::AddBytes(*h, "X", Pattern(1, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
}

// ---- Dump ---------------------------------------------------------------------------------------------------

TEST_F(AndosTest, CatalogDumpListsTheRootEntries)
{
    // Clearing the log before Open means the dump lines come from this load alone: a header plus
    // the five root entries.
    testkit::RemoveDirLog();
    auto h = Open(Fixture());
    const std::vector<std::string> lines = testkit::DirLogLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "N#  Dir. Par.Name           date        attr   clust.  address length");
    // Attributes, clusters and addresses are shown in octal: 000040 is 0x20, 000020 is 0x10, and
    // 001000 is LOAD.
    EXPECT_EQ(lines[1], "000 000  000 GAMES   BIN    15.03.1993  000040 000002  001000  5000");
    EXPECT_EQ(lines[2], "001 001  000 GAMES          00.00.1980  000020 000000  000000  0");
    EXPECT_EQ(lines[4], "003 000  000 xLD     BAK    00.00.1980  000040 000006  000000  10");
}

// ---- DX-DOS and detection -----------------------------------------------------------------------------------

TEST_F(AndosTest, FixturesAreDetectedAsAndosAndDxDos)
{
    FatImageBuilder andos = Fixture();
    const auto andosPath = andos.Save(dir / "andos.bkd");
    EXPECT_EQ(CBKImageParser().ParseImage(andosPath, 0).OSType, OS_ANDOS);

    FatLayout dx = FatImageBuilder::Andos(8);
    dx.Label = "DX-DOS";
    // The DX-DOS label and 2 sectors per cluster make the parser report OS_DXDOS, and the same
    // handler reads the file.
    dx.SectorsPerCluster = 2;  // not the ANDOS parameter block
    FatImageBuilder dxb(dx);
    dxb.RootEntry(0, FatEntry::File("DX", "BIN", 2, 1500)).FileData({2, 3}, Pattern(1500, 9));
    const auto dxPath = dxb.Save(dir / "dx.bkd");
    EXPECT_EQ(CBKImageParser().ParseImage(dxPath, 0).OSType, OS_DXDOS);
    auto h = testkit::OpenHandler<AndosProbe>(testkit::MakeParseResult(dxPath, OS_DXDOS));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "DX.BIN")), Pattern(1500, 9));
    EXPECT_EQ(h->GetCapabilities(), 0x13Fu);
}

// ---- Real images ----------------------------------------------------------------------------------------------

class AndosRealImages : public ::testing::Test {
protected:
    // Works on a copy in the temporary folder, so the shared images are never changed. Returns
    // nullptr when the folder is absent, and the callers skip.
    std::unique_ptr<AndosProbe> OpenCopy(const char* name)
    {
        const std::filesystem::path images = testkit::SharedImagesDir();
        if (images.empty())
            return nullptr;
        copy = testkit::CopyInto(images / name, dir, name);
        auto h = testkit::OpenHandler<AndosProbe>(testkit::MakeParseResult(copy, OS_ANDOS));
        EXPECT_TRUE(h->LoadCatalog()) << name << " " << h->GetErrorCode();
        return h;
    }
    testkit::TempDir dir;
    std::filesystem::path copy;
};

TEST_F(AndosRealImages, GamesDiskListsItsFilesAndReadsThem)
{
    auto h = OpenCopy("GAMES.BKD");
    if (!h)
        GTEST_SKIP() << "the shared images folder is absent";
    size_t live = 0;
    for (const CatalogRecord& rec : h->GetCatalog()) {
        if (rec.Kind == KIND_UP || (rec.Attr & ATTR_DELETED))
            continue;
        ++live;
        EXPECT_EQ(rec.Kind, KIND_FILE) << ToUtf8(rec.Name);
        bool ok = false;
        EXPECT_EQ(testkit::ReadRecordData(*h, rec, &ok).size(), rec.Length) << ToUtf8(rec.Name);
        EXPECT_TRUE(ok) << ToUtf8(rec.Name);
    }
    EXPECT_EQ(live, 62u);
    // The catalog holds the up record plus 88 root entries: 62 live and the rest deleted.
    EXPECT_EQ(h->GetCatalog().size(), 1u + 88u);
    const CatalogRecord* sys = testkit::FindRecord(*h, "ANDOS.SYS");
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->Length, 32767u);
    EXPECT_EQ(sys->LoadAddr, 0177777u);
    EXPECT_NE(testkit::FindRecord(*h, "SHERIF.GDK"), nullptr);
    EXPECT_EQ(h->SpaceSummary(),
              u"Свободно в каталоге: 50 записей из 112. Свободно: 1 кластер / 2048 байтов из 397 / 813056");
}

TEST_F(AndosRealImages, EmptyDisksListSanely)
{
    auto empty = OpenCopy("empty.bkd");
    if (!empty)
        GTEST_SKIP() << "the shared images folder is absent";
    for (const CatalogRecord& rec : empty->GetCatalog()) {
        if (rec.Kind != KIND_UP) {
            EXPECT_TRUE(rec.Attr & ATTR_DELETED) << ToUtf8(rec.Name);
        }
    }
    EXPECT_EQ(empty->GetCatalog().size(), 1u + 102u);
    EXPECT_NE(empty->SpaceSummary().find(u"из 112. Свободно: 397 кластеров"), std::u16string::npos)
        << ToUtf8(empty->SpaceSummary());

    auto sys = OpenCopy("sysempty.bkd");
    // The first open found the folder, so the second image must open too.
    ASSERT_TRUE(sys);
    // The volume label carries directory number 1, which holds the system files.
    const CatalogRecord* label = testkit::FindRecord(*sys, "ANDOS V3.30");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Kind, KIND_DIR);
    EXPECT_TRUE(label->Attr & ATTR_VOLUME);
    CatalogRecord rec = *label;
    ASSERT_TRUE(sys->ChangeDirectory(rec));
    ASSERT_TRUE(sys->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*sys),
              (std::vector<std::string>{"ANDOS.SYS", "HELP.M", "USER.M", "OVL.M", "MASTER", "MLIST.TXT"}));
    for (const CatalogRecord& r : sys->GetCatalog()) {
        if (r.Kind == KIND_UP)
            continue;
        bool ok = false;
        testkit::ReadRecordData(*sys, r, &ok);
        EXPECT_TRUE(ok) << ToUtf8(r.Name);
    }
    EXPECT_NE(sys->SpaceSummary().find(u"Свободно: 368 кластеров"), std::u16string::npos);
}

// Deleted files read back only where their clusters are still free: on
// the games disk every one of them has lost its clusters to live files (the
// deleted IZAS.MV3 would read as BOLDER4), on the empty disks none has. The
// empty disks also hold deleted directories, which are no files.
TEST_F(AndosRealImages, DeletedFilesReadOnlyWhereTheirClustersAreFree)
{
    struct Case {
        const char* image;
        size_t recovered;
        size_t lost;
        size_t directories;
    };
    for (const Case c : {Case{"GAMES.BKD", 0, 26, 0}, Case{"empty.bkd", 90, 0, 12},
                         Case{"sysempty.bkd", 84, 0, 11}}) {
        auto h = OpenCopy(c.image);
        if (!h)
            GTEST_SKIP() << "the shared images folder is absent";
        size_t recovered = 0;
        size_t lost = 0;
        size_t directories = 0;
        for (const CatalogRecord& rec : h->GetCatalog()) {
            if (!(rec.Attr & ATTR_DELETED))
                continue;
            if (rec.Attr & ATTR_DIR) {
                // One of them was a link ("Дисковод B:"), and lists as one.
                EXPECT_EQ(rec.Kind, (rec.Attr & ATTR_LINK) ? KIND_LINK : KIND_DIR) << ToUtf8(rec.Name);
                ++directories;
                continue;
            }
            bool ok = false;
            testkit::ReadRecordData(*h, rec, &ok);
            // Adds one to whichever counter the read result selects.
            ++(ok ? recovered : lost);
        }
        EXPECT_EQ(recovered, c.recovered) << c.image;
        EXPECT_EQ(lost, c.lost) << c.image;
        EXPECT_EQ(directories, c.directories) << c.image;
    }
    auto games = OpenCopy("GAMES.BKD");
    const CatalogRecord* izas = testkit::FindRecord(*games, "xIZAS.MV3");
    ASSERT_NE(izas, nullptr);
    bool ok = true;
    testkit::ReadRecordData(*games, *izas, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(AndosRealImages, AddAndRemoveOnACopyOfTheGamesDisk)
{
    auto h = OpenCopy("GAMES.BKD");
    if (!h)
        GTEST_SKIP() << "the shared images folder is absent";
    bool squeeze = false;
    CatalogRecord rec;
    ASSERT_TRUE(testkit::AddBytes(*h, "TINY.BIN", Pattern(2000, 4), squeeze, 01000, &rec)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, *testkit::FindRecord(*h, "TINY.BIN")), Pattern(2000, 4));
    // One cluster was free: TINY.BIN's 2000 bytes took it, 3000 bytes find none, and removing
    // TINY.BIN frees it again.
    EXPECT_FALSE(testkit::AddBytes(*h, "MORE.BIN", Pattern(3000, 4), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    CatalogRecord tiny = *testkit::FindRecord(*h, "TINY.BIN");
    ASSERT_TRUE(h->RemoveFile(tiny, false));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_NE(h->SpaceSummary().find(u"Свободно: 1 кластер "), std::u16string::npos);
}

} // namespace
