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
#include "launcher_capture.h"
#include "launcher_gl.h"
#include "launcher_model_content.h"
#include "launcher_model_extras.h"
#include "launcher_model_prep.h"
#include "launcher_model_host_cards.h"
#include "launcher_model_save_import.h"
#include "launcher_model_saves.h"
#include "launcher_model_seats.h"
#include "launcher_model_start.h"
#include "launcher_netplay_script.h"
#include "launcher_platform.h"
#include "lobby_state.h"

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

// Commands beyond this number are dropped when the script is split.
constexpr int kMaxCommands = 64;

// Owns the script's text; s_cmds points into it, so both are valid until the next
// launcher_debug_init_script.
char s_text[2048];
const char* s_cmds[kMaxCommands];
// s_index is the next command to run and s_wait the steps still to sit out. step() moves s_index
// on before it runs a command, so a command that must be repeated moves it back by one.
int s_count, s_index, s_wait;
// s_waiting_play holds the script between an accepted play and its launch. s_resume lets the
// script go on after a launch when the launcher is initialised again.
bool s_active, s_waiting_play, s_resume;
// driver_offer_play fills this only while it is empty; launcher_debug_set_play_handler always
// replaces it.
int (*s_play)(LauncherModel*);
int (*s_netplay)(LauncherModel*, const char*);
// Text of a single "text:" command beyond 255 bytes is cut here.
char s_text_buf[256];
// The made-up device id that the injected pad events carry; no controller is opened for it.
constexpr SDL_JoystickID kPadInstance = 42;

