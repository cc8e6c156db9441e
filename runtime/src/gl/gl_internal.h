#pragma once
// State the units of the OpenGL renderer share: the context, the raster
// targets and programs, the draw state and the coherence rectangles. One
// instance each, defined in the unit that owns it (named in the comment).
#include <cstddef>
#include <cstdint>

#include "gl/gl_api.h"
#include "host_sdl.h"

struct DirtyRect {
    int x0, y0, x1, y1, set;
};

// gl_context.cpp
extern HostSdlWindow* s_win;
extern HostSdlGlContext* s_ctx;
extern int s_gl_es;
extern int s_vendor_nvidia;
extern int s_swap_interval;
extern int s_present_w, s_present_h;
// Makes the renderer's context current when another took its place (the
// window's 2D renderer shares the thread); 0 when there is no context.
int gl_make_ours_current();

// gl_raster.cpp: core state.
extern uint16_t* s_vram;
extern int s_raster_ok;
extern int s_req_scale, s_out_scale, s_hr_scale, s_hr_alloc;
extern int s_gl_max_dim;
extern uint64_t s_vram_budget;
extern int s_scale_clamp_reason, s_scale_alloc_retries, s_hiw;
extern GLuint s_raw_tex, s_raw_fbo, s_up_tex;
extern uint32_t* s_conv;
extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo;
extern GLuint s_scratch_tex, s_scratch_fbo;
extern int s_scratch_w, s_scratch_h;
extern GLuint s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog, s_stencil_prog;
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao;
extern float s_shift_hr, s_shift_hi;
extern int s_stencil_valid;
// Uniform locations used after start-up.
struct GlUniforms {
    GLint geo_dither, geo_accurate, geo_hrscale, geo_semimode, geo_zbias, tex_zbias, geo_bcls, tex_bcls;
    GLint tex_semipass, tex_semimode, tex_maskset, tex_dither, tex_accurate, tex_hrscale, tex_vram, tex_palette,
        tex_hd, tex_frag_origin;
    GLint blit_src, blit_stp_pass, blit_maskset, blit_src_div, blit_src_off;
    GLint pack_hr, pack_scale;
    GLint stencil_src, stencil_off;
};
extern GlUniforms s_u;
int init_gpu_raster();
GLuint build_program(const char* vs, const char* fs);
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
GLuint compile_shader(GLenum type, const char* src);
const char* gl_es_source(GLenum type, const char* src, char** owned);
int alloc_hr_targets(int S);
void free_hr_targets();
void gl_raster_release();  // frees the CPU-side buffers at shutdown
// Binds the high-resolution target with its full viewport; clip limits the
// scissor to the drawing area.
void hr_begin(int clip);
void hr_end();
int scratch_ensure(int w, int h);
// A new colour, depth-stencil and framebuffer set at scale S in place of
// the current one (which is deleted); 0 leaves the current one as it was.
int hr_replace_surface(int S);
// Depth 1 and stencil 0 over the used 1024*S x 512*S corner of the current
// surface, as a new one starts.
void hr_clear_depth_stencil(int S);
// The scratch texture at exactly w x h; 0 when it could not be sized.
int scratch_set_size(int w, int h);
// The shift and scale uniforms of the raster programs for s_hr_scale.
void raster_scale_uniforms();

// gl_shaders.cpp
extern const char* const GEO_VS;
extern const char* const GEO_FS;
extern const char* const TEX_VS;
extern const char* const TEX_FS;
extern const char* const BLIT_VS;
extern const char* const BLIT_FS;
extern const char* const PACK_VS;
extern const char* const PACK_FS;
extern const char* const STENCIL_FS;

// gl_backend.cpp: draw state.
extern int s_semi_en, s_semi_mode, s_dither_bit, s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw, s_tex_filter;
extern int s_prim_smooth, s_prim_lit, s_prim_shaded, s_prim_rect;
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
int cpu_raster_required();
// One untextured triangle's vertices at scale S (at most kWalkShapeVerts x
// kGeoFloats); lines are gl_line.h's.
void gpu_textured_triangle(const int* xs, const int* ys, const int* us, const int* vs, const float col[9],
                           uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int rawtex, int semi, const int* lim);
int gl_geo_build(const int* xs, const int* ys, const uint32_t* cs, int walked, int S, float code, float* out);

