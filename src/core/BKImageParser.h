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
    // arguments. Opens, reads and closes a medium of its own.
    ParseResult ParseImage(const std::filesystem::path& path, uint32_t offset) const;

    // 16-bit sum of the bytes with end-around carry.
    static uint16_t CalcChecksum(const uint8_t* bytes, size_t count);

    // The marker tests on block base + n of an open medium: 1 yes, 0 no,
    // -1 a block could not be read. buffer is the 512-byte detection buffer.
    static int IsRT11Boot(CBKImageMedium& medium, uint32_t base, uint8_t* buffer);
    static int IsRT11Directory(CBKImageMedium& medium, uint32_t base, uint32_t imageSize, uint8_t* buffer);
    static int IsCsidos3(CBKImageMedium& medium, uint32_t base, uint8_t* buffer);
    static int IsOptok(CBKImageMedium& medium, uint32_t base, uint8_t* buffer);
    static int IsHolografy(CBKImageMedium& medium, uint32_t base, uint8_t* buffer);
    static int IsDaleOS(CBKImageMedium& medium, uint32_t base, uint8_t* buffer);
    // The MicroDOS family's catalog vote: 0 MicroDOS, 1 AODOS, 2 NORD, -1 read failure.
    static int VoteMicroDosFamily(CBKImageMedium& medium, uint32_t base);
};

// Case-folding (a-z only) search of pattern at start positions 0 .. n-1 of
// data; after a partial match the scan goes on after the failing byte.
// data must hold at least n + len - 1 bytes.
bool FindNoCaseA(const uint8_t* data, size_t n, const char* pattern, size_t len);
bool CharEqualNoCaseA(uint8_t a, uint8_t b);
