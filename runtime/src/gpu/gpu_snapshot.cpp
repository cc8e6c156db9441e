// The GPU snapshot record on the save-state wire: fixed length, no tags,
// fields in one order for writer and reader alike.
#include "gpu_snapshot.h"

#include <cstdio>

#include "gpu_busy.h"
#include "gpu_internal.h"
#include "pst_wire.h"

namespace {

// One walk over the fields serves both directions, so the two can never
// disagree on the layout.
template <class Io>
int walk(Io& io, GpuSnapRecord& s)
{
    uint32_t* const u32s_a[] = {&s.texpage_x,        &s.texpage_y,      &s.semi_transparency, &s.texpage_colors,
                                &s.dither_enabled,   &s.draw_to_display, &s.vram_size_mode,   &s.texture_window_value,
                                &s.set_mask_bit,     &s.check_mask_bit, &s.interlace_field,   &s.reverse_flag,
                                &s.draw_area_left,   &s.draw_area_top,  &s.draw_area_right,   &s.draw_area_bottom};
    for (uint32_t* v : u32s_a)
        if (!io.u32(*v))
            return 0;
    if (!io.i32(s.draw_offset_x) || !io.i32(s.draw_offset_y))
        return 0;
    uint32_t* const u32s_b[] = {&s.hres1,          &s.hres2,          &s.vres,           &s.video_mode,
                                &s.display_depth,  &s.vertical_interlace, &s.display_disabled, &s.irq1_flag,
                                &s.dma_direction,  &s.lcf,            &s.display_area_x, &s.display_area_y,
                                &s.h_display_x1,   &s.h_display_x2,   &s.v_display_y1,   &s.v_display_y2,
                                &s.gpuread_latch,  &s.gp0_state};
    for (uint32_t* v : u32s_b)
        if (!io.u32(*v))
            return 0;
    for (uint32_t& v : s.gp0_cmd_buf)
        if (!io.u32(v))
            return 0;
    if (!io.i32(s.gp0_words_collected) || !io.i32(s.gp0_words_needed) || !io.u32(s.gp0_next_source_addr) ||
        !io.u32(s.gp0_cmd_source_addr) || !io.u16(s.polyline_color) || !io.i32(s.polyline_prev_x) ||
        !io.i32(s.polyline_prev_y) || !io.u16(s.polyline_prev_c) || !io.i32(s.polyline_semi_trans) ||
        !io.i32(s.polyline_has_prev))
        return 0;
    uint16_t* const writes[] = {&s.vram_write_x, &s.vram_write_y,   &s.vram_write_w,
                                &s.vram_write_h, &s.vram_write_col, &s.vram_write_row};
    for (uint16_t* v : writes)
        if (!io.u16(*v))
            return 0;
    if (!io.u32(s.vram_write_remaining) || !io.i32(s.vram_read_active))
        return 0;
    uint16_t* const reads[] = {&s.vram_read_x, &s.vram_read_y,   &s.vram_read_w,
                               &s.vram_read_h, &s.vram_read_col, &s.vram_read_row};
    for (uint16_t* v : reads)
        if (!io.u16(*v))
            return 0;
    if (!io.u32(s.s_d24_upload_x1) || !io.i32(s.present_hold_word) || !io.u32(s.s_d24_prev_disp_h) ||
        !io.u32(s.gpuread_data_last) || !io.u32(s.s_d24_streaming))
        return 0;
    for (uint32_t& v : s.d24_row_bits)
        if (!io.u32(v))
            return 0;
    return 1;
}

struct Out {
    PstW* w;
    int u32(uint32_t v) { return pst_w_u32(w, v); }
    int i32(int32_t v) { return pst_w_i32(w, v); }
    int u16(uint16_t v) { return pst_w_u16(w, v); }
};

struct In {
    PstR* r;
    int u32(uint32_t& v) { return pst_r_u32(r, &v); }
    int i32(int32_t& v) { return pst_r_i32(r, &v); }
    int u16(uint16_t& v) { return pst_r_u16(r, &v); }
};

}  // namespace

