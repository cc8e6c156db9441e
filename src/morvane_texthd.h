#pragma once
// The HD text feature: hooks on the game's 12- and 8-pixel glyph draws
// define each glyph once in the HD glyph store (from the game's font in
// guest RAM and a built-in HD bitmap) and place it where the game is about
// to draw it. Guest thread only.
#include <cstdint>

enum : uint32_t {
    QZ_FONT12 = 0x80117E28u,  // 48 bytes a glyph: 8 x 12 texels of 4 bits
    QZ_FONT8 = 0x80117218u,   // 32 bytes a glyph: 8 x 8 texels of 4 bits
};

constexpr int QZ_GLYPHS12 = 96;
constexpr int QZ_GLYPHS8 = 58;

// The HD bitmaps: 2 bits a pixel, four pixels a byte lowest bits first,
// rows of 32 pixels; 32 x 52 for the 12-pixel font, 32 x 32 for the other.
extern const uint8_t qz_hdfont[QZ_GLYPHS12][416];
extern const uint8_t qz_hdfont8[QZ_GLYPHS8][256];
// Which 8-pixel glyphs have an HD bitmap.
extern const uint8_t qz_hdfont8_ok[QZ_GLYPHS8];

// 1 when the glyph is defined (now or before); definitions last for the
// process.
int qz_glyph_define(int index);
int qz_glyph8_define(int index);
