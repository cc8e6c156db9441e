// Frame presentation of the OpenGL renderer.
//
// Every way of putting the guest's picture on the window ends in one
// program: a single full-viewport triangle without vertex data whose
// fragment stage samples (plain, sharp bilinear, bicubic or an area
// resolve when the source is much larger than the letterbox), smooths the
// chroma of 24-bit frames, draws scanlines and applies the gamma. The
// display rectangle is fitted into the drawable by letterboxing at the
// display aspect (integer arithmetic). The upscaled target holds colours
// as 5-bit steps times 8; the present widens them to 8 bits as the
// console's DAC does (v + v/32), so a frame shown here equals the software
// read-out of the same VRAM. Nearest sampling maps texel edges exactly (no
// half-texel inset), so an integer scale duplicates pixels as the software
// presenter does; linear sampling keeps the inset against bleeding. A
// present without the other modes runs in a program without their
// branches (plain, or area resolve and scanlines; a resolve of one sample
// per axis without scanlines is the plain linear lookup; the plain one is
// built for the widening and gamma in use, the area one for those and the
// scanlines): a software rasteriser pays for every branch of the full
// program at every pixel.
//
// A present whose rectangle, VRAM blocks (the present-dirty grid), overlays
// and forced count are unchanged, with nothing owning the cadence and no
// screenshot or capture frame pending, is skipped: no draw and no swap.
// Each drawn present leaves the window image (before overlays) to the hold
// (gl_hold), which gl_renderer_present_hold_last shows again at its own
// aspect; a plain VRAM present leaves how it drew instead of a copy.
//
// With the stereo switch on, a fresh published pair of the display area's
// size is shown instead, its eyes side by side (or one eye, as a headset's
// desktop mirror asks); the local-pair canvas draws the presented view
// twice in an 8:3 letterbox.
//
// A 24-bit frame is first offered to the HD video packs (gl_fmv_hd); an HD
// image that replaces it is drawn letterboxed at the image's own aspect,
// its texture re-uploaded only when the size or the pixels changed. Every
// other present forgets the movie being tracked.
#include "gl/gl_present.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/latency_ring.h"
#include "diagnostics/video_telemetry.h"
#include "geometry/ws_dbg_gate.h"
#include "gl/gl_dynres.h"
#include "gl/gl_fmv_hd.h"
#include "gl/gl_hiw.h"
#include "gl/gl_hold.h"
#include "gl/gl_internal.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_present_latency.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthmirror.h"
#include "gl/gl_shot.h"
#include "gl/gl_wide.h"
#include "gpu/gpu_timeline.h"
#include "machine/psx_clock.h"
#include "media/psx_video_timing.h"
#include "psx_host_time.h"

namespace {

const char* const PRESENT_VS =
    "#version 330\n"
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.w, u_uv_rect.y, p.y));\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const PRESENT_FS =
    "#version 330\n"
    "uniform sampler2D u_tex;\nuniform vec4 u_uv_rect;\nuniform vec2 u_tex_size;\nuniform vec2 u_sharp_scale;\n"
    "uniform int u_sharp;\nuniform float u_gamma;\nuniform int u_chroma;\nuniform int u_scanline;\n"
    "uniform float u_scanline_strength;\nuniform float u_scanline_lines;\nuniform float u_scanline_scale;\n"
    "uniform int u_expand5;\n"
    "in vec2 v_uv;\nout vec4 frag;\n"
    "vec2 box(vec2 uv) { return clamp(uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw)); }\n"
    "vec4 sharp_bilinear(vec2 uv) {\n"
    "  vec2 s = max(u_sharp_scale, vec2(1.0));\n"
    "  vec2 t = uv * u_tex_size; vec2 tf = floor(t); vec2 cd = fract(t) - 0.5;\n"
    "  vec2 band = 0.5 - 0.5 / s; vec2 f = (cd - clamp(cd, -band, band)) * s + 0.5;\n"
    "  return texture(u_tex, box((tf + f) / u_tex_size));\n"
    "}\n"
    "vec4 bicubic(vec2 uv) {\n"
    "  vec2 t = uv * u_tex_size - 0.5; vec2 tf = floor(t); vec2 f = t - tf;\n"
    "  vec2 f2 = f * f; vec2 f3 = f2 * f;\n"
    "  vec2 w0 = -0.5 * f + f2 - 0.5 * f3; vec2 w1 = 1.0 - 2.5 * f2 + 1.5 * f3;\n"
    "  vec2 w2 = 0.5 * f + 2.0 * f2 - 1.5 * f3; vec2 w3 = -0.5 * f2 + 0.5 * f3;\n"
    "  vec2 w12 = w1 + w2;\n"
    "  vec2 p0 = (tf - 0.5) / u_tex_size; vec2 p1 = (tf + 0.5 + w2 / w12) / u_tex_size;\n"
    "  vec2 p2 = (tf + 2.5) / u_tex_size;\n"
    "  vec2 px[3] = vec2[3](p0, p1, p2); vec2 wt[3] = vec2[3](w0, w12, w3);\n"
    "  vec4 acc = vec4(0.0);\n"
    "  for (int j = 0; j < 3; ++j) for (int i = 0; i < 3; ++i)\n"
    "    acc += texture(u_tex, vec2(px[i].x, px[j].y)) * (wt[i].x * wt[j].y);\n"
    "  return acc;\n"
    "}\n"
    "vec4 area(vec2 uv) {\n"
    "  vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));\n"
    "  ivec2 n = clamp(ivec2(ceil(fp / 2.0)), ivec2(1), ivec2(8));\n"
    "  vec4 acc = vec4(0.0);\n"
    "  for (int j = 0; j < 8; ++j) { if (j >= n.y) break;\n"
    "    for (int i = 0; i < 8; ++i) { if (i >= n.x) break;\n"
    "      vec2 o = (vec2(float(i), float(j)) + 0.5) / vec2(n) * fp - fp * 0.5;\n"
    "      acc += texture(u_tex, box(uv + o / u_tex_size)); } }\n"
    "  return acc / float(n.x * n.y);\n"
    "}\n"
    "void main() {\n"
    "  vec4 c;\n"
    "#if defined(PRESENT_AREA)\n"
    "  c = area(v_uv);\n"
    "#elif defined(PRESENT_PLAIN)\n"
    "  c = texture(u_tex, v_uv);\n"
    "#else\n"
    "  if (u_sharp == 1) c = sharp_bilinear(v_uv);\n"
    "  else if (u_sharp == 2) c = bicubic(v_uv);\n"
    "  else if (u_sharp == 3) c = area(v_uv);\n"
    "  else c = texture(u_tex, v_uv);\n"
    "#endif\n"
    "  vec3 rgb = c.rgb;\n"
    "#if defined(PRESENT_FIXED)\n"
    "#if PRESENT_EXPAND5\n"
    "  { vec3 v = floor(rgb * 255.0 + 0.5); rgb = min((v + floor(v / 32.0)) / 255.0, 1.0); }\n"
    "#endif\n"
    "#else\n"
    "  if (u_expand5 != 0) { vec3 v = floor(rgb * 255.0 + 0.5); rgb = min((v + floor(v / 32.0)) / 255.0, 1.0); }\n"
    "#endif\n"
    "#if !defined(PRESENT_PLAIN) && !defined(PRESENT_AREA)\n"
    "  if (u_chroma != 0) {\n"
    "    vec2 tc = (floor(v_uv * u_tex_size) + 0.5) / u_tex_size; float cb = 0.0, cr = 0.0;\n"
    "    for (int j = -1; j <= 1; ++j) for (int i = -1; i <= 1; ++i) {\n"
    "      vec3 s = texture(u_tex, box(tc + vec2(float(i), float(j)) / u_tex_size)).rgb;\n"
    "      float w = float((2 - abs(i)) * (2 - abs(j))) / 16.0;\n"
    "      cb += w * (-0.168736 * s.r - 0.331264 * s.g + 0.5 * s.b);\n"
    "      cr += w * (0.5 * s.r - 0.418688 * s.g - 0.081312 * s.b); }\n"
    "    float y = 0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;\n"
    "    rgb = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);\n"
    "  }\n"
    "#endif\n"
    "#if !defined(PRESENT_PLAIN) && (!defined(PRESENT_FIXED) || PRESENT_SCAN)\n"
    "#if !defined(PRESENT_FIXED)\n"
    "  if (u_scanline != 0)\n"
    "#endif\n"
    "  {\n"
    "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"
    "    if (gate > 0.0) { float p = fract(v_uv.y * u_scanline_lines);\n"
    "      rgb *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * p)); }\n"
    "  }\n"
    "#endif\n"
    "#if defined(PRESENT_FIXED)\n"
    "#if PRESENT_GAMMA\n"
    "  rgb = pow(max(rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"
    "#endif\n"
    "#else\n"
    "  if (u_gamma > 0.0 && u_gamma != 1.0) rgb = pow(max(rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"
    "#endif\n"
    "  frag = vec4(rgb, c.a);\n"
    "}\n";

