// A block's charges under the load-use credits (credit_block, whose
// at-once form the page chain and the run's block step take) against the
// same words charged one at a time (credit_step), from credit states drawn
// at random: the credit each word spends first, other registers' credits,
// a load left to land, a batch, and words that name or spare each of them;
// and whether timing is at rest after them; and the words the budget may
// take under the credits they spend (credits_spent_by).

#include <cstring>
#include <random>

#include "interp_fixture.h"
#include "dynamic/interp_decoded.h"

using namespace interp_test;
using namespace mips;

namespace {

struct CreditState {
    uint8_t ra[33];
    uint8_t which, fudge, ldt;
    uint32_t ldabs, batch, batch_limit;
    uint64_t cycles;
};

CreditState take(const CPUState& cpu, const Locals& L)
{
    CreditState s{};
    std::memcpy(s.ra, cpu.read_absorb, sizeof s.ra);
    s.which = cpu.read_absorb_which;
    s.fudge = cpu.read_fudge;
    s.ldt = cpu.ld_which_t;
    s.ldabs = cpu.ld_absorb;
    s.batch = g_psx_cyc_batch;
    s.batch_limit = g_psx_cyc_batch_limit;
    s.cycles = L.cycles;
    return s;
}

void put(CPUState& cpu, const CreditState& s)
{
    std::memcpy(cpu.read_absorb, s.ra, sizeof s.ra);
    cpu.read_absorb_which = s.which;
    cpu.read_fudge = s.fudge;
    cpu.ld_which_t = s.ldt;
    cpu.ld_absorb = s.ldabs;
    g_psx_cyc_batch = s.batch;
    g_psx_cyc_batch_limit = s.batch_limit;
}

class CreditBlock : public InterpMachine {};

TEST_F(CreditBlock, ChargesAsTheWordsOneByOne)
{
    // Registers drawn from a few, so that words name the credited ones often.
    static const Reg regs[] = {zero, v1, a0, a1, t0, t1, ra};
    std::mt19937 rng(52);
    auto reg = [&] { return regs[rng() % (sizeof regs / sizeof regs[0])]; };
    auto word = [&]() -> uint32_t {
        switch (rng() % 6) {
        case 0: return addu(reg(), reg(), reg());
        case 1: return slt(reg(), reg(), reg());
        case 2: return addiu(reg(), reg(), (int32_t)(rng() % 64));
        case 3: return andi(reg(), reg(), 0xFF);
        case 4: return sll(reg(), reg(), 3);
        default: return 0;  // nop
        }
    };
    constexpr uint32_t kAt = 0x80010000u;
    int at_once = 0, by_word = 0, rests = 0, spends = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const uint32_t len = 1 + rng() % 9;
        Decoded words[10];
        for (uint32_t k = 0; k < len; ++k) {
            poke(kAt + 4 * k, word());
            words[k] = decode_at(g_psx_ram + ((kAt + 4 * k) & 0x1FFFFFu), 1);
        }
        CreditState in{};
        // Mostly one credit (where each word spends first), at times more.
        in.which = (uint8_t)(rng() % 3 == 0 ? 0u : (uint32_t)reg());
        in.ra[in.which] = (uint8_t)(rng() % 8);
        const int extra = rng() % 4 == 0 ? 1 + rng() % 2 : 0;
        for (int e = 0; e < extra; ++e)
            in.ra[reg()] = (uint8_t)(1 + rng() % 6);
        if (rng() % 4 == 0)
            in.ra[32] = (uint8_t)(rng() % 6);
        in.ldt = (uint8_t)(rng() % 5 == 0 ? (uint32_t)reg() : 32u);
        in.ldabs = rng() % 6;
        in.fudge = (uint8_t)(rng() % 2 ? 32u : (uint32_t)reg());
        if (rng() % 2) {  // the last load landed long ago, as after the words that spent its credit
            in.fudge = 32;
            in.ra[32] = (uint8_t)in.ldabs;
        }
        in.batch = rng() % 5 == 0 ? 1 + rng() % 4 : 0;
        in.batch_limit = in.batch ? 100 : 0;
        in.cycles = 1000;
        Locals L{in.cycles, in.cycles + 1000, 0, 0};

        put(cpu, in);
        const uint32_t spent = credits_spent_by(&cpu, words, len);
        for (uint32_t k = 0; k < len; ++k)
            ASSERT_TRUE(credit_step(&cpu, L, words[k].named));
        const CreditState want = take(cpu, L);
        const bool want_rest = run_at_rest(&cpu, L, true);

        put(cpu, in);
        L.cycles = in.cycles;
        const bool rest = credit_block(&cpu, L, words, len);
        const CreditState got = take(cpu, L);
        ASSERT_EQ(rest, want_rest) << "trial " << trial;
        rests += rest;
        // Where the budget may take the words under the credits: each word
        // but the ones the credit pays charges a cycle, and timing is at rest.
        if (spent) {
            ASSERT_EQ(want.cycles, in.cycles + len - spent) << "trial " << trial;
            ASSERT_TRUE(want_rest) << "trial " << trial;
            ++spends;
        }

        const bool simple = in.ldt == 32 && !in.batch;
        (simple ? at_once : by_word)++;
        ASSERT_EQ(got.cycles, want.cycles) << "trial " << trial;
        ASSERT_EQ(std::memcmp(got.ra, want.ra, sizeof got.ra), 0) << "trial " << trial;
        ASSERT_EQ(got.which, want.which) << "trial " << trial;
        ASSERT_EQ(got.fudge, want.fudge) << "trial " << trial;
        ASSERT_EQ(got.ldt, want.ldt) << "trial " << trial;
        ASSERT_EQ(got.ldabs, want.ldabs) << "trial " << trial;
        ASSERT_EQ(got.batch, want.batch) << "trial " << trial;
        ASSERT_EQ(got.batch_limit, want.batch_limit) << "trial " << trial;
    }
    // Both forms met many times.
    EXPECT_GT(at_once, 1000);
    EXPECT_GT(by_word, 500);
    EXPECT_GT(rests, 500);
    EXPECT_GT(spends, 200);
    put(cpu, CreditState{{}, 0, 32, 32, 0, 0, 0, 0});
}

}  // namespace
