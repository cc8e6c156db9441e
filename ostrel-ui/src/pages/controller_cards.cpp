/*
 * Draws the controllers row and the widgets it is built from. The strip turns the selected tab
 * into a controller port, and that port then leads to a fixed-device card, a compact player card
 * on a tabbed dashboard, or a stacked panel with an optional pak card beside or below it. The
 * widgets keep no state of their own: they read the model each frame and write changes back
 * through its setters, except that a fixed device's choice and gain are written through the
 * pointers it supplies. Tabs and ports are different numbers, so everything after the strip works
 * with ports.
 */
#include "controller_cards.h"

#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "input_sources.h"
#include "launcher_backend.h"
#include "launcher_binds.h"
#include "launcher_console_profiles.h"
#include "launcher_model_seats.h"
#include "launcher_profiles.h"
#include "pak_cards.h"
#include "player_tabs.h"
#include "shell_router.h"
#include "shell_widgets.h"

namespace {

bool is_id(const LauncherModel* m, const char* id)
{
    return m->profile && m->profile->id && strcmp(m->profile->id, id) == 0;
}

// Pak slots belong to the lowest ports: with a pak port count of 2, ports 0 and 1 have one. A
// negative port has none.
bool has_pak_slot(const LauncherModel* m, int port) { return port >= 0 && port < launcher_model_pak_ports(m); }

// With netplay supported, the first port is headed by the guessed room seat instead of its own
// number, so zero-based seat 2 reads as player 3. The other ports use p + 1.
void card_heading(const LauncherModel* m, int p)
{
    char h[96];
    if (p == 0 && m->netplay_supported)
        snprintf(h, sizeof h, "%s %d / %s", ui_text("PLAYER"), np_guess_local_seat(m) + 1, ui_text("NETPLAY"));
    else
        snprintf(h, sizeof h, "%s %d", ui_text("PLAYER"), p + 1);
    eyebrow_tracked(h);
}

// When host input is available, the first port previews the host's source label, since the model's
// own label does not describe that source.
void source_combo(LauncherModel* m, int p, float w)
{
    ImGui::SetNextItemWidth(w);
    const char* preview = p == 0 && host_input_available() ? host_source_label() :
                                                             ui_text(launcher_model_player_src_label(m, p));
    if (ImGui::BeginCombo("##src", preview)) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
}

}  // namespace

// Tries the surest evidence first: a member flagged as local, then a member whose display name
// equals the player's own. With neither, or without netplay, it settles for seat 0, so a caller
// cannot tell a real seat 0 from an unknown one.
int np_guess_local_seat(const LauncherModel* m)
{
    if (!m || !m->netplay_supported || !m->netplay) return 0;
    const OstrelLauncherCNetplayCallbacks* np = m->netplay;
    const bool members = np->member_count && np->member_get;
    if (members) {
        const int n = np->member_count(np->ctx);
        for (int i = 0; i < n; ++i) {
            OstrelLauncherCNetplayMember mem{};
            // A negative slot means the member has no seat number, so its place in the member list
            // stands in for it.
            if (np->member_get(np->ctx, i, &mem) && mem.is_local) return mem.slot >= 0 ? mem.slot : i;
        }
    }
    // The name saved in the settings comes first, and the host is asked only when that is empty.
    // An empty name is not matched at all, as it identifies nobody.
    const char* me = m->s.netplay_player_name;
    if (!me[0] && np->player_name) me = np->player_name(np->ctx);
    if (members && me && me[0]) {
        const int n = np->member_count(np->ctx);
        for (int i = 0; i < n; ++i) {
            OstrelLauncherCNetplayMember mem{};
            if (np->member_get(np->ctx, i, &mem) && mem.display_name[0] && strcmp(mem.display_name, me) == 0)
                return mem.slot >= 0 ? mem.slot : i;
        }
    }
    return 0;
}

// Fills a disc when on and draws only a ring when off, so the state does not rest on colour alone.
// It leaves the cursor on the same line, 8 pixels to the right, ready for the caller's label; dot
// and gap take 18 pixels, which the status centring below counts on.
void draw_dot(bool on, const LngColor& good, const LngColor& off)
{
    const ImVec2 c = ImGui::GetCursorScreenPos();
    const float lh = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 centre(c.x + 5, c.y + lh / 2);
    if (on) dl->AddCircleFilled(centre, 5, imcol(good, 1));
    else dl->AddCircle(centre, 5, imcol(off, 1), 0, 1.5f);
    ImGui::Dummy(ImVec2(10, lh));
    ImGui::SameLine(0, 8);
}

