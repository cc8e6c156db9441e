// The high-resolution window. When the full VRAM surface does not fit at
// the requested scale S (GPU size limit or memory budget), or when
// PSX_GL_HIRES_WINDOW=1 asks for it, VRAM stays at 1x and only displayed
// columns get copies at S: up to four tiles, each a 64-column-aligned
// range with all 512 rows, allocated lazily by the display read-out and
// merged when a new range overlaps or lies between them.
//
// The 1x surface stays the authority for every read of VRAM. Each batch
// drawn into it whose draw area touches a tile is also queued; the queue
// is replayed into every tile it touches when the batches are flushed
// (fills, copies, uploads, read-backs, setting changes), so the uniforms
// the commands depend on are the ones they were drawn with. Textured
// batches replay their own vertices; untextured primitives keep their
// integer vertices and are rebuilt at the tile's scale, so the exact walk
// and colour planes hold in the tile as they do at 1x. Fills, uploads and
// copies are repeated in the tiles directly; a copy takes high-resolution
// pixels when one tile holds its whole source, else the 1x ones.
#include "gl/gl_hiw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_internal.h"
#include "gl/gl_line.h"
#include "gl/gl_renderer.h"
#include "gl/gl_scale.h"

namespace {

// Entries 0 to s_hiw_n - 1 are live and packed; the rest stay zeroed. Tiles can overlap, since the
// last attempt in hiw_ensure places a new one beside the old without merging. That is harmless to
// their contents because replays and direct writes go to each tile they touch.
HiwTile s_hiw_t[4];
// s_hiw_grows counts successful tile allocations. The logged flags limit each kind of refusal
// message to one per hiw_start.
int s_hiw_n, s_hiw_grows, s_hiw_refused_logged, s_hiw_alloc_refused_logged;
GLuint s_hiw_scratch_fbo, s_hiw_scratch_tex;
int s_hiw_scratch_w, s_hiw_scratch_h, s_hiw_scratch_refused_logged;
int s_hiw_viewport_max;  // the driver's viewport width limit

// An untextured primitive as queued: kind (0 triangle, 1 line, 2 triangle
// at sub-pixel positions), walked flag, code, then x, y and colour of
// three vertices, then the codes of the second and third vertex (a
// precise triangle's depths differ per vertex).
constexpr int kPrimFloats = 14;

// One queued draw, replayed once per tile it touches. Its floats are found by index into s_hq_v,
// not by pointer, because the array may move when it grows. The area bounds ax1 and ay1 are
// inclusive. Textures are kept by name, so the queue has to be flushed before their contents
// change.
struct HiCmd {
    uint8_t kind;  // 1 textured batch, 2 untextured primitives, 3 depth clear
    int8_t semi;   // negative: opaque
    uint8_t mask, check;
    int8_t depth, b3d;  // depth mode and bloom class
    GLuint tex, palette, hd_tex;
    int ax0, ay0, ax1, ay1;
    size_t vfirst;
    int vcount;  // textured: vertices; untextured: primitives
};

// The queue arrays only grow: a flush resets the counts and keeps the capacity, and hiw_release
// frees them. s_hq_vn and s_hq_vcap count floats, not vertices.
HiCmd* s_hq;
int s_hq_n, s_hq_cap;
float* s_hq_v;
size_t s_hq_vn, s_hq_vcap;
uint64_t s_hq_cmds, s_hq_flushes;
float* s_hq_build;  // per-tile rebuilt untextured vertices
size_t s_hq_build_cap;

struct PosUniforms {
    GLint shift, xoff, xhalf, hrscale;
};
PosUniforms s_pos_geo, s_pos_tex;

PosUniforms pos_uniforms(GLuint prog)
{
    PosUniforms u;
    u.shift = p_glGetUniformLocation(prog, "u_shift");
    u.xoff = p_glGetUniformLocation(prog, "u_xoff");
    u.xhalf = p_glGetUniformLocation(prog, "u_xhalf");
    u.hrscale = p_glGetUniformLocation(prog, "u_hrscale");
    return u;
}

// Leaves prog bound, since glUniform writes to the current program. A caller that goes on to draw
// must select its own program again.
void set_pos(GLuint prog, const PosUniforms& u, float shift, float xoff, float xhalf, float hrscale)
{
    p_glUseProgram(prog);
    p_glUniform1f(u.shift, shift);
    p_glUniform1f(u.xoff, xoff);
    p_glUniform1f(u.xhalf, xhalf);
    p_glUniform1f(u.hrscale, hrscale);
}

// Discards stale errors so that the glGetError after an allocation reports on that allocation
// alone. The bound of 64 keeps the loop finite if the driver goes on returning errors.
void drain_errors()
{
    for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Accepts a half-built tile, so a failed allocation can be undone with it. The reset also clears
// the column range.
void delete_tile(HiwTile* t)
{
    if (t->fbo)
        p_glDeleteFramebuffers(1, &t->fbo);
    if (t->rb)
        p_glDeleteRenderbuffers(1, &t->rb);
    if (t->tex)
        p_glDeleteTextures(1, &t->tex);
    *t = HiwTile{};
}

// Stencil bit 0 of a tile from the alpha (mask bit) of its colour, over
// the tile's columns [c0, c1).
void tile_stencil_rebuild(const HiwTile* t, int c0, int c1)
{
    const int S = s_out_scale;
    GLuint fb = 0;
    // A temporary framebuffer with the tile's renderbuffer and no colour attachment. The pass
    // samples t->tex, and drawing with that texture attached as the target would be a feedback
    // loop.
    p_glGenFramebuffers(1, &fb);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fb);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->rb);
    if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        p_glViewport(0, 0, (t->x1 - t->x0) * S, 512 * S);
        glcap_enable(GL_SCISSOR_TEST);
        p_glScissor((c0 - t->x0) * S, 0, (c1 - c0) * S, 512 * S);
        glcap_disable(GL_BLEND);
        // Clears and draws touch bit 0 alone. The bit is cleared first, then each fragment the
        // program lets through replaces it with the reference value 1, so rejected fragments keep
        // 0.
        p_glStencilMask(1);
        p_glClearStencil(0);
        p_glClear(GL_STENCIL_BUFFER_BIT);
        glcap_enable(GL_STENCIL_TEST);
        p_glStencilFunc(GL_ALWAYS, 1, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        p_glUseProgram(s_stencil_prog);
        p_glUniform2i(s_u.stencil_off, 0, 0);
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, t->tex);
        // The three vertices carry no attributes, but a core profile still needs some vertex array
        // bound to draw.
        p_glBindVertexArray(s_empty_vao);
        p_glDrawArrays(GL_TRIANGLES, 0, 3);
        p_glBindVertexArray(0);
        glcap_disable(GL_STENCIL_TEST);
        glcap_disable(GL_SCISSOR_TEST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fb);
}

