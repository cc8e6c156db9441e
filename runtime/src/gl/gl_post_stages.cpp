// Post-processing stages: running chains over the presented image.
//
// The user chain (stage 1) is chosen by gl_renderer_set_post_shader;
// PSX_POST_SHADER, once seen, wins over every later choice.
//
// Four stages hold one chain each, run in this order: 0 the built-in
// "bloom" (on while the bloom strength is above 0), 1 the user chain file
// (on while its path is set), 2 "fxaa" and 3 "fxaa_hq" (the anti-aliasing
// mode 1 or 2, so never both). A stage parses its chain on first use and
// compiles each pass lazily behind a fixed prelude (v_uv, o, u_rcp,
// u_size, u_org, u_time, u_proj, one sampler per input and any chain
// uniform the text does not declare). Every pass but the last draws into a
// texture of its own at its scale; the last draws into the window's back
// buffer inside the letterbox, replacing it or screen-blending onto it.
// "history" is the pass's own output of the previous run, copied after it
// draws, so a chain can mix frames. Programs and textures are kept and
// reallocated only when a size changes; a pass that does not compile turns
// its stage off with one message, and the other stages keep running.
//
// The lit mask (stencil bit 0x02 of the presented surface, the lit tag,
// asked of the draw path through s_bcls_on) and the depth map (guest screen
// depth from the surface's depth buffer) are resampled once per presented
// frame into window-sized textures for the chains that read them;
// interpolated repeats reuse them.
//
// Teardown (postfx_release) runs after the context is gone: it forgets
// the GL names and keeps the parsed chains, so a new context rebuilds the
// programs on the next run.
#include "gl/gl_post_stages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geometry/gte_projection_publication.h"
#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_post_chain.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "host/host_utf8.h"

int s_bcls_on;
uint32_t s_bcls_set_draws, s_bcls_tag_draws;

