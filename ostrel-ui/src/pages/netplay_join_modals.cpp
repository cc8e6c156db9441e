/*
 * Draws the dialogs for joining a lobby, queueing for and answering an automatch, editing the
 * ignore list and reporting a message. Most are opened by a flag in the model: begin_modal turns
 * the flag into an ImGui popup, and close_modal ends both together. The match offer is the
 * exception, as it follows the state reported by the netplay callbacks. Joins go through np->join,
 * whose result code becomes either room fields in the model or a message in netplay_status, a
 * buffer shared by several dialogs.
 */
#include "netplay_join_modals.h"

#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "launcher_moderation.h"
#include "lobby_state.h"
#include "netplay_network.h"
#include "netplay_service.h"
#include "netplay_widgets.h"
#include "shell_emoji_atlas.h"
#include "shell_widgets.h"

namespace {

// id is the text handed to the report callback, label the one shown to the user.
struct Reason {
    const char* id;
    const char* label;
};
// The length is also written out in np_report_reason_id, in the range check and in the loop of the
// report dialog, so a new reason means changing all of them. The model stores an index into this
// table, which makes the order matter too.
const Reason kReasons[7] = {{"harassment", "Harassment"},     {"hate_speech", "Hate speech"},
                            {"threats", "Threats"},           {"sexual_content", "Sexual content"},
                            {"spam", "Spam"},                 {"cheating_claim", "Cheating claim"},
                            {"other", "Something else"}};

void colored(const LngColor& c, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Places the centre of the next window at the centre of the main viewport. The Appearing condition
// applies this only when the window shows up, so the user can still drag it.
void centre_next()
{
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

// Opens the popup when the flag is set and it is not open yet, then begins it. A true result
// obliges the caller to call EndPopup; after false it must not. Clearing the flag alone does not
// close an open popup. A width of 0 leaves the size to the content.
bool begin_modal(const char* title, bool flag, float width)
{
    if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    centre_next();
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0));
    return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Both steps are needed: with the flag still set, begin_modal would open the popup again on the
// next frame, and with the flag cleared alone the popup would stay. Call it between begin_modal
// and EndPopup, where ImGui knows which popup is current.
void close_modal(lm_flag* flag)
{
    *flag = 0;
    ImGui::CloseCurrentPopup();
}

void status(LauncherModel* m, const char* text) { snprintf(m->netplay_status, sizeof m->netplay_status, "%s", text); }

}  // namespace

// An index outside 0 to 6 falls back to the first entry, so -1 and 7 both give "harassment".
const char* np_report_reason_id(int index) { return kReasons[index >= 0 && index < 7 ? index : 0].id; }

// Asks for the password of the lobby selected in the list and joins it. The dialog closes on
// success or Cancel; a failed attempt leaves it open so that the user can try again.
void draw_netplay_password_modal(LauncherModel* m, const LauncherTheme& th)
{
    if (!begin_modal("Join Lobby", m->netplay_password_modal_open, 0)) return;
    ImGui::SetNextItemWidth(320);
    ImGui::InputText("Password", m->netplay_password, sizeof m->netplay_password, ImGuiInputTextFlags_Password);
    if (m->netplay_status[0]) colored(th.warn, m->netplay_status);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        close_modal(&m->netplay_password_modal_open);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    // The button comes first in the condition because it has to be drawn even when the callbacks
    // are missing; a click then does nothing.
    if (ImGui::Button("Join", ImVec2(120, 0)) && np && np->list_get && np->join) {
        OstrelLauncherCNetplayLobby lobby;
        memset(&lobby, 0, sizeof lobby);
        char bind[64];
        // The lobby is looked up by its index at the moment of the click. np_prepare_guest_bind
        // receives the status buffer along with the bind buffer, and when either call fails no
        // join is attempted.
        if (np->list_get(np->ctx, m->netplay_selected_lobby, &lobby) &&
            np_prepare_guest_bind(bind, sizeof bind, m->netplay_status, sizeof m->netplay_status)) {
            // Ends the id by force, since it is used as a C string from here on.
            lobby.lobby_id[sizeof lobby.lobby_id - 1] = 0;
            const int r = np->join(np->ctx, lobby.lobby_id, m->netplay_password, bind);
            if (r == 0) {
                // Ids of LAN rooms have the form lan:HOST:PORT. Skipping 4 characters leaves
                // HOST:PORT as the host endpoint, cut at 35 characters; for other lobbies the
                // endpoint is emptied.
                const bool lan = strncmp(lobby.lobby_id, "lan:", 4) == 0;
                m->netplay_local_room = lan;
                snprintf(m->netplay_host_endpoint, sizeof m->netplay_host_endpoint, "%.35s",
                         lan ? lobby.lobby_id + 4 : "");
                // A slot count below 2 cannot describe a room for two players, so the game's own
                // limit is used instead.
                m->netplay_lobby_max_slots = lobby.max_slots >= 2 ? lobby.max_slots : np_game_max_players(m, lan);
                m->netplay_status[0] = 0;
                close_modal(&m->netplay_password_modal_open);
            } else {
                // Result -2 stands for a wrong password and -3 for no lobby at the address; other
                // codes other than 0 share the general message.
                status(m, r == -2 ? "Incorrect password."
                          : r == -3 ? "No LAN/Direct IP lobby at that address."
                                    : "Could not join lobby.");
            }
        }
    }
    ImGui::EndPopup();
}

// Joins by typed address, without a list entry. Returns true only when the join succeeded, which
// tells the caller to close its dialog. Missing input or callbacks return false without a message,
// while a failed join sets netplay_status.
bool np_join_direct(LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np || !np->join || !m->netplay_direct_ip[0] || !np_valid_port(m->netplay_direct_port)) return false;
    char id[96];
    // The precisions bound the id to 4 + 63 + 1 + 15 = 83 characters, which fits the buffer with
    // its terminator.
    snprintf(id, sizeof id, "lan:%.63s:%.15s", m->netplay_direct_ip, m->netplay_direct_port);
    char bind[64];
    if (!np_prepare_guest_bind(bind, sizeof bind, m->netplay_status, sizeof m->netplay_status)) return false;
    const int r = np->join(np->ctx, id, m->netplay_password, bind);
    if (r == 0) {
        m->netplay_local_room = 1;
        snprintf(m->netplay_host_endpoint, sizeof m->netplay_host_endpoint, "%s", id + 4);
        // There is no list entry to take a slot count from, so the game's limit for local play is
        // used.
        m->netplay_lobby_max_slots = np_game_max_players(m, true);
        m->netplay_status[0] = 0;
        return true;
    }
    status(m, r == -2   ? "Incorrect password."
              : r == -3 ? "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                          "forwarded, and the firewall allows the game port."
                        : "Could not join (lobby full, already started, or game/version mismatch).");
    return false;
}

