#pragma once
// A stand-in netplay service for the lobby tests: the lobby lives in a
// server thread behind a UDP socket on 127.0.0.1, and the service table
// asks it over that socket, as a real service asks its peers.
#include <string>
#include <vector>

#include "ostrel_launcher_c.h"

namespace np_fake {

struct Lobby {
    std::vector<OstrelLauncherCNetplayMember> members;
    int max_slots = 4, spectators = 0, spectator_base = 8, is_host = 1;
    int move_result = 0;
    int in_lobby = 1, start_result = 0;
    // The lobby list; a join of one of them seats the player.
    std::vector<OstrelLauncherCNetplayLobby> lobbies;
    // The lobby's mod set and its downloads; the slots exist only with
    // mod_slots set.
    bool mod_slots = false;
    std::vector<OstrelLauncherCNetplayLobbyMod> mods;
    int mods_missing = 0, xfer_progress = -1, download_result = 0;
    // Each mod's own download (0..99 in flight, -2 failed); the slot
    // exists only when the list is not empty.
    std::vector<int> progress_one;
    // The host's multitap analog switch; the slots exist only with
    // multitap_slots set.
    bool multitap_slots = false;
    int multitap_analog = 0;
};

// What the service was asked about the mod set.
struct ModCalls {
    int downloads = 0, push_caps = 0, multitap_sets = 0;
    std::vector<int> download_one;
};

// Starts the server with this lobby; the table is valid until stop().
const OstrelLauncherCNetplayCallbacks* start(const Lobby& lobby, bool with_can_download_slot);
void stop();
// Moves the server carried out, as (from, to) pairs.
std::vector<std::pair<int, int>> moves();
// Start requests the server received.
int starts();
// The lobby id and bind address of each join the server received.
std::vector<std::pair<std::string, std::string>> joins();
ModCalls mod_calls();
int multitap_analog();

}  // namespace np_fake
