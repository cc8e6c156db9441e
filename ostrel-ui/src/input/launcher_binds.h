// The one place the launcher's controller pages talk to about bindings:
// it loads the active console's stores at start, keeps the model's label
// texts (binds, binds_alt, pad_binds, hotkeys) in step with them, sends
// every edit to the right store, writes hotkeys and assist keys into the
// KeyMap section of the launcher's config.ini and offers keyboard
// profiles. This build runs the PSX console (keybinds.ini, input.ini
// beside it, config.ini); the NES, Genesis, Game Boy and N64 runners'
// files are served as well. Keyboard profiles and pad profiles are the
// PSX ones.
#pragma once

#include <stdint.h>

#include "launcher_gamepads.h"
#include "oui_kb_profiles.h"

struct LauncherModel;

// The files in use ("config.ini", "keybinds.ini" and the input.ini beside
// keybinds.ini until launcher_binds_load names others).
const char* launcher_binds_config_path(void);
const char* launcher_binds_keybinds_path(void);
const char* launcher_binds_pad_path(void);

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* m);
void launcher_binds_set_button(LauncherModel* m, int player, int input, int scancode);
void launcher_binds_set_button_slot(LauncherModel* m, int player, int input, int slot, int scancode);
void launcher_binds_reset_player(LauncherModel* m, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* m, int player);
void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, int32_t keycode, uint16_t mods);
void launcher_binds_set_assist_key(LauncherModel* m, int action, int scancode);

// N64: one field of the binding file (type 1 a key on the keyboard device,
// others on the gamepad device when the player is on a gamepad).
void launcher_binds_set_field(LauncherModel* m, int player, int input, int slot, int type, int id);
// NES camera keys (actions 0..11) and Zapper switches.
void launcher_binds_refresh_camera(LauncherModel* m);
void launcher_binds_set_camera(LauncherModel* m, int action, int scancode);
void launcher_binds_reset_camera(LauncherModel* m);
void launcher_binds_set_zapper(int mouse, int crosshair);

// Gamepads (players 1..8 unless said otherwise).
void launcher_binds_set_pad_button(LauncherModel* m, int player, int input, int kind, int code, int axis_dir);
void launcher_binds_set_pad_button_slot(LauncherModel* m, int player, int input, int slot, int kind, int code,
                                        int axis_dir);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m);
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPad* pads, int count);
void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index);
void launcher_binds_save_psx_gamepad(LauncherModel* m, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player);
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPad* pads, int count);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int index, char* guid, int guid_cap, char* name, int name_cap);
int launcher_binds_psx_name_is_custom(const char* guid);
// "Controller", "Controller <guid>" or "Controller …<last 8 of guid>".
void launcher_binds_fallback_pad_name(const char* guid, char* out, int cap);

// Keyboard profiles of the active console.
int launcher_binds_kb_profiles_supported(const LauncherModel* m, int player);
const char* launcher_binds_kb_profiles_dir(const LauncherModel* m);
int launcher_binds_kb_profile_list(const LauncherModel* m, char (*names)[OUI_KBP_NAME_MAX + 1], int max);
int launcher_binds_kb_profile_in_use(const LauncherModel* m, int player, char* out, int cap);
uint32_t launcher_binds_kb_keys_stamp(const LauncherModel* m, int player);
OuiKbpResult launcher_binds_kb_profile_save_as(LauncherModel* m, int player, const char* name, int replace);
OuiKbpResult launcher_binds_kb_profile_load(LauncherModel* m, int player, const char* name);
OuiKbpResult launcher_binds_kb_profile_rename(LauncherModel* m, const char* from, const char* to);
OuiKbpResult launcher_binds_kb_profile_delete(LauncherModel* m, const char* name);
int launcher_binds_load_keyboard_file(LauncherModel* m, int player, const char* path);

// The KeyMap key of a hotkey and its default text.
const char* launcher_binds_hotkey_key(int hotkey);
const char* launcher_binds_hotkey_default(int hotkey);
// "Ctrl+", "Alt+", "Shift+" (in that order) and SDL's key name; empty for
// keycode 0 or a key SDL cannot name.
void launcher_binds_format_hotkey(int32_t keycode, uint16_t mods, char* out, int cap);
