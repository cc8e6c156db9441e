// Transfers the dispatcher follows without leaving its loop, and the runs it
// starts at their targets, in ROM and in the kernel area: wherever such a
// transfer or run could skip a stop, the block path must end exactly where
// the exact step ends, with the same registers, clock, counts, pending load
// and executed-code evidence.

#include "chain_fixture.h"

using namespace chain_test;
using namespace interp_test;
using namespace mips;

namespace {

TEST_F(Chain, LoopAcrossTwoPagesEndsAsTheExactStep)
{
    const Outcome o = run_both([] { two_page_loop(300); }, kCode);
    EXPECT_EQ(o.gpr[t0], 300u);
    EXPECT_EQ(o.gpr[t1], 300u);
    EXPECT_EQ(o.gpr[t4], 300u * 301u);
    EXPECT_EQ(o.pc, kStop);
}

TEST_F(Chain, StopAddressReachedByAFollowedTransfer)
{
    // The stop is the other page's entry, reached only by the jump; and a
    // stop in the middle of the second page's straight words.
    const uint32_t stops[] = {kPageB, kPageB + 4};
    for (uint32_t stop : stops) {
        SCOPED_TRACE(stop);
        const Outcome o = run_both([] { two_page_loop(5); }, kCode, stop);
        EXPECT_EQ(o.pc, stop);
        EXPECT_EQ(o.dispatches, 1) << "one dispatch, ended at the stop";
        EXPECT_EQ(o.gpr[t0], 1u);
        EXPECT_EQ(o.gpr[t1], stop == kPageB ? 0u : 1u) << "nothing at or past the stop ran";
    }
}

TEST_F(Chain, TransferIntoAPageRewrittenSinceItsLastRun)
{
    // The second pass rewrites the first word of kPageB before jumping
    // there again: the followed transfer must run the new word.
    const auto setup = [] {
        Asm a(kCode);
        a.li(a0, kPageB).li(a1, addiu(t3, t3, 5))
            .label("top").w(addiu(t0, t0, 1)).j_abs(kPageB).nop()
            .label("again").w(sw(a1, 0, a0)).j_abs(kPageB).nop();
        load(a);
        Asm b(kPageB);
        b.w(addiu(t3, t3, 1)).w(addiu(t1, t1, 1)).w(addiu(t2, zero, 2)).bne(t0, t2, "first").nop()
            .j_abs(kStop).nop();
        b.label("first").w(addiu(t0, t0, 1)).j_abs(a.at("again")).nop();
        load(b);
    };
    const Outcome o = run_both(setup, kCode);
    EXPECT_EQ(o.gpr[t3], 6u) << "the old word, then the stored one";
    EXPECT_EQ(o.gpr[t1], 2u);
    EXPECT_EQ(o.pc, kStop);
}

TEST_F(Chain, RootCounterInterruptAtFollowedTransfers)
{
    // Counter 0 raises its interrupt on reaching the target while the
    // loop hops between pages; a sweep of targets puts the line's rise at
    // every point of a pass, each transfer among them.
    for (uint32_t target = 8; target <= 72; ++target) {
        SCOPED_TRACE(target);
        const auto setup = [target] {
            Asm a(kCode);
            arm_counter0(a, target);
            a.w(addiu(t2, zero, 40))
                .label("top").w(addiu(t0, t0, 1)).j_abs(kPageB).w(sll(t3, t0, 1));
            load(a);
            Asm b(kPageB);
            b.w(addiu(t1, t1, 1)).bne(t0, t2, "back").w(addu(t4, t4, t3)).j_abs(kStop).nop();
            b.label("back").j_abs(a.at("top")).nop();
            load(b);
        };
        start_sr = 0x401u;  // IEc and IM2: the first check after the rise delivers
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.irq_count, 1u);
        EXPECT_EQ(o.gpr[t0], 40u) << "a pass lost or repeated around the interrupt";
        EXPECT_EQ(o.gpr[t4], 40u * 41u);
        EXPECT_EQ(o.pc, kStop);
    }
}

TEST_F(Chain, LongLoopWhoseTransfersTakeTheFastStep)
{
    // A store in the branch's slot, taken with its transfer; at three steps
    // a pass, 5000 passes meet every count modulo the dispatcher's debug
    // poll period, so its poll lands on one.
    const auto setup = [] {
        Asm a(kCode);
        a.li(s0, kData).w(addiu(t2, zero, 5000))
            .label("top").w(addiu(t1, t1, 1)).w(addu(t3, t3, t1))
            .bne(t1, t2, "top").w(sw(t3, 0, s0))
            .w(lw(t4, 0, s0)).j_abs(kStop).nop();
        load(a);
    };
    const Outcome o = run_both(setup, kCode);
    EXPECT_EQ(o.gpr[t1], 5000u);
    EXPECT_EQ(o.gpr[t4], 5000u * 5001u / 2);
    EXPECT_EQ(o.pc, kStop);
}

TEST_F(Chain, CallsThatReduceToJumps)
{
    // JAL, JALR through ra and JALR linking another register, each to
    // local code on the other page, 30 passes; then the same with an
    // override installed for the callee, which the calls must reach.
    const auto setup = [] {
        Asm a(kCode);
        a.li(s0, kPageB).w(addiu(t2, zero, 30))
            .label("top").w(addiu(t1, t1, 1))
            .jal_abs(kPageB).w(move(a0, t1)).w(addu(s2, s2, v0))
            .w(jalr(ra, s0)).w(addiu(a0, t1, 1)).w(addu(s3, s3, v0))
            .w(addiu(ra, zero, 0)).w(lui(t8, kCode >> 16)).w(ori(t8, t8, 0x100))
            .w(jalr(t9, s0)).w(addiu(a0, t1, 2));
        while (a.here() < kCode + 0x100)
            a.nop();
        a.w(addu(s4, s4, t9)).bne(t1, t2, "top").nop().j_abs(kStop).nop();
        load(a);
        // The callee: v0 = a0 + 1000, returning through ra or, when ra is
        // 0, through t8.
        Asm b(kPageB);
        b.w(addiu(v0, a0, 1000)).bne(ra, zero, "ret").nop().w(jr(t8)).nop().label("ret").w(jr(ra)).nop();
        load(b);
    };
    const auto expect = [](const Outcome& o, uint32_t per_call_offset, bool tripled) {
        uint32_t by_jal = 0, by_jalr = 0;
        for (uint32_t n = 1; n <= 30; ++n) {
            by_jal += tripled ? 3 * n : n + per_call_offset;
            by_jalr += tripled ? 3 * (n + 1) : n + 1 + per_call_offset;
        }
        EXPECT_EQ(o.gpr[s2], by_jal);
        EXPECT_EQ(o.gpr[s3], by_jalr);
        EXPECT_EQ(o.gpr[s4], 30u * (kCode + 0x3C)) << "JALR linked t9";
        EXPECT_EQ(o.pc, kStop);
    };
    expect(run_both(setup, kCode), 1000, false);

    g_override_calls = 0;
    ASSERT_EQ(func_override_add_package("chain-test", kPageB, triple_override, nullptr, 0, 0), FUNC_OVERRIDE_ADDED);
    func_override_install();
    ASSERT_NE(g_psx_func_override_hook, nullptr);
    expect(run_both(setup, kCode), 1000, true);
    EXPECT_EQ(g_override_calls, 2 * 2 * 30) << "both paths, two calls a pass through ra";
    func_override_reset_package_armed();
}

TEST_F(Chain, TargetWhoseFirstWordNeedsTheExactStep)
{
    // A followed branch lands on MFC0, which only the exact step runs: the
    // run hands the word back to the dispatcher uncounted.
    const auto setup = [] {
        Asm a(kCode);
        a.w(addiu(t2, zero, 25))
            .label("top").w(addiu(t1, t1, 1)).bne(t1, zero, "mid").nop().j_abs(kStop).nop()
            .label("mid").w(mfc0(t5, 12)).w(addu(t3, t3, t5)).bne(t1, t2, "top").nop()
            .j_abs(kStop).nop();
        load(a);
    };
    start_sr = 0x400u;
    const Outcome o = run_both(setup, kCode);
    EXPECT_EQ(o.gpr[t1], 25u);
    EXPECT_EQ(o.gpr[t3], 25u * 0x400u);
    EXPECT_EQ(o.pc, kStop);
}

