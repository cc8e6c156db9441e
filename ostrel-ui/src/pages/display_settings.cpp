/*
 * Draws the launcher's display settings card in immediate mode, straight from the LauncherModel.
 * draw_display_controls is the entry: it deals with the console-specific rows first, then hands
 * over to full_card or short_card, which test a flag or a model query for each optional row and
 * call the row helpers from top to bottom. The settings live in the model rather than in the
 * widgets, so rows further down read it after a click above them was handled. The row helpers here
 * change it through launcher_model functions, except the render thread, present thread and smooth
 * motion switches, which write m->s directly.
 */
#include "display_settings.h"

#include <algorithm>
#include <cstring>

#include "launcher_model_extras.h"
#include "launcher_model_settings.h"
#include "launcher_profiles.h"
#include "psx_option_rows.h"
#include "settings_row_kit.h"
#include "shader_presets.h"
#include "shell_widgets.h"

namespace {

// Value and label pairs for the combos. settings_combo_row gets the table length as a literal, 6
// for this table and 5 for kRunAheadChoices, so adding an entry means changing that call as well.
const SettingsChoice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const SettingsChoice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// The stored values do not follow the list order: Off is 2 and On is 1, so an index must go
// through the table before it is stored. VRR has to stay last, because vsync_combo_w and
// vsync_combo leave it out by looping over 3 entries instead of 4.
const SettingsChoice kVsyncChoices[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};
const SettingsChoice kRunAheadChoices[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

// Applies to the item submitted last, so call it straight after the widget it explains. The text
// goes through "%s" so that a percent sign in it is not taken as a format.
void tip(const char* text) { if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ui_text(text)); }
// ImGui reports a disabled item as not hovered unless this flag is passed, so rows inside
// BeginDisabled use this variant to say why they are greyed out.
void tip_disabled(const char* text)
{
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", ui_text(text));
}

// The internal resolution group is left out on the same condition that makes full_card draw
// internal_resolution_combo, so the setting does not appear twice. The pgxp group is drawn here
// only when it has no page of its own.
void draw_psx_picture_controls(LauncherModel* m)
{
    if (!launcher_model_internal_resolution_offered(m)) psx_package_group(m, "psx.enhancement.internal-resolution");
    psx_runtime_group(m, "display", "Picture");
    if (!psx_has_pgxp_page(m)) psx_package_group(m, "psx.enhancement.pgxp");
}

void row_window_scale(LauncherModel* m, const LauncherTheme& th)
{
    ImGui::BeginDisabled(m->s.fullscreen != 0);
    // A stored scale of zero or less is shown as 1x, since the table has no entry for it.
    const int current = m->s.window_scale <= 0 ? 1 : m->s.window_scale;
    const int v = settings_combo_row("Window scale", th, "##window_scale", kScaleChoices, 6, current);
    // Runs on every draw with whatever the combo returned, not just after a pick, so the setter
    // has to cope with being given the current value again.
    launcher_model_set_scale(m, v);
    tip_disabled("Window scale applies to windowed mode only.");
    ImGui::EndDisabled();
}

void row_fullscreen(LauncherModel* m, const LauncherTheme& th)
{
    float widest = 0;
    // Measures the translated labels and sizes the combo for the widest one, so its width stays
    // the same whichever mode is selected.
    for (const SettingsChoice& c : kFullscreenChoices) widest = std::max(widest, ImGui::CalcTextSize(ui_text(c.label)).x);
    const float w = settings_fit_w("Fullscreen", th, widest, true);
    row_label_right("Fullscreen", th, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##fullscreen", ui_text(launcher_model_fullscreen_label(m)))) {
        for (const SettingsChoice& c : kFullscreenChoices)
            if (ImGui::Selectable(ui_text(c.label), m->s.fullscreen == c.value)) launcher_model_set_fullscreen(m, c.value);
        ImGui::EndCombo();
    }
}

// Like row_fullscreen, but the choices come from the model at run time and are identified by their
// index.
void row_renderer(LauncherModel* m, const LauncherTheme& th)
{
    const int n = launcher_model_renderer_count(m);
    float widest = 0;
    for (int i = 0; i < n; ++i)
        if (const char* l = launcher_model_renderer_label_at(m, i); l && *l)
            widest = std::max(widest, ImGui::CalcTextSize(ui_text(l)).x);
    const float w = settings_fit_w("Renderer", th, widest, true);
    row_label_right("Renderer", th, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##renderer", ui_text(launcher_model_renderer_label(m)))) {
        for (int i = 0; i < n; ++i) {
            const char* l = launcher_model_renderer_label_at(m, i);
            // Entries with a null or empty label are skipped without renumbering the rest. With
            // three renderers whose middle label is empty, the list shows two lines and picking
            // the second one stores 2, not 1.
            if (l && *l && ImGui::Selectable(ui_text(l), m->s.renderer == i)) launcher_model_set_renderer(m, i);
        }
        ImGui::EndCombo();
    }
    tip(launcher_model_renderer_label(m));
    if (const char* note = launcher_model_renderer_note(m); note && *note)
        ImGui::TextColored(col(th.text_muted), "%s", ui_text(note));
}

// Follows the same steps as row_renderer: measure the usable labels, reserve the width, then list
// them. The current index is fetched only while the list is open, because the closed combo needs
// just the label.
void internal_resolution_combo(LauncherModel* m, const LauncherTheme& th)
{
    const int n = launcher_model_internal_resolution_count(m);
    float widest = 0;
    for (int i = 0; i < n; ++i)
        if (const char* l = launcher_model_internal_resolution_label_at(m, i); l && *l)
            widest = std::max(widest, ImGui::CalcTextSize(ui_text(l)).x);
    const float w = settings_fit_w("Internal resolution", th, widest, true);
    row_label_right("Internal resolution", th, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##internal_resolution", ui_text(launcher_model_internal_resolution_label(m)))) {
        const int cur = launcher_model_internal_resolution_index(m);
        for (int i = 0; i < n; ++i) {
            const char* l = launcher_model_internal_resolution_label_at(m, i);
            if (l && *l && ImGui::Selectable(ui_text(l), i == cur)) launcher_model_set_internal_resolution(m, i);
        }
        ImGui::EndCombo();
    }
    tip("Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
        "uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's "
        "resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other "
        "players are unaffected.");
    if (const char* note = launcher_model_internal_resolution_note(m); note && *note)
        ImGui::TextColored(col(th.text_muted), "%s", ui_text(note));
}

void draw_render_pipeline_controls(LauncherModel* m, const LauncherTheme& th)
{
    // Without a render pipeline none of the three switches is drawn, and their stored values stay
    // as they are.
    if (!launcher_model_render_pipeline_offered(m)) return;
    if (settings_toggle_row("Render thread", "##render_thread", th, m->s.render_thread != 0))
        m->s.render_thread = m->s.render_thread ? 0 : 1;
    tip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter "
        "or glitches. Applies at next launch.");
    // Asked after the Render thread switch was handled, so a click on it can already enable or
    // grey out the rows below in the same frame.
    const bool children = launcher_model_render_pipeline_children_enabled(m);
    ImGui::BeginDisabled(!children);
    if (settings_toggle_row("Present thread", "##present_thread", th, m->s.present_thread != 0))
        m->s.present_thread = m->s.present_thread ? 0 : 1;
    tip_disabled("Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
                 "Render thread. Applies at next launch.");
    // Hiding this row does not clear m->s.frame_generation; it only takes away the switch.
    if (!m->frame_generation_hidden) {
        if (settings_toggle_row("Smooth motion", "##frame_generation", th, m->s.frame_generation != 0))
            m->s.frame_generation = m->s.frame_generation ? 0 : 1;
        tip_disabled("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up "
                     "to one frame of delay. Needs Render thread. Applies at next launch.");
    }
    ImGui::EndDisabled();
}

