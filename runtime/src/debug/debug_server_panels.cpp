// The save-state and rewind reports: whether a save state could be taken
// now, rewind's state, the two panels' state, and either panel written out
// as a PNG. Main thread, with the panels' owners.
#include <cstdint>
#include <cstring>
#include <string>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "debug_server_shots.h"
#include "machine/psx_irq.h"
#include "machine/psx_mod_state.h"
#include "states/rewind.h"
#include "states/savestate_menu.h"

namespace {

// Answers debug commands by reading the save-state, rewind and panel state and sending back one
// JSON line that carries the request id. The three status commands take no arguments and build
// their reply in a single formatted send, with flags spelled as JSON booleans. The image command
// has more steps: it checks its arguments, resolves the path, fetches the panel's pixels and
// writes the PNG. It answers success only after the write, and every earlier failure sends one
// error and returns.
const char* tf(int v) { return v ? "true" : "false"; }

}  // namespace

extern "C" {

void cmd_snapshot_status(int id, const char*)
{
    // Read once, so the address in the reply is the same one the safe verdict was asked about.
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,"
                          "\"pc\":\"0x%08X\",\"safe\":%s}",
                          id, tf(psx_mod_function_entry_active()), psx_snapshot_host_call_depth(),
                          psx_irq_resume_context_snapshot_site(), pc, tf(psx_irq_resume_context_snapshot_safe_at(pc)));
}

void cmd_rewind_status(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u,"
                          "\"hd_residency_bytes\":%u}\n",
                          id, tf(psx_rewind_enabled()), tf(psx_rewind_is_open()), tf(psx_rewind_title_blocked()),
                          psx_rewind_snap_count(), (unsigned)psx_rewind_hd_residency_bytes());
}

void cmd_overlay_status(int id, const char*)
{
    int open = 0, slot = 0, unavailable = 0;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,"
                          "\"rewind_open\":%s,\"rewind_blocked\":%s}",
                          id, tf(open), slot, tf(unavailable), tf(psx_rewind_is_open()), tf(psx_rewind_title_blocked()));
}

void cmd_overlay_image(int id, const char* json)
{
    char panel[32], path[1024];
    if (!json_get_str(json, "panel", panel, sizeof panel) || !json_get_str(json, "path", path, sizeof path)) {
        send_err(id, "panel and path required");
        return;
    }
    // strcmp gives 0 on a match, so past the next check a false saves can only mean the rewind
    // panel.
    const bool saves = !std::strcmp(panel, "save_states");
    if (!saves && std::strcmp(panel, "rewind")) {
        send_err(id, "panel must be save_states or rewind");
        return;
    }
    // The client names a file the server writes: the same rule as every
    // other file a command writes.
    const std::string full = debug_server_client_path(path);
    if (full.empty()) {
        send_err(id, "bad path");
        return;
    }
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    const int shown = saves ? psx_savestate_menu_overlay_image(&px, &w, &h) : psx_rewind_overlay_image(&px, &w, &h);
    // One error covers a panel that is not shown, missing pixels and a size outside 1 to 2048:
    // 2048 is accepted, 2049 is refused, and no file is written.
    if (!shown || !px || w < 1 || w > 2048 || h < 1 || h > 2048) {
        send_err(id, "overlay is not open");
        return;
    }
    // A null result means the file was written. Otherwise the exact text "alloc failed" selects
    // the allocation error and any other text the write error, so that wording must stay in step
    // with the writer.
    if (const char* err = debug_write_argb_png(full.c_str(), px, w, h)) {
        send_err(id, std::strcmp(err, "alloc failed") ? "overlay PNG write failed" : "overlay allocation failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}
}
