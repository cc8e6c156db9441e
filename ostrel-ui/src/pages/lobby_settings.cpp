/*
 * Draws the lobby's settings modal and keeps the model's copy of the match values in step with the
 * netplay service. The popup follows a flag in the model: it draws the room's addresses first,
 * then the match settings, which pull the service's values before any widget reads them. Edits by
 * the host go to the model and, where a callback exists, on to the service; a guest sees the same
 * widgets disabled. Both panels use np without a null check, so the caller must pass a valid
 * callback table.
 */
#include "lobby_settings.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <imgui.h>

#include "launcher_model_settings.h"
#include "lobby_page.h"
#include "shell_widgets.h"

// np_lobby_settings_sync sets this for a guest as well, but lets it stop the host alone.
bool g_lobby_settings_synced = false;

namespace {

void muted(const LauncherTheme& th, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void heading(const LauncherTheme& th, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent2));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Applies to the item drawn just before the call, so it must follow its widget directly.
// AllowWhenDisabled lets a guest read the help on greyed-out controls.
void help_tip(const char* text)
{
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(px(360));
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// A read-only InputText still lets the player select and copy the text, which a plain label would
// not. The three frame colours are the same, so the field does not light up like an editable one.
// ImGui takes a writable buffer even here, hence the non-const buf.
void copyable_readonly(const char* id, char* buf, size_t len, const LauncherTheme& th, float width)
{
    LngColor c = th.control;
    const ImVec4 bg(c.r * 0.65f, c.g * 0.65f, c.b * 0.65f, c.a);
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    ImGui::SetNextItemWidth(width);
    ImGui::InputText(id, buf, len, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

const char* kPortHelp =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port "
    "shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct with "
    "your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\nRouter "
    "menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";
// The literals are split after \xA7 and \x93 because a hex escape swallows all the hex digits that
// follow it: joined, "\xA7" "59" would be read as one oversized escape.
const char* kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, "
    "80\xE2\x80\x93" "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, "
    "200+ \xE2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
    "(Disable Rollback on), auto D covers the input/confirmation round trip plus a 3-frame jitter pad:\n  D = "
    "ceil(RTT_ms * 60 / 1000) + 3  (min 4, max 20)\n\nToo low stalls when packets arrive late. Too high adds input "
    "lag for everyone.";
const char* kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";

// A room on the lobby server shows the server and, if reported, the match relay, then returns; a
// local room shows the LAN address, port and public address that direct joins need.
void room_panel(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np)
{
    heading(th, "ROOM");
    ImGui::Spacing();
    void* ctx = np->ctx;
    if (!m->netplay_local_room) {
        const char* url = np->default_url ? np->default_url(ctx) : nullptr;
        // The text is copied because the field needs a writable buffer. The service's url wins,
        // then the model's, then a plain placeholder.
        char field[256];
        snprintf(field, sizeof field, "%s",
                 url && url[0] ? url : m->netplay_lobby_url[0] ? m->netplay_lobby_url : "lobby server");
        muted(th, "Lobby Server");
        copyable_readonly("##lobby_server", field, sizeof field, th, -1);
        // The relay line appears only if the callback succeeds and leaves some text. The comma
        // expression ends the buffer with a zero before its first byte is tested, so a text that
        // filled the buffer still prints as a bounded string.
        if (np->relay_status && np->relay_status(ctx, m->netplay_relay_status, (int)sizeof m->netplay_relay_status) &&
            (m->netplay_relay_status[sizeof m->netplay_relay_status - 1] = 0, m->netplay_relay_status[0])) {
            ImGui::Spacing();
            muted(th, "Match Relay");
            ImGui::TextWrapped("%s", m->netplay_relay_status);
        }
        return;
    }
    char ip[64], port[16];
    np_split_endpoint(m->netplay_host_endpoint, ip, sizeof ip, port, sizeof port);
    // Has to run before the public address field below is drawn; after the first lookup it returns
    // at once.
    np_ensure_public_ip(m);
    const float W = ImGui::GetContentRegionAvail().x, pw = px(96), gap = px(8);
    const float x0 = ImGui::GetCursorPosX();
    muted(th, "LAN IP Address");
    // Puts the "Port" label at x0 + W - pw, which is where the port field starts: the address
    // field is W - pw - gap wide and the gap follows it.
    ImGui::SameLine(x0 + W - pw);
    muted(th, "Port");
    copyable_readonly("##lobby_ip", ip, sizeof ip, th, W - pw - gap);
    ImGui::SameLine(0, gap);
    copyable_readonly("##lobby_port", port, sizeof port, th, pw);
    ImGui::Spacing();
    muted(th, "Public IP Address");
    const float fh = ImGui::GetFrameHeight();
    copyable_readonly("##lobby_public_ip", m->netplay_public_ip, sizeof m->netplay_public_ip, th, W - fh - gap);
    ImGui::SameLine(0, gap);
    ImGui::Button("?", ImVec2(fh, fh));
    help_tip(kPortHelp);
}

// Edits a frame count within lo..hi and passes it to the service. With 2..20, typing 25 stores and
// sends 20. A null send leaves the change in the model alone.
void frames_field(const char* id, int32_t* value, int lo, int hi, void (*send)(void*, int), void* ctx)
{
    ImGui::SetNextItemWidth(px(140));
    int v = *value;
    if (ImGui::InputInt(id, &v, 1)) {
        *value = std::clamp(v, lo, hi);
        if (send) send(ctx, *value);
    }
    // Leaving the field after an edit clamps and sends once more, so the service ends up with the
    // final value even if it was already sent while typing.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        *value = std::clamp(*value, lo, hi);
        if (send) send(ctx, *value);
    }
}

// Draws the same controls for host and guest. The BeginDisabled calls nest, so each one needs its
// EndDisabled under the same, unchanged condition.
void match_settings(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np, bool is_host)
{
    void* ctx = np->ctx;
    heading(th, "MATCH SETTINGS");
    if (!is_host) {
        ImGui::SameLine(0, 0);
        muted(th, " (set by the host)");
    }
    ImGui::Spacing();
    // Sync comes before the widgets: a guest's values are refreshed on this draw, while a host who
    // has already synced keeps the edits made here.
    np_lobby_settings_sync(m, np, is_host);
    if (!is_host) ImGui::BeginDisabled(true);
    // The setter is not required: without it the list still shows the current type, but a pick
    // changes nothing.
    if (np->session_variant_count && np->session_variant_label && np->session_variant_get) {
        const int n = np->session_variant_count(ctx), current = np->session_variant_get(ctx);
        // Stays in place when no labelled variant has the current id. Ids come from the service
        // and need not equal the list index, so the name has to be searched for.
        const char* shown = "Unsupported connection type";
        for (int i = 0; i < n; ++i) {
            int id = 0;
            const char* label = np->session_variant_label(ctx, i, &id);
            if (label && id == current) shown = label;
        }
        const char* title = np->session_variant_title ? np->session_variant_title(ctx) : nullptr;
        if (n > 0) {
            muted(th, title && title[0] ? title : "Connection type");
            if (ImGui::BeginCombo("##session_variant", shown)) {
                for (int i = 0; i < n; ++i) {
                    int id = 0;
                    const char* label = np->session_variant_label(ctx, i, &id);
                    if (!label) continue;
                    ImGui::PushID(i);
                    if (ImGui::Selectable(label, id == current) && np->session_variant_set)
                        np->session_variant_set(ctx, id);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
    }
    ImGui::TextUnformatted("Manual Input Delay");
    ImGui::SameLine();
    muted(th, "(frames)");
    // The switch is stored in the model without a call to the service; the frame value beside it
    // is what np->input_delay_set receives.
    bool manual = m->netplay_manual_input_delay != 0;
    if (ImGui::Checkbox("##manual_input_delay", &manual)) m->netplay_manual_input_delay = manual;
    help_tip("Off (default): at match start the host sets input delay from the highest peer latency in the "
             "lobby.\n\nOn: use the frame value to the right for every player.");
    ImGui::SameLine();
    // Tests the value after the checkbox ran, so the field unlocks in the same frame as the click,
    // and the matching EndDisabled sees the same value.
    if (!manual) ImGui::BeginDisabled(true);
    frames_field("##lobby_input_delay", &m->netplay_lobby_input_delay, 2, 20, np->input_delay_set, ctx);
    if (!manual) ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::Button("?##input_delay_help");
    help_tip(kDelayHelp);

    ImGui::Spacing();
    ImGui::TextUnformatted("Manual Input Prediction");
    ImGui::SameLine();
    muted(th, "(frames)");
    // Prediction depends on rollback, so with rollback off the checkbox and its field are both
    // locked. The help button comes after the EndDisabled and stays usable for the host.
    const bool rollback = m->netplay_rollback != 0;
    if (!rollback) ImGui::BeginDisabled(true);
    bool manual_p = m->netplay_manual_input_prediction != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) m->netplay_manual_input_prediction = manual_p;
    help_tip("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame "
             "value to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
    ImGui::SameLine();
    if (!manual_p) ImGui::BeginDisabled(true);
    frames_field("##lobby_input_prediction", &m->netplay_lobby_input_prediction, 2, 16, np->input_prediction_set, ctx);
    if (!manual_p) ImGui::EndDisabled();
    if (!rollback) ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::Button("?##input_prediction_help");
    help_tip(kPredictionHelp);
    ImGui::Spacing();
    if (launcher_model_multitap_analog_available(m)) {
        // The service's value is preferred and the saved setting is the fallback; a click writes
        // the saved setting and, if there is a setter, the service too.
        bool analog = np->multitap_analog_get ? np->multitap_analog_get(ctx) != 0 : m->s.multitap_analog != 0;
        if (ImGui::Checkbox("Multitap analog (hack)", &analog)) {
            m->s.multitap_analog = analog ? 1 : 0;
            if (np->multitap_analog_set) np->multitap_analog_set(ctx, analog ? 1 : 0);
        }
        // Records the checkbox's state and screen rectangle in the shared lobby geometry.
        // GetItemRectMin and Max describe the last item, so no other widget may come between the
        // checkbox and these lines.
        g_lobby_geometry.multitap_drawn = true;
        g_lobby_geometry.multitap_on = analog;
        g_lobby_geometry.multitap_min = ImGui::GetItemRectMin();
        g_lobby_geometry.multitap_max = ImGui::GetItemRectMax();
        help_tip("Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). "
                 "Off = faithful digital taps. Peers apply the host setting at launch.");
        ImGui::Spacing();
    }
    if (!is_host) ImGui::EndDisabled();
}

}  // namespace

void np_split_endpoint(const char* endpoint, char* ip, size_t ip_cap, char* port, size_t port_cap)
{
    snprintf(ip, ip_cap, "%s", "");
    snprintf(port, port_cap, "%s", "7777");
    if (!endpoint || !endpoint[0]) return;
    snprintf(ip, ip_cap, "%s", endpoint);
    // The split happens in the copy, so endpoint is untouched; an address longer than ip_cap - 1
    // is cut before the colon is looked for.
    char* colon = strrchr(ip, ':');
    if (!colon) return;
    snprintf(port, port_cap, "%s", colon + 1);
    *colon = 0;
}

void np_ensure_public_ip(LauncherModel* m)
{
    if (!m || m->netplay_public_ip_resolved) return;
    // Marked as resolved before the lookup, so a failed one is not repeated on each draw;
    // "Unavailable" then stays until the flag is cleared elsewhere.
    m->netplay_public_ip_resolved = 1;
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    m->netplay_public_ip[0] = 0;
    // A missing callback, a failed call and an empty answer all end in "Unavailable". The last
    // byte is zeroed before the text is tested.
    if (!np || !np->external_ip ||
        !np->external_ip(np->ctx, m->netplay_public_ip, (int)sizeof m->netplay_public_ip) ||
        (m->netplay_public_ip[sizeof m->netplay_public_ip - 1] = 0, !m->netplay_public_ip[0]))
        snprintf(m->netplay_public_ip, sizeof m->netplay_public_ip, "%s", "Unavailable");
}

void np_lobby_settings_sync(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np, bool is_host)
{
    // Once the host has synced, reading again would overwrite edits in progress; a guest has none
    // to lose and passes through on each call.
    if (!m || !np || (is_host && g_lobby_settings_synced)) return;
    void* ctx = np->ctx;
    if (np->input_delay_get) m->netplay_lobby_input_delay = np->input_delay_get(ctx);
    // The clamp also runs without a getter, so a stored value out of range is repaired: 0 becomes
    // 2 and 25 becomes 20.
    m->netplay_lobby_input_delay = std::clamp(m->netplay_lobby_input_delay, 2, 20);
    if (np->input_prediction_get) m->netplay_lobby_input_prediction = np->input_prediction_get(ctx);
    m->netplay_lobby_input_prediction = std::clamp(m->netplay_lobby_input_prediction, 2, 16);
    if (np->rollback_get) m->netplay_rollback = np->rollback_get(ctx) != 0;
    // A local room has both relay flags cleared without asking the service, so values left from an
    // online room do not carry over.
    if (m->netplay_local_room) {
        m->netplay_force_input_relay = 0;
        m->netplay_force_turn = 0;
    } else {
        if (np->force_input_relay_get) m->netplay_force_input_relay = np->force_input_relay_get(ctx) != 0;
        if (np->force_turn_get) m->netplay_force_turn = np->force_turn_get(ctx) != 0;
    }
    g_lobby_settings_synced = true;
}

// The model's netplay_lobby_settings_open flag is the request and the ImGui popup follows it. Any
// way of closing must clear the flag, or the next draw would open the popup again.
void draw_lobby_settings_popup(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                               const LobbySnapshot& s)
{
    const char* title = "Lobby Settings";
    if (m->netplay_lobby_settings_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowSize(ImVec2(px(520), 0));
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!open) m->netplay_lobby_settings_open = 0;
        return;
    }
    room_panel(m, th, np);
    ImGui::Dummy(ImVec2(0, px(14)));
    match_settings(m, th, np, s.is_host);
    ImGui::Spacing();
    // The button stands first in the condition so that it is drawn in every case. The title bar's
    // close button arrives here as open == false, and code elsewhere can close the dialog by
    // clearing the flag.
    if (ImGui::Button(ui_text("Close"), ImVec2(px(120), 0)) || !open || !m->netplay_lobby_settings_open) {
        m->netplay_lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
