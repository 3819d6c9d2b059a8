// MKDOS handler: directories, links, logical disks, its status values and
// counters on top of the family catalog. Fixtures are built byte by byte
// (FamilyDirImageBuilder); results are read back from the image file.
#include "imgos/BKFloppyImage_MKDos.h"

#include <gtest/gtest.h>

#include <cstring>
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

// Widens access to protected members of the MKDOS handler so the tests can call them, StoreCatalog
// in particular; the constructors are inherited unchanged.
class MKDosProbe : public CBKFloppyImage_MKDos {
public:
    using CBKFloppyImage_MKDos::CBKFloppyImage_MKDos;
    using CBKFloppyImage_MKDos::DecodeEntry;
    using CBKFloppyImage_MKDos::EncodeEntry;
    using CBKFloppyImage_MKDos::StoreCatalog;
};

// Forwards to the builder's pattern generator, so a call with the same length and seed can be
// compared byte for byte with data read back from the image.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return MicroDosImageBuilder::Pattern(n, seed);
}

// Short name for the testkit helper that makes a CatalogRecord with the given name, ready to pass
// to MakeDirectory.
constexpr auto DirRecord = testkit::DirectoryRecord;

// root: A.TXT, P.BIN (protected), GAMES (1) with TETRIS, LINK (a link),
// DISK (logical disk, 4 blocks), a bad entry without a name, a deleted file
// that was in GAMES, a deleted directory, Z.TXT; then the end entry.
MicroDosImageBuilder SampleDisk()
{
    // The catalog takes the first 20 blocks, so 200 blocks leave 180 for data, the total shown in
    // the space summary; data starts at block 20.
    MicroDosImageBuilder b = testkit::MkdosImage(200);
    testkit::AppendFile(b, "A.TXT", Pattern(700, 1));
    // The last two arguments put P.BIN in directory 0 and mark it protected; TETRIS below is
    // placed in directory 1, which is GAMES.
    testkit::AppendFile(b, "P.BIN", Pattern(100, 2), 0, 1);
    // A directory entry carries its own number in the status byte, here 1, and its parent in the
    // dir byte, here the root 0; the dump test shows it as "Stat 001 Dir 000".
    b.Append(testkit::MarkedDirEntry("GAMES", 1, 0), {}, true);
    testkit::AppendFile(b, "TETRIS", Pattern(1500, 3), 1);
    // The fourth argument makes this directory entry a link: it is listed as KIND_LINK and
    // ChangeDirectory refuses it.
    b.Append(testkit::MarkedDirEntry("LINK", 9, 0, 5), {}, true);
    // A file entry with status 2 is a logical disk; slot 5 keeps status 2 until a forced removal.
    FamilyEntry disk = testkit::FileEntry("DISK", 4 * 512, 2);
    disk.LengthLow = 123;  // not used for a logical disk
    // Live entries are appended with true, and the bad and deleted ones below with false.
    b.Append(disk, Pattern(4 * 512, 4), true);
    // Status 0x80 marks bad blocks; with ZeroName every name byte stays zero, and the handler
    // lists the entry as "BAD" with its two blocks, 1024 bytes.
    FamilyEntry bad = testkit::FileEntry("", 2 * 512, 0x80);
    bad.ZeroName = true;
    b.Append(bad, {}, false);
    b.Append(testkit::FileEntry("OLD", 512, 0xFF, 0xFF), {}, false);
    // A deleted entry that still has the directory mark: it is not listed at all, and its slot,
    // number 8, is the one MakeDirectory reuses in the write-failure test.
    FamilyEntry goneDir = testkit::MarkedDirEntry("GONE", 0xFF, 0xFF);
    b.Append(goneDir, {}, false);
    testkit::AppendFile(b, "Z.TXT", Pattern(300, 5));
    // Slots end up as 0 A.TXT, 1 P.BIN, 2 GAMES, 3 TETRIS, 4 LINK, 5 DISK, 6 bad, 7 OLD, 8 GONE, 9
    // Z.TXT, then the end entry in slot 10.
    b.Finish();
    return b;
}

