// The display colour table: how long a table takes to build (goal: under
// 20 ms), and a 640 x 480 present read out through it against the plain
// 5-to-8-bit expansion (goal: at most 1.2 times as long).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gpu/color_lut.h"
#include "gpu/gpu_display_readout.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::vector<uint16_t> s_vram(1024 * 512);
std::vector<uint32_t> s_out(640 * 480);

// Best of several presents of the whole display, as present_step reads it.
double present_ms(int kind)
{
    gpu_set_screen_kind(kind);
    GpuDisplayInfo d{};
    d.width = 640;
    d.height = 480;
    double best = 1e9;
    for (int run = 0; run < 30; ++run) {
        const auto t0 = Clock::now();
        for (uint32_t y = 0; y < 480; ++y)
            for (uint32_t x = 0; x < 640; ++x) {
                uint8_t r, g, b;
                gpu_display_pixel_rgb_in(s_vram.data(), &d, x, y, &r, &g, &b);
                s_out[y * 640 + x] = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
            }
        best = std::min(best, ms_since(t0));
    }
    return best;
}

}  // namespace

int main()
{
    unsetenv("PSX_SCREEN");
    const char* names[4] = {"raw", "crt", "composite", "trinitron"};
    double worst_build = 0;
    for (int k = 1; k < 4; ++k)
        for (int t = 0; t < 2; ++t) {
            const ColorSettings cs = {(ScreenKind)k, -1.0, (DisplayTarget)t};
            double best = 1e9;
            for (int run = 0; run < 5; ++run) {
                const auto t0 = Clock::now();
                ColorLut* lut = color_lut_create(&cs);
                best = std::min(best, ms_since(t0));
                color_lut_destroy(lut);
            }
            std::printf("build %-9s %-4s %.2f ms\n", names[k], t ? "p3" : "srgb", best);
            worst_build = std::max(worst_build, best);
        }
    uint32_t seed = 1;
    for (auto& p : s_vram) {
        seed = seed * 1103515245u + 12345u;
        p = (uint16_t)(seed >> 16);
    }
    const double plain = present_ms(SCREEN_RAW), mapped = present_ms(SCREEN_CRT);
    std::printf("present 640x480: plain %.3f ms, through the table %.3f ms\n", plain, mapped);
    std::printf("slowest build %.2f ms (goal < 20): %s\n", worst_build, worst_build < 20 ? "ok" : "SLOW");
    std::printf("present ratio %.3f (goal <= 1.2): %s\n", mapped / plain, mapped / plain <= 1.2 ? "ok" : "SLOW");
    return 0;
}
