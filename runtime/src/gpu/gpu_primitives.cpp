// Primitive executors of the GP0 port: polygons, lines, rectangles and
// sprites. Each decodes the command buffer, drops what the console would
// refuse, adds the draw offset, drops what misses the drawing area and
// hands the rest to the renderer; no executor touches VRAM itself.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gpu.h"
#include "gpu_history.h"
#include "gpu_internal.h"
#include "gpu_primitive_reject.h"
#include "gpu_render_backend.h"
#include "gpu_render_projective.h"
#include "gpu_seams.h"
#include "diagnostics/diag_stamps.h"
#include "geometry/pgxp.h"
#include "machine/psx_mod_arena.h"

using namespace gpu_core;
using namespace gpu_seam;

namespace {

int s_texture_correction_enabled;
struct {
    uint64_t attempts, armed, no_correction, no_source, no_depth;
} s_texcorr;

inline uint32_t word(int i) { return gp0_cmd_buf[i]; }
inline int semi_bit() { return (word(0) >> 25) & 1; }
inline int raw_bit() { return (word(0) >> 24) & 1; }
inline uint32_t colour24(int i) { return word(i) & 0xFFFFFF; }
inline uint16_t colour16(int i) { return rgb888_to_rgb555(word(i) & 0xFFFFFF); }
inline int tex_u(int i) { return (int)(word(i) & 0xFF); }
inline int tex_v(int i) { return (int)((word(i) >> 8) & 0xFF); }
inline uint16_t clut_x_of(int i) { return (uint16_t)(((word(i) >> 16) & 0x3F) * 16); }
inline uint16_t clut_y_of(int i) { return (uint16_t)((word(i) >> 22) & 0x1FF); }

void vertex(int i, int32_t* x, int32_t* y) { parse_vertex(word(i), x, y); }

// A rectangle wholly outside the drawing area (whose bounds are
// draw_area_host_x_bounds'), inline for the rectangle commands.
[[gnu::always_inline]] inline bool rect_outside_area(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return w <= 0 || h <= 0 || x + w - 1 < (int32_t)draw_area_left || x > (int32_t)draw_area_right ||
           y + h - 1 < (int32_t)draw_area_top || y > (int32_t)draw_area_bottom;
}

void add_offset(int32_t* vx, int32_t* vy, int n)
{
    for (int k = 0; k < n; ++k) {
        vx[k] += draw_offset_x;
        vy[k] += draw_offset_y;
    }
}

// Rectangles draw with the page of GP0(E1h), flip bits 12 and 13 included.
uint16_t current_texpage()
{
    return (uint16_t)(texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7 | rect_flip_x << 12 |
                      rect_flip_y << 13);
}

// A textured polygon's page field also becomes the drawing environment's.
uint16_t take_tpage_from_poly(int i) { return set_tpage_from_poly(word(i) >> 16); }

}  // namespace

uint16_t gpu_core::set_tpage_from_poly(uint32_t f)
{
    texpage_x = f & 0xF;
    texpage_y = (f >> 4) & 1;
    semi_transparency = (f >> 5) & 3;
    texpage_colors = (f >> 7) & 3;
    // The page field's bit 11 is the draw mode's texture disable too.
    vram_size_mode = texture_disable_allowed ? (f >> 11) & 1 : 0;
    gpustat_fixed_refresh();
    return (uint16_t)(f & 0x1FF);
}

