// NORD handler: catalog versions, the three end forms, disk sizes, catalog
// modes, its deleted mark and directory 1, directories, links and logical
// disks. Fixtures are built byte by byte (FamilyDirImageBuilder).
#include "imgos/BKFloppyImage_Nord.h"

#include <gtest/gtest.h>

#include <functional>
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

// Inherits the NORD handler's constructors and makes StoreCatalog public through a using
// declaration, so tests can call it on the handler they open.
class NordProbe : public CBKFloppyImage_Nord {
public:
    using CBKFloppyImage_Nord::CBKFloppyImage_Nord;
    using CBKFloppyImage_Nord::StoreCatalog;
};

// Tests compare data read back against a fresh Pattern call with the same size and seed, so equal
// arguments must give equal bytes.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return MicroDosImageBuilder::Pattern(n, seed);
}

// A short alias for the testkit function that builds a directory record to pass to MakeDirectory.
constexpr auto DirRecord = testkit::DirectoryRecord;

class NordTest : public ::testing::Test {
protected:
    // Saves the builder's image as nord.img in the temp dir and keeps that path, which Disk,
    // DiskEntry and later reopens read. The handler is opened as NORD and its catalog is loaded. A
    // failed load is only an EXPECT, so the handler is still returned and the test goes on.
    std::unique_ptr<NordProbe> Open(const MicroDosImageBuilder& b)
    {
        path = b.Save(dir / "nord.img");
        auto h = testkit::OpenHandler<NordProbe>(testkit::MakeParseResult(path, OS_NORD));
        EXPECT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        return h;
    }
    // Reloads the file on every call, so each comparison sees what the handler has written so far.
    RawImage Disk() const { return RawImage::Load(path); }
    // Reads catalog slot `slot` from the ten blocks that start at `block`: 0 for the main catalog,
    // 10 for its copy.
    FamilyEntry DiskEntry(size_t slot, size_t block = 0) const
    {
        const RawImage disk = Disk();
        // The slice is copied into a RawImage of the same size so that ReadEntry can count slots
        // from its start.
        RawImage part(disk.Slice(block * 512, 10 * 512).size());
        part.bytes() = disk.Slice(block * 512, 10 * 512);
        return MicroDosImageBuilder::ReadEntry(part, slot);
    }
    // Returns a copy, so changes to it do not touch the handler's catalog. A missing name is a
    // non-fatal failure and gives a default record, which lets the test report more than one miss.
    CatalogRecord Record(NordProbe& h, const std::string& name)
    {
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        return rec ? *rec : CatalogRecord();
    }
    // An add of that many bytes refused with code at once, without asking
    // for a squeeze.
    void ExpectRefused(NordProbe& h, size_t bytes, int32_t code)
    {
        // needSqueeze starts false and must stay false: the refusal is final, and no squeeze could
        // turn it into a success.
        bool needSqueeze = false;
        EXPECT_FALSE(testkit::AddBytes(h, "NEW", Pattern(bytes, 3), needSqueeze)) << bytes;
        EXPECT_EQ(h.GetErrorCode(), code) << bytes;
        EXPECT_FALSE(needSqueeze) << bytes;
    }
    // Both steps must succeed: entering only changes the current directory, and the listing is
    // read by the LoadCatalog that follows.
    bool Enter(NordProbe& h, const std::string& name)
    {
        CatalogRecord rec = Record(h, name);
        return h.ChangeDirectory(rec) && h.LoadCatalog();
    }

    testkit::TempDir dir;
    std::filesystem::path path;
};

}  // namespace

// ---- The catalog read -----------------------------------------------------------------------

TEST_F(NordTest, TheWalkFollowsTheVersion)
{
    // fileCount overwrites the header's FileCount after Finish, so the walk sees a count that
    // differs from the slots written.
    struct Case { char version; uint16_t fileCount; std::vector<std::string> names; int32_t free; };
    const Case cases[] = {
        // 3.0 counts A and D5 only (BADF is bad, directory 6 has bit 1 set);
        // B, in the slot after the walk stops, is kept: no entry can be added.
        {'3', 2, {"A", "BADF", "D6", "D5"}, 0},
        // Five slots in use of the 199 before the end entry.
        {'3', 3, {"A", "BADF", "D6", "D5", "B"}, 194},
        // 2.0 reads every slot up to the end, whatever FileCount says.
        {' ', 2, {"A", "BADF", "D6", "D5", "B"}, 194},
    };
    for (const Case& c : cases) {
        // NordImage(100, version): a 100-block disk whose catalog version byte is '3' for 3.0 or a
        // space for 2.0.
        MicroDosImageBuilder b = testkit::NordImage(100, c.version);
        testkit::AppendFile(b, "A", Pattern(10, 1));
        b.Append(testkit::FileEntry("BADF", 512, 2), {}, false);
        b.Append(testkit::MarkedDirEntry("D6", 6, 0), {}, false);
        b.Append(testkit::MarkedDirEntry("D5", 5, 0), {}, true);
        testkit::AppendFile(b, "B", Pattern(10, 2));
        b.Finish();
        // Set after Finish, so this count replaces whatever count Finish wrote.
        b.SetFileCount(c.fileCount);
        auto h = Open(b);
        EXPECT_EQ(testkit::ListedNames(*h), c.names) << c.version << c.fileCount;
        // The version byte '3' reads as 30; a space reads as 20.
        EXPECT_EQ(h->GetNordVersion(), c.version == '3' ? 30 : 20);
        // The prefix "Свободно в каталоге: " is 21 UTF-16 units, so 22 + digits covers it, the
        // number and one space. For 194 that is the first 25 units.
        const std::string digits = std::to_string(c.free);
        EXPECT_EQ(h->SpaceSummary().substr(0, 22 + digits.size()),
                  u"Свободно в каталоге: " + std::u16string(digits.begin(), digits.end()) + u" ");
    }
}

