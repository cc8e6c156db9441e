// The OpenGL renderer on the render thread.
//
// While the thread runs, GL_RT_BACKEND is the active table. Its drawing and
// state slots write one ring record each (16-byte RtCmd header, payload of
// 32-bit little-endian words, floats as their bit patterns, transfers with
// their 16-bit pixels inline); the render thread runs each record through
// the GL_BACKEND slot of the same operation. Slots that must answer (reads,
// display read-outs, scale and filter changes) take the context from the
// render thread first and run directly; the main thread then keeps it until
// the next frame boundary that finds the render thread eligible. Scale,
// filter and draw area are answered from main-thread mirrors without
// blocking. A record the ring refuses (over half the ring, thread gone) is
// never dropped: the context is taken, which drains the ring, and the
// operation runs directly in its place in the order.
//
// Two CPU copies of VRAM: the GPU core's array (shared; the main thread
// writes upload words into it) and a private 1 MiB copy that the render
// thread's software raster and read-backs use. Taking the context copies
// private over shared, so the main thread reads what the render thread
// made (except while an upload is open: its words are already in shared
// and not yet in private); giving it back copies shared over private.
//
// Presents are recorded with the four overlay images copied in (the render
// thread never touches host overlay state) and replayed there; while the
// render thread is two or more frames behind, every other present is
// dropped, never two in a row, and never one a screenshot or a capture
// frame waits for.
//
// The main thread mirrors which frame buffers the recorded stream gives a
// wide surface, so that a wide present the render thread could not show is
// refused at once (the caller then shows the read-back picture). The
// widescreen switches the replayed draws consult travel in stream order as
// a state record, sent whenever they changed.
#include "gl/gl_rthread.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/latency_ring.h"
#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_scene.h"
#include "gl/gl_dynres.h"
#include "gl/gl_hd.h"
#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_present_latency.h"
#include "gl/gl_pthread.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthframe.h"
#include "gl/gl_rthmirror.h"
#include "gl/gl_shot.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_debug.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/render_thread.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "machine/psx_clock.h"

int s_rthx_prim, s_rthx_backdrop;

