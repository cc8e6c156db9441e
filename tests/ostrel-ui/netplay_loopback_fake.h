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

}  // namespace np_fake
