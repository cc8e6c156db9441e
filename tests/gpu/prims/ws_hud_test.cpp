// HUD re-layout through the executors and the software rasteriser: in the
// squeezed 16:9 mode with HUD squash a 20-pixel textured rectangle at x 10
// is narrowed about the left edge to x 8, width 15, and one at x 290 about
// the right edge to x 297, width 15; with widescreen off it stays. In the
// native-wide mode with HUD corners, an element in the left third moves
// out by the 53 extra columns.
#include <cmath>
#include <string>

#include "geometry/ws_auto_ui.h"
#include "geometry/ws_hud.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_screen_tags.h"
#include "geometry/ws_tags.h"
#include "geometry/ws_ui_prepass.h"
#include "gpu/gpu_dma_port.h"
#include "psx_memory.h"
#include "geometry/ws_masks.h"
#include "geometry/ws_scene.h"
#include "sw_fixture.h"

namespace {

class WsHud : public SwRaster {
protected:
    void SetUp() override
    {
        SwRaster::SetUp();
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x08000001u);  // 320 wide
        // A 15-bit direct texture of one colour at (512, 0).
        upload(512, 0, 64, 16, std::vector<uint16_t>(64 * 16, 0x7C1F));
    }
    void TearDown() override
    {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_set_netplay_local_viewport(0, 0);
        SwRaster::TearDown();
    }
    // A raw textured 20 x 8 rectangle at (x, 100) from the texture page at
    // x 512 in 15-bit mode; returns the first and last columns drawn.
    static std::pair<int, int> lit_columns(int y)
    {
        int lo = -1, hi = -1;
        for (int xx = 0; xx < 512; ++xx)
            if (px(xx, y) == 0x7C1F) {
                if (lo < 0)
                    lo = xx;
                hi = xx;
            }
        return {lo, hi};
    }
    // One packet handed over with its guest address, as the DMA does.
    static void node(uint32_t addr, const std::vector<uint32_t>& w)
    {
        gpu_submit_gp0_node(addr, (uint32_t)w.size(), w.data());
    }
    static std::vector<uint32_t> sprite(int x) { return {0x65808080u, vtx(x, 100), 0u, wh(20, 8)}; }
    // The lit columns of a HUD sprite at x drawn from packet addr.
    static std::pair<int, int> draw_packet(uint32_t addr, int x)
    {
        gp0({0x02000000u, vtx(0, 96), wh(512, 16)});
        node(addr, sprite(x));
        return lit_columns(103);
    }
    static std::pair<int, int> draw_hud(int x)
    {
        gp0({0x02000000u, vtx(0, 96), wh(512, 16)});  // clear the band
        gp0({0xE1000000u | 8u | (2u << 7), 0x65808080u, vtx(x, 100), 0u, wh(20, 8)});
        int lo = -1, hi = -1;
        for (int xx = 0; xx < 512; ++xx)
            if (px(xx, 103) == 0x7C1F) {
                if (lo < 0)
                    lo = xx;
                hi = xx;
            }
        return {lo, hi};
    }
};

}  // namespace

TEST_F(WsHud, SqueezedHudKeepsItsEdge)
{
    EXPECT_EQ(draw_hud(10), std::make_pair(10, 29));
    gpu_ws_configure(16, 9, 0, 1, 1);
    gpu_ws_set_full_2d(1);
    ASSERT_EQ(ws_active(), 1);
    EXPECT_EQ(draw_hud(10), std::make_pair(8, 8 + 15 - 1));
    EXPECT_EQ(draw_hud(290), std::make_pair(297, 297 + 15 - 1));
    // The centre third narrows about the centre.
    EXPECT_EQ(ws_hud_pivot(150, 20), 160);
    // Without HUD squash the rectangle stays.
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(draw_hud(290), std::make_pair(290, 309));
}

TEST_F(WsHud, NativeWideCornersShiftByTheExtraColumns)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    ASSERT_EQ(ws_nw_offset(), 53);
    EXPECT_EQ(ws_nw_hud_shift(85, 30), 0);  // corners off
    gpu_ws_set_nw_hud_corners(1);
    EXPECT_EQ(ws_nw_hud_shift(85, 30), -53);
    EXPECT_EQ(ws_nw_hud_shift(145, 30), 0);
    EXPECT_EQ(ws_nw_hud_shift(290, 20), 53);
    int32_t vx[4] = {85, 115, 85, 115};
    ws_nw_hud_shift_vertices(vx, 4);
    EXPECT_EQ(vx[0], 32);
    EXPECT_EQ(vx[1], 62);
    // Widescreen off: nothing moves.
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(ws_nw_hud_shift(85, 30), 0);
}

// Each starts from a powered-on GPU, which knows no framebuffer yet.
using WsFbBases = SwRaster;

