// RTPS and RTPT under the widescreen squash, the sky-dome exemption (by the
// issuing routine's return address) and expansion, the far threshold with
// its statistics, and the render pose's camera offset.
#include <cstring>

#include "cpu_state.h"
#include "geometry/gte.h"
#include "geometry/gte_nclip.h"
#include "geometry/gte_projection_ext.h"
#include "ws_support.h"

using namespace ws_test;
using Tarnwheel::GTE::gte_divide;

namespace {

constexpr uint32_t kRtps = 0x00080001u;  // sf set
constexpr uint32_t kRtpt = 0x00080030u;

class WsProjection : public WsLayer {
protected:
    void SetUp() override
    {
        WsLayer::SetUp();
        std::memset(&cpu, 0, sizeof cpu);
        gte_write_ctrl(&cpu, 0, 0x1000);  // identity rotation
        gte_write_ctrl(&cpu, 2, 0x1000);
        gte_write_ctrl(&cpu, 4, 0x1000);
        gte_write_ctrl(&cpu, 24, 160u << 16);
        gte_write_ctrl(&cpu, 25, 120u << 16);
        gte_write_ctrl(&cpu, 26, 200);
    }
    void TearDown() override
    {
        gte_set_display_aspect(4, 3);
        gte_ws_set_suppress(0);
        gte_ws_set_far_threshold(900);
        gte_ws_set_dome_expand(0, 4, 3);
        gte_ws_configure_dome_sites(nullptr, 0);
        TarnModRenderView none{};
        gte_render_pose_set(&none);
        gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
        WsLayer::TearDown();
    }
    // Projects (x, 0, z) with RTPS; returns SX2.
    int project(int16_t x, int16_t z, uint32_t ra = 0)
    {
        gte_write_data(&cpu, 0, (uint16_t)x);
        gte_write_data(&cpu, 1, (uint16_t)z);
        cpu.gpr[31] = ra;
        gte_execute(&cpu, kRtps);
        return (int16_t)(gte_read_data(&cpu, 14) & 0xFFFF);
    }
    // SX of (x, z) through the published arithmetic times num/den.
    static int expected(int x, int z, int64_t num, int64_t den)
    {
        uint32_t flag = 0;
        const int64_t q = gte_divide(200, (uint32_t)z, &flag);
        return (int)(((160LL << 16) + (int64_t)x * q * num / den) >> 16);
    }
    CPUState cpu;
};

}  // namespace

TEST_F(WsProjection, SquashNarrowsXOnlyWhileTheFrameIsWide)
{
    EXPECT_EQ(project(100, 1000), expected(100, 1000, 1, 1));
    gte_set_display_aspect(16, 9);
    wide(1);
    EXPECT_EQ(project(100, 1000), expected(100, 1000, 3, 4));
    EXPECT_EQ(project(-300, 700), expected(-300, 700, 3, 4));
    EXPECT_NE(expected(100, 1000, 3, 4), expected(100, 1000, 1, 1));
    // The same frame shown at native 4:3 keeps the game's projection.
    gpu_ws_set_full_2d(0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(project(100, 1000), expected(100, 1000, 1, 1));
    gte_set_display_aspect(0, 9);
    wide(1);
    EXPECT_EQ(project(100, 1000), expected(100, 1000, 1, 1));
}

TEST_F(WsProjection, FarThresholdSuppressesTheSquashAndCounts)
{
    gte_set_display_aspect(16, 9);
    wide(1);
    gte_ws_set_suppress(1);
    EXPECT_EQ(project(100, 899), expected(100, 899, 3, 4));
    EXPECT_EQ(project(100, 900), expected(100, 900, 1, 1));
    int mn = 0, mx = 0;
    unsigned n = 0, far_n = 0;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far_n);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 900);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(far_n, 1u);
    gte_ws_get_sz_stats(&mn, nullptr, &n, nullptr);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(n, 0u);
}

TEST_F(WsProjection, DomeCallSiteIsMatchedByTheCallersReturnAddress)
{
    gte_set_display_aspect(16, 9);
    wide(1);
    const uint32_t site = 0x80031230u;  // the JAL of the dome routine
    gte_ws_configure_dome_sites(&site, 1);
    EXPECT_EQ(project(100, 1000, site + 8), expected(100, 1000, 1, 1));
    EXPECT_EQ(project(100, 1000, 0xA0031238u), expected(100, 1000, 1, 1));  // other segment, same site
    EXPECT_EQ(project(100, 1000, site + 16), expected(100, 1000, 3, 4));
    // Dome expansion of far geometry with no squash (4:3 projection aspect).
    gte_set_display_aspect(4, 3);
    wide(2);
    gte_ws_set_dome_expand(1, 16, 9);
    EXPECT_EQ(project(100, 1000), expected(100, 1000, 48, 36));
    EXPECT_EQ(project(100, 899), expected(100, 899, 1, 1));
}

