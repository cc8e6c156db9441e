/*
 * Turns a round-trip time into frame counts, by a step table for rollback and by arithmetic for
 * delay sync.
 */
#include "lobby_delay.h"

#include <algorithm>

int np_rb_delay_frames_from_rtt_ms(int rtt_ms)
{
    const int rtt = std::max(rtt_ms, 0);
    // Rollback hides small delays; there is deliberately no step of 6.
    const int frames = rtt < 50 ? 4 : rtt < 80 ? 5 : rtt < 120 ? 7 : rtt < 160 ? 8 : rtt < 200 ? 9 : 10;
    return std::clamp(frames, 4, 12);
}

int launcher_delay_sync_frames_from_rtt_ms(int rtt_ms)
{
    const int rtt = std::clamp(rtt_ms, 0, 60000);
    // Rounds up to whole frames: 100 ms gives 6999 / 1000 = 6, then 9 with the margin of 3.
    const int frames = std::max((rtt * 60 + 999) / 1000, 1);
    return std::min(frames + 3, 20);
}

int np_delay_frames_from_rtt_ms(int rtt_ms) { return launcher_delay_sync_frames_from_rtt_ms(rtt_ms); }

int np_rb_prediction_frames_from_rtt_ms(int, int delay_frames)
{
    // A delay of 7 gives 11.
    return std::clamp(std::max(delay_frames, 2) + 4, 6, 16);
}
