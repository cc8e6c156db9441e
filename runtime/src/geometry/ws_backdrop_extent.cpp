// The grid holds one bit per 8-pixel column and row band: a column or row
// counts when about half of it is covered, so rectangles that meet edge to
// edge leave no gaps and slivers count for nothing. Arithmetic of the
// evaluation is unsigned 32-bit, as the percentages are.
#include "ws_backdrop_extent.h"

#include <cstring>


namespace {

WsBackdropExtent s_bdx;

// A mask of the lowest nrows bits: 5 gives 0x1F. A shift by 32 is undefined in C++, hence the
// separate case for a full word.
uint32_t all_rows(int32_t nrows) { return nrows >= 32 ? 0xFFFFFFFFu : (nrows <= 0 ? 0u : (1u << nrows) - 1u); }

}  // namespace

extern "C" {

// Rounds towards minus infinity, where plain division rounds towards zero: -5 by 8 gives -1, not
// 0. Without this, positions just left of the grid would land in column 0.
int32_t ws_bdx_floordiv(int32_t a, int32_t b)
{
    if (b == 0)
        return 0;
    const int64_t q = (int64_t)a / b, r = (int64_t)a % b;
    return (int32_t)(r != 0 && ((r < 0) != (b < 0)) ? q - 1 : q);
}

int ws_bdx_popcount(uint32_t v) { return __builtin_popcount(v); }

// Rounds an edge to a column boundary: 4 pixels into a column still gives that column, 5 gives the
// next. Rectangles that share an edge get the same number for it, so they neither overlap nor
// leave a gap.
int32_t ws_bdx_col_at(const WsBackdropExtent* s, int32_t x) { return ws_bdx_floordiv(x - s->x_lo + 3, 8); }

void ws_bdx_reset(WsBackdropExtent* s) { std::memset(s, 0, sizeof *s); }

void ws_bdx_frame(WsBackdropExtent* s, uint32_t frame, int32_t W, int32_t H, int32_t R)
{
    if (s->started && s->open && frame == s->frame)
        return;
    // The signed difference survives a wrap of the counter. When the counter has gone back, the
    // whole state is cleared first, so the old grid is not evaluated below.
    if (s->started && (int32_t)(frame - s->frame) < 0)
        ws_bdx_reset(s);
    // A frame that drew no polygon or line is still open here; it is evaluated before its grid is
    // overwritten.
    if (s->started && s->open)
        ws_bdx_evaluate(s);
    s->started = 1;
    s->open = 1;
    s->frame = frame;
    s->W = W;
    s->H = H;
    s->R = R > 0 ? R : 0;
    // Rounded up to whole columns: W 320 and R 53 give 433 / 8, or 54 columns starting at -53.
    const int64_t cols = ((int64_t)W + 2 * (int64_t)s->R + 7) / 8;
    if (cols <= 1024) {
        s->x_lo = -s->R;
        s->ncols = (int32_t)(cols < 0 ? 0 : cols);
    } else {
        // Too wide for the mask array: keep 1024 columns, 8192 pixels, centred on the picture.
        s->x_lo = (W - 8192) / 2;
        s->ncols = 1024;
    }
    // The row height is chosen so that at most 32 rows cover the picture and fit one mask word:
    // 240 lines give 30 rows of 8.
    s->row_h = H <= 0 ? 1 : (H + 31) / 32;
    s->nrows = H <= 0 ? 0 : (H + s->row_h - 1) / s->row_h;
    s->rects = 0;
    s->min_x = 0x7FFFFFFF;
    s->max_x = (int32_t)0x80000000;
    std::memset(s->mask, 0, sizeof s->mask);
}

void ws_bdx_rect(WsBackdropExtent* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!s->started || !s->open || x0 >= x1 || y0 >= y1)
        return;
    // Counted and measured before the clip to the grid, because the shortness test needs the true
    // extent where the grid is narrower than the wide picture.
    ++s->rects;
    if (x0 < s->min_x)
        s->min_x = x0;
    if (x1 > s->max_x)
        s->max_x = x1;
    int32_t ca = ws_bdx_col_at(s, x0), cb = ws_bdx_col_at(s, x1);
    ca = ca < 0 ? 0 : ca;
    cb = cb > s->ncols ? s->ncols : cb;
    // The same rounding as for columns, for any row height; a height of 8 gives a bias of 3.
    const int32_t h = s->row_h, bias = h - h / 2 - 1;
    int32_t ra = ws_bdx_floordiv(y0 + bias, h), rb = ws_bdx_floordiv(y1 + bias, h);
    ra = ra < 0 ? 0 : ra;
    rb = rb > s->nrows ? s->nrows : rb;
    if (ca >= cb || ra >= rb)
        return;
    const uint32_t bits = all_rows(rb) & ~all_rows(ra);
    for (int32_t c = ca; c < cb; ++c)
        s->mask[c] |= bits;
}

