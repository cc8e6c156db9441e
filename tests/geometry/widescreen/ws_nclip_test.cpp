// NCLIP's notes and queries: the exact sign a branch gets, the safe zero,
// the projective sign of a triangle crossing its near plane, the VR render
// pass correction, the statistics tables and the speculative timeline.
#include <cstring>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "geometry/gte.h"
#include "geometry/gte_nclip.h"
#include "geometry/gte_projection_ext.h"
#include "geometry/pgxp.h"
#include "ws_support.h"

using namespace ws_test;

namespace {

constexpr int32_t px(double pixels) { return (int32_t)(pixels * 65536.0); }
constexpr uint32_t kNclip = 0x1400006u;

std::vector<std::string> s_counted;
void count_name(const char* name, uint64_t) { s_counted.emplace_back(name); }
int yes() { return 1; }

struct Vertex {
    int16_t sx, sy;
    double x, y;  // precise position in pixels
    const PGXPProjection* projection;
};

class Nclip : public WsLayer {
protected:
    void SetUp() override
    {
        WsLayer::SetUp();
        pgxp_session_end();
        pgxp_set_enabled(1);
        std::memset(&cpu, 0, sizeof cpu);
        gte_write_ctrl(&cpu, 26, 200);  // H
        for (uint8_t r = 17; r <= 19; ++r)
            gte_write_data(&cpu, r, 500);
        wide(2);
        gpu_ws_set_precise_nclip(1);
        ASSERT_EQ(gpu_ws_precise_nclip_enabled(), 1);
        gte_nclip_stats_reset();
        gte_nclip_set_counter_hook(count_name);
        s_counted.clear();
        g_debug_current_func_addr = 0;
    }
    void TearDown() override
    {
        gte_nclip_set_counter_hook(nullptr);
        gte_nclip_set_projective_clipping_query(nullptr);
        gte_set_projective_query(nullptr);
        TarnModRenderView none{};
        gte_render_pose_set(&none);
        gte_nclip_exact_set_enabled(1);
        gte_nclip_stats_reset();
        pgxp_set_projection_tracking(0);
        gpu_ws_set_precise_nclip(0);
        g_debug_current_func_addr = 0;
        pgxp_session_end();
        WsLayer::TearDown();
    }

    // The SXY FIFO holds the three screen words; PGXP's shadows of it hold
    // the precise positions (and projections when given).
    void triangle(const Vertex (&v)[3])
    {
        for (int i = 0; i < 3; ++i) {
            const uint32_t packed = (uint32_t)(uint16_t)v[i].sy << 16 | (uint16_t)v[i].sx;
            pgxp_gte_push_sxy(px(v[i].x), px(v[i].y), 500, packed);
            if (v[i].projection)
                pgxp_gte_set_projection(v[i].projection);
            cpu.gte_data[12 + i] = packed;
        }
        cpu.gte_data[15] = cpu.gte_data[14];
    }
    int32_t nclip()
    {
        gte_execute(&cpu, kNclip);
        return (int32_t)cpu.gte_data[24];
    }
    CPUState cpu{};
};

// Integer A(0,0) B(19,1) C(128,7): MAC0 = 5; B's precise y of 1.0625 turns
// the sub-pixel triangle round (cross product -3 x 2^32).
const Vertex kTurned[3] = {{0, 0, 0.0, 0.0, nullptr}, {19, 1, 19.0, 1.0625, nullptr}, {128, 7, 128.0, 7.0, nullptr}};

}  // namespace

TEST_F(Nclip, ExactSignFollowsTheSubPixelTriangleWhileMac0IsUnchanged)
{
    uint64_t hits0, fall0, dis0;
    gte_nclip_precise_stats(&hits0, &fall0, &dis0);
    triangle(kTurned);
    ASSERT_EQ(nclip(), 5);  // geometry correction off: the console's value stays
    uint64_t hits, fall, dis;
    gte_nclip_precise_stats(&hits, &fall, &dis);
    EXPECT_EQ(hits, hits0 + 1);
    EXPECT_EQ(dis, dis0 + 1);
    EXPECT_EQ(fall, fall0);

    const uint32_t site = 0x80045000u;
    EXPECT_EQ(gte_nclip_exact_sign(5, site), -1);
    EXPECT_EQ(gte_nclip_exact_sign(6, site), 1) << "another MAC0 gets its own sign";
    gte_nclip_exact_set_enabled(0);
    EXPECT_EQ(gte_nclip_exact_sign(5, site), 1) << "switched off: the native sign";
    gte_nclip_exact_set_enabled(1);
    GteNclipSiteStat s[4];
    ASSERT_EQ(gte_nclip_site_stats(s, 4), 1);
    EXPECT_EQ(s[0].pc, site);
    EXPECT_EQ(s[0].evals, 3u);
    EXPECT_EQ(s[0].flips, 1u);
    EXPECT_EQ(s[0].fallbacks, 2u);

    // A new timeline (a state load) leaves nothing to improve on.
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_nclip_exact_sign(5, site), 1);

    // A vertex without a shadow is a fallback, not a hit.
    pgxp_invalidate_all();
    nclip();
    uint64_t hits2, fall2;
    gte_nclip_precise_stats(&hits2, &fall2, nullptr);
    EXPECT_EQ(hits2, hits);
    EXPECT_EQ(fall2, fall + 1);
}

