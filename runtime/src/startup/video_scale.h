#pragma once
// The session's internal resolution and render scale: the pure scale rules
// shared with live changes, and the start-up step that settles the scale,
// the look and their environment overrides after gpu_init.

extern int g_video_internal_res_env;   // 0: not set
extern int g_video_dynres_min_env;     // 0: not set
extern int g_video_dynres_env;         // -1: not set, else 0/1
extern bool g_video_scale_applies;

// -2 (automatic) becomes -1 (display); any other value is unchanged.
int psx_ir_ceiling(int value);
int psx_ss_milli_clamp(int milli);
// 1 for a fixed multiplier (-132..-101).
int psx_ir_is_scale(int value);
// The scale a value asks for, uncapped: ceil(target / ref_lines) above the
// reference (<= 0: 240), else 1.
int psx_ir_scale_for(int value, int ref_lines, int display_px_h);
// The scale a resolution value needs at ref_lines (<= 0: 240), capped by
// s_max when positive; at least 1.
int psx_resolve_internal_scale(int value, int ref_lines, int display_px_h, int s_max);
int psx_resolve_internal_scale_ss(int value, int ref_lines, int display_px_h, int s_max, int ss_milli);
int psx_resolve_internal_scale_ss_cap(int value, int ref_lines, int display_px_h, int s_max, int ss_milli,
                                      int max_display_lines);
int psx_host_enh_render_scale(int value, int ref_lines, int display_px_h, int s_max, int ss_milli,
                              int max_display_lines, int legacy_scale, int explicit_factor);

// The lowest level dynamic resolution may use: the floor request (-1
// follows the selected resolution) resolved and capped at the ceiling.
int psx_dynres_floor_scale(int min_value, int selected_ir, int ref_lines, int display_px_h, int ceiling);
// The floor request: PSX_DYNRES_MIN when given, else the setting.
int dynres_min_value();

// The environment's value when given, else the session's, through psx_ir_ceiling.
int effective_internal_resolution();
// The primary display's height in pixels (0 without video or display).
int psx_sdl_display_pixel_height();
int match_display_px_h();
int display_supersample();
int video_scale_ceiling();
void apply_internal_resolution(int display_px_h);

// After gpu_init: the requests, the PSX_* overrides, the clamp, the scale
// given to the GPU, the look, and the summary lines. Returns the scale.
// gl_dual: a netplay match whose OpenGL renderer draws the picture at the
// full scale beside the 1x software raster.
int session_video_settle(bool netplay, bool gl_dual);
// Within the settle: the texture filter, and the video and PGXP
// settings handed to the OpenGL renderer (and the scanlines), each after
// its PSX_* override.
void session_renderer_options();

// With OpenGL in the game window: a display-matched resolution (or any one
// with a supersample line threshold) measured on the display the window
// is on, the raster moved to that scale; stdout gives the measurement.
struct HostSdlWindow;
void measure_internal_resolution_on_window(HostSdlWindow* window);

// The player asked for dynamic resolution (setting or PSX_DYNRES).
int dynres_requested();
// With OpenGL: the renderer's switch from the request, the surfaces at the
// requested scale (the ceiling), then the host's controllers.
void session_dynres_start();
