#pragma once
// The lobby client's interface as the rest of the program sees it. This
// build has no lobby client: every entry gives the answer of "no lobby".
// Lobby URLs: a URL that carries credentials must be a wss:// one, so user
// names and passwords never travel in plain text; the shell never stores
// or prints credentials.
#include <cstddef>
#include <cstdint>

extern "C" {

struct PsxLobbyModPkg {
    char id[96];
    char ver[32];
    char name[64];
    char feats[384];
    int builtin;
    uint32_t size;
};

struct PsxLobbyJoinInfo {
    int ok;
    char lobby_id[40];
    uint32_t session_id;
    int local_slot;
    char host_endpoint[64], guest_endpoint[64], bind_hostport[64], peer_hostport[64];
    int player_count, max_slots, local_is_spectator, allow_spectators, max_spectators, spectator_count,
        spectator_slot_base, spectator_relay_base, host_spectates, transport_host, transport_ice, transport_ice_hub;
    char last_error[192];
};

struct PsxLobbyMatchCaps {
    int valid, aspect_num, aspect_den, turbo_loads, bios_hle, fast_boot, auto_skip_fmv, input_delay, input_prediction,
        force_input_relay, relay_host, relay_via_ice, force_turn, rollback, multitap_analog, guest_memcard,
        guest_memcard_active;
    char language[16];
    char session_bios[16];
    uint32_t session_bios_crc;
    char mod_plan_fp[72];
    int mod_count;
    PsxLobbyModPkg mods[12];
};

struct PsxLobbyTurnCredentials {
    int valid;
    char stun_host[128];
    int stun_port;
    char turn_host[128];
    int turn_port;
    char username[192];
    char password[128];
    uint32_t ttl_secs;
};

#define PSX_LOBBY_DEFAULT_URL "ws://127.0.0.1:8765"

// PSX_NET_LOBBY_URL when set, non-empty and acceptable, else the built-in
// endpoint; "" when the variable names a URL with credentials that is not
// a wss:// one (said once on stderr, without the URL).
const char* psx_lobby_default_url(void);
// The URL carries a user name or password before its host.
int psx_lobby_url_has_credentials(const char* url);
// Credentials may go to this URL: its scheme is wss.
int psx_lobby_url_allows_credentials(const char* url);

int psx_lobby_connect(const char* ws_url);
int psx_lobby_request_turn_credentials(void);
PsxLobbyTurnCredentials psx_lobby_turn_credentials(void);
PsxLobbyJoinInfo psx_lobby_join_info(void);
PsxLobbyMatchCaps psx_lobby_match_caps(void);
int psx_lobby_handoff_active(void);
int psx_lobby_settle_session_bios(char* out, size_t out_cap, uint32_t* out_crc, char* why, size_t why_cap);
int psx_lobby_replay_room(const char* record, char* why, size_t cap);
int psx_lobby_ingest_record(const char* record, char* why, size_t cap);
const char* psx_lobby_game_version(void);
int psx_lobby_spectator_slot_base(void);
int psx_lobby_seat_valid(int slot);
int psx_lobby_set_ready(int ready);
void psx_lobby_pump(void);
void psx_lobby_disconnect(void);
void psx_lobby_set_disc_fp(const char* fp);
void psx_lobby_set_last_error(const char* text);
void psx_lobby_clear_launch_pending(void);
}
