#pragma once
// The host mouse and the game window's focus as the mouse ports, the light
// gun and the local mouse policy need them, and the mouse, wheel, button,
// key and window events of SDL's queue handed to one listener as plain
// records.
//
// SDL2 stamps events in whole milliseconds (32 bits, wrapping): a stamp is
// widened once against the 64-bit millisecond tick and both become
// nanoseconds at that resolution, so "now" and every event stamp compare
// in the same unit and a stamp is never after the tick it was read against.
#include <stdint.h>

struct HostSdlWindow;

enum {
    HOST_MOUSE_LEFT = 1u << 0,
    HOST_MOUSE_MIDDLE = 1u << 1,
    HOST_MOUSE_RIGHT = 1u << 2,
};

// SDL's millisecond tick as nanoseconds.
uint64_t host_input_now_ns(void);
// An event's 32-bit millisecond stamp widened against now (nanoseconds).
uint64_t host_input_event_ns(uint32_t stamp_ms, uint64_t now_ns);

// Relative mouse mode (SDL2 keeps one for the process; it acts on the
// window with focus). 1 when SDL did it.
int host_mouse_set_relative(int on);
// Motion gathered since the last call and the buttons (HOST_MOUSE_* bits).
uint32_t host_mouse_take_relative(int* dx, int* dy);
// The pointer in the coordinates of the window with mouse focus.
uint32_t host_mouse_window_state(int* x, int* y);
uint32_t host_mouse_global_buttons(void);
// The crosshair system cursor (made on first use) or SDL's default one.
void host_mouse_show_crosshair(int on);

uint32_t host_sdl_window_id(HostSdlWindow* window);
// The window has keyboard focus and is neither hidden nor minimised.
int host_sdl_window_focused(HostSdlWindow* window);
// The window has input focus.
int host_sdl_window_input_focus(HostSdlWindow* window);
// SDL's own keyboard state (SDL_NUM_SCANCODES entries; count in *n).
const uint8_t* host_sdl_keyboard_state(int* n);

enum HostInputEventKind {
    HOST_EV_FOCUS_LOST = 1,
    HOST_EV_WINDOW_HIDDEN,
    HOST_EV_WINDOW_MINIMIZED,
    HOST_EV_MOTION,
    HOST_EV_WHEEL,
    HOST_EV_BUTTON_DOWN,
    HOST_EV_BUTTON_UP,
    HOST_EV_KEY_DOWN,
    HOST_EV_KEY_UP,
};

struct HostInputEvent {
    int kind;
    uint32_t window_id;
    uint32_t stamp_ms;  // SDL's event time stamp
    int real_mouse;     // not the touch pseudo-mouse
    int button;         // 1..5
    int scancode;
    int repeat;
    int flipped;  // the wheel's direction is flipped
    double dx, dy;
};

// The listener gets every such event; non-zero means consumed, and the
// drain then does nothing more with it.
void host_input_set_event_listener(int (*listener)(const HostInputEvent* ev));
// What the drain calls for each SDL event (an SDL_Event*).
int host_input_take_sdl_event(const void* sdl_event);
