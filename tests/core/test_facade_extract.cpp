// Extraction through the image facade: host names, ".bin" headers, logical
// disks, directory trees, "extractlog.txt", host failures and the folder
// boundary.
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "BKImage.h"
#include "BKMessages.h"
#include "BKStrings.h"
#include "FakeUi.h"
#include "HandlerKit.h"
#include "TestHandler.h"
#include "TestPaths.h"

using testfs::Builder;
using testfs::CTestHandler;
using testfs::Pattern;
using testkit::FacadeRig;
using testkit::FactoryOf;
using testkit::ReadFileBytes;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The checksum word of the long form, computed here from its definition:
// a sum of the bytes with end-around carry.
uint16_t Checksum(const Bytes& data)
{
    // The sum stays below 0x10000 after every byte: a byte adds at most 0xFF, so a single fold is
    // enough. For example, 0xFFFF plus 0x02 gives 0x10001, which folds to 0x0001 + 1 = 0x0002.
    uint32_t sum = 0;
    for (uint8_t b : data) {
        sum += b;
        if (sum >= 0x10000)
            sum = (sum & 0xFFFF) + 1;
    }
    return uint16_t(sum);
}

// Joins the parts in order. The header tests use it to assemble the expected bytes of a short or
// long form.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Little-endian word. For example, 01000 (0x0200) becomes {0x00, 0x02} and 10 becomes {0x0A,
// 0x00}.
Bytes Word(uint16_t w) { return {uint8_t(w), uint8_t(w >> 8)}; }

// Takes the string's characters only, with no terminator, so a 16-character padded name gives
// exactly 16 bytes.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string ReadText(const fs::path& p)
{
    const Bytes b = ReadFileBytes(p);
    return std::string(b.begin(), b.end());
}

// Fixture in which each test gets a fresh temporary Dir with an empty Out folder. Open writes the
// built image and opens it as OS_MKDOS through a CTestHandler. The tests then call Options and
// Extract on the opened image. Handler reaches that handler to inspect or fail its calls.
class FacadeExtract : public ::testing::Test {
protected:
    void SetUp() override
    {
        Out = Dir / "out";
        fs::create_directory(Out);
    }
    // The default image sits in Dir, outside Out, so Entries(Out) never sees it.
    // TheOpenImageIsNeverWrittenOver passes a path inside Out on purpose. The ASSERT_TRUE only
    // leaves this helper, not the test.
    void Open(const Builder& b, const fs::path& image = {})
    {
        ImagePath = image.empty() ? Dir / "disk.img" : image;
        ASSERT_TRUE(b.WriteTo(ImagePath));
        Rig.Open(ImagePath, OS_MKDOS, FactoryOf<CTestHandler>(testfs::Options{}));
    }
    // useLongBin is passed on as given, but HeaderFormsFollowTheOptions shows that it has no
    // effect without useBin. log turns on the writing of "extractlog.txt".
    void Options(bool useBin, bool useLongBin, bool log)
    {
        Rig.Image.SetUseBin(useBin);
        Rig.Image.SetUseLongBin(useLongBin);
        Rig.Image.SetUseAnalyseExtract(log);
    }
    // Selects the named rows in the listing, then extracts into folder, or into Out when folder is
    // empty. The result is the facade's count of selected rows, skipped rows included.
    int Extract(std::initializer_list<std::u16string> names, const fs::path& folder = {})
    {
        Rig.List.SelectNamed(names);
        return Rig.Image.ExtractSelected(folder.empty() ? Out : folder);
    }
    // The static_cast holds because each factory used here makes a CTestHandler or a class derived
    // from it.
    CTestHandler& Handler() { return *static_cast<CTestHandler*>(Rig.Image.GetFileSystem()); }
    // Lists one level only, sorted by byte value, so upper-case names come before lower-case ones
    // (for example "README.BIN" before "a_b_c.bin").
    std::vector<std::string> Entries(const fs::path& folder) const
    {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(folder))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }

    // Holds the image, Out and any outside folders a test makes.
    testkit::TempDir Dir;
    fs::path Out;
    fs::path ImagePath;
    FacadeRig Rig;
};

struct HeaderCase {
    bool UseBin;
    bool UseLongBin;
    const char* HostName;
    int Form; // 0 raw, 1 short, 2 long
};

