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
// Once per guest frame, at VBlank.
void gl_renderer_render_thread_frame_boundary(void);
// A JSON fragment without braces; the characters written.
int gl_renderer_render_thread_json(char* out, int cap);
}
