/*
 * Holds what a mod may ask of the host for one session: display aspect, texture filter, pacing,
 * disc and load speed, rumble, shortcuts and blocks. An entry point typically checks its
 * arguments, stores the request in a global other parts read, and where needed passes it on at
 * once through a direct call or an optional hook in s_hooks. Aspect changes meet in
 * refresh_widescreen_projection, which works out the projection mode and sends it on when it
 * differs from the last one sent. The session start clears earlier requests, so a plug-in has to
 * ask after mod_services_begin_session and reset_mod_owned_presentation have run, or its request
 * is lost.
 */
#include "startup/mod_services.h"

#include <cstdio>
#include <string>

#include "controllers/memcard.h"
#include "controllers/psx_keybinds.h"
#include "debug/debug_server.h"
#include "dispatch/psx_fntrace.h"
#include "frame/bezel_artwork.h"
#include "frame/host_frame.h"
#include "frame/host_shortcuts.h"
#include "frame/present_cadence.h"
#include "frame/sw_present.h"
#include "frame/turbo_load_frame.h"
#include "geometry/gte.h"
#include "geometry/ws_projective.h"
#include "geometry/ws_scene.h"
#include "geometry/ws_tags.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "host_enhancements.h"
#include "input/host_pad_queries.h"
#include "input/local_mouse_host.h"
#include "input/mod_controller_source.h"
#include "input/mod_pad_transform.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "machine/psx_cycle_scale.h"
#include "machine/starvation_ring.h"
#include "media/audio_sync.h"
#include "mods/mod_disc_files.h"
#include "ostrel_input.h"
#include "projection_scale.h"
#include "startup/player_switches.h"
#include "startup/session_state.h"
#include "states/psx_netplay.h"
#include "states/savestate_requests.h"
#include "texture/gpu_hd_glyph.h"

extern "C" {
// -1 means no mod has chosen a filter, so session_texture_filter falls through to
// g_video_texfilter.
int g_mod_texfilter = -1;
bool g_video_texfilter_from_env;
int g_auto_skip_fmv;
uint32_t g_fmv_skip_total_table, g_fmv_skip_movie_id;
int g_fmv_skip_no_xa_hold = 4;
int g_fmv_skip_no_xa;
int g_fmv_skip_end_total = 3;
int g_frame_interpolation_fps, g_frame_interpolation_blend, g_frame_interpolation_source;
// -1 means no request in these four. Zero can't serve for that, because the setters accept 0 as a
// real multiplier, release count or divisor.
int g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1, g_mod_disc_instant_rate = -1;
int g_turbo_audio_sink_config_enabled;
bool g_ws_engaged = true;
// The last projection sent, kept so that an unchanged refresh does nothing. A mode of -1 matches
// none of the computed modes 0 to 2 and so forces the next engaged refresh to send again.
int g_ws_projection_mode = -1, g_ws_projection_num = 4, g_ws_projection_den = 3;
int g_ws_hud_proportional = -1;
TarnModSessionBaseline g_mod_owned_baseline;
}

