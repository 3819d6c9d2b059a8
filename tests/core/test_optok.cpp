// OPTOK handler. Fixtures are built byte by byte with OptokImageBuilder;
// results are read back from the image file where the bytes matter.
#include "imgos/BKFloppyImage_Optok.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "BKImageParser.h"
#include "BKStrings.h"
#include "HandlerKit.h"
#include "OptokImageBuilder.h"

using testkit::OptEntry;
using testkit::OptokImageBuilder;
using testkit::RawImage;

namespace {

// Widens access so the tests can call the protected entry encode and decode members and read the
// medium's sectors per track.
class OptokProbe : public CBKFloppyImage_Optok {
public:
    using CBKFloppyImage_Optok::CBKFloppyImage_Optok;
    using CBKFloppyImage_Optok::DecodeEntry;
    using CBKFloppyImage_Optok::EncodeEntry;
    uint8_t SectorsPerTrack() const { return Medium.GetSectorsPerTrack(); }
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return OptokImageBuilder::Pattern(n, seed);
}

// Strips trailing spaces only. A name made only of spaces, or an empty one, gives an empty string,
// because find_last_not_of returns npos.
std::string Trimmed(const std::string& s)
{
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

class OptokTest : public ::testing::Test {
protected:
    // Saves the builder's image into the temp directory, opens a handler on it as an OPTOK image
    // and loads the catalog. A failed load is an EXPECT and not an ASSERT, so the handler is still
    // returned and the test goes on with it.
    std::unique_ptr<OptokProbe> Open(const OptokImageBuilder& b)
    {
        path = b.Save(dir / "disk.img");
        auto h = testkit::OpenHandler<OptokProbe>(testkit::MakeParseResult(path, OS_OPTOK));
        EXPECT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        return h;
    }
    RawImage Disk() const { return RawImage::Load(path); }
    OptEntry DiskEntry(size_t i) const { return OptokImageBuilder::ReadEntry(Disk(), i); }
    // A missing name fails the test but returns a default record, so the test can go on without
    // dereferencing null.
    CatalogRecord Record(OptokProbe& h, const std::string& name)
    {
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        return rec ? *rec : CatalogRecord();
    }
    // Every add in these tests uses load address 01000. The squeeze flag is passed by reference so
    // the handler can report that a squeeze would make room.
    bool Add(OptokProbe& h, const std::string& name, const std::vector<uint8_t>& data, bool& needSqueeze,
             CatalogRecord* out = nullptr)
    {
        return testkit::AddBytes(h, name, data, needSqueeze, 01000, out);
    }
    // The live files, in catalog order, read back the bytes expected of them.
    void ExpectContents(OptokProbe& h, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files)
    {
        // Reloads the catalog first, so the check reads what is on disk and not what the handler
        // has cached.
        ASSERT_TRUE(h.LoadCatalog());
        std::vector<std::pair<std::string, std::vector<uint8_t>>> seen;
        for (const CatalogRecord& rec : h.GetCatalog()) {
            // Directory entries, the parent link and deleted entries are skipped, so only live
            // files take part in the comparison.
            if (rec.Kind != KIND_FILE || (rec.Attr & ATTR_DELETED))
                continue;
            bool ok = false;
            seen.emplace_back(ToUtf8(rec.Name), testkit::ReadRecordData(h, rec, &ok));
            EXPECT_TRUE(ok) << ToUtf8(rec.Name);
        }
        EXPECT_EQ(seen, files);
    }

    testkit::TempDir dir;
    std::filesystem::path path;
};

}  // namespace

TEST(OptokCrc, SumsSignedBytes)
{
    struct Case { std::vector<uint8_t> data; uint16_t crc; };
    // The CRC is a 16-bit sum of the bytes taken as signed. 0x01 plus 0xFF is 1 + (-1) = 0. 0x80
    // alone is -128, which is 0xFF80. Three bytes of 0xFF give -3, which is 0xFFFD.
    const Case cases[] = {
        {{}, 0}, {{0x01, 0xFF}, 0}, {{0x80}, 0xFF80}, {{0x7F, 0x7F}, 0x00FE}, {{0xFF, 0xFF, 0xFF}, 0xFFFD},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CBKFloppyImage_Optok::DataCrc(c.data.data(), c.data.size()), c.crc);
        // The builder's own CRC must agree with the handler's, because the fixtures store it in
        // their entries.
        EXPECT_EQ(OptokImageBuilder::Crc(c.data), c.crc);
    }
    const std::vector<uint8_t> big(300, 0x80);   // wraps modulo 65536
    // The sum is 300 × (-128) = -38400, which taken modulo 65536 is 27136.
    EXPECT_EQ(CBKFloppyImage_Optok::DataCrc(big.data(), big.size()), uint16_t(-300 * 128));
}