// Creates a tile for columns [nx0, nx1) and retires the tiles whose index bits are set in drop. On
// any failure it returns null and leaves the existing tiles as they were. The queue must be empty
// on entry, as the 1x surface used for the first fill already holds the queued batches; replaying
// them on top would blend semi-transparent ones twice.
HiwTile* hiw_alloc_tile(int nx0, int nx1, uint32_t drop)
{
    const int S = s_out_scale;
    const int W = (nx1 - nx0) * S, H = 512 * S;
    int kept = 0;
    uint64_t bytes = hiw_tile_bytes(nx0, nx1);
    // The budget covers the new tile plus those that stay; tiles in drop are left out because
    // success deletes them.
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(drop & (1u << i))) {
            ++kept;
            bytes += hiw_tile_bytes(s_hiw_t[i].x0, s_hiw_t[i].x1);
        }
    // The new tile needs one of the four slots, so at most three others may stay.
    if (kept >= 4)
        return nullptr;
    // A limit of zero means unknown and is not checked, here and for the budget below. At scale 4,
    // 320 columns need a 1280x2048 texture.
    if (s_gl_max_dim > 0 && (W > s_gl_max_dim || H > s_gl_max_dim))
        return nullptr;
    if (s_vram_budget > 0 && bytes > s_vram_budget)
        return nullptr;
    drain_errors();
    HiwTile t{nx0, nx1, 0, 0, 0};
    p_glGenTextures(1, &t.tex);
    p_glBindTexture(GL_TEXTURE_2D, t.tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glGenRenderbuffers(1, &t.rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    p_glGenFramebuffers(1, &t.fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.rb);
    const bool ok = p_glGetError() == GL_NO_ERROR &&
                    p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        delete_tile(&t);
        if (!s_hiw_alloc_refused_logged) {
            std::printf("tarnwheel: GL high-resolution window %dx%d failed to allocate; that display presents at "
                        "1x\n",
                        W, H);
            s_hiw_alloc_refused_logged = 1;
        }
        return nullptr;
    }
    // Framebuffer blits are clipped by the scissor, so a rectangle left over from earlier drawing
    // would cut the fill short.
    glcap_disable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
    const int hs = s_hr_scale;
    // The whole tile is first filled from the surface, enlarged without filtering, so columns that
    // had no tile hold valid pixels. Sharper pixels from old tiles then go over it, so the two
    // steps can't be swapped.
    p_glBlitFramebuffer(nx0 * hs, 0, nx1 * hs, 512 * hs, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& o = s_hiw_t[i];
        // Takes over the shared columns at full resolution. With a new tile [0,640), an old one
        // [320,640) and S = 4, pixels 0 to 1280 of the old tile land at 1280 to 2560 of the new
        // one.
        const int a = std::max(o.x0, nx0), b = std::min(o.x1, nx1);
        if (a >= b)
            continue;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
        p_glBlitFramebuffer((a - o.x0) * S, 0, (b - o.x0) * S, H, (a - nx0) * S, 0, (b - nx0) * S, H,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Dropped tiles are deleted only now, after their pixels were copied. Survivors move down to
    // close the gaps, so an earlier HiwTile pointer may refer to a different tile afterwards.
    int n = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        if (drop & (1u << i))
            delete_tile(&s_hiw_t[i]);
        else
            s_hiw_t[n++] = s_hiw_t[i];
    }
    // Clears the leftover duplicates of moved entries. Without this, hiw_release would delete the
    // same GL names twice.
    for (int i = n; i < 4; ++i)
        s_hiw_t[i] = HiwTile{};
    s_hiw_t[n] = t;
    s_hiw_n = n + 1;
    ++s_hiw_grows;
    // The blits carried colour only, so the mask bits in the stencil have to be derived from the
    // new alpha.
    tile_stencil_rebuild(&s_hiw_t[n], nx0, nx1);
    std::printf("tarnwheel: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", nx0, nx1, S,
                W, H, (unsigned long long)(hiw_tile_bytes(nx0, nx1) >> 20), s_hiw_n, s_hiw_n == 1 ? "" : "s");
    return &s_hiw_t[n];
}

// Turns the scissor test on but sets no rectangle: the caller must call glScissor before it draws
// or clears.
void tile_bind(const HiwTile& t)
{
    const int S = s_out_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    p_glViewport(0, 0, (t.x1 - t.x0) * S, 512 * S);
    glcap_enable(GL_SCISSOR_TEST);
}

// Returns GL to the neutral state that code outside the replay starts from: tests and blending
// off, nothing bound.
void draw_state_end()
{
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glcap_disable(GL_SCISSOR_TEST);
    p_glUseProgram(0);
    p_glBindVertexArray(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The blit program over a whole tile, sampling src at fragment / div + off.
void blit_begin(const HiwTile& t, GLuint src, float div, float ox, float oy, int maskset)
{
    // Callers then set a scissor, run blit_passes for each rectangle and finish with
    // draw_state_end.
    tile_bind(t);
    glcap_disable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, src);
    p_glUniform1i(s_u.blit_maskset, maskset);
    p_glUniform1f(s_u.blit_src_div, div);
    p_glUniform2f(s_u.blit_src_off, ox, oy);
    // The quad covers every viewport; the scissor says where to draw.
    const float q[12] = {-2, -2, 1026, -2, -2, 514, 1026, -2, -2, 514, 1026, 514};
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
}

// Both mask passes of a blit: texels without the mask bit with `clear_set`
// written to the stencil (or the mask-set rule), then those with it.
void blit_passes(int maskset, int check)
{
    // The stencil reference is fixed for a whole draw call while texels in one rectangle can
    // differ in their mask bit, hence two draws. They cover disjoint texels, so the check in the
    // second is not affected by what the first wrote.
    mask_stencil_ex(maskset, check);
    p_glUniform1i(s_u.blit_stp_pass, 1);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
    mask_stencil_ex(1, check);
    p_glUniform1i(s_u.blit_stp_pass, 2);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Makes room without changing the counts. The command array doubles just once, which is enough
// because callers ask for no more than one command. Floats double until they fit, so 70000 gives
// 131072. When realloc fails, the old array and its capacity remain valid.
bool hq_reserve(int cmds, size_t floats)
{
    if (s_hq_n + cmds > s_hq_cap) {
        const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
        HiCmd* p = static_cast<HiCmd*>(std::realloc(s_hq, sizeof(HiCmd) * (size_t)cap));
        if (!p)
            return false;
        s_hq = p;
        s_hq_cap = cap;
    }
    if (s_hq_vn + floats > s_hq_vcap) {
        size_t cap = s_hq_vcap ? s_hq_vcap : 65536;
        while (cap < s_hq_vn + floats)
            cap *= 2;
        float* p = static_cast<float*>(std::realloc(s_hq_v, sizeof(float) * cap));
        if (!p)
            return false;
        s_hq_v = p;
        s_hq_vcap = cap;
    }
    return true;
}

// Appends a command and records the draw area and mask check as they are now, since both may
// change before the replay. The caller fills in the remaining fields, which start at zero. The
// returned pointer holds only until the next enqueue, which may move the array. Null means nothing
// was added.
HiCmd* hiw_enqueue(int kind, const float* verts, int count, int stride)
{
    const size_t floats = (size_t)count * (size_t)stride;
    if (!hq_reserve(1, floats))
        return nullptr;
    HiCmd* c = &s_hq[s_hq_n++];
    std::memset(c, 0, sizeof *c);
    c->kind = (uint8_t)kind;
    c->vfirst = s_hq_vn;
    c->vcount = count;
    // A depth clear passes a null pointer with no floats, and memcpy must not be given null.
    if (floats)
        std::memcpy(s_hq_v + s_hq_vn, verts, floats * sizeof(float));
    s_hq_vn += floats;
    c->check = (uint8_t)(s_mask_check != 0);
    c->ax0 = s_area_x1, c->ay0 = s_area_y1, c->ax1 = s_area_x2, c->ay1 = s_area_y2;
    ++s_hq_cmds;
    return c;
}

// Growing keeps the vertices already built, so build_prims may call it halfway through a command.
// The buffer can move, so addresses must be taken from s_hq_build again after each call.
bool build_reserve(size_t floats)
{
    if (floats <= s_hq_build_cap)
        return true;
    size_t cap = s_hq_build_cap ? s_hq_build_cap : 65536;
    while (cap < floats)
        cap *= 2;
    float* p = static_cast<float*>(std::realloc(s_hq_build, sizeof(float) * cap));
    if (!p)
        return false;
    s_hq_build = p;
    s_hq_build_cap = cap;
    return true;
}

// The untextured primitives of a command at the tile's scale, their
// columns taken relative to the tile. Returns the vertex count.
int build_prims(const HiCmd& c, const HiwTile& t)
{
    int nv = 0;
    for (int i = 0; i < c.vcount; ++i) {
        const float* p = s_hq_v + c.vfirst + (size_t)i * kPrimFloats;
        // Reserves the room for one whole shape before writing. If that fails, the vertices built
        // so far are still returned and drawn.
        if (!build_reserve((size_t)(nv + kWalkShapeVerts) * kGeoFloats))
            return nv;
        if ((int)p[0] == 2) {
            // Plain GL coverage and interpolated colour, as on the 1x surface.
            float* o = s_hq_build + (size_t)nv * kGeoFloats;
            std::memset(o, 0, sizeof(float) * 3 * kGeoFloats);
            for (int k = 0; k < 3; ++k) {
                const uint32_t col = (uint32_t)p[9 + k];
                float* q = o + k * kGeoFloats;
                q[0] = p[3 + k] - (float)t.x0;
                q[1] = p[6 + k];
                q[2] = (float)(col & 0xFF) / 255.0f;
                q[3] = (float)((col >> 8) & 0xFF) / 255.0f;
                q[4] = (float)((col >> 16) & 0xFF) / 255.0f;
                // The first vertex takes its code from p[2], the others from the tail of the
                // record: k = 1 reads p[12] and k = 2 reads p[13].
                q[5] = k == 0 ? p[2] : p[11 + k];
            }
            nv += 3;
            continue;
        }
        int xs[3], ys[3];
        uint32_t cs[3];
        for (int k = 0; k < 3; ++k) {
            xs[k] = (int)p[3 + k] - t.x0;
            ys[k] = (int)p[6 + k];
            cs[k] = (uint32_t)p[9 + k];
        }
        if ((int)p[0] == 1) {
            // A line's runs grow the buffer as they come.
            constexpr int kChunk = 256 * kGlLineRunVerts;
            GlLineWalk w = gl_line_begin(xs, ys, cs, p[2]);
            // Takes the line in chunks because its vertex count is not known beforehand. Each
            // round reserves a full chunk past nv, and a return of 0 ends the line. If memory runs
            // out, the line stops at the runs already built.
            while (build_reserve((size_t)(nv + kChunk) * kGeoFloats)) {
                const int n = gl_line_next(&w, s_hq_build + (size_t)nv * kGeoFloats, kChunk);
                if (n == 0)
                    break;
                nv += n;
            }
            continue;
        }
        nv += gl_geo_build(xs, ys, cs, (int)p[1], s_out_scale, p[2], s_hq_build + (size_t)nv * kGeoFloats);
    }
    return nv;
}

// Walks the queue in its original order, because blending, mask checks and depth depend on what
// was drawn before. GL setup waits for the first command that touches the tile, so an untouched
// tile costs just the range tests. prog remembers which program's bindings are in place, 0 meaning
// neither.
void replay_tile(const HiwTile& t)
{
    const int S = s_out_scale, ww = t.x1 - t.x0;
    int started = 0, prog = 0;
    for (int i = 0; i < s_hq_n; ++i) {
        const HiCmd& c = s_hq[i];
        // The stored bounds are inclusive, hence the + 1. An area of columns 0 to 319 against a
        // tile [256,640) gives [256,320), which is 64 columns from the tile's left edge.
        const int cx0 = std::max(c.ax0, t.x0), cx1 = std::min(c.ax1 + 1, t.x1);
        const int cy0 = std::max(c.ay0, 0), cy1 = std::min(c.ay1 + 1, 512);
        if (cx0 >= cx1 || cy0 >= cy1)
            continue;
        if (!started) {
            started = 1;
            tile_bind(t);
            // The wide viewport has to be within the driver's limit, as GL silently clamps larger
            // ones and positions would shift. With a limit of 16384, scale 16 just passes and
            // scale 17 takes the other branch.
            if (1024 * S <= s_hiw_viewport_max) {
                // The full surface's viewport moved left by the tile's
                // origin: positions map to pixels with the same arithmetic
                // as on the full surface, so interpolation agrees exactly.
                p_glViewport(-t.x0 * S, 0, 1024 * S, 512 * S);
                // build_prims has already made untextured columns relative to the tile, so x0 is
                // handed over to bring them back to VRAM columns. Textured vertices are still VRAM
                // columns and need no offset.
                set_pos(s_geo_prog, s_pos_geo, s_shift_hi, (float)t.x0, 512.0f, (float)S);
                set_pos(s_tex_prog, s_pos_tex, s_shift_hi, 0.0f, 512.0f, (float)S);
            } else {
                // Here the viewport is the tile itself, so the offsets are reversed: untextured
                // vertices need none and textured ones lose x0. For a tile [320,640) the half
                // width is 160, and columns 320 to 640 become 0 to 320, spanning the viewport.
                set_pos(s_geo_prog, s_pos_geo, s_shift_hi, 0.0f, (float)ww / 2.0f, (float)S);
                set_pos(s_tex_prog, s_pos_tex, s_shift_hi, (float)-t.x0, (float)ww / 2.0f, (float)S);
            }
            p_glActiveTexture(GL_TEXTURE0);
        }
        p_glScissor((cx0 - t.x0) * S, cy0 * S, (cx1 - cx0) * S, (cy1 - cy0) * S);
        if (c.kind == 3) {
            depth_apply_ex(2, 0, 0);
            depth_clear_draw();
            depth_restore_ex(2, 0, 0);
            continue;
        }
        if (c.kind == 1) {
            // The buffer is bound along with the vertex array because the GL_ARRAY_BUFFER binding
            // is not part of vertex array state, and the upload below goes to whichever buffer is
            // bound.
            if (prog != 1) {
                p_glUseProgram(s_tex_prog);
                p_glBindVertexArray(s_tex_vao);
                p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
                prog = 1;
            }
            p_glActiveTexture(GL_TEXTURE0);
            p_glBindTexture(GL_TEXTURE_2D, c.tex);
            p_glActiveTexture(GL_TEXTURE1);
            p_glBindTexture(GL_TEXTURE_2D, c.palette);
            p_glActiveTexture(GL_TEXTURE2);
            p_glBindTexture(GL_TEXTURE_2D, c.hd_tex ? c.hd_tex : s_up_tex);
            p_glActiveTexture(GL_TEXTURE0);
            p_glUniform1i(s_u.tex_maskset, c.mask);
            // Walked triangles' records hold full-surface pixels; the tile's
            // framebuffer starts at its origin.
            p_glUniform2i(s_u.tex_frag_origin, t.x0 * S, 0);
            p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)c.vcount * kTexFloats * 4, s_hq_v + c.vfirst,
                           GL_STREAM_DRAW);
            depth_apply_ex(c.depth, 1, c.vcount);
            tex_draw_passes_ex(c.vcount, c.semi, c.mask, c.check, 0);
            bcls_draw_passes(1, GL_TRIANGLES, c.vcount, c.b3d);
            depth_restore_ex(c.depth, 1, c.vcount);
            // The same program draws to the full surface, whose origin is 0, so the tile's offset
            // must not stay behind.
            p_glUniform2i(s_u.tex_frag_origin, 0, 0);
        } else {
            // The vertices are rebuilt for each tile, as their columns depend on its origin. The
            // shared build buffer is overwritten by the next command.
            const int nv = build_prims(c, t);
            if (nv == 0)
                continue;
            if (prog != 2) {
                p_glUseProgram(s_geo_prog);
                p_glBindVertexArray(s_geo_vao);
                p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
                prog = 2;
            }
            if (c.semi < 0)
                glcap_disable(GL_BLEND);
            else
                apply_psx_blend(c.semi);
            mask_stencil_ex(c.mask, c.check);
            p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)nv * kGeoFloats * 4, s_hq_build, GL_STREAM_DRAW);
            depth_apply_ex(c.depth, 0, nv);
            p_glDrawArrays(GL_TRIANGLES, 0, nv);
            if (bcls_active()) {
                // The queued codes carry no blend mode: the marking passes
                // take it from the command.
                p_glUniform1i(s_u.geo_semimode, c.semi);
                bcls_draw_passes(0, GL_TRIANGLES, nv, c.b3d);
                p_glUniform1i(s_u.geo_semimode, -1);
                if (c.semi < 0)
                    glcap_disable(GL_BLEND);
                else
                    apply_psx_blend(c.semi);
                mask_stencil_ex(c.mask, c.check);
            }
            depth_restore_ex(c.depth, 0, nv);
        }
    }
}

