// The GPU command processor: VRAM, the GP0 port, the drawing environment,
// fills, copies and transfers, GP1, GPUSTAT and GPUREAD, the reset
// defaults, VBlank, the display geometry and the snapshot's capture and
// restore of this state (its checks live with the record, in
// gpu_snapshot.cpp). Primitive executors live in gpu_primitives.cpp; every
// pixel goes through the renderer table.
#include "gpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu_busy.h"
#include "gpu_depth24.h"
#include "gpu_history.h"
#include "gpu_internal.h"
#include "gpu_pass_checkpoint.h"
#include "gpu_primitive_reject.h"
#include "gpu_render_backend.h"
#include "gpu_seams.h"
#include "gpu_snapshot.h"
#include "gpu_timeline.h"
#include "dirty_ram_interp.h"
#include "gpu_vram_dirty.h"
#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_backdrop_extent.h"
#include "geometry/ws_census.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_mod_arena.h"
#include "media/psx_video_timing.h"
#include "host/host_zero.h"

namespace gpu_core {

uint32_t gp0_cmd_buf[16];
int32_t gp0_words_needed;
uint32_t gp0_cmd_source_addr = 0xFFFFFFFFu;

uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
uint32_t dither_enabled, draw_to_display, vram_size_mode, texture_window_value;
uint32_t rect_flip_x, rect_flip_y;
// GP1(09h) bit 0: GP0(E1h) bit 11 may set the texture-disable bit.
uint32_t texture_disable_allowed;
uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
int32_t draw_offset_x, draw_offset_y;
uint32_t set_mask_bit, check_mask_bit;

GpuVerticalSplitTrace split_trace_this;

void split_trace_reset() { split_trace_this = {}; }

}  // namespace gpu_core

using namespace gpu_core;
namespace gpu_seam {
void (*g_mod_vblank_hook)(void) = nullptr;
void (*g_text_xlate_vram_hook)(int, int, int, int) = nullptr;
}
using namespace gpu_seam;

extern "C" {
uint16_t gp0_ot_rank = 0xFFFF;
uint64_t g_pollhack_vblank_count;
int32_t g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = -0x7FFFFFFF;
uint32_t g_doff_cnt_this;
int32_t g_doff_min_last, g_doff_max_last;
uint32_t g_doff_cnt_last;

void gpu_draw_offset_last_frame(int32_t* min_y, int32_t* max_y, uint32_t* count)
{
    *min_y = g_doff_min_last;
    *max_y = g_doff_max_last;
    *count = g_doff_cnt_last;
}
}