namespace {

enum : uint16_t {
    OP_SEMI = 1, OP_MASK, OP_TWIN, OP_MOD, OP_PRECISE, OP_PERSP, OP_FILL, OP_COPY, OP_FLAT_TRI, OP_GOURAUD_TRI,
    OP_TEX_TRI, OP_SHADED_TEX_TRI, OP_FLAT_RECT, OP_TEX_RECT, OP_TEX_RECT_SCALED, OP_LINE, OP_SHADED_LINE,
    OP_VRAM_WRITE, OP_XFER_IN, OP_AREA, OP_OFFSET, OP_WIDE_CONFIGURE, OP_WIDE_VIEW, OP_WIDE_TARGET,
    OP_WIDE_DISABLE, OP_WIDE_CLEAR, OP_WIDE_CLEAR_MARGINS, OP_PROJ_TRI = 28, OP_WIDE_RECOVERY = 29,
    OP_PRESENT_VRAM = 31, OP_PRESENT_WIDE = 32, OP_STATE = 33,
    OP_DEPTH = 39, OP_HD_NOTE = 40, OP_DITHER = 41, OP_WIDE_FEEDBACK = 42, OP_PRESENTATION_SNAPSHOT = 43, OP_VRAM_SYNC_COPY = 44,
    OP_DYN_STEP = 36, OP_FRAME = 37, OP_PRIM_SMOOTH = 45, OP_CLEAR_CACHE = 46,
};

constexpr size_t kRingBytes = 32u << 20;
constexpr size_t kVramWords = 1024 * 512;
constexpr uint32_t kPresentHeader = 144;

int s_rth_on;
uint16_t* s_rth_vram_pub;
uint16_t* s_rth_vram_priv;
int s_rth_a0_open;
int s_rth_max_frames;
int s_rthm_scale = 1;
int s_rthm_area[4];
uint64_t s_rth_presents, s_rth_presents_stale;
int s_rth_last_skipped;  // render thread only
// The host frame counter of each recorded present, by record number: the
// ring carries presents in order, so the n-th replayed is the n-th
// recorded. The cycle travels in the record itself.
constexpr uint32_t kPresentStamps = 256;
uint32_t s_rth_present_frame[kPresentStamps];
uint64_t s_rth_replayed;  // render thread only
int s_rth_stamp_valid;    // render thread only
uint64_t s_rth_stamp_cycle;
uint32_t s_rth_stamp_frame;
RthOverlays s_rth_ov;    // render thread only
int s_rth_ov_valid;

uint32_t word(int v) { return (uint32_t)v; }
uint32_t word(uint32_t v) { return v; }
uint32_t word(uint16_t v) { return v; }
uint32_t word(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

float as_float(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// One record of 32-bit words. A refusal takes the context, which drains
// the ring, so the caller's direct run keeps the order.
// The wide surfaces as the recorded stream will have made them (main
// thread): width and offset configured, the frame buffers that have one
// (-1 free), and whether one is the drawing target.
int s_rthm_wide_w;  // the recorded configuration's width (main thread)
// The widescreen context last sent with a state record (main thread; -1
// sends it with the next record) and the render thread's copy of it.
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1, s_rthe_split_width = -1;
int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full, s_rths_split_width;

// Drawing records carry the primitive's backdrop class for the replay:
// bit 0 set when a wide width is configured, bits 2-3 the class.
uint16_t rth_prim_flags(uint16_t op)
{
    if (!((op >= OP_FLAT_TRI && op <= OP_SHADED_LINE) || op == OP_PROJ_TRI) || s_rthm_wide_w < 1)
        return 0;
    return (uint16_t)(1u | (uint32_t)(psx_ws_prim_in_backdrop() & 3) << 2);
}

// The widescreen context the replayed draws consult, recorded when it
// changed since it was last sent (only while wide surfaces are configured).
void send_state()
{
    if (rthm_wide_width() <= 0)
        return;
    const int flat = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0, vp = gpu_ws_netplay_local_viewport_width();
    const int full = gpu_ws_background_requires_full_composite() ? 1 : 0, split = gpu_ws_local_split_source_width();
    if (flat == s_rthe_flat_bd && vp == s_rthe_vp_w && full == s_rthe_bg_full && split == s_rthe_split_width)
        return;
    void* p = rt_cmd_begin(OP_STATE, 0, 16);
    if (!p) {
        // Run directly from here on: the direct run reads the live values.
        gl_renderer_render_thread_sync("ring_refused");
        return;
    }
    s_rthe_flat_bd = flat, s_rthe_vp_w = vp, s_rthe_bg_full = full, s_rthe_split_width = split;
    const uint32_t v[4] = {word(flat), word(vp), word(full), word(split)};
    std::memcpy(p, v, 16);
    rt_cmd_commit();
}

// A record the ring refuses takes the context under `why`, so the caller
// draws directly and nothing is lost.
bool rec_words(uint16_t op, const uint32_t* v, int n, const char* why = "ring_refused")
{
    void* p = rt_cmd_begin(op, rth_prim_flags(op), (uint32_t)(4 * n));
    if (!p) {
        gl_renderer_render_thread_sync(why);
        return false;
    }
    std::memcpy(p, v, 4 * (size_t)n);
    rt_cmd_commit();
    return true;
}

template <class... A>
bool rec(uint16_t op, A... a)
{
    const uint32_t v[sizeof...(A) + 1] = {word(a)..., 0};
    return rec_words(op, v, (int)sizeof...(A));
}

bool rec0(uint16_t op)
{
    const uint32_t v = 0;
    return rec_words(op, &v, 1);
}

constexpr uint32_t kProjTriWords = 3 * sizeof(PSXProjectedVertex) / 4 + 6;

}  // namespace

int rth_record_projected(const PSXProjectedVertex v[3], uint16_t texpage, uint16_t cx, uint16_t cy, int raw,
                         int semi, int perspective)
{
    uint32_t w[kProjTriWords];
    const int32_t t[6] = {texpage, cx, cy, raw, semi, perspective};
    std::memcpy(w, v, 3 * sizeof(PSXProjectedVertex));
    std::memcpy(w + kProjTriWords - 6, t, sizeof t);
    return rec_words(OP_PROJ_TRI, w, (int)kProjTriWords, "projected_oversize") ? 1 : 0;
}

int rth_record_wide_recovery(int recovered) { return rec(OP_WIDE_RECOVERY, recovered) ? 1 : 0; }

namespace {

// The texture-replacement tracking reads the copy the raster draws into.
void rebind_vram(uint16_t* v)
{
    s_vram = v;
    sw_renderer_rebind_vram(v);
    gpu_hd_textures_bind_vram(v);
}

void mirror_resync()
{
    s_rthm_scale = s_out_scale > 0 ? s_out_scale : 1;
    s_rthm_wide_w = g_wide_w;
    GL_BACKEND.get_draw_area(&s_rthm_area[0], &s_rthm_area[1], &s_rthm_area[2], &s_rthm_area[3]);
    rthm_wide_resync();
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int eligible()
{
    if (!s_raster_ok || !s_ctx)
        return 0;
    if (gl_renderer_cpu_auth_dual() || gpu_display_is_depth24() || gl_coherence_netplay_active())
        return 0;
    // A scripted capture takes each frame as the main thread counts it.
    const GlPresentHooks& hk = gl_present_hooks();
    if (hk.capture_active && hk.capture_active())
        return 0;
    return gr_backend() == GR_BACKEND_OPENGL;
}

// ---- The recording table -------------------------------------------------

#define RTB_DIRECT(slot, ...)                                                                                     \
    do {                                                                                                          \
        if (GL_BACKEND.slot)                                                                                      \
            GL_BACKEND.slot(__VA_ARGS__);                                                                         \
    } while (0)

#define RTB_REC(op, slot, ...)                                                                                    \
    do {                                                                                                          \
        if (rth_record_mode() && rec(op, __VA_ARGS__))                                                            \
            return;                                                                                               \
        RTB_DIRECT(slot, __VA_ARGS__);                                                                            \
    } while (0)

void rtb_init(uint16_t* vram)
{
    gl_renderer_render_thread_sync("init");
    s_rth_vram_pub = vram;
    GL_BACKEND.init(vram);
    s_rth_a0_open = 0;
    hd_apply_pending_mode();
}

void rtb_set_scale(int s)
{
    gl_renderer_render_thread_sync("set_scale");
    GL_BACKEND.set_scale(s);
}

int rtb_scale() { return rth_record_mode() ? s_rthm_scale : GL_BACKEND.scale(); }

void rtb_set_texture_filter(int b)
{
    gl_renderer_render_thread_sync("texture_filter");
    GL_BACKEND.set_texture_filter(b);
}

int rtb_texture_filter() { return s_tex_filter; }

void rtb_set_semi_transparency(int e, int m) { RTB_REC(OP_SEMI, set_semi_transparency, e, m); }
void rtb_set_mask_bits(int s, int c) { RTB_REC(OP_MASK, set_mask_bits, s, c); }
void rtb_set_texture_window(uint32_t raw) { RTB_REC(OP_TWIN, set_texture_window, raw); }
void rtb_set_color_modulation(int r, int g, int b, int raw) { RTB_REC(OP_MOD, set_color_modulation, r, g, b, raw); }

void rtb_set_precise_triangle(int e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    RTB_REC(OP_PRECISE, set_precise_triangle, e, x0, y0, x1, y1, x2, y2);
}

void rtb_set_perspective_triangle(int e, float q0, float q1, float q2)
{
    RTB_REC(OP_PERSP, set_perspective_triangle, e, q0, q1, q2);
}

void rtb_set_dither(int on)
{
    on = on ? 1 : 0;
    RTB_REC(OP_DITHER, set_dither, on);
}

void rtb_fill_rect(int x, int y, int w, int h, uint16_t c) { RTB_REC(OP_FILL, fill_rect, x, y, w, h, c); }

void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    RTB_REC(OP_COPY, copy_rect, sx, sy, dx, dy, w, h);
}

void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c)
{
    RTB_REC(OP_FLAT_TRI, draw_flat_triangle, x0, y0, x1, y1, x2, y2, c);
}

void rtb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2)
{
    RTB_REC(OP_GOURAUD_TRI, draw_gouraud_triangle, x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t cx, uint16_t cy, uint16_t tp)
{
    RTB_REC(OP_TEX_TRI, draw_textured_triangle, x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}

void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t tp, int raw)
{
    RTB_REC(OP_SHADED_TEX_TRI, draw_shaded_textured_triangle, x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2,
            v2, c2, cx, cy, tp, raw);
}

void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) { RTB_REC(OP_FLAT_RECT, draw_flat_rect, x, y, w, h, c); }

void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp)
{
    RTB_REC(OP_TEX_RECT, draw_textured_rect, x, y, w, h, u, v, cx, cy, tp);
}

