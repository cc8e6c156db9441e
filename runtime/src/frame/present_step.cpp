#include "frame/present_step.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/netplay_present_hold.h"
#include "frame/present_rings.h"
#include "frame/sw_present.h"
#include "frame/vk_window_present.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/gpu_render_backend.h"
#include "machine/psx_clock.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "states/host_osd.h"
#include "states/psx_capture.h"
#include "states/psx_netplay.h"
#include "vk/vk_renderer.h"

extern "C" {
bool s_disabled_frame_presented;
bool s_force_present_after_load;
int g_video_depth24_trailing_margin = 8;
}

namespace {

int s_d24_prev_mdec, s_d24_saw_gap, s_d24_cutover_blank;
// The movie timeline's frame count and its discontinuity counter (a state
// load moves it, so HD video tracking starts over).
uint64_t s_present_frames, s_present_epoch;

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

void depth24_cutover_tick(int depth24)
{
    if (!depth24) {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
        return;
    }
    const int mdec_on = mdec_recently_active(3);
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
    for (size_t r = 0; r < s * h; ++r)
        std::memmove(pixels + r * row, pixels + (s * y + r) * (size_t)src_w + s * x, row * 4);
}

int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int height)
{
    const int slot = netplay_local_viewport_slot();
    if (!pixels || !width || *width <= 1 || height <= 0 || slot < 0)
        return 0;
    const int full = *width, half = full / 2, from = slot == 1 ? full - half : 0;
    for (int r = 0; r < height; ++r)
        std::memmove(pixels + (size_t)r * half, pixels + (size_t)r * full + from, (size_t)half * 4);
    *width = half;
    return 1;
}

int netplay_fmv_present_div_parse(const char* text)
{
    unsigned v = 0;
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
    s_d24_saw_gap = 0;
    s_d24_prev_mdec = prev_mdec ? 1 : 0;
    s_disabled_frame_presented = false;
    s_force_present_after_load = true;
}

void present_step(void)
{
    ++s_present_frames;
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    const bool depth24_frame = di.depth24 != 0;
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
    // No widescreen layer in this build: every frame is shown as native 4:3.
    const bool fmv_frame = true;
    const uint32_t present_w = w;

    // Sized for every scale this frame may render at, uncapped.
    const int active_scale = present_active_scale(depth24_frame);
    const size_t staging_scale = (size_t)std::max({1, g_video_scale, gr_scale(), active_scale});
    const size_t pixels = (size_t)present_w * std::max(h, present_h) * staging_scale * staging_scale;
    if (!ensure_sdl_pixel_buf_capacity(pixels))
        return;
    uint32_t* buf = sdl_pixel_buf;
    present_ring_commit(fmv_frame ? PRES_PATH_NATIVE43 : PRES_PATH_CANONICAL, (uint16_t)w, (uint16_t)present_h,
                        (uint16_t)present_w);

    const bool pin_43 = fmv_frame || depth24_frame;
    if (g_vk_window_present) {
        // A 24-bit display is read out from the CPU copy, brought up to date first.
        if (depth24_frame) {
            vk_renderer_sync_cpu();
            depth24_stage_scanout(&di, buf, present_w);
        }
        // Filtered as the software presenter's picture is.
        if (vk_window_present_frame(&di, buf, present_w, present_h, g_video_aa ? 1 : 0)) {
            sw_present_note_observer();
            netplay_note_present();
            return;
        }
    }
    if (g_gl_window_present) {
        // The picture goes from the upscaled target to the window; a 24-bit
        // display is read out from the CPU copy, brought up to date first.
        gl_renderer_note_present_depth24(depth24_frame ? 1 : 0);
        if (depth24_frame) {
            gl_renderer_sync_cpu();
            depth24_stage_scanout(&di, buf, present_w);
            gl_renderer_present(buf, (int)present_w, (int)present_h, 0, 1, 0, psx_get_cycle_count(), s_present_frames,
                                s_present_epoch, cdrom_get_stream_generation(), cdrom_get_stream_start_lba(),
                                cdrom_get_delivered_lba(), mdec_get_decode_count());
        } else {
            // Nearest, as the software presenter's picture comes out.
            gl_renderer_present_vram((int)di.display_x, (int)di.display_y, (int)w, (int)h, 0, 1);
        }
        sw_present_note_observer();
        netplay_note_present();
        return;
    }
    if (active_scale < 2) {
        if (depth24_frame) {
            depth24_stage_scanout(&di, buf, present_w);
        } else {
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < present_w; ++x)
                    buf[(size_t)y * present_w + x] = gpu_display_pixel_argb(&di, x, y);
        }
    } else {
        gr_render_display_hires(buf, (int)present_w * active_scale * 4, (int)di.display_x, (int)di.display_y,
                                (int)present_w, (int)h);
    }
    int width = (int)present_w * active_scale;
    bool pin = pin_43;
    if (crop_present_to_netplay_local_viewport(buf, &width, (int)present_h * active_scale))
        pin = false;
    const int src_w = width, src_h = (int)present_h * active_scale;
    software_present_frame(src_w, src_h, pin, present_h, depth24_frame);
    netplay_note_present();
}

}  // extern "C"