// Grows each side separately and never shrinks: 256x1024 followed by a request for 1280x512 gives
// 1280x1024. Old contents are lost on growth, which is fine because a copy fills the scratch
// before reading it.
bool scratch_hi_ensure(int w, int h)
{
    if (w <= s_hiw_scratch_w && h <= s_hiw_scratch_h && s_hiw_scratch_fbo)
        return true;
    const int nw = std::max(w, s_hiw_scratch_w), nh = std::max(h, s_hiw_scratch_h);
    // Refused before anything is deleted, so the present scratch remains usable for smaller
    // copies.
    if ((s_gl_max_dim > 0 && (nw > s_gl_max_dim || nh > s_gl_max_dim))) {
        if (!s_hiw_scratch_refused_logged) {
            std::printf("tarnwheel: GL high-resolution copy scratch %dx%d exceeds the GPU limit %d; copying at 1x\n",
                        nw, nh, s_gl_max_dim);
            s_hiw_scratch_refused_logged = 1;
        }
        return false;
    }
    if (s_hiw_scratch_fbo)
        p_glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
    if (s_hiw_scratch_tex)
        p_glDeleteTextures(1, &s_hiw_scratch_tex);
    drain_errors();
    p_glGenTextures(1, &s_hiw_scratch_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_hiw_scratch_tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glGenFramebuffers(1, &s_hiw_scratch_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hiw_scratch_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hiw_scratch_tex, 0);
    const bool ok =
        p_glGetError() == GL_NO_ERROR && p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        if (s_hiw_scratch_fbo)
            p_glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
        if (s_hiw_scratch_tex)
            p_glDeleteTextures(1, &s_hiw_scratch_tex);
        // With names and sizes zeroed, the next call tries the allocation again instead of taking
        // the early return.
        s_hiw_scratch_fbo = s_hiw_scratch_tex = 0;
        s_hiw_scratch_w = s_hiw_scratch_h = 0;
        if (!s_hiw_scratch_refused_logged) {
            std::printf("tarnwheel: GL high-resolution copy scratch %dx%d failed to allocate; copying at 1x\n", nw,
                        nh);
            s_hiw_scratch_refused_logged = 1;
        }
        return false;
    }
    s_hiw_scratch_w = nw;
    s_hiw_scratch_h = nh;
    return true;
}

}  // namespace

