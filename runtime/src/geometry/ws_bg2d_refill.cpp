// 2D background column refill. The engine streams one new column into its
// tile ring as the camera scrolls and draws as many columns as fit 320
// pixels; the hooks widen its loop by the columns native-wide shows, and
// the refill writes those columns from the map once per frame, since the
// engine never streams them. All reads go through the side-effect-free
// peeks; writes are host writes confined to main RAM.
#include "ws_bg2d_refill.h"

#include "diagnostics/diag_stamps.h"
#include "gpu/gpu_render_backend.h"
#include "psx_memory.h"

uint32_t g_bg2d_layer_base = 0x800971F8u, g_bg2d_ring_base = 0x800A21B8u;
uint32_t g_bg2d_map_size_addr = 0x800CD338u, g_bg2d_layer_stride_addr = 0x8008EC10u;
uint32_t g_bg2d_ring_cols = 64, g_bg2d_layer_count = 3, g_bg2d_layer_struct_stride = 84, g_bg2d_packet_cap = 1000;
// The column count is replaced by the one the game's loop last asked with; see psx_ws_bg2d_cols.
int g_bg2d_native_cols = 21, g_bg2d_parent_links = 1;
uint32_t g_bg2d_host_base, g_bg2d_host_size, g_bg2d_host_generation;
int g_qvx6_freshfix = 1;
int32_t g_qvx6_refill_cols;
uint32_t g_qvx6_refill_frame = 0xFFFFFFFFu;
// The layer between its begin and end calls, or -1; at -1 the column hooks use the shared view.
int ws_view_layer = -1;
uint32_t ws_view_independent_mask;
WsViewLayer ws_view_layers[8];

