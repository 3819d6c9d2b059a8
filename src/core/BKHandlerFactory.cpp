#include "BKHandlerFactory.h"

#include "imgos/BKFloppyImage_Prototype.h"

// One line per file system that has a handler; every other type gets none.
std::unique_ptr<CBKFloppyImage_Prototype> CreateImageHandler(const ParseResult& result)
{
    switch (result.OSType) {
    default:
        return nullptr;
    }
}
