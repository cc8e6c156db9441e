#pragma once
// The Vulkan renderer in the session: it comes up on a game window made
// for Vulkan, takes the drawing over from the software table and presents
// that window (frame/vk_window_present). A bring-up that fails leaves the
// session on the software renderer in its usual window.
#include "host_sdl.h"

// The game window with the renderer up and drawing, or null after one
// "tarnwheel: vulkan: " line saying why (nothing of it is left then).
HostSdlWindow* session_vk_open_window(const char* title, int w, int h, bool hidden, int swap_interval);
// Tears the renderer down at the session's end, before its window goes; a
// hung device is left alone (its teardown would wait on it).
void session_vk_stop(void);