namespace {

alignas(64) uint16_t vram[1024 * 512];
alignas(64) uint16_t vram_write_pixels[1024 * 512];

Gp0State gp0_state = GP0_IDLE;
int32_t gp0_words_collected;
uint32_t gp0_next_source_addr = 0xFFFFFFFFu;

uint32_t polyline_color, polyline_prev_c;  // 24-bit
int32_t polyline_prev_x, polyline_prev_y;
int polyline_semi_trans, polyline_has_prev;

uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
uint32_t vram_write_remaining;

uint64_t gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;
uint32_t gp0_opcode_count[256];
int s_prim_smooth_sent;

// Display and status registers.
uint32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag;
uint32_t s_power_on_video_mode;
uint32_t display_disabled = 1, irq1_flag, dma_direction;
uint32_t lcf, interlace_field;
uint32_t display_area_x, display_area_y;
uint32_t h_display_x1 = 0x200, h_display_x2 = 0xC00, v_display_y1 = 0x10, v_display_y2 = 0x100;
uint32_t gpuread_latch, gpuread_data_last;
int vram_read_active;
uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
uint32_t gpustat_poll_count;
int s_pollhack_env = -1;

// VBlank.
void (*vblank_callback)(void);
int (*s_netplay_active)(void);

bool netplay_active() { return s_netplay_active && s_netplay_active(); }
int s_present_pending, s_flushing_present;
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;
uint16_t split_recent_display_w, split_recent_display_h;

// Commands the console takes without effect; each is reported once.
uint8_t s_gp0_ignored_seen[256], s_gp1_ignored_seen[64];

constexpr uint32_t kPortAddress = 0x1F801810u;

void log_ignored_gp0(uint32_t op, uint32_t word)
{
    if (s_gp0_ignored_seen[op & 0xFF])
        return;
    s_gp0_ignored_seen[op & 0xFF] = 1;
    std::fprintf(stderr, "tarnwheel: GPU GP0 command 0x%02X (word 0x%08X) ignored\n", op & 0xFF, word);
}

void log_ignored_gp1(uint32_t cmd, uint32_t word)
{
    if (s_gp1_ignored_seen[cmd & 0x3F])
        return;
    s_gp1_ignored_seen[cmd & 0x3F] = 1;
    std::fprintf(stderr, "tarnwheel: GPU GP1 command 0x%02X (word 0x%08X) ignored\n", cmd & 0x3F, word);
}

inline bool polyline_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

void polyline_vertex(uint32_t word, int32_t* x, int32_t* y)
{
    parse_vertex(word, x, y);
    *x += draw_offset_x;
    *y += draw_offset_y;
}

void polyline_mono_word(uint32_t word)
{
    // The first two vertex positions count as vertices whatever they hold.
    if (polyline_has_prev >= 2 && polyline_terminator(word)) {
        gp0_state = GP0_IDLE;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    if (polyline_has_prev && !psx_gpu_line_oversize(polyline_prev_x, polyline_prev_y, x, y)) {
        gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
        gpu_busy_charge(gpu_busy_line_cycles(polyline_prev_x, polyline_prev_y, x, y, 0));
    }
    polyline_prev_x = x;
    polyline_prev_y = y;
    if (polyline_has_prev < 2)
        ++polyline_has_prev;
}

// Phases: 0 first vertex, 1 and 3 a colour (3 may end the line), 2 a vertex.
void polyline_shaded_word(uint32_t word)
{
    switch (polyline_has_prev) {
    case 0:
        polyline_vertex(word, &polyline_prev_x, &polyline_prev_y);
        polyline_has_prev = 1;
        return;
    case 1:
    case 3:
        if (polyline_has_prev == 3 && polyline_terminator(word)) {
            gp0_state = GP0_IDLE;
            return;
        }
        polyline_color = word & 0xFFFFFF;
        polyline_has_prev = 2;
        return;
    default: {
        int32_t x, y;
        polyline_vertex(word, &x, &y);
        if (!psx_gpu_line_oversize(polyline_prev_x, polyline_prev_y, x, y)) {
            gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y, polyline_color);
            gpu_busy_charge(gpu_busy_line_cycles(polyline_prev_x, polyline_prev_y, x, y, 1));
        }
        polyline_prev_x = x;
        polyline_prev_y = y;
        polyline_prev_c = polyline_color;
        polyline_has_prev = 3;
        return;
    }
    }
}

void polyline_start(uint32_t word, uint32_t op)
{
    polyline_semi_trans = (word >> 25) & 1;
    polyline_color = word & 0xFFFFFF;
    polyline_prev_c = polyline_color;
    polyline_has_prev = 0;
    gr_set_semi_transparency(polyline_semi_trans, (int)semi_transparency);
    gp0_state = (op & 0x10) ? GP0_POLYLINE_SHADED : GP0_POLYLINE_MONO;
    ++gp0_draw_count;
    ++gp0_opcode_count[op];
}

// Hands the finished upload to the renderer as the pixels now stand in
// VRAM, after mask handling and wrapped at the edges.
void gp0_commit_cpu_to_vram()
{
    const uint32_t x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
    for (uint32_t row = 0; row < h; ++row) {
        const uint16_t* src = &vram[((y + row) & 511) << 10];
        uint16_t* dst = &vram_write_pixels[row * w];
        if (x + w <= 1024) {
            std::memcpy(dst, src + x, w * 2);
        } else {
            for (uint32_t col = 0; col < w; ++col)
                dst[col] = src[(x + col) & 1023];
        }
    }
    gr_vram_upload_commit((int)x, (int)y, (int)w, (int)h, vram_write_pixels);
    if ((display_depth & 1) && depth24_update_stream())
        for (uint32_t row = 0; row < h; ++row)
            s_d24_rows[(y + row) & 511] = 1;
    if (display_depth & 1)
        depth24_note_upload(x, w);
    gp0_state = GP0_IDLE;
    vram_write_remaining = 0;
    gpu_a0_history_end();
    text_xlate_vram_upload((int)x, (int)y, (int)w, (int)h);
}

void vram_write_half(uint16_t pixel)
{
    const uint32_t x = (vram_write_x + vram_write_col) & 1023;
    const uint32_t y = (vram_write_y + vram_write_row) & 511;
    if (!(check_mask_bit && (gr_vram_read((int)x, (int)y) & 0x8000u))) {
        vram[(y << 10) | x] = (uint16_t)(pixel | (set_mask_bit ? 0x8000u : 0u));
        gpu_vram_dirty_mark_row(y);
    }
}

void vram_write_word(uint32_t word)
{
    gpu_a0_history_word(word);
    for (int half = 0; half < 2; ++half) {
        vram_write_half((uint16_t)(word >> (16 * half)));
        if (++vram_write_col == vram_write_w) {
            vram_write_col = 0;
            if (++vram_write_row == vram_write_h) {
                // An odd pixel count ends inside the word; its high half is dropped.
                gp0_commit_cpu_to_vram();
                return;
            }
        }
    }
    if (--vram_write_remaining == 0)
        gp0_commit_cpu_to_vram();
}

void gp0_exec_fill_rect()
{
    const uint16_t colour = rgb888_to_rgb555(gp0_cmd_buf[0] & 0xFFFFFF);
    const uint32_t x = gp0_cmd_buf[1] & 0x3F0, y = (gp0_cmd_buf[1] >> 16) & 0x1FF;
    const uint32_t w = ((gp0_cmd_buf[2] & 0x3FF) + 15) & ~15u, h = (gp0_cmd_buf[2] >> 16) & 0x1FF;
    gr_fill_rect((int)x, (int)y, (int)w, (int)h, colour);
    gpu_timeline_note(9, x | y << 16, w | h << 16);
}

void gp0_exec_copy_rect()
{
    const uint32_t sx = gp0_cmd_buf[1] & 0x3FF, sy = (gp0_cmd_buf[1] >> 16) & 0x1FF;
    const uint32_t dx = gp0_cmd_buf[2] & 0x3FF, dy = (gp0_cmd_buf[2] >> 16) & 0x1FF;
    uint32_t w = gp0_cmd_buf[3] & 0x3FF, h = (gp0_cmd_buf[3] >> 16) & 0x1FF;
    if (w == 0)
        w = 1024;
    if (h == 0)
        h = 512;
    gr_copy_rect((int)sx, (int)sy, (int)dx, (int)dy, (int)w, (int)h);
}

void decode_transfer_rect(uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h)
{
    *x = (uint16_t)(gp0_cmd_buf[1] & 0x3FF);
    *y = (uint16_t)((gp0_cmd_buf[1] >> 16) & 0x1FF);
    *w = (uint16_t)(gp0_cmd_buf[2] & 0x3FF);
    *h = (uint16_t)((gp0_cmd_buf[2] >> 16) & 0x1FF);
    if (*w == 0)
        *w = 1024;
    if (*h == 0)
        *h = 512;
}

void gp0_exec_cpu_to_vram()
{
    decode_transfer_rect(&vram_write_x, &vram_write_y, &vram_write_w, &vram_write_h);
    gpu_a0_history_begin(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
    gr_vram_upload_begin(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
    vram_write_col = vram_write_row = 0;
    vram_write_remaining = ((uint32_t)vram_write_w * vram_write_h + 1) / 2;
    if (vram_write_remaining)
        gp0_state = GP0_VRAM_WRITE;
}

void gp0_exec_vram_to_cpu()
{
    decode_transfer_rect(&vram_read_x, &vram_read_y, &vram_read_w, &vram_read_h);
    gpu_c0_history_begin(vram_read_x, vram_read_y, vram_read_w, vram_read_h);
    vram_read_col = vram_read_row = 0;
    vram_read_active = 1;
}

void gp0_exec_draw_mode()
{
    const uint32_t w = gp0_cmd_buf[0];
    texpage_x = w & 0xF;
    texpage_y = (w >> 4) & 1;
    semi_transparency = (w >> 5) & 3;
    texpage_colors = (w >> 7) & 3;
    dither_enabled = (w >> 9) & 1;
    gr_set_dither((int)dither_enabled);
    draw_to_display = (w >> 10) & 1;
    vram_size_mode = texture_disable_allowed ? (w >> 11) & 1 : 0;
    rect_flip_x = (w >> 12) & 1;
    rect_flip_y = (w >> 13) & 1;
    gpustat_fixed_refresh();
}

void gp0_exec_texture_window()
{
    texture_window_value = gp0_cmd_buf[0] & 0xFFFFF;
    gr_set_texture_window(texture_window_value);
}

void send_draw_area()
{
    gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right, (int)draw_area_bottom);
}

void gp0_exec_draw_area_tl()
{
    draw_area_left = gp0_cmd_buf[0] & 0x3FF;
    draw_area_top = (gp0_cmd_buf[0] >> 10) & 0x3FF;
    split_trace_note_draw_area();
    send_draw_area();
    ws_nw_sync_target();
    gpu_timeline_note(3, draw_area_left, draw_area_top);
}

void gp0_exec_draw_area_br()
{
    draw_area_right = gp0_cmd_buf[0] & 0x3FF;
    draw_area_bottom = (gp0_cmd_buf[0] >> 10) & 0x3FF;
    split_trace_note_draw_area();
    send_draw_area();
    ws_nw_sync_target();
}

void gp0_exec_draw_offset()
{
    draw_offset_x = sign_extend(gp0_cmd_buf[0] & 0x7FF, 11);
    draw_offset_y = sign_extend((gp0_cmd_buf[0] >> 11) & 0x7FF, 11);
    if (draw_offset_y < g_doff_min_this)
        g_doff_min_this = draw_offset_y;
    if (draw_offset_y > g_doff_max_this)
        g_doff_max_this = draw_offset_y;
    ++g_doff_cnt_this;
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
}

void gp0_exec_mask_bit()
{
    set_mask_bit = gp0_cmd_buf[0] & 1;
    check_mask_bit = (gp0_cmd_buf[0] >> 1) & 1;
    gr_set_mask_bits((int)set_mask_bit, (int)check_mask_bit);
    gpustat_fixed_refresh();
}

// GP0(1Fh): the GPU's interrupt request, an edge on line 1 until GP1(02h)
// acknowledges it.
void gp0_exec_irq_request()
{
    if (irq1_flag)
        return;
    irq1_flag = 1;
    psx_irq_raise(1, 0);
}

void gp0_dispatch_command(uint32_t op)
{
    switch (op >> 4) {
    case 0x0:
    case 0x1:
        if (op == 0x02)
            gp0_exec_fill_rect();
        else if (op == 0x01)
            gr_clear_cache();
        else if (op == 0x1F)
            gp0_exec_irq_request();
        return;
    case 0x2:
        if (op & 0x08)
            (op & 0x04) ? gp0_exec_textured_quad() : gp0_exec_mono_quad();
        else
            (op & 0x04) ? gp0_exec_textured_tri() : gp0_exec_mono_tri();
        return;
    case 0x3:
        if (op & 0x08)
            (op & 0x04) ? gp0_exec_shaded_textured_quad() : gp0_exec_shaded_quad();
        else
            (op & 0x04) ? gp0_exec_shaded_textured_tri() : gp0_exec_shaded_tri();
        return;
    case 0x4:
    case 0x5:
        if (op & 0x08)
            log_ignored_gp0(op, gp0_cmd_buf[0]);  // polylines never come here
        else
            (op & 0x10) ? gp0_exec_shaded_line() : gp0_exec_mono_line();
        return;
    case 0x6:
    case 0x7: {
        static void (*const k_rect[8])(void) = {gp0_exec_mono_rect,  gp0_exec_textured_rect, gp0_exec_mono_dot,
                                                gp0_exec_textured_dot, gp0_exec_mono_8x8,   gp0_exec_textured_8x8,
                                                gp0_exec_mono_16x16, gp0_exec_textured_16x16};
        k_rect[((op >> 3) & 3) * 2 + ((op >> 2) & 1)]();
        return;
    }
    case 0x8:
    case 0x9:
        gp0_exec_copy_rect();
        return;
    case 0xA:
    case 0xB:
        gp0_exec_cpu_to_vram();
        return;
    case 0xC:
    case 0xD:
        gp0_exec_vram_to_cpu();
        return;
    case 0xE:
        switch (op) {
        case 0xE1: gp0_exec_draw_mode(); return;
        case 0xE2: gp0_exec_texture_window(); return;
        case 0xE3: gp0_exec_draw_area_tl(); return;
        case 0xE4: gp0_exec_draw_area_br(); return;
        case 0xE5: gp0_exec_draw_offset(); return;
        case 0xE6: gp0_exec_mask_bit(); return;
        default: return;
        }
    default:
        if (op != 0xFF)
            log_ignored_gp0(op, gp0_cmd_buf[0]);
        return;
    }
}

[[gnu::always_inline]] inline void gp0_execute_command()
{
    const uint32_t op = gp0_cmd_buf[0] >> 24;
    ++gp0_opcode_count[op];
    ws_bg_phase_note(op);
    // Primitives first: nearly every command is one.
    if (op - 0x20u < 0x60u) {
        const int smooth = ws_tagged_smooth_primitive_at(gp0_cmd_source_addr);
        if (smooth != s_prim_smooth_sent) {
            s_prim_smooth_sent = smooth;
            gr_set_prim_smooth(smooth);
        }
        ++gp0_draw_count;
        if (ws_census_on) {
            int32_t x, y;
            parse_vertex(gp0_cmd_buf[1], &x, &y);
            ws_census_record(op, x, y, gp0_cmd_buf, gp0_cmd_source_addr, (int32_t)draw_area_left);
        }
        ws_note_primitive(op, gp0_cmd_buf);
        ws_note_backdrop(op, gp0_cmd_buf);
    } else if (op <= 0x01) {
        ++gp0_nop_count;
    } else if (op == 0x02) {
        ++gp0_fill_count;
    } else if (op >= 0x80 && op < 0xE0) {
        ++gp0_copy_count;
    } else if (op >= 0xE1 && op <= 0xE6) {
        ++gp0_env_count;
    }
    // UI both players share is drawn once in each half of the split (one
    // call site, so that the dispatch stays inline).
    const bool shared = op - 0x20u < 0x60u && ws_local_viewport_cfg() && ws_engaged() && ws_shared_ui_packet();
    for (int copy = 0;; ++copy) {
        if (shared)
            ws_set_shared_ui_copy(copy);
        gp0_dispatch_command(op);
        if (!shared || copy == 1)
            break;
    }
    if (shared)
        ws_set_shared_ui_copy(-1);
    if (op == 0x02 || op - 0x20u < 0x80u) {
        const int dw = (int)draw_area_right - (int)draw_area_left, dh = (int)draw_area_bottom - (int)draw_area_top;
        gpu_busy_charge(gpu_busy_command_cycles(gp0_cmd_buf, gp0_words_needed, dw < 0 ? 0 : dw + 1,
                                                dh < 0 ? 0 : dh + 1));
    }
}

// GP1(10h-1Fh): some answers keep the upper bits of the last value read.
void gp1_get_info(uint32_t word)
{
    switch (word & 0xF) {
    case 2: gpuread_latch = (gpuread_data_last & 0xFFF00000u) | (texture_window_value & 0xFFFFF); break;
    case 3: gpuread_latch = (gpuread_data_last & 0xFFF00000u) | draw_area_left | draw_area_top << 10; break;
    case 4: gpuread_latch = (gpuread_data_last & 0xFFF00000u) | draw_area_right | draw_area_bottom << 10; break;
    case 5:
        gpuread_latch = (gpuread_data_last & 0xFFC00000u) | ((uint32_t)draw_offset_x & 0x7FF) |
                        ((uint32_t)draw_offset_y & 0x7FF) << 11;
        break;
    case 7: gpuread_latch = 2; break;
    case 8: gpuread_latch = 0; break;
    default: return;
    }
    gpuread_data_last = gpuread_latch;
}

uint32_t packed_display_mode()
{
    return (hres1 & 3) | (vres & 1) << 2 | (video_mode & 1) << 3 | (display_depth & 1) << 4 |
           (vertical_interlace & 1) << 5 | (hres2 & 1) << 6 | (reverse_flag & 1) << 7;
}

void gp1_display_mode(uint32_t word)
{
    const uint32_t before = packed_display_mode();
    hres1 = word & 3;
    vres = (word >> 2) & 1;
    video_mode = (uint32_t)psx_gp1_display_mode_is_pal(word);
    psx_video_timing_set_pal((int)video_mode);
    if (((word >> 4) & 1) != (display_depth & 1)) {
        gpu_depth24_upload_span_reset();
        depth24_reset_rows();
    }
    display_depth = (word >> 4) & 1;
    vertical_interlace = (word >> 5) & 1;
    if (!vertical_interlace)
        interlace_field = 0;
    hres2 = (word >> 6) & 1;
    reverse_flag = (word >> 7) & 1;
    gpustat_fixed_refresh();
    if (packed_display_mode() != before)
        gr_display_mode_changed();
}

void gp1_reset_command_buffer()
{
    if (gp0_state == GP0_VRAM_WRITE)
        gr_vram_upload_set_open(0);
    gpu_a0_history_end();
    gp0_state = GP0_IDLE;
    gp0_words_collected = 0;
    gp0_words_needed = 0;
    vram_write_remaining = 0;
}

// The GPUSTAT bits that only commands change (the drawing mode, the mask
// bits, the display mode, display enable and DMA direction), kept packed so
// a read, which programs make in tight loops, ORs in only the bits that
// follow the clock, the field, the interrupt and the read-back. Every
// writer of those fields calls this.
// Before any reset only the display is set, off (bit 23).
uint32_t s_gpustat_fixed = 1u << 23;

// Bit 31 of GPUSTAT: the field parity, except that in interlaced 480-line
// mode it reads 0 while the beam is in vertical blanking.
uint32_t gpustat_line_bit()
{
    if (!(vertical_interlace && vres))
        return lcf & 1;
    // The vertical blank the root counters see; the count since the VBlank
    // edge is negative while a moved Y2 holds the edge back, still in the blank.
    const int32_t since = (int32_t)interrupts_get_cycles_since_vblank();
    return since >= 0 && (uint32_t)since >= psx_video_timing_vblank().length ? (lcf & 1) : 0;
}

// Bit 25 by the DMA direction of GP1(04h): off 0, FIFO 1 (never full
// here), to the GPU bit 28, from it bit 27.
uint32_t gpustat_dma_request(uint32_t ready, uint32_t vram_ready)
{
    switch (dma_direction & 3) {
    case 0: return 0;
    case 1: return 1;
    case 2: return ready;
    default: return vram_ready;
    }
}

void pollhack_check()
{
    if (++gpustat_poll_count < 1000)
        return;
    gpustat_poll_count = 0;
    if (s_pollhack_env < 0) {
        const char* v = std::getenv("PSX_POLLHACK_VBLANK");
        s_pollhack_env = v && v[0] == '1';
    }
    if (!s_pollhack_env)
        return;
    ++g_pollhack_vblank_count;
    lcf ^= 1;
    // A VBlank off the schedule: the VBlank source's dequeue with no cycle
    // (kinds and source of dynamic/event_ring.h).
    constexpr uint32_t kEvDeq = 10, kSrcVblank = 16;
    psx_irq_note_event(kEvDeq, kSrcVblank, 0xFFFFFFFFu);
    psx_irq_raise(0, 0);
}

// A command's first word: kept with its length and source.
[[gnu::always_inline]] inline void gp0_begin_command(uint32_t word, int n)
{
    gp0_cmd_buf[0] = word;
    gp0_cmd_source_addr = gp0_next_source_addr;
    gp0_words_needed = n;
    gp0_words_collected = 1;
}

// The last word of a command is in: it runs.
[[gnu::noinline]] void gp0_run_collected()
{
    const int phase = g_exec_phase;
    g_exec_phase = 4;
    gp0_state = GP0_IDLE;
    gp0_execute_command();
    g_exec_phase = phase;
}

// Every other word (one-word commands, polylines, transfer data) through
// the body.
[[gnu::noinline]] void gp0_write_with_phase(uint32_t word)
{
    const int phase = g_exec_phase;
    g_exec_phase = 4;
    gpu_write_gp0_body(word);
    g_exec_phase = phase;
}

}  // namespace

namespace gpu_core {

void gpustat_fixed_refresh()
{
    s_gpustat_fixed = (texpage_x & 0xF) | (texpage_y & 1) << 4 | (semi_transparency & 3) << 5 |
                      (texpage_colors & 3) << 7 | (dither_enabled & 1) << 9 | (draw_to_display & 1) << 10 |
                      (set_mask_bit & 1) << 11 | (check_mask_bit & 1) << 12 | (reverse_flag & 1) << 14 |
                      (vram_size_mode & 1) << 15 | (hres2 & 1) << 16 | (hres1 & 3) << 17 | (vres & 1) << 19 |
                      (video_mode & 1) << 20 | (display_depth & 1) << 21 | (vertical_interlace & 1) << 22 |
                      (display_disabled & 1) << 23 | (dma_direction & 3) << 29;
}

}  // namespace gpu_core

extern "C" {

// ---- GP0 intake --------------------------------------------------------

int gp0_command_word_count(uint32_t opcode) { return kWordCounts.n[opcode & 0xFF]; }
int gpu_gp0_command_word_count(uint32_t opcode) { return kWordCounts.n[opcode & 0xFF]; }
uint32_t gpu_gp0_command_source(void) { return gp0_cmd_source_addr; }

void gpu_set_gp0_source(uint32_t addr) { gp0_next_source_addr = addr; }

void gpu_write_gp0_body(uint32_t word)
{
    ++gp0_write_count;
    switch (gp0_state) {
    case GP0_VRAM_WRITE:
        vram_write_word(word);
        return;
    case GP0_POLYLINE_MONO:
        polyline_mono_word(word);
        return;
    case GP0_POLYLINE_SHADED:
        polyline_shaded_word(word);
        return;
    case GP0_COLLECTING:
        gp0_cmd_buf[gp0_words_collected++] = word;
        if (gp0_words_collected >= gp0_words_needed) {
            gp0_state = GP0_IDLE;
            gp0_execute_command();
        }
        return;
    case GP0_IDLE:
        break;
    }
    const uint32_t op = word >> 24;
    const int n = kWordCounts.n[op];
    if (n < 0) {
        polyline_start(word, op);
        return;
    }
    gp0_begin_command(word, n);
    if (n == 1)
        gp0_execute_command();
    else
        gp0_state = GP0_COLLECTING;
}

// Samplers see phase 4 while the GPU works on a word or a node.
// The commands' own words take the body's steps here, inline, and what
// runs a command is a call of its own, so a word only collected saves and
// restores nothing; it calls nothing either, so nothing could read the
// phase meanwhile.
void gpu_write_gp0(uint32_t word)
{
    if (gp0_state == GP0_COLLECTING) {
        ++gp0_write_count;
        gp0_cmd_buf[gp0_words_collected++] = word;
        if (gp0_words_collected < gp0_words_needed)
            return;
        gp0_run_collected();
        return;
    }
    if (gp0_state == GP0_IDLE) {
        const int n = kWordCounts.n[word >> 24];
        if (n > 1) {
            ++gp0_write_count;
            gp0_begin_command(word, n);
            gp0_state = GP0_COLLECTING;
            return;
        }
    }
    gp0_write_with_phase(word);
}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t word_count)
{
    if (word_count == 0)
        gp0_ot_rank = gp0_ot_rank == 0xFFFF ? 0 : (uint16_t)(gp0_ot_rank + 1);
}

// Whole commands inside the node run with one copy; commands that continue
// into the next node, polylines and transfer data go word by word.
void gpu_submit_gp0_node(uint32_t addr, uint32_t count, const uint32_t* words)
{
    const int phase = g_exec_phase;
    g_exec_phase = 4;
    gpu_set_gp0_linked_list_node(addr, count);
    uint32_t offset = 0;
    while (offset < count) {
        const uint32_t source = psx_mod_gpu_dma_resolve_inline(addr + 4 + offset * 4);
        const int n = gp0_state == GP0_IDLE ? kWordCounts.n[words[offset] >> 24] : 0;
        if (n <= 0 || (uint32_t)n > count - offset || n > 16) {
            gp0_next_source_addr = source;
            gpu_write_gp0_body(words[offset]);
            ++offset;
            continue;
        }
        std::memcpy(gp0_cmd_buf, words + offset, (size_t)n * 4);
        gp0_write_count += (uint64_t)n;
        gp0_cmd_source_addr = source;
        gp0_next_source_addr = psx_mod_gpu_dma_resolve_inline(addr + 4 + (offset + (uint32_t)n - 1) * 4);
        gp0_words_needed = gp0_words_collected = n;
        gp0_execute_command();
        offset += (uint32_t)n;
    }
    g_exec_phase = phase;
}

// One-word commands that change nothing but the counters: no-ops the
// dispatch passes over (not 01h, which clears the cache, nor the ignored
// F0h-FEh, which are reported).
static bool gp0_counts_only(uint32_t op)
{
    return op == 0x00 || (op >= 0x03 && op <= 0x1E) || op == 0xE0 || (op >= 0xE7 && op <= 0xEF) || op == 0xFF;
}

int gpu_gp0_words_repeat_free(const uint32_t* words, uint32_t count)
{
    if (gp0_state != GP0_IDLE)
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        if (!gp0_counts_only(words[i] >> 24))
            return 0;
    return 1;
}

void gpu_gp0_count_repeats(const uint32_t* words, uint32_t count, uint32_t last_source, uint32_t empty_nodes,
                           uint32_t times)
{
    if (!times)
        return;
    if (count) {
        // Left as the last word leaves it.
        const uint32_t last = words[count - 1];
        ws_bg_phase_note(last >> 24);
        gp0_cmd_buf[0] = last;
        gp0_cmd_source_addr = gp0_next_source_addr = last_source;
        gp0_words_needed = gp0_words_collected = 1;
    }
    gp0_ot_rank = (uint16_t)(gp0_ot_rank + (uint32_t)((uint64_t)empty_nodes * times));
    gp0_write_count += (uint64_t)count * times;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t op = words[i] >> 24;
        gp0_opcode_count[op] += times;
        if (op == 0x00)
            gp0_nop_count += times;
    }
}

