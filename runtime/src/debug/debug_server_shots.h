#pragma once
// The display ring's capture hook: the host frame calls it once per guest
// VBlank, after the debug poll and before the frame counter advances.

#include <cstdint>

extern "C" {
void debug_server_record_display_frame(void);
// As the server starts listening: the ring's block taken now where frames
// will be captured, its pages made present while the guest boots rather
// than faulted in by the first frames' copies.
void debug_server_display_ring_prepare(void);
// The native-wide picture of the current display as a PNG: null with its
// size, else the reason.
const char* write_wide_png(const char* path, int* out_w, int* out_h);
// 0x00RRGGBB pixels as an RGB PNG, written through a temporary: null, else
// the reason ("alloc failed" when the RGB copy cannot be had).
const char* debug_write_argb_png(const char* path, const uint32_t* argb, int w, int h);
// The smallest and largest frame held in the display ring (0, 0 when
// none), after the render thread's queued readbacks finished.
void debug_display_ring_span(uint32_t* oldest, uint32_t* newest);
}
