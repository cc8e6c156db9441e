// Drawing primitives of the overlay images.
#include "states/overlay_draw.h"

#include <cstdlib>
#include <cstring>

#include "host/host_font8x8.h"

namespace {

// Null until a host installs one, and every label lookup then gives its fallback.
OverlayHotkeyLabelFn s_label_fn;

inline void put(OverlayImage* img, int x, int y, uint32_t argb)
{
    // The signed tests come first: a negative coordinate cast to size_t would index far outside
    // the image.
    if (x >= 0 && y >= 0 && x < img->w && y < img->h)
        img->px[size_t(y) * size_t(img->w) + size_t(x)] = argb;
}

// Fills rows y0..y1-1 between x0 and x1 (already clipped): one row by
// hand, the others copied from it, since the library's copy is the fast
// wide one and a panel redraw is mostly fills.
void fill_rows(OverlayImage* img, int x0, int y0, int x1, int y1, uint32_t argb)
{
    // Clipping a rectangle that lies wholly outside the image leaves x0 >= x1 or y0 >= y1. Without
    // this return the negative width would become a huge byte count for memcpy.
    if (x0 >= x1 || y0 >= y1)
        return;
    uint32_t* first = img->px + size_t(y0) * size_t(img->w) + size_t(x0);
    for (int xx = 0; xx < x1 - x0; ++xx)
        first[xx] = argb;
    const size_t bytes = size_t(x1 - x0) * sizeof(uint32_t);
    for (int yy = y0 + 1; yy < y1; ++yy)
        std::memcpy(img->px + size_t(yy) * size_t(img->w) + size_t(x0), first, bytes);
}

}  // namespace

void overlay_set_hotkey_label_fn(OverlayHotkeyLabelFn fn) { s_label_fn = fn; }

const char* overlay_hotkey_label(int hotkey, const char* fallback)
{
    const char* label = s_label_fn ? s_label_fn(hotkey) : nullptr;
    // An empty label counts as none. The pointer is handed on uncopied, so it lives only as long
    // as the callback's string or the caller's fallback.
    return label && *label ? label : fallback;
}

void overlay_fill(OverlayImage* img, uint32_t argb) { fill_rows(img, 0, 0, img->w, img->h, argb); }

void overlay_rect(OverlayImage* img, int x, int y, int w, int h, uint32_t argb)
{
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    // Clips to the half-open range x0..x1-1: x = -3, w = 10 in a 100-pixel image gives x0 = 0, x1
    // = 7.
    const int x1 = x + w > img->w ? img->w : x + w, y1 = y + h > img->h ? img->h : y + h;
    fill_rows(img, x0, y0, x1, y1, argb);
}

void overlay_rect_outline(OverlayImage* img, int x, int y, int w, int h, uint32_t argb)
{
    // With w = 0 the right edge below would still paint a column at x - 1, so empty areas stop
    // here.
    if (w <= 0 || h <= 0)
        return;
    overlay_rect(img, x, y, w, 1, argb);
    overlay_rect(img, x, y + h - 1, w, 1, argb);
    overlay_rect(img, x, y, 1, h, argb);
    overlay_rect(img, x + w - 1, y, 1, h, argb);
}

void overlay_disc(OverlayImage* img, int cx, int cy, int r, uint32_t argb)
{
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= r * r)
                put(img, cx + dx, cy + dy, argb);
}

