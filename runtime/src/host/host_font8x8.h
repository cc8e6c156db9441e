#pragma once
// The 8x8 basic Latin font every host overlay draws its text with.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { HOST_FONT8X8_FIRST = 0x20, HOST_FONT8X8_LAST = 0x7E, HOST_FONT8X8_GLYPHS = 95 };

// Glyphs of the characters 0x20 to 0x7E: one byte per row from the top,
// bit 0 the leftmost pixel.
extern const uint8_t FONT8X8[HOST_FONT8X8_GLYPHS][8];

// The glyph of c; a character outside 0x20..0x7E gets the glyph of '?'.
const uint8_t *host_font8x8_glyph(unsigned char c);

#ifdef __cplusplus
}
#endif
