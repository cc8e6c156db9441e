/*
 * Draws settings rows with ImGui and works out how wide their controls should be. A row first
 * measures its widest translated text, turns that into a control width with settings_fit_w, then
 * has row_label_right draw the label and move the cursor to where the control starts. The width
 * must come first, because it is taken from the space left at the start of the line. Rows keep no
 * state: they report a click, a delta or a picked value, and g_psx_compact_settings switches the
 * layout for all that use these two helpers.
 */
#include "settings_row_kit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher_model_settings.h"
#include "shell_widgets.h"

// Read by both settings_fit_w and row_label_right, so it must not change between the two calls of
// one row, or width and position would belong to different layouts.
bool g_psx_compact_settings = false;

bool any_deep_display(const LauncherModel* m)
{
    return m->has_window_size || launcher_model_renderer_offered(m) || m->has_supersampling ||
           m->has_automatic_quality || m->has_antialiasing || m->has_texture_filter || m->has_screen_kind ||
           m->has_scanlines || m->has_fmv_filter || m->has_frame_interp || m->has_skip_fmv || m->has_rewind_depth;
}

// Either source of choices is enough: a non-empty label list or a non-zero mask. Null gives false.
bool has_display_aspect_row(const LauncherModel* m)
{
    if (!m) return false;
    return (m->aspect_labels && m->num_aspect_labels > 0) || m->aspect_mask != 0;
}

// True as soon as one optional row is on offer; settings_view.cpp then lets the card grow instead
// of using its fixed height. The model must not be null here.
bool video_card_grows(const LauncherModel* m)
{
    return any_deep_display(m) || has_display_aspect_row(m) || m->has_shader || m->has_sharp_filter ||
           m->has_affine_filter || m->has_frame_blend || m->has_vsync || m->has_run_ahead ||
           m->num_display_layouts >= 1 || m->has_integer_scale || m->hdpack_supported;
}

// With col_w above 0 the control starts at a fixed distance from the label's start, so stacked
// rows line up; otherwise it follows the text after a gap.
void row_label(const char* text, const LauncherTheme& th, float col_w)
{
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", ui_text(text));
    if (col_w > 0) {
        ImGui::SameLine(0, 0);
        ImGui::SetCursorPosX(x + col_w);
    } else {
        ImGui::SameLine(0, px(th.spacing_md));
    }
}

