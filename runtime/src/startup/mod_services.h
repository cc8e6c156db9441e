#pragma once
// The session values that mods, the debug server and the live video
// settings change, and the plain services through which they do. Every
// service checks its range; a refused call changes nothing, returns 0 and
// says so on stderr; a selection is reported on stdout. Main thread only.
#include <cstdint>

struct TarnModControllerInput;

enum {
    PSX_MOD_SHORTCUT_REWIND = 0,
    PSX_MOD_SHORTCUT_SAVE_STATE_MENU = 1,
    PSX_MOD_SHORTCUT_FAST_FORWARD = 2,
    PSX_MOD_SHORTCUT_FAST_FORWARD_TOGGLE = 3,
};
enum { PSX_MOD_CONTROLLER_ANALOG = 1, PSX_MOD_CONTROLLER_DIGITAL = 2 };

struct TarnModSessionScalars {
    int video_vsync;
    int frame_interpolation;
    int frame_interpolation_fps;
    int auto_skip_fmv;
    double guest_frame_period_ms;
    double frame_period_ms;
};
struct TarnModSessionBaseline {
    int captured;
    TarnModSessionScalars values;
};

// Where an effect lands in a unit this build does not have yet (rewind,
// the accelerated renderers, the widescreen re-layout, the mod runtime):
// each field may be empty, and an empty one is skipped.
struct ModServiceHooks {
    void (*rewind_set_title_blocked)(int blocked);
    void (*renderer_set_scanlines)(int on, float strength);
    void (*widescreen_set_hud_proportional)(int proportional);
    void (*mod_note_vsync_forced_off)(void);
    // The GTE's display aspect and the widescreen re-layout's projection
    // aspect and mode (0 native 4:3, 1 stretched, 2 native wide).
    void (*widescreen_configure)(int gte_num, int gte_den, int num, int den, int mode);
};
void mod_services_set_hooks(const ModServiceHooks* hooks);

// What makes the rumble router on first use (oi_haptics_create unless
// replaced); a maker that fails turns mod rumble off for the process.
struct oi_haptics;
struct oi_haptic_profile;
void mod_services_set_rumble_router_maker(oi_haptics* (*make)(uint32_t players, const oi_haptic_profile* profile));

extern "C" {

extern int g_mod_texfilter;  // -1 none
extern bool g_video_texfilter_from_env;
extern int g_auto_skip_fmv;
extern uint32_t g_fmv_skip_total_table, g_fmv_skip_movie_id;
extern int g_fmv_skip_no_xa_hold;
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_end_total;  // the table's value at a movie's end (3)
extern int g_frame_interpolation_fps, g_frame_interpolation_blend, g_frame_interpolation_source;
extern int g_mod_load_wall_multiplier, g_mod_load_release_frames;  // -1 none
extern int g_mod_disc_speed_divisor, g_mod_disc_instant_rate;      // -1 none
// The game description's turbo audio sink choice, which each session starts
// from before a plug-in's load acceleration may turn the sink on.
extern int g_turbo_audio_sink_config_enabled;
extern bool g_ws_engaged;
extern int g_ws_projection_mode, g_ws_projection_num, g_ws_projection_den;  // last handed out; -1 none
extern int g_ws_hud_proportional;  // -1: as configured
extern TarnModSessionBaseline g_mod_owned_baseline;

void psx_mod_set_texture_filter(int mode);
int psx_mod_allow_direct_shortcut(uint32_t shortcut);
void psx_mod_set_rewind_blocked(int blocked);
// The save-state unit's title block: blocking cancels pending requests.
void psx_mod_set_savestate_blocked(int blocked);
int psx_mod_rewind_blocked(void);
int psx_mod_set_host_rumble(uint32_t player, uint32_t small, uint32_t large);
int psx_mod_set_widescreen_hud_size(uint32_t proportional);
// Widescreen tags on GPU packets (geometry/ws_tags.h), passed through as
// given: prim is the packet header's address.
void psx_mod_anchor_hud_primitive(uint32_t prim, int anchor);
void psx_mod_anchor_hud_primitive_projected(uint32_t prim, int anchor);
void psx_mod_tag_hud_primitive(uint32_t prim, int edge);
void psx_mod_tag_world_primitive(uint32_t prim, int is_world);
void psx_mod_tag_smooth_primitive(uint32_t prim);
void psx_mod_tag_lit_primitive(uint32_t prim);
void psx_mod_tag_screen_mask_quad(uint32_t prim);
void psx_mod_tag_reveal_edge_quad(uint32_t prim, int edges);
void psx_mod_tag_radial_screen_mask_quad(uint32_t prim, float scale);
void psx_mod_tag_feedback_rect(uint32_t prim);
void psx_mod_set_gte_sxy_tracking(int on);
int psx_mod_gte_sxy_recent(int32_t x, int32_t y);
// The widescreen margins and the manual view anchor, the HD glyphs, the
// display size and the game-start flag, passed through as given.
int32_t psx_mod_widescreen_x_margin(void);
int32_t psx_mod_widescreen_view_x_margin(void);
void psx_mod_set_widescreen_view_anchor(int enabled, int32_t shift);
int psx_mod_hd_glyph_define(uint16_t id, uint8_t w, uint8_t h, uint8_t draw_h, uint8_t scale, const uint8_t* native,
                            const uint8_t* hd);
void psx_mod_hd_glyph_place(uint16_t id, uint16_t texel_x, uint16_t y, uint8_t index1, uint8_t index2, uint8_t index3);
void psx_mod_hd_glyph_clear(void);
uint32_t psx_mod_display_width(void);
uint32_t psx_mod_display_height(void);
int psx_mod_game_started(void);
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
int psx_mod_set_native_vblank_rate(uint32_t fps);
int psx_mod_set_frame_interpolation(uint32_t value);
int psx_mod_set_frame_interpolation_blend(uint32_t value);
int psx_mod_set_frame_interpolation_source(uint32_t value);
int psx_mod_set_auto_skip_fmv(int enabled);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(uint32_t wall_clock_multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_max_per_frame);

// Debug server and live video.
void psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float* strength);
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);
// Brings the GTE's field of view and the widescreen projection in step
// with the session: after the native-wide choice or the display aspect
// changes, and once a host frame. While the BIOS runs the projection is
// disengaged (4:3).
void refresh_widescreen_projection(void);
// The host frame's refresh: as above, and once the game has started a
// projection disengaged while the BIOS ran is engaged again.
void widescreen_frame_refresh(void);
// The game description in use, for diagnostics ("" or null: none).
void psx_set_active_config_path(const char* path);
void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** cfg_path);
// 2 for 21:9, 1 for 16:9, else 0.
int title_netplay_aspect_index(int num, int den);
// The texture filter in force for a mod's choice (-1 none): the
// environment's, else the player's image request, else the mod's, else
// the player's setting.
int session_texture_filter(int mod_mode);

// Copies the scalars into the baseline the first time only.
void psx_mod_session_baseline_apply(TarnModSessionBaseline* baseline, const TarnModSessionScalars* values);
// Before plug-ins are activated: the user's values back, nothing left of
// an earlier mod's choices.
void reset_mod_owned_presentation(void);
// The requests the mod session start clears besides: controller overrides
// and policies, shortcuts, title blocks, mod rumble, load and disc speed.
void mod_services_clear_requests(void);
// The mod session's start, before the plug-ins are activated: nothing an
// earlier session's plug-ins asked for is still in force.
void mod_services_begin_session(void);
}
