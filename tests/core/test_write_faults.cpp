// Every write of an operation made to fail in turn, once, part way and from
// there on: the operation reports it, and the image reopened afresh still
// holds every file with its bytes, and takes one more file without
// cross-linking any.
// One table over the writable file systems and their operations on small
// built fixtures, then the squeeze on copies of the shared real disks.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>

#include "BKStrings.h"
#include "Csidos3ImageBuilder.h"
#include "FamilyDirImageBuilder.h"
#include "FatImageBuilder.h"
#include "HCDosImageBuilder.h"
#include "HandlerKit.h"
#include "OptokImageBuilder.h"
#include "RT11ImageBuilder.h"
#include "WriteFaultSweep.h"
#include "imgos/BKFloppyImage_MicroDos.h"
#include "posix/BKDevice.h"
#include "posix/BKSimulatedDrive.h"

using testkit::Csidos3ImageBuilder;
using testkit::FatEntry;
using testkit::FatImageBuilder;
using testkit::HCDosImageBuilder;
using testkit::MicroDosImageBuilder;
using testkit::OptokImageBuilder;
using testkit::RT11ImageBuilder;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    return MicroDosImageBuilder::Pattern(n, seed);
}

// ---- Fixtures -----------------------------------------------------------------------------------
// For the squeeze: a hole in front of several files, then more files and a
// larger hole, so that it moves four files: B, C and D over part of their
// own old place (by one block, one, four), E clear of it:
//   A 2 blocks, hole 1, B 3, C 2, hole 3, D 6, E 1, then free space.

using Fixture = std::function<std::filesystem::path(const testkit::TempDir&)>;

void AppendSqueezeLayout(MicroDosImageBuilder& b)
{
    testkit::AppendFile(b, "A", Pattern(1024, 1));
    b.Deleted("H1", 1);
    testkit::AppendFile(b, "B", Pattern(1500, 2));
    testkit::AppendFile(b, "C", Pattern(1024, 3));
    b.Deleted("H2", 3);
    testkit::AppendFile(b, "D", Pattern(2600, 4));
    testkit::AppendFile(b, "E", Pattern(300, 5));
    b.Finish();
}

// A family disk with a layout of entries: NORD in catalog mode nordMode
// (2: the catalog read from and written to blocks 10-19; 3: the catalog in
// blocks 0-9 and its copy in blocks 10-19), AODOS with its copy.
std::filesystem::path FamilyDisk(const testkit::TempDir& dir, int32_t osType, uint16_t blocks,
                                 void (*layout)(MicroDosImageBuilder&), uint16_t nordMode = 3)
{
    MicroDosImageBuilder b = osType == OS_MKDOS   ? testkit::MkdosImage(blocks)
                             : osType == OS_NORD  ? testkit::NordImage(blocks, '3', nordMode)
                             : osType == OS_AODOS ? testkit::AodosImage(blocks)
                                                  : MicroDosImageBuilder(blocks);
    layout(b);
    if (osType == OS_NORD || osType == OS_AODOS)
        testkit::CopyCatalogToBlock10(b);
    return b.Save(dir / "family.img");
}

std::filesystem::path MicroDosDisk(const testkit::TempDir& dir)
{
    return FamilyDisk(dir, OS_MICRODOS, 100, AppendSqueezeLayout);
}

std::filesystem::path MkdosDisk(const testkit::TempDir& dir)
{
    return FamilyDisk(dir, OS_MKDOS, 100, AppendSqueezeLayout);
}

std::filesystem::path NordDisk(const testkit::TempDir& dir)
{
    return FamilyDisk(dir, OS_NORD, 100, AppendSqueezeLayout);
}

std::filesystem::path AodosDisk(const testkit::TempDir& dir)
{
    return FamilyDisk(dir, OS_AODOS, 100, AppendSqueezeLayout);
}

std::filesystem::path Rt11Disk(const testkit::TempDir& dir)
{
    RT11ImageBuilder b(100, 1);
    b.File("A", Pattern(1024, 1)).Empty(1).File("B", Pattern(1500, 2)).File("C", Pattern(1024, 3)).Empty(3);
    b.File("D", Pattern(2600, 4)).File("E", Pattern(300, 5)).FinishWithFreeSpace();
    return b.Save(dir / "rt11.dsk");
}

// Small files after them fill the catalog's first block and go on into
// the next, so that a change to one block is stored with the other.
std::filesystem::path Csidos3Disk(const testkit::TempDir& dir)
{
    Csidos3ImageBuilder b(100);
    b.File("A", "", Pattern(1024, 1)).Deleted("H1", "", 512).File("B", "", Pattern(1500, 2));
    b.File("C", "", Pattern(1024, 3)).Hole(3).File("D", "", Pattern(2600, 4)).File("E", "", Pattern(300, 5));
    for (int i = 0; i < 25; ++i)
        b.File("F" + std::to_string(i), "", Pattern(100, uint8_t(10 + i)));
    b.HoleToEnd();
    return b.Save(dir / "csidos3.img");
}

