#pragma once
// Creating a file that must not exist yet, and creating one confined to a
// folder for a name that came from outside (a debugger's request, a test
// switch). The confined name is relative, has no "." or ".." part and no
// symbolic link anywhere on its way: each folder is opened without
// following links, relative to the one before, so nothing swapped in
// between the check and the create can lead outside. The file is made with
// O_EXCL, so an existing file is never truncated, and removing it again
// removes only the file this call made.
#include <cstdio>
#include <string>

extern "C" {
// Write-only, created exclusively with owner read and write; the stream is
// "wb" (binary) or "wt". Null on any failure; the descriptor is closed
// again when the stream cannot be made.
FILE* psx_file_create_new(const char* path, int binary);
}

// A temporary of ours at a fixed name (a file written whole, then renamed
// over its target), made afresh: what stands at the name, a temporary an
// earlier run left or a link planted there, is removed and never written
// through. Mode 0644 less the umask; null on failure (errno set).
FILE* host_temp_create(const char* path, int binary);

struct HostNewFile {
    FILE* stream = nullptr;
    int dir_fd = -1;        // the folder holding the file
    std::string leaf;       // its name inside that folder
    unsigned long dev = 0;  // identity of the file made, for the removal
    unsigned long ino = 0;
};

// Creates folder (one level, mode 0700) when it is missing, then the new
// file `name` inside it. False with why set ("NAME is an absolute path",
// "NAME leaves the folder", "NAME passes a symbolic link", "NAME exists",
// ...); out is then empty.
// Whether name may be confined to a folder (relative, every part a plain
// name, at most 1023 bytes); false with why set. Looks at no file.
bool host_new_file_name_ok(const char* name, std::string& why);
bool host_new_file_in(const char* folder, const char* name, int binary, HostNewFile* out, std::string& why);

// Closes the stream (fclose's result: 0 when every buffered byte reached
// the file) and the folder; out is empty afterwards.
int host_new_file_close(HostNewFile* f);

// Closes like host_new_file_close, then unlinks the file when the name
// still denotes the very file that was made.
void host_new_file_discard(HostNewFile* f);
