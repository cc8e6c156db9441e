// The host profile gate, a state machine over fixed arrays.
//
// Announcement: "PHC2", the 16-byte nonce, then the PCAP record with its
// offers sorted by name; 76 + 72 n bytes sent as ceil(len / 12) chunks of
// three little-endian words, the last one padded with zeros. A peer's
// chunks are kept in a 660-byte buffer by index (at most 55), so no length
// a peer sends is ever used before it is checked against those bounds: the
// offer count from the first three chunks fixes the length, a chunk beyond
// it is refused, and the assembled record must decode as valid capabilities
// with sorted offers and our own build digest. A chunk received again must
// carry the same bytes, so a peer cannot change what it said.
//
// Once every occupied slot is known, every machine runs the selection over
// the same inputs: the capabilities in slot order, the catalog, and a match
// session digest over the session digest, the occupied mask and every
// slot's nonce. Selection parts then carry each machine's identity (and
// the slots it has confirmed, so peers learn when everybody is done).
//
// States: disabled (zeroed) -> collecting -> selected (sealed) -> ready, or
// failed from any enabled state; failure is for good: a failed gate sends
// only its refusal and ignores what it receives. Held-back control packets
// sit in a ring of 64; the 65th fails the gate instead of growing it.
#include "netplay/host_gate.h"

#include <cstring>

#include "psx_hash.h"

// Lets the machines of a session agree on one host profile before play starts, by exchanging small
// packets. np_host_gate_init or np_host_gate_observer_init fills the gate. The caller then passes
// incoming packets to np_host_gate_note, sends what np_host_gate_packet produces and calls
// np_host_gate_deadline with the time. Each chunk that is noted ends in update, which makes the
// selection and checks the peers' answers as soon as enough has arrived, so the order of arrival
// between peers does not matter. Control packets that come too early go through np_host_gate_defer
// and come out of np_host_gate_take_deferred once np_host_gate_ready answers 1.
extern "C" const char k_np_host_match_label[25] = "tarnwheel.gate.nonces.v1";
// select_profile hashes a literal 24 bytes of the label, without the terminating zero; another
// length would leave that count wrong, so it must not compile.
static_assert(sizeof k_np_host_match_label - 1 == 24, "match label is 24 bytes");

namespace {

// Also serves as the observer's value of local: one past the last slot, so it equals no real slot.
constexpr uint32_t kMaxSlots = PSX_HOST_MAX_PEERS;
constexpr uint32_t kAnnounceHeader = 20;  // "PHC2" and the nonce

// Writes bytes by shifting, so the result is the same on hosts of either byte order: 0x01020304
// becomes 04 03 02 01.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int popcount(uint32_t v) { return __builtin_popcount(v); }

// The match keeps its peers packed without gaps, so a slot number is turned into the count of
// occupied slots below it. With occupied 0b1011, slot 3 masks to 0b011 and gives index 2.
uint32_t peer_index(uint32_t occupied, uint32_t slot) { return uint32_t(popcount(occupied & ((1u << slot) - 1u))); }

// Rounds up: one offer makes 76 + 72 = 148 bytes, hence 13 chunks of 12 with 8 bytes of padding in
// the last.
uint32_t chunks_for(uint32_t bytes) { return (bytes + NP_HOST_CHUNK_BYTES - 1) / NP_HOST_CHUNK_BYTES; }

// Insertion sort by the 32 profile bytes, swapping whole offers so that revision and qualification
// stay with their profile. Our own announcement needs this order because a receiver refuses offers
// that are not ascending.
void sort_offers(PSXHostCapabilities& c)
{
    for (uint32_t i = 1; i < c.offer_count; ++i)
        for (uint32_t j = i; j > 0 && std::memcmp(c.offers[j - 1].profile, c.offers[j].profile, 32) > 0; --j) {
            const PSXHostOffer t = c.offers[j];
            c.offers[j] = c.offers[j - 1];
            c.offers[j - 1] = t;
        }
}

// Strictly ascending: equal neighbours fail too, so a peer cannot offer the same profile twice.
// Zero or one offer passes.
bool offers_ascending(const PSXHostCapabilities& c)
{
    for (uint32_t i = 1; i < c.offer_count; ++i)
        if (std::memcmp(c.offers[i - 1].profile, c.offers[i].profile, 32) >= 0)
            return false;
    return true;
}

bool nonzero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return true;
    return false;
}

