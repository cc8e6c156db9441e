// Packets are read as the console GPU reads them, word by word from guest
// RAM; anything the presentation cannot reproduce (an unknown command, a
// copy that moves pixels, a packet too short for its command) refuses the
// whole frame rather than drawing a wrong one.
#include "morvane_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/pgxp.h"
#include "gpu/gpu_uv.h"
#include "morvane_hud.h"
#include "morvane_remaster.h"
#include "morvane_world.h"

// The lists of the current walk, shared with the frame pass. Entries below s_ntri and s_nmat are
// valid until the next qz_build resets the counts.
PsxPresentationTriangle s_tris[QZ_MAX_TRIS];
PsxPresentationMaterial s_mats[QZ_MAX_MATS];
float s_tri_m[QZ_MAX_TRIS][2];
uint32_t s_ntri, s_nmat;

namespace {

// Per command: the HUD shift of a screen-space command and its smooth flag.
double s_hud_dx;
int s_mat_smooth;

constexpr int kMaterialWindow = 64;
// A digest of each stored material, compared before the fields.
uint32_t s_mat_hash[QZ_MAX_MATS];
uint32_t s_last_mat;  // the index qz_material returned last

// Mix in nothing here that material_equal does not compare, or equal materials could get different
// digests and be stored twice. The texture version enters cut to 32 bits, so equal digests still
// need the full comparison.
uint32_t material_hash(const PsxPresentationMaterial& m)
{
    uint32_t h = (uint32_t)m.texture_version * 0x9E3779B1u;
    const uint32_t w[] = {m.flags, m.texture_window, (uint32_t)m.texpage << 16 | m.clut_x,
                          (uint32_t)m.clut_y << 16 | (uint16_t)m.semi,
                          (uint32_t)(uint16_t)m.clip[0] << 16 | (uint16_t)m.clip[1],
                          (uint32_t)(uint16_t)m.clip[2] << 16 | (uint16_t)m.clip[3],
                          (uint32_t)m.uv_limits[0] << 16 | m.uv_limits[1],
                          (uint32_t)m.uv_limits[2] << 16 | m.uv_limits[3], m.filter};
    for (uint32_t v : w)
        h = (h ^ v) * 16777619u;
    return h;
}

// Sign-extends the low 11 bits: 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF gives -1. Higher
// bits are ignored, so a packed word can be passed as it is.
int sx11(uint32_t v) { return (int)(v << 21) >> 21; }

uint32_t c24(uint32_t w) { return w & 0xFFFFFFu; }

// floor without the library call; positions are small.
int ifloor(double v)
{
    const int i = (int)v;
    return i - (v < i ? 1 : 0);
}

bool material_equal(const PsxPresentationMaterial& a, const PsxPresentationMaterial& b)
{
    return a.texture_version == b.texture_version && a.flags == b.flags && a.texture_window == b.texture_window &&
           a.texpage == b.texpage && a.clut_x == b.clut_x && a.clut_y == b.clut_y && a.semi == b.semi &&
           std::memcmp(a.clip, b.clip, sizeof a.clip) == 0 &&
           std::memcmp(a.uv_limits, b.uv_limits, sizeof a.uv_limits) == 0 && a.filter == b.filter;
}

void set_texture(const QzView* v, const QzState* st, PsxPresentationMaterial* m, int raw, uint32_t page,
                 uint32_t clut, const int32_t* lim)
{
    // The flags are added to those already set by qz_base_material, so that must run first.
    m->flags |= (uint32_t)PSX_PRESENTATION_MAT_TEXTURED | (raw ? (uint32_t)PSX_PRESENTATION_MAT_RAW : 0u);
    m->texture_version = v->texture;
    m->texpage = (uint16_t)(page & 0x1FFu);
    // The low six bits count steps of 16 pixels and the next nine are the row: 0x3C10 gives x 256
    // and y 240.
    m->clut_x = (uint16_t)((clut & 0x3Fu) << 4);
    m->clut_y = (uint16_t)((clut >> 6) & 0x1FFu);
    m->texture_window = st->twin;
    // Without limits the earlier values stay; qz_rect passes null and sets them per piece.
    if (lim)
        for (int k = 0; k < 4; ++k)
            m->uv_limits[k] = (uint16_t)lim[k];
}

struct Walk {
    const QzView* v;
    QzState* st;
};

int walk_packet(void* user, uint32_t node, uint32_t words, int world)
{
    Walk* w = (Walk*)user;
    // The tag address and the packet's size with its tag word are left in shared variables before
    // the packet is read; the commands start one word after the tag.
    s_tag_addr = node;
    s_tag_bytes = (words + 1) * 4;
    return qz_packet(w->v, w->st, node + 4, words, world);
}

// One line segment as a band one pixel across its minor axis whose middle
// runs through the centre of every pixel the console steps to, from A's
// pixel to B's: corners 0 and 2 at A's end, 1 and 3 at B's.
void line_quad(double ax, double ay, double bx, double by, double* qx, double* qy)
{
    // For a line from (0, 0) to (4, 2), k is 0.5 and the band runs from x 0 to 5. Its middle is
    // 0.25 at the left end and 2.75 at the right, so it passes 0.5 at the centre of column 0 and
    // 2.5 at that of column 4. A line of no length takes this branch with k 0 and becomes one
    // pixel.
    if (std::fabs(bx - ax) >= std::fabs(by - ay)) {
        const double k = bx != ax ? (by - ay) / (bx - ax) : 0.0;
        // The end pixel is included whichever way the line runs, so the larger end is moved out by
        // one.
        const double xa = ax <= bx ? ax : ax + 1, xb = ax <= bx ? bx + 1 : bx;
        auto mid = [&](double x) { return ay + (x - 0.5 - ax) * k + 0.5; };
        qx[0] = qx[2] = xa;
        qx[1] = qx[3] = xb;
        qy[0] = mid(xa) - 0.5;
        qy[2] = mid(xa) + 0.5;
        qy[1] = mid(xb) - 0.5;
        qy[3] = mid(xb) + 0.5;
    } else {
        // No division by zero: this branch needs the y distance to be greater than the x distance.
        const double k = (bx - ax) / (by - ay);
        const double ya = ay <= by ? ay : ay + 1, yb = ay <= by ? by + 1 : by;
        auto mid = [&](double y) { return ax + (y - 0.5 - ay) * k + 0.5; };
        qy[0] = qy[2] = ya;
        qy[1] = qy[3] = yb;
        qx[0] = mid(ya) - 0.5;
        qx[2] = mid(ya) + 0.5;
        qx[1] = mid(yb) - 0.5;
        qx[3] = mid(yb) + 0.5;
    }
}

// The runs of a rectangle's columns (rows) whose texels stay in one
// 256-texel block, as boundaries 0 = b[0] < ... < b[n] = size, starting at
// texel t0 and stepping down when flipped; n, at most 6 for a size of 1023.
int rect_runs(int t0, int size, bool flip, int* b)
{
    int n = 0;
    b[0] = 0;
    // From texel 250 with size 20, six texels remain in the block, so the boundaries are 0, 6 and
    // 20. Flipped from texel 3, four remain (3, 2, 1, 0), then the next block is entered at 255.
    for (int k = 0; k < size && n < 6;) {
        const int t = flip ? t0 - k : t0 + k;
        const int left = flip ? (t & 255) + 1 : 256 - (t & 255);  // texels to the block's edge
        k = std::min(size, k + left);
        b[++n] = k;
    }
    return n;
}

}  // namespace

