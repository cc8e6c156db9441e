// The backdrop-extent evaluator: tiles covering the 4:3 picture and the
// reveal are a full backdrop; the same tiles stopping at the 4:3 edges are
// short, two short frames within six start a sustained run whose veto holds
// six frames past its last short frame; a display too wide for the grid is
// gridded about its centre; a frame going backwards starts afresh. Fed
// through the GPU, a sustained short backdrop makes a 2D scene keep 4:3.
#include "diagnostics/diag_stamps.h"
#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_backdrop_extent.h"
#include "geometry/ws_debug.h"
#include "ws_support.h"

using namespace ws_test;

namespace {

// 16x16 tiles over [x0, x1) x [0, h).
void tiles(WsBackdropExtent* s, int x0, int x1, int h)
{
    for (int y = 0; y < h; y += 16)
        for (int x = x0; x < x1; x += 16)
            ws_bdx_rect(s, x, y, x + 16, y + 16);
}

WsBackdropExtent g_s;

}  // namespace

TEST(WsBackdropExtent, HelpersRoundTowardMinusInfinity)
{
    EXPECT_EQ(ws_bdx_floordiv(7, 8), 0);
    EXPECT_EQ(ws_bdx_floordiv(-1, 8), -1);
    EXPECT_EQ(ws_bdx_floordiv(-8, 8), -1);
    EXPECT_EQ(ws_bdx_floordiv(-9, 8), -2);
    EXPECT_EQ(ws_bdx_floordiv(9, -8), -2);
    EXPECT_EQ(ws_bdx_popcount(0xF0F0F0F1u), 17);
    ws_bdx_reset(&g_s);
    ws_bdx_frame(&g_s, 10, 320, 240, 53);
    EXPECT_EQ(g_s.x_lo, -53);
    EXPECT_EQ(g_s.ncols, (320 + 106 + 7) / 8);
    EXPECT_EQ(g_s.row_h, 8);
    EXPECT_EQ(g_s.nrows, 30);
    EXPECT_EQ(ws_bdx_col_at(&g_s, -53), 0);
    // An edge five or more pixels into a column moves to the next one.
    EXPECT_EQ(ws_bdx_col_at(&g_s, -56), 0);
    EXPECT_EQ(ws_bdx_col_at(&g_s, -57), -1);
    EXPECT_EQ(ws_bdx_col_at(&g_s, -49), 0);
    EXPECT_EQ(ws_bdx_col_at(&g_s, -48), 1);
    // A row counts when more than half of it is covered: rows are 8 high,
    // row 29 is 232..239.
    ws_bdx_rect(&g_s, 0, 0, 8, 236);
    EXPECT_EQ(g_s.mask[ws_bdx_col_at(&g_s, 0)], (1u << 29) - 1);
    ws_bdx_rect(&g_s, 0, 0, 8, 237);
    EXPECT_EQ(g_s.mask[ws_bdx_col_at(&g_s, 0)], (1u << 30) - 1);
    ws_bdx_rect(&g_s, 0, 3, 8, 4);  // a sliver sets nothing new
    EXPECT_EQ(g_s.mask[ws_bdx_col_at(&g_s, 0)], (1u << 30) - 1);
}

TEST(WsBackdropExtent, FullShortAndSustainedVeto)
{
    struct Row {
        const char* name;
        int x0, x1;
        int full, short_;
    };
    const Row rows[] = {
        {"covers the reveal", -64, 384, 1, 0},
        {"stops at the 4:3 edges", 0, 320, 1, 1},
        {"stops short on the right", -64, 352, 1, 1},
        {"half the picture", 0, 160, 0, 0},
    };
    for (const Row& r : rows) {
        ws_bdx_reset(&g_s);
        ws_bdx_frame(&g_s, 100, 320, 240, 53);
        tiles(&g_s, r.x0, r.x1, 240);
        ws_bdx_close(&g_s);
        EXPECT_EQ(g_s.evaluations, 1u) << r.name;
        EXPECT_EQ(g_s.eval_full, r.full) << r.name;
        EXPECT_EQ(g_s.eval_short, r.short_) << r.name;
        EXPECT_EQ(g_s.eval_frame, 100u) << r.name;
        EXPECT_EQ(g_s.eval_reveal, 53) << r.name;
        if (r.full)
            EXPECT_GE(g_s.canon_pct, 90u) << r.name;
    }
    // Left margin empty, right margin filled.
    ws_bdx_reset(&g_s);
    ws_bdx_frame(&g_s, 5, 320, 240, 53);
    tiles(&g_s, 0, 384, 240);
    ws_bdx_close(&g_s);
    EXPECT_EQ(g_s.left_pct, 0u);
    EXPECT_EQ(g_s.right_pct, 100u);

    // Short frames 200 and 203 make a run; the veto lasts to 209.
    ws_bdx_reset(&g_s);
    for (uint32_t f : {200u, 203u}) {
        ws_bdx_frame(&g_s, f, 320, 240, 53);
        tiles(&g_s, 0, 320, 240);
        ws_bdx_close(&g_s);
    }
    EXPECT_EQ(g_s.short_frames, 2u);
    for (uint32_t f = 199; f <= 211; ++f)
        EXPECT_EQ(ws_bdx_veto(&g_s, f, 6), f >= 203 && f <= 209 ? 1 : 0) << "frame " << f;
    // Seven frames apart is no run.
    ws_bdx_reset(&g_s);
    for (uint32_t f : {200u, 207u}) {
        ws_bdx_frame(&g_s, f, 320, 240, 53);
        tiles(&g_s, 0, 320, 240);
        ws_bdx_close(&g_s);
    }
    EXPECT_EQ(g_s.short_frames, 2u);
    EXPECT_EQ(ws_bdx_veto(&g_s, 207, 6), 0);
    // A lone short frame long after ends the run: its own frame is no run.
    ws_bdx_frame(&g_s, 300, 320, 240, 53);
    tiles(&g_s, 0, 320, 240);
    ws_bdx_close(&g_s);
    EXPECT_EQ(ws_bdx_veto(&g_s, 301, 6), 0);
    // The frame counter going back starts afresh.
    ws_bdx_frame(&g_s, 50, 320, 240, 53);
    EXPECT_EQ(g_s.short_frames, 0u);
    EXPECT_EQ(g_s.has_sust, 0);
}