void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                   uint16_t cy, uint16_t tp)
{
    RTB_REC(OP_TEX_RECT_SCALED, draw_textured_rect_scaled, x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}

void rtb_draw_line(int x0, int y0, int x1, int y1, uint32_t c) { RTB_REC(OP_LINE, draw_line, x0, y0, x1, y1, c); }

void rtb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1)
{
    RTB_REC(OP_SHADED_LINE, draw_shaded_line, x0, y0, c0, x1, y1, c1);
}

int rtb_render_display(uint32_t* out, int pitch, int dx, int dy, int dw, int dh)
{
    gl_renderer_render_thread_sync("render_display");
    return GL_BACKEND.render_display(out, pitch, dx, dy, dw, dh);
}

int rtb_render_display_hires(uint32_t* out, int pitch, int dx, int dy, int dw, int dh)
{
    gl_renderer_render_thread_sync("render_display_hires");
    return GL_BACKEND.render_display_hires(out, pitch, dx, dy, dw, dh);
}

void rtb_vram_write(int x, int y, uint16_t px) { RTB_REC(OP_VRAM_WRITE, vram_write, x, y, px); }

uint16_t rtb_vram_read(int x, int y)
{
    gl_renderer_render_thread_sync("vram_read");
    return GL_BACKEND.vram_read(x, y);
}

void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data)
{
    if (rth_record_mode()) {
        const size_t n = w > 0 && h > 0 && data ? (size_t)w * (size_t)h : 0;
        const uint64_t bytes = 16 + 2 * (uint64_t)n;
        void* p = bytes <= kRingBytes ? rt_cmd_begin(OP_XFER_IN, 0, (uint32_t)bytes) : nullptr;
        if (p) {
            const uint32_t head[4] = {word(x), word(y), word(n ? w : 0), word(n ? h : 0)};
            std::memcpy(p, head, 16);
            if (n)
                std::memcpy(static_cast<uint8_t*>(p) + 16, data, 2 * n);
            rt_cmd_commit();
            return;
        }
        gl_renderer_render_thread_sync("oversize_upload");
    }
    GL_BACKEND.vram_transfer_in(x, y, w, h, data);
}

void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* data)
{
    if (!data || w <= 0 || h <= 0)
        return;
    // In HD texture mode the CPU copy is the picture: the render thread
    // publishes its copy in order and the read needs no handover.
    if (hd_native_authority() && rth_record_mode()) {
        if (void* p = rt_cmd_begin(OP_VRAM_SYNC_COPY, 0, 4)) {
            std::memset(p, 0, 4);
            rt_cmd_commit();
            rt_drain();
            if (x == 0 && y == 0 && w == 1024 && h == 512) {
                std::memcpy(data, s_rth_vram_pub, kVramWords * 2);
                return;
            }
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    data[(size_t)j * w + i] = s_rth_vram_pub[(size_t)((y + j) & 511) * 1024 + ((x + i) & 1023)];
            return;
        }
    }
    gl_renderer_render_thread_sync("vram_transfer_out");
    GL_BACKEND.vram_transfer_out(x, y, w, h, data);
}

