// The launcher script of test builds: LNG_SCRIPT holds commands separated
// by ';' that run one per frame, after drawing and before presenting. They
// act on the model, push SDL input events, resize the window, wait, or save
// the drawn frame as a PNG. Release programs never link this unit, so the
// variable does nothing there; a test program calls launcher_debug_install.
#pragma once

#include "launcher_model.h"

struct LauncherPlatform;

// Registers the driver with the frame loop.
void launcher_debug_install(void);

void launcher_debug_init(void);
void launcher_debug_init_script(const char* text);
void launcher_debug_set_play_handler(int (*handler)(LauncherModel* m));
void launcher_debug_set_netplay_handler(int (*handler)(LauncherModel* m, const char* command));
bool launcher_debug_active(void);
void launcher_debug_step(LauncherPlatform* p, LauncherModel* m);
bool launcher_debug_step_pending(LauncherPlatform* p);
void launcher_debug_note_launch(void);
bool launcher_capture_png(const char* path, int w, int h);
