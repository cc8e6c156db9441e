// The GPU checkpoint of render passes. The snapshot record carries the
// registers; the poll count, the drawing-offset statistics and the split
// trace of the current frame travel beside it, so that a pass leaves no
// trace in the frame's bookkeeping either.
#include "gpu_pass_checkpoint.h"

#include <cstring>

#include "geometry/ws_scene.h"
#include "gpu_internal.h"
#include "gpu_render_backend.h"
#include "gpu_snapshot.h"
#include "pst_wire.h"

extern "C" {
extern int32_t g_doff_min_this, g_doff_max_this;
extern uint32_t g_doff_cnt_this;
}

namespace {

constexpr uint64_t kFnvSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

uint8_t s_pass_regs[GPU_PASS_REGS_BYTES];
uint32_t s_pass_regs_len;
uint32_t s_pass_poll_count;
int32_t s_pass_doff_min, s_pass_doff_max;
uint32_t s_pass_doff_cnt;
gpu_core::GpuVerticalSplitTrace s_pass_split_this;

// The record into a zeroed 512-byte buffer; its length, or 0.
uint32_t write_record(uint8_t out[GPU_PASS_REGS_BYTES])
{
    std::memset(out, 0, GPU_PASS_REGS_BYTES);
    const size_t n = gpu_snapshot_bytes();
    if (n == 0 || n > GPU_PASS_REGS_BYTES || !gpu_snapshot_write(out))
        return 0;
    return (uint32_t)n;
}

}  // namespace

extern "C" int gpu_pass_checkpoint_save(void)
{
    uint8_t tmp[GPU_PASS_REGS_BYTES];
    const uint32_t n = write_record(tmp);
    if (!n)
        return 0;
    std::memcpy(s_pass_regs, tmp, sizeof s_pass_regs);
    s_pass_regs_len = n;
    s_pass_poll_count = gpu_pass_poll_count();
    s_pass_doff_min = g_doff_min_this;
    s_pass_doff_max = g_doff_max_this;
    s_pass_doff_cnt = g_doff_cnt_this;
    s_pass_split_this = gpu_core::split_trace_this;
    return 1;
}

extern "C" void gpu_pass_checkpoint_restore(void)
{
    if (!s_pass_regs_len)
        return;
    PstR r;
    pst_r_init(&r, s_pass_regs, s_pass_regs_len);
    gpu_snap_parse(&r);
    gpu_pass_set_poll_count(s_pass_poll_count);
    g_doff_min_this = s_pass_doff_min;
    g_doff_max_this = s_pass_doff_max;
    g_doff_cnt_this = s_pass_doff_cnt;
    gpu_core::split_trace_this = s_pass_split_this;
    // The renderer keeps its own copy of the drawing state.
    using namespace gpu_core;
    gr_set_texture_window(texture_window_value);
    gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right, (int)draw_area_bottom);
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_mask_bits((int)set_mask_bit, (int)check_mask_bit);
    gr_set_dither((int)dither_enabled);
    ws_nw_sync_target();
    s_pass_regs_len = 0;
}

extern "C" int gpu_pass_checkpoint_held(void) { return s_pass_regs_len ? 1 : 0; }

extern "C" int gpu_pass_checkpoint_record(uint8_t out[GPU_PASS_REGS_BYTES], uint32_t* poll_count)
{
    if (!s_pass_regs_len)
        return 0;
    if (out)
        std::memcpy(out, s_pass_regs, sizeof s_pass_regs);
    if (poll_count)
        *poll_count = s_pass_poll_count;
    return 1;
}

extern "C" uint64_t gpu_pass_state_hash(void)
{
    uint8_t buf[GPU_PASS_REGS_BYTES];
    if (!write_record(buf))
        return 0;
    uint64_t h = kFnvSeed;
    for (uint8_t b : buf)
        h = (h ^ b) * kFnvPrime;
    return (h ^ gpu_pass_poll_count()) * kFnvPrime;
}
