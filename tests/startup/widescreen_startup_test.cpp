// Start-up's widescreen set-up hands the game description's 2D background
// layout to the column refill, its native-wide backdrop switches to the
// backdrop class and its backdrop x store sites to the interpreter's sites.
#include <gtest/gtest.h>

#include "frame/sw_present.h"
#include "game_config.h"
#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_backdrop_preload.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_bg2d_refill.h"
#include "geometry/ws_scene.h"
#include "gl/gl_wide.h"
#include "gpu/gpu_internal.h"
#include "startup/widescreen_startup.h"

namespace {

// A display aspect other than 4:3 at the start is said once, with the way
// it is presented and the description's sprite and HUD helpers; 4:3 says
// nothing.
TEST(WidescreenStartup, TheStartSummaryNamesTheWidescreenInUse)
{
    const struct {
        int num, den;
        bool native_wide;
        uint32_t anchor;
        bool hud;
        const char* want;
    } cases[] = {
        {4, 3, true, 0x80010000u, true, ""},
        {8, 6, false, 0, false, ""},
        {16, 9, false, 0, false, "tarnwheel: widescreen 16:9 (GTE X-squash + stretched present; engages at game entry)\n"},
        {21, 9, true, 0, false, "tarnwheel: widescreen 21:9 (native-wide, present 1:1; engages at game entry)\n"},
        {16, 10, false, 0x80012340u, true,
         "tarnwheel: widescreen 16:10 (GTE X-squash + stretched present + sprite tags + HUD squash; engages at game "
         "entry)\n"},
        {16, 9, true, 0, true, "tarnwheel: widescreen 16:9 (native-wide, present 1:1 + HUD squash; engages at game entry)\n"},
    };
    for (const auto& c : cases) {
        TarnwheelV4::GameConfig g;
        g.ws_native_wide = c.native_wide;
        g.ws_sprite_anchor_addr = c.anchor;
        g.ws_hud_sprt_squash = c.hud;
        widescreen_startup_apply(g);
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        testing::internal::CaptureStdout();
        widescreen_startup_summary();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want) << c.num << ":" << c.den;
    }
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    widescreen_startup_apply(TarnwheelV4::GameConfig{});
}

TEST(WidescreenStartup, Bg2dTakesTheDescriptionsLayout)
{
    TarnwheelV4::GameConfig g;
    g.ws_bg2d_layer_base = 0x80011111u;
    g.ws_bg2d_ring_base = 0x80022222u;
    g.ws_bg2d_map_size_addr = 0x80033333u;
    g.ws_bg2d_layer_stride_addr = 0x80044444u;
    g.ws_bg2d_ring_cols = 128;
    g.ws_bg2d_layer_count = 5;
    g.ws_bg2d_layer_struct_stride = 96;
    g.ws_bg2d_packet_cap = 2222;
    widescreen_startup_apply(g);
    const uint32_t got[] = {g_bg2d_layer_base,  g_bg2d_ring_base,   g_bg2d_map_size_addr,       g_bg2d_layer_stride_addr,
                            g_bg2d_ring_cols,   g_bg2d_layer_count, g_bg2d_layer_struct_stride, g_bg2d_packet_cap};
    const uint32_t want[] = {0x80011111u, 0x80022222u, 0x80033333u, 0x80044444u, 128, 5, 96, 2222};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got[i], want[i]) << i;
    widescreen_startup_apply(TarnwheelV4::GameConfig{});
    EXPECT_EQ(g_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(g_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(g_bg2d_packet_cap, 1000u);
}

// The class the backdrop decision gives an untagged command at a fresh
// address in a frame that has not drawn a shaded polygon yet.
int backdrop_class_of(uint32_t op)
{
    const uint32_t saved_src = gpu_core::gp0_cmd_source_addr, saved_w0 = gpu_core::gp0_cmd_buf[0];
    const int32_t saved_n = gpu_core::gp0_words_needed;
    gpu_core::gp0_cmd_source_addr = 0x0001F000u;
    gpu_core::gp0_cmd_buf[0] = op << 24;
    gpu_core::gp0_words_needed = 1;
    const int r = psx_ws_prim_in_backdrop();
    gpu_core::gp0_cmd_source_addr = saved_src;
    gpu_core::gp0_cmd_buf[0] = saved_w0;
    gpu_core::gp0_words_needed = saved_n;
    return r;
}

TEST(WidescreenStartup, NativeWideBackdropSwitchesReachTheBackdropClass)
{
    struct Case {
        bool phase, flat, edges;
        int scale;
        int rect_class, textured_poly_class;
    };
    // A flat rectangle is backdrop only with the phase switch; a textured
    // polygon is a textured edge with the edge switch, else follows the phase.
    const Case cases[] = {
        {false, false, false, 0, 0, 0},   {true, false, false, 0, 1, 1},  {false, true, false, 0, 0, 0},
        {false, false, true, 250, 0, 2}, {true, true, true, 400, 1, 2}, {false, false, false, 100, 0, 0},
    };
    gpu_ws_configure(16, 9, 0, 0, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.phase << c.flat << c.edges << " " << c.scale);
        TarnwheelV4::GameConfig g;
        g.ws_nw_phase_backdrop = c.phase;
        g.ws_nw_flat_backdrop = c.flat;
        g.ws_nw_textured_edges = c.edges;
        g.ws_nw_textured_edge_scale = c.scale;
        widescreen_startup_apply(g);
        EXPECT_EQ(gpu_ws_nw_flat_backdrop_enabled(), c.flat ? 1 : 0);
        EXPECT_EQ(g_ws_tex_edge_pct, c.scale);
        EXPECT_EQ(gpu_ws_background_requires_full_composite(), (c.phase || c.flat) ? 1 : 0);
        EXPECT_EQ(backdrop_class_of(0x60), c.rect_class);
        EXPECT_EQ(backdrop_class_of(0x24), c.textured_poly_class);
    }
    widescreen_startup_apply(TarnwheelV4::GameConfig{});
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0);
    EXPECT_EQ(g_ws_tex_edge_pct, 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}