extern "C" {

int gpu_snap_emit(PstW* w)
{
    GpuSnapRecord s;
    gpu_snap_capture(&s);
    Out out{w};
    return walk(out, s);
}

// Reads the whole record first and takes it only when it is one this GPU
// could have written; a refused record leaves the GPU as it was.
int gpu_snap_parse(PstR* r)
{
    GpuSnapRecord s{};
    In in{r};
    if (!walk(in, s))
        return 0;
    const char* bad = gpu_snap_validate(s);
    if (bad[0]) {
        std::fprintf(stderr, "[state] GPU snapshot refused: %s out of range\n", bad);
        return 0;
    }
    gpu_snap_apply(s);
    return 1;
}

size_t gpu_snapshot_bytes(void)
{
    PstW w;
    pst_w_init(&w, nullptr, 0);
    gpu_snap_emit(&w);
    return w.written;
}

int gpu_snapshot_write(uint8_t* p)
{
    PstW w;
    pst_w_init(&w, p, gpu_snapshot_bytes());
    return gpu_snap_emit(&w);
}

int gpu_snapshot_read(const uint8_t* p, size_t len)
{
    if (!p || len != gpu_snapshot_bytes())
        return 0;
    PstR r;
    pst_r_init(&r, p, len);
    if (!gpu_snap_parse(&r))
        return 0;
    gpu_snap_after_apply();
    // The record keeps no drawing time: a restored GPU is ready, unless
    // the state file's own drawing-time section follows.
    gpu_busy_reset();
    return 1;
}

int gpu_snapshot_validate(const uint8_t* p, size_t len)
{
    if (!p || len != gpu_snapshot_bytes())
        return 0;
    PstR r;
    pst_r_init(&r, p, len);
    GpuSnapRecord s{};
    In in{&r};
    return walk(in, s) && !gpu_snap_validate(s)[0];
}

size_t gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }
int gpu_cosim_snapshot_write(uint8_t* p) { return gpu_snapshot_write(p); }

}  // extern "C"