// A hole in the middle of a catalog of two blocks: an add splits it, the
// entries behind it move up one slot and F23 crosses from the first
// catalog block into the second.
std::filesystem::path Csidos3SplitDisk(const testkit::TempDir& dir)
{
    Csidos3ImageBuilder b(200);
    for (int i = 0; i < 10; ++i)
        b.File("F" + std::to_string(i), "", Pattern(300, uint8_t(i)));
    b.Hole(4);
    for (int i = 10; i < 40; ++i)
        b.File("F" + std::to_string(i), "", Pattern(300, uint8_t(i)));
    b.HoleToEnd();
    return b.Save(dir / "csidos3-split.img");
}

std::filesystem::path OptokDisk(const testkit::TempDir& dir)
{
    OptokImageBuilder b(100, 9, 100 - 26);
    b.File("A", Pattern(1024, 1)).Deleted(Pattern(512, 9)).File("B", Pattern(1500, 2)).File("C", Pattern(1024, 3));
    b.Deleted(Pattern(3 * 512, 9)).File("D", Pattern(2600, 4)).File("E", Pattern(300, 5));
    return b.Save(dir / "optok.img");
}

// A family catalog over five blocks: A0..A29, B, A30..A69 and free space,
// so that B's entry lies in the third block, away from the counts in the
// first, and a new file's entry is the last of the fourth block, its end
// entry the first of the fifth.
void AppendLongCatalog(MicroDosImageBuilder& b)
{
    for (int i = 0; i < 70; ++i) {
        if (i == 30)
            testkit::AppendFile(b, "B", Pattern(600, 200));
        testkit::AppendFile(b, "A" + std::to_string(i), Pattern(100 + i, uint8_t(i)));
    }
    b.Finish();
}

std::filesystem::path MicroDosLongDisk(const testkit::TempDir& dir)
{
    return FamilyDisk(dir, OS_MICRODOS, 200, AppendLongCatalog);
}

std::filesystem::path MkdosLongDisk(const testkit::TempDir& dir)
{
    return FamilyDisk(dir, OS_MKDOS, 200, AppendLongCatalog);
}

std::filesystem::path NordMode2LongDisk(const testkit::TempDir& dir)
{
    return FamilyDisk(dir, OS_NORD, 200, AppendLongCatalog, 2);
}

std::filesystem::path NordMode3LongDisk(const testkit::TempDir& dir)
{
    return FamilyDisk(dir, OS_NORD, 200, AppendLongCatalog);
}

std::filesystem::path AodosLongDisk(const testkit::TempDir& dir)
{
    return FamilyDisk(dir, OS_AODOS, 200, AppendLongCatalog);
}

// For adding, deleting and renaming: A, B and C with data, and room
// (a deleted file's, then free space).

// Clusters of 2048 bytes: A 2 -> 4, B 3 -> 5 -> 6, C 7; OLD deleted (8).
std::filesystem::path AndosDisk(const testkit::TempDir& dir)
{
    FatImageBuilder b(FatImageBuilder::Andos(16));
    b.RootEntry(0, FatEntry::File("A", "", 2, 3000)).FileData({2, 4}, Pattern(3000, 1));
    b.RootEntry(1, FatEntry::File("B", "", 3, 5000)).FileData({3, 5, 6}, Pattern(5000, 2));
    b.RootEntry(2, FatEntry::File("C", "", 7, 100)).FileData({7}, Pattern(100, 3));
    FatEntry old = FatEntry::File("OLD", "", 8, 10);
    old.Deleted = true;
    b.RootEntry(3, old);
    return b.Save(dir / "andos.bkd");
}

std::filesystem::path HcdosDisk(const testkit::TempDir& dir)
{
    HCDosImageBuilder b(100);
    b.File(HCDosImageBuilder::NameBytes("A"), 01000, Pattern(1500, 1));
    b.File(HCDosImageBuilder::NameBytes("B"), 01000, Pattern(3000, 2));
    b.File(HCDosImageBuilder::NameBytes("C"), 01000, Pattern(100, 3));
    return b.Save(dir / "hcdos.img");
}

// A first segment that a new entry overfills: the add puts NEW into the
// empty area in front of LAST and a remainder behind it, so LAST moves on
// into the second segment, in front of NEXT.
std::filesystem::path Rt11TwoSegmentDisk(const testkit::TempDir& dir)
{
    RT11ImageBuilder b(800, 2);
    for (int i = 0; i < 69; ++i)
        b.File("F" + std::to_string(i), Pattern(10, uint8_t(i)));
    b.Empty(5).File("LAST", Pattern(512, 70)).NextSegment().File("NEXT", Pattern(1024, 71)).Finish();
    return b.Save(dir / "rt11-two.dsk");
}

// ---- Operations ---------------------------------------------------------------------------------

bool SqueezeThenAdd(CBKFloppyImage_Prototype& h)
{
    bool needSqueeze = true;
    return testkit::AddBytes(h, "NEW", Pattern(300, 7), needSqueeze);
}

