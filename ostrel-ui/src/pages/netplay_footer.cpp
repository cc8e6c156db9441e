/*
 * Draws the action row under the lobby list and carries out its clicks. draw_netplay_footer takes
 * one Automatch snapshot per frame and uses it for the label, the enabled state and the click,
 * then lays the actions out as buttons or as a popup menu depending on the width. The click
 * handlers mostly fill fields of the model and set a modal flag; the dialogs themselves are drawn
 * elsewhere.
 */
#include "netplay_footer.h"

#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "lobby_state.h"
#include "netplay_network.h"
#include "netplay_service.h"
#include "shell_emoji_atlas.h"
#include "shell_widgets.h"

namespace {

// What the automatch control needs to know in one frame. wired means the callback exists, ok that
// it also answered yes. queued and gated come from a single state value, so they are never both
// true.
struct Automatch {
    bool wired, ok, queued, gated;
    int pool, secs;
};

// Missing callbacks, or no callback table at all, give false and 0 instead of an error.
Automatch automatch(const LauncherModel* m)
{
    Automatch a{};
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    a.wired = np && np->automatch_available;
    a.ok = a.wired && np->automatch_available(np->ctx) != 0;
    const int state = np_automatch_state(np);
    a.queued = state == OSTREL_LAUNCHER_AUTOMATCH_QUEUED;
    a.gated = state == OSTREL_LAUNCHER_AUTOMATCH_FOUND || state == OSTREL_LAUNCHER_AUTOMATCH_ACCEPTED;
    a.pool = np && np->automatch_pool ? np->automatch_pool(np->ctx) : 0;
    a.secs = np && np->automatch_queued_secs ? np->automatch_queued_secs(np->ctx) : 0;
    return a;
}

// Checks the disc first, then the player name. A missing name opens the name dialog and stops
// there, so the user has to press Host Lobby again afterwards. On success it prepares the fields
// and sets netplay_host_modal_open; no lobby is created here.
void host_lobby(LauncherModel* m)
{
    if (!launcher_model_netplay_disc_ok(m)) {
        snprintf(m->netplay_status, sizeof m->netplay_status, "%s",
                 m->verify.netplay_detail[0] ? m->verify.netplay_detail : "Mount the supported .cue dump before hosting.");
        return;
    }
    const char* name = np_effective_name(m);
    if (!name[0]) {
        np_open_name_modal(m);
        return;
    }
    // Mode 1 is the LAN mode. The lobby server is contacted only in the other modes.
    m->netplay_lan_only = m->netplay_mode == 1;
    if (!m->netplay_lan_only) np_connect_and_list(m);
    np_refresh_host_ip(m);
    // Fills in a default only when the field is empty, so a name typed earlier is kept. A player
    // called Kim gets "Kim's Lobby". The password, by contrast, is cleared each time.
    if (!m->netplay_host_name[0]) {
        char lobby[96];
        snprintf(lobby, sizeof lobby, "%s's Lobby", name);
        np_copy_utf8(m->netplay_host_name, sizeof m->netplay_host_name, lobby);
    }
    m->netplay_host_password[0] = 0;
    m->netplay_host_modal_open = 1;
}

void network_settings(LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    const char* url = np && np->default_url ? np->default_url(np->ctx) : nullptr;
    // Reloads the field at each opening, replacing whatever text was left in it; a null default
    // gives an empty field.
    snprintf(m->netplay_lobby_url, sizeof m->netplay_lobby_url, "%s", url ? url : "");
    m->netplay_network_modal_open = 1;
}

// Leaves the queue when already in it. With fewer than two rulesets there is nothing to pick, so
// it queues at once; otherwise it opens the picker. A missing count callback counts as zero
// rulesets.
void activate_automatch(LauncherModel* m, const Automatch& a)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np) return;
    if (a.queued) {
        if (np->automatch_cancel) np->automatch_cancel(np->ctx);
    } else if ((np->automatch_ruleset_count ? np->automatch_ruleset_count(np->ctx) : 0) < 2) {
        np_automatch_queue(m, "");
    } else {
        m->netplay_automatch_picker_open = 1;
    }
}

void automatch_label(const Automatch& a, char* out, size_t cap)
{
    char raw[64];
    if (a.queued)
        snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s %d:%02d", ui_text("Queued"), a.secs / 60, a.secs % 60);
    else
        snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s", ui_text("Automatch"));
    emoji_display(raw, out, cap);
}

