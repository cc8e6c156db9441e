#pragma once
// What the mouse ports, the light gun and the local mouse policy ask of the
// layers above input (menus, rewind, netplay, the on-screen notices, the
// display aspect) and the game window they work in. The session registers
// the hooks at start; an absent hook answers "no" (or 4:3, or shows
// nothing).
struct HostSdlWindow;

struct InputGateHooks {
    int (*netplay_active)(void);
    int (*netplay_resimulating)(void);
    int (*selfcheck_locked)(void);
    int (*selfcheck_resimulating)(void);
    int (*savestate_menu_open)(void);
    int (*runtime_menu_open)(void);
    int (*rewind_open)(void);
    int (*ui_capture)(void);
    void (*notice)(const char* text, int ms);
    void (*display_aspect)(int* num, int* den);
};
void input_gate_set_hooks(const InputGateHooks* hooks);
const InputGateHooks& input_gate_hooks();

// Each hook's answer, absent ones giving 0.
bool input_gate_netplay();           // active or re-simulating
bool input_gate_selfcheck();         // locked or re-simulating
bool input_gate_menus_open();        // save-state menu, runtime menu or rewind
bool input_gate_savestate_menu_open();
bool input_gate_rewind_open();
bool input_gate_runtime_menu_open();
bool input_gate_ui_capture();
void input_gate_notice(const char* text, int ms);
void input_gate_display_aspect(int* num, int* den);

// The game window (none before it opens, headless, or after it closed).
void input_set_game_window(HostSdlWindow* window);
HostSdlWindow* input_game_window();
bool input_headless();