void rtb_set_draw_area(int x1, int y1, int x2, int y2)
{
    // The software raster's clamp, so the mirror answers as it would.
    s_rthm_area[0] = clampi(x1, 0, 1023);
    s_rthm_area[1] = clampi(y1, 0, 511);
    s_rthm_area[2] = clampi(x2, 0, 1023);
    s_rthm_area[3] = clampi(y2, 0, 511);
    RTB_REC(OP_AREA, set_draw_area, x1, y1, x2, y2);
}

void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2)
{
    if (!rth_record_mode()) {
        GL_BACKEND.get_draw_area(x1, y1, x2, y2);
        return;
    }
    *x1 = s_rthm_area[0];
    *y1 = s_rthm_area[1];
    *x2 = s_rthm_area[2];
    *y2 = s_rthm_area[3];
}

void rtb_set_draw_offset(int x, int y) { RTB_REC(OP_OFFSET, set_draw_offset, x, y); }
// The mirror follows what the direct operations do to the wide surfaces.
void rtb_wide_configure(int w, int off)
{
    if (rth_record_mode())
        s_rthm_wide_w = w;
    rthm_wide_configure(w, off);
    RTB_REC(OP_WIDE_CONFIGURE, wide_configure, w, off);
}
void rtb_wide_set_view(int e, int s, int l, int r) { RTB_REC(OP_WIDE_VIEW, wide_set_view, e, s, l, r); }
void rtb_wide_set_target(int base)
{
    rthm_wide_set_target(base);
    RTB_REC(OP_WIDE_TARGET, wide_set_target, base);
}

void rtb_wide_disable_target()
{
    rthm_wide_disable_target();
    if (rth_record_mode() && rec0(OP_WIDE_DISABLE))
        return;
    RTB_DIRECT(wide_disable_target);
}

// A clear makes the surface it clears, as the operation does.
void rtb_wide_clear(int base, int y, int h, uint16_t c)
{
    if (s_raster_ok && s_ws_ablate != 1)
        (void)rth_mirror_wide_for(base);
    RTB_REC(OP_WIDE_CLEAR, wide_clear, base, y, h, c);
}

void rtb_wide_clear_margins(int base, int y, int h, uint16_t c, int sides)
{
    if (s_raster_ok && s_ws_ablate != 1 && rthm_wide_offset() > 0)
        (void)rth_mirror_wide_for(base);
    RTB_REC(OP_WIDE_CLEAR_MARGINS, wide_clear_margins, base, y, h, c, sides);
}

int rtb_render_wide_display(uint32_t* out, int pitch, int base, int dy, int dh)
{
    gl_renderer_render_thread_sync("render_wide_display");
    return GL_BACKEND.render_wide_display ? GL_BACKEND.render_wide_display(out, pitch, base, dy, dh) : 0;
}

int rtb_wide_dump_full(uint32_t* out, int cap, int* ow, int* oh, int base)
{
    gl_renderer_render_thread_sync("wide_dump_full");
    return GL_BACKEND.wide_dump_full ? GL_BACKEND.wide_dump_full(out, cap, ow, oh, base) : 0;
}

void rtb_set_depth_triangle(int e, float z0, float z1, float z2) { RTB_REC(OP_DEPTH, set_depth_triangle, e, z0, z1, z2); }

void rtb_hd_texture_note(int op, int x, int y, int w, int h, int sx, int sy)
{
    // GL_BACKEND has no entry for the notes: run here they go straight to
    // the tracking, in order with what ran before them.
    if (rth_record_mode() && rec(OP_HD_NOTE, op, x, y, w, h, sx, sy))
        return;
    hd_note_exec(op, x, y, w, h, sx, sy);
}

void rtb_vram_upload_open(int open)
{
    s_rth_a0_open = open ? 1 : 0;
    if (GL_BACKEND.vram_upload_open) {
        gl_renderer_render_thread_sync("vram_upload_open");
        GL_BACKEND.vram_upload_open(open);
    }
    if (!open)
        hd_apply_pending_mode();
}

void rtb_wide_feedback_rect(int sb, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int semi)
{
    RTB_REC(OP_WIDE_FEEDBACK, wide_feedback_rect, sb, sx, sy, dx, dy, w, h, r, g, b, raw, semi);
}

void rtb_display_mode_changed()
{
    gl_renderer_render_thread_sync("display_mode_changed");
    RTB_DIRECT(display_mode_changed);
}

void rtb_set_prim_smooth(int on) { RTB_REC(OP_PRIM_SMOOTH, set_prim_smooth, on); }

// The texture and palette caches belong to the software raster, which the
// render thread drives: emptying them is an operation in the order too.
void rtb_clear_cache()
{
    if (rth_record_mode() && rec0(OP_CLEAR_CACHE))
        return;
    RTB_DIRECT(clear_cache);
}

// A bank's texture is made from the plug-in's store, whose resolver must
// run on the emulation thread: the context is taken first, and the draws
// that sample the bank run directly too, in order, until the next frame
// boundary hands the context back.
int rtb_select_texture_bank(uint16_t id)
{
    gl_renderer_render_thread_sync("select_texture_bank");
    return GL_BACKEND.select_texture_bank ? GL_BACKEND.select_texture_bank(id) : 0;
}

const GpuRenderBackend kRtFull = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
    rtb_display_mode_changed,
    rtb_set_prim_smooth,
    rtb_clear_cache,
    rtb_select_texture_bank,
};