namespace {

void setup_textured_draw(uint32_t c24, int semi, int raw)
{
    gr_set_color_modulation((int)(c24 & 0xFF), (int)((c24 >> 8) & 0xFF), (int)((c24 >> 16) & 0xFF), raw);
    gr_set_semi_transparency(semi, (int)semi_transparency);
}

// Sub-pixel positions (and depths) for the next triangle draw; without the
// precision layer the triangle goes out at its integer positions.
void prepare_precise_triangle(int i0, int i1, int i2, const int32_t* vx, const int32_t* vy)
{
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    const int depth_wanted = gl_renderer_pgxp_render_wanted();
    if (depth_wanted)
        gr_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);
    const int geometry = gte_geometry_correction_enabled();
    if (!geometry && !gpu_native_wide_projection_correction()) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const int idx[3] = {i0, i1, i2};
    int32_t x16[3], y16[3];
    float depth[3];
    int precise = 0, found_count = 0;
    PGXPTriRecord rec{};
    for (int k = 0; k < 3; ++k) {
        const uint32_t w = word(idx[k]);
        int32_t rx, ry;
        parse_vertex(w, &rx, &ry);
        const uint32_t addr = gp0_cmd_source_addr == 0xFFFFFFFFu ? 0xFFFFFFFFu : gp0_cmd_source_addr + 4u * idx[k];
        int32_t X16 = rx * 65536, Y16 = ry * 65536;
        uint16_t z = 0;
        if (geometry && pgxp_get_precise_vertex(addr, w, rx, ry, &X16, &Y16, &z)) {
            precise = 1;
            ++found_count;
            rec.src[k] = 1;
        }
        depth[k] = (float)z;
        // The GTE saturates far depths; the precision layer may know the real one.
        if (z == 0xFFFF) {
            const float d = pgxp_get_unclamped_depth(addr, w);
            if (d > 0.0f)
                depth[k] = d;
        }
        if (native_wide_projection_x(addr, w, rx, ry, &X16))
            precise = 1;
        x16[k] = (int32_t)(uint32_t)((int64_t)X16 + ((int64_t)vx[k] - rx) * 65536);
        y16[k] = (int32_t)(uint32_t)((int64_t)Y16 + ((int64_t)vy[k] - ry) * 65536);
        rec.vidx[k] = (uint8_t)idx[k];
        rec.raw_x[k] = (int16_t)rx, rec.raw_y[k] = (int16_t)ry;
        rec.word[k] = w;
        rec.x16[k] = x16[k], rec.y16[k] = y16[k];
        rec.z[k] = z;
    }
    if (geometry) {
        pgxp_note_triangle(found_count);
        rec.frame = (uint32_t)s_frame_count;
        rec.src_addr = gp0_cmd_source_addr;
        rec.op = (uint8_t)(word(0) >> 24);
        pgxp_note_triangle_detail(&rec);
    }
    const int depth_ok = depth_wanted && depth[0] != 0.0f && depth[1] != 0.0f && depth[2] != 0.0f;
    if (precise || depth_ok) {
        gr_set_precise_triangle(1, x16[0], y16[0], x16[1], y16[1], x16[2], y16[2]);
        if (depth_ok)
            gr_set_depth_triangle(1, depth[0], depth[1], depth[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

// Perspective weights from the remembered depths: the nearest vertex gets 1.
// It follows prepare_precise_triangle, whose reset of the weights stands
// unless they are armed here.
void prepare_texture_triangle(int i0, int i1, int i2)
{
    ++s_texcorr.attempts;
    if (!s_texture_correction_enabled) {
        ++s_texcorr.no_correction;
        return;
    }
    if (gp0_cmd_source_addr == 0xFFFFFFFFu) {
        ++s_texcorr.no_source;
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float q[3];
    for (int k = 0; k < 3; ++k) {
        const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr + 4u * idx[k]);
        uint16_t z = 0;
        if (!gte_precision_load_word(key, word(idx[k]), nullptr, nullptr, &z) || z == 0) {
            ++s_texcorr.no_depth;
            return;
        }
        float w = (float)z;
        if (z == 0xFFFF) {
            const float d = pgxp_get_unclamped_depth(key, word(idx[k]));
            if (d > 0.0f)
                w = d;
        }
        q[k] = 1.0f / w;
    }
    const float qmax = std::max({q[0], q[1], q[2]});
    if (!(qmax > 0.0f)) {
        ++s_texcorr.no_depth;
        return;
    }
    ++s_texcorr.armed;
    gr_set_perspective_triangle(1, q[0] / qmax, q[1] / qmax, q[2] / qmax);
}

// Without the precision layers and texture correction no triangle carries
// hints: one reset then serves both halves of a quad (a draw leaves the
// hints as the reset does), and each half only counts its attempt.
bool hints_possible(bool textured)
{
    return gte_geometry_correction_enabled() || gpu_native_wide_projection_correction() ||
           gl_renderer_pgxp_render_wanted() ||
           (textured && s_texture_correction_enabled && gp0_cmd_source_addr != 0xFFFFFFFFu);
}

void reset_hints()
{
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

// A bank packet's own precision record: sub-pixel positions in drawing
// space and the perspective weights of its three corners.
bool prepare_bank_triangle()
{
    float q[3], xy[6];
    if (gp0_cmd_source_addr == 0xFFFFFFFFu || !::mod_texture_packet_precision(gp0_cmd_source_addr, q, xy))
        return false;
    int32_t p[6];
    for (int k = 0; k < 6; ++k)
        p[k] = (int32_t)std::lround((double)(xy[k] + (float)((k & 1) ? draw_offset_y : draw_offset_x)) * 65536.0);
    if (gl_renderer_pgxp_render_wanted())
        gr_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);
    gr_set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
    gr_set_perspective_triangle(1, q[0], q[1], q[2]);
    return true;
}

// What prepare_texture_triangle counts for a triangle that cannot be armed.
void count_plain_texture_triangle()
{
    ++s_texcorr.attempts;
    if (!s_texture_correction_enabled)
        ++s_texcorr.no_correction;
    else
        ++s_texcorr.no_source;
}

bool rectangle_shaped(const int32_t* vx, const int32_t* vy)
{
    return vx[0] == vx[2] && vx[1] == vx[3] && vy[0] == vy[1] && vy[2] == vy[3];
}

// The four vertices are exactly the corners of their bounding box.
bool axis_aligned_quad(const int32_t* vx, const int32_t* vy)
{
    const int32_t x0 = *std::min_element(vx, vx + 4), x1 = *std::max_element(vx, vx + 4);
    const int32_t y0 = *std::min_element(vy, vy + 4), y1 = *std::max_element(vy, vy + 4);
    int corners = 0;
    for (int k = 0; k < 4; ++k) {
        if ((vx[k] != x0 && vx[k] != x1) || (vy[k] != y0 && vy[k] != y1))
            return false;
        corners |= 1 << ((vx[k] == x1) | (vy[k] == y1) << 1);
    }
    return corners == 0xF;
}

// gpu_triangle_rejected with its size test inline: only an oversize
// triangle needs the rest.
inline bool tri_rejected(const int32_t* vx, const int32_t* vy, int a, int b, int c)
{
    return psx_gpu_triangle_oversize(vx, vy, a, b, c) && gpu_triangle_rejected(vx, vy, a, b, c);
}

// Quads are drawn as (P0, P1, P2) then (P2, P1, P3); each half is refused on
// its own. Returns false when both halves are refused.
bool quad_halves(const int32_t* vx, const int32_t* vy, bool* draw_a, bool* draw_b)
{
    *draw_a = !tri_rejected(vx, vy, 0, 1, 2);
    *draw_b = !tri_rejected(vx, vy, 2, 1, 3);
    return *draw_a || *draw_b;
}

// Whether the box of n vertices misses the drawing area: one pass over
// the vertices, as this runs for every polygon and line.
[[gnu::always_inline]] inline bool bbox_out_of_area(const int32_t* vx, const int32_t* vy, int n)
{
    int32_t left, right;
    draw_area_host_x_bounds(&left, &right);
    int32_t min_x = vx[0], max_x = vx[0], min_y = vy[0], max_y = vy[0];
    for (int k = 1; k < n; ++k) {
        min_x = std::min(min_x, vx[k]), max_x = std::max(max_x, vx[k]);
        min_y = std::min(min_y, vy[k]), max_y = std::max(max_y, vy[k]);
    }
    return max_x < left || min_x > right || max_y < (int32_t)draw_area_top || min_y > (int32_t)draw_area_bottom;
}

// draw_area_out_bbox of a polygon's N vertices, inline in its executor.
template <int N>
[[gnu::always_inline]] inline bool poly_out_of_area(const int32_t* vx, const int32_t* vy)
{
    return bbox_out_of_area(vx, vy, N);
}

// A textured polygon's corners as its command words give them: N vertices
// with their texture coordinates (and, shaded, their colours), the palette
// and the page the polygon selects.
template <int N>
struct TexturedCorners {
    uint32_t c[N];
    int32_t vx[N], vy[N];
    int u[N], v[N];
    uint16_t cx, cy, tpage;
};

template <int N, bool Shaded>
[[gnu::always_inline]] inline void read_textured_corners(TexturedCorners<N>& p)
{
    constexpr int stride = Shaded ? 3 : 2;  // colour, vertex, texcoord words a corner
    for (int k = 0; k < N; ++k) {
        if (Shaded)
            p.c[k] = colour24(3 * k);
        vertex(1 + stride * k, &p.vx[k], &p.vy[k]);
        p.u[k] = tex_u(2 + stride * k);
        p.v[k] = tex_v(2 + stride * k);
    }
    p.cx = clut_x_of(2);
    p.cy = clut_y_of(2);
    p.tpage = take_tpage_from_poly(2 + stride);
}

// A triangle's placement: refused as the console refuses it, through the
// widescreen steps, offset, and dropped when it misses the drawing area.
// False when nothing is left to draw.
[[gnu::always_inline]] inline bool place_triangle(int32_t* vx, int32_t* vy)
{
    if (tri_rejected(vx, vy, 0, 1, 2))
        return false;
    ws_auto_ui_transform_part(vx, vy, 3);
    ws_nw_hud_shift_vertices(vx, 3);
    add_offset(vx, vy, 3);
    return !poly_out_of_area<3>(vx, vy);
}

// A quad's two triangles, (0, 1, 2) and (2, 1, 3), as quad_halves kept
// them. w gives the command word of each corner's vertex, for the precise
// positions; a textured quad also prepares (or counts) its texture plane.
// draw(x, y, i, j, k) draws the half with positions x, y and corners i, j, k.
template <bool Textured, class Draw>
[[gnu::always_inline]] inline void draw_quad_halves(bool a, bool b, bool hints, const int (&w)[4],
                                                    const int32_t* vx, const int32_t* vy, Draw draw)
{
    const auto half = [&](const int32_t* x, const int32_t* y, int i, int j, int k) {
        if (hints) {
            prepare_precise_triangle(w[i], w[j], w[k], x, y);
            if (Textured)
                prepare_texture_triangle(w[i], w[j], w[k]);
        } else if (Textured) {
            count_plain_texture_triangle();
        }
        draw(x, y, i, j, k);
    };
    if (a)
        half(vx, vy, 0, 1, 2);
    if (b) {
        const int32_t hx[3] = {vx[2], vx[1], vx[3]}, hy[3] = {vy[2], vy[1], vy[3]};
        half(hx, hy, 2, 1, 3);
    }
}

// The split screen's divider: drawn into the frame buffer itself, not
// widened, then the wide target is set again. False when the primitive is
// not the divider.
template <class Draw>
bool seam_divider(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c16, int semi, Draw draw)
{
    if (c16 || semi || !ws_engaged() || !ws_local_viewport_divider(x0, y0, x1, y1, c16, semi))
        return false;
    gr_wide_disable_target();
    gr_set_semi_transparency(0, (int)semi_transparency);
    draw();
    ws_nw_target_forget();
    ws_nw_sync_target();
    return true;
}

}  // namespace

extern "C" {

void gp0_exec_mono_tri(void)
{
    const int semi = semi_bit();
    const uint16_t c = colour16(0);
    int32_t vx[3], vy[3];
    for (int k = 0; k < 3; ++k)
        vertex(1 + k, &vx[k], &vy[k]);
    if (!place_triangle(vx, vy))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    prepare_precise_triangle(1, 2, 3, vx, vy);
    gr_draw_flat_triangle(vx[0], vy[0], vx[1], vy[1], vx[2], vy[2], c);
}

void gp0_exec_shaded_tri(void)
{
    const int semi = semi_bit();
    const uint32_t c[3] = {colour24(0), colour24(2), colour24(4)};
    int32_t vx[3], vy[3];
    for (int k = 0; k < 3; ++k)
        vertex(1 + 2 * k, &vx[k], &vy[k]);
    if (!place_triangle(vx, vy))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    prepare_precise_triangle(1, 3, 5, vx, vy);
    gr_draw_gouraud_triangle(vx[0], vy[0], c[0], vx[1], vy[1], c[1], vx[2], vy[2], c[2]);
}

void gp0_exec_textured_tri(void)
{
    if (native_wide_projective_draw())
        return;
    const int semi = semi_bit(), raw = raw_bit();
    const uint32_t c24 = colour24(0);
    TexturedCorners<3> p;
    read_textured_corners<3, false>(p);
    int32_t *vx = p.vx, *vy = p.vy;
    const int *u = p.u, *v = p.v;
    const uint16_t cx = p.cx, cy = p.cy, tpage = p.tpage;
    if (!place_triangle(vx, vy))
        return;
    setup_textured_draw(c24, semi, raw);
    prepare_precise_triangle(1, 3, 5, vx, vy);
    prepare_texture_triangle(1, 3, 5);
    gr_draw_textured_triangle(vx[0], vy[0], u[0], v[0], vx[1], vy[1], u[1], v[1], vx[2], vy[2], u[2], v[2], cx, cy,
                              tpage);
}

void gp0_exec_shaded_textured_tri(void)
{
    if (native_wide_projective_draw())
        return;
    const int semi = semi_bit(), raw = raw_bit();
    TexturedCorners<3> p;
    read_textured_corners<3, true>(p);
    const uint32_t* c = p.c;
    int32_t *vx = p.vx, *vy = p.vy;
    const int *u = p.u, *v = p.v;
    const uint16_t cx = p.cx, cy = p.cy, tpage = p.tpage;
    if (!place_triangle(vx, vy))
        return;
    // A packet from a plug-in's packet memory samples the bank it names, on
    // a renderer that can hold the bank; anywhere else it is not drawn.
    const uint16_t bank = mod_texture_packet_bank(gp0_cmd_source_addr, gp0_cmd_buf, 9);
    if (bank != 0 && !gr_select_texture_bank(bank))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    if (bank == 0 || !prepare_bank_triangle()) {
        prepare_precise_triangle(1, 4, 7, vx, vy);
        prepare_texture_triangle(1, 4, 7);
    }
    gr_draw_shaded_textured_triangle(vx[0], vy[0], u[0], v[0], c[0], vx[1], vy[1], u[1], v[1], c[1], vx[2], vy[2],
                                     u[2], v[2], c[2], cx, cy, tpage, raw);
    if (bank != 0)
        gr_select_texture_bank(0);
}

void gp0_exec_mono_quad(void)
{
    const int semi = semi_bit();
    const uint16_t c = colour16(0);
    int32_t vx[4], vy[4];
    for (int k = 0; k < 4; ++k)
        vertex(1 + k, &vx[k], &vy[k]);
    if (rectangle_shaped(vx, vy) && seam_divider(vx[0], vy[0], vx[1], vy[2], c, semi, [&] {
            gr_draw_flat_rect(vx[0] + draw_offset_x, vy[0] + draw_offset_y, vx[1] - vx[0], vy[2] - vy[0], c);
        }))
        return;
    bool a, b;
    if (!quad_halves(vx, vy, &a, &b))
        return;
    const int radial = ws_nw_radial_mask_transform(vx, vy);
    const int mask = !radial && ws_screen_mask_tagged();
    const int edges = !radial && !mask ? ws_nw_reveal_edges(5) : 0;
    if (!radial && !mask && !edges)
        ws_auto_ui_transform_quad(vx, vy);
    if (edges || mask) {
        // The quad's colour carried into the side columns.
        WsScreenMaskBand band[2];
        const int margin = draw_area_wide_x_margin();
        const int n = edges ? ws_reveal_edge_bands(vx, vy, ws_disp_w(), ws_disp_h(), margin, edges, band)
                            : ws_screen_mask_bands(vx, vy, ws_disp_w(), ws_disp_h(), margin, band);
        gr_set_semi_transparency(semi, (int)semi_transparency);
        for (int k = 0; k < n; ++k)
            gr_draw_flat_rect(band[k].x + draw_offset_x, band[k].y + draw_offset_y, band[k].w, band[k].h, c);
    }
    ws_screen_transform_quad(vx);
    // A quad that covers the whole display goes out as one rectangle.
    if (rectangle_shaped(vx, vy) && vx[1] > vx[0] && vy[2] > vy[0] && vx[0] <= 0 && vx[1] >= ws_disp_w() &&
        vy[0] <= 0 && vy[2] >= ws_disp_h()) {
        int32_t x = vx[0], y = vy[0], w = vx[1] - vx[0], h = vy[2] - vy[0];
        ws_expand_fullscreen_rect(&x, &y, &w, &h);
        gr_set_semi_transparency(semi, (int)semi_transparency);
        gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, c);
        return;
    }
    if (!radial && !mask && !edges) {
        ws_nw_backdrop_stretch_quad(vx, vy);
        ws_nw_hud_shift_vertices(vx, 4);
    }
    add_offset(vx, vy, 4);
    if (poly_out_of_area<4>(vx, vy))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    if (semi && axis_aligned_quad(vx, vy)) {
        const int32_t x0 = *std::min_element(vx, vx + 4), y0 = *std::min_element(vy, vy + 4);
        const int32_t w = *std::max_element(vx, vx + 4) - x0, h = *std::max_element(vy, vy + 4) - y0;
        if (w > 0 && h > 0) {
            gr_draw_flat_rect(x0, y0, w, h, c);
            return;
        }
    }
    const bool hints = hints_possible(false);
    if (!hints)
        reset_hints();
    draw_quad_halves<false>(a, b, hints, {1, 2, 3, 4}, vx, vy, [&](const int32_t* x, const int32_t* y, int, int, int) {
        gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c);
    });
}

void gp0_exec_shaded_quad(void)
{
    const int semi = semi_bit();
    const uint32_t c[4] = {colour24(0), colour24(2), colour24(4), colour24(6)};
    int32_t vx[4], vy[4];
    for (int k = 0; k < 4; ++k)
        vertex(1 + 2 * k, &vx[k], &vy[k]);
    gpu_sq_capture_note(vx, vy, c);
    bool a, b;
    if (!quad_halves(vx, vy, &a, &b))
        return;
    if (!ws_nw_radial_mask_transform(vx, vy)) {
        ws_screen_transform_quad(vx);
        ws_auto_ui_transform_quad(vx, vy);
        ws_nw_backdrop_stretch_quad(vx, vy);
        ws_nw_hud_shift_vertices(vx, 4);
    }
    add_offset(vx, vy, 4);
    if (poly_out_of_area<4>(vx, vy))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    const bool hints = hints_possible(false);
    if (!hints)
        reset_hints();
    const int words[4] = {1, 3, 5, 7};
    draw_quad_halves<false>(a, b, hints, words, vx, vy, [&](const int32_t* x, const int32_t* y, int i, int j, int k) {
        gr_draw_gouraud_triangle(x[0], y[0], c[i], x[1], y[1], c[j], x[2], y[2], c[k]);
    });
}

void gp0_exec_textured_quad(void)
{
    if (native_wide_projective_draw())
        return;
    const int semi = semi_bit(), raw = raw_bit();
    const uint32_t c24 = colour24(0);
    TexturedCorners<4> p;
    read_textured_corners<4, false>(p);
    int32_t *vx = p.vx, *vy = p.vy;
    const int *u = p.u, *v = p.v;
    const uint16_t cx = p.cx, cy = p.cy, tpage = p.tpage;
    bool a, b;
    if (!quad_halves(vx, vy, &a, &b))
        return;
    const int edges = ws_nw_reveal_edges(9);
    if (edges) {
        // The quad's first texel carried into the side columns.
        WsScreenMaskBand band[2];
        const int n =
            ws_reveal_edge_bands(vx, vy, ws_disp_w(), ws_disp_h(), draw_area_wide_x_margin(), edges, band);
        if (n > 0)
            setup_textured_draw(c24, semi, raw);
        for (int k = 0; k < n; ++k)
            gr_draw_textured_rect_scaled(band[k].x + draw_offset_x, band[k].y + draw_offset_y, band[k].w, band[k].h,
                                         u[0], v[0], u[0] + 1, v[0] + 1, cx, cy, tpage);
    } else {
        ws_auto_ui_transform_quad(vx, vy);
        ws_nw_backdrop_stretch_quad(vx, vy);
        ws_nw_hud_shift_vertices(vx, 4);
    }
    add_offset(vx, vy, 4);
    if (poly_out_of_area<4>(vx, vy))
        return;
    setup_textured_draw(c24, semi, raw);
    // A sprite-shaped quad is still a polygon: the console steps its
    // texture coordinates as a polygon's and leaves out its right and
    // bottom edges.
    const bool hints = hints_possible(true);
    if (!hints)
        reset_hints();
    const int words[4] = {1, 3, 5, 7};
    draw_quad_halves<true>(a, b, hints, words, vx, vy, [&](const int32_t* x, const int32_t* y, int i, int j, int k) {
        gr_draw_textured_triangle(x[0], y[0], u[i], v[i], x[1], y[1], u[j], v[j], x[2], y[2], u[k], v[k], cx, cy,
                                  tpage);
    });
}

void gp0_exec_shaded_textured_quad(void)
{
    if (native_wide_projective_draw())
        return;
    const int semi = semi_bit(), raw = raw_bit();
    TexturedCorners<4> p;
    read_textured_corners<4, true>(p);
    const uint32_t* c = p.c;
    int32_t *vx = p.vx, *vy = p.vy;
    const int *u = p.u, *v = p.v;
    const uint16_t cx = p.cx, cy = p.cy, tpage = p.tpage;
    bool a, b;
    if (!quad_halves(vx, vy, &a, &b))
        return;
    ws_screen_transform_quad(vx);
    ws_auto_ui_transform_quad(vx, vy);
    ws_nw_hud_shift_vertices(vx, 4);
    add_offset(vx, vy, 4);
    if (poly_out_of_area<4>(vx, vy))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    const bool hints = hints_possible(true);
    if (!hints)
        reset_hints();
    const int words[4] = {1, 4, 7, 10};
    draw_quad_halves<true>(a, b, hints, words, vx, vy, [&](const int32_t* x, const int32_t* y, int i, int j, int k) {
        gr_draw_shaded_textured_triangle(x[0], y[0], u[i], v[i], c[i], x[1], y[1], u[j], v[j], c[j], x[2], y[2], u[k],
                                         v[k], c[k], cx, cy, tpage, raw);
    });
}

void gp0_exec_mono_line(void)
{
    const int semi = semi_bit();
    const uint32_t c = colour24(0);
    int32_t vx[2], vy[2];
    vertex(1, &vx[0], &vy[0]);
    vertex(2, &vx[1], &vy[1]);
    if (psx_gpu_line_oversize(vx[0], vy[0], vx[1], vy[1]))
        return;
    if (vx[0] == vx[1] && seam_divider(vx[0], std::min(vy[0], vy[1]), vx[0] + 1, std::max(vy[0], vy[1]) + 1,
                                       colour16(0), semi, [&] {
                                           gr_draw_line(vx[0] + draw_offset_x, vy[0] + draw_offset_y,
                                                        vx[1] + draw_offset_x, vy[1] + draw_offset_y, c);
                                       }))
        return;
    ws_nw_hud_shift_vertices(vx, 2);
    add_offset(vx, vy, 2);
    if (draw_area_out_bbox(vx, vy, 2))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    gr_draw_line(vx[0], vy[0], vx[1], vy[1], c);
}

void gp0_exec_shaded_line(void)
{
    const int semi = semi_bit();
    const uint32_t c0 = colour24(0), c1 = colour24(2);
    int32_t vx[2], vy[2];
    vertex(1, &vx[0], &vy[0]);
    vertex(3, &vx[1], &vy[1]);
    if (psx_gpu_line_oversize(vx[0], vy[0], vx[1], vy[1]))
        return;
    ws_nw_hud_shift_vertices(vx, 2);
    add_offset(vx, vy, 2);
    if (draw_area_out_bbox(vx, vy, 2))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    gr_draw_shaded_line(vx[0], vy[0], c0, vx[1], vy[1], c1);
}

void gp0_exec_mono_rect(void)
{
    const int semi = semi_bit();
    const uint16_t c = colour16(0);
    int32_t x, y;
    vertex(1, &x, &y);
    // The size is clamped, not wrapped: 0x400 across gives 1023.
    int32_t w = std::min<int32_t>((int32_t)(word(2) & 0xFFFF), 1023);
    int32_t h = std::min<int32_t>((int32_t)(word(2) >> 16), 511);
    if (seam_divider(x, y, x + w, y + h, c, semi,
                     [&] { gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, c); }))
        return;
    // Each widescreen step leaves the rectangle as it is while widescreen is off.
    if (ws_engaged()) {
        ws_expand_fullscreen_rect(&x, &y, &w, &h);
        ws_auto_ui_transform_rect(&x, &y, &w, &h);
        x += ws_nw_hud_shift(x, w);
    }
    x += draw_offset_x;
    y += draw_offset_y;
    if (rect_outside_area(x, y, w, h))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    gr_draw_flat_rect(x, y, w, h, c);
}

namespace {

// A rectangle tagged as repeating every period pixels: its copies in the
// side columns of the wide surface, drawn after it (offset coordinates).
void repeat_textured_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t cx, uint16_t cy)
{
    const int margin = draw_area_wide_x_margin();
    if (margin < 1 || gp0_cmd_source_addr == 0xFFFFFFFFu || draw_area_right < draw_area_left ||
        (int32_t)(draw_area_right - draw_area_left + 1) != ws_disp_w())
        return;
    const int32_t period = ws_repeat_rect_tag_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed);
    if (period <= 0)
        return;
    WsRepeatSpan spans[128];
    const int n = ws_repeat_rect_spans(x, u, w, period, (int32_t)draw_area_left, ws_disp_w(), margin, spans, 128);
    // The spans lie in the side columns, outside the 4:3 drawing area by
    // design; only its rows bound them (the wide surface clips the rest).
    if (h <= 0 || y + h - 1 < (int32_t)draw_area_top || y > (int32_t)draw_area_bottom)
        return;
    for (int k = 0; k < n; ++k)
        gr_draw_textured_rect(spans[k].x, y, spans[k].w, h, spans[k].u, v, cx, cy, current_texpage());
}

