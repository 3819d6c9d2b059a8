/*
 * Implements the UTF-16 string helpers: trimming and name cropping, Russian case mapping from a
 * table, character replacement, a small printf-like formatter, and UTF-8/UTF-16 conversion for
 * host paths. The formatter walks the format once. It parses each conversion with ParseField,
 * takes the next FormatArg in order, and either pads a text or passes an integer to AppendInteger,
 * which renders the digits and pads them through AppendPadded; any mismatch throws through
 * FormatError. The converters put U+FFFD in place of unpaired surrogates and malformed UTF-8
 * instead of failing. The path helpers go through them everywhere except on Windows, where the
 * path is built from and read back as UTF-16 directly.
 */
#include "BKStrings.h"

#include <array>

// ---------------------------------------------------------------- trimming

std::u16string TrimLeft(const std::u16string& s, char16_t ch)
{
    const size_t first = s.find_first_not_of(ch);
    // A string made only of ch, or an empty string, has no such position, and the result is empty.
    return first == std::u16string::npos ? std::u16string() : s.substr(first);
}

std::u16string TrimRight(const std::u16string& s, char16_t ch)
{
    const size_t last = s.find_last_not_of(ch);
    return last == std::u16string::npos ? std::u16string() : s.substr(0, last + 1);
}

std::u16string Trim(const std::u16string& s, char16_t ch)
{
    const size_t first = s.find_first_not_of(ch);
    if (first == std::u16string::npos)
        return std::u16string();
    // The end is searched only once some other character is known to exist, so find_last_not_of
    // cannot return npos here.
    return s.substr(first, s.find_last_not_of(ch) - first + 1);
}

std::u16string CropName(const std::u16string& s, uint64_t n)
{
    // Example: "  ABCDEFGH  " with n = 5 trims to "ABCDEFGH", which is 8 characters, so the result
    // is "ABCD" followed by "H", giving "ABCDH".
    std::u16string t = Trim(s, u' ');
    if (n == 0)
        n = 1;
    // A trimmed name of exactly n characters falls through, but its first n - 1 characters plus
    // its last one rebuild the same string. An empty name returns here because n is at least 1.
    if (t.size() < n)
        return t;
    std::u16string r = t.substr(0, static_cast<size_t>(n - 1));
    r.push_back(t.back());
    return r;
}

// ---------------------------------------------------------------- case

namespace {

// Letter ranges that change case: lower first, lower last, upper first.
struct CaseRange {
    char16_t LowerFirst;
    char16_t LowerLast;
    char16_t UpperFirst;
};

// Each upper range is as long as its lower range. ё/Ё sit outside the а-я block, so they need an
// entry of their own.
constexpr std::array<CaseRange, 3> RUS_CASE_RANGES = {{
    {u'a', u'z', u'A'},
    {u'\u0430', u'\u044F', u'\u0410'}, // а-я / А-Я
    {u'\u0451', u'\u0451', u'\u0401'}, // ё / Ё
}};

} // namespace

char16_t ToUpperRusChar(char16_t c)
{
    // Example: б (U+0431) is in the second range and maps to 0x0431 - 0x0430 + 0x0410 = U+0411,
    // which is Б.
    for (const auto& r : RUS_CASE_RANGES)
        if (c >= r.LowerFirst && c <= r.LowerLast)
            return static_cast<char16_t>(c - r.LowerFirst + r.UpperFirst);
    return c;
}

char16_t ToLowerRusChar(char16_t c)
{
    for (const auto& r : RUS_CASE_RANGES) {
        // The upper range's end comes from the lower range's length. For Cyrillic this is 0x0410 +
        // (0x044F - 0x0430) = 0x042F, which is Я.
        const char16_t upperLast = static_cast<char16_t>(r.UpperFirst + (r.LowerLast - r.LowerFirst));
        if (c >= r.UpperFirst && c <= upperLast)
            return static_cast<char16_t>(c - r.UpperFirst + r.LowerFirst);
    }
    return c;
}

std::u16string ToUpperRus(const std::u16string& s)
{
    std::u16string r = s;
    for (auto& c : r)
        c = ToUpperRusChar(c);
    return r;
}

std::u16string ToLowerRus(const std::u16string& s)
{
    std::u16string r = s;
    for (auto& c : r)
        c = ToLowerRusChar(c);
    return r;
}

// ---------------------------------------------------------------- replace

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
    // With an empty set no character can match, so the copy is returned unchanged.
    if (set.empty())
        return r;
    for (auto& c : r)
        if (set.find(c) != std::u16string::npos)
            c = to;
    return r;
}

// ---------------------------------------------------------------- FormatWide