// Builds the row by hand instead of through settings_cycle_row because a warning tag may have to
// fit beside the button. The label comes from the model when it supplies a non-empty one.
void draw_aspect_row(LauncherModel* m, const LauncherTheme& th)
{
    const char* label = m->aspect_setting_label && *m->aspect_setting_label ? m->aspect_setting_label : "Aspect ratio";
    const float b = settings_cycle_w(m, label, th, launcher_model_cycle_aspect, launcher_model_aspect_label);
    float w = b;
    // The label must leave room for the button, the gap and the tag together. At a scale of 1, a
    // 120 wide button and a 90 wide tag reserve 120 + 8 + 90 = 218, while the button itself keeps
    // its 120.
    if (m->aspect_experimental) w += px(8) + ImGui::CalcTextSize("EXPERIMENTAL").x;
    row_label_right(label, th, w);
    // The button's text is its current value and ImGui derives the item's ID from that text, so
    // the pushed scope keeps it apart from another button that happens to show the same words.
    ImGui::PushID("aspect_ratio");
    if (ImGui::Button(launcher_model_aspect_label(m), ImVec2(b, px(30)))) launcher_model_cycle_aspect(m);
    ImGui::PopID();
    if (m->aspect_experimental) {
        ImGui::SameLine(0, px(8));
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(col(th.warn), "EXPERIMENTAL");
    }
    if (m->aspect_setting_help && *m->aspect_setting_help && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", m->aspect_setting_help);
}

void row_run_ahead(LauncherModel* m, const LauncherTheme& th)
{
    const int v = settings_combo_row("Run-ahead", th, "##run_ahead", kRunAheadChoices, 5, m->s.run_ahead);
    // As with the window scale, the returned depth is written back on every draw.
    launcher_model_set_run_ahead(m, v);
    tip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
        "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\nwhere "
        "a peer's input cannot be predicted.");
}