// The command comes from a word of guest RAM (any mirror).
bool source_in_ram()
{
    const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
    return gp0_cmd_source_addr != 0xFFFFFFFFu && a < PSX_RAM_REGION && !(a & 3);
}

// A rectangle tagged as a black reveal: before it is drawn, both side
// columns of its rows (offset coordinates) are cleared to black.
void clear_tagged_rect_reveal(int32_t y, int32_t h)
{
    if (!ws_native_wide_active() || h <= 0 || !source_in_ram() ||
        !ws_reveal_clear_tag_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed))
        return;
    int base = 0;
    if (!ws_local_viewport_draw_target(&base)) {
        if (ws_local_viewport_cfg())
            return;
        if (!ws_display_viewport_draw_target(&base)) {
            if (!ws_is_fb_base(draw_area_left))
                return;
            base = (int)draw_area_left;
        }
    }
    const int32_t y0 = std::max(y, (int32_t)draw_area_top), y1 = std::min(y + h, (int32_t)draw_area_bottom + 1);
    if (y1 > y0)
        gr_wide_clear_margins(base, y0, y1 - y0, 0, 3);
}

// A rectangle tagged as feedback (it copies part of the previous picture):
// after it is drawn, the side columns get the matching parts of its source
// from just outside the copied region (offset coordinates).
void feedback_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint32_t color24, int semi_trans,
                          int raw)
{
    const int margin = draw_area_wide_x_margin();
    const int32_t W = ws_disp_w();
    if (margin <= 0 || draw_area_right < draw_area_left || (int32_t)(draw_area_right - draw_area_left + 1) != W ||
        !source_in_ram() || !ws_feedback_rect_tag_at(gp0_cmd_source_addr, gp0_cmd_buf, gp0_words_needed))
        return;
    const uint16_t page = current_texpage();
    if (((page >> 7) & 3) != 2)
        return;
    const int32_t src_x0 = u + (int32_t)(page & 0xF) * 64;
    const uint32_t src_base = ws_fb_base_holding((uint32_t)src_x0, (uint32_t)W);
    if (src_base == 0xFFFFFFFFu)
        return;
    const int32_t src_y = v + (int32_t)((page >> 4) & 1) * 256;
    WsFeedbackSpan spans[2];
    const int n = ws_feedback_rect_spans(x, w, src_x0, (int32_t)draw_area_left, W, margin, spans);
    const int semi = semi_trans ? (int)semi_transparency : -1;
    for (int k = 0; k < n; ++k)
        gr_wide_feedback_rect((int)src_base, spans[k].src_x, src_y, spans[k].dst_x, y, spans[k].w, h,
                              (int)(color24 & 0xFF), (int)((color24 >> 8) & 0xFF), (int)((color24 >> 16) & 0xFF), raw,
                              semi);
}

