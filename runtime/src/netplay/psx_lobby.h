/*
 * Callers poll this interface from plain C-linkage functions, with no callbacks: state comes back
 * as counts, flags and fixed-size records. Lists are read as a count followed by a get for each
 * index, while offers, join info and match settings are returned whole by value. Most records hold
 * their text in their own arrays, so a copy stands alone and needs no freeing. A record with a
 * valid or ok field means nothing until that field is non-zero.
 */
#pragma once
// The lobby client's interface as the rest of the program sees it. This
// build has no lobby client: every entry gives the answer of "no lobby".
// Lobby URLs: a URL that carries credentials must be a wss:// one, so user
// names and passwords never travel in plain text; the shell never stores
// or prints credentials.
#include <cstddef>
#include <cstdint>

extern "C" {

// One mod package, 584 bytes with 4-byte ints. Arrays of 12 sit inside the match settings, the mod
// offer and each member, so a larger field here grows all three twelvefold.
struct PsxLobbyModPkg {
    char id[96];
    char ver[32];
    char name[64];
    char feats[384];
    int builtin;
    uint32_t size;
};

// What a session start needs to know about the room. A zeroed record means no join, although its
// slot and session id then look like ordinary values.
struct PsxLobbyJoinInfo {
    int ok;
    char lobby_id[40];
    uint32_t session_id;
    int local_slot;
    // The same 64 bytes as the host:port fields of PsxNetplayConfig, which
    // psx_netplay_copy_hostport cuts to 63 characters. Longer fields here would lose their end in
    // that copy.
    char host_endpoint[64], guest_endpoint[64], bind_hostport[64], peer_hostport[64];
    int player_count, max_slots, local_is_spectator, allow_spectators, max_spectators, spectator_count,
        spectator_slot_base, spectator_relay_base, host_spectates, transport_host, transport_ice, transport_ice_hub;
    char last_error[192];
};

// The match settings, returned by value at about 7 KB, nearly all of it the mods array. Keep that
// in mind before holding several on a small stack.
struct PsxLobbyMatchCaps {
    int valid, aspect_num, aspect_den, turbo_loads, bios_hle, fast_boot, auto_skip_fmv, input_delay, input_prediction,
        force_input_relay, relay_host, relay_via_ice, force_turn, rollback, multitap_analog, guest_memcard,
        guest_memcard_active;
    char language[16];
    // Wide enough for the word psx_lobby_settle_session_bios writes: "openbios" takes 9 of the 16
    // bytes.
    char session_bios[16];
    uint32_t session_bios_crc;
    char mod_plan_fp[72];
    // Must stay within 0 to 12, the size of the array below, since nothing in the record itself
    // enforces it.
    int mod_count;
    PsxLobbyModPkg mods[12];
};

// Holds the TURN password in plain text, so neither the record nor a dump of it belongs in a log
// or a saved file.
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

// Only the first count entries of pkgs carry meaning, and count may not pass 12.
struct PsxLobbyModOffer {
    int valid;
    int count;
    PsxLobbyModPkg pkgs[12];
};

// Carries the same choices as a NetplayBiosSeat, where a retail_crc of 0 stands for no retail
// image. PsxLobbyMember repeats them for each player under bios_ names.
struct PsxLobbyBiosOffer {
    int valid, can_openbios, can_scph1001, prefer_openbios;
    uint32_t retail_crc;
};

struct PsxLobbyMemcardOffer {
    int valid, has_card, share;
};

struct PsxLobbyRow {
    char lobby_id[40];
    char name[64], game_name[64], game_version[64];
    int player_count, max_slots, has_password;
    char host_endpoint[64];
    // Room for four addresses of up to 63 characters. A loop driven by lan_count must not go past
    // index 3.
    char lan_endpoints[4][64];
    int lan_count, latency_ms;
    char host_country[4];
    int allow_spectators, max_spectators, spectator_count;
};

struct PsxLobbyOnlinePlayer {
    char player_id[40];
    char display_name[64];
    char country[4];
    char lobby_id[40];
    char lobby_name[64];
    int hosting;
    char tag[12];
    char game_name[64];
    char account[40];
};

// One person in the room. The BIOS, memory card and mod groups each have their own valid flag,
// because zeros alone would read as a real answer of "no".
struct PsxLobbyMember {
    int slot;
    char player_id[40];
    char display_name[64];
    int ready, is_spectator;
    int bios_offer_valid, bios_can_openbios, bios_can_scph1001, bios_prefer_openbios;
    uint32_t bios_retail_crc;
    int memcard_offer_valid, memcard_has_card, memcard_share;
    // Three characters and the terminator at most.
    char country[4];
    char account[40];
    char path[8];
    int path_fresh;
    int mod_offer_valid, mod_count;
    PsxLobbyModPkg mods[12];
};

// A message keeps at most 255 bytes of text. Anything longer has to be cut or split before it is
// stored here.
struct PsxLobbyChatMsg {
    char player_id[40];
    char from[64];
    char text[256];
    char mid[40];
    char account[40];
    int is_local, is_system;
    uint32_t seq;
};

struct PsxLobbyRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char game_version[64];
    int max_slots;
};

