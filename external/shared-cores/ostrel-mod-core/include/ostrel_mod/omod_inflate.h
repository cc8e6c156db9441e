#pragma once
// Raw DEFLATE (RFC 1951) of the mod archives: stored, fixed and dynamic
// blocks, no zlib or gzip wrapper, one whole entry into memory per call.
// The output never grows past the size the archive declares and the call
// fails unless exactly that many bytes come out.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::mods {

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Least significant bit first over [at, end).
struct DeflateBits {
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    uint64_t hold = 0;
    unsigned bits = 0;

    bool read(unsigned count, uint32_t& value);
    void align_byte();
};

// Canonical code: count[n] symbols of length n (count[0]: symbols without
// a code), symbols ordered by length, then value. fast[] maps the next
// kFastBits input bits to (symbol << 4 | length) for codes that short;
// 0 sends the decode down the canonical walk.
struct DeflateHuffman {
    static constexpr unsigned kFastBits = 10;
    uint16_t count[16] = {};
    std::vector<uint16_t> symbols;
    std::vector<uint32_t> fast;
};

bool build_huffman(const uint8_t* lengths, size_t n, DeflateHuffman& table);
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& table, unsigned& symbol);

// True only for a well-formed stream ending in a final block with exactly
// `expected` bytes in out (cleared first). Bytes after the final block are
// ignored. On failure out holds what was decoded so far.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

}  // namespace ostrel::mods
