#include "launcher_handoff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <algorithm>
#include <cmath>

#include "bios_choice.h"
#include "psx_bios_registry.h"
#include "controllers/sio.h"
#include "frame/host_shortcuts.h"
#include "host_path.h"
#include "mod_services.h"
#include "player_settings.h"
#include "disc_choice.h"
#include "frame/host_events.h"
#include "frame/present_cadence.h"
#include "frame/sw_present.h"
#include "input/player_devices.h"
#include "player_settings_provider.h"
#include "player_startup_settings.h"
#include "player_switches.h"
#include "states/host_osd.h"
#include "game_pages.h"
#include "input/controller_map.h"
#include "host_sdl.h"
#include "launcher_console_profiles.h"
#include "launcher_entry.h"
#include "launcher_support.h"
#include "launcher_game_info.h"
#include "launcher_mod_provider.h"
#include "launcher_netplay.h"
#include "launcher_verify.h"
#include "machine/psx_crash.h"
#include "mods/mod_runtime.h"
#include "netplay/psx_lobby.h"
#include "netplay_session.h"
#include "projection_scale.h"
#include "psx_path_utf8.h"
#include "regional_launch.h"
#include "session_state.h"
#include "start_refuse.h"
#include "user_settings.h"

namespace fs = std::filesystem;

