// The model side of the hotkey card and the assist shortcuts: which
// hotkeys show and which share a key, the fast-forward speed (always
// within the game's range), and the gamepad column of the shortcuts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher_gamepads.h"

struct LauncherModel;

uint32_t launcher_hotkeys_visible_mask(const LauncherModel* m);
// The first other visible hotkey with the same key text, or -1.
int launcher_hotkey_duplicate(const LauncherModel* m, int h, uint32_t visible);

// Speed in multiples of normal (a float field or slider), stored in
// 1/divisor steps within [min, max]; false for a value that is not finite.
bool assist_fast_forward_set_speed(LauncherModel* m, float speed);
// The "kx" preset buttons.
void assist_fast_forward_preset(LauncherModel* m, int k);
bool assist_pad_column_available(const LauncherModel* m, const LauncherPad* pads, int count);
bool assist_pad_bind_implies_select(const LauncherModel* m, int binding);
void assist_pad_label(const LauncherModel* m, int binding, char* out, size_t cap);