// With useBin off, the output is raw even when useLongBin is on. The long form needs both flags.
TEST_F(FacadeExtract, HeaderFormsFollowTheOptions)
{
    const Bytes data = Pattern(10, 5);
    const HeaderCase cases[] = {
        {false, false, "GAME", 0},
        {false, true, "GAME", 0},
        {true, false, "GAME.bin", 1},
        {true, true, "GAME.bin", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.HostName + std::to_string(c.Form));
        // Out is emptied for each case so that Entries sees only this case's file.
        fs::remove_all(Out);
        fs::create_directory(Out);
        Builder b;
        b.AddFile("GAME", data, 01000);
        Open(b);
        Options(c.UseBin, c.UseLongBin, false);
        EXPECT_EQ(Extract({u"GAME"}), 1);
        EXPECT_EQ(Entries(Out), std::vector<std::string>{c.HostName});
        Bytes expected = data;
        // Short form: load word, then length word, then data. Here that is 00 02 0A 00 followed by
        // the 10 data bytes.
        if (c.Form == 1)
            expected = Concat({Word(01000), Word(10), data});
        // Long form: after the two words comes the name space-padded to 16 bytes, then the data,
        // then the checksum word, for 4 + 16 + 10 + 2 = 32 bytes.
        if (c.Form == 2)
            expected = Concat({Word(01000), Word(10), Text("GAME            "), data, Word(Checksum(data))});
        EXPECT_EQ(ReadFileBytes(Out / c.HostName), expected);
        EXPECT_TRUE(Rig.Window.Errors().empty());
    }
}

// 70000 does not fit a 16-bit length word, so BIG stays raw and gets no ".bin". 65535 does fit, so
// MAX.bin is 65535 + 4 = 65539 bytes, and its length word is FF FF at offsets 2 and 3.
TEST_F(FacadeExtract, OnlyFilesThatFitSixteenBitsGetAHeader)
{
    Builder b(320);
    b.AddFile("BIG", Pattern(70000));
    b.AddFile("MAX", Pattern(65535));
    Open(b);
    Options(true, false, false);
    Extract({u"BIG", u"MAX"});
    EXPECT_EQ(Entries(Out), (std::vector<std::string>{"BIG", "MAX.bin"}));
    EXPECT_EQ(ReadFileBytes(Out / "BIG"), Pattern(70000));
    const Bytes max = ReadFileBytes(Out / "MAX.bin");
    ASSERT_EQ(max.size(), 65539u);
    EXPECT_EQ(max[2], 0xFF);
    EXPECT_EQ(max[3], 0xFF);
}

// "README.BIN" already ends in the suffix, so none is added. "con" gets "#" before ".bin". Logical
// disks get ".dsk" unless the name already ends in it (A.DSK). ':' and '?' become '_'.
TEST_F(FacadeExtract, HostNamesGetTheirSuffixesOnce)
{
    Builder b(64);
    b.AddFile("README.BIN", Pattern(4));
    b.AddFile("con", Pattern(4));
    b.AddLogicalDisk("DISK1", Builder(8).Bytes());
    b.AddLogicalDisk("A.DSK", Builder(8).Bytes());
    b.AddFile("a:b?c", Pattern(4));
    Open(b);
    Options(true, true, false);
    Extract({u"README.BIN", u"con", u"DISK1", u"A.DSK", u"a:b?c"});
    EXPECT_EQ(Entries(Out), (std::vector<std::string>{"A.DSK", "DISK1.dsk", "README.BIN", "a_b_c.bin", "con#.bin"}));
    // Logical disks are raw images whatever the options.
    EXPECT_EQ(ReadFileBytes(Out / "DISK1.dsk"), Builder(8).Bytes());
}

// The empty long form is 2 + 2 + 16 + 2 = 22 bytes, with a zero length and the checksum of no
// bytes, which is 0. The second, raw extract goes to the free name "EMPTY" and still creates a
// zero-length file.
TEST_F(FacadeExtract, EmptyFileIsAHeaderWithZeroLengthAndChecksum)
{
    Builder b;
    b.AddFile("EMPTY", {}, 0);
    Open(b);
    Options(true, true, false);
    Extract({u"EMPTY"});
    EXPECT_EQ(ReadFileBytes(Out / "EMPTY.bin"), Concat({Word(0), Word(0), Text("EMPTY           "), Word(0)}));
    Options(false, false, false);
    Extract({u"EMPTY"});
    EXPECT_TRUE(fs::exists(Out / "EMPTY"));
    EXPECT_EQ(fs::file_size(Out / "EMPTY"), 0u);
}