class MKDosTest : public ::testing::Test {
protected:
    // Saves the builder to one fixed path in the temp dir, overwriting any earlier save, and opens
    // it as MKDOS; a failed LoadCatalog is recorded but the handler is still returned.
    std::unique_ptr<MKDosProbe> Open(const MicroDosImageBuilder& b, uint32_t baseOffset = 0, uint32_t imageSize = 0)
    {
        path = b.Save(dir / "mkdos.img");
        auto h = testkit::OpenHandler<MKDosProbe>(testkit::MakeParseResult(path, OS_MKDOS, baseOffset, imageSize));
        EXPECT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        return h;
    }
    // Reloads the file on each call, so it shows what the handler has written and not what it
    // holds in memory.
    RawImage Disk() const { return RawImage::Load(path); }
    // Decodes the 24-byte slot straight from the file bytes, independent of the handler's copy.
    FamilyEntry DiskEntry(size_t slot) const { return MicroDosImageBuilder::ReadEntry(Disk(), slot); }
    CatalogRecord Record(MKDosProbe& h, const std::string& name)
    {
        // A missing name records a failure and yields a default CatalogRecord, so later calls fail
        // instead of crashing.
        const CatalogRecord* rec = testkit::FindRecord(h, name);
        EXPECT_NE(rec, nullptr) << name;
        return rec ? *rec : CatalogRecord();
    }
    bool Enter(MKDosProbe& h, const std::string& name)
    {
        CatalogRecord rec = Record(h, name);
        // The && stops after a refused change, so the catalog is reloaded only once the directory
        // has actually changed.
        return h.ChangeDirectory(rec) && h.LoadCatalog();
    }

    testkit::TempDir dir;
    std::filesystem::path path;
};

}  // namespace

// ---- Reading ------------------------------------------------------------------------------

TEST_F(MKDosTest, RootListsFilesDirectoriesLinksDisksAndDeletedFiles)
{
    auto h = Open(SampleDisk());
    struct Row { const char* name; uint32_t attr; uint32_t kind; uint32_t length; };
    const Row rows[] = {
        {"A.TXT", 0, KIND_FILE, 700},
        {"P.BIN", ATTR_PROTECTED, KIND_FILE, 100},
        {"GAMES", ATTR_DIR, KIND_DIR, 0},
        {"LINK", ATTR_DIR | ATTR_LINK, KIND_LINK, 0},
        {"DISK", ATTR_LOGDISK, KIND_LOGDISK, 4 * 512},
        {"BAD", ATTR_BAD, KIND_FILE, 1024},
        {"OLD", ATTR_DELETED, KIND_FILE, 512},
        {"Z.TXT", 0, KIND_FILE, 300},
    };
    // Element 0 is the up record, so row i is compared with element i + 1; TETRIS, which lies in
    // GAMES, and GONE, a removed directory, are absent.
    const auto& cat = h->GetCatalog();
    ASSERT_EQ(cat.size(), 1 + std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const CatalogRecord& rec = cat[i + 1];
        EXPECT_EQ(ToUtf8(rec.Name), rows[i].name);
        EXPECT_EQ(rec.Attr, rows[i].attr) << rows[i].name;
        EXPECT_EQ(rec.Kind, rows[i].kind) << rows[i].name;
        EXPECT_EQ(rec.Length, rows[i].length) << rows[i].name;
    }
    // Element 3 is GAMES; it keeps the number from its status byte.
    EXPECT_EQ(cat[3].DirNum, 1);
    // Counts the ten slots before the end entry, including TETRIS, the bad entry and both deleted
    // ones.
    EXPECT_EQ(h->GetEntryCount(), 10);
    EXPECT_EQ(h->GetCapabilities(), 0x13Fu);
    // 7 live entries (files, directories, the disk) and the bad one hold
    // slots; blocks used 2+1+3+4+1 and the bad 2; the deleted block is free.
    EXPECT_EQ(h->FreeSpaceBytes(), int64_t(180 - 13) * 512);
    // Of 173 slots, 8 are held, so 165 are free; 180 minus 13 blocks gives 167 blocks, 167 * 512 =
    // 85504 bytes.
    EXPECT_EQ(h->SpaceSummary(),
              u"Свободно в каталоге: 165 записей из 173. Свободно: 167 блоков / 85504 байта из 180 / 92160");
    EXPECT_EQ(DiskEntry(6).Name, std::string(14, '\0'));  // "BAD" in the copy only
}

TEST_F(MKDosTest, DirectoriesAreEnteredLinksAreNotAndDisksOpenWithoutAChange)
{
    auto h = Open(SampleDisk());
    ASSERT_TRUE(Enter(*h, "GAMES"));
    EXPECT_EQ(h->GetCurrentDir(), 1);
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"TETRIS"});
    bool ok = false;
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "TETRIS"), &ok), Pattern(1500, 3));
    EXPECT_TRUE(ok);
    // Changing into the up record returns to the root, number 0.
    CatalogRecord up = h->GetCatalog()[0];
    ASSERT_TRUE(h->ChangeDirectory(up));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(h->GetCurrentDir(), 0);

    CatalogRecord link = Record(*h, "LINK");
    EXPECT_FALSE(h->ChangeDirectory(link));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);

    CatalogRecord disk = Record(*h, "DISK");
    // A logical disk is accepted with IMAGE_ERROR_OK but leaves the current directory at 0; its
    // four blocks are then read like a file's data.
    EXPECT_TRUE(h->ChangeDirectory(disk));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_OK);
    EXPECT_EQ(h->GetCurrentDir(), 0);
    EXPECT_EQ(testkit::ReadRecordData(*h, disk), Pattern(4 * 512, 4));

    CatalogRecord file = Record(*h, "A.TXT");
    EXPECT_FALSE(h->ChangeDirectory(file));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);
}

