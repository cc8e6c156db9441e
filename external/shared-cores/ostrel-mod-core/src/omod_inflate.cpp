// Raw DEFLATE decoder of the mod archives: the one decoder of the program;
// the package reader of the runtime uses it too.
//
// Codes are canonical (RFC 1951 3.2.2): count[] and the symbol list ordered
// by length decode any code by walking lengths 1..15. Codes of up to
// kFastBits bits are also entered in a direct table indexed by the next
// input bits (codes arrive most significant bit first, so the index is the
// bit-reversed code), which decodes the same symbols in one look-up; a miss
// (a longer code, or a prefix an incomplete code leaves unused) takes the
// walk, which then decides exactly as if there were no table.
//
// The output is sized once to the declared size and never passes it; a
// literal or match that would is a failure at that symbol, and so is a
// distance reaching before the first byte of this call's output.
#include "ostrel_mod/omod_inflate.h"

#include <cstring>

namespace ostrel::mods {

namespace {

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Tops the buffer up with whole bytes while they fit; never past the input.
inline void refill(DeflateBits& b)
{
    while (b.bits <= 56 && b.at < b.end) {
        b.hold |= uint64_t(*b.at++) << b.bits;
        b.bits += 8;
    }
}

}  // namespace

bool DeflateBits::read(unsigned count, uint32_t& value)
{
    while (bits < count) {
        if (at >= end) return false;
        hold |= uint64_t(*at++) << bits;
        bits += 8;
    }
    value = count >= 32 ? uint32_t(hold) : uint32_t(hold & ((uint64_t(1) << count) - 1));
    hold >>= count;
    bits -= count;
    return true;
}

void DeflateBits::align_byte()
{
    const unsigned drop = bits % 8;
    hold >>= drop;
    bits -= drop;
}

bool build_huffman(const uint8_t* lengths, size_t n, DeflateHuffman& table)
{
    table = DeflateHuffman();
    for (size_t s = 0; s < n; ++s) {
        if (lengths[s] > 15) return false;
        ++table.count[lengths[s]];
    }
    if (table.count[0] == n) return true;
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        left = 2 * left - int(table.count[len]);
        if (left < 0) return false;
    }
    uint16_t offset[16] = {};
    for (int len = 1; len < 15; ++len) offset[len + 1] = uint16_t(offset[len] + table.count[len]);
    table.symbols.assign(n - table.count[0], 0);
    for (size_t s = 0; s < n; ++s)
        if (lengths[s]) table.symbols[offset[lengths[s]]++] = uint16_t(s);

    // Direct entries for the short codes, from the canonical assignment.
    constexpr unsigned F = DeflateHuffman::kFastBits;
    table.fast.assign(size_t(1) << F, 0);
    unsigned code = 0;
    size_t index = 0;
    for (unsigned len = 1; len <= F; ++len) {
        for (unsigned k = 0; k < table.count[len]; ++k, ++code, ++index) {
            unsigned rev = 0;
            for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
            const uint32_t entry = (uint32_t(table.symbols[index]) << 4) | len;
            for (unsigned fill = rev; fill < (1u << F); fill += 1u << len) table.fast[fill] = entry;
        }
        code <<= 1;
    }
    return true;
}

bool decode_symbol(DeflateBits& bits, const DeflateHuffman& table, unsigned& symbol)
{
    constexpr unsigned F = DeflateHuffman::kFastBits;
    if (!table.fast.empty()) {
        refill(bits);
        if (bits.bits >= F) {
            const uint32_t e = table.fast[bits.hold & ((1u << F) - 1)];
            if (e) {
                const unsigned len = e & 15u;
                bits.hold >>= len;
                bits.bits -= len;
                symbol = e >> 4;
                return true;
            }
        }
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        uint32_t bit = 0;
        if (!bits.read(1, bit)) return false;
        code |= int(bit);
        const int c = table.count[len];
        if (code < first + c) {
            const size_t at = size_t(index + code - first);
            if (at >= table.symbols.size()) return false;
            symbol = table.symbols[at];
            return true;
        }
        index += c;
        first = (first + c) * 2;
        code *= 2;
    }
    return false;
}