TEST_F(Chain, PollingLoopWaitsForTheHandlersStore)
{
    // A loop that loads a word the interrupt handler writes, its load
    // delay still open at the branch, spins until the handler has run; a
    // sweep of counter targets puts the interrupt at every point of it.
    for (uint32_t target = 8; target <= 40; ++target) {
        SCOPED_TRACE(target);
        const auto setup = [target] {
            Asm a(kCode);
            arm_counter0(a, target);
            a.w(lui(t7, kRecord >> 16))
                .label("top").w(lw(t0, (int16_t)((kRecord & 0xFFFF) + REC_COUNT), t7)).nop()
                .beq(t0, zero, "top").nop()
                .w(addiu(t1, t1, 1)).j_abs(kStop).nop();
            load(a);
        };
        start_sr = 0x401u;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.irq_count, 1u);
        EXPECT_EQ(o.gpr[t1], 1u);
        EXPECT_EQ(o.pc, kStop);
    }
}

// A loop inside one page entered by a jump: plain words, a branch back and
// a plain slot, so every pass but the first is a followed transfer into
// the same block. t0 counts passes up to t2.
void one_page_loop(Asm& a)
{
    a.label("top").w(addiu(t0, t0, 1)).w(sll(t3, t0, 1)).w(addu(t4, t4, t3)).w(xor_(t5, t5, t4))
        .bne(t0, t2, "top").w(addu(t6, t6, t0));
}

TEST_F(Chain, RootCounterInterruptInsideAOnePageLoop)
{
    // The line rises at every point of a pass in turn, early and once
    // the loop has run on its own head for a while.
    std::vector<uint32_t> targets;
    for (uint32_t target = 8; target <= 80; ++target)
        targets.push_back(target);
    for (uint32_t target = 400; target <= 460; ++target)
        targets.push_back(target);
    for (const uint32_t target : targets) {
        SCOPED_TRACE(target);
        const auto setup = [target] {
            Asm a(kCode);
            arm_counter0(a, target);
            a.w(addiu(t2, zero, 100)).w(addiu(t6, zero, 0)).w(addiu(t5, zero, 0)).j("top").nop();
            one_page_loop(a);
            a.j_abs(kStop).nop();
            load(a);
        };
        start_sr = 0x401u;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.irq_count, 1u);
        EXPECT_EQ(o.gpr[t0], 100u) << "a pass lost or repeated around the interrupt";
        EXPECT_EQ(o.gpr[t6], 100u * 101u / 2);
        EXPECT_EQ(o.pc, kStop);
    }
}

// Short blocks of one page, t9 stepping down to zero once a pass, then
// a way out to "out" in kPageB: by a branch taken out of the page, or by
// the loop's last block falling through past the page's last word.
enum class Shape { Taken, Fall, BranchAndSlot };

void short_blocks_loop(Asm& a, Shape shape)
{
    a.j("loop").nop();
    if (shape == Shape::BranchAndSlot) {
        // Blocks of a transfer and its slot alone: each counts as few words as a block can.
        a.label("loop").blez(t9, "out").w(addiu(t9, t9, -1)).j("loop").w(addiu(s3, s3, 1));
    } else {
        // Data-dependent branches, taken about half the time.
        const auto body = [&] {
            a.label("loop").w(andi(t0, t9, 1)).beq(t0, zero, "b1").nop()
                .w(addiu(s0, s0, 1))
                .label("b1").w(andi(t1, t9, 6)).bne(t1, zero, "b2").w(srl(t2, t9, 3))
                .w(addiu(s1, s1, 1))
                .label("b2").w(andi(t2, t2, 1)).blez(t2, "b3").nop()
                .w(xor_(s2, s2, t9))
                .label("b3").w(addiu(t9, t9, -1));
        };
        if (shape == Shape::Fall) {
            while (a.here() != kPageB - 4 * 15)
                a.nop();
            body();
            a.bgtz(t9, "loop").nop();
        } else {
            body();
            a.blez(t9, "out").nop().j("loop").w(addiu(s3, s3, 1));
        }
    }
    while (a.here() != kPageB)
        a.nop();
    a.label("out").j_abs(kStop).nop();
}

TEST_F(Chain, ShortBlocksOfOnePageUntilTheyLeaveIt)
{
    // Past many debug polls and maintenance periods, short of them, and
    // with counter 0's interrupt rising early, near a poll and late.
    for (const Shape shape : {Shape::Taken, Shape::Fall, Shape::BranchAndSlot})
    for (const uint32_t passes : {1u, 2u, 300u, 1260u, 5000u, 40000u})
    for (const uint32_t target : {0u, 9u, 50u, 4093u, 4100u, 40000u}) {
        SCOPED_TRACE((int)shape);
        SCOPED_TRACE(passes);
        SCOPED_TRACE(target);
        const auto setup = [&] {
            Asm a(kCode);
            if (target)
                arm_counter0(a, target);
            a.li(t9, passes);
            short_blocks_loop(a, shape);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
        };
        start_sr = target ? 0x401u : 0;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        if (o.irq_count == 0) {
            EXPECT_EQ(o.gpr[t9], shape == Shape::BranchAndSlot ? ~0u : 0u);
            EXPECT_EQ(o.gpr[s3], shape == Shape::Fall ? 0u : shape == Shape::Taken ? passes - 1 : passes)
                << "passes back through the jump";
            if (shape != Shape::BranchAndSlot) {
                EXPECT_EQ(o.gpr[s0], (passes + 1) / 2) << "odd passes";
            }
        }
    }
}

TEST_F(Chain, ShortBlocksOfOnePageUntilTheInstructionGuard)
{
    // Each dispatch ends at the guard's count, as the exact step's does.
    for (const Shape shape : {Shape::Taken, Shape::BranchAndSlot}) {
        SCOPED_TRACE((int)shape);
        const auto setup = [&] {
            Asm a(kCode);
            a.li(t9, 2000000);
            short_blocks_loop(a, shape);
            load(a);
        };
        for (const int dispatches : {1, 2}) {
            SCOPED_TRACE(dispatches);
            const Outcome plain = run_path(setup, kCode, kStop, true, dispatches);
            const Outcome fast = run_path(setup, kCode, kStop, false, dispatches);
            expect_same(plain, fast);
            EXPECT_NE(plain.gpr[t9], 0u) << "still looping";
        }
    }
}

// A loop as a compiler's checked division leaves it: a branch over a
// trap with the division in its slot, then HI and LO read `gap` plain
// words later; or the product or quotient started in a block's body and
// read in the slot of the loop's branch. The dividend grows by 7 a pass.
enum class Muldiv { DivInSlot, DivuInSlot, MultInSlot, MultuInSlot, DivInBody, MultInBody };

void muldiv_loop(Asm& a, Muldiv kind, uint32_t gap)
{
    const auto op = [&](Reg rs, Reg rt) {
        switch (kind) {
        case Muldiv::DivInSlot:
        case Muldiv::DivInBody: return div(rs, rt);
        case Muldiv::DivuInSlot: return divu(rs, rt);
        case Muldiv::MultInSlot:
        case Muldiv::MultInBody: return mult(rt, rs);  // the latency goes by the factor
        case Muldiv::MultuInSlot: break;
        }
        return multu(rt, rs);
    };
    const bool in_slot = kind != Muldiv::DivInBody && kind != Muldiv::MultInBody;
    a.j("top").nop();
    a.label("top").w(addiu(t0, t0, 7));
    if (in_slot) {
        a.bne(t1, zero, "over").w(op(t0, t1));
        a.w(addiu(s7, s7, 1));  // never reached: the divisor is not zero
        a.label("over");
        for (uint32_t k = 0; k < gap; ++k)
            a.w(addiu(s1, s1, 1));
        a.w(mflo(v0)).w(addu(s0, s0, v0)).w(mfhi(v1)).w(addu(s2, s2, v1));
        a.w(addiu(t9, t9, -1)).bne(t9, zero, "top").nop();
    } else {
        a.w(op(t0, t1));
        for (uint32_t k = 0; k < gap; ++k)
            a.w(addiu(s1, s1, 1));
        a.w(addiu(t9, t9, -1)).bne(t9, zero, "top").w(mflo(v0));
        a.w(mfhi(v1));
    }
    a.j_abs(kStop).nop();
}

