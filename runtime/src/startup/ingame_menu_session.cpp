#include "startup/ingame_menu_session.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "controllers/psx_keybinds.h"
#include "frame/host_events.h"
#include "frame/host_overlay.h"
#include "frame/host_pause.h"
#include "frame/present_cadence.h"
#include "frame/present_surface.h"
#include "frame/sw_present.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_renderer.h"
#include "host/host_window_mode.h"
#include "host_sdl.h"
#include "input/controller_map.h"
#include "input/player_input.h"
#include "psx_game_menu.h"
#include "psx_path_utf8.h"
#include "startup/ingame_menu_host.h"
#include "startup/player_switches.h"
#include "startup/session_state.h"
#include "startup/session_video.h"
#include "states/disc_tray.h"
#include "states/host_osd.h"
#include "states/psx_netplay.h"
#include "states/runtime_menu.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSettings = 15;  // indexed by setting number, 1..14

std::atomic<int> g_ovl_sess_scale{0}, g_ovl_sess_volume{-1}, g_ovl_sess_port{-1}, g_ovl_sess_aa{-1},
    g_ovl_sess_dither{-1}, g_ovl_sess_reinsert{0}, g_ovl_restart_cold{0};
std::atomic<int> g_ovl_look_posted[kSettings];
std::atomic<bool> g_ovl_look_posted_init{false};
std::atomic<bool> g_ovl_look_available[kSettings];
const OstrelLauncherCModProvider* s_look_provider;

const PsxMenuProvider* g_ovl;
bool g_ovl_on;

struct OvlLookRow {
    const char* p;
    const char* f;
    const char* o;
    const char* const* values;
    int n;
};
const char* const kResolutions[] = {"1x", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kOffOn[] = {"off", "on"};
const char* const kSmoothing[] = {"default", "smooth", "sharp"};
const char* const kTextureFilters[] = {"default", "nearest", "bilinear", "xbr"};
// Settings 6 to 12.
const OvlLookRow kLookRows[7] = {
    {"psx.enhancement.internal-resolution", "internal-resolution", "resolution", kResolutions, 7},
    {"psx.enhancement.pgxp", "pgxp", nullptr, nullptr, 2},
    {"psx.enhancement.crt-filter", "crt-filter", nullptr, nullptr, 2},
    {nullptr, nullptr, nullptr, nullptr, 3},
    {"psx.enhancement.crt-filter", "crt-filter", "scanlines", kOffOn, 2},
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", kSmoothing, 3},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", kTextureFilters, 4},
};

const OvlLookRow* look_row(int setting) { return setting >= 6 && setting <= 12 ? &kLookRows[setting - 6] : nullptr; }

bool netplay() { return g_menu_host.netplay_active && g_menu_host.netplay_active(); }

bool windowed() { return sdl_window && g_window_fullscreen.mode == 0; }

bool look_available(int setting)
{
    if (setting < 1 || setting >= kSettings || setting == 13) return false;
    const OvlLookRow* row = look_row(setting);
    return !row || !row->p || g_ovl_look_available[setting].load();
}

// Whether the catalogue's feature is selected now; false without it.
bool feature_selected(const OvlLookRow& row)
{
    const OstrelLauncherCModProvider* mp = s_look_provider;
    if (!mp || !mp->feature_count || !mp->feature_get) return false;
    const int n = mp->feature_count(mp->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f{};
        if (mp->feature_get(mp->ctx, i, &f) && std::strcmp(f.package_id, row.p) == 0 &&
            std::strcmp(f.id, row.f) == 0)
            return f.enabled != 0;
    }
    return false;
}

void set_window_scale(int scale)
{
    const int w = scale * 320;
    const int num = g_video_aspect_num < 1 ? 1 : g_video_aspect_num;
    const int h = w * (g_video_aspect_den < 1 ? 1 : g_video_aspect_den) / num;
    if (psx_window_set_size(sdl_window, w, h) == 0) g_video_win_w = w;
}

int window_width_now()
{
    int w = g_video_win_w;
    if (w <= 0 && sdl_window) {
        int h = 0;
        host_sdl_window_size(sdl_window, &w, &h);
    }
    return w;
}

int scale_of(int width)
{
    const int s = (width + 160) / 320;
    return s < 1 ? 1 : s > 4 ? 4 : s;
}

const PsxRuntimeMenuHost kRuntimeMenuHost = {nullptr, runtime_menu_setting_get, runtime_menu_setting_set,
                                             runtime_menu_setting_enabled};

}  // namespace

int ovl_window_scale_now(void) { return scale_of(window_width_now()); }