int hiw_decide(int req, int full_scale, int max_dim, uint64_t budget)
{
    const char* e = std::getenv("PSX_GL_HIRES_WINDOW");
    // Only the first character of the variable is examined.
    if (e && e[0] == '0')
        return 0;
    const int ws = psx_gl_clamp_window_scale(req, 32, max_dim, budget, 320);
    if (e && e[0] == '1')
        return ws;
    // The window must beat what full VRAM can reach. With full VRAM at 4, a window scale of 8
    // returns 8, while 4 returns 0.
    return (ws > 1 && ws > full_scale) ? ws : 0;
}

void hiw_start()
{
    // Resets the counts without deleting GL names, so tiles from an earlier run must have gone
    // through hiw_release. The command and flush totals are not reset and run on across restarts.
    s_hiw_n = s_hiw_grows = 0;
    s_hiw_refused_logged = s_hiw_alloc_refused_logged = s_hiw_scratch_refused_logged = 0;
    s_hq_n = 0;
    s_hq_vn = 0;
    // Uniform locations belong to a linked program and must be looked up again whenever the
    // programs are rebuilt.
    s_pos_geo = pos_uniforms(s_geo_prog);
    s_pos_tex = pos_uniforms(s_tex_prog);
    GLint vp[2] = {0, 0};
    p_glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    s_hiw_viewport_max = vp[0];
    if (s_hiw)
        (void)scratch_hi_ensure(64, 64);
}

