// The SNES gamepad map and pad profiles in the launcher's config.ini:
// [GamepadMap] "Controls"/"ControlsP<n>" of twelve tokens per player and
// [Controller.<guid>] profiles (Controls, Deadzone, Name, NameCustom).
#pragma once

#include "launcher_gamepads.h"

struct LauncherModel;

// The token of a captured control ("A", "DpadUp", "L2"), null for none.
const char* snes_gamepad_token_for_capture(int kind, int code, int axis_dir);
// "(unbound)", "D-Pad Up", "L1"... for a token.
const char* snes_gamepad_label(const char* token);
// The player's twelve tokens in file order (defaults where the file has
// none); false when player is outside 1..8.
bool snes_gamepad_map_read(const char* config, int player, char (*tokens)[48]);
void snes_gamepad_map_write(const char* config, int player, const char (*tokens)[48]);
// Page input (up, down, left, right, a, b, x, y, l, r, start, select)
// bound to a control; false when the control has no token.
bool snes_gamepad_bind(const char* config, int player, int page_input, int kind, int code, int axis_dir);
void snes_gamepad_reset(const char* config, int player);
// The twelve page labels of the player's map.
void snes_gamepad_labels(const char* config, int player, char (*out)[32]);

int launcher_binds_snes_profile_exists(const LauncherModel* m, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* m, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player);
// Each frame: gamepad players keep the pad they hold (same instance and
// GUID), the rest take the first free pad of their GUID (or any pad with a
// GUID when they have none yet), and names come from the profile's Name.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherPad* pads, int count);
