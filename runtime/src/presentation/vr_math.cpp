// Tracking space has y up and z backward, the console's camera y down and
// z forward: every result is conjugated by S = diag(1, -1, -1). A view
// takes the origin's frame into the eye's (E^T O) and the world point to
// the eye's position; the transform is its inverse. Every refusal leaves
// the outputs untouched.
#include "vr_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// S is its own inverse and has determinant +1, so a conjugated rotation is still a rotation. Entry
// (i, j) is scaled by kS[i] * kS[j], which flips the sign where exactly one index is 0.
constexpr double kS[3] = {1.0, -1.0, -1.0};

bool finite_n(const double* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

bool finite3(const double* v) { return finite_n(v, 3); }
bool finite9(const double* v) { return finite_n(v, 9); }

// (A^T B)[i][j]
void mul_at_b(const double a[9], const double b[9], double out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = a[0 * 3 + i] * b[0 * 3 + j] + a[1 * 3 + i] * b[1 * 3 + j] + a[2 * 3 + i] * b[2 * 3 + j];
}

// (A^T v)[i]
void mul_at_v(const double a[9], const double v[3], double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[0 * 3 + i] * v[0] + a[1 * 3 + i] * v[1] + a[2 * 3 + i] * v[2];
}

bool units_ok(double units) { return std::isfinite(units) && units >= 1.0 && units <= 65536.0; }

}  // namespace

extern "C" {

// Writes a row-major rotation that maps column vectors. Input with squared length 0.5 to 1.5 is
// normalized first, so small drift does not scale the result. For example (0, 0, 0.707, 0.707)
// gives m[1] = -1 and m[3] = 1, a quarter turn taking x to y.
int vr_quat_matrix(const double q[4], double m[9])
{
    if (!q || !m || !finite_n(q, 4))
        return 0;
    const double n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (!(n >= 0.5 && n <= 1.5))
        return 0;
    const double s = 1.0 / std::sqrt(n);
    const double x = q[0] * s, y = q[1] * s, z = q[2] * s, w = q[3] * s;
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - z * w), m[2] = 2 * (x * z + y * w);
    m[3] = 2 * (x * y + z * w), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - x * w);
    m[6] = 2 * (x * z - y * w), m[7] = 2 * (y * z + x * w), m[8] = 1 - 2 * (x * x + y * y);
    return 1;
}

// A point X in the origin's frame lies at O X + op, and the eye sees it at E^T (O X + op - p).
// That splits into the rotation E^T O and the translation E^T (op - p) computed below.
int vr_pose_to_view(const double q[4], const double p[3], const double oq[4], const double op[3], const double f[4],
                    double units, int w, int h, TarnModRenderView* out)
{
    double e[9], o[9];
    if (!out || !p || !op || !f || !vr_quat_matrix(q, e) || !vr_quat_matrix(oq, o) || !units_ok(units) || w < 1 ||
        w > 1024 || h < 1 || h > 512 || !finite3(p) || !finite3(op))
        return 0;
    // Angles are in radians, ordered left, right, up, down. The limit stays just below pi/2, where
    // the tangent diverges.
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(f[i]) || std::fabs(f[i]) >= 1.56)
            return 0;
    const double l = std::tan(f[0]), r = std::tan(f[1]), u = std::tan(f[2]), d = std::tan(f[3]);
    if (!(r - l > 0.05) || !(u - d > 0.05))
        return 0;
    TarnModRenderView v{};
    double eo[9];
    mul_at_b(e, o, eo);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            v.rotation[i * 3 + j] = kS[i] * kS[j] * eo[i * 3 + j];
            v.rotation_q12[i * 3 + j] = (int32_t)std::lround(4096.0 * v.rotation[i * 3 + j]);
        }
    const double rel[3] = {op[0] - p[0], op[1] - p[1], op[2] - p[2]};
    double t[3];
    mul_at_v(e, rel, t);
    for (int i = 0; i < 3; ++i) {
        // With no rotation and 1000 units per metre, an eye 0.1 m right of the origin gives x =
        // -100, and one 0.1 m above gives y = +100 because y now points down.
        const double ti = kS[i] * units * t[i];
        if (!std::isfinite(ti) || std::fabs(ti) > 65536.0)
            return 0;
        v.translation_precise[i] = ti;
        v.translation[i] = (int32_t)std::lround(ti);
    }
    // The tangent span fills the image, and cx, cy are offsets from its centre. For w = 320, l =
    // -1, r = 0.6: fx = 320 / 1.6 = 200 and cx = 200 - 160 = 40; a symmetric view gives 0.
    const double fx = w / (r - l), fy = h / (u - d);
    const double cx = -l * fx - w / 2.0, cy = u * fy - h / 2.0;
    // Keeps the 16.16 values below inside int32_t: 32767 * 65536 = 2147418112. Strongly lopsided
    // angles can exceed it through cx or cy.
    for (double c : {fx, fy, cx, cy})
        if (!std::isfinite(c) || std::fabs(c) > 32767.0)
            return 0;
    v.fx_q16 = (int32_t)std::lround(65536.0 * fx);
    v.fy_q16 = (int32_t)std::lround(65536.0 * fy);
    v.cx_delta_q16 = (int32_t)std::lround(65536.0 * cx);
    v.cy_delta_q16 = (int32_t)std::lround(65536.0 * cy);
    v.struct_size = 176;
    v.projection = 1;
    v.projection_h_ref = 0;
    v.precise = 1;
    *out = v;
    return 1;
}

