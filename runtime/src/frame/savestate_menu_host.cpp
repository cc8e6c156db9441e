/*
 * Turns key events and a regular reading of pad, stick and held keys into slot moves, save or load
 * submissions and closing of the menu. Most keys act at once; a direction key only leaves a
 * pending step that the next poll consumes, so the first move and its repeats are timed in one
 * place. Both paths submit through the same function, which runs the refusal checks and closes the
 * menu only when a request was made. Opening, closing and moving each push the open state and slot
 * to the overlay.
 */
#include "frame/savestate_menu_host.h"

#include <cstdio>

#include "frame/host_shortcuts.h"
#include "host/host_keymap.h"
#include "host_input.h"
#include "input/host_pad_queries.h"
#include "input/local_mouse_host.h"
#include "input/pad_sampling.h"
#include "states/host_osd.h"
#include "states/psx_netplay.h"
#include "states/rewind.h"
#include "states/savestate_menu.h"
#include "states/savestate_requests.h"
#include "states/savestate_slots.h"

extern "C" {
int savestate_menu_open;
int savestate_menu_slot;
// Zero means no opening key is being held, and then no key is filtered.
uint32_t savestate_menu_open_key;
int savestate_menu_ignore_toggle_release;
// A pending step of -1, 0 or 1. It lets a tap shorter than the gap between two polls still move
// the selection.
int savestate_menu_key_direction;
}

namespace {

constexpr uint16_t kPadLeft = 0x0080, kPadRight = 0x0020, kPadUp = 0x0010, kPadDown = 0x0040;
constexpr uint16_t kPadCross = 0x4000, kPadCircle = 0x2000, kPadSquare = 0x8000;
constexpr uint32_t kRepeatMs = 160;

// Levels seen by the previous poll; an action fires only when its level rises from 0 to 1.
int s_prev_load, s_prev_save, s_prev_cancel, s_prev_toggle;
int s_held_dir;
uint32_t s_last_step_ms;
SavestateMenuPadFn s_pad_source;

// The word is active low, so 0xFFFF means nothing is held and a clear bit means down.
bool pressed(uint16_t word, uint16_t bit) { return !(word & bit); }

bool blocked() { return savestate_title_blocked() != 0; }

// Closes without the on-screen message, for a submit whose request was accepted.
void close_quietly()
{
    savestate_menu_open = 0;
    savestate_menu_key_direction = 0;
    savestate_menu_sync_overlay();
}

}  // namespace