// gl_blend.cpp
extern int s_accurate_blend, s_dither_mode;
void apply_psx_blend(int mode);
void mask_stencil_ex(int write_val, int check);
void mask_stencil(int write_val);
void plain_stencil(int write_val);
void tex_draw_passes_ex(int nverts, int semi, int tb_mask, int check, int track_stencil);
void tex_batch_draw_passes(int nverts, int semi);
float geo_dither_code(int line);
// The bloom-source passes after a draw of nverts bound vertices (prim:
// GL_TRIANGLES or GL_LINES) while the post-processing asks for the lit
// mask: stencil bit 1 set under 3D (b3d 1), lit (b3d 2, every pixel) and
// additive primitives, cleared under opaque 2D ones. Leaves colour writes
// on, blending off and the stencil write mask at bit 0.
void bcls_draw_passes(int tex, GLenum prim, int nverts, int b3d);
int bcls_active();  // the lit mask is asked for
void rebuild_mask_stencils();
void c5_to_float(uint16_t c, float* r, float* g, float* b);

// A textured vertex: the 27 floats of the primitive, then the walk record
// of its triangle (kTexWalkWords 32-bit words stored in the float slots,
// read as integers by TEX_VS); all zero for sprites.
constexpr int kTexBaseFloats = 27;
constexpr int kTexWalkWords = 28;
constexpr int kTexFloats = kTexBaseFloats + kTexWalkWords;
// The walk record of a triangle on the target at the current scale: its
// edges as the software walk steps them and the planes of u, v and the
// three modulation channels (rgb: 8-bit values, three per vertex), and the
// bounding box in native pixels to draw. False when it has no area.
bool gl_tex_walk_record(const int* xs, const int* ys, const int* us, const int* vs, const int* rgb, uint32_t* out,
                        int* box);
// The same record for a target at scale S (the window tiles' own scale).
bool gl_tex_walk_record_at(int S, const int* xs, const int* ys, const int* us, const int* vs, const int* rgb,
                           uint32_t* out, int* box);

// The shape to draw for a walked triangle: the triangle grown by half a
// native pixel on every side, so it holds the centre of every pixel the
// walk keeps, cut to the bounding box; as triangles (x, y pairs, at most
// kWalkShapeVerts corners). 0 when it has no area (then draw the box).
constexpr int kWalkShapeVerts = 15;
int gl_walk_shape(const int* xs, const int* ys, const int* box, float* out);

// gl_batch.cpp
// An untextured vertex: position, colour and code, then the colour plane
// and the edges of its triangle (GEO_VS).
constexpr int kGeoFloats = 42;
struct GlBatchClass {
    int key, isolate;
};
GlBatchClass gl_batch_classify(int semi, int mask_check, int bank_batch);
// The bloom class of the primitive being queued: 2 lit, 1 a PGXP 3D
// triangle, else 0; 0 while nothing asks for the lit mask.
int gl_bloom_class();
void flush_flat_batch_impl();
// The geometry program and the draw state of an untextured batch.
void flat_batch_state(int semi, int blends, int mask, int check);
// The wide replay (gl_wide.cpp), run by every queue flush (hiw_flush_queue):
// draws and empties the mirrored batches that wait, leaving a wide
// framebuffer and a raster program bound.
int wide_queue_pending();
void wide_queue_replay();
void wide_queue_drop();  // forgets what waits, drawing nothing
// A CPU-to-VRAM upload is open on the render thread's table (gl_rthread.cpp).
int rth_upload_open();
void flush_tex_batch_impl();
void batch_site_note(int kind, int site);
void flush_batches(int site);  // flat, then textured
// kGeoFloats each; line: the vertices are a line's (it never stretches).
// tile: the same primitive built at the output scale (tile_n vertices),
// for the wide target while the window keeps VRAM at 1x; null: v.
// depth: the depth mode (0 none, 1 depth-tested, 2 depth clear), part of
// the batch key.
void batch_queue_flat(GLenum mode, const float* v, int n, int semi, int mask, int line = 0,
                      const float* tile = nullptr, int tile_n = 0, int depth = 0);
// kTexFloats each; tile (may be null: the same) is what the window tiles
// replay, vertex for vertex.
void batch_queue_tex(const float* v, int nverts, int semi, const float* tile = nullptr, int depth = 0);
void gl_batch_reset();
// The frame's milliseconds in textured batch flushes; taking it zeroes it.
double gl_batch_take_flush_ms();
extern int s_twin_batching;

// gl_pgxp.cpp: the depth passes around one draw of nverts vertices
// already bound and uploaded (tex: the textured program, else the
// geometry one). Mode 1 first writes the batch's depths alone, then leaves
// the state for its colour pass; mode 2 leaves the state for a depth clear
// (depth_clear_draw in place of the triangles); mode 0 does nothing.
void depth_apply_ex(int mode, int tex, int nverts);
void depth_restore_ex(int mode, int tex, int nverts);
void depth_clear_draw();

