/*
 * Draws the lobby browser, the page that picks LAN or online play, the Discord sign-in page and an
 * account block for reuse elsewhere, then plugs them into the launcher next to the lobby page,
 * footers and dialogs. The pages are rebuilt on every drawn frame from the model and the service's
 * callback table, so a click changes the model or calls the service and the result shows on a
 * later frame. The three pages pump the service before they read its connection or account state.
 * Online play runs mode page, sign-in page, lobby browser, and the browser sends the user back to
 * sign-in if the account is lost. Callbacks are optional, so they are tested for null before use,
 * in some cases by the caller.
 */
#include "netplay_pages.h"

#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "launcher_moderation.h"
#include "lobby_page.h"
#include "lobby_panel.h"
#include "lobby_state.h"
#include "netplay_footer.h"
#include "netplay_join_modals.h"
#include "netplay_network.h"
#include "netplay_service.h"
#include "netplay_setup_modals.h"
#include "netplay_widgets.h"
#include "shell_emoji_atlas.h"
#include "shell_panels.h"
#include "shell_widgets.h"

// Layout facts of the last drawn lobby browser. draw_netplay resets it at the start of each draw
// and draw_lobby_table adds the Join button rectangles.
NetplayPageGeometry g_netplay_geometry;

namespace {

// Static for the life of the process and never cleared here, so the network settings load on the
// first browser frame that has a service, not on each visit.
bool s_network_settings_loaded = false;
// Time in ImGui seconds when the mode page first saw the saved sign-in being checked; 0 means no
// check is being timed.
double s_quiet_signin_since = 0;
// The same kind of start time for the sign-in page, kept apart because that page allows a longer
// wait.
double s_signin_waiting_since = 0;

// Draws one unformatted line, so a percent sign in a player or lobby name is printed as it is and
// not read as a format.
void text_in(const LngColor& c, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Wraps text to a width given in pixels from the cursor. ImGui wants the wrap position as a window
// x coordinate, hence the cursor x added to it: cursor 20 and wrap 360 give 380.
void wrapped_in(const LngColor& c, float wrap, const char* text)
{
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

// Reads an optional string callback. A missing callback and a null result both become "", so
// callers can test the first character without a null check.
const char* slot_text(const char* (*f)(void*), void* ctx)
{
    const char* s = f ? f(ctx) : nullptr;
    return s ? s : "";
}

// Calls online_count and online_get without testing them; draw_netplay does that through
// has_online before it opens this panel.
void draw_online_panel(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np)
{
    const int n = np->online_count(np->ctx);
    text_in(th.accent2, "PLAYERS ONLINE");
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::Text("%d", n);
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Players on the lobby server for this game.");
    ImGui::Spacing();
    // Leaves before the style push and the table begin, so there is nothing to pop or end on this
    // path.
    if (n < 1) {
        text_in(th.text_muted, "Nobody else is online for this game.");
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch, 1);
        ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72);
        const float row_h = 26, text_h = ImGui::GetTextLineHeight();
        for (int i = 0; i < n; ++i) {
            OstrelLauncherCNetplayOnlinePlayer p;
            // Fields the callback does not fill read as zero or empty text.
            memset(&p, 0, sizeof p);
            if (!np->online_get(np->ctx, i, &p)) continue;
            // The strings are terminated by force before any of them is read as text, so a
            // callback that fills an array to its last byte cannot make a read run past it.
            p.display_name[sizeof p.display_name - 1] = p.account[sizeof p.account - 1] = 0;
            p.country[sizeof p.country - 1] = p.lobby_name[sizeof p.lobby_name - 1] = 0;
            // Blocked players are skipped before the row and its ID are begun, which leaves no
            // blank row and no ID to pop. The heading still shows the full count: with 5 online
            // and 1 of them blocked it says 5 above 4 rows. The local player is never filtered.
            if (!p.is_local && p.account[0] && ostrel_moderation_is_blocked(p.account)) continue;
            ImGui::TableNextRow(0, row_h);
            ImGui::TableSetColumnIndex(0);
            // The index serves as the ID, so two players with the same display name still get
            // separate widgets.
            ImGui::PushID(i);
            table_row_vcenter(row_h, text_h);
            np_draw_country_flag(th, p.country);
            char name[96];
            emoji_display(p.display_name[0] ? p.display_name : "Player", name, sizeof name);
            if (p.is_local) {
                text_in(th.accent2, name);
                ImGui::SameLine(0, 4);
                text_in(th.text_muted, "(you)");
            } else {
                ImGui::TextUnformatted(name);
                // The menu gets the stored name, not the emoji-converted copy made for drawing.
                // The local player's own row has no menu.
                np_player_menu(m, th, p.account, p.display_name, nullptr);
                if (p.account[0] && ostrel_moderation_is_ignored(p.account)) {
                    ImGui::SameLine(0, 4);
                    text_in(th.text_muted, "(ignored)");
                }
            }
            ImGui::TableSetColumnIndex(1);
            table_row_vcenter(row_h, text_h);
            if (p.in_lobby) {
                if (p.hosting)
                    text_in(th.good, "Hosting");
                else
                    text_in(th.text, "In lobby");
                // IsItemHovered refers to the last item drawn, here the "Hosting" or "In lobby"
                // text, so nothing may be drawn between that text and this test.
                if (p.lobby_name[0] && ImGui::IsItemHovered()) {
                    char lobby[96];
                    emoji_display(p.lobby_name, lobby, sizeof lobby);
                    ImGui::SetTooltip("%s", lobby);
                }
            } else {
                text_in(th.text_muted, "Browsing");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void draw_server_chat(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np)
{
    // Bundles the server chat callbacks for the shared chat panel. The draft text, last seen
    // sequence and focus flag live in the model, so they outlast the frame.
    const ChatPanelIo io = {np->ctx, np->server_chat_send, np->server_chat_count, np->server_chat_get};
    draw_chat_panel(m, th, io, "server_chat", "SERVER CHAT",
                    "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                    "are here.",
                    "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                    m->netplay_schat_edit, sizeof m->netplay_schat_edit, &m->netplay_schat_seen_seq,
                    &m->netplay_schat_focus);
}

// Builds the name shown in the table, with tags after it. A lobby "Room" of kind 1 with a password
// becomes "Room  [DIR-Edad] [locked]"; an empty name becomes "Unnamed lobby". Text beyond cap is
// cut from the end.
void lobby_label(const OstrelLauncherCNetplayLobby& row, char* out, size_t cap)
{
    const char* tag = "";
    if (row.lobby_kind == 1)
        tag = row.has_password ? "  [DIR-Edad] [locked]" : "  [DIR-Edad]";
    else if (row.has_password)
        tag = "  [locked]";
    snprintf(out, cap, "%s%s", row.name[0] ? row.name : "Unnamed lobby", tag);
}

void draw_lobby_table(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np, int rows)
{
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    if (ImGui::BeginTable("netplay_lobby_table", 5,
                          ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch, 1);
        ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        const float row_h = 32, text_h = ImGui::GetTextLineHeight();
        // With a count of zero or less the loop below does not run, so this row is what fills the
        // table.
        if (rows <= 0) {
            ImGui::TableNextRow(0, row_h);
            ImGui::TableSetColumnIndex(0);
            table_row_vcenter(row_h, text_h);
            ImGui::TextUnformatted("No lobbies yet - host one.");
        }
        for (int i = 0; i < rows; ++i) {
            OstrelLauncherCNetplayLobby row;
            memset(&row, 0, sizeof row);
            if (!np->list_get || !np->list_get(np->ctx, i, &row)) continue;
            row.name[sizeof row.name - 1] = row.host_country[sizeof row.host_country - 1] = 0;
            ImGui::PushID(i);
            ImGui::TableNextRow(0, row_h);
            ImGui::TableSetColumnIndex(0);
            // The row's top left corner is kept because the selectable moves the cursor. The cells
            // are then drawn over the selectable, and the Join button takes its height from this
            // point.
            const ImVec2 start = ImGui::GetCursorScreenPos();
            // The selectable covers the whole row, and AllowItemOverlap lets the Join button on
            // top of it still receive its own clicks.
            if (ImGui::Selectable("##lobby_row", m->netplay_selected_lobby == i,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                      ImGuiSelectableFlags_AllowItemOverlap,
                                  ImVec2(0, row_h))) {
                // The selection is stored first because np_join_selected is given only the model.
                // The status is cleared before the call too, so that a message set during the join
                // is not wiped.
                m->netplay_selected_lobby = i;
                m->netplay_status[0] = 0;
                if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
            }
            ImGui::SetCursorScreenPos(start);
            table_row_vcenter(row_h, text_h);
            np_draw_country_flag(th, row.host_country);
            char label[96], shown[192];
            lobby_label(row, label, sizeof label);
            emoji_display(label, shown, sizeof shown);
            ImGui::TextUnformatted(shown);
            ImGui::TableSetColumnIndex(1);
            table_row_vcenter(row_h, text_h);
            ImGui::Text("%d/%d", row.player_count, row.max_slots);
            ImGui::TableSetColumnIndex(2);
            table_row_vcenter(row_h, text_h);
            // Spectators show as a count only when they are allowed and there is at least one
            // place; otherwise the cell says "No".
            if (row.allow_spectators && row.max_spectators >= 1)
                ImGui::Text("%d/%d", row.spectator_count, row.max_spectators);
            else
                text_in(th.text_muted, "No");
            ImGui::TableSetColumnIndex(3);
            table_row_vcenter(row_h, text_h);
            char lat[32];
            // A negative latency means there is no value, drawn as a dash. An estimate of 45 is
            // drawn muted as "~45 ms", a measured one as "45 ms".
            if (row.latency_ms < 0) {
                text_in(th.text_muted, "\xE2\x80\x94");
            } else if (row.latency_is_estimate) {
                snprintf(lat, sizeof lat, "~%d ms", row.latency_ms);
                text_in(th.text_muted, lat);
            } else {
                ImGui::Text("%d ms", row.latency_ms);
            }
            ImGui::TableSetColumnIndex(4);
            const ImVec2 cell = ImGui::GetCursorScreenPos();
            const float cw = ImGui::GetContentRegionAvail().x;
            // Centres the 64 by 24 button in its cell: a cell 80 wide leaves 8 on each side, and a
            // row 32 high leaves 4 above and below.
            ImGui::SetCursorScreenPos(ImVec2(cell.x + (cw - 64) / 2, start.y + (row_h - 24) / 2));
            // Frame padding is set so that text plus padding comes to 24: a text height of 14
            // gives 5 above and below.
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                                ImVec2(ImGui::GetStyle().FramePadding.x, (24 - text_h) / 2));
            // Kept in a local so that BeginDisabled and EndDisabled see the same answer, even if
            // the click in between changes the model.
            const bool disc = launcher_model_netplay_disc_ok(m);
            if (!disc) ImGui::BeginDisabled(true);
            if (ImGui::Button("Join", ImVec2(64, 24))) {
                m->netplay_selected_lobby = i;
                m->netplay_status[0] = 0;
                np_join_selected(m);
            }
            // Must directly follow the button, since the rectangle calls describe the last item.
            // Only the first 8 drawn rows are recorded, and the slot number counts drawn rows, so
            // it falls behind i once list_get has refused an entry.
            if (g_netplay_geometry.rows < 8) {
                g_netplay_geometry.join_min[g_netplay_geometry.rows] = ImGui::GetItemRectMin();
                g_netplay_geometry.join_max[g_netplay_geometry.rows++] = ImGui::GetItemRectMax();
            }
            if (!disc) ImGui::EndDisabled();
            ImGui::PopStyleVar();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

// Shared by the lobby browser and the sign-in page for the case where np_cb returns null.
void draw_netplay_unavailable(const LauncherTheme& th)
{
    eyebrow("NETPLAY");
    ImGui::Spacing();
    text_in(th.text_muted, "Netplay is unavailable: this build of the game has no netplay service.");
}

// One frame of the lobby browser. Service work comes first (pump, errors, pending launch), then
// the status text is settled, then the panels are laid out from the space that is left.
void draw_netplay(LauncherModel* m, const LauncherTheme& th, int)
{
    g_netplay_geometry = NetplayPageGeometry();
    g_netplay_geometry.drawn = true;
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np) {
        g_netplay_geometry.unavailable = true;
        draw_netplay_unavailable(th);
        return;
    }
    void* ctx = np->ctx;
    // Mode 2 is online play and mode 1 is LAN, as set by the mode page. This is checked on every
    // frame, so signing out while the browser is open also leads to the sign-in page.
    if (m->netplay_mode == 2 && !np_account_signed_in(m)) {
        launcher_model_set_view(m, LNG_VIEW_NETPLAY_SIGNIN);
        return;
    }
    draw_netplay_view(m);
    if (!s_network_settings_loaded) {
        s_network_settings_loaded = true;
        np_load_network_settings(m);
        np_pin_host_ice_relay(m);
        np_refresh_host_ip(m);
    }
    // The prompted flag is set as the dialog opens; without it, closing the dialog with no name
    // entered would bring it straight back on the next frame.
    if (!np_effective_name(m)[0] && !m->netplay_name_modal_open && !m->netplay_name_prompted) {
        m->netplay_name_prompted = 1;
        np_open_name_modal(m);
    }
    if (!m->netplay_list_fresh) np_refresh_lobby_list(m);
    if (np->pump) np->pump(ctx);
    np_ingest_last_error(m, np);
    if (np->launch_pending && np->launch_pending(ctx)) np_try_launch(m);
    const bool online = np->connected && np->connected(ctx) != 0;
    const bool connecting = np->connecting && np->connecting(ctx) != 0;
    // Compares just the first 10 characters, the length of "Connecting", so longer texts that
    // begin that way match too. Other messages are left alone by the two branches below.
    const bool says_connecting = strncmp(m->netplay_status, "Connecting", 10) == 0;
    // Once online, the "Connecting" text is removed. If the attempt has ended offline and the list
    // is marked fresh, it turns into the failure text; until then it stays.
    if (online && says_connecting)
        m->netplay_status[0] = 0;
    else if (!online && !connecting && m->netplay_list_fresh && says_connecting)
        snprintf(m->netplay_status, sizeof m->netplay_status, "%s", "Could not reach lobby server.");

    const bool lan_mode = m->netplay_mode == 1;
    const bool has_online = !lan_mode && np->online_count && np->online_get;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float side_gap = 20, side_w = 300;
    // The players panel needs 300 + 20 + 560 = 880 pixels. At 1000 the list gets 680; below 880
    // the list takes the full width and the panel is not drawn.
    const bool two_col = has_online && avail.x >= side_w + side_gap + 560;
    const float list_w = two_col ? avail.x - side_w - side_gap : avail.x;
    const bool has_schat = !lan_mode && np_server_chat_available(np);
    const float schat_h = 230, schat_gap = 10;
    // ImGui adds its item spacing both before and after the spacer that sits above the chat, so
    // the gap can never be smaller than two spacings.
    const float spacing2 = 2 * ImGui::GetStyle().ItemSpacing.y;
    const float gap_total = schat_gap > spacing2 ? schat_gap : spacing2;
    // Height left for the upper panels once chat and gap are taken off. With a spacing of 4 the
    // gap is 10, so 700 pixels give 700 - 230 - 10 - 2 = 458. With no chat, or 430 pixels or less,
    // it is 0.
    const float top_h = has_schat && avail.y > schat_h + 200 ? avail.y - schat_h - gap_total - 2 : 0;
    if (begin_container("netplay_lobbies", ImVec2(list_w, top_h), false, 0)) {
        text_in(th.accent2, "LOBBIES");
        if (m->netplay_status[0]) text_in(th.warn, m->netplay_status);
        ImGui::Spacing();
        // Blocks are pushed and the list scope is set before the rows are counted and read, so the
        // order of these calls matters.
        np_push_blocks(m);
        if (np->list_scope_set)
            np->list_scope_set(ctx, lan_mode ? OSTREL_LAUNCHER_LIST_SCOPE_LAN : OSTREL_LAUNCHER_LIST_SCOPE_ONLINE);
        draw_lobby_table(m, th, np, np->list_count ? np->list_count(ctx) : 0);
    }
    // Called whatever begin_container returned; only the contents depend on that result.
    end_container();
    if (two_col) {
        ImGui::SameLine(0, side_gap);
        if (begin_container("netplay_online", ImVec2(side_w, top_h), false, 0)) draw_online_panel(m, th, np);
        end_container();
    }
    if (has_schat) {
        // Adds just the part of the gap that the two item spacings do not cover: 10 - 8 = 2 with a
        // spacing of 4, and 0 when the spacings are already larger.
        ImGui::Dummy(ImVec2(0, gap_total - spacing2));
        if (begin_container("netplay_server_chat", ImVec2(avail.x, schat_h), false, 0)) draw_server_chat(m, th, np);
        end_container();
    }
}

// Unlike the other two pages, this one still draws without a service; the online card is then
// disabled and says so.
void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme& th, int)
{
    draw_netplay_view(m);
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (np && np->pump) np->pump(np->ctx);
    const float aw = ImGui::GetContentRegionAvail().x;
    // Two cards and the 24 pixel space between them must fit the width: at 800 each card is 385,
    // and 385 + 24 + 385 = 794.
    const float card_w = aw > 900 ? 420 : (aw - 30) / 2;
    text_in(th.accent2, "NETPLAY");
    ImGui::Spacing();
    wrapped_in(th.text_muted, aw < 760 ? aw : 760,
               "How do you want to play? You can change this any time by coming back here.");
    ImGui::Dummy(ImVec2(0, 18));
    // Both cards and the account line below them are placed from this saved point, because drawing
    // a card moves the cursor.
    const ImVec2 row = ImGui::GetCursorPos();
    if (np_mode_card(th, "lan", "LAN / Direct IP",
                     "Play with someone on your network, or connect straight to an address they give you. No "
                     "account, no lobby server.",
                     card_w, false))
        np_enter_netplay(m, 1);
    ImGui::SetCursorPos(ImVec2(row.x + card_w + 24, row.y));
    const bool offered = np_account_offered(m);
    const int acct = np && np->account_state ? np->account_state(np->ctx) : 0;
    const bool online_available = np && np->connect;
    const bool awaiting = offered && acct == OSTREL_LAUNCHER_ACCOUNT_WAITING;
    const double now = ImGui::GetTime();
    // The start time is taken once per wait and cleared as soon as the wait ends, so each new wait
    // gets its full time.
    if (awaiting && s_quiet_signin_since <= 0) s_quiet_signin_since = now;
    if (!awaiting) s_quiet_signin_since = 0;
    // The online card is held back for the first 5 seconds of the check. A wait begun at 12.0
    // counts as stalled after 17.0, and the card can then be clicked to reach the sign-in page.
    const bool stalled = awaiting && now - s_quiet_signin_since > 5;
    const bool hold_online = awaiting && !stalled;
    // The first matching reason wins, so a build without online play says that even while a
    // sign-in is being checked.
    const char* body = !online_available ? "Online play is not available in this build."
                       : !offered ? "Online play requires Discord sign-in. Sign-in is currently unavailable."
                       : hold_online ? "Checking your saved sign-in\xE2\x80\xA6"
                                     : "Find players on the lobby server. Sign in with Discord so your name is yours "
                                       "across sessions.";
    const bool disabled = hold_online || !online_available;
    if (disabled) ImGui::BeginDisabled(true);
    if (np_mode_card(th, "online", "Online Netplay", body, card_w, true)) {
        if (np_account_signed_in(m))
            np_enter_netplay(m, 2);
        else
            launcher_model_set_view(m, LNG_VIEW_NETPLAY_SIGNIN);
    }
    if (disabled) ImGui::EndDisabled();
    ImGui::SetCursorPos(ImVec2(row.x, row.y + 190));
    if (offered && acct == OSTREL_LAUNCHER_ACCOUNT_SIGNED_IN) {
        text_in(th.text_muted, "Signed in as");
        ImGui::SameLine(0, 6);
        char handle[128];
        emoji_display(slot_text(np->account_handle, np->ctx), handle, sizeof handle);
        text_in(th.good, handle);
    } else if (awaiting) {
        text_in(th.text_muted, stalled ? "Still checking your saved sign-in. Online play requires sign-in."
                                       : "Checking your saved sign-in\xE2\x80\xA6");
    } else if (offered && acct == OSTREL_LAUNCHER_ACCOUNT_FAILED) {
        const char* e = slot_text(np->account_error, np->ctx);
        char line[320];
        snprintf(line, sizeof line, "Not signed in%s%s", e[0] ? " \xE2\x80\x94 " : "", e);
        wrapped_in(th.warn, 760, line);
    }
}

void draw_netplay_signin_page(LauncherModel* m, const LauncherTheme& th, int)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np) {
        draw_netplay_unavailable(th);
        return;
    }
    if (np->pump) np->pump(np->ctx);
    const int st = np->account_state ? np->account_state(np->ctx) : OSTREL_LAUNCHER_ACCOUNT_GUEST;
    const float wrap = 640;
    // This is how the page moves on by itself: the first frame that finds the account signed in
    // enters online play and draws nothing here.
    if (st == OSTREL_LAUNCHER_ACCOUNT_SIGNED_IN) {
        np_enter_netplay(m, 2);
        return;
    }
    text_in(th.accent2, "SIGN IN");
    ImGui::Spacing();
    wrapped_in(th.text, wrap,
               "Signing in with Discord gives you a name that is yours across sessions and devices, on this server "
               "and any other that uses it.");
    ImGui::Spacing();
    wrapped_in(th.text_muted, wrap,
               "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick "
               "those to play without signing in.");
    ImGui::Dummy(ImVec2(0, 16));
    if (st == OSTREL_LAUNCHER_ACCOUNT_WAITING) {
        const double now = ImGui::GetTime();
        if (s_signin_waiting_since <= 0) s_signin_waiting_since = now;
        // Retry is offered only after 10 seconds of waiting, which leaves time to finish in the
        // browser.
        const bool stalled = now - s_signin_waiting_since > 10;
        text_in(th.accent2, "Waiting for Discord\xE2\x80\xA6");
        wrapped_in(th.text_muted, wrap,
                   "Finish signing in on the page that opened in your browser. This screen will move on by itself.");
        if (stalled) {
            ImGui::Spacing();
            wrapped_in(th.text_muted, wrap,
                       "Still waiting. If the browser never opened, or you closed the page, start again:");
            ImGui::Spacing();
            if (ImGui::Button("Retry Discord Sign In", ImVec2(240, 36))) {
                // Restarting the clock hides the Retry button again from the next frame, for
                // another 10 seconds if the wait goes on.
                s_signin_waiting_since = now;
                if (np->account_login_begin) np->account_login_begin(np->ctx);
            }
        }
    } else {
        // Clears the clock so that the next wait is timed from its own start and does not show
        // Retry at once.
        s_signin_waiting_since = 0;
        if (ImGui::Button("Sign in with Discord", ImVec2(240, 40)) && np->account_login_begin)
            np->account_login_begin(np->ctx);
        const char* e = slot_text(np->account_error, np->ctx);
        if (st == OSTREL_LAUNCHER_ACCOUNT_FAILED && e[0]) {
            ImGui::Spacing();
            wrapped_in(th.warn, wrap, e);
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    if (ImGui::Button("Back", ImVec2(120, 34))) launcher_model_set_view(m, LNG_VIEW_NETPLAY_MODE);
}

// Draws the account block and its closing separator, and returns whether the user is signed in.
// With no account service it draws nothing and returns false. The state is read once at the top,
// so the frame in which "Sign out" is clicked still returns true.
bool draw_account_section(LauncherModel* m, const LauncherTheme& th)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np || !np->account_state || !np->account_available || !np->account_available(np->ctx)) return false;
    const int st = np->account_state(np->ctx);
    const bool signed_in = st == OSTREL_LAUNCHER_ACCOUNT_SIGNED_IN;
    if (signed_in) {
        const char* handle = slot_text(np->account_handle, np->ctx);
        const char* uname = slot_text(np->account_username, np->ctx);
        text_in(th.text_muted, "Signed in as");
        ImGui::SameLine(0, 6);
        char shown[128];
        emoji_display(handle[0] ? handle : "Signed in", shown, sizeof shown);
        text_in(th.good, shown);
        if (uname[0]) {
            ImGui::SameLine(0, 6);
            char at[80];
            snprintf(at, sizeof at, "@%s", uname);
            text_in(th.text_muted, at);
        }
        if (ImGui::Button("Sign out", ImVec2(120, 0))) {
            if (np->account_sign_out) np->account_sign_out(np->ctx);
            m->netplay_name_error[0] = 0;
        }
    } else if (st == OSTREL_LAUNCHER_ACCOUNT_WAITING) {
        text_in(th.accent2, "Waiting for Discord\xE2\x80\xA6");
        wrapped_in(th.text_muted, 360,
                   "Finish signing in on the page that opened in your browser, then come back here.");
    } else {
        wrapped_in(th.text_muted, 360,
                   "Sign in with Discord so your name is yours across sessions. Online play requires sign-in; LAN "
                   "does not.");
        if (ImGui::Button("Sign in with Discord", ImVec2(200, 0)) && np->account_login_begin) {
            // A return of 0 means the sign-in was started. Any other value puts the service's
            // error, or a fixed text if that is empty, into the name error field of the model.
            if (np->account_login_begin(np->ctx) == 0) {
                m->netplay_name_error[0] = 0;
            } else {
                const char* e = slot_text(np->account_error, np->ctx);
                snprintf(m->netplay_name_error, sizeof m->netplay_name_error, "%s",
                         e[0] ? e : "Could not start the sign-in.");
            }
        }
        // Read again after the button, so an error set by the click above can be picked up here.
        // It is drawn only when the state read at the top was already failed.
        const char* e = slot_text(np->account_error, np->ctx);
        if (st == OSTREL_LAUNCHER_ACCOUNT_FAILED && e[0]) wrapped_in(th.warn, 360, e);
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    return signed_in;
}

namespace {

// Ties a launcher dialog slot to the function that draws it.
struct ModalRow {
    LauncherModalSlot slot;
    LauncherModalDraw draw;
};

// Install and uninstall both walk this table, so a dialog added here is registered and removed
// without further changes. Views and footers are written out in both functions and must be kept in
// step by hand.
const ModalRow kModals[] = {
    {LNG_MODAL_NETPLAY_PLAYER, draw_netplay_player_modal},
    {LNG_MODAL_NETPLAY_NETWORK, draw_netplay_network_modal},
    {LNG_MODAL_NETPLAY_HOST, draw_netplay_host_modal},
    {LNG_MODAL_NETPLAY_PASSWORD, draw_netplay_password_modal},
    {LNG_MODAL_NETPLAY_DIRECT, draw_netplay_direct_modal},
    {LNG_MODAL_NETPLAY_AUTOMATCH, draw_netplay_automatch_modal},
    {LNG_MODAL_NETPLAY_MODERATION, draw_netplay_moderation_modal},
    {LNG_MODAL_NETPLAY_REPORT, draw_netplay_report_modal},
};

}  // namespace

// Until this has run, the launcher has none of these draw functions from here. The mode and
// sign-in views get no footer.
void netplay_pages_install(void)
{
    for (const ModalRow& r : kModals) launcher_modal_register(r.slot, r.draw);
    launcher_view_register(LNG_VIEW_NETPLAY, draw_netplay);
    launcher_view_register(LNG_VIEW_NETPLAY_MODE, draw_netplay_mode_page);
    launcher_view_register(LNG_VIEW_NETPLAY_SIGNIN, draw_netplay_signin_page);
    launcher_view_register(LNG_VIEW_LOBBY, draw_lobby);
    launcher_footer_register(LNG_VIEW_NETPLAY, draw_netplay_footer);
    launcher_footer_register(LNG_VIEW_LOBBY, draw_lobby_footer);
}

// Puts null in every slot that install filled. The static settings flag and sign-in clocks keep
// their values, so a later install does not load the network settings again.
void netplay_pages_uninstall(void)
{
    for (const ModalRow& r : kModals) launcher_modal_register(r.slot, nullptr);
    launcher_view_register(LNG_VIEW_NETPLAY, nullptr);
    launcher_view_register(LNG_VIEW_NETPLAY_MODE, nullptr);
    launcher_view_register(LNG_VIEW_NETPLAY_SIGNIN, nullptr);
    launcher_view_register(LNG_VIEW_LOBBY, nullptr);
    launcher_footer_register(LNG_VIEW_NETPLAY, nullptr);
    launcher_footer_register(LNG_VIEW_LOBBY, nullptr);
}
