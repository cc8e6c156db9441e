// Storage of the start-up switches, at the values they hold before the
// game description is applied.
#include "startup/player_switches.h"

// Gives the start-up switches their definitions and the value each holds until something writes to
// it. They are plain globals without a lock, so a reader gets whatever was written last. The hook
// table at the end is different: it is local to this file, starts with null members, and is
// reached only through the setter and getter below it.
PsxHostResolution g_title_resolution = {0, 0, 720, 1000};
PsxHostLook g_title_look = {0, 0, 50, 1, 0, 0, 0, 1};
std::string g_title_post_shader;
// The shader pointer starts at an empty literal, not null. Once it points into
// g_title_post_shader, a change to that string can move its buffer, so the pointer has to be taken
// again.
PsxHostPostLook g_title_post_look = {0, 0.0f, ""};
int g_title_scale = 1;
int g_title_ss_milli = 1000;
int g_title_select_shortcuts = 1;
int g_title_direct_shortcut = -1;
int g_title_direct_button = 0;

int g_video_post_aa = 0;
int g_video_post_aa_env = -1;
float g_video_bloom = 0.0f;
std::string g_video_post_shader;
int g_video_ss_milli = 1000;
float g_video_pgxp_tolerance = 0.5f;
int g_video_pgxp_tolerance_set = 0;
int g_video_pgxp_position_fallback = 1;
int g_video_pgxp_position_fallback_set = 0;
int g_video_pgxp_preserve_projection = 0;
int g_video_pgxp_depth_buffer = 0;
int g_video_fmv_chroma = 0;
int g_video_texture_lod = 0;
int g_video_aniso = 1;
int g_video_accurate_blending = 1;
int g_video_dithering = 1;
int g_video_pgxp_color_correction = 0;
int g_video_pgxp_seam = 0;
float g_video_pgxp_depth_threshold = 4096.0f;
int g_video_dynres = 0;
int g_video_dynres_min = 720;
int g_video_match_max_lines = 0;
int g_video_ss_disable_at_lines = 0;
int g_video_geometry_correction = 0;
int g_video_perspective_texturing = 0;
int g_video_pgxp_cpu_mode = 0;
int g_video_internal_res = 0;
int g_video_ref_lines = 240;
int g_video_mod_supersample_chosen = 0;
int g_video_screen = 0;
int g_video_scanlines = 0;
float g_video_scanline_strength = 0.5f;
int g_video_texfilter = 0;
int g_video_fmv_filter = 0;
double g_fov_scale = 1.0;
int g_frame_generation = 0;
int g_frame_generation_method = 0;
int g_turbo_loads_enabled = 0;
bool g_mouse_sensitivity_set = false;
bool g_mouse_capture_set = false;
int g_force_digital_pads = 0;

int g_player_geometry_set = 0;
int g_player_texture_set = 0;
int g_player_pgxp_cpu_set = 0;
int g_player_pgxp_culling = 0;
int g_player_texture_window_batching = 0;
int g_player_title_select_allowed = 1;

int g_audio_spu_hq = 0;
int g_rewind_enabled = 0;
int g_rewind_depth = 50;
int g_rewind_interval = 15;

namespace {
PsxStartupHooks s_hooks = {};
}

// Copies the table, so the caller's struct may go away afterwards. Null puts every hook back to
// null, and a new table replaces the old one whole, with no merging of members.
void psx_startup_set_hooks(const PsxStartupHooks* hooks) { s_hooks = hooks ? *hooks : PsxStartupHooks{}; }
const PsxStartupHooks& psx_startup_hooks() { return s_hooks; }
