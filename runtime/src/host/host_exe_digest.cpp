// The executable's digest, kept across runs in the user's cache folder.
//
// The cache file is one line: "tarnwheel-exe-sha256 1 DEV INO SIZE
// MTIME_NS CTIME_NS HEX". It is read as a user's file (regular, capped) and
// used only when every key field equals the open file's. A file changed in
// the second before it was hashed is not kept: its times may not move again
// for a change within the same clock tick. A line that does
// not parse is refused with one line and replaced. It is written whole
// through a temporary and a rename, so readers in other processes see the
// old line or the new one.
#include "host/host_exe_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "host/host_sha256.h"
#include "host/host_user_file.h"
#include "ostrel_atomic_file.h"
#include "psx_hash.h"

namespace {

constexpr uint64_t kMaxHashed = uint64_t(4) << 30;
constexpr size_t kHashPiece = size_t(1) << 20;
constexpr uint64_t kMaxCacheFile = 512;
constexpr const char* kMagic = "tarnwheel-exe-sha256 1";

constexpr uint64_t kSettleNs = 1000000000u;

uint64_t now_realtime_ns()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

struct Key {
    uint64_t dev, ino, size, mtime_ns, ctime_ns;
};

bool key_of(int fd, Key* k)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    k->dev = uint64_t(st.st_dev);
    k->ino = uint64_t(st.st_ino);
    k->size = uint64_t(st.st_size);
    k->mtime_ns = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
    k->ctime_ns = uint64_t(st.st_ctim.tv_sec) * 1000000000u + uint64_t(st.st_ctim.tv_nsec);
    return true;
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

int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string line_of(const Key& k, const uint8_t* d)
{
    char hex[65];
    to_hex(d, hex);
    char line[256];
    std::snprintf(line, sizeof line, "%s %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %s\n", kMagic,
                  k.dev, k.ino, k.size, k.mtime_ns, k.ctime_ns, hex);
    return line;
}

// 1: a line for this very file; 0: none or another file's; -1: refused.
int read_cache(const std::string& cache, const Key& k, uint8_t* out, std::string& why)
{
    std::string text, err;
    const HostUserFile r = host_user_file_read_text(cache.c_str(), kMaxCacheFile, text, err);
    if (r == HostUserFile::Missing)
        return 0;
    if (r != HostUserFile::Ok) {
        why = "executable digest cache: " + err;
        return -1;
    }
    Key got{};
    char hex[80] = {};
    const size_t m = std::strlen(kMagic);
    if (text.compare(0, m, kMagic) != 0 ||
        std::sscanf(text.c_str() + m, " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %79s", &got.dev,
                    &got.ino, &got.size, &got.mtime_ns, &got.ctime_ns, hex) != 6 ||
        std::strlen(hex) != 64) {
        why = "executable digest cache: " + cache + " is not a digest line; it is made again";
        return -1;
    }
    uint8_t d[32];
    for (int i = 0; i < 32; ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            why = "executable digest cache: " + cache + " is not a digest line; it is made again";
            return -1;
        }
        d[i] = uint8_t(hi << 4 | lo);
    }
    if (got.dev != k.dev || got.ino != k.ino || got.size != k.size || got.mtime_ns != k.mtime_ns ||
        got.ctime_ns != k.ctime_ns)
        return 0;
    std::memcpy(out, d, 32);
    return 1;
}

bool write_cache(const std::string& cache, const std::string& line, std::string& why)
{
    // The folders are the user's own: private, made as needed.
    const size_t slash = cache.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string dir = cache.substr(0, slash);
        for (size_t at = 1; at <= dir.size(); ++at)
            if (at == dir.size() || dir[at] == '/')
                if (::mkdir(dir.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) {
                    why = "executable digest cache: cannot make " + dir.substr(0, at) + " (" + std::strerror(errno) +
                          ")";
                    return false;
                }
    }
    OstrelAtomicFile* f = ostrel_atomic_file_begin(cache.c_str(), kMaxCacheFile);
    bool ok = f != nullptr;
    if (ok && !ostrel_atomic_file_write(f, line.data(), line.size())) {
        ostrel_atomic_file_abort(f);
        ok = false;
    } else if (ok) {
        ok = ostrel_atomic_file_commit(f) == 1;  // frees f either way
    }
    if (!ok)
        why = "executable digest cache: cannot write " + cache;
    return ok;
}