// One rectangle as two triangles, texel coordinates at its corners.
static void rect_piece(const QzView* v, const PsxPresentationMaterial* m, double x0, double y0, double x1, double y1,
                       int u0, int v0, int u1, int v1, const uint32_t* cs)
{
    // The two triangles share the diagonal from (x1, y0) to (x0, y1), so together they cover the
    // rectangle without overlap.
    const double ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1};
    const float au[3] = {(float)u0, (float)u1, (float)u0}, av[3] = {(float)v0, (float)v0, (float)v1};
    qz_emit(v, m, ax, ay, au, av, cs);
    const double bx[3] = {x1, x0, x1}, by[3] = {y0, y1, y1};
    const float bu[3] = {(float)u1, (float)u0, (float)u1}, bv[3] = {(float)v0, (float)v1, (float)v1};
    qz_emit(v, m, bx, by, bu, bv, cs);
}

int qz_gp0_words(uint32_t op)
{
    // The number of words a command takes, itself included, or -1 when a terminator ends it. The
    // count steers qz_packet to the next command, so a wrong one would make it read data as
    // commands.
    op &= 0xFF;
    if (op == 0x02)
        return 3;
    if (op >= 0x20 && op <= 0x3F) {
        const int n = (op & 8) ? 4 : 3;
        // The command word carries the first colour, so shading adds n - 1 words. A shaded
        // textured quad (0x3C) takes 1 + 4 + 4 + 3 = 12, a flat textured triangle (0x24) 1 + 3 + 3
        // = 7.
        return 1 + n + ((op & 4) ? n : 0) + ((op & 16) ? n - 1 : 0);
    }
    if (op >= 0x40 && op <= 0x5F) {
        if (op & 8)
            return -1;
        return (op & 16) ? 4 : 3;
    }
    // Command word and position, then one word if textured and one if the size is given freely:
    // 0x64 takes 4, the fixed 16-pixel 0x7C takes 3.
    if (op >= 0x60 && op <= 0x7F)
        return 2 + ((op & 4) ? 1 : 0) + (((op >> 3) & 3) == 0 ? 1 : 0);
    if (op >= 0x80 && op <= 0x9F)
        return 4;
    if (op >= 0xA0 && op <= 0xDF)
        return 3;
    return 1;
}

