#pragma once
// The OpenGL renderer on a render thread: GL_RT_BACKEND records the GPU
// core's calls into the render ring (gpu/render_thread) and the render
// thread, which then owns the GL context, runs them through GL_BACKEND.
// The main thread borrows the context for anything that needs an answer.
#include <cstdint>

#include "gpu/gpu_render_backend.h"

extern "C" {

// The recording table; its slots are set exactly where GL_BACKEND's are.
extern GpuRenderBackend GL_RT_BACKEND;

// 1 when the render thread runs (already or now); max_frames is clamped
// to 1..8 frames of lead. 0 when not eligible or the start failed.
int gl_renderer_render_thread_start(int max_frames);
void gl_renderer_render_thread_stop(void);
int gl_renderer_render_thread_active(void);
// Off the render thread: take the context (reason names the caller).
void gl_renderer_render_thread_sync(const char* reason);
// Once per guest frame, at VBlank.
void gl_renderer_render_thread_frame_boundary(void);
// A JSON fragment without braces; the characters written.
int gl_renderer_render_thread_json(char* out, int cap);
}

// Inside the renderer.
// 1: record the current operation (render thread running, caller is the
// main thread and does not hold the context).
int rth_record_mode();
// 1 on the render thread while it runs.
int rth_replaying();
// Records a present (31 VRAM, 32 wide) with the overlay images; 0 when
// the ring refused it (the context is then held: present directly).
int rth_record_present(int op, int n, const int* args);
// The overlays of the present being replayed on the render thread; null
// elsewhere, where the present hooks answer.
struct RthOverlays {
    int needs_present;
    const uint32_t* px[4];
    int w[4], h[4];
    float slide;
};
const RthOverlays* rth_overlays();
