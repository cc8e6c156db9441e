// The Vulkan sampler thread at a 60 Hz display on the machine's Vulkan
// driver (Mesa's lavapipe under a private Xvfb when no DISPLAY is set):
// a guest at 60 and at 30 frames per second publishes a pair per frame, a
// prepare callback renders presentation geometry (VRAM drawn from a
// snapshot) into each sample, and the main thread
// leaves the covered presents to the sampler. Prints, per run, the samples
// presented, the late and dropped ones, and how many rendered images the
// ring held at each present (the one presented included): the fewest and
// the mean. The goal is at least 2 at every present.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_xvfb.h"
#include "gl/gl_display_rate.h"
#include "gpu/gpu_render_backend.h"
#include "host_sdl.h"
#include "psx_host_time.h"
#include "vk/vk_present.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_renderer.h"
#include "vk/vk_geometry.h"
#include "vk/vk_sampler_thread.h"

namespace {

// A sample: the 256 x 256 top left of VRAM as a raw 15-bit textured quad
// sampling a snapshot (lavapipe's textured drawing is the sample's cost,
// printed first).
PsxPresentationMaterial s_mat[2];
PsxPresentationTriangle s_tri[4];

void make_quads(uint64_t snapshot)
{
    for (int p = 0; p < 1; ++p) {
        PsxPresentationMaterial& m = s_mat[p];
        m.texture_version = snapshot;
        m.flags = PSX_PRESENTATION_MAT_TEXTURED | PSX_PRESENTATION_MAT_RAW;
        m.texpage = (uint16_t)(p * 4 | 2 << 7);
        m.semi = -1;
        m.clip[2] = 1023, m.clip[3] = 511;
        m.uv_limits[2] = m.uv_limits[3] = 255;
        const int x0 = p * 256;
        const int c[2][3][4] = {{{x0, 0, 0, 0}, {x0 + 256, 0, 256, 0}, {x0, 256, 0, 256}},
                                {{x0 + 256, 0, 256, 0}, {x0 + 256, 256, 256, 256}, {x0, 256, 0, 256}}};
        for (int h = 0; h < 2; ++h) {
            PsxPresentationTriangle& t = s_tri[p * 2 + h];
            t.resource = (uint32_t)p;
            t.flags = PSX_PRESENTATION_TRIANGLE_AFFINE;
            for (int k = 0; k < 3; ++k) {
                t.vertices[k].x = c[h][k][0];
                t.vertices[k].y = c[h][k][1];
                t.vertices[k].uv[0] = (float)c[h][k][2];
                t.vertices[k].uv[1] = (float)c[h][k][3];
                t.vertices[k].color[0] = t.vertices[k].color[1] = t.vertices[k].color[2] = 128;
            }
        }
    }
}

uint64_t prepare(void*, double)
{
    return vk_geometry_render(s_tri, 2, s_mat, 1) ? vk_geometry_output_version() : 0;
}

int crop_as_display(int dx, int dy, int w, int h, int out[4])
{
    out[0] = dx;
    out[1] = dy;
    out[2] = w;
    out[3] = h;
    return 1;
}

void sleep_until(uint64_t t)
{
    for (uint64_t now; (now = host_sdl_performance_counter()) < t;) {
        const uint64_t us = (t - now) * 1000000 / host_sdl_performance_frequency();
        psx_host_sleep_micros((unsigned)(us > 2000 ? 2000 : us + 1));
    }
}

// n guest frames at fps: each publishes its pair 12 ms before its deadline
// and presents 8 ms before it, as a host frame loop would. Counted from
// the 10th frame to the last one's present, so neither the start nor the
// drain after the last pair (when nothing new is rendered) is measured.
vkr::UtStats run(int n, double fps)
{
    const uint64_t f = host_sdl_performance_frequency();
    const uint64_t P = (uint64_t)((double)f / fps), ahead = f * 12 / 1000, late = f * 8 / 1000;
    vkr::UtStats before{};
    uint64_t D = host_sdl_performance_counter() + f / 20;
    for (int i = 0; i < n; ++i, D += P) {
        if (i == 10)
            before = vkr::ut_stats();
        sleep_until(D - ahead);
        vk_renderer_ut_note_guest_deadline(D, P);
        vkr::vk_ut_snapshot_begin();
        vkr::vk_ut_snapshot_end(1);
        sleep_until(D - late);
        vk_renderer_set_present_target(D);
        (void)vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    }
    sleep_until(D - P);  // the last frame's first sample was presented
    vkr::UtStats s = vkr::ut_stats();
    sleep_until(D + 2 * P);
    s.presented -= before.presented;
    s.late -= before.late;
    s.vetoed -= before.vetoed;
    s.nocrop -= before.nocrop;
    for (int k = 0; k < 8; ++k)
        s.ahead[k] -= before.ahead[k];
    return s;
}

}  // namespace