// Adds the drawing offset, takes off the frame buffer's left edge and places the result in the
// centred native part of the output. With offset and base_x equal, wide_off 53 and out_x 0, x 10
// lands at 63, plus any HUD shift.
double qz_x(const QzView* v, const QzState* st, double x)
{
    return v->out_x + v->wide_off + s_hud_dx + (x + st->ofs_x - v->base_x);
}

double qz_y(const QzView* v, const QzState* st, double y) { return v->out_y + (y + st->ofs_y - v->base_y); }

namespace {

// qz_vertex with the precision switch already read: one call per command
// instead of one per vertex.
[[gnu::always_inline]] inline int vertex_at(uint32_t addr, bool precise, double* x, double* y)
{
    const uint32_t word = qz_w(addr);
    const int ix = sx11(word), iy = sx11(word >> 16);
    if (precise) {
        int32_t x16 = 0, y16 = 0;
        uint16_t sz = 0;
        // The whole-pixel position and the raw word go along with the address, so the lookup can
        // be matched to what the packet holds now. Precise values are 16.16 fixed point: 98304 is
        // 1.5.
        if (pgxp_get_precise_vertex(addr, word, ix, iy, &x16, &y16, &sz) > 0) {
            *x = x16 / 65536.0;
            *y = y16 / 65536.0;
            return 1;
        }
    }
    *x = ix;
    *y = iy;
    return 0;
}

}  // namespace

// Returns 1 for a precise position and 0 for the whole pixels of the packet; x and y are set
// either way. Keep it in step with vertex_at, which does the same for polygons.
int qz_vertex(uint32_t addr, double* x, double* y)
{
    const uint32_t word = qz_w(addr);
    const int ix = sx11(word), iy = sx11(word >> 16);
    if (pgxp_active()) {
        int32_t x16 = 0, y16 = 0;
        uint16_t sz = 0;
        if (pgxp_get_precise_vertex(addr, word, ix, iy, &x16, &y16, &sz) > 0) {
            *x = x16 / 65536.0;
            *y = y16 / 65536.0;
            return 1;
        }
    }
    *x = ix;
    *y = iy;
    return 0;
}

void qz_clip(const QzView* v, const QzState* st, int16_t* clip)
{
    const int left = st->area[0], top = st->area[1], right = st->area[2], bottom = st->area[3];
    // A drawing area as wide as the game's screen is opened to the whole output, so that scenery
    // can fill the side margins; a narrower one is a real window and is only moved. With wide_off
    // 53, 0..319 becomes 0..425 while 100..200 becomes 153..253.
    const bool full = left <= v->base_x && right >= v->base_x + v->native_w - 1;
    int x0 = full ? v->out_x : v->out_x + v->wide_off + left - v->base_x;
    int x1 = full ? v->out_x + v->out_w - 1 : v->out_x + v->wide_off + right - v->base_x;
    int y0 = v->out_y + top - v->base_y;
    int y1 = v->out_y + bottom - v->base_y;
    // The bounds are inclusive. An area outside the output ends with its first bound past its
    // last, which means nothing is drawn.
    x0 = std::max(x0, v->out_x);
    y0 = std::max(y0, v->out_y);
    x1 = std::min(x1, v->out_x + v->out_w - 1);
    y1 = std::min(y1, v->out_y + v->out_h - 1);
    clip[0] = (int16_t)x0;
    clip[1] = (int16_t)y0;
    clip[2] = (int16_t)x1;
    clip[3] = (int16_t)y1;
}

void qz_base_material(const QzView* v, const QzState* st, PsxPresentationMaterial* m)
{
    std::memset(m, 0, sizeof *m);
    // The -1 means opaque, since 0 to 3 are the blend modes. The limits below let a texture
    // coordinate use its full 0..255 until set_texture narrows them.
    m->semi = -1;
    if (st->mask_set)
        m->flags |= PSX_PRESENTATION_MAT_SET_MASK;
    if (st->mask_check)
        m->flags |= PSX_PRESENTATION_MAT_CHECK_MASK;
    qz_clip(v, st, m->clip);
    m->uv_limits[2] = m->uv_limits[3] = 255;
}

