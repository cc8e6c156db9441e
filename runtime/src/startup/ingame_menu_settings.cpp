#include "startup/ingame_menu_settings.h"

#include <cstdio>
#include <string>

#include "frame/host_pause.h"
#include "input/player_devices.h"
#include "input/player_input.h"
#include "mods/mod_host_services.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_services.h"
#include "psx_path_utf8.h"
#include "startup/ingame_menu_host.h"
#include "startup/launcher_handoff.h"
#include "states/host_osd.h"
#include "user_settings.h"

namespace fs = std::filesystem;

namespace {

fs::path s_settings;

std::string device_name(const PlayerInput& p)
{
    switch (p.kind) {
    case PLAYER_KEYBOARD:
        return "keyboard";
    case PLAYER_GAMEPAD:
        return p.guid[0] ? std::string(p.guid) : std::string("gamepad");
    case PLAYER_MOUSE:
        return "mouse";
    case PLAYER_GUNCON:
        return "guncon";
    default:
        return "none";
    }
}

void apply_launcher(const PsxHostLauncherSettings* s)
{
    if (!s) return;
    TarnwheelV4::UserSettings us = TarnwheelV4::load_user_settings(s_settings);
    bool changed = false;
    for (int p = 0; p < 2; ++p) {
        PlayerInput& in = g_players[p];
        const std::string before = device_name(in);
        std::string device = before;
        if (!g_ovl_identity.lock_device) {
            device = launcher_device_from_source(s->player_src[p], before, true, true);
            // A gamepad chosen by its GUID keeps it.
            if (device == "gamepad" && s->player_gamepad_guid[p][0]) device = s->player_gamepad_guid[p];
        }
        int mode = s->pad_mode[p] >= 1 && s->pad_mode[p] <= 4 ? s->pad_mode[p] : in.mode;
        if (g_mod_controller_mode_override[p] >= 0)
            mode = g_mod_controller_mode_override[p];
        else if (g_ovl_identity.lock_mode)
            mode = g_ovl_identity.locked_modes[p];
        const int pct = s->deadzone_percent[p];
        const int deadzone = pct >= 0 && pct <= 100 ? (pct * 32767 + 50) / 100 : in.deadzone;
        if (device != before || mode != in.mode || deadzone != in.deadzone) {
            changed = true;
            set_player_device(in, device.c_str(), mode);
            in.deadzone = deadzone;
            us.has_p_device[p] = us.has_p_mode[p] = us.has_p_deadzone[p] = true;
            us.p_device[p] = device;
            us.p_mode[p] = mode;
            us.p_deadzone[p] = deadzone;
        }
    }
    if (changed) {
        refresh_player_devices();
        present_players_to_sio(false);
    }
    if (s->volume >= 0 && s->volume <= 100 && s->volume != host_volume_get()) {
        host_volume_set(s->volume);
        us.has_volume = true;
        us.volume = s->volume;
        changed = true;
    }
    // A file that did not parse is left as it is: writing would lose it.
    if (!changed || us.parse_error) return;
    if (!TarnwheelV4::save_user_settings(s_settings, us)) {
        std::fprintf(stderr, "tarnwheel: %s not written; the in-game menu's choices are not remembered\n",
                     psx_path::utf8(s_settings).c_str());
        std::fflush(stderr);
    }
}

// The menu's mod changes land in the stored selection (the running plan
// keeps its features until the next start); an option the selection took
// also goes to the running plug-ins, which may take it at once.
void set_feature(const char* package, const char* feature, int on)
{
    if (psx_mod_feature_enable(package, feature, on)) return;
    std::fprintf(stderr, "tarnwheel: in-game menu: mod %s/%s not switched %s: %s\n", package, feature,
                 on ? "on" : "off", TarnwheelV4::mod_runtime_state().error.c_str());
    std::fflush(stderr);
}

void set_option(const char* package, const char* feature, const char* option, const char* value)
{
    if (!psx_mod_feature_set_option(package, feature, option, value)) {
        std::fprintf(stderr, "tarnwheel: in-game menu: mod option %s/%s %s not set: %s\n", package, feature, option,
                     TarnwheelV4::mod_runtime_state().error.c_str());
        std::fflush(stderr);
        return;
    }
    psx_mod_set_option_live(package, feature, option, value);
}

void save_selection() { psx_mod_save_selection(); }

}  // namespace

void ingame_menu_settings_install(const fs::path& folder)
{
    s_settings = folder / "settings.toml";
    HostMenuSettingsSink sink{};
    sink.apply_launcher = apply_launcher;
    sink.set_feature = set_feature;
    sink.set_option = set_option;
    sink.save_selection = save_selection;
    host_pause_set_settings_sink(&sink);
}
