// One report over the cadence, fast-forward and SPU shadow state; the
// owners keep the values.
#include "frame/display_timing.h"

#include <cstdio>

#include "frame/host_shortcuts.h"
#include "frame/present_cadence.h"
#include "gl/gl_present.h"
#include "host/host_json_cut.h"
#include "media/psx_video_timing.h"
#include "media/spu_shadow.h"

extern "C" {

int psx_display_timing_json(char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    char swaps[2048];
    // Without swap data the string is empty, and the report still carries a well-formed
    // "swaps":{}.
    if (gl_renderer_swap_timing_json(swaps, (int)sizeof swaps) <= 0)
        swaps[0] = 0;
    SpuShadowInfo spu{};
    spu_shadow_get_info(&spu);
    // A frame period of zero gives a pacer rate of 0 instead of a division by zero; 20 ms gives 50
    // Hz. The return value is the length the whole text needs, even when out is too small for it.
    const int n = std::snprintf(
        out, (size_t)cap,
        "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,"
        "\"swap_requested\":%d,\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,"
        "\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,\"spu_hq_level_ratio\":%.6f,"
        "\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,\"fast_forward_toggle_mode\":%d,\"swaps\":{%s}",
        psx_video_timing_is_pal() ? 1 : 0, guest_video_standard_hz(),
        g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 0.0, g_host_refresh_hz, g_video_vsync,
        present_effective_swap_interval(), present_vsync_owns_cadence(), s_presentation_fast_forward, spu.enabled,
        spu.proven, (unsigned long long)spu.pauses, (double)spu.last_r, (double)spu.last_ratio, (double)spu.gain,
        manual_fast_forward_multiplier(), g_fast_forward_toggle_mode ? 1 : 0, swaps);
    if (n < 0)
        return 0;
    // With n equal to cap the last character has already been lost to the terminator, so only n <
    // cap is a whole report. Otherwise out holds cap - 1 characters, and the cut text is closed at
    // a member before its length is returned.
    return n < cap ? n : (int)host_json_close_cut_members(out, (size_t)cap, (size_t)cap - 1, 0);
}
}