TEST_F(WsProjection, DomeProbeKeysByRoutine)
{
    gte_dome_probe(1, 950);
    project(10, 1000, 0x80040010u);
    project(10, 1200, 0x80040010u);
    project(10, 1000, 0x80050020u);
    project(10, 900, 0x80060030u);  // below the threshold
    uint32_t f[4] = {}, c[4] = {};
    int32_t m[4] = {};
    ASSERT_EQ(gte_dome_probe_dump(f, c, m, 4), 2);
    EXPECT_EQ(f[0], 0x80040010u);
    EXPECT_EQ(c[0], 2u);
    EXPECT_EQ(m[0], 1200);
    EXPECT_EQ(f[1], 0x80050020u);
    gte_dome_probe(0, 0);
}

TEST_F(WsProjection, RtptSquashesEachVertexAndPoseMovesTheCamera)
{
    gte_set_display_aspect(16, 9);
    wide(1);
    gte_write_data(&cpu, 0, 100);
    gte_write_data(&cpu, 1, 1000);
    gte_write_data(&cpu, 2, (uint16_t)-200);
    gte_write_data(&cpu, 3, 800);
    gte_write_data(&cpu, 4, 40);
    gte_write_data(&cpu, 5, 1500);
    gte_execute(&cpu, kRtpt);
    EXPECT_EQ((int16_t)(gte_read_data(&cpu, 12) & 0xFFFF), expected(100, 1000, 3, 4));
    EXPECT_EQ((int16_t)(gte_read_data(&cpu, 13) & 0xFFFF), expected(-200, 800, 3, 4));
    EXPECT_EQ((int16_t)(gte_read_data(&cpu, 14) & 0xFFFF), expected(40, 1500, 3, 4));

    gte_set_display_aspect(4, 3);
    TarnModRenderView pose{};
    pose.struct_size = sizeof pose;
    pose.rotation_q12[0] = pose.rotation_q12[4] = pose.rotation_q12[8] = 4096;
    pose.translation[0] = 50;
    gte_render_pose_set(&pose);
    EXPECT_EQ(project(100, 1000), expected(150, 1000, 1, 1));
    // A pose without struct_size but with a rotation does not rotate.
    TarnModRenderView flat{};
    flat.rotation_q12[1] = 4096;
    gte_render_pose_set(&flat);
    EXPECT_EQ(project(100, 1000), expected(100, 1000, 1, 1));
}

TEST_F(WsProjection, ClampedTriangleGivesTheNativeWideNclipSign)
{
    // Three vertices beyond the right screen limit: all clamp to x 1023, so
    // the console's NCLIP is 0, while the sub-pixel triangle faces forward.
    gte_set_display_aspect(4, 3);
    wide(2);
    gpu_ws_set_precise_nclip(1);
    ASSERT_GT(psx_ws_x_margin(), 0);
    gte_write_data(&cpu, 0, 1000);
    gte_write_data(&cpu, 1, 100);
    gte_write_data(&cpu, 2, 1100 | 50u << 16);
    gte_write_data(&cpu, 3, 100);
    gte_write_data(&cpu, 4, 900 | 100u << 16);
    gte_write_data(&cpu, 5, 100);
    gte_execute(&cpu, kRtpt);
    for (uint8_t r = 12; r <= 14; ++r)
        ASSERT_EQ(gte_read_data(&cpu, r) & 0xFFFF, 1023u);
    gte_execute(&cpu, 0x00000006u);  // NCLIP
    ASSERT_EQ((int32_t)gte_read_data(&cpu, 24), 0);
    int sign = 0;
    ASSERT_EQ(gte_nclip_native_wide_sign(0, &sign), 1);
    EXPECT_EQ(sign, 1);
    EXPECT_EQ(gte_nclip_native_wide_sign(5, &sign), 0);  // another MAC0: no answer
    EXPECT_EQ(gte_nclip_zero_positive(0, 0), 0);         // clamped: not a safe zero

    // A mod's BLEZ cull site now keeps the triangle (not taken).
    const uint32_t site = 0x80041000u, blez = (6u << 26) | (2u << 21) | 5u;
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(&site, &blez, 1), 1);
    EXPECT_EQ(psx_ws_nclip_branch(site, blez, 0, 1), 0);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);
    ASSERT_EQ(psx_mod_set_native_wide_nclip_negated_site(site, blez, 1), 1);
    EXPECT_EQ(psx_ws_nclip_branch(site, blez, 0, 0), 1);  // negated: the sign turns round
    psx_mod_set_native_wide_nclip_negated_site(site, blez, 0);

    // Bad tables are refused with a line and change nothing.
    const uint32_t bad_word = 0x24020001u, odd = site + 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(&site, &blez, 300), 0);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(&site, &bad_word, 1), 0);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(&odd, &blez, 1), 0);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(site + 4, blez), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tarnwheel: native-wide NCLIP sites refused: the count is outside 0..256\n"), std::string::npos);
    EXPECT_NE(err.find("not a BLTZ, BGEZ, BLEZ or BGTZ"), std::string::npos);
    EXPECT_NE(err.find("not word aligned"), std::string::npos);
    EXPECT_NE(err.find("no NCLIP site"), std::string::npos);
    EXPECT_EQ(psx_ws_nclip_branch(site, blez, 0, 1), 0);
    // At 4:3 the game's own outcome stands.
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(psx_ws_nclip_branch(site, blez, 0, 1), 1);
    gpu_ws_set_precise_nclip(0);
}