TEST_F(Chain, MulDivInBlocksEndsAsTheExactStep)
{
    // Reads of HI/LO before, at and past the unit's latency (a last single
    // cycle is free), with counter 0's interrupt rising early, inside a
    // pass and late; divisors and factors of each latency class.
    for (const Muldiv kind : {Muldiv::DivInSlot, Muldiv::DivuInSlot, Muldiv::MultInSlot, Muldiv::MultuInSlot,
                              Muldiv::DivInBody, Muldiv::MultInBody})
    for (const uint32_t gap : {0u, 1u, 4u, 5u, 6u, 9u, 12u, 13u, 31u, 34u, 35u, 36u, 40u})
    for (const uint32_t divisor : {3u, 0x1234u, 0xFFFFFFF9u})
    for (const uint32_t target : {0u, 37u, 700u}) {
        SCOPED_TRACE((int)kind);
        SCOPED_TRACE(gap);
        SCOPED_TRACE(divisor);
        SCOPED_TRACE(target);
        constexpr uint32_t kPasses = 60;
        const auto setup = [&] {
            Asm a(kCode);
            if (target)
                arm_counter0(a, target);
            a.li(t9, kPasses).li(t1, divisor).w(addiu(t0, zero, 0));
            muldiv_loop(a, kind, gap);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
        };
        start_sr = target ? 0x401u : 0;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(o.gpr[s7], 0u);
        if (o.irq_count)
            continue;  // the handler resumed at the stop
        if (kind == Muldiv::DivInSlot || kind == Muldiv::DivuInSlot) {
            // The sums of the quotients and remainders of 7k over the divisor.
            uint32_t q = 0, rem = 0;
            for (uint32_t k = 1; k <= kPasses; ++k) {
                const uint32_t n = 7 * k;
                q += kind == Muldiv::DivInSlot ? (uint32_t)((int32_t)n / (int32_t)divisor) : n / divisor;
                rem += kind == Muldiv::DivInSlot ? (uint32_t)((int32_t)n % (int32_t)divisor) : n % divisor;
            }
            EXPECT_EQ(o.gpr[s0], q);
            EXPECT_EQ(o.gpr[s2], rem);
        }
        EXPECT_EQ(o.gpr[t0], 7 * kPasses);
    }
}

// How the loop of credit_loop loads before the blocks that follow the load.
enum class Credit {
    Ram,      // a word of RAM, its slot naming another register
    RamPair,  // two words of RAM into two registers, back to back
    InSlot,   // a word of RAM in a transfer's slot: the next block starts with it in flight
    Port,     // I_STAT
    Gpustat,  // the GPU's status port
};

// t9 passes of: a load into t1 (as `kind` says), a transfer, a block of
// `words` plain words of which the one at use_at (if below words) reads t1,
// its transfer (reading t1 when use_at == words), then a block that counts
// the pass (with a multiply and a read of LO when md) and branches back.
void credit_loop(Asm& a, Credit kind, uint32_t words, uint32_t use_at, bool md)
{
    a.li(s0, kData).w(lui(t6, kIoBase));
    a.label("top");
    switch (kind) {
    case Credit::Ram: a.w(lw(t1, 0, s0)).w(addiu(t2, t2, 1)).b("next").w(addiu(t3, t3, 3)); break;
    case Credit::RamPair: a.w(lw(t1, 0, s0)).w(lw(t4, 4, s0)).b("next").w(addiu(t3, t3, 3)); break;
    case Credit::InSlot: a.w(addiu(t2, t2, 1)).b("next").w(lw(t1, 0, s0)); break;
    case Credit::Port: a.w(lw(t1, 0x1070, t6)).w(addiu(t2, t2, 1)).b("next").w(addiu(t3, t3, 3)); break;
    case Credit::Gpustat: a.w(lw(t1, 0x1814, t6)).w(addiu(t2, t2, 1)).b("next").w(addiu(t3, t3, 3)); break;
    }
    a.label("next");
    for (uint32_t k = 0; k < words; ++k)
        a.w(k == use_at ? addu(t5, t5, t1) : addiu(t7, t7, (int32_t)k + 1));
    if (use_at == words)
        a.bne(t1, t8, "mid").nop();  // t8 stays 0; every word loaded is non-zero
    else
        a.b("mid").nop();
    a.label("mid").w(addiu(s1, s1, 1));
    if (md)
        a.w(mult(t7, s1)).w(mflo(s2)).w(addu(s3, s3, s2));
    a.bne(t9, zero, "top").w(addiu(t9, t9, -1));
    a.j_abs(kStop).nop();
}

TEST_F(Chain, BlocksEnteredWithLiveLoadCreditsEndAsTheExactStep)
{
    // After a load, the next blocks run while its credit still hides
    // their cycles: the loaded register read at each of their words, by
    // their transfer or by none, a second load's credit beside the first,
    // the load in a transfer's slot, from RAM and from two ports, with
    // counter 0's interrupt rising early, inside a pass and late.
    for (const Credit kind : {Credit::Ram, Credit::RamPair, Credit::InSlot, Credit::Port, Credit::Gpustat})
    for (const uint32_t words : {0u, 1u, 2u, 3u, 5u, 8u})
    for (uint32_t use_at = 0; use_at <= words + 1; ++use_at)
    for (const bool md : {false, true})
    for (const uint32_t target : {0u, 41u, 333u}) {
        SCOPED_TRACE((int)kind);
        SCOPED_TRACE(words);
        SCOPED_TRACE(use_at);
        SCOPED_TRACE(md);
        SCOPED_TRACE(target);
        constexpr uint32_t kPasses = 30;
        const auto setup = [&] {
            poke(kData, 0x12345678u);
            poke(kData + 4, 0x9ABCDEF0u);
            Asm a(kCode);
            if (target)
                arm_counter0(a, target);
            a.li(t9, kPasses - 1);
            credit_loop(a, kind, words, use_at, md);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
        };
        start_sr = target ? 0x401u : 0;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        if (o.irq_count)
            continue;  // the handler resumed at the stop
        EXPECT_EQ(o.gpr[s1], kPasses);
        if (kind != Credit::Port && kind != Credit::Gpustat) {
            // A load in a transfer's slot is not yet seen by the word after
            // it: the first pass's read there finds t1 still 0.
            const uint32_t reads = kind == Credit::InSlot && use_at == 0 ? kPasses - 1 : kPasses;
            EXPECT_EQ(o.gpr[t5], use_at < words ? reads * 0x12345678u : 0u);
        }
    }
}

// How call_loop's blocks call f: JAL, JALR through ra, or JALR linking
// t8 (a jump that links).
enum class CallBy { Jal, JalrRa, JalrT8 };

constexpr uint32_t kCallee = kCode + 0x800u;  // f, in the loop's page

// t9 passes of: a load into t1 (as `kind` says) and a transfer, then two
// blocks of `words` plain words ending in a call of f (the first block's
// first word reading t1), the first call's slot reading the link, the
// second's setting f's argument to the pass's count, and a block that
// branches back. f returns
// a0 * 4 + 1 through the link, which its own blocks leave alone.
void call_loop(Asm& a, Asm& f, Credit kind, CallBy by, uint32_t words)
{
    const Reg link = by == CallBy::JalrT8 ? t8 : ra;
    const auto call = [&] {
        if (by == CallBy::Jal)
            a.jal_abs(kCallee);
        else
            a.w(jalr(link, s2));
    };
    a.li(s0, kData).w(lui(t6, kIoBase)).li(s2, kCallee);
    a.label("top");
    switch (kind) {
    case Credit::Ram: a.w(lw(t1, 0, s0)).w(addiu(t2, t2, 1)).b("next").w(addiu(t3, t3, 3)); break;
    case Credit::RamPair: a.w(lw(t1, 0, s0)).w(lw(t4, 4, s0)).b("next").w(addiu(t3, t3, 3)); break;
    case Credit::InSlot: a.w(addiu(t2, t2, 1)).b("next").w(lw(t1, 0, s0)); break;
    case Credit::Port: a.w(lw(t1, 0x1070, t6)).w(addiu(t2, t2, 1)).b("next").w(addiu(t3, t3, 3)); break;
    case Credit::Gpustat: a.w(lw(t1, 0x1814, t6)).w(addiu(t2, t2, 1)).b("next").w(addiu(t3, t3, 3)); break;
    }
    a.label("next");
    for (uint32_t k = 0; k < words; ++k)
        a.w(k == 0 ? addu(t5, t5, t1) : addiu(t7, t7, (int32_t)k + 1));
    call();
    a.w(addu(s5, s5, link));
    a.w(addu(s3, s3, v0)).w(addiu(s1, s1, 1));
    for (uint32_t k = 0; k < words; ++k)
        a.w(addiu(t7, t7, (int32_t)k + 1));
    call();
    a.w(move(a0, s1));
    a.w(addu(s4, s4, v0));
    a.bne(t9, zero, "top").w(addiu(t9, t9, -1));
    a.j_abs(kStop).nop();
    f.w(sll(v0, a0, 2)).w(jr(link)).w(addiu(v0, v0, 1));
}

