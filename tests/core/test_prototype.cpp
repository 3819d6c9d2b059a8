// The handler base class: arithmetic, block I/O, directory numbers, the ".."
// record, directory movement, listings, the space line, opening; and the
// test file system handler that the facade's tests stand on.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "TestHandler.h"
#include "BKCharset.h"
#include "TestPaths.h"
#include "imgos/BKFloppyImage_Prototype.h"
#include "posix/MediumHooks.h"

namespace {

// Value planted in LastError, or in the field CurrentDir is copied into, so a test can tell
// whether a call wrote it; any real error code or directory number replaces it.
constexpr int32_t SENTINEL = 12345;

// The base class with its protected parts reachable from the tests.
class CProbe : public CBKFloppyImage_Prototype {
public:
    // Sets BlockSize after the base constructor runs, so the same probe can exercise both 512- and
    // 1024-byte block arithmetic and offsets.
    explicit CProbe(const ParseResult& r, uint32_t blockSize = 512) : CBKFloppyImage_Prototype(r)
    {
        BlockSize = blockSize;
    }
    using CBKFloppyImage_Prototype::AddUpLink;
    using CBKFloppyImage_Prototype::AllocDirNumber;
    using CBKFloppyImage_Prototype::DirectoryExists;
    using CBKFloppyImage_Prototype::MarkDirNumber;
    using CBKFloppyImage_Prototype::ReadSeq;
    using CBKFloppyImage_Prototype::SeekAndRead;
    using CBKFloppyImage_Prototype::SeekAndWrite;
    using CBKFloppyImage_Prototype::SeekBlock;
    using CBKFloppyImage_Prototype::StoreCatalog;
    using CBKFloppyImage_Prototype::WriteSeq;
    using CBKFloppyImage_Prototype::MakeDirectory;

    // Direct access to the shared catalog state, so tests can plant counters, directory numbers
    // and catalog rows before calling the method under test.
    CatalogState& S() { return State; }
    // Current sequential position in sectors, which SeekBlock sets and ReadSeq and WriteSeq
    // advance.
    uint64_t Seq() const { return SeqSector; }
    // Depth of the saved listing positions; it is zero again once every nested listing has been
    // left.
    size_t IterDepth() const { return IterStack.size(); }
    // The four flags feed GetCapabilities. With all four true the word is 0x13F; with only delete
    // it is 0x017. So the base bits are 0x007, delete adds 0x010, and the other three add 0x138
    // between them.
    void SetCaps(bool add, bool del, bool ren, bool addr)
    {
        CanAdd = add;
        CanDelete = del;
        CanRename = ren;
        CanChangeAddress = addr;
    }
    // Lets a test plant SENTINEL so it can check whether a later call overwrote the error code.
    void SetLastError(int32_t e) { LastError = e; }

    // Counts EncodeEntry calls; ChangeDirectory calls it once even when it rejects the record.
    int encodeCalls = 0;
    int configureCalls = 0;
    // Holds SENTINEL until the first ConfigureDirectories call, so a test can see what CurrentDir
    // was at the moment of that call.
    int32_t currentDirAtConfigure = SENTINEL;

protected:
    // Counts calls and changes nothing in the record, so the base ChangeDirectory rules run on the
    // fields exactly as the test set them.
    void EncodeEntry(CatalogRecord&, bool) override { ++encodeCalls; }
    void ConfigureDirectories() override
    {
        ++configureCalls;
        // Records CurrentDir at configure time; OpenImage is expected to have reset it to 0
        // already.
        currentDirAtConfigure = State.CurrentDir;
    }
};

// The probe with a directory that exists whatever its name.
class CDirProbe : public CProbe {
public:
    using CProbe::CProbe;

protected:
    // Accepts any record and reports OK, so ChangeDirectory can move into numbered directories
    // without an on-disk catalog.
    bool DirectoryExists(CatalogRecord&) override
    {
        LastError = IMAGE_ERROR_OK;
        return true;
    }
};

// An image whose sector i begins with the 32-bit number i; the rest is 0.
std::vector<uint8_t> TaggedImage(uint32_t sectors)
{
    // Every byte outside the 4-byte tags stays zero. Comparing the whole file with TaggedImage(40)
    // afterwards therefore proves that no write landed anywhere.
    std::vector<uint8_t> v(size_t(sectors) * 512, 0);
    for (uint32_t i = 0; i < sectors; ++i)
        std::memcpy(&v[size_t(i) * 512], &i, 4);
    return v;
}

void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as bytes; an empty iterator stands for end of stream.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t TagOf(const uint8_t* sector)
{
    uint32_t v;
    std::memcpy(&v, sector, 4);
    return v;
}

ParseResult ImageAt(const std::filesystem::path& p, uint32_t baseOffset = 0, uint32_t size = 0)
{
    ParseResult r;
    r.ImagePath = p;
    r.BaseOffset = baseOffset;
    // A size of 0 means the logical disk spans the whole file, taken from its current size on
    // disk.
    r.ImageSize = size ? size : uint32_t(std::filesystem::file_size(p));
    r.OSType = OS_UNKNOWN;
    return r;
}

// Defaults give a real directory: KIND_DIR together with ATTR_DIR. ChangeDirectory rejects
// KIND_DIR without the attribute.
CatalogRecord DirRecord(int32_t num, uint32_t kind = KIND_DIR, uint32_t attr = ATTR_DIR)
{
    CatalogRecord r;
    r.Name = u"DIR";
    r.Attr = attr;
    r.Kind = kind;
    r.DirNum = num;
    return r;
}

// A ".." row leading to directory num. Its kind is KIND_UP, which ChangeDirectory treats as moving
// up and popping the stack.
CatalogRecord UpRecord(int32_t num)
{
    return DirRecord(num, KIND_UP);
}

class PrototypeIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = dir / "tagged.img";
        // Forty tagged sectors, 20480 bytes, written fresh before each test.
        WriteFile(image, TaggedImage(40));
    }
    testkit::TempDir dir;
    std::filesystem::path image;
};

} // namespace

// ---- Arithmetic ---------------------------------------------------------------