TEST_F(WsFbBases, FourNewestDisplayStartsAreKept)
{
    for (uint32_t x : {0u, 320u, 0u, 640u, 704u, 960u})
        ws_note_display_base(x);
    EXPECT_EQ(ws_is_fb_base(0), 0);
    EXPECT_EQ(ws_is_fb_base(320), 1);
    EXPECT_EQ(ws_is_fb_base(960), 1);
    EXPECT_EQ(ws_fb_base_holding(400, 320), 320u);
    EXPECT_EQ(ws_fb_base_holding(100, 200), 0xFFFFFFFFu);
}

// A second session meets none of the display starts the first one set.
TEST_F(WsFbBases, PowerOnForgetsTheDisplayStarts)
{
    uint32_t bases[4];
    ASSERT_EQ(ws_fb_bases(bases, 4), 0);
    gpu_write_gp1(0x05000000u | 320u);
    gpu_write_gp1(0x05000000u | 640u);
    ASSERT_EQ(ws_fb_bases(bases, 4), 2);
    gpu_init();
    EXPECT_EQ(ws_fb_bases(bases, 4), 0);
    EXPECT_EQ(ws_is_fb_base(320), 0);
    EXPECT_EQ(ws_fb_base_holding(400, 320), 0xFFFFFFFFu);
}

TEST_F(WsHud, FullScreenQuadCoversTheWideSurface)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});  // draw area = display: target follows
    ASSERT_EQ(ws_nw_present_width(), 426);
    ASSERT_EQ(sw_wide_width(), 426);
    // A black full-screen flat quad, then a white one 4 pixels short.
    gp0({0x287FFF7Fu, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)});
    std::vector<uint32_t> row(426 * 240);
    ASSERT_EQ(sw_render_wide_display(row.data(), 426 * 4, 0, 0, 240), 426 * 240);
    const uint32_t full = row[100 * 426 + 0];
    EXPECT_EQ(row[100 * 426 + 425], full);
    EXPECT_EQ(row[100 * 426 + 212], full);
    EXPECT_NE(full & 0xFFFFFF, 0u);
    gp0({0x28000000u, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)});
    gp0({0x28FFFFFFu, vtx(4, 0), vtx(316, 0), vtx(4, 240), vtx(316, 240)});
    ASSERT_EQ(sw_render_wide_display(row.data(), 426 * 4, 0, 0, 240), 426 * 240);
    EXPECT_NE(row[100 * 426 + 0], row[100 * 426 + 212]);  // the short quad stays inside
    // The expansion itself: -53 .. 373.
    int32_t x = 0, y = 0, w = 320, h = 240;
    ws_expand_fullscreen_rect(&x, &y, &w, &h);
    EXPECT_EQ(x, -53);
    EXPECT_EQ(x + w, 373);
}

TEST(WsRadial, ScaleOneAndAHalfAboutTheCentre)
{
    int32_t vx[4] = {0, 320, 0, 320}, vy[4] = {0, 0, 240, 240};
    ws_radial_mask_transform(vx, vy, 320, 240, 1.5);
    EXPECT_EQ(vx[0], -80);
    EXPECT_EQ(vx[1], 400);
    EXPECT_EQ(vy[0], -60);
    EXPECT_EQ(vy[2], 300);
    ws_radial_mask_transform(vx, vy, 320, 240, 0.5);  // below 1: unchanged
    EXPECT_EQ(vx[0], -80);
}

// A prepass over a list with one ordering-table entry and three HUD
// sprites: each executed sprite is narrowed about the edge (or centre) its
// group belongs to, exactly as HUD squash would place it; a packet whose
// words changed since the prepass is drawn as it is and drops the result.
TEST_F(WsHud, AutoUiNarrowsPrepassItemsAboutTheirAnchors)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE1000000u | 8u | (2u << 7)});
    ASSERT_EQ(ws_active(), 1);
    gpu_ws_native_list_begin();
    gpu_ws_native_list_node(0x1000, 0x001010u, nullptr);
    const uint32_t addr[3] = {0x1010, 0x1030, 0x1050};
    const int xs[3] = {10, 150, 290};
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint32_t> w = sprite(xs[i]);
        gpu_ws_native_list_node(addr[i], 4u << 24 | (i < 2 ? addr[i + 1] : 0xFFFFFFu), w.data());
    }
    gpu_ws_native_list_end();
    ASSERT_EQ(ws_ui_prepass_item_count(), 3u);
    EXPECT_EQ(draw_packet(0x1010, 10), std::make_pair(8, 8 + 15 - 1));
    EXPECT_EQ(draw_packet(0x1030, 150), std::make_pair(152, 152 + 15 - 1));
    EXPECT_EQ(draw_packet(0x1050, 290), std::make_pair(297, 297 + 15 - 1));
    // A sprite from an address the prepass did not see stays.
    EXPECT_EQ(draw_packet(0x1070, 290), std::make_pair(290, 309));
    uint32_t before[6] = {};
    ws_ui_prepass_stale_why(before, nullptr);
    EXPECT_EQ(draw_packet(0x1010, 12), std::make_pair(12, 31));
    uint32_t why[6] = {};
    ws_ui_prepass_stale_why(why, nullptr);
    EXPECT_EQ(why[1], before[1] + 1);
    EXPECT_EQ(draw_packet(0x1050, 290), std::make_pair(290, 309)) << "the result was dropped";
}

