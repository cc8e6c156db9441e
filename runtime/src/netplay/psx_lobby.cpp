// The lobby client's fixed answers, and the lobby URL policy.
#include "netplay/psx_lobby.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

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
    auth = auth ? auth + 3 : url;
    const size_t end = std::strcspn(auth, "/?#");
    return std::memchr(auth, '@', end) != nullptr;
}

int psx_lobby_url_allows_credentials(const char* url) { return url && strncasecmp(url, "wss://", 6) == 0; }

const char* psx_lobby_default_url(void)
{
    const char* v = std::getenv("PSX_NET_LOBBY_URL");
    if (!v || !v[0])
        return PSX_LOBBY_DEFAULT_URL;
    if (psx_lobby_url_has_credentials(v) && !psx_lobby_url_allows_credentials(v)) {
        static bool said;
        if (!said) {
            said = true;
            std::fprintf(stderr, "tarnwheel: PSX_NET_LOBBY_URL refused: it carries credentials and is not a wss:// "
                                 "URL\n");
        }
        return "";
    }
    return v;
}

int psx_lobby_connect(const char*) { return -1; }
// Credentials could only come from a lobby server; there is none.
int psx_lobby_request_turn_credentials(void) { return -1; }
PsxLobbyTurnCredentials psx_lobby_turn_credentials(void) { return PsxLobbyTurnCredentials{}; }
PsxLobbyJoinInfo psx_lobby_join_info(void) { return PsxLobbyJoinInfo{}; }
PsxLobbyMatchCaps psx_lobby_match_caps(void) { return PsxLobbyMatchCaps{}; }
int psx_lobby_handoff_active(void) { return 0; }

int psx_lobby_settle_session_bios(char* out, size_t out_cap, uint32_t* out_crc, char* why, size_t why_cap)
{
    if (!out || out_cap < 9)
        return -1;
    std::snprintf(out, out_cap, "openbios");
    if (out_crc)
        *out_crc = 0;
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

const char* psx_lobby_game_version(void) { return "dev"; }
int psx_lobby_spectator_slot_base(void) { return 64; }
int psx_lobby_seat_valid(int slot) { return slot >= 0 && slot < 8; }
int psx_lobby_set_ready(int) { return -1; }
void psx_lobby_pump(void) {}
void psx_lobby_disconnect(void) {}
void psx_lobby_set_disc_fp(const char*) {}
void psx_lobby_set_last_error(const char*) {}
void psx_lobby_clear_launch_pending(void) {}
}
