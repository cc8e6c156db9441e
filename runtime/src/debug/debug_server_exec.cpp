// Execution control commands: pause/continue/step at VBlank (behind the
// PSX_X_DEBUG_PAUSE switch), save-state requests, turbo, the one-shot
// dirty-RAM break range and quit.
#include "debug_server_exec.h"
#include "debug_server_hold.h"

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
#include "diagnostics/diag_stamps.h"
#include "states/psx_netplay.h"
#include "states/savestate_requests.h"

namespace {

// Lets a client hold, step and speed up the guest and request save states. The commands only set
// flags or file requests: s_paused and s_step_count act when the host frame next enters
// debug_server_pause_gate_vblank, and turbo is read through its getter. While the gate holds, it
// keeps polling the server, and that is how the continue or step that ends the hold can arrive.
volatile int s_turbo_enabled;

}  // namespace

extern "C" {


int debug_server_pause_gate_vblank(void)
{
    pause_enabled();
    if (!s_paused)
        return 0;
    // Polling inside the loop is essential, since the commands that release the hold are served
    // from here. The sleep keeps the wait from spinning a core.
    while (s_paused && s_step_count <= 0) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A continue received during the hold clears the pause, so no step is consumed.
    if (!s_paused)
        return 0;
    // Uses up one step and returns how many remain. After a step of 3 the gate returns 2, 1 and 0
    // on successive frames, and the next frame holds again.
    return --s_step_count;
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled ? 1 : 0; }




void cmd_pause(int id, const char*)
{
    if (!pause_enabled()) {
        send_err(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                     "synthesizing a snapshot");
        return;
    }
    s_paused = 1;
    // Drops steps left from an earlier request; otherwise the guest would run those frames before
    // holding.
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
    // Works on a running guest as well: it runs n more frames and then holds. The reply goes out
    // at once, not after the frames have run.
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
    // The default -1 makes a missing slot and a negative one the same error; valid slots are 0 to
    // 11.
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
    // In a netplay session only the host may ask, and its request takes the protocol variants
    // instead of the local ones.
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
    // Confirms that the request was accepted, which is all the return value tells.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void cmd_savestate_status(int id, const char*)
{
    char members[256];
    const int n = savestate_status_json(members, sizeof members);
    // A length at or past the buffer size means the text was cut. A plain ok is sent then, as cut
    // members would break the JSON.
    if (n <= 0 || (size_t)n >= sizeof members) {
        send_ok(id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_turbo(int id, const char* json)
{
    int v = json_get_int(json, "enabled", -1);
    // "on" is a second name for the argument, consulted when "enabled" is absent or negative.
    if (v < 0)
        v = json_get_int(json, "on", -1);
    if (v < 0) {
        send_err(id, "missing enabled");
        return;
    }
    // Stored as 0 or 1, so a request with 5 reads back as 1.
    s_turbo_enabled = v != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, (int)s_turbo_enabled);
}

void cmd_turbo_state(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, (int)s_turbo_enabled);
}


void cmd_quit(int id, const char*)
{
    // The reply is sent before the quit is requested, so that the client still gets its answer.
    send_ok(id);
    debug_server_quit_after_reply();
}
}
