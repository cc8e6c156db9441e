/*
 * Draws the lobby view of a netplay session once per frame and turns clicks and drags in it into
 * calls on the netplay callbacks. draw_lobby first drives the service and reports local state to
 * it, then takes one snapshot that the seat tables, notes and several popups read. Seats are
 * addressed by a single wire number across the player and spectator tables; a dragged row carries
 * that number, and lobby_drop decides whether it becomes a host move, a move of one's own or a
 * swap request. Callbacks are optional, so features are tested for before use, and failures end as
 * text in the model's netplay_status. Geometry and the swap refusal period are the state shared
 * between the functions.
 */
#include "lobby_page.h"

#include <stdio.h>
#include <string.h>

#include "cartridge_library.h"
#include "lobby_mods_popup.h"
#include "lobby_panel.h"
#include "lobby_rom_popup.h"
#include "lobby_settings.h"
#include "netplay_pages.h"
#include "netplay_service.h"
#include "netplay_widgets.h"
#include "shell_emoji_atlas.h"
#include "shell_widgets.h"

// Positions and labels of what was drawn in the current frame. draw_lobby resets it first; the
// rows and the popups then fill it in, using its counters to recognise their first row.
LobbyPageGeometry g_lobby_geometry;

namespace {

// ImGui time, in seconds, until which incoming swap requests are turned down unasked. 0 lies in
// the past, so nothing is declined at the start.
double s_swap_decline_until = 0;
// Drag source and drop target must use the same tag, or ImGui does not deliver the drop. The
// payload is one int, the wire number of the dragged seat.
constexpr const char* kPayload = "NETPLAY_MEMBER_SLOT";

void text_in(const LngColor& c, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void wrapped_in(const LngColor& c, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && strcmp(m->profile->id, "psx") == 0; }

// The shapes are fractions of the rectangle, so the glyph follows whatever size the caller's
// button has; just the outline width and the bottom inset come from px.
void np_draw_memcard_glyph(ImDrawList* dl, ImVec2 mn, ImVec2 mx, ImU32 line, ImU32 fill, bool filled)
{
    const float w = mx.x - mn.x, h = mx.y - mn.y, r = 0.18f * h;
    if (filled) dl->AddRectFilled(mn, mx, fill, r);
    dl->AddRect(mn, mx, line, r, 0, px(1.5f));
    dl->AddRectFilled(ImVec2(mn.x + 0.16f * w, mn.y + 0.24f * h), ImVec2(mx.x - 0.16f * w, mn.y + 0.5f * h), line,
                      0.5f * r);
    dl->AddRectFilled(ImVec2(mn.x + 0.16f * w, mx.y - 0.22f * h), ImVec2(mn.x + 0.58f * w, mx.y - px(1.5f)), line);
}

// Shows and switches the card of the second player seat. Two consents are combined: the owner
// offers the card and the host allows guest cards. The glyph is filled only when both hold.
void draw_memcard_toggle(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                         const OstrelLauncherCNetplayMember& p2, bool is_host)
{
    void* ctx = np->ctx;
    // Without the callback there is no way to forbid guest cards, so they count as allowed.
    const bool allow = np->guest_memcard_get ? np->guest_memcard_get(ctx) != 0 : true;
    const bool legacy = p2.memcard_offer_valid == 0;
    // Each flag builds on the one before: no valid offer means no card, no card means not shared,
    // and not shared means not active. Later tests can rely on that.
    const bool has_card = !legacy && p2.memcard_has_card;
    const bool shared = has_card && p2.memcard_share;
    const bool active = shared && allow;
    const bool own = p2.is_local != 0;
    // The owner can act once there is a card to offer. The host can switch off an active card or
    // lift the ban, but cannot offer a card on behalf of its owner.
    const bool clickable = (own && has_card) || (is_host && (active || !allow));
    ImGui::SameLine(0, px(10));
    const float line_h = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Centres the icon on the text line: with a line of 14 and an icon of 18 it starts 2 above the
    // text. The offset is negative whenever the icon is the taller one.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (line_h - px(18)) / 2));
    const bool pressed = ImGui::InvisibleButton("##p2_memcard", ImVec2(px(26), px(18)));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImU32 line, fill = 0;
    if (active) {
        line = imcol(th.accent, 1);
        fill = imcol(th.accent, hovered ? 0.55f : 0.35f);
    } else if (!has_card && (allow || legacy)) {
        line = imcol(th.border, 1);
    } else {
        line = imcol(hovered && clickable ? th.text : th.text_muted, 1);
    }
    np_draw_memcard_glyph(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), line, fill,
                          active);
    // The owner's click sends the opposite of the current share flag along with whether a card is
    // present; the host's click flips the allowance for the match. The owner's branch is tried
    // first.
    if (pressed && clickable) {
        if (own && np->memcard_offer_set)
            np->memcard_offer_set(ctx, np_local_memcard_has_card(m) > 0 ? 1 : 0, p2.memcard_share ? 0 : 1);
        else if (is_host && np->guest_memcard_set)
            np->guest_memcard_set(ctx, active ? 0 : 1);
    }
    if (!hovered) return;
    // The tooltips are tested from the strongest state down. The last branch is thus reached just
    // when there is a card, the host allows it and the owner has not offered it.
    const char* name = p2.display_name;
    if (active)
        ImGui::SetTooltip("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone "
                          "this match. The host's slot-2 card is not used.%s",
                          name, clickable ? "\nClick to turn it off." : "");
    else if (!allow && !legacy)
        ImGui::SetTooltip("Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                          "choices only.%s",
                          is_host ? "\nClick to allow P2's card." : "");
    else if (legacy)
        ImGui::SetTooltip("%s's launcher cannot bring a memory card (older build).", name);
    else if (!has_card)
        own ? ImGui::SetTooltip("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to "
                                "the match.")
            : ImGui::SetTooltip("%s has no slot-1 memory card to bring.", name);
    else
        own ? ImGui::SetTooltip("Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match "
                                "(needed for games like Yu-Gi-Oh! where each\nplayer duels from their own card). "
                                "Click to turn it on.")
            : ImGui::SetTooltip("%s has a memory card but has not offered it. Only %s can turn\nthat on.", name, name);
}

// Picks the first label that fits, so the order is the rule: being host outranks watching, and
// missing mods outrank missing files, which outrank not being ready. A mod count is believed only
// when mod_readiness_valid is set.
void seat_status(LauncherModel* m, const LauncherTheme& th, const LobbySeatView& v,
                 const OstrelLauncherCNetplayMember& M, bool occ)
{
    if (!occ) {
        text_in(th.text_muted, "Waiting");
        return;
    }
    if (M.is_host)
        text_in(th.good, "Host");
    else if (v.spectator)
        text_in(th.text_muted, "Watching");
    else if (M.mod_readiness_valid && M.mods_missing >= 1)
        text_in(th.warn, "Needs mods");
    else if (M.mod_readiness_valid && M.mod_files_missing >= 1)
        text_in(th.warn, "Needs files");
    else if (!M.ready)
        text_in(th.warn, "Not ready");
    else
        text_in(th.good, "Connected");
    // Refers to the label just drawn, which is still ImGui's last item; drawing anything in
    // between would move the hover test elsewhere.
    if (!ImGui::IsItemHovered()) return;
    // A member held up by mods or files may also be not ready. This flag keeps the tooltip from
    // blaming the game selection in that case.
    const bool flagged = M.mod_readiness_valid && (M.mods_missing >= 1 || M.mod_files_missing >= 1);
    if (!v.spectator && !M.is_host && !M.ready && !flagged) {
        ImGui::SetTooltip("Has not selected their copy of the game yet.");
    } else if (!v.spectator && !M.is_host && M.mod_readiness_valid && M.mods_missing == 0 && M.mod_files_missing >= 1) {
        ImGui::SetTooltip("Has to select: %s", lobby_files_labels(m, M.mod_files_what).c_str());
    } else if (v.spectator) {
        ImGui::SetTooltip("Runs the match in sync. Its controllers do not reach the game.");
    } else if (M.bios_offer_valid) {
        ImGui::SetTooltip("BIOS: %s%s", M.bios_prefer_openbios ? "OpenBIOS" : "SCPH-1001",
                          M.bios_can_scph1001 ? "" : " (no SCPH dump)");
    }
    (void)m;
}

// Layers three things in one row: a selectable over all columns that catches drops, a drag handle
// placed back on top of it, and then the visible cells. The drop area has to come first and permit
// overlap so that the handle and the kick button still receive the mouse.
void draw_seat_row(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                   const LobbySeatView& v, int pos, const LobbySeatView* views, int nviews, bool is_host, float text_h)
{
    const float h = px(42);
    // Wire number of the seat: players count from 0, spectators from their base. With a base of 8
    // the third spectator row is 10, while its label is S3.
    const int w = v.wire_base + pos;
    const OstrelLauncherCNetplayMember& M = v.rows[pos];
    const bool occ = v.occupied[pos];
    void* ctx = np->ctx;
    ImGui::PushID(w);
    ImGui::TableNextRow(0, h);
    ImGui::TableSetColumnIndex(0);
    const ImVec2 row_start = ImGui::GetCursorScreenPos();
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, h));
    // The arrays are filled up to index 11. Further rows are drawn as usual but leave no position
    // behind.
    if (g_lobby_geometry.rows < 12) {
        const int k = g_lobby_geometry.rows++;
        g_lobby_geometry.row_wire[k] = w;
        g_lobby_geometry.row_min[k] = ImGui::GetItemRectMin();
        g_lobby_geometry.row_max[k] = ImGui::GetItemRectMax();
    }
    // Binds to the selectable above, as ImGui uses the last item as the target, so it must stay
    // directly behind it.
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload)) {
            // The size is checked before copying, and memcpy is used because the payload arrives
            // as untyped bytes.
            if (p->DataSize == (int)sizeof(int)) {
                int from = 0;
                memcpy(&from, p->Data, sizeof from);
                lobby_drop(m, np, views, nviews, v, w, from, is_host);
            }
        }
        ImGui::EndDragDropTarget();
    }
    // The selectable moved the cursor past the row; going back to the start puts the handle on the
    // same line.
    ImGui::SetCursorScreenPos(row_start);
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(px(28), h));
    // An empty seat cannot be dragged. The host may drag any member if the service can move them;
    // others may drag just their own row, and only if moving or swapping is possible.
    const bool draggable = occ && ((is_host && np->move_member) ||
                                   (M.is_local && (np->seat_move_self || np->seat_swap_request)));
    {
        const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
        const ImVec2 c((mn.x + mx.x) / 2, (mn.y + mx.y) / 2);
        const ImU32 lc = imcol(draggable ? th.text_muted : th.border, 1);
        for (int k = -1; k <= 1; ++k)
            ImGui::GetWindowDrawList()->AddLine(ImVec2(c.x - px(7), c.y + k * px(4)), ImVec2(c.x + px(7), c.y + k * px(4)),
                                                lc, px(1.5f));
    }
    if (draggable) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
            // ImGui copies the payload, so handing over the address of a local is enough. What
            // follows up to the end of the source is the preview that hangs on the mouse.
            ImGui::SetDragDropPayload(kPayload, &w, sizeof w);
            ImGui::Text("%s%d", v.label, pos + 1);
            ImGui::SameLine(0, px(28));
            char name[128];
            emoji_display(M.display_name, name, sizeof name);
            ImGui::TextUnformatted(name);
            ImGui::SameLine(0, px(28));
            text_in(th.good, M.is_host ? "Host" : v.spectator ? "Watching" : "Connected");
            ImGui::EndDragDropSource();
        }
    }
    ImGui::TableSetColumnIndex(1);
    table_row_vcenter(h, text_h);
    ImGui::Text("%s%d", v.label, pos + 1);
    ImGui::TableSetColumnIndex(2);
    table_row_vcenter(h, text_h);
    if (occ) {
        np_draw_country_flag(th, M.country);
        char name[128];
        emoji_display(M.display_name, name, sizeof name);
        ImGui::TextUnformatted(name);
        if (!M.is_local) np_player_menu(m, th, M.account, M.display_name, nullptr);
        // Wire number 1 is P2, the seat whose card can become slot 2. The helper returns -1 when
        // the profile is not "psx", which hides the icon there.
        if (!v.spectator && w == 1 && np->memcard_offer_set && np_local_memcard_has_card(m) >= 0)
            draw_memcard_toggle(m, th, np, M, is_host);
    } else {
        text_in(th.text_muted, v.spectator ? "Open seat" : "Open slot");
    }
    ImGui::TableSetColumnIndex(3);
    table_row_vcenter(h, text_h);
    seat_status(m, th, v, M, occ);
    ImGui::TableSetColumnIndex(4);
    table_row_vcenter(h, text_h);
    // One's own row and a negative latency both show a dash; 0 is a real value and prints as "0
    // ms".
    if (occ && !M.is_local && M.latency_ms >= 0)
        ImGui::Text("%d ms", M.latency_ms);
    else
        text_in(th.text_muted, "\xE2\x80\x94");
    ImGui::TableSetColumnIndex(5);
    {
        const float side = px(34);
        const ImVec2 cell = ImGui::GetCursorScreenPos();
        const float cw = ImGui::GetContentRegionAvail().x;
        // Centres the square across the cell, but takes the height from the row's start, since the
        // cell's own cursor may be offset by padding.
        ImGui::SetCursorScreenPos(ImVec2(cell.x + (cw - side) / 2, row_start.y + (h - side) / 2));
        const bool kickable = is_host && occ && !M.is_host && np->kick_member;
        const char* boot = "\xF0\x9F\xA5\xBE";
        char glyph[16];
        emoji_display(boot, glyph, sizeof glyph);
        if (kickable) {
            if (ImGui::Button("##kick", ImVec2(side, side))) np->kick_member(ctx, w);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Kick player");
        } else {
            ImGui::Dummy(ImVec2(side, side));
            // The reasons go from general to specific: not being host, then an empty seat, then a
            // service without kicking. What remains is the host's own row.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", !is_host ? "Only the host can kick"
                                        : !occ   ? (v.spectator ? "Open seat" : "Open slot")
                                        : !np->kick_member ? "Kick unavailable"
                                                           : "Cannot kick the host");
            ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), imcol(th.border, 1),
                                                ImGui::GetStyle().FrameRounding);
        }
        // The glyph is painted over the button or its placeholder rather than used as a label, so
        // both forms place it alike and only the colour differs.
        const ImVec2 mn = ImGui::GetItemRectMin(), gs = ImGui::CalcTextSize(glyph);
        ImGui::GetWindowDrawList()->AddText(ImVec2(mn.x + (side - gs.x) / 2, mn.y + (side - gs.y) / 2),
                                            kickable ? ImGui::GetColorU32(ImGuiCol_Text)
                                                     : ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                            glyph);
    }
    ImGui::PopID();
}