// The checks both kinds of initialisation share.
bool common_ok(const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog, uint32_t occupied,
               const uint8_t* session)
{
    // The null tests come first because the later terms read through the pointers. Limiting
    // occupied to kMaxSlots bits keeps later slot masks and array indexes in range, and at least
    // two seats must be taken for there to be an agreement.
    return caps && catalog && session && psx_host_digest_present(session) && occupied < (1u << kMaxSlots) &&
           popcount(occupied) >= 2 && psx_host_caps_validate(caps, catalog) && caps->offer_count >= 1;
}

// The gate keeps its own copy of the rules, since the selection runs long after initialisation.
// The number copied is not stored: entries past it stay zero from the memset, and select_profile
// finds the end by that.
void copy_rules(NpHostGate& g, const PSXHostProfileCatalog& catalog)
{
    for (uint32_t i = 0; i < catalog.count && i < PSX_HOST_MAX_OFFERS; ++i)
        g.rules[i] = catalog.rules[i];
}

// The first error stays. A later failure cannot hide the cause that np_host_gate_error names and
// the refusal packet carries.
void fail(NpHostGate& g, uint32_t code)
{
    if (!g.error)
        g.error = code;
}

// A peer's announcement once its first three chunks are in: the length
// and chunk count it declares, or false when the header is not one.
bool read_header(NpHostGate& g, NpHostPeer& p)
{
    const uint8_t* w = p.wire;
    // Offsets in the wire buffer: nonce at 4 to 19, "PCAP" at 20, its version at 24 and the offer
    // count at 27. The count is bounded here, before any length is computed from it.
    if (!nonzero(w + 4, 16) || std::memcmp(w, "PHC2", 4) != 0 || std::memcmp(w + kAnnounceHeader, "PCAP", 4) != 0 ||
        w[kAnnounceHeader + 4] != 1 || w[kAnnounceHeader + 7] > PSX_HOST_MAX_OFFERS) {
        fail(g, NP_HOST_BAD_DATA);
        return false;
    }
    p.bytes = kAnnounceHeader + PSX_HOST_CAPS_HEADER_BYTES + PSX_HOST_CAPS_OFFER_BYTES * w[kAnnounceHeader + 7];
    p.chunks = chunks_for(p.bytes);
    // Chunks may arrive in any order, so one with an index past the declared count may already be
    // held when the header becomes readable. The count is at most 55, which keeps this 64-bit
    // shift defined.
    if (p.fragments >> p.chunks) {
        fail(g, NP_HOST_BAD_DATA);
        return false;
    }
    return true;
}

void complete_announcement(NpHostGate& g, uint32_t slot)
{
    NpHostPeer& p = g.peers[slot];
    // The padding is not covered by the decoder, which gets only p.bytes, so it is checked
    // separately. For 148 bytes in 13 chunks these are the last 8 of 156.
    if (nonzero(p.wire + p.bytes, p.chunks * NP_HOST_CHUNK_BYTES - p.bytes)) {
        fail(g, NP_HOST_BAD_DATA);
        return;
    }
    PSXHostCapabilities c;
    if (!psx_host_caps_decode(&c, p.wire + kAnnounceHeader, p.bytes - kAnnounceHeader) || !offers_ascending(c)) {
        fail(g, NP_HOST_BAD_DATA);
        return;
    }
    // An observer has no slot, and its local value would index past the capabilities array, so its
    // own record is kept apart.
    const PSXHostCapabilities& ref = g.observer ? g.observer_capabilities : g.capabilities[g.local];
    if (std::memcmp(c.build, ref.build, 32) != 0) {
        fail(g, NP_HOST_ARTIFACT);
        return;
    }
    g.capabilities[slot] = c;
    // Set only after all checks have passed. update waits for this bit from every occupied slot
    // before it selects.
    g.known |= 1u << slot;
}

