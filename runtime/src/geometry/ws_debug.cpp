// The widescreen debug snapshot: scene state, angle-site and aspect-cone
// counters in one record.
#include "ws_debug.h"

#include "ws_bg2d_refill.h"
#include "ws_wide_cone.h"
#include "ws_auto_ui.h"
#include "ws_cull_sites.h"

// Gathers one record from the separate counter owners by reading them at the moment of the call.
// The record is cleared first, so a field that no source fills reads as zero and not as a stale
// value from the caller's buffer.
extern "C" void gpu_ws_get_debug(GpuWsDebug* out)
{
    if (!out)
        return;
    *out = GpuWsDebug{};
    // Runs on the cleared record and before the assignments below, so those have the last word on
    // the fields they set.
    ws_scene_debug_fill(out);
    out->bg2d_generations = g_bg2d_host_generation;
    GpuWsAspectConeTotals t{};
    gpu_ws_get_aspect_cone_totals(&t);
    out->aspect_cone_calls = t.calls;
    out->aspect_cone_43_identity = t.identity_43;
    out->aspect_cone_vanilla_keep = t.vanilla_keep;
    out->aspect_cone_visible_keep = t.visible_keep;
    out->aspect_cone_guard_keep = t.guard_keep;
    out->aspect_cone_hysteresis_keep = t.hysteresis_keep;
    out->aspect_cone_outside_reject = t.outside_reject;
    out->aspect_cone_queue_reject = t.queue_reject;
    for (int q = 0; q < 3; ++q)
        out->aspect_cone_queue_highwater[q] = t.queue_highwater[q];
    psx_ws_angle_stats(&out->angle_calls, &out->angle_43_identity, &out->angle_max_vanilla, &out->angle_max_widened);
    ws_auto_ui_counts(&out->auto_ui_candidates, &out->auto_ui_transforms);
}
