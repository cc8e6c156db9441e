// Well-formed UTF-8 at the edges of each lead byte's range. The expected
// lengths are what Python's strict UTF-8 decoder accepts
// (bytes.fromhex(h).decode('utf-8') of one character).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/host_utf8.h"

namespace {

std::vector<unsigned char> hex(const char* h)
{
    std::vector<unsigned char> b;
    unsigned v;
    int n;
    while (std::sscanf(h, " %2x%n", &v, &n) == 1) {
        b.push_back((unsigned char)v);
        h += n;
    }
    return b;
}

TEST(HostUtf8, SequenceLengthsAgreeWithAStrictDecoder)
{
    const struct {
        const char* bytes;
        size_t len;
    } cases[] = {
        {"C2 80", 2}, {"DF BF", 2}, {"C0 80", 0}, {"C1 BF", 0}, {"C2 7F", 0}, {"C2 C0", 0},
        {"E0 A0 80", 3}, {"E0 9F BF", 0}, {"ED 9F BF", 3}, {"ED A0 80", 0}, {"EF BF BF", 3}, {"E1 80 7F", 0},
        {"F0 90 80 80", 4}, {"F0 8F BF BF", 0}, {"F4 8F BF BF", 4}, {"F4 90 80 80", 0}, {"F5 80 80 80", 0},
        {"F3 BF BF BF", 4}, {"80 80", 0}, {"FF 80", 0}, {"41 80", 0},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> b = hex(c.bytes);
        EXPECT_EQ(host_utf8_sequence(b.data(), b.size()), c.len) << c.bytes;
        EXPECT_EQ(host_utf8_sequence(b.data(), SIZE_MAX), c.len) << c.bytes << " (unbounded)";
    }
}

TEST(HostUtf8, ACutSequenceIsNotOne)
{
    const std::vector<unsigned char> four = hex("F0 90 80 80");
    for (size_t left = 0; left < 4; ++left)
        EXPECT_EQ(host_utf8_sequence(four.data(), left), 0u) << left;
    // A terminator ends the sequence before anything past it is read (the
    // sanitizer build would see a read past the array).
    const unsigned char cut[] = {0xE0, 0xA0, 0x00};
    EXPECT_EQ(host_utf8_sequence(cut, SIZE_MAX), 0u);
}

}  // namespace