void note_capability_chunk(NpHostGate& g, const NpHostPacket& pk)
{
    // In a capability packet flags is the chunk index and seen is simply the third data word; in a
    // selection packet seen is a mask of slots.
    const uint32_t k = pk.flags;
    if (k >= NP_HOST_FRAGMENTS) {
        fail(g, NP_HOST_BAD_DATA);
        return;
    }
    NpHostPeer& p = g.peers[pk.slot];
    uint8_t bytes[NP_HOST_CHUNK_BYTES];
    put32(bytes, pk.a);
    put32(bytes + 4, pk.b);
    put32(bytes + 8, pk.seen);
    uint8_t* at = p.wire + NP_HOST_CHUNK_BYTES * k;
    // A repeat is normal because senders cycle through their chunks. An equal one ends here, so a
    // finished announcement is not decoded again.
    if (p.fragments & (1ull << k)) {
        if (std::memcmp(at, bytes, sizeof bytes) != 0)
            fail(g, NP_HOST_CONFLICT);
        return;
    }
    std::memcpy(at, bytes, sizeof bytes);
    p.fragments |= 1ull << k;
    // The offer count at byte 27 lies in the third chunk (bytes 24 to 35), so the header cannot be
    // read until bits 0 to 2 are all set.
    if ((g.known >> pk.slot) & 1u || (p.fragments & 7u) != 7u)
        return;
    if (!read_header(g, p))
        return;
    // Complete means that exactly the low p.chunks bits are set: 0x1FFF for 13 chunks.
    if (p.fragments == (1ull << p.chunks) - 1u)
        complete_announcement(g, pk.slot);
}

// Stores one 8-byte quarter of the peer's 32-byte selection identity. It may arrive before this
// machine has selected anything, so it is only kept here, and update compares it later.
void note_selection_chunk(NpHostGate& g, const NpHostPacket& pk)
{
    const uint32_t j = pk.flags;
    // The peer may not claim to have confirmed a slot that nobody occupies.
    if (j > 3 || (pk.seen & ~g.occupied)) {
        fail(g, NP_HOST_BAD_DATA);
        return;
    }
    NpHostPeer& p = g.peers[pk.slot];
    uint8_t bytes[8];
    put32(bytes, pk.a);
    put32(bytes + 4, pk.b);
    if (p.selection_chunks & (1u << j)) {
        if (std::memcmp(p.selection + 8 * j, bytes, 8) != 0) {
            fail(g, NP_HOST_CONFLICT);
            return;
        }
    } else {
        std::memcpy(p.selection + 8 * j, bytes, 8);
        p.selection_chunks |= 1u << j;
    }
    // Reached for repeated parts as well, which matters: the identity bytes stay the same while
    // the peer's mask grows, so the full mask often comes with a part already held. The bit is not
    // taken back afterwards.
    if (pk.seen == g.occupied)
        g.acknowledged |= 1u << pk.slot;
}

