// Presentation scenes.
//
// Storage is allocated once at creation; building and sampling allocate
// nothing. Objects are found by identity through an open-addressing table
// at most half full (a 64-bit mix of the id, linear probing). Poses are
// validated and their quaternions normalised when copied in, so sampling
// works on sound numbers only; any non-finite result fails the sample.
// Interpolation pairs an object of the newer scene with the older one of
// the same identity, tags and vertex count: positions and scales mix
// linearly, rotations along the shorter arc.
#include "presentation/presentation_scene.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// Arrays are sized by the caps at creation and filled up to the counts, which begin resets to
// zero. An object's vertices pointer refers into this scene's own vertex array, and a resource is
// an offset and size within bytes.
struct PsxPresentationScene {
    struct Object {
        PsxPresentationObject o;
        uint32_t first;
    };
    struct Resource {
        size_t offset, size;
    };
    Object* objects;
    PsxPresentationVertex* vertices;
    Resource* resources;
    // Each entry is an object index plus one, so zeroed memory reads as an empty table. The first
    // object appended is stored as 1.
    uint32_t* lookup;
    uint8_t* bytes;
    uint32_t object_cap, vertex_cap, resource_cap, lookup_cap;
    size_t byte_cap;
    uint32_t object_count, vertex_count, resource_count;
    size_t byte_count;
    uint64_t epoch, tick;
    PsxPresentationCamera camera;
    int building, sealed, failed;
};

namespace {

// One switch shared by all scenes; the sampler reads it on each call rather than storing it in a
// scene.
int s_scene_zoom;

bool finite_array(const double* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Works on a local copy and writes out only after every check has passed, so a refused pose leaves
// the destination unchanged.
bool pose_copy(const PsxPresentationPose* in, PsxPresentationPose* out)
{
    if (!in || !finite_array(in->position, 3) || !finite_array(in->rotation, 4) || !finite_array(in->scale, 3))
        return false;
    const double* q = in->rotation;
    const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Finite components can still overflow when squared, hence the test on the sum. The lower
    // bound refuses quaternions shorter than 1e-12, which cannot be normalised meaningfully.
    if (!std::isfinite(n2) || n2 < 1e-24)
        return false;
    // A zero scale would flatten the object and make the inverse in psx_presentation_pose_point
    // divide by zero. Negative scales pass, as they carry reflections.
    for (double s : in->scale)
        if (s == 0.0)
            return false;
    PsxPresentationPose p = *in;
    const double n = std::sqrt(n2);
    for (double& c : p.rotation)
        c /= n;
    *out = p;
    return true;
}

double det3(const double m[9])
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Requires a clearly positive determinant, so singular maps and mirroring ones are both refused.
bool view_linear_valid(const double m[9])
{
    if (!finite_array(m, 9))
        return false;
    const double d = det3(m);
    return std::isfinite(d) && d > 1e-12;
}

bool camera_copy(const PsxPresentationCamera* in, PsxPresentationCamera* out)
{
    if (!in)
        return false;
    PsxPresentationCamera c = *in;
    if (!pose_copy(&in->pose, &c.pose))
        return false;
    if (c.pose.scale[0] != 1.0 || c.pose.scale[1] != 1.0 || c.pose.scale[2] != 1.0)
        return false;
    const double intr[5] = {c.focal_x, c.focal_y, c.center_x, c.center_y, c.near_z};
    if (!finite_array(intr, 5) || !(c.focal_x > 0) || !(c.focal_y > 0) || !(c.near_z > 0))
        return false;
    if (c.flags > 1)
        return false;
    // Without the flag the caller's matrix is ignored and replaced by the identity. The stored
    // camera then has the flag set in either case, which lets sampling apply and mix view_linear
    // without testing it.
    if (c.flags & PSX_PRESENTATION_CAMERA_VIEW_LINEAR) {
        if (!view_linear_valid(c.view_linear))
            return false;
    } else {
        static const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(c.view_linear, id, sizeof id);
    }
    c.flags = PSX_PRESENTATION_CAMERA_VIEW_LINEAR;
    *out = c;
    return true;
}

// v rotated by q (w, x, y, z), or by its conjugate.
void rotate(const double q[4], const double v[3], double out[3], int inverse)
{
    const double w = q[0], s = inverse ? -1.0 : 1.0;
    const double x = s * q[1], y = s * q[2], z = s * q[3];
    // With u the vector part, t = 2(u x v) and the result is v + w t + u x t, which holds only for
    // a unit quaternion. For q = (0.7071, 0, 0, 0.7071) and v = (1, 0, 0), t is (0, 1.4142, 0) and
    // the result is (0, 1, 0), a quarter turn about z.
    const double tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]), tz = 2 * (x * v[1] - y * v[0]);
    out[0] = v[0] + w * tx + (y * tz - z * ty);
    out[1] = v[1] + w * ty + (z * tx - x * tz);
    out[2] = v[2] + w * tz + (x * ty - y * tx);
}

