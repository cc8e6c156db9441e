#pragma once
// A hand-built ordering table in guest RAM with one node per command class
// (fills, flat, shaded and textured polygons, rectangles, lines, the four
// semi-transparency modes) and the VRAM its textures come from.
#include <cstdint>
#include <vector>

#include "ot_builder.h"

namespace ot_test {

constexpr uint32_t kPage15 = 8 | 2 << 7;          // 15-bit texels at (512, 0)
constexpr uint32_t kPage4 = 10;                   // 4-bit texels at (640, 0)
constexpr uint32_t kClut = 0 | 500u << 6;         // palette at (0, 500)
constexpr uint16_t kFill15 = 8 | 6 << 5 | 4 << 10;  // the background 0x203040

inline uint32_t wh(int w, int h) { return (uint32_t)h << 16 | (uint32_t)w; }
inline uint32_t uv(int u, int v, uint32_t attr = 0) { return attr << 16 | (uint32_t)v << 8 | (uint32_t)u; }

// VRAM before drawing: a 15-bit texture, a 4-bit one and its palette; no
// texel is 0 (transparent).
inline std::vector<uint16_t> start_vram()
{
    std::vector<uint16_t> v(1024 * 512, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            v[y * 1024 + 512 + x] = (uint16_t)(((x * 5 + y * 3) & 31) | ((x ^ y) & 31) << 5 | ((y * 2) & 31) << 10 | 1);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 16; ++x)
            v[y * 1024 + 640 + x] = (uint16_t)(((x + y) & 15) | ((x * 3 + 1) & 15) << 4 | ((y + 7) & 15) << 8 |
                                               ((x ^ y) & 15) << 12);
    for (int i = 0; i < 16; ++i)
        v[500 * 1024 + i] = (uint16_t)((i * 2 + 1) | (31 - i * 2) << 5 | (i * 7 & 31) << 10);
    return v;
}

// The ordering table: environment, a background fill, then one node per
// command class.
inline void build_table(Ot& ot)
{
    ot.node({0xE1000000u | kPage15, 0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE5000000u});
    ot.node({0x02203040u, vtx(0, 0), wh(320, 240)});
    ot.node({0x2000C0FFu, vtx(10, 10), vtx(90, 20), vtx(30, 70)});
    ot.node({0x30FF0000u, vtx(100, 10), 0x0000FF00u, vtx(180, 30), 0x00FF0000u, vtx(120, 90)});
    ot.node({0x2C808080u, vtx(200, 10), uv(0, 0, kClut), vtx(264, 10), uv(63, 0, kPage15), vtx(200, 60),
             uv(0, 50), vtx(264, 60), uv(63, 50)});
    ot.node({0x2C60A0FFu, vtx(10, 100), uv(4, 4), vtx(50, 96), uv(40, 2, kPage15), vtx(14, 150), uv(6, 44),
             vtx(60, 140), uv(44, 40)});
    ot.node({0x25808080u, vtx(70, 100), uv(0, 0, kClut), vtx(130, 100), uv(60, 0, kPage4), vtx(70, 160), uv(0, 60)});
    ot.node({0x38FF00FFu, vtx(140, 100), 0x0000FFFFu, vtx(200, 104), 0x00FFFF00u, vtx(136, 160), 0x00808080u,
             vtx(196, 150)});
    ot.node({0x600080FFu, vtx(210, 80), wh(30, 20), 0x68FFFFFFu, vtx(245, 80), 0x7000FF00u, vtx(250, 85)});
    ot.node({0xE1000000u | kPage15, 0x7C808080u, vtx(270, 80), uv(8, 8), 0x7D808080u, vtx(290, 80), uv(20, 4),
             0x64606060u, vtx(210, 110), uv(0, 0), wh(40, 24)});
    ot.node({0x40FFFFFFu, vtx(10, 170), vtx(120, 200), 0x500000FFu, vtx(10, 230), 0x00FF0000u, vtx(60, 175)});
    ot.node({0x4800FFFFu, vtx(130, 170), vtx(200, 180), vtx(160, 235), 0x55555555u});
    // Semi-transparent: average, add, subtract, add a quarter.
    ot.node({0xE1000000u | kPage15 | 0u << 5, 0x6200FF80u, vtx(30, 30), wh(60, 30)});
    ot.node({0xE1000000u | kPage15 | 1u << 5, 0x32FF0000u, vtx(100, 40), 0x00004000u, vtx(200, 60), 0x0000FF00u,
             vtx(150, 110)});
    ot.node({0xE1000000u | kPage15 | 2u << 5, 0x42808080u, vtx(5, 90), vtx(300, 95)});
    ot.node({0xE1000000u | kPage15 | 3u << 5, 0x7E808080u, vtx(280, 120), uv(0, 0)});
    ot.node({0xE5000000u | 20u | 4u << 11, 0x68FF00FFu, vtx(200, 200), 0x600000FFu, vtx(220, 200), wh(50, 20),
             0xE5000000u});
}

}  // namespace ot_test
