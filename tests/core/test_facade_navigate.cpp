// The image facade moves between directories and logical disks, keeps the
// path and the list position of every level, and dispatches viewing.
#include <gtest/gtest.h>

#include "BKImage.h"
#include "BKMessages.h"
#include "FakeUi.h"
#include "TestHandler.h"
#include "TestPaths.h"

using testfs::Builder;
using testfs::CTestHandler;
using testfs::Pattern;
using testkit::FacadeRig;
using testkit::FactoryOf;
using testkit::WindowEvent;

namespace {

// Each test writes the builder's image to disk.img in its own temporary Dir and opens it through
// Rig, which holds the facade together with the fake list, window and viewers.
class FacadeNavigate : public ::testing::Test {
protected:
    // ASSERT_TRUE inside this void helper ends only the helper, not the test. A second call writes
    // over the same disk.img and opens it again.
    void Open(const Builder& b, int32_t osType = OS_MKDOS)
    {
        const auto p = Dir / "disk.img";
        ASSERT_TRUE(b.WriteTo(p));
        Rig.Open(p, osType, FactoryOf<CTestHandler>(testfs::Options{}));
    }
    // The static_cast depends on the factory passed in Open, which builds a CTestHandler. It is
    // only meaningful while an image opened that way is current.
    CTestHandler& Handler() { return *static_cast<CTestHandler*>(Rig.Image.GetFileSystem()); }
    std::u16string FocusedName() const
    {
        const int row = Rig.List.GetFocusedItem();
        return row < 0 ? u"<none>" : Rig.List.Rows[size_t(row)].Cells[0];
    }

    testkit::TempDir Dir;
    FacadeRig Rig;
};

// Every entered level adds its name and a slash to the path. The name "A/B" shows as "A_B", so the
// slash in a name cannot be read as a separator. In SUB, DirNum 2 and ParentDirNum 1 are the
// numbers passed to AddDir.
TEST_F(FacadeNavigate, PathNamesEveryEnteredDirectory)
{
    Builder b;
    b.AddDir("DIR1", 1);
    b.AddDir("SUB", 2, 1);
    b.AddDir("A/B", 3);
    b.AddFile("INSUB", Pattern(5), 01000, 2);
    Open(b);
    EXPECT_EQ(Rig.Window.LastPath(), u"/");

    Rig.Activate(u"DIR1");
    EXPECT_EQ(Rig.Window.LastPath(), u"/DIR1/");
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"SUB"}));
    Rig.Activate(u"SUB");
    EXPECT_EQ(Rig.Window.LastPath(), u"/DIR1/SUB/");
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"INSUB"}));
    EXPECT_EQ(Rig.Image.GetCurrentPos().DirNum, 2);
    EXPECT_EQ(Rig.Image.GetCurrentPos().ParentDirNum, 1);

    Rig.Activate(u"..");
    EXPECT_EQ(Rig.Window.LastPath(), u"/DIR1/");
    Rig.Activate(u"..");
    EXPECT_EQ(Rig.Window.LastPath(), u"/");
    Rig.Activate(u"A/B");
    EXPECT_EQ(Rig.Window.LastPath(), u"/A_B/");
    EXPECT_TRUE(Rig.Window.Errors().empty());
}

// D10..D29 get directory numbers 1..20, so D25 (i = 15) is directory 16, which holds INSIDE. Row 0
// is "..", so D25 sits at row 16.
TEST_F(FacadeNavigate, LeavingADirectoryRestoresScrollFocusAndSelection)
{
    Builder b;
    for (int i = 0; i < 20; ++i)
        b.AddDir("D" + std::to_string(10 + i), uint8_t(i + 1));
    b.AddFile("INSIDE", Pattern(3), 01000, 16);
    Open(b);
    const int row = Rig.List.Find(u"D25");
    ASSERT_EQ(row, 16);
    // The scroll and focus are set before entering. On the way back, TopIndex returns to 8, but
    // focus and the single selection move to D25's row (16), not the earlier row 9.
    Rig.List.TopIndex = 8;
    Rig.List.Focus(9);

    Rig.Activate(u"D25");
    EXPECT_EQ(Rig.List.TopIndex, 0);
    EXPECT_EQ(Rig.List.GetFocusedItem(), 0);
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"INSIDE"}));

    Rig.Activate(u"..");
    EXPECT_EQ(Rig.List.TopIndex, 8);
    EXPECT_EQ(FocusedName(), u"D25");
    EXPECT_EQ(Rig.List.GetSelectedCount(), 1);
    EXPECT_EQ(Rig.List.GetNextSelectedItem(-1), 16);
}

