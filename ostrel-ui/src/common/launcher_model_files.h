#pragma once
// The launcher's small sidecar files: rom.cfg (the last game image),
// disc.cfg (the disc set, one path a line) and bios.cfg (the BIOS image).
// Each holds one value and a line end; an empty value removes the file.
// Writes go through a temporary file that is synced and renamed over the
// old one, so a crash leaves either the old or the new whole version.
#include <cstddef>

struct LauncherModel;
struct OstrelLauncherCGameInfo;

// Longest sidecar file accepted when reading: a path list, never more.
constexpr size_t kLmSidecarMaxBytes = 64 * 1024;

// Writes dir/name (name alone without a folder); false when it failed (the
// reason is on stderr).
bool lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value);
// The first line without its CR/LF; false when the file is missing, not a
// regular file, too large or empty on that line.
bool lm_read_first_line(const char* path, char* out, size_t cap);
bool lm_running_exe_dir(char* out, size_t cap);
// Points lm_running_exe_dir somewhere else (null: the real executable).
void lm_set_running_exe_dir(const char* dir);
bool lm_path_readable(const char* path);
bool lm_path_exists(const char* path);
bool lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t cap);
bool lm_same_cache_name(const char* a, const char* b);
bool lm_try_cached_rom_name(const char* name, char* out, size_t out_cap);
bool lm_load_cached_rom_path(const OstrelLauncherCGameInfo* game, const char* initial_rom, char* out, size_t out_cap);
bool lm_compose_disc_cfg(const LauncherModel* m, char* out, size_t cap);
void lm_persist_cart_rom(const LauncherModel* m);
void lm_persist_setup_sidecars(LauncherModel* m);
