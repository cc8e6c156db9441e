// Replay checkpoints, and the state I/O fingerprints of the executable, the
// input-route file and the PSX_ environment.
#include "states/replay_checkpoint.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_exe_digest.h"
#include "host/host_sha256.h"
#include "host/host_user_file.h"
#include "psx_hash.h"

extern char** environ;

namespace {

constexpr size_t kPageBytes = 4096;
constexpr size_t kMaxEnvEntries = 512;
// Far larger than any executable or route file; a device named in their
// place is refused before a byte is read.
constexpr uint64_t kMaxHashedFile = uint64_t(4) << 30;

bool provider_sha(const uint8_t* bytes, size_t size, uint8_t* out)
{
    return TarnwheelV4::host_sha256_bytes(bytes, size, out);
}

void to_hex(const uint8_t* d, char* out)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = hex[d[i] >> 4];
        out[2 * i + 1] = hex[d[i] & 15];
    }
    out[64] = 0;
}

char s_route_hex[65];

const char* const kAllowedToDiffer[] = {"PSX_INPUT_ROUTE_FILE",    "PSX_TAS_SAVE_STATE_AT",
                                        "PSX_TAS_SAVE_STATE_PATH", "PSX_TAS_RESUME_STATE",
                                        "PSX_TAS_RESUME_MANIFEST", "PSX_TAS_RESUME_COMPATIBLE_BUILD",
                                        "PSX_TAS_PERTURB_RESTORE", "PSX_LOAD_SLOT"};

}  // namespace

extern "C" {

uint64_t replay_fnv1a64(const uint8_t* p, size_t n)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

void replay_file_checkpoint_with(uint32_t frame, const uint8_t* ram, uint64_t cycle, ReplayCheckpoint* out,
                                 bool (*provider)(const uint8_t*, size_t, uint8_t*))
{
    out->frame = frame;
    out->cycle = cycle;
    if (!provider || !provider(ram, REPLAY_CHECKPOINT_RAM_BYTES, out->ram_sha256))
        psx_sha256_compute(ram, REPLAY_CHECKPOINT_RAM_BYTES, out->ram_sha256);
    // Each page's hash is one chain of dependent multiplies; eight pages
    // side by side keep the multiplier busy.
    constexpr size_t kLanes = 8;
    for (size_t p = 0; p < 512; p += kLanes) {
        uint64_t h[kLanes];
        for (size_t k = 0; k < kLanes; ++k)
            h[k] = 0xCBF29CE484222325ull;
        const uint8_t* base = ram + p * kPageBytes;
        for (size_t i = 0; i < kPageBytes; ++i)
            for (size_t k = 0; k < kLanes; ++k)
                h[k] = (h[k] ^ base[k * kPageBytes + i]) * 0x100000001B3ull;
        for (size_t k = 0; k < kLanes; ++k)
            out->pages[p + k] = h[k];
    }
}

void replay_file_checkpoint(uint32_t frame, const uint8_t* ram, uint64_t cycle, ReplayCheckpoint* out)
{
    replay_file_checkpoint_with(frame, ram, cycle, out, provider_sha);
}

int replay_sha256_file(const char* path, uint64_t max_bytes, uint8_t* out, char* why, size_t why_size)
{
    auto fail = [&](const std::string& text) {
        if (why && why_size)
            std::snprintf(why, why_size, "%s", text.c_str());
        return 0;
    };
    if (!path || !*path)
        return fail("no file is named");
    uint64_t size = 0;
    HostUserFile result;
    std::string reason;
    const int fd = host_user_file_open(path, max_bytes, &size, &result, reason);
    if (fd < 0)
        return fail(reason);
    const int ok = host_fd_sha256(fd, size, out);
    ::close(fd);
    return ok ? 1 : fail(std::string(path) + " cannot be read to its end");
}

int source_stateio_file_sha256(const char* path, char* out)
{
    out[0] = 0;
    uint8_t d[32];
    if (!replay_sha256_file(path, kMaxHashedFile, d))
        return 0;
    to_hex(d, out);
    return 1;
}

int source_stateio_exe_sha256(char* out) { return host_exe_sha256_hex(out); }

int source_stateio_route_sha256(char* out)
{
    if (!s_route_hex[0] && !source_stateio_file_sha256(std::getenv("PSX_INPUT_ROUTE_FILE"), s_route_hex)) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, s_route_hex, 65);
    return 1;
}

int source_tas_stateio_env_allowed_to_differ(const char* key, size_t klen)
{
    for (const char* name : kAllowedToDiffer)
        if (std::strlen(name) == klen && std::memcmp(name, key, klen) == 0)
            return 1;
    return 0;
}

size_t source_tas_stateio_env_collect(const char** env, const char** out, size_t cap)
{
    size_t n = 0;
    for (size_t i = 0; env && env[i]; ++i) {
        const char* e = env[i];
        const char* eq = std::strchr(e, '=');
        const size_t klen = eq ? size_t(eq - e) : std::strlen(e);
        if (klen < 4 || std::strncmp(e, "PSX_", 4) != 0 || source_tas_stateio_env_allowed_to_differ(e, klen))
            continue;
        if (n < cap)
            out[n] = e;
        ++n;
    }
    return n;
}

int source_stateio_config_digest_hex(char* out)
{
    out[0] = 0;
    const char* entries[kMaxEnvEntries];
    const size_t n = source_tas_stateio_env_collect(const_cast<const char**>(environ), entries, kMaxEnvEntries);
    if (n > kMaxEnvEntries)
        return 0;
    std::sort(entries, entries + n, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    for (size_t i = 0; i < n; ++i) {
        psx_sha256_update(&ctx, reinterpret_cast<const uint8_t*>(entries[i]), std::strlen(entries[i]));
        psx_sha256_update(&ctx, reinterpret_cast<const uint8_t*>("\n"), 1);
    }
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    to_hex(d, out);
    return 1;
}

int source_stateio_config_digest_accepts(const char* stored)
{
    char now[65];
    return stored && source_stateio_config_digest_hex(now) && std::strcmp(now, stored) == 0 ? 1 : 0;
}

int tas_checkpoint_start(CPUState*) { return 0; }
void tas_checkpoint_on_frame(uint64_t) {}
}
