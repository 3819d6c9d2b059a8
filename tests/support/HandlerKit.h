// Tools to open a file-system handler directly on a test image, without
// detection, and to look at what it did: the records it lists, the data it
// reads back, and the "dirlog.txt" it wrote next to the test executable.
//
// Reads and writes can be made to fail with bkhooks::CFileFaults
// (posix/MediumHooks.h), which this header brings in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BKRecords.h"
#include "TestPaths.h"
#include "imgos/BKFloppyImage_Prototype.h"
#include "posix/MediumHooks.h"

namespace testkit {

// A detection result for an image file as a handler is constructed from it:
// ImageSize the file's size less baseOffset (or imageSize when given),
// Blocks ImageSize / 512.
ParseResult MakeParseResult(const std::filesystem::path& image, int32_t osType, uint32_t baseOffset = 0,
                            uint32_t imageSize = 0);

// Constructs a handler of type H for the result and opens its medium.
template <class H>
std::unique_ptr<H> OpenHandler(const ParseResult& result)
{
    auto handler = std::make_unique<H>(result);
    handler->OpenImage();
    return handler;
}

// Copies a file into dir under name and returns the copy's path.
std::filesystem::path CopyInto(const std::filesystem::path& file, const TempDir& dir, const std::string& name);

// The whole content of a file (empty when it cannot be read).
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file);

// The first record of the handler's Catalog with this name (UTF-8), or null.
const CatalogRecord* FindRecord(CBKFloppyImage_Prototype& handler, const std::string& name);
// Renames the first Catalog record named from (UTF-8) to `to` through
// UpdateEntry: IMAGE_ERROR_OK when it did, else the handler's code
// (IMAGE_ERROR_FILE_NOT_FOUND when no record has that name).
int32_t RenameListed(CBKFloppyImage_Prototype& handler, const std::string& from, const std::u16string& to);
// The names (UTF-8) of the Catalog's records after "..".
std::vector<std::string> ListedNames(CBKFloppyImage_Prototype& handler);

// Reads a record's data through LoadFileData into a buffer of whole
// sectors and returns its first Length bytes; ok tells whether it succeeded.
std::vector<uint8_t> ReadRecordData(CBKFloppyImage_Prototype& handler, CatalogRecord rec, bool* ok = nullptr);

// Adds a file of these bytes under name (UTF-8) and load address. The
// record afterwards is in rec when given.
bool AddBytes(CBKFloppyImage_Prototype& handler, const std::string& name, const std::vector<uint8_t>& data,
              bool& needSqueeze, uint32_t loadAddr = 01000, CatalogRecord* rec = nullptr);

// A record for a new directory of this name (UTF-16).
CatalogRecord DirectoryRecord(const std::u16string& name);

// "dirlog.txt" next to the running test executable.
std::filesystem::path DirLogPath();
void RemoveDirLog();
bool DirLogExists();
// The dump's bytes, and its lines without their LF.
std::string ReadDirLog();
std::vector<std::string> DirLogLines();

} // namespace testkit
