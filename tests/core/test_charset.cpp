/*
 * Unit tests for the BK character conversion: two 128-entry tables for codes 0x80..0xFF, decoding
 * of single codes and of byte strings, encoding back through the BK table only, the cleaning of
 * names for the host file system and the Russian plural index. Codes below 0x80 decode the same in
 * both tables, and only 0x80..0xBF differs between them. Most tests walk an array of cases and
 * stream the failing code or name after each expectation. The round-trip and folder tests instead
 * check a property over a whole range of codes or names.
 */
#include "BKCharset.h"
#include "BKRecords.h"
#include "BKStrings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(Charset, SingleCodesInBothTables)
{
    // One code with the character each table must give for it; codes 0x80..0x9F are spaces in the
    // BK table but graphics in the alternative one.
    struct Case {
        uint8_t code;
        char16_t bk, alt;
    };
    const Case cases[] = {
        {0x00, 0, 0},
        {0x01, u' ', u' '},
        {0x1F, u' ', u' '},
        {0x20, u' ', u' '},
        {0x41, u'A', u'A'},
        {0x7E, u'~', u'~'},
        {0x7F, u'\u25A0', u'\u25A0'},
        {0x80, u' ', u'\u2591'},
        {0x85, u' ', u'\u2561'},
        {0x94, u' ', u'\u2500'},
        {0x9F, u' ', u'\u2567'},
        {0xA0, u'\u00B6', u'\u2568'},
        {0xAE, u'\u253C', u'\u2590'},
        {0xAF, u'\u2551', u'\u2580'},
        {0xB5, u'\u2500', u'\u00A7'},
        {0xBC, u'\u2567', u'\u02FE'},
        {0xBF, u'\u2593', u'\u25BC'},
        {0xC0, u'ю', u'ю'},
        {0xC1, u'а', u'а'},
        {0xDF, u'ъ', u'ъ'},
        {0xE0, u'Ю', u'Ю'},
        {0xE1, u'А', u'А'},
        {0xFF, u'Ъ', u'Ъ'},
    };
    for (const auto& c : cases) {
        // The code is streamed as an int, because a uint8_t would print as a raw character.
        EXPECT_EQ(BKCharToWide(c.code, BKCharTable), c.bk) << int(c.code);
        EXPECT_EQ(BKCharToWide(c.code, AltCharTable), c.alt) << int(c.code);
    }
    // The same code through AltCharTable gives U+00A7 instead, so this case shows that the null
    // pointer picked the BK table.
    EXPECT_EQ(BKCharToWide(0xB5, nullptr), u'\u2500'); // no table means BKCharTable
}

TEST(Charset, BKPseudographicsInTheirOrder)
{
    // expected[i] is the character of code 0xA0 + i, so the order of the string is the order of
    // the codes.
    const std::u16string expected =
        u"\u00B6\u2534\u2665\u2510\u2561\u251C\u2514\u2550"
        u"\u2564\u2660\u250C\u252C\u2568\u2193\u253C\u2551"
        u"\u2524\u2190\u256C\u2191\u2663\u2500\u256B\u2502"
        u"\u2666\u2518\u256A\u2565\u2567\u255E\u2192\u2593";
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(BKCharTable[i], u' ') << i;
        // Each table is indexed by the code minus 0x80: code 0xB5 reads BKCharTable[0x35], which
        // is expected[0x15] = U+2500, the same value the single-code case above expects.
        EXPECT_EQ(BKCharTable[0x20 + i], expected[i]) << i;
    }
}

TEST(Charset, AltArrowsInTheirOrder)
{
    const std::u16string expected =
        u"\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8"
        u"\u2191\u2193\u2192\u2190\u02FE\u2194\u25B2\u25BC";
    // AltCharTable[0x30 + i] covers codes 0xB0..0xBF; code 0xB5 gives expected[5] = U+00A7, which
    // matches the alternative column above.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(AltCharTable[0x30 + i], expected[i]) << i;
}