bool Add(CBKFloppyImage_Prototype& h)
{
    bool needSqueeze = false;
    return testkit::AddBytes(h, "NEW", Pattern(700, 7), needSqueeze);
}

bool DeleteB(CBKFloppyImage_Prototype& h)
{
    const CatalogRecord* listed = testkit::FindRecord(h, "B");
    if (!listed)
        return false;
    CatalogRecord rec = *listed;
    return h.RemoveFile(rec, false);
}

bool RenameB(CBKFloppyImage_Prototype& h)
{
    return testkit::RenameListed(h, "B", u"Z") == IMAGE_ERROR_OK;
}

bool MakeDir(CBKFloppyImage_Prototype& h)
{
    CatalogRecord dir = testkit::DirectoryRecord(u"SUB");
    return h.MakeDirectory(dir);
}

// ---- The table ----------------------------------------------------------------------------------

struct FaultRow {
    const char* Fs;
    const char* Op;
    int32_t OSType;
    Fixture Build;
    testkit::HandlerOperation Operation;
    bool FailureLeavesNoTrace = false;  // see WriteFaultSweep
    int OnwardDamageAllowed = 0;        // see WriteFaultSweep
    const char* MayGo = "";             // see WriteFaultSweep
    bool MayStopPartWay = false;        // see WriteFaultSweep
};

// One row per file system and operation: the fixture, the operation, then
// whether a failure must leave no trace and how many files may be damaged
// when every write fails from some point on (a move over its own old place).
const FaultRow ROWS[] = {
    {"MicroDOS", "squeeze", OS_MICRODOS, MicroDosDisk, SqueezeThenAdd, false, 1, "", true},
    {"MKDOS", "squeeze", OS_MKDOS, MkdosDisk, SqueezeThenAdd, false, 1, "", true},
    {"NORD", "squeeze", OS_NORD, NordDisk, SqueezeThenAdd, false, 1, "", true},
    {"AODOS", "squeeze", OS_AODOS, AodosDisk, SqueezeThenAdd, false, 1, "", true},
    {"RT11", "squeeze", OS_RT11, Rt11Disk, SqueezeThenAdd, false, 1, "", true},
    {"CSIDOS3", "squeeze", OS_CSIDOS3, Csidos3Disk, SqueezeThenAdd, false, 1, "", true},
    {"OPTOK", "squeeze", OS_OPTOK, OptokDisk, SqueezeThenAdd, false, 1, "", true},
    {"CSIDOS3", "add", OS_CSIDOS3, Csidos3Disk, Add, true},
    {"CSIDOS3", "add_splitting_a_hole", OS_CSIDOS3, Csidos3SplitDisk, Add, true},
    {"CSIDOS3", "rename", OS_CSIDOS3, Csidos3Disk, RenameB, true},
    {"CSIDOS3", "mkdir", OS_CSIDOS3, Csidos3Disk, MakeDir, true},
    // ANDOS deletes the entry before it frees the clusters: a failure in
    // between has removed the file, and lost its clusters.
    {"ANDOS", "add", OS_ANDOS, AndosDisk, Add, true},
    {"ANDOS", "delete", OS_ANDOS, AndosDisk, DeleteB, false, 0, "B"},
    {"ANDOS", "rename", OS_ANDOS, AndosDisk, RenameB, true},
    {"ANDOS", "mkdir", OS_ANDOS, AndosDisk, MakeDir, true},
    {"HCDOS", "add", OS_HCDOS, HcdosDisk, Add, true},
    {"HCDOS", "delete", OS_HCDOS, HcdosDisk, DeleteB, true},
    {"HCDOS", "rename", OS_HCDOS, HcdosDisk, RenameB, true},
    {"RT11", "add", OS_RT11, Rt11Disk, Add, true},
    {"RT11", "add_two_segments", OS_RT11, Rt11TwoSegmentDisk, Add, true},
    {"RT11", "delete", OS_RT11, Rt11Disk, DeleteB, true},
    {"RT11", "rename", OS_RT11, Rt11Disk, RenameB, true},
    {"OPTOK", "add", OS_OPTOK, OptokDisk, Add, true},
    {"OPTOK", "delete", OS_OPTOK, OptokDisk, DeleteB, true},
    {"OPTOK", "rename", OS_OPTOK, OptokDisk, RenameB, true},
    // The family marks a deleted entry before it lowers the count: a delete
    // that fails in between, with the drive dead, has removed the file.
    {"MicroDOS", "add", OS_MICRODOS, MicroDosDisk, Add, true},
    {"MicroDOS", "delete", OS_MICRODOS, MicroDosDisk, DeleteB, false, 0, "B"},
    {"MicroDOS", "rename", OS_MICRODOS, MicroDosDisk, RenameB, true},
    {"MKDOS", "add", OS_MKDOS, MkdosDisk, Add, true},
    {"MKDOS", "delete", OS_MKDOS, MkdosDisk, DeleteB, false, 0, "B"},
    {"MKDOS", "rename", OS_MKDOS, MkdosDisk, RenameB, true},
    {"MKDOS", "mkdir", OS_MKDOS, MkdosDisk, MakeDir, true},
    {"NORD", "add", OS_NORD, NordDisk, Add, true},
    {"NORD", "delete", OS_NORD, NordDisk, DeleteB, false, 0, "B"},
    {"NORD", "mkdir", OS_NORD, NordDisk, MakeDir, true},
    {"AODOS", "add", OS_AODOS, AodosDisk, Add, true},
    {"AODOS", "delete", OS_AODOS, AodosDisk, DeleteB, false, 0, "B"},
    {"AODOS", "rename", OS_AODOS, AodosDisk, RenameB, true},
    {"AODOS", "mkdir", OS_AODOS, AodosDisk, MakeDir, true},
    // Catalogs whose changed entries lie away from the counts.
    {"MicroDOS", "add_long", OS_MICRODOS, MicroDosLongDisk, Add, true},
    {"MicroDOS", "delete_long", OS_MICRODOS, MicroDosLongDisk, DeleteB, false, 0, "B"},
    {"MKDOS", "add_long", OS_MKDOS, MkdosLongDisk, Add, true},
    {"MKDOS", "delete_long", OS_MKDOS, MkdosLongDisk, DeleteB, false, 0, "B"},
    {"NORD", "add_long_mode2", OS_NORD, NordMode2LongDisk, Add, true},
    {"NORD", "delete_long_mode2", OS_NORD, NordMode2LongDisk, DeleteB, false, 0, "B"},
    {"NORD", "add_long_mode3", OS_NORD, NordMode3LongDisk, Add, true},
    {"NORD", "delete_long_mode3", OS_NORD, NordMode3LongDisk, DeleteB, false, 0, "B"},
    {"AODOS", "add_long", OS_AODOS, AodosLongDisk, Add, true},
    {"AODOS", "delete_long", OS_AODOS, AodosLongDisk, DeleteB, false, 0, "B"},
};

