#pragma once
// Where a mod's floating headset surface lands in one eye's clip space:
// six vertices (two triangles) of x, y, z, w, u, v, from the surface's
// pose (or turned to face the head), the eye's pose and its field of
// view. Pure functions (vr_surface.cpp).
#include "vr_bridge.h"

extern "C" {
// The usual unit-quaternion rotation of p by q (x, y, z, w).
void xr_surface_rotate(const float q[4], const float p[3], float out[3]);
// eye_pose: position x, y, z then orientation x, y, z, w; fov: angles
// left, right, up, down (radians); head: the head position. 1 with out
// filled (36 floats), or 0 when the surface is behind or within 2 cm of
// the eye, degenerate, facing a head on top of it, or the field of view
// is empty.
int xr_surface_vertices_head(const TarnModOpenXRSurface* surface, const float eye_pose[7], const float fov[4],
                             const float head[3], float out[36]);
}
