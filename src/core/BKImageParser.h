// Detection of the BK file system an image (or a logical disk inside one)
// holds, from fixed marks in its first blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "BKImageMedium.h"
#include "BKRecords.h"

class CBKImageParser {
public:
    // offset: byte offset of the file system inside the image (0 for a
    // whole image). ImagePath and BaseOffset of the result are always the
    // arguments.
    ParseResult ParseImage(const std::filesystem::path& path, uint32_t offset) const;

    // 16-bit sum of the bytes with end-around carry.
    static uint16_t CalcChecksum(const uint8_t* bytes, size_t count);
};

// Case-folding (a-z only) search of pattern at start positions 0 .. n-1 of
// data; after a partial match the scan goes on after the failing byte.
// data must hold at least n + len - 1 bytes.
bool FindNoCaseA(const uint8_t* data, size_t n, const char* pattern, size_t len);
bool CharEqualNoCaseA(uint8_t a, uint8_t b);
