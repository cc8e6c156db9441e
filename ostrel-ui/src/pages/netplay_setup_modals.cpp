/*
 * Draws the three netplay setup dialogs as ImGui modals and applies what they collect. A flag in
 * LauncherModel decides whether a dialog is shown: begin_modal opens the popup from it, and the
 * draw function clears it when the user finishes. The input fields edit buffers inside the model
 * directly, so half-typed text survives from frame to frame. Saving goes through
 * np_submit_player_name or np_create_lobby, which check the input, call the optional callbacks of
 * the netplay service and return true when the dialog may close. Otherwise it stays open and shows
 * the reason left in an error buffer.
 */
#include "netplay_setup_modals.h"

#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "launcher_netplay_ports.h"
#include "lobby_state.h"
#include "netplay_network.h"
#include "netplay_pages.h"
#include "netplay_service.h"
#include "shell_widgets.h"

namespace {

// Outlives the frame on purpose: np_create_lobby writes the refusal once, and the host dialog
// draws it on each later frame until the dialog closes or a create succeeds.
char s_host_create_status[160];
// Shared by the check made before the service is asked and by the service's own refusal of an
// account handle, so the user reads the same text in both cases.
const char* kNameRefused = "That name can't be used. Please pick another one.";

void muted(const LauncherTheme& th, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// wrap is a width counted from the current cursor, while ImGui expects a window-local x, hence the
// added GetCursorPosX. The text goes through "%s" so that a percent sign in it is not read as a
// format.
void warn_wrapped(const LauncherTheme& th, float wrap, const char* text)
{
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

// Opens the popup every frame its flag is set; false when it is not shown.
bool begin_modal(const char* title, bool flag, float width)
{
    // Closing takes two steps: clear the flag and call CloseCurrentPopup. With only the popup
    // closed, this line would open it again on the next frame; with only the flag cleared, the
    // popup would stay up. EndPopup is due only after a true return.
    if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5, 0.5 puts the dialog's centre, not its corner, on the centre of the
    // viewport. The position is set only as the dialog appears, so it can be dragged afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // A width of 0 leaves both axes to the auto-resize flag. A height of 0 in the size means that
    // the height still follows the content.
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0));
    return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// np_submit_player_name compares against this exact text to recognise a lobby name that was never
// changed by hand, so there must be one place that builds it.
void lobby_name_for(const char* player, char* out, size_t cap)
{
    char raw[160];
    snprintf(raw, sizeof raw, "%s's Lobby", player);
    np_copy_utf8(out, cap, raw);
}

}  // namespace

// Takes the name from netplay_name_edit. An empty name returns false without a message; a refused
// one fills netplay_name_error, which the dialog draws. On success it clears the modal flag
// itself, and the caller still has to close the popup.
bool np_submit_player_name(LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    const char* edit = m->netplay_name_edit;
    if (!edit[0]) return false;
    if (np_name_refused(m, edit)) {
        snprintf(m->netplay_name_error, sizeof m->netplay_name_error, "%s", kNameRefused);
        return false;
    }
    if (np_account_signed_in(m)) {
        // The account's handle is changed first, because the service can refuse it. Only after
        // that does set_player_name run, so a refused handle leaves the player name as it was.
        // Without an account_set_handle callback the handle step is skipped.
        if (np->account_set_handle && np->account_set_handle(np->ctx, edit) != 0) {
            snprintf(m->netplay_name_error, sizeof m->netplay_name_error, "%s", kNameRefused);
            return false;
        }
        if (np->set_player_name) np->set_player_name(np->ctx, edit);
    } else {
        // The default lobby name of the old player name has to be built before that name is
        // overwritten below. Going from "Ann" to "Ben", a lobby called "Ann's Lobby" or one left
        // empty becomes "Ben's Lobby", while "Friday Cup" is kept.
        char old[96];
        lobby_name_for(m->s.netplay_player_name, old, sizeof old);
        const bool follow = !m->netplay_host_name[0] || strcmp(m->netplay_host_name, old) == 0;
        np_copy_utf8(m->s.netplay_player_name, sizeof m->s.netplay_player_name, edit);
        if (follow) lobby_name_for(np_effective_name(m), m->netplay_host_name, sizeof m->netplay_host_name);
        if (np && np->set_player_name) np->set_player_name(np->ctx, m->s.netplay_player_name);
    }
    m->netplay_name_modal_open = 0;
    m->netplay_name_error[0] = 0;
    return true;
}

// Enter in the field and the Save button both end in the same submit step. The account block is
// drawn first because its result picks the label above the field.
void draw_netplay_player_modal(LauncherModel* m, const LauncherTheme& th)
{
    const char* title = "Player Name";
    if (!begin_modal(title, m->netplay_name_modal_open, 0)) return;
    const bool signed_in = draw_account_section(m, th);
    muted(th, signed_in ? "Display name (other players see this)" : "Player name");
    ImGui::SetNextItemWidth(320);
    bool submit = ImGui::InputText("##player_name", m->netplay_name_edit, sizeof m->netplay_name_edit,
                                   ImGuiInputTextFlags_EnterReturnsTrue);
    // Typing removes the last refusal, since it was about the text before the edit.
    if (ImGui::IsItemEdited()) m->netplay_name_error[0] = 0;
    if (m->netplay_name_error[0]) warn_wrapped(th, 320, m->netplay_name_error);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        // Cancel drops the typed text by putting the name in effect back into the edit buffer.
        // Whether such a name exists is noted before the buffer and flags are reset.
        const char* eff = np_effective_name(m);
        const bool none = !eff[0];
        np_copy_utf8(m->netplay_name_edit, sizeof m->netplay_name_edit, eff);
        m->netplay_name_modal_open = 0;
        m->netplay_name_error[0] = 0;
        if (none) {
            // Netplay needs a name: back to the dashboard, and ask again next time.
            m->netplay_name_prompted = 0;
            launcher_model_set_view(m, LNG_VIEW_DASHBOARD);
        }
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // Read after the input field has run, so it reflects this frame's typing. It is kept in a
    // variable because BeginDisabled and EndDisabled must pair up, and because Enter can set
    // submit even while the Save button is disabled.
    const bool empty = !m->netplay_name_edit[0];
    if (empty) ImGui::BeginDisabled(true);
    if (ImGui::Button("Save", ImVec2(120, 0))) submit = true;
    if (empty) ImGui::EndDisabled();
    if (submit && !empty && np_submit_player_name(m)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_netplay_network_modal(LauncherModel* m, const LauncherTheme& th)
{
    const char* title = "Network Settings";
    if (!begin_modal(title, m->netplay_network_modal_open, 520)) return;
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    muted(th, "Lobby server URL");
    ImGui::SetNextItemWidth(440);
    bool submit = ImGui::InputText("##lobby_server_url", m->netplay_lobby_url, sizeof m->netplay_lobby_url,
                                   ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        const char* url = np && np->default_url ? np->default_url(np->ctx) : nullptr;
        snprintf(m->netplay_lobby_url, sizeof m->netplay_lobby_url, "%s", url ? url : "");
        m->netplay_network_modal_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const bool empty = !m->netplay_lobby_url[0];
    if (empty) ImGui::BeginDisabled(true);
    if (ImGui::Button("Save", ImVec2(120, 0))) submit = true;
    if (empty) ImGui::EndDisabled();
    if (submit && !empty) {
        // The new URL has to reach the service before np_connect_and_list runs, or the connection
        // would be made with the previous one.
        if (np && np->set_lobby_url) np->set_lobby_url(np->ctx, m->netplay_lobby_url);
        np_save_network_settings(m);
        np_connect_and_list(m);
        m->netplay_network_modal_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Checks the name, settles the port, passes the match settings to the service and then asks it to
// create the lobby. The model's host endpoint, port and room fields are written only after the
// service has accepted, so a failed attempt leaves the typed values in place for another try.
bool np_create_lobby(LauncherModel* m, char* status, size_t cap)
{
    if (np_name_refused(m, m->netplay_host_name)) {
        // This refusal goes to the lobby name's own error buffer, which is drawn below that field,
        // and not into status.
        snprintf(m->netplay_host_name_error, sizeof m->netplay_host_name_error, "%s",
                 "That lobby name can't be used. Please rename the lobby.");
        return false;
    }
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np || !np->create) return false;
    void* ctx = np->ctx;
    const bool lan_only = m->netplay_lan_only != 0;
    if (!lan_only) np_connect_and_list(m);
    char port_text[16];
    snprintf(port_text, sizeof port_text, "%s", m->netplay_host_port);
    char endpoint[96];
    // The precisions bound the result: 63 characters of address, the colon and 15 of port make 79,
    // which fits the 96 bytes with room for a longer port number later.
    snprintf(endpoint, sizeof endpoint, "%.63s:%.15s", m->netplay_host_ip, port_text);
    const int port = launcher_endpoint_port(endpoint);
    if (!lan_only) {
        // An online lobby may move to another free port. If 7777 is taken and 7778 is found, the
        // endpoint is rewritten to end in :7778. A LAN lobby gets no such substitute: the chosen
        // port must be free or creation stops.
        const int free_port = launcher_udp_find_free_port(port, 32);
        if (free_port < 0 || (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
            snprintf(status, cap, "No free UDP port near %s. Try again.", port_text);
            return false;
        }
    } else if (!launcher_udp_port_available(port)) {
        snprintf(status, cap, "Port %s is already in use. Choose a different port for this LAN lobby.", port_text);
        return false;
    }
    const int max = np_clamp_host_max_players(m);
    if (np->rollback_set) np->rollback_set(ctx, m->netplay_rollback);
    if (np->input_prediction_set) np->input_prediction_set(ctx, m->netplay_lobby_input_prediction);
    if (np->input_delay_set) np->input_delay_set(ctx, m->netplay_lobby_input_delay);
    // An empty lobby name is replaced by a fixed one here, so the field in the dialog stays empty.
    const int r = np->create(ctx, m->netplay_host_name[0] ? m->netplay_host_name : "Netplay Lobby", endpoint,
                             m->netplay_host_password, &m->s, lan_only ? 1 : 0, max);
    // The service reports a port that is in use with -4. The port was only probed earlier and can
    // be taken in between, so the messages of the two probes are repeated here.
    if (r == -4) {
        if (lan_only)
            snprintf(status, cap, "Port %s is already in use. Choose a different port for this LAN lobby.", port_text);
        else
            snprintf(status, cap, "No free UDP port near %s. Try again.", port_text);
        return false;
    }
    if (r != 0) {
        snprintf(status, cap, "%s", "Could not create lobby.");
        return false;
    }
    // The port is read back from the endpoint because the search above may have changed it. The
    // field and the saved settings then show the port really used, such as 7778 instead of 7777.
    const char* colon = strrchr(endpoint, ':');
    snprintf(m->netplay_host_port, sizeof m->netplay_host_port, "%s", colon ? colon + 1 : port_text);
    snprintf(m->netplay_host_endpoint, sizeof m->netplay_host_endpoint, "%s", endpoint);
    snprintf(m->netplay_host_local_ip, sizeof m->netplay_host_local_ip, "%s", m->netplay_host_ip);
    np_save_network_settings(m);
    m->netplay_lobby_max_slots = max;
    status[0] = 0;
    // A lobby meant to be online also counts as a local room when there is no server connection at
    // this point.
    m->netplay_local_room = lan_only || !np_connected(m);
    return true;
}

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& th)
{
    const char* title = "Host Lobby";
    // Runs while the dialog is closed, so a failure from an earlier attempt does not greet the
    // user when it opens again.
    if (!m->netplay_host_modal_open) s_host_create_status[0] = 0;
    if (!begin_modal(title, m->netplay_host_modal_open, 520)) return;
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    void* ctx = np ? np->ctx : nullptr;
    muted(th, "Lobby name");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_lobby_name", m->netplay_host_name, sizeof m->netplay_host_name);
    if (ImGui::IsItemEdited()) m->netplay_host_name_error[0] = 0;
    if (m->netplay_host_name_error[0]) warn_wrapped(th, 430, m->netplay_host_name_error);
    ImGui::Spacing();

    const bool links = np && np->link_lobby_supported && np->link_lobby_supported(ctx) != 0;
    int kind = 0;
    if (links) {
        // The service holds the lobby type; it is read again after the combo closes, so the rest
        // of the frame follows what the service accepted. A value other than 1 is shown as the
        // standard type.
        kind = np->lobby_kind_get ? np->lobby_kind_get(ctx) : 0;
        const char* kinds[2] = {"Standard \xE2\x80\x94 1 console, 2 players", "DIR-Edad \xE2\x80\x94 2 consoles, 4 players"};
        muted(th, "Lobby Type");
        ImGui::SetNextItemWidth(220);
        if (ImGui::BeginCombo("##host_lobby_kind", kinds[kind == 1 ? 1 : 0])) {
            for (int k = 0; k < 2; ++k)
                if (ImGui::Selectable(kinds[k], (kind == 1 ? 1 : 0) == k) && np->lobby_kind_set)
                    np->lobby_kind_set(ctx, k);
            ImGui::EndCombo();
            kind = np->lobby_kind_get ? np->lobby_kind_get(ctx) : 0;
        }
        if (kind == 1) {
            ImGui::SameLine();
            muted(th, "P1/P2 on console A, P3/P4 on console B");
        }
        // Set on each frame that the type row is drawn, so the player count cannot drift from the
        // type: 4 for two consoles, 2 for one.
        m->netplay_host_max_players = kind == 1 ? 4 : 2;
        ImGui::Spacing();
    }

    // The upper limit depends on LAN or online mode. For a game that allows 2 on LAN and 4 online,
    // LAN mode gives sync_max 2 and online_max 4: the combo is locked, and the note tells the user
    // that hosting online allows more.
    int sync_max = np_game_max_players(m, m->netplay_lan_only != 0);
    if (sync_max > 8) sync_max = 8;
    const int online_max = np_game_max_players(m, false);
    const bool lan_capped = m->netplay_lan_only && !links && sync_max < online_max;
    const bool locked = sync_max <= 2 || links;
    const int current = np_clamp_host_max_players(m);
    muted(th, "Max Players");
    ImGui::SetNextItemWidth(140);
    char preview[8];
    snprintf(preview, sizeof preview, "%d", current);
    if (locked) ImGui::BeginDisabled(true);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int n = 2; n <= sync_max; ++n) {
            char label[8];
            snprintf(label, sizeof label, "%d", n);
            if (ImGui::Selectable(label, n == current)) {
                m->netplay_host_max_players = n;
                // A change of size also brings the service's default for rollback at that size. A
                // negative answer, or no callback, keeps the current choice.
                const int rb = np && np->create_default_rollback ? np->create_default_rollback(ctx, n) : -1;
                if (rb >= 0) m->netplay_rollback = rb != 0;
            }
            if (n == current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    if (locked) ImGui::EndDisabled();
    if (lan_capped) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::Text("(LAN / Direct IP rooms are %d-player)", sync_max);
        ImGui::Text("Host online for up to %d players.", online_max);
        ImGui::PopStyleColor();
    } else if (locked) {
        ImGui::SameLine();
        muted(th, !links ? "(this game is 2-player)" : kind == 1 ? "(set by lobby type)" : "(one console seats 2)");
    }

    if (np && np->allow_spectators_get && np->allow_spectators_set && !m->netplay_lan_only) {
        ImGui::Spacing();
        bool allow = np->allow_spectators_get(ctx) != 0;
        if (ImGui::Checkbox("Allow Spectators", &allow)) np->allow_spectators_set(ctx, allow ? 1 : 0);
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::Text("up to %d, on top of the players", 4);
        ImGui::PopStyleColor();
    }

    ImGui::Spacing();
    if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        muted(th, "Advertised IP Address");
        ImGui::TableSetColumnIndex(1);
        muted(th, "Port");
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::SetNextItemWidth(-1);
        if (m->netplay_local_address_count < 2) {
            ImGui::InputText("##host_ip", m->netplay_host_ip, sizeof m->netplay_host_ip, ImGuiInputTextFlags_ReadOnly);
        } else {
            int shown = 0;
            for (int i = 0; i < m->netplay_local_address_count; ++i)
                if (strcmp(m->netplay_local_addresses[i].address, m->netplay_host_ip) == 0) shown = i;
            // This buffer is reused for the list rows. That works because BeginCombo has already
            // drawn the preview text by the time the loop overwrites it.
            char label[144];
            np_format_local_address(&m->netplay_local_addresses[shown], label, sizeof label);
            if (ImGui::BeginCombo("##host_ip", label)) {
                for (int i = 0; i < m->netplay_local_address_count; ++i) {
                    np_format_local_address(&m->netplay_local_addresses[i], label, sizeof label);
                    // Two addresses can produce the same label, so the index keeps their ImGui IDs
                    // apart.
                    ImGui::PushID(i);
                    if (ImGui::Selectable(label, i == shown)) {
                        const char* a = m->netplay_local_addresses[i].address;
                        snprintf(m->netplay_host_ip, sizeof m->netplay_host_ip, "%s", a);
                        snprintf(m->netplay_host_local_ip, sizeof m->netplay_host_local_ip, "%s", a);
                        np_save_network_settings(m);
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##host_port", m->netplay_host_port, sizeof m->netplay_host_port,
                         ImGuiInputTextFlags_CharsDecimal);
        // Saves once when the edit ends, not at each keystroke.
        if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
        ImGui::EndTable();
    }
    ImGui::Spacing();
    muted(th, "Password (optional)");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", m->netplay_host_password, sizeof m->netplay_host_password,
                     ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        s_host_create_status[0] = 0;
        m->netplay_host_modal_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const bool disc = launcher_model_netplay_disc_ok(m);
    // The address field can hold these two status words in place of an address. They are matched
    // literally, so changing their spelling where they are written would let a lobby be created
    // with one of them.
    const bool ip_ok = m->netplay_host_ip[0] && strcmp(m->netplay_host_ip, "Unavailable") != 0 &&
                       strcmp(m->netplay_host_ip, "Detecting...") != 0;
    const bool enabled = np_valid_port(m->netplay_host_port) && ip_ok && disc;
    if (!enabled) ImGui::BeginDisabled(true);
    const bool create = ImGui::Button("Create Lobby", ImVec2(150, 0));
    if (!enabled) ImGui::EndDisabled();
    // Refers to the button drawn just before, so no other item may come between them. The extra
    // flag is needed because ImGui does not report hovering over a disabled item by default.
    if (!disc && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", m->verify.netplay_detail[0] ? m->verify.netplay_detail
                                                            : "Mount the supported .cue dump for netplay.");
    if (create && enabled && np_create_lobby(m, s_host_create_status, sizeof s_host_create_status)) {
        m->netplay_host_modal_open = 0;
        ImGui::CloseCurrentPopup();
    }
    if (s_host_create_status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
        ImGui::TextUnformatted(s_host_create_status);
        ImGui::PopStyleColor();
    }
    ImGui::EndPopup();
}
