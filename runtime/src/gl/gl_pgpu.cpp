// The presentation GPU: VRAM snapshots and presentation triangle lists.
//
// A snapshot is a copy of the native VRAM image (the raw 16-bit target) in
// one of 16 pooled textures (64 more for history snapshots), stamped with the VRAM epoch that the upload
// and pack passes advance; while the epoch has not moved, a snapshot asks
// for the same copy again and only counts a reference. Ids never repeat,
// and a slot whose references fall to 0 is free for the next copy (its
// texture is kept). An asynchronous snapshot asked for while the render
// thread records goes through its ring (at most 4 pending of each kind)
// and calls back on the render thread; otherwise it calls back at once.
//
// A render validates the whole call first (counts against 262,144
// triangles and 65,536 materials, every index, field and vertex against
// its range, every texture against a live snapshot), then clears the
// output (RGBA8 at 1024S x 512S with a depth-stencil buffer) and draws the
// triangles in order with two programs of its own: untextured, and
// textured from the snapshot's words with the console's page, palette,
// texture window and limits rules, modulation by the vertex colour
// (128 = unchanged) and texel 0 transparent. Colours leave as the
// upscaled target holds them (5-bit steps times 8, alpha = mask bit).
// Semi-transparent textured triangles draw twice: the texels without the
// semi-transparency bit plain, then those with it blended in the
// material's mode. A set mask bit also marks stencil bit 0, which a
// mask-checking material does not draw over. Filtering modes other than
// nearest and dithering are not applied. The GL state is saved before and
// restored after, so the renderer's own drawing never sees a change.
//
// A registered provider is asked by the VRAM present whether the output
// holds the picture of the display area about to be shown; its answer is
// used only when the crop has the area's size, lies inside VRAM and the
// output was made at the current scale. The present sequence copies the
// next presented pictures (at most 32) for the debug server.
#include "gl/gl_pgpu.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_depth24.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/render_thread.h"
#include "host_sdl.h"
#include "png_writer.h"
#include "vk/vk_geometry.h"
#include "vk/vk_sampler_thread.h"