void draw_netplay_direct_modal(LauncherModel* m, const LauncherTheme& th)
{
    if (!begin_modal("Join Direct", m->netplay_direct_modal_open, 0)) return;
    // The window sizes itself to its content, so the long text needs an explicit wrap position to
    // give it a width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    ImGui::TextWrapped("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 "
                       "hosts announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep "
                       "the waiting room open. Use their LAN IP on the same network, or their Public IP with UDP "
                       "port-forwarded to the host PC. Online (Vorn) lobbies: join from the server list instead.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    ImGui::SetNextItemWidth(280);
    ImGui::InputText("Host IP", m->netplay_direct_ip, sizeof m->netplay_direct_ip);
    ImGui::SetNextItemWidth(160);
    ImGui::InputText("Port", m->netplay_direct_port, sizeof m->netplay_direct_port, ImGuiInputTextFlags_CharsDecimal);
    ImGui::SetNextItemWidth(280);
    ImGui::InputText("Password (optional)", m->netplay_password, sizeof m->netplay_password,
                     ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    if (m->netplay_status[0]) colored(th.warn, m->netplay_status);
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        close_modal(&m->netplay_direct_modal_open);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // Tests the same two inputs as np_join_direct, so the button is grey while that function would
    // refuse them. The result is kept in a constant so that BeginDisabled and EndDisabled stay
    // paired even if the click changes the model.
    const bool enabled = m->netplay_direct_ip[0] && np_valid_port(m->netplay_direct_port);
    if (!enabled) ImGui::BeginDisabled(true);
    if (ImGui::Button("Join Direct", ImVec2(140, 0)) && np_join_direct(m)) close_modal(&m->netplay_direct_modal_open);
    if (!enabled) ImGui::EndDisabled();
    ImGui::EndPopup();
}

// Handles two popups in turn: the queue picker, opened by its flag, and the match offer, opened by
// the automatch state. It has to run on each frame while queued, even with the picker closed, or
// an offer would not appear.
void draw_netplay_automatch_modal(LauncherModel* m, const LauncherTheme& th)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np) return;
    void* ctx = np->ctx;
    if (begin_modal("Automatch", m->netplay_automatch_picker_open, 0)) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
        ImGui::TextWrapped("Pick a queue. The server owns these settings for the whole match -- both players agreed to "
                           "them by queueing here, so neither side can change them once a pair is found.");
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        const int n = np->automatch_ruleset_count ? np->automatch_ruleset_count(ctx) : 0;
        for (int i = 0; i < n && np->automatch_ruleset_get; ++i) {
            OstrelLauncherCNetplayRuleset rs;
            memset(&rs, 0, sizeof rs);
            if (!np->automatch_ruleset_get(ctx, i, &rs)) continue;
            // Terminates the strings by force before they are used, so a callback that fills a
            // field to the last byte cannot cause a read past it.
            rs.id[sizeof rs.id - 1] = rs.label[sizeof rs.label - 1] = 0;
            rs.caps_summary[sizeof rs.caps_summary - 1] = rs.game_version[sizeof rs.game_version - 1] = 0;
            ImGui::PushID(i);
            // A ruleset without a label shows its id. The id is what gets queued in either case.
            if (ImGui::Button(rs.label[0] ? rs.label : rs.id, ImVec2(280, 34))) {
                np_automatch_queue(m, rs.id);
                close_modal(&m->netplay_automatch_picker_open);
            }
            if (rs.caps_summary[0]) colored(th.text_muted, rs.caps_summary);
            if (rs.game_version[0]) {
                char rel[64];
                snprintf(rel, sizeof rel, "Release %s", rs.game_version);
                colored(th.text_muted, rel);
            }
            ImGui::Spacing();
            ImGui::PopID();
        }
        // A missing count callback ends up here as well, since it counts as zero queues.
        if (n <= 0) colored(th.warn, "This server has no automatch queues.");
        if (ImGui::Button("Cancel", ImVec2(120, 0))) close_modal(&m->netplay_automatch_picker_open);
        ImGui::EndPopup();
    }

    const int state = np_automatch_state(np);
    // Having accepted still counts as offered, so the popup stays while the other player decides.
    const bool offered = state == OSTREL_LAUNCHER_AUTOMATCH_FOUND || state == OSTREL_LAUNCHER_AUTOMATCH_ACCEPTED;
    const char* title = "Match found";
    // netplay_automatch_gate_open remembers that the popup was opened for this offer, so OpenPopup
    // runs once and not on each frame. Once the offer is gone the flag is cleared, ready for the
    // next one.
    if (offered && !m->netplay_automatch_gate_open) {
        m->netplay_automatch_gate_open = 1;
        ImGui::OpenPopup(title);
    } else if (!offered) {
        m->netplay_automatch_gate_open = 0;
    }
    centre_next();
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The offer ended while the popup was open. It can only be closed from inside, hence the close
    // after a successful begin.
    if (!offered) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    OstrelLauncherCNetplayFound found;
    memset(&found, 0, sizeof found);
    // The state can announce a match whose details are not available. found is zeroed beforehand,
    // and have selects a plain message in that case.
    const bool have = np->automatch_found_get && np->automatch_found_get(ctx, &found) != 0;
    found.handle[sizeof found.handle - 1] = found.username[sizeof found.username - 1] = 0;
    found.country[sizeof found.country - 1] = found.ruleset_label[sizeof found.ruleset_label - 1] = 0;
    if (!have) {
        ImGui::TextUnformatted("An opponent is ready.");
    } else {
        np_draw_country_flag(th, found.country);
        char handle[96];
        emoji_display(found.handle[0] ? found.handle : "Opponent", handle, sizeof handle);
        ImGui::TextUnformatted(handle);
        if (found.username[0]) {
            ImGui::SameLine();
            char at[80];
            snprintf(at, sizeof at, "@%s", found.username);
            colored(th.text_muted, at);
        }
        ImGui::Spacing();
        char line[96];
        if (found.ruleset_label[0]) {
            snprintf(line, sizeof line, "Queue: %s", found.ruleset_label);
            colored(th.text_muted, line);
        }
        // A negative estimate means the latency is not known.
        if (found.est_rtt_ms < 0)
            snprintf(line, sizeof line, "%s", "Estimated latency: unknown");
        else
            snprintf(line, sizeof line, "Estimated latency: ~%d ms", found.est_rtt_ms);
        colored(th.text_muted, line);
    }
    ImGui::Spacing();
    // After accepting, the buttons give way to a waiting text, so the offer cannot be answered
    // twice from here.
    if (state == OSTREL_LAUNCHER_AUTOMATCH_ACCEPTED) {
        char line[128];
        snprintf(line, sizeof line, "Waiting for %s to accept...", have && found.handle[0] ? found.handle : "the other player");
        colored(th.accent2, line);
        ImGui::Spacing();
        colored(th.text_muted, "If they decline you go back to the front of the queue, not the back.");
    } else {
        if (have) {
            char line[64];
            snprintf(line, sizeof line, "Auto-declines in %ds", found.accept_secs_left);
            // The countdown turns to the warning colour at 5 seconds and below; 6 is still normal.
            colored(found.accept_secs_left < 6 ? th.warn : th.text, line);
            ImGui::Spacing();
        }
        // Passes 1 to accept and 0 to decline. The popup is not closed here; it follows the state
        // read on later frames.
        if (ImGui::Button("Accept", ImVec2(140, 34)) && np->automatch_accept) np->automatch_accept(ctx, 1);
        ImGui::SameLine();
        if (ImGui::Button("Decline", ImVec2(140, 34)) && np->automatch_accept) np->automatch_accept(ctx, 0);
        colored(th.text_muted, "Declining or letting this lapse puts you on a short queue cooldown.");
    }
    ImGui::EndPopup();
}

