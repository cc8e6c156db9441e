#pragma once
// The main thread's copy of the render thread's wide surfaces
// (gl_rthmirror.cpp): which frame buffers have one and whether one is the
// current draw target, kept from the recorded operations so that the main
// thread answers without taking the context. Main thread only.

// A recorded wide configuration: a new width (or none) forgets the bases.
void rthm_wide_configure(int wide_w, int offset);
// A recorded target: current when the frame buffer has or gets a surface.
void rthm_wide_set_target(int base_x);
void rthm_wide_disable_target();
// 1 when base_x has a mirrored surface or one was free for it; 0 without a
// width, past the GL size limit at the mirrored scale, or with all four
// taken.
int rth_mirror_wide_for(int base_x);
// 1 when the width is set and base_x has a mirrored surface.
int rth_mirror_wide_present_ok(int base_x);
// 1 when a wide surface is the current draw target.
int rthm_wide_current();
int rthm_wide_width();
int rthm_wide_offset();
// The real state copied in (the context is held).
void rthm_wide_resync();