// The last argument of AddDir and AddFile puts an entry in catalog 1 (DIR) or 2 (SUB). TOP is not
// selected, so only DIR is extracted. The link LNK writes nothing. Each folder gets its own log
// holding only its own files.
TEST_F(FacadeExtract, TreesBecomeFoldersWithTheirOwnLogs)
{
    Builder b(64);
    b.AddDir("DIR", 1);
    b.AddDir("SUB", 2, 1);
    b.AddFile("X", Pattern(20), 01000, 1);
    b.AddFile("Y", Pattern(30), 02000, 2);
    b.AddLink("LNK", 1, 1);
    b.AddFile("TOP", Pattern(3));
    Open(b);
    // Because the folder already exists, no "DIR (1)" appears.
    fs::create_directory(Out / "DIR"); // an existing folder is used as it is
    Options(false, false, true);
    // ".." counts toward the 2 even though nothing is written for it.
    EXPECT_EQ(Extract({u"DIR", u".."}), 2); // the count of selected rows
    EXPECT_TRUE(Rig.Window.Errors().empty());
    EXPECT_EQ(Entries(Out), std::vector<std::string>{"DIR"});
    EXPECT_EQ(Entries(Out / "DIR"), (std::vector<std::string>{"SUB", "X", "extractlog.txt"}));
    EXPECT_EQ(Entries(Out / "DIR" / "SUB"), (std::vector<std::string>{"Y", "extractlog.txt"}));
    EXPECT_EQ(ReadFileBytes(Out / "DIR" / "SUB" / "Y"), Pattern(30));
    // Each log line has the host name padded to 20 characters, a tab, the name padded to 16, then
    // load and length in six octal digits: 20 is 000024 and 30 is 000036. The start equals the
    // load here because the load is above 0770.
    EXPECT_EQ(ReadText(Out / "DIR" / "extractlog.txt"),
              "X                   :\tX               \tload:001000\tlen:000024\tstart:001000\n");
    EXPECT_EQ(ReadText(Out / "DIR" / "SUB" / "extractlog.txt"),
              "Y                   :\tY               \tload:002000\tlen:000036\tstart:002000\n");
    // Once the walk ends, the handler is back at the root with an empty directory stack.
    EXPECT_EQ(Handler().GetCurrentDir(), 0);
    EXPECT_TRUE(Handler().GetDirStack().empty());

    // The listing still works where it was.
    Rig.Activate(u"DIR");
    // Entering DIR afterwards lists its rows, so the walk left the listing's directory state
    // usable.
    EXPECT_EQ(Rig.Names(), (std::vector<std::u16string>{u"..", u"SUB", u"LNK", u"X"}));
}

// The second run appends to the existing log. The host name is padded by characters, not UTF-8
// bytes: "ИГРА.bin" is 8 characters plus 12 spaces. "A VERY LONG NAME.bin" is already 20
// characters, so it gets no padding.
TEST_F(FacadeExtract, LogLinesAppendInUtf8WithThePaddedNames)
{
    Builder b;
    b.AddFile("ИГРА", Pattern(8), 01000);
    b.AddFile("A VERY LONG NAME", Pattern(8), 040);
    Open(b);
    Options(true, false, true);
    Extract({u"ИГРА", u"A VERY LONG NAME"});
    Extract({u"ИГРА"});
    EXPECT_EQ(ReadText(Out / "extractlog.txt"),
              "A VERY LONG NAME.bin:\tA VERY LONG NAME\tload:000040\tlen:000010\tstart:000000\n"
              "ИГРА.bin            :\tИГРА            \tload:001000\tlen:000010\tstart:001000\n"
              "ИГРА.bin            :\tИГРА            \tload:001000\tlen:000010\tstart:001000\n");
}

struct StartCase {
    uint16_t Load;
    uint16_t Length;
    bool Equal; // the three words agree
    bool UseBin;
    bool UseLongBin;
    const char* Start;
};