void select_profile(NpHostGate& g)
{
    // Packed in ascending slot order, the same on every machine and the order peer_index assumes.
    PSXHostCapabilities peers[kMaxSlots];
    uint32_t n = 0;
    for (uint32_t s = 0; s < kMaxSlots; ++s)
        if ((g.occupied >> s) & 1u)
            peers[n++] = g.capabilities[s];
    PSXHostProfileCatalog catalog{g.rules, 0};
    // The first rule with a zero first profile byte ends the catalog; the count test comes first
    // so that a full array is not read past its end.
    while (catalog.count < PSX_HOST_MAX_OFFERS && g.rules[catalog.count].profile[0])
        ++catalog.count;
    uint8_t word[4];
    put32(word, g.occupied);
    psx_sha256_ctx h;
    psx_sha256_init(&h);
    psx_sha256_update(&h, reinterpret_cast<const uint8_t*>(k_np_host_match_label), 24);
    psx_sha256_update(&h, g.session, 32);
    psx_sha256_update(&h, word, 4);
    // The slot number goes in before each nonce, so the same nonces in other seats give another
    // digest. Our own nonce is read from the wire buffer like a peer's, because np_host_gate_init
    // put it there. Two seats hash 24 + 32 + 4 + 2 * 17 = 94 bytes.
    for (uint32_t s = 0; s < kMaxSlots; ++s)
        if ((g.occupied >> s) & 1u) {
            const uint8_t slot = uint8_t(s);
            psx_sha256_update(&h, &slot, 1);
            psx_sha256_update(&h, g.peers[s].wire + 4, 16);
        }
    uint8_t match_session[32];
    psx_sha256_final(&h, match_session);

    const int rc = psx_host_match_select(&g.match, peers, n, &catalog, match_session);
    if (rc != PSX_HOST_OK) {
        fail(g, rc == PSX_HOST_NO_COMMON ? NP_HOST_NO_COMMON : rc == PSX_HOST_BUILD_MISMATCH ? NP_HOST_ARTIFACT
                                                                                            : NP_HOST_BAD_DATA);
        return;
    }
    const PSXHostSelection& sel = g.match.selected;
    // An observer has no say in the selection, but must be able to follow it: one of its offers
    // has to equal the chosen profile in name, revision and qualification, and the profile must
    // admit observers. It confirms nothing itself.
    if (g.observer) {
        const PSXHostCapabilities& own = g.observer_capabilities;
        bool offered = false;
        for (uint32_t i = 0; i < own.offer_count; ++i)
            offered = offered || (std::memcmp(own.offers[i].profile, sel.profile, 32) == 0 &&
                                  own.offers[i].revision == sel.revision &&
                                  std::memcmp(own.offers[i].qualification, sel.qualification, 32) == 0);
        if (!offered || !(sel.flags & PSX_HOST_PROFILE_OBSERVER))
            fail(g, NP_HOST_NO_COMMON);
        return;
    }
    psx_host_match_confirm(&g.match, peer_index(g.occupied, g.local), sel.identity);
    g.confirmed |= 1u << g.local;
}

// Runs after each chunk. It falls through from selecting to confirming, so peers whose four
// identity parts came early are confirmed in the same call. The sealed test keeps the selection
// from running twice.
void update(NpHostGate& g)
{
    if (g.error)
        return;
    if ((g.known & g.occupied) == g.occupied && !g.match.sealed) {
        select_profile(g);
        if (g.error)
            return;
    }
    if (!g.match.sealed)
        return;
    for (uint32_t s = 0; s < kMaxSlots; ++s) {
        // Skips empty slots, ourselves (select_profile did that one), peers already confirmed and
        // those whose four parts are not all in.
        if (!((g.occupied >> s) & 1u) || s == g.local || ((g.confirmed >> s) & 1u) ||
            g.peers[s].selection_chunks != 0xFu)
            continue;
        if (!psx_host_match_confirm(&g.match, peer_index(g.occupied, s), g.peers[s].selection)) {
            fail(g, NP_HOST_CONFIRM);
            return;
        }
        g.confirmed |= 1u << s;
    }
}

}  // namespace

