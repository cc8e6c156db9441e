// Presentation triangles from ordering tables built in guest RAM: what each
// command class emits, the world section and its motion, the HUD shift,
// refusals and capacities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "morvane_geometry.h"
#include "morvane_hud.h"
#include "morvane_remaster.h"
#include "morvane_world.h"
#include "ot_builder.h"

using namespace ot_test;

namespace {

QzView view(int wide_off = 0)
{
    QzView v{};
    v.native_w = 320;
    v.out_w = 320 + 2 * wide_off;
    v.out_h = 240;
    v.wide_off = wide_off;
    v.texture = 7;
    return v;
}

QzState state()
{
    QzState s{};
    s.area[2] = 1023;
    s.area[3] = 511;
    return s;
}

class MorvaneGeometry : public ::testing::Test {
protected:
    void SetUp() override
    {
        qz_world_reset();
        qz_hud_clear();
        s_hud_smooth = 0;
    }
    void TearDown() override { s_hud_smooth = 0; }
    // The build walk alone (no world records asked for).
    int build(const QzView& v)
    {
        QzState st = state();
        qz_build_begin();
        return qz_build(&v, &st, QZ_OT_MAIN);
    }
    // Collect, match with the camera still, build.
    int frame(const QzView& v)
    {
        QzState st = state();
        qz_collect_begin();
        const int ok = qz_build(&v, &st, QZ_OT_MAIN);
        qz_collect_end();
        if (!ok || s_rec_over)
            return 0;
        qz_match(0, 0, 1);
        st = state();
        qz_build_begin();
        return qz_build(&v, &st, QZ_OT_MAIN) && qz_build_consistent();
    }
    static const PsxPresentationMaterial& mat(uint32_t t) { return s_mats[s_tris[t].resource]; }
    // A corner where pixel (x, y) is the square from (x, y) to (x + 1,
    // y + 1): the emitted point, at which the presentation GPU samples
    // pixel (x, y), plus half a pixel.
    static double x(uint32_t t, int k) { return s_tris[t].vertices[k].x + 0.5; }
    static double y(uint32_t t, int k) { return s_tris[t].vertices[k].y + 0.5; }
};

TEST_F(MorvaneGeometry, TexturedQuadGivesTwoTrianglesWithTheirOwnLimits)
{
    Ot ot;
    const uint32_t tpage = 0x0105, clut = 0x7C12;
    ot.node({0x2C808080u, vtx(10, 10), clut << 16 | 0x0000u, vtx(42, 10), tpage << 16 | 0x0020u, vtx(10, 42),
             0x2000u, vtx(42, 42), 0x2828u});
    ASSERT_EQ(build(view()), 1);
    ASSERT_EQ(s_ntri, 2u);
    ASSERT_EQ(s_nmat, 2u) << "the limits differ, so the materials do";
    const uint16_t first[4] = {0, 0, 31, 31}, second[4] = {0, 0, 40, 40};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(mat(0).uv_limits[k], first[k]) << k;
        EXPECT_EQ(mat(1).uv_limits[k], second[k]) << k;
    }
    EXPECT_EQ(mat(0).flags, (uint32_t)PSX_PRESENTATION_MAT_TEXTURED);
    EXPECT_EQ(mat(0).texpage, tpage & 0x1FF);
    EXPECT_EQ(mat(0).clut_x, (clut & 0x3F) << 4);
    EXPECT_EQ(mat(0).clut_y, (clut >> 6) & 0x1FF);
    EXPECT_EQ(mat(0).texture_version, 7u);
    EXPECT_EQ(mat(0).semi, -1);
    EXPECT_EQ(s_tris[0].flags, (uint32_t)PSX_PRESENTATION_TRIANGLE_AFFINE);
    // Polygons sit half a pixel on (the presentation GPU samples pixel
    // centres) and carry the console's stepped texture plane.
    EXPECT_EQ(x(1, 2), 42.5);
    EXPECT_NEAR(s_tris[1].vertices[2].uv[0], 40.5f, 1e-3);
    EXPECT_EQ(s_tris[0].vertices[0].reciprocal_z, 1.0);
}

