// The dashboard's memory-card slots for launcher-managed card files: the
// card picture, the Enabled switch, the file name, the used-block count
// and strip, and Browse / New. It only draws; changes go to the model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher_platform.h"

struct LauncherModel;
struct LauncherTheme;

// The memory-card picture (id 0 when the file could not be loaded).
extern LauncherTexture g_memcard;

void memcard_slot_name(const LauncherModel* m, int slot, char* out, size_t cap);
void memcard_block_strip(const LauncherTheme& th, uint16_t used);
void memcard_browse_new(LauncherModel* m, const LauncherTheme& th, int slot, float bw, float btn_h);
void draw_memcard_slot(LauncherModel* m, const LauncherTheme& th, int slot);
void draw_memcard_slot_wide(LauncherModel* m, const LauncherTheme& th, int slot);