int qz_is_backdrop(const QzView* v, const QzState* st, const double* xs, const double* ys, int n)
{
    double lo = xs[0], hi = xs[0], ylo = ys[0], yhi = ys[0];
    for (int i = 1; i < n; ++i) {
        lo = std::min(lo, xs[i]);
        hi = std::max(hi, xs[i]);
        ylo = std::min(ylo, ys[i]);
        yhi = std::max(yhi, ys[i]);
    }
    const double left = lo + st->ofs_x - v->base_x, right = hi + st->ofs_x - v->base_x;
    // A shape counts as a backdrop when it reaches within 24 pixels of both native edges and is at
    // least 64 high: 10 to 300 by 100 qualifies, 30 to 320 does not, nor does a full-width bar 63
    // high.
    return left <= 24 && right >= v->native_w - 24 && yhi - ylo >= 64;
}

// Returns the index of an equal stored material or appends a new one. When the table is full it
// sets s_fail and returns 0, which is also a valid index, so callers must test s_fail.
uint32_t qz_material(const PsxPresentationMaterial* m)
{
    // The material handed out last is the newest equal one still in the
    // window whenever it equals m: nothing was appended since, and every
    // newer one differed from it when it was found.
    if (s_last_mat < s_nmat && material_equal(s_mats[s_last_mat], *m))
        return s_last_mat;
    const uint32_t h = material_hash(*m);
    // With 100 materials stored, the search runs from 99 down to 36. An equal one further back is
    // stored again, which costs an entry but bounds the search.
    const uint32_t stop = s_nmat > kMaterialWindow ? s_nmat - kMaterialWindow : 0;
    for (uint32_t i = s_nmat; i > stop; --i)
        if (s_mat_hash[i - 1] == h && material_equal(s_mats[i - 1], *m))
            return s_last_mat = i - 1;
    if (s_nmat >= QZ_MAX_MATS) {
        s_fail = 1;
        return 0;
    }
    s_mats[s_nmat] = *m;
    s_mat_hash[s_nmat] = h;
    return s_last_mat = s_nmat++;
}

void qz_emit(const QzView*, const PsxPresentationMaterial* m, const double* xs, const double* ys, const float* us,
             const float* vs, const uint32_t* cs)
{
    // Too many triangles refuse the whole frame through s_fail; a list cut short is not presented.
    if (s_ntri >= QZ_MAX_TRIS) {
        s_fail = 1;
        return;
    }
    const uint32_t mat = qz_material(m);
    if (s_fail)
        return;
    PsxPresentationTriangle& t = s_tris[s_ntri];
    t.identity = s_ntri;
    t.resource = mat;
    t.flags = PSX_PRESENTATION_TRIANGLE_AFFINE;
    for (int k = 0; k < 3; ++k) {
        PsxPresentationDrawVertex& o = t.vertices[k];
        // Pixel centres become whole coordinates: the presentation GPU, as
        // the VRAM renderers, samples pixel (x, y) at the point (x, y).
        o.x = xs[k] - 0.5;
        o.y = ys[k] - 0.5;
        o.reciprocal_z = 1.0;
        o.uv[0] = us ? us[k] : 0.0f;
        o.uv[1] = vs ? vs[k] : 0.0f;
        // The presentation GPU takes the console's 0..255 vertex colours.
        o.color[0] = (float)(cs[k] & 0xFF);
        o.color[1] = (float)((cs[k] >> 8) & 0xFF);
        o.color[2] = (float)((cs[k] >> 16) & 0xFF);
        o.color[3] = 255.0f;
    }
    // The motion of the current command is stored beside each triangle, under the same index, for
    // qz_prepare to scale later.
    s_tri_m[s_ntri][0] = s_emit_mx;
    s_tri_m[s_ntri][1] = s_emit_my;
    ++s_ntri;
}

