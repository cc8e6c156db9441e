// The stack profile's JSON at every buffer size from 1 to 24,576 bytes,
// for stack_profile_check.py to parse with Python's json module. Prints
// "empty" and the document of a profile with no sample yet, then, after
// 130,000 sampled frames, each distinct document with the smallest size
// that gave it ("size N: TEXT"); exits 1 when a document overran its
// buffer or its length was misreported.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "frame/stack_profile.h"

int main()
{
    std::vector<char> buf(STACK_PROFILE_JSON_CAP + 64);
    for (uint64_t f = 1; f <= 127; ++f) {
        s_frame_count = f;
        stack_profile_sample();
    }
    stack_profile_json(buf.data(), STACK_PROFILE_JSON_CAP);
    std::printf("empty %s\n", buf.data());
    for (uint64_t f = 128; f <= 130000; ++f) {
        s_frame_count = f;
        stack_profile_sample();
    }
    std::string prev = "\x01";
    for (int cap = 1; cap <= STACK_PROFILE_JSON_CAP; ++cap) {
        std::memset(buf.data(), 'x', buf.size());
        const int n = stack_profile_json(buf.data(), cap);
        const size_t len = std::strlen(buf.data());
        if (len >= (size_t)cap || buf[(size_t)cap] != 'x') {
            std::printf("overrun at size %d\n", cap);
            return 1;
        }
        if (len && (size_t)n != len) {
            std::printf("size %d: length %d reported for %zu\n", cap, n, len);
            return 1;
        }
        if (prev != buf.data()) {
            prev = buf.data();
            std::printf("size %d: %s\n", cap, buf.data());
        }
    }
    return 0;
}
