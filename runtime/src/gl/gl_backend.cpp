// GL_BACKEND, the OpenGL renderer's operation table, and the primitives it
// draws: fills and copies straight on the high-resolution target, lines,
// triangles and rectangles through the batches.
//
// The state slots keep the draw state and forward it to the software
// rasteriser, which stays bound to the same VRAM: it draws too only while
// the CPU copy is the authority (cpu_raster_required), and it answers every
// read of the CPU copy once ensure_cpu has brought that copy up to date.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl/gl_hiw.h"
#include "gl/gl_hold.h"
#include "gl/gl_hd.h"
#include "gl/gl_depth24.h"
#include "gl/gl_internal.h"
#include "gl/gl_line.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "gpu/gpu_uv.h"
#include "gpu/software/gpu_sw_edges.h"
#include "gpu/software/gpu_sw_renderer.h"

// Turns console drawing commands into OpenGL work while keeping a CPU copy of VRAM usable. A
// drawing slot first asks a guard whether the write may go on, then draws in software if that copy
// is the authority, then through GL if s_raster_ok is set. Triangles, lines and rectangles become
// vertices in a batch, whereas fills and copies flush the batch and act at once. Direct VRAM
// writes go to the CPU copy and are noted for upload, and GL writes are noted in dirty rectangles
// so that later reads can fetch them. State that the queued vertices do not carry must flush the
// batch before it changes.
int s_semi_en, s_semi_mode, s_dither_bit, s_mask_set, s_mask_check;
int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
// 128 is the console's neutral modulation, which leaves a texel's colour unchanged.
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw, s_tex_filter;
int s_prim_smooth, s_prim_lit, s_prim_shaded, s_prim_rect;
// Both corners are inclusive, so the defaults cover the whole 1024 by 512 VRAM.
int s_area_x1, s_area_y1, s_area_x2 = 1023, s_area_y2 = 511;
int s_off_x, s_off_y;

namespace {

// The form the batches take: -1 for opaque, otherwise the blend mode 0 to 3.
int semi_arg() { return s_semi_en ? s_semi_mode : -1; }

// A rectangle's texture coordinate offsets while its halves are queued.
float s_rect_uv_nudge[2];

// Clears one piece to a colour with alpha and stencil 0, so a fill also removes the mask bit. The
// scissor test must already be enabled, or the clear would hit the whole target.
void fill_segment(int x, int y, int w, int h, float r, float g, float b)
{
    const int S = s_hr_scale;
    p_glScissor(x * S, y * S, w * S, h * S);
    p_glClearColor(r, g, b, 0.0f);
    p_glClearStencil(0);
    // glClear obeys the stencil write mask, so a mask left by earlier drawing would keep old bits.
    p_glStencilMask(0xFF);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// Writes two triangles, six x, y pairs, that share the diagonal from top right to bottom left.
void quad_vertices(float* q, float x0, float y0, float x1, float y1)
{
    const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    std::copy(v, v + 12, q);
}

}  // namespace

// The corners to draw for a walked triangle: its grown shape, else its box.
static int walk_corners(const int* xs, const int* ys, const int* box, float* pos)
{
    // gl_walk_shape gives the number of corners it wrote; at 0 or less the box is used as two
    // triangles, so the caller always gets something to draw.
    const int n = gl_walk_shape(xs, ys, box, pos);
    if (n > 0)
        return n;
    const int corner[6][2] = {{box[0], box[1]}, {box[2], box[1]}, {box[0], box[3]},
                              {box[2], box[1]}, {box[0], box[3]}, {box[2], box[3]}};
    for (int i = 0; i < 6; ++i)
        pos[i * 2] = (float)corner[i][0], pos[i * 2 + 1] = (float)corner[i][1];
    return 6;
}

// Without a working GL rasteriser the software one is the only one drawing, so the answer is then
// always 1.
int cpu_raster_required()
{
    if (!s_raster_ok)
        return 1;
    return cpu_vram_authoritative();
}

void gpu_fill(int x, int y, int w, int h, uint16_t c)
{
    if (!gl_make_ours_current())
        return;
    if (w <= 0 || h <= 0)
        return;
    // Queued primitives and pending uploads came before this fill and must reach the target first,
    // or they would later be drawn over it.
    flush_batches(10);
    flush_cpu_upload();
    float r, g, b;
    c5_to_float(c, &r, &g, &b);
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    // A fill past an edge wraps to the other side, giving up to four pieces. With x = 1000 and w =
    // 100, 24 columns go at 1000 and the other 76 at 0; pieces without area are skipped.
    const int w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    const int pieces[4][4] = {{x, y, w1, h1}, {0, y, w - w1, h1}, {x, 0, w1, h - h1}, {0, 0, w - w1, h - h1}};
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    glcap_enable(GL_SCISSOR_TEST);
    // glClear obeys the colour mask too, so each channel has to be writable, alpha included.
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (const auto& p : pieces) {
        if (p[2] <= 0 || p[3] <= 0)
            continue;
        fill_segment(p[0], p[1], p[2], p[3], r, g, b);
        // The rectangles are inclusive at both ends, hence the - 1.
        rect_add(&s_pack_dirty, p[0], p[1], p[0] + p[2] - 1, p[1] + p[3] - 1);
        // When the CPU copy is the authority the software fill has already changed it, so only
        // otherwise is it marked out of date.
        if (!cpu_vram_authoritative())
            rect_add(&s_cpu_dirty, p[0], p[1], p[0] + p[2] - 1, p[1] + p[3] - 1);
        if (s_out_scale > 1)
            rect_add(&s_stencil_stale, p[0], p[1], p[0] + p[2] - 1, p[1] + p[3] - 1);
    }
    hr_end();
    for (const auto& p : pieces)
        if (p[2] > 0 && p[3] > 0)
            hiw_clear_rect(p[0], p[1], p[2], p[3], r, g, b, 0.0f, 0);
    if (!cpu_vram_authoritative())
        s_gpu_dirty = 1;
    coh_record(2, x, y, x + w - 1, y + h - 1);
}

static void copy_pass(int sx, int sy, int dx, int dy, int w, int h);

void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (!gl_make_ours_current())
        return;
    if (w <= 0 || h <= 0)
        return;
    flush_batches(11);
    flush_cpu_upload();
    sx = std::max(sx, 0);
    sy = std::max(sy, 0);
    dx = std::max(dx, 0);
    dy = std::max(dy, 0);
    // Unlike a fill, a copy does not wrap: it is cut where either the source or the destination
    // meets the edge. With sx = 1000 no more than 24 columns are copied.
    w = std::min({w, 1024 - sx, 1024 - dx});
    h = std::min({h, 512 - sy, 512 - dy});
    if (w <= 0 || h <= 0)
        return;
    // The console copies row by row, top to bottom, each row read whole
    // before it is written: a destination below an overlapping source
    // picks up rows it has just written. Bands of dy - sy rows do the same.
    const bool down = dy > sy && dy < sy + h && dx < sx + w && sx < dx + w;
    // With sy = 0, dy = 8 and h = 20 the bands have 8, 8 and 4 rows, and the second reads rows 8
    // to 15 just after the first wrote them, so the pattern repeats. Other copies are one band,
    // which also keeps the step of the loop above 0.
    const int band = down ? dy - sy : h;
    for (int r = 0; r < h; r += band)
        copy_pass(sx, sy + r, dx, dy + r, w, std::min(band, h - r));
    rect_add(&s_pack_dirty, dx, dy, dx + w - 1, dy + h - 1);
    if (!cpu_vram_authoritative()) {
        rect_add(&s_cpu_dirty, dx, dy, dx + w - 1, dy + h - 1);
        s_gpu_dirty = 1;
    }
    if (s_out_scale > 1)
        rect_add(&s_stencil_stale, dx, dy, dx + w - 1, dy + h - 1);
    coh_record(3, sx, sy, sx + w - 1, sy + h - 1);
    coh_record(4, dx, dy, dx + w - 1, dy + h - 1);
}

