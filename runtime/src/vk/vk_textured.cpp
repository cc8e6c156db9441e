// Textured triangles and rectangles, and the ordering rules of the batches.
//
// A textured triangle becomes three TexVert of the textured batch. Before
// it is queued, the raw mirror it samples is made current (a pack when the
// page or CLUT row was drawn since the last one) and the batch is flushed
// when its key differs. The batches draw in passes, which reorders
// primitives; that is invisible only when they do not overlap, so exact
// triangle overlap tests decide when primitives may share a batch:
// - semi-transparent batching (on unless PSX_VK_SEMI_BATCH=0): textured
//   semi-transparent triangles of one mode share a batch while none of
//   them overlaps another (at most 128);
// - texture mix (PSX_X_VK_TEXMIX_BATCH=1): untextured triangles may join
//   the textured batch, and each batch may be drawn ahead of the other
//   while their triangles do not overlap;
// - one-pass blending (PSX_X_VK_ONEPASS_BLEND=1, needs dual-source blend
//   and stencil export): every mode in one batch, drawn in segments by a
//   program that blends each fragment by its own mode.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_uv.h"
#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"

namespace vkr {

// s_why counts why a batch was broken: 0 a semi-transparent triangle that could not join, 1
// another blend key or no segment left, 2 mask state or an opaque triangle over a semi-transparent
// one, 3 filter or texture window, 4 and 5 an untextured triangle refused (semi-transparent,
// opaque).
uint32_t s_why[6], s_semi_joined, s_semi_isolated;
// In order: untextured triangles written into the textured batch, overlap tests that let a waiting
// batch stay, and flushes forced because one failed.
uint32_t s_mix_merged, s_mix_kept, s_mix_forced;
uint32_t s_op_prims, s_op_flushes, s_op_segs;
uint32_t s_op_miss[6];

namespace {

// Three vertices with their bounding box, kept together so that the cheap box test can come before
// the exact one.
struct BoTri {
    float x[3], y[3];
    float bx0, by0, bx1, by1;
};
using SemiTri = BoTri;

// The triangles of one waiting batch. The ux/uy box encloses each added triangle, including those
// beyond the 256 stored. `unknown` says that the stored ones are not the full story, and `set`
// that the box holds a value.
struct BoList {
    BoTri t[256];
    uint8_t edge_ok[256];
    int n, unknown, set;
    float ux0, uy0, ux1, uy1;
};

// A run of vertices in the batch, counted from its start, that share the same state. Kind 0 and
// kind 1 are drawn once with different passes, kind 2 twice. A closed segment accepts no further
// triangles.
struct OpSeg {
    uint32_t first, count;
    int kind, maskset, check, filter, has_tex, closed;
    int twin[4];
};

// Tolerance in pixels. A gap must exceed it to count as separation, so rounding errs towards
// reporting an overlap, which costs a flush and not a wrong picture.
constexpr float kEps = 1.0f / 64.0f;

BoList s_mix_tex, s_mix_geo;
SemiTri s_semi_tris[128];
int s_semi_n;
OpSeg s_op_seg[1024];
int s_op_nseg;

// -1 means that the environment has not been read yet; the first call of the matching *_enabled
// function settles it.
int s_texmix_on = -1, s_onepass_on = -1, s_semi_batch_on = -1;
// Added to a sprite's texture coordinates (set while its halves are made).
float s_uv_nudge[2];
// Live switches wait here, -1 being none, until texmix_enabled or onepass_enabled picks them up
// between primitives.
volatile int s_texmix_req = -1, s_onepass_req = -1;

float fmin3(const float* v) { return std::fmin(v[0], std::fmin(v[1], v[2])); }
float fmax3(const float* v) { return std::fmax(v[0], std::fmax(v[1], v[2])); }

bool first_is(const char* name, char c)
{
    const char* v = std::getenv(name);
    return v && v[0] == c;
}

void bo_tri_make(BoTri* t, const float* x, const float* y)
{
    for (int i = 0; i < 3; ++i) {
        t->x[i] = x[i];
        t->y[i] = y[i];
    }
    t->bx0 = fmin3(x);
    t->by0 = fmin3(y);
    t->bx1 = fmax3(x);
    t->by1 = fmax3(y);
}

// Boxes that merely touch are not apart: with ax1 = 10, a box starting at 10 fails and one
// starting at 10.02 passes, since 10 + 1/64 is about 10.016.
bool boxes_apart(float ax0, float ay0, float ax1, float ay1, const BoTri& b)
{
    return ax1 + kEps < b.bx0 || b.bx1 + kEps < ax0 || ay1 + kEps < b.by0 || b.by1 + kEps < ay0;
}

float area2(const BoTri& t)
{
    return std::fabs((t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]));
}

void project(const BoTri& t, float nx, float ny, float* lo, float* hi)
{
    *lo = *hi = t.x[0] * nx + t.y[0] * ny;
    for (int i = 1; i < 3; ++i) {
        const float p = t.x[i] * nx + t.y[i] * ny;
        *lo = std::fmin(*lo, p);
        *hi = std::fmax(*hi, p);
    }
}

// One vertex of `far` within kEps of `near_end`, and it is a vertex of `other`.
bool point_contact(const BoTri& far, const BoTri& other, float nx, float ny, float near_end)
{
    // Exactly one vertex may lie at the near end. Two would mean that a whole edge lies there,
    // which is no point contact.
    int count = 0, which = -1;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(far.x[i] * nx + far.y[i] * ny - near_end) <= kEps) {
            ++count;
            which = i;
        }
    if (count != 1)
        return false;
    // Compared exactly, without tolerance: the contact counts only when both triangles were given
    // the very same vertex.
    for (int j = 0; j < 3; ++j)
        if (far.x[which] == other.x[j] && far.y[which] == other.y[j])
            return true;
    return false;
}

