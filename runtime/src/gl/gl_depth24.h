#pragma once
// 24-bit display uploads of the OpenGL renderer: while the display shows
// 24-bit pixels the CPU copy of VRAM is the authority, frame-buffer sized
// transfers are not uploaded (their band is remembered), and the band is
// cleared on the GPU side when the display leaves 24-bit mode.

// 0 on the render thread while it replays; else the display's 24-bit mode.
int ctx_depth24();
// Brings the mode up to date; every VRAM entry point calls it first.
void depth24_upload_policy();
// 1 when, in 24-bit mode, a w x h transfer at (x, y) fills the frame buffer.
int depth24_is_fb_transfer(int x, int y, int w, int h);
void depth24_mark_scanout_band();
void depth24_clear_skipped_fb();
// The upload decision of a CPU-to-VRAM transfer already in the CPU copy:
// 1 when the caller is to queue its upload.
int depth24_transfer_uploads(int x, int y, int w, int h);
// A whole new VRAM (a loaded state): the hold and its band are dropped
// before the upload; after it, a 24-bit display takes the hold again with
// its scanout band marked.
void depth24_hold_drop();
void depth24_hold_resume();
extern int s_depth24_skip_up;
