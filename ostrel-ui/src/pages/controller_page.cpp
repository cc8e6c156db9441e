/*
 * Draws the controller settings for one player and registers the controller, hotkeys and assist
 * hooks with the shell. draw_controller looks up the composed "controller_config" panel and calls
 * its draw hook, which leads to draw_controller_config_view. That view is rebuilt from the model
 * on each draw: widgets edit local copies, and changes go back through launcher_model_* and
 * launcher_binds_* calls. When host input is available, a single source picker replaces the whole
 * view. Apart from the model, the state kept between frames is the three rename dialogs and the
 * time limit of the N64 saved message.
 */
#include "controller_page.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "assist_shortcuts.h"
#include "binding_tables.h"
#include "controller_cards.h"
#include "controller_input.h"
#include "hotkeys_card.h"
#include "launcher_backend.h"
#include "input_sources.h"
#include "launcher_binds.h"
#include "launcher_binds_consoles.h"
#include "launcher_capture.h"
#include "launcher_model_extras.h"
#include "launcher_model_seats.h"
#include "launcher_profiles.h"
#include "launcher_snes_pads.h"
#include "pak_cards.h"
#include "shell_panels.h"
#include "shell_widgets.h"

namespace {

// State of one rename dialog. open is a request that outlives the frame of the click; rename_modal
// turns it into a popup and clears it on closing. buf holds the text being edited, at most 63
// bytes plus the terminator.
struct RenameModal {
    bool open = false;
    char buf[64] = "";
};
// One dialog per console, not per player: the name goes to the player whose view is being drawn
// when it is confirmed.
RenameModal s_snes_rename, s_n64_rename, s_psx_rename;
// ImGui time in seconds until which the saved message shows; zero at start, so nothing shows
// before the first save.
double s_n64_saved_until;

// Row order is the index into mouse_bind, so it can't be changed here alone.
const char* const kMouseRows[3] = {"Left click", "Right click", "Middle click"};
// Indexed by camera action, in step with kPadDefaults and the model's camera_binds; a new action
// needs an entry in each and a higher loop bound in camera_panel.
const char* const kActionLabels[12] = {"Look up",   "Look down", "Look left",       "Look right",
                                       "Roll left", "Roll right", "Zoom in",        "Zoom out",
                                       "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Display text only: the camera panel offers no control that changes these.
const char* const kPadDefaults[12] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right",
                                      "-", "-", "-", "-", "-", "-", "-", "-"};

// A missing profile or profile id matches nothing, so callers can test for a console without
// checking first. m itself must not be null.
bool is_id(const LauncherModel* m, const char* id)
{
    return m->profile && m->profile->id && strcmp(m->profile->id, id) == 0;
}

// Draws a label and leaves the cursor on the same line for the control. With col_w 100, a label 60
// wide and a small gap of 8, 100 > 68 gives a spacing of 40, so the control starts 100 from the
// label's left edge. A col_w of 0, or a label too long for the column, falls back to the small
// gap.
void row_label(const char* label, const LauncherTheme& th, float col_w)
{
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", ui_text(label));
    const float w = ImGui::CalcTextSize(ui_text(label)).x;
    ImGui::SameLine(0, col_w > w + px(th.spacing_sm) ? col_w - w : px(th.spacing_sm));
}

// Places the next button, 130 units wide, against the right edge of the content. With fallback
// set, a row that already reaches past that point keeps its cursor, so the button follows the
// others instead of being drawn over them. The 130 must match the width of the delete buttons.
void right_aligned(bool fallback)
{
    const float x = ImGui::GetWindowContentRegionMax().x - px(130);
    ImGui::SameLine();
    if (!fallback || ImGui::GetCursorPosX() <= x) ImGui::SetCursorPosX(x);
}

// Shared rename popup, called every frame whether or not it is open. The opening call and
// BeginPopupModal must run under the same ID stack and title, or ImGui won't connect them.
// translated says whether prompt and Cancel go through ui_text; the title comes ready to show.
void rename_modal(RenameModal& r, const char* title, const char* prompt, const char* input_id,
                  void (*confirm)(LauncherModel*, int, const char*), LauncherModel* m, int p, bool translated)
{
    if (r.open && !ImGui::IsPopupOpen(title)) {
        // The position is set only in the frame that opens the popup, with a pivot of 0.5 to
        // centre it, so the user can drag it afterwards.
        ImGui::OpenPopup(title);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
    }
    // ImGui sets this to false when the title bar's close box is clicked. The request flag must
    // then be cleared too, or the next frame would open the popup again.
    bool keep = true;
    if (!ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!keep) r.open = false;
        return;
    }
    if (!keep) {
        r.open = false;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::TextUnformatted(translated ? ui_text(prompt) : prompt);
    ImGui::SetNextItemWidth(px(320));
    const bool enter = ImGui::InputText(input_id, r.buf, sizeof r.buf, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    bool done = false;
    if (ImGui::Button(translated ? ui_text("Cancel") : "Cancel", ImVec2(px(120), 0))) done = true;
    ImGui::SameLine();
    ImGui::BeginDisabled(r.buf[0] == 0);
    const bool ok = ImGui::Button("OK", ImVec2(px(120), 0));
    ImGui::EndDisabled();
    // Enter in the text field does not pass through the disabled OK button, so the empty name has
    // to be refused here as well.
    if ((ok || enter) && r.buf[0]) {
        // The launcher_binds_* calls of this page take the player counted from 1, while p counts
        // from 0: the first player is passed as 1.
        confirm(m, p + 1, r.buf);
        done = true;
    }
    if (done) {
        r.open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Adds the profile buttons to the input source row, which is why each branch starts with SameLine.
// The set depends on the console: SNES and N64 have save, rename and delete, PSX has rename and
// delete, and others get nothing.
void profile_controls(LauncherModel* m, const LauncherTheme& th, int p)
{
    // Source 2 is a gamepad. Profiles belong to a particular pad, so a player without a stored
    // GUID gets the buttons greyed out.
    const bool can_pad = m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0];
    if (is_id(m, "snes")) {
        ImGui::SameLine();
        ImGui::BeginDisabled(!can_pad);
        if (ImGui::Button("Save Profile")) launcher_binds_save_snes_gamepad(m, p + 1);
        if (can_pad && ImGui::IsItemHovered())
            ImGui::SetTooltip("Store this controller's mapping, name and deadzone so it comes back next time it is "
                              "selected");
        ImGui::SameLine();
        if (ImGui::Button("Rename")) {
            // The field starts from the pad's present name, copied once at the click; copying it
            // each frame would overwrite what the user types.
            snprintf(s_snes_rename.buf, sizeof s_snes_rename.buf, "%s", m->player_pad_name[p]);
            s_snes_rename.open = true;
        }
        right_aligned(true);
        if (ImGui::Button("Delete Profile", ImVec2(px(130), 0))) launcher_binds_delete_snes_gamepad(m, p + 1);
        if (can_pad && ImGui::IsItemHovered())
            ImGui::SetTooltip("Forget this controller's saved profile. The mapping in use is not changed.");
        ImGui::EndDisabled();
        // Drawn after EndDisabled, so the dialog is not built inside the disabled scope if the pad
        // stops qualifying while it is open.
        rename_modal(s_snes_rename, "Rename Controller", "Display name for this controller:", "##snes_rename_pad",
                     launcher_binds_rename_snes_gamepad, m, p, false);
    } else if (is_id(m, "n64")) {
        ImGui::SameLine();
        ImGui::BeginDisabled(!can_pad);
        if (ImGui::Button(ui_text("Save Profile"))) {
            launcher_binds_save_n64_gamepad(m, p + 1);
            // A save at 10.0 s keeps the message up until 12.5 s; saving again moves the limit
            // forward.
            s_n64_saved_until = ImGui::GetTime() + 2.5;
        }
        if (can_pad && ImGui::IsItemHovered())
            ImGui::SetTooltip("Store this controller's mapping, name and deadzone so it comes back next time it is "
                              "selected");
        ImGui::SameLine();
        if (ImGui::Button(ui_text("Rename Gamepad"))) {
            snprintf(s_n64_rename.buf, sizeof s_n64_rename.buf, "%s", m->player_pad_name[p]);
            s_n64_rename.open = true;
        }
        right_aligned(true);
        if (ImGui::Button(ui_text("Delete Gamepad"), ImVec2(px(130), 0))) launcher_binds_delete_n64_gamepad(m, p + 1);
        if (can_pad && ImGui::IsItemHovered())
            ImGui::SetTooltip("Forget this controller's saved mapping, name and deadzone.");
        ImGui::EndDisabled();
        if (ImGui::GetTime() < s_n64_saved_until) ImGui::TextColored(col(th.accent2), "Input Profile Saved!");
        rename_modal(s_n64_rename, ui_text("Rename Gamepad"), "Display name for this gamepad:", "##n64_rename_pad",
                     launcher_binds_rename_n64_gamepad, m, p, true);
    } else if (is_id(m, "psx")) {
        ImGui::SameLine();
        ImGui::BeginDisabled(!can_pad);
        if (ImGui::Button(ui_text("Rename Gamepad"))) {
            snprintf(s_psx_rename.buf, sizeof s_psx_rename.buf, "%s", m->player_pad_name[p]);
            s_psx_rename.open = true;
        }
        right_aligned(false);
        if (ImGui::Button(ui_text("Delete Gamepad"), ImVec2(px(130), 0))) launcher_binds_delete_psx_gamepad(m, p + 1);
        ImGui::EndDisabled();
        rename_modal(s_psx_rename, ui_text("Rename Gamepad"), "Display name for this gamepad:", "##rename_pad",
                     launcher_binds_rename_psx_gamepad, m, p, true);
    }
}

// Pointer speed, axis inversion and the console button for each of the three mouse buttons. The
// checkboxes flip a local copy only to learn of the click; the model does its own toggle.
void mouse_panel(LauncherModel* m, const LauncherTheme& th)
{
    eyebrow("MOUSE");
    row_label("Sensitivity", th, 0);
    ImGui::SetNextItemWidth(px(200));
    float sens = m->s.mouse_sensitivity;
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
    bool ix = m->s.mouse_invert_x != 0, iy = m->s.mouse_invert_y != 0;
    if (ImGui::Checkbox("Invert X", &ix)) launcher_model_toggle_mouse_invert_x(m);
    if (ImGui::Checkbox("Invert Y", &iy)) launcher_model_toggle_mouse_invert_y(m);
    // Without a profile the count is 0, which keeps both the preview and the list away from the
    // profile's button array.
    const int count = m->profile ? m->profile->controller.button_count : 0;
    for (int i = 0; i < 3; ++i) {
        // All three combos are named "##mbtn", so the row index is what gives them separate IDs.
        ImGui::PushID(i);
        row_label(kMouseRows[i], th, 0);
        const int cur = m->s.mouse_bind[i];
        // An index outside the profile's buttons reads as None: with 8 buttons, both -1 and 8 show
        // None, and 7 shows the last label.
        const char* preview = cur >= 0 && cur < count ? m->profile->controller.buttons[cur].label : "None";
        ImGui::SetNextItemWidth(px(200));
        if (ImGui::BeginCombo("##mbtn", preview)) {
            if (ImGui::Selectable("None", cur < 0)) launcher_model_set_mouse_bind(m, i, -1);
            for (int j = 0; j < count; ++j) {
                ImGui::PushID(j);
                if (ImGui::Selectable(m->profile->controller.buttons[j].label, j == cur))
                    launcher_model_set_mouse_bind(m, i, j);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
}

// Sensitivity slider and a live meter of the gyro reading. The meter works from the pads polled
// this frame and stores nothing.
void motion_panel(LauncherModel* m, const LauncherTheme& th, int p)
{
    eyebrow("MOTION");
    row_label("Gyro sensitivity", th, 0);
    ImGui::SetNextItemWidth(px(200));
    float gs = m->s.gyro_sensitivity;
    if (ImGui::SliderFloat("##gyrosens", &gs, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, gs);
    const LauncherPad* pad = nullptr;
    if (m->s.player_src[p] == 2)
        for (int i = 0; i < controller_pad_count() && !pad; ++i) {
            const LauncherPad& c = controller_pads()[i];
            // Either the live id or the GUID may identify the pad. A zero id and empty GUIDs are
            // ruled out first, since two unset values would otherwise compare as equal.
            if ((m->player_pad_id[p] && c.id == m->player_pad_id[p]) ||
                (c.guid[0] && m->s.player_gamepad_guid[p][0] && strcmp(c.guid, m->s.player_gamepad_guid[p]) == 0))
                pad = &c;
        }
    const bool gyro = pad && pad->has_gyro;
    const float rate = gyro ? pad->gyro_z : 0;
    // The sign is reversed and the result limited to 1536 either way. At sensitivity 1.0, a rate
    // of -2 rad/s gives +256, a level of 1/6, and full scale is reached at 12 rad/s.
    float output = -rate * 128 * m->s.gyro_sensitivity;
    output = output < -1536 ? -1536 : output > 1536 ? 1536 : output;
    if (output == 0) output = 0;  // at rest: "+0", not the sign of -0
    const float level = output / 1536;
    ImGui::Spacing();
    ImGui::TextUnformatted(gyro ? pad->name : pad ? "Selected controller has no gyro sensor" : "No gyro controller detected");
    float w = ImGui::GetContentRegionAvail().x;
    if (w > px(360)) w = px(360);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // Draw list shapes take no room in the layout; this invisible item reserves the meter's area
    // so the text below starts under it.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(w, px(26)));
    const ImVec2 b(a.x + w, a.y + px(26));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, imcol(th.control, 1), px(th.radius_sm));
    dl->AddRect(a, b, imcol(th.border, 1), px(th.radius_sm), 0, 1);
    const float centre = (a.x + b.x) / 2;
    // Marks at the centre and at 0.2 and 0.4 of the width to each side. The needle travels half
    // the width at full scale, so they stand for levels of 0.4 and 0.8.
    for (int k = -2; k <= 2; ++k) {
        const float x = centre + k * w * 0.2f;
        dl->AddLine(ImVec2(x, a.y + px(7)), ImVec2(x, b.y - px(7)), imcol(k == 0 ? th.text_muted : th.border, 1),
                    k == 0 ? px(2) : px(1));
    }
    const float needle = centre + level * w * 0.5f;
    // The bar grows from the centre in either direction; the min and max keep its left edge left
    // of its right edge for negative levels.
    if (level != 0)
        dl->AddRectFilled(ImVec2(fminf(centre, needle), a.y + px(9)), ImVec2(fmaxf(centre, needle), b.y - px(9)),
                          imcol(th.accent, 1), px(3));
    dl->AddLine(ImVec2(needle, a.y + px(3)), ImVec2(needle, b.y - px(3)), imcol(gyro ? th.good : th.warn, 1), px(3));
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, rate);
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::TextWrapped("A compatible controller motion sensor is used automatically. Mouse drag remains available as "
                       "a fallback.");
    ImGui::PopStyleColor();
}

// Table of camera actions, where clicking a keyboard cell starts a capture for that action. The
// capture's result arrives through the model, not through this function.
void camera_panel(LauncherModel* m, const LauncherTheme& th)
{
    eyebrow("3D CAMERA");
    ImGui::TextColored(col(th.text_muted), "Active while the enabled Voxel mod is running. Right-stick look is the "
                                           "gamepad default; keyboard actions use the numpad.");
    ImGui::Spacing();
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int a = 0; a < 12; ++a) {
            ImGui::PushID(a);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(kActionLabels[a]);
            ImGui::TableSetColumnIndex(1);
            // Read once before the button, because the click may change the capture state, and the
            // colour push and pop must agree within the row.
            const bool cap = m->camera_capturing && m->capture_camera == a;
            if (cap) ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent));
            if (ImGui::Button(cap ? "[ press a key... ]" : m->camera_binds[a], ImVec2(-1, 0)))
                launcher_model_begin_camera_capture(m, a);
            if (cap) ImGui::PopStyleColor();
            ImGui::TableSetColumnIndex(2);
            ImGui::TextColored(col(th.text_muted), "%s", kPadDefaults[a]);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button("Reset Camera Bindings")) launcher_binds_reset_camera(m);
    if (m->camera_capturing) ImGui::TextColored(col(th.warn), "Listening... (Esc cancels, Backspace unbinds)");
}

// Two switches for the light gun. The values live in the model, and each click asks it to toggle.
void zapper_panel(LauncherModel* m, const LauncherTheme& th)
{
    ImGui::TextColored(col(th.accent), "ZAPPER (LIGHT GUN)");
    ImGui::Spacing();
    ImGui::TextColored(col(th.text_muted), "The mouse is the Zapper: move to aim, left-click to fire.");
    ImGui::Dummy(ImVec2(1, px(4)));
    bool mouse = m->zapper_mouse != 0, cross = m->zapper_crosshair != 0;
    if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) launcher_model_toggle_zapper_mouse(m);
    if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &cross)) launcher_model_toggle_zapper_crosshair(m);
}

