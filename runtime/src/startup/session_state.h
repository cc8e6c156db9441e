#pragma once
// What the session's start steps settle and the later steps read: paths,
// the run's mode and the handles the shutdown releases.
#include <string>

#include "netplay/netplay_config.h"
#include "startup/command_line.h"
#include "startup/start_values.h"

struct SessionState {
    const StartCommandLine* cl = nullptr;
    StartValues* v = nullptr;
    const char* argv0 = "";
    std::string disc_path_str;  // the image mounted; empty: no disc
    std::string bios_path_str;
    std::string memcard_dir_str;
    bool capture = false;  // a scripted capture run
    bool headless = false;
    // The netplay configuration as the session settles it.
    PsxNetplayConfig net{};
};

// The renderer setting: 0 software, 1 OpenGL, 2 Vulkan.
extern int g_video_renderer;
extern int g_video_requested_scale;
extern bool g_gl_active, g_vk_active;
// The window width asked for (0: the default 640).
extern int g_video_win_w;