namespace {

const char* const kPostVs =
    "#version 330\n"
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  v_uv = mix(u_uv_rect.xy, u_uv_rect.zw, p);\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const kPrelude =
    "#version 330\n"
    "in vec2 v_uv;\nout vec4 o;\n"
    "uniform vec2 u_rcp;\nuniform vec2 u_size;\nuniform ivec2 u_org;\nuniform float u_time;\nuniform vec4 u_proj;\n";

const char* const kMaskFs =
    "#version 330\nuniform float u_v;\nout vec4 o;\nvoid main() { o = vec4(u_v); }\n";

// Window pixel (fx, fy) reads surface texel src.xy + the scaled offset;
// the vertical term turns the surface's top-down rows into window rows.
const char* const kMapFs =
    "#version 330\nuniform sampler2D u_tex;\nuniform vec4 u_src;\nuniform vec4 u_dst;\nuniform int u_depth;\n"
    "out vec4 o;\n"
    "void main() {\n"
    "  vec2 f = gl_FragCoord.xy;\n"
    "  float sx = u_src.x + floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y);\n"
    "  float sy = u_src.y + floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z);\n"
    "  float v = texelFetch(u_tex, ivec2(int(sx), int(sy)), 0).r;\n"
    "  if (u_depth != 0) {\n"
    "    v = (v >= 0.999999 || abs(v - 0.5) < 0.000001) ? 0.0 : 256.0 / max(1.0 - v, 0.000001) - 256.0;\n"
    "  }\n"
    "  o = vec4(v);\n"
    "}\n";

struct PfxLocs {
    GLint fixed[4];  // u_rcp, u_size, u_org, u_uv_rect
    GLint in[kPfxMaxInputs];
    GLint u[kPfxMaxUniforms];
    GLint time, proj;
};

struct PfxStage {
    PfxChain chain;
    int loaded, failed;
    uint64_t started_at;
    GLuint prog[kPfxMaxPasses];
    PfxLocs loc[kPfxMaxPasses];
    GLuint tex[kPfxMaxPasses], fbo[kPfxMaxPasses];
    int tw[kPfxMaxPasses], th[kPfxMaxPasses];
    GLuint dtex[kPfxMaxPasses], dfbo[kPfxMaxPasses];
    int dw[kPfxMaxPasses], dh[kPfxMaxPasses];
    GLuint htex[kPfxMaxPasses], hfbo[kPfxMaxPasses];
    int hw[kPfxMaxPasses], hh[kPfxMaxPasses];
    int hist[kPfxMaxPasses];
};

PfxStage s_pfx[4];

struct PfxSurfMask {
    GLuint rb, tex, fbo;
    int w, h;
};
struct PfxSurfDepth {
    GLuint rb, dtex, dfbo;
    int w, h;
};

struct SurfNote {
    int valid;
    GLuint fbo, rb;
    int r[4];
    int tw, th;
};
SurfNote s_src_note;
// The centre of a native-wide presentation, drawn into the hi-res target
// (its lit tag and depth are there), and its edges as fractions of the
// window region's width.
SurfNote s_ctr_note;
float s_ctr_x0, s_ctr_x1;

PfxSurfMask s_smask[2];
PfxSurfDepth s_sdepth[2];
GLuint s_mask_tex, s_mask_fbo;
int s_mask_w, s_mask_h, s_mask_ok;
GLuint s_mask_prog, s_mask_map_prog;
GLint s_mask_u_v, s_map_u_tex, s_map_u_src, s_map_u_dst, s_map_u_depth, s_mask_uv_rect, s_map_uv_rect;
GLuint s_depth_tex, s_depth_fbo;
int s_depth_w, s_depth_h, s_depth_ok;
GLuint s_post_copy_tex, s_post_copy_fbo;
int s_post_copy_w, s_post_copy_h;
GLuint s_post_vao;

char s_pfx_user_path[1024];
int s_pfx_user_env;
char s_pfx_user_status[192];

float s_bloom;
float s_bloom_thr = 0.55f;
int s_post_aa;
int s_pfx_depth_on;
uint64_t s_bloom_passes, s_paa_passes, s_pfx_reused;

struct PfxGlState {
    GLboolean blend, depth, scissor, stencil;
    GLint viewport[4];
};

const char* const kStageNames[4] = {"bloom", nullptr, "fxaa", "fxaa_hq"};

int have_context() { return s_ctx && gl_make_ours_current(); }

void tex_params(int nearest)
{
    const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// (Re)allocates *tex at w x h and attaches it as *fbo's colour; 1 when the
// framebuffer is complete.
int target_alloc(GLuint* tex, GLuint* fbo, int w, int h, GLint internal, GLenum fmt, GLenum type, int nearest)
{
    if (!*tex)
        p_glGenTextures(1, tex);
    p_glBindTexture(GL_TEXTURE_2D, *tex);
    tex_params(nearest);
    p_glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, fmt, type, nullptr);
    if (!*fbo)
        p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    return p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

int pass_target(int format, GLuint* tex, GLuint* fbo, int w, int h, int nearest)
{
    return format ? target_alloc(tex, fbo, w, h, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, nearest)
                  : target_alloc(tex, fbo, w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nearest);
}

void del_tex(GLuint* t)
{
    if (*t)
        p_glDeleteTextures(1, t);
    *t = 0;
}
void del_fbo(GLuint* f)
{
    if (*f)
        p_glDeleteFramebuffers(1, f);
    *f = 0;
}

GLuint post_vao()
{
    if (!s_post_vao)
        p_glGenVertexArrays(1, &s_post_vao);
    return s_post_vao;
}

void post_fullscreen(GLuint prog, GLint uv_rect)
{
    p_glUseProgram(prog);
    if (uv_rect >= 0)
        p_glUniform4f(uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    p_glBindVertexArray(post_vao());
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
}

const char* uniform_type(int count)
{
    return count <= 1 ? "float" : count == 2 ? "vec2" : count == 3 ? "vec3" : "vec4";
}

GLuint pfx_build_pass(const PfxPass& p)
{
    const size_t cap = std::strlen(p.shader) + 64 * (size_t)(p.ninputs + p.nuniforms) + 512;
    char* src = static_cast<char*>(std::malloc(cap));
    if (!src)
        return 0;
    size_t n = (size_t)std::snprintf(src, cap, "%s", kPrelude);
    for (int k = 0; k < p.ninputs; ++k)
        n += (size_t)std::snprintf(src + n, cap - n, "uniform sampler2D %s;\n", p.in[k].sampler);
    for (int k = 0; k < p.nuniforms; ++k) {
        char decl[64];
        std::snprintf(decl, sizeof decl, "%s %s;", uniform_type(p.u[k].count), p.u[k].name);
        if (std::strstr(p.shader, decl))
            continue;
        if (cap - n < 96)
            break;
        n += (size_t)std::snprintf(src + n, cap - n, "uniform %s\n", decl);
    }
    std::snprintf(src + n, cap - n, "%s", p.shader);
    const GLuint prog = build_program(kPostVs, src);
    std::free(src);
    return prog;
}

void stage_forget_gl(PfxStage& st)
{
    std::memset(st.prog, 0, sizeof st.prog);
    std::memset(st.tex, 0, sizeof st.tex);
    std::memset(st.fbo, 0, sizeof st.fbo);
    std::memset(st.tw, 0, sizeof st.tw);
    std::memset(st.th, 0, sizeof st.th);
    std::memset(st.dtex, 0, sizeof st.dtex);
    std::memset(st.dfbo, 0, sizeof st.dfbo);
    std::memset(st.dw, 0, sizeof st.dw);
    std::memset(st.dh, 0, sizeof st.dh);
    std::memset(st.htex, 0, sizeof st.htex);
    std::memset(st.hfbo, 0, sizeof st.hfbo);
    std::memset(st.hw, 0, sizeof st.hw);
    std::memset(st.hh, 0, sizeof st.hh);
}

void pfx_stage_unload(PfxStage& st)
{
    if (have_context()) {
        for (int i = 0; i < kPfxMaxPasses; ++i) {
            if (st.prog[i] && p_glDeleteProgram)
                p_glDeleteProgram(st.prog[i]);
            del_fbo(&st.fbo[i]);
            del_tex(&st.tex[i]);
            del_fbo(&st.dfbo[i]);
            del_tex(&st.dtex[i]);
            del_fbo(&st.hfbo[i]);
            del_tex(&st.htex[i]);
        }
    }
    stage_forget_gl(st);
    std::memset(st.hist, 0, sizeof st.hist);
    pfx_chain_free(&st.chain);
    st.failed = st.loaded = 0;
    st.started_at = 0;
}

void set_user_status(const char* fmt, const char* a, int n)
{
    if (a)
        std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, fmt, a);
    else
        std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, fmt, n);
}

void pass_locations(PfxStage& st, int i)
{
    const PfxPass& p = st.chain.pass[i];
    PfxLocs& l = st.loc[i];
    const GLuint g = st.prog[i];
    static const char* const kFixed[4] = {"u_rcp", "u_size", "u_org", "u_uv_rect"};
    for (int k = 0; k < 4; ++k)
        l.fixed[k] = p_glGetUniformLocation(g, kFixed[k]);
    for (int k = 0; k < kPfxMaxInputs; ++k)
        l.in[k] = k < p.ninputs ? p_glGetUniformLocation(g, p.in[k].sampler) : -1;
    for (int k = 0; k < kPfxMaxUniforms; ++k)
        l.u[k] = k < p.nuniforms ? p_glGetUniformLocation(g, p.u[k].name) : -1;
    l.time = p_glGetUniformLocation(g, "u_time");
    l.proj = p_glGetUniformLocation(g, "u_proj");
}

void set_proj(GLint loc, int lw, int lh)
{
    GtePostfxProjection pr{};
    pr.h = 256;
    pr.ofx = 160 * 65536;
    pr.ofy = 120 * 65536;
    (void)gte_postfx_projection_read(&pr);
    const float hh = pr.h > 0 ? (float)pr.h : 256.0f;
    const float ox = (float)pr.ofx / 65536.0f;
    float oy = (float)pr.ofy / 65536.0f;
    if (!(oy > 0.0f))
        oy = 120.0f;
    const float aspect = (float)lw / (float)(lh > 1 ? lh : 1);
    p_glUniform4f(loc, 240.0f / hh, 0.5f + (ox - 160.0f) / (240.0f * aspect), 1.0f - oy / 240.0f, aspect);
}

void set_chain_uniform(GLint loc, const PfxUniform& u)
{
    float v[4];
    if (!pfx_live_get(u.name, v))
        std::memcpy(v, u.v, sizeof v);
    switch (u.count) {
    case 1: p_glUniform1f(loc, v[0]); break;
    case 2: p_glUniform2f(loc, v[0], v[1]); break;
    case 3: p_glUniform3f(loc, v[0], v[1], v[2]); break;
    default: p_glUniform4f(loc, v[0], v[1], v[2], v[3]); break;
    }
}

void blit(GLuint from, int sx, int sy, int sw, int sh, GLuint to, int dw, int dh, GLenum filter)
{
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    p_glBlitFramebuffer(sx, sy, sx + sw, sy + sh, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, filter);
}

int pfx_stage_run(int si, int generated, int lx, int ly, int lw, int lh)
{
    PfxStage& st = s_pfx[si];
    if (!st.started_at)
        st.started_at = host_sdl_performance_counter() | 1;
    int copied = 0;
    const int last = st.chain.npasses - 1;
    for (int i = 0; i <= last; ++i) {
        const PfxPass& p = st.chain.pass[i];
        if (!st.prog[i]) {
            st.prog[i] = pfx_build_pass(p);
            if (!st.prog[i]) {
                std::printf("tarnwheel: post effect '%s' pass '%s' did not compile; effect off\n", st.chain.name,
                            p.name);
                std::fflush(stdout);
                if (si == 1)
                    set_user_status("pass '%s' did not compile", p.name, 0);
                st.failed = 1;
                return 0;
            }
            pass_locations(st, i);
        }
        int w = lw, h = lh;
        if (i != last) {
            w = (int)((float)lw * p.scale);
            h = (int)((float)lh * p.scale);
            w = w < 1 ? 1 : w;
            h = h < 1 ? 1 : h;
        }
        if (generated && i != last && p.reuse_generated && st.fbo[i] && st.tw[i] == w && st.th[i] == h) {
            ++s_pfx_reused;
            continue;
        }
        if (i != last && (st.tw[i] != w || st.th[i] != h)) {
            if (!pass_target(p.format, &st.tex[i], &st.fbo[i], w, h, p.nearest))
                st.tw[i] = st.th[i] = 0;
            else
                st.tw[i] = w, st.th[i] = h;
        }
        for (int k = 0; k < p.ninputs; ++k) {
            const int from = p.in[k].from;
            if (from == PFX_FROM_SOURCE && !copied) {
                if (s_post_copy_w != lw || s_post_copy_h != lh) {
                    target_alloc(&s_post_copy_tex, &s_post_copy_fbo, lw, lh, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0);
                    s_post_copy_w = lw, s_post_copy_h = lh;
                }
                blit(0, lx, ly, lw, lh, s_post_copy_fbo, lw, lh, GL_NEAREST);
                copied = 1;
            } else if (from == PFX_FROM_SOURCE_DOWN) {
                if (st.dw[i] != w || st.dh[i] != h) {
                    target_alloc(&st.dtex[i], &st.dfbo[i], w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0);
                    st.dw[i] = w, st.dh[i] = h;
                }
                blit(0, lx, ly, lw, lh, st.dfbo[i], w, h, GL_LINEAR);
            }
        }
        if (st.hist[i] && (st.hw[i] != w || st.hh[i] != h)) {
            pass_target(p.format, &st.htex[i], &st.hfbo[i], w, h, p.nearest);
            st.hw[i] = w, st.hh[i] = h;
            GLfloat cc[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            if (p_glGetFloatv)
                p_glGetFloatv(GL_COLOR_CLEAR_VALUE, cc);
            p_glBindFramebuffer(GL_FRAMEBUFFER, st.hfbo[i]);
            p_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            p_glClear(GL_COLOR_BUFFER_BIT);
            p_glClearColor(cc[0], cc[1], cc[2], cc[3]);
        }
        if (i == last) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            p_glViewport(lx, ly, lw, lh);
        } else {
            p_glBindFramebuffer(GL_FRAMEBUFFER, st.fbo[i]);
            p_glViewport(0, 0, w, h);
        }
        const PfxLocs& l = st.loc[i];
        p_glUseProgram(st.prog[i]);
        for (int k = 0; k < p.ninputs; ++k) {
            const int from = p.in[k].from;
            const GLuint t = from == PFX_FROM_SOURCE        ? s_post_copy_tex
                             : from == PFX_FROM_SOURCE_DOWN ? st.dtex[i]
                             : from == PFX_FROM_MASK        ? s_mask_tex
                             : from == PFX_FROM_DEPTH       ? s_depth_tex
                             : from == PFX_FROM_HISTORY     ? st.htex[i]
                             : from >= 0                    ? st.tex[from]
                                                            : 0;
            p_glActiveTexture(GL_TEXTURE0 + (GLenum)k);
            p_glBindTexture(GL_TEXTURE_2D, t);
            if (l.in[k] >= 0)
                p_glUniform1i(l.in[k], k);
        }
        if (l.fixed[0] >= 0)
            p_glUniform2f(l.fixed[0], 1.0f / (float)w, 1.0f / (float)h);
        if (l.fixed[1] >= 0)
            p_glUniform2f(l.fixed[1], (float)w, (float)h);
        if (l.fixed[2] >= 0)
            p_glUniform2i(l.fixed[2], i == last ? lx : 0, i == last ? ly : 0);
        if (l.proj >= 0)
            set_proj(l.proj, lw, lh);
        if (l.time >= 0) {
            const uint64_t f = host_sdl_performance_frequency();
            const uint64_t now = host_sdl_performance_counter();
            p_glUniform1f(l.time, f ? (float)((double)(now - st.started_at) / (double)f) : 0.0f);
        }
        for (int k = 0; k < p.nuniforms; ++k)
            if (l.u[k] >= 0)
                set_chain_uniform(l.u[k], p.u[k]);
        const int screen = i == last && p.blend;
        if (screen) {
            glcap_enable(GL_BLEND);
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        post_fullscreen(st.prog[i], l.fixed[3]);
        if (screen)
            glcap_disable(GL_BLEND);
        if (!generated && st.hist[i] && st.hfbo[i]) {
            if (i == last)
                blit(0, lx, ly, lw, lh, st.hfbo[i], w, h, GL_NEAREST);
            else
                blit(st.fbo[i], 0, 0, w, h, st.hfbo[i], w, h, GL_NEAREST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
    }
    for (int k = 3; k >= 0; --k) {
        p_glActiveTexture(GL_TEXTURE0 + (GLenum)k);
        p_glBindTexture(GL_TEXTURE_2D, 0);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    return 1;
}

// The R8 copy of one surface's lit tag over its displayed rectangle.
int pfx_surf_mask(int k, const SurfNote& n)
{
    PfxSurfMask& m = s_smask[k];
    if (m.rb != n.rb || m.w != n.tw || m.h != n.th || !m.fbo) {
        if (!target_alloc(&m.tex, &m.fbo, n.tw, n.th, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1)) {
            m.rb = 0;
            return 0;
        }
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, n.rb);
        if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            m.rb = 0;
            return 0;
        }
        m.rb = n.rb, m.w = n.tw, m.h = n.th;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
    p_glViewport(n.r[0], n.r[1], n.r[2] - n.r[0], n.r[3] - n.r[1]);
    p_glUseProgram(s_mask_prog);
    p_glUniform1f(s_mask_u_v, 0.0f);
    post_fullscreen(s_mask_prog, s_mask_uv_rect);
    glcap_enable(GL_STENCIL_TEST);
    p_glStencilFunc(GL_EQUAL, 2, 2);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    p_glUniform1f(s_mask_u_v, 1.0f);
    post_fullscreen(s_mask_prog, s_mask_uv_rect);
    glcap_disable(GL_STENCIL_TEST);
    return 1;
}

// A depth-stencil copy of one surface's depth at its texture size.
int pfx_surf_depth(int k, const SurfNote& n)
{
    PfxSurfDepth& d = s_sdepth[k];
    if (d.rb != n.rb || d.w != n.tw || d.h != n.th || !d.dfbo) {
        if (!d.dtex)
            p_glGenTextures(1, &d.dtex);
        p_glBindTexture(GL_TEXTURE_2D, d.dtex);
        tex_params(1);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, n.tw, n.th, 0, GL_DEPTH_STENCIL,
                       GL_UNSIGNED_INT_24_8, nullptr);
        if (!d.dfbo)
            p_glGenFramebuffers(1, &d.dfbo);
        p_glBindFramebuffer(GL_FRAMEBUFFER, d.dfbo);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, d.dtex, 0);
        if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            d.rb = 0;
            return 0;
        }
        d.rb = n.rb, d.w = n.tw, d.h = n.th;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, n.fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.dfbo);
    p_glBlitFramebuffer(0, 0, n.tw, n.th, 0, 0, n.tw, n.th, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    return 1;
}

void pfx_map(GLuint src_tex, const int* r, int x0, int x1, int lh, int depth)
{
    p_glViewport(x0, 0, x1 - x0, lh);
    p_glUseProgram(s_mask_map_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, src_tex);
    p_glUniform1i(s_map_u_tex, 0);
    p_glUniform1i(s_map_u_depth, depth);
    p_glUniform4f(s_map_u_src, (float)r[0], (float)r[1], (float)r[2], (float)r[3]);
    p_glUniform4f(s_map_u_dst, (float)x0, (float)(x1 - x0), (float)lh, 0.0f);
    post_fullscreen(s_mask_map_prog, s_map_uv_rect);
    p_glBindTexture(GL_TEXTURE_2D, 0);
}

int map_programs()
{
    if (s_mask_prog)
        return 1;
    s_mask_prog = build_program(kPostVs, kMaskFs);
    s_mask_map_prog = build_program(kPostVs, kMapFs);
    if (!s_mask_prog || !s_mask_map_prog) {
        if (s_mask_prog && p_glDeleteProgram)
            p_glDeleteProgram(s_mask_prog);
        if (s_mask_map_prog && p_glDeleteProgram)
            p_glDeleteProgram(s_mask_map_prog);
        s_mask_prog = s_mask_map_prog = 0;
        return 0;
    }
    s_mask_u_v = p_glGetUniformLocation(s_mask_prog, "u_v");
    s_mask_uv_rect = p_glGetUniformLocation(s_mask_prog, "u_uv_rect");
    s_map_u_tex = p_glGetUniformLocation(s_mask_map_prog, "u_tex");
    s_map_u_src = p_glGetUniformLocation(s_mask_map_prog, "u_src");
    s_map_u_dst = p_glGetUniformLocation(s_mask_map_prog, "u_dst");
    s_map_u_depth = p_glGetUniformLocation(s_mask_map_prog, "u_depth");
    s_map_uv_rect = p_glGetUniformLocation(s_mask_map_prog, "u_uv_rect");
    return 1;
}

// The window-region columns the wide centre covers; 0 when none.
int ctr_cols(int lw, int* c0, int* c1)
{
    *c0 = (int)std::nearbyint(s_ctr_x0 * (float)lw);
    *c1 = (int)std::nearbyint(s_ctr_x1 * (float)lw);
    return *c0 < *c1;
}

int pfx_mask_build(int fresh, int lw, int lh)
{
    if (!map_programs())
        return 0;
    if (lw != s_mask_w || lh != s_mask_h) {
        target_alloc(&s_mask_tex, &s_mask_fbo, lw, lh, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1);
        s_mask_w = lw, s_mask_h = lh;
        s_mask_ok = 0;
    }
    if (!fresh || !s_src_note.valid)
        return s_mask_ok;
    if (!pfx_surf_mask(0, s_src_note))
        return s_mask_ok;
    const int ctr = s_ctr_note.valid && pfx_surf_mask(1, s_ctr_note);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_mask_fbo);
    pfx_map(s_smask[0].tex, s_src_note.r, 0, lw, lh, 0);
    int c0 = 0, c1 = 0;
    if (ctr && ctr_cols(lw, &c0, &c1))
        pfx_map(s_smask[1].tex, s_ctr_note.r, c0, c1, lh, 0);
    s_mask_ok = 1;
    return 1;
}

int pfx_depth_build(int fresh, int lw, int lh)
{
    if (!map_programs())
        return 0;
    if (lw != s_depth_w || lh != s_depth_h) {
        target_alloc(&s_depth_tex, &s_depth_fbo, lw, lh, GL_R32F, GL_RED, GL_FLOAT, 1);
        s_depth_w = lw, s_depth_h = lh;
        s_depth_ok = 0;
    }
    if (!fresh || !s_src_note.valid)
        return s_depth_ok;
    if (!pfx_surf_depth(0, s_src_note))
        return s_depth_ok;
    const int ctr = s_ctr_note.valid && pfx_surf_depth(1, s_ctr_note);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_depth_fbo);
    pfx_map(s_sdepth[0].dtex, s_src_note.r, 0, lw, lh, 1);
    int c0 = 0, c1 = 0;
    if (ctr && ctr_cols(lw, &c0, &c1))
        pfx_map(s_sdepth[1].dtex, s_ctr_note.r, c0, c1, lh, 1);
    s_depth_ok = 1;
    return 1;
}

