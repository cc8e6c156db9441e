// Disc tray and load-speed commands: the tray log, disc swap and lid
// cycle through the tray service (which validates, logs and tells the
// host), the instant-load rate, the read bursts, the turbo-loads switch
// and the sound discard while it runs, and the load-transition ring.
//
// Swaps and reinserts take effect between guest instructions: these
// commands run on the main thread with the drive and the tray service.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "dispatch/psx_fntrace.h"
#include "frame/host_audio_out.h"
#include "frame/host_frame.h"
#include "frame/present_rings.h"
#include "frame/turbo_load_frame.h"
#include "media/cdrom.h"
#include "states/disc_tray.h"
#include "states/runtime_menu.h"

namespace {

using Buf = DebugReplyBuf;


// An integer argument: 1 and *out when present and numeric.
int get_ll(const char* json, const char* key, long long* out)
{
    // The value is taken as text and parsed with base 0, so decimal and 0x forms both work. Digits
    // followed by other characters count up to the first one that does not fit.
    char text[32];
    if (!json_get_str(json, key, text, sizeof text))
        return 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    // Nothing was parsed, so the caller's value stays untouched. That is how arg below keeps its
    // default.
    if (end == text)
        return 0;
    *out = v;
    return 1;
}

// A missing key and one that is not a number both give the default. A command that must tell a
// missing value from a given one calls get_ll directly.
long long arg(const char* json, const char* key, long long def)
{
    long long v = def;
    get_ll(json, key, &v);
    return v;
}

// Brings a client's 64-bit number into range before it is narrowed to int or uint32_t, where a
// large value could otherwise turn into an unrelated small one. It needs lo to be no greater than
// hi.
long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

extern "C" {

void cmd_disc_tray_log(int id, const char*)
{
    const PsxDiscTrayEvent* ev = nullptr;
    const uint64_t total = psx_disc_tray_log(&ev);
    // The log is a ring, so once the total exceeds its size only the last PSX_DISC_TRAY_LOG_SIZE
    // events remain, and the walk starts at the oldest of them.
    const uint64_t first = total > PSX_DISC_TRAY_LOG_SIZE ? total - PSX_DISC_TRAY_LOG_SIZE : 0;
    // Static to keep 12 KB off the stack. The buffer is shared between calls, which works because
    // commands run on the main thread one after another.
    static char out[12 << 10];
    Buf b{out, sizeof out, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    // Event n sits in slot n modulo the log size. A null log gives an empty list, even if the
    // total is not 0.
    for (uint64_t n = first; ev && n < total; ++n) {
        const PsxDiscTrayEvent& e = ev[n % PSX_DISC_TRAY_LOG_SIZE];
        debug_reply_put(b, "%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,\"result\":\"%s\","
               "\"rewind_dropped\":%d}",
            n > first ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle,
            psx_disc_tray_origin_name(e.origin), e.requested, e.from_disc, e.to_disc, psx_disc_tray_result_name(e.result),
            e.rewind_dropped);
    }
    debug_reply_put(b, "]}");
    debug_server_send_line(out);
}

// An n of 0, or none, only lists the roster and the mounted disc. Any other n asks the tray
// service for a swap first, so the list shows the state after it.
void cmd_disc_select(int id, const char* json)
{
    const long long n = arg(json, "n", 0);
    const int count = cdrom_disc_roster_count();
    if (count == 0) {
        send_err(id, "no multi-disc roster registered");
        return;
    }
    bool ok = true;
    // The bounds are symmetric, so the value fits an int and can also be negated. A refused swap
    // makes ok false, but the roster is still sent.
    if (n != 0)
        ok = psx_disc_tray_cycle((int)clamp_ll(n, -0x7FFFFFFF, 0x7FFFFFFF), 3) == 0;
    // Each path escaped grows at most sixfold (a byte as \u00XX): room for
    // every path whole, so none is cut or left out.
    size_t bytes = 256;
    // Six bytes for each path byte, plus 4 for the comma and quotes, on top of 256 for the fixed
    // text. A path of 10 bytes gets 64. The loop that writes the list must visit the same paths,
    // or the sum no longer holds.
    for (int i = 1; i <= count; ++i) {
        const char* path = cdrom_disc_roster_path(i);
        bytes += 6 * std::strlen(path ? path : "") + 4;
    }
    Buf b{static_cast<char*>(std::malloc(bytes)), bytes, 0};
    // The swap has already been requested by this point, so an "oom" reply does not mean the disc
    // is unchanged.
    if (!b.p) {
        send_err(id, "oom");
        return;
    }
    debug_reply_put(b, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, ok ? "true" : "false", count,
        cdrom_disc_selected());
    for (int i = 1; i <= count; ++i) {
        const char* path = cdrom_disc_roster_path(i);
        debug_reply_put(b, "%s\"", i > 1 ? "," : "");
        // The escaped text is written straight into the buffer, past debug_reply_put, so len has
        // to be moved on by hand. Otherwise the closing quote would overwrite the path.
        json_escape_string(b.p + b.len, b.left(), path ? path : "");
        b.len += std::strlen(b.p + b.len);
        debug_reply_put(b, "\"");
    }
    debug_reply_put(b, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
        (unsigned)cdrom_mounted_sector_count(), (int)cdrom_mounted_track_count());
    debug_server_send_line(b.p);
    std::free(b.p);
}

void cmd_cd_reinsert(int id, const char*)
{
    // A step of 0 cycles the tray without choosing another disc. The service reports success as 0.
    const int r = psx_disc_tray_cycle(0, 4);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, r == 0 ? "true" : "false",
                          cdrom_has_disc() ? "true" : "false");
}

void cmd_cdrom_instant_rate(int id, const char* json)
{
    long long n = 0;
    // Calls get_ll and not arg, because a missing n only reports the rate while an n of 0 is
    // refused.
    if (get_ll(json, "n", &n)) {
        // A rate of 0 or below would stall instant loads; it is not a rate.
        if (n < 1) {
            send_err(id, "n must be 1..4096");
            return;
        }
        // A rate above 4096 is lowered, not refused: 5000 sets 4096. The reply reads the rate
        // back, so it shows the value in force.
        cdrom_set_instant_rate((int)clamp_ll(n, 1, 4096));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void cmd_cdrom_bursts(int id, const char* json)
{
    // The upper limit must match the size of rec below, since count is handed over as its
    // capacity.
    const uint32_t count = (uint32_t)clamp_ll(arg(json, "count", 32), 1, 128);
    CdBurstRecord rec[128];
    const uint32_t n = cdrom_get_bursts(rec, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    // The second test keeps the loop inside rec even if the returned number were larger than the
    // count asked for.
    for (uint32_t i = 0; i < n && i < count; ++i) {
        const CdBurstRecord& r = rec[i];
        // Both end frames belong to the burst, hence the + 1: frames 100 to 104 make 5. Each send
        // is one piece of the reply, and the closing brackets follow after the loop.
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                              "\"divisor\":%u}",
                              i ? "," : "", r.start_frame, r.end_frame, r.end_frame - r.start_frame + 1,
                              (unsigned long long)(r.end_ms - r.start_ms), r.sectors, r.rate, r.divisor);
    }
    debug_server_send_line("]}\n");
}

void cmd_turbo_loads(int id, const char* json)
{
    // The default of -1 is neither 0 nor 1, so a request without n changes nothing and only
    // reports.
    const long long n = arg(json, "n", -1);
    if (n == 0 || n == 1)
        turbo_load_frame_set_enabled((int)n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}\n",
                          id, turbo_load_frame_enabled(), cdrom_load_in_progress(), fntrace_is_game_started(),
                          (unsigned long long)turbo_load_frame_turbo_frames());
}

void cmd_turbo_audio_sink(int id, const char* json)
{
    // Switches as cmd_turbo_loads does, but by writing the flag directly. The reply gives enabled
    // and active separately, as they are two different variables.
    const long long n = arg(json, "n", -1);
    if (n == 0 || n == 1)
        g_turbo_audio_sink_enabled = (int)n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                          g_turbo_audio_sink_enabled, g_turbo_audio_sink_active,
                          (unsigned long long)g_turbo_audio_sink_frames);
}

void cmd_load_transitions(int id, const char* json)
{
    const uint64_t count = (uint64_t)clamp_ll(arg(json, "count", 128), 1, 512);
    const uint64_t total = load_transition_total();
    // A total of 600 with a count of 128 starts at 472. When the count covers the whole total, the
    // walk starts at 0 and no subtraction can wrap.
    const uint64_t start = count < total ? total - count : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    int n = 0;
    for (uint64_t s = start; s < total; ++s) {
        LoadTransitionEntry e;
        // An entry that can no longer be fetched is passed over. The comma therefore depends on n,
        // which counts only the entries sent, and not on s.
        if (!load_transition_get(s, &e))
            continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                              n++ ? "," : "", (unsigned long long)s, e.frame, e.host_ms, e.read_active, e.load_active,
                              e.turbo_active, e.load_run);
    }
    debug_server_send_line("]}\n");
}

// Drives the runtime menu as a player would and reports it with the tray.
void cmd_runtime_menu(int id, const char* json)
{
    // The preset op matches no action below and leaves ok at 1, so it only reports. An unknown op
    // sets ok to 0, but the state is still sent.
    char op[32] = "status";
    json_get_str(json, "op", op, sizeof op);
    int ok = 1;
    if (!std::strcmp(op, "open")) {
        ok = psx_runtime_menu_open();
    } else if (!std::strcmp(op, "close")) {
        psx_runtime_menu_close();
    } else if (!std::strcmp(op, "select")) {
        ok = psx_runtime_menu_select_disc((int)arg(json, "n", 0));
    } else if (!std::strcmp(op, "insert")) {
        ok = psx_runtime_menu_insert();
    } else if (!std::strcmp(op, "input")) {
        const long long button = arg(json, "button", -1);
        // Only buttons 0 to 6 reach the menu. A missing button becomes -1 and is refused here.
        ok = button >= 0 && button <= 6;
        if (ok)
            psx_runtime_menu_input((int)button, 0);
    } else if (std::strcmp(op, "status") != 0) {
        ok = 0;
    }
    const PsxDiscTrayEvent* log = nullptr;
    const uint64_t events = psx_disc_tray_log(&log);
    // The newest event is number events - 1, found in its ring slot. With no events the result is
    // 0, so last_result has to be read together with tray_events.
    const int last = events && log ? log[(events - 1) % PSX_DISC_TRAY_LOG_SIZE].result : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
                          "\"last_result\":%d}",
                          id, ok ? "true" : "false", psx_runtime_menu_is_open() ? "true" : "false",
                          psx_runtime_menu_selected_disc(), psx_disc_tray_mounted_disc(), (unsigned long long)events, last);
}
}