namespace {

// Counts above these two limits make validate reject the whole call, so a render is refused rather
// than cut short. A count equal to the limit still passes.
constexpr uint32_t kMaxTriangles = 262144;
constexpr uint32_t kMaxMaterials = 65536;
constexpr int kPool = 16;

// One slot of a pool. An id of 0 means the slot has not been filled since start or shutdown. When
// references falls to 0 the id, epoch and picture stay in place: version() no longer finds the
// slot, but snapshot_pool can still hand the same copy out again or overwrite it.
struct PgpuVersion {
    uint64_t id, epoch;
    GLuint tex, fbo;
    uint32_t references;
};

// History snapshots have a pool of their own, so long-held ones cannot use up the 16 slots that
// ordinary snapshots draw from.
constexpr int kHistory = 64;

PgpuVersion s_pgpu_versions[kPool];
PgpuVersion s_pgpu_history[kHistory];
// Starts at 1 because 0 is the answer for no snapshot. Shutdown does not reset it, so an id kept
// from before a shutdown cannot match a snapshot taken afterwards.
uint64_t s_pgpu_next_id = 1;

// Payload of a render-thread snapshot record (32 bytes).
struct PgpuCapture {
    PsxPresentationSnapshotReady ready;
    void* user;
    // Snapshot whose reference is dropped just before the new copy is taken; 0 for none.
    uint64_t previous;
    int history;
};
// With 8-byte pointers the fields take 8 + 8 + 8 + 4 bytes, padded to 32, so the record is exactly
// full. Another field needs a larger size here and in the rt_cmd_begin call.
static_assert(sizeof(PgpuCapture) <= 32, "snapshot record payload");
constexpr uint16_t kOpCapture = 43;
// Records queued but not yet finished, counted apart for the two pools. snapshot_async adds one
// and presentation_gpu_capture_record takes it off again, which makes these atomic.
std::atomic<unsigned> s_pgpu_pending_captures{0}, s_pgpu_pending_history{0};
void (*s_pgpu_history_preserve)(void);

PsxPresentationProvider s_pgpu_provider;
void* s_pgpu_provider_user;

GLuint s_pgpu_color, s_pgpu_stencil, s_pgpu_fbo;
int s_pgpu_scale;
// Nonzero once a render has finished into the current targets. A change of scale clears it,
// because the new targets hold no picture yet.
int s_pgpu_output;
// Moves on after each finished render and whenever the targets are replaced or dropped, so a
// version number held by a caller stops matching as soon as its picture is gone.
uint64_t s_pgpu_output_version = 1;
// Placed after the last render's commands; null when there is no output or the driver offers no
// fences.
GLsync s_pgpu_output_fence;
using ClientWaitFn = GLenum (*)(GLsync, GLbitfield, GLuint64);
ClientWaitFn pgpu_client_wait;
// Set once the lookup has been tried, found or not, so a driver without the function is not asked
// on each poll.
int s_pgpu_client_wait_looked;
// The caller's front and back stencil states may differ; they are put
// back face by face.
using StencilFuncFn = void (*)(GLenum, GLenum, GLint, GLuint);
using StencilMaskFn = void (*)(GLenum, GLuint);
using StencilOpFn = void (*)(GLenum, GLenum, GLenum, GLenum);
StencilFuncFn pgpu_stencil_func;
StencilMaskFn pgpu_stencil_mask;
StencilOpFn pgpu_stencil_op;
int s_pgpu_stencil_looked;

GLuint s_pgpu_geo_prog, s_pgpu_tex_prog, s_pgpu_vao, s_pgpu_vbo;
GLint s_tex_u_vram, s_tex_u_semipass, s_tex_u_maskset, s_geo_u_maskset, s_tex_u_shift, s_geo_u_shift;
int s_pgpu_ready, s_pgpu_init_failed;

const char* const PGPU_VS =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec3 a_uvq;\n"
    "layout(location = 2) in vec3 a_col;\n"
    "layout(location = 3) in ivec4 a_page;\n"   // page x, page y, depth, raw
    "layout(location = 4) in ivec4 a_lim;\n"
    "layout(location = 5) in ivec4 a_misc;\n"   // clut x, clut y, window, semi code
    "noperspective out vec3 v_uvq;\n"
    "out vec3 v_col;\n"
    "flat out ivec4 v_page, v_lim, v_misc;\n"
    "uniform float u_shift;\n"
    "void main() {\n"
    "  gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"
    "  v_uvq = a_uvq; v_col = a_col; v_page = a_page; v_lim = a_lim; v_misc = a_misc;\n"
    "}\n";

// Colours arrive as 0..255, are rounded and cut to 5 bits. For example 203 becomes 203 >> 3 = 25
// and leaves as 25 * 8 = 200, written as 200 / 255. Alpha carries the mask bit.
const char* const PGPU_GEO_FS =
    "#version 330\n"
    "in vec3 v_col;\n"
    "uniform int u_maskset;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  ivec3 c5 = clamp(ivec3(floor(v_col + 0.5)), 0, 255) >> 3;\n"
    "  frag = vec4(vec3(c5 * 8) / 255.0, float(u_maskset));\n"
    "}\n";

// The uv is divided by its weight, clamped to the limits and then passed through the window, in
// that order. With window mask 2 and offset 2 in x (both times 8, so 16), u = 5 becomes (5 & ~16)
// | 16 = 21. A 4-bit texel at u = 7 lies in word 7 / 4 = 1, shifted right by 12; an 8-bit one in
// word 3, shifted by 8. For modulation, a 5-bit 20 with vertex colour 255 gives 5100 >> 7 = 39,
// limited to 31.
const char* const PGPU_TEX_FS =
    "#version 330\n"
    "noperspective in vec3 v_uvq;\n"
    "in vec3 v_col;\n"
    "flat in ivec4 v_page, v_lim, v_misc;\n"
    "uniform usampler2D u_vram;\n"
    "uniform int u_semipass;\n"
    "uniform int u_maskset;\n"
    "out vec4 frag;\n"
    "uint word(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }\n"
    "void main() {\n"
    "  ivec2 uv = ivec2(floor(v_uvq.xy / v_uvq.z));\n"
    "  uv = clamp(uv, v_lim.xy, v_lim.zw) & 255;\n"
    "  int w = v_misc.z;\n"
    "  ivec2 mask = ivec2(w & 31, (w >> 5) & 31) * 8, off = ivec2((w >> 10) & 31, (w >> 15) & 31) * 8;\n"
    "  uv = (uv & ~mask) | (off & mask);\n"
    "  uint t;\n"
    "  if (v_page.z == 2) t = word(v_page.x + uv.x, v_page.y + uv.y);\n"
    "  else if (v_page.z == 1) {\n"
    "    uint i = (word(v_page.x + uv.x / 2, v_page.y + uv.y) >> uint((uv.x & 1) * 8)) & 255u;\n"
    "    t = word(v_misc.x + int(i), v_misc.y);\n"
    "  } else {\n"
    "    uint i = (word(v_page.x + uv.x / 4, v_page.y + uv.y) >> uint((uv.x & 3) * 4)) & 15u;\n"
    "    t = word(v_misc.x + int(i), v_misc.y);\n"
    "  }\n"
    "  if (t == 0u) discard;\n"
    "  bool stp = (t & 0x8000u) != 0u;\n"
    "  if (u_semipass == 1 && stp) discard;\n"
    "  if (u_semipass == 2 && !stp) discard;\n"
    "  ivec3 c5 = ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u));\n"
    "  if (v_page.w == 0) c5 = min((c5 * clamp(ivec3(floor(v_col + 0.5)), 0, 255)) >> 7, 31);\n"
    "  frag = vec4(vec3(c5 * 8) / 255.0, (u_maskset != 0 || stp) ? 1.0 : 0.0);\n"
    "}\n";

// One vertex: position, uv times the perspective weight and the weight,
// colour; then the material's page, limits, palette, window and semi code
// as integer attributes.
struct Vertex {
    // Eight floats and twelve integers, 80 bytes a vertex. init takes the attribute offsets from
    // these members, so a changed type or array length must be matched there and in the shader's
    // locations.
    float pos[2], uvq[3], col[3];
    int32_t page[4], lim[4], misc[4];
};

// Holds what the drawing, copying and reading here change in the context. Code that touches a
// further piece of GL state has to add it here, in state_save and in state_restore, or the
// renderer's next draw inherits the change.
struct PgpuState {
    GLint draw_fbo, read_fbo, program, vao, buffer, active, textures[2], viewport[4], scissor[4];
    GLint src_rgb, dst_rgb, src_a, dst_a, eq_rgb, eq_a;
    // Front then back: function, reference, value mask, write mask, fail,
    // depth-fail and depth-pass operations.
    GLint stencil[2][7], stencil_clear;
    GLint pack_buffer, pack_row, pack_alignment, unpack_buffer, renderbuffer;
    GLfloat clear_color[4], blend_color[4];
    GLboolean color_mask[4], depth_mask;
    GLboolean enables[7];
};

// The order matters twice. render disables from index 2 on, since blend and stencil are set for
// each draw, and the sRGB switch is last so that enable_count can leave it out on OpenGL ES.
const GLenum kEnables[7] = {GL_BLEND,     GL_STENCIL_TEST,        GL_DEPTH_TEST,       GL_SCISSOR_TEST,
                            GL_CULL_FACE, GL_RASTERIZER_DISCARD, GL_FRAMEBUFFER_SRGB};

int enable_count() { return s_gl_es ? 6 : 7; }

bool stencil_functions();

// Only reads state, apart from the active texture unit, which has to move to query each unit's
// binding. That is why the active unit is saved before the loop and put back right after it.
void state_save(PgpuState* s)
{
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s->draw_fbo);
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s->read_fbo);
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &s->program);
    p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s->vao);
    p_glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s->buffer);
    p_glGetIntegerv(GL_ACTIVE_TEXTURE, &s->active);
    // Two units are kept although the drawing here binds only unit 0.
    for (int i = 0; i < 2; ++i) {
        p_glActiveTexture(GL_TEXTURE0 + (GLenum)i);
        p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &s->textures[i]);
    }
    p_glActiveTexture((GLenum)s->active);
    p_glGetIntegerv(GL_VIEWPORT, s->viewport);
    p_glGetIntegerv(GL_SCISSOR_BOX, s->scissor);
    p_glGetIntegerv(GL_BLEND_SRC_RGB, &s->src_rgb);
    p_glGetIntegerv(GL_BLEND_DST_RGB, &s->dst_rgb);
    p_glGetIntegerv(GL_BLEND_SRC_ALPHA, &s->src_a);
    p_glGetIntegerv(GL_BLEND_DST_ALPHA, &s->dst_a);
    p_glGetIntegerv(GL_BLEND_EQUATION_RGB, &s->eq_rgb);
    p_glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s->eq_a);
    static const GLenum kStencilQueries[2][7] = {
        {GL_STENCIL_FUNC, GL_STENCIL_REF, GL_STENCIL_VALUE_MASK, GL_STENCIL_WRITEMASK, GL_STENCIL_FAIL,
         GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_PASS_DEPTH_PASS},
        {GL_STENCIL_BACK_FUNC, GL_STENCIL_BACK_REF, GL_STENCIL_BACK_VALUE_MASK, GL_STENCIL_BACK_WRITEMASK,
         GL_STENCIL_BACK_FAIL, GL_STENCIL_BACK_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_PASS}};
    for (int face = 0; face < 2; ++face)
        for (int i = 0; i < 7; ++i)
            p_glGetIntegerv(kStencilQueries[face][i], &s->stencil[face][i]);
    p_glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &s->stencil_clear);
    p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &s->pack_buffer);
    p_glGetIntegerv(GL_PACK_ROW_LENGTH, &s->pack_row);
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &s->pack_alignment);
    p_glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s->unpack_buffer);
    p_glGetIntegerv(GL_RENDERBUFFER_BINDING, &s->renderbuffer);
    GLint v[4];
    p_glGetIntegerv(GL_COLOR_WRITEMASK, v);
    for (int i = 0; i < 4; ++i)
        s->color_mask[i] = v[i] ? GL_TRUE : GL_FALSE;
    p_glGetIntegerv(GL_DEPTH_WRITEMASK, v);
    s->depth_mask = v[0] ? GL_TRUE : GL_FALSE;
    GLint cc[4], bc[4];
    p_glGetIntegerv(GL_COLOR_CLEAR_VALUE, cc);
    p_glGetIntegerv(GL_BLEND_COLOR, bc);
    for (int i = 0; i < 4; ++i) {
        // Integer queries of colours map 0..1 to the whole GLint range.
        s->clear_color[i] = (GLfloat)((double)cc[i] / 2147483647.0);
        s->blend_color[i] = (GLfloat)((double)bc[i] / 2147483647.0);
    }
    // OpenGL ES has no sRGB switch to save.
    for (int i = 0; i < enable_count(); ++i)
        s->enables[i] = p_glIsEnabled(kEnables[i]);
}