TEST(PrototypeArithmetic, RoundUpToSectorAndSectorsForLength)
{
    // Rounding goes up to whole 512-byte sectors. The largest case shows the result is 64-bit:
    // 0xFFFFFFFF rounds to 0x100000000, which is 0x800000 sectors.
    struct Case { uint64_t n, rounded; uint32_t sectors; };
    const Case cases[] = {
        {0, 0, 0}, {1, 512, 1}, {511, 512, 1}, {512, 512, 1}, {513, 1024, 2},
        {65536, 65536, 128}, {0xFFFFFFFFull, 0x100000000ull, 0x800000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CBKFloppyImage_Prototype::RoundUpToSector(c.n), c.rounded) << c.n;
        EXPECT_EQ(CBKFloppyImage_Prototype::SectorsForLength(c.n), c.sectors) << c.n;
    }
}

TEST(PrototypeArithmetic, RoundToBlockFollowsBlockSize)
{
    // RoundToBlock and BlocksForLength use the probe's BlockSize, not 512. For example, 65535
    // bytes at 1024 round to 65536, which is 64 blocks.
    struct Case { uint32_t blockSize; int32_t length, rounded, blocks; };
    const Case cases[] = {
        {512, 0, 0, 0},   {512, 1, 512, 1},     {512, 512, 512, 1}, {512, 513, 1024, 2},
        {1024, 0, 0, 0},  {1024, 1, 1024, 1},   {1024, 1024, 1024, 1}, {1024, 1025, 2048, 2},
        {1024, 65535, 65536, 64},
    };
    for (const Case& c : cases) {
        CProbe p(ParseResult{}, c.blockSize);
        EXPECT_EQ(p.RoundToBlock(c.length), c.rounded) << c.blockSize << " " << c.length;
        EXPECT_EQ(p.BlocksForLength(c.length), c.blocks) << c.blockSize << " " << c.length;
    }
}

// ---- Block I/O --------------------------------------------------------------------

TEST_F(PrototypeIo, SeekBlockPlacesBlocksAtBaseOffsetWithBlockSize)
{
    struct Case { uint32_t baseOffset, blockSize, block, sector; };
    // Worked offsets: 0x1C00 is 7168 bytes, i.e. 14 sectors, so block 3 lands on sector 17. With
    // 1024-byte blocks, block 3 is byte 3072, i.e. sector 6. At base 0x1C00 with 1024-byte blocks,
    // block 2 is 7168 + 2048 = 9216, i.e. sector 18.
    const Case cases[] = {
        {0x1C00, 512, 0, 14}, {0x1C00, 512, 3, 17}, {0, 1024, 3, 6}, {0, 512, 3, 3}, {0x1C00, 1024, 2, 18},
    };
    const uint32_t fileSize = 40 * 512;
    for (const Case& c : cases) {
        // The logical size is cut by the base offset, so the extent ends exactly at the end of the
        // file.
        CProbe p(ImageAt(image, c.baseOffset, fileSize - c.baseOffset), c.blockSize);
        ASSERT_TRUE(p.OpenImage());
        // The buffer is larger than the 512 bytes read, so whole-sector transfers cannot overrun
        // it.
        std::vector<uint8_t> buf(1024);
        ASSERT_TRUE(p.SeekAndRead(c.block, buf.data(), 512));
        EXPECT_EQ(TagOf(buf.data()), c.sector) << c.baseOffset << "/" << c.blockSize << "/" << c.block;
    }
}

TEST_F(PrototypeIo, SequentialTransfersAdvanceAndKeepPositionOnFailure)
{
    CProbe p(ImageAt(image));
    ASSERT_TRUE(p.OpenImage());
    std::vector<uint8_t> buf(2048);
    // With 512-byte blocks, block 5 is sector 5.
    ASSERT_TRUE(p.SeekBlock(5));
    ASSERT_TRUE(p.ReadSeq(buf.data(), 1000));  // two whole sectors
    EXPECT_EQ(TagOf(&buf[0]), 5u);
    EXPECT_EQ(TagOf(&buf[512]), 6u);
    // The 1000-byte read moved two whole sectors, so the position advanced from 5 to 7, not by a
    // partial amount.
    EXPECT_EQ(p.Seq(), 7u);
    ASSERT_TRUE(p.ReadSeq(buf.data(), 512));
    EXPECT_EQ(TagOf(&buf[0]), 7u);

    // Past the end of the file: the read fails and the position stays.
    ASSERT_TRUE(p.SeekBlock(39));
    // Sector 39 is the last one; 1024 bytes would need sector 40, which the 40-sector file lacks.
    EXPECT_FALSE(p.ReadSeq(buf.data(), 1024));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_READ);
    EXPECT_EQ(p.Seq(), 39u);

    // Zero bytes: nothing moves, success.
    EXPECT_TRUE(p.ReadSeq(buf.data(), 0));
    EXPECT_EQ(p.Seq(), 39u);
}

TEST_F(PrototypeIo, WriteSeqWritesTheTailOfTheLastSectorFromTheBuffer)
{
    CProbe p(ImageAt(image));
    ASSERT_TRUE(p.OpenImage());
    std::vector<uint8_t> buf(512, 0xAA);
    std::memcpy(buf.data(), "HELLO", 5);
    // Only 5 bytes are asked for, yet a whole sector is written from the buffer. This is why the
    // 0xAA filler appears on disk and the position ends at 3.
    ASSERT_TRUE(p.SeekAndWrite(2, buf.data(), 5));
    EXPECT_EQ(p.Seq(), 3u);
    p.CloseImage();
    const auto bytes = ReadFile(image);
    EXPECT_EQ(std::memcmp(&bytes[1024], "HELLO", 5), 0);
    EXPECT_EQ(bytes[1024 + 5], 0xAA);
    EXPECT_EQ(bytes[1024 + 511], 0xAA);
    // Sector 3 still holds its original tag, so the write stopped at the end of sector 2.
    EXPECT_EQ(TagOf(&bytes[1536]), 3u);
}

