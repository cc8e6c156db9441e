// Times launcher frames on the dashboard at 1100x880: from the host hook's
// phase 0 (before the UI is built) to phase 1 after a glFinish (rendered),
// over a few hundred frames; prints the median, the 95th percentile and
// the ratio of the median to the 8 ms goal. A theme and platform name pick
// another backdrop (ps2: the towers, gamecube: the glass tile). Usage:
//   bench_launcher_frame [frames] [shot.png|-] [theme] [platform]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_xvfb.h"
#include "launcher_backend.h"
#include "launcher_entry.h"
#include "launcher_gl.h"
#include "launcher_platform.h"
#include "launcher_script.h"

namespace {

std::vector<double> g_ms;
double g_start;

double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

void hook(void*, void* model, void*, unsigned phase)
{
    if (!model) return;
    if (phase == 0) {
        g_start = now_ms();
        return;
    }
    if (const LauncherGl* gl = launcher_gl()) gl->Finish();
    g_ms.push_back(now_ms() - g_start);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 300;
    const std::string shot = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "";
    const char* theme = argc > 3 ? argv[3] : "psx";
    const char* platform = argc > 4 ? argv[4] : "PLAYSTATION";
    if (!bench_xvfb::start("1600x1200x24")) {
        fprintf(stderr, "no X server\n");
        return 1;
    }
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    std::string script = "wait:" + std::to_string(frames > 0 ? frames : 1);
    if (!shot.empty()) script += ";shot:" + shot;
    script += ";quit";
    setenv("LNG_SCRIPT", script.c_str(), 1);
    launcher_debug_install();
    ostrel_launcher_set_host_frame_hook(hook, nullptr);
    OstrelLauncherCGameInfo g{};
    g.name = "Benchmark Game";
    g.platform = platform;
    g.theme = theme;
    OstrelLauncherCSettings io{};
    char out[64];
    const int code = ostrel_launcher_run_window("bench-launcher", &io, &g, nullptr, nullptr, out, sizeof out);
    bench_xvfb::stop();
    if (g_ms.size() < 10) {
        fprintf(stderr, "only %zu frames (code %d)\n", g_ms.size(), code);
        return 1;
    }
    std::vector<double> v(g_ms.begin() + 5, g_ms.end());  // past the font build
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2], p95 = v[v.size() * 95 / 100];
    printf("launcher dashboard frame 1100x880 (%s): %zu frames, median %.2f ms, p95 %.2f ms, goal 8 ms: ratio %.2f\n",
           theme, v.size(), median, p95, median / 8.0);
    return 0;
}