TEST_F(NordTest, EachEndFormEndsTheCatalogAndTheSqueezeLeavesIt)
{
    // The three end forms: status 0 with a zeroed name; status and dir 0xFF with a dash/question
    // name; status 0xFF with address, length and block count all 0xFFFF.
    FamilyEntry form1 = testkit::RawEntry(0, 7, "", 3);
    form1.ZeroName = true;
    FamilyEntry form2 = testkit::RawEntry(0xFF, 0xFF, "-?-?-?", 3);
    FamilyEntry form3 = testkit::RawEntry(0xFF, 0x12, "ANY", 0xFFFF);
    form3.Address = 0xFFFF;
    form3.LengthLow = 0xFFFF;
    for (const FamilyEntry& end : {form1, form2, form3}) {
        MicroDosImageBuilder b = testkit::NordImage(100, ' ');
        // 600 bytes take 2 blocks, 20-21. OLD, a deleted entry of 2 blocks, then holds 22-23,
        // which is why the hole below starts at 22.
        testkit::AppendFile(b, "A", Pattern(600, 1));
        b.Append(testkit::RawEntry(0xFD, 1, "OLD", 2), {}, false);
        b.Append(end, {}, false);
        testkit::AppendFile(b, "B", Pattern(10, 2));
        b.Finish();
        auto h = Open(b);
        // B lies after the end form and is never listed.
        EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"A"}) << int(end.Status);
        // Two entries before the end: A and the deleted OLD.
        EXPECT_EQ(h->GetEntryCount(), 2);
        const RawImage before = Disk();
        ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
        // The hole before the end became the end entry (Start and blocks
        // kept); the end form itself is left as it was.
        EXPECT_EQ(h->GetEntryCount(), 1);
        // After the squeeze, slot 1, once OLD, holds status 0 and a zeroed name but keeps Start 22
        // and its 2 blocks.
        const FamilyEntry hole = DiskEntry(1);
        EXPECT_EQ(hole.Status, 0);
        EXPECT_EQ(hole.Name, std::string(14, '\0'));
        EXPECT_EQ(hole.Start, 22);
        EXPECT_EQ(hole.BlockCount, 2);
        EXPECT_EQ(Disk().Slice(MicroDosImageBuilder::EntryAt(2), 24), before.Slice(MicroDosImageBuilder::EntryAt(2), 24));
        bool needSqueeze = false;
        // C takes 100 bytes, one block, at 22. The new end entry is written to slot 2 and starts
        // at 23.
        ASSERT_TRUE(testkit::AddBytes(*h, "C", Pattern(100, 3), needSqueeze)) << h->GetErrorCode();
        EXPECT_EQ(DiskEntry(1).Start, 22);
        EXPECT_EQ(DiskEntry(2).Start, 23);
    }
}

TEST_F(NordTest, DiskSizeAndTotalBlocksFollowTheHeader)
{
    // word22 is written at header offset 22 and diskBlocks is the header's disk size. imageBlocks
    // is the image file's length, and type, mode and version are header fields.
    struct Case { uint16_t diskBlocks; uint16_t type; uint16_t word22; size_t imageBlocks; uint16_t mode;
                  char version; int64_t total; };
    const Case cases[] = {
        {0, 3, 0, 800, 0, ' ', 790},      // the image's 800 blocks win over type 3's 400
        {0, 3, 0, 800, 0, '3', 780},
        {1600, 0, 1, 800, 0, ' ', 790},   // word 22: the image size, not DiskBlocks
        {32767, 1, 0, 500, 2, '3', 780},  // type 1: 800 blocks
        {300, 0, 0, 200, 3, ' ', 280},
        {0, 7, 0, 100, 4, '3', 100},      // unknown type and mode
    };
    for (const Case& c : cases) {
        // The 20 passed to NordImage is the first data block, the same 20 the free-space check
        // below subtracts.
        MicroDosImageBuilder b = testkit::NordImage(c.diskBlocks, c.version, c.mode, 20, c.imageBlocks, c.type);
        b.Image().Word(22, c.word22);
        b.Finish();
        // Copies the catalog into blocks 10-19, so modes that read or write the copy find a valid
        // catalog there.
        testkit::CopyCatalogToBlock10(b);
        auto h = Open(b);
        const std::u16string line = h->SpaceSummary();
        // The summary ends with the total in blocks and in bytes. A total of 790 must read " из
        // 790 / 404480".
        const std::string total = " из " + std::to_string(c.total) + " / " + std::to_string(c.total * 512);
        EXPECT_EQ(ToUtf8(line.substr(line.rfind(u" из "))), total)
            << c.diskBlocks << " " << c.imageBlocks << " " << c.mode;
        // Free: the blocks from the first data block (20) to the disk's end.
        EXPECT_EQ(h->FreeSpaceBytes(), (int64_t(h->DiskSize()) - 20) * 512);
    }
}

TEST_F(NordTest, TheStoreGoesWhereTheModeWordSays)
{
    struct Case { uint16_t mode; bool block0; bool block10; };
    // Where a rename lands: mode 2 writes only block 10, mode 3 writes blocks 0 and 10, and modes
    // 0, 1 and 4 write block 0 only.
    const Case cases[] = {{0, true, false}, {1, true, false}, {2, false, true}, {3, true, true}, {4, true, false}};
    for (const Case& c : cases) {
        MicroDosImageBuilder b = testkit::NordImage(100, '3', c.mode);
        testkit::AppendFile(b, "A", Pattern(10, 1));
        b.Finish();
        testkit::CopyCatalogToBlock10(b);
        auto h = Open(b);
        // Only mode 2 reads its catalog from block 10.
        EXPECT_EQ(h->CatalogSourceBlock(), c.mode == 2 ? 10u : 0u);
        CatalogRecord a = Record(*h, "A");
        a.Name = u"NEW";
        ASSERT_TRUE(h->UpdateEntry(a)) << c.mode;
        // Names on disk are padded with spaces to 14 bytes.
        EXPECT_EQ(DiskEntry(0, 0).Name == "NEW           ", c.block0) << c.mode;
        EXPECT_EQ(DiskEntry(0, 10).Name == "NEW           ", c.block10) << c.mode;
    }
}

