// Automatic UI transforms. A kept item is narrowed by xnum/xden about its
// group's anchor so that after the presentation's stretch it keeps its
// proportions at its edge; with proportional size below 1 it is also
// scaled by s (horizontally inside the squeeze, vertically about its
// group's top or bottom edge) so the stretch leaves it uniformly scaled.
// Full-screen and large primitives are never moved. Main thread only.
#include "ws_auto_ui.h"

#include <cmath>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "machine/psx_mod_arena.h"
#include "ws_hud.h"
#include "ws_screen_tags.h"
#include "ws_scene.h"
#include "ws_tags.h"
#include "ws_ui_prepass.h"

using namespace gpu_core;

namespace {

int s_shared_copy = -1;
uint64_t s_candidates, s_transforms;

int32_t disp_h()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.height ? (int32_t)d.height : 240;
}

inline uint32_t key_of(uint32_t address)
{
    const uint32_t a = address & 0x1FFFFFFCu;
    return a < PSX_RAM_REGION ? a & g_psx_ram_mask & ~3u : psx_gpu_packet_key(address);
}

bool native_delta()
{
    if (!ws_native_wide_active())
        return false;
    int a = 0;
    return ws_explicit_hud_anchor_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed, &a, nullptr) != 0;
}


// The prepass item with the current command's packet key, its words not
// yet compared; null without a result or outside automatic UI.
const WsUiPrepassItem* peek_item()
{
    if (!ws_ui_prepass_item_count() || !ws_auto_ui_squash() || gp0_cmd_source_addr == 0xFFFFFFFFu)
        return nullptr;
    return ws_ui_prepass_find_item(key_of(gp0_cmd_source_addr));
}

// The item when the executed words are those the prepass saw; a changed
// packet drops the whole result.
const WsUiPrepassItem* checked_item(const WsUiPrepassItem* it)
{
    if (!it)
        return nullptr;
    if (!ws_prepass_packet_matches(&it->packet_guard, gp0_cmd_buf, (uint32_t)gp0_words_needed)) {
        ws_ui_prepass_invalidate_stale_why(1, it->src_addr);
        return nullptr;
    }
    ++s_candidates;
    return it;
}

}  // namespace

extern "C" {

const WsUiPrepassItem* ws_auto_ui_item(void)
{
    if (!ws_active())
        return nullptr;
    return checked_item(peek_item());
}

double ws_auto_ui_size(void)
{
    const int32_t num = ws_xnum(), den = ws_xden();
    if (!ws_auto_ui_proportional() || ws_mode() == 2 || den <= 0)
        return 1.0;
    const double r = 1.3333333333333333 * num / den;
    return r >= 1.0 ? 1.0 : std::sqrt(r);
}

int32_t ws_ui_x(int32_t x, int32_t ax, double s)
{
    if (s >= 1.0)
        return ws_scale_about(x, ax);
    return ax + (int32_t)std::lround((double)(x - ax) * ws_xnum() / ws_xden() * s);
}

int32_t ws_ui_y(int32_t y, int32_t ay, double s)
{
    if (s >= 1.0)
        return y;
    return ay + (int32_t)std::lround((double)(y - ay) * s);
}

int32_t ws_shared_ui_delta(void)
{
    if (s_shared_copy < 0)
        return 0;
    const int32_t W = ws_disp_w();
    return (s_shared_copy == 0 ? W / 4 : 3 * W / 4) - W / 2;
}

void ws_set_shared_ui_copy(int copy) { s_shared_copy = copy < 0 ? -1 : copy ? 1 : 0; }

int ws_projection_hud_anchor_ex(int32_t* anchor, int* projected)
{
    if (!ws_active())
        return 0;
    int a = 0, p = 0;
    if (!ws_explicit_hud_anchor_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed, &a, &p))
        return 0;
    const int32_t X = ws_disp_x(), W = ws_disp_w();
    if (anchor)
        *anchor = a < 0 ? X : a > 0 ? X + W : X + W / 2;
    if (projected)
        *projected = p;
    return 1;
}

int32_t ws_projected_hud_shift(int32_t anchor)
{
    return ws_scale_about(0, anchor) - ws_scale_about(0, ws_disp_x() + ws_disp_w() / 2);
}

int ws_projection_hud_transform(int32_t* x, int n)
{
    int32_t a;
    int p;
    if (!ws_projection_hud_anchor_ex(&a, &p))
        return 0;
    const int32_t d = p ? ws_projected_hud_shift(a) : 0;
    for (int i = 0; i < n; ++i)
        x[i] = p ? x[i] + d : ws_scale_about(x[i], a);
    return 1;
}

}  // extern "C"

namespace {

// The display's x, width and height, asked once per transform.
struct Disp {
    int32_t X, W, H;
};

Disp disp()
{
    return {ws_disp_x(), ws_disp_w(), disp_h()};
}

bool covers_or_large(const Disp& d, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (x0 <= d.X && x1 >= d.X + d.W && y0 <= 0 && y1 >= d.H)
        return true;
    return x1 - x0 > d.W / 2 && y1 - y0 > d.H / 4;
}

// The HUD anchor tag of the current command: its edge (-1, 0, +1) and
// projected flag.
bool hud_edge(int* edge, int* projected)
{
    return ws_explicit_hud_anchor_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed, edge, projected) != 0;
}

// The x of an edge in the squeezed mode: the display's edge or centre.
int32_t edge_x(const Disp& d, int edge) { return edge < 0 ? d.X : edge > 0 ? d.X + d.W : d.X + d.W / 2; }