// One copy through the scratch target, so overlap inside it is safe.
static void copy_pass(int sx, int sy, int dx, int dy, int w, int h)
{
    // The area is first blitted to the corner of the scratch target and then drawn from there as a
    // textured quad, because reading and writing the same texture in one draw is undefined in GL.
    // A quad is used for the second step because a blit could apply neither the mask setting nor
    // the stencil.
    const int S = s_hr_scale;
    if (!scratch_ensure(w * S, h * S))
        return;
    glcap_disable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    p_glBlitFramebuffer(sx * S, sy * S, (sx + w) * S, (sy + h) * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    hr_begin(0);
    glcap_enable(GL_SCISSOR_TEST);
    p_glScissor(dx * S, dy * S, w * S, h * S);
    glcap_disable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glUniform1i(s_u.blit_maskset, s_mask_set);
    p_glUniform1f(s_u.blit_src_div, 1.0f);
    // The scratch picture starts at 0, 0, so subtracting the destination makes the first
    // destination pixel read its first texel.
    p_glUniform2f(s_u.blit_src_off, (float)(-dx * S), (float)(-dy * S));
    float q[12];
    quad_vertices(q, (float)dx, (float)dy, (float)(dx + w), (float)(dy + h));
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
    // The stencil reference is fixed for a whole draw while the mask bit differs by pixel, so the
    // quad is drawn twice, once with the s_mask_set value and once with 1. blit_stp_pass tells the
    // shader which pass is running.
    mask_stencil(s_mask_set);
    p_glUniform1i(s_u.blit_stp_pass, 1);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
    mask_stencil(1);
    p_glUniform1i(s_u.blit_stp_pass, 2);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
    p_glBindVertexArray(0);
    glcap_disable(GL_STENCIL_TEST);
    hr_end();
    // The wide copy gets the same band in the same order, so overlapping bands repeat there as
    // well.
    hiw_mirror_copy(sx, sy, dx, dy, w, h);
}

// The colour plane of an untextured triangle on the target at scale S
// (see GEO_VS): psx_uv_plane's stepped gradients, taken back to the
// integers G they were truncated to, and the base value K with the half
// step and the lift folded in. A channel takes its native value at the
// first sample of each block, where coverage is decided and which the pack
// reads back, and steps on across the block. False without area.
static bool geo_plane(const int* xs, const int* ys, const uint32_t* cs, float* out, int S)
{
    // Colours are split into one array per channel, red from the low byte, because the plane
    // function takes two values at a time. Blue goes alone, passed twice.
    int px[3], py[3], ch[3][3];
    for (int i = 0; i < 3; ++i) {
        px[i] = xs[i] * S, py[i] = ys[i] * S;
        for (int c = 0; c < 3; ++c)
            ch[c][i] = (int)((cs[i] >> (8 * c)) & 0xFF);
    }
    const PsxUvPlane rg = psx_uv_plane(px, py, ch[0], ch[1], true, S);
    const PsxUvPlane bb = psx_uv_plane(px, py, ch[2], ch[2], true, S);
    // Checking one plane is enough: both come from the same corners, so they have area or lack it
    // together.
    if (!rg.valid)
        return false;
    int base = 0;
    // Finds the corner the plane starts from, whose colour is the base value; if neither of the
    // first two matches it is the third.
    while (base < 2 && !(px[base] == rg.x0 && py[base] == rg.y0))
        ++base;
    const int64_t D = 8192 * (int64_t)S;
    const double unit = 4096.0 * S;
    const double gx[3] = {rg.dudx, rg.dvdx, bb.dudx}, gy[3] = {rg.dudy, rg.dvdy, bb.dudy};
    // Splits a value into quotient and remainder because a float is exact only up to 2^24. At
    // scale 32, D is 262144 and 255 * D is already 66846720, but each part fits. The remainder is
    // kept from 0 to D - 1 for negatives too: at scale 1, -1 becomes -1 and 8191.
    auto split = [D](int64_t v, float* q, float* r) {
        int64_t qq = v / D, rr = v % D;
        if (rr < 0)
            rr += D, --qq;
        *q = (float)qq, *r = (float)rr;
    };
    for (int c = 0; c < 3; ++c) {
        const int64_t Gx = std::llround(gx[c] * unit), Gy = std::llround(gy[c] * unit);
        // The 4096 * S is half of D, the half step, and the last S is the lift.
        const int64_t K = D * ch[c][base] + 4096 * (int64_t)S + S;
        split(K, out + c, out + 3 + c);
        split(Gx, out + 6 + c, out + 9 + c);
        split(Gy, out + 12 + c, out + 15 + c);
    }
    out[18] = (float)rg.x0, out[19] = (float)rg.y0;
    return true;
}

// The software walk's edges of a triangle on the target at scale S (see
// GEO_VS): for the long, upper and lower edge the origin, the 32.32
// step's integer part and its fraction's high half, then the three
// fractions' low halves and the end row. Fills the bounding box too.
static void geo_edges(const int* xs, const int* ys, float* out, int* box, int S)
{
    int vx[3], vy[3];
    for (int i = 0; i < 3; ++i)
        vx[i] = xs[i] * S, vy[i] = ys[i] * S;
    auto swap_v = [&](int a, int b) {
        if (vy[a] > vy[b])
            std::swap(vx[a], vx[b]), std::swap(vy[a], vy[b]);
    };
    // These three exchanges sort the corners from top to bottom; corners on the same row are not
    // exchanged.
    swap_v(0, 1), swap_v(0, 2), swap_v(1, 2);
    auto edge = [&](int a, int b, float* e, float* lo) {
        // A flat edge spans no rows, so its step is set to 0 instead of dividing by zero.
        const int64_t step = vy[b] > vy[a] ? psx_edge_step(vx[b] - vx[a], vy[b] - vy[a]) : 0;
        const uint64_t frac = (uint64_t)step & 0xFFFFFFFFu;
        e[0] = (float)vx[a], e[1] = (float)vy[a];
        // The shift rounds down and the fraction is then always positive: a step of -0.5 is stored
        // as -1 and 32768 of 65536. The fraction goes in two 16-bit halves because 32 bits would
        // not fit a float exactly.
        e[2] = (float)(step >> 32), e[3] = (float)(frac >> 16);
        *lo = (float)(frac & 0xFFFF);
    };
    edge(0, 2, out, out + 12);
    edge(0, 1, out + 4, out + 13);
    edge(1, 2, out + 8, out + 14);
    out[15] = (float)vy[2];
    // The box stays in native pixels, unlike the scaled edges, and reaches one pixel further to
    // the left, right and bottom.
    box[0] = std::min({xs[0], xs[1], xs[2]}) - 1, box[1] = std::min({ys[0], ys[1], ys[2]});
    box[2] = std::max({xs[0], xs[1], xs[2]}) + 1, box[3] = std::max({ys[0], ys[1], ys[2]}) + 1;
}

// The vertices of one untextured triangle on a target at scale S, `code`
// holding the mask and dither bits: a walked one as its grown shape or
// bounding box. Returns the count (at most kWalkShapeVerts).
int gl_geo_build(const int* xs, const int* ys, const uint32_t* cs, int walked, int S, float code, float* out)
{
    // A vertex holds position, colour and code in floats 0 to 5, the plane in 6 to 25 and the
    // edges in 26 to 41. The caller's buffer needs room for kWalkShapeVerts vertices even though a
    // triangle that is not walked uses 3.
    constexpr int F = kGeoFloats;
    float v[3 * F] = {};
    float plane[20] = {}, edges[16] = {};
    const bool planar = geo_plane(xs, ys, cs, plane, S);
    int box[4] = {};
    if (walked)
        geo_edges(xs, ys, edges, box, S);
    // The two flags are powers of two above the small mask and dither code, so they can be added
    // and separated again, and the sum stays exact in a float. They say whether the plane and the
    // edges hold data.
    const float a = code + (planar ? 524288.0f : 0.0f) + (walked ? 1048576.0f : 0.0f);
    for (int i = 0; i < 3; ++i) {
        float* p = v + i * F;
        p[0] = (float)xs[i];
        p[1] = (float)ys[i];
        p[2] = (float)(cs[i] & 0xFF) / 255.0f;
        p[3] = (float)((cs[i] >> 8) & 0xFF) / 255.0f;
        p[4] = (float)((cs[i] >> 16) & 0xFF) / 255.0f;
        p[5] = a;
        std::copy(plane, plane + 20, p + 6);
        std::copy(edges, edges + 16, p + 26);
    }
    if (walked) {
        // The grown triangle (or the bounding box), each corner with the
        // first vertex's attributes.
        float pos[kWalkShapeVerts * 2];
        const int nv = walk_corners(xs, ys, box, pos);
        for (int i = 0; i < nv; ++i) {
            std::copy(v, v + F, out + i * F);
            out[i * F + 0] = pos[i * 2];
            out[i * F + 1] = pos[i * 2 + 1];
        }
        return nv;
    }
    std::copy(v, v + 3 * F, out);
    return 3;
}

// Untextured triangle with 24-bit 0xBBGGRR colours per vertex.
static void gpu_geometry(const int* xs, const int* ys, const uint32_t* cs, int semi, int walked)
{
    mark_prim_dirty(xs, ys, 3, 0);
    flush_cpu_upload();
    const float code = (s_mask_set ? 1.0f : 0.0f) + geo_dither_code(0);
    // A triangle with tracked precise vertices is handled completely by this call, so the native
    // path must stop here or it would be drawn twice.
    if (pgxp_geometry_triangle(xs, ys, cs, semi, code))
        return;
    {
        const float p[6] = {(float)xs[0], (float)ys[0], (float)xs[1], (float)ys[1], (float)xs[2], (float)ys[2]};
        pgxp_tri_log_tri('G', 0, semi, p, 2);
    }
    float q[kWalkShapeVerts * kGeoFloats];
    const int nv = gl_geo_build(xs, ys, cs, walked, s_hr_scale, code, q);
    // The plane and edges are computed for one scale. When the wide picture uses another, a second
    // set of vertices is built for it and queued beside the first.
    if (s_hiw && g_wide_cur && s_out_scale != s_hr_scale) {
        float qh[kWalkShapeVerts * kGeoFloats];
        const int nh = gl_geo_build(xs, ys, cs, walked, s_out_scale, code, qh);
        batch_queue_flat(GL_TRIANGLES, q, nv, semi, s_mask_set, 0, qh, nh);
    } else {
        batch_queue_flat(GL_TRIANGLES, q, nv, semi, s_mask_set, 0);
    }
    if (hiw_on())
        hiw_enqueue_prim(0, xs, ys, cs, walked, code, semi, s_mask_set, gl_bloom_class());
}

// Moves each 5-bit channel to the top of a byte without filling the low bits, so 31 becomes 248
// and 0x7FFF becomes 0xF8F8F8.
uint32_t c15_to_24(uint16_t c) { return (uint32_t)((c & 31) << 3) | (uint32_t)(((c >> 5) & 31) << 3) << 8 |
                                        (uint32_t)(((c >> 10) & 31) << 3) << 16; }

void gpu_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2, int semi,
                  int walked)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint32_t cs[3] = {c0, c1, c2};
    gpu_geometry(xs, ys, cs, semi, walked);
}

