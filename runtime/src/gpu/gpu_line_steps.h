#pragma once
// The console's line walk, shared by every renderer that must put the same
// points: one point a step along the major axis (X on a tie of lengths),
// the minor coordinate the nearest to the exact line, a tie rounding
// toward the end on X-major lines and toward the start on Y-major ones.
// The minor offset after i of k steps is floor((2 * minor_len * i + k - t)
// / 2k), t 0 (X-major) or 1, kept as an error term: no division a step.
#include <cstdint>
#include <cstdlib>

struct PsxLineSteps {
    int k, two_a, two_k, err;
    int step_x, step_y;    // along the major axis, each step
    int minor_x, minor_y;  // along the minor axis, when the error term turns
    PsxLineSteps(int x0, int y0, int x1, int y1)
    {
        const int dx = x1 - x0, dy = y1 - y0, ax = std::abs(dx), ay = std::abs(dy);
        const bool xmajor = ax >= ay;
        k = xmajor ? ax : ay;
        two_a = 2 * (xmajor ? ay : ax), two_k = 2 * k;
        err = (k - (xmajor ? 0 : 1)) - two_k;
        const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
        step_x = xmajor ? sx : 0, step_y = xmajor ? 0 : sy;
        minor_x = xmajor ? 0 : sx, minor_y = xmajor ? sy : 0;
    }
    // The next point's offsets from this one.
    [[gnu::always_inline]] void next(int* ox, int* oy)
    {
        err += two_a;
        *ox = step_x, *oy = step_y;
        if (err >= 0) {
            err -= two_k;
            *ox += minor_x, *oy += minor_y;
        }
    }
};

// One 8-bit channel of a shaded line as the console steps it: the slope
// (c1 - c0) / total in 12-bit fixed point truncated toward zero, from c0
// and one half.
struct PsxChannelStep {
    int32_t acc, step;
    PsxChannelStep(int from, int to, int steps)
        : acc(from * 4096 + 2048), step(steps > 0 ? (to - from) * 4096 / steps : 0)
    {
    }
    [[gnu::always_inline]] int now() const { return acc >> 12; }
    [[gnu::always_inline]] void next() { acc += step; }
    // The value after `i` steps, computed afresh.
    static int at(int from, int to, int steps, int i)
    {
        return (from * 4096 + 2048 + i * (steps > 0 ? (to - from) * 4096 / steps : 0)) >> 12;
    }
};