void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.Fs << " " << row.Op;
}

// The family stores its counts in a block of their own, last: also a write
// that stops part way with the drive dead from then on loses no file.
bool IsMicroDosFamily(int32_t osType)
{
    return osType == OS_MICRODOS || osType == OS_MKDOS || osType == OS_NORD || osType == OS_AODOS;
}

class WriteFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(WriteFaults, EveryFailingWriteIsReportedAndLosesNoFile)
{
    const FaultRow& row = GetParam();
    testkit::TempDir dir;
    testkit::WriteFaultSweep sweep;
    sweep.Label = std::string(row.Fs) + " " + row.Op;
    sweep.Fixture = row.Build(dir);
    sweep.OSType = row.OSType;
    sweep.Operation = row.Operation;
    sweep.FailureLeavesNoTrace = row.FailureLeavesNoTrace;
    sweep.OnwardDamageAllowed = row.OnwardDamageAllowed;
    sweep.MayGo = row.MayGo;
    sweep.MayStopPartWay = row.MayStopPartWay;
    sweep.TornOnward = IsMicroDosFamily(row.OSType);
    // A MicroDOS catalog has no end mark: a delete whose count could not be
    // lowered reads the end entry as one more file, holding the free room.
    sweep.OnwardProbeMayFindNoRoom = row.OSType == OS_MICRODOS;
    EXPECT_GT(testkit::RunWriteFaultSweep(sweep), 0) << sweep.Label;
}

INSTANTIATE_TEST_SUITE_P(Table, WriteFaults, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                             return std::string(info.param.Fs) + "_" + info.param.Op;
                         });

// ---- A squeeze where the catalog is kept twice ---------------------------------------------------
// A hole of one block, then 42 files, each moved down one block by the
// squeeze; every fifth is two blocks long and moves over part of its own
// old place. With the drive dead from the catalog write after such a move
// on, the catalog that is read names the old place, which the move has
// partly overwritten: that file is damaged. Each step stores the catalog
// that is read before its copy, so that a failure at the copy's write
// leaves the catalog read naming the new place. Only a failure at the
// first of the two writes damages the moved file; no other file is damaged.

constexpr int SQUEEZE_MOVES = 42;

void AppendHoleBeforeManyFiles(MicroDosImageBuilder& b)
{
    b.Deleted("H", 1);
    for (int i = 0; i < SQUEEZE_MOVES; ++i)
        testkit::AppendFile(b, "F" + std::to_string(i), Pattern(i % 5 == 0 ? 1000 : 400, uint8_t(i)));
    b.Finish();
}

struct TwiceKeptDisk {
    const char* Name;
    int32_t OSType;
};