TEST_F(MorvaneGeometry, FlatBackdropIsNotRecordedAndStretchesInNativeWide)
{
    Ot ot;
    ot.enter_world();
    ot.node({0x28102030u, vtx(20, 0), vtx(300, 0), vtx(20, 64), vtx(300, 64)});
    ASSERT_EQ(frame(view(40)), 1);
    EXPECT_EQ(s_nrec[s_cur], 0u) << "a backdrop is no world primitive";
    ASSERT_EQ(s_ntri, 2u);
    // About the centre 40 + 160 by 400 / 320, then half a pixel on.
    EXPECT_DOUBLE_EQ(x(0, 0), 25.5);
    EXPECT_DOUBLE_EQ(x(0, 1), 375.5);
    EXPECT_EQ(s_tris[0].vertices[0].color[0], 0x30);
    EXPECT_EQ(s_tris[0].vertices[0].color[1], 0x20);
    EXPECT_EQ(s_tris[0].vertices[0].color[2], 0x10);
    // 63 lines high it is an ordinary world polygon.
    Ot low;
    low.enter_world();
    low.node({0x28102030u, vtx(20, 0), vtx(300, 0), vtx(20, 63), vtx(300, 63)});
    ASSERT_EQ(frame(view(40)), 1);
    EXPECT_EQ(s_nrec[s_cur], 1u);
    EXPECT_DOUBLE_EQ(x(0, 0), 60.5);
}

TEST_F(MorvaneGeometry, PolylineOfThreeVerticesGivesFourTriangles)
{
    Ot ot;
    ot.node({0x48FFFFFFu, vtx(10, 10), vtx(50, 12), vtx(52, 80), 0x55555555u, 0x12345678u});
    ASSERT_EQ(build(view()), 1);
    ASSERT_EQ(s_ntri, 4u);
    // x-major first segment: from A's pixel to past B's, one pixel high
    // about the line through the pixel centres (slope 2 / 40).
    EXPECT_EQ(x(0, 0), 10.0);
    EXPECT_EQ(x(0, 1), 51.0);
    EXPECT_NEAR(y(0, 0), 10.0 - 0.5 * 0.05, 1e-9);
    EXPECT_NEAR(y(0, 2), 11.0 - 0.5 * 0.05, 1e-9);
    EXPECT_NEAR(y(0, 1), 12.0 + 0.5 * 0.05, 1e-9);
    // y-major second: one pixel wide, from y 12 to past 80.
    EXPECT_EQ(y(2, 0), 12.0);
    EXPECT_EQ(y(2, 1), 81.0);
    EXPECT_NEAR(x(2, 2) - x(2, 0), 1.0, 1e-9);
}

TEST_F(MorvaneGeometry, ShadedLineTakesItsEndColour)
{
    Ot ot;
    ot.node({0x500000FFu, vtx(0, 0), 0x0000FF00u, vtx(20, 0)});
    ASSERT_EQ(build(view()), 1);
    ASSERT_EQ(s_ntri, 2u);
    EXPECT_EQ(s_tris[0].vertices[0].color[0], 255);
    EXPECT_EQ(s_tris[0].vertices[1].color[1], 255);
    EXPECT_EQ(s_tris[1].vertices[2].color[1], 255);
}

TEST_F(MorvaneGeometry, OnePixelRectangleIsAOnePixelQuad)
{
    Ot ot;
    ot.node({0x68112233u, vtx(100, 50)});
    ASSERT_EQ(build(view()), 1);
    ASSERT_EQ(s_ntri, 2u);
    EXPECT_EQ(x(0, 0), 100.0);
    EXPECT_EQ(x(0, 1), 101.0);
    EXPECT_EQ(y(0, 2), 51.0);
    EXPECT_EQ(x(1, 2), 101.0);
    EXPECT_EQ(y(1, 2), 51.0);
}

