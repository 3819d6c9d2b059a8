// The real host file system behind IBKHostFs.
#include "IBKHostFs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// A binary file: plain system calls, no stream buffer, so that a write is
// in the file when it returns.
class CDescriptorHostFile : public IBKHostFile {
public:
    // Takes ownership of fd, which is closed by Close or else by the destructor.
    explicit CDescriptorHostFile(int fd) : m_fd(fd) {}
    // The result of Close is lost here, so a caller that needs it calls Close first; a second
    // Close then returns true and does nothing.
    ~CDescriptorHostFile() override { Close(); }

    // Loops because read may return fewer bytes than asked. It stops at end of file, on an error,
    // or on EAGAIN from a non-blocking descriptor with no data, and returns what it got, so a
    // short count is the only sign of any of these.
    size_t Read(void* data, size_t size) override
    {
        size_t done = 0;
        while (m_fd >= 0 && done < size) {
            const ssize_t n = ::read(m_fd, static_cast<char*>(data) + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        return done;
    }
    // True only when every byte went out. EINTR is retried and a short write resumes where it
    // stopped. An error returns false, possibly with part of the data already in the file. After
    // Close it returns false even for size 0.
    bool Write(const void* data, size_t size) override
    {
        size_t done = 0;
        while (m_fd >= 0 && done < size) {
            const ssize_t n = ::write(m_fd, static_cast<const char*>(data) + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return m_fd >= 0;
    }
    bool Seek(uint64_t offset) override
    {
        // off_t is signed, so offsets above INT64_MAX are refused rather than turned negative.
        return m_fd >= 0 && offset <= uint64_t(INT64_MAX) && ::lseek(m_fd, off_t(offset), SEEK_SET) >= 0;
    }
    // Writes go straight to the descriptor, so there is nothing to flush; this only reports
    // whether the file is still open.
    bool Flush() override { return m_fd >= 0; }
    bool Close() override
    {
        if (m_fd < 0)
            return true;
        const bool ok = ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }
    int Descriptor() const { return m_fd; }

private:
    int m_fd;
};

// A text file appended to: a stream, which gathers its small writes.
class CStdioHostFile : public IBKHostFile {
public:
    explicit CStdioHostFile(FILE* file) : m_file(file) {}
    ~CStdioHostFile() override { Close(); }

    size_t Read(void* data, size_t size) override
    {
        return m_file && size ? std::fread(data, 1, size, m_file) : 0;
    }
    bool Write(const void* data, size_t size) override
    {
        if (!m_file)
            return false;
        return size == 0 || std::fwrite(data, 1, size, m_file) == size;
    }
    bool Seek(uint64_t offset) override
    {
        if (!m_file || offset > uint64_t(INT64_MAX))
            return false;
        return fseeko(m_file, off_t(offset), SEEK_SET) == 0;
    }
    bool Flush() override { return m_file && std::fflush(m_file) == 0; }
    // fclose also writes out what the stream still holds, so a write failure that Write could not
    // see shows up in its result.
    bool Close() override
    {
        if (!m_file)
            return true;
        const bool ok = std::fclose(m_file) == 0;
        m_file = nullptr;
        return ok;
    }

private:
    FILE* m_file;
};

// The attributes that come from a file's name.
void NameAttributes(const std::filesystem::path& path, BKHostStat& st)
{
    const std::string name = path.filename().string();
    st.Hidden = !name.empty() && name[0] == '.';
}

#if defined(STATX_BTIME)
constexpr unsigned STATX_WANTED = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

// What statx found: kind, size, rights and times.
void TakeStatx(const struct statx& sx, BKHostStat& st)
{
    st.Exists = true;
    st.IsDir = S_ISDIR(sx.stx_mode);
    st.ReadOnly = (sx.stx_mode & S_IWUSR) == 0;
    st.Size = uint64_t(sx.stx_size);
    // The birth time is used when the file system reported one in stx_mask, else the modification
    // time.
    st.CreationTime = int64_t((sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec);
}
#else
// What stat found: kind, size, rights and the modification time.
void TakeStat(const struct stat& sb, BKHostStat& st)
{
    st.Exists = true;
    st.IsDir = S_ISDIR(sb.st_mode);
    st.ReadOnly = (sb.st_mode & S_IWUSR) == 0;
    st.Size = uint64_t(sb.st_size);
    st.CreationTime = int64_t(sb.st_mtime);
}
#endif

class CPosixHostFs : public IBKHostFs {
public:
    // When the path cannot be examined, st is returned as constructed. A symlink is marked
    // IsSymlink and then described by its target. A link whose target is missing comes back with
    // IsSymlink set but with none of the attributes that TakeStatx or TakeStat fill in.
    BKHostStat Stat(const std::filesystem::path& path) override
    {
        BKHostStat st;
#if defined(STATX_BTIME)
        // One call for a path that is no link: its kind, size and times.
        struct statx sx{};
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_WANTED, &sx) != 0)
            return st;
        if (S_ISLNK(sx.stx_mode)) {
            st.IsSymlink = true;
            if (::statx(AT_FDCWD, path.c_str(), 0, STATX_WANTED, &sx) != 0)
                return st;
        }
        TakeStatx(sx, st);
#else
        struct stat sb{};
        if (::lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode))
            st.IsSymlink = true;
        if (::stat(path.c_str(), &sb) != 0)
            return st;
        TakeStat(sb, st);
#endif
        NameAttributes(path, st);
        return st;
    }

    // Asks about the open descriptor itself, so the answer concerns the file actually opened. A
    // stream-backed or already closed file falls back to Stat on the path.
    BKHostStat StatOpened(const std::filesystem::path& path, IBKHostFile& file) override
    {
        auto* opened = dynamic_cast<CDescriptorHostFile*>(&file);
        if (!opened || opened->Descriptor() < 0)
            return Stat(path);
        BKHostStat st;
#if defined(STATX_BTIME)
        struct statx sx{};
        if (::statx(opened->Descriptor(), "", AT_EMPTY_PATH, STATX_WANTED, &sx) != 0)
            return st;
        TakeStatx(sx, st);
#else
        struct stat sb{};
        if (::fstat(opened->Descriptor(), &sb) != 0)
            return st;
        TakeStat(sb, st);
#endif
        NameAttributes(path, st);
        return st;
    }

    bool MakeDirectory(const std::filesystem::path& path) override
    {
        std::error_code ec;
        // The error is ignored and success is judged by whether a directory is there afterwards.
        // So one that already existed counts as made, but a regular file of that name does not.
        std::filesystem::create_directory(path, ec);
        return std::filesystem::is_directory(path, ec);
    }

    bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) override
    {
        std::error_code ec;
        // Any error, such as either path not existing, gives false rather than an exception.
        const bool same = std::filesystem::equivalent(a, b, ec);
        return !ec && same;
    }

    std::unique_ptr<IBKHostFile> Open(const std::filesystem::path& path, Mode mode) override
    {
        if (mode != Mode::AppendText) {
            // A file to be read is opened without waiting: a FIFO with no
            // writer opens at once and reads as empty (a regular file reads
            // the same either way).
            const int flags = mode == Mode::ReadBinary ? O_RDONLY | O_NONBLOCK : O_RDWR | O_CREAT | O_TRUNC;
            // Every mode other than ReadBinary and AppendText creates the file or truncates it to
            // empty. The 0666 is reduced by the process umask.
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
            if (fd < 0)
                return nullptr;
            return std::make_unique<CDescriptorHostFile>(fd);
        }
        FILE* f = std::fopen(path.c_str(), "a");
        if (!f)
            return nullptr;
        return std::make_unique<CStdioHostFile>(f);
    }
};

} // namespace

IBKHostFs& DefaultHostFs()
{
    // One instance, built on first use and shared by all callers.
    static CPosixHostFs fs;
    return fs;
}
