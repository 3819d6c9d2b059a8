// Opening a disk-image file without ever waiting. Only a regular file or a
// block device (after symbolic links) is an image file: a FIFO would hold the
// open until some other program writes to it, a terminal until someone types,
// so such paths, character devices and folders are refused before they are
// opened. The floppy drives
// are reached through their device paths (BKDevice.h), never through here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace bkfile {

// Opens a regular file or block device as a stdio stream, "r+b" when write,
// else "rb"; null when the path is neither or cannot be opened.
std::FILE* OpenImageFile(const std::filesystem::path& path, bool write);

// Reads or writes bytes bytes at offset of such a file in one call each
// (no position, no buffer: a write is in the file when it returns); true
// when all of them went.
bool ReadAt(std::FILE* file, uint64_t offset, void* buffer, uint64_t bytes);
bool WriteAt(std::FILE* file, uint64_t offset, const void* buffer, uint64_t bytes);

// The size in bytes of the file opened, when it is a regular file.
bool RegularFileSize(std::FILE* file, uint64_t& size);

} // namespace bkfile