TEST_F(NordTest, CatalogInBlock10KeepsAddedFilesVisible)
{
    // Mode 2 with version 3.0: the count is taken from the copy in block
    // 10, which every store updates (block 0 keeps its old count).
    MicroDosImageBuilder b = testkit::NordImage(100, '3', 2);
    testkit::AppendFile(b, "A", Pattern(10, 1));
    b.Finish();
    testkit::CopyCatalogToBlock10(b);
    // Word 24 is FileCount. Clearing it in block 0 shows that the count used comes from block 10.
    b.Image().Word(24, 0);  // block 0's own count, never updated
    auto h = Open(b);
    ASSERT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"A"});
    bool needSqueeze = false;
    // Each 700-byte file takes 2 blocks.
    ASSERT_TRUE(testkit::AddBytes(*h, "B", Pattern(700, 2), needSqueeze));
    ASSERT_TRUE(testkit::AddBytes(*h, "C", Pattern(700, 3), needSqueeze));
    // A fresh handler on the same file proves that both adds reached the disk and not only the
    // first handler's memory.
    auto reread = testkit::OpenHandler<NordProbe>(testkit::MakeParseResult(path, OS_NORD));
    ASSERT_TRUE(reread->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*reread), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(testkit::ReadRecordData(*reread, Record(*reread, "C")), Pattern(700, 3));
}

TEST_F(NordTest, BothCatalogCopiesChangeOrNeither)
{
    // Catalog mode 3: the catalog in blocks 0-9 and its copy in blocks 10-19.
    using Change = std::function<bool(NordProbe&)>;
    // The four changes that rewrite the catalog. The first two capture `this` to look up A through
    // Record.
    const std::pair<const char*, Change> changes[] = {
        {"rename", [this](NordProbe& h) { CatalogRecord a = Record(h, "A"); a.Name = u"NEW"; return h.UpdateEntry(a); }},
        {"delete", [this](NordProbe& h) { CatalogRecord a = Record(h, "A"); return h.RemoveFile(a, false); }},
        {"mkdir", [](NordProbe& h) { CatalogRecord d = DirRecord(u"NEW"); return h.MakeDirectory(d); }},
        {"add", [](NordProbe& h) { bool squeeze = false; return testkit::AddBytes(h, "NEW", Pattern(700, 3), squeeze); }},
    };
    // Each change writes the first block of both copies (the one that holds A).
    for (const int64_t sector : {0, 10}) {
        for (const auto& [what, change] : changes) {
            MicroDosImageBuilder b = testkit::NordImage(100, '3', 3);
            testkit::AppendFile(b, "A", Pattern(10, 1));
            testkit::AppendFile(b, "B", Pattern(600, 2));
            b.Finish();
            testkit::CopyCatalogToBlock10(b);
            auto h = Open(b);
            // Both catalog copies, blocks 0-19, taken before the failing change.
            const std::vector<uint8_t> catalogs = Disk().Slice(0, 20 * 512);
            bkhooks::CFileFaults faults;
            // The write of the given block fails, either the main catalog's first block (0) or the
            // copy's (10).
            faults.FailWriteAt(sector);
            {
                // The hooks apply only inside this block, so the reload and the second try below
                // write normally.
                bkhooks::CScopedMediumHooks on(faults);
                EXPECT_FALSE(change(*h)) << what << " " << sector;
                EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE) << what << " " << sector;
            }
            // A failed write of either copy must leave both copies byte for byte as they were,
            // even when block 0 was to be written before block 10 failed.
            EXPECT_EQ(Disk().Slice(0, 20 * 512), catalogs) << what << " " << sector;
            ASSERT_TRUE(h->LoadCatalog());
            EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"A", "B"})) << what << " " << sector;
            ASSERT_TRUE(change(*h)) << what << " " << h->GetErrorCode();
            // After a successful change the two ten-block copies must be identical.
            EXPECT_EQ(Disk().Slice(0, 10 * 512), Disk().Slice(10 * 512, 10 * 512)) << what;
        }
    }
}

// ---- Deleted entries and directory 1 ------------------------------------------------------------

