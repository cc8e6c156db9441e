// A headset surface's corners in an eye's clip space. Facing the head, the
// surface keeps its right edge level: right = the horizontal normal of the
// direction to the head, up = direction x right.
#include "vr_surface.h"

#include <cmath>

extern "C" void xr_surface_rotate(const float q[4], const float p[3], float out[3])
{
    const float t[3] = {2.0f * (q[1] * p[2] - q[2] * p[1]), 2.0f * (q[2] * p[0] - q[0] * p[2]),
                        2.0f * (q[0] * p[1] - q[1] * p[0])};
    out[0] = p[0] + q[3] * t[0] + (q[1] * t[2] - q[2] * t[1]);
    out[1] = p[1] + q[3] * t[1] + (q[2] * t[0] - q[0] * t[2]);
    out[2] = p[2] + q[3] * t[2] + (q[0] * t[1] - q[1] * t[0]);
}

extern "C" int xr_surface_vertices_head(const TarnModOpenXRSurface* s, const float eye_pose[7], const float fov[4],
                                        const float head[3], float out[36])
{
    static const float kCorner[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    if (!s || !eye_pose || !fov || !head || !out)
        return 0;
    const float tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    if (!(tr > tl) || !(tu > td))
        return 0;
    float right[3] = {1, 0, 0}, up[3] = {0, 1, 0};
    const int facing = (s->flags & 1) != 0;
    if (facing) {
        float d[3] = {head[0] - s->position_m[0], head[1] - s->position_m[1], head[2] - s->position_m[2]};
        const float n2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (!std::isfinite(n2) || n2 < 0.0004f)
            return 0;
        const float n = std::sqrt(n2);
        for (float& c : d)
            c /= n;
        const float c = std::sqrt(d[0] * d[0] + d[2] * d[2]);
        if (c > 0.0001f) {
            right[0] = d[2] / c;
            right[1] = 0;
            right[2] = -d[0] / c;
        }
        up[0] = d[1] * right[2] - d[2] * right[1];
        up[1] = d[2] * right[0] - d[0] * right[2];
        up[2] = d[0] * right[1] - d[1] * right[0];
    }
    const float inv[4] = {-eye_pose[3], -eye_pose[4], -eye_pose[5], eye_pose[6]};
    for (int k = 0; k < 6; ++k) {
        const float u = kCorner[k][0], v = kCorner[k][1];
        const float local[3] = {(u - 0.5f) * s->size_m[0], (v - 0.5f) * s->size_m[1], 0};
        float off[3];
        if (facing) {
            for (int i = 0; i < 3; ++i)
                off[i] = local[0] * right[i] + local[1] * up[i];
        } else {
            xr_surface_rotate(s->orientation_xyzw, local, off);
        }
        const float rel[3] = {s->position_m[0] + off[0] - eye_pose[0], s->position_m[1] + off[1] - eye_pose[1],
                              s->position_m[2] + off[2] - eye_pose[2]};
        float view[3];
        xr_surface_rotate(inv, rel, view);
        if (!std::isfinite(view[2]) || view[2] >= -0.02f)
            return 0;
        float* o = out + k * 6;
        o[0] = 2.0f * view[0] / (tr - tl) + (tr + tl) * view[2] / (tr - tl);
        o[1] = 2.0f * view[1] / (tu - td) + (tu + td) * view[2] / (tu - td);
        o[2] = 0;
        o[3] = -view[2];
        o[4] = u;
        o[5] = v;
    }
    return 1;
}
