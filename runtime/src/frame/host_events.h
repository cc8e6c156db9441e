#pragma once
// The host event drain of a windowed frame and the keyboard hotkeys: once
// per guest VBlank every pending SDL event is taken, offered in turn to
// the Steam desktop echo filter, to the units registered here (the local
// mouse, the light gun, haptics...) and to the overlay's input sink; what
// none of them takes acts by type: a quit ends the session, pads come and
// go from their seats, Misc 1 switches a pad's analog mode, and a key
// down runs the first of the sixteen host-key rows (host_keymap) that
// applies. Only the disc reinsert and the volume rows act on key repeats.
//
// The Steam desktop configuration turns a Steam controller's input into
// key and mouse-button presses; while player 1's physical Valve pad has
// input held, and for 150 ms after, such presses are dropped.
// Main thread only.
#include <cstdint>

#include "frame/present_surface.h"  // g_host_quit_requested
#include "host/host_window_mode.h"
#include "host_sdl.h"

extern "C" {

// Non-zero when the unit took the event (it goes no further).
typedef int (*HostEventHookFn)(const HostSdlEvent* event, void* ctx);
enum { HOST_EVENT_HOOKS_MAX = 8 };
// 1 when registered (in registration order); 0 when full or already there.
int host_events_add_hook(HostEventHookFn fn, void* ctx);
void host_events_remove_hook(HostEventHookFn fn, void* ctx);
// The input layer's listener (host_input_take_sdl_event), then the
// registered units in order; 1 when one took the event.
int host_events_dispatch_hooks(const HostSdlEvent* event);

extern bool g_controller_ports_swapped;
// The configured fullscreen mode (0 window, 1 borderless, 2 exclusive).
extern int g_fullscreen;
// The game window's mode and the windowed geometry it returns to.
extern PsxWindowFullscreen g_window_fullscreen;
extern uint64_t g_valve_echo_last_held_ms;

// What the hotkeys reach in the layers above; each may be null.
struct HostEventSessionHooks {
    // Flips the scanline effect with the session's strength; the new state.
    int (*toggle_scanlines)(void);
    // A mod's controller source drives the console port (0 or 1).
    int (*mod_controller_source_present)(int port);
    // The mouse seat's capture switch (null: no such seat handling).
    void (*mouse_capture_toggle)(void);
    // Prints who keeps the present cadence.
    void (*log_present_cadence)(void);
};
void host_events_set_session_hooks(const HostEventSessionHooks* hooks);

// False when the session is ending (the frame then ends at once).
bool drain_host_events(void);
// One event through the filters and the type actions; false when it ended
// the session.
bool host_events_handle(const HostSdlEvent* event);
// The keyboard rows for one key-down event; 1 when a row took it.
int host_events_handle_key(const HostSdlEvent* event);

bool steam_desktop_echo_guard(void);
bool steam_desktop_echo_event(const HostSdlEvent* event);
bool psx_steam_desktop_echo_active(bool p1_physical_valve_pad, bool pad_input_held, uint64_t now_ms,
                                   uint64_t last_held_ms, uint64_t window_ms);
void recover_disconnected_controllers(void);
void toggle_live_pad_mode(int slot);
int controller_port_swap_available(void);
void controller_port_swap_toggle(void);
void controller_port_swap_sync(void);
void host_fullscreen_toggle(void);
// A window quit: the crash trace's origin, and the session asked to end.
void host_events_quit(const char* origin);

// The polled menu shortcuts of player 1, after the pause service: the
// Back + Left stick chord opens the runtime menu (focused, no other menu),
// shortcut 1 toggles the save-state menu, shortcut 0 opens rewind.
void runtime_menu_poll_toggle(void);
void savestate_menu_poll_toggle_buttons(void);
void rewind_poll_toggle_buttons(void);
// After the runtime menu's loop: a chord still held does not reopen it.
void runtime_menu_chord_latch_now(void);

// Hooks, swap and echo state back to the start (tests).
void host_events_reset(void);
}
