// The raster pipeline: the six programs and their vertex layouts, the raw
// 16-bit VRAM texture, the upload texture and the high-resolution target at
// the internal scale S, chosen under the GPU's size limit and a memory
// budget (gl_scale.h).
//
// VRAM lives twice on the GPU: as raw words (1024 x 512 R16UI, sampled by
// textured draws, packed from the target and read back), and as an RGBA8
// picture of 1024S x 512S into which everything is drawn; its alpha is
// the mask bit and stencil bit 0 mirrors it for mask checking. Native pixel
// (x, y) covers the S x S block at (xS, yS), with no vertical flip.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_dynres.h"
#include "gl/gl_hiw.h"
#include "gl/gl_hold.h"
#include "gl/gl_internal.h"
#include "gl/gl_variant.h"
#include "gl/gl_renderer.h"
#include "gl/gl_scale.h"
#include "gl/gl_wide.h"
#include "gpu/gpu_uv.h"
#include "gpu/software/gpu_sw_edges.h"
#include "gpu/software/gpu_sw_renderer.h"

uint16_t* s_vram;
int s_raster_ok;
// s_req_scale is the scale asked for, s_out_scale the scale the displayed area gets and s_hr_scale
// the scale of the full VRAM surface. The last two differ in windowed mode, where VRAM stays at
// 1x. s_hr_alloc is the scale the surface's storage was made for, which may be larger than the one
// in use.
int s_req_scale = 1, s_out_scale = 1, s_hr_scale = 1, s_hr_alloc;
// The smallest of the GPU's texture, renderbuffer and viewport limits, possibly lowered by the
// environment; 0 when no limit is known.
int s_gl_max_dim;
uint64_t s_vram_budget;
// The clamp reason is a bit set: 1 texture limit, 2 memory budget, 4 ceiling; 0 means the request
// was met.
int s_scale_clamp_reason, s_scale_alloc_retries, s_hiw;
GLuint s_raw_tex, s_raw_fbo, s_up_tex;
uint32_t* s_conv;
// The depth-stencil renderbuffer is attached to both s_hr_fbo and s_stencil_fbo, so whatever
// replaces it must rebuild both framebuffers.
GLuint s_hr_tex, s_hr_rb, s_hr_fbo;
GLuint s_scratch_tex, s_scratch_fbo;
int s_scratch_w, s_scratch_h;
GLuint s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog, s_stencil_prog;
GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao;
float s_shift_hr, s_shift_hi;
int s_stencil_valid = 1;
GlUniforms s_u;

namespace {

// Empties GL's error queue so that a later p_glGetError reports the calls made in between and not
// something older. The count is bounded because a context in trouble may go on returning errors,
// which would hang an open loop.
void drain_errors()
{
    for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Leaves the new texture bound on the active unit, with undefined contents. Nearest filtering is
// required as well as wanted: an integer texture such as R16UI is incomplete with linear filters,
// and the default minifying filter would need mipmaps that are not made here.
GLuint make_tex(GLint internal, int w, int h, GLenum format, GLenum type)
{
    GLuint t = 0;
    p_glGenTextures(1, &t);
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    return t;
}

// Tests whichever framebuffer is bound to GL_FRAMEBUFFER, so call it before unbinding.
int fbo_complete(const char* what)
{
    const GLenum st = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (st == GL_FRAMEBUFFER_COMPLETE)
        return 1;
    (void)what;
    std::printf("tarnwheel: GL FBO incomplete (0x%X)\n", (unsigned)st);
    return 0;
}

// Sets the neutral position transform and leaves prog current; init_gpu_raster relies on that to
// set further uniforms without binding the program again. A name the program lacks gives location
// -1, which GL ignores.
void set_position_uniforms(GLuint prog)
{
    p_glUseProgram(prog);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xscale"), 1.0f);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xcenter"), 0.0f);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_shift"), s_shift_hr);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xoff"), 0.0f);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xhalf"), 512.0f);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_zbias"), 0.0f);
}

// Offset and stride are counted in floats and turned into bytes here. The pointer is recorded in
// the bound vertex array against the buffer bound to GL_ARRAY_BUFFER at this moment, so both must
// be bound first.
void attrib(GLuint index, int floats, int offset_floats, int stride_floats)
{
    p_glEnableVertexAttribArray(index);
    p_glVertexAttribPointer(index, floats, GL_FLOAT, GL_FALSE, stride_floats * 4,
                            reinterpret_cast<const void*>((uintptr_t)offset_floats * 4));
}

// Accepts a plain decimal number from 1 to 2^30 - 1 and gives 0 for anything else: unset, empty,
// negative, too large or with trailing text. "4096" gives 4096, "4096x" gives 0.
int env_positive(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return 0;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return (end && *end == 0 && n > 0 && n < (1L << 30)) ? (int)n : 0;
}

// A stencil-only framebuffer over the target's renderbuffer, so the mask
// rebuild samples the colour without a feedback loop.
GLuint s_stencil_fbo;

}  // namespace

// Swaps the "#version 330" line for an ES 3.20 header when the context is ES. The result is then a
// malloc'd string also stored in *owned, which the caller frees; otherwise src itself comes back
// and *owned is null, so freeing it is harmless either way.
const char* gl_es_source(GLenum type, const char* src, char** owned)
{
    *owned = nullptr;
    if (!s_gl_es || std::strncmp(src, "#version 330", 12) != 0)
        return src;
    const char* rest = std::strchr(src, '\n');
    rest = rest ? rest + 1 : src + std::strlen(src);
    // ES has no default float precision in fragment shaders and none for integer samplers, so the
    // header must declare them. The extension lines have to come before any other statement.
    const char* head =
        type == GL_VERTEX_SHADER
            ? "#version 320 es\n#extension GL_NV_shader_noperspective_interpolation : enable\n"
              "precision highp float; precision highp int;\n"
            : "#version 320 es\n#extension GL_NV_shader_noperspective_interpolation : enable\n"
              "#extension GL_EXT_blend_func_extended : enable\n"
              "precision highp float; precision highp int; precision highp sampler2D;\n"
              "precision highp usampler2D; precision highp isampler2D;\n";
    const size_t n = std::strlen(head) + std::strlen(rest) + 1;
    char* out = static_cast<char*>(std::malloc(n));
    if (!out)
        return src;
    std::snprintf(out, n, "%s%s", head, rest);
    *owned = out;
    return out;
}

