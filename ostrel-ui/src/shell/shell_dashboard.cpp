// Columns that the page sizes to their content are transparent children
// filling the body's height here (this ImGui has no auto-height children);
// the panels inside still size to their own content.
#include "shell_dashboard.h"

#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "launcher_backend.h"
#include "launcher_model_seats.h"
#include "launcher_model_settings.h"
#include "launcher_support.h"
#include "shell_launch.h"
#include "shell_panels.h"
#include "shell_widgets.h"

// Lays out the home page, footer, credits and confirmation popups anew each frame from the model's
// state. draw_dashboard looks the panels up by id in the profile's list, then picks a stacked,
// tabbed or two-column arrangement from the width, the save panel and the player count. The
// g_*_fill_h globals are layout hints for panels, so they are set before the panel in question is
// drawn. The footer derives its label, enabled state and tooltip from the model through
// play_label, play_enabled and play_disabled_reason. Clicks go back mostly as requests to the
// model, and its flags in turn open the popups.
float g_game_visible_h;
bool g_game_fill_h;
bool g_save_fill_h;
bool g_disc_note_reveal;
float g_disc_note_top, g_disc_note_bottom;

namespace {

constexpr float kPlayW = 210, kPlayH = 46;

void draw_panel(const LauncherPanel* p, LauncherModel* m, const LauncherTheme& th)
{
    // Absent panels arrive as null and are skipped here, so callers can pass lookup results
    // straight in.
    if (p && p->draw) p->draw(m, &th);
}

void gap_spacer(float gap) { ImGui::Dummy(ImVec2(0, gap)); }

bool tabbed(const LauncherModel* m) { return m->profile && m->profile->controller.player_tabs; }

void centre_next_popup()
{
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The 0.5 pivot puts the window's own centre, not its corner, on the viewport's centre. The
    // position applies only as the popup appears, so it can be dragged afterwards. It must precede
    // BeginPopupModal, which discards it when the popup is closed.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

}  // namespace

bool dashboard_is_wide(int logical_w) { return logical_w >= 820; }

void draw_dashboard(LauncherModel* m, const LauncherTheme& th, int logical_w)
{
    // Read before any container opens: inside a child, the same call would give the child's
    // height.
    g_game_visible_h = ImGui::GetWindowHeight();
    const char* const* ids = m->profile ? m->profile->panels_dashboard : nullptr;
    const LauncherPanel* game = find_composed(ids, "game", m);
    const LauncherPanel* ctrl = find_composed(ids, "controller", m);
    const LauncherPanel* save = find_composed(ids, "save", m);
    const LauncherPanel* tpak = find_composed(ids, "tpak", m);
    const LauncherPanel* ident = find_composed(ids, "identity", m);
    const float gap = px(th.spacing_md);
    if (!dashboard_is_wide(logical_w)) {
        // One column with save last. The flag is cleared because a wide frame before a resize may
        // have left it set.
        g_game_fill_h = false;
        const LauncherPanel* order[5] = {game, ctrl, tpak, ident, save};
        for (const LauncherPanel* p : order) draw_panel(p, m, th);
        return;
    }
    // The tabbed layout needs a save panel; a profile with player tabs but no save falls through
    // to the two columns below.
    if (save && tabbed(m)) {
        draw_dashboard_tabbed(m, th, game, ctrl, tpak, ident, save);
        return;
    }
    // Measured before the columns open, as it has to describe the whole body; only the layout for
    // three or more players uses it.
    const float avail_h = ImGui::GetContentRegionAvail().y;
    if (!save) {
        begin_container("dash_l", ImVec2(400, 0), false, 0);
        // With no save panel the game panel may take the full column height; the other layouts
        // clear this flag.
        g_game_fill_h = true;
        draw_panel(game, m, th);
        end_container();
        if (game && ctrl) ImGui::SameLine(0, gap);
        begin_container("dash_r", ImVec2(0, 0), false, 0);
        draw_panel(ctrl, m, th);
        // The comma keeps the spacer under the same condition as the panel, so a missing panel
        // leaves no empty gap.
        if (tpak) gap_spacer(gap), draw_panel(tpak, m, th);
        if (ident) gap_spacer(gap), draw_panel(ident, m, th);
        end_container();
        return;
    }
    // From three visible players on, the controller panel gets a box of its own, so that its
    // length does not push the save panel down.
    const bool many = launcher_model_visible_player_count(m) >= 3;
    begin_container("dash_l", ImVec2(400, 0), false, 0);
    g_game_fill_h = false;
    draw_panel(game, m, th);
    end_container();
    ImGui::SameLine(0, gap);
    if (!many) {
        begin_container("dash_r", ImVec2(0, 0), false, 0);
        bool first = true;
        // Gaps go only between panels that exist: without a controller panel, the next one present
        // starts at the top of the column.
        for (const LauncherPanel* p : {ctrl, tpak, ident, save}) {
            if (!p) continue;
            if (!first) gap_spacer(gap);
            draw_panel(p, m, th);
            first = false;
        }
        end_container();
        return;
    }
    begin_container("dash_r", ImVec2(0, avail_h > 80 ? avail_h : 80), false, ImGuiWindowFlags_NoScrollbar);
    // The controller box gets what remains after 300 units and one gap are held back for the save
    // panel. With 700 units and a gap of 12 that is 388; with 380 units the result of 68 is raised
    // to the minimum of 100.
    const float inner = ImGui::GetContentRegionAvail().y - (save ? 300 + gap : 0);
    begin_container("dash_ctrl", ImVec2(0, inner > 100 ? inner : 100), false, 0);
    draw_panel(ctrl, m, th);
    end_container();
    if (tpak) gap_spacer(gap), draw_panel(tpak, m, th);
    if (ident) gap_spacer(gap), draw_panel(ident, m, th);
    gap_spacer(gap);
    // Raised for this one draw and lowered right after, so that the other layouts draw the save
    // panel with the flag off.
    g_save_fill_h = true;
    draw_panel(save, m, th);
    g_save_fill_h = false;
    end_container();
}

// Draws the game panel at the left and the rest stacked at the right. Any panel may be null.
void draw_dashboard_tabbed(LauncherModel* m, const LauncherTheme& th, const LauncherPanel* game_p,
                           const LauncherPanel* ctrl_p, const LauncherPanel* tpak_p, const LauncherPanel* ident_p,
                           const LauncherPanel* save_p)
{
    const float gap = px(th.spacing_md);
    begin_container("dash_l", ImVec2(400, 0), false, 0);
    g_game_fill_h = false;
    draw_panel(game_p, m, th);
    end_container();
    ImGui::SameLine(0, gap);
    const float avail = ImGui::GetContentRegionAvail().x;
    // The right column stops growing at 608 units: 900 free units give 608, while 500 give 500.
    begin_container("dash_r", ImVec2(avail < 608 ? avail : 608, 0), false, 0);
    bool first = true;
    // A locked device drops the controller panel, and the next panel then starts the column
    // without a gap.
    for (const LauncherPanel* p : {m->lock_device ? nullptr : ctrl_p, tpak_p, ident_p, save_p}) {
        if (!p) continue;
        if (!first) gap_spacer(gap);
        draw_panel(p, m, th);
        first = false;
    }
    end_container();
}

// The order ranks the states: an announced launch hides RESUME even in a session, and RESUME wins
// over LAUNCH. A system media title whose keys are required still reads PLAY.
const char* play_label(const LauncherModel* m)
{
    if (launcher_model_launch_announced(m)) return ui_text("Launching...");
    if (m->in_session) return ui_text("RESUME");
    if (m->system_media_title && !m->system_media_keys_required) return ui_text("LAUNCH");
    return ui_text("PLAY");
}

// A BIOS that blocks play counts as enabled, so the button can be pressed although a launch is not
// yet possible; press_play receives that click. The remaining conditions must hold in either case.
bool play_enabled(const LauncherModel* m)
{
    return (launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m)) && launcher_model_rom_sources_ready(m) &&
           launcher_model_system_files_ready(m) && !launcher_model_launch_announced(m) &&
           !launcher_model_custom_content_busy(m);
}