// A radial mask tag scales an iris quad about the 4:3 screen centre by its
// factor: 0 and 320 map to -80 and 400; a quad from 100 to 220 covers 70 to
// 250 on the wide surface, an untagged one stays.
TEST_F(WsHud, RadialMaskScalesAboutTheScreenCentre)
{
    int32_t vx[4] = {0, 320, 0, 320}, vy[4] = {0, 0, 240, 240};
    ws_radial_mask_transform(vx, vy, 320, 240, 1.5);
    EXPECT_EQ(vx[0], -80);
    EXPECT_EQ(vx[1], 400);
    EXPECT_EQ(vy[0], -60);
    EXPECT_EQ(vy[2], 300);

    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    ASSERT_EQ(sw_wide_width(), 426);
    ASSERT_GT(psx_ws_x_margin(), 0);
    if (memory_get_ram_bytes() < 0x4000)
        GTEST_SKIP() << "no guest RAM";
    const std::vector<uint32_t> quad = {0x28FFFFFFu, vtx(100, 100), vtx(220, 100), vtx(100, 140), vtx(220, 140)};
    psx_host_write_word(0x2000, 5u << 24 | 0xFFFFFFu);
    for (size_t k = 0; k < quad.size(); ++k)
        psx_host_write_word(0x2004 + 4 * (uint32_t)k, quad[k]);
    gpu_ws_tag_radial_screen_mask_quad(0x2000, 1.5f);
    std::vector<uint32_t> img(426 * 240);
    const auto lit = [&](int y) {
        EXPECT_EQ(sw_render_wide_display(img.data(), 426 * 4, 0, 0, 240), 426 * 240);
        int lo = -1, hi = -1;
        for (int x = 0; x < 426; ++x)
            if ((img[y * 426 + x] & 0xFFFFFF) != 0) {
                if (lo < 0)
                    lo = x;
                hi = x;
            }
        return std::make_pair(lo - 53, hi - 53);
    };
    gp0({0x28000000u, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)});
    node(0x2000, quad);
    EXPECT_EQ(lit(120), std::make_pair(70, 249));
    EXPECT_EQ(lit(92).first, 70) << "rows scale about the centre too";
    gp0({0x28000000u, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)});
    node(0x3000, quad);
    EXPECT_EQ(lit(120), std::make_pair(100, 219));
}

// Side-column bands of native-wide masks (offset 53, a 320 x 240 screen).
TEST(WsMaskBands, RevealEdgesAndScreenMasks)
{
    WsScreenMaskBand b[2];
    const int32_t ry[4] = {10, 10, 50, 50};
    const int32_t edge[4] = {-10, 100, -10, 100};
    ASSERT_EQ(ws_reveal_edge_bands(edge, ry, 320, 240, 53, 1, b), 1);
    EXPECT_EQ(b[0].x, -53);
    EXPECT_EQ(b[0].w, 43);
    EXPECT_EQ(b[0].y, 10);
    EXPECT_EQ(b[0].h, 40);
    const int32_t beyond[4] = {-60, 100, -60, 100};
    EXPECT_EQ(ws_reveal_edge_bands(beyond, ry, 320, 240, 53, 1, b), 0);
    EXPECT_EQ(ws_reveal_edge_bands(edge, ry, 320, 240, 53, 2, b), 0) << "right edge not reached";

    const int32_t tx[4] = {0, 320, 0, 320}, ty[4] = {0, 0, 40, 40};
    ASSERT_EQ(ws_screen_mask_bands(tx, ty, 320, 240, 53, b), 2);
    EXPECT_EQ(b[0].x, -53);
    EXPECT_EQ(b[0].w, 53);
    EXPECT_EQ(b[1].x, 320);
    EXPECT_EQ(b[1].w, 53);
    EXPECT_EQ(b[0].h, 40);
    const int32_t fy[4] = {0, 0, 240, 240};
    EXPECT_EQ(ws_screen_mask_bands(tx, fy, 320, 240, 53, b), 0);
    // A left curtain from the top to the bottom edge.
    const int32_t cx[4] = {-5, 40, -5, 40};
    ASSERT_EQ(ws_screen_mask_bands(cx, fy, 320, 240, 53, b), 1);
    EXPECT_EQ(b[0].x, -53);
    EXPECT_EQ(b[0].w, 48);
}