// Prefixes are passed with their colon, so "media:" does not match "media-key:" and the order of
// those branches does not matter.
bool starts(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Decimal with an optional sign; false when nothing or something else follows.
bool parse_int(const char* s, int* out, const char** rest = nullptr)
{
    char* end = nullptr;
    const long v = strtol(s, &end, 10);
    // A long may be wider than an int, so the range is checked before the cast. *out is written
    // only on success, which lets callers keep their defaults.
    if (end == s || v < -2147483647L - 1 || v > 2147483647L) return false;
    // With rest the caller judges what follows: "10,20" gives 10 and leaves rest at the comma.
    // Without it the whole string must be the number.
    if (rest)
        *rest = end;
    else if (*end)
        return false;
    *out = (int)v;
    return true;
}

// 0 is no valid SDL window id, so events without a window name none.
Uint32 window_id(LauncherPlatform* p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

// Press and release are queued in the same step, so the launcher sees a complete key stroke.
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
        // The event's 32 bytes need a terminator, which the memset provides, so 31 are left. With
        // 30 ASCII bytes and a two-byte character, the cut at 31 would fall on a continuation
        // byte; len drops to 30 and the character goes whole into the next event.
        size_t len = n - at < 31 ? n - at : 31;
        while (len > 0 && at + len < n && ((unsigned char)s_text_buf[at + len] & 0xC0) == 0x80) --len;
        // Only a run of stray continuation bytes gets here. Without the break the loop would never
        // advance; the rest of the text is dropped.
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

// The real pointer is moved only for a visible window, so that a query of the mouse position
// agrees with the queued events. The motion goes first, then press and release.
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

// One half of a click, or a move with the buttons as they are: enough for
// a drag across several frames.
void push_mouse(LauncherPlatform* p, int x, int y, int what)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id(p);
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    // what is 1 for press, -1 for release and 0 for a plain move. The motion above is sent in each
    // case, so a press always lands where the pointer already is.
    if (what == 0) return;
    memset(&e, 0, sizeof e);
    e.type = what > 0 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window_id(p);
    e.button.x = x;
    e.button.y = y;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = what > 0 ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    SDL_PushEvent(&e);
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

// The casts below would wrap silently; run_command checks the axis and value ranges before
// calling.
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

// Must list the same commands as the branches of run_command that do not test m. A model command
// added here would be consumed without a model and reported as unknown; a window command left out
// would stay queued until the model is back.
bool window_level(const char* c)
{
    return starts(c, "size:") || starts(c, "click:") || starts(c, "mouse-down:") || starts(c, "mouse-move:") ||
           starts(c, "mouse-up:") || starts(c, "key:") || starts(c, "text:") ||
           starts(c, "wait:") || starts(c, "shot:") || strcmp(c, "quit") == 0;
}

// The numbers are cast to LngView by the caller, so they must follow that enum. An unknown name
// gives -1, and the view then stays as it is.
int view_index(const char* name)
{
    static const struct {
        const char* name;
        int view;
    } kViews[] = {{"dashboard", 0}, {"settings", 1},     {"controller", 2},   {"netplay", 3},
                  {"mods", 4},      {"assist_tools", 5}, {"credits", 6},      {"lobby", 7},
                  {"netplay_mode", 8}, {"netplay_signin", 9}, {"custom_content", 10}};
    for (const auto& v : kViews)
        if (strcmp(v.name, name) == 0) return v.view;
    return -1;
}

// A save file: through the host's converter when there is one (a preview
// for the selected source), else over the battery save.
void import_save(LauncherModel* m, const char* path)
{
    if (!m->save_imports) {
        launcher_model_import_sram(m, path);
        return;
    }
    launcher_model_save_import_preview(m, m->rom_source_selected, path);
    // The preview's outcome is read from the model: a request value other than 1 counts as
    // refused.
    if (m->save_import_request != 1) fprintf(stderr, "[dbg] Save preview refused\n");
}

void system_file(LauncherModel* m, const char* arg)
{
    // The form is id|path, with an id of 1 to 63 bytes. Only the first bar splits, so the path may
    // contain more of them.
    const char* bar = strchr(arg, '|');
    const size_t id_len = bar ? (size_t)(bar - arg) : 0;
    if (!bar || id_len == 0 || id_len >= 64) {
        fprintf(stderr, "[dbg] Invalid system-file selection\n");
        return;
    }
    const std::string id(arg, id_len);
    if (!launcher_model_set_system_file(m, id.c_str(), bar + 1))
        fprintf(stderr, "[dbg] System file refused: %s\n", m->system_file_error[0] ? m->system_file_error : id.c_str());
}

// "option:value" on the selected feature of the mod provider.
void mod_option_command(LauncherModel* m, const char* arg)
{
    // The first colon splits, so the value may itself contain colons.
    const char* colon = strchr(arg, ':');
    if (!colon || colon - arg >= 96) return;
    const std::string option(arg, (size_t)(colon - arg));
    const OstrelLauncherCModProvider* p = m->mods;
    if (!p || !p->feature_get || !p->feature_set_option) return;
    OstrelLauncherCModFeature f;
    memset(&f, 0, sizeof f);
    // The || matters: feature_get has to fill f before its package and feature ids are used to set
    // the option.
    if (!p->feature_get(p->ctx, m->mod_selected, &f) ||
        !p->feature_set_option(p->ctx, f.package_id, f.id, option.c_str(), colon + 1))
        fprintf(stderr, "Launcher script: mod option rejected: %s\n", option.c_str());
}

// Runs one command; true ends the run.
bool run_command(LauncherPlatform* p, LauncherModel* m, const char* c)
{
    // Model commands test m first, so without a model they fall through to the window commands. A
    // number that fails to parse does not end the run; only a refused play, a refused netplay
    // command and quit do.
    int a = 0, b = 0;
    const char* rest = nullptr;
    if (m && starts(c, "media-key:")) {
        launcher_model_set_system_media_key_path(m, c + 10);
    } else if (m && starts(c, "dlcs:")) {
        std::string all = c + 5;
        // Holds the strings that ptrs points into. The array never moves, so the pointers stay
        // good until the import call below.
        std::string parts[64];
        const char* ptrs[64];
        size_t n = 0, at = 0;
        // "a|b" gives two paths. "a|" gives "a" and an empty one, because at may equal the size;
        // paths after the 64th are dropped.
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
        // The fields are slot, kind, read-only and path: "0,2,1,/tmp/card.bin" sets slot 0 to kind
        // 2, read-only. The path comes last and so may contain commas. Any check that fails drops
        // the command without a message.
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
            // Cleared before the view opens, so the netplay view does not start with a list marked
            // as fresh.
            if (v == LNG_VIEW_NETPLAY) m->netplay_list_fresh = 0;
            launcher_model_set_view(m, (LngView)v);
        }
    } else if (m && strcmp(c, "play") == 0) {
        // Having no handler counts as a refusal too. It ends the run, since the commands that
        // follow a play rely on the launch.
        if (!s_play || !s_play(m)) {
            fprintf(stderr, "[dbg] Play refused by the normal launch gate\n");
            return true;
        }
        // The handler may accept without launching at once; step() then holds the script until the
        // launch comes or is called off.
        if (m->action != LNG_ACTION_LAUNCH) s_waiting_play = true;
        fprintf(stderr, "[dbg] Play requested through the normal button action\n");
    } else if (m && starts(c, "netplay:")) {
        const int r = s_netplay ? s_netplay(m, c) : -1;
        // Not done yet: going back by one makes the next step run this same line again. There is
        // no limit on the number of tries.
        if (r == 0) {
            --s_index;
        } else if (r < 0) {
            fprintf(stderr, "[dbg] netplay command refused: %s\n", c);
            return true;
        }
    } else if (m && starts(c, "mod-select:")) {
        if (parse_int(c + 11, &a)) m->mod_selected = a;
    } else if (m && starts(c, "mod-option:")) {
        mod_option_command(m, c + 11);
    } else if (m && starts(c, "resource-import:")) {
        const char* colon = strchr(c + 16, ':');
        const OstrelLauncherCModProvider* mp = m->mods;
        OstrelLauncherCModFeature f;
        memset(&f, 0, sizeof f);
        // The resource name ends at the first colon, so a path such as C:/pack.bin keeps its own.
        // The feature is the one chosen earlier with mod-select.
        if (colon && colon - (c + 16) < 96 && mp && mp->feature_get && mp->feature_get(mp->ctx, m->mod_selected, &f)) {
            const std::string resource(c + 16, (size_t)(colon - (c + 16)));
            launcher_model_import_mod_resource(m, f.package_id, f.id, resource.c_str(), colon + 1);
        }
    } else if (m && starts(c, "content-import:")) {
        const char* type = c + 15;
        const char* bar1 = strchr(type, '|');
        const char* bar2 = bar1 ? strchr(bar1 + 1, '|') : nullptr;
        // Three fields need two bars, otherwise the command is dropped silently. The last field
        // keeps any further bars.
        if (bar2) {
            const std::string id(type, (size_t)(bar1 - type)), path(bar1 + 1, (size_t)(bar2 - bar1 - 1));
            launcher_model_set_view(m, LNG_VIEW_CUSTOM_CONTENT);
            launcher_model_custom_content_import(m, id.c_str(), path.c_str(), bar2 + 1);
        }
    } else if (m && strcmp(c, "content-submit") == 0) {
        launcher_model_custom_content_review_submit(m);
    } else if (m && strcmp(c, "content-cancel") == 0) {
        launcher_model_custom_content_review_cancel(m);
    } else if (m && strcmp(c, "wait-ready") == 0) {
        // Repeats itself each step until neither setup nor a content import is busy.
        if (m->setup_preparing || launcher_model_custom_content_busy(m)) --s_index;
    } else if (m && starts(c, "import-save:")) {
        import_save(m, c + 12);
    } else if (m && starts(c, "import-save-source:")) {
        // The source cannot change while a confirmation is open, so the confirmed import stays
        // with the source it was requested for.
        if (parse_int(c + 19, &a) && a >= 0 && a < launcher_model_rom_source_count(m) && a < 8 &&
            !m->save_import_confirm_open)
            m->rom_source_selected = a;
        else
            fprintf(stderr, "[dbg] Save source selection refused\n");
    } else if (m && starts(c, "import-save-file:")) {
        if (!parse_int(c + 17, &a) || !launcher_model_save_import_select_file(m, m->rom_source_selected, a))
            fprintf(stderr, "[dbg] Save file selection refused\n");
    } else if (m && strcmp(c, "import-save-review") == 0) {
        if (!launcher_model_save_import_request_confirm(m, m->rom_source_selected))
            fprintf(stderr, "[dbg] Save import review refused\n");
    } else if (m && strcmp(c, "import-save-confirm") == 0) {
        // Makes the request itself before confirming, so the script need not run
        // import-save-review first. A refused request stops the || before anything is confirmed.
        if (!launcher_model_save_import_request_confirm(m, m->rom_source_selected) ||
            !launcher_model_save_import_confirm(m, m->rom_source_selected))
            fprintf(stderr, "[dbg] Save import confirmation refused\n");
    } else if (m && strcmp(c, "import-save-cancel") == 0) {
        launcher_model_save_import_cancel(m);
    } else if (m && starts(c, "system-file:")) {
        system_file(m, c + 12);
    } else if (m && starts(c, "cardtab:")) {
        if (parse_int(c + 8, &a)) launcher_model_set_card_tab(m, a);
    } else if (m && starts(c, "player:")) {
        // Out-of-range players are clamped, not refused: "player:9" selects 7.
        if (parse_int(c + 7, &a)) m->cfg_player = clampi(a, 0, 7);
    } else if (m && starts(c, "tab:")) {
        if (parse_int(c + 4, &a)) launcher_model_set_player_tab(m, a);
    } else if (m && starts(c, "capbtn:")) {
        if (parse_int(c + 7, &a)) launcher_model_begin_capture(m, a);
    } else if (m && starts(c, "cappad:")) {
        if (parse_int(c + 7, &a, &rest)) {
            // Begins the capture first and picks slot 1 only if that really started: "cappad:3,1"
            // captures input 3 into slot 1, while "cappad:3" leaves the slot as the model set it.
            launcher_model_begin_pad_capture(m, a);
            if (*rest == ',' && parse_int(rest + 1, &b) && b == 1 && m->capturing) m->capture_slot = 1;
        }
    } else if (m && starts(c, "caphk:")) {
        if (parse_int(c + 6, &a)) launcher_model_begin_hk_capture(m, a);
    } else if (m && starts(c, "capassist:")) {
        if (parse_int(c + 10, &a, &rest) && *rest == ',' && parse_int(rest + 1, &b))
            launcher_model_begin_assist_capture(m, a, b != 0);
    } else if (m && starts(c, "start:")) {
        if (parse_int(c + 6, &a)) launcher_model_select_start(m, a);
    } else if (m && starts(c, "disc:")) {
        if (parse_int(c + 5, &a)) launcher_model_select_disc(m, a);
    } else if (m && starts(c, "padbutton:")) {
        // Checked here because push_pad_button narrows the number to a byte.
        if (parse_int(c + 10, &a) && a >= 0 && a <= 31) push_pad_button(a);
    } else if (m && starts(c, "padaxis:")) {
        if (parse_int(c + 8, &a, &rest) && *rest == ',' && parse_int(rest + 1, &b) && a >= 0 && a <= 5 &&
            b >= -32768 && b <= 32767)
            push_pad_axis(a, b);
    } else if (starts(c, "size:")) {
        // Takes the form "size:1280x720". A borrowed window belongs to the caller and is not
        // resized. The metrics are read again at once, so a following "shot:" uses the new pixel
        // size.
        if (parse_int(c + 5, &a, &rest) && (*rest == 'x' || *rest == 'X') && parse_int(rest + 1, &b) && a > 0 &&
            b > 0 && p && p->window && !p->borrowed_window) {
            SDL_SetWindowSize(p->window, a, b);
            launcher_platform_refresh_metrics(p);
        }
    } else if (starts(c, "click:")) {
        int button = 1;
        if (parse_int(c + 6, &a, &rest) && *rest == ',' && parse_int(rest + 1, &b, &rest)) {
            // "100,200" clicks the left button and "100,200,3" the right one; "100,200z" leaves
            // text over and is ignored.
            bool ok = *rest == 0;
            if (*rest == ',') ok = parse_int(rest + 1, &button);
            if (ok && button >= 1 && button <= 5) push_click(p, a, b, button);
        }
    } else if (starts(c, "mouse-down:") || starts(c, "mouse-move:") || starts(c, "mouse-up:")) {
        const int what = starts(c, "mouse-down:") ? 1 : starts(c, "mouse-up:") ? -1 : 0;
        // The prefix that matched contains a colon, so strchr cannot return null here.
        const char* args = strchr(c, ':') + 1;
        if (parse_int(args, &a, &rest) && *rest == ',' && parse_int(rest + 1, &b)) push_mouse(p, a, b, what);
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
        // "wait:3" makes the next three steps do nothing but count down; the fourth runs the next
        // command. Zero and negative counts are ignored.
        if (parse_int(c + 5, &a) && a > 0) s_wait = a;
    } else if (starts(c, "shot:")) {
        // Uses the pixel size, not the logical one, since the picture is read from the
        // framebuffer.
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
    // Once the model has an action to carry out, the script stands still, so that no command
    // changes the model while it is on its way to a launch or quit.
    if (!s_active || (m && m->action != LNG_ACTION_NONE)) return false;
    if (s_waiting_play) {
        // The play was accepted but is no longer announced, so its preparation failed and the run
        // ends. Without a model this cannot be asked, and the script goes on waiting.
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
    // A used-up script ends the run, one step after its last command. A closing "wait:" therefore
    // keeps the launcher open for that many steps more.
    if (s_index >= s_count) return true;
    const char* c = s_cmds[s_index];
    // Returns before the index moves, so the command stays queued until a model is there again.
    if (!m && !window_level(c)) return false;
    ++s_index;
    return run_command(p, m, c);
}

void driver_init() { launcher_debug_init(); }

void driver_step(LauncherPlatform* p, LauncherModel* m) { launcher_debug_step(p, m); }

void driver_offer_play(int (*play)(LauncherModel*))
{
    // A handler the program has set itself takes precedence over the offered one.
    if (!s_play) s_play = play;
}

bool driver_step_pending(LauncherPlatform* p) { return launcher_debug_step_pending(p); }

void driver_init_script(const char* text) { launcher_debug_init_script(text); }

// The backend is given this table's address, which is why it has static storage.
const LauncherFrameDriver kDriver = {driver_init, driver_step, driver_offer_play, driver_step_pending,
                                     driver_init_script};

void png_sink(void* ctx, void* data, int size)
{
    // Appends, so the picture comes out right however many pieces the writer delivers.
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), (size_t)size);
}

}  // namespace

