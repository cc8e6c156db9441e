#pragma once
// Hands the render-pass transaction the OpenGL renderer's side (pass
// surfaces, stereo staging and the write guard's CPU journal) while the
// session draws with OpenGL.
extern "C" {
// on 1: the OpenGL renderer hosts passes; 0: back to the CPU-side VRAM.
void render_pass_gl_attach(int on);
}
