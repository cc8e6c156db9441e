// HUD re-layout of executed primitives. In the squeezed mode (1) the frame
// is narrowed by xnum/xden and stretched back at presentation, so a HUD
// element is narrowed about the edge it belongs to (the third of the
// screen its centre lies in) and keeps its place and proportions. In the
// native-wide mode (2) the picture gains ws_nw_offset() columns per side
// and HUD elements in the outer thirds move out by that offset (with HUD
// corners on, or for packets in the configured left-HUD range).
// Main thread only.
#include "ws_hud.h"

#include "gpu/gpu.h"
#include "ws_scene.h"

namespace {

int s_hud_corners, s_hud_tag_rects;
uint32_t s_left_lo, s_left_hi;
}  // namespace

extern "C" {

void gpu_ws_set_nw_hud_corners(int on) { s_hud_corners = on != 0; }
void gpu_ws_set_nw_hud_tag_rects(int on) { s_hud_tag_rects = on != 0; }

void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi)
{
    s_left_lo = lo & 0x1FFFFFFFu;
    s_left_hi = hi & 0x1FFFFFFFu;
}

int32_t ws_scale_about(int32_t x, int32_t ax)
{
    const int64_t d = (int64_t)x - ax, num = ws_xnum(), den = ws_xden();
    const int64_t r = d >= 0 ? den / 2 : -(den / 2);
    return (int32_t)(ax + (d * num + r) / den);
}

int32_t ws_scale_len(int32_t w)
{
    const int64_t v = ((int64_t)w * ws_xnum() + ws_xden() / 2) / ws_xden();
    return v < 1 ? 1 : (int32_t)v;
}

int32_t ws_hud_pivot(int32_t x, int32_t w)
{
    const int64_t X = ws_disp_x(), W = ws_disp_w();
    const int64_t c = 6 * (int64_t)x + 3 * (int64_t)w - 6 * X;
    if (c < 2 * W)
        return (int32_t)X;
    if (c > 4 * W)
        return (int32_t)(X + W);
    return (int32_t)(X + W / 2);
}

int ws_hud_rect_transform(int32_t* x, int32_t* y, int32_t* w, int32_t* h)
{
    (void)y;
    (void)h;
    if (!x || !w || *w <= 0 || !ws_hud_sprt() || !ws_active())
        return 0;
    const int32_t nx = ws_scale_about(*x, ws_hud_pivot(*x, *w)), nw = ws_scale_len(*w);
    const int changed = nx != *x || nw != *w;
    *x = nx;
    *w = nw;
    return changed;
}

int ws_nw_left_hud_packet_at(uint32_t source)
{
    if (s_left_lo >= s_left_hi || !source || source == 0xFFFFFFFFu)
        return 0;
    const uint32_t p = source & 0x1FFFFFFFu;
    return s_left_lo <= p && p < s_left_hi;
}

int ws_nw_left_hud_packet(void) { return ws_native_wide_active() && ws_nw_left_hud_packet_at(gpu_gp0_command_source()); }

int ws_nw_hud_corners_on(void) { return s_hud_corners; }
int ws_nw_hud_tag_rects_on(void) { return s_hud_tag_rects; }

int32_t ws_hud_anchor_native_delta(int native_active, int offset, int anchor)
{
    if (!native_active || offset <= 0)
        return 0;
    return anchor < 0 ? -offset : anchor > 0 ? offset : 0;
}

int32_t ws_nw_hud_shift(int32_t x, int32_t w)
{
    if (!ws_native_wide_active())
        return 0;
    const int off = ws_nw_offset();
    if (off <= 0)
        return 0;
    if (!ws_nw_left_hud_packet() && !s_hud_corners)
        return 0;
    const int64_t X = ws_disp_x(), W = ws_disp_w();
    const int64_t c = 2 * ((int64_t)x - X) + w;
    if (3 * c < 2 * W)
        return -off;
    if (3 * c > 4 * W)
        return off;
    return 0;
}

void ws_nw_hud_shift_vertices(int32_t* vx, int n)
{
    if (n < 1 || ws_anchor_addr() || !ws_native_wide_active())
        return;
    int32_t lo = vx[0], hi = vx[0];
    for (int i = 1; i < n; ++i) {
        lo = vx[i] < lo ? vx[i] : lo;
        hi = vx[i] > hi ? vx[i] : hi;
    }
    const int32_t d = ws_nw_hud_shift(lo, hi - lo);
    if (d)
        for (int i = 0; i < n; ++i)
            vx[i] += d;
}
}