TEST_F(PrototypeIo, BlockOffsetPastFourGigabytesIsAnErrorNotAWrap)
{
    // 0x400000 blocks of 1024 bytes is exactly 4 GiB: in 32 bits that would be
    // sector 0 of the image.
    CProbe p(ImageAt(image), 1024);
    ASSERT_TRUE(p.OpenImage());
    std::vector<uint8_t> buf(1024, 0xEE);
    // 0x400000 times 1024 is exactly 2^32 bytes; a 32-bit product would wrap to offset 0 and
    // overwrite sector 0.
    EXPECT_FALSE(p.SeekAndWrite(0x400000, buf.data(), 1024));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_WRITE);
    EXPECT_FALSE(p.SeekAndRead(0x400000, buf.data(), 1024));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_READ);
    // The last kilobyte below 4 GiB, but a transfer that would cross it.
    EXPECT_FALSE(p.SeekAndWrite(0x3FFFFF, buf.data(), 2048));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_WRITE);
    // The same with a base offset that pushes an in-range block over the edge.
    CProbe q(ImageAt(image, 0x1C00, 0xFFFFFFFF - 0x1C00), 512);
    ASSERT_TRUE(q.OpenImage());
    // 0x7FFFF2 times 512 is 0xFFFFE400. Adding the base 0x1C00 gives exactly 0x100000000, so only
    // the base offset pushes this block past the limit.
    EXPECT_FALSE(q.SeekAndWrite(0x7FFFF2, buf.data(), 512));
    EXPECT_EQ(q.GetErrorCode(), IMAGE_ERROR_WRITE);
    q.CloseImage();
    p.CloseImage();
    // The file equals its original tagged contents, so none of the refused writes touched it.
    EXPECT_EQ(ReadFile(image), TaggedImage(40));
}

TEST_F(PrototypeIo, LogicalDiskNeverReachesOutsideItsExtent)
{
    // A logical disk of 4 sectors at sector 14 of the image.
    CProbe p(ImageAt(image, 0x1C00, 4 * 512));
    ASSERT_TRUE(p.OpenImage());
    std::vector<uint8_t> buf(1024, 0xEE);
    ASSERT_TRUE(p.SeekAndRead(3, buf.data(), 512));
    EXPECT_EQ(TagOf(buf.data()), 17u);
    EXPECT_FALSE(p.SeekAndRead(4, buf.data(), 512));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_READ);
    EXPECT_FALSE(p.SeekAndRead(3, buf.data(), 1024));  // crosses the end
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_READ);
    EXPECT_FALSE(p.SeekAndWrite(4, buf.data(), 512));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_WRITE);
    // 600 bytes rounds up to 2 sectors, so a write at block 3 would cross into the fifth sector of
    // the extent.
    EXPECT_FALSE(p.SeekAndWrite(3, buf.data(), 600));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_WRITE);
    p.CloseImage();
    EXPECT_EQ(ReadFile(image), TaggedImage(40));
}

TEST_F(PrototypeIo, WholeImageWritePastItsEndGrowsTheFile)
{
    CProbe p(ImageAt(image));
    ASSERT_TRUE(p.OpenImage());
    std::vector<uint8_t> buf(512, 0x55);
    // The extent here is the whole file, so block 40 lies one sector past the end. The write is
    // accepted and the file grows to 41 sectors.
    ASSERT_TRUE(p.SeekAndWrite(40, buf.data(), 512));
    p.CloseImage();
    EXPECT_EQ(std::filesystem::file_size(image), 41u * 512);
}

TEST(PrototypeIoClosed, TransfersOnAClosedMediumFail)
{
    // Nothing is opened: each transfer fails with its own read or write code. The catalog calls
    // instead report NOT_OPEN.
    CProbe p(ParseResult{});
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(p.SeekAndRead(0, buf.data(), 512));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_READ);
    EXPECT_FALSE(p.SeekAndWrite(0, buf.data(), 512));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_WRITE);
    EXPECT_FALSE(p.LoadCatalog());
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_NOT_OPEN);
    EXPECT_FALSE(p.StoreCatalog());
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_NOT_OPEN);
}

// ---- Opening --------------------------------------------------------------------------

TEST_F(PrototypeIo, OpenImageFallsBackToReadOnly)
{
    bkhooks::CFileFaults faults;
    // Opening for writing is made to fail through the medium hooks, which last for this scope;
    // opening for reading still works.
    faults.FailWritableOpen();
    bkhooks::CScopedMediumHooks on(faults);

    CProbe p(ImageAt(image));
    ASSERT_TRUE(p.OpenImage());
    EXPECT_TRUE(p.IsReadOnly());
    // The fallback to read-only is not an error: the code stays OK.
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_OK);
    std::vector<uint8_t> buf(512, 0x11);
    EXPECT_TRUE(p.SeekAndRead(1, buf.data(), 512));
    // A read-only medium refuses writes with the ordinary write error.
    EXPECT_FALSE(p.SeekAndWrite(1, buf.data(), 512));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_WRITE);
}

TEST_F(PrototypeIo, OpenImageWritableThenUnopenable)
{
    CProbe p(ImageAt(image));
    ASSERT_TRUE(p.OpenImage());
    EXPECT_FALSE(p.IsReadOnly());

    // A 512-byte extent is given explicitly, so ImageAt does not ask for the size of the file that
    // is removed next.
    CProbe missing(ImageAt(image, 0, 512));
    missing.SetLastError(SENTINEL);
    std::filesystem::remove(image);
    EXPECT_FALSE(missing.OpenImage());
    // The failed open replaces SENTINEL with OPEN_FAILED. LoadCatalog afterwards still sees no
    // open medium.
    EXPECT_EQ(missing.GetErrorCode(), IMAGE_ERROR_OPEN_FAILED);
    EXPECT_FALSE(missing.LoadCatalog());
    EXPECT_EQ(missing.GetErrorCode(), IMAGE_ERROR_NOT_OPEN);
}

TEST_F(PrototypeIo, OpenImageResetsStateAndConfiguresBeforeOpening)
{
    CDirProbe p(ImageAt(image));
    ASSERT_TRUE(p.OpenImage());
    CatalogRecord d = DirRecord(9);
    ASSERT_TRUE(p.ChangeDirectory(d));
    // Dirty state planted after a directory change, to be cleared by the second open.
    p.S().DirNumberUsed[3] = true;
    p.S().FirstDataBlock = 7;
    ASSERT_TRUE(p.OpenImage());
    EXPECT_EQ(p.configureCalls, 2);
    // ConfigureDirectories runs after the state reset: it saw CurrentDir 0, not 9.
    EXPECT_EQ(p.currentDirAtConfigure, 0);  // the reset came first
    EXPECT_EQ(p.GetCurrentDir(), 0);
    EXPECT_TRUE(p.GetDirStack().empty());
    EXPECT_FALSE(p.S().DirNumberUsed[3]);
    // Unlike LoadCatalog, OpenImage also resets FirstDataBlock.
    EXPECT_EQ(p.S().FirstDataBlock, 0);
}