TEST(Charset, CyrillicHalfIsKoi8AndSharedByBothTables)
{
    // Lower-case letters in KOI8 order, not in alphabet order: index 0 is 'ю' for code 0xC0 and
    // index 31 is 'ъ' for code 0xDF.
    const std::u16string koi8Lower = u"юабцдефгхийклмнопярстужвьызшэщчъ";
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(BKCharTable[0x40 + i], koi8Lower[i]) << i;
        // Codes 0xE0..0xFF repeat the same order in upper case, so the upper-case row is built
        // from the lower-case one.
        EXPECT_EQ(BKCharTable[0x60 + i], ToUpperRusChar(koi8Lower[i])) << i;
    }
    // Indexes 0x40..0x7F, that is codes 0xC0..0xFF, must be equal in both tables.
    for (int i = 0x40; i < 0x80; ++i)
        EXPECT_EQ(BKCharTable[i], AltCharTable[i]) << i;
}

TEST(Charset, BKToWideStopsAtZeroOrCount)
{
    const uint8_t withZero[] = {'A', 'B', 0, 'C'};
    // The zero byte ends the string even though the count allows four bytes, so 'C' is never read.
    EXPECT_EQ(BKToWide(withZero, sizeof withZero, BKCharTable), u"AB");

    const uint8_t name[16] = {'G', 'A', 'M', 'E', 0xE9, 0xE7, 0xF2, 0xE1,
                              ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // 0xE9 reads index 0x69, the upper case of koi8Lower[9] 'и', giving 'И'. The trailing spaces
    // are kept, because only a zero byte or the count stops the loop.
    EXPECT_EQ(BKToWide(name, 16, BKCharTable), u"GAMEИГРА        ");
    EXPECT_EQ(BKToWide(name, 4, BKCharTable), u"GAME");
    EXPECT_EQ(BKToWide(name, 0, BKCharTable), u"");
    // A null source gives an empty string whatever the count.
    EXPECT_EQ(BKToWide(nullptr, 16, BKCharTable), u"");

    const uint8_t graphics[] = {0x94, 0x7F, 0x01};
    // 0x94 is a graphic only in the alternative table; 0x7F and 0x01 decode alike in both tables.
    EXPECT_EQ(BKToWide(graphics, 3, AltCharTable), u"\u2500\u25A0 ");
    EXPECT_EQ(BKToWide(graphics, 3, BKCharTable), u" \u25A0 ");
}

TEST(Charset, WideToBKAlwaysEncodesWithTheBKTable)
{
    struct Case {
        char16_t c;
        uint8_t code;
    };
    // Characters with no BK code become 0x20: control codes, U+007F, graphics found only in the
    // alternative table, and U+FFFD. 'ё' and 'Ё' are stored as the codes of 'е' and 'Е'.
    const Case cases[] = {
        {u'\0', 0x20},     {u'\x01', 0x20},   {u'\x1F', 0x20},   {u' ', 0x20},
        {u'A', 0x41},      {u'~', 0x7E},      {u'\x7F', 0x20},   {u'\u25A0', 0x7F},
        {u'\u2500', 0xB5}, {u'\u2591', 0x20}, {u'\u02FE', 0x20}, {u'\u00B6', 0xA0},
        {u'ю', 0xC0},      {u'Ъ', 0xFF},      {u'ё', 0xC5},      {u'Ё', 0xE5},
        {u'\uFFFD', 0x20},
    };
    for (const auto& c : cases) {
        // 0xEE is not in any case, so a byte left unwritten would show up as a mismatch.
        uint8_t b = 0xEE;
        // Length 1 without padding: exactly one byte is written.
        WideToBK(std::u16string(1, c.c), &b, 1, false);
        EXPECT_EQ(b, c.code) << int(c.c);
        EXPECT_EQ(WideCharToBK(c.c), c.code) << int(c.c);
    }
}

TEST(Charset, EveryBKCodeSurvivesARoundTrip)
{
    // Starts at 0x20 because the control codes below it all decode to a space, and a space encodes
    // to 0x20.
    for (int code = 0x20; code <= 0xFF; ++code) {
        if (code >= 0x80 && code <= 0x9F)
            continue; // spaces
        for (const char16_t* table : {BKCharTable, AltCharTable}) {
            const char16_t w = BKCharToWide(static_cast<uint8_t>(code), table);
            if (table == AltCharTable && code >= 0x80 && code <= 0xBF)
                continue; // the alternative graphics are not encoded back
            // Each decoded character must encode back to its own code, which means no two such
            // codes share a character.
            EXPECT_EQ(WideCharToBK(w), code) << code;
        }
    }
}

TEST(Charset, WideToBKLengthAndPadding)
{
    // Two bytes past the 16-byte field stay at the fill value, so any write beyond the length
    // shows up.
    std::array<uint8_t, 18> buf;

    buf.fill(0xEE);
    // Twenty characters are cut to sixteen; byte 16 is not touched.
    WideToBK(u"ABCDEFGHIJKLMNOPQRST", buf.data(), 16, true);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(buf[16], 0xEE);

    buf.fill(0xEE);
    // With padding on, the rest of the field is filled with spaces up to the length.
    WideToBK(u"AB", buf.data(), 16, true);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 16), "AB              ");
    EXPECT_EQ(buf[16], 0xEE);

    buf.fill(0xEE);
    // With padding off, only the characters are written and byte 2 keeps the fill value.
    WideToBK(u"AB", buf.data(), 16, false);
    EXPECT_EQ(buf[0], 'A');
    EXPECT_EQ(buf[1], 'B');
    EXPECT_EQ(buf[2], 0xEE);

    buf.fill(0xEE);
    // A zero length writes nothing, even when padding is asked for.
    WideToBK(u"AB", buf.data(), 0, true);
    EXPECT_EQ(buf[0], 0xEE);
}