// Each case places three words near BK address 0770 inside the file data. The logged start is
// 001234 only when all three words land within the data and agree. Otherwise the expected start is
// the load address, or 000000 in the load-040 case.
TEST_F(FacadeExtract, LoggedStartAddressComesFromTheWordsAt770)
{
    const StartCase cases[] = {
        {0500, 01000, true, false, false, "001234"}, {0500, 01000, false, false, false, "000500"},
        {0500, 01000, true, true, false, "001234"},  {0500, 01000, true, true, true, "001234"},
        {0501, 01000, true, false, false, "001234"}, {0300, 0476, true, false, false, "001234"},
        {0300, 0475, true, false, false, "000300"},  {0772, 01000, true, false, false, "000772"},
        {040, 01000, true, false, false, "000000"},  {01000, 01000, true, false, false, "001000"},
        // Odd load address whose read-back runs one byte past the data:
        // no start address, and no error.
        {0501, 0275, true, false, false, "000501"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Load) + " " + std::to_string(c.Length) + " " + c.Start);
        fs::remove_all(Out);
        fs::create_directory(Out);
        Bytes data(c.Length, 0x11);
        // Offset of BK 0770 (or 0771 for an odd load) within the data. For example, 0500 gives
        // 0270 and 0501 gives 0270. For loads 0772 and 01000 the unsigned subtraction wraps to a
        // huge value, so no word is written and the start falls back to the load.
        const size_t at = ((c.Load & 1) ? 0771u : 0770u) - c.Load;
        // Stops before any word whose high byte would pass the end. For 0300/0475: at = 0470, and
        // the third word would need byte 0475, which equals the size, so only two words land and
        // the start is 000300.
        for (size_t i = 0; i < 3 && at + 2 * i + 1 < data.size(); ++i) {
            // With Equal false, the first word is 01234 and the next two are 01235 and 01236.
            const uint16_t w = c.Equal || i == 0 ? 01234 : uint16_t(01234 + i);
            data[at + 2 * i] = uint8_t(w);
            data[at + 2 * i + 1] = uint8_t(w >> 8);
        }
        Builder b;
        b.AddFile("F", data, c.Load);
        Open(b);
        // Cleared so that Errors reflects this case alone.
        Rig.Window.Clear();
        Options(c.UseBin, c.UseLongBin, true);
        Extract({u"F"});
        EXPECT_TRUE(Rig.Window.Errors().empty());
        const std::string log = ReadText(Out / "extractlog.txt");
        // The log holds one line, so matching "start:" up to the newline checks the whole start
        // field.
        EXPECT_NE(log.find(std::string("start:") + c.Start + "\n"), std::string::npos) << log;
    }
}

// The disk is raw even with both header options on, so no header offset applies. With the load at
// 0500, BK 0770 is disk byte 0270. The bytes 0x9C, 0x02 form the word 0x029C, which is 01234.
TEST_F(FacadeExtract, LogicalDiskLogReadsWithoutHeaderOffset)
{
    // Loaded at 500: BK address 770 is byte 270 of the disk (octal).
    Builder disk(8);
    for (size_t at : {0270u, 0272u, 0274u}) {
        disk.Bytes()[at] = 0x9C; // 01234
        disk.Bytes()[at + 1] = 0x02;
    }
    Builder b(64);
    const int slot = b.AddLogicalDisk("LD", disk.Bytes());
    // Bytes 20 and 21 of the catalog entry hold the load word, as the logged "load:000500" shows.
    b.Entry(slot)[20] = 0500 & 0xFF;
    b.Entry(slot)[21] = 0500 >> 8;
    Open(b);
    Options(true, true, true);
    Extract({u"LD"});
    EXPECT_EQ(ReadText(Out / "extractlog.txt"),
              "LD.dsk              :\tLD              \tload:000500\tlen:010000\tstart:001234\n");
}

// The image is named disk.dsk inside Out, which is exactly the host name the logical disk "disk"
// would get. The extract therefore takes "disk (1).dsk" and leaves the image's bytes unchanged.
TEST_F(FacadeExtract, TheOpenImageIsNeverWrittenOver)
{
    Builder b(64);
    b.AddLogicalDisk("disk", Builder(8).Bytes());
    const fs::path image = Out / "disk.dsk";
    Open(b, image);
    const Bytes before = ReadFileBytes(image);
    Extract({u"disk"});
    EXPECT_EQ(ReadFileBytes(image), before);
    EXPECT_EQ(ReadFileBytes(Out / "disk (1).dsk"), Builder(8).Bytes());
    EXPECT_TRUE(Rig.Window.Errors().empty());
}