TEST(PrototypeAccessors, CapabilitiesAndDefaults)
{
    ParseResult r;
    r.BaseOffset = 0x1C00;
    r.ImageSize = 819200;
    r.OSType = OS_RT11;
    CProbe p(r);
    // No flags set gives the base bits 0x007.
    EXPECT_EQ(p.GetCapabilities(), 0x007u);
    p.SetCaps(true, true, true, true);
    EXPECT_EQ(p.GetCapabilities(), 0x13Fu);
    p.SetCaps(false, true, false, false);
    EXPECT_EQ(p.GetCapabilities(), 0x017u);
    EXPECT_EQ(p.GetBaseOffset(), 0x1C00u);
    EXPECT_EQ(p.GetImageSize(), 819200u);
    EXPECT_EQ(p.GetOSType(), OS_RT11);
    EXPECT_EQ(p.GetCharTable(), BKCharTable);
    EXPECT_EQ(p.GetBlockSize(), 512u);
    EXPECT_FALSE(p.IsReadOnly());
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_OK);
    // The directory number limit defaults to 255. Numbers below it are handed out by
    // AllocDirNumber.
    EXPECT_EQ(p.S().DirNumberLimit, 255);
}

// ---- Directory numbers -------------------------------------------------------------------

TEST(PrototypeDirNumbers, AllocHandsOutOneToLimitMinusOneThenZero)
{
    CProbe p(ParseResult{});
    // Limit 127: numbers 1 to 126 are handed out in order; after that, 0 means none is left.
    p.S().DirNumberLimit = 127;
    for (int n = 1; n <= 126; ++n)
        ASSERT_EQ(p.AllocDirNumber(), n);
    EXPECT_EQ(p.AllocDirNumber(), 0);
    // Neither the limit nor 0 is ever marked, because both lie outside what AllocDirNumber hands
    // out.
    EXPECT_FALSE(p.S().DirNumberUsed[127]);
    EXPECT_FALSE(p.S().DirNumberUsed[0]);
}

TEST(PrototypeDirNumbers, MarkRefusesDuplicatesAndAllocSkipsMarked)
{
    CProbe p(ParseResult{});
    EXPECT_TRUE(p.MarkDirNumber(1));
    EXPECT_TRUE(p.MarkDirNumber(2));
    // Marking a number that is already used returns false and leaves it marked.
    EXPECT_FALSE(p.MarkDirNumber(2));
    EXPECT_TRUE(p.S().DirNumberUsed[2]);
    // Marking the limit itself is allowed, but AllocDirNumber never returns it.
    EXPECT_TRUE(p.MarkDirNumber(255));
    // Allocation takes the lowest free number above 0, skipping 1 and 2 because they are marked.
    EXPECT_EQ(p.AllocDirNumber(), 3);
    // With limit 255, number 255 is never handed out.
    for (int n = 4; n <= 254; ++n)
        ASSERT_EQ(p.AllocDirNumber(), n);
    EXPECT_EQ(p.AllocDirNumber(), 0);
}

// ---- Catalog: "..", LoadCatalog and the base defaults -----------------------------------

TEST_F(PrototypeIo, LoadCatalogResetsCountersAndNumbersAndPutsUpLinkFirst)
{
    CProbe p(ImageAt(image, 0x1C00, 40 * 512 - 0x1C00));
    ASSERT_TRUE(p.OpenImage());
    // Counters planted with 5, so the test can see LoadCatalog reset each one to -1, meaning not
    // read.
    p.S().CatalogCapacity = p.S().TotalBlocks = p.S().CatalogFree = p.S().FreeBlocks = 5;
    // FirstDataBlock is planted to show LoadCatalog keeps it; only OpenImage clears it.
    p.S().FirstDataBlock = 9;
    p.S().DirNumberUsed[4] = true;
    p.S().Catalog.resize(3);
    p.SetLastError(SENTINEL);
    ASSERT_TRUE(p.LoadCatalog());
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_OK);
    // -1 in each counter means the handler has not read it; SpaceSummary prints it as is.
    EXPECT_EQ(p.S().CatalogCapacity, -1);
    EXPECT_EQ(p.S().TotalBlocks, -1);
    EXPECT_EQ(p.S().CatalogFree, -1);
    EXPECT_EQ(p.S().FreeBlocks, -1);
    EXPECT_EQ(p.S().FirstDataBlock, 9);
    EXPECT_FALSE(p.S().DirNumberUsed[4]);
    // The three planted rows are gone; the catalog holds only the ".." row that LoadCatalog puts
    // first.
    ASSERT_EQ(p.GetCatalog().size(), 1u);
    const CatalogRecord& up = p.GetCatalog()[0];
    EXPECT_EQ(up.Name, u"..");
    EXPECT_EQ(up.Attr, uint32_t(ATTR_DIR));
    EXPECT_EQ(up.Kind, uint32_t(KIND_UP));
    EXPECT_EQ(up.DirNum, -1);
    EXPECT_EQ(up.ParentDir, 0);
    // The ".." row's StartBlock carries the image base offset, 0x1C00 here. Its DirNum is -1
    // because this is the root.
    EXPECT_EQ(up.StartBlock, 0x1C00u);
    EXPECT_EQ(up.Length, 0u);
    EXPECT_EQ(up.RawSize, 0u);
}

TEST(PrototypeUpLink, DirNumIsTheDirectoryLeftAndOwnParentLinksOnlyAtRoot)
{
    struct Case { bool ownParentLinks; std::vector<int32_t> path; bool present; int32_t dirNum; };
    // The ".." row's DirNum is the top of the directory stack, or -1 at the root. With
    // OwnParentLinks set, the row is added only at the root; below it none is added.
    const Case cases[] = {
        {false, {}, true, -1},
        {false, {5}, true, 0},
        {false, {5, 8}, true, 5},
        {true, {}, true, -1},
        {true, {5}, false, 0},
    };
    for (const Case& c : cases) {
        CDirProbe p(ParseResult{});
        p.S().OwnParentLinks = c.ownParentLinks;
        for (int32_t n : c.path) {
            CatalogRecord d = DirRecord(n);
            ASSERT_TRUE(p.ChangeDirectory(d));
        }
        p.AddUpLink();
        ASSERT_EQ(p.GetCatalog().size(), c.present ? 1u : 0u) << c.path.size();
        if (c.present) {
            EXPECT_EQ(p.GetCatalog()[0].DirNum, c.dirNum);
            // The row belongs to the current directory, so listings filtered by ParentDir show it.
            EXPECT_EQ(p.GetCatalog()[0].ParentDir, p.GetCurrentDir());
        }
    }
}

