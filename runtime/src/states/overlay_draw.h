#pragma once
// Software drawing into the overlay images (the rewind panel, the
// save-state menu): 32-bit 0xAARRGGBB pixels, rows top to bottom, pitch =
// width. Every primitive clips to the image.
#include <cstdint>

struct OverlayImage {
    uint32_t* px;
    int w, h;
};

enum OverlayGlyph { OVERLAY_GLYPH_DPAD = 0, OVERLAY_GLYPH_CROSS, OVERLAY_GLYPH_CIRCLE, OVERLAY_GLYPH_SQUARE };

// The hotkeys whose labels the panels show.
enum OverlayHotkey { OVERLAY_HOTKEY_REWIND = 0, OVERLAY_HOTKEY_SAVE_STATE_MENU = 1 };
// The host key map answers the label of a hotkey (null or empty: none);
// without it the panels show their fallback texts.
typedef const char* (*OverlayHotkeyLabelFn)(int hotkey);
void overlay_set_hotkey_label_fn(OverlayHotkeyLabelFn fn);
// The label, or fallback when the key map has none.
const char* overlay_hotkey_label(int hotkey, const char* fallback);

void overlay_fill(OverlayImage* img, uint32_t argb);
void overlay_rect(OverlayImage* img, int x, int y, int w, int h, uint32_t argb);
// A 1-pixel outline of the w x h area.
void overlay_rect_outline(OverlayImage* img, int x, int y, int w, int h, uint32_t argb);
// Every pixel within radius r of (cx, cy): dx*dx + dy*dy <= r*r.
void overlay_disc(OverlayImage* img, int cx, int cy, int r, uint32_t argb);
// Bresenham steps with a square pen of the thickness centred on each.
void overlay_line(OverlayImage* img, int x0, int y0, int x1, int y1, int thickness, uint32_t argb);
// Upper-cased; characters outside 0x20..0x5A draw as "?"; set bits only;
// the pen advances 8 x scale.
void overlay_text(OverlayImage* img, int x, int y, const char* text, uint32_t argb, int scale = 1);
// background: the colour inside the circle glyph's ring.
void overlay_glyph(OverlayImage* img, int kind, int x, int y, uint32_t background);
// A 128 x 96 thumbnail scaled by nearest sampling into w x h at (x, y),
// alpha forced to 0xFF when force_alpha is set.
void overlay_thumb(OverlayImage* img, const uint32_t* thumb, int x, int y, int w, int h, bool force_alpha);
