// The widescreen layer's numbers: 16:9 on a 320-wide display gives a cull
// margin of 53 and a 426-wide native-wide surface, a 640-wide split display
// an even 106 per side and a local viewport of 852 with 266 per side; the
// value functions widen by exactly that margin and give the vanilla result
// at 0; the widened view angles and the aspect cone agree with Python.
#include <cmath>
#include <sstream>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "psx_memory.h"
#include "ws_support.h"

using namespace ws_test;

// In both modes the margin comes from one sum: 16:9 is 4/3 as wide as 4:3, so 320 grows to 426.67,
// half of the extra 106.67 is 53.33, and the fraction is dropped to give 53.
TEST_F(WsLayer, SixteenByNineAt320)
{
    EXPECT_EQ(psx_ws_x_margin(), 0);  // mode 0
    wide(1);
    // The squeeze factor is 4:3 divided by 16:9, that is 12/16 or 3/4.
    EXPECT_EQ(ws_xnum(), 3);
    EXPECT_EQ(ws_xden(), 4);
    EXPECT_EQ(ws_active(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    EXPECT_EQ(psx_ws_x_margin_320(), 53);
    EXPECT_EQ(psx_ws_cull_lui_hi_value(320, 53), 373u << 16);
    EXPECT_EQ(psx_ws_cull_lui_hi(320), 373u << 16);
    // The immediate is treated as a signed 16-bit bound: 0xFFF0 is -16, so it moves left to -69
    // (0xFFBB) where a positive bound such as 320 moves right to 373.
    EXPECT_EQ(psx_ws_cull_lui_hi_value(0xFFF0, 53), (0xFFF0u - 53) << 16);
    EXPECT_EQ(psx_ws_cull_lui_hi_value(320, 0), 320u << 16);

    wide(2);
    EXPECT_EQ(ws_native_wide_configured(), 1);
    EXPECT_EQ(ws_active(), 0);  // mode 2 never squeezes
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(ws_nw_present_width(), 426);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    // An override of 0 is a real forced margin and beats the computed 53, which is why the steps
    // below put the override back to -1 and not to 0.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    gpu_ws_set_margin_override(-1);
    // With the local-view-only switch on, even a positive override of 40 yields no margin outside
    // such a scope.
    gpu_ws_set_local_view_only(1);
    gpu_ws_set_margin_override(40);
    EXPECT_EQ(psx_ws_x_margin(), 0);  // no local-view scope open
    gpu_ws_set_local_view_only(0);
    gpu_ws_set_margin_override(-1);
    // A 4:3 picture: no squeeze, no margin.
    gpu_ws_configure(4, 3, 0, 0, 1);
    EXPECT_EQ(ws_configured(), 0);
    EXPECT_EQ(psx_ws_x_margin(), 0);
}

TEST_F(WsLayer, SplitAndLocalViewportAt640)
{
    show_display(3);
    wide(2);
    // At 640 the same sum gives 106.67, which rounds up to 107 here.
    EXPECT_EQ(ws_nw_configured_offset(), 107);
    // The native-wide split: the gate word in guest RAM says split screen.
    psx_write_word_raw(0x80010000u, 7);
    // While the gate word matches, the source is the 320-wide picture, and the offset is twice its
    // margin of 53, so 106 in place of 107.
    gpu_ws_set_local_split_native_wide(1, 0x80010000u, 7);
    EXPECT_EQ(gpu_ws_local_split_source_width(), 320);
    EXPECT_EQ(ws_nw_configured_offset(), 106);
    // The gate word is read afresh by each query: changing guest RAM alone turns the split off,
    // with no second registration.
    psx_write_word_raw(0x80010000u, 6);
    EXPECT_EQ(gpu_ws_local_split_source_width(), 0);
    EXPECT_EQ(ws_nw_configured_offset(), 107);

    int src = 0, wide_w = 0, off = 0;
    // The gate word still holds 6 here, so these dimensions do not depend on the split being
    // active. The width is 640 + 2 * 106 = 852, and centring the 320-wide source in it leaves (852
    // - 320) / 2 = 266 on either side.
    EXPECT_EQ(ws_local_viewport_dims(640, 16, 9, &src, &wide_w, &off), 1);
    EXPECT_EQ(src, 320);
    EXPECT_EQ(wide_w, 852);
    EXPECT_EQ(off, 266);
}

TEST_F(WsLayer, ValueFunctionsWidenByTheMarginAndStayVanillaAtZero)
{
    // One row holds an input x and the outcome of each compare: slti320 is x < 320 + margin, bltz
    // is x < -margin and bgez is its opposite. The clip edges depend on the margin alone.
    struct Case {
        int margin;
        int32_t x;
        int slti320, bltz, bgez;
        uint32_t clip_edge0, clip_edge320;
    };
    // The rows sit on both sides of each limit. At margin 53, x = 372 passes and 373 fails on the
    // right, while -53 still counts as on screen and -54 does not.
    const Case cases[] = {
        {0, 319, 1, 0, 1, 0, 320},      {0, 320, 0, 0, 1, 0, 320},     {0, -1, 1, 1, 0, 0, 320},
        {53, 372, 1, 0, 1, (uint32_t)-53, 373}, {53, 373, 0, 0, 1, (uint32_t)-53, 373},
        {53, -53, 1, 0, 1, (uint32_t)-53, 373}, {53, -54, 1, 1, 0, (uint32_t)-53, 373},
    };
    for (const Case& c : cases) {
        gpu_ws_set_margin_override(c.margin);
        SCOPED_TRACE(testing::Message() << "margin " << c.margin << " x " << c.x);
        EXPECT_EQ(psx_ws_cull_slti((uint32_t)c.x, 320), c.slti320);
        EXPECT_EQ(psx_ws_cull_bltz((uint32_t)c.x), c.bltz);
        EXPECT_EQ(psx_ws_cull_bgez((uint32_t)c.x), c.bgez);
        EXPECT_EQ(psx_ws_clip_edge_x(0, 320), c.clip_edge0);
        EXPECT_EQ(psx_ws_clip_edge_x(320, 320), c.clip_edge320);
        // Of the clip edges, 0 and the full width move outward; an edge inside the screen, such as
        // 100, must stay put or inner windows would shift.
        EXPECT_EQ(psx_ws_clip_edge_x(100, 320), 100u);
    }
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_screen_x_bound(0), 0u);
    EXPECT_EQ(psx_ws_screen_x_bound(320), 320u);
    EXPECT_EQ(psx_ws_xclip_bound(0x140), 0x140u);
    // The first argument is the running AND of the vertices, all ones at the start, and 0xFFCB is
    // x = -53 in the low half. Bit 15 is the sign of x, so it stays set when every vertex lies
    // left of the limit; at margin 0 this vertex does.
    EXPECT_EQ(psx_ws_sxy_and_value(0xFFFFFFFFu, 0x0000FFCBu, 0) & 0x8000u, 0x8000u);
    gpu_ws_set_margin_override(53);
    EXPECT_EQ(psx_ws_screen_x_bound(320), 373u);
    // A negative bound moves further left, -5 - 53 = -58, so both sides of the screen widen
    // outward.
    EXPECT_EQ(psx_ws_screen_x_bound((uint32_t)-5), (uint32_t)-58);
    // This bound is not widened by 53: with a margin it becomes the largest signed value, which in
    // effect lifts the limit.
    EXPECT_EQ(psx_ws_xclip_bound(0x140), 0x7FFFFFFFu);
    // A vertex at -53 keeps the polygon, one at -54 does not.
    EXPECT_EQ(psx_ws_sxy_and_value(0xFFFFFFFFu, 0x0000FFCBu, 53) & 0x8000u, 0u);
    EXPECT_EQ(psx_ws_sxy_and_value(0xFFFFFFFFu, 0x0000FFCAu, 53) & 0x8000u, 0x8000u);
    // Packed x: the screen word's x in the upper half, width 320 << 16.
    EXPECT_EQ(psx_ws_cull_packed_x_value((uint32_t)(-53 * 65536), 320u << 16, 53), 1);
    // The left limit is inclusive and the right one exclusive: -53 and 372 are kept, -54 and 373
    // are not. The negative x is multiplied by 65536 because left-shifting a negative value is
    // undefined before C++20.
    EXPECT_EQ(psx_ws_cull_packed_x_value((uint32_t)(-54 * 65536), 320u << 16, 53), 0);
    EXPECT_EQ(psx_ws_cull_packed_x_value(372u << 16, 320u << 16, 53), 1);
    EXPECT_EQ(psx_ws_cull_packed_x_value(373u << 16, 320u << 16, 53), 0);
    // With a margin, just the flags inside the mask reject: 0x6 & 0x2 is nonzero, 0x4 & 0x2 is
    // zero. At margin 0 any nonzero flag rejects, so 0x4 does so in the last line.
    EXPECT_EQ(psx_ws_masked_reject_value(0x6, 0x2, 53), 1);
    EXPECT_EQ(psx_ws_masked_reject_value(0x4, 0x2, 53), 0);
    EXPECT_EQ(psx_ws_masked_reject_value(0x4, 0x2, 0), 1);
}

// What overlay code asks once it matched a cull keep or masked reject site
// itself: at a margin of 0 or less the vanilla outcome, else the widened one.
TEST_F(WsLayer, KeepAndMaskedRejectResultsFollowTheMargin)
{
    // The keep result picks vanilla or forced by the margin and hands the value on unchanged, so 7
    // stays 7 and is not reduced to 1. A forced value of 0 is equally valid and turns a vanilla 1
    // into 0.
    const struct {
        int margin;
        uint32_t vanilla, forced, flags, mask;
        uint32_t keep;
        int reject;
    } cases[] = {
        {0, 1, 0, 0x6, 0x2, 1, 1},  {0, 0, 1, 0x4, 0x2, 0, 1},  {0, 0, 1, 0x0, 0x2, 0, 0},
        {53, 1, 0, 0x6, 0x2, 0, 1}, {53, 0, 1, 0x4, 0x2, 1, 0}, {53, 7, 7, 0x0, 0xFF, 7, 0},
    };
    for (const auto& c : cases) {
        gpu_ws_set_margin_override(c.margin);
        SCOPED_TRACE(testing::Message() << "margin " << c.margin << " flags " << c.flags);
        EXPECT_EQ(psx_ws_cull_keep_result(c.vanilla, c.forced), c.keep);
        EXPECT_EQ(psx_ws_masked_reject(c.flags, c.mask), c.reject);
    }
    // A matched keep site writes the same result.
    const uint32_t a[] = {0x80010000u}, e[] = {0x2A400001u}, r[] = {1};
    // The three arrays run in parallel: site address, the instruction word expected there, and the
    // forced result.
    gpu_ws_set_cull_keep_sites(a, e, r, 1);
    for (int m : {0, 53}) {
        gpu_ws_set_margin_override(m);
        // 9 is neither possible result, so a call that reports a match without writing its output
        // fails the check below.
        uint32_t out = 9;
        ASSERT_EQ(psx_ws_cull_keep_site(0x80010000u, 0x2A400001u, 0, &out), 1);
        EXPECT_EQ(out, psx_ws_cull_keep_result(0, 1)) << m;
    }
    gpu_ws_set_margin_override(-1);
}

TEST_F(WsLayer, SortedListsAreStoredOnceEachAndCapped)
{
    // The segment bits are dropped before storing, so 0x80010010 and 0xA0010010 are one site and
    // four entries become three. Lookups drop them too, which lets 0x00010010 match.
    const uint32_t sites[] = {0x80010010u, 0x00010004u, 0xA0010010u, 0x80010008u};
    EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(sites, 4), 3);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x00010010u), 1);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80010004u), 1);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x8001000Cu), 0);
    // The addresses run downward, from 0x800204B0 at index 0 to 0x80020004 at index 299. This
    // shows that the cap is applied in the order given, before sorting: the highest address is
    // kept and the lowest is lost. Sorting first would reverse that.
    std::vector<uint32_t> many(300);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = 0x80020000u + 4 * (uint32_t)(many.size() - i);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_depth_cull_sites(many.data(), (int)many.size()), 256);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[widescreen] depth_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay "
              "vanilla in interpreted code\n");
    EXPECT_EQ(psx_ws_is_cull_depth_site(many[0]), 1);
    EXPECT_EQ(psx_ws_is_cull_depth_site(many[299]), 0);
}

