#include "ostrel_image/cd_ecc.h"

#include <array>
#include <cstring>

namespace ostrel_image {

const uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1: multiply by alpha, and divide
// by (alpha + 1).
struct GfTables {
    std::array<uint8_t, 256> mul2{};
    std::array<uint8_t, 256> div3{};
    GfTables() {
        for (int x = 0; x < 256; ++x)
            mul2[x] = uint8_t((x << 1) ^ ((x & 0x80) ? 0x11D : 0));
        for (int x = 0; x < 256; ++x)
            div3[uint8_t(x ^ mul2[x])] = uint8_t(x);
    }
};

const GfTables& gf() {
    static const GfTables t;
    return t;
}

// One code word of parity pair (p0, p1) over the 2340 bytes from offset
// 12: word n of the byte plane has its byte at 12 + 2n (+1 for the MSB
// plane). 'major' picks the code word and the plane.
void parity(const uint8_t* s, bool zero_header, int count, int major, bool q_vector, uint8_t& p0, uint8_t& p1) {
    const GfTables& t = gf();
    uint8_t a = 0, sum = 0;
    for (int m = 0; m < count; ++m) {
        int word = q_vector ? (44 * m + 43 * (major >> 1)) % 1118 : 43 * m + (major >> 1);
        int idx = 12 + 2 * word + (major & 1);
        uint8_t d = (zero_header && idx < 16) ? 0 : s[idx];
        a = t.mul2[a ^ d];
        sum ^= d;
    }
    p0 = t.div3[t.mul2[a] ^ sum];
    p1 = uint8_t(p0 ^ sum);
}

struct EdcTable {
    uint32_t v[256];
    EdcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ ((c & 1) ? 0xD8018001u : 0);
            v[i] = c;
        }
    }
};

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

uint32_t cd_edc_compute(const uint8_t* data, size_t size) {
    static const EdcTable t;
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc >> 8) ^ t.v[(crc ^ data[i]) & 0xFF];
    return crc;
}

bool cd_sector_protect(uint8_t* sector) {
    if (std::memcmp(sector, kCdSync, 12) != 0)
        return false;
    if (sector[15] == 1) {
        put_le32(sector + 2064, cd_edc_compute(sector, 2064));
        cd_ecc_generate(sector);
        return true;
    }
    if (sector[15] != 2)
        return false;
    if (sector[18] & 0x20) {
        const bool kept = sector[2348] | sector[2349] | sector[2350] | sector[2351];
        if (kept)
            put_le32(sector + 2348, cd_edc_compute(sector + 16, 2332));
        return true;
    }
    put_le32(sector + 2072, cd_edc_compute(sector + 16, 2056));
    cd_ecc_generate(sector);
    return true;
}

void cd_ecc_generate(uint8_t* sector) {
    const bool zero_header = sector[15] == 2;
    for (int major = 0; major < 86; ++major) {
        uint8_t p0, p1;
        parity(sector, zero_header, 24, major, false, p0, p1);
        sector[2076 + major] = p0;
        sector[2076 + 86 + major] = p1;
    }
    for (int major = 0; major < 52; ++major) {
        uint8_t q0, q1;
        parity(sector, zero_header, 43, major, true, q0, q1);
        sector[2248 + major] = q0;
        sector[2248 + 52 + major] = q1;
    }
}

}  // namespace ostrel_image
