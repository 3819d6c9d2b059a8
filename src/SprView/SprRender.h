// Rendering of a BK file's bytes as a picture in the layout of the BK screen
// memory: bytes follow one another along each line from the top, 8 pixels per
// byte, bit 0 leftmost. Pure functions over plain buffers, so the picture can
// be checked pixel by pixel without any window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace spr {

inline constexpr int PaletteCount = 16;
inline constexpr int PixelsPerByte = 8;
inline constexpr int ScaleMin = 1;
inline constexpr int ScaleMax = 4;
// The picture area of a new viewer at scale 1, in points.
inline constexpr int DefaultBaseWidth = 512;
inline constexpr int DefaultBaseHeight = 256;

// Pixels are 0x00RRGGBB.
using Pixel = uint32_t;

// The four colours of the two-bit values 0..3 of each palette.
extern const std::array<std::array<Pixel, 4>, PaletteCount> SprPalettes;
// Black-and-white colours by the pixel's place in its pair (0 even, 1 odd)
// and the pair's two-bit value.
extern const std::array<std::array<Pixel, 4>, 2> SprBW512Colors;
extern const std::array<std::array<Pixel, 4>, 2> SprBW256Colors;

// The lookup tables: for every palette and byte value the 8 pixels of the
// byte, left to right. The black-and-white table is the same for every
// palette index and follows the 256-point mode it was built for.
class CSprTables {
public:
    static constexpr size_t EntryPixels = PixelsPerByte;
    static constexpr size_t TablePixels = size_t(PaletteCount) * 256 * EntryPixels;

    explicit CSprTables(bool bw256 = false) { Build(bw256); }
    void Build(bool bw256);
    bool BuiltForBW256() const { return m_bw256; }

    // The 8 pixels of byte b in palette p (colour) or in black and white.
    const Pixel* ColorEntry(int palette, uint8_t b) const { return &m_color[Index(palette, b)]; }
    const Pixel* BWEntry(int palette, uint8_t b) const { return &m_bw[Index(palette, b)]; }

private:
    static size_t Index(int palette, uint8_t b) { return (size_t(palette & 15) * 256 + b) * EntryPixels; }
    std::vector<Pixel> m_color;
    std::vector<Pixel> m_bw;
    bool m_bw256 = false;
};

// How a picture is drawn from the tables.
struct RenderMode {
    int Palette = 0;      // only the low 4 bits count
    bool Color = true;    // false: black and white from the tables' BW part
};

// Renders into a top-down bitmap of width x height pixels (row 0 is the top
// line of the picture), stride pixels per row in `out`. Each line holds
// width / 8 bytes; the pixels after the last data byte, and the pixels of a
// line beyond its whole bytes, are black. Nothing is read past dataSize.
// Returns false (and writes nothing) when width or height is not positive or
// the output is too small.
bool RenderSprite(const CSprTables& tables, const uint8_t* data, uint64_t dataSize, int width, int height,
                  const RenderMode& mode, Pixel* out, size_t stride, size_t outPixels);

// The same into a fresh vector of width * height pixels (empty on failure).
std::vector<Pixel> RenderSprite(const CSprTables& tables, const uint8_t* data, uint64_t dataSize, int width,
                                int height, const RenderMode& mode);

// Line width in points for a view cx pixels wide at the given scale: cx/scale
// rounded down to a multiple of 8, and never below 8 (one byte per line).
int SpriteLineWidth(int cx, int scale);
// Number of lines that show every data bit in lines of f points.
int64_t SpriteRows(uint64_t dataSize, int lineWidth);

// A scale kept within 1..4.
int ClampScale(int scale);

} // namespace spr
