#include "BKCharset.h"

const char16_t BKCharTable[128] = {};
const char16_t AltCharTable[128] = {};

char16_t BKCharToWide(uint8_t code, const char16_t* table)
{
    if (!table)
        table = BKCharTable;
    if (code == 0)
        return 0;
    if (code < 32)
        return u' ';
    if (code < 127)
        return code;
    if (code == 127)
        return u'\u25A0';
    return table[code - 0x80];
}

std::u16string BKToWide(const uint8_t* bytes, size_t maxCount, const char16_t* table)
{
    std::u16string r;
    for (size_t i = 0; bytes && i < maxCount; ++i) {
        char16_t c = BKCharToWide(bytes[i], table);
        if (c == 0)
            break;
        r.push_back(c);
    }
    return r;
}

uint8_t WideCharToBK(char16_t c)
{
    if (c >= 32 && c <= 126)
        return static_cast<uint8_t>(c);
    return 0x20;
}

void WideToBK(const std::u16string& s, uint8_t* buffer, size_t count, bool pad)
{
    size_t i = 0;
    for (; i < count && i < s.size(); ++i)
        buffer[i] = WideCharToBK(s[i]);
    if (pad)
        for (; i < count; ++i)
            buffer[i] = 0x20;
}

std::u16string SafeHostName(const std::u16string& name) { return name.empty() ? u"_" : name; }

uint32_t PluralIndex(uint32_t n)
{
    static const uint32_t endings[10] = {2, 0, 1, 1, 1, 2, 2, 2, 2, 2};
    if (n >= 10 && n <= 19)
        return 2;
    return endings[n % 10];
}
