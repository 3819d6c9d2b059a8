// The family catalog code under long runs of operations: a randomized run
// against a simple model of the files, with and without injected write
// failures, catalog reads of real family disks, and the names that all four
// members refuse.
#include "imgos/BKFloppyImage_MicroDos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "BKImageParser.h"
#include "BKStrings.h"
#include "FamilyDirImageBuilder.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"
#include "imgos/BKFloppyImage_AODos.h"
#include "imgos/BKFloppyImage_MKDos.h"
#include "imgos/BKFloppyImage_Nord.h"

using testkit::FamilyEntry;
using testkit::MicroDosImageBuilder;

namespace {

constexpr uint16_t DISK_BLOCKS = 400;
constexpr uint16_t FIRST_DATA_BLOCK = 10;

struct ModelFile {
    std::vector<uint8_t> Bytes;
    uint32_t Address = 0;
};
using Model = std::map<std::string, ModelFile>;

uint32_t BlocksOf(size_t length)
{
    return std::max<uint32_t>(1, uint32_t((length + 511) / 512));
}

// What a run went through, so that a test can tell it reached its cases.
struct RunCounts {
    int Added = 0;
    int AddedAfterSqueeze = 0;
    int DiskFull = 0;
    int Exists = 0;
    int FailedUnderFault = 0;
};

class ModelRun {
public:
    const RunCounts& Counts() const { return m_counts; }

    explicit ModelRun(uint32_t seed) : m_rng(seed)
    {
        MicroDosImageBuilder b(DISK_BLOCKS);
        b.Finish();
        m_path = b.Save(m_dir / "model.img");
        m_handler = testkit::OpenHandler<CBKFloppyImage_MicroDos>(testkit::MakeParseResult(m_path, OS_MICRODOS));
    }

    // One random operation; faults: chance in percent that a write fails.
    void Step(int step, int faultPercent)
    {
        SCOPED_TRACE("step " + std::to_string(step));
        const uint32_t op = Roll(100);
        // Adds and squeezes also run on the catalog in memory as the
        // previous operation left it; the others need fresh records.
        const bool usesRecords = op >= 45 && op < 90;
        if (usesRecords || Roll(2)) {
            ASSERT_TRUE(m_handler->LoadCatalog());
        }
        const bool faulty = Roll(100) < uint32_t(faultPercent);
        bkhooks::CScopedMediumHooks on(m_faults);
        m_faults.Reset();

        if (op < 90 && faulty)
            m_faults.FailWrite(1 + int(Roll(3)));
        if (op < 45)
            Add(faulty);
        else if (op < 70)
            Remove(faulty);
        else if (op < 82)
            Rename(faulty);
        else if (op < 90)
            ChangeAddress(faulty);
        else
            SqueezeNow(faulty);
    }

    // The image as the handler reads it equals the model.
    void Verify(int step)
    {
        SCOPED_TRACE("after step " + std::to_string(step));
        // A handler of its own reads the image, so the one under test keeps
        // its catalog in memory.
        auto reader = testkit::OpenHandler<CBKFloppyImage_MicroDos>(testkit::MakeParseResult(m_path, OS_MICRODOS));
        ASSERT_TRUE(reader->LoadCatalog());
        Model seen;
        std::vector<std::pair<uint32_t, uint32_t>> extents;
        uint32_t usedBlocks = 0;
        for (const CatalogRecord& rec : reader->GetCatalog()) {
            if (rec.Kind == KIND_UP || (rec.Attr & ATTR_DELETED))
                continue;
            const std::string name = ToUtf8(rec.Name);
            ASSERT_EQ(seen.count(name), 0u) << name << " listed twice";
            bool ok = false;
            seen[name] = ModelFile{testkit::ReadRecordData(*reader, rec, &ok), rec.LoadAddr};
            ASSERT_TRUE(ok) << name;
            extents.emplace_back(rec.StartBlock, rec.SizeBlocks);
            usedBlocks += rec.SizeBlocks;
        }
        ASSERT_EQ(seen.size(), m_model.size());
        for (const auto& [name, file] : m_model) {
            auto it = seen.find(name);
            ASSERT_NE(it, seen.end()) << name << " lost";
            EXPECT_EQ(it->second.Bytes, file.Bytes) << name;
            EXPECT_EQ(it->second.Address, file.Address) << name;
        }
        // Live files lie inside the data area and never overlap.
        std::sort(extents.begin(), extents.end());
        uint32_t end = FIRST_DATA_BLOCK;
        for (const auto& [start, blocks] : extents) {
            EXPECT_GE(start, end);
            end = start + blocks;
        }
        EXPECT_LE(end, DISK_BLOCKS);
        EXPECT_EQ(reader->FreeSpaceBytes(), int64_t(DISK_BLOCKS - FIRST_DATA_BLOCK - usedBlocks) * 512);
        const auto disk = testkit::ReadFileBytes(m_path);
        EXPECT_EQ(disk[24] | disk[25] << 8, int(m_model.size()));
    }

private:
    uint32_t Roll(uint32_t n) { return uint32_t(m_rng() % n); }

