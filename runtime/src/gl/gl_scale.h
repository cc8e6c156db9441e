#pragma once
// Limits of the GL renderer's internal scale: the full-VRAM target costs 8
// bytes per high-resolution pixel (colour and depth-stencil), and neither
// side may pass the GPU's smallest size limit. Pure functions.
#include <cstdint>

inline uint64_t psx_gl_full_vram_bytes(int s)
{
    if (s < 1)
        s = 1;
    return (uint64_t)s * (uint64_t)s * 1024u * 512u * 8u;
}

inline uint64_t psx_gl_window_bytes(int s, int window_w)
{
    return (uint64_t)window_w * (uint64_t)s * 512u * (uint64_t)s * 8u;
}

// PSX_GL_VRAM_BUDGET_MB: mebibytes; "0" lifts the limit; anything not a
// plain number up to 16777216 gives the 2 GiB default.
inline uint64_t psx_gl_budget_bytes_from_env(const char* mb)
{
    const uint64_t kDefault = 2147483648ull;
    if (!mb || !*mb)
        return kDefault;
    uint64_t v = 0;
    const char* p = mb;
    while (*p >= '0' && *p <= '9') {
        const uint64_t next = v * 10 + (uint64_t)(*p - '0');
        if (next > 16777216ull)
            return kDefault;
        v = next;
        ++p;
    }
    if (*p)
        return kDefault;
    return v * 1048576ull;
}

// Reason bits: 0 the texture size limit, 1 the memory budget, 2 the ceiling.
inline int psx_gl_clamp_full_vram_scale(int req, int ceiling, int max_dim, uint64_t budget, int* reason)
{
    int bits = 0;
    if (req < 1)
        req = 1;
    if (ceiling > 0 && req > ceiling) {
        req = ceiling;
        bits |= 4;
    }
    while (req > 1) {
        const bool tex = max_dim > 0 && (1024 * req > max_dim || 512 * req > max_dim);
        const bool mem = budget > 0 && psx_gl_full_vram_bytes(req) > budget;
        if (!tex && !mem)
            break;
        if (tex)
            bits |= 1;
        if (mem)
            bits |= 2;
        --req;
    }
    if (reason)
        *reason = bits;
    return req;
}

inline int psx_gl_clamp_window_scale(int req, int ceiling, int max_dim, uint64_t budget, int min_window_w)
{
    if (req < 1)
        req = 1;
    if (ceiling > 0 && req > ceiling)
        req = ceiling;
    while (req > 1 && ((max_dim > 0 && (512 * req > max_dim || min_window_w * req > max_dim)) ||
                       (budget > 0 && psx_gl_window_bytes(req, min_window_w) > budget)))
        --req;
    return req;
}
