// Logical disks entered through the image facade on the real handlers: a
// disk keeps to its own blocks wherever its entry puts it, block 0 of the
// outer image included, and a disk listed as deleted opens read only.
#include <gtest/gtest.h>

#include "BKHandlerFactory.h"
#include "BKImage.h"
#include "BKImageParser.h"
#include "BKMessages.h"
#include "FakeUi.h"
#include "FamilyDirImageBuilder.h"
#include "BKStrings.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"
#include "RT11ImageBuilder.h"

using testkit::FacadeRig;
using testkit::MicroDosImageBuilder;
using testkit::RawImage;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed) { return MicroDosImageBuilder::Pattern(n, seed); }

constexpr size_t DISK_BLOCKS = 40;

class LogicalDisks : public ::testing::Test {
protected:
    fs::path HostFile(const std::string& name, size_t bytes, uint8_t seed)
    {
        const Bytes data = Pattern(bytes, seed);
        return RawImage(0).Bytes(0, data.data(), data.size()).Save(Dir / name);
    }
    // Opens the image as the main window does, on the facade's own handlers.
    void Open(const RawImage& image, int32_t osType)
    {
        Path = image.Save(Dir / "disk.img");
        Rig.Open(Path, osType, CreateImageHandler);
    }
    Bytes Disk() const { return RawImage::Load(Path).bytes(); }

    testkit::TempDir Dir;
    fs::path Path;
    FacadeRig Rig;
};

// A family disk of 200 blocks with a file A and, last, a logical disk of
// 40 blocks whose entry names block 0 of the image as its start: the disk
// then opens on the outer disk's own catalog.
RawImage DiskAtBlockZero(MicroDosImageBuilder b, const std::string& diskName, uint8_t diskStatus)
{
    testkit::AppendFile(b, "A", Pattern(3 * 512, 1));
    const size_t slot = b.NextSlot();
    b.Append(testkit::FileEntry(diskName, DISK_BLOCKS * 512, diskStatus), {}, true);
    b.Finish();
    b.Image().Word(MicroDosImageBuilder::EntryAt(slot) + 16, 0);
    return b.Image();
}

