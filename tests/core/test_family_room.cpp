// The free room of the MicroDOS family (MicroDOS, MKDOS, NORD, AODOS): the
// space line counts only the entries and blocks that an add can use, a
// squeeze is asked for only where it makes the room, and an entry never
// reads past its own blocks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BKHandlerFactory.h"
#include "BKImage.h"
#include "BKImageParser.h"
#include "BKMessages.h"
#include "BKStrings.h"
#include "FakeUi.h"
#include "FamilyDirImageBuilder.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"
#include "imgos/BKFloppyImage_AODos.h"
#include "imgos/BKFloppyImage_MKDos.h"
#include "imgos/BKFloppyImage_MicroDos.h"
#include "imgos/BKFloppyImage_Nord.h"

using testkit::FamilyEntry;
using testkit::MicroDosImageBuilder;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Handler = std::unique_ptr<CBKFloppyImage_Prototype>;

Bytes Pattern(size_t n, uint8_t seed) { return MicroDosImageBuilder::Pattern(n, seed); }

// One member of the family as a fixture builds it: an empty disk, the
// marks of its holes and bad-block entries, and its handler.
struct Member {
    const char* Name;
    int32_t OSType;
    std::function<MicroDosImageBuilder(uint16_t diskBlocks)> EmptyDisk;
    uint16_t DataStart;
    uint8_t HoleStatus, HoleDir;
    uint8_t BadStatus;
    bool BadCounted;  // the member's FileCount counts bad-block entries
    std::function<Handler(const ParseResult&)> Open;
};

template <class H>
std::function<Handler(const ParseResult&)> Opener()
{
    return [](const ParseResult& r) -> Handler { return testkit::OpenHandler<H>(r); };
}

const Member MICRODOS{"MicroDOS", OS_MICRODOS, [](uint16_t n) { return MicroDosImageBuilder(n, 10); },
                      10, 0xFF, 0xFF, 0x80, true, Opener<CBKFloppyImage_MicroDos>()};
const Member MKDOS{"MKDOS", OS_MKDOS, [](uint16_t n) { return testkit::MkdosImage(n); },
                   20, 0xFF, 0xFF, 0x80, false, Opener<CBKFloppyImage_MKDos>()};
const Member AODOS{"AODOS", OS_AODOS, [](uint16_t n) { return testkit::AodosImage(n); },
                   20, 0xFF, 0xFF, 0x80, true, Opener<CBKFloppyImage_AODos>()};
// Version 2.0 reads every slot up to the end mark.
const Member NORD{"NORD", OS_NORD, [](uint16_t n) { return testkit::NordImage(n, ' '); },
                  20, 0xFD, 1, 0x02, true, Opener<CBKFloppyImage_Nord>()};

// The free entries of the space line ("Свободно в каталоге: N ...").
int FreeEntries(CBKFloppyImage_Prototype& h)
{
    const std::u16string line = h.SpaceSummary();
    const std::u16string head = u"Свободно в каталоге: ";
    EXPECT_EQ(line.substr(0, head.size()), head);
    int n = 0;
    for (size_t i = head.size(); i < line.size() && line[i] >= u'0' && line[i] <= u'9'; ++i)
        n = n * 10 + (line[i] - u'0');
    return n;
}

// Adds a file, with the one squeeze the handler asks for: the result, and
// whether a squeeze was asked for.
bool AddWithOneSqueeze(CBKFloppyImage_Prototype& h, const std::string& name, const Bytes& data, bool& asked)
{
    bool needSqueeze = false;
    asked = false;
    if (testkit::AddBytes(h, name, data, needSqueeze))
        return true;
    if (!needSqueeze)
        return false;
    asked = true;
    return testkit::AddBytes(h, name, data, needSqueeze);
}