TEST(PrototypeDefaults, CannotOperationsReportNoDirsOrLeaveTheCodeAlone)
{
    CProbe p(ParseResult{});
    CatalogRecord rec;
    rec.Name = u"FILE";
    rec.Length = 10;
    std::vector<uint8_t> buf(512);

    p.SetLastError(SENTINEL);
    // A handler without directories answers each directory question with NO_DIRS and returns
    // false.
    EXPECT_FALSE(p.DirectoryExists(rec));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_NO_DIRS);
    p.SetLastError(SENTINEL);
    EXPECT_FALSE(p.MakeDirectory(rec));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_NO_DIRS);
    p.SetLastError(SENTINEL);
    EXPECT_FALSE(p.RemoveSubdir(rec));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_NO_DIRS);

    p.SetLastError(SENTINEL);
    // The data and entry defaults return false but leave the error code at SENTINEL. They also
    // clear the squeeze request, so no caller compacts the disk on their account.
    EXPECT_FALSE(p.LoadFileData(rec, buf.data()));
    bool squeeze = true;
    EXPECT_FALSE(p.AddFile(rec, buf.data(), squeeze));
    EXPECT_FALSE(squeeze);
    EXPECT_FALSE(p.RemoveFile(rec, true));
    EXPECT_FALSE(p.UpdateEntry(rec));
    EXPECT_EQ(p.GetErrorCode(), SENTINEL);

    // The extra column defaults to none: a title id of 0, empty text, and export names returned
    // unchanged.
    EXPECT_EQ(p.ExtraColumnTitleId(), 0u);
    EXPECT_TRUE(p.ExtraColumnText(rec).empty());
    std::u16string host = u"NAME";
    p.DecorateExportName(rec, host);
    EXPECT_EQ(host, u"NAME");
}

TEST(PrototypeDefaults, FreeSpaceBytesIsSignedProduct)
{
    CProbe p(ParseResult{}, 1024);
    p.S().FreeBlocks = 3000000;
    // The product is taken in 64 bits: 3000000 times 1024 is about 3 GB, past the int32 range.
    EXPECT_EQ(p.FreeSpaceBytes(), int64_t(3000000) * 1024);
    p.S().FreeBlocks = -1;
    // Unread free space, -1, gives -1024, because the sign is kept and multiplied by the block
    // size.
    EXPECT_EQ(p.FreeSpaceBytes(), -1024);
}

// ---- ChangeDirectory ---------------------------------------------------------------------------