namespace {

// Matches the English label exactly, before translation, so rewording a label at its row without
// changing it here loses the tooltip. Null means no help.
const char* help_for(const char* label)
{
    static const char* const kHelp[][2] = {
        {"Volume", "Adjust output volume without changing game speed."},
        {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
        {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
        {"VSync",
         "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
        {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
        {"Internal resolution",
         "Choose the resolution used to draw the game; higher settings require more GPU work."},
        {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
        {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
        {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
        {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
        {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
    };
    for (const auto& h : kHelp)
        if (std::strcmp(h[0], label) == 0) return h[1];
    return nullptr;
}

}  // namespace

// At scale 1, 300 units of free width give 144, while 500 would give 240 and is capped at 190.
float settings_label_width() { return std::min(px(190), 0.48f * ImGui::GetContentRegionAvail().x); }

void row_label_right(const char* text, const LauncherTheme& th, float ctrl_w)
{
    if (g_psx_compact_settings) {
        const ImVec2 at = ImGui::GetCursorPos();
        const float label_w = settings_label_width();
        ImGui::AlignTextToFramePadding();
        ImGui::PushTextWrapPos(at.x + label_w - px(th.spacing_sm));
        ImGui::TextColored(col(th.text_muted), "%s", ui_text(text));
        ImGui::PopTextWrapPos();
        ImGui::SameLine(0, 0);
        // A long label may wrap over several lines, so the cursor goes back to the row's top for
        // the control.
        ImGui::SetCursorPos(ImVec2(at.x + label_w, at.y));
        return;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", ui_text(text));
    if (const char* help = help_for(text); help && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ui_text(help));
    ImGui::SameLine(0, 0);
    const float avail = ImGui::GetContentRegionAvail().x;
    // The control ends at the right edge: with 400 left after the label and a 150 wide control the
    // cursor moves 250. When space runs out, a small gap still separates the two.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(avail - ctrl_w, px(th.spacing_md)));
}

// Call before the label is drawn. A text of 200 with padding 8 needs 216, and a combo adds a frame
// height for its arrow.
float settings_fit_w(const char* label, const LauncherTheme& th, float widest_text, bool combo)
{
    if (g_psx_compact_settings)
        return std::min(px(230), ImGui::GetContentRegionAvail().x - settings_label_width());
    float w = widest_text + 2 * ImGui::GetStyle().FramePadding.x;
    if (combo) w += ImGui::GetFrameHeight();
    w = std::max(w, px(150));
    const float room =
        ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(ui_text(label)).x - px(th.spacing_md);
    // A long label shrinks the control, but not below 150 at scale 1: room 180 cuts 216 to 180,
    // room 120 gives 150.
    if (room < w) w = std::max(room, px(150));
    return w;
}

// Null and empty labels are skipped; with none left the result is 0 and settings_fit_w falls back
// on its minimum.
float settings_widest_text(int count, const char* (*label_at)(int i, const void* ctx), const void* ctx)
{
    float widest = 0;
    for (int i = 0; i < count; ++i) {
        const char* l = label_at(i, ctx);
        if (l && *l) widest = std::max(widest, ImGui::CalcTextSize(ui_text(l)).x);
    }
    return widest;
}

// Callback for launcher_model_each_cycle_label; ctx is a float holding the widest text so far,
// which the caller sets to 0.
void settings_measure_label(const char* label, void* ctx)
{
    float* w = static_cast<float*>(ctx);
    if (label) *w = std::max(*w, ImGui::CalcTextSize(ui_text(label)).x);
}

float settings_cycle_w(const LauncherModel* m, const char* label, const LauncherTheme& th,
                       void (*cycle)(LauncherModel*), const char* (*label_fn)(const LauncherModel*))
{
    float widest = 0;
    launcher_model_each_cycle_label(m, cycle, label_fn, settings_measure_label, &widest);
    return settings_fit_w(label, th, widest, false);
}

int settings_combo_row(const char* label, const LauncherTheme& th, const char* id, const SettingsChoice* choices,
                       int count, int current)
{
    const char* shown = "";
    float widest = 0;
    for (int i = 0; i < count; ++i) {
        // With duplicate values the first non-empty label is shown. If no value matches current,
        // the preview stays empty and current is still returned.
        if (choices[i].value == current && !*shown) shown = choices[i].label;
        if (choices[i].label && *choices[i].label)
            widest = std::max(widest, ImGui::CalcTextSize(ui_text(choices[i].label)).x);
    }
    const float w = settings_fit_w(label, th, widest, true);
    row_label_right(label, th, w);
    ImGui::SetNextItemWidth(w);
    int result = current;
    if (ImGui::BeginCombo(id, *shown ? ui_text(shown) : "")) {
        for (int i = 0; i < count; ++i)
            if (ImGui::Selectable(ui_text(choices[i].label), choices[i].value == current)) result = choices[i].value;
        ImGui::EndCombo();
    }
    return result;
}

// Without a click *out_delta is left untouched, so the caller sets it to 0 first and applies range
// limits itself.
void stepper(const char* id, int value, const char* suffix, int* out_delta, float total_w)
{
    ImGui::PushID(id);
    const ImVec2 b(px(32), px(30));
    const float g = px(6);
    float vw = px(58);
    // A total of 200 leaves 200 - 64 - 12 = 124 for the value at scale 1. The plus button is
    // placed from this width, not from the text, so it stays put as digits change.
    if (total_w > 0) vw = std::max(vw, total_w - 2 * px(32) - 2 * g);
    if (ImGui::Button("-", b)) *out_delta = -5;
    ImGui::SameLine(0, g);
    const float start = ImGui::GetCursorPosX();
    char text[32];
    std::snprintf(text, sizeof text, "%d%s", value, suffix ? suffix : "");
    ImGui::AlignTextToFramePadding();
    ImGui::SetCursorPosX(start + (vw - ImGui::CalcTextSize(text).x) * 0.5f);
    ImGui::TextUnformatted(text);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(start + vw + g);
    if (ImGui::Button("+", b)) *out_delta = 5;
    ImGui::PopID();
}

// The checkbox works on a copy, so the caller has to flip the real setting when this returns true.
bool settings_toggle_row(const char* label, const char* id, const LauncherTheme& th, bool on)
{
    row_label_right(label, th, ImGui::GetFrameHeight());
    bool v = on;
    return ImGui::Checkbox(id, &v);
}

bool settings_cycle_row(LauncherModel* m, const char* label, const LauncherTheme& th, void (*cycle)(LauncherModel*),
                        const char* (*label_fn)(const LauncherModel*))
{
    const float w = settings_cycle_w(m, label, th, cycle, label_fn);
    row_label_right(label, th, w);
    // Rows often share a button text, so the row's label keeps their ImGui IDs apart.
    ImGui::PushID(label);
    const bool clicked = ImGui::Button(ui_text(label_fn(m)), ImVec2(w, px(30)));
    ImGui::PopID();
    if (clicked) cycle(m);
    return clicked;
}

// Maps milliseconds to slider steps 0 to 32, rounding down: 70 gives 10, 73 also gives 10, and
// values out of range land on the nearest end.
int launcher_audio_buffer_step(int target)
{
    if (target < 20) return 0;
    if (target > 180) return 32;
    return (target - 20) / 5;
}

const char* launcher_audio_buffer_note(int target)
{
    if (target == 20) return "Experimental / Unstable";
    if (target < 70) return "Experimental";
    if (target == 70) return "Recommended";
    return "More reserve";
}

bool draw_audio_buffer_slider(const char* id, int* target)
{
    int p = launcher_audio_buffer_step(*target);
    char text[96];
    std::snprintf(text, sizeof text, "%d ms - %s", *target, launcher_audio_buffer_note(*target));
    bool changed = false;
    ImGui::PushID(id);
    // The slider moves in steps, but its format string is the ready-made text, so milliseconds are
    // shown. NoInput stops a typed number from being taken as a step. The target is written only
    // on a change: step 10 becomes 20 + 5 * 10 = 70.
    if (ImGui::SliderInt(id, &p, 0, 32, text, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput)) {
        *target = 20 + 5 * p;
        changed = true;
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. Below "
                          "70 ms: Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is not "
                          "measured speaker latency.");
    if (ImGui::SmallButton("Reset to Defaults")) {
        *target = 70;
        changed = true;
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged.");
    ImGui::PopID();
    return changed;
}
