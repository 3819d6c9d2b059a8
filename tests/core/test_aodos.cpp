// AODOS handler: attributes in Status, the deleted bit in Dir, directories
// as entries without blocks, links, the second catalog copy, disk sizes.
// Fixtures are built byte by byte (FamilyDirImageBuilder).
#include "imgos/BKFloppyImage_AODos.h"

#include <gtest/gtest.h>

#include <random>

#include "BKImageParser.h"
#include "BKStrings.h"
#include "FamilyDirImageBuilder.h"
#include "FamilyDirWalk.h"
#include "HandlerKit.h"

using testkit::FamilyEntry;
using testkit::MicroDosImageBuilder;
using testkit::RawImage;

namespace {

// Forwards to the builder's generator, so the same n and seed always give the same bytes. Data
// read back can then be compared with a fresh call.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return MicroDosImageBuilder::Pattern(n, seed);
}

constexpr auto DirRecord = testkit::DirectoryRecord;

// root: HP.TXT (Status 3), DOCS (directory 1) with IN.TXT, LINK (a link),
// a deleted file, OLD (a removed directory of the root), B.BIN (bad
// blocks), then the end entry.
MicroDosImageBuilder SampleDisk()
{
    // With 200 blocks on the disk, the listing test reports 180 blocks in total, the 20 blocks
    // before the data not being counted.
    MicroDosImageBuilder b = testkit::AodosImage(200);
    // Directory 0 with Status 3, which the listing shows as hidden plus protected.
    testkit::AppendFile(b, "HP.TXT", Pattern(700, 1), 0, 3);
    // A live directory numbered 1 under the root, with no blocks.
    b.Append(testkit::AodosDirEntry("DOCS", 1, 0), {}, true);
    testkit::AppendFile(b, "IN.TXT", Pattern(900, 2), 1);
    // The fourth argument makes this entry a link; the listing reports it as KIND_LINK with
    // directory number 2.
    b.Append(testkit::AodosDirEntry("LINK", 2, 0, 5), {}, true);
    // Status and Dir of 0xFF mark a deleted file; it is appended as not live.
    b.Append(testkit::FileEntry("GONE", 1024, 0xFF, 0xFF), {}, false);
    // The 0x80 bit in Dir marks the directory as removed; its number 4 becomes free again for
    // MakeDirectory.
    b.Append(testkit::AodosDirEntry("OLD", 4, 0x80), {}, false);
    // Status 0x80 marks bad blocks, listed as ATTR_BAD.
    testkit::AppendFile(b, "B.BIN", Pattern(512, 3), 0, 0x80);
    b.Finish();
    return b;
}

class AODosTest : public ::testing::Test {
protected:
    // Saves the fixture, opens a handler on it and loads the root catalog. path is kept, so Disk()
    // can read back what the handler writes.
    std::unique_ptr<CBKFloppyImage_AODos> Open(const MicroDosImageBuilder& b)
    {
        path = b.Save(dir / "aodos.img");
        auto h = testkit::OpenHandler<CBKFloppyImage_AODos>(testkit::MakeParseResult(path, OS_AODOS));
        EXPECT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        return h;
    }
    // Reloads the file on each call, so it always shows the bytes as the handler left them.
    RawImage Disk() const { return RawImage::Load(path); }
    FamilyEntry DiskEntry(size_t slot) const { return MicroDosImageBuilder::ReadEntry(Disk(), slot); }
    // Returns a default record when the name is missing, so a failed EXPECT is reported without a
    // null dereference later.
    CatalogRecord Record(CBKFloppyImage_AODos& h, const std::string& name)
    {
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        return rec ? *rec : CatalogRecord();
    }
    bool Enter(CBKFloppyImage_AODos& h, const std::string& name)
    {
        CatalogRecord rec = Record(h, name);
        // The && skips LoadCatalog when ChangeDirectory fails.
        return h.ChangeDirectory(rec) && h.LoadCatalog();
    }
    void ExpectCopiesEqual() const
    {
        const RawImage disk = Disk();
        // Compares the first 10 blocks with the next 10, the catalog and its copy.
        EXPECT_EQ(disk.Slice(0, 10 * 512), disk.Slice(10 * 512, 10 * 512));
    }

    testkit::TempDir dir;
    std::filesystem::path path;
};

}  // namespace

// ---- Reading ------------------------------------------------------------------------------