// Without a current context the GL names are simply forgotten, while the queue memory is freed in
// both cases. All pointers and capacities return to zero, so the arrays can grow from nothing
// after another start.
void hiw_release(int with_gl)
{
    for (int i = 0; i < 4; ++i) {
        if (with_gl)
            delete_tile(&s_hiw_t[i]);
        s_hiw_t[i] = HiwTile{};
    }
    s_hiw_n = 0;
    if (with_gl && s_hiw_scratch_fbo)
        p_glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
    if (with_gl && s_hiw_scratch_tex)
        p_glDeleteTextures(1, &s_hiw_scratch_tex);
    s_hiw_scratch_fbo = s_hiw_scratch_tex = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
    std::free(s_hq);
    std::free(s_hq_v);
    std::free(s_hq_build);
    s_hq = nullptr;
    s_hq_v = s_hq_build = nullptr;
    s_hq_n = s_hq_cap = 0;
    s_hq_vn = s_hq_vcap = s_hq_build_cap = 0;
}

// Stays false in window mode until the first tile exists, so queueing and mirroring return early
// before then.
int hiw_on() { return s_hiw && s_hiw_n > 0; }
int hiw_tile_count() { return s_hiw_n; }
int hiw_grows() { return s_hiw_grows; }
const HiwTile* hiw_tile(int i) { return (i >= 0 && i < s_hiw_n) ? &s_hiw_t[i] : nullptr; }
uint64_t hiw_commands_total() { return s_hq_cmds; }
uint64_t hiw_flushes_total() { return s_hq_flushes; }

