// Checksums of the launcher library. CRC-32 and SHA-256 are the shared mod
// core's (one implementation each in the program); SHA-1, which only the
// launcher needs for image identities, is here.
#include "ostrelui_checksums.h"

#include <cstring>

#include "ostrel_mod/omod_crc32.h"
#include "ostrel_mod/omod_sha256.h"

namespace {

// Gives the launcher three digests over a buffer held whole in memory, behind C linkage. CRC-32
// and SHA-256 go on to the shared core once empty input has been dealt with here, while SHA-1 is
// worked out locally: five seed words are folded through each full 64-byte block, then through a
// padded tail, and written out high byte first. A separate step turns that 20-byte digest into
// text. No state is kept between calls.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void sha1_block(uint32_t h[5], const uint8_t* p)
{
    uint32_t w[80];
    // Bytes are joined one at a time, so neither the alignment of p nor the host's byte order
    // matters.
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; ++i)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

extern "C" {

uint32_t ostrelui_crc32_compute(const uint8_t* data, size_t len)
{
    // An empty buffer never reaches the core, so data may be null when len is 0.
    return len ? omod_crc32_compute(data, len) : 0;
}

void ostrelui_sha1_compute(const uint8_t* data, size_t len, uint8_t out[20])
{
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    size_t i = 0;
    // i moves on only while 64 bytes remain, so len - i cannot wrap.
    for (; len - i >= 64; i += 64)
        sha1_block(h, data + i);
    // The tail, the 0x80 byte, zeros and the bit length: one or two blocks.
    uint8_t tail[128] = {};
    const size_t rest = len - i;
    if (rest)
        std::memcpy(tail, data + i, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and eight length bytes must fit behind the rest: 55 + 1 + 8 fills one block
    // exactly, 56 needs a second.
    const size_t blocks = rest < 56 ? 1 : 2;
    const uint64_t bits = (uint64_t)len * 8;
    // Written backwards from the end of the last block: for 3 bytes, bits is 24 and the final byte
    // is 0x18.
    for (int b = 0; b < 8; ++b)
        tail[blocks * 64 - 1 - b] = (uint8_t)(bits >> (8 * b));
    for (size_t b = 0; b < blocks; ++b)
        sha1_block(h, tail + 64 * b);
    for (int k = 0; k < 5; ++k)
        for (int b = 0; b < 4; ++b)
            out[4 * k + b] = (uint8_t)(h[k] >> (24 - 8 * b));
}

void ostrelui_sha1_hex(const uint8_t digest[20], char out[41])
{
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[40] = 0;
}

void ostrelui_sha256_compute(const uint8_t* data, size_t len, uint8_t out[32])
{
    static const uint8_t kNone = 0;
    // With len 0 the core still gets a valid pointer, even if data is null.
    omod_sha256_compute(len ? data : &kNone, len, out);
}

}  // extern "C"
