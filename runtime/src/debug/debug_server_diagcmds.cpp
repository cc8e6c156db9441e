// The diagnostics' rings as debug commands: the parity and device traces
// (dump, reset, arm), the latency ring, the present cadence and the frame
// trace. The diagnostics write the text; these wrap it with the request id.
#include "debug_server_diagcmds.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_server_protocol.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/frame_trace.h"
#include "diagnostics/latency_ring.h"
#include "diagnostics/parity_trace.h"
#include "diagnostics/video_telemetry.h"

namespace {

// 12 MiB, or 12582912 bytes: for the largest parity dump of 131072 records that is 96 bytes a
// record. Too large for a stack, hence the malloc in both dump handlers.
constexpr size_t kDumpText = 12u << 20;

// A dump text without its id becomes the reply: {"id":N, then the text
// after its opening brace.
void send_with_id(int id, const char* text)
{
    // With id 7 and the text {"ok":true} the line becomes {"id":7,"ok":true}. The comma is put in
    // unconditionally, so the text needs at least one member after its brace.
    std::string line = "{\"id\":" + std::to_string(id) + "," + (text[0] == '{' ? text + 1 : text);
    debug_server_send_line(line.c_str());
}

// Reads a 64-bit number sent as a JSON string. Base 0 accepts decimal, 0x hex and octal after a
// leading 0: "0x10" gives 16 and "010" gives 8. A missing key, an empty string, text without a
// number or one that overflows gives def.
uint64_t u64_arg(const char* json, const char* key, uint64_t def)
{
    char text[32];
    if (!json_get_str(json, key, text, sizeof text) || !text[0])
        return def;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would turn a good number into def.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    return end == text || errno ? def : (uint64_t)v;
}

}  // namespace

extern "C" {

void handle_parity_dump(int id, const char* json)
{
    long long count = json_get_ll(json, "count", 131072);
    // Clamped while still signed and 64 bits wide. Cast first, a count of -1 would become
    // 4294967295 instead of 1.
    count = count < 1 ? 1 : count > 131072 ? 131072 : count;
    const int transitions = json_get_int(json, "transitions", 0);
    char* buf = static_cast<char*>(std::malloc(kDumpText));
    if (!buf) {
        send_err(id, "oom");
        return;
    }
    if (parity_trace_dump_json(buf, kDumpText, (uint32_t)count, transitions) < 0)
        send_err(id, "oom");
    else
        send_with_id(id, buf);
    // Reached after success and failure alike. send_with_id has built its own string by then, so
    // nothing of the reply depends on buf.
    std::free(buf);
}

void handle_parity_ctl(int id, const char* json)
{
    // The reset comes before the arming, so one request with both keys starts a fresh recording.
    // The reply is read after both and shows the new state.
    if (json_get_int(json, "reset", 0))
        parity_trace_reset();
    // -1 stands for a missing key; it is neither 0 nor 1, so such a request leaves the arming
    // alone and just reports.
    const int arm = json_get_int(json, "arm", -1);
    if (arm == 0 || arm == 1)
        parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(),
                          (unsigned long long)parity_trace_total());
}

void handle_devtrace_dump(int id, const char* json)
{
    long long count = json_get_ll(json, "count", 65536);
    count = count < 1 ? 1 : count > 1048576 ? 1048576 : count;
    // The cycle bounds go through u64_arg because they span the full unsigned 64-bit range.
    // Without the keys the range is 0 to UINT64_MAX, which excludes no cycle.
    const uint64_t lo = u64_arg(json, "cyc_lo", 0), hi = u64_arg(json, "cyc_hi", UINT64_MAX);
    const int src = json_get_int(json, "src", -1);
    char* buf = static_cast<char*>(std::malloc(kDumpText));
    if (!buf) {
        send_err(id, "oom");
        return;
    }
    if (device_trace_dump_json(buf, kDumpText, count, lo, hi, src) < 0)
        send_err(id, "oom");
    else
        send_with_id(id, buf);
    std::free(buf);
}

void handle_devtrace_ctl(int id, const char* json)
{
    // Same order as in handle_parity_ctl: reset, then arm, then report.
    if (json_get_int(json, "reset", 0))
        device_trace_reset();
    const int arm = json_get_int(json, "arm", -1);
    if (arm == 0 || arm == 1)
        device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, device_trace_is_armed(),
                          (unsigned long long)device_trace_total());
}

void handle_latency(int id, const char* json)
{
    const int window = json_get_int(json, "window", 240);
    // Static, so the text stays off the stack and is overwritten by the next request. That suits
    // handlers that run one at a time on one thread.
    static char s_summary[2048];
    latency_ring_summary_json(s_summary, sizeof s_summary, window);
    if (!json_get_int(json, "raw", 0)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, s_summary);
        return;
    }
    static char s_frames[16384];
    int left = 0;
    // The count of frames that did not go into the text comes back in left and decides the
    // truncated member below.
    latency_ring_dump_json(s_frames, sizeof s_frames, json_get_int(json, "count", 120), &left);
    // The frames stay a bare array; the reply beside it says some are left out.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s%s}", id, s_summary, s_frames,
                          left > 0 ? ",\"truncated\":true" : "");
}

void handle_perf(int id, const char* json)
{
    // Holds bare "key":value members without braces, since the reply's format string supplies the
    // braces around them.
    char members[512];
    psx_video_telemetry_cadence_json((double)json_get_int(json, "window_ms", 0), json_get_int(json, "reset", 0),
                                     members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_frame_trace(int id, const char* json)
{
    // A negative max has to become 0 before the casts to uint32_t below, which would turn -1 into
    // 4294967295 frames.
    int max = json_get_int(json, "max", 240);
    if (max < 0)
        max = 0;
    // Plain JSON is the preset, and a name other than exactly "chrome" is exported that way too.
    char format[16] = "json";
    json_get_str(json, "format", format, sizeof format);
    const bool chrome = std::strcmp(format, "chrome") == 0;
    // First of two passes: a null buffer asks just for the length. The second pass must use the
    // same exporter and the same max, or the text would not match the need + 1 bytes taken for it
    // and its terminator.
    const int need = chrome ? psx_frame_trace_to_chrome_json(nullptr, 0, (uint32_t)max)
                            : psx_frame_trace_to_json(nullptr, 0, (uint32_t)max);
    if (need <= 0) {
        send_err(id, "frame trace export failed");
        return;
    }
    char* trace = static_cast<char*>(std::malloc((size_t)need + 1));
    if (!trace) {
        send_err(id, "out of memory");
        return;
    }
    if (chrome)
        psx_frame_trace_to_chrome_json(trace, need + 1, (uint32_t)max);
    else
        psx_frame_trace_to_json(trace, need + 1, (uint32_t)max);
    char esc[6 * (sizeof format - 1) + 1];
    json_escape_string(esc, sizeof esc, format);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,"
                          "\"missing\":%llu,\"format\":\"%s\",\"max\":%d,\"trace\":%s}",
                          id, psx_frame_trace_enabled(), psx_frame_trace_capacity(),
                          (unsigned long long)psx_frame_trace_committed(),
                          (unsigned long long)psx_frame_trace_dropped(), (unsigned long long)psx_frame_trace_missing(),
                          esc, max, trace);
    std::free(trace);
}
}