// The file named "extractlog.txt" takes "extractlog (1).txt", with the number put before the
// extension, and the real log keeps its own name. In the log, the 18-character host name is padded
// to 20.
TEST_F(FacadeExtract, AFileNamedLikeTheLogDoesNotReplaceIt)
{
    Builder b;
    b.AddFile("extractlog.txt", Text("payload"));
    b.AddFile("OTHER", Pattern(3));
    Open(b);
    Options(false, false, true);
    Extract({u"OTHER", u"extractlog.txt"});
    EXPECT_EQ(ReadText(Out / "extractlog (1).txt"), "payload");
    const std::string log = ReadText(Out / "extractlog.txt");
    EXPECT_NE(log.find("OTHER "), std::string::npos);
    EXPECT_NE(log.find("extractlog (1).txt  :\textractlog.txt  \t"), std::string::npos) << log;
}

// GAME is a link to a file outside Out and DIR is a link to a folder outside it. Extraction writes
// to "GAME (1)" and "DIR (1)" instead, so nothing appears in or changes outside.
TEST_F(FacadeExtract, SymbolicLinksInTheTargetAreNotFollowed)
{
    const fs::path outside = Dir / "outside";
    fs::create_directory(outside);
    std::ofstream(outside / "victim") << "keep";
    fs::create_symlink(outside / "victim", Out / "GAME");
    fs::create_directory_symlink(outside, Out / "DIR");
    Builder b;
    b.AddFile("GAME", Text("new"));
    b.AddDir("DIR", 1);
    b.AddFile("INNER", Text("in"), 01000, 1);
    Open(b);
    Extract({u"GAME", u"DIR"});
    EXPECT_EQ(ReadText(outside / "victim"), "keep");
    EXPECT_EQ(Entries(outside), std::vector<std::string>{"victim"});
    EXPECT_EQ(ReadText(Out / "GAME (1)"), "new");
    EXPECT_EQ(ReadText(Out / "DIR (1)" / "INNER"), "in");
}

