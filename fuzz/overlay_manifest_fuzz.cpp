// The overlay cache's ".ranges" manifest reader over arbitrary file bytes,
// and the library name and unit-line forms over the same bytes as text:
// an accepted manifest holds only functions the loader may use, a refused
// one leaves nothing behind but its one-line reason.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dynamic/overlay_manifest.h"

// The reader's CRC helpers look at guest RAM; there is none here.
extern "C" {
uint8_t* g_psx_ram = nullptr;
uint32_t g_psx_ram_size = 0x200000u;
uint32_t g_psx_ram_mask = 0x1FFFFFu;
}

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "overlay manifest fuzz: %s\n", what);
        std::abort();
    }
}

// One file, rewritten for each input.
const char* manifest_path()
{
    static std::string path;
    if (path.empty()) {
        char dir[] = "/tmp/ovl_manifest_fuzz.XXXXXX";
        check(mkdtemp(dir) != nullptr, "no temp folder");
        path = std::string(dir) + "/m.ranges";
    }
    return path.c_str();
}

void write_file(const char* path, const uint8_t* data, size_t size)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "temp file not writable");
    size_t at = 0;
    while (at < size) {
        const ssize_t w = write(fd, data + at, size - at);
        check(w > 0, "temp file write failed");
        at += (size_t)w;
    }
    close(fd);
}

void check_manifest(const uint8_t* data, size_t size)
{
    const char* path = manifest_path();
    write_file(path, data, size);
    int n = -1, has_pair = -1, prov = 99;
    uint64_t pair = 77;
    uint32_t seg = 1;
    char why[400];
    std::memset(why, 'x', sizeof why);
    ManFn* fns = parse_manifest(path, &n, &pair, &has_pair, &prov, &seg, why, sizeof why);
    check(std::memchr(why, 0, sizeof why) != nullptr, "reason not terminated");
    if (!fns) {
        check(n == 0 && pair == 0 && has_pair == 0, "a refusal left outputs set");
        check(std::strncmp(why, path, std::strlen(path)) == 0, "a refusal not naming the file");
        check(std::strchr(why, '\n') == nullptr, "a reason of more than one line");
        return;
    }
    check(why[0] == 0, "an accepted manifest with a reason");
    check(n >= 1 && n <= 65536, "function count outside 1..65536");
    check(seg == 0 || seg == 0x80000000u || seg == 0xA0000000u, "segment not kuseg, kseg0 or kseg1");
    check(has_pair == 0 || has_pair == 1, "pair flag not 0 or 1");
    check(has_pair || pair == 0, "a pair id without its record");
    check(prov >= MANIFEST_PROVENANCE_AMBIGUOUS && prov <= MANIFEST_PROVENANCE_ORPHAN, "provenance out of range");
    // Every function, not only some, is one the loader can match: 1..16
    // aligned ranges in RAM, apart from each other, holding the entry.
    std::vector<uint32_t> entries;
    for (int i = 0; i < n; ++i) {
        const ManFn& f = fns[i];
        check((f.entry & 0xE0000000u) == seg, "an entry outside the manifest's segment");
        check(man_structurally_valid(&f) == 1, "an accepted function that is not structurally valid");
        for (int r = 0; r < f.n; ++r)
            check((f.lo[r] & 0x1FFFFFFFu) + (uint64_t)f.len[r] <= 0x800000u, "a range past RAM");
        entries.push_back(f.entry & 0x1FFFFFFFu);
    }
    std::sort(entries.begin(), entries.end());
    check(std::adjacent_find(entries.begin(), entries.end()) == entries.end(), "an entry twice");
    std::free(fns);
}

void check_name(const std::string& text)
{
    const char* s = text.c_str();  // up to its first NUL, as a name from the folder would be
    uint32_t region = 1, crc = 2;
    if (psx_overlay_cache_name_parse(s, &region, &crc)) {
        const size_t len = std::strlen(s);
        check(len == 20 || len == 29, "a library name of another length");
        char want[24];
        std::snprintf(want, sizeof want, "%08X_%08X", region, crc);
        check(strncasecmp(want, s, 17) == 0, "a library name that does not read back");
        check(std::strcmp(s + len - 3, ".so") == 0, "a library name without .so");
    }
    for (size_t cap : {1u, 17u, 64u, 300u}) {
        std::vector<char> out(cap + 8, '#');
        if (overlay_loader_unit_local(s, out.data(), cap))
            check(std::memchr(out.data(), 0, cap) != nullptr, "a unit line past its room");
        for (size_t k = cap; k < out.size(); ++k)
            check(out[k] == '#', "a unit line written past its room");
        std::fill(out.begin(), out.end(), '#');
        if (unit_line(s, "SLUS_000.01", out.data(), cap))
            check(std::memchr(out.data(), 0, cap) != nullptr, "a unit line past its room");
        for (size_t k = cap; k < out.size(); ++k)
            check(out[k] == '#', "a unit line written past its room");
    }
    const uint32_t dir = overlay_dir_segment(s);
    check(dir == 0 || dir == 0x80000000u || dir == 0xA0000000u, "a folder segment of another kind");
    const int tier = overlay_path_tier(s);
    check(tier >= CACHE_TIER_UNKNOWN && tier <= CACHE_TIER_GCC, "a tier out of range");
}

// The whole input, then each of its first lines, as a name.
void check_names(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 900));
    check_name(text);
    size_t at = 0;
    for (int line = 0; line < 32 && at < text.size(); ++line) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        check_name(text.substr(at, end - at));
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    check_manifest(data, size);
    check_names(data, size);
    return 0;
}
