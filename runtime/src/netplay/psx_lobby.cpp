// The lobby client's fixed answers, and the lobby URL policy.
#include "netplay/psx_lobby.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Writes a reason, or an empty string, into the caller's buffer. A null buffer or a cap of 0
// writes nothing; otherwise snprintf cuts the text to cap - 1 characters and ends it, so a cap of
// 8 turns "this build has no lobby client" into "this bu". The text goes through "%s", so a
// percent sign in it stays a plain character.
void say(char* why, size_t cap, const char* text)
{
    if (why && cap > 0)
        std::snprintf(why, cap, "%s", text);
}

}  // namespace

extern "C" {

int psx_lobby_url_has_credentials(const char* url)
{
    if (!url)
        return 0;
    const char* auth = std::strstr(url, "://");
    // Without a scheme the search starts at the first character, so "u:p@host" is caught too.
    auth = auth ? auth + 3 : url;
    const size_t end = std::strcspn(auth, "/?#");
    return std::memchr(auth, '@', end) != nullptr;
}

int psx_lobby_url_allows_credentials(const char* url) { return url && strncasecmp(url, "wss://", 6) == 0; }

// The result is never null. It is either a literal or the environment's own string, which a later
// change to the variable can invalidate, so a caller that keeps the URL should copy it.
const char* psx_lobby_default_url(void)
{
    const char* v = std::getenv("PSX_NET_LOBBY_URL");
    if (!v || !v[0])
        return PSX_LOBBY_DEFAULT_URL;
    if (psx_lobby_url_has_credentials(v) && !psx_lobby_url_allows_credentials(v)) {
        // Static, so later calls that refuse the variable again stay silent.
        static bool said;
        if (!said) {
            said = true;
            std::fprintf(stderr, "tarnwheel: PSX_NET_LOBBY_URL refused: it carries credentials and is not a wss:// "
                                 "URL\n");
        }
        // Empty instead of the built-in endpoint, so a caller can tell a refused setting from an
        // unset one.
        return "";
    }
    return v;
}

int psx_lobby_connect(const char*) { return -1; }
// Credentials could only come from a lobby server; there is none.
int psx_lobby_request_turn_credentials(void) { return -1; }
// The empty braces zero the whole record: flags and ports are 0 and each string is empty. The same
// holds for the five getters below.
PsxLobbyTurnCredentials psx_lobby_turn_credentials(void) { return PsxLobbyTurnCredentials{}; }
// A zeroed record has local_slot 0, which is also a valid seat, so ok must be checked before the
// slot is used.
PsxLobbyJoinInfo psx_lobby_join_info(void) { return PsxLobbyJoinInfo{}; }
PsxLobbyMatchCaps psx_lobby_match_caps(void) { return PsxLobbyMatchCaps{}; }
PsxLobbyModOffer psx_lobby_mod_offer(void) { return PsxLobbyModOffer{}; }
PsxLobbyBiosOffer psx_lobby_bios_offer(void) { return PsxLobbyBiosOffer{}; }
PsxLobbyMemcardOffer psx_lobby_memcard_offer(void) { return PsxLobbyMemcardOffer{}; }
void* psx_lobby_ice_take_guest_agent(void) { return nullptr; }
int psx_lobby_handoff_active(void) { return 0; }

// Unlike the requests around it this one succeeds: with no lobby to ask, the session's BIOS is
// OpenBIOS with no retail CRC.
int psx_lobby_settle_session_bios(char* out, size_t out_cap, uint32_t* out_crc, char* why, size_t why_cap)
{
    // "openbios" needs 8 characters and the terminator. A smaller buffer is refused before
    // anything is written, so on -1 out_crc and why keep what they held.
    if (!out || out_cap < 9)
        return -1;
    std::snprintf(out, out_cap, "openbios");
    if (out_crc)
        *out_crc = 0;
    // Success clears the reason, so text left from an earlier failure is not shown again.
    if (why && why_cap > 0)
        why[0] = 0;
    return 0;
}

int psx_lobby_replay_room(const char*, char* why, size_t cap)
{
    say(why, cap, "this build has no lobby client");
    return -1;
}

int psx_lobby_ingest_record(const char*, char* why, size_t cap)
{
    say(why, cap, "this build has no lobby client");
    return -1;
}

// The buffer is emptied along with the 0, so it can be printed without checking the result.
int psx_lobby_mod_xfer_failed(char* err, size_t cap)
{
    say(err, cap, "");
    return 0;
}

// A key is never found, and the output becomes an empty string whatever the JSON holds.
int psx_lobby_json_str(const char*, const char*, char* out, size_t cap)
{
    say(out, cap, "");
    return 0;
}

const char* psx_lobby_game_version(void) { return "dev"; }
const char* psx_lobby_display_name(void) { return ""; }
const char* psx_lobby_player_id(void) { return ""; }
const char* psx_lobby_disc_fp(void) { return ""; }
const char* psx_lobby_host_player_id(void) { return ""; }
const char* psx_lobby_ice_launch_error(void) { return ""; }
const char* psx_lobby_automatch_error(void) { return ""; }
int psx_lobby_spectator_slot_base(void) { return 64; }
// Seats are 0 to 7. The spectator base of 64 lies outside that range, so a slot counted from it is
// never taken for a player's seat.
int psx_lobby_seat_valid(int slot) { return slot >= 0 && slot < 8; }

int psx_lobby_create(const char*, const char*, const char*, const char*, const char*, const PsxLobbyMatchCaps*)
{
    return -1;
}
int psx_lobby_join(const char*, const char*, const char*) { return -1; }
int psx_lobby_leave(void) { return -1; }
// The -1 is a failure, not a count: the array is not written, and the value must not serve as a
// size.
int psx_lobby_ice_take_hub(PsxLobbyIceSeat*, int) { return -1; }
int psx_lobby_kick(int) { return -1; }
int psx_lobby_spectator_slot(int) { return -1; }
int psx_lobby_local_wire_slot(void) { return -1; }
int psx_lobby_move_member(int, int) { return -1; }
int psx_lobby_mod_xfer_start(void) { return -1; }
int psx_lobby_mod_xfer_progress(void) { return -1; }
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps*) { return -1; }
// Negative, so an unknown latency cannot be confused with a measured 0 ms.
int psx_lobby_member_latency_ms(int) { return -1; }
int psx_lobby_send_server_chat(const char*) { return -1; }
int psx_lobby_send_signal(const char*, int, const char*) { return -1; }
int psx_lobby_set_ready(int) { return -1; }
int psx_lobby_send_chat(const char*) { return -1; }
int psx_lobby_report_chat(const char* const*, int, const char*, const char*) { return -1; }
int psx_lobby_set_blocks(const char*) { return -1; }
int psx_lobby_automatch_request_rulesets(void) { return -1; }
int psx_lobby_automatch_queue(const char*, int, const char*) { return -1; }
int psx_lobby_automatch_cancel(void) { return -1; }
int psx_lobby_automatch_accept(int) { return -1; }
int psx_lobby_seat_move_self(int) { return -1; }
int psx_lobby_seat_swap_request(int) { return -1; }
int psx_lobby_seat_swap_respond(int) { return -1; }
int psx_lobby_request_start(const PsxLobbyMatchCaps*) { return -1; }
// The message buffer is not even terminated here, so a caller must not read it after -1. The same
// goes for psx_lobby_start_message.
int psx_lobby_ready_message(int, char*, size_t) { return -1; }
int psx_lobby_start_message(const PsxLobbyMatchCaps*, char*, size_t) { return -1; }