// Every case makes writing each 100-byte file fail, or makes creating DIR/A fail. The walk in DIR
// stops at the first failure, but the next selected row is still tried.
TEST_F(FacadeExtract, HostFailuresAreShownOnceAndEndTheWalk)
{
    Builder b;
    b.AddDir("DIR", 1);
    b.AddFile("A", Pattern(100), 01000, 1);
    b.AddFile("B", Pattern(100), 01000, 1);
    b.AddFile("TOP", Pattern(100));
    Open(b);

    struct Case {
        const char* What;
        std::function<void(testkit::FaultyHostFs&)> Arm;
        uint32_t Error;
    };
    const Case cases[] = {
        {"short write", [](auto& h) { h.WriteLimit = 50; }, IMAGE_ERROR_WRITE},
        {"flush", [](auto& h) { h.FailFlush = true; }, IMAGE_ERROR_WRITE},
        {"close", [](auto& h) { h.FailClose = true; }, IMAGE_ERROR_WRITE},
        {"create", [this](auto& h) { h.FailOpen.insert(Out / "DIR" / "A"); }, IMAGE_ERROR_CREATE_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(Out);
        fs::create_directory(Out);
        // A fresh FaultyHostFs drops the faults armed by the previous case.
        Rig.Host = testkit::FaultyHostFs();
        c.Arm(Rig.Host);
        Rig.Window.Clear();
        Extract({u"DIR", u"TOP"});
        // A write fault hits both A and TOP, giving two errors. The create fault is set for DIR/A
        // only, giving one.
        const std::vector<uint32_t> expected =
            c.Error == IMAGE_ERROR_CREATE_FAILED ? std::vector<uint32_t>{c.Error}
                                                 : std::vector<uint32_t>{c.Error, c.Error};
        // A in DIR fails (B is not tried); TOP, another selected row, is still tried.
        EXPECT_EQ(Rig.Window.Errors(), expected);
        EXPECT_FALSE(fs::exists(Out / "DIR" / "B"));
        EXPECT_TRUE(fs::exists(Out / "TOP"));
        // The handler is back at the root even after the walk stopped early.
        EXPECT_EQ(Handler().GetCurrentDir(), 0);
    }
}

// Making DIR fails first, then creating A inside the missing folder fails. The two errors come in
// that order.
TEST_F(FacadeExtract, FolderThatCannotBeMadeFailsItsFirstFile)
{
    Builder b;
    b.AddDir("DIR", 1);
    b.AddFile("A", Pattern(10), 01000, 1);
    Open(b);
    Rig.Host.FailMkdir.insert(Out / "DIR");
    Extract({u"DIR"});
    EXPECT_EQ(Rig.Window.Errors(), (std::vector<uint32_t>{IMAGE_ERROR_MKDIR_FAILED, IMAGE_ERROR_CREATE_FAILED}));
}

// The host file is created before the handler reads. When the read fails, it is left at zero bytes
// and the error is shown once.
TEST_F(FacadeExtract, HandlerReadFailureLeavesAnEmptyHostFile)
{
    Builder b;
    b.AddFile("F", Pattern(10));
    Open(b);
    Handler().FailNext(testfs::Op::LoadFileData, IMAGE_ERROR_READ);
    Extract({u"F"});
    EXPECT_EQ(Rig.Window.Errors(), (std::vector<uint32_t>{IMAGE_ERROR_READ}));
    EXPECT_EQ(fs::file_size(Out / "F"), 0u);
}

// When ChangeDirectory fails, the only error is that code, and Out stays empty, with no folder
// left for DIR.
TEST_F(FacadeExtract, DirectoryThatCannotBeEnteredIsNotWalked)
{
    Builder b;
    b.AddDir("DIR", 1);
    b.AddFile("ROOTFILE", Pattern(10));
    Open(b);
    Handler().FailNext(testfs::Op::ChangeDirectory, IMAGE_ERROR_NOT_A_DIR);
    Extract({u"DIR"});
    EXPECT_EQ(Rig.Window.Errors(), (std::vector<uint32_t>{IMAGE_ERROR_NOT_A_DIR}));
    EXPECT_TRUE(Entries(Out).empty());
}

// SELF's catalog number is the root's, so entering it leads back to the root. That is reported as
// a broken catalog: nothing is written and the handler ends at the root.
TEST_F(FacadeExtract, CatalogThatLeadsBackToTheRootEndsWithAnError)
{
    Builder b;
    b.AddDir("SELF", 0); // its number is the root's
    b.AddFile("F", Pattern(10));
    Open(b);
    Extract({u"SELF"});
    EXPECT_EQ(Rig.Window.Errors(), (std::vector<uint32_t>{IMAGE_ERROR_CATALOG_BROKEN}));
    EXPECT_TRUE(Entries(Out).empty());
    EXPECT_EQ(Handler().GetCurrentDir(), 0);
}

// The link and the up row both count as selected but write nothing and raise no error. An empty
// selection returns 0.
TEST_F(FacadeExtract, LinksAndTheUpRowAreSkipped)
{
    Builder b;
    b.AddDir("DIR", 1);
    b.AddLink("LNK", 1);
    Open(b);
    EXPECT_EQ(Extract({u"LNK", u".."}), 2);
    EXPECT_TRUE(Entries(Out).empty());
    EXPECT_TRUE(Rig.Window.Errors().empty());
    EXPECT_EQ(Extract({}), 0);
}

// ---- Deleted entries -------------------------------------------------------------

// The entry of slot points at block 0, which holds no file data: the
// handler fails to read it.
int Unreadable(Builder& b, int slot)
{
    // Bytes 22 and 23 of the entry are its first data block. The slot is returned so the call can
    // be wrapped by MarkDeleted.
    b.Entry(slot)[22] = 0;
    b.Entry(slot)[23] = 0;
    return slot;
}

// Deleted entries under a walked directory are skipped without being read, whether readable (A3),
// unreadable (A2) or a directory (GONE). A selected deleted directory (OLD) is not walked either.
// Only A1 and A4 reach LoadFileData.
TEST_F(FacadeExtract, DeletedChildrenAreNotPartOfTheTree)
{
    Builder b;
    b.AddDir("DIR", 1);
    b.AddFile("A1", Pattern(10, 1), 01000, 1);
    b.MarkDeleted(Unreadable(b, b.AddFile("A2", Pattern(700, 2), 01000, 1)));
    b.MarkDeleted(b.AddDir("GONE", 2, 1)); // a removed directory cannot be entered
    b.MarkDeleted(b.AddFile("A3", Pattern(10, 3), 01000, 1)); // readable, still not extracted
    b.AddFile("A4", Pattern(10, 4), 01000, 1);
    b.MarkDeleted(b.AddDir("OLD", 3)); // selected itself: nothing to walk
    Open(b);
    Extract({u"DIR", u"OLD"});
    EXPECT_TRUE(Rig.Window.Errors().empty());
    EXPECT_TRUE(Rig.Window.Questions().empty());
    EXPECT_EQ(Entries(Out), std::vector<std::string>{"DIR"});
    EXPECT_EQ(Entries(Out / "DIR"), (std::vector<std::string>{"A1", "A4"}));
    EXPECT_EQ(ReadFileBytes(Out / "DIR" / "A4"), Pattern(10, 4));
    EXPECT_EQ(Handler().Calls(testfs::Op::LoadFileData), 2);
    EXPECT_EQ(Handler().GetCurrentDir(), 0);
}

// Deleted entries whose first data block is 0 fail to read, each with the
// code its name gives.
class CDeletedReadFailures : public CTestHandler {
public:
    using CTestHandler::CTestHandler;
    // Deleted records whose name is in Codes fail with that code. Every other record is handled by
    // CTestHandler. Codes is static, so the instance the factory makes sees it.
    bool LoadFileData(CatalogRecord& rec, uint8_t* buffer) override
    {
        const auto it = Codes.find(rec.Name);
        if ((rec.Attr & ATTR_DELETED) && it != Codes.end()) {
            LastError = it->second;
            return false;
        }
        return CTestHandler::LoadFileData(rec, buffer);
    }
    inline static std::map<std::u16string, int32_t> Codes = {
        {u"LOST2", IMAGE_ERROR_READ}, {u"LOST3", IMAGE_ERROR_FILE_NOT_FOUND}};
};

// Builds the expected notice from a count and the plural phrase that goes with it.
std::u16string Unrecovered(int count, const std::u16string& words)
{
    return u"Не удалось восстановить " + FormatWide(u"%d", count) + u" " + words + u".";
}

// Here the deleted files are selected themselves, so they are tried. RECOV reads and is written
// with a long header. LOST1 through LOST4 each fail in a different way, and together they give a
// single exclamation notice counting 4 and no errors.
TEST_F(FacadeExtract, DeletedFilesThatCannotBeReadLeaveNoHostFileAndOneNotice)
{
    Builder b;
    b.AddFile("GOOD", Pattern(10, 1));
    b.MarkDeleted(b.AddFile("RECOV", Pattern(700, 2)));
    b.MarkDeleted(Unreadable(b, b.AddFile("LOST1", Pattern(10, 3))));
    b.MarkDeleted(b.AddFile("LOST2", Pattern(10, 4)));
    b.MarkDeleted(b.AddFile("LOST3", Pattern(10, 5)));
    b.MarkDeleted(b.AddFile("LOST4", Pattern(10, 6)));
    // LOST4 is slot 5, the sixth entry added. Bytes 24 and 27 of its entry are set so that its
    // length exceeds the disk.
    b.Entry(5)[24] = 0xFF; // LOST4: longer than the whole disk
    b.Entry(5)[27] = 0x7F;
    ImagePath = Dir / "disk.img";
    ASSERT_TRUE(b.WriteTo(ImagePath));
    Rig.Open(ImagePath, OS_MKDOS, FactoryOf<CDeletedReadFailures>(testfs::Options{}));
    Options(true, true, true);
    Rig.List.SelectNamed({u"GOOD", u"RECOV", u"LOST1", u"LOST2", u"LOST3", u"LOST4"});
    Rig.Image.ExtractSelected(Out);
    EXPECT_TRUE(Rig.Window.Errors().empty());
    const auto notices = Rig.Window.Of(testkit::WindowEvent::Message);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Text, Unrecovered(4, u"удалённых файла"));
    EXPECT_EQ(notices[0].MbType, uint32_t(BK_MB_OK | BK_MB_ICONEXCLAMATION));
    EXPECT_EQ(Entries(Out), (std::vector<std::string>{"GOOD.bin", "RECOV.bin", "extractlog.txt"}));
    const Bytes recovered = ReadFileBytes(Out / "RECOV.bin");
    // The long form adds 20 header bytes (two words plus the 16-byte name) and a 2-byte checksum,
    // so 700 + 22.
    ASSERT_EQ(recovered.size(), 700u + 22u);
    EXPECT_EQ(Bytes(recovered.begin() + 20, recovered.end() - 2), Pattern(700, 2));

    // A run without such entries shows nothing.
    Rig.Window.Clear();
    // With no unreadable deleted entries selected, there is no notice.
    Extract({u"GOOD", u"RECOV"});
    EXPECT_TRUE(Rig.Window.Questions().empty());
    EXPECT_TRUE(Rig.Window.Errors().empty());
}

