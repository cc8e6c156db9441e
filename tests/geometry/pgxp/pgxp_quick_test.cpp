// The inline load and store forms of the tracked runs (pgxp_quick.h)
// against the stretch hooks they stand for: from random register, word
// and load-delay window states, every aligned load and store (a store also
// with its operation known, as a pass program calls it) must leave
// the same shadows, scalars, window, plain marks, store record and counts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/pgxp_quick.h"
#include "geometry/pgxp_stats.h"
#include "pgxp_reg_kinds.h"

namespace {

constexpr uint32_t kBase = 0x80100000u;
// Four words, 16 bytes from kBase: few enough that random accesses keep meeting the shadows set up
// for the trial.
constexpr uint32_t kWords = 4;

// Everything a load or store may change, copied by value so that two ways of doing the same access
// can be compared from one start. hooks and ring_end are running totals: put() does not restore
// them, so they are compared as differences.
struct Snap {
    PGXPValue v[34];
    PGXPScalar s[34];
    PGXPValue words[kWords];
    std::vector<uint8_t> window;
    uint32_t plain_mask;
    uint8_t plain[32];
    PGXPHookStats hooks;
    uint64_t ring_end;
    PGXPStoreRecord last;
};

Snap take()
{
    Snap n;
    std::memcpy(n.v, pgxp::s_gpr, sizeof n.v);
    std::memcpy(n.s, pgxp::s_gpr_s, sizeof n.s);
    for (uint32_t i = 0; i < kWords; ++i)
        n.words[i] = *pgxp::pgxp_ptr(kBase + 4 * i);
    size_t size = 0;
    const uint8_t* w = (const uint8_t*)pgxp::load_window_bytes(&size);
    n.window.assign(w, w + size);
    n.plain_mask = psx_pgxp_plain_mask;
    std::memcpy(n.plain, pgxp::s_gpr_kind, sizeof n.plain);
    pgxp_get_hook_stats(&n.hooks);
    const PGXPStoreRecord* ring = nullptr;
    uint32_t cap = 0;
    n.ring_end = pgxp_store_ring(&ring, &cap);
    // ring_end counts all records ever made, so the newest sits at (ring_end - 1) % cap. The test
    // for zero keeps an empty ring from wrapping the index below 0 or dividing by a zero capacity.
    n.last = n.ring_end && cap ? ring[(n.ring_end - 1) % cap] : PGXPStoreRecord{};
    return n;
}

// Writes a snapshot back, except for the hook counts and the store ring, which go on from where
// they are. The window's size is taken to be the one take() saw.
void put(const Snap& n)
{
    std::memcpy(pgxp::s_gpr, n.v, sizeof n.v);
    std::memcpy(pgxp::s_gpr_s, n.s, sizeof n.s);
    for (uint32_t i = 0; i < kWords; ++i)
        *pgxp::pgxp_ptr(kBase + 4 * i) = n.words[i];
    size_t size = 0;
    std::memcpy(pgxp::load_window_bytes(&size), n.window.data(), n.window.size());
    psx_pgxp_plain_mask = n.plain_mask;
    std::memcpy(pgxp::s_gpr_kind, n.plain, sizeof n.plain);
}

// A shadow of every kind for `value`: dead, stale, for another value,
// exact, marked at its own integers, or with precise halves, depth and marks.
void random_shadow(std::mt19937& rng, PGXPValue& v, uint32_t value, uint32_t gen)
{
    v = PGXPValue{};
    // m picks the kind: 0 dead, 1 stale by one generation, 2 live with at most depth and
    // projection flags, 3 and 4 live with any of the seven low flags, 5 marked at its integers.
    const uint32_t m = rng() % 6;
    v.gen = m == 0 ? 0 : m == 1 ? gen - 1 : gen;
    // One time in four a single bit is flipped, so the shadow belongs to a nearby but different
    // value and must not be taken for a match.
    v.value = rng() % 4 ? value : value ^ (1u << (rng() % 32));
    if (m == 5) {
        // The marked coordinates follow either the shadow's own value or the caller's; the two
        // differ only when a bit was flipped above.
        const uint32_t of = rng() % 2 ? v.value : value;
        v.flags = (uint16_t)(1 + rng() % 3);
        // The integer halves as 16.16 with no fraction: 0x00320064 gives x16 = 0x00640000 and y16
        // = 0x00320000.
        v.x16 = (int32_t)(of << 16);
        v.y16 = (int32_t)(of & 0xFFFF0000u);
    } else {
        v.flags = (uint16_t)(m >= 3 ? rng() & 0x7F : rng() & (PGXP_F_VZ | PGXP_F_PROJECTION));
        // The signed half plus an offset from -65536 to 65535, so up to one pixel off. The sum is
        // made in 64 bits because -32768 * 65536 - 65536 does not fit in 32; the cast through
        // uint32_t then wraps it.
        v.x16 = (int32_t)(uint32_t)((int64_t)(int16_t)v.value * 65536 + (int64_t)(rng() % 131072) - 65536);
        v.y16 = (int32_t)(uint32_t)((int64_t)(int16_t)(v.value >> 16) * 65536 + (int64_t)(rng() % 131072) - 65536);
    }
    v.z = (uint16_t)(rng() % 3 ? rng() : 0);
    v.projection = {(float)(rng() % 100), 1.0f, 2.0f, 3.0f};
}

uint32_t random_value(std::mt19937& rng)
{
    // Four shapes equally often: zero, an unsigned half, a sign-extended half (0x8001 becomes
    // 0xFFFF8001) and a full word. Purely random words would hardly ever be zero or fit a half.
    const uint32_t k = rng() % 4;
    return k == 0 ? 0 : k == 1 ? rng() & 0xFFFFu : k == 2 ? (uint32_t)(int32_t)(int16_t)rng() : rng();
}

class PgxpQuick : public ::testing::Test {
protected:
    void SetUp() override
    {
        pgxp_set_enabled(1);
        ASSERT_TRUE(pgxp::quick_ready());
        // take() and put() dereference these shadow pointers without a check, so a null one must
        // stop the test here.
        ASSERT_NE(pgxp::pgxp_ptr(kBase), nullptr);
    }
    void TearDown() override
    {
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        pgxp_session_end();
    }
};

}  // namespace

