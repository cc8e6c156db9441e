// The settings pages' operations on the model's working copy of the
// settings: toggles, cycles through allowed values, clamped sets and the
// labels the controls show. A control the host does not offer does
// nothing. Formatted labels live in a buffer of their operation until its
// next call.
#pragma once

#include "launcher_model.h"

// The signature fits the cycle parameter of launcher_model_each_cycle_label, so this can be passed
// there with launcher_model_scale_label to list the scales. That walk steps a copy; a direct call
// here changes the model's working copy.
void launcher_model_cycle_scale(LauncherModel* m);
// Takes the wanted scale itself, where the cycle above moves on from the current one. As a clamped
// set, it brings an out-of-range value into range.
void launcher_model_set_scale(LauncherModel* m, int scale);
void launcher_model_toggle_filter(LauncherModel* m);
void launcher_model_cycle_scaling_filter(LauncherModel* m);
// A pointer kept across a cycle cannot show whether the label changed: where the text is
// formatted, the second call writes into the same buffer and both pointers then show the new text.
// Copy the old text before comparing.
const char* launcher_model_scaling_filter_label(const LauncherModel* m);
void launcher_model_toggle_affine_filter(LauncherModel* m);
void launcher_model_toggle_frame_blend(LauncherModel* m);
void launcher_model_set_run_ahead(LauncherModel* m, int frames);
void launcher_model_toggle_widescreen(LauncherModel* m);
void launcher_model_toggle_adaptive_view(LauncherModel* m);
void launcher_model_cycle_display_layout(LauncherModel* m);
const char* launcher_model_display_layout_label(const LauncherModel* m);
// The argument is a signed step from the current value, not the value wanted, so a pair of minus
// and plus buttons can share this call.
void launcher_model_ws_cells_delta(LauncherModel* m, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* m);
void launcher_model_cycle_window_size(LauncherModel* m);
const char* launcher_model_window_size_label(const LauncherModel* m);
void launcher_model_cycle_fullscreen(LauncherModel* m);
void launcher_model_set_fullscreen(LauncherModel* m, int mode);
void launcher_model_toggle_fullscreen(LauncherModel* m);
const char* launcher_model_fullscreen_label(const LauncherModel* m);

// Takes an index instead of reading the current choice, so a page can ask about an aspect before
// it is chosen.
bool launcher_model_aspect_offered(const LauncherModel* m, int index);
const char* launcher_model_aspect_label(const LauncherModel* m);
void launcher_model_cycle_aspect(LauncherModel* m);
void launcher_model_cycle_view_mode(LauncherModel* m);
const char* launcher_model_view_mode_label(const LauncherModel* m);

// Counts are one past the last index: with 3 renderers, the indices for
// launcher_model_set_renderer and launcher_model_renderer_label_at run from 0 to 2.
int launcher_model_renderer_count(const LauncherModel* m);
bool launcher_model_renderer_offered(const LauncherModel* m);
void launcher_model_set_renderer(LauncherModel* m, int index);
// Names the renderer by its text id. An id still means the same renderer if the order of the list
// changes, which a bare index does not.
void launcher_model_set_renderer_id(LauncherModel* m, const char* id);
void launcher_model_toggle_renderer(LauncherModel* m);
const char* launcher_model_renderer_id(const LauncherModel* m);
const char* launcher_model_renderer_note(const LauncherModel* m);
const char* launcher_model_renderer_label_at(const LauncherModel* m, int i);
const char* launcher_model_renderer_label(const LauncherModel* m);
bool launcher_model_render_pipeline_offered(const LauncherModel* m);
// Asked separately from whether the pipeline is offered, so a page can show the dependent rows and
// still keep them inert.
bool launcher_model_render_pipeline_children_enabled(const LauncherModel* m);

void launcher_model_cycle_supersampling(LauncherModel* m);
const char* launcher_model_supersampling_label(const LauncherModel* m);
void launcher_model_toggle_automatic_quality(LauncherModel* m);
// Has no argument for a target value: a page that wants to jump to one particular setting has to
// step through the ones between.
void launcher_model_cycle_aa(LauncherModel* m);
const char* launcher_model_aa_label(const LauncherModel* m);
void launcher_model_toggle_texture_filter(LauncherModel* m);
const char* launcher_model_texture_filter_label(const LauncherModel* m);
void launcher_model_cycle_fmv_filter(LauncherModel* m);
const char* launcher_model_fmv_filter_label(const LauncherModel* m);
void launcher_model_set_shader_path(LauncherModel* m, const char* path);
// Clearing has a call of its own, so a page need not rely on how launcher_model_set_shader_path
// treats an empty path.
void launcher_model_clear_shader_path(LauncherModel* m);
void launcher_model_toggle_scanlines(LauncherModel* m);
// Whole percent goes in here and comes out of launcher_model_scanline_strength_pct, so a slider
// can pass back what it read without converting it.
void launcher_model_set_scanline_strength_pct(LauncherModel* m, int pct);
int launcher_model_scanline_strength_pct(const LauncherModel* m);
void launcher_model_toggle_frame_interp(LauncherModel* m);
void launcher_model_cycle_interp_fps(LauncherModel* m);
const char* launcher_model_interp_fps_label(const LauncherModel* m);

