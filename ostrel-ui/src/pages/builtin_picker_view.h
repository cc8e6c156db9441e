// The built-in file browser drawn with Dear ImGui: as its own centred
// modal, or inside the setup wizard's dialog when the pick came from it.
// Every action goes through the browser state of launcher_pick.h.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme& th, bool standalone_popup);
void draw_standalone_builtin_rom_picker(LauncherModel* m, const LauncherTheme& th);