int main()
{
    setenv("SDL_VIDEODRIVER", "x11", 0);
    setenv("PSX_X_VK_UNLOCKED_THREAD", "1", 1);
    setenv("PSX_X_VK_PRESENT_THREAD", "1", 1);
    setenv("PSX_X_VK_FENCE_PACE", "1", 1);
    setenv("PSX_X_VK_UNLOCKED_THREAD_DWM", "0", 0);
    setenv("PSX_X_VK_PRESENT_THREAD_LAG_MS", "0", 0);
    if (!bench_xvfb::start("1920x1080x24") || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "bench_vk_sampler: no display\n");
        bench_xvfb::stop();
        return 1;
    }
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = (uint16_t)(i * 2654435761u >> 9);
    vk_renderer_set_cpu_vram(vram.data());
    HostSdlWindow* win = psx_sdl_create_window("bench_vk_sampler", 0, 0, 1280, 960, HOST_SDL_WINDOW_VULKAN);
    if (!win || !vk_renderer_init_context(win)) {
        std::fprintf(stderr, "bench_vk_sampler: no Vulkan context\n");
        if (win)
            host_sdl_destroy_window(win);
        bench_xvfb::stop();
        return 1;
    }
    vk_backend_get()->init(vram.data());
    vk_backend_get()->set_scale(1);
    vk_renderer_set_refresh_hz(60.0);
    gr_set_backend(GR_BACKEND_VULKAN);
    psx_presentation_gpu_set_display_rate(prepare);
    vkr::ut_set_crop_source(crop_as_display);
    (void)vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    make_quads(vk_geometry_snapshot());
    if (!vk_geometry_render(s_tri, 2, s_mat, 1) || vk_renderer_geometry_wait(1000000000ull) < 1) {
        std::fprintf(stderr, "bench_vk_sampler: the geometry output does not render\n");
        return 1;
    }
    {
        const uint64_t t0 = host_sdl_performance_counter();
        int n = 0;
        for (int i = 0; i < 20; ++i)
            n += vk_geometry_render(s_tri, 2, s_mat, 1) && vk_renderer_geometry_wait(1000000000ull) >= 1;
        const double ms = (double)(host_sdl_performance_counter() - t0) * 1000.0 / (double)host_sdl_performance_frequency();
        std::printf("vk sampler: one sample (256 x 256 textured) rendered and finished in %.2f ms (%d of 20)\n",
                    ms / 20, n);
    }
    int worst = 1 << 30;
    for (const double fps : {60.0, 30.0}) {
        const vkr::UtStats s = run(fps == 60.0 ? 300 : 150, fps);
        int least = -1;
        double sum = 0;
        for (int k = 0; k < 8; ++k) {
            if (s.ahead[k] && least < 0)
                least = k;
            sum += (double)k * s.ahead[k];
        }
        std::printf("vk sampler 60 Hz grid, guest %.0f fps: %u samples presented, %u late, %u vetoed, %u without crop; "
                    "ring ahead at a present min %d mean %.2f images\n",
                    fps, s.presented, s.late, s.vetoed, s.nocrop, least < 0 ? 0 : least,
                    s.presented ? sum / s.presented : 0.0);
        if (fps == 60.0)
            worst = least < 0 ? 0 : least;
    }
    std::printf("vk sampler: ring ahead at 60 Hz min %d images (goal >= 2)\n", worst);
    vk_renderer_shutdown();
    psx_presentation_gpu_set_display_rate(nullptr);
    vkr::ut_set_crop_source(nullptr);
    vk_renderer_set_cpu_vram(nullptr);
    host_sdl_destroy_window(win);
    host_sdl_quit();
    bench_xvfb::stop();
    return 0;
}
