/*
 * Runs one text command against the netplay room and answers 1 for done, 0 for not yet and -1 for
 * refused or failed, so a caller can send a command again while it answers 0. Each call pumps the
 * netplay callbacks first, then matches the command by its prefix and acts through those callbacks
 * and the shared lobby helpers. Hosting or joining also sets the model's room fields, which later
 * commands such as chat rely on. Progress lines go to stderr.
 */
#include "launcher_netplay_script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher_model.h"
#include "launcher_netplay_ports.h"
#include "lobby_state.h"

namespace {

bool starts(const char* s, const char* p) { return strncmp(s, p, strlen(p)) == 0; }

// A base-10 number that uses the whole text.
bool whole_int(const char* s, long lo, long hi, int* out)
{
    // strtol clamps a number too big for long, so the range test refuses that as well. Text after
    // the digits fails too: "3x" is not 3. On failure *out is left alone.
    if (!s || !*s) return false;
    char* end = nullptr;
    const long v = strtol(s, &end, 10);
    if (*end || v < lo || v > hi) return false;
    *out = (int)v;
    return true;
}

// Used only in the [dbg] lines: 1 while the user has not chosen a manual input delay.
int auto_delay(const LauncherModel* m) { return m->netplay_manual_input_delay ? 0 : 1; }

}  // namespace

int np_debug_lan_command(LauncherModel* m, const char* command)
{
    const OstrelLauncherCNetplayCallbacks* np = np_cb(m);
    if (!np || !command) return -1;
    void* ctx = np->ctx;
    // Pumping comes before the seated test and the counts below, so they see what has just
    // arrived.
    if (np->pump) np->pump(ctx);
    const char* c = starts(command, "netplay:") ? command + 8 : command;
    int n = 0;
    const bool seated = np_lobby_seated(m, np);
    // Switching tabs needs the tabbed room layout but no seat in a lobby.
    if (starts(c, "panel=")) {
        if (!m->cartridge_library || !m->cartridge_library->tabbed_room) return -1;
        if (strcmp(c + 6, "cartridges") == 0) m->netplay_room_tab = 0;
        else if (strcmp(c + 6, "chat") == 0) m->netplay_room_tab = 1;
        else return -1;
        return 1;
    }
    if (starts(c, "chat=")) {
        if (!m->netplay_local_room || !np->chat_send) return -1;
        return np->chat_send(ctx, c + 5) == 0 ? 1 : -1;
    }
    if (starts(c, "wait-chat=")) {
        if (!whole_int(c + 10, 1, 64, &n) || !np->chat_count) return -1;
        return np->chat_count(ctx) >= n ? 1 : 0;
    }
    if (strcmp(c, "leave") == 0) {
        if (!seated) return -1;
        np_lobby_leave(m, np);
        return 1;
    }
    if (starts(c, "host=")) {
        const char* ep = c + 5;
        // The endpoint must be under 96 characters and its UDP port free before any lobby option
        // is touched.
        if (!np->create || !launcher_model_netplay_disc_ok(m) || strlen(ep) >= 96 ||
            !launcher_udp_port_available(launcher_endpoint_port(ep)))
            return -1;
        // Rollback, prediction and delay are handed over before create, so the room is made with
        // them already set.
        if (np->rollback_set) np->rollback_set(ctx, m->netplay_rollback);
        if (np->input_prediction_set) np->input_prediction_set(ctx, m->netplay_lobby_input_prediction);
        if (np->input_delay_set) np->input_delay_set(ctx, m->netplay_lobby_input_delay);
        const int max = np_clamp_host_max_players(m);
        if (np->create(ctx, "Native LAN check", ep, "", &m->s, 1, max) != 0) return -1;
        // The model is changed only after create succeeds, so a failed host leaves its room fields
        // as they were.
        np_enter_netplay(m, 1);
        m->netplay_local_room = 1;
        m->netplay_lan_only = 1;
        m->netplay_lobby_max_slots = max;
        snprintf(m->netplay_host_endpoint, sizeof m->netplay_host_endpoint, "%s", ep);
        fprintf(stderr, "[dbg] netplay-host seated=%d auto=%d\n", np->in_lobby ? np->in_lobby(ctx) : 0,
                auto_delay(m));
        return 1;
    }
    if (starts(c, "join=")) {
        const char* arg = c + 5;
        // The form is "join=ROOM,BIND", split at the first comma. The comma is required and ROOM
        // must not be empty, but BIND may be.
        const char* comma = strchr(arg, ',');
        if (!np->join || !launcher_model_netplay_disc_ok(m) || !comma) return -1;
        const std::string room(arg, (size_t)(comma - arg)), bind(comma + 1);
        if (room.empty() || room.size() >= 96 || bind.size() >= 64) return -1;
        if (np->join(ctx, ("lan:" + room).c_str(), "", bind.c_str()) != 0) return -1;
        np_enter_netplay(m, 1);
        m->netplay_local_room = 1;
        m->netplay_lan_only = 1;
        m->netplay_lobby_max_slots = np_game_max_players(m, true);
        snprintf(m->netplay_host_endpoint, sizeof m->netplay_host_endpoint, "%s", room.c_str());
        return 1;
    }
    if (starts(c, "wait-players=")) {
        if (!whole_int(c + 13, 2, 4, &n)) return -1;
        // The count must match exactly: "wait-players=2" keeps answering 0 with three members in
        // the room.
        return seated && np->member_count && np->member_count(ctx) == n ? 1 : 0;
    }
    if (starts(c, "wait-rtt=")) {
        if (!whole_int(c + 9, 0, 60000, &n)) return -1;
        if (!seated || !np->member_count || !np->member_get) return 0;
        // Starting at -1 means "wait-rtt=0" still needs a peer with a latency of 0 or more. The
        // highest peer decides: with peers at 12 and 30 ms, "wait-rtt=20" answers 1.
        int peers = 0, max = -1;
        const int count = np->member_count(ctx);
        for (int i = 0; i < count; ++i) {
            OstrelLauncherCNetplayMember mem;
            memset(&mem, 0, sizeof mem);
            // The local member is left out, so a host alone in the room has no peers and gets 0.
            if (!np->member_get(ctx, i, &mem) || mem.is_local) continue;
            ++peers;
            if (mem.latency_ms > max) max = mem.latency_ms;
        }
        if (peers == 0 || max < n) return 0;
        fprintf(stderr, "[dbg] netplay-room peers=%d rtt_ms=%d auto=%d delay=%d backend_delay=%d\n", peers, max,
                auto_delay(m), m->netplay_lobby_input_delay, np->input_delay_get ? np->input_delay_get(ctx) : -1);
        return 1;
    }
    if (strcmp(c, "play") == 0) {
        // Having no seat or a room that cannot start yet answers 0 and can be tried again; not
        // being the host is a refusal.
        if (!seated) return 0;
        LobbySnapshot s;
        np_lobby_snapshot(m, np, &s);
        if (!s.is_host) return -1;
        if (!np_lobby_can_start(&s)) return 0;
        // Read before the start call, so the log shows the round trip as it stood in the lobby.
        const int rtt = np_lobby_max_peer_rtt_ms(m, np);
        const bool ok = np_lobby_start(m, np);
        fprintf(stderr, "[dbg] netplay-start rtt_ms=%d auto=%d delay=%d backend_delay=%d rollback=%d\n", rtt,
                auto_delay(m), m->netplay_lobby_input_delay, np->input_delay_get ? np->input_delay_get(ctx) : -1,
                m->netplay_rollback ? 1 : 0);
        return ok ? 1 : -1;
    }
    if (strcmp(c, "wait-start") == 0) return 0;
    return -1;
}
