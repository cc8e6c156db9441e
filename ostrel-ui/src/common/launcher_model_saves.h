// The game's native battery save: where it lives, its size, importing a
// file over it without risking it (temporary beside it, flushed, one-step
// replace, the old save kept as "<save>.bak") and clearing it to a backup.
#pragma once

#include <stdio.h>

#include "launcher_model.h"

const char* launcher_model_native_save_path(const LauncherModel* m);
long launcher_native_save_size(const char* path);
void launcher_model_import_sram(LauncherModel* m, const char* src);
void launcher_model_clear_sram(LauncherModel* m);

// Replaces dst with a copy of src in one step; false leaves dst as it was.
bool lm_import_file_atomic(const char* src, const char* dst);
bool lm_make_parent_dirs(const char* path);
bool lm_is_dir_utf8(const char* path);
// Copies in 8 KiB blocks; both files are always closed.
bool lm_copy_open_files(FILE* in, FILE* out);
bool lm_copy_file(const char* src, const char* dst);