TEST(PrototypeChangeDirectory, BaseRulesByAttributeAndKind)
{
    struct Case { const char* what; uint32_t attr, kind; bool ok; int32_t error; };
    // Links, files, logical disks and a directory kind without ATTR_DIR all give NOT_A_DIR. A real
    // directory fails with DIR_NOT_FOUND only because the base DirectoryExists refuses it.
    const Case cases[] = {
        {"link", ATTR_DIR | ATTR_LINK, KIND_LINK, false, IMAGE_ERROR_NOT_A_DIR},
        {"file", 0, KIND_FILE, false, IMAGE_ERROR_NOT_A_DIR},
        {"logical disk", ATTR_LOGDISK, KIND_LOGDISK, false, IMAGE_ERROR_NOT_A_DIR},
        {"dir kind without attr", 0, KIND_DIR, false, IMAGE_ERROR_NOT_A_DIR},
        {"dir on a handler without dirs", ATTR_DIR, KIND_DIR, false, IMAGE_ERROR_DIR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        CProbe p(ParseResult{});
        p.SetLastError(SENTINEL);
        CatalogRecord rec = DirRecord(4, c.kind, c.attr);
        EXPECT_EQ(p.ChangeDirectory(rec), c.ok) << c.what;
        EXPECT_EQ(p.GetErrorCode(), c.error) << c.what;
        // Each rejection leaves the position untouched: the current directory stays at the root
        // and the stack stays empty.
        EXPECT_EQ(p.GetCurrentDir(), 0) << c.what;
        EXPECT_TRUE(p.GetDirStack().empty()) << c.what;
        EXPECT_EQ(p.encodeCalls, 1) << c.what;
    }
}

TEST(PrototypeChangeDirectory, DownPushesUpPopsAndRootUpLeaves)
{
    CDirProbe p(ParseResult{});
    CatalogRecord a = DirRecord(3);
    ASSERT_TRUE(p.ChangeDirectory(a));
    CatalogRecord b = DirRecord(7);
    ASSERT_TRUE(p.ChangeDirectory(b));
    EXPECT_EQ(p.GetCurrentDir(), 7);
    // Going down pushes the directory being left, so the stack holds 0 then 3 while 7 is current.
    EXPECT_EQ(p.GetDirStack(), (std::vector<int32_t>{0, 3}));

    CatalogRecord up = UpRecord(3);
    ASSERT_TRUE(p.ChangeDirectory(up));
    EXPECT_EQ(p.GetCurrentDir(), 3);
    EXPECT_EQ(p.GetDirStack(), (std::vector<int32_t>{0}));
    // Going up to 0 pops the last entry, leaving the stack empty at the root.
    up = UpRecord(0);
    ASSERT_TRUE(p.ChangeDirectory(up));
    EXPECT_EQ(p.GetCurrentDir(), 0);
    EXPECT_TRUE(p.GetDirStack().empty());

    // ".." at the root: CurrentDir -1, the request to leave the file system.
    p.S().Catalog.clear();
    p.AddUpLink();
    CatalogRecord rootUp = p.GetCatalog()[0];
    p.SetLastError(SENTINEL);
    ASSERT_TRUE(p.ChangeDirectory(rootUp));
    EXPECT_EQ(p.GetErrorCode(), IMAGE_ERROR_OK);
    // The root's ".." carries DirNum -1, and ChangeDirectory accepts it with OK while setting
    // CurrentDir to -1.
    EXPECT_EQ(p.GetCurrentDir(), -1);
    EXPECT_TRUE(p.GetDirStack().empty());
}

// ---- Listing ------------------------------------------------------------------------------------

TEST(PrototypeListing, NestedListingContinuesWhereTheOuterOneWas)
{
    CDirProbe p(ParseResult{});
    // Rows are told apart only by ParentDir, so the listing filters by the current directory and
    // skips rows of directory 7.
    auto add = [&](const char16_t* name, int32_t parent) {
        CatalogRecord r;
        r.Name = name;
        r.ParentDir = parent;
        p.S().Catalog.push_back(r);
    };
    add(u"A", 0);
    add(u"X", 7);
    add(u"B", 0);
    add(u"Y", 7);
    add(u"C", 0);

    CatalogRecord out;
    ASSERT_TRUE(p.FirstListed(out));
    EXPECT_EQ(out.Name, u"A");
    ASSERT_TRUE(p.NextListed(out));
    EXPECT_EQ(out.Name, u"B");

    CatalogRecord sub = DirRecord(7);
    ASSERT_TRUE(p.ChangeDirectory(sub));
    ASSERT_TRUE(p.FirstListed(out));
    EXPECT_EQ(out.Name, u"X");
    ASSERT_TRUE(p.NextListed(out));
    EXPECT_EQ(out.Name, u"Y");
    EXPECT_FALSE(p.NextListed(out));
    // At the end of a listing, NextListed returns false and leaves the record with an empty name.
    EXPECT_TRUE(out.Name.empty());  // cleared at the end

    CatalogRecord up = UpRecord(0);
    ASSERT_TRUE(p.ChangeDirectory(up));
    // Going up restores the outer listing's saved position, so it resumes after B with C instead
    // of starting again.
    ASSERT_TRUE(p.NextListed(out));
    EXPECT_EQ(out.Name, u"C");
    EXPECT_FALSE(p.NextListed(out));
    // Every saved listing position has been popped.
    EXPECT_EQ(p.IterDepth(), 0u);
}

// ---- Space summary ----------------------------------------------------------------------------------

TEST(PrototypeSpaceSummary, PluralEndingsAndProducts)
{
    struct Case { int32_t catalogFree, freeBlocks; std::u16string expected; };
    // Byte counts are free or total blocks times 512: 21 gives 10752, 1600 gives 819200. The noun
    // endings after each number change with the count, as the four rows show: 1, 3, 11 and 25
    // records, and 21, 22, 0 and 1 blocks, each take their own form.
    const Case cases[] = {
        {1, 21, u"Свободно в каталоге: 1 запись из 40. Свободно: 21 блок / 10752 байта из 1600 / 819200"},
        {3, 22, u"Свободно в каталоге: 3 записи из 40. Свободно: 22 блока / 11264 байта из 1600 / 819200"},
        {11, 0, u"Свободно в каталоге: 11 записей из 40. Свободно: 0 блоков / 0 байтов из 1600 / 819200"},
        {25, 1, u"Свободно в каталоге: 25 записей из 40. Свободно: 1 блок / 512 байтов из 1600 / 819200"},
    };
    for (const Case& c : cases) {
        CProbe p(ParseResult{});
        p.S().CatalogCapacity = 40;
        p.S().CatalogFree = c.catalogFree;
        p.S().FreeBlocks = c.freeBlocks;
        p.S().TotalBlocks = 1600;
        EXPECT_EQ(p.SpaceSummary(), c.expected);
    }
}

TEST(PrototypeSpaceSummary, UnreadCountersAndBlockSize)
{
    CProbe p(ParseResult{}, 1024);
    p.S().CatalogCapacity = p.S().CatalogFree = p.S().FreeBlocks = p.S().TotalBlocks = -1;
    // Unread counters are printed as -1, with no special text. The byte figures are -1 times the
    // 1024-byte block size.
    EXPECT_EQ(p.SpaceSummary(),
              u"Свободно в каталоге: -1 записей из -1. Свободно: -1 блоков / -1024 байта из -1 / -1024");
}

// ---- The test file system handler -------------------------------------------------------------------

namespace {

class TestFs : public ::testing::Test {
protected:
    // Writes the built image, then opens it and loads the root catalog. Each failure is recorded,
    // but a handler is still returned.
    std::unique_ptr<testfs::CTestHandler> Open(const testfs::Builder& b, testfs::Options o = {})
    {
        b.WriteTo(image);
        auto h = std::make_unique<testfs::CTestHandler>(ImageAt(image), o);
        EXPECT_TRUE(h->OpenImage());
        EXPECT_TRUE(h->LoadCatalog());
        return h;
    }
    static std::vector<std::u16string> Names(const std::vector<CatalogRecord>& c)
    {
        std::vector<std::u16string> v;
        for (const auto& r : c)
            v.push_back(r.Name);
        return v;
    }
    static const CatalogRecord* Find(const std::vector<CatalogRecord>& c, const std::u16string& name)
    {
        for (const auto& r : c)
            if (r.Name == name)
                return &r;
        return nullptr;
    }
    std::vector<uint8_t> Load(testfs::CTestHandler& h, CatalogRecord rec)
    {
        // The buffer is sized to whole sectors for LoadFileData, then cut back to the file length
        // for comparison.
        std::vector<uint8_t> buf(CBKFloppyImage_Prototype::RoundUpToSector(rec.Length));
        EXPECT_TRUE(h.LoadFileData(rec, buf.data())) << h.GetErrorCode();
        buf.resize(rec.Length);
        return buf;
    }
    bool Add(testfs::CTestHandler& h, const std::u16string& name, const std::vector<uint8_t>& data, bool squeeze = false)
    {
        CatalogRecord rec;
        rec.Name = name;
        rec.Kind = KIND_FILE;
        rec.LoadAddr = 01000;
        rec.Length = uint32_t(data.size());
        // The data is zero-padded to whole sectors, because AddFile is handed a sector-sized
        // buffer.
        std::vector<uint8_t> buf(CBKFloppyImage_Prototype::RoundUpToSector(data.size()), 0);
        std::copy(data.begin(), data.end(), buf.begin());
        // lastSqueeze carries the squeeze flag in and out of AddFile, so a test can read what the
        // handler set it to.
        lastSqueeze = squeeze;
        return h.AddFile(rec, buf.data(), lastSqueeze);
    }
    testkit::TempDir dir;
    std::filesystem::path image = dir / "testfs.img";
    bool lastSqueeze = false;
};

} // namespace

TEST_F(TestFs, ListsTheCurrentDirectoryAndReadsFiles)
{
    testfs::Builder b;
    b.AddFile("GAME.BIN", testfs::Pattern(700, 3), 01000);
    b.AddDir("DIR", 1);
    b.AddFile("INNER.TXT", testfs::Pattern(20, 9), 02000, 1, true);
    b.AddLink("LNK", 1);
    b.AddLogicalDisk("DISK1", testfs::Builder(8).Bytes());
    auto h = Open(b);
    // The root listing starts with "..", then the root entries in disk order; INNER.TXT, which
    // lives in directory 1, is left out.
    EXPECT_EQ(Names(h->GetCatalog()), (std::vector<std::u16string>{u"..", u"GAME.BIN", u"DIR", u"LNK", u"DISK1"}));
    const CatalogRecord* game = Find(h->GetCatalog(), u"GAME.BIN");
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->LoadAddr, 01000u);
    // 700 bytes needs two 512-byte blocks.
    EXPECT_EQ(game->SizeBlocks, 2u);
    EXPECT_EQ(Load(*h, *game), testfs::Pattern(700, 3));
    EXPECT_EQ(Find(h->GetCatalog(), u"LNK")->Kind, uint32_t(KIND_LINK));
    EXPECT_EQ(Find(h->GetCatalog(), u"DISK1")->Kind, uint32_t(KIND_LOGDISK));
    // 32 catalog slots minus the 5 entries written leaves 27. Free and total bytes are 50 and 61
    // blocks times 512.
    EXPECT_EQ(h->SpaceSummary(), u"Свободно в каталоге: 27 записей из 32. Свободно: 50 блоков / 25600 байтов из 61 / 31232");

    CatalogRecord d = *Find(h->GetCatalog(), u"DIR");
    ASSERT_TRUE(h->ChangeDirectory(d));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(Names(h->GetCatalog()), (std::vector<std::u16string>{u"..", u"INNER.TXT"}));
    // Inside directory 1, ".." points back to directory 0.
    EXPECT_EQ(h->GetCatalog()[0].DirNum, 0);
    EXPECT_TRUE(h->GetCatalog()[1].Attr & ATTR_PROTECTED);

    // Entering a logical disk is left to the facade: success, no change.
    CatalogRecord up = h->GetCatalog()[0];
    ASSERT_TRUE(h->ChangeDirectory(up));
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord disk = *Find(h->GetCatalog(), u"DISK1");
    // Entering a logical disk succeeds but leaves the current directory at the root.
    EXPECT_TRUE(h->ChangeDirectory(disk));
    EXPECT_EQ(h->GetCurrentDir(), 0);
    CatalogRecord link = *Find(h->GetCatalog(), u"LNK");
    EXPECT_FALSE(h->ChangeDirectory(link));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_NOT_A_DIR);
}