// Puts back everything state_save read. The two framebuffer bindings are restored separately,
// since the caller may draw to one and read from another, and the active unit is set after the
// texture loop, which moves it.
void state_restore(const PgpuState* s)
{
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)s->draw_fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)s->read_fbo);
    p_glUseProgram((GLuint)s->program);
    p_glBindVertexArray((GLuint)s->vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, (GLuint)s->buffer);
    for (int i = 0; i < 2; ++i) {
        p_glActiveTexture(GL_TEXTURE0 + (GLenum)i);
        p_glBindTexture(GL_TEXTURE_2D, (GLuint)s->textures[i]);
    }
    p_glActiveTexture((GLenum)s->active);
    p_glViewport(s->viewport[0], s->viewport[1], s->viewport[2], s->viewport[3]);
    p_glScissor(s->scissor[0], s->scissor[1], s->scissor[2], s->scissor[3]);
    p_glBlendFuncSeparate((GLenum)s->src_rgb, (GLenum)s->dst_rgb, (GLenum)s->src_a, (GLenum)s->dst_a);
    p_glBlendEquationSeparate((GLenum)s->eq_rgb, (GLenum)s->eq_a);
    p_glBlendColor(s->blend_color[0], s->blend_color[1], s->blend_color[2], s->blend_color[3]);
    p_glClearColor(s->clear_color[0], s->clear_color[1], s->clear_color[2], s->clear_color[3]);
    p_glClearStencil(s->stencil_clear);
    p_glDepthMask(s->depth_mask);
    p_glColorMask(s->color_mask[0], s->color_mask[1], s->color_mask[2], s->color_mask[3]);
    for (int face = 0; face < 2; ++face) {
        const GLenum which = face ? GL_BACK : GL_FRONT;
        const GLint* f = s->stencil[face];
        if (!stencil_functions()) {
            // Only a driver without them: both faces take the front's.
            p_glStencilFunc((GLenum)f[0], f[1], (GLuint)f[2]);
            p_glStencilMask((GLuint)f[3]);
            p_glStencilOp((GLenum)f[4], (GLenum)f[5], (GLenum)f[6]);
            break;
        }
        pgpu_stencil_func(which, (GLenum)f[0], f[1], (GLuint)f[2]);
        pgpu_stencil_mask(which, (GLuint)f[3]);
        pgpu_stencil_op(which, (GLenum)f[4], (GLenum)f[5], (GLenum)f[6]);
    }
    // Switches are set both ways, because the code in between may have turned on something the
    // caller had off, such as blending or the scissor test.
    for (int i = 0; i < enable_count(); ++i) {
        if (s->enables[i])
            p_glEnable(kEnables[i]);
        else
            p_glDisable(kEnables[i]);
    }
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)s->pack_buffer);
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)s->unpack_buffer);
    p_glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)s->renderbuffer);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, s->pack_row);
    p_glPixelStorei(GL_PACK_ALIGNMENT, s->pack_alignment);
}

// Allocates one level without contents and leaves the texture bound to the active unit. Nearest
// filtering is needed: integer textures such as the 16-bit snapshots cannot be filtered, and a
// filter with mipmaps would leave a single-level texture incomplete. A bound unpack buffer would
// turn the null pointer into an offset, so callers unbind it first.
GLuint pgpu_make_tex(GLint internal, int w, int h, GLenum fmt, GLenum type)
{
    GLuint t = 0;
    p_glGenTextures(1, &t);
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, fmt, type, nullptr);
    return t;
}

// Writes the new name to out even when the framebuffer is incomplete, so the caller deletes it on
// failure. Both framebuffer bindings are 0 on return, and the caller has to bind what it needs
// next. A stencil_rb of 0 means colour only.
int pgpu_make_fbo(GLuint* out, GLuint color, GLuint stencil_rb)
{
    p_glGenFramebuffers(1, out);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *out);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    if (stencil_rb)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil_rb);
    const GLenum st = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (st == GL_FRAMEBUFFER_COMPLETE)
        return 1;
    std::printf("tarnwheel: GL FBO incomplete (0x%X)\n", (unsigned)st);
    return 0;
}

// Looks the three entry points up on the first call and remembers the result, also when one is
// absent. Shutdown clears the flag and the pointers, so a new context gets its own lookup.
// available() needs all three, because mask_state calls them without a test.
bool stencil_functions()
{
    if (!s_pgpu_stencil_looked) {
        s_pgpu_stencil_looked = 1;
        pgpu_stencil_func = reinterpret_cast<StencilFuncFn>(host_sdl_gl_get_proc_address("glStencilFuncSeparate"));
        pgpu_stencil_mask = reinterpret_cast<StencilMaskFn>(host_sdl_gl_get_proc_address("glStencilMaskSeparate"));
        pgpu_stencil_op = reinterpret_cast<StencilOpFn>(host_sdl_gl_get_proc_address("glStencilOpSeparate"));
    }
    return pgpu_stencil_func && pgpu_stencil_mask && pgpu_stencil_op;
}

// The gate for copying, drawing and reading the output. The tests run left to right: the context
// is made current only if there is one, and the stencil lookup comes last, when it is current.
int available()
{
    // Inside a render transaction VRAM holds the pass's drawing, which is
    // rolled back: nothing may be copied or drawn from it.
    return s_ctx && gl_make_ours_current() && s_raster_ok && gr_backend() == GR_BACKEND_OPENGL &&
           !s_pass_active && !s_depth24_skip_up && stencil_functions();
}

// Finds a live snapshot in either pool. The test for 0 comes first because unfilled slots hold id
// 0. A slot with no references is not found even while its id is still stored, so a released id
// cannot be retained, read or drawn from.
PgpuVersion* version(uint64_t id)
{
    if (!id)
        return nullptr;
    for (PgpuVersion& v : s_pgpu_versions)
        if (v.id == id && v.references)
            return &v;
    for (PgpuVersion& v : s_pgpu_history)
        if (v.id == id && v.references)
            return &v;
    return nullptr;
}

