// Lines on the GL targets, point for point the software rasteriser's: the
// walk and the channel steps are the ones it uses (gpu_line_steps.h).
// Merging a run into one quad keeps a flat or gently shaded line to a few
// quads; a steep shaded one costs a quad a point.
#include "gl/gl_line.h"

#include <algorithm>
#include <cstring>

#include "gl/gl_internal.h"

namespace {

void line_quad(const GlLineWalk& w, int x0, int y0, int x1, int y1, const int rgb[3], float* out)
{
    const float pos[6][2] = {{(float)x0, (float)y0}, {(float)x1, (float)y0}, {(float)x0, (float)y1},
                             {(float)x1, (float)y0}, {(float)x0, (float)y1}, {(float)x1, (float)y1}};
    std::memset(out, 0, sizeof(float) * kGlLineRunVerts * kGeoFloats);
    for (int i = 0; i < kGlLineRunVerts; ++i) {
        float* p = out + i * kGeoFloats;
        p[0] = pos[i][0], p[1] = pos[i][1];
        p[2] = (float)rgb[0] / 255.0f;
        p[3] = (float)rgb[1] / 255.0f;
        p[4] = (float)rgb[2] / 255.0f;
        p[5] = w.code;
    }
}

}  // namespace

GlLineWalk gl_line_begin(const int* xs, const int* ys, const uint32_t* cs, float code)
{
    const PsxLineSteps st(xs[0], ys[0], xs[1], ys[1]);
    // A point's channels step over the longer axis; a point steps by one.
    const int total = st.k > 0 ? st.k : 1;
    auto ch = [&](int c) {
        return PsxChannelStep((int)((cs[0] >> (8 * c)) & 0xFF), (int)((cs[1] >> (8 * c)) & 0xFF), total);
    };
    return GlLineWalk{st, ch(0), ch(1), ch(2), xs[0], ys[0], 0, st.step_x != 0, code};
}

int gl_line_next(GlLineWalk* w, float* out, int max_verts)
{
    int nv = 0;
    while (w->i <= w->st.k && nv + kGlLineRunVerts <= max_verts) {
        // One run: the points that keep this one's minor coordinate and colour.
        const int rgb[3] = {w->r.now(), w->g.now(), w->b.now()};
        const int sx = w->x, sy = w->y;
        int ex = sx, ey = sy;
        for (;;) {
            const bool last = w->i == w->st.k;
            ++w->i;
            if (last)
                break;
            int ox, oy;
            w->st.next(&ox, &oy);
            w->x += ox, w->y += oy;
            w->r.next(), w->g.next(), w->b.next();
            if ((w->xmajor ? w->y != sy : w->x != sx) || w->r.now() != rgb[0] || w->g.now() != rgb[1] ||
                w->b.now() != rgb[2])
                break;
            ex = w->x, ey = w->y;
        }
        if (std::max(sy, ey) < 0 || std::min(sy, ey) > 511)
            continue;
        line_quad(*w, std::min(sx, ex), std::min(sy, ey), std::max(sx, ex) + 1, std::max(sy, ey) + 1, rgb,
                  out + (size_t)nv * kGeoFloats);
        nv += kGlLineRunVerts;
    }
    return nv;
}