void launcher_debug_install(void)
{
    // Installing only registers the driver; nothing runs until an init finds a script.
    launcher_backend_set_frame_driver(&kDriver);
    np_set_launch_note([](const OstrelLauncherCNetplayLaunch* l) {
        // Tested when the launch happens, not when the note is installed, so runs without a script
        // print nothing.
        if (s_active)
            fprintf(stderr, "[dbg] netplay-launch delay=%d slot=%d enabled=%d\n", l->input_delay, l->local_slot,
                    l->enabled);
    });
    // The netplay commands come with the script, so only test programs
    // have them; a program may still put its own handler in their place.
    if (!s_netplay) s_netplay = np_debug_lan_command;
}

void launcher_debug_init(void)
{
    // The launcher is initialised again after a launch; reading LNG_SCRIPT anew would start the
    // script over. The flag works once, and s_index still points at the command after the launch.
    if (s_resume) {
        s_resume = false;
        return;
    }
    const char* v = getenv("LNG_SCRIPT");
    launcher_debug_init_script(v ? v : "");
}

// Starts from scratch and drops any run in progress, a pending resume included. Null or empty text
// leaves the script inactive, and the steps then do nothing.
void launcher_debug_init_script(const char* text)
{
    s_count = s_index = s_wait = 0;
    s_active = s_waiting_play = s_resume = false;
    // A private copy, because strtok_r writes terminators into the text it splits. Anything past
    // 2047 bytes is cut off.
    snprintf(s_text, sizeof s_text, "%s", text ? text : "");
    char* save = nullptr;
    // "view:mods; wait:5;;quit" gives three commands: strtok_r skips the empty piece and the loop
    // below drops leading spaces. A semicolon therefore cannot be part of an argument.
    for (char* piece = strtok_r(s_text, ";", &save); piece && s_count < kMaxCommands;
         piece = strtok_r(nullptr, ";", &save)) {
        while (*piece == ' ') ++piece;
        if (*piece) s_cmds[s_count++] = piece;
    }
    s_active = s_count > 0;
    if (s_active) fprintf(stderr, "[dbg] script: %d commands\n", s_count);
}