// A screen-tagged rectangle with a repeat period is one tile of a row
// that the squeezed screen shows more of: the copies over the guest span
// now visible, each narrowed about the tag's anchor. False (draw it as an
// ordinary rectangle) when the row would take more than 128 copies.
bool draw_tiled_strip(const WsTag& tag, int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint32_t c24,
                      int semi, int raw, uint16_t cx, uint16_t cy)
{
    if (tag.source_width > 0) {
        x -= u;
        u = 0;
        w = tag.source_width;
    }
    const int64_t anchor = tag.anchor_x, period = tag.repeat_period, num = ws_xnum(), den = ws_xden();
    if (num <= 0 || den <= 0)
        return false;
    const int64_t X = ws_disp_x(), W = ws_disp_w();
    const int64_t lo = anchor + (X - anchor) * den / num, hi = anchor + (X + W - anchor) * den / num;
    const int64_t first = (lo - x) / period - 1, last = (hi - x) / period + 1;
    if (last - first > 128)
        return false;
    setup_textured_draw(c24, semi, raw);
    for (int64_t n = first; n <= last; ++n) {
        const int64_t sx = x + n * period;
        if (!(sx + w > lo && sx < hi))
            continue;
        int32_t dx = ws_scale_about((int32_t)sx, (int32_t)anchor);
        const int32_t dw = ws_scale_about((int32_t)(sx + w), (int32_t)anchor) - dx;
        dx += draw_offset_x;
        const int32_t dy = y + draw_offset_y;
        if (dw <= 0 || rect_outside_area(dx, dy, dw, h))
            continue;
        gr_draw_textured_rect_scaled(dx, dy, dw, h, u, v, u + w, v + h, cx, cy, current_texpage());
    }
    return true;
}

}  // namespace