// ".." at the root leaves the image: one Leave event, an empty list and a current position with
// DirNum -1.
TEST_F(FacadeNavigate, UpAtTheTopOfTheImageClosesIt)
{
    Builder b;
    b.AddFile("F", Pattern(3));
    Open(b);
    Rig.Window.Clear();
    Rig.Activate(u"..");
    EXPECT_EQ(Rig.LeaveCount, 1);
    EXPECT_FALSE(Rig.Image.IsImageOpen());
    EXPECT_EQ(Rig.List.GetItemCount(), 0);
    // The list was emptied before the main window closed the handler.
    ASSERT_FALSE(Rig.List.Log.empty());
    EXPECT_EQ(Rig.Window.Events.back().What, WindowEvent::Leave);
    EXPECT_EQ(Rig.Image.GetCurrentPos().DirNum, -1);
}

TEST_F(FacadeNavigate, LogicalDisksNestAndLeaveBackToTheirRows)
{
    Builder deep(8);
    deep.AddFile("DEEP", Pattern(100, 9));
    Builder middle(24);
    middle.AddFile("INNER", Pattern(700, 3));
    middle.AddLogicalDisk("LD2", deep.Bytes());
    Builder top(64);
    top.AddFile("FIRST", Pattern(1024));
    const int ld1 = top.AddLogicalDisk("LD1", middle.Bytes());
    Open(top);
    // FIRST holds 1024 bytes, which is 2 blocks of 512, so LD1 starts right after it at
    // FIRST_DATA_BLOCK + 2.
    const uint32_t ld1Start = testfs::FIRST_DATA_BLOCK + 2;
    ASSERT_EQ(Rig.List.RecordNamed(u"LD1")->StartBlock, ld1Start);
    ASSERT_GE(ld1, 0);

    Rig.Activate(u"LD1");
    ASSERT_EQ(Rig.EnterCount, 1);
    const auto enter1 = Rig.Window.Of(WindowEvent::Enter).back();
    // The window gets the byte offset (start block × 512) and the full size of the nested image.
    EXPECT_EQ(enter1.Offset, uint64_t(ld1Start) * 512);
    EXPECT_EQ(enter1.Length, middle.Bytes().size());
    EXPECT_EQ(Rig.Image.GetImageDepth(), 1u);
    EXPECT_EQ(Rig.Image.GetBaseOffset(), ld1Start * 512);
    EXPECT_EQ(Rig.Window.LastPath(), u"/LD1/");
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"LD2", u"INNER"}));
    EXPECT_EQ(Rig.List.GetFocusedItem(), 0);

    Rig.Activate(u"LD2");
    const auto enter2 = Rig.Window.Of(WindowEvent::Enter).back();
    const uint32_t ld2Start = testfs::FIRST_DATA_BLOCK + 2; // after INNER inside LD1
    // Offsets add up through the levels: LD2's offset is LD1's offset plus LD2's own start inside
    // LD1. INNER's 700 bytes take 2 blocks there.
    EXPECT_EQ(enter2.Offset, uint64_t(ld1Start) * 512 + uint64_t(ld2Start) * 512);
    EXPECT_EQ(Rig.Image.GetImageDepth(), 2u);
    EXPECT_EQ(Rig.Window.LastPath(), u"/LD1/LD2/");
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"DEEP"}));

    Rig.Activate(u"..");
    EXPECT_EQ(Rig.Image.GetImageDepth(), 1u);
    EXPECT_EQ(Rig.Window.LastPath(), u"/LD1/");
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"LD2", u"INNER"}));
    // Leaving a logical disk puts focus back on the row of the disk that was left, as it does for
    // directories.
    EXPECT_EQ(FocusedName(), u"LD2");

    Rig.Activate(u"..");
    EXPECT_EQ(Rig.Image.GetImageDepth(), 0u);
    EXPECT_EQ(Rig.Window.LastPath(), u"/");
    EXPECT_EQ(FocusedName(), u"LD1");
    EXPECT_TRUE(Rig.Image.IsImageOpen());

    Rig.Activate(u"..");
    EXPECT_FALSE(Rig.Image.IsImageOpen());
    EXPECT_TRUE(Rig.Window.Errors().empty());
}

