// Full-screen effects in the native-wide mode. A fade or backdrop drawn to
// the 4:3 edges would leave the revealed side columns uncovered, so a
// rectangle covering the display is widened by the extra columns on each
// side, and (with nw_backdrop) a quad that fills the 4:3 screen to within
// 24 pixels and is at least 64 lines tall is stretched about the display
// centre onto the wide surface. A radial mask (iris, vignette) is scaled
// about the screen centre so that its surround reaches the new edges.
// Tagged masks, reveal edges, repeating and feedback rectangles carry their
// content into the new side columns.
#include "ws_masks.h"

#include <algorithm>
#include <cmath>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "machine/psx_mod_arena.h"
#include "ws_scene.h"
#include "ws_tags.h"

using namespace gpu_core;

namespace {

// Gates the quad stretch only; the widening of full-screen rectangles does not look at it.
int s_nw_backdrop;

// A rectangle quad: x0 = x2, x1 = x3, y0 = y1, y2 = y3.
bool rect_quad(const int32_t* vx, const int32_t* vy)
{
    return vx[0] == vx[2] && vx[1] == vx[3] && vy[0] == vy[1] && vy[2] == vy[3];
}

int32_t disp_h()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // A reported height of 0 falls back to 240 lines, so the coverage test and the radial scaling
    // have a usable height.
    return d.height ? (int32_t)d.height : 240;
}

}  // namespace

extern "C" {

void gpu_ws_set_nw_backdrop(int on) { s_nw_backdrop = on != 0; }

void ws_expand_fullscreen_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h)
{
    if (!ws_native_wide_active())
        return;
    const int64_t X = ws_disp_x(), W = ws_disp_w();
    // The rectangle must cover the display on all four sides; one that stops a pixel short is left
    // alone. With a display at 0, 320 wide, and an offset of 53, x 0 and w 320 become -53 and 426.
    if (*x <= X && (int64_t)*x + *w >= X + W && *y <= 0 && (int64_t)*y + *h >= disp_h()) {
        const int off = ws_nw_offset();
        *x -= off;
        *w += 2 * off;
    }
}

// Returns 1 once the vertices have been rewritten. Every refusal comes before the first write, so
// a 0 leaves them as they were.
int ws_nw_backdrop_stretch_quad(int32_t* vx, int32_t* vy)
{
    if (!s_nw_backdrop || !ws_native_wide_active())
        return 0;
    const int extra = ws_nw_extra();
    if (extra <= 0)
        return 0;
    GpuDrawArea a{};
    gpu_get_draw_area(&a);
    // The vertices do not include the drawing offset, so the display's left edge is moved into
    // their space before comparing.
    const int64_t W = ws_disp_w(), Xv = ws_disp_x() - a.offset_x;
    int32_t lox = vx[0], hix = vx[0], loy = vy[0], hiy = vy[0];
    for (int i = 1; i < 4; ++i) {
        lox = vx[i] < lox ? vx[i] : lox;
        hix = vx[i] > hix ? vx[i] : hix;
        loy = vy[i] < loy ? vy[i] : loy;
        hiy = vy[i] > hiy ? vy[i] : hiy;
    }
    if (lox > Xv + 24 || hix < Xv + W - 24 || hiy - loy < 64)
        return 0;
    // Each corner must lie within 24 pixels of the bounding box's edges on both axes. This turns
    // away diamonds and strongly slanted quads whose bounding box alone would pass.
    for (int i = 0; i < 4; ++i)
        if ((vx[i] - lox > 24 && hix - vx[i] > 24) || (vy[i] - loy > 24 && hiy - vy[i] > 24))
            return 0;
    const int64_t C = Xv + W / 2;
    for (int i = 0; i < 4; ++i) {
        // Half the divisor, signed like d, rounds to nearest on both sides of the centre. With W
        // 320, extra 106 and centre 160, a vertex at 0 gives d -160, scales to -213 and lands on
        // -53; one at 320 lands on 373.
        const int64_t d = vx[i] - C, r = d >= 0 ? W / 2 : -(W / 2);
        vx[i] = (int32_t)(C + (d * (W + extra) + r) / W);
    }
    return 1;
}