TEST_F(AODosTest, ListingShowsAttributesDirectoriesLinksAndRemovedDirectories)
{
    auto h = Open(SampleDisk());
    struct Row { const char* name; uint32_t attr; uint32_t kind; };
    const Row rows[] = {
        {"HP.TXT", ATTR_HIDDEN | ATTR_PROTECTED, KIND_FILE},
        {"DOCS", ATTR_DIR, KIND_DIR},
        {"LINK", ATTR_DIR | ATTR_LINK, KIND_LINK},
        {"OLD", ATTR_DIR | ATTR_DELETED, KIND_DIR},
        {"B.BIN", ATTR_BAD, KIND_FILE},
    };
    // The first catalog record is not part of the rows. Inside DOCS the same slot is used to go
    // back up.
    const auto& cat = h->GetCatalog();
    ASSERT_EQ(cat.size(), 1 + std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(ToUtf8(cat[i + 1].Name), rows[i].name);
        EXPECT_EQ(cat[i + 1].Attr, rows[i].attr) << rows[i].name;
        EXPECT_EQ(cat[i + 1].Kind, rows[i].kind) << rows[i].name;
    }
    // cat[2] is DOCS and carries directory number 1.
    EXPECT_EQ(cat[2].DirNum, 1);
    // Five live entries (the deleted file and the removed directory do not
    // count) of the 199 that fit before the end entry; used blocks 2 + 2 + 1
    // of 180.
    EXPECT_EQ(h->SpaceSummary(),
              u"Свободно в каталоге: 194 записи из 200. Свободно: 175 блоков / 89600 байтов из 180 / 92160");
    ASSERT_TRUE(Enter(*h, "DOCS"));
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"IN.TXT"});
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "IN.TXT")), Pattern(900, 2));
    CatalogRecord up = h->GetCatalog()[0];
    ASSERT_TRUE(h->ChangeDirectory(up));
    ASSERT_TRUE(h->LoadCatalog());
    // A link, a removed directory and a file all refuse ChangeDirectory with the same error.
    for (const char* name : {"LINK", "OLD", "HP.TXT"}) {
        CatalogRecord rec = Record(*h, name);
        EXPECT_FALSE(h->ChangeDirectory(rec)) << name;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR) << name;
    }
    // The parser still recognises the image as AODOS after the handler has read it.
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, OS_AODOS);
}

TEST_F(AODosTest, DirectoryNumbersAreCheckedForDuplicates)
{
    MicroDosImageBuilder b = testkit::AodosImage(100);
    b.Append(testkit::AodosDirEntry("ONE", 1, 0), {}, true);
    b.Append(testkit::AodosDirEntry("TWO", 2, 0), {}, true);
    b.Finish();
    auto h = Open(b);
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_OK);
    // The same builder is extended and saved again. THREE and AGAIN both use number 3 under
    // different parents, and this is enough to report duplicates.
    b.Append(testkit::AodosDirEntry("THREE", 3, 0), {}, true);
    b.Append(testkit::AodosDirEntry("AGAIN", 3, 1), {}, true);
    b.Finish();
    h = Open(b);
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DUP_DIR_NUMBERS);
}

TEST_F(AODosTest, EmptyFilesOfForeignDisksAreNotEnteredAsTheRoot)
{
    // A named entry without blocks and Status 0 reads as directory 0.
    MicroDosImageBuilder b = testkit::AodosImage(100);
    b.Append(testkit::AodosDirEntry("EMPTY.TXT", 0, 0), {}, true);
    // SUB and UP share number 3 and UP names 3 as its own parent, a loop that the walk must leave
    // before its depth cap.
    b.Append(testkit::AodosDirEntry("SUB", 3, 0), {}, true);
    b.Append(testkit::AodosDirEntry("UP", 3, 3), {}, true);
    b.Finish();
    auto h = Open(b);
    CatalogRecord empty = Record(*h, "EMPTY.TXT");
    EXPECT_FALSE(h->ChangeDirectory(empty));
    // Entering EMPTY.TXT fails as a broken catalog instead of jumping to the root.
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN);
    const testkit::TreeSummary tree = testkit::WalkTree(*h);
    EXPECT_FALSE(tree.DepthCapped);
}

