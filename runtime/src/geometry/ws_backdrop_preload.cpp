// The window columns of a column-by-column backdrop loop, widened so the
// loop fills the margins: a positive margin by that many columns, a
// negative one by the share of the window that the reveal adds (whole-row
// loops have no wider bound that is safe to give them).
#include "ws_backdrop_preload.h"

#include <climits>
#include <cstdlib>

#include "ws_backdrop_ring.h"
#include "ws_cull_sites.h"
#include "ws_hud.h"
#include "ws_scene.h"

namespace {

constexpr int kSites = 16;
constexpr int kMaxCols = 0x3FFF;
uint32_t s_sites[kSites];
int s_site_n;

}  // namespace

extern "C" {

int g_ws_bd_from_interp;
int g_psx_ws_backdrop_site_n;

int psx_ws_backdrop_preload(void) { return psx_ws_auto_backdrop_on() && ws_native_wide_active(); }

void gpu_ws_set_adaptive_backdrop_preload(int enabled) { g_ws_bd_margin = enabled ? -2 : 0; }

// Rounded up so that a partly revealed column is loaded too: 21 columns over 320 pixels with a
// reveal of 53 give 4. The product is 64-bit.
int psx_ws_backdrop_columns(int w, int r, int n)
{
    if (w <= 0 || r <= 0 || n <= 0)
        return 0;
    const int64_t c = ((int64_t)w * r + n - 1) / n;
    return c > kMaxCols ? kMaxCols : (int)c;
}

// Start columns move down and end columns up: a margin of 4 turns start 2 into 0, clamped from -2,
// and end 23 into 27. The upper clamp keeps the result positive as a signed half-word.
uint32_t psx_ws_backdrop_bound(uint32_t orig, int is_end, int margin)
{
    const int64_t v = (int64_t)(int32_t)orig + (is_end ? margin : -(int64_t)margin);
    return (uint32_t)(v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : v);
}

uint32_t psx_ws_backdrop_value(uint32_t orig, int is_end, int window_cols)
{
    const int from_interp = g_ws_bd_from_interp;
    // Cleared before any test, so the mark covers this one ask even when the preload is off.
    g_ws_bd_from_interp = 0;
    uint32_t v = orig;
    if (psx_ws_backdrop_preload()) {
        // The absolute value of INT32_MIN does not fit an int, so it is replaced by the largest
        // one.
        const int wc = window_cols == INT32_MIN ? INT32_MAX : std::abs(window_cols);
        const int m = g_ws_bd_margin;
        if (m < 0)
            v = psx_ws_backdrop_bound(orig, is_end, psx_ws_backdrop_columns(wc, psx_ws_x_margin(), ws_disp_w()));
        else if (m > 0)
            v = psx_ws_backdrop_bound(orig, is_end, m > kMaxCols ? kMaxCols : m);
    }
    // Kind 1 is a start and 2 an end. Asks that do not come from the interpreter are noted even
    // when the value is unchanged.
    if (!from_interp)
        psx_ws_backdrop_ring_note(0, is_end ? 2 : 1, window_cols, orig, v, 0, 0, 0, 0, 0);
    return v;
}

void psx_ws_set_backdrop_sites(const uint32_t* pcs, int n)
{
    // A null list or a count of 0 empties the table, and entries beyond the sixteenth are dropped.
    // The mask removes the segment bits, so cached and uncached addresses of the same code match.
    s_site_n = 0;
    for (int i = 0; pcs && i < n && s_site_n < kSites; ++i)
        s_sites[s_site_n++] = pcs[i] & 0x1FFFFFFFu;
    g_psx_ws_backdrop_site_n = s_site_n;
    psx_ws_note_backdrop_store_sites(s_site_n);
}

int psx_ws_is_backdrop_site(uint32_t pc)
{
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int i = 0; i < s_site_n; ++i)
        if (s_sites[i] == p)
            return 1;
    return 0;
}

int32_t psx_ws_backdrop_x(int32_t x16)
{
    const int32_t x = (int16_t)x16;
    const int32_t X = ws_disp_x(), W = ws_disp_w();
    if (ws_native_wide_active() && W > 0) {
        // Scales the distance from the picture's centre and rounds halves away from zero. With X
        // 0, W 320 and 106 extra pixels, x 0 is -160 from the centre, becomes -213 and lands at
        // -53, the wide picture's left edge.
        const int64_t e = (int64_t)x - X - W / 2, E = ws_nw_extra();
        return (int32_t)(X + W / 2 + (e * (W + E) + (e < 0 ? (-W) / 2 : W / 2)) / W);
    }
    if (ws_active())
        return ws_scale_about(x, X + W / 2);
    return x;
}

uint32_t psx_ws_backdrop_store_half(uint32_t pc, uint32_t value)
{
    if (!psx_ws_is_backdrop_site(pc))
        return value;
    // Only the low half is replaced; the register's upper half is passed through as it was.
    return (value & 0xFFFF0000u) | ((uint32_t)psx_ws_backdrop_x((int32_t)value) & 0xFFFFu);
}
}
