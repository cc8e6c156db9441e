// Sets one key of one section of a hand-editable INI file, keeping every
// other line as the user wrote it. The file is replaced in one step, so a
// crash leaves the old file or the new one.
#pragma once

#include <stddef.h>

void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);