TEST(SqueezeWithTheDriveDead, TheCatalogReadNamesEachMoveFirst)
{
    constexpr int OVERLAPPING_MOVES = (SQUEEZE_MOVES + 4) / 5;
    for (const TwiceKeptDisk& disk : {TwiceKeptDisk{"AODOS", OS_AODOS}, TwiceKeptDisk{"NORD mode 3", OS_NORD}}) {
        testkit::TempDir dir;
        testkit::WriteFaultSweep sweep;
        sweep.Label = std::string(disk.Name) + " squeeze of 42 moves";
        sweep.Fixture = FamilyDisk(dir, disk.OSType, 200, AppendHoleBeforeManyFiles);
        sweep.OSType = disk.OSType;
        sweep.Operation = SqueezeThenAdd;
        sweep.OnwardDamageAllowed = 1;
        sweep.MayStopPartWay = true;
        testkit::OnwardTally tally;
        EXPECT_GT(testkit::RunWriteFaultSweep(sweep, &tally), 3 * SQUEEZE_MOVES) << sweep.Label;
        EXPECT_LE(tally.Damaging, OVERLAPPING_MOVES) << sweep.Label << ", of " << tally.Runs << " runs";
    }
}

// ---- Real disks ---------------------------------------------------------------------------------
// Copies of the shared real disks with the first few files of the root
// deleted, so that the squeeze moves nearly every file behind them. A real
// squeeze makes a few hundred writes: the sweep samples about ten of them
// (the first, the last and a spread between) to keep the run short.

struct RealDisk {
    const char* File;
    int32_t OSType;
};

const RealDisk REAL_DISKS[] = {
    {"MKDOS210.bkd", OS_MKDOS},     {"RayDreams.bkd", OS_MKDOS}, {"miamicbr.bkd", OS_MKDOS},
    {"AODOS210.bkd", OS_AODOS},     {"NORDBK10.bkd", OS_NORD},   {"CSIDOS_330.DSK", OS_CSIDOS3},
    {"fay.IMG", OS_CSIDOS3},        {"rt11-dev.dsk", OS_RT11},
};

void PrintTo(const RealDisk& disk, std::ostream* os)
{
    *os << disk.File;
}

// Deletes the first count files that may be deleted, from the root down
// through the directories in catalog order; returns how many were.
int DeleteFirstFiles(CBKFloppyImage_Prototype& h, int count)
{
    int deleted = 0;
    const std::vector<CatalogRecord> records = h.GetCatalog();
    for (const CatalogRecord& listed : records) {
        if (deleted == count)
            break;
        if (listed.Attr & (ATTR_DELETED | ATTR_BAD | ATTR_PROTECTED))
            continue;
        CatalogRecord rec = listed;
        if (listed.Kind == KIND_FILE) {
            deleted += h.RemoveFile(rec, false) ? 1 : 0;
        } else if (listed.Kind == KIND_DIR) {
            const int32_t here = h.GetCurrentDir();
            if (!h.ChangeDirectory(rec) || !h.LoadCatalog())
                continue;
            deleted += DeleteFirstFiles(h, count - deleted);
            CatalogRecord up = listed;
            up.Kind = KIND_UP;
            up.DirNum = here;
            h.ChangeDirectory(up);
            h.LoadCatalog();
        }
    }
    return deleted;
}

class WriteFaultsOnRealDisks : public ::testing::TestWithParam<RealDisk> {};

TEST_P(WriteFaultsOnRealDisks, SqueezeAfterDeletingEarlyFilesLosesNoFile)
{
    const RealDisk& disk = GetParam();
    const std::filesystem::path images = testkit::SharedImagesDir();
    if (images.empty() || !std::filesystem::exists(images / disk.File))
        GTEST_SKIP() << disk.File << " of the shared image folder is absent";
    testkit::TempDir dir;
    const std::filesystem::path fixture = testkit::CopyInto(images / disk.File, dir, "fixture.img");
    {
        auto h = testkit::OpenImageFile(fixture, disk.OSType);
        ASSERT_NE(h, nullptr);
        ASSERT_GE(DeleteFirstFiles(*h, 3), 1) << disk.File;
    }
    testkit::WriteFaultSweep sweep;
    sweep.Label = std::string(disk.File) + " squeeze";
    sweep.Fixture = fixture;
    sweep.OSType = disk.OSType;
    sweep.Operation = SqueezeThenAdd;
    sweep.TornOnward = IsMicroDosFamily(disk.OSType);
    sweep.OnwardDamageAllowed = 1;
    sweep.MayStopPartWay = true;
    sweep.MaxSteps = 10;
    EXPECT_GT(testkit::RunWriteFaultSweep(sweep), 0) << sweep.Label;
}