void gpu_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int semi)
{
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint32_t cs[2] = {c0, c1};
    mark_prim_dirty(xs, ys, 2, 0);
    flush_cpu_upload();
    const float code = (s_mask_set ? 1.0f : 0.0f) + geo_dither_code(1);
    // The software rasteriser's points, a few runs at a time; the same
    // vertices serve every scale, so the wide copy takes them too.
    static float q[256 * kGlLineRunVerts * kGeoFloats];
    // The buffer is static and refilled on each turn, so this function cannot be entered again
    // while it runs, and the loop ends when the walk yields no more vertices.
    GlLineWalk w = gl_line_begin(xs, ys, cs, code);
    for (int nv; (nv = gl_line_next(&w, q, 256 * kGlLineRunVerts)) > 0;)
        batch_queue_flat(GL_TRIANGLES, q, nv, semi, s_mask_set, 1);
    if (hiw_on())
        hiw_enqueue_prim(1, xs, ys, cs, 0, code, semi, s_mask_set, 0);
}

// Splits the rectangle into two triangles along a shared diagonal. They run to x + w and y + h
// because GL leaves out the right and bottom edges, which gives exactly w by h pixels.
void gpu_flat_rect(int x, int y, int w, int h, uint16_t c, int semi)
{
    if (w < 1 || h < 1)
        return;
    const uint32_t c24 = c15_to_24(c);
    const int backdrop = wide_flat_cover_begin(x, w);
    // Axis-aligned: GL's own coverage is the console's.
    gpu_triangle(x, y, c24, x + w, y, c24, x, y + h, c24, semi, 0);
    gpu_triangle(x + w, y, c24, x, y + h, c24, x + w, y + h, c24, semi, 0);
    if (backdrop)
        wide_flat_cover_end(y, h, c, semi);
}

