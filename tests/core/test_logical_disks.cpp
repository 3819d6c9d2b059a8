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

TEST_F(LogicalDisks, TheLogicalDisksOfRealDisksOpenAndList)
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
    size_t entered = 0;
    for (const fs::directory_entry& file : fs::directory_iterator(images)) {
        if (!file.is_regular_file() || file.path().extension() == ".md")
            continue;
        SCOPED_TRACE(file.path().filename().string());
        Path = testkit::CopyInto(file.path(), Dir, "real.img");
        const ParseResult top = CBKImageParser().ParseImage(Path, 0);
        if (top.OSType <= OS_UNKNOWN)
            continue;
        Rig.Open(Path, top.OSType, CreateImageHandler);
        const Bytes before = Disk();
        std::vector<std::u16string> disks;
        for (const std::u16string& name : Rig.Names()) {
            const CatalogRecord* rec = Rig.List.RecordNamed(name);
            if (rec && (rec->Attr & ATTR_LOGDISK) && !(rec->Attr & ATTR_DIR))
                disks.push_back(name);
        }
        for (const std::u16string& name : disks) {
            const bool deleted = (Rig.List.RecordNamed(name)->Attr & (ATTR_DELETED | ATTR_TEMPORARY)) != 0;
            Rig.Window.Clear();
            Rig.Activate(name);
            if (Rig.Image.GetImageDepth() == 0)
                continue;  // no file system there: the outer disk stays open
            ++entered;
            EXPECT_GE(Rig.List.GetItemCount(), 1) << ToUtf8(name);
            EXPECT_EQ(Rig.Image.IsReadOnly(), deleted) << ToUtf8(name);
            Rig.Activate(u"..");
            EXPECT_EQ(Rig.Image.GetImageDepth(), 0u) << ToUtf8(name);
        }
        EXPECT_TRUE(Disk() == before);
    }
    EXPECT_GT(entered, 0u);
}

} // namespace
