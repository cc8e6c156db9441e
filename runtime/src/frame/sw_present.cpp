/*
 * Shows the picture in the staging buffer through an SDL renderer, creating renderer, texture and
 * buffer on demand. A new frame is uploaded and drawn, and its rectangles are kept so that a hold
 * can draw the same texture again; holding and blanking first try the Vulkan and GL window
 * presenters. The registered observer runs after each present made here. The same state carries
 * the display aspect, which can follow the window's shape and is passed on to the GL and Vulkan
 * renderers.
 */
#include "frame/sw_present.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "diagnostics/latency_ring.h"
#include "diagnostics/video_telemetry.h"
#include "frame/present_cadence.h"
#include "frame/vk_window_present.h"
#include "geometry/ws_backdrop_class.h"
#include "gpu/gpu.h"
#include "gl/gl_dynres.h"
#include "gl/gl_present.h"
#include "gl/gl_stereo.h"
#include "vk/vk_present.h"
#include "gpu/gpu_timeline.h"
#include "states/host_osd_draw.h"
#include "states/psx_capture.h"

extern "C" {
// Often larger than the picture it holds, so drawing has to go through a source rectangle.
HostSdlTexture* sdl_texture;
int sdl_texture_width, sdl_texture_height;
uint32_t* sdl_pixel_buf;
// Counted in pixels of four bytes, not in bytes.
size_t sdl_pixel_buf_capacity;
// Width of the renderer's logical space, whose height is 480 times the scale.
int g_logical_w = 640;
int g_video_aspect_num = 4, g_video_aspect_den = 3;
int g_video_scale = 1;
bool g_video_aa;
HostSdlRect s_sw_hold_src, s_sw_hold_dst;
int s_sw_hold_valid;
bool g_ws_adaptive_view;
int g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
int g_ws_native_wide = 1;
}

namespace {

// The filter last set on the texture, so it is changed only when needed; -1 means not known.
int s_sw_scale_nearest = -1;
void (*s_observer)(void);
void (*s_projection_refresh)(void);

// A held picture that has not changed is presented again without being
// drawn again: every buffer of the swap chain got it drawn by the last
// kHoldRedraws presents, and drawing it costs far more than showing it.
constexpr int kHoldRedraws = 3;
// True while the last SDL present was a hold; a new frame or a blank clears it, which makes the
// next hold draw again.
bool s_hold_shown;
int s_hold_redraws;
int s_hold_out_w, s_hold_out_h;

// A capture keeps the game's picture only.
void draw_overlays()
{
    if (!psx_capture_active())
        host_osd_draw_sdl(sdl_renderer);
}
std::vector<uint32_t> black_pad;

// A scale of zero or less counts as 1, so sizes derived from it are never empty.
int tex_scale() { return netplay_cpu_auth_gpu() ? 1 : (g_video_scale > 0 ? g_video_scale : 1); }

}  // namespace