GLuint compile_shader(GLenum type, const char* src)
{
    GLuint sh = p_glCreateShader(type);
    char* owned = nullptr;
    const char* text = gl_es_source(type, src, &owned);
    p_glShaderSource(sh, 1, &text, nullptr);
    // GL copied the text in p_glShaderSource, so the buffer can go before the compile.
    std::free(owned);
    p_glCompileShader(sh);
    GLint ok = 0;
    p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        p_glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        std::printf("tarnwheel: GL shader compile failed: %s\n", log);
        p_glDeleteShader(sh);
        return 0;
    }
    return sh;
}

// Returns a linked program, or 0 after printing the log, with nothing left allocated on the
// compile failures. dual_source gives the fragment shader two outputs for colour 0, the second
// feeding the blend unit as a factor.
GLuint build_program_ex(const char* vs, const char* fs, int dual_source)
{
    const GLuint v = compile_shader(GL_VERTEX_SHADER, vs);
    if (!v)
        return 0;
    const GLuint f = compile_shader(GL_FRAGMENT_SHADER, fs);
    if (!f) {
        p_glDeleteShader(v);
        return 0;
    }
    GLuint p = p_glCreateProgram();
    p_glAttachShader(p, v);
    p_glAttachShader(p, f);
    // Output bindings take effect at link time, so they must be set before p_glLinkProgram.
    if (dual_source) {
        p_glBindFragDataLocationIndexed(p, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    p_glLinkProgram(p);
    // Deleting an attached shader just marks it; GL frees it together with the program, so nobody
    // has to keep the two names.
    p_glDeleteShader(v);
    p_glDeleteShader(f);
    GLint ok = 0;
    p_glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        p_glGetProgramInfoLog(p, sizeof log, nullptr, log);
        std::printf("tarnwheel: GL program link failed: %s\n", log);
        if (p_glDeleteProgram)
            p_glDeleteProgram(p);
        return 0;
    }
    return p;
}

GLuint build_program(const char* vs, const char* fs) { return build_program_ex(vs, fs, 0); }

// Deletes what alloc_hr_targets made, including a partly built set, and zeroes the names so that a
// second call does nothing. s_hr_alloc is left to the caller.
void free_hr_targets()
{
    if (s_hr_fbo)
        p_glDeleteFramebuffers(1, &s_hr_fbo);
    if (s_scratch_fbo)
        p_glDeleteFramebuffers(1, &s_scratch_fbo);
    if (s_stencil_fbo)
        p_glDeleteFramebuffers(1, &s_stencil_fbo);
    if (s_hr_rb)
        p_glDeleteRenderbuffers(1, &s_hr_rb);
    if (s_hr_tex)
        p_glDeleteTextures(1, &s_hr_tex);
    if (s_scratch_tex)
        p_glDeleteTextures(1, &s_scratch_tex);
    s_hr_fbo = s_scratch_fbo = s_stencil_fbo = s_hr_rb = s_hr_tex = s_scratch_tex = 0;
    s_scratch_w = s_scratch_h = 0;
}

// Makes the colour target, scratch texture, depth-stencil buffer and three framebuffers for scale
// S. It overwrites the stored names, so no earlier set may be live. On failure the partial set is
// freed and s_hr_alloc is 0, which lets init_gpu_raster simply try again one scale lower.
int alloc_hr_targets(int S)
{
    drain_errors();
    const int w = 1024 * S, h = 512 * S;
    s_hr_tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    // The scratch matches the surface up to 2x and is then capped at 2048 a side to save memory:
    // 2x gives 2048 x 1024, 3x gives 2048 x 1536 and 4x gives 2048 x 2048. Larger copies must be
    // tiled or call for scratch_set_size.
    s_scratch_w = S <= 2 ? w : (w < 2048 ? w : 2048);
    s_scratch_h = S <= 2 ? h : (h < 2048 ? h : 2048);
    s_scratch_tex = make_tex(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &s_hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    // Running out of memory shows up as a GL error from the storage calls, not as a return value;
    // the queue was drained above so this result belongs to them.
    int ok = p_glGetError() == GL_NO_ERROR;
    if (ok) {
        p_glGenFramebuffers(1, &s_hr_fbo);
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hr_tex, 0);
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_hr_rb);
        ok = fbo_complete("hr");
    }
    if (ok) {
        p_glGenFramebuffers(1, &s_scratch_fbo);
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_scratch_fbo);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_scratch_tex, 0);
        ok = fbo_complete("scratch");
    }
    if (ok) {
        p_glGenFramebuffers(1, &s_stencil_fbo);
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_stencil_fbo);
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_hr_rb);
        ok = fbo_complete("stencil");
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (ok && p_glGetError() != GL_NO_ERROR)
        ok = 0;
    if (!ok) {
        free_hr_targets();
        s_hr_alloc = 0;
        return 0;
    }
    s_hr_alloc = S;
    return 1;
}

