// A byte image that tests build by hand: poke bytes, little-endian words and
// strings at byte offsets (or block + offset), then save it to a file.
// Pokes past the end grow the image with zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace testkit {

class RawImage {
public:
    static constexpr size_t BLOCK = 512;

    explicit RawImage(size_t bytes = 0, uint8_t fill = 0) : m_bytes(bytes, fill) {}
    static RawImage Blocks(size_t count, uint8_t fill = 0) { return RawImage(count * BLOCK, fill); }
    // The file's bytes; an empty image when it cannot be read.
    static RawImage Load(const std::filesystem::path& file);

    // Byte offset of an offset inside a block.
    static constexpr size_t At(size_t block, size_t offset) { return block * BLOCK + offset; }

    size_t size() const { return m_bytes.size(); }
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    std::vector<uint8_t>& bytes() { return m_bytes; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

    RawImage& Resize(size_t bytes, uint8_t fill = 0);
    RawImage& Byte(size_t at, uint8_t value);
    RawImage& Word(size_t at, uint16_t value);
    RawImage& Words(size_t at, std::initializer_list<uint16_t> values);
    RawImage& Dword(size_t at, uint32_t value);
    // The characters' bytes, no terminator.
    RawImage& Text(size_t at, std::string_view text);
    RawImage& Bytes(size_t at, const void* data, size_t count);
    RawImage& Fill(size_t at, size_t count, uint8_t value);
    // Every 512-byte sector starts with its own number as a word.
    RawImage& TagSectors();

    // Reading back (0 outside the image).
    uint8_t GetByte(size_t at) const;
    uint16_t GetWord(size_t at) const;
    // count bytes from at (shorter at the end of the image).
    std::vector<uint8_t> Slice(size_t at, size_t count) const;

    // Writes the image to file (replacing it) and returns the path.
    std::filesystem::path Save(const std::filesystem::path& file) const;

private:
    void Reach(size_t end);
    std::vector<uint8_t> m_bytes;
};

} // namespace testkit
