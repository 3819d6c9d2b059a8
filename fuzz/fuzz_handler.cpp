// Any bytes as an image of the file system that the input names, whatever
// detection would say: the handler meets damaged catalogs of its own type,
// walks the whole tree, performs one change and walks it again. The input
// also chooses the block count of the detection result, the system-disk
// flag and a few blocks of offset, as for a logical disk.
#include "BKHandlerFactory.h"
#include "FuzzKit.h"
#include "HandlerKit.h"

namespace {

constexpr size_t CONTROL_SIZE = 4 + fuzzkit::CHANGE_CONTROL_SIZE;
constexpr int32_t TYPE_COUNT = OS_MSDOS;  // types 1 .. OS_MSDOS have handlers

// Bits of the flags byte.
constexpr uint8_t BLOCKS_FROM_INPUT = 0x01;
constexpr uint8_t SYSTEM_DISK = 0x02;
constexpr unsigned OFFSET_SHIFT = 2;      // bits 2-3: offset in blocks
constexpr uint8_t OFFSET_MASK = 0x03;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::Prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzkit::FuzzInput input(data, size, CONTROL_SIZE);
    const int32_t type = 1 + input.Next() % TYPE_COUNT;
    const uint8_t flags = input.Next();
    const uint16_t blocks = input.NextWord();
    uint32_t offset = ((flags >> OFFSET_SHIFT) & OFFSET_MASK) * 512u;
    if (offset >= input.ImageSize())
        offset = 0;
    ParseResult result = testkit::MakeParseResult(fuzzkit::WriteImage(input), type, offset);
    if (flags & BLOCKS_FROM_INPUT)
        result.Blocks = blocks;
    result.SystemDisk = (flags & SYSTEM_DISK) != 0;
    auto handler = CreateImageHandler(result);
    if (handler && handler->OpenImage())
        fuzzkit::WalkChangeWalk(*handler, input);
    return 0;
}
