// The sprite renderer on small inputs, pixel by pixel: colour and both
// black-and-white modes, palettes, the line layout, the black tail, and the
// line width and row count at each scale.
#include "SprView/SprRender.h"

#include <gtest/gtest.h>

using namespace spr;

namespace {

// Pixel values are 0xRRGGBB with no alpha: black, white, blue, green and red.
constexpr Pixel K = 0x000000, W = 0xFFFFFF, B = 0x0000FF, G = 0x00FF00, R = 0xFF0000;
// The two greys that the 256-point black-and-white mode uses for the middle values of a pair.
constexpr Pixel G1 = 0x555555, G2 = 0xA9A9A9;

using Row = std::vector<Pixel>;

// Cuts row y out of a buffer laid out as consecutive rows of `width` pixels.
Row Line(const std::vector<Pixel>& pixels, int width, int y)
{
    return Row(pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
}

// One byte rendered as a sprite one line of 8 points wide, so the result is exactly that byte's 8
// pixels.
Row RenderByte(uint8_t b, RenderMode mode, bool bw256 = false)
{
    const CSprTables tables(bw256);
    return RenderSprite(tables, &b, 1, 8, 1, mode);
}

} // namespace

TEST(SprRender, OneByteInEveryMode)
{
    // A RenderMode is given as {palette, colour}. 0xE4 is binary 11 10 01 00; read from its low
    // pair up, the values are 0, 1, 2, 3. In colour mode these give the double-width points black,
    // blue, green, red for palette 0. 0xA6 has bits 0..7 = 0 1 1 0 0 1 0 1, so in 512-point mode
    // it gives K W W K K W K W.
    struct Case { const char* what; uint8_t b; RenderMode mode; bool bw256; Row pixels; };
    const Case cases[] = {
        {"colour, palette 0", 0xE4, {0, true}, false, {K, K, B, B, G, G, R, R}},
        {"colour, palette 1", 0xE4, {1, true}, false, {K, K, 0xFFFF00, 0xFFFF00, 0xFF00FF, 0xFF00FF, R, R}},
        {"colour, palette 9", 0xE4, {9, true}, false,
         {K, K, 0x55FF00, 0x55FF00, 0x7000FF, 0x7000FF, 0x700000, 0x700000}},
        {"colour, palette 5: every non-zero point white", 0xE4, {5, true}, false, {K, K, W, W, W, W, W, W}},
        {"colour, low bit of a pair is the low value bit", 0x01, {0, true}, false, {B, B, K, K, K, K, K, K}},
        {"colour, palette taken from the low 4 bits", 0xE4, {17, true}, false,
         {K, K, 0xFFFF00, 0xFFFF00, 0xFF00FF, 0xFF00FF, R, R}},
        {"512 points: bit 0 leftmost", 0x01, {0, false}, false, {W, K, K, K, K, K, K, K}},
        {"512 points: each bit its own point", 0xA6, {3, false}, false, {K, W, W, K, K, W, K, W}},
        {"256 points: pairs as greys", 0x01, {0, false}, true, {G1, G1, K, K, K, K, K, K}},
        {"256 points: all four greys", 0xE4, {7, false}, true, {K, K, G1, G1, G2, G2, W, W}},
        {"colour ignores the 256-point tables", 0xE4, {0, true}, true, {K, K, B, B, G, G, R, R}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderByte(c.b, c.mode, c.bw256), c.pixels) << c.what;
}

TEST(SprRender, TablesHoldEveryPaletteAndByte)
{
    // Built without the 256-point tables, so every black-and-white entry holds the 512-point form
    // checked below.
    const CSprTables tables(false);
    for (int pal = 0; pal < PaletteCount; ++pal) {
        for (int b = 0; b < 256; ++b) {
            const Pixel* c = tables.ColorEntry(pal, uint8_t(b));
            const Pixel* w = tables.BWEntry(pal, uint8_t(b));
            for (int x = 0; x < 8; ++x) {
                // Point x of a colour entry takes the pair starting at bit x/2*2. Points 0 and 1
                // read bits 0–1, points 2 and 3 read bits 2–3, and so on.
                ASSERT_EQ(c[x], SprPalettes[size_t(pal)][size_t((b >> (x / 2 * 2)) & 3)]) << pal << " " << b;
                // In the black-and-white entry, point x is white exactly when bit x is set.
                ASSERT_EQ(w[x], (b >> x) & 1 ? W : K) << pal << " " << b;
            }
        }
    }
}

TEST(SprRender, BytesFollowEachOtherAlongLinesAndEndInBlack)
{
    // 2 bytes per line (width 20: the 4 points beyond the whole bytes are
    // black); 3 bytes shown of a buffer of 4, so the fourth never appears.
    const uint8_t data[] = {0x01, 0x80, 0xFF, 0xFF};
    const CSprTables tables(false);
    const std::vector<Pixel> px = RenderSprite(tables, data, 3, 20, 3, {0, false});
    ASSERT_EQ(px.size(), 60u);
    EXPECT_EQ(Line(px, 20, 0), (Row{W, K, K, K, K, K, K, K, K, K, K, K, K, K, K, W, K, K, K, K}));
    EXPECT_EQ(Line(px, 20, 1), (Row{W, W, W, W, W, W, W, W, K, K, K, K, K, K, K, K, K, K, K, K}));
    EXPECT_EQ(Line(px, 20, 2), Row(20, K));
}

TEST(SprRender, StrideAndBounds)
{
    const uint8_t data[] = {0xFF, 0xFF};
    const CSprTables tables(false);
    // Two rows with a stride of 12 are prefilled with a marker value, so any pixel the renderer
    // leaves alone still holds it.
    std::vector<Pixel> out(2 * 12, 0xDEAD);
    ASSERT_TRUE(RenderSprite(tables, data, 2, 8, 2, {0, false}, out.data(), 12, out.size()));
    EXPECT_EQ(Row(out.begin(), out.begin() + 8), Row(8, W));
    EXPECT_EQ(Row(out.begin() + 8, out.begin() + 12), Row(4, 0xDEAD)); // beyond the width: untouched
    EXPECT_EQ(Row(out.begin() + 12, out.begin() + 20), Row(8, W));

    // 3 rows at a stride of 12 need 36 pixels, but the buffer holds 24.
    EXPECT_FALSE(RenderSprite(tables, data, 2, 8, 3, {0, false}, out.data(), 12, out.size())); // too small
    EXPECT_FALSE(RenderSprite(tables, data, 2, 13, 1, {0, false}, out.data(), 12, out.size())); // stride < width
    // A zero width or zero row count produces no pixels at all.
    EXPECT_TRUE(RenderSprite(tables, data, 2, 0, 4, {0, false}).empty());
    EXPECT_TRUE(RenderSprite(tables, data, 2, 8, 0, {0, false}).empty());
    // With no data, each point renders black.
    EXPECT_EQ(RenderSprite(tables, nullptr, 5, 8, 1, {0, false}), Row(8, K));
    // Narrower than one byte: no whole byte fits, all black.
    EXPECT_EQ(RenderSprite(tables, data, 2, 7, 1, {0, false}), Row(7, K));
}

TEST(SprRender, LineWidthAndRowsAtEachScale)
{
    // These cases require cx divided by the scale, rounded down to a multiple of 8, with a minimum
    // of 8. For example, 512 / 3 = 170 gives 168, 527 gives 520, and 20 / 4 = 5 is raised to 8.
    struct Case { int cx, scale, lineWidth; };
    const Case cases[] = {
        {512, 1, 512}, {512, 2, 256}, {512, 3, 168}, {512, 4, 128},
        {1024, 2, 512}, {1536, 3, 512}, {2048, 4, 512},
        {527, 1, 520}, {20, 1, 16}, {7, 1, 8}, {20, 4, 8}, {0, 1, 8},
        {512, 0, 512}, {512, 9, 128}, // scales kept within 1..4
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpriteLineWidth(c.cx, c.scale), c.lineWidth) << c.cx << " at x" << c.scale;

    // Rows are the bytes divided by the bytes a line holds (width / 8), rounded up: 100 bytes at
    // 64 a line gives 2 rows, 65 gives 2 and 64 gives 1.
    EXPECT_EQ(SpriteRows(100, 512), 2);  // 64 bytes a line
    EXPECT_EQ(SpriteRows(64, 512), 1);
    EXPECT_EQ(SpriteRows(65, 512), 2);
    EXPECT_EQ(SpriteRows(100, 8), 100);  // one byte a line
    EXPECT_EQ(SpriteRows(0, 512), 0);
    EXPECT_EQ(SpriteRows(3, 20), 2);     // 24 bits in lines of 20 points
    // A count beyond the int range still comes back whole in the 64-bit result.
    EXPECT_EQ(SpriteRows(0xFFFFFFFFull, 8), int64_t(0xFFFFFFFFull));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
