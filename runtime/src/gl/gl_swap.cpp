// The swap of the OpenGL renderer's window and what comes just before it.
//
// Every present ends here with the picture in the back buffer: the overlay
// images (message, volume bar, rewind strip, host menu; left out while a
// capture runs) are drawn at the ui scale wh/480 (1..8) with a margin of
// 8 ui pixels, then the host HUD and overlay callbacks. Screenshots
// (gl_shot) and the capture read-back read that finished window, rows
// turned top-down. A swap blocking over 250 ms three times with vsync on
// turns the driver's vsync off, said once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/video_telemetry.h"
#include "gl/gl_dynres.h"
#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_present_latency.h"
#include "gl/gl_pthread.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthframe.h"
#include "gl/gl_shot.h"
#include "gl/gl_xr.h"
#include "gpu/render_thread.h"

namespace {

GlPresentHooks s_hooks;
GLuint s_osd_tex;
int s_osd_tw, s_osd_th;
uint8_t* s_cap_rows;
size_t s_cap_bytes;
uint64_t s_swaps_total;
int s_swap_timing = -1;
uint64_t s_swap_gap_ms[64];
uint64_t s_swap_last_tick;

void draw_overlays(int ww, int wh)
{
    int ui = wh / 480;
    ui = ui < 1 ? 1 : ui > 8 ? 8 : ui;
    const int margin = 8 * ui;
    const int capture = s_hooks.capture_active && s_hooks.capture_active();
    // A present replayed on the render thread brings its overlay images.
    const RthOverlays* rov = rth_overlays();
    if (!capture && (rov || s_hooks.ov_image)) {
        for (int i = 0; i < 4; ++i) {
            const uint32_t* px = nullptr;
            int ow = 0, oh = 0;
            if (rov) {
                px = rov->px[i], ow = rov->w[i], oh = rov->h[i];
                if (!px || ow <= 0 || oh <= 0)
                    continue;
            } else if (!s_hooks.ov_image(i, &px, &ow, &oh) || !px || ow <= 0 || oh <= 0) {
                continue;
            }
            int dw = ow * ui, dh = oh * ui, vx = margin, vy = margin;
            if (i == 1) {
                vx = dw + margin < ww ? ww - dw - margin : margin;
                vy = dh < wh ? (wh - dh) / 2 : margin;
            } else if (i == 2) {
                dw = ww;
                dh = (int)((int64_t)wh * oh / 480);
                if (dh < 8)
                    dh = oh;
                float slide = rov ? rov->slide : s_hooks.rewind_slide ? s_hooks.rewind_slide() : 1.0f;
                slide = slide < 0.0f ? 0.0f : slide > 1.0f ? 1.0f : slide;
                vx = 0;
                vy = wh - (int)(dh * slide + 0.5f);
            } else if (i == 3) {
                vx = vy = 0;
                dw = ww;
                dh = wh;
            }
            gl_draw_osd_image(px, ow, oh, dw, dh, vx, vy, ww, wh);
        }
    }
    if (s_hooks.hud_draw)
        s_hooks.hud_draw(ww, wh);
    if (!capture && s_hooks.overlay_draw)
        s_hooks.overlay_draw(ww, wh);
}

int s_vsync_off_said;

}  // namespace

// From the third swap over 250 ms with vsync on, each slow swap tries to
// turn the driver's vsync off until the driver accepts; said once.
void gl_swap_self_heal(uint64_t t0)
{
    const uint64_t freq = host_sdl_performance_frequency(), t1 = host_sdl_performance_counter();
    const uint64_t swap_ms = freq && t1 >= t0 ? (t1 - t0) * 1000 / freq : 0;
    const int disabled = s_hooks.vsync_disabled && s_hooks.vsync_disabled();
    if (disabled || __atomic_load_n(&s_swap_interval, __ATOMIC_RELAXED) == 0 || swap_ms <= 250 || !s_hooks.note_slow)
        return;
    if (s_hooks.note_slow() < 3)
        return;
    if (psx_sdl_gl_set_swap_interval(0) != 0)
        return;
    if (s_hooks.disable_vsync)
        s_hooks.disable_vsync();
    if (!__atomic_exchange_n(&s_vsync_off_said, 1, __ATOMIC_ACQ_REL))
        std::fprintf(stderr, "tarnwheel: OpenGL swap blocked repeatedly; disabled driver vsync\n");
}

