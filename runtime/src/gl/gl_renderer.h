#pragma once
// The OpenGL renderer: its context on an SDL window, the operation table
// GL_BACKEND (gl_backend_get) and the read-outs for diagnostics and tests.
// Everything runs on the thread that made the context current.
#include <cstdint>

#include "gpu/gpu_render_backend.h"
#include "host_sdl.h"

extern "C" {

extern const GpuRenderBackend GL_BACKEND;

// PSX_GL_ES set, non-empty and not beginning with '0': an ES 3.2 context.
int gl_renderer_es_requested(void);
// 1 when the context, the entry points and the raster pipeline are ready;
// 0 with no context left behind (the session stays on software).
int gl_renderer_init_context(HostSdlWindow* win);
void gl_renderer_shutdown(void);
int gl_renderer_vendor_is_nvidia(void);
// 1 on an OpenGL ES context.
int gl_renderer_context_is_es(void);
// 1 when every required entry point was found; every name is looked up.
int load_modern_gl(void);
// The lookup load_modern_gl uses (null restores SDL's).
void gl_set_proc_loader(void* (*loader)(const char* name));
// The framebuffer binding in front of the driver's, and whether the
// pointer the renderer calls is that redirect.
void gl_bind_fb_redirect(unsigned target, unsigned fb);
int gl_fb_redirect_installed(void);
// The pixel read in front of the driver's: it waits for every queued draw
// first. And whether the pointer the renderer calls is that one.
void gl_read_pixels_finished(int x, int y, int w, int h, unsigned format, unsigned type, void* out);
int gl_read_redirect_installed(void);

// Capability switches of the renderer (GL_BLEND and GL_STENCIL_TEST are
// remembered: -1 unknown, 0 off, 1 on).
void glcap_enable(unsigned cap);
void glcap_disable(unsigned cap);
signed char* glcap_slot(unsigned cap);
void glcap_forget(void);
int glcap_is_enabled(unsigned cap);

struct GlScaleInfo {
    int32_t requested, effective, max_scale, max_dim, clamp_reason, alloc_retries, budget_mib, fbo_w, fbo_h,
        drawable_w, drawable_h, hr_scale, windowed, window_x, window_w, window_fbo_w, window_fbo_h, window_grows,
        window_tiles, window_mib, alloc_scale;
};
int gl_renderer_scale_info(GlScaleInfo* out);

// Settings (each flushes pending draws first).
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending(void);
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering(void);
void gl_renderer_set_texture_lod(int mode, int aniso);
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
void gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching(void);

// Batches.
void gl_renderer_batch_diag(uint64_t out[9]);
int gl_renderer_batch_sites(int kind, int* lines, uint64_t* counts, int cap);
const char* gl_batch_policy_name(void);

// Coherence.
void gl_renderer_flush_cpu_uploads(void);
void gl_renderer_sync_cpu(void);
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out);
// The renderer-owned copy a deferred peek filled (w x h words), null if none.
const uint16_t* gl_renderer_deferred_peek_result(int* w, int* h);
int gl_renderer_vram_diff(uint32_t* count, int bbox[4], int samples[8][2], uint16_t samples_px[8][2]);
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_restage_vram_after_savestate(void);
int gl_renderer_present_rect_dirty(int disp_x, int disp_y, int w, int h);
// Presents skipped as unchanged, buffer swaps and present-dirty marks since
// the last take (each cleared by the take), and the forced presents left.
// Null outputs are skipped.
void gl_renderer_present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* dirty_marks, int* force_left);
void gl_renderer_present_probe_reset(void);
struct GlCohEvent {
    uint32_t frame;
    uint8_t kind;
    int16_t x0, y0, x1, y1;
};
uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t seq, GlCohEvent* out);
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* out, int pitch_bytes, int cap_px, int* ow, int* oh);
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int cap_px, int* ow, int* oh);
// Upload, pack and read-back GL errors counted since start.
uint64_t gl_renderer_gl_error_count(void);
// Whether netplay runs; ensure_cpu reads back all the same.
void gl_renderer_set_netplay_active(int on);

// Diagnostics.
struct GlPerfSample {
    double total_ms, present_wall_ms, scene_gpu_ms, present_gpu_ms, mirror_gpu_ms, prims, mirror_passes,
        cw_flush_ms, cw_wide_ms, batches, wide_sets, fbo_creates;
    int wide;
    uint64_t frame, guest_frame;
};
int gl_renderer_perf_aggregate(int wide_filter, double out[18]);
int gl_renderer_perf_latest_gpu(double* scene_ms, double* present_ms, uint32_t* age_frames);
uint64_t gl_renderer_perf_prim_split(double* out_tex_frac);
void gl_renderer_scene_prim_counts(uint64_t* prims, uint64_t* textured);
void gl_renderer_diag(int* gpu_dirty, int pending[5], int pack[5]);
void gl_renderer_runtime_diag(uint64_t out[6]);
// Closes one presented frame's record (the present of a later step calls it).
void gl_perf_frame_end(int wide, uint64_t guest_frame);
}
