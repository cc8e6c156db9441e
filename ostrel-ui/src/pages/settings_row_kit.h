#pragma once
// One setting per line: a muted label and a control of a computed width at
// the card's right edge, or, in the PSX page's compact layout, a fixed label
// column. Also the display card's growth tests and the audio-buffer slider.
#include <imgui.h>

#include "launcher_model.h"
#include "launcher_theme.h"

struct SettingsChoice {
    int value;
    const char* label;  // English; translated when drawn
};

// Set only while the PSX settings page draws its card table.
extern bool g_psx_compact_settings;

bool any_deep_display(const LauncherModel* m);
bool has_display_aspect_row(const LauncherModel* m);
bool video_card_grows(const LauncherModel* m);

void row_label(const char* text, const LauncherTheme& th, float col_w);
void row_label_right(const char* text, const LauncherTheme& th, float ctrl_w);
float settings_label_width();
float settings_fit_w(const char* row_label, const LauncherTheme& th, float widest_text, bool combo);
float settings_widest_text(int count, const char* (*label_at)(int i, const void* ctx), const void* ctx);
void settings_measure_label(const char* label, void* ctx);
float settings_cycle_w(const LauncherModel* m, const char* row_label, const LauncherTheme& th,
                       void (*cycle)(LauncherModel*), const char* (*label)(const LauncherModel*));
// The picked value, or current when nothing was picked this frame.
int settings_combo_row(const char* label, const LauncherTheme& th, const char* id, const SettingsChoice* choices,
                       int count, int current);
// "-" value "+"; writes -5 or +5 into *out_delta on a click.
void stepper(const char* id, int value, const char* suffix, int* out_delta, float total_w);
// The two row conventions every card uses; true when clicked.
bool settings_toggle_row(const char* label, const char* id, const LauncherTheme& th, bool on);
bool settings_cycle_row(LauncherModel* m, const char* label, const LauncherTheme& th, void (*cycle)(LauncherModel*),
                        const char* (*label_fn)(const LauncherModel*));

// The buffer target: 20..180 ms in steps of 5, 70 by default.
bool draw_audio_buffer_slider(const char* id, int* target);
int launcher_audio_buffer_step(int target);
const char* launcher_audio_buffer_note(int target);