// The generic pad picture serves any profile without an analog image. Otherwise the digital
// picture is used for pad mode 2, or for source 1 when the console offers no port types.
LauncherTexture player_pad_art(const LauncherModel* m, int p)
{
    const ShellTextures* t = shell_textures();
    if (!m->profile || !m->profile->controller.image_analog) return t->pad;
    const bool digital = m->s.pad_mode[p] == 2 ||
                         (m->s.player_src[p] == 1 && launcher_model_port_types(m, nullptr, 0) == 0);
    return digital ? t->pad_digital : t->pad_analog;
}

// Tests the item submitted last, so call it directly after that item. Disabled items count as
// hovered too, which lets the reason for an unavailable type be read; that reason takes precedence
// over the help text.
void port_type_tooltip(const char* help, const char* why)
{
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    if (why) ImGui::SetTooltip("%s", ui_text(why));
    else if (help) ImGui::SetTooltip("%s", ui_text(help));
}

void port_type_pick(LauncherModel* m, int p, int index)
{
    // Read before the setter runs, because the change overwrites the old type. On the psx profile
    // the binds are refreshed when either the old or the new type is a pointer, so both entering
    // and leaving one are covered.
    const bool was_pointer = launcher_model_port_type_pointer(m, p) != 0;
    launcher_model_set_port_type(m, p, index);
    if (is_id(m, "psx") && (was_pointer || launcher_model_port_type_pointer(m, p))) launcher_binds_refresh(m);
}

void pad_mode_combo(LauncherModel* m, int p, float w)
{
    LauncherPortType t[LAUNCHER_PORT_TYPES_MAX];
    int n = launcher_model_port_types(m, t, LAUNCHER_PORT_TYPES_MAX);
    // The reported number of types may exceed the array, so it is cut to what the array holds
    // before anything is indexed.
    if (n > LAUNCHER_PORT_TYPES_MAX) n = LAUNCHER_PORT_TYPES_MAX;
    const int cur = launcher_model_port_type_index(m, p);
    ImGui::SetNextItemWidth(w);
    // With a single type there is nothing to choose, so the combo is only a greyed label. The
    // matching EndDisabled tests the same n, which must not change in between.
    if (n <= 1) ImGui::BeginDisabled();
    const bool open = ImGui::BeginCombo("##padtype", ui_text(launcher_model_port_type_label(m, p)));
    if (n <= 1) {
        ImGui::EndDisabled();
        if (cur >= 0 && cur < n) port_type_tooltip(t[cur].help, nullptr);
    }
    if (!open) return;
    for (int i = 0; i < n; ++i) {
        const char* why = launcher_model_port_type_unavailable(m, p, i);
        if (why) ImGui::BeginDisabled();
        // An unavailable type is listed but greyed, and the extra test on why keeps it from being
        // picked.
        if (ImGui::Selectable(ui_text(t[i].label), i == cur) && !why) port_type_pick(m, p, i);
        if (i == cur) ImGui::SetItemDefaultFocus();
        if (why) ImGui::EndDisabled();
        port_type_tooltip(t[i].help, why);
    }
    ImGui::EndCombo();
}

