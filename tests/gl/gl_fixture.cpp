/*
 * Brings up software-rendered GL on a private X server and compares what the GL and software
 * backends draw. A GlWindow has to be alive with ok set before run_both, which starts both
 * backends from equal VRAM and draw state; first_difference then reports where the two results
 * part. The display is set up once and shared by later windows.
 */
#include "gl_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "../frame/frame_fixture.h"
#include "gl/gl_renderer.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "startup/session_gl.h"

namespace gl_test {

bool display_ready(std::string* why)
{
    static std::unique_ptr<frame_test::Xvfb> x;
    // 0 is untried, 1 ready, -1 no X server, -2 SDL failed; a failure is kept, so later calls
    // don't retry.
    static int state = 0;
    if (state == 0) {
        x = std::make_unique<frame_test::Xvfb>("1024x768x24");
        if (x->display().empty()) {
            state = -1;
        } else {
            // Must precede host_sdl_init, since SDL picks its video driver and display while
            // initialising.
            setenv("DISPLAY", x->display().c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            state = host_sdl_init(HOST_SDL_VIDEO) ? 1 : -2;
        }
    }
    if (why)
        *why = state == -1 ? "Xvfb did not start" : state == -2 ? host_sdl_last_error() : "";
    return state == 1;
}

GlWindow::GlWindow(int scale)
{
    if (!display_ready(nullptr))
        return;
    GL_BACKEND.set_scale(scale);
    win = session_gl_open_window();
    if (!win)
        return;
    testing::internal::CaptureStdout();
    ok = gl_renderer_init_context(win);
    out = testing::internal::GetCapturedStdout();
}

GlWindow::~GlWindow()
{
    // The context was made on this window, so it goes first.
    gl_renderer_shutdown();
    if (win)
        host_sdl_destroy_window(win);
}

void reset_state(const GpuRenderBackend& b)
{
    b.set_draw_area(0, 0, 1023, 511);
    b.set_draw_offset(0, 0);
    b.set_semi_transparency(0, 0);
    b.set_mask_bits(0, 0);
    b.set_texture_window(0);
    b.set_color_modulation(128, 128, 128, 0);
    b.set_texture_filter(0);
    if (b.set_dither)
        b.set_dither(0);
    if (b.clear_cache)
        b.clear_cache();
}

void run_both(const std::function<void(uint16_t*)>& setup, const Case& c, Vram* gl, Vram* sw)
{
    gl->assign(1024 * 512, 0);
    sw->assign(1024 * 512, 0);
    // Runs once per buffer, so setup must write the same pixels both times.
    setup(gl->data());
    setup(sw->data());
    GL_BACKEND.init(gl->data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    c(GL_BACKEND);
    gl_renderer_sync_cpu();
    SW_BACKEND.init(sw->data());
    reset_state(SW_BACKEND);
    c(SW_BACKEND);
}

std::string first_difference(const Vram& a, const Vram& b, int* count)
{
    std::string first;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        if (n++ == 0) {
            char buf[96];
            // Rows are 1024 pixels wide: index 1029 prints as (5,1).
            std::snprintf(buf, sizeof buf, "(%zu,%zu) gl %04X sw %04X", i % 1024, i / 1024, a[i], b[i]);
            first = buf;
        }
    }
    if (count)
        *count = n;
    return first;
}

}  // namespace gl_test
