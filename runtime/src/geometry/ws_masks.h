#pragma once
// Full-screen and screen-edge effects in the native-wide mode: full-screen
// rectangles and backdrop quads widened to the wide surface, radial masks
// scaled about the screen centre. Vertex coordinates before the offset.
#include <cstdint>

extern "C" {
void gpu_ws_set_nw_backdrop(int on);
void ws_expand_fullscreen_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// 1 when it stretched the quad.
int ws_nw_backdrop_stretch_quad(int32_t* vx, int32_t* vy);
// Scales the four vertices about the centre of a w x h screen; nothing for
// a scale that is not a number or outside 1..64.
// A quad of the current command with a fresh radial tag, scaled onto the
// wide surface; 1 when it was (the executor then skips the UI re-layouts).
int ws_nw_radial_mask_transform(int32_t* vx, int32_t* vy);
void ws_radial_mask_transform(int32_t* vx, int32_t* vy, int32_t w, int32_t h, double scale);

// A band to fill beside a quad, in drawing coordinates before the offset.
struct WsScreenMaskBand {
    int x, y, w, h;
};
struct WsRepeatSpan {
    int32_t x, u, w;
};
struct WsFeedbackSpan {
    int32_t dst_x, src_x, w;
};

// The columns the current drawing gains on each side: the native-wide
// offset when it draws into a displayed framebuffer, else 0.
int draw_area_wide_x_margin(void);
// The edges a reveal-edge tag asks for on the current command (1 left,
// 2 right, 3 both), 0 without one.
int ws_nw_reveal_edges(int word_count);
int ws_reveal_edge_from_anchor(int anchor);
// Bands that carry a tagged quad's edge into a margin-wide side column of a
// W x H screen; vx, vy in GPU order. The band count (at most 2).
int ws_reveal_edge_bands(const int32_t* vx, const int32_t* vy, int W, int H, int margin, int edges,
                         WsScreenMaskBand* out);
int ws_screen_mask_bands(const int32_t* vx, const int32_t* vy, int W, int H, int margin, WsScreenMaskBand* out);
int ws_screen_mask_band(const int32_t* vx, const int32_t* vy, int W, int H, int margin, WsScreenMaskBand* out);
// The current command has a fresh screen-mask tag (native-wide, 5 words).
int ws_screen_mask_tagged(void);
// The copies of a period-repeating rectangle that fall into the side
// columns [left - margin, left) and [left + width, left + width + margin):
// their count, 0 for invalid inputs, more than 128 copies or more spans
// than capacity.
int ws_repeat_rect_spans(int32_t x, int32_t u, int32_t w, int32_t period, int32_t canonical_left,
                         int32_t canonical_width, int32_t margin, WsRepeatSpan* out, int capacity);
// The strips a feedback rectangle copies into the side columns.
int ws_feedback_rect_spans(int32_t x, int32_t w, int32_t src_x0, int32_t left, int32_t width, int32_t margin,
                           WsFeedbackSpan* out);
}

