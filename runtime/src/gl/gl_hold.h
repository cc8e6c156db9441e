#pragma once
// The held picture of the OpenGL window: the last drawn present before its
// overlays, which the pause screens show again (gl_renderer_present_hold_last).
#include "gl/gl_api.h"

// How a plain VRAM present drew the window: enough to draw it again into
// the hold texture, identically, while its VRAM rectangle is unchanged.
struct GlHoldRecipe {
    GLuint tex;
    float tex_w, tex_h;
    int x, y, w, h, linear, lx, ly, lw, lh, src_scale, expand5;
    int ww, wh, clear;
    int scan_on, area_fast;
    float scan_strength, gamma;
    int vx0, vy0, vx1, vy1;  // the VRAM read (inclusive), a pixel of margin each side
};

// After a drawn present, before the overlays: a null recipe copies the
// window now; a recipe is kept instead, unless its rectangle was written
// between the previous present and this one (the copy is then cheaper
// than the redraw that writing would cost).
void hold_present_drawn(int ww, int wh, const GlHoldRecipe* recipe);
// Before a write to VRAM (x0, y0)-(x1, y1) inclusive: a kept recipe whose
// rectangle it meets is drawn into the hold texture first.
void hold_guard(int x0, int y0, int x1, int y1);
// A write (x0, y0)-(x1, y1) marked after the fact: a kept recipe it meets
// can no longer be drawn as it was, so the hold is dropped.
void hold_written(int x0, int y0, int x1, int y1);
void hold_invalidate();
// The held picture's texture, its storage size and the picture's size; 0
// when nothing is held. Draws a kept recipe first.
int hold_take(GLuint* tex, int* tw, int* th, int* w, int* h);
void hold_release();  // at shutdown, with the context current
// gl_present.cpp: draws a recipe's picture into the bound framebuffer with
// the settings it was made with.
void present_hold_redraw(const GlHoldRecipe& r);

// Counts since start: recipes kept, drawn later, dropped; copies made.
struct GlHoldCounts {
    unsigned long long kept, drawn, dropped, copied;
};
void hold_counts(GlHoldCounts* out);
// Tests: 0 copies the window after every present, as the reference path.
int hold_lazy_set(int on);