int qz_polygon(const QzView* v, QzState* st, uint32_t a, int world)
{
    const uint32_t cmd = qz_w(a);
    const uint32_t op = cmd >> 24;
    const bool quad = op & 8, textured = op & 4, shaded = op & 16, semi = op & 2, raw = textured && (op & 1);
    const int n = quad ? 4 : 3;
    double x[4], y[4];
    int u[4] = {}, vv[4] = {};
    uint32_t col[4];
    uint32_t clut = 0, tpage = st->texpage & 0xFFFFu;
    bool tracked = true;
    uint32_t p = a;
    const bool precise = pgxp_active();
    for (int i = 0; i < n; ++i) {
        // Without shading no colour words lie between the vertices, so p moves on for the command
        // word alone.
        if (i == 0 || !shaded) {
            col[i] = c24(cmd);
            if (i == 0)
                p += 4;
        } else {
            col[i] = c24(qz_w(p));
            p += 4;
        }
        // vertex_at stands on the left of && so that it runs for each vertex; the other way round,
        // one untracked vertex would leave the later positions unset.
        tracked = vertex_at(p, precise, &x[i], &y[i]) && tracked;
        p += 4;
        if (textured) {
            const uint32_t t = qz_w(p);
            p += 4;
            u[i] = (int)(t & 0xFF);
            vv[i] = (int)((t >> 8) & 0xFF);
            // The upper half of the first texture word is the palette and that of the second the
            // texture page; in the others it is unused.
            if (i == 0)
                clut = t >> 16;
            else if (i == 1)
                tpage = t >> 16;
        }
    }
    // A textured polygon changes the page for later commands too, apart from the bits outside
    // 0x9FF, such as dithering. This must come before the return for s_collect, or the two walks
    // would run with different states.
    if (textured)
        st->texpage = (st->texpage & ~0x9FFu) | (tpage & 0x9FFu);
    for (int i = 0; i < n; ++i) {
        if (!shaded)
            col[i] = col[0];
        // Colour 0x80 per channel multiplies a texel by one, so raw texels come out unchanged.
        if (raw)
            col[i] = 0x808080u;
    }
    const bool backdrop = !textured && qz_is_backdrop(v, st, x, y, n);
    double dx = 0, dy = 0;
    if (world && !backdrop) {
        // The key holds what stays the same while a shape moves: command, texture coordinates or
        // colours, page and palette. Positions are left out and passed separately, so a shape can
        // be found again at another place.
        uint32_t key = qz_hash_step(QZ_HASH_START, op);
        for (int i = 0; i < n; ++i)
            key = qz_hash_step(key, textured ? (uint32_t)(u[i] | vv[i] << 8) : col[i]);
        if (textured)
            key = qz_hash_step(key, tpage << 16 | clut);
        if (!textured && !shaded)
            key = qz_hash_step(key, c24(cmd));
        int ix[4], iy[4];
        for (int i = 0; i < n; ++i) {
            ix[i] = ifloor(x[i]);
            iy[i] = ifloor(y[i]);
        }
        qz_world_rec(key, textured, clut, tpage, n, ix, iy, &dx, &dy);
    }
    // The first walk needs the state changes and the records but no triangles; offsets from
    // matching are applied in the second.
    if (s_collect)
        return 1;

    double ox[4], oy[4];
    for (int i = 0; i < n; ++i) {
        ox[i] = qz_x(v, st, x[i] + dx);
        oy[i] = qz_y(v, st, y[i] + dy);
    }
    if (v->wide_off > 0 && backdrop) {
        // The backdrop is stretched about the screen's middle to fill the wide output. With
        // wide_off 53 the centre is 213 and k is 426 / 320, so 53 goes to 0 and 373 to 426.
        const double c = v->out_x + v->wide_off + v->native_w / 2.0;
        const double k = (double)(v->native_w + 2 * v->wide_off) / v->native_w;
        for (int i = 0; i < n; ++i)
            ox[i] = c + (ox[i] - c) * k;
    }
    // The shapes are built with pixel (x, y) covering the square from
    // (x, y) to (x + 1, y + 1), sampled at its centre. The console covers
    // a pixel when its corner point lies inside a polygon, so the polygon
    // moves by half a pixel (rectangles, lines and fills are pixel areas).
    for (int i = 0; i < n; ++i) {
        ox[i] += 0.5;
        oy[i] += 0.5;
    }
    PsxPresentationMaterial base;
    qz_base_material(v, st, &base);
    // A textured polygon blends by its own page word, an untextured one by the page set before it.
    const uint32_t page = textured ? tpage : st->texpage;
    if (semi)
        base.semi = (int16_t)((page >> 5) & 3);
    if ((st->texpage & 0x200u) && (shaded || (textured && !raw)))
        base.flags |= PSX_PRESENTATION_MAT_DITHER;

    static const int kTri[2][3] = {{0, 1, 2}, {1, 2, 3}};
    for (int t = 0; t < (quad ? 2 : 1); ++t) {
        double tx[3], ty[3];
        float fu[3] = {}, fv[3] = {};
        uint32_t tc[3];
        for (int k = 0; k < 3; ++k) {
            const int i = kTri[t][k];
            tx[k] = ox[i];
            ty[k] = oy[i];
            tc[k] = col[i];
        }
        PsxPresentationMaterial m = base;
        if (textured) {
            int xs[3], ys[3], us[3], vs[3];
            for (int k = 0; k < 3; ++k) {
                const int i = kTri[t][k];
                // The texture mapping is worked out from the game's own whole-pixel positions,
                // without the shift in dx and dy, so the texels do not crawl over a shape as it
                // moves.
                xs[k] = ifloor(x[i]);
                ys[k] = ifloor(y[i]);
                us[k] = u[i];
                vs[k] = vv[i];
            }
            int32_t lim[4];
            psx_uv_tri_limits(xs, ys, us, vs, lim);
            set_texture(v, st, &m, raw, page, clut, lim);
            int filter = v->filter;
            // Filter 2 is kept for polygons with a precise position at each vertex; one untracked
            // vertex turns it off for the whole polygon. The smooth flag below overrides either
            // outcome.
            if (filter == 2 && !tracked)
                filter = 0;
            m.filter = (uint8_t)(s_mat_smooth ? 3 : filter);
            // The console's stepped texture plane is linear too: its values
            // at the corners, interpolated, are its values at every pixel.
            const PsxUvPlane plane = psx_uv_plane(xs, ys, us, vs, true);
            for (int k = 0; k < 3; ++k) {
                // Without a valid plane, the corners fall back to the centres of their own texels.
                if (plane.valid) {
                    psx_uv_plane_at(plane, xs[k], ys[k], &fu[k], &fv[k]);
                } else {
                    fu[k] = (float)us[k] + 0.5f;
                    fv[k] = (float)vs[k] + 0.5f;
                }
            }
        }
        qz_emit(v, &m, tx, ty, fu, fv, tc);
    }
    return 1;
}

