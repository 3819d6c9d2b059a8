#include "imgos/DirLog.h"

#include <system_error>

namespace {

constexpr const char* DIRLOG_NAME = "dirlog.txt";

bool g_enabled = true;

}  // namespace

CDirLog::CDirLog()
{
    if (!g_enabled)
        return;
    const std::filesystem::path path = Path();
    if (!path.empty())
        m_file = std::fopen(path.c_str(), "wb");
}

CDirLog::~CDirLog()
{
    if (m_file)
        std::fclose(m_file);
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

std::filesystem::path CDirLog::Path()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.has_parent_path())
        return {};
    return exe.parent_path() / DIRLOG_NAME;
}

std::string CDirLog::NameField(const uint8_t* bytes, size_t width)
{
    std::string out;
    for (size_t i = 0; i < width && bytes[i] != 0; ++i)
        out.push_back(static_cast<char>(bytes[i]));
    return out;
}