void gpu_textured_triangle(const int* xs, const int* ys, const int* us, const int* vs, const float col[9],
                           uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int rawtex, int semi, const int* lim)
{
    // Raw textures and rectangles are never dithered, whatever the dither bit says.
    const int eligible = s_dither_mode && s_dither_bit && !rawtex && !s_prim_rect;
    int filter = s_prim_smooth ? 3 : s_tex_filter;
    if (filter == 2)
        filter = 0;  // stable sampling needs tracked (precise) primitives
    int32_t limits[4];
    // A rectangle brings limits worked out for the whole sprite; a triangle derives them from its
    // own corners.
    if (lim) {
        std::copy(lim, lim + 4, limits);
    } else {
        psx_uv_tri_limits(xs, ys, us, vs, limits);
    }
    gl_perf_count_prim(1);
    // The low four bits select a column in steps of 64, bit 4 the lower half and bits 7 and 8 the
    // depth. 0x0105 gives x = 320, y = 0 and depth 2, which is 15-bit colour; the reserved value 3
    // is treated the same.
    const int tpx = (texpage & 15) * 64, tpy = (texpage & 16) ? 256 : 0;
    int depth = (texpage >> 7) & 3;
    if (depth == 3)
        depth = 2;
    flush_cpu_upload();
    // Earlier drawing in the sampled page or palette must be visible to the texture fetch. The
    // triangle marks its own pixels only afterwards, so this test sees just what was drawn before
    // it.
    flush_pack_if_sampling(tpx, tpy, depth, clut_x, clut_y);
    mark_prim_dirty(xs, ys, 3, 1);
    // Triangles take the software walk's pixels and stepped values; a
    // sprite's axis-aligned halves are GL's own coverage already.
    uint32_t walk[kTexWalkWords] = {};
    int box[4] = {};
    bool walked = false;
    // Window tiles replay the batch at their own scale: they get a record
    // made at that scale.
    uint32_t walk_tile[kTexWalkWords] = {};
    bool walked_tile = false;
    if (!s_prim_rect) {
        int rgb[9];
        // The walk steps whole numbers from 0 to 255. Rounding restores the byte the caller
        // divided by 255: 128 became 0.50196 and returns as 128.
        for (int k = 0; k < 9; ++k)
            rgb[k] = std::clamp((int)std::lround(col[k] * 255.0f), 0, 255);
        walked = gl_tex_walk_record(xs, ys, us, vs, rgb, walk, box);
        if (walked && (hiw_on() || (s_hiw && g_wide_cur))) {
            int tile_box[4];
            walked_tile = gl_tex_walk_record_at(s_out_scale, xs, ys, us, vs, rgb, walk_tile, tile_box);
        }
    }
    // Packs three facts in one float: 0 for opaque or the blend mode plus 1, then 8 for dither and
    // 16 for a walk record. Mode 1, dithered and walked, gives 2 + 8 + 16 = 26.
    const float semi_code = (float)((semi < 0 ? 0 : semi + 1) + (eligible ? 8 : 0) + (walked ? 16 : 0));
    // The four 5-bit window fields take 20 bits, which a float holds exactly. Since each vertex
    // carries them, the window can change without flushing the batch.
    const float twin = (float)(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
    float v[3 * kTexFloats];
    for (int i = 0; i < 3; ++i) {
        float* p = v + i * kTexFloats;
        p[0] = (float)xs[i];
        p[1] = (float)ys[i];
        // The nudge is 0 except while gpu_textured_rect queues its two halves.
        p[2] = (float)us[i] + s_rect_uv_nudge[0];
        p[3] = (float)vs[i] + s_rect_uv_nudge[1];
        p[4] = col[i * 3 + 0];
        p[5] = col[i * 3 + 1];
        p[6] = col[i * 3 + 2];
        p[7] = 1.0f;
        p[8] = (float)tpx;
        p[9] = (float)tpy;
        p[10] = (float)clut_x;
        p[11] = (float)clut_y;
        p[12] = (float)depth;
        p[13] = rawtex ? 1.0f : 0.0f;
        for (int k = 0; k < 4; ++k)
            p[14 + k] = (float)limits[k];
        p[18] = semi_code;
        p[19] = 0.0f;
        p[20] = twin;
        p[21] = p[22] = p[23] = p[24] = 0.0f;
        p[25] = 0.0f;
        p[26] = (float)filter;
        std::memcpy(p + kTexBaseFloats, walk, sizeof walk);
    }
    // Precise vertices are drawn by GL's own coverage, not the walk.
    int dmode = 0;
    // Taking 16 off the code makes the shader ignore the walk record that is still stored in the
    // vertices. It is done only if the triangle was walked, as otherwise the 16 was never added.
    if (pgxp_textured_vertices(v, semi, &dmode) && walked) {
        walked = walked_tile = false;
        for (int i = 0; i < 3; ++i)
            v[i * kTexFloats + 18] -= 16.0f;
    }
    hd_prepare_draw(v, tpx, tpy, depth, clut_x, clut_y, limits, (uint32_t)twin, semi >= 0);
    if (walked) {
        // The grown triangle (or the bounding box), each corner with the
        // first vertex's attributes.
        float q[kWalkShapeVerts * kTexFloats], pos[kWalkShapeVerts * 2];
        const int nv = walk_corners(xs, ys, box, pos);
        for (int i = 0; i < nv; ++i) {
            std::memcpy(q + i * kTexFloats, v, kTexFloats * sizeof(float));
            q[i * kTexFloats + 0] = pos[i * 2];
            q[i * kTexFloats + 1] = pos[i * 2 + 1];
        }
        // With no wide picture in use one set of vertices is enough.
        if (!hiw_on() && !(s_hiw && g_wide_cur)) {
            batch_queue_tex(q, nv, semi);
            return;
        }
        // The tiles' copy: the same corners (in native pixels), their record.
        float qt[kWalkShapeVerts * kTexFloats];
        std::memcpy(qt, q, (size_t)nv * kTexFloats * sizeof(float));
        for (int i = 0; i < nv; ++i) {
            float* p = qt + i * kTexFloats;
            // The record copied from q belongs to the main scale, so it has to be replaced or,
            // failing that, switched off by its flag.
            if (walked_tile)
                std::memcpy(p + kTexBaseFloats, walk_tile, sizeof walk_tile);
            else
                p[18] -= 16.0f;  // no record at that scale: GL interpolates
        }
        batch_queue_tex(q, nv, semi, qt);
        return;
    }
    batch_queue_tex(v, 3, semi, nullptr, dmode);
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                       uint16_t tp, int semi)
{
    if (w <= 0 || h <= 0)
        return;
    int32_t lim[4];
    psx_uv_rect_limits(u0, v0, u1, v1, lim);
    const int ilim[4] = {lim[0], lim[1], lim[2], lim[3]};
    const float r = (float)s_mod_r / 255.0f, g = (float)s_mod_g / 255.0f, b = (float)s_mod_b / 255.0f;
    const float col[9] = {r, g, b, r, g, b, r, g, b};
    // A fragment samples 1/64 of a native pixel past the pixel's left edge
    // (the position shift): unfiltered, that is taken back.
    const int S = std::max({s_hr_scale, s_out_scale, 1});
    const bool filtered = s_prim_smooth || s_tex_filter == 1 || s_tex_filter == 3;
    // For a sprite of 64 texels over 64 pixels the unfiltered correction is (0 - 64) / (64 * 64),
    // or -1/64 of a texel. A mirrored span turns the sign round with its direction.
    auto nudge = [&](int a0, int a1, int len) {
        const float n = psx_uv_span_nudge(a0, a1, len, S, filtered);
        return filtered ? n : n + (float)(a0 - a1) / (64.0f * (float)len);
    };
    s_rect_uv_nudge[0] = nudge(u0, u1, w);
    s_rect_uv_nudge[1] = nudge(v0, v1, h);
    // This flag and the nudge are read inside gpu_textured_triangle. Both must be reset after the
    // second half, or the next triangle would be drawn shifted and without its walk.
    s_prim_rect = 1;
    {
        const int xs[3] = {x, x + w, x}, ys[3] = {y, y, y + h}, us[3] = {u0, u1, u0}, vs[3] = {v0, v0, v1};
        gpu_textured_triangle(xs, ys, us, vs, col, tp, clut_x, clut_y, s_mod_raw, semi, ilim);
    }
    {
        const int xs[3] = {x + w, x, x + w}, ys[3] = {y, y + h, y + h}, us[3] = {u1, u0, u1}, vs[3] = {v0, v1, v1};
        gpu_textured_triangle(xs, ys, us, vs, col, tp, clut_x, clut_y, s_mod_raw, semi, ilim);
    }
    s_prim_rect = 0;
    s_rect_uv_nudge[0] = s_rect_uv_nudge[1] = 0.0f;
}

namespace {

// The guards before a write: the held picture's kept recipe (a primitive
// writes inside the drawing area only), then the render pass.
int pass_guard_tri(int x0, int y0, int x1, int y1, int x2, int y2)
{
    hold_guard(s_area_x1, s_area_y1, s_area_x2, s_area_y2);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    return pass_guard_prim(xs, ys, 3, 1, 1);
}

// Does the same for a rectangle, given as one point with a size instead of three points with a
// size of 1.
int pass_guard_box(int x, int y, int w, int h)
{
    hold_guard(s_area_x1, s_area_y1, s_area_x2, s_area_y2);
    const int xs[1] = {x}, ys[1] = {y};
    return pass_guard_prim(xs, ys, 1, w, h);
}

// A rectangle write; one past the VRAM's edges wraps, so it may meet any
// part of it.
int write_guard(const char* what, int x, int y, int w, int h)
{
    if (w > 0 && h > 0) {
        if (x < 0 || y < 0 || x + w > 1024 || y + h > 512)
            hold_guard(0, 0, 1023, 511);
        else
            hold_guard(x, y, x + w - 1, y + h - 1);
    }
    // An empty rectangle skips the hold guard but still gets its answer from here.
    return pass_guard_write(what, x, y, w, h);
}

// Both renderers are given the same memory, which is why a software write can later be uploaded by
// GL.
void glb_init(uint16_t* vram)
{
    s_vram = vram;
    sw_renderer_init(vram);
}

void glb_set_scale(int s)
{
    // This only records a request, limited to 1 to 32. glb_scale reports s_out_scale, so the two
    // can differ. The software rasteriser stays at native size.
    s_req_scale = s < 1 ? 1 : s > 32 ? 32 : s;
    sw_renderer_set_scale(1);
}

int glb_scale() { return s_out_scale; }

void glb_set_texture_filter(int b)
{
    // Values outside 0 to 3 turn filtering off.
    s_tex_filter = (b >= 0 && b <= 3) ? b : 0;
    sw_set_texture_filter(b != 0);
}

int glb_texture_filter() { return s_tex_filter; }

void glb_set_semi_transparency(int e, int m)
{
    // No flush is needed here, since each primitive is queued with its own blend argument.
    s_semi_en = e;
    s_semi_mode = m & 3;
    sw_set_semi_transparency(e, m);
}

void glb_set_mask_bits(int s, int c)
{
    // Queued primitives are not tagged with the check setting, so they are drawn before it
    // changes. When the check goes on, pending CPU writes are uploaded first so that the rebuilt
    // stencils include their mask bits. The new values are stored only after the flush.
    if ((c != 0) != (s_mask_check != 0)) {
        flush_batches(12);
        if (c && s_raster_ok) {
            flush_cpu_upload();
            rebuild_mask_stencils();
        }
    }
    s_mask_set = s != 0;
    s_mask_check = c != 0;
    sw_set_mask_bits(s, c);
}

void glb_set_texture_window(uint32_t r)
{
    // The register holds four 5-bit fields, the two masks in the low ten bits and the two offsets
    // above them.
    s_tw_mask_x = r & 31;
    s_tw_mask_y = (r >> 5) & 31;
    s_tw_off_x = (r >> 10) & 31;
    s_tw_off_y = (r >> 15) & 31;
    sw_set_texture_window(r);
}

void glb_set_color_modulation(int r, int g, int b, int raw)
{
    // Used by textured primitives without colours of their own. The values are copied into the
    // vertices when a primitive is queued, so later changes do not affect it.
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_dither(int on)
{
    s_dither_bit = on != 0;
    // The CPU copy draws its own dither when it is the authority.
    sw_set_dither(on);
}

void glb_fill_rect(int x, int y, int w, int h, uint16_t c)
{
    // The guard runs before either copy is changed, so a refused fill leaves them equal.
    if (!write_guard("fill", x, y, w, h))
        return;
    if (cpu_raster_required())
        sw_fill_rect(x, y, w, h, c);
    if (s_raster_ok)
        gpu_fill(x, y, w, h, c);
    pgxp_depth_mark_clear(2);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    // Only the destination is guarded, since the source is merely read.
    if (!write_guard("copy", dx, dy, w, h))
        return;
    if (cpu_raster_required())
        sw_copy_rect(sx, sy, dx, dy, w, h);
    if (s_raster_ok)
        gpu_copy_rect(sx, sy, dx, dy, w, h);
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color)
{
    if (!pass_guard_tri(x0, y0, x1, y1, x2, y2))
        return;
    if (cpu_raster_required())
        sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, color);
    if (s_raster_ok) {
        const uint32_t c = c15_to_24(color);
        // The final 1 requests the software rasteriser's coverage; the halves of a flat rectangle
        // pass 0 instead.
        gpu_triangle(x0, y0, c, x1, y1, c, x2, y2, c, semi_arg(), 1);
    }
    precise_consumed();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2)
{
    if (!pass_guard_tri(x0, y0, x1, y1, x2, y2))
        return;
    if (cpu_raster_required())
        sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    if (s_raster_ok) {
        // Set only for the duration of the call, so a flat triangle that follows is not taken for
        // a shaded one.
        s_prim_shaded = 1;
        gpu_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2, semi_arg(), 1);
        s_prim_shaded = 0;
    }
    precise_consumed();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    if (!pass_guard_tri(x0, y0, x1, y1, x2, y2))
        return;
    if (cpu_raster_required())
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    if (s_raster_ok) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const float r = (float)s_mod_r / 255.0f, g = (float)s_mod_g / 255.0f, b = (float)s_mod_b / 255.0f;
        // There is one modulation colour for the primitive, so the three corners get the same
        // value and the null limits make the triangle compute its own.
        const float col[9] = {r, g, b, r, g, b, r, g, b};
        gpu_textured_triangle(xs, ys, us, vs, col, texpage, clut_x, clut_y, s_mod_raw, semi_arg(), nullptr);
    }
    precise_consumed();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw)
{
    if (!pass_guard_tri(x0, y0, x1, y1, x2, y2))
        return;
    if (cpu_raster_required())
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         texpage, raw);
    if (s_raster_ok) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t cs[3] = {c0, c1, c2};
        float col[9];
        for (int i = 0; i < 3; ++i) {
            // Red is in the low byte and blue in the third. Here the raw flag comes from the
            // argument, not from s_mod_raw.
            col[i * 3 + 0] = (float)(cs[i] & 0xFF) / 255.0f;
            col[i * 3 + 1] = (float)((cs[i] >> 8) & 0xFF) / 255.0f;
            col[i * 3 + 2] = (float)((cs[i] >> 16) & 0xFF) / 255.0f;
        }
        gpu_textured_triangle(xs, ys, us, vs, col, texpage, clut_x, clut_y, raw, semi_arg(), nullptr);
    }
    precise_consumed();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t color)
{
    if (!pass_guard_box(x, y, w, h))
        return;
    if (cpu_raster_required())
        sw_draw_flat_rect(x, y, w, h, color);
    if (s_raster_ok)
        gpu_flat_rect(x, y, w, h, color, semi_arg());
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage)
{
    if (!pass_guard_box(x, y, w, h))
        return;
    if (cpu_raster_required())
        sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    if (s_raster_ok) {
        // GP0(E1h) bits 12 and 13 flip a sprite's texture; X-flipped, the
        // console's first pixel already shows u + 1.
        if (texpage & 0x1000)
            ++u;
        // The software draw above received the original u. For a flipped sprite with u = 15 and w
        // = 16, u is now 16 and u1 is 0, so the columns show texels 16 down to 1.
        const int u1 = (texpage & 0x1000) ? u - w : u + w;
        const int v1 = (texpage & 0x2000) ? v - h : v + h;
        gpu_textured_rect(x, y, w, h, u, v, u1, v1, clut_x, clut_y, texpage, semi_arg());
    }
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage)
{
    if (!pass_guard_box(x, y, w, h))
        return;
    if (cpu_raster_required())
        sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (!s_raster_ok)
        return;
    // The flip changes the coordinates in place, so it has to come after the software call, which
    // is given the unflipped ones together with texpage.
    psx_uv_sprite_flip(texpage, &u0, &v0, &u1, &v1);
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, semi_arg());
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint32_t color)
{
    // The guard takes three points, so the line's end is passed twice.
    if (!pass_guard_tri(x0, y0, x1, y1, x1, y1))
        return;
    if (cpu_raster_required())
        sw_draw_line(x0, y0, x1, y1, color);
    if (s_raster_ok)
        gpu_line(x0, y0, color, x1, y1, color, semi_arg());
}

