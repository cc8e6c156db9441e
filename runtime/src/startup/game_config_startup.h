#pragma once
// Finding and loading the game description at start-up.
#include <filesystem>
#include <string>

#include "startup/start_values.h"

// <exe folder>/<exe stem>.game.toml when it is a regular file, else empty.
std::filesystem::path exe_specific_game_config(const char* argv0);
// An existing file for a requested path: absolute as given; relative
// beside the executable, else in the nearest ancestor of the executable's
// folder inside the user's tree (see below). Empty when none.
std::filesystem::path resolve_existing_runtime_path(const std::string& requested, const char* argv0);
// The nearest folder from start upward holding rel. The walk stays inside
// the user's tree: it stops after $HOME and never enters a folder owned by
// another user, so a game.toml planted higher up is never picked up; at
// most four folders above start are looked at.
std::filesystem::path find_upward(const std::filesystem::path& start, const std::filesystem::path& rel);

// Finds (from --game or the executable) and applies the game description.
// Returns -1 to go on, or the exit code (config_unreadable refused).
int game_config_startup(const char* argv0, const std::string* cli_game, StartValues& v);
