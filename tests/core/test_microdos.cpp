// MicroDOS handler and the family catalog code it runs on. Fixtures are
// built byte by byte with MicroDosImageBuilder; results are read back from
// the image file where the bytes matter.
#include "imgos/BKFloppyImage_MicroDos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "BKImageParser.h"
#include "BKStrings.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"

using testkit::FamilyEntry;
using testkit::MicroDosImageBuilder;
using testkit::RawImage;

namespace {

// Opens the protected operations that the tests look at directly.
class MicroDosProbe : public CBKFloppyImage_MicroDos {
public:
    using CBKFloppyImage_MicroDos::CBKFloppyImage_MicroDos;
    using CBKFloppyImage_MicroDos::DecodeEntry;
    using CBKFloppyImage_MicroDos::EncodeEntry;
    using CBKFloppyImage_MicroDos::StoreCatalog;
};

// Produces the same bytes for the same length and seed, so a test can rebuild the expected
// contents of a file at any time.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return MicroDosImageBuilder::Pattern(n, seed);
}

std::string NameBytes(const CatalogRecord& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.Raw.data() + 2), 14);
}

class MicroDosTest : public ::testing::Test {
protected:
    // Saves the built image as disk.img and opens it as MicroDOS, optionally as a logical disk at
    // baseOffset with imageSize bytes. The handler is returned even when the catalog load failed,
    // and the failure is recorded.
    std::unique_ptr<MicroDosProbe> Open(const MicroDosImageBuilder& b, uint32_t baseOffset = 0,
                                        uint32_t imageSize = 0)
    {
        path = b.Save(dir / "disk.img");
        auto h = testkit::OpenHandler<MicroDosProbe>(
            testkit::MakeParseResult(path, OS_MICRODOS, baseOffset, imageSize));
        EXPECT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        return h;
    }
    RawImage Disk() const { return RawImage::Load(path); }
    // Decodes the slot straight from the saved file, so checks see the bytes on disk rather than
    // the handler's copy.
    FamilyEntry DiskEntry(size_t slot) const { return MicroDosImageBuilder::ReadEntry(Disk(), slot); }
    // Returns a copy of the listed record with that name. When none exists, it records a failure
    // and returns an empty record.
    CatalogRecord Record(MicroDosProbe& h, const std::string& name)
    {
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        return rec ? *rec : CatalogRecord();
    }
    bool Add(MicroDosProbe& h, const std::string& name, const std::vector<uint8_t>& data, bool& needSqueeze)
    {
        return testkit::AddBytes(h, name, data, needSqueeze);
    }
    // Every listed live file reads back the bytes expected of it.
    void ExpectContents(MicroDosProbe& h, const std::map<std::string, std::vector<uint8_t>>& files)
    {
        // Reloads the catalog first, so the check covers the stored state and not only the
        // handler's memory.
        ASSERT_TRUE(h.LoadCatalog());
        size_t live = 0;
        for (const CatalogRecord& rec : h.GetCatalog()) {
            // The up entry, deleted holes and bad-block entries are not files, so they are
            // skipped.
            if (rec.Kind == KIND_UP || (rec.Attr & (ATTR_DELETED | ATTR_BAD)))
                continue;
            ++live;
            const std::string name = ToUtf8(rec.Name);
            auto it = files.find(name);
            ASSERT_NE(it, files.end()) << name;
            bool ok = false;
            EXPECT_EQ(testkit::ReadRecordData(h, rec, &ok), it->second) << name;
            EXPECT_TRUE(ok);
        }
        // The count comparison catches files that are missing from the listing as well as files
        // the map does not expect.
        EXPECT_EQ(live, files.size());
    }

    testkit::TempDir dir;
    std::filesystem::path path;
};

}  // namespace

// ---- Lengths and names -----------------------------------------------------------------

TEST_F(MicroDosTest, LengthsAreStoredAsBlocksAndLowWord)
{
    struct Case { uint32_t length; uint16_t blocks; uint16_t low; };
    // Blocks are the length rounded up to 512 with a minimum of 1, and the low word is the length
    // mod 65536. For 70000 that gives 137 blocks (70144 bytes) and 70000 - 65536 = 4464. A zero
    // length still takes one block.
    const Case cases[] = {
        {0, 1, 0}, {1, 1, 1}, {512, 1, 512}, {513, 2, 513}, {65535, 128, 65535}, {65536, 128, 0},
        {70000, 137, 4464},
    };
    MicroDosImageBuilder b(200);
    b.Finish();
    auto h = Open(b);
    for (const Case& c : cases) {
        CatalogRecord rec;
        rec.Name = u"F.BIN";
        rec.Length = c.length;
        h->EncodeEntry(rec, false);
        ASSERT_EQ(rec.RawSize, 24u);
        const uint16_t blocks = uint16_t(rec.Raw[18] | rec.Raw[19] << 8);
        const uint16_t low = uint16_t(rec.Raw[22] | rec.Raw[23] << 8);
        EXPECT_EQ(blocks, c.blocks) << c.length;
        EXPECT_EQ(low, c.low) << c.length;
        CatalogRecord back;
        back.RawSize = 24;
        back.Raw = rec.Raw;
        // Decoding must recover the full length from both fields: low word 0 with 128 blocks comes
        // back as 65536, while with 1 block it comes back as 0.
        h->DecodeEntry(back);
        EXPECT_EQ(back.Length, c.length);
        EXPECT_EQ(back.SizeBlocks, c.blocks);
    }
}

