#pragma once
// The launcher phase of start-up: shows the launcher window, then applies
// what the player chose (launch, quit, no window, relaunch, regional
// hand-off) to the start-up values and persists it.
#include <cstddef>
#include <filesystem>
#include <string>

#include "command_line.h"
#include "launcher_value_map.h"
#include "ostrel_launcher_c.h"
#include "start_values.h"

// The blocking launcher call; tests put a scripted one in its place.
using LauncherWindowFn = int (*)(const char* title, OstrelLauncherCSettings* io, const OstrelLauncherCGameInfo* game,
                                 const char* assets_dir, const char* initial_disc, char* out_disc, size_t out_cap);
void launcher_handoff_set_window(LauncherWindowFn fn);  // nullptr: the real window
// How a scripted window's phase starts SDL (psx_sdl_init's contract); a
// scripted window without one starts nothing. The real window always
// starts SDL with psx_sdl_init.
void launcher_handoff_set_sdl_start(int (*fn)(unsigned flags));
// Run before a regional hand-off starts the other build (the program
// entry joins its code-overlay worker there).
void launcher_handoff_set_before_regional(void (*fn)(void));

using TarnwheelV4::launcher_device_from_source;
using TarnwheelV4::launcher_source_from_device;

// The player settings store over folder/settings.toml with the values in
// force; the launcher's pages and the in-game menu read and write through it.
void launcher_settings_store_configure(const StartValues& v, const std::filesystem::path& folder);

// Whether the launcher is shown for this start.
bool launcher_handoff_wanted(const StartCommandLine& cl, const StartValues& v);

// Runs the launcher. Negative: start-up continues with cl and v as
// adjusted; otherwise the process ends with that status.
int launcher_handoff_run(StartCommandLine& cl, StartValues& v, const char* argv0);
// The same with settings.toml, bios.cfg and disc.cfg in folder.
int launcher_handoff_run_in(StartCommandLine& cl, StartValues& v, const char* argv0,
                            const std::filesystem::path& folder);
