/*
 * Exercises the helpers for BK binary headers: the byte checksum, header detection, choosing the
 * name a file is added under, and the writer. DetectBinHeader takes a BinInfo that already holds
 * the host name, extension and length, plus a reader positioned at the start of the data. When it
 * recognises a header, it moves the reader past the header, fills LoadAddr, Length, HeaderSize and
 * HasChecksum, and trims and splits the host name. When it fails, the reader is back at the start
 * and the info is unchanged. The writer tests check that MakeBinFile output is recognised again,
 * first from memory and then through a FILE* on a real host file.
 */
#include "BKCharset.h"
#include "BinHeader.h"
#include "BKStrings.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the word little-endian, low byte first, the same order the header words are read back
// in.
void PutWord(Bytes& b, uint16_t w)
{
    b.push_back(static_cast<uint8_t>(w & 0xFF));
    b.push_back(static_cast<uint8_t>(w >> 8));
}

// A host file: the two header words, then fill bytes up to size.
Bytes HostFile(uint16_t w0, uint16_t w1, size_t size, uint8_t fill = 0x55)
{
    Bytes b;
    PutWord(b, w0);
    PutWord(b, w1);
    // Pads with the fill byte after the two words, so the header's length word and the file size
    // can be chosen independently.
    b.resize(size, fill);
    // For a size below 4 the words themselves are cut; a size of 3 keeps only the first three
    // header bytes.
    if (size < 4)
        b.resize(size);
    return b;
}

// Builds the info a caller fills in before detection: host name, host extension and the stated
// length. Everything else keeps its default, so the tests can see which fields detection wrote.
BinInfo Fresh(const std::u16string& name, const std::u16string& ext, uint64_t size)
{
    BinInfo info;
    info.Name = name;
    info.Ext = ext;
    info.Length = size;
    return info;
}

TEST(BinHeader, ChecksumFoldsTheCarryBack)
{
    struct Case {
        Bytes data;
        uint16_t sum;
    };
    // Each case is the 16-bit sum of the bytes with the carry added back in. For example, 258
    // bytes of 0xFF sum to 0x100FE, which folds to 0x00FE + 1 = 0x00FF.
    const Case cases[] = {
        {{}, 0x0000},
        {{0xFF, 0xFF}, 0x01FE},
        {Bytes(257, 0xFF), 0xFFFF},
        {Bytes(258, 0xFF), 0x00FF},
        {{'a', 'b', 'c'}, 0x0126},
        {{0x80, 0x80, 0x80, 0x80}, 0x0200},
        // 0xFFFF is kept, never folded to 0: 514 x 0xFF sums to 0xFFFF twice.
        {Bytes(514, 0xFF), 0xFFFF},
        {Bytes(515, 0xFF), 0x00FF},
    };
    // For "abc" the sum is 97 + 98 + 99 = 294 = 0x0126, with no carry to fold.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(BKChecksum(cases[i].data.data(), cases[i].data.size()), cases[i].sum) << i;
    // A null buffer gives 0 even when the stated length is nonzero.
    EXPECT_EQ(BKChecksum(nullptr, 10), 0);
}

struct DetectCase {
    const char* what;
    std::u16string name, ext;
    Bytes file;
    // statedSize lets the length given to detection differ from the bytes the reader can supply,
    // which the 4 GiB and cut-stream cases rely on.
    uint64_t statedSize; // 0: the file's own size
    bool recognised;
    uint32_t headerSize;
    bool hasChecksum;
    std::u16string outName, outExt;
    uint32_t loadAddr;
    uint64_t length;
};