namespace {

// Depth 1 and stencil 0 on the bound framebuffer: all of it when w is 0.
void clear_depth_stencil(int w, int h)
{
    // p_glClear obeys the scissor and the write masks. The scissor therefore has to be set or
    // switched off explicitly, and the depth and stencil masks opened, or leftover draw state
    // would leave parts uncleared.
    if (w > 0) {
        glcap_enable(GL_SCISSOR_TEST);
        p_glScissor(0, 0, w, h);
    } else {
        glcap_disable(GL_SCISSOR_TEST);
    }
    p_glStencilMask(0xFF);
    p_glClearStencil(0);
    p_glDepthMask(GL_TRUE);
    p_glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glcap_disable(GL_SCISSOR_TEST);
}

}  // namespace

// Clears the corner used at scale S, which may be smaller than the allocated surface.
void hr_clear_depth_stencil(int S)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    clear_depth_stencil(1024 * S, 512 * S);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Builds the new surface completely before deleting the old one, so a failure returns 0 with the
// current surface still usable; the price is that both exist for a moment. Nothing is copied
// across: the new colour is undefined and its stencil is 0. s_hr_scale and the programs' scale
// uniforms are not changed here either.
int hr_replace_surface(int S)
{
    // A held picture still to be drawn from the old surface is drawn now.
    hold_guard(0, 0, 1023, 511);
    drain_errors();
    const int w = 1024 * S, h = 512 * S;
    GLuint tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint rb = 0, fbo = 0, sfbo = 0;
    p_glGenRenderbuffers(1, &rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    int ok = p_glGetError() == GL_NO_ERROR;
    if (ok) {
        p_glGenFramebuffers(1, &fbo);
        p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
        ok = fbo_complete("hr");
    }
    if (ok) {
        // The new framebuffer is still bound here, and a width of 0 clears its whole storage
        // rather than a corner.
        clear_depth_stencil(0, 0);
        p_glGenFramebuffers(1, &sfbo);
        p_glBindFramebuffer(GL_FRAMEBUFFER, sfbo);
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
        ok = fbo_complete("stencil");
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (ok && p_glGetError() != GL_NO_ERROR)
        ok = 0;
    if (!ok) {
        if (sfbo)
            p_glDeleteFramebuffers(1, &sfbo);
        if (fbo)
            p_glDeleteFramebuffers(1, &fbo);
        p_glDeleteRenderbuffers(1, &rb);
        p_glDeleteTextures(1, &tex);
        drain_errors();
        return 0;
    }
    p_glDeleteFramebuffers(1, &s_hr_fbo);
    p_glDeleteFramebuffers(1, &s_stencil_fbo);
    p_glDeleteRenderbuffers(1, &s_hr_rb);
    p_glDeleteTextures(1, &s_hr_tex);
    s_hr_fbo = fbo, s_stencil_fbo = sfbo, s_hr_rb = rb, s_hr_tex = tex;
    s_hr_alloc = S;
    return 1;
}

// Respecifies the storage under the same texture name, so s_scratch_fbo's attachment stays in
// place. The recorded size changes only on success.
int scratch_set_size(int w, int h)
{
    // Draws still queued may sample the old storage: llvmpipe has been seen
    // to run them on the new, empty one. Resizes are rare (a copy larger
    // than any before, a scale step), so waiting costs nothing.
    p_glFinish();
    drain_errors();
    p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    if (p_glGetError() != GL_NO_ERROR)
        return 0;
    s_scratch_w = w, s_scratch_h = h;
    return 1;
}

// Must run after s_hr_scale or s_out_scale changes, or the programs go on drawing at the old
// scale. Uniforms belong to the current program, so each program is bound in turn and none is left
// bound.
void raster_scale_uniforms()
{
    // Half a target pixel, expressed in native pixels, less 1/64: 0.484375 at 1x, 0.234375 at 2x
    // and 0.109375 at 4x.
    s_shift_hr = 0.5f / (float)s_hr_scale - 1.0f / 64.0f;
    s_shift_hi = 0.5f / (float)s_out_scale - 1.0f / 64.0f;
    p_glUseProgram(s_geo_prog);
    p_glUniform1f(p_glGetUniformLocation(s_geo_prog, "u_shift"), s_shift_hr);
    p_glUniform1f(s_u.geo_hrscale, (float)s_hr_scale);
    p_glUseProgram(s_tex_prog);
    p_glUniform1f(p_glGetUniformLocation(s_tex_prog, "u_shift"), s_shift_hr);
    p_glUniform1f(s_u.tex_hrscale, (float)s_hr_scale);
    p_glUseProgram(s_blit_prog);
    p_glUniform1f(p_glGetUniformLocation(s_blit_prog, "u_shift"), s_shift_hr);
    p_glUseProgram(s_pack_prog);
    p_glUniform1i(s_u.pack_scale, s_hr_scale);
    p_glUseProgram(0);
}

// Binds the target with a viewport for the scale in use, not the allocated one, so a surface kept
// from a larger scale is drawn in its low corner. With clip set, the drawing area, whose right and
// bottom edges are inclusive, becomes the scissor: 0..319 by 0..239 at 2x gives 640 x 480 at the
// origin.
void hr_begin(int clip)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    if (clip) {
        const int S = s_hr_scale;
        const int x1 = s_area_x1 < 0 ? 0 : s_area_x1, y1 = s_area_y1 < 0 ? 0 : s_area_y1;
        const int x2 = s_area_x2 > 1023 ? 1023 : s_area_x2, y2 = s_area_y2 > 511 ? 511 : s_area_y2;
        glcap_enable(GL_SCISSOR_TEST);
        // An empty area needs a zero-sized scissor that rejects every pixel; switching the scissor
        // off would let the draw cover the whole surface.
        if (x2 < x1 || y2 < y1)
            p_glScissor(0, 0, 0, 0);
        else
            p_glScissor(x1 * S, y1 * S, (x2 - x1 + 1) * S, (y2 - y1 + 1) * S);
    } else {
        glcap_disable(GL_SCISSOR_TEST);
    }
}

void hr_end()
{
    glcap_disable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Stencil bit 0 of the whole hi-res target from its colour's mask bit.
void rebuild_target_stencil_whole()
{
    const int S = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_stencil_fbo);
    p_glViewport(0, 0, 1024 * S, 512 * S);
    // A surface kept from a larger scale: only its used corner.
    glcap_enable(GL_SCISSOR_TEST);
    p_glScissor(0, 0, 1024 * S, 512 * S);
    glcap_disable(GL_BLEND);
    // The stencil mask also limits the clear, so bits other than 0 keep their value.
    p_glStencilMask(1);
    p_glClearStencil(0);
    p_glClear(GL_STENCIL_BUFFER_BIT);
    // The scissor was needed for the clear, which ignores the viewport. The triangle below is
    // clipped to the viewport, so it can go.
    glcap_disable(GL_SCISSOR_TEST);
    glcap_enable(GL_STENCIL_TEST);
    // The test passes for each fragment the stencil program does not discard, and GL_REPLACE then
    // writes the reference value 1 into bit 0; the rest keep the 0 from the clear.
    p_glStencilFunc(GL_ALWAYS, 1, 1);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glUseProgram(s_stencil_prog);
    p_glUniform2i(s_u.stencil_off, 0, 0);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    // The triangle has no vertex attributes, but a core profile will not draw without a vertex
    // array bound.
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Brings stencil bit 0 back in line with the mask bit in the colour, for the VRAM surface, the
// high-resolution tiles and the wide targets. It does nothing when no rebuild is due, and an early
// return leaves the flag and the stale rectangle as they were, so the work stays pending.
void rebuild_mask_stencils()
{
    // Fills and copies leave the flag set and only widen the stale area.
    if ((s_stencil_valid && !s_stencil_stale.set) || !gl_make_ours_current())
        return;
    if (!s_raster_ok)
        return;
    // The test is on the output scale: in windowed mode the VRAM surface is at 1x, yet the tiles
    // are not, and the tiled path is the one that reaches them.
    if (s_out_scale > 1) {
        // Above 1x every draw, upload and copy adds to the stale rectangle:
        // only it is read back, in tiles the scratch can hold.
        if (s_stencil_stale.set) {
            const DirtyRect r = s_stencil_stale;
            const int S = s_hr_scale;
            // The stale rectangle is in native pixels with inclusive ends, hence the + 1 before
            // scaling.
            rebuild_target_stencil_tiled(s_hr_fbo, 1024 * S, 512 * S, r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S,
                                         (r.y1 - r.y0 + 1) * S);
            if (hiw_on()) {
                hiw_flush_queue();
                const int O = s_out_scale;
                for (int i = 0; i < hiw_tile_count(); ++i) {
                    const HiwTile* t = hiw_tile(i);
                    // Cuts the stale columns to the tile. A tile's x1 is exclusive while the
                    // rectangle's is inclusive. Stale 300..399 on a tile 320..640 gives c0 = 320
                    // and c1 = 400, which at 4x is 320 pixels wide from the tile's left edge.
                    const int c0 = std::max(t->x0, r.x0), c1 = std::min(r.x1 + 1, t->x1);
                    if (c1 > c0)
                        rebuild_target_stencil_tiled(t->fbo, (t->x1 - t->x0) * O, 512 * O, (c0 - t->x0) * O,
                                                     r.y0 * O, (c1 - c0) * O, (r.y1 - r.y0 + 1) * O);
                }
            }
        }
        wide_rebuild_mask_stencils();
    } else {
        rebuild_target_stencil_whole();
        wide_rebuild_mask_stencils_whole();
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_stencil_valid = 1;
    rect_clear(&s_stencil_stale);
}

// Settles the scales first, since the surfaces depend on them, then builds programs, textures and
// targets, fetches uniform locations, records vertex layouts and clears the surface. Returns 0 on
// failure; s_raster_ok is set near the end, so other code that checks it stays away from a
// half-built pipeline.
int init_gpu_raster()
{
    GLint v = 0, vp[2] = {0, 0};
    int dims[4];
    p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    dims[0] = v;
    v = 0;
    p_glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &v);
    dims[1] = v;
    p_glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    dims[2] = vp[0];
    dims[3] = vp[1];
    drain_errors();
    s_gl_max_dim = 0;
    // Takes the smallest limit that was actually reported; a query that left 0 is skipped instead
    // of forcing the limit to 0.
    for (int d : dims)
        if (d > 0 && (s_gl_max_dim == 0 || d < s_gl_max_dim))
            s_gl_max_dim = d;
    const int env_dim = env_positive("PSX_GL_MAX_DIM");
    // The environment can lower the limit, or supply one when the GPU reported none, but cannot
    // raise it.
    if (env_dim > 0 && (s_gl_max_dim == 0 || env_dim < s_gl_max_dim))
        s_gl_max_dim = env_dim;
    s_vram_budget = psx_gl_budget_bytes_from_env(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
    s_out_scale = s_hr_scale =
        psx_gl_clamp_full_vram_scale(s_req_scale, 32, s_gl_max_dim, s_vram_budget, &s_scale_clamp_reason);
    {
        // A positive result is the scale for a high-resolution window over the displayed columns,
        // used in place of a full-VRAM surface at the clamped scale.
        const int ws = hiw_decide(s_req_scale, s_out_scale, s_gl_max_dim, s_vram_budget);
        s_hiw = ws > 0;
        if (s_hiw) {
            std::printf("tarnwheel: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture "
                        "%d, budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution "
                        "window)\n",
                        s_req_scale, s_out_scale, s_gl_max_dim, (unsigned long long)(s_vram_budget >> 20), ws);
            // VRAM stays at 1x; tiles of the displayed columns get S.
            s_hr_scale = 1;
            s_out_scale = ws;
            s_scale_clamp_reason = ws < s_req_scale ? 1 : 0;
        }
    }
    if (!s_hiw && s_out_scale != s_req_scale)
        std::printf("tarnwheel: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n",
                    s_req_scale, s_out_scale, (s_scale_clamp_reason & 1) ? "texture limit " : "",
                    (s_scale_clamp_reason & 2) ? "memory budget " : "", (s_scale_clamp_reason & 4) ? "ceiling " : "",
                    s_gl_max_dim, (unsigned long long)(s_vram_budget >> 20));
    s_scale_alloc_retries = 0;
    glv_release();
    s_geo_prog = build_program_ex(GEO_VS, GEO_FS, 1);
    s_tex_prog = build_program_ex(TEX_VS, TEX_FS, 1);
    s_blit_prog = build_program(BLIT_VS, BLIT_FS);
    // An alias, not a second program: it must not be deleted separately.
    s_blit_hi_prog = s_blit_prog;
    s_pack_prog = build_program(PACK_VS, PACK_FS);
    s_stencil_prog = build_program(PACK_VS, STENCIL_FS);
    if (!s_geo_prog || !s_tex_prog || !s_blit_prog || !s_pack_prog || !s_stencil_prog)
        return 0;
    if (!s_conv)
        s_conv = static_cast<uint32_t*>(std::malloc(1024u * 512u * 4u));
    if (!s_conv)
        return 0;
    s_up_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    s_raw_tex = make_tex(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    p_glFinish();
    // A scale that passed the clamp can still fail to allocate, so step down one at a time: 8x
    // (8192 x 4096) is followed by 7x (7168 x 3584). Failure at 1x ends the setup; windowed mode
    // starts there and so gets a single attempt.
    while (!alloc_hr_targets(s_hr_scale)) {
        if (s_hr_scale <= 1)
            return 0;
        const int S = s_hr_scale;
        std::printf("tarnwheel: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S, 512 * S, S,
                    S - 1);
        s_hr_scale = S - 1;
        s_out_scale = s_hiw ? s_out_scale : S - 1;
        ++s_scale_alloc_retries;
    }
    // Makes the raw word texture a render target, so the pack pass can write native words into it
    // and they can be read back.
    p_glGenFramebuffers(1, &s_raw_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_raw_tex, 0);
    const int raw_ok = fbo_complete("raw");
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!raw_ok)
        return 0;

    // Locations are valid for one link of a program, so they have to be fetched again whenever
    // init_gpu_raster rebuilds the programs.
    s_u.geo_dither = p_glGetUniformLocation(s_geo_prog, "u_dither");
    s_u.geo_accurate = p_glGetUniformLocation(s_geo_prog, "u_accurate");
    s_u.geo_hrscale = p_glGetUniformLocation(s_geo_prog, "u_hrscale");
    s_u.geo_semimode = p_glGetUniformLocation(s_geo_prog, "u_semimode");
    s_u.geo_zbias = p_glGetUniformLocation(s_geo_prog, "u_zbias");
    s_u.tex_zbias = p_glGetUniformLocation(s_tex_prog, "u_zbias");
    s_u.geo_bcls = p_glGetUniformLocation(s_geo_prog, "u_bcls");
    s_u.tex_bcls = p_glGetUniformLocation(s_tex_prog, "u_bcls");
    s_u.tex_semipass = p_glGetUniformLocation(s_tex_prog, "u_semipass");
    s_u.tex_semimode = p_glGetUniformLocation(s_tex_prog, "u_semimode");
    s_u.tex_maskset = p_glGetUniformLocation(s_tex_prog, "u_maskset");
    s_u.tex_dither = p_glGetUniformLocation(s_tex_prog, "u_dither");
    s_u.tex_accurate = p_glGetUniformLocation(s_tex_prog, "u_accurate");
    s_u.tex_hrscale = p_glGetUniformLocation(s_tex_prog, "u_hrscale");
    s_u.tex_vram = p_glGetUniformLocation(s_tex_prog, "u_vram");
    s_u.tex_palette = p_glGetUniformLocation(s_tex_prog, "u_palette");
    s_u.tex_hd = p_glGetUniformLocation(s_tex_prog, "u_hd_texture");
    s_u.tex_frag_origin = p_glGetUniformLocation(s_tex_prog, "u_frag_origin");
    s_u.blit_src = p_glGetUniformLocation(s_blit_prog, "u_src");
    s_u.blit_stp_pass = p_glGetUniformLocation(s_blit_prog, "u_stp_pass");
    s_u.blit_maskset = p_glGetUniformLocation(s_blit_prog, "u_maskset");
    s_u.blit_src_div = p_glGetUniformLocation(s_blit_prog, "u_src_div");
    s_u.blit_src_off = p_glGetUniformLocation(s_blit_prog, "u_src_off");
    s_u.pack_hr = p_glGetUniformLocation(s_pack_prog, "u_hr");
    s_u.pack_scale = p_glGetUniformLocation(s_pack_prog, "u_scale");
    s_u.stencil_src = p_glGetUniformLocation(s_stencil_prog, "u_src");
    s_u.stencil_off = p_glGetUniformLocation(s_stencil_prog, "u_off");

    s_shift_hr = 0.5f / (float)s_hr_scale - 1.0f / 64.0f;
    s_shift_hi = 0.5f / (float)s_out_scale - 1.0f / 64.0f;
    set_position_uniforms(s_geo_prog);
    p_glUniform1f(s_u.geo_hrscale, (float)s_hr_scale);
    set_position_uniforms(s_tex_prog);
    p_glUniform1f(s_u.tex_hrscale, (float)s_hr_scale);
    // These are texture unit numbers, not texture names: VRAM words on unit 0, palette on 1 and HD
    // texture on 2. Draw code has to bind to the same units.
    p_glUniform1i(s_u.tex_vram, 0);
    p_glUniform1i(s_u.tex_palette, 1);
    p_glUniform1i(s_u.tex_hd, 2);
    p_glUseProgram(s_blit_prog);
    p_glUniform1f(p_glGetUniformLocation(s_blit_prog, "u_shift"), s_shift_hr);
    p_glUniform1i(s_u.blit_src, 0);
    p_glUseProgram(s_pack_prog);
    p_glUniform1i(s_u.pack_hr, 0);
    p_glUniform1i(s_u.pack_scale, s_hr_scale);
    p_glUseProgram(s_stencil_prog);
    p_glUniform1i(s_u.stencil_src, 0);
    p_glUseProgram(0);
    gl_renderer_set_accurate_blending(s_accurate_blend);
    {
        const int mode = s_dither_mode;
        s_dither_mode = -1;  // pushes the value into the programs
        gl_renderer_set_dithering(mode);
    }

    p_glGenVertexArrays(1, &s_geo_vao);
    p_glGenBuffers(1, &s_geo_vbo);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    // Each pair is a component count and an offset in floats, and the row number is the attribute
    // location. The fields are packed without gaps, the last ending at float 42, so a change here
    // must be matched in the vertex shader and in the code that fills the vertices.
    static const int kGeoAttr[13][2] = {{2, 0},  {4, 2},  {3, 6},  {3, 9},  {3, 12}, {3, 15}, {3, 18},
                                        {3, 21}, {2, 24}, {4, 26}, {4, 30}, {4, 34}, {4, 38}};
    for (int i = 0; i < 13; ++i)
        attrib((GLuint)i, kGeoAttr[i][0], kGeoAttr[i][1], kGeoFloats);
    p_glGenVertexArrays(1, &s_tex_vao);
    p_glGenBuffers(1, &s_tex_vbo);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    // The 27 floats grouped into eight attributes, then the walk record's
    // seven word quadruples: sixteen attributes at most, GL's minimum.
    static const int kTexAttr[8][2] = {{4, 0}, {4, 4}, {4, 8}, {2, 12}, {4, 14}, {3, 18}, {4, 21}, {2, 25}};
    for (int i = 0; i < 8; ++i)
        attrib((GLuint)i, kTexAttr[i][0], kTexAttr[i][1], kTexFloats);
    for (int i = 0; i < kTexWalkWords / 4; ++i) {
        p_glEnableVertexAttribArray((GLuint)(8 + i));
        // The integer form of the call keeps the words as raw bits; the float form would convert
        // them and lose low bits. Words and floats are both 4 bytes, so they share one stride, and
        // after 27 floats the first quadruple starts at byte 108.
        p_glVertexAttribIPointer((GLuint)(8 + i), 4, GL_UNSIGNED_INT, kTexFloats * 4,
                                 reinterpret_cast<const void*>((uintptr_t)(kTexBaseFloats + 4 * i) * 4));
    }
    p_glGenVertexArrays(1, &s_blit_vao);
    p_glGenBuffers(1, &s_blit_vbo);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    attrib(0, 2, 0, 2);
    p_glGenVertexArrays(1, &s_empty_vao);
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);

    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glcap_disable(GL_SCISSOR_TEST);
    // New storage has undefined contents. Clearing to black with alpha 0 means no mask bit is set,
    // which agrees with stencil 0, so the stencil can be marked valid below without a rebuild.
    p_glClearColor(0, 0, 0, 0);
    p_glClearStencil(0);
    p_glStencilMask(0xFF);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);

    s_stencil_valid = 1;
    gl_coherence_start();
    hiw_start();
    s_raster_ok = 1;
    gl_perf_init();
    // Catches errors from the layout and clear steps, which are not checked one by one, and
    // withdraws s_raster_ok again.
    if (p_glGetError() != GL_NO_ERROR) {
        s_raster_ok = 0;
        return 0;
    }
    if (gl_renderer_cpu_auth_dual())
        std::printf("tarnwheel: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                    "readback)\n",
                    s_out_scale, s_hiw ? " windowed" : "");
    else
        std::printf("tarnwheel: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    s_out_scale, s_hiw ? " windowed" : "");
    std::printf("tarnwheel: GL textured batching = %s\n", gl_batch_policy_name());
    dyn_context_ready();
    return 1;
}

// Frees the CPU conversion buffer and forgets the GL names without deleting those objects here, so
// it belongs with the end of the context that owns them. Zeroed names keep a later init from
// mistaking old objects for live ones.
void gl_raster_release()
{
    glv_release();
    std::free(s_conv);
    s_conv = nullptr;
    s_raw_tex = s_raw_fbo = s_up_tex = 0;
    s_hr_tex = s_hr_rb = s_hr_fbo = s_scratch_tex = s_scratch_fbo = s_stencil_fbo = 0;
    s_scratch_w = s_scratch_h = 0;
    s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog = s_stencil_prog = 0;
    s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = 0;
    s_hr_alloc = 0;
    s_out_scale = s_hr_scale = 1;
}

bool gl_tex_walk_record(const int* xs, const int* ys, const int* us, const int* vs, const int* rgb, uint32_t* out,
                        int* box)
{
    return gl_tex_walk_record_at(s_hr_scale, xs, ys, us, vs, rgb, out, box);
}

// Turns a textured triangle into the 28 words that follow the floats of a vertex: sorted corners,
// edge steps and fixed-point planes for u, v and the colours. Corners are scaled by S, while box
// is in native pixels. Returns false, with out and box untouched, when the plane is invalid or the
// triangle has no height.
bool gl_tex_walk_record_at(int S, const int* xs, const int* ys, const int* us, const int* vs, const int* rgb,
                           uint32_t* out, int* box)
{
    int px[3], py[3], ch[5][3];
    for (int i = 0; i < 3; ++i) {
        px[i] = xs[i] * S, py[i] = ys[i] * S;
        ch[0][i] = us[i], ch[1][i] = vs[i];
        for (int c = 0; c < 3; ++c)
            ch[2 + c][i] = rgb[i * 3 + c];
    }
    const PsxUvPlane uv = psx_uv_plane(px, py, ch[0], ch[1], true, S);
    if (!uv.valid)
        return false;
    const PsxUvPlane rg = psx_uv_plane(px, py, ch[2], ch[3], true, S);
    // psx_uv_plane solves two channels at a time; blue is the odd one out and is passed twice.
    const PsxUvPlane bb = psx_uv_plane(px, py, ch[4], ch[4], true, S);
    // The walk's vertex order: sorted by y, ties kept as given.
    int vx[3] = {px[0], px[1], px[2]}, vy[3] = {py[0], py[1], py[2]};
    auto order = [&](int a, int b) {
        if (vy[a] > vy[b])
            std::swap(vx[a], vx[b]), std::swap(vy[a], vy[b]);
    };
    order(0, 1), order(0, 2), order(1, 2);
    if (vy[2] == vy[0])
        return false;
    // Finds which input vertex the plane was anchored on, because the channel values are in input
    // order while vx and vy have been sorted. If neither 0 nor 1 matches it is vertex 2.
    int base = 0;
    while (base < 2 && !(px[base] == uv.x0 && py[base] == uv.y0))
        ++base;
    // Values are fixed point with D as one whole unit; unit is half of D, and gradients are stored
    // at that half scale, which is why they are doubled when applied.
    const int64_t D = 8192 * (int64_t)S, unit = 4096 * (int64_t)S;
    const double gx[5] = {uv.dudx, uv.dvdx, rg.dudx, rg.dvdx, bb.dudx};
    const double gy[5] = {uv.dudy, uv.dvdy, rg.dudy, rg.dvdy, bb.dudy};
    uint32_t K[5], Gx[5], Gy[5];
    for (int c = 0; c < 5; ++c) {
        const int64_t x = std::llround(gx[c] * (double)unit), y = std::llround(gy[c] * (double)unit);
        // The value at the plane's base, the half step, the lift and, for
        // u and v, the sub-pixel offset that keeps a texel whole across its
        // block; a colour takes its native value at the block's first
        // sample, which the pack reads back. Then moved to the top vertex.
        int64_t k = D * ch[c][base] + unit + (c < 2 ? (x + y) * (1 - S) : 0) + S;
        // At S = 1 with u = 10 at the base and a gradient of 0.5 along x, x is 2048 and k starts
        // at 81920 + 4096 + 1 = 86017. A top vertex 3 pixels to the right adds 12288, giving
        // 98305, and 98305 / 8192 is just above 12.
        k += 2 * x * (int64_t)(vx[0] - uv.x0) + 2 * y * (int64_t)(vy[0] - uv.y0);
        // Keeps the low 32 bits. Negative gradients and sums become two's complement words, and
        // adding them modulo 2^32 still gives the right result.
        K[c] = (uint32_t)(uint64_t)k, Gx[c] = (uint32_t)(uint64_t)x, Gy[c] = (uint32_t)(uint64_t)y;
    }
    // A flat edge gets step 0, so psx_edge_step is not called with a height of 0. The 64-bit step
    // is stored high word first.
    auto step = [&](int a, int b, uint32_t* w) {
        const int64_t st = vy[b] > vy[a] ? psx_edge_step(vx[b] - vx[a], vy[b] - vy[a]) : 0;
        w[0] = (uint32_t)(uint64_t)(st >> 32);
        w[1] = (uint32_t)((uint64_t)st & 0xFFFFFFFFu);
    };
    // Word order is a contract with the shader: 0-3 top and middle corners, 4-9 steps of the long,
    // upper and lower edges, 10 bottom y, 11 blue's start, 12-23 starts and gradients of u, v, red
    // and green, 24-25 blue's gradients, 26-27 padding to a full quadruple.
    out[0] = (uint32_t)vx[0], out[1] = (uint32_t)vy[0], out[2] = (uint32_t)vx[1], out[3] = (uint32_t)vy[1];
    step(0, 2, out + 4);
    step(0, 1, out + 6);
    step(1, 2, out + 8);
    out[10] = (uint32_t)vy[2], out[11] = K[4];
    for (int c = 0; c < 4; ++c)
        out[12 + c] = K[c], out[16 + c] = Gx[c], out[20 + c] = Gy[c];
    out[24] = Gx[4], out[25] = Gy[4], out[26] = out[27] = 0;
    // One native pixel of margin left, right and below, none above: corners (10,5), (20,9),
    // (15,30) give 9, 5, 21, 31.
    box[0] = std::min({xs[0], xs[1], xs[2]}) - 1, box[1] = std::min({ys[0], ys[1], ys[2]});
    box[2] = std::max({xs[0], xs[1], xs[2]}) + 1, box[3] = std::max({ys[0], ys[1], ys[2]}) + 1;
    return true;
}

// Writes a triangle list covering the triangle grown by half a native pixel and cut to box, and
// returns its vertex count, or 0 for a degenerate or fully clipped shape. Four cuts leave a
// triangle with at most 7 corners, so 8 slots hold the polygon and out needs room for 15 points,
// 30 floats.
int gl_walk_shape(const int* xs, const int* ys, const int* box, float* out)
{
    const double px[3] = {(double)xs[0], (double)xs[1], (double)xs[2]};
    const double py[3] = {(double)ys[0], (double)ys[1], (double)ys[2]};
    const double area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    if (area == 0.0)
        return 0;
    // Each edge's line moved out by half a native pixel: n . p = c.
    double nx[3], ny[3], c[3];
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        double ex = py[j] - py[i], ey = px[i] - px[j];
        // If the normal points towards the third corner it is turned round, so that adding 0.5
        // moves the line outwards for either winding.
        if (ex * (px[k] - px[i]) + ey * (py[k] - py[i]) > 0)
            ex = -ex, ey = -ey;
        const double len = std::sqrt(ex * ex + ey * ey);
        nx[i] = ex / len, ny[i] = ey / len;
        c[i] = nx[i] * px[i] + ny[i] * py[i] + 0.5;
    }
    // The grown triangle's corners, then cut by the four sides of the box.
    double poly[2][8][2];
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        // Corner i is where the two moved edges that met at vertex i now cross. For (0,0), (4,0),
        // (0,4) the lines y = -0.5 and x = -0.5 meet at (-0.5, -0.5). At a sharp angle the
        // crossing lies far outside the triangle, which is why the box cut follows.
        const int a = (i + 2) % 3;
        const double det = nx[a] * ny[i] - ny[a] * nx[i];
        if (det == 0.0)
            return 0;
        poly[0][n][0] = (c[a] * ny[i] - ny[a] * c[i]) / det;
        poly[0][n][1] = (nx[a] * c[i] - c[a] * nx[i]) / det;
        ++n;
    }
    int cur = 0;
    const double lim[4] = {(double)box[0], (double)box[1], (double)box[2], (double)box[3]};
    for (int side = 0; side < 4 && n > 0; ++side) {
        // Sides run left, top, right, bottom: the low bit picks x or y, and sign flips the
        // comparison for the two upper limits. Points exactly on a side count as inside.
        const int axis = side & 1;
        const double sign = side < 2 ? 1.0 : -1.0, edge = lim[side];
        auto inside = [&](const double* p) { return (p[axis] - edge) * sign >= 0; };
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const double* p = poly[cur][i];
            const double* q = poly[cur][(i + 1) % n];
            const bool pin = inside(p), qin = inside(q);
            if (pin) {
                poly[cur ^ 1][m][0] = p[0], poly[cur ^ 1][m][1] = p[1];
                ++m;
            }
            if (pin != qin && m < 8) {
                const double t = (edge - p[axis]) / (q[axis] - p[axis]);
                poly[cur ^ 1][m][0] = p[0] + (q[0] - p[0]) * t;
                poly[cur ^ 1][m][1] = p[1] + (q[1] - p[1]) * t;
                // Stores the side's exact value, so rounding in the interpolation cannot leave the
                // point slightly outside the box.
                poly[cur ^ 1][m][axis] = edge;
                ++m;
            }
        }
        n = m;
        cur ^= 1;
    }
    if (n < 3)
        return 0;
    int v = 0;
    // Fans out from corner 0, which is valid because the clipped polygon is convex; 5 corners give
    // 3 triangles and 9 vertices.
    for (int i = 1; i + 1 < n; ++i)
        for (const int k : {0, i, i + 1}) {
            out[v * 2 + 0] = (float)poly[cur][k][0];
            out[v * 2 + 1] = (float)poly[cur][k][1];
            ++v;
        }
    return v;
}