// Extracts one row of the current listing, without the ".bin" header, into
// out and returns the bytes written; lengthCell is the row's length column.
Bytes ExtractRow(testkit::FacadeRig& rig, const std::u16string& name, const fs::path& out, std::u16string& lengthCell)
{
    const int row = rig.List.Find(name);
    EXPECT_GE(row, 0);
    if (row < 0)
        return {};
    lengthCell = rig.List.Rows[size_t(row)].Cells[4];
    rig.Image.SetUseBin(false);
    rig.List.SelectNamed({name});
    fs::create_directory(out);
    rig.Image.ExtractSelected(out);
    return testkit::ReadFileBytes(out / fs::path(ToUtf8(name)));
}

class FamilyRoom : public ::testing::Test {
protected:
    Handler Open(const Member& m, const MicroDosImageBuilder& b)
    {
        path = b.Save(dir / (std::string(m.Name) + ".img"));
        Handler h = m.Open(testkit::MakeParseResult(path, m.OSType));
        EXPECT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        return h;
    }

    testkit::TempDir dir;
    fs::path path;
};

}  // namespace

// ---- Free entries -------------------------------------------------------------------------

TEST_F(FamilyRoom, AFullCatalogShowsNoFreeEntryAndRefusesAtOnce)
{
    struct Case { const char* what; const Member& member; std::function<void(MicroDosImageBuilder&)> fill; };
    const Case cases[] = {
        // A live logical disk kept in the slot after the end mark: the end
        // entry cannot move (3 free blocks behind the mark stay unused).
        {"NORD entry kept past the end mark", NORD,
         [](MicroDosImageBuilder& b) {
             testkit::AppendFile(b, "A", Pattern(10, 1));
             b.Append(testkit::RawEntry(0xFF, 0xFF, "-?-?-?-?-?-?-?", 3), {}, false);
             b.Append(testkit::FileEntry("F:", 20 * 512), Pattern(20 * 512, 2), false);
         }},
        // 173 slots in use: two bad-block entries (not in FileCount) and
        // 171 files.
        {"MKDOS bad-block entries", MKDOS,
         [](MicroDosImageBuilder& b) {
             for (int i = 0; i < 2; ++i)
                 b.Append(testkit::RawEntry(0x80, 0, "BAD" + std::to_string(i), 1), {}, false);
             for (int i = 0; i < 171; ++i)
                 testkit::AppendFile(b, "F" + std::to_string(i), Pattern(10, uint8_t(i)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MicroDosImageBuilder b = c.member.EmptyDisk(300);
        c.fill(b);
        b.Finish();
        Handler h = Open(c.member, b);
        EXPECT_EQ(FreeEntries(*h), 0);
        const Bytes before = testkit::ReadFileBytes(path);
        bool needSqueeze = false;
        EXPECT_FALSE(testkit::AddBytes(*h, "NEW", Pattern(100, 3), needSqueeze));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
        EXPECT_FALSE(needSqueeze);
        CatalogRecord d = testkit::DirectoryRecord(u"DIR");
        EXPECT_FALSE(h->MakeDirectory(d));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
        EXPECT_EQ(testkit::ReadFileBytes(path), before);
    }
}

TEST_F(FamilyRoom, TheSlotsOfHolesCountAsFreeOnlyForWhatASqueezeFrees)
{
    // Every slot in use: two bad-block entries, files, three one-block holes
    // and three files after them; seven free blocks behind the last file.
    // Each hole takes a file of one block as it stands. A squeeze frees the
    // holes' slots: MKDOS uses all 173 slots for entries, MicroDOS only 199
    // of its 200, the last one is the end entry's.
    struct Case { const Member& member; int slots; int free; std::vector<int> freeAfterEachAdd; };
    const Case cases[] = {{MKDOS, 173, 3, {2, 1, 0}}, {MICRODOS, 200, 3, {1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member.Name);
        const int files = c.slots - 5;
        MicroDosImageBuilder b = c.member.EmptyDisk(uint16_t(c.member.DataStart + c.slots + 7));
        for (int i = 0; i < 2; ++i)
            b.Append(testkit::RawEntry(c.member.BadStatus, 0, "BAD" + std::to_string(i), 1), {}, c.member.BadCounted);
        for (int i = 0; i < files; ++i) {
            if (i == files - 3) {
                for (int j = 0; j < 3; ++j)
                    b.Append(testkit::RawEntry(c.member.HoleStatus, c.member.HoleDir, "OLD" + std::to_string(j), 1), {}, false);
            }
            testkit::AppendFile(b, "F" + std::to_string(i), Pattern(10, uint8_t(i)));
        }
        b.Finish();
        Handler h = Open(c.member, b);
        EXPECT_EQ(FreeEntries(*h), c.free);
        // Files of two blocks: the first needs the squeeze.
        for (size_t i = 0; i < c.freeAfterEachAdd.size(); ++i) {
            SCOPED_TRACE(i);
            bool asked = false;
            ASSERT_TRUE(AddWithOneSqueeze(*h, "NEW" + std::to_string(i), Pattern(1024, uint8_t(i)), asked))
                << h->GetErrorCode();
            EXPECT_EQ(asked, i == 0);
            ASSERT_TRUE(h->LoadCatalog());
            EXPECT_EQ(FreeEntries(*h), c.freeAfterEachAdd[i]);
        }
        bool needSqueeze = false;
        EXPECT_FALSE(testkit::AddBytes(*h, "MORE", Pattern(10, 9), needSqueeze));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
        EXPECT_FALSE(needSqueeze);
    }
}

// ---- Free blocks ---------------------------------------------------------------------------

TEST_F(FamilyRoom, AFileOfTheFreeBytesShownFitsAfterAtMostOneSqueeze)
{
    struct Case { const char* what; const Member& member; std::function<MicroDosImageBuilder()> build; };
    const auto holes = [](const Member& m) {
        return [&m] {
            MicroDosImageBuilder b = m.EmptyDisk(120);
            testkit::AppendFile(b, "A", Pattern(700, 1));
            b.Append(testkit::RawEntry(m.HoleStatus, m.HoleDir, "H1", 4), {}, false);
            testkit::AppendFile(b, "B", Pattern(300, 2));
            b.Append(testkit::RawEntry(m.HoleStatus, m.HoleDir, "H2", 2), {}, false);
            testkit::AppendFile(b, "C", Pattern(1500, 3));
            b.Finish();
            return b;
        };
    };
    const Case cases[] = {
        {"MicroDOS holes", MICRODOS, holes(MICRODOS)},
        {"MKDOS holes", MKDOS, holes(MKDOS)},
        {"AODOS holes", AODOS, holes(AODOS)},
        {"NORD holes", NORD, holes(NORD)},
        // Version 2.0 with the catalog in block 0 counts the disk from
        // block 10, yet data starts at block 20.
        {"NORD 2.0 data from block 20", NORD,
         [] {
             MicroDosImageBuilder b = testkit::NordImage(100, ' ');
             testkit::AppendFile(b, "A", Pattern(700, 1));
             b.Finish();
             return b;
         }},
        // Version 3.0 counts from block 20, data starts at block 40.
        {"NORD 3.0 data from block 40", NORD,
         [] {
             MicroDosImageBuilder b = testkit::NordImage(100, '3', 0, 40);
             testkit::AppendFile(b, "A", Pattern(700, 1));
             b.Finish();
             return b;
         }},
        // A logical disk kept past the end mark: the 70 blocks behind it
        // are out of reach; the hole and the 3 blocks before it are not.
        {"NORD blocks behind a kept entry", NORD,
         [] { return testkit::NordWithDiskKeptPastEndMark(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handler h = Open(c.member, c.build());
        const int64_t freeBytes = h->FreeSpaceBytes();
        ASSERT_GT(freeBytes, 0);
        const Bytes data = Pattern(size_t(freeBytes), 7);
        bool asked = false;
        ASSERT_TRUE(AddWithOneSqueeze(*h, "ALL", data, asked)) << h->GetErrorCode();
        ASSERT_TRUE(h->LoadCatalog());
        EXPECT_EQ(h->FreeSpaceBytes(), 0);
        EXPECT_EQ(testkit::ReadRecordData(*h, *testkit::FindRecord(*h, "ALL")), data);
    }
}

// ---- The squeeze question ----------------------------------------------------------------------

TEST_F(FamilyRoom, ASqueezeIsAskedForOnlyWhereItMakesTheRoom)
{
    // F1(2) H1(3) F2(1) H2(3) BAD(3) F3(1) H3(1) F4(1), then 2 free blocks:
    // 9 free blocks, of which a squeeze makes one hole of 6 before the bad
    // area and a run of 3 at the end.
    struct Case { uint16_t blocks; bool added; bool asked; int32_t code; };
    const Case cases[] = {
        {9, false, false, IMAGE_ERROR_DISK_FULL},  // the bad area splits the free space
        {7, false, false, IMAGE_ERROR_DISK_FULL},
        {6, true, true, IMAGE_ERROR_OK},           // H1 and H2 merge before the bad area
        {3, true, false, IMAGE_ERROR_OK},          // H1 as it stands
    };
    for (const Member* m : {&MICRODOS, &MKDOS, &AODOS, &NORD}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m->Name) + " " + std::to_string(c.blocks));
            MicroDosImageBuilder b = m->EmptyDisk(uint16_t(m->DataStart + 17));
            testkit::AppendFile(b, "F1", Pattern(1024, 1));
            b.Append(testkit::RawEntry(m->HoleStatus, m->HoleDir, "H1", 3), {}, false);
            testkit::AppendFile(b, "F2", Pattern(512, 2));
            b.Append(testkit::RawEntry(m->HoleStatus, m->HoleDir, "H2", 3), {}, false);
            b.Append(testkit::RawEntry(m->BadStatus, 0, "BAD", 3), {}, m->BadCounted);
            testkit::AppendFile(b, "F3", Pattern(512, 3));
            b.Append(testkit::RawEntry(m->HoleStatus, m->HoleDir, "H3", 1), {}, false);
            testkit::AppendFile(b, "F4", Pattern(512, 4));
            b.Finish();
            Handler h = Open(*m, b);
            ASSERT_EQ(h->FreeSpaceBytes(), 9 * 512);
            const Bytes before = testkit::ReadFileBytes(path);
            const Bytes data = Pattern(size_t(c.blocks) * 512, 8);
            bool asked = false;
            EXPECT_EQ(AddWithOneSqueeze(*h, "NEW", data, asked), c.added);
            EXPECT_EQ(asked, c.asked);
            if (!c.added) {
                EXPECT_EQ(h->GetErrorCode(), c.code);
                EXPECT_EQ(testkit::ReadFileBytes(path), before);
                continue;
            }
            ASSERT_TRUE(h->LoadCatalog());
            EXPECT_EQ(testkit::ReadRecordData(*h, *testkit::FindRecord(*h, "NEW")), data);
            EXPECT_EQ(testkit::FindRecord(*h, "BAD")->StartBlock, m->DataStart + 9u);
        }
    }
}

// ---- New directories ---------------------------------------------------------------------------

namespace {

const std::u16string SQUEEZE_QUESTION = u"Попытка 3 из 3.\nДиск сильно фрагментирован. Выполнить сквизирование?";

// Every catalog slot in use (173 in MKDOS, 200 in the 10-block catalogs):
// directory GAMES (number 5) in slot 0, holes of one block each from slot
// 2 on, files of one block in the other slots, 5 free blocks behind them.
MicroDosImageBuilder FullCatalog(const Member& m, int holes)
{
    const int slots = m.OSType == OS_MKDOS ? 173 : 200;
    MicroDosImageBuilder b = m.EmptyDisk(uint16_t(m.DataStart + slots + 5));
    b.Append(m.OSType == OS_AODOS ? testkit::AodosDirEntry("GAMES", 5, 0) : testkit::MarkedDirEntry("GAMES", 5, 0),
             {}, true);
    for (int i = 1; i < slots; ++i) {
        if (i >= 2 && i < 2 + holes)
            b.Append(testkit::RawEntry(m.HoleStatus, m.HoleDir, "OLD" + std::to_string(i), 1), {}, false);
        else
            testkit::AppendFile(b, "F" + std::to_string(i), Pattern(10, uint8_t(i)));
    }
    b.Finish();
    return b;
}

// Adds host folder NEW (made in hostDir) to the image through the facade,
// answering Yes to the squeeze question, the one question it must ask: the
// new directory is entered, and lists in the root after the way back up.
void AddsHostFolderAfterOneSqueeze(const fs::path& image, int32_t osType, const fs::path& hostDir)
{
    const fs::path folder = hostDir / "NEW";
    fs::create_directories(folder);
    testkit::FacadeRig rig;
    rig.Open(image, osType, CreateImageHandler);
    rig.Window.Answers = {BK_IDYES};
    AddOpResult r = rig.Image.AddObject(folder, false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK) << r.ImageError;
    EXPECT_EQ(rig.Window.Questions(), std::vector<std::u16string>{SQUEEZE_QUESTION});
    EXPECT_EQ(rig.Image.GetFileSystem()->GetCurrentDir(), r.Record.DirNum);
    ASSERT_TRUE(rig.Image.GoUp(r.Record));
    rig.Refill();
    EXPECT_GE(rig.List.Find(u"NEW"), 0);
}

}  // namespace

TEST_F(FamilyRoom, ANewDirectoryTakesTheSlotASqueezeMakesAndAnExistingOneIsFoundOnAFullCatalog)
{
    // MKDOS uses all 173 slots for entries; a 10-block catalog keeps its
    // last slot for the end entry, so one hole gives no slot there.
    struct Case { const Member& member; int holes; int freeShown; };
    const Case cases[] = {{MKDOS, 1, 1}, {NORD, 2, 2}, {AODOS, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member.Name);
        {
            SCOPED_TRACE("no hole");
            Handler h = Open(c.member, FullCatalog(c.member, 0));
            EXPECT_EQ(FreeEntries(*h), 0);
            const Bytes before = testkit::ReadFileBytes(path);
            CatalogRecord games = testkit::DirectoryRecord(u"GAMES");
            EXPECT_FALSE(h->MakeDirectory(games));
            EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_EXISTS);
            EXPECT_EQ(games.DirNum, 5);
            CatalogRecord d = testkit::DirectoryRecord(u"NEW");
            bool needSqueeze = false;
            EXPECT_FALSE(h->AddDirectory(d, needSqueeze));
            EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
            EXPECT_FALSE(needSqueeze);
            EXPECT_EQ(testkit::ReadFileBytes(path), before);
        }
        SCOPED_TRACE("holes");
        Handler h = Open(c.member, FullCatalog(c.member, c.holes));
        EXPECT_EQ(FreeEntries(*h), c.freeShown);
        CatalogRecord d = testkit::DirectoryRecord(u"NEW");
        bool needSqueeze = false;
        EXPECT_FALSE(h->AddDirectory(d, needSqueeze));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_FULL);
        ASSERT_TRUE(needSqueeze);
        ASSERT_TRUE(h->AddDirectory(d, needSqueeze)) << h->GetErrorCode();
        EXPECT_FALSE(needSqueeze);
        ASSERT_TRUE(h->LoadCatalog());
        const CatalogRecord* made = testkit::FindRecord(*h, "NEW");
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(made->Attr & ATTR_DIR);
        EXPECT_EQ(FreeEntries(*h), 0);
        EXPECT_EQ(testkit::ReadRecordData(*h, *testkit::FindRecord(*h, "F10")), Pattern(10, 10));
    }
}

TEST_F(FamilyRoom, AHostFolderGetsTheSqueezeQuestionAndGoesIn)
{
    AddsHostFolderAfterOneSqueeze(FullCatalog(MKDOS, 1).Save(dir / "MKDOS.img"), OS_MKDOS, dir / "host");
}

// ---- Entry lengths -------------------------------------------------------------------------

TEST_F(FamilyRoom, AnEntryNeverReadsPastItsOwnBlocks)
{
    // MON holds 2 blocks but says 65535 bytes; NEXT's block follows.
    MicroDosImageBuilder b = MKDOS.EmptyDisk(100);
    FamilyEntry mon = testkit::FileEntry("MON", 1024);
    mon.LengthLow = 0xFFFF;
    const Bytes own = Pattern(1024, 1);
    b.Append(mon, own, true);
    testkit::AppendFile(b, "NEXT", Pattern(512, 2));
    b.Finish();
    {
        Handler h = Open(MKDOS, b);
        const CatalogRecord* rec = testkit::FindRecord(*h, "MON");
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->Length, 1024u);
        EXPECT_EQ(testkit::ReadRecordData(*h, *rec), own);
    }

    testkit::FacadeRig rig;
    rig.Open(path, OS_MKDOS, CreateImageHandler);
    std::u16string length;
    EXPECT_EQ(ExtractRow(rig, u"MON", dir / "out", length), own);
    EXPECT_EQ(length, u"2000");
}

// ---- Real disks ------------------------------------------------------------------------------

namespace {

class FamilyRoomRealDisks : public ::testing::Test {
protected:
    void SetUp() override
    {
        images = testkit::SharedImagesDir();
        if (images.empty())
            GTEST_SKIP() << "the folder of real disk images is absent";
    }
    fs::path Copy(const char* name) { return testkit::CopyInto(images / name, dir, name); }
    // The free bytes the handler of the copy shows.
    template <class H>
    int64_t FreeBytesOf(const fs::path& image, int32_t osType)
    {
        auto h = testkit::OpenHandler<H>(testkit::MakeParseResult(image, osType));
        EXPECT_TRUE(h->LoadCatalog());
        return h->FreeSpaceBytes();
    }
    fs::path HostFile(const std::string& name, size_t size)
    {
        const fs::path p = dir / name;
        testkit::RawImage file(size);
        const Bytes data = Pattern(size, 5);
        std::copy(data.begin(), data.end(), file.bytes().begin());
        file.Save(p);
        return p;
    }

    // Removes three files of NORDBK10.bkd, which leaves its catalog with
    // three holes and no slot for the end entry to grow into.
    static void RemoveNordBk10Files(CBKFloppyImage_Prototype& h)
    {
        for (const char* name : {"USER10.BAT", "README10.BAT", "HELP_NORDv2.11"}) {
            const CatalogRecord* listed = testkit::FindRecord(h, name);
            ASSERT_NE(listed, nullptr) << name;
            CatalogRecord rec = *listed;
            ASSERT_TRUE(h.RemoveFile(rec, false)) << name << " " << h.GetErrorCode();
            ASSERT_TRUE(h.LoadCatalog());
        }
    }

    fs::path images;
    testkit::TempDir dir;
};

}  // namespace

TEST_F(FamilyRoomRealDisks, NordBk10ShowsNoFreeEntryAndAFileOfItsFreeBytesFitsAfterDeletes)
{
    const fs::path image = Copy("NORDBK10.bkd");
    auto h = testkit::OpenHandler<CBKFloppyImage_Nord>(testkit::MakeParseResult(image, OS_NORD));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(FreeEntries(*h), 0);
    RemoveNordBk10Files(*h);
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(FreeEntries(*h), 3);
    const int64_t freeBytes = h->FreeSpaceBytes();
    EXPECT_EQ(freeBytes, (3 + 1 + 47 + 3) * 512);
    const Bytes data = Pattern(size_t(freeBytes), 6);
    bool asked = false;
    ASSERT_TRUE(AddWithOneSqueeze(*h, "ALL", data, asked)) << h->GetErrorCode();
    EXPECT_FALSE(asked);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ReadRecordData(*h, *testkit::FindRecord(*h, "ALL")), data);
}

TEST_F(FamilyRoomRealDisks, NordBk10TakesANewFolderAfterDeletesAndOneSqueeze)
{
    const fs::path image = Copy("NORDBK10.bkd");
    {
        auto h = testkit::OpenHandler<CBKFloppyImage_Nord>(testkit::MakeParseResult(image, OS_NORD));
        ASSERT_TRUE(h->LoadCatalog());
        RemoveNordBk10Files(*h);
        EXPECT_EQ(FreeEntries(*h), 3);
    }
    AddsHostFolderAfterOneSqueeze(image, OS_NORD, dir / "host");
}

TEST_F(FamilyRoomRealDisks, Mkdos210RefusesItsWholeFreeSpaceAtOnceBecauseABadAreaSplitsIt)
{
    const fs::path image = Copy("MKDOS210.bkd");
    const int64_t freeBytes = FreeBytesOf<CBKFloppyImage_MKDos>(image, OS_MKDOS);
    ASSERT_EQ(freeBytes, 175104);
    const Bytes before = testkit::ReadFileBytes(image);
    testkit::FacadeRig rig;
    rig.Open(image, OS_MKDOS, CreateImageHandler);
    const AddOpResult r = rig.Image.AddObject(HostFile("ALL", size_t(freeBytes)), false);
    EXPECT_EQ(r.AddOpError, ADDOP_IMAGE_ERROR);
    EXPECT_EQ(r.ImageError, IMAGE_ERROR_DISK_FULL);
    EXPECT_TRUE(rig.Window.Questions().empty());
    rig.Image.CloseAll();
    EXPECT_EQ(testkit::ReadFileBytes(image), before);
}

TEST_F(FamilyRoomRealDisks, RayDreamsTakesItsWholeFreeSpaceAfterOneSqueeze)
{
    const fs::path image = Copy("RayDreams.bkd");
    const int64_t freeBytes = FreeBytesOf<CBKFloppyImage_MKDos>(image, OS_MKDOS);
    ASSERT_GT(freeBytes, 0);
    testkit::FacadeRig rig;
    rig.Open(image, OS_MKDOS, CreateImageHandler);
    rig.Window.Answers = {BK_IDYES};
    const AddOpResult r = rig.Image.AddObject(HostFile("ALL", size_t(freeBytes)), false);
    EXPECT_EQ(r.AddOpError, ADDOP_OK) << r.ImageError;
    EXPECT_EQ(rig.Window.Questions().size(), 1u);
    rig.Image.CloseAll();
    EXPECT_EQ(FreeBytesOf<CBKFloppyImage_MKDos>(image, OS_MKDOS), 0);
}

TEST_F(FamilyRoomRealDisks, Mkdos210MonitorExtractsTheBytesOfItsOwnBlocks)
{
    const fs::path image = Copy("MKDOS210.bkd");
    testkit::FacadeRig rig;
    rig.Open(image, OS_MKDOS, CreateImageHandler);
    rig.Activate(u"DOS");
    std::u16string length;
    const Bytes monitor = ExtractRow(rig, u"MONITOR", dir / "out", length);
    EXPECT_EQ(length, u"20000");
    ASSERT_EQ(monitor.size(), 8192u);
    const Bytes disk = testkit::ReadFileBytes(image);
    EXPECT_TRUE(std::equal(monitor.begin(), monitor.end(), disk.begin() + 20 * 512));
}
