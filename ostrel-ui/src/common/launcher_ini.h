// Sets one key of one section of a hand-editable INI file, keeping every
// other line as the user wrote it. The file is replaced in one step, so a
// crash leaves the old file or the new one. False when the file was not
// written; the reason is then told on stderr in one line.
#pragma once

#include <stddef.h>

bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);
