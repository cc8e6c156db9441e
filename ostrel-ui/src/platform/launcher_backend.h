// The launcher's frame loop. Until the pages exist it draws each frame
// cleared to the theme's background and ends on a window close or when
// something (the frame driver) sets the model's action.
#pragma once

#include "launcher_model.h"

struct LauncherPlatform;
struct LauncherTheme;

// Called once per frame after drawing and before presenting; the script
// driver of test builds registers here.
struct LauncherFrameDriver {
    void (*init)(void);
    void (*step)(LauncherPlatform* p, LauncherModel* m);
};
void launcher_backend_set_frame_driver(const LauncherFrameDriver* driver);

void launcher_backend_set_assets_dir(const char* dir);
const char* launcher_backend_assets_dir(void);
LngAction launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme);