PsxPresentationPose pose_mix(const PsxPresentationPose& a, const PsxPresentationPose& b, double t)
{
    // The end weights return the stored pose itself, so no rounding from the mix shows at 0 or 1.
    if (t == 0.0)
        return a;
    if (t == 1.0)
        return b;
    PsxPresentationPose p{};
    for (int i = 0; i < 3; ++i) {
        p.position[i] = a.position[i] + (b.position[i] - a.position[i]) * t;
        p.scale[i] = a.scale[i] + (b.scale[i] - a.scale[i]) * t;
    }
    double qb[4];
    double dot = 0;
    for (int i = 0; i < 4; ++i)
        dot += a.rotation[i] * b.rotation[i];
    // q and -q are the same rotation; flipping b when the dot product is negative makes the mix
    // take the shorter way round.
    for (int i = 0; i < 4; ++i)
        qb[i] = dot < 0 ? -b.rotation[i] : b.rotation[i];
    dot = std::fabs(dot);
    double wa = 1 - t, wb = t;
    // Above 0.9995 (under about 1.8 degrees between the quaternions) sin(th) gets close to zero,
    // so the plain linear weights stay in use. This also keeps a dot product rounded slightly
    // above 1 away from acos.
    if (dot <= 0.9995) {
        const double th = std::acos(dot), s = std::sin(th);
        wa = std::sin((1 - t) * th) / s;
        wb = std::sin(t * th) / s;
    }
    double n = 0;
    for (int i = 0; i < 4; ++i) {
        p.rotation[i] = wa * a.rotation[i] + wb * qb[i];
        n += p.rotation[i] * p.rotation[i];
    }
    // Linear weights cut across the arc and give a slightly short quaternion, so the length is
    // restored before rotate uses it.
    n = std::sqrt(n);
    for (double& c : p.rotation)
        c /= n;
    return p;
}

uint32_t slot_for(const PsxPresentationScene* s, uint64_t id)
{
    uint64_t h = id ^ (id >> 33);
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    // Masking replaces a modulo and works only because lookup_cap is a power of two.
    return (uint32_t)(h & (s->lookup_cap - 1));
}

const PsxPresentationScene::Object* find(const PsxPresentationScene* s, uint64_t id)
{
    // Probes onward from the home slot, wrapping at the end. An empty slot proves the id absent
    // because entries are never removed singly; begin clears the whole table at once.
    for (uint32_t i = slot_for(s, id), n = 0; n < s->lookup_cap; i = (i + 1) & (s->lookup_cap - 1), ++n) {
        const uint32_t e = s->lookup[i];
        if (!e)
            return nullptr;
        if (s->objects[e - 1].o.identity == id)
            return &s->objects[e - 1];
    }
    return nullptr;
}

// Decides whether two sets of intrinsics are close enough to blend: focal lengths within 10% of
// the larger, centres within 4 pixels, near planes within 10% plus 1. Focal lengths 500 and 550
// pass (50 against 55), while 500 and 560 do not (60 against 56).
bool zoom_small(const PsxPresentationCamera& a, const PsxPresentationCamera& b)
{
    auto rel = [](double x, double y, double frac, double plus) {
        return std::fabs(x - y) <= frac * std::fmax(std::fabs(x), std::fabs(y)) + plus;
    };
    return rel(a.focal_x, b.focal_x, 0.10, 0) && rel(a.focal_y, b.focal_y, 0.10, 0) &&
           std::fabs(a.center_x - b.center_x) <= 4 && std::fabs(a.center_y - b.center_y) <= 4 &&
           rel(a.near_z, b.near_z, 0.10, 1);
}

double zoom_mix(double a, double b, double t) { return t == 0.0 ? a : t == 1.0 ? b : a + (b - a) * t; }

// Returns 0 so that callers can mark the scene and report failure in one statement. The mark lasts
// until the next begin.
int fail(PsxPresentationScene* s)
{
    if (s)
        s->failed = 1;
    return 0;
}