TEST_F(Chain, CallBlocksWithLoadCreditsOrAtRestEndAsTheExactStep)
{
    // Blocks ending in a call that reduces to a jump into the page, run
    // right after a load (its credit still hiding their cycles, the loaded
    // register read by their first word) and once the credit is spent:
    // loads from RAM and from two ports, the load in a transfer's slot,
    // JAL, JALR and a JALR linking another register, with counter 0's
    // interrupt rising early, inside a pass and late.
    for (const Credit kind : {Credit::Ram, Credit::RamPair, Credit::InSlot, Credit::Port, Credit::Gpustat})
    for (const CallBy by : {CallBy::Jal, CallBy::JalrRa, CallBy::JalrT8})
    for (const uint32_t words : {0u, 1u, 2u, 5u})
    for (const uint32_t target : {0u, 41u, 333u}) {
        SCOPED_TRACE((int)kind);
        SCOPED_TRACE((int)by);
        SCOPED_TRACE(words);
        SCOPED_TRACE(target);
        constexpr uint32_t kPasses = 30;
        const auto setup = [&] {
            poke(kData, 0x12345678u);
            poke(kData + 4, 0x9ABCDEF0u);
            Asm a(kCode);
            Asm f(kCallee);
            if (target)
                arm_counter0(a, target);
            a.li(t9, kPasses - 1);
            call_loop(a, f, kind, by, words);
            load(a);
            load(f);
            poke(kRecord + REC_RESUME, kStop);
        };
        start_sr = target ? 0x401u : 0;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        if (o.irq_count)
            continue;  // the handler resumed at the stop
        // The first call sees the pass before's count, the second its own.
        uint32_t first = 0, second = 0;
        for (uint32_t n = 1; n <= kPasses; ++n) {
            first += 4 * (n - 1) + 1;
            second += 4 * n + 1;
        }
        EXPECT_EQ(o.gpr[s3], first);
        EXPECT_EQ(o.gpr[s4], second);
        EXPECT_NE(o.gpr[s5], 0u) << "the calls' slots saw their link";
    }
}

TEST_F(Chain, InterruptAtEveryCycleOfBlocksUnderLiveLoadCredits)
{
    // Counter 0's interrupt rising at every cycle of a stretch of passes,
    // so that the next service falls inside blocks charged under a load's
    // credit, before and after the credit is spent.
    for (const Credit kind : {Credit::Ram, Credit::InSlot, Credit::Port})
    for (const uint32_t use_at : {1u, 3u, 9u})
    for (uint32_t target = 150; target <= 260; ++target) {
        SCOPED_TRACE((int)kind);
        SCOPED_TRACE(use_at);
        SCOPED_TRACE(target);
        const auto setup = [&] {
            poke(kData, 0x12345678u);
            Asm a(kCode);
            arm_counter0(a, target);
            a.li(t9, 40);
            credit_loop(a, kind, 6, use_at, false);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
        };
        start_sr = 0x401u;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(o.irq_count, 1u);
    }
}

TEST_F(Chain, MulDivWaitsAroundAnInterruptEndAsTheExactStep)
{
    // Counter 0's interrupt rising at every cycle of a stretch of passes:
    // some passes' quotients are still being worked out when it is due.
    for (const Muldiv kind : {Muldiv::DivInSlot, Muldiv::DivInBody})
    for (const uint32_t gap : {0u, 20u})
    for (uint32_t target = 200; target <= 330; ++target) {
        SCOPED_TRACE((int)kind);
        SCOPED_TRACE(gap);
        SCOPED_TRACE(target);
        const auto setup = [&] {
            Asm a(kCode);
            arm_counter0(a, target);
            a.li(t9, 40).li(t1, 3).w(addiu(t0, zero, 0));
            muldiv_loop(a, kind, gap);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
        };
        start_sr = 0x401u;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(o.irq_count, 1u);
    }
}

TEST_F(Chain, CompiledCheckedDivisionLoopsEndAsTheExactStep)
{
    // The compiler's own division loops (cross-built into kPageB), called
    // from kCode, with counter 0's interrupt rising early, inside and late.
    std::ifstream f(PSX_CHAIN_DIV_LOOP_BLOB, std::ios::binary);
    const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(blob.size(), 0x400u) << "blob missing: " << PSX_CHAIN_DIV_LOOP_BLOB;
    ASSERT_LE(blob.size(), 0x1000u);
    const auto div_loop = [](uint32_t n, int32_t d) {
        uint32_t q = 0, r = 0;
        for (uint32_t i = 1; i <= n; ++i) {
            const int32_t x = (int32_t)(i * 7u);
            q += (uint32_t)(x / d);
            r += (uint32_t)(x % d);
            q ^= (uint32_t)(x / (d + 2)) << 3;
        }
        return q + (r << 16);
    };
    const auto div_loop_mul = [](uint32_t n, uint32_t d) {
        uint32_t acc = 0;
        for (uint32_t i = 1; i <= n; ++i)
            acc += (i * 7u / d) * (acc | 1u) + i % d;
        return acc;
    };
    for (const uint32_t entry : {kPageB, kPageB + 0x400u})
    for (const uint32_t n : {1u, 40u, 300u})
    for (const uint32_t d : {3u, 0x1234u, 0xFFFFFFFBu})
    for (const uint32_t target : {0u, 61u, 2000u}) {
        SCOPED_TRACE(entry);
        SCOPED_TRACE(n);
        SCOPED_TRACE(d);
        SCOPED_TRACE(target);
        const auto setup = [&] {
            for (size_t i = 0; i < blob.size(); ++i)
                psx_write_byte_raw(kPageB + (uint32_t)i, blob[i]);
            Asm a(kCode);
            if (target)
                arm_counter0(a, target);
            a.li(a0, n).li(a1, d).jal_abs(entry).nop().j_abs(kStop).nop();
            load(a);
            poke(kRecord + REC_RESUME, kStop);
        };
        start_sr = target ? 0x401u : 0;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        if (o.irq_count == 0) {
            EXPECT_EQ(o.gpr[v0], entry == kPageB ? div_loop(n, (int32_t)d) : div_loop_mul(n, d));
        }
    }
}

TEST_F(Chain, StopInsideAOnePageLoopEnteredByAJump)
{
    // Five passes through the loop's user-segment alias (same RAM, so the
    // same decoded words), then a jump to its KSEG0 address: every word of
    // the block there and the word after (the slot is never a stop: it
    // runs with its branch) as the stop, which the run must hand back at
    // the first time a followed transfer brings it into the block.
    const auto emit = [](Asm& a, uint32_t top) {
        // The leaving block fills one i-cache line whole, so its jump is
        // taken inline and followed at rest.
        a.w(addiu(t2, zero, 5)).li(s1, top).j_abs(top & 0x1FFFFFFFu).nop().nop();
        a.label("top").w(addiu(t0, t0, 1)).w(sll(t3, t0, 1)).w(addu(t4, t4, t3)).w(xor_(t5, t5, t4))
            .bne(t0, t2, "top").w(addu(t6, t6, t0));
        a.w(addiu(t2, t2, 4)).w(jr(s1)).nop();
    };
    Asm probe(kCode);
    emit(probe, 0);
    const uint32_t top = probe.at("top");
    const auto setup = [&] {
        Asm a(kCode);
        emit(a, top);
        a.j_abs(kStop).nop();
        load(a);
    };
    for (uint32_t stop = top; stop <= top + 24; stop += 4) {
        if (stop == top + 20)
            continue;
        SCOPED_TRACE(stop);
        const Outcome o = run_both(setup, kCode & 0x1FFFFFFFu, stop);
        EXPECT_EQ(o.pc, stop);
        EXPECT_EQ(o.gpr[t0], stop == top ? 5u : stop == top + 24 ? 9u : 6u) << "nothing at or past the stop ran";
    }
}