int mh_session_enabled(int setting)
{
    if (!look_available(setting)) return 0;
    switch (setting) {
    case OVL_SET_WINDOW_SCALE:
        return windowed() ? 1 : 0;
    case OVL_SET_PORT:
        return controller_port_swap_available() ? 1 : 0;
    case OVL_SET_REINSERT:
        return !netplay() && psx_disc_tray_mounted_disc() > 0 ? 1 : 0;
    case OVL_SET_RESTART:
    case OVL_SET_PGXP:
    case OVL_SET_CRT:
        return netplay() ? 0 : 1;
    default:
        return 1;
    }
}

int mh_session_get(int setting, int* out)
{
    if (!out) return 0;
    switch (setting) {
    case OVL_SET_WINDOW_SCALE: {
        const int posted = g_ovl_sess_scale.load();
        *out = posted ? posted : ovl_window_scale_now();
        return 1;
    }
    case OVL_SET_VOLUME: {
        const int posted = g_ovl_sess_volume.load();
        *out = posted >= 0 ? posted : host_volume_get();
        return 1;
    }
    case OVL_SET_PORT: {
        const int posted = g_ovl_sess_port.load();
        *out = posted >= 0 ? posted : (g_controller_ports_swapped ? 1 : 0);
        return 1;
    }
    default:
        return setting >= 6 && setting <= 14 ? ovl_look_get(setting, out) : 0;
    }
}

int mh_session_set(int setting, int value)
{
    if (!mh_session_enabled(setting)) return 0;
    switch (setting) {
    case OVL_SET_WINDOW_SCALE:
        if (value < 1 || value > 4) return 0;
        g_ovl_sess_scale.store(value);
        return 1;
    case OVL_SET_VOLUME:
        if (value < 0 || value > 100) return 0;
        g_ovl_sess_volume.store(value);
        return 1;
    case OVL_SET_PORT:
        if (value < 0 || value > 1) return 0;
        g_ovl_sess_port.store(value);
        return 1;
    case OVL_SET_REINSERT:
        if (value != 1) return 0;
        g_ovl_sess_reinsert.store(1);
        return 1;
    case OVL_SET_RESTART:
        if (value != 1) return 0;
        g_ovl_restart_cold.store(1);
        return 1;
    default:
        return setting >= 6 && setting <= 14 ? ovl_look_set(setting, value) : 0;
    }
}

void ovl_look_posted_reset(const OstrelLauncherCModProvider* mp)
{
    s_look_provider = mp;
    for (auto& a : g_ovl_look_available) a.store(false);
    if (mp && mp->feature_count && mp->feature_get) {
        const int n = mp->feature_count(mp->ctx);
        for (int setting = 6; setting <= 12; ++setting) {
            const OvlLookRow& row = *look_row(setting);
            if (!row.p) continue;
            for (int i = 0; i < n; ++i) {
                OstrelLauncherCModFeature f{};
                if (!mp->feature_get(mp->ctx, i, &f) || std::strcmp(f.package_id, row.p) != 0 ||
                    std::strcmp(f.id, row.f) != 0)
                    continue;
                // The provider cannot list a feature's options, so a row
                // that names an option is not offered.
                if (!row.o) g_ovl_look_available[setting].store(true);
                break;
            }
        }
    }
    for (auto& p : g_ovl_look_posted) p.store(-1);
    g_ovl_look_posted_init.store(true);
}

int ovl_look_get(int setting, int* out)
{
    if (!out || !g_ovl_look_posted_init.load() || setting < 6 || setting > 14 || !look_available(setting)) return 0;
    const int posted = g_ovl_look_posted[setting].load();
    if (posted >= 0) {
        *out = posted;
        return 1;
    }
    if (setting == OVL_SET_AA) {
        *out = g_video_post_aa;
        return 1;
    }
    if (setting == OVL_SET_DITHERING) {
        *out = g_video_dithering;
        return 1;
    }
    const OvlLookRow* row = look_row(setting);
    if (!row) return 0;
    // Without a readable option the current value shows as the first.
    *out = row->o ? 0 : (feature_selected(*row) ? 1 : 0);
    return 1;
}

