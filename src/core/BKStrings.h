// Small helpers on UTF-16 strings: trimming, cropping, Russian case mapping,
// character replacement, a printf-like formatter, and the one UTF-8/UTF-16
// converter through which every host path made from a name passes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// Every leading (trailing) ch removed; Trim removes both.
std::u16string TrimLeft(const std::u16string& s, char16_t ch = u' ');
std::u16string TrimRight(const std::u16string& s, char16_t ch = u' ');
std::u16string Trim(const std::u16string& s, char16_t ch = u' ');

// Trim(s, ' '); when that is n characters or longer, its first n - 1
// characters followed by its last one (a cut name keeps its final letter).
// n = 0 is taken as 1.
std::u16string CropName(const std::u16string& s, uint64_t n);

// Russian case mapping from a fixed table: Latin a-z / A-Z, Cyrillic а-я /
// А-Я and ё / Ё; every other character is unchanged. No locale is involved.
char16_t ToUpperRusChar(char16_t c);
char16_t ToLowerRusChar(char16_t c);
std::u16string ToUpperRus(const std::u16string& s);
std::u16string ToLowerRus(const std::u16string& s);

std::u16string ReplaceChar(const std::u16string& s, char16_t from, char16_t to);
// Every character of s that occurs in set becomes to.
std::u16string ReplaceAnyOf(const std::u16string& s, const std::u16string& set, char16_t to);

// One argument of FormatWide: an integer (kept with its width, 32 or 64
// bits, and signedness, as printf would see it) or a UTF-16 text.
class FormatArg {
public:
    enum class Type { Int32, UInt32, Int64, UInt64, Text };

    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                   !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                                   !std::is_same_v<T, wchar_t>,
                               int> = 0>
    FormatArg(T v) // NOLINT: implicit on purpose
    {
        if constexpr (sizeof(T) <= 4) {
            m_type = std::is_signed_v<T> ? Type::Int32 : Type::UInt32;
            m_bits = std::is_signed_v<T> ? static_cast<uint64_t>(static_cast<int64_t>(v))
                                         : static_cast<uint64_t>(v);
        } else {
            m_type = std::is_signed_v<T> ? Type::Int64 : Type::UInt64;
            m_bits = static_cast<uint64_t>(v);
        }
    }
    template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
    FormatArg(E v) : FormatArg(static_cast<std::underlying_type_t<E>>(v)) {}
    FormatArg(const std::u16string& s) : m_type(Type::Text), m_text(s) {}
    FormatArg(std::u16string_view s) : m_type(Type::Text), m_text(s) {}
    FormatArg(const char16_t* s) : m_type(Type::Text), m_text(s ? std::u16string_view(s) : std::u16string_view()) {}

    Type type() const { return m_type; }
    bool isText() const { return m_type == Type::Text; }
    uint64_t bits() const { return m_bits; }
    std::u16string_view text() const { return m_text; }

private:
    Type m_type = Type::Int32;
    uint64_t m_bits = 0;
    std::u16string_view m_text;
};

// printf-like formatting into a new UTF-16 string. Conversions:
// %[-][0][width]{d,i,o,u,x,X,s} and %%. %d/%i print the argument as signed
// of its own width, %o/%u/%x/%X as unsigned of its own width; %s takes a
// text. A malformed format, too few arguments or a text where an integer is
// expected (or the reverse) throws std::runtime_error("Error during
// formatting."). Extra arguments are ignored, as printf does.
std::u16string FormatWideArgs(std::u16string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::u16string FormatWide(std::u16string_view format, const Args&... args)
{
    return FormatWideArgs(format, {FormatArg(args)...});
}

// The UTF-8/UTF-16 converter. Neither direction throws: an unpaired
// surrogate (UTF-16) or a malformed sequence (UTF-8) becomes U+FFFD.
std::string ToUtf8(std::u16string_view s);
std::u16string FromUtf8(std::string_view s);

// Host paths to and from UTF-16 names, through the converter above.
std::filesystem::path PathFromWide(const std::u16string& s);
std::u16string WideFromPath(const std::filesystem::path& p);
