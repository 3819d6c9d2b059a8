/*
 * Tests the string helpers with GoogleTest: single-character trimming, name cropping, Russian and
 * Latin case mapping, character replacement, a printf-style formatter over UTF-16 text, UTF-8
 * conversion both ways, host path conversion and the numbered string table. Each test calls the
 * helpers directly on literal inputs and compares exact results, so the expected strings define
 * the behaviour. The formatter tests also fix the exception type and message for bad input. One
 * test passes a table entry into the formatter, so those two must stay in step.
 */
#include "BKResStrings.h"
#include "BKStrings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Holds one input and its expected results from TrimLeft, TrimRight and Trim, all trimming the
// space character.
struct TrimCase {
    std::u16string in, left, right, both;
};

TEST(Strings, TrimRemovesEveryRepeatOfTheCharacter)
{
    // The tab cases show that only the given character is stripped: a tab stops the trim even when
    // spaces lie beyond it.
    const TrimCase cases[] = {
        {u"", u"", u"", u""},
        {u"    ", u"", u"", u""},
        {u"  AB  ", u"AB  ", u"  AB", u"AB"},
        {u"A B", u"A B", u"A B", u"A B"},
        {u" \tA\t ", u"\tA\t ", u" \tA\t", u"\tA\t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimLeft(c.in, u' '), c.left);
        EXPECT_EQ(TrimRight(c.in, u' '), c.right);
        EXPECT_EQ(Trim(c.in, u' '), c.both);
    }
    // Underscores inside the text survive; only runs at the two ends go.
    EXPECT_EQ(Trim(u"__a_b__", u'_'), u"a_b");
}

TEST(Strings, CropNameKeepsTheLastCharacter)
{
    struct Case {
        std::u16string in;
        uint64_t n;
        std::u16string out;
    };
    // Surrounding spaces are trimmed first, then a longer name keeps its first n-1 characters plus
    // its last one, e.g. "PROGRAM" with 5 gives "PROG" + "M"; names already within the width pass
    // unchanged.
    const Case cases[] = {
        {u"PROGRAM", 5, u"PROGM"},
        {u"  AB ", 5, u"AB"},
        {u"ABCDE", 5, u"ABCDE"},
        {u"ABCDEF", 5, u"ABCDF"},
        {u".TEXT", 4, u".TET"},
        {u"ABC", 1, u"C"},
        {u"ABC", 0, u"C"},  // a width of 0 is taken as 1
        {u"", 3, u""},
        {u"   ", 3, u""},
        {u"ИГРУШКА", 4, u"ИГРА"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CropName(c.in, c.n), c.out) << c.n;
}

TEST(Strings, RussianCaseMappingUsesFixedTables)
{
    const std::u16string lowerRu = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    const std::u16string upperRu = u"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    EXPECT_EQ(ToUpperRus(lowerRu), upperRu);
    EXPECT_EQ(ToLowerRus(upperRu), lowerRu);
    EXPECT_EQ(ToUpperRus(u"abcxyz"), u"ABCXYZ");
    EXPECT_EQ(ToLowerRus(u"ABCXYZ"), u"abcxyz");

    // Cyrillic and Latin letters are mapped in the same call, while the dot is left alone.
    EXPECT_EQ(ToUpperRus(u"файл.txt"), u"ФАЙЛ.TXT");
    EXPECT_EQ(ToLowerRus(u"ЁЛКА"), u"ёлка");
    EXPECT_EQ(ToUpperRus(u""), u"");

    // Neighbours of the letter ranges, digits, punctuation and graphics stay.
    const std::u16string fixed = u"09@[`{.-_ \u25A0\u2500\u00B6\u0400\u0450\u040F\u045F";
    EXPECT_EQ(ToUpperRus(fixed), fixed);
    EXPECT_EQ(ToLowerRus(fixed), fixed);
}

TEST(Strings, ReplaceCharAndReplaceAnyOf)
{
    EXPECT_EQ(ReplaceChar(u"a/b/c", u'/', u'_'), u"a_b_c");
    EXPECT_EQ(ReplaceChar(u"", u'/', u'_'), u"");
    EXPECT_EQ(ReplaceAnyOf(u"a:b?c", u":?", u'_'), u"a_b_c");
    // An empty set of characters to replace leaves the text as it was.
    EXPECT_EQ(ReplaceAnyOf(u"a:b?c", u"", u'_'), u"a:b?c");
    EXPECT_EQ(ReplaceAnyOf(u"", u":", u'_'), u"");
}

TEST(Strings, FormatWideConversions)
{
    const int32_t minusOne = -1;
    // 512 is 1000 in octal, zero-filled to six places.
    EXPECT_EQ(FormatWide(u"%06o", 512), u"001000");
    EXPECT_EQ(FormatWide(u""), u"");
    EXPECT_EQ(FormatWide(u"no conversions"), u"no conversions");
    EXPECT_EQ(FormatWide(u"%02d.%02d.%04d", 5, 3, 1987), u"05.03.1987");
    // %s accepts a char16_t literal and %4d pads 99 with two leading spaces.
    EXPECT_EQ(FormatWide(u"%02d-%s-%4d", 7, u"мар", 99), u"07-мар-  99");
    EXPECT_EQ(FormatWide(u"%s; %d:%d", std::u16string(u"БК-0011М"), 1, 6), u"БК-0011М; 1:6");
    // The argument is a C++ octal literal, so its octal form prints the same digits.
    EXPECT_EQ(FormatWide(u"%06o", 0177777u), u"177777");
    EXPECT_EQ(FormatWide(u"%o", 0), u"0");
    EXPECT_EQ(FormatWide(u"%d", -5), u"-5");
    // Zero fill goes after the minus sign, and the sign counts toward the width of 5.
    EXPECT_EQ(FormatWide(u"%05d", -42), u"-0042");
    EXPECT_EQ(FormatWide(u"[%5d]", -42), u"[  -42]");
    EXPECT_EQ(FormatWide(u"[%-5d]", 42), u"[42   ]");
    EXPECT_EQ(FormatWide(u"[%-05d]", 42), u"[42   ]"); // '-' wins over '0'
    EXPECT_EQ(FormatWide(u"%x %X", 255, 0xBEEF), u"ff BEEF");
    EXPECT_EQ(FormatWide(u"%u", 4000000000u), u"4000000000");
    EXPECT_EQ(FormatWide(u"100%%"), u"100%");
    EXPECT_EQ(FormatWide(u"%dкб", 800), u"800кб");
    // 32-bit values keep their width, as printf sees them.
    EXPECT_EQ(FormatWide(u"%o", minusOne), u"37777777777");
    EXPECT_EQ(FormatWide(u"%u", minusOne), u"4294967295");
    EXPECT_EQ(FormatWide(u"%d", 0xFFFFFFFFu), u"-1");
    EXPECT_EQ(FormatWide(u"%d", INT32_MIN), u"-2147483648");
    // 64-bit values print at full width.
    EXPECT_EQ(FormatWide(u"%d", int64_t(-1)), u"-1");
    EXPECT_EQ(FormatWide(u"%d", int64_t(5000000000)), u"5000000000");
    EXPECT_EQ(FormatWide(u"%d", INT64_MIN), u"-9223372036854775808");
    EXPECT_EQ(FormatWide(u"%u", UINT64_MAX), u"18446744073709551615");
    // Small integer types are integers, not characters.
    EXPECT_EQ(FormatWide(u"%d", uint8_t(200)), u"200");
}

TEST(Strings, FormatWidePadsTextByCodeUnits)
{
    // Width counts char16_t code units: "ИГРА.BIN" is 8 units, so %-20s adds 12 trailing spaces.
    const std::u16string padded = FormatWide(u"%-20s:", u"ИГРА.BIN");
    EXPECT_EQ(padded, u"ИГРА.BIN            :");
    EXPECT_EQ(FormatWide(u"[%6s]", u"АБ"), u"[    АБ]");
    EXPECT_EQ(FormatWide(u"[%06s]", u"АБ"), u"[    АБ]"); // no zero fill for text
    // A width below the text length never truncates it.
    EXPECT_EQ(FormatWide(u"[%2s]", u"ДЛИННО"), u"[ДЛИННО]");
    const char16_t* none = nullptr;
    // A null text pointer formats as empty text.
    EXPECT_EQ(FormatWide(u"[%s]", none), u"[]");
}

TEST(Strings, FormatWideSpaceSummary)
{
    // The %s arguments supply the word endings after the stems in entry 730; the empty one leaves
    // its stem bare.
    EXPECT_EQ(FormatWide(LoadResString(730), 11, u"ей", 56, 21, u"", 10752, u"ов", 1600, 819200),
              u"Свободно в каталоге: 11 записей из 56. Свободно: 21 блок / 10752 байтов из 1600 / 819200");
}

TEST(Strings, FormatWideRejectsBrokenFormatsAndMismatchedArguments)
{
    // Fails the test when the call returns normally and checks the runtime_error message; any
    // other exception type escapes the lambda and GoogleTest reports it as a failure.
    auto expectThrow = [](auto&& call, const char* what) {
        try {
            call();
            ADD_FAILURE() << "no exception for " << what;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error during formatting.") << what;
        }
    };
    expectThrow([] { FormatWide(u"100%"); }, "trailing %");
    expectThrow([] { FormatWide(u"%05"); }, "unfinished field");
    expectThrow([] { FormatWide(u"%q", 1); }, "unknown conversion");
    expectThrow([] { FormatWide(u"%5.2d", 1); }, "precision");
    expectThrow([] { FormatWide(u"%d"); }, "missing argument");
    expectThrow([] { FormatWide(u"%d %d", 1); }, "second argument missing");
    expectThrow([] { FormatWide(u"%d", u"text"); }, "text for an integer");
    expectThrow([] { FormatWide(u"%s", 5); }, "integer for a text");
    // A huge width is rejected with the same error as the other broken formats.
    expectThrow([] { FormatWide(u"%999999999d", 1); }, "absurd width");
}

TEST(Strings, FormatWideIgnoresExtraArguments)
{
    // Arguments beyond those the format uses are ignored, even when their type would fit no
    // conversion.
    EXPECT_EQ(FormatWide(u"%d", 1, 2, u"x"), u"1");
    EXPECT_EQ(FormatWide(u"", 1), u"");
}

// ---------------------------------------------------------------- UTF-8

TEST(Strings, Utf8RoundTripOfValidText)
{
    const std::u16string samples[] = {
        u"", u"GAME.BIN", u"ИГРА ёЁ", u"\u25A0\u2500\u00B6", u"\U0001F600 smile", u"\uFFFD",
    };
    // The sample with U+1F600 takes two char16_t units, so the round trip also covers surrogate
    // pairs.
    for (const auto& s : samples)
        EXPECT_EQ(FromUtf8(ToUtf8(s)), s);
    // The expected encodings are two, three and four bytes long, one for each size class of code
    // point.
    EXPECT_EQ(ToUtf8(u"Я"), "\xD0\xAF");
    EXPECT_EQ(ToUtf8(u"\u25A0"), "\xE2\x96\xA0");
    EXPECT_EQ(ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Strings, BrokenUtf8BecomesReplacementCharacters)
{
    struct Case {
        std::string in;
        std::u16string out;
    };
    // A sequence cut short yields one replacement, while overlong forms, encoded surrogates and
    // values above U+10FFFF yield one replacement per byte; an embedded NUL passes through because
    // lengths, not terminators, bound the text.
    const Case cases[] = {
        {"\xFF", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},                             // cut after the lead byte
        {"\xE2\x82" "A", u"\uFFFDA"},                      // cut three-byte sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},           // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\x80x", u"\uFFFDx"},                             // stray continuation
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromUtf8(c.in), c.out) << c.in;
}

TEST(Strings, UnpairedSurrogatesBecomeReplacementInUtf8)
{
    // A lone high or low surrogate, at the start, the middle or the end, is written as the UTF-8
    // form of U+FFFD.
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf8(std::u16string{char16_t(0xDC00), u'a'}), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(ToUtf8(std::u16string{u'a', char16_t(0xD83D)}), "a\xEF\xBF\xBD");
}

TEST(Strings, HostPathsGoThroughUtf8)
{
    // native() is compared with a narrow string, so this test expects a platform whose path
    // characters are char.
    EXPECT_EQ(PathFromWide(u"ИГРА.BIN").native(), "\xD0\x98\xD0\x93\xD0\xA0\xD0\x90.BIN");
    EXPECT_EQ(WideFromPath(std::filesystem::path("\xD0\x98.bin")), u"И.bin");
    // A host name that is not UTF-8 never throws.
    EXPECT_EQ(WideFromPath(std::filesystem::path("\xFF\xFEname")), u"\uFFFD\uFFFDname");
    // The directory separator and Cyrillic both survive the trip to a path and back.
    EXPECT_EQ(WideFromPath(PathFromWide(u"dir/ИГРА")), u"dir/ИГРА");
}

// ---------------------------------------------------------------- string table

TEST(Strings, StringTableServesTheProgramTexts)
{
    // Entries are looked up by numeric id and returned as UTF-16 text, escapes and newlines
    // included.
    EXPECT_EQ(LoadResString(700), u"FRUL уполномочен сообщить");
    EXPECT_EQ(LoadResString(120), u"Ferrule");
    EXPECT_EQ(LoadResString(121), u"\"\"");
    EXPECT_EQ(LoadResString(702), u"%dкб");
    EXPECT_EQ(LoadResString(730),
              u"Свободно в каталоге: %d запис%s из %d. Свободно: %d блок%s / %d байт%s из %d / %d");
    EXPECT_EQ(LoadResString(731),
              u"Свободно в каталоге: %d запис%s из %d. Свободно: %d кластер%s / %d байт%s из %d / %d");
    EXPECT_EQ(LoadResString(734), u"Файл \"%s\" уже существует. Перезаписать?");
    EXPECT_EQ(LoadResString(32773), u"Палитра\nПалитра");
}

TEST(Strings, StringTableLacksUnknownIds)
{
    // An unknown id yields empty text, so HasResString is the way to tell a missing entry from an
    // empty one.
    for (uint32_t id : {0u, 1u, 100u, 704u, 715u, 736u, 740u, 32770u, 32775u, 0xFFFFFFFFu}) {
        EXPECT_EQ(LoadResString(id), u"") << id;
        EXPECT_FALSE(HasResString(id)) << id;
    }
    for (uint32_t id : {101u, 120u, 700u, 716u, 739u, 32771u, 32774u})
        EXPECT_TRUE(HasResString(id)) << id;
}

} // namespace