TEST_F(NordTest, RemovedEntriesGoToDirectoryOneAndHolesCarryItsMark)
{
    MicroDosImageBuilder b = testkit::NordImage(100, '3');
    // A has 5 blocks, 20-24, and B sits at 25. ONE is directory number 1, where removed entries
    // are listed.
    testkit::AppendFile(b, "A", Pattern(5 * 512, 1));
    testkit::AppendFile(b, "B", Pattern(10, 2));
    b.Append(testkit::MarkedDirEntry("ONE", 1, 0), {}, true);
    b.Finish();
    auto h = Open(b);
    CatalogRecord a = Record(*h, "A");
    ASSERT_TRUE(h->RemoveFile(a, false));
    // Removal keeps the slot but marks it 0xFD and files it under directory 1.
    EXPECT_EQ(DiskEntry(0).Status, 0xFD);
    EXPECT_EQ(DiskEntry(0).Dir, 1);
    // FileCount drops from 3 to 2: only B and ONE remain counted.
    EXPECT_EQ(Disk().GetWord(24), 2);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"B", "ONE"}));
    ASSERT_TRUE(Enter(*h, "ONE"));
    ASSERT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"A"});
    // Index 0 is the way back up, which is why the line below uses it. A entry inside directory 1
    // shows deleted, protected and read-only together.
    EXPECT_EQ(h->GetCatalog()[1].Attr, uint32_t(ATTR_DELETED | ATTR_PROTECTED | ATTR_READONLY));
    CatalogRecord up = h->GetCatalog()[0];
    ASSERT_TRUE(h->ChangeDirectory(up));
    ASSERT_TRUE(h->LoadCatalog());

    bool needSqueeze = false;
    // C's 3 blocks go into A's 5-block hole at 20-22. The 2 blocks left over, 23-24, become a new
    // hole entry in slot 1, so its length is 2 × 512 = 1024.
    ASSERT_TRUE(testkit::AddBytes(*h, "C", Pattern(3 * 512, 3), needSqueeze));
    const FamilyEntry hole = DiskEntry(1);
    EXPECT_EQ(hole.Status, 0xFD);
    EXPECT_EQ(hole.Dir, 1);
    EXPECT_EQ(hole.Name, "<HOLE>        ");
    EXPECT_EQ(hole.Start, 23);
    EXPECT_EQ(hole.BlockCount, 2);
    EXPECT_EQ(hole.LengthLow, 1024);
}

TEST_F(NordTest, NewDirectoriesNeverGetNumberOneNorUncountedNumbers)
{
    // Run for both 2.0 and 3.0, since the new directory number differs between them.
    for (const char version : {' ', '3'}) {
        MicroDosImageBuilder b = testkit::NordImage(100, version);
        testkit::AppendFile(b, "A", Pattern(10, 1));
        b.Finish();
        auto h = Open(b);
        CatalogRecord d = DirRecord(u"GAMES");
        ASSERT_TRUE(h->MakeDirectory(d)) << h->GetErrorCode();
        // Number 1 is directory 1. Under 3.0 a directory whose number has bit 1 set is not
        // counted, which rules out 2 and 3, so 3.0 gives 4 and 2.0 gives 2.
        EXPECT_EQ(d.DirNum, version == '3' ? 4 : 2);
        const FamilyEntry e = DiskEntry(1);
        // On disk a directory's name starts with byte 0x7F, followed by the visible name padded to
        // 14 bytes.
        EXPECT_EQ(e.Name, "\x7FGAMES        ");
        EXPECT_EQ(e.Status, d.DirNum);
        // A occupies only block 20, so the directory entry starts at 21.
        EXPECT_EQ(e.Start, 21);
        // FileCount 2: A and the new directory.
        EXPECT_EQ(Disk().GetWord(24), 2);
        // A file of the same visible name does not collide with it.
        bool needSqueeze = false;
        EXPECT_TRUE(testkit::AddBytes(*h, "GAMES", Pattern(10, 2), needSqueeze));
        ASSERT_TRUE(h->LoadCatalog());
        // The 0x7F prefix keeps the stored names apart, so both GAMES entries are listed.
        EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"A", "GAMES", "GAMES"}));
        ASSERT_TRUE(Enter(*h, "GAMES"));
        EXPECT_EQ(h->GetCurrentDir(), d.DirNum);
    }
}

TEST_F(NordTest, ARemovedDirectoryListsInDirectoryOneAndItsSlotIsTakenOver)
{
    MicroDosImageBuilder b = testkit::NordImage(100, ' ');
    // ONE is directory 1. OLD, with status 0xFD and dir 1, is a removed directory and shows up
    // inside ONE.
    b.Append(testkit::MarkedDirEntry("ONE", 1, 0), {}, true);
    testkit::AppendFile(b, "A", Pattern(10, 1));
    b.Append(testkit::MarkedDirEntry("OLD", 0xFD, 1), {}, false);
    testkit::AppendFile(b, "B", Pattern(10, 2));
    b.Finish();
    auto h = Open(b);
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"ONE", "A", "B"}));
    ASSERT_TRUE(Enter(*h, "ONE"));
    CatalogRecord old = Record(*h, "OLD");
    // Listed in directory 1 as a deleted directory.
    EXPECT_EQ(old.Attr, uint32_t(ATTR_DIR | ATTR_DELETED));
    // It cannot be entered, and the error says the directory was not found.
    EXPECT_FALSE(h->ChangeDirectory(old));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_NOT_FOUND);
    const RawImage before = Disk();
    // Removing it again reports success but writes no byte.
    EXPECT_TRUE(h->RemoveSubdir(old));
    EXPECT_EQ(Disk().bytes(), before.bytes());

    CatalogRecord up = h->GetCatalog()[0];
    ASSERT_TRUE(h->ChangeDirectory(up));
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord d = DirRecord(u"NEW");
    // The new directory takes OLD's slot 2 and number 2, is placed in the root (dir 0) and starts
    // at 21, after A's block 20.
    ASSERT_TRUE(h->MakeDirectory(d));
    EXPECT_EQ(d.DirNum, 2);
    EXPECT_EQ(DiskEntry(2).Name, "\x7FNEW          ");
    EXPECT_EQ(DiskEntry(2).Dir, 0);
    EXPECT_EQ(DiskEntry(2).Start, 21);
}

