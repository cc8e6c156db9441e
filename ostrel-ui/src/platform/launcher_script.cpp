// One command per step; waits count frames. Without a model (a modal job
// owns it) only the window-level commands run and the rest stay queued.
// SDL2's text event carries its text inline (31 bytes), so a longer text
// goes out as several events split at UTF-8 boundaries.
#include "launcher_script.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <SDL.h>

#include "host/host_sdl_lib.h"
#include "launcher_backend.h"
#include "launcher_gl.h"
#include "launcher_model_extras.h"
#include "launcher_model_prep.h"
#include "launcher_model_saves.h"
#include "launcher_platform.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int kMaxCommands = 64;

char s_text[2048];
const char* s_cmds[kMaxCommands];
int s_count, s_index, s_wait;
bool s_active, s_waiting_play, s_resume;
int (*s_play)(LauncherModel*);
int (*s_netplay)(LauncherModel*, const char*);
char s_text_buf[256];
constexpr SDL_JoystickID kPadInstance = 42;

bool starts(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Decimal with an optional sign; false when nothing or something else follows.
bool parse_int(const char* s, int* out, const char** rest = nullptr)
{
    char* end = nullptr;
    const long v = strtol(s, &end, 10);
    if (end == s || v < -2147483647L - 1 || v > 2147483647L) return false;
    if (rest)
        *rest = end;
    else if (*end)
        return false;
    *out = (int)v;
    return true;
}

Uint32 window_id(LauncherPlatform* p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

void push_key(LauncherPlatform* p, SDL_Keycode key)
{
    SDL_Event e;
    for (int down = 1; down >= 0; --down) {
        memset(&e, 0, sizeof e);
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = window_id(p);
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        SDL_PushEvent(&e);
    }
}

void push_text(LauncherPlatform* p, const char* text)
{
    snprintf(s_text_buf, sizeof s_text_buf, "%s", text);
    const size_t n = strlen(s_text_buf);
    size_t at = 0;
    while (at < n) {
        size_t len = n - at < 31 ? n - at : 31;
        while (len > 0 && at + len < n && ((unsigned char)s_text_buf[at + len] & 0xC0) == 0x80) --len;
        if (len == 0) break;
        SDL_Event e;
        memset(&e, 0, sizeof e);
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window_id(p);
        memcpy(e.text.text, s_text_buf + at, len);
        SDL_PushEvent(&e);
        at += len;
    }
}

void push_click(LauncherPlatform* p, int x, int y, int button)
{
    if (p && p->window && !(SDL_GetWindowFlags(p->window) & SDL_WINDOW_HIDDEN)) SDL_WarpMouseInWindow(p->window, x, y);
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id(p);
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    for (int down = 1; down >= 0; --down) {
        memset(&e, 0, sizeof e);
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = window_id(p);
        e.button.x = x;
        e.button.y = y;
        e.button.button = (Uint8)button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        SDL_PushEvent(&e);
    }
}

void push_pad_button(int button)
{
    SDL_Event e;
    for (int down = 1; down >= 0; --down) {
        memset(&e, 0, sizeof e);
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.which = kPadInstance;
        e.cbutton.button = (Uint8)button;
        e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    }
}

void push_pad_axis(int axis, int value)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = kPadInstance;
    e.caxis.axis = (Uint8)axis;
    e.caxis.value = (Sint16)value;
    SDL_PushEvent(&e);
}

bool window_level(const char* c)
{
    return starts(c, "size:") || starts(c, "click:") || starts(c, "key:") || starts(c, "text:") ||
           starts(c, "wait:") || starts(c, "shot:") || strcmp(c, "quit") == 0;
}

int view_index(const char* name)
{
    static const struct {
        const char* name;
        int view;
    } kViews[] = {{"dashboard", 0}, {"settings", 1},     {"controller", 2},   {"netplay", 3},
                  {"mods", 4},      {"assist_tools", 5}, {"credits", 6},      {"lobby", 7},
                  {"netplay_mode", 8}, {"custom_content", 10}};
    for (const auto& v : kViews)
        if (strcmp(v.name, name) == 0) return v.view;
    return -1;
}

// Runs one command; true ends the run.
bool run_command(LauncherPlatform* p, LauncherModel* m, const char* c)
{
    int a = 0, b = 0;
    const char* rest = nullptr;
    if (m && starts(c, "media-key:")) {
        launcher_model_set_system_media_key_path(m, c + 10);
    } else if (m && starts(c, "dlcs:")) {
        std::string all = c + 5;
        std::string parts[64];
        const char* ptrs[64];
        size_t n = 0, at = 0;
        while (n < 64 && at <= all.size()) {
            size_t end = all.find('|', at);
            if (end == std::string::npos) end = all.size();
            parts[n] = all.substr(at, end - at);
            ptrs[n] = parts[n].c_str();
            ++n;
            at = end + 1;
        }
        launcher_model_import_dlcs(m, ptrs, n);
    } else if (m && starts(c, "media:")) {
        if (m->system_media_title) launcher_model_start_prepare_disc(m, c + 6);
    } else if (m && starts(c, "media-options:")) {
        if (parse_int(c + 14, &a) && m->system_media_advanced_set) m->system_media_advanced_set(a != 0);
    } else if (m && starts(c, "peripheral:")) {
        int slot = 0, kind = 0, ro = 0;
        const char* q = nullptr;
        if (parse_int(c + 11, &slot, &q) && *q == ',' && parse_int(q + 1, &kind, &q) && *q == ',' &&
            parse_int(q + 1, &ro, &q) && *q == ',' && slot >= 0 && slot < m->num_peripherals && m->peripherals &&
            strlen(q + 1) < 1024 && (ro == 0 || ro == 1)) {
            OstrelLauncherCPeripheralConfig cfg;
            memset(&cfg, 0, sizeof cfg);
            cfg.kind = kind;
            cfg.read_only = ro;
            snprintf(cfg.image_path, sizeof cfg.image_path, "%s", q + 1);
            if (!launcher_model_set_peripheral(m, slot, &cfg))
                fprintf(stderr, "[dbg] peripheral: %s\n", m->peripherals[slot].error);
        }
    } else if (m && starts(c, "dlc:")) {
        launcher_model_import_dlc(m, c + 4);
    } else if (m && starts(c, "view:")) {
        const int v = view_index(c + 5);
        if (v >= 0) {
            if (v == LNG_VIEW_NETPLAY) m->netplay_list_fresh = 0;
            launcher_model_set_view(m, (LngView)v);
        }
    } else if (m && strcmp(c, "play") == 0) {
        if (!s_play || !s_play(m)) {
            fprintf(stderr, "[dbg] Play refused by the normal launch gate\n");
            return true;
        }
        if (m->action != LNG_ACTION_LAUNCH) s_waiting_play = true;
        fprintf(stderr, "[dbg] Play requested through the normal button action\n");
    } else if (m && starts(c, "netplay:")) {
        const int r = s_netplay ? s_netplay(m, c) : -1;
        if (r == 0) {
            --s_index;
        } else if (r < 0) {
            fprintf(stderr, "[dbg] netplay command refused: %s\n", c);
            return true;
        }
    } else if (m && strcmp(c, "wait-ready") == 0) {
        if (m->setup_preparing || launcher_model_custom_content_busy(m)) --s_index;
    } else if (m && starts(c, "import-save:")) {
        launcher_model_import_sram(m, c + 12);
    } else if (m && starts(c, "player:")) {
        if (parse_int(c + 7, &a)) m->cfg_player = clampi(a, 0, 7);
    } else if (m && starts(c, "disc:")) {
        if (parse_int(c + 5, &a)) launcher_model_select_disc(m, a);
    } else if (m && starts(c, "padbutton:")) {
        if (parse_int(c + 10, &a) && a >= 0 && a <= 31) push_pad_button(a);
    } else if (m && starts(c, "padaxis:")) {
        if (parse_int(c + 8, &a, &rest) && *rest == ',' && parse_int(rest + 1, &b) && a >= 0 && a <= 5 &&
            b >= -32768 && b <= 32767)
            push_pad_axis(a, b);
    } else if (starts(c, "size:")) {
        if (parse_int(c + 5, &a, &rest) && (*rest == 'x' || *rest == 'X') && parse_int(rest + 1, &b) && a > 0 &&
            b > 0 && p && p->window && !p->borrowed_window) {
            SDL_SetWindowSize(p->window, a, b);
            launcher_platform_refresh_metrics(p);
        }
    } else if (starts(c, "click:")) {
        int button = 1;
        if (parse_int(c + 6, &a, &rest) && *rest == ',' && parse_int(rest + 1, &b, &rest)) {
            bool ok = *rest == 0;
            if (*rest == ',') ok = parse_int(rest + 1, &button);
            if (ok && button >= 1 && button <= 5) push_click(p, a, b, button);
        }
    } else if (starts(c, "key:")) {
        const char* name = c + 4;
        const SDL_Keycode k = strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
        if (k == SDLK_UNKNOWN)
            fprintf(stderr, "[dbg] unknown key: %s\n", name);
        else
            push_key(p, k);
    } else if (starts(c, "text:")) {
        push_text(p, c + 5);
    } else if (starts(c, "wait:")) {
        if (parse_int(c + 5, &a) && a > 0) s_wait = a;
    } else if (starts(c, "shot:")) {
        if (p) launcher_capture_png(c + 5, p->pixel_w, p->pixel_h);
    } else if (strcmp(c, "quit") == 0) {
        return true;
    } else {
        fprintf(stderr, "[dbg] unknown command: %s\n", c);
    }
    return false;
}

// The shared step; true when the run is to end.
bool step(LauncherPlatform* p, LauncherModel* m)
{
    if (!s_active || (m && m->action != LNG_ACTION_NONE)) return false;
    if (s_waiting_play) {
        if (m && !launcher_model_launch_announced(m)) {
            s_waiting_play = false;
            fprintf(stderr, "[dbg] Play preparation refused: %s\n", m->mod_status);
            return true;
        }
        return false;
    }
    if (s_wait > 0) {
        --s_wait;
        return false;
    }
    if (s_index >= s_count) return true;
    const char* c = s_cmds[s_index];
    if (!m && !window_level(c)) return false;
    ++s_index;
    return run_command(p, m, c);
}

void driver_init() { launcher_debug_init(); }

void driver_step(LauncherPlatform* p, LauncherModel* m) { launcher_debug_step(p, m); }

void driver_offer_play(int (*play)(LauncherModel*))
{
    if (!s_play) s_play = play;
}

bool driver_step_pending(LauncherPlatform* p) { return launcher_debug_step_pending(p); }

void driver_init_script(const char* text) { launcher_debug_init_script(text); }

const LauncherFrameDriver kDriver = {driver_init, driver_step, driver_offer_play, driver_step_pending,
                                     driver_init_script};

void png_sink(void* ctx, void* data, int size)
{
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), (size_t)size);
}

}  // namespace

