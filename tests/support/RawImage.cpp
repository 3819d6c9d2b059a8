/*
 * Backs a byte vector that grows with zeros whenever a write reaches past its end, while reads
 * past the end yield 0 without growing it. Words and double words are little-endian.
 */
#include "RawImage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testkit {

RawImage RawImage::Load(const std::filesystem::path& file)
{
    RawImage image;
    std::ifstream in(file, std::ios::binary);
    if (in) {
        // An unreadable file leaves the image empty; no error is reported.
        image.m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return image;
}

void RawImage::Reach(size_t end)
{
    // Grows only; Resize is the one call that can shrink the image.
    if (end > m_bytes.size()) {
        m_bytes.resize(end, 0);
    }
}

RawImage& RawImage::Resize(size_t bytes, uint8_t fill)
{
    m_bytes.resize(bytes, fill);
    return *this;
}

RawImage& RawImage::Byte(size_t at, uint8_t value)
{
    Reach(at + 1);
    m_bytes[at] = value;
    return *this;
}

RawImage& RawImage::Word(size_t at, uint16_t value)
{
    Reach(at + 2);
    // Low byte first: 0x1234 stores 0x34, then 0x12.
    m_bytes[at] = static_cast<uint8_t>(value);
    m_bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    return *this;
}

RawImage& RawImage::Words(size_t at, std::initializer_list<uint16_t> values)
{
    for (uint16_t v : values) {
        Word(at, v);
        at += 2;
    }
    return *this;
}

RawImage& RawImage::Dword(size_t at, uint32_t value)
{
    // Low word first, so 0x12345678 becomes bytes 78 56 34 12.
    Word(at, static_cast<uint16_t>(value));
    return Word(at + 2, static_cast<uint16_t>(value >> 16));
}

RawImage& RawImage::Text(size_t at, std::string_view text)
{
    return Bytes(at, text.data(), text.size());
}

RawImage& RawImage::Bytes(size_t at, const void* data, size_t count)
{
    // Even a zero count grows the image up to at.
    Reach(at + count);
    if (count > 0) {
        std::memcpy(m_bytes.data() + at, data, count);
    }
    return *this;
}

RawImage& RawImage::Fill(size_t at, size_t count, uint8_t value)
{
    Reach(at + count);
    std::fill_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(at), count, value);
    return *this;
}

RawImage& RawImage::TagSectors()
{
    // Only sectors holding at least two bytes are tagged, so a trailing single byte stays
    // untouched and the image never grows.
    for (size_t s = 0; s * BLOCK + 1 < m_bytes.size(); ++s) {
        Word(s * BLOCK, static_cast<uint16_t>(s));
    }
    return *this;
}

uint8_t RawImage::GetByte(size_t at) const
{
    return at < m_bytes.size() ? m_bytes[at] : 0;
}

uint16_t RawImage::GetWord(size_t at) const
{
    // A word at the last byte reads its missing high byte as 0.
    return static_cast<uint16_t>(GetByte(at) | (GetByte(at + 1) << 8));
}

std::vector<uint8_t> RawImage::Slice(size_t at, size_t count) const
{
    if (at >= m_bytes.size()) {
        return {};
    }
    const size_t n = std::min(count, m_bytes.size() - at);
    return std::vector<uint8_t>(m_bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                m_bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
}

std::filesystem::path RawImage::Save(const std::filesystem::path& file) const
{
    // The stream state is not checked; the path comes back either way.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size()));
    return file;
}

} // namespace testkit
