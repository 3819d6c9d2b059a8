#include "BKImageFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bkfile {

namespace {

// A regular file or a block device (a floppy drive's /dev/fd0, a loop
// device): opening either never waits for another program.
bool IsImageMode(mode_t mode)
{
    return S_ISREG(mode) || S_ISBLK(mode);
}

// The path names an image file (symbolic links followed).
bool IsImageFile(const std::filesystem::path& path)
{
    struct stat sb{};
    return ::stat(path.c_str(), &sb) == 0 && IsImageMode(sb.st_mode);
}

// Calls transfer(at, done) until bytes bytes went; a signal retries it.
template <class Transfer>
bool TransferAll(uint64_t bytes, Transfer transfer)
{
    uint64_t done = 0;
    while (done < bytes) {
        const ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += uint64_t(n);
    }
    return true;
}

} // namespace

bool ReadAt(std::FILE* file, uint64_t offset, void* buffer, uint64_t bytes)
{
    const int fd = ::fileno(file);
    return TransferAll(bytes, [&](uint64_t done) {
        return ::pread(fd, static_cast<uint8_t*>(buffer) + done, size_t(bytes - done), off_t(offset + done));
    });
}

bool WriteAt(std::FILE* file, uint64_t offset, const void* buffer, uint64_t bytes)
{
    const int fd = ::fileno(file);
    return TransferAll(bytes, [&](uint64_t done) {
        return ::pwrite(fd, static_cast<const uint8_t*>(buffer) + done, size_t(bytes - done), off_t(offset + done));
    });
}

bool RegularFileSize(std::FILE* file, uint64_t& size)
{
    struct stat sb{};
    if (::fstat(::fileno(file), &sb) != 0 || !S_ISREG(sb.st_mode))
        return false;
    size = uint64_t(sb.st_size);
    return true;
}

std::FILE* OpenImageFile(const std::filesystem::path& path, bool write)
{
    if (!IsImageFile(path))
        return nullptr;
    // The path may have changed since it was looked at: the open does not
    // wait (O_NONBLOCK), and what it opened is looked at again.
    const int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // F_SETFL changes only the status flags, of which this open set none
    // but O_NONBLOCK.
    struct stat sb{};
    if (::fstat(fd, &sb) != 0 || !IsImageMode(sb.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, write ? "r+b" : "rb");
    if (!file)
        ::close(fd);
    return file;
}

} // namespace bkfile
