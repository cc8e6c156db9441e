// The OpenGL renderer's table provider, in a unit of its own so a program
// may offer another (the GPU tests stand in their own tables).
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"

extern "C" const GpuRenderBackend* gl_backend_get(void) {
    return gl_renderer_render_thread_active() ? &GL_RT_BACKEND : &GL_BACKEND;
}
