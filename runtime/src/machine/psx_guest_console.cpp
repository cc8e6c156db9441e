#include "psx_guest_console.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int s_lock = -1;
uint8_t s_guest_tty_ring[65536];
uint64_t s_guest_tty_total;
char s_guest_tty_line[257];
uint32_t s_guest_tty_line_len;

void flush_line()
{
    s_guest_tty_line[s_guest_tty_line_len] = 0;
    std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
    s_guest_tty_line_len = 0;
}

}  // namespace

extern "C" {

// The lock is an advisory exclusive lock on the file: the kernel drops it
// when the process ends, however it ends, so a crash leaves no stale lock.
int psx_program_set_lock_acquire(const char* saves_dir)
{
    if (!saves_dir || !*saves_dir || std::strlen(saves_dir) + 20 > 1200)
        return -1;
    if (s_lock >= 0)
        return 1;
    const size_t n = std::strlen(saves_dir);
    const bool slash = saves_dir[n - 1] == '/' || saves_dir[n - 1] == '\\';
    char path[1200];
    std::snprintf(path, sizeof path, "%s%s%s", saves_dir, slash ? "" : "/", ".program-set.lock");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? 0 : -1;
    }
    s_lock = fd;
    return 1;
}

void psx_program_set_lock_release(void)
{
    if (s_lock < 0)
        return;
    ::flock(s_lock, LOCK_UN);
    ::close(s_lock);
    s_lock = -1;
}

void psx_guest_tty_putchar(uint8_t value)
{
    s_guest_tty_ring[s_guest_tty_total & 0xFFFF] = value;
    ++s_guest_tty_total;
    if (value == '\n' || s_guest_tty_line_len >= 256) {
        flush_line();
        if (value == '\n')
            return;
    }
    if (value == '\r')
        return;
    s_guest_tty_line[s_guest_tty_line_len++] = (char)value;
}

size_t psx_guest_tty_snapshot(uint8_t* out, size_t capacity, uint64_t* total_bytes)
{
    uint64_t n = s_guest_tty_total;
    if (n > 65536)
        n = 65536;
    if (n > capacity)
        n = capacity;
    if (total_bytes)
        *total_bytes = s_guest_tty_total;
    if (out)
        for (uint64_t i = 0; i < n; ++i)
            out[i] = s_guest_tty_ring[(s_guest_tty_total - n + i) & 0xFFFF];
    return (size_t)n;
}

void psx_guest_tty_reset(void)
{
    s_guest_tty_total = 0;
    s_guest_tty_line_len = 0;
}

}  // extern "C"
