// The diagnostic dump file: each dump replaces the previous one whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imgos/DirLog.h"

namespace {

std::string DumpText()
{
    std::ifstream in(CDirLog::Path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    EXPECT_TRUE(std::filesystem::exists(CDirLog::Path().parent_path() / "test_dirlog"));
}

TEST(DirLogTest, EachDumpReplacesThePreviousOneWhole)
{
    const std::string longer(5000, 'x');
    Dump(longer + "\n");
    EXPECT_EQ(DumpText(), longer + "\n");
    Dump("N#  short\n");
    EXPECT_EQ(DumpText(), "N#  short\n");
    {
        CDirLog log;
        log.Printf("%03d %-6s|\n", 7, "AB");
    }
    EXPECT_EQ(DumpText(), "007 AB    |\n");
    Dump("");
    EXPECT_EQ(DumpText(), "");
}

TEST(DirLogTest, NothingIsWrittenWhereTheDumpCannotBeCreated)
{
    const std::filesystem::path path = CDirLog::Path();
    std::filesystem::remove(path);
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

} // namespace