// The inverse of vr_pose_to_view without its rounding: rotation O^T E and translation O^T (p -
// op). The eye 0.1 m to the right at 1000 units per metre now gives x = +100.
int vr_pose_to_transform(const double q[4], const double p[3], const double oq[4], const double op[3], double units,
                         double rotation[9], double translation[3])
{
    double e[9], o[9];
    if (!rotation || !translation || !p || !op || !vr_quat_matrix(q, e) || !vr_quat_matrix(oq, o) ||
        !units_ok(units) || !finite3(p) || !finite3(op))
        return 0;
    double oe[9], rot[9], t[3], tr[3];
    mul_at_b(o, e, oe);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rot[i * 3 + j] = kS[i] * kS[j] * oe[i * 3 + j];
    const double rel[3] = {p[0] - op[0], p[1] - op[1], p[2] - op[2]};
    mul_at_v(o, rel, t);
    for (int i = 0; i < 3; ++i) {
        tr[i] = kS[i] * units * t[i];
        if (!std::isfinite(tr[i]) || std::fabs(tr[i]) > 65536.0)
            return 0;
    }
    std::memcpy(rotation, rot, sizeof rot);
    std::memcpy(translation, tr, sizeof tr);
    return 1;
}

// Divides the adjugate by the determinant. The lower bound may be 0, and the upper bound and
// coefficient cap may be infinite to switch them off. Since m is fully read before the final copy,
// inverse may be the same array.
int psx_vr_inverse3x3(const double m[9], const PSXVRMatrixInversePolicy* policy, double inverse[9])
{
    if (!m || !policy || !inverse || !finite9(m))
        return 0;
    const double lo = policy->min_abs_determinant, hi = policy->max_abs_determinant, cap = policy->max_abs_coefficient;
    if (!std::isfinite(lo) || lo < 0 || std::isnan(hi) || hi <= 0 || std::isnan(cap) || cap <= 0)
        return 0;
    double adj[9];
    adj[0] = m[4] * m[8] - m[5] * m[7];
    adj[1] = m[2] * m[7] - m[1] * m[8];
    adj[2] = m[1] * m[5] - m[2] * m[4];
    adj[3] = m[5] * m[6] - m[3] * m[8];
    adj[4] = m[0] * m[8] - m[2] * m[6];
    adj[5] = m[2] * m[3] - m[0] * m[5];
    adj[6] = m[3] * m[7] - m[4] * m[6];
    adj[7] = m[1] * m[6] - m[0] * m[7];
    adj[8] = m[0] * m[4] - m[1] * m[3];
    const double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
    // With a lower bound of 0 a zero determinant gets past this line; the division then yields
    // infinity or NaN, which the loop refuses.
    if (!std::isfinite(det) || std::fabs(det) < lo || std::fabs(det) > hi)
        return 0;
    double inv[9];
    for (int i = 0; i < 9; ++i) {
        inv[i] = adj[i] / det;
        if (!std::isfinite(inv[i]) || std::fabs(inv[i]) > cap)
            return 0;
    }
    std::memcpy(inverse, inv, sizeof inv);
    return 1;
}

