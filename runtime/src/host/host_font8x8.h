#pragma once
// The 8 x 8 bitmap font of the on-screen overlays (messages, the rewind
// panel, the save-state menu): glyph i is character 0x20 + i, eight row
// bytes from the top, bit 0 the leftmost pixel.
#include <cstdint>

enum { HOST_FONT8X8_FIRST = 0x20, HOST_FONT8X8_GLYPHS = 95 };

extern const uint8_t FONT8X8[HOST_FONT8X8_GLYPHS][8];
