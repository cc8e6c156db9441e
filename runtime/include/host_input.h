#pragma once
// The input half of the door to SDL: keyboard state, mouse buttons,
// gamepads (by position in SDL's joystick list, or as an open handle), key
// and button names, and synthetic events. Button and axis numbers are SDL's
// gamepad numbering (0 south ... 14 D-pad right; axes 0 left x ... 5 right
// trigger).
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostGamepad HostGamepad;

enum { HOST_INPUT_KEYS = 512 };

// SDL key codes (SDLK_*) and scan codes the host's own keys compare with.
enum HostKeyCode {
    HOST_KEY_BACKSPACE = 8,
    HOST_KEY_TAB = 9,
    HOST_KEY_RETURN = 13,
    HOST_KEY_ESCAPE = 27,
    HOST_KEY_SPACE = 32,
    HOST_KEY_RIGHT = 0x4000004F,
    HOST_KEY_LEFT = 0x40000050,
    HOST_KEY_DOWN = 0x40000051,
    HOST_KEY_UP = 0x40000052,
};
enum HostScanCode {
    HOST_SCAN_C = 6,
    HOST_SCAN_L = 15,
    HOST_SCAN_RETURN = 40,
    HOST_SCAN_ESCAPE = 41,
    HOST_SCAN_BACKSPACE = 42,
    HOST_SCAN_SPACE = 44,
    HOST_SCAN_RIGHT = 79,
    HOST_SCAN_LEFT = 80,
    HOST_SCAN_DOWN = 81,
    HOST_SCAN_UP = 82,
    HOST_SCAN_KP_ENTER = 88,
};
// Modifier bits of HostSdlEvent.mod and host_input_mod_state (either side).
enum { HOST_MOD_SHIFT = 0x0003, HOST_MOD_CTRL = 0x00C0, HOST_MOD_ALT = 0x0300 };

// The host event drain (host_sdl_drain_events) reports each key event
// here; scancodes outside 1..511 are ignored.
void host_input_record_key(int scancode, int down);
// 512 bytes, one per scancode, non-zero while down.
const uint8_t *host_input_keyboard_state(void);
// Releases every key of the keyboard state.
void host_input_keyboard_reset(void);
// 1 while a window of this process has keyboard focus.
int host_input_keyboard_focused(void);
// SDL's modifier state now (KMOD_* bits; 0 before SDL is open).
uint16_t host_input_mod_state(void);
// SDL's mouse button mask (bit 0 left, 1 middle, 2 right, 3 and 4 side).
uint32_t host_input_mouse_buttons(void);

// Joystick list; ids are SDL instance ids, -1 for a position outside the list.
int host_input_num_joysticks(void);
int32_t host_input_joystick_id(int index);
int host_input_is_gamepad(int index);
// Lower-case hexadecimal GUID text of the joystick at index ("" outside).
void host_input_joystick_guid(int index, char *out, int cap);

HostGamepad *host_input_gamepad_open(int index);
void host_input_gamepad_close(HostGamepad *pad);
int host_input_gamepad_attached(HostGamepad *pad);
int32_t host_input_gamepad_instance(HostGamepad *pad);
const char *host_input_gamepad_name(HostGamepad *pad);
void host_input_gamepad_guid(HostGamepad *pad, char *out, int cap);
// USB vendor and product ids (0 when unknown).
void host_input_gamepad_ids(HostGamepad *pad, uint16_t *vendor, uint16_t *product);
// Button down (0/1) and axis value (-32768..32767; triggers 0..32767); 0
// for a null pad or a number SDL does not know.
int host_input_gamepad_button(HostGamepad *pad, int button);
int host_input_gamepad_axis(HostGamepad *pad, int axis);
// 0 on success, -1 on failure (host_sdl_last_error has the text).
int host_input_gamepad_rumble(HostGamepad *pad, uint16_t low, uint16_t high, uint32_t duration_ms);

// The gamepad SDL has open under an instance id, looked up at each call
// (never a handle kept past its close): 0 on success, -1 when none is open
// under that id or it refused.
int host_input_gamepad_rumble_instance(int32_t instance, uint16_t low, uint16_t high, uint32_t duration_ms);
int host_input_gamepad_has_axis(HostGamepad *pad, int axis);

// -1 when the name is unknown.
int host_input_gamepad_button_from_name(const char *name);
int host_input_gamepad_axis_from_name(const char *name);
// 0 when the name is unknown; "" when the scancode has no name. A name is
// SDL's or the "Scancode N" form host_input_scancode_file_name writes.
int host_input_scancode_from_name(const char *name);
const char *host_input_scancode_name(int scancode);
// The name a binding file gives a scancode (1..511, else ""): SDL's when
// it finds the same key again, else "Scancode N" in buf, a form no SDL
// name has (SDL names about 284 keys "" and two keys "Return").
const char *host_input_scancode_file_name(int scancode, char *buf, int cap);

// Synthetic events into SDL's queue; 1 when queued.
int host_input_push_key(int scancode, int down);
int host_input_push_gamepad_button(int32_t instance, int button, int down);
// A pointer motion to (x, y) in the window with that id, then a wheel step
// when wheel is not 0; 1 when queued.
int host_input_push_mouse(uint32_t window_id, float x, float y, int wheel);

#ifdef __cplusplus
}
#endif