// ---- VRAM and counters -------------------------------------------------

uint8_t* gpu_get_vram(void) { return reinterpret_cast<uint8_t*>(vram); }
uint16_t* gpu_get_vram_ptr(void) { return vram; }
uint32_t gpu_get_vram_bytes(void) { return sizeof vram; }

uint16_t gpu_vram_peek(int x, int y)
{
    if (x < 0 || x > 1023 || y < 0 || y > 511)
        return 0;
    return gr_vram_read(x, y);
}

uint64_t gpu_get_gp0_count(void) { return gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy)
{
    *nop = gp0_nop_count;
    *fill = gp0_fill_count;
    *draw = gp0_draw_count;
    *env = gp0_env_count;
    *copy = gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint32_t op) { return gp0_opcode_count[op & 0xFF]; }

// ---- GP1, GPUSTAT, GPUREAD ---------------------------------------------

int psx_gp1_display_mode_is_pal(uint32_t word) { return (word >> 3) & 1; }

void gpu_write_gp1(uint32_t word)
{
    const uint32_t cmd = (word >> 24) & 0x3F;
    switch (cmd) {
    case 0x00: gpu_reset_state(0); return;
    case 0x01: gp1_reset_command_buffer(); return;
    case 0x02: irq1_flag = 0; return;
    case 0x03:
        // Blanking a shown display in native-wide: the margins the next
        // picture reveals start clean.
        if ((word & 1) && !display_disabled && ws_clear_reveal_cfg() && ws_mode() == 2)
            ws_clear_all_reveal_margins();
        display_disabled = word & 1;
        gpustat_fixed_refresh();
        return;
    case 0x04:
        dma_direction = word & 3;
        gpustat_fixed_refresh();
        return;
    case 0x05:
        display_area_x = word & 0x3FF;
        display_area_y = (word >> 10) & 0x1FF;
        ws_note_display_base(display_area_x);
        gpu_timeline_note(2, display_area_x, display_area_y);
        return;
    case 0x06:
        h_display_x1 = word & 0xFFF;
        h_display_x2 = (word >> 12) & 0xFFF;
        psx_video_timing_write_display_range(h_display_x1, h_display_x2, v_display_y1, v_display_y2);
        return;
    case 0x07: {
        const uint32_t y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
        const uint32_t height = y2 > y1 ? y2 - y1 : 0;
        // A movie picture that changes size mid-stream is held back a few frames.
        if ((display_depth & 1) && s_d24_prev_disp_h && height != s_d24_prev_disp_h) {
            gpu_depth24_upload_span_reset();
            s_d24_present_hold = 3;
        }
        v_display_y1 = y1;
        v_display_y2 = y2;
        if (height)
            s_d24_prev_disp_h = height;
        psx_video_timing_write_display_range(h_display_x1, h_display_x2, v_display_y1, v_display_y2);
        return;
    }
    case 0x08: gp1_display_mode(word); return;
    case 0x09: texture_disable_allowed = word & 1; return;
    default:
        if (cmd >= 0x10 && cmd <= 0x1F)
            gp1_get_info(word);
        else
            log_ignored_gp1(cmd, word);
        return;
    }
}

