// The process's CPU while the game is held: a game window on a private
// Xvfb shows the colour bars, then the host pause loop (a holder of the
// pause stack) and the save-state menu's loop each hold it for the given
// seconds (default 10) while the window is presented about every 8 ms. A
// key pushed from another thread ends each hold. Prints getrusage's user +
// system time over the hold as a share of one core, the presents per
// second, and the share against the 5 % budget; status 1 over budget.
//   bench_pause_cpu [seconds]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench_args.h"
#include "frame/host_frame.h"
#include "frame/host_overlay.h"
#include "frame/host_pause.h"
#include "frame/present_cadence.h"
#include "frame/savestate_menu_host.h"
#include "frame/sw_present.h"
#include "frame_fixture.h"
#include "host_input.h"
#include "host_sdl.h"
#include "states/host_osd.h"

namespace {

constexpr double kBudget = 5.0;  // percent of one core
constexpr int kEscapeScancode = 41;

std::atomic<int> s_presents{0};

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int end_pause_on_key(const void* event, void*)
{
    if (static_cast<const HostSdlEvent*>(event)->type != HOST_SDL_EV_KEY_DOWN)
        return 0;
    psx_host_pause_pop();
    return 1;
}

struct Hold {
    double cpu_percent, presents_per_s, seconds;
};

Hold measure(double seconds, void (*loop)(void))
{
    std::thread ender([seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        host_input_push_key(kEscapeScancode, 1);
    });
    s_presents = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    loop();
    const double c1 = cpu_seconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ender.join();
    return {100.0 * (c1 - c0) / wall, s_presents / wall, wall};
}

void hold_paused()
{
    psx_host_pause_push("bench");
    host_pause_loop();
}

void hold_menu()
{
    savestate_menu_toggle(0);
    savestate_menu_host_pause_loop();
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = bench_arg_amount(argc, argv, 1, "seconds", 10.0, 0.001, 1e6, "usage: bench_pause_cpu [seconds]");
    frame_test::Xvfb xvfb("1280x1024x24");
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "bench_pause_cpu: Xvfb could not start\n");
        return 2;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    g_video_vsync = 0;
    if (!host_sdl_init(HOST_SDL_VIDEO | HOST_SDL_EVENTS) ||
        !(sdl_window = psx_sdl_create_window("bench pause", 0, 0, 640, 480, 0)) || ensure_sw_sdl_present() != 0) {
        std::fprintf(stderr, "bench_pause_cpu: no window: %s\n", host_sdl_last_error());
        return 2;
    }
    frame_test::setup_bars();
    for (int i = 0; i < 10; ++i)
        sdl_vblank_present();
    sw_present_set_observer([] { ++s_presents; });
    psx_host_set_input_sink(end_pause_on_key, nullptr);
    const Hold paused = measure(seconds, hold_paused);
    psx_host_set_input_sink(nullptr, nullptr);
    const Hold menu = measure(seconds, hold_menu);
    sw_present_set_observer(nullptr);

    int rc = 0;
    for (const auto& [name, h] : {std::pair<const char*, Hold>{"host pause", paused}, {"save-state menu", menu}}) {
        std::printf("%-16s %.1f s held: %.2f %% of one core, %.0f presents/s; budget %.0f %%: x%.2f\n", name,
                    h.seconds, h.cpu_percent, h.presents_per_s, kBudget, h.cpu_percent / kBudget);
        if (h.cpu_percent >= kBudget)
            rc = 1;
    }
    sw_present_shutdown();
    host_sdl_destroy_window(sdl_window);
    sdl_window = nullptr;
    host_sdl_quit();
    return rc;
}