struct PsxLobbyAutomatchFound {
    char opponent[64], opponent_username[64];
    char opponent_country[4];
    char ruleset_id[48];
    char ruleset_label[64];
    int est_rtt_ms, accept_secs;
};

// An entry of the array the caller passes to psx_lobby_ice_take_hub. It ties a lobby slot to a
// player and a connection.
struct PsxLobbyIceSeat {
    int lobby_slot;
    char player_id[40];
    void* connection;  // the netplay library's handle
};

// A loopback address with the plain ws scheme, so psx_lobby_url_allows_credentials answers 0 for
// it.
#define PSX_LOBBY_DEFAULT_URL "ws://127.0.0.1:8765"

// PSX_NET_LOBBY_URL when set, non-empty and acceptable, else the built-in
// endpoint; "" when the variable names a URL with credentials that is not
// a wss:// one (said once on stderr, without the URL).
const char* psx_lobby_default_url(void);
// The URL carries a user name or password before its host.
int psx_lobby_url_has_credentials(const char* url);
// Credentials may go to this URL: its scheme is wss.
int psx_lobby_url_allows_credentials(const char* url);

// Every entry below gives the answer of a build without a lobby client:
// nothing is connected, listed or held, requests fail with -1, and
// getters leave the caller's records untouched.
int psx_lobby_connect(const char* ws_url);
int psx_lobby_request_turn_credentials(void);
PsxLobbyTurnCredentials psx_lobby_turn_credentials(void);
PsxLobbyJoinInfo psx_lobby_join_info(void);
PsxLobbyMatchCaps psx_lobby_match_caps(void);
PsxLobbyModOffer psx_lobby_mod_offer(void);
PsxLobbyBiosOffer psx_lobby_bios_offer(void);
PsxLobbyMemcardOffer psx_lobby_memcard_offer(void);
// Null here, so a caller has to check before using the agent.
void* psx_lobby_ice_take_guest_agent(void);
int psx_lobby_handoff_active(void);
// Returns 0 and writes "openbios" with a CRC of 0. It needs a non-null out of at least 9 bytes,
// otherwise it gives -1; out_crc and why may be null.
int psx_lobby_settle_session_bios(char* out, size_t out_cap, uint32_t* out_crc, char* why, size_t why_cap);
// On its -1 this puts a readable reason into why, as psx_lobby_ingest_record does. A null why or a
// cap of 0 skips the text.
int psx_lobby_replay_room(const char* record, char* why, size_t cap);
int psx_lobby_ingest_record(const char* record, char* why, size_t cap);
// Not a request that fails: 0 means no transfer has failed, and err becomes an empty string.
int psx_lobby_mod_xfer_failed(char* err, size_t cap);
int psx_lobby_json_str(const char* json, const char* key, char* out, size_t cap);
// The string getters from here to psx_lobby_automatch_error return literals, never null. Callers
// must not write to them or free them.
const char* psx_lobby_game_version(void);
const char* psx_lobby_display_name(void);
const char* psx_lobby_player_id(void);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_host_player_id(void);
const char* psx_lobby_ice_launch_error(void);
const char* psx_lobby_automatch_error(void);
int psx_lobby_spectator_slot_base(void);
// 1 for slots 0 to 7 and 0 for anything else, negative slots included. It checks the number only,
// not whether someone sits there.
int psx_lobby_seat_valid(int slot);

// Requests: -1.
int psx_lobby_create(const char* name, const char* password, const char* game_name, const char* game_version,
                     const char* player_name, const PsxLobbyMatchCaps* caps);
