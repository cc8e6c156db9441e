/*
 * Draws the lobby's side column and footer with immediate-mode ImGui calls, so the functions run
 * again for each frame that shows them. The tab row works out the chat's unread dot first, then
 * shows either the cartridge library or the chat, both keeping their state in the launcher model.
 * The footer takes one lobby snapshot and derives its buttons, captions and tooltips from it. Both
 * parts record screen rectangles in g_lobby_geometry as they draw.
 */
#include "lobby_panel.h"

#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "cartridge_library.h"
#include "launcher_moderation.h"
#include "lobby_page.h"
#include "lobby_rom_popup.h"
#include "lobby_settings.h"
#include "lobby_state.h"
#include "netplay_widgets.h"
#include "player_tabs.h"
#include "shell_widgets.h"

void draw_lobby_chat(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                     bool tab_content)
{
    // The panel needs all three callbacks; with one absent, the muted notice below is drawn
    // instead.
    if (np->chat_send && np->chat_count && np->chat_get) {
        const ChatPanelIo io = {np->ctx, np->chat_send, np->chat_count, np->chat_get};
        // As tab content the title is blank, since the tab already reads Chat. The edit buffer,
        // seen sequence and focus flag belong to the model, so they outlast this call.
        draw_chat_panel(m, th, io, "lobby_chat", tab_content ? "" : "CHAT",
                        "Say hello \xE2\x80\x94 everyone in the room sees this.", "Message the lobby\xE2\x80\xA6",
                        "Chat is not available in this room.", m->netplay_chat_edit, sizeof m->netplay_chat_edit,
                        &m->netplay_chat_seen_seq, &m->netplay_chat_focus);
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent2));
    ImGui::TextUnformatted("CHAT");
    ImGui::PopStyleColor();
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::TextWrapped("This build does not have lobby chat.");
    ImGui::PopStyleColor();
}

void draw_lobby_side_tabs(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np)
{
    const char* labels[2] = {ui_text("Cartridges"), ui_text("Chat")};
    const bool dots[2] = {false, np_lobby_chat_unread(m, np)};
    const OuiTabIcon icons[2] = {OUI_TAB_NONE, OUI_TAB_CONTROLLER};
    OuiPlayerTabsLook look = dash_tabs_look(th);
    look.dot_on = 0xFFFF9040u;
    // Taken before the tabs move the cursor; the bottom edge is read afterwards, from where the
    // cursor ends up.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The returned index is stored before the branch below, so a changed tab shows its content in
    // the same frame.
    m->netplay_room_tab = oui_tab_rows("lobby_side_tabs", 2, m->netplay_room_tab, labels, dots,
                                       ImGui::GetContentRegionAvail().x, look, 2, 0, icons, nullptr);
    g_lobby_geometry.side_tabs_drawn = true;
    g_lobby_geometry.side_tabs_min = at;
    g_lobby_geometry.side_tabs_max = ImVec2(at.x + ImGui::GetContentRegionAvail().x, ImGui::GetCursorScreenPos().y);
    ImGui::Dummy(ImVec2(0, px(th.spacing_sm)));
    if (m->netplay_room_tab == 0)
        draw_cartridge_library(m, true, true);
    else
        draw_lobby_chat(m, th, np, true);
}

// Not a pure query: it also updates the model's latest and seen sequences. The callbacks must list
// messages oldest first, because the last one read supplies the sequence, not the highest.
bool np_lobby_chat_unread(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np)
{
    if (!m || !np || !np->chat_count || !np->chat_get) return false;
    const int n = np->chat_count(np->ctx);
    bool any = false, foreign_seen = false;
    uint32_t latest = 0, foreign = 0;
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCNetplayChatMessage msg;
        // Fields the callback leaves unset then read as zero.
        memset(&msg, 0, sizeof msg);
        if (!np->chat_get(np->ctx, i, &msg)) continue;
        // Guarantees a terminator before the account is used as a C string.
        msg.account[sizeof msg.account - 1] = 0;
        any = true;
        // Local, system and ignored messages count here too, so a room change is noticed whoever
        // wrote last.
        latest = msg.seq;
        if (!msg.is_local && !msg.is_system && !(msg.account[0] && ostrel_moderation_is_ignored(msg.account))) {
            foreign = msg.seq;
            foreign_seen = true;
        }
    }
    // A sequence that went back is a new room: nothing of it was seen yet.
    if (!any || (latest != m->netplay_chat_latest_seq && (uint32_t)(latest - m->netplay_chat_latest_seq) >= 0x80000000u))
        m->netplay_chat_seen_seq = 0;
    // Stored only after the comparison above has used the old value. Going from 40 to 3 gives 3 -
    // 40 = 0xFFFFFFDB, which counts as backwards and clears the seen mark.
    m->netplay_chat_latest_seq = any ? latest : 0;
    // Unsigned subtraction keeps the order across wraparound: foreign 12 with seen 9 gives 3,
    // unread; foreign 9 with seen 12 gives a huge value, already read. foreign_seen is needed
    // because foreign starts at 0, which could look new next to a seen value near the top of the
    // range.
    const uint32_t d = foreign - m->netplay_chat_seen_seq;
    return foreign_seen && d != 0 && d < 0x80000000u;
}

