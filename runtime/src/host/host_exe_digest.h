#pragma once
// The running executable's SHA-256, for the replay product text, the replay
// header and the netplay host facts: one digest, worked out once per process.
//
// The program is tens of megabytes, so hashing it costs tens of milliseconds
// of every start that needs it. The digest is kept in the user's cache folder
// ("$XDG_CACHE_HOME/tarnwheel/exe_sha256", else "$HOME/.cache/...") under the
// file's device, inode, size, modification and change times. Any write to
// the file moves its change time, which no user call can set back, so a
// stored digest is used only for the very file it was made from; anything
// else in the cache file is ignored and the digest made again.
#include <cstdint>
#include <string>

extern "C" {
// 1 with the 32 bytes in out; 0 when the executable cannot be read.
int host_exe_sha256(uint8_t out[32]);
// The same as 64 lowercase hexadecimal digits and a terminator; "" on 0.
int host_exe_sha256_hex(char out[65]);
}

// SHA-256 of an open regular file of size bytes, through the system's
// library when it is there, else built in; 1 only when the file held
// exactly size bytes from its start. Read in pieces, never mapped, so a
// file cut short meanwhile is a 0, not a SIGBUS.
int host_fd_sha256(int fd, uint64_t size, uint8_t out[32]);
// The mechanism on any file and cache path (an empty cache path: no cache).
// On 0, why is one line naming the file and why it was not hashed (the
// open's refusal, or a change while it was read). On 1, why gets one line
// when the cache file was refused or could not be written; the digest is
// still right.
int host_file_sha256_cached(const char* path, const std::string& cache, uint8_t out[32], std::string& why);
// The cache path in use for the executable ("" when neither variable is set).
std::string host_exe_digest_cache_path(void);
