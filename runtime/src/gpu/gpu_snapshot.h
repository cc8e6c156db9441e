#pragma once
// The GPU snapshot: registers, the drawing environment, a half-collected
// command, transfers and polylines in progress and the 24-bit tracking as
// one fixed-length little-endian record. VRAM travels separately.
#include <cstddef>
#include <cstdint>

struct PstW;
struct PstR;

// The live values the record carries, in record order.
struct GpuSnapRecord {
    uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display,
        vram_size_mode, texture_window_value, set_mask_bit, check_mask_bit, interlace_field, reverse_flag;
    uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;
    uint32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled, irq1_flag,
        dma_direction, lcf, display_area_x, display_area_y, h_display_x1, h_display_x2, v_display_y1, v_display_y2,
        gpuread_latch, gp0_state;
    uint32_t gp0_cmd_buf[16];
    int32_t gp0_words_collected, gp0_words_needed;
    uint32_t gp0_next_source_addr, gp0_cmd_source_addr;
    uint16_t polyline_color;
    int32_t polyline_prev_x, polyline_prev_y;
    uint16_t polyline_prev_c;
    int32_t polyline_semi_trans, polyline_has_prev;
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;
    int32_t vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    uint32_t s_d24_upload_x1;
    int32_t present_hold_word;
    uint32_t s_d24_prev_disp_h, gpuread_data_last, s_d24_streaming;
    uint32_t d24_row_bits[16];
};

// Between the GPU core and the snapshot unit.
void gpu_snap_capture(GpuSnapRecord* out);
void gpu_snap_apply(const GpuSnapRecord& in);
// Tells the timing and the renderer the restored state they keep themselves.
void gpu_snap_after_apply();
// Empty when the record could only come from a running GPU, else why not.
const char* gpu_snap_validate(const GpuSnapRecord& in);

extern "C" {
size_t gpu_snapshot_bytes(void);
int gpu_snapshot_write(uint8_t* p);
int gpu_snapshot_read(const uint8_t* p, size_t len);
// 1 when gpu_snapshot_read would take the record; changes nothing.
int gpu_snapshot_validate(const uint8_t* p, size_t len);
int gpu_snap_emit(PstW* w);
int gpu_snap_parse(PstR* r);
size_t gpu_cosim_snapshot_bytes(void);
int gpu_cosim_snapshot_write(uint8_t* p);
}