TEST_F(MicroDosTest, NamesAreSplitCroppedAndPadded)
{
    struct Case { const char16_t* name; const char* stored; };
    // The stem keeps up to 10 characters and the extension 3. A name that is too long keeps its
    // head and its last character: LONGFILENAME becomes LONGFILEN plus E, and TEXT becomes TE plus
    // T. A leading dot stays part of the stem. A folder prefix is dropped. Non-ASCII letters take
    // one byte each. Everything is padded with spaces to 14 bytes.
    const Case cases[] = {
        {u"LONGFILENAME.TEXT", "LONGFILENE.TET"},
        {u"A.TEXT", "A.TET         "},
        {u"README.TXT", "README.TXT    "},
        {u"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMP"},
        {u".PROFILE", ".PROFILE      "},
        {u"GAMES/TETRIS.BIN", "TETRIS.BIN    "},
        {u"NOEXT", "NOEXT         "},
        {u"ИГРА.BIN", "\xE9\xE7\xF2\xE1.BIN      "},
    };
    MicroDosImageBuilder b(200);
    b.Finish();
    auto h = Open(b);
    for (const Case& c : cases) {
        CatalogRecord rec;
        rec.Name = c.name;
        h->EncodeEntry(rec, false);
        EXPECT_EQ(NameBytes(rec), std::string(c.stored, 14)) << ToUtf8(c.name);
    }
}

TEST_F(MicroDosTest, StoredNamesListWithTheStemTrimmed)
{
    MicroDosImageBuilder b(200);
    // Spaces stored around the stem are trimmed for listing: README  .TXT lists as README.TXT and
    // " A B " as "A B". Inner spaces and spaces in the extension stay.
    b.File("README  .TXT", Pattern(10, 1)).File("PLAIN", Pattern(10, 2)).File(" A B .C D", Pattern(10, 3));
    b.Finish();
    auto h = Open(b);
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"README.TXT", "PLAIN", "A B.C D"}));
}

// ---- Catalog read --------------------------------------------------------------------------

TEST_F(MicroDosTest, CatalogListsEverySlotWithItsLettersAndCounters)
{
    MicroDosImageBuilder b(100);
    b.File("A.TXT", Pattern(700, 1)).Deleted("OLD.TXT", 3).Bad("", 2, true).File("C.BIN", Pattern(1500, 2));
    b.Finish();
    auto h = Open(b);

    const auto& cat = h->GetCatalog();
    ASSERT_EQ(cat.size(), 5u);
    // Slot records start at index 1 because index 0 is the up entry.
    EXPECT_EQ(cat[0].Kind, uint32_t(KIND_UP));
    EXPECT_EQ(cat[1].Name, u"A.TXT");
    EXPECT_EQ(cat[1].Attr, 0u);
    EXPECT_EQ(cat[1].Length, 700u);
    // The catalog takes blocks 0..9, so the first file starts at block 10. 700 bytes need 2
    // blocks.
    EXPECT_EQ(cat[1].StartBlock, 10u);
    EXPECT_EQ(cat[1].LoadAddr, 01000u);
    EXPECT_EQ(cat[2].Name, u"OLD.TXT");
    EXPECT_EQ(cat[2].Attr, uint32_t(ATTR_DELETED));
    EXPECT_EQ(cat[3].Name, u"BAD");
    EXPECT_EQ(cat[3].Attr, uint32_t(ATTR_BAD));
    EXPECT_EQ(cat[4].Name, u"C.BIN");
    for (size_t i = 1; i < cat.size(); ++i)
        EXPECT_EQ(cat[i].Kind, uint32_t(KIND_FILE));

    EXPECT_EQ(h->GetEntryCount(), 4);
    // Counted: A, BAD, C. Used blocks: 2 + 2 + 3; the deleted 3 are free.
    EXPECT_EQ(h->GetCapabilities(), 0x13Fu);
    // The 100-block disk has 90 blocks after the catalog, and 7 of them are in use.
    EXPECT_EQ(h->FreeSpaceBytes(), int64_t(90 - 7) * 512);
    // The bad entry's name exists in the copy only: the image is unchanged.
    EXPECT_EQ(DiskEntry(2).Name, std::string(14, '\0'));
}

TEST_F(MicroDosTest, CatalogReadStopsAfterFileCountLiveEntries)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(10, 1)).Deleted("D1", 1).File("B", Pattern(10, 2)).File("C", Pattern(10, 3));
    b.Finish();
    // The file count is lowered after Finish, so reading stops once two live entries have been
    // seen. The deleted D1 is listed but not counted, and C is never reached.
    b.SetFileCount(2);
    auto h = Open(b);
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"A", "D1", "B"}));
    EXPECT_EQ(h->GetEntryCount(), 3);
}

TEST_F(MicroDosTest, EmptyCatalogTakesItsFirstFileAtTheEndEntry)
{
    MicroDosImageBuilder b(100);
    b.Finish();
    auto h = Open(b);
    EXPECT_EQ(h->GetEntryCount(), 0);
    EXPECT_TRUE(testkit::ListedNames(*h).empty());
    bool squeeze = false;
    ASSERT_TRUE(Add(*h, "FIRST.BIN", Pattern(600, 1), squeeze)) << h->GetErrorCode();
    // The first file takes slot 0: 600 bytes round up to 2 blocks from block 10. The end entry
    // moves to slot 1 with the remaining 90 - 2 = 88 blocks.
    EXPECT_EQ(DiskEntry(0).Start, 10);
    EXPECT_EQ(DiskEntry(0).BlockCount, 2);
    EXPECT_EQ(DiskEntry(1).Start, 12);
    EXPECT_EQ(DiskEntry(1).BlockCount, 88);
}