int qz_rect(const QzView* v, QzState* st, uint32_t a, int world)
{
    const uint32_t cmd = qz_w(a);
    const uint32_t op = cmd >> 24;
    const bool textured = op & 4, raw = textured && (op & 1), semi = op & 2;
    const uint32_t pos = qz_w(a + 4);
    const int x = sx11(pos), y = sx11(pos >> 16);
    int u0 = 0, v0 = 0;
    uint32_t clut = 0;
    uint32_t p = a + 8;
    if (textured) {
        const uint32_t t = qz_w(p);
        p += 4;
        u0 = (int)(t & 0xFF);
        v0 = (int)((t >> 8) & 0xFF);
        clut = t >> 16;
    }
    int w = 0, h = 0;
    switch ((op >> 3) & 3) {
    case 0: {
        const uint32_t size = qz_w(p);
        // Free sizes are cut to 10 bits of width and 9 of height, so a width of 1024 becomes 0.
        // Such an empty rectangle draws nothing but does not refuse the frame.
        w = (int)(size & 0x3FF);
        h = (int)((size >> 16) & 0x1FF);
        break;
    }
    case 1: w = h = 1; break;
    case 2: w = h = 8; break;
    default: w = h = 16; break;
    }
    if (w <= 0 || h <= 0)
        return 1;
    double dx = 0, dy = 0;
    if (world) {
        uint32_t key = qz_hash_step(QZ_HASH_START, cmd);
        key = qz_hash_step(key, (uint32_t)u0 | (uint32_t)v0 << 8 | clut << 16);
        key = qz_hash_step(key, (uint32_t)w | (uint32_t)h << 16);
        // A rectangle carries no page of its own, so the current one goes into the key; the same
        // rectangle under another page is a different picture.
        key = qz_hash_step(key, st->texpage);
        qz_world_rec(key, textured, clut, st->texpage & 0xFFFFu, 1, &x, &y, &dx, &dy);
    }
    if (s_collect)
        return 1;
    const double x0 = qz_x(v, st, x + dx), y0 = qz_y(v, st, y + dy), x1 = x0 + w, y1 = y0 + h;
    const uint32_t c = raw ? 0x808080u : c24(cmd);
    PsxPresentationMaterial m;
    qz_base_material(v, st, &m);
    if (semi)
        m.semi = (int16_t)((st->texpage >> 5) & 3);
    const uint32_t cs[3] = {c, c, c};
    if (!textured) {
        rect_piece(v, &m, x0, y0, x1, y1, 0, 0, 0, 0, cs);
        return 1;
    }
    set_texture(v, st, &m, raw, st->texpage, clut, nullptr);
    m.filter = (uint8_t)(s_mat_smooth ? 3 : 0);
    // X-flipped, the console's first column already shows texel u0 + 1 and
    // steps down from there; Y-flipped rows start at v0 itself.
    const bool fx = st->texpage & 0x1000u, fy = st->texpage & 0x2000u;
    if (fx)
        ++u0;
    // Texel coordinates wrap at the page's 256; the presentation GPU holds
    // them inside the limits instead, so a rectangle whose texels cross a
    // block edge is drawn as pieces that each stay inside one block.
    int xs[8], ys[8];
    const int nx = rect_runs(u0, w, fx, xs), ny = rect_runs(v0, h, fy, ys);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int ka = xs[i], kb = xs[i + 1], ja = ys[j], jb = ys[j + 1];
            // The start is wrapped into one block and the end is reckoned from it without
            // wrapping. With u0 250 and width 20 the pieces run from 250 to 256 and from 0 to 14.
            int pu0 = (fx ? u0 - ka : u0 + ka) & 255, pv0 = (fy ? v0 - ja : v0 + ja) & 255;
            int pu1 = fx ? pu0 - (kb - ka) : pu0 + (kb - ka), pv1 = fy ? pv0 - (jb - ja) : pv0 + (jb - ja);
            int32_t lim[4];
            psx_uv_rect_limits(pu0, pv0, pu1, pv1, lim);
            // The ends move so that pixel centres sample them.
            psx_uv_rect_mirror_offset(&pu0, &pv0, &pu1, &pv1);
            // One material is reused for all pieces; qz_emit copies it, so new limits do not reach
            // pieces already emitted.
            for (int k = 0; k < 4; ++k)
                m.uv_limits[k] = (uint16_t)lim[k];
            rect_piece(v, &m, x0 + ka, y0 + ja, x0 + kb, y0 + jb, pu0, pv0, pu1, pv1, cs);
        }
    return 1;
}