// Returns an id with one reference for the caller to release, or 0 on failure. It first looks for
// a copy made at the present epoch and only then takes a free slot. If slot 0 holds id 3 from
// epoch 7 with no references and the epoch is still 7, it gets one reference and 3 is returned
// without a copy.
uint64_t snapshot_pool(PgpuVersion* pool, int capacity)
{
    if (!available())
        return 0;
    // Queued uploads, draws and packing are carried out before the epoch is compared. If they came
    // later, an old copy could match although newer drawing was still waiting, and the blit would
    // miss that drawing.
    flush_cpu_upload();
    flush_batches(497);
    pack_flush();
    for (int i = 0; i < capacity; ++i) {
        PgpuVersion& v = pool[i];
        if (v.id && v.epoch == s_pgpu_raw_epoch) {
            // One more reference would wrap to 0 and make a slot in use look free.
            if (v.references == 0xFFFFFFFFu)
                return 0;
            ++v.references;
            return v.id;
        }
    }
    // Searched only after the whole pool has been checked for a matching copy; otherwise a free
    // slot early in the pool would be filled with a duplicate of a later one. With no free slot
    // the request fails, and no live snapshot is overwritten.
    PgpuVersion* slot = nullptr;
    for (int i = 0; i < capacity && !slot; ++i)
        if (!pool[i].references)
            slot = &pool[i];
    if (!slot)
        return 0;
    PgpuState st;
    state_save(&st);
    // With an unpack buffer bound, the null pointer in pgpu_make_tex would mean offset 0 in that
    // buffer instead of no data.
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    p_glActiveTexture(GL_TEXTURE0);
    if (!slot->tex)
        slot->tex = pgpu_make_tex(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    // On failure the texture stays with the slot for the next try. The slot's id, epoch and
    // references have not been touched, so it remains free.
    if (!slot->fbo && !pgpu_make_fbo(&slot->fbo, slot->tex, 0)) {
        p_glDeleteFramebuffers(1, &slot->fbo);
        slot->fbo = 0;
        state_restore(&st);
        return 0;
    }
    // The scissor test also clips blits, so one left on by the caller would leave part of the copy
    // out.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, slot->fbo);
    // Source and target have the same size, and integer colour can only be blitted with
    // GL_NEAREST.
    p_glBlitFramebuffer(0, 0, 1024, 512, 0, 0, 1024, 512, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The slot is stamped only after the copy has been issued, so the failure path above cannot
    // leave a slot that claims a picture it does not hold.
    slot->epoch = s_pgpu_raw_epoch;
    slot->id = s_pgpu_next_id++;
    slot->references = 1;
    state_restore(&st);
    return slot->id;
}

bool finite_in(double v, double lim) { return std::isfinite(v) && std::fabs(v) <= lim; }

// Touches no GL state and answers 1 only if every triangle passes. Materials that no triangle
// names are not examined. A count of 0 is accepted even with null arrays, and render then produces
// a cleared output.
int validate(const PsxPresentationTriangle* tri, uint32_t count, const PsxPresentationMaterial* mat,
             uint32_t materials)
{
    if (count > 0 && (!tri || !mat))
        return 0;
    if (count > kMaxTriangles || materials > kMaxMaterials)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const PsxPresentationTriangle& t = tri[i];
        // Tested before mat is indexed. render reads the material array by the same field without
        // a test of its own.
        if (t.resource >= materials)
            return 0;
        const PsxPresentationMaterial& m = mat[t.resource];
        // semi is -1 for opaque or 0..3 for a blend mode, and the window packs four 5-bit fields,
        // hence the 20-bit limit.
        if (m.semi < -1 || m.semi > 3 || m.filter > 3 || m.flags > 31 || m.texture_window >= (1u << 20))
            return 0;
        // Clip edges are inclusive, so 1023 and 511 are the largest right and bottom values. A
        // right or bottom edge before its left or top, negative ones included, is not an error
        // here; render skips such triangles.
        if (m.clip[0] < 0 || m.clip[1] < 0 || m.clip[2] >= 1024 || m.clip[3] >= 512)
            return 0;
        for (uint16_t l : m.uv_limits)
            if (l > 255)
                return 0;
        if (m.flags & PSX_PRESENTATION_MAT_TEXTURED) {
            // The texture version must be live now, since render looks it up again while drawing.
            // Depth code 3 is refused because the shader knows only 0, 1 and 2, for 4-bit, 8-bit
            // and direct texels.
            if (!version(m.texture_version) || ((m.texpage >> 7) & 3) == 3 || m.clut_x >= 1024 || m.clut_y >= 512)
                return 0;
        }
        for (const PsxPresentationDrawVertex& v : t.vertices) {
            if (!finite_in(v.x, 1e7) || !finite_in(v.y, 1e7))
                return 0;
            // Zero is allowed: vertex_of gives such a vertex a weight of 1, so the shader does not
            // divide by 0 there.
            if (!std::isfinite(v.reciprocal_z) || v.reciprocal_z < 0 || v.reciprocal_z > 1e7)
                return 0;
            if (!std::isfinite(v.uv[0]) || !std::isfinite(v.uv[1]))
                return 0;
            for (float c : v.color)
                if (!std::isfinite(c))
                    return 0;
        }
    }
    return 1;
}

GLuint link(const char* fs)
{
    return build_program(PGPU_VS, fs);
}

// Builds the programs and vertex layout once, and the output targets again whenever the renderer's
// scale differs from theirs. It changes bindings freely, so it must run between state_save and
// state_restore, with no unpack buffer bound.
int init()
{
    if (s_pgpu_ready && s_pgpu_scale == s_out_scale)
        return 1;
    if (s_pgpu_init_failed)
        return 0;
    if (!s_pgpu_ready) {
        // Marked as failed in advance and cleared at the end of this block, so an early return
        // leaves the mark. Programs that do not build are then not tried again until shutdown
        // clears it.
        s_pgpu_init_failed = 1;
        s_pgpu_geo_prog = link(PGPU_GEO_FS);
        s_pgpu_tex_prog = link(PGPU_TEX_FS);
        if (!s_pgpu_geo_prog || !s_pgpu_tex_prog)
            return 0;
        p_glGenVertexArrays(1, &s_pgpu_vao);
        p_glGenBuffers(1, &s_pgpu_vbo);
        // The vertex array remembers the buffer bound at each pointer call. render can therefore
        // refill the same buffer as often as it likes without setting the pointers again.
        p_glBindVertexArray(s_pgpu_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_pgpu_vbo);
        const GLsizei st = sizeof(Vertex);
        p_glEnableVertexAttribArray(0);
        p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, st, (void*)offsetof(Vertex, pos));
        p_glEnableVertexAttribArray(1);
        p_glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, st, (void*)offsetof(Vertex, uvq));
        p_glEnableVertexAttribArray(2);
        p_glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, st, (void*)offsetof(Vertex, col));
        p_glEnableVertexAttribArray(3);
        // The integer form of the call is needed: the shader reads these as ivec4, and the plain
        // form would convert them to floats.
        p_glVertexAttribIPointer(3, 4, GL_INT, st, (void*)offsetof(Vertex, page));
        p_glEnableVertexAttribArray(4);
        p_glVertexAttribIPointer(4, 4, GL_INT, st, (void*)offsetof(Vertex, lim));
        p_glEnableVertexAttribArray(5);
        p_glVertexAttribIPointer(5, 4, GL_INT, st, (void*)offsetof(Vertex, misc));
        p_glBindVertexArray(0);
        s_tex_u_vram = p_glGetUniformLocation(s_pgpu_tex_prog, "u_vram");
        s_tex_u_semipass = p_glGetUniformLocation(s_pgpu_tex_prog, "u_semipass");
        s_tex_u_maskset = p_glGetUniformLocation(s_pgpu_tex_prog, "u_maskset");
        s_geo_u_maskset = p_glGetUniformLocation(s_pgpu_geo_prog, "u_maskset");
        s_tex_u_shift = p_glGetUniformLocation(s_pgpu_tex_prog, "u_shift");
        s_geo_u_shift = p_glGetUniformLocation(s_pgpu_geo_prog, "u_shift");
        s_pgpu_ready = 1;
        s_pgpu_init_failed = 0;
    }
    const int S = s_out_scale;
    GLint max_tex = 0;
    p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    // The width decides: with a maximum texture size of 16384, S may be at most 16384 / 1024 = 16.
    // A scale that is too large fails without setting the failure mark, so a later, smaller scale
    // can still succeed.
    if (S < 1 || (max_tex > 0 && (S > max_tex / 1024 || S > max_tex / 512)))
        return 0;
    // The new targets are complete before the old ones are deleted. If one cannot be made, the old
    // output stays, and its different s_pgpu_scale keeps presentation_gpu_source from showing it.
    GLuint color = pgpu_make_tex(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint rb = 0, fbo = 0;
    p_glGenRenderbuffers(1, &rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
    if (!pgpu_make_fbo(&fbo, color, rb)) {
        p_glDeleteFramebuffers(1, &fbo);
        p_glDeleteRenderbuffers(1, &rb);
        p_glDeleteTextures(1, &color);
        return 0;
    }
    // The old picture is about to go, so its fence and ready flag go as well, and the version
    // moves on so that a caller polling the old number no longer gets a match.
    if (s_pgpu_output_fence && p_glDeleteSync)
        p_glDeleteSync(s_pgpu_output_fence);
    s_pgpu_output_fence = nullptr;
    s_pgpu_output = 0;
    ++s_pgpu_output_version;
    if (s_pgpu_fbo)
        p_glDeleteFramebuffers(1, &s_pgpu_fbo);
    if (s_pgpu_color)
        p_glDeleteTextures(1, &s_pgpu_color);
    if (s_pgpu_stencil)
        p_glDeleteRenderbuffers(1, &s_pgpu_stencil);
    s_pgpu_fbo = fbo;
    s_pgpu_color = color;
    s_pgpu_stencil = rb;
    s_pgpu_scale = S;
    return 1;
}

// Sets the blend for a semi-transparency mode; a negative one means opaque. With 80 in the target
// and 40 drawn, mode 0 gives 40 + 20 = 60, mode 1 gives 120, mode 2 gives 80 - 40 = 40 and mode 3
// gives 80 + 10 = 90. Alpha is replaced by the drawn value in each mode, as it carries the mask
// bit and must not be mixed.
void blend_for(int semi)
{
    if (semi < 0) {
        p_glDisable(GL_BLEND);
        return;
    }
    p_glEnable(GL_BLEND);
    switch (semi) {
    case 0:
        p_glBlendColor(0.5f, 0.5f, 0.5f, 0.5f);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_CONSTANT_COLOR, GL_ONE, GL_ZERO);
        break;
    case 1:
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        // Only colour is subtracted. The same equation for alpha would give 0 minus the drawn mask
        // bit, which is clamped to 0 and loses the bit.
        p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:
        p_glBlendColor(0.25f, 0.25f, 0.25f, 0.25f);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

// Stencil bit 0 is the mask bit: written where the set-mask bit is, and
// tested by materials that check it.
// Both faces alike: a triangle's winding never changes what it draws.
void mask_state(int set, int check)
{
    p_glEnable(GL_STENCIL_TEST);
    pgpu_stencil_mask(GL_FRONT_AND_BACK, 1);
    // Reference and value mask are both 1, so only bit 0 is compared. With check set, a pixel
    // passes while its bit is still 0; without it, every pixel passes.
    pgpu_stencil_func(GL_FRONT_AND_BACK, check ? GL_NOTEQUAL : GL_ALWAYS, 1, 1);
    pgpu_stencil_op(GL_FRONT_AND_BACK, GL_KEEP, GL_KEEP, set ? GL_REPLACE : GL_KEEP);
}

// Most triangles in one draw. It also sizes the vertex array on render's stack: 3 * 128 vertices
// of 80 bytes are 30,720 bytes.
constexpr int kBatch = 128;

// Tells whether b may join a draw begun with a. Compared are the things set once per draw:
// texture, set-mask uniform and scissor. Page, palette, window, limits and the raw flag travel
// with each vertex and may differ. The caller has already made sure that a is textured and opaque
// and that no material in use checks the mask.
bool batches_with(const PsxPresentationMaterial& a, const PsxPresentationMaterial& b)
{
    return (b.flags & PSX_PRESENTATION_MAT_TEXTURED) && b.semi < 0 && b.texture_version == a.texture_version &&
           (b.flags & PSX_PRESENTATION_MAT_SET_MASK) == (a.flags & PSX_PRESENTATION_MAT_SET_MASK) &&
           std::memcmp(b.clip, a.clip, sizeof a.clip) == 0;
}

// Turns one corner into the shader's form, with uv multiplied by the weight q. Halfway between u =
// 0, q = 1 and u = 100, q = 0.5 the interpolated pair is 25 and 0.75, so the shader gets u = 33.3,
// where a plain average would give 50.
void vertex_of(const PsxPresentationTriangle& t, const PsxPresentationMaterial& m, int k, Vertex* out)
{
    const PsxPresentationDrawVertex& v = t.vertices[k];
    // Affine triangles take weight 1 at each corner, which makes the division in the shader a
    // division by 1.
    const double q = (t.flags & PSX_PRESENTATION_TRIANGLE_AFFINE) || v.reciprocal_z <= 0 ? 1.0 : v.reciprocal_z;
    out->pos[0] = (float)v.x;
    out->pos[1] = (float)v.y;
    out->uvq[0] = (float)(v.uv[0] * q);
    out->uvq[1] = (float)(v.uv[1] * q);
    out->uvq[2] = (float)q;
    for (int c = 0; c < 3; ++c)
        out->col[c] = v.color[c];
    // Unpacks the page word. For 0x95 the low four bits are 5, so x = 320; bit 4 is set, so y =
    // 256; and bits 7 and 8 give 1, the 8-bit palette depth.
    out->page[0] = 64 * (m.texpage & 15);
    out->page[1] = (m.texpage & 16) ? 256 : 0;
    out->page[2] = (m.texpage >> 7) & 3;
    out->page[3] = (m.flags & PSX_PRESENTATION_MAT_RAW) ? 1 : 0;
    for (int i = 0; i < 4; ++i)
        out->lim[i] = m.uv_limits[i];
    out->misc[0] = m.clut_x;
    out->misc[1] = m.clut_y;
    out->misc[2] = (int32_t)m.texture_window;
    out->misc[3] = m.semi;
}

// Draws a whole list into the output. All checks come before the first GL change, so a refused
// call leaves the last output and its version as they were. After state_save, each way out has to
// pass through state_restore.
int render(const PsxPresentationTriangle* tri, uint32_t count, const PsxPresentationMaterial* mat,
           uint32_t materials)
{
    if (!available() || !validate(tri, count, mat, materials))
        return 0;
    PgpuState st;
    state_save(&st);
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    p_glActiveTexture(GL_TEXTURE0);
    if (!init()) {
        state_restore(&st);
        return 0;
    }
    const int S = s_pgpu_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_pgpu_fbo);
    p_glViewport(0, 0, 1024 * S, 512 * S);
    // Blend and stencil, the first two entries, are left to blend_for and mask_state. The others
    // would spoil the picture, and an enabled scissor would also limit the clear below.
    for (int i = 2; i < enable_count(); ++i)
        p_glDisable(kEnables[i]);
    p_glDepthMask(GL_FALSE);
    // Clears obey the colour and stencil write masks, so both are opened first. Otherwise bits the
    // caller had masked off would survive from the previous picture.
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glStencilMask(0xFF);
    p_glClearColor(0, 0, 0, 0);
    p_glClearStencil(0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // The sub-pixel shift of the Vulkan geometry output and the VRAM
    // renderers: each pixel is sampled at its whole coordinate, where the
    // console tests coverage, so both outputs draw the same picture.
    const float shift = 0.5f / (float)S;
    // Uniforms belong to a program, so each is made current to receive the shift. At S = 2 the
    // shift is 0.25, and native x = 10 lands at (10 + 0.25) * 2 = 20.5, the centre of pixel 20.
    p_glUseProgram(s_pgpu_tex_prog);
    p_glUniform1f(s_tex_u_shift, shift);
    p_glUseProgram(s_pgpu_geo_prog);
    p_glUniform1f(s_geo_u_shift, shift);
    p_glBindVertexArray(s_pgpu_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_pgpu_vbo);
    // A mask check anywhere makes every triangle wait for the one before.
    bool ordered = false;
    for (uint32_t i = 0; i < count && !ordered; ++i)
        ordered = (mat[tri[i].resource].flags & PSX_PRESENTATION_MAT_CHECK_MASK) != 0;
    Vertex vx[3 * kBatch];
    for (uint32_t i = 0; i < count; ++i) {
        const PsxPresentationTriangle& t = tri[i];
        const PsxPresentationMaterial& m = mat[t.resource];
        // An empty clip draws nothing. It has to be skipped because glScissor rejects a negative
        // width or height and would leave the previous triangle's rectangle in force.
        if (m.clip[2] < m.clip[0] || m.clip[3] < m.clip[1])
            continue;
        p_glEnable(GL_SCISSOR_TEST);
        // Both edges are inside the clip, hence the + 1: 0..319 at S = 2 becomes a width of 320 *
        // 2 = 640.
        p_glScissor(m.clip[0] * S, m.clip[1] * S, (m.clip[2] - m.clip[0] + 1) * S, (m.clip[3] - m.clip[1] + 1) * S);
        for (int k = 0; k < 3; ++k)
            vertex_of(t, m, k, &vx[k]);
        // Opaque textured triangles that follow with the same snapshot,
        // set-mask bit and clip go in the same draw.
        int n = 1;
        // Only directly following triangles are gathered and the first that does not fit ends the
        // batch, so the list order holds. GL draws the triangles of one call in order as well.
        if (!ordered && (m.flags & PSX_PRESENTATION_MAT_TEXTURED) && m.semi < 0)
            while (n < kBatch && i + 1 < count && batches_with(m, mat[tri[i + 1].resource])) {
                // Advances the outer loop's index, so a gathered triangle is not drawn a second
                // time.
                ++i;
                for (int k = 0; k < 3; ++k)
                    vertex_of(tri[i], mat[tri[i].resource], k, &vx[3 * n + k]);
                ++n;
            }
        // The store is replaced for each draw rather than written over, so earlier draws that
        // still read the old contents are not disturbed.
        p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(Vertex) * 3 * n), vx, GL_STREAM_DRAW);
        const int set = (m.flags & PSX_PRESENTATION_MAT_SET_MASK) ? 1 : 0;
        const int check = (m.flags & PSX_PRESENTATION_MAT_CHECK_MASK) ? 1 : 0;
        if (m.flags & PSX_PRESENTATION_MAT_TEXTURED) {
            // validate has found this id live, and nothing in the loop drops a reference.
            const PgpuVersion* v = version(m.texture_version);
            p_glUseProgram(s_pgpu_tex_prog);
            p_glUniform1i(s_tex_u_vram, 0);
            p_glUniform1i(s_tex_u_maskset, set);
            p_glActiveTexture(GL_TEXTURE0);
            p_glBindTexture(GL_TEXTURE_2D, v ? v->tex : 0);
            // The two passes split the texels by their top bit, so a pixel of this triangle is
            // drawn by one of them at most. Marks left by the first pass therefore do not block
            // the second when the material checks the mask.
            if (m.semi >= 0) {
                p_glDisable(GL_BLEND);
                mask_state(set, check);
                p_glUniform1i(s_tex_u_semipass, 1);
                p_glDrawArrays(GL_TRIANGLES, 0, 3);
                blend_for(m.semi);
                // Every texel of this pass has its top bit set, which is the mask bit once
                // written, so the stencil is marked whether or not the material sets the mask.
                mask_state(1, check);
                p_glUniform1i(s_tex_u_semipass, 2);
                p_glDrawArrays(GL_TRIANGLES, 0, 3);
            } else {
                p_glDisable(GL_BLEND);
                mask_state(set, check);
                // Pass 0 discards neither kind of texel; in an opaque material the top bit only
                // goes into alpha.
                p_glUniform1i(s_tex_u_semipass, 0);
                p_glDrawArrays(GL_TRIANGLES, 0, 3 * n);
            }
        } else {
            p_glUseProgram(s_pgpu_geo_prog);
            p_glUniform1i(s_geo_u_maskset, set);
            // Without texels there is no top bit to choose by, so the material's mode applies to
            // the whole triangle in one draw.
            blend_for(m.semi);
            mask_state(set, check);
            p_glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    }
    if (s_pgpu_output_fence && p_glDeleteSync)
        p_glDeleteSync(s_pgpu_output_fence);
    // The fence follows the last draw, so it is signalled when the GPU has finished this picture.
    // Version and ready flag change only here at the end, after everything that can fail.
    s_pgpu_output_fence = p_glFenceSync ? p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
    ++s_pgpu_output_version;
    s_pgpu_output = 1;
    state_restore(&st);
    return 1;
}

// The output area at scale `at` (1 or the output's) as RGBA rows, row 0 =
// VRAM line y; 0 when a temporary framebuffer cannot be had.
int read_area(int x, int y, int w, int h, int at, uint8_t* out)
{
    const int S = s_pgpu_scale;
    PgpuState st;
    state_save(&st);
    // With a pack buffer bound, out would be taken as an offset into that buffer instead of an
    // address.
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glDisable(GL_SCISSOR_TEST);
    int ok = 1;
    // A native-size read of an upscaled output is first blitted down with nearest sampling, which
    // keeps one pixel of each S x S block and does not average. At S = 1, or when the output's own
    // scale is asked for, the pixels are read directly.
    if (at == 1 && S > 1) {
        GLuint tex = pgpu_make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE), fbo = 0;
        if (pgpu_make_fbo(&fbo, tex, 0)) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_pgpu_fbo);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
            p_glBlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
        } else {
            ok = 0;
        }
        p_glDeleteFramebuffers(1, &fbo);
        p_glDeleteTextures(1, &tex);
    } else {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_pgpu_fbo);
        p_glReadPixels(x * at, y * at, w * at, h * at, GL_RGBA, GL_UNSIGNED_BYTE, out);
    }
    state_restore(&st);
    return ok;
}