uint64_t hiw_tile_bytes(int x0, int x1) { return psx_gl_window_bytes(s_out_scale, x1 - x0); }

// The whole range must lie in one tile; two neighbours covering it together don't count. The
// pointer goes into the tile array and is good until the next tile allocation.
HiwTile* hiw_tile_holding(int x0, int x1)
{
    for (int i = 0; i < s_hiw_n; ++i)
        if (x0 >= s_hiw_t[i].x0 && s_hiw_t[i].x1 >= x1)
            return &s_hiw_t[i];
    return nullptr;
}

HiwTile* hiw_ensure(int x0, int x1)
{
    if (!s_hiw || !s_raster_ok)
        return nullptr;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, 1024);
    if (x0 >= x1)
        return nullptr;
    // Flushing comes before the lookup so that an existing tile is returned with all queued draws
    // in it, and a new one starts from an empty queue.
    hiw_flush_queue();
    if (HiwTile* t = hiw_tile_holding(x0, x1))
        return t;
    // Widens the range to 64-column bounds: [330,650) becomes [320,704).
    const int a0 = x0 & ~63, a1 = std::min((x1 + 63) & ~63, 1024);
    int nx0 = a0, nx1 = a1, m0 = a0, m1 = a1;
    uint32_t over = 0, all = 0;
    // Collects two ranges in one pass: nx0 to nx1 spans the request and every tile, m0 to m1 the
    // request and just the tiles it overlaps.
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        all |= 1u << i;
        nx0 = std::min(nx0, t.x0), nx1 = std::max(nx1, t.x1);
        if (t.x0 < a1 && a0 < t.x1) {
            over |= 1u << i;
            m0 = std::min(m0, t.x0), m1 = std::max(m1, t.x1);
        }
    }
    // Three attempts, from most to least merging. With tiles [0,320) and [512,832) and a request
    // for [256,384), it tries one tile [0,832), then [0,384) replacing the first tile, then
    // [256,384) beside both.
    HiwTile* t = hiw_alloc_tile(nx0, nx1, all);
    // Skipped when it would repeat another attempt: overlapping every tile equals the first,
    // overlapping none equals the last.
    if (!t && over != 0 && over != all)
        t = hiw_alloc_tile(m0, m1, over);
    if (!t && s_hiw_n > 0)
        t = hiw_alloc_tile(a0, a1, 0);
    if (!t && !s_hiw_refused_logged) {
        std::printf("tarnwheel: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    a0, a1, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
                    (unsigned long long)(s_vram_budget >> 20));
        s_hiw_refused_logged = 1;
    }
    return t;
}

