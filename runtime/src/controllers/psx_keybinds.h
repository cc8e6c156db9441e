#pragma once
// Keyboard and mouse bindings of five players' pads and the light-gun
// keys, kept in keybinds.ini beside the executable. A binding code is 0
// (unbound), 1..511 a scancode, or 513..517 mouse buttons 1..5; the file
// names them as host/host_bind_names.h says. Every load starts from the
// defaults. `keys` is the 512-byte keyboard state.
#include <cstdint>

extern "C" {

enum PsxKeybindButton {
    PSX_KB_UP, PSX_KB_DOWN, PSX_KB_LEFT, PSX_KB_RIGHT, PSX_KB_CROSS, PSX_KB_CIRCLE, PSX_KB_SQUARE,
    PSX_KB_TRIANGLE, PSX_KB_L1, PSX_KB_R1, PSX_KB_L2, PSX_KB_R2, PSX_KB_L3, PSX_KB_R3, PSX_KB_START,
    PSX_KB_SELECT, PSX_KB_LS_UP, PSX_KB_LS_DOWN, PSX_KB_LS_LEFT, PSX_KB_LS_RIGHT, PSX_KB_RS_UP,
    PSX_KB_RS_DOWN, PSX_KB_RS_LEFT, PSX_KB_RS_RIGHT, PSX_KB_COUNT
};
enum PsxGunconControl { PSX_GC_TRIGGER, PSX_GC_A, PSX_GC_B, PSX_GC_NO_LIGHT, PSX_GC_OFFSCREEN_SHOT, PSX_GC_COUNT };

struct PsxPlayerBinds {
    uint32_t code[PSX_KB_COUNT];
};
struct PsxKeyBinds {
    PsxPlayerBinds player[5];
};

void psx_keybinds_init(const char* exe_path);
void psx_keybinds_save(void);
const PsxKeyBinds* psx_keybinds_get(void);
int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int button);
const char* psx_keybinds_button_label(int button);
uint32_t psx_keybinds_get_button(int player, int button);
void psx_keybinds_set_button(int player, int button, uint32_t code);
uint32_t psx_keybinds_get_button_alt(int player, int button);
void psx_keybinds_set_button_alt(int player, int button, uint32_t code);
void psx_keybinds_reset_player(int player);
uint32_t psx_keybinds_guncon_get(int control, int alt);
const char* psx_keybinds_guncon_name(int control);
int psx_keybinds_guncon_held(const uint8_t* keys, int control);
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player);
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t* out);
int psx_keybinds_dpad_active(const uint8_t* keys, int player);
int psx_keybinds_set_session_player(int player, const PsxPlayerBinds* profile);
void psx_keybinds_clear_session_players(void);
void psx_keybinds_suppress_control(int player, unsigned code);
void psx_keybinds_release_control(int player, unsigned code);
int psx_keybinds_control_suppressed(int player, unsigned code);
void psx_keybinds_host_keys(const uint8_t* keys, char* out);
// The file path in use ("" before init).
const char* psx_keybinds_path(void);
}