    // A squeeze's moves fail where they touch one sector of the data area;
    // its final catalog write goes through.
    void FailSqueezeMoves()
    {
        m_faults.Reset();
        m_faults.FailWriteAt(FIRST_DATA_BLOCK + Roll(DISK_BLOCKS - FIRST_DATA_BLOCK));
    }

    std::vector<uint8_t> RandomBytes()
    {
        const uint32_t kind = Roll(100);
        size_t length = 0;
        if (kind < 5)
            length = 0;
        else if (kind < 60)
            length = 1 + Roll(2000);
        else if (kind < 97)
            length = 2000 + Roll(20000);
        else
            length = 70000;
        return MicroDosImageBuilder::Pattern(length, uint8_t(m_rng()));
    }

    const CatalogRecord* RandomLiveRecord()
    {
        std::vector<const CatalogRecord*> live;
        for (const CatalogRecord& rec : m_handler->GetCatalog())
            if (rec.Kind != KIND_UP && !(rec.Attr & ATTR_DELETED))
                live.push_back(&rec);
        return live.empty() ? nullptr : live[Roll(uint32_t(live.size()))];
    }

    int64_t FreeBlocks() const
    {
        int64_t used = 0;
        for (const auto& [name, file] : m_model)
            used += BlocksOf(file.Bytes.size());
        return DISK_BLOCKS - FIRST_DATA_BLOCK - used;
    }

    void Add(bool faulty)
    {
        const std::string name = "F" + std::to_string(Roll(40)) + (Roll(2) ? ".BIN" : "");
        const std::vector<uint8_t> bytes = RandomBytes();
        const uint32_t address = Roll(0x10000);
        bool squeeze = false;
        bool done = testkit::AddBytes(*m_handler, name, bytes, squeeze, address);
        bool squeezed = false;
        for (int round = 0; !done && squeeze && round < 3; ++round) {
            if (faulty)
                FailSqueezeMoves();
            squeezed = true;
            done = testkit::AddBytes(*m_handler, name, bytes, squeeze, address);
        }
        const int32_t error = m_handler->GetErrorCode();
        if (done) {
            ++m_counts.Added;
            m_counts.AddedAfterSqueeze += squeezed;
        }
        m_counts.DiskFull += error == IMAGE_ERROR_DISK_FULL;
        m_counts.Exists += error == IMAGE_ERROR_FILE_EXISTS;
        if (faulty) {
            m_counts.FailedUnderFault += !done && error == IMAGE_ERROR_WRITE;
            if (done)
                m_model[name] = ModelFile{bytes, address};
            return;
        }
        // The space test comes before the name test.
        if (FreeBlocks() < BlocksOf(bytes.size())) {
            EXPECT_FALSE(done);
            EXPECT_EQ(error, IMAGE_ERROR_DISK_FULL);
        } else if (m_model.count(name)) {
            EXPECT_FALSE(done);
            EXPECT_EQ(error, IMAGE_ERROR_FILE_EXISTS);
        } else {
            EXPECT_TRUE(done) << name << " " << bytes.size() << " bytes: error " << error;
            if (done)
                m_model[name] = ModelFile{bytes, address};
        }
    }

