/*
 * Takes the picture the emulated GPU displays and brings it to the window, one frame per
 * present_step call. A disabled or empty display is blanked. Otherwise the frame is classed as
 * native 4:3, wide or canonical, possibly cut to a netplay view, noted in the present ring and
 * offered to the Vulkan or OpenGL presenter first. What they do not take directly is built in
 * sdl_pixel_buf, cropped there and passed on. The cut-over tick must run before a 24-bit frame is
 * staged, because it arms the blank that staging uses up.
 */
#include "frame/present_step.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "diagnostics/psx_selfcheck.h"
#include "frame/netplay_present_hold.h"
#include "frame/present_cadence.h"
#include "frame/present_rings.h"
#include "frame/sw_present.h"
#include "frame/vk_window_present.h"
#include "geometry/ws_scene.h"
#include "gl/gl_display_rate.h"
#include "gl/gl_present.h"
#include "gl/gl_present_latency.h"
#include "gl/gl_pthread.h"
#include "gl/gl_rthread.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/render_thread.h"
#include "host_sdl.h"
#include "machine/psx_clock.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "states/host_osd.h"
#include "states/psx_capture.h"
#include "states/psx_netplay.h"
#include "vk/vk_present.h"
#include "vk/vk_renderer.h"

extern "C" {
// Set once a dark display has been blanked, so later dark frames are skipped unless overlays need
// drawing or a present is forced. The next visible picture clears it.
bool s_disabled_frame_presented;
// Makes the next present_step show its frame even if the dark display was already blanked. That
// one step clears it on either path.
bool s_force_present_after_load;
int g_video_depth24_trailing_margin = 8;
}