// Slot by slot: the recording entry where GL_BACKEND has one, else none,
// so the table offers exactly what the direct one does.
void build_table(GpuRenderBackend* out)
{
    static_assert(std::is_trivially_copyable<GpuRenderBackend>::value, "table is plain pointers");
    constexpr size_t n = sizeof(GpuRenderBackend) / sizeof(void*);
    static_assert(sizeof(GpuRenderBackend) == n * sizeof(void*), "only pointers");
    void* full[n];
    void* direct[n];
    std::memcpy(full, &kRtFull, sizeof full);
    std::memcpy(direct, &GL_BACKEND, sizeof direct);
    // The upload-open note only keeps a flag here, whatever GL_BACKEND has;
    // the texture-replacement notes must run in stream order on the thread
    // whose VRAM copy the tracking reads, which GL_BACKEND cannot offer.
    const size_t keep = offsetof(GpuRenderBackend, vram_upload_open) / sizeof(void*);
    const size_t keep_hd = offsetof(GpuRenderBackend, hd_texture_note) / sizeof(void*);
    for (size_t i = 1; i < n; ++i)
        if (!direct[i] && i != keep && i != keep_hd)
            full[i] = nullptr;
    std::memcpy(out, full, sizeof full);
}

// ---- The executor, on the render thread --------------------------------

void replay_present(uint16_t op, const uint8_t* p, uint32_t bytes)
{
    if (bytes < kPresentHeader)
        return;
    const uint64_t seq = s_rth_replayed++;
    // A screenshot or a capture frame reads this present's window: kept.
    const GlPresentHooks& hk = gl_present_hooks();
    const int wanted = gl_shot_busy() || (hk.capture_wants_readback && hk.capture_wants_readback());
    if (!wanted && rt_frames_ahead() >= 2 && !s_rth_last_skipped) {
        s_rth_last_skipped = 1;
        __atomic_add_fetch(&s_rth_presents_stale, 1, __ATOMIC_RELAXED);
        return;
    }
    s_rth_last_skipped = 0;
    int32_t needs, has, w[4], h[4], args[8], nargs;
    float slide;
    std::memcpy(&needs, p + 64, 4);
    std::memcpy(&has, p + 68, 4);
    std::memcpy(w, p + 72, 16);
    std::memcpy(h, p + 88, 16);
    std::memcpy(&slide, p + 104, 4);
    std::memcpy(args, p + 108, 32);
    std::memcpy(&nargs, p + 140, 4);
    s_rth_ov = RthOverlays{};
    s_rth_ov.needs_present = needs;
    s_rth_ov.slide = slide;
    size_t at = kPresentHeader;
    for (int i = 0; i < 4; ++i) {
        if (!(has & (1 << i)))
            continue;
        const size_t n = (size_t)w[i] * (size_t)h[i] * 4;
        if (at + n > bytes)
            break;
        s_rth_ov.px[i] = reinterpret_cast<const uint32_t*>(p + at);
        s_rth_ov.w[i] = w[i];
        s_rth_ov.h[i] = h[i];
        at += n;
    }
    uint64_t timing[4];
    std::memcpy(timing, p + 16, 32);
    presentation_display_replay_timing(timing);
    uint64_t deadline = 0;
    std::memcpy(&deadline, p + 48, 8);
    present_deadline_replay_set(deadline);
    // A skipped present shows nothing: no aim is left from an earlier one.
    native_shown_set(0);
    std::memcpy(&s_rth_stamp_cycle, p + 8, 8);
    s_rth_stamp_frame = __atomic_load_n(&s_rth_present_frame[seq % kPresentStamps], __ATOMIC_ACQUIRE);
    s_rth_stamp_valid = 1;
    s_rth_ov_valid = 1;
    if (op == OP_PRESENT_VRAM)
        gl_renderer_present_vram(args[0], args[1], args[2], args[3], args[4], args[5]);
    else
        (void)gl_renderer_present_wide_fbo(args[0], args[1], args[2], args[3]);
    s_rth_ov_valid = 0;
    s_rth_stamp_valid = 0;
    presentation_display_replay_timing(nullptr);
    present_deadline_replay_set(0);
}