TEST(WsMaskBands, RepeatAndFeedbackSpans)
{
    WsRepeatSpan r[128];
    // Period 64, 64 wide at x 0: copy -1 fills [-53, 0) from u 11, copy 5
    // fills [320, 373) from u 0.
    ASSERT_EQ(ws_repeat_rect_spans(0, 0, 64, 64, 0, 320, 53, r, 128), 2);
    EXPECT_EQ(r[0].x, -53);
    EXPECT_EQ(r[0].u, 11);
    EXPECT_EQ(r[0].w, 53);
    EXPECT_EQ(r[1].x, 320);
    EXPECT_EQ(r[1].u, 0);
    EXPECT_EQ(r[1].w, 53);
    EXPECT_EQ(ws_repeat_rect_spans(0, 0, 64, 64, 0, 320, 53, r, 1), 0) << "over capacity";
    EXPECT_EQ(ws_repeat_rect_spans(0, 1, 256, 64, 0, 320, 53, r, 128), 0) << "u + w past the page";
    EXPECT_EQ(ws_repeat_rect_spans(0, 0, 1, 1, 0, 320, 200, r, 128), 0) << "more than 128 copies";
    // A copy two periods left of x still reaches the left band when it is
    // narrow: period 16, w 8 at x 5 -> copies at -11, -27, -43 (part), ...
    const int n = ws_repeat_rect_spans(5, 0, 8, 16, 0, 320, 53, r, 128);
    ASSERT_GT(n, 0);
    EXPECT_EQ(r[0].x, -53);
    EXPECT_EQ(r[0].u, 6);  // copy at -59 shows its columns 6..7
    EXPECT_EQ(r[0].w, 2);

    WsFeedbackSpan f[2];
    ASSERT_EQ(ws_feedback_rect_spans(0, 320, 512, 0, 320, 53, f), 2);
    EXPECT_EQ(f[0].dst_x, -53);
    EXPECT_EQ(f[0].src_x, 512 - 53);
    EXPECT_EQ(f[0].w, 53);
    EXPECT_EQ(f[1].dst_x, 320);
    EXPECT_EQ(f[1].src_x, 512 + 320);
    EXPECT_EQ(ws_feedback_rect_spans(10, 100, 512, 0, 320, 53, f), 0);
}

// A top letterbox quad tagged as a screen mask reaches the wide edges.
TEST_F(WsHud, ScreenMaskLetterboxFillsTheSideColumns)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    ASSERT_EQ(sw_wide_width(), 426);
    if (memory_get_ram_bytes() < 0x4000)
        GTEST_SKIP() << "no guest RAM";
    const std::vector<uint32_t> quad = {0x28FFFFFFu, vtx(0, 0), vtx(320, 0), vtx(0, 40), vtx(320, 40)};
    psx_host_write_word(0x2400, 5u << 24 | 0xFFFFFFu);
    for (size_t k = 0; k < quad.size(); ++k)
        psx_host_write_word(0x2404 + 4 * (uint32_t)k, quad[k]);
    std::vector<uint32_t> img(426 * 240);
    const auto lit = [&](int x, int y) {
        EXPECT_EQ(sw_render_wide_display(img.data(), 426 * 4, 0, 0, 240), 426 * 240);
        return (img[y * 426 + x] & 0xFFFFFF) != 0;
    };
    gp0({0x28000000u, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)});
    node(0x2400, quad);
    EXPECT_FALSE(lit(10, 20)) << "untagged: the side column stays dark";
    EXPECT_TRUE(lit(53 + 100, 20));
    gpu_ws_tag_screen_mask_quad(0x2400);
    node(0x2400, quad);
    EXPECT_TRUE(lit(0, 20));
    EXPECT_TRUE(lit(425, 20));
    EXPECT_FALSE(lit(0, 60)) << "only the quad's rows";
}

// A 64-wide rectangle tagged as repeating every 64 pixels fills both side
// columns with its copies; untagged it leaves them dark.
TEST_F(WsHud, RepeatRectFillsTheSideColumns)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE1000000u | 8u | (2u << 7)});
    ASSERT_EQ(sw_wide_width(), 426);
    if (memory_get_ram_bytes() < 0x4000)
        GTEST_SKIP() << "no guest RAM";
    const std::vector<uint32_t> rect = {0x65808080u, vtx(0, 100), 0u, wh(64, 8)};
    psx_host_write_word(0x2800, 4u << 24 | 0xFFFFFFu);
    for (size_t k = 0; k < rect.size(); ++k)
        psx_host_write_word(0x2804 + 4 * (uint32_t)k, rect[k]);
    std::vector<uint32_t> img(426 * 240);
    const auto lit = [&](int x) {
        EXPECT_EQ(sw_render_wide_display(img.data(), 426 * 4, 0, 0, 240), 426 * 240);
        return (img[103 * 426 + x] & 0xFFFFFF) != 0;
    };
    gp0({0x28000000u, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)});
    node(0x2800, rect);
    EXPECT_FALSE(lit(0));
    EXPECT_TRUE(lit(53));
    EXPECT_FALSE(lit(53 + 64));
    gpu_ws_tag_repeat_rect(0x2800, 64);
    node(0x2800, rect);
    EXPECT_TRUE(lit(0));
    EXPECT_TRUE(lit(52));
    EXPECT_TRUE(lit(373));
    EXPECT_TRUE(lit(425));
    EXPECT_FALSE(lit(53 + 64)) << "inside the display nothing is added";
}