TEST_F(Nclip, RoutineStatisticsAreKeyedByTheRoutineEntry)
{
    triangle(kTurned);
    g_debug_current_func_addr = 0x80031000u;
    g_debug_last_store_pc = 0x80099990u;
    nclip();
    GteNclipFuncStat f[300];
    ASSERT_EQ(gte_nclip_func_stats(f, 300), 1);
    EXPECT_EQ(f[0].func, 0x80031000u);
    EXPECT_EQ(f[0].nclips, 1u);
    EXPECT_EQ(f[0].disagree, 1u);
    EXPECT_EQ(f[0].saturated, 0u);
    nclip();
    ASSERT_EQ(gte_nclip_func_stats(f, 300), 1) << "the same routine, whatever it stored last";
    EXPECT_EQ(f[0].nclips, 2u);

    // 256 routines fill the table; the 257th is counted as dropped.
    for (uint32_t i = 0; i < 256; ++i) {
        g_debug_current_func_addr = 0x80040000u + 16 * i;
        nclip();
    }
    EXPECT_EQ(gte_nclip_func_stats(f, 300), 256);
    uint32_t dropped = 0;
    gte_nclip_stats_dropped(&dropped, nullptr);
    EXPECT_EQ(dropped, 1u);
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_func_stats(f, 300), 0);
    gte_nclip_stats_dropped(&dropped, nullptr);
    EXPECT_EQ(dropped, 0u);
}

TEST_F(Nclip, CollinearZeroTurnsPositiveOnlyWellInsideTheScreen)
{
    // Integer 10,10 20,20 30,30 is collinear; the precise C lies above the
    // line, so the sub-pixel triangle faces forward.
    const Vertex inside[3] = {{10, 10, 10.0, 10.0, nullptr}, {20, 20, 20.0, 20.0, nullptr},
                              {30, 30, 30.0, 30.5, nullptr}};
    triangle(inside);
    ASSERT_EQ(nclip(), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, 0x80046000u), 1);
    // Collinear with a vertex on the screen limit: not a safe zero.
    const Vertex edge[3] = {{1021, 10, 1021.0, 10.0, nullptr},
                            {1022, 20, 1022.0, 20.0, nullptr},
                            {1023, 30, 1023.0, 30.5, nullptr}};
    triangle(edge);
    ASSERT_EQ(nclip(), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, 0x80046000u), 0);
    // Any register write in between makes the zero stale.
    triangle({{10, 10, 10.0, 10.0, nullptr}, {20, 20, 20.0, 20.0, nullptr}, {30, 30, 30.0, 30.5, nullptr}});
    ASSERT_EQ(nclip(), 0);
    gte_write_data(&cpu, 8, 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, 0x80046000u), 0);
}

TEST_F(Nclip, TriangleCrossingItsNearPlaneGetsTheProjectiveSign)
{
    gte_nclip_set_projective_clipping_query(yes);
    pgxp_set_projection_tracking(1);
    // Integer A(0,0) B(7,0) C(0,1): MAC0 = 7; in camera space A lies behind
    // its near plane and the triple product is negative.
    const PGXPProjection p0{0.0f, 0.0f, 0.5f, 1.0f}, p1{0.0f, 1.0f, 2.0f, 1.0f}, p2{1.0f, 0.0f, 2.0f, 1.0f};
    triangle({{0, 0, 0.0, 0.0, &p0}, {7, 0, 7.0, 0.0, &p1}, {0, 1, 0.0, 1.0, &p2}});
    ASSERT_EQ(nclip(), 7);
    int sign = 0;
    ASSERT_EQ(gte_nclip_native_wide_sign(7, &sign), 1);
    EXPECT_EQ(sign, -1);
    EXPECT_EQ(gte_nclip_native_wide_sign(8, &sign), 0);
    EXPECT_EQ(psx_mod_projected_triangle_clipping_supported(&cpu), 0) << "A is nearer than its plane";
    // The next NCLIP moves the note to the previous one.
    triangle(kTurned);
    nclip();
    sign = 0;
    ASSERT_EQ(gte_nclip_native_wide_previous_sign(7, &sign), 1);
    EXPECT_EQ(sign, -1);
    // Without the renderer's projective clipping there is no such sign.
    gte_nclip_set_projective_clipping_query(nullptr);
    triangle({{0, 0, 0.0, 0.0, &p0}, {7, 0, 7.0, 0.0, &p1}, {0, 1, 0.0, 1.0, &p2}});
    nclip();
    EXPECT_EQ(gte_nclip_native_wide_sign(7, &sign), 0);
}

