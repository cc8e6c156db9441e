// Keyboard, mouse and gamepads through SDL2, behind host_input.h.
#include "host_input.h"

#include <SDL.h>

#include "host_gamepad_sdl.h"
#include "host_sdl_lib.h"

#include <cstdio>
#include <cstring>

namespace {

// Wraps SDL's keyboard, mouse and controller calls, and keeps its own table of held keys. The
// table changes only through host_input_record_key and the reset, so a key shows as held once the
// caller has recorded it. Gamepads are found by their index in SDL's joystick list, then used
// through an opened HostGamepad, or through the instance id for one form of rumble. The push
// functions put made events on SDL's queue and leave the table alone.
uint8_t s_keys[HOST_INPUT_KEYS];

void copy_text(char *out, int cap, const char *text)
{
    if (!out || cap <= 0)
        return;
    std::snprintf(out, (size_t)cap, "%s", text ? text : "");
}

void guid_text(SDL_JoystickGUID g, char *out, int cap)
{
    char buf[40];
    SDL_JoystickGetGUIDString(g, buf, sizeof buf);
    // The text is hexadecimal, so A to F are the only letters that can need lowering.
    for (char *c = buf; *c; ++c)
        if (*c >= 'A' && *c <= 'F')
            *c = (char)(*c - 'A' + 'a');
    copy_text(out, cap, buf);
}

// SDL_NumJoysticks is negative on an error, and then no index passes.
bool in_list(int index) { return index >= 0 && index < SDL_NumJoysticks(); }

// "Scancode N" in any case, spaces or none before N: the key N (1..511),
// else 0.
int scancode_number(const char *name)
{
    static const char kWord[] = "scancode";
    // A name that ends early, such as "scan", differs at its terminator and stops the loop, so
    // nothing past its end is read.
    for (const char *w = kWord; *w; ++w, ++name)
        if (*name != *w && *name != *w - 'a' + 'A')
            return 0;
    while (*name == ' ' || *name == '\t')
        ++name;
    if (!*name)
        return 0;
    int n = 0;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return 0;
        // Testing after each digit keeps n from overflowing: "5120" goes 5, 51, 512 and is refused
        // there. "Scancode 0" gives 0, the same as no key.
        n = n * 10 + (*name - '0');
        if (n >= SDL_NUM_SCANCODES)
            return 0;
    }
    return n;
}

}  // namespace

extern "C" {

void host_input_record_key(int scancode, int down)
{
    // Scancode 0 is SDL's unknown key and has no state worth keeping; the upper bound guards the
    // table.
    if (scancode > 0 && scancode < HOST_INPUT_KEYS)
        s_keys[scancode] = down ? 1 : 0;
}

const uint8_t *host_input_keyboard_state(void) { return s_keys; }
void host_input_keyboard_reset(void) { std::memset(s_keys, 0, sizeof s_keys); }
int host_input_keyboard_focused(void) { return SDL_GetKeyboardFocus() != nullptr; }
uint16_t host_input_mod_state(void) { return host_sdl_lib_loaded() ? (uint16_t)SDL_GetModState() : 0; }
uint32_t host_input_mouse_buttons(void) { return SDL_GetMouseState(nullptr, nullptr); }

int host_input_num_joysticks(void)
{
    const int n = SDL_NumJoysticks();
    return n > 0 ? n : 0;
}

int32_t host_input_joystick_id(int index)
{
    return in_list(index) ? SDL_JoystickGetDeviceInstanceID(index) : -1;
}

int host_input_is_gamepad(int index) { return in_list(index) && SDL_IsGameController(index) ? 1 : 0; }

void host_input_joystick_guid(int index, char *out, int cap)
{
    if (!in_list(index)) {
        copy_text(out, cap, "");
        return;
    }
    guid_text(SDL_JoystickGetDeviceGUID(index), out, cap);
}

HostGamepad *host_input_gamepad_open(int index)
{
    // An index holds only until the joystick list changes, so it is checked again here. The handle
    // stays with its device.
    if (!host_input_is_gamepad(index))
        return nullptr;
    SDL_GameController *gc = SDL_GameControllerOpen(index);
    if (!gc)
        return nullptr;
    // The caller owns the handle and must end it with host_input_gamepad_close, which closes SDL's
    // controller too.
    return new HostGamepad{gc};
}

void host_input_gamepad_close(HostGamepad *pad)
{
    if (!pad)
        return;
    SDL_GameControllerClose(pad->gc);
    delete pad;
}

int host_input_gamepad_attached(HostGamepad *pad) { return pad && SDL_GameControllerGetAttached(pad->gc) ? 1 : 0; }

int32_t host_input_gamepad_instance(HostGamepad *pad)
{
    SDL_Joystick *j = pad ? SDL_GameControllerGetJoystick(pad->gc) : nullptr;
    return j ? SDL_JoystickInstanceID(j) : -1;
}

// The text belongs to SDL, so copy it if it must outlast the pad.
const char *host_input_gamepad_name(HostGamepad *pad) { return pad ? SDL_GameControllerName(pad->gc) : nullptr; }

void host_input_gamepad_guid(HostGamepad *pad, char *out, int cap)
{
    SDL_Joystick *j = pad ? SDL_GameControllerGetJoystick(pad->gc) : nullptr;
    if (!j) {
        copy_text(out, cap, "");
        return;
    }
    guid_text(SDL_JoystickGetGUID(j), out, cap);
}

void host_input_gamepad_ids(HostGamepad *pad, uint16_t *vendor, uint16_t *product)
{
    // An id of 0 means either that there is no joystick or that SDL does not know the number.
    SDL_Joystick *j = pad ? SDL_GameControllerGetJoystick(pad->gc) : nullptr;
    if (vendor)
        *vendor = j ? SDL_JoystickGetVendor(j) : 0;
    if (product)
        *product = j ? SDL_JoystickGetProduct(j) : 0;
}

int host_input_gamepad_button(HostGamepad *pad, int button)
{
    if (!pad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX)
        return 0;
    return SDL_GameControllerGetButton(pad->gc, (SDL_GameControllerButton)button) ? 1 : 0;
}

int host_input_gamepad_axis(HostGamepad *pad, int axis)
{
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX)
        return 0;
    return SDL_GameControllerGetAxis(pad->gc, (SDL_GameControllerAxis)axis);
}

