#include "imgos/DirLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace {

constexpr const char* DIRLOG_NAME = "dirlog.txt";

}  // namespace

// The previous dump is written over in place and cut to the new length when
// the dump is closed. Cutting it to nothing first would make file systems
// that guard against lost replacements (ext4) write it out to the disk at
// every close, and a squeeze dumps at every step.
CDirLog::CDirLog()
{
    const std::filesystem::path& path = Path();
    if (path.empty())
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    m_file = fdopen(fd, "wb");
    if (!m_file)
        ::close(fd);
}

CDirLog::~CDirLog()
{
    if (!m_file)
        return;
    const off_t end = ftello(m_file);
    std::fflush(m_file);
    if (end >= 0)
        (void)ftruncate(fileno(m_file), end);
    std::fclose(m_file);
}

void CDirLog::Write(std::string_view bytes)
{
    if (m_file && !bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), m_file);
}

void CDirLog::Printf(const char* format, ...)
{
    if (!m_file)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(m_file, format, args);
    va_end(args);
}

const std::filesystem::path& CDirLog::Path()
{
    static const std::filesystem::path path = [] {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || exe.empty() || !exe.has_parent_path())
            return std::filesystem::path();
        return exe.parent_path() / DIRLOG_NAME;
    }();
    return path;
}

std::string CDirLog::NameField(const uint8_t* bytes, size_t width)
{
    std::string out;
    for (size_t i = 0; i < width && bytes[i] != 0; ++i)
        out.push_back(static_cast<char>(bytes[i]));
    return out;
}