TEST_F(NordTest, RemovingUncountedEntriesKeepsTheCountRight)
{
    // BADF and D6 are written as uncounted entries, so FileCount starts at 2: A and B.
    MicroDosImageBuilder b = testkit::NordImage(100, '3');
    testkit::AppendFile(b, "A", Pattern(10, 1));
    b.Append(testkit::FileEntry("BADF", 512, 2), {}, false);
    b.Append(testkit::MarkedDirEntry("D6", 6, 0), {}, false);
    testkit::AppendFile(b, "B", Pattern(10, 2));
    b.Finish();
    auto h = Open(b);
    CatalogRecord bad = Record(*h, "BADF");
    ASSERT_TRUE(h->RemoveFile(bad, false));
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord d6 = Record(*h, "D6");
    ASSERT_TRUE(h->RemoveSubdir(d6));
    // Removing the two uncounted entries leaves FileCount at 2.
    EXPECT_EQ(Disk().GetWord(24), 2);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"A", "B"}));
    CatalogRecord a = Record(*h, "A");
    ASSERT_TRUE(h->RemoveFile(a, false));
    // Removing the counted A lowers it to 1.
    EXPECT_EQ(Disk().GetWord(24), 1);
}

TEST_F(NordTest, ARemovedDirectoryNeverReceivesData)
{
    // A removed directory written with Start 0 and no blocks, before the files.
    MicroDosImageBuilder b = testkit::NordImage(100, '3', 0, 20);
    b.Append(testkit::MarkedDirEntry("GONE", 0xFD, 1), {}, false);
    testkit::AppendFile(b, "A", Pattern(1024, 1));
    b.Append(testkit::RawEntry(0xFD, 1, "HOLE1", 1), {}, false);
    testkit::AppendFile(b, "B", Pattern(1024, 2));
    b.Finish();
    // Offset 16 of slot 0 is the word this test reads as Start, so GONE now starts at block 0.
    b.Image().Word(MicroDosImageBuilder::EntryAt(0) + 16, 0);
    auto h = Open(b);
    const std::vector<uint8_t> catalog = Disk().Slice(0, 10 * 512);
    bool needSqueeze = false;
    // An empty file needs no blocks. It takes HOLE1's slot 2, and block 22 from that slot stays
    // its Start.
    ASSERT_TRUE(testkit::AddBytes(*h, "EMPTY", {}, needSqueeze));
    EXPECT_EQ(DiskEntry(2).Name, "EMPTY         ");
    EXPECT_EQ(DiskEntry(2).Start, 22);
    ASSERT_TRUE(h->LoadCatalog());
    // Set to true, so the add may squeeze when it needs to.
    needSqueeze = true;
    ASSERT_TRUE(testkit::AddBytes(*h, "C", Pattern(600, 3), needSqueeze)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "A")), Pattern(1024, 1));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "B")), Pattern(1024, 2));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "C")), Pattern(600, 3));
    // A still starts at 20: the squeeze moved no data into GONE's Start 0.
    EXPECT_EQ(Record(*h, "A").StartBlock, 20u);
    // The first 320 bytes are the header, since entries begin at byte 320. Only FileCount's low
    // byte may change, so it is copied back before the compare.
    std::vector<uint8_t> header = Disk().Slice(0, 320);
    header[24] = catalog[24];  // FileCount
    EXPECT_EQ(header, std::vector<uint8_t>(catalog.begin(), catalog.begin() + 320));
}

// ---- Protection, logical disks, links -------------------------------------------------------------

TEST_F(NordTest, LogicalDisksAndProtectedFilesAskBeforeTheyGo)
{
    MicroDosImageBuilder b = testkit::NordImage(200, '3');
    FamilyEntry disk = testkit::FileEntry("A:", 40 * 512);
    // An odd LengthLow, yet the listed length below is the full 40 × 512.
    disk.LengthLow = 7;
    b.Append(disk, Pattern(40 * 512, 1), true);
    // Flag 0x08 marks P protected and 0x04 marks R read-only, as the attributes checked below
    // show.
    testkit::AppendFile(b, "P", Pattern(10, 2), 0, 0x08);
    testkit::AppendFile(b, "R", Pattern(10, 3), 0, 0x04);
    b.Append(testkit::MarkedDirEntry("LINK", 7, 0, 5), {}, true);
    // A status-2 entry whose 14 name bytes are zeroed just below; it lists as "BAD" with ATTR_BAD.
    b.Append(testkit::RawEntry(2, 0, "", 2), {}, false);
    b.Finish();
    b.Image().Fill(MicroDosImageBuilder::EntryAt(4) + 2, 14, 0);
    auto h = Open(b);
    const auto& cat = h->GetCatalog();
    // Five entries plus one record at index 0.
    ASSERT_EQ(cat.size(), 6u);
    EXPECT_EQ(cat[1].Kind, uint32_t(KIND_LOGDISK));
    EXPECT_EQ(cat[1].Attr, uint32_t(ATTR_LOGDISK));
    EXPECT_EQ(cat[1].Length, 40u * 512);
    EXPECT_EQ(cat[2].Attr, uint32_t(ATTR_PROTECTED));
    EXPECT_EQ(cat[3].Attr, uint32_t(ATTR_READONLY));
    EXPECT_EQ(cat[4].Kind, uint32_t(KIND_LINK));
    EXPECT_EQ(ToUtf8(cat[5].Name), "BAD");
    EXPECT_EQ(cat[5].Attr, uint32_t(ATTR_BAD));

    CatalogRecord a = cat[1];
    // Entering a logical disk succeeds but leaves the current directory number at 0.
    EXPECT_TRUE(h->ChangeDirectory(a));
    EXPECT_EQ(h->GetCurrentDir(), 0);
    CatalogRecord link = cat[4];
    EXPECT_FALSE(h->ChangeDirectory(link));
    // A logical disk and a protected file are both refused without the second argument and removed
    // with it.
    for (const char* name : {"A:", "P"}) {
        ASSERT_TRUE(h->LoadCatalog());
        CatalogRecord rec = Record(*h, name);
        EXPECT_FALSE(h->RemoveFile(rec, false)) << name;
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_PROTECTED);
        EXPECT_TRUE(h->RemoveFile(rec, true)) << name;
    }
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord r = Record(*h, "R");
    // Read-only alone does not block a plain removal.
    EXPECT_TRUE(h->RemoveFile(r, false));
}