void glb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1)
{
    if (!pass_guard_tri(x0, y0, x1, y1, x1, y1))
        return;
    if (cpu_raster_required())
        sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    if (s_raster_ok) {
        s_prim_shaded = 1;
        gpu_line(x0, y0, c0, x1, y1, c1, semi_arg());
        s_prim_shaded = 0;
    }
}

int glb_render_display(uint32_t* out, int pitch, int dx, int dy, int dw, int dh)
{
    depth24_upload_policy();
    // The picture is produced from the CPU copy, so GL's drawing has to be brought back first or
    // the result would be out of date.
    ensure_cpu();
    return sw_render_display(out, pitch, dx, dy, dw, dh);
}

int glb_render_display_hires(uint32_t* out, int pitch, int dx, int dy, int dw, int dh)
{
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display_hires(out, pitch, dx, dy, dw, dh);
}

void glb_vram_write(int x, int y, uint16_t px)
{
    // The coordinates are wrapped before the guard sees them, so a single pixel never counts as
    // crossing the edge.
    if (!write_guard("poke", x & 1023, y & 511, 1, 1))
        return;
    depth24_upload_policy();
    x &= 1023;
    y &= 511;
    sw_vram_write(x, y, px);
    // The pixel is only noted here; later drawing uploads pending writes before it uses the
    // target.
    up_add(x, y, x, y);
}

