/*
 * Reads a user's file whole into a string or byte vector, with a size cap and a printable reason
 * for each failure. user_file_open opens the path, then judges the open descriptor rather than the
 * path, so the file that was checked is the file that is read. The two user_file_read overloads
 * share read_whole, which takes that descriptor, reads to the end and closes it. On failure the
 * buffer is left empty and why names the file in escaped form.
 */
#include "ostrel_mod/omod_user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace OstrelMod {

namespace {

const char* kind(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an unknown kind";
}

template <class Buffer>
UserFile read_whole(const std::filesystem::path& path, uint64_t max_bytes, bool no_follow, Buffer& out,
                    std::string& why)
{
    out.clear();
    uint64_t size = 0;
    UserFile result = UserFile::Refused;
    const int fd = user_file_open(path, max_bytes, no_follow, size, result, why);
    if (fd < 0)
        return result;
    // Read one byte past the cap when there is room, so a file that grew
    // since fstat is refused rather than cut.
    out.resize(size_t(size));
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            // A full buffer larger than max_bytes means the extra byte arrived, which the check
            // after the loop turns into TooLarge.
            if (out.size() > max_bytes)
                break;
            const uint64_t room = max_bytes - out.size();
            // Growth stops at max_bytes + 1: at the cap room is 0 and one byte is added; with 4095
            // left, 4096 are added. With 4096 or more left, a step of 4096 cannot pass the cap.
            out.resize(out.size() + (room >= 4096 ? 4096 : size_t(room) + 1));
        }
        const ssize_t n = ::read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = user_file_printable(path.string()) + " cannot be read (" + std::strerror(errno) + ")";
            ::close(fd);
            out.clear();
            return UserFile::Refused;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    if (got > max_bytes) {
        why = user_file_printable(path.string()) + " grew past the limit of " + std::to_string(max_bytes) +
              " bytes while read";
        out.clear();
        return UserFile::TooLarge;
    }
    out.resize(got);
    return UserFile::Ok;
}

}  // namespace

// On success the caller owns the returned descriptor and must close it; size is set in that case
// alone. O_NONBLOCK keeps the open of a FIFO without a writer from hanging, and the kind check
// then refuses it.
int user_file_open(const std::filesystem::path& path, uint64_t max_bytes, bool no_follow, uint64_t& size,
                   UserFile& result, std::string& why)
{
    // A folder's name may hold a line break too.
    const std::string name = user_file_printable(path.string());
    result = UserFile::Refused;
    // O_NOCTTY: a terminal named as a file must not become ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (no_follow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) {
            result = UserFile::Missing;
            why = name + " was not found";
        } else if (e == ELOOP && no_follow) {
            why = name + " is a link";
        } else if (e == EISDIR) {
            why = name + " is a directory";
        } else {
            why = name + " cannot be opened (" + std::strerror(e) + ")";
        }
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = name + " cannot be examined (" + std::strerror(errno) + ")";
    } else if (S_ISDIR(st.st_mode)) {
        why = name + " is a directory";
    } else if (!S_ISREG(st.st_mode)) {
        why = name + " is not a regular file (" + kind(st.st_mode) + ")";
    } else if (uint64_t(st.st_size) > max_bytes) {
        why = name + " is " + std::to_string(uint64_t(st.st_size)) + " bytes, over the limit of " +
              std::to_string(max_bytes);
        result = UserFile::TooLarge;
    } else {
        // The flag was needed for the open alone; a regular file goes on with ordinary blocking
        // reads.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        size = uint64_t(st.st_size);
        result = UserFile::Ok;
        why.clear();
        return fd;
    }
    ::close(fd);
    return -1;
}

UserFile user_file_read(const std::filesystem::path& path, uint64_t max_bytes, bool no_follow, std::string& out,
                        std::string& why)
{
    return read_whole(path, max_bytes, no_follow, out, why);
}

UserFile user_file_read(const std::filesystem::path& path, uint64_t max_bytes, bool no_follow,
                        std::vector<uint8_t>& out, std::string& why)
{
    return read_whole(path, max_bytes, no_follow, out, why);
}

// Escapes control bytes, so a newline becomes \x0a and a message stays on one line. Bytes from
// 0x80 up pass unchanged, which keeps UTF-8 names readable. Where char is signed, they would
// compare below 0x20 without the unsigned copy.
std::string user_file_printable(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f)
            out += "\\x", out += digits[b >> 4], out += digits[b & 15];
        else
            out += c;
    }
    return out;
}

}  // namespace OstrelMod
