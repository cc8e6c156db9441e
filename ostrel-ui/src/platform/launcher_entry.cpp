// The order of a run is fixed: the hand-off before any window, the commit
// before the settings save, and nothing committed on a profile hand-off.
// The model is large (fixed text buffers), so it lives on the heap.
#include "launcher_entry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "launcher_backend.h"
#include "launcher_dialogs.h"
#include "launcher_model.h"
#include "launcher_model_prep.h"
#include "launcher_model_saves.h"
#include "launcher_netplay_handoff.h"
#include "launcher_platform.h"
#include "launcher_settings_ini.h"
#include "launcher_support.h"
#include "launcher_theme.h"

namespace {

// Kept after the run returns so the host can ask for it through ostrel_launcher_relaunch_exe. Each
// run clears it first, so a quit never reports the program of an earlier relaunch.
char g_last_relaunch_exe[512];

constexpr int kDefaultW = 1100, kDefaultH = 880;
constexpr size_t kSizeFileCap = 64 * 1024;

// A decimal 200..16384 followed only by blanks and line ends; else 0.
int size_value(const char* s)
{
    // The limit is tested after each digit, so a long run of digits stops early and cannot
    // overflow: "16385" is refused at its last digit, when v goes from 1638 to 16385.
    long v = 0;
    const char* p = s;
    if (*p < '0' || *p > '9') return 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > 16384) return 0;
        ++p;
    }
    // "900\r" from a file with CRLF line ends still gives 900, while "900px" gives 0.
    for (; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
    return v >= 200 ? (int)v : 0;
}

// A prepared patched image wins over the plain ROM path. The pointer is into the model, so it is
// good only while the model lives.
const char* effective_rom(const LauncherModel* m)
{
    if (m->rom_patch_prepared_path[0]) return m->rom_patch_prepared_path;
    return m->rom_full;
}

// Both public entry points end here; a null `borrowed` means the launcher opens its own window.
// The return value is the code the host receives.
int run_launcher(SDL_Window* borrowed, const char* window_title, OstrelLauncherCSettings* io,
                 const OstrelLauncherCGameInfo* game, const char* assets_dir, const char* initial_rom,
                 char* out_rom_path, size_t out_len)
{
    g_last_relaunch_exe[0] = 0;
    if (launcher_file_picker_selftest()) return 2;
    // Zero or more is a final code and ends the run before a window or model exists; a negative
    // value means carry on to the launcher.
    const int handoff = launcher_netplay_handoff(game, io, initial_rom, out_rom_path, out_len);
    if (handoff >= 0) return handoff;
    launcher_boot_timing_mark("oui:run_window:enter");

    int w = kDefaultW, h = kDefaultH;
    char size_path[1024] = "";
    const bool own = borrowed == nullptr;
    // size_path stays empty for a borrowed window or a game without a config path, and that is
    // what skips the size save after the run.
    if (own && game && game->config_path && game->config_path[0] &&
        launcher_window_size_path(game->config_path, size_path, sizeof size_path))
        launcher_window_size_load(size_path, &w, &h);

    LauncherPlatform platform;
    const bool opened = own ? launcher_platform_open(&platform, window_title ? window_title : "Launcher", w, h)
                            : launcher_platform_open_on_window(&platform, borrowed);
    if (!opened) return 2;
    if (own && game) launcher_platform_set_icon(&platform, game->window_icon_path);
    // During a session the settings passed in `io` are used as they stand, not reloaded.
    if (io && !(game && game->in_session)) launcher_settings_load(io, game);

    std::unique_ptr<LauncherModel> model(new LauncherModel());
    LauncherModel* m = model.get();
    launcher_model_init(m, io, game, initial_rom);
    m->settings_saved_on_exit = launcher_settings_supported(game) != 0;
    if (const LauncherInputHooks* in = launcher_backend_input_hooks())
        if (in->load) in->load(m, game ? game->config_path : nullptr, game ? game->keybinds_path : nullptr);
    // Taken after the model and input bindings are loaded but before the user can change anything,
    // so the save below gets the starting values next to the committed ones.
    const OstrelLauncherCSettings before = m->s;
    launcher_boot_timing_mark("oui:model+binds_ready");

    char assets[4096] = "";
    if (assets_dir && *assets_dir) {
        launcher_assets_dir_resolve(assets_dir, assets, sizeof assets);
        // Overrides that are already loaded are kept; otherwise they are read here, before the
        // theme for the game is filled in.
        if (!launcher_theme_game_overrides_loaded() && assets[0]) {
            char ini[4200];
            snprintf(ini, sizeof ini, "%s/theme_game.ini", assets);
            launcher_theme_load_game_overrides(ini);
        }
    }
    LauncherTheme theme;
    launcher_theme_for_game(&theme, game ? game->theme : nullptr);

    launcher_backend_set_assets_dir(assets);
    const LngAction action = launcher_backend_run(&platform, m, &theme);
    launcher_backend_set_assets_dir(nullptr);
    // The UI loop has ended, so a running import is polled from here every 10 ms, and the model is
    // not released until it finishes.
    while (m->dlc_importing) {
        launcher_model_poll_prepare_disc(m);
        usleep(10000);
    }
    // The struct itself stays alive until this function returns, because the unique_ptr owns it;
    // the fields read further down depend on that.
    launcher_model_release(m);
    // Runs before the close because it reads the size from the platform struct. It also runs for a
    // quit or a profile hand-off.
    if (own && size_path[0]) launcher_window_size_save(size_path, platform.logical_w, platform.logical_h);
    launcher_platform_close(&platform);
    launcher_boot_timing_mark("oui:platform_closed");

    if (m->profile_handoff) return 4;
    if (io) {
        launcher_model_commit(m, io);
        launcher_settings_save(io, &before, game);
    }
    // A quit still keeps the settings committed above, but the match details are wiped so the host
    // is not left with a pending netplay launch.
    if (action != LNG_ACTION_LAUNCH && action != LNG_ACTION_RELAUNCH) {
        if (io) memset(&io->netplay_launch, 0, sizeof io->netplay_launch);
        return 1;
    }
    // Filled for both launch and relaunch. With no ROM in the model it falls back to initial_rom,
    // then to an empty string.
    if (out_rom_path && out_len) {
        const char* rom = effective_rom(m);
        if (!rom[0]) rom = initial_rom ? initial_rom : "";
        snprintf(out_rom_path, out_len, "%s", rom);
    }
    if (action == LNG_ACTION_RELAUNCH) {
        if (m->relaunch_exe[0]) snprintf(g_last_relaunch_exe, sizeof g_last_relaunch_exe, "%s", m->relaunch_exe);
        return 3;
    }
    return 0;
}

}  // namespace