// The host owns the first player's input: its choice is the only control.
void draw_host_controller(LauncherModel* m, const LauncherTheme& th)
{
    (void)th;
    // end_panel stands outside this condition here and in the other panels: it is called even when
    // begin_panel returns false, and a panel added to the page must do the same.
    if (begin_panel("host_controller", 0, false, false)) {
        ImGui::TextUnformatted("Gameplay controller");
        ImGui::SetNextItemWidth(px(320));
        if (ImGui::BeginCombo("##host_controller_source", host_source_label())) {
            draw_host_sources(m);
            ImGui::EndCombo();
        }
        OstrelLauncherCHostInput in;
        host_input(&in);
        // The warning concerns source 4 alone, when the pad that was chosen is not live at the
        // moment.
        if (in.source == 4 && !host_selected_pad_live())
            ImGui::TextWrapped("Selected controller is disconnected. Another controller will not replace it.");
        ImGui::TextWrapped("Choose None, Keyboard, or a connected controller by name. Only the selected device "
                           "controls gameplay.");
        const OstrelLauncherCHostControls* h = launcher_host_controls();
        if (h && h->input_help && h->input_help[0]) ImGui::TextWrapped("%s", h->input_help);
        if (is_id(m, "psp")) {
            // Draws the four PSP face button symbols by hand from the cursor position. Their
            // shapes stay within the 140 by 28 area that the Dummy below reserves, so moving one
            // means checking that size.
            const ImVec2 c = ImGui::GetCursorScreenPos();
            const float y = c.y + 12;
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->AddTriangle(ImVec2(c.x + 10, y - 9), ImVec2(c.x + 1, y + 8), ImVec2(c.x + 19, y + 8),
                            IM_COL32(110, 230, 210, 255), 2);
            dl->AddCircle(ImVec2(c.x + 48, y), 9, IM_COL32(255, 150, 170, 255), 20, 2);
            dl->AddLine(ImVec2(c.x + 77, y - 8), ImVec2(c.x + 93, y + 8), IM_COL32(140, 190, 255, 255), 2);
            dl->AddLine(ImVec2(c.x + 93, y - 8), ImVec2(c.x + 77, y + 8), IM_COL32(140, 190, 255, 255), 2);
            dl->AddRect(ImVec2(c.x + 113, y - 8), ImVec2(c.x + 129, y + 8), IM_COL32(220, 160, 235, 255), 0, 0, 2);
            ImGui::Dummy(ImVec2(140, 28));
        }
    }
    end_panel();
}