void gl_rth_exec(void*, const RtCmd* cmd, const void* payload)
{
    if (cmd->op == OP_FRAME) {
        rthf_end();
        return;
    }
    rthf_before_record();
    s_rthx_prim = cmd->flags & 1;
    s_rthx_backdrop = (cmd->flags >> 2) & 3;
    struct PrimClear {
        ~PrimClear() { s_rthx_prim = 0; }
    } prim_clear;
    const uint8_t* bytes = static_cast<const uint8_t*>(payload);
    uint32_t a[24] = {};
    const uint32_t words = cmd->payload / 4 < 24 ? cmd->payload / 4 : 24;
    std::memcpy(a, payload, 4 * (size_t)words);
    const int* s = reinterpret_cast<const int*>(a);
    const GpuRenderBackend& B = GL_BACKEND;
    auto u16 = [&](int i) { return (uint16_t)a[i]; };
    switch (cmd->op) {
    case OP_SEMI: B.set_semi_transparency(s[0], s[1]); break;
    case OP_MASK: B.set_mask_bits(s[0], s[1]); break;
    case OP_TWIN: B.set_texture_window(a[0]); break;
    case OP_MOD: B.set_color_modulation(s[0], s[1], s[2], s[3]); break;
    case OP_PRECISE:
        if (B.set_precise_triangle)
            B.set_precise_triangle(s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
        break;
    case OP_PERSP:
        if (B.set_perspective_triangle)
            B.set_perspective_triangle(s[0], as_float(a[1]), as_float(a[2]), as_float(a[3]));
        break;
    case OP_FILL: B.fill_rect(s[0], s[1], s[2], s[3], u16(4)); break;
    case OP_COPY: B.copy_rect(s[0], s[1], s[2], s[3], s[4], s[5]); break;
    case OP_FLAT_TRI: B.draw_flat_triangle(s[0], s[1], s[2], s[3], s[4], s[5], u16(6)); break;
    case OP_GOURAUD_TRI: B.draw_gouraud_triangle(s[0], s[1], a[2], s[3], s[4], a[5], s[6], s[7], a[8]); break;
    case OP_TEX_TRI:
        B.draw_textured_triangle(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], u16(12),
                                 u16(13), u16(14));
        break;
    case OP_SHADED_TEX_TRI:
        B.draw_shaded_textured_triangle(s[0], s[1], s[2], s[3], a[4], s[5], s[6], s[7], s[8], a[9], s[10], s[11],
                                        s[12], s[13], a[14], u16(15), u16(16), u16(17), s[18]);
        break;
    case OP_FLAT_RECT: B.draw_flat_rect(s[0], s[1], s[2], s[3], u16(4)); break;
    case OP_TEX_RECT: B.draw_textured_rect(s[0], s[1], s[2], s[3], s[4], s[5], u16(6), u16(7), u16(8)); break;
    case OP_TEX_RECT_SCALED:
        B.draw_textured_rect_scaled(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], u16(8), u16(9), u16(10));
        break;
    case OP_LINE: B.draw_line(s[0], s[1], s[2], s[3], a[4]); break;
    case OP_SHADED_LINE: B.draw_shaded_line(s[0], s[1], a[2], s[3], s[4], a[5]); break;
    case OP_VRAM_WRITE: B.vram_write(s[0], s[1], u16(2)); break;
    case OP_XFER_IN: {
        const size_t n = s[2] > 0 && s[3] > 0 ? (size_t)s[2] * (size_t)s[3] : 0;
        if (16 + 2 * n > cmd->payload)
            break;
        // The payload sits 16 bytes into a 16-aligned record: aligned for u16.
        B.vram_transfer_in(s[0], s[1], n ? s[2] : 0, n ? s[3] : 0,
                           reinterpret_cast<const uint16_t*>(bytes + 16));
        break;
    }
    case OP_AREA: B.set_draw_area(s[0], s[1], s[2], s[3]); break;
    case OP_OFFSET: B.set_draw_offset(s[0], s[1]); break;
    case OP_WIDE_CONFIGURE:
        if (B.wide_configure)
            B.wide_configure(s[0], s[1]);
        break;
    case OP_WIDE_VIEW:
        if (B.wide_set_view)
            B.wide_set_view(s[0], s[1], s[2], s[3]);
        break;
    case OP_WIDE_TARGET:
        if (B.wide_set_target)
            B.wide_set_target(s[0]);
        break;
    case OP_WIDE_DISABLE:
        if (B.wide_disable_target)
            B.wide_disable_target();
        break;
    case OP_WIDE_CLEAR:
        if (B.wide_clear)
            B.wide_clear(s[0], s[1], s[2], u16(3));
        break;
    case OP_WIDE_CLEAR_MARGINS:
        if (B.wide_clear_margins)
            B.wide_clear_margins(s[0], s[1], s[2], u16(3), s[4]);
        break;
    case OP_PRESENT_VRAM:
    case OP_PRESENT_WIDE: replay_present(cmd->op, bytes, cmd->payload); break;
    case OP_PRESENTATION_SNAPSHOT: presentation_gpu_capture_record(payload); break;
    case OP_STATE:
        // A new split changes where later batches land: what waits is drawn first.
        if (s[3] != s_rths_split_width) {
            flush_batches(33);
            hiw_flush_queue();
        }
        s_rths_flat_bd = s[0], s_rths_vp_w = s[1], s_rths_bg_full = s[2], s_rths_split_width = s[3];
        break;
    case OP_DEPTH:
        if (B.set_depth_triangle)
            B.set_depth_triangle(s[0], as_float(a[1]), as_float(a[2]), as_float(a[3]));
        break;
    case OP_HD_NOTE:
        if (B.hd_texture_note)
            B.hd_texture_note(s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
        else
            hd_note_exec(s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
        break;
    case OP_DITHER:
        if (B.set_dither)
            B.set_dither(s[0]);
        break;
    case OP_WIDE_FEEDBACK:
        if (B.wide_feedback_rect)
            B.wide_feedback_rect(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11]);
        break;
    case OP_PRIM_SMOOTH:
        if (B.set_prim_smooth)
            B.set_prim_smooth(s[0]);
        break;
    case OP_CLEAR_CACHE:
        if (B.clear_cache)
            B.clear_cache();
        break;
    case OP_DYN_STEP: dyn_replay_step(s); break;
    case OP_VRAM_SYNC_COPY: std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramWords * 2); break;
    case OP_WIDE_RECOVERY: gl_renderer_note_wide_triangle_recovery(s[0]); break;
    case OP_PROJ_TRI:
        if (cmd->payload >= kProjTriWords * 4) {
            PSXProjectedVertex v[3];
            int32_t t[6];
            std::memcpy(v, bytes, sizeof v);
            std::memcpy(t, bytes + sizeof v, sizeof t);
            gl_renderer_draw_projected_triangle(v, (uint16_t)t[0], (uint16_t)t[1], (uint16_t)t[2], t[3], t[4], t[5]);
        }
        break;
    default: break;
    }
}