// Subtracting from the limit avoids the overflow that x + w could have. With x = 1000 a width of
// 24 fits, since 1000 <= 1000, and 25 does not.
bool area_ok(int x, int y, int w, int h) { return x >= 0 && y >= 0 && w > 0 && h > 0 && x <= 1024 - w && y <= 512 - h; }

// One copied picture as RGBA rows. w and h are in output pixels, that is, the area times its
// scale.
struct SeqEntry {
    std::vector<uint8_t> px;
    int w, h, kind;
    uint64_t t;
};
SeqEntry s_seq[32];
// Number of finished entries. It is raised only after an entry has been filled, so a reader that
// stays below it sees whole pictures.
std::atomic<int> s_seq_n{0};
int s_seq_want;

// Ids that are 0, unknown or already fully released are ignored. version() finds only slots with a
// reference left, so the count cannot wrap below 0.
void release(uint64_t id)
{
    if (PgpuVersion* v = version(id))
        --v->references;
}

uint64_t snapshot_of_kind(int history)
{
    return history ? snapshot_pool(s_pgpu_history, kHistory) : snapshot_pool(s_pgpu_versions, kPool);
}

// A result of 1 means ready has been or will be called, possibly with id 0 when no copy could be
// made. On 0 it is not called, and previous keeps its reference.
int snapshot_async(uint64_t previous, int history, PsxPresentationSnapshotReady ready, void* user)
{
    if (!ready)
        return 0;
    if (rth_record_mode()) {
        std::atomic<unsigned>& pending = history ? s_pgpu_pending_history : s_pgpu_pending_captures;
        if (pending.load() >= 4)
            return 0;
        auto* p = static_cast<PgpuCapture*>(rt_cmd_begin(kOpCapture, 0, 32));
        if (!p)
            return 0;
        *p = PgpuCapture{ready, user, previous, history};
        // Counted before the commit. The render thread takes the count down when it finishes the
        // record, and it must not get there before the count has gone up.
        pending.fetch_add(1);
        rt_cmd_commit();
        rt_kick();
        return 1;
    }
    gl_renderer_render_thread_sync("presentation_snapshot_async");
    if (!available())
        return 0;
    // Dropped before the new copy is taken, so that in a full pool the slot of the old snapshot
    // can serve the new one.
    if (previous)
        release(previous);
    ready(user, snapshot_of_kind(history));
    return 1;
}

}  // namespace

