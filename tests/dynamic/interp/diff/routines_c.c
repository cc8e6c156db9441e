/* Routines as the compiler writes them (-march=r3000 -O2): loops, jump
   tables, recursion, packed (unaligned) fields, 64-bit arithmetic, a loop
   calling a helper. They work on the data buffer and the stack only.
   Divisors are made non-zero: the compiler's zero check would BREAK, which
   qemu and the R3000A treat differently. */
#include <stdint.h>

#include "diff_layout.h"

#define BUF ((uint8_t*)DIFF_BUF_BASE)

uint32_t c_crc32(uint32_t seed, uint32_t len_sel)
{
    uint32_t crc = ~seed;
    const uint32_t n = 64 + (len_sel & 255);
    for (uint32_t i = 0; i < n; ++i) {
        crc ^= BUF[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

/* Insertion sort of 48 signed halfwords somewhere in the buffer. */
uint32_t c_sort(uint32_t off_sel)
{
    int16_t* a = (int16_t*)(BUF + ((off_sel & 0x3FF) << 1));
    for (int i = 1; i < 48; ++i) {
        const int16_t v = a[i];
        int j = i - 1;
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = v;
    }
    return (uint32_t)(a[0] + a[47]);
}

struct __attribute__((packed)) record {
    uint8_t tag;
    uint32_t v;
    uint16_t h;
    uint32_t w;
};

uint32_t c_packed(uint32_t a, uint32_t b, uint32_t sel)
{
    struct record* r = (struct record*)(BUF + (sel & 0x7FF));
    const uint32_t x = r->v + r->w + r->h;
    r->w = a;
    r->v = b ^ x;
    r->h = (uint16_t)(a >> 3);
    r->tag = (uint8_t)x;
    return x ^ r->w;
}

uint32_t c_switch(uint32_t x, uint32_t n, uint32_t y)
{
    uint32_t acc = y;
    for (uint32_t k = 0; k < (n & 15) + 1; ++k) {
        switch ((x >> (2 * k)) & 7) {
        case 0: acc += 0x1234; break;
        case 1: acc ^= acc << 5; break;
        case 2: acc = (acc >> 3) | (acc << 29); break;
        case 3: acc -= x; break;
        case 4: acc = ~acc; break;
        case 5: acc *= 33; break;
        case 6: acc |= 0x80000001u; break;
        default: acc &= 0xFFFF00FFu; break;
        }
    }
    return acc;
}

uint32_t c_mul64(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    const uint64_t p = (uint64_t)a * b + (uint64_t)((int64_t)(int32_t)c * (int32_t)d);
    const uint32_t q = a / (b | 1);
    const int32_t r = (int32_t)(c >> 1) % ((int32_t)d | 1);
    return (uint32_t)(p >> 32) ^ (uint32_t)p ^ q ^ (uint32_t)r;
}

uint32_t c_fib(uint32_t n)
{
    n &= 15;
    return n < 2 ? n : c_fib(n - 1) + c_fib(n - 2);
}

/* Bit counting, reversal and a search loop: many short branches. */
uint32_t c_bits(uint32_t x, uint32_t y)
{
    uint32_t pop = 0, rev = 0, lead = 0;
    for (uint32_t v = x; v; v &= v - 1)
        ++pop;
    for (int i = 0; i < 32; ++i)
        rev |= ((y >> i) & 1u) << (31 - i);
    for (uint32_t m = 0x80000000u; m && !(x & m); m >>= 1)
        ++lead;
    int32_t s = (int32_t)(x ^ y);
    const uint32_t sign = s < 0 ? 1u : (s == 0 ? 2u : 4u);
    return pop | rev << 6 | lead << 12 | sign << 20;
}

/* A loop calling a small helper each pass that branches on the byte it
   reads, sums up to three more in a loop of its own and stores one back. */
static __attribute__((noinline)) uint32_t c_step(uint32_t x, uint32_t i)
{
    const uint32_t v = BUF[i & 255];
    if (v & 1)
        x += v;
    else
        x ^= v << 3;
    for (uint32_t k = 0; k < (v & 3); ++k)
        x += BUF[512 + k];
    BUF[256 + (i & 127)] = (uint8_t)x;
    return x;
}

uint32_t c_calls(uint32_t seed, uint32_t n_sel)
{
    uint32_t x = seed;
    const uint32_t n = 200 + (n_sel & 1023);
    for (uint32_t i = 0; i < n; ++i)
        x = c_step(x, i) + i;
    return x;
}
