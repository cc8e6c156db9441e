#pragma once
// What each frame the render thread executes costs: its CPU time less the
// time it idled or swapped, and its GPU time from a time-elapsed query
// read back later without waiting. Published for the host's dynamic
// resolution as GlRthCosts (gl_dynres.h).
#include <cstdint>

// Measurement is switched on (gl_renderer_render_thread_measure).
int rthf_wanted();
// Main thread, at each frame boundary: whether to record a frame end.
int rthf_mark_frame_end();

// Render thread, from the executor: a record other than a frame end opens
// a measured frame when none is open and measurement is wanted.
void rthf_before_record();
// Render thread: the frame-end record.
void rthf_end();
// Render thread: it gave the context away, so the open frame's figures
// include another thread's work and are dropped.
void rthf_taint();
// Render thread: one swap took this long.
void rthf_note_swap(uint64_t ns);

// Main thread, after the render thread stopped, with the context current:
// pending GPU-timed frames are discarded and the queries deleted.
void rthf_reset();
