#pragma once
// What the OpenGL renderer's present asks of the layers above it: the
// overlay images and host drawing callbacks, the on-screen message queue,
// the scripted capture and the present cadence. The session registers them;
// an unset hook answers "nothing" (no image, no capture, no cadence owner).
#include <cstdint>

extern "C" {

struct GlPresentHooks {
    // Slot 0 message, 1 volume bar, 2 rewind strip, 3 host menu: ARGB words.
    int (*ov_image)(int slot, const uint32_t** px, int* w, int* h);
    float (*rewind_slide)(void);
    void (*hud_draw)(int w, int h);
    void (*overlay_draw)(int w, int h);
    void (*osd_present_done)(void);
    int (*osd_needs_present)(void);
    int (*capture_active)(void);
    int (*capture_wants_readback)(void);
    void (*capture_store_frame)(const uint8_t* rgb, int w, int h);
    int (*vsync_owns_cadence)(void);
    // The stall guard shared with the software presenter.
    int (*note_slow)(void);
    int (*vsync_disabled)(void);
    void (*disable_vsync)(void);
    // The host's overlay UI takes the input (display-rate pictures then stop).
    int (*ui_capture)(void);
};

void gl_present_set_hooks(const GlPresentHooks* hooks);
const GlPresentHooks& gl_present_hooks(void);
}