TEST_F(AODosTest, DiskSizeFollowsTheHeaderOrTheImage)
{
    // free: the blocks from the end entry (at the header's DataStartBlock)
    // to the end of the disk; none below the first data block.
    struct Case { uint16_t diskBlocks; uint16_t dataStart; size_t imageBlocks; int32_t total; int32_t free; };
    const Case cases[] = {
        {0, 20, 800, 1600 - 20, 1600 - 20},       // the 1600-block floor
        {0, 20, 1680, 1680 - 20, 1680 - 20},
        {0x8000, 20, 800, 1600 - 20, 1600 - 20},  // bit 15 counts as 0
        {300, 0, 300, 300 - 20, 0},               // DataStartBlock 0 -> 20
        {300, 41, 300, 300 - 20, 300 - 41},
        {300, 30, 300, 300 - 30, 300 - 30},
    };
    // Each case builds a fresh image and checks only the tail after the last " из ", which holds
    // the total blocks and bytes. For example, 300 blocks with DataStartBlock 41 give a total of
    // 280 and 259 blocks free.
    for (const Case& c : cases) {
        MicroDosImageBuilder b = testkit::AodosImage(c.diskBlocks, c.dataStart, c.imageBlocks);
        b.Finish();
        auto h = Open(b);
        const std::u16string line = h->SpaceSummary();
        // For the first case this is " из 1580 / 808960".
        const std::string total = " из " + std::to_string(c.total) + " / " + std::to_string(c.total * 512);
        EXPECT_EQ(ToUtf8(line.substr(line.rfind(u" из "))), total) << c.diskBlocks << " " << c.imageBlocks;
        EXPECT_EQ(h->FreeSpaceBytes(), int64_t(c.free) * 512) << c.diskBlocks << " " << c.imageBlocks;
    }
}

// ---- Changes -----------------------------------------------------------------------------------

TEST_F(AODosTest, EveryChangeWritesBothCatalogCopies)
{
    auto h = Open(SampleDisk());
    bool needSqueeze = false;
    ASSERT_TRUE(testkit::AddBytes(*h, "NEW.BIN", Pattern(1000, 4), needSqueeze));
    ExpectCopiesEqual();
    // Reloads after each change, so the next step takes its record from the catalog as written.
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord rec = Record(*h, "NEW.BIN");
    // A load address of 0100000 in octal, written through UpdateEntry.
    rec.LoadAddr = 0100000;
    ASSERT_TRUE(h->UpdateEntry(rec));
    ExpectCopiesEqual();
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord d = DirRecord(u"MORE");
    ASSERT_TRUE(h->MakeDirectory(d));
    ExpectCopiesEqual();
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord more = Record(*h, "MORE");
    ASSERT_TRUE(h->RemoveSubdir(more));
    ExpectCopiesEqual();
    // The data of NEW.BIN is unchanged after the add, update, mkdir and rmdir sequence.
    EXPECT_EQ(testkit::ReadRecordData(*h, rec), Pattern(1000, 4));
}

TEST_F(AODosTest, OnlyTheProtectedBitAsksBeforeDeleting)
{
    MicroDosImageBuilder b = testkit::AodosImage(100);
    // HP has Status 3 (protected) and H has Status 2 (hidden only).
    testkit::AppendFile(b, "HP", Pattern(10, 1), 0, 3);
    testkit::AppendFile(b, "H", Pattern(10, 2), 0, 2);
    b.Finish();
    auto h = Open(b);
    CatalogRecord hp = Record(*h, "HP");
    EXPECT_FALSE(h->RemoveFile(hp, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_PROTECTED);
    CatalogRecord hidden = Record(*h, "H");
    EXPECT_TRUE(h->RemoveFile(hidden, false));
    // Removing H writes 0xFF into both Status and Dir of its slot.
    EXPECT_EQ(DiskEntry(1).Status, 0xFF);
    EXPECT_EQ(DiskEntry(1).Dir, 0xFF);
    // With the second argument true, the protected file is removed as well.
    EXPECT_TRUE(h->RemoveFile(hp, true));
    // The header word at byte 24 drops to 0 once both files are gone.
    EXPECT_EQ(Disk().GetWord(24), 0);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_TRUE(testkit::ListedNames(*h).empty());  // deleted files list nowhere
}

TEST_F(AODosTest, AnEmptyFileStaysAFile)
{
    MicroDosImageBuilder b = testkit::AodosImage(100);
    testkit::AppendFile(b, "A", Pattern(10, 1));
    b.Finish();
    auto h = Open(b);
    bool needSqueeze = false;
    ASSERT_TRUE(testkit::AddBytes(*h, "EMPTY.TXT", {}, needSqueeze));
    const FamilyEntry e = DiskEntry(1);
    // One block with a zero length keeps the entry from reading as a blockless directory.
    EXPECT_EQ(e.BlockCount, 1);
    EXPECT_EQ(e.LengthLow, 0);
    ASSERT_TRUE(h->LoadCatalog());
    const CatalogRecord rec = Record(*h, "EMPTY.TXT");
    EXPECT_EQ(rec.Kind, uint32_t(KIND_FILE));
    EXPECT_EQ(rec.Length, 0u);
    bool ok = false;
    EXPECT_TRUE(testkit::ReadRecordData(*h, rec, &ok).empty());
    EXPECT_TRUE(ok);
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, OS_AODOS);
}

