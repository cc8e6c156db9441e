#pragma once
// What stb_image 2.27 (the system's) does not check itself. It grows a
// PNG's inflated image data by doubling until the stream ends (up to 4 GiB)
// and only then compares it with the header, so a small file of compressed
// zeros would take gigabytes: its allocations are held under a cap the
// caller sets from the image's header. It leaves a JPEG's undefined Huffman
// tables as malloc found them: its allocations are zeroed. And it writes a
// Huffman table of more than 256 codes past its arrays: such a file is
// refused before stb_image reads it. It sums and scales a JPEG's DC terms
// in int unchecked, which only decoding could foresee: every unit that
// holds the implementation is built with -fwrapv (see CMakeLists.txt), so
// they wrap. Include this before <stb/stb_image.h> in the unit that holds
// the implementation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Bytes any one allocation may take on this thread; 0 leaves it uncapped.
inline thread_local size_t host_stb_alloc_cap_bytes = 0;

// Zeroed: stb_image 2.27 leaves a JPEG's Huffman tables as it found them,
// so a scan that names a table no DHT defined would decode with garbage
// (and index far outside the table); zeros make every code "not found".
inline void* host_stb_malloc(size_t n)
{
    return host_stb_alloc_cap_bytes && n > host_stb_alloc_cap_bytes ? nullptr : std::calloc(1, n ? n : 1);
}

inline void* host_stb_realloc(void* p, size_t n)
{
    return host_stb_alloc_cap_bytes && n > host_stb_alloc_cap_bytes ? nullptr : std::realloc(p, n);
}

// The most a valid image of w x h pixels and encoded_size bytes needs in one
// allocation: 16-bit RGBA (8 bytes a pixel) doubled, as stb_image rounds an
// interlaced PNG's data up to twice its first guess, JPEG's blocks padded to
// 16 pixels, the PNG chunks gathered in a buffer twice the file, and room
// for the decoders' own tables.
inline size_t host_stb_alloc_cap_for(int w, int h, size_t encoded_size)
{
    if (w <= 0 || h <= 0) return 1;
    const uint64_t pixels = (uint64_t(w) + 16) * (uint64_t(h) + 16);
    const uint64_t cap = pixels * 16 + uint64_t(encoded_size) * 2 + (1u << 20);
    return cap > SIZE_MAX ? SIZE_MAX : size_t(cap);
}

// Holds the cap for one decode on this thread.
struct HostStbAllocCap {
    size_t saved;
    explicit HostStbAllocCap(size_t cap) : saved(host_stb_alloc_cap_bytes) { host_stb_alloc_cap_bytes = cap; }
    ~HostStbAllocCap() { host_stb_alloc_cap_bytes = saved; }
    HostStbAllocCap(const HostStbAllocCap&) = delete;
    HostStbAllocCap& operator=(const HostStbAllocCap&) = delete;
};

// False when stb_image would read a Huffman table of more than 256 codes
// from the bytes. Up to the first scan the markers are walked as stb_image
// walks them (segments skipped by their length); from there on every
// FF C4 is taken for a table, since stb_image's marker search inside and
// after the coded data cannot be followed without decoding it. Bytes that
// stb_image would not take for a JPEG pass.
inline bool host_stb_jpeg_tables_fit(const uint8_t* d, size_t n)
{
    // Past the end stb_image reads zeros.
    auto at = [&](size_t i) -> unsigned { return i < n ? d[i] : 0u; };
    auto dht_fits = [&](size_t p) {
        long left = long(at(p) << 8 | at(p + 1)) - 2;
        p += 2;
        while (left > 0 && p < n) {
            const unsigned q = at(p);
            if (q >> 4 > 1 || (q & 15) > 3) return true;  // stb_image refuses it
            unsigned codes = 0;
            for (size_t i = 1; i <= 16; ++i) codes += at(p + i);
            if (codes > 256) return false;
            left -= long(17 + codes);
            p += 17 + codes;
        }
        return true;
    };
    size_t p = 0;
    while (p < n && d[p] == 0xFF) ++p;
    if (p == 0 || p >= n || d[p] != 0xD8) return true;
    ++p;
    while (p < n) {
        if (d[p++] != 0xFF) continue;
        while (p < n && d[p] == 0xFF) ++p;
        if (p >= n) break;
        const unsigned m = d[p++];
        if (m == 0xC4 && !dht_fits(p)) return false;
        if (m == 0xDA) break;
        if (m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7) || m == 0x01 || m == 0x00) return true;
        p += at(p) << 8 | at(p + 1);
    }
    for (; p < n; ++p)
        if (d[p] == 0xC4 && d[p - 1] == 0xFF && !dht_fits(p + 1)) return false;
    return true;
}

#define STBI_MALLOC(n) host_stb_malloc(n)
#define STBI_REALLOC(p, n) host_stb_realloc(p, n)
#define STBI_FREE(p) std::free(p)
