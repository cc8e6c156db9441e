// The post-processing anti-aliasing at 1280 x 960 on the machine's GL
// (Mesa's llvmpipe under a private Xvfb when no DISPLAY is set): a window
// picture full of edges is put into the back buffer, the FXAA stage (and
// its high-quality variant) runs over it and the GL work is finished.
// Prints the stage's cost per frame (the run minus the same frame without
// it) and its share of a 60 Hz guest frame; the goal is under a quarter.
// The process's CPU time is printed too: on a loaded machine the wall time
// mostly measures the wait for cores.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "bench_xvfb.h"
#include "gl/gl_internal.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_render_backend.h"
#include "startup/session_gl.h"

namespace {

constexpr int kW = 1280, kH = 960;

GLuint s_pic_tex, s_pic_fbo;

// Diagonal stripes and circles: edges in every direction.
void make_picture()
{
    std::vector<uint8_t> px((size_t)kW * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &px[((size_t)y * kW + x) * 4];
            const int dx = x % 160 - 80, dy = y % 160 - 80;
            const int stripe = ((x + 2 * y) / 23) & 1;
            const int disc = dx * dx + dy * dy < 50 * 50;
            p[0] = (uint8_t)(disc ? 240 : stripe ? 200 : 30);
            p[1] = (uint8_t)(disc ? 60 : stripe ? 180 : 40);
            p[2] = (uint8_t)(disc ? 30 : stripe ? 90 : 120);
            p[3] = 255;
        }
    p_glGenTextures(1, &s_pic_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_pic_tex);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glGenFramebuffers(1, &s_pic_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_pic_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pic_tex, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void put_picture()
{
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_pic_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    p_glBlitFramebuffer(0, 0, kW, kH, 0, 0, kW, kH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

double cpu_ms_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

// Best wall time per frame over the rounds; *cpu: the process's CPU time
// per frame in that round (all of the driver's threads), which a loaded
// machine disturbs much less.
double frame_ms(int aa, double* cpu)
{
    (void)gl_renderer_set_post_aa(aa);
    for (int i = 0; i < 3; ++i) {
        put_picture();
        if (aa)
            postfx_present(1, 1, 0, 0, kW, kH);
        p_glFinish();
    }
    double best = 1e9;
    *cpu = 1e9;
    for (int round = 0; round < 8; ++round) {
        const int frames = 10;
        const double c0 = cpu_ms_now();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            put_picture();
            if (aa)
                postfx_present(1, 1, 0, 0, kW, kH);
            p_glFinish();
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
        const double c = (cpu_ms_now() - c0) / frames;
        best = ms < best ? ms : best;
        *cpu = c < *cpu ? c : *cpu;
    }
    (void)gl_renderer_set_post_aa(0);
    return best;
}

}  // namespace

int main()
{
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (!bench_xvfb::start("1600x1200x24") || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "bench_gl_post: no display\n");
        bench_xvfb::stop();
        return 1;
    }
    configure_core_gl_context_attributes();
    HostSdlWindow* win =
        psx_sdl_create_window("bench_gl_post", 0, 0, kW, kH, HOST_SDL_WINDOW_OPENGL | HOST_SDL_WINDOW_HIDDEN);
    if (!win || !gl_renderer_init_context(win)) {
        std::fprintf(stderr, "bench_gl_post: no GL context\n");
        bench_xvfb::stop();
        return 1;
    }
    int dw = 0, dh = 0;
    psx_sdl_gl_get_drawable_size(win, &dw, &dh);
    if (dw < kW || dh < kH) {
        std::fprintf(stderr, "bench_gl_post: drawable is %d x %d, not %d x %d\n", dw, dh, kW, kH);
        gl_renderer_shutdown();
        host_sdl_destroy_window(win);
        bench_xvfb::stop();
        return 1;
    }
    make_picture();
    const double guest_ms = 1000.0 / 60.0;
    const unsigned cores = std::thread::hardware_concurrency();
    double base_cpu = 0;
    const double base = frame_ms(0, &base_cpu);
    std::printf("window picture alone at %dx%d: %.3f ms per frame (%.3f ms CPU)\n", kW, kH, base, base_cpu);
    for (int aa : {1, 2}) {
        double cpu = 0;
        const double ms = frame_ms(aa, &cpu) - base;
        cpu -= base_cpu;
        // The driver spreads a frame over one thread per core: on an idle
        // machine the wall time approaches the CPU time over the cores.
        const double spread = cpu / (double)(cores ? cores : 1);
        std::printf("post anti-aliasing %s at %dx%d: %.3f ms per frame, %.3f of a guest frame (goal < 0.25); "
                    "%.3f ms CPU over all threads, %.3f of a guest frame spread over %u cores\n",
                    aa == 1 ? "fxaa" : "fxaa_hq", kW, kH, ms, ms / guest_ms, cpu, spread / guest_ms, cores);
    }
    gl_renderer_shutdown();
    host_sdl_destroy_window(win);
    bench_xvfb::stop();
    return 0;
}