TEST_F(TestFs, ListingWalksTheDiskEntriesSoDirectoriesNestWithoutReload)
{
    testfs::Builder b;
    b.AddFile("A", testfs::Pattern(1));
    b.AddDir("SUB", 4);
    b.AddFile("X", testfs::Pattern(1), 01000, 4);
    b.AddFile("B", testfs::Pattern(1));
    auto h = Open(b);
    CatalogRecord out;
    ASSERT_TRUE(h->FirstListed(out));
    EXPECT_EQ(out.Name, u"A");
    ASSERT_TRUE(h->NextListed(out));
    ASSERT_EQ(out.Name, u"SUB");
    // The listed SUB record is used directly to descend, and FirstListed then lists directory 4
    // with no LoadCatalog in between.
    ASSERT_TRUE(h->ChangeDirectory(out));
    ASSERT_TRUE(h->FirstListed(out));
    EXPECT_EQ(out.Name, u"X");
    EXPECT_FALSE(h->NextListed(out));
    CatalogRecord up = UpRecord(0);
    ASSERT_TRUE(h->ChangeDirectory(up));
    // The outer listing continues after SUB, with B.
    ASSERT_TRUE(h->NextListed(out));
    EXPECT_EQ(out.Name, u"B");
    EXPECT_FALSE(h->NextListed(out));
}

TEST_F(TestFs, AddExistsRemoveRenameRoundTrip)
{
    testfs::Builder b(20);
    b.AddFile("OLD", testfs::Pattern(100), 01000, 0, true);
    auto h = Open(b);
    ASSERT_TRUE(Add(*h, u"NEW.DAT", testfs::Pattern(1500, 5)));
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord added = *Find(h->GetCatalog(), u"NEW.DAT");
    // The new file is placed at block 4 of the 20-block image.
    EXPECT_EQ(added.StartBlock, 4u);
    EXPECT_EQ(Load(*h, added), testfs::Pattern(1500, 5));

    // A second add of the name: FILE_EXISTS with the existing entry.
    CatalogRecord again;
    again.Name = u"OLD";
    again.Length = 1;
    std::vector<uint8_t> buf(512, 0);
    bool squeeze = false;
    EXPECT_FALSE(h->AddFile(again, buf.data(), squeeze));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_EXISTS);
    // The refused add fills the caller's record with the stored entry: its length of 100 and its
    // protection bit.
    EXPECT_EQ(again.Length, 100u);
    EXPECT_TRUE(again.Attr & ATTR_PROTECTED);

    EXPECT_FALSE(h->RemoveFile(again, false));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_PROTECTED);
    // The second argument overrides protection, so the protected file is removed.
    EXPECT_TRUE(h->RemoveFile(again, true));

    // A copy taken before the update; it still describes NEW.DAT, which is renamed next.
    CatalogRecord stale = added;
    added.Name = u"RENAMED";
    added.LoadAddr = 0177000;
    ASSERT_TRUE(h->UpdateEntry(added));
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(Names(h->GetCatalog()), (std::vector<std::u16string>{u"..", u"RENAMED"}));
    EXPECT_EQ(h->GetCatalog()[1].LoadAddr, 0177000u);
    // The entry changed, so a record handed out before no longer matches it.
    stale.Name = u"OTHER";
    EXPECT_FALSE(h->UpdateEntry(stale));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FILE_NOT_FOUND);
}