// Draws the positions from first up to, but not including, end of view vi, cut off at the seats
// the view has. All views are passed on to the rows, because a drop may come from the other table.
void seat_table(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                const LobbySeatView* views, int nviews, const char* id, const char* title, int vi, int first, int end,
                bool is_host, float text_h)
{
    if (title) text_in(th.text_muted, title);
    const LobbySeatView& v = views[vi];
    // When ImGui skips the table, EndTable must not be called, hence the early return.
    if (!ImGui::BeginTable(id, 6,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
        return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, px(32));
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, px(40));
    ImGui::TableSetupColumn(v.spectator ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, px(100));
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, px(72));
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, px(56));
    ImGui::TableHeadersRow();
    for (int pos = first; pos < end && pos < v.n; ++pos) draw_seat_row(m, th, np, v, pos, views, nviews, is_host, text_h);
    ImGui::EndTable();
}

// Sums up which BIOS the session will use, from what the seated players have reported. It goes
// through the player slots alone, so with the host in the spectator table there is no host to
// judge by and no note.
void bios_note(const LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s)
{
    if (!is_psx(m)) return;
    int counted = 0;
    bool host_seen = false, host_openbios = false, all_scph = true;
    for (int i = 0; i < s.max_slots; ++i) {
        if (!s.occupied[i]) continue;
        const OstrelLauncherCNetplayMember& p = s.slots[i];
        ++counted;
        const bool offer = p.bios_offer_valid != 0;
        // A player without a valid offer is counted as using OpenBIOS and as lacking the SCPH
        // dump, the cautious reading of an unknown.
        const bool openbios = !offer || p.bios_prefer_openbios;
        const bool scph = offer && p.bios_can_scph1001;
        if (p.is_host) {
            host_seen = true;
            host_openbios = openbios;
        }
        if (!scph) all_scph = false;
    }
    if (counted < 1 || !host_seen) return;
    ImGui::Spacing();
    const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    char text[320];
    // The host's choice decides first. If the host picked SCPH1001 and 3 of 4 players have the
    // dump, all_scph is false and the warning about falling back to OpenBIOS appears.
    if (host_openbios) {
        snprintf(text, sizeof text, "Host has selected OpenBIOS for this session.%s", note);
        wrapped_in(th.good, text);
    } else if (all_scph) {
        snprintf(text, sizeof text, "All users agree on proprietary BIOS SCPH1001.bin for this session.%s", note);
        wrapped_in(th.good, text);
    } else {
        snprintf(text, sizeof text, "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.%s",
                 note);
        wrapped_in(th.warn, text);
    }
}

