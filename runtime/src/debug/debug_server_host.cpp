// Host-control and session views: the netplay state, the kernel-bless
// counters, the host pause stack, synthetic key and gamepad events, the
// debug toggles, the scanline effect and the window size.
//
// Key and button events go into this process's own host event queue (the
// host frame drains them for the game window), never to another window,
// and only while external input is enabled. The scanline switch and the
// window size belong to the session, which registers them. Main thread
// only.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "debug_server_commands.h"
#include "debug_server_hooks.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "frame/host_overlay.h"
#include "host/host_mouse.h"
#include "host_input.h"
#include "input/input_gate.h"
#include "input/input_injection.h"
#include "machine/dirty_ram.h"
#include "states/psx_netplay.h"

namespace {

// Stays empty until debug_server_set_host_controls fills it. Its members may also be null one by
// one, so every command tests the pointer it is about to call and answers without it when it is
// null.
DebugHostControls s_controls;

// Gives a bare JSON literal, so the format strings take it through %s without quotes.
const char* tf(bool v) { return v ? "true" : "false"; }

// Pointer motion (window coordinates) and a wheel step, into the game
// window only; 0 without one or while external input is off.
int push_host_mouse(float x, float y, int wheel)
{
    HostSdlWindow* w = input_game_window();
    if (!psx_input_external_enabled() || !w)
        return 0;
    return host_input_push_mouse(host_sdl_window_id(w), x, y, wheel);
}

}  // namespace

void debug_server_set_host_controls(const DebugHostControls* controls)
{
    // The struct is copied, so the caller's may go away after the call, but the functions it
    // points to must stay callable. A null argument clears the controls.
    s_controls = controls ? *controls : DebugHostControls{};
}

extern "C" {

void cmd_netplay_status(int id, const char*)
{
    // These start values are what the reply shows for anything the query below leaves untouched.
    char arch[32] = "";
    int max_players = 0, players = 0;
    psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
    char stall[64] = "off";
    uint32_t tick = 0;
    int lead = 0;
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    uint32_t d_tick = 0, local = 0, remote = 0;
    const int desync = psx_netplay_input_desync(&d_tick, &local, &remote) ? 1 : 0;
    // Without a desync the tick and both hashes are sent as 0, whatever the query left in them.
    if (!desync)
        d_tick = local = remote = 0;
    char arch_esc[6 * (sizeof arch - 1) + 1], stall_esc[6 * (sizeof stall - 1) + 1];
    json_escape_string(arch_esc, sizeof arch_esc, arch);
    json_escape_string(stall_esc, sizeof stall_esc, stall);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                          "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                          "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                          id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(), arch_esc,
                          max_players, players, tick, psx_netplay_resolved_through(), stall_esc, lead, desync, d_tick,
                          local, remote);
}

void cmd_kernel_bless(int id, const char*)
{
    // The slots are read by position: the reply names c[0] to c[7] in the order of its format
    // string, so names and arguments must move together.
    uint64_t c[8] = {};
    psx_kernel_bless_stats(c);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                          "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
                          id, (unsigned long long)c[0], (unsigned long long)c[1], (unsigned long long)c[2],
                          (unsigned long long)c[3], (unsigned long long)c[4], (unsigned long long)c[5],
                          (unsigned long long)c[6], (unsigned long long)c[7]);
}

// "on" 1 pushes a pause and 0 pops one. Any other value, or none, changes nothing and just reports
// the depth. ok can be false only when a push was refused.
void cmd_host_pause(int id, const char* json)
{
    const int on = json_get_int(json, "on", -1);
    bool ok = true;
    if (on == 1)
        ok = psx_host_pause_push("debug") != 0;
    else if (on == 0)
        psx_host_pause_pop();
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, tf(ok), psx_host_pause_depth());
}

// With "down" given, one event is sent: a release for 0, a press for a positive value. Without it
// the key is tapped, and the release is sent only if the press was accepted. A refusal shows as ok
// false, not as an error reply.
void cmd_host_key(int id, const char* json)
{
    char name[64] = "";
    json_get_str(json, "name", name, sizeof name);
    const int down = json_get_int(json, "down", -1), mod = json_get_int(json, "mod", 0);
    int ok;
    if (down >= 0)
        ok = psx_debug_push_host_key(name, down != 0, mod);
    else
        ok = psx_debug_push_host_key(name, 1, mod) && psx_debug_push_host_key(name, 0, mod);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, tf(ok != 0));
}

// Works as cmd_host_key does, tap included, but carries no modifiers.
void cmd_host_button(int id, const char* json)
{
    char name[64] = "";
    json_get_str(json, "name", name, sizeof name);
    const int down = json_get_int(json, "down", -1);
    int ok;
    if (down >= 0)
        ok = psx_debug_push_host_button(name, down != 0);
    else
        ok = psx_debug_push_host_button(name, 1) && psx_debug_push_host_button(name, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, tf(ok != 0));
}

void cmd_debug_key(int id, const char*)
{
    // No debug toggles are built into this program.
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}", id);
}

// Reads the current setting, changes only what the request names and writes both values back, so
// "pct" alone keeps the switch as it was and "on" alone keeps the strength.
void cmd_scanline(int id, const char* json)
{
    float strength = 0.0f;
    int on = s_controls.get_scanlines ? s_controls.get_scanlines(&strength) : 0;
    // The defaults lie outside what the tests below accept, so a missing argument and one out of
    // range are treated alike: the old value stays.
    const int want_on = json_get_int(json, "on", -1), pct = json_get_int(json, "pct", -1000);
    if (want_on >= 0)
        on = want_on != 0;
    if (pct >= 0 && pct <= 100)
        strength = (float)pct / 100.0f;
    if (s_controls.set_scanlines)
        s_controls.set_scanlines(on, strength);
    // Read back so that the reply shows what the session now holds, not what was asked.
    if (s_controls.get_scanlines)
        on = s_controls.get_scanlines(&strength);
    // Adding 0.5 rounds to the nearest percent: a strength of 0.456 gives 46.1 and is sent as 46,
    // where plain truncation would send 45.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, on ? 1 : 0,
                          (int)(strength * 100.0f + 0.5f));
}

void cmd_window_size(int id, const char* json)
{
    // A missing size arrives as -1. No range is tested here: the registered function decides, and
    // its refusal gets the same error as having no function.
    const int w = json_get_int(json, "w", -1), h = json_get_int(json, "h", -1);
    if (!s_controls.window_size || !s_controls.window_size(w, h)) {
        send_err(id, "need a window and 64<=w,h<=16384");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void cmd_menu_host(int id, const char*)
{
    char text[768];
    // The result is the length the text needed, so a value of 768 or more means it was cut. Cut
    // text would break the JSON it is spliced into, so it is refused like a missing host.
    const int n = s_controls.menu_host_json ? s_controls.menu_host_json(text, sizeof text) : -1;
    if (n < 0 || (size_t)n >= sizeof text) {
        send_err(id, "no in-game menu host");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, text);
}

void cmd_host_mouse(int id, const char* json)
{
    // Missing coordinates count as 0, so a request with just "wheel" also carries the position
    // 0,0.
    const int x = json_get_int(json, "x", 0), y = json_get_int(json, "y", 0), wheel = json_get_int(json, "wheel", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, tf(push_host_mouse((float)x, (float)y, wheel) != 0));
}
}
