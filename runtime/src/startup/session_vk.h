#pragma once
// The Vulkan renderer in the session: brought up on a game window made for
// Vulkan, shown with one blank frame and torn down again. Drawing with
// Vulkan is not in this build, so the session then presents the software
// picture in its usual window; a bring-up that fails leaves it there too.

// 1 when the renderer came up and went down cleanly; 0 when it could not
// be brought up (it printed why). Either way nothing of it is left.
int session_vk_probe(const char* title, int w, int h, bool hidden, int swap_interval);
