// Opening a disk-image file without ever waiting. Only a regular file (after
// symbolic links) is an image file: a FIFO would hold the open until some
// other program writes to it, a terminal until someone types, so such paths,
// devices and folders are refused before they are opened. The floppy drives
// are reached through their device paths (BKDevice.h), never through here.
#pragma once

#include <cstdio>
#include <filesystem>

namespace bkfile {

// Opens a regular file as a stdio stream, "r+b" when write, else "rb";
// null when the path is not a regular file or cannot be opened.
std::FILE* OpenImageFile(const std::filesystem::path& path, bool write);

} // namespace bkfile
