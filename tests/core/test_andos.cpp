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
using testkit::RawImage;

namespace {

class AndosProbe : public CBKFloppyImage_ANDos {
public:
    using CBKFloppyImage_ANDos::CBKFloppyImage_ANDos;
    using CBKFloppyImage_ANDos::DecodeEntry;
    using CBKFloppyImage_ANDos::EncodeEntry;
    using CBKFloppyImage_ANDos::GetFatEntry;
    using CBKFloppyImage_ANDos::SetFatEntry;
};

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
    RawImage Disk() const { return RawImage::Load(path); }
    CatalogRecord Record(AndosProbe& h, const std::string& name)
    {
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        return rec ? *rec : CatalogRecord();
    }
    bool EnterDir(AndosProbe& h, const std::string& name)
    {
        CatalogRecord rec = Record(h, name);
        return h.ChangeDirectory(rec) && h.LoadCatalog();
    }
    bool GoUp(AndosProbe& h)
    {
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
    const uint16_t values[] = {0x123, 0xABC, 0xFFF, 0x001, 0x800, 0x7FE, 0x456, 0xF0F};
    for (uint32_t n = 2; n < 10; ++n)
        b.SetFat(n, values[n - 2]);
    auto h = Open(b);
    EXPECT_EQ(h->GetFatEntry(0), 0xFF9);
    EXPECT_EQ(h->GetFatEntry(1), 0xFFF);
    for (uint32_t n = 2; n < 10; ++n)
        EXPECT_EQ(h->GetFatEntry(n), values[n - 2]) << n;

    struct Case {
        uint32_t n;
        uint16_t v;
    };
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
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"GAMES.BIN", "GAMES", "xLD.BAK", "LINK"}));
    const CatalogRecord& up = h->GetCatalog().front();
    EXPECT_EQ(up.Kind, KIND_UP);
    EXPECT_EQ(up.DirNum, -1);

    const CatalogRecord file = Record(*h, "GAMES.BIN");
    EXPECT_EQ(file.Kind, KIND_FILE);
    EXPECT_EQ(file.Attr, ATTR_ARCHIVE);
    EXPECT_EQ(file.LoadAddr, LOAD);
    EXPECT_EQ(file.Length, 5000u);
    EXPECT_EQ(file.SizeBlocks, 3u);
    EXPECT_EQ(file.StartBlock, 2u);
    EXPECT_EQ(file.RawSize, 32u);

    const CatalogRecord games = Record(*h, "GAMES");
    EXPECT_EQ(games.Kind, KIND_DIR);
    EXPECT_TRUE(games.Attr & ATTR_DIR);
    EXPECT_EQ(games.DirNum, 1);
    EXPECT_EQ(games.SizeBlocks, 0u);

    const CatalogRecord link = Record(*h, "LINK");
    EXPECT_EQ(link.Kind, KIND_LINK);
    EXPECT_TRUE(link.Attr & ATTR_LINK);
    CatalogRecord linkCopy = link;
    EXPECT_FALSE(h->ChangeDirectory(linkCopy));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);

    EXPECT_TRUE(Record(*h, "xLD.BAK").Attr & ATTR_DELETED);

    // Four live entries of 112; 8 clusters, GAMES.BIN and INNER.TXT take 4.
    EXPECT_EQ(h->SpaceSummary(),
              u"Свободно в каталоге: 108 записей из 112. Свободно: 4 кластера / 8192 байта из 8 / 16384");
    EXPECT_EQ(h->FreeSpaceBytes(), 4 * 2048);
    EXPECT_EQ(h->GetCapabilities(), 0x13Fu);
}

TEST_F(AndosTest, SubDirectoryListsItsOwnEntriesAndLeadsBack)
{
    auto h = Open(Fixture());
    ASSERT_TRUE(EnterDir(*h, "GAMES"));
    EXPECT_EQ(h->GetCurrentDir(), 1);
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"INNER.TXT"});
    EXPECT_EQ(h->GetCatalog().front().DirNum, 0);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "INNER.TXT")), innerData);
    ASSERT_TRUE(GoUp(*h));
    EXPECT_EQ(h->GetCurrentDir(), 0);
    EXPECT_EQ(testkit::ListedNames(*h).size(), 4u);
}

TEST_F(AndosTest, NestedListingsKeepTheirPlaces)
{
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
    b.RootEntry(5, FatEntry::AndosDir("TWIN", 1));
    auto h = Open(b);
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DUP_DIR_NUMBERS);
    EXPECT_NE(testkit::FindRecord(*h, "TWIN"), nullptr);
}

TEST_F(AndosTest, EmptyRootListsOnlyTheUpRecord)
{
    auto h = Open(FatImageBuilder(FatImageBuilder::Andos(8)));
    EXPECT_EQ(h->GetCatalog().size(), 1u);
    EXPECT_NE(h->SpaceSummary().find(u"Свободно: 8 кластеров / 16384 байта из 8 / 16384"), std::u16string::npos);
}

// A damaged disk: a directory that holds itself, and one that holds its
// own ancestor, cannot be entered (no endless walk).
TEST_F(AndosTest, DirectoryCyclesAreNotEntered)
{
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
    rec.Date = 732153600 + 3600 * 13;  // 1993-03-15 13:00
    h->EncodeEntry(rec, false);
    EXPECT_EQ(FatEntryDate(rec), FatImageBuilder::Date(15, 3, 1993));
    rec.RawSize = 0;
    rec.Date = 315532800 - 1;  // the last second of 1979
    h->EncodeEntry(rec, false);
    EXPECT_EQ(FatEntryDate(rec), uint16_t(31 | (12 << 5)));
}

} // namespace
