// The host mouse, window focus and input events through SDL2, behind
// host_mouse.h.
#include "host/host_mouse.h"

#include <SDL.h>

#include "host_sdl_lib.h"

namespace {

// A single slot: setting a listener replaces the former one, and null turns delivery off.
int (*s_listener)(const HostInputEvent*);
SDL_Cursor* s_crosshair;
// Remembers a failed attempt, so a platform without this cursor is asked once and not at every
// call.
bool s_crosshair_tried;

SDL_Window* sdl(HostSdlWindow* w) { return reinterpret_cast<SDL_Window*>(w); }

// Side buttons have no HOST_MOUSE bit and are dropped here, though button events still carry their
// numbers.
uint32_t buttons_of(Uint32 m)
{
    uint32_t out = 0;
    if (m & SDL_BUTTON_LMASK) out |= HOST_MOUSE_LEFT;
    if (m & SDL_BUTTON_MMASK) out |= HOST_MOUSE_MIDDLE;
    if (m & SDL_BUTTON_RMASK) out |= HOST_MOUSE_RIGHT;
    return out;
}

}  // namespace

uint64_t host_input_now_ns(void) { return SDL_GetTicks64() * 1000000ull; }

uint64_t host_input_event_ns(uint32_t stamp_ms, uint64_t now_ns)
{
    // The subtraction wraps on purpose. With now at 0x100000005 ms and a stamp of 0xFFFFFFFE, the
    // distance is 7 and the result 0xFFFFFFFE, just before the wrap. now must be read after the
    // event was stamped; a later stamp would land about 49.7 days in the past.
    const uint64_t now_ms = now_ns / 1000000ull;
    // The stamp lies at or before now: its distance below now's low 32 bits.
    const uint64_t ms = now_ms - (uint32_t)((uint32_t)now_ms - stamp_ms);
    return ms * 1000000ull;
}

int host_mouse_set_relative(int on) { return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0 ? 1 : 0; }

uint32_t host_mouse_take_relative(int* dx, int* dy)
{
    int x = 0, y = 0;
    // SDL resets its gathered motion on this call, so two callers would each get only part of the
    // movement.
    const Uint32 m = SDL_GetRelativeMouseState(&x, &y);
    if (dx) *dx = x;
    if (dy) *dy = y;
    return buttons_of(m);
}

uint32_t host_mouse_window_state(int* x, int* y) { return buttons_of(SDL_GetMouseState(x, y)); }

uint32_t host_mouse_global_buttons(void) { return buttons_of(SDL_GetGlobalMouseState(nullptr, nullptr)); }

void host_mouse_show_crosshair(int on)
{
    if (!on) {
        if (SDL_Cursor* c = SDL_GetDefaultCursor())
            SDL_SetCursor(c);
        return;
    }
    if (!s_crosshair && !s_crosshair_tried) {
        s_crosshair_tried = true;
        s_crosshair = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    }
    // If the cursor could not be made, the current one simply stays.
    if (s_crosshair)
        SDL_SetCursor(s_crosshair);
}

// 0 is not a valid SDL window id, so it can stand for "no window".
uint32_t host_sdl_window_id(HostSdlWindow* window) { return window ? SDL_GetWindowID(sdl(window)) : 0; }

int host_sdl_window_focused(HostSdlWindow* window)
{
    if (!window || SDL_GetKeyboardFocus() != sdl(window))
        return 0;
    // Keyboard focus alone is not enough here, which makes this stricter than
    // host_sdl_window_input_focus, where only the focus flag counts.
    return (SDL_GetWindowFlags(sdl(window)) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) ? 0 : 1;
}

int host_sdl_window_input_focus(HostSdlWindow* window)
{
    return window && (SDL_GetWindowFlags(sdl(window)) & SDL_WINDOW_INPUT_FOCUS) ? 1 : 0;
}

const uint8_t* host_sdl_keyboard_state(int* n) { return SDL_GetKeyboardState(n); }

void host_input_set_event_listener(int (*listener)(const HostInputEvent*)) { s_listener = listener; }

int host_input_take_sdl_event(const void* sdl_event)
{
    if (!s_listener || !sdl_event)
        return 0;
    const SDL_Event& e = *static_cast<const SDL_Event*>(sdl_event);
    // Zeroed so that fields an event kind does not use read as 0. The record lives on the stack,
    // so a listener must copy what it wants to keep.
    HostInputEvent ev{};
    ev.stamp_ms = e.common.timestamp;
    switch (e.type) {
    case SDL_WINDOWEVENT:
        ev.window_id = e.window.windowID;
        // Other window events leave through the return 0 below, unseen by the listener and not
        // consumed.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            ev.kind = HOST_EV_FOCUS_LOST;
        else if (e.window.event == SDL_WINDOWEVENT_HIDDEN)
            ev.kind = HOST_EV_WINDOW_HIDDEN;
        else if (e.window.event == SDL_WINDOWEVENT_MINIMIZED)
            ev.kind = HOST_EV_WINDOW_MINIMIZED;
        else
            return 0;
        break;
    case SDL_MOUSEMOTION:
        ev.kind = HOST_EV_MOTION;
        ev.window_id = e.motion.windowID;
        ev.real_mouse = e.motion.which != SDL_TOUCH_MOUSEID;
        ev.dx = e.motion.xrel;
        ev.dy = e.motion.yrel;
        break;
    case SDL_MOUSEWHEEL:
        ev.kind = HOST_EV_WHEEL;
        ev.window_id = e.wheel.windowID;
        ev.real_mouse = e.wheel.which != SDL_TOUCH_MOUSEID;
        // The precise values keep fractions of a notch from smooth-scrolling devices. The sign is
        // passed on as SDL gives it; flipped tells the listener when the direction is reversed.
        ev.dx = e.wheel.preciseX;
        ev.dy = e.wheel.preciseY;
        ev.flipped = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        ev.kind = e.type == SDL_MOUSEBUTTONDOWN ? HOST_EV_BUTTON_DOWN : HOST_EV_BUTTON_UP;
        ev.window_id = e.button.windowID;
        ev.real_mouse = e.button.which != SDL_TOUCH_MOUSEID;
        ev.button = e.button.button;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        ev.kind = e.type == SDL_KEYDOWN ? HOST_EV_KEY_DOWN : HOST_EV_KEY_UP;
        ev.window_id = e.key.windowID;
        ev.scancode = e.key.keysym.scancode;
        // Non-zero for key-downs that come from holding the key, so a listener can tell them from
        // a fresh press.
        ev.repeat = e.key.repeat;
        break;
    default:
        return 0;
    }
    return s_listener(&ev);
}