INSTANTIATE_TEST_SUITE_P(Shared, WriteFaultsOnRealDisks, ::testing::ValuesIn(REAL_DISKS),
                         [](const ::testing::TestParamInfo<RealDisk>& info) {
                             std::string name = info.param.File;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

// A delete and an add on copies of real disks, every file checked: the
// games disk (ANDOS, all in the root, one cluster free), the ANDOS system
// disk (its files in a directory), two MKDOS disks with directories (one
// with many holes), the AODOS system disk, two
// CSIDOS3 disks (a full catalog of five blocks, and one of a single block)
// and the RT-11 disk of an independent tool. On a full disk a file is
// deleted first, so that the add and the probe have room. Long operations
// are sampled.

struct ChangedDisk {
    const char* Image;
    int32_t OSType;
    const char* Dir;     // the directory of the file deleted ("" for the root)
    const char* Victim;  // the file deleted
    const char* Room;    // a root file deleted from the copy before the add ("" for none)
};

const ChangedDisk CHANGED_DISKS[] = {
    {"GAMES.BKD", OS_ANDOS, "", "SHERIF.GDK", "SHERIF.GDK"},
    {"sysempty.bkd", OS_ANDOS, "ANDOS V3.30", "MLIST.TXT", ""},
    {"MKDOS210.bkd", OS_MKDOS, "UTILITES", "TREE", ""},
    {"miamicbr.bkd", OS_MKDOS, "", "MIAMI COBRA", ""},
    {"AODOS210.bkd", OS_AODOS, "UTILITES", "CONVERTER", ""},
    {"CSIDOS_330.DSK", OS_CSIDOS3, "", "basic11.bat", "disco.tsn"},
    {"fay.IMG", OS_CSIDOS3, "", "fay.exe", ""},
    {"rt11-dev.dsk", OS_RT11, "", "HELLO.TXT", ""},
};

bool EnterListed(CBKFloppyImage_Prototype& h, const std::string& dir)
{
    const CatalogRecord* listed = testkit::FindRecord(h, dir);
    if (!listed)
        return false;
    CatalogRecord rec = *listed;
    return h.ChangeDirectory(rec) && h.LoadCatalog();
}

bool DeleteListed(CBKFloppyImage_Prototype& h, const std::string& dir, const std::string& name)
{
    if (!dir.empty() && !EnterListed(h, dir))
        return false;
    const CatalogRecord* listed = testkit::FindRecord(h, name);
    if (!listed)
        return false;
    CatalogRecord rec = *listed;
    return h.RemoveFile(rec, true);
}

TEST(ChangeFaultsOnRealDisks, DeleteAndAddLoseNoFile)
{
    const std::filesystem::path images = testkit::SharedImagesDir();
    if (images.empty())
        GTEST_SKIP() << "the shared images folder is absent";
    constexpr int STEPS = 5;
    for (const ChangedDisk& disk : CHANGED_DISKS) {
        testkit::TempDir dir;
        const std::filesystem::path copy = testkit::CopyInto(images / disk.Image, dir, disk.Image);

        testkit::WriteFaultSweep sweep;
        sweep.OSType = disk.OSType;
        sweep.TornOnward = IsMicroDosFamily(disk.OSType);
        sweep.MaxSteps = STEPS;
        sweep.ProbeMaySqueeze = false;
        sweep.Label = std::string(disk.Image) + " delete";
        sweep.Fixture = copy;
        sweep.MayGo = *disk.Dir ? std::string(disk.Dir) + "/" + disk.Victim : std::string(disk.Victim);
        const std::string victimDir = disk.Dir;
        const std::string victim = disk.Victim;
        sweep.Operation = [victimDir, victim](CBKFloppyImage_Prototype& h) {
            return DeleteListed(h, victimDir, victim);
        };
        EXPECT_GT(testkit::RunWriteFaultSweep(sweep), 0) << sweep.Label;

        if (*disk.Room) {
            auto h = testkit::OpenImageFile(copy, disk.OSType);
            ASSERT_TRUE(h && DeleteListed(*h, "", disk.Room)) << disk.Image;
        }
        sweep.Label = std::string(disk.Image) + " add";
        sweep.MayGo.clear();
        sweep.FailureLeavesNoTrace = true;
        sweep.Operation = [](CBKFloppyImage_Prototype& h) {
            bool needSqueeze = false;
            return testkit::AddBytes(h, "NEW.BIN", Pattern(5000, 7), needSqueeze);
        };
        EXPECT_GT(testkit::RunWriteFaultSweep(sweep), 0) << sweep.Label;
    }
}

// A MicroDOS disk of 32 small files, F0..F31: their entries fill the
// catalog's first block and go on into the second and third.
MicroDosImageBuilder ThirtyTwoFiles(uint16_t blocks = 100)
{
    MicroDosImageBuilder b(blocks);
    for (int i = 0; i < 32; ++i)
        b.File("F" + std::to_string(i), Pattern(100, uint8_t(i)));
    b.Finish();
    return b;
}

// ---- What a change writes ------------------------------------------------------------------------
// A change stores only the catalog blocks it changes: renaming F30, whose
// entry lies in the third block of a MicroDOS catalog, writes that block
// in one transfer and leaves every other block of the image alone.
TEST(CatalogStores, ARenameWritesTheBlockItChangedOnly)
{
    MicroDosImageBuilder b = ThirtyTwoFiles();
    testkit::TempDir dir;
    const std::filesystem::path image = b.Save(dir / "image.img");
    auto h = testkit::OpenImageFile(image, OS_MICRODOS);
    ASSERT_TRUE(h);
    bkhooks::CFileFaults faults;
    faults.OnlyFor(image);
    faults.FailWriteAt(0);  // the header's block, which a rename leaves alone
    {
        bkhooks::CScopedMediumHooks on(faults);
        ASSERT_EQ(testkit::RenameListed(*h, "F30", u"Z30"), IMAGE_ERROR_OK);
    }
    EXPECT_EQ(faults.Writes(), 1);
    const testkit::RawImage after = testkit::RawImage::Load(image);
    const testkit::RawImage& fixture = b.Image();
    ASSERT_EQ(after.size(), fixture.size());
    constexpr size_t BLOCK = testkit::RawImage::BLOCK;
    const size_t rest = fixture.size() - 3 * BLOCK;
    EXPECT_EQ(after.Slice(0, 2 * BLOCK), fixture.Slice(0, 2 * BLOCK));
    EXPECT_NE(after.Slice(2 * BLOCK, BLOCK), fixture.Slice(2 * BLOCK, BLOCK));
    EXPECT_EQ(after.Slice(3 * BLOCK, rest), fixture.Slice(3 * BLOCK, rest));
}

// The catalog as the disk holds it is read for the first change only; a
// write that stops part way makes the next change read it again, so that
// it is compared with what the disk holds then.
TEST(CatalogStores, TheCatalogIsReadOnceAndAgainAfterAFailedWrite)
{
    MicroDosImageBuilder b = ThirtyTwoFiles();
    testkit::TempDir dir;
    const std::filesystem::path image = b.Save(dir / "image.img");
    testkit::FileBytes files;
    {
        auto h = testkit::OpenImageFile(image, OS_MICRODOS);
        ASSERT_TRUE(h);
        files = testkit::ReadAllFiles(*h);
        bkhooks::CFileFaults faults;
        faults.OnlyFor(image);
        bkhooks::CScopedMediumHooks on(faults);
        const auto readsFor = [&](const char* from, const char16_t* to) {
            const int before = faults.Reads();
            EXPECT_EQ(testkit::RenameListed(*h, from, to), IMAGE_ERROR_OK) << from;
            return faults.Reads() - before;
        };
        EXPECT_EQ(readsFor("F30", u"Z30"), 1);
        EXPECT_EQ(readsFor("F31", u"Z31"), 0);
        faults.TearWrite(1);
        EXPECT_EQ(testkit::RenameListed(*h, "F20", u"Z20"), IMAGE_ERROR_WRITE);
        EXPECT_EQ(readsFor("F21", u"Z21"), 1);
    }
    for (const char* name : {"F30", "F31", "F21"}) {
        files[std::string("Z") + (name + 1)] = files[name];
        files.erase(name);
    }
    auto h = testkit::OpenImageFile(image, OS_MICRODOS);
    ASSERT_TRUE(h);
    EXPECT_TRUE(testkit::ReadAllFiles(*h) == files);
}

// AODOS and NORD in catalog mode 3 keep a copy of the catalog in blocks
// 10-19: after every change the copy equals the catalog, also where the
// copy differed before (here, all zero).
TEST(CatalogStores, TheCopyEqualsTheCatalogAfterEveryChange)
{
    struct Case {
        const char* Fs;
        int32_t OSType;
        MicroDosImageBuilder (*Make)();
    };
    const Case cases[] = {
        {"AODOS", OS_AODOS, [] { return testkit::AodosImage(200); }},
        {"NORD mode 3", OS_NORD, [] { return testkit::NordImage(200, '3', 3); }},
    };
    constexpr size_t BLOCK = testkit::RawImage::BLOCK;
    constexpr size_t CATALOG = 10 * BLOCK;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fs);
        MicroDosImageBuilder b = c.Make();
        for (int i = 0; i < 40; ++i)
            testkit::AppendFile(b, "F" + std::to_string(i), Pattern(100, uint8_t(i)));
        b.Finish();
        b.Image().Fill(10 * BLOCK, CATALOG, 0);
        testkit::TempDir dir;
        const std::filesystem::path image = b.Save(dir / "image.img");
        auto h = testkit::OpenImageFile(image, c.OSType);
        ASSERT_TRUE(h);
        const auto copyEqualsCatalog = [&] {
            const testkit::RawImage disk = testkit::RawImage::Load(image);
            return disk.Slice(10 * BLOCK, CATALOG) == disk.Slice(0, CATALOG);
        };
        ASSERT_EQ(testkit::RenameListed(*h, "F30", u"Z30"), IMAGE_ERROR_OK);
        EXPECT_TRUE(copyEqualsCatalog()) << "after the rename";
        bool needSqueeze = false;
        ASSERT_TRUE(testkit::AddBytes(*h, "NEW", Pattern(700, 77), needSqueeze)) << h->GetErrorCode();
        EXPECT_TRUE(copyEqualsCatalog()) << "after the add";
        const CatalogRecord* listed = testkit::FindRecord(*h, "F3");
        ASSERT_NE(listed, nullptr);
        CatalogRecord rec = *listed;
        ASSERT_TRUE(h->RemoveFile(rec, false)) << h->GetErrorCode();
        EXPECT_TRUE(copyEqualsCatalog()) << "after the delete";
        // The squeeze moves F4..F39 down over F3's place, step by step.
        needSqueeze = true;
        ASSERT_TRUE(testkit::AddBytes(*h, "LAST", Pattern(100, 78), needSqueeze)) << h->GetErrorCode();
        EXPECT_TRUE(copyEqualsCatalog()) << "after the squeeze";
    }
}

