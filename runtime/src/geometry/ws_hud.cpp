// HUD re-layout of executed primitives. In the squeezed mode (1) the frame
// is narrowed by xnum/xden and stretched back at presentation, so a HUD
// element is narrowed about the edge it belongs to (the third of the
// screen its centre lies in) and keeps its place and proportions. In the
// native-wide mode (2) the picture gains ws_nw_offset() columns per side
// and HUD elements in the outer thirds move out by that offset (with HUD
// corners on, or for packets in the configured left-HUD range).
//
// The wide target: after every draw-area, display or configuration change
// the renderer is told which framebuffer is widened; repeated identical
// settings are not sent again. Framebuffer bases are the display starts
// the game used (up to 4). Main thread only.
#include "ws_hud.h"

#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "widescreen_hooks.h"
#include "ws_scene.h"

namespace {

int s_hud_corners, s_hud_tag_rects;
uint32_t s_left_lo, s_left_hi;
uint32_t s_fb_base[4];
int s_fb_n;

// What the renderer was last told: -2 unknown, -1 disabled, else base x.
int s_sent_target = -2;
int s_sent_w = -1, s_sent_off = -1;

void send_disable()
{
    if (s_sent_target == -1)
        return;
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_disable_target();
    s_sent_target = -1;
}

void send_target(int base)
{
    const int w = ws_nw_present_width(), off = ws_nw_offset();
    if (w != s_sent_w || off != s_sent_off) {
        gr_wide_configure(w, off);
        s_sent_w = w;
        s_sent_off = off;
        s_sent_target = -2;
    }
    if (base != s_sent_target) {
        gr_wide_set_target(base);
        s_sent_target = base;
    }
}

GpuDrawArea area()
{
    GpuDrawArea a{};
    gpu_get_draw_area(&a);
    return a;
}

}  // namespace

extern "C" {

void gpu_ws_set_nw_hud_corners(int on) { s_hud_corners = on != 0; }
void gpu_ws_set_nw_hud_tag_rects(int on) { s_hud_tag_rects = on != 0; }

void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi)
{
    s_left_lo = lo & 0x1FFFFFFFu;
    s_left_hi = hi & 0x1FFFFFFFu;
}

void ws_note_display_base(uint32_t x)
{
    for (int i = 0; i < s_fb_n; ++i)
        if (s_fb_base[i] == x)
            return;
    if (s_fb_n < 4) {
        s_fb_base[s_fb_n++] = x;
        return;
    }
    for (int i = 0; i < 3; ++i)
        s_fb_base[i] = s_fb_base[i + 1];
    s_fb_base[3] = x;
}

int ws_is_fb_base(uint32_t x)
{
    for (int i = 0; i < s_fb_n; ++i)
        if (s_fb_base[i] == x)
            return 1;
    return 0;
}

uint32_t ws_fb_base_holding(uint32_t x, uint32_t width)
{
    for (int i = 0; i < s_fb_n; ++i)
        if (s_fb_base[i] <= x && x < s_fb_base[i] + width)
            return s_fb_base[i];
    return 0xFFFFFFFFu;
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

int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h)
{
    int32_t nw = w;
    if (!ws_hud_rect_transform(x, y, &nw, h) || nw == w)
        return 0;
    return nw;
}

int ws_nw_left_hud_packet(void)
{
    if (!ws_native_wide_active() || s_left_lo >= s_left_hi)
        return 0;
    const uint32_t src = gpu_gp0_command_source();
    if (!src)
        return 0;
    const uint32_t p = src & 0x1FFFFFFFu;
    return s_left_lo <= p && p < s_left_hi;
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

int draw_area_intersects_rect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    const GpuDrawArea a = area();
    return w > 0 && h > 0 && (int64_t)a.right >= x && (int64_t)x + w - 1 >= (int64_t)a.left &&
           (int64_t)a.bottom >= y && (int64_t)y + h - 1 >= (int64_t)a.top;
}

int ws_local_viewport_draw_target(int* base_x)
{
    int base = 0, src = 0;
    if (!ws_local_viewport_layout(&base, &src, nullptr, nullptr))
        return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!draw_area_intersects_rect(base, (int32_t)area().top, src, (int32_t)d.height))
        return 0;
    *base_x = base;
    return 1;
}

int ws_display_viewport_draw_target(int* base_x)
{
    if (!ws_native_wide_active())
        return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.depth24 || !d.width || !d.height ||
        !draw_area_intersects_rect((int32_t)d.display_x, (int32_t)d.display_y, (int32_t)d.width, (int32_t)d.height))
        return 0;
    *base_x = (int)d.display_x;
    return 1;
}

void ws_nw_target_forget(void)
{
    s_sent_target = -2;
    s_sent_w = s_sent_off = -1;
}

void ws_nw_sync_target(void)
{
    if (!ws_native_wide_active()) {
        send_disable();
        return;
    }
    int base = 0;
    if (ws_local_viewport_draw_target(&base)) {
        send_target(base);
        return;
    }
    if (gpu_ws_netplay_local_viewport(nullptr)) {
        send_disable();
        return;
    }
    if (ws_display_viewport_draw_target(&base)) {
        send_target(base);
        return;
    }
    const uint32_t left = area().left;
    if (ws_is_fb_base(left)) {
        send_target((int)left);
        return;
    }
    send_disable();
}
}
