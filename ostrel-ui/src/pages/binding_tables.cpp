/*
 * Draws the key and gamepad binding tables for the player being configured. draw_binding_tables
 * picks either the fixed 24-button layout, with separate key and pad tables, or a general grid
 * shaped by the profile's controller. A click only starts a capture in the model; the cells show
 * its progress and result by reading the model again in later frames. Auto map in the general grid
 * is a small state machine in file-level variables, advanced by drawing, so it moves on only while
 * its player's grid is drawn. Player indices here count from 0, but the launcher_binds calls count
 * from 1.
 */
#include "binding_tables.h"

#include <stdio.h>
#include <string.h>

#include "kb_profile_row.h"
#include "launcher_binds.h"
#include "launcher_capture.h"
#include "launcher_gamepads.h"
#include "launcher_model.h"
#include "launcher_model_seats.h"
#include "launcher_bind_labels.h"
#include "launcher_profiles.h"
#include "shell_widgets.h"

namespace {

// Position of the next button auto map will ask for, or -1 when idle. It counts positions in the
// mapping order, which need not be button numbers.
int s_automap_i = -1;
// Ties the sequence to the player it was started for; while another player's grid is shown it
// stands still.
int s_automap_player = -1;
// Time on ImGui's clock until which the saved message is shown.
double s_profile_saved_until;

const char kUnbound[] = "(unbound)";

bool is_id(const LauncherModel* m, const char* id)
{
    return m->profile && m->profile->id && strcmp(m->profile->id, id) == 0;
}

const char* or_unbound(const char* s) { return s && *s ? s : kUnbound; }

// The range check covers a capture button outside 0 to 23, which would otherwise be used as an
// index for the label.
const char* psx_label(const LauncherModel* m, int b) { return b >= 0 && b < 24 ? launcher_model_button_label(m, b) : "?"; }

// Widest of the 24 labels plus px(20), with px(90) as the minimum, so the chips in all cells of a
// table begin at the same offset.
float psx_label_col(const LauncherModel* m)
{
    float w = px(90);
    for (int b = 0; b < 24; ++b) {
        const float t = ImGui::CalcTextSize(launcher_model_button_label(m, b)).x + px(20);
        if (t > w) w = t;
    }
    return w;
}

// True when a pad is assigned to the player and some input on it is not at rest.
bool player_pad_busy(const LauncherModel* m, int p)
{
    const bool has_pad = m->player_pad_id[p] || m->s.player_gamepad_instance[p];
    return has_pad && !launcher_input_gamepad_at_rest(m->player_pad_id[p]);
}

// The input still held from a click must not become the binding.
void wait_release_if_held(LauncherModel* m, int p)
{
    // Has to run after the capture was begun, because it looks at m->capturing; if no capture
    // started, the flag is left alone.
    if (m->capturing && player_pad_busy(m, p)) m->map_all_wait_release = 1;
}

// Collects the names of the buttons bound to lbl in either slot, for the tooltip. The cell asking
// (b, slot) is left out, but the other slot of the same button still counts. A button matching in
// both slots is named once.
void also_list(const LauncherModel* m, int p, int b, int slot, const char* lbl, char* out, size_t cap)
{
    out[0] = 0;
    size_t len = 0;
    for (int i = 0; i < 24; ++i) {
        const bool hit = (strcmp(m->binds[p][i], lbl) == 0 && !(i == b && slot == 0)) ||
                         (strcmp(m->binds_alt[p][i], lbl) == 0 && !(i == b && slot == 1));
        if (!hit) continue;
        const int w = snprintf(out + len, cap - len, "%s%s", len ? ", " : "", launcher_model_button_label(m, i));
        // snprintf returns the length it needed, so a result that reaches the space left means the
        // name was cut. The list then ends at the last whole name: with 10 bytes left, ",
        // Triangle" needs 10 plus a terminator and is dropped.
        if (w < 0 || (size_t)w >= cap - len) {
            out[len] = 0;
            return;
        }
        len += (size_t)w;
    }
}

// Two chips per button, primary and alternate, in three columns of eight. Left click starts a
// capture for that slot and right click clears it.
void psx_key_table(LauncherModel* m, const LauncherTheme& th, int p)
{
    const float label_w = psx_label_col(m);
    const float chip_w = px(112), chip_gap = px(6), cell_w = label_w + 2 * chip_w + chip_gap + px(16);
    if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
        for (int r = 0; r < 8; ++r) {
            ImGui::TableNextRow();
            for (int c = 0; c < 3; ++c) {
                ImGui::TableSetColumnIndex(c);
                // The order table runs down each column, while ImGui is filled row by row: row 2
                // of column 1 is entry 10.
                const int b = kPsxGamepadBindOrder[c * 8 + r];
                ImGui::PushID(b);
                bind_row_label(launcher_model_button_label(m, b), imcol(th.text_muted, 1), label_w, px(6));
                for (int slot = 0; slot < 2; ++slot) {
                    if (slot) ImGui::SameLine(0, chip_gap);
                    ImGui::PushID(slot);
                    // Fixed before the button is drawn, so the highlight belongs to the state at
                    // the start of the cell even if a click changes the capture below.
                    const bool cap = m->capturing && !m->capture_pad && !m->capture_assist && m->capture_btn == b &&
                                     m->capture_slot == slot;
                    const char* lbl = or_unbound(slot ? m->binds_alt[p][b] : m->binds[p][b]);
                    const bool unbound = strcmp(lbl, kUnbound) == 0;
                    // The count includes this cell, so 1 means unique and 2 or more means shared.
                    const bool dup = !cap && bind_dup_count(m, lbl) > 1;
                    const char* caption = cap ? "[ press... ]" : (slot && unbound) ? "-" : lbl;
                    // Counts the pushed colours so that the pop below matches whichever branch
                    // ran, including none.
                    int pushed = 0;
                    if (cap) {
                        ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent));
                        ++pushed;
                    } else if (dup) {
                        ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
                        ++pushed;
                    } else if (slot && unbound) {
                        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
                        ++pushed;
                    }
                    if (ImGui::Button(caption, ImVec2(chip_w, 0))) {
                        // Clicking a single cell ends a running Map All, so the new capture stands
                        // for this cell alone.
                        m->map_all_active = 0;
                        launcher_model_begin_capture_slot(m, b, slot);
                    }
                    ImGui::PopStyleColor(pushed);
                    // Mouse buttons can be bound too, so a right click must not clear a cell while
                    // any kind of capture is waiting for input.
                    const bool any_capture = m->capturing || m->hk_capturing || m->camera_capturing;
                    if (!any_capture && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
                        !unbound)
                        launcher_binds_set_button_slot(m, m->cfg_player + 1, b, slot, 0);
                    if (ImGui::IsItemHovered() && !cap) {
                        char also[160];
                        if (dup) also_list(m, p, b, slot, lbl, also, sizeof also);
                        const char* which = slot ? "Alternate" : "Primary";
                        // dup is tested first because the list is filled in only for duplicates;
                        // otherwise its contents are unset.
                        if (dup && also[0])
                            ImGui::SetTooltip("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                                              "right-click to clear",
                                              which, lbl, also);
                        else
                            ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear",
                                              which, lbl);
                    }
                    ImGui::PopID();
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button("Map All Bindings")) launcher_model_begin_map_all(m);
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, m->cfg_player + 1);
    draw_kb_profile_row(m, th, p);
    draw_kb_load_file_button(m, p);
    if (m->capturing && !m->capture_pad && !m->capture_assist)
        ImGui::TextColored(col(th.warn), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                           m->capture_slot == 1 ? "an alternate key / mouse button" : "a key",
                           psx_label(m, m->capture_btn), m->map_all_active ? " \xE2\x80\x94 Map All" : "");
    draw_kb_profile_notes(th);
}