// The presentation GPU samples pixel (x, y) at the point (x, y), as the
// console tests coverage: a polygon's corners go out at their console
// positions, a rectangle's pixel area half a pixel before them.
TEST_F(MorvaneGeometry, PolygonCornersGoOutAtTheirConsolePositions)
{
    Ot ot;
    ot.node({0x20102030u, vtx(30, 40), vtx(70, 40), vtx(30, 90)});
    ot.node({0x68112233u, vtx(100, 50)});
    ASSERT_EQ(build(view()), 1);
    ASSERT_EQ(s_ntri, 3u);
    EXPECT_EQ(s_tris[0].vertices[0].x, 30.0);
    EXPECT_EQ(s_tris[0].vertices[0].y, 40.0);
    EXPECT_EQ(s_tris[0].vertices[1].x, 70.0);
    EXPECT_EQ(s_tris[0].vertices[2].y, 90.0);
    EXPECT_EQ(s_tris[1].vertices[0].x, 99.5);
    EXPECT_EQ(s_tris[1].vertices[0].y, 49.5);
    EXPECT_EQ(s_tris[1].vertices[1].x, 100.5);
    EXPECT_EQ(s_tris[2].vertices[2].y, 50.5);
}

TEST_F(MorvaneGeometry, FillIsAlignedTo16)
{
    Ot ot;
    ot.node({0x02FFFFFFu, vtx(5, 10), 20u | 30u << 16});
    ASSERT_EQ(build(view()), 1);
    ASSERT_EQ(s_ntri, 2u);
    EXPECT_EQ(x(0, 0), 0.0);
    EXPECT_EQ(x(0, 1), 32.0);
    EXPECT_EQ(y(0, 2), 40.0);
    EXPECT_EQ(s_tris[0].vertices[0].color[0], 0xF8) << "colour & 0xF8F8F8";
    EXPECT_EQ(mat(0).clip[2], 319);
    // In native-wide output a fill over the whole native width spans it all.
    Ot wide;
    wide.node({0x02000000u, vtx(0, 0), 320u | 240u << 16});
    ASSERT_EQ(build(view(40)), 1);
    EXPECT_EQ(x(0, 0), 0.0);
    EXPECT_EQ(x(0, 1), 400.0);
}

TEST_F(MorvaneGeometry, SmoothHudRectanglesOnlyOutsideTheWorld)
{
    s_hud_smooth = 1;
    Ot ot;
    ot.node({0x64808080u, vtx(10, 10), 0x0000u, 16u | 16u << 16});
    ot.enter_world();
    ot.node({0x64808080u, vtx(60, 10), 0x0000u, 16u | 16u << 16});
    ASSERT_EQ(frame(view()), 1);
    ASSERT_EQ(s_ntri, 4u);
    EXPECT_EQ(mat(0).filter, 3);
    EXPECT_EQ(mat(2).filter, 0);
}

TEST_F(MorvaneGeometry, DrawingOffsetChangesEveryLaterCommand)
{
    Ot ot;
    ot.node({0x68FFFFFFu, vtx(0, 0), 0xE5000000u | 10u | 5u << 11, 0x68FFFFFFu, vtx(0, 0)});
    ot.node({0x68FFFFFFu, vtx(1, 1)});
    ASSERT_EQ(build(view()), 1);
    ASSERT_EQ(s_ntri, 6u);
    EXPECT_EQ(x(0, 0), 0.0);
    EXPECT_EQ(x(2, 0), 10.0);
    EXPECT_EQ(y(2, 0), 5.0);
    EXPECT_EQ(x(4, 0), 11.0);
    EXPECT_EQ(y(4, 0), 6.0);
    // A negative offset is sign-extended.
    Ot neg;
    neg.node({0xE5000000u | (0x7FFu & (uint32_t)-3) | (0x7FFu & (uint32_t)-2) << 11, 0x68FFFFFFu, vtx(10, 10)});
    ASSERT_EQ(build(view()), 1);
    EXPECT_EQ(x(0, 0), 7.0);
    EXPECT_EQ(y(0, 0), 8.0);
}

