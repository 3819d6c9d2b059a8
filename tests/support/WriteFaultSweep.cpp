#include "WriteFaultSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "BKHandlerFactory.h"
#include "BKStrings.h"
#include "FamilyDirWalk.h"
#include "HandlerKit.h"
#include "MicroDosImageBuilder.h"

namespace testkit {

namespace {

const char* const PROBE_NAME = "PROBE.BIN";
// Whole blocks, so that the probe reads back as it was also where a format
// keeps lengths in blocks.
constexpr size_t PROBE_BYTES = 3 * 512;

struct DiskContents {
    FileBytes Files;
    std::vector<std::string> Names;      // every listed record
    std::vector<std::string> NamesDone;  // the same after the operation, without faults
};

// Every listed name is one of before or of the operation done.
bool ListsOnlyKnownNames(const std::vector<std::string>& names, const DiskContents& before)
{
    for (const std::string& name : names) {
        if (std::find(before.Names.begin(), before.Names.end(), name) == before.Names.end() &&
            std::find(before.NamesDone.begin(), before.NamesDone.end(), name) == before.NamesDone.end())
            return false;
    }
    return true;
}

// How write k fails.
enum class FaultMode {
    FailsOnce,    // moves nothing, then the drive works
    TornOnce,     // puts its first sector (or half of its only one), then the drive works
    FailsOnward,  // and every later write fails too
    TornOnward,   // puts its first sector (or half of its only one), and every later write fails
};

std::string ModeText(FaultMode mode)
{
    switch (mode) {
    case FaultMode::FailsOnce:
        return " once";
    case FaultMode::TornOnce:
        return " part way once";
    case FaultMode::TornOnward:
        return " part way and every later one";
    case FaultMode::FailsOnward:
        break;
    }
    return " and every later one";
}

// The k values to try out of n writes.
std::vector<int> StepsToTry(int n, int maxSteps)
{
    std::set<int> steps;
    if (maxSteps <= 1 || n <= maxSteps) {
        for (int k = 1; k <= n; ++k)
            steps.insert(k);
    } else {
        for (int i = 0; i < maxSteps; ++i)
            steps.insert(1 + int(int64_t(i) * (n - 1) / (maxSteps - 1)));
    }
    return {steps.begin(), steps.end()};
}

// A fresh copy of the fixture in dir.
std::filesystem::path FreshCopy(const WriteFaultSweep& sweep, const TempDir& dir)
{
    std::filesystem::path copy = dir / "sweep.img";
    std::filesystem::copy_file(sweep.Fixture, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

// Every file of before is on the image with its bytes; up to damageAllowed
// of them may read back other bytes. Returns how many did.
int ExpectFilesKept(const FileBytes& before, const FileBytes& now, const std::string& label,
                    int damageAllowed = 0)
{
    std::vector<std::string> damaged;
    for (const auto& [name, bytes] : before) {
        auto it = now.find(name);
        if (it == now.end())
            ADD_FAILURE() << label << ": " << name << " is gone";
        else if (it->second != bytes)
            damaged.push_back(name);
    }
    if (int(damaged.size()) > damageAllowed) {
        for (const std::string& name : damaged)
            ADD_FAILURE() << label << ": " << name << " reads back other bytes";
    }
    return int(damaged.size());
}

// The files that must still be there after a failure: all of before, but
// the one the operation removes when it is gone (not merely unreadable:
// every listed file must read).
FileBytes FilesToKeep(const WriteFaultSweep& sweep, bool onward, const FileBytes& before, const FileBytes& now,
                      CBKFloppyImage_Prototype& h, const std::string& label)
{
    FileBytes kept = before;
    if (!onward || sweep.MayGo.empty() || now.count(sweep.MayGo))
        return kept;
    if (WalkTree(h).ReadFailures != 0)
        ADD_FAILURE() << label << ": a listed file does not read";
    h.LoadCatalog();
    kept.erase(sweep.MayGo);
    return kept;
}

// Adds the probe file without faults, squeezing when the disk asks for it;
// name is the name it is listed under.
bool AddProbe(CBKFloppyImage_Prototype& h, const std::vector<uint8_t>& data, bool maySqueeze, std::string& name)
{
    CatalogRecord rec;
    bool needSqueeze = false;
    const bool added = AddBytes(h, PROBE_NAME, data, needSqueeze, 01000, &rec) ||
                       (maySqueeze && needSqueeze && AddBytes(h, PROBE_NAME, data, needSqueeze, 01000, &rec));
    name = ToUtf8(rec.Name);
    return added;
}

bool NoRoom(int32_t error)
{
    return error == IMAGE_ERROR_DISK_FULL || error == IMAGE_ERROR_CATALOG_FULL || error == IMAGE_ERROR_FRAGMENTED;
}

// The medium's faults for write k in mode.
void ArmFault(bkhooks::CFileFaults& faults, int k, FaultMode mode)
{
    switch (mode) {
    case FaultMode::FailsOnce:
        faults.FailWrite(k);
        break;
    case FaultMode::TornOnce:
        faults.TearWrite(k);
        break;
    case FaultMode::FailsOnward:
        faults.FailWritesFrom(k);
        break;
    case FaultMode::TornOnward:
        faults.TearWrite(k);
        faults.FailWritesFrom(k + 1);
        break;
    }
}

// One faulty run: the operation with write k failing in mode, then the
// checks on the reopened image. Returns whether a file read back other
// bytes after the operation.
bool RunFaultCase(const WriteFaultSweep& sweep, const DiskContents& before, int k, FaultMode mode)
{
    const std::string label = sweep.Label + ", write " + std::to_string(k) + ModeText(mode) + " failing";
    const bool onward = mode == FaultMode::FailsOnward || mode == FaultMode::TornOnward;
    TempDir dir;
    const std::filesystem::path copy = FreshCopy(sweep, dir);
    {
        auto h = OpenImageFile(copy, sweep.OSType);
        if (!h)
            return false;
        bkhooks::CFileFaults faults;
        faults.OnlyFor(copy);
        ArmFault(faults, k, mode);
        bkhooks::CScopedMediumHooks on(faults);
        if (sweep.Operation(*h))
            ADD_FAILURE() << label << ": the operation reports success";
        else if (h->GetErrorCode() != IMAGE_ERROR_WRITE)
            ADD_FAILURE() << label << ": error " << h->GetErrorCode() << ", not a write error";
    }
    auto h = OpenImageFile(copy, sweep.OSType);
    if (!h)
        return false;
    const int damageAllowed = onward ? sweep.OnwardDamageAllowed : 0;
    const FileBytes now = ReadAllFiles(*h);
    const FileBytes kept = FilesToKeep(sweep, onward, before.Files, now, *h, label);
    const bool damaged = ExpectFilesKept(kept, now, label, damageAllowed) > 0;
    const bool noTrace = mode == FaultMode::FailsOnward ? sweep.FailureLeavesNoTrace
                         : onward                       ? false
                                                        : !sweep.MayStopPartWay;
    if (noTrace && ListedNames(*h) != before.Names)
        ADD_FAILURE() << label << ": the failed operation changed the listing";
    // Cut short for good, a change that must leave no trace may be partly
    // there, but lists nothing it would not list done.
    if (mode == FaultMode::TornOnward && sweep.FailureLeavesNoTrace && !ListsOnlyKnownNames(ListedNames(*h), before))
        ADD_FAILURE() << label << ": the failed operation lists a record it would not list done";
    const std::vector<uint8_t> probe = MicroDosImageBuilder::Pattern(PROBE_BYTES, uint8_t(k));
    std::string probeName;
    if (!AddProbe(*h, probe, sweep.ProbeMaySqueeze, probeName)) {
        // Cut short with the drive dead, a store may leave the free room
        // named by no entry: the probe then finds none, and overwrites nothing.
        const bool mayFindNone = mode == FaultMode::TornOnward || (onward && sweep.OnwardProbeMayFindNoRoom);
        if (!(mayFindNone && NoRoom(h->GetErrorCode())))
            ADD_FAILURE() << label << ": the probe file is refused afterwards (error " << h->GetErrorCode() << ")";
        return damaged;
    }
    if (!h->LoadCatalog()) {
        ADD_FAILURE() << label << ": no catalog after the probe file (error " << h->GetErrorCode() << ")";
        return damaged;
    }
    const FileBytes after = ReadAllFiles(*h);
    ExpectFilesKept(kept, after, label + ", after the probe file", damageAllowed);
    ExpectFilesKept({{probeName, probe}}, after, label + ", after the probe file");
    return damaged;
}

} // namespace

std::unique_ptr<CBKFloppyImage_Prototype> OpenImageFile(const std::filesystem::path& image, int32_t osType)
{
    auto h = CreateImageHandler(MakeParseResult(image, osType));
    if (!h) {
        ADD_FAILURE() << "no handler for type " << osType;
        return nullptr;
    }
    if (!h->OpenImage() || !h->LoadCatalog()) {
        ADD_FAILURE() << image << " does not open as type " << osType << " (error " << h->GetErrorCode() << ")";
        return nullptr;
    }
    return h;
}

FileBytes ReadAllFiles(CBKFloppyImage_Prototype& handler)
{
    FileBytes files;
    for (auto& [path, bytes] : ReadTree(handler)) {
        if (path.empty() || path.back() != '/')
            files[path] = std::move(bytes);
    }
    handler.LoadCatalog();
    return files;
}

int RunWriteFaultSweep(const WriteFaultSweep& sweep, OnwardTally* tally)
{
    DiskContents before;
    {
        auto h = OpenImageFile(sweep.Fixture, sweep.OSType);
        if (!h)
            return 0;
        before.Files = ReadAllFiles(*h);
        before.Names = ListedNames(*h);
    }
    int writes = 0;
    TempDir dir;
    const std::filesystem::path copy = FreshCopy(sweep, dir);
    {
        auto h = OpenImageFile(copy, sweep.OSType);
        if (!h)
            return 0;
        bkhooks::CFileFaults faults;
        faults.OnlyFor(copy);
        bkhooks::CScopedMediumHooks on(faults);
        if (!sweep.Operation(*h)) {
            ADD_FAILURE() << sweep.Label << ": fails without faults (error " << h->GetErrorCode() << ")";
            return 0;
        }
        writes = faults.Writes();
    }
    if (auto h = OpenImageFile(copy, sweep.OSType)) {
        before.NamesDone = ListedNames(*h);
        // Without faults, every file still listed under its path (a rename or
        // a delete takes some away) reads back its bytes.
        for (const auto& [path, bytes] : ReadAllFiles(*h)) {
            auto it = before.Files.find(path);
            if (it != before.Files.end() && it->second != bytes)
                ADD_FAILURE() << sweep.Label << " without faults: " << path << " reads back other bytes";
        }
    }
    for (int k : StepsToTry(writes, sweep.MaxSteps)) {
        RunFaultCase(sweep, before, k, FaultMode::FailsOnce);
        RunFaultCase(sweep, before, k, FaultMode::TornOnce);
        const bool damaged = RunFaultCase(sweep, before, k, FaultMode::FailsOnward);
        if (tally) {
            ++tally->Runs;
            tally->Damaging += damaged ? 1 : 0;
        }
        if (sweep.TornOnward)
            RunFaultCase(sweep, before, k, FaultMode::TornOnward);
    }
    return writes;
}

} // namespace testkit