namespace {

// Names the mods' own slot in the mixer. mod_services_clear_requests must use the same source
// number, or it would not silence what psx_mod_set_host_rumble started.
constexpr int kModRumbleSource = 1;
constexpr uint32_t kModRumbleFrames = 8;

// A copy of the caller's table. Any entry may be null, so each use tests its pointer first.
ModServiceHooks s_hooks;
bool s_rumble_off;
int s_rewind_blocked;
std::string s_active_config_path;

// At least 4:3, each term 1 to 99.
bool aspect_ok(uint32_t num, uint32_t den)
{
    // Cross-multiplied to stay in integers: 16:9 gives 48 >= 36 and passes, 4:3 gives 12 >= 12 and
    // passes, 5:4 gives 15 >= 16 and is refused. The lower bound of 1 also keeps a zero term out
    // of later ratios.
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && (uint64_t)num * 3 >= (uint64_t)den * 4;
}

// Does no checking of its own; the caller passes a pair that aspect_ok has accepted. The globals
// are written first because both calls below work from them.
void set_display_aspect(int num, int den)
{
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    sw_present_apply_display_aspect();  // every renderer's picture follows
    refresh_widescreen_projection();
}

void widescreen_configure(int gte_num, int gte_den, int num, int den, int mode)
{
    if (s_hooks.widescreen_configure)
        s_hooks.widescreen_configure(gte_num, gte_den, num, den, mode);
}

// Goes through session_texture_filter, so a mod's choice can still lose to the environment or to
// an image request.
void apply_texture_filter() { gr_set_texture_filter(session_texture_filter(g_mod_texfilter)); }

// The seats' mixer (made on first use); a maker that fails leaves mod
// rumble off with one line instead of ending the session over a missing
// motor.
oi_haptics* router()
{
    // Once set, the flag holds across sessions until a new maker is installed, which keeps the
    // message to one line however often a mod asks for rumble.
    if (s_rumble_off)
        return nullptr;
    oi_haptics* m = player_devices_rumble_mixer();
    if (!m) {
        s_rumble_off = true;
        std::fprintf(stderr, "tarnwheel: mod rumble off: the rumble router could not be made\n");
    }
    return m;
}

}  // namespace

// Null clears every hook. Values set earlier are not replayed to a newly installed hook; it hears
// of the next change.
void mod_services_set_hooks(const ModServiceHooks* hooks) { s_hooks = hooks ? *hooks : ModServiceHooks{}; }

void mod_services_set_rumble_router_maker(oi_haptics* (*make)(uint32_t, const oi_haptic_profile*))
{
    player_devices_set_rumble_mixer_maker(make);
    // A new maker deserves a new try, even after the previous one failed.
    s_rumble_off = false;
}