// The button-row counterpart of pad_mode_combo: each type is visible at once, and both go through
// port_type_pick to make the change.
void pad_mode_selector(LauncherModel* m, const LauncherTheme& th, int p, float w)
{
    LauncherPortType t[LAUNCHER_PORT_TYPES_MAX];
    int n = launcher_model_port_types(m, t, LAUNCHER_PORT_TYPES_MAX);
    if (n > LAUNCHER_PORT_TYPES_MAX) n = LAUNCHER_PORT_TYPES_MAX;
    if (n <= 0) return;
    const int cur = launcher_model_port_type_index(m, p);
    // With 3 types in a width of 296, the two 4-pixel gaps leave 288, so each button is 96 wide.
    const float bw = (w - 4 * (n - 1)) / n;
    for (int i = 0; i < n; ++i) {
        if (i) ImGui::SameLine(0, 4);
        ImGui::PushID(i);
        const char* why = launcher_model_port_type_unavailable(m, p, i);
        const bool on = i == cur;
        // Hover and active get the plain control colour here, so the button shows no reaction.
        // Both branches push four colours and pop four before the tooltip is drawn, otherwise the
        // tooltip's text would take the button's colour.
        if (why) {
            ImGui::PushStyleColor(ImGuiCol_Button, col(th.control));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(th.control));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(th.control));
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
            ImGui::BeginDisabled();
            ImGui::Button(ui_text(t[i].label), ImVec2(bw, 28));
            ImGui::EndDisabled();
            ImGui::PopStyleColor(4);
            port_type_tooltip(nullptr, why);
        } else {
            ImGui::PushStyleColor(ImGuiCol_Button, col(on ? th.accent : th.control));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(on ? th.accent : th.control_hovered));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(th.accent));
            ImGui::PushStyleColor(ImGuiCol_Text, col(on ? th.accent_text : th.text));
            if (ImGui::Button(ui_text(t[i].label), ImVec2(bw, 28))) port_type_pick(m, p, i);
            ImGui::PopStyleColor(4);
            port_type_tooltip(t[i].help, nullptr);
        }
        ImGui::PopID();
    }
}

// Returns the port behind the selected tab, not the tab number. When the model has no tabs, the
// port of tab 0 is returned and nothing is drawn. The result may be negative, which
// draw_controllers_row takes as nothing to show.
int draw_player_strip(LauncherModel* m, const LauncherTheme& th)
{
    const int n = launcher_model_player_tabs(m);
    if (n == 0) return launcher_model_controller_port(m, 0);
    int port[OUI_TABS_MAX];
    bool assigned[OUI_TABS_MAX];
    const int count = n > OUI_TABS_MAX ? OUI_TABS_MAX : n;
    for (int t = 0; t < count; ++t) {
        port[t] = launcher_model_controller_port(m, t);
        // The sign test must come first, as the port then indexes player_src. A fixed controller
        // counts as assigned without any input source.
        assigned[t] = port[t] >= 0 && (launcher_model_fixed_controller(m, port[t]) || m->s.player_src[port[t]] != 0);
    }
    const int cur = launcher_model_player_tab(m);
    const int r = oui_player_tabs(count, cur, assigned, ImGui::GetContentRegionAvail().x, dash_tabs_look(th),
                                  ui_text("Player"), port);
    // The model is told only of a real change, so drawing the strip does not set the tab every
    // frame.
    if (r != cur) launcher_model_set_player_tab(m, r);
    return port[r];
}