// 1 separated on an axis, 2 touching at one shared vertex (when asked), 0 neither.
int axis_test(const BoTri& a, const BoTri& b, bool contact)
{
    // Separating axis test: two convex shapes are disjoint if their projections onto the normal of
    // some edge do not meet. The three edges of each triangle supply the six candidates.
    const BoTri* tris[2] = {&a, &b};
    for (const BoTri* t : tris)
        for (int e = 0; e < 3; ++e) {
            const float ex = t->x[(e + 1) % 3] - t->x[e], ey = t->y[(e + 1) % 3] - t->y[e];
            const float len = std::sqrt(ex * ex + ey * ey);
            // Two equal vertices give an edge without direction. Skipping it avoids a division by
            // zero.
            if (len == 0.0f)
                continue;
            // The normal has unit length, so projected distances are in pixels and comparable with
            // kEps.
            const float nx = -ey / len, ny = ex / len;
            float alo, ahi, blo, bhi;
            project(a, nx, ny, &alo, &ahi);
            project(b, nx, ny, &blo, &bhi);
            if (blo > ahi + kEps || alo > bhi + kEps)
                return 1;
            if (contact) {
                if (blo >= ahi && (point_contact(b, a, nx, ny, blo) || point_contact(a, b, nx, ny, ahi)))
                    return 2;
                if (alo >= bhi && (point_contact(a, b, nx, ny, alo) || point_contact(b, a, nx, ny, bhi)))
                    return 2;
            }
        }
    return 0;
}

// Accepts neighbours in a mesh, which touch along an edge and so never pass the gap test. With the
// edge (0,0)-(4,0) and third vertices (0,4) and (0,-4), the cross products are 16 and -16:
// opposite signs, so the triangles lie on either side.
bool opposite_sides_of_shared_edge(const BoTri& a, const BoTri& b)
{
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            // The edge may run in either direction, as neighbours with equal winding traverse it
            // in opposite directions.
            const bool same = (a.x[i] == b.x[j] && a.y[i] == b.y[j] && a.x[i1] == b.x[j1] && a.y[i1] == b.y[j1]) ||
                              (a.x[i] == b.x[j1] && a.y[i] == b.y[j1] && a.x[i1] == b.x[j] && a.y[i1] == b.y[j]);
            if (!same)
                continue;
            const float ex = a.x[i1] - a.x[i], ey = a.y[i1] - a.y[i];
            const float ca = ex * (a.y[i2] - a.y[i]) - ey * (a.x[i2] - a.x[i]);
            // Measured with a's edge and origin, not b's, so that the two signs can be compared
            // directly.
            const float cb = ex * (b.y[j2] - a.y[i]) - ey * (b.x[j2] - a.x[i]);
            if ((ca > 0 && cb < 0) || (ca < 0 && cb > 0))
                return true;
        }
    }
    return false;
}

bool bo_tris_disjoint(const BoTri& a, const BoTri& b, bool shared_edge_ok)
{
    if (boxes_apart(a.bx0, a.by0, a.bx1, a.by1, b))
        return true;
    // A triangle with practically no area gives no dependable axis. Unless the boxes were already
    // apart it is treated as overlapping.
    if (area2(a) < 0.000001f || area2(b) < 0.000001f)
        return false;
    if (axis_test(a, b, shared_edge_ok) != 0)
        return true;
    if (!shared_edge_ok)
        return false;
    return opposite_sides_of_shared_edge(a, b);
}