// ---- Listing -----------------------------------------------------------------------------

TEST_F(OptokTest, ListsEntriesWithTheirMarks)
{
    OptokImageBuilder b(100);
    // The arguments after the data are the load address and then the masks. Mask 1 shows up as the
    // protected attribute.
    b.File("GAME", Pattern(700, 1), 01000, 1);          // protected, blocks 9..10
    b.Deleted(Pattern(512, 2));                          // 11
    // Masks 2 and 4 are set together, yet the record below carries only the bad attribute. The
    // WAAR word 0x1234 ends up in the high half of Date.
    b.File("PIC", Pattern(1024, 3), 040000, 2 | 4, 0x1234);  // B, WAAR; 12..13
    auto h = Open(b);
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"GAME", "<DELETED>", "PIC"}));
    const CatalogRecord game = Record(*h, "GAME");
    EXPECT_EQ(game.Attr, uint32_t(ATTR_PROTECTED));
    EXPECT_EQ(game.Length, 700u);
    EXPECT_EQ(game.SizeBlocks, 2u);
    EXPECT_EQ(game.StartBlock, 9u);
    // With no WAAR, Date holds only the data CRC.
    EXPECT_EQ(game.Date, OptokImageBuilder::Crc(Pattern(700, 1)));
    EXPECT_EQ(Record(*h, "<DELETED>").Attr, uint32_t(ATTR_DELETED));
    const CatalogRecord pic = Record(*h, "PIC");
    EXPECT_EQ(pic.Attr, uint32_t(ATTR_BAD));
    EXPECT_EQ(pic.LoadAddr, 040000u);
    EXPECT_EQ(pic.Date, (int64_t(0x1234) << 16) | OptokImageBuilder::Crc(Pattern(1024, 3)));
    EXPECT_EQ(testkit::ReadRecordData(*h, pic), Pattern(1024, 3));
    // The header entry is counted with the three files, which makes four.
    EXPECT_EQ(h->GetEntryCount(), 4);
    // The next free block is 14, because PIC ends at block 13.
    EXPECT_EQ(h->GetNextFreeBlock(), 14u);
    EXPECT_EQ(h->GetCapabilities(), 0x13Fu);
    EXPECT_EQ(h->ExtraColumnTitleId(), 0u);
    EXPECT_EQ(h->SectorsPerTrack(), 9);

    // A 100-block image still counts as 720 blocks; deleted blocks stay used.
    const std::u16string summary = h->SpaceSummary();
    // These figures fit 112 entry slots less the 4 in use, giving 108, and 720 blocks less the
    // next free block 14, giving 706. 711 is 720 less the 9 blocks before the first data block.
    EXPECT_NE(summary.find(u"108 записей из 112"), std::u16string::npos) << ToUtf8(summary);
    EXPECT_NE(summary.find(u" 706 блоков"), std::u16string::npos) << ToUtf8(summary);
    EXPECT_NE(summary.find(u"из 711 /"), std::u16string::npos) << ToUtf8(summary);

    CatalogRecord d;
    d.Name = u"dir";
    d.Attr = ATTR_DIR;
    d.Kind = KIND_DIR;
    // OPTOK has no directories, so creating one fails with its own error code.
    EXPECT_FALSE(h->MakeDirectory(d));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NO_DIRS);
}

TEST_F(OptokTest, EmptyCatalogTakesTheFirstFileAtTheFirstDataBlock)
{
    // The builder's arguments are the image size in blocks, the first data block and the
    // free-block counter in the header.
    OptokImageBuilder b(720, 12, 700);
    auto h = Open(b);
    EXPECT_TRUE(testkit::ListedNames(*h).empty());
    // An empty catalog leaves 111 free entries, which is 112 slots less the header.
    EXPECT_NE(h->SpaceSummary().find(u": 111 запис"), std::u16string::npos) << ToUtf8(h->SpaceSummary());
    bool squeeze = false;
    ASSERT_TRUE(Add(*h, "first", Pattern(513, 1), squeeze)) << h->GetErrorCode();
    const OptEntry e = DiskEntry(1);
    EXPECT_EQ(e.Start, 12);
    EXPECT_EQ(e.Length, 513);
    // The word at offset 30 of the header entry is the free-block counter. A 513-byte file takes
    // two 512-byte blocks, so 700 drops to 698.
    EXPECT_EQ(Disk().GetWord(OptokImageBuilder::EntryAt(0) + 30), 698);   // two blocks taken
    EXPECT_EQ(Disk().Slice(RawImage::At(12, 0), 513), Pattern(513, 1));
}

