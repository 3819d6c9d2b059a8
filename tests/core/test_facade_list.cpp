// The image facade fills the catalog list: columns, order, position.
#include <gtest/gtest.h>

#include "BKCompare.h"
#include "BKImage.h"
#include "BKMessages.h"
#include "BKStrings.h"
#include "FakeUi.h"
#include "TestHandler.h"
#include "TestPaths.h"

using testfs::Builder;
using testfs::CTestHandler;
using testfs::Pattern;
using testkit::FacadeRig;
using testkit::FactoryOf;

namespace {

// Opens images built by testfs::Builder with the test handler, so every listing reflects the
// records the builder put in.
class FacadeList : public ::testing::Test {
protected:
    // Every call with the default name overwrites disk.img, so a later Open replaces the image on
    // disk.
    std::filesystem::path Save(const Builder& b, const char* name = "disk.img")
    {
        const auto p = Dir / name;
        EXPECT_TRUE(b.WriteTo(p));
        return p;
    }
    uint32_t Open(const Builder& b, testfs::Options opt = {}, int32_t osType = OS_MKDOS)
    {
        // OS_MKDOS is the default type; FactoryOf makes the rig create a CTestHandler with the
        // given options.
        return Rig.Open(Save(b), osType, FactoryOf<CTestHandler>(opt));
    }
    // The cast holds after this fixture's Open, which installs a CTestHandler.
    CTestHandler& Handler() { return *static_cast<CTestHandler*>(Rig.Image.GetFileSystem()); }

    testkit::TempDir Dir;
    FacadeRig Rig;
};

TEST_F(FacadeList, RowsHaveSixColumnsInKindThenNameOrder)
{
    Builder b;
    b.AddFile("B", Pattern(513), 01000);
    b.AddDir("A", 1);
    // The true argument marks P, so its last column reads "P".
    b.AddFile("P", Pattern(10), 0200, 0, true);
    b.AddLogicalDisk("LD", Builder(8).Bytes());
    Open(b);

    EXPECT_EQ(Rig.List.ColumnCount(), 6);
    using Cells = std::array<std::u16string, 6>;
    // Order is by kind first: "..", then folders, then logical disks, then files. Lengths are
    // octal: B's 513 bytes show as 1001 and take 2 blocks, and LD's 8 blocks show as 10000, which
    // is 8 * 512 = 4096 in octal.
    const std::vector<Cells> expected = {
        {u"..", u"<Вверх>", u"", u"", u"", u"D"},
        {u"A", u"<Папка>", u"", u"", u"", u"D"},
        {u"LD", u"LOG", u"8", u"0", u"10000", u"d"},
        {u"B", u"", u"2", u"1000", u"1001", u""},
        {u"P", u"", u"1", u"200", u"12", u"P"},
    };
    ASSERT_EQ(Rig.List.Rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        for (size_t c = 0; c < 6; ++c)
            EXPECT_EQ(Rig.List.Rows[i].Cells[c], expected[i][c]) << "row " << i << " column " << c;
    // Item data points at the handler's record of the same name.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Rig.List.Record(int(i))->Name, expected[i][0]);
}

TEST_F(FacadeList, NamesOfOneKindSortByCodeUnits)
{
    Builder b;
    b.AddFile("a", Pattern(1));
    b.AddFile("Z", Pattern(1));
    b.AddFile("B", Pattern(1));
    b.AddFile("AB", Pattern(1));
    b.AddFile("A", Pattern(1));
    Open(b);
    // Uppercase sorts before lowercase, so "a" (code unit 0x61) comes after "Z" (0x5A). A prefix
    // sorts first, so "A" comes before "AB".
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"A", u"AB", u"B", u"Z", u"a"}));
}

TEST_F(FacadeList, ExtraColumnOnlyWhenTheFileSystemHasOne)
{
    Builder b;
    b.AddDir("DIR", 1);
    b.AddFile("F", Pattern(600));
    testfs::Options opt;
    // The title id set here is read back as SpecificTitle.
    opt.ExtraColumnTitle = 722;
    Open(b, opt);
    EXPECT_EQ(Rig.List.ColumnCount(), 7);
    EXPECT_EQ(Rig.List.SpecificTitle, 722u);
    EXPECT_EQ(Rig.List.Rows[0].Cells[6], u"");  // ".."
    EXPECT_EQ(Rig.List.Rows[1].Cells[6], u"0"); // a directory has its own text
    EXPECT_EQ(Rig.List.Rows[2].Cells[6], u"3"); // first data block

    // The next image without the column removes it.
    Open(b);
    EXPECT_EQ(Rig.List.ColumnCount(), 6);
    for (const auto& row : Rig.List.Rows)
        EXPECT_EQ(row.Cells[6], u"");
}

