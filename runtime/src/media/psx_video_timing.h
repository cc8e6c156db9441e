#pragma once
// The video standard (NTSC or PAL) and the timing derived from it, read by
// the root counters, the VBlank edge, the GPU and the host frame pacing.
#include <cstdint>

// The dot clock the root counters see: the system clock divided by 5.
constexpr uint32_t PSX_DOT_CLOCK_DIVISOR = 5;

extern "C" {
extern uint32_t g_psx_vblank_cycles;    // guest cycles per video frame
extern uint32_t g_psx_hblank_cycles;    // guest cycles per scan line
extern uint32_t g_psx_lines_per_frame;  // scan lines per frame

// 1 when the standard changed, 0 when it already was the requested one
// (pal is taken as a truth value).
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
// Goes up by one at every change of standard or display range.
uint32_t psx_video_timing_generation(void);

// The GPU's display ranges: GP1(06h) X1/X2 in video clocks from HSYNC,
// GP1(07h) Y1/Y2 in lines from VSYNC (GP1(00h) values until set). The set
// form (start-up, reset at power-on, state loads) only records them; the
// write form (the guest's GP1 commands) also moves the VBlank edge to the
// new Y2.
void psx_video_timing_set_display_range(uint32_t x1, uint32_t x2, uint32_t y1, uint32_t y2);
void psx_video_timing_write_display_range(uint32_t x1, uint32_t x2, uint32_t y1, uint32_t y2);

// The line the VBlank edge stands at. A guest's Y2 much too large leaves it
// where the last reachable Y2 put it, which the range alone cannot tell, so
// a state keeps it; restoring refuses a line no frame has (0 then).
uint32_t psx_video_timing_edge_line(void);
int psx_video_timing_edge_line_valid(uint32_t line);
int psx_video_timing_restore_edge_line(uint32_t line);

// A blank in guest cycles: it opens start cycles into its period and lasts
// length; length 0 is no blank, the whole period an endless one.
struct PsxBlankSpan {
    uint32_t start, length;
};
// Within each line, counted from the VBlank edge in whole lines.
PsxBlankSpan psx_video_timing_hblank(void);
// Within each frame, from the VBlank edge (start is always 0).
PsxBlankSpan psx_video_timing_vblank(void);
// 0 while Y2 lies much too far past the last line (16 lines or more): the
// VBlank interrupt does not come. A smaller overshoot ends the display with
// the frame and the edge stands at line 0.
int psx_video_timing_vblank_irq(void);
}