// Lists the ignored and blocked players, read anew on each frame, with a button to remove each of
// them.
void draw_netplay_moderation_modal(LauncherModel* m, const LauncherTheme& th)
{
    if (!begin_modal("Ignored & Blocked", m->netplay_moderation_modal_open, 520)) return;
    const int count = ostrel_moderation_count();
    if (count < 1) {
        colored(th.text_muted, "Nobody is ignored or blocked.");
        colored(th.text_muted, "Right-click a player's name to add one.");
    } else {
        colored(th.text_muted, "Names are only labels -- the list follows the account, so renaming does not escape it.");
        ImGui::Spacing();
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch, 1);
            ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
            for (int i = 0; i < count; ++i) {
                char account[40], name[64];
                OstrelModLevel level = OSTREL_MOD_NONE;
                if (!ostrel_moderation_get(i, account, sizeof account, name, sizeof name, &level)) continue;
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                char shown[96];
                emoji_display(name[0] ? name : "(unknown)", shown, sizeof shown);
                ImGui::TextUnformatted(shown);
                ImGui::TableSetColumnIndex(1);
                if (level == OSTREL_MOD_BLOCKED)
                    colored(th.warn, "Blocked");
                else
                    colored(th.text_muted, "Ignored");
                ImGui::TableSetColumnIndex(2);
                // The click is kept in a variable so that PopID runs before the loop may break;
                // leaving earlier would unbalance the ID stack.
                const bool remove = ImGui::Button("Remove", ImVec2(84, 0));
                ImGui::PopID();
                if (remove) {
                    // Removing an entry means setting its level to OSTREL_MOD_NONE. The account is
                    // the key, and the name goes along as its label. The list is then saved at
                    // once, with a result other than 0 reported as a failure.
                    ostrel_moderation_set(account, name, OSTREL_MOD_NONE);
                    if (ostrel_moderation_save() != 0)
                        snprintf(m->netplay_status, sizeof m->netplay_status, "%s", "Could not save moderation.ini.");
                    break;  // the list changed under the loop
                }
            }
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    if (ImGui::Button("Close", ImVec2(120, 0))) close_modal(&m->netplay_moderation_modal_open);
    ImGui::EndPopup();
}

