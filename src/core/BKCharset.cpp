/*
 * Converts between BK bytes and UTF-16 through two 128-entry tables for codes 0x80 to 0xFF. Codes
 * below 0x80 map to themselves, spaces or the block character. Decoding takes a table on each
 * call; encoding always searches BKCharTable, so a character found only in AltCharTable encodes as
 * a space. SafeHostName turns a decoded name into a single host file name by substituting
 * characters, replacing controls and marking reserved device stems. PluralIndex picks the Russian
 * plural form from the last two digits.
 */
#include "BKCharset.h"

#include "BKStrings.h"

#include <array>
#include <string_view>

// KOI-8 Cyrillic of BK codes 0xC0-0xFF, the same in both tables.
#define BK_KOI8_CYRILLIC                                                                     \
    u'\u044E', u'\u0430', u'\u0431', u'\u0446', u'\u0434', u'\u0435', u'\u0444', u'\u0433', \
    u'\u0445', u'\u0438', u'\u0439', u'\u043A', u'\u043B', u'\u043C', u'\u043D', u'\u043E', \
    u'\u043F', u'\u044F', u'\u0440', u'\u0441', u'\u0442', u'\u0443', u'\u0436', u'\u0432', \
    u'\u044C', u'\u044B', u'\u0437', u'\u0448', u'\u044D', u'\u0449', u'\u0447', u'\u044A', \
    u'\u042E', u'\u0410', u'\u0411', u'\u0426', u'\u0414', u'\u0415', u'\u0424', u'\u0413', \
    u'\u0425', u'\u0418', u'\u0419', u'\u041A', u'\u041B', u'\u041C', u'\u041D', u'\u041E', \
    u'\u041F', u'\u042F', u'\u0420', u'\u0421', u'\u0422', u'\u0423', u'\u0416', u'\u0412', \
    u'\u042C', u'\u042B', u'\u0417', u'\u0428', u'\u042D', u'\u0429', u'\u0427', u'\u042A'

// Indexed by code - 0x80 in BKCharToWide and searched linearly by BKCodeOf.
const char16_t BKCharTable[128] = {
    // 0x80-0x9F: spaces
    u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
    u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
    // 0xA0-0xBF: BK pseudographics
    u'\u00B6', u'\u2534', u'\u2665', u'\u2510', u'\u2561', u'\u251C', u'\u2514', u'\u2550',
    u'\u2564', u'\u2660', u'\u250C', u'\u252C', u'\u2568', u'\u2193', u'\u253C', u'\u2551',
    u'\u2524', u'\u2190', u'\u256C', u'\u2191', u'\u2663', u'\u2500', u'\u256B', u'\u2502',
    u'\u2666', u'\u2518', u'\u256A', u'\u2565', u'\u2567', u'\u255E', u'\u2192', u'\u2593',
    // 0xC0-0xFF
    BK_KOI8_CYRILLIC,
};

const char16_t AltCharTable[128] = {
    // 0x80-0xAF: shades and box drawing
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 0xB0-0xBF: arrows and signs
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u02FE', u'\u2194', u'\u25B2', u'\u25BC',
    // 0xC0-0xFF
    BK_KOI8_CYRILLIC,
};

#undef BK_KOI8_CYRILLIC

namespace {

// Used in both directions: code 127 decodes to it, and BKCodeOf encodes it back to 127.
constexpr char16_t BK_BLOCK_CHAR = u'\u25A0'; // BK code 127

} // namespace

// ---------------------------------------------------------------- BK <-> UTF-16

char16_t BKCharToWide(uint8_t code, const char16_t* table)
{
    if (!table)
        table = BKCharTable;
    // 0 stays 0 so that BKToWide can stop on it. A code of 0x80 or above reads entry code - 0x80:
    // 0xC1 reads entry 0x41.
    if (code == 0)
        return 0;
    if (code < 32)
        return u' ';
    if (code < 127)
        return code;
    if (code == 127)
        return BK_BLOCK_CHAR;
    return table[code - 0x80];
}

std::u16string BKToWide(const uint8_t* bytes, size_t maxCount, const char16_t* table)
{
    std::u16string r;
    // A null bytes pointer gives an empty string; the loop condition checks it too.
    r.reserve(bytes ? maxCount : 0);
    for (size_t i = 0; bytes && i < maxCount; ++i) {
        const char16_t c = BKCharToWide(bytes[i], table);
        // Only a 0 byte ends the string; codes 1 to 31 become spaces and are kept.
        if (c == 0)
            break;
        r.push_back(c);
    }
    return r;
}