TEST_F(MicroDosTest, ListingDeliversEverySlotAndNests)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(10, 1)).Deleted("B", 1).File("C", Pattern(10, 2));
    b.Finish();
    auto h = Open(b);
    CatalogRecord out;
    std::vector<std::u16string> names;
    // The listing yields every slot, including the deleted B.
    for (bool more = h->FirstListed(out); more; more = h->NextListed(out))
        names.push_back(out.Name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B", u"C"}));
    // A listing inside a listing continues the outer one afterwards.
    ASSERT_TRUE(h->FirstListed(out));
    CatalogRecord inner;
    // A complete inner listing runs to its end. The outer listing's next call must still return B,
    // so the two walks keep separate positions.
    for (bool more = h->FirstListed(inner); more; more = h->NextListed(inner)) {}
    ASSERT_TRUE(h->NextListed(out));
    EXPECT_EQ(out.Name, u"B");
}

// ---- Placement -----------------------------------------------------------------------------

TEST_F(MicroDosTest, AddAtTheEndWritesEntryEndEntryHeaderAndData)
{
    MicroDosImageBuilder b(400);
    b.File("A.TXT", Pattern(700, 1));
    b.Finish();
    // Header bytes that the catalog code does not interpret.
    b.Image().Word(0, 0240).Text(4, "SIGNATUR").Fill(100, 20, 0x5A).Fill(314, 6, 0xC3);
    const std::vector<uint8_t> header = b.Image().Slice(0, 24);
    auto h = Open(b);
    const auto data = Pattern(70000, 7);
    bool squeeze = false;
    // The file gets load address 02000. 70000 bytes need 137 blocks, and it is placed right after
    // A at block 12.
    ASSERT_TRUE(testkit::AddBytes(*h, "BIG.BIN", data, squeeze, 02000)) << h->GetErrorCode();
    EXPECT_FALSE(squeeze);

    const FamilyEntry e = DiskEntry(1);
    EXPECT_EQ(e.Name, "BIG.BIN       ");
    EXPECT_EQ(e.Status, 0);
    EXPECT_EQ(e.Dir, 0);
    EXPECT_EQ(e.Start, 12);
    EXPECT_EQ(e.BlockCount, 137);
    EXPECT_EQ(e.Address, 02000);
    EXPECT_EQ(e.LengthLow, 4464);
    const RawImage disk = Disk();
    EXPECT_EQ(disk.Slice(0, 24), header);
    EXPECT_EQ(disk.Slice(100, 20), std::vector<uint8_t>(20, 0x5A));
    EXPECT_EQ(disk.Slice(314, 6), std::vector<uint8_t>(6, 0xC3));
    // Word 24 counts files and word 26 counts used blocks: A's 2 plus BIG's 137.
    EXPECT_EQ(disk.GetWord(24), 2);          // FileCount
    EXPECT_EQ(disk.GetWord(26), 2 + 137);    // UsedBlocks
    const FamilyEntry end = DiskEntry(2);
    // The end entry starts after BIG, at block 12 + 137 = 149, and counts the 400 - 149 = 251
    // blocks left.
    EXPECT_EQ(end.Start, 12 + 137);
    EXPECT_EQ(end.BlockCount, 400 - 149);
    EXPECT_EQ(end.Name, std::string(14, '\0'));
    // The last block is padded with zeros.
    EXPECT_EQ(disk.Slice(RawImage::At(12, 0), 70000), data);
    // The 137 blocks hold 70144 bytes, so the 144 bytes after the data are zero.
    EXPECT_EQ(disk.Slice(RawImage::At(12, 70000), 137 * 512 - 70000), std::vector<uint8_t>(137 * 512 - 70000, 0));

    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "BIG.BIN")), data);
}

TEST_F(MicroDosTest, AFileOfTheHolesSizeTakesTheHoleOver)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1024, 1)).Deleted("GONE", 3).File("B", Pattern(512, 2));
    b.Finish();
    auto h = Open(b);
    bool squeeze = false;
    // GONE covers blocks 12..14, and 1500 bytes need exactly those 3 blocks. NEW reuses GONE's
    // slot, so no entry is inserted.
    ASSERT_TRUE(Add(*h, "NEW", Pattern(1500, 3), squeeze)) << h->GetErrorCode();
    EXPECT_EQ(DiskEntry(1).Name, "NEW           ");
    EXPECT_EQ(DiskEntry(1).Start, 12);
    EXPECT_EQ(DiskEntry(1).BlockCount, 3);
    EXPECT_EQ(DiskEntry(2).Name, "B             ");
    EXPECT_EQ(DiskEntry(3).Start, 16);  // the end entry did not move
    ExpectContents(*h, {{"A", Pattern(1024, 1)}, {"NEW", Pattern(1500, 3)}, {"B", Pattern(512, 2)}});
}

TEST_F(MicroDosTest, ASmallerFileSplitsTheHoleWithAHoleEntry)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1024, 1)).Deleted("GONE", 3).File("B", Pattern(512, 2));
    b.Finish();
    auto h = Open(b);
    bool squeeze = false;
    // 100 bytes need 1 block. The other 2 blocks of the hole become a new entry inserted after
    // NEW, and B shifts down one slot.
    ASSERT_TRUE(Add(*h, "NEW", Pattern(100, 3), squeeze)) << h->GetErrorCode();
    EXPECT_EQ(DiskEntry(1).Name, "NEW           ");
    EXPECT_EQ(DiskEntry(1).Start, 12);
    EXPECT_EQ(DiskEntry(1).BlockCount, 1);
    const FamilyEntry hole = DiskEntry(2);
    EXPECT_EQ(hole.Status, 0xFF);
    EXPECT_EQ(hole.Dir, 0xFF);
    EXPECT_EQ(hole.Name, "<HOLE>        ");
    EXPECT_EQ(hole.Start, 13);
    EXPECT_EQ(hole.BlockCount, 2);
    EXPECT_EQ(hole.Address, 0);
    // The hole entry records its size as bytes: 2 * 512 = 1024.
    EXPECT_EQ(hole.LengthLow, 1024);
    EXPECT_EQ(DiskEntry(3).Name, "B             ");
    EXPECT_EQ(DiskEntry(4).Start, 16);
    ASSERT_TRUE(h->LoadCatalog());
    // Four entries follow the reload: A, NEW, the hole and B.
    EXPECT_EQ(h->GetEntryCount(), 4);
    ExpectContents(*h, {{"A", Pattern(1024, 1)}, {"NEW", Pattern(100, 3)}, {"B", Pattern(512, 2)}});
}

