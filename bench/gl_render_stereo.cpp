// The cost of a stereo pair on the OpenGL renderer at 1x on whatever GL
// the display offers (Mesa's llvmpipe under a private Xvfb when no DISPLAY
// is set): two eyes, each a full transaction with the renderer's backup of
// the 320x240 rectangle, 200 flat and shaded triangles drawn through the
// GPU's command port, the eye copied out of the hi-res surface, the
// surfaces restored; then the publish. The median and worst pair are
// printed against 80% of a guest frame period, with their ratio;
// verification is off as in normal play.
//   bench_gl_render_stereo [pairs, default 100]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_args.h"
#include "bench_xvfb.h"
#include "bus/dma.h"
#include "cpu_state.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "media/psx_video_timing.h"
#include "media/timers.h"
#include "presentation/render_pass.h"
#include "presentation/render_pass_gl.h"
#include "presentation/render_stereo.h"
#include "psx_memory.h"
#include "startup/session_gl.h"

namespace {

int eye_fn(CPUState*, void*, uint32_t eye)
{
    const int dx = eye ? 4 : -4;
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
    gpu_write_gp0(0xE5000000u);
    for (int i = 0; i < 200; ++i) {
        const int x = (i * 37) % 280 + dx + 8, y = (i * 53) % 200 + 8;
        if (i & 1) {
            gpu_write_gp0(0x30000000u | (uint32_t)(i * 0x010305) & 0xFFFFFFu);
            gpu_write_gp0((uint32_t)y << 16 | (uint32_t)x);
            gpu_write_gp0(0x00FF00u);
            gpu_write_gp0((uint32_t)(y + 30) << 16 | (uint32_t)(x + 10));
            gpu_write_gp0(0xFF0000u);
            gpu_write_gp0((uint32_t)(y + 5) << 16 | (uint32_t)(x + 30));
        } else {
            gpu_write_gp0(0x20000000u | (uint32_t)(i * 0x030507) & 0xFFFFFFu);
            gpu_write_gp0((uint32_t)y << 16 | (uint32_t)x);
            gpu_write_gp0((uint32_t)(y + 25) << 16 | (uint32_t)(x + 20));
            gpu_write_gp0((uint32_t)(y + 10) << 16 | (uint32_t)(x + 35));
        }
    }
    return 1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int run(int pairs)
{
    static uint8_t bios[512 * 1024];
    char err[256] = {};
    if (!memory_init_image(bios, sizeof bios, err, sizeof err)) {
        std::fprintf(stderr, "bench_gl_render_stereo: memory: %s\n", err);
        return 1;
    }
    GL_BACKEND.set_scale(1);
    HostSdlWindow* win = session_gl_open_window();
    if (!win || !gl_renderer_init_context(win)) {
        std::fprintf(stderr, "bench_gl_render_stereo: no GL context\n");
        return 1;
    }
    gr_set_backend(GR_BACKEND_OPENGL);
    gpu_init();
    timers_init();
    dma_init();
    uint16_t* v = gpu_get_vram_ptr();
    for (int i = 0; i < 1024 * 512; ++i)
        v[i] = (uint16_t)(i * 2654435761u >> 9);
    gl_renderer_restage_vram_after_savestate();
    render_pass_gl_attach(1);
    render_pass_reset_session();
    render_stereo_reset_session();
    // Shedding would skip pairs instead of timing them.
    psx_mod_stereo_set_budget_ms(999);
    CPUState cpu{};
    cpu.pc = 0x80010000u;
    const TarnModStereoFrame frame = {16, 1, 0, 0, 320, 240};
    std::vector<double> ms;
    int rc = 0;
    for (int i = 0; i < pairs + 3 && !rc; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!psx_mod_render_stereo(&cpu, &frame, eye_fn, nullptr)) {
            RenderStereoStats s{};
            render_stereo_get_stats(&s);
            std::fprintf(stderr, "bench_gl_render_stereo: pair %d failed: %s\n", i,
                         s.last_failure ? s.last_failure : "?");
            rc = 1;
            break;
        }
        // The first pairs make the framebuffers.
        if (i >= 3)
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!rc) {
        const double frame_ms = (double)g_psx_vblank_cycles / 33868.8, goal = frame_ms * 0.8;
        const double m = median(ms);
        std::printf("stereo pair, OpenGL at 1x, 320x240, 200 triangles per eye: median %.3f ms, worst %.3f ms "
                    "over %d pairs; 80%% of a %.3f ms guest frame is %.3f ms; ratio %.3f (%s)\n",
                    m, *std::max_element(ms.begin(), ms.end()), pairs, frame_ms, goal, m / goal,
                    m < goal ? "met" : "missed");
    }
    render_pass_gl_attach(0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gl_renderer_shutdown();
    host_sdl_destroy_window(win);
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    const int pairs = (int)bench_arg_count(argc, argv, 1, "pairs", 100, 1, INT_MAX, "usage: bench_gl_render_stereo [pairs]");
    if (!bench_xvfb::start() || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "bench_gl_render_stereo: no display\n");
        bench_xvfb::stop();
        return 1;
    }
    const int rc = run(pairs);
    bench_xvfb::stop();
    return rc;
}
