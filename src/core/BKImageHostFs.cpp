// The real host file system behind IBKHostFs.
#include "IBKHostFs.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace {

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

class CPosixHostFs : public IBKHostFs {
public:
    BKHostStat Stat(const std::filesystem::path& path) override
    {
        BKHostStat st;
        struct stat sb{};
        if (::lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode))
            st.IsSymlink = true;
        if (::stat(path.c_str(), &sb) != 0)
            return st;
        st.Exists = true;
        st.IsDir = S_ISDIR(sb.st_mode);
        st.ReadOnly = (sb.st_mode & S_IWUSR) == 0;
        const std::string name = path.filename().string();
        st.Hidden = !name.empty() && name[0] == '.';
        st.Size = uint64_t(sb.st_size);
        st.CreationTime = int64_t(sb.st_mtime);
#if defined(STATX_BTIME)
        struct statx sx{};
        if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
            st.CreationTime = int64_t(sx.stx_btime.tv_sec);
#endif
        return st;
    }

    bool MakeDirectory(const std::filesystem::path& path) override
    {
        std::error_code ec;
        std::filesystem::create_directory(path, ec);
        return std::filesystem::is_directory(path, ec);
    }

    bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) override
    {
        std::error_code ec;
        const bool same = std::filesystem::equivalent(a, b, ec);
        return !ec && same;
    }

    std::unique_ptr<IBKHostFile> Open(const std::filesystem::path& path, Mode mode) override
    {
        const char* m = mode == Mode::ReadBinary ? "rb" : mode == Mode::CreateReadWriteBinary ? "w+b" : "a";
        FILE* f = std::fopen(path.c_str(), m);
        if (!f)
            return nullptr;
        return std::make_unique<CStdioHostFile>(f);
    }
};

} // namespace

IBKHostFs& DefaultHostFs()
{
    static CPosixHostFs fs;
    return fs;
}