int32_t projected_shift(const Disp& d, int32_t anchor)
{
    return ws_scale_about(0, anchor) - ws_scale_about(0, d.X + d.W / 2);
}

// The part transform once the HUD anchor tag is known.
int transform_part(const Disp& d, bool tagged, int32_t a, int p, int32_t* vx, int32_t* vy, int n)
{
    if (tagged) {
        const int32_t shift = p ? projected_shift(d, a) : 0;
        for (int i = 0; i < n; ++i)
            vx[i] = p ? vx[i] + shift : ws_scale_about(vx[i], a);
        return 1;
    }
    const WsUiPrepassItem* found = peek_item();
    if (!found || native_delta() || psx_ws_prim_is_tagged())
        return 0;
    const WsUiPrepassItem* it = checked_item(found);
    if (!it)
        return 0;
    const double s = ws_auto_ui_size();
    const int32_t sd = ws_shared_ui_delta();
    for (int i = 0; i < n; ++i) {
        vx[i] = ws_ui_x(vx[i], it->group.anchor, s) + sd;
        vy[i] = ws_ui_y(vy[i], it->anchor_y, s);
    }
    ++s_transforms;
    return 1;
}

}  // namespace

extern "C" {

int ws_auto_ui_transform_part(int32_t* vx, int32_t* vy, int n)
{
    if (!ws_active())
        return 0;
    int e = 0, p = 0;
    const bool tagged = hud_edge(&e, &p);
    if (!tagged && !peek_item())
        return 0;
    const Disp d = disp();
    return transform_part(d, tagged, edge_x(d, e), p, vx, vy, n);
}

int ws_auto_ui_transform_quad(int32_t* vx, int32_t* vy)
{
    if (!ws_active())
        return 0;
    int e = 0, p = 0;
    const bool tagged = hud_edge(&e, &p);
    if (!tagged && !peek_item())
        return 0;
    const Disp d = disp();
    const int32_t a = edge_x(d, e);
    if (ws_axis_aligned_quad(vx, vy)) {
        int32_t x0 = vx[0], x1 = vx[0], y0 = vy[0], y1 = vy[0];
        for (int i = 1; i < 4; ++i) {
            x0 = vx[i] < x0 ? vx[i] : x0, x1 = vx[i] > x1 ? vx[i] : x1;
            y0 = vy[i] < y0 ? vy[i] : y0, y1 = vy[i] > y1 ? vy[i] : y1;
        }
        if (covers_or_large(d, x0, y0, x1, y1))
            return 0;
    }
    return transform_part(d, tagged, a, p, vx, vy, 4);
}

int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h)
{
    if (!x || !y || !w || !h || *w <= 0 || !ws_active())
        return 0;
    int e = 0, p = 0;
    const bool tagged = hud_edge(&e, &p);
    if (!tagged && !peek_item())
        return 0;
    const Disp d = disp();
    if (tagged) {
        const int32_t a = edge_x(d, e);
        if (p) {
            *x += projected_shift(d, a);
        } else {
            *x = ws_scale_about(*x, a);
            *w = ws_scale_len(*w);
        }
        return 1;
    }
    const WsUiPrepassItem* found = peek_item();
    if (!found || native_delta() || psx_ws_prim_is_tagged())
        return 0;
    if (covers_or_large(d, *x, *y, *x + *w, *y + *h))
        return 0;
    const WsUiPrepassItem* it = checked_item(found);
    if (!it)
        return 0;
    const double s = ws_auto_ui_size();
    const int32_t sd = ws_shared_ui_delta(), ax = it->group.anchor;
    if (s >= 1.0) {
        *x = ws_scale_about(*x, ax) + sd;
        *w = ws_scale_len(*w);
    } else {
        const int32_t x0 = ws_ui_x(*x, ax, s), x1 = ws_ui_x(*x + *w, ax, s);
        const int32_t y0 = ws_ui_y(*y, it->anchor_y, s), y1 = ws_ui_y(*y + *h, it->anchor_y, s);
        *x = x0 + sd;
        *w = x1 - x0 > 1 ? x1 - x0 : 1;
        *y = y0;
        *h = y1 - y0 > 1 ? y1 - y0 : 1;
    }
    ++s_transforms;
    return 1;
}

int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h)
{
    if (!ws_active())
        return 0;
    int32_t nw = w, ax;
    if (ws_tagged_anchor(&ax)) {
        *x = ws_scale_about(*x, ax);
        nw = ws_scale_len(w);
    } else if (!ws_auto_ui_transform_rect(x, y, &nw, h)) {
        ws_hud_rect_transform(x, y, &nw, h);
    }
    return nw != w ? nw : 0;
}

int ws_shared_ui_packet(void)
{
    const uint32_t op = gp0_cmd_buf[0] >> 24;
    const bool quad = op >= 0x28 && op <= 0x3F && (op & 0x08), rect = op >= 0x60 && op <= 0x7F;
    if (!(quad || rect) || !ws_local_viewport_cfg() || ws_mode() == 2 || !ws_vertical_split_active() ||
        psx_ws_prim_is_tagged())
        return 0;
    const WsUiPrepassItem* it = ws_auto_ui_item();
    return it && it->shared_split_ui;
}

void ws_auto_ui_counts(uint64_t* candidates, uint64_t* transforms)
{
    if (candidates)
        *candidates = s_candidates;
    if (transforms)
        *transforms = s_transforms;
}

}  // extern "C"