namespace {

LauncherWindowFn s_window = nullptr;
int (*s_sdl_start)(unsigned) = nullptr;
void (*s_before_handoff)(void) = nullptr;
std::string s_chosen_disc;  // what --disc points at after a launch

// Copies text into a fixed field, always terminated; longer text is left
// out rather than cut (a cut path would name another file).
void put_text(char* field, size_t cap, const std::string& text)
{
    field[0] = 0;
    if (text.size() < cap) std::memcpy(field, text.c_str(), text.size() + 1);
}

std::string field_text(const char* field, size_t cap) { return std::string(field, strnlen(field, cap)); }

bool generic_gamepad(const std::string& device)
{
    return device.empty() || device == "auto" || device == "gamepad" || device == "controller";
}

void fill_settings(OstrelLauncherCSettings& ls, const StartCommandLine& cl, const StartValues& v, const char* argv0,
                   const TarnwheelV4::UserSettings& seed)
{
    std::memset(&ls, 0, sizeof ls);
    ls.output_method = 2;
    ls.window_scale = std::clamp(g_video_win_w / 320, 1, 4);
    ls.fullscreen = g_fullscreen;
    const bool wide = g_video_aspect_num * 9 == g_video_aspect_den * 16;
    ls.widescreen = ls.widescreen_hud = wide ? 1 : 0;
    ls.aspect_index = g_video_aspect_num * 9 == g_video_aspect_den * 21 ? 2 : wide ? 1 : 0;
    ls.enable_audio = 1;
    ls.audio_freq = 44100;
    // The volume in force; at start-up the host took it from settings.toml.
    ls.volume = seed.has_volume ? seed.volume : host_volume_get();
    ls.skip_launcher = v.skip_launcher_setting ? 1 : 0;
    ls.window_width = seed.has_window_width ? seed.window_width : g_video_win_w;
    const int top = v.vulkan_offered ? 2 : 1;
    ls.renderer = v.video_renderer < 0 || v.video_renderer > top ? 1 : v.video_renderer;
    ls.render_thread = (seed.has_render_thread ? seed.render_thread : g_render_thread != 0) ? 1 : 0;
    ls.present_thread = (seed.has_present_thread ? seed.present_thread : g_present_thread != 0) ? 1 : 0;
    ls.frame_generation = seed.frame_generation ? 1 : 0;
    ls.vsync = psx_vsync_to_launcher(g_video_vsync);
    ls.frame_interp = seed.frame_interpolation ? 1 : 0;
    ls.frame_interp_fps = seed.frame_interpolation_fps;
    const int hotkeys[3] = {seed.hotkey_pad_rewind, seed.hotkey_pad_save_state_menu, seed.hotkey_pad_fast_forward};
    for (int k = 0; k < 3; ++k)
        ls.assist_pad_bind[k] = normalize_hotkey_pad_binding(hotkeys[k], title_pad_default(k));
    ls.assist_pad_bind[3] = normalize_hotkey_pad_binding(seed.hotkey_pad_fast_forward_toggle, 0);
    ls.assist_fast_forward_multiplier = (int)std::lround(seed.fast_forward_speed * 10);
    ls.fast_forward_toggle_mode = seed.fast_forward_toggle_mode ? 1 : 0;
    ls.auto_skip_fmv = seed.auto_skip_fmv ? 1 : 0;
    ls.turbo_loads = seed.turbo_loads ? 1 : 0;
    ls.multitap_enabled = v.multitap_enabled ? 1 : 0;
    ls.multitap_analog = v.multitap_analog ? 1 : 0;
    for (int p = 0; p < 2; ++p) {
        ls.player_src[p] = launcher_source_from_device(v.player_device[p], true, true);
        ls.pad_mode[p] = TarnwheelV4::launcher_pad_mode_to_launcher(v.player_mode[p], true, true);
        ls.deadzone[p] = (v.player_deadzone[p] * 100 + 16383) / 32767;  // percent
        const std::string dev = TarnwheelV4::trim_launcher_device(v.player_device[p]);
        if (ls.player_src[p] == 2 && !generic_gamepad(dev))
            put_text(ls.player_gamepad_guid[p], sizeof ls.player_gamepad_guid[p], dev);
    }
    ls.memcard_enabled[0] = v.memcard1_enabled ? 1 : -1;
    ls.memcard_enabled[1] = v.memcard2_enabled ? 1 : -1;
    const fs::path card1 = !v.memcard1_path.empty() ? v.memcard1_path : v.memcard_dir / "card1.mcd";
    const fs::path card2 = !v.memcard2_path.empty() ? v.memcard2_path : v.memcard_dir / "card2.mcd";
    put_text(ls.memcard_path[0], sizeof ls.memcard_path[0], psx_path::utf8(card1));
    put_text(ls.memcard_path[1], sizeof ls.memcard_path[1], psx_path::utf8(card2));
    ls.disc_index = v.selected_disc_index;
    ls.language_index = 0;
    for (size_t i = 0; i < v.lang_menu_options.size(); ++i)
        if (v.lang_menu_options[i].code == v.resolved_language) {
            ls.language_index = (int)i;
            break;
        }
    if (v.has_netplay_player_name)
        put_text(ls.netplay_player_name, sizeof ls.netplay_player_name, v.netplay_player_name);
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

// One port's choices: device, mode (a mod's override, then a lock, then the
// launcher) and deadzone.
void apply_port(const OstrelLauncherCSettings& ls, int p, StartValues& v, TarnwheelV4::UserSettings& seed)
{
    const int src = ls.player_src[p];
    const std::string guid = field_text(ls.player_gamepad_guid[p], sizeof ls.player_gamepad_guid[p]);
    v.player_instance[p] = src == 2 ? (uint32_t)ls.player_gamepad_instance[p] : 0;
    if (!v.ctrl_lock_device) {
        if (src == 4) v.player_device[p] = "guncon";
        else if (src == 3) v.player_device[p] = "mouse";
        else if (src == 1) v.player_device[p] = "keyboard";
        else if (src <= 0) v.player_device[p] = launcher_device_from_source(0, v.player_device[p], true, true);
        else if (!guid.empty()) v.player_device[p] = guid;
        else if (launcher_source_from_device(v.player_device[p], false, false) < 2) v.player_device[p] = "gamepad";
    }
    if (ls.pad_mode[p] >= 1 && ls.pad_mode[p] <= 4) {
        const int chosen = TarnwheelV4::launcher_pad_mode_from_launcher(ls.pad_mode[p], v.player_mode[p], true, true);
        v.player_mode[p] = TarnwheelV4::resolve_player_mode_after_launcher(
            chosen, v.ctrl_lock_mode, v.ctrl_locked_mode[p], g_mod_controller_mode_override[p]);
    }
    if (ls.deadzone[p] >= 0 && ls.deadzone[p] <= 100) v.player_deadzone[p] = ls.deadzone[p] * 32767 / 100;
    seed.has_p_device[p] = seed.has_p_mode[p] = seed.has_p_deadzone[p] = true;
    seed.p_device[p] = v.player_device[p];
    seed.p_mode[p] = v.player_mode[p];
    seed.p_deadzone[p] = v.player_deadzone[p];
}

// The launcher's choices into the start-up values and the settings record.
void apply_settings(const OstrelLauncherCSettings& ls, StartCommandLine& cl, StartValues& v,
                    TarnwheelV4::UserSettings& seed, const char* argv0)
{
    if (const std::string name = field_text(ls.netplay_player_name, sizeof ls.netplay_player_name); true) {
        seed.has_netplay_player_name = true;
        seed.netplay_player_name = name;
    }
    if (ls.fullscreen >= 0 && ls.fullscreen <= 2) {
        g_fullscreen = ls.fullscreen;
        seed.has_fullscreen = true;
        seed.fullscreen = ls.fullscreen;
    }
    v.skip_launcher_setting = ls.skip_launcher != 0;
    seed.has_skip_launcher = true;
    seed.skip_launcher = v.skip_launcher_setting;
    seed.has_aspect_ratio = true;
    seed.aspect_num = ls.aspect_index == 1 ? 16 : ls.aspect_index == 2 ? 21 : 4;
    seed.aspect_den = ls.aspect_index == 1 || ls.aspect_index == 2 ? 9 : 3;
    for (int p = 0; p < 2; ++p) apply_port(ls, p, v, seed);
    seed.has_deadzone = true;
    seed.deadzone = v.player_deadzone[0];
    if (ls.window_width > 0) {
        seed.has_window_width = true;
        seed.window_width = ls.window_width;
    }
    if (ls.renderer >= 0 && ls.renderer <= 2) {
        v.video_renderer = ls.renderer;
        v.renderer_chosen = true;
        seed.has_renderer = true;
        seed.renderer = ls.renderer;
    }
    seed.has_render_thread = seed.has_present_thread = seed.has_frame_generation = true;
    seed.render_thread = ls.render_thread != 0;
    seed.present_thread = ls.present_thread != 0;
    seed.frame_generation = ls.frame_generation != 0;
    if (ls.vsync >= 1 && ls.vsync <= 4) {
        g_video_vsync = psx_vsync_from_launcher(ls.vsync, g_video_vsync);
        seed.has_vsync = true;
        seed.vsync = g_video_vsync;
    }
    seed.has_frame_interpolation = seed.has_frame_interpolation_fps = true;
    seed.frame_interpolation = ls.frame_interp != 0;
    seed.frame_interpolation_fps = ls.frame_interp_fps;
    bool* const has_hotkey[3] = {&seed.has_hotkey_pad_rewind, &seed.has_hotkey_pad_save_state_menu,
                                 &seed.has_hotkey_pad_fast_forward};
    int* const hotkey[3] = {&seed.hotkey_pad_rewind, &seed.hotkey_pad_save_state_menu, &seed.hotkey_pad_fast_forward};
    for (int k = 0; k < 3; ++k) {
        *has_hotkey[k] = true;
        *hotkey[k] = normalize_hotkey_pad_binding(ls.assist_pad_bind[k], title_pad_default(k));
    }
    seed.has_hotkey_pad_fast_forward_toggle = true;
    seed.hotkey_pad_fast_forward_toggle = normalize_hotkey_pad_binding(ls.assist_pad_bind[3], 0);
    seed.has_fast_forward_speed = seed.has_fast_forward_mode = true;
    seed.fast_forward_speed = psx_fast_forward_preference(ls.assist_fast_forward_multiplier / 10.0);
    seed.fast_forward_toggle_mode = ls.fast_forward_toggle_mode != 0;
    // Kept for the launcher's own rows, but neither stored nor on.
    seed.auto_skip_fmv = ls.auto_skip_fmv != 0;
    seed.turbo_loads = ls.turbo_loads != 0;
    seed.has_auto_skip_fmv = seed.has_turbo_loads = false;
    if (ls.volume >= 0 && ls.volume <= 100) {
        host_volume_set(ls.volume);
        seed.has_volume = true;
        seed.volume = ls.volume;
    }
    // The BIOS as chosen: resolved and made absolute when it names a file,
    // else kept as the player wrote it; a --bios on the command line wins.
    const std::string bios = field_text(ls.bios_path, sizeof ls.bios_path);
    if (!bios.empty()) {
        const fs::path r = resolve_bios_path(bios, argv0);
        std::error_code ec;
        fs::path kept(bios);
        if (!r.empty() && fs::exists(r, ec)) {
            const fs::path canon = fs::weakly_canonical(r, ec);
            kept = ec ? fs::absolute(r, ec) : canon;
        }
        seed.has_bios_path = true;
        seed.bios_path = kept;
    } else {
        seed.has_bios_path = false;
        seed.bios_path.clear();
    }
    if (!cl.bios_from_cli) {
        cl.bios_explicit = seed.has_bios_path;
        // No choice: the built-in BIOS, named as the command line's default.
        cl.bios_path = seed.has_bios_path ? psx_path::utf8(seed.bios_path) : StartCommandLine().bios_path;
    }
    v.memcard1_enabled = ls.memcard_enabled[0] >= 1;
    v.memcard2_enabled = ls.memcard_enabled[1] >= 1;
    seed.has_memcard1_enabled = seed.has_memcard2_enabled = true;
    seed.memcard1_enabled = v.memcard1_enabled;
    seed.memcard2_enabled = v.memcard2_enabled;
    v.multitap_enabled = ls.multitap_enabled != 0;
    v.multitap_analog = ls.multitap_analog != 0 && !g_force_digital_pads;
    seed.has_multitap_enabled = seed.has_multitap_analog = true;
    seed.multitap_enabled = v.multitap_enabled;
    seed.multitap_analog = v.multitap_analog;
    apply_offline_pad_count(v.game_players);
    sio_set_multitap_analog(v.multitap_analog ? 1 : 0);
    if (!v.game_config_path.empty() && !g_force_digital_pads &&
        !TarnwheelV4::upsert_game_toml_controller_bool(v.game_config_path, "multitap_analog", v.multitap_analog))
        std::fprintf(stderr, "tarnwheel: %s not updated; the multitap analog choice is not remembered there\n",
                     psx_path::utf8(v.game_config_path).c_str());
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
    const int languages = (int)v.lang_menu_options.size();
    if (languages > 0 && ls.language_index >= 0 && ls.language_index < languages) {
        seed.has_language = true;
        seed.language = v.lang_menu_options[(size_t)ls.language_index].code;
    }
}

// A match set up in the launcher's lobby becomes this session's netplay.
void apply_netplay_launch(const OstrelLauncherCSettings& ls, StartCommandLine& cl, const StartValues& v)
{
    if (!ls.netplay_launch.enabled) {
        g_netplay_from_lobby = false;
        return;
    }
    PsxNetplayConfig& c = cl.net_cfg;
    launcher_netplay_fill(ls.netplay_launch, v.game_players, c);
    g_netplay_from_lobby = psx_lobby_handoff_active() == 0;
    std::printf("tarnwheel: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", c.local_slot,
                c.slot_count, (unsigned)c.occupied_mask, c.bind_hostport, c.peer_hostport, (unsigned)c.session_id);
    std::fflush(stdout);
}

// What a launch changes for this session besides the start-up values the
// records already carry. Frame generation and interpolation, automatic FMV
// skipping and turbo loads stay off for the session whatever is stored.
void apply_launch_to_session(const StartCommandLine& cl, StartValues& v, const TarnwheelV4::UserSettings& seed,
                             const char* argv0)
{
    // A stored scale the projection cannot use is left out; the
    // environment's, when valid, wins over the stored one.
    if (seed.has_fov_scale && psx_projection_scale_valid(seed.fov_scale)) g_fov_scale = seed.fov_scale;
    if (const char* e = std::getenv("PSX_GTE_FOV_SCALE")) {
        double fov = 0;
        if (psx_projection_scale_parse(e, &fov)) g_fov_scale = fov;
    }
    if (seed.has_low_latency_input) g_low_latency_input = seed.low_latency_input ? 1 : 0;
    if (seed.has_mouse_sensitivity) {
        g_mouse_sensitivity = seed.mouse_sensitivity;
        g_mouse_sensitivity_set = true;
    }
    if (seed.has_mouse_capture) {
        g_mouse_capture_wanted = seed.mouse_capture;
        g_mouse_capture_set = true;
    }
    if (seed.has_memcard_dir && !cl.cli_memcard_dir) v.memcard_dir = TarnwheelV4::anchor_on_exe_dir(argv0, seed.memcard_dir);
    g_render_thread = seed.render_thread ? 1 : 0;
    g_present_thread = seed.present_thread ? 1 : 0;
    g_frame_generation = 0;
    g_auto_skip_fmv = 0;
    g_turbo_loads_enabled = 0;
    if (seed.has_fast_boot) v.fast_boot = seed.fast_boot;
    if (seed.has_bios_hle) v.bios_hle = seed.bios_hle;
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = seed.frame_interpolation_fps;
    g_video_aspect_num = seed.aspect_num;
    g_video_aspect_den = seed.aspect_den;
    apply_player_hotkeys(seed);
    g_fast_forward_toggle_mode = seed.fast_forward_toggle_mode;
    if (seed.has_memcard1_path) v.memcard1_path = TarnwheelV4::anchor_card_path(argv0, seed.memcard1_path);
    if (seed.has_memcard2_path) v.memcard2_path = TarnwheelV4::anchor_card_path(argv0, seed.memcard2_path);
    if (seed.has_language) v.resolved_language = seed.language;
    if (seed.has_deadzone) v.resolved_deadzone = seed.deadzone;
    if (seed.has_window_width) g_video_win_w = seed.window_width;
}

// The game record the settings pages rely on: the PSX preset, then what this
// program decides (mods own some rows; the BIOS row exists only when a BIOS
// can be chosen or the built-in one is not allowed).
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

// SDL starts here, before the launcher, so the session that follows
// keeps the same SDL.
int start_sdl(unsigned flags)
{
    if (s_window) return s_sdl_start ? s_sdl_start(flags) : 0;
    return psx_sdl_init(flags);
}

}  // namespace

void launcher_handoff_set_window(LauncherWindowFn fn) { s_window = fn; }
void launcher_handoff_set_sdl_start(int (*fn)(unsigned flags)) { s_sdl_start = fn; }
void launcher_handoff_set_before_regional(void (*fn)(void)) { s_before_handoff = fn; }

void launcher_settings_store_configure(const StartValues& v, const fs::path& folder)
{
    player_settings_configure(folder / "settings.toml",
                              player_settings_baseline(v.fast_boot, v.bios_hle, v.bios_hle_keep_intro,
                                                       v.resolved_audio_buffer_ms, v.memcard_dir));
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
    launcher_boot_timing_mark("host:before_sdl_init");
    // Without SDL there is no launcher: start-up goes on as without one.
    if (start_sdl(HOST_SDL_VIDEO | HOST_SDL_GAMEPAD) != 0) return -1;
    launcher_boot_timing_mark("host:after_sdl_init");
    ostrel_launcher_set_preserve_sdl(1);
    const fs::path settings_path = folder / "settings.toml";
    OstrelLauncherCSettings ls;
    OstrelLauncherCGameInfo gi;
    std::memset(&gi, 0, sizeof gi);
    std::vector<char> chosen(1024, 0);
    // What settings.toml holds before the launcher; a broken file was set
    // aside at start-up, so it counts as empty here.
    TarnwheelV4::UserSettings seed = TarnwheelV4::load_user_settings(settings_path);
    if (seed.parse_error) seed = TarnwheelV4::UserSettings();
    int result = -1;
    try {
        if (cl.disc_override_path && !cl.disc_override_path->empty()) {
            std::error_code ec;
            const fs::path d = normalize_disc_path_for_launch(fs::path(*cl.disc_override_path));
            if (!d.empty() && fs::exists(d, ec)) v.resolved_disc = d;
        }
        launcher_settings_store_configure(v, folder);
        fill_settings(ls, cl, v, argv0, seed);
        const std::string title = (v.game_name.empty() ? std::string("PSX") : v.game_name) + " - Launcher";
        ae_oui_set_sidecar_paths(argv0);
        g_lnch_expected_serial = v.game_id;
        g_lnch_expected_crc = v.game_disc_crc;
        g_lnch_has_crc = v.game_has_disc_crc;
        g_lnch_argv0 = argv0;
        const std::string region = !v.game_region.empty() ? v.game_region : region_label_from_serial(v.game_id);
        std::vector<const char*> languages;
        for (const auto& lang : v.lang_menu_options) languages.push_back(lang.label.c_str());
        std::vector<std::string> roster_text;
        std::vector<OstrelLauncherCDisc> roster;
        if (v.game_discs.size() >= 2) {
            for (const fs::path& d : v.game_discs)
                roster_text.push_back(psx_path::utf8(normalize_disc_path_for_launch(d)));
            for (size_t i = 0; i < roster_text.size(); ++i)
                roster.push_back(OstrelLauncherCDisc{(int)i + 1, nullptr, roster_text[i].c_str()});
        }
        ae_fill_psx_launcher_game_info(&gi, v.game_name.empty() ? nullptr : v.game_name.c_str(),
                                       region.empty() ? nullptr : region.c_str(), v.game_players, false, false,
                                       v.vulkan_offered, v.ctrl_lock_mode, v.ctrl_lock_device, v.ctrl_locked_mode[0],
                                       languages.empty() ? nullptr : languages.data(), (int)languages.size(), 0);
        gi.discs = roster.empty() ? nullptr : roster.data();
        gi.num_discs = (int)roster.size();
        // The mods page drives the mod runtime once it has read its
        // catalog; the player settings pages follow what the mods offer.
        gi.mods = player_settings_provider(
            TarnwheelV4::mod_runtime_state().initialized ? mod_runtime_launcher_provider() : nullptr);
        const std::string assets = psx_path::utf8(folder);
        const std::string initial = psx_path::utf8(v.resolved_disc);
        launcher_boot_timing_mark("host:setup_checks_done");
        std::fill(chosen.begin(), chosen.end(), 0);
        launcher_boot_timing_mark("host:before_run_window");
        result = run_window(title.c_str(), &ls, &gi, assets.c_str(), initial.c_str(), chosen.data(), chosen.size());
        launcher_boot_timing_mark("host:after_run_window");
    } catch (const std::exception& e) {
        return refuse_start("launcher", "Launcher failed", e.what());
    } catch (...) {
        return refuse_start("launcher", "Launcher failed", "the launcher stopped with an unknown error");
    }
    switch (result) {
    case 0:
    case 1: {
        try {
            apply_settings(ls, cl, v, seed, argv0);
            if (result == 0) apply_netplay_launch(ls, cl, v);
            // Settings saved from the launcher's pages meanwhile are kept.
            player_settings_merge(seed);
            if (result == 0) {
                if (v.game_discs.size() >= 2 && ls.disc_index >= 1) {
                    v.selected_disc_index = ls.disc_index;
                    seed.has_disc_index = true;
                    seed.disc_index = ls.disc_index;
                }
                // The player settings take effect for this session.
                apply_extra_player_settings(seed, v.bios_hle_keep_intro, v.resolved_audio_buffer_ms);
                apply_launch_to_session(cl, v, seed, argv0);
            }
        } catch (const std::exception& e) {
            return refuse_start("launcher", "Launcher choices not applied", e.what());
        }
        if (result == 1) {
            save_settings(settings_path, seed);
            std::printf("tarnwheel: launcher closed; exiting.\n");
            std::fflush(stdout);
            psx_crash_trace_set_exit_origin("launcher_closed");
            return 0;
        }
        const std::string disc(chosen.data(), strnlen(chosen.data(), chosen.size()));
        if (!disc.empty()) {
            seed.has_disc_path = true;
            seed.disc_path = fs::path(disc);
        }
        write_cached_path_in(folder, "bios.cfg", seed.has_bios_path ? seed.bios_path : fs::path());
        // The disc to mount: a raw file its cue sheet owns becomes that
        // cue sheet (a path that cannot be prepared is kept as chosen).
        if (seed.has_disc_path && !seed.disc_path.empty()) {
            const fs::path d = normalize_disc_path_for_launch(seed.disc_path);
            if (!d.empty()) seed.disc_path = d;
            v.resolved_disc = seed.disc_path;
            if (!disc.empty()) {
                s_chosen_disc = psx_path::utf8(v.resolved_disc);
                cl.disc_override_path = &s_chosen_disc;
            }
            write_cached_path_in(folder, "disc.cfg", v.resolved_disc);
        }
        // Once more before the save: nothing the pages stored is lost.
        player_settings_merge(seed);
        save_settings(settings_path, seed);
        return -1;
    }
    case 2:
        std::fprintf(stderr, "tarnwheel: the launcher window did not open; launcher skipped\n");
        std::fflush(stderr);
        return -1;
    case 3:
        return -1;
    case 4:
        // The disc belongs to another regional build: it starts that build
        // and this process ends with the answer.
        if (s_before_handoff) s_before_handoff();
        host_sdl_quit();
        return TarnwheelV4::regional::handoff();
    default: {
        char why[96];
        std::snprintf(why, sizeof why, "the launcher ended with unknown result %d", result);
        return refuse_start("launcher", "Launcher failed", why);
    }
    }
}