GlPresentProgram s_pp;
// The same program without the sampling modes, chroma smoothing and
// scanlines: a software rasteriser runs every branch of the full one for
// each pixel, so a plain present costs several times what it needs.
GlPresentProgram s_pp_plain;
// The plain one again with the widening and the gamma fixed when it is
// built ([widen][gamma]): on llvmpipe even a branch on a uniform costs a
// full-window plain present about half its time.
GlPresentProgram s_pp_fixed[2][2];
int s_plain_fixed = 1;
// And one with the area resolve and scanlines alone: the same sums without
// the other modes' branches.
GlPresentProgram s_pp_area;
// The area one built for the widening, gamma and scanlines in use
// ([widen][gamma][scanlines]).
GlPresentProgram s_pp_area_fixed[2][2][2];
int s_area_fast = 1;
int s_pp_tried;

void present_locations(GlPresentProgram* pp)
{
    const GLuint p = pp->prog;
    pp->tex = p_glGetUniformLocation(p, "u_tex");
    pp->uv_rect = p_glGetUniformLocation(p, "u_uv_rect");
    pp->tex_size = p_glGetUniformLocation(p, "u_tex_size");
    pp->sharp_scale = p_glGetUniformLocation(p, "u_sharp_scale");
    pp->sharp = p_glGetUniformLocation(p, "u_sharp");
    pp->gamma = p_glGetUniformLocation(p, "u_gamma");
    pp->chroma = p_glGetUniformLocation(p, "u_chroma");
    pp->scanline = p_glGetUniformLocation(p, "u_scanline");
    pp->scan_strength = p_glGetUniformLocation(p, "u_scanline_strength");
    pp->scan_lines = p_glGetUniformLocation(p, "u_scanline_lines");
    pp->scan_scale = p_glGetUniformLocation(p, "u_scanline_scale");
    pp->expand5 = p_glGetUniformLocation(p, "u_expand5");
}

int s_aspect_num = 4, s_aspect_den = 3;
float s_present_gamma = 1.0f;
int s_scanline_on;
float s_scanline_strength = 0.5f;
int s_fmv_filter_cfg, s_fmv_chroma, s_present_d24;
GLuint s_present_tex;
uint64_t s_fmv_chroma_frames;
GLuint s_fmvhd_tex;
int s_fmvhd_w, s_fmvhd_h;
uint64_t s_fmvhd_serial;

int s_last_present_path = -1;
int s_last_dx, s_last_dy, s_last_dw, s_last_dh;
int s_last_ww, s_last_wh;  // the drawable the last VRAM present filled
int s_force_present_remaining;
uint64_t s_probe_swap, s_probe_skip;
// What the present probe's last take saw of the running totals above.
uint64_t s_probe_skip_taken, s_probe_swap_taken;

GLuint s_bezel_tex;

GlPresEvent s_pres_ring[4096];
uint64_t s_pres_seq;
uint32_t s_pres_frame;
int s_probe_env = -1;
int s_picture_rect[4], s_picture_drawable[2], s_picture_new;
// The local-pair canvas's copy of the presented view.
GLuint s_local_shared_tex, s_local_shared_fbo;
int s_local_shared_w, s_local_shared_h;
int s_xr_mirror_mode = -1;

int ready() { return s_ctx && gl_make_ours_current(); }

void drawable(int* w, int* h)
{
    *w = *h = 0;
    psx_sdl_gl_get_drawable_size(s_win, w, h);
}

void present_set_gamma(int apply) { p_glUniform1f(s_pp.gamma, apply ? s_present_gamma : 1.0f); }

void present_set_sharp(int mode, int tex_w, int tex_h, int out_w, int out_h)
{
    if (mode > 0 && tex_w > 0 && tex_h > 0) {
        p_glUniform1i(s_pp.sharp, mode);
        p_glUniform2f(s_pp.tex_size, (float)tex_w, (float)tex_h);
        p_glUniform2f(s_pp.sharp_scale, (float)out_w / tex_w, (float)out_h / tex_h);
    } else {
        p_glUniform1i(s_pp.sharp, 0);
    }
}

void present_set_scanline(float pitch_lines, int disp_lines, int out_h)
{
    const int on = s_scanline_on && pitch_lines > 0.0f && disp_lines > 0 && out_h > 0;
    p_glUniform1i(s_pp.scanline, on);
    if (on) {
        p_glUniform1f(s_pp.scan_strength, s_scanline_strength);
        p_glUniform1f(s_pp.scan_lines, pitch_lines);
        p_glUniform1f(s_pp.scan_scale, (float)out_h / disp_lines);
    }
}

