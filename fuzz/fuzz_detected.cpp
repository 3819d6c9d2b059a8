// Any bytes as an image file: detection, then the handler it picks walks the
// whole tree, performs one change chosen by the input and walks it again.
#include "BKHandlerFactory.h"
#include "BKImageParser.h"
#include "FuzzKit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::Prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzkit::FuzzInput input(data, size, fuzzkit::CHANGE_CONTROL_SIZE);
    const ParseResult result = CBKImageParser().ParseImage(fuzzkit::WriteImage(input), 0);
    auto handler = CreateImageHandler(result);
    if (handler && handler->OpenImage())
        fuzzkit::WalkChangeWalk(*handler, input);
    return 0;
}
