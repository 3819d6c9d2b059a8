// Conversion of BK files to UTF-16 text for viewing. Three rule sets: the
// ordinary BK text (runs of spaces and tab stops, repeat prefixes), the
// ".VXT"/".LST" text (an optional header word with the text offset) and the
// RT-11 text (7-bit with shift codes, or 8-bit KOI-8). Each converter is a
// pure function of the bytes: its result starts with the byte-order mark
// U+FEFF and ends every line with U+000D U+000A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bktext {

inline constexpr char16_t ByteOrderMark = u'\uFEFF';
inline constexpr int TabWidth = 8;
// First word of a ".VXT"/".LST" file that has a header; the second word
// then holds the offset of the text.
inline constexpr uint16_t VxtHeaderMagic = 0x0C40; // octal 6100

// Which rule set a file's host name selects for the general text view:
// ".VXT" and ".LST" (compared in upper case) get their own.
enum class TextRules { General, Vxt };
TextRules RulesForHostName(const std::u16string& hostName);

// The extension of a host name: from its last dot, dot included; empty
// when it has none.
std::u16string HostNameExtension(const std::u16string& hostName);

// Ordinary BK text, upper half decoded with the given table (a handler's
// CharTable; null means BKCharTable).
std::u16string ConvertGeneralText(const uint8_t* data, size_t length, const char16_t* table);

// ".VXT"/".LST" text. The last byte of the data is never shown; a header
// offset at or past the end gives an empty text.
std::u16string ConvertVxtText(const uint8_t* data, size_t length, const char16_t* table);

// RT-11 text, upper half by AltCharTable.
enum class Rt11Mode : int {
    Plain = 0,        // every byte as the code point of its value
    Cyrillic = 1,     // 0x40-0x7F Cyrillic (lower case 0x40-0x5F, upper 0x60-0x7F)
    UpperCyrillic = 2, // 0x60-0x7F upper-case Cyrillic in place of Latin lower case
    Koi8 = 3,         // 8-bit text
};
// The mode a text starts in: Koi8 when it has bytes from 0x80 up and fewer
// than length / 20 of them lie in 0x80-0xBF; otherwise UpperCyrillic.
Rt11Mode Rt11StartMode(const uint8_t* data, size_t length);
// One byte from 0x20 up in the given mode (0x24 is always U+00A4).
char16_t Rt11Char(uint8_t b, Rt11Mode mode);
std::u16string ConvertRt11Text(const uint8_t* data, size_t length);

// The UTF-16 units as little-endian bytes, as the text file holds them.
std::string ToUtf16LeBytes(const std::u16string& text);

} // namespace bktext