// A change reported as failed leaves neither the catalog nor its copy
// changed once the drive works again: each write of an add failing once,
// or stopping part way once.
TEST(CatalogStores, AFailedChangeLeavesTheCopyAndTheCatalogAsTheyWere)
{
    struct Case {
        const char* Fs;
        int32_t OSType;
        Fixture Build;
    };
    const Case cases[] = {{"AODOS", OS_AODOS, AodosLongDisk}, {"NORD mode 3", OS_NORD, NordMode3LongDisk}};
    constexpr size_t BOTH = 20 * testkit::RawImage::BLOCK;
    for (const Case& c : cases) {
        testkit::TempDir dir;
        const std::filesystem::path fixture = c.Build(dir);
        const std::vector<uint8_t> catalogs = testkit::RawImage::Load(fixture).Slice(0, BOTH);
        // Run with write k failing (0: none); the writes made.
        const auto addWith = [&](int k, bool torn) {
            const std::filesystem::path image = testkit::CopyInto(fixture, dir, "image.img");
            auto h = testkit::OpenImageFile(image, c.OSType);
            bkhooks::CFileFaults faults;
            faults.OnlyFor(image);
            torn ? faults.TearWrite(k) : faults.FailWrite(k);
            bkhooks::CScopedMediumHooks on(faults);
            EXPECT_EQ(h && Add(*h), k == 0);
            if (k != 0) {
                EXPECT_EQ(testkit::RawImage::Load(image).Slice(0, BOTH), catalogs);
            }
            return faults.Writes();
        };
        const int writes = addWith(0, false);
        EXPECT_GE(writes, 3) << c.Fs;
        for (int k = 1; k <= writes; ++k) {
            for (bool torn : {false, true}) {
                SCOPED_TRACE(std::string(c.Fs) + ", write " + std::to_string(k) + (torn ? " part way" : ""));
                addWith(k, torn);
            }
        }
    }
}