// The description's native-wide choice is the session's.
TEST(WidescreenStartup, TheNativeWideChoiceIsTheDescriptions)
{
    TarnwheelV4::GameConfig g;
    g.ws_native_wide = false;
    widescreen_startup_apply(g);
    EXPECT_EQ(g_ws_native_wide, 0);
    widescreen_startup_apply(TarnwheelV4::GameConfig{});
    EXPECT_EQ(g_ws_native_wide, 1);
}

// A vertically split local viewport is drawn native-wide unless the
// description projects it; without the split there is nothing to draw so.
TEST(WidescreenStartup, ASplitLocalViewportIsNativeWideUnlessProjected)
{
    const struct {
        const char *viewport, *renderer;
        int want;
    } cases[] = {
        {"vertical_split", "", 1},
        {"vertical_split", "native_wide", 1},
        {"vertical_split", "projection", 0},
        {"", "native_wide", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        TarnwheelV4::GameConfig g;
        g.netplay_local_viewport = c.viewport;
        g.netplay_local_viewport_renderer = c.renderer;
        widescreen_startup_apply(g);
        EXPECT_EQ(gpu_ws_local_viewport_native_wide(), c.want) << c.viewport << " / " << c.renderer;
    }
    widescreen_startup_apply(TarnwheelV4::GameConfig{});
}

// The fast native-wide centre is the renderer's default; a title whose
// description asks for the full mirror switches it off.
TEST(WidescreenStartup, TheFullMirrorSwitchesTheFastWideCentreOff)
{
    TarnwheelV4::GameConfig g;
    g.ws_nw_full_mirror = true;
    widescreen_startup_apply(g);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
    widescreen_startup_apply(TarnwheelV4::GameConfig{});
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
}

TEST(WidescreenStartup, BackdropStoreSitesReachTheInterpreter)
{
    TarnwheelV4::GameConfig g;
    g.ws_backdrop_x_sites = {0x80012340u, 0x00012380u};
    widescreen_startup_apply(g);
    EXPECT_EQ(g_psx_ws_backdrop_site_n, 2);
    EXPECT_EQ(g_psx_ws_sites_live, 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0xA0012340u), 1) << "kept as physical addresses";
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80012380u), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80012344u), 0);
    psx_ws_set_backdrop_sites(nullptr, 0);
    EXPECT_EQ(g_psx_ws_sites_live, 0);
}

}  // namespace
