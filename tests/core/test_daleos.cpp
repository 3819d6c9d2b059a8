// Dale OS handler (read only). Fixtures are built with DaleImageBuilder.
#include "imgos/BKFloppyImage_DaleOS.h"

#include <gtest/gtest.h>

#include "BKImageParser.h"
#include "BKRecords.h"
#include "DaleImageBuilder.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"

using testkit::DaleImageBuilder;
using testkit::RawImage;

namespace {

// Forwards to the MicroDOS builder's generator so both suites use the same bytes. The same n and
// seed always give the same bytes, which lets a test compare read-back data against a fresh call.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return testkit::MicroDosImageBuilder::Pattern(n, seed);
}

class DaleTest : public ::testing::Test {
protected:
    // Saves the builder's current image as dale.img in the temp dir, keeps its path in `path`, and
    // opens the handler with a parse result already set to OS_DALEOS, so detection is not
    // involved. Each call overwrites dale.img, so calling Open again after changing the builder
    // opens the changed image.
    std::unique_ptr<CBKFloppyImage_DaleOS> Open(const DaleImageBuilder& b)
    {
        path = b.Save(dir / "dale.img");
        return testkit::OpenHandler<CBKFloppyImage_DaleOS>(testkit::MakeParseResult(path, OS_DALEOS));
    }
    testkit::TempDir dir;
    std::filesystem::path path;
};

}  // namespace

// Here the image goes through CBKImageParser rather than Open, so the parser has to recognise the
// builder's layout by itself.
TEST_F(DaleTest, FixtureIsDetectedAsDaleOS)
{
    DaleImageBuilder b;
    b.File("GAME", Pattern(100, 1)).End();
    path = b.Save(dir / "dale.img");
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, OS_DALEOS);
}

TEST_F(DaleTest, FlagsGiveAttributesAndDumpStatus)
{
    // Each case maps a raw flags word to an attribute set and to the status column of the dump. As
    // the table reads, 0x01 marks a live entry and an entry without it is deleted. A deleted entry
    // shows only "Del" even when other bits are set, as with 0x12. Bit 0x02 gives read-only ("P")
    // and 0x10 gives system ("S").
    struct Case { uint16_t flags; uint32_t attr; const char* status; };
    const Case cases[] = {
        {0x01, 0, ""},
        {0x00, ATTR_DELETED, "Del"},
        {0x03, ATTR_READONLY, "P"},
        {0x11, ATTR_SYSTEM, "S"},
        {0x13, ATTR_SYSTEM | ATTR_READONLY, "SP"},
        {0x12, ATTR_DELETED | ATTR_SYSTEM | ATTR_READONLY, "Del"},
    };
    DaleImageBuilder b;
    for (size_t i = 0; i < std::size(cases); ++i)
        b.PutEntry(i, "F" + std::to_string(i), 01000, 10, 20, cases[i].flags);
    // The end-flag entry shows up neither in the catalogue nor in the dump. Both sizes are
    // therefore the cases plus one: a leading record at index 0, and the header line.
    b.PutEntry(std::size(cases), "", 0, 0, 0, DaleImageBuilder::FLAG_END);
    // Clears any earlier dump so that DirLogLines sees only the one written by this LoadCatalog.
    testkit::RemoveDirLog();
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
    const auto& cat = h->GetCatalog();
    ASSERT_EQ(cat.size(), std::size(cases) + 1);
    const auto lines = testkit::DirLogLines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cat[i + 1].Attr, cases[i].attr) << i;
        EXPECT_EQ(cat[i + 1].Kind, uint32_t(KIND_FILE));
        char line[80];
        // Start 20 prints as 000024, address 01000 as 001000 and length 10 as 000012, all in
        // six-digit octal. So PutEntry's third to fifth arguments are address, length and start.
        // The name is "F" plus the index, padded to 16 columns.
        std::snprintf(line, sizeof line, "%03zu F%-15zu  %-6s 000024 001000  000012", i, i, cases[i].status);
        EXPECT_EQ(lines[i + 1], line);
    }
    EXPECT_EQ(lines[0], "N#  Name            status start  address length");
}

TEST_F(DaleTest, CatalogListsFilesAndCountsSpace)
{
    // The checks below show data starting at block 10 on a 1600-block disk (StartBlock 10, and
    // 1590 data blocks in the free-space sum).
    DaleImageBuilder b(10, 1600);
    b.File("FIRST FILE.BIN", Pattern(1000, 1), 0100000).File("SECOND", Pattern(513, 2));
    b.PutEntry(2, "GONE", 0, 5000, 100, 0x00);
    b.PutEntry(3, "", 0, 0, 0, DaleImageBuilder::FLAG_END);
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"FIRST FILE.BIN", "SECOND", "GONE"}));
    const CatalogRecord* first = testkit::FindRecord(*h, "FIRST FILE.BIN");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->LoadAddr, 0100000u);
    EXPECT_EQ(first->Length, 1000u);
    // 1000 bytes round up to two 512-byte blocks, and SECOND's 513 bytes also take two.
    EXPECT_EQ(first->SizeBlocks, 2u);
    EXPECT_EQ(first->StartBlock, 10u);
    EXPECT_EQ(first->ParentDir, 0);
    // Two entries in use (2 + 2 blocks); the deleted one is free.
    EXPECT_EQ(h->FreeSpaceBytes(), int64_t(1590 - 4) * 512);
    EXPECT_EQ(h->GetCapabilities(), 0x007u);
    // Of the 144 catalogue slots only the two live files count as used, so the deleted GONE entry
    // leaves the count at 142.
    const std::u16string summary = h->SpaceSummary();
    EXPECT_NE(summary.find(u"142"), std::u16string::npos);  // 144 - 2 free entries
}