// Draw hook of the "controller" panel: the row of controllers, then the peripherals.
void panel_controller_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th) return;
    draw_controllers_row(m, *th);
    draw_peripherals(m, *th);
}

}  // namespace

// Lays out the page from top to bottom, leaving out panels that don't apply to the player, source
// or console. The order matters near the end, where two early returns cut off all that follows
// them.
void draw_controller_config_view(LauncherModel* m, const LauncherTheme& th)
{
    if (!m) return;
    if (host_input_available()) {
        draw_host_controller(m, th);
        return;
    }
    // A player outside 0 to 7 becomes the first one, not the nearest: 9 gives 0, not 7.
    const int p = m->cfg_player < 0 || m->cfg_player > 7 ? 0 : m->cfg_player;
    const bool psx = is_id(m, "psx");
    // Asks for the stored names while a selected PSX pad has none. It comes before the widgets so
    // that a name found now is there for the source label and the rename field in the same frame.
    if (psx && m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0] && !m->player_pad_name[p][0])
        launcher_binds_hydrate_psx_pad_names(m);

    if (begin_panel("cfg_src", 0, false, false)) {
        ImGui::TextColored(col(th.accent2), "%s %d", ui_text("CONTROLLER - PLAYER"), p + 1);
        ImGui::Spacing();
        // Stays 0 when there is no Type row, as a lone Input source row has nothing to line up
        // with.
        float col_w = 0;
        if (launcher_model_mouse_source_available(m) || launcher_model_guncon_source_available(m)) {
            col_w = ImGui::CalcTextSize(ui_text("Input source")).x + px(th.spacing_md);
            row_label("Type", th, col_w);
            pad_mode_combo(m, p, px(200));
        }
        row_label("Input source", th, col_w);
        ImGui::SetNextItemWidth(px(200));
        if (ImGui::BeginCombo("##csrc", ui_text(launcher_model_player_src_label(m, p)))) {
            draw_source_selectables(m, p);
            ImGui::EndCombo();
        }
        profile_controls(m, th, p);
        row_label("Deadzone", th, 0);
        ImGui::SetNextItemWidth(px(240));
        int dz = m->s.deadzone[p];
        // The slider normally ends at 50, but a stored value above that needs the longer range to
        // be shown. A value of 70 gives 0 to 100; once it is dragged down to 40, the next frame
        // offers 0 to 50.
        const int hi = dz > 50 ? 100 : 50;
        if (ImGui::SliderInt("##dz", &dz, 0, hi, "%d%%", ImGuiSliderFlags_AlwaysClamp))
            launcher_model_set_deadzone(m, p, dz);
    }
    end_panel();

    // Ports are the first players by index: with 2 pak ports, players 0 and 1 get this panel.
    if (p < launcher_model_pak_ports(m)) {
        if (begin_panel("cfg_pak", 0, false, false)) {
            eyebrow("CONTROLLER PAK");
            // Keeps ImGui's widget state apart when the view changes from one player to another.
            ImGui::PushID(p);
            pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
            const PakKindDef& d = pak_kind_def(pak_kind_of(m, p));
            // Some pak kinds may have no settings of their own; then only the picker is drawn.
            if (d.body) {
                ImGui::Dummy(ImVec2(1, px(8)));
                d.body(m, th, p);
            }
            ImGui::PopID();
        }
        end_panel();
    }
    if (m->has_mouse_controls && m->s.player_src[p] == 1) {
        if (begin_panel("cfg_mouse", 0, false, false)) mouse_panel(m, th);
        end_panel();
    }
    if (m->has_gyro_controls && p == 0) {
        if (begin_panel("cfg_motion", 0, false, false)) motion_panel(m, th, p);
        end_panel();
    }
    // Camera keys are not per player, so they appear on the first player's page alone. The refresh
    // comes before the panel because the panel prints camera_binds directly.
    if (p == 0 && enabled_camera_controls(m)) {
        launcher_binds_refresh_camera(m);
        if (begin_panel("cfg_camera", 0, false, false)) camera_panel(m, th);
        end_panel();
    }
    // Leaves out the light gun and assist panels too, not only the binding tables.
    if (m->hide_rebind) return;
    // A PS2 profile without pad bindings has nothing to show for a gamepad; other input sources
    // still reach the tables.
    if (is_id(m, "ps2") && m->profile && !m->profile->controller.has_pad_binds && m->s.player_src[p] == 2) return;
    if (begin_panel("cfg_binds", 0, false, false)) draw_binding_tables(m, th);
    end_panel();
    if (m->zapper) {
        if (begin_panel("cfg_zapper", 0, false, false)) zapper_panel(m, th);
        end_panel();
    }
    if (m->assist_binding_count > 0 && m->assist_binding_labels) {
        if (begin_panel("cfg_assist_binds", 0, false, false)) draw_controller_assist_shortcuts(m, th);
        end_panel();
    }
}