TEST_F(NordTest, EntriesPastTheEndMarkAreNotOverwritten)
{
    // As on real disks: an end form with 3 blocks behind it, then the entry
    // of a logical disk (blocks 24-123); nothing can be appended.
    MicroDosImageBuilder b = testkit::NordImage(200, ' ');
    testkit::AppendFile(b, "A", Pattern(10, 1));
    b.Append(testkit::RawEntry(0xFF, 0xFF, "-?-?-?-?-?-?-?", 3), {}, false);
    FamilyEntry disk = testkit::FileEntry("F:", 100 * 512);
    b.Append(disk, Pattern(100 * 512, 2), false);
    b.Finish();
    auto h = Open(b);
    // Only the 3 blocks behind the end mark: those behind the logical disk
    // are out of reach.
    EXPECT_EQ(h->FreeSpaceBytes(), 3 * 512);
    const RawImage before = Disk();
    // The 3 free blocks before the logical disk lack only a slot for the
    // end entry; more blocks are not there at all. No squeeze helps.
    ExpectRefused(*h, 700, IMAGE_ERROR_CATALOG_FULL);
    ExpectRefused(*h, 2000, IMAGE_ERROR_DISK_FULL);
    CatalogRecord d = DirRecord(u"DIR");
    // A directory needs a slot too, and none is there.
    EXPECT_FALSE(h->MakeDirectory(d));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
    EXPECT_EQ(Disk().bytes(), before.bytes());
}

TEST_F(NordTest, TheSqueezeGathersHolesBeforeEntriesKeptPastTheEndMark)
{
    // A(20) H(21-25, deleted) B(26), end form (27-29), logical disk F: (30-129).
    MicroDosImageBuilder b = testkit::NordWithDiskKeptPastEndMark();
    auto h = Open(b);
    const RawImage before = Disk();
    // The slot-4 entry of the logical disk F:, which every step below must leave untouched.
    const std::vector<uint8_t> kept = before.Slice(MicroDosImageBuilder::EntryAt(4), 24);
    // 9 blocks: the hole and the end's 3 blocks together hold 8.
    ExpectRefused(*h, 9 * 512, IMAGE_ERROR_DISK_FULL);
    bool needSqueeze = false;
    // 3 blocks fit the hole, but its split would move the end form onto F:.
    EXPECT_FALSE(testkit::AddBytes(*h, "THREE", Pattern(3 * 512, 4), needSqueeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
    // This refusal can be cured: the handler asks for a squeeze.
    EXPECT_TRUE(needSqueeze);
    EXPECT_EQ(Disk().bytes(), before.bytes());
    // After the squeeze the hole lies before the end form: 8 blocks up to F:.
    needSqueeze = true;
    // After the squeeze, A stays at 20, B moves to 21 and SEVEN takes 22-28. The end entry in slot
    // 3 starts at 29 with 1 block, up to F: at 30.
    ASSERT_TRUE(testkit::AddBytes(*h, "SEVEN", Pattern(7 * 512, 5), needSqueeze)) << h->GetErrorCode();
    EXPECT_EQ(DiskEntry(2).Name, "SEVEN         ");
    EXPECT_EQ(DiskEntry(2).Start, 22);
    EXPECT_EQ(DiskEntry(3).Start, 29);
    EXPECT_EQ(DiskEntry(3).BlockCount, 1);
    EXPECT_EQ(Disk().Slice(MicroDosImageBuilder::EntryAt(4), 24), kept);
    // F:'s 100 blocks of data still hold the bytes written with seed 9.
    EXPECT_EQ(Disk().Slice(RawImage::At(30, 0), 100 * 512), Pattern(100 * 512, 9));
    // Only 1 block is left, so 2 blocks are refused.
    ExpectRefused(*h, 2 * 512, IMAGE_ERROR_DISK_FULL);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"A", "B", "SEVEN"}));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "B")), Pattern(512, 2));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "SEVEN")), Pattern(7 * 512, 5));
}

TEST_F(NordTest, TheEndEntryGrowsOverDeletedSlotsAfterIt)
{
    // Version 3.0 reads FileCount live entries: once the last two files are
    // deleted, the first of them is the end entry and the second (a deleted
    // file, a hole, or free) follows it.
    struct Case { uint8_t status; uint8_t dir; const char* name; };
    // The slot after the deleted B holds one of four forms: a deleted file, a hole, the dash end
    // form, or a zeroed free entry.
    const Case cases[] = {{0xFD, 1, "C"}, {0xFD, 1, "<HOLE>"}, {0xFF, 0xFF, "-?-?-?-?-?-?-?"}, {0, 0, ""}};
    for (const Case& c : cases) {
        MicroDosImageBuilder b = testkit::NordImage(100, '3');
        testkit::AppendFile(b, "A", Pattern(512, 1));
        b.Append(testkit::RawEntry(0xFD, 1, "B", 2), {}, false);
        FamilyEntry next = testkit::RawEntry(c.status, c.dir, c.name, 3);
        next.ZeroName = c.status == 0;
        b.Append(next, {}, false);
        b.Finish();
        auto h = Open(b);
        // Only A is counted. B and the slot after it are deleted.
        ASSERT_EQ(h->GetEntryCount(), 1);
        bool needSqueeze = false;
        // BIG takes 10 blocks, 21-30. GAMES then needs a slot, so the end entry must reach past
        // both deleted slots.
        ASSERT_TRUE(testkit::AddBytes(*h, "BIG", Pattern(10 * 512, 2), needSqueeze))
            << c.name << " " << h->GetErrorCode();
        CatalogRecord d = DirRecord(u"GAMES");
        ASSERT_TRUE(h->MakeDirectory(d)) << c.name << " " << h->GetErrorCode();
        EXPECT_EQ(DiskEntry(1).Start, 21);
        // The end entry lands in slot 3 at 31 and covers 31-99: 100 - 31 = 69 blocks.
        EXPECT_EQ(DiskEntry(3).Start, 31);
        EXPECT_EQ(DiskEntry(3).BlockCount, 69);
        ASSERT_TRUE(h->LoadCatalog());
        EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"A", "BIG", "GAMES"})) << c.name;
        EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "BIG")), Pattern(10 * 512, 2));
    }
}

