// Every slot of the service table is optional: a missing query reads as
// "no", a missing action does nothing. Texts from the service are copied
// with bounded formatting; names are cut on character boundaries so a
// shortened name never ends in half a UTF-8 sequence.
#include "netplay_service.h"

#include <stdio.h>
#include <string.h>

#include "launcher_model.h"
#include "launcher_moderation.h"
#include "launcher_support.h"
#include "lobby_state.h"
#include "netplay_network.h"

namespace {

// Carries the netplay pages' actions to the service and turns its answers into model state: status
// texts, dialog flags and the selected lobby. Refreshing lists lobbies, and np_join_selected then
// acts on the row the model has selected. Failures the service reports later arrive as short
// codes, which np_ingest_last_error takes one at a time, translates through two tables and the
// relay texts, and clears. np_push_blocks is meant to be called repeatedly, since it remembers
// between calls what the current connection has been told.
void status(LauncherModel* m, const char* text) { snprintf(m->netplay_status, sizeof m->netplay_status, "%s", text); }



}  // namespace

// Always leaves out terminated when cap is not 0; null text gives an empty string.
void np_copy_utf8(char* out, size_t cap, const char* text)
{
    if (!out || cap == 0) return;
    if (!text) {
        out[0] = 0;
        return;
    }
    size_t n = strnlen(text, cap);
    if (n >= cap) {
        // With cap 4 and "ab" plus a two-byte character, n starts at 3, on that character's second
        // byte. It steps back to 2, and only "ab" is copied.
        n = cap - 1;
        // Step back over continuation bytes to the start of the cut character.
        if (((unsigned char)text[n] & 0xC0) == 0x80)
            while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
    }
    memcpy(out, text, n);
    out[n] = 0;
}

bool np_account_signed_in(const LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    return np && np->account_state && np->account_state(np->ctx) == OSTREL_LAUNCHER_ACCOUNT_SIGNED_IN;
}

// Needs a way to read the state and to begin a login as well as the service's own yes, so no
// sign-in is offered that could not be started or followed.
bool np_account_offered(const LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    return np && np->account_state && np->account_login_begin && np->account_available &&
           np->account_available(np->ctx) != 0;
}

// A signed-in account's handle goes before the typed name. The result points into the service's or
// the model's storage, so a caller that keeps it must copy it, as np_open_name_modal does.
const char* np_effective_name(const LauncherModel* m)
{
    if (!m) return "";
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (np && np->account_handle && np_account_signed_in(m)) {
        const char* h = np->account_handle(np->ctx);
        if (h && h[0]) return h;
    }
    return m->s.netplay_player_name;
}

void np_open_name_modal(LauncherModel* m)
{
    if (!m) return;
    np_copy_utf8(m->netplay_name_edit, sizeof m->netplay_name_edit, np_effective_name(m));
    m->netplay_name_error[0] = 0;
    m->netplay_name_modal_open = 1;
}

// An empty or null name is not refused here; callers that need a name must test for that
// themselves.
bool np_name_refused(const LauncherModel* m, const char* name)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    return np && np->name_rejected && name && name[0] && np->name_rejected(np->ctx, name) != 0;
}

void np_connect_and_list(LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np) return;
    void* ctx = np->ctx;
    // Given before connect, so the name is already set when the connection begins.
    if (np->set_player_name && m->s.netplay_player_name[0]) np->set_player_name(ctx, m->s.netplay_player_name);
    const bool already = np->connected && np->connected(ctx) != 0;
    const bool busy = np->connecting && np->connecting(ctx) != 0;
    // An attempt still under way is not started a second time. The list request below goes out in
    // every case, connected or not.
    if (!already && !busy && np->connect) np->connect(ctx);
    if (np->request_list) np->request_list(ctx);
    m->netplay_list_fresh = 1;
    if (!already) status(m, "Connecting to lobby server\xE2\x80\xA6");
}

