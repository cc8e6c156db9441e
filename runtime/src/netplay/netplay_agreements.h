#pragma once
// What peers must agree on before and while they play, as pure functions:
// the BIOS every player boots, the boot settings taken from the game, when
// a boot mismatch is final, whether a LAN guest runs the host's version and
// game, the transport, the ICE hub's seat map; and the sentences a player
// reads for a failed start or the end of a match. No state.
#include <cstddef>
#include <cstdint>

extern "C" {

struct NetplayBiosSeat {
    int offered;
    int can_openbios;
    int can_retail;
    int prefer_openbios;
    uint32_t retail_crc;  // 0: none
    int is_host;
};

enum { NETPLAY_BIOS_OPENBIOS = 0, NETPLAY_BIOS_RETAIL = 1, NETPLAY_BIOS_NONE = 2 };

struct NetplayBiosSettle {
    int kind;
    uint32_t retail_crc;
    int seat_a, seat_b;  // the players in conflict, -1 when none
};

// The known retail images (psx_known_bios_images) are psx_memory.h's.

struct NetplayBootMode {
    int bios_hle;
    int keep_intro;
    int fast_boot;
};

struct NetplayExitReason {
    const char* origin;
    const char* text;
};

enum {
    NETPLAY_BIND_NOT_TRIED = -1,
    NETPLAY_BIND_OK = 0,
    NETPLAY_BIND_FAILED = 1,
    NETPLAY_BIND_BAD_ADDRESS = 2,
    NETPLAY_BIND_NO_SOCKET = 3,
    NETPLAY_BIND_PEER_BAD = 4,
};

enum { BIND_ERROR_OTHER = 0, BIND_ERROR_IN_USE = 1, BIND_ERROR_NOT_ALLOWED = 2, BIND_ERROR_NO_SUCH_ADDR = 3 };

enum PsxTransportChoice {
    PSX_TRANSPORT_ERROR_NO_PEER = -1,
    PSX_TRANSPORT_LAN_UDP = 0,
    PSX_TRANSPORT_SINGLE_ICE = 1,
    PSX_TRANSPORT_ICE_HUB = 2,
};

enum PsxIceHubMapError {
    PSX_ICE_HUB_MAP_OK = 0,
    PSX_ICE_HUB_MAP_BAD_ARGS = 1,
    PSX_ICE_HUB_MAP_SEAT_UNMAPPED = 2,
    PSX_ICE_HUB_MAP_SEAT_DUPLICATE = 3,
    PSX_ICE_HUB_MAP_SEAT_MISSING = 4,
};

NetplayBiosSettle netplay_bios_settle(const NetplayBiosSeat* seats, int count);
const char* netplay_bios_token(int kind);
void netplay_bios_format_crc(uint32_t crc, char* out, size_t cap);
uint32_t netplay_bios_parse_crc(const char* text);
void netplay_bios_describe_crc(uint32_t crc, char* out, size_t cap);
void netplay_bios_describe_refusal(const NetplayBiosSettle* settle, const NetplayBiosSeat* seats, int count, char* out,
                                   size_t cap);

int netplay_boot_mode_settle(const NetplayBootMode* game, NetplayBootMode* mode);
int netplay_boot_mismatch_final(uint32_t mismatch_since_ms, uint32_t now_ms, uint32_t grace_ms);
const char* netplay_exit_reason_text(const char* origin);
int netplay_bind_error_kind(int sys_error);

void netplay_start_failure_text(int start_rc, int has_netplay, const char* bind_hostport, const char* peer_hostport,
                                int bind_probe, int sys_error, const char* sys_text, char* out, size_t cap);

void netplay_lan_join_version(const char* tail, char* out, size_t cap);
void netplay_lan_join_game(const char* tail, char* out, size_t cap);
int netplay_lan_version_ok(const char* host_version, const char* guest_version);
int netplay_lan_game_ok(const char* host_game, const char* guest_game);

PsxTransportChoice psx_transport_decide(int cfg_transport, int transport_ice_hub, int transport_host,
                                        int force_input_relay, int in_online_room, int has_peer_endpoint,
                                        int ice_built);
int psx_ice_hub_map_seats(const int* port_of_slot, int port_map_valid, int slot_count, int host_spectates,
                          const int* lobby_slots, int n, int* session_slots_out, int* err_out);
const char* psx_ice_hub_map_error_text(int error);
}
