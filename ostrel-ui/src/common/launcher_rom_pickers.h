// The game-image and ROM-source pickers: the one way every page builds
// the pick of a game image (title, the host's or the console's filter, a
// start file, and a completion that hands the path to the model).
#pragma once

#include <string>

#include "launcher_pick.h"
#include "launcher_profiles.h"

struct LauncherModel;

// The host's filter when it gave patterns, else the profile's, else none.
RomFilterSpec active_rom_filter(const LauncherModel* m, const SystemProfile* prof);
// The chosen image when it is a regular file, else OSTREL_DISC_HINT when
// that is one, else empty.
std::string rom_picker_start_path(LauncherModel* m);
PickRequest rom_pick_request(LauncherModel* m, const char* title, const char* const* patterns, int pattern_count,
                             const char* description, bool from_setup);
void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int pattern_count,
                        const char* description, bool from_setup);
void request_rom_source_picker(LauncherModel* m, int index, bool builtin);