void overlay_line(OverlayImage* img, int x0, int y0, int x1, int y1, int thickness, uint32_t argb)
{
    // dy is kept negative so that one error term serves both axes. From (0,0) to (4,2), dx = 4, dy
    // = -2 and err starts at 2; the pen visits (0,0), (1,1), (2,1), (3,2), (4,2).
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int half = thickness / 2;
    int err = dx + dy;
    for (;;) {
        overlay_rect(img, x0 - half, y0 - half, thickness, thickness, argb);
        // Tested after drawing, so a line whose ends coincide still leaves one pen square.
        if (x0 == x1 && y0 == y1)
            break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void overlay_text(OverlayImage* img, int x, int y, const char* text, uint32_t argb, int scale)
{
    if (!text)
        return;
    if (scale < 1)
        scale = 1;
    for (const char* p = text; *p; ++p, x += 8 * scale) {
        // Read as unsigned so that bytes above 0x7F stay positive and fall into the "?" case.
        int c = static_cast<unsigned char>(*p);
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        if (c < 0x20 || c > 0x5A)
            c = '?';
        // Bit 0 of a glyph row is the leftmost pixel; each set bit becomes a clipped scale x scale
        // block.
        const uint8_t* glyph = FONT8X8[c - HOST_FONT8X8_FIRST];
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (glyph[row] >> col & 1)
                    overlay_rect(img, x + col * scale, y + row * scale, scale, scale, argb);
    }
}

// The glyphs all share the centre (x + 9, y + 9), so they line up when drawn at the same origin.
// An unknown kind draws the D-pad.
void overlay_glyph(OverlayImage* img, int kind, int x, int y, uint32_t background)
{
    switch (kind) {
    case OVERLAY_GLYPH_CIRCLE:
        overlay_disc(img, x + 9, y + 9, 8, 0xFFFF6B6Bu);
        // Painting over the middle leaves a ring about 3 pixels wide; the pixels beneath are
        // replaced, not kept.
        overlay_disc(img, x + 9, y + 9, 5, background);
        break;
    case OVERLAY_GLYPH_CROSS:
        overlay_line(img, x + 4, y + 4, x + 14, y + 14, 2, 0xFF5FA8FFu);
        overlay_line(img, x + 14, y + 4, x + 4, y + 14, 2, 0xFF5FA8FFu);
        break;
    case OVERLAY_GLYPH_SQUARE:
        overlay_rect_outline(img, x + 3, y + 3, 13, 13, 0xFFFF7EB6u);
        overlay_rect_outline(img, x + 4, y + 4, 11, 11, 0xFFFF7EB6u);
        break;
    default:
        overlay_rect(img, x + 7, y + 2, 5, 15, 0xFFD7DCE6u);
        overlay_rect(img, x + 2, y + 7, 15, 5, 0xFFD7DCE6u);
        break;
    }
}

void overlay_thumb(OverlayImage* img, const uint32_t* thumb, int x, int y, int w, int h, bool force_alpha)
{
    if (w <= 0 || h <= 0)
        return;
    // The visible columns and their source columns, worked out once.
    const int xa = x < 0 ? -x : 0, xb = x + w > img->w ? img->w - x : w;
    // At x = -10, w = 256 in a 100-pixel image, xa = 10 and xb = 110: 100 visible columns.
    if (xa >= xb)
        return;
    // The column table is a fixed stack array, so wider thumbnails are drawn in vertical strips of
    // up to 512 columns.
    constexpr int kChunk = 512;
    int cols[kChunk];
    const uint32_t alpha = force_alpha ? 0xFF000000u : 0;
    for (int c0 = xa; c0 < xb; c0 += kChunk) {
        const int n = xb - c0 < kChunk ? xb - c0 : kChunk;
        for (int i = 0; i < n; ++i)
            cols[i] = int((int64_t(c0) + i) * 128 / w);
        for (int yy = 0; yy < h; ++yy) {
            const int ty = y + yy;
            if (ty < 0 || ty >= img->h)
                continue;
            // Nearest source row: with h = 192, row 100 reads source row 50. The 64-bit product
            // cannot overflow.
            const uint32_t* src = thumb + size_t(int64_t(yy) * 96 / h) * 128;
            uint32_t* dst = img->px + size_t(ty) * size_t(img->w) + size_t(x + c0);
            for (int i = 0; i < n; ++i)
                dst[i] = src[cols[i]] | alpha;
        }
    }
}