void ws_radial_mask_transform(int32_t* vx, int32_t* vy, int32_t w, int32_t h, double scale)
{
    // A scale that is NaN, below 1 or above 64 leaves the vertices unchanged, so the mask is never
    // shrunk.
    if (w <= 0 || h <= 0 || std::isnan(scale) || scale < 1.0 || scale > 64.0)
        return;
    for (int i = 0; i < 4; ++i) {
        // At width 320 and scale 1.5 a vertex at 0 moves to 160 - 240 = -80, while one at the
        // centre stays put.
        vx[i] = (int32_t)std::llround(w * 0.5 + (vx[i] - w * 0.5) * scale);
        vy[i] = (int32_t)std::llround(h * 0.5 + (vy[i] - h * 0.5) * scale);
    }
}

int ws_nw_radial_mask_transform(int32_t* vx, int32_t* vy)
{
    // A source of 0xFFFFFFFF means the command has no address to look a tag up by.
    if (!ws_native_wide_active() || psx_ws_x_margin() <= 0 || gp0_cmd_source_addr == 0xFFFFFFFFu)
        return 0;
    float scale = 1.0f;
    if (!ws_radial_mask_tag_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed, &scale))
        return 0;
    ws_radial_mask_transform(vx, vy, ws_disp_w(), disp_h(), scale);
    return 1;
}

int draw_area_wide_x_margin(void)
{
    if (!ws_native_wide_active())
        return 0;
    int base = 0;
    GpuDrawArea a{};
    gpu_get_draw_area(&a);
    // One match of the three is enough. base only receives output and is not used afterwards.
    if (ws_local_viewport_draw_target(&base) || ws_display_viewport_draw_target(&base) || ws_is_fb_base(a.left))
        return ws_nw_offset();
    return 0;
}

// Bit 0 asks for the left edge and bit 1 for the right, so a centre anchor of 0 gives 3, both
// edges.
int ws_reveal_edge_from_anchor(int anchor) { return anchor < 0 ? 1 : anchor > 0 ? 2 : 3; }

int ws_nw_reveal_edges(int word_count)
{
    if (!ws_native_wide_active() || gp0_cmd_source_addr == 0xFFFFFFFFu)
        return 0;
    int anchor = 0;
    if (!ws_reveal_edge_tag_at(gp0_cmd_source_addr, gp0_cmd_buf, word_count, &anchor))
        return 0;
    // An explicit HUD anchor on the same command takes precedence and suppresses the reveal edges.
    if (ws_explicit_hud_anchor_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed, nullptr, nullptr))
        return 0;
    return ws_reveal_edge_from_anchor(anchor);
}

int ws_screen_mask_tagged(void)
{
    return ws_native_wide_active() && gp0_cmd_source_addr != 0xFFFFFFFFu &&
           ws_screen_mask_tag_at(gp0_cmd_source_addr, gp0_cmd_buf, 5);
}

// Writes up to two bands as x, y, width and height, so out needs room for two. A rectangle
// covering the whole W by H screen yields none.
int ws_reveal_edge_bands(const int32_t* vx, const int32_t* vy, int W, int H, int margin, int edges,
                         WsScreenMaskBand* out)
{
    if (!out || W <= 0 || H <= 0 || margin <= 0 || !rect_quad(vx, vy))
        return 0;
    const int left = std::min(vx[0], vx[1]), right = std::max(vx[0], vx[1]);
    const int top = std::min(vy[0], vy[2]), bottom = std::max(vy[0], vy[2]);
    if (left >= right || top >= bottom || (left <= 0 && right >= W && top <= 0 && bottom >= H))
        return 0;
    int n = 0;
    // The band runs from the wide edge to the rectangle's own edge, without overlap. With margin
    // 53 and left -10 it starts at -53 and is 43 wide; requiring left > -margin keeps the width
    // positive.
    if ((edges & 1) && left <= 0 && left > -margin)
        out[n++] = {-margin, top, margin + left, bottom - top};
    if ((edges & 2) && right >= W && right < W + margin)
        out[n++] = {right, top, W + margin - right, bottom - top};
    return n;
}

// Only the outer side has to be vertical, so the inner side may slant. The left side is tried
// first and at most one band is written.
int ws_screen_mask_band(const int32_t* vx, const int32_t* vy, int W, int H, int margin, WsScreenMaskBand* out)
{
    if (!out || !(vy[0] == 0 && vy[1] == 0 && vy[2] == H && vy[3] == H))
        return 0;
    if (vx[0] == vx[2] && vx[0] <= 0 && vx[0] < vx[1] && vx[0] < vx[3] && vx[0] > -margin) {
        *out = {-margin, 0, margin + vx[0], H};
        return 1;
    }
    if (vx[1] == vx[3] && vx[1] >= W && vx[0] < vx[1] && vx[2] < vx[1] && vx[1] < W + margin) {
        *out = {vx[1], 0, W + margin - vx[1], H};
        return 1;
    }
    return 0;
}