extern "C" {

void psx_mod_set_texture_filter(int mode)
{
    // An out-of-range mode is dropped without a message and the earlier choice stays.
    if (mode < 0 || mode > 2)
        return;
    g_mod_texfilter = mode;
    apply_texture_filter();
}

int psx_mod_allow_direct_shortcut(uint32_t shortcut)
{
    // Checked before the shift below, which needs a small bit number. Permissions add up bit by
    // bit over the session and are dropped together in mod_services_clear_requests.
    if (shortcut > PSX_MOD_SHORTCUT_FAST_FORWARD_TOGGLE)
        return 0;
    g_direct_shortcut_allowed |= 1u << shortcut;
    return 1;
}

void psx_mod_set_rewind_blocked(int blocked)
{
    // Normalised to 0 or 1 and kept here as well, so psx_mod_rewind_blocked answers even when no
    // hook is installed.
    s_rewind_blocked = blocked ? 1 : 0;
    if (s_hooks.rewind_set_title_blocked)
        s_hooks.rewind_set_title_blocked(s_rewind_blocked);
}

void psx_mod_set_savestate_blocked(int blocked) { savestate_set_title_blocked(blocked); }

int psx_mod_rewind_blocked(void) { return s_rewind_blocked; }

// Returns 0 for a player above 1 or when there is no mixer. During netplay a request for the
// remote player, or one from a re-simulated frame, returns 1 although no motor is driven, so a mod
// need not treat it as a failure.
int psx_mod_set_host_rumble(uint32_t player, uint32_t small, uint32_t large)
{
    if (player > 1)
        return 0;
    if (psx_netplay_active()) {
        // Only the local player's motors are this machine's to drive, and
        // never twice for a re-simulated frame.
        if (psx_netplay_is_resimulating() || (int)player != psx_netplay_local_port())
            return 1;
        // The netplay port says which side of the game is local; the motors belong to the seat
        // that feeds it. A seat outside 0 and 1 falls back to the first.
        const int p = psx_netplay_input_player();
        player = p >= 0 && p <= 1 ? (uint32_t)p : 0;
    }
    oi_haptics* r = router();
    if (!r)
        return 0;
    // Widens 8 bits to 16 so that full scale stays full scale: 255 * 257 = 65535, and 128 * 257 =
    // 32896. Values above 255 are clamped first. The small motor has no strength, so any nonzero
    // value becomes full.
    const uint16_t low = (uint16_t)((large < 255 ? large : 255) * 257);
    const uint16_t high = small ? 0xFFFF : 0;
    oi_haptics_set(r, player, kModRumbleSource, low, high, OI_HAPTIC_FRAME32, g_rumble_vblank, kModRumbleFrames);
    return 1;
}

int psx_mod_set_widescreen_hud_size(uint32_t proportional)
{
    if (proportional > 1)
        return 0;
    // 0 and 1 are both explicit choices; -1, set again by reset_mod_owned_presentation, stands for
    // none.
    g_ws_hud_proportional = (int)proportional;
    if (s_hooks.widescreen_set_hud_proportional)
        s_hooks.widescreen_set_hud_proportional((int)proportional);
    return 1;
}

// This group of tagging and glyph calls passes its arguments straight on; nothing is checked or
// remembered here.
void psx_mod_anchor_hud_primitive(uint32_t prim, int anchor) { gpu_ws_tag_hud_prim(prim, anchor); }
void psx_mod_anchor_hud_primitive_projected(uint32_t prim, int anchor) { gpu_ws_tag_hud_prim_projected(prim, anchor); }
void psx_mod_tag_hud_primitive(uint32_t prim, int edge) { gpu_ws_tag_hud_primitive(prim, edge); }
void psx_mod_tag_world_primitive(uint32_t prim, int is_world) { gpu_ws_tag_world_primitive(prim, is_world); }
void psx_mod_tag_smooth_primitive(uint32_t prim) { gpu_tag_smooth_primitive(prim); }
void psx_mod_tag_lit_primitive(uint32_t prim) { gpu_tag_lit_primitive(prim); }
void psx_mod_tag_screen_mask_quad(uint32_t prim) { gpu_ws_tag_screen_mask_quad(prim); }
void psx_mod_tag_reveal_edge_quad(uint32_t prim, int edges) { gpu_ws_tag_reveal_edge_quad(prim, edges); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t prim, float scale)
{
    gpu_ws_tag_radial_screen_mask_quad(prim, scale);
}
void psx_mod_tag_feedback_rect(uint32_t prim) { gpu_ws_tag_feedback_rect(prim); }
void psx_mod_set_gte_sxy_tracking(int on) { gpu_ws_set_gte_sxy_tracking(on); }
int psx_mod_gte_sxy_recent(int32_t x, int32_t y) { return gpu_ws_gte_sxy_recent(x, y); }
int32_t psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int32_t psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
void psx_mod_set_widescreen_view_anchor(int enabled, int32_t shift) { gpu_ws_set_manual_view_anchor(enabled, shift); }
int psx_mod_hd_glyph_define(uint16_t id, uint8_t w, uint8_t h, uint8_t draw_h, uint8_t scale, const uint8_t* native,
                            const uint8_t* hd)
{
    return gpu_hd_glyph_define(id, w, h, draw_h, scale, native, hd);
}
void psx_mod_hd_glyph_place(uint16_t id, uint16_t texel_x, uint16_t y, uint8_t index1, uint8_t index2, uint8_t index3)
{
    gpu_hd_glyph_place(id, texel_x, y, index1, index2, index3);
}
void psx_mod_hd_glyph_clear(void) { gpu_hd_glyph_clear(); }
uint32_t psx_mod_display_width(void)
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return (uint32_t)d.width;
}
uint32_t psx_mod_display_height(void)
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return (uint32_t)d.height;
}
int psx_mod_game_started(void) { return fntrace_is_game_started(); }

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den)
{
    if (!aspect_ok(num, den)) {
        std::fprintf(stderr, "tarnwheel: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    // Adaptive mode is switched off before the aspect is applied, so the refresh that follows
    // already sees a fixed view.
    g_ws_adaptive_view = false;
    set_display_aspect((int)num, (int)den);
    std::printf("tarnwheel: mod selected fixed display aspect %u:%u\n", num, den);
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den)
{
    // 0:0 is the one pair accepted outside aspect_ok and means no upper limit. A single zero, such
    // as 16:0, is still refused.
    const bool unlimited = max_num == 0 && max_den == 0;
    if (!unlimited && !aspect_ok(max_num, max_den)) {
        std::fprintf(stderr, "tarnwheel: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        return 0;
    }
    // Only the mode and its limit are stored. The current aspect stays as it is, which is why the
    // messages call it the initial one.
    g_ws_adaptive_view = true;
    g_ws_adaptive_max_num = (int)max_num;
    g_ws_adaptive_max_den = (int)max_den;
    if (unlimited)
        std::printf("tarnwheel: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    g_video_aspect_num, g_video_aspect_den);
    else
        std::printf("tarnwheel: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    g_video_aspect_num, g_video_aspect_den, max_num, max_den);
    std::fflush(stdout);
    return 1;
}

// Accepts 0 for uncapped or 60 to 1000. Both periods are set together: 120 gives 8.3333 ms, and 0
// gives a period of 0.0. At exactly 60 the vsync setting is left alone.
int psx_mod_set_native_vblank_rate(uint32_t fps)
{
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "tarnwheel: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    g_mod_native_vblank_rate = true;
    g_mod_native_vblank_fps = fps;
    g_guest_frame_period_ms = g_frame_period_ms = fps ? 1000.0 / fps : 0.0;
    // Above the panel's 60 Hz (or uncapped) the swap would hold the rate down.
    if (fps == 0 || fps > 60) {
        g_video_vsync = 0;
        if (s_hooks.mod_note_vsync_forced_off)
            s_hooks.mod_note_vsync_forced_off();
    }
    if (fps)
        std::printf("tarnwheel: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                    g_frame_period_ms);
    else
        std::printf("tarnwheel: mod selected uncapped native guest VBlank pacing\n");
    std::fflush(stdout);
    return 1;
}

// Frame interpolation stays off for the session.
int psx_mod_set_frame_interpolation(uint32_t) { return 0; }
int psx_mod_set_frame_interpolation_blend(uint32_t) { return 0; }
int psx_mod_set_frame_interpolation_source(uint32_t) { return 0; }

int psx_mod_set_auto_skip_fmv(int enabled)
{
    if (enabled != 0 && enabled != 1) {
        std::fprintf(stderr, "tarnwheel: mod rejected invalid auto-skip-FMV value %d\n", enabled);
        return 0;
    }
    g_auto_skip_fmv = enabled;
    std::printf("tarnwheel: mod %s automatic FMV skipping\n", enabled ? "enabled" : "disabled");
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path)
{
    if (!path || !*path) {
        std::fprintf(stderr, "tarnwheel: mod rejected empty bezel artwork path\n");
        return 0;
    }
    // Only the path is kept here; the presenter decodes it through the
    // bezel reader, which checks the file first.
    bezel_artwork_set_path(path);
    // Choosing artwork also replaces the renderer choice, and this happens after the path check,
    // so a refused call changes neither.
    g_video_renderer = 1;
    std::printf("tarnwheel: mod selected bezel artwork %s\n", path);
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames)
{
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "tarnwheel: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    // Stored as a request that replaces -1; a multiplier of 0 therefore differs from never having
    // asked.
    g_mod_load_wall_multiplier = (int)multiplier;
    g_mod_load_release_frames = (int)release_frames;
    return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant)
{
    // The instant budget counts only when the divisor is 0, and must then be 1 to 256. With
    // divisor 4 any budget is accepted and ignored, leaving 4 and -1; with divisor 0 and budget 32
    // the result is 0 and 32.
    if (divisor > 1024 || (divisor == 0 && (instant < 1 || instant > 256))) {
        std::fprintf(stderr, "tarnwheel: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant);
        return 0;
    }
    g_mod_disc_speed_divisor = (int)divisor;
    g_mod_disc_instant_rate = divisor ? -1 : (int)instant;
    return 1;
}

void psx_video_set_scanlines(int on, float strength)
{
    g_video_scanlines = on;
    // A strength outside 0 to 1, such as a negative one, keeps the stored strength, so a caller
    // can switch the lines on or off without knowing it. The hook receives the stored pair.
    if (strength >= 0.0f && strength <= 1.0f)
        g_video_scanline_strength = strength;
    if (s_hooks.renderer_set_scanlines)
        s_hooks.renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

int psx_video_get_scanlines(float* strength)
{
    if (strength)
        *strength = g_video_scanline_strength;
    return g_video_scanlines ? 1 : 0;
}

void psx_ws_set_native_wide(int on)
{
    g_ws_native_wide = on ? 1 : 0;
    // Drops the remembered projection so the refresh sends it again even if the mode comes out the
    // same.
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

// Before the game proper has started, the picture is held at plain 4:3; widescreen_frame_refresh
// engages it again later. Safe to call repeatedly, since an unchanged projection returns early.
void refresh_widescreen_projection(void)
{
    if (g_ws_engaged && !fntrace_is_game_started()) {
        g_ws_engaged = false;
        g_ws_projection_mode = -1;
        widescreen_configure(4, 3, 4, 3, 0);
    }
    // Runs before the engaged test, so the field of view applies during start-up as well. A scale
    // of 0, below 0 or exactly 1.0 resets it to 1:1.
    if (g_fov_scale > 0 && g_fov_scale != 1.0)
        gte_set_fov_scale(1000, psx_projection_scale_denominator(g_fov_scale));
    else
        gte_set_fov_scale(1, 1);
    if (!g_ws_engaged)
        return;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    // Any aspect other than 4:3 counts as wide here, compared without division. For 16:9, 48
    // differs from 36, so the mode is 2 with native wide chosen and 1 without.
    const bool wide = (int64_t)num * 3 != (int64_t)den * 4;
    // Without netplay's split views the re-layout always draws the whole
    // picture, so a wide aspect is stretched unless native wide is chosen.
    const int mode = !wide ? 0 : g_ws_native_wide ? 2 : 1;
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den)
        return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // Only the stretched mode gives the geometry side the display's aspect: 16:9 sends 16, 9, 16,
    // 9, 1. Native wide keeps the geometry at 4:3 and sends 4, 3, 16, 9, 2.
    if (mode == 1)
        widescreen_configure(num, den, num, den, mode);
    else
        widescreen_configure(4, 3, num, den, mode);
}

// The one place here that turns widescreen back on after refresh_widescreen_projection has turned
// it off, so it has to be called again once the game has started.
void widescreen_frame_refresh(void)
{
    if (!g_ws_engaged && fntrace_is_game_started()) {
        g_ws_engaged = true;
        // The start-up 4:3 setting was sent without being recorded as a mode, so the record is
        // voided to make sure the real projection goes out.
        g_ws_projection_mode = -1;
    }
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

void psx_set_active_config_path(const char* path) { s_active_config_path = path ? path : ""; }

void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** cfg_path)
{
    if (auto_skip)
        *auto_skip = g_auto_skip_fmv;
    if (total_table)
        *total_table = g_fmv_skip_total_table;
    if (movie_id)
        *movie_id = g_fmv_skip_movie_id;
    if (no_xa_hold)
        *no_xa_hold = g_fmv_skip_no_xa_hold;
    // Points into the stored string, so the pointer must not be kept past the next
    // psx_set_active_config_path. Each output may be null when the caller does not want it.
    if (cfg_path)
        *cfg_path = s_active_config_path.empty() ? "(null)" : s_active_config_path.c_str();
}

int title_netplay_aspect_index(int num, int den)
{
    if (num <= 0 || den <= 0)
        return 0;
    // Multiplying both sides by 9 compares ratios exactly, so multiples match too: 1920:1080 gives
    // 17280 on both sides and returns 1. 64:27 gives 576 against 567 and returns 0, as does any
    // other aspect or a term of 0 or less.
    const int64_t n9 = (int64_t)num * 9;
    if (n9 == (int64_t)den * 21)
        return 2;
    if (n9 == (int64_t)den * 16)
        return 1;
    return 0;
}

// Settles the filter in fixed order: the environment, then an active image request with a filter
// of its own, then the mod's mode, then the player's setting. With no environment value and no
// image filter, mod mode 2 yields 2 and -1 yields g_video_texfilter.
int session_texture_filter(int mod_mode)
{
    if (g_video_texfilter_from_env)
        return g_video_texfilter;
    PsxHostEnhRequests req{};
    psx_host_enh_requests(&req);
    if (req.image && req.image_texture_filter != -1)
        return req.image_texture_filter;
    return mod_mode >= 0 ? mod_mode : g_video_texfilter;
}

void psx_mod_session_baseline_apply(TarnModSessionBaseline* baseline, const TarnModSessionScalars* values)
{
    // The first capture wins. A later session would otherwise record values that an earlier
    // session's mods had already changed as if the player had chosen them.
    if (!baseline || !values || baseline->captured)
        return;
    baseline->captured = 1;
    baseline->values = *values;
}

void reset_mod_owned_presentation(void)
{
    memcard_set_extension_codec(nullptr, nullptr);
    psx_local_mouse_reset();
    psx_keybinds_clear_session_players();
    // A server a previous session's plug-in asked for is not this one's.
    debug_server_request(0);

    // Must be read before the assignments below, which overwrite g_frame_interpolation, one of the
    // captured values.
    const TarnModSessionScalars now{g_video_vsync,   g_frame_interpolation,   g_frame_interpolation_fps,
                                    g_auto_skip_fmv, g_guest_frame_period_ms, g_frame_period_ms};
    psx_mod_session_baseline_apply(&g_mod_owned_baseline, &now);
    g_frame_interpolation = 0;

    g_mod_native_vblank_rate = false;
    g_mod_native_vblank_fps = 0;
    g_mod_texfilter = -1;
    // With the flag cleared, the environment no longer outranks a mod's filter until the flag is
    // set again.
    g_video_texfilter_from_env = false;
    // Sends the player's filter directly; session_texture_filter could return an image request's
    // filter instead.
    gr_set_texture_filter(g_video_texfilter);

    // The stored limit goes back to 16:9 rather than 0:0, which would mean no limit.
    g_ws_adaptive_view = false;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    g_ws_hud_proportional = -1;
    if (s_hooks.widescreen_set_hud_proportional)
        s_hooks.widescreen_set_hud_proportional(-1);
    psx_mod_set_guest_cycle_scale_gate(0);
    psx_mod_set_native_wide_projection_correction(0);

    bezel_artwork_set_path("");
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;

    psx_host_enh_reset();
}

void mod_services_clear_requests(void)
{
    // -1 and a default policy stand for no request on either of the two controllers.
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    g_mod_controller_policy[0] = g_mod_controller_policy[1] = ModControllerPresentationPolicy{};
    g_direct_shortcut_allowed = 0;
    psx_mod_set_rewind_blocked(0);
    psx_mod_set_savestate_blocked(0);
    // Zero levels for both players stop rumble the last session left running; with no mixer there
    // is nothing to silence.
    if (oi_haptics* m = player_devices_rumble_mixer(false))
        for (uint32_t p = 0; p < 2; ++p)
            oi_haptics_set(m, p, kModRumbleSource, 0, 0, OI_HAPTIC_HELD, 0, 0);
    // A shortcut the last session let through no longer withholds buttons.
    g_p1_claimed_buttons = 0;
    mod_controller_source_reset();
    mod_pad_transform_reset();
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
}

// Run this before the session's plug-ins make their requests, because it wipes shortcuts, blocks,
// speeds and controller overrides alike.
void mod_services_begin_session(void)
{
    // A plug-in's long disc read keeps the watchdog fed.
    mod_runtime_set_progress_hook(starvation_watchdog_heartbeat);
    psx_audio_sync_set_enabled(0);
    // Load acceleration and disc speed are only what this session's
    // plug-ins ask for, as are overrides, policies, shortcuts, title
    // blocks and rumble.
    mod_services_clear_requests();
    // Load acceleration starts at zero, while the audio sink returns to its configured value
    // instead of being switched off.
    g_turbo_load_wall_multiplier = 0;
    g_turbo_loads_enabled = 0;
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    turbo_load_frame_configure(0, -1);
}

}  // extern "C"