uint32_t gpu_read_gpustat(void)
{
    pollhack_check();
    // Bits 26 and 28 read 0 while the GPU is still drawing.
    const uint32_t ready = gpu_busy_drawing() ? 0u : 1u;
    // Bit 13 reads 1 while the display is not interlaced, as on the console.
    const uint32_t field = vertical_interlace ? (interlace_field & 1) : 1;
    const uint32_t reading = (uint32_t)vram_read_active & 1;
    return s_gpustat_fixed | field << 13 | (irq1_flag & 1) << 24 | gpustat_dma_request(ready, reading) << 25 |
           ready << 26 | reading << 27 | ready << 28 | gpustat_line_bit() << 31;
}

uint32_t gpu_gpustat_from_fields(void)
{
    const uint32_t ready = gpu_busy_drawing() ? 0u : 1u;
    const uint32_t field = vertical_interlace ? (interlace_field & 1) : 1;
    return (texpage_x & 0xF) | (texpage_y & 1) << 4 | (semi_transparency & 3) << 5 | (texpage_colors & 3) << 7 |
           (dither_enabled & 1) << 9 | (draw_to_display & 1) << 10 | (set_mask_bit & 1) << 11 |
           (check_mask_bit & 1) << 12 | field << 13 | (reverse_flag & 1) << 14 | (vram_size_mode & 1) << 15 |
           (hres2 & 1) << 16 | (hres1 & 3) << 17 | (vres & 1) << 19 | (video_mode & 1) << 20 |
           (display_depth & 1) << 21 | (vertical_interlace & 1) << 22 | (display_disabled & 1) << 23 |
           (irq1_flag & 1) << 24 | gpustat_dma_request(ready, (uint32_t)vram_read_active & 1) << 25 | ready << 26 |
           (uint32_t)(vram_read_active & 1) << 27 | ready << 28 | (dma_direction & 3) << 29 | gpustat_line_bit() << 31;
}