void note_fill(SurfNote& n, GLuint fbo, GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h)
{
    n = SurfNote{};
    const GLuint rb = pfx_surface_rb(fbo);
    if (!rb)
        return;
    pfx_rect_px(tex, tex_w, tex_h, x, y, w, h, n.r, &n.tw, &n.th);
    if (n.tw <= 0 || n.th <= 0)
        return;
    n.fbo = fbo;
    n.rb = rb;
    n.valid = 1;
}

// The JSON writer: each append happens only while everything so far fitted.
struct PfxJsonWriter {
    char* out;
    size_t cap, used;
    int ok;
};

void pfx_json_raw(PfxJsonWriter& w, const char* s)
{
    const size_t n = std::strlen(s);
    if (!w.ok || n >= w.cap - w.used) {
        w.ok = 0;
        return;
    }
    std::memcpy(w.out + w.used, s, n + 1);
    w.used += n;
}

void pfx_json_quote(PfxJsonWriter& w, const char* s)
{
    pfx_json_raw(w, "\"");
    for (const unsigned char* p = (const unsigned char*)(s ? s : ""); *p && w.ok; ++p) {
        char b[8];
        if (*p == '"' || *p == '\\') {
            b[0] = '\\', b[1] = (char)*p, b[2] = 0;
        } else if (*p < 0x20) {
            std::snprintf(b, sizeof b, "\\u%04x", *p);
        } else if (*p >= 0x80) {
            // A path is only bytes: well-formed UTF-8 passes whole, any
            // other byte becomes its code point, so the text stays JSON.
            const size_t n = host_utf8_sequence(p, 4);
            if (n) {
                std::memcpy(b, p, n);
                b[n] = 0;
                p += n - 1;
            } else {
                std::snprintf(b, sizeof b, "\\u%04x", *p);
            }
        } else {
            b[0] = (char)*p, b[1] = 0;
        }
        pfx_json_raw(w, b);
    }
    pfx_json_raw(w, "\"");
}

}  // namespace

