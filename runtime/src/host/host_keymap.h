#pragma once
// The host's own keyboard shortcuts (fullscreen, turbo, volume, rewind, the
// save-state menu, quick save and load...), as opposed to the game's
// controls. Read once at start-up from the "KeyMap" section of the
// launcher's config.ini; every action the file leaves unset keeps a built-in
// default. Main thread only.
#include <cstdint>

extern "C" {

enum HostKeymapAction {
    HOST_KEYMAP_FULLSCREEN = 0,
    HOST_KEYMAP_TURBO = 1,
    HOST_KEYMAP_VOLUME_UP = 2,
    HOST_KEYMAP_VOLUME_DOWN = 3,
    HOST_KEYMAP_DISPLAY_PERF = 4,
    HOST_KEYMAP_REWIND = 5,
    HOST_KEYMAP_SAVE_STATE_MENU = 6,
    HOST_KEYMAP_SCANLINES = 7,
    HOST_KEYMAP_TURBO_TOGGLE = 8,
    HOST_KEYMAP_CAPTURE_MARK = 9,
    HOST_KEYMAP_OPEN_LAUNCHER = 10,
    HOST_KEYMAP_QUICK_SAVE = 11,
    HOST_KEYMAP_QUICK_LOAD = 12,
    HOST_KEYMAP_ANALOG_MODE = 13,
    HOST_KEYMAP_MOUSE_CAPTURE = 14,
    HOST_KEYMAP_SWAP_CONTROLLER_PORTS = 15,
    HOST_KEYMAP_ACTION_COUNT = 16
};

// Modifier bits as SDL gives them; a binding always holds both bits of a
// pair, so left and right keys count alike.
enum : uint16_t { HOST_KEYMAP_SHIFT = 0x0003, HOST_KEYMAP_CTRL = 0x00C0, HOST_KEYMAP_ALT = 0x0300 };

struct HostKeyBind {
    int32_t keycode;   // SDL key code, never 0 once stored
    int32_t scancode;  // SDL scan code, 0 when unknown
    uint16_t mods;
};

enum { HOST_KEYMAP_MAX_BINDS = 4 };

struct HostKeyAction {
    HostKeyBind binds[HOST_KEYMAP_MAX_BINDS];
    int count;
    int explicit_unbound;  // the file said "None" or "(unbound)"
};

// Clears the table, reads the file when path is non-empty and it is there,
// then fills the defaults. A value that gives no usable key keeps the
// default and says so in one line naming the file and the key; a file that
// is not a regular file or is too large is refused in one line.
void host_keymap_load(const char* config_ini_path);

int host_keymap_match_event(int action, int32_t keycode, int32_t scancode, uint16_t mod);
int host_keymap_match(int action, int32_t keycode, uint16_t mod);
// keys: an SDL keyboard state array indexed by scan code (512 entries).
int host_keymap_down(int action, const uint8_t* keys, uint16_t mod);
// The first binding as text for the on-screen font; "" when out is null or
// cap is 0.
const char* host_keymap_label(int action, char* out, int cap);

// What a KeyMap value, as C text, gives an action: 1 keys, -1 no key (the
// value unbinds it), 0 the action's default (no key could be read). Quiet.
int host_keymap_value_reading(const char* value);

// The action's name in the file ("QuickSave"), null out of range.
const char* host_keymap_action_name(int action);
// The table entry, null out of range.
const HostKeyAction* host_keymap_action(int action);

}  // extern "C"
