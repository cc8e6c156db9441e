#pragma once
// Native-wide projection correction and projective drawing of textured
// polygons (ws_projective.cpp). Vertices the GTE clamped at the screen
// limits get back their unclamped x from the precision records, and a
// textured polygon whose vertices reach past the limits or the near plane
// is drawn by the OpenGL renderer from the vertices' homogeneous
// projections, so geometry in the widened margins is neither clamped nor
// distorted. Main thread.
#include <cstdint>

struct PGXPProjection;
struct PSXProjectedVertex;

extern "C" {
// The correction switch; setting it restarts the corrected-vertex count
// and re-derives whether projections are tracked.
void psx_mod_set_native_wide_projection_correction(int enabled);
int gpu_native_wide_projection_correction(void);
// The switch, and the vertices corrected since it was set.
int gpu_ws_native_wide_projection_correction(uint64_t* vertices);
// Kept for the mod interface: near clipping needs no switch of its own.
void psx_mod_set_native_wide_near_clip(int enabled);
// Native-wide projective drawing can be used now: projections are tracked,
// the switch is on, native-wide is active with extra columns, and the
// OpenGL renderer is in use and takes projected triangles.
int gpu_ws_projective_enabled(void);
int gpu_ws_projective_clipping_supported(void);
// A vertex clamped to x -1024 or 1023 whose word at addr has a precise x
// beyond the clamp: 1 with that x in 16.16, counted; else 0.
int native_wide_projection_x(uint32_t addr, uint32_t word, int raw_x, int raw_y, int32_t* x16);
// The textured polygon in the GPU's command buffer: 1 when it was drawn
// projectively, 0 when the ordinary path must draw it.
int native_wide_projective_draw(void);

// The projected corners of a textured polygon (words of the command, its
// first word from source) under the drawing offset: the corner count (3 or
// 4) and whether any corner needs clipping; 0 at the first corner without
// a stored projection (*missing says which corner).
int ws_projective_corners(const uint32_t* words, uint32_t source, int32_t offset_x, int32_t offset_y,
                          PSXProjectedVertex out[4], int* needs_clip, int* missing);
// Where projective drawing counts its events ("vr.projective.packet", ...);
// the mod runtime registers its counters.
void ws_projective_set_counter_hook(void (*add)(const char* name, uint64_t delta));
}
