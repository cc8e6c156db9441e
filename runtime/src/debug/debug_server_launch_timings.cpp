// "host_launch_timings": the last timing scopes of the slow start-up steps
// (mod and media preparation), oldest first, in microseconds of a steady
// clock; a nested scope's time is also inside its parent's.
#include <cstdio>
#include <memory>
#include <new>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "host/host_launch_timing.h"

// Takes a copy of the events first and formats from that copy. Both buffers belong to unique_ptr,
// so each early return frees them.
extern "C" void cmd_host_launch_timings(int id, const char* json)
{
    using TarnwheelV4::HostLaunchTimingEvent;
    using TarnwheelV4::HostLaunchTimingRing;
    long long count = json_get_ll(json, "count", (long long)HostLaunchTimingRing::kCapacity);
    // Together with the next line this keeps the request between 1 and the ring's capacity, so a
    // count of 0 or less still asks for one event.
    if (count < 1) count = 1;
    if (count > (long long)HostLaunchTimingRing::kCapacity) count = (long long)HostLaunchTimingRing::kCapacity;
    // The nothrow form gives a null pointer when memory runs out, so the client gets an error
    // reply and no exception leaves a function with C linkage.
    std::unique_ptr<HostLaunchTimingEvent[]> events(new (std::nothrow) HostLaunchTimingEvent[(size_t)count]);
    if (!events) {
        send_err(id, "alloc failed");
        return;
    }
    uint64_t total = 0, overwritten = 0;
    const size_t n = host_launch_timing_snapshot(events.get(), (size_t)count, &total, &overwritten);
    // Sized from the events actually returned, not from the number asked for. With none, 512 bytes
    // remain for the text around an empty list.
    const size_t cap = n * 1536 + 512;
    std::unique_ptr<char[]> out(new (std::nothrow) char[cap]);
    if (!out) {
        send_err(id, "alloc failed");
        return;
    }
    DebugReplyBuf b{out.get(), cap, 0};
    // The new array is uninitialised, so it is made an empty string before the first append.
    out[0] = '\0';
    debug_reply_put(b,
                    "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
                    "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                    id, (unsigned)HostLaunchTimingRing::kCapacity, (unsigned long long)total,
                    (unsigned long long)overwritten);
    for (size_t i = 0; i < n; ++i) {
        const HostLaunchTimingEvent& e = events[i];
        char package[385], feature[385];
        json_escape_string(package, sizeof package, e.package_id);
        json_escape_string(feature, sizeof feature, e.feature_id);
        debug_reply_put(b,
                        "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                        "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
                        i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.scope_id,
                        (unsigned long long)e.parent_id, host_launch_timing_stage_name(e.stage),
                        (unsigned long long)e.start_us, (unsigned long long)e.duration_us, e.ok, package, feature,
                        e.labels_truncated);
    }
    debug_reply_put(b, "]}");
    debug_server_send_line(out.get());
}
