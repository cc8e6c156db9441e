#pragma once
// The OpenGL renderer in the session: the context attributes asked before a
// GL window exists, the renderer's own hidden window, and the choice of the
// renderer table (software when no GL context can be had).
#include "host_sdl.h"

// OpenGL ES 3.2 when PSX_GL_ES asks, else a 3.3 core profile; double
// buffered with 8 stencil bits. No other version is tried.
void configure_core_gl_context_attributes();
// A hidden GL window with those attributes; null on failure.
HostSdlWindow* session_gl_open_window();
// 1 with the OpenGL table active on a ready context on `win`; 0 with the
// software table active (the renderer printed why).
int session_gl_start(HostSdlWindow* win);
// SDL's video, the hidden window and session_gl_start on it.
int session_gl_begin();
// The hidden-OpenGL headless mode: SDL's video, a hidden validation window
// and session_gl_start on it. 1 after a line on stderr when SDL or the
// window cannot start (SDL is shut down); else -1 with *active telling
// whether the OpenGL table took the context.
int session_gl_begin_hidden(bool* active);
// Whether the renderer's own window still reports itself hidden.
bool session_gl_window_hidden();
// Tears the renderer and its window down (safe when never started).
void session_gl_stop();
// The bezel artwork chosen (relative paths from the executable's folder)
// into the active OpenGL renderer; stdout says which image or why none.
void session_gl_load_bezel(const char* argv0);
