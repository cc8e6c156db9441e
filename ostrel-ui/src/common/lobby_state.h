#pragma once
// The netplay lobby as one flat picture per frame, built from the host's
// netplay service table: seats, spectators, readiness and the start rule.
#include <string>
#include <vector>

#include "ostrel_launcher_c.h"

struct LauncherModel;

// A file a lobby mod needs that this machine has not selected yet.
struct LobbyMissingFile {
    std::string package_id, feature_id, mod_name;
    OstrelLauncherCModResource resource;
};

struct LobbySnapshot {
    OstrelLauncherCNetplayMember slots[8];
    bool occupied[8];
    OstrelLauncherCNetplayMember specs[4];
    bool spec_occupied[4];
    int max_slots, spectator_seats, spectator_base, seated_players, peers_not_ready;
    char not_ready_names[160];
    int peers_missing_files;
    char missing_files_names[256];
    int local_missing_files;
    char local_missing_labels[160];
    bool local_rom_missing, is_host, link_kind;
};

const OstrelLauncherCNetplayCallbacks* np_cb(const LauncherModel* m);
// Whether the service seats the local player in a lobby (the local-room
// flag when it does not say).
bool np_lobby_seated(const LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np);
// Leaves the lobby and goes back to the netplay page, which lists again.
void np_lobby_leave(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np);
// 1 LAN / Direct IP, 2 the online lobby server.
void np_enter_netplay(LauncherModel* m, int mode);
int np_game_max_players(const LauncherModel* m, bool lan_only);
int np_clamp_host_max_players(LauncherModel* m);
int np_automatch_state(const OstrelLauncherCNetplayCallbacks* np);
// The host's Play: match settings from the largest peer round trip, then
// the start request. True when the service accepted it.
bool np_lobby_start(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np);
void np_lobby_snapshot(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np, LobbySnapshot* s);
bool np_lobby_can_start(const LobbySnapshot* s);
int np_lobby_max_peer_rtt_ms(const LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np);
// A seat row dropped on another seat (wire slots): the host's move, with
// the failure in the model's netplay status. True when the service moved it.
bool np_lobby_drop_seat(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np, const LobbySnapshot* s,
                        int from_wire, int to_wire, const char* table_label, int seat_number);
// Whether missing lobby mods can be fetched from the host; a service that
// does not say refuses.
bool np_lobby_mods_can_download(const OstrelLauncherCNetplayCallbacks* np);

// The labels of the files a member lacks, from the member's
// "package/feature;..." list: the required resources' labels (the feature
// id when it has none), each once, joined with ", ".
std::string lobby_files_labels(const LauncherModel* m, const char* pairs);
// The required files of the lobby's installed mods that this machine has
// not verified, one per label, in lobby mod, feature and resource order.
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* m,
                                                        const OstrelLauncherCNetplayCallbacks* np);

// The provider's last error (or a general text) into the model's mod status.
void mod_note_error(LauncherModel* m);
// Commits the lobby's mod set for this game image: false only when the
// provider refused it (the reason is in the netplay status).
bool mod_commit_netplay_launch(LauncherModel* m);
// Takes the service's pending launch into the settings and ends the
// launcher with the launch action. A refused mod commit is not tried again
// every frame: it waits for np_launch_retry (a new Play, changed mods).
void np_try_launch(LauncherModel* m);
void np_launch_retry();
// Told of every launch np_try_launch takes (the test script logs it).
void np_set_launch_note(void (*note)(const OstrelLauncherCNetplayLaunch* launch));
