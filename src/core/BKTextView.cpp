/*
 * Turns raw BK file bytes into UTF-16 text for an outside viewer. Each converter scans the bytes
 * once and feeds a CTextWriter, which starts the text with the byte-order mark, tracks the column
 * of the current line for the tab stops, and ends lines with CR LF. Take is called once at the end
 * to move the text out. The general and VXT converters decode printable bytes through the caller's
 * table with BKCharToWide. The RT-11 converter picks a start mode from the whole text, then
 * switches it on SO and SI bytes.
 */
#include "BKTextView.h"

#include "BKCharset.h"
#include "BKStrings.h"

namespace bktext {

namespace {

// The text being built, with the column of the current line that drives
// the tab stops.
class CTextWriter {
public:
    // The mark is not counted in m_column, so the first line's tab stops start at column 0.
    CTextWriter() { m_text.push_back(ByteOrderMark); }

    void Put(char16_t unit)
    {
        m_text.push_back(unit);
        ++m_column;
    }
    void Spaces(size_t count)
    {
        m_text.append(count, u' ');
        m_column += count;
    }
    void Repeat(char16_t unit, size_t count)
    {
        m_text.append(count, unit);
        m_column += count;
    }
    // Spaces up to the next tab stop: at least one.
    void Tab() { Spaces(TabWidth - m_column % TabWidth); }
    void LineEnd()
    {
        m_text.push_back(u'\r');
        m_text.push_back(u'\n');
        m_column = 0;
    }
    std::u16string Take() { return std::move(m_text); }

private:
    std::u16string m_text;
    size_t m_column = 0;
};

uint16_t ReadWord(const uint8_t* data, size_t pos)
{
    // Little-endian: bytes 40 0C read as 0x0C40. The caller must make sure pos + 1 is inside the
    // data.
    return uint16_t(data[pos] | (data[pos + 1] << 8));
}

bool IsGeneralRunByte(uint8_t b)
{
    // Tab (0x09) and line feed (0x0A) lie between the two ranges and have handlers of their own.
    return (b >= 0x01 && b <= 0x08) || (b >= 0x0B && b <= 0x0F);
}

constexpr char16_t Rt11Dollar = u'\u00A4';

} // namespace

std::u16string HostNameExtension(const std::u16string& hostName)
{
    const size_t dot = hostName.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : hostName.substr(dot);
}

TextRules RulesForHostName(const std::u16string& hostName)
{
    const std::u16string ext = ToUpperRus(HostNameExtension(hostName));
    return (ext == u".VXT" || ext == u".LST") ? TextRules::Vxt : TextRules::General;
}

std::u16string ConvertGeneralText(const uint8_t* data, size_t length, const char16_t* table)
{
    CTextWriter out;
    bool afterSpaces = false; // the last output was a run of spaces
    for (size_t pos = 0; pos < length; ++pos) {
        const uint8_t b = data[pos];
        if (b == 0x00 || b == 0x0A) {
            out.LineEnd();
            afterSpaces = false;
        } else if (b == 0x09) {
            out.Tab();
        } else if (IsGeneralRunByte(b)) {
            // Run bytes alternate between spaces and tabs. Example: 03 02 from column 0 gives 3
            // spaces, then 2 tabs that reach column 16. Tabs and dropped control bytes leave the
            // toggle alone; other output resets it.
            if (!afterSpaces) {
                out.Spaces(b);
            } else {
                for (int i = 0; i < b; ++i)
                    out.Tab();
            }
            afterSpaces = !afterSpaces;
        } else if (b >= 0x10 && b <= 0x1F) {
            // dropped
        } else if (b >= 0x81 && b <= 0x9F) {
            // A repeat prefix needs the byte it repeats; a prefix at the very
            // end of the text has none and shows nothing.
            if (pos + 1 >= length)
                break;
            uint8_t n = data[++pos];
            // The count is b & 0x1F. Example: 83 41 repeats the character of 0x61 three times.
            if (n < 0x60)
                n = uint8_t(n + 0x20);
            out.Repeat(BKCharToWide(n, table), b & 0x1F);
            afterSpaces = false;
        } else {
            out.Put(BKCharToWide(b, table));
            afterSpaces = false;
        }
    }
    return out.Take();
}

std::u16string ConvertVxtText(const uint8_t* data, size_t length, const char16_t* table)
{
    CTextWriter out;
    size_t start = 0;
    // Without the magic word the text starts at offset 0. A start at or past the end leaves the
    // loop empty.
    if (length >= 4 && ReadWord(data, 0) == VxtHeaderMagic)
        start = ReadWord(data, 2);
    bool afterRun = false; // the previous byte was a run
    // The last byte of the data is never shown.
    for (size_t pos = start; pos + 1 < length; ++pos) {
        const uint8_t b = data[pos];
        if (b == 0x00 || b == 0x0A) {
            out.LineEnd();
            afterRun = false;
        } else if (b >= 0x01 && b <= 0x08) {
            // Consecutive run bytes after the first give TabWidth times their value in plain
            // spaces, not tab stops. Example: 02 03 gives 2 spaces and then 24.
            out.Spaces(afterRun ? size_t(TabWidth) * b : b);
            afterRun = true;
        } else if (b == 0x09) {
            out.Tab();
            afterRun = false;
        } else if (b >= 0x0B && b <= 0x1F) {
            afterRun = false;
        } else {
            out.Put(BKCharToWide(b, table));
            afterRun = false;
        }
    }
    return out.Take();
}

Rt11Mode Rt11StartMode(const uint8_t* data, size_t length)
{
    size_t high = 0;  // bytes from 0x80 up
    size_t lower = 0; // of them, those from 0x80 to 0xBF
    for (size_t i = 0; i < length; ++i) {
        if (data[i] >= 0x80) {
            ++high;
            if (data[i] <= 0xBF)
                ++lower;
        }
    }
    // Example: 100 bytes with 10 bytes from 0x80 up, 3 of them in 0x80-0xBF: 3 < 100 / 20 = 5, so
    // the mode is Koi8.
    return (high > 0 && lower < length / 20) ? Rt11Mode::Koi8 : Rt11Mode::UpperCyrillic;
}

char16_t Rt11Char(uint8_t b, Rt11Mode mode)
{
    // This check comes before the mode switch, so every mode shows 0x24 the same way.
    if (b == 0x24)
        return Rt11Dollar;
    switch (mode) {
    case Rt11Mode::Cyrillic:
        if (b >= 0x40 && b <= 0x7F)
            return AltCharTable[b];
        break;
    case Rt11Mode::UpperCyrillic:
        if (b >= 0x60 && b <= 0x7F)
            return AltCharTable[b];
        break;
    case Rt11Mode::Koi8:
        return BKCharToWide(b, AltCharTable);
    case Rt11Mode::Plain:
        break;
    }
    return char16_t(b);
}

std::u16string ConvertRt11Text(const uint8_t* data, size_t length)
{
    CTextWriter out;
    Rt11Mode mode = Rt11StartMode(data, length);
    for (size_t pos = 0; pos < length; ++pos) {
        const uint8_t b = data[pos];
        if (b == 0x00 || b == 0x0A)
            out.LineEnd();
        else if (b == 0x09)
            out.Put(u'\t');
        else if (b == 0x0E) // SO
            mode = mode == Rt11Mode::Cyrillic ? Rt11Mode::UpperCyrillic : Rt11Mode::Cyrillic;
        else if (b == 0x0F) // SI
            mode = Rt11Mode::Plain;
        else if (b >= 0x20)
            out.Put(Rt11Char(b, mode));
    }
    return out.Take();
}

std::string ToUtf16LeBytes(const std::u16string& text)
{
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // The low byte goes first, so the leading U+FEFF becomes FF FE.
        bytes.push_back(char(unit & 0xFF));
        bytes.push_back(char(unit >> 8));
    }
    return bytes;
}

} // namespace bktext