TEST_F(MicroDosTest, HolesThatOnlyTogetherHoldTheFileAskForASqueeze)
{
    // 20 blocks: A(2) hole(2) B(2) hole(2) C(2) and 0 blocks behind the end.
    MicroDosImageBuilder b(20);
    b.File("A", Pattern(1024, 1)).Deleted("X", 2).File("B", Pattern(1000, 2)).Deleted("Y", 2);
    b.File("C", Pattern(900, 3));
    b.Finish();
    auto h = Open(b);
    bool squeeze = false;
    const auto data = Pattern(1800, 4);
    // 1800 bytes need 4 blocks. Only the two 2-block holes add up to that, and nothing is free
    // behind the end, so the add is refused and a squeeze is asked for.
    EXPECT_FALSE(Add(*h, "NEW", data, squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FRAGMENTED);
    EXPECT_TRUE(squeeze);
    ASSERT_TRUE(h->LoadCatalog());
    // The flag is still true from the refused call. Passing it in makes the add squeeze first and
    // then place the file, after which it clears the flag.
    ASSERT_TRUE(Add(*h, "NEW", data, squeeze)) << h->GetErrorCode();
    EXPECT_FALSE(squeeze);
    ExpectContents(*h, {{"A", Pattern(1024, 1)}, {"B", Pattern(1000, 2)}, {"C", Pattern(900, 3)}, {"NEW", data}});
    EXPECT_EQ(DiskEntry(3).Name, "NEW           ");
    // After the squeeze, A, B and C fill blocks 10..15, so NEW takes 16..19 and no free block
    // remains.
    EXPECT_EQ(DiskEntry(3).Start, 16);
    EXPECT_EQ(h->FreeSpaceBytes(), 0);
}

TEST_F(MicroDosTest, RefusalsComeBeforeAnythingIsWritten)
{
    MicroDosImageBuilder b(20);
    b.File("A.TXT", Pattern(1024, 1), 0123);
    b.Finish();
    auto h = Open(b);
    const std::vector<uint8_t> before = Disk().bytes();
    bool squeeze = false;

    // A fills blocks 10..11 of 20, leaving 8 free blocks. A file of 9 blocks does not fit.
    EXPECT_FALSE(Add(*h, "HUGE", Pattern(9 * 512, 2), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);

    CatalogRecord rec;
    // Adding a name that exists fails and fills the passed record with the existing file's fields.
    EXPECT_FALSE(testkit::AddBytes(*h, "A.TXT", Pattern(10, 3), squeeze, 0777, &rec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(rec.LoadAddr, 0123u);  // the record now shows the file that exists
    EXPECT_EQ(rec.Length, 1024u);

    CatalogRecord folder;
    folder.Name = u"DIR";
    folder.Attr = ATTR_DIR;
    EXPECT_FALSE(h->AddFile(folder, nullptr, squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);
    EXPECT_FALSE(h->MakeDirectory(folder));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NO_DIRS);
    // None of the refusals wrote a byte to the image.
    EXPECT_EQ(Disk().bytes(), before);
}

TEST_F(MicroDosTest, ReadOnlyImageRefusesAddAndDeleteAndFailsRename)
{
    MicroDosImageBuilder b(100);
    b.File("A.TXT", Pattern(100, 1));
    b.Finish();
    path = b.Save(dir / "disk.img");
    bkhooks::CFileFaults faults;
    // Every writable open fails, so the handler ends up with a read-only image.
    faults.FailWritableOpen();
    bkhooks::CScopedMediumHooks on(faults);
    auto h = testkit::OpenHandler<MicroDosProbe>(testkit::MakeParseResult(path, OS_MICRODOS));
    ASSERT_TRUE(h->IsReadOnly());
    ASSERT_TRUE(h->LoadCatalog());
    bool squeeze = true;
    EXPECT_FALSE(Add(*h, "B", Pattern(10, 2), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    // Add and remove are refused up front on a read-only image, and the squeeze request is
    // cleared. Rename instead attempts the write and reports the failure as IMAGE_ERROR_WRITE.
    EXPECT_FALSE(squeeze);
    CatalogRecord a = Record(*h, "A.TXT");
    EXPECT_FALSE(h->RemoveFile(a, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    a.Name = u"Z.TXT";
    EXPECT_FALSE(h->UpdateEntry(a));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
}

TEST_F(MicroDosTest, SplitWithoutASpareSlotIsRefusedAndChangesNothing)
{
    // 198 files and a hole: EntryCount 199, a split would need slot 200.
    MicroDosImageBuilder b(1000);
    b.Deleted("HOLE", 3);
    for (int i = 0; i < 198; ++i)
        b.File("F" + std::to_string(i), Pattern(10, uint8_t(i)));
    b.Finish();
    auto h = Open(b);
    ASSERT_EQ(h->GetEntryCount(), 199);
    const std::vector<uint8_t> before = Disk().bytes();
    bool squeeze = false;
    // The hole plus 198 files use slots 0..198, and the end entry sits in slot 199. Splitting the
    // 3-block hole for a 1-block file would need one more slot, so the add reports CATALOG_FULL
    // and asks for a squeeze.
    EXPECT_FALSE(Add(*h, "NEW", Pattern(10, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
    EXPECT_TRUE(squeeze);
    EXPECT_EQ(h->GetEntryCount(), 199);
    // A file of the hole's size still fits it exactly.
    squeeze = false;
    // 1500 bytes need exactly the hole's 3 blocks, so no slot is added.
    ASSERT_TRUE(Add(*h, "EXACT", Pattern(1500, 2), squeeze)) << h->GetErrorCode();
    EXPECT_EQ(DiskEntry(0).Name, "EXACT         ");
    std::vector<uint8_t> after = Disk().bytes();
    // Filling the hole in slot 0 left the catalog area from byte 344 to 5120 unchanged.
    EXPECT_EQ(std::memcmp(after.data() + 344, before.data() + 344, 5120 - 344), 0);
}

TEST_F(MicroDosTest, CatalogWith199EntriesAndNoFittingHoleIsFragmented)
{
    MicroDosImageBuilder b(1000);
    // The holes H1 and H2 are one block each. With 197 files this makes 199 entries, and the end
    // entry takes the last slot.
    b.Deleted("H1", 1);
    for (int i = 0; i < 197; ++i) {
        b.File("F" + std::to_string(i), Pattern(10, uint8_t(i)));
        if (i == 100)
            b.Deleted("H2", 1);
    }
    b.Finish();
    auto h = Open(b);
    ASSERT_EQ(h->GetEntryCount(), 199);
    bool squeeze = false;
    // 1024 bytes need 2 blocks. No 1-block hole fits, and placing at the end would need a slot
    // after the end entry, so the only way left is a squeeze.
    EXPECT_FALSE(Add(*h, "NEW", Pattern(1024, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FRAGMENTED);
    EXPECT_TRUE(squeeze);
    // The squeeze frees the holes' slots; the file then goes to the end.
    ASSERT_TRUE(Add(*h, "NEW", Pattern(1024, 1), squeeze)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    // The squeeze removed both hole slots, so 197 files plus NEW make 198 entries. The last file,
    // F196, still reads back.
    EXPECT_EQ(h->GetEntryCount(), 198);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "NEW")), Pattern(1024, 1));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "F196")), Pattern(10, 196));
}

// ---- Deletion ------------------------------------------------------------------------------

TEST_F(MicroDosTest, DeletedMiddleFileStaysListedAndLaterFilesStillRead)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(600, 1)).File("B", Pattern(700, 2)).File("C", Pattern(800, 3));
    b.Finish();
    auto h = Open(b);
    CatalogRecord rec = Record(*h, "B");
    ASSERT_TRUE(h->RemoveFile(rec, false)) << h->GetErrorCode();
    // Deletion sets both status bytes to 0xFF and keeps the name.
    EXPECT_EQ(DiskEntry(1).Status, 0xFF);
    EXPECT_EQ(DiskEntry(1).Dir, 0xFF);
    EXPECT_EQ(DiskEntry(1).Name, "B             ");
    EXPECT_EQ(Disk().GetWord(24), 2);
    // The file count drops from 3 to 2, and the used blocks drop from 6 to 4 (2 blocks each).
    EXPECT_EQ(Disk().GetWord(26), 4);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(Record(*h, "B").Attr, uint32_t(ATTR_DELETED));
    ExpectContents(*h, {{"A", Pattern(600, 1)}, {"C", Pattern(800, 3)}});
    // Deleting a deleted record writes nothing and succeeds.
    CatalogRecord gone = Record(*h, "B");
    EXPECT_TRUE(h->RemoveFile(gone, false));
}

TEST_F(MicroDosTest, DeletedLastFileBecomesTheEndEntry)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(600, 1)).File("B", Pattern(2000, 2));
    b.Finish();
    auto h = Open(b);
    CatalogRecord rec = Record(*h, "B");
    // Deleting the last file turns its slot into the end entry, so the entry count drops to 1.
    ASSERT_TRUE(h->RemoveFile(rec, false));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetEntryCount(), 1);
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"A"});
    // The next file starts where B did; the new end entry counts the blocks
    // to the end of the disk, not the 4 blocks B's slot had.
    bool squeeze = false;
    ASSERT_TRUE(Add(*h, "NEXT", Pattern(5000, 3), squeeze)) << h->GetErrorCode();
    EXPECT_EQ(DiskEntry(1).Name, "NEXT          ");
    EXPECT_EQ(DiskEntry(1).Start, 12);
    // 5000 bytes need 10 blocks, from block 12 to 21.
    EXPECT_EQ(DiskEntry(1).BlockCount, 10);
    EXPECT_EQ(DiskEntry(2).Start, 22);
    EXPECT_EQ(DiskEntry(2).BlockCount, 100 - 22);
}

TEST_F(MicroDosTest, RecordsThatNoLongerMatchTheCatalogAreNotFound)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(600, 1)).Bad("", 2, true);
    b.Finish();
    auto h = Open(b);
    CatalogRecord stale = Record(*h, "A");
    // Byte 20 is the low byte of the load address. A record whose raw bytes differ from the stored
    // entry is no longer found, even though its name still matches.
    stale.Raw[20] ^= 1;  // another load address than the catalog's
    EXPECT_FALSE(h->RemoveFile(stale, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(h->UpdateEntry(stale));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
    // A bad entry without a name lists as BAD but cannot be found by it.
    CatalogRecord bad = Record(*h, "BAD");
    EXPECT_FALSE(h->RemoveFile(bad, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
}

// ---- Rename and address ------------------------------------------------------------------

TEST_F(MicroDosTest, RenameAndAddressChangeRewriteOnlyTheirFields)
{
    MicroDosImageBuilder b(100);
    b.File("README  .TXT", Pattern(600, 1), 01000).File("B.BIN", Pattern(100, 2));
    b.Finish();
    auto h = Open(b);

    // Only the address: the stored spacing of the name stays.
    CatalogRecord rec = Record(*h, "README.TXT");
    rec.LoadAddr = 040000;
    // Changing only the load address keeps the stored name with its inner spaces.
    ASSERT_TRUE(h->UpdateEntry(rec)) << h->GetErrorCode();
    EXPECT_EQ(DiskEntry(0).Name, "README  .TXT  ");
    EXPECT_EQ(DiskEntry(0).Address, 040000);

    ASSERT_TRUE(h->LoadCatalog());
    rec = Record(*h, "README.TXT");
    rec.Name = u"NOTES.DOC";
    ASSERT_TRUE(h->UpdateEntry(rec));
    const FamilyEntry e = DiskEntry(0);
    EXPECT_EQ(e.Name, "NOTES.DOC     ");
    // A rename rewrites the name bytes and leaves the start, block count, length and the address
    // set above unchanged.
    EXPECT_EQ(e.Start, 10);
    EXPECT_EQ(e.BlockCount, 2);
    EXPECT_EQ(e.LengthLow, 600);
    EXPECT_EQ(e.Address, 040000);

    // Renaming to a name another file has is refused, as adding it is.
    ASSERT_TRUE(h->LoadCatalog());
    const std::vector<uint8_t> before = testkit::ReadFileBytes(path);
    rec = Record(*h, "NOTES.DOC");
    rec.Name = u"B.BIN";
    EXPECT_FALSE(h->UpdateEntry(rec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    // The refused rename leaves the file byte for byte as it was.
    EXPECT_EQ(testkit::ReadFileBytes(path), before);
    bool squeeze = false;
    EXPECT_FALSE(Add(*h, "B.BIN", Pattern(10, 3), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
}

// ---- Squeeze -------------------------------------------------------------------------------

TEST_F(MicroDosTest, SqueezeMovesFilesDownAndMergesTheHolesIntoTheEnd)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1000, 1)).Deleted("X", 1).File("B", Pattern(3000, 2)).Deleted("Y", 2).Deleted("Z", 3);
    b.File("C", Pattern(5000, 3)).Deleted("W", 1);
    b.Finish();
    auto h = Open(b);
    // W, deleted after the last counted file, is the end entry.
    ASSERT_EQ(h->GetEntryCount(), 6);
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();

    // Files contiguous from block 10: A 2 blocks, B (overlapping move) 6, C 10.
    EXPECT_EQ(DiskEntry(0).Start, 10);
    EXPECT_EQ(DiskEntry(1).Name, "B             ");
    EXPECT_EQ(DiskEntry(1).Start, 12);
    EXPECT_EQ(DiskEntry(2).Name, "C             ");
    EXPECT_EQ(DiskEntry(2).Start, 18);
    // The merged hole became the end entry, its fields cleared.
    const FamilyEntry end = DiskEntry(3);
    EXPECT_EQ(end.Start, 28);
    EXPECT_EQ(end.Status, 0);
    EXPECT_EQ(end.Name, std::string(14, '\0'));
    EXPECT_EQ(Disk().GetWord(24), 3);  // FileCount unchanged
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetEntryCount(), 3);
    ExpectContents(*h, {{"A", Pattern(1000, 1)}, {"B", Pattern(3000, 2)}, {"C", Pattern(5000, 3)}});
    EXPECT_EQ(Disk().Slice(RawImage::At(12, 0), 3000), Pattern(3000, 2));
}

TEST_F(MicroDosTest, SqueezeNeverMovesBadBlocks)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1000, 1)).Deleted("X", 2).Bad("BADBLK", 2).Deleted("Y", 1).File("C", Pattern(700, 3));
    b.Finish();
    auto h = Open(b);
    // Bad entry at 14..15; C at 17.
    ASSERT_EQ(DiskEntry(2).Start, 14);
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
    // X stays in slot 1 because no file can slide past the bad blocks into it. C moves down over Y
    // to block 16.
    EXPECT_EQ(DiskEntry(1).Name, "X             ");
    EXPECT_EQ(DiskEntry(1).Start, 12);
    EXPECT_EQ(DiskEntry(2).Name, "BADBLK        ");
    EXPECT_EQ(DiskEntry(2).Start, 14);
    EXPECT_EQ(DiskEntry(3).Name, "C             ");
    EXPECT_EQ(DiskEntry(3).Start, 16);
    ASSERT_TRUE(h->LoadCatalog());
    ExpectContents(*h, {{"A", Pattern(1000, 1)}, {"C", Pattern(700, 3)}});
    // The hole before the bad blocks is used for a file of its size only.
    bool squeeze = false;
    ASSERT_TRUE(Add(*h, "FIT", Pattern(1024, 4), squeeze));
    EXPECT_EQ(DiskEntry(1).Name, "FIT           ");
    // FIT needs exactly X's 2 blocks and takes its slot. The bad entry stays at block 14.
    EXPECT_EQ(DiskEntry(2).Start, 14);
}