// The render thread's half of snapshot_async. The payload is copied out as bytes, so it needs no
// particular alignment. The old reference is dropped first, then the copy made and handed over.
// The pending count goes down last, so a request made from inside the callback still counts this
// one.
void presentation_gpu_capture_record(const void* payload)
{
    PgpuCapture c;
    std::memcpy(&c, payload, sizeof c);
    if (c.previous)
        release(c.previous);
    const uint64_t id = snapshot_of_kind(c.history);
    if (c.ready)
        c.ready(c.user, id);
    (c.history ? s_pgpu_pending_history : s_pgpu_pending_captures).fetch_sub(1);
}

// Asks the provider and returns 1 only if its crop can be shown from the output. The output is
// tested after the provider has answered, so a picture it renders while answering counts.
int presentation_gpu_source(int x, int y, int w, int h, int repeated, int crop[4], GLuint* fbo, GLuint* texture,
                            int* scale)
{
    if (!s_pgpu_provider || !crop || !available() || stereo_xr_session_running())
        return 0;
    // Cleared first, so a provider that answers yes without filling the crop leaves width 0 and
    // fails the size test for any real area.
    crop[0] = crop[1] = crop[2] = crop[3] = 0;
    if (!s_pgpu_provider(s_pgpu_provider_user, x, y, w, h, repeated, crop))
        return 0;
    // The crop may end exactly at the edge of VRAM: x = 704 with width 320 gives 1024 and passes.
    // An output made before a change of scale is refused until it has been rendered again.
    if (!s_pgpu_output || !s_pgpu_fbo || crop[0] < 0 || crop[1] < 0 || crop[2] != w || crop[3] != h ||
        crop[0] + crop[2] > 1024 || crop[1] + crop[3] > 512 || s_pgpu_scale != s_out_scale)
        return 0;
    if (fbo)
        *fbo = s_pgpu_fbo;
    if (texture)
        *texture = s_pgpu_color;
    if (scale)
        *scale = s_pgpu_scale;
    return 1;
}

