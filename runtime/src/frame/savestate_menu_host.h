#pragma once
// The save-state menu's logic: twelve numbered slots (0..11, shown as 1 to
// 12) and the quick slot 12 of the keyboard hotkeys, opened by the menu
// hotkey (F7) or pad shortcut 1 and driven by keys, D-pad, stick and
// Cross / Square / Circle while its pause loop holds the game. The drawing
// is states/savestate_menu's; this unit tells it the open state, the
// selected slot and the notice. Main thread only.
//
// The key that opened the menu is ignored until released, and the pad
// toggle does not close a menu it just opened until it has been seen up,
// so one press never opens and closes it. A held direction moves one slot
// at once, then one every 160 ms, wrapping.
#include <cstdint>

extern "C" {

extern int savestate_menu_open;
extern int savestate_menu_slot;
extern uint32_t savestate_menu_open_key;
extern int savestate_menu_ignore_toggle_release;
extern int savestate_menu_key_direction;

// key: the SDL key code that opened it (0 from the pad).
void savestate_menu_toggle(uint32_t opened_by_key);
void savestate_menu_close(void);
void savestate_menu_sync_overlay(void);
void savestate_menu_handle_key(uint32_t key, int32_t scancode, int mod, int repeat);
// A key up of the opening key ends its hold.
void savestate_menu_key_up(uint32_t key);
void savestate_menu_poll_nav(uint32_t now_ms);
// "1".."9" slots 0..8, "0" 9, "-" 10, "=" 11, else -1.
int savestate_menu_slot_from_key(uint32_t key);
void savestate_menu_submit(int save);
void savestate_menu_move(int delta);
// 1 when a request was made; refusals are told on screen.
int savestate_submit_slot(int slot, int save);

// The pad word (active low) and stick X of player 1 the menus read; tests
// replace it (null: the host view of seat 0's pad).
typedef void (*SavestateMenuPadFn)(uint16_t* buttons, int* stick_x);
void savestate_menu_set_pad_source(SavestateMenuPadFn fn);
void savestate_menu_host_pad(uint16_t* buttons, int* stick_x);

// Closed, first slot, latches cleared (tests).
void savestate_menu_host_reset(void);
}