// One chip per button, in the same three by eight order as the key table. Unlike keys, a pad input
// may still be held when a capture begins, so each start here is followed by a check for release.
void psx_pad_table(LauncherModel* m, const LauncherTheme& th, int p)
{
    const float label_w = psx_label_col(m);
    const float chip_w = px(140), cell_w = label_w + chip_w + px(16);
    if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
        for (int r = 0; r < 8; ++r) {
            ImGui::TableNextRow();
            for (int c = 0; c < 3; ++c) {
                ImGui::TableSetColumnIndex(c);
                const int b = kPsxGamepadBindOrder[c * 8 + r];
                ImGui::PushID(b);
                bind_row_label(launcher_model_button_label(m, b), imcol(th.text_muted, 1), label_w, px(6));
                const bool cap = m->capturing && m->capture_pad && !m->capture_assist && m->capture_btn == b;
                // While this is set the cell asks for a release first, and the prompt under the
                // table switches in the same way.
                const bool wait_rel = cap && m->map_all_wait_release;
                const char* caption = wait_rel ? "[ release button... ]" :
                                      cap      ? "[ press a button... ]" :
                                                 or_unbound(m->pad_binds[p][b]);
                // cap is a constant taken before the click, so the push and the later pop stay
                // paired even when the click starts a capture.
                if (cap) ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent));
                if (ImGui::Button(caption, ImVec2(chip_w, 0))) {
                    m->map_all_active = 0;
                    // The order matters: drop an old wait, begin the capture, then set the wait
                    // again if the pad is still held.
                    m->map_all_wait_release = 0;
                    launcher_model_begin_pad_capture(m, b);
                    wait_release_if_held(m, p);
                }
                if (cap) ImGui::PopStyleColor();
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button("Map All Bindings")) {
        launcher_model_begin_map_all(m);
        // Map All can be pressed with the pad as well, so its first capture needs the same wait.
        wait_release_if_held(m, p);
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, m->cfg_player + 1);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - px(120));
    if (ImGui::Button("Save Profile", ImVec2(px(120), 0))) {
        launcher_binds_save_psx_gamepad(m, p + 1);
        // Keeps the message below visible for 2.5 seconds after the save.
        s_profile_saved_until = ImGui::GetTime() + 2.5;
    }
    if (m->capturing && m->capture_pad && !m->capture_assist) {
        const char* tail = m->map_all_active ? " \xE2\x80\x94 Map All" : "";
        if (m->map_all_wait_release)
            ImGui::TextColored(col(th.warn), "Release Button (Esc cancels, Backspace unbinds)%s", tail);
        else
            ImGui::TextColored(col(th.warn), "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                               psx_label(m, m->capture_btn), tail);
    }
    if (ImGui::GetTime() < s_profile_saved_until) ImGui::TextColored(col(th.accent2), "Input Profile Saved!");
}