int pfx_stage_on(int i)
{
    switch (i) {
    case 0: return s_bloom > 0.0f;
    case 1: return pfx_user_path()[0] != '\0';
    case 2: return s_post_aa == 1;
    case 3: return s_post_aa == 2;
    default: return 0;
    }
}

int postfx_active()
{
    for (int i = 0; i < 4; ++i)
        if (pfx_stage_on(i))
            return 1;
    return 0;
}

int pfx_stage_load(int i)
{
    if (i < 0 || i > 3)
        return 0;
    PfxStage& st = s_pfx[i];
    if (st.failed)
        return 0;
    if (st.loaded)
        return 1;
    char err[256] = {0};
    const int ok = i == 1 ? pfx_chain_load_file(pfx_user_path(), &st.chain, err, sizeof err)
                          : pfx_chain_builtin(kStageNames[i], &st.chain, err, sizeof err);
    if (!ok) {
        std::printf("tarnwheel: post effect '%s' not loaded: %s\n", i == 1 ? pfx_user_path() : "built-in", err);
        std::fflush(stdout);
        if (i == 1)
            set_user_status("not loaded: %s", err, 0);
        st.failed = 1;
        return 0;
    }
    for (int p = 0; p < st.chain.npasses; ++p) {
        st.hist[p] = 0;
        for (int k = 0; k < st.chain.pass[p].ninputs; ++k)
            if (st.chain.pass[p].in[k].from == PFX_FROM_HISTORY)
                st.hist[p] = 1;
    }
    st.loaded = 1;
    if (i == 1) {
        std::printf("tarnwheel: post shader '%s' (%d passes%s)\n", pfx_user_path(), st.chain.npasses,
                    st.chain.uses_mask ? ", mask" : "");
        std::fflush(stdout);
        set_user_status("parsed: %d passes", nullptr, st.chain.npasses);
    }
    return 1;
}