namespace {

// A two-player split screen on a 640-wide display: the left and the right
// half each drawn this frame, the local player's half widened to 16:9
// (source 320, 266 extra columns each side, 852 wide).
class WsDivider : public WsHud {
protected:
    void SetUp() override
    {
        WsHud::SetUp();
        gpu_write_gp1(0x08000003u);  // 640 wide
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_netplay_local_viewport(1, 0);
        gp0({0xE3000000u | 320u, 0xE4000000u | 639u | 239u << 10});
        gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
        gpu_vblank_tick();
        gp0({0xE3000000u, 0xE4000000u | 639u | 239u << 10});
    }
    void TearDown() override
    {
        gpu_ws_set_netplay_local_viewport(0, 0);
        WsHud::TearDown();
    }
};

}  // namespace

TEST_F(WsDivider, OnlyAnOpaqueBlackFullHeightBarAtTheSeamIsTheDivider)
{
    int base = -1, src = 0, wide = 0, off = 0;
    ASSERT_EQ(ws_local_viewport_layout(&base, &src, &wide, &off), 1);
    ASSERT_EQ(base, 0);
    ASSERT_EQ(src, 320);
    ASSERT_EQ(wide, 852);
    ASSERT_EQ(off, 266);
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        uint32_t color;
        int semi, offset_x, want;
    };
    const Case cases[] = {
        {"seam bar", 319, 0, 321, 240, 0, 0, 0, 1},
        {"one column", 320, 0, 321, 240, 0, 0, 0, 1},
        {"from above, past the bottom", 319, -4, 321, 250, 0, 0, 0, 1},
        {"under a drawing offset", 219, 0, 221, 240, 0, 0, 100, 1},
        {"black with the command's high bits", 319, 0, 321, 240, 0xFF0000u, 0, 0, 1},
        {"grey", 319, 0, 321, 240, 0x4210, 0, 0, 0},
        {"semi-transparent", 319, 0, 321, 240, 0, 1, 0, 0},
        {"shorter", 319, 0, 321, 239, 0, 0, 0, 0},
        {"starts lower", 319, 1, 321, 240, 0, 0, 0, 0},
        {"too far left", 318, 0, 321, 240, 0, 0, 0, 0},
        {"too far right", 319, 0, 322, 240, 0, 0, 0, 0},
        {"empty", 320, 0, 320, 240, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gp0({0xE5000000u | (uint32_t)(c.offset_x & 0x7FF)});
        EXPECT_EQ(ws_local_viewport_divider(c.x0, c.y0, c.x1, c.y1, c.color, c.semi), c.want);
    }
    gp0({0xE5000000u});
    gpu_ws_set_netplay_local_viewport(0, 0);
    EXPECT_EQ(ws_local_viewport_divider(319, 0, 321, 240, 0, 0), 0);
}

// The divider goes into the frame buffer only; the next rectangle is
// widened again.
TEST_F(WsDivider, TheDividerIsDrawnWithoutTheWideTarget)
{
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});  // the local half: widened
    ASSERT_EQ(sw_wide_width(), 852);
    gp0({0x02FFFFFFu, vtx(0, 0), wh(640, 240)});
    sw_wide_clear(0, 0, 240, 0x7FFF);
    std::vector<uint32_t> surf((size_t)852 * 512);
    int w = 0, h = 0;
    auto wide_px = [&](int x, int y) {
        EXPECT_GT(sw_wide_dump_full(surf.data(), (int)surf.size(), &w, &h, 0), 0);
        return surf[(size_t)y * w + x] & 0xFFFFFF;
    };
    const uint32_t white = wide_px(266 + 100, 100);
    // A black bar over the seam (x 319..320) and a black rectangle left of it.
    gp0({0x60000000u, vtx(319, 0), wh(2, 240)});
    EXPECT_EQ(px(319, 100), 0u);
    EXPECT_EQ(wide_px(266 + 319, 100), white);
    gp0({0x60000000u, vtx(100, 50), wh(8, 8)});
    EXPECT_EQ(wide_px(266 + 100, 52), 0u);
    // The same bar in grey is an ordinary rectangle.
    gp0({0x60404040u, vtx(319, 0), wh(2, 240)});
    EXPECT_NE(wide_px(266 + 319, 100), white);
}

