#include "startup/ingame_menu_host.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "frame/host_overlay.h"
#include "frame/host_pause.h"
#include "input/player_input.h"
#include "mods/mod_host_services.h"
#include "mods/mod_runtime.h"
#include "startup/launcher_game_info.h"
#include "startup/launcher_mod_provider.h"
#include "startup/player_settings_provider.h"
#include "launcher_console_profiles.h"
#include "startup/launcher_verify.h"
#include "startup/live_video.h"
#include "states/disc_tray.h"
#include "states/host_osd.h"
#include "states/psx_netplay.h"
#include "states/savestate_requests.h"
#include "states/savestate_slots.h"

OvlIdentity g_ovl_identity;

namespace {

constexpr int kSlots = 12;

std::mutex g_ovl_mu;
PsxHostVideoSettings g_ovl_video_current, g_ovl_video_boot;
bool g_ovl_boot_known, g_ovl_netplay;
OstrelLauncherCDisc s_menu_disc;
const char* const kMenuRenderers[] = {"Software", "OpenGL", "Vulkan"};

bool netplay_now()
{
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    return g_ovl_netplay;
}

int mh_set_paused(int paused)
{
    // Netplay owns the game's timing: the menu cannot hold it there.
    if (paused && netplay_now()) return 0;
    psx_host_menu_post_pause(paused ? 1 : 0);
    return 1;
}

int mh_netplay_active() { return netplay_now() ? 1 : 0; }

void mh_video_get(PsxHostVideoSettings* out)
{
    if (!out) return;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    *out = g_ovl_video_current;
}

uint32_t mh_video_apply(const PsxHostVideoSettings* next)
{
    if (!next) return 0;
    psx_host_menu_post_video(next);
    return mh_restart_bits(next);
}

int mh_mod_set(const char* package, const char* feature, const char* option, const char* value)
{
    if (!package || !*package || !feature || !*feature || !value) return 0;
    const bool is_option = option && *option;
    // During a match only a live option of a feature whose every plug-in
    // runs on the host alone may change: the peers' games stay the same.
    if (netplay_now() && (!is_option || !psx_mod_option_live_host_only(package, feature) ||
                          !psx_mod_option_live_capable(package, feature)))
        return 0;
    if (!psx_host_menu_post_mod_setting(package, feature, is_option ? option : "", value)) return 0;
    // A feature switch takes a restart; an option is live when a running
    // plug-in of the feature listens for option changes.
    return is_option ? psx_mod_option_live_capable(package, feature) : 0;
}

void mh_reload_bindings() { psx_host_menu_post_reload(); }

void mh_request_exit(int how)
{
    if (how < 0 || how > 2) how = 0;
    psx_host_menu_post_exit(how + 1);
}

int mh_disc_count() { return psx_disc_tray_disc_count(); }
int mh_disc_mounted() { return psx_disc_tray_mounted_disc(); }
const char* mh_disc_path(int n) { return psx_disc_tray_disc_path(n); }

int mh_disc_insert(int n)
{
    if (n < 1 || n > psx_disc_tray_disc_count()) return -1;
    if (netplay_now()) return 3;
    psx_host_menu_post_disc(n);
    return 0;
}

void mh_launcher_game_info(OstrelLauncherCGameInfo* gi)
{
    if (!gi) return;
    launcher_profile_apply("psx", gi);
    gi->has_native_mouse = gi->has_native_guncon = gi->has_native_negcon = gi->has_analog_hold_mode = 1;
    psx_launcher_hide_mod_owned_rows(gi);
    const OvlIdentity& id = g_ovl_identity;
    gi->name = id.name.c_str();
    gi->keybinds_path = id.keybinds.c_str();
    gi->config_path = id.config.c_str();
    gi->num_players = 2;
    gi->pad_mode_selectable = id.lock_mode ? 0 : 1;
    gi->lock_device = id.lock_device ? 1 : 0;
    gi->locked_pad_mode = id.lock_mode ? id.locked_modes[0] : 0;
    gi->disc_verify = ae_disc_verify;
    s_menu_disc = OstrelLauncherCDisc{1, "Game disc", id.disc_path.c_str()};
    gi->discs = &s_menu_disc;
    gi->num_discs = id.disc_path.empty() ? 0 : 1;
    gi->renderer_labels = kMenuRenderers;
    gi->num_renderers = g_launcher_vulkan_available ? 3 : 2;
    gi->has_render_pipeline = 1;
    gi->has_vsync = 1;
    gi->mods = player_settings_provider(
        TarnwheelV4::mod_runtime_state().initialized ? mod_runtime_launcher_provider() : nullptr);
}

void mh_launcher_settings_get(OstrelLauncherCSettings* s)
{
    if (!s) return;
    PsxHostVideoSettings v;
    mh_video_get(&v);
    s->fullscreen = v.fullscreen;
    s->frame_generation = v.frame_generation;
    s->renderer = v.renderer;
    s->render_thread = v.render_thread;
    s->present_thread = v.present_thread;
    s->vsync = mh_vsync_to_launcher(v.vsync);
    s->volume = host_volume_get();
    for (int p = 0; p < 2; ++p) {
        const PlayerInput& in = g_players[p];
        s->player_src[p] = in.adopted_pad ? 1 : in.kind;
        s->pad_mode[p] = in.mode;
        // Axis units to a percentage of the full range, rounded half up.
        s->deadzone[p] = (in.deadzone * 100 + 16383) / 32767;
        std::snprintf(s->player_gamepad_guid[p], sizeof s->player_gamepad_guid[p], "%.39s", in.guid);
        s->player_gamepad_instance[p] = (uint32_t)in.preferred_instance;
    }
}

uint32_t mh_launcher_settings_apply(const OstrelLauncherCSettings* s)
{
    if (!s) return 0;
    PsxHostVideoSettings v;
    mh_video_get(&v);
    v.fullscreen = s->fullscreen == 0 ? 0 : (v.fullscreen ? v.fullscreen : 1);
    v.frame_generation = s->frame_generation ? 1 : 0;
    v.render_thread = s->render_thread ? 1 : 0;
    v.present_thread = s->present_thread ? 1 : 0;
    v.renderer = s->renderer;
    v.vsync = mh_vsync_from_launcher(s->vsync);
    PsxHostLauncherSettings post{};
    for (int p = 0; p < 2; ++p) {
        post.player_src[p] = s->player_src[p];
        std::snprintf(post.player_gamepad_guid[p], sizeof post.player_gamepad_guid[p], "%.39s",
                      s->player_gamepad_guid[p]);
        post.player_gamepad_instance[p] = (int)s->player_gamepad_instance[p];
        post.pad_mode[p] = s->pad_mode[p];
        post.deadzone_percent[p] = s->deadzone[p];
    }
    post.volume = s->volume;
    psx_host_menu_post_launcher(&post);
    psx_host_menu_post_video(&v);
    return mh_restart_bits(&v);
}

int mh_state_slot_count() { return kSlots; }

int mh_state_available()
{
    return !netplay_now() && !savestate_title_blocked() ? 1 : 0;
}

int mh_state_info(int slot, int64_t* mtime)
{
    if (slot < 0 || slot >= kSlots || !savestate_slot_exists(slot)) return 0;
    if (mtime) {
        time_t t = 0;
        *mtime = savestate_slot_mtime(slot, &t) ? (int64_t)t : 0;
    }
    return 1;
}

int mh_state_thumb(int slot, uint32_t* argb, int w, int h)
{
    if (slot < 0 || slot >= kSlots || !argb || w <= 0 || h <= 0) return 0;
    return savestate_read_thumb(slot, argb, (uint32_t)w, (uint32_t)h);
}

int mh_state_save(int slot)
{
    if (slot < 0 || slot >= kSlots || !mh_state_available()) return 0;
    psx_host_menu_post_state(slot, 1);
    return 1;
}

int mh_state_load(int slot)
{
    if (slot < 0 || slot >= kSlots || !mh_state_available() || !savestate_slot_exists(slot)) return 0;
    psx_host_menu_post_state(slot, 0);
    return 1;
}

const PsxMenuHost kMenuHost = {PSX_MENU_HOST_ABI,
                               mh_set_paused,
                               mh_netplay_active,
                               mh_video_get,
                               mh_video_apply,
                               mh_mod_set,
                               mh_reload_bindings,
                               mh_request_exit,
                               mh_disc_count,
                               mh_disc_mounted,
                               mh_disc_path,
                               mh_disc_insert,
                               mh_launcher_game_info,
                               mh_launcher_settings_get,
                               mh_launcher_settings_apply,
                               nullptr,
                               0,
                               mh_state_slot_count,
                               mh_state_available,
                               mh_state_info,
                               mh_state_thumb,
                               mh_state_save,
                               mh_state_load,
                               nullptr,
                               nullptr,
                               nullptr};

}  // namespace

