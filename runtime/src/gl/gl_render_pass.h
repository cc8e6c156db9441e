#pragma once
// The OpenGL renderer's side of a render pass: a backup of everything in
// the pass rectangle that guest drawing can change (hi-res colour and
// stencil, raw VRAM, the CPU copy and the coherence bookkeeping), a write
// guard that journals or refuses VRAM writes outside the rectangle, and
// the restore, optionally verified by reading the rectangle back.
#include <cstdint>

// What the renderer saw when it would not open its side of a pass.
struct GLRenderPassBeginDiag {
    const char* reason;
    const char* resource;
    uint32_t status, fbo_status, gl_error_before, gl_error;
    int active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide, requested_w,
        requested_h, capture_w, capture_h, generation_x, generation_y, generation_w, generation_h;
};

// The CPU half of the journal (the rectangles and the CPU rows), kept by
// the render-pass policy above this renderer and registered here.
struct GlPassJournalHooks {
    // RENDER_PASS_VRAM_ALLOW 0, _JOURNAL 1 or _REFUSE 2 for the write, the
    // rectangle clamped (and widened for the last journal slot).
    int (*policy)(int px, int py, int pw, int ph, int can_journal, int* x, int* y, int* w, int* h);
    // Saves the CPU rows of the rectangle: the entry index, or -1.
    int (*add)(const uint16_t* vram, int x, int y, int w, int h);
    // Puts every entry back into vram newest first and empties the journal.
    void (*rollback)(uint16_t* vram);
    void (*clear)(void);
};

extern "C" {
void gl_renderer_pass_set_journal_hooks(const GlPassJournalHooks* hooks);

// 0 available, 1 no presenter, 2 busy.
uint32_t gl_renderer_stereo_unavailable(void);
uint32_t gl_renderer_local_view_unavailable(void);
uint32_t gl_renderer_local_pair_unavailable(void);
// The retired main pass: never available, never ready.
uint32_t gl_renderer_pass_unavailable(void);
int gl_renderer_pass_ready(void);
int gl_renderer_pass_begin(void);

// 1 when the pass is open (VRAM rectangle x, y, w, h).
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
// Ends a local view, keeping the drawn colour when keep; 0 when none is open.
int gl_renderer_local_view_end(int keep);
// 1 while a pass is open.
int gl_renderer_pass_open(void);

void gl_renderer_pass_begin_diag(GLRenderPassBeginDiag* out);
uint32_t gl_renderer_pass_leaks(void);
// 1 when the last restore was exact (or not verified).
int gl_renderer_pass_verify_vram(void);
// Colour framebuffers made for passes so far.
uint32_t gl_renderer_pass_allocs(void);
}
