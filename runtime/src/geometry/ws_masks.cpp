// Full-screen effects in the native-wide mode. A fade or backdrop drawn to
// the 4:3 edges would leave the revealed side columns uncovered, so a
// rectangle covering the display is widened by the extra columns on each
// side, and (with nw_backdrop) a quad that fills the 4:3 screen to within
// 24 pixels and is at least 64 lines tall is stretched about the display
// centre onto the wide surface. A radial mask (iris, vignette) is scaled
// about the screen centre so that its surround reaches the new edges.
#include "ws_masks.h"

#include <cmath>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "machine/psx_mod_arena.h"
#include "ws_scene.h"
#include "ws_tags.h"

using namespace gpu_core;

namespace {

int s_nw_backdrop;

int32_t disp_h()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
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
    if (*x <= X && (int64_t)*x + *w >= X + W && *y <= 0 && (int64_t)*y + *h >= disp_h()) {
        const int off = ws_nw_offset();
        *x -= off;
        *w += 2 * off;
    }
}

int ws_nw_backdrop_stretch_quad(int32_t* vx, int32_t* vy)
{
    if (!s_nw_backdrop || !ws_native_wide_active())
        return 0;
    const int extra = ws_nw_extra();
    if (extra <= 0)
        return 0;
    GpuDrawArea a{};
    gpu_get_draw_area(&a);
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
    for (int i = 0; i < 4; ++i)
        if ((vx[i] - lox > 24 && hix - vx[i] > 24) || (vy[i] - loy > 24 && hiy - vy[i] > 24))
            return 0;
    const int64_t C = Xv + W / 2;
    for (int i = 0; i < 4; ++i) {
        const int64_t d = vx[i] - C, r = d >= 0 ? W / 2 : -(W / 2);
        vx[i] = (int32_t)(C + (d * (W + extra) + r) / W);
    }
    return 1;
}

void ws_radial_mask_transform(int32_t* vx, int32_t* vy, int32_t w, int32_t h, double scale)
{
    if (w <= 0 || h <= 0 || std::isnan(scale) || scale < 1.0 || scale > 64.0)
        return;
    for (int i = 0; i < 4; ++i) {
        vx[i] = (int32_t)std::llround(w * 0.5 + (vx[i] - w * 0.5) * scale);
        vy[i] = (int32_t)std::llround(h * 0.5 + (vy[i] - h * 0.5) * scale);
    }
}

int ws_nw_radial_mask_transform(int32_t* vx, int32_t* vy)
{
    if (!ws_native_wide_active() || psx_ws_x_margin() <= 0 || gp0_cmd_source_addr == 0xFFFFFFFFu)
        return 0;
    float scale = 1.0f;
    if (!ws_radial_mask_tag_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed, &scale))
        return 0;
    ws_radial_mask_transform(vx, vy, ws_disp_w(), disp_h(), scale);
    return 1;
}
}