int psx_lobby_connected(void) { return 0; }
int psx_lobby_connecting(void) { return 0; }
int psx_lobby_list_count(void) { return 0; }
int psx_lobby_list_get(int, PsxLobbyRow*) { return 0; }
int psx_lobby_online_count(void) { return 0; }
int psx_lobby_online_get(int, PsxLobbyOnlinePlayer*) { return 0; }
int psx_lobby_relay_host_pref(void) { return 0; }
int psx_lobby_host_relay_status(char*, size_t) { return 0; }
int psx_lobby_relay_via_ice_pref(void) { return 0; }
int psx_lobby_ice_available(void) { return 0; }
int psx_lobby_host_ice_status(char*, size_t) { return 0; }
int psx_lobby_allow_spectators_pref(void) { return 0; }
int psx_lobby_allow_spectators(void) { return 0; }
int psx_lobby_max_spectators(void) { return 0; }
int psx_lobby_spectator_count(void) { return 0; }
int psx_lobby_local_is_spectator(void) { return 0; }
int psx_lobby_in_lobby(void) { return 0; }
int psx_lobby_is_host(void) { return 0; }
int psx_lobby_need_mods_count(void) { return 0; }
int psx_lobby_need_mods_get(int, PsxLobbyModPkg*) { return 0; }
int psx_lobby_need_mods_can_transfer(void) { return 0; }
// Returns 0 without ending the buffer, so the result has to be checked before the text is used.
int psx_lobby_encode_match_caps(char*, size_t, const PsxLobbyMatchCaps*) { return 0; }
int psx_lobby_decode_match_caps(const char*, PsxLobbyMatchCaps*) { return 0; }
int psx_lobby_member_count(void) { return 0; }
int psx_lobby_member_get(int, PsxLobbyMember*) { return 0; }
int psx_lobby_server_chat_count(void) { return 0; }
int psx_lobby_server_chat_get(int, PsxLobbyChatMsg*) { return 0; }
int psx_lobby_member_is_host(const PsxLobbyMember*) { return 0; }
// A loop that polls until it gets 0 ends on its first call.
int psx_lobby_poll_signal(int*, int*, char*, size_t) { return 0; }
int psx_lobby_local_ready(void) { return 0; }
int psx_lobby_all_ready(void) { return 0; }
int psx_lobby_automatch_available(void) { return 0; }
int psx_lobby_automatch_ruleset_count(void) { return 0; }
int psx_lobby_automatch_ruleset_get(int, PsxLobbyRuleset*) { return 0; }
int psx_lobby_automatch_state(void) { return 0; }
int psx_lobby_automatch_queued_secs(void) { return 0; }
int psx_lobby_automatch_pool(void) { return 0; }
int psx_lobby_automatch_found_get(PsxLobbyAutomatchFound*) { return 0; }
int psx_lobby_automatch_room(void) { return 0; }
int psx_lobby_seat_swap_incoming(char*, size_t, int*) { return 0; }
int psx_lobby_seat_swap_outgoing(void) { return 0; }
int psx_lobby_chat_count(void) { return 0; }
int psx_lobby_chat_get(int, PsxLobbyChatMsg*) { return 0; }
int psx_lobby_launch_pending(void) { return 0; }

