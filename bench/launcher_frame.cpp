// Times launcher frames on the dashboard at 1100x880: from the host hook's
// phase 0 (before the UI is built) to phase 1 after a glFinish (rendered),
// over a few hundred frames; prints the median, the 95th percentile and
// the ratio of the median to the 8 ms goal. A theme and platform name pick
// another backdrop (ps2: the towers, gamecube: the glass tile); a file
// count opens the built-in browser on a folder of that many disc images in
// the first frame. The game pages are installed, as in the product. Usage:
//   bench_launcher_frame [frames] [shot.png|-] [theme] [platform] [picker files]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_args.h"
#include "bench_xvfb.h"
#include "game_pages.h"
#include "launcher_backend.h"
#include "launcher_entry.h"
#include "launcher_gl.h"
#include "launcher_model.h"
#include "launcher_pick.h"
#include "launcher_platform.h"
#include "launcher_rom_pickers.h"
#include "launcher_script.h"

namespace {

std::vector<double> g_ms;
double g_start;
bool g_open_picker, g_picker_seen;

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
        LauncherModel* m = static_cast<LauncherModel*>(model);
        if (g_open_picker) {
            g_open_picker = false;
            const RomFilterSpec f = active_rom_filter(m, m->profile);
            request_rom_picker(m, "Select disc image", f.patterns, f.patterns ? f.pattern_count : 0, f.desc, false);
        }
        g_start = now_ms();
        return;
    }
    g_picker_seen = g_picker_seen || g_picker.active;
    if (const LauncherGl* gl = launcher_gl()) gl->Finish();
    g_ms.push_back(now_ms() - g_start);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_launcher_frame [frames] [shot.png|-] [theme] [platform] [picker files]";
    const int frames = (int)bench_arg_count(argc, argv, 1, "frames", 300, 1, INT_MAX, usage);
    const std::string shot = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "";
    const char* theme = argc > 3 ? argv[3] : "psx";
    const char* platform = argc > 4 ? argv[4] : "PLAYSTATION";
    const int picker_files = (int)bench_arg_count(argc, argv, 5, "picker files", 0, 0, 1000000, usage);
    char dir[] = "/tmp/bench-launcher-picker-XXXXXX";
    if (picker_files > 0) {
        if (!mkdtemp(dir)) return 1;
        for (int i = 0; i < picker_files; ++i) {
            char name[32];
            snprintf(name, sizeof name, "/disc %05d.cue", i);
            std::ofstream(std::string(dir) + name) << "FILE \"disc.bin\" BINARY\n";
        }
        // The browser opens in the home folder when no image is chosen.
        setenv("HOME", dir, 1);
        unsetenv("OSTREL_DISC_HINT");
        g_open_picker = true;
    }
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
    if (picker_files > 0) setenv("PATH", "/nonexistent-bin", 1);  // no desktop picker (Xvfb runs already)
    launcher_debug_install();
    game_pages_install();
    ostrel_launcher_set_host_frame_hook(hook, nullptr);
    OstrelLauncherCGameInfo g{};
    g.name = "Benchmark Game";
    g.platform = platform;
    g.theme = theme;
    OstrelLauncherCSettings io{};
    char out[64];
    const int code = ostrel_launcher_run_window("bench-launcher", &io, &g, nullptr, nullptr, out, sizeof out);
    bench_xvfb::stop();
    if (picker_files > 0) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (!g_picker_seen) {
            fprintf(stderr, "the picker did not open\n");
            return 1;
        }
    }
    if (g_ms.size() < 10) {
        fprintf(stderr, "only %zu frames (code %d)\n", g_ms.size(), code);
        return 1;
    }
    std::vector<double> v(g_ms.begin() + 5, g_ms.end());  // past the font build
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2], p95 = v[v.size() * 95 / 100];
    char picker[48] = "";
    if (picker_files > 0) snprintf(picker, sizeof picker, ", picker on %d files", picker_files);
    printf("launcher dashboard frame 1100x880 (%s%s): %zu frames, median %.2f ms, p95 %.2f ms, goal 8 ms: ratio %.2f\n",
           theme, picker, v.size(), median, p95, median / 8.0);
    return 0;
}