// quick_stretch_store with the operation known (the hook's where the word
// names the pending register, as there).
static void store_op_known(uint32_t op, uint32_t instr, uint32_t rt, uint32_t addr, uint32_t value, uint32_t prev)
{
    if (prev && pgxp::quick::fields_name(instr, prev)) {
        psx_pgxp_stretch_store(nullptr, instr, addr, value, prev);
        return;
    }
    PGXPValue* const w = pgxp::pgxp_ptr(addr);
    // The operation is a template argument, so the run-time value has to be spread over the three
    // instances. Anything other than 43 or 41 is run as 40, so op must be one of the three.
    if (op == 43)
        pgxp::quick_stretch_store_at<43>(nullptr, instr, rt, addr, value, prev, w);
    else if (op == 41)
        pgxp::quick_stretch_store_at<41>(nullptr, instr, rt, addr, value, prev, w);
    else
        pgxp::quick_stretch_store_at<40>(nullptr, instr, rt, addr, value, prev, w);
}

TEST_F(PgxpQuick, LoadsAndStoresLeaveWhatTheHooksLeave)
{
    std::mt19937 rng(6904u);
    // The kinds draw from their own generator, so they do not shift the sequence that builds the
    // states. Fixed seeds make a reported trial repeatable.
    std::mt19937 kind_rng(6905u);
    const uint32_t loads[] = {35, 33, 37, 32, 36};
    const uint32_t stores[] = {43, 41, 40};
    // A few registers only, so that rs, rt and prev often coincide. Register 0 comes first, so
    // pick[1 + ...] leaves it out.
    const uint32_t pick[] = {0, 1, 2, 3, 8, 9};
    int inline_loads = 0, inline_stores = 0, recorded = 0;
    for (int t = 0; t < 100000; ++t) {
        // The two low bits of t run through the four mode combinations: t = 2 has CPU mode off and
        // preserve-projection on.
        pgxp_set_cpu_mode(t & 1);
        pgxp_set_preserve_projection((t >> 1) & 1);
        const uint32_t gen = pgxp_generation();
        uint32_t values[34];
        for (uint32_t r = 0; r < 34; ++r) {
            values[r] = random_value(rng);
            random_shadow(rng, pgxp::s_gpr[r], values[r], gen);
            PGXPScalar& s = pgxp::s_gpr_s[r];
            // 0 gives no scalar, 1 a stale one, 2 a live one for this value and 3 a live one for
            // the value plus one.
            const uint32_t q = rng() % 4;
            s.gen = q == 0 ? 0 : q == 1 ? gen - 1 : gen;
            s.value = q == 3 ? values[r] + 1 : values[r];
            s.v = (double)(int32_t)values[r] + (double)(rng() % 1000) / 500.0 - 1.0;
            if (rng() % 8 == 0) {
                // The record a plain rule writes, which the zero kind may claim.
                PGXPValue& v = pgxp::s_gpr[r];
                v.x16 = v.y16 = 0;
                v.z = v.flags = 0;
                v.gen = gen;
                s.gen = 0;
            }
        }
        for (uint32_t i = 0; i < kWords; ++i)
            random_shadow(rng, *pgxp::pgxp_ptr(kBase + 4 * i), random_value(rng), gen);
        // The window: a load pending for prev (or another register, or none), live or stale.
        const uint32_t prev = rng() % 3 ? 0 : pick[1 + rng() % 5];
        {
            // Field by field: the window's padding stays as the hooks leave it.
            pgxp::PGXPLoadWindow& L = pgxp::s_load_window;
            for (pgxp::PGXPLoadRegister* rec : {&L.prepared, &L.old, &L.loaded}) {
                random_shadow(rng, rec->value, random_value(rng), gen);
                rec->scalar.v = (double)(rng() % 1000);
                rec->scalar.value = random_value(rng);
                rec->scalar.gen = rng() % 2 ? gen : 0;
                rec->source = 0;
            }
            L.armed = rng() % 4 != 0;
            L.hidden = rng() % 4 == 0;
            // Mostly the register that prev names, so the window and the argument usually agree;
            // otherwise they may contradict each other.
            L.reg = rng() % 3 ? prev : pick[rng() % 6];
            L.gen = rng() % 4 ? gen : gen - 1;
            L.prepared_reg = rng() % 2 ? 0 : pick[rng() % 6];
        }
        psx_pgxp_plain_mask = (uint32_t)rng();
        // Has to come after the shadows and scalars are final, because the claims allowed for a
        // register are worked out from them.
        pgxp_test::kinds_random(kind_rng);
        const bool load = rng() % 2;
        const uint32_t op = load ? loads[rng() % 5] : stores[rng() % 3];
        const uint32_t width = op == 35 || op == 43 ? 4 : op == 33 || op == 37 || op == 41 ? 2 : 1;
        const uint32_t rs = pick[rng() % 6], rt = load ? pick[1 + rng() % 5] : pick[rng() % 6];
        // Clearing the low bits aligns the access: offset 13 becomes 12 for a word or a half and
        // stays 13 for a byte.
        const uint32_t addr = kBase + (rng() % (4 * kWords) & ~(width - 1));
        const uint32_t instr = op << 26 | rs << 21 | rt << 16 | (rng() & 0xFFFFu);
        uint32_t value = random_value(rng);
        // A store passes the low part of the register's value. A load passes what its operation
        // would leave in the register: a half of 0x8001 is 0xFFFF8001 for 33 and 0x00008001 for
        // 37.
        if (!load)
            value = width == 4 ? values[rt] : width == 2 ? values[rt] & 0xFFFFu : values[rt] & 0xFFu;
        else if (width == 2)
            value = op == 33 ? (uint32_t)(int32_t)(int16_t)value : value & 0xFFFFu;
        else if (width == 1)
            value = op == 32 ? (uint32_t)(int32_t)(int8_t)value : value & 0xFFu;
        const Snap before = take();
        if (load)
            psx_pgxp_stretch_load(nullptr, instr, addr, value, prev);
        else
            psx_pgxp_stretch_store(nullptr, instr, addr, value, prev);
        const Snap want = take();
        // A store both ways: its operation read from the word, and known to
        // the caller (the form a pass program's step takes).
        Snap last = want;
        for (int form = 0; form < (load ? 1 : 2); ++form) {
        // Each form starts from the state the hook started from, not from what the previous form
        // left.
        put(before);
        if (load)
            pgxp::quick_stretch_load(nullptr, instr, addr, value, prev);
        else if (form == 0)
            pgxp::quick_stretch_store(nullptr, instr, addr, value, prev);
        else
            store_op_known(op, instr, rt, addr, value, prev);
        const Snap got = take();
        const auto where = [&] {
            return testing::Message() << "word " << std::hex << instr << " at " << addr << " prev " << std::dec << prev
                                      << " trial " << t;
        };
        for (int r = 0; r < 34; ++r) {
            ASSERT_EQ(std::memcmp(&got.v[r], &want.v[r], sizeof(PGXPValue)), 0) << "shadow " << r << " " << where();
            ASSERT_EQ(std::memcmp(&got.s[r], &want.s[r], sizeof(PGXPScalar)), 0) << "scalar " << r << " " << where();
        }
        for (uint32_t i = 0; i < kWords; ++i)
            ASSERT_EQ(std::memcmp(&got.words[i], &want.words[i], sizeof(PGXPValue)), 0) << "word shadow " << i << " "
                                                                                           << where();
        {
            // Finds the first differing byte by hand to report its place. The streamed text is
            // evaluated only on failure, so window[i] is not read when i has reached the size.
            size_t i = 0;
            while (i < got.window.size() && got.window[i] == want.window[i])
                ++i;
            ASSERT_EQ(i, got.window.size()) << "load-delay window differs first at byte " << i << " (got "
                                            << (int)got.window[i] << ", want " << (int)want.window[i] << ", before "
                                            << (int)before.window[i] << ") " << where();
        }
        ASSERT_EQ(got.plain_mask, want.plain_mask) << where();
        // The kinds are not compared with the hook's: the two ways may claim different amounts, as
        // long as each claim left is true.
        ASSERT_EQ(pgxp_test::kinds_wrong(), -1) << "a register claimed plain carries " << where();
        {
            // Each way's counts from the same start (the counts are not put back).
            const uint64_t* b0 = (const uint64_t*)&before.hooks;
            const uint64_t* w1 = (const uint64_t*)&want.hooks;
            const uint64_t* l1 = (const uint64_t*)&last.hooks;
            const uint64_t* g2 = (const uint64_t*)&got.hooks;
            for (size_t i = 0; i < sizeof(PGXPHookStats) / 8; ++i)
                ASSERT_EQ(g2[i] - l1[i], w1[i] - b0[i]) << "count " << i << " " << where();
        }
        ASSERT_EQ(got.ring_end - last.ring_end, want.ring_end - before.ring_end) << where();
        if (want.ring_end != before.ring_end) {
            PGXPStoreRecord a = got.last, b = want.last;
            // The sequence number is the one field that must differ, since each way adds its own
            // record.
            a.seq = b.seq = 0;
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "store record " << where();
            recorded += form == 0;
        }
        last = got;
        }
        // Which way the quick form went: its own (the hooks count nothing extra).
        const bool named = prev && (rs == prev || rt == prev);
        if (!named)
            (load ? inline_loads : inline_stores) += 1;
    }
    // Guards against a run that mostly misses the inline path. Half the trials are loads and about
    // 8 in 9 name no pending register, so near 44000 are expected.
    EXPECT_GT(inline_loads, 20000);
    EXPECT_GT(inline_stores, 20000);
    EXPECT_GT(recorded, 10000);
}
