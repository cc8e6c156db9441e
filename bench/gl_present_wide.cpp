// The native-wide present's cost on the machine's GL (Mesa's llvmpipe
// under a private Xvfb when no DISPLAY is set): a 428-column wide surface
// (margin 54) of a frame at 4x shown in a 1920 x 1080 window at 16:9 (no
// downscale, so no area resolve), straight from the surface
// (gl_renderer_present_wide_fbo) and, for comparison, read back and shown
// as CPU pixels (what a caller without the wide present does), beside the
// 4:3 present of the same frame buffer. Each figure is the present and
// swap alone (the frame is drawn and drained before), best of 5 rounds of
// 20; goal: the wide present costs no more than the 4:3 one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_xvfb.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_render_backend.h"
#include "host/host_window_mode.h"
#include "startup/session_gl.h"

namespace {

constexpr int kW = 428, kOff = 54, kH = 240, kS = 4;

void draw(const GpuRenderBackend& b)
{
    b.wide_set_target(0);
    b.draw_flat_rect(-60, 0, 440, 240, 0x0842);
    for (int i = 0; i < 200; ++i) {
        const int x = (i * 37) % 420 - 60, y = (i * 53) % 220;
        b.draw_textured_rect(x, y, 24, 20, i & 63, (i * 3) & 63, 0, 480, 10);
        if (i % 10 == 0)
            b.draw_gouraud_triangle(x, y, 0xFF0000, x + 40, y + 10, 0x00FF00, x + 5, y + 30, 0x0000FF);
    }
    b.wide_disable_target();
}

template <class F>
double best_ms(F present)
{
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const int n = 20;
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            draw(GL_BACKEND);
            gl_renderer_sync_cpu();  // the drawing is not what is timed
            const auto t0 = std::chrono::steady_clock::now();
            present();
            sum += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        }
        best = sum / n < best ? sum / n : best;
    }
    return best;
}

}  // namespace

int main()
{
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (!bench_xvfb::start("1920x1080x24") || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "bench_gl_present_wide: no display\n");
        bench_xvfb::stop();
        return 1;
    }
    GL_BACKEND.set_scale(kS);
    HostSdlWindow* win = session_gl_open_window();
    if (!win || !gl_renderer_init_context(win)) {
        std::fprintf(stderr, "bench_gl_present_wide: no GL context\n");
        host_sdl_quit();
        bench_xvfb::stop();
        return 1;
    }
    psx_window_set_size(win, 1920, 1080);
    host_sdl_pump_events();
    gl_renderer_set_swap_interval(0);
    std::vector<uint16_t> vram(1024 * 512, 0);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = (uint16_t)(i * 2654435761u >> 9);
    GL_BACKEND.init(vram.data());
    gl_renderer_restage_vram_after_savestate();
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    GL_BACKEND.set_color_modulation(128, 128, 128, 0);
    GL_BACKEND.wide_configure(kW, kOff);
    gl_renderer_set_display_aspect(16, 9);
    for (int i = 0; i < 3; ++i) {
        draw(GL_BACKEND);
        (void)gl_renderer_present_wide_fbo(0, 0, kH, 0);
    }
    const double direct = best_ms([] { (void)gl_renderer_present_wide_fbo(0, 0, kH, 0); });
    std::vector<uint32_t> px((size_t)kW * kS * kH * kS);
    const double readback = best_ms([&] {
        GL_BACKEND.render_wide_display(px.data(), 4 * kW * kS, 0, 0, kH);
        gl_renderer_present(px.data(), kW * kS, kH * kS, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    });
    const double vram43 = best_ms([] { gl_renderer_present_vram(0, 0, 320, kH, 0, 0); });
    int ww = 0, wh = 0;
    psx_sdl_gl_get_drawable_size(win, &ww, &wh);
    std::printf("gl wide present at %dx in %dx%d: from the surface %.3f ms, read back %.3f ms, 4:3 %.3f ms "
                "(goal: wide <= 4:3)\n",
                kS, ww, wh, direct, readback, vram43);
    GL_BACKEND.wide_configure(0, 0);
    gl_renderer_shutdown();
    host_sdl_destroy_window(win);
    host_sdl_quit();
    bench_xvfb::stop();
    return 0;
}
