// UI anchor grouping of a full prepass (2048 items: HUD rows of digits,
// gauges and labels spread over the screen). Goal: under 1 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "geometry/ws_ui_groups.h"

int main()
{
    using Clock = std::chrono::steady_clock;
    std::mt19937 rng(7);
    std::vector<WsUiGroupItem> base;
    for (int i = 0; i < 2048; ++i) {
        const int row = i / 64, col = i % 64;
        base.push_back(WsUiGroupItem{(uint32_t)(rng() % 12), col * 5 + (int)(rng() % 3), 4 + (int)(rng() % 6),
                                     row * 7, 6, 0, 0});
    }
    double best = 1e9;
    for (int run = 0; run < 50; ++run) {
        std::vector<WsUiGroupItem> v = base;
        const auto t0 = Clock::now();
        ws_ui_group_assign(v.data(), (uint32_t)v.size(), 320, 0, 0);
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("[BENCH] ws_groups items=2048 best_ms=%.3f goal_ms=1.000 ratio=%.2f\n", best, best / 1.0);
    return best < 1.0 ? 0 : 1;
}
