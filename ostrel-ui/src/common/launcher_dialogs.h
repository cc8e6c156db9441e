// The launcher's native file and folder dialogs: zenity, started with an
// argument list (never through a shell), found on PATH. Without it the
// picker reports "unavailable" and the front end uses its own browser.
// The filter label comes from the caller's patterns, and an opened file
// whose extension matches none of them is refused with a warning box.
#pragma once

#include <stddef.h>

bool launcher_native_file_picker_available(void);
// "zenity", or "unavailable" when no zenity program is on PATH.
const char* launcher_native_file_picker_backend(void);

// 1 chosen (path in out_path), 0 cancelled, refused or no dialog, -1 bad
// arguments.
int launcher_try_pick_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                           char* out_path, size_t out_cap);
bool launcher_pick_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                        char* out_path, size_t out_cap);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                                char* out_path, size_t out_cap);
bool launcher_pick_save_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                             char* out_path, size_t out_cap);
int launcher_try_pick_folder_in(const char* title, const char* start_dir, char* out_path, size_t out_cap);
int launcher_try_pick_folder(const char* title, char* out_path, size_t out_cap);
bool launcher_pick_folder(const char* title, char* out_path, size_t out_cap);
bool launcher_pick_rom(char* out_path, size_t out_cap);

void launcher_file_types_text(const char* const* patterns, int count, char* out, size_t cap);
void launcher_file_filter_label(const char* description, const char* const* patterns, int count, char* out,
                                size_t cap);
int launcher_path_matches_patterns(const char* path, const char* const* patterns, int num_patterns);
int launcher_reject_if_pattern_mismatch(const char* title, const char* const* patterns, int num_patterns,
                                        char* out_path);

// With OSTREL_UI_PICKER_SELFTEST on: opens one dialog, prints the outcome
// to stdout and answers true (the launcher then returns 2).
bool launcher_file_picker_selftest(void);
