// Presentation draw lists. A triple of samples becomes clip vertices with
// x = fx*vx + cx*z and y = fy*vy + cy*z (homogeneous, z the depth), clipped
// (Sutherland-Hodgman, inside at distance >= 0) against near
// (z - near), left (x - l*z), right (r*z - x), top (y - t*z) and bottom
// (b*z - y). At a crossing t = da / (da - db) with both distances scaled
// by the larger magnitude; colour follows the screen-space fraction
// r = t*zb/z, uv that fraction for affine objects and t otherwise. The
// polygon (at most 10 corners) is split as a fan from its first corner.
// A build from two scenes samples them into the list's own array first.
// Arrays are allocated at creation; a build allocates nothing.
#include "presentation/presentation_draw.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// Turns sampled triangles into clipped, projected triangles in arrays the draw object owns. A
// build from two scenes has the samples written into its array and passes that same array to
// psx_presentation_draw_samples, which also takes samples from a caller. There each triple is
// checked, moved to homogeneous form, clipped against five planes in turn, and fanned into the
// output. valid is cleared first and set only at the very end, so a failure part-way leaves no
// list to read. The next build overwrites the triangles handed out before, and destroying the
// object frees them.
struct PsxPresentationDraw {
    PsxPresentationSample* samples;
    PsxPresentationTriangle* triangles;
    uint32_t source_cap, triangle_cap, count;
    int valid;
};

namespace {

// Cutting a convex polygon with one plane adds at most one corner, so a triangle cut by five
// planes has at most 8. The two extra places and the checks on m cover rounding.
constexpr int kMaxPoly = 10;
constexpr uint32_t kMaxCap = 16777216u;

struct ClipVertex {
    double x, y, z;
    double uv[2];
    double color[4];
};

bool is_fin(double v) { return std::isfinite(v); }

// Positive is inside. The near plane has to be plane 0: after it every corner has z of at least
// near_z, so the side tests, which are x/z and y/z limits multiplied through by z, keep their
// direction.
double distance_to(const ClipVertex& v, int plane, const PsxPresentationViewport& p, double near_z)
{
    switch (plane) {
    case 0: return v.z - near_z;
    case 1: return v.x - p.left * v.z;
    case 2: return p.right * v.z - v.x;
    case 3: return v.y - p.top * v.z;
    default: return p.bottom * v.z - v.y;
    }
}

bool intersection(const ClipVertex& a, const ClipVertex& b, double da, double db, bool affine_uv, ClipVertex* out)
{
    // Scaling by the larger magnitude keeps da - db from overflowing when both are huge. For da =
    // 3 and db = -1 the scaled values are 1 and -1/3, so t is 0.75.
    const double m = std::fabs(da) > std::fabs(db) ? std::fabs(da) : std::fabs(db);
    if (!(m > 0) || !is_fin(m))
        return false;
    const double sa = da / m, sb = db / m;
    const double t = sa / (sa - sb);
    if (!is_fin(t))
        return false;
    out->x = a.x + (b.x - a.x) * t;
    out->y = a.y + (b.y - a.y) * t;
    out->z = a.z + (b.z - a.z) * t;
    if (!(out->z > 0) || !is_fin(out->x) || !is_fin(out->y))
        return false;
    // Equal steps along the edge in depth are not equal steps on screen. With a.z = 1, b.z = 3 and
    // t = 0.5 the new z is 2 and r is 0.75, so the colour there is three quarters of the way to b.
    const double r = t * b.z / out->z;
    if (!is_fin(r))
        return false;
    const double ut = affine_uv ? r : t;
    for (int k = 0; k < 2; ++k)
        out->uv[k] = a.uv[k] + (b.uv[k] - a.uv[k]) * ut;
    for (int k = 0; k < 4; ++k)
        out->color[k] = a.color[k] + (b.color[k] - a.color[k]) * r;
    return true;
}

// Divides by z, which the near clip has left positive. All nine values are checked before out is
// touched, so a rejected vertex writes nothing.
bool emit_vertex(const ClipVertex& v, PsxPresentationDrawVertex* out)
{
    const double iz = 1.0 / v.z;
    const double vals[9] = {v.x * iz, v.y * iz, iz, v.uv[0], v.uv[1], v.color[0], v.color[1], v.color[2], v.color[3]};
    // Position and weight stay doubles; uv and colour must survive floats.
    for (int k = 0; k < 9; ++k)
        if (!is_fin(vals[k]) || (k >= 3 && !is_fin((double)(float)vals[k])))
            return false;
    out->x = vals[0], out->y = vals[1], out->reciprocal_z = vals[2];
    out->uv[0] = (float)vals[3], out->uv[1] = (float)vals[4];
    for (int k = 0; k < 4; ++k)
        out->color[k] = (float)vals[5 + k];
    return true;
}

// Left, top, right and bottom are bounds on x/z and y/z after projection. The strict comparisons
// refuse an empty or reversed viewport.
bool viewport_ok(const PsxPresentationViewport* p)
{
    return p && is_fin(p->left) && is_fin(p->top) && is_fin(p->right) && is_fin(p->bottom) && p->left < p->right &&
           p->top < p->bottom;
}

}  // namespace

