// The game's native battery save: where it lives, its size, importing a
// file over it without risking it (temporary beside it, flushed, one-step
// replace, the old save kept as "<save>.bak") and clearing it to a backup.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "launcher_model.h"

const char* launcher_model_native_save_path(const LauncherModel* m);
long launcher_native_save_size(const char* path);
void launcher_model_import_sram(LauncherModel* m, const char* src);
void launcher_model_clear_sram(LauncherModel* m);

// Replaces dst with a copy of src in one step; false leaves dst as it was.
bool lm_import_file_atomic(const char* src, const char* dst);
bool lm_make_parent_dirs(const char* path);

enum LmWriteFlags {
    LM_WRITE_BACKUP = 1,      // an existing file is kept as "<path>.bak" first
    LM_WRITE_NO_REPLACE = 2,  // an existing file is never replaced
};
// Writes data as the whole new contents of path through the crash-safe
// writer; false leaves path as it was, with errno saying why (EISDIR or
// ELOOP: a folder or a link stands at path).
bool lm_write_file_atomic(const char* path, const void* data, size_t len, int flags);
// The same without flags, and a failure told on stderr in one line naming
// the file and why.
bool lm_save_file(const char* path, const void* data, size_t len);
// Reads a regular file of at most max_bytes whole into a new heap buffer
// (1 byte for an empty file); the caller frees it.
bool lm_read_regular_file(const char* path, size_t max_bytes, uint8_t** out_data, size_t* out_len);
bool lm_is_dir_utf8(const char* path);
// Copies in 8 KiB blocks; both files are always closed.
bool lm_copy_open_files(FILE* in, FILE* out);
// Copies a regular file of at most 64 MiB through the crash-safe writer;
// anything else is refused, and a failed copy leaves dst as it was, each
// told in a line naming the file and why.
bool lm_copy_file(const char* src, const char* dst);