// Reports one chat message, identified by netplay_report_mid, with a reason and an optional note.
void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme& th)
{
    if (!begin_modal("Report Message", m->netplay_report_modal_open, 520)) return;
    colored(th.text_muted, "Reporting a message from");
    ImGui::SameLine(0, 5);
    char who[96];
    emoji_display(m->netplay_report_who, who, sizeof who);
    ImGui::TextUnformatted(who);
    ImGui::Spacing();
    // Must come before the combo, which uses the value directly as an index into kReasons.
    if (m->netplay_report_reason < 0 || m->netplay_report_reason > 6) m->netplay_report_reason = 0;
    colored(th.text_muted, "Reason");
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo("##report_reason", kReasons[m->netplay_report_reason].label)) {
        for (int i = 0; i < 7; ++i)
            if (ImGui::Selectable(kReasons[i].label, i == m->netplay_report_reason)) m->netplay_report_reason = i;
        ImGui::EndCombo();
    }
    ImGui::Spacing();
    colored(th.text_muted, "Anything to add (optional)");
    ImGui::SetNextItemWidth(460);
    ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", m->netplay_report_note,
                             sizeof m->netplay_report_note);
    ImGui::Spacing();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::TextWrapped("The server already has the message and records its own copy, along with a little of the "
                       "conversation around it. Nothing is sent from here except the reason and your note.");
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    if (m->netplay_report_status[0]) {
        ImGui::Spacing();
        colored(th.warn, m->netplay_report_status);
    }
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        close_modal(&m->netplay_report_modal_open);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    // Without a message id there is nothing to report, so the button stays grey, as it does when
    // the callback is missing.
    const bool enabled = np && np->chat_report && m->netplay_report_mid[0];
    if (!enabled) ImGui::BeginDisabled(true);
    if (ImGui::Button("Send Report", ImVec2(150, 0)) && enabled) {
        // The callback takes an array of ids with a count; this dialog passes exactly one.
        const char* ids[1] = {m->netplay_report_mid};
        if (np->chat_report(np->ctx, ids, 1, np_report_reason_id(m->netplay_report_reason), m->netplay_report_note) ==
            0) {
            // The dialog closes on success, so the message goes to the general status. A failure
            // goes to the dialog's own status line, and the dialog stays open with the reason and
            // note kept for another try.
            status(m, "Report sent to the moderation queue.");
            close_modal(&m->netplay_report_modal_open);
        } else {
            snprintf(m->netplay_report_status, sizeof m->netplay_report_status, "%s",
                     "Could not send the report. Are you still connected?");
        }
    }
    if (!enabled) ImGui::EndDisabled();
    ImGui::EndPopup();
}