TEST_F(Nclip, RenderPassTakesTheCameraSpaceSign)
{
    pgxp_set_projection_tracking(1);
    TarnModRenderView pose{};
    pose.struct_size = sizeof pose;
    pose.rotation_q12[0] = pose.rotation_q12[4] = pose.rotation_q12[8] = 4096;
    pose.projection = 1;
    gte_render_pose_set(&pose);
    gte_set_projective_query(yes);
    const PGXPProjection p0{0.0f, 0.0f, 1.0f, 1.0f}, p1{0.0f, 1.0f, 1.0f, 1.0f}, p2{1.0f, 0.0f, 1.0f, 1.0f};
    triangle({{0, 0, 0.0, 0.0, &p0}, {7, 0, 7.0, 0.0, &p1}, {0, 1, 0.0, 1.0, &p2}});
    EXPECT_EQ(nclip(), -1);
    const std::vector<std::string> want = {"vr.nclip.render.total", "vr.nclip.render.precise",
                                           "vr.nclip.render.corrected", "vr.nclip.render.negative"};
    EXPECT_EQ(s_counted, want);
    // Without projections the console's value stands and a miss is counted.
    s_counted.clear();
    triangle({{0, 0, 0.0, 0.0, nullptr}, {7, 0, 7.0, 0.0, nullptr}, {0, 1, 0.0, 1.0, nullptr}});
    EXPECT_EQ(nclip(), 7);
    const std::vector<std::string> miss = {"vr.nclip.render.total", "vr.nclip.render.miss",
                                           "vr.nclip.render.positive"};
    EXPECT_EQ(s_counted, miss);
}

TEST_F(Nclip, SpeculativeRunDefersTheTimelineAndRecordsNoNote)
{
    const uint32_t gen = gte_precision_generation();
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_precision_generation(), gen);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_precision_generation(), gen) << "only the outermost end advances";
    triangle(kTurned);
    nclip();
    EXPECT_EQ(gte_nclip_exact_sign(5, 0x80047000u), 1) << "no precise note inside the run";
    GteNclipSiteStat s[2];
    EXPECT_EQ(gte_nclip_site_stats(s, 2), 0) << "nothing counted inside the run";
    gte_precision_speculative_end();
    EXPECT_EQ(gte_precision_generation(), gen + 1);
    EXPECT_EQ(gte_precision_speculative_depth(), 0u);
    gte_precision_speculative_end();  // unbalanced: nothing happens
    EXPECT_EQ(gte_precision_generation(), gen + 1);
    // Outside the run the same triangle is noted again.
    triangle(kTurned);
    nclip();
    EXPECT_EQ(gte_nclip_exact_sign(5, 0x80047000u), -1);
}

namespace {
uint32_t s_quad_words[2];
uint32_t quad_read(uint32_t addr) { return s_quad_words[(addr >> 2) & 1]; }
}  // namespace

TEST_F(Nclip, QuadBehindItsNearPlanesTakesTheSignFromTheFourthVertex)
{
    gte_nclip_set_projective_clipping_query(yes);
    pgxp_set_projection_tracking(1);
    gte_write_ctrl(&cpu, 4, 0x1000);  // RT33: the fourth vertex's depth is its VZ
    cpu.read_word = quad_read;
    // All three first vertices nearer than their planes: no projective sign
    // from the NCLIP itself.
    const PGXPProjection p0{0.0f, 0.0f, 0.5f, 1.0f}, p1{0.0f, 1.0f, 0.5f, 1.0f}, p2{1.0f, 0.0f, 0.5f, 1.0f};
    struct Case {
        uint32_t vertex;
        int16_t vz;
        bool mac0_changed;
        int want;
    } cases[] = {
        {0x80010100u, 100, false, 1},  // in front: the camera-space sign
        {0x80010102u, 100, false, 0},  // not a word address
        {0x80010100u, 0, false, 0},    // the fourth vertex is behind too
        {0x80010100u, 100, true, 0},   // MAC0 is no longer the NCLIP's
        {0x80200000u, 100, false, 0},  // beyond RAM
    };
    for (const Case& c : cases) {
        triangle({{0, 0, 0.0, 0.0, &p0}, {7, 0, 7.0, 0.0, &p1}, {0, 1, 0.0, 1.0, &p2}});
        ASSERT_EQ(nclip(), 7);
        int sign = 0;
        ASSERT_EQ(gte_nclip_native_wide_sign(7, &sign), 0);
        s_quad_words[0] = 5u | 6u << 16;
        s_quad_words[1] = (uint16_t)c.vz;
        if (c.mac0_changed)
            cpu.gte_data[24] = 8;
        EXPECT_EQ(psx_mod_extend_nclip_for_quad_vertex(&cpu, c.vertex), c.want) << std::hex << c.vertex;
        const int got = gte_nclip_native_wide_sign(7, &sign);
        EXPECT_EQ(got, c.want);
        if (got) {
            EXPECT_EQ(sign, -1);
        }
    }
    EXPECT_EQ(psx_mod_extend_nclip_for_quad_vertex(nullptr, 0x80010100u), 0);
}
