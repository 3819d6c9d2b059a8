// The RT-11 date word and RADIX-50 names, shared by the RT-11 and HCDOS
// handlers.
//
// Date word (16 bits): bits 0-4 = (year - 1972) mod 32, bits 5-9 = day of
// the month, bits 10-13 = month 1..12, bits 14-15 = (year - 1972) / 32, so
// it covers the years 1972 to 2099.
//
// RADIX-50 packs three characters of a 40-character alphabet into one word
// as c1 * 1600 + c2 * 40 + c3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Date word -----------------------------------------------------------------

struct RT11DateFields {
    int Day = 0;    // bits 5-9
    int Month = 0;  // bits 10-13
    int Year = 0;   // 1972 + bits 0-4 + 32 * bits 14-15
};

RT11DateFields RT11DateDecodeFields(uint16_t word);

// The date word of a time value (seconds since 1970) in local time. A year
// before 1973 is stored as 1972.
uint16_t RT11DateWordFromTime(int64_t time);

// The time value of the word's day at 00:00 local time. The calendar
// conversion takes day 0 as the last day of the month before and month 0 as
// December of the year before.
int64_t RT11DateWordToTime(uint16_t word);

// Month abbreviations indexed by the month field (0 to 15).
extern const char16_t* const RT11MonthNames[16];

// "DD-Mon-YYYY" (for example 14-Мар-2005); empty when day or month is 0.
std::u16string RT11DateText(uint16_t word);

// ---- RADIX-50 ---------------------------------------------------------------------

// " ABCDEFGHIJKLMNOPQRSTUVWXYZ$. 0123456789": index 0 and index 29 are spaces.
extern const char Rad50Alphabet[41];

// Three characters per word, count words; nothing is trimmed.
std::u16string Rad50Decode(const uint16_t* words, size_t count);

// The count words are zeroed first, then filled from the text in groups of
// three characters; a character outside the alphabet (lower case, Cyrillic)
// counts as a space; a last group of one or two is filled up with spaces;
// groups beyond the count are dropped.
void Rad50Encode(const std::u16string& text, uint16_t* words, size_t count);

// One word of up to three characters (the rest of the group as spaces).
uint16_t Rad50Word(const std::u16string& text);