extern "C" {

PsxPresentationDraw* psx_presentation_draw_create(uint32_t vertices, uint32_t triangles)
{
    if (vertices < 1 || vertices > kMaxCap || triangles < 1 || triangles > kMaxCap)
        return nullptr;
    // The braces zero every field, so destroy can free a half-built object: a failed array is
    // null, and free accepts null.
    PsxPresentationDraw* d = new (std::nothrow) PsxPresentationDraw{};
    if (!d)
        return nullptr;
    d->samples = static_cast<PsxPresentationSample*>(std::calloc(vertices, sizeof(PsxPresentationSample)));
    d->triangles = static_cast<PsxPresentationTriangle*>(std::calloc(triangles, sizeof(PsxPresentationTriangle)));
    if (!d->samples || !d->triangles) {
        psx_presentation_draw_destroy(d);
        return nullptr;
    }
    d->source_cap = vertices;
    d->triangle_cap = triangles;
    return d;
}

void psx_presentation_draw_destroy(PsxPresentationDraw* d)
{
    if (!d)
        return;
    std::free(d->samples);
    std::free(d->triangles);
    delete d;
}

int psx_presentation_draw_samples(PsxPresentationDraw* d, const PsxPresentationSample* samples, uint32_t n,
                                  const PsxPresentationCamera* c, const PsxPresentationViewport* p)
{
    if (!d)
        return 0;
    // Cleared before any check, so a refused call also withdraws the previous list.
    d->count = 0;
    d->valid = 0;
    // n must be a multiple of 3. Zero is accepted, even with null samples, and yields a valid
    // empty list.
    if (n > d->source_cap || n % 3 || (n && !samples) || !c || !viewport_ok(p))
        return 0;
    if (!is_fin(c->focal_x) || !is_fin(c->focal_y) || !is_fin(c->center_x) || !is_fin(c->center_y) ||
        !is_fin(c->near_z) || c->focal_x <= 0 || c->focal_y <= 0 || c->near_z <= 0)
        return 0;
    // The build path passes the object's own array and skips the copy. memmove also allows a
    // caller's range that overlaps that array.
    if (n && samples != d->samples)
        std::memmove(d->samples, samples, (size_t)n * sizeof *samples);
    const PsxPresentationSample* s = d->samples;
    for (uint32_t i = 0; i < n; i += 3) {
        ClipVertex poly[2][kMaxPoly];
        int count = 3;
        const PsxPresentationSample& first = s[i];
        for (int k = 0; k < 3; ++k) {
            const PsxPresentationSample& v = s[i + k];
            // All three corners must share identity, resource and flags, because the output
            // triangle carries one value of each, taken from the first. One bad triple fails the
            // whole list; it is not skipped.
            if (!v.identity || v.flags >= 8 || v.identity != first.identity || v.resource != first.resource ||
                v.flags != first.flags || !is_fin(v.view[0]) || !is_fin(v.view[1]) || !is_fin(v.view[2]) ||
                !is_fin(v.uv[0]) || !is_fin(v.uv[1]))
                return 0;
            ClipVertex& cv = poly[0][k];
            cv.z = v.view[2];
            cv.x = c->focal_x * v.view[0] + c->center_x * cv.z;
            cv.y = c->focal_y * v.view[1] + c->center_y * cv.z;
            cv.uv[0] = v.uv[0], cv.uv[1] = v.uv[1];
            // The lowest byte of rgba becomes color[0], and 0 to 255 maps to 0.0 to 1.0.
            for (int ch = 0; ch < 4; ++ch)
                cv.color[ch] = (double)((v.rgba >> (8 * ch)) & 0xFF) / 255.0;
        }
        const bool affine = (first.flags & PSX_PRESENTATION_AFFINE_UV) != 0;
        int cur = 0;
        // The two buffers swap roles after each plane, with cur naming the one that holds the
        // current polygon. A polygon that is entirely outside reaches count 0, ends the loop and
        // emits nothing.
        for (int plane = 0; plane < 5 && count > 0; ++plane) {
            int m = 0;
            for (int k = 0; k < count; ++k) {
                const ClipVertex& a = poly[cur][k];
                const ClipVertex& b = poly[cur][(k + 1) % count];
                const double da = distance_to(a, plane, *p, c->near_z), db = distance_to(b, plane, *p, c->near_z);
                if (!is_fin(da) || !is_fin(db))
                    return 0;
                if (da >= 0) {
                    if (m >= kMaxPoly)
                        return 0;
                    poly[cur ^ 1][m++] = a;
                }
                // Both signs must be strict. A corner exactly on the plane was kept by the test
                // above, and counting it as a crossing as well would add the same point twice.
                if ((da > 0 && db < 0) || (da < 0 && db > 0)) {
                    if (m >= kMaxPoly || !intersection(a, b, da, db, affine, &poly[cur ^ 1][m]))
                        return 0;
                    ++m;
                }
            }
            count = m;
            cur ^= 1;
        }
        // Five corners give the triangles 0-1-2, 0-2-3 and 0-3-4. Each triangle repeats its
        // corners in full, with no sharing between them.
        for (int k = 1; k + 1 < count; ++k) {
            // Clipping can turn one source triangle into several, so the triangle capacity may
            // need to exceed a third of the vertex count. Running out fails the build; the list is
            // not cut short.
            if (d->count >= d->triangle_cap) {
                d->count = 0;
                return 0;
            }
            PsxPresentationTriangle& t = d->triangles[d->count];
            t.identity = first.identity;
            t.resource = first.resource;
            t.flags = first.flags;
            if (!emit_vertex(poly[cur][0], &t.vertices[0]) || !emit_vertex(poly[cur][k], &t.vertices[1]) ||
                !emit_vertex(poly[cur][k + 1], &t.vertices[2])) {
                d->count = 0;
                return 0;
            }
            ++d->count;
        }
    }
    d->valid = 1;
    return 1;
}

int psx_presentation_draw_build(PsxPresentationDraw* d, const PsxPresentationScene* old_scene,
                                const PsxPresentationScene* new_scene, double alpha, const PsxPresentationViewport* p)
{
    if (!d)
        return 0;
    d->count = 0;
    d->valid = 0;
    if (!viewport_ok(p))
        return 0;
    // The vertex count comes from the new scene alone and is checked against the array's capacity
    // before sampling writes into it.
    const uint32_t n = psx_presentation_scene_vertices(new_scene);
    PsxPresentationCamera camera{};
    if (n > d->source_cap ||
        !psx_presentation_scene_sample(old_scene, new_scene, alpha, &camera, d->samples, d->source_cap))
        return 0;
    return psx_presentation_draw_samples(d, d->samples, n, &camera, p);
}

const PsxPresentationTriangle* psx_presentation_draw_triangles(const PsxPresentationDraw* d, uint32_t* count)
{
    if (count)
        *count = d && d->valid ? d->count : 0;
    // A list that failed gives null and 0. A valid empty one gives a non-null pointer with count
    // 0, so the pointer tells the two apart.
    return d && d->valid ? d->triangles : nullptr;
}

}  // extern "C"