// The grid for the other profiles. Depending on the player's source and the profile it shows one
// pad chip, two pad chips, one key chip or several key chips per button, then runs auto map and
// draws the buttons and the prompt.
void general_grid(LauncherModel* m, const LauncherTheme& th, int p)
{
    const ControllerSpec& c = m->profile->controller;
    const bool settings_binds = m->settings_bindings;
    // Bindings kept in the settings have one input per button whatever the controller asks for;
    // otherwise a value below 1 counts as 1.
    const int bpi = settings_binds ? 1 : (c.binds_per_input > 1 ? c.binds_per_input : 1);
    launcher_binds_refresh(m);
    const bool has_pad = c.has_pad_binds || settings_binds;
    // Source 2 is the gamepad; it counts only when the profile has pad bindings at all, otherwise
    // the keyboard side is shown.
    const bool pad_src = has_pad && m->s.player_src[p] == 2;
    ImGui::TextColored(col(th.accent2), has_pad ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d", p + 1);
    ImGui::Spacing();
    const int n = launcher_model_active_button_count(m, p);
    float label_w = px(70);
    for (int b = 0; b < n; ++b) {
        const float t = ImGui::CalcTextSize(launcher_model_button_label(m, b)).x + px(20);
        if (t > label_w) label_w = t;
    }
    const bool gba_alt = pad_src && !settings_binds && is_id(m, "gba");
    const bool two_chip = bpi >= 2 || gba_alt;
    const float chip_w = two_chip ? px(118) : px(160), chip_gap = px(6);
    // Room for the label, the chips and the padding. With a 70 pixel label, unscaled, one chip
    // gives 70 + 160 + 16 = 246 and two give 70 + 118 + 16 + 6 + 118 = 328.
    const float cell_w = label_w + chip_w + px(16) + (two_chip ? chip_gap + chip_w : 0);
    // The profile's own order is used only if its rows times columns equal the number of active
    // buttons. Otherwise the grid falls back to plain button order, so the order list is never
    // read for a layout of a different size.
    const bool vertical = c.pad_bind_order && c.pad_bind_rows > 0 && c.pad_bind_cols > 0 &&
                          c.pad_bind_rows * c.pad_bind_cols == n;
    int cols = vertical ? c.pad_bind_cols : (int)(ImGui::GetContentRegionAvail().x / cell_w);
    // As many columns as fit, from 1 to 4: a width of 1000 takes four cells of 246 but three of
    // 328.
    if (!vertical) cols = cols < 1 ? 1 : cols > 4 ? 4 : cols;
    const int rows = vertical ? c.pad_bind_rows : 0;
    const int count = vertical ? rows * cols : n;
    // The order list runs down the columns and the table is filled across the rows. With 8 rows
    // and 3 columns, cell 4 is column 1, row 1, so entry 1 * 8 + 1 = 9.
    auto button_at = [&](int k) { return vertical ? c.pad_bind_order[(k % cols) * rows + k / cols] : k; };

    if (count > 0 && ImGui::BeginTable("binds", cols, ImGuiTableFlags_SizingFixedFit)) {
        for (int i = 0; i < cols; ++i) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
        for (int k = 0; k < count; ++k) {
            ImGui::TableNextColumn();
            const int b = button_at(k);
            ImGui::PushID(b);
            bind_row_label(launcher_model_button_label(m, b), imcol(th.text_muted, 1), label_w, chip_gap);
            if (bpi == 1 && pad_src) {
                for (int slot = 0; slot < (gba_alt ? 2 : 1); ++slot) {
                    if (slot) ImGui::SameLine(0, chip_gap);
                    ImGui::PushID(slot);
                    const bool cap = m->capturing && m->capture_pad && !m->capture_assist && m->capture_btn == b &&
                                     m->capture_slot == slot;
                    char text[96];
                    // Bindings kept in the settings have to be turned into text first; the others
                    // are already stored as labels.
                    if (settings_binds) settings_pad_label(m->s.player_pad_bind[p][b], text, sizeof text);
                    else snprintf(text, sizeof text, "%s", or_unbound(slot ? m->pad_binds_alt[p][b] : m->pad_binds[p][b]));
                    if (cap) ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent));
                    if (ImGui::Button(cap ? "[ press a button... ]" : text, ImVec2(chip_w, 0))) {
                        launcher_model_begin_pad_capture(m, b);
                        // Set after the call, because beginning a pad capture takes no slot
                        // argument and the highlight compares this field.
                        m->capture_slot = slot;
                    }
                    if (cap) ImGui::PopStyleColor();
                    if (gba_alt && ImGui::IsItemHovered())
                        ImGui::SetTooltip("%s binding. Both inputs can be used independently.",
                                          slot ? "Alternate" : "Primary");
                    ImGui::PopID();
                }
            } else if (bpi == 1) {
                const bool cap = m->capturing && !m->capture_pad && !m->capture_assist && m->capture_btn == b;
                const char* text = settings_binds ? settings_key_label(m->s.player_key_bind[p][b]) : m->binds[p][b];
                const char* caption = cap ? (m->has_mouse_button_binds ? "Press key or click" : "[ press a key... ]")
                                          : or_unbound(text);
                if (cap) ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent));
                if (ImGui::Button(caption, ImVec2(chip_w, 0))) launcher_model_begin_capture(m, b);
                if (cap) ImGui::PopStyleColor();
            } else {
                for (int slot = 0; slot < bpi; ++slot) {
                    if (slot) ImGui::SameLine(0, chip_gap);
                    ImGui::PushID(slot);
                    const bool cap =
                        m->capturing && !m->capture_assist && m->capture_btn == b && m->capture_slot == slot;
                    const char* text = or_unbound(slot ? m->binds_alt[p][b] : m->binds[p][b]);
                    if (cap) ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent));
                    if (ImGui::Button(cap ? "[ press a key... ]" : text, ImVec2(chip_w, 0)))
                        launcher_model_begin_capture_slot(m, b, slot);
                    if (cap) ImGui::PopStyleColor();
                    ImGui::PopID();
                }
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();

    // Auto map: each frame with no capture (and the pad at rest) the next
    // button's capture starts.
    const int total = vertical ? rows * cols : n;
    // False while a different player is shown, even though the sequence may still be pending.
    bool running = s_automap_i >= 0 && s_automap_player == p;
    if (running) {
        // Escape ends the whole sequence, not just the button being asked for.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
            s_automap_i = s_automap_player = -1;
            running = false;
        } else if (!m->capturing && (!pad_src || m->player_pad_id[p] == 0 ||
                                     launcher_input_gamepad_at_rest(m->player_pad_id[p]))) {
            if (s_automap_i < total) {
                // Reads the order list straight through, so mapping goes down each column although
                // the cells are drawn across the rows.
                const int b = vertical ? c.pad_bind_order[s_automap_i] : s_automap_i;
                // Advanced before the capture begins, so during a capture the button being asked
                // for is at s_automap_i - 1, which the prompt relies on.
                ++s_automap_i;
                if (pad_src) launcher_model_begin_pad_capture(m, b);
                else launcher_model_begin_capture(m, b);
            } else {
                // Reached only once the last button's capture has ended: with 24 buttons the index
                // becomes 24 when the last one starts, and the next idle pass ends the run.
                s_automap_i = s_automap_player = -1;
                running = false;
            }
        }
    }
    if (running) {
        if (ImGui::Button("Cancel Auto Map")) s_automap_i = s_automap_player = -1;
    } else if (ImGui::Button("Auto Map All")) {
        // Only arms the sequence. The step above has already run in this frame, so the first
        // capture starts in a later one.
        s_automap_i = 0;
        s_automap_player = p;
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) {
        // The model's reset takes the player counted from 0, the launcher_binds reset from 1.
        if (settings_binds) launcher_model_reset_player_bindings(m, m->cfg_player);
        else launcher_binds_reset_player(m, m->cfg_player + 1);
    }
    const bool kb_profiles = !pad_src && launcher_binds_kb_profiles_supported(m, p + 1);
    if (kb_profiles) {
        draw_kb_profile_row(m, th, p);
        draw_kb_load_file_button(m, p);
    }
    // running was settled before the buttons were drawn, so the index is tested again in case
    // Cancel was pressed in this frame.
    if (running && s_automap_i >= 0) {
        const int i = s_automap_i - 1;
        // The index is -1 until the first capture has started, for instance while the pad is still
        // held, and button 0 stands in then. Later an index of 3 gives position 2, shown as 3 of
        // the total.
        const int b = i >= 0 && i < total ? (vertical ? c.pad_bind_order[i] : i) : 0;
        if (pad_src && m->player_pad_id[p] && !m->capturing && !launcher_input_gamepad_at_rest(m->player_pad_id[p]))
            ImGui::TextColored(col(th.warn), "Auto Map - release the controller to continue");
        else
            ImGui::TextColored(col(th.accent), "Auto Map %d/%d - press %s%s", i + 1, total,
                               launcher_model_button_label(m, b), pad_src ? " on the controller" : "");
    } else if (m->capturing) {
        ImGui::TextColored(col(th.warn), "Listening... (Esc cancels, Backspace unbinds)");
    }
    if (kb_profiles) draw_kb_profile_notes(th);
}

}  // namespace