namespace {

// In order: MDEC activity at the last tick, whether a break between movies was seen since the last
// cut-over, and how many staged frames are still to be painted black.
int s_d24_prev_mdec, s_d24_saw_gap, s_d24_cutover_blank;
// The movie timeline's frame count and its discontinuity counter (a state
// load moves it, so HD video tracking starts over).
uint64_t s_present_frames, s_present_epoch;

// Manual fast forward or turbo-load pacing ran this frame: no deadlines.
int s_fast_paced;
int (*s_nw_pin_query)(int local_native_wide);

bool display_rate_env()
{
    // Evaluated on the first call only, so a later change of the environment has no effect. Only
    // the exact text "1" turns it on.
    static const bool on = [] {
        const char* v = std::getenv("PSX_GEOMETRY_DISPLAY_RATE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

// Tells the OpenGL render and present threads when the current guest
// period began (the pacer's next deadline less one period), for the
// present hold and for display-rate presentation.
void present_timing(bool fmv_frame)
{
    // Without wall-clock pacing the pacer's deadline says nothing about this frame. The negated
    // comparison also rejects a NaN period, and a period above 0 is needed for the division below.
    if (!gl_renderer_render_thread_active() || !gl_renderer_present_thread_active() || s_fast_paced ||
        psx_netplay_active() || psx_selfcheck_resim_active() || !present_should_wall_pace() ||
        !(g_frame_period_ms > 0))
        return;
    const uint64_t freq = host_sdl_performance_frequency(), now = host_sdl_performance_counter();
    const uint64_t deadline = s_frame_pacer.next_deadline;
    // Leaving when the deadline has passed also keeps deadline - now from wrapping.
    if (freq == 0 || now >= deadline)
        return;
    const uint64_t period_ns = (uint64_t)(g_frame_period_ms * 1000000.0);
    // The 128-bit product is needed because a difference above about 18.4 billion ticks, times
    // 1000000000, no longer fits 64 bits.
    const uint64_t remaining_ns = (uint64_t)((unsigned __int128)(deadline - now) * 1000000000u / freq);
    const uint64_t now_ns = rt_now_ns();
    // The period began one period before the deadline: at 59.94 Hz (16683350 ns) with 10000000 ns
    // left, that is 6683350 ns ago. More time left than one period would put the start in the
    // future, and the second test keeps the subtraction from going below zero.
    if (remaining_ns <= period_ns && now_ns + remaining_ns >= period_ns)
        gl_renderer_set_present_deadline(now_ns + remaining_ns - period_ns);
    const int target = psx_presentation_gpu_target_fps();
    // A target rate of at least 1 replaces the probed display refresh. The half hertz of margin
    // below means a 59.94 Hz guest needs more than 60.44: a 60 Hz display is left out, while 120
    // Hz gives steps of 8333333 ns.
    const double hz = target >= 1 ? (double)target : g_host_refresh_hz;
    if ((display_rate_env() || psx_presentation_gpu_display_rate_requested()) && !fmv_frame && std::isfinite(hz) &&
        hz > 1000.0 / g_frame_period_ms + 0.5 && remaining_ns <= period_ns && now_ns >= period_ns)
        gl_renderer_set_display_rate_timing(now_ns + remaining_ns - period_ns, now_ns + remaining_ns,
                                            (uint64_t)(1e9 / hz));
}

}  // namespace

extern "C" {
int g_netplay_local_viewport;
int g_netplay_local_viewport_projection;
}

extern "C" {

uint32_t psx_display_present_height(int depth24, uint32_t source_height, uint32_t canvas_height)
{
    return depth24 && canvas_height ? canvas_height : source_height;
}

// Arms a two-frame blank when decoding starts after a break. A frame that is not 24-bit marks the
// break; the first 24-bit tick with the MDEC active then sets the blank to 2 and clears the mark,
// and the following ticks see s_d24_prev_mdec set and do nothing.
void depth24_cutover_tick(int depth24)
{
    if (!depth24) {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
        return;
    }
    const int mdec_on = mdec_recently_active(3);
    // Only the longer window counts as a break. A pause that empties the window of 3 but not that
    // of 30 leaves the mark clear, so decoding resumes without another blank.
    if (!mdec_recently_active(30))
        s_d24_saw_gap = 1;
    if (s_d24_saw_gap && mdec_on && !s_d24_prev_mdec) {
        s_d24_cutover_blank = 2;
        s_d24_saw_gap = 0;
    }
    s_d24_prev_mdec = mdec_on;
}

void depth24_stage_scanout(const GpuDisplayInfo* di, uint32_t* buf, uint32_t w)
{
    if (!di || !buf || w == 0)
        return;
    const int rows = gpu_depth24_stage_scanout(di, buf, w, (uint32_t)g_video_depth24_trailing_margin);
    // The count goes down only when the read-out gave rows, so an empty frame does not use up a
    // blank. The buffer must hold w times screen_height pixels, which are all painted opaque
    // black.
    if (rows > 0 && w > 7 && s_d24_cutover_blank > 0) {
        --s_d24_cutover_blank;
        std::fill(buf, buf + (size_t)w * di->screen_height, 0xFF000000u);
    }
}

int present_active_scale(int depth24_frame)
{
    if (netplay_cpu_auth_gpu() || g_video_scale < 2 || depth24_frame)
        return 1;
    // The hires read-out comes at the renderer's own scale, which may be
    // below the setting (the software renderer stops at 4).
    const int s = gr_scale();
    return s > 1 ? s : 1;
}

int netplay_local_viewport_slot(void)
{
    if (g_netplay_local_viewport != 1 || !psx_netplay_active() || !gpu_last_frame_vertical_split_screen())
        return -1;
    const int port = psx_netplay_local_port();
    return port == 0 || port == 1 ? port : -1;
}

void crop_present_to_game_local_view(uint32_t* pixels, int src_w, int scale, uint32_t x, uint32_t y, uint32_t w,
                                     uint32_t h)
{
    if (!pixels || src_w <= 0 || scale <= 0)
        return;
    const size_t s = (size_t)scale, row = s * w;
    // Copying in place works from the top down because a packed row is no longer than a source
    // row, so a write never reaches a row still to be read. src_w is already scaled while x, y, w
    // and h are not: with scale 2, x 10, y 5 and src_w 640, the first row comes from 10 * 640 + 20
    // = 6420. The rectangle must lie inside the image; nothing here checks it.
    for (size_t r = 0; r < s * h; ++r)
        std::memmove(pixels + r * row, pixels + (s * y + r) * (size_t)src_w + s * x, row * 4);
}

int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int height)
{
    const int slot = netplay_local_viewport_slot();
    if (!pixels || !width || *width <= 1 || height <= 0 || slot < 0)
        return 0;
    // An odd width loses its middle column: 321 gives halves of 160, the left from column 0 and
    // the right from 161.
    const int full = *width, half = full / 2, from = slot == 1 ? full - half : 0;
    for (int r = 0; r < height; ++r)
        std::memmove(pixels + (size_t)r * half, pixels + (size_t)r * full + from, (size_t)half * 4);
    *width = half;
    return 1;
}

int netplay_fmv_present_div_parse(const char* text)
{
    unsigned v = 0;
    // Text after the number is ignored, so "3x" gives 3. "-1" wraps to a huge unsigned value and
    // ends as 2.
    if (!text || std::sscanf(text, "%u", &v) != 1 || v < 1 || v > 8)
        return 2;
    return (int)v;
}

void present_step_reset(void)
{
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    s_d24_prev_mdec = s_d24_saw_gap = s_d24_cutover_blank = 0;
}

void present_step_after_restore(int whole, int prev_mdec)
{
    s_d24_cutover_blank = 0;
    ++s_present_epoch;
    if (!whole)
        return;
    // With the break mark cleared, a state restored in mid-movie is not taken for a new movie and
    // does not go black for two frames.
    s_d24_saw_gap = 0;
    s_d24_prev_mdec = prev_mdec ? 1 : 0;
    s_disabled_frame_presented = false;
    s_force_present_after_load = true;
}

void present_step_set_fast_paced(int on) { s_fast_paced = on ? 1 : 0; }

void present_step_set_nw_pin_query(int (*query)(int local_native_wide)) { s_nw_pin_query = query; }

bool netplay_local_viewport_native_wide(void)
{
    return g_netplay_local_viewport == 1 && g_netplay_local_viewport_projection == 0;
}

void present_step(void)
{
    ++s_present_frames;
    if (s_force_present_after_load && g_gl_window_present)
        gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    const bool depth24_frame = di.depth24 != 0;
    // Ticked ahead of the dark-display return, so a break between movies is noticed even while the
    // display is off.
    depth24_cutover_tick(depth24_frame);

    if (di.disabled || di.width == 0 || di.height == 0) {
        present_ring_commit(PRES_PATH_BLANK, (uint16_t)di.width, (uint16_t)di.height, 0);
        // Overlays over a dark display still come and go (a capture shows none).
        const bool overlays = !psx_capture_active() && host_osd_needs_present();
        if (!s_disabled_frame_presented || s_force_present_after_load || overlays) {
            s_disabled_frame_presented = true;
            s_force_present_after_load = false;
            software_present_blank();
        }
        return;
    }
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    const uint32_t w = di.width, h = di.height;
    const uint32_t present_h = psx_display_present_height(depth24_frame, h, di.screen_height);
    const bool engaged = ws_engaged() != 0;
    // Wider than its name: it is also true for every frame while widescreen is not engaged, and
    // for those the GPU layer wants at native 4:3.
    const bool fmv_frame = depth24_frame || !engaged || gpu_ws_present_native_43();
    const bool native_wide = engaged && ws_native_wide_active() && gr_wide_supported();

    int gv_x = 0, gv_y = 0, gv_w = 0, gv_h = 0;
    const bool game_view = !depth24_frame && psx_netplay_local_view((int)w, (int)h, &gv_x, &gv_y, &gv_w, &gv_h) != 0 &&
                           gv_w > 0 && gv_h > 0;
    // A view supplied by the game wins over the split-screen half, so the two crops never both
    // apply.
    const int slot = game_view ? -1 : netplay_local_viewport_slot();
    const bool local_crop = slot >= 0;
    bool local_wide = local_crop && native_wide && gpu_ws_netplay_local_viewport_width() > 0;
    bool wide_present = !fmv_frame && native_wide && !game_view && (!local_crop || local_wide);
    uint32_t present_w = w;
    if (wide_present)
        present_w = local_wide ? (uint32_t)gpu_ws_netplay_local_viewport_width() : w + (uint32_t)ws_nw_extra();
    const int linear = g_video_aa ? 1 : 0;

    // Sized for every scale this frame may render at, uncapped.
    const int active_scale = present_active_scale(depth24_frame);
    const size_t staging_scale = (size_t)std::max({1, g_video_scale, gr_scale(), active_scale});
    const size_t pixels = (size_t)present_w * std::max(h, present_h) * staging_scale * staging_scale;
    // A frame the buffer cannot hold is dropped here, before it gets a ring entry.
    if (!ensure_sdl_pixel_buf_capacity(pixels))
        return;
    uint32_t* buf = sdl_pixel_buf;
    const bool nw_pin = engaged && s_nw_pin_query && s_nw_pin_query(netplay_local_viewport_native_wide() ? 1 : 0);
    // Committed with the intended path before anything is shown; the pointer is kept so the wide
    // fallback below can correct the entry.
    PresRingEntry* ring = present_ring_commit(
        fmv_frame ? PRES_PATH_NATIVE43 : wide_present ? PRES_PATH_WIDE : PRES_PATH_CANONICAL, (uint16_t)w,
        (uint16_t)present_h, (uint16_t)present_w);
    const int wide_base = local_wide ? gpu_ws_netplay_local_viewport_base_x() : (int)di.display_x;

    // A present that succeeds returns at once; a refused frame falls through to the code below.
    if (g_vk_window_present) {
        // A 24-bit display is read out from the CPU copy, brought up to date first.
        if (depth24_frame) {
            vk_renderer_sync_cpu();
            depth24_stage_scanout(&di, buf, present_w);
        } else if (wide_present && !local_crop &&
                   vk_renderer_present_wide(wide_base, (int)di.display_y, (int)h, linear)) {
            sw_present_note_observer();
            netplay_note_present();
            return;
        }
        // Filtered as the software presenter's picture is.
        if (vk_window_present_frame(&di, buf, present_w, present_h, linear)) {
            sw_present_note_observer();
            netplay_note_present();
            return;
        }
    }
    if (g_gl_window_present && !depth24_frame) {
        gl_renderer_note_present_depth24(0);
        bool done = false;
        if (game_view) {
            gl_renderer_present_vram((int)di.display_x + gv_x, (int)di.display_y + gv_y, gv_w, gv_h, linear, 1);
            done = true;
        } else if (local_crop && !local_wide) {
            // The right half starts at w - w / 2, the same column the CPU crop uses. The last
            // argument is 0 here and 1 for the game's view, matching pin_43 on the CPU path.
            gl_renderer_present_vram((int)di.display_x + (slot == 1 ? (int)(w - w / 2) : 0), (int)di.display_y,
                                     (int)(w / 2), (int)h, linear, 0);
            done = true;
        } else {
            // Handed over before the present it belongs to. A wide frame gets timing only when
            // display rate was requested for wide pictures, and cropped views get none.
            if (!wide_present || psx_presentation_gpu_wide_display_rate_requested())
                present_timing(fmv_frame);
            if (wide_present)
                done = gl_renderer_present_wide_fbo(wide_base, (int)di.display_y, (int)h, linear) != 0;
            else {
                gl_renderer_present_vram((int)di.display_x, (int)di.display_y, (int)present_w, (int)h, linear,
                                         fmv_frame || nw_pin);
                done = true;
            }
        }
        // Only a refused wide present leaves done false; that frame goes on to the CPU path.
        if (done) {
            sw_present_note_observer();
            netplay_note_present();
            return;
        }
    }

    // The CPU path: the picture is built here, for OpenGL from its CPU
    // copy of VRAM brought up to date first.
    if (g_gl_window_present) {
        gl_renderer_sync_cpu();
        gl_renderer_note_present_depth24(depth24_frame ? 1 : 0);
    }
    // OpenGL receives a CPU-built picture at native scale, unless the wide read-out below succeeds
    // and raises it to the renderer's scale.
    int scale = g_gl_window_present ? 1 : active_scale;
    if (wide_present) {
        const int s = std::max(1, gr_scale());
        const size_t sw = (size_t)present_w * (size_t)s;
        // The size is checked in pixels before the renderer writes: 426 by 240 at scale 2 needs
        // 852 * 480 = 408960. Too small a buffer counts as a failed read-out.
        const int n = sw * h * (size_t)s <= sdl_pixel_buf_capacity
                          ? gr_render_wide_display(buf, (int)(sw * 4), wide_base, (int)di.display_y, (int)h)
                          : 0;
        if (n < 1) {
            // Shown as the canonical picture this frame.
            wide_present = local_wide = false;
            // The rows below are packed at present_w, so it must return to the canonical width.
            // With local_wide cleared as well, the split-screen crop applies to this picture
            // again.
            present_w = w;
            if (ring) {
                ring->path = PRES_PATH_CANONICAL;
                ring->wide_fellback = 1;
                ring->present_w = (uint16_t)w;
            }
        } else {
            scale = s;
        }
    }
    // nw_pin does not hold a wide picture to 4:3, but it does hold one that has just fallen back
    // to canonical.
    bool pin_43 = fmv_frame || depth24_frame || (nw_pin && !wide_present);
    if (!wide_present) {
        // A 24-bit frame always takes this branch, because present_active_scale gives it 1.
        if (scale < 2 || netplay_cpu_auth_gpu()) {
            scale = 1;
            if (depth24_frame) {
                depth24_stage_scanout(&di, buf, present_w);
            } else {
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < present_w; ++x)
                        buf[(size_t)y * present_w + x] = gpu_display_pixel_argb(&di, x, y);
            }
        } else {
            // The pitch is in bytes: 320 pixels at scale 2 make 2560.
            gr_render_display_hires(buf, (int)present_w * scale * 4, (int)di.display_x, (int)di.display_y,
                                    (int)present_w, (int)h);
        }
    }
    int src_w = (int)present_w * scale, src_h = (int)present_h * scale;
    if (game_view && !wide_present) {
        // The view is in guest pixels and the helper scales it, so the new source size must be
        // multiplied by scale too.
        crop_present_to_game_local_view(buf, src_w, scale, (uint32_t)gv_x, (uint32_t)gv_y, (uint32_t)gv_w,
                                        (uint32_t)gv_h);
        pin_43 = true;
        src_w = gv_w * scale;
        src_h = gv_h * scale;
    } else if (!local_wide && crop_present_to_netplay_local_viewport(buf, &src_w, src_h)) {
        // The half view drops the 4:3 pin even when the whole frame was to have it.
        pin_43 = false;
    }
    if (g_gl_window_present) {
        // Smooth scaling takes the movie filter of the settings (its
        // default, "nearest", keeps the texels as the software presenter).
        gl_renderer_present(buf, src_w, src_h, linear, pin_43 ? 1 : 0, 0, psx_get_cycle_count(),
                            s_present_frames, s_present_epoch, cdrom_get_stream_generation(),
                            cdrom_get_stream_start_lba(), cdrom_get_delivered_lba(), mdec_get_decode_count());
        sw_present_note_observer();
        netplay_note_present();
        return;
    }
    // Only sizes and flags are passed; the pixels stay in sdl_pixel_buf.
    software_present_frame(src_w, src_h, pin_43, present_h, depth24_frame);
    netplay_note_present();
}

}  // extern "C"
