#include "imgos/DirLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

constexpr const char* DIRLOG_NAME = "dirlog.txt";
// Lines longer than this are left to the C library.
constexpr size_t LINE_LIMIT = 512;
// Room for a whole catalog's dump (about 60 bytes for each of up to 413 entries).
constexpr size_t TEXT_RESERVE = 32768;

// One conversion of the kinds the dump lines use: %[-|0][width] and one of
// d, u, o, x, c, s ("0" with numbers only).
struct Conversion {
    bool Left = false;
    bool Zero = false;
    size_t Width = 0;
    char Kind = 0;
};

// Reads the conversion after a '%'; false when it is not one of those kinds.
bool ParseConversion(const char*& p, Conversion& c)
{
    if (*p == '-' || *p == '0')
        (*p++ == '-' ? c.Left : c.Zero) = true;
    while (*p >= '0' && *p <= '9')
        c.Width = c.Width * 10 + size_t(*p++ - '0');
    c.Kind = *p ? *p++ : 0;
    switch (c.Kind) {
    case 'd': case 'u': case 'o': case 'x':
        return true;
    case 'c': case 's':
        return !c.Zero;
    default:
        return false;
    }
}

// The digits of value in base, written backwards from the end of digits.
template <unsigned base>
std::string_view Digits(char (&digits)[16], unsigned value)
{
    char* const end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    return std::string_view(p, size_t(end - p));
}

// Appends sign and body padded to the conversion's width; null when they do
// not fit before end.
char* AppendPadded(char* out, char* end, bool negative, std::string_view body, const Conversion& c)
{
    const size_t length = (negative ? 1 : 0) + body.size();
    const size_t pad = c.Width > length ? c.Width - length : 0;
    if (size_t(end - out) < length + pad)
        return nullptr;
    const auto fill = [&out, pad](char ch) {
        for (size_t i = 0; i < pad; ++i)
            *out++ = ch;
    };
    if (!c.Left && !c.Zero)
        fill(' ');
    if (negative)
        *out++ = '-';
    if (c.Zero && !c.Left)
        fill('0');
    for (const char ch : body)
        *out++ = ch;
    if (c.Left)
        fill(' ');
    return out;
}

// Formats into [out, end) the text vsnprintf would make; null when the
// format holds another kind of conversion or the text does not fit.
char* FormatPlain(char* out, char* end, const char* format, va_list args)
{
    for (const char* p = format; *p;) {
        if (*p != '%' || p[1] == '%') {
            if (out == end)
                return nullptr;
            *out++ = *p;
            p += *p == '%' ? 2 : 1;
            continue;
        }
        ++p;
        Conversion c;
        if (!ParseConversion(p, c))
            return nullptr;
        char digits[16];
        std::string_view body;
        bool negative = false;
        switch (c.Kind) {
        case 'd': {
            const int v = va_arg(args, int);
            negative = v < 0;
            body = Digits<10>(digits, negative ? 0u - unsigned(v) : unsigned(v));
            break;
        }
        case 'u': body = Digits<10>(digits, va_arg(args, unsigned)); break;
        case 'o': body = Digits<8>(digits, va_arg(args, unsigned)); break;
        case 'x': body = Digits<16>(digits, va_arg(args, unsigned)); break;
        case 'c':
            digits[0] = static_cast<char>(va_arg(args, int));
            body = std::string_view(digits, 1);
            break;
        default: {
            const char* text = va_arg(args, const char*);
            body = text ? text : "(null)";
            break;
        }
        }
        out = AppendPadded(out, end, negative, body, c);
        if (!out)
            return nullptr;
    }
    return out;
}

}  // namespace

// The dump is gathered in memory and written at the end in one piece, over
// the previous one, which is then cut to the new length. Cutting it to
// nothing first would make file systems that guard against lost replacements
// (ext4) write it out to the disk at every close, and a squeeze dumps at
// every step.
CDirLog::CDirLog()
{
    const std::filesystem::path& path = Path();
    if (!path.empty())
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd >= 0)
        m_text.reserve(TEXT_RESERVE);
}

CDirLog::~CDirLog()
{
    if (m_fd < 0)
        return;
    size_t done = 0;
    while (done < m_text.size()) {
        const ssize_t n = ::write(m_fd, m_text.data() + done, m_text.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    (void)::ftruncate(m_fd, off_t(done));
    ::close(m_fd);
}

void CDirLog::Write(std::string_view bytes)
{
    if (IsOpen())
        m_text.append(bytes);
}

// The dump lines are formatted here rather than by the C library, whose
// general machinery costs more than the rest of a squeeze step; the text is
// the same, and any other format still goes to the C library.
void CDirLog::Printf(const char* format, ...)
{
    if (!IsOpen())
        return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char line[LINE_LIMIT];
    if (const char* end = FormatPlain(line, line + sizeof line, format, args)) {
        m_text.append(line, size_t(end - line));
    } else {
        va_list measure;
        va_copy(measure, again);
        const int n = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (n > 0) {
            const size_t at = m_text.size();
            m_text.resize(at + size_t(n) + 1);
            std::vsnprintf(m_text.data() + at, size_t(n) + 1, format, again);
            m_text.resize(at + size_t(n));
        }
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