void ws_bdx_close(WsBackdropExtent* s)
{
    if (s->started && s->open) {
        s->open = 0;
        ws_bdx_evaluate(s);
    }
}

void ws_bdx_evaluate(WsBackdropExtent* s)
{
    // With nothing to judge, the results of the last evaluation stay as they were.
    if (!s->started || s->rects == 0 || s->R <= 0 || s->W <= 0 || s->H <= 0)
        return;
    int32_t c0 = ws_bdx_col_at(s, 0), c1 = ws_bdx_col_at(s, s->W);
    c0 = c0 < 0 ? 0 : c0;
    c1 = c1 > s->ncols ? s->ncols : c1;
    const uint32_t rows = all_rows(s->nrows);
    const uint32_t span = c1 > c0 ? (uint32_t)(c1 - c0) : 0u;
    const uint32_t canon_cells = (uint32_t)s->nrows * span;
    uint32_t canon_cov = 0, row_hits[32] = {};
    for (int32_t c = c0; c < c1; ++c) {
        const uint32_t m = s->mask[c] & rows;
        canon_cov += (uint32_t)ws_bdx_popcount(m);
        for (int r = 0; r < 32 && r < s->nrows; ++r)
            row_hits[r] += (m >> r) & 1u;
    }
    ++s->evaluations;
    s->eval_frame = s->frame;
    s->eval_rects = s->rects;
    s->eval_min_x = s->min_x;
    s->eval_max_x = s->max_x;
    s->eval_reveal = s->R;
    s->canon_pct = canon_cells ? canon_cov * 100u / canon_cells : 0u;
    // Compared by products, so no rounding enters: 30 rows by 40 columns are 1200 cells and need
    // 1080 covered.
    s->eval_full = canon_cells > 0 && canon_cov * 100u >= canon_cells * 90u;
    s->eval_short = 0;
    s->left_pct = s->right_pct = 0;
    // A backdrop that does not fill the picture itself says nothing about the margins, so it is
    // not recorded as short.
    if (!s->eval_full)
        return;
    uint32_t need = 0, nrow = 0;
    // Margins are judged on the rows that the picture itself covers to 90 percent, 36 of 40
    // columns, so bands left empty in the picture are not missed beside it.
    for (int r = 0; r < 32 && r < s->nrows; ++r)
        if (row_hits[r] * 100u >= span * 90u) {
            need |= 1u << r;
            ++nrow;
        }
    uint32_t lc = 0, ln = 0, rc = 0, rn = 0;
    for (int32_t c = 0; c < s->ncols; ++c) {
        if (c >= c0 && c < c1)
            continue;
        const uint32_t got = (uint32_t)ws_bdx_popcount(s->mask[c] & need);
        if (c < c0)
            lc += got, ln += nrow;
        else
            rc += got, rn += nrow;
    }
    // When the grid was cut to 1024 columns it does not reach the outer edges, so the pixel
    // extents decide there.
    const bool beyond_short = (s->x_lo > -s->R && s->min_x > -s->R) ||
                              ((int64_t)s->x_lo + 8 * (int64_t)s->ncols < (int64_t)s->W + s->R &&
                               s->max_x < s->W + s->R);
    s->left_pct = ln ? lc * 100u / ln : 100u;
    s->right_pct = rn ? rc * 100u / rn : 100u;
    s->eval_short = lc < ln || rc < rn || beyond_short;
    if (s->eval_short) {
        ++s->short_frames;
        // A short run counts as sustained when the previous short frame is at most 6 frames back:
        // 100 then 104 qualifies, 100 then 110 does not.
        if (s->has_short && s->frame - s->last_short <= 6u) {
            s->sust_short = s->frame;
            s->has_sust = 1;
        }
        s->last_short = s->frame;
        s->has_short = 1;
    }
}

// Holds from the last sustained short frame through grace more frames: 104 with a grace of 30
// covers 104 to 134. A later isolated short moves last_short alone, and the mismatch ends the
// veto.
int ws_bdx_veto(const WsBackdropExtent* s, uint32_t frame, uint32_t grace)
{
    return s->has_sust && s->sust_short == s->last_short && (int32_t)(frame - s->sust_short) >= 0 &&
           frame - s->sust_short <= grace;
}

WsBackdropExtent* ws_bdx_instance(void) { return &s_bdx; }

}