// The divider drawn as a flat quad or as a vertical line is kept out of the
// wide surface in the same way; a line one column off the seam is not.
TEST_F(WsDivider, QuadAndLineDividersAreDrawnWithoutTheWideTarget)
{
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    ASSERT_EQ(sw_wide_width(), 852);
    std::vector<uint32_t> surf((size_t)852 * 512);
    int w = 0, h = 0;
    auto wide_px = [&](int x, int y) {
        EXPECT_GT(sw_wide_dump_full(surf.data(), (int)surf.size(), &w, &h, 0), 0);
        return surf[(size_t)y * w + x] & 0xFFFFFF;
    };
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int column;
        bool divider;
    };
    const Case cases[] = {
        {"quad", {0x28000000u, vtx(319, 0), vtx(321, 0), vtx(319, 240), vtx(321, 240)}, 319, true},
        {"line", {0x40000000u, vtx(319, 0), vtx(319, 239)}, 319, true},
        {"line upwards", {0x40000000u, vtx(319, 239), vtx(319, 0)}, 319, true},
        {"line too short", {0x40000000u, vtx(319, 0), vtx(319, 238)}, 319, false},
        {"quad, grey", {0x28404040u, vtx(319, 0), vtx(321, 0), vtx(319, 240), vtx(321, 240)}, 319, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gp0({0x02FFFFFFu, vtx(0, 0), wh(640, 240)});
        sw_wide_clear(0, 0, 240, 0x7FFF);
        const uint32_t white = wide_px(266 + c.column, 100);
        for (uint32_t word : c.words)
            gpu_write_gp0(word);
        EXPECT_NE(px(c.column, 100), 0x7FFF) << "drawn into the frame buffer";
        EXPECT_EQ(wide_px(266 + c.column, 100) == white, c.divider);
        gp0({0x60000000u, vtx(100, 50), wh(8, 8)});
        EXPECT_EQ(wide_px(266 + 100, 52), 0u) << "the wide target is back";
    }
}