// Draws the label and leaves the cursor on the same line where the first chip goes. In a column of
// 90, a label 60 wide is followed by a gap of 30; one 88 wide gets min_gap instead, so a long
// label pushes its chip right and never touches it.
void bind_row_label(const char* label, ImU32 colour, float label_col_w, float min_gap)
{
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(label ? label : "");
    ImGui::PopStyleColor();
    const float w = ImGui::CalcTextSize(label ? label : "").x;
    ImGui::SameLine(0, label_col_w - w > min_gap ? label_col_w - w : min_gap);
}

// Counts the cells of the configured player, in both slots, that show this text. Bindings are
// compared as displayed text, and empty or unbound cells count as 0 so they are never marked as
// duplicates.
int bind_dup_count(const LauncherModel* m, const char* txt)
{
    if (!m || !txt || !*txt || strcmp(txt, kUnbound) == 0) return 0;
    // The same fallback to player 0 as in draw_binding_tables, so the count refers to the player
    // whose table is drawn.
    const int p = m->cfg_player < 0 || m->cfg_player > 7 ? 0 : m->cfg_player;
    int n = 0;
    for (int i = 0; i < 24; ++i) {
        if (strcmp(m->binds[p][i], txt) == 0) ++n;
        if (strcmp(m->binds_alt[p][i], txt) == 0) ++n;
    }
    return n;
}

