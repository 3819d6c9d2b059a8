// A sweep over every write an operation makes, each made to fail in turn.
//
// The operation runs once on a fresh copy of a fixture image to count its
// writes N. Then, for each k in 1..N and for three modes, it runs on a fresh
// copy again: write k fails once, moving nothing; write k stops part way
// (its first sector, of a one-sector write its first half, reaches the
// disk) and fails, once; every write from k on fails. When asked, a fourth:
// write k stops part way and every later one fails. Then:
//   - it must report the failure (false, IMAGE_ERROR_WRITE);
//   - the image, reopened afresh, must still hold every file it held before
//     with its exact bytes (and list nothing else, when asked);
//   - where the drive works again after the failed write (the first two
//     modes), the change is absent: the listing is the one from before and
//     no file has gone, unless the operation may stop part way (a squeeze);
//   - in the fourth mode, nothing can be put back: a change that must leave
//     no trace lists nothing that it would not list done;
//   - a probe file added without faults (with a squeeze when the disk asks
//     for one) must not disturb any of them, so no two entries share blocks
//     (in the fourth mode it may find no room).
// Files are those of the whole tree, compared by path. Each fault shows
// as a gtest failure naming the case: its label, k and the mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imgos/BKFloppyImage_Prototype.h"

namespace testkit {

// Files by path ("DIR/NAME") with their bytes; one that does not read is
// left out (and so counts as gone).
using FileBytes = std::map<std::string, std::vector<uint8_t>>;

using HandlerOperation = std::function<bool(CBKFloppyImage_Prototype&)>;

struct WriteFaultSweep {
    std::string Label;               // names the case in failures, e.g. "MKDOS squeeze"
    std::filesystem::path Fixture;   // the image; never written
    int32_t OSType = 0;              // the handler it is opened with
    HandlerOperation Operation;      // run on a handler whose catalog is loaded
    bool ProbeMaySqueeze = true;     // the probe add may squeeze when asked to
    // A failure may leave part of the operation done: a squeeze keeps the
    // moves it stored before the failure.
    bool MayStopPartWay = false;
    // Also when every write from k on fails, a failed operation must not
    // have happened at all: the listing after it is the listing before.
    bool FailureLeavesNoTrace = false;
    // The path of the file the operation removes: when every write from k
    // on fails it may be gone (a delete that writes the entry before the
    // allocation, and fails in between, has removed it), but while listed
    // it reads back its bytes.
    std::string MayGo;
    // When every write from k on fails, this many files may read back other
    // bytes (never be gone): a squeeze that moves a file over part of its
    // own old place can neither store the catalog that names the new place
    // nor put the bytes back then, having no spare area on the disk.
    int OnwardDamageAllowed = 0;
    // Also run with write k stopping part way and every later one failing,
    // so that what was put back cannot be: checked as when every write from
    // k on fails, but the listing may hold the change in part (nothing that
    // the change done would not list), and the probe may find no room.
    bool TornOnward = false;
    // When every write from k on fails, the probe may find no room (and so
    // overwrites nothing).
    bool OnwardProbeMayFindNoRoom = false;
    // At most this many k values (0: every one). A longer operation is
    // sampled: the first and last write and an even spread between them.
    int MaxSteps = 0;
};

// What the runs with every write from k on failing came to.
struct OnwardTally {
    int Runs = 0;
    int Damaging = 0;  // runs after which a file read back other bytes
};

// Runs the sweep; returns N, the writes of the operation without faults
// (0, with a failure, when it did not succeed then). With tally, counts
// the runs with every write from k on failing.
int RunWriteFaultSweep(const WriteFaultSweep& sweep, OnwardTally* tally = nullptr);

// The handler for osType on an image file, opened with its catalog loaded;
// null (with a failure) when it cannot be.
std::unique_ptr<CBKFloppyImage_Prototype> OpenImageFile(const std::filesystem::path& image, int32_t osType);

// Every file of the tree (FamilyDirWalk's ReadTree), the catalog of the
// root loaded again afterwards.
FileBytes ReadAllFiles(CBKFloppyImage_Prototype& handler);

} // namespace testkit