// Every field within the range a running GPU can give it; the first
// one outside is named.
const char* gpu_snap_validate(const GpuSnapRecord& in)
{
    using namespace gpu_core;
    struct Limit {
        uint32_t value, max;
        const char* name;
    };
    const Limit limits[] = {
        {in.texpage_x & ~0x7000u, 15, "texpage_x"},
        {in.texpage_y, 1, "texpage_y"},
        {in.semi_transparency, 3, "semi_transparency"},
        {in.texpage_colors, 3, "texpage_colors"},
        {in.dither_enabled, 1, "dither_enabled"},
        {in.draw_to_display, 1, "draw_to_display"},
        {in.vram_size_mode, 1, "vram_size_mode"},
        {in.texture_window_value, 0xFFFFF, "texture_window_value"},
        {in.set_mask_bit, 1, "set_mask_bit"},
        {in.check_mask_bit, 1, "check_mask_bit"},
        {in.interlace_field, 1, "interlace_field"},
        {in.reverse_flag, 1, "reverse_flag"},
        {in.draw_area_left, 0x3FF, "draw_area_left"},
        {in.draw_area_top, 0x3FF, "draw_area_top"},
        {in.draw_area_right, 0x3FF, "draw_area_right"},
        {in.draw_area_bottom, 0x3FF, "draw_area_bottom"},
        {in.draw_offset_x + 1024u, 2047, "draw_offset_x"},
        {in.draw_offset_y + 1024u, 2047, "draw_offset_y"},
        {in.hres1, 3, "hres1"},
        {in.hres2, 1, "hres2"},
        {in.vres, 1, "vres"},
        {in.video_mode, 1, "video_mode"},
        {in.display_depth, 1, "display_depth"},
        {in.vertical_interlace, 1, "vertical_interlace"},
        {in.display_disabled, 1, "display_disabled"},
        {in.irq1_flag, 1, "irq1_flag"},
        {in.dma_direction, 3, "dma_direction"},
        {in.lcf, 1, "lcf"},
        {in.display_area_x, 0x3FF, "display_area_x"},
        {in.display_area_y, 0x1FF, "display_area_y"},
        {in.h_display_x1, 0xFFF, "h_display_x1"},
        {in.h_display_x2, 0xFFF, "h_display_x2"},
        {in.v_display_y1, 0x3FF, "v_display_y1"},
        {in.v_display_y2, 0x3FF, "v_display_y2"},
        {in.gp0_state, GP0_POLYLINE_SHADED, "gp0_state"},
        {(uint32_t)in.gp0_words_needed, 16, "gp0_words_needed"},
        {(uint32_t)in.gp0_words_collected, (uint32_t)in.gp0_words_needed, "gp0_words_collected"},
        // Vertex plus offset spans -2048..2046.
        {in.polyline_prev_x + 2048u, 4095, "polyline_prev_x"},
        {in.polyline_prev_y + 2048u, 4095, "polyline_prev_y"},
        {(uint32_t)in.polyline_semi_trans, 1, "polyline_semi_trans"},
        {(uint32_t)in.polyline_has_prev, in.gp0_state == GP0_POLYLINE_MONO ? 2u : 3u, "polyline_has_prev"},
        {in.vram_write_x, 1023, "vram_write_x"},
        {in.vram_write_y, 511, "vram_write_y"},
        {in.vram_write_w, 1024, "vram_write_w"},
        {in.vram_write_h, 512, "vram_write_h"},
        {in.vram_write_col, in.vram_write_w, "vram_write_col"},
        {in.vram_write_row, in.vram_write_h, "vram_write_row"},
        {(uint32_t)in.vram_read_active, 1, "vram_read_active"},
        {in.vram_read_x, 1023, "vram_read_x"},
        {in.vram_read_y, 511, "vram_read_y"},
        {in.vram_read_w, 1024, "vram_read_w"},
        {in.vram_read_h, 512, "vram_read_h"},
        {in.vram_read_col, in.vram_read_w, "vram_read_col"},
        {in.vram_read_row, in.vram_read_h, "vram_read_row"},
        {in.s_d24_upload_x1, 1024, "s_d24_upload_x1"},
        {(uint32_t)in.present_hold_word, 0x3FF, "present-hold word"},
        {in.s_d24_prev_disp_h, 0x3FF, "s_d24_prev_disp_h"},
    };
    for (const Limit& l : limits)
        if (l.value > l.max)
            return l.name;
    if (in.gp0_state == GP0_COLLECTING) {
        // The next word lands at gp0_cmd_buf[collected]; the opcode decides the length.
        if (in.gp0_words_needed != kWordCounts.n[in.gp0_cmd_buf[0] >> 24] || in.gp0_words_collected < 1 ||
            in.gp0_words_collected >= in.gp0_words_needed)
            return "gp0 command length";
    }
    if (in.gp0_state == GP0_VRAM_WRITE) {
        const uint32_t w = in.vram_write_w, h = in.vram_write_h;
        const uint32_t done = (uint32_t)in.vram_write_row * w + in.vram_write_col;
        if (w == 0 || h == 0 || in.vram_write_col >= w || in.vram_write_row >= h || (done & 1) ||
            in.vram_write_remaining != (w * h + 1) / 2 - done / 2)
            return "vram write position";
    } else if (in.vram_write_remaining != 0) {
        return "vram_write_remaining";
    }
    if (in.vram_read_active &&
        (in.vram_read_w == 0 || in.vram_read_h == 0 || in.vram_read_col >= in.vram_read_w ||
         in.vram_read_row >= in.vram_read_h))
        return "vram read position";
    return "";
}