// ---- A store that stops part way ---------------------------------------------------------------
// On a MicroDOS catalog, deleting F30 marks its entry in the third sector,
// then lowers the file count in the first. When the first sector takes no
// write, the third is on the disk already: it gets its entry back, so the
// disk lists F30 again, as counted, and the next file added takes no one's
// place.
TEST(TornWrites, FamilyCatalogIsWrittenBackWhenItsCountsCannotBe)
{
    constexpr uint16_t BLOCKS = 100;
    MicroDosImageBuilder b = ThirtyTwoFiles(BLOCKS);
    testkit::TempDir dir;
    const std::filesystem::path fixture = b.Save(dir / "fixture.img");
    testkit::FileBytes expected;
    {
        auto h = testkit::OpenImageFile(fixture, OS_MICRODOS);
        ASSERT_TRUE(h);
        expected = testkit::ReadAllFiles(*h);
        ASSERT_EQ(expected.size(), 32u);
    }

    bkdev::CSimulatedDrive sim;
    bkdev::CScopedDeviceBackend use(sim);
    std::memcpy(sim.LinearSector(0, 0), b.Image().data(), b.Image().size());
    ParseResult r;
    r.ImagePath = "\\\\.\\fdraw0";
    r.ImageSize = uint32_t(b.Image().size());
    r.Blocks = BLOCKS;
    r.OSType = OS_MICRODOS;
    {
        auto h = testkit::OpenHandler<CBKFloppyImage_MicroDos>(r);
        ASSERT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        const CatalogRecord* listed = testkit::FindRecord(*h, "F30");
        ASSERT_NE(listed, nullptr);
        CatalogRecord rec = *listed;
        sim.SetBadSector(0, 0, 0, 1, true);  // the counts' sector no longer takes writes
        EXPECT_FALSE(h->RemoveFile(rec, false));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_WRITE);
    }
    testkit::RawImage after(b.Image().size());
    for (uint32_t lba = 0; lba < BLOCKS; ++lba)
        std::memcpy(after.data() + size_t(lba) * 512, sim.LinearSector(0, lba), 512);
    const std::filesystem::path image = after.Save(dir / "after.img");
    auto h = testkit::OpenImageFile(image, OS_MICRODOS);
    ASSERT_TRUE(h);
    EXPECT_TRUE(testkit::ReadAllFiles(*h) == expected);
    bool needSqueeze = false;
    ASSERT_TRUE(testkit::AddBytes(*h, "PROBE", Pattern(1500, 99), needSqueeze)) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    testkit::FileBytes withProbe = expected;
    withProbe["PROBE"] = Pattern(1500, 99);
    EXPECT_TRUE(testkit::ReadAllFiles(*h) == withProbe);
}

} // namespace
