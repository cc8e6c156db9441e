/*
 * Validates one multi-byte UTF-8 sequence from its lead byte, and builds the bytes for one code
 * point; the two functions share no state.
 */
#include "host/host_utf8.h"

size_t host_utf8_sequence(const unsigned char* p, size_t left)
{
    // A lone lead byte is never complete, and p[1] is read below with no further length check.
    if (left < 2)
        return 0;
    const unsigned char c = p[0];
    size_t len;
    // The second byte's range narrows where the lead alone would allow an
    // overlong form, a surrogate or a code point past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if (i >= left || p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return len;
}

size_t host_utf8_encode(uint32_t cp, char out[4])
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | cp >> 6);
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    // Six bits go into each trailing byte: U+20AC gives 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, that
    // is E2 82 AC.
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | cp >> 12);
        out[1] = (char)(0x80 | (cp >> 6 & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | cp >> 18);
    out[1] = (char)(0x80 | (cp >> 12 & 0x3F));
    out[2] = (char)(0x80 | (cp >> 6 & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}