void gp0_exec_textured_rect(void)
{
    const int semi = semi_bit(), raw = raw_bit();
    const uint32_t c24 = colour24(0);
    int32_t x, y;
    vertex(1, &x, &y);
    const int u = tex_u(2), v = tex_v(2);
    const uint16_t cx = clut_x_of(2), cy = clut_y_of(2);
    const int32_t w0 = (int32_t)(word(3) & 0x3FF), h0 = (int32_t)((word(3) >> 16) & 0x1FF);
    clear_tagged_rect_reveal(y + draw_offset_y, h0);
    if (w0 > 0 && h0 > 0 && ws_tiled_strips_used()) {
        const WsTag* tag = ws_screen_tag();
        if (tag && tag->repeat_period > 0 && draw_tiled_strip(*tag, x, y, w0, h0, u, v, c24, semi, raw, cx, cy))
            return;
    }
    // A HUD element narrowed about its edge is drawn scaled to its new size.
    int32_t w = w0, h = h0;
    int32_t ax;
    if (w0 > 0 && ws_active() && ws_tagged_anchor(&ax)) {
        x = ws_scale_about(x, ax);
        w = ws_scale_len(w);
    } else if (!ws_auto_ui_transform_rect(&x, &y, &w, &h)) {
        ws_hud_rect_transform(&x, &y, &w, &h);
    }
    const bool scaled = w != w0 || h != h0;
    x += ws_nw_hud_shift(x, w) + draw_offset_x;
    y += draw_offset_y;
    if (rect_outside_area(x, y, w, h))
        return;
    setup_textured_draw(c24, semi, raw);
    if (scaled)
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + w0, v + h0, cx, cy, current_texpage());
    else
        gr_draw_textured_rect(x, y, w, h, u, v, cx, cy, current_texpage());
    repeat_textured_rect_reveal(x, y, w0, h0, u, v, cx, cy);
    feedback_rect_reveal(x, y, w0, h0, u, v, c24, semi, raw);
}