TEST_F(MorvaneGeometry, RawTexturedIsDrawnAt128)
{
    Ot ot;
    ot.node({0x25123456u, vtx(0, 0), 0u, vtx(16, 0), 0x0008u << 16 | 16u, vtx(0, 16), 16u << 8});
    ot.node({0x65123456u, vtx(40, 0), 0u, 8u | 8u << 16});
    ASSERT_EQ(build(view()), 1);
    ASSERT_EQ(s_ntri, 3u);
    for (uint32_t t = 0; t < 3; ++t)
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(s_tris[t].vertices[k].color[c], 128) << t;
    EXPECT_EQ(mat(0).flags, (uint32_t)(PSX_PRESENTATION_MAT_TEXTURED | PSX_PRESENTATION_MAT_RAW));
}

TEST_F(MorvaneGeometry, WhatCannotBeDrawnRefusesTheFrame)
{
    struct Row {
        const char* what;
        std::vector<uint32_t> packet;
        int ok;
    } rows[] = {
        {"a copy onto itself", {0x80000000u, vtx(0, 0), vtx(0, 0), 16u | 16u << 16}, 1},
        {"a copy that moves pixels", {0x80000000u, vtx(0, 0), vtx(16, 0), 16u | 16u << 16}, 0},
        {"a mirrored copy command", {0x81000000u, vtx(0, 0), vtx(0, 0), 16u | 16u << 16}, 0},
        {"an upload", {0xA0000000u, vtx(0, 0), 1u | 1u << 16, 0}, 0},
        {"command E0", {0xE0000000u}, 0},
        {"command E7", {0xE7000000u}, 0},
        {"a polygon one word short", {0x20FFFFFFu, vtx(0, 0), vtx(10, 0)}, 0},
        {"a sized rectangle without its size", {0x60FFFFFFu, vtx(0, 0)}, 0},
        {"a fill without its size", {0x02FFFFFFu, vtx(0, 0)}, 0},
        {"no-ops and the cache flush", {0x00000000u, 0x01000000u, 0x1F000000u, 0x03000000u}, 1},
    };
    for (const Row& r : rows) {
        Ot ot;
        ot.node(r.packet);
        EXPECT_EQ(build(view()), r.ok) << r.what;
    }
}

TEST_F(MorvaneGeometry, WorldPrimitivesMoveBackByHalfTheirMotion)
{
    for (int f = 0; f < 2; ++f) {
        Ot ot;
        ot.node({0x68FFFFFFu, vtx(10, 10)});  // screen space: never recorded
        ot.enter_world();
        ot.node({0x64808080u, vtx(96 + 4 * f, 50), 0x0000u, 16u | 16u << 16});
        ot.leave_world();
        ot.node({0x68FFFFFFu, vtx(20, 20)});
        ASSERT_EQ(frame(view()), 1);
        ASSERT_EQ(s_nrec[s_cur], 1u);
        ASSERT_EQ(s_ntri, 6u);
    }
    EXPECT_EQ(s_rec[s_cur][0].mx, 4);
    EXPECT_DOUBLE_EQ(x(2, 0), 98.0) << "100 moved back by 2";
    EXPECT_EQ(s_tri_m[2][0], 4.0f);
    EXPECT_EQ(s_tri_m[0][0], 0.0f);
    EXPECT_DOUBLE_EQ(x(4, 0), 20.0);
}

TEST_F(MorvaneGeometry, AnchoredHudCommandsShiftToTheirEdge)
{
    Ot ot;
    const uint32_t left = ot.node({0x68FFFFFFu, vtx(10, 10)});
    const uint32_t right = ot.node({0x68FFFFFFu, vtx(300, 10)});
    ot.node({0x68FFFFFFu, vtx(160, 10)});
    qz_hud_put(left + 4, -1);
    qz_hud_put(right + 4, 1);
    ASSERT_EQ(build(view(40)), 1);
    ASSERT_EQ(s_ntri, 6u);
    EXPECT_EQ(x(0, 0), 10.0);
    EXPECT_EQ(x(2, 0), 380.0);
    EXPECT_EQ(x(4, 0), 200.0);
}

