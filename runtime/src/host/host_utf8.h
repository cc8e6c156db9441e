#pragma once
// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF), for the writers that pass outside text through to a line or a
// report and escape everything else.
#include <cstddef>
#include <cstdint>

// Length (2-4) of the well-formed multi-byte sequence at p, 0 when p[0] is
// ASCII or the bytes are not one. Reads at most `left` bytes and stops at the
// first that fails, so a NUL-terminated string is never read past its end.
size_t host_utf8_sequence(const unsigned char* p, size_t left);

// The UTF-8 of code point cp (at most U+10FFFF) in out; returns its length.
size_t host_utf8_encode(uint32_t cp, char out[4]);