TEST_F(MKDosTest, DuplicateDirectoryNumbersAreReportedButListed)
{
    MicroDosImageBuilder b = testkit::MkdosImage(100);
    b.Append(testkit::MarkedDirEntry("ONE", 3, 0), {}, true);
    b.Append(testkit::MarkedDirEntry("TWO", 3, 0), {}, true);
    b.Finish();
    // Open still expects LoadCatalog to succeed: the duplicate is only flagged in the error code,
    // and both entries stay listed.
    auto h = Open(b);
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DUP_DIR_NUMBERS);
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"ONE", "TWO"}));
}

TEST_F(MKDosTest, DirectoriesThatLeadBackAreNotEntered)
{
    MicroDosImageBuilder b = testkit::MkdosImage(100);
    // ROOT would lead to number 0 and SELF to the directory already current, so both are refused
    // as IMAGE_ERROR_CATALOG_BROKEN.
    b.Append(testkit::MarkedDirEntry("ROOT", 0, 0), {}, true);   // number 0 is the root
    b.Append(testkit::MarkedDirEntry("SUB", 2, 0), {}, true);
    b.Append(testkit::MarkedDirEntry("SELF", 2, 2), {}, true);   // inside itself
    b.Append(testkit::MarkedDirEntry("BACK", 3, 2), {}, true);
    // From SUB (2) into BACK (3), LOOP leads to 2 again, a directory already on the path, so it is
    // refused too.
    b.Append(testkit::MarkedDirEntry("LOOP", 2, 3), {}, true);   // back to SUB
    b.Finish();
    auto h = Open(b);
    CatalogRecord root = Record(*h, "ROOT");
    EXPECT_FALSE(h->ChangeDirectory(root));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN);
    ASSERT_TRUE(Enter(*h, "SUB"));
    CatalogRecord self = Record(*h, "SELF");
    EXPECT_FALSE(h->ChangeDirectory(self));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN);
    ASSERT_TRUE(Enter(*h, "BACK"));
    CatalogRecord loop = Record(*h, "LOOP");
    EXPECT_FALSE(h->ChangeDirectory(loop));

    auto fresh = Open(b);
    // A fresh handler walks the whole tree: all five directory entries are counted, and the walk
    // ends without reaching the depth cap.
    const testkit::TreeSummary tree = testkit::WalkTree(*fresh);
    EXPECT_FALSE(tree.DepthCapped);
    EXPECT_EQ(tree.Dirs, 5u);
}

// ---- Directories --------------------------------------------------------------------------

TEST_F(MKDosTest, MakeDirectoryTakesTheLowestNumberAndStandsAtItsPlace)
{
    MicroDosImageBuilder b = testkit::MkdosImage(100);
    testkit::AppendFile(b, "A.TXT", Pattern(1000, 1));
    b.Append(testkit::MarkedDirEntry("ONE", 1, 0), {}, true);
    b.Append(testkit::MarkedDirEntry("THREE", 3, 0), {}, true);
    b.Finish();
    auto h = Open(b);
    // Longer than the name field allows, to show how the stored name is cut.
    CatalogRecord rec = DirRecord(u"A VERY LONG DIRECTORY");
    ASSERT_TRUE(h->MakeDirectory(rec)) << h->GetErrorCode();
    // Numbers 1 and 3 are taken, so the lowest free one, 2, is written back into the record.
    EXPECT_EQ(rec.DirNum, 2);

    // Slot 3, where the end entry stood after A.TXT, ONE and THREE; the new directory takes that
    // place.
    const FamilyEntry e = DiskEntry(3);
    EXPECT_EQ(e.Status, 2);
    EXPECT_EQ(e.Dir, 0);
    EXPECT_EQ(e.Name, "\x7F" "A VERY LONG Y");  // 13 bytes: first 12 and the last
    EXPECT_EQ(e.Start, 22);  // where it stands: after A.TXT's two blocks
    EXPECT_EQ(e.BlockCount, 0);
    // The end entry moves down one slot and still covers blocks 22 to 99: 22 + 78 = 100.
    const FamilyEntry end = DiskEntry(4);
    EXPECT_EQ(end.Status, 0);
    EXPECT_EQ(end.Start, 22);
    EXPECT_EQ(end.BlockCount, 78);
    // Four counted entries now: A.TXT, ONE, THREE and the new directory.
    EXPECT_EQ(Disk().GetWord(24), 4);  // FileCount

    CatalogRecord again = DirRecord(u"ONE");
    // An existing name is refused, and the record receives the number of the directory already
    // there, 1.
    EXPECT_FALSE(h->MakeDirectory(again));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_EXISTS);
    EXPECT_EQ(again.DirNum, 1);

    CatalogRecord file;
    file.Name = u"X";
    // A record without the directory attribute is refused as IMAGE_ERROR_NOT_A_DIR.
    EXPECT_FALSE(h->MakeDirectory(file));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);

    ASSERT_TRUE(h->LoadCatalog());
    // The directory is entered by its stored, shortened name, which is what the reloaded catalog
    // lists.
    ASSERT_TRUE(Enter(*h, "A VERY LONG Y"));
    bool needSqueeze = false;
    ASSERT_TRUE(testkit::AddBytes(*h, "IN.BIN", Pattern(600, 5), needSqueeze));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"IN.BIN"});
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "IN.BIN")), Pattern(600, 5));
}