TEST_F(MicroDosTest, SqueezeWithAFailedDataWriteLeavesEveryFileReadable)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1000, 1)).Deleted("X", 2).File("B", Pattern(3000, 2)).Deleted("Y", 1);
    b.File("C", Pattern(5000, 3));
    b.Finish();
    auto h = Open(b);
    bkhooks::CFileFaults faults;
    faults.FailWrite(2);  // B moves, C's move fails
    {
        bkhooks::CScopedMediumHooks on(faults);
        EXPECT_FALSE(h->Squeeze());
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
    }
    // Each finished move was stored before the next one began, so the catalog read back describes
    // every file where its data actually is.
    ExpectContents(*h, {{"A", Pattern(1000, 1)}, {"B", Pattern(3000, 2)}, {"C", Pattern(5000, 3)}});
    EXPECT_EQ(DiskEntry(1).Start, 12);  // B's move was kept
}

TEST_F(MicroDosTest, SqueezeReportsAFailedCatalogWrite)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1000, 1)).Deleted("X", 2).File("B", Pattern(600, 2));
    b.Finish();
    auto h = Open(b);
    bkhooks::CFileFaults faults;
    // Writes at offset 0, where the catalog starts, fail, so storing the catalog after the moves
    // fails.
    faults.FailWriteAt(0);
    bkhooks::CScopedMediumHooks on(faults);
    EXPECT_FALSE(h->Squeeze());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
}