void launcher_debug_install(void) { launcher_backend_set_frame_driver(&kDriver); }

void launcher_debug_init(void)
{
    if (s_resume) {
        s_resume = false;
        return;
    }
    const char* v = getenv("LNG_SCRIPT");
    launcher_debug_init_script(v ? v : "");
}

void launcher_debug_init_script(const char* text)
{
    s_count = s_index = s_wait = 0;
    s_active = s_waiting_play = s_resume = false;
    snprintf(s_text, sizeof s_text, "%s", text ? text : "");
    char* save = nullptr;
    for (char* piece = strtok_r(s_text, ";", &save); piece && s_count < kMaxCommands;
         piece = strtok_r(nullptr, ";", &save)) {
        while (*piece == ' ') ++piece;
        if (*piece) s_cmds[s_count++] = piece;
    }
    s_active = s_count > 0;
    if (s_active) fprintf(stderr, "[dbg] script: %d commands\n", s_count);
}

void launcher_debug_set_play_handler(int (*handler)(LauncherModel* m)) { s_play = handler; }

void launcher_debug_set_netplay_handler(int (*handler)(LauncherModel* m, const char* command))
{
    s_netplay = handler;
}

bool launcher_debug_active(void) { return s_active; }

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m)
{
    if (!m) return;
    if (step(p, m)) m->action = LNG_ACTION_QUIT;
    if (m->action == LNG_ACTION_LAUNCH) {
        if (s_index < s_count && strcmp(s_cmds[s_index], "netplay:wait-start") == 0) ++s_index;
        launcher_debug_note_launch();
    }
}

