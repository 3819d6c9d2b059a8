/*
 * Free functions for the date word and RADIX-50 names, sharing only the two constant tables. Every
 * date reader goes through RT11DateDecodeFields, and RT11DateWordFromTime packs the same bit
 * layout from the local calendar. The RADIX-50 encoder finds alphabet indices by a linear search.
 */
#include "imgos/BKRT11Date.h"

#include <ctime>

#include "BKStrings.h"

namespace {

constexpr int BASE_YEAR = 1972;
constexpr unsigned RAD50_BASE = 40;
constexpr size_t RAD50_GROUP = 3;

// Linear search of the 40 alphabet slots. The first match wins, so a space gives 0 rather than 29,
// and a character that is not found also gives 0, a space.
int Rad50Index(char16_t c)
{
    for (unsigned i = 0; i < RAD50_BASE; ++i) {
        if (char16_t(static_cast<unsigned char>(Rad50Alphabet[i])) == c)
            return static_cast<int>(i);
    }
    return 0;
}

}  // namespace

const char Rad50Alphabet[41] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$. 0123456789";

const char16_t* const RT11MonthNames[16] = {
    u"Нул", u"Янв", u"Фев", u"Мар", u"Апр", u"Май", u"Июн", u"Июл",
    u"Авг", u"Сен", u"Окт", u"Ноя", u"Дек", u"?13", u"?14", u"?15",
};

RT11DateFields RT11DateDecodeFields(uint16_t word)
{
    RT11DateFields f;
    f.Day = (word >> 5) & 0x1F;
    f.Month = (word >> 10) & 0x0F;
    // Example: word 0x4DC1 gives day 14, month 3 and year 1972 + 1 + 32 * 1 = 2005.
    f.Year = BASE_YEAR + (word & 0x1F) + 32 * ((word >> 14) & 0x03);
    return f;
}

uint16_t RT11DateWordFromTime(int64_t time)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return 0;
    const int year = local.tm_year + 1900;
    // Years up to 1972 give age 0. Age bits 0-4 go to the low field and bits 5-6 to bits 14-15;
    // higher bits are dropped.
    const unsigned age = year > BASE_YEAR ? unsigned(year - BASE_YEAR) : 0;
    const unsigned month = unsigned(local.tm_mon + 1);
    const unsigned day = unsigned(local.tm_mday);
    // For 14 March 2005 the age is 33, so the word is 3 << 10 | 14 << 5 | 1 | 32 << 9 = 0x4DC1.
    return static_cast<uint16_t>((month << 10) | (day << 5) | (age & 31) | ((age & 0x60) << 9));
}

int64_t RT11DateWordToTime(uint16_t word)
{
    const RT11DateFields f = RT11DateDecodeFields(word);
    std::tm local{};
    local.tm_mday = f.Day;
    local.tm_mon = f.Month - 1;
    local.tm_year = f.Year - 1900;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    return t == std::time_t(-1) ? 0 : static_cast<int64_t>(t);
}

std::u16string RT11DateText(uint16_t word)
{
    const RT11DateFields f = RT11DateDecodeFields(word);
    if (f.Day == 0 || f.Month == 0)
        return {};
    // The month field has four bits, so the index always stays inside the 16-entry table.
    return FormatWide(u"%02d-%s-%4d", f.Day, RT11MonthNames[f.Month], f.Year);
}

std::u16string Rad50Decode(const uint16_t* words, size_t count)
{
    std::u16string out;
    out.reserve(count * RAD50_GROUP);
    for (size_t i = 0; i < count; ++i) {
        const unsigned w = words[i];
        // Word 1683 decodes as 1683 / 1600 = 1 'A', 1683 / 40 = 42, and 42 % 40 = 2 'B', then 1683
        // % 40 = 3 'C'.
        out.push_back(char16_t(static_cast<unsigned char>(Rad50Alphabet[(w / 1600) % RAD50_BASE])));
        out.push_back(char16_t(static_cast<unsigned char>(Rad50Alphabet[(w / 40) % RAD50_BASE])));
        out.push_back(char16_t(static_cast<unsigned char>(Rad50Alphabet[w % RAD50_BASE])));
    }
    return out;
}

void Rad50Encode(const std::u16string& text, uint16_t* words, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        words[i] = 0;
    // Groups stop once the text runs out, so the words of missing groups stay 0, three spaces.
    for (size_t group = 0; group < count && group * RAD50_GROUP < text.size(); ++group) {
        unsigned w = 0;
        for (size_t k = 0; k < RAD50_GROUP; ++k) {
            const size_t at = group * RAD50_GROUP + k;
            const int code = at < text.size() ? Rad50Index(text[at]) : 0;
            w = w * RAD50_BASE + unsigned(code);
        }
        words[group] = static_cast<uint16_t>(w);
    }
}

uint16_t Rad50Word(const std::u16string& text)
{
    uint16_t w = 0;
    Rad50Encode(text, &w, 1);
    return w;
}