// Asks the mod provider anew at each call and stops at the first match. A null model, a missing
// provider or a missing callback counts as no camera keys.
bool enabled_camera_controls(const LauncherModel* m)
{
    const OstrelLauncherCModProvider* mods = m ? m->mods : nullptr;
    if (!mods || !mods->feature_count || !mods->feature_get) return false;
    const int n = mods->feature_count(mods->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f;
        // Cleared for each feature, so a field the provider leaves unset reads as off and not as
        // the previous feature's value.
        memset(&f, 0, sizeof f);
        if (mods->feature_get(mods->ctx, i, &f) && f.enabled && f.camera_controls) return true;
    }
    return false;
}

// Fits the view to the panel hook, which passes the theme as a pointer. A null theme draws
// nothing; a null model is caught in the view.
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (th) draw_controller_config_view(m, *th);
}

// Goes through the registered panel instead of calling the view, so a profile's panel list and the
// availability check decide whether it is drawn. m must not be null here, unlike in the view.
void draw_controller(LauncherModel* m, const LauncherTheme& th, int)
{
    const char* const* ids = m->profile ? m->profile->panels_controller : nullptr;
    const LauncherPanel* panel = find_composed(ids, "controller_config", m);
    if (panel && panel->draw && launcher_panel_available(panel, m)) panel->draw(m, &th);
}

// Sets the panel hooks and the two views, then installs the input hooks. Whatever is registered
// here needs its counterpart in controller_pages_uninstall.
void controller_pages_install(void)
{
    launcher_panel_set_draw("controller_config", panel_controller_config_draw);
    launcher_panel_set_draw("controller", panel_controller_draw);
    launcher_panel_set_draw("tpak", panel_tpak_draw);
    launcher_panel_set_draw("hotkeys", panel_hotkeys_draw);
    launcher_view_register(LNG_VIEW_CONTROLLER, draw_controller);
    launcher_view_register(LNG_VIEW_ASSIST_TOOLS, draw_assist_tools);
    controller_input_install();
}

// Replaces the same hooks with null, so the shell is not left holding functions of these pages.
void controller_pages_uninstall(void)
{
    launcher_panel_set_draw("controller_config", nullptr);
    launcher_panel_set_draw("controller", nullptr);
    launcher_panel_set_draw("tpak", nullptr);
    launcher_panel_set_draw("hotkeys", nullptr);
    launcher_view_register(LNG_VIEW_CONTROLLER, nullptr);
    launcher_view_register(LNG_VIEW_ASSIST_TOOLS, nullptr);
    controller_input_uninstall();
}
