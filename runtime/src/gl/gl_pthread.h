#pragma once
// The OpenGL renderer's present thread: a shared context that copies
// finished slots to the window and swaps, so the drawing thread never
// blocks on the display. Requested before the render thread starts; the
// render thread's start and stop begin and end it.
#include <cstdint>

#include "gl/gl_api.h"

// Drawing-thread side, with the main context current.
int pt_begin();
void pt_end();
int pt_on();
// The current slot's framebuffer (made at the drawable size); 0 when off.
GLuint pt_target_fbo();
// Fences the frame in the current slot and queues it for at_ns (0: now).
void pt_swap_submit(uint64_t at_ns, uint64_t expire_ns);
// The swap interval changed: the present thread applies it at its next present.
void pt_interval_changed();

extern "C" {

// Clamps slots to 2..4 and returns it.
int gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_present_thread_active(void);
// The "present_thread" JSON member; the characters written.
int gl_renderer_present_thread_json(char* out, int cap);
}