TEST(BinHeader, DetectionBySizeAlone)
{
    // A header is recognised only when the size fits exactly. A short header needs 4 + length, or
    // 6 + length when a checksum follows. A long header needs 20 + length + 2; for example, 32 =
    // 20 + 10 + 2. The ".bin" extension in any letter case is dropped, and the name is split at
    // its last dot. On failure, Length becomes the stated size and the name is left as it was.
    const DetectCase cases[] = {
        {"4 bytes, empty short", u"EMPTY", u".bin", HostFile(01000, 0, 4), 0, true, 4, false, u"EMPTY", u"", 01000, 0},
        {"3 bytes", u"TINY", u".bin", Bytes{1, 2, 3}, 0, false, 0, false, u"TINY", u".bin", 0, 3},
        {"short", u"GAME", u".bin", HostFile(01000, 10, 14), 0, true, 4, false, u"GAME", u"", 01000, 10},
        {"short + checksum", u"GAME", u".bin", HostFile(0100000, 10, 16), 0, true, 4, true, u"GAME", u"", 0100000, 10},
        {"long", u"GAME.COD", u".bin", HostFile(01000, 10, 32), 0, true, 20, true, u"GAME", u".COD", 01000, 10},
        {"upper-case .BIN", u"PROG.OVL", u".BIN", HostFile(2, 1, 5), 0, true, 4, false, u"PROG", u".OVL", 2, 1},
        {"spaces around the parts", u" GAME .COD ", u".bin", HostFile(0, 2, 6), 0, true, 4, false, u"GAME", u".COD", 0, 2},
        {"last dot splits", u"A.B.C", u".Bin", HostFile(0, 0, 4), 0, true, 4, false, u"A.B", u".C", 0, 0},
        {"other extension keeps its name", u"DATA", u".TXT", HostFile(0x4241, 96, 100), 0, true, 4, false, u"DATA", u".TXT", 0x4241, 96},
        {"no extension", u"README", u"", HostFile(0, 6, 10), 0, true, 4, false, u"README", u"", 0, 6},
        {"no header", u"DATA", u".bin", HostFile(0, 5, 100), 0, false, 0, false, u"DATA", u".bin", 0, 100},
        {"largest long", u"BIG", u".bin", HostFile(0, 0xFFFF, 65557), 0, true, 20, true, u"BIG", u"", 0, 0xFFFF},
        {"one byte past the largest", u"BIG", u".bin", HostFile(0, 0xFFFF, 65558), 0, false, 0, false, u"BIG", u".bin", 0, 65558},
        // A host file of 4 GiB + 4 bytes must not pass for an empty short file.
        {"4 GiB + 4", u"HUGE", u".bin", HostFile(0, 0, 64), 0x100000004ull, false, 0, false, u"HUGE", u".bin", 0, 0x100000004ull},
        {"4 GiB + 22", u"HUGE", u".bin", HostFile(0, 0, 64), 0x100000016ull, false, 0, false, u"HUGE", u".bin", 0, 0x100000016ull},
        // The stated size says long, but the stream ends inside the name.
        {"long, stream cut short", u"CUT", u".bin", HostFile(0, 10, 10), 32, false, 0, false, u"CUT", u".bin", 0, 32},
    };
    for (const auto& c : cases) {
        // A stated size of 0 means the size of the stream itself.
        const uint64_t size = c.statedSize ? c.statedSize : c.file.size();
        BinInfo info = Fresh(c.name, c.ext, size);
        CMemoryBinReader reader(c.file);
        EXPECT_EQ(DetectBinHeader(info, reader), c.recognised) << c.what;
        // The reader ends exactly at the end of the recognised header. It stays at 0 when nothing
        // is recognised, even when bytes were read while checking.
        EXPECT_EQ(reader.Position(), c.headerSize) << c.what;
        EXPECT_EQ(info.HeaderSize, c.headerSize) << c.what;
        EXPECT_EQ(info.HasChecksum, c.hasChecksum) << c.what;
        EXPECT_EQ(info.Name, c.outName) << c.what;
        EXPECT_EQ(info.Ext, c.outExt) << c.what;
        EXPECT_EQ(info.LoadAddr, c.loadAddr) << c.what;
        EXPECT_EQ(info.Length, c.length) << c.what;
    }
}

