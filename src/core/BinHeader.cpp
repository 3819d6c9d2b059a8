/*
 * Reads, writes and recognises the ".bin" host header of BK files. DetectBinHeader reads through
 * an IBinReader (a stdio stream or bytes in memory) and picks the header form from the host size
 * and the second word alone. It then fills the shared BinInfo record, which BinTargetName later
 * reads. The writing functions build the header, the data and the checksum trailer as plain byte
 * vectors, with no host file involved.
 */
#include "BinHeader.h"

#include "BKCharset.h"
#include "BKStrings.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/types.h>

// ---------------------------------------------------------------- readers

size_t CStdioBinReader::Read(void* buffer, size_t n)
{
    // A null stream reads as empty, so detection treats it as a file too short for a header.
    if (!m_file || n == 0)
        return 0;
    return std::fread(buffer, 1, n, m_file);
}

bool CStdioBinReader::Seek(uint64_t offset)
{
    // off_t is signed, so a larger offset would turn negative in the cast; such offsets are
    // refused instead.
    if (!m_file || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

size_t CMemoryBinReader::Read(void* buffer, size_t n)
{
    // Seek accepts any offset, so the position may lie past the end; reading there gives nothing.
    if (m_pos >= m_size)
        return 0;
    // The minimum is taken over 64 bits and never exceeds n, so it fits in size_t.
    const size_t count = std::min<uint64_t>(n, m_size - m_pos);
    if (count > 0)
        std::memcpy(buffer, m_data + m_pos, count);
    m_pos += count;
    return count;
}

bool CMemoryBinReader::Seek(uint64_t offset)
{
    // Never fails; a later Read past the end simply returns 0.
    m_pos = offset;
    return true;
}

// ---------------------------------------------------------------- detection

namespace {

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void PutWord(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Which header a host file of size bytes has when its second word is w1.
// The header's own size, 0 for none.
uint32_t HeaderSizeFor(uint64_t size, uint16_t w1, bool& hasChecksum)
{
    hasChecksum = false;
    // The size guards keep the unsigned subtraction from wrapping. Since w1 is 16 bits, a host
    // file larger than 65535 + 22 bytes never matches. Example: with w1 = 1000, size 1004 gives
    // short, 1006 short with checksum, and 1022 long.
    if (size >= 4 && size - 4 == w1)
        return BIN_SHORT_HEADER_SIZE;
    if (size >= 6 && size - 6 == w1) {
        hasChecksum = true;
        return BIN_SHORT_HEADER_SIZE;
    }
    if (size >= 22 && size - 22 == w1) {
        hasChecksum = true;
        return BIN_LONG_HEADER_SIZE;
    }
    return 0;
}

// "GAME.COD" with ".bin" -> "GAME" and ".COD"; "GAME" -> "GAME" and "".
void SplitInnerExtension(BinInfo& info)
{
    // Only the ".bin" extension, in any letter case, is split; any other extension stays as it is.
    if (ToLowerRus(info.Ext) != u".bin")
        return;
    const size_t dot = info.Name.rfind(u'.');
    if (dot == std::u16string::npos) {
        info.Ext.clear();
    } else {
        info.Ext = info.Name.substr(dot);
        info.Name.resize(dot);
    }
    info.Name = Trim(info.Name, u' ');
    info.Ext = Trim(info.Ext, u' ');
}

} // namespace

bool DetectBinHeader(BinInfo& info, IBinReader& reader)
{
    uint8_t head[BIN_LONG_HEADER_SIZE] = {};
    // With fewer than 4 bytes there is no second word to compare.
    if (reader.Read(head, BIN_SHORT_HEADER_SIZE) < BIN_SHORT_HEADER_SIZE) {
        reader.Seek(0);
        return false;
    }
    bool hasChecksum = false;
    // At this point info.Length still holds the host file size.
    const uint32_t headerSize = HeaderSizeFor(info.Length, Word(head + 2), hasChecksum);
    info.HasChecksum = false;
    if (headerSize == 0) {
        reader.Seek(0);
        return false;
    }
    // A stream shorter than its stated size cannot carry the name.
    if (headerSize == BIN_LONG_HEADER_SIZE &&
        reader.Read(head + BIN_SHORT_HEADER_SIZE, BIN_NAME_SIZE) < BIN_NAME_SIZE) {
        reader.Seek(0);
        return false;
    }
    // After the 4 or 20 bytes read, this puts the reader exactly at the first data byte for both
    // forms.
    if (!reader.Seek(headerSize)) {
        reader.Seek(0);
        return false;
    }

    info.HasChecksum = hasChecksum;
    info.HeaderSize = headerSize;
    info.LoadAddr = Word(head);
    // Length now changes from the host size to the data length.
    info.Length = Word(head + 2);
    if (headerSize == BIN_LONG_HEADER_SIZE)
        std::memcpy(info.BKName.data(), head + BIN_SHORT_HEADER_SIZE, BIN_NAME_SIZE);
    SplitInnerExtension(info);
    return true;
}

bool DetectBinHeader(BinInfo& info)
{
    if (!info.File)
        return false;
    CStdioBinReader reader(info.File);
    return DetectBinHeader(info, reader);
}

// ---------------------------------------------------------------- checksum

uint16_t BKChecksum(const uint8_t* data, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; data && i < count; ++i) {
        sum += data[i];
        // End-around carry: 0xFFFF + 0x02 = 0x10001 becomes 0x0001 + 1 = 0x0002. A null data
        // pointer gives 0.
        if (sum >= 0x10000)
            sum = (sum & 0xFFFF) + 1;
    }
    return static_cast<uint16_t>(sum & 0xFFFF);
}

// ---------------------------------------------------------------- writing

std::vector<uint8_t> MakeBinHeader(uint32_t loadAddr, uint32_t length, bool longForm, const std::u16string& bkName)
{
    std::vector<uint8_t> out;
    out.reserve(BIN_LONG_HEADER_SIZE);
    // PutWord keeps only the low 16 bits, so a length of 70000 is stored as 4464.
    PutWord(out, loadAddr);
    PutWord(out, length);
    if (longForm) {
        uint8_t name[BIN_NAME_SIZE];
        WideToBK(bkName, name, BIN_NAME_SIZE, true);
        out.insert(out.end(), name, name + BIN_NAME_SIZE);
    }
    return out;
}

std::array<uint8_t, BIN_CHECKSUM_SIZE> MakeBinTrailer(const uint8_t* data, size_t count)
{
    const uint16_t sum = BKChecksum(data, count);
    return {static_cast<uint8_t>(sum & 0xFF), static_cast<uint8_t>(sum >> 8)};
}

std::vector<uint8_t> MakeBinFile(uint32_t loadAddr, const uint8_t* data, size_t count, bool longForm,
                                 const std::u16string& bkName)
{
    // Only the long form gets the checksum trailer, so this never writes the short form with a
    // checksum, even though detection accepts it.
    std::vector<uint8_t> out = MakeBinHeader(loadAddr, static_cast<uint32_t>(count), longForm, bkName);
    if (data && count > 0)
        out.insert(out.end(), data, data + count);
    if (longForm) {
        const auto trailer = MakeBinTrailer(data, count);
        out.insert(out.end(), trailer.begin(), trailer.end());
    }
    return out;
}

// ---------------------------------------------------------------- adding

std::u16string BinTargetName(const BinInfo& info, const char16_t* table)
{
    // A first byte of 0 marks an empty name, and a name that trims to blank also falls back to the
    // host name.
    if (info.HeaderSize == BIN_LONG_HEADER_SIZE && info.BKName[0] != 0) {
        const std::u16string name = Trim(BKToWide(info.BKName.data(), BIN_NAME_SIZE, table), u' ');
        if (!name.empty())
            return name;
    }
    return info.Name + info.Ext;
}