TEST(Charset, SafeHostNameRules)
{
    struct Case {
        std::u16string in, out;
    };
    // Device names con, aux, nul, prn, and com or lpt with one digit, in any letter case, get '#'
    // after their first three letters, but only when they form the whole part before the first
    // dot. Path and control characters become '_', some other reserved characters become
    // look-alikes, and "." or ".." become underscores. Spaces and Cyrillic letters are kept.
    const Case cases[] = {
        {u"GAME.BIN", u"GAME.BIN"},
        {u"con.txt", u"con#.txt"},
        {u"CON", u"CON#"},
        {u"Aux.c.d", u"Aux#.c.d"},
        {u"nul", u"nul#"},
        {u"prn.", u"prn#."},
        {u"COM1.BIN", u"COM#1.BIN"},
        {u"lpt0", u"lpt#0"},
        {u"LpT9.x", u"LpT#9.x"},
        {u"com10", u"com10"},
        {u"comA", u"comA"},
        {u"conx.bin", u"conx.bin"},
        {u"x.con", u"x.con"},
        {u"a:b?c", u"a_b_c"},
        {u"x*y", u"x\u2022y"},
        {u"<a>", u"\u2039a\u203A"},
        {u"\"q\"|p", u"\u201Dq\u201D\u00A6p"},
        {u"a/b\\c", u"a_b_c"},
        {u"\x01" u"A\x1F", u"_A_"},
        {std::u16string(u"a\0b", 3), u"a_b"},
        {u".", u"_"},
        {u"..", u"__"},
        {u"...", u"..."},
        {u"", u"_"},
        {u"  spaced. ", u"  spaced. "},
        {u"ИГРА", u"ИГРА"},
        {u"c:on", u"c_on"},
    };
    // The input name is streamed as UTF-8 so a failing case can be read in the test log.
    for (const auto& c : cases)
        EXPECT_EQ(SafeHostName(c.in), c.out) << ToUtf8(c.in);
}