TEST_F(Chain, SelfLoopPastTheMaintenancePeriodAndTheInstructionGuard)
{
    // 250000 passes of a block that branches onto its own head: past the
    // interrupt check's maintenance (every 16384 quiet checks) and the
    // dispatcher's guard of a million words, with every count as the
    // exact step's.
    const auto setup = [] {
        Asm a(kCode);
        a.li(t2, 250000).j("top").nop();
        one_page_loop(a);
        a.j_abs(kStop).nop();
        load(a);
    };
    const Outcome o = run_both(setup, kCode);
    EXPECT_EQ(o.gpr[t0], 250000u);
    EXPECT_GT(o.dispatches, 1) << "the guard ended a dispatch";
    EXPECT_EQ(o.pc, kStop);
    // Where the first dispatch hands back is the guard's.
    const Outcome plain = run_path(setup, kCode, kStop, true, 1);
    const Outcome fast = run_path(setup, kCode, kStop, false, 1);
    EXPECT_EQ(std::memcmp(plain.gpr, fast.gpr, sizeof plain.gpr), 0) << "registers";
    EXPECT_EQ(plain.pc, fast.pc);
    EXPECT_EQ(plain.cycles, fast.cycles);
    EXPECT_EQ(plain.insns, fast.insns);
    EXPECT_LT(fast.gpr[t0], 250000u);
}

TEST_F(Chain, BlockFollowedInsideItsPageJumpsToAnotherPage)
{
    // Each pass: kPageB jumps back to a jump in kCode, which is followed
    // into a block of kCode whose own jump leads to kPageB again: the run
    // must take up kPageB's words there, not its old page's.
    const auto setup = [] {
        Asm a(kCode);
        a.w(addiu(t2, zero, 20)).j("a1").nop()
            .label("a1").w(addiu(t1, t1, 1)).j_abs(kPageB).nop()
            .label("pre2").j("a1").nop();
        load(a);
        Asm b(kPageB);
        b.w(addiu(t3, t3, 2)).bne(t1, t2, "back").nop().j_abs(kStop).nop()
            .label("back").j_abs(a.at("pre2")).nop();
        load(b);
    };
    const Outcome o = run_both(setup, kCode);
    EXPECT_EQ(o.gpr[t1], 20u);
    EXPECT_EQ(o.gpr[t3], 40u);
    EXPECT_EQ(o.pc, kStop);
}

TEST_F(Chain, StopInsideABlockFirstEnteredAtItsHead)
{
    // The block's head runs first only as another jump's slot (which fills
    // the block's i-cache line whole), so the block is decoded and cached
    // before a jump from a cached line enters it; a stop at each of its words.
    const auto emit = [](Asm& a) {
        a.w(addiu(t2, zero, 5)).j("L").w(addiu(t8, zero, 9));
        a.label("enter").j("top");  // its slot is L's first word
        a.label("L").w(addiu(t7, t7, 1)).beq(t7, t2, "enter").nop().j("L");
        a.label("top").w(addiu(t0, t0, 1)).w(addu(t4, t4, t0)).bne(t0, t8, "top").w(addu(t6, t6, t0))
            .j_abs(kStop).nop();
    };
    Asm probe(kCode);
    emit(probe);
    const uint32_t top = probe.at("top");
    ASSERT_EQ(top & 15, 0u) << "the block fills one line";
    const auto setup = [&] {
        Asm a(kCode);
        emit(a);
        load(a);
    };
    for (const uint32_t stop : {top + 4, top + 8, top + 16}) {
        SCOPED_TRACE(stop);
        const Outcome o = run_both(setup, kCode, stop);
        EXPECT_EQ(o.pc, stop);
        EXPECT_EQ(o.gpr[t0], stop == top + 16 ? 9u : 5u) << "nothing at or past the stop ran";
    }
}

TEST_F(Chain, LoopCachedUnderOneAliasThenEnteredUnderTheOther)
{
    // The loop runs through its user-segment alias (its lines cached with
    // those tags), stops before anything else is fetched, and is then
    // entered under KSEG0 from a jump cached earlier: the lines must fill
    // again, as the exact step fills them.
    Asm a(kCode);
    a.label("top").w(addiu(t0, t0, 1)).w(sll(t3, t0, 1)).w(addu(t4, t4, t3)).w(xor_(t5, t5, t4))
        .bne(t0, t2, "top").w(addu(t6, t6, t0));
    a.label("exit").j_abs(kStop).nop();
    while (a.here() < kCode + 0x100)
        a.nop();
    a.label("pre").j("top").nop();
    const uint32_t user = 0x1FFFFFFFu;
    const auto three_runs = [&](bool plain) {
        for (uint32_t off = 0; off < 0x2000; off += 4)
            poke(kCode + off, NOP);
        load(a);
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        psx_icache_reset();
        dirty_ram_interp_set_plain_step(plain ? 1 : 0);
        const uint64_t cycles = psx_get_cycle_count();
        EXPECT_GT(run(a.at("pre"), a.at("top")), 0);  // caches the jump under KSEG0
        cpu.gpr[t2] = 6;
        EXPECT_GT(run(a.at("top") & user, a.at("exit") & user), 0);
        cpu.gpr[t2] = 12;
        EXPECT_GT(run(a.at("pre")), 0);
        dirty_ram_interp_set_plain_step(0);
        std::vector<uint32_t> out(cpu.gpr, cpu.gpr + 32);
        out.push_back((uint32_t)(psx_get_cycle_count() - cycles));
        return out;
    };
    const auto exact = three_runs(true);
    const auto fast = three_runs(false);
    EXPECT_EQ(exact[t0], 12u);
    EXPECT_EQ(fast, exact) << "registers, then the cycles";
}

TEST_F(Chain, EvidenceClearedWithoutAStoreIsRecordedAgain)
{
    // The bitmap cleared straight (no store, so the decoded words stay):
    // a second run of the loop must set every bit of the words it ran.
    Asm a(kCode);
    a.w(addiu(t2, zero, 20)).j("top").nop();
    one_page_loop(a);
    a.j_abs(kStop).nop();
    load(a);
    const uint32_t words = (uint32_t)a.words().size();
    const auto pass = [&](bool plain) {
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        dirty_ram_interp_set_plain_step(plain ? 1 : 0);
        EXPECT_GT(run(kCode), 0);
        dirty_ram_interp_set_plain_step(0);
        return g_dirty_ram_exec_pc_bitmap[(kCode & 0x1FFFFFu) >> 7];
    };
    pass(false);
    const uint32_t fast = pass(false), exact = pass(true);
    EXPECT_EQ(exact, (1u << words) - 1) << "each word run, the words after the last jump's slot not";
    EXPECT_EQ(fast, exact);
}

TEST_F(Chain, StoreIntoTheLoopsPageBetweenPasses)
{
    // Ten passes, then a store into the loop's page, then ten more: once
    // over the loop's third word (the passes after it add instead of
    // subtract), once over a word no run executes (only the page's
    // executed-code evidence goes). The jump back is followed into the block.
    for (const bool over_code : {true, false}) {
        SCOPED_TRACE(over_code);
        const auto setup = [over_code] {
            Asm a(kCode);
            a.w(addiu(t2, zero, 10)).j("top").nop();
            a.label("top").w(addiu(t0, t0, 1)).w(sll(t3, t0, 1)).w(subu(t4, t4, t3)).w(xor_(t5, t5, t4))
                .bne(t0, t2, "top").w(addu(t6, t6, t0));
            a.w(addiu(t7, t7, 1)).w(addiu(t8, zero, 2)).bne(t7, t8, "again").nop().j_abs(kStop).nop();
            a.label("again").li(a0, over_code ? a.at("top") + 8 : kCode + 0x800).li(a1, addu(t4, t4, t3))
                .w(sw(a1, 0, a0)).w(addiu(t2, t2, 10)).j("top").nop();
            load(a);
        };
        const Outcome o = run_both(setup, kCode);
        uint32_t t4v = 0;
        for (uint32_t n = 1; n <= 20; ++n)
            t4v += (over_code && n > 10) ? 2 * n : 0u - 2 * n;
        EXPECT_EQ(o.gpr[t4], t4v);
        EXPECT_EQ(o.gpr[t0], 20u);
        EXPECT_EQ(o.pc, kStop);
    }
}

