#include "psx_hash.h"

#include <immintrin.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

// Built at compile time: tables filled on first use would be a data race
// between two threads taking their first CRC at once.
struct Crc32Tables {
    uint32_t t[8][256];
    constexpr Crc32Tables() : t{}
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (int n = 0; n < 256; ++n)
                t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    }
};

constexpr Crc32Tables s_crc;
constexpr const uint32_t (&s_table)[256] = s_crc.t[0];
constexpr const uint32_t (&s_table8)[8][256] = s_crc.t;

// Carry-less multiplication folds 64 bytes at a time (Intel, "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ", 2009), several
// times faster than zlib's tables: the constants are x^(4*128+32),
// x^(4*128-32), x^(128+32), x^(128-32) and x^64 mod P, bit-reflected, then
// the reflected P and floor(x^64 / P) for the Barrett reduction.
__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x times the two constants of k, one half each, added to next.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_fold(uint32_t crc, const uint8_t* p, size_t len)
{
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    len -= 64;
    for (; len >= 64; p += 64, len -= 64) {
        x1 = fold(x1, k1k2, load(p));
        x2 = fold(x2, k1k2, load(p + 16));
        x3 = fold(x3, k1k2, load(p + 32));
        x4 = fold(x4, k1k2, load(p + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; len >= 16; p += 16, len -= 16)
        x1 = fold(x1, k3k4, load(p));
    // 128 bits to 64, to 32, then the Barrett reduction.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool have_clmul()
{
    static const bool on = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return on;
}

constexpr size_t kFileChunk = 0x100000;
// Below this the table loop costs less than the call.
constexpr size_t kZlibFrom = 64;
// The folding needs 64 bytes; below a few hundred the set-up costs more.
constexpr size_t kFoldFrom = 256;

} // namespace

// The tables are constant; these remain for callers that prepare them.
extern "C" void crc32_init_table(void) {}
extern "C" void crc32_init_table8(void) {}

extern "C" uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t len)
{
    if (len >= kFoldFrom && have_clmul()) {
        const size_t whole = len & ~size_t(15);
        crc = crc32_fold(crc, data, whole);
        data += whole;
        len -= whole;
    }
    // zlib's CRC-32 is the same polynomial, about three times faster than
    // the tables; it takes and returns the register inverted.
    if (len >= kZlibFrom)
        return ~uint32_t(::crc32_z(~crc, data, len));
    uint32_t c = crc;
    while (len >= 8) {
        c = s_table8[7][data[0] ^ (c & 0xFF)] ^ s_table8[6][data[1] ^ ((c >> 8) & 0xFF)] ^
            s_table8[5][data[2] ^ ((c >> 16) & 0xFF)] ^ s_table8[4][data[3] ^ (c >> 24)] ^
            s_table8[3][data[4]] ^ s_table8[2][data[5]] ^ s_table8[1][data[6]] ^ s_table8[0][data[7]];
        data += 8;
        len -= 8;
    }
    while (len--) {
        c = s_table[(c ^ *data++) & 0xFF] ^ (c >> 8);
    }
    return c;
}

extern "C" uint32_t crc32_compute(const uint8_t* data, size_t len)
{
    return ~crc32_update(0xFFFFFFFFu, data, len);
}

extern "C" void psx_sha256_init(psx_sha256_ctx* ctx) { omod_sha256_init(ctx); }

extern "C" void psx_sha256_update(psx_sha256_ctx* ctx, const uint8_t* data, size_t len)
{
    omod_sha256_update(ctx, data, len);
}

extern "C" void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t* out) { omod_sha256_final(ctx, out); }

extern "C" void psx_sha256_compute(const uint8_t* data, size_t len, uint8_t* out)
{
    omod_sha256_compute(data, len, out);
}

// Linux has no system hash service worth a dependency here; the software
// SHA-256 is the only path.
PsxFileHashResult psx_sha256_file(const std::filesystem::path& path, uint8_t* out)
{
    // Close-on-exec (a stream would not be): a child another thread starts
    // meanwhile must not inherit the file; non-blocking so a FIFO named
    // here never waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return PsxFileHashResult::OpenError;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return PsxFileHashResult::OpenError;
    }
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kFileChunk]);
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    bool failed = false;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.get(), kFileChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        psx_sha256_update(&ctx, chunk.get(), (size_t)got);
    }
    ::close(fd);
    if (failed)
        return PsxFileHashResult::ReadError;

    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    for (int i = 0; i < 32; ++i)
        out[i] = digest[i];
    return PsxFileHashResult::Ok;
}