// Stricter than bo_tris_disjoint with contact allowed: a common edge is accepted, but triangles
// that meet at just one vertex count as overlapping and do not share a batch.
bool semi_tris_disjoint(const SemiTri& a, const SemiTri& b)
{
    if (boxes_apart(a.bx0, a.by0, a.bx1, a.by1, b))
        return true;
    if (area2(a) < 0.000001f || area2(b) < 0.000001f)
        return false;
    if (axis_test(a, b, false) == 1)
        return true;
    return opposite_sides_of_shared_edge(a, b);
}

void bo_list_clear(BoList* l) { l->n = l->unknown = l->set = 0; }

// The box grows before the capacity test, so a candidate outside it is still known to be disjoint
// after the list has overflowed.
void bo_list_add(BoList* l, const BoTri& t, bool edge_ok)
{
    if (!l->set) {
        l->ux0 = t.bx0, l->uy0 = t.by0, l->ux1 = t.bx1, l->uy1 = t.by1;
        l->set = 1;
    } else {
        l->ux0 = std::fmin(l->ux0, t.bx0), l->uy0 = std::fmin(l->uy0, t.by0);
        l->ux1 = std::fmax(l->ux1, t.bx1), l->uy1 = std::fmax(l->uy1, t.by1);
    }
    if (l->n >= 256) {
        l->unknown = 1;
        return;
    }
    l->t[l->n] = t;
    l->edge_ok[l->n] = edge_ok ? 1 : 0;
    ++l->n;
}

// An empty list is disjoint from anything. With `unknown` set, just the box test can succeed, and
// anything inside the box is assumed to overlap. Contact is tolerated when both the candidate and
// the stored triangle allow it.
bool bo_list_disjoint(const BoList& l, const BoTri& cand, bool cand_edge_ok)
{
    if (l.set && boxes_apart(l.ux0, l.uy0, l.ux1, l.uy1, cand))
        return true;
    if (l.unknown)
        return false;
    for (int i = 0; i < l.n; ++i)
        if (!bo_tris_disjoint(l.t[i], cand, cand_edge_ok && l.edge_ok[i]))
            return false;
    return true;
}

bool semi_list_disjoint(const SemiTri& t)
{
    for (int i = 0; i < s_semi_n; ++i)
        if (!semi_tris_disjoint(s_semi_tris[i], t))
            return false;
    return true;
}

void semi_list_add(const SemiTri& t)
{
    if (s_semi_n < 128)
        s_semi_tris[s_semi_n++] = t;
}

bool twin_equal(const int* a)
{
    return a[0] == s_tw_mask_x && a[1] == s_tw_mask_y && a[2] == s_tw_off_x && a[3] == s_tw_off_y;
}

void twin_store(int* a)
{
    a[0] = s_tw_mask_x, a[1] = s_tw_mask_y, a[2] = s_tw_off_x, a[3] = s_tw_off_y;
}

// An untextured triangle ignores filter and texture window, so it can join a segment whatever
// those are. They are compared when both sides are textured, which is also why twin may be null
// for tex = 0.
bool op_seg_needs_new(int kind, int tex, int filter, const int* twin)
{
    if (!s_op_nseg)
        return true;
    const OpSeg& l = s_op_seg[s_op_nseg - 1];
    if (l.closed || l.kind != kind || l.maskset != s_mask_set || l.check != s_mask_check)
        return true;
    if (tex && l.has_tex)
        return l.filter != filter || std::memcmp(l.twin, twin, sizeof l.twin) != 0;
    return false;
}

// Must run before s_tcount is advanced, because a new segment starts at the current count. The
// caller adds its vertices to count. Returns null when the table is full, which callers prevent by
// flushing first.
OpSeg* op_seg_add(int kind, int tex, int filter, const int* twin)
{
    if (op_seg_needs_new(kind, tex, filter, twin)) {
        if (s_op_nseg >= 1024)
            return nullptr;
        OpSeg& s = s_op_seg[s_op_nseg++];
        s = OpSeg{};
        s.first = s_tcount;
        s.kind = kind;
        s.maskset = s_mask_set;
        s.check = s_mask_check;
        // A kind 2 segment is drawn in two passes. Closing it at one triangle makes both passes
        // finish before the next triangle; grouped triangles would get the first pass for the
        // whole group and then the second.
        s.closed = kind == 2;
    }
    OpSeg& s = s_op_seg[s_op_nseg - 1];
    // A segment opened by untextured triangles takes over the filter and window of the first
    // textured one that joins.
    if (tex && !s.has_tex) {
        s.has_tex = 1;
        s.filter = filter;
        std::memcpy(s.twin, twin, sizeof s.twin);
    }
    return &s;
}