TEST_F(MKDosTest, NoDirectoryNumberLeftChangesNothing)
{
    MicroDosImageBuilder b = testkit::MkdosImage(100);
    // Takes every directory number from 1 through 126.
    for (uint8_t n = 1; n <= 126; ++n)
        b.Append(testkit::MarkedDirEntry("D" + std::to_string(n), n, 0), {}, true);
    b.Finish();
    auto h = Open(b);
    const RawImage before = Disk();
    CatalogRecord rec = DirRecord(u"MORE");
    EXPECT_FALSE(h->MakeDirectory(rec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NO_DIR_NUMBERS);
    // The refusal happens before anything reaches the file: every byte stays as it was.
    EXPECT_EQ(Disk().bytes(), before.bytes());
}

TEST_F(MKDosTest, RemoveSubdirWantsItEmptyOfLiveEntries)
{
    MicroDosImageBuilder b = testkit::MkdosImage(100);
    b.Append(testkit::MarkedDirEntry("FULL", 1, 0), {}, true);
    testkit::AppendFile(b, "IN", Pattern(10, 1), 1);
    // Its dir byte is 0xFF, so nothing in EMPTY is live and only FULL, which holds IN, counts as
    // not empty.
    b.Append(testkit::FileEntry("WAS", 512, 0xFF, 0xFF), {}, false);  // deleted from EMPTY
    testkit::AppendFile(b, "Z", Pattern(10, 2));
    b.Append(testkit::MarkedDirEntry("EMPTY", 2, 0), {}, true);
    testkit::AppendFile(b, "Y", Pattern(10, 3));
    b.Finish();
    auto h = Open(b);
    CatalogRecord full = Record(*h, "FULL");
    EXPECT_FALSE(h->RemoveSubdir(full));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_NOT_EMPTY);
    CatalogRecord empty = Record(*h, "EMPTY");
    ASSERT_TRUE(h->RemoveSubdir(empty)) << h->GetErrorCode();
    // Slot 4 is EMPTY; removal writes 0xFF into both status and dir, and the file count drops from
    // 5 to 4.
    const FamilyEntry e = DiskEntry(4);
    EXPECT_EQ(e.Status, 0xFF);
    EXPECT_EQ(e.Dir, 0xFF);
    EXPECT_EQ(Disk().GetWord(24), 4);
    ASSERT_TRUE(h->LoadCatalog());
    // The removed directory is no longer listed, while the deleted file WAS still is.
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"FULL", "WAS", "Z", "Y"}));
    // The number is free again for the next directory, and its slot is taken.
    CatalogRecord again = DirRecord(u"NEW");
    ASSERT_TRUE(h->MakeDirectory(again));
    EXPECT_EQ(again.DirNum, 2);
    // The freed number 2 and the freed slot 4 are both reused; the name is the 0x7F mark followed
    // by the name padded with spaces to 14 bytes.
    EXPECT_EQ(DiskEntry(4).Name, "\x7FNEW          ");
    EXPECT_EQ(DiskEntry(4).Status, 2);
    CatalogRecord file = Record(*h, "Z");
    EXPECT_FALSE(h->RemoveSubdir(file));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);
}