// Fills *out and returns whether the raster pipeline is up; a null out returns 0. Fields that do
// not apply stay 0 from the memset, such as the drawable size without a window or the tile fields
// without tiles.
extern "C" int gl_renderer_scale_info(GlScaleInfo* out)
{
    if (!out)
        return 0;
    std::memset(out, 0, sizeof *out);
    out->requested = s_req_scale;
    out->effective = s_raster_ok ? s_out_scale : 0;
    int ms = psx_gl_clamp_full_vram_scale(32, 32, s_gl_max_dim, s_vram_budget, nullptr);
    // A window tile needs 512 rows per scale step where the full surface needs 1024 columns, so it
    // can go higher: a limit of 16384 allows 16x at most for full VRAM but 32x for a window, the
    // ceiling.
    if (s_gl_max_dim > 0 && s_gl_max_dim / 512 > ms)
        ms = s_gl_max_dim / 512 < 32 ? s_gl_max_dim / 512 : 32;
    out->max_scale = ms;
    out->max_dim = s_gl_max_dim;
    out->clamp_reason = s_scale_clamp_reason;
    out->alloc_retries = s_scale_alloc_retries;
    out->budget_mib = (int32_t)(s_vram_budget >> 20);
    // Reports the storage really allocated, which can exceed s_hr_scale; alloc_scale and hr_scale
    // below let a caller tell the two apart.
    out->fbo_w = s_raster_ok ? s_hr_alloc * 1024 : 0;
    out->fbo_h = s_raster_ok ? s_hr_alloc * 512 : 0;
    if (s_ctx && s_win)
        psx_sdl_gl_get_drawable_size(s_win, &out->drawable_w, &out->drawable_h);
    out->hr_scale = s_raster_ok ? s_hr_scale : 0;
    out->windowed = s_hiw;
    if (s_hiw && hiw_tile_count() > 0) {
        // Position and size describe the last tile in the list, while the memory figure adds up
        // all of them.
        const HiwTile* t = hiw_tile(hiw_tile_count() - 1);
        uint64_t bytes = 0;
        for (int i = 0; i < hiw_tile_count(); ++i)
            bytes += hiw_tile_bytes(hiw_tile(i)->x0, hiw_tile(i)->x1);
        out->window_x = t->x0;
        out->window_w = t->x1 - t->x0;
        out->window_fbo_w = (t->x1 - t->x0) * s_out_scale;
        out->window_fbo_h = 512 * s_out_scale;
        out->window_tiles = hiw_tile_count();
        out->window_mib = (int32_t)(bytes >> 20);
    }
    out->window_grows = hiw_grows();
    out->alloc_scale = s_raster_ok ? s_hr_alloc : 0;
    return s_raster_ok;
}