int ostrel_launcher_run_window(const char* window_title, OstrelLauncherCSettings* io,
                               const OstrelLauncherCGameInfo* game, const char* assets_dir, const char* initial_rom,
                               char* out_rom_path, size_t out_rom_path_len)
{
    return run_launcher(nullptr, window_title, io, game, assets_dir, initial_rom, out_rom_path, out_rom_path_len);
}

int ostrel_launcher_run_on_window(SDL_Window* window, const char* window_title, OstrelLauncherCSettings* io,
                                  const OstrelLauncherCGameInfo* game, const char* assets_dir,
                                  const char* initial_rom, char* out_rom_path, size_t out_rom_path_len)
{
    // Null has to be refused here, since run_launcher would take it as a request to open its own
    // window.
    if (!window) return 2;
    return run_launcher(window, window_title, io, game, assets_dir, initial_rom, out_rom_path, out_rom_path_len);
}

// The sense flips: preserve 1 passes false for quitting SDL, preserve 0 passes true.
void ostrel_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve == 0); }

void ostrel_launcher_set_window_hidden(int hidden) { launcher_platform_set_hidden_window(hidden != 0); }

// Returns 1 only when the latest run ended in a relaunch that named a program; otherwise returns 0
// and leaves `out` untouched.
int ostrel_launcher_relaunch_exe(char* out, size_t out_cap)
{
    if (!out || !out_cap || !g_last_relaunch_exe[0]) return 0;
    snprintf(out, out_cap, "%s", g_last_relaunch_exe);
    return 1;
}

int launcher_window_size_path(const char* config_path, char* out, size_t cap)
{
    if (!config_path || !*config_path || !out) return 0;
    size_t dir = 0;
    for (size_t i = 0; config_path[i]; ++i)
        if (config_path[i] == '/' || config_path[i] == '\\') dir = i + 1;
    // The file name takes 19 characters plus its terminator. For "cfg/game.ini" dir is 4, so cap
    // must be at least 24; a path without a separator gives the bare file name.
    if (cap < dir + 20) return 0;
    memcpy(out, config_path, dir);
    memcpy(out + dir, "launcher-window.ini", 20);
    return 1;
}

// The caller's width and height change only when both values are valid, so defaults set beforehand
// survive a missing, damaged or half-filled file.
void launcher_window_size_load(const char* path, int* width, int* height)
{
    if (!path || !width || !height) return;
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!lm_read_regular_file(path, kSizeFileCap, &data, &len)) {
        // A missing file is normal on a first run and stays silent; the message is for one that
        // exists but could not be read.
        if (access(path, F_OK) == 0)
            fprintf(stderr, "[launcher] %s: not a regular file of at most 64 KiB; keeping the default size\n", path);
        return;
    }
    int w = 0, h = 0;
    size_t at = 0;
    while (at < len) {
        size_t end = at;
        while (end < len && data[end] != '\n') ++end;
        char line[256];
        const size_t n = end - at < sizeof line - 1 ? end - at : sizeof line - 1;
        memcpy(line, data + at, n);
        line[n] = 0;
        // Lines of 256 bytes or more were cut to fit the buffer and are ignored, so a shortened
        // number is never taken. If a key repeats, its last line counts, even when that resets the
        // value to 0.
        if (end - at < sizeof line) {
            if (strncmp(line, "logical_width=", 14) == 0) w = size_value(line + 14);
            if (strncmp(line, "logical_height=", 15) == 0) h = size_value(line + 15);
        }
        at = end + 1;
    }
    free(data);
    if (w && h) {
        *width = w;
        *height = h;
    }
}

void launcher_window_size_save(const char* path, int width, int height)
{
    // The same 200 to 16384 range as size_value, so a size written here is accepted on the next
    // load.
    if (!path || !*path || width < 200 || width > 16384 || height < 200 || height > 16384) return;
    char text[160];
    const int n = snprintf(text, sizeof text, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                           width, height);
    lm_save_file(path, text, (size_t)n);
}
