#pragma once
// The wide target's backdrop stretch settings, the record of its last
// stretch and the triangles recovered for it, as the debug server reads
// and sets them (defined in gl_wide.cpp). Main thread.
#include <cstdint>

extern "C" {
// Stretch allowed (1 at start), percentage (0 automatic), and the
// backdrop phase gate's threshold (24) and mode (1).
extern int g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode;
// The last presented frame's stretch: mirror passes stretched, primitives,
// wide target current, its base column, width and offset.
extern int g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;

void gl_renderer_note_wide_triangle_recovery(int n);
uint64_t gl_renderer_wide_triangle_recovery_count(void);
}