namespace {

// Both pointers lie in the scratchpad and are read anew for each column, so a map change by the
// engine is followed.
constexpr uint32_t kMapPtr = 0x1F800004u, kMetaPtr = 0x1F800008u;
// A game description cannot make one frame's pass unbounded.
constexpr uint32_t kMaxLayers = 64;

uint32_t s_stage_frame = 0xFFFFFFFFu;

uint32_t frame_now() { return (uint32_t)s_frame_count; }

// Columns are wrapped with a mask, which is right only for a power of two; 0 is refused as well.
bool ring_ok() { return g_bg2d_ring_cols && !(g_bg2d_ring_cols & (g_bg2d_ring_cols - 1)); }

uint32_t layer_rec(int layer) { return g_bg2d_layer_base + (uint32_t)layer * g_bg2d_layer_struct_stride; }
int scroll_x(int layer) { return (int16_t)ws_peek_half(layer_rec(layer) + 10); }
int scroll_y(int layer) { return (int16_t)ws_peek_half(layer_rec(layer) + 14); }
int map_first(int layer) { return ws_peek_byte(layer_rec(layer) + 77); }
int map_last(int layer) { return ws_peek_byte(layer_rec(layer) + 78); }
uint8_t parent_byte(int layer) { return ws_peek_byte(layer_rec(layer) + 82); }

// Each layer has 32 rows of ring_cols half-words. With 64 columns a row is 128 bytes and a layer
// 4096, so layer 1, column 70, row 3 is at 4096 + 12 + 384 from the base. Column and row wrap
// here, so callers may pass values past the ring or negative ones.
uint32_t cell_addr(int layer, uint32_t col, uint32_t row)
{
    const uint32_t rc = g_bg2d_ring_cols;
    return g_bg2d_ring_base + (uint32_t)layer * rc * 64u + (col & (rc - 1)) * 2u + (row & 31u) * rc * 2u;
}

void write_cell(uint32_t addr, uint16_t v)
{
    // A ring placed outside main RAM by the description touches nothing.
    const uint32_t p = addr & 0x1FFFFFFFu, ram = memory_get_ram_bytes();
    // The first test admits the 8 MB window in which main RAM repeats; the second folds the
    // address into RAM and keeps both bytes inside it.
    if (p < 0x00800000u && ram && (p & (ram - 1)) + 2 <= ram)
        psx_host_write_half(addr, v);
}

bool host_arena() { return g_bg2d_host_size != 0; }

// The layer's scroll, with its parent's added when it follows one.
void layer_scroll(int layer, int* sx, int* sy)
{
    *sx = scroll_x(layer);
    *sy = scroll_y(layer);
    // Read as signed, so a byte with the top bit set means no parent. Only one link is followed: a
    // parent's own parent is not added.
    const int parent = (int8_t)parent_byte(layer);
    if (g_bg2d_parent_links && parent >= 0 && (uint32_t)parent < g_bg2d_layer_count) {
        *sx += scroll_x(parent);
        *sy += scroll_y(parent);
    }
}

// Writes zero tiles over the 18 rows of a column, from the row at worldY down. A negative worldY
// starts at row 0 with one row fewer, as the first row would lie above the map.
void bg2d_clear_column(int layer, int ringcol, int worldY)
{
    int rows = 18;
    if (worldY < 0) {
        worldY = 0;
        rows = 17;
    }
    // The ring is 512 pixels high, 32 rows of 16, so row numbers wrap at 32.
    uint32_t row = (uint32_t)(worldY % 512) >> 4;
    for (int i = 0; i < rows; ++i, row = (row + 1) & 31u)
        write_cell(cell_addr(layer, (uint32_t)ringcol, row), 0);
}

// 0 nothing done, 1 filled (or compared), 2 outside the map.
int bg2d_fill_column(int layer, int worldX, int worldY, int scrollX, int write, int* cmp_total, int* cmp_bad)
{
    if (worldX < 0)
        return 0;
    int rows = 18;
    if (worldY < 0) {
        worldY = 0;
        rows = 17;
    }
    const uint32_t rc = g_bg2d_ring_cols;
    // The map is made of 256-pixel blocks of 16 by 16 tiles, while the ring repeats after
    // ring_cols tiles. With 64 columns, worldX 1300 is block 5, tile 1 within it, and ring column
    // 17.
    int metaCol = worldX >> 8, metaRow = worldY >> 8;
    const int64_t worldPeriod = (int64_t)rc * 16;
    const int wrapX = (int)(worldX % worldPeriod);
    const uint32_t ringcol = ((uint32_t)wrapX >> 4) & (rc - 1);
    const int tcolInMeta = (wrapX >> 4) & 15;
    const int wrapY = worldY % 512;
    uint32_t ringrow = (uint32_t)wrapY >> 4;
    int trowInMeta = (int)(ringrow & 15u);

    const int mapLeft = map_first(layer), mapRight = map_last(layer);
    if (worldX < mapLeft * 256)
        return 2;
    // Past the right end the map continues from its left end: with blocks 0 to 3, block 4 becomes
    // block 0. This holds only while the scroll itself is still inside the map.
    if (metaCol > mapRight) {
        metaCol = metaCol - 1 - mapRight + mapLeft;
        if (scrollX >= (mapRight + 1) * 256)
            return 2;
    }
    const uint32_t mapW = ws_peek_byte(g_bg2d_map_size_addr);
    const uint32_t mapBase = ws_peek_word(kMapPtr), metaBase = ws_peek_word(kMetaPtr);
    // Without a map width or either pointer there is nothing to read from, so the ring is left
    // alone.
    if (!mapW || !mapBase || !metaBase)
        return 0;
    const uint32_t layerStride = ws_peek_half(g_bg2d_layer_stride_addr);
    const uint32_t mapLayer = mapBase + (uint32_t)layer * layerStride;
    uint32_t metaIdx = ws_peek_byte(mapLayer + mapW * (uint32_t)metaRow + (uint32_t)metaCol);
    for (int i = 0; i < rows; ++i) {
        // A block takes 512 bytes: 16 rows of 16 half-word tiles, hence 32 bytes a row.
        const uint16_t tile = ws_peek_half(metaBase + metaIdx * 512u + (uint32_t)trowInMeta * 32u +
                                           (uint32_t)tcolInMeta * 2u);
        const uint32_t cell = cell_addr(layer, ringcol, ringrow);
        // The same walk serves the refill and the validation: without write, the ring is compared
        // with the map and left unchanged.
        if (write) {
            write_cell(cell, tile);
        } else if (cmp_total) {
            ++*cmp_total;
            if (cmp_bad && ws_peek_half(cell) != tile)
                ++*cmp_bad;
        }
        ringrow = (ringrow + 1) & 31u;
        // Every 16 tiles the walk enters the block below, whose index must be fetched from the
        // next map row.
        if (++trowInMeta == 16) {
            trowInMeta = 0;
            ++metaRow;
            metaIdx = ws_peek_byte(mapLayer + mapW * (uint32_t)metaRow + (uint32_t)metaCol);
        }
    }
    return 1;
}

// Several hooks call this within a frame; the stamp lets the first one do the work. The view is
// sampled before the refill so that the columns written match those the hooks add for this frame.
void qvx6_bg_refill_tick()
{
    const uint32_t f = frame_now();
    if (f == g_qvx6_refill_frame)
        return;
    g_qvx6_refill_frame = f;
    ws_view_sample();
    psx_ws_qvx6_bg_refill_all();
}

// With a host arena in use, or a picture wider than 384, no columns are added and the hooks give
// back the game's own values.
bool wide_columns_on() { return !host_arena() && ws_native_wide_active() && ws_disp_w() <= 384; }

int layer_count() { return (int)(g_bg2d_layer_count < kMaxLayers ? g_bg2d_layer_count : kMaxLayers); }

int native_cols()
{
    // The ring holds no more columns than its width.
    const int n = g_bg2d_native_cols;
    return n < 0 ? 0 : (uint32_t)n > g_bg2d_ring_cols ? (int)g_bg2d_ring_cols : n;
}

}  // namespace

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap)
{
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}

