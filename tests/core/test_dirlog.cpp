// The diagnostic dump file: each dump replaces the previous one whole, and
// a process-wide switch turns the dump off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imgos/DirLog.h"

#include "HandlerKit.h"

namespace {

// Reads the whole dump in binary, so byte counts and line endings compare exactly. A missing file
// gives an empty string.
std::string DumpText()
{
    std::ifstream in(CDirLog::Path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log object goes out of scope before the caller reads the file back.
void Dump(const std::string& text)
{
    CDirLog log;
    ASSERT_TRUE(log.IsOpen());
    log.Write(text);
}

TEST(DirLogTest, LiesBesideTheExecutable)
{
    ASSERT_FALSE(CDirLog::Path().empty());
    EXPECT_EQ(CDirLog::Path().filename(), "dirlog.txt");
    // The test executable is named test_dirlog, so finding it in the dump's folder shows the path
    // is the executable's folder.
    EXPECT_TRUE(std::filesystem::exists(CDirLog::Path().parent_path() / "test_dirlog"));
}

TEST(DirLogTest, EachDumpReplacesThePreviousOneWhole)
{
    // A 5000-byte dump comes first, so if a later, shorter dump did not replace the file whole,
    // the old tail would remain.
    const std::string longer(5000, 'x');
    Dump(longer + "\n");
    EXPECT_EQ(DumpText(), longer + "\n");
    Dump("N#  short\n");
    EXPECT_EQ(DumpText(), "N#  short\n");
    {
        CDirLog log;
        // 7 prints as 007, and "AB" is left-justified in six columns before the bar.
        log.Printf("%03d %-6s|\n", 7, "AB");
    }
    EXPECT_EQ(DumpText(), "007 AB    |\n");
    // An empty dump leaves a zero-length file, not the previous text.
    Dump("");
    EXPECT_EQ(DumpText(), "");
}

// A line printed into the dump reads back as the C library formats it.
template <class... Args>
void ExpectLikePrintf(const char* format, Args... args)
{
    {
        // The scope closes the log before the file is read back.
        CDirLog log;
        log.Printf(format, args...);
    }
    char expected[1024];
    // snprintf gives the reference text, and n is its length. The longest format here comes to
    // about 600 characters, under the 1024-byte buffer.
    const int n = std::snprintf(expected, sizeof expected, format, args...);
    EXPECT_EQ(DumpText(), std::string(expected, size_t(n))) << format;
}

TEST(DirLogTest, LinesReadAsTheCLibraryFormatsThem)
{
    // 0377 and 0177777 are the largest byte and word, so six-digit octal is tried at its edge.
    const uint8_t status = 0377;
    const uint16_t word = 0177777;
    ExpectLikePrintf("%03d %03d  %03d %-14s %06o %06o  %06o  %06o\n", 7, int(status), 0, "GAME.BIN", 020, 0,
                     int(word), 01000);
    ExpectLikePrintf("%03d %03o %03o %-14s %06o\n", 1234, 0, int(status), "A VERY LONG NAME!", 0);
    ExpectLikePrintf("%03d %c    %-16s %06o\n", -5, 'D', "", 7);
    // -2147483647 - 1 gives the smallest int, because 2147483648 does not fit an int literal.
    ExpectLikePrintf("%02d.%02d.%04d %d %5d %-5d| %-3d|", 1, 12, 1980, -2147483647 - 1, -42, -42, 123456);
    ExpectLikePrintf(" %06o %06o  %06o  %u %x 0x%08x %3u\n", 0, 1, 0177777, 4294967295u, 0xBEEFu, 0xABCu, 0u);
    ExpectLikePrintf("N#  Type Attr Name Extra:%d 100%%\n", 2);
    // %c with 0 puts a NUL byte into the text; building the string with length n keeps it for the
    // comparison.
    ExpectLikePrintf("%s|%10s|%-10s|%2s|%c%c", "x", "right", "left", "wide", 'a', 0);
    ExpectLikePrintf("%-05d|%5c|%-4c|", 3, 'r', 'l');
    // Lines too long for the line buffer, and conversions outside that set,
    // still come out as the C library makes them.
    const std::string name(300, 'n');
    ExpectLikePrintf("%-300s|%300s|%d", name.c_str(), "r", 9);
    ExpectLikePrintf("%+d %.3s %5.1f %ld %#o %05s", 5, "abcdef", 2.25, 123456789L, 8, "z");
}

TEST(DirLogTest, NothingIsWrittenWhereTheDumpCannotBeCreated)
{
    const std::filesystem::path path = CDirLog::Path();
    std::filesystem::remove(path);
    // A directory at the dump's path makes the file impossible to create. Printf and Write on the
    // unopened log must then do nothing, and the directory is removed afterwards.
    std::filesystem::create_directory(path);
    {
        CDirLog log;
        EXPECT_FALSE(log.IsOpen());
        log.Printf("%d\n", 1);
        log.Write("lost");
    }
    EXPECT_TRUE(std::filesystem::is_directory(path));
    std::filesystem::remove(path);
}

class DirLogSwitch : public ::testing::Test {
protected:
    // SetUp starts each test without a dump. TearDown turns the switch back on, because it is
    // process-wide and the other tests rely on the default.
    void SetUp() override { testkit::RemoveDirLog(); }
    void TearDown() override { CDirLog::SetEnabled(true); }
};

TEST_F(DirLogSwitch, DumpIsWrittenByDefault)
{
    EXPECT_TRUE(CDirLog::IsEnabled());
    {
        CDirLog log;
        EXPECT_TRUE(log.IsOpen());
        log.Printf("%03d %s\n", 1, "NAME");
    }
    EXPECT_EQ(testkit::ReadDirLog(), "001 NAME\n");
}

TEST_F(DirLogSwitch, SwitchedOffDumpTouchesNoFile)
{
    CDirLog::SetEnabled(false);
    {
        CDirLog log;
        EXPECT_FALSE(log.IsOpen());
        log.Printf("%03d %s\n", 1, "NAME");
        log.Write("more");
    }
    EXPECT_FALSE(testkit::DirLogExists());
}

TEST_F(DirLogSwitch, SwitchedOnAgainDumpIsWrittenAgain)
{
    CDirLog::SetEnabled(false);
    { CDirLog log; }
    CDirLog::SetEnabled(true);
    {
        CDirLog log;
        log.Write("x\n");
    }
    EXPECT_EQ(testkit::ReadDirLog(), "x\n");
}

} // namespace