// Records the state that later triangles are compared with. It runs when the batch is empty, so
// the semi-transparent list and the segments start afresh as well.
void start_tex_batch(int key_semi)
{
    s_tb_semi = key_semi;
    s_tb_mask = s_mask_set;
    s_tb_check = s_mask_check;
    s_tb_filter = s_texfilter;
    twin_store(s_tb_twin);
    s_semi_n = 0;
    s_tb_has_semi_untex = 0;
    s_tb_modes = s_tb_raw = 0;
    s_op_nseg = 0;
}

void write_untextured(TexVert* v, float x, float y, const float* c, float mode)
{
    std::memset(v, 0, sizeof *v);
    v->v[0] = x, v->v[1] = y;
    v->v[4] = c[0], v->v[5] = c[1], v->v[6] = c[2], v->v[7] = 1.0f;
    v->v[12] = mode;
    v->v[13] = 1.0f;
}

void flush_geo_forced()
{
    ++s_mix_forced;
    flush_geometry();
}

// Width of a 256 texel page in 16-bit VRAM units: four texels per unit at 4 bits give 64, two at 8
// bits give 128, and direct colour gives 256.
int page_width(int depth) { return depth == 0 ? 64 : depth == 1 ? 128 : 256; }
}  // namespace

// Reads the environment once and then applies a pending live request, so that the switch happens
// between primitives and not in the middle of one.
int texmix_enabled(void)
{
    if (s_texmix_on < 0) {
        s_texmix_on = first_is("PSX_X_VK_TEXMIX_BATCH", '1') ? 1 : 0;
        std::fprintf(stderr, "[vktexmix] textured/untextured batch mix %s\n",
                     s_texmix_on ? "ON (PSX_X_VK_TEXMIX_BATCH=1)" : "OFF (PSX_X_VK_TEXMIX_BATCH unset/0)");
    }
    const int req = s_texmix_req;
    if (req >= 0) {
        s_texmix_req = -1;
        if (req && !s_texmix_on) {
            // Not kept while off: nothing is known to be disjoint.
            bo_list_clear(&s_mix_tex);
            bo_list_clear(&s_mix_geo);
            s_mix_tex.unknown = s_mix_geo.unknown = 1;
        }
        s_texmix_on = req ? 1 : 0;
        std::fprintf(stderr, "[vktexmix] textured/untextured batch mix %s (live)\n", s_texmix_on ? "ON" : "OFF");
    }
    return s_texmix_on;
}

int onepass_enabled(void)
{
    const int have = s_cap_dual_src && s_cap_stencil_export;
    if (s_onepass_on < 0) {
        const bool asked = first_is("PSX_X_VK_ONEPASS_BLEND", '1');
        s_onepass_on = asked && have ? 1 : 0;
        std::fprintf(stderr, "[vkonepass] one-pass blended textured batches %s\n",
                     s_onepass_on ? "ON (PSX_X_VK_ONEPASS_BLEND=1)"
                     : asked      ? "OFF (requested, but the device lacks dualSrcBlend/shader_stencil_export)"
                                  : "OFF (PSX_X_VK_ONEPASS_BLEND unset/0)");
    }
    const int req = s_onepass_req;
    if (req >= 0) {
        s_onepass_req = -1;
        const int now = req && have ? 1 : 0;
        // Batches made under the two schemes carry different keys and mode codes, so what is
        // queued is drawn under the old setting before the switch.
        if (now != s_onepass_on)
            flush_tex_batch_at(4282);
        s_onepass_on = now;
        std::fprintf(stderr, "[vkonepass] one-pass blended textured batches %s (live%s)\n", now ? "ON" : "OFF",
                     req && !have ? ", device lacks caps" : "");
    }
    return s_onepass_on;
}

int semi_batch_enabled(void)
{
    if (s_semi_batch_on < 0) {
        s_semi_batch_on = first_is("PSX_VK_SEMI_BATCH", '0') ? 0 : 1;
        std::fprintf(stderr, "[vksemi] batching of non-overlapping semi-transparent prims %s\n",
                     s_semi_batch_on ? "ON" : "OFF (PSX_VK_SEMI_BATCH=0)");
    }
    return s_semi_batch_on;
}

// Unlike texmix_enabled this reads no environment and consumes no request, so asking has no side
// effects. It answers 0 before the first read.
int texmix_is_on(void) { return s_texmix_on > 0; }