int psx_lobby_join(const char* lobby_id, const char* password, const char* player_name);
int psx_lobby_leave(void);
// Up to max entries belong to the caller's array, which stays as it was when the answer is -1.
int psx_lobby_ice_take_hub(PsxLobbyIceSeat* out, int max);
int psx_lobby_kick(int slot);
int psx_lobby_spectator_slot(int index);
int psx_lobby_local_wire_slot(void);
int psx_lobby_move_member(int from, int to);
int psx_lobby_mod_xfer_start(void);
int psx_lobby_mod_xfer_progress(void);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
int psx_lobby_member_latency_ms(int slot);
int psx_lobby_send_server_chat(const char* text);
int psx_lobby_send_signal(const char* type, int flag, const char* text);
int psx_lobby_set_ready(int ready);
int psx_lobby_send_chat(const char* text);
int psx_lobby_report_chat(const char* const* lines, int count, const char* account, const char* reason);
int psx_lobby_set_blocks(const char* accounts);
int psx_lobby_automatch_request_rulesets(void);
int psx_lobby_automatch_queue(const char* ruleset_id, int max_rtt_ms, const char* region);
int psx_lobby_automatch_cancel(void);
int psx_lobby_automatch_accept(int accept);
int psx_lobby_seat_move_self(int to);
int psx_lobby_seat_swap_request(int target);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps);
// Check for -1 before sending msg, which is then still unset.
int psx_lobby_ready_message(int ready, char* msg, size_t cap);
int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* msg, size_t cap);

// Queries: 0, outputs untouched.
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
// With a count of 0 no index is valid, and the row passed in is not cleared, so a reused row keeps
// its old contents.
int psx_lobby_list_get(int index, PsxLobbyRow* out);
int psx_lobby_online_count(void);
int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out);
int psx_lobby_relay_host_pref(void);
// Unlike psx_lobby_mod_xfer_failed, this leaves its text buffer as it was. Start with an empty
// string if it will be shown regardless.
int psx_lobby_host_relay_status(char* out, size_t cap);
int psx_lobby_relay_via_ice_pref(void);
int psx_lobby_ice_available(void);
int psx_lobby_host_ice_status(char* out, size_t cap);
int psx_lobby_allow_spectators_pref(void);
int psx_lobby_allow_spectators(void);
int psx_lobby_max_spectators(void);
int psx_lobby_spectator_count(void);
int psx_lobby_local_is_spectator(void);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_need_mods_count(void);
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg* out);
int psx_lobby_need_mods_can_transfer(void);
int psx_lobby_encode_match_caps(char* out, size_t cap, const PsxLobbyMatchCaps* caps);
int psx_lobby_decode_match_caps(const char* json, PsxLobbyMatchCaps* out);
int psx_lobby_member_count(void);
int psx_lobby_member_get(int index, PsxLobbyMember* out);
int psx_lobby_server_chat_count(void);
int psx_lobby_server_chat_get(int index, PsxLobbyChatMsg* out);
int psx_lobby_member_is_host(const PsxLobbyMember* member);
// 0 means no signal was waiting, and neither out_type nor out_flag is set.
int psx_lobby_poll_signal(int* out_type, int* out_flag, char* text, size_t cap);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_automatch_available(void);
int psx_lobby_automatch_ruleset_count(void);
int psx_lobby_automatch_ruleset_get(int index, PsxLobbyRuleset* out);
int psx_lobby_automatch_state(void);
int psx_lobby_automatch_queued_secs(void);
int psx_lobby_automatch_pool(void);
int psx_lobby_automatch_found_get(PsxLobbyAutomatchFound* out);
int psx_lobby_automatch_room(void);
int psx_lobby_seat_swap_incoming(char* who, size_t cap, int* out_from);
int psx_lobby_seat_swap_outgoing(void);
int psx_lobby_chat_count(void);
int psx_lobby_chat_get(int index, PsxLobbyChatMsg* out);
int psx_lobby_launch_pending(void);

// Do nothing.
void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(const char* name);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(const char* game_name, const char* game_version);
// Not remembered: psx_lobby_disc_fp goes on returning an empty string.
void psx_lobby_set_disc_fp(const char* fp);
void psx_lobby_set_max_slots(int slots);
void psx_lobby_set_relay_host_pref(int on);
void psx_lobby_host_relay_release_port(void);
void psx_lobby_set_relay_via_ice_pref(int on);
void psx_lobby_ice_discard(void);
// Accepts null, which is what psx_lobby_ice_take_guest_agent gives, so the two can be paired
// without a check.
void psx_lobby_ice_destroy_agent(void* agent);
void psx_lobby_set_allow_spectators(int allow);
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer);
void psx_lobby_mod_xfer_cancel(void);
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(int accept);
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer);
void psx_lobby_automatch_refuse_local(void);
void psx_lobby_seat_swap_clear(void);
void psx_lobby_chat_clear(void);
void psx_lobby_set_last_error(const char* text);
// psx_lobby_launch_pending is 0 before and after this call.
void psx_lobby_clear_launch_pending(void);
}
