#pragma once
// What the session does when a state operation ends: the message for the
// player, and after a restore the resets that let the restored picture,
// sound and input start cleanly (presentation, pacing, movie timing, input
// guard). Main thread only, at a poll point.
#include <cstddef>
#include <cstdint>

enum { SAVESTATE_QUICK_SLOT = 12 };

// Where a restore's effect lands in a unit this build does not have yet
// (the replay session, the mod runtime, dynamic resolution, the
// accelerated renderers, the netplay shell, the save-state menu): an empty
// field is skipped.
struct SavestateNotifyHooks {
    void (*replay_on_state_restore)(void);
    void (*mod_on_savestate_loaded)(void);
    void (*dynres_hold)(double seconds);
    void (*renderers_restage_vram)(void);
    void (*netplay_on_snapshot_restored)(void);
    void (*menu_note_slots_changed)(void);
};
void savestate_notify_set_hooks(const SavestateNotifyHooks* hooks);

extern "C" {

// Read by the host frame.
extern bool s_replay_guest_restored, s_replay_terminal_boundary;
extern uint64_t s_fmv_timeline_epoch;  // starts at 1; each restore moves it on

// The message of a finished save (is_load 0) or load of slot: "Quick
// saved" ... for the quick slot, "Saved slot %d" ... with slot + 1 for the
// others; cut to cap - 1 characters.
void savestate_notify_text(int is_load, int slot, int ok, char* out, size_t cap);

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int is_load, int slot, const char* reason);
void psx_frontend_on_savestate_loaded(void);
// A rewind or rollback snapshot restored: lighter than a load, it leaves
// replay, mouse, mod runtime, pacer and dynamic resolution alone.
void psx_frontend_on_rb_snap_loaded(void);

// The post-load probe ("PSX_POST_LOAD_PROBE" = "1"): the VBlanks of its
// window still to run, 300 after a load with the probe on, else 0.
int post_load_probe_window(void);
}
