// Any bytes as an image file: detection, then the handler it picks walks the
// whole tree, performs one change chosen by the input and walks it again.
// The logical disks of its root are then opened as the main window opens
// them (detection at the disk's offset, the disk's length as the image
// size) and given the same, two levels deep.
#include <cstdint>
#include <vector>

#include "BKHandlerFactory.h"
#include "BKImageParser.h"
#include "FuzzKit.h"

namespace {

constexpr int MAX_DISK_DEPTH = 2;
constexpr size_t MAX_DISKS = 2;  // logical disks opened in one root

void Run(const ParseResult& result, fuzzkit::FuzzInput input, int depth);

void EnterLogicalDisks(CBKFloppyImage_Prototype& h, const fuzzkit::FuzzInput& input, int depth)
{
    if (depth >= MAX_DISK_DEPTH || !h.LoadCatalog())
        return;
    std::vector<CatalogRecord> disks;
    for (const CatalogRecord& rec : h.GetCatalog()) {
        if (rec.Kind == KIND_LOGDISK && (rec.Attr & ATTR_LOGDISK) && !(rec.Attr & ATTR_DELETED) &&
            disks.size() < MAX_DISKS)
            disks.push_back(rec);
    }
    for (const CatalogRecord& disk : disks) {
        const uint64_t offset = uint64_t(disk.StartBlock) * 512 + h.GetBaseOffset();
        if (offset > UINT32_MAX)
            continue;
        ParseResult result = CBKImageParser().ParseImage(h.GetImageInfo().ImagePath, uint32_t(offset));
        result.ImageSize = disk.Length;
        Run(result, input, depth + 1);
    }
}

void Run(const ParseResult& result, fuzzkit::FuzzInput input, int depth)
{
    auto handler = CreateImageHandler(result);
    if (!handler || !handler->OpenImage())
        return;
    const fuzzkit::FuzzInput unread = input;
    fuzzkit::WalkChangeWalk(*handler, input);
    EnterLogicalDisks(*handler, unread, depth);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::Prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzkit::FuzzInput input(data, size, fuzzkit::CHANGE_CONTROL_SIZE);
    Run(CBKImageParser().ParseImage(fuzzkit::WriteImage(input), 0), input, 0);
    return 0;
}
