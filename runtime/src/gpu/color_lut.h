#pragma once
// The display colour table: every 15-bit console colour as a chosen
// television screen shows it, converted to the host display's primaries
// and sRGB-encoded, so that converting a pixel is one table read.
#include <cstdint>

enum ScreenKind { SCREEN_RAW = 0, SCREEN_CRT = 1, SCREEN_COMPOSITE = 2, SCREEN_TRINITRON = 3 };
enum DisplayTarget { DISPLAY_SRGB = 0, DISPLAY_P3 = 1 };

struct ColorSettings {
    ScreenKind screen;
    double darken;  // negative: the screen's default
    DisplayTarget target;
};

struct ColorLut {
    uint8_t table[32768][3];  // red, green, blue by 15-bit colour
    bool passthrough;
};

extern "C" {
// "raw", "crt", "composite", "trinitron" (exact); false, out untouched, else.
bool screen_kind_from_name(const char* name, ScreenKind* out);
// Null settings means raw. Null when the allocation fails.
ColorLut* color_lut_create(const ColorSettings* settings);
void color_lut_destroy(ColorLut* lut);
bool color_lut_is_passthrough(const ColorLut* lut);
// The mask bit (15) is ignored. lut must not be null.
void color_lut_map555(const ColorLut* lut, uint16_t bgr555, uint8_t* r, uint8_t* g, uint8_t* b);
}
