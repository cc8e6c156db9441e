// Presentation draw lists: projection, near and viewport clipping, fans,
// capacity, and uv and colour at a clip intersection checked against the
// screen-space and camera-space fractions worked out from the geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "gl/gl_pgpu.h"
#include "presentation/presentation_draw.h"
#include "psx_presentation.h"

namespace {

// A camera at the origin that neither turns nor scales the view. The scales have to be set because
// the zero-initialised pose would leave them at 0.
PsxPresentationCamera camera(double fx, double fy, double cx, double cy, double near_z)
{
    PsxPresentationCamera c{};
    c.pose.rotation[0] = 1;
    c.pose.scale[0] = c.pose.scale[1] = c.pose.scale[2] = 1;
    c.focal_x = fx, c.focal_y = fy, c.center_x = cx, c.center_y = cy, c.near_z = near_z;
    return c;
}

const PsxPresentationCamera kCam = camera(100, 100, 160, 120, 0.1);
const PsxPresentationViewport kView{0, 0, 320, 240};

// Every sample gets the same identity and resource, since the corners of a triangle must agree on
// identity; RefusesBadInput changes one to show it.
PsxPresentationSample sample(double x, double y, double z, float u = 0, uint32_t rgba = 0, uint32_t flags = 0)
{
    PsxPresentationSample s{};
    s.identity = 7;
    s.resource = 2;
    s.view[0] = x, s.view[1] = y, s.view[2] = z;
    s.uv[0] = u;
    s.rgba = rgba;
    s.flags = flags;
    return s;
}

// Frees the list at the end of the scope, also when a failed ASSERT returns early from the test.
struct List {
    PsxPresentationDraw* d;
    explicit List(uint32_t v = 64, uint32_t t = 64) : d(psx_presentation_draw_create(v, t)) {}
    ~List() { psx_presentation_draw_destroy(d); }
};

TEST(PresentationDraw, CreateBounds)
{
    EXPECT_EQ(psx_presentation_draw_create(0, 4), nullptr);
    // One more than 2^24 triangles is refused.
    EXPECT_EQ(psx_presentation_draw_create(4, 16777217u), nullptr);
    List l(3, 1);
    ASSERT_NE(l.d, nullptr);
    uint32_t n = 9;
    // Before any build there is no triangle array, and the count is still written, as 0 over the
    // 9.
    EXPECT_EQ(psx_presentation_draw_triangles(l.d, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(PresentationDraw, ProjectsAnInsideTriangle)
{
    List l;
    const PsxPresentationSample s[3] = {sample(0, 0, 2), sample(0.5, 0, 2), sample(0, 0.5, 2)};
    ASSERT_EQ(psx_presentation_draw_samples(l.d, s, 3, &kCam, &kView), 1);
    uint32_t n = 0;
    const PsxPresentationTriangle* t = psx_presentation_draw_triangles(l.d, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(t[0].identity, 7u);
    EXPECT_EQ(t[0].resource, 2u);
    // 0.5 across at depth 2 is 100 * 0.5 / 2 = 25 pixels from the centre, hence 185 and 145.
    EXPECT_FLOAT_EQ(t[0].vertices[0].x, 160);
    EXPECT_FLOAT_EQ(t[0].vertices[1].x, 185);
    EXPECT_FLOAT_EQ(t[0].vertices[2].y, 145);
    EXPECT_FLOAT_EQ(t[0].vertices[0].reciprocal_z, 0.5f);
}

TEST(PresentationDraw, BehindTheNearPlaneGivesNothingAndSucceeds)
{
    List l;
    // The middle corner lies in front of the camera but nearer than near_z = 0.1, so it is cut off
    // like the two behind.
    const PsxPresentationSample s[3] = {sample(0, 0, -1), sample(0.5, 0, 0.05), sample(0, 0.5, -2)};
    ASSERT_EQ(psx_presentation_draw_samples(l.d, s, 3, &kCam, &kView), 1);
    uint32_t n = 9;
    // An empty but successful build returns a pointer with count 0; a failed one returns null.
    // Callers can tell the two apart by the pointer.
    EXPECT_NE(psx_presentation_draw_triangles(l.d, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(PresentationDraw, OneCornerPastTheLeftEdgeGivesAFanOfTwo)
{
    List l;
    // The first corner projects to x = 160 - 200 = -40. Cutting it off leaves four corners, which
    // a fan from the first one turns into two triangles.
    const PsxPresentationSample s[3] = {sample(-2, 0, 1), sample(0.5, 0, 1), sample(0, 0.5, 1)};
    ASSERT_EQ(psx_presentation_draw_samples(l.d, s, 3, &kCam, &kView), 1);
    uint32_t n = 0;
    const PsxPresentationTriangle* t = psx_presentation_draw_triangles(l.d, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(t[0].vertices[0].x, t[1].vertices[0].x);
    EXPECT_EQ(t[0].vertices[0].y, t[1].vertices[0].y);
    for (uint32_t i = 0; i < n; ++i)
        for (const auto& v : t[i].vertices)
            EXPECT_GE(v.x, -1e-4f);
    // Too few triangles: the build fails and reports none.
    List small(3, 1);
    // Three vertices fit this list, but the clipped shape needs two triangles and there is room
    // for one.
    EXPECT_EQ(psx_presentation_draw_samples(small.d, s, 3, &kCam, &kView), 0);
    EXPECT_EQ(psx_presentation_draw_triangles(small.d, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(PresentationDraw, UvAndColourAtAnIntersection)
{
    // a is past the left edge at depth 1, b inside at depth 2: on screen a
    // is at x = -140 and b at 240, so the edge x = 0 is 140/380 of the way.
    for (uint32_t flags : {0u, (uint32_t)PSX_PRESENTATION_AFFINE_UV}) {
        List l;
        // Colour and u run from 0 at a to 1 at b, so their value at the clipped corner is directly
        // the fraction used to interpolate them.
        const PsxPresentationSample s[3] = {sample(-3, 0, 1, 0.0f, 0x00000000u, flags),
                                    sample(1.6, 0, 2, 1.0f, 0xFFFFFFFFu, flags), sample(0, 0.5, 1, 0.0f, 0, flags)};
        ASSERT_EQ(psx_presentation_draw_samples(l.d, s, 3, &kCam, &kView), 1);
        uint32_t n = 0;
        const PsxPresentationTriangle* t = psx_presentation_draw_triangles(l.d, &n);
        const PsxPresentationDrawVertex* hit = nullptr;
        for (uint32_t i = 0; i < n; ++i)
            for (const auto& v : t[i].vertices)
                if (std::fabs(v.x) < 1e-3 && std::fabs(v.y - 120) < 1e-3)
                    hit = &v;
        ASSERT_NE(hit, nullptr);
        const double screen = 140.0 / 380.0;
        // Camera-space fraction: depth runs 1 -> 2 along the edge.
        const double camera = 1.0 / hit->reciprocal_z - 1.0;
        EXPECT_NEAR(hit->color[0], screen, 1e-5);
        EXPECT_NEAR(hit->color[3], screen, 1e-5);
        // Colour follows the screen fraction in both passes; uv does so only with the affine flag
        // and is otherwise perspective correct.
        EXPECT_NEAR(hit->uv[0], flags ? screen : camera, 1e-5) << flags;
        // Guards the test itself: if the two fractions were close, the checks above could not tell
        // one rule from the other.
        EXPECT_GT(std::fabs(screen - camera), 0.1);
    }
}

TEST(PresentationDraw, RefusesBadInput)
{
    List l;
    PsxPresentationSample s[3] = {sample(0, 0, 2), sample(0.5, 0, 2), sample(0, 0.5, 2)};
    // Samples come in threes, so a count of 2 is refused.
    EXPECT_EQ(psx_presentation_draw_samples(l.d, s, 2, &kCam, &kView), 0);
    // The third field is the right edge, not a width: 5 lies left of the left edge at 10.
    const PsxPresentationViewport bad{10, 0, 5, 240};
    EXPECT_EQ(psx_presentation_draw_samples(l.d, s, 3, &kCam, &bad), 0);
    PsxPresentationCamera cam = kCam;
    cam.near_z = 0;
    EXPECT_EQ(psx_presentation_draw_samples(l.d, s, 3, &cam, &kView), 0);
    s[1].identity = 8;
    EXPECT_EQ(psx_presentation_draw_samples(l.d, s, 3, &kCam, &kView), 0);
    // Each spoiled value is put back before the next is tried, so that the refusal that follows
    // has a single cause.
    s[1].identity = 7;
    s[2].view[0] = std::nan("");
    EXPECT_EQ(psx_presentation_draw_samples(l.d, s, 3, &kCam, &kView), 0);
    s[2].view[0] = 0;
    s[0].flags = s[1].flags = s[2].flags = 8;
    EXPECT_EQ(psx_presentation_draw_samples(l.d, s, 3, &kCam, &kView), 0);
    uint32_t n = 9;
    EXPECT_EQ(psx_presentation_draw_triangles(l.d, &n), nullptr);
    EXPECT_EQ(n, 0u);
    List tiny(3, 8);
    PsxPresentationSample six[6] = {s[0], s[1], s[2], s[0], s[1], s[2]};
    EXPECT_EQ(psx_presentation_draw_samples(tiny.d, six, 6, &kCam, &kView), 0);
}

}  // namespace

namespace {

// A sealed scene of one triangle of identity 7 at (0,0,2), (0.5,0,2),
// (0,0.5,2) moved by dx, seen by kCam from the origin.
struct OneTriangle {
    PsxPresentationScene* s = psx_presentation_scene_create(4, 16, 2, 64);
    // Keeps to the scene's call order: begin, resource, append, seal. The resource comes before
    // the object because the object carries the handle it returns. dx goes into the pose and not
    // the vertices, so two scenes differ only in what gets interpolated.
    OneTriangle(uint64_t tick, double dx, uint32_t vertices = 3)
    {
        // The last three vertices, a second triangle at depth 3, are used only when vertices is 6.
        const PsxPresentationVertex v[6] = {{{0, 0, 2}, {0, 0}, 0xFF0000FFu},   {{0.5, 0, 2}, {1, 0}, 0xFF00FF00u},
                                            {{0, 0.5, 2}, {0, 1}, 0xFFFF0000u}, {{0, 0, 3}, {0, 0}, 0},
                                            {{0.5, 0, 3}, {0, 0}, 0},           {{0, 0.5, 3}, {0, 0}, 0}};
        EXPECT_EQ(psx_presentation_scene_begin(s, 1, tick, &kCam), 1);
        const uint8_t texels[4] = {1, 2, 3, 4};
        uint32_t res = 0;
        EXPECT_EQ(psx_presentation_scene_resource(s, texels, sizeof texels, &res), 1);
        PsxPresentationObject o{};
        o.identity = 7;
        o.pose.position[0] = dx;
        o.pose.rotation[0] = 1;
        o.pose.scale[0] = o.pose.scale[1] = o.pose.scale[2] = 1;
        o.vertices = v;
        o.vertex_count = vertices;
        o.resource = res;
        EXPECT_EQ(psx_presentation_scene_append(s, &o), 1);
        EXPECT_EQ(psx_presentation_scene_seal(s), 1);
    }
    ~OneTriangle() { psx_presentation_scene_destroy(s); }
};

// Two scenes half way: the object's pose is mixed to dx 0, so the list
// holds the triangle drawn straight from samples at dx 0.
TEST(PresentationDraw, BuildDrawsTheInterpolatedScenes)
{
    OneTriangle older(1, -0.5), newer(2, 0.5);
    List l;
    // Alpha 0.5 between dx -0.5 and 0.5 gives -0.5 + 0.5 * 1 = 0.
    ASSERT_EQ(psx_presentation_draw_build(l.d, older.s, newer.s, 0.5, &kView), 1);
    uint32_t n = 0;
    const PsxPresentationTriangle* t = psx_presentation_draw_triangles(l.d, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(t[0].identity, 7u);
    const float want[3][2] = {{160, 120}, {185, 120}, {160, 145}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(t[0].vertices[k].x, want[k][0], 1e-4) << k;
        EXPECT_NEAR(t[0].vertices[k].y, want[k][1], 1e-4) << k;
        EXPECT_NEAR(t[0].vertices[k].reciprocal_z, 0.5f, 1e-6) << k;
    }
    EXPECT_FLOAT_EQ(t[0].vertices[1].uv[0], 1.0f);
    EXPECT_FLOAT_EQ(t[0].vertices[0].color[0], 1.0f);  // red in the low byte
    EXPECT_FLOAT_EQ(t[0].vertices[0].color[2], 0.0f);
    // Without the older scene the newer one alone: moved right by 0.5 at
    // depth 2, 25 pixels.
    ASSERT_EQ(psx_presentation_draw_build(l.d, nullptr, newer.s, 0.5, &kView), 1);
    t = psx_presentation_draw_triangles(l.d, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_NEAR(t[0].vertices[0].x, 185, 1e-4);
}

TEST(PresentationDraw, BuildRefusals)
{
    OneTriangle one(2, 0), two(3, 0, 6);
    // Room for three vertices but eight triangles, so the six-vertex scene is refused for its
    // vertices and not for its triangle count.
    List l(3, 8);
    const PsxPresentationViewport bad{0, 0, 320, std::nan("")};
    const struct {
        const char* what;
        PsxPresentationDraw* d;
        const PsxPresentationScene* newer;
        double alpha;
        const PsxPresentationViewport* view;
    } cases[] = {
        {"no list", nullptr, one.s, 0.5, &kView},
        {"no newer scene", l.d, nullptr, 0.5, &kView},
        {"no viewport", l.d, one.s, 0.5, nullptr},
        {"a viewport that is not finite", l.d, one.s, 0.5, &bad},
        {"more vertices than the list holds", l.d, two.s, 0.5, &kView},
        {"alpha outside 0..1", l.d, one.s, 1.5, &kView},
    };
    for (const auto& c : cases) {
        // Fills the list first, so the null and the 0 below show that a failed build also drops
        // the earlier result.
        ASSERT_EQ(psx_presentation_draw_build(l.d, nullptr, one.s, 0.5, &kView), 1) << c.what;
        EXPECT_EQ(psx_presentation_draw_build(c.d, nullptr, c.newer, c.alpha, c.view), 0) << c.what;
        // Without a list the refused call had nothing to clear, and l.d still holds the triangle
        // from the good build.
        if (!c.d)
            continue;
        uint32_t n = 9;
        EXPECT_EQ(psx_presentation_draw_triangles(l.d, &n), nullptr) << c.what;
        EXPECT_EQ(n, 0u) << c.what;
    }
}

}  // namespace

// The draw list hands out the renderers' triangle type itself, so its
// output goes to a renderer without a copy, and positions keep double
// precision: 100,000,000.5 is not a float.
TEST(PresentationDraw, TrianglesAreTheRenderersTypeAtDoublePrecision)
{
    // decltype does not evaluate its operand, so the call with null arguments is never made.
    static_assert(std::is_same<decltype(psx_presentation_draw_triangles(nullptr, nullptr)),
                               const PsxPresentationTriangle*>::value,
                  "one triangle type");
    static_assert(std::is_same<decltype(PsxPresentationDrawVertex::x), double>::value, "double positions");
    // Focal length 1, centre 0 and depth 1 make screen positions equal to view positions, so the
    // doubles can be compared exactly. The viewport is 4e8 wide to keep clipping from adding or
    // moving corners.
    const PsxPresentationCamera cam = camera(1, 1, 0, 0, 0.1);
    const PsxPresentationViewport wide{0, 0, 4e8, 240};
    List l;
    const PsxPresentationSample s[3] = {sample(100000000.5, 0, 1), sample(100000010.5, 0, 1),
                                        sample(100000000.5, 100, 1, 0, 0x000000FFu)};
    ASSERT_EQ(psx_presentation_draw_samples(l.d, s, 3, &cam, &wide), 1);
    uint32_t n = 0;
    const PsxPresentationTriangle* t = psx_presentation_draw_triangles(l.d, &n);
    ASSERT_EQ(n, 1u);
    // Floats near 1e8 are 8 apart: passing through one would turn this into 100000000 and the next
    // into 100000008.
    EXPECT_EQ(t[0].vertices[0].x, 100000000.5);
    EXPECT_EQ(t[0].vertices[1].x, 100000010.5);
    EXPECT_EQ(t[0].vertices[2].color[0], 1.0f);  // colour stays 0..1
}
