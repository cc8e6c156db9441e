#pragma once
// Player 1's pad shortcut bindings and their test: rewind (shortcut 0),
// the save-state menu (1), fast forward while held (2) and locked fast
// forward (3), and the Back + Left stick chord of the runtime menu. The
// fast-forward pair is polled here; the menu shortcuts in host_events.
// Each acts on its rising edge.
//
// A binding (hotkey_pad_binding_valid) counts only with Back held, except
// a chord of several buttons; a single-button chord of a shortcut a mod
// made direct counts alone, and its button is then withheld from the game
// (g_p1_claimed_buttons) until released, even if the shortcut stops being
// direct meanwhile. Player 1's buttons come from the host pad layer when
// it is active (its pad word turned back into SDL button codes), else
// from player 1's open gamepad. Main thread only.
#include <cstdint>

extern "C" {

extern int g_hotkey_pad_rewind;
extern int g_hotkey_pad_save_state_menu;
extern int g_hotkey_pad_fast_forward;
extern int g_hotkey_pad_fast_forward_toggle;
// Bit n makes shortcut n a direct single-button shortcut (mods).
extern uint32_t g_direct_shortcut_allowed;
// The fast-forward hold key acts as a toggle; locked fast forward is on.
extern bool g_fast_forward_toggle_mode;
extern int g_manual_turbo_latched;

// The binding of shortcut 0..3; null outside.
int* hotkey_pad_binding_slot(int shortcut);

// SDL gamepad button 0..25 of player 1 (ctx unused).
int p1_host_button_down(void* ctx, int code);
int runtime_menu_chord_down(void);
int psx_hotkey_direct_active(uint32_t allowed_mask, int shortcut, int is_rewind, int rewind_enabled,
                             int rewind_blocked);
int direct_shortcut_active(int shortcut);
// The button of a chord of exactly one button, else -1.
int psx_hotkey_pad_single_button(int binding);
// New latched = held & (claimed | old latched); result claimed | (held & old latched).
uint32_t psx_hotkey_claim_update(uint32_t* latched, uint32_t claimed, uint32_t held);
void direct_shortcut_claim_update(void);
// Whether a binding of the shortcut is down for player 1 (0 without a pad
// source or for binding 0).
int hotkey_shortcut_down(int shortcut, int binding);

void fast_forward_toggle_poll_buttons(void);
void fast_forward_toggle_flip(void);

// Edge latches and claims back to their start (tests).
void host_shortcuts_reset(void);
}