// The ready bits follow the clock alone (gpu_busy_drawing); only the line bit
// of 480-line interlace follows the blank.
int gpu_gpustat_sees_no_time(void) { return !(vertical_interlace && vres); }

uint64_t gpu_gpustat_holds_until(void)
{
    if (vertical_interlace && vres)
        return 0;
    const uint64_t ready = gpu_busy_ready_cycle();
    return ready > psx_cycle_now() ? ready : UINT64_MAX;
}

int gpu_gpustat_reads_kept(uint32_t n)
{
    // Off (the usual case) the counter only wraps; else stay short of its act.
    if (s_pollhack_env == 0) {
        gpustat_poll_count = (uint32_t)((gpustat_poll_count + (uint64_t)n) % 1000u);
        return 1;
    }
    if (gpustat_poll_count + (uint64_t)n >= 1000u)
        return 0;
    gpustat_poll_count += n;
    return 1;
}

namespace {

// A word of a VRAM read whose pixels end a row or the transfer.
__attribute__((noinline)) uint32_t gpuread_edge_word()
{
    uint32_t value = 0;
    for (int half = 0; half < 2; ++half) {
        const int x = (vram_read_x + vram_read_col) & 1023, y = (vram_read_y + vram_read_row) & 511;
        value |= (uint32_t)gr_vram_read(x, y) << (16 * half);
        // After the last pixel the high half still reads the next column.
        if (!vram_read_active)
            continue;
        if (++vram_read_col == vram_read_w) {
            if (vram_read_row + 1 == vram_read_h) {
                vram_read_active = 0;
            } else {
                ++vram_read_row;
                vram_read_col = 0;
            }
        }
    }
    gpuread_data_last = value;
    gpu_c0_history_word(value, !vram_read_active);
    return value;
}

}  // namespace

