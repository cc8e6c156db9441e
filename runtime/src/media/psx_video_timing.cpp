// Video timing of the two standards. Starts as NTSC; only
// psx_video_timing_set_pal changes it. The blanks follow the display
// ranges the GPU was given (psx-spx, GP1(06h)/GP1(07h) and GPU Timings).
#include "psx_video_timing.h"

#include "machine/psx_clock.h"
#include "machine/psx_irq.h"

namespace {

struct Standard {
    uint32_t frame_cycles;
    uint32_t line_cycles;
    uint32_t lines;
    uint32_t video_clocks;  // video clocks per line
};

constexpr Standard kNtsc = {564480u, 2146u, 263u, 3413u};
constexpr Standard kPal = {677376u, 2157u, 314u, 3406u};

// GP1(00h) values: x1 = 200h, x2 = 200h + 256 * 10, y1 = 10h, y2 = 10h + 240.
constexpr uint32_t kResetX1 = 0x200, kResetX2 = 0xC00, kResetY1 = 0x10, kResetY2 = 0x100;

int s_pal;
uint32_t s_generation;
uint32_t s_x1 = kResetX1, s_x2 = kResetX2, s_y1 = kResetY1, s_y2 = kResetY2;
// The line the VBlank edge stands at: the last Y2 a frame reached.
uint32_t s_edge_line = kResetY2;

const Standard& standard() { return s_pal ? kPal : kNtsc; }

// A Y2 a little past the frame's last line still ends the display, with the
// frame: the blank opens at line 0. Only a much too large Y2 never ends it
// and stops the interrupt. The bound is the top blank of the documented
// full-screen NTSC range (Y1 = 88h - 240/2 = 10h, also the reset range's):
// an overshoot shorter than that ends inside the blank above such a picture.
constexpr uint32_t kY2Overshoot = 0x10;

// The line the blank opens at for this Y2, or -1 when it never opens.
int32_t blank_line(uint32_t y2)
{
    const uint32_t lines = g_psx_lines_per_frame;
    if (y2 < lines)
        return (int32_t)y2;
    return y2 < lines + kY2Overshoot ? 0 : -1;
}

void replan()
{
    if (!psx_in_device_service && !g_psx_guest_time_frozen)
        psx_devices_durureute_deadline();
}

// The VBlank edge to the new Y2, the blank opening when the beam next
// reaches it. A blank already open stays open until Y1, so moving Y2 down
// inside it holds the next edge past a whole frame; anywhere else the beam
// just meets the new line within the frame (a line it has already passed
// waits for the next frame).
void move_vblank_edge(uint32_t y2, bool in_blank)
{
    const uint32_t line = g_psx_hblank_cycles, frame = g_psx_vblank_cycles;
    if (!line || !frame || g_psx_guest_time_frozen || g_psx_render_pass_active)
        return;
    const int64_t since = (int32_t)interrupts_get_cycles_since_vblank();
    int64_t moved = since - ((int64_t)y2 - (int64_t)s_edge_line) * line;
    if (moved >= (int64_t)frame)
        moved -= frame;
    if (moved < 0 && !in_blank)
        moved += frame;
    // The count of cycles since the edge is signed 32-bit.
    if (moved < -(int64_t)frame)
        moved = -(int64_t)frame;
    interrupts_set_cycles_since_vblank((uint32_t)(int32_t)moved);
}

}  // namespace