// Replaces the current handler; passing null empties the slot, so that a later offer can fill it.
void launcher_debug_set_play_handler(int (*handler)(LauncherModel* m)) { s_play = handler; }

void launcher_debug_set_netplay_handler(int (*handler)(LauncherModel* m, const char* command))
{
    s_netplay = handler;
}

bool launcher_debug_active(void) { return s_active; }

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m)
{
    if (!m) return;
    // The end of the run is passed on as a normal quit action of the model.
    if (step(p, m)) m->action = LNG_ACTION_QUIT;
    if (m->action == LNG_ACTION_LAUNCH) {
        // The launch that this command would wait for has just happened. Left in place, it would
        // run after the resume and wait for another start.
        if (s_index < s_count && strcmp(s_cmds[s_index], "netplay:wait-start") == 0) ++s_index;
        launcher_debug_note_launch();
    }
}

// For the time when a modal job owns the model. There is no action to set then, so the end of the
// run goes back to the caller as true.
bool launcher_debug_step_pending(LauncherPlatform* p) { return step(p, nullptr); }

void launcher_debug_note_launch(void)
{
    if (!s_active) return;
    // The launch answers a waiting play, so the script can move on when it resumes.
    s_waiting_play = false;
    s_resume = true;
}

// Call with the launcher's context current, after drawing and before the swap, since the back
// buffer's content is undefined once it has been presented. Width and height are in pixels.
bool launcher_capture_png(const char* path, int w, int h)
{
    const LauncherGl* gl = launcher_gl();
    // 2^28 pixels make 1 GiB as RGBA; the product is formed in 64 bits so that it cannot wrap
    // before the comparison.
    if (!gl || !path || !*path || w <= 0 || h <= 0 || (long long)w * h > (1ll << 28)) return false;
    uint8_t* px = static_cast<uint8_t*>(malloc((size_t)w * (size_t)h * 4));
    if (!px) return false;
    // Rows are packed without padding, which the pixel arithmetic below relies on.
    gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->ReadBuffer(GL_BACK);
    gl->ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px);
    const size_t n = (size_t)w * (size_t)h;
    // Drops alpha in place. Source and target overlap at first, as pixel 1 moves from bytes 4-6 to
    // 3-5, hence memmove. Going forward works because the write position never overtakes the read
    // position.
    for (size_t i = 0; i < n; ++i) memmove(px + 3 * i, px + 4 * i, 3);
    const size_t row = (size_t)w * 3;
    std::string tmp(row, '\0');
    // GL delivers the bottom row first and PNG wants the top one, so rows are swapped in pairs.
    // With 5 rows, 0 and 4 then 1 and 3 change places and the middle one stays.
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* top = px + (size_t)y * row;
        uint8_t* bot = px + (size_t)(h - 1 - y) * row;
        memcpy(&tmp[0], top, row);
        memcpy(top, bot, row);
        memcpy(bot, tmp.data(), row);
    }
    std::string png;
    // Encodes to memory first, so a failed encode never touches the file at path.
    const bool encoded = stbi_write_png_to_func(png_sink, &png, w, h, 3, px, (int)row) != 0;
    free(px);
    const bool ok = encoded && lm_write_file_atomic(path, png.data(), png.size(), 0);
    if (ok)
        fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, w, h);
    else
        fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return ok;
}