TEST_F(AODosTest, MakeDirectoryEntersOnlyAnExistingDirectory)
{
    auto h = Open(SampleDisk());
    CatalogRecord docs = DirRecord(u"DOCS");
    EXPECT_FALSE(h->MakeDirectory(docs));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_EXISTS);
    // A failed MakeDirectory on an existing directory still fills in that directory's number, 1.
    EXPECT_EQ(docs.DirNum, 1);
    // HP.TXT is a file with Status 3: not a directory to add into.
    CatalogRecord file = DirRecord(u"HP.TXT");
    // The -5 sentinel shows that the number is left alone when the name belongs to a file.
    file.DirNum = -5;
    EXPECT_FALSE(h->MakeDirectory(file));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(file.DirNum, -5);

    // The removed directory's slot is taken over, with the lowest free number.
    CatalogRecord d = DirRecord(u"NEW");
    ASSERT_TRUE(h->MakeDirectory(d));
    // Numbers 1 (DOCS) and 2 (LINK) are taken and OLD's 4 is free again, so 3 is the lowest free
    // number.
    EXPECT_EQ(d.DirNum, 3);
    // Slot 5 is where OLD was. Status holds the new number 3, Dir holds the parent 0, and the name
    // is padded with spaces to 14 characters.
    const FamilyEntry e = DiskEntry(5);
    EXPECT_EQ(e.Name, "NEW           ");
    EXPECT_EQ(e.Status, 3);
    EXPECT_EQ(e.Dir, 0);
    EXPECT_EQ(e.BlockCount, 0);
    // The header word at byte 24 now reads 6.
    EXPECT_EQ(Disk().GetWord(24), 6);
    ASSERT_TRUE(h->LoadCatalog());
    ASSERT_TRUE(Enter(*h, "NEW"));
    bool needSqueeze = false;
    ASSERT_TRUE(testkit::AddBytes(*h, "X", Pattern(100, 5), needSqueeze));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"X"});
}

TEST_F(AODosTest, RemoveSubdirKeepsTheParentBesideTheDeletedBit)
{
    auto h = Open(SampleDisk());
    CatalogRecord docs = Record(*h, "DOCS");
    EXPECT_FALSE(h->RemoveSubdir(docs));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_NOT_EMPTY);
    CatalogRecord link = Record(*h, "LINK");
    ASSERT_TRUE(h->RemoveSubdir(link));
    // Removing LINK sets the 0x80 bit in Dir beside its parent 0 and keeps its number 2 in Status.
    EXPECT_EQ(DiskEntry(3).Dir, 0x80);
    EXPECT_EQ(DiskEntry(3).Status, 2);
    CatalogRecord old = Record(*h, "OLD");
    const RawImage before = Disk();
    EXPECT_TRUE(h->RemoveSubdir(old));
    // OLD is already removed, so RemoveSubdir succeeds without changing a byte.
    EXPECT_EQ(Disk().bytes(), before.bytes());
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(Record(*h, "LINK").Attr, uint32_t(ATTR_DIR | ATTR_LINK | ATTR_DELETED));
}