uint32_t gpu_read_gpuread(void)
{
    if (!vram_read_active)
        return gpuread_latch;
    const int col = vram_read_col;
    if (col + 2 >= (int)vram_read_w)
        return gpuread_edge_word();
    // Both pixels inside the row, more of it after them: the usual word.
    const int x = vram_read_x + col, y = (vram_read_y + vram_read_row) & 511;
    uint32_t value = gr_vram_read(x & 1023, y);
    value |= (uint32_t)gr_vram_read((x + 1) & 1023, y) << 16;
    vram_read_col = (uint16_t)(col + 2);
    gpuread_data_last = value;
    gpu_c0_history_word(value, 0);
    return value;
}

// ---- Reset and power-on ------------------------------------------------

void gpu_reset_state(int clear_vram)
{
    ws_reset_scene_history();
    ws_tags_clear_for_gpu_reset();
    ws_nw_target_forget();
    if (clear_vram) {
        host_zero_fill(vram, sizeof vram);
        gpu_vram_dirty_mark_all();
        // GP1(00h) leaves GP1(09h) alone; only power-on clears it.
        texture_disable_allowed = 0;
        ws_forget_display_bases();
    }
    gr_init(vram);
    gpu_busy_reset();

    gp0_state = GP0_IDLE;
    gp0_words_collected = gp0_words_needed = 0;
    std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
    gp0_next_source_addr = gp0_cmd_source_addr = 0xFFFFFFFFu;

    polyline_color = polyline_prev_c = 0;
    polyline_prev_x = polyline_prev_y = 0;
    polyline_semi_trans = polyline_has_prev = 0;
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_active = 0;
    vram_read_x = vram_read_y = vram_read_w = vram_read_h = vram_read_col = vram_read_row = 0;

    texpage_x = texpage_y = semi_transparency = texpage_colors = dither_enabled = 0;
    rect_flip_x = rect_flip_y = 0;
    gr_set_dither(0);
    draw_to_display = set_mask_bit = check_mask_bit = interlace_field = reverse_flag = vram_size_mode = 0;
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;

    split_trace_reset();
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = split_recent_display_h = 0;

    draw_offset_x = draw_offset_y = 0;
    texture_window_value = 0;

    hres2 = hres1 = vres = 0;
    // A reset keeps the console's own standard: a PAL machine stays PAL.
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal((int)video_mode);
    display_depth = vertical_interlace = 0;
    display_disabled = 1;
    irq1_flag = dma_direction = lcf = 0;
    gpustat_fixed_refresh();
    display_area_x = display_area_y = 0;
    h_display_x1 = 0x200;
    h_display_x2 = 0xC00;
    v_display_y1 = 0x10;
    v_display_y2 = 0x100;
    // GP1(00h) from the guest moves the VBlank edge with Y2; power-on only sets it.
    if (clear_vram)
        psx_video_timing_set_display_range(h_display_x1, h_display_x2, v_display_y1, v_display_y2);
    else
        psx_video_timing_write_display_range(h_display_x1, h_display_x2, v_display_y1, v_display_y2);
    gpuread_latch = gpuread_data_last = 0;
    gpustat_poll_count = 0;
    depth24_reset_all();

    gr_display_mode_changed();
}

void gpu_init(void) { gpu_reset_state(1); }

void gpu_set_power_on_video_mode(int pal)
{
    s_power_on_video_mode = video_mode = pal != 0;
    psx_video_timing_set_pal((int)video_mode);
    gpustat_fixed_refresh();
}

// ---- Read-back ---------------------------------------------------------

void gpu_get_draw_area(GpuDrawArea* out)
{
    out->left = draw_area_left;
    out->top = draw_area_top;
    out->right = draw_area_right;
    out->bottom = draw_area_bottom;
    out->offset_x = draw_offset_x;
    out->offset_y = draw_offset_y;
}

void gpu_get_drawing_environment(GpuDrawingEnvironment* out)
{
    gpu_get_draw_area(&out->area);
    out->texture_window = texture_window_value;
    out->mode = texpage_x | (texpage_y & 1) << 4 | semi_transparency << 5 | texpage_colors << 7 |
                dither_enabled << 9 | set_mask_bit << 11 | check_mask_bit << 12 | vram_size_mode << 15;
    out->rect_flip_x = rect_flip_x;
    out->rect_flip_y = rect_flip_y;
}

// ---- VBlank ------------------------------------------------------------