TEST_F(MKDosTest, RenamingADirectoryChangesItsNameBytesOnly)
{
    auto h = Open(SampleDisk());
    CatalogRecord games = Record(*h, "GAMES");
    const FamilyEntry before = DiskEntry(2);
    games.Name = u"PLAY";
    ASSERT_TRUE(h->UpdateEntry(games));
    FamilyEntry after = DiskEntry(2);
    // Only the name bytes change: the new name is written after the 0x7F mark and padded with
    // spaces.
    EXPECT_EQ(after.Name, "\x7FPLAY         ");
    EXPECT_EQ(after.Status, before.Status);
    EXPECT_EQ(after.Dir, before.Dir);
    EXPECT_EQ(after.Start, before.Start);
    ASSERT_TRUE(h->LoadCatalog());
    ASSERT_TRUE(Enter(*h, "PLAY"));
    EXPECT_EQ(testkit::ListedNames(*h), std::vector<std::string>{"TETRIS"});
    // A record whose entry is gone is reported, not taken for success.
    EXPECT_FALSE(h->UpdateEntry(games));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
}

TEST_F(MKDosTest, RenameOntoANameTakenInTheDirectoryIsRefused)
{
    auto h = Open(SampleDisk());
    const std::vector<uint8_t> before = testkit::ReadFileBytes(path);
    // Both a directory name and a file name count as taken; the check below shows the refused
    // renames wrote nothing.
    EXPECT_EQ(testkit::RenameListed(*h, "GAMES", u"LINK"), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(testkit::RenameListed(*h, "A.TXT", u"Z.TXT"), IMAGE_ERROR_FILE_EXISTS);
    EXPECT_EQ(testkit::ReadFileBytes(path), before);
    // TETRIS lies in GAMES: its name is free in the root.
    EXPECT_EQ(testkit::RenameListed(*h, "A.TXT", u"TETRIS"), IMAGE_ERROR_OK);
}

TEST_F(MKDosTest, AnUnchangedDirectoryNameKeepsItsStoredBytes)
{
    MicroDosImageBuilder b = testkit::MkdosImage(100);
    // A name with leading spaces and a control byte.
    b.Append(testkit::MarkedDirEntry("  Odd\x01Name", 1, 0), {}, true);
    b.Finish();
    auto h = Open(b);
    CatalogRecord rec = h->GetCatalog()[1];
    const FamilyEntry before = DiskEntry(0);
    // Writing back a record whose name was not changed leaves the stored name bytes exactly as
    // they were.
    ASSERT_TRUE(h->UpdateEntry(rec));
    EXPECT_EQ(DiskEntry(0).Name, before.Name);
}

// ---- Removal --------------------------------------------------------------------------------

TEST_F(MKDosTest, LogicalDisksNeedForceProtectedFilesDoNot)
{
    auto h = Open(SampleDisk());
    CatalogRecord disk = Record(*h, "DISK");
    // Without force a logical disk is refused as IMAGE_ERROR_PROTECTED, and slot 5 still holds
    // status 2.
    EXPECT_FALSE(h->RemoveFile(disk, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_PROTECTED);
    EXPECT_EQ(DiskEntry(5).Status, 2);
    EXPECT_TRUE(h->RemoveFile(disk, true));
    EXPECT_EQ(DiskEntry(5).Status, 0xFF);

    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord prot = Record(*h, "P.BIN");
    // The protected attribute alone does not block removal: P.BIN in slot 1 becomes 0xFF without
    // force.
    EXPECT_TRUE(h->RemoveFile(prot, false));
    EXPECT_EQ(DiskEntry(1).Status, 0xFF);

    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord games = Record(*h, "GAMES");
    // A directory is never removed through RemoveFile, not even with force.
    EXPECT_FALSE(h->RemoveFile(games, true));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_FILE);
}

TEST_F(MKDosTest, RemovingABadEntryKeepsEveryLaterFileListed)
{
    MicroDosImageBuilder b = testkit::MkdosImage(100);
    testkit::AppendFile(b, "A", Pattern(10, 1));
    // Status 0x80 with a readable name, stored between A and B.
    b.Append(testkit::FileEntry("BADBLK", 1024, 0x80), {}, false);
    testkit::AppendFile(b, "B", Pattern(10, 2));
    testkit::AppendFile(b, "C", Pattern(10, 3));
    b.Finish();
    auto h = Open(b);
    CatalogRecord bad = Record(*h, "BADBLK");
    // Removal of the bad entry reports success, yet after reload it is still listed, and the files
    // behind it stay in order.
    ASSERT_TRUE(h->RemoveFile(bad, false));
    EXPECT_EQ(Disk().GetWord(24), 3);  // FileCount did not count it
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"A", "BADBLK", "B", "C"}));
    bool needSqueeze = false;
    // Adding a file afterwards must not disturb C, which lies behind the bad blocks.
    ASSERT_TRUE(testkit::AddBytes(*h, "D", Pattern(10, 4), needSqueeze));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "C")), Pattern(10, 3));
}

// ---- Placement and the end entry --------------------------------------------------------------