// ---- Adding --------------------------------------------------------------------------------

TEST_F(OptokTest, FilesAreAppendedOneAfterTheOther)
{
    OptokImageBuilder b(720, 9, 500);
    b.File("A", Pattern(100, 1));                          // 9
    // Entry 2 is left empty, so the catalog ends before this stale entry. It is neither listed nor
    // used to find the next free block.
    b.PutEntry(3, OptEntry{"STALE", false, 0xFFFF, 0, 0, 0, 0, 10, 200, 0});  // behind the end
    auto h = Open(b);
    bool squeeze = false;
    CatalogRecord rec;
    ASSERT_TRUE(Add(*h, "B", Pattern(1500, 2), squeeze, &rec));
    ASSERT_TRUE(Add(*h, "C", Pattern(10, 3), squeeze));
    // A takes block 9. B is 1500 bytes, which is 3 blocks, 10 to 12, so C starts at 13.
    EXPECT_EQ(DiskEntry(2).Start, 10);
    EXPECT_EQ(DiskEntry(3).Start, 13);
    EXPECT_EQ(DiskEntry(2).Crc, OptokImageBuilder::Crc(Pattern(1500, 2)));
    // The counter drops by B's 3 blocks and C's 1.
    EXPECT_EQ(Disk().GetWord(OptokImageBuilder::EntryAt(0) + 30), 500 - 3 - 1);
    EXPECT_EQ(rec.StartBlock, 10u);
    ExpectContents(*h, {{"A", Pattern(100, 1)}, {"B", Pattern(1500, 2)}, {"C", Pattern(10, 3)}});
    EXPECT_EQ(testkit::FindRecord(*h, "STALE"), nullptr);
    // C went into slot 3 over STALE. The header and three files make four entries.
    EXPECT_EQ(h->GetEntryCount(), 4);
}

TEST_F(OptokTest, OnlyAnIdenticalFileCountsAsExisting)
{
    OptokImageBuilder b(720);
    b.File("SAME", Pattern(300, 1));
    auto h = Open(b);
    bool squeeze = false;
    CatalogRecord rec;
    // A file counts as existing only when both its name and its data match. The refusal also fills
    // the out record with the existing file's place, block 9.
    EXPECT_FALSE(Add(*h, "SAME", Pattern(300, 1), squeeze, &rec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(rec.StartBlock, 9u);
    std::vector<uint8_t> changed = Pattern(300, 1);
    changed[7] ^= 1;
    // With one byte changed the same name is accepted, and two "SAME" entries result.
    ASSERT_TRUE(Add(*h, "SAME", changed, squeeze)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"SAME", "SAME"}));
}