int onepass_is_on(void) { return s_onepass_on > 0; }

// Testing the mask bit without setting it rules out one-pass blending, and such primitives take
// the ordinary path.
int onepass_usable(int)
{
    return onepass_enabled() && !(s_mask_check && !s_mask_set);
}

// The code is a multiple of 16 added to the vertex mode, whose base value stays below 16. An 8-bit
// texture (1) with blend mode 2 becomes 49, and an untextured mode 0 triangle becomes 4 + 16 = 20.
int onepass_code(int semi) { return semi == -1 ? 0 : semi == 0 ? 16 : semi == 1 ? 32 : semi == 2 ? 48 : 64; }

// Draws the segments in the order in which they were queued, which preserves the order between
// states that cannot be merged. The pipeline is rebound only when it changes, whereas the push
// constants are sent for each draw.
void onepass_draw_segments(VkCommandBuffer cb, TexPush* push, uint32_t base)
{
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    ++s_op_flushes;
    VkPipeline bound = VK_NULL_HANDLE;
    auto draw = [&](const OpSeg& s, int semipass, int revsub) {
        VkPipeline p = get_pipeline(3, 0, revsub, s.check ? 2 : 0, 0);
        if (p && p != bound) {
            p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
            bound = p;
        }
        push->semipass = semipass;
        p_vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                             sizeof(TexPush), push);
        p_vkCmdDraw(cb, s.count, 1, base + s.first, 0);
    };
    for (int i = 0; i < s_op_nseg; ++i) {
        const OpSeg& s = s_op_seg[i];
        if (!s.count)
            continue;
        ++s_op_segs;
        push->maskset = s.maskset;
        push->check = s.check;
        push->filter = s.filter;
        std::memcpy(push->twin, s.twin, sizeof push->twin);
        if (s.kind == 0) {
            draw(s, 0, 0);
        } else if (s.kind == 1) {
            draw(s, 1, 1);
        } else {
            draw(s, 2, 0);
            draw(s, 1, 1);
        }
    }
    pass_binds_forget();
}

// Decides whether an untextured triangle may go into the textured batch, and sets the merge flags
// that tex_append_untextured reads. An empty batch takes any. Otherwise the mask state must match,
// and then an opaque triangle fits any batch except a one-pass one, a semi-transparent triangle
// only its own mode.
int texmix_untextured_begin(int semi)
{
    if (onepass_usable(semi) && (!s_tcount || s_tb_semi == 8)) {
        s_geo_merge = s_geo_merge_op = 1;
        return 1;
    }
    if (!s_tcount || (s_tb_mask == s_mask_set && s_tb_check == s_mask_check)) {
        if (!s_tcount || (semi < 0 && s_tb_semi != 8) || (semi >= 0 && semi == s_tb_semi)) {
            s_geo_merge = 1;
            return 1;
        }
    }
    ++s_why[semi >= 0 ? 4 : 5];
    if (onepass_enabled())
        ++s_op_miss[(semi < 0 || (s_mask_check && !s_mask_set)) ? 5 : semi];
    return 0;
}

// For a triangle going into the geometry batch while a textured batch waits. If it overlaps that
// batch, the batch is drawn first so that the older triangles stay underneath.
void texmix_untextured_queued(const float* x, const float* y)
{
    BoTri t;
    bo_tri_make(&t, x, y);
    if (s_tcount) {
        if (bo_list_disjoint(s_mix_tex, t, true)) {
            ++s_mix_kept;
        } else {
            ++s_mix_forced;
            flush_tex_batch_at(4549);
        }
    }
    // An empty geometry batch means that the listed triangles were already drawn. This works only
    // if the call comes before the new vertices are counted in s_vcount.
    if (!s_vcount)
        bo_list_clear(&s_mix_geo);
    bo_list_add(&s_mix_geo, t, true);
}

