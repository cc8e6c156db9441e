// The overlay cache's export walk over arbitrary file bytes: every name it
// hands out is text of the file, terminated, and all of them together stay
// within the walk's bounds whatever the symbol table claims. The reader of
// a constant-returning function's value gives one of its four answers.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dynamic/overlay_posix.h"

// The walk's unit links the manifest unit, whose CRC helpers look at guest
// RAM; there is none here.
extern "C" {
uint8_t* g_psx_ram = nullptr;
uint32_t g_psx_ram_size = 0x200000u;
uint32_t g_psx_ram_mask = 0x1FFFFFu;
}

namespace {

// What the loader keeps of a library's exports at most (the walk refuses
// a file whose defined names would take more).
constexpr uint64_t kMaxNames = 1u << 18;
constexpr uint64_t kMaxNameBytes = 16u << 20;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "overlay ELF fuzz: %s\n", what);
        std::abort();
    }
}

struct Seen {
    const uint8_t* data;
    size_t size;
    uint64_t names;
    uint64_t bytes;
};

void note(const char* name, void* opaque)
{
    Seen& s = *static_cast<Seen*>(opaque);
    const size_t len = strnlen(name, s.size + 1);
    check(len <= s.size, "a name longer than the file");
    check(len == 0 || memmem(s.data, s.size, name, len) != nullptr, "a name that is not text of the file");
    ++s.names;
    s.bytes += len;
    check(s.names <= kMaxNames && s.bytes <= kMaxNameBytes, "more names than the walk allows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static int fd = -1;
    if (fd < 0) {
        char path[] = "/tmp/ovl_elf_fuzz.XXXXXX";
        fd = mkstemp(path);
        check(fd >= 0, "no temp file");
        unlink(path);
    }
    check(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == (ssize_t)size, "temp file write failed");
    Seen seen{data, size, 0, 0};
    char why[256];
    std::memset(why, 'x', sizeof why);
    const int n = psx_overlay_posix_elf_exports(fd, note, &seen, why, sizeof why);
    if (n < 0) {
        check(std::memchr(why, 0, sizeof why) != nullptr && why[0] != 0, "a refusal without its reason");
        check(std::strchr(why, '\n') == nullptr, "a reason of more than one line");
    } else {
        check((uint64_t)n == seen.names, "the count is not the names handed out");
    }
    int32_t value = 0;
    std::memset(why, 'x', sizeof why);
    const int r = psx_overlay_posix_elf_constant_return(fd, "overlay_abi", &value, why, sizeof why);
    check(r >= -2 && r <= 1, "an answer outside -2..1");
    check(r != -1 || (std::memchr(why, 0, sizeof why) != nullptr && why[0] != 0), "a refusal without its reason");
    check(n < 0 || r != -1, "a file the walk took is called malformed");
    return 0;
}
