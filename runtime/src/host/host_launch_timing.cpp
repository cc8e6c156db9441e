// The process-wide launch timing ring and its plain-function face.
#include "host/host_launch_timing.h"

namespace TarnwheelV4 {

HostLaunchTimingRing& host_launch_timing_ring()
{
    // Never destroyed: scopes may close on threads that outlive main.
    static HostLaunchTimingRing* ring = new HostLaunchTimingRing;
    return *ring;
}

}  // namespace TarnwheelV4

extern "C" {

size_t host_launch_timing_snapshot(TarnwheelV4::HostLaunchTimingEvent* out, size_t capacity, uint64_t* total,
                                   uint64_t* overwritten)
{
    return TarnwheelV4::host_launch_timing_ring().snapshot(out, capacity, total, overwritten);
}

const char* host_launch_timing_stage_name(uint32_t stage)
{
    static const char* const names[] = {
        "provider_commit", "runtime_commit",   "commit",         "disc_hash",
        "prepare_resources", "media_provider", "resolve",        "overlay_verify",
        "derived_disc",    "save_state",       "build_disc_index", "overlay_worker",
        "overlay_join",    "plugin_activation", "plugin_callback", "provider_netplay_commit",
    };
    return stage < sizeof names / sizeof names[0] ? names[stage] : "unknown";
}

}  // extern "C"