void gpu_ws_bg2d_set_parent_links(int on) { g_bg2d_parent_links = on != 0; }

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size)
{
    // The base is kept as a physical address. A size under 32 or a base not aligned to 32 stores
    // size 0, which turns the arena off.
    g_bg2d_host_base = base & 0x1FFFFFFFu;
    g_bg2d_host_size = size < 32 || (g_bg2d_host_base & 31u) ? 0 : size;
}

WsViewAnchor ws_bg2d_layer_view(int layer)
{
    WsViewAnchor v = ws_view_current();
    // A layer gets a view of its own only if the mask names it and it has no parent. Its own
    // scroll is then its whole scroll, so no parent's needs adding below.
    if (!ws_view_enabled() || layer < 0 || layer > 7 || !(ws_view_independent_mask & (1u << layer)) ||
        !(parent_byte(layer) & 0x80))
        return v;
    const int sx = scroll_x(layer), lo = map_first(layer) * 256, hi = (map_last(layer) + 1) * 256;
    const int width = ws_disp_w(), extra = ws_nw_offset(), frame_width = width + 2 * extra;
    // The map is wide enough for the frame, so the view is slid to stay inside it. With width 320,
    // 53 extra a side, a map of 0 to 1024 and scroll 20, the left reveal falls from 53 to 20, the
    // right one grows to 86 and the shift is -33. The width condition keeps the two limits from
    // conflicting.
    if (hi - lo >= frame_width && lo <= sx && sx + width <= hi) {
        int origin = extra + v.shift;
        if (origin > sx - lo)
            origin = sx - lo;
        if (origin < frame_width + sx - hi)
            origin = frame_width + sx - hi;
        v.shift = origin - extra;
        v.left = origin;
        v.right = 2 * extra - origin;
    } else if (host_arena() && lo < hi && hi - lo < frame_width) {
        // A map narrower than the frame is centred with padding, an odd pixel going to the right.
        // A 256-pixel map in a 426-pixel frame gets 85 on each side.
        const int f = (frame_width - (hi - lo)) / 2;
        v.pad_left = f;
        v.pad_right = frame_width - (hi - lo) - f;
        v.shift = sx - lo + f - extra;
        v.left = lo < sx ? sx - lo : 0;
        v.right = sx + width < hi ? hi - (sx + width) : 0;
    }
    return v;
}