TEST_F(AODosTest, ASplitHoleIsListedNowhereAndTakesTheNextFile)
{
    MicroDosImageBuilder b = testkit::AodosImage(100);
    testkit::AppendFile(b, "BIG", Pattern(5 * 512, 1));
    testkit::AppendFile(b, "Z", Pattern(10, 2));
    b.Finish();
    auto h = Open(b);
    CatalogRecord big = Record(*h, "BIG");
    // BIG frees 5 blocks, starting at block 20.
    ASSERT_TRUE(h->RemoveFile(big, false));
    ASSERT_TRUE(h->LoadCatalog());
    bool needSqueeze = false;
    ASSERT_TRUE(testkit::AddBytes(*h, "C", Pattern(3 * 512, 3), needSqueeze));
    // C takes the first 3 of the freed blocks. The remaining 2 become a new deleted entry in slot
    // 1, after C.
    const FamilyEntry hole = DiskEntry(1);
    EXPECT_EQ(hole.Status, 0xFF);
    EXPECT_EQ(hole.Dir, 0xFF);
    EXPECT_EQ(hole.Name, "<HOLE>        ");
    EXPECT_EQ(hole.BlockCount, 2);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"C", "Z"}));
    // D needs exactly 2 blocks, so it takes over the hole's slot at 20 + 3 = 23.
    ASSERT_TRUE(testkit::AddBytes(*h, "D", Pattern(2 * 512, 4), needSqueeze));
    EXPECT_EQ(DiskEntry(1).Name, "D             ");
    EXPECT_EQ(DiskEntry(1).Start, 23);
}

TEST_F(AODosTest, RemovedDirectoriesNeverReceiveData)
{
    // A removed directory written with Start 0 in front of the files, and
    // a hole after it: the squeeze moves nothing to block 0.
    MicroDosImageBuilder b = testkit::AodosImage(100);
    b.Append(testkit::AodosDirEntry("GONE", 1, 0x80), {}, false);
    b.Append(testkit::FileEntry("H", 1024, 0xFF, 0xFF), {}, false);
    testkit::AppendFile(b, "A", Pattern(1024, 1));
    b.Finish();
    // Forces GONE's Start word, at byte 16 of entry 0, to 0.
    b.Image().Word(MicroDosImageBuilder::EntryAt(0) + 16, 0);
    auto h = Open(b);
    const std::vector<uint8_t> header = Disk().Slice(0, 320);
    bool needSqueeze = true;
    ASSERT_TRUE(testkit::AddBytes(*h, "B", Pattern(600, 2), needSqueeze)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    // The 2-block hole H is closed, so A moves down to block 20.
    EXPECT_EQ(Record(*h, "A").StartBlock, 20u);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "A")), Pattern(1024, 1));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "B")), Pattern(600, 2));
    std::vector<uint8_t> now = Disk().Slice(0, 320);
    // Byte 24 is excluded from the comparison. Every other byte of the first 320, where the
    // entries begin, must be unchanged, so nothing was moved into block 0.
    now[24] = header[24];
    EXPECT_EQ(now, header);
}

TEST_F(AODosTest, AFailedSecondCopyIsReportedAndUndone)
{
    auto h = Open(SampleDisk());
    const RawImage before = Disk();
    bkhooks::CFileFaults faults;
    // Sector 10 is where the catalog copy starts, right after the 10 blocks of the first catalog.
    faults.FailWriteAt(10);  // the first sector of the copy
    {
        bkhooks::CScopedMediumHooks on(faults);
        CatalogRecord d = DirRecord(u"NEW");
        EXPECT_FALSE(h->MakeDirectory(d));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
    }
    // The failed write leaves the image byte for byte as it was, including the first catalog.
    EXPECT_EQ(Disk().bytes(), before.bytes());
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord d = DirRecord(u"NEW");
    ASSERT_TRUE(h->MakeDirectory(d));
    // The retry gets number 3 again, so the failed attempt reserved nothing.
    EXPECT_EQ(d.DirNum, 3);
    ExpectCopiesEqual();
}

