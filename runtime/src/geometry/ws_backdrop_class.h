#pragma once
// Which GP0 primitive belongs to the native-wide backdrop layer that the
// renderers stretch into the margins (ws_backdrop_class.cpp): the frame's
// backdrop phase, explicit background tags, the debug gate and the
// native-wide backdrop switches. Main thread.
#include <cstdint>

extern "C" {
// The frame layout and a primitive as the decision sees them.
struct PsxPresentationWideLayout {
    int active, native_x, native_width, width, offset, view_shift, pad_left, pad_right, phase_backdrop,
        textured_edges;
};
struct PsxPresentationWidePrimitive {
    int hud_delta;
    uint8_t cancel_view_shift, tagged, world, background;
};

// Textured-edge stretch percentage for the renderers (0: automatic).
extern int g_ws_tex_edge_pct;

void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled(void);
// Native-wide is configured and its backdrop may be stretched (background
// tags in use, or the phase or flat backdrop on): the wide picture's centre
// is then drawn, not refreshed from the frame buffer.
int gpu_ws_background_requires_full_composite(void);
void gpu_ws_set_nw_textured_edges(int on, int scale_pct);
// The displayed guest width the native-wide picture widens (the local
// viewport's width while one is in force).
int gpu_ws_display_width(void);

// The native-wide frame as a renderer that presents the guest's
// primitives itself sees it; inactive (zeroes but for native_x and
// native_width) unless native-wide is active, neither split layout is in
// force and the wide width fits 1024.
void gpu_ws_presentation_layout(int native_x, int native_width, PsxPresentationWideLayout* out);
// How a renderer that re-draws the guest's primitives places the command
// whose first word came from source (word aligned, guest memory), words
// holding available words of it: its HUD shift and whether it is drawn
// without the view's scroll, and its tags. All zero unless native-wide is
// configured and the command draws.
void gpu_ws_presentation_primitive(uint32_t source, const uint32_t* words, int available,
                                   PsxPresentationWidePrimitive* out);
// The x extent of a command's words: 1 and the left edge and width, or 0
// for polylines, other opcodes and commands cut short.
int ws_presentation_bounds(const uint32_t* words, int count, int32_t* left, int32_t* width);

// Every GP0 command: the backdrop phase of a frame lasts until its first
// shaded polygon.
void ws_bg_phase_note(uint32_t op);
int ws_bg_phase_over(void);

// The current command is a fresh background-tagged packet.
int ws_nw_explicit_background(void);
// 0 not backdrop, 1 backdrop, 2 textured edge, on explicit inputs.
int psx_presentation_wide_backdrop(const PsxPresentationWideLayout* view, const PsxPresentationWidePrimitive* prim,
                                   int phase_over, uint32_t op);
// The same class for the command being executed.
int psx_ws_prim_in_backdrop(void);

// Every executed drawing command (op 0x20..0x7F, its words): in native-wide
// mode with a reveal, feeds the backdrop-extent evaluator (polygons and
// lines close the frame's backdrop run; untagged textured rectangles
// outside the backdrop class add to it).
void ws_note_backdrop(uint32_t op, const uint32_t* words);
}