// A cheap test that spares the queue draws no tile can show. Both area bounds are inclusive, and
// an area with no rows touches nothing. replay_tile still clips for each tile.
int hiw_area_touches()
{
    if (s_area_y2 < s_area_y1)
        return 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_area_x2 >= s_hiw_t[i].x0 && s_area_x1 < s_hiw_t[i].x1)
            return 1;
    return 0;
}

void hiw_enqueue_tex(const float* verts, int nverts, int semi, int mask, GLuint bank_tex, GLuint hd_tex,
                     int bank_live_clut, int depth, int b3d)
{
    if (!hiw_on() || nverts <= 0 || !hiw_area_touches())
        return;
    HiCmd* c = hiw_enqueue(1, verts, nverts, kTexFloats);
    if (!c) {
        // The batch is already on the 1x surface: the tiles get it now.
        hiw_flush_queue();
        return;
    }
    c->semi = (int8_t)semi;
    c->mask = (uint8_t)(mask != 0);
    // Without a bank texture, both units read s_raw_tex. With one, a live CLUT still takes the
    // palette from s_raw_tex while the texels come from the bank.
    c->tex = bank_tex ? bank_tex : s_raw_tex;
    c->palette = (bank_tex && !bank_live_clut) ? bank_tex : s_raw_tex;
    c->hd_tex = hd_tex;
    c->depth = (int8_t)depth;
    c->b3d = (int8_t)b3d;
}

namespace {

// Appends to the last untextured command when its state matches.
void enqueue_prim_record(const float* p, int semi, int mask, int depth, int b3d)
{
    if (s_hq_n > 0) {
        // This reference survives the hq_reserve call in the condition, because asking for zero
        // commands never moves the command array. Only the last command may be extended, which
        // keeps the draw order, and its floats must end exactly at s_hq_vn.
        HiCmd& last = s_hq[s_hq_n - 1];
        if (last.kind == 2 && last.semi == semi && last.mask == (mask != 0) && last.check == (s_mask_check != 0) &&
            last.depth == depth && last.b3d == b3d &&
            last.ax0 == s_area_x1 && last.ay0 == s_area_y1 && last.ax1 == s_area_x2 && last.ay1 == s_area_y2 &&
            last.vfirst + (size_t)last.vcount * kPrimFloats == s_hq_vn && hq_reserve(0, kPrimFloats)) {
            std::memcpy(s_hq_v + s_hq_vn, p, sizeof(float) * kPrimFloats);
            s_hq_vn += kPrimFloats;
            ++last.vcount;
            return;
        }
    }
    HiCmd* c = hiw_enqueue(2, p, 1, kPrimFloats);
    if (!c) {
        hiw_flush_queue();
        return;
    }
    c->semi = (int8_t)semi;
    c->mask = (uint8_t)(mask != 0);
    c->depth = (int8_t)depth;
    c->b3d = (int8_t)b3d;
}

}  // namespace

void hiw_enqueue_prim(int line, const int* xs, const int* ys, const uint32_t* cs, int walked, float code, int semi,
                      int mask, int b3d)
{
    if (!hiw_on() || !hiw_area_touches())
        return;
    float p[kPrimFloats] = {(float)line, (float)walked, code};
    // A line repeats its second point as the third vertex. Records keep one size, and the caller's
    // arrays need just two entries for a line.
    const int n = line ? 2 : 3;
    for (int k = 0; k < 3; ++k) {
        const int j = k < n ? k : n - 1;
        p[3 + k] = (float)xs[j];
        p[6 + k] = (float)ys[j];
        // A float holds integers up to 2^24 exactly, so a 24-bit colour such as 0xFFFFFF comes
        // back unchanged when build_prims casts it.
        p[9 + k] = (float)(cs[j] & 0xFFFFFFu);
    }
    p[12] = p[13] = code;
    enqueue_prim_record(p, semi, mask, 0, b3d);
}

void hiw_enqueue_precise_tri(const float* xs, const float* ys, const uint32_t* cs, const float* codes, int semi,
                             int mask, int depth, int b3d)
{
    if (!hiw_on() || !hiw_area_touches())
        return;
    float p[kPrimFloats] = {2.0f, 0.0f, codes[0]};
    for (int k = 0; k < 3; ++k) {
        p[3 + k] = xs[k];
        p[6 + k] = ys[k];
        p[9 + k] = (float)(cs[k] & 0xFFFFFFu);
    }
    p[12] = codes[1];
    p[13] = codes[2];
    enqueue_prim_record(p, semi, mask, depth, b3d);
}

// Queued rather than done at once, since draws queued earlier must still be tested against the old
// depth values.
void hiw_enqueue_depth_clear()
{
    if (!hiw_on() || !hiw_area_touches())
        return;
    if (!hiw_enqueue(3, nullptr, 0, 0))
        hiw_flush_queue();
}

