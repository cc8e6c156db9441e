// The host profile gate in one process: gates exchanging their packets
// directly, and hand-made announcements for what a peer may send wrong.
// Three processes over a lossy relay are gate_relay.py's.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "netplay/host_gate.h"
#include "netplay_fixtures.h"

using namespace np_test;

namespace {

struct Bench {
    std::vector<PSXHostProfileRule> rules = {rule("core", 5, PSX_HOST_PROFILE_OBSERVER), rule("fast", 2),
                                             rule("solo", 1)};
    PSXHostProfileCatalog cat = catalog(rules);
    uint8_t session[32];
    Bench() { digest(session, 0x5E); }

    std::unique_ptr<NpHostGate> player(uint32_t slot, uint32_t occupied, const PSXHostCapabilities& c)
    {
        auto g = std::make_unique<NpHostGate>();
        uint8_t nonce[16];
        std::memset(nonce, int(0x10 + slot), sizeof nonce);
        EXPECT_EQ(np_host_gate_init(g.get(), &c, &cat, occupied, slot, session, nonce), 1);
        return g;
    }
    std::unique_ptr<NpHostGate> player(uint32_t slot, uint32_t occupied = 0b111)
    {
        return player(slot, occupied, offering(rules, {"fast", "core"}));
    }
};

// Every gate's next packet to every other gate, until all are done.
void exchange(std::vector<NpHostGate*> gates, int rounds = 400)
{
    for (int r = 0; r < rounds; ++r) {
        bool all_done = true;
        for (NpHostGate* from : gates) {
            NpHostPacket pk;
            if (!np_host_gate_packet(from, &pk))
                continue;
            for (NpHostGate* to : gates)
                if (to != from)
                    np_host_gate_note(to, &pk, pk.slot);
        }
        for (NpHostGate* g : gates)
            all_done = all_done && (np_host_gate_ready(g) || g->error);
        if (all_done)
            return;
    }
}

// The chunks of an announcement made by hand: the record as given (not
// sorted), from a slot.
std::vector<NpHostPacket> announcement(const PSXHostCapabilities& c, uint8_t slot, uint8_t nonce_fill = 0x77)
{
    uint8_t wire[NP_HOST_WIRE_BYTES] = {};
    std::memcpy(wire, "PHC2", 4);
    std::memset(wire + 4, nonce_fill, 16);
    const size_t n = 20 + psx_host_caps_encode(&c, wire + 20, sizeof wire - 20);
    std::vector<NpHostPacket> out;
    for (size_t k = 0; k * 12 < n; ++k) {
        NpHostPacket p{};
        p.epoch = NP_HOST_KIND_CAPS;
        p.slot = slot;
        p.flags = uint8_t(k);
        std::memcpy(&p.a, wire + 12 * k, 4);
        std::memcpy(&p.b, wire + 12 * k + 4, 4);
        std::memcpy(&p.seen, wire + 12 * k + 8, 4);
        out.push_back(p);
    }
    return out;
}

void feed(NpHostGate* g, const std::vector<NpHostPacket>& pks)
{
    for (const NpHostPacket& p : pks)
        np_host_gate_note(g, &p, p.slot);
}

TEST(HostGate, PlayersAndASpectatorAgreeOnOneIdentity)
{
    Bench b;
    auto g0 = b.player(0, 0b1011), g1 = b.player(1, 0b1011), g3 = b.player(3, 0b1011);
    NpHostGate obs;
    const PSXHostCapabilities own = offering(b.rules, {"core"});
    ASSERT_EQ(np_host_gate_observer_init(&obs, &own, &b.cat, 0b1011, b.session), 1);
    NpHostPacket none;
    EXPECT_EQ(np_host_gate_packet(&obs, &none), 0) << "a spectator sends nothing";
    // Control packets that come early are held back until the agreement.
    const NpHostControl early{1, 2, 3, 4, 1, 6, 0, 1};
    ASSERT_EQ(np_host_gate_defer(g0.get(), &early), 1);
    NpHostControl out;
    EXPECT_EQ(np_host_gate_take_deferred(g0.get(), &out), 0);

    exchange({g0.get(), g1.get(), g3.get(), &obs});
    for (NpHostGate* g : {g0.get(), g1.get(), g3.get(), &obs}) {
        EXPECT_TRUE(np_host_gate_ready(g)) << np_host_gate_error(g);
        EXPECT_STREQ(reinterpret_cast<const char*>(g->match.selected.profile), "core");
        EXPECT_EQ(std::memcmp(g->match.selected.identity, g0->match.selected.identity, 32), 0);
    }
    ASSERT_EQ(np_host_gate_take_deferred(g0.get(), &out), 1);
    EXPECT_EQ(out.a, early.a);
    EXPECT_EQ(out.seen, early.seen);
    EXPECT_EQ(out.op, early.op);
    EXPECT_EQ(out.from, early.from);
    EXPECT_EQ(np_host_gate_take_deferred(g0.get(), &out), 0);
}

TEST(HostGate, OneOfferAnnouncementIsThirteenChunks)
{
    Bench b;
    auto g0 = b.player(0, 0b11);
    const std::vector<NpHostPacket> chunks = announcement(offering(b.rules, {"core"}), 1);
    ASSERT_EQ(chunks.size(), 13u) << "76 + 72 bytes in 12-byte chunks";
    for (size_t i = 0; i + 1 < chunks.size(); ++i) {
        np_host_gate_note(g0.get(), &chunks[i], 1);
        EXPECT_EQ(g0->known, 1u) << "known only when the last chunk is in (" << i << ")";
    }
    np_host_gate_note(g0.get(), &chunks.back(), 1);
    EXPECT_EQ(g0->known, 3u);
    EXPECT_EQ(g0->error, 0u);
    EXPECT_EQ(g0->match.sealed, 1u);
}

TEST(HostGate, WhatAPeerSendsWrong)
{
    Bench b;
    const PSXHostCapabilities good = offering(b.rules, {"core", "fast"});
    struct Case {
        const char* what;
        std::vector<NpHostPacket> packets;
        int from;  // -1: each packet's slot
        uint32_t error;
    };
    std::vector<Case> cases;
    cases.push_back({"slot not the sender's", announcement(good, 1), 2, NP_HOST_BAD_DATA});
    cases.push_back({"sender beyond slot 8", announcement(good, 1), 9, NP_HOST_BAD_DATA});
    {
        auto pk = announcement(good, 1);
        pk.push_back(pk[3]);
        pk.back().a ^= 0x100;
        cases.push_back({"a chunk again with other bytes", pk, -1, NP_HOST_CONFLICT});
    }
    {
        auto pk = announcement(good, 1);
        pk.insert(pk.begin() + 2, pk[2]);
        cases.push_back({"a chunk again with the same bytes", pk, -1, 0});
    }
    {
        PSXHostCapabilities unsorted = good;
        std::swap(unsorted.offers[0], unsorted.offers[1]);
        cases.push_back({"offers not in name order", announcement(unsorted, 1), -1, NP_HOST_BAD_DATA});
    }
    cases.push_back({"another executable", announcement(offering(b.rules, {"core"}, 0xB9), 1), -1, NP_HOST_ARTIFACT});
    cases.push_back({"no profile in common", announcement(offering(b.rules, {"solo"}), 1), -1, NP_HOST_NO_COMMON});
    cases.push_back({"zero nonce", announcement(good, 1, 0), -1, NP_HOST_BAD_DATA});
    {
        auto pk = announcement(good, 1);
        pk[0].a = 0x33434850;  // "PHC3"
        cases.push_back({"magic", pk, -1, NP_HOST_BAD_DATA});
    }
    {
        auto pk = announcement(good, 1);
        NpHostPacket far = pk[0];
        far.flags = 30;  // beyond the 19 chunks of two offers
        pk.insert(pk.begin(), far);
        cases.push_back({"a chunk beyond the declared length", pk, -1, NP_HOST_BAD_DATA});
    }
    {
        auto pk = announcement(good, 1);
        NpHostPacket over = pk[0];
        over.flags = 55;
        cases.push_back({"chunk index 55", {over}, -1, NP_HOST_BAD_DATA});
    }
    {
        auto pk = announcement(good, 1);
        pk.back().seen |= 0x80000000u;  // past the record's 220 bytes
        cases.push_back({"padding not zero", pk, -1, NP_HOST_BAD_DATA});
    }
    {
        NpHostPacket sel{NP_HOST_KIND_SELECTION, 0, 0, 0, 1, 4};
        cases.push_back({"selection part 4", {sel}, -1, NP_HOST_BAD_DATA});
        sel.flags = 0;
        sel.seen = 0b100;
        cases.push_back({"seen outside the occupied slots", {sel}, -1, NP_HOST_BAD_DATA});
    }
    cases.push_back({"a refusal", {NpHostPacket{NP_HOST_KIND_REFUSAL, NP_HOST_NO_COMMON, 0, 0, 1, 0}}, -1,
                     NP_HOST_REMOTE});
    for (const Case& c : cases) {
        auto g = b.player(0, 0b11);
        for (const NpHostPacket& p : c.packets)
            np_host_gate_note(g.get(), &p, c.from < 0 ? p.slot : c.from);
        EXPECT_EQ(g->error, c.error) << c.what << ": " << np_host_gate_error(g.get());
        if (c.error) {
            NpHostPacket out;
            ASSERT_EQ(np_host_gate_packet(g.get(), &out), 1);
            EXPECT_EQ(out.epoch, NP_HOST_KIND_REFUSAL) << c.what;
            EXPECT_EQ(out.a, c.error) << c.what << ": the refusal carries the code";
            // A failed gate ignores what it receives.
            feed(g.get(), announcement(good, 1));
            EXPECT_EQ(g->error, c.error) << c.what;
        }
    }
}

TEST(HostGate, AnotherIdentityFailsTheConfirmation)
{
    Bench b;
    auto g0 = b.player(0, 0b11);
    feed(g0.get(), announcement(offering(b.rules, {"core", "fast"}), 1));
    ASSERT_EQ(g0->match.sealed, 1u);
    for (uint8_t j = 0; j < 4; ++j) {
        NpHostPacket sel{NP_HOST_KIND_SELECTION, 0x1234u + j, 0, 0b10, 1, j};
        np_host_gate_note(g0.get(), &sel, 1);
    }
    EXPECT_EQ(g0->error, NP_HOST_CONFIRM);
    EXPECT_STREQ(np_host_gate_error(g0.get()), "host_profile_confirmation_mismatch");
}

TEST(HostGate, ReadyWaitsUntilEveryPeerSawEveryConfirmation)
{
    Bench b;
    auto g0 = b.player(0, 0b11);
    feed(g0.get(), announcement(offering(b.rules, {"core", "fast"}), 1));
    ASSERT_EQ(g0->match.sealed, 1u);
    auto parts = [&](uint32_t seen) {
        for (uint8_t j = 0; j < 4; ++j) {
            NpHostPacket sel{NP_HOST_KIND_SELECTION, 0, 0, seen, 1, j};
            std::memcpy(&sel.a, g0->match.selected.identity + 8 * j, 4);
            std::memcpy(&sel.b, g0->match.selected.identity + 8 * j + 4, 4);
            np_host_gate_note(g0.get(), &sel, 1);
        }
    };
    parts(0b10);  // the peer has confirmed only itself so far
    EXPECT_TRUE(psx_host_match_ready(&g0->match));
    EXPECT_FALSE(np_host_gate_ready(g0.get())) << "the peer has not yet seen our confirmation";
    NpHostControl held{1, 0, 0, 0, 1, 0, 0, 1}, out;
    ASSERT_EQ(np_host_gate_defer(g0.get(), &held), 1);
    EXPECT_EQ(np_host_gate_take_deferred(g0.get(), &out), 0);
    parts(0b11);
    EXPECT_TRUE(np_host_gate_ready(g0.get()));
    EXPECT_EQ(np_host_gate_take_deferred(g0.get(), &out), 1);
    NpHostPacket pk;
    bool sent_selection = false;
    const uint32_t rotation = g0->peers[0].chunks + 4;
    for (uint32_t i = 0; i < rotation; ++i) {
        ASSERT_EQ(np_host_gate_packet(g0.get(), &pk), 1);
        if (pk.epoch == NP_HOST_KIND_SELECTION) {
            sent_selection = true;
            EXPECT_EQ(pk.seen, 0b11u) << "it says it confirmed both slots";
        }
    }
    EXPECT_TRUE(sent_selection) << "the chunks, then the four selection parts, in one rotation";
}

TEST(HostGate, DeadlinesUnderAFakeClock)
{
    Bench b;
    auto g = b.player(0, 0b11);
    np_host_gate_deadline(g.get(), 1000);
    np_host_gate_deadline(g.get(), 15999);
    EXPECT_EQ(g->error, 0u);
    np_host_gate_deadline(g.get(), 16000);
    EXPECT_EQ(g->error, NP_HOST_TIMEOUT);
    EXPECT_STREQ(np_host_gate_error(g.get()), "host_profile_missing_peer_timeout");

    // Across the 32-bit wrap of the clock, and the spectator's longer wait.
    NpHostGate obs;
    const PSXHostCapabilities own = offering(b.rules, {"core"});
    ASSERT_EQ(np_host_gate_observer_init(&obs, &own, &b.cat, 0b11, b.session), 1);
    np_host_gate_deadline(&obs, 0xFFFFF000u);
    np_host_gate_deadline(&obs, 0xFFFFF000u + 29999u);
    EXPECT_EQ(obs.error, 0u);
    np_host_gate_deadline(&obs, 0xFFFFF000u + 30000u);
    EXPECT_EQ(obs.error, NP_HOST_TIMEOUT);

    // A ready gate no longer times out.
    auto a = b.player(0, 0b11), c = b.player(1, 0b11);
    np_host_gate_deadline(a.get(), 0);
    exchange({a.get(), c.get()});
    ASSERT_TRUE(np_host_gate_ready(a.get()));
    np_host_gate_deadline(a.get(), 100000);
    EXPECT_TRUE(np_host_gate_ready(a.get()));
}

TEST(HostGate, HeldBackControlIsCapped)
{
    Bench b;
    auto g = b.player(0, 0b11);
    NpHostControl c{7, 0, 0, 0, 1, 0, 0, 1};
    for (int i = 0; i < 64; ++i) {
        c.a = uint32_t(i);
        ASSERT_EQ(np_host_gate_defer(g.get(), &c), 1) << i;
    }
    EXPECT_EQ(np_host_gate_defer(g.get(), &c), 0);
    EXPECT_EQ(g->error, NP_HOST_EARLY_CONTROL);
    EXPECT_STREQ(np_host_gate_error(g.get()), "host_profile_deferred_overflow");

    auto h = b.player(0, 0b11);
    NpHostControl bad{7, 0, 0, 0, 1, 7, 0, 1};
    EXPECT_EQ(np_host_gate_defer(h.get(), &bad), 0) << "op 7";
    EXPECT_EQ(h->error, NP_HOST_BAD_DATA);
    auto k = b.player(0, 0b11);
    NpHostControl stranger{7, 0, 0, 0, 1, 0, 0, 4};
    EXPECT_EQ(np_host_gate_defer(k.get(), &stranger), 0) << "from an unoccupied slot";
    EXPECT_EQ(k->error, NP_HOST_BAD_DATA);
}

TEST(HostGate, InitialisationChecks)
{
    Bench b;
    const PSXHostCapabilities c = offering(b.rules, {"core"});
    uint8_t nonce[16];
    std::memset(nonce, 1, sizeof nonce);
    uint8_t zero16[16] = {};
    NpHostGate g;
    EXPECT_EQ(np_host_gate_init(&g, &c, &b.cat, 0b11, 0, b.session, zero16), 0) << "a zero nonce";
    EXPECT_EQ(g.error, NP_HOST_BAD_DATA);
    EXPECT_EQ(np_host_gate_init(&g, &c, &b.cat, 0b01, 0, b.session, nonce), 0) << "one slot";
    EXPECT_EQ(np_host_gate_init(&g, &c, &b.cat, 0b110, 0, b.session, nonce), 0) << "local slot not occupied";
    EXPECT_EQ(np_host_gate_init(&g, &c, &b.cat, 0x200 | 1, 0, b.session, nonce), 0) << "a tenth slot";
    const PSXHostCapabilities nothing = caps();
    EXPECT_EQ(np_host_gate_init(&g, &nothing, &b.cat, 0b11, 0, b.session, nonce), 0) << "no offer";
    EXPECT_EQ(np_host_gate_init(&g, &c, &b.cat, 0b11, 1, b.session, nonce), 1);
    EXPECT_EQ(g.peers[1].bytes, 148u);
    EXPECT_EQ(g.peers[1].chunks, 13u);
    EXPECT_FALSE(np_host_gate_ready(&g));
    NpHostGate off{};
    EXPECT_TRUE(np_host_gate_ready(&off)) << "a gate not in use holds nothing back";
    EXPECT_STREQ(np_host_gate_error(nullptr), "host_profile_invalid");
    off.error = 11;
    EXPECT_STREQ(np_host_gate_error(&off), "host_profile_invalid");
}

}  // namespace