    void Remove(bool faulty)
    {
        const CatalogRecord* found = RandomLiveRecord();
        if (!found)
            return;
        CatalogRecord rec = *found;
        const bool done = m_handler->RemoveFile(rec, false);
        if (!faulty) {
            EXPECT_TRUE(done) << m_handler->GetErrorCode();
        }
        if (done)
            m_model.erase(ToUtf8(rec.Name));
    }

    void Rename(bool faulty)
    {
        const CatalogRecord* found = RandomLiveRecord();
        if (!found)
            return;
        CatalogRecord rec = *found;
        const std::string oldName = ToUtf8(rec.Name);
        const std::string newName = "R" + std::to_string(m_renames++) + ".DAT";
        rec.Name = FromUtf8(newName);
        const bool done = m_handler->UpdateEntry(rec);
        if (!faulty) {
            EXPECT_TRUE(done) << m_handler->GetErrorCode();
        }
        if (done) {
            m_model[newName] = m_model[oldName];
            m_model.erase(oldName);
        }
    }

    void ChangeAddress(bool faulty)
    {
        const CatalogRecord* found = RandomLiveRecord();
        if (!found)
            return;
        CatalogRecord rec = *found;
        rec.LoadAddr = Roll(0x10000);
        const bool done = m_handler->UpdateEntry(rec);
        if (!faulty) {
            EXPECT_TRUE(done) << m_handler->GetErrorCode();
        }
        if (done)
            m_model[ToUtf8(rec.Name)].Address = rec.LoadAddr;
    }

    void SqueezeNow(bool faulty)
    {
        if (faulty)
            FailSqueezeMoves();
        const bool done = m_handler->Squeeze();
        if (!faulty) {
            EXPECT_TRUE(done) << m_handler->GetErrorCode();
        }
    }

    std::mt19937 m_rng;
    bkhooks::CFileFaults m_faults;
    testkit::TempDir m_dir;
    std::filesystem::path m_path;
    std::unique_ptr<CBKFloppyImage_MicroDos> m_handler;
    Model m_model;
    int m_renames = 0;
    RunCounts m_counts;
};

}  // namespace