// The first match wins, so a lone host without a ROM is told to wait for a player. An empty
// string, never null, means nothing to report.
const char* lobby_play_reason(const LobbySnapshot& s)
{
    if (s.seated_players < 2) return "Waiting for another player to join";
    if (s.local_rom_missing) return "Select your copy of the game first";
    if (s.local_missing_files > 0) return "Select the files this lobby's mods need first";
    if (s.peers_not_ready > 0) return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (s.peers_missing_files > 0) return "Waiting for every player to select the files this lobby's mods need";
    return "";
}

void draw_lobby_footer(LauncherModel* m, const LauncherTheme& th, float x, float cta_y, float play_h, float fullw)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np) return;
    LobbySnapshot s;
    np_lobby_snapshot(m, np, &s);
    ImGui::SetCursorPos(ImVec2(x, cta_y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    // The click is only remembered here and acted on at the end, so the rest of the footer is
    // drawn before the lobby is left.
    const bool leave = ImGui::Button(ui_text("Leave Lobby"), ImVec2(px(150), play_h));
    ImGui::PopStyleColor(4);
    ImGui::SetCursorPos(ImVec2(x + px(150) + px(10), cta_y));
    if (ImGui::Button(ui_text(s.is_host ? "Settings" : "Room Info"), ImVec2(px(130), play_h))) {
        g_lobby_settings_synced = false;
        m->netplay_lobby_settings_open = 1;
    }
    g_lobby_geometry.settings_min = ImGui::GetItemRectMin();
    g_lobby_geometry.settings_max = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", s.is_host ? "Room address, match settings, and the mod plan"
                                          : "Room address and the settings the host chose");
    // Without mods there is no button, and its geometry fields are not written.
    if (m->mods) {
        ImGui::SetCursorPos(ImVec2(x + px(150) + px(10) + px(130) + px(10), cta_y));
        if (ImGui::Button(ui_text(s.is_host ? "Mods" : "View Mods"), ImVec2(px(130), play_h)))
            m->netplay_lobby_mods_open = 1;
        g_lobby_geometry.mods_button_drawn = true;
        g_lobby_geometry.mods_min = ImGui::GetItemRectMin();
        g_lobby_geometry.mods_max = ImGui::GetItemRectMax();
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", s.is_host ? "Pick the mods everyone in this lobby will run"
                                              : "See the mods the host has enabled for this lobby");
    }
    // Right-aligns a 210-unit slot that the host's PLAY button, the guest's ROM button and the
    // waiting text share.
    const float right = x + fullw - px(210);
    ImGui::SetCursorPos(ImVec2(right, cta_y));
    if (s.is_host) {
        const bool enabled = np_lobby_can_start(&s);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        g_lobby_geometry.play_drawn = true;
        g_lobby_geometry.play_enabled = enabled;
        g_lobby_geometry.play_min = at;
        g_lobby_geometry.play_max = ImVec2(at.x + px(210), at.y + play_h);
        if (neon_cta("##lobby_play", ui_text("PLAY"), ImVec2(px(210), play_h), enabled, true)) {
            np_lobby_start(m, np);
        } else {
            const char* why = lobby_play_reason(s);
            // A disabled item normally reports no hover, and disabled is when the reason matters,
            // hence the flag.
            if (why[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", why);
        }
    } else if (s.local_rom_missing) {
        const char* noun = m->rom_noun && m->rom_noun[0] ? m->rom_noun : "ROM";
        char label[64];
        // snprintf cuts a long noun to fit the 64 bytes, terminator included.
        snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", noun);
        if (neon_cta("##lobby_select_rom", label, ImVec2(px(210), play_h), true, true)) lobby_pick_game_rom(m);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("The match cannot start until you select your copy of the game.");
    } else {
        const char* t = "Waiting for the host to start\xE2\x80\xA6";
        // Centres the text on the buttons: height 48 with a 16-high line moves it down 16.
        ImGui::SetCursorPos(ImVec2(right, cta_y + (play_h - ImGui::GetTextLineHeight()) / 2));
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::TextUnformatted(t);
        ImGui::PopStyleColor();
    }
    if (leave) np_lobby_leave(m, np);
}