extern "C" {

void savestate_menu_set_pad_source(SavestateMenuPadFn fn) { s_pad_source = fn; }

// Either output may be null. The idle values 0xFFFF and 0 are set first, so a pad that cannot be
// captured reads as untouched.
void savestate_menu_host_pad(uint16_t* buttons, int* stick_x)
{
    uint16_t b = 0xFFFF;
    int x = 0;
    if (s_pad_source) {
        s_pad_source(&b, &x);
    } else {
        PsxNetPad pad;
        if (capture_pad_slot_view(0, &pad, false, true))
            b = pad.buttons;
        x = p1_host_axis_value(nullptr, 0);
    }
    if (buttons)
        *buttons = b;
    if (stick_x)
        *stick_x = x;
}

// The game-mode notice wins over the netplay one, and null is passed when neither applies. Any
// change to the open state or the slot has to be followed by this call to become visible.
void savestate_menu_sync_overlay(void)
{
    const char* notice = nullptr;
    if (blocked())
        notice = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
    else if (psx_netplay_active() && !psx_netplay_is_host())
        notice = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
    psx_savestate_menu_set_unavailable(notice);
    psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
}

void savestate_menu_toggle(uint32_t opened_by_key)
{
    // Done before the rewind check, so the mouse is reset even when the menu does not open.
    psx_local_mouse_reset();
    if (psx_rewind_is_open())
        return;
    if (savestate_menu_open) {
        savestate_menu_close();
        return;
    }
    // The slot is left alone, so the menu reopens on the one selected last.
    savestate_menu_open = 1;
    savestate_menu_ignore_toggle_release = 1;
    savestate_menu_open_key = opened_by_key;
    savestate_menu_key_direction = 0;
    savestate_menu_sync_overlay();
}

void savestate_menu_close(void)
{
    close_quietly();
    host_osd_push("Save states closed", 800);
}

int savestate_menu_slot_from_key(uint32_t key)
{
    if (key >= '1' && key <= '9')
        return (int)(key - '1');
    if (key == '0')
        return 9;
    if (key == '-')
        return 10;
    if (key == '=')
        return 11;
    return -1;
}

void savestate_menu_handle_key(uint32_t key, int32_t scancode, int mod, int repeat)
{
    // Dropping repeats makes a held key submit once; dropping the opening key keeps its own hold
    // from reaching the close test below.
    if (repeat || (savestate_menu_open_key && key == savestate_menu_open_key))
        return;
    const int slot = savestate_menu_slot_from_key(key);
    // A slot key only selects; loading or saving takes a second key.
    if (slot >= 0) {
        savestate_menu_slot = slot;
        savestate_menu_sync_overlay();
        return;
    }
    if (host_keymap_match_event(HOST_KEYMAP_SAVE_STATE_MENU, (int32_t)key, scancode, (uint16_t)mod) ||
        key == HOST_KEY_ESCAPE || key == HOST_KEY_BACKSPACE) {
        savestate_menu_close();
    } else if (key == HOST_KEY_RETURN || key == HOST_KEY_SPACE) {
        // Return or Space alone loads; with Shift held it saves.
        savestate_menu_submit((mod & HOST_MOD_SHIFT) ? 1 : 0);
    } else if (key == 'l') {
        savestate_menu_submit(0);
    } else if (key == 's') {
        savestate_menu_submit(1);
    } else if (key == HOST_KEY_RIGHT || key == HOST_KEY_DOWN) {
        savestate_menu_key_direction = 1;
    } else if (key == HOST_KEY_LEFT || key == HOST_KEY_UP) {
        savestate_menu_key_direction = -1;
    }
}

void savestate_menu_key_up(uint32_t key)
{
    if (savestate_menu_open_key && key == savestate_menu_open_key)
        savestate_menu_open_key = 0;
}

void savestate_menu_poll_nav(uint32_t now_ms)
{
    uint16_t word = 0xFFFF;
    int stick_x = 0;
    savestate_menu_host_pad(&word, &stick_x);
    // Without input focus the pointer stays null and the lambda below reports every key as up,
    // leaving the pad in charge.
    const uint8_t* keys = host_hotkey_input_focused() ? host_input_keyboard_state() : nullptr;
    const auto key = [&](int sc) { return keys && keys[sc]; };
    // Taken and cleared in one go, so one key event gives at most one step.
    const int pending = savestate_menu_key_direction;
    savestate_menu_key_direction = 0;
    const bool prev = pending < 0 || key(HOST_SCAN_LEFT) || key(HOST_SCAN_UP) || pressed(word, kPadLeft) ||
                      pressed(word, kPadUp) || stick_x < -16000;
    const bool next = pending > 0 || key(HOST_SCAN_RIGHT) || key(HOST_SCAN_DOWN) || pressed(word, kPadRight) ||
                      pressed(word, kPadDown) || stick_x > 16000;

    const int toggle = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
    int cancel = pressed(word, kPadCircle);
    // While the opening press is still held, the toggle cannot cancel, but Circle still can.
    if (savestate_menu_ignore_toggle_release) {
        if (!toggle)
            savestate_menu_ignore_toggle_release = 0;
    } else if (toggle && !s_prev_toggle) {
        cancel = 1;  // a fresh press of the toggle closes the menu
    }
    s_prev_toggle = toggle;

    const int load = pressed(word, kPadCross), save = pressed(word, kPadSquare);
    const bool load_rise = load && !s_prev_load, save_rise = save && !s_prev_save, cancel_rise = cancel && !s_prev_cancel;
    s_prev_load = load;
    s_prev_save = save;
    s_prev_cancel = cancel;
    // When several buttons rise in the same poll, load wins over save and save over close.
    if (load_rise)
        savestate_menu_submit(0);
    else if (save_rise)
        savestate_menu_submit(1);
    else if (cancel_rise)
        savestate_menu_close();
    // A close or an accepted submit above has ended the menu, so the direction must not move the
    // slot any more.
    if (!savestate_menu_open)
        return;

    // With both directions held, next wins.
    const int dir = next ? 1 : prev ? -1 : 0;
    if (dir == 0) {
        s_held_dir = 0;
        return;
    }
    // A new direction steps at once and restarts the repeat clock; letting go clears it, so
    // tapping is not limited by the repeat time.
    if (dir != s_held_dir) {
        s_held_dir = dir;
        s_last_step_ms = now_ms;
        // The unsigned difference survives the wrap of the millisecond counter: from 0xFFFFFFF0 to
        // 0x90 it is 160, which is due.
        savestate_menu_move(dir);
    } else if (now_ms - s_last_step_ms >= kRepeatMs) {
        s_last_step_ms = now_ms;
        savestate_menu_move(dir);
    }
}

void savestate_menu_move(int delta)
{
    // The remainder keeps the sign of its left side: slot 0 with delta -1 gives -1, and adding the
    // twelve slots makes it 11.
    int s = (savestate_menu_slot + delta) % SAVESTATE_MENU_SLOTS;
    if (s < 0)
        s += SAVESTATE_MENU_SLOTS;
    savestate_menu_slot = s;
    savestate_menu_sync_overlay();
}

void savestate_menu_submit(int save)
{
    // A refusal leaves the menu open, so another slot can be chosen.
    if (savestate_submit_slot(savestate_menu_slot, save) && savestate_menu_open)
        close_quietly();
}

// The first check that fails shows its message and returns 0, before any request is made.
int savestate_submit_slot(int slot, int save)
{
    if (blocked()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return 0;
    }
    if (slot == SAVESTATE_QUICK_SLOT && psx_netplay_active()) {
        host_osd_push("Use the Save states menu during netplay", 1800);
        return 0;
    }
    // Only a load needs existing data; a save may go to an empty slot.
    if (!save && !savestate_slot_exists(slot)) {
        char msg[48];
        if (slot == SAVESTATE_QUICK_SLOT)
            std::snprintf(msg, sizeof msg, "No quick save exists");
        else
            std::snprintf(msg, sizeof msg, "Slot %d is empty", slot + 1);
        host_osd_push(msg, 1200);
        return 0;
    }
    if (!save)
        savestate_input_guard_arm();
    if (psx_netplay_active()) {
        // Only the netplay host may act, and this build has no engine to ask.
        host_osd_push("Save states are host-only in netplay", 1500);
        return 0;
    }
    return save ? savestate_request_save(slot) : savestate_request_load(slot);
}

// The overlay is not told here; it keeps its last state until the next sync.
void savestate_menu_host_reset(void)
{
    savestate_menu_open = savestate_menu_slot = 0;
    savestate_menu_open_key = 0;
    savestate_menu_ignore_toggle_release = savestate_menu_key_direction = 0;
    s_prev_load = s_prev_save = s_prev_cancel = s_prev_toggle = 0;
    s_held_dir = 0;
    s_last_step_ms = 0;
    s_pad_source = nullptr;
}
}