TEST_F(FacadeList, PathAndSpaceTextFollowEveryListing)
{
    Builder b(20);
    b.AddFile("F", Pattern(1024));
    Open(b);
    const auto& ev = Rig.Window.Events;
    ASSERT_GE(ev.size(), 2u);
    // After the list is filled, the last two window events are the path "/" and then the handler's
    // space summary.
    EXPECT_EQ(ev[ev.size() - 2].What, testkit::WindowEvent::Path);
    EXPECT_EQ(ev[ev.size() - 2].Text, u"/");
    EXPECT_EQ(ev.back().What, testkit::WindowEvent::Info);
    EXPECT_EQ(ev.back().Text, Handler().SpaceSummary());
    EXPECT_FALSE(ev.back().Text.empty());
}

TEST_F(FacadeList, PositionIsRestoredScrolledAndFocused)
{
    Builder b(64);
    for (int i = 0; i < 25; ++i)
        b.AddFile("F" + std::to_string(100 + i), Pattern(1));
    Open(b);
    // Twenty-five files plus the ".." row.
    ASSERT_EQ(Rig.List.GetItemCount(), 26);

    Rig.List.Log.clear();
    // Asks for top row 5 with focus on row 12. The log shows the list being cleared, sorted,
    // scrolled and then brought to row 12, in that order.
    Rig.Image.ReadCatalog(ListPosition(5, 12));
    EXPECT_EQ(Rig.List.GetFocusedItem(), 12);
    EXPECT_EQ(Rig.List.GetSelectedCount(), 1);
    EXPECT_EQ(Rig.List.GetNextSelectedItem(-1), 12);
    EXPECT_EQ(Rig.List.HotItem, 12);
    EXPECT_EQ(Rig.List.TopIndex, 5);
    EXPECT_EQ(Rig.List.Log, (std::vector<std::string>{"clear", "sort", "scroll 5", "ensure 12"}));
    EXPECT_GT(Rig.List.FocusCalls, 0);

    // Reading the position back returns the values just restored.
    EXPECT_EQ(Rig.Image.GetListPosition().TopIndex, 5);
    EXPECT_EQ(Rig.Image.GetListPosition().FocusIndex, 12);
}

TEST_F(FacadeList, PositionPastTheEndIsClampedToTheLastRow)
{
    Builder b;
    b.AddFile("ONE", Pattern(1));
    Open(b);
    // Only two rows exist, ".." and ONE, so both values of 40 fall past the end and focus goes to
    // the last row, index 1.
    Rig.Image.ReadCatalog(ListPosition(40, 40));
    EXPECT_EQ(Rig.List.GetFocusedItem(), 1);
}

TEST_F(FacadeList, ListPositionWithoutFocusIsTheTopRow)
{
    Builder b;
    for (int i = 0; i < 20; ++i)
        b.AddFile("F" + std::to_string(10 + i), Pattern(1));
    Open(b);
    // Clearing every state removes the focus, so GetListPosition falls back to the top row, 7, for
    // FocusIndex.
    for (auto& row : Rig.List.Rows)
        row.State = 0;
    Rig.List.TopIndex = 7;
    const ListPosition pos = Rig.Image.GetListPosition();
    EXPECT_EQ(pos.TopIndex, 7);
    EXPECT_EQ(pos.FocusIndex, 7);
}

TEST_F(FacadeList, CatalogReadFailureShowsTheCodeAndLeavesTheListEmpty)
{
    Builder b;
    b.AddFile("F", Pattern(1));
    Open(b);
    Rig.Window.Clear();
    // The test handler fails only the next catalog load, with a read error.
    Handler().FailNext(testfs::Op::LoadCatalog, IMAGE_ERROR_READ);
    EXPECT_FALSE(Rig.Image.ReadCatalog(ListPosition(0, 0)));
    EXPECT_EQ(Rig.List.GetItemCount(), 0);
    // Exactly one event is expected: an error with message-box type 0 carrying IMAGE_ERROR_READ,
    // and no path or space text.
    ASSERT_EQ(Rig.Window.Events.size(), 1u);
    EXPECT_EQ(Rig.Window.Events[0].What, testkit::WindowEvent::Error);
    EXPECT_EQ(Rig.Window.Events[0].MbType, 0u);
    EXPECT_EQ(Rig.Window.Events[0].ErrorRef, uint32_t(IMAGE_ERROR_READ));
}