void gp0_exec_mono_dot(void)
{
    const int semi = semi_bit();
    const uint16_t c = colour16(0);
    int32_t x, y, h = 1;
    vertex(1, &x, &y);
    ws_sprt_fixed_transform(&x, &y, 1, &h);
    x += ws_nw_hud_shift(x, 1) + draw_offset_x;
    y += draw_offset_y;
    if (draw_area_out_point(x, y))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    gr_draw_flat_rect(x, y, 1, 1, c);
}

void gp0_exec_textured_dot(void)
{
    const int semi = semi_bit(), raw = raw_bit();
    const uint32_t c24 = colour24(0);
    int32_t x, y, h = 1;
    vertex(1, &x, &y);
    ws_sprt_fixed_transform(&x, &y, 1, &h);
    x += ws_nw_hud_shift(x, 1) + draw_offset_x;
    y += draw_offset_y;
    setup_textured_draw(c24, semi, raw);
    gr_draw_textured_rect(x, y, 1, 1, tex_u(2), tex_v(2), clut_x_of(2), clut_y_of(2), current_texpage());
}

namespace {

// A fixed-size sprite after the widescreen step; a width of 0 or the
// nominal size means the nominal size.
[[gnu::always_inline]] inline void fixed_sprite(int32_t size, int32_t* x, int32_t* y, int32_t* w, int32_t* h)
{
    vertex(1, x, y);
    *h = size;
    const int32_t tw = ws_sprt_fixed_transform(x, y, size, h);
    *w = tw > 0 ? tw : size;
    *x += ws_nw_hud_shift(*x, size) + draw_offset_x;
    *y += draw_offset_y;
}

[[gnu::always_inline]] inline void textured_sprite(int32_t size, bool area_test)
{
    const int semi = semi_bit(), raw = raw_bit();
    const uint32_t c24 = colour24(0);
    int32_t x, y, w, h;
    fixed_sprite(size, &x, &y, &w, &h);
    if (area_test && rect_outside_area(x, y, w, h))
        return;
    const int u = tex_u(2), v = tex_v(2);
    setup_textured_draw(c24, semi, raw);
    if (w == size && h == size)
        gr_draw_textured_rect(x, y, size, size, u, v, clut_x_of(2), clut_y_of(2), current_texpage());
    else
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + size, v + size, clut_x_of(2), clut_y_of(2),
                                     current_texpage());
}