TEST_F(Chain, IsolatedStoresInvalidateALoopsLinesBetweenPasses)
{
    // Three rounds of: the loop, then the cache isolated and the loop's
    // lines invalidated by stores, then back into the loop by a jump. From
    // the second round on, the code around the loop is cached, so the
    // loop's refill is the only fill after the invalidation.
    const auto setup = [] {
        Asm a(kCode);
        a.w(addiu(t2, zero, 8)).w(lui(s1, 0xFFFE)).w(addiu(s2, zero, 0x801)).w(sw(s2, 0x130, s1))
            .li(s3, 0x10000u).j("top").nop();
        a.label("top").w(addiu(t0, t0, 1)).w(sll(t3, t0, 1)).w(addu(t4, t4, t3)).w(xor_(t5, t5, t4))
            .bne(t0, t2, "top").w(addu(t6, t6, t0));
        a.w(addiu(t7, t7, 1)).w(addiu(t8, zero, 3)).bne(t7, t8, "again").nop().j_abs(kStop).nop();
        a.label("again").li(a0, a.at("top")).w(mtc0(s3, 12)).nop()
            .w(sw(zero, 0, a0)).w(sw(zero, 16, a0))
            .w(mtc0(zero, 12)).nop().w(addiu(t2, t2, 8)).j("top").nop();
        load(a);
    };
    const Outcome o = run_both(setup, kCode);
    EXPECT_EQ(o.gpr[t0], 24u);
    EXPECT_EQ(o.gpr[t6], 24u * 25u / 2);
    EXPECT_EQ(o.pc, kStop);
}

TEST_F(Chain, BlocksEndingInJrWithinOnePage)
{
    // A block returns through s1 to the loop's head; on the last pass s1
    // is moved off word alignment, so the JR raises an address error (the
    // handler resumes at kStop).
    const auto emit = [](Asm& a, uint32_t top) {
        a.w(addiu(t2, zero, 30)).li(s1, top).j("top").nop();
        a.label("top").w(addiu(t0, t0, 1)).w(addu(t4, t4, t0)).bne(t0, t2, "again").nop()
            .w(addiu(s1, s1, 2)).j("again").nop();
        a.label("again").w(addiu(t1, t1, 1)).w(jr(s1)).w(sll(t3, t0, 1));
    };
    const Outcome o = run_with_top(emit);
    EXPECT_EQ(o.gpr[t0], 30u);
    EXPECT_EQ(o.gpr[t1], 30u);
    EXPECT_EQ(o.irq_count, 1u) << "the address error";
    EXPECT_EQ(o.pc, kStop);
}

// Kernel-area code as a BIOS runs it: a delay loop counting on its stack,
// a loop calling a kernel function through the call stub at 0xA0, a loop
// storing into its own code. Each must end as the exact step ends, and as
// the trampoline-per-transfer path ends (kernel follow off); the stub is
// the trampoline's to take, so every call still dispatches the callee.
constexpr uint32_t kKernelCode = 0x80000B00u;
constexpr uint32_t kKernelFunc = 0x80000C00u;  // what the stub at 0xA0 reaches

struct KernelCase {
    const char* name;
    std::function<void(Asm&)> emit;  // the loop at kKernelCode, ending at kStop
    uint32_t calls;                  // calls through 0xA0 it makes
};

std::vector<KernelCase> kernel_cases()
{
    return {
        {"delay loop, counter on a stack in RAM",
         [](Asm& a) {
             a.w(addiu(a0, zero, 700)).w(sw(zero, 16, sp)).label("top").w(lw(v0, 16, sp)).nop()
                 .w(slt(v1, v0, a0)).beq(v1, zero, "out").nop()
                 .w(lw(v0, 16, sp)).nop().w(addiu(v0, v0, 1)).b("top").w(sw(v0, 16, sp));
             a.label("out").j_abs(kStop).nop();
         },
         0},
        {"delay loop, counter on a stack in the kernel area",
         [](Asm& a) {
             a.li(sp, kCode + 0xE00).w(addiu(a0, zero, 700)).w(sw(zero, 16, sp))
                 .label("top").w(lw(v0, 16, sp)).nop()
                 .w(slt(v1, v0, a0)).beq(v1, zero, "out").nop()
                 .w(lw(v0, 16, sp)).nop().w(addiu(v0, v0, 1)).b("top").w(sw(v0, 16, sp));
             a.label("out").li(sp, kStackTop).j_abs(kStop).nop();  // the trampoline's stop needs its sp
         },
         0},
        {"calls through the stub at 0xA0",
         [](Asm& a) {
             a.w(addiu(t2, zero, 40)).label("top").w(addiu(t3, zero, 0x13)).jal_abs(0x800000A0u)
                 .w(addiu(t1, t1, 1)).bne(t1, t2, "top").nop().j_abs(kStop).nop();
         },
         40},
        {"jumps through the stub at 0xA0 with a link set",
         [](Asm& a) {
             a.w(addiu(t2, zero, 40)).w(addiu(t8, zero, 0xA0)).label("top").jal("call").nop()
                 .w(addiu(t1, t1, 1)).bne(t1, t2, "top").nop().j_abs(kStop).nop();
             a.label("call").w(jr(t8)).w(addiu(t3, zero, 0x13));
         },
         40},
        {"stores into its own code",
         [](Asm& a) {
             // Each pass writes `addiu t4, t4, <pass>` into the word at
             // kKernelCode + 0x80, a page word past the loop, and runs it.
             const uint32_t op = addiu(t4, t4, 0);
             a.w(addiu(t2, zero, 200)).li(s1, kKernelCode + 0x80).li(t5, op)
                 .label("top").w(addiu(t1, t1, 1)).w(or_(t6, t5, t1)).w(sw(t6, 0, s1)).j_abs(kKernelCode + 0x80).nop()
                 .label("back").bne(t1, t2, "top").nop().j_abs(kStop).nop();
             while (a.words().size() < 0x20)
                 a.nop();
             a.w(NOP).j("back").nop();
         },
         0},
    };
}

TEST_F(Chain, KernelAreaLoopsEndAsTheExactStepAndTheTrampoline)
{
    for (const KernelCase& k : kernel_cases()) {
        SCOPED_TRACE(k.name);
        const auto setup = [&] {
            for (uint32_t off = 0xB00; off < 0xE80; off += 4)
                poke(0x80000000u | off, NOP);
            Asm a(kKernelCode);
            k.emit(a);
            load(a);
            // The call stub as a BIOS lays it out, and the function it reaches.
            load(0x800000A0u, {lui(t0, kKernelFunc >> 16), addiu(t0, t0, (int32_t)(kKernelFunc & 0xFFFFu)), jr(t0), NOP});
            Asm f(kKernelFunc);
            f.w(addu(t7, t7, t3)).w(jr(ra)).w(addiu(t9, t9, 1));
            load(f);
        };
        const auto func_hits = [] {
            const DirtyRamPcEntry* e = dirty_ram_pc_table_lookup(kKernelFunc & PSX_PHYS_MASK);
            return e ? e->hits : 0;
        };
        const auto run_k = [&](bool plain) { return run_path(setup, kKernelCode, kStop, plain); };
        trampoline = true;
        kernel_follow = false;
        const uint64_t h0 = func_hits();
        const Outcome tramp = run_k(true);
        const uint64_t h1 = func_hits();
        kernel_follow = true;
        const Outcome plain = run_k(true);
        const uint64_t h2 = func_hits();
        const Outcome fast = run_k(false);
        const uint64_t h3 = func_hits();
        expect_same(plain, fast);
        trampoline = false;
        EXPECT_EQ(std::memcmp(tramp.gpr, fast.gpr, sizeof tramp.gpr), 0) << "registers against the trampoline";
        EXPECT_EQ(tramp.cycles, fast.cycles) << "clock against the trampoline";
        EXPECT_EQ(tramp.insns, fast.insns);
        EXPECT_EQ(tramp.ram, fast.ram) << "RAM against the trampoline";
        EXPECT_EQ(tramp.evidence, fast.evidence) << "evidence against the trampoline";
        EXPECT_EQ(tramp.irq_count, fast.irq_count);
        EXPECT_EQ(tramp.bus_accesses, fast.bus_accesses) << "bus accesses against the trampoline";
        // The stub dispatches the callee on every call, whatever the path.
        EXPECT_EQ(h1 - h0, k.calls);
        EXPECT_EQ(h2 - h1, k.calls) << "a call through 0xA0 stayed in the loop";
        EXPECT_EQ(h3 - h2, k.calls) << "a call through 0xA0 stayed in the loop";
        EXPECT_EQ(fast.gpr[t9], k.calls);
        // The loop's own transfers stay in the loop: a handful of dispatches
        // where the trampoline takes one per transfer.
        if (k.calls == 0) {
            EXPECT_LE(fast.dispatches, 3) << "kernel-area transfers went back to the trampoline";
            EXPECT_GT(tramp.dispatches, 100);
        }
    }
}