TEST_F(MorvaneGeometry, CapacitiesAndEndlessListsFail)
{
    // 8,193 rectangles need 16,386 triangles.
    Ot ot(0x80010000u);
    std::vector<uint32_t> words;
    for (int i = 0; i < 8193; ++i) {
        words.push_back(0x68000000u | (uint32_t)i);
        words.push_back(vtx(i & 255, 0));
    }
    for (size_t i = 0; i < words.size(); i += 200)
        ot.node(std::vector<uint32_t>(words.begin() + (long)i, words.begin() + (long)std::min(words.size(), i + 200)));
    EXPECT_EQ(build(view()), 0);
    EXPECT_EQ(s_ntri, (uint32_t)QZ_MAX_TRIS);
    // A list that links back to itself never reaches its end.
    Ot loop;
    const uint32_t a = loop.node({0x00000000u});
    put(a, 1u << 24 | (a & 0xFFFFFF));
    EXPECT_EQ(build(view()), 0);
    // A link out of RAM.
    Ot out;
    const uint32_t b = out.node({0x00000000u});
    put(b, 1u << 24 | 0x1FFFF4u);
    EXPECT_EQ(build(view()), 0);
}

TEST_F(MorvaneGeometry, MaterialsAreSharedAcrossCommands)
{
    Ot ot;
    for (int i = 0; i < 50; ++i)
        ot.node({0x68FFFFFFu, vtx(i, i)});
    ASSERT_EQ(build(view()), 1);
    EXPECT_EQ(s_ntri, 100u);
    EXPECT_EQ(s_nmat, 1u);
}

}  // namespace

namespace {

// Material sharing against the plain rule: the newest equal material among
// the last 64, else a new one. Runs of repeats, returns to a material just
// out of the window and a few hundred kinds, so that the last-handed-out
// shortcut is taken, missed and wrong to take.
TEST_F(MorvaneGeometry, MaterialSharingAgreesWithThePlainRule)
{
    std::mt19937 rng(83);
    std::vector<PsxPresentationMaterial> kinds(300);
    for (size_t i = 0; i < kinds.size(); ++i) {
        PsxPresentationMaterial& m = kinds[i];
        std::memset(&m, 0, sizeof m);
        m.semi = (int16_t)(i % 5) - 1;
        m.texpage = (uint16_t)(i / 5);
        m.uv_limits[2] = (uint16_t)(i % 7);
        m.clip[3] = 239;
    }
    Ot empty;
    empty.node({0x00000000u});
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(build(view()), 1);  // empties the materials
        ASSERT_EQ(s_nmat, 0u);
        std::vector<PsxPresentationMaterial> ref;
        size_t pick = 0;
        std::vector<size_t> appended;  // the kind of each new material
        for (int n = 0; n < 3000 && ref.size() < QZ_MAX_MATS; ++n) {
            const uint32_t r = rng() % 100;
            if (r < 40)
                ;  // the same again
            else if (r < 70)
                pick = rng() % 8;
            else if (r < 90)
                pick = rng() % kinds.size();
            else if (appended.size() > 70)
                pick = appended[appended.size() - 62 - rng() % 6];  // at the window's edge
            const PsxPresentationMaterial& m = kinds[pick];
            uint32_t want = UINT32_MAX;
            const size_t stop = ref.size() > 64 ? ref.size() - 64 : 0;
            for (size_t i = ref.size(); i > stop; --i)
                if (std::memcmp(&ref[i - 1], &m, sizeof m) == 0) {
                    want = (uint32_t)(i - 1);
                    break;
                }
            if (want == UINT32_MAX) {
                want = (uint32_t)ref.size();
                ref.push_back(m);
                appended.push_back(pick);
            }
            ASSERT_EQ(qz_material(&m), want) << "round " << round << " call " << n;
        }
        ASSERT_EQ(s_nmat, ref.size());
    }
}

}  // namespace