// Mirror image of texmix_untextured_queued: the triangle enters the textured batch, so the waiting
// geometry batch is flushed if it overlaps. The checks that may flush come first, then the batch
// is started if empty, and the vertices are written last.
void tex_append_untextured(const float* x, const float* y, const float (*c)[3])
{
    BoTri t;
    bo_tri_make(&t, x, y);
    const int semi = semi_value();
    const int op = s_geo_merge_op;
    if (s_vcount) {
        if (bo_list_disjoint(s_mix_geo, t, true))
            ++s_mix_kept;
        else
            flush_geo_forced();
    }
    // A semi-transparent batch is drawn in passes, so an opaque triangle in it could land on the
    // wrong side of a blended one. It may join only if it overlaps none of them and the list is
    // not full.
    if (semi < 0 && !op && s_tcount && s_tb_semi >= 0 && s_tb_semi != 8) {
        if (!(s_semi_n < 128 && semi_list_disjoint(t))) {
            ++s_why[2];
            flush_tex_batch_at(4499);
        }
    }
    // In one-pass mode an untextured triangle of blend mode 2 needs a single draw, whereas a
    // textured one of that mode gets kind 2 and two draws.
    const int kind = op ? (semi == 2 ? 1 : 0) : 0;
    if (op && s_tcount && s_op_nseg >= 1024 && op_seg_needs_new(kind, 0, 0, nullptr))
        flush_tex_batch_at(4503);
    tex_ensure_room(3, 4505);
    if (!s_tcount) {
        start_tex_batch(op ? 8 : semi);
        s_tb_has_tex = 0;
        bo_list_clear(&s_mix_tex);
    }
    if (op) {
        if (OpSeg* seg = op_seg_add(kind, 0, 0, nullptr))
            seg->count += 3;
        ++s_op_prims;
    } else if (semi >= 0) {
        semi_list_add(t);
        s_tb_has_semi_untex = 1;
    }
    // Bits match the base modes: 1, 2 and 4 for texture depths 0 to 2, 8 for opaque untextured
    // (mode 3), 16 for semi-transparent untextured (mode 4).
    s_tb_modes |= semi >= 0 ? 16 : 8;
    const float mode = (semi >= 0 ? 4.0f : 3.0f) + (op ? (float)onepass_code(semi) : 0.0f);
    TexVert* v = tex_slot();
    for (int i = 0; i < 3; ++i)
        write_untextured(&v[i], x[i], y[i], c[i], mode);
    s_tcount += 3;
    bo_list_add(&s_mix_tex, t, true);
    ++s_mix_merged;
    // Rounded outwards to whole pixels and clipped to the drawing area, so that a later triangle
    // sampling this region finds it dirty.
    rect_add(&s_pack_dirty, std::max((int)std::floor(t.bx0), s_da_x1), std::max((int)std::floor(t.by0), s_da_y1),
             std::min((int)std::ceil(t.bx1), s_da_x2), std::min((int)std::ceil(t.by1), s_da_y2));
    s_gpu_dirty = 1;
}

// Handles a texture page or palette that was drawn to since the last pack. The queued triangles
// are flushed first so that the pack includes their pixels. A palette is one row of 16 or 256
// entries; depth 2 has none.
void flush_pack_if_sampling(int tpx, int tpy, int depth, int clx, int cly)
{
    if (!s_pack_dirty.set)
        return;
    if (rect_intersects(&s_pack_dirty, tpx, tpy, tpx + page_width(depth) - 1, tpy + 255)) {
        flush_tex_batch_at(3600);
        pack_flush();
    } else if (depth < 2 && rect_intersects(&s_pack_dirty, clx, cly, clx + (depth == 0 ? 15 : 255), cly)) {
        flush_tex_batch_at(3605);
        pack_flush();
    }
}