namespace {

// Widths beyond this are taken as a broken format rather than a request
// for a huge string.
constexpr uint32_t MAX_FIELD_WIDTH = 4096;

[[noreturn]] void FormatError() { throw std::runtime_error("Error during formatting."); }

struct FieldSpec {
    bool LeftAlign = false;
    bool ZeroFill = false;
    uint32_t Width = 0;
    char16_t Conversion = 0;
};

// Parses the part of a conversion after '%' starting at pos; pos ends on
// the character after the conversion letter.
FieldSpec ParseField(std::u16string_view f, size_t& pos)
{
    FieldSpec spec;
    // Any mix of '-' and '0' is accepted before the width. In "%-010d" both flags are set and the
    // width is 10. Left alignment wins over zero fill in AppendPadded.
    for (; pos < f.size() && (f[pos] == u'-' || f[pos] == u'0'); ++pos) {
        if (f[pos] == u'-')
            spec.LeftAlign = true;
        else
            spec.ZeroFill = true;
    }
    for (; pos < f.size() && f[pos] >= u'0' && f[pos] <= u'9'; ++pos) {
        spec.Width = spec.Width * 10 + static_cast<uint32_t>(f[pos] - u'0');
        // The check runs after every digit, so a long run of digits throws before Width can
        // overflow.
        if (spec.Width > MAX_FIELD_WIDTH)
            FormatError();
    }
    // A format that ends after '%', its flags or its width (for example "%5") has no conversion
    // letter and throws.
    if (pos >= f.size())
        FormatError();
    spec.Conversion = f[pos++];
    return spec;
}

uint64_t UnsignedOfWidth(const FormatArg& a)
{
    switch (a.type()) {
    case FormatArg::Type::Int32:
    case FormatArg::Type::UInt32:
        // A 32-bit value is stored sign-extended, so the mask is needed for unsigned output. For
        // example, int -1 prints with %u as 4294967295, not as the 64-bit maximum.
        return a.bits() & 0xFFFFFFFFu;
    default:
        return a.bits();
    }
}

bool NegativeOfWidth(const FormatArg& a, uint64_t& magnitude)
{
    int64_t v;
    switch (a.type()) {
    case FormatArg::Type::Int32:
    case FormatArg::Type::UInt32:
        // Only the low 32 bits count for a 32-bit argument, so an unsigned 0xFFFFFFFF printed with
        // %d shows -1, as printf would.
        v = static_cast<int32_t>(static_cast<uint32_t>(a.bits()));
        break;
    default:
        v = static_cast<int64_t>(a.bits());
        break;
    }
    if (v < 0) {
        // Negating in unsigned arithmetic also works for the 64-bit minimum, whose magnitude 2^63
        // does not fit in int64_t.
        magnitude = static_cast<uint64_t>(0) - static_cast<uint64_t>(v);
        return true;
    }
    magnitude = static_cast<uint64_t>(v);
    return false;
}

std::u16string Digits(uint64_t v, unsigned base, bool upper)
{
    const char16_t* digits = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
    // Filled from the last digit back: 64 bits take at most 22 digits in
    // the bases used here (8, 10 and 16).
    std::array<char16_t, 24> r;
    size_t first = r.size();
    // The do-while emits at least one digit, so zero prints as "0".
    do {
        r[--first] = digits[v % base];
        v /= base;
    } while (v != 0);
    return std::u16string(r.data() + first, r.size() - first);
}

void AppendPadded(std::u16string& out, std::u16string_view sign, std::u16string_view body, const FieldSpec& spec,
                  bool zeroAllowed)
{
    const size_t len = sign.size() + body.size();
    // Width counts the sign. Example: -42 with %05d has len 3 and pad 2, so the result is "-" +
    // "00" + "42" = "-0042"; the zeros go after the sign.
    const size_t pad = spec.Width > len ? spec.Width - len : 0;
    if (spec.LeftAlign) {
        out.append(sign).append(body).append(pad, u' ');
    } else if (spec.ZeroFill && zeroAllowed) {
        out.append(sign).append(pad, u'0').append(body);
    } else {
        out.append(pad, u' ').append(sign).append(body);
    }
}

void AppendInteger(std::u16string& out, const FieldSpec& spec, const FormatArg& a)
{
    // An integer conversion given a text argument throws instead of printing anything.
    if (a.isText())
        FormatError();
    switch (spec.Conversion) {
    case u'd':
    case u'i': {
        uint64_t magnitude = 0;
        const bool negative = NegativeOfWidth(a, magnitude);
        AppendPadded(out, negative ? u"-" : u"", Digits(magnitude, 10, false), spec, true);
        break;
    }
    case u'u':
        AppendPadded(out, u"", Digits(UnsignedOfWidth(a), 10, false), spec, true);
        break;
    case u'o':
        AppendPadded(out, u"", Digits(UnsignedOfWidth(a), 8, false), spec, true);
        break;
    case u'x':
    case u'X':
        AppendPadded(out, u"", Digits(UnsignedOfWidth(a), 16, spec.Conversion == u'X'), spec, true);
        break;
    default:
        FormatError();
    }
}

} // namespace