const char* kRefreshHint = "Reload server lobbies and rescan LAN/Direct IP";

}  // namespace

const char* np_automatch_hint(const LauncherModel* m)
{
    // The first test that holds wins, so the order runs from lack of support, through a pending
    // offer, to the queue itself.
    const Automatch a = automatch(m);
    if (!a.wired) return "This build has no automatch support yet";
    if (!a.ok) return "This lobby server does not offer automatch";
    if (a.gated) return "Answer the match offer to continue";
    if (!a.queued) return "Queue for a match against anyone else waiting";
    return a.pool > 0 ? "Others are waiting in this queue - click to leave" : "Nobody else is waiting yet - click to leave";
}

void draw_netplay_footer(LauncherModel* m, const LauncherTheme& th, float x, float cta_y, float h, float W)
{
    const Automatch a = automatch(m);
    char label[80];
    automatch_label(a, label, sizeof label);
    const bool lan = m->netplay_mode == 1;
    const bool am_enabled = a.ok && !a.gated;
    const float host_w = 190, net_w = 170, refresh_w = 120, gap = 10;
    const float need = host_w + gap + net_w + gap + refresh_w + gap + 190;
    // need is 190 + 10 + 170 + 10 + 120 + 10 + 190 = 700, so the row is used from a width of 708.
    // Anything narrower gets the Actions menu.
    if (W >= need + 8) {
        ImGui::SetCursorPos(ImVec2(x, cta_y));
        if (neon_cta("##np_host", ui_text("Host Lobby"), ImVec2(host_w, h), true, false)) host_lobby(m);
        ImGui::SetCursorPos(ImVec2(x + host_w + gap, cta_y));
        if (ImGui::Button(ui_text("Network Settings"), ImVec2(net_w, h))) network_settings(m);
        ImGui::SetCursorPos(ImVec2(x + host_w + gap + net_w + gap, cta_y));
        if (ImGui::Button(ui_text("Refresh"), ImVec2(refresh_w, h))) np_refresh_lobby_list(m);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kRefreshHint);
        ImGui::SetCursorPos(ImVec2(x + W - 190, cta_y));
        if (lan) {
            if (ImGui::Button(ui_text("Join Direct"), ImVec2(190, h))) m->netplay_direct_modal_open = 1;
        } else {
            if (neon_cta("##np_automatch", label, ImVec2(190, h), am_enabled, false)) activate_automatch(m, a);
            // AllowWhenDisabled lets the hint appear on a greyed control, which is where it
            // explains why automatch cannot be used.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", np_automatch_hint(m));
            if (a.queued) {
                char waiting[32];
                snprintf(waiting, sizeof waiting, "%d waiting", a.pool);
                const float tw = ImGui::CalcTextSize(waiting).x;
                // Centres the count under the 190 wide button: text 60 wide starts 65 from the
                // button's left edge.
                ImGui::SetCursorPos(ImVec2(x + W - 190 + (190 - tw) / 2, cta_y + h + 2));
                ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
                ImGui::TextUnformatted(waiting);
                ImGui::PopStyleColor();
            }
        }
        return;
    }
    ImGui::SetCursorPos(ImVec2(x, cta_y));
    if (ImGui::Button("Actions##np_footer", ImVec2(160, h))) ImGui::OpenPopup("##netplay_footer_menu");
    if (!ImGui::BeginPopup("##netplay_footer_menu")) return;
    // The fixed height with its own scrollbar keeps the menu small; its entries call the same
    // handlers as the row, so the two layouts behave alike.
    ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
    if (ImGui::Selectable(ui_text("Host Lobby"))) host_lobby(m);
    if (ImGui::Selectable(ui_text("Network Settings"))) network_settings(m);
    if (ImGui::Selectable(ui_text("Refresh"))) np_refresh_lobby_list(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kRefreshHint);
    if (lan) {
        if (ImGui::Selectable(ui_text("Join Direct"))) m->netplay_direct_modal_open = 1;
    } else {
        if (ImGui::Selectable(label, false, am_enabled ? 0 : ImGuiSelectableFlags_Disabled)) activate_automatch(m, a);
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", np_automatch_hint(m));
    }
    ImGui::EndChild();
    ImGui::EndPopup();
}