// The compact card for tabbed dashboards. From 480 pixels up the picture stands to the left of the
// controls in its own group; below that it sits on top and the controls use the full width.
void draw_player_card(LauncherModel* m, const LauncherTheme& th, int p, float w)
{
    char id[16];
    snprintf(id, sizeof id, "player%d", p);
    if (begin_panel(id, w, false, false)) {
        ImGui::PushID(p);
        card_heading(m, p);
        const float W = ImGui::GetContentRegionAvail().x, g = th.spacing_sm;
        const bool wide = W >= 480;
        float cw = W;
        const float top = ImGui::GetCursorPosY();
        if (wide) {
            ImGui::BeginGroup();
            image_fit_centered(player_pad_art(m, p), 132, 86, 132);
            ImGui::EndGroup();
            ImGui::SameLine(132 + 18);
            ImGui::BeginGroup();
            // The picture and its margin take 150 pixels, so a content width of 600 leaves 450 for
            // the controls.
            cw = W - 132 - 18;
        } else {
            image_fit_centered(player_pad_art(m, p), 120, 78, W);
            ImGui::Dummy(ImVec2(1, 6));
        }
        LauncherPortType t[LAUNCHER_PORT_TYPES_MAX];
        int nt = launcher_model_port_types(m, t, LAUNCHER_PORT_TYPES_MAX);
        if (nt > LAUNCHER_PORT_TYPES_MAX) nt = LAUNCHER_PORT_TYPES_MAX;
        float type_w = 0;
        if (nt >= 1) {
            if (wide) {
                const ImGuiStyle& st = ImGui::GetStyle();
                // Sizes the type combo to its longest translated label plus the arrow and padding,
                // so switching types does not change its width.
                for (int i = 0; i < nt; ++i) {
                    const float lw = ImGui::CalcTextSize(ui_text(t[i].label)).x + ImGui::GetFrameHeight() +
                                     2 * st.FramePadding.x + 2 * st.WindowPadding.x;
                    if (lw > type_w) type_w = lw;
                }
                // The cap comes before the floor, so the 150 minimum wins if they conflict. With
                // 450 for the controls and a gap of 8, the type gets at most 221, leaving at least
                // 221 for the source.
                if (type_w > (cw - g) / 2) type_w = (cw - g) / 2;
                if (type_w < 150) type_w = 150;
            } else {
                type_w = (cw - g) * 0.4f;
            }
        }
        // Without port types the source combo takes the whole width. In the wide layout it stops
        // at 300, so a large window does not stretch it.
        float src_w = nt >= 1 ? cw - g - type_w : cw;
        if (wide && src_w > 300) src_w = 300;
        const float x = ImGui::GetCursorPosX();
        if (nt >= 1) {
            ImGui::TextColored(col(th.text_muted), "%s", ui_text("Type"));
            ImGui::SameLine(x + type_w + g);
        }
        ImGui::TextColored(col(th.text_muted), "%s", ui_text("Input"));
        if (nt >= 1) {
            pad_mode_combo(m, p, type_w);
            ImGui::SameLine(0, g);
        }
        source_combo(m, p, src_w);
        ImGui::Dummy(ImVec2(1, 6));
        const float bw = wide ? 150 : (cw - g) / 2;
        if (ImGui::Button(ui_text("Configure"), ImVec2(bw, 32))) launcher_model_open_config(m, p);
        ImGui::SameLine(0, wide ? 16 : g);
        const bool on = p == 0 && host_input_available() ? host_selected_pad_live() : m->s.player_src[p] != 0;
        const char* status = ui_text(on ? "connected" : "not assigned");
        const float lh = ImGui::GetTextLineHeight();
        if (!wide) {
            // The 10-pixel dot, the 8-pixel gap and the text are centred as one block: with 82
            // pixels of text and a 150-pixel column, the block is 100 wide and moves 25 to the
            // right. A block wider than the column stays at its left edge.
            const float sw = 10 + 8 + ImGui::CalcTextSize(status).x;
            if (bw > sw) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (bw - sw) / 2);
        }
        // Lines the status up with the middle of the 32-pixel Configure button: a 16-pixel text
        // line moves down by 8.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - lh) / 2);
        draw_dot(on, th.good, th.text_muted);
        ImGui::TextColored(col(on ? th.good : th.text_muted), "%s", status);
        if (has_pak_slot(m, p)) {
            ImGui::Dummy(ImVec2(1, 6));
            pak_kind_picker(m, p, cw);
        }
        if (wide) {
            ImGui::EndGroup();
            // Short controls would end above the foot of the picture, so the card is padded to at
            // least the picture's 86 pixels.
            if (ImGui::GetCursorPosY() < top + 86) ImGui::Dummy(ImVec2(1, top + 86 - ImGui::GetCursorPosY()));
        }
        ImGui::PopID();
    }
    end_panel();
}