void pfx_user_stage_unload() { pfx_stage_unload(s_pfx[1]); }

void pfx_mask_wanted_update()
{
    gte_postfx_projection_enable(postfx_active());
    int want_mask = pfx_stage_on(0), want_depth = 0;
    for (int i = 1; i < 4; ++i) {
        const PfxStage& st = s_pfx[i];
        if (!pfx_stage_on(i) || !st.loaded)
            continue;
        want_mask |= st.chain.uses_mask;
        want_depth |= st.chain.uses_depth;
    }
    if (pfx_stage_on(0) && s_pfx[0].loaded && s_pfx[0].chain.uses_depth)
        want_depth = 1;
    s_pfx_depth_on = want_depth;
    if (want_mask != s_bcls_on) {
        s_bcls_on = want_mask;
        pgxp_set_mask_wish(want_mask);
    }
}

GLuint pfx_surface_rb(GLuint fbo)
{
    if (!fbo)
        return 0;
    if (fbo == s_hr_fbo)
        return s_hr_rb;
    for (int i = 0; i < hiw_tile_count(); ++i)
        if (const HiwTile* t = hiw_tile(i))
            if (t->fbo == fbo)
                return t->rb;
    const int w = wide_index(fbo);
    return w >= 0 ? wide_slot(w).rb : 0;
}