int qz_line(const QzView* v, QzState* st, uint32_t a, uint32_t words, int world)
{
    const uint32_t cmd = qz_w(a);
    const uint32_t op = cmd >> 24;
    const bool poly = op & 8, shaded = op & 16, semi = op & 2;
    const uint32_t end = a + words * 4;  // first address past the packet
    double dx = 0, dy = 0;
    if (world) {
        const uint32_t key = qz_hash_step(QZ_HASH_START, cmd);
        // In a shaded line a colour word stands before the second point, which puts it at word 3
        // instead of 2. A polyline is recorded by its first two points, and the resulting shift
        // applies to all its segments.
        const uint32_t w0 = qz_w(a + 4), w1 = qz_w(a + (shaded ? 12 : 8));
        const int ix[2] = {sx11(w0), sx11(w1)}, iy[2] = {sx11(w0 >> 16), sx11(w1 >> 16)};
        qz_world_rec(key, 0, 0, 0, 2, ix, iy, &dx, &dy);
    }
    if (s_collect)
        return 1;
    PsxPresentationMaterial m;
    qz_base_material(v, st, &m);
    if (semi)
        m.semi = (int16_t)((st->texpage >> 5) & 3);
    // A polyline ends at a word with this bit pattern, such as 0x55555555. In a shaded one it
    // stands where the next colour would be, so the test comes before the colour is used.
    auto ends = [&](uint32_t w) { return poly && (w & 0xF000F000u) == 0x50005000u; };
    uint32_t p = a + 4;
    if (p >= end)
        return 1;
    double x0, y0;
    qz_vertex(p, &x0, &y0);
    p += 4;
    uint32_t c0 = c24(cmd);
    for (;;) {
        uint32_t c1 = c0;
        if (shaded) {
            if (p >= end || ends(qz_w(p)))
                break;
            c1 = c24(qz_w(p));
            p += 4;
        }
        if (p >= end || ends(qz_w(p)))
            break;
        double x1, y1;
        qz_vertex(p, &x1, &y1);
        p += 4;
        const double ax = qz_x(v, st, x0 + dx), ay = qz_y(v, st, y0 + dy);
        const double bx = qz_x(v, st, x1 + dx), by = qz_y(v, st, y1 + dy);
        double qx[4], qy[4];
        line_quad(ax, ay, bx, by, qx, qy);
        const double t0x[3] = {qx[0], qx[1], qx[2]}, t0y[3] = {qy[0], qy[1], qy[2]};
        const uint32_t t0c[3] = {c0, c1, c0};
        qz_emit(v, &m, t0x, t0y, nullptr, nullptr, t0c);
        const double t1x[3] = {qx[1], qx[2], qx[3]}, t1y[3] = {qy[1], qy[2], qy[3]};
        const uint32_t t1c[3] = {c1, c0, c1};
        qz_emit(v, &m, t1x, t1y, nullptr, nullptr, t1c);
        // The end of one segment starts the next, in colour as well as position, so a polyline of
        // four points gives three segments.
        x0 = x1;
        y0 = y1;
        c0 = c1;
        if (!poly || s_fail)
            break;
    }
    return 1;
}