TEST_F(AODosTest, InsideALogicalDiskNothingIsWrittenPastItsEnd)
{
    // DiskBlocks 0 means at least 1600 blocks; the logical disk holds 100.
    MicroDosImageBuilder b = testkit::AodosImage(0, 20, 100);
    testkit::AppendFile(b, "A", Pattern(512, 1));
    b.Finish();
    RawImage parent = RawImage::Blocks(300, 0xEE);
    // Places the AODOS image at block 100 of a 300-block file filled with 0xEE. The parse result
    // limits the handler to those 100 blocks.
    parent.Bytes(RawImage::At(100, 0), b.Image().data(), b.Image().size());
    path = parent.Save(dir / "parent.img");
    auto h = testkit::OpenHandler<CBKFloppyImage_AODos>(testkit::MakeParseResult(path, OS_AODOS, 100 * 512, 100 * 512));
    ASSERT_TRUE(h->LoadCatalog());
    bool needSqueeze = false;
    ASSERT_TRUE(testkit::AddBytes(*h, "FITS", Pattern(70 * 512, 2), needSqueeze));
    // 100 - 20 - 1 (A) - 70 (FITS) leaves 9 blocks, fewer than the 20 needed. needSqueeze stays
    // false, since squeezing would not make room.
    EXPECT_FALSE(testkit::AddBytes(*h, "TOO.BIG", Pattern(20 * 512, 3), needSqueeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_FALSE(needSqueeze);
    // Blocks 200 to 299, past the logical disk, still hold only the fill byte.
    EXPECT_EQ(RawImage::Load(path).Slice(RawImage::At(200, 0), 100 * 512), std::vector<uint8_t>(100 * 512, 0xEE));
}

TEST_F(AODosTest, SqueezeNeverMovesBadBlocks)
{
    MicroDosImageBuilder b = testkit::AodosImage(100);
    // Layout: A at 20, hole H at 21-22, BAD at 23, hole H2 at 24, and C at 25-26.
    testkit::AppendFile(b, "A", Pattern(512, 1));
    b.Append(testkit::FileEntry("H", 1024, 0xFF, 0xFF), {}, false);
    testkit::AppendFile(b, "BAD", Pattern(512, 2), 0, 0x80);
    b.Append(testkit::FileEntry("H2", 512, 0xFF, 0xFF), {}, false);
    testkit::AppendFile(b, "C", Pattern(1024, 3));
    b.Finish();
    auto h = Open(b);
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    // BAD stays at 23, so the hole before it cannot be closed. C moves down into H2's block, to
    // 24.
    EXPECT_EQ(Record(*h, "BAD").StartBlock, 23u);
    EXPECT_EQ(Record(*h, "C").StartBlock, 24u);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "C")), Pattern(1024, 3));
    // Four entries remain: A, the hole H, BAD and C.
    EXPECT_EQ(h->GetEntryCount(), 4);  // the hole before BAD stays
}

// ---- Damaged catalogs and the real disk ------------------------------------------------------------

TEST_F(AODosTest, DamagedCatalogsNeverHangOrCrash)
{
    // The fixed seed keeps the 25 rounds reproducible. The test passes if walking the tree and
    // trying every change return for each round.
    std::mt19937 rng(7);
    for (int round = 0; round < 25; ++round) {
        MicroDosImageBuilder b = testkit::AodosImage(120, uint16_t(rng() % 50), 120);
        std::uniform_int_distribution<int> byte(0, 255);
        const size_t slots = size_t(rng() % 200);
        // Overwrites 0 to 199 entries of 24 bytes, starting at byte 320. Random values below 160
        // are folded to 0..7, so small statuses and directory numbers come up often.
        for (size_t i = 320; i < 320 + slots * 24; ++i) {
            const int v = byte(rng);
            b.Image().Byte(i, uint8_t(v < 160 ? v % 8 : v));
        }
        // Random values for the header words at bytes 24 and 310.
        b.Image().Word(24, uint16_t(rng() % 300)).Word(310, uint16_t(rng()));
        auto h = Open(b);
        testkit::WalkTree(*h);
        testkit::TryEveryChange(*h);
    }
}

TEST_F(AODosTest, RealDiskListsAndReadsEveryFile)
{
    const auto images = testkit::SharedImagesDir();
    if (images.empty())
        GTEST_SKIP() << "the folder of real disk images is absent";
    // Works on a copy, and the last check shows the walk left the copy identical to the source.
    const auto copy = testkit::CopyInto(images / "AODOS210.bkd", dir, "AODOS210.bkd");
    ASSERT_EQ(CBKImageParser().ParseImage(copy, 0).OSType, OS_AODOS);
    auto h = testkit::OpenHandler<CBKFloppyImage_AODos>(testkit::MakeParseResult(copy, OS_AODOS));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_OK);
    EXPECT_GT(h->FreeSpaceBytes(), 0);
    const testkit::TreeSummary tree = testkit::WalkTree(*h);
    EXPECT_GE(tree.Files, 85u);
    EXPECT_GE(tree.Dirs, 10u);
    EXPECT_EQ(tree.ReadFailures, 0u);
    EXPECT_EQ(tree.EmptyNames, 0u);
    EXPECT_FALSE(tree.DepthCapped);
    EXPECT_EQ(testkit::ReadFileBytes(copy), testkit::ReadFileBytes(images / "AODOS210.bkd"));
}
