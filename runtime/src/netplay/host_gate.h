#pragma once
// The host profile gate: the machines of a netplay session agree on one
// host profile over small control packets before any game input flows.
// Each announces its capabilities in 12-byte chunks, collects everyone
// else's, runs the same selection, announces the identity it selected and
// waits until every machine confirmed the same one. Control packets that
// come before the agreement are held back and released after it. A
// spectator follows without sending. The caller owns the state, feeds it
// received packets and a millisecond clock, and asks it what to send.
#include <cstdint>

#include "netplay/host_profiles.h"

extern "C" {

enum {
    NP_HOST_PENDING = 0,
    NP_HOST_BAD_DATA = 1,
    NP_HOST_CONFLICT = 2,
    NP_HOST_NO_COMMON = 3,
    NP_HOST_ARTIFACT = 4,
    NP_HOST_CONFIRM = 5,
    NP_HOST_REMOTE = 6,
    NP_HOST_TIMEOUT = 7,
    NP_HOST_STARTUP_MISSING = 8,  // for the caller; the gate never sets it
    NP_HOST_SPECTATOR = 9,        // for the caller; the gate never sets it
    NP_HOST_EARLY_CONTROL = 10,
};

enum {
    NP_HOST_FRAGMENTS = 55,
    NP_HOST_WIRE_BYTES = 660,
    NP_HOST_CHUNK_BYTES = 12,
    NP_HOST_DEFERRED = 64,
    NP_HOST_PLAYER_TIMEOUT_MS = 15000,
    NP_HOST_OBSERVER_TIMEOUT_MS = 30000,
};

// Packet kinds.
enum : uint32_t {
    NP_HOST_KIND_CAPS = 0x50484331u,
    NP_HOST_KIND_SELECTION = 0x50485331u,
    NP_HOST_KIND_REFUSAL = 0x50484531u,
};

struct NpHostPacket {
    uint32_t epoch;  // the kind
    uint32_t a, b, seen;
    uint8_t slot;   // the sender's slot
    uint8_t flags;  // chunk or part index
};

struct NpHostControl {
    uint32_t epoch, a, b, seen;
    uint8_t slot, op, flags;
    int32_t from;
};

struct NpHostPeer {
    uint8_t wire[NP_HOST_WIRE_BYTES];  // the announcement being assembled
    uint8_t selection[32];
    uint64_t fragments;  // bit per chunk received
    uint32_t bytes;
    uint32_t chunks;
    uint32_t selection_chunks;  // bit per selection part received
};

struct NpHostGate {
    uint32_t enabled, error, local, occupied, known, confirmed, acknowledged, cursor, observer;
    PSXHostCapabilities observer_capabilities;
    uint32_t clock_started, start_ms;
    uint8_t session[32];
    PSXHostProfileRule rules[PSX_HOST_MAX_OFFERS];
    PSXHostCapabilities capabilities[PSX_HOST_MAX_PEERS];
    NpHostPeer peers[PSX_HOST_MAX_PEERS];
    PSXHostMatch match;
    NpHostControl deferred[NP_HOST_DEFERRED];
    uint32_t deferred_head, deferred_count;
};

int np_host_gate_init(NpHostGate* gate, const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog,
                      uint32_t occupied, uint32_t local, const uint8_t session[32], const uint8_t nonce[16]);
int np_host_gate_observer_init(NpHostGate* gate, const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog,
                               uint32_t occupied, const uint8_t session[32]);
int np_host_gate_note(NpHostGate* gate, const NpHostPacket* packet, int authoritative_from);
int np_host_gate_packet(NpHostGate* gate, NpHostPacket* out);
int np_host_gate_ready(const NpHostGate* gate);
void np_host_gate_deadline(NpHostGate* gate, uint32_t now_ms);
const char* np_host_gate_error(const NpHostGate* gate);
int np_host_gate_defer(NpHostGate* gate, const NpHostControl* control);
int np_host_gate_take_deferred(NpHostGate* gate, NpHostControl* out);

// The 24-byte label of the match session digest (and its zero).
extern const char k_np_host_match_label[25];
}