void pfx_rect_px(GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h, int out[4], int* out_tw,
                 int* out_th)
{
    GLint tw = 0, th = 0;
    p_glBindTexture(GL_TEXTURE_2D, tex);
    if (p_glGetTexLevelParameteriv) {
        p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    }
    p_glBindTexture(GL_TEXTURE_2D, 0);
    *out_tw = tw;
    *out_th = th;
    if (!(tex_w > 0.0f) || !(tex_h > 0.0f)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    const float sx = (float)tw / tex_w, sy = (float)th / tex_h;
    out[0] = (int)std::nearbyint((float)x * sx);
    out[1] = (int)std::nearbyint((float)y * sy);
    out[2] = (int)std::nearbyint((float)(x + w) * sx);
    out[3] = (int)std::nearbyint((float)(y + h) * sy);
}

void postfx_note_source(GLuint fbo, GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h)
{
    s_src_note = SurfNote{};
    s_ctr_note = SurfNote{};
    if ((!s_bcls_on && !s_pfx_depth_on) || !fbo || !tex || !(tex_w > 0.0f) || !(tex_h > 0.0f) || w <= 0 || h <= 0)
        return;
    note_fill(s_src_note, fbo, tex, tex_w, tex_h, x, y, w, h);
}

void postfx_note_center(GLuint fbo, GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h, int off,
                        int wide_w)
{
    s_ctr_note = SurfNote{};
    s_ctr_x0 = s_ctr_x1 = 0.0f;
    if ((!s_bcls_on && !s_pfx_depth_on) || !fbo || !tex || wide_w <= 0 || w <= 0 || h <= 0)
        return;
    note_fill(s_ctr_note, fbo, tex, tex_w, tex_h, x, y, w, h);
    s_ctr_x0 = (float)off / (float)wide_w;
    s_ctr_x1 = (float)(w + off) / (float)wide_w;
}

void postfx_present(int fresh, int with_aa, int lx, int ly, int lw, int lh)
{
    if (!have_context()) {
        s_src_note.valid = s_ctr_note.valid = 0;
        return;
    }
    int dw = 0, dh = 0;
    psx_sdl_gl_get_drawable_size(s_win, &dw, &dh);
    if (lx < 0)
        lw += lx, lx = 0;
    if (ly < 0)
        lh += ly, ly = 0;
    if (lx + lw > dw)
        lw = dw - lx;
    if (ly + lh > dh)
        lh = dh - ly;
    if (lw < 8 || lh < 8) {
        s_src_note.valid = s_ctr_note.valid = 0;
        return;
    }
    PfxGlState saved{};
    saved.blend = (GLboolean)glcap_is_enabled(GL_BLEND);
    saved.depth = p_glIsEnabled(GL_DEPTH_TEST);
    saved.scissor = (GLboolean)glcap_is_enabled(GL_SCISSOR_TEST);
    saved.stencil = (GLboolean)glcap_is_enabled(GL_STENCIL_TEST);
    p_glGetIntegerv(GL_VIEWPORT, saved.viewport);
    glcap_disable(GL_BLEND);
    p_glDisable(GL_DEPTH_TEST);
    glcap_disable(GL_SCISSOR_TEST);
    glcap_disable(GL_STENCIL_TEST);
    int mask_state = -1, depth_state = -1;
    for (int i = 0; i < 4; ++i) {
        if (!pfx_stage_on(i) || ((i == 2 || i == 3) && !with_aa) || !pfx_stage_load(i))
            continue;
        PfxStage& st = s_pfx[i];
        if (st.chain.uses_mask) {
            if (mask_state < 0)
                mask_state = pfx_mask_build(fresh, lw, lh);
            if (!mask_state)
                continue;
        }
        if (st.chain.uses_depth) {
            if (depth_state < 0)
                depth_state = pfx_depth_build(fresh, lw, lh);
            if (!depth_state)
                continue;
        }
        if (i == 0) {
            (void)pfx_chain_set_uniform(&st.chain, "u_strength", 1, &s_bloom);
            (void)pfx_chain_set_uniform(&st.chain, "u_thr", 1, &s_bloom_thr);
        }
        if (pfx_stage_run(i, !with_aa, lx, ly, lw, lh)) {
            if (i == 0)
                ++s_bloom_passes;
            else if (i >= 2)
                ++s_paa_passes;
        }
    }
    s_src_note.valid = s_ctr_note.valid = 0;
    auto restore = [](unsigned cap, GLboolean on) {
        if (on)
            glcap_enable(cap);
        else
            glcap_disable(cap);
    };
    restore(GL_BLEND, saved.blend);
    restore(GL_SCISSOR_TEST, saved.scissor);
    restore(GL_STENCIL_TEST, saved.stencil);
    if (saved.depth)
        p_glEnable(GL_DEPTH_TEST);
    p_glViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glActiveTexture(GL_TEXTURE0);
}

void post_aa_release()
{
    s_post_copy_tex = s_post_copy_fbo = 0;
    s_post_copy_w = s_post_copy_h = 0;
}

void postfx_release()
{
    gte_postfx_projection_enable(0);
    for (PfxStage& st : s_pfx) {
        stage_forget_gl(st);
        st.failed = 0;
    }
    for (int k = 0; k < 2; ++k) {
        s_smask[k] = PfxSurfMask{};
        s_sdepth[k] = PfxSurfDepth{};
    }
    s_mask_tex = s_mask_fbo = s_mask_prog = s_mask_map_prog = 0;
    s_mask_w = s_mask_h = s_mask_ok = 0;
    s_depth_tex = s_depth_fbo = 0;
    s_depth_w = s_depth_h = s_depth_ok = 0;
    s_src_note = SurfNote{};
    s_ctr_note = SurfNote{};
    s_post_vao = 0;
}

extern "C" {

const char* pfx_user_path(void) { return s_pfx_user_path; }
const char* pfx_user_status(void) { return s_pfx_user_status; }

void gl_renderer_set_post_shader(const char* path)
{
    gl_renderer_render_thread_sync("post_shader");
    if (!s_pfx_user_env) {
        if (const char* env = std::getenv("PSX_POST_SHADER")) {
            std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", env);
            s_pfx_user_env = 1;
        }
    }
    if (!s_pfx_user_env) {
        pfx_user_stage_unload();
        std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", path ? path : "");
        if (!s_pfx_user_path[0])
            s_pfx_user_status[0] = '\0';
    }
    if (s_pfx_user_path[0])
        (void)pfx_stage_load(1);
    pfx_mask_wanted_update();
}

void gl_renderer_set_bloom(float strength)
{
    gl_renderer_render_thread_sync("set_bloom");
    if (const char* env = std::getenv("PSX_BLOOM"))
        if (*env)
            strength = (float)std::atof(env);
    if (std::isnan(strength) || strength < 0.0f)
        strength = 0.0f;
    if (strength > 2.0f)
        strength = 2.0f;
    s_bloom = strength;
    pfx_mask_wanted_update();
}

float gl_renderer_get_bloom(void) { return s_bloom; }

int gl_renderer_bloom_debug(float strength, float threshold, int time, GlBloomInfo* out)
{
    (void)time;
    gl_renderer_render_thread_sync("bloom_debug");
    if (strength >= 0.0f && strength <= 2.0f) {
        s_bloom = strength;
        pfx_mask_wanted_update();
    }
    if (threshold > 0.0f)
        s_bloom_thr = threshold;
    if (out) {
        *out = GlBloomInfo{};
        out->strength = s_bloom;
        out->threshold = s_bloom_thr;
        out->passes = s_bloom_passes;
        out->reused = s_pfx_reused;
    }
    return 1;
}

int gl_renderer_set_post_aa(int mode)
{
    gl_renderer_render_thread_sync("post_aa");
    const int next = mode >= 0 && mode <= 2 ? mode : 0;
    if (next != s_post_aa)
        present_force(2);
    s_post_aa = next;
    return 1;
}

int gl_renderer_post_aa(void)
{
    gl_renderer_render_thread_sync("post_aa");
    return s_post_aa;
}

uint64_t gl_renderer_post_aa_passes(void)
{
    gl_renderer_render_thread_sync("post_aa_stats");
    return s_paa_passes;
}

double gl_renderer_post_aa_gpu_us(void) { return 0.0; }

int gl_renderer_post_shader_loaded(void)
{
    gl_renderer_render_thread_sync("post_shader");
    return s_pfx[1].loaded && !s_pfx[1].failed;
}

int pfx_debug_json(char* out, size_t cap, const char* path, const char* status, const PfxDebugLive* live, int count)
{
    if (!out || cap == 0 || cap > (size_t)1 << 30)
        return 0;
    PfxJsonWriter w{out, cap, 0, 1};
    out[0] = '\0';
    pfx_json_raw(w, "\"path\":");
    pfx_json_quote(w, path);
    pfx_json_raw(w, ",\"status\":");
    pfx_json_quote(w, status);
    pfx_json_raw(w, ",\"uniforms\":{");
    for (int i = 0; i < count && w.ok; ++i) {
        if (i)
            pfx_json_raw(w, ",");
        pfx_json_quote(w, live[i].name);
        char b[96];
        for (int k = 0; k < 4; ++k)
            if (!std::isfinite(live[i].v[k]))
                w.ok = 0;
        std::snprintf(b, sizeof b, ":[%.9g,%.9g,%.9g,%.9g]", live[i].v[0], live[i].v[1], live[i].v[2], live[i].v[3]);
        pfx_json_raw(w, b);
    }
    pfx_json_raw(w, "}");
    if (!w.ok) {
        out[0] = '\0';
        return 0;
    }
    return (int)w.used;
}

int gl_renderer_post_shader_debug(char* out, int cap)
{
    gl_renderer_render_thread_sync("post_shader_debug");
    if (!out || cap <= 0)
        return 0;
    PfxDebugLive live[kPfxMaxLive];
    const int n = pfx_live_copy(live, kPfxMaxLive);
    const int len = pfx_debug_json(out, (size_t)cap, pfx_user_path(), pfx_user_status(), live, n);
    if (len <= 0)
        return 0;
    const int m = std::snprintf(out + len, (size_t)(cap - len),
                                ",\"mask\":{\"classify\":%d,\"src_valid\":%d,\"src_rb\":%u,\"ok\":%d,"
                                "\"lit_draws\":%u,\"lit_tagged\":%u}",
                                s_bcls_on, s_src_note.valid, (unsigned)s_src_note.rb, s_mask_ok, s_bcls_set_draws,
                                s_bcls_tag_draws);
    s_bcls_set_draws = s_bcls_tag_draws = 0;
    return m > 0 && len + m < cap;
}

}  // extern "C"