TEST_F(NordTest, EveryListingStepRewritesTheDump)
{
    MicroDosImageBuilder b = testkit::NordImage(100, '3');
    testkit::AppendFile(b, "A", Pattern(10, 1));
    b.Append(testkit::MarkedDirEntry("SUB", 4, 0), {}, true);
    b.Finish();
    auto h = Open(b);
    // The log is deleted first, so its presence after the call proves the call wrote it.
    testkit::RemoveDirLog();
    CatalogRecord out;
    ASSERT_TRUE(h->FirstListed(out));
    ASSERT_TRUE(testkit::DirLogExists());
    const auto lines = testkit::DirLogLines();
    // A header line, a line the test does not check, and SUB's line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "N#  Stat.Dir.Name           start  lenblk  address length");
    // Numbers are written in octal: SUB's Start 21, after A's block 20, shows as 000025, and
    // status 4 shows as 004.
    EXPECT_EQ(lines[2], "001 004  000 \x7FSUB           000025 000000  000000  000000");
    testkit::RemoveDirLog();
    // Each later step writes the log again.
    ASSERT_TRUE(h->NextListed(out));
    EXPECT_TRUE(testkit::DirLogExists());
    EXPECT_EQ(ToUtf8(out.Name), "SUB");
    EXPECT_FALSE(h->NextListed(out));
    // The listing left the image still detected as NORD.
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, OS_NORD);
}

TEST_F(NordTest, InsideALogicalDiskNothingIsWrittenPastItsEnd)
{
    // The disk's own header claims 1600 blocks; the logical disk holds 100
    // blocks of a larger image, followed by the parent's data.
    MicroDosImageBuilder b = testkit::NordImage(1600, '3', 0, 20, 100);
    testkit::AppendFile(b, "A", Pattern(512, 1));
    b.Finish();
    // A 300-block parent filled with 0xEE, with the NORD disk copied in at block 100, so blocks
    // 200-299 belong to the parent.
    RawImage parent = RawImage::Blocks(300, 0xEE);
    parent.Bytes(RawImage::At(100, 0), b.Image().data(), b.Image().size());
    path = parent.Save(dir / "parent.img");
    // The two extra arguments describe the logical disk as 100 × 512 bytes at 100 × 512, not the
    // 1600 blocks its header claims.
    auto h = testkit::OpenHandler<NordProbe>(testkit::MakeParseResult(path, OS_NORD, 100 * 512, 100 * 512));
    ASSERT_TRUE(h->LoadCatalog());
    bool needSqueeze = false;
    // 70 blocks fit among the 80 from block 20 to block 99.
    ASSERT_TRUE(testkit::AddBytes(*h, "FITS", Pattern(70 * 512, 2), needSqueeze));
    // No squeeze can make room that the logical disk does not have.
    EXPECT_FALSE(testkit::AddBytes(*h, "TOO.BIG", Pattern(20 * 512, 3), needSqueeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_FALSE(needSqueeze);
    // Not one byte of the parent after the logical disk has changed.
    EXPECT_EQ(RawImage::Load(path).Slice(RawImage::At(200, 0), 100 * 512), std::vector<uint8_t>(100 * 512, 0xEE));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "FITS")), Pattern(70 * 512, 2));
}

TEST_F(NordTest, DirectoriesThatLeadBackAreNotEntered)
{
    MicroDosImageBuilder b = testkit::NordImage(100, ' ');
    // ROOT points back to directory 0. SELF, inside directory 4, points to 4 again.
    b.Append(testkit::MarkedDirEntry("ROOT", 0, 0), {}, true);
    b.Append(testkit::MarkedDirEntry("SUB", 4, 0), {}, true);
    b.Append(testkit::MarkedDirEntry("SELF", 4, 4), {}, true);
    b.Finish();
    auto h = Open(b);
    CatalogRecord root = Record(*h, "ROOT");
    EXPECT_FALSE(h->ChangeDirectory(root));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN);
    ASSERT_TRUE(Enter(*h, "SUB"));
    CatalogRecord self = Record(*h, "SELF");
    EXPECT_FALSE(h->ChangeDirectory(self));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN);
    auto fresh = Open(b);
    // A walk from the root stops at these loops without reaching its depth limit.
    EXPECT_FALSE(testkit::WalkTree(*fresh).DepthCapped);
}

// ---- Damaged catalogs and the real disk -------------------------------------------------------------

