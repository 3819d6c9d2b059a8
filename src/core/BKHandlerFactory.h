// Creates the file-system handler for a detection result.
#pragma once

#include <memory>

#include "BKRecords.h"
#include "imgos/BKFloppyImage_Prototype.h"

// The handler for result's OSType, constructed from result; null for a type
// that has no handler.
std::unique_ptr<CBKFloppyImage_Prototype> CreateImageHandler(const ParseResult& result);
