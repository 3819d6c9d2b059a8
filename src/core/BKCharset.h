// The BK-0010/0011 character set: two tables for codes 0x80-0xFF, the
// conversions between BK bytes and UTF-16, host-safe file names made from
// BK names, and the Russian plural-form index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Entry i is the character of BK code 0x80 + i.
// BKCharTable: spaces, BK pseudographics, KOI-8 Cyrillic.
extern const char16_t BKCharTable[128];
// AltCharTable: box drawing and arrows, then the same KOI-8 Cyrillic.
extern const char16_t AltCharTable[128];

// 0 -> 0; 1-31 -> space; 32-126 -> itself; 127 -> U+25A0; 128-255 -> table.
// A null table means BKCharTable.
char16_t BKCharToWide(uint8_t code, const char16_t* table = BKCharTable);

// Converts bytes[0..maxCount) and stops before the first 0 byte. No trimming.
std::u16string BKToWide(const uint8_t* bytes, size_t maxCount, const char16_t* table = BKCharTable);

// The BK code of one character, always by BKCharTable; Ё and ё become the
// codes of Е and е, and characters the BK set lacks (controls included)
// become a space.
uint8_t WideCharToBK(char16_t c);

// Index of the first character of s that the BK set lacks, which WideToBK
// would store as a space (controls included; Ё and ё it holds as Е and е);
// npos when it holds every one.
size_t FindCharBKLacks(const std::u16string& s);

// Writes one BK byte per character, at most count bytes. With pad the rest
// of the count bytes is filled with spaces; without it the rest is untouched.
void WideToBK(const std::u16string& s, uint8_t* buffer, size_t count, bool pad);

// A BK name made safe as a single host file or folder name: Windows-reserved
// characters replaced, control characters and path separators become "_",
// reserved device stems get "#" after their third character. "." -> "_",
// ".." -> "__", and an empty name -> "_". The result is never empty, never
// "." or "..", and never holds '/', '\\' or NUL, so joined to a folder it
// names an entry of that folder.
std::u16string SafeHostName(const std::u16string& name);

// Which Russian plural ending follows n: 0 (one), 1 (two to four), 2 (many),
// by its last two digits: 11 to 14 take the form of 5 (111, 112, 1012).
uint32_t PluralIndex(uint32_t n);