void tex_filter(int linear)
{
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// The program's one triangle over the viewport, sampling the given texture
// rectangle; leaves no program or vertex array bound.
void draw_present_triangle(const GlPresentProgram& p, float u0, float v0, float u1, float v1)
{
    p_glUniform4f(p.uv_rect, u0, v0, u1, v1);
    p_glBindVertexArray(p.vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

}  // namespace

int present_target_quad(GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h, int linear, int lx, int ly,
                        int lw, int lh, int v_flip, int apply_gamma, int src_scale, int expand5)
{
    if (!s_pp.prog || lw <= 0 || lh <= 0 || !(tex_w > 0.0f) || !(tex_h > 0.0f))
        return -1;
    const int area = w > 0 && h > 0 && src_scale > 1 &&
                     ((double)w * src_scale / lw > 1.25 || (double)h * src_scale / lh > 1.25);
    p_glViewport(lx, ly, lw, lh);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    tex_filter(linear || area);
    const float c = !linear ? 0.0f : src_scale < 2 ? 0.5f : 0.5f / src_scale;
    float top = (y + c) / tex_h, bottom = (y + h - c) / tex_h;
    if (!v_flip) {
        const float t = top;
        top = bottom;
        bottom = t;
    }
    const int scan = s_scanline_on && v_flip && h > 0 && lh > 0;
    const float sharp_x = area ? (float)lw / ((float)w * src_scale) : 1.0f;
    const float sharp_y = area ? (float)lh / ((float)h * src_scale) : 1.0f;
    // The resolve takes ceil(footprint / 2) samples per axis; with one on
    // each its only sample sits on the pixel's own coordinate, inside the
    // clamp box: the plain program's linear lookup gives the same texel mix.
    const int one_sample = area && std::ceil(1.0f / std::max(sharp_x, 1e-6f) / 2.0f) <= 1.0f &&
                           std::ceil(1.0f / std::max(sharp_y, 1e-6f) / 2.0f) <= 1.0f;
    if ((!area || (one_sample && s_area_fast)) && !scan && s_pp_plain.prog) {
        const float gamma = apply_gamma ? s_present_gamma : 1.0f;
        const GlPresentProgram& fx = s_pp_fixed[expand5 ? 1 : 0][gamma > 0.0f && gamma != 1.0f ? 1 : 0];
        const GlPresentProgram& pp = s_plain_fixed && fx.prog ? fx : s_pp_plain;
        p_glUseProgram(pp.prog);
        p_glUniform1i(pp.tex, 0);
        p_glUniform1f(pp.gamma, gamma);
        p_glUniform1i(pp.expand5, expand5);
        draw_present_triangle(pp, (x + c) / tex_w, top, (x + w - c) / tex_w, bottom);
        return 0;
    }
    if (area && s_area_fast && s_pp_area.prog) {
        const float gamma = apply_gamma ? s_present_gamma : 1.0f;
        const GlPresentProgram& fx =
            s_pp_area_fixed[expand5 ? 1 : 0][gamma > 0.0f && gamma != 1.0f ? 1 : 0][scan ? 1 : 0];
        const GlPresentProgram& pa = s_plain_fixed && fx.prog ? fx : s_pp_area;
        p_glUseProgram(pa.prog);
        p_glUniform1i(pa.tex, 0);
        p_glUniform1f(pa.gamma, apply_gamma ? s_present_gamma : 1.0f);
        p_glUniform1i(pa.expand5, expand5);
        p_glUniform2f(pa.tex_size, tex_w * (float)src_scale, tex_h * (float)src_scale);
        p_glUniform2f(pa.sharp_scale, sharp_x, sharp_y);
        p_glUniform1i(pa.scanline, scan);
        if (scan) {
            p_glUniform1f(pa.scan_strength, s_scanline_strength);
            p_glUniform1f(pa.scan_lines, tex_h);
            p_glUniform1f(pa.scan_scale, (float)lh / h);
        }
        draw_present_triangle(pa, (x + c) / tex_w, top, (x + w - c) / tex_w, bottom);
        return 1;
    }
    p_glUseProgram(s_pp.prog);
    p_glUniform1i(s_pp.tex, 0);
    present_set_gamma(apply_gamma);
    p_glUniform1i(s_pp.chroma, 0);
    p_glUniform1i(s_pp.expand5, expand5);
    if (area) {
        p_glUniform1i(s_pp.sharp, 3);
        p_glUniform2f(s_pp.tex_size, tex_w * (float)src_scale, tex_h * (float)src_scale);
        p_glUniform2f(s_pp.sharp_scale, sharp_x, sharp_y);
    } else {
        p_glUniform1i(s_pp.sharp, 0);
    }
    present_set_scanline(v_flip ? tex_h : 0.0f, v_flip ? h : 0, lh);
    draw_present_triangle(s_pp, (x + c) / tex_w, top, (x + w - c) / tex_w, bottom);
    return 2;
}

namespace {

GlHoldRecipe hold_recipe(GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h, int linear, int lx,
                         int ly, int lw, int lh, int src_scale, int expand5, int ww, int wh, int clear)
{
    GlHoldRecipe r{};
    r.tex = tex, r.tex_w = tex_w, r.tex_h = tex_h;
    r.x = x, r.y = y, r.w = w, r.h = h, r.linear = linear;
    r.lx = lx, r.ly = ly, r.lw = lw, r.lh = lh, r.src_scale = src_scale, r.expand5 = expand5;
    r.ww = ww, r.wh = wh, r.clear = clear;
    r.scan_on = s_scanline_on, r.area_fast = s_area_fast;
    r.scan_strength = s_scanline_strength, r.gamma = s_present_gamma;
    // Filtering reads a texel past each edge at most; a rectangle past the
    // VRAM's right or bottom edge reads the wrapped rows or columns too.
    r.vx0 = x - 1 < 0 ? 0 : x - 1, r.vy0 = y - 1 < 0 ? 0 : y - 1;
    r.vx1 = x + w, r.vy1 = y + h;
    if (r.vx1 > 1023)
        r.vx0 = 0, r.vx1 = 1023;
    if (r.vy1 > 511)
        r.vy0 = 0, r.vy1 = 511;
    return r;
}

}  // namespace

void present_hold_redraw(const GlHoldRecipe& r)
{
    const int scan_on = s_scanline_on, area_fast = s_area_fast;
    const float strength = s_scanline_strength, gamma = s_present_gamma;
    s_scanline_on = r.scan_on, s_area_fast = r.area_fast;
    s_scanline_strength = r.scan_strength, s_present_gamma = r.gamma;
    present_target_quad(r.tex, r.tex_w, r.tex_h, r.x, r.y, r.w, r.h, r.linear, r.lx, r.ly, r.lw, r.lh, 1, 1,
                        r.src_scale, r.expand5);
    s_scanline_on = scan_on, s_area_fast = area_fast;
    s_scanline_strength = strength, s_present_gamma = gamma;
}

void window_begin(int ww, int wh, int clear)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    p_glViewport(0, 0, ww, wh);
    if (clear) {
        p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        p_glClear(GL_COLOR_BUFFER_BIT);
    }
}

void present_bezel(int ww, int wh, int lx, int ly, int lw, int lh)
{
    if (!s_bezel_tex || ww <= 0 || wh <= 0 || (lx <= 0 && ly <= 0 && lw >= ww && lh >= wh))
        return;
    window_begin(ww, wh, 0);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    const GlPresentProgram& ip = present_image_program();
    p_glUniform4f(ip.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    p_glBindVertexArray(ip.vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

namespace {

void present_force_consumed()
{
    if (s_force_present_remaining > 0)
        --s_force_present_remaining;
}

// A frame-timeline note of a present (kind 6 drawn, 7 skipped as
// unchanged). A present replayed on the render thread is stamped with the
// cycle and frame it was recorded at: the emulation thread's clock has
// moved on and is not the render thread's to read.
void present_note(uint8_t kind, uint32_t a, int x, int y)
{
    const uint32_t b = (uint32_t)(x & 0xFFFF) | (uint32_t)(y & 0xFFFF) << 16;
    uint64_t cyc = 0;
    uint32_t frame = 0;
    if (rth_present_stamp(&cyc, &frame))
        gpu_timeline_note_at(kind, a, b, cyc, frame);
    else if (!rth_replaying())
        gpu_timeline_note(kind, a, b);
}

// The guest cycle the picture being presented belongs to.
uint64_t present_cycle()
{
    uint64_t cyc = 0;
    uint32_t frame = 0;
    return rth_present_stamp(&cyc, &frame) ? cyc : psx_cycle_count;
}

void pres_record(int path, int dx, int dy, int w, int h, int lx, int ly, int lw, int lh, int ww, int wh)
{
    psx_video_telemetry_compose(2, s_out_scale, w, h, ww, wh, lw, lh);
    if (path != 5)
        local_pair_present_shared(&lx, &ly, &lw, &lh);
    // The headset's flat panel shows the window's own pictures, not a pair's
    // or a generated image.
    if (path >= 0 && path <= 3)
        gl_present_picture_note(lx, ly, lw, lh, ww, wh);
    if (s_probe_env < 0) {
        const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
        s_probe_env = v && v[0] == '1';
    }
    GlPresEvent& e = s_pres_ring[s_pres_seq % 4096];
    std::memset(&e, 0, sizeof e);
    e.frame = s_pres_frame;
    e.t_ms = (uint32_t)psx_host_mono_ms();
    e.path = (uint8_t)path;
    e.dx = (int16_t)dx, e.dy = (int16_t)dy, e.w = (int16_t)w, e.h = (int16_t)h;
    e.lx = (int16_t)lx, e.ly = (int16_t)ly, e.lw = (int16_t)lw, e.lh = (int16_t)lh;
    if (s_probe_env) {
        e.glerr = (uint16_t)p_glGetError();
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (lw > 0 && lh > 0) {
            uint8_t px[4] = {0, 0, 0, 0};
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            p_glReadPixels(lx + lw / 2, ly + lh / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            e.px_r = px[0], e.px_g = px[1], e.px_b = px[2];
        }
        if (path == 0 && w > 0 && h > 0 && s_hr_fbo) {
            uint8_t px[4] = {0, 0, 0, 0};
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            p_glReadPixels((dx + w / 2) * s_hr_scale, (h / 2 + dy) * s_hr_scale, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            e.src_r = px[0], e.src_g = px[1], e.src_b = px[2], e.src_valid = 1;
        }
        p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    ++s_pres_seq;
}

// Performance-counter time at which the present being drawn began.
uint64_t s_lat_enter;

uint64_t ticks_to_us(uint64_t t)
{
    const uint64_t f = host_sdl_performance_frequency();
    return f ? (uint64_t)((double)t * 1e6 / (double)f) : 0;
}

int32_t lat_us(uint64_t t) { return t > 0x7FFFFFFFull ? 0x7FFFFFFF : (int32_t)t; }

// Start of every present, drawn or skipped; probed ones enter the frame
// probe as well.
void present_enter(int probed = 0)
{
    s_lat_enter = host_sdl_performance_counter();
    if (probed)
        gl_perf_present_enter();
    else
        gl_perf_present_marks();
}

// The swap with its latency marks and one latency sample: from the
// frame's input to the present's start (emu), the drawing of the present
// (replay), and the swap call itself (shown). The queue and GPU stages are
// not measured here.
void swap_marked()
{
    const int64_t emu_total = latency_ring_since_input_us();
    const uint64_t t0 = host_sdl_performance_counter();
    latency_ring_mark(LAT_SWAP_BEGIN);
    gl_swap_with_osd();
    latency_ring_mark(LAT_SWAP_END);
    const uint64_t t1 = host_sdl_performance_counter();
    const uint64_t enter = s_lat_enter && s_lat_enter <= t0 ? s_lat_enter : t0;
    const int32_t draw = lat_us(ticks_to_us(t0 - enter));
    PresentLat lat{-1, -1, draw, lat_us(ticks_to_us(t1 >= t0 ? t1 - t0 : 0)), -1};
    if (emu_total >= 0)
        lat.emu = emu_total > draw ? lat_us((uint64_t)(emu_total - draw)) : 0;
    gl_present_latency_add(&lat);
    s_lat_enter = 0;
    ++s_probe_swap;
}

// recipe: how a plain VRAM present drew, kept instead of a window copy.
void swap_after_draw(int ww, int wh, const GlHoldRecipe* recipe = nullptr)
{
    hold_present_drawn(ww, wh, recipe);
    swap_marked();
    present_force_consumed();
}

// Something needs this present drawn even when the picture did not change.
int must_draw()
{
    const GlPresentHooks& hk = gl_present_hooks();
    if (s_force_present_remaining > 0)
        return 1;
    // A replayed present carries what the overlay wanted when it was made.
    if (const RthOverlays* ov = rth_overlays()) {
        if (ov->needs_present)
            return 1;
    } else if (hk.osd_needs_present && hk.osd_needs_present()) {
        return 1;
    }
    if (hk.vsync_owns_cadence && hk.vsync_owns_cadence())
        return 1;
    // A screenshot or a capture frame reads the finished window.
    if (gl_shot_busy())
        return 1;
    return hk.capture_wants_readback && hk.capture_wants_readback();
}

// The HD image of a movie frame, letterboxed at its own aspect (path 2).
void present_fmv_hd(const FmvHdImage& img)
{
    int ww = 0, wh = 0;
    drawable(&ww, &wh);
    window_begin(ww, wh, 1);
    int lx, ly, lw, lh;
    letterbox_rect_aspect(ww, wh, img.w, img.h, &lx, &ly, &lw, &lh);
    p_glViewport(lx, ly, lw, lh);
    p_glActiveTexture(GL_TEXTURE0);
    if (!s_fmvhd_tex)
        p_glGenTextures(1, &s_fmvhd_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_fmvhd_tex);
    tex_filter(1);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (img.w != s_fmvhd_w || img.h != s_fmvhd_h) {
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.w, img.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba);
        s_fmvhd_w = img.w;
        s_fmvhd_h = img.h;
        s_fmvhd_serial = img.serial;
    } else if (img.serial != s_fmvhd_serial) {
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.w, img.h, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba);
        s_fmvhd_serial = img.serial;
    }
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    p_glUseProgram(s_pp.prog);
    present_uniforms_plain();
    present_set_gamma(1);
    present_set_scanline(img.h, img.h, lh);
    p_glUniform4f(s_pp.uv_rect, 0.5f / img.w, 0.5f / img.h, 1.0f - 0.5f / img.w, 1.0f - 0.5f / img.h);
    p_glBindVertexArray(s_pp.vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    pres_record(2, 0, 0, img.w, img.h, lx, ly, lw, lh, ww, wh);
    swap_after_draw(ww, wh);
    s_last_present_path = 2;
}

}  // namespace

void fmv_hd_release()
{
    gpu_fmv_hd_shutdown();
    if (s_fmvhd_tex && s_ctx)
        p_glDeleteTextures(1, &s_fmvhd_tex);
    s_fmvhd_tex = 0;
    s_fmvhd_w = s_fmvhd_h = 0;
    s_fmvhd_serial = 0;
}

const char* present_vertex_source() { return PRESENT_VS; }

const GlPresentProgram& present_program()
{
    if (!s_pp_tried && s_ctx) {
        s_pp_tried = 1;
        s_pp.prog = build_program(PRESENT_VS, PRESENT_FS);
        if (s_pp.prog) {
            present_locations(&s_pp);
            p_glGenVertexArrays(1, &s_pp.vao);
            const std::string fs = PRESENT_FS;
            const size_t eol = fs.find('\n') + 1;
            const std::string plain = fs.substr(0, eol) + "#define PRESENT_PLAIN 1\n" + fs.substr(eol);
            s_pp_plain.prog = build_program(PRESENT_VS, plain.c_str());
            if (s_pp_plain.prog) {
                present_locations(&s_pp_plain);
                s_pp_plain.vao = s_pp.vao;
            }
            for (int e = 0; e < 2; ++e)
                for (int g = 0; g < 2; ++g) {
                    const std::string fixed = fs.substr(0, eol) + "#define PRESENT_PLAIN 1\n#define PRESENT_FIXED 1\n" +
                                              "#define PRESENT_EXPAND5 " + std::to_string(e) + "\n" +
                                              "#define PRESENT_GAMMA " + std::to_string(g) + "\n" + fs.substr(eol);
                    GlPresentProgram& fx = s_pp_fixed[e][g];
                    fx.prog = build_program(PRESENT_VS, fixed.c_str());
                    if (fx.prog) {
                        present_locations(&fx);
                        fx.vao = s_pp.vao;
                    }
                }
            const std::string area = fs.substr(0, eol) + "#define PRESENT_AREA 1\n" + fs.substr(eol);
            for (int e = 0; e < 2; ++e)
                for (int g = 0; g < 2; ++g)
                    for (int sc = 0; sc < 2; ++sc) {
                        const std::string fixed = fs.substr(0, eol) +
                                                  "#define PRESENT_AREA 1\n#define PRESENT_FIXED 1\n" +
                                                  "#define PRESENT_EXPAND5 " + std::to_string(e) + "\n" +
                                                  "#define PRESENT_GAMMA " + std::to_string(g) + "\n" +
                                                  "#define PRESENT_SCAN " + std::to_string(sc) + "\n" + fs.substr(eol);
                        GlPresentProgram& fx = s_pp_area_fixed[e][g][sc];
                        fx.prog = build_program(PRESENT_VS, fixed.c_str());
                        if (fx.prog) {
                            present_locations(&fx);
                            fx.vao = s_pp.vao;
                        }
                    }
            s_pp_area.prog = build_program(PRESENT_VS, area.c_str());
            if (s_pp_area.prog) {
                present_locations(&s_pp_area);
                s_pp_area.vao = s_pp.vao;
            }
        }
    }
    return s_pp;
}

int present_plain_fixed_set(int on)
{
    const int was = s_plain_fixed;
    s_plain_fixed = on ? 1 : 0;
    return was;
}

int present_area_fast_set(int on)
{
    const int was = s_area_fast;
    s_area_fast = on ? 1 : 0;
    return was;
}

const GlPresentProgram& present_image_program()
{
    const GlPresentProgram& fx = s_pp_fixed[0][0];
    if (s_plain_fixed && fx.prog) {
        p_glUseProgram(fx.prog);
        p_glUniform1i(fx.tex, 0);
        return fx;
    }
    p_glUseProgram(s_pp.prog);
    present_uniforms_plain();
    return s_pp;
}

void present_uniforms_plain()
{
    p_glUniform1i(s_pp.tex, 0);
    p_glUniform1f(s_pp.gamma, 1.0f);
    p_glUniform1i(s_pp.sharp, 0);
    p_glUniform1i(s_pp.chroma, 0);
    p_glUniform1i(s_pp.scanline, 0);
    p_glUniform1i(s_pp.expand5, 0);
}

void present_book_save(GlPresentBook* out)
{
    *out = GlPresentBook{s_force_present_remaining, s_last_present_path, s_last_dx, s_last_dy, s_last_dw, s_last_dh};
}

void present_force(int frames)
{
    if (s_force_present_remaining < frames)
        s_force_present_remaining = frames;
}

void present_book_restore(const GlPresentBook* in)
{
    s_force_present_remaining = in->forced;
    s_last_present_path = in->path;
    s_last_dx = in->x;
    s_last_dy = in->y;
    s_last_dw = in->w;
    s_last_dh = in->h;
}

void gl_present_release()
{
    if (s_ctx) {
        if (s_pp.prog && p_glDeleteProgram)
            p_glDeleteProgram(s_pp.prog);
        if (s_pp_area.prog && p_glDeleteProgram)
            p_glDeleteProgram(s_pp_area.prog);
        if (s_pp_plain.prog && p_glDeleteProgram)
            p_glDeleteProgram(s_pp_plain.prog);
        for (auto& row : s_pp_fixed)
            for (GlPresentProgram& fx : row)
                if (fx.prog && p_glDeleteProgram)
                    p_glDeleteProgram(fx.prog);
        for (auto& plane : s_pp_area_fixed)
            for (auto& row : plane)
                for (GlPresentProgram& fx : row)
                    if (fx.prog && p_glDeleteProgram)
                        p_glDeleteProgram(fx.prog);
        if (s_pp.vao)
            p_glDeleteVertexArrays(1, &s_pp.vao);
        GLuint tex[2] = {s_present_tex, s_bezel_tex};
        p_glDeleteTextures(2, tex);
        hold_release();
        if (s_local_shared_tex) {
            p_glDeleteTextures(1, &s_local_shared_tex);
            p_glDeleteFramebuffers(1, &s_local_shared_fbo);
        }
    }
    s_local_shared_tex = s_local_shared_fbo = 0;
    s_local_shared_w = s_local_shared_h = 0;
    s_pp = GlPresentProgram{};
    s_pp_plain = GlPresentProgram{};
    for (auto& row : s_pp_fixed)
        for (GlPresentProgram& fx : row)
            fx = GlPresentProgram{};
    for (auto& plane : s_pp_area_fixed)
        for (auto& row : plane)
            for (GlPresentProgram& fx : row)
                fx = GlPresentProgram{};
    s_pp_area = GlPresentProgram{};
    s_pp_tried = 0;
    s_present_tex = s_bezel_tex = 0;
    hold_invalidate();
    s_last_present_path = -1;
    s_force_present_remaining = 0;
}

extern "C" {

void letterbox_rect_aspect(int ww, int wh, int num, int den, int* x, int* y, int* w, int* h)
{
    if (num <= 0 || den <= 0)
        num = 4, den = 3;
    int lw = ww, lh = (int)((int64_t)ww * den / num);
    if (lh > wh) {
        lh = wh;
        lw = (int)((int64_t)wh * num / den);
    }
    *x = (ww - lw) / 2;
    *y = (wh - lh) / 2;
    *w = lw;
    *h = lh;
}

int gl_present_picture_rect(int rect[4], int drawable[2])
{
    for (int i = 0; i < 4; ++i)
        rect[i] = s_picture_rect[i];
    drawable[0] = s_picture_drawable[0], drawable[1] = s_picture_drawable[1];
    return s_picture_new;
}

void gl_present_picture_note(int x, int y, int w, int h, int ww, int wh)
{
    s_picture_rect[0] = x, s_picture_rect[1] = y, s_picture_rect[2] = w, s_picture_rect[3] = h;
    s_picture_drawable[0] = ww, s_picture_drawable[1] = wh;
    s_picture_new = 1;
}

void gl_present_picture_clear(void) { s_picture_new = 0; }

void letterbox_rect(int ww, int wh, int* x, int* y, int* w, int* h)
{
    letterbox_rect_aspect(ww, wh, s_aspect_num, s_aspect_den, x, y, w, h);
}

int gl_renderer_present_to_window(HostSdlWindow* win)
{
    gl_renderer_render_thread_sync("present_to_window");
    if (!s_ctx || !win)
        return 0;
    if (psx_sdl_gl_make_current(win, s_ctx) != 0)
        return 0;
    s_win = win;
    (void)psx_sdl_gl_set_swap_interval(s_swap_interval);
    gl_renderer_invalidate_present();
    return 1;
}

void gl_renderer_note_present_depth24(int d24) { s_present_d24 = d24 ? 1 : 0; }

namespace {

// PSX_VR_DESKTOP_MIRROR while a headset session runs: 1 the left eye
// (unset or empty), 0 off, 2 both ("sbs", "both", "2"), 3 the right eye
// ("right", "r", "3").
int xr_mirror_mode()
{
    if (s_xr_mirror_mode < 0) {
        const char* v = std::getenv("PSX_VR_DESKTOP_MIRROR");
        const std::string m = v ? v : "";
        s_xr_mirror_mode = m.empty() ? 1
                           : m == "0" ? 0
                           : (m == "sbs" || m == "both" || m == "2") ? 2
                           : (m == "right" || m == "r" || m == "3") ? 3
                                                                    : 1;
    }
    return s_xr_mirror_mode;
}

// The shown stereo or local pair instead of the display area, while its
// mode is on and it is fresh and of this size; 1 when it was presented.
int stereo_present(int w, int h)
{
    GlShownPair p;
    stereo_shown_pair(&p);
    if (p.valid && !stereo_pair_fresh(p.cycle, present_cycle(), (uint64_t)g_psx_vblank_cycles))
        return 0;
    const int iw = p.image_w ? p.image_w : p.w;
    if (!p.mode || !p.valid || p.pass_open || p.w != w || p.h != h || p.tw[0] != iw * s_hr_scale || p.th[0] <= 0 ||
        !p.available)
        return 0;
    const int mirror = p.mode != 2 && stereo_xr_session_running() ? xr_mirror_mode() : 2;
    if (mirror == 0)
        return 0;
    int ww = 0, wh = 0;
    drawable(&ww, &wh);
    window_begin(ww, wh, 1);
    int lx, ly, lw, lh;
    if (mirror != 2) {
        const int e = mirror == 3 ? 1 : 0;
        letterbox_rect_aspect(ww, wh, p.tw[e], p.th[e], &lx, &ly, &lw, &lh);
        present_target_quad(p.tex[e], p.tw[e], p.th[e], 0, 0, p.tw[e], p.th[e], 0, lx, ly, lw, lh, 1, 1, 1, 0);
    } else {
        if (p.mode == 2 && w >= iw)
            letterbox_rect_aspect(ww, wh, 8, 3, &lx, &ly, &lw, &lh);
        else
            letterbox_rect_aspect(ww, wh, 2 * s_aspect_num, s_aspect_den, &lx, &ly, &lw, &lh);
        const int left = lw / 2;
        present_target_quad(p.tex[0], p.tw[0], p.th[0], 0, 0, p.tw[0], p.th[0], 0, lx, ly, left, lh, 1, 1, 1, 0);
        present_target_quad(p.tex[1], p.tw[1], p.th[1], 0, 0, p.tw[1], p.th[1], 0, lx + left, ly, lw - left, lh, 1, 1,
                            1, 0);
    }
    pres_record(5, p.x, p.y, w, h, lx, ly, lw, lh, ww, wh);
    swap_after_draw(ww, wh);
    stereo_note_presented();
    present_dirty_clear(p.x, p.y, p.x + w - 1, p.y + h - 1);
    s_last_present_path = 5;
    return 1;
}

}  // namespace

// A local pair shown as one canvas: the presented view copied, the window
// cleared, and the copy drawn twice side by side in an 8:3 letterbox,
// which the caller then records.
void local_pair_present_shared(int* lx, int* ly, int* lw, int* lh)
{
    int ww = 0, wh = 0;
    drawable(&ww, &wh);
    GlShownPair p;
    stereo_shown_pair(&p);
    if (p.mode != 2 || p.pass_open || !s_ctx ||
        ww <= 0 || wh <= 0 || *lw <= 0 || *lh <= 0 || *lx < 0 || *ly < 0 || *lx + *lw > ww || *ly + *lh > wh)
        return;
    if (!s_local_shared_tex) {
        p_glGenTextures(1, &s_local_shared_tex);
        p_glGenFramebuffers(1, &s_local_shared_fbo);
    }
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_local_shared_tex);
    if (s_local_shared_w != *lw || s_local_shared_h != *lh) {
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *lw, *lh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s_local_shared_w = *lw, s_local_shared_h = *lh;
    }
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_local_shared_fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_local_shared_tex, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(*lx, *ly, *lx + *lw, *ly + *lh, 0, 0, *lw, *lh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    window_begin(ww, wh, 1);
    const int cw = *lw, ch = *lh;
    letterbox_rect_aspect(ww, wh, 8, 3, lx, ly, lw, lh);
    const int left = *lw / 2;
    present_target_quad(s_local_shared_tex, cw, ch, 0, 0, cw, ch, 0, *lx, *ly, left, *lh, 0, 0, 1, 0);
    present_target_quad(s_local_shared_tex, cw, ch, 0, 0, cw, ch, 0, *lx + left, *ly, *lw - left, *lh, 0, 0, 1, 0);
}

void gl_renderer_present_vram(int disp_x, int disp_y, int w, int h, int linear, int force_4_3)
{
    if (rth_record_mode()) {
        const int args[6] = {disp_x, disp_y, w, h, linear, force_4_3};
        if (rth_record_present(31, 6, args))
            return;
    }
    gl_renderer_render_thread_sync("present_vram");
    gpu_fmv_hd_reset_tracking();
    if (!ready() || !s_raster_ok || w <= 0 || h <= 0 || !present_program().prog)
        return;
    ++s_pres_frame;
    present_enter(1);
    presentation_display_cancel();
    flush_batches(30);
    flush_cpu_upload();
    if (stereo_present(w, h)) {
        gl_perf_present_exit(0);
        dyn_after_present();
        return;
    }
    int ww = 0, wh = 0;
    drawable(&ww, &wh);
    // Game code may have drawn this display area's picture itself.
    const int same_rect = s_last_dx == disp_x && s_last_dy == disp_y && s_last_dw == w && s_last_dh == h;
    int gen_crop[4] = {0, 0, 0, 0}, gen_scale = 0;
    GLuint gen_fbo = 0, gen_tex = 0;
    const int generated =
        presentation_gpu_source(disp_x, disp_y, w, h, same_rect && (s_last_present_path == 0 || s_last_present_path == 6),
                                gen_crop, &gen_fbo, &gen_tex, &gen_scale);
    // A resized window holds no picture at its new size: drawn again. The
    // window system may hand over the resized back buffer only after a
    // swap, so the first draw at a new size can land in the old one: the
    // next present is drawn too.
    const int same = s_last_present_path == 0 && same_rect && s_last_ww == ww && s_last_wh == wh;
    if (s_last_present_path == 0 && (s_last_ww != ww || s_last_wh != wh) && s_force_present_remaining < 2)
        s_force_present_remaining = 2;
    if (!generated && same && !must_draw() && !present_dirty_any(disp_x, disp_y, disp_x + w - 1, disp_y + h - 1)) {
        ++s_probe_skip;
        present_note(7, 2, disp_x, disp_y);
        gl_perf_present_exit(0);
        dyn_after_present();
        return;
    }
    int lx, ly, lw, lh;
    if (force_4_3)
        letterbox_rect_aspect(ww, wh, 4, 3, &lx, &ly, &lw, &lh);
    else
        letterbox_rect(ww, wh, &lx, &ly, &lw, &lh);
    const int covers = lx <= 0 && ly <= 0 && lw >= ww && lh >= wh;
    window_begin(ww, wh, !covers);
    present_bezel(ww, wh, lx, ly, lw, lh);
    const HiwTile* tile = s_hiw && !generated ? hiw_ensure(disp_x, disp_x + w) : nullptr;
    GlHoldRecipe recipe{};
    int keep = 0;
    if (generated) {
        present_target_quad(gen_tex, 1024, 512, gen_crop[0], gen_crop[1], w, h, linear, lx, ly, lw, lh, 1, 1, gen_scale,
                            s_accurate_blend);
        postfx_note_source(gen_fbo, gen_tex, 1024.0f, 512.0f, gen_crop[0], gen_crop[1], w, h);
    } else if (tile) {
        present_target_quad(tile->tex, tile->x1 - tile->x0, 512, disp_x - tile->x0, disp_y, w, h, linear, lx, ly, lw,
                            lh, 1, 1, s_out_scale, s_accurate_blend);
        postfx_note_source(tile->fbo, tile->tex, (float)(tile->x1 - tile->x0), 512.0f, disp_x - tile->x0, disp_y, w,
                           h);
    } else {
        // A surface kept from a larger scale: its used corner, in VRAM
        // units of a texture that is alloc/scale times the VRAM wide, so
        // that filtering and scanlines see the live scale.
        const float k = s_hr_alloc > s_hr_scale ? (float)s_hr_alloc / (float)s_hr_scale : 1.0f;
        recipe = hold_recipe(s_hr_tex, 1024.0f * k, 512.0f * k, disp_x, disp_y, w, h, linear, lx, ly, lw, lh,
                             s_hr_scale, s_accurate_blend, ww, wh, !covers);
        // Only the plain programs were seen to draw the same into the hold
        // texture as into the window; scanlines (the full program) differed
        // in the last bit at some pixels.
        keep = present_target_quad(recipe.tex, recipe.tex_w, recipe.tex_h, disp_x, disp_y, w, h, linear, lx, ly, lw,
                                   lh, 1, 1, s_hr_scale, s_accurate_blend) == 0;
        if (s_hr_alloc > s_hr_scale)
            postfx_note_source(s_hr_fbo, s_hr_tex, 1024.0f * (float)s_hr_alloc, 512.0f * (float)s_hr_alloc,
                               disp_x * s_hr_scale, disp_y * s_hr_scale, w * s_hr_scale, h * s_hr_scale);
        else
            postfx_note_source(s_hr_fbo, s_hr_tex, 1024.0f, 512.0f, disp_x, disp_y, w, h);
    }
    // Post-processing works on the letterbox of the back buffer, before
    // the overlays and the held copy.
    if (postfx_active()) {
        postfx_present(1, 1, lx, ly, lw, lh);
        keep = 0;
    }
    if (generated)
        seq_grab(gen_fbo, gen_crop[0], gen_crop[1], w, h, gen_scale, 2);
    else if (!tile)
        seq_grab(s_hr_fbo, disp_x, disp_y, w, h, s_hr_scale, 0);
    // A bezel or a local pair's canvas is more than the recipe draws.
    if (s_bezel_tex && !covers)
        keep = 0;
    if (keep) {
        GlShownPair pair;
        stereo_shown_pair(&pair);
        keep = pair.mode != 2;
    }
    pres_record(generated ? 6 : 0, disp_x, disp_y, w, h, lx, ly, lw, lh, ww, wh);
    present_note(6, generated ? 5 : 2, disp_x, disp_y);
    swap_after_draw(ww, wh, keep ? &recipe : nullptr);
    present_dirty_clear(disp_x, disp_y, disp_x + w - 1, disp_y + h - 1);
    s_last_present_path = generated ? 6 : 0;
    s_last_dx = disp_x, s_last_dy = disp_y, s_last_dw = w, s_last_dh = h;
    s_last_ww = ww, s_last_wh = wh;
    coh_record(8, disp_x, disp_y, disp_x + w - 1, disp_y + h - 1);
    if ((generated || presentation_native_display_rate()) && presentation_display_unobstructed()) {
        const int crop[2] = {generated ? gen_crop[0] : disp_x, generated ? gen_crop[1] : disp_y};
        presentation_display_arm(w, h, linear, force_4_3, crop);
    }
    gl_perf_present_exit(0);
    dyn_after_present();
}

int gl_renderer_present_wide_fbo(int disp_x, int disp_y, int disp_h, int linear)
{
    if (rth_record_mode()) {
        // A frame buffer the render thread will have no wide surface for is
        // read back and shown as pixels by the caller instead.
        if (!rth_mirror_wide_present_ok(disp_x))
            return 0;
        const int args[4] = {disp_x, disp_y, disp_h, linear};
        if (rth_record_present(32, 4, args))
            return 1;
    }
    gl_renderer_render_thread_sync("present_wide");
    gpu_fmv_hd_reset_tracking();
    if (!ready() || !s_raster_ok || g_wide_w < 1 || disp_h <= 0 || !present_program().prog)
        return 0;
    const int slot = wide_index_existing(disp_x);
    if (slot < 0)
        return 0;
    const int W = g_wide_w;
    const int r0 = disp_y > 0 ? disp_y : 0, r1 = disp_y + disp_h < 512 ? disp_y + disp_h : 512;
    // Kept only while a live scale step may need them.
    if (dyn_allocated())
        wide_rows_note(slot, r0, r1);
    ++s_pres_frame;
    present_enter(1);
    presentation_display_cancel();
    flush_batches(30);
    flush_cpu_upload();
    hiw_flush_queue();
    {
        GlShownPair p;
        stereo_shown_pair(&p);
        if (p.mode == 2 && stereo_present(W, disp_h)) {
            gl_perf_present_exit(1);
            dyn_after_present();
            return 1;
        }
    }
    int ww = 0, wh = 0;
    drawable(&ww, &wh);
    const int same_rect = s_last_dx == disp_x && s_last_dy == disp_y && s_last_dw == W && s_last_dh == disp_h;
    // The provider that asked for wide display-rate pictures only sees the
    // frame; the picture shown is still the wide surface.
    const int wide_rate = psx_presentation_gpu_wide_display_rate_requested() && W <= 1024 &&
                          presentation_display_unobstructed();
    int gen_crop[4] = {0, 0, 0, 0}, gen_scale = 0;
    GLuint gen_fbo = 0, gen_tex = 0;
    int generated = 0, wide_seen = 0;
    if (wide_rate)
        wide_seen = presentation_gpu_wide_source(disp_x, disp_y, W, disp_h, same_rect && s_last_present_path == 1);
    else if (W <= 1024)
        generated = presentation_gpu_source(disp_x, disp_y, W, disp_h,
                                            same_rect && (s_last_present_path == 1 || s_last_present_path == 6),
                                            gen_crop, &gen_fbo, &gen_tex, &gen_scale);
    const int same = s_last_present_path == 1 && same_rect && s_last_ww == ww && s_last_wh == wh;
    if (!generated && same && !must_draw() && !present_dirty_any(0, r0, 1023, r1 - 1)) {
        ++s_probe_skip;
        present_note(7, 1, disp_x, disp_y);
        gl_perf_present_exit(1);
        dyn_after_present();
        return 1;
    }
    int lx, ly, lw, lh;
    letterbox_rect(ww, wh, &lx, &ly, &lw, &lh);
    const int covers = lx <= 0 && ly <= 0 && lw >= ww && lh >= wh;
    int path = 1;
    if (generated) {
        window_begin(ww, wh, !covers);
        present_bezel(ww, wh, lx, ly, lw, lh);
        present_target_quad(gen_tex, 1024, 512, gen_crop[0], gen_crop[1], W, disp_h, linear, lx, ly, lw, lh, 1, 1,
                            gen_scale, s_accurate_blend);
        postfx_note_source(gen_fbo, gen_tex, 1024.0f, 512.0f, gen_crop[0], gen_crop[1], W, disp_h);
        if (postfx_active())
            postfx_present(1, 1, lx, ly, lw, lh);
        seq_grab(gen_fbo, gen_crop[0], gen_crop[1], W, disp_h, gen_scale, 2);
        path = 6;
    } else {
        const WideSlot& ws = wide_slot(slot);
        wide_blit_center(ws.fbo, disp_x, r0, r1);
        window_begin(ww, wh, !covers);
        present_bezel(ww, wh, lx, ly, lw, lh);
        // Storage made for a larger scale holds the picture, drawn at the
        // slot's scale (the output scale), in its corner.
        const int S = ws.us > 0 ? ws.us : s_out_scale > 0 ? s_out_scale : 1;
        const float k = ws.as > S ? (float)ws.as / (float)S : 1.0f;
        present_target_quad(ws.tex, W * k, 512.0f * k, 0, disp_y, W, disp_h, linear, lx, ly, lw, lh, 1, 1, S,
                            s_accurate_blend);
        postfx_note_source(ws.fbo, ws.tex, W * k, 512.0f * k, 0, disp_y, W, disp_h);
        const int ctr = W - 2 * g_wide_off;
        if (!s_hiw && wide_center_is_canonical() && 2 * g_wide_off < W && ctr > 0) {
            const float a = s_hr_alloc > s_hr_scale ? (float)s_hr_alloc / (float)s_hr_scale : 1.0f;
            postfx_note_center(s_hr_fbo, s_hr_tex, 1024.0f * a, 512.0f * a, disp_x, disp_y, ctr, disp_h, g_wide_off,
                               W);
        }
        if (postfx_active())
            postfx_present(1, 1, lx, ly, lw, lh);
        if (k == 1.0f)
            seq_grab(ws.fbo, 0, disp_y, W, disp_h, S, 0);
    }
    pres_record(path, disp_x, disp_y, W, disp_h, lx, ly, lw, lh, ww, wh);
    present_note(6, path == 6 ? 5 : 1, disp_x, disp_y);
    swap_after_draw(ww, wh);
    present_dirty_clear(0, r0, 1023, r1 - 1);
    s_last_present_path = path;
    s_last_dx = disp_x, s_last_dy = disp_y, s_last_dw = W, s_last_dh = disp_h;
    s_last_ww = ww, s_last_wh = wh;
    coh_record(8, 0, r0, W - 1, r1 - 1);
    if ((generated || wide_seen) && presentation_display_unobstructed()) {
        const int crop[2] = {generated ? gen_crop[0] : disp_x, generated ? gen_crop[1] : disp_y};
        presentation_display_arm(W, disp_h, linear, 0, crop);
    }
    gl_perf_present_exit(1);
    dyn_after_present();
    return 1;
}

void gl_renderer_present(const uint32_t* pixels, int src_w, int src_h, int linear, int force_4_3, int content_w,
                         uint64_t guest_cycle, uint64_t guest_frame, uint64_t guest_epoch,
                         uint64_t stream_generation, int32_t stream_lba, int32_t delivered_lba,
                         uint32_t decode_serial)
{
    gl_renderer_render_thread_sync("present_cpu");
    if (!ready() || !pixels || src_w <= 0 || src_h <= 0 || !present_program().prog)
        return;
    ++s_pres_frame;
    present_enter();
    presentation_display_cancel();
    if (s_present_d24) {
        const FmvHdTimeline tl{guest_cycle, guest_frame, guest_epoch, stream_generation,
                               stream_lba,  delivered_lba, decode_serial};
        FmvHdImage img{};
        if (gpu_fmv_hd_lookup(pixels, src_w, src_h, content_w, &tl, &img) && img.rgba && img.w > 0 && img.h > 0) {
            present_fmv_hd(img);
            return;
        }
    } else {
        gpu_fmv_hd_reset_tracking();
    }
    int ww = 0, wh = 0;
    drawable(&ww, &wh);
    window_begin(ww, wh, 1);
    int lx, ly, lw, lh;
    if (force_4_3)
        letterbox_rect_aspect(ww, wh, 4, 3, &lx, &ly, &lw, &lh);
    else
        letterbox_rect(ww, wh, &lx, &ly, &lw, &lh);
    if (src_h >= 1 && src_h <= 191) {
        const int nh = lh * src_h / 240 > 1 ? lh * src_h / 240 : 1;
        ly += (lh - nh) / 2;
        lh = nh;
    }
    float right = 1.0f;
    if (content_w > 0 && content_w < src_w) {
        lw = (int)((int64_t)lw * content_w / src_w) > 1 ? (int)((int64_t)lw * content_w / src_w) : 1;
        right = (float)content_w / src_w;
    }
    const int mode = linear ? s_fmv_filter_cfg - 1 : -1;
    p_glViewport(lx, ly, lw, lh);
    p_glActiveTexture(GL_TEXTURE0);
    if (!s_present_tex)
        p_glGenTextures(1, &s_present_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_present_tex);
    tex_filter(mode >= 0);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const GLenum fmt = s_gl_es ? GL_RGBA : GL_BGRA;
    const uint32_t* up = pixels;
    uint32_t* swapped = nullptr;
    if (s_gl_es) {
        // ES takes no BGRA upload: the red and blue bytes trade places here.
        swapped = static_cast<uint32_t*>(std::malloc((size_t)src_w * src_h * 4));
        if (!swapped)
            return;
        for (size_t i = 0, n = (size_t)src_w * src_h; i < n; ++i) {
            const uint32_t p = pixels[i];
            swapped[i] = (p & 0xFF00FF00u) | ((p & 0xFF) << 16) | ((p >> 16) & 0xFF);
        }
        up = swapped;
    }
    if (src_w != s_present_w || src_h != s_present_h) {
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, src_w, src_h, 0, fmt, GL_UNSIGNED_BYTE, up);
        s_present_w = src_w;
        s_present_h = src_h;
    } else {
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, src_w, src_h, fmt, GL_UNSIGNED_BYTE, up);
    }
    std::free(swapped);
    p_glUseProgram(s_pp.prog);
    present_uniforms_plain();
    present_set_gamma(1);
    present_set_sharp(mode, src_w, src_h, lw, lh);
    present_set_scanline(src_h, src_h, lh);
    const float ix = mode >= 0 ? 0.5f / src_w : 0.0f, iy = mode >= 0 ? 0.5f / src_h : 0.0f;
    p_glUniform4f(s_pp.uv_rect, ix, iy, right - ix, 1.0f - iy);
    if (s_fmv_chroma && s_present_d24) {
        p_glUniform1i(s_pp.chroma, 1);
        p_glUniform2f(s_pp.tex_size, (float)src_w, (float)src_h);
        ++s_fmv_chroma_frames;
    }
    p_glBindVertexArray(s_pp.vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUniform1i(s_pp.chroma, 0);
    p_glUseProgram(0);
    pres_record(2, 0, 0, src_w, src_h, lx, ly, lw, lh, ww, wh);
    swap_after_draw(ww, wh);
    s_last_present_path = 2;
}

void gl_renderer_present_blank(void)
{
    gl_renderer_render_thread_sync("present_blank");
    if (!ready() || !present_program().prog)
        return;
    ++s_pres_frame;
    present_enter();
    int ww = 0, wh = 0;
    drawable(&ww, &wh);
    window_begin(ww, wh, 1);
    pres_record(3, 0, 0, 0, 0, 0, 0, ww, wh, ww, wh);
    swap_after_draw(ww, wh);
    s_last_present_path = 3;
}

int gl_renderer_present_hold_last(void)
{
    gl_renderer_render_thread_sync("present_hold");
    if (!ready() || !present_program().prog)
        return 0;
    GLuint hold_tex = 0;
    int htw = 0, hth = 0, iw = 0, ih = 0;
    if (!hold_take(&hold_tex, &htw, &hth, &iw, &ih))
        return 0;
    present_enter();
    int ww = 0, wh = 0;
    drawable(&ww, &wh);
    if (ww <= 0 || wh <= 0)
        return 0;
    window_begin(ww, wh, 1);
    int lx = 0, ly = 0, lw = ww, lh = wh;
    if ((int64_t)iw * wh != (int64_t)ih * ww) {
        if ((int64_t)wh * iw < (int64_t)ww * ih) {
            lw = (int)((int64_t)wh * iw / ih) > 1 ? (int)((int64_t)wh * iw / ih) : 1;
            lx = (ww - lw) / 2;
        } else {
            lh = (int)((int64_t)ww * ih / iw) > 1 ? (int)((int64_t)ww * ih / iw) : 1;
            ly = (wh - lh) / 2;
        }
    }
    present_target_quad(hold_tex, (float)htw, (float)hth, 0, 0, iw, ih, 0, lx, ly, lw, lh, 0, 0, 1, 0);
    present_note(6, 4, 0, 0);
    swap_marked();
    return 1;
}

void gl_renderer_invalidate_present(void)
{
    gl_renderer_render_thread_sync("invalidate_present");
    // A pair made for the picture before is not shown again either.
    stereo_invalidate();
    present_dirty_all();
    s_last_present_path = -1;
    s_force_present_remaining = 8;
    hold_invalidate();
}

void gl_renderer_set_display_aspect(int num, int den)
{
    gl_renderer_render_thread_sync("display_aspect");
    if (num <= 0 || den <= 0)
        num = 4, den = 3;
    s_aspect_num = num;
    s_aspect_den = den;
}

int gl_renderer_set_scanlines(int on, float strength)
{
    gl_renderer_render_thread_sync("scanlines");
    s_scanline_on = on ? 1 : 0;
    s_scanline_strength = !(strength > 0.0f) ? 0.0f : strength > 1.0f ? 1.0f : strength;
    return s_scanline_on;
}

int gl_renderer_get_scanlines(float* strength)
{
    if (strength)
        *strength = s_scanline_strength;
    return s_scanline_on;
}

void gl_renderer_set_post_gamma(float gamma)
{
    gl_renderer_render_thread_sync("post_gamma");
    float g = std::isfinite(gamma) ? gamma : 1.0f;
    g = g < 0.5f ? 0.5f : g > 3.0f ? 3.0f : g;
    if (std::fabs(g - 1.0f) <= 0.005f)
        g = 1.0f;
    if (g == s_present_gamma)
        return;
    s_present_gamma = g;
    present_dirty_all();
    s_last_present_path = -1;
    s_force_present_remaining = 2;
    hold_invalidate();
}

float gl_renderer_get_post_gamma(void) { return s_present_gamma; }

void gl_renderer_set_fmv_filter(int cfg_value)
{
    gl_renderer_render_thread_sync("fmv_filter");
    if (cfg_value >= 0 && cfg_value <= 3)
        s_fmv_filter_cfg = cfg_value;
}

int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h)
{
    gl_renderer_render_thread_sync("bezel");
    if (s_bezel_tex && ready())
        p_glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || w <= 0 || h <= 0)
        return 1;
    if (!ready() || !s_raster_ok)
        return 0;
    p_glGenTextures(1, &s_bezel_tex);
    if (!s_bezel_tex)
        return 0;
    p_glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    tex_filter(1);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (!gl_check_errors("bezel")) {
        p_glDeleteTextures(1, &s_bezel_tex);
        s_bezel_tex = 0;
        return 0;
    }
    return 1;
}

int gl_renderer_has_bezel(void) { return s_bezel_tex != 0; }

int gl_renderer_fmv_hd_debug_json(char* out, size_t capacity)
{
    gl_renderer_render_thread_sync("fmv_hd_debug_json");
    return gpu_fmv_hd_debug_json(out, capacity);
}

int gl_renderer_set_fmv_chroma_smoothing(int on)
{
    gl_renderer_render_thread_sync("fmv_chroma");
    s_fmv_chroma = on ? 1 : 0;
    return s_fmv_chroma;
}

int gl_renderer_fmv_chroma_smoothing(void) { return s_fmv_chroma; }

uint64_t gl_renderer_fmv_chroma_frames(void)
{
    gl_renderer_render_thread_sync("fmv_chroma_stats");
    return s_fmv_chroma_frames;
}

uint64_t gl_renderer_pres_total(void) { return s_pres_seq; }

int gl_renderer_pres_get(uint64_t seq, GlPresEvent* out)
{
    if (!out || seq >= s_pres_seq || s_pres_seq - seq > 4096)
        return 0;
    *out = s_pres_ring[seq % 4096];
    return 1;
}

void gl_renderer_present_counts(uint64_t* swapped, uint64_t* skipped)
{
    if (swapped)
        *swapped = s_probe_swap;
    if (skipped)
        *skipped = s_probe_skip;
}

void gl_renderer_present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* dirty_marks, int* force_left)
{
    gl_renderer_render_thread_sync("present_probe_take");
    if (skip)
        *skip = s_probe_skip - s_probe_skip_taken;
    if (swap)
        *swap = s_probe_swap - s_probe_swap_taken;
    if (dirty_marks)
        *dirty_marks = s_probe_dirty_marks;
    if (force_left)
        *force_left = s_force_present_remaining;
    s_probe_skip_taken = s_probe_skip;
    s_probe_swap_taken = s_probe_swap;
    s_probe_dirty_marks = 0;
}

void gl_renderer_present_probe_reset(void)
{
    gl_renderer_render_thread_sync("present_probe_reset");
    s_probe_skip_taken = s_probe_skip;
    s_probe_swap_taken = s_probe_swap;
    s_probe_dirty_marks = 0;
}

}  // extern "C"