TEST_F(DaleTest, EndFlagInBlockTwoStopsTheRead)
{
    DaleImageBuilder b;
    b.End();
    // Blocks 3-9 are garbage without their marks: they are never read.
    b.Image().Fill(RawImage::At(3, 0), 7 * 512, 0xA5);
    auto h = Open(b);
    bkhooks::CFileFaults faults;
    // If the handler read block 3 after the end flag, this injected fault would make LoadCatalog
    // fail.
    faults.FailReadAt(3);
    bkhooks::CScopedMediumHooks on(faults);
    ASSERT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
    EXPECT_EQ(h->GetCatalog().size(), 1u);
    // The 21 characters of "Свободно в каталоге: " come before the number, and an empty catalogue
    // leaves all 144 slots free.
    EXPECT_EQ(h->SpaceSummary().find(u"144"), 21u);  // "Свободно в каталоге: 144 ..."
}

TEST_F(DaleTest, MissingBlockMarkIsABadFormatOnlyWhereTheBlockIsRead)
{
    DaleImageBuilder b;
    for (int i = 0; i < 20; ++i)
        b.File("F" + std::to_string(i), Pattern(10, uint8_t(i)));
    b.End();  // in block 3
    // Each block's mark is its last word, at offset 510. Block 5 lies past the end flag in block
    // 3, so clearing its mark is harmless and all 20 files plus the leading record load.
    b.Image().Word(RawImage::At(5, 510), 0);
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetCatalog().size(), 21u);

    // Block 3 is read, so a wrong mark there fails the whole load with BAD_FORMAT, and only the
    // leading record is kept.
    b.Image().Word(RawImage::At(3, 510), 0x1234);
    auto h2 = Open(b);
    EXPECT_FALSE(h2->LoadCatalog());
    EXPECT_EQ(h2->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT);
    EXPECT_EQ(h2->GetCatalog().size(), 1u);

    // The first word of block 1 is changed as well, and this is also reported as BAD_FORMAT.
    b.Image().Word(RawImage::At(1, 0), 0x4144);
    auto h3 = Open(b);
    EXPECT_FALSE(h3->LoadCatalog());
    EXPECT_EQ(h3->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT);
}

TEST_F(DaleTest, FullCatalogWithoutEndFlagListsAll144)
{
    // With 144 live files and no end entry, the read stops at the catalogue's capacity: 144 files
    // plus the leading record, and 0 slots free.
    DaleImageBuilder b(10, 1600);
    for (int i = 0; i < 144; ++i)
        b.File("F" + std::to_string(i), Pattern(10, uint8_t(i)));
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetCatalog().size(), 145u);
    EXPECT_EQ(h->SpaceSummary().find(u"Свободно в каталоге: 0 "), 0u);
}

TEST_F(DaleTest, FileDataReadsBackExactly)
{
    DaleImageBuilder b;
    // 1300 bytes fill two blocks and part of a third, so the read-back has to match Length exactly
    // rather than whole blocks.
    const auto data = Pattern(1300, 9);
    b.File("DATA", data).File("EMPTY", {}).End();
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, *testkit::FindRecord(*h, "DATA")), data);
    bkhooks::CFileFaults faults;
    // From here on every medium read fails. The empty file still succeeds with zero reads, while
    // DATA fails with IMAGE_ERROR_READ.
    faults.FailReadsFrom(1);
    bkhooks::CScopedMediumHooks on(faults);
    bool ok = false;
    EXPECT_TRUE(testkit::ReadRecordData(*h, *testkit::FindRecord(*h, "EMPTY"), &ok).empty());
    EXPECT_TRUE(ok);  // nothing is read for an empty file
    EXPECT_EQ(faults.Reads(), 0);
    testkit::ReadRecordData(*h, *testkit::FindRecord(*h, "DATA"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
}

TEST_F(DaleTest, NothingIsEverWritten)
{
    DaleImageBuilder b;
    b.File("A", Pattern(100, 1)).End();
    auto h = Open(b);
    ASSERT_TRUE(h->LoadCatalog());
    // The hook counts writes, so all three refused calls can be shown to leave the medium
    // untouched.
    bkhooks::CFileFaults faults;
    bkhooks::CScopedMediumHooks on(faults);
    CatalogRecord rec = *testkit::FindRecord(*h, "A");
    bool squeeze = true;
    EXPECT_FALSE(h->AddFile(rec, nullptr, squeeze));
    EXPECT_FALSE(h->RemoveFile(rec, true));
    rec.Name = std::u16string(u"B");
    EXPECT_FALSE(h->UpdateEntry(rec));
    EXPECT_EQ(faults.Writes(), 0);
}