TEST_F(MKDosTest, NothingIsPlacedOverTheCatalogAfterADirectoryAtTheEnd)
{
    // A.TXT, then directory D, then B.TXT, which is deleted: after the
    // next read the end position holds the deleted B.TXT, right after a
    // directory entry.
    MicroDosImageBuilder b = testkit::MkdosImage(100);
    // A.TXT takes blocks 20 and 21; D and then B.TXT follow it.
    testkit::AppendFile(b, "A.TXT", Pattern(600, 1));
    FamilyEntry d = testkit::MarkedDirEntry("D", 1, 0);
    b.Append(d, {}, true);
    testkit::AppendFile(b, "B.TXT", Pattern(600, 2));
    b.Finish();
    // EntryAt gives the byte offset of a slot; the Start word sits 16 bytes into the entry.
    b.Image().Word(MicroDosImageBuilder::EntryAt(1) + 16, 0);  // a directory written with Start 0
    auto h = Open(b);
    CatalogRecord bfile = Record(*h, "B.TXT");
    ASSERT_TRUE(h->RemoveFile(bfile, false));
    ASSERT_TRUE(h->LoadCatalog());
    // Any store rebuilds the end entry: it follows A.TXT, never block 0.
    CatalogRecord a = Record(*h, "A.TXT");
    a.LoadAddr = 02000;
    // Changing only the load address is enough to make the handler store the whole catalog.
    ASSERT_TRUE(h->UpdateEntry(a));
    const FamilyEntry end = DiskEntry(2);
    EXPECT_EQ(end.Status, 0);
    EXPECT_EQ(end.Start, 22);
    EXPECT_EQ(end.BlockCount, 78);

    // The catalog area, blocks 0 to 19: entries start at byte 320 and take 24 bytes each.
    const std::vector<uint8_t> catalog = Disk().Slice(0, 20 * 512);
    ASSERT_TRUE(h->LoadCatalog());
    bool needSqueeze = false;
    ASSERT_TRUE(testkit::AddBytes(*h, "C.TXT", Pattern(900, 3), needSqueeze));
    const FamilyEntry c = DiskEntry(2);
    // C.TXT takes the end entry's slot and starts at block 22, after A.TXT, not at the directory's
    // Start of 0.
    EXPECT_EQ(c.Start, 22);
    std::vector<uint8_t> after = Disk().Slice(0, 20 * 512);
    // Copies the old slots 2 and 3 (bytes 368 to 415) and the bytes at 24 and 26 into the new
    // snapshot; every other catalog byte must match.
    std::memcpy(after.data() + 320 + 2 * 24, catalog.data() + 320 + 2 * 24, 2 * 24);
    after[24] = catalog[24];
    after[26] = catalog[26];
    EXPECT_EQ(after, catalog);  // only the two slots and the counts changed
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "A.TXT")), Pattern(600, 1));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "C.TXT")), Pattern(900, 3));
}

TEST_F(MKDosTest, HolesInARowMergeAndAHoleAtTheEndBecomesTheEndEntry)
{
    MicroDosImageBuilder b = testkit::MkdosImage(100);
    testkit::AppendFile(b, "A", Pattern(512, 1));
    // Two holes in a row, of 2 and 3 blocks, between A (block 20) and B.
    b.Deleted("X", 2).Deleted("Y", 3);
    testkit::AppendFile(b, "B", Pattern(512, 2));
    b.Finish();
    auto h = Open(b);
    // Merges X and Y into one 5-block slot, so B's slot becomes slot 2 at block 26 = 20 + 1 + 5.
    h->FixEndEntry();
    EXPECT_EQ(h->GetEntryCount(), 3);
    EXPECT_EQ(h->Slot(1).BlockCount, 5);
    EXPECT_EQ(h->Slot(2).Start, 26);

    CatalogRecord bfile = Record(*h, "B");
    ASSERT_TRUE(h->RemoveFile(bfile, false));
    // The store merged B's slot into the hole before it.
    EXPECT_EQ(DiskEntry(1).BlockCount, 6);
    ASSERT_TRUE(h->LoadCatalog());
    // Only A is counted; the hole left in slot 1 stands at the end position.
    EXPECT_EQ(h->GetEntryCount(), 1);
    EXPECT_EQ(h->Slot(1).Status, 0xFF);
    ASSERT_TRUE(h->StoreCatalog());
    // The hole at the end position became a proper end entry.
    EXPECT_EQ(h->GetEntryCount(), 1);
    const FamilyEntry end = DiskEntry(1);
    EXPECT_EQ(end.Status, 0);
    // The end entry starts right after A and runs to the end of the disk: 21 + 79 = 100.
    EXPECT_EQ(end.Start, 21);
    EXPECT_EQ(end.BlockCount, 79);
}

