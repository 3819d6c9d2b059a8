// The ".bin" host-file header of BK files: load address and length in front
// of the data (short form), optionally with the 16-byte BK name and a
// checksum word after the data (long form). Recognised by file size alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Sequential reading with absolute positioning, so the detector works on a
// host stream and, in tests, on bytes in memory.
class IBinReader {
public:
    virtual ~IBinReader() = default;
    // Reads up to n bytes; returns how many were read.
    virtual size_t Read(void* buffer, size_t n) = 0;
    // Positions at an absolute byte offset; false on failure.
    virtual bool Seek(uint64_t offset) = 0;
};

// A stdio stream (not owned).
class CStdioBinReader : public IBinReader {
public:
    explicit CStdioBinReader(FILE* file) : m_file(file) {}
    size_t Read(void* buffer, size_t n) override;
    bool Seek(uint64_t offset) override;

private:
    FILE* m_file;
};

// Bytes in memory (not owned).
class CMemoryBinReader : public IBinReader {
public:
    CMemoryBinReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit CMemoryBinReader(const std::vector<uint8_t>& v) : m_data(v.data()), m_size(v.size()) {}
    size_t Read(void* buffer, size_t n) override;
    bool Seek(uint64_t offset) override;
    uint64_t Position() const { return m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    uint64_t m_pos = 0;
};

constexpr size_t BIN_SHORT_HEADER_SIZE = 4;
constexpr size_t BIN_LONG_HEADER_SIZE = 20;
constexpr size_t BIN_NAME_SIZE = 16;
constexpr size_t BIN_CHECKSUM_SIZE = 2;

// The work record of one host file on its way through reading or writing.
struct BinInfo {
    FILE* File = nullptr;    // the open host file, owned by whoever opened it
    std::u16string Name;     // host stem (inner stem for "x.EXT.bin")
    std::u16string Ext;      // extension with its dot, or the inner one
    uint32_t LoadAddr = 0;
    uint64_t Length = 0;     // host file size before detection; N after
    std::array<uint8_t, BIN_NAME_SIZE> BKName{};
    bool HasChecksum = false;
    uint16_t Checksum = 0;
    uint32_t HeaderSize = 0; // 0 (none), 4 (short) or 20 (long), set by detection
};

// Recognises a header by the host file's size (info.Length): the second
// word equals size - 4 (short), size - 6 (short + checksum) or size - 22
// (long). On success the reader stands at the first data byte, LoadAddr,
// Length, HeaderSize, HasChecksum (and BKName) are set, and a ".bin" file's
// inner extension is split off Name. Otherwise the reader stands at 0 and
// the record is unchanged, except that HasChecksum is cleared once the
// first 4 bytes were read. The size is taken at its full 64 bits, so a host
// file of 4 GiB or more never matches a header.
bool DetectBinHeader(BinInfo& info, IBinReader& reader);
// The same on info.File.
bool DetectBinHeader(BinInfo& info);

// 16-bit sum of the bytes with end-around carry.
uint16_t BKChecksum(const uint8_t* data, size_t count);

// The header bytes: LoadAddr and Length (low 16 bits each), and for the long
// form the BK name encoded with padding to 16 bytes.
std::vector<uint8_t> MakeBinHeader(uint32_t loadAddr, uint32_t length, bool longForm,
                                   const std::u16string& bkName = {});
// The checksum word that ends a long-form file.
std::array<uint8_t, BIN_CHECKSUM_SIZE> MakeBinTrailer(const uint8_t* data, size_t count);
// A whole host file: header, data and, for the long form, the checksum.
std::vector<uint8_t> MakeBinFile(uint32_t loadAddr, const uint8_t* data, size_t count, bool longForm,
                                 const std::u16string& bkName = {});

// The BK name to add a detected host file under: the long header's name
// (decoded with table, trimmed) when its first byte is not 0 and it is not
// blank, else Name + Ext.
std::u16string BinTargetName(const BinInfo& info, const char16_t* table);