// Shared by vsync_combo and the overridden row, so the control keeps its width when a mod takes
// over the setting.
float vsync_combo_w(const LauncherModel* m, const LauncherTheme& th)
{
    float widest = 0;
    for (int i = 0; i < (m->has_vsync_vrr ? 4 : 3); ++i)
        widest = std::max(widest, ImGui::CalcTextSize(ui_text(kVsyncChoices[i].label)).x);
    return settings_fit_w("VSync", th, widest, true);
}

// Returns true when it has drawn the row, which tells the cards to skip their normal VSync
// control; false means nothing was drawn. The stored m->s.vsync is not changed, so the user's
// choice is still there once the override ends.
bool draw_vsync_overridden_row(LauncherModel* m, const LauncherTheme& th)
{
    const char* by = launcher_model_vsync_forced_off_by(m);
    if (!by) return false;
    const float w = vsync_combo_w(m, th);
    row_label_right("VSync", th, w);
    ImGui::SetNextItemWidth(w);
    ImGui::BeginDisabled();
    // The combo is there for its looks and offers no entries. EndCombo may be called only when
    // BeginCombo returned true, hence the if.
    if (ImGui::BeginCombo("##vsync_overridden", ui_text("Off"))) ImGui::EndCombo();
    ImGui::EndDisabled();
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::TextWrapped("%s %s", ui_text("Off while this mod is on:"), by);
    ImGui::PopStyleColor();
    return true;
}

const char* kVsyncFullTip =
    "VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the panel — no "
    "tearing.\nOff: swap immediately — lowest display latency, may tear.\nAdaptive: vsync while the game keeps up, "
    "immediate when it drops below the refresh rate.\n\nThe runtime still paces frames to the console's own rate "
    "either way, so Off does not run the game fast.";

// The full card's version, which offers the separate modes; short_card uses vsync_toggle instead.
void vsync_combo(LauncherModel* m, const LauncherTheme& th)
{
    const float w = vsync_combo_w(m, th);
    row_label_right("VSync", th, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##vsync_mode", ui_text(launcher_model_vsync_label(m)))) {
        for (int i = 0; i < (m->has_vsync_vrr ? 4 : 3); ++i)
            if (ImGui::Selectable(ui_text(kVsyncChoices[i].label), m->s.vsync == kVsyncChoices[i].value))
                launcher_model_set_vsync(m, kVsyncChoices[i].value);
        ImGui::EndCombo();
    }
    tip(kVsyncFullTip);
}

void vsync_toggle(LauncherModel* m, const LauncherTheme& th)
{
    // Off is the value 2, so any other stored mode, including Adaptive (3) and VRR (4), shows as
    // on here.
    if (settings_toggle_row("VSync", "##vsync", th, m->s.vsync != 2)) launcher_model_toggle_vsync(m);
    tip("On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may "
        "tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game "
        "fast.");
}