TEST_F(MicroDosTest, ReadFailureInSqueezeStopsItWithTheStepsDoneStored)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1000, 1)).Deleted("X", 2).File("B", Pattern(600, 2)).Deleted("Y", 1);
    b.File("C", Pattern(700, 3));
    b.Finish();
    auto h = Open(b);
    bkhooks::CFileFaults faults;
    // The second read fails partway through the squeeze. The catalog on disk still points at
    // readable data for all three files.
    faults.FailRead(2);
    {
        bkhooks::CScopedMediumHooks on(faults);
        EXPECT_FALSE(h->Squeeze());
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ);
    }
    ExpectContents(*h, {{"A", Pattern(1000, 1)}, {"B", Pattern(600, 2)}, {"C", Pattern(700, 3)}});
}

// ---- Mended faults -------------------------------------------------------------------------

TEST_F(MicroDosTest, FailedDataWriteLeavesTheCatalogAsItWas)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1000, 1)).Deleted("X", 4).File("B", Pattern(600, 2));
    b.Finish();
    auto h = Open(b);
    const std::vector<uint8_t> catalogBefore = Disk().Slice(0, 5120);
    bkhooks::CFileFaults faults;
    // The first write, NEW's data, fails, so the catalog is never rewritten.
    faults.FailWrite(1);
    bool squeeze = false;
    {
        bkhooks::CScopedMediumHooks on(faults);
        EXPECT_FALSE(Add(*h, "NEW", Pattern(700, 3), squeeze));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
    }
    // A later store without a catalog read writes the state before the add.
    EXPECT_EQ(h->GetEntryCount(), 3);
    ASSERT_TRUE(h->StoreCatalog());
    EXPECT_EQ(Disk().Slice(0, 5120), catalogBefore);
    ExpectContents(*h, {{"A", Pattern(1000, 1)}, {"B", Pattern(600, 2)}});
}