// Returns 1 when the provider was asked, whatever it answered.
int presentation_gpu_wide_source(int x, int y, int w, int h, int repeated)
{
    if (!s_pgpu_provider || !available() || stereo_xr_session_running())
        return 0;
    // The provider sees the wide frame; the wide surface is still what is
    // shown, so whatever it answers is not used.
    int crop[4] = {0, 0, 0, 0};
    (void)s_pgpu_provider(s_pgpu_provider_user, x, y, w, h, repeated, crop);
    return 1;
}

// Copies one presented picture into the next free entry while a sequence is wanted. Only the read
// framebuffer and the pack state are changed, so these are saved here instead of through the full
// PgpuState. A failed allocation skips this picture without using up the count.
void seq_grab(GLuint fbo, int x, int y, int w, int h, int scale, int kind)
{
    if (s_seq_want <= 0 || !fbo || scale < 1 || w < 1 || h < 1)
        return;
    const int n = s_seq_n.load();
    if (n >= 32) {
        s_seq_want = 0;
        return;
    }
    SeqEntry& e = s_seq[n];
    const int W = w * scale, H = h * scale;
    try {
        e.px.resize((size_t)W * H * 4);
    } catch (...) {
        return;
    }
    GLint read_fbo = 0, pack_buffer = 0, pack_row = 0, pack_alignment = 4;
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    p_glGetIntegerv(GL_PACK_ROW_LENGTH, &pack_row);
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &pack_alignment);
    // The rows go tightly packed into the vector: no buffer, no row length of the caller's and no
    // padding.
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, fbo);
    p_glReadPixels(x * scale, y * scale, W, H, GL_RGBA, GL_UNSIGNED_BYTE, e.px.data());
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, (GLuint)read_fbo);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)pack_buffer);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, pack_row);
    p_glPixelStorei(GL_PACK_ALIGNMENT, pack_alignment);
    e.w = W;
    e.h = H;
    e.kind = kind;
    e.t = rt_now_ns();
    // Published after all fields are set; psx_present_seq_get uses this count to decide which
    // entries may be read.
    s_seq_n.store(n + 1);
    --s_seq_want;
}

namespace {

// With the Vulkan renderer the presentation output is its geometry output.
bool vk_on(void) { return gr_backend() == GR_BACKEND_VULKAN; }

// A snapshot with the sampler's pair published when the callback made a
// new output.
int vk_snapshot_async(PsxPresentationSnapshotReady ready, void* user)
{
    if (!ready)
        return 0;
    // Each begin is matched by one end, also when no snapshot could be made.
    vkr::vk_ut_snapshot_begin();
    // Read before the callback and again after it. A different, nonzero version means the callback
    // rendered a new output, and the closing call is told so.
    const uint64_t before = vk_geometry_output_version();
    const uint64_t id = vk_geometry_snapshot();
    if (!id) {
        vkr::vk_ut_snapshot_end(0);
        return 0;
    }
    ready(user, id);
    const uint64_t after = vk_geometry_output_version();
    vkr::vk_ut_snapshot_end(after != 0 && after != before);
    return 1;
}

}  // namespace

extern "C" {

// Both backends receive the provider, so the one in use has it whichever that is. The sync comes
// before the pair is changed, because the present reads function and user together.
void psx_presentation_gpu_set_provider(PsxPresentationProvider provider, void* user)
{
    gl_renderer_render_thread_sync("presentation_provider");
    s_pgpu_provider = provider;
    s_pgpu_provider_user = user;
    vk_geometry_set_provider(provider, user);
}

// Returns 0 while there is no finished output, which no real version equals, since the counter
// starts at 1.
uint64_t psx_presentation_gpu_output_version(void)
{
    if (vk_on())
        return vk_geometry_output_version();
    gl_renderer_render_thread_sync("presentation_output_version");
    return s_pgpu_output ? s_pgpu_output_version : 0;
}

// Polls without waiting. A version other than the latest answers 0: once version 6 is rendered,
// asking for 5 gives 0 even though 5 was finished. Without fence support the answer is 0 as well.
int psx_presentation_gpu_output_ready(uint64_t v)
{
    if (vk_on())
        return vk_geometry_output_ready(v);
    gl_renderer_render_thread_sync("presentation_output_ready");
    if (!s_pgpu_output || v != s_pgpu_output_version || !s_pgpu_output_fence || !s_ctx)
        return 0;
    if (!s_pgpu_client_wait_looked) {
        s_pgpu_client_wait_looked = 1;
        pgpu_client_wait = reinterpret_cast<ClientWaitFn>(host_sdl_gl_get_proc_address("glClientWaitSync"));
    }
    if (!pgpu_client_wait)
        return 0;
    // A timeout of 0 returns at once, and both results tested below mean that the GPU has passed
    // the fence.
    const GLenum r = pgpu_client_wait(s_pgpu_output_fence, 0, 0);
    return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

uint64_t psx_presentation_gpu_snapshot(void)
{
    if (vk_on())
        return vk_geometry_snapshot();
    gl_renderer_render_thread_sync("presentation_snapshot");
    return snapshot_pool(s_pgpu_versions, kPool);
}

// Adds a reference only to a snapshot that is still live. A holder must therefore retain it before
// the last reference is released.
int psx_presentation_gpu_retain(uint64_t id)
{
    if (vk_on())
        return vk_geometry_retain(id);
    gl_renderer_render_thread_sync("presentation_retain");
    PgpuVersion* v = version(id);
    if (!v || v->references == 0xFFFFFFFFu)
        return 0;
    ++v->references;
    return 1;
}

void psx_presentation_gpu_release(uint64_t id)
{
    if (vk_on()) {
        vk_geometry_release(id);
        return;
    }
    gl_renderer_render_thread_sync("presentation_release");
    release(id);
}

int psx_presentation_gpu_snapshot_async(PsxPresentationSnapshotReady ready, void* user)
{
    if (vk_on())
        return vk_snapshot_async(ready, user);
    return snapshot_async(0, 0, ready, user);
}

// With Vulkan this returns 0 and leaves previous alone. Otherwise previous is released when the
// request is carried out, not when it is accepted.
int psx_presentation_gpu_history_replace_async(uint64_t previous, PsxPresentationSnapshotReady ready, void* user)
{
    if (vk_on())
        return 0;
    return snapshot_async(previous, 1, ready, user);
}

// Called at the start of shutdown, while the snapshots still exist and can be read back.
void psx_presentation_gpu_history_set_shutdown(void (*preserve)(void)) { s_pgpu_history_preserve = preserve; }

void psx_presentation_gpu_acquire(void)
{
    if (vk_on())
        vkr::vk_ut_block();
    gl_renderer_render_thread_sync("presentation_owner");
}

int psx_presentation_gpu_test_versions(void) { return 0; }

int psx_presentation_gpu_render(const PsxPresentationTriangle* tri, uint32_t count,
                                const PsxPresentationMaterial* mat, uint32_t materials)
{
    if (vk_on())
        return vk_geometry_render(tri, count, mat, materials);
    gl_renderer_render_thread_sync("presentation_render");
    return render(tri, count, mat, materials);
}

// Gives native-size pixels whatever the output's scale. The capacity is divided by 4 rather than
// the area multiplied: 320 x 240 needs 307,200 bytes, tested as 76,800 pixels.
int psx_presentation_gpu_read_rgba(uint8_t* out, size_t capacity, int x, int y, int w, int h)
{
    if (vk_on())
        return vk_geometry_read_rgba(out, capacity, x, y, w, h);
    gl_renderer_render_thread_sync("presentation_read");
    if (!available() || !s_pgpu_output || !out || !area_ok(x, y, w, h) || capacity / 4 < (size_t)w * (size_t)h)
        return 0;
    return read_area(x, y, w, h, 1, out);
}

// Unlike the RGBA read, this writes the area at the output's full scale, and alpha, which holds
// the mask bit, is left out.
int psx_presentation_gpu_write_png(const char* path, int x, int y, int w, int h)
{
    gl_renderer_render_thread_sync("presentation_write_png");
    if (!available() || !s_pgpu_output || !path || !area_ok(x, y, w, h) || s_pgpu_scale < 1)
        return 0;
    const size_t W = (size_t)w * s_pgpu_scale, H = (size_t)h * s_pgpu_scale;
    std::vector<uint8_t> rgba, rgb;
    try {
        rgba.resize(W * H * 4);
        rgb.resize(W * H * 3);
    } catch (...) {
        return 0;
    }
    if (!read_area(x, y, w, h, s_pgpu_scale, rgba.data()))
        return 0;
    for (size_t i = 0; i < W * H; ++i)
        std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
    // Whole or not at all: written aside and renamed over the name.
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wbe");
    if (!f)
        return 0;
    int ok = png_write_rgb(f, rgb.data(), (uint32_t)W, (uint32_t)H);
    // fclose is evaluated first, so the file is closed whether or not the writing worked. A failed
    // close counts as failure, since buffered data may not have reached the disk, and the rename
    // runs only if all before it succeeded.
    ok = std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), path) == 0;
    if (!ok)
        std::remove(tmp.c_str());
    return ok;
}

