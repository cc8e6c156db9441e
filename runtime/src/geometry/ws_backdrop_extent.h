#pragma once
// The backdrop-extent evaluator (ws_backdrop_extent.cpp): per frame the
// untagged textured rectangles drawn before the first polygon or line are
// gridded in 8-pixel columns; a backdrop that covers the 4:3 picture but not
// the revealed margins is short, and a sustained short run vetoes the wide
// picture (the scene is then shown at 4:3 rather than with empty sides).
// Main thread.
#include <cstdint>

extern "C" {

struct WsBackdropExtent {
    uint32_t frame;
    int started, open;
    int32_t W, H, R, x_lo, ncols, row_h, nrows, min_x, max_x;
    uint32_t rects;
    uint32_t mask[1024];
    uint32_t eval_frame, eval_rects;
    int32_t eval_min_x, eval_max_x, eval_reveal;
    int eval_full, eval_short;
    uint32_t canon_pct, left_pct, right_pct;
    int has_short, has_sust;
    uint32_t last_short, sust_short;
    uint64_t evaluations, short_frames;
};

void ws_bdx_frame(WsBackdropExtent* s, uint32_t frame, int32_t W, int32_t H, int32_t R);
void ws_bdx_rect(WsBackdropExtent* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void ws_bdx_close(WsBackdropExtent* s);
void ws_bdx_evaluate(WsBackdropExtent* s);
void ws_bdx_reset(WsBackdropExtent* s);
int ws_bdx_veto(const WsBackdropExtent* s, uint32_t frame, uint32_t grace);
int32_t ws_bdx_col_at(const WsBackdropExtent* s, int32_t x);
int32_t ws_bdx_floordiv(int32_t a, int32_t b);
int ws_bdx_popcount(uint32_t v);

// The session's evaluator.
WsBackdropExtent* ws_bdx_instance(void);
}