bool open_for_build(const PsxPresentationScene* s) { return s && s->building && !s->sealed && !s->failed; }

}  // namespace

extern "C" {

PsxPresentationScene* psx_presentation_scene_create(uint32_t objects, uint32_t vertices, uint32_t resources,
                                                    size_t bytes)
{
    if (!objects || !vertices || !resources || !bytes || objects > 1048576 || vertices > 16777216 ||
        resources > 1048576)
        return nullptr;
    // Zeroed memory matters twice: the array pointers start null, so destroy can clean up after a
    // partial allocation, and the state flags start clear, so nothing can be appended before
    // begin.
    auto* s = static_cast<PsxPresentationScene*>(std::calloc(1, sizeof(PsxPresentationScene)));
    if (!s)
        return nullptr;
    // Smallest power of two that is at least twice the object capacity: 3 objects need 6, giving 8
    // slots. The spare slots guarantee that the insertion probe in append finds an empty one.
    uint32_t lookup = 1;
    while (lookup < 2u * objects)
        lookup <<= 1;
    s->objects = static_cast<PsxPresentationScene::Object*>(std::calloc(objects, sizeof *s->objects));
    s->vertices = static_cast<PsxPresentationVertex*>(std::calloc(vertices, sizeof *s->vertices));
    s->resources = static_cast<PsxPresentationScene::Resource*>(std::calloc(resources, sizeof *s->resources));
    s->lookup = static_cast<uint32_t*>(std::calloc(lookup, sizeof *s->lookup));
    s->bytes = static_cast<uint8_t*>(std::malloc(bytes));
    if (!s->objects || !s->vertices || !s->resources || !s->lookup || !s->bytes) {
        psx_presentation_scene_destroy(s);
        return nullptr;
    }
    s->object_cap = objects;
    s->vertex_cap = vertices;
    s->resource_cap = resources;
    s->lookup_cap = lookup;
    s->byte_cap = bytes;
    return s;
}

void psx_presentation_scene_destroy(PsxPresentationScene* s)
{
    if (!s)
        return;
    std::free(s->objects);
    std::free(s->vertices);
    std::free(s->resources);
    std::free(s->lookup);
    std::free(s->bytes);
    std::free(s);
}

int psx_presentation_scene_begin(PsxPresentationScene* s, uint64_t epoch, uint64_t tick,
                                 const PsxPresentationCamera* camera)
{
    if (!s)
        return 0;
    s->object_count = s->vertex_count = s->resource_count = 0;
    s->byte_count = 0;
    // The table must be cleared together with the counts, or old entries would lead find to
    // objects of the previous contents.
    std::memset(s->lookup, 0, (size_t)s->lookup_cap * sizeof *s->lookup);
    s->building = 1;
    s->sealed = s->failed = 0;
    s->epoch = epoch;
    s->tick = tick;
    // The building state is already set here, so a bad camera leaves the scene open but failed:
    // later appends and the seal are refused until another begin.
    if (!camera_copy(camera, &s->camera))
        return fail(s);
    return 1;
}

int psx_presentation_scene_resource(PsxPresentationScene* s, const void* bytes, size_t size, uint32_t* index)
{
    if (!open_for_build(s))
        return s ? fail(s) : 0;
    // Comparing size with the space left, rather than adding it to byte_count, cannot overflow
    // because byte_count never exceeds byte_cap.
    if (!bytes || !size || !index || s->resource_count >= s->resource_cap || size > s->byte_cap - s->byte_count)
        return fail(s);
    // Resources are packed back to back without padding: after one of 3 bytes the next starts 3
    // bytes further on. Readers must not assume any alignment.
    std::memcpy(s->bytes + s->byte_count, bytes, size);
    s->resources[s->resource_count] = {s->byte_count, size};
    s->byte_count += size;
    *index = s->resource_count++;
    return 1;
}

int psx_presentation_scene_append(PsxPresentationScene* s, const PsxPresentationObject* o)
{
    if (!open_for_build(s))
        return s ? fail(s) : 0;
    // The resource index must already exist, so resources go in before the objects that use them.
    // Flags of 8 and above are refused because the three defined bits add up to 7.
    if (!o || o->identity == 0 || !o->vertices || o->vertex_count == 0 || o->vertex_count % 3 ||
        o->vertex_count > s->vertex_cap - s->vertex_count || s->object_count >= s->object_cap ||
        o->resource >= s->resource_count || o->flags >= 8)
        return fail(s);
    PsxPresentationPose pose;
    // A repeated identity fails the scene. This and the vertex checks come before any write, so a
    // refused object leaves the arrays, counts and table as they were.
    if (!pose_copy(&o->pose, &pose) || find(s, o->identity))
        return fail(s);
    for (uint32_t i = 0; i < o->vertex_count; ++i) {
        const PsxPresentationVertex& v = o->vertices[i];
        if (!finite_array(v.position, 3) || !std::isfinite(v.uv[0]) || !std::isfinite(v.uv[1]))
            return fail(s);
    }
    PsxPresentationVertex* dst = s->vertices + s->vertex_count;
    std::memcpy(dst, o->vertices, (size_t)o->vertex_count * sizeof *dst);
    PsxPresentationScene::Object& so = s->objects[s->object_count];
    // The caller's struct is copied whole, then its pose is replaced by the normalised one and its
    // vertex pointer by the scene's own copy. The caller's vertices are not needed after the call.
    so.o = *o;
    so.o.pose = pose;
    so.o.vertices = dst;
    so.first = s->vertex_count;
    s->vertex_count += o->vertex_count;
    uint32_t slot = slot_for(s, o->identity);
    while (s->lookup[slot])
        slot = (slot + 1) & (s->lookup_cap - 1);
    // The count is raised first and the new value stored, which gives the index plus one that find
    // expects.
    s->lookup[slot] = ++s->object_count;
    return 1;
}

// Ends building, so a second seal without a begin in between returns 0. A scene without objects
// can be sealed.
int psx_presentation_scene_seal(PsxPresentationScene* s)
{
    if (!s || !s->building || s->failed)
        return 0;
    s->sealed = 1;
    s->building = 0;
    return 1;
}

// The pointer leads straight into the scene's byte store, so it holds its contents only until the
// scene is begun again or destroyed.
const void* psx_presentation_scene_resource_data(const PsxPresentationScene* s, uint32_t index, size_t* size)
{
    if (size)
        *size = 0;
    if (!s || !s->sealed || index >= s->resource_count)
        return nullptr;
    if (size)
        *size = s->resources[index].size;
    return s->bytes + s->resources[index].offset;
}

uint32_t psx_presentation_scene_vertices(const PsxPresentationScene* s) { return s && s->sealed ? s->vertex_count : 0; }

void psx_presentation_scene_set_zoom(int on) { s_scene_zoom = on ? 1 : 0; }

int psx_presentation_scene_zoom(void) { return s_scene_zoom; }

// Poses and vertex positions are mixed per object, then each vertex goes through object pose,
// inverse camera pose and view_linear. The camera is written only on success, but a failure part
// way may leave some samples already written to out.
int psx_presentation_scene_sample(const PsxPresentationScene* a, const PsxPresentationScene* b, double alpha,
                                  PsxPresentationCamera* camera, PsxPresentationSample* out, uint32_t capacity)
{
    if (!b || !b->sealed || !camera || !out || capacity < b->vertex_count || !std::isfinite(alpha) || alpha < 0 ||
        alpha > 1)
        return 0;
    // A missing, unsealed, other-epoch or not strictly older scene is no error; the newer scene is
    // then sampled as it stands, whatever alpha is.
    bool paired = a && a->sealed && a->epoch == b->epoch && a->tick < b->tick;
    PsxPresentationCamera cam = b->camera;
    if (paired) {
        const PsxPresentationCamera &ca = a->camera, &cb = b->camera;
        const bool same = ca.focal_x == cb.focal_x && ca.focal_y == cb.focal_y && ca.center_x == cb.center_x &&
                          ca.center_y == cb.center_y && ca.near_z == cb.near_z;
        // Intrinsics that differ too much unpair the whole scene, not just the camera, so objects
        // and camera jump to the newer state together.
        if (!same && !(s_scene_zoom && zoom_small(ca, cb))) {
            paired = false;
        } else {
            cam.pose = pose_mix(ca.pose, cb.pose, alpha);
            cam.focal_x = zoom_mix(ca.focal_x, cb.focal_x, alpha);
            cam.focal_y = zoom_mix(ca.focal_y, cb.focal_y, alpha);
            cam.center_x = zoom_mix(ca.center_x, cb.center_x, alpha);
            cam.center_y = zoom_mix(ca.center_y, cb.center_y, alpha);
            cam.near_z = zoom_mix(ca.near_z, cb.near_z, alpha);
            for (int i = 0; i < 9; ++i)
                cam.view_linear[i] = zoom_mix(ca.view_linear[i], cb.view_linear[i], alpha);
        }
    }
    // Checked again after mixing, since two valid matrices can blend into a singular one. The
    // identity and diag(-1, -1, 1) both have determinant 1, but halfway between them lies diag(0,
    // 0, 1) with determinant 0, and the sample fails.
    if (!view_linear_valid(cam.view_linear))
        return 0;
    uint32_t n = 0;
    for (uint32_t oi = 0; oi < b->object_count; ++oi) {
        const PsxPresentationObject& nb = b->objects[oi].o;
        const PsxPresentationObject* ob = nullptr;
        if (paired) {
            const PsxPresentationScene::Object* f = find(a, nb.identity);
            // Equal vertex counts are what make the shared index vi valid for both objects below.
            // A cut counts only on the newer object, while native on either side prevents the
            // match.
            if (f && f->o.lifetime == nb.lifetime && f->o.topology == nb.topology &&
                f->o.vertex_count == nb.vertex_count &&
                (f->o.flags & PSX_PRESENTATION_AFFINE_UV) == (nb.flags & PSX_PRESENTATION_AFFINE_UV) &&
                !(nb.flags & (PSX_PRESENTATION_CUT | PSX_PRESENTATION_NATIVE)) &&
                !(f->o.flags & PSX_PRESENTATION_NATIVE)) {
                // Scales of opposite sign are not mixed, because the way from -1 to 1 passes
                // through 0 and would collapse the object in between.
                bool signs = true;
                for (int i = 0; i < 3; ++i)
                    signs = signs && ((f->o.pose.scale[i] < 0) == (nb.pose.scale[i] < 0));
                if (signs)
                    ob = &f->o;
            }
        }
        // An unmatched object takes its newer pose even at alpha 0, while the camera around it may
        // still be interpolated.
        const PsxPresentationPose pose = ob ? pose_mix(ob->pose, nb.pose, alpha) : nb.pose;
        for (uint32_t vi = 0; vi < nb.vertex_count; ++vi) {
            const PsxPresentationVertex& v = nb.vertices[vi];
            double p[3];
            // Object-space positions are mixed as well as the pose, so a deforming mesh moves
            // smoothly. Texture coordinates, colour, resource and flags come from the newer
            // object.
            for (int i = 0; i < 3; ++i)
                p[i] = ob ? zoom_mix(ob->vertices[vi].position[i], v.position[i], alpha) : v.position[i];
            double scaled[3] = {p[0] * pose.scale[0], p[1] * pose.scale[1], p[2] * pose.scale[2]}, world[3], rel[3],
                   c[3];
            rotate(pose.rotation, scaled, world, 0);
            for (int i = 0; i < 3; ++i)
                rel[i] = world[i] + pose.position[i] - cam.pose.position[i];
            // The conjugate rotation undoes the camera's orientation, taking the offset from the
            // camera into camera space.
            rotate(cam.pose.rotation, rel, c, 1);
            PsxPresentationSample& s = out[n++];
            for (int r = 0; r < 3; ++r)
                s.view[r] = cam.view_linear[r * 3] * c[0] + cam.view_linear[r * 3 + 1] * c[1] +
                            cam.view_linear[r * 3 + 2] * c[2];
            if (!finite_array(s.view, 3))
                return 0;
            s.identity = nb.identity;
            s.vertex_index = vi;
            s.resource = nb.resource;
            s.uv[0] = v.uv[0];
            s.uv[1] = v.uv[1];
            s.rgba = v.rgba;
            s.flags = nb.flags;
            s.interpolated = ob ? 1 : 0;
        }
    }
    *camera = cam;
    return 1;
}

// Splits the matrix into column lengths, which become the scale, and a rotation, which becomes the
// quaternion. Matrices with shear have no such form and are refused.
int psx_presentation_pose_from_matrix(PsxPresentationPose* out, const double m[9], const double translation[3],
                                      int rigid)
{
    if (!out || !m || !translation)
        return 0;
    double r[9], scale[3];
    for (int j = 0; j < 3; ++j) {
        const double L = std::hypot(m[j], m[3 + j], m[6 + j]);
        if (!std::isfinite(L) || L < 1e-12)
            return 0;
        // A rigid matrix may have columns up to 1/256 off unit length. The columns are still
        // normalised and the scale is set to exactly 1, so a length of 1.003 leaves no trace.
        if (rigid && std::fabs(L - 1) > 1.0 / 256)
            return 0;
        scale[j] = rigid ? 1.0 : L;
        for (int i = 0; i < 3; ++i)
            r[i * 3 + j] = m[i * 3 + j] / L;
    }
    for (int j = 0; j < 3; ++j)
        for (int k = j + 1; k < 3; ++k) {
            // The dot product of two unit columns is the cosine of their angle; 0.002 allows about
            // 0.1 degree away from perpendicular.
            const double d = r[j] * r[k] + r[3 + j] * r[3 + k] + r[6 + j] * r[6 + k];
            if (std::fabs(d) > 0.002)
                return 0;
        }
    const double det = det3(r);
    if (!std::isfinite(det) || std::fabs(det) < 0.99 || (rigid && det < 0))
        return 0;
    // A quaternion cannot hold a reflection, so it is moved into the x scale by negating the first
    // column. For diag(-2, 3, 1) the lengths are 2, 3, 1, the rotation becomes the identity and
    // the scale (-2, 3, 1).
    if (det < 0) {
        for (int i = 0; i < 3; ++i)
            r[i * 3] = -r[i * 3];
        scale[0] = -scale[0];
    }
    PsxPresentationPose p{};
    const double tr = r[0] + r[4] + r[8];
    double* q = p.rotation;
    // Each branch derives one quaternion component from the diagonal and divides by it, choosing
    // one that is well away from zero. A half turn about x, diag(1, -1, -1), has trace -1 and
    // takes the second branch: s is 4 and q is (0, 1, 0, 0).
    if (tr > 0) {
        const double s = std::sqrt(tr + 1.0) * 2;
        q[0] = 0.25 * s;
        q[1] = (r[7] - r[5]) / s;
        q[2] = (r[2] - r[6]) / s;
        q[3] = (r[3] - r[1]) / s;
    } else if (r[0] > r[4] && r[0] > r[8]) {
        const double s = std::sqrt(1.0 + r[0] - r[4] - r[8]) * 2;
        q[0] = (r[7] - r[5]) / s;
        q[1] = 0.25 * s;
        q[2] = (r[1] + r[3]) / s;
        q[3] = (r[2] + r[6]) / s;
    } else if (r[4] > r[8]) {
        const double s = std::sqrt(1.0 + r[4] - r[0] - r[8]) * 2;
        q[0] = (r[2] - r[6]) / s;
        q[1] = (r[1] + r[3]) / s;
        q[2] = 0.25 * s;
        q[3] = (r[5] + r[7]) / s;
    } else {
        const double s = std::sqrt(1.0 + r[8] - r[0] - r[4]) * 2;
        q[0] = (r[3] - r[1]) / s;
        q[1] = (r[2] + r[6]) / s;
        q[2] = (r[5] + r[7]) / s;
        q[3] = 0.25 * s;
    }
    for (int i = 0; i < 3; ++i) {
        p.position[i] = translation[i];
        p.scale[i] = scale[i];
    }
    // The final copy also refuses a non-finite translation and removes rounding from the
    // quaternion's length.
    return pose_copy(&p, out) ? 1 : 0;
}

int psx_presentation_pose_point(const PsxPresentationPose* pose, const double point[3], int inverse,
                                double result[3])
{
    PsxPresentationPose p;
    if (!pose_copy(pose, &p) || !point || !result || !finite_array(point, 3))
        return 0;
    double out[3];
    if (!inverse) {
        const double s[3] = {point[0] * p.scale[0], point[1] * p.scale[1], point[2] * p.scale[2]};
        rotate(p.rotation, s, out, 0);
        for (int i = 0; i < 3; ++i)
            out[i] += p.position[i];
    } else {
        // Undoes the forward steps in reverse order: translation, rotation, scale. With position x
        // 1, scale 2 and no rotation, x = 3 goes forward to 7, and 7 comes back as (7 - 1) / 2 =
        // 3.
        const double d[3] = {point[0] - p.position[0], point[1] - p.position[1], point[2] - p.position[2]};
        rotate(p.rotation, d, out, 1);
        for (int i = 0; i < 3; ++i)
            out[i] /= p.scale[i];
    }
    if (!finite_array(out, 3))
        return 0;
    // Written only after the finite check and from a local array, so result may be the same array
    // as point and is unchanged on failure.
    std::memcpy(result, out, sizeof out);
    return 1;
}

}  // extern "C"