namespace {

// BK names have no Ё: it is stored as Е.
char16_t WithoutYo(char16_t c)
{
    if (c == u'\u0401')
        return u'\u0415';
    if (c == u'\u0451')
        return u'\u0435';
    return c;
}

// The BK code of c, or 0 when the BK set lacks it (controls included).
uint8_t BKCodeOf(char16_t c)
{
    // 0 means "lacking"; no character is encoded as code 0 here.
    if (c < 32)
        return 0;
    if (c <= 126)
        return static_cast<uint8_t>(c);
    if (c == BK_BLOCK_CHAR)
        return 127;
    c = WithoutYo(c);
    // Linear search of BKCharTable only; the first match wins.
    for (size_t i = 0; i < 128; ++i)
        if (BKCharTable[i] == c)
            return static_cast<uint8_t>(0x80 + i);
    return 0;
}

} // namespace

uint8_t WideCharToBK(char16_t c)
{
    const uint8_t code = BKCodeOf(c);
    // A control such as U+0001 gets 0 from BKCodeOf and is written as 0x20; Ё gets the code of Е.
    return code != 0 ? code : 0x20;
}

size_t FindCharBKLacks(const std::u16string& s)
{
    // Uses the same BKCodeOf as WideToBK, so the index is exactly where a space would be written.
    for (size_t i = 0; i < s.size(); ++i)
        if (BKCodeOf(s[i]) == 0)
            return i;
    return std::u16string::npos;
}

void WideToBK(const std::u16string& s, uint8_t* buffer, size_t count, bool pad)
{
    if (!buffer)
        return;
    size_t i = 0;
    // Writes min(count, s.size()) bytes: "AB" with count 5 and pad gives 'A', 'B' and three 0x20;
    // without pad bytes 2 to 4 are untouched.
    for (; i < count && i < s.size(); ++i)
        buffer[i] = WideCharToBK(s[i]);
    if (pad)
        for (; i < count; ++i)
            buffer[i] = 0x20;
}

// ---------------------------------------------------------------- host names

namespace {

struct CharSubstitute {
    char16_t From;
    char16_t To;
};

// Characters that a host file name cannot hold, with their stand-ins.
constexpr std::array<CharSubstitute, 9> HOST_NAME_SUBSTITUTES = {{
    {u'*', u'\u2022'},
    {u'>', u'\u203A'},
    {u'<', u'\u2039'},
    {u'"', u'\u201D'},
    {u'|', u'\u00A6'},
    {u':', u'_'},
    {u'?', u'_'},
    {u'\\', u'_'},
    {u'/', u'_'},
}};

// Device names that a Windows file stem must not be.
constexpr std::array<std::u16string_view, 4> RESERVED_STEMS = {u"aux", u"nul", u"con", u"prn"};
// Stems of four characters: these three and a digit.
constexpr std::array<std::u16string_view, 2> RESERVED_NUMBERED_STEMS = {u"com", u"lpt"};

bool IsReservedStem(const std::u16string& stem)
{
    for (auto r : RESERVED_STEMS)
        if (stem == r)
            return true;
    // Only four characters ending in a digit: "com7" matches, while "com" and "coma" do not.
    if (stem.size() == 4 && stem[3] >= u'0' && stem[3] <= u'9')
        for (auto r : RESERVED_NUMBERED_STEMS)
            if (std::u16string_view(stem).substr(0, 3) == r)
                return true;
    return false;
}

} // namespace

std::u16string SafeHostName(const std::u16string& name)
{
    // The special names are handled first, since the substitutions below would leave them
    // unchanged.
    if (name.empty() || name == u".")
        return u"_";
    if (name == u"..")
        return u"__";

    std::u16string r = name;
    // Each pair is applied in turn through ReplaceChar, in the array's order.
    for (const auto& sub : HOST_NAME_SUBSTITUTES)
        r = ReplaceChar(r, sub.From, sub.To);
    // Runs after the substitutions, on the substituted name.
    for (auto& c : r)
        if (c < 32)
            c = u'_';

    // The stem is everything before the first dot, or the whole name when there is none,
    // lowercased with ToLowerRus. "aux.txt" gives stem "aux" and result "aux#.txt"; "lpt1" becomes
    // "lpt#1".
    const std::u16string stem = ToLowerRus(r.substr(0, r.find(u'.')));
    if (IsReservedStem(stem))
        r.insert(3, 1, u'#');
    return r;
}

// ---------------------------------------------------------------- plurals

uint32_t PluralIndex(uint32_t n)
{
    static constexpr std::array<uint32_t, 10> BY_LAST_DIGIT = {2, 0, 1, 1, 1, 2, 2, 2, 2, 2};
    // 10 to 19 take the form of 5 whatever comes before them (111, 1012).
    const uint32_t lastTwo = n % 100;
    if (lastTwo >= 10 && lastTwo <= 19)
        return 2;
    return BY_LAST_DIGIT[n % 10];
}