TEST_F(OptokTest, EmptyFilesTakeNoBlockAndLongFilesAreRefused)
{
    OptokImageBuilder b(720);
    b.File("A", Pattern(512, 1));
    auto h = Open(b);
    const RawImage before = Disk();
    bool squeeze = false;
    // 65536 bytes will not fit a file, while 65535 below is accepted. The refusal leaves the
    // squeeze flag false and the image byte for byte as it was.
    EXPECT_FALSE(Add(*h, "HUGE", Pattern(65536, 2), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_FALSE(squeeze);
    EXPECT_EQ(Disk().bytes(), before.bytes());

    ASSERT_TRUE(Add(*h, "EMPTY", {}, squeeze));
    // The empty file takes no block, so NEXT starts at block 10, the same block recorded for
    // EMPTY.
    ASSERT_TRUE(Add(*h, "NEXT", Pattern(65535, 3), squeeze));
    EXPECT_EQ(DiskEntry(2).Start, 10);
    EXPECT_EQ(DiskEntry(2).Length, 0);
    EXPECT_EQ(DiskEntry(3).Start, 10);
    EXPECT_EQ(DiskEntry(3).Length, 65535);
    ExpectContents(*h, {{"A", Pattern(512, 1)}, {"EMPTY", {}}, {"NEXT", Pattern(65535, 3)}});
}

TEST_F(OptokTest, NewEntriesGetNoWaarFromTheHostTime)
{
    OptokImageBuilder b(720);
    auto h = Open(b);
    CatalogRecord rec;
    rec.Name = u"T";
    rec.Kind = KIND_FILE;
    rec.Length = 4;
    // The host time in Date is not put into the WAAR word of the new entry.
    rec.Date = 0x65A1B2C3;   // a host creation time
    std::vector<uint8_t> data(512, 0);
    data[0] = 5;
    bool squeeze = false;
    ASSERT_TRUE(h->AddFile(rec, data.data(), squeeze));
    const OptEntry e = DiskEntry(1);
    EXPECT_EQ(e.Waar, 0);
    EXPECT_EQ(e.Masks, 0);
    // Only the first Length bytes are summed: 5, 0, 0, 0 gives a CRC of 5, though the buffer holds
    // 512 bytes.
    EXPECT_EQ(e.Crc, 5);
}

TEST_F(OptokTest, DataAndCatalogWriteFailuresAddNoEntry)
{
    OptokImageBuilder b(720);
    b.File("A", Pattern(100, 1));
    auto h = Open(b);
    const RawImage before = Disk();
    for (int failing : {1, 2}) {
        bkhooks::CFileFaults faults;
        // The number picks which write fails, counted from the first write of the add.
        faults.FailWrite(failing);   // 1: the data, 2: the catalog
        bkhooks::CScopedMediumHooks on(faults);
        bool squeeze = false;
        EXPECT_FALSE(Add(*h, "X", Pattern(600, 2), squeeze)) << failing;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
        // The 3584 bytes from block 2 are blocks 2 to 8, that is 112 entries of 32 bytes. After
        // either failure they must match the bytes from before the add.
        EXPECT_EQ(Disk().Slice(RawImage::At(2, 0), 3584), before.Slice(RawImage::At(2, 0), 3584));
    }
    bool squeeze = false;
    ASSERT_TRUE(Add(*h, "Y", Pattern(600, 3), squeeze));
    EXPECT_EQ(Trimmed(DiskEntry(2).Name), "Y");
    // After the two failed adds, Y takes slot 2 and slot 3 stays unused, so no half-made entry was
    // left behind.
    EXPECT_EQ(DiskEntry(3).InUse, 0);
    EXPECT_EQ(h->GetEntryCount(), 3);
}

TEST_F(OptokTest, NothingIsWrittenOverTheCatalogOrPastTheMedium)
{
    // A header whose first data block lies inside the catalog.
    OptokImageBuilder low(720, 5);
    auto h = Open(low);
    const RawImage before = Disk();
    bool squeeze = false;
    // The catalog occupies blocks 2 to 8, so a first data block of 5 would put file data over it.
    // The add is refused and nothing is written.
    EXPECT_FALSE(Add(*h, "X", Pattern(100, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN);
    EXPECT_EQ(Disk().bytes(), before.bytes());

    // A 30-block image: the counters assume 720 blocks, the medium ends at 30.
    OptokImageBuilder small(30);
    small.File("A", Pattern(512 * 15, 2));   // 9..23
    auto h2 = Open(small);
    // BIG would need blocks 24 to 30, but a 30-block medium ends at block 29. The counters, which
    // assume 720 blocks, would have let it through.
    EXPECT_FALSE(Add(*h2, "BIG", Pattern(512 * 7, 3), squeeze));
    EXPECT_EQ(h2->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_FALSE(squeeze);   // no deleted file: a squeeze would not help
    EXPECT_EQ(std::filesystem::file_size(path), 30u * 512);
    // Six blocks, 24 to 29, end exactly at the medium's last block, and the file does not grow.
    EXPECT_TRUE(Add(*h2, "FITS", Pattern(512 * 6, 4), squeeze)) << h2->GetErrorCode();
    EXPECT_EQ(std::filesystem::file_size(path), 30u * 512);

    // Entries whose starts do not follow their sum: the next file goes
    // behind the furthest one, never over it.
    OptokImageBuilder odd(720);
    odd.File("A", Pattern(512, 5));
    // FAR sits at block 50, far from where A's size would put the next file.
    odd.PutEntry(2, OptEntry{"FAR", false, 0xFFFF, 0, 0, 0, 01000, 512, 50, OptokImageBuilder::Crc(Pattern(512, 6))});
    odd.Image().Bytes(RawImage::At(50, 0), Pattern(512, 6).data(), 512);
    auto h3 = Open(odd);
    // The next free block follows the furthest end among the entries, 50 + 1, and not the sum of
    // the sizes.
    EXPECT_EQ(h3->GetNextFreeBlock(), 51u);
    ASSERT_TRUE(Add(*h3, "NEW", Pattern(512, 7), squeeze));
    EXPECT_EQ(DiskEntry(3).Start, 51);
    ExpectContents(*h3, {{"A", Pattern(512, 5)}, {"FAR", Pattern(512, 6)}, {"NEW", Pattern(512, 7)}});
}

// ---- Deleting and renaming -----------------------------------------------------------------

TEST_F(OptokTest, DeletedFilesKeepTheirEntryAndBlocks)
{
    OptokImageBuilder b(720);
    b.File("A", Pattern(1024, 1), 01000, 1).File("B", Pattern(512, 2));
    auto h = Open(b);
    const std::u16string summaryBefore = h->SpaceSummary();
    CatalogRecord a = Record(*h, "A");
    // Protected, yet deleted without a question.
    ASSERT_TRUE(h->RemoveFile(a, false));
    const OptEntry e = DiskEntry(1);
    // Deletion clears the in-use word and the name but keeps the start and the length.
    EXPECT_EQ(e.InUse, 0);
    EXPECT_TRUE(e.ZeroName);
    EXPECT_EQ(e.Start, 9);
    EXPECT_EQ(e.Length, 1024);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"<DELETED>", "B"}));
    EXPECT_EQ(h->SpaceSummary(), summaryBefore);
    // The free space counts the deleted file's 2 blocks as free again, while the summary stays as
    // it was.
    EXPECT_EQ(h->FreeSpaceBytes(), (711 - 3 + 2) * 512);
    bool squeeze = false;
    ASSERT_TRUE(Add(*h, "C", Pattern(100, 3), squeeze));
    // The new file still goes behind B, at block 12, and not into the deleted file's blocks 9 and
    // 10.
    EXPECT_EQ(DiskEntry(3).Start, 12);

    CatalogRecord del = Record(*h, "<DELETED>");
    // Removing an entry that is already deleted still succeeds.
    EXPECT_TRUE(h->RemoveFile(del, false));
    CatalogRecord stray = Record(*h, "B");
    // Changing a raw name byte makes the record match no entry on disk, so both remove and update
    // report file not found.
    stray.Raw[0] ^= 0x20;
    EXPECT_FALSE(h->RemoveFile(stray, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(h->UpdateEntry(stray));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
}

TEST_F(OptokTest, RemovalNeverEndsTheCatalogEarly)
{
    OptokImageBuilder b(720);
    // An entry with only a name and every other field zero. Deleting it would also clear the name,
    // leaving an all-zero slot ahead of B, so the handler refuses with a broken-catalog error and
    // both files stay listed.
    b.PutEntry(1, OptEntry{"X", false, 0xFFFF, 0, 0, 0, 0, 0, 0, 0});   // nothing but its name
    b.PutEntry(2, OptEntry{"B", false, 0xFFFF, 0, 0, 0, 01000, 10, 9, 0});
    auto h = Open(b);
    CatalogRecord x = Record(*h, "X");
    EXPECT_FALSE(h->RemoveFile(x, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"X", "B"}));
}

TEST_F(OptokTest, RenameOntoAnotherFilesNameIsRefused)
{
    OptokImageBuilder b(720);
    b.File("A", Pattern(100, 1)).File("B", Pattern(100, 2));
    auto h = Open(b);
    const RawImage before = Disk();
    EXPECT_EQ(testkit::RenameListed(*h, "A", u"B"), IMAGE_ERROR_FILE_EXISTS);
    // The refused rename writes nothing.
    EXPECT_EQ(Disk().bytes(), before.bytes());
    EXPECT_EQ(testkit::RenameListed(*h, "A", u"C"), IMAGE_ERROR_OK);
}

TEST_F(OptokTest, RenameKeepsEverythingButNameAndAddress)
{
    OptokImageBuilder b(720);
    // A control code lists as a space; an unchanged name keeps the stored byte.
    b.PutEntry(1, OptEntry{"GA\x01ME", false, 0xFFFF, 0x0F, 0x4321, 0x7777, 01000, 700, 9, 0x1111});
    auto h = Open(b);
    // The 0x01 byte lists as a space, so the record is looked up as "GA ME".
    CatalogRecord rec = Record(*h, "GA ME");
    rec.LoadAddr = 02000;
    ASSERT_TRUE(h->UpdateEntry(rec));
    OptEntry e = DiskEntry(1);
    // The name field is 16 bytes padded with spaces. Only the load address changed, so the stored
    // 0x01 byte survives.
    EXPECT_EQ(e.Name, std::string("GA\x01ME") + std::string(11, ' '));
    EXPECT_EQ(e.Load, 02000);
    ASSERT_TRUE(h->LoadCatalog());
    rec = Record(*h, "GA ME");
    rec.Name = u"NEW NAME";
    // A real rename replaces the name and keeps every other field, the unused word included.
    ASSERT_TRUE(h->UpdateEntry(rec));
    e = DiskEntry(1);
    EXPECT_EQ(Trimmed(e.Name), "NEW NAME");
    EXPECT_EQ(e.InUse, 0xFFFF);
    EXPECT_EQ(e.Masks, 0x0F);
    EXPECT_EQ(e.Waar, 0x4321);
    EXPECT_EQ(e.Unused, 0x7777);
    EXPECT_EQ(e.Length, 700);
    EXPECT_EQ(e.Start, 9);
    EXPECT_EQ(e.Crc, 0x1111);
    EXPECT_EQ(e.Load, 02000);
}

TEST_F(OptokTest, ReadOnlyMediumRefusesChanges)
{
    OptokImageBuilder b(720);
    b.File("A", Pattern(100, 1));
    path = b.Save(dir / "disk.img");
    bkhooks::CFileFaults faults;
    // Opening for writing fails, so the handler falls back to read-only.
    faults.FailWritableOpen();
    bkhooks::CScopedMediumHooks on(faults);
    auto h = testkit::OpenHandler<OptokProbe>(testkit::MakeParseResult(path, OS_OPTOK));
    ASSERT_TRUE(h->IsReadOnly());
    ASSERT_TRUE(h->LoadCatalog());
    bool squeeze = true;
    EXPECT_FALSE(Add(*h, "B", Pattern(10, 2), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    CatalogRecord a = Record(*h, "A");
    EXPECT_FALSE(h->RemoveFile(a, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    a.Name = u"Z";
    EXPECT_FALSE(h->UpdateEntry(a));
    // Update reports a write error here, while add and remove report read-only.
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
}

// ---- Squeeze ---------------------------------------------------------------------------------

TEST_F(OptokTest, AFileThatFitsOnlyAfterASqueezeGetsThere)
{
    OptokImageBuilder b(720, 9, 0);
    for (int i = 0; i < 5; ++i)
        b.File("F" + std::to_string(i), Pattern(65535, uint8_t(i)));   // 128 blocks each: 9..648
    b.File("G", Pattern(60 * 512, 9));                                  // 649..708
    auto h = Open(b);
    CatalogRecord f1 = Record(*h, "F1");
    ASSERT_TRUE(h->RemoveFile(f1, false));
    ASSERT_TRUE(h->LoadCatalog());
    const uint64_t size = 20 * 512;
    // The room of the deleted file counts, so the add is not refused before
    // it reaches the handler.
    EXPECT_GE(uint64_t(h->FreeSpaceBytes()), size);
    bool squeeze = false;
    // Only 11 blocks are left behind G, so the add fails as disk full. The handler sets the flag
    // to say that a squeeze would make room.
    EXPECT_FALSE(Add(*h, "NEW", Pattern(size, 7), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    ASSERT_TRUE(squeeze);
    // With the flag now true, the same call squeezes first and then adds.
    ASSERT_TRUE(Add(*h, "NEW", Pattern(size, 7), squeeze)) << h->GetErrorCode();
    EXPECT_EQ(DiskEntry(1).Start, 9);
    // The deleted F1 entry is dropped: F2 moves up to slot 2 and into F1's old blocks at 137.
    EXPECT_EQ(DiskEntry(2).Start, 9 + 128);
    EXPECT_EQ(DiskEntry(5).Start, 9 + 4 * 128);
    // G is now in slot 5 at 521 and NEW in slot 6 at 581. The slot left over at the end is
    // cleared.
    EXPECT_EQ(DiskEntry(6).Start, 9 + 4 * 128 + 60);
    EXPECT_EQ(DiskEntry(7).InUse, 0);
    EXPECT_TRUE(DiskEntry(7).ZeroName);
    // The squeeze gives back F1's 128 blocks and NEW takes 20, so the counter becomes 108.
    EXPECT_EQ(Disk().GetWord(OptokImageBuilder::EntryAt(0) + 30), uint16_t(0 + 128 - 20));
    ExpectContents(*h, {{"F0", Pattern(65535, 0)}, {"F2", Pattern(65535, 2)}, {"F3", Pattern(65535, 3)},
                        {"F4", Pattern(65535, 4)}, {"G", Pattern(60 * 512, 9)}, {"NEW", Pattern(size, 7)}});
}

TEST_F(OptokTest, SqueezeWithoutDeletedFilesChangesNothing)
{
    OptokImageBuilder b(720);
    b.File("A", Pattern(100, 1)).File("B", Pattern(100, 2));
    auto h = Open(b);
    const RawImage before = Disk();
    bkhooks::CFileFaults faults;
    bkhooks::CScopedMediumHooks on(faults);
    EXPECT_TRUE(h->Squeeze());
    // With nothing to reclaim, the squeeze returns true without a single write.
    EXPECT_EQ(faults.Writes(), 0);
    EXPECT_EQ(Disk().bytes(), before.bytes());
}

TEST_F(OptokTest, SqueezeLeavesFilesMarkedBadInPlace)
{
    OptokImageBuilder b(720, 9, 100);
    b.File("A", Pattern(512, 1));           // 9
    b.Deleted(Pattern(512, 2));             // 10
    b.File("BAD", Pattern(1024, 3), 01000, 2);  // 11..12, marked B
    b.Deleted(Pattern(1024, 4));            // 13..14
    b.File("C", Pattern(700, 5));           // 15..16
    auto h = Open(b);
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
    // The bad file cannot be moved, so the deleted file in front of it keeps its entry and block
    // 10.
    EXPECT_EQ(DiskEntry(2).InUse, 0);       // before the bad file: kept
    EXPECT_EQ(DiskEntry(2).Start, 10);
    EXPECT_EQ(Trimmed(DiskEntry(3).Name), "BAD");
    EXPECT_EQ(DiskEntry(3).Start, 11);
    EXPECT_EQ(Trimmed(DiskEntry(4).Name), "C");
    // Only the deleted 13 and 14 behind BAD are reclaimed, so C moves down from 15 to 13.
    EXPECT_EQ(DiskEntry(4).Start, 13);
    EXPECT_TRUE(DiskEntry(5).ZeroName);
    EXPECT_EQ(DiskEntry(5).InUse, 0);
    EXPECT_EQ(DiskEntry(5).Length, 0);
    // 100 plus the 2 reclaimed blocks gives 102. C now ends at block 14, so the next free block is
    // 15.
    EXPECT_EQ(Disk().GetWord(OptokImageBuilder::EntryAt(0) + 30), 102);
    EXPECT_EQ(h->GetNextFreeBlock(), 15u);
    ExpectContents(*h, {{"A", Pattern(512, 1)}, {"BAD", Pattern(1024, 3)}, {"C", Pattern(700, 5)}});
}

TEST_F(OptokTest, SqueezeMovesNothingInAnUnorderedCatalog)
{
    OptokImageBuilder b(720);
    b.PutEntry(1, OptEntry{"A", false, 0xFFFF, 0, 0, 0, 01000, 512, 20, 0});
    // The starts run 20, 10, 11, out of order, so the squeeze refuses with a bad-format error and
    // writes nothing.
    b.PutEntry(2, OptEntry{"", true, 0, 0, 0, 0, 01000, 512, 10, 0});
    b.PutEntry(3, OptEntry{"B", false, 0xFFFF, 0, 0, 0, 01000, 512, 11, 0});
    auto h = Open(b);
    const RawImage before = Disk();
    EXPECT_FALSE(h->Squeeze());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT);
    EXPECT_EQ(Disk().bytes(), before.bytes());
}

TEST_F(OptokTest, FailedSqueezeKeepsEveryLiveFile)
{
    OptokImageBuilder b(720);
    b.File("A", Pattern(512, 1)).Deleted(Pattern(512, 2)).File("B", Pattern(1024, 3));
    b.Deleted(Pattern(512, 4)).File("C", Pattern(800, 5));   // A 9, 10, B 11-12, 13, C 14-15
    auto h = Open(b);
    {
        bkhooks::CFileFaults faults;
        // The read of C's first block fails, so C cannot be moved down.
        faults.FailReadAt(14);   // C cannot be read
        bkhooks::CScopedMediumHooks on(faults);
        EXPECT_FALSE(h->Squeeze());
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
    }
    ExpectContents(*h, {{"A", Pattern(512, 1)}, {"B", Pattern(1024, 3)}, {"C", Pattern(800, 5)}});
    bool squeeze = false;
    ASSERT_TRUE(Add(*h, "D", Pattern(300, 6), squeeze));
    ExpectContents(*h, {{"A", Pattern(512, 1)}, {"B", Pattern(1024, 3)}, {"C", Pattern(800, 5)},
                        {"D", Pattern(300, 6)}});
    // D must not land over C's blocks 14 and 15 after the failed squeeze.
    EXPECT_GE(Record(*h, "D").StartBlock, 16u);

    OptokImageBuilder b2(720);
    b2.File("A", Pattern(512, 1)).Deleted(Pattern(512, 2)).File("B", Pattern(512, 3));
    auto h2 = Open(b2);
    bkhooks::CFileFaults faults;
    // The write to the first catalog block fails, so the squeeze fails with a write error.
    faults.FailWriteAt(2);   // the catalog block
    bkhooks::CScopedMediumHooks on(faults);
    EXPECT_FALSE(h2->Squeeze());
    EXPECT_EQ(h2->GetErrorCode(), IMAGE_ERROR_WRITE);
}

// ---- Damaged input, dump, detection -----------------------------------------------------------

TEST_F(OptokTest, RandomCatalogsNeverHangOrCrash)
{
    // A fixed seed makes every run build the same 150 images.
    std::mt19937 rng(99);
    for (int round = 0; round < 150; ++round) {
        const size_t blocks = 9 + rng() % 60;
        // Random image sizes of 9 to 68 blocks and a random first data block below 40.
        OptokImageBuilder b(blocks, uint16_t(rng() % 40));
        RawImage& img = b.Image();
        const size_t entries = 1 + rng() % 111;
        for (size_t i = 1; i <= entries; ++i) {
            for (size_t k = 0; k < 32; ++k)
                img.Byte(OptokImageBuilder::EntryAt(i) + k, uint8_t(rng()));
            if (rng() % 3 == 0)
                img.Word(OptokImageBuilder::EntryAt(i) + 16, 0);
        }
        path = b.Save(dir / "rand.img");
        auto h = testkit::OpenHandler<OptokProbe>(testkit::MakeParseResult(path, OS_OPTOK));
        if (!h->LoadCatalog())
            continue;
        std::vector<CatalogRecord> records(h->GetCatalog().begin(), h->GetCatalog().end());
        for (CatalogRecord& rec : records) {
            if (rec.Kind == KIND_UP)
                continue;
            bool ok = false;
            testkit::ReadRecordData(*h, rec, &ok);
        }
        bool squeeze = true;
        testkit::AddBytes(*h, "X", Pattern(700, 1), squeeze);
        if (records.size() > 1) {
            CatalogRecord victim = records[1];
            h->RemoveFile(victim, true);
        }
        // None of the adds or removes may make the file grow past its original size.
        EXPECT_LE(std::filesystem::file_size(path), blocks * 512);
    }
}

TEST_F(OptokTest, TruncatedImageFailsToLoadAndBlocksChanges)
{
    OptokImageBuilder b(720);
    b.File("A", Pattern(100, 1));
    RawImage img = b.Image();
    // Cut to 5 blocks, the image ends inside the catalog, which runs to block 8, so the load fails
    // with a read error.
    img.Resize(5 * 512);
    path = img.Save(dir / "cut.img");
    auto h = testkit::OpenHandler<OptokProbe>(testkit::MakeParseResult(path, OS_OPTOK));
    EXPECT_FALSE(h->LoadCatalog());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
    bool squeeze = true;
    EXPECT_FALSE(Add(*h, "B", Pattern(10, 2), squeeze));
    // The add is refused without touching the file.
    EXPECT_EQ(RawImage::Load(path).bytes(), img.bytes());
}

TEST_F(OptokTest, DirLogListsHeaderAndEntries)
{
    testkit::RemoveDirLog();
    OptokImageBuilder b(720, 9, 0711);
    b.File("HELLO", Pattern(100, 1), 01000, 1).Deleted(Pattern(10, 2));
    auto h = Open(b);
    const std::vector<std::string> lines = testkit::DirLogLines();
    // The log has a header line, a second line, and one line for each of the two entries.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "N#  Stat.FileName         masks  WAAR   start  address length CRC");
    char expected[128];
    // Fields are in octal: the entry number, the status, the padded name, masks, WAAR, start,
    // address, length and CRC.
    std::snprintf(expected, sizeof expected, "%03d %c    %-16s %06o %06o %06o %06o  %06o %06o", 1, ' ',
                  "HELLO           ", 1, 0, 9, 01000, 100, unsigned(OptokImageBuilder::Crc(Pattern(100, 1))));
    EXPECT_EQ(lines[2], expected);
    // The deleted entry is marked D.
    EXPECT_EQ(lines[3].substr(0, 5), "002 D");
}

TEST_F(OptokTest, BuiltImagesAreDetected)
{
    OptokImageBuilder b(720);
    b.File("A", Pattern(100, 1));
    path = b.Save(dir / "disk.img");
    CBKImageParser parser;
    EXPECT_EQ(parser.ParseImage(path, 0).OSType, OS_OPTOK);
}
