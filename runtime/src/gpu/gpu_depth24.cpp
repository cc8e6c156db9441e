// 24-bit movie tracking: the rows filled since the MDEC stream began, the
// right edge of the widest upload and the present hold after a size
// change. The GPU drives it from its uploads, resets and blanks; the
// read-out (gpu_display_readout) cuts the picture to it.
#include "gpu_depth24.h"

#include <cstring>

#include "gpu_seams.h"

namespace gpu_core {

uint32_t s_d24_upload_x1;
int s_d24_present_hold, s_d24_present_skip;
uint32_t s_d24_prev_disp_h;
uint8_t s_d24_rows[512];
int s_d24_streaming;

}  // namespace gpu_core

using namespace gpu_core;

extern "C" {

void depth24_reset_rows(void)
{
    std::memset(s_d24_rows, 0, sizeof s_d24_rows);
    s_d24_streaming = 0;
}

int depth24_update_stream(void)
{
    const int active = gpu_seam::mdec_recently_active(10) ? 1 : 0;
    if (active && !s_d24_streaming)
        std::memset(s_d24_rows, 0, sizeof s_d24_rows);
    s_d24_streaming = active;
    return active;
}

void depth24_note_upload(uint32_t x, uint32_t w)
{
    if (w == 0 || s_d24_present_hold > 0)
        return;
    const uint32_t right = x + w < 1024 ? x + w : 1024;
    if (right > s_d24_upload_x1)
        s_d24_upload_x1 = right;
}

void depth24_reset_all(void)
{
    s_d24_upload_x1 = 0;
    s_d24_present_hold = s_d24_present_skip = 0;
    s_d24_prev_disp_h = 0;
    depth24_reset_rows();
}

void depth24_vblank_tick(void)
{
    s_d24_present_skip = s_d24_present_hold > 0;
    if (s_d24_present_hold > 0)
        --s_d24_present_hold;
}

void gpu_depth24_upload_span_reset(void) { s_d24_upload_x1 = 0; }

int gpu_depth24_present_hold_tick(void) { return s_d24_present_skip; }

void gpu_depth24_on_savestate_loaded(void) { s_d24_present_hold = s_d24_present_skip = 0; }
}
