/*
 * Draws the editors for assist and host shortcuts and the fast-forward speed controls. Key and pad
 * chips start a capture on the model, and while it runs the same chips show a prompt instead of
 * the binding, which is read back from m->s on each draw. draw_controller_assist_shortcuts either
 * hands over to draw_assist_binding_editor or draws its own stretched table, and draw_assist_tools
 * embeds the same editor in a settings panel. Nothing is cached between frames, so the model is
 * the only source of what is shown.
 */
#include "assist_shortcuts.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "controller_input.h"
#include "launcher_assist.h"
#include "launcher_bind_labels.h"
#include "launcher_binds.h"
#include "launcher_capture.h"
#include "shell_widgets.h"

namespace {

// Decides whether controller bindings can be edited, from the model and the pads connected right
// now. The callers ask once per draw and reuse the answer, so column setup and cells agree.
bool pad_column(const LauncherModel* m)
{
    return assist_pad_column_available(m, controller_pads(), controller_pad_count());
}

// Checks capture_assist as well as the index, because capture_btn alone would also match a capture
// that is not for an assist action. Comparing capture_pad != 0 with pad keeps the key and pad
// chips of one row apart.
bool capturing_action(const LauncherModel* m, int a, bool pad)
{
    return m->capturing && m->capture_assist && (m->capture_pad != 0) == pad && m->capture_btn == a;
}

// Limits the rows to 0..16: a count of 20 gives 16, and a negative count or missing label table
// gives 0. Loops over actions rely on this before indexing labels and bindings, and it keeps 1u <<
// a within the disabled mask.
int action_count(const LauncherModel* m)
{
    if (!m->assist_binding_labels) return 0;
    return m->assist_binding_count < 0 ? 0 : m->assist_binding_count > 16 ? 16 : m->assist_binding_count;
}

// The index must be below action_count, which also guarantees that the label table exists. A null
// entry becomes an empty label.
const char* action_label(const LauncherModel* m, int a)
{
    return m->assist_binding_labels[a] ? m->assist_binding_labels[a] : "";
}

void pad_hints(const LauncherModel* m, const LauncherTheme& th, bool pad_col)
{
    if (pad_col) {
        bool any = false;
        // Looks at every action, not just the rows shown, so the hint can appear for a binding
        // beyond the table's row limit.
        for (int a = 0; a < action_count(m); ++a) any = any || assist_pad_bind_implies_select(m, m->s.assist_pad_bind[a]);
        if (any)
            ImGui::TextColored(col(th.text_muted), "Single-button shortcuts fire with Select held; capture two buttons "
                                                   "together for a chord without Select.");
        return;
    }
    // Without a controller column the text explains why: source 2 means a gamepad is chosen but
    // not usable, and other values mean Player 1 is not set to one.
    ImGui::TextColored(col(th.text_muted), "%s",
                       m->s.player_src[0] == 2 ? "Controller shortcuts hidden: Player 1's gamepad is not connected." :
                                                 "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
}

void listening(const LauncherModel* m, const LauncherTheme& th)
{
    if (m->capturing && m->capture_assist)
        ImGui::TextColored(col(th.warn), "Listening... (Esc cancels, Backspace unbinds)");
}

// The caption doubles as the ImGui id, so the "key" scope keeps this button distinct from the pad
// chip when both show the same text. The caller must also push the row's index. A click only
// starts the capture; the binding itself is not changed here.
void key_chip(LauncherModel* m, int a, ImVec2 size, const char* capture_caption)
{
    ImGui::PushID("key");
    const char* caption = capturing_action(m, a, false) ? capture_caption : settings_key_label(m->s.assist_key_bind[a]);
    if (ImGui::Button(caption, size)) launcher_model_begin_assist_capture(m, a, false);
    ImGui::PopID();
}

void pad_chip(LauncherModel* m, int a, ImVec2 size, const char* capture_caption)
{
    ImGui::PushID("pad");
    char label[96];
    assist_pad_label(m, m->s.assist_pad_bind[a], label, sizeof label);
    if (ImGui::Button(capturing_action(m, a, true) ? capture_caption : label, size))
        launcher_model_begin_assist_capture(m, a, true);
    ImGui::PopID();
}

}  // namespace

// Edits the speed for games that store it as a fraction. The stored multiplier is a whole number
// of 1/d steps: with a divisor of 10, 25 is shown as 2.5x, and limits of 10 and 50 become 1.0 and
// 5.0.
void draw_fractional_fast_forward(LauncherModel* m)
{
    const int d = m->assist_fast_forward_divisor;
    // Divisors of 0 and 1 leave here, which also prevents a division by zero. Whole-number speeds
    // are handled by the slider in draw_assist_tools.
    if (d <= 1) return;
    ImGui::Separator();
    ImGui::TextUnformatted("FAST FORWARD");
    float speed = (float)m->s.assist_fast_forward_multiplier / d;
    const float lo = (float)m->assist_fast_forward_min / d, hi = (float)m->assist_fast_forward_max / d;
    ImGui::SetNextItemWidth(px(220));
    bool changed = ImGui::SliderFloat("##ff_slider", &speed, lo, hi, "%.1fx");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at "
                          "the original speed.");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(px(120));
    // Shares speed with the slider, so whichever widget changed it this frame feeds the single
    // store below. This field has no bounds of its own, so a typed value may lie outside lo..hi
    // when it is passed on.
    changed |= ImGui::InputFloat("Speed", &speed, 0.1f, 1.0f, "%.1f");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
    // A value that is not finite is dropped, and the next frame shows the stored speed again.
    if (changed && isfinite(speed)) assist_fast_forward_set_speed(m, speed);
    for (int k = 2; k <= 5; ++k) {
        if (k > 2) ImGui::SameLine();
        char b[8];
        snprintf(b, sizeof b, "%dx", k);
        // The preset stays within the game's range, like every other way in.
        if (ImGui::Button(b)) assist_fast_forward_preset(m, k);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select this fast-forward speed preset.");
    }
    static const char* const kModes[2] = {"Hold", "Toggle"};
    int mode = m->s.fast_forward_toggle_mode ? 1 : 0;
    if (ImGui::Combo("Shortcut mode", &mode, kModes, 2)) m->s.fast_forward_toggle_mode = mode;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
    ImGui::TextWrapped("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                       "Toggle always switches on/off independently.");
}

// Draws a heading, a table of actions and the hints below it. Nothing appears when there are no
// actions. A positive action_limit below the count shortens the table; 0 or a larger value shows
// every action.
void draw_assist_binding_editor(LauncherModel* m, const LauncherTheme& th, const char* table_id, int action_limit,
                                bool show_reset)
{
    const int count = action_count(m);
    if (count < 1) return;
    ImGui::TextColored(col(th.accent2), "%s",
                       m->has_assist_tools ? "ASSIST CONTROLS" :
                       m->assist_pad_only  ? "CONTROLLER SHORTCUTS" :
                                             "HOST SHORTCUTS");
    ImGui::TextColored(col(th.text_muted), "%s",
                       m->has_assist_tools ? "Global controls; they only operate while Assist Tools is enabled." :
                       m->assist_tools_note ? m->assist_tools_note :
                                              "Press a controller button or chord.");
    const bool pad_col = pad_column(m);
    // Action and Keyboard make two columns; pad-only removes Keyboard and a usable pad adds
    // Controller. That gives 3 for both devices, 2 for pad-only with a pad, and 1 for pad-only
    // without. The number must match the TableSetupColumn calls below.
    const int cols = 2 - (m->assist_pad_only ? 1 : 0) + (pad_col ? 1 : 0);
    const int rows = action_limit > 0 && action_limit < count ? action_limit : count;
    if (ImGui::BeginTable(table_id, cols, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, px(150));
        if (!m->assist_pad_only) ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, px(180));
        if (pad_col) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, px(180));
        ImGui::TableHeadersRow();
        for (int a = 0; a < rows; ++a) {
            // Chips in different rows often share a caption, so the row index has to be part of
            // their ids.
            ImGui::PushID(a);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(action_label(m, a));
            if (!m->assist_pad_only) {
                ImGui::TableSetColumnIndex(1);
                // Bit a set means this action's key is not editable here. A mask of 5 turns the
                // key cells of actions 0 and 2 into plain text while their controller cells stay
                // usable.
                if (m->assist_key_disabled_mask & (1u << a)) {
                    ImGui::AlignTextToFramePadding();
                    ImGui::TextUnformatted("See Hotkeys");
                } else {
                    key_chip(m, a, ImVec2(px(170), 0), "[ press a key... ]");
                }
            }
            if (pad_col) {
                // Controller moves to index 1 when the keyboard column is absent.
                ImGui::TableSetColumnIndex(m->assist_pad_only ? 1 : 2);
                pad_chip(m, a, ImVec2(px(170), 0), "[ press a button... ]");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    pad_hints(m, th, pad_col);
    if (show_reset &&
        ImGui::Button(m->has_assist_tools ? "Reset Assist Controls" : "Reset Host Shortcuts")) {
        // The reset comes first because the loop passes on the values it has just written. The
        // loop covers all actions, including rows hidden by action_limit, and is skipped for
        // pad-only games, which have no keys to edit.
        launcher_model_reset_assist_bindings(m);
        if (!m->assist_pad_only)
            for (int a = 0; a < count; ++a) launcher_binds_set_assist_key(m, a, m->s.assist_key_bind[a]);
    }
    listening(m, th);
}

// The table here always has a keyboard column and ignores the disabled mask, so games that are
// pad-only or have disabled keys go to the general editor instead. That path shows no fast-forward
// controls but does offer a reset button, which this one lacks.
void draw_controller_assist_shortcuts(LauncherModel* m, const LauncherTheme& th)
{
    if (m->assist_pad_only || m->assist_key_disabled_mask) {
        draw_assist_binding_editor(m, th, "controller_shortcuts", 0, true);
        return;
    }
    ImGui::TextColored(col(th.accent2), "%s", m->has_assist_tools ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
    ImGui::SameLine();
    ImGui::TextColored(col(th.text_muted), "%s",
                       m->has_assist_tools ? "(global; requires Assist Tools)" : "(keyboard and controller)");
    draw_fractional_fast_forward(m);
    const bool pad_col = pad_column(m);
    // Column widths are shares of the panel, 1.1 to 1.0, and chips of width -1 fill their cell.
    // The other editor uses fixed widths instead.
    if (ImGui::BeginTable("controller_assist_binds", pad_col ? 3 : 2,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        if (pad_col) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int a = 0; a < action_count(m); ++a) {
            ImGui::PushID(a);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(action_label(m, a));
            ImGui::TableSetColumnIndex(1);
            key_chip(m, a, ImVec2(-1, 0), "[ key... ]");
            if (pad_col) {
                ImGui::TableSetColumnIndex(2);
                pad_chip(m, a, ImVec2(-1, 0), "[ button... ]");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    pad_hints(m, th, pad_col);
    listening(m, th);
}

// The switch changes only m->s.assist_tools. The speed and shortcut controls below stay editable
// while it is off, so they can be prepared beforehand.
void draw_assist_tools(LauncherModel* m, const LauncherTheme& th, int)
{
    if (begin_panel("assist_tools_page", 0, false, false)) {
        eyebrow("ASSIST TOOLS / CHEATS");
        bool on = m->s.assist_tools != 0;
        if (ImGui::Checkbox(ui_text("Enable Assist Tools / Cheats"), &on)) m->s.assist_tools = on ? 1 : 0;
        ImGui::Dummy(ImVec2(1, px(6)));
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::TextWrapped("%s", m->assist_tools_note && m->assist_tools_note[0] ?
                                     m->assist_tools_note :
                                     "This optional host mode enables game-specific convenience features. The game "
                                     "window should disclose when it is active.");
        ImGui::PopStyleColor();
        // The counterpart of draw_fractional_fast_forward: divisors below 2 mean whole multiples,
        // so an integer slider is enough. It is left out when the range holds a single value,
        // since there would be nothing to choose.
        if (m->assist_fast_forward_divisor < 2 && m->assist_fast_forward_min < m->assist_fast_forward_max) {
            ImGui::Dummy(ImVec2(1, px(8)));
            ImGui::TextColored(col(th.accent2), "%s", ui_text("FAST-FORWARD SPEED"));
            ImGui::TextColored(col(th.text_muted), "Target emulation speed while Fast-forward is held or latched.");
            ImGui::SetNextItemWidth(px(360));
            int v = m->s.assist_fast_forward_multiplier;
            if (ImGui::SliderInt("##assist_fast_forward_speed", &v, m->assist_fast_forward_min,
                                 m->assist_fast_forward_max, "%dx"))
                m->s.assist_fast_forward_multiplier = v;
        }
        if (m->settings_bindings) {
            ImGui::Dummy(ImVec2(1, px(8)));
            draw_assist_binding_editor(m, th, "assist_binds", 0, true);
        }
    }
    // Called whether or not begin_panel returned true, so it must stay outside the if block.
    end_panel();
}