TEST_F(MKDosTest, EverySlotInUseStaysReachable)
{
    MicroDosImageBuilder b = testkit::MkdosImage(400);
    // 173 files fill every slot the catalog has, the same 173 the space summary reports.
    for (int i = 0; i < 173; ++i)
        testkit::AppendFile(b, "F" + std::to_string(i), Pattern(10, uint8_t(i)));
    b.Finish();
    auto h = Open(b);
    EXPECT_EQ(h->GetEntryCount(), 173);
    CatalogRecord last = Record(*h, "F172");
    last.Name = u"LAST";
    // A rename of the file in the very last slot must still find and store it.
    ASSERT_TRUE(h->UpdateEntry(last)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    bool needSqueeze = false;
    // With every slot in use, a new file is refused as IMAGE_ERROR_CATALOG_FULL.
    EXPECT_FALSE(testkit::AddBytes(*h, "MORE", Pattern(10, 1), needSqueeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
    CatalogRecord again = Record(*h, "LAST");
    ASSERT_TRUE(h->RemoveFile(again, false));
    EXPECT_EQ(DiskEntry(172).Status, 0xFF);
}

TEST_F(MKDosTest, SqueezeKeepsBadBlocksDirectoriesAndData)
{
    MicroDosImageBuilder b = testkit::MkdosImage(100);
    // A takes blocks 20 and 21, then a 2-block hole, DIR, B inside DIR, the 2-block bad entry BB,
    // a 1-block hole, and C.
    testkit::AppendFile(b, "A", Pattern(1024, 1));
    b.Deleted("H1", 2);
    b.Append(testkit::MarkedDirEntry("DIR", 1, 0), {}, true);
    testkit::AppendFile(b, "B", Pattern(700, 2), 1);
    b.Append(testkit::FileEntry("BB", 1024, 0x80), {}, false);
    b.Deleted("H2", 1);
    testkit::AppendFile(b, "C", Pattern(1500, 3));
    b.Finish();
    auto h = Open(b);
    const FamilyEntry badBefore = DiskEntry(4);
    bool needSqueeze = true;
    // With needSqueeze set, the files are packed before D is added.
    ASSERT_TRUE(testkit::AddBytes(*h, "D", Pattern(300, 4), needSqueeze)) << h->GetErrorCode();
    // The bad entry is found one slot later, in slot 5, but keeps its name and its Start: bad
    // blocks are not moved.
    const FamilyEntry badAfter = DiskEntry(5);
    EXPECT_EQ(badAfter.Name, badBefore.Name);
    EXPECT_EQ(badAfter.Start, badBefore.Start);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "A")), Pattern(1024, 1));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "C")), Pattern(1500, 3));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "D")), Pattern(300, 4));
    EXPECT_EQ(Record(*h, "A").StartBlock, 20u);
    // No file or bad entry ends up inside the catalog's 20 blocks; the up record and directories
    // are skipped.
    for (const CatalogRecord& rec : h->GetCatalog()) {
        if (rec.Kind != KIND_UP && !(rec.Attr & ATTR_DIR)) {
            EXPECT_GE(rec.StartBlock, 20u) << ToUtf8(rec.Name);
        }
    }
    ASSERT_TRUE(Enter(*h, "DIR"));
    EXPECT_EQ(testkit::ReadRecordData(*h, Record(*h, "B")), Pattern(700, 2));
}

// ---- Failures -----------------------------------------------------------------------------------

TEST_F(MKDosTest, FailedCatalogWritesLeaveDiskAndMemoryAsTheyWere)
{
    auto h = Open(SampleDisk());
    const RawImage before = Disk();
    bkhooks::CFileFaults faults;
    // The first write made through the medium hooks fails.
    faults.FailWrite(1);
    {
        bkhooks::CScopedMediumHooks on(faults);
        CatalogRecord rec = DirRecord(u"NEW");
        EXPECT_FALSE(h->MakeDirectory(rec));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
    }
    // Neither the slot nor the new directory number reached the file.
    EXPECT_EQ(Disk().bytes(), before.bytes());
    // The number and the slot were given back: the same call now works, in
    // the slot of the removed directory GONE.
    CatalogRecord rec = DirRecord(u"NEW");
    ASSERT_TRUE(h->MakeDirectory(rec));
    // GAMES has 1 and LINK 9, so 2 is the lowest free number; slot 8 is GONE's, reused before the
    // end entry.
    EXPECT_EQ(rec.DirNum, 2);
    EXPECT_EQ(DiskEntry(8).Name, "\x7FNEW          ");
    EXPECT_EQ(DiskEntry(8).Dir, 0);
}