void psx_lobby_disconnect(void) {}
// The name is dropped, so psx_lobby_display_name still returns an empty string afterwards.
void psx_lobby_set_display_name(const char*) {}
void psx_lobby_pump(void) {}
void psx_lobby_request_list(void) {}
void psx_lobby_set_game_identity(const char*, const char*) {}
void psx_lobby_set_disc_fp(const char*) {}
void psx_lobby_set_max_slots(int) {}
// The preference is not kept: after a call with 1, psx_lobby_relay_host_pref still gives 0. The
// other preference setters behave alike.
void psx_lobby_set_relay_host_pref(int) {}
void psx_lobby_host_relay_release_port(void) {}
void psx_lobby_set_relay_via_ice_pref(int) {}
void psx_lobby_ice_discard(void) {}
// Nothing is released here. It pairs with psx_lobby_ice_take_guest_agent, which only hands out
// null.
void psx_lobby_ice_destroy_agent(void*) {}
void psx_lobby_set_allow_spectators(int) {}
void psx_lobby_set_mod_offer(const PsxLobbyModOffer*) {}
void psx_lobby_mod_xfer_cancel(void) {}
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps*) {}
void psx_lobby_resume_waiting_room_rtt(void) {}
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(int) {}
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer*) {}
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer*) {}
void psx_lobby_automatch_refuse_local(void) {}
void psx_lobby_seat_swap_clear(void) {}
void psx_lobby_chat_clear(void) {}
// The text does not reach last_error in the join info, which is built empty on each call.
void psx_lobby_set_last_error(const char*) {}
void psx_lobby_clear_launch_pending(void) {}
}
