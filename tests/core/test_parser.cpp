// File-system detection on images built here from the on-disk marks, at
// offset 0 and inside a logical disk, and on the real images when present.
#include "BKImageParser.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "RawImage.h"
#include "TestPaths.h"
#include "posix/BKSimulatedDrive.h"
#include "posix/MediumHooks.h"

using testkit::RawImage;

namespace {

// A byte offset inside the image, from a block number and an offset within that block.
constexpr size_t At(size_t block, size_t offset) { return RawImage::At(block, offset); }

// ---- builders: each states the bytes the detection looks at --------------

// A MicroDOS-family disk: catalog mark at octal 400, size at octal 466.
RawImage Family(size_t blocks = 10, uint16_t sizeWord = 800)
{
    // The reported block count is taken from the size word, not from the image length.
    RawImage img = RawImage::Blocks(blocks);
    img.Word(0400, 0123456).Word(0466, sizeWord);
    return img;
}

// A 24-byte family catalog entry from octal 500: first name byte, length in blocks.
RawImage& Entry(RawImage& img, size_t index, uint8_t firstNameByte, uint16_t blocks)
{
    // Entries are 24 bytes long from octal 500. The name starts at +2 and the block count sits at
    // +022.
    const size_t e = 0500 + index * 24;
    img.Byte(e + 2, firstNameByte).Text(e + 3, "FILE").Word(e + 022, blocks);
    return img;
}

// The number of catalog entries the vote looks at.
RawImage& Count(RawImage& img, uint16_t count)
{
    return img.Word(030, count);
}

// A FAT12 boot sector: bytes per sector, reserved sectors, media, total
// sectors; the first FAT sector starts with media, 0xFF, 0xFF.
RawImage Fat(size_t blocks = 4, uint8_t media = 0xF9, uint8_t fatByte1 = 0xFF)
{
    RawImage img = RawImage::Blocks(blocks);
    // The fields are bytes per sector, sectors per cluster, reserved sectors, total sectors and
    // media. The total of 1440 becomes the reported block count.
    img.Word(0x0B, 512).Byte(0x0D, 1).Word(0x0E, 1).Word(0x13, 1440).Byte(0x15, media);
    img.Byte(At(1, 0), media).Byte(At(1, 1), fatByte1).Byte(At(1, 2), 0xFF);
    return img;
}

RawImage& AndosBpb(RawImage& img)
{
    // Sets the boot-sector fields the ANDOS test checks: 4 at 0x0D, 0x70 at 0x11, media 0xF9 and 2
    // at 0x16. It also puts the media byte at the start of the FAT.
    return img.Byte(0x0D, 4).Word(0x11, 0x0070).Byte(0x15, 0xF9).Word(0x16, 2).Byte(At(1, 0), 0xF9);
}

// An RT-11 home block (first directory block at octal 724) and a chain of
// directory segments: each {total, next, highest, extra, first data block}.
RawImage Rt11(size_t blocks, uint16_t firstDir, std::initializer_list<std::array<uint16_t, 5>> segments)
{
    RawImage img = RawImage::Blocks(blocks);
    img.Word(At(1, 0724), firstDir);
    // A first directory block of 0 or above 255 is taken as 6.
    const size_t first = (firstDir == 0 || firstDir > 255) ? 6 : firstDir;
    size_t s = 1;
    for (const auto& w : segments) {
        // Each segment is two blocks long, so segment s starts at first + 2(s - 1).
        img.Words(At(first + 2 * (s - 1), 0), {w[0], w[1], w[2], w[3], w[4]});
        ++s;
    }
    return img;
}

RawImage Csidos3(uint16_t third = 0123123)
{
    RawImage img = RawImage::Blocks(4);
    // Block 2 from offset 2 holds 1600, two mark words and a third word that may be either of two
    // values.
    img.Words(At(2, 2), {1600, 0123123, 0123123, third});
    return img;
}

RawImage Holografy()
{
    // 32 bytes of 0xFF and one 0xE0: 32 × 255 + 224 = 0x20C0.
    RawImage img = RawImage::Blocks(3);
    img.Fill(64, 32, 0xFF).Byte(96, 0xE0);
    return img;
}

RawImage Dale()
{
    RawImage img = RawImage::Blocks(3);
    // Mark words sit in blocks 0, 1 and 2. These cases expect SystemDisk to be set even when the
    // last mark is wrong.
    img.Words(0, {0240, 0240}).Word(At(1, 0), 0x6144).Word(At(2, 510), 0x4255);
    return img;
}

struct Case {
    const char* name;
    std::function<RawImage()> build;
    int32_t type;
    uint32_t blocks;
    // An expected value of the result's SystemDisk flag.
    bool system = false;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Gives each parameterised test the case's name.
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

const Case CASES[] = {
    // The MicroDOS family, in the order of its tests.
    {"AodosBytes", [] { return Family().Byte(4, 0x1A).Word(6, 0x0100); }, OS_AODOS, 800},
    {"AodosBytesVersion2", [] { return Family().Byte(4, 0x1A).Word(6, 0x0200); }, OS_AODOS, 800},
    {"AodosByteWithOtherWordIsMicroDos", [] { return Family().Byte(4, 0x1A).Word(6, 0x0300); }, OS_MICRODOS, 800},
    {"AodosLabel", [] { return Family().Text(4, " AO-DOS "); }, OS_AODOS, 800},
    {"NordLabel", [] { return Family(10, 1600).Text(4, "NORD "); }, OS_NORD, 1600},
    {"NordSignature", [] { return Family().Text(0240, "BY TRESKO"); }, OS_NORD, 800},
    {"NordSignatureAndAodosBytesIsAodos",
     [] { return Family().Text(0240, "BY TRESKO").Byte(4, 0x1A).Word(6, 0x0100); }, OS_AODOS, 800},
    {"NordLabelBeatsMkdosMark", [] { return Family().Text(4, "NORD ").Word(0402, 051414); }, OS_NORD, 800},
    {"Mkdos", [] { return Family(10, 1600).Word(0402, 051414); }, OS_MKDOS, 1600},
    {"MkdosSystemDisk", [] { return Family().Words(0, {0240, 0}).Word(0402, 051414); }, OS_MKDOS, 800, true},
    {"SecondWordFiveIsNoSystemDisk", [] { return Family().Words(0, {0240, 5}).Word(0402, 051414); }, OS_MKDOS,
     800, false},
    {"VoteEmptyCatalogIsMicroDos", [] { return Family(); }, OS_MICRODOS, 800},
    {"VoteNordOnly", [] { RawImage i = Family(); Count(Entry(Entry(i, 0, 0177, 3), 1, 'A', 5), 2); return i; },
     OS_NORD, 800},
    {"VoteAodosOnly", [] { RawImage i = Family(); Count(Entry(Entry(i, 0, 'A', 5), 1, 'B', 0), 2); return i; },
     OS_AODOS, 800},
    {"VoteMixedIsMicroDos",
     [] { RawImage i = Family(); Count(Entry(Entry(i, 0, 0177, 3), 1, 'B', 0), 2); return i; }, OS_MICRODOS, 800},
    {"VoteOnlyCountedEntries",
     [] { RawImage i = Family(); Count(Entry(Entry(i, 0, 'A', 5), 1, 'B', 0), 1); return i; }, OS_MICRODOS, 800},
    {"VoteEmptyNameIsNoVote", [] { RawImage i = Family(); Count(Entry(i, 0, 0, 0), 1); return i; }, OS_MICRODOS,
     800},
    {"VoteCount65535SeesTheLastOf200Entries",
     [] { RawImage i = Family(); Count(Entry(i, 199, 'Z', 0), 65535); return i; }, OS_AODOS, 800},
    {"VoteNeedsTenBlocks", [] { return Family(9); }, OS_READ_ERROR, 0},

    // HCDOS boot code, and with the FAT label the FAT test instead.
    {"Hcdos", [] { return RawImage::Blocks(3).Words(2, {0x15C0, 0x0104, 0x880A}); }, OS_HCDOS, 1600},
    {"HcdosWordsWithFatLabelIsFat",
     [] { return Fat().Words(2, {0x15C0, 0x0104, 0x880A}).Text(0x36, "FAT12   "); }, OS_MSDOS, 1440},

    // RT-11 boot marks: folded case, no backing up, not ending at byte 511.
    {"Rt11Boot", [] { return RawImage::Blocks(3).Text(100, "?BOOT-U"); }, OS_RT11, 3},
    {"Rt11BootLowerCase", [] { return RawImage::Blocks(3).Text(100, "?boot-"); }, OS_RT11, 3},
    {"Rt11QuBoot", [] { return RawImage::Blocks(3).Text(100, "?QUBOOT-"); }, OS_RT11, 3},
    {"Rt11BootAfterSecondQuestionMark", [] { return RawImage::Blocks(3).Text(100, "??BOOT-"); }, OS_UNKNOWN, 0},
    {"Rt11BootAfterOtherByte", [] { return RawImage::Blocks(3).Text(100, "x?BOOT-"); }, OS_RT11, 3},
    {"Rt11BootEndingAtByte510", [] { return RawImage::Blocks(3).Text(505, "?BOOT-"); }, OS_RT11, 3},
    {"Rt11BootEndingAtByte511", [] { return RawImage::Blocks(3).Text(506, "?BOOT-"); }, OS_UNKNOWN, 0},
    {"Rt11BlocksRoundUp", [] { return RawImage(3 * 512 + 100).Text(0, "?BOOT-"); }, OS_RT11, 4},

    // RT-11 directory walk.
    {"Rt11ChainFirstZeroMeansSix", [] { return Rt11(20, 0, {{4, 2, 2, 0, 14}, {4, 0, 0, 0, 14}}); }, OS_RT11, 20},
    {"Rt11ChainHighestThree", [] { return Rt11(20, 0, {{4, 2, 3, 0, 14}, {4, 0, 0, 0, 14}}); }, OS_UNKNOWN, 0},
    {"Rt11ChainFirstGiven", [] { return Rt11(30, 10, {{1, 0, 1, 2, 20}}); }, OS_RT11, 30},
    {"Rt11ChainFirstAbove255MeansSix", [] { return Rt11(20, 300, {{1, 0, 1, 0, 12}}); }, OS_RT11, 20},
    {"Rt11ChainFirstPastImage", [] { return Rt11(6, 0, {}); }, OS_UNKNOWN, 0},
    {"Rt11ChainTotalDiffers", [] { return Rt11(20, 0, {{4, 2, 2, 0, 14}, {3, 0, 0, 0, 14}}); }, OS_UNKNOWN, 0},
    {"Rt11ChainExtraDiffers", [] { return Rt11(20, 0, {{4, 2, 2, 0, 14}, {4, 0, 0, 2, 14}}); }, OS_UNKNOWN, 0},
    {"Rt11ChainDataPastImage", [] { return Rt11(20, 0, {{1, 0, 1, 0, 21}}); }, OS_UNKNOWN, 0},
    {"Rt11ChainTooManySegments", [] { return Rt11(80, 0, {{32, 0, 1, 0, 14}}); }, OS_UNKNOWN, 0},
    {"Rt11ChainTooMuchExtra", [] { return Rt11(20, 0, {{1, 0, 1, 254, 14}}); }, OS_UNKNOWN, 0},
    {"Rt11ChainLoopsBack", [] { return Rt11(20, 0, {{2, 2, 2, 0, 14}, {2, 1, 0, 0, 14}}); }, OS_UNKNOWN, 0},
    {"Rt11ChainNextPastTotal", [] { return Rt11(20, 0, {{1, 2, 1, 0, 14}}); }, OS_UNKNOWN, 0},
    {"Rt11ChainSegmentPastImage", [] { return Rt11(7, 0, {{4, 2, 2, 0, 6}}); }, OS_READ_ERROR, 0},

    // The other marks.
    {"Csidos3", [] { return Csidos3(); }, OS_CSIDOS3, 1600},
    {"Csidos3Alternative", [] { return Csidos3(0123124); }, OS_CSIDOS3, 1600},
    {"Csidos3WrongThirdWord", [] { return Csidos3(0123125); }, OS_UNKNOWN, 0},
    {"Optok", [] { return RawImage::Blocks(3).Words(At(2, 0), {0x2000, 0x0A2A}); }, OS_OPTOK, 720},
    {"OptokSumWraps", [] { return RawImage::Blocks(3).Words(At(2, 0), {0xFFFF, 0x2A2B}); }, OS_OPTOK, 720},
    {"OptokFifteenthWordNotCounted",
     [] { return RawImage::Blocks(3).Word(At(2, 0), 0x2A29).Word(At(2, 28), 1); }, OS_UNKNOWN, 0},
    {"Holografy", [] { return Holografy(); }, OS_HOLOGRAPHY, 800},
    {"HolografyByte114NotCounted", [] { return Holografy().Byte(96, 0xDF).Byte(114, 1); }, OS_UNKNOWN, 0},
    {"Dale", [] { return Dale(); }, OS_DALEOS, 1600, true},
    {"DaleWrongBlock2", [] { return Dale().Word(At(2, 510), 0x4256); }, OS_UNKNOWN, 0, true},
    {"Nothing", [] { return RawImage::Blocks(3); }, OS_UNKNOWN, 0},

    // FAT12: ANDOS, DX-DOS, MS-DOS.
    {"AndosLabel", [] { return Fat().Text(4, "ANDOS "); }, OS_ANDOS, 1440},
    {"AndosBootSectorSigns", [] { RawImage i = Fat(); AndosBpb(i); return i; }, OS_ANDOS, 1440},
    {"AndosLabelWithFatLabel", [] { return Fat().Text(4, "ANDOS ").Text(0x36, "FAT12   "); }, OS_ANDOS, 1440},
    {"DxDos", [] { return Fat().Text(4, "DX-DOS").Text(0x36, "FAT12   "); }, OS_DXDOS, 1440},
    {"MsDos", [] { return Fat().Text(0x36, "FAT12   "); }, OS_MSDOS, 1440},
    {"FatLabelWrongSecondFatByte", [] { return Fat(4, 0xF9, 0xFE).Text(0x36, "FAT12   "); }, OS_UNKNOWN, 0},
    {"FatLabelWrongMediaByte", [] { return Fat().Text(0x36, "FAT12   ").Byte(At(1, 0), 0xF8); }, OS_UNKNOWN, 0},
    {"FatTwoReservedSectors",
     [] { return Fat(4).Word(0x0E, 2).Text(0x36, "FAT12   ").Bytes(At(2, 0), "\xF9\xFF\xFF", 3); }, OS_MSDOS,
     1440},
    {"AndosFatPastEndOf512ByteImage", [] { RawImage i = Fat(1).Text(4, "ANDOS "); return i.Resize(512); },
     OS_READ_ERROR, 0},
    {"FatSectorProductNegative", [] { return Fat().Text(0x36, "FAT12   ").Word(0x0B, 0xFFFF).Word(0x0E, 0xFFFF); },
     OS_READ_ERROR, 0},
    {"FatLabelNeedsAllEightBytes", [] { return Fat().Text(0x36, "FAT12  X"); }, OS_UNKNOWN, 0},

    // Truncated images.
    {"Empty", [] { return RawImage(); }, OS_READ_ERROR, 0},
    {"ShorterThanABlock", [] { return RawImage(300, 0xE5); }, OS_READ_ERROR, 0},
    {"OneBlockWithoutMarks", [] { return RawImage::Blocks(1); }, OS_READ_ERROR, 0},
    {"TwoBlocksReachCsidosTest", [] { return RawImage::Blocks(2); }, OS_READ_ERROR, 0},
};

class ParserCases : public ::testing::TestWithParam<Case> {
protected:
    testkit::TempDir dir;
};

} // namespace

TEST_P(ParserCases, Detects)
{
    const Case& c = GetParam();
    const RawImage img = c.build();
    const auto path = img.Save(dir / "disk.img");
    const ParseResult r = CBKImageParser().ParseImage(path, 0);
    EXPECT_EQ(r.OSType, c.type);
    EXPECT_EQ(r.Blocks, c.blocks);
    EXPECT_EQ(r.SystemDisk, c.system);
    // ImageSize is the file's length, not the reported block count.
    EXPECT_EQ(r.ImageSize, img.size());
    EXPECT_EQ(r.BaseOffset, 0u);
    EXPECT_EQ(r.ImagePath, path);
}

INSTANTIATE_TEST_SUITE_P(Marks, ParserCases, ::testing::ValuesIn(CASES), CaseName);

TEST(Parser, MissingPathIsAReadError)
{
    testkit::TempDir dir;
    const ParseResult r = CBKImageParser().ParseImage(dir / "none.img", 4096);
    EXPECT_EQ(r.OSType, OS_READ_ERROR);
    EXPECT_EQ(r.ImageSize, 0u);
    EXPECT_EQ(r.Blocks, 0u);
    // The base offset asked for is kept even when the file cannot be opened.
    EXPECT_EQ(r.BaseOffset, 4096u);
    EXPECT_EQ(r.ImagePath, dir / "none.img");
}

TEST(Parser, LogicalDiskIsProbedAtItsOffset)
{
    testkit::TempDir dir;
    RawImage img = Family(40, 1600).Word(0402, 051414);
    // A NORD disk of 20 blocks from block 20, and a CSIDOS3 block 2 inside it.
    img.Word(At(20, 0400), 0123456).Word(At(20, 0466), 20).Text(At(20, 4), "NORD ");
    const auto path = img.Save(dir / "disk.img");

    const ParseResult whole = CBKImageParser().ParseImage(path, 0);
    // At offset 0 the MKDOS mark in block 0 wins, and the size comes from its size word.
    EXPECT_EQ(whole.OSType, OS_MKDOS);
    EXPECT_EQ(whole.Blocks, 1600u);
    const ParseResult inner = CBKImageParser().ParseImage(path, 20 * 512);
    EXPECT_EQ(inner.OSType, OS_NORD);
    EXPECT_EQ(inner.Blocks, 20u);
    EXPECT_EQ(inner.BaseOffset, 20u * 512);
    // ImageSize stays the length of the whole file, not the part behind the offset.
    EXPECT_EQ(inner.ImageSize, 40u * 512);
    // An offset inside a block counts from the block it falls in.
    const ParseResult odd = CBKImageParser().ParseImage(path, 20 * 512 + 100);
    EXPECT_EQ(odd.OSType, OS_NORD);
    EXPECT_EQ(odd.BaseOffset, 20u * 512 + 100);
    // An offset at or past the end reads nothing.
    EXPECT_EQ(CBKImageParser().ParseImage(path, 40 * 512).OSType, OS_READ_ERROR);
    EXPECT_EQ(CBKImageParser().ParseImage(path, 0xFFFFFFFF).OSType, OS_READ_ERROR);
}

TEST(Parser, NegativeFatSectorInsideALogicalDiskIsNotReadFromTheParent)
{
    testkit::TempDir dir;
    // (0xFFFF × 0xFFFF) as a signed 32-bit number is -131071: sector -255.
    RawImage img = RawImage::Blocks(300);
    img.Bytes(At(0, 0), "\xF9\xFF\xFF", 3);
    const RawImage boot = Fat(1).Text(0x36, "FAT12   ").Word(0x0B, 0xFFFF).Word(0x0E, 0xFFFF);
    img.Bytes(At(255, 0), boot.data(), 512);
    const auto path = img.Save(dir / "disk.img");
    // The sector count is negative, so the FAT is not looked for before the logical disk. There
    // the parent's block 0 holds bytes that look like a FAT start.
    EXPECT_EQ(CBKImageParser().ParseImage(path, 255 * 512).OSType, OS_READ_ERROR);
}

TEST(Parser, Rt11AtAnOffsetWalksItsOwnBlocks)
{
    testkit::TempDir dir;
    RawImage img = RawImage::Blocks(10);
    const RawImage rt = Rt11(30, 0, {{4, 2, 2, 0, 14}, {4, 0, 0, 0, 14}});
    img.Bytes(At(10, 0), rt.data(), rt.size());
    const auto path = img.Save(dir / "disk.img");
    const ParseResult r = CBKImageParser().ParseImage(path, 10 * 512);
    EXPECT_EQ(r.OSType, OS_RT11);
    // Detection at offset 10 × 512 walks the RT-11 segments inside the logical disk.
    EXPECT_EQ(r.Blocks, 40u) << "from the size of the whole image";
}

TEST(Parser, ReadsOnlyWhatItNeeds)
{
    testkit::TempDir dir;
    struct Probe { const char* name; RawImage img; int reads; int32_t type; };
    RawImage big = Family(200);
    // Count 65535 would reach far into a 200-block image, yet the vote still reads only 2 times.
    Count(big, 65535);
    const Probe probes[] = {
        {"mkdos", Family(200).Word(0402, 051414), 1, OS_MKDOS},
        {"vote", Family(200), 2, OS_MICRODOS},
        {"vote65535", big, 2, OS_MICRODOS},
        {"csidos", Csidos3(), 4, OS_CSIDOS3}, // block 0, boot search, home block, block 2
    };
    for (const Probe& p : probes) {
        const auto path = p.img.Save(dir / (std::string(p.name) + ".img"));
        bkhooks::CFileFaults faults;
        bkhooks::CScopedMediumHooks on(faults);
        const ParseResult r = CBKImageParser().ParseImage(path, 0);
        EXPECT_EQ(r.OSType, p.type) << p.name;
        // Each probe opens the file once, read-only, and never for writing.
        EXPECT_EQ(faults.ReadOnlyOpens(), 1) << p.name;
        EXPECT_EQ(faults.WritableOpens(), 0) << p.name;
        EXPECT_EQ(faults.Reads(), p.reads) << p.name;
    }
}

TEST(Parser, ReadFailureInTheChainIsAReadError)
{
    testkit::TempDir dir;
    const auto path = Csidos3().Save(dir / "disk.img");
    bkhooks::CFileFaults faults;
    // Block 2 holds the CSIDOS3 marks. A failed read there gives a read error with 0 blocks, not
    // unknown.
    faults.FailReadAt(2);
    bkhooks::CScopedMediumHooks on(faults);
    const ParseResult r = CBKImageParser().ParseImage(path, 0);
    EXPECT_EQ(r.OSType, OS_READ_ERROR);
    EXPECT_EQ(r.Blocks, 0u);
}

TEST(Parser, DriveIsProbedThroughItsDevice)
{
    bkdev::CSimulatedDrive sim;
    bkdev::CScopedDeviceBackend use(sim);
    const RawImage disk = Csidos3();
    std::memcpy(sim.LinearSector(0, 0), disk.data(), disk.size());
    // A device path is probed through the simulated drive's backend, which is filled with the
    // CSIDOS3 image.
    const ParseResult r = CBKImageParser().ParseImage("\\\\.\\fdraw0", 0);
    EXPECT_EQ(r.OSType, OS_CSIDOS3);
    EXPECT_EQ(r.ImageSize, 849920u);
    // Detection must close the device, which the drive's open count of 0 proves.
    EXPECT_EQ(sim.OpenDevices(), 0) << "detection closes its medium";

    // A drive that refuses a second open while a handler holds it.
    sim.Exclusive = true;
    CBKImageMedium held;
    ASSERT_TRUE(held.Open("\\\\.\\fdraw0", true));
    // Another holder has the drive open exclusively, so detection reports a read error.
    EXPECT_EQ(CBKImageParser().ParseImage("\\\\.\\fdraw0", 0).OSType, OS_READ_ERROR);
}

TEST(Parser, CaseFoldingSearchDoesNotBackUp)
{
    struct Case { const char* text; bool found; };
    const Case cases[] = {{"?BOOT-", true},  {"?bOoT-", true}, {"??BOOT-", false}, {"?B?BOOT-", false},
                          {"x?BOOT-", true}, {"?BOOT", false}, {"?BOOT-?BOOT-", true}, {"??x?BOOT-", true}};
    for (const Case& c : cases) {
        // Eight trailing zero bytes pad the buffer, while only strlen bytes are searched.
        const std::string s = std::string(c.text) + std::string(8, '\0');
        const size_t n = std::strlen(c.text);
        EXPECT_EQ(FindNoCaseA(reinterpret_cast<const uint8_t*>(s.data()), n, "?BOOT-", 6), c.found) << c.text;
    }
    EXPECT_TRUE(CharEqualNoCaseA('q', 'Q'));
    EXPECT_FALSE(CharEqualNoCaseA(0xE1, 0xC1)) << "only a-z are folded";
}

TEST(Parser, ChecksumCarriesAround)
{
    const std::vector<uint8_t> bytes(258, 0xFF); // 65790 = 0x10000 + 254, carried: 255
    EXPECT_EQ(CBKImageParser::CalcChecksum(bytes.data(), bytes.size()), 255);
}

TEST(Parser, RealImagesAreRecognised)
{
    const std::filesystem::path dir = testkit::SharedImagesDir();
    if (dir.empty()) {
        // The test is skipped when the folder is not configured. A configured folder with a
        // missing file is a failure instead.
        GTEST_SKIP() << "the shared folder of real BK images is absent";
    }
    struct Real { const char* file; int32_t type; };
    const Real images[] = {
        {"AODOS210.bkd", OS_AODOS},   {"CSIDOS_330.DSK", OS_CSIDOS3}, {"GAMES.BKD", OS_ANDOS},
        {"MKDOS210.bkd", OS_MKDOS},   {"NORDBK10.bkd", OS_NORD},      {"RayDreams.bkd", OS_MKDOS},
        {"empty.bkd", OS_ANDOS},      {"emptycsi.IMG", OS_CSIDOS3},   {"fay.IMG", OS_CSIDOS3},
        {"miamicbr.bkd", OS_MKDOS},   {"sysempty.bkd", OS_ANDOS},     {"rt11-dev.dsk", OS_RT11},
        {"msdos-dev.img", OS_MSDOS},
    };
    for (const Real& img : images) {
        const auto path = dir / img.file;
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << img.file << " is missing from " << dir;
            continue;
        }
        const ParseResult r = CBKImageParser().ParseImage(path, 0);
        EXPECT_EQ(r.OSType, img.type) << img.file;
        EXPECT_EQ(r.ImageSize, std::filesystem::file_size(path)) << img.file;
        EXPECT_GT(r.Blocks, 0u) << img.file;
    }
}
