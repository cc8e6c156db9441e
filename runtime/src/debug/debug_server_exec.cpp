// Execution control commands: pause/continue/step at VBlank (behind the
// PSX_X_DEBUG_PAUSE switch), save-state requests, turbo, the one-shot
// dirty-RAM break range and quit.
#include "debug_server_exec.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "cpu_state.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "debug_server_hooks.h"
#include "debug_server_protocol.h"
#include "psx_bios_dispatch.h"
#include "diagnostics/diag_stamps.h"
#include "states/psx_netplay.h"
#include "states/savestate_requests.h"

namespace {

int s_pause_enabled = -1;
volatile int s_paused;
int s_step_count;
volatile int s_turbo_enabled;
volatile int s_dirty_break_active;
uint32_t s_dirty_break_lo, s_dirty_break_hi;
uint64_t s_dirty_break_hits;
int s_dirty_break_held;
uint32_t s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2,
    s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;

const char* tf(int v) { return v ? "true" : "false"; }

}  // namespace

extern "C" {

int pause_enabled(void)
{
    if (s_pause_enabled < 0) {
        const char* v = std::getenv("PSX_X_DEBUG_PAUSE");
        s_pause_enabled = v && v[0] == '1';
        std::fprintf(stderr, "[debug] pause/step commands %s (PSX_X_DEBUG_PAUSE)\n", s_pause_enabled ? "ON" : "OFF");
    }
    return s_pause_enabled;
}

int debug_server_pause_gate_vblank(void)
{
    pause_enabled();
    if (!s_paused)
        return 0;
    while (s_paused && s_step_count <= 0) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!s_paused)
        return 0;
    return --s_step_count;
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled ? 1 : 0; }

namespace {
// A hit holds the guest at the next VBlank when the hold is switched on.
void ram_entry_watch(CPUState* cpu, uint32_t target)
{
    if (debug_server_dirty_break_maybe_pause(target, cpu) && pause_enabled()) {
        s_paused = 1;
        s_step_count = 0;
        s_dirty_break_held = 1;
    }
    if (!s_dirty_break_active && !debug_cyc_watch_armed())
        g_psx_ram_entry_watch = nullptr;
}
}  // namespace

void debug_ram_entry_watch_update(void)
{
    g_psx_ram_entry_watch = s_dirty_break_active || debug_cyc_watch_armed() ? ram_entry_watch : nullptr;
}

int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu)
{
    debug_cyc_watch_note(target & 0x1FFFFFFFu);
    if (!s_dirty_break_active || target < s_dirty_break_lo || target >= s_dirty_break_hi)
        return 0;
    s_dirty_break_active = 0;
    ++s_dirty_break_hits;
    s_dirty_break_target = target;
    s_dirty_break_ra = cpu ? cpu->gpr[31] : 0;
    s_dirty_break_a0 = cpu ? cpu->gpr[4] : 0;
    s_dirty_break_a1 = cpu ? cpu->gpr[5] : 0;
    s_dirty_break_a2 = cpu ? cpu->gpr[6] : 0;
    s_dirty_break_a3 = cpu ? cpu->gpr[7] : 0;
    s_dirty_break_sp = cpu ? cpu->gpr[29] : 0;
    s_dirty_break_frame = (uint32_t)s_frame_count;
    return 1;
}

void cmd_pause(int id, const char*)
{
    if (!pause_enabled()) {
        send_err(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                     "synthesizing a snapshot");
        return;
    }
    s_paused = 1;
    s_step_count = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"paused\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

void cmd_continue(int id, const char*)
{
    if (!pause_enabled()) {
        send_err(id, "continue is removed (pause is removed; nothing to resume)");
        return;
    }
    s_paused = 0;
    s_step_count = 0;
    s_dirty_break_held = 0;
    send_ok(id);
}

void cmd_step(int id, const char* json)
{
    if (!pause_enabled()) {
        send_err(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                     "synchronously");
        return;
    }
    const int n = json_get_int(json, "frames", 1);
    if (n < 1 || n > 100000) {
        send_err(id, "frames must be 1..100000");
        return;
    }
    s_step_count = n;
    s_paused = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frames\":%d,\"frame\":%llu}", id, n, (unsigned long long)s_frame_count);
}

void cmd_run_to_frame(int id, const char*)
{
    send_err(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

void cmd_savestate(int id, const char* json)
{
    const int slot = json_get_int(json, "slot", -1);
    if (slot < 0) {
        send_err(id, "missing slot");
        return;
    }
    if (slot >= 12) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id, slot, 11);
        return;
    }
    char op[16];
    if (!json_get_str(json, "op", op, sizeof op)) {
        send_err(id, "missing op");
        return;
    }
    const bool save = std::string_view(op) == "save";
    if (!save && std::string_view(op) != "load") {
        send_err(id, "op must be save|load");
        return;
    }
    int ok;
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) {
            send_err(id, "savestate refused (netplay guest; host-only)");
            return;
        }
        ok = save ? savestate_request_save_protocol(slot) : savestate_request_load_protocol(slot);
    } else {
        ok = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    if (!ok) {
        send_err(id, "savestate request refused (check safe restore context, slot, configuration and netplay host)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void cmd_savestate_status(int id, const char*)
{
    char members[256];
    const int n = savestate_status_json(members, sizeof members);
    if (n <= 0 || (size_t)n >= sizeof members) {
        send_ok(id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_turbo(int id, const char* json)
{
    int v = json_get_int(json, "enabled", -1);
    if (v < 0)
        v = json_get_int(json, "on", -1);
    if (v < 0) {
        send_err(id, "missing enabled");
        return;
    }
    s_turbo_enabled = v != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, (int)s_turbo_enabled);
}

void cmd_turbo_state(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, (int)s_turbo_enabled);
}

void cmd_dirty_break_range(int id, const char* json)
{
    uint32_t lo, hi;
    if (!json_get_addr(json, "lo", &lo)) {
        send_err(id, "missing lo");
        return;
    }
    if (!json_get_addr(json, "hi", &hi)) {
        send_err(id, "missing hi");
        return;
    }
    if (hi <= lo) {
        send_err(id, "invalid range");
        return;
    }
    s_dirty_break_lo = lo;
    s_dirty_break_hi = hi;
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = s_dirty_break_a2 =
        s_dirty_break_a3 = s_dirty_break_sp = s_dirty_break_frame = 0;
    s_dirty_break_active = 1;
    s_dirty_break_held = 0;
    debug_ram_entry_watch_update();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_clear(int id, const char*)
{
    s_dirty_break_active = 0;
    debug_ram_entry_watch_update();
    send_ok(id);
}

void cmd_dirty_break_state(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":%s}",
                          id, tf(s_dirty_break_active), s_dirty_break_lo, s_dirty_break_hi,
                          (unsigned long long)s_dirty_break_hits, s_dirty_break_target, s_dirty_break_ra,
                          s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp,
                          s_dirty_break_frame, tf(s_dirty_break_held && s_paused));
}

void cmd_quit(int id, const char*)
{
    send_ok(id);
    debug_server_quit_after_reply();
}
}