void gpu_vblank_tick(void)
{
    lcf ^= 1;
    gpu_timeline_note(1, lcf, 0);
    if (vertical_interlace)
        interlace_field = ~lcf & 1;
    depth24_vblank_tick();

    if (g_doff_cnt_this) {
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
        g_doff_cnt_last = g_doff_cnt_this;
    }
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = -0x7FFFFFFF;
    g_doff_cnt_this = 0;

    if (split_trace_this.display_w &&
        (split_trace_this.display_w != split_recent_display_w || split_trace_this.display_h != split_recent_display_h)) {
        split_recent_left_age = split_recent_right_age = 255;
        split_recent_display_w = split_trace_this.display_w;
        split_recent_display_h = split_trace_this.display_h;
    }
    split_recent_left_age = split_trace_this.left_seen ? 0 : (uint8_t)(split_recent_left_age + (split_recent_left_age < 255));
    split_recent_right_age =
        split_trace_this.right_seen ? 0 : (uint8_t)(split_recent_right_age + (split_recent_right_age < 255));
    split_trace_reset();

    gpustat_poll_count = 0;
    mod_runtime_on_vblank();
    // No interrupt while Y2 lies past the last line (psx-spx, GP1(07h)).
    if (psx_video_timing_vblank_irq())
        psx_irq_raise(0, 0);
    if (!vblank_callback)
        return;
    // Under netplay the host frame waits for a safe point of the guest.
    if (netplay_active()) {
        if (s_present_pending < 1)
            s_present_pending = 1;
        return;
    }
    vblank_callback();
}

void gpu_set_vblank_callback(void (*fn)(void)) { vblank_callback = fn; }

void gpu_set_mod_vblank_hook(void (*fn)(void)) { gpu_seam::g_mod_vblank_hook = fn; }
void gpu_set_text_xlate_vram_hook(void (*fn)(int, int, int, int)) { gpu_seam::g_text_xlate_vram_hook = fn; }
void gpu_set_netplay_query(int (*active)(void)) { s_netplay_active = active; }

void gpu_vblank_flush_present(void)
{
    if (s_flushing_present || s_present_pending <= 0 || psx_get_in_exception())
        return;
    // Under netplay the game's two VBlank wait loops are no place to present.
    if (netplay_active()) {
        const uint32_t resume = psx_compiled_irq_resume_pc();
        const uint32_t key = resume ? resume : psx_last_irq_check_pc();
        if (key == 0x8006CD54u || key == 0x800768C8u)
            return;
    }
    s_flushing_present = 1;
    while (s_present_pending > 0) {
        --s_present_pending;
        if (vblank_callback)
            vblank_callback();
    }
    s_flushing_present = 0;
}

void gpu_vblank_arm_deferred_present(void)
{
    if (s_present_pending <= 0)
        s_present_pending = 1;
}

int gpu_vblank_present_pending(void) { return s_present_pending > 0; }

void gpu_vblank_clear_deferred_present(void)
{
    s_present_pending = 0;
    s_flushing_present = 0;
}

void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

// ---- Display geometry --------------------------------------------------

uint32_t gpu_h_display_width(void)
{
    static const uint32_t k_cycles[4] = {10, 8, 5, 4}, k_nominal[4] = {256, 320, 512, 640};
    const uint32_t cycles = hres2 ? 7 : k_cycles[hres1 & 3];
    const uint32_t nominal = hres2 ? 368 : k_nominal[hres1 & 3];
    const uint32_t dots = h_display_x2 > h_display_x1 ? h_display_x2 - h_display_x1 : 0;
    uint32_t width = nominal;
    if (dots > 0) {
        width = ((dots / cycles) + 2) & ~3u;
        if (width == 0)
            width = 4;
    }
    return width > 640 ? 640 : width;
}

void gpu_get_display_info(GpuDisplayInfo* out)
{
    out->display_x = display_area_x;
    out->display_y = display_area_y;
    out->depth24 = (int)(display_depth & 1);
    out->disabled = (int)display_disabled;
    uint32_t w = gpu_h_display_width();
    const PsxDisplayVerticalLayout l = psx_display_vertical_layout(video_mode != 0, v_display_y1, v_display_y2);
    uint32_t h = psx_display_source_height(l, 240);
    uint32_t screen_h = l.range_set ? l.canvas_height : h;
    uint32_t origin = l.valid ? l.canvas_origin_y : 0;
    uint32_t skip = l.valid ? l.source_skip_y : 0;
    int32_t offset = l.valid ? l.offset_y : 0;
    if (vres) {
        h = psx_display_interlaced_rows(h, 1);
        screen_h = psx_display_interlaced_rows(screen_h, 1);
        origin = psx_display_interlaced_rows(origin, 1);
        skip = psx_display_interlaced_rows(skip, 1);
        offset *= 2;
    }
    if (w > 640)
        w = 640;
    if (display_depth & 1) {
        if (screen_h > 576)
            screen_h = 576;
        if (origin > screen_h)
            origin = screen_h;
        h = psx_display_clip_source_height(1, h, screen_h, origin);
    } else {
        // The canvas placement is kept for 24-bit pictures (movies) only.
        if (h > 512)
            h = 512;
        screen_h = h;
        origin = skip = 0;
    }
    out->width = w;
    out->height = h;
    out->screen_height = screen_h;
    out->screen_origin_y = origin;
    out->screen_source_skip_y = skip;
    out->screen_offset_y = offset;
}

void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1_out,
                        uint32_t* hres2_out)
{
    if (x1)
        *x1 = h_display_x1;
    if (x2)
        *x2 = h_display_x2;
    if (y1)
        *y1 = v_display_y1;
    if (y2)
        *y2 = v_display_y2;
    if (hres1_out)
        *hres1_out = hres1;
    if (hres2_out)
        *hres2_out = hres2;
}

int gpu_last_frame_vertical_split_screen(void) { return ws_vertical_split_active(); }

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age)
{
    if (active)
        *active = gpu_last_frame_vertical_split_screen();
    if (left_age)
        *left_age = split_recent_left_age;
    if (right_age)
        *right_age = split_recent_right_age;
}

}  // extern "C"

// ---- Snapshot ----------------------------------------------------------