// Writes the first reason that matches, cut to the buffer. The chain ends in an unconditional
// else, so it yields a text even if nothing blocks Play; call it only once play_enabled has
// returned false.
void play_disabled_reason(const LauncherModel* m, char* out, size_t cap)
{
    if (!out || !cap) return;
    out[0] = 0;
    const char* noun = m->rom_noun && m->rom_noun[0] ? m->rom_noun : "ROM";
    // The order matters, since one reason is shown at a time. The BIOS test with the bundled offer
    // must come before the plain one, whose condition also covers it. A rom_size of "--" counts as
    // no ROM. Transfer Pak ports count from zero, so port 0 is reported as Player 1.
    if (m->system_media_keys_required && !m->system_media_keys_ready)
        snprintf(out, cap, "Select the common key in Settings first.");
    else if (!launcher_model_rom_sources_ready(m))
        snprintf(out, cap, "Select and verify every required game image on Home first.");
    else if (!launcher_model_system_files_ready(m))
        snprintf(out, cap, "Select and verify the required system files in Settings first.");
    else if (launcher_model_custom_content_busy(m))
        snprintf(out, cap, "%s",
                 ui_text(m->content_status.state == 4 ? "Complete or cancel the content review first."
                                                      : "Wait for the current import to finish."));
    else if (m->bios_name && m->bios_name[0] && launcher_model_bios_missing(m))
        snprintf(out, cap, "Select the %s first", m->bios_name);
    else if (m->has_bios && !m->setup_bios_ok && m->bundled_bios_offered)
        snprintf(out, cap, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    else if (m->has_bios && !m->setup_bios_ok)
        snprintf(out, cap, "Select a valid BIOS first.");
    else if (!m->rom_present || strcmp(m->rom_size, "--") == 0)
        snprintf(out, cap, "Select a valid %s first", noun);
    else if (m->profile && m->profile->verify.mode == 1 &&
             (m->verify.verdict == LNG_ROM_NONE || m->verify.verdict == 3))
        snprintf(out, cap, "Select a verified %s first", noun);
    else if (launcher_model_tpak_blocking_port(m) >= 0)
        snprintf(out, cap, "Select a cartridge and battery save for Player %d's Transfer Pak",
                 launcher_model_tpak_blocking_port(m) + 1);
    else if (m->setup_preparing)
        snprintf(out, cap, "Wait for the current setup job to finish");
    else if (m->rom_detail[0]) {
        // The detail alone lacks context, so the headline goes on a line above it.
        char headline[64];
        launcher_model_rom_headline(m, headline, sizeof headline);
        snprintf(out, cap, "%s\n%s", headline, m->rom_detail);
    } else
        snprintf(out, cap, "Select a valid %s first", noun);
}

// Only reports the key press; draw_footer moves the focus. Backspace is ignored during text entry,
// while an item is active or while any popup is open, where it has other uses. Key repeat is off,
// so holding it counts once.
bool oui_nav_rehome_to_play()
{
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || ImGui::IsAnyItemActive() ||
        ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
}

// Places its items by absolute cursor positions, so each branch sets the cursor first. Drawing on
// the list uses screen coordinates (o), while widgets use window coordinates (local).
void draw_footer(LauncherModel* m, const LauncherTheme& th, float footer_h)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const ImVec2 local = ImGui::GetCursorPos();
    const float W = ImGui::GetContentRegionAvail().x;
    // Centres the Play button in the band below the 1.5 unit rule. A footer 70 high gives (68.5 -
    // 46) / 2 = 11.25, so the button starts 12.75 below the footer's top.
    const float cta_y = (local.y + 1.5f) + ((footer_h - 1.5f) - kPlayH) / 2;
    const ImU32 l = imcol(th.border, 0.2f), r = imcol(th.accent2, 0.7f);
    // The corners run clockwise from the upper left, so l, r, r, l makes a left-to-right gradient.
    dl->AddRectFilledMultiColor(o, ImVec2(o.x + W, o.y + 1.5f), l, r, r, l);
    if (m->view == LNG_VIEW_DASHBOARD && !is_ps2_host(m)) {
        ImGui::SetCursorPos(ImVec2(local.x, cta_y + (kPlayH - ImGui::GetFrameHeight()) / 2));
        // A host that decides about the launcher itself hides the switch.
        const OstrelLauncherCHostControls* host = launcher_host_controls();
        const bool skip_row = !host || !host->hide_skip_launcher;
        if (skip_row) {
            // The checkbox edits a copy reread every frame, so the tick follows the model's
            // setting and not the click itself.
            bool skip = m->s.skip_launcher != 0;
            if (ImGui::Checkbox(ui_text("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
        }
        if (launcher_model_record_replay_available(m)) {
            // Without the skip box there is nothing to sit beside, and the replay box takes the
            // row's start.
            if (skip_row) ImGui::SameLine(0, 18);
            bool rec = m->s.record_replay != 0;
            if (ImGui::Checkbox(ui_text("Record replay"), &rec)) launcher_model_toggle_record_replay(m);
            if (ImGui::IsItemHovered()) {
                const char* tip = launcher_model_record_replay_tooltip(m);
                ImGui::SetTooltip("%s", tip ? tip : ui_text("Record this session's inputs to a replay file."));
            }
        }
    }
    if (m->view == LNG_VIEW_SETTINGS && launcher_model_can_restore_defaults(m)) {
        // The offset of 6 centres a 34 high button against the 46 high Play button.
        ImGui::SetCursorPos(ImVec2(local.x, cta_y + 6));
        if (ImGui::Button(ui_text("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
    }
    if (m->view == LNG_VIEW_LOBBY || m->view == LNG_VIEW_NETPLAY) {
        // These views supply their own footer content, so the shared buttons and Play are left
        // out.
        if (LauncherFooterDraw f = launcher_footer_drawer(m->view)) f(m, th, local.x, cta_y, kPlayH, W);
        ImGui::SetCursorPos(ImVec2(local.x, local.y + footer_h));
        return;
    }
    // SetKeyboardFocusHere targets the next item submitted, so it is called directly before a
    // button. Focus lands on QUIT GAME or NETPLAY when one is shown, otherwise on Play.
    const bool rehome = oui_nav_rehome_to_play();
    const float play_x = local.x + W - kPlayW;
    if (m->in_session) {
        // 182 is the button's 170 plus a gap of 12. With W at 1000 and local.x at 0, Play starts
        // at 790 and this button spans 608 to 778.
        ImGui::SetCursorPos(ImVec2(play_x - 182, cta_y));
        if (rehome) ImGui::SetKeyboardFocusHere();
        if (ImGui::Button(ui_text("QUIT GAME"), ImVec2(170, kPlayH))) m->action = LNG_ACTION_QUIT;
    } else if (m->netplay_supported &&
               (m->view == LNG_VIEW_DASHBOARD || m->view == LNG_VIEW_SETTINGS || m->view == LNG_VIEW_CONTROLLER)) {
        ImGui::SetCursorPos(ImVec2(play_x - 182, cta_y));
        if (rehome) ImGui::SetKeyboardFocusHere();
        if (ImGui::Button(ui_text("NETPLAY"), ImVec2(170, kPlayH))) launcher_model_set_view(m, LNG_VIEW_NETPLAY_MODE);
    } else if (rehome) {
        ImGui::SetKeyboardFocusHere();
    }
    if (m->view != LNG_VIEW_NETPLAY_MODE) {
        ImGui::SetCursorPos(ImVec2(play_x, cta_y));
        // Both states are taken before the button is handled, because press_play may change the
        // model; the tooltip test then matches the button as drawn.
        const bool enabled = play_enabled(m);
        const bool launching = launcher_model_launch_announced(m);
        if (neon_cta("##play", play_label(m), ImVec2(kPlayW, kPlayH), enabled, true)) press_play(m);
        ImGui::SetItemDefaultFocus();
        // ImGui reports no hover on disabled items without this flag. During a launch the label
        // already explains the state, so no tooltip appears.
        if (!enabled && !launching && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            char why[1400];
            play_disabled_reason(m, why, sizeof why);
            if (why[0]) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(32 * ImGui::GetFontSize());
                ImGui::TextUnformatted(why);
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
            // A disabled button gives no click, so the raw mouse button is tested while hovering.
            // That makes a dead Play button lead to the setup wizard where one is supported.
            if (ImGui::IsMouseClicked(0) && m->setup_wizard_supported) m->setup_wizard_open = 1;
        }
    }
    // Leaves the cursor at the footer's bottom edge, whichever buttons were drawn.
    ImGui::SetCursorPos(ImVec2(local.x, local.y + footer_h));
}

void draw_credits(LauncherModel* m, const LauncherTheme& th, int)
{
    // end_panel runs whatever begin_panel returned, so the pair stays balanced when the contents
    // are skipped.
    if (begin_panel("credits_page", 0, false, false)) {
        eyebrow("CREDITS");
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text));
        ImGui::TextWrapped("%s", m->credits_text && m->credits_text[0]
                                     ? m->credits_text
                                     : "Credits have not been supplied for this title.");
        ImGui::PopStyleColor();
    }
    end_panel();
}

// Returns false and draws nothing for a null or empty version, so the caller knows whether a line
// was added.
bool oui_game_version_text()
{
    const char* v = ostrel_launcher_get_game_version();
    if (!v || !v[0]) return false;
    ImGui::TextWrapped("Version %s", v);
    return true;
}

void draw_skip_modal(LauncherModel* m, const LauncherTheme&)
{
    const char* title = "Skip the launcher on boot?";
    // The model's flag drives the popup, and the open test stops it from being reopened every
    // frame. While the flag stays set a closed popup comes back, so both buttons tell the model as
    // well as closing it. The title doubles as the popup's id and must be the same in each call.
    if (m->skip_modal_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    centre_next_popup();
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // An auto-resizing window takes its width from its contents, so wrapped text needs a fixed
    // limit.
    ImGui::PushTextWrapPos(420);
    ImGui::TextWrapped("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" to "
                       "bring it back.");
    ImGui::PopTextWrapPos();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        launcher_model_skip_cancel(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Skip on Boot", ImVec2(140, 0))) {
        launcher_model_skip_confirm(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_restore_defaults_modal(LauncherModel* m, const LauncherTheme&)
{
    const char* title = "Restore default settings?";
    // Works like the skip popup, with defaults_modal_open as the flag that both buttons answer
    // through the model.
    if (m->defaults_modal_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    centre_next_popup();
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::PushTextWrapPos(420);
    ImGui::TextWrapped("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and "
                       "save states are not changed.");
    ImGui::PopTextWrapPos();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        launcher_model_cancel_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Restore Defaults"), ImVec2(150, 0))) {
        launcher_model_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Must run while the scrolling body is the current window, since it reads and changes that
// window's position and scroll. The request is cleared first, so it scrolls once and leaves later
// scrolling to the user.
void reveal_disc_note_in_body()
{
    if (!g_disc_note_reveal) return;
    g_disc_note_reveal = false;
    const float top = ImGui::GetWindowPos().y, h = ImGui::GetWindowHeight();
    const int d = launcher_model_scroll_into_view(g_disc_note_top, g_disc_note_bottom, top, top + h, 10);
    if (d) ImGui::SetScrollY(ImGui::GetScrollY() + (float)d);
}
