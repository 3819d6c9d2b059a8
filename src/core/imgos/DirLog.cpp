#include "imgos/DirLog.h"

#include <system_error>

namespace {

constexpr const char* DIRLOG_NAME = "dirlog.txt";
// Room for a whole catalog's dump (about 60 bytes for each of up to 413 entries).
constexpr size_t TEXT_RESERVE = 32768;
// A dump line longer than this is formatted a second time, straight into the text.
constexpr size_t LINE_BUFFER = 512;

bool g_enabled = true;

}  // namespace

// The dump is gathered in memory and written at the end in one piece, over
// the previous one, which is then cut to the new length. Cutting it to
// nothing first would make file systems that guard against lost replacements
// (ext4) write it out to the disk at every close, and a squeeze dumps at
// every step.
CDirLog::CDirLog()
{
    if (!g_enabled)
        return;
    const std::filesystem::path& path = Path();
    if (path.empty())
        return;
    m_file = std::fopen(path.c_str(), "r+b");
    if (!m_file)
        m_file = std::fopen(path.c_str(), "wb");
    if (m_file)
        m_text.reserve(TEXT_RESERVE);
}

CDirLog::~CDirLog()
{
    if (!m_file)
        return;
    const size_t written = std::fwrite(m_text.data(), 1, m_text.size(), m_file);
    std::fclose(m_file);
    std::error_code ec;
    std::filesystem::resize_file(Path(), written, ec);
}

void CDirLog::SetEnabled(bool on)
{
    g_enabled = on;
}

bool CDirLog::IsEnabled()
{
    return g_enabled;
}

void CDirLog::Write(std::string_view bytes)
{
    if (m_file)
        m_text.append(bytes);
}

void CDirLog::Printf(const char* format, ...)
{
    if (!m_file)
        return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char line[LINE_BUFFER];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    if (n > 0 && size_t(n) < sizeof line) {
        m_text.append(line, size_t(n));
    } else if (n > 0) {
        const size_t at = m_text.size();
        m_text.resize(at + size_t(n) + 1);
        std::vsnprintf(m_text.data() + at, size_t(n) + 1, format, again);
        m_text.resize(at + size_t(n));
    }
    va_end(again);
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
    size_t length = 0;
    while (length < width && bytes[length] != 0)
        ++length;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}