extern "C" {

uint32_t g_psx_vblank_cycles = kNtsc.frame_cycles;
uint32_t g_psx_hblank_cycles = kNtsc.line_cycles;
uint32_t g_psx_lines_per_frame = kNtsc.lines;

int psx_video_timing_set_pal(int pal)
{
    pal = pal != 0;
    if (pal == s_pal)
        return 0;
    s_pal = pal;
    const Standard& s = pal ? kPal : kNtsc;
    g_psx_vblank_cycles = s.frame_cycles;
    g_psx_hblank_cycles = s.line_cycles;
    g_psx_lines_per_frame = s.lines;
    ++s_generation;
    return 1;
}

int psx_video_timing_is_pal(void) { return s_pal; }
uint32_t psx_video_timing_generation(void) { return s_generation; }

void psx_video_timing_set_display_range(uint32_t x1, uint32_t x2, uint32_t y1, uint32_t y2)
{
    s_x1 = x1 & 0xFFF;
    s_x2 = x2 & 0xFFF;
    s_y1 = y1 & 0x3FF;
    s_y2 = y2 & 0x3FF;
    const int32_t opens = blank_line(s_y2);
    s_edge_line = opens >= 0 ? (uint32_t)opens : kResetY2;
    ++s_generation;
    replan();
}

uint32_t psx_video_timing_edge_line(void) { return s_edge_line; }

int psx_video_timing_edge_line_valid(uint32_t line) { return line < kPal.lines; }

int psx_video_timing_restore_edge_line(uint32_t line)
{
    // The frame in force (set by the GPU record) must have the line, or the
    // edge would never come: an NTSC frame ends before a PAL line 300.
    if (line >= g_psx_lines_per_frame)
        return 0;
    s_edge_line = line;
    ++s_generation;
    replan();
    return 1;
}

void psx_video_timing_write_display_range(uint32_t x1, uint32_t x2, uint32_t y1, uint32_t y2)
{
    const uint32_t old_edge = s_edge_line;
    bool in_blank = false;
    const int32_t opens = blank_line(y2 & 0x3FF);
    const bool moves = opens >= 0 && (uint32_t)opens != old_edge;
    if (moves) {
        // Where the beam stands now, in or out of the blank the old range opened.
        if (psx_devices_unserviced_cycles() && !g_psx_guest_time_frozen)
            psx_devices_service_to_now();
        const int32_t since = (int32_t)interrupts_get_cycles_since_vblank();
        in_blank = since < 0 || (uint32_t)since < psx_video_timing_vblank().length;
    }
    s_x1 = x1 & 0xFFF;
    s_x2 = x2 & 0xFFF;
    s_y1 = y1 & 0x3FF;
    s_y2 = y2 & 0x3FF;
    if (moves) {
        move_vblank_edge((uint32_t)opens, in_blank);
        s_edge_line = (uint32_t)opens;
    }
    ++s_generation;
    replan();
}

// Shown from X1 to X2 (clipped to the line), blank elsewhere; the line is
// counted from where the reset range's display ends (X2 = C00h), so that the
// reset range's blank opens each line. No width at all is an endless blank.
PsxBlankSpan psx_video_timing_hblank(void)
{
    const uint32_t clocks = standard().video_clocks, line = g_psx_hblank_cycles;
    const uint32_t x2 = s_x2 < clocks ? s_x2 : clocks;
    if (x2 <= s_x1)
        return {0, line};
    const uint32_t shown = x2 - s_x1;
    if (shown >= clocks)
        return {0, 0};
    const uint32_t start = (x2 + clocks - kResetX2) % clocks;
    return {(uint32_t)((uint64_t)start * line / clocks), (uint32_t)((uint64_t)(clocks - shown) * line / clocks)};
}

// The blank opens at line Y2 (the VBlank edge) and closes at line Y1; a Y2
// much too far past the last line never opens it, a Y1 it never reaches
// never closes it. A Y2 that ends the display with the frame opens it at
// line 0, so Y1 0 leaves no blank.
PsxBlankSpan psx_video_timing_vblank(void)
{
    const uint32_t lines = g_psx_lines_per_frame, line = g_psx_hblank_cycles, frame = g_psx_vblank_cycles;
    const int32_t opens = blank_line(s_y2);
    if (opens < 0)
        return {0, 0};
    const uint32_t y2 = (uint32_t)opens;
    if (y2 != s_y2 && s_y1 == 0)
        return {0, 0};
    if (s_y1 == y2 || s_y1 >= lines)
        return {0, frame};
    const uint32_t n = s_y1 > y2 ? s_y1 - y2 : lines - y2 + s_y1;
    const uint64_t len = (uint64_t)n * line;
    return {0, len < frame ? (uint32_t)len : frame};
}

int psx_video_timing_vblank_irq(void) { return blank_line(s_y2) >= 0; }

}  // extern "C"