int ovl_look_set(int setting, int value)
{
    if (!g_ovl_look_posted_init.load() || setting < 6 || setting > 14 || !look_available(setting) || value < 0)
        return 0;
    int result = 1;
    if (setting == OVL_SET_AA || setting == OVL_SET_DITHERING) {
        if (value > 2) return 0;
        (setting == OVL_SET_AA ? g_ovl_sess_aa : g_ovl_sess_dither).store(value);
    } else {
        const OvlLookRow* row = look_row(setting);
        if (!row || value >= row->n) return 0;
        const bool active = feature_selected(*row);
        if (row->o) {
            if (!active && value == 0) {
                g_ovl_look_posted[setting].store(value);
                return 1;
            }
            if (!active && netplay()) return 0;
            if (!active && !g_menu_host.mod_set(row->p, row->f, nullptr, "true")) {
                // A feature switch reports 0 (it applies after a restart);
                // only a refusal during netplay stops here.
                if (netplay()) return 0;
            }
            const int live = g_menu_host.mod_set(row->p, row->f, row->o, row->values[value]);
            if (!live && netplay()) return 0;
            result = active && live ? 1 : 2;
        } else {
            const int posted = g_menu_host.mod_set(row->p, row->f, nullptr, value ? "true" : "false");
            if (!posted && netplay()) return 0;
            result = (value != 0) != active ? 2 : 1;
        }
    }
    g_ovl_look_posted[setting].store(value);
    return result;
}

void ovl_session_service(void)
{
    if (const int scale = g_ovl_sess_scale.exchange(0); scale && windowed()) set_window_scale(scale);
    if (const int volume = g_ovl_sess_volume.exchange(-1); volume >= 0) host_volume_set(volume);
    if (const int port = g_ovl_sess_port.exchange(-1); port >= 0 && (port != 0) != g_controller_ports_swapped)
        controller_port_swap_toggle();
    if (g_ovl_sess_reinsert.exchange(0)) {
        const int rc = psx_disc_tray_cycle(0, PSX_DISC_TRAY_ORIGIN_MENU);
        host_osd_push(rc == PSX_DISC_TRAY_OK ? "Current disc reinserted"
                                             : "Disc changes are unavailable in this game mode.",
                      1800);
    }
    if (const int aa = g_ovl_sess_aa.exchange(-1); aa >= 0) {
        g_video_post_aa = aa;
        if (g_gl_active) (void)gl_renderer_set_post_aa(aa);
    }
    if (const int dither = g_ovl_sess_dither.exchange(-1); dither >= 0) {
        g_video_dithering = dither;
        if (g_gl_active) gl_renderer_set_dithering(dither);
    }
}

int ovl_take_restart_cold(void) { return g_ovl_restart_cold.exchange(0); }

const PsxMenuProvider* ovl_attached_provider(void) { return g_ovl_on ? g_ovl : nullptr; }

int ovl_open(void)
{
    const PsxMenuProvider* p = ovl_attached_provider();
    return p && p->is_open && p->is_open(p->ctx) ? 1 : 0;
}

int ovl_sink(const void* event, void* ctx)
{
    (void)ctx;
    const PsxMenuProvider* p = ovl_attached_provider();
    const HostSdlEvent* e = static_cast<const HostSdlEvent*>(event);
    // The provider reads SDL's own record.
    if (!p || !p->event || !e || !e->native) return 0;
    return p->event(p->ctx, e->native);
}

void ovl_draw(int width, int height, void* ctx)
{
    (void)ctx;
    const PsxMenuProvider* p = ovl_attached_provider();
    if (p && p->draw) p->draw(p->ctx, width, height);
}

int psx_debug_menu_host_json(char* out, size_t cap)
{
    const PsxMenuProvider* attached = ovl_attached_provider();
    const PsxMenuProvider* shown = attached ? attached : psx_menu_provider();
    const char* name = shown && shown->name ? shown->name : "";
    PsxHostVideoSettings v;
    g_menu_host.video_get(&v);
    // The Cross button's first gamepad source, when it is a button.
    int cross_button = -1;
    for (const PsxButtonMap& b : controller_map)
        if (b.bit == 0x4000) {
            if (!b.sources.empty() && b.sources.front().kind == ControllerSource::Button)
                cross_button = b.sources.front().id;
            break;
        }
    char safe[64];
    // The provider's name goes into JSON: only plain characters.
    size_t n = 0;
    for (const char* p = name; *p && n + 1 < sizeof safe; ++p)
        safe[n++] = (*p == '"' || *p == '\\' || (unsigned char)*p < 0x20) ? '_' : *p;
    safe[n] = 0;
    return std::snprintf(
        out, cap,
        "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
        "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,\"fullscreen\":%d,"
        "\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,\"disc_mounted\":%d,\"volume\":%d,"
        "\"p1_deadzone\":%d,\"p2_device\":%d,\"p1_cross_scancode\":%d,\"p1_cross_button\":%d",
        safe, attached ? 1 : 0, g_menu_host.default_selection, ovl_open(), psx_host_menu_pause_held(),
        psx_host_pause_depth(), psx_host_ui_capture_active(), g_menu_host.netplay_active(), v.internal_resolution,
        v.fullscreen, v.render_thread, v.frame_generation, psx_disc_tray_disc_count(), psx_disc_tray_mounted_disc(), host_volume_get(),
        g_players[0].deadzone, g_players[1].kind, (int)psx_keybinds_get_button(0, PSX_KB_CROSS), cross_button);
}

