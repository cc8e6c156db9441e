// Seam expansion. At scales above 1x neighbouring polygons of a model,
// their vertices rounded independently, leave hairline cracks. Each edge
// of an opaque depth-tested triangle moves outward by e native pixels
// (mode 1: PSX_PGXP_SEAM_PX output pixels, default 1; mode 2: half a
// native pixel); a corner moves along its miter, capped at 2e for corners
// sharper than about 41 degrees. Attributes are re-interpolated at the
// moved vertices with barycentric weights against the original triangle,
// so the enlarged triangle shows the same texture, colour and depth where
// it overlaps the original one; the depth buffer resolves neighbours.
#include "gl/gl_seam.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"

extern "C" int gl_renderer_get_pgxp_seam(void);

namespace {

float s_seam_fine_px = -1.0f;
uint64_t s_seam_tris;

}  // namespace

uint64_t seam_tris_total() { return s_seam_tris; }

float pgxp_seam_width()
{
    if (s_seam_fine_px < 0.0f) {
        const char* e = std::getenv("PSX_PGXP_SEAM_PX");
        float v = (e && *e) ? std::strtof(e, nullptr) : 1.0f;
        if (!(v >= 0.0f))
            v = 0.0f;
        s_seam_fine_px = v;
    }
    const int mode = gl_renderer_get_pgxp_seam();
    if (s_out_scale <= 1)
        return 0.0f;
    if (mode == 1)
        return s_seam_fine_px / (float)s_out_scale;
    if (mode == 2)
        return 0.5f;
    return 0.0f;
}

int seam_expand(float x[3], float y[3], float e, float B[9])
{
    if (!(e > 0.0f))
        return 0;
    const float a = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (!(std::fabs(a) >= 1e-4f))
        return 0;
    const float s = a > 0.0f ? 1.0f : -1.0f;
    float nx[3], ny[3];
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const float dx = x[j] - x[i], dy = y[j] - y[i];
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len < 1e-5f)
            return 0;
        nx[i] = s * dy / len;
        ny[i] = -s * dx / len;
    }
    float mx[3], my[3];
    for (int i = 0; i < 3; ++i) {
        const int p = (i + 2) % 3;
        float m_x = nx[p] + nx[i], m_y = ny[p] + ny[i];
        const float d = 1.0f + nx[p] * nx[i] + ny[p] * ny[i];
        if (d < 0.25f) {
            const float ml = std::sqrt(m_x * m_x + m_y * m_y);
            if (ml > 1e-6f) {
                m_x = m_x * 2.0f / ml;
                m_y = m_y * 2.0f / ml;
            }
        } else {
            m_x /= d;
            m_y /= d;
        }
        mx[i] = x[i] + e * m_x;
        my[i] = y[i] + e * m_y;
    }
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) {
            const int b = (j + 1) % 3, c = (j + 2) % 3;
            B[k * 3 + j] = ((x[c] - x[b]) * (my[k] - y[b]) - (y[c] - y[b]) * (mx[k] - x[b])) / a;
        }
    for (int i = 0; i < 3; ++i) {
        x[i] = mx[i];
        y[i] = my[i];
    }
    ++s_seam_tris;
    return 1;
}

void seam_attr(const float B[9], float* a, int stride, int n, const float* q)
{
    if (n > 8)
        n = 8;
    float old[3][8];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < n; ++j)
            old[i][j] = a[i * stride + j];
    for (int k = 0; k < 3; ++k) {
        const float* w = B + k * 3;
        const float Q = q ? w[0] * q[0] + w[1] * q[1] + w[2] * q[2] : 0.0f;
        for (int j = 0; j < n; ++j) {
            float v;
            if (q && Q > 1e-12f)
                v = (w[0] * q[0] * old[0][j] + w[1] * q[1] * old[1][j] + w[2] * q[2] * old[2][j]) / Q;
            else
                v = w[0] * old[0][j] + w[1] * old[1][j] + w[2] * old[2][j];
            a[k * stride + j] = v;
        }
    }
}

void seam_q(const float B[9], float q[3])
{
    float out[3];
    for (int k = 0; k < 3; ++k) {
        const float v = B[k * 3] * q[0] + B[k * 3 + 1] * q[1] + B[k * 3 + 2] * q[2];
        out[k] = v > 1e-9f ? v : q[k];
    }
    std::memcpy(q, out, sizeof out);
}

void seam_sz(const float B[9], float z[3])
{
    const float zmax = (z[0] > 65535.0f || z[1] > 65535.0f || z[2] > 65535.0f) ? 2147483648.0f : 65535.0f;
    float out[3];
    for (int k = 0; k < 3; ++k) {
        const float iz = B[k * 3] / z[0] + B[k * 3 + 1] / z[1] + B[k * 3 + 2] / z[2];
        float v = iz > 1e-9f ? 1.0f / iz : z[k];
        v = v < 1.0f ? 1.0f : v > zmax ? zmax : v;
        out[k] = v;
    }
    std::memcpy(z, out, sizeof out);
}