TEST(MicroDosFamilyModel, RandomOperationsKeepEveryFile)
{
    ModelRun run(20261215);
    for (int step = 0; step < 500; ++step) {
        run.Step(step, 0);
        run.Verify(step);
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(run.Counts().Added, 50);
    EXPECT_GT(run.Counts().AddedAfterSqueeze, 3);
    EXPECT_GT(run.Counts().DiskFull, 3);
    EXPECT_GT(run.Counts().Exists, 3);
}

TEST(MicroDosFamilyModel, FailedWritesNeverLoseOrCorruptAFile)
{
    // Faults hit the data and catalog writes of adds, removals, renames and
    // address changes, and the data moves of squeezes. Not a squeeze's final
    // catalog write: the moves are done by then and that one write is what
    // makes them known (the squeeze reports its failure, see test_microdos).
    ModelRun run(78);
    for (int step = 0; step < 400; ++step) {
        run.Step(step, 20);
        run.Verify(step);
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(run.Counts().FailedUnderFault, 5);
    EXPECT_GE(run.Counts().AddedAfterSqueeze, 1);
}

TEST(MicroDosFamilyRealImages, CatalogsOfFamilyDisksReadWithinBounds)
{
    const auto images = testkit::SharedImagesDir();
    if (images.empty())
        GTEST_SKIP() << "no shared images folder";
    for (const char* name : {"MKDOS210.bkd", "AODOS210.bkd", "NORDBK10.bkd", "RayDreams.bkd", "miamicbr.bkd"}) {
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(images / name))
            continue;
        testkit::TempDir dir;
        const auto copy = testkit::CopyInto(images / name, dir, "copy.bkd");
        const auto before = testkit::ReadFileBytes(copy);
        // Read through the plain family rules: whatever the entries mean to
        // their own file system, reading them must stay inside the image.
        auto h = testkit::OpenHandler<CBKFloppyImage_MicroDos>(testkit::MakeParseResult(copy, OS_MICRODOS));
        ASSERT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
        EXPECT_LE(h->GetEntryCount(), h->GetMaxEntries());
        EXPECT_GT(h->GetCatalog().size(), 1u);
        for (const CatalogRecord& rec : h->GetCatalog()) {
            if (rec.Kind == KIND_UP || rec.Length > 0x40000)
                continue;
            testkit::ReadRecordData(*h, rec);
        }
        EXPECT_EQ(testkit::ReadFileBytes(copy), before);
    }
}

namespace {

// A family member with other marks than MicroDOS: a 20-block catalog of
// 173 slots whose end entry needs no spare slot, deleted = Status bit 7,
// holes marked 0xFD / 1, UsedBlocks not kept, and an entry with Status 0
// and an empty name ending the catalog wherever it stands.
class OtherMember : public CBKFloppyImage_MicroDosFamily {
public:
    static constexpr MicroDosFamilyLayout LAYOUT = {20, 173, false, false, 0xFD, 1};
    explicit OtherMember(const ParseResult& image) : CBKFloppyImage_MicroDosFamily(image, LAYOUT)
    {
        CanAdd = CanDelete = true;
    }

protected:
    void DecodeEntry(CatalogRecord& rec) override
    {
        DecodeFileEntry(rec);
        rec.Attr = IsDeleted(EntryFromRaw(rec)) ? uint32_t(ATTR_DELETED) : 0u;
    }
    bool IsDeleted(const MicroDosEntry& e) const override { return (e.Status & 0x80) != 0; }
    bool IsEndOfCatalog(const MicroDosEntry& e) const override { return e.Status == 0 && e.FileName[0] == 0; }
    bool WalkStopsAtFileCount() const override { return false; }
    void MarkDeleted(MicroDosEntry& e) const override
    {
        e.Status = 0xFD;
        e.Dir = 1;
    }
    bool ListsRecord(const CatalogRecord&) const override { return true; }
};

}  // namespace

TEST(MicroDosFamilyHooks, AnotherMemberGetsItsOwnMarksAndLimits)
{
    testkit::TempDir dir;
    MicroDosImageBuilder b(200, 20);
    b.SetCatalogBlocks(20);
    b.File("A", MicroDosImageBuilder::Pattern(1000, 1));
    b.Append(FamilyEntry{0xFD, 1, "OLD", false, 0, 4, 0, 0}, {}, false);
    b.File("B", MicroDosImageBuilder::Pattern(600, 2));
    b.Finish();
    b.SetFileCount(0);     // not looked at: the end mark ends the walk
    b.SetUsedBlocks(777);  // not kept
    const auto path = b.Save(dir / "other.img");
    auto h = testkit::OpenHandler<OtherMember>(testkit::MakeParseResult(path, OS_NORD));
    ASSERT_TRUE(h->LoadCatalog()) << h->GetErrorCode();
    EXPECT_EQ(h->GetEntryCount(), 3);
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"A", "OLD", "B"}));

    bool squeeze = false;
    ASSERT_TRUE(testkit::AddBytes(*h, "NEW", MicroDosImageBuilder::Pattern(100, 3), squeeze));
    auto image = testkit::RawImage::Load(path);
    const FamilyEntry hole = MicroDosImageBuilder::ReadEntry(image, 2);
    EXPECT_EQ(hole.Status, 0xFD);
    EXPECT_EQ(hole.Dir, 1);
    EXPECT_EQ(hole.Name, "<HOLE>        ");
    EXPECT_EQ(hole.Start, 23);
    EXPECT_EQ(hole.BlockCount, 3);
    EXPECT_EQ(image.GetWord(26), 777);
    EXPECT_EQ(image.GetWord(24), 1);

    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord rec = *testkit::FindRecord(*h, "A");
    ASSERT_TRUE(h->RemoveFile(rec, false));
    image = testkit::RawImage::Load(path);
    EXPECT_EQ(MicroDosImageBuilder::ReadEntry(image, 0).Status, 0xFD);
    EXPECT_EQ(MicroDosImageBuilder::ReadEntry(image, 0).Dir, 1);

    // The squeeze merges the marked holes and moves the files to block 20.
    ASSERT_TRUE(h->LoadCatalog());
    ASSERT_TRUE(h->Squeeze()) << h->GetErrorCode();
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(testkit::ListedNames(*h), (std::vector<std::string>{"NEW", "B"}));
    EXPECT_EQ(testkit::FindRecord(*h, "NEW")->StartBlock, 20u);
    EXPECT_EQ(testkit::ReadRecordData(*h, *testkit::FindRecord(*h, "B")), MicroDosImageBuilder::Pattern(600, 2));
}