// Under the local viewport the executors measure the display as the
// geometry layer does: the local half (320 of the 640 columns). A flat quad
// covering that half is a full-screen quad and fills the 266 extra columns
// on each side of the wide target; one short of it stays where it is.
TEST_F(WsDivider, AQuadCoveringTheLocalHalfIsFullScreen)
{
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    ASSERT_EQ(sw_wide_width(), 852);
    ASSERT_EQ(ws_disp_w(), 320);
    std::vector<uint32_t> surf((size_t)852 * 512);
    int w = 0, h = 0;
    auto wide_px = [&](int x, int y) {
        EXPECT_GT(sw_wide_dump_full(surf.data(), (int)surf.size(), &w, &h, 0), 0);
        return surf[(size_t)y * w + x] & 0xFFFFFF;
    };
    struct Case {
        const char* name;
        int32_t x0, x1;
        bool fills_margins;
    };
    const Case cases[] = {
        {"the local half", 0, 320, true},
        {"the whole display", 0, 640, true},
        {"short of the half", 0, 300, false},
        {"starting inside", 8, 320, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gp0({0x02FFFFFFu, vtx(0, 0), wh(640, 240)});
        sw_wide_clear(0, 0, 240, 0x7FFF);
        const uint32_t white = wide_px(40, 100);
        gp0({0x28202020u, vtx(c.x0, 0), vtx(c.x1, 0), vtx(c.x0, 240), vtx(c.x1, 240)});
        EXPECT_NE(wide_px(266 + 150, 100), white) << "drawn in the centre";
        EXPECT_EQ(wide_px(40, 100) != white, c.fills_margins) << "left margin";
        EXPECT_EQ(wide_px(266 + 320 + 200, 100) != white, c.fills_margins) << "right margin";
    }
}

// A HUD element over the seam of a two-player split screen (640 wide, both
// halves drawn) in the squeezed mode is UI both players share: the command
// is drawn once in each half, about the halves' centres 160 and 480, and
// not at the seam.
TEST_F(WsHud, SharedSplitScreenUiIsDrawnOncePerHalf)
{
    gpu_write_gp1(0x08000003u);  // 640 wide
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_netplay_local_viewport(1, 0);
    gp0({0xE3000000u | 320u, 0xE4000000u | 639u | 239u << 10});
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    gpu_vblank_tick();
    gp0({0xE3000000u, 0xE4000000u | 639u | 239u << 10, 0xE1000000u | 8u | (2u << 7)});
    ASSERT_EQ(ws_vertical_split_active(), 1);
    gpu_ws_set_auto_ui_squash(1);
    const std::vector<uint32_t> w = {0x65808080u, vtx(300, 100), 0u, wh(40, 8)};
    gpu_ws_native_list_begin();
    gpu_ws_native_list_node(0x1000, 0x001010u, nullptr);
    gpu_ws_native_list_node(0x1010, 4u << 24 | 0xFFFFFFu, w.data());
    gpu_ws_native_list_end();
    ASSERT_EQ(ws_ui_prepass_item_count(), 1u);
    ASSERT_EQ(ws_ui_prepass_find_item(0x1014)->shared_split_ui, 1);
    gp0({0x02000000u, vtx(0, 96), wh(1008, 16)});
    gpu_submit_gp0_node(0x1010, (uint32_t)w.size(), w.data());
    std::vector<std::pair<int, int>> runs;
    for (int xx = 0; xx < 1024; ++xx)
        if (px(xx, 100) == 0x7C1F) {
            if (runs.empty() || runs.back().second != xx - 1)
                runs.push_back({xx, xx});
            else
                runs.back().second = xx;
        }
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NEAR((runs[0].first + runs[0].second + 1) / 2.0, 160.0, 1.0);
    EXPECT_NEAR((runs[1].first + runs[1].second + 1) / 2.0, 480.0, 1.0);
    EXPECT_EQ(runs[0].second - runs[0].first, runs[1].second - runs[1].first);
    // Outside the split the same element is drawn once.
    gpu_ws_set_netplay_local_viewport(0, 0);
    gp0({0x02000000u, vtx(0, 96), wh(1008, 16)});
    gpu_submit_gp0_node(0x1010, (uint32_t)w.size(), w.data());
    int lit = 0;
    for (int xx = 0; xx < 1024; ++xx)
        lit += px(xx, 100) == 0x7C1F && (xx == 0 || px(xx - 1, 100) != 0x7C1F);
    EXPECT_EQ(lit, 1);
}

namespace {

// Native-wide 16:9 on a 320-wide display at x 0, a second framebuffer
// known at x 320; the wide surfaces of both as 0RGB pixels.
class WsRevealRects : public WsHud {
protected:
    void SetUp() override
    {
        WsHud::SetUp();
        gpu_write_gp1(0x05000000u | 320u);
        gpu_write_gp1(0x05000000u);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    }
    uint32_t wide_px(int base, int x, int y)
    {
        std::vector<uint32_t> surf((size_t)426 * 512);
        int w = 0, h = 0;
        EXPECT_GT(sw_wide_dump_full(surf.data(), (int)surf.size(), &w, &h, base), 0);
        return surf[(size_t)y * w + x] & 0xFFFFFF;
    }
    static void put_packet(uint32_t prim, const std::vector<uint32_t>& w)
    {
        psx_host_write_word(prim, (uint32_t)w.size() << 24 | 0xFFFFFFu);
        for (size_t k = 0; k < w.size(); ++k)
            psx_host_write_word(prim + 4 + 4 * (uint32_t)k, w[k]);
    }
};

}  // namespace

// A rectangle tagged as a black reveal clears both side columns of its
// rows before it is drawn; untagged it leaves them.
TEST_F(WsRevealRects, BlackRevealClearsTheSideColumnsOfItsRows)
{
    if (memory_get_ram_bytes() < 0x4000)
        GTEST_SKIP() << "no guest RAM";
    ASSERT_EQ(sw_wide_width(), 426);
    gp0({0xE1000000u | 8u | (2u << 7)});
    const std::vector<uint32_t> rect = {0x65808080u, vtx(100, 100), 0u, wh(16, 8)};
    put_packet(0x2C00, rect);
    sw_wide_clear(0, 0, 240, 0x7FFF);
    const uint32_t white = wide_px(0, 0, 100);
    ASSERT_NE(white, 0u);
    node(0x2C00, rect);
    EXPECT_EQ(wide_px(0, 0, 100), white) << "untagged";
    gpu_ws_tag_black_reveal_rect(0x2C00);
    node(0x2C00, rect);
    for (int x : {0, 52, 373, 425}) {
        EXPECT_EQ(wide_px(0, x, 100), 0u) << x;
        EXPECT_EQ(wide_px(0, x, 107), 0u) << x;
        EXPECT_EQ(wide_px(0, x, 99), white) << x;
        EXPECT_EQ(wide_px(0, x, 108), white) << x;
    }
    EXPECT_EQ(wide_px(0, 53 + 50, 100), white) << "the picture itself stays";
}

// A full-width rectangle tagged as feedback that copies rows 0..7 of the
// framebuffer at x 320 fills the side columns of its own rows with that
// framebuffer's side columns of those rows.
TEST_F(WsRevealRects, FeedbackRectCopiesItsSourcesSideColumns)
{
    if (memory_get_ram_bytes() < 0x4000)
        GTEST_SKIP() << "no guest RAM";
    gp0({0xE1000000u | 5u | (2u << 7)});  // page x 320, 15-bit
    const std::vector<uint32_t> rect = {0x65808080u, vtx(0, 100), 0u, wh(320, 8)};
    put_packet(0x2D00, rect);
    gp0({0xE3000000u | 320u, 0xE4000000u | 639u | 239u << 10});
    sw_wide_clear(320, 0, 240, 0x7C00);
    sw_wide_clear(320, 0, 1, 0x03E0);  // the texture's first row (v 0) differs
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    sw_wide_clear(0, 0, 240, 0x7FFF);
    const uint32_t white = wide_px(0, 0, 100), green = wide_px(320, 0, 0), blue = wide_px(320, 0, 1);
    ASSERT_NE(white, green);
    ASSERT_NE(green, blue);
    node(0x2D00, rect);
    EXPECT_EQ(wide_px(0, 0, 100), white) << "untagged";
    gpu_ws_tag_feedback_rect(0x2D00);
    node(0x2D00, rect);
    for (int x : {0, 52, 373, 425}) {
        EXPECT_EQ(wide_px(0, x, 100), green) << x;
        EXPECT_EQ(wide_px(0, x, 101), blue) << x;
        EXPECT_EQ(wide_px(0, x, 107), blue) << x;
        EXPECT_EQ(wide_px(0, x, 108), white) << x;
    }
}

// A one-texel textured quad from x -10 tagged to reveal its left edge
// carries that texel into the left side column (53 wide): the band from
// -53 to -10 over its rows; untagged the column stays dark.
TEST_F(WsHud, TexturedRevealEdgeQuadFillsTheSideColumnWithItsTexel)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    ASSERT_EQ(sw_wide_width(), 426);
    if (memory_get_ram_bytes() < 0x4000)
        GTEST_SKIP() << "no guest RAM";
    upload(516, 2, 1, 1, {0x03E0});  // the quad's texel differs from its neighbours
    const uint32_t uv = 4u | 2u << 8, page = (8u | 2u << 7) << 16;
    const std::vector<uint32_t> quad = {0x2D808080u, vtx(-10, 50), uv,  vtx(100, 50), uv | page,
                                        vtx(-10, 60),  uv,           vtx(100, 60), uv};
    psx_host_write_word(0x2E00, 9u << 24 | 0xFFFFFFu);
    for (size_t k = 0; k < quad.size(); ++k)
        psx_host_write_word(0x2E04 + 4 * (uint32_t)k, quad[k]);
    std::vector<uint32_t> img(426 * 240);
    const auto lit = [&](int x, int y) {
        EXPECT_EQ(sw_render_wide_display(img.data(), 426 * 4, 0, 0, 240), 426 * 240);
        return (img[y * 426 + x] & 0xFFFFFF) != 0;
    };
    gp0({0x28000000u, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)});
    node(0x2E00, quad);
    EXPECT_FALSE(lit(0, 55)) << "untagged";
    EXPECT_TRUE(lit(53 + 50, 55));
    gpu_ws_tag_reveal_edge_quad(0x2E00, 1);
    node(0x2E00, quad);
    EXPECT_TRUE(lit(0, 50));
    EXPECT_TRUE(lit(42, 59));
    EXPECT_FALSE(lit(0, 49));
    EXPECT_FALSE(lit(0, 60));
    EXPECT_FALSE(lit(425, 55)) << "the right edge was not asked for";
    EXPECT_EQ(img[55 * 426 + 0], img[55 * 426 + 53 + 50]) << "the quad's own texel";
}

