// The card image: frame 0 "MC", directory frames 1-15 free (0xA0, no next
// block), broken-sector frames 16-35 empty, frame 63 a copy of frame 0,
// blocks 1-15 all 0xFF; byte 127 of each header frame is its checksum.
//
// A new card is written to a temporary file beside the target, synced, then
// linked to the target name: link fails on an existing name, so a card is
// never overwritten, and the target never appears half written.
#include "memcard_formatter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kFrame = 128;

bool write_all(int fd, const unsigned char* p, size_t n)
{
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

void sync_folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

extern "C" {

unsigned char ostrelui_memcard_frame_checksum(const unsigned char* frame)
{
    unsigned char x = 0;
    for (int i = 0; i < kFrame - 1; ++i)
        x ^= frame[i];
    return x;
}

void ostrelui_memcard_format(unsigned char* d)
{
    std::memset(d, 0, 64 * kFrame);
    std::memset(d + 64 * kFrame, 0xFF, OSTRELUI_MEMCARD_SIZE - 64 * kFrame);
    d[0] = 'M';
    d[1] = 'C';
    d[kFrame - 1] = ostrelui_memcard_frame_checksum(d);
    for (int f = 1; f <= 15; ++f) {
        unsigned char* fr = d + f * kFrame;
        fr[0] = 0xA0;
        fr[8] = fr[9] = 0xFF;
        fr[kFrame - 1] = ostrelui_memcard_frame_checksum(fr);
    }
    for (int f = 16; f <= 35; ++f) {
        unsigned char* fr = d + f * kFrame;
        fr[0] = fr[1] = fr[2] = fr[3] = 0xFF;
        fr[8] = fr[9] = 0xFF;
        fr[kFrame - 1] = ostrelui_memcard_frame_checksum(fr);
    }
    std::memcpy(d + 63 * kFrame, d, kFrame);
}

int ostrelui_memcard_format_file(const char* path)
{
    if (!path || !*path)
        return -1;
    struct stat st;
    if (::lstat(path, &st) == 0)
        return -1;  // taken, also by a dangling link
    unsigned char* image = static_cast<unsigned char*>(std::malloc(OSTRELUI_MEMCARD_SIZE));
    if (!image)
        return -1;
    ostrelui_memcard_format(image);
    std::string tmp = std::string(path) + ".tmp.XXXXXX";
    int rc = -1;
    const int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
    if (fd >= 0) {
        const bool whole = write_all(fd, image, OSTRELUI_MEMCARD_SIZE) && ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        if (whole && closed && ::link(tmp.c_str(), path) == 0) {
            rc = 0;
            sync_folder_of(path);
        }
        ::unlink(tmp.c_str());
    }
    std::free(image);
    return rc;
}

}  // extern "C"
