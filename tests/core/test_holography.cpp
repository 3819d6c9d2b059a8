// Holografy OS handler (read only). Fixtures are built with HolographyImageBuilder.
#include "imgos/BKFloppyImage_Holography.h"

#include <gtest/gtest.h>

#include "BKImageParser.h"
#include "BKRecords.h"
#include "BKResStrings.h"
#include "DaleImageBuilder.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"

using testkit::HolographyImageBuilder;
using testkit::RawImage;

namespace {

// The same data pattern as the MicroDOS fixtures.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return testkit::MicroDosImageBuilder::Pattern(n, seed);
}

class HolographyTest : public ::testing::Test {
protected:
    std::unique_ptr<CBKFloppyImage_Holography> Open(const HolographyImageBuilder& b)
    {
        path = b.Save(dir / "holo.img");
        return testkit::OpenHandler<CBKFloppyImage_Holography>(testkit::MakeParseResult(path, OS_HOLOGRAPHY));
    }
    testkit::TempDir dir;
    std::filesystem::path path;
};

}  // namespace

TEST_F(HolographyTest, FixtureIsDetectedAsHolografy)
{
    HolographyImageBuilder b;
    b.File("DEMO", Pattern(600, 1));
    path = b.Save(dir / "holo.img");
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, OS_HOLOGRAPHY);
}

TEST_F(HolographyTest, CatalogEndsAtTheFirstEntryWithoutBlocks)
{
    HolographyImageBuilder b;
    // FIRST's 600 bytes fill two 512-byte blocks from block 33, so SECOND starts at 35.
    b.File("FIRST", Pattern(600, 1), 01000, 01000).File("SECOND", Pattern(100, 2), 02000, 0100000);
    b.PutEntry(3, "AFTER END", 50, 2, 0, 0);  // behind the entry of 0 blocks
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"FIRST", "SECOND"}));
    const CatalogRecord* second = testkit::FindRecord(*h, "SECOND");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->StartBlock, 35u);
    EXPECT_EQ(second->SizeBlocks, 1u);
    // Lengths are whole blocks: 100 bytes list as 512.
    EXPECT_EQ(second->Length, 512u);
    EXPECT_EQ(second->LoadAddr, 02000u);
    // Date carries the start address given to the builder, the same value the extra column shows.
    EXPECT_EQ(second->Date, 0100000);
    EXPECT_EQ(second->Attr, 0u);
    EXPECT_EQ(second->Kind, uint32_t(KIND_FILE));
    EXPECT_EQ(h->GetCapabilities(), 0x007u);
}

TEST_F(HolographyTest, EmptyCatalogListsOnlyTheUpRecord)
{
    HolographyImageBuilder b;
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetCatalog().size(), 1u);
    // An empty catalog has room for 42 entries.
    EXPECT_EQ(h->SpaceSummary().find(u"Свободно в каталоге: 42 "), 0u);
}

TEST_F(HolographyTest, FortyTwoEntriesAndTheUnusedTailIsNeverAnEntry)
{
    HolographyImageBuilder b;
    for (int i = 0; i < 42; ++i)
        b.File("F" + std::to_string(i), Pattern(10, uint8_t(i)));
    // Non-zero bytes past the 42nd entry must not be read as a 43rd.
    b.Image().Fill(HolographyImageBuilder::CATALOG_AT + 1008, 16, 0x41);
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog());
    // 43 records: the up record and 42 files.
    EXPECT_EQ(h->GetCatalog().size(), 43u);
    EXPECT_EQ(h->SpaceSummary().find(u"Свободно в каталоге: 0 "), 0u);
}

TEST_F(HolographyTest, TotalBlocksHaveAFloorOf1600)
{
    struct Case { size_t imageBlocks; int64_t total; };
    // The total is the larger of the image's blocks and 1600, less 33: 1567 for 800 and 1500
    // blocks, and 1667 for 1700. File A's 2 blocks are then subtracted.
    for (const Case c : {Case{800, 1567}, Case{1500, 1567}, Case{1700, 1667}}) {
        HolographyImageBuilder b(c.imageBlocks);
        b.File("A", Pattern(1024, 1));
        auto h = Open(b);
        ASSERT_TRUE(h->LoadCatalog());
        EXPECT_EQ(h->FreeSpaceBytes(), (c.total - 2) * 512) << c.imageBlocks;
    }
}

TEST_F(HolographyTest, ExtraColumnShowsTheStartAddressInOctal)
{
    HolographyImageBuilder b;
    b.File("A", Pattern(10, 1), 01000, 0100000).File("B", Pattern(10, 2), 01000, 01000);
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->ExtraColumnTitleId(), 739u);
    EXPECT_EQ(LoadResString(h->ExtraColumnTitleId()), u"Адрес запуска");
    // Six octal digits, padded with zeros.
    EXPECT_EQ(h->ExtraColumnText(*testkit::FindRecord(*h, "A")), u"100000");
    EXPECT_EQ(h->ExtraColumnText(*testkit::FindRecord(*h, "B")), u"001000");
}

TEST_F(HolographyTest, FilesReadAsWholeBlocks)
{
    HolographyImageBuilder b;
    const auto data = Pattern(3 * 512, 5);
    b.File("THREE", Pattern(1100, 5));
    // Three full blocks are written over the file's data from block 33, so all 1536 bytes are read
    // back, not just the 1100.
    b.Image().Bytes(RawImage::At(33, 0), data.data(), data.size());
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog());
    const CatalogRecord* rec = testkit::FindRecord(*h, "THREE");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->Length, 1536u);
    EXPECT_EQ(testkit::ReadRecordData(*h, *rec), data);
}

TEST_F(HolographyTest, DumpHeaderHoldsItsRawByte)
{
    HolographyImageBuilder b;
    b.File("DEMO", Pattern(600, 1), 01000, 037776);
    testkit::RemoveDirLog();
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog());
    const auto lines = testkit::DirLogLines();
    // One header line and one line for DEMO, in octal: block 000041 is 33, and 000002 is its two
    // blocks.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "N#  FileName         block  length load.ad st\xE0rt.ad");
    EXPECT_EQ(lines[1], "000 DEMO             000041 000002 001000  037776");
}

TEST_F(HolographyTest, UnreadableCatalogIsAReadError)
{
    HolographyImageBuilder b(20);
    // Cut to 31 blocks, the image is too short for the catalog to be read, so loading fails and
    // only the up record is left.
    b.Image().Resize(31 * 512);
    auto h = Open(b);
    EXPECT_FALSE(h->LoadCatalog());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
    EXPECT_EQ(h->GetCatalog().size(), 1u);
}