void gl_rth_ctx(void*, int current)
{
    if (current) {
        (void)psx_sdl_gl_make_current(s_win, s_ctx);
        return;
    }
    if (p_glFlush)
        p_glFlush();
    (void)psx_sdl_gl_make_current(s_win, nullptr);
    if (rt_on_render_thread())
        rthf_taint();
}

void gl_rth_idle(void*)
{
    if (!s_ctx || !s_raster_ok)
        return;
    flush_batches(31);
    flush_cpu_upload();
    p_glFlush();
}

void release_context()
{
    if (!s_rth_on || !rt_held())
        return;
    std::memcpy(s_rth_vram_priv, s_rth_vram_pub, kVramWords * 2);
    rebind_vram(s_rth_vram_priv);
    mirror_resync();
    rt_release();
}

}  // namespace

GpuRenderBackend GL_RT_BACKEND;

int rth_owns_context() { return s_rth_on && !rt_on_render_thread() && !rt_held(); }

int rth_mirror_scale() { return s_rthm_scale; }

int rth_record_dyn_step(int scale, const int disp[5])
{
    const uint32_t v[6] = {word(scale), word(disp[0]), word(disp[1]), word(disp[2]), word(disp[3]), word(disp[4])};
    if (!rec_words(OP_DYN_STEP, v, 6, "dyn_step"))
        return 0;
    s_rthm_scale = scale;
    return 1;
}

int rth_record_mode()
{
    if (!s_rth_on || rt_on_render_thread() || rt_held())
        return 0;
    if (gpu_display_is_depth24()) {
        gl_renderer_render_thread_sync("depth24");
        return 0;
    }
    send_state();
    // A refused state record handed the context over.
    return rt_held() ? 0 : 1;
}

int rth_replaying() { return s_rth_on && rt_on_render_thread(); }

int rth_present_stamp(uint64_t* cycle, uint32_t* frame)
{
    if (!s_rth_stamp_valid || !rt_on_render_thread())
        return 0;
    *cycle = s_rth_stamp_cycle;
    *frame = s_rth_stamp_frame;
    return 1;
}

int rth_bg_full() { return s_rths_bg_full; }
int rth_flat_backdrop() { return s_rths_flat_bd; }

const RthOverlays* rth_overlays() { return s_rth_ov_valid && rt_on_render_thread() ? &s_rth_ov : nullptr; }

int rth_record_present(int op, int n, const int* args)
{
    const GlPresentHooks& hk = gl_present_hooks();
    uint8_t head[kPresentHeader] = {};
    const uint64_t lat = latency_ring_current_frame();
    std::memcpy(head + 0, &lat, 8);
    const uint64_t cycle = psx_cycle_count;
    std::memcpy(head + 8, &cycle, 8);
    uint64_t timing[4];
    presentation_display_take_timing(timing);
    std::memcpy(head + 16, timing, 32);
    const uint64_t deadline = present_deadline_take(), record_ns = deadline ? rt_now_ns() : 0;
    std::memcpy(head + 48, &deadline, 8);
    std::memcpy(head + 56, &record_ns, 8);
    const int32_t needs = hk.osd_needs_present && hk.osd_needs_present() ? 1 : 0;
    std::memcpy(head + 64, &needs, 4);
    const uint32_t* px[4] = {};
    int32_t has = 0, w[4] = {}, h[4] = {};
    uint64_t bytes = kPresentHeader;
    const int capture = hk.capture_active && hk.capture_active();
    for (int i = 0; i < 4 && hk.ov_image && !capture; ++i) {
        int ow = 0, oh = 0;
        if (!hk.ov_image(i, &px[i], &ow, &oh) || !px[i] || ow <= 0 || oh <= 0)
            continue;
        has |= 1 << i;
        w[i] = ow;
        h[i] = oh;
        bytes += (uint64_t)ow * (uint64_t)oh * 4;
    }
    std::memcpy(head + 68, &has, 4);
    std::memcpy(head + 72, w, 16);
    std::memcpy(head + 88, h, 16);
    const float slide = hk.rewind_slide ? hk.rewind_slide() : 1.0f;
    std::memcpy(head + 104, &slide, 4);
    int32_t a[8] = {};
    for (int i = 0; i < n && i < 8; ++i)
        a[i] = args[i];
    std::memcpy(head + 108, a, 32);
    const int32_t nargs = n;
    std::memcpy(head + 140, &nargs, 4);
    uint8_t* p = bytes <= kRingBytes ? static_cast<uint8_t*>(rt_cmd_begin((uint16_t)op, 0, (uint32_t)bytes)) : nullptr;
    if (!p) {
        gl_renderer_render_thread_sync("present_oversize");
        return 0;
    }
    std::memcpy(p, head, kPresentHeader);
    __atomic_store_n(&s_rth_present_frame[s_rth_presents % kPresentStamps], (uint32_t)s_frame_count,
                     __ATOMIC_RELEASE);
    size_t at = kPresentHeader;
    for (int i = 0; i < 4; ++i) {
        if (!(has & (1 << i)))
            continue;
        const size_t sz = (size_t)w[i] * (size_t)h[i] * 4;
        std::memcpy(p + at, px[i], sz);
        at += sz;
    }
    rt_cmd_commit();
    if (hk.osd_present_done)
        hk.osd_present_done();
    ++s_rth_presents;
    return 1;
}

int rth_upload_open() { return s_rth_a0_open; }