// The stacked form used when the dashboard is not tabbed: picture, a row of type buttons, source,
// then Configure beside the status. It has no wide layout, because a pak card may take the other
// half of the row.
void draw_player_panel(LauncherModel* m, const LauncherTheme& th, int p, float w)
{
    char id[16];
    snprintf(id, sizeof id, "player%d", p);
    if (begin_panel(id, w, false, false)) {
        ImGui::PushID(p);
        card_heading(m, p);
        const float W = ImGui::GetContentRegionAvail().x;
        const LauncherTexture art = player_pad_art(m, p);
        // The picture is left out only when a system media title is set and no texture was loaded;
        // in other cases the space is kept.
        if (!(m->system_media_title && !art.id)) {
            image_fit_centered(art, 120, 78, W);
            ImGui::Dummy(ImVec2(1, 6));
        }
        // One type alone offers no choice, so the selector appears only from two upwards.
        if (launcher_model_port_types(m, nullptr, 0) > 1) {
            pad_mode_selector(m, th, p, W);
            ImGui::Dummy(ImVec2(1, 6));
        }
        source_combo(m, p, W);
        // Only the first port's panel can show the mouse combo, and a result of 0 hides it. The
        // port is one-based, hence mp - 1 for the label and i + 1 when storing.
        if (const int mp = p == 0 ? launcher_model_mouse_pair_port(m) : 0) {
            static const char* const kPorts[2] = {"Mouse in port 1", "Mouse in port 2"};
            ImGui::SetNextItemWidth(W);
            if (ImGui::BeginCombo("##mouse_port", kPorts[mp - 1])) {
                for (int i = 0; i < 2; ++i)
                    if (ImGui::Selectable(kPorts[i], mp == i + 1)) launcher_model_set_mouse_pair_port(m, i + 1);
                ImGui::EndCombo();
            }
        }
        ImGui::Dummy(ImVec2(1, 4));
        const float g = th.spacing_sm, bw = (W - g) / 2;
        if (ImGui::Button(ui_text("Configure"), ImVec2(bw, 32))) launcher_model_open_config(m, p);
        ImGui::SameLine(0, g);
        const char* id_ = m->profile ? m->profile->id : nullptr;
        // On these three consoles a port can still be set to source 2 while its pad id is 0. That
        // reads as disconnected and overrides the live check below, so an absent pad is not shown
        // as connected.
        const bool disconnected = (launcher_console_is_saturn(id_) || launcher_console_is_wii(id_) ||
                                   launcher_console_is_gamecube(id_)) &&
                                  m->s.player_src[p] == 2 && m->player_pad_id[p] == 0;
        const bool on = !disconnected &&
                        (p == 0 && host_input_available() ? host_selected_pad_live() : m->s.player_src[p] != 0);
        const char* status = ui_text(disconnected ? "disconnected" : on ? "connected" : "not assigned");
        const float sw = 10 + 8 + ImGui::CalcTextSize(status).x;
        if (bw > sw) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (bw - sw) / 2);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - ImGui::GetTextLineHeight()) / 2);
        draw_dot(on, th.good, th.text_muted);
        ImGui::TextColored(col(on ? th.good : th.text_muted), "%s", status);
        if (has_pak_slot(m, p)) {
            ImGui::Dummy(ImVec2(1, 6));
            pak_kind_picker(m, p, W);
        }
        ImGui::PopID();
    }
    end_panel();
}