TEST_F(NordTest, DamagedCatalogsNeverHangOrCrash)
{
    // A fixed seed, so every run builds the same 25 images.
    std::mt19937 rng(5);
    for (int round = 0; round < 25; ++round) {
        const char version = (round & 1) ? '3' : ' ';
        // Random mode, first data block and type, so odd header values are met too.
        MicroDosImageBuilder b = testkit::NordImage(120, version, uint16_t(rng() % 5), uint16_t(rng() % 50), 120,
                                                    uint16_t(rng() % 5));
        std::uniform_int_distribution<int> byte(0, 255);
        const size_t slots = size_t(rng() % 200);
        // Up to 199 slots of 24 bytes are overwritten from byte 320, where entries begin.
        for (size_t i = 320; i < 320 + slots * 24; ++i) {
            const int v = byte(rng);
            // v below 128 gives a small value 0-7, v from 128 to 199 gives 0x7F, the
            // directory-name prefix, and higher values are kept as they are.
            b.Image().Byte(i, uint8_t(v < 128 ? v % 8 : (v < 200 ? 0x7F : v)));
        }
        // A random FileCount in word 24 and a random word at offset 310.
        b.Image().Word(24, uint16_t(rng() % 300)).Word(310, uint16_t(rng()));
        testkit::CopyCatalogToBlock10(b);
        auto h = Open(b);
        // No expectations here: the round passes if walking and every change attempt return
        // without a hang or crash.
        testkit::WalkTree(*h);
        testkit::TryEveryChange(*h);
    }
}

TEST_F(NordTest, RealDiskListsAndReadsEveryFile)
{
    const auto images = testkit::SharedImagesDir();
    // The real-disk tests are skipped when the shared images folder is absent.
    if (images.empty())
        GTEST_SKIP() << "the folder of real disk images is absent";
    const auto copy = testkit::CopyInto(images / "NORDBK10.bkd", dir, "NORDBK10.bkd");
    ASSERT_EQ(CBKImageParser().ParseImage(copy, 0).OSType, OS_NORD);
    auto h = testkit::OpenHandler<NordProbe>(testkit::MakeParseResult(copy, OS_NORD));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetNordVersion(), 20);
    EXPECT_GT(h->FreeSpaceBytes(), 0);
    const testkit::TreeSummary tree = testkit::WalkTree(*h);
    EXPECT_GE(tree.Files, 70u);
    EXPECT_GE(tree.Dirs, 9u);
    EXPECT_EQ(tree.ReadFailures, 0u);
    EXPECT_EQ(tree.EmptyNames, 0u);
    EXPECT_FALSE(tree.DepthCapped);
    // Reading the tree left the copied image byte for byte equal to the source.
    EXPECT_EQ(testkit::ReadFileBytes(copy), testkit::ReadFileBytes(images / "NORDBK10.bkd"));
}

TEST_F(NordTest, RealDiskWithALogicalDiskPastItsEndMarkShowsOnlyTheSpaceItCanUse)
{
    // NORDBK10.bkd: the end mark in slot 86 has 3 free blocks behind it
    // (985-987); slot 87 keeps the live logical disk F: (988-1599).
    const auto images = testkit::SharedImagesDir();
    if (images.empty())
        GTEST_SKIP() << "the folder of real disk images is absent";
    path = testkit::CopyInto(images / "NORDBK10.bkd", dir, "NORDBK10.bkd");
    auto h = testkit::OpenHandler<NordProbe>(testkit::MakeParseResult(path, OS_NORD));
    ASSERT_TRUE(h->LoadCatalog());
    ASSERT_EQ(DiskEntry(87).Name, "F:            ");
    const std::vector<uint8_t> keptEntry = Disk().Slice(MicroDosImageBuilder::EntryAt(87), 24);
    // Blocks 988-1599 are 612 blocks: 1599 - 988 + 1.
    const std::vector<uint8_t> keptData = Disk().Slice(RawImage::At(988, 0), 612 * 512);
    // The 3 blocks behind the end mark; no entry can be added.
    EXPECT_EQ(h->FreeSpaceBytes(), 3 * 512);
    const auto files = testkit::ReadTree(*h);
    ASSERT_GE(files.size(), 70u);
    ASSERT_TRUE(h->LoadCatalog());
    const RawImage before = Disk();
    // 12 bytes need 1 block, which fits the 3 free, but no slot is left. 5000 bytes need 10
    // blocks.
    ExpectRefused(*h, 12, IMAGE_ERROR_CATALOG_FULL);
    ExpectRefused(*h, 5000, IMAGE_ERROR_DISK_FULL);
    EXPECT_EQ(Disk().bytes(), before.bytes());

    // A deleted file's 47 blocks and the 3 at the end take a file of 49
    // blocks after a squeeze, which moves every file after the hole.
    CatalogRecord help = Record(*h, "HELP_NORDv2.11");
    ASSERT_TRUE(h->RemoveFile(help, false)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    bool needSqueeze = false;
    // 49 blocks fit in 47 + 3 = 50 only once gathered: without a squeeze the add fails as
    // fragmented and sets needSqueeze.
    EXPECT_FALSE(testkit::AddBytes(*h, "NEW", Pattern(49 * 512, 2), needSqueeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FRAGMENTED);
    ASSERT_TRUE(needSqueeze);
    // needSqueeze is now true, so this add squeezes and then writes.
    ASSERT_TRUE(testkit::AddBytes(*h, "NEW", Pattern(49 * 512, 2), needSqueeze)) << h->GetErrorCode();
    EXPECT_EQ(Disk().Slice(MicroDosImageBuilder::EntryAt(87), 24), keptEntry);
    EXPECT_EQ(Disk().Slice(RawImage::At(988, 0), 612 * 512), keptData);
    auto reread = testkit::OpenHandler<NordProbe>(testkit::MakeParseResult(path, OS_NORD));
    ASSERT_TRUE(reread->LoadCatalog());
    auto after = testkit::ReadTree(*reread);
    EXPECT_EQ(after["NEW"], Pattern(49 * 512, 2));
    after.erase("NEW");
    auto expected = files;
    expected.erase("HELP_NORDv2.11");
    EXPECT_EQ(after.size(), expected.size());
    // Apart from the removed HELP file and the new NEW, every file reads back exactly as before
    // the squeeze.
    EXPECT_TRUE(after == expected);
}