// Lays out the seat tables and the notes under them. Nothing is changed in the snapshot; drags act
// through the callbacks and show once a later snapshot reports them.
void draw_lobby_seats(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                      const LobbySnapshot& s)
{
    void* ctx = np->ctx;
    text_in(th.accent2, "PLAYERS");
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::Text("  %d / %d seated", s.seated_players, s.max_slots);
    ImGui::PopStyleColor();
    if (m->netplay_status[0]) wrapped_in(th.warn, m->netplay_status);
    ImGui::Spacing();
    const float text_h = ImGui::GetTextLineHeight();
    LobbySeatView views[2];
    int nviews = 0;
    // Index 0 is the player view and index 1, if there are spectator seats, the spectator view.
    // The seat_table calls below name the views by these indices.
    views[nviews++] = {s.slots, s.occupied, s.max_slots, 0, false, "P"};
    if (s.spectator_seats > 0) views[nviews++] = {s.specs, s.spec_occupied, s.spectator_seats, s.spectator_base, true, "S"};
    if (s.link_kind) {
        text_in(th.accent, "DIR-Edad lobby");
        ImGui::SameLine(0, 0);
        text_in(th.text_muted, " \xE2\x80\x94 two linked consoles, 2 players each");
        seat_table(m, th, np, views, nviews, "lobby_players_a", "Console A \xE2\x80\x94 Players 1 & 2", 0, 0, 2,
                   s.is_host, text_h);
        ImGui::Spacing();
        // The second console holds positions 2 and 3. With max_slots of 3 the end is 3 and just P3
        // is drawn; more than 4 slots are cut to 4.
        const int end_b = s.max_slots < 4 ? s.max_slots : 4;
        seat_table(m, th, np, views, nviews, "lobby_players_b", "Console B \xE2\x80\x94 Players 3 & 4", 0, 2, end_b,
                   s.is_host, text_h);
        bool any = false;
        for (int i = 2; i < end_b; ++i) any = any || s.occupied[i];
        if (!any) text_in(th.text_muted, "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
    } else {
        seat_table(m, th, np, views, nviews, "lobby_players", s.spectator_seats > 0 ? "Players" : nullptr, 0, 0,
                   s.max_slots, s.is_host, text_h);
    }
    const OstrelLauncherCNetplayMember& p2 = s.slots[1];
    // Repeats the conditions under which the card icon counts as active, so the note and the icon
    // agree. A change to one has to be made to the other.
    if (s.occupied[1] && np->memcard_offer_set && np_local_memcard_has_card(m) >= 0 && p2.memcard_offer_valid &&
        p2.memcard_has_card && p2.memcard_share && (!np->guest_memcard_get || np->guest_memcard_get(ctx) != 0)) {
        char note[200];
        snprintf(note, sizeof note, "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                 p2.display_name);
        wrapped_in(th.text_muted, note);
    }
    if (s.spectator_seats > 0) {
        ImGui::Spacing();
        seat_table(m, th, np, views, nviews, "lobby_spectators", "Spectators", 1, 0, s.spectator_seats, s.is_host, text_h);
        // Searches the spectator seats for the host and stops at the first hit, so the explanation
        // cannot be printed twice.
        for (int k = 0; k < s.spectator_seats; ++k)
            if (s.spec_occupied[k] && s.specs[k].is_host) {
                wrapped_in(th.text_muted, s.is_host ? "You are hosting from the spectator table: you keep save states "
                                                      "and the host controls; your controller is not in the game."
                                                    : "The host is spectating and still runs the match.");
                break;
            }
    }
    bios_note(m, th, s);
    // Outcome of the player's own request: 1 is pending, -1 was refused and stays visible until OK
    // clears it, and 2 is cleared at once without a message.
    if (np->seat_swap_outgoing) {
        const int out = np->seat_swap_outgoing(ctx);
        if (out == 1) {
            text_in(th.text_muted, "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
        } else if (out == -1) {
            text_in(th.warn, "That player kept their seat.");
            ImGui::SameLine();
            if (ImGui::SmallButton("OK##swapres") && np->seat_swap_clear) np->seat_swap_clear(ctx);
        } else if (out == 2 && np->seat_swap_clear) {
            np->seat_swap_clear(ctx);
        }
    }
    const double now = ImGui::GetTime();
    if (now < s_swap_decline_until) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        // The cast drops the fraction, so 1 is added: with 29.4 s left it says 30, and with 0.4 s
        // left it says 1 rather than 0.
        ImGui::Text("Declining seat requests for another %d s.", (int)(s_swap_decline_until - now) + 1);
        ImGui::PopStyleColor();
    }
    if (s.is_host && (np->move_member || np->kick_member)) {
        ImGui::Spacing();
        wrapped_in(th.text_muted, s.spectator_seats > 0 ? "Drag a row to move a player; drag between the tables to "
                                                          "move somebody in or out of play."
                                                        : "Drag a row to move a player to another seat.");
    }
}

// Asks the service each frame for a request from another player and puts it to the user, unless
// the user refused one a moment ago.
void incoming_swap(const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np, const LobbySnapshot& s)
{
    if (!np->seat_swap_incoming) return;
    void* ctx = np->ctx;
    char who[64];
    memset(who, 0, sizeof who);
    int from = -1;
    const char* title = "Swap seats?";
    if (np->seat_swap_incoming(ctx, who, (int)sizeof who, &from)) {
        who[sizeof who - 1] = 0;
        // Within the refusal period the request is answered with no straight away, so the sender
        // gets a reply and no dialog appears here.
        if (ImGui::GetTime() < s_swap_decline_until) {
            if (np->seat_swap_respond) np->seat_swap_respond(ctx, 0);
        } else if (!ImGui::IsPopupOpen(title)) {
            ImGui::OpenPopup(title);
        }
    }
    // No open flag is passed, so the title bar has no X and the dialog offers just its two
    // buttons, each of which sends an answer.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("%s wants to swap seats with you.", who[0] ? who : "Another player");
    if (from >= 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        // Turns the wire number into the label shown in the tables: with a spectator base of 8, 10
        // becomes S3, while 1 becomes P2. A base of 0 means there is no spectator range to test.
        if (s.spectator_base > 0 && from >= s.spectator_base)
            ImGui::Text("They are watching from S%d; you would move there and they would take your seat.",
                        from - s.spectator_base + 1);
        else
            ImGui::Text("They are in P%d; you would move there.", from + 1);
        ImGui::PopStyleColor();
    }
    if (ImGui::Button("Swap", ImVec2(px(120), 0))) {
        if (np->seat_swap_respond) np->seat_swap_respond(ctx, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Keep my seat", ImVec2(px(140), 0))) {
        if (np->seat_swap_respond) np->seat_swap_respond(ctx, 0);
        // Starts the refusal period of 30 seconds. It applies to requests from anyone, not just
        // this sender.
        s_swap_decline_until = ImGui::GetTime() + 30;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Finds the view whose range holds the wire number: base 0 with 4 seats covers 0 to 3. An empty
// seat is found too, so callers that care must ask for occupied_out. Both outputs may be null and
// are set to false on a miss. The pointer leads into the caller's rows and lasts as long as they
// do.
const OstrelLauncherCNetplayMember* lobby_seat_lookup(const LobbySeatView* views, int nviews, int wire,
                                                      bool* occupied_out, bool* spectator_out)
{
    for (int i = 0; views && i < nviews; ++i) {
        const LobbySeatView& v = views[i];
        if (wire >= v.wire_base && wire < v.wire_base + v.n) {
            if (occupied_out) *occupied_out = v.occupied[wire - v.wire_base];
            if (spectator_out) *spectator_out = v.spectator;
            return &v.rows[wire - v.wire_base];
        }
    }
    if (occupied_out) *occupied_out = false;
    if (spectator_out) *spectator_out = false;
    return nullptr;
}

// Returns -1 if the profile is not "psx", 0 for no usable card and 1 for a card in slot 1. Callers
// rely on the difference: -1 hides the card controls, 0 shows them without a card.
int np_local_memcard_has_card(const LauncherModel* m)
{
    if (!m || !is_psx(m)) return -1;
    if (!m->s.memcard_enabled[0]) return 0;
    // Just a file that was inspected and found invalid counts as missing. An empty path or one not
    // yet inspected still counts as a card.
    if (m->s.memcard_path[0][0] && m->memcard_inspected[0] && !m->memcard_valid[0]) return 0;
    return 1;
}

// Carries out the drop of seat f on seat w, which lies in view. It tries a host move, then a move
// to an empty seat, then a swap request, and writes a refusal to netplay_status. The seats are not
// changed here; the next snapshot shows the result.
void lobby_drop(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np, const LobbySeatView* views, int nviews,
                const LobbySeatView& view, int w, int f, bool is_host)
{
    // Dropping a row on itself is no move and passes without a message.
    if (!m || !np || f == w) return;
    bool src_spectator = false, target_occ = false;
    const OstrelLauncherCNetplayMember* S = lobby_seat_lookup(views, nviews, f, nullptr, &src_spectator);
    if (!S) return;
    const OstrelLauncherCNetplayMember* T = lobby_seat_lookup(views, nviews, w, &target_occ, nullptr);
    void* ctx = np->ctx;
    const bool local = S->is_local != 0;
    // True if either end is a spectator seat. That includes a shift within the spectator table,
    // not only a change between the tables.
    const bool crosses = src_spectator || view.spectator;
    const bool can_spectate = np->host_can_spectate && np->host_can_spectate(ctx) != 0;
    // The host's own row goes through move_member just when spectator seats are involved and the
    // service allows a spectating host. Otherwise the host is treated like any player moving
    // themselves.
    const bool host_spectate_ok = is_host && local && crosses && can_spectate;
    // Seat number as the user sees it, counted from 1 within the table: wire 10 with base 8 is 3.
    const int seat = w - view.wire_base + 1;
    if (is_host && np->move_member && (!local || host_spectate_ok)) {
        if (np->move_member(ctx, f, w) != 0)
            snprintf(m->netplay_status, sizeof m->netplay_status, "Could not move %s to %s%d.", S->display_name,
                     view.label, seat);
        // Final even when the move was refused: a failed host move must not turn into a swap
        // request.
        return;
    }
    // From here on the drag concerns one's own seat. Someone else's row gets this far when the
    // user is not host or the service cannot move members.
    if (!local) return;
    if (crosses) {
        // The host into the spectator table: dropped on a spectator row, or
        // a spectating guest dropped on the host's seat.
        const bool host_to_spectators = (S->is_host && view.spectator) || (src_spectator && target_occ && T && T->is_host);
        // Stopped before any request goes out. A swap counts too, since a guest who trades seats
        // with the host would also put the host among the spectators.
        if (host_to_spectators && !can_spectate) {
            snprintf(m->netplay_status, sizeof m->netplay_status, "%s",
                     "This room cannot run the match with the host in the spectator table.");
            return;
        }
    }
    // An empty seat can be taken directly, though the host may refuse it; an occupied one needs
    // the consent of whoever sits there.
    if (!target_occ) {
        const int rc = np->seat_move_self ? np->seat_move_self(ctx, w) : -1;
        if (rc != 0)
            snprintf(m->netplay_status, sizeof m->netplay_status, "Could not move to %s%d (seat refused by the host).",
                     view.label, seat);
    } else if (!np->seat_swap_request) {
        snprintf(m->netplay_status, sizeof m->netplay_status, "%s%d is taken.", view.label, seat);
    } else if (np->seat_swap_request(ctx, w) != 0) {
        snprintf(m->netplay_status, sizeof m->netplay_status, "Could not ask %s to swap seats.",
                 T ? T->display_name : "");
    }
}

// Runs the lobby for one frame in a fixed order: service upkeep and reports first, then a check
// that we are still seated, then the snapshot and the drawing based on it. The early returns leave
// no container open.
void draw_lobby(LauncherModel* m, const LauncherTheme& th, int)
{
    // Entering the lobby view (it was not drawn last frame) asks the host's
    // settings dialog to take the service's values again.
    static int s_last_frame = -10;
    const int frame = ImGui::GetFrameCount();
    // In consecutive frames the difference is 1, so a larger one means the view was away. Starting
    // at -10 makes the very first draw count as an entry.
    if (frame - s_last_frame > 1) {
        g_lobby_settings_synced = false;
        lobby_rom_popup_rearm();
    }
    s_last_frame = frame;
    // Done ahead of the early returns, so that no positions from an earlier frame survive when the
    // lobby is not drawn.
    g_lobby_geometry = LobbyPageGeometry();
    g_lobby_geometry.drawn = true;
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np) {
        g_lobby_geometry.unavailable = true;
        draw_netplay_unavailable(th);
        return;
    }
    void* ctx = np->ctx;
    draw_netplay_view(m);
    // Pumped before the state is read below, so that this frame works with what the service has
    // after its upkeep.
    if (np->pump) np->pump(ctx);
    np_ingest_last_error(m, np);
    const int has_card = np_local_memcard_has_card(m);
    // Reports the card on every frame, so a change on the dashboard gets through. The share
    // argument is -1 here, neither the 0 nor the 1 that a click on the icon sends. Profiles other
    // than "psx" report nothing.
    if (np->memcard_offer_set && (has_card == 0 || has_card == 1)) np->memcard_offer_set(ctx, has_card, -1);
    // Tells the service whether this machine could start. If a cartridge library with a ready
    // callback exists, both it and the model must agree.
    if (np->local_launch_gate_set) {
        bool gate = launcher_model_can_launch(m);
        if (m->cartridge_library && m->cartridge_library->ready)
            gate = gate && m->cartridge_library->ready(m->cartridge_library->ctx) != 0;
        np->local_launch_gate_set(ctx, gate ? 1 : 0);
    }
    // Comes before the seat check, so a pending launch is attempted even in a frame where the seat
    // is already gone.
    if (np->launch_pending && np->launch_pending(ctx) != 0) np_try_launch(m);
    if (!np_lobby_seated(m, np)) {
        text_in(th.text_muted, "Leaving lobby\xE2\x80\xA6");
        return;
    }
    LobbySnapshot s;
    np_lobby_snapshot(m, np, &s);
    const float W = ImGui::GetContentRegionAvail().x;
    // Two columns need 380 for the side, 20 for the gap and 520 for the seats, 920 in all before
    // scaling. With 1000 available the seats get 600.
    const bool two_col = W >= px(380) + px(20) + px(520);
    const float left_w = two_col ? W - px(380) - px(20) : W;
    const bool tabbed = m->cartridge_library && m->cartridge_library->tabbed_room != 0;
    // One column: the seats take their own height and the chat follows.
    if (two_col) {
        if (begin_container("lobby_seats", ImVec2(left_w, 0), false, 0)) {
            if (!tabbed) draw_cartridge_library(m, true, false);
            draw_lobby_seats(m, th, np, s);
        }
        // Called whether or not begin_container returned true; the result only tells if the
        // content should be drawn.
        end_container();
        ImGui::SameLine(0, px(20));
    } else {
        ImGui::BeginGroup();
        if (!tabbed) draw_cartridge_library(m, true, false);
        draw_lobby_seats(m, th, np, s);
        ImGui::EndGroup();
        ImGui::Dummy(ImVec2(0, px(12)));
    }
    // Next to the seats the side panel gets a height of 0, leaving it to the container. Below them
    // it needs a fixed one, larger when it holds tabs.
    const ImVec2 side = two_col ? ImVec2(px(380), 0) : ImVec2(W, tabbed ? px(520) : px(320));
    if (begin_container("lobby_side", side, false, 0)) {
        if (tabbed)
            draw_lobby_side_tabs(m, th, np);
        else
            draw_lobby_chat(m, th, np, false);
    }
    end_container();
    // The popups are drawn last and outside both containers, so they appear in either layout and
    // do not depend on a container being visible.
    draw_lobby_settings_popup(m, th, np, s);
    incoming_swap(th, np, s);
    draw_lobby_game_rom_popup(m, th, s);
    draw_lobby_mods_popup(m, th, np, s.is_host);
    // While this call is skipped the set of missing files is not compared either. Files that go
    // missing while the host picks mods are therefore noticed once the mods dialog is closed, and
    // the files dialog opens then.
    if (!m->netplay_lobby_mods_open && !s.local_rom_missing) draw_lobby_mod_files_popup(m, th, np, s.is_host);
}
