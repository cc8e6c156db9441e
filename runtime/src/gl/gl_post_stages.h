#pragma once
// Post-processing stages of the OpenGL renderer: four fixed stages (0
// bloom, 1 the user chain, 2 FXAA, 3 high-quality FXAA) run in that order
// over the presented window image, between the present quad and the swap;
// the lit mask and the depth map they may read, built from the presented
// surface's depth-stencil buffer; the choice of the user chain, the bloom
// and anti-aliasing settings and the post-shader debug JSON
// (gl_post_stages.cpp).
#include <cstddef>
#include <cstdint>

#include "gl/gl_api.h"

// Set while a stage reads the lit mask: the draw path is to keep stencil
// bit 0x02 (the lit tag) current and count the draws that set it and those
// that tag all their pixels (it draws no marking passes yet).
extern int s_bcls_on;
extern uint32_t s_bcls_set_draws, s_bcls_tag_draws;

extern "C" {

struct GlBloomInfo {
    float strength, threshold;
    uint64_t passes, us_n;
    double us_mean, gen_us_mean;
    uint64_t gen_us_n, reused;
};

void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom(void);
int gl_renderer_bloom_debug(float strength, float threshold, int time, GlBloomInfo* out);
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa(void);
uint64_t gl_renderer_post_aa_passes(void);
double gl_renderer_post_aa_gpu_us(void);
int gl_renderer_post_shader_loaded(void);
// The user chain file: an empty path switches it off; PSX_POST_SHADER,
// once seen, wins over every later path.
void gl_renderer_set_post_shader(const char* path);
const char* pfx_user_path(void);
const char* pfx_user_status(void);
int gl_renderer_post_shader_debug(char* out, int cap);

struct PfxDebugLive;
// "path", "status", "uniforms" of a JSON object (no braces); its length,
// 0 with out emptied when it does not fit or a value is not finite.
int pfx_debug_json(char* out, size_t cap, const char* path, const char* status, const PfxDebugLive* live,
                   int count);
}

// Render-thread side (context current).
int pfx_stage_on(int i);
int postfx_active();
int pfx_stage_load(int i);
void pfx_user_stage_unload();
void pfx_mask_wanted_update();
// The surface the present quad came from; rectangle in tex_w x tex_h units.
void postfx_note_source(GLuint fbo, GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h);
// The centre of a native-wide presentation: its surface and rectangle as
// above, its left edge `off` units into a picture `wide_w` units wide.
void postfx_note_center(GLuint fbo, GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h, int off,
                        int wide_w);
GLuint pfx_surface_rb(GLuint fbo);
void pfx_rect_px(GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h, int out[4], int* out_tw,
                 int* out_th);
// Runs the active stages over window rectangle (lx, ly, lw, lh), origin
// bottom left. fresh 0: an interpolated repeat (mask and depth kept);
// with_aa 0: a generated in-between frame.
void postfx_present(int fresh, int with_aa, int lx, int ly, int lw, int lh);
// At teardown after the context is gone: forget names, keep parsed chains.
void postfx_release();
void post_aa_release();