TEST_F(WsLayer, BadMaskedRejectTableIsRefusedWithALine)
{
    const uint32_t a[] = {0x80010000u}, e[] = {0x14400003u}, m[] = {2};
    ASSERT_EQ(gpu_ws_set_masked_reject_sites(a, e, m, 1), 1);
    testing::internal::CaptureStderr();
    // The arrays hold one element each, so the count has to be refused before any entry is read.
    EXPECT_EQ(gpu_ws_set_masked_reject_sites(a, e, m, 300), 0);
    EXPECT_EQ(gpu_ws_set_masked_reject_sites(a, e, m, -1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnwheel: invalid masked reject site count 300\ntarnwheel: invalid masked reject site count -1\n");
    // The table it had stays in force.
    gpu_ws_set_margin_override(53);
    // The last argument is the vanilla outcome. At the matching site 0x4 & 0x2 is 0, so the result
    // is 0 despite that 1; with a different instruction word the 1 comes back unchanged.
    EXPECT_EQ(psx_ws_masked_reject_site(0x80010000u, 0x14400003u, 0x4, 1), 0);
    EXPECT_EQ(psx_ws_masked_reject_site(0x80010000u, 0x14400004u, 0x4, 1), 1);  // other word: no site
}

TEST(WsAngle, AllWidenedAnglesMatchPython)
{
    int status = 0;
    // Angles count 4096 to a turn, and the tangent is scaled by 213/160. For v = 512 (45 degrees)
    // the tangent 1 becomes 1.33125, about 53.09 degrees or 604. Zero is printed separately
    // because the clamp to 1..1023 would raise it to 1.
    const std::string out = run_python(
        "import math\n"
        "for v in range(1024):\n"
        "    if v == 0:\n"
        "        print(0); continue\n"
        "    a = 4096 * math.atan(math.tan(v * 2 * math.pi / 4096) * (160 + 53) / 160) / (2 * math.pi)\n"
        "    r = int(math.floor(a + 0.5))\n"
        "    print(min(1023, max(1, r)))\n",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream in(out);
    for (int v = 0; v < 1024; ++v) {
        int want = -1;
        ASSERT_TRUE(in >> want) << v;
        EXPECT_EQ(psx_ws_widen_angle_q12(v, 53), want) << v;
    }
    // 1024 is a right angle, where the tangent has no finite value, so the input beyond the
    // compared range must end at the upper clamp.
    EXPECT_EQ(psx_ws_widen_angle_q12(1024, 53), 1023);
    EXPECT_EQ(psx_ws_widen_angle_q12(512, 0), 512);
    EXPECT_GT(psx_ws_widen_angle_q12(512, 53), 512);
}

TEST(WsCone, ConeTestMatchesPython)
{
    // Objects around a camera looking along a tilted forward vector, for
    // several thresholds and extents; Python computes the same cone test.
    struct Obj {
        int x, z, y;
    };
    std::vector<Obj> objs;
    for (int x = -3000; x <= 3000; x += 500)
        for (int z = -1000; z <= 4000; z += 1000)
            for (int y = -900; y <= 900; y += 600)
                objs.push_back({x, z, y});
    // The vector is about 4091 long, close to the 4096 that stands for 1.0. The same three numbers
    // are written out in the script and must change together with these.
    const int fx = 1200, fz = 3900, fy = -300;
    // The script repeats both lists, and its output is matched line by line, so values and order
    // must agree. 0, 1024 and the extent -1 cover the inputs for which the cone contains nothing.
    const uint32_t thresholds[] = {0, 512, 870, 1000, 1023, 1024};
    const int extents[] = {0, 53, 120, -1};
    std::string script = "import math\nobjs=[";
    for (const Obj& o : objs)
        script += "(" + std::to_string(o.x) + "," + std::to_string(o.z) + "," + std::to_string(o.y) + "),";
    // The threshold over 1024 is the cosine of the half-angle: 512 gives 0.5 and a tangent of
    // 1.732. The extent widens the horizontal limit alone, at 53 to 1.732 * 213 / 160 = 2.306; the
    // vertical limit keeps the plain tangent.
    script +=
        "]\n"
        "fx,fz,fy=1200.0,3900.0,-300.0\n"
        "def cone(x,z,y,t,e):\n"
        "    if t==0 or t>=1024 or e<0: return 0\n"
        "    h=math.hypot(fx,fz)\n"
        "    if h<1: return 0\n"
        "    f=(fx*x+fz*z+fy*y)/4096\n"
        "    if f<=0: return 0\n"
        "    hor=(fz*x-fx*z)/h\n"
        "    ver=(fx*fy*x-h*h*y+fz*fy*z)/(h*4096)\n"
        "    c=t/1024\n"
        "    tg=math.sqrt((1-c*c)/(c*c))\n"
        "    if abs(ver)>f*tg: return 0\n"
        "    return 1 if f*tg*(160+e)/160>=abs(hor) else 0\n"
        "out=[]\n"
        "for t in (0,512,870,1000,1023,1024):\n"
        "    for e in (0,53,120,-1):\n"
        "        out.append(''.join(str(cone(x,z,y,t,e)) for (x,z,y) in objs))\n"
        "print('\\n'.join(out))\n";
    int status = 0;
    const std::string out = run_python(script, &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream in(out);
    int inside_total = 0;
    for (uint32_t t : thresholds)
        for (int e : extents) {
            std::string line;
            ASSERT_TRUE(std::getline(in, line));
            ASSERT_EQ(line.size(), objs.size());
            for (size_t i = 0; i < objs.size(); ++i) {
                const int got = psx_ws_aspect_cone_contains(objs[i].x, objs[i].z, objs[i].y, fx, fz, fy, t, e);
                EXPECT_EQ(got, line[i] - '0') << "t " << t << " e " << e << " obj " << i;
                inside_total += got;
            }
        }
    // Agreement alone would also hold if both sides answered 0 for every object, so at least one
    // must lie inside.
    EXPECT_GT(inside_total, 0);
}

TEST_F(WsLayer, OverhangingPolygonsConfirmAWorldScene)
{
    // Gameplay by a guest word; the scene counts as 2D until untagged
    // polygons overhang the 4:3 edges (four a frame, two frames running).
    const uint32_t gate = 0x80012000u, value = 3;
    psx_write_word_raw(gate, value);
    gpu_ws_set_gameplay_state_gate(gate, &value, 1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    // The frame counter, scene history and gate are shared state, so the counter is saved here and
    // all three are put back at the end.
    const uint64_t saved = s_frame_count;
    s_frame_count = 5000;
    ws_reset_scene_history();
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // Sends a flat white triangle as four GP0 words. Vertex x is an 11-bit signed field, hence the
    // mask: -30 becomes 0x7E2.
    auto triangle = [](int x0, int x1) {
        gpu_write_gp0(0x20FFFFFFu);
        gpu_write_gp0((uint32_t)(x0 & 0x7FF) | 10u << 16);
        gpu_write_gp0((uint32_t)(x1 & 0x7FF) | 10u << 16);
        gpu_write_gp0((uint32_t)(x1 & 0x7FF) | 60u << 16);
    };
    for (int i = 0; i < 3; ++i)
        triangle(-30, 100);  // beyond the edge by more than 24
    triangle(10, 340);       // within 24 of the right edge: not overhang
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // 350 is 30 past the right edge, so this is the fourth overhanging polygon of the frame; the
    // one reaching 340 was just 20 past and did not count.
    triangle(100, 350);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // one frame is not yet sustained
    ++s_frame_count;
    for (int i = 0; i < 4; ++i)
        triangle(-30, 100);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    // Seven quiet frames later the world is forgotten.
    s_frame_count += 7;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    s_frame_count = saved;
    ws_reset_scene_history();
}

TEST_F(WsLayer, LocalViewportWidthSitesAreKeptPhysicalAndStayVanillaWithoutASplit)
{
    const uint32_t sites[] = {0x80031000u, 0xA0031004u};
    gpu_ws_set_local_viewport_width_sites(sites, 2);
    // The flag tells whether any site is registered and is not a count: two sites give 1, and the
    // empty list below returns it to 0.
    EXPECT_EQ(g_psx_ws_sites_live, 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x00031000u), 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80031004u), 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80031008u), 0);
    wide(1);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 160u);  // no netplay split screen
    gpu_ws_set_local_viewport_width_sites(nullptr, 0);
    EXPECT_EQ(g_psx_ws_sites_live, 0);
}
