#include "launcher_handoff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bios_choice.h"
#include "disc_choice.h"
#include "frame/host_events.h"
#include "game_pages.h"
#include "input/controller_map.h"
#include "launcher_entry.h"
#include "psx_path_utf8.h"
#include "session_state.h"
#include "start_refuse.h"
#include "user_settings.h"

namespace fs = std::filesystem;

namespace {

LauncherWindowFn s_window = nullptr;
std::string s_chosen_disc;  // what --disc points at after a launch

std::string lower_trimmed(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    std::string out = s.substr(a, b - a);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

std::string trimmed(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// Copies text into a fixed field, always terminated; longer text is left
// out rather than cut (a cut path would name another file).
void put_text(char* field, size_t cap, const std::string& text)
{
    field[0] = 0;
    if (text.size() < cap) std::memcpy(field, text.c_str(), text.size() + 1);
}

std::string field_text(const char* field, size_t cap) { return std::string(field, strnlen(field, cap)); }

void fill_settings(OstrelLauncherCSettings& ls, const StartCommandLine& cl, const StartValues& v, const char* argv0)
{
    std::memset(&ls, 0, sizeof ls);
    ls.renderer = v.video_renderer;
    ls.fullscreen = g_fullscreen;
    ls.skip_launcher = v.skip_launcher_setting ? 1 : 0;
    ls.multitap_enabled = v.multitap_enabled ? 1 : 0;
    ls.multitap_analog = v.multitap_analog ? 1 : 0;
    for (int p = 0; p < 2; ++p) {
        ls.player_src[p] = launcher_source_from_device(v.player_device[p], true, true);
        ls.pad_mode[p] = v.player_mode[p];  // the launcher shows neGcon and analog hold
        ls.deadzone[p] = v.player_deadzone[p];
    }
    ls.memcard_enabled[0] = v.memcard1_enabled ? 1 : 0;
    ls.memcard_enabled[1] = v.memcard2_enabled ? 1 : 0;
    put_text(ls.memcard_path[0], sizeof ls.memcard_path[0], psx_path::utf8(v.memcard1_path));
    put_text(ls.memcard_path[1], sizeof ls.memcard_path[1], psx_path::utf8(v.memcard2_path));
    ls.disc_index = v.selected_disc_index;
    // The BIOS shown: the one asked for, else the remembered one, and only
    // when it still resolves to a file.
    fs::path bios;
    if (cl.bios_explicit && !cl.bios_path.empty()) bios = resolve_bios_path(cl.bios_path, argv0);
    else if (const fs::path remembered = read_cached_path(argv0, "bios.cfg"); !remembered.empty())
        bios = resolve_bios_path(psx_path::utf8(remembered), argv0);
    std::error_code ec;
    if (!bios.empty() && fs::exists(bios, ec)) {
        const fs::path canon = fs::weakly_canonical(bios, ec);
        put_text(ls.bios_path, sizeof ls.bios_path, psx_path::utf8(ec ? fs::absolute(bios, ec) : canon));
    }
}

// The launcher's choices into the start-up values and the settings record.
void apply_settings(const OstrelLauncherCSettings& ls, StartCommandLine& cl, StartValues& v,
                    TarnwheelV4::UserSettings& seed)
{
    if (ls.renderer >= 0 && ls.renderer <= 2) {
        v.video_renderer = ls.renderer;
        seed.has_renderer = true;
        seed.renderer = ls.renderer;
    }
    if (ls.fullscreen >= 0 && ls.fullscreen <= 2) {
        g_fullscreen = ls.fullscreen;
        seed.has_fullscreen = true;
        seed.fullscreen = ls.fullscreen;
    }
    v.skip_launcher_setting = ls.skip_launcher != 0;
    seed.has_skip_launcher = true;
    seed.skip_launcher = v.skip_launcher_setting;
    v.multitap_enabled = ls.multitap_enabled != 0;
    v.multitap_analog = ls.multitap_analog != 0;
    seed.has_multitap_enabled = seed.has_multitap_analog = true;
    seed.multitap_enabled = v.multitap_enabled;
    seed.multitap_analog = v.multitap_analog;
    for (int p = 0; p < 2; ++p) {
        if (!v.ctrl_lock_device)
            v.player_device[p] = launcher_device_from_source(ls.player_src[p], v.player_device[p], true, true);
        if (ls.pad_mode[p] >= 1 && ls.pad_mode[p] <= 4)
            v.player_mode[p] = v.ctrl_lock_mode ? v.ctrl_locked_mode[p] : ls.pad_mode[p];
        if (ls.deadzone[p] >= 0 && ls.deadzone[p] <= 32767) v.player_deadzone[p] = ls.deadzone[p];
        seed.has_p_device[p] = seed.has_p_mode[p] = seed.has_p_deadzone[p] = true;
        seed.p_device[p] = v.player_device[p];
        seed.p_mode[p] = v.player_mode[p];
        seed.p_deadzone[p] = v.player_deadzone[p];
    }
    v.memcard1_enabled = ls.memcard_enabled[0] != 0;
    v.memcard2_enabled = ls.memcard_enabled[1] != 0;
    seed.has_memcard1_enabled = seed.has_memcard2_enabled = true;
    seed.memcard1_enabled = v.memcard1_enabled;
    seed.memcard2_enabled = v.memcard2_enabled;
    const std::string card1 = field_text(ls.memcard_path[0], sizeof ls.memcard_path[0]);
    const std::string card2 = field_text(ls.memcard_path[1], sizeof ls.memcard_path[1]);
    if (!card1.empty()) {
        v.memcard1_path = fs::path(card1);
        seed.has_memcard1_path = true;
        seed.memcard1_path = v.memcard1_path;
    }
    if (!card2.empty()) {
        v.memcard2_path = fs::path(card2);
        seed.has_memcard2_path = true;
        seed.memcard2_path = v.memcard2_path;
    }
    // The BIOS text the player chose is kept verbatim; the session's BIOS
    // resolution judges it. A --bios on the command line still wins.
    const std::string bios = field_text(ls.bios_path, sizeof ls.bios_path);
    if (!cl.bios_from_cli) {
        cl.bios_path = bios;
        cl.bios_explicit = !bios.empty();
    }
    seed.has_bios_path = !bios.empty();
    seed.bios_path = fs::path(bios);
}

bool save_settings(const fs::path& path, const TarnwheelV4::UserSettings& seed)
{
    if (TarnwheelV4::save_user_settings(path, seed)) return true;
    std::fprintf(stderr, "tarnwheel: %s not written; the launcher's choices are not remembered\n",
                 psx_path::utf8(path).c_str());
    std::fflush(stderr);
    return false;
}

int run_window(const char* title, OstrelLauncherCSettings* ls, const OstrelLauncherCGameInfo* gi,
               const char* assets, const char* initial, char* out, size_t cap)
{
    if (s_window) return s_window(title, ls, gi, assets, initial, out, cap);
    // The real window shows the game pages in place of the shell's placeholders.
    game_pages_install();
    const int r = ostrel_launcher_run_window(title, ls, gi, assets, initial, out, cap);
    game_pages_uninstall();
    return r;
}

}  // namespace

void launcher_handoff_set_window(LauncherWindowFn fn) { s_window = fn; }

int launcher_source_from_device(const std::string& device, bool native_mouse, bool native_guncon)
{
    const std::string d = lower_trimmed(device);
    if (d.empty() || d == "none") return 0;
    if (d == "mouse") return native_mouse ? 3 : 0;
    if (d == "guncon") return native_guncon ? 4 : 0;
    if (d == "keyboard") return 1;
    return 2;
}

std::string launcher_device_from_source(int source, const std::string& previous_device, bool native_mouse,
                                        bool native_guncon)
{
    const std::string prev = lower_trimmed(previous_device);
    if (source == 4 && native_guncon) return "guncon";
    if (source == 3 && native_mouse) return "mouse";
    if ((source <= 0 || source == 4) && !native_guncon && prev == "guncon") return "guncon";
    if (source <= 0 || source == 3 || source == 4) return (!native_mouse && prev == "mouse") ? "mouse" : "none";
    if (source == 1) return "keyboard";
    if (launcher_source_from_device(previous_device, false, false) == 2) return trimmed(previous_device);
    return "gamepad";
}

bool launcher_handoff_wanted(const StartCommandLine& cl, const StartValues& v)
{
    if (cl.force_launcher) return true;
    // Any value, even "0", keeps the launcher away.
    return !std::getenv("PSX_NO_LAUNCHER") && !cl.force_no_launcher && !v.skip_launcher_setting;
}

int launcher_handoff_run(StartCommandLine& cl, StartValues& v, const char* argv0)
{
    return launcher_handoff_run_in(cl, v, argv0, fs::path(exe_dir_from_argv(argv0)));
}

int launcher_handoff_run_in(StartCommandLine& cl, StartValues& v, const char* argv0, const fs::path& folder)
{
    const fs::path settings_path = folder / "settings.toml";
    OstrelLauncherCSettings ls;
    OstrelLauncherCGameInfo gi;
    std::memset(&gi, 0, sizeof gi);
    std::vector<char> chosen(1024, 0);
    int result = -1;
    try {
        if (cl.disc_override_path && !cl.disc_override_path->empty()) {
            std::error_code ec;
            const fs::path d = normalize_disc_path_for_launch(fs::path(*cl.disc_override_path));
            if (!d.empty() && fs::exists(d, ec)) v.resolved_disc = d;
        }
        fill_settings(ls, cl, v, argv0);
        const std::string title = (v.game_name.empty() ? std::string("PSX") : v.game_name) + " - Launcher";
        // The record's identity; every other field stays zero, so what
        // depends on it is not offered.
        gi.name = v.game_name.empty() ? nullptr : v.game_name.c_str();
        gi.platform = "PLAYSTATION";
        gi.theme = "psx";
        const std::string assets = psx_path::utf8(folder);
        const std::string initial = psx_path::utf8(v.resolved_disc);
        ostrel_launcher_set_preserve_sdl(1);
        result = run_window(title.c_str(), &ls, &gi, assets.c_str(), initial.c_str(), chosen.data(), chosen.size());
    } catch (const std::exception& e) {
        return refuse_start("launcher", "Launcher failed", e.what());
    } catch (...) {
        return refuse_start("launcher", "Launcher failed", "the launcher stopped with an unknown error");
    }
    switch (result) {
    case 0:
    case 1: {
        TarnwheelV4::UserSettings seed = TarnwheelV4::load_user_settings(settings_path);
        if (seed.parse_error) seed = TarnwheelV4::UserSettings();  // a broken file was set aside before
        try {
            apply_settings(ls, cl, v, seed);
        } catch (const std::exception& e) {
            return refuse_start("launcher", "Launcher choices not applied", e.what());
        }
        if (result == 1) {
            save_settings(settings_path, seed);
            std::printf("tarnwheel: launcher closed; exiting.\n");
            std::fflush(stdout);
            return 0;
        }
        const std::string disc(chosen.data(), strnlen(chosen.data(), chosen.size()));
        if (!disc.empty()) {
            v.resolved_disc = fs::path(disc);
            s_chosen_disc = disc;
            cl.disc_override_path = &s_chosen_disc;
            seed.has_disc_path = true;
            seed.disc_path = v.resolved_disc;
        }
        save_settings(settings_path, seed);
        write_cached_path_in(folder, "bios.cfg", seed.has_bios_path ? seed.bios_path : fs::path());
        if (!v.resolved_disc.empty()) write_cached_path_in(folder, "disc.cfg", v.resolved_disc);
        return -1;
    }
    case 2:
        std::fprintf(stderr, "tarnwheel: the launcher window did not open; launcher skipped\n");
        std::fflush(stderr);
        return -1;
    case 3:
        return -1;
    case 4:
        // No regional catalogue is read in this build, so nothing is pending.
        std::fprintf(stderr, "tarnwheel: regional hand-off requested but no regional build is set up\n");
        std::fflush(stderr);
        return 1;
    default: {
        char why[96];
        std::snprintf(why, sizeof why, "the launcher ended with unknown result %d", result);
        return refuse_start("launcher", "Launcher failed", why);
    }
    }
}
