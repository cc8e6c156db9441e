/*
 * Measures the game's rate over windows of at least one second, from the host frame count and the
 * performance counter, and shows it in the window title, the status line and stderr. The shared
 * state is one reference, a time with its frame count, plus the title saved when that reference
 * was taken. A zero time means no reference, so the toggle and the reset start a new window by
 * clearing it. Each report builds the title from the saved text, not from the one on screen, and
 * then moves the reference forward.
 */
#include "frame/fps_readout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/video_telemetry.h"
#include "frame/frame_reports.h"
#include "frame/present_cadence.h"
#include "frame/present_surface.h"
#include "host_sdl.h"
#include "netplay/psx_netplay_rb.h"
#include "states/host_osd.h"
#include "states/psx_netplay.h"

namespace {

// -1 means the environment has not been read yet; afterwards 0 or 1, which the toggle flips.
int s_fps_telemetry_enabled = -1;
uint64_t s_fps_last_time, s_fps_last_frame;
std::string s_fps_base_title;

}  // namespace

extern "C" {

int fps_telemetry_enabled(void)
{
    if (s_fps_telemetry_enabled < 0) {
        const char* v = std::getenv("PSX_FPS_TELEMETRY");
        s_fps_telemetry_enabled = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_fps_telemetry_enabled;
}

void fps_telemetry_toggle(void)
{
    const int was = fps_telemetry_enabled();
    s_fps_telemetry_enabled = was ? 0 : 1;
    s_fps_last_time = s_fps_last_frame = 0;
    if (was) {
        // The title goes back before the saved copy is cleared below; in the other order there
        // would be nothing left to restore.
        if (sdl_window && !s_fps_base_title.empty())
            host_sdl_set_window_title(sdl_window, s_fps_base_title.c_str());
        host_osd_set_status(nullptr);
    }
    s_fps_base_title.clear();
    host_osd_push(was ? "FPS readout off" : "FPS readout on", 1500);
}

void fps_readout_reset(void)
{
    s_fps_last_time = s_fps_last_frame = 0;
    s_fps_base_title.clear();
}

void fps_readout_frame(uint64_t frame_count)
{
    // A state barrier holds the game still: its frames are no rate.
    if (!fps_telemetry_enabled() || psx_netplay_in_load_barrier())
        return;
    const uint64_t now = host_sdl_performance_counter(), freq = host_sdl_performance_frequency();
    if (s_fps_last_time == 0) {
        s_fps_last_time = now;
        s_fps_last_frame = frame_count;
        if (sdl_window && s_fps_base_title.empty())
            s_fps_base_title = host_sdl_window_title(sdl_window);
        return;
    }
    // Returning without moving the reference lets the window grow until a full second has passed.
    // The test for a zero frequency also guards the divisions below.
    if (!freq || now - s_fps_last_time < freq)
        return;
    const double seconds = (double)(now - s_fps_last_time) / (double)freq;
    const double fps = (double)(frame_count - s_fps_last_frame) / seconds;
    // At a 60 Hz standard, 120 frames in 1.0 s give 120 fps and 2.00x.
    const double speed = fps / guest_video_standard_hz();
    if (sdl_window && !g_headless) {
        char title[256];
        std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), fps, speed);
        PsxPresentCadence cadence{};
        psx_video_telemetry_cadence(1000.0, 0, &cadence);
        const size_t n = std::strlen(title);
        std::snprintf(title + n, sizeof title - n, " [Present %.1f fps, %u hitch, max %u ms]", cadence.fps,
                      cadence.hitches, cadence.max_us / 1000);
        host_sdl_set_window_title(sdl_window, title);
    }
    if (!g_headless) {
        char status[96];
        std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, speed);
        host_osd_set_status(status);
    }
    uint64_t np_frames = 0, guest = 0, admit = 0;
    if (netplay_timing_on())
        netplay_timing_take(&np_frames, &guest, &admit);
    if (np_frames) {
        // Turns a tick total into milliseconds per admitted frame: at 10,000,000 ticks a second,
        // 6,000,000 ticks over 60 frames come to 10 ms.
        const double per_frame_ms = 1000.0 / (double)freq / (double)np_frames;
        uint32_t gap_p95 = 0, gap_max = 0;
        netplay_present_gap_stats(&gap_p95, &gap_max);
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     fps, speed, (unsigned long long)frame_count, (double)guest * per_frame_ms,
                     (double)admit * per_frame_ms,
                     (double)psx_netplay_rb_take_replay_ticks() * 100.0 / (double)np_frames, gap_p95, gap_max,
                     (unsigned long long)np_frames);
    } else {
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed,
                     (unsigned long long)frame_count);
    }
    std::fflush(stderr);
    s_fps_last_time = now;
    s_fps_last_frame = frame_count;
}
}