[[gnu::always_inline]] inline void flat_sprite(int32_t size, bool area_test)
{
    const int semi = semi_bit();
    const uint16_t c = colour16(0);
    int32_t x, y, w, h;
    fixed_sprite(size, &x, &y, &w, &h);
    if (area_test && rect_outside_area(x, y, w, h))
        return;
    gr_set_semi_transparency(semi, (int)semi_transparency);
    gr_draw_flat_rect(x, y, w, h, c);
}

}  // namespace

void gp0_exec_mono_8x8(void) { flat_sprite(8, true); }
void gp0_exec_textured_8x8(void) { textured_sprite(8, true); }
// The console's flat 16 x 16 sprite skips the drawing-area test.
void gp0_exec_mono_16x16(void) { flat_sprite(16, false); }
void gp0_exec_textured_16x16(void) { textured_sprite(16, true); }

int gpu_triangle_rejected(const int32_t* x, const int32_t* y, int a, int b, int c)
{
    if (!psx_gpu_triangle_oversize(x, y, a, b, c))
        return 0;
    // An oversize triangle survives only when native-wide presentation on
    // the OpenGL renderer can draw it from unclamped precise positions.
    if (!gpu_native_wide_projection_correction() || !ws_native_wide_active() || gr_backend() != GR_BACKEND_OPENGL ||
        gp0_cmd_source_addr == 0xFFFFFFFFu)
        return 1;
    const uint32_t op = gp0_cmd_buf[0] >> 24;
    const int s = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
    const int ks[3] = {a, b, c};
    for (int k : ks) {
        const int wi = s * k + 1;
        int32_t X, Y;
        parse_vertex(gp0_cmd_buf[wi], &X, &Y);
        int32_t PX = 0, PY = 0;
        uint16_t Z = 0;
        if (!gte_precision_load_word(gp0_cmd_source_addr + 4u * wi, gp0_cmd_buf[wi], &PX, &PY, &Z) || Z == 0)
            return 1;
        if ((PY >> 16) != Y || Y == -1024 || Y == 1023)
            return 1;
        if (!(PX > -0x10000000 && PX < 0x0FFFFFFF))
            return 1;
        const int32_t EX = PX >> 16;
        if (X == -1024 ? EX > -1024 : X == 1023 ? EX < 1023 : EX != X)
            return 1;
    }
    return 0;
}