// Mode 1 narrows the scope to the LAN before it asks for the list and opens no server connection;
// other modes go through np_connect_and_list.
void np_refresh_lobby_list(LauncherModel* m)
{
    if (!m) return;
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (m->netplay_mode == 1) {
        if (np && np->list_scope_set) np->list_scope_set(np->ctx, OSTREL_LAUNCHER_LIST_SCOPE_LAN);
        if (np && np->request_list) np->request_list(np->ctx);
        m->netplay_list_fresh = 1;
        m->netplay_status[0] = 0;
    } else {
        np_connect_and_list(m);
    }
    // The selection is a list index, and a new list may hold another lobby at that index.
    m->netplay_selected_lobby = -1;
}

void np_join_selected(LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np) return;
    if (m->netplay_selected_lobby < 0) {
        status(m, "Select a lobby from the server list.");
        return;
    }
    OstrelLauncherCNetplayLobby lobby;
    memset(&lobby, 0, sizeof lobby);
    // The row is fetched again at the moment of joining, because the list may have changed since
    // it was selected.
    if (!np->list_get || !np->list_get(np->ctx, m->netplay_selected_lobby, &lobby)) {
        status(m, "Selected lobby is no longer available.");
        return;
    }
    lobby.lobby_id[sizeof lobby.lobby_id - 1] = 0;
    // Ends here with an emptied password field and the dialog open; no join is sent from this
    // path.
    if (lobby.has_password) {
        m->netplay_password[0] = 0;
        m->netplay_password_modal_open = 1;
        return;
    }
    if (!np->join) return;
    char bind[64];
    // The helper has already written the reason to the status line.
    if (!np_prepare_guest_bind(bind, sizeof bind, m->netplay_status, sizeof m->netplay_status)) return;
    const int r = np->join(np->ctx, lobby.lobby_id, "", bind);
    if (r == 0) {
        // A "lan:" id carries the host's endpoint after its prefix: "lan:host:7778" stores
        // "host:7778". For other ids the endpoint is emptied, so none is left from an earlier
        // room.
        const bool lan = strncmp(lobby.lobby_id, "lan:", 4) == 0;
        m->netplay_local_room = lan ? 1 : 0;
        snprintf(m->netplay_host_endpoint, sizeof m->netplay_host_endpoint, "%.35s", lan ? lobby.lobby_id + 4 : "");
        // A seat count below 2 is taken as not given, and the game's own limit for this kind of
        // lobby is used.
        m->netplay_lobby_max_slots = lobby.max_slots >= 2 ? lobby.max_slots : np_game_max_players(m, lan);
    } else if (r == -3) {
        status(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    } else {
        status(m, "Could not join lobby.");
    }
}