extern "C" {

int gl_renderer_render_thread_start(int max_frames)
{
    if (s_rth_on)
        return 1;
    if (!s_ctx || !s_raster_ok || !s_vram || !eligible())
        return 0;
    if (!gl_make_ours_current())
        return 0;
    auto* priv = static_cast<uint16_t*>(std::malloc(kVramWords * 2));
    if (!priv)
        return 0;
    flush_batches(32);
    flush_cpu_upload();
    std::memcpy(priv, s_vram, kVramWords * 2);
    s_rth_vram_pub = s_vram;
    s_rth_vram_priv = priv;
    build_table(&GL_RT_BACKEND);
    mirror_resync();
    s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = s_rthe_split_width = -1;
    s_rths_flat_bd = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0;
    s_rths_vp_w = gpu_ws_netplay_local_viewport_width();
    s_rths_bg_full = gpu_ws_background_requires_full_composite() ? 1 : 0;
    s_rths_split_width = gpu_ws_local_split_source_width();
    s_rth_presents = s_rth_presents_stale = 0;
    s_rth_last_skipped = 0;
    s_rth_replayed = 0;
    s_rth_stamp_valid = 0;
    s_rth_max_frames = max_frames < 1 ? 1 : max_frames > 8 ? 8 : max_frames;
    rebind_vram(priv);
    s_rth_on = 1;
    RtConfig cfg{};
    cfg.ring_bytes = kRingBytes;
    cfg.max_frames = s_rth_max_frames;
    cfg.exec = gl_rth_exec;
    cfg.ctx = gl_rth_ctx;
    cfg.idle = gl_rth_idle;
    cfg.tick = presentation_display_tick;
    (void)pt_begin();
    if (!rt_start(&cfg)) {
        pt_end();
        s_rth_on = 0;
        rebind_vram(s_rth_vram_pub);
        std::free(priv);
        s_rth_vram_priv = nullptr;
        (void)gl_make_ours_current();
        return 0;
    }
    gr_refresh_backend();
    return 1;
}

// The render thread's CPU copy of VRAM becomes the main thread's: in HD
// texture mode it is the authority; outside it the copy is published as
// well, since what the render thread's software raster drew there (dual
// raster) is in no read-back. An open upload's words are in shared
// already and not in private.
void rth_hd_publish_private(void)
{
    if (s_rth_vram_pub && s_rth_vram_priv && !s_rth_a0_open)
        std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramWords * 2);
}

void gl_renderer_render_thread_stop(void)
{
    if (!s_rth_on || rt_on_render_thread())
        return;
    const int held = rt_held();
    rt_stop();
    pt_end();
    rthf_reset();
    if (!held)
        rth_hd_publish_private();
    s_rth_on = 0;
    rebind_vram(s_rth_vram_pub);
    std::free(s_rth_vram_priv);
    s_rth_vram_priv = nullptr;
    gr_refresh_backend();
}

int gl_renderer_render_thread_active(void) { return s_rth_on; }

void gl_renderer_render_thread_sync(const char* reason)
{
    if (!s_rth_on || rt_on_render_thread() || rt_held())
        return;
    rt_acquire(reason);
    rth_hd_publish_private();
    rebind_vram(s_rth_vram_pub);
}

void gl_renderer_render_thread_frame_boundary(void)
{
    if (!s_rth_on)
        return;
    const int ok = eligible();
    if (rt_held() && ok)
        release_context();
    else if (!rt_held() && !ok)
        gl_renderer_render_thread_sync("ineligible");
    // Frames run while this thread holds the context are not measured.
    if (rthf_mark_frame_end() && !rt_held()) {
        if (void* p = rt_cmd_begin(OP_FRAME, 0, 4)) {
            std::memset(p, 0, 4);
            rt_cmd_commit();
        }
    }
    rt_frame_end();
}

int gl_renderer_render_thread_json(char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    RtStats st{};
    rt_get_stats(&st);
    int n = std::snprintf(
        out, (size_t)cap,
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"recent_acquires\":[",
        s_rth_on, st.held, s_rth_on ? s_rth_max_frames : st.max_frames, (unsigned long long)st.records,
        (unsigned long long)st.bytes, (unsigned long long)st.frames_produced,
        (unsigned long long)st.frames_consumed, (unsigned long long)s_rth_presents,
        (unsigned long long)__atomic_load_n(&s_rth_presents_stale, __ATOMIC_RELAXED),
        (unsigned long long)st.acquires, (unsigned long long)st.releases, (unsigned long long)st.oversize,
        (unsigned long long)st.backpressure_waits, st.backpressure_ns / 1e6, (unsigned long long)st.ring_full_waits,
        st.ring_full_ns / 1e6, st.acquire_ns / 1e6, st.render_busy_ns / 1e6, st.render_idle_ns / 1e6,
        (unsigned long long)st.ring_high_water);
    RtAcquireEvent ev[16];
    const int k = rt_acquire_events(ev, 16);
    for (int i = 0; i < k && n < cap; ++i)
        n += std::snprintf(out + n, (size_t)(cap - n), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}",
                           i ? "," : "", (unsigned long long)ev[i].frame, ev[i].wait_ns / 1e3, ev[i].reason);
    if (n < cap)
        n += std::snprintf(out + n, (size_t)(cap - n), "],");
    if (n < cap)
        n += gl_renderer_present_thread_json(out + n, cap - n);
    return n;
}

}  // extern "C"
