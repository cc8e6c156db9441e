#include "startup/launcher_game_info.h"

#include <filesystem>

#include "frame/psx_window_icon.h"
#include "psx_bios_registry.h"
#include "psx_path_utf8.h"
#include "startup/bios_choice.h"
#include "launcher_console_profiles.h"
#include "netplay/mod_netplay_profile.h"
#include "netplay/mod_netplay_session.h"
#include "startup/launcher_verify.h"
#include "startup/player_startup_settings.h"
#include "startup/player_switches.h"
#include "startup/regional_launch.h"

namespace fs = std::filesystem;

bool g_launcher_vulkan_available = false;
bool g_offer_render_pipeline = true;
bool g_launcher_quick_controls = false;

namespace {

std::string s_keybinds_path, s_config_ini_path, s_artwork_root;
int s_pad_defaults[16];
const int kNoKeyDefaults[16] = {};
const char* const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kBindingLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The lobby offers only the title's loading feature while it shows.
void netplay_mode_changed(int active) { TarnwheelV4::mod_runtime_set_netplay_lobby_view(active != 0); }

}  // namespace

extern "C" {

void psx_launcher_hide_mod_owned_rows(OstrelLauncherCGameInfo* gi)
{
    gi->has_frame_interp = 0;
    gi->has_vsync_vrr = 1;
    gi->frame_generation_hidden = 1;
    gi->has_supersampling = gi->has_antialiasing = gi->has_texture_filter = gi->has_screen_kind = 0;
    gi->has_spu_hq = gi->has_geometry_precision = gi->has_fmv_filter = gi->has_scanlines = 0;
    gi->has_rewind_depth = 0;
    gi->linear_filter_hidden = 1;
}

void ae_oui_set_sidecar_paths(const char* argv0)
{
    const fs::path dir = exe_dir_from_argv0(argv0 ? argv0 : "");
    s_keybinds_path = psx_path::utf8(dir / "keybinds.ini");
    s_config_ini_path = psx_path::utf8(dir / "config.ini");
}

OstrelLauncherCGameInfo* ae_fill_psx_launcher_game_info(OstrelLauncherCGameInfo* gi, const char* name,
                                                        const char* region, int players, bool skip_fmv_offered,
                                                        bool turbo_loads_offered, bool vulkan_offered,
                                                        bool ctrl_lock_mode, bool ctrl_lock_device,
                                                        int locked_pad_mode, const char* const* language_labels,
                                                        int num_languages, int resume_netplay_room)
{
    if (!gi) return gi;
    launcher_profile_apply("psx", gi);
    gi->has_native_mouse = gi->has_native_guncon = gi->has_native_negcon = gi->has_analog_hold_mode = 1;
    psx_launcher_hide_mod_owned_rows(gi);

    namespace regional = TarnwheelV4::regional;
    s_artwork_root = regional::root.empty() ? std::string() : psx_path::utf8(regional::root / "artwork");
    gi->artwork_root = or_null(s_artwork_root);
    gi->disc_selection_locked = regional::disc_selection_locked ? 1 : 0;
    gi->dashboard_quick_controls = g_launcher_quick_controls ? 1 : 0;

    gi->name = name;
    gi->region = region;
    gi->keybinds_path = or_null(s_keybinds_path);
    gi->config_path = or_null(s_config_ini_path);
    gi->has_expected_crc = 0;
    gi->num_known_sha256 = 0;
    gi->widescreen_supported = 0;
    gi->num_players = players;
    gi->memcard_slots = 2;
    gi->msu1_supported = 0;
    gi->sram_path = nullptr;
    gi->has_bios = (psx_bios_has_selectable() || !bios_choice_openbios_allowed()) ? 1 : 0;
    gi->bios_name = "PlayStation BIOS";
    gi->pad_mode_selectable = ctrl_lock_mode ? 0 : 1;
    gi->locked_pad_mode = locked_pad_mode;
    gi->lock_device = ctrl_lock_device ? 1 : 0;
    gi->aspect_mask = 0;
    const TarnModNetplayProfile* profile = psx_mod_netplay_profile();
    if (profile && profile->loading_plugin_id) gi->netplay_mode_changed = netplay_mode_changed;

    gi->renderer_labels = kRendererLabels;
    gi->num_renderers = vulkan_offered ? 3 : 2;
    gi->settings_bindings = 1;
    gi->assist_binding_labels = kBindingLabels;
    gi->assist_binding_count = 4;
    gi->assist_fast_forward_min = 10;
    gi->assist_fast_forward_max = 50;
    gi->assist_fast_forward_divisor = 10;  // the multiplier travels in tenths

    // Without the Select shortcuts (or with a direct one) the launcher
    // offers the pad defaults to bind.
    if (g_title_direct_shortcut >= 0 || g_title_select_shortcuts == 0) {
        for (int i = 0; i < 16; ++i) s_pad_defaults[i] = i < 4 ? title_pad_default(i) : 0;
        gi->assist_default_pad_bind = s_pad_defaults;
        gi->assist_default_key_bind = kNoKeyDefaults;
        if (g_title_direct_shortcut >= 0) gi->assist_direct_pad_bind_action = g_title_direct_shortcut + 1;
    }

    gi->has_skip_fmv = skip_fmv_offered ? 1 : 0;
    gi->has_record_replay = 0;
    gi->has_turbo_loads = turbo_loads_offered ? 1 : 0;
    gi->has_render_pipeline = g_offer_render_pipeline ? 1 : 0;
    if (language_labels && num_languages > 0) {
        gi->language_labels = language_labels;
        gi->num_languages = num_languages;
    } else {
        gi->language_labels = nullptr;
        gi->num_languages = 0;
    }
    gi->disc_verify = ae_disc_verify;
    gi->memcard_inspect = ae_memcard_inspect;
    gi->bios_verify = ae_bios_verify;
    gi->window_icon_path = psx_window_icon_path(g_lnch_argv0);
    gi->netplay_supported = 0;
    gi->netplay = nullptr;
    gi->resume_netplay_room = resume_netplay_room ? 1 : 0;
    gi->resume_netplay_endpoint = nullptr;
    return gi;
}

}  // extern "C"

std::string region_label_from_serial(const std::string& serial)
{
    if (serial.size() <= 2) return std::string();
    std::string up = serial;
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    const std::string p4 = up.substr(0, 4), p3 = up.substr(0, 3);
    if (p4 == "SCUS" || p4 == "SLUS" || p3 == "LSP") return "(USA)";
    if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
    if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
    return std::string();
}
