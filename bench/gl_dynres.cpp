// A live internal-scale step on the machine's GL (Mesa's llvmpipe under a
// private Xvfb when no DISPLAY is set): a 4x picture of textured and shaded
// draws into a 320 x 240 drawing area, after one drawn and presented
// frame, then steps 4x -> 2x and back, ten times, each timed from the call
// to the scale being in force with the GPU finished; then the same with the
// display on and a second buffer being drawn (both kept across a step).
// Prints the median and worst 4x -> 2x step in milliseconds and guest
// frames of 16.683 ms (goal: within 3 frames; the worst swings with the
// machine's load).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_xvfb.h"
#include "gl/gl_api.h"
#include "gl/gl_dynres.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "startup/session_gl.h"

namespace {

void draw(const GpuRenderBackend& b, int top = 0)
{
    b.fill_rect(0, top, 320, 240, 0x0842);
    for (int i = 0; i < 200; ++i) {
        const int x = (i * 37) % 300, y = top + (i * 53) % 220;
        if (i % 2)
            b.draw_textured_rect(x, y, 24, 20, i & 63, (i * 3) & 63, 0, 480, 10);
        else
            b.draw_gouraud_triangle(x, y, 0xFF0000, x + 30, y + 4, 0x00FF00, x + 6, y + 26, 0x0000FF);
    }
}

double step_ms(int to)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (gl_renderer_step_internal_scale_now(to) != 1)
        return -1;
    p_glFinish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main()
{
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (!bench_xvfb::start() || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "bench_gl_dynres: no display\n");
        bench_xvfb::stop();
        return 1;
    }
    gl_renderer_set_dynamic_resolution(1);
    GL_BACKEND.set_scale(4);
    HostSdlWindow* win = session_gl_open_window();
    if (!win || !gl_renderer_init_context(win) || gl_renderer_dynamic_resolution_ceiling() != 4) {
        std::fprintf(stderr, "bench_gl_dynres: no GL context with dynamic resolution\n");
        bench_xvfb::stop();
        return 1;
    }
    std::vector<uint16_t> vram(1024 * 512, 0);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = (uint16_t)(i * 2654435761u >> 9);
    GL_BACKEND.init(vram.data());
    gl_renderer_restage_vram_after_savestate();
    GL_BACKEND.set_color_modulation(128, 128, 128, 0);
    // As a game draws: into its 320 x 240 frame.
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    // A game has drawn and presented frames before any step: the first
    // draws and present (where the GL builds the raster and present
    // shaders) are not part of a step. Each timed step still drains the
    // frame's queued draws before it.
    draw(GL_BACKEND);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    p_glFinish();
    std::vector<double> down, up;
    for (int round = 0; round < 10; ++round) {
        draw(GL_BACKEND);
        down.push_back(step_ms(2));
        draw(GL_BACKEND);
        up.push_back(step_ms(4));
    }
    // A double-buffered game: the buffer shown at (0, 0) and the one drawn
    // at (0, 240) are both kept.
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (0x100u << 10) | 0x010u);
    gpu_write_gp1(0x08000001u);
    GL_BACKEND.set_draw_area(0, 240, 319, 479);
    std::vector<double> down2, up2;
    for (int round = 0; round < 10; ++round) {
        draw(GL_BACKEND, 240);
        down2.push_back(step_ms(2));
        draw(GL_BACKEND, 240);
        up2.push_back(step_ms(4));
    }
    // A widescreen game: a 428-column wide target (54-column margins)
    // drawn with the frame, carried across every step.
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    gpu_write_gp1(0x05000000u);
    GL_BACKEND.wide_configure(428, 54);
    GL_BACKEND.wide_set_target(0);
    draw(GL_BACKEND);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    p_glFinish();
    GlDynresStats w0{}, w1{};
    gl_renderer_dynres_stats(&w0);
    std::vector<double> down3, up3;
    for (int round = 0; round < 10; ++round) {
        draw(GL_BACKEND);
        down3.push_back(step_ms(2));
        draw(GL_BACKEND);
        up3.push_back(step_ms(4));
    }
    gl_renderer_dynres_stats(&w1);
    GL_BACKEND.wide_disable_target();
    GL_BACKEND.wide_configure(0, 0);
    gl_renderer_shutdown();
    host_sdl_destroy_window(win);
    host_sdl_quit();
    bench_xvfb::stop();
    std::sort(down.begin(), down.end());
    std::sort(up.begin(), up.end());
    std::sort(down2.begin(), down2.end());
    std::sort(up2.begin(), up2.end());
    std::sort(down3.begin(), down3.end());
    std::sort(up3.begin(), up3.end());
    if (down.front() < 0 || up.front() < 0 || down2.front() < 0 || up2.front() < 0 || down3.front() < 0 ||
        up3.front() < 0) {
        std::fprintf(stderr, "bench_gl_dynres: a step was refused\n");
        return 1;
    }
    const double frame = 16.683;
    std::printf("gl live step 4x -> 2x: median %.2f ms = %.2f guest frames (goal <= 3), worst %.2f ms = %.2f\n",
                down[down.size() / 2], down[down.size() / 2] / frame, down.back(), down.back() / frame);
    std::printf("gl live step 2x -> 4x: median %.2f ms, worst %.2f ms = %.2f guest frames\n", up[up.size() / 2],
                up.back(), up.back() / frame);
    std::printf("gl live step 4x -> 2x, shown and drawn buffers: median %.2f ms, worst %.2f ms = %.2f guest frames; "
                "2x -> 4x: median %.2f ms, worst %.2f ms\n",
                down2[down2.size() / 2], down2.back(), down2.back() / frame, up2[up2.size() / 2], up2.back());
    std::printf("gl live step 4x -> 2x with a 428-column wide target: median %.2f ms, worst %.2f ms = %.2f guest "
                "frames; 2x -> 4x: median %.2f ms, worst %.2f ms = %.2f (new wide surfaces: %llu)\n",
                down3[down3.size() / 2], down3.back(), down3.back() / frame, up3[up3.size() / 2], up3.back(),
                up3.back() / frame, (unsigned long long)(w1.wide_reallocs - w0.wide_reallocs));
    return down[down.size() / 2] / frame <= 3.0 ? 0 : 1;
}