TEST_F(MKDosTest, ReadOnlyMediumRefusesDirectoryChanges)
{
    const auto file = SampleDisk().Save(dir / "ro.img");
    bkhooks::CFileFaults faults;
    // The writable open fails, so the handler falls back to read-only; reading the catalog still
    // works.
    faults.FailWritableOpen();
    bkhooks::CScopedMediumHooks on(faults);
    auto h = testkit::OpenHandler<MKDosProbe>(testkit::MakeParseResult(file, OS_MKDOS));
    ASSERT_TRUE(h->IsReadOnly());
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord rec = DirRecord(u"NEW");
    EXPECT_FALSE(h->MakeDirectory(rec));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    CatalogRecord games = *testkit::FindRecord(*h, "GAMES");
    EXPECT_FALSE(h->RemoveSubdir(games));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_READ_ONLY);
}

// ---- Dump and detection ---------------------------------------------------------------------------

TEST_F(MKDosTest, DumpPrintsStatusAndDirInDecimal)
{
    testkit::RemoveDirLog();
    auto h = Open(SampleDisk());
    // Loading the catalog writes the dump: a header, then one line per slot for the ten slots
    // before the end entry.
    const auto lines = testkit::DirLogLines();
    ASSERT_EQ(lines.size(), 1u + 10u);
    EXPECT_EQ(lines[0], "N#  Stat.Dir.Name           start  lenblk  address length");
    // Slot 2 is GAMES: status 1 and dir 0 printed in decimal; start 000027 is octal for block 23,
    // after A.TXT's blocks 20 and 21 and P.BIN's block 22.
    EXPECT_EQ(lines[3], "002 001  000 \x7FGAMES         000027 000000  000000  000000");
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, OS_MKDOS);
}

// ---- Damaged catalogs and real disks -------------------------------------------------------------

TEST_F(MKDosTest, DamagedCatalogsNeverHangOrCrash)
{
    // A fixed seed, so every run builds the same 25 damaged catalogs.
    std::mt19937 rng(2);
    for (int round = 0; round < 25; ++round) {
        MicroDosImageBuilder b = testkit::MkdosImage(120);
        std::uniform_int_distribution<int> byte(0, 255);
        const size_t slots = size_t(rng() % 200);
        // Random bytes start at byte 320, the first entry, and stop at the end of the catalog's 20
        // blocks.
        for (size_t i = 320; i < 320 + slots * 24 && i < 20 * 512; ++i) {
            // Mostly small numbers, so directories, files and marks mix.
            const int v = byte(rng);
            // Half the bytes become 0 to 7, many become the 0x7F directory mark, and the rest stay
            // as drawn.
            b.Image().Byte(i, uint8_t(v < 128 ? v % 8 : (v < 200 ? 0x7F : v)));
        }
        // The file count at byte 24 and the word at byte 312 are randomized too.
        b.Image().Word(24, uint16_t(rng() % 300)).Word(312, uint16_t(rng() % 50));
        auto h = Open(b);
        testkit::WalkTree(*h);
        // Only the return matters here: walking and trying every change must end without a hang or
        // a crash.
        testkit::TryEveryChange(*h);
    }
}

TEST_F(MKDosTest, RealDisksListAndReadEveryFile)
{
    const auto images = testkit::SharedImagesDir();
    if (images.empty())
        GTEST_SKIP() << "the folder of real disk images is absent";
    struct Disk { const char* file; size_t minFiles; size_t minDirs; };
    for (const Disk d : {Disk{"MKDOS210.bkd", 130, 10}, Disk{"RayDreams.bkd", 15, 3}, Disk{"miamicbr.bkd", 5, 1}}) {
        // Each disk is copied first, so only the copy is opened; the last check shows the copy
        // still matches the source byte for byte.
        const auto copy = testkit::CopyInto(images / d.file, dir, d.file);
        ASSERT_EQ(CBKImageParser().ParseImage(copy, 0).OSType, OS_MKDOS) << d.file;
        auto h = testkit::OpenHandler<MKDosProbe>(testkit::MakeParseResult(copy, OS_MKDOS));
        ASSERT_TRUE(h->LoadCatalog()) << d.file;
        // The end entry is never read as a file (MKDOS210's count includes
        // its bad-block entry): the disk keeps its free blocks.
        EXPECT_GT(h->FreeSpaceBytes(), 0) << d.file;
        const testkit::TreeSummary tree = testkit::WalkTree(*h);
        EXPECT_GE(tree.Files, d.minFiles) << d.file;
        EXPECT_GE(tree.Dirs, d.minDirs) << d.file;
        EXPECT_EQ(tree.ReadFailures, 0u) << d.file;
        EXPECT_EQ(tree.EmptyNames, 0u) << d.file;
        EXPECT_FALSE(tree.DepthCapped) << d.file;
        EXPECT_EQ(testkit::ReadFileBytes(copy), testkit::ReadFileBytes(images / d.file));
    }
}
