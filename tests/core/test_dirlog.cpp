// The "dirlog.txt" dump and its process-wide switch.
#include "imgos/DirLog.h"

#include <gtest/gtest.h>

#include "HandlerKit.h"

namespace {

class DirLogSwitch : public ::testing::Test {
protected:
    void SetUp() override { testkit::RemoveDirLog(); }
    void TearDown() override { CDirLog::SetEnabled(true); }
};

} // namespace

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