// A nonzero result from OnEnter makes entering fail. The path and depth return to the root, and
// the directory round trip plus the final ".." that closes the image show that no stale level
// stays behind.
TEST_F(FacadeNavigate, LogicalDiskThatCannotBeOpenedTakesBackThePath)
{
    Builder top(64);
    top.AddDir("DIR", 1);
    top.AddLogicalDisk("LD", Builder(8).Bytes());
    Open(top);
    Rig.Window.OnEnter = [](uint64_t, uint64_t) { return 1; };
    Rig.Activate(u"LD");
    EXPECT_EQ(Rig.Window.LastPath(), u"/");
    EXPECT_EQ(Rig.Image.GetImageDepth(), 0u);

    // The levels stay in step: one directory down and up again.
    Rig.Activate(u"DIR");
    EXPECT_EQ(Rig.Window.LastPath(), u"/DIR/");
    Rig.Activate(u"..");
    EXPECT_EQ(Rig.Window.LastPath(), u"/");
    EXPECT_TRUE(Rig.Image.IsImageOpen());
    Rig.Activate(u"..");
    EXPECT_FALSE(Rig.Image.IsImageOpen());
}

// The factory returns nullptr for any nonzero BaseOffset, so only the top image gets a handler.
// Entering LD then leaves the parent open at depth 0 and offset 0.
TEST_F(FacadeNavigate, LogicalDiskWithoutAHandlerLeavesTheParentOpen)
{
    Builder top(64);
    top.AddLogicalDisk("LD", Builder(8).Bytes());
    Open(top);
    Rig.NestedOSType = OS_NORD;
    Rig.Image.SetHandlerFactory([](const ParseResult& r) -> std::unique_ptr<CBKFloppyImage_Prototype> {
        if (r.BaseOffset != 0)
            return nullptr;
        return std::make_unique<CTestHandler>(r);
    });
    Rig.Activate(u"LD");
    EXPECT_TRUE(Rig.Image.IsImageOpen());
    EXPECT_EQ(Rig.Image.GetImageDepth(), 0u);
    EXPECT_EQ(Rig.Image.GetBaseOffset(), 0u);
    EXPECT_EQ(Rig.Window.LastPath(), u"/");
}

// Bytes 24 and 25 form the little-endian word 0x8000, which is 32768 bytes, or 64 blocks of 512.
// The disk is refused before any Enter event, with a single BAD_FORMAT error and the path
// unchanged.
TEST_F(FacadeNavigate, LogicalDiskReachingPastItsParentIsRefused)
{
    Builder top(16);
    const int slot = top.AddLogicalDisk("BIG", Builder(8).Bytes());
    // Length word: 64 blocks, far beyond the 16-block image.
    uint8_t* e = top.Entry(slot);
    e[24] = 0;
    e[25] = 0x80;
    Open(top);
    Rig.Window.Clear();
    Rig.Activate(u"BIG");
    EXPECT_EQ(Rig.EnterCount, 0);
    EXPECT_EQ(Rig.Window.Errors(), (std::vector<uint32_t>{IMAGE_ERROR_BAD_FORMAT}));
    EXPECT_EQ(Rig.Window.LastPath(), u"/");
}