bool launcher_model_internal_resolution_offered(const LauncherModel* m);
int launcher_model_internal_resolution_count(const LauncherModel* m);
const char* launcher_model_internal_resolution_note(const LauncherModel* m);
// Labels any entry by position, while launcher_model_internal_resolution_label describes the
// current choice. A list that needs several formatted labels at once must copy each one before
// asking for the next.
const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i);
int launcher_model_internal_resolution_index(const LauncherModel* m);
const char* launcher_model_internal_resolution_label(const LauncherModel* m);
// Expects a position in the list, not a resolution or a multiplier. With a count of 4 the last
// valid position is 3.
void launcher_model_set_internal_resolution(LauncherModel* m, int i);

void launcher_model_cycle_screen_kind(LauncherModel* m);
void launcher_model_set_screen_kind(LauncherModel* m, int index);
int launcher_model_screen_kind_count(const LauncherModel* m);
const char* launcher_model_screen_kind_name(const LauncherModel* m, int index);
const char* launcher_model_screen_kind_label(const LauncherModel* m);

void launcher_model_cycle_freq(LauncherModel* m);
const char* launcher_model_freq_label(const LauncherModel* m);
// "%dx" of the window scale (below 1 shows 1); a static buffer.
const char* launcher_model_scale_label(const LauncherModel* m);

// The skip-launcher switch: off at once, on only after the confirmation.
void launcher_model_request_skip_toggle(LauncherModel* m);
// Completes switching on. launcher_model_request_skip_toggle alone does not turn the switch on, so
// a page that never leads here leaves it off.
void launcher_model_skip_confirm(LauncherModel* m);
// Drops the pending request. The switch is already off at this point, because a request made while
// it is on turns it off at once and asks nothing.
void launcher_model_skip_cancel(LauncherModel* m);

// Names of buttons (LngButton), hotkeys (LngHotkey) and views (LngView);
// "?" outside the tables.
const char* launcher_button_name(int button);
// A value outside the table still gives printable text, so the result can be drawn without a null
// check.
const char* launcher_hotkey_name(int hotkey);
const char* launcher_view_name(int view);
// A relative step with its sign giving the direction, not an absolute volume.
void launcher_model_volume_delta(LauncherModel* m, int delta);
void launcher_model_toggle_spu_hq(LauncherModel* m);

void launcher_model_toggle_rewind_enabled(LauncherModel* m);
void launcher_model_cycle_rewind_depth(LauncherModel* m);
const char* launcher_model_rewind_depth_label(const LauncherModel* m);
void launcher_model_cycle_rewind_interval(LauncherModel* m);
const char* launcher_model_rewind_interval_label(const LauncherModel* m);
// Takes an int and not a bool, and is joined by both a cycle and a toggle, so callers should not
// assume that the setting is a plain on or off.
void launcher_model_set_vsync(LauncherModel* m, int value);
void launcher_model_cycle_vsync(LauncherModel* m);
void launcher_model_toggle_vsync(LauncherModel* m);
const char* launcher_model_vsync_label(const LauncherModel* m);
const char* launcher_model_vsync_forced_off_by(const LauncherModel* m);
void launcher_model_toggle_skip_fmv(LauncherModel* m);
void launcher_model_toggle_turbo_loads(LauncherModel* m);
void launcher_model_cycle_language(LauncherModel* m);
// When this is the label function of launcher_model_each_cycle_label, the visitor should copy text
// it wants to keep, since a formatted label is overwritten by the next one. Values that share a
// label are visited once.
const char* launcher_model_language_label(const LauncherModel* m);
void launcher_model_cycle_deadzone_pct(LauncherModel* m);
const char* launcher_model_deadzone_pct_label(const LauncherModel* m);

// Multitap (PSX with more than two players), its analog seats, and the
// virtual stylus.
int launcher_model_multitap_available(const LauncherModel* m);
// Separate from availability: check launcher_model_multitap_available first, because the toggle
// does nothing where the host does not offer the control.
int launcher_model_multitap_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap(LauncherModel* m);
int launcher_model_multitap_analog_available(const LauncherModel* m);
int launcher_model_multitap_analog_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap_analog(LauncherModel* m);
int launcher_model_virtual_stylus_available(const LauncherModel* m);
int launcher_model_virtual_stylus_enabled(const LauncherModel* m);
void launcher_model_toggle_virtual_stylus(LauncherModel* m);

// Visits every distinct label a cycle goes through on a copy of the model
// (at most 64); returns how many. The model itself is not changed.
int launcher_model_each_cycle_label(const LauncherModel* m, void (*cycle)(LauncherModel*),
                                    const char* (*label)(const LauncherModel*),
                                    void (*visit)(const char* label, void* ctx), void* ctx);