void ostrel_overlay_setup(const char* argv0, const char* title, const char* disc, bool lock_mode, bool lock_device,
                          const int* locked_modes)
{
    const char* env = std::getenv("PSX_OVERLAY");
    const PsxMenuProvider* provider = psx_menu_provider();
    int default_selection = 0;
    if (!provider) {
        provider = ostrel_ui_psx_menu_provider();
        default_selection = 1;
    }
    if (!provider || g_ovl_on || !g_gl_active || g_headless) return;
    if (env && env[0] == '0') return;
    const fs::path dir = fs::path(exe_dir_from_argv(argv0));
    OvlIdentity& id = g_ovl_identity;
    id.argv0 = argv0 ? argv0 : "";
    id.name = title ? title : "";
    id.disc_path = disc ? disc : "";
    id.lock_mode = lock_mode;
    id.lock_device = lock_device;
    id.locked_modes[0] = locked_modes ? locked_modes[0] : 1;
    id.locked_modes[1] = locked_modes ? locked_modes[1] : 1;
    id.keybinds = psx_path::utf8(dir / "keybinds.ini");
    id.config = psx_path::utf8(dir / "config.ini");
    id.assets = psx_path::utf8(dir / "assets");
    g_menu_host.assets_dir = id.assets.c_str();
    g_menu_host.session_get = mh_session_get;
    g_menu_host.session_set = mh_session_set;
    g_menu_host.session_enabled = mh_session_enabled;
    g_menu_host.default_selection = default_selection;
    mh_refresh_snapshot();
    if (!provider->attach ||
        !provider->attach(provider->ctx, sdl_window, host_sdl_gl_current_context(), &g_menu_host))
        return;
    g_ovl = provider;
    psx_host_set_input_sink(ovl_sink, nullptr);
    psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
    g_ovl_on = true;
    psx_host_menu_set_attached(provider);
    psx_host_menu_set_enabled(1);
    psx_runtime_menu_set_fallback_enabled(0);
    std::printf("tarnwheel: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
    std::fflush(stdout);
}

void ostrel_overlay_detach(void)
{
    if (!g_ovl_on) return;
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_input_sink(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    psx_host_menu_release();
    if (g_ovl && g_ovl->detach) g_ovl->detach(g_ovl->ctx);
    psx_host_menu_release();
    g_ovl = nullptr;
    g_ovl_on = false;
    psx_host_menu_set_attached(nullptr);
    psx_host_menu_set_enabled(0);
    psx_runtime_menu_set_fallback_enabled(1);
}

void runtime_menu_host_install(void) { psx_runtime_menu_set_host(&kRuntimeMenuHost); }

int runtime_menu_setting_get(void*, int setting, int* out)
{
    if (!out) return 0;
    switch (setting) {
    case PSX_MENU_SETTING_FULLSCREEN:
        *out = g_window_fullscreen.mode;
        return 1;
    case PSX_MENU_SETTING_WINDOW_SCALE:
        *out = scale_of(window_width_now());
        return 1;
    case PSX_MENU_SETTING_VOLUME:
        *out = host_volume_get();
        return 1;
    default:
        return 0;
    }
}

int runtime_menu_setting_set(void*, int setting, int value)
{
    switch (setting) {
    case PSX_MENU_SETTING_FULLSCREEN:
        if (!sdl_window || value < 0 || value > 2) return 0;
        if (psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, value) != 0) return 0;
        g_fullscreen = value;
        apply_present_cadence();
        return 1;
    case PSX_MENU_SETTING_WINDOW_SCALE:
        if (!windowed() || value < 1 || value > 4) return 0;
        set_window_scale(value);
        return 1;
    case PSX_MENU_SETTING_VOLUME:
        if (value < 0 || value > 100) return 0;
        host_volume_set(value);
        return 1;
    default:
        return 0;
    }
}

int runtime_menu_setting_enabled(void*, int setting)
{
    return setting == PSX_MENU_SETTING_WINDOW_SCALE ? (windowed() ? 1 : 0) : 1;
}

void ovl_session_reset(void)
{
    g_ovl_sess_scale = 0;
    g_ovl_sess_volume = g_ovl_sess_port = g_ovl_sess_aa = g_ovl_sess_dither = -1;
    g_ovl_sess_reinsert = g_ovl_restart_cold = 0;
    for (auto& p : g_ovl_look_posted) p.store(-1);
    for (auto& a : g_ovl_look_available) a.store(false);
    g_ovl_look_posted_init = false;
    s_look_provider = nullptr;
    g_ovl = nullptr;
    g_ovl_on = false;
}