// The file from its start, in pieces of buf's size, each handed to eat;
// true when there were exactly size bytes. Read, never mapped: a disc image
// or a mod's file cut short while it is hashed only ends a read early,
// where a mapping of it would raise SIGBUS and end the program.
template <class Eat>
bool read_pieces(int fd, uint64_t size, std::vector<uint8_t>& buf, Eat eat)
{
    uint64_t at = 0;
    for (;;) {
        // At most one byte past size: a file that grew is caught, not read on.
        const uint64_t left = size - at + 1;
        const size_t want = left < buf.size() ? size_t(left) : buf.size();
        const ssize_t n = ::pread(fd, buf.data(), want, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return at == size;
        if (uint64_t(n) > size - at)
            return false;
        eat(buf.data(), size_t(n));
        at += uint64_t(n);
    }
}

std::once_flag s_exe_once;
bool s_exe_ok;
uint8_t s_exe_digest[32];

void hash_executable()
{
    std::string why;
    s_exe_ok = host_file_sha256_cached("/proc/self/exe", host_exe_digest_cache_path(), s_exe_digest, why) == 1;
    if (!why.empty())
        std::fprintf(stderr, "tarnwheel: %s\n", why.c_str());
}

}  // namespace

int host_fd_sha256(int fd, uint64_t size, uint8_t out[32])
{
    std::vector<uint8_t> buf(kHashPiece);
    if (TarnwheelV4::HostSha256::api().algorithm) {
        TarnwheelV4::HostSha256 h;
        if (!read_pieces(fd, size, buf, [&](const uint8_t* p, size_t n) { h.update(p, n); }))
            return 0;
        if (h.finish(out))
            return 1;
        // The provider failed part way: the built-in hash reads it again.
    }
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    if (!read_pieces(fd, size, buf, [&](const uint8_t* p, size_t n) { psx_sha256_update(&ctx, p, n); }))
        return 0;
    psx_sha256_final(&ctx, out);
    return 1;
}

int host_file_sha256_cached(const char* path, const std::string& cache, uint8_t out[32], std::string& why)
{
    why.clear();
    uint64_t size = 0;
    HostUserFile result;
    std::string err;
    const int fd = host_user_file_open(path, kMaxHashed, &size, &result, err);
    if (fd < 0) {
        why = err;
        return 0;
    }
    Key k{};
    const bool keyed = key_of(fd, &k) && k.size == size;
    if (keyed && !cache.empty() && read_cache(cache, k, out, why) == 1) {
        ::close(fd);
        return 1;
    }
    const int ok = host_fd_sha256(fd, size, out);
    // File times move in clock ticks: a write in the tick of the last change
    // would leave the key as it was. A file changed in the last second, or
    // while it was hashed, is therefore not kept.
    Key after{};
    const bool settled = keyed && key_of(fd, &after) && std::memcmp(&after, &k, sizeof k) == 0 &&
                         now_realtime_ns() >= k.ctime_ns + kSettleNs;
    ::close(fd);
    if (!ok) {
        why = std::string(path) + " changed or could not be read while it was hashed";
        return 0;
    }
    std::string werr;
    if (settled && !cache.empty() && !write_cache(cache, line_of(k, out), werr) && why.empty())
        why = werr;
    return 1;
}

std::string host_exe_digest_cache_path(void)
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/tarnwheel/exe_sha256";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/tarnwheel/exe_sha256";
    return std::string();
}

extern "C" int host_exe_sha256(uint8_t out[32])
{
    if (!out)
        return 0;
    std::call_once(s_exe_once, hash_executable);
    if (!s_exe_ok)
        return 0;
    std::memcpy(out, s_exe_digest, 32);
    return 1;
}

extern "C" int host_exe_sha256_hex(char out[65])
{
    uint8_t d[32];
    if (!out)
        return 0;
    out[0] = 0;
    if (!host_exe_sha256(d))
        return 0;
    to_hex(d, out);
    return 1;
}
