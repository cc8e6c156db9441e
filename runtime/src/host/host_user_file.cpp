/*
 * Opens and reads files named by the user, refusing whatever is not a regular file within a byte
 * limit, and splits text already read into lines. Both open functions and the three readers go
 * through one checked open, which reports Ok, Missing or Refused and puts a message in why on
 * failure. The private variants also refuse a symbolic link and a file that others could have
 * changed. The readers then load the whole file and apply the limit again to the bytes that
 * actually arrive. The line functions work on the resulting string by offset and keep no state
 * between calls.
 */
#include "host_user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

const char* host_user_file_kind(unsigned mode)
{
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Only write bits count, so for a file of this user mode 0644 passes and 0664 does not. The owner
// must be the effective user, so even a file owned by root fails for an ordinary user.
bool host_user_file_owner_closed(const struct stat& st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// Returns a descriptor the caller must close, or -1 with every descriptor opened here already
// closed. The size is stored only on success.
int open_checked(const char* path, uint64_t max_bytes, uint64_t* size, HostUserFile* result, std::string& why,
                 bool owned)
{
    const std::string name = path ? path : "";
    *result = HostUserFile::Refused;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOCTTY: a
    // terminal named as a file must not become ours.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (owned ? O_NOFOLLOW : 0));
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) {
            *result = HostUserFile::Missing;
            why = name + " was not found";
        } else if (owned && e == ELOOP) {
            why = name + " is a symbolic link";
        } else if (e == EISDIR) {
            why = name + " is a directory";
        } else {
            why = name + " cannot be opened (" + std::strerror(e) + ")";
        }
        return -1;
    }
    struct stat st {};
    // Examines the open descriptor, not the path, so the checks hold for the file that will be
    // read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        why = name + " cannot be examined (" + std::strerror(errno) + ")";
        ::close(fd);
        return -1;
    }
    // A read-only open of a directory normally succeeds, so it is caught here and not by EISDIR.
    if (S_ISDIR(st.st_mode)) {
        why = name + " is a directory";
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = name + " is not a regular file (" + host_user_file_kind(unsigned(st.st_mode)) + ")";
        ::close(fd);
        return -1;
    }
    if (uint64_t(st.st_size) > max_bytes) {
        why = name + " is " + std::to_string(uint64_t(st.st_size)) + " bytes, over the limit of " +
              std::to_string(max_bytes);
        ::close(fd);
        return -1;
    }
    if (owned && !host_user_file_owner_closed(st)) {
        why = name + " is writable by group or others, or not owned by this user";
        ::close(fd);
        return -1;
    }
    // Non-blocking mode served only the open, so the caller gets a descriptor without it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *size = uint64_t(st.st_size);
    *result = HostUserFile::Ok;
    why.clear();
    return fd;
}

// Buffer is a string or a byte vector. It ends up empty on every failure, never partly filled.
template <class Buffer>
HostUserFile read_whole(const char* path, uint64_t max_bytes, Buffer& out, std::string& why, bool owned = false)
{
    out.clear();
    uint64_t size = 0;
    HostUserFile result = HostUserFile::Refused;
    const int fd = open_checked(path, max_bytes, &size, &result, why, owned);
    if (fd < 0)
        return result;
    // The size may change under us: read up to one byte past the cap so a
    // file that grew is caught rather than cut. The step is worked out from
    // the room left under the cap, so a cap of UINT64_MAX cannot wrap.
    out.resize(size_t(size));
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            // With a cap of 10 and a 10-byte file, the buffer grows to 11: end of file leaves got
            // at 10, while an eleventh byte ends the loop here and is refused below.
            if (out.size() > max_bytes)
                break;
            const uint64_t room = max_bytes - out.size();
            out.resize(out.size() + (room >= 4096 ? 4096 : size_t(room) + 1));
        }
        const ssize_t n = ::read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string(path) + " cannot be read (" + std::strerror(errno) + ")";
            ::close(fd);
            out.clear();
            return HostUserFile::Refused;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    if (got > max_bytes) {
        why = std::string(path) + " grew past the limit of " + std::to_string(max_bytes) + " bytes while read";
        out.clear();
        return HostUserFile::Refused;
    }
    // Drops the unused tail, which also covers a file that shrank after its size was taken.
    out.resize(got);
    return HostUserFile::Ok;
}

}  // namespace

int host_user_file_open(const char* path, uint64_t max_bytes, uint64_t* size, HostUserFile* result,
                        std::string& why)
{
    return open_checked(path, max_bytes, size, result, why, false);
}

int host_user_file_open_private(const char* path, uint64_t max_bytes, uint64_t* size, HostUserFile* result,
                                std::string& why)
{
    return open_checked(path, max_bytes, size, result, why, true);
}

HostUserFile host_user_file_read_text_private(const char* path, uint64_t max_bytes, std::string& out,
                                              std::string& why)
{
    return read_whole(path, max_bytes, out, why, true);
}

HostUserFile host_user_file_read(const char* path, uint64_t max_bytes, std::vector<uint8_t>& out,
                                 std::string& why)
{
    return read_whole(path, max_bytes, out, why);
}

HostUserFile host_user_file_read_text(const char* path, uint64_t max_bytes, std::string& out, std::string& why)
{
    return read_whole(path, max_bytes, out, why);
}

// Returns the offset of the next line: for "ab\ncd", offset 0 yields "ab" and 3, then 3 yields
// "cd" and 6, which is past the end. A line longer than cap - 1 is cut, but the returned offset
// still skips all of it.
size_t host_user_file_line(const std::string& text, size_t at, char* line, size_t cap)
{
    // Past the end there is only an empty line; with no room there is
    // nothing to copy, but the next line still starts where it does.
    if (at > text.size())
        at = text.size();
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
        end = text.size();
    if (cap == 0)
        return end + 1;
    const size_t len = end - at < cap - 1 ? end - at : cap - 1;
    std::memcpy(line, text.data() + at, len);
    line[len] = 0;
    return end + 1;
}

// The result counts from at, not from the start of the text; npos means no NUL in this line, or no
// line left.
size_t host_user_file_line_nul(const std::string& text, size_t at)
{
    if (at >= text.size())
        return std::string::npos;
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
        end = text.size();
    const void* nul = std::memchr(text.data() + at, 0, end - at);
    return nul ? size_t(static_cast<const char*>(nul) - (text.data() + at)) : std::string::npos;
}