int host_input_gamepad_rumble(HostGamepad *pad, uint16_t low, uint16_t high, uint32_t duration_ms)
{
    if (!pad)
        return -1;
    return SDL_GameControllerRumble(pad->gc, low, high, duration_ms) == 0 ? 0 : -1;
}

int host_input_gamepad_rumble_instance(int32_t instance, uint16_t low, uint16_t high, uint32_t duration_ms)
{
    // SDL finds only controllers that are already open, so an instance that was never opened gives
    // -1. The pointer is borrowed and must not be closed here.
    SDL_GameController *gc = instance >= 0 ? SDL_GameControllerFromInstanceID(instance) : nullptr;
    if (!gc)
        return -1;
    return SDL_GameControllerRumble(gc, low, high, duration_ms) == 0 ? 0 : -1;
}

int host_input_gamepad_has_axis(HostGamepad *pad, int axis)
{
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX)
        return 0;
    return SDL_GameControllerHasAxis(pad->gc, (SDL_GameControllerAxis)axis) ? 1 : 0;
}

int host_input_gamepad_button_from_name(const char *name)
{
    if (!name || !*name)
        return -1;
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
    return b == SDL_CONTROLLER_BUTTON_INVALID ? -1 : (int)b;
}

int host_input_gamepad_axis_from_name(const char *name)
{
    if (!name || !*name)
        return -1;
    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name);
    return a == SDL_CONTROLLER_AXIS_INVALID ? -1 : (int)a;
}

int host_input_scancode_from_name(const char *name)
{
    if (!name || !*name)
        return 0;
    // SDL's names come first; the numbered form serves keys whose name does not lead back to them.
    // This is the reading side of host_input_scancode_file_name, so a key written as "Scancode
    // 300" comes back as 300.
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN)
        return (int)sc;
    return scancode_number(name);
}

const char *host_input_scancode_name(int scancode)
{
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES)
        return "";
    const char *n = SDL_GetScancodeName((SDL_Scancode)scancode);
    return n ? n : "";
}

// The result is either SDL's own text or buf, so callers must use the returned pointer: buf stays
// untouched when SDL's name will do.
const char *host_input_scancode_file_name(int scancode, char *buf, int cap)
{
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES)
        return "";
    const char *n = host_input_scancode_name(scancode);
    // A name shared by two keys finds only one of them. The other would be read back as the wrong
    // key, so it is written by number.
    if (*n && SDL_GetScancodeFromName(n) == (SDL_Scancode)scancode)
        return n;
    if (!buf || cap <= 0)
        return "";
    std::snprintf(buf, (size_t)cap, "Scancode %d", scancode);
    return buf;
}

int host_input_push_key(int scancode, int down)
{
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES)
        return 0;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = (SDL_Scancode)scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode((SDL_Scancode)scancode);
    SDL_Window *w = SDL_GetKeyboardFocus();
    e.key.windowID = w ? SDL_GetWindowID(w) : 0;
    // SDL_PushEvent gives 0 for an event a filter dropped and a negative number on failure; both
    // are reported as 0.
    return SDL_PushEvent(&e) == 1 ? 1 : 0;
}

int host_input_push_mouse(uint32_t window_id, float x, float y, int wheel)
{
    if (!window_id)
        return 0;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id;
    e.motion.x = (Sint32)x;
    e.motion.y = (Sint32)y;
    // The motion is queued before the wheel, so the pointer is in place when the wheel turns. If
    // the wheel event then fails, the result is 0 although the motion is already queued.
    if (SDL_PushEvent(&e) != 1)
        return 0;
    if (!wheel)
        return 1;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_id;
    e.wheel.y = wheel;
    return SDL_PushEvent(&e) == 1 ? 1 : 0;
}

int host_input_push_gamepad_button(int32_t instance, int button, int down)
{
    // The range is checked before the cast to Uint8, which would otherwise wrap 256 to button 0.
    // The instance is passed on unchecked.
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX)
        return 0;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = instance;
    e.cbutton.button = (Uint8)button;
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return SDL_PushEvent(&e) == 1 ? 1 : 0;
}

}  // extern "C"