TEST_F(MicroDosTest, FailedCatalogWriteInAddAndRemoveIsUndoneInMemory)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1000, 1)).File("B", Pattern(600, 2));
    b.Finish();
    auto h = Open(b);
    const std::vector<uint8_t> catalogBefore = Disk().Slice(0, 5120);
    bkhooks::CFileFaults faults;
    // Every write at offset 0 fails, so each catalog store fails. The add, the removal and the
    // rename all report failure.
    faults.FailWriteAt(0);
    bool squeeze = false;
    {
        bkhooks::CScopedMediumHooks on(faults);
        EXPECT_FALSE(Add(*h, "NEW", Pattern(700, 3), squeeze));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
        CatalogRecord a = Record(*h, "A");
        EXPECT_FALSE(h->RemoveFile(a, false));
        a.Name = u"RENAMED";
        EXPECT_FALSE(h->UpdateEntry(a));
    }
    // The in-memory catalog was rolled back after each failed store. Storing it now gives the
    // original bytes.
    ASSERT_TRUE(h->StoreCatalog());
    EXPECT_EQ(Disk().Slice(0, 5120), catalogBefore);
}

TEST_F(MicroDosTest, EmptyFileGetsOneBlockOfItsOwn)
{
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1000, 1)).Deleted("X", 1).File("B", Pattern(600, 2));
    b.Finish();
    auto h = Open(b);
    bool squeeze = false;
    // The empty file takes X's single block at 12 with length 0.
    ASSERT_TRUE(Add(*h, "EMPTY", {}, squeeze)) << h->GetErrorCode();
    const FamilyEntry e = DiskEntry(1);
    EXPECT_EQ(e.Name, "EMPTY         ");
    EXPECT_EQ(e.BlockCount, 1);
    EXPECT_EQ(e.LengthLow, 0);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(Record(*h, "EMPTY").Length, 0u);
    ExpectContents(*h, {{"A", Pattern(1000, 1)}, {"EMPTY", {}}, {"B", Pattern(600, 2)}});
    // A named entry without blocks would have made the disk look like AODOS.
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, OS_MICRODOS);
}