// Starting again drops the finished entries, and anything above the 32 slots of s_seq is limited
// to 32.
void psx_present_seq_start(int n)
{
    s_seq_n.store(0);
    s_seq_want = n < 0 ? 0 : n > 32 ? 32 : n;
}

int psx_present_seq_count(void) { return s_seq_n.load(); }

// The returned pixels still belong to the entry. They can be overwritten or moved when a later
// sequence fills it again, so a caller copies what it wants to keep.
const uint8_t* psx_present_seq_get(int i, int* w, int* h, int* kind, uint64_t* t)
{
    if (i < 0 || i >= s_seq_n.load())
        return nullptr;
    const SeqEntry& e = s_seq[i];
    if (w)
        *w = e.w;
    if (h)
        *h = e.h;
    if (kind)
        *kind = e.kind;
    if (t)
        *t = e.t;
    return e.px.data();
}

// Reads the snapshot's own copy and not VRAM, so a current context is enough and available() is
// not asked. out must hold 1024 * 512 = 524,288 words.
int psx_presentation_gpu_snapshot_read_vram(uint64_t id, uint16_t* out)
{
    gl_renderer_render_thread_sync("history_export");
    const PgpuVersion* v = version(id);
    if (!s_ctx || !gl_make_ours_current() || !v || !out)
        return 0;
    PgpuState st;
    state_save(&st);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Rows are whole 16-bit words, so 2-byte alignment leaves them without padding.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, v->fbo);
    p_glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    state_restore(&st);
    return 1;
}

}  // extern "C"

// The outputs are filled in either case; the return value tells whether they hold a finished
// picture.
int pgpu_output(GLuint* fbo, GLuint* tex, int* scale)
{
    if (fbo)
        *fbo = s_pgpu_fbo;
    if (tex)
        *tex = s_pgpu_color;
    if (scale)
        *scale = s_pgpu_scale;
    return s_pgpu_output && s_pgpu_fbo;
}

int pgpu_available() { return available(); }

void* pgpu_provider_user() { return s_pgpu_provider_user; }

// Runs in three steps: the preserve callback while the snapshots still exist, then deletion of the
// GL objects if the context can be made current, then a reset of all names and flags. The reset
// happens even without a context, so stale names are not used in a later one.
void presentation_gpu_shutdown()
{
    if (s_pgpu_history_preserve)
        s_pgpu_history_preserve();
    if (s_ctx && gl_make_ours_current()) {
        if (s_pgpu_output_fence && p_glDeleteSync)
            p_glDeleteSync(s_pgpu_output_fence);
        for (PgpuVersion* pool : {s_pgpu_versions, s_pgpu_history})
            for (int i = 0; i < (pool == s_pgpu_versions ? kPool : kHistory); ++i) {
                if (pool[i].fbo)
                    p_glDeleteFramebuffers(1, &pool[i].fbo);
                if (pool[i].tex)
                    p_glDeleteTextures(1, &pool[i].tex);
            }
        if (s_pgpu_fbo)
            p_glDeleteFramebuffers(1, &s_pgpu_fbo);
        if (s_pgpu_color)
            p_glDeleteTextures(1, &s_pgpu_color);
        if (s_pgpu_stencil)
            p_glDeleteRenderbuffers(1, &s_pgpu_stencil);
        if (p_glDeleteProgram) {
            if (s_pgpu_geo_prog)
                p_glDeleteProgram(s_pgpu_geo_prog);
            if (s_pgpu_tex_prog)
                p_glDeleteProgram(s_pgpu_tex_prog);
        }
        if (s_pgpu_vbo)
            p_glDeleteBuffers(1, &s_pgpu_vbo);
        if (s_pgpu_vao)
            p_glDeleteVertexArrays(1, &s_pgpu_vao);
    }
    for (PgpuVersion& v : s_pgpu_versions)
        v = PgpuVersion{};
    for (PgpuVersion& v : s_pgpu_history)
        v = PgpuVersion{};
    s_pgpu_fbo = s_pgpu_color = s_pgpu_stencil = 0;
    s_pgpu_geo_prog = s_pgpu_tex_prog = s_pgpu_vbo = s_pgpu_vao = 0;
    s_pgpu_scale = 0;
    s_pgpu_ready = s_pgpu_init_failed = 0;
    s_pgpu_output = 0;
    // Both counters move forward instead of back to a start value, so an epoch or output version
    // remembered from before cannot match one that comes after.
    ++s_pgpu_raw_epoch;
    ++s_pgpu_output_version;
    s_pgpu_output_fence = nullptr;
    pgpu_client_wait = nullptr;
    s_pgpu_client_wait_looked = 0;
    pgpu_stencil_func = nullptr;
    pgpu_stencil_mask = nullptr;
    pgpu_stencil_op = nullptr;
    s_pgpu_stencil_looked = 0;
}