TEST_F(Chain, RomWordsRunAsTheExactStepRunsThem)
{
    Asm a(kRomCode);
    a.w(addiu(t2, zero, 6));
    for (int i = 0; i < 12; ++i)
        a.w(addiu(t1, t1, i + 1));
    a.label("loop").w(addiu(t0, t0, 1)).w(sll(t3, t0, 2)).w(addu(t4, t4, t3)).bne(t0, t2, "loop").w(xor_(t5, t5, t4))
        .li(t9, kStop).w(jr(t9)).nop();
    const auto img = rom_with_code(kRomCode, a.words());
    char err[256] = {};
    ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
    // To the end, and to stops in the straight words and inside the loop.
    for (const uint32_t stop : {kStop, kRomCode + 0x14, a.at("loop") + 8}) {
        SCOPED_TRACE(stop);
        const Outcome o = run_both([] {}, kRomCode, stop);
        EXPECT_EQ(o.pc, stop);
        if (stop == kStop) {
            EXPECT_EQ(o.gpr[t1], 78u);
            EXPECT_EQ(o.gpr[t4], 4u * 21u);
        }
        if (stop == kRomCode + 0x14) {
            EXPECT_EQ(o.gpr[t1], 10u) << "the words from the stop on did not run";
        }
    }
}

TEST_F(Chain, KernelAreaRunStopsAtAPatchRangeEnd)
{
    // A kernel window RAM 0x500.. copied from ROM 0x1000, a patch range
    // [0x560, 0x564) whose end is a blessed body key: the dispatcher hands
    // 0x564 back to the trampoline, so a run from 0x540 must end there; a
    // body that differs from the ROM is not blessed and the words run on.
    static const PsxKernelBody bodies[1] = {{0x564, 0x564, 0x5C0}};
    // A range with an end no instruction address meets comes first.
    static const PsxKernelPatchRange patches[2] = {{0x548, 0x54A}, {0x560, 0x564}};
    static const PsxBiosImageInfo image = {0x500, 0x700, 0x1000, 0, 0, 0x80000, 0, 0, "", "KB", 0};
    static const PsxBiosBackend backend = {&image, nullptr, nullptr, bodies, 1, patches, 2};
    constexpr uint32_t kKernel = 0x80000540u;
    Asm a(kKernel);
    for (int i = 0; i < 20; ++i)
        a.w(addiu(t1, t1, 1));
    a.label("end").w(addiu(t2, zero, 7)).w(lui(t9, kStop >> 16)).w(jr(t9)).nop();
    std::vector<uint32_t> window(0x200 / 4, NOP);
    std::memcpy(&window[0x40 / 4], a.words().data(), 4 * a.words().size());
    const auto img = rom_with_code(0xBFC01000u, window);
    char err[256] = {};
    ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
    ASSERT_EQ(psx_bios_activate(&backend), 1);
    psx_kernel_bless_reset_for_boot();
    for (const bool blessed : {true, false}) {
        SCOPED_TRACE(blessed);
        const auto setup = [&] {
            std::memcpy(memory_get_ram_ptr() + 0x500, memory_get_bios_ptr() + 0x1000, 0x200);
            if (!blessed)
                memory_get_ram_ptr()[0x5B0] ^= 0x01;  // a body word no run reaches
            psx_kernel_bless_resync_after_restore();
        };
        // One dispatch each: where it hands back is what is compared.
        const Outcome plain = run_path(setup, kKernel, kStop, true, 1);
        const Outcome fast = run_path(setup, kKernel, kStop, false, 1);
        EXPECT_EQ(std::memcmp(plain.gpr, fast.gpr, sizeof plain.gpr), 0) << "registers";
        EXPECT_EQ(plain.cycles, fast.cycles);
        EXPECT_EQ(plain.insns, fast.insns);
        EXPECT_EQ(plain.blocks, fast.blocks);
        EXPECT_EQ(plain.evidence, fast.evidence);
        EXPECT_EQ(plain.pc, fast.pc);
        EXPECT_EQ(fast.pc, blessed ? 0x80000564u : kStop);
        EXPECT_EQ(fast.gpr[t1], blessed ? 9u : 20u);
    }
    psx_bios_active = nullptr;
}

}  // namespace

TEST_F(Chain, JrThroughARegisterItsChainMisaligned)
{
    // A JR met in the middle of a chain of one page's blocks, its register
    // set by the slot of the block before, off word alignment on the last
    // pass, so the JR raises (the handler resumes at kStop): two blocks
    // that run on one another, and one block that returns onto its own
    // head through the register its own slot sets.
    for (const bool self : {false, true}) {
        SCOPED_TRACE(self);
        const auto emit = [self](Asm& a, uint32_t top) {
            a.li(s5, top).w(addiu(t2, zero, 30)).w(move(s1, s5)).j("top").nop();
            a.label("top").w(addiu(t0, t0, 1)).w(slt(t3, t0, t2)).w(addiu(t3, t3, -1)).w(andi(t3, t3, 2));
            if (self) {
                a.w(jr(s1)).w(addu(s1, s5, t3));
                return;
            }
            a.j("jrb").w(addu(s1, s5, t3));
            a.label("jrb").w(addiu(t1, t1, 1)).w(jr(s1)).nop();
        };
        const Outcome o = run_with_top(emit);
        EXPECT_EQ(o.gpr[t0], self ? 31u : 30u) << "the JR after the slot that moved its register";
        EXPECT_EQ(o.gpr[t1], self ? 0u : 30u);
        EXPECT_EQ(o.irq_count, 1u) << "the address error";
        EXPECT_EQ(o.pc, kStop);
    }
}

TEST_F(Chain, EvidenceBitsOfAChainedBlockClearedOneByOne)
{
    // A block first entered inside a chain of its page's blocks, its head
    // the last word of one bitmap word and its slot the first of the next:
    // the second run must record again whichever of its bits was cleared.
    Asm a(kCode);
    a.w(addiu(t2, zero, 20)).j("top").nop();
    while (a.here() < kCode + 0x60)
        a.nop();
    a.label("top").j("b").w(addiu(t0, t0, 1));
    while (a.here() < kCode + 0x78)
        a.nop();
    a.label("b").w(addiu(t1, t1, 1)).bne(t0, t2, "top").nop();
    a.j_abs(kStop).nop();
    load(a);
    uint32_t* const ev = &g_dirty_ram_exec_pc_bitmap[(kCode & 0x1FFFFFu) >> 7];
    struct Row {
        uint32_t clear0, clear1;  // the bits cleared between the runs
    };
    const Row rows[] = {{1u << 30, 0}, {0, 1u}, {1u << 31, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.clear0 | row.clear1);
        const auto runs = [&](bool plain) {
            std::memset(cpu.gpr, 0, sizeof cpu.gpr);
            std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
            EXPECT_GT(run(kCode), 0);
            ev[0] &= ~row.clear0;
            ev[1] &= ~row.clear1;
            std::memset(cpu.gpr, 0, sizeof cpu.gpr);
            dirty_ram_interp_set_plain_step(plain ? 1 : 0);
            EXPECT_GT(run(kCode), 0);
            dirty_ram_interp_set_plain_step(0);
            EXPECT_EQ(cpu.gpr[t1], 20u);
            return std::pair<uint32_t, uint32_t>(ev[0], ev[1]);
        };
        const auto exact = runs(true);
        const auto fast = runs(false);
        EXPECT_EQ(fast, exact);
        EXPECT_EQ(exact.second & 1u, 1u) << "the slot past the bitmap word";
    }
}

