#include "BKStrings.h"

std::u16string TrimLeft(const std::u16string& s, char16_t ch)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ch)
        ++i;
    return s.substr(i);
}

std::u16string TrimRight(const std::u16string& s, char16_t ch)
{
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ch)
        --n;
    return s.substr(0, n);
}

std::u16string Trim(const std::u16string& s, char16_t ch) { return TrimRight(TrimLeft(s, ch), ch); }

std::u16string CropName(const std::u16string& s, uint64_t n)
{
    std::u16string t = Trim(s, u' ');
    if (n == 0)
        n = 1;
    if (t.size() < n)
        return t;
    std::u16string r = t.substr(0, static_cast<size_t>(n - 1));
    r.push_back(t.back());
    return r;
}

char16_t ToUpperRusChar(char16_t c) { return c; }
char16_t ToLowerRusChar(char16_t c) { return c; }
std::u16string ToUpperRus(const std::u16string& s) { return s; }
std::u16string ToLowerRus(const std::u16string& s) { return s; }

std::u16string ReplaceChar(const std::u16string& s, char16_t from, char16_t to)
{
    std::u16string r = s;
    for (auto& c : r)
        if (c == from)
            c = to;
    return r;
}

std::u16string ReplaceAnyOf(const std::u16string& s, const std::u16string& set, char16_t to)
{
    std::u16string r = s;
    for (auto& c : r)
        if (set.find(c) != std::u16string::npos)
            c = to;
    return r;
}

std::u16string FormatWideArgs(std::u16string_view format, std::initializer_list<FormatArg>)
{
    return std::u16string(format);
}

std::string ToUtf8(std::u16string_view s)
{
    std::string r;
    for (char16_t c : s)
        r.push_back(static_cast<char>(c));
    return r;
}

std::u16string FromUtf8(std::string_view s)
{
    std::u16string r;
    for (char c : s)
        r.push_back(static_cast<unsigned char>(c));
    return r;
}

std::filesystem::path PathFromWide(const std::u16string& s) { return std::filesystem::path(ToUtf8(s)); }
std::u16string WideFromPath(const std::filesystem::path& p) { return FromUtf8(p.native()); }