namespace {

bool inflate_codes(DeflateBits& bits, const DeflateHuffman& lit, const DeflateHuffman& dist, uint8_t* out,
                   size_t expected, size_t& pos)
{
    for (;;) {
        unsigned sym = 0;
        if (!decode_symbol(bits, lit, sym)) return false;
        if (sym < 256) {
            if (pos >= expected) return false;
            out[pos++] = uint8_t(sym);
            continue;
        }
        if (sym == 256) return true;
        if (sym > 285) return false;
        uint32_t extra = 0;
        if (kLengthExtra[sym - 257] && !bits.read(kLengthExtra[sym - 257], extra)) return false;
        const size_t length = kLengthBase[sym - 257] + extra;
        unsigned dsym = 0;
        if (!decode_symbol(bits, dist, dsym)) return false;
        if (dsym >= 30) return false;
        extra = 0;
        if (kDistExtra[dsym] && !bits.read(kDistExtra[dsym], extra)) return false;
        const size_t distance = kDistBase[dsym] + extra;
        if (distance > pos || length > expected - pos) return false;
        uint8_t* to = out + pos;
        const uint8_t* from = to - distance;
        if (distance >= length) {
            std::memcpy(to, from, length);
        } else {
            for (size_t i = 0; i < length; ++i) to[i] = from[i];  // overlap repeats
        }
        pos += length;
    }
}

// A dynamic block's code as zlib, the reference writer and reader, takes
// it: complete, but for no code at all or a lone one-bit code (a single
// distance, or end of block alone); the code-length code has no such
// exception. A stream zlib refuses is refused here too.
bool complete_code(const DeflateHuffman& t, bool code_lengths)
{
    int left = 1, longest = 0;
    for (int len = 1; len <= 15; ++len) {
        left = 2 * left - int(t.count[len]);
        if (t.count[len]) longest = len;
    }
    return left == 0 || longest == 0 || (!code_lengths && longest == 1);
}

bool read_dynamic(DeflateBits& bits, DeflateHuffman& lit, DeflateHuffman& dist)
{
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!bits.read(5, hlit) || !bits.read(5, hdist) || !bits.read(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    // Symbols 286, 287 and distances 30, 31 have no meaning; zlib refuses
    // a header that gives them lengths at all.
    if (hlit > 286 || hdist > 30) return false;
    uint8_t cl_lengths[19] = {};
    for (uint32_t i = 0; i < hclen; ++i) {
        uint32_t v = 0;
        if (!bits.read(3, v)) return false;
        cl_lengths[kCodeLengthOrder[i]] = uint8_t(v);
    }
    DeflateHuffman cl;
    if (!build_huffman(cl_lengths, 19, cl) || !complete_code(cl, true)) return false;
    uint8_t lengths[286 + 30] = {};
    const uint32_t total = hlit + hdist;
    uint32_t n = 0;
    while (n < total) {
        unsigned sym = 0;
        if (!decode_symbol(bits, cl, sym)) return false;
        if (sym < 16) {
            lengths[n++] = uint8_t(sym);
            continue;
        }
        uint32_t repeat = 0, value = 0;
        if (sym == 16) {
            if (n == 0) return false;
            value = lengths[n - 1];
            if (!bits.read(2, repeat)) return false;
            repeat += 3;
        } else if (sym == 17) {
            if (!bits.read(3, repeat)) return false;
            repeat += 3;
        } else if (sym == 18) {
            if (!bits.read(7, repeat)) return false;
            repeat += 11;
        } else {
            return false;
        }
        if (n + repeat > total) return false;
        while (repeat--) lengths[n++] = uint8_t(value);
    }
    // A block without an end-of-block code could never end.
    if (lengths[256] == 0) return false;
    return build_huffman(lengths, hlit, lit) && complete_code(lit, false) &&
           build_huffman(lengths + hlit, hdist, dist) && complete_code(dist, false);
}

const DeflateHuffman* fixed_tables()
{
    static const DeflateHuffman* tables = [] {
        static DeflateHuffman t[2];
        uint8_t l[288];
        for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        build_huffman(l, 288, t[0]);
        uint8_t d[32];
        std::memset(d, 5, sizeof d);
        build_huffman(d, 32, t[1]);
        return t;
    }();
    return tables;
}

}  // namespace

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out)
{
    out.clear();
    out.resize(expected);
    DeflateBits bits;
    bits.at = data;
    bits.end = data + size;
    size_t pos = 0;
    bool ok = false;
    DeflateHuffman lit, dist;
    for (;;) {
        uint32_t final_flag = 0, type = 0;
        if (!bits.read(1, final_flag) || !bits.read(2, type)) break;
        if (type == 0) {
            bits.align_byte();
            uint32_t len = 0, nlen = 0;
            if (!bits.read(16, len) || !bits.read(16, nlen)) break;
            if ((len ^ 0xFFFFu) != nlen || len > expected - pos) break;
            // Whole bytes still buffered first, then straight from the input.
            size_t left = len;
            while (left && bits.bits >= 8) {
                out[pos++] = uint8_t(bits.hold);
                bits.hold >>= 8;
                bits.bits -= 8;
                --left;
            }
            if (left > size_t(bits.end - bits.at)) break;
            // An empty block into an empty output: data() may be null, and
            // memcpy takes no null even for no bytes.
            if (left) std::memcpy(out.data() + pos, bits.at, left);
            bits.at += left;
            pos += left;
        } else if (type == 1) {
            const DeflateHuffman* fixed = fixed_tables();
            if (!inflate_codes(bits, fixed[0], fixed[1], out.data(), expected, pos)) break;
        } else if (type == 2) {
            if (!read_dynamic(bits, lit, dist)) break;
            if (!inflate_codes(bits, lit, dist, out.data(), expected, pos)) break;
        } else {
            break;
        }
        if (final_flag) {
            ok = pos == expected;
            break;
        }
    }
    out.resize(pos);
    return ok;
}

}  // namespace ostrel::mods