TEST_F(TestFs, FullAndFragmentedDisksAskForCompaction)
{
    // Data blocks 3..10: A at 3-4, a gap at 5-6, B at 7-8, free 9-10.
    testfs::Builder b(11);
    b.AddFile("A", testfs::Pattern(1024), 01000, 0, false, 3);
    b.AddFile("B", testfs::Pattern(1024, 2), 01000, 0, false, 7);
    auto h = Open(b);
    // 4096 bytes needs 8 blocks, but only 4 are free (5, 6, 9 and 10). That is DISK_FULL, and the
    // squeeze flag is cleared because compaction cannot help.
    EXPECT_FALSE(Add(*h, u"BIG", testfs::Pattern(4096)));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DISK_FULL);
    EXPECT_FALSE(lastSqueeze);

    // 1536 bytes needs 3 blocks: 4 are free but no 3 lie together. That is FRAGMENTED, and the
    // squeeze flag is set to request compaction.
    EXPECT_FALSE(Add(*h, u"MID", testfs::Pattern(1536)));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_FRAGMENTED);
    EXPECT_TRUE(lastSqueeze);
    // With squeeze allowed the handler compacts once; B moves down to block 5 and MID then fits
    // behind it.
    ASSERT_TRUE(Add(*h, u"MID", testfs::Pattern(1536), true));
    EXPECT_EQ(h->Squeezes(), 1);
    ASSERT_TRUE(h->LoadCatalog());
    EXPECT_EQ(Load(*h, *Find(h->GetCatalog(), u"B")), testfs::Pattern(1024, 2));
    EXPECT_EQ(Find(h->GetCatalog(), u"B")->StartBlock, 5u);
    EXPECT_EQ(Load(*h, *Find(h->GetCatalog(), u"MID")), testfs::Pattern(1536));
}

TEST_F(TestFs, DirectoriesCreateExistAndRefuseRemovalWhileFull)
{
    testfs::Builder b;
    b.AddDir("D", 1);
    auto h = Open(b);
    CatalogRecord nd;
    nd.Name = u"D";
    nd.Attr = ATTR_DIR;
    nd.Kind = KIND_DIR;
    // A directory name that already exists is refused with DIR_EXISTS, and the caller's record
    // receives the existing number 1.
    EXPECT_FALSE(h->MakeDirectory(nd));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_EXISTS);
    EXPECT_EQ(nd.DirNum, 1);
    nd.Name = u"E";
    ASSERT_TRUE(h->MakeDirectory(nd));
    // A new directory gets the lowest free number, 2.
    EXPECT_EQ(nd.DirNum, 2);
    ASSERT_TRUE(h->ChangeDirectory(nd));
    ASSERT_TRUE(Add(*h, u"F", testfs::Pattern(3)));
    CatalogRecord up = UpRecord(0);
    ASSERT_TRUE(h->ChangeDirectory(up));
    ASSERT_TRUE(h->LoadCatalog());
    CatalogRecord e = *Find(h->GetCatalog(), u"E");
    // E holds F, so removal is refused with DIR_NOT_EMPTY; the empty D can be removed.
    EXPECT_FALSE(h->RemoveSubdir(e));
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_DIR_NOT_EMPTY);
    CatalogRecord d = *Find(h->GetCatalog(), u"D");
    EXPECT_TRUE(h->RemoveSubdir(d));
}

TEST_F(TestFs, ReadOnlyMediumRefusesAddAndRenameFailsAsWrite)
{
    testfs::Builder b;
    b.AddFile("A", testfs::Pattern(10));
    b.WriteTo(image);
    bkhooks::CFileFaults faults;
    faults.FailWritableOpen();
    bkhooks::CScopedMediumHooks on(faults);
    testfs::CTestHandler h(ImageAt(image));
    ASSERT_TRUE(h.OpenImage());
    EXPECT_TRUE(h.IsReadOnly());
    EXPECT_EQ(h.GetCapabilities(), 0x13Fu);  // the capability word ignores ReadOnly
    ASSERT_TRUE(h.LoadCatalog());
    // Even with squeeze allowed, the add fails with READ_ONLY and no compaction runs.
    EXPECT_FALSE(Add(h, u"B", testfs::Pattern(10), true));
    EXPECT_EQ(h.GetErrorCode(), IMAGE_ERROR_READ_ONLY);
    EXPECT_EQ(h.Squeezes(), 0);
    CatalogRecord a = h.GetCatalog()[1];
    a.Name = u"Z";
    EXPECT_FALSE(h.UpdateEntry(a));
    // A rename on a read-only medium reaches the write and fails there with WRITE, not READ_ONLY.
    EXPECT_EQ(h.GetErrorCode(), IMAGE_ERROR_WRITE);
}

TEST_F(TestFs, ForcedFailuresAndCorruptEntries)
{
    testfs::Builder b(10);
    b.AddFile("A", testfs::Pattern(10));
    const int bad = b.AddFile("BAD", testfs::Pattern(10));
    // Entry byte 22 holds the first data block; 200 lies past the 10-block disk.
    b.Entry(bad)[22] = 200;  // first data block beyond the disk
    // The first option turns off the four capability flags, leaving 0x007. The second sets the
    // extra column's title id to 722.
    auto h = Open(b, {false, 722});
    EXPECT_EQ(h->GetCapabilities(), 0x007u);
    EXPECT_EQ(h->ExtraColumnTitleId(), 722u);
    EXPECT_EQ(h->ExtraColumnText(*Find(h->GetCatalog(), u"A")), u"3");

    CatalogRecord badRec = *Find(h->GetCatalog(), u"BAD");
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(h->LoadFileData(badRec, buf.data()));
    // A start block outside the disk is reported as BAD_FORMAT rather than a read error.
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_BAD_FORMAT);

    // Only the next LoadCatalog is forced to fail with the given code; the one after it succeeds.
    h->FailNext(testfs::Op::LoadCatalog, IMAGE_ERROR_CATALOG_BROKEN);
    EXPECT_FALSE(h->LoadCatalog());
    EXPECT_EQ(h->GetErrorCode(), IMAGE_ERROR_CATALOG_BROKEN);
    EXPECT_TRUE(h->LoadCatalog());
    // Three calls: the one inside Open, the forced failure, and the successful reload.
    EXPECT_EQ(h->Calls(testfs::Op::LoadCatalog), 3);
}