// Null means the code is not a relay error, and np_ingest_last_error goes on to its next table.
// ice_mode changes only the text for "relay_unavailable".
const char* launcher_model_relay_error_text(const char* err, bool ice_mode)
{
    if (!err || !err[0]) return nullptr;
    if (strcmp(err, "ice_not_connected") == 0)
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
               "host.";
    if (strcmp(err, "host_relay_unproven") == 0)
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to "
               "show connected, then press Play again.";
    if (strcmp(err, "host_relay_spectators") == 0)
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    if (strcmp(err, "relay_unavailable") == 0)
        return ice_mode ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each "
                          "seat to show connected and remove any spectators."
                        : "Couldn't start through the host. A guest can't reach your port, or no public endpoint "
                          "was found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}

namespace {

// Both strings are literals, so find can return a text that stays valid after the call.
struct ErrorText {
    const char* code;
    const char* text;
};

// In the order they are matched; the relay codes come between the two halves.
const ErrorText kBefore[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
};
const ErrorText kAfter[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy ostrel-net-server main."},
    {"connect_timeout_ice",
     "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

// Compares whole codes and returns null when no row matches, which lets the caller chain several
// lookups.
const char* find(const ErrorText* rows, size_t n, const char* code)
{
    for (size_t i = 0; i < n; ++i)
        if (strcmp(rows[i].code, code) == 0) return rows[i].text;
    return nullptr;
}

}  // namespace

void np_ingest_last_error(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np)
{
    if (!m || !np || !np->last_error) return;
    const char* got = np->last_error(np->ctx);
    if (!got || !got[0]) return;
    char err[128];
    // Copied before the other service calls below, as the text belongs to the service; codes over
    // 127 characters are cut.
    snprintf(err, sizeof err, "%s", got);
    const char* text = nullptr;
    if (strcmp(err, "name_rejected") == 0) {
        snprintf(m->netplay_name_error, sizeof m->netplay_name_error, "%s",
                 "That name can't be used. Please pick another one.");
        // np_connect_and_list sends only a non-empty name, so emptying it keeps the refused one
        // from being sent again.
        m->s.netplay_player_name[0] = 0;
        m->netplay_name_prompted = 1;
        m->netplay_name_modal_open = 1;
    } else if (strcmp(err, "lobby_name_rejected") == 0) {
        snprintf(m->netplay_host_name_error, sizeof m->netplay_host_name_error, "%s",
                 "That lobby name can't be used. Please rename the lobby.");
        m->netplay_host_modal_open = 1;
    } else if ((text = find(kBefore, sizeof kBefore / sizeof kBefore[0], err)) ||
               (text = launcher_model_relay_error_text(err, np->relay_via_ice_get && np->relay_via_ice_get(np->ctx))) ||
               (text = find(kAfter, sizeof kAfter / sizeof kAfter[0], err))) {
        status(m, text);
    } else if (strcmp(err, "cooldown") == 0) {
        const char* e = np->automatch_error ? np->automatch_error(np->ctx) : nullptr;
        snprintf(m->netplay_status, sizeof m->netplay_status, "Matchmaking: %s",
                 e && e[0] ? e : "Cooldown For Declining");
    } else {
        // An unknown code is shown as it came, so it can still be reported.
        snprintf(m->netplay_status, sizeof m->netplay_status, "Lobby error: %s", err);
    }
    // Done last and for every branch; otherwise the next call would take the same error again and
    // reopen a dialog the player has closed.
    if (np->clear_last_error) np->clear_last_error(np->ctx);
}

namespace {
// Holds the list last sent. It outlives a connection, so it says nothing about what a new
// connection knows; the flag below does.
char s_last_blocks[10496];
bool s_blocks_sent_on_connection = false;
}  // namespace

void np_push_blocks(LauncherModel* m)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np || !np->set_blocks) return;
    char list[sizeof s_last_blocks];
    list[0] = 0;
    ostrel_moderation_blocked_list(list, sizeof list);
    const bool connected = np->connected && np->connected(np->ctx) != 0;
    // Sent once per connection and again on a change; between connections
    // there is nobody to tell.
    if (!connected) {
        // Makes the first call after a reconnect send the list even when it has not changed.
        s_blocks_sent_on_connection = false;
        return;
    }
    if (s_blocks_sent_on_connection && strcmp(list, s_last_blocks) == 0) return;
    s_blocks_sent_on_connection = true;
    snprintf(s_last_blocks, sizeof s_last_blocks, "%s", list);
    np->set_blocks(np->ctx, list);
}

// Sending, counting and reading must all be present, and the connection up, before chat counts as
// available.
bool np_server_chat_available(const OstrelLauncherCNetplayCallbacks* np)
{
    return np && np->server_chat_send && np->server_chat_count && np->server_chat_get && np->connected &&
           np->connected(np->ctx) != 0;
}

// False means out was not written, as when there is no mod provider. A provider that lacks the
// feature calls counts as having none and gives the vanilla text.
bool np_lobby_mods_summary(const LauncherModel* m, char* out, size_t cap)
{
    if (!m || !m->mods || !out || cap == 0) return false;
    const OstrelLauncherCModProvider* p = m->mods;
    const int n = p->feature_count && p->feature_get ? p->feature_count(p->ctx) : 0;
    int count = 0;
    char first[128] = "";
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f;
        memset(&f, 0, sizeof f);
        // Only features that are enabled and listed count, so the number can be lower than the
        // provider's own.
        if (!p->feature_get(p->ctx, i, &f) || !f.enabled || !launcher_mod_feature_listed(p, &f)) continue;
        // Only the first counted name is kept: three features starting with A give "Mods: A +2
        // more".
        if (count++ == 0) np_copy_utf8(first, sizeof first, f.name);
    }
    if (count == 0)
        snprintf(out, cap, "%s", "Mods: vanilla match");
    else if (count == 1)
        snprintf(out, cap, "Mods: %s", first);
    else
        snprintf(out, cap, "Mods: %s +%d more", first, count - 1);
    return true;
}