TEST(BinHeader, LongHeaderCarriesTheName)
{
    // Lays out a long header by hand: load address 01000, length 3, a 16-byte name, three data
    // bytes and the checksum 7 + 8 + 9 = 24. The file is 25 = 20 + 3 + 2 bytes long.
    Bytes file;
    PutWord(file, 01000);
    PutWord(file, 3);
    const uint8_t name[16] = {0xE9, 0xE7, 0xF2, 0xE1, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    file.insert(file.end(), name, name + 16);
    file.insert(file.end(), {7, 8, 9});
    PutWord(file, 24);

    BinInfo info = Fresh(u"HOST.COD", u".bin", file.size());
    CMemoryBinReader reader(file);
    ASSERT_TRUE(DetectBinHeader(info, reader));
    EXPECT_EQ(reader.Position(), 20u);
    // The raw 16 name bytes are kept undecoded in BKName. BinTargetName then decodes them through
    // the given table and drops the trailing spaces.
    EXPECT_EQ(0, memcmp(info.BKName.data(), name, 16));
    EXPECT_EQ(BinTargetName(info, BKCharTable), u"ИГРА");

    // The checksum word is the caller's to read, after the data.
    uint8_t rest[5];
    // Detection leaves the reader right after the header, so the next five bytes are the three
    // data bytes and the two-byte trailer.
    ASSERT_EQ(reader.Read(rest, 5), 5u);
    EXPECT_EQ(rest[3] | (rest[4] << 8), BKChecksum(rest, 3));
}

TEST(BinHeader, NameForAddingFallsBackToTheHostName)
{
    struct Case {
        const char* what;
        uint32_t headerSize;
        Bytes bkName;
        const char16_t* table;
        std::u16string name;
    };
    // The header's name is used only with a 20-byte header and only when it decodes to something
    // other than blanks or control codes. Otherwise the host name and extension are joined back
    // together, as "HOST.COD". Decoding stops at the first zero byte, and a zero first byte counts
    // as no name at all.
    const Case cases[] = {
        {"long with a name", 20, {'G', 'A', 'M', 'E', ' ', ' '}, BKCharTable, u"GAME"},
        {"name padded at both ends", 20, {' ', 'A', 'B', ' '}, BKCharTable, u"AB"},
        {"first byte 0", 20, {0, 'G', 'A', 'M', 'E'}, BKCharTable, u"HOST.COD"},
        {"blank name", 20, Bytes(16, ' '), BKCharTable, u"HOST.COD"},
        {"control codes only", 20, {1, 2, 3, 0x1F}, BKCharTable, u"HOST.COD"},
        {"name stops at 0", 20, {'A', 0, 'B'}, BKCharTable, u"A"},
        {"decoded with the handler's table", 20, {0x80, 'X'}, AltCharTable, u"\u2591X"},
        {"short header", 4, {'G', 'A', 'M', 'E'}, BKCharTable, u"HOST.COD"},
        {"no header", 0, {'G', 'A', 'M', 'E'}, BKCharTable, u"HOST.COD"},
    };
    for (const auto& c : cases) {
        BinInfo info = Fresh(u"HOST", u".COD", 0);
        info.HeaderSize = c.headerSize;
        // BKName is cleared first, so bytes left over from the previous case cannot extend the
        // name.
        info.BKName.fill(0);
        std::copy(c.bkName.begin(), c.bkName.end(), info.BKName.begin());
        EXPECT_EQ(BinTargetName(info, c.table), c.name) << c.what;
    }
}

TEST(BinHeader, WriterMakesBothForms)
{
    const uint8_t data[] = {1, 2, 3};
    // The short form is 01000 as bytes 00 02, then length 3 as bytes 03 00, then the data, with no
    // checksum.
    EXPECT_EQ(MakeBinFile(01000, data, 3, false), (Bytes{0x00, 0x02, 0x03, 0x00, 1, 2, 3}));

    // The long form adds the encoded name padded with spaces to 16 bytes and ends with the
    // checksum 1 + 2 + 3 = 6.
    Bytes expected = {0x00, 0x02, 0x03, 0x00, 0xE9, 0xE7, 0xF2, 0xE1, 0xB5, 'X'};
    expected.resize(20, ' ');
    expected.insert(expected.end(), {1, 2, 3, 6, 0});
    EXPECT_EQ(MakeBinFile(01000, data, 3, true, u"ИГРА\u2500X"), expected);

    // Only the low 16 bits of each word are written; the name is cut to 16.
    EXPECT_EQ(MakeBinHeader(0x12345, 0x10002, false), (Bytes{0x45, 0x23, 0x02, 0x00}));
    const Bytes longHeader = MakeBinHeader(0, 0, true, u"ABCDEFGHIJKLMNOPQRSTU");
    ASSERT_EQ(longHeader.size(), 20u);
    EXPECT_EQ(std::string(longHeader.begin() + 4, longHeader.end()), "ABCDEFGHIJKLMNOP");

    // An empty file in the long form: 22 bytes, length 0, checksum 0.
    const Bytes empty = MakeBinFile(0, nullptr, 0, true, u"E");
    ASSERT_EQ(empty.size(), 22u);
    EXPECT_EQ(empty[2] | (empty[3] << 8), 0);
    EXPECT_EQ(empty[20] | (empty[21] << 8), 0);

    // The trailer is the checksum written low byte first: 258 bytes of 0xFF give 0x00FF, which is
    // the bytes FF 00.
    const Bytes ff(258, 0xFF);
    const auto trailer = MakeBinTrailer(ff.data(), ff.size());
    EXPECT_EQ(trailer[0], 0xFF);
    EXPECT_EQ(trailer[1], 0x00);
}

TEST(BinHeader, WrittenFilesAreRecognisedAgain)
{
    const Bytes data(300, 0xA5);
    // Only the long form carries a name, so BinTargetName falls back to the host name "NAME.COD"
    // for the short form.
    for (bool longForm : {false, true}) {
        const Bytes file = MakeBinFile(0100000, data.data(), data.size(), longForm, u"NAME");
        BinInfo info = Fresh(u"NAME.COD", u".bin", file.size());
        CMemoryBinReader reader(file);
        ASSERT_TRUE(DetectBinHeader(info, reader)) << longForm;
        EXPECT_EQ(info.LoadAddr, 0100000u);
        EXPECT_EQ(info.Length, data.size());
        EXPECT_EQ(info.HasChecksum, longForm);
        EXPECT_EQ(info.Name, u"NAME");
        EXPECT_EQ(info.Ext, u".COD");
        EXPECT_EQ(BinTargetName(info, BKCharTable), longForm ? u"NAME" : u"NAME.COD");
    }
}

// ---------------------------------------------------------------- host files

std::filesystem::path WriteHostFile(const testkit::TempDir& dir, const char* name, const Bytes& bytes)
{
    const auto path = dir / name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
        // An empty vector writes nothing, so the file is created with size 0.
        if (!bytes.empty()) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        std::fclose(f);
    }
    return path;
}