namespace {

using OpenFamilyHandler = std::function<std::unique_ptr<CBKFloppyImage_Prototype>(const ParseResult&)>;

template <class H>
OpenFamilyHandler Opener()
{
    return [](const ParseResult& r) -> std::unique_ptr<CBKFloppyImage_Prototype> { return testkit::OpenHandler<H>(r); };
}

}  // namespace

TEST(MicroDosFamilyNames, NoNameTurnsIntoTheDirectoryMark)
{
    // Octal 177 (BK "■") in the first name byte marks a directory in
    // MKDOS and NORD, and detection counts such an entry as a NORD
    // directory on every disk of the family.
    struct Member {
        const char* Name;
        int32_t OsType;
        MicroDosImageBuilder Image;
        OpenFamilyHandler Open;
        bool HasDirs;
        bool MarksDirectories;
    };
    const Member members[] = {
        {"MicroDOS", OS_MICRODOS, MicroDosImageBuilder(100), Opener<CBKFloppyImage_MicroDos>(), false, false},
        {"MKDOS", OS_MKDOS, testkit::MkdosImage(), Opener<CBKFloppyImage_MKDos>(), true, true},
        {"NORD", OS_NORD, testkit::NordImage(100, '3'), Opener<CBKFloppyImage_Nord>(), true, true},
        {"AODOS", OS_AODOS, testkit::AodosImage(), Opener<CBKFloppyImage_AODos>(), true, false},
    };
    const std::u16string mark = u"\u25A0";
    for (const Member& m : members) {
        SCOPED_TRACE(m.Name);
        testkit::TempDir dir;
        MicroDosImageBuilder b = m.Image;
        testkit::AppendFile(b, "A", MicroDosImageBuilder::Pattern(100, 1));
        b.Finish();
        const auto path = b.Save(dir / "disk.img");
        auto h = m.Open(testkit::MakeParseResult(path, m.OsType));
        ASSERT_TRUE(h->LoadCatalog());
        const auto before = testkit::ReadFileBytes(path);

        bool needSqueeze = false;
        EXPECT_FALSE(testkit::AddBytes(*h, ToUtf8(mark + u"GAME"), MicroDosImageBuilder::Pattern(10, 2), needSqueeze));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_NAME);
        EXPECT_FALSE(needSqueeze);
        CatalogRecord a = *testkit::FindRecord(*h, "A");
        a.Name = mark + u"A";
        EXPECT_FALSE(h->UpdateEntry(a));
        EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_NAME);
        if (m.HasDirs && !m.MarksDirectories) {
            CatalogRecord d = testkit::DirectoryRecord(mark + u"DIR");
            EXPECT_FALSE(h->MakeDirectory(d));
            EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_NAME);
        }
        EXPECT_EQ(testkit::ReadFileBytes(path), before);

        // The record still matches its entry; the mark elsewhere in a name,
        // and after the mark of a directory, is an ordinary character.
        a.Name = u"A" + mark;
        EXPECT_TRUE(h->UpdateEntry(a)) << h->GetErrorCode();
        EXPECT_TRUE(testkit::AddBytes(*h, ToUtf8(u"B" + mark), MicroDosImageBuilder::Pattern(10, 3), needSqueeze));
        std::vector<std::string> names = {ToUtf8(u"A" + mark), ToUtf8(u"B" + mark)};
        if (m.MarksDirectories) {
            CatalogRecord d = testkit::DirectoryRecord(mark + u"DIR");
            EXPECT_TRUE(h->MakeDirectory(d)) << h->GetErrorCode();
            names.push_back(ToUtf8(mark + u"DIR"));
        }
        ASSERT_TRUE(h->LoadCatalog());
        EXPECT_EQ(testkit::ListedNames(*h), names);
        EXPECT_EQ(CBKImageParser().ParseImage(path, 0).OSType, m.OsType);
    }
}