TEST_F(Chain, EvidenceBitsOfALoadStoreBlockClearedOneByOne)
{
    // A block with a load and a store entered at a followed jump, its words
    // across two bitmap words (the load the second word of the first, the
    // branch and its storing slot in the next): the second run must record
    // again whichever of its bits was cleared.
    Asm a(kCode);
    a.w(addiu(t2, zero, 20)).li(s0, kData).j("top").nop();
    while (a.here() < kCode + 0x60)
        a.nop();
    a.label("top").j("b").w(addiu(t0, t0, 1));
    while (a.here() < kCode + 0x78)
        a.nop();
    a.label("b").w(lw(t3, 0, s0)).w(addiu(t1, t1, 1)).bne(t0, t2, "top").w(sw(t1, 4, s0));
    a.j_abs(kStop).nop();
    load(a);
    uint32_t* const ev = &g_dirty_ram_exec_pc_bitmap[(kCode & 0x1FFFFFu) >> 7];
    struct Row {
        uint32_t clear0, clear1;  // the bits cleared between the runs
    };
    const Row rows[] = {{1u << 30, 0}, {1u << 31, 0}, {0, 1u}, {0, 2u}, {0, 3u}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.clear0 | row.clear1);
        const auto runs = [&](bool plain) {
            std::memset(cpu.gpr, 0, sizeof cpu.gpr);
            std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
            EXPECT_GT(run(kCode), 0);
            ev[0] &= ~row.clear0;
            ev[1] &= ~row.clear1;
            std::memset(cpu.gpr, 0, sizeof cpu.gpr);
            dirty_ram_interp_set_plain_step(plain ? 1 : 0);
            EXPECT_GT(run(kCode), 0);
            dirty_ram_interp_set_plain_step(0);
            EXPECT_EQ(cpu.gpr[t1], 20u);
            return std::pair<uint32_t, uint32_t>(ev[0], ev[1]);
        };
        const auto exact = runs(true);
        const auto fast = runs(false);
        EXPECT_EQ(fast, exact);
        EXPECT_EQ(exact.second & 3u, 3u) << "the branch and its slot past the bitmap word";
    }
}

TEST_F(Chain, StoresIntoTheCodePageAmongChainedBlocksLeaveTheirEvidence)
{
    // A block with a load and a store, then chained blocks, in one run: a
    // store that lands in the code page (in a word no block holds) clears
    // the page's evidence at every pass, so the chained blocks must record
    // theirs again, as the exact step does, each time the chain runs them.
    struct Row {
        uint32_t to;  // where the stores go
        bool slot;     // the store in the branch's slot, else before the branch
    };
    const Row rows[] = {{kCode + 0xF00, true}, {kCode + 0xF00, false}, {kData + 8, true}, {kData + 8, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.to);
        SCOPED_TRACE(row.slot);
        Asm a(kCode);
        a.w(addiu(t2, zero, 20)).li(s0, kData).li(s3, row.to).j("b").nop();
        while (a.here() < kCode + 0x60)
            a.nop();
        a.label("top").w(addiu(t4, t4, 3)).j("mid").w(addiu(t0, t0, 1));
        while (a.here() < kCode + 0xA0)
            a.nop();
        a.label("mid").w(ori(t5, t4, 5)).bne(t0, t2, "b").w(addiu(t6, t6, 2));
        a.j_abs(kStop).nop();
        while (a.here() < kCode + 0x120)
            a.nop();
        // Plain words after the load spend its credits: the block ends at
        // rest, where the chain takes over past it.
        a.label("b").w(lw(t3, 0, s0)).w(addiu(t1, t1, 1));
        for (int k = 0; k < 6; ++k)
            a.w(addiu(t7, t7, 1));
        if (row.slot) {
            a.j("top").w(sw(t1, 0, s3));
        } else {
            a.w(sw(t1, 0, s3)).j("top").nop();
        }
        load(a);
        const uint32_t* const ev = &g_dirty_ram_exec_pc_bitmap[(kCode & 0x1FFFFFu) >> 7];
        struct Ran {
            std::vector<uint32_t> evidence;
            uint32_t t1, t5, t6, stored;
            bool operator==(const Ran& o) const
            {
                return evidence == o.evidence && t1 == o.t1 && t5 == o.t5 && t6 == o.t6 && stored == o.stored;
            }
        };
        const auto ran = [&](bool plain) {
            std::memset(cpu.gpr, 0, sizeof cpu.gpr);
            std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
            dirty_ram_interp_set_plain_step(plain ? 1 : 0);
            EXPECT_GT(run(kCode), 0);
            dirty_ram_interp_set_plain_step(0);
            return Ran{std::vector<uint32_t>(ev, ev + 32), cpu.gpr[t1], cpu.gpr[t5], cpu.gpr[t6],
                       peek(row.to)};
        };
        const Ran exact = ran(true);
        const Ran fast = ran(false);
        EXPECT_EQ(exact.t1, 20u);
        EXPECT_EQ(exact.stored, 20u);
        EXPECT_TRUE(fast == exact);
        for (uint32_t w = 0; w < 32; ++w)
            EXPECT_EQ(fast.evidence[w], exact.evidence[w]) << "evidence word " << w;
        // The chained blocks ran after the last store: their words are recorded.
        EXPECT_EQ(exact.evidence[0x60 >> 7] >> ((0x60 >> 2) & 31) & 7u, 7u);
        EXPECT_EQ(exact.evidence[0xA0 >> 7] >> ((0xA0 >> 2) & 31) & 7u, 7u);
    }
}

TEST_F(Chain, IdleLoopWaitsForARootCounterInterrupt)
{
    // A branch onto itself until counter 0's interrupt, with a NOP in its
    // slot and with a slot that counts the passes: the line rises early,
    // near the maintenance period and the debug poll's count, and far past both.
    std::vector<uint32_t> targets;
    for (uint32_t target = 8; target <= 40; ++target)
        targets.push_back(target);
    for (uint32_t target : {4090u, 4093u, 4096u, 8191u, 8192u, 8195u, 32765u, 32768u, 32771u, 65535u})
        targets.push_back(target);
    for (const bool counts : {false, true})
    for (const uint32_t target : targets) {
        SCOPED_TRACE(target);
        SCOPED_TRACE(counts);
        const auto setup = [target, counts] {
            Asm a(kCode);
            arm_counter0(a, target);
            a.j("idle").nop();
            a.label("idle").b("idle").w(counts ? addiu(s3, s3, 1) : NOP);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
        };
        start_sr = 0x401u;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.irq_count, 1u);
        EXPECT_EQ(o.pc, kStop);
        if (counts && target >= 4090) {
            EXPECT_GT(o.gpr[s3], 1000u) << "each pass counted by its slot";
        }
    }
}

TEST_F(Chain, IdleLoopPastTheMaintenancePeriodAndTheInstructionGuard)
{
    // No interrupt comes: the idle loop runs until the dispatcher's guard
    // ends each dispatch, past many maintenance periods, debug polls and
    // device services; each dispatch must end where the exact step's does.
    const auto setup = [] {
        Asm a(kCode);
        a.j("idle").nop();
        a.label("idle").b("idle").nop();
        load(a);
    };
    for (const int dispatches : {1, 2}) {
        SCOPED_TRACE(dispatches);
        const Outcome plain = run_path(setup, kCode, kStop, true, dispatches);
        const Outcome fast = run_path(setup, kCode, kStop, false, dispatches);
        EXPECT_EQ(plain.dispatches, -3) << "never stopped";
        EXPECT_EQ(plain.pc, fast.pc);
        EXPECT_EQ(plain.cycles, fast.cycles);
        EXPECT_EQ(plain.insns, fast.insns);
        EXPECT_EQ(plain.blocks, fast.blocks);
        EXPECT_EQ(plain.evidence, fast.evidence);
        EXPECT_EQ(plain.quiet_entry, fast.quiet_entry) << "quiet interrupt checks";
        EXPECT_EQ(plain.quiet_none, fast.quiet_none);
        EXPECT_EQ(plain.full_checks, fast.full_checks);
        EXPECT_EQ(plain.pumps, fast.pumps);
        EXPECT_EQ(plain.max_gap, fast.max_gap);
        EXPECT_GT(plain.insns, 1000000u * (uint32_t)dispatches - 10);
    }
}
