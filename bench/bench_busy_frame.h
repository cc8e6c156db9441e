#pragma once
// The busy frame both renderer benchmarks draw: about 3,000 primitives
// (textured sprites and triangles in every blend mode, Gouraud triangles,
// flat rectangles, lines) from a fixed seed, after one texture upload and
// a clear, then the display read back, so the two renderers' figures
// compare like with like.
#include <cstdint>
#include <vector>

#include "gpu/gpu_render_backend.h"

namespace bench_busy {

inline uint32_t s_seed = 4242;
inline int rnd(int range)
{
    s_seed = s_seed * 1103515245u + 12345u;
    return (int)((s_seed >> 8) % (uint32_t)range);
}

struct Prim {
    int kind, x, y, w, h, u, v, semi, mode;
    uint32_t c0, c1, c2;
};

inline std::vector<Prim> busy_frame()
{
    std::vector<Prim> out;
    for (int i = 0; i < 3000; ++i) {
        Prim p{};
        const int r = rnd(100);
        p.kind = r < 35 ? 0 : r < 60 ? 1 : r < 90 ? 2 : r < 95 ? 3 : 4;  // sprite, tex tri, gouraud, rect, line
        p.x = rnd(300);
        p.y = rnd(220);
        p.w = 4 + rnd(28);
        p.h = 4 + rnd(28);
        p.u = rnd(200);
        p.v = rnd(200);
        p.semi = rnd(4) == 0;
        p.mode = rnd(4) == 2 ? 0 : rnd(4);
        p.c0 = (uint32_t)rnd(1 << 24);
        p.c1 = (uint32_t)rnd(1 << 24);
        p.c2 = (uint32_t)rnd(1 << 24);
        out.push_back(p);
    }
    return out;
}

inline void draw(const GpuRenderBackend& b, const std::vector<Prim>& prims, const std::vector<uint16_t>& tex,
          std::vector<uint32_t>* shown)
{
    b.vram_transfer_in(640, 0, 64, 256, tex.data());
    b.fill_rect(0, 0, 320, 240, 0x0842);
    for (const Prim& p : prims) {
        b.set_semi_transparency(p.semi, p.mode);
        switch (p.kind) {
        case 0:
            b.draw_textured_rect(p.x, p.y, p.w, p.h, p.u, p.v, 0, 480, 10 | (1 << 7));
            break;
        case 1:
            b.draw_shaded_textured_triangle(p.x, p.y, p.u, p.v, p.c0, p.x + p.w, p.y, p.u + p.w, p.v, p.c1, p.x,
                                            p.y + p.h, p.u, p.v + p.h, p.c2, 0, 480, 10, 0);
            break;
        case 2:
            b.draw_gouraud_triangle(p.x, p.y, p.c0, p.x + p.w, p.y + 3, p.c1, p.x + 2, p.y + p.h, p.c2);
            break;
        case 3:
            b.draw_flat_rect(p.x, p.y, p.w, p.h, (uint16_t)(p.c0 & 0x7FFF));
            break;
        default:
            b.draw_line(p.x, p.y, p.x + p.w, p.y + p.h, p.c0);
            break;
        }
    }
    b.render_display(shown->data(), 320, 0, 0, 320, 240);
}

}  // namespace bench_busy
