#pragma once
// The launcher phase of start-up: shows the launcher window, then applies
// what the player chose (launch, quit, no window, relaunch, regional
// hand-off) to the start-up values and persists it.
#include <cstddef>
#include <filesystem>
#include <string>

#include "command_line.h"
#include "ostrel_launcher_c.h"
#include "start_values.h"

// The blocking launcher call; tests put a scripted one in its place.
using LauncherWindowFn = int (*)(const char* title, OstrelLauncherCSettings* io, const OstrelLauncherCGameInfo* game,
                                 const char* assets_dir, const char* initial_disc, char* out_disc, size_t out_cap);
void launcher_handoff_set_window(LauncherWindowFn fn);  // nullptr: the real window

// Runtime device name <-> launcher player source (0 none, 1 keyboard,
// 2 gamepad, 3 mouse, 4 guncon).
int launcher_source_from_device(const std::string& device, bool native_mouse, bool native_guncon);
std::string launcher_device_from_source(int source, const std::string& previous_device, bool native_mouse,
                                        bool native_guncon);

// Whether the launcher is shown for this start.
bool launcher_handoff_wanted(const StartCommandLine& cl, const StartValues& v);

// Runs the launcher. Negative: start-up continues with cl and v as
// adjusted; otherwise the process ends with that status.
int launcher_handoff_run(StartCommandLine& cl, StartValues& v, const char* argv0);
// The same with settings.toml, bios.cfg and disc.cfg in folder.
int launcher_handoff_run_in(StartCommandLine& cl, StartValues& v, const char* argv0,
                            const std::filesystem::path& folder);