// The order matters: geometry that this triangle overlaps or samples is drawn, then uploads and
// the mirror are brought up to date, then the batch is flushed if its key differs, and only then
// are vertices written. Changing the batch state before the flush would draw the older triangles
// with the newer settings.
void gpu_textured_triangle(const int* xs, const int* ys, const int* us_in, const int* vs_in, const float* col,
                           uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int rawtex, int semi,
                           const int* lim_in)
{
    if (!s_ready)
        return;
    int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    int32_t lim[4];
    // Limits from the caller are taken as they are, without adjusting the coordinates;
    // gpu_textured_rect relies on that. Otherwise they come from the coordinates, in a variant of
    // their own when s_pq_valid is set.
    if (lim_in) {
        for (int i = 0; i < 4; ++i)
            lim[i] = lim_in[i];
    } else if (s_pq_valid) {
        psx_uv_tri_world_limits(us, vs, lim);
    } else {
        int du, dv;
        psx_uv_tri_dirs(xs, ys, us, vs, &du, &dv);
        psx_uv_tri_limits(xs, ys, us, vs, lim);
        // An axis whose coordinate falls across the screen is shifted by one: u from 16 down to 0
        // becomes 17 down to 1. The limits were computed from the unshifted values, so this has to
        // follow them.
        for (int i = 0; i < 3; ++i) {
            if (du < 0)
                us[i] += 1;
            if (dv < 0)
                vs[i] += 1;
        }
    }
    // For example, texpage 0x95 has low bits 5, giving x = 320, bit 4 set, giving y = 256, and
    // depth 1, which is 8-bit.
    const int tpx = (texpage & 15) * 64, tpy = (texpage & 16) ? 256 : 0;
    int depth = (texpage >> 7) & 3;
    if (depth == 3)
        depth = 2;
    float px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        px[i] = s_pc_valid ? s_pc_x[i] : (float)xs[i];
        py[i] = s_pc_valid ? s_pc_y[i] : (float)ys[i];
    }
    BoTri t;
    bo_tri_make(&t, px, py);
    if (texmix_enabled()) {
        if (s_vcount) {
            const int pw = page_width(depth);
            // Waiting geometry that touches the page or the palette must be drawn even if the
            // triangles themselves are far apart, since this triangle reads those pixels.
            bool touch = s_geo_bbox.set && rect_intersects(&s_geo_bbox, tpx, tpy, tpx + pw - 1, tpy + 255);
            if (!touch && depth < 2 && s_geo_bbox.set)
                touch = rect_intersects(&s_geo_bbox, clut_x, clut_y, clut_x + (depth == 0 ? 15 : 255), clut_y);
            if (touch || !bo_list_disjoint(s_mix_geo, t, !s_pq_valid))
                flush_geo_forced();
            else
                ++s_mix_kept;
        }
    } else {
        flush_geometry();
    }
    flush_cpu_upload();
    flush_pack_if_sampling(tpx, tpy, depth, clut_x, clut_y);
    int twin[4];
    twin_store(twin);
    const int op = onepass_usable(semi);
    if (!op && onepass_enabled())
        ++s_op_miss[semi == 2 ? 4 : 5];
    // Key 8 stands for a one-pass batch of mixed modes; it lies outside the values of semi, so the
    // two kinds never match.
    const int key_semi = op ? 8 : semi;
    bool isolated = false;
    // True when a semi-transparent triangle cannot join what is queued: batching is off, the batch
    // is empty or of another mode, the list has no free place (127 held still leaves one), or it
    // overlaps a member.
    if (semi >= 0 && !op)
        isolated = !(semi_batch_enabled() && s_tcount && s_tb_semi == semi && s_semi_n >= 1 && s_semi_n <= 127 &&
                     semi_list_disjoint(t));
    // Untextured triangles do not depend on filter or window, so a batch holding nothing else
    // adopts this triangle's settings instead of being flushed for a difference.
    if (texmix_enabled() && s_tcount && !s_tb_has_tex) {
        s_tb_filter = s_texfilter;
        twin_store(s_tb_twin);
    }
    const int kind = op ? (semi == 2 ? 2 : 0) : 0;
    if (op) {
        if (s_tcount && (s_tb_semi != 8 || (s_op_nseg >= 1024 && op_seg_needs_new(kind, 1, s_texfilter, twin)))) {
            ++s_why[1];
            flush_tex_batch_at(5067);
        }
    } else if (s_tcount) {
        int why = -1;
        if (isolated)
            why = 0;
        else if (key_semi != s_tb_semi)
            why = 1;
        else if (s_mask_set != s_tb_mask || s_mask_check != s_tb_check)
            why = 2;
        else if (s_texfilter != s_tb_filter || !twin_equal(s_tb_twin))
            why = 3;
        if (why >= 0) {
            ++s_why[why];
            flush_tex_batch_at(5074);
        }
    }
    tex_ensure_room(3, 5077);
    // Taken after the possible flushes, so it tells whether this triangle joined others or began a
    // batch.
    const uint32_t held = s_tcount;
    if (!s_tcount) {
        start_tex_batch(key_semi);
        if (texmix_enabled())
            bo_list_clear(&s_mix_tex);
    }
    if (texmix_enabled())
        bo_list_add(&s_mix_tex, t, !s_pq_valid);
    s_tb_has_tex = 1;
    if (op) {
        if (OpSeg* seg = op_seg_add(kind, 1, s_texfilter, twin))
            seg->count += 3;
        ++s_op_prims;
    } else if (semi >= 0) {
        if (held)
            ++s_semi_joined;
        else
            ++s_semi_isolated;
        semi_list_add(t);
    }
    s_tb_modes |= 1 << depth;
    s_tb_raw |= rawtex ? 2 : 1;
    const float mode = (float)depth + (op ? (float)onepass_code(semi) : 0.0f);
    TexVert* v = tex_slot();
    for (int i = 0; i < 3; ++i) {
        float* f = v[i].v;
        f[0] = px[i], f[1] = py[i];
        f[2] = (float)us[i] + s_uv_nudge[0], f[3] = (float)vs[i] + s_uv_nudge[1];
        f[4] = col[i * 3], f[5] = col[i * 3 + 1], f[6] = col[i * 3 + 2], f[7] = 1.0f;
        f[8] = (float)tpx, f[9] = (float)tpy;
        f[10] = (float)clut_x, f[11] = (float)clut_y;
        f[12] = mode;
        f[13] = rawtex ? 1.0f : 0.0f;
        f[14] = (float)lim[0], f[15] = (float)lim[1], f[16] = (float)lim[2], f[17] = (float)lim[3];
        f[18] = s_pq_valid ? s_pq[i] : 0.0f;
    }
    s_tcount += 3;
    // The dirty area is taken from the integer vertices. With s_pc_valid the drawn positions may
    // have fractions, so the right and bottom edges are widened by one.
    int bx0 = std::min({xs[0], xs[1], xs[2]}), by0 = std::min({ys[0], ys[1], ys[2]});
    int bx1 = std::max({xs[0], xs[1], xs[2]}), by1 = std::max({ys[0], ys[1], ys[2]});
    if (s_pc_valid)
        ++bx1, ++by1;
    rect_add(&s_pack_dirty, std::max(bx0, s_da_x1), std::max(by0, s_da_y1), std::min(bx1, s_da_x2),
             std::min(by1, s_da_y2));
    s_gpu_dirty = 1;
}

