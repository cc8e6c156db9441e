#pragma once
// The netplay session configuration: its defaults and the PSX_NETPLAY and
// PSX_NET_* overrides, applied at start before the command line. The
// default listen address is the loopback one: a session that should be
// reachable from other machines names its address.
#include <cstdint>

extern "C" {

struct PsxNetplayConfig {
    int enabled;
    int local_slot;
    int spectator;
    int spectator_wire_slot;
    int host_spectates;
    int port_map_valid;
    int port_of_slot[9];
    int slot_count;
    int player_count;
    uint32_t occupied_mask;
    int input_player;  // -1: this machine's own slot
    int input_delay;
    int input_prediction;
    int force_input_relay;
    int transport_host;
    int transport_ice_hub;
    int force_turn;
    int transport;  // 0 automatic, 1 ICE, 2 LAN (UDP)
    int rollback;   // 1 rollback, 0 delay-based lockstep
    int guest_memcard;
    char content_fingerprint[65];
    uint32_t session_id;
    char bind_hostport[64];
    char peer_hostport[64];
    int host_profile_required;
};

#define PSX_NETPLAY_DEFAULT_BIND "127.0.0.1:7777"

// Null does nothing; otherwise zeroes the record and sets the defaults.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// Null does nothing; otherwise applies the environment overrides that are
// set and not empty, in their fixed order.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
// Copies src into a host:port field, cut to 63 bytes.
void psx_netplay_copy_hostport(char (&dst)[64], const char* src);
}