// Returns 0 when all eight corners lie outside one same plane, 1 otherwise, and -1 when the input
// or a corner is out of range. A 1 can still be a box that misses the view. cx and cy count from
// the image's left and top edges, not from its centre as in vr_pose_to_view.
int psx_vr_box_visible(const int16_t b[6], const double mr[9], const double mt[3], const double er[9],
                       const double et[3], double fx, double fy, double cx, double cy, int width, int height)
{
    if (!b || !mr || !mt || !er || !et || width <= 0 || height <= 0 || !finite9(mr) || !finite9(er) || !finite3(mt) ||
        !finite3(et))
        return -1;
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(cx) || !std::isfinite(cy) || fx <= 0 || fy <= 0)
        return -1;
    for (int k = 0; k < 3; ++k)
        if (b[k] > b[k + 3])
            return -1;
    int seen = 0;
    for (int c = 0; c < 8; ++c) {
        const double corner[3] = {(double)b[(c & 1) ? 3 : 0], (double)b[(c & 2) ? 4 : 1], (double)b[(c & 4) ? 5 : 2]};
        double world[3], eye[3];
        for (int i = 0; i < 3; ++i)
            world[i] = mt[i] + mr[i * 3] * corner[0] + mr[i * 3 + 1] * corner[1] + mr[i * 3 + 2] * corner[2];
        for (int i = 0; i < 3; ++i)
            eye[i] = et[i] + er[i * 3] * world[0] + er[i * 3 + 1] * world[1] + er[i * 3 + 2] * world[2];
        const double x = eye[0], y = eye[1], z = eye[2];
        if (!finite3(eye) || std::fabs(x) >= 32760 || std::fabs(y) >= 32760 || std::fabs(z) >= 65530)
            return -1;
        if (z >= -1)
            seen |= 1;
        // The edge test fx * x / z + cx >= -2 multiplied by z, which avoids dividing by a depth
        // near zero. With fx = cx = 160 and z = 100, x = -100 passes, while x = -102 gives -120
        // and fails. The other three edges work alike, with the same two-pixel margin.
        if (fx * x + (cx + 2) * z >= -2)
            seen |= 2;
        if ((width - cx + 2) * z - fx * x >= -2)
            seen |= 4;
        if (fy * y + (cy + 2) * z >= -2)
            seen |= 8;
        if ((height - cy + 2) * z - fy * y >= -2)
            seen |= 16;
    }
    return seen == 31 ? 1 : 0;
}

// Narrows tmin..tmax to the part of the ray inside each pair of faces. Distances are multiples of
// direction, which need not be normalized. A ray that starts inside the box reports the tmin
// passed in, and touching a face counts as a hit.
int psx_vr_ray_box(const double origin[3], const double direction[3], const int16_t b[6], double tmin, double tmax,
                   double* t_enter)
{
    if (!origin || !direction || !b || !t_enter || !finite3(origin) || !finite3(direction) || !std::isfinite(tmin) ||
        !std::isfinite(tmax) || tmin > tmax)
        return 0;
    for (int k = 0; k < 3; ++k) {
        const double lo = b[k], hi = b[k + 3];
        if (lo > hi)
            return 0;
        // Nearly parallel to these faces: the axis cannot narrow the range, so the origin itself
        // must lie between them.
        if (std::fabs(direction[k]) < 1e-9) {
            if (origin[k] < lo || origin[k] > hi)
                return 0;
            continue;
        }
        const double inv = 1.0 / direction[k];
        // From origin 0 with direction 2, faces at 10 and 20 give 5 and 10. A negative direction
        // meets the far face first, hence the swap.
        double t1 = (lo - origin[k]) * inv, t2 = (hi - origin[k]) * inv;
        if (t1 > t2)
            std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax)
            return 0;
    }
    *t_enter = tmin;
    return 1;
}

}  // extern "C"
