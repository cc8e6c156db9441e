#pragma once
// The match the launcher's lobby set up, turned into the session's netplay
// configuration.
#include "netplay/netplay_config.h"
#include "ostrel_launcher_c.h"

// The number of seats a match has: the lobby's player count, else its
// seat limit, else fallback (each when at least 2), else 2; never fewer
// than local_slot + 1 nor 2, never more than cap.
int ae_np_session_slot_count(int player_count, int max_slots, int local_slot, int fallback, int cap);
// 1 only for a hosting machine whose lobby join record says it relays
// through the ICE hub.
int ae_np_launch_is_ice_hub(const OstrelLauncherCNetplayLaunch& launch);
// Fills cfg from the launch record and enables it; fields the record does
// not carry keep their values.
void launcher_netplay_fill(const OstrelLauncherCNetplayLaunch& launch, int game_players, PsxNetplayConfig& cfg);