// Either the model flag or the profile can hide the old filter switch. A missing profile hides
// nothing.
bool legacy_filter_shown(const LauncherModel* m)
{
    return !m->linear_filter_hidden && (!m->profile || !m->profile->video.hide_legacy_filter);
}

void linear_filter_row(LauncherModel* m, const LauncherTheme& th)
{
    if (settings_toggle_row("Linear filtering", "##filter", th, m->s.linear_filter != 0)) launcher_model_toggle_filter(m);
}

void hdpack_short(LauncherModel* m, const LauncherTheme& th)
{
    // ImGui flips this local copy, not the model. The toggle call makes the real change, and the
    // next draw reads it back.
    bool on = m->s.hdpack_enabled != 0;
    if (ImGui::Checkbox(ui_text("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, px(14));
    const float bw = px(78);
    // The path gets what is left after the Browse button and a gap, but at least 50 scaled pixels.
    // With 300 available, a gap of 8 and a scale of 1, that is 300 - 78 - 8 = 214.
    const float t = std::max(px(50), ImGui::GetContentRegionAvail().x - bw - px(th.spacing_sm));
    char shown[192];
    elide_left(m->s.hdpack_dir[0] ? m->s.hdpack_dir : "(not set)", t, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", shown);
    ImGui::SameLine(0, 0);
    // Moves the button to the right edge: with 200 left and a width of 78, the cursor advances
    // 122. The lower bound of zero keeps it from moving back over the path when space runs out.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - bw));
    // The callback holds the bare model pointer, so the model must outlive an open picker. A null
    // path leaves the current folder unchanged.
    if (ImGui::Button(ui_text("Browse"), ImVec2(bw, px(30))))
        ui_pick_folder(m, "Select HD pack folder (contains hires.txt)", [m](const char* path) {
            if (path) launcher_model_set_hdpack_dir(m, path);
        });
}

// Returns a pointer into the given string, so the result lives only as long as the path does, and
// path must not be null.
const char* last_component(const char* path)
{
    const char* last = path;
    // A separator counts only if something follows it, so a trailing one does not produce an empty
    // name: "/packs/hd/" gives "hd/", and a path without separators comes back whole.
    for (const char* p = path; *p; ++p)
        if ((*p == '/' || *p == '\\') && p[1]) last = p + 1;
    return last;
}

// Shows just the folder name and puts the whole path in a tooltip. Unlike hdpack_short, it offers
// no Browse button.
void hdpack_full(LauncherModel* m, const LauncherTheme& th)
{
    bool on = m->s.hdpack_enabled != 0;
    if (ImGui::Checkbox(ui_text("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, px(14));
    char shown[192];
    elide_left(m->s.hdpack_dir[0] ? last_component(m->s.hdpack_dir) : ui_text("(none selected)"),
               ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ImGui::TextColored(col(th.text_muted), "%s", shown);
    if (m->s.hdpack_dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->s.hdpack_dir);
}

// The smaller set of rows, used when any_deep_display is false. Settings such as the renderer,
// antialiasing and rewind have no row here.
void short_card(LauncherModel* m, const LauncherTheme& th)
{
    row_window_scale(m, th);
    draw_render_pipeline_controls(m, th);
    row_fullscreen(m, th);
    if (m->num_display_layouts >= 1)
        settings_cycle_row(m, "Screen layout", th, launcher_model_cycle_display_layout,
                           launcher_model_display_layout_label);
    if (has_display_aspect_row(m)) draw_aspect_row(m, th);
    // The order inside the condition matters: the capability flag is tested first, so the row is
    // not drawn at all when unsupported, and the model is toggled only when the drawn row reports
    // a click. The other optional switches work the same way.
    if (m->has_integer_scale && settings_toggle_row("Integer scaling", "##intscale", th, m->s.integer_scale != 0))
        launcher_model_toggle_integer_scale(m);
    // At most one filter row appears: the newer scaling filter takes precedence over the linear
    // switch.
    if (m->has_sharp_filter)
        settings_cycle_row(m, "Scaling filter", th, launcher_model_cycle_scaling_filter,
                           launcher_model_scaling_filter_label);
    else if (legacy_filter_shown(m))
        linear_filter_row(m, th);
    if (m->has_affine_filter &&
        settings_toggle_row("Affine background smoothing", "##affine_filter", th, m->s.affine_filter != 0))
        launcher_model_toggle_affine_filter(m);
    if (m->has_frame_blend && settings_toggle_row("Frame blending", "##frame_blend", th, m->s.frame_blend != 0))
        launcher_model_toggle_frame_blend(m);
    if (m->has_run_ahead) row_run_ahead(m, th);
    // The overridden row is tried first and the normal switch follows only if it drew nothing, so
    // there is one VSync row either way.
    if (m->has_vsync && !draw_vsync_overridden_row(m, th)) vsync_toggle(m, th);
    draw_shader_row(m, th, 0);
    if (m->hdpack_supported) hdpack_short(m, th);
}

// The larger set of rows. Where two settings cover the same ground, an if and else chain picks
// one: window size before window scale, and internal resolution before supersampling.
void full_card(LauncherModel* m, const LauncherTheme& th)
{
    if (m->has_window_size)
        settings_cycle_row(m, "Window size", th, launcher_model_cycle_window_size, launcher_model_window_size_label);
    else
        row_window_scale(m, th);
    if (m->has_integer_scale && settings_toggle_row("Integer scaling", "##intscale", th, m->s.integer_scale != 0))
        launcher_model_toggle_integer_scale(m);
    if (launcher_model_renderer_offered(m)) row_renderer(m, th);
    draw_render_pipeline_controls(m, th);
    if (m->has_automatic_quality) {
        if (settings_toggle_row("Automatic quality", "##automatic_quality", th, m->s.automatic_quality != 0))
            launcher_model_toggle_automatic_quality(m);
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::TextWrapped("%s", ui_text("When enabled, resolution and SSAA are targets. The game may lower them to "
                                         "keep up. Gameplay Graphics settings show the current quality."));
        ImGui::PopStyleColor();
    }
    if (launcher_model_internal_resolution_offered(m)) {
        internal_resolution_combo(m, th);
    } else if (m->has_supersampling) {
        ImGui::PushID("supersampling");
        settings_cycle_row(m, "Supersampling", th, launcher_model_cycle_supersampling,
                           launcher_model_supersampling_label);
        ImGui::PopID();
    }
    row_fullscreen(m, th);
    if (m->num_display_layouts >= 1)
        settings_cycle_row(m, "Screen layout", th, launcher_model_cycle_display_layout,
                           launcher_model_display_layout_label);
    if (has_display_aspect_row(m)) draw_aspect_row(m, th);
    // Scaling filter comes first, then texture filtering, then the old linear switch; a game that
    // offers several still gets a single row.
    if (m->has_sharp_filter)
        settings_cycle_row(m, "Scaling filter", th, launcher_model_cycle_scaling_filter,
                           launcher_model_scaling_filter_label);
    else if (m->has_texture_filter)
        settings_cycle_row(m, "Texture filtering", th, launcher_model_toggle_texture_filter,
                           launcher_model_texture_filter_label);
    else if (legacy_filter_shown(m))
        linear_filter_row(m, th);
    if (m->has_frame_blend && settings_toggle_row("Frame blending", "##frame_blend", th, m->s.frame_blend != 0))
        launcher_model_toggle_frame_blend(m);
    if (m->has_antialiasing) {
        ImGui::PushID("antialiasing");
        settings_cycle_row(m, "Antialiasing", th, launcher_model_cycle_aa, launcher_model_aa_label);
        ImGui::PopID();
    }
    if (m->has_fmv_filter) {
        // With antialiasing off, movies are shown with hard pixels.
        const bool hard = m->has_antialiasing && m->s.antialiasing == 0;
        ImGui::PushID("fmv_filter");
        // The fixed "Nearest" button stands in for the cycle row without touching the stored FMV
        // filter, so the earlier choice shows again once antialiasing is back on. It borrows the
        // cycle row's width to keep the layout steady.
        if (hard) {
            const float w = settings_cycle_w(m, "FMV filtering", th, launcher_model_cycle_fmv_filter,
                                             launcher_model_fmv_filter_label);
            row_label_right("FMV filtering", th, w);
            ImGui::BeginDisabled();
            ImGui::Button(ui_text("Nearest"), ImVec2(w, px(30)));
            ImGui::EndDisabled();
            tip_disabled("Antialiasing is off, so video is presented with hard pixels.");
        } else {
            settings_cycle_row(m, "FMV filtering", th, launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label);
        }
        ImGui::PopID();
    }
    if (m->has_affine_filter &&
        settings_toggle_row("Affine background smoothing", "##affine_filter", th, m->s.affine_filter != 0))
        launcher_model_toggle_affine_filter(m);
    draw_shader_row(m, th, 0);
    if (m->has_screen_kind)
        settings_cycle_row(m, "Screen model", th, launcher_model_cycle_screen_kind, launcher_model_screen_kind_label);
    if (m->has_scanlines) {
        row_label("Scanlines", th, 0);
        bool on = m->s.scanlines != 0;
        if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
        tip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
            "cleanest when the\nwindow is at least twice the console's line count tall.");
        // Read from the model after the checkbox, so the strength slider follows the new state.
        if (m->s.scanlines) {
            row_label("Scanline strength", th, 0);
            ImGui::PushID("scanline_strength");
            int pct = launcher_model_scanline_strength_pct(m);
            ImGui::SetNextItemWidth(px(150));
            // The range starts at 1, so dragging the slider cannot reach 0; turning the effect off
            // is the checkbox's job. The strength is written only when the slider reports a
            // change.
            if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
                launcher_model_set_scanline_strength_pct(m, pct);
            ImGui::PopID();
        }
    }
    // If the game offers a choice of renderer, index 0 hides these rows; without such a choice
    // they depend on the capability flag alone.
    if (m->has_frame_interp && (!m->has_renderer || m->s.renderer != 0)) {
        if (settings_toggle_row("Frame interpolation", "##fi", th, m->s.frame_interp != 0))
            launcher_model_toggle_frame_interp(m);
        if (m->s.frame_interp)
            settings_cycle_row(m, "Presentation target", th, launcher_model_cycle_interp_fps,
                               launcher_model_interp_fps_label);
    }
    if (m->has_vsync && !draw_vsync_overridden_row(m, th)) vsync_combo(m, th);
    if (m->has_skip_fmv && settings_toggle_row("Skip FMVs", "##skipfmv", th, m->s.auto_skip_fmv != 0))
        launcher_model_toggle_skip_fmv(m);
    if (m->has_rewind_depth) {
        if (settings_toggle_row("Rewind", "##rewind_enabled", th, m->s.rewind_enabled != 0))
            launcher_model_toggle_rewind_enabled(m);
        tip("Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the stored "
            "history.");
        // Both rows stay visible but greyed out while rewind is off. Their help uses tip rather
        // than tip_disabled, so it does not appear in that state.
        ImGui::BeginDisabled(m->s.rewind_enabled == 0);
        settings_cycle_row(m, "Rewind buffer", th, launcher_model_cycle_rewind_depth, launcher_model_rewind_depth_label);
        tip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
            "memory.\nTakes effect on the next launch.");
        settings_cycle_row(m, "Rewind interval", th, launcher_model_cycle_rewind_interval,
                           launcher_model_rewind_interval_label);
        tip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer control when "
            "choosing a moment.\nTakes effect on the next launch.");
        ImGui::EndDisabled();
    }
    if (m->has_run_ahead) row_run_ahead(m, th);
    if (m->hdpack_supported) hdpack_full(m, th);
}

}  // namespace

void draw_display_controls(LauncherModel* m, const LauncherTheme& th)
{
    // A null model draws nothing, so the helpers below can use m without checking it.
    if (!m) return;
    eyebrow(ui_text("DISPLAY"));
    ImGui::Spacing();
    if (g_psx_compact_settings) draw_psx_picture_controls(m);
    // A PS2 host gets the fullscreen row alone, so this return has to come before the choice of
    // card.
    if (is_ps2_host(m)) {
        row_fullscreen(m, th);
        return;
    }
    if (any_deep_display(m)) full_card(m, th);
    else short_card(m, th);
}