// Draws the rectangle as two triangles that share the diagonal from top right to bottom left.
// Lying on opposite sides of it, they pass the overlap test and a semi-transparent sprite can stay
// in one batch. Both halves get the limits of the whole rectangle, so the diagonal does not show
// in the sampling.
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                       uint16_t tp, int semi)
{
    if (w <= 0 || h <= 0)
        return;
    const float m[3] = {s_mod_r / 255.0f, s_mod_g / 255.0f, s_mod_b / 255.0f};
    const float col[9] = {m[0], m[1], m[2], m[0], m[1], m[2], m[0], m[1], m[2]};
    int32_t l32[4];
    psx_uv_rect_limits(u0, v0, u1, v1, l32);
    const int lim[4] = {l32[0], l32[1], l32[2], l32[3]};
    // A fragment samples at the pixel's left edge (see psx_uv_span_nudge).
    s_uv_nudge[0] = psx_uv_span_nudge(u0, u1, w, s_scale, s_texfilter != 0);
    s_uv_nudge[1] = psx_uv_span_nudge(v0, v1, h, s_scale, s_texfilter != 0);
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, ua[3] = {u0, u1, u0}, va[3] = {v0, v0, v1};
    gpu_textured_triangle(xa, ya, ua, va, col, tp, clut_x, clut_y, s_mod_raw, semi, lim);
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, ub[3] = {u1, u0, u1}, vb[3] = {v0, v1, v1};
    gpu_textured_triangle(xb, yb, ub, vb, col, tp, clut_x, clut_y, s_mod_raw, semi, lim);
    // The nudge is added to whatever triangle comes next, so it has to return to zero for ordinary
    // polygons.
    s_uv_nudge[0] = s_uv_nudge[1] = 0.0f;
}

}  // namespace vkr

extern "C" {

// Leaves a request and touches no batch; texmix_enabled applies it. A later call before that
// replaces the earlier one. msg may be null.
int gpu_vk_texmix_live_set(int on, char* msg, int cap)
{
    vkr::s_texmix_req = on ? 1 : 0;
    if (msg && cap > 0)
        std::snprintf(msg, (size_t)cap, "texmix batching %s requested (applied at the next prim)", on ? "ON" : "OFF");
    return 0;
}

int gpu_vk_onepass_live_set(int on, char* msg, int cap)
{
    vkr::s_onepass_req = on ? 1 : 0;
    if (msg && cap > 0)
        std::snprintf(msg, (size_t)cap, "one-pass blend %s requested (applied at the next prim)", on ? "ON" : "OFF");
    return 0;
}

// Takes effect at once, without a request, because the setting only decides whether the next
// triangle may join; what is already queued remains valid either way.
int gpu_vk_semi_batch_live_set(int on, char* msg, int cap)
{
    // Read quietly before first use: the renderer's own first read logs.
    const int was = vkr::s_semi_batch_on >= 0 ? vkr::s_semi_batch_on : !vkr::first_is("PSX_VK_SEMI_BATCH", '0');
    vkr::s_semi_batch_on = on ? 1 : 0;
    if (msg && cap > 0)
        std::snprintf(msg, (size_t)cap, "semi batching %s (was %s)", on ? "ON" : "OFF", was ? "ON" : "OFF");
    return 0;
}

}  // extern "C"