TEST_F(MicroDosTest, EveryUsedSlotStaysReachable)
{
    MicroDosImageBuilder b(1000);
    for (int i = 0; i < 200; ++i)
        b.File("F" + std::to_string(i), Pattern(10, uint8_t(i)));
    b.Finish();
    auto h = Open(b);
    ASSERT_EQ(h->GetEntryCount(), 200);
    // 200 files fill every slot, so there is no end entry. The listing holds the up entry plus 200
    // records.
    ASSERT_EQ(h->GetCatalog().size(), 201u);
    bool squeeze = false;
    EXPECT_FALSE(Add(*h, "MORE", Pattern(10, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);

    CatalogRecord last = Record(*h, "F199");
    last.Name = u"LAST";
    ASSERT_TRUE(h->UpdateEntry(last)) << h->GetErrorCode();
    // Slot 199, the last one, can still be renamed in place and then deleted.
    EXPECT_EQ(DiskEntry(199).Name, "LAST          ");
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord rec = Record(*h, "LAST");
    ASSERT_TRUE(h->RemoveFile(rec, false)) << h->GetErrorCode();
    EXPECT_EQ(DiskEntry(199).Status, 0xFF);
}

TEST_F(MicroDosTest, SqueezeOfAFullCatalogKeepsTheLastSlotsFile)
{
    // 200 slots: one hole among 199 files.
    MicroDosImageBuilder b(1000);
    for (int i = 0; i < 200; ++i) {
        if (i == 5)
            b.Deleted("HOLE", 1);
        else
            b.File("F" + std::to_string(i), Pattern(10, uint8_t(i)));
    }
    b.Finish();
    auto h = Open(b);
    ASSERT_EQ(h->GetEntryCount(), 200);
    // The one hole goes away, so the 199 files fill slots 0..198 and the end entry takes slot 199.
    // F199's data moved from slot 199 to slot 198 and still reads back.
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetEntryCount(), 199);
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "F199")), Pattern(10, 199));
    EXPECT_EQ(testkit::ListedNames(*h).size(), 199u);
    // Adding now overwrites nothing: the end entry has no spare slot after
    // it, and no squeeze can make one.
    bool squeeze = false;
    EXPECT_FALSE(Add(*h, "MORE", Pattern(10, 1), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
    // No hole is left, so the flag stays false even though the add failed.
    EXPECT_FALSE(squeeze);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "F199")), Pattern(10, 199));
}

TEST_F(MicroDosTest, NothingIsPlacedOutsideTheFileSystem)
{
    // The end entry claims to start at block 2, inside the catalog.
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(1000, 1));
    b.Finish();
    // The end entry is slot 1, and offset 16 is its start block, set here to 2.
    b.Image().Word(MicroDosImageBuilder::EntryAt(1) + 16, 2);
    auto h = Open(b);
    const std::vector<uint8_t> before = Disk().bytes();
    // None of the disk is free to place a file in.
    EXPECT_EQ(h->FreeSpaceBytes(), 0);
    bool squeeze = false;
    EXPECT_FALSE(Add(*h, "NEW", Pattern(100, 2), squeeze));
    // The start of free space lies inside the catalog, so the add is refused as a full disk, with
    // no squeeze suggested and no byte changed.
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_FALSE(squeeze);
    EXPECT_EQ(Disk().bytes(), before);
}

TEST_F(MicroDosTest, LogicalDiskPlacementStaysInsideTheDisk)
{
    // A 40-block logical disk at block 8 of a 60-block image; its header
    // claims 100 blocks.
    MicroDosImageBuilder inner(100, 10, 40);
    inner.File("A", Pattern(1000, 1));
    inner.Finish();
    RawImage image = RawImage::Blocks(60, 0xEE);
    // The inner image is copied to block 8 of a 60-block image filled with 0xEE. The logical disk
    // then ends at image block 48.
    image.Bytes(RawImage::At(8, 0), inner.Image().data(), inner.Image().size());
    path = image.Save(dir / "parent.img");
    auto h = testkit::OpenHandler<MicroDosProbe>(testkit::MakeParseResult(path, OS_MICRODOS, 8 * 512, 40 * 512));
    ASSERT_TRUE(h->LoadCatalog());
    bool squeeze = false;
    // A fills blocks 10..11, so 30 more blocks would end at 42, past the 40-block disk. The
    // handler goes by the size it was given, not the header's claim of 100.
    EXPECT_FALSE(Add(*h, "BIG", Pattern(30 * 512, 2), squeeze));
    EXPECT_NE(h->GetErrorCode(), IMAGE_ERROR_OK);
    // Image blocks 48..59, after the logical disk, must still hold 0xEE.
    EXPECT_EQ(RawImage::Load(path).Slice(RawImage::At(48, 0), 12 * 512), std::vector<uint8_t>(12 * 512, 0xEE));
    // 20 blocks from 12 end at 31, which fits inside the 40 blocks.
    ASSERT_TRUE(Add(*h, "FITS", Pattern(20 * 512, 3), squeeze)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "FITS")), Pattern(20 * 512, 3));
}

// ---- Dump ------------------------------------------------------------------------------------

TEST_F(MicroDosTest, DirLogHasAHeaderAndOneLinePerSlot)
{
    MicroDosImageBuilder b(100);
    b.File("A.TXT", Pattern(700, 1)).Deleted("OLD", 3).Bad("", 2, true);
    b.Finish();
    testkit::RemoveDirLog();
    auto h = Open(b);
    // Numbers are shown in octal: start 000012 is block 10, length 001274 is 700 bytes, and the
    // deleted OLD shows 003000, which is 1536 bytes or 3 blocks. The bad entry's blank name is
    // printed as written on disk, not as BAD.
    const std::vector<std::string> expected = {
        "N#  St0 St1 Name           start  lenblk  address length",
        "000 000 000 A.TXT          000012 000002  001000  001274",
        "001 377 377 OLD            000014 000003  000000  003000",
        "002 200 000                000017 000002  000000  000000",
    };
    EXPECT_EQ(testkit::DirLogLines(), expected);
    // Lines end in LF alone, with no CR.
    EXPECT_EQ(testkit::ReadDirLog().find('\r'), std::string::npos);
}

TEST_F(MicroDosTest, OperationsGoOnWhenTheDumpCannotBeCreated)
{
    testkit::RemoveDirLog();
    // A folder at the log's path keeps the dump file from being created.
    std::filesystem::create_directory(testkit::DirLogPath());
    MicroDosImageBuilder b(100);
    b.File("A", Pattern(700, 1));
    b.Finish();
    auto h = Open(b);
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"A"});
    bool squeeze = false;
    EXPECT_TRUE(Add(*h, "B", Pattern(100, 2), squeeze)) << h->GetErrorCode();
    // The folder is removed so later tests can create their logs again.
    std::filesystem::remove(testkit::DirLogPath());
}
