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
// The deadline (rt_now_ns; 0 none) of the console frame the next submit
// queues; its slot then asks the present thread to sample when it showed.
void pt_note_deadline(uint64_t deadline_ns);
// Fences the frame in the current slot and queues it for at_ns (0: now).
void pt_swap_submit(uint64_t at_ns, uint64_t expire_ns);
// A slot's deadline and sample flag as last queued (the flag clears once
// the present thread has taken the slot).
uint64_t pt_slot_deadline(int slot);
int pt_slot_sample(int slot);
// The last sampled present: its deadline and the rt_now_ns() time its swap
// returned; 0 before any.
int pt_last_sampled_present(uint64_t* deadline_ns, uint64_t* shown_ns);
// The swap interval changed: the present thread applies it at its next present.
void pt_interval_changed();

extern "C" {

// Clamps slots to 2..4 and returns it.
int gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_present_thread_active(void);
// The host vblank period and the phase and sequence number of the last
// present-thread swap of a console frame with a deadline; 0 while the
// period is unknown.
int gl_renderer_native_present_phase(uint64_t* phase_ns, uint64_t* period_ns, uint64_t* seq);
// The "present_thread" JSON member; the characters written.
int gl_renderer_present_thread_json(char* out, int cap);
}