void draw_area_host_x_bounds(int32_t* left, int32_t* right)
{
    // Widescreen presentation may widen the area sideways; without it the
    // bounds are the drawing area's own.
    *left = (int32_t)draw_area_left;
    *right = (int32_t)draw_area_right;
}

int draw_area_out_bbox(const int32_t* vx, const int32_t* vy, int n) { return bbox_out_of_area(vx, vy, n); }

int draw_area_out_rect(int32_t x, int32_t y, int32_t w, int32_t h) { return rect_outside_area(x, y, w, h); }

int draw_area_out_point(int32_t x, int32_t y)
{
    int32_t left, right;
    draw_area_host_x_bounds(&left, &right);
    return x < left || x > right || y < (int32_t)draw_area_top || y > (int32_t)draw_area_bottom;
}

// Notes whether this frame's drawing areas split the display into a left
// and a right half (two-player layouts).
void split_trace_note_draw_area(void)
{
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (d.disabled || d.depth24 || d.width < 256 || d.height < 128 || (d.width & 1) ||
        d.display_x + d.width > 1024 || d.display_y + d.height > 512 || draw_area_right <= draw_area_left ||
        draw_area_bottom <= draw_area_top)
        return;
    const int32_t dl = (int32_t)d.display_x, dr = (int32_t)(d.display_x + d.width - 1);
    const int32_t mid = (int32_t)(d.display_x + d.width / 2);
    const int32_t tol = (int32_t)d.width / 32 > 8 ? (int32_t)d.width / 32 : 8;
    if (split_trace_this.display_w && (split_trace_this.display_w != d.width || split_trace_this.display_h != d.height))
        split_trace_reset();
    split_trace_this.display_w = (uint16_t)d.width;
    split_trace_this.display_h = (uint16_t)d.height;
    const int32_t l = (int32_t)draw_area_left, r = (int32_t)draw_area_right;
    if (l <= dl + tol && r >= mid - 1 - tol && r <= mid - 1 + tol)
        split_trace_this.left_seen = 1;
    if (l >= mid - tol && l <= mid + tol && r >= dr - tol)
        split_trace_this.right_seen = 1;
}

// PGXP runs while any of its users is on; texture correction is one.
void gpu_texture_correction_set(int enabled)
{
    s_texture_correction_enabled = enabled != 0;
    pgxp_set_client(PGXP_CLIENT_TEXTURE, s_texture_correction_enabled);
}

int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }

uint32_t gpu_texture_correction_hits(void) { return (uint32_t)s_texcorr.armed; }

void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction, uint64_t* no_source,
                                  uint64_t* no_depth)
{
    if (attempts)
        *attempts = s_texcorr.attempts;
    if (armed)
        *armed = s_texcorr.armed;
    if (no_correction)
        *no_correction = s_texcorr.no_correction;
    if (no_source)
        *no_source = s_texcorr.no_source;
    if (no_depth)
        *no_depth = s_texcorr.no_depth;
}

}  // extern "C"
