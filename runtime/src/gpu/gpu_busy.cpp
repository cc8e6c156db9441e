// The GPU's drawing time from the console's measured rates: rectangles
// and fills by the scanline and the pixel, polygons by their area (twice
// the time a pixel when textured or shaded), lines by their length, VRAM
// copies by reading and writing every pixel. The cost is reckoned once,
// when the command is taken, from its words alone.
#include "gpu_busy.h"

#include <cstdlib>
#include <initializer_list>

#include "machine/psx_clock.h"

namespace {

uint64_t s_ready_at;

// The console's 11-bit signed vertex coordinates.
inline int32_t vx(uint32_t w) { return (int32_t)(w << 21) >> 21; }
inline int32_t vy(uint32_t w) { return (int32_t)((w >> 16) << 21) >> 21; }

inline int64_t cross(const uint32_t* a, const uint32_t* b, const uint32_t* c)
{
    return (int64_t)(vx(*b) - vx(*a)) * (vy(*c) - vy(*a)) - (int64_t)(vx(*c) - vx(*a)) * (vy(*b) - vy(*a));
}

inline int32_t clamp_to(int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// All costs in half cycles until the end.
// Rectangles: a cycle for every scanline and five for each drawn one, half
// a cycle a pixel, a cycle more a pixel read back when semi-transparent.
uint64_t rect_half_cycles(int32_t w, int32_t h, int draw_w, int draw_h, bool semi)
{
    const int64_t cw = clamp_to(w, draw_w), ch = clamp_to(h, draw_h);
    return (uint64_t)(2 * h + 10 * ch + cw * ch * (semi ? 3 : 1));
}

// Triangles: the area, half a cycle a pixel (a cycle when textured or
// shaded, half a cycle more when semi-transparent), and two cycles of set-up
// for each scanline crossed.
uint64_t tri_half_cycles(const uint32_t* a, const uint32_t* b, const uint32_t* c, bool slow, bool semi, int draw_w,
                         int draw_h)
{
    const int64_t area = std::llabs(cross(a, b, c)) / 2;
    const int64_t cap = (int64_t)(draw_w + 1) * (draw_h + 1);
    const int64_t px = area < cap ? area : cap;
    int32_t y0 = vy(*a), y1 = y0;
    for (const uint32_t* p : {b, c}) {
        y0 = vy(*p) < y0 ? vy(*p) : y0;
        y1 = vy(*p) > y1 ? vy(*p) : y1;
    }
    const int64_t rows = clamp_to(y1 - y0, draw_h + 1);
    return (uint64_t)(px * ((slow ? 2 : 1) + (semi ? 1 : 0)) + 4 * rows);
}

uint64_t line_half_cycles(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool shaded)
{
    const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int64_t n = (dx > dy ? dx : dy) + 1;
    return (uint64_t)(n * (shaded ? 2 : 1) * 2);
}

inline uint32_t to_cycles(uint64_t half)
{
    const uint64_t c = (half + 1) / 2;
    return c > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)c;
}

}  // namespace

extern "C" {

uint32_t gpu_busy_command_cycles(const uint32_t* words, int n, int draw_w, int draw_h)
{
    if (n < 1)
        return 0;
    const uint32_t op = words[0] >> 24;
    const bool semi = (words[0] >> 25) & 1;
    if (op == 0x02 && n >= 3) {
        // A fill writes a row of sixteen pixels in two cycles, with a set-up
        // of nine cycles a row and 46 for the command.
        const uint32_t w = ((words[2] & 0x3FF) + 15) & ~15u, h = (words[2] >> 16) & 0x1FF;
        return 46 + h * (9 + w / 8);
    }
    if (op >= 0x20 && op < 0x40) {
        const int per = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
        const int verts = (op & 0x08) ? 4 : 3;
        if (n < 1 + (verts - 1) * per + 1)
            return 0;
        const uint32_t* v[4];
        for (int k = 0; k < verts; ++k)
            v[k] = &words[1 + k * per];
        const bool slow = (op & 0x14) != 0;
        uint64_t half = tri_half_cycles(v[0], v[1], v[2], slow, semi, draw_w, draw_h);
        if (verts == 4)
            half += tri_half_cycles(v[1], v[2], v[3], slow, semi, draw_w, draw_h);
        return to_cycles(half);
    }
    if (op >= 0x40 && op < 0x60 && !(op & 0x08)) {
        const bool shaded = op & 0x10;
        const int i1 = shaded ? 3 : 2;
        if (n <= i1)
            return 0;
        return to_cycles(line_half_cycles(vx(words[1]), vy(words[1]), vx(words[i1]), vy(words[i1]), shaded));
    }
    if (op >= 0x60 && op < 0x80) {
        int32_t w, h;
        switch ((op >> 3) & 3) {
        case 0: {
            const int idx = (op & 0x04) ? 3 : 2;
            if (n <= idx)
                return 0;
            w = (int32_t)(words[idx] & 0x3FF), h = (int32_t)((words[idx] >> 16) & 0x1FF);
            break;
        }
        case 1: w = h = 1; break;
        case 2: w = h = 8; break;
        default: w = h = 16; break;
        }
        return to_cycles(rect_half_cycles(w, h, draw_w, draw_h, semi));
    }
    if (op >= 0x80 && op < 0xA0 && n >= 4) {
        // A copy reads and writes each pixel: a cycle and a half, and a
        // set-up of five cycles a row.
        uint32_t w = words[3] & 0x3FF, h = (words[3] >> 16) & 0x1FF;
        w = w ? w : 1024, h = h ? h : 512;
        return to_cycles((uint64_t)h * (10 + 3 * (uint64_t)w));
    }
    return 0;
}

uint32_t gpu_busy_line_cycles(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int shaded)
{
    return to_cycles(line_half_cycles(x0, y0, x1, y1, shaded != 0));
}

void gpu_busy_charge(uint32_t cycles)
{
    if (!cycles)
        return;
    const uint64_t now = psx_get_cycle_count();
    s_ready_at = (s_ready_at > now ? s_ready_at : now) + cycles;
}

int gpu_busy_drawing(void) { return s_ready_at > psx_cycle_now(); }

uint64_t gpu_busy_ready_cycle(void) { return s_ready_at; }

uint32_t gpu_busy_backlog_wait(void)
{
    const uint64_t free_at = psx_get_cycle_count() + GPU_BUSY_BACKLOG_CYCLES;
    if (s_ready_at <= free_at)
        return 0;
    const uint64_t w = s_ready_at - free_at;
    return w > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)w;
}

void gpu_busy_reset(void) { s_ready_at = 0; }

void gpu_busy_restore(uint64_t ready_cycle) { s_ready_at = ready_cycle; }

}  // extern "C"
