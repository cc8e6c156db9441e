// The launcher library's one blocking call for its host: show the launcher
// (or start a match handed off by another process), and hand back what the
// user chose with the settings written back. Codes: 0 launch, 1 quit (or a
// failed hand-off), 2 no window (or the picker self-test ran), 3 relaunch,
// 4 profile hand-off (nothing committed).
#pragma once

#include <stddef.h>

#include "ostrel_launcher_c.h"

struct SDL_Window;

int ostrel_launcher_run_window(const char* window_title, OstrelLauncherCSettings* io,
                               const OstrelLauncherCGameInfo* game, const char* assets_dir, const char* initial_rom,
                               char* out_rom_path, size_t out_rom_path_len);
int ostrel_launcher_run_on_window(SDL_Window* window, const char* window_title, OstrelLauncherCSettings* io,
                                  const OstrelLauncherCGameInfo* game, const char* assets_dir,
                                  const char* initial_rom, char* out_rom_path, size_t out_rom_path_len);
void ostrel_launcher_set_preserve_sdl(int preserve);
void ostrel_launcher_set_window_hidden(int hidden);
int ostrel_launcher_relaunch_exe(char* out, size_t out_cap);

// launcher-window.ini beside the game's config file.
int launcher_window_size_path(const char* config_path, char* out, size_t cap);
void launcher_window_size_load(const char* path, int* width, int* height);
void launcher_window_size_save(const char* path, int width, int height);
