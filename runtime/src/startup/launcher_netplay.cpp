/*
 * Turns the match the lobby agreed on into the session's netplay configuration. Numbers pass a
 * range check that leaves the earlier cfg value standing and prints a line to stderr, while flags
 * become plain nonzero tests. The seat count is worked out after the player count and local slot
 * have been checked, because it reads them back from cfg.
 */
#include "launcher_netplay.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "netplay/psx_lobby.h"

// The cap is applied last, so it beats even local_slot + 1: no player count, a seat limit of 4,
// local slot 0 and cap 3 give 3.
int ae_np_session_slot_count(int player_count, int max_slots, int local_slot, int fallback, int cap)
{
    int n = player_count >= 2 ? player_count : max_slots >= 2 ? max_slots : fallback >= 2 ? fallback : 2;
    n = std::max({n, local_slot + 1, 2});
    return std::min(n, cap);
}

int ae_np_launch_is_ice_hub(const OstrelLauncherCNetplayLaunch& launch)
{
    // A machine that is not hosting answers 0 without asking for the lobby's join record.
    if (!launch.transport_host) return 0;
    const PsxLobbyJoinInfo info = psx_lobby_join_info();
    return info.ok && info.transport_ice_hub ? 1 : 0;
}

namespace {

// The record's text may lack its terminator; the copy is always cut.
void copy_hostport(char (&dst)[64], const char (&src)[64])
{
    // Stopping at 63 bytes leaves room for the terminator in the 64-byte copy.
    const size_t n = strnlen(src, sizeof src - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// The record's numbers come partly from the lobby server, so each must lie
// where its command-line or environment twin must; a stray one keeps the
// field's value, as a stray PSX_NET_* does.
void take_ranged(const char* name, int64_t value, int64_t lo, int64_t hi, int& field)
{
    // The value is compared at 64 bits before it is narrowed, so a huge number cannot wrap into
    // the allowed range.
    if (value >= lo && value <= hi)
        field = int(value);
    else
        std::fprintf(stderr,
                     "tarnwheel: launcher netplay %s wants a whole number from %lld to %lld, got %lld; keeping %d\n",
                     name, (long long)lo, (long long)hi, (long long)value, field);
}

}  // namespace

void launcher_netplay_fill(const OstrelLauncherCNetplayLaunch& launch, int game_players, PsxNetplayConfig& cfg)
{
    cfg.enabled = 1;
    take_ranged("local_slot", launch.local_slot, 0, 8, cfg.local_slot);
    take_ranged("spectator_wire_slot", launch.spectator_wire_slot, 0, 8, cfg.spectator_wire_slot);
    take_ranged("input_player", launch.input_player, -1, 8, cfg.input_player);
    cfg.session_id = launch.session_id;
    take_ranged("input_delay", launch.input_delay, 0, 60, cfg.input_delay);
    take_ranged("input_prediction", launch.input_prediction, 2, 16, cfg.input_prediction);
    // Nine slots at most (port_of_slot); 0 means the lobby gave none.
    take_ranged("player_count", launch.player_count, 0, 9, cfg.player_count);
    // Nine bits, one for each of slots 0 to 8.
    if (launch.occupied_mask <= 0x1FFu)
        cfg.occupied_mask = launch.occupied_mask;
    else
        std::fprintf(stderr,
                     "tarnwheel: launcher netplay occupied_mask wants bits of slots 0 to 8, got 0x%x; keeping 0x%x\n",
                     (unsigned)launch.occupied_mask, (unsigned)cfg.occupied_mask);
    cfg.spectator = launch.is_spectator != 0;
    cfg.force_input_relay = launch.force_input_relay != 0;
    cfg.transport_host = launch.transport_host != 0;
    cfg.force_turn = launch.force_turn != 0;
    cfg.rollback = launch.rollback != 0;
    cfg.guest_memcard = launch.guest_memcard != 0;
    cfg.host_spectates = launch.host_spectates != 0;
    cfg.port_map_valid = launch.slot_port_valid != 0;
    cfg.transport_ice_hub = ae_np_launch_is_ice_hub(launch);
    for (int i = 0; i < 9; ++i) {
        // Reset before the check, so a stray port leaves -1 and not a port from an earlier match.
        cfg.port_of_slot[i] = -1;
        if (cfg.port_map_valid) {
            char name[16];
            std::snprintf(name, sizeof name, "slot_port[%d]", i);
            take_ranged(name, launch.slot_port[i], -1, 65535, cfg.port_of_slot[i]);
        }
    }
    // max_slots arrives unchecked, but the cap bounds it.
    cfg.slot_count = ae_np_session_slot_count(cfg.player_count, launch.max_slots, cfg.local_slot, game_players,
                                              cfg.host_spectates ? 3 : 2);
    // Must follow the seat count: filling in a zero player count earlier would hide the lobby's
    // seat limit from it.
    if (cfg.player_count < 1) cfg.player_count = cfg.slot_count;
    copy_hostport(cfg.bind_hostport, launch.bind_hostport);
    copy_hostport(cfg.peer_hostport, launch.peer_hostport);
}