// gl_coherence.cpp
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void flush_pack_if_sampling(int tpage_x, int tpage_y, int depth, int clut_x, int clut_y);
void mark_prim_dirty(const int* xs, const int* ys, int n, int textured);
void rect_add(DirtyRect* r, int x0, int y0, int x1, int y1);
void rect_clear(DirtyRect* r);
int rect_intersects(const DirtyRect* r, int x0, int y0, int x1, int y1);
int cpu_vram_authoritative();
// The HD texture mode: the CPU copy is the VRAM authority (gl_hd.cpp).
int hd_native_authority();
void hd_native_authority_set(int on);
void ensure_cpu();
void coh_record(int kind, int x0, int y0, int x1, int y1);
void gl_coherence_start();  // the state at raster start
void gl_coherence_reset();  // forgets GL names at shutdown
extern "C" int gl_coherence_netplay_active(void);
// 1 when no GL error is pending; otherwise drains them and counts one.
int gl_check_errors(const char* what);
// The present-dirty grid (16 x 16 blocks changed since last presented).
void present_dirty_clear(int x0, int y0, int x1, int y1);
void present_dirty_mark(int x0, int y0, int x1, int y1);
// Forgets every queued upload rectangle (the CPU copy is the authority).
void up_drop_all();
int present_dirty_any(int x0, int y0, int x1, int y1);
void present_dirty_all();
extern int s_gpu_dirty;
extern DirtyRect s_cpu_dirty, s_pack_dirty, s_stencil_stale;
// The coherence bookkeeping a render pass puts back as it was: the CPU and
// pack dirty rectangles, the upload list, the GPU-dirty and stencil-valid
// flags and the present-dirty grid.
struct GlCohBook {
    DirtyRect cpu_dirty, pack_dirty;
    DirtyRect up[16];
    int up_n, gpu_dirty, stencil_valid;
    uint64_t present_dirty[32];
};
void coh_book_save(GlCohBook* out);
void coh_book_restore(const GlCohBook* in);
// Advanced whenever the native VRAM image changes (presentation snapshots).
extern uint64_t s_pgpu_raw_epoch;
// Present-dirty marks since the present probe's last take.
extern uint64_t s_probe_dirty_marks;

// gl_diag.cpp
void gl_perf_init();
void gl_perf_count_prim(int textured);
void gl_perf_count_batch();
// The frame sampler keeps a time-elapsed query open while it runs.
int gl_perf_sampling();
// The start-of-present marks every present makes; the probed presents
// (VRAM, wide, stereo, skipped ones too) enter and leave the frame probe
// around them, the exit closing the frame's record.
void gl_perf_present_marks(void);
void gl_perf_present_enter(void);
void gl_perf_present_exit(int wide);
// GPU timestamps around each wide mirror replay (frame probe on).
void gl_perf_mirror_begin(void);
void gl_perf_mirror_end(void);

// gl_present.cpp: the present program, shared with the overlay drawing.
struct GlPresentProgram {
    GLuint prog, vao;
    GLint tex, uv_rect, tex_size, sharp_scale, sharp, gamma, chroma, scanline, scan_strength, scan_lines, scan_scale,
        expand5;
};
// The built program (prog 0 when it could not be built).
const GlPresentProgram& present_program();
// Its vertex program: one triangle over the viewport, u_uv_rect mapped.
const char* present_vertex_source();
// Neutral uniforms: no sharpening, chroma, scanlines, gamma or expansion.
void present_uniforms_plain();
// An image drawn as it is (no widening, gamma or filter modes): the plain
// program without branches bound, its texture unit 0; the full program
// with plain uniforms when that one is off or missing.
const GlPresentProgram& present_image_program();
// Whether an area resolve without scanlines runs in the programs made for
// it (the plain one for a single sample per axis) or in the full one; the
// pictures are the same. On by default; returns the previous value.
int present_area_fast_set(int on);
// Whether a plain or area present runs in the program built for its
// widening, gamma (and scanlines) or in the one that branches on them; the
// pictures are the same. On by default; returns the previous value.
int present_plain_fixed_set(int on);
// Draws (x, y, w, h) of a tex_w x tex_h texture (source units) into the
// window rectangle; v_flip 1 puts source row y at the top of the window.
// The size is fractional for a surface kept from a larger scale. Returns
// the program drawn with: 0 a plain one, 1 the area one, 2 the full one;
// -1 nothing drawn.
int present_target_quad(GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h, int linear, int lx, int ly,
                        int lw, int lh, int v_flip, int apply_gamma, int src_scale, int expand5);
