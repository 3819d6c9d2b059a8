// The host file-system operations of the image facade (extraction and
// adding), behind an interface so that tests can inject failures. The
// default implementation (BKImageHostFs.cpp) works on the real host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

struct BKHostStat {
    bool Exists = false;
    bool IsDir = false;
    bool IsSymlink = false; // the path itself is a symbolic link (even a dangling one)
    bool ReadOnly = false; // the owner may not write
    bool Hidden = false;   // the name starts with "."
    bool System = false;   // never set on POSIX hosts
    uint64_t Size = 0;
    int64_t CreationTime = 0; // seconds since 1970: birth time, else modification time
};

class IBKHostFile {
public:
    virtual ~IBKHostFile() = default;
    // Reads up to size bytes; returns the number read (short at end of file or on error).
    virtual size_t Read(void* data, size_t size) = 0;
    // Writes all size bytes; false when not all were written.
    virtual bool Write(const void* data, size_t size) = 0;
    // Moves to a byte offset from the start.
    virtual bool Seek(uint64_t offset) = 0;
    virtual bool Flush() = 0;
    // Closes the file; false when buffered data could not be written.
    virtual bool Close() = 0;
};

class IBKHostFs {
public:
    enum class Mode {
        ReadBinary,            // existing file, read only
        CreateReadWriteBinary, // created or truncated, readable and writable
        AppendText,            // created or appended to
    };

    virtual ~IBKHostFs() = default;
    virtual BKHostStat Stat(const std::filesystem::path& path) = 0;
    // The same for a file of this host opened from path, looked up no
    // more: the file that is open, never the link that led to it
    // (IsSymlink false).
    virtual BKHostStat StatOpened(const std::filesystem::path& path, IBKHostFile& file) = 0;
    // Creates a folder; true when a folder exists at the path afterwards.
    virtual bool MakeDirectory(const std::filesystem::path& path) = 0;
    // True when both paths name the same existing file.
    virtual bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
    // Opens a file; null on failure.
    virtual std::unique_ptr<IBKHostFile> Open(const std::filesystem::path& path, Mode mode) = 0;
};

// The real host file system (one shared instance).
IBKHostFs& DefaultHostFs();
