#include "BKImageParser.h"

ParseResult CBKImageParser::ParseImage(const std::filesystem::path& path, uint32_t offset) const
{
    ParseResult result;
    result.ImagePath = path;
    result.BaseOffset = offset;
    result.OSType = OS_READ_ERROR;
    return result;
}

uint16_t CBKImageParser::CalcChecksum(const uint8_t* bytes, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += bytes[i];
        if (sum >= 0x10000) {
            sum = (sum & 0xFFFF) + 1;
        }
    }
    return static_cast<uint16_t>(sum);
}

bool CharEqualNoCaseA(uint8_t a, uint8_t b)
{
    auto fold = [](uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; };
    return fold(a) == fold(b);
}

bool FindNoCaseA(const uint8_t*, size_t, const char*, size_t)
{
    return false;
}