// The phrase follows the count: 1 and 21 take one form, 2 and 22 another, and 5 and 11 a third.
TEST_F(FacadeExtract, TheNoticeCountsInRussianPluralForms)
{
    struct Case {
        int Count;
        const char16_t* Words;
    };
    const Case cases[] = {{1, u"удалённый файл"},   {2, u"удалённых файла"},  {5, u"удалённых файлов"},
                          {11, u"удалённых файлов"}, {21, u"удалённый файл"}, {22, u"удалённых файла"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count);
        Builder b;
        std::vector<std::u16string> names;
        for (int i = 0; i < c.Count; ++i) {
            b.MarkDeleted(Unreadable(b, b.AddFile("D" + std::to_string(i), Pattern(10))));
            names.push_back(u"D" + FormatWide(u"%d", i));
        }
        Open(b);
        Rig.Window.Clear();
        for (const auto& name : names)
            Rig.List.Rows[size_t(Rig.List.Find(name))].State |= BK_LVIS_SELECTED;
        Rig.Image.ExtractSelected(Out);
        EXPECT_EQ(Rig.Window.Questions(), std::vector<std::u16string>{Unrecovered(c.Count, c.Words)});
        // All entries are unreadable deleted files, so nothing is written.
        EXPECT_TRUE(Entries(Out).empty());
    }
}

