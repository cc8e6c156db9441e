#pragma once
// The in-game menu provider interface: the table a menu provider (the
// game's own, or the launcher library's) fills, and the table of host
// operations the host frame loop hands it at attach and keeps valid until
// detach. Plain C, so a provider built apart from the runtime can use it.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PSX_MENU_PROVIDER_ABI = 2, PSX_MENU_HOST_ABI = 2 };

struct PsxHostVideoSettings {
    int fullscreen;
    int frame_generation;
    int renderer;
    int internal_resolution;
    int supersampling;
    int render_thread;
    int present_thread;
    int supersample_milli;
    int vsync;
};

struct OstrelLauncherCGameInfo;
struct OstrelLauncherCSettings;

// Restart bits of video_apply and launcher_settings_apply: 1 renderer,
// 2 resolution or supersampling, 4 thread layout; 0x80000000 a live change
// netplay does not allow.
struct PsxMenuHost {
    int abi_version;  // PSX_MENU_HOST_ABI
    int (*set_paused)(int paused);
    int (*netplay_active)(void);
    void (*video_get)(struct PsxHostVideoSettings* out);
    uint32_t (*video_apply)(const struct PsxHostVideoSettings* next);
    int (*mod_set)(const char* package, const char* feature, const char* option, const char* value);
    void (*reload_bindings)(void);
    void (*request_exit)(int how);  // 0 quit, 1 back to the launcher, 2 relaunch into the game
    int (*disc_count)(void);
    int (*disc_mounted)(void);
    const char* (*disc_path)(int disc);
    int (*disc_insert)(int disc);  // 0 posted, -1 no such disc, 3 not in this mode
    void (*launcher_game_info)(struct OstrelLauncherCGameInfo* out);
    void (*launcher_settings_get)(struct OstrelLauncherCSettings* out);
    uint32_t (*launcher_settings_apply)(const struct OstrelLauncherCSettings* settings);
    const char* assets_dir;
    int default_selection;  // 1 when the host chose the library's provider itself
    int (*state_slot_count)(void);
    int (*state_available)(void);
    int (*state_info)(int slot, int64_t* mtime);
    int (*state_thumb)(int slot, uint32_t* argb, int width, int height);
    int (*state_save)(int slot);
    int (*state_load)(int slot);
    int (*session_get)(int setting, int* out);
    int (*session_set)(int setting, int value);  // 0 refused, 1 applied, 2 applies with a quick restart
    int (*session_enabled)(int setting);
};

// Filled by the game code; the host never writes it.
struct PsxMenuProvider {
    int abi_version;  // PSX_MENU_PROVIDER_ABI
    const char* name;
    void* ctx;
    int (*attach)(void* ctx, void* window, void* gl_context, const struct PsxMenuHost* host);
    int (*event)(void* ctx, const void* event);
    int (*is_open)(void* ctx);
    void (*set_open)(void* ctx, int open);
    void (*draw)(void* ctx, int width, int height);
    void (*detach)(void* ctx);
};

#ifdef __cplusplus
}
#endif
