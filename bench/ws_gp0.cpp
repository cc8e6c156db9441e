// GP0 processing of a busy frame (small triangles, quads, sprites and
// textured rectangles, as a HUD-heavy 3D frame sends them) with the
// widescreen layer engaged against widescreen off. The goal (at most 1.10
// times as long) is for the layer's own work per command: 16:9 squeezed
// without HUD squash draws exactly the same pixels. With HUD squash the
// sprites are drawn scaled, and native-wide draws into the wide surface;
// those two are printed for reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "geometry/ws_hud.h"
#include "geometry/ws_scene.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint32_t> busy_frame()
{
    std::mt19937 rng(3);
    std::vector<uint32_t> w = {0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE1000000u | 8u | (2u << 7)};
    auto v = [&](int x, int y) { return (uint32_t)(x & 0x7FF) | (uint32_t)(y & 0x7FF) << 16; };
    auto c = [&]() { return (uint32_t)(rng() & 0xFFFFFF); };
    for (int i = 0; i < 6000; ++i) {
        const int x = (int)(rng() % 400) - 40, y = (int)(rng() % 240);
        switch (i % 4) {
        case 0: w.insert(w.end(), {0x30000000u | c(), v(x, y), c(), v(x + 3, y), c(), v(x, y + 3)}); break;
        case 1: w.insert(w.end(), {0x28000000u | c(), v(x, y), v(x + 3, y), v(x, y + 3), v(x + 3, y + 3)}); break;
        case 2: w.insert(w.end(), {0x74808080u, v(x, y), 0u}); break;  // 8x8 textured sprite
        default: w.insert(w.end(), {0x64808080u, v(x, y), 0u, 4u << 16 | 6u}); break;
        }
    }
    return w;
}

double frame_ms(const std::vector<uint32_t>& words)
{
    double best = 1e9;
    for (int run = 0; run < 15; ++run) {
        const auto t0 = Clock::now();
        for (uint32_t x : words)
            gpu_write_gp0(x);
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main()
{
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
    const std::vector<uint32_t> words = busy_frame();
    gpu_ws_configure(4, 3, 0, 0, 0);
    const double off = frame_ms(words);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    const double layer = frame_ms(words);
    gpu_ws_configure(16, 9, 0, 1, 1);
    const double squeezed = frame_ms(words);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_nw_hud_corners(1);
    const double native = frame_ms(words);
    std::printf("[BENCH] ws_gp0 words=%zu off_ms=%.3f layer_ms=%.3f ratio_layer=%.3f goal=1.10 hud_squash_ms=%.3f "
                "ratio_hud_squash=%.3f native_wide_ms=%.3f ratio_native_wide=%.3f\n",
                words.size(), off, layer, layer / off, squeezed, squeezed / off, native, native / off);
    return 0;
}