void gpu_snap_capture(GpuSnapRecord* o)
{
    *o = {};
    // The record's length is fixed: the rectangle flips ride in the page-X
    // word at their GP0(E1h) bit positions, 12 and 13, the GP1(09h) switch
    // at bit 14.
    o->texpage_x = texpage_x | rect_flip_x << 12 | rect_flip_y << 13 | texture_disable_allowed << 14;
    o->texpage_y = texpage_y;
    o->semi_transparency = semi_transparency;
    o->texpage_colors = texpage_colors;
    o->dither_enabled = dither_enabled;
    o->draw_to_display = draw_to_display;
    o->vram_size_mode = vram_size_mode;
    o->texture_window_value = texture_window_value;
    o->set_mask_bit = set_mask_bit;
    o->check_mask_bit = check_mask_bit;
    o->interlace_field = interlace_field;
    o->reverse_flag = reverse_flag;
    o->draw_area_left = draw_area_left;
    o->draw_area_top = draw_area_top;
    o->draw_area_right = draw_area_right;
    o->draw_area_bottom = draw_area_bottom;
    o->draw_offset_x = draw_offset_x;
    o->draw_offset_y = draw_offset_y;
    o->hres1 = hres1;
    o->hres2 = hres2;
    o->vres = vres;
    o->video_mode = video_mode;
    o->display_depth = display_depth;
    o->vertical_interlace = vertical_interlace;
    o->display_disabled = display_disabled;
    o->irq1_flag = irq1_flag;
    o->dma_direction = dma_direction;
    o->lcf = lcf;
    o->display_area_x = display_area_x;
    o->display_area_y = display_area_y;
    o->h_display_x1 = h_display_x1;
    o->h_display_x2 = h_display_x2;
    o->v_display_y1 = v_display_y1;
    o->v_display_y2 = v_display_y2;
    o->gpuread_latch = gpuread_latch;
    o->gp0_state = (uint32_t)gp0_state;
    std::memcpy(o->gp0_cmd_buf, gp0_cmd_buf, sizeof gp0_cmd_buf);
    o->gp0_words_collected = gp0_words_collected;
    o->gp0_words_needed = gp0_words_needed;
    o->gp0_next_source_addr = gp0_next_source_addr;
    o->gp0_cmd_source_addr = gp0_cmd_source_addr;
    // The record keeps 15-bit polyline colours; their low bits are lost.
    o->polyline_color = rgb888_to_rgb555(polyline_color);
    o->polyline_prev_x = polyline_prev_x;
    o->polyline_prev_y = polyline_prev_y;
    o->polyline_prev_c = rgb888_to_rgb555(polyline_prev_c);
    o->polyline_semi_trans = polyline_semi_trans;
    o->polyline_has_prev = polyline_has_prev;
    o->vram_write_x = vram_write_x;
    o->vram_write_y = vram_write_y;
    o->vram_write_w = vram_write_w;
    o->vram_write_h = vram_write_h;
    o->vram_write_col = vram_write_col;
    o->vram_write_row = vram_write_row;
    o->vram_write_remaining = vram_write_remaining;
    o->vram_read_active = vram_read_active;
    o->vram_read_x = vram_read_x;
    o->vram_read_y = vram_read_y;
    o->vram_read_w = vram_read_w;
    o->vram_read_h = vram_read_h;
    o->vram_read_col = vram_read_col;
    o->vram_read_row = vram_read_row;
    o->s_d24_upload_x1 = s_d24_upload_x1;
    o->present_hold_word = (s_d24_present_hold & 0xFF) | 0x200 | (s_d24_present_skip ? 0x100 : 0);
    o->s_d24_prev_disp_h = s_d24_prev_disp_h;
    o->gpuread_data_last = gpuread_data_last;
    o->s_d24_streaming = (uint32_t)s_d24_streaming;
    for (int row = 0; row < 512; ++row)
        if (s_d24_rows[row])
            o->d24_row_bits[row >> 5] |= 1u << (row & 31);
}

// The record is outside input (a save state or a replay carries it), so it
// must hold only what this GPU can reach: every count and position that the
// port later uses as an index is checked here.
void gpu_snap_apply(const GpuSnapRecord& in)
{
    texpage_x = in.texpage_x & 15;
    rect_flip_x = (in.texpage_x >> 12) & 1;
    rect_flip_y = (in.texpage_x >> 13) & 1;
    texture_disable_allowed = (in.texpage_x >> 14) & 1;
    texpage_y = in.texpage_y;
    semi_transparency = in.semi_transparency;
    texpage_colors = in.texpage_colors;
    dither_enabled = in.dither_enabled;
    draw_to_display = in.draw_to_display;
    vram_size_mode = in.vram_size_mode;
    texture_window_value = in.texture_window_value;
    set_mask_bit = in.set_mask_bit;
    check_mask_bit = in.check_mask_bit;
    interlace_field = in.interlace_field;
    reverse_flag = in.reverse_flag;
    draw_area_left = in.draw_area_left;
    draw_area_top = in.draw_area_top;
    draw_area_right = in.draw_area_right;
    draw_area_bottom = in.draw_area_bottom;
    draw_offset_x = in.draw_offset_x;
    draw_offset_y = in.draw_offset_y;
    hres1 = in.hres1;
    hres2 = in.hres2;
    vres = in.vres;
    video_mode = in.video_mode;
    display_depth = in.display_depth;
    vertical_interlace = in.vertical_interlace;
    display_disabled = in.display_disabled;
    irq1_flag = in.irq1_flag;
    dma_direction = in.dma_direction;
    lcf = in.lcf;
    display_area_x = in.display_area_x;
    display_area_y = in.display_area_y;
    h_display_x1 = in.h_display_x1;
    h_display_x2 = in.h_display_x2;
    v_display_y1 = in.v_display_y1;
    v_display_y2 = in.v_display_y2;
    gpuread_latch = in.gpuread_latch;
    gp0_state = (Gp0State)in.gp0_state;
    std::memcpy(gp0_cmd_buf, in.gp0_cmd_buf, sizeof gp0_cmd_buf);
    gp0_words_collected = in.gp0_words_collected;
    gp0_words_needed = in.gp0_words_needed;
    gp0_next_source_addr = in.gp0_next_source_addr;
    gp0_cmd_source_addr = in.gp0_cmd_source_addr;
    polyline_color = rgb555_to_rgb888(in.polyline_color);
    polyline_prev_x = in.polyline_prev_x;
    polyline_prev_y = in.polyline_prev_y;
    polyline_prev_c = rgb555_to_rgb888(in.polyline_prev_c);
    polyline_semi_trans = in.polyline_semi_trans;
    polyline_has_prev = in.polyline_has_prev;
    vram_write_x = in.vram_write_x;
    vram_write_y = in.vram_write_y;
    vram_write_w = in.vram_write_w;
    vram_write_h = in.vram_write_h;
    vram_write_col = in.vram_write_col;
    vram_write_row = in.vram_write_row;
    vram_write_remaining = in.vram_write_remaining;
    vram_read_active = in.vram_read_active;
    vram_read_x = in.vram_read_x;
    vram_read_y = in.vram_read_y;
    vram_read_w = in.vram_read_w;
    vram_read_h = in.vram_read_h;
    vram_read_col = in.vram_read_col;
    vram_read_row = in.vram_read_row;
    s_d24_upload_x1 = in.s_d24_upload_x1;
    const uint32_t hw = (uint32_t)in.present_hold_word;
    // Older writers stored the bare hold count: a hold then implies a skip.
    s_d24_present_skip = (hw & 0x200) ? (int)((hw >> 8) & 1) : ((hw & 0x100) || (hw & 0xFF)) ? 1 : 0;
    s_d24_present_hold = (int)(hw & 0xFF);
    s_d24_prev_disp_h = in.s_d24_prev_disp_h;
    gpuread_data_last = in.gpuread_data_last;
    s_d24_streaming = in.s_d24_streaming != 0;
    for (int row = 0; row < 512; ++row)
        s_d24_rows[row] = (uint8_t)((in.d24_row_bits[row >> 5] >> (row & 31)) & 1);
    gpustat_fixed_refresh();
}

extern "C" uint32_t gpu_pass_poll_count(void) { return gpustat_poll_count; }
extern "C" void gpu_pass_set_poll_count(uint32_t n) { gpustat_poll_count = n; }

// Renderer-held state of a restored GPU.
void gpu_snap_after_apply()
{
    psx_video_timing_set_pal((int)video_mode);
    psx_video_timing_set_display_range(h_display_x1, h_display_x2, v_display_y1, v_display_y2);
    send_draw_area();
    gr_set_dither((int)dither_enabled);
    gr_vram_upload_set_open(gp0_state == GP0_VRAM_WRITE ? 1 : 0);
    ws_reset_scene_history();
    ws_tags_clear_for_gpu_reset();
    ws_nw_target_forget();
    ws_nw_sync_target();
}