int ws_bg2d_left_cols(void)
{
    if (!wide_columns_on())
        return 0;
    const WsViewAnchor v = ws_bg2d_layer_view(ws_view_layer);
    // Rounded up to whole 16-pixel tiles: 53 pixels need 4 columns.
    return v.left > 0 ? (v.left + 15) / 16 : 0;
}

int ws_bg2d_right_cols(void)
{
    if (!wide_columns_on())
        return 0;
    return (ws_bg2d_layer_view(ws_view_layer).right + 15) / 16;
}

int psx_ws_bg2d_cols(int base)
{
    // Stored before the tick, because the refill uses it to find the rightmost column. A base of
    // 21 with 53 pixels revealed on each side returns 29.
    g_bg2d_native_cols = base;
    qvx6_bg_refill_tick();
    return base + ws_bg2d_left_cols() + ws_bg2d_right_cols();
}

int psx_ws_bg2d_startcol(int col, int mask)
{
    qvx6_bg_refill_tick();
    // The mask wraps a start left of the ring's first column: column 2 less 4 with mask 63 is 62.
    // The start x must move by the same columns, or the tiles would be drawn out of place.
    return (col - ws_bg2d_left_cols()) & mask;
}

int psx_ws_bg2d_startx(int x) { return x - 16 * ws_bg2d_left_cols(); }
int psx_ws_bg2d_stream_left(int x) { return x - 16 * ws_bg2d_left_cols(); }
int psx_ws_bg2d_stream_right(int x) { return x + 16 * ws_bg2d_right_cols(); }

int psx_ws_bg2d_undercap(int counter, int native_cap)
{
    // Without added columns the game's own limit holds; with them the configured packet capacity
    // replaces it, since more tiles are drawn.
    if (ws_bg2d_left_cols() + ws_bg2d_right_cols() <= 0)
        return counter < native_cap;
    return (int64_t)counter < (int64_t)g_bg2d_packet_cap;
}

int psx_ws_qvx6_bg_cols(int base) { return psx_ws_bg2d_cols(base); }
// This family of hooks fixes the ring at 64 columns and the native packet limit at 1000.
int psx_ws_qvx6_bg_startcol(int col) { return psx_ws_bg2d_startcol(col, 63); }
int psx_ws_qvx6_bg_startx(int x) { return psx_ws_bg2d_startx(x); }
int psx_ws_qvx6_bg_stream_left(int x) { return psx_ws_bg2d_stream_left(x); }
int psx_ws_qvx6_bg_stream_right(int x) { return psx_ws_bg2d_stream_right(x); }
int psx_ws_qvx6_bg_undercap(int counter) { return psx_ws_bg2d_undercap(counter, 1000); }
uint32_t psx_ws_qvx6_bg_bufbase(uint32_t addr) { return addr; }

void ws_clear_all_reveal_margins(void)
{
    uint32_t bases[4];
    const int n = ws_fb_bases(bases, 4);
    for (int i = 0; i < n; ++i)
        gr_wide_clear_margins((int)bases[i], 0, 512, 0, 3);
}

void psx_ws_qvx6_bg_stage_init(void)
{
    if (!ws_clear_reveal_cfg() || ws_mode() != 2)
        return;
    // Several calls in one frame clear the margins once.
    const uint32_t f = frame_now();
    if (f == s_stage_frame)
        return;
    s_stage_frame = f;
    if (!host_arena())
        ws_clear_all_reveal_margins();
}