TEST_F(FacadeList, ImageThatCannotBeOpenedShowsNotOpenWhenListed)
{
    // The file does not exist, yet the handler is still created. Caps are nonzero and the image
    // counts as open, but listing reports IMAGE_ERROR_NOT_OPEN.
    const uint32_t caps = Rig.Open(Dir / "missing.img", OS_MKDOS, FactoryOf<CTestHandler>(testfs::Options{}));
    EXPECT_NE(caps, 0u);
    EXPECT_TRUE(Rig.Image.IsImageOpen());
    EXPECT_EQ(Rig.Window.Errors(), (std::vector<uint32_t>{IMAGE_ERROR_NOT_OPEN}));
    EXPECT_EQ(Rig.List.GetItemCount(), 0);
}

TEST_F(FacadeList, NoHandlerForTheTypeGivesNoCapabilities)
{
    Builder b;
    const auto p = Save(b);
    // With a factory that returns null, Open gives zero capabilities and no open image, and column
    // setup also returns zero.
    const uint32_t caps = Rig.Open(p, OS_NORD, [](const ParseResult&) { return nullptr; });
    EXPECT_EQ(caps, 0u);
    EXPECT_FALSE(Rig.Image.IsImageOpen());
    EXPECT_EQ(Rig.Image.SetupColumnsAndCaps(), 0u);
}

TEST_F(FacadeList, CapabilitiesAndOsNameComeFromTheOpenHandler)
{
    Builder b;
    EXPECT_EQ(Open(b), uint32_t(CAP_EXTRACT | CAP_VIEW_TEXT | CAP_VIEW_SPRITE | CAP_ADD | CAP_DELETE | CAP_RENAME |
                               CAP_CHANGE_ADDRESS));
    // GetOSName(0) names the open handler's system, while a type argument names that type.
    EXPECT_EQ(Rig.Image.GetOSName(0), u"MKDOS");
    EXPECT_EQ(Rig.Image.GetOSName(OS_MICRODOS), u"MicroDOS");
    testfs::Options ro;
    ro.Writable = false;
    // A read-only handler keeps only extraction and the two viewers.
    EXPECT_EQ(Open(b, ro), uint32_t(CAP_EXTRACT | CAP_VIEW_TEXT | CAP_VIEW_SPRITE));
}

// One comparison case: two names and the expected sign of comparing A with B.
struct NameOrder {
    const char16_t* A;
    const char16_t* B;
    int Sign;
};

TEST(CompareNamesAsPaths, OrdersLikeHostPaths)
{
    // The cases show that backslash equals slash and that a separator sorts before "-". A trailing
    // slash, a drive prefix or a root prefix sorts after the plain name, uppercase Cyrillic comes
    // before lowercase, and an empty name comes first.
    const NameOrder cases[] = {
        {u"A", u"B", -1},     {u"B", u"a", -1},      {u"A", u"AB", -1},   {u"AB", u"A", 1},
        {u"A", u"A", 0},      {u"A/B", u"A-B", -1},  {u"A\\B", u"A/B", 0}, {u"A/B", u"A/C", -1},
        {u"A/", u"A", 1},     {u"C:X", u"X", 1},     {u"/X", u"X", 1},    {u"Я", u"я", -1},
        {u"", u"A", -1},      {u"A B", u"A", 1},
    };
    for (const auto& c : cases) {
        const int r = CompareNamesAsPaths(c.A, c.B);
        // The result is reduced to -1, 0 or 1, and the reverse comparison must give the opposite
        // sign.
        EXPECT_EQ((r > 0) - (r < 0), c.Sign) << ToUtf8(c.A) << " vs " << ToUtf8(c.B);
        const int back = CompareNamesAsPaths(c.B, c.A);
        EXPECT_EQ((back > 0) - (back < 0), -c.Sign);
    }
}

TEST(CompareCatalogItems, KindComesBeforeName)
{
    CatalogRecord up, dir, link, disk, file;
    up.Kind = KIND_UP;
    up.Name = u"zz";
    dir.Kind = KIND_DIR;
    dir.Name = u"zz";
    link.Kind = KIND_LINK;
    link.Name = u"a";
    disk.Kind = KIND_LOGDISK;
    disk.Name = u"a";
    file.Kind = KIND_FILE;
    file.Name = u"A";
    // Kinds are in ascending order while names run against it (up and dir are "zz", file is "A"),
    // so comparing names first would fail.
    const CatalogRecord* order[] = {&up, &dir, &link, &disk, &file};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_LT(CompareCatalogItems(intptr_t(order[i]), intptr_t(order[i + 1]), 0), 0) << i;
    EXPECT_EQ(CompareCatalogItems(intptr_t(&file), intptr_t(&file), 0), 0);
}

} // namespace