// The window framebuffer bound, scissor, blend and stencil off, the whole
// drawable as viewport; cleared to opaque black when clear is set.
void window_begin(int ww, int wh, int clear);
// The bezel around a letterbox that does not cover the window.
void present_bezel(int ww, int wh, int lx, int ly, int lw, int lh);
void gl_present_release();  // at shutdown, with the context current
// The forced-present counter and the last present path and rectangle.
struct GlPresentBook {
    int forced, path, x, y, w, h;
};
void present_book_save(GlPresentBook* out);
// The next `frames` presents are drawn even when nothing in VRAM changed:
// a look changed over a still picture shows without waiting for the game.
void present_force(int frames);
void present_book_restore(const GlPresentBook* in);
// Stops the HD video workers and drops the HD image texture (at shutdown).
void fmv_hd_release();

// gl_swap.cpp
void gl_swap_with_osd();
// The window's own swap, with the stall guard; on the present thread while it runs.
void gl_window_swap();
// The stall guard after a window swap that began at performance counter t0.
void gl_swap_self_heal(uint64_t t0);
void gl_swap_release();

// gl_rthread.cpp: what the other units need of the render thread.
// Off the render thread: take the context (reason names the caller).
extern "C" void gl_renderer_render_thread_sync(const char* reason);
extern "C" void gl_renderer_render_thread_stop(void);
// 1: record the current operation (render thread running, caller is the
// main thread and does not hold the context).
int rth_record_mode();
// Records a projected triangle for the render thread; 0 when the ring
// refused it (the context is then held: draw directly).
struct PSXProjectedVertex;
// Records a wide triangle recovery note; 0 when refused (then count it here).
int rth_record_wide_recovery(int recovered);
int rth_record_projected(const PSXProjectedVertex v[3], uint16_t texpage, uint16_t cx, uint16_t cy, int raw,
                         int semi, int perspective);
// 1 on the render thread while it runs.
int rth_replaying();
// While a recorded present is replayed on the render thread: the guest
// cycle and host frame counter it was recorded at; 0 elsewhere.
int rth_present_stamp(uint64_t* cycle, uint32_t* frame);
// Copies the render thread's private VRAM over the shared one (taking the
// context, stopping), unless an upload is open.
extern "C" void rth_hd_publish_private(void);
// The widescreen context of the recorded stream at the record being
// replayed: its backdrops may stretch over the wide centre; untextured
// primitives are backdrop.
int rth_bg_full();
int rth_flat_backdrop();
// The backdrop class recorded with the drawing record being replayed (render
// thread): s_rthx_prim set when the record carries one.
extern int s_rthx_prim, s_rthx_backdrop;
// 1 while the render thread holds the context and the caller does not.
int rth_owns_context();
// The scale the main thread last gave the render thread.
int rth_mirror_scale();
// Records a live scale step (36) with the display area (disabled, x, y,
// w, h) for the render thread; 0 when the ring refused it (the context is
// then held: step directly).
int rth_record_dyn_step(int scale, const int disp[5]);
// Records a present (31 VRAM, 32 wide) with the overlay images; 0 when
// the ring refused it (the context is then held: present directly).
int rth_record_present(int op, int n, const int* args);
// The overlays of the present being replayed on the render thread; null
// elsewhere, where the present hooks answer.
struct RthOverlays {
    int needs_present;
    const uint32_t* px[4];
    int w[4], h[4];
    float slide;
};
const RthOverlays* rth_overlays();

// gl_pgpu.cpp: the presentation GPU as the present paths use it.
// 1 when an output exists, with its framebuffer, colour
// texture and scale.
int pgpu_output(GLuint* fbo, GLuint* tex, int* scale);
// The user pointer registered with the provider (handed to the
// display-rate prepare callback as well).
void* pgpu_provider_user();
// 1 when the presentation GPU can draw now (context, raster, GL active).
int pgpu_available();
// 1 when the provider's picture replaces the console image of the display
// area, with the output's framebuffer, texture, scale and the crop.
int presentation_gpu_source(int x, int y, int w, int h, int repeated, int crop[4], GLuint* fbo, GLuint* texture,
                            int* scale);
// The native-wide area (x, y, w, h) shown to the provider, whose answer
// is not used: 1 when it saw the frame.
int presentation_gpu_wide_source(int x, int y, int w, int h, int repeated);
// The present paths hand their presented picture to the sequence: the
// area (x, y, w, h in presentation units) of fbo, which is at `scale`.
void seq_grab(GLuint fbo, int x, int y, int w, int h, int scale, int kind);
// The render thread's snapshot record.
void presentation_gpu_capture_record(const void* payload);
// Frees every GL object of the presentation GPU (the
// renderer's teardown, with the context current or gone).
void presentation_gpu_shutdown();