// Replays both queues and empties this one. It must run before anything that changes VRAM,
// textures or settings the queued draws rely on. When there was work, it ends with no program,
// vertex array or framebuffer bound, so callers have to bind their own afterwards.
void hiw_flush_queue()
{
    if (s_hq_n == 0 && !wide_queue_pending())
        return;
    // Without the context the queue is kept as it is, to be replayed by a later flush.
    if (!gl_make_ours_current())
        return;
    ++s_hq_flushes;
    if (hiw_on() && s_hq_n)
        for (int i = 0; i < s_hiw_n; ++i)
            replay_tile(s_hiw_t[i]);
    wide_queue_replay();
    // The replay left both programs set up for a tile. The 1x surface uses the same programs, so
    // its scale and full-width mapping are put back, after the wide queue has run as well.
    set_pos(s_geo_prog, s_pos_geo, s_shift_hr, 0.0f, 512.0f, (float)s_hr_scale);
    set_pos(s_tex_prog, s_pos_tex, s_shift_hr, 0.0f, 512.0f, (float)s_hr_scale);
    draw_state_end();
    s_hq_n = 0;
    s_hq_vn = 0;
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b, float a, int stencil)
{
    if (!hiw_on() || w < 1 || h < 1)
        return;
    // Queued draws came before this fill and must reach the tiles first, or they would reappear on
    // top of it.
    hiw_flush_queue();
    const int S = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        const int c0 = std::max(x, t.x0), c1 = std::min(x + w, t.x1);
        if (c0 >= c1)
            continue;
        tile_bind(t);
        p_glScissor((c0 - t.x0) * S, y * S, (c1 - c0) * S, h * S);
        // glClear obeys the colour and stencil write masks, so both are opened fully. Depth is not
        // cleared.
        p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        p_glClearColor(r, g, b, a);
        p_glClearStencil(stencil);
        p_glStencilMask(0xFF);
        p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    draw_state_end();
}

void hiw_mirror_uploads(const DirtyRect* rects, int n)
{
    if (!hiw_on() || n < 1)
        return;
    hiw_flush_queue();
    const int S = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        int drew = 0;
        for (int k = 0; k < n; ++k) {
            const DirtyRect& r = rects[k];
            // Upload rectangles have inclusive ends, hence the + 1 here and in the height below.
            const int c0 = std::max(r.x0, t.x0), c1 = std::min(r.x1 + 1, t.x1);
            if (c0 >= c1)
                continue;
            if (!drew) {
                // Dividing by S turns tile pixels into VRAM columns and x0 moves them to the
                // tile's place. At S = 4 in a tile starting at 320, pixel 10 reads column 322.
                blit_begin(t, s_up_tex, (float)S, (float)t.x0, 0.0f, 0);
                drew = 1;
            }
            p_glScissor((c0 - t.x0) * S, r.y0 * S, (c1 - c0) * S, (r.y1 - r.y0 + 1) * S);
            // Uploads are mirrored with mask setting and mask checking both off; the mask bit
            // comes from the uploaded texels alone.
            blit_passes(0, 0);
        }
        if (drew)
            draw_state_end();
    }
}

void hiw_mirror_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    if (!hiw_on() || w < 1 || h < 1)
        return;
    hiw_flush_queue();
    const int S = s_out_scale;
    // High-resolution source pixels when one tile holds the whole source;
    // the 1x scratch (the staged source at its origin) otherwise.
    const HiwTile* src = hiw_tile_holding(sx, sx + w);
    // The source goes through a scratch because it may lie in a tile that is about to be written,
    // and GL doesn't define sampling a texture while drawing to it. It also gives every
    // destination tile the pixels from before the copy.
    if (src && scratch_hi_ensure(w * S, h * S)) {
        glcap_disable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src->fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
        p_glBlitFramebuffer((sx - src->x0) * S, sy * S, (sx - src->x0 + w) * S, (sy + h) * S, 0, 0, w * S, h * S,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else {
        // From here on a null src selects the 1x scratch, also when a tile held the source but the
        // large scratch could not be made.
        src = nullptr;
    }
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        const int c0 = std::max(dx, t.x0), c1 = std::min(dx + w, t.x1);
        if (c0 >= c1)
            continue;
        // Both offsets bring the destination corner to the scratch origin. With S = 4, x0 = 320
        // and dx = 352, pixel 128 reads 128 - 128 = 0 here, and 128 / 4 - 32 = 0 in the 1x case,
        // where the offset is in VRAM units.
        if (src)
            blit_begin(t, s_hiw_scratch_tex, 1.0f, (float)((t.x0 - dx) * S), (float)(-dy * S), s_mask_set);
        else
            blit_begin(t, s_scratch_tex, (float)S, (float)(t.x0 - dx), (float)-dy, s_mask_set);
        p_glScissor((c0 - t.x0) * S, dy * S, (c1 - c0) * S, h * S);
        blit_passes(s_mask_set, s_mask_check);
        draw_state_end();
    }
}

void hiw_rebuild_stencils()
{
    if (!hiw_on())
        return;
    // Queued draws still have to be tested against the stencil they were issued under, and their
    // alpha has to be in the tile before the bits are derived from it.
    hiw_flush_queue();
    for (int i = 0; i < s_hiw_n; ++i)
        tile_stencil_rebuild(&s_hiw_t[i], s_hiw_t[i].x0, s_hiw_t[i].x1);
}