int ws_screen_mask_bands(const int32_t* vx, const int32_t* vy, int W, int H, int margin, WsScreenMaskBand* out)
{
    if (!out || W <= 0 || H <= 0 || margin <= 0)
        return 0;
    // A full-width strip touching the top or bottom, such as a letterbox bar, is extended on both
    // sides. One floating in between falls through and is refused below, since its corners are not
    // at 0 and H.
    if (rect_quad(vx, vy) && vx[0] <= 0 && vx[1] >= W && vy[0] < vy[2]) {
        if (vy[0] <= 0 && vy[2] >= H)
            return 0;
        if (vy[0] <= 0 || vy[2] >= H) {
            int n = 0;
            if (vx[0] > -margin)
                out[n++] = {-margin, vy[0], margin + vx[0], vy[2] - vy[0]};
            if (vx[1] < W + margin)
                out[n++] = {vx[1], vy[0], W + margin - vx[1], vy[2] - vy[0]};
            return n;
        }
    }
    return ws_screen_mask_band(vx, vy, W, H, margin, out);
}

int ws_repeat_rect_spans(int32_t x, int32_t u, int32_t w, int32_t period, int32_t left, int32_t width,
                         int32_t margin, WsRepeatSpan* out, int capacity)
{
    // Texture columns must stay within 0 to 255. The other limits bound the arithmetic and the
    // number of copies to walk.
    if (x < -8192 || x > 8192 || u < 0 || u >= 256 || w <= 0 || w > 256 || u + w > 256 || period <= 0 ||
        period > 4096 || left < 0 || left >= 1024 || width <= 0 || width > 1024 || margin < 0 || margin > 2048 ||
        capacity < 0 || !margin || !out)
        return 0;
    // Integer division truncates towards zero, but copies to the left have negative indices: -5
    // over 32 must give -1, not 0.
    const auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const auto ceil_div = [&](int64_t a, int64_t b) { return -floor_div(-a, b); };
    // First and last copy that can touch the widened picture. For x 0, w and period 32, left 0,
    // width 320 and margin 53 this gives -2 to 11.
    const int64_t n_min = ceil_div((int64_t)left - margin - w - x + 1, period);
    const int64_t n_max = floor_div((int64_t)left + width + margin - x - 1, period);
    if (n_max < n_min || n_max - n_min + 1 > 128)
        return 0;
    const int32_t bands[2][2] = {{left - margin, left}, {left + width, left + width + margin}};
    // The first pass only counts, so out is untouched when the spans exceed capacity; the second
    // writes them.
    for (int pass = 0; pass < 2; ++pass) {
        int count = 0;
        for (int64_t n = n_min; n <= n_max; ++n) {
            const int32_t cx = (int32_t)(x + n * period);
            for (const auto& b : bands) {
                const int32_t s0 = std::max(b[0], cx), s1 = std::min(b[1], cx + w);
                if (s0 >= s1)
                    continue;
                if (pass == 0) {
                    if (++count > capacity)
                        return 0;
                } else {
                    // A copy cut at the band's edge starts as many texels later. In the example
                    // above, with u 0, copy -2 begins at -64, is cut at -53 and yields u 11 and
                    // length 21.
                    out[count++] = {s0, u + (s0 - cx), s1 - s0};
                }
            }
        }
        if (pass == 1)
            return count;
    }
    return 0;
}

// Each side gets a span only if the rectangle reaches across or up to that screen edge, so out
// needs room for two.
int ws_feedback_rect_spans(int32_t x, int32_t w, int32_t src_x0, int32_t left, int32_t width, int32_t margin,
                           WsFeedbackSpan* out)
{
    if (w <= 0 || width <= 0 || margin <= 0 || !out)
        return 0;
    int n = 0;
    // The source column continues the rectangle's own mapping, src_x0 plus the distance from x.
    // With x and left 0, src_x0 512 and margin 53, the span at -53 reads from column 459.
    if (x <= left && left < x + w)
        out[n++] = {left - margin, src_x0 + left - margin - x, margin};
    if (x < left + width && left + width <= x + w)
        out[n++] = {left + width, src_x0 + left + width - x, margin};
    return n;
}
}