bool launcher_debug_step_pending(LauncherPlatform* p) { return step(p, nullptr); }

void launcher_debug_note_launch(void)
{
    if (!s_active) return;
    s_waiting_play = false;
    s_resume = true;
}

bool launcher_capture_png(const char* path, int w, int h)
{
    const LauncherGl* gl = launcher_gl();
    if (!gl || !path || !*path || w <= 0 || h <= 0 || (long long)w * h > (1ll << 28)) return false;
    uint8_t* px = static_cast<uint8_t*>(malloc((size_t)w * (size_t)h * 4));
    if (!px) return false;
    gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->ReadBuffer(GL_BACK);
    gl->ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px);
    const size_t n = (size_t)w * (size_t)h;
    for (size_t i = 0; i < n; ++i) memmove(px + 3 * i, px + 4 * i, 3);
    const size_t row = (size_t)w * 3;
    std::string tmp(row, '\0');
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* top = px + (size_t)y * row;
        uint8_t* bot = px + (size_t)(h - 1 - y) * row;
        memcpy(&tmp[0], top, row);
        memcpy(top, bot, row);
        memcpy(bot, tmp.data(), row);
    }
    std::string png;
    const bool encoded = stbi_write_png_to_func(png_sink, &png, w, h, 3, px, (int)row) != 0;
    free(px);
    const bool ok = encoded && lm_write_file_atomic(path, png.data(), png.size(), 0);
    if (ok)
        fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, w, h);
    else
        fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return ok;
}