extern "C" {

int np_host_gate_init(NpHostGate* gate, const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog,
                      uint32_t occupied, uint32_t local, const uint8_t session[32], const uint8_t nonce[16])
{
    if (!gate)
        return 0;
    // Cleared before the checks, so a refused gate stays disabled but has an error. That
    // difference counts in np_host_gate_ready: a disabled gate without an error is ready, one with
    // an error is not.
    std::memset(gate, 0, sizeof *gate);
    if (!common_ok(caps, catalog, occupied, session) || !nonce || !nonzero(nonce, 16) || local >= kMaxSlots ||
        !((occupied >> local) & 1u)) {
        gate->error = NP_HOST_BAD_DATA;
        return 0;
    }
    NpHostGate& g = *gate;
    g.enabled = 1;
    g.local = local;
    g.occupied = occupied;
    g.known = 1u << local;
    std::memcpy(g.session, session, 32);
    copy_rules(g, *catalog);
    PSXHostCapabilities& own = g.capabilities[local];
    own = *caps;
    sort_offers(own);
    NpHostPeer& p = g.peers[local];
    std::memcpy(p.wire, "PHC2", 4);
    std::memcpy(p.wire + 4, nonce, 16);
    const size_t n = psx_host_caps_encode(&own, p.wire + kAnnounceHeader, sizeof p.wire - kAnnounceHeader);
    p.bytes = uint32_t(kAnnounceHeader + n);
    p.chunks = chunks_for(p.bytes);
    // Our own announcement is marked as fully received; np_host_gate_packet sends it from this
    // same buffer.
    p.fragments = (1ull << p.chunks) - 1u;
    return 1;
}

int np_host_gate_observer_init(NpHostGate* gate, const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog,
                               uint32_t occupied, const uint8_t session[32])
{
    if (!gate)
        return 0;
    std::memset(gate, 0, sizeof *gate);
    if (!common_ok(caps, catalog, occupied, session)) {
        gate->error = NP_HOST_BAD_DATA;
        return 0;
    }
    NpHostGate& g = *gate;
    g.enabled = 1;
    g.observer = 1;
    // No occupied slot matches this value, so the tests for our own slot skip nobody and every
    // player must be heard.
    g.local = kMaxSlots;
    g.occupied = occupied;
    g.observer_capabilities = *caps;
    std::memcpy(g.session, session, 32);
    copy_rules(g, *catalog);
    return 1;
}

// Returns 1 when the packet was one of the gate's kinds and is used up, even if it was ignored or
// made the gate fail; 0 leaves it to the caller.
int np_host_gate_note(NpHostGate* gate, const NpHostPacket* packet, int authoritative_from)
{
    if (!gate || !gate->enabled || !packet)
        return 0;
    const uint32_t kind = packet->epoch;
    if (kind != NP_HOST_KIND_CAPS && kind != NP_HOST_KIND_SELECTION && kind != NP_HOST_KIND_REFUSAL)
        return 0;
    NpHostGate& g = *gate;
    if (g.error)
        return 1;
    // The slot written in the packet must be the one the caller says it came from. This also
    // bounds slot before it is used in shifts and as an index.
    if (authoritative_from < 0 || authoritative_from >= int(kMaxSlots) || authoritative_from != int(packet->slot)) {
        fail(g, NP_HOST_BAD_DATA);
        return 1;
    }
    const uint32_t slot = packet->slot;
    if (slot == g.local || !((g.occupied >> slot) & 1u))
        return 1;
    if (kind == NP_HOST_KIND_REFUSAL) {
        fail(g, NP_HOST_REMOTE);
        return 1;
    }
    if (kind == NP_HOST_KIND_CAPS)
        note_capability_chunk(g, *packet);
    else
        note_selection_chunk(g, *packet);
    update(g);
    return 1;
}

// Each call yields one packet and moves on, round and round, so a lost packet is sent again on a
// later turn. With 13 chunks the cycle is 13 long, and 17 once sealed, where 13 to 16 are the
// identity parts. A failed gate repeats its refusal instead.
int np_host_gate_packet(NpHostGate* gate, NpHostPacket* out)
{
    if (!gate || !out || !gate->enabled || gate->observer)
        return 0;
    NpHostGate& g = *gate;
    std::memset(out, 0, sizeof *out);
    out->slot = uint8_t(g.local);
    if (g.error) {
        out->epoch = NP_HOST_KIND_REFUSAL;
        out->a = g.error;
        return 1;
    }
    const NpHostPeer& p = g.peers[g.local];
    const uint32_t n = p.chunks + (g.match.sealed ? 4u : 0u);
    const uint32_t k = g.cursor % n;
    ++g.cursor;
    if (k < p.chunks) {
        const uint8_t* at = p.wire + NP_HOST_CHUNK_BYTES * k;
        out->epoch = NP_HOST_KIND_CAPS;
        out->flags = uint8_t(k);
        out->a = get32(at);
        out->b = get32(at + 4);
        out->seen = get32(at + 8);
    } else {
        const uint32_t j = k - p.chunks;
        out->epoch = NP_HOST_KIND_SELECTION;
        out->flags = uint8_t(j);
        out->a = get32(g.match.selected.identity + 8 * j);
        out->b = get32(g.match.selected.identity + 8 * j + 4);
        // Changes as peers are confirmed, so the same identity part can carry a newer mask each
        // time round.
        out->seen = g.confirmed;
    }
    return 1;
}

int np_host_gate_ready(const NpHostGate* gate)
{
    if (!gate || gate->error)
        return 0;
    if (!gate->enabled)
        return 1;
    // Our own bit is added because no packet of ours is ever noted. Being ready takes both
    // directions: we have confirmed the others, and each of them has reported a full mask.
    const uint32_t acked = gate->acknowledged | (gate->local < kMaxSlots ? 1u << gate->local : 0u);
    return psx_host_match_ready(&gate->match) && (acked & gate->occupied) == gate->occupied;
}

void np_host_gate_deadline(NpHostGate* gate, uint32_t now_ms)
{
    if (!gate || !gate->enabled || gate->error || np_host_gate_ready(gate))
        return;
    // The clock starts at the first call that finds the gate unready, not at initialisation. A
    // separate flag is needed since 0 is a valid start time.
    if (!gate->clock_started) {
        gate->clock_started = 1;
        gate->start_ms = now_ms;
        return;
    }
    const uint32_t limit = gate->observer ? NP_HOST_OBSERVER_TIMEOUT_MS : NP_HOST_PLAYER_TIMEOUT_MS;
    // Unsigned subtraction survives a wrap of the millisecond counter: from 0xFFFFFF00 to 0x100 is
    // 0x200, or 512 ms.
    if (uint32_t(now_ms - gate->start_ms) >= limit)
        fail(*gate, NP_HOST_TIMEOUT);
}

const char* np_host_gate_error(const NpHostGate* gate)
{
    // Indexed by the error code, with 0 for no error, so the order must follow the codes and the
    // last entry belongs to NP_HOST_EARLY_CONTROL.
    static const char* const names[] = {
        "host_profile_agreement",           "host_profile_invalid",
        "host_profile_conflict",            "host_profile_no_common",
        "host_profile_artifact_mismatch",   "host_profile_confirmation_mismatch",
        "host_profile_remote_rejected",     "host_profile_missing_peer_timeout",
        "host_profile_startup_missing",     "host_profile_spectator_unsupported",
        "host_profile_deferred_overflow",
    };
    if (!gate || gate->error > NP_HOST_EARLY_CONTROL)
        return "host_profile_invalid";
    return names[gate->error];
}

int np_host_gate_defer(NpHostGate* gate, const NpHostControl* control)
{
    if (!gate || !control || gate->error)
        return 0;
    NpHostGate& g = *gate;
    if (control->from < 0 || control->from >= int(kMaxSlots) || !((g.occupied >> control->from) & 1u) ||
        control->op >= 7) {
        fail(g, NP_HOST_BAD_DATA);
        return 0;
    }
    if (g.deferred_count >= NP_HOST_DEFERRED) {
        fail(g, NP_HOST_EARLY_CONTROL);
        return 0;
    }
    // The write position follows from head and count: head 60 with 10 held gives 70 % 64 = 6.
    g.deferred[(g.deferred_head + g.deferred_count) % NP_HOST_DEFERRED] = *control;
    ++g.deferred_count;
    return 1;
}

// Hands out the held packets oldest first, one per call, and 0 when none is left. Nothing comes
// out before the gate is ready, and a failed gate releases nothing.
int np_host_gate_take_deferred(NpHostGate* gate, NpHostControl* out)
{
    if (!gate || !out || !np_host_gate_ready(gate) || gate->deferred_count == 0)
        return 0;
    *out = gate->deferred[gate->deferred_head];
    gate->deferred_head = (gate->deferred_head + 1) % NP_HOST_DEFERRED;
    --gate->deferred_count;
    return 1;
}
}