void gl_window_swap()
{
    const uint64_t t0 = host_sdl_performance_counter();
    psx_sdl_gl_swap_window(s_win);
    const uint64_t ticks = host_sdl_performance_counter() - t0, freq = host_sdl_performance_frequency();
    gl_dynres_note_swap(ticks);
    if (freq)
        rthf_note_swap((uint64_t)((unsigned __int128)ticks * 1000000000u / freq));
    // The window's swap gives no status: counted as presented.
    psx_video_telemetry_present(-1);
    gl_swap_self_heal(t0);
    if (s_swap_timing < 0) {
        const char* v = std::getenv("PSX_PRESENT_TIMING");
        s_swap_timing = v && v[0] == '1';
    }
    if (s_swap_timing) {
        const uint64_t now = host_sdl_performance_counter(), freq = host_sdl_performance_frequency();
        if (s_swap_last_tick && freq && now >= s_swap_last_tick) {
            const uint64_t gap = (now - s_swap_last_tick) * 1000 / freq;
            __atomic_add_fetch(&s_swap_gap_ms[gap < 63 ? gap : 63], 1, __ATOMIC_RELAXED);
        }
        s_swap_last_tick = now;
    }
}

extern "C" {

void gl_present_set_hooks(const GlPresentHooks* hooks) { s_hooks = hooks ? *hooks : GlPresentHooks{}; }
const GlPresentHooks& gl_present_hooks(void) { return s_hooks; }

void gl_draw_osd_image(const uint32_t* px, int ow, int oh, int dw, int dh, int vx, int vy, int ww, int wh)
{
    const GlPresentProgram& pp = present_program();
    if (!px || ow <= 0 || oh <= 0 || dw <= 0 || dh <= 0 || ww <= 0 || wh <= 0 || !pp.prog)
        return;
    p_glActiveTexture(GL_TEXTURE0);
    if (!s_osd_tex)
        p_glGenTextures(1, &s_osd_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const GLenum fmt = s_gl_es ? GL_RGBA : GL_BGRA;
    uint32_t* swapped = nullptr;
    const uint32_t* up = px;
    if (s_gl_es) {
        swapped = static_cast<uint32_t*>(std::malloc((size_t)ow * oh * 4));
        if (!swapped)
            return;
        for (size_t i = 0, n = (size_t)ow * oh; i < n; ++i)
            swapped[i] = (px[i] & 0xFF00FF00u) | ((px[i] & 0xFF) << 16) | ((px[i] >> 16) & 0xFF);
        up = swapped;
    }
    if (ow == s_osd_tw && oh == s_osd_th) {
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ow, oh, fmt, GL_UNSIGNED_BYTE, up);
    } else {
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ow, oh, 0, fmt, GL_UNSIGNED_BYTE, up);
        s_osd_tw = ow;
        s_osd_th = oh;
    }
    std::free(swapped);
    if (vx + dw > ww)
        dw = ww - vx;
    if (vy + dh > wh)
        dh = wh - vy;
    if (dw <= 0 || dh <= 0)
        return;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    glcap_disable(GL_BLEND);
    p_glViewport(vx, wh - vy - dh, dw, dh);
    const GlPresentProgram& ip = present_image_program();
    p_glUniform4f(ip.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    p_glBindVertexArray(ip.vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

void gl_present_swap_at(uint64_t at_ns, uint64_t expire_ns)
{
    if (pt_on())
        pt_swap_submit(at_ns, expire_ns);
    else
        gl_window_swap();
}

void gl_present_swap(void)
{
    uint64_t at = 0;
    if (pt_on()) {
        // A console frame with a deadline is aimed at the steady lateness.
        // One without shows now (0 says so to the display-rate arming).
        uint64_t shown = 0;
        const uint64_t deadline = present_deadline_replay_take();
        if (deadline) {
            const uint64_t now = rt_now_ns();
            at = native_present_at(deadline, now);
            shown = at ? at : now;
        }
        native_shown_set(shown);
        pt_note_deadline(deadline);
    }
    gl_present_swap_at(at, 0);
}

void gl_swap_now(int generated)
{
    (void)generated;
    __atomic_add_fetch(&s_swaps_total, 1, __ATOMIC_RELAXED);
    gl_present_swap();
}

uint64_t gl_renderer_swaps_total(void) { return __atomic_load_n(&s_swaps_total, __ATOMIC_RELAXED); }

void gl_renderer_set_swap_interval(int interval)
{
    gl_renderer_render_thread_sync("set_swap_interval");
    if (s_hooks.vsync_disabled && s_hooks.vsync_disabled())
        interval = 0;
    __atomic_store_n(&s_swap_interval, interval, __ATOMIC_RELAXED);
    pt_interval_changed();
    // The present thread sets it on its own context at its next present.
    if (!s_ctx || pt_on() || !gl_make_ours_current())
        return;
    if (psx_sdl_gl_set_swap_interval(interval) != 0 && interval < 0) {
        (void)psx_sdl_gl_set_swap_interval(1);
        __atomic_store_n(&s_swap_interval, 1, __ATOMIC_RELAXED);
    }
}

// The driver's answer, not the request: a refused or self-healed interval
// shows as what is in effect. The present thread's own context applies the
// request at its next present, so the request is the answer then.
int gl_renderer_get_swap_interval(void)
{
    gl_renderer_render_thread_sync("get_swap_interval");
    if (!s_ctx)
        return -2;
    if (pt_on())
        return __atomic_load_n(&s_swap_interval, __ATOMIC_RELAXED);
    if (!gl_make_ours_current())
        return -2;
    return psx_sdl_gl_get_swap_interval();
}

int gl_renderer_swap_timing_json(char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    int n = std::snprintf(out, (size_t)cap, "\"measured\":%d,\"gap_ms\":[", s_swap_timing == 1 ? 1 : 0);
    for (int i = 0; i < 64 && n < cap; ++i)
        n += std::snprintf(out + n, (size_t)(cap - n), "%s%llu", i ? "," : "",
                           (unsigned long long)__atomic_load_n(&s_swap_gap_ms[i], __ATOMIC_RELAXED));
    if (n < cap)
        n += std::snprintf(out + n, (size_t)(cap - n), "]");
    return n < cap ? n : cap - 1;
}

}  // extern "C"

void gl_swap_with_osd()
{
    int ww = 0, wh = 0;
    psx_sdl_gl_get_drawable_size(s_win, &ww, &wh);
    // The headset's flat panel takes the picture before the overlays.
    gl_xr_native_present();
    gl_xr_native_clear_pending();
    if (present_program().prog && s_ctx && ww > 0 && wh > 0)
        draw_overlays(ww, wh);
    if (s_hooks.osd_present_done && !rth_overlays())  // a recorded present told it already
        s_hooks.osd_present_done();
    gl_shot_serve(ww, wh);
    if (s_hooks.capture_wants_readback && s_hooks.capture_wants_readback() && s_hooks.capture_store_frame &&
        ww > 0 && wh > 0) {
        uint8_t* rgb = gl_read_window_rgb(ww, wh, s_cap_rows, &s_cap_bytes);
        if (rgb) {
            s_cap_rows = rgb;
            s_hooks.capture_store_frame(rgb, ww, wh);
        }
    }
    gl_swap_now(0);
}

void gl_swap_release()
{
    gl_shot_release();
    if (s_ctx && s_osd_tex)
        p_glDeleteTextures(1, &s_osd_tex);
    s_osd_tex = 0;
    s_osd_tw = s_osd_th = 0;
    std::free(s_cap_rows);
    s_cap_rows = nullptr;
    s_cap_bytes = 0;
}
