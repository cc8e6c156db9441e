// Presentation scenes: building and its refusals, interpolation between an
// older and a newer scene (and when it must not happen), the camera, and
// poses from matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "presentation/presentation_scene.h"

namespace {

// Zero-filling alone would leave an all-zero rotation and zero scales, both of which an append
// refuses. The rotation is a quaternion with its scalar part first, so a 1 at index 0 is no turn
// at all.
PsxPresentationPose identity_pose()
{
    PsxPresentationPose p{};
    p.rotation[0] = 1;
    p.scale[0] = p.scale[1] = p.scale[2] = 1;
    return p;
}

// The flags stay 0 here, so the zero-filled view_linear is not looked at. With flag 1 set, the
// same camera is refused for its determinant of 0.
PsxPresentationCamera camera()
{
    PsxPresentationCamera c{};
    c.pose = identity_pose();
    c.focal_x = c.focal_y = 300;
    c.center_x = 160, c.center_y = 120, c.near_z = 1;
    return c;
}

const PsxPresentationVertex kTri[3] = {
    {{0, 0, 10}, {0, 0}, 0xFF0000FFu}, {{1, 0, 10}, {1, 0}, 0xFF00FF00u}, {{0, 1, 10}, {0, 1}, 0xFFFF0000u}};

// The resource field keeps its zero, which is the index that build() checks it got, so an object
// can be appended only after one resource has been added. A negative sx mirrors the triangle in x.
PsxPresentationObject object(uint64_t id, double x, uint32_t flags = 0, double sx = 1)
{
    PsxPresentationObject o{};
    o.identity = id;
    o.pose = identity_pose();
    o.pose.position[0] = x;
    o.pose.scale[0] = sx;
    o.vertices = kTri;
    o.vertex_count = 3;
    o.flags = flags;
    return o;
}

// Room for 64 vertices, 4 resources and 256 resource bytes; the refusal tests go just past these
// numbers, so change them together. Helpers take a Scene by reference, because a copy would
// destroy the same handle twice.
struct Scene {
    PsxPresentationScene* s = psx_presentation_scene_create(8, 64, 4, 256);
    ~Scene() { psx_presentation_scene_destroy(s); }
};

// A sealed scene of epoch/tick with the objects given (resource 0 added).
void build(Scene& sc, uint64_t epoch, uint64_t tick, const std::vector<PsxPresentationObject>& objs,
           PsxPresentationCamera cam = camera())
{
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller carries
    // on with a scene that is not sealed.
    ASSERT_EQ(psx_presentation_scene_begin(sc.s, epoch, tick, &cam), 1);
    // Starts at a value that is not the expected index, so the check for 0 shows that the call
    // really wrote it.
    uint32_t r = 9;
    const char data[4] = {1, 2, 3, 4};
    ASSERT_EQ(psx_presentation_scene_resource(sc.s, data, sizeof data, &r), 1);
    EXPECT_EQ(r, 0u);
    for (const auto& o : objs)
        ASSERT_EQ(psx_presentation_scene_append(sc.s, &o), 1);
    ASSERT_EQ(psx_presentation_scene_seal(sc.s), 1);
}

TEST(PresentationScene, CreateLimits)
{
    // Zero capacities are refused, and so are those one above the limits: 1048577 is 2^20 + 1 and
    // 16777217 is 2^24 + 1.
    EXPECT_EQ(psx_presentation_scene_create(0, 1, 1, 1), nullptr);
    EXPECT_EQ(psx_presentation_scene_create(1, 1, 1, 0), nullptr);
    EXPECT_EQ(psx_presentation_scene_create(1048577, 1, 1, 1), nullptr);
    EXPECT_EQ(psx_presentation_scene_create(1, 16777217, 1, 1), nullptr);
    EXPECT_EQ(psx_presentation_scene_create(1, 1, 1048577, 1), nullptr);
    // Nothing is asserted here: destroying a null scene has to return quietly, and a crash is what
    // would fail the test.
    psx_presentation_scene_destroy(nullptr);
}

TEST(PresentationScene, BuildingRefusalsPoisonTheScene)
{
    Scene sc;
    const PsxPresentationCamera cam = camera();
    // Each row breaks one field of an otherwise good object, so a refusal points to that field
    // alone. The lambdas capture nothing, which is what lets them convert to plain function
    // pointers.
    struct Row {
        const char* what;
        void (*spoil)(PsxPresentationObject&);
    } rows[] = {
        {"identity 0", [](PsxPresentationObject& o) { o.identity = 0; }},
        {"no vertices", [](PsxPresentationObject& o) { o.vertices = nullptr; }},
        {"vertex count not a multiple of 3", [](PsxPresentationObject& o) { o.vertex_count = 2; }},
        {"resource not added", [](PsxPresentationObject& o) { o.resource = 1; }},
        {"flags 8", [](PsxPresentationObject& o) { o.flags = 8; }},
        {"zero scale", [](PsxPresentationObject& o) { o.pose.scale[1] = 0; }},
        {"zero quaternion", [](PsxPresentationObject& o) { o.pose.rotation[0] = 0; }},
        {"position not finite", [](PsxPresentationObject& o) { o.pose.position[2] = NAN; }},
    };
    for (const Row& r : rows) {
        // The scene stays failed until a new begin, so every row has to start over or it would
        // only see the failure of the row before.
        ASSERT_EQ(psx_presentation_scene_begin(sc.s, 1, 1, &cam), 1);
        uint32_t idx;
        const char b = 1;
        ASSERT_EQ(psx_presentation_scene_resource(sc.s, &b, 1, &idx), 1);
        PsxPresentationObject o = object(5, 0);
        r.spoil(o);
        EXPECT_EQ(psx_presentation_scene_append(sc.s, &o), 0) << r.what;
        // It has another identity than the spoilt object, so its refusal cannot be taken for a
        // duplicate; only the failed state explains it.
        const PsxPresentationObject good = object(6, 0);
        EXPECT_EQ(psx_presentation_scene_append(sc.s, &good), 0) << r.what << ": the scene stays failed";
        EXPECT_EQ(psx_presentation_scene_seal(sc.s), 0) << r.what;
    }
    // The same identity twice fails the scene.
    ASSERT_EQ(psx_presentation_scene_begin(sc.s, 1, 1, &cam), 1);
    uint32_t idx;
    const char b = 1;
    ASSERT_EQ(psx_presentation_scene_resource(sc.s, &b, 1, &idx), 1);
    const PsxPresentationObject o = object(5, 0);
    EXPECT_EQ(psx_presentation_scene_append(sc.s, &o), 1);
    EXPECT_EQ(psx_presentation_scene_append(sc.s, &o), 0);
    EXPECT_EQ(psx_presentation_scene_seal(sc.s), 0);
    // A vertex that is not finite, and more vertices than remain.
    ASSERT_EQ(psx_presentation_scene_begin(sc.s, 1, 1, &cam), 1);
    ASSERT_EQ(psx_presentation_scene_resource(sc.s, &b, 1, &idx), 1);
    // A local copy, since kTri is shared by the other objects. Positions stay finite and only one
    // texture coordinate is infinite, so texture coordinates must be checked as well.
    PsxPresentationVertex bad[3] = {kTri[0], kTri[1], kTri[2]};
    bad[1].uv[0] = INFINITY;
    PsxPresentationObject ob = object(7, 0);
    ob.vertices = bad;
    EXPECT_EQ(psx_presentation_scene_append(sc.s, &ob), 0);
    ASSERT_EQ(psx_presentation_scene_begin(sc.s, 1, 1, &cam), 1);
    ASSERT_EQ(psx_presentation_scene_resource(sc.s, &b, 1, &idx), 1);
    // 66 is a multiple of 3, so the triangle rule is met and only the 64 vertices of room can be
    // the reason for the refusal.
    std::vector<PsxPresentationVertex> many(66, kTri[0]);
    ob = object(8, 0);
    ob.vertices = many.data();
    ob.vertex_count = 66;
    EXPECT_EQ(psx_presentation_scene_append(sc.s, &ob), 0) << "capacity 64";
    // Resources: the byte store and the table are bounded.
    ASSERT_EQ(psx_presentation_scene_begin(sc.s, 1, 1, &cam), 1);
    // One byte more than the store of 256 holds.
    std::vector<char> big(257, 1);
    EXPECT_EQ(psx_presentation_scene_resource(sc.s, big.data(), big.size(), &idx), 0);
    ASSERT_EQ(psx_presentation_scene_begin(sc.s, 1, 1, &cam), 1);
    // The same single byte is added four times and each one takes its own table entry. That uses 4
    // of 256 bytes, so the fifth call can fail only on the table.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(psx_presentation_scene_resource(sc.s, &b, 1, &idx), 1);
    EXPECT_EQ(psx_presentation_scene_resource(sc.s, &b, 1, &idx), 0) << "table of 4 full";
    // An invalid camera: a scaled camera pose, a zero focal length.
    PsxPresentationCamera c = camera();
    c.pose.scale[0] = 2;
    EXPECT_EQ(psx_presentation_scene_begin(sc.s, 1, 1, &c), 0);
    c = camera();
    c.focal_y = 0;
    EXPECT_EQ(psx_presentation_scene_begin(sc.s, 1, 1, &c), 0);
    c = camera();
    c.flags = 1;  // view_linear all zero: determinant 0
    EXPECT_EQ(psx_presentation_scene_begin(sc.s, 1, 1, &c), 0);
    // The begins just above were refused, so there is no scene being built and nothing to seal.
    EXPECT_EQ(psx_presentation_scene_seal(sc.s), 0);
}

TEST(PresentationScene, SealedReadsOnly)
{
    Scene sc;
    build(sc, 1, 1, {object(1, 0), object(2, 5)});
    EXPECT_EQ(psx_presentation_scene_vertices(sc.s), 6u);
    size_t n = 0;
    const auto* d = static_cast<const char*>(psx_presentation_scene_resource_data(sc.s, 0, &n));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(d[3], 4);
    // An index past the table gives null and also sets the size to 0, overwriting the 4 left by
    // the call before.
    EXPECT_EQ(psx_presentation_scene_resource_data(sc.s, 1, &n), nullptr);
    EXPECT_EQ(n, 0u);
    const PsxPresentationObject o = object(3, 0);
    // Identity 3 is new and there is room for three more vertices, so sealing is the only thing
    // that can refuse it.
    EXPECT_EQ(psx_presentation_scene_append(sc.s, &o), 0) << "sealed";
    const PsxPresentationCamera cam = camera();
    // Begin is also the way out of the sealed state: it drops the old content, so the vertex count
    // goes from 6 to 0.
    ASSERT_EQ(psx_presentation_scene_begin(sc.s, 1, 2, &cam), 1);
    EXPECT_EQ(psx_presentation_scene_vertices(sc.s), 0u) << "building again";
}

TEST(PresentationScene, InterpolatesMatchingObjects)
{
    Scene older, newer;
    // Both scenes share epoch 3 and the ticks rise from 10 to 11, which is what allows pairing.
    // Every object goes from x 0 to x 4, so a mixed sample shows 2 and an unmixed one shows 4.
    build(older, 3, 10, {object(1, 0), object(2, 0), object(3, 0), object(4, 0)});
    build(newer, 3, 11,
          {object(1, 4), object(2, 4, PSX_PRESENTATION_CUT), object(3, 4, 0, -1), object(4, 4, PSX_PRESENTATION_NATIVE),
           object(5, 4)});
    PsxPresentationCamera cam;
    // One sample per vertex of the newer scene: 5 objects of 3 vertices make 15. A buffer of 14 is
    // refused outright.
    std::vector<PsxPresentationSample> out(15);
    EXPECT_EQ(psx_presentation_scene_sample(older.s, newer.s, 0.5, &cam, out.data(), 14), 0) << "capacity";
    ASSERT_EQ(psx_presentation_scene_sample(older.s, newer.s, 0.5, &cam, out.data(), 15), 1);
    // Object 1 moved from x 0 to 4: halfway at 2; its first vertex at (2, 0, 10).
    EXPECT_EQ(out[0].interpolated, 1);
    EXPECT_DOUBLE_EQ(out[0].view[0], 2.0);
    EXPECT_DOUBLE_EQ(out[0].view[2], 10.0);
    // The second vertex lies at x 1 in the object, so the halfway position 2 gives 3.
    EXPECT_DOUBLE_EQ(out[1].view[0], 3.0);
    EXPECT_EQ(out[1].vertex_index, 1u);
    EXPECT_EQ(out[1].rgba, 0xFF00FF00u);
    // Cut, a sign change of the x scale, native, and new: as in the newer scene.
    const struct {
        int at;
        double x;
    } plain[] = {{3, 4.0}, {6, 4.0}, {9, 4.0}, {12, 4.0}};
    // Samples follow the order of the newer scene, three to an object, so 3, 6, 9 and 12 are the
    // first vertices of objects 2 to 5. That vertex sits at the object's origin, so its view x is
    // the object's x.
    for (const auto& p : plain) {
        EXPECT_EQ(out[p.at].interpolated, 0) << p.at;
        EXPECT_DOUBLE_EQ(out[p.at].view[0], p.x) << p.at;
    }
    EXPECT_DOUBLE_EQ(out[7].view[0], 3.0) << "x scale -1 mirrors the vertex at x 1";
    EXPECT_EQ(out[12].identity, 5u);
    // alpha 0 and 1 are exactly the older and the newer picture.
    ASSERT_EQ(psx_presentation_scene_sample(older.s, newer.s, 0.0, &cam, out.data(), 15), 1);
    EXPECT_DOUBLE_EQ(out[0].view[0], 0.0);
    ASSERT_EQ(psx_presentation_scene_sample(older.s, newer.s, 1.0, &cam, out.data(), 15), 1);
    EXPECT_DOUBLE_EQ(out[0].view[0], 4.0);
    // Alpha is not clamped: a value above 1 fails the call.
    EXPECT_EQ(psx_presentation_scene_sample(older.s, newer.s, 1.5, &cam, out.data(), 15), 0);
    // NaN compares false with every number, so a test for "below 0 or above 1" alone would let it
    // through.
    EXPECT_EQ(psx_presentation_scene_sample(older.s, newer.s, NAN, &cam, out.data(), 15), 0);
}

TEST(PresentationScene, OlderSideMustBeOfTheRunAndOlder)
{
    Scene a, b;
    build(b, 3, 11, {object(1, 4)});
    PsxPresentationCamera cam;
    PsxPresentationSample out[3];
    // The three pairs are another epoch with an earlier tick, the same tick, and a later tick of
    // the same epoch. None of them may be mixed with 3/11.
    for (const auto& [epoch, tick] : {std::pair<uint64_t, uint64_t>{4, 10}, {3, 11}, {3, 12}}) {
        build(a, epoch, tick, {object(1, 0)});
        // An unusable older scene is no error. The call succeeds and gives the newer scene as it
        // stands, with x at 4 and not at 2.
        ASSERT_EQ(psx_presentation_scene_sample(a.s, b.s, 0.5, &cam, out, 3), 1);
        for (const auto& s : out) {
            EXPECT_EQ(s.interpolated, 0) << epoch << "/" << tick;
        }
        EXPECT_DOUBLE_EQ(out[0].view[0], 4.0);
    }
    // A null older scene is treated in the same way, which covers a first picture with nothing
    // before it.
    ASSERT_EQ(psx_presentation_scene_sample(nullptr, b.s, 0.5, &cam, out, 3), 1);
    EXPECT_EQ(out[0].interpolated, 0);
}

TEST(PresentationScene, CameraMixAndZoom)
{
    Scene a, b;
    PsxPresentationCamera ca = camera(), cb = camera();
    ca.pose.position[0] = 0;
    cb.pose.position[0] = 2;
    build(a, 1, 1, {object(1, 0)}, ca);
    build(b, 1, 2, {object(1, 0)}, cb);
    PsxPresentationCamera cam;
    PsxPresentationSample out[3];
    // The object stands still at x 0 and only the camera moves from 0 to 2. Halfway the camera is
    // at 1, so the object appears at 0 - 1 = -1.
    ASSERT_EQ(psx_presentation_scene_sample(a.s, b.s, 0.5, &cam, out, 3), 1);
    EXPECT_DOUBLE_EQ(cam.pose.position[0], 1.0);
    EXPECT_DOUBLE_EQ(out[0].view[0], -1.0) << "the camera halfway at x 1";
    // Both input cameras had flags 0, so the sampled camera does not simply carry over their
    // flags: it comes back with its linear view marked as filled in.
    EXPECT_EQ(cam.flags, (uint32_t)PSX_PRESENTATION_CAMERA_VIEW_LINEAR);
    // A small zoom interpolates only with the zoom flag on.
    cb.focal_x = 320;
    build(b, 1, 2, {object(1, 0)}, cb);
    // The setting takes no scene, so it holds for every later sample call until it is changed
    // again.
    psx_presentation_scene_set_zoom(0);
    ASSERT_EQ(psx_presentation_scene_sample(a.s, b.s, 0.5, &cam, out, 3), 1);
    EXPECT_DOUBLE_EQ(cam.focal_x, 320.0);
    EXPECT_DOUBLE_EQ(cam.pose.position[0], 2.0) << "pairing dropped: b's camera";
    // A refused zoom drops the pairing for the objects too, not just for the camera; otherwise
    // objects from between the ticks would be seen by a camera of the newer one.
    EXPECT_EQ(out[0].interpolated, 0);
    psx_presentation_scene_set_zoom(1);
    EXPECT_EQ(psx_presentation_scene_zoom(), 1);
    ASSERT_EQ(psx_presentation_scene_sample(a.s, b.s, 0.5, &cam, out, 3), 1);
    // Halfway between 300 and 320.
    EXPECT_DOUBLE_EQ(cam.focal_x, 310.0);
    EXPECT_EQ(out[0].interpolated, 1);
    // A large zoom never does.
    cb.focal_x = 400;
    // 300 to 400 is a change of a third. The zoom flag is still on here, so it is the size of the
    // step that stops the mixing.
    build(b, 1, 2, {object(1, 0)}, cb);
    ASSERT_EQ(psx_presentation_scene_sample(a.s, b.s, 0.5, &cam, out, 3), 1);
    EXPECT_DOUBLE_EQ(cam.focal_x, 400.0);
    // Put back so that the setting does not leak into tests that run later in the same process.
    psx_presentation_scene_set_zoom(0);
}

TEST(PresentationPose, FromMatrixAndPoints)
{
    // 90 degrees about z, scaled 2, 3, 4, moved by (1, 2, 3).
    const double m[9] = {0, -3, 0, 2, 0, 0, 0, 0, 4};
    const double t[3] = {1, 2, 3};
    PsxPresentationPose p;
    ASSERT_EQ(psx_presentation_pose_from_matrix(&p, m, t, 0), 1);
    // The matrix is stored row by row and the scales are the lengths of its columns: (0, 2, 0),
    // (-3, 0, 0) and (0, 0, 4) give 2, 3 and 4.
    EXPECT_NEAR(p.scale[0], 2, 1e-12);
    EXPECT_NEAR(p.scale[1], 3, 1e-12);
    EXPECT_NEAR(p.scale[2], 4, 1e-12);
    const double pts[3][3] = {{1, 0, 0}, {0, 1, 0}, {0.5, -2, 7}};
    for (const auto& x : pts) {
        double got[3], back[3];
        ASSERT_EQ(psx_presentation_pose_point(&p, x, 0, got), 1);
        // The pose has to agree with the plain matrix product plus the move. For (1, 0, 0) that is
        // (0, 2, 0) + (1, 2, 3) = (1, 4, 3).
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(got[r], m[r * 3] * x[0] + m[r * 3 + 1] * x[1] + m[r * 3 + 2] * x[2] + t[r], 1e-9);
        // With 1 as the third argument the point goes through the inverse, so it must come back to
        // where it started.
        ASSERT_EQ(psx_presentation_pose_point(&p, got, 1, back), 1);
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(back[r], x[r], 1e-9);
    }
    // Rigid: scaled columns and reflections are refused.
    EXPECT_EQ(psx_presentation_pose_from_matrix(&p, m, t, 1), 0);
    // Its columns have length 1, so a check of the lengths would accept it. Only the determinant
    // of -1 shows the reflection.
    const double mirror[9] = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(psx_presentation_pose_from_matrix(&p, mirror, t, 1), 0);
    // Not rigid: the reflection becomes a negative x scale.
    ASSERT_EQ(psx_presentation_pose_from_matrix(&p, mirror, t, 0), 1);
    EXPECT_NEAR(p.scale[0], -1, 1e-12);
    double got[3];
    const double x[3] = {2, 5, 7};
    ASSERT_EQ(psx_presentation_pose_point(&p, x, 0, got), 1);
    EXPECT_NEAR(got[0], -2 + 1, 1e-12);
    EXPECT_NEAR(got[1], 5 + 2, 1e-12);
    // Columns that are not orthogonal, a zero column, a NaN.
    const double skew[9] = {1, 0.1, 0, 0, 1, 0, 0, 0, 1};
    // The first two columns have a dot product of 0.1, and no rotation with a scale per axis can
    // produce that.
    EXPECT_EQ(psx_presentation_pose_from_matrix(&p, skew, t, 0), 0);
    // The third column has length 0, so there is no direction to take for that axis.
    const double flat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(psx_presentation_pose_from_matrix(&p, flat, t, 0), 0);
    const double nan[9] = {NAN, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(psx_presentation_pose_from_matrix(&p, nan, t, 0), 0);
    // Each branch of the quaternion from a matrix: 180 degrees about x, y, z.
    const double r180[3][9] = {{1, 0, 0, 0, -1, 0, 0, 0, -1}, {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {-1, 0, 0, 0, -1, 0, 0, 0, 1}};
    // In a half turn the scalar part of the quaternion is 0 and the trace is -1, so it cannot be
    // found by dividing by the scalar part. Each matrix has its 1 at another place on the
    // diagonal.
    for (const auto& r : r180) {
        ASSERT_EQ(psx_presentation_pose_from_matrix(&p, r, t, 1), 1);
        ASSERT_EQ(psx_presentation_pose_point(&p, x, 0, got), 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], r[k * 3] * x[0] + r[k * 3 + 1] * x[1] + r[k * 3 + 2] * x[2] + t[k], 1e-9);
    }
}

}  // namespace
