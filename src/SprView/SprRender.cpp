/*
 * Builds per-palette lookup tables that turn each byte into eight pixels, in colour and in black
 * and white, and renders a byte buffer through them line by line into a caller's bitmap or a new
 * vector. The helpers derive the line width and line count that a viewer needs at a given scale.
 */
#include "SprRender.h"

#include <algorithm>
#include <cstring>

namespace spr {

const std::array<std::array<Pixel, 4>, PaletteCount> SprPalettes = {{
    {0x000000, 0x0000FF, 0x00FF00, 0xFF0000},
    {0x000000, 0xFFFF00, 0xFF00FF, 0xFF0000},
    {0x000000, 0x00FFFF, 0x0000FF, 0xFF00FF},
    {0x000000, 0x00FF00, 0x00FFFF, 0xFFFF00},
    {0x000000, 0xFF00FF, 0x00FFFF, 0xFFFFFF},
    {0x000000, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF},
    {0x000000, 0xAA0000, 0x700000, 0xFF0000},
    {0x000000, 0xAAFF00, 0x55FF00, 0xFFFF00},
    {0x000000, 0xAA00FF, 0x7000FF, 0xFF00FF},
    {0x000000, 0x55FF00, 0x7000FF, 0x700000},
    {0x000000, 0xAAFF00, 0xAA00FF, 0xAA0000},
    {0x000000, 0x00FFFF, 0xFFFF00, 0xFF0000},
    {0x000000, 0xFF0000, 0x00FF00, 0x00FFFF},
    {0x000000, 0x00FFFF, 0xFFFF00, 0xFFFFFF},
    {0x000000, 0xFFFF00, 0x00FF00, 0xFFFFFF},
    {0x000000, 0x00FFFF, 0x00FF00, 0xFFFFFF},
}};

const std::array<std::array<Pixel, 4>, 2> SprBW512Colors = {{
    {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF},
    {0x000000, 0x000000, 0xFFFFFF, 0xFFFFFF},
}};

const std::array<std::array<Pixel, 4>, 2> SprBW256Colors = {{
    {0x000000, 0x555555, 0xA9A9A9, 0xFFFFFF},
    {0x000000, 0x555555, 0xA9A9A9, 0xFFFFFF},
}};

void CSprTables::Build(bool bw256)
{
    m_bw256 = bw256;
    m_color.assign(TablePixels, 0);
    m_bw.assign(TablePixels, 0);
    const auto& bwColors = bw256 ? SprBW256Colors : SprBW512Colors;
    for (int pal = 0; pal < PaletteCount; ++pal) {
        for (int b = 0; b < 256; ++b) {
            const size_t base = Index(pal, uint8_t(b));
            for (int pair = 0; pair < 4; ++pair) {
                // Bits 2k and 2k+1 give pixels 2k and 2k+1, e.g. byte 0x06 gives colour indices 2,
                // 2, 1, 1, 0, 0, 0, 0 from left to right.
                const int e = (b >> (2 * pair)) & 3;
                for (int p = 0; p < 2; ++p) {
                    m_color[base + 2 * pair + p] = SprPalettes[pal][e];
                    // The black-and-white colour does not depend on the palette, only on the
                    // pixel's place in its pair and the pair's value.
                    m_bw[base + 2 * pair + p] = bwColors[p][e];
                }
            }
        }
    }
}

bool RenderSprite(const CSprTables& tables, const uint8_t* data, uint64_t dataSize, int width, int height,
                  const RenderMode& mode, Pixel* out, size_t stride, size_t outPixels)
{
    if (width <= 0 || height <= 0 || out == nullptr || stride < size_t(width))
        return false;
    // The last row needs only width pixels after its start, e.g. width 16, height 2 and stride 20
    // need 36 pixels, not 40.
    if (size_t(height - 1) * stride + size_t(width) > outPixels)
        return false;
    if (data == nullptr)
        dataSize = 0;

    // Pixels past the whole bytes of a line stay black, e.g. width 20 reads 2 bytes per line and
    // fills the last 4 pixels.
    const int bytesPerLine = width / PixelsPerByte;
    uint64_t i = 0;
    for (int y = 0; y < height; ++y) {
        Pixel* line = out + size_t(y) * stride;
        int x = 0;
        // The data index carries on from line to line; once it reaches dataSize, the rest of this
        // line and of every later line is filled black.
        for (int pos = 0; pos < bytesPerLine && i < dataSize; ++pos, ++i) {
            const Pixel* entry = mode.Color ? tables.ColorEntry(mode.Palette, data[i])
                                            : tables.BWEntry(mode.Palette, data[i]);
            std::memcpy(line + x, entry, PixelsPerByte * sizeof(Pixel));
            x += PixelsPerByte;
        }
        std::fill(line + x, line + width, Pixel(0));
    }
    return true;
}

std::vector<Pixel> RenderSprite(const CSprTables& tables, const uint8_t* data, uint64_t dataSize, int width,
                                int height, const RenderMode& mode)
{
    if (width <= 0 || height <= 0)
        return {};
    std::vector<Pixel> pixels(size_t(width) * size_t(height));
    if (!RenderSprite(tables, data, dataSize, width, height, mode, pixels.data(), size_t(width), pixels.size()))
        return {};
    return pixels;
}

int SpriteLineWidth(int cx, int scale)
{
    const int q = cx / ClampScale(scale);
    // E.g. cx 700 at scale 2 gives 350, rounded down to 344; cx 10 at scale 2 gives 5, raised to
    // 8.
    return q > 7 ? q / PixelsPerByte * PixelsPerByte : PixelsPerByte;
}

int64_t SpriteRows(uint64_t dataSize, int lineWidth)
{
    if (lineWidth <= 0)
        return 0;
    const uint64_t bits = dataSize * 8;
    // Rounds up, e.g. 100 bytes in lines of 344 points: 800 bits give 3 lines.
    return int64_t((bits + uint64_t(lineWidth) - 1) / uint64_t(lineWidth));
}

int ClampScale(int scale)
{
    return std::clamp(scale, ScaleMin, ScaleMax);
}

} // namespace spr