// gl_display_rate.cpp: display-rate presentation as the present paths and
// the render thread use it.
int presentation_native_display_rate();
int presentation_wide_display_rate();
// The provider asked for display-rate pictures of native-wide frames.
extern "C" int psx_presentation_gpu_wide_display_rate_requested(void);
// 1 when nothing is drawn over the picture that an in-between picture
// would lack (the overlay UI, an on-screen message, overlay images).
int presentation_display_unobstructed();
// Arms the presentation for the console frame just shown (w x h of the
// output crop at crop[0], crop[1]).
void presentation_display_arm(int w, int h, int linear, int force_4_3, const int crop[2]);
void presentation_display_cancel();
// The console frame's timing travels with its present record: the main
// thread takes the pending timing (zeroing it) as the record is made, the
// render thread publishes the record's for the replayed present (null
// withdraws it). Four u64: midpoint, native, interval, epoch.
void presentation_display_take_timing(uint64_t out[4]);
void presentation_display_replay_timing(const uint64_t* t);
// ",\"display_rate_drop\":{...}": the drop counters and the present
// thread's three refusal counters; the snprintf result.
extern "C" int presentation_drop_json(char* out, size_t cap);
// Armed and submitted counts.
extern "C" void presentation_display_counts(uint64_t* armed, uint64_t* submitted);
// The render thread's tick: the time it wants to run again, 0 for none.
uint64_t presentation_display_tick(void* user, uint64_t now);

// gl_render_pass.cpp: the renderer's side of a render pass.
// 1 when the write of the VRAM rectangle may go ahead: no pass is open, it
// lies inside the pass rectangle or a journaled one, or it was journaled
// now; 0 when it was refused (counted as a leak: skip the write).
// what names the write in the refusal line (null: refused without one).
int pass_guard_write(const char* what, int x, int y, int w, int h);
// The same for a primitive clipped by the drawing area: its vertices'
// bounding box (with and without the drawing offset, to be safe).
int pass_guard_prim(const int* xs, const int* ys, int n, int extra_w, int extra_h);
extern int s_pass_active, s_pass_local, s_pass_kind, s_pass_x, s_pass_y, s_pass_w, s_pass_h;
void transaction_restore_ex(int keep_color);
void transaction_restore();
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* cur_w, int* cur_h, int w, int h, GLint internal,
                        GLenum fmt, GLenum type);
void pass_free_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* w, int* h);
void pass_blit(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask);
// Copies the rectangle (VRAM pixels, scaled by the hi-res scale) of source
// into the colour texture of dst_fbo at (0, 0).
void pass_capture_into(GLuint dst_fbo, GLuint source, int x, int y, int w, int h);
uint32_t pass_gl_errors();
GLuint pass_wide_fbo_for(int base_x);
// The pass backup no longer matches the hi-res surface (a scale step).
void pass_backup_forget();
void pass_resources_release();
extern int s_off_x, s_off_y;  // gl_backend.cpp: the drawing offset

// gl_stereo.cpp: the stereo pair staging.
// Stores the pass rectangle in the staged pair (kinds 1 and 3).
void stereo_stage_rect(int x, int y, int w, int h);
void stereo_resources_release();
void stereo_invalidate();
// gl_xr.cpp: frees the headset colour program.
void xr_resources_release();
// The shown pair's eye framebuffer, texture and size; 0 when none is shown.
int stereo_shown_eye(int eye, GLuint* fbo, GLuint* tex, int* w, int* h);
// The shown pair as the presenter needs it, with the presentation mode and
// whether a pair is marked shown at all.
struct GlShownPair {
    GLuint tex[2];
    int tw[2], th[2];
    int x, y, w, h, image_w;
    uint64_t cycle;
    int mode, valid;
    int available;  // the mode's kind of pass can be hosted now
    int pass_open;  // a render pass is open (nothing is shown then)
};
void stereo_shown_pair(GlShownPair* out);
// The presenter showed the pair; the hooks' freshness and headset-session
// answers (fresh, and no session, without hooks).
void stereo_note_presented();
int stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t vblank_cycles);
int stereo_xr_session_running();
// gl_present.cpp: in the local-pair canvas mode, the presented view in the
// letterbox drawn twice side by side in an 8:3 one, written back.
extern "C" void local_pair_present_shared(int* lx, int* ly, int* lw, int* lh);