// FailNext makes only the next ChangeDirectory fail. Its code is shown with MbType 0, and the path
// and listing stay as they were. A failed ".." inside DIR keeps "/DIR/" and does not close the
// image the way ".." at the root does.
TEST_F(FacadeNavigate, FailedChangeOfDirectoryShowsTheCodeAndKeepsThePath)
{
    Builder b;
    b.AddDir("DIR", 1);
    Open(b);
    Rig.Window.Clear();
    Handler().FailNext(testfs::Op::ChangeDirectory, IMAGE_ERROR_DIR_NOT_FOUND);
    Rig.Activate(u"DIR");
    EXPECT_EQ(Rig.Window.Errors(), (std::vector<uint32_t>{IMAGE_ERROR_DIR_NOT_FOUND}));
    EXPECT_EQ(Rig.Window.Of(WindowEvent::Error)[0].MbType, 0u);
    EXPECT_EQ(Rig.Window.LastPath(), u"/");
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"DIR"}));

    Rig.Activate(u"DIR");
    Rig.Window.Clear();
    Handler().FailNext(testfs::Op::ChangeDirectory, IMAGE_ERROR_READ);
    Rig.Activate(u"..");
    EXPECT_EQ(Rig.Window.Errors(), (std::vector<uint32_t>{IMAGE_ERROR_READ}));
    EXPECT_EQ(Rig.Window.LastPath(), u"/DIR/");
    EXPECT_TRUE(Rig.Image.IsImageOpen());
}

// The viewer depends on the OS type: MKDOS, the default in Open, gives "text" and OS_RT11 gives
// "rt11".
TEST_F(FacadeNavigate, ActivatingAFileViewsItAsText)
{
    Builder b;
    b.AddFile("README", Pattern(10));
    Open(b);
    Rig.Activate(u"README");
    ASSERT_EQ(Rig.Viewers.Calls.size(), 1u);
    EXPECT_EQ(Rig.Viewers.Calls[0].Which, "text");
    EXPECT_EQ(Rig.Viewers.Calls[0].Name, u"README");

    Open(b, OS_RT11);
    Rig.Activate(u"README");
    ASSERT_EQ(Rig.Viewers.Calls.size(), 2u);
    EXPECT_EQ(Rig.Viewers.Calls[1].Which, "rt11");

    // OpenItem with index -1 opens no viewer, so the call count stays at 2.
    Rig.Image.OpenItem(-1, Rig.List.Record(1));
    EXPECT_EQ(Rig.Viewers.Calls.size(), 2u);
}

// The selection is made as C, A, but the viewers run A then C, the order the rows appear in the
// list. The flag picks "sprite" for false and "text" for true. The result is the number of files
// viewed, and 0 for an empty selection.
TEST_F(FacadeNavigate, ViewSelectedWalksTheSelectionInListOrder)
{
    Builder b;
    b.AddFile("C", Pattern(10));
    b.AddFile("A", Pattern(10));
    b.AddFile("B", Pattern(10));
    Open(b);
    Rig.List.SelectNamed({u"C", u"A"});
    EXPECT_EQ(Rig.Image.ViewSelected(false), 2);
    ASSERT_EQ(Rig.Viewers.Calls.size(), 2u);
    EXPECT_EQ(Rig.Viewers.Calls[0].Which, "sprite");
    EXPECT_EQ(Rig.Viewers.Calls[0].Name, u"A");
    EXPECT_EQ(Rig.Viewers.Calls[1].Name, u"C");

    Rig.Viewers.Calls.clear();
    EXPECT_EQ(Rig.Image.ViewSelected(true), 2);
    ASSERT_EQ(Rig.Viewers.Calls.size(), 2u);
    EXPECT_EQ(Rig.Viewers.Calls[0].Which, "text");

    Rig.List.Select({});
    EXPECT_EQ(Rig.Image.ViewSelected(true), 0);
}

} // namespace
