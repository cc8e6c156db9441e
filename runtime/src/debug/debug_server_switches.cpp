// Switch-and-report views: each optionally switches a feature its owner
// keeps (data shards, the VSync-query shortcut, the warm CD route, the
// idle-loop skip) and wraps the owner's statistics in the reply; the
// report-only views do the same for the Vulkan frame timings, the game
// options and the host frame's stack profile. The meaning of each figure
// is the owner's. Only the exact values 0 and 1 switch; anything else
// only reports. Main thread only.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "debug_server_commands.h"
#include "debug_server_hooks.h"
#include "debug_server_protocol.h"
#include "dynamic/interp_diag.h"
#include "dynamic/ls_lockstep.h"
#include "dynamic/ls_shadow.h"
#include "frame/stack_profile.h"
#include "machine/data_shards.h"
#include "machine/psx_idle_skip.h"
#include "machine/psx_vsync_query_hle.h"
#include "media/cdrom.h"
#include "media/cdrom_diag.h"
#include "vk/vk_renderer.h"

namespace {

int (*s_game_options_json)(char* out, int cap);

bool switch_value(const char* json, const char* key, int* v)
{
    *v = json_get_int(json, key, -1);
    return *v == 0 || *v == 1;
}

// The owner's text, cut at the buffer: never past its end, always ended.
void owner_text(char* buf, int cap, int n)
{
    buf[n < 0 ? 0 : n >= cap ? cap - 1 : n] = 0;
}

}  // namespace

void debug_server_set_game_options_report(int (*report)(char* out, int cap)) { s_game_options_json = report; }

extern "C" {

void cmd_data_shards(int id, const char* json)
{
    int v;
    if (switch_value(json, "enable", &v))
        ds_set_enabled(v);
    char buf[1024];
    owner_text(buf, sizeof buf, ds_stats_json(buf, sizeof buf));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
}

void cmd_vsync_query_hle(int id, const char* json)
{
    int v;
    if (switch_value(json, "enable", &v))
        psx_vsync_query_hle_set_enabled(v);
    if (switch_value(json, "horizon", &v))
        psx_vsync_query_hle_set_horizon_enabled(v);
    if (switch_value(json, "extra", &v))
        psx_vsync_query_hle_set_extra_horizon_enabled(v);
    char buf[512];
    owner_text(buf, sizeof buf, psx_vsync_query_hle_stats_json(buf, sizeof buf));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
}

void cmd_warm_cd_route(int id, const char* json)
{
    int v;
    if (switch_value(json, "enable", &v))
        cdrom_warm_route_set_enabled(v);
    char buf[512];
    owner_text(buf, sizeof buf, cdrom_warm_route_stats_json(buf, sizeof buf));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, buf);
}

void cmd_idle_skip(int id, const char* json)
{
    int v;
    if (switch_value(json, "enable", &v))
        g_idle_skip_enabled = v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
                          "\"last_quantum\":%u}",
                          id, g_idle_skip_enabled, (unsigned long long)g_idle_skip_count,
                          (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

namespace {

// record_only when not negative, then the window when both ends are given
// and not negative.
void lockstep_args(const char* json, void (*record_only)(int), void (*window)(uint32_t, uint32_t))
{
    const int ro = json_get_int(json, "record_only", -1);
    if (ro >= 0)
        record_only(ro);
    const int lo = json_get_int(json, "lo", -1), hi = json_get_int(json, "hi", -1);
    if (lo >= 0 && hi >= 0)
        window((uint32_t)lo, (uint32_t)hi);
}

}  // namespace

void cmd_lockstep(int id, const char* json)
{
    char buf[4096];
    lockstep_args(json, ls_set_record_only, ls_set_window);
    owner_text(buf, sizeof buf, ls_get_diverge_json(buf, sizeof buf));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep\":%s}", id, buf[0] ? buf : "{}");
}

void cmd_lockstep_func(int id, const char* json)
{
    char buf[8192];
    lockstep_args(json, ls_func_set_record_only, ls_func_set_window);
    owner_text(buf, sizeof buf, ls_get_func_json(buf, sizeof buf));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep_func\":%s}", id, buf[0] ? buf : "{}");
}

void cmd_vk_perf(int id, const char* json)
{
    static char buf[49152];
    owner_text(buf, sizeof buf, vk_perf_json(buf, sizeof buf, json_get_int(json, "count", 60)));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, buf[0] ? buf : "{}");
}

void cmd_game_options(int id, const char*)
{
    char buf[3072];
    buf[0] = 0;
    if (s_game_options_json) {
        // The report reads the options' guest bytes, which no shadow
        // recording may take for the guest's.
        ls_suppress_begin();
        const int n = s_game_options_json(buf, sizeof buf);
        ls_suppress_end();
        owner_text(buf, sizeof buf, n);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, buf[0] ? buf : "{}");
}

void cmd_stack_profile(int id, const char*)
{
    static char buf[24576];
    owner_text(buf, sizeof buf, stack_profile_json(buf, sizeof buf));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, buf[0] ? buf : "{}");
}

void cmd_xprobe(int id, const char*)
{
    static char s_text[56000];
    const size_t n = dirty_ram_xprobe_json(s_text, sizeof s_text);
    s_text[n < sizeof s_text ? n : sizeof s_text - 1] = 0;
    // A reply is one line: the text's line breaks become blanks.
    for (char* c = s_text; *c; ++c)
        if (*c == '\n')
            *c = ' ';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, s_text[0] ? s_text : "null");
}

void cmd_xprobe_arm(int id, const char* json)
{
    const int trip = json_get_int(json, "frame_trip", 0), stk = json_get_int(json, "stk_kb", 0);
    const int warmup = json_get_int(json, "warmup", 0);
    dirty_ram_xprobe_arm(trip, stk, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, trip, stk,
                          warmup);
}

void cmd_xprobe_watch(int id, const char* json)
{
    char targets[1024];  // longer than the 511 characters a list may have, so a long one is not cut
    if (json_get_str(json, "targets", targets, sizeof targets) && std::strlen(targets) <= 511)
        dirty_ram_xprobe_watch_set(targets);
    const int count = dirty_ram_xprobe_watch_count();
    char list[768] = "";
    DebugReplyBuf r{list, sizeof list, 0};
    for (int i = 0; i < count && r.len < 744; ++i) {
        uint32_t phys = 0;
        if (!dirty_ram_xprobe_watch_get(i, &phys))
            break;
        debug_reply_put(r, "%s\"0x%08X\"", i ? "," : "", phys);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list,
                          count ? "" : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless "
                                       "of what the game calls; pass targets=0x... to watch\"");
}
}