uint16_t glb_vram_read(int x, int y)
{
    depth24_upload_policy();
    // Even a single pixel read needs the CPU copy up to date, so reads between draws can be
    // costly.
    ensure_cpu();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data)
{
    if (!write_guard("upload", x, y, w, h))
        return;
    depth24_upload_policy();
    // The software copy takes the data whatever the display mode; the test that follows decides
    // only about the upload to GL.
    sw_vram_transfer_in(x, y, w, h, data);
    // A movie frame in a 24-bit display stays in the CPU copy.
    if (depth24_transfer_uploads(x, y, w, h))
        up_add_transfer(x, y, w, h);
    coh_record(9, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* data)
{
    depth24_upload_policy();
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, data);
}

void glb_set_draw_area(int x1, int y1, int x2, int y2)
{
    // Queued vertices do not carry the clip area, so they must be drawn while the old one is still
    // in force.
    flush_batches(13);
    // Setting the same area again is not taken as the start of a new depth scene.
    if (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2)
        pgxp_depth_mark_clear(1);
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

// Answers from the software rasteriser, which receives each change made through glb_set_draw_area.
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y)
{
    // As with the drawing area, the batch is emptied before the new offset is stored.
    flush_batches(14);
    s_off_x = x;
    s_off_y = y;
    sw_set_draw_offset(x, y);
}

void glb_set_prim_smooth(int on)
{
    // Bit 0 asks for smooth sampling and bit 1 marks a lit primitive, so 3 sets both. Smooth
    // sampling overrides the chosen texture filter in gpu_textured_triangle.
    s_prim_smooth = on & 1;
    s_prim_lit = (on >> 1) & 1;
}

}  // namespace

extern "C" {

// The entries are matched by position, so their order must follow the fields of GpuRenderBackend.
// The null slots are operations this renderer does not provide.
const GpuRenderBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    glb_wide_feedback_rect,
    depth24_upload_policy,
    glb_set_prim_smooth,
    sw_clear_cache,
    gl_renderer_select_texture_bank,
};

}  // extern "C"
