#pragma once
// The runtime switches the player settings act on, owned by start-up: it
// fills them from the game description, the player settings override them,
// and the renderers, PGXP, audio and controller code read them later.
#include <string>

#include "frame/present_cadence.h"  // g_fast_forward_preference: the cadence owns it
#include "frame/sw_present.h"  // g_video_scale, g_video_aa: the presenter owns them
#include "host_enhancements.h"
#include "input/jogcon_ffb.h"   // g_jogcon_ffb_invert: the wheel owns it
#include "input/mouse_ports.h"  // g_mouse_sensitivity, g_mouse_capture_wanted: the mouse ports own them

// Title baselines (the game description's values).
extern PsxHostResolution g_title_resolution;
extern PsxHostLook g_title_look;
extern PsxHostPostLook g_title_post_look;
extern std::string g_title_post_shader;  // storage behind g_title_post_look.shader
extern int g_title_scale;
extern int g_title_ss_milli;
extern int g_title_select_shortcuts;
extern int g_title_direct_shortcut;  // -1: the game names none
extern int g_title_direct_button;

// Video and PGXP.
extern int g_video_post_aa;
extern int g_video_post_aa_env;  // >= 0: an environment override
extern float g_video_bloom;
extern std::string g_video_post_shader;
extern int g_video_ss_milli;
extern float g_video_pgxp_tolerance;
extern int g_video_pgxp_tolerance_set;
extern int g_video_pgxp_position_fallback;
extern int g_video_pgxp_position_fallback_set;
extern int g_video_pgxp_preserve_projection;
extern int g_video_pgxp_depth_buffer;
extern int g_video_fmv_chroma;
extern int g_video_texture_lod;
extern int g_video_aniso;
extern int g_video_accurate_blending;
extern int g_video_dithering;
extern int g_video_pgxp_color_correction;
extern int g_video_pgxp_seam;
extern float g_video_pgxp_depth_threshold;
extern int g_video_dynres;
extern int g_video_dynres_min;
extern int g_video_match_max_lines;
extern int g_video_ss_disable_at_lines;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern int g_video_internal_res;
extern int g_video_ref_lines;  // the game's reference lines, 240 by default
extern int g_video_mod_supersample_chosen;
extern int g_video_screen;
extern int g_video_scanlines;
extern float g_video_scanline_strength;
extern int g_video_texfilter;
extern int g_video_fmv_filter;
extern double g_fov_scale;
extern int g_low_latency_input;  // the host frame's (frame/host_frame.h)
// The OpenGL render thread (the host frame's, frame/host_frame.h) and the
// present thread (not in this build): read from the game description and
// the settings, written back by the live video settings.
extern int g_render_thread;
extern int g_render_thread_frames;
extern int g_present_thread;
extern int g_present_thread_slots;
extern int g_frame_generation;  // retired: always 0 for the session
extern int g_frame_generation_method;

// Retired or launcher-owned player values, checked and kept.
extern int g_turbo_loads_enabled;
extern bool g_mouse_sensitivity_set;
extern bool g_mouse_capture_set;
extern int g_force_digital_pads;

// Player marks read when the PGXP session is armed.
extern int g_player_geometry_set;
extern int g_player_texture_set;
extern int g_player_pgxp_cpu_set;
extern int g_player_pgxp_culling;
extern int g_player_texture_window_batching;
extern int g_player_title_select_allowed;

// Audio, rewind, input.
extern int g_audio_spu_hq;
extern int g_rewind_enabled;
extern int g_rewind_depth;
extern int g_rewind_interval;
extern int controller_anti_deadzone;

// Calls into subsystems that are not part of this build yet. Every member
// may be null: the default does nothing.
struct PsxStartupHooks {
    // OpenGL renderer: texture-window batching switch.
    void (*gl_renderer_set_texture_window_batching)(int on);
    // Start-up's warning box; the default prints title and text to stderr.
    void (*show_warning)(const char* title, const char* text);
};
void psx_startup_set_hooks(const PsxStartupHooks* hooks);
const PsxStartupHooks& psx_startup_hooks();