PsxMenuHost g_menu_host = kMenuHost;

int mh_vsync_to_launcher(int v) { return v == 2 ? 4 : v == 0 ? 2 : v == -1 ? 3 : 1; }
int mh_vsync_from_launcher(int c) { return c == 4 ? 2 : c == 2 ? 0 : c == 3 ? -1 : 1; }

void mh_refresh_snapshot(void)
{
    PsxHostVideoSettings now{};
    psx_video_current(&now);
    const bool netplay = psx_netplay_active() != 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_current = now;
    if (!g_ovl_boot_known) {
        g_ovl_video_boot = now;
        g_ovl_boot_known = true;
    }
    g_ovl_netplay = netplay;
}

uint32_t mh_restart_bits(const PsxHostVideoSettings* next)
{
    if (!next) return 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    const PsxHostVideoSettings& cur = g_ovl_video_current;
    const uint32_t boot_bits = video_restart_bits(&g_ovl_video_boot, next) & 7u;
    uint32_t bits = boot_bits & psx_host_video_restart_bits(&cur, next);
    if (next->internal_resolution != cur.internal_resolution || next->supersample_milli != cur.supersample_milli)
        bits |= boot_bits & 2u;
    if (g_ovl_netplay && (psx_host_video_live_changes(&cur, next) & ~1u)) bits |= 0x80000000u;
    return bits;
}

void mh_reset(void)
{
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_current = g_ovl_video_boot = PsxHostVideoSettings{};
    g_ovl_boot_known = g_ovl_netplay = false;
    g_ovl_identity = OvlIdentity{};
    g_menu_host = kMenuHost;
}
