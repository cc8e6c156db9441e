#include "lobby_state.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "launcher_model.h"

const OstrelLauncherCNetplayCallbacks* np_cb(const LauncherModel* m)
{
    return m && m->netplay_supported ? m->netplay : nullptr;
}

static void append(char* buf, size_t cap, const char* text)
{
    const size_t n = strnlen(buf, cap);
    if (n + 1 >= cap) return;
    // An entry that does not fit is cut at the buffer's end.
    if (snprintf(buf + n, cap - n, "%s%s", n ? ", " : "", text) < 0) buf[n] = 0;
}

void np_lobby_snapshot(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np, LobbySnapshot* s)
{
    if (!s) return;
    memset(s, 0, sizeof *s);
    if (!m || !np) return;
    void* ctx = np->ctx;
    s->is_host = np->is_host && np->is_host(ctx) != 0;
    const int n = np->member_count ? np->member_count(ctx) : 0;
    int ms = np->lobby_max_slots ? np->lobby_max_slots(ctx) : 0;
    if (ms > 1) m->netplay_lobby_max_slots = ms;
    if (ms < 2)
        ms = m->netplay_lobby_max_slots > 0 ? m->netplay_lobby_max_slots
                                            : launcher_model_netplay_room_max_players(m, m->netplay_local_room);
    s->max_slots = std::clamp(ms, 2, 8);
    if (np->lobby_allow_spectators && np->lobby_allow_spectators(ctx) != 0) {
        if (np->lobby_max_spectators) s->spectator_seats = std::min(np->lobby_max_spectators(ctx), 4);
        if (np->spectator_slot) s->spectator_base = np->spectator_slot(ctx, 0);
        if (s->spectator_base < 1 || s->spectator_seats < 0) s->spectator_seats = 0;
    }
    for (int i = 0; i < n && np->member_get; ++i) {
        OstrelLauncherCNetplayMember mem;
        memset(&mem, 0, sizeof mem);
        if (!np->member_get(ctx, i, &mem)) continue;
        mem.display_name[sizeof mem.display_name - 1] = 0;
        mem.mod_files_what[sizeof mem.mod_files_what - 1] = 0;
        if (mem.is_spectator) {
            const int k = s->spectator_seats ? mem.slot - s->spectator_base : -1;
            if (k >= 0 && k < s->spectator_seats) {
                s->specs[k] = mem;
                s->spec_occupied[k] = mem.display_name[0] != 0;
            }
        } else if (mem.slot >= 0 && mem.slot < 8) {
            s->slots[mem.slot] = mem;
            s->occupied[mem.slot] = mem.display_name[0] != 0;
        }
    }
    for (int i = 0; i < s->max_slots; ++i) {
        if (!s->occupied[i]) continue;
        ++s->seated_players;
        const OstrelLauncherCNetplayMember& p = s->slots[i];
        if (p.is_host) continue;
        if (p.mod_readiness_valid && !p.is_local && p.mods_missing == 0 && p.mod_files_missing > 0) {
            ++s->peers_missing_files;
            char entry[256];
            snprintf(entry, sizeof entry, "%s (%s)", p.display_name, p.mod_files_what);
            append(s->missing_files_names, sizeof s->missing_files_names, entry);
        }
        if (!p.ready || (p.mod_readiness_valid && p.mods_missing > 0)) {
            ++s->peers_not_ready;
            append(s->not_ready_names, sizeof s->not_ready_names, p.display_name);
        }
    }
    s->local_rom_missing = !launcher_model_can_launch(m);
    s->link_kind = false;
}

bool np_lobby_can_start(const LobbySnapshot* s)
{
    return s && s->seated_players >= 2 && !s->local_rom_missing && s->peers_not_ready == 0 &&
           s->peers_missing_files == 0 && s->local_missing_files == 0;
}

int np_lobby_max_peer_rtt_ms(const LauncherModel*, const OstrelLauncherCNetplayCallbacks* np)
{
    if (!np || !np->member_count || !np->member_get) return 0;
    int best = 0;
    const int n = np->member_count(np->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCNetplayMember mem;
        memset(&mem, 0, sizeof mem);
        if (np->member_get(np->ctx, i, &mem) && !mem.is_local) best = std::max(best, mem.latency_ms);
    }
    return best;
}

bool np_lobby_drop_seat(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np, const LobbySnapshot* s,
                        int from_wire, int to_wire, const char* table_label, int seat_number)
{
    if (!m || !np || !s || !s->is_host || !np->move_member || from_wire == to_wire) return false;
    if (np->move_member(np->ctx, from_wire, to_wire) == 0) return true;
    const char* name = "";
    for (int i = 0; i < 8; ++i)
        if (s->occupied[i] && s->slots[i].slot == from_wire) name = s->slots[i].display_name;
    for (int k = 0; k < s->spectator_seats; ++k)
        if (s->spec_occupied[k] && s->specs[k].slot == from_wire) name = s->specs[k].display_name;
    snprintf(m->netplay_status, sizeof m->netplay_status, "Could not move %s to %s%d.", name,
             table_label ? table_label : "P", seat_number);
    return false;
}

bool np_lobby_mods_can_download(const OstrelLauncherCNetplayCallbacks* np)
{
    return np && np->lobby_mods_can_download && np->lobby_mods_can_download(np->ctx) != 0;
}