// Shows a device that is fixed to its port, with each part appearing only if the device supplies
// the data for it. The chosen entry and the gain live in the device's own variables, so edits take
// effect at once.
void draw_fixed_controller(const OstrelLauncherCFixedController* d, const LauncherTheme& th, float width)
{
    if (!d) return;
    if (begin_panel("fixed_controller", width, false, false)) {
        eyebrow(d->name);
        const float W = ImGui::GetContentRegionAvail().x;
        const LauncherTexture& art = shell_textures()->fixed_controller;
        if (art.id) {
            image_fit_centered(art, 120, 78, W);
            ImGui::Dummy(ImVec2(1, 6));
        }
        int choice = 0;
        if (d->choices && d->choice_count >= 1 && d->selected_choice) {
            if (d->choice_label && d->choice_label[0])
                ImGui::TextColored(col(th.text_muted), "%s", ui_text(d->choice_label));
            int& sel = *d->selected_choice;
            // The clamp writes back through the reference, so a stale selection is corrected in
            // the device too: 7 with three choices becomes 2. It relies on the count being at
            // least 1, which was tested above.
            sel = sel < 0 ? 0 : sel > d->choice_count - 1 ? d->choice_count - 1 : sel;
            ImGui::SetNextItemWidth(-1);
            if (ImGui::BeginCombo("##fixed_device_choice", d->choices[sel] ? d->choices[sel] : "")) {
                for (int i = 0; i < d->choice_count; ++i) {
                    ImGui::PushID(i);
                    if (ImGui::Selectable(d->choices[i] ? d->choices[i] : "", i == sel)) sel = i;
                    if (i == sel) ImGui::SetItemDefaultFocus();
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            choice = sel;
        }
        if (d->status && d->status[0]) ImGui::TextColored(col(th.text_muted), "%s", d->status);
        if (d->hint && d->hint[0]) ImGui::TextWrapped("%s", d->hint);
        if (d->input_gain_db) {
            ImGui::Spacing();
            ImGui::TextColored(col(th.text_muted), "%s", ui_text("Microphone boost"));
            ImGui::SetNextItemWidth(-1);
            int& gain = *d->input_gain_db;
            ImGui::SliderInt("##fixed_input_gain", &gain, 0, 30, "+%d dB");
            // ImGui lets a slider's value be typed in with Ctrl+click, which can go past the ends,
            // so the stored gain is clamped again.
            gain = gain < 0 ? 0 : gain > 30 ? 30 : gain;
        }
        if (d->test_input) {
            // The device is asked with request 0 on every drawn frame and fills this struct with
            // the test's state. The button sends 1 to start or 2 to stop, and that reply goes into
            // a separate struct so the state being drawn does not change halfway through.
            OstrelLauncherCDeviceTest test;
            memset(&test, 0, sizeof test);
            d->test_input(d->test_context, 0, choice, &test);
            // Both texts are filled in by the device, so their last bytes are forced to zero
            // before they are printed.
            test.message[sizeof test.message - 1] = 0;
            test.level_label[sizeof test.level_label - 1] = 0;
            ImGui::Spacing();
            if (ImGui::Button(ui_text(test.running ? "Stop microphone test" : "Test microphone"))) {
                OstrelLauncherCDeviceTest ignored;
                memset(&ignored, 0, sizeof ignored);
                d->test_input(d->test_context, test.running ? 2 : 1, choice, &ignored);
            }
            if (test.running) {
                const float level = test.level < 0 ? 0 : test.level > 1 ? 1 : test.level;
                ImGui::ProgressBar(level, ImVec2(-1, 10), "");
            }
            if (test.level_label[0]) ImGui::TextColored(col(th.text_muted), "%s", test.level_label);
            if (test.message[0]) ImGui::TextWrapped("%s", test.message);
        }
    }
    end_panel();
}

// Without this, leaving the dashboard or changing tab would leave a test running with no stop
// button in view. Request 2 goes out on every call while the device is hidden, not just once.
void fixed_controller_stop_hidden_test(const LauncherModel* m)
{
    const OstrelLauncherCFixedController* d = m ? m->fixed_controller : nullptr;
    if (!d || !d->test_input) return;
    if (m->view == LNG_VIEW_DASHBOARD && launcher_model_controller_port(m, launcher_model_player_tab(m)) == d->port)
        return;
    OstrelLauncherCDeviceTest test;
    memset(&test, 0, sizeof test);
    d->test_input(d->test_context, 2, d->selected_choice ? *d->selected_choice : 0, &test);
}

void draw_controllers_row(LauncherModel* m, const LauncherTheme& th)
{
    // A locked device hides the whole row, including the strip.
    if (m->lock_device) return;
    const int port = draw_player_strip(m, th);
    if (port < 0) return;
    // A fixed controller replaces the player card entirely, so the function returns before any
    // source or type controls are drawn.
    if (const OstrelLauncherCFixedController* d = launcher_model_fixed_controller(m, port)) {
        ImGui::Dummy(ImVec2(1, th.spacing_sm));
        const float gap = th.spacing_md, avail = ImGui::GetContentRegionAvail().x;
        const bool half = !launcher_model_dashboard_tabbed(m) && has_pak_slot(m, port) && avail >= 2 * 300 + gap;
        draw_fixed_controller(d, th, half ? (avail - gap) / 2 : avail);
        return;
    }
    if (launcher_model_dashboard_tabbed(m)) {
        // The card sizes itself to its content, so a group holds it.
        ImGui::BeginGroup();
        draw_player_card(m, th, port, ImGui::GetContentRegionAvail().x);
        ImGui::EndGroup();
        return;
    }
    if (launcher_model_player_tabs(m)) ImGui::Dummy(ImVec2(1, th.spacing_sm));
    const float gap = th.spacing_md, avail = ImGui::GetContentRegionAvail().x;
    const bool pak = has_pak_slot(m, port);
    // Two cards stand side by side only if each gets at least 300 pixels. With a gap of 16 that
    // needs 616; at 700 each card is 342 wide, and below the limit the pak card goes underneath at
    // full width.
    const bool side = pak && avail >= 2 * 300 + gap;
    const float cw = side ? (avail - gap) / 2 : avail;
    ImGui::BeginGroup();
    draw_player_panel(m, th, port, cw);
    ImGui::EndGroup();
    // The width above depends on the pak slot, not on the pak in it, so the panel keeps its size
    // when a kind without a card body is picked and the second card disappears.
    if (pak && pak_kind_def(pak_kind_of(m, port)).body) {
        if (side) ImGui::SameLine(0, gap);
        else ImGui::Dummy(ImVec2(1, gap));
        draw_pak_card(m, th, port, cw);
    }
}