// Also true while the sequence waits for its own player to be shown again.
bool automap_in_progress(void) { return s_automap_i >= 0; }

void draw_binding_tables(LauncherModel* m, const LauncherTheme& th)
{
    if (!m || !m->profile) return;
    const int p = m->cfg_player < 0 || m->cfg_player > 7 ? 0 : m->cfg_player;
    if (is_id(m, "ps2"))
        ImGui::TextWrapped("Escape opens settings. While rebinding, Escape cancels and Backspace clears the binding.");
    // The ps2 profile shares the 24-button tables only when its controller has pad bindings;
    // otherwise it uses the general grid.
    const bool psx_layout = is_id(m, "psx") || (is_id(m, "ps2") && m->profile->controller.has_pad_binds);
    if (!psx_layout) {
        general_grid(m, th, p);
        return;
    }
    // The pad table needs both the gamepad source and a stored pad guid; with source 2 but no guid
    // the key table is shown.
    const bool has_pad_src = m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0];
    if (has_pad_src) {
        ImGui::TextColored(col(th.accent2), "GAMEPAD BINDINGS - PLAYER %d", p + 1);
    } else {
        ImGui::TextColored(col(th.accent2), "KEYBOARD BINDINGS - PLAYER %d", p + 1);
        ImGui::SameLine();
        ImGui::TextColored(col(th.text_muted), "  (click to rebind, right-click to clear; yellow = bound more than once)");
    }
    ImGui::Spacing();
    if (has_pad_src) psx_pad_table(m, th, p);
    else psx_key_table(m, th, p);
}