TEST(BinHeader, DetectionOnAHostFile)
{
    testkit::TempDir dir;
    const Bytes data = {10, 20, 30, 40, 50};
    const auto path = WriteHostFile(dir, "GAME.COD.bin", MakeBinFile(01000, data.data(), data.size(), true, u"GAME"));

    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    BinInfo info;
    info.File = f;
    // For "GAME.COD.bin" the stem is "GAME.COD" and the extension is ".bin". Detection strips
    // ".bin" and splits the rest at the dot.
    info.Name = WideFromPath(path.stem());
    info.Ext = WideFromPath(path.extension());
    info.Length = std::filesystem::file_size(path);
    ASSERT_TRUE(DetectBinHeader(info));
    // The FILE position is left at the end of the 20-byte long header, where the five data bytes
    // and the checksum follow.
    EXPECT_EQ(ftello(f), 20);
    EXPECT_EQ(info.Name, u"GAME");
    EXPECT_EQ(info.Ext, u".COD");
    uint8_t rest[7];
    ASSERT_EQ(std::fread(rest, 1, 7, f), 7u);
    EXPECT_EQ(Bytes(rest, rest + 5), data);
    EXPECT_EQ(rest[5] | (rest[6] << 8), BKChecksum(data.data(), data.size()));
    std::fclose(f);
}

TEST(BinHeader, ShortHostFileStaysAtItsStart)
{
    testkit::TempDir dir;
    // None of these sizes fits a header. For example, the 5-byte file states length 9, which needs
    // 13 bytes, so the file position must be back at 0 afterwards.
    for (const Bytes& bytes : {Bytes{}, Bytes{1}, Bytes{1, 2, 3}, Bytes{0, 2, 9, 0, 7}}) {
        const auto path = WriteHostFile(dir, "X.bin", bytes);
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        BinInfo info = Fresh(u"X", u".bin", bytes.size());
        info.File = f;
        EXPECT_FALSE(DetectBinHeader(info)) << bytes.size();
        EXPECT_EQ(ftello(f), 0) << bytes.size();
        EXPECT_EQ(info.Name, u"X");
        EXPECT_EQ(info.Ext, u".bin");
        EXPECT_EQ(info.Length, bytes.size());
        std::fclose(f);
    }
    BinInfo none;
    // An info whose File is null is rejected rather than read.
    EXPECT_FALSE(DetectBinHeader(none)); // no stream at all
}

} // namespace