std::u16string FormatWideArgs(std::u16string_view format, std::initializer_list<FormatArg> args)
{
    std::u16string out;
    auto next = args.begin();
    size_t pos = 0;
    while (pos < format.size()) {
        const char16_t c = format[pos++];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        // "%%" consumes no argument and writes one '%'.
        if (pos < format.size() && format[pos] == u'%') {
            out.push_back(u'%');
            ++pos;
            continue;
        }
        const FieldSpec spec = ParseField(format, pos);
        // Arguments are taken strictly in order, one for each conversion. A conversion with none
        // left throws.
        if (next == args.end())
            FormatError();
        const FormatArg& arg = *next++;
        // %s passes zeroAllowed = false, so "%05s" pads with spaces, never with zeros.
        if (spec.Conversion == u's') {
            if (!arg.isText())
                FormatError();
            AppendPadded(out, u"", arg.text(), spec, false);
        } else {
            AppendInteger(out, spec, arg);
        }
    }
    return out;
}

// ---------------------------------------------------------------- UTF-8

namespace {

constexpr char16_t REPLACEMENT = u'\uFFFD';

void AppendUtf8(std::string& out, uint32_t cp)
{
    // The 1-, 2-, 3- and 4-byte forms cover code points below 0x80, below 0x800, below 0x10000 and
    // above. Surrogates never reach this function, because ToUtf8 has already paired or replaced
    // them.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, uint32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // Example: U+1F600 becomes 0xF600, which splits into D83D and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One UTF-8 sequence at s[pos]: its length and the allowed range of its
// second byte (which rules out overlong forms, surrogates and values above
// U+10FFFF). Length 0 means s[pos] cannot start a sequence.
struct Utf8Lead {
    int Length;
    uint8_t SecondMin;
    uint8_t SecondMax;
};

Utf8Lead ClassifyLead(uint8_t b)
{
    if (b < 0x80)
        return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

} // namespace

std::string ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (IsHighSurrogate(c) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
            // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
            // low unit is consumed along with the high one.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(s[i + 1]) - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = REPLACEMENT;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string FromUtf8(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b0 = static_cast<uint8_t>(s[i]);
        const Utf8Lead lead = ClassifyLead(b0);
        if (lead.Length == 1) {
            out.push_back(b0);
            ++i;
            continue;
        }
        if (lead.Length == 0) {
            // A continuation byte, C0, C1 or any byte from F5 up cannot start a sequence. Each
            // such byte gives one U+FFFD.
            out.push_back(REPLACEMENT);
            ++i;
            continue;
        }
        // Take continuation bytes while they fit; a broken sequence gives
        // one replacement for the bytes taken so far (its maximal valid part).
        uint32_t cp = b0 & (0xFF >> (lead.Length + 1));
        size_t j = i + 1;
        int taken = 1;
        for (; taken < lead.Length && j < s.size(); ++taken, ++j) {
            const uint8_t b = static_cast<uint8_t>(s[j]);
            // Only the second byte has a narrowed range. That range is what rejects overlong
            // forms, surrogates and values above U+10FFFF.
            const uint8_t lo = taken == 1 ? lead.SecondMin : 0x80;
            const uint8_t hi = taken == 1 ? lead.SecondMax : 0xBF;
            if (b < lo || b > hi)
                break;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (taken == lead.Length)
            AppendUtf16(out, cp);
        else
            out.push_back(REPLACEMENT);
        // Scanning resumes at the byte that failed, not after it. For example, E2 82 41 gives
        // U+FFFD and then 'A'.
        i = j;
    }
    return out;
}

std::filesystem::path PathFromWide(const std::u16string& s)
{
#ifdef _WIN32
    // On Windows the path takes the UTF-16 name as it is; elsewhere the path holds UTF-8 bytes.
    return std::filesystem::path(s);
#else
    return std::filesystem::path(ToUtf8(s));
#endif
}

std::u16string WideFromPath(const std::filesystem::path& p)
{
#ifdef _WIN32
    return p.u16string();
#else
    return FromUtf8(p.native());
#endif
}
