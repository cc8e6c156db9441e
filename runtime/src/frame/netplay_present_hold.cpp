// Times are the host millisecond clock; a stored time of 0 means none, so
// a present at 0 is remembered as 1. A clock that went back counts as a
// fresh start rather than a very long gap. Only the software presenter can
// show a held picture in this build.
#include "frame/netplay_present_hold.h"

#include <cmath>
#include <cstdio>

#include "frame/frame_reports.h"
#include "frame/present_cadence.h"
#include "frame/present_surface.h"
#include "frame/sw_present.h"
#include "host_sdl.h"
#include "netplay/psx_netplay_rb.h"
#include "psx_host_time.h"
#include "states/host_osd_draw.h"
#include "states/psx_netplay.h"

namespace {

// Three separate clocks: every measured present, held presents alone, and live catch-up presents.
// One does not delay another.
uint64_t s_present_last_ms;
uint64_t s_hold_last_ms;
uint64_t s_catchup_present_ms;
uint32_t s_log_sim;

uint64_t stamp(uint64_t now) { return now ? now : 1; }

}  // namespace

extern "C" {

uint32_t netplay_hold_interval_ms(double period_ms)
{
    // A NaN or infinite period becomes 0 and ends at the floor of 8, which also keeps it out of
    // the integer cast. 16.683 gives 17 and 40 gives 33.
    double p = std::isfinite(period_ms) ? std::round(period_ms) : 0.0;
    if (p < 8)
        p = 8;
    return p < 33 ? (uint32_t)p : 33u;
}

void netplay_hold_last_present_tick(void)
{
    const uint64_t now = psx_host_mono_ms();
    const uint32_t interval = netplay_hold_interval_ms(g_frame_period_ms);
    if (s_hold_last_ms && now >= s_hold_last_ms && now - s_hold_last_ms < interval)
        return;
    // Leaving here does not stamp the time, so the next call tries again at once when a picture
    // becomes available.
    if (!sdl_renderer || !sdl_texture || !s_sw_hold_valid)
        return;
    host_sdl_render_clear_black(sdl_renderer);
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
    // A held picture counts as a present too, so it ends the gap being measured.
    netplay_note_present();
    s_hold_last_ms = stamp(now);
}

int netplay_replay_catchup_should_live_present(uint32_t remaining)
{
    // Exactly 24 frames left still gives 0; 25 is the first count that may present.
    if (remaining <= 24)
        return 0;
    const uint64_t now = psx_host_mono_ms();
    if (s_catchup_present_ms && now >= s_catchup_present_ms && now - s_catchup_present_ms < 150)
        return 0;
    // Answering 1 uses up the 150 ms slot, whether or not the caller then presents.
    s_catchup_present_ms = stamp(now);
    const uint32_t sim = psx_netplay_sim_tick();
    // Logs at most once in a row for the same simulation tick.
    if (sim != s_log_sim) {
        std::fprintf(stderr, "tarnwheel: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", remaining, sim,
                     psx_netplay_rb_episode_target());
        std::fflush(stderr);
        s_log_sim = sim;
    }
    return 1;
}

void netplay_note_present(void)
{
    if (!psx_netplay_active() || !netplay_timing_on())
        return;
    const uint64_t now = psx_host_mono_ms();
    if (s_present_last_ms && now >= s_present_last_ms) {
        const uint64_t gap = now - s_present_last_ms;
        // A gap too long for 32 bits is held at the maximum instead of wrapping to a short one.
        netplay_present_gap_push(gap > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)gap);
    }
    s_present_last_ms = stamp(now);
}

void netplay_present_hold_reset(void)
{
    s_present_last_ms = s_hold_last_ms = s_catchup_present_ms = 0;
    s_log_sim = 0;
}
}
