#pragma once
// Seam expansion (gl_seam.cpp): every edge of an opaque depth-tested 3D
// triangle pushed outward by a fraction of a native pixel, its attributes
// re-interpolated at the moved vertices.
#include <cstdint>

float pgxp_seam_width();
int seam_expand(float x[3], float y[3], float e, float B[9]);
void seam_attr(const float B[9], float* a, int stride, int n, const float* q);
void seam_q(const float B[9], float q[3]);
void seam_sz(const float B[9], float z[3]);
uint64_t seam_tris_total();