// FailNext makes LIVE's read fail. That failure is shown as an error and leaves LIVE at zero
// bytes. DEAD is only counted in the notice and leaves no host file.
TEST_F(FacadeExtract, LiveFilesKeepTheirOwnErrorReporting)
{
    Builder b;
    b.AddFile("LIVE", Pattern(10));
    b.MarkDeleted(Unreadable(b, b.AddFile("DEAD", Pattern(10))));
    Open(b);
    Handler().FailNext(testfs::Op::LoadFileData, IMAGE_ERROR_READ);
    Extract({u"LIVE", u"DEAD"});
    EXPECT_EQ(Rig.Window.Errors(), (std::vector<uint32_t>{IMAGE_ERROR_READ}));
    EXPECT_EQ(Rig.Window.Questions(), std::vector<std::u16string>{Unrecovered(1, u"удалённый файл")});
    EXPECT_EQ(Entries(Out), std::vector<std::string>{"LIVE"});
    EXPECT_EQ(fs::file_size(Out / "LIVE"), 0u);
}

// A live entry keeps the plain name and a deleted one gets a numbered name, even when the deleted
// one comes first: GAME.COD stays with the live file and the deleted one becomes "GAME (1).COD".
// The host files OLD and OLD (1) are kept.
TEST_F(FacadeExtract, DeletedEntryNeverReplacesAHostFile)
{
    Builder b;
    // The deleted entries come first in the catalog and in the selection.
    b.MarkDeleted(b.AddFile("GAME.COD", Pattern(20, 1)));
    b.AddFile("GAME.COD", Pattern(30, 2));
    b.MarkDeleted(b.AddFile("OLD", Pattern(40, 3)));
    b.MarkDeleted(b.AddFile("OLD", Pattern(50, 4)));
    b.MarkDeleted(b.AddFile("NEW", Pattern(60, 5)));
    b.AddDir("DIR", 1);
    b.MarkDeleted(b.AddFile("DIR", Pattern(70, 6)));
    Open(b);
    { std::ofstream(Out / "OLD") << "host"; }
    { std::ofstream(Out / "OLD (1)") << "host too"; }
    // Every row is selected, including the deleted ones and DIR.
    for (auto& row : Rig.List.Rows)
        row.State |= BK_LVIS_SELECTED;
    Rig.Image.ExtractSelected(Out);
    EXPECT_TRUE(Rig.Window.Errors().empty());
    EXPECT_EQ(ReadFileBytes(Out / "GAME.COD"), Pattern(30, 2));
    EXPECT_EQ(ReadFileBytes(Out / "GAME (1).COD"), Pattern(20, 1));
    EXPECT_EQ(ReadText(Out / "OLD"), "host");
    EXPECT_EQ(ReadText(Out / "OLD (1)"), "host too");
    // The two deleted OLD entries, each under a name of its own.
    const std::set<Bytes> olds = {ReadFileBytes(Out / "OLD (2)"), ReadFileBytes(Out / "OLD (3)")};
    EXPECT_EQ(olds, (std::set<Bytes>{Pattern(40, 3), Pattern(50, 4)}));
    EXPECT_EQ(ReadFileBytes(Out / "NEW"), Pattern(60, 5));
    EXPECT_TRUE(fs::is_directory(Out / "DIR"));
    // The live directory keeps "DIR", and the deleted file with that name takes "DIR (1)".
    EXPECT_EQ(ReadFileBytes(Out / "DIR (1)"), Pattern(70, 6));
}

} // namespace