// Whatever the name, the result joined to a folder names an entry of it.
void ExpectStaysInFolder(const std::u16string& name)
{
    // The result must never be empty, "." or "..", and must contain no separator and no NUL.
    const std::u16string safe = SafeHostName(name);
    const std::string shown = ToUtf8(name);
    ASSERT_FALSE(safe.empty()) << shown;
    EXPECT_NE(safe, u".") << shown;
    EXPECT_NE(safe, u"..") << shown;
    // The three-character string keeps its embedded NUL only because the length is given.
    EXPECT_EQ(safe.find_first_of(std::u16string(u"/\\\0", 3)), std::u16string::npos) << shown;

    const std::filesystem::path folder = "/target/folder";
    // lexically_normal folds ".", ".." and doubled separators, so a name with any of them would
    // change the parent or the file name below.
    const std::filesystem::path joined = (folder / PathFromWide(safe)).lexically_normal();
    EXPECT_EQ(joined.parent_path(), folder) << shown;
    EXPECT_EQ(joined.filename(), PathFromWide(safe)) << shown;
}

TEST(Charset, SafeHostNameNeverLeavesTheFolder)
{
    // Traversal strings, roots, drive and share paths, embedded NULs, a lone surrogate and a
    // division slash that only looks like '/'; each must stay one entry of the folder.
    const std::u16string hostile[] = {
        u"../../etc/passwd", u"..\\..\\boot.ini", u"/", u"\\", u"/..", u"../", u"..//..", u"./.",
        std::u16string(1, u'\0'), std::u16string(u"..\0", 3), std::u16string(u".\0.", 3),
        u" ..", u".. ", u"....", u"a/../b", u"/etc/passwd", u"C:\\Windows", u"\\\\server\\share",
        u"\x2E\x2E\x2F", u"..\u2215x", std::u16string{char16_t(0xD800), u'/'}, u"~/x",
    };
    for (const auto& name : hostile)
        ExpectStaysInFolder(name);

    // Every name of up to four characters over the dangerous alphabet.
    const std::u16string alphabet(u"./\\\0a ", 6);
    // Grows the set by length: 1 + 6 + 36 + 216 + 1296 = 1555 names, counting the empty one.
    std::vector<std::u16string> names = {u""};
    for (int len = 1; len <= 4; ++len) {
        std::vector<std::u16string> longer;
        // Only the names made in the last round are extended, so each string is built once.
        for (const auto& n : names)
            if (n.size() == static_cast<size_t>(len - 1))
                for (char16_t c : alphabet)
                    longer.push_back(n + c);
        // Appended after the inner loops so the range being read is not changed while it is
        // walked.
        names.insert(names.end(), longer.begin(), longer.end());
    }
    for (const auto& name : names)
        ExpectStaysInFolder(name);
}

TEST(Charset, PluralIndexGoesByTheLastTwoDigits)
{
    struct Case {
        uint32_t n, index;
    };
    // 11 to 14 take the form of 5 whatever comes before them.
    const Case cases[] = {
        {0, 2},    {1, 0},    {2, 1},    {4, 1},    {5, 2},    {9, 2},    {10, 2},   {11, 2},
        {12, 2},   {14, 2},   {19, 2},   {20, 2},   {21, 0},   {22, 1},   {25, 2},   {100, 2},
        {101, 0},  {111, 2},  {112, 2},  {114, 2},  {121, 0},  {122, 1},  {1000, 2}, {1012, 2},
        {1021, 0}, {4294967295u, 2}, {4294967291u, 0}, {4294967211u, 2},
    };
    // Only the last two digits count. 4294967291 ends in 91 and takes index 0. 4294967211 ends in
    // 11 and takes index 2, like 111 and 1012.
    for (const auto& c : cases)
        EXPECT_EQ(PluralIndex(c.n), c.index) << c.n;
    // PluralIndex(3) is 1, which picks the second record suffix.
    EXPECT_EQ(std::u16string(RecordSuffixes[PluralIndex(3)]), u"и");
    EXPECT_EQ(std::u16string(BlockSuffixes[PluralIndex(25)]), u"ов");
}

} // namespace