TEST(WsBackdropExtent, AnOpenFrameIsEvaluatedAtTheNextAndDegenerateInputIsIgnored)
{
    ws_bdx_reset(&g_s);
    ws_bdx_rect(&g_s, 0, 0, 16, 16);  // before any frame
    EXPECT_EQ(g_s.rects, 0u);
    ws_bdx_frame(&g_s, 7, 320, 240, 53);
    ws_bdx_rect(&g_s, 10, 0, 10, 16);
    ws_bdx_rect(&g_s, 10, 20, 30, 19);
    EXPECT_EQ(g_s.rects, 0u);
    tiles(&g_s, 0, 320, 240);
    ws_bdx_frame(&g_s, 7, 320, 240, 53);  // the same frame: nothing
    EXPECT_EQ(g_s.evaluations, 0u);
    ws_bdx_frame(&g_s, 8, 320, 240, 53);
    EXPECT_EQ(g_s.evaluations, 1u);
    EXPECT_EQ(g_s.eval_frame, 7u);
    EXPECT_EQ(g_s.eval_short, 1);
    // No reveal: nothing is evaluated.
    ws_bdx_frame(&g_s, 9, 320, 240, 0);
    tiles(&g_s, 0, 320, 240);
    ws_bdx_close(&g_s);
    EXPECT_EQ(g_s.evaluations, 1u);
}

TEST(WsBackdropExtent, ADisplayWiderThanTheGridIsGriddedAboutItsCentre)
{
    ws_bdx_reset(&g_s);
    ws_bdx_frame(&g_s, 1, 8192, 240, 64);
    EXPECT_EQ(g_s.ncols, 1024);
    EXPECT_EQ(g_s.x_lo, 0);
    tiles(&g_s, 0, 8192, 240);  // the whole grid, nothing beyond the display
    ws_bdx_close(&g_s);
    EXPECT_EQ(g_s.eval_full, 1);
    EXPECT_EQ(g_s.eval_short, 1) << "no rectangle reaches into the reveal";
    ws_bdx_frame(&g_s, 2, 8192, 240, 64);
    tiles(&g_s, -64, 8256, 240);
    ws_bdx_close(&g_s);
    EXPECT_EQ(g_s.eval_short, 0);
}

// Native-wide 16:9 on 320 columns: frames of 16x16 textured sprites over
// the 4:3 picture only, drawn through the GPU, keep the scene at 4:3.
TEST_F(WsLayer, ShortBackdropThroughTheGpuKeepsFourByThree)
{
    wide(2);
    gpu_ws_set_full_2d(0);
    ws_reset_scene_history();
    for (int frame = 0; frame < 3; ++frame) {
        ++s_frame_count;
        for (int y = 0; y < 240; y += 16)
            for (int x = 0; x < 320; x += 16) {
                gpu_write_gp0(0x7C808080u);
                gpu_write_gp0((uint32_t)y << 16 | (uint32_t)x);
                gpu_write_gp0(0);
            }
        // Polygons end the backdrop run; four reaching far past the left
        // edge each frame are an overhang the scene would widen for.
        for (int k = 0; k < 4; ++k) {
            gpu_write_gp0(0x20000000u);
            gpu_write_gp0((uint32_t)(100 + k) << 16 | (uint32_t)(uint16_t)-100);
            gpu_write_gp0((uint32_t)(100 + k) << 16 | (uint32_t)(uint16_t)-60);
            gpu_write_gp0((uint32_t)(110 + k) << 16 | (uint32_t)(uint16_t)-80);
        }
    }
    const WsBackdropExtent* s = ws_bdx_instance();
    EXPECT_GE(s->evaluations, 3u);
    EXPECT_EQ(s->eval_rects, 300u);
    EXPECT_EQ(s->eval_full, 1);
    EXPECT_EQ(s->eval_short, 1);
    EXPECT_EQ(ws_bdx_veto(s, (uint32_t)s_frame_count, 6), 1);
    EXPECT_EQ(ws_2d_only_scene(), 1);
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.bd_veto, 1);
    EXPECT_EQ(d.bd_rects, 300u);
    EXPECT_EQ(d.bd_short, 1);
    EXPECT_EQ(d.bd_reveal, 53);
    ws_reset_scene_history();
    EXPECT_EQ(ws_bdx_instance()->evaluations, 0u) << "reset with the scene history";
}