TEST_F(LogicalDisks, ADiskAtBlockZeroKeepsToItsOwnBlocks)
{
    struct Case {
        const char* label;
        int32_t os;
        RawImage image;
        const char16_t* disk;
    };
    const Case cases[] = {
        {"MKDOS", OS_MKDOS, DiskAtBlockZero(testkit::MkdosImage(200), "DISK", 2), u"DISK"},
        {"NORD", OS_NORD, DiskAtBlockZero(testkit::NordImage(200, '3'), "A:", 0), u"A:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Open(c.image, c.os);
        const Bytes before = Disk();
        Rig.Activate(c.disk);
        ASSERT_EQ(Rig.Image.GetImageDepth(), 1u);
        EXPECT_EQ(Rig.Image.GetBaseOffset(), 0u);
        EXPECT_EQ(Rig.Image.GetImageSize(), DISK_BLOCKS * 512);
        EXPECT_FALSE(Rig.Image.IsReadOnly());
        // The disk's own catalog is the outer one, in which its entry covers
        // all of its 40 blocks; it counts no more blocks than it has, so
        // small files and large ones are refused for want of room. A squeeze
        // is agreed to whenever it is asked for.
        for (size_t i = 0; i < 6; ++i) {
            Rig.Window.Answers = {BK_IDYES, BK_IDYES, BK_IDYES};
            const AddOpResult r =
                Rig.Image.AddObject(HostFile("F" + std::to_string(i), (i % 2 ? 30 : 2) * 512 + i, uint8_t(i + 2)), false);
            // What does not fit is refused for want of room, before any write.
            const bool refusedForRoom = r.AddOpError == ADDOP_NO_SPACE ||
                                        (r.AddOpError == ADDOP_IMAGE_ERROR && (r.ImageError == IMAGE_ERROR_DISK_FULL ||
                                                                              r.ImageError == IMAGE_ERROR_CATALOG_FULL));
            EXPECT_TRUE(r.AddOpError == ADDOP_OK || refusedForRoom) << i << ": " << r.AddOpError << " " << r.ImageError;
        }
        const Bytes after = Disk();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_TRUE(std::equal(after.begin() + DISK_BLOCKS * 512, after.end(), before.begin() + DISK_BLOCKS * 512))
            << "the image changed past the logical disk's 40 blocks";
        // The outer disk still opens and lists what it listed.
        Rig.Activate(u"..");
        EXPECT_EQ(Rig.Image.GetImageDepth(), 0u);
        Rig.Refill();
        EXPECT_NE(Rig.List.Find(u"A"), -1);
    }
}

// An RT-11 disk with the area OLD.DSK (40 blocks) that holds a MicroDOS
// disk: first as a live file, then listed as free, then as tentative.
RawImage RT11WithDisk(uint16_t status, size_t& diskBlock)
{
    testkit::RT11ImageBuilder b(200);
    b.File("A.TXT", Pattern(700, 1));
    diskBlock = b.NextBlock();
    testkit::RT11TestEntry e;
    e.Status = status;
    testkit::RT11ImageBuilder::PackName("OLD.DSK", e);
    e.Length = DISK_BLOCKS;
    MicroDosImageBuilder inner(DISK_BLOCKS, 10, DISK_BLOCKS);
    inner.File("INNER", Pattern(600, 5));
    inner.Finish();
    b.Add(e, inner.Image().bytes());
    b.FinishWithFreeSpace();
    return b.Image();
}

TEST_F(LogicalDisks, ADiskListedAsDeletedOpensReadOnly)
{
    struct Case {
        const char* label;
        uint16_t status;
        const char16_t* listed;
        bool readOnly;
    };
    // A free area lists with "x" in place of its first letter.
    const Case cases[] = {
        {"permanent", testkit::RT11ImageBuilder::PERMANENT, u"OLD.DSK", false},
        {"empty area", testkit::RT11ImageBuilder::EMPTY, u"xLD.DSK", true},
        {"tentative", testkit::RT11ImageBuilder::TENTATIVE, u"OLD.DSK", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        size_t diskBlock = 0;
        Open(RT11WithDisk(c.status, diskBlock), OS_RT11);
        Rig.NestedOSType = OS_MICRODOS;
        Rig.Activate(c.listed);
        ASSERT_EQ(Rig.Image.GetImageDepth(), 1u);
        EXPECT_EQ(Rig.Image.GetBaseOffset(), diskBlock * 512);
        EXPECT_NE(Rig.List.Find(u"INNER"), -1);
        EXPECT_EQ(Rig.Image.IsReadOnly(), c.readOnly);
        const Bytes before = Disk();
        const AddOpResult r = Rig.Image.AddObject(HostFile("NEW", 300, 7), false);
        if (c.readOnly) {
            EXPECT_EQ(r.AddOpError, ADDOP_IMAGE_ERROR);
            EXPECT_EQ(r.ImageError, IMAGE_ERROR_READ_ONLY);
            EXPECT_TRUE(Disk() == before);
        } else {
            EXPECT_EQ(r.AddOpError, ADDOP_OK) << r.ImageError;
        }
        // Leaving it gives back the outer disk, writable as before.
        Rig.Activate(u"..");
        EXPECT_EQ(Rig.Image.GetImageDepth(), 0u);
        EXPECT_FALSE(Rig.Image.IsReadOnly());
        Rig.Window.Clear();
        Rig.NestedOSType = OS_UNKNOWN;
    }
}

// None of the real disks lists a logical disk of its own: each real MKDOS
// and NORD disk is put whole into a built MKDOS disk as its logical disk.
TEST_F(LogicalDisks, RealDisksOpenAndListAsLogicalDisks)
{
    const fs::path images = testkit::SharedImagesDir();
    if (images.empty())
        GTEST_SKIP() << "the folder of real disk images is absent";
    // Entering detects the disk at its offset, as the main window does.
    Rig.Window.OnEnter = [this](uint64_t offset, uint64_t length) {
        ParseResult r = CBKImageParser().ParseImage(Path, uint32_t(offset));
        r.ImageSize = uint32_t(length);
        if (Rig.Image.OpenImage(r, true) == 0)
            return 1;
        Rig.Refill();
        return 0;
    };
    struct Case {
        const char* name;
        int32_t addError;
    };
    for (const Case& c : {Case{"MKDOS210.bkd", IMAGE_ERROR_OK}, Case{"NORDBK10.bkd", IMAGE_ERROR_CATALOG_FULL},
                          Case{"RayDreams.bkd", IMAGE_ERROR_OK}}) {
        const char* name = c.name;
        SCOPED_TRACE(name);
        const Bytes real = testkit::ReadFileBytes(images / name);
        ASSERT_EQ(real.size() % 512, 0u);
        // The real disk on its own.
        Open(RawImage(0).Bytes(0, real.data(), real.size()), CBKImageParser().ParseImage(images / name, 0).OSType);
        const std::vector<std::u16string> listed = Rig.Names();

        MicroDosImageBuilder b = testkit::MkdosImage(uint16_t(20 + 4 + real.size() / 512));
        testkit::AppendFile(b, "A", Pattern(3 * 512, 1));
        b.Append(testkit::FileEntry("DISK", real.size(), 2), real, true);
        b.Finish();
        Open(b.Image(), OS_MKDOS);
        const Bytes before = Disk();
        Rig.Activate(u"DISK");
        ASSERT_EQ(Rig.Image.GetImageDepth(), 1u);
        EXPECT_EQ(Rig.Image.GetBaseOffset(), 23u * 512);
        EXPECT_FALSE(Rig.Image.IsReadOnly());
        EXPECT_EQ(Rig.Names(), listed);
        Rig.Window.Answers = {BK_IDNO};
        const AddOpResult r = Rig.Image.AddObject(HostFile("NEW", 700, 9), false);
        // NORDBK10's catalog has no entry left.
        EXPECT_EQ(r.ImageError, c.addError);
        Rig.Activate(u"..");
        EXPECT_EQ(Rig.Image.GetImageDepth(), 0u);
        // Nothing outside the logical disk changed.
        const Bytes after = Disk();
        const size_t begin = 23 * 512, end = begin + real.size();
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + begin, before.begin()));
        EXPECT_TRUE(std::equal(after.begin() + end, after.end(), before.begin() + end));
        if (r.AddOpError == ADDOP_OK) {
            EXPECT_FALSE(std::equal(after.begin() + begin, after.begin() + end, before.begin() + begin));
        }
    }
}

} // namespace