extern "C" {

bool netplay_cpu_auth_gpu(void) { return false; }

// Only grows. On failure the old buffer and its capacity remain valid, because realloc leaves the
// block alone.
bool ensure_sdl_pixel_buf_capacity(size_t pixels)
{
    if (sdl_pixel_buf_capacity >= pixels && sdl_pixel_buf)
        return true;
    // The bound keeps pixels * 4 from wrapping round to a small allocation.
    void* p = pixels <= SIZE_MAX / 4 ? std::realloc(sdl_pixel_buf, pixels * 4) : nullptr;
    if (!p) {
        std::fprintf(stderr, "tarnwheel: failed to allocate %zu present pixels\n", pixels);
        return false;
    }
    sdl_pixel_buf = static_cast<uint32_t*>(p);
    sdl_pixel_buf_capacity = pixels;
    return true;
}

// Grows each side separately and never shrinks: a 640x576 texture asked for 800x480 becomes
// 800x576. The old pixels are not carried over, so the caller has to upload after a call that may
// grow it.
int ensure_sdl_present_texture(int min_width, int min_height)
{
    if (sdl_texture && sdl_texture_width >= min_width && sdl_texture_height >= min_height)
        return 0;
    const int w = min_width > sdl_texture_width ? min_width : sdl_texture_width;
    const int h = min_height > sdl_texture_height ? min_height : sdl_texture_height;
    HostSdlTexture* t = host_sdl_create_streaming_texture(sdl_renderer, w, h);
    if (!t) {
        std::fprintf(stderr, "tarnwheel: SDL_CreateTexture %dx%d failed: %s\n", w, h, host_sdl_last_error());
        return -1;
    }
    // The old texture is destroyed only after the new one exists, so a failed creation leaves the
    // previous one usable.
    host_sdl_texture_set_nearest(t, g_video_aa ? 0 : 1);
    s_sw_scale_nearest = g_video_aa ? 0 : 1;
    host_sdl_destroy_texture(sdl_texture);
    sdl_texture = t;
    sdl_texture_width = w;
    sdl_texture_height = h;
    return 0;
}

// Creates just what is missing and returns at once when everything exists. A failure returns -1
// but keeps the parts already made for the next try.
int ensure_sw_sdl_present(void)
{
    if (!sdl_window)
        return -1;
    if (!sdl_renderer) {
        host_sdl_set_render_driver_hint("opengl");
        sdl_renderer = psx_sdl_create_renderer(sdl_window, -1, present_effective_swap_interval() ? 3u : 1u);
        // A second try with the flags that are otherwise used when the swap interval is zero.
        if (!sdl_renderer)
            sdl_renderer = psx_sdl_create_renderer(sdl_window, -1, 1u);
        if (!sdl_renderer) {
            std::fprintf(stderr, "tarnwheel: netplay SW present: SDL_CreateRenderer failed: %s\n",
                         host_sdl_last_error());
            return -1;
        }
        const int s = tex_scale();
        // At scale 1, 4:3 gives 640 and 16:9 gives 853; an unusable aspect falls back to 640.
        g_logical_w = g_video_aspect_den > 0 ? g_video_aspect_num * 480 * s / g_video_aspect_den : 0;
        if (g_logical_w <= 0)
            g_logical_w = 640;
        psx_sdl_render_set_logical_size(sdl_renderer, g_logical_w, s * 480);
    }
    if (!sdl_texture) {
        const int s = tex_scale();
        if (ensure_sdl_present_texture(s * 640, s * 576) != 0) {
            std::fprintf(stderr, "tarnwheel: netplay SW present: SDL_CreateTexture failed: %s\n",
                         host_sdl_last_error());
            return -1;
        }
    }
    if (!sdl_pixel_buf) {
        // Sized for the scale the presenter renders at, not a capped one:
        // a 6x picture in a 4x buffer would run past its end.
        const size_t s = (size_t)tex_scale();
        // 368640 is 640 x 576. Both sides grow with the scale, hence its square: scale 2 needs
        // 1474560 pixels.
        if (!ensure_sdl_pixel_buf_capacity(s * s * 368640)) {
            std::fprintf(stderr, "tarnwheel: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

void software_present_with_telemetry(HostSdlRenderer* renderer)
{
    // A capture keeps what the window shows; the back buffer is only
    // defined before the swap.
    if (psx_capture_wants_readback()) {
        uint8_t* rgb = nullptr;
        int w = 0, h = 0;
        host_sdl_render_read_rgb24(renderer, &rgb, &w, &h);
        psx_capture_store_frame(rgb, w, h);
        std::free(rgb);
    }
    // The two marks enclose the swap alone, so the readback above does not count towards it.
    latency_ring_mark(LAT_SWAP_BEGIN);
    psx_video_telemetry_present(host_sdl_render_present(renderer) == 0 ? -1 : 0);
    latency_ring_mark(LAT_SWAP_END);
    if (s_observer)
        s_observer();
}

void sw_present_set_observer(void (*observer)(void)) { s_observer = observer; }

void sw_present_note_observer(void)
{
    if (s_observer)
        s_observer();
}

void software_present_hold(void)
{
    // A Vulkan hold that fails falls through to the GL and SDL paths instead of ending the call.
    if (g_vk_window_present && vk_window_present_hold()) {
        if (s_observer)
            s_observer();
        return;
    }
    if (g_gl_window_present) {
        // GL with no picture to repeat shows a blank one.
        if (!gl_renderer_present_hold_last())
            gl_renderer_present_blank();
        if (s_observer)
            s_observer();
        return;
    }
    if (!sdl_renderer)
        return;
    int ow = 0, oh = 0;
    host_sdl_render_output_size(sdl_renderer, &ow, &oh);
    // A capture always forces a redraw, since the overlays are left out while it runs. A changed
    // output size or overlay does the same.
    const bool same = s_hold_shown && ow == s_hold_out_w && oh == s_hold_out_h && !psx_capture_active() &&
                      host_osd_sdl_same_as_drawn(sdl_renderer);
    // A change sets the counter to 3, so this present and the next two draw, and from the fourth
    // on an unchanged picture is only presented.
    if (!same)
        s_hold_redraws = kHoldRedraws;
    if (s_hold_redraws > 0) {
        --s_hold_redraws;
        host_sdl_render_clear_black(sdl_renderer);
        // Without a valid held picture the result is black with the overlays on top.
        if (s_sw_hold_valid && sdl_texture)
            psx_sdl_render_copy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
        draw_overlays();
    }
    s_hold_shown = true;
    s_hold_out_w = ow;
    s_hold_out_h = oh;
    software_present_with_telemetry(sdl_renderer);
}

void software_present_blank(void)
{
    if (g_vk_window_present && vk_window_present_blank()) {
        if (s_observer)
            s_observer();
        return;
    }
    if (g_gl_window_present) {
        gl_renderer_present_blank();
        if (s_observer)
            s_observer();
        return;
    }
    if (!sdl_renderer && ensure_sw_sdl_present() != 0)
        return;
    // The held rectangles stay valid, so a hold after a blank brings the last picture back.
    s_hold_shown = false;
    host_sdl_render_clear_black(sdl_renderer);
    draw_overlays();
    software_present_with_telemetry(sdl_renderer);
}

// Expects the picture tightly packed in the staging buffer, src_w pixels to a row. A picture with
// an empty side, or one larger than that buffer, is dropped and the window keeps what it shows.
void software_present_frame(int src_w, int src_h, bool pin_43, uint32_t present_h, bool depth24_frame)
{
    if ((!sdl_renderer || !sdl_texture) && ensure_sw_sdl_present() != 0)
        return;
    if (!sdl_renderer || !sdl_texture || !sdl_pixel_buf)
        return;
    if (src_w <= 0 || src_h <= 0 || (size_t)src_w * (size_t)src_h > sdl_pixel_buf_capacity)
        return;
    // Has to come before the upload, as growing replaces the texture.
    if (ensure_sdl_present_texture(src_w, src_h) != 0)
        return;
    const HostSdlRect src{0, 0, src_w, src_h};
    host_sdl_update_texture(sdl_texture, &src, sdl_pixel_buf, src_w * 4);
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    gpu_timeline_note(6, 3, di.display_x | di.display_y << 16);

    const int s = tex_scale();
    const int tex_h = s * 576;
    // A linear filter samples the row below the picture; keep it black.
    if (src_h < tex_h && src_h < sdl_texture_height) {
        // The vector is kept between frames, so its memory is reused.
        black_pad.assign((size_t)src_w, 0xFF000000u);
        const HostSdlRect row{0, src_h, src_w, 1};
        host_sdl_update_texture(sdl_texture, &row, black_pad.data(), src_w * 4);
    }

    // A pinned picture stays 4:3 and is centred: in a logical width of 853 it is 640 wide and
    // starts at 106.
    const int dst_w = pin_43 ? s * 640 : g_logical_w;
    const int dst_h = s * 480;
    HostSdlRect dst{(g_logical_w - dst_w) / 2, 0, dst_w, dst_h};
    // A pinned picture of fewer than 240 lines keeps its line height and gets bars instead of
    // being stretched: 224 lines at scale 1 become 448 rows starting at 16.
    if (pin_43 && present_h > 0 && present_h < 240) {
        int content_h = (int)((int64_t)dst_h * present_h / 240);
        if (content_h < 1)
            content_h = 1;
        dst.y = (dst_h - content_h) / 2;
        dst.h = content_h;
    }

    // Nearest is used for 24-bit frames whatever the setting, and for the others when smoothing is
    // off.
    const int want_nearest = depth24_frame || !g_video_aa ? 1 : 0;
    if (want_nearest != s_sw_scale_nearest) {
        host_sdl_texture_set_nearest(sdl_texture, want_nearest);
        s_sw_scale_nearest = want_nearest;
    }

    s_hold_shown = false;
    psx_video_telemetry_compose(1, s, src_w, src_h, g_logical_w, dst_h, dst.w, dst.h);
    host_sdl_render_clear_black(sdl_renderer);
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
    // Kept for the hold path, which repeats this copy from the same texture.
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = 1;
    draw_overlays();

    const uint64_t freq = host_sdl_performance_frequency();
    const uint64_t t0 = host_sdl_performance_counter();
    software_present_with_telemetry(sdl_renderer);
    const uint64_t t1 = host_sdl_performance_counter();
    const uint64_t swap_ms = freq && t1 >= t0 ? (t1 - t0) * 1000 / freq : 0;
    // A swap is noted as slow only above 250 ms with vsync still on. Vsync is recorded as off only
    // when the renderer accepted the change, so a refusal is tried again at a later slow swap.
    if (!psx_present_vsync_disabled() && swap_ms > 250 && psx_present_note_slow() >= 3 &&
        psx_sdl_render_set_vsync(sdl_renderer, 0) == 0)
        psx_present_disable_vsync();
}

// Euclid's algorithm; 1920 and 1080 give 120. The result is at least 1, so callers can divide by
// it.
int aspect_gcd(int a, int b)
{
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a <= 0 ? 1 : a;
}

int64_t aspect_gcd64(int64_t a, int64_t b)
{
    // Signs are dropped first, so negative terms give the same divisor as positive ones.
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a <= 0 ? 1 : a;
}

// Widens the aspect with the window, from 4:3 up to the configured maximum. With a 16:9 limit,
// 1600x1000 becomes 8:5 and 1920x1080 takes the limit itself.
void update_adaptive_widescreen(void)
{
    if (!g_ws_adaptive_view || !sdl_window)
        return;
    int width = 0, height = 0;
    host_sdl_window_size(sdl_window, &width, &height);
    if (width <= 0 || height <= 0)
        return;
    // A local pair side by side gives each picture half the window.
    if (gl_renderer_local_pair_presentation_active())
        width /= 2;
    int num = 4, den = 3;
    // The width less one tolerates a pixel of rounding: 641x480 still counts as 4:3. Narrower
    // windows stay at 4:3 too.
    if ((int64_t)height * 4 < (int64_t)(width - 1) * 3) {
        const int mn = g_ws_adaptive_max_num, md = g_ws_adaptive_max_den;
        // The products are 64-bit and avoid division. A limit with a zero or negative term means
        // no limit.
        if (mn <= 0 || md <= 0 || (int64_t)width * md < (int64_t)height * mn) {
            const int g = aspect_gcd(width, height);
            num = width / g;
            den = height / g;
        } else {
            num = mn;
            den = md;
        }
    }
    // Native wide draws the margins on a wider surface, which the GPU may
    // not be able to allocate for every window shape.
    if (g_ws_native_wide && (int64_t)num * 3 > (int64_t)den * 4)
        gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &num, &den);
    // An unchanged aspect ends here, so the renderers and the projection are not touched without
    // need.
    if (num == g_video_aspect_num && den == g_video_aspect_den)
        return;
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    // The aspect is stored and applied first, so the refresh callback already finds the new
    // values.
    sw_present_apply_display_aspect();
    sw_present_refresh_projection();
}

void sw_present_set_projection_refresh(void (*refresh)(void)) { s_projection_refresh = refresh; }

void sw_present_refresh_projection(void)
{
    if (s_projection_refresh)
        s_projection_refresh();
}

// GL and Vulkan are told even without an SDL renderer; the logical size is set only when one
// exists and the aspect is usable.
void sw_present_apply_display_aspect(void)
{
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    if (!sdl_renderer || g_video_aspect_num <= 0 || g_video_aspect_den <= 0)
        return;
    g_logical_w = (int)((int64_t)g_video_aspect_num * 480 * g_video_scale / g_video_aspect_den);
    psx_sdl_render_set_logical_size(sdl_renderer, g_logical_w, g_video_scale * 480);
}

void sw_present_shutdown(void)
{
    host_osd_sdl_forget();
    // The texture goes before the renderer it was created from, since destroying an SDL renderer
    // also frees its textures.
    host_sdl_destroy_texture(sdl_texture);
    sdl_texture = nullptr;
    sdl_texture_width = sdl_texture_height = 0;
    host_sdl_destroy_renderer(sdl_renderer);
    sdl_renderer = nullptr;
    std::free(sdl_pixel_buf);
    // Cleared together with the capacity, so a later present allocates anew instead of using freed
    // memory.
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
    s_sw_hold_valid = 0;
    s_sw_scale_nearest = -1;
    s_hold_shown = false;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<uint32_t>().swap(black_pad);
}

}  // extern "C"