void psx_ws_qvx6_bg_refill_all(void)
{
    if (host_arena() || !g_qvx6_freshfix || !ws_native_wide_active() || ws_disp_w() > 384 || ws_nw_offset() <= 0 ||
        !ring_ok())
        return;
    // Reset only when a pass really runs, so the getter reports the last pass and not the last
    // request.
    g_qvx6_refill_cols = 0;
    const int layers = layer_count(), cols = native_cols();
    for (int layer = 0; layer < layers; ++layer) {
        int sx, sy;
        layer_scroll(layer, &sx, &sy);
        const WsViewAnchor v = ws_bg2d_layer_view(layer);
        // Covers the whole widened row, native columns included: reveals of 53 on both sides and
        // 21 columns run from -4 to 24.
        const int first = -((v.left + 15) / 16), last = (v.right + 15) / 16 + cols - 1;
        // Starts one tile above the scroll, the first of the 18 rows written per column.
        const int worldY = sy - 16;
        for (int ci = first; ci <= last; ++ci) {
            // There is no map left of world 0, so the column is emptied; otherwise old tiles in
            // that ring column would show in the margin. With scroll 20, ci -2 is ring column -1,
            // which wraps to the last one.
            if (sx + 16 * ci < 0)
                bg2d_clear_column(layer, sx / 16 + ci, worldY);
            else if (bg2d_fill_column(layer, sx + 16 * ci, worldY, sx, 1, nullptr, nullptr))
                ++g_qvx6_refill_cols;
        }
    }
}

void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t packet, uint32_t independent_mask)
{
    if (host_arena()) {
        // The refill tick returns early work in arena mode, so the view is sampled here as well;
        // the generation goes up each time layer 0 begins.
        ws_view_sample();
        if (layer == 0)
            ++g_bg2d_host_generation;
    }
    if (!ws_view_enabled() || layer < 0 || layer >= 8)
        return;
    // From here to the matching end call the column hooks use this layer's own view, so the mask
    // and layer must be set before the game's loop asks for its columns.
    ws_view_independent_mask = independent_mask;
    ws_view_layer = layer;
    WsViewLayer& l = ws_view_layers[layer];
    // The packet range starts empty and gets its end when the layer ends.
    l.begin = l.end = packet & 0x1FFFFFFFu;
    l.frame = frame_now();
}

void gpu_ws_bg2d_end_view_layer(int layer, uint32_t packet)
{
    if (!ws_view_enabled() || layer < 0 || layer > 7)
        return;
    WsViewLayer& l = ws_view_layers[layer];
    l.end = packet & 0x1FFFFFFFu;
    // The view is stored with the packet range, so the layer's packets can be matched with the
    // anchor they were laid out for.
    l.view = ws_bg2d_layer_view(layer);
    ws_view_layer = -1;
}

// Returns the displayed guest width with the layer's view filled in, or 0 with the view untouched
// when it does not apply.
int gpu_ws_bg2d_get_view(int layer, WsViewAnchor* view)
{
    if (!view || !ws_native_wide_active() || ws_disp_w() > 384)
        return 0;
    *view = ws_bg2d_layer_view(layer);
    return ws_disp_w();
}

void gpu_ws_qvx6_set_freshfix(int on) { g_qvx6_freshfix = on != 0; }
int gpu_ws_qvx6_freshfix_get(void) { return g_qvx6_freshfix; }
long gpu_ws_qvx6_refill_cols(void) { return g_qvx6_refill_cols; }

// Compares the ring with the map without writing, returning the tiles compared and passing out the
// mismatches. A null bad_out is allowed.
int gpu_ws_qvx6_validate(int* bad_out)
{
    int total = 0, bad = 0;
    if (ring_ok()) {
        const int layers = layer_count(), cols = native_cols();
        for (int layer = 0; layer < layers; ++layer) {
            int sx, sy;
            layer_scroll(layer, &sx, &sy);
            // Only the native columns are compared, since the engine streams those itself. Columns
            // outside the map add nothing to either count.
            for (int ci = 0; ci < cols; ++ci)
                bg2d_fill_column(layer, sx + 16 * ci, sy - 16, sx, 0, &total, &bad);
        }
    }
    if (bad_out)
        *bad_out = bad;
    return total;
}
