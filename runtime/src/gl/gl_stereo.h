#pragma once
// The OpenGL renderer's stereo pair staging: each eye of a pair is copied
// out of the hi-res surface at the end of its pass into the staged pair;
// publishing flips it with the shown pair (gl_render_pass_diag.h holds the
// publish, park and report entries). And the stereo presentation switches.
#include <cstdint>

enum { GL_LOCAL_PAIR_OFF = 0, GL_LOCAL_PAIR_NATIVE = 1, GL_LOCAL_PAIR_WIDE = 2 };

extern "C" {
// Copies eye 0 or 1 of the open stereo or local-pair pass into the staged
// pair (when keep) and ends the pass. 1 when not keeping or when the copy
// was made; 0 with no pass open or a failed copy.
int gl_renderer_stereo_end(int eye, int keep);
void gl_renderer_stereo_stage_reset(void);
// Both staged eyes into rgba as w x 2h RGBA bytes (eye 0 in the first h
// rows), each scaled to w x h; rows in VRAM order.
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* rgba);
// 0 off, 1 side by side; above 1 refused.
int gl_renderer_stereo_set_presentation(int mode);
// GL_LOCAL_PAIR_OFF, _NATIVE or _WIDE.
int gl_renderer_local_pair_set_presentation(int layout);
int gl_renderer_local_pair_presentation_active(void);
// 0 off, 1 stereo side by side, 2 local-pair canvas.
int gl_renderer_stereo_presentation_mode(void);
}

// What the presenter asks the render-pass layer above: whether a pair of
// that guest cycle may still be shown now, and whether a headset session
// runs (its desktop mirror then picks the eyes).
struct GlStereoPresentHooks {
    int (*fresh)(uint64_t pair_cycle, uint64_t now_cycle, uint64_t vblank_cycles);
    int (*xr_session_running)(void);
};
void gl_stereo_set_present_hooks(const GlStereoPresentHooks* hooks);
