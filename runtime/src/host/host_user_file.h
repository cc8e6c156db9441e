#pragma once
// Reading a file a user or a peer gave us. The open never blocks (a FIFO or
// a device named in place of a file would wait for a writer for ever), the
// open file must be a regular file, and its size is capped before a byte is
// read; a refusal is one line naming the file and the reason.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

enum class HostUserFile { Ok, Missing, Refused };

// The whole file at path, at most max_bytes long. Missing: nothing is there
// (why still says so, for callers to whom that is an error). Refused: why is
// "PATH is a directory", "PATH is not a regular file (a FIFO)", "PATH is
// 300000000 bytes, over the limit of 1048576", "PATH cannot be read (...)".
HostUserFile host_user_file_read(const char* path, uint64_t max_bytes, std::vector<uint8_t>& out,
                                 std::string& why);
HostUserFile host_user_file_read_text(const char* path, uint64_t max_bytes, std::string& out, std::string& why);

// Opens path for reading under the same rules and hands back the descriptor
// (blocking again, O_CLOEXEC) and its size; -1 with why set otherwise.
int host_user_file_open(const char* path, uint64_t max_bytes, uint64_t* size, HostUserFile* result,
                        std::string& why);

// The same for a file whose content decides what code runs (a manifest, a
// marker): it must also be no link, belong to the effective user and be
// closed to writers in the group and others. Refused: why is "PATH is a
// symbolic link" or "PATH is writable by group or others, or not owned by
// this user" besides the reasons above. The test is made on the open
// descriptor that is then read.
HostUserFile host_user_file_read_text_private(const char* path, uint64_t max_bytes, std::string& out,
                                              std::string& why);
int host_user_file_open_private(const char* path, uint64_t max_bytes, uint64_t* size, HostUserFile* result,
                                std::string& why);
// Whether st belongs to the effective user and no group or other may write it.
bool host_user_file_owner_closed(const struct stat& st);

// What kind of non-regular file mode is: "a directory", "a FIFO", ...
const char* host_user_file_kind(unsigned mode);

// The line of text starting at `at` (without its '\n'), copied into line
// and cut to cap - 1 characters; returns where the next line starts. An
// `at` past the end reads as the empty last line; cap 0 copies nothing.
size_t host_user_file_line(const std::string& text, size_t at, char* line, size_t cap);

// Where the line starting at `at` first holds a NUL byte, counted from `at`;
// npos when it holds none. Its copy above is C text that ends there.
size_t host_user_file_line_nul(const std::string& text, size_t at);