void qz_fill(const QzView* v, uint32_t a)
{
    const uint32_t cmd = qz_w(a), pos = qz_w(a + 4), size = qz_w(a + 8);
    // Fills work in steps of 16 columns: x is rounded down and the width up, so a width of 310
    // fills 320. Positions are frame-buffer ones, and the drawing offset is not added.
    const int x = (int)(pos & 0x3F0u), y = (int)((pos >> 16) & 0x1FFu);
    const int w = (int)(((size & 0x3FFu) + 15) & ~15u), h = (int)((size >> 16) & 0x1FFu);
    if (w == 0 || h == 0)
        return;
    double x0 = v->out_x + v->wide_off + x - v->base_x, x1 = x0 + w;
    const double y0 = v->out_y + y - v->base_y, y1 = y0 + h;
    // A fill across the whole native width also clears the side margins, which would otherwise
    // keep older content; a narrower one stays where it is.
    if (v->wide_off > 0 && x - v->base_x <= 0 && x + w - v->base_x >= v->native_w) {
        x0 = v->out_x;
        x1 = v->out_x + v->out_w;
    }
    // The frame buffer keeps five bits per channel, so the low three are dropped: 0xFF becomes
    // 0xF8.
    const uint32_t c = cmd & 0xF8F8F8u;
    PsxPresentationMaterial m;
    // Built here and not by qz_base_material because a fill ignores the drawing area and the mask
    // settings; the clip is the whole output.
    std::memset(&m, 0, sizeof m);
    m.semi = -1;
    m.clip[0] = (int16_t)v->out_x;
    m.clip[1] = (int16_t)v->out_y;
    m.clip[2] = (int16_t)(v->out_x + v->out_w - 1);
    m.clip[3] = (int16_t)(v->out_y + v->out_h - 1);
    m.uv_limits[2] = m.uv_limits[3] = 255;
    const uint32_t cs[3] = {c, c, c};
    const double ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1};
    qz_emit(v, &m, ax, ay, nullptr, nullptr, cs);
    const double bx[3] = {x1, x0, x1}, by[3] = {y0, y1, y1};
    qz_emit(v, &m, bx, by, nullptr, nullptr, cs);
}

// Returns 0 to refuse the frame. State commands take effect during both walks, while the drawing
// functions themselves stop early when collecting, so the state at any command is the same in
// each.
int qz_packet(const QzView* v, QzState* st, uint32_t a, uint32_t words, int world)
{
    const uint32_t end = a + words * 4;
    while (a < end && !s_fail) {
        const uint32_t w = qz_w(a);
        const uint32_t op = w >> 24;
        const uint32_t left = (end - a) / 4;
        // Cleared for each command, so that the motion of one shape does not pass to the next.
        s_emit_mx = s_emit_my = 0;
        // HUD commands move by whole margins towards the edge they belong to; world commands stay
        // in place.
        s_hud_dx = world ? 0.0 : (double)qz_hud_edge_of(a) * v->wide_off;
        s_mat_smooth = !world && s_hud_smooth;
        int len = qz_gp0_words(op);
        if (op <= 0x1F) {
            if (op == 0x02) {
                if (left < 3)
                    return 0;
                if (!s_collect)
                    qz_fill(v, a);
            }
        } else if (op <= 0x3F) {
            if (left < (uint32_t)len)
                return 0;
            qz_polygon(v, st, a, world);
        } else if (op <= 0x5F) {
            // A polyline's length is not in its command word, so it is taken to fill the rest of
            // the packet.
            if (len < 0)
                len = (int)left;
            qz_line(v, st, a, left, world);
        } else if (op <= 0x7F) {
            if (left < (uint32_t)len)
                return 0;
            qz_rect(v, st, a, world);
        } else if (op == 0x80) {
            // A copy onto itself changes no pixels and can be passed over; the two words compared
            // are source and destination.
            if (left < 4 || qz_w(a + 4) != qz_w(a + 8))
                return 0;
        } else if (op == 0xE1) {
            st->texpage = w & 0x3FFFu;
        } else if (op == 0xE2) {
            st->twin = w & 0xFFFFFu;
        } else if (op == 0xE3) {
            // The corner is packed as 10 bits of x and 9 of y: 0x3C13F gives x 319 and y 240.
            st->area[0] = (int)(w & 0x3FF);
            st->area[1] = (int)((w >> 10) & 0x1FF);
        } else if (op == 0xE4) {
            st->area[2] = (int)(w & 0x3FF);
            st->area[3] = (int)((w >> 10) & 0x1FF);
        } else if (op == 0xE5) {
            // The offsets are signed 11-bit fields, so 0x7FF in the low field means -1 and not
            // 2047.
            st->ofs_x = sx11(w);
            st->ofs_y = sx11(w >> 11);
        } else if (op == 0xE6) {
            st->mask_set = (int)(w & 1);
            st->mask_check = (int)((w >> 1) & 1);
        } else {
            return 0;
        }
        a += (uint32_t)len * 4;
    }
    return s_fail ? 0 : 1;
}

int qz_build(const QzView* v, QzState* st, uint32_t ot)
{
    // The counts are reset, not the arrays, so old entries stay in memory but out of reach. A
    // result of 0 means the lists may be incomplete and must not be rendered.
    s_ntri = s_nmat = 0;
    s_last_mat = 0;
    s_fail = 0;
    Walk w{v, st};
    return qz_walk(ot, walk_packet, &w) && !s_fail;
}