// Squeezed 16:9 (x narrowed by 3/4 about the anchor): a 32-wide tile at
// x 0 tagged as a strip repeating every 32 pixels about x 160 is drawn as
// copies over the guest span -53..373 that the squeezed screen shows, each
// narrowed to 24 columns; every copy starts with the tile's first texel.
TEST_F(WsHud, TiledStripCoversTheSqueezedScreen)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE1000000u | 8u | (2u << 7)});
    ASSERT_EQ(ws_active(), 1);
    if (memory_get_ram_bytes() < 0x4000)
        GTEST_SKIP() << "no guest RAM";
    upload(512, 0, 1, 16, std::vector<uint16_t>(16, 0x03E0));  // column u 0 marks each copy
    const std::vector<uint32_t> rect = {0x65808080u, vtx(0, 100), 0u, wh(32, 8)};
    psx_host_write_word(0x2F00, 4u << 24 | 0xFFFFFFu);
    for (size_t k = 0; k < rect.size(); ++k)
        psx_host_write_word(0x2F04 + 4 * (uint32_t)k, rect[k]);
    const auto row = [&]() {
        gp0({0x02000000u, vtx(0, 96), wh(512, 16)});
        node(0x2F00, rect);
        std::string s;
        for (int xx = 0; xx < 400; ++xx)
            s += px(xx, 102) == 0x03E0 ? 'M' : px(xx, 102) == 0x7C1F ? '#' : '.';
        return s;
    };
    const std::string plain = row();
    EXPECT_EQ(plain.find_first_not_of("M#"), 32u) << "untagged: the tile alone";
    gpu_ws_tag_tiled_strip(0x2F00, 160, 32, 32);
    const std::string strip = row();
    EXPECT_EQ(strip.find_first_not_of("M#"), 320u) << "the whole drawing area";
    // Copy n starts at guest x 32n, on screen at 160 + (32n - 160) * 3/4
    // rounded half away from zero.
    std::string want(400, '.');
    for (int n = -2; n <= 11; ++n) {
        const double d = (32.0 * n - 160.0) * 0.75;
        const int dx = 160 + (int)(d < 0 ? -std::floor(-d + 0.5) : std::floor(d + 0.5));
        if (dx >= 0 && dx < 320)
            want[dx] = 'M';
    }
    std::string marks = strip;
    for (char& c : marks)
        c = c == 'M' ? 'M' : '.';
    EXPECT_EQ(marks, want);
}
