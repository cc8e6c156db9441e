// Transfers the dispatcher follows without leaving its loop, and the runs it
// starts at their targets, in ROM and in the kernel area: wherever such a
// transfer or run could skip a stop, the block path must end exactly where
// the exact step ends, with the same registers, clock, counts, pending load
// and executed-code evidence.
#include <cstring>
#include <functional>

#include "dynamic/func_override.h"
#include "interp_fixture.h"
#include "machine/dirty_ram.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq_quiet.h"
#include "media/timers.h"

namespace {

using namespace interp_test;
using namespace mips;

constexpr uint32_t kPageB = kCode + 0x1000u;  // a second code page
constexpr uint32_t kRomCode = 0xBFC01000u;
constexpr uint32_t kIoBase = 0x1F80u;  // lui of the I/O ports

int g_override_calls;
// Stands for the guest function at kPageB: v0 = a0 * 3.
int triple_override(CPUState* cpu)
{
    ++g_override_calls;
    cpu->gpr[mips::v0] = cpu->gpr[mips::a0] * 3;
    return 1;
}

struct Outcome {
    uint32_t gpr[32];
    uint32_t pc;
    uint64_t cycles, insns, blocks;
    DirtyRamLoadDelay ld;
    uint64_t evidence;
    int dispatches;
    uint32_t irq_count, irq_epc;
    // The interrupt check's own counters: quiet outcomes by path, full
    // checks, the gap pump's count and its widest gap.
    uint64_t quiet_entry, quiet_none, quiet_sr, full_checks, pumps, max_gap;
    uint32_t hi, lo;
    uint64_t muldiv_done;  // the mult/div unit's ready cycle, from the start
};

class Chain : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        activate_interpreted_backend();  // the exception vector is reached through it
    }

    // Clears both code pages, lets `setup` write the code, then runs from
    // entry to stop through the exact step or the block path.
    Outcome run_path(const std::function<void()>& setup, uint32_t entry, uint32_t stop, bool plain,
                     int max_dispatches = 4096)
    {
        for (uint32_t off = 0; off < 0x2000; off += 4)
            poke(kCode + off, NOP);
        install_vector_stub(kHandler);
        install_recording_handler(kHandler);
        setup();
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[sp] = kStackTop;
        cpu.cop0[PSX_COP0_SR] = start_sr;
        interrupts_init();  // and the delivery cooldown after the other path's interrupt
        dirty_ram_irq_ambient_resync_after_restore();  // the entry poll's count from the other path
        i_stat = 0;
        i_mask = 0;
        timers_init();
        psx_icache_reset();
        std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
        cpu.read_absorb_which = 0;
        cpu.read_fudge = 32;
        cpu.ld_which_t = 32;
        cpu.ld_absorb = 0;
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        dirty_ram_interp_set_plain_step(plain ? 1 : 0);
        cpu.hi = cpu.lo = 0;
        cpu.muldiv_ts_done = psx_get_cycle_count();
        const uint64_t cycles = psx_get_cycle_count(), insns = g_dirty_ram_insns_run, blocks = g_dirty_ram_blocks_run;
        const PsxIrqQuietState q = g_psx_irq_quiet;
        const uint64_t full_checks = psx_interrupt_total_checks(), pumps = g_dirty_pump_count;
        g_dirty_pump_max_gap_insns = 0;
        Outcome o{};
        o.dispatches = run(entry, stop, max_dispatches);
        o.quiet_entry = g_psx_irq_quiet.path_entry - q.path_entry;
        o.quiet_none = g_psx_irq_quiet.path_fast_none - q.path_fast_none;
        o.quiet_sr = g_psx_irq_quiet.path_fast_sr - q.path_fast_sr;
        o.full_checks = psx_interrupt_total_checks() - full_checks;
        o.pumps = g_dirty_pump_count - pumps;
        o.max_gap = g_dirty_pump_max_gap_insns;
        dirty_ram_interp_set_plain_step(0);
        std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
        o.pc = cpu.pc;
        o.cycles = psx_get_cycle_count() - cycles;
        o.insns = g_dirty_ram_insns_run - insns;
        o.blocks = g_dirty_ram_blocks_run - blocks;
        o.hi = cpu.hi;
        o.lo = cpu.lo;
        o.muldiv_done = cpu.muldiv_ts_done - cycles;
        dirty_ram_ld_delay_save(&o.ld);
        o.ld.seq = 0;  // the step counter runs on across runs
        uint64_t h = 1469598103934665603ull;
        for (uint32_t w : g_dirty_ram_exec_pc_bitmap)
            h = (h ^ w) * 1099511628211ull;
        o.evidence = h;
        o.irq_count = rec(REC_COUNT);
        o.irq_epc = rec(REC_EPC);
        return o;
    }

    uint32_t start_sr = 0;

    // Both paths; the block path must agree with the exact step.
    Outcome run_both(const std::function<void()>& setup, uint32_t entry, uint32_t stop = kStop)
    {
        const Outcome plain = run_path(setup, entry, stop, true);
        const Outcome fast = run_path(setup, entry, stop, false);
        EXPECT_GT(plain.dispatches, 0);
        EXPECT_EQ(plain.dispatches, fast.dispatches);
        EXPECT_EQ(std::memcmp(plain.gpr, fast.gpr, sizeof plain.gpr), 0) << "registers";
        EXPECT_EQ(plain.pc, fast.pc);
        EXPECT_EQ(plain.cycles, fast.cycles);
        EXPECT_EQ(plain.insns, fast.insns);
        EXPECT_EQ(plain.blocks, fast.blocks);
        EXPECT_EQ(std::memcmp(&plain.ld, &fast.ld, sizeof plain.ld), 0) << "pending load";
        EXPECT_EQ(plain.evidence, fast.evidence) << "executed-code evidence";
        EXPECT_EQ(plain.irq_count, fast.irq_count) << "interrupts taken";
        EXPECT_EQ(plain.irq_epc, fast.irq_epc) << "where the interrupt came";
        EXPECT_EQ(plain.quiet_entry, fast.quiet_entry) << "quiet interrupt checks";
        EXPECT_EQ(plain.quiet_none, fast.quiet_none);
        EXPECT_EQ(plain.quiet_sr, fast.quiet_sr);
        EXPECT_EQ(plain.full_checks, fast.full_checks) << "full interrupt checks";
        EXPECT_EQ(plain.pumps, fast.pumps) << "gap pumps";
        EXPECT_EQ(plain.max_gap, fast.max_gap) << "widest gap between checks";
        EXPECT_EQ(plain.hi, fast.hi) << "HI";
        EXPECT_EQ(plain.lo, fast.lo) << "LO";
        EXPECT_EQ(plain.muldiv_done, fast.muldiv_done) << "mult/div ready cycle";
        return plain;
    }

    // Code that jumps through the address of its own label "top": emitted
    // once to find it, then again with it, run by both paths with a trap
    // resuming at kStop.
    Outcome run_with_top(const std::function<void(Asm&, uint32_t)>& emit)
    {
        Asm probe(kCode);
        emit(probe, 0);
        const uint32_t top = probe.at("top");
        return run_both(
            [&] {
                Asm a(kCode);
                emit(a, top);
                load(a);
                poke(kRecord + REC_RESUME, kStop);
            },
            kCode);
    }

    // kCode: t0 counts passes, jumps to kPageB; kPageB counts in t1 and
    // loops back until t0 reaches `passes`, then leaves for kStop.
    static void two_page_loop(uint32_t passes)
    {
        Asm a(kCode);
        a.w(addiu(t2, zero, (int32_t)passes)).label("top").w(addiu(t0, t0, 1)).j_abs(kPageB).w(sll(t3, t0, 1));
        load(a);
        Asm b(kPageB);
        b.w(addiu(t1, t1, 1)).w(addu(t4, t4, t3)).bne(t0, t2, "back").nop().j_abs(kStop).nop();
        b.label("back").j_abs(a.at("top")).nop();
        load(b);
    }
};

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
            a.w(lui(t6, kIoBase))
                .w(addiu(t5, zero, (int32_t)target)).w(sw(t5, 0x1108, t6))
                .w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6))  // I_MASK: counter 0
                .w(addiu(t5, zero, 0x18)).w(sw(t5, 0x1104, t6))  // reset and interrupt at the target
                .w(addiu(t2, zero, 40))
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
    // A store in the branch's slot sends every transfer through the fast
    // path's step; at three steps a pass, 5000 passes meet every count
    // modulo the dispatcher's debug poll period, so its poll lands on one.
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
            a.w(lui(t6, kIoBase))
                .w(addiu(t5, zero, (int32_t)target)).w(sw(t5, 0x1108, t6))
                .w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6))
                .w(addiu(t5, zero, 0x18)).w(sw(t5, 0x1104, t6))
                .w(lui(t7, kRecord >> 16))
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
            a.w(lui(t6, kIoBase))
                .w(addiu(t5, zero, (int32_t)target)).w(sw(t5, 0x1108, t6))
                .w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6))
                .w(addiu(t5, zero, 0x18)).w(sw(t5, 0x1104, t6))
                .w(addiu(t2, zero, 100)).w(addiu(t6, zero, 0)).w(addiu(t5, zero, 0)).j("top").nop();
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

// ROM code: straight words, a loop inside the ROM page, then a jump to RAM.
std::vector<uint8_t> rom_with_code(uint32_t at, const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> img = patterned_bios();
    std::memcpy(&img[(at & 0x7FFFFu)], words.data(), 4 * words.size());
    return img;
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
            a.w(lui(t6, kIoBase))
                .li(t5, target).w(sw(t5, 0x1108, t6))
                .w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6))
                .w(addiu(t5, zero, 0x18)).w(sw(t5, 0x1104, t6))
                .j("idle").nop();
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

namespace {

// Every transfer kind with each HI/LO and MULT/DIV word in its slot, in a
// loop whose target reads HI and LO at once (inside the latency) or late.
enum Transfer { T_BEQ, T_BNE, T_BLTZ, T_BGEZ, T_BLEZ, T_BGTZ, T_J, T_JR, T_JAL, T_JALR_RA, T_JALR_T9, T_COUNT };
constexpr uint32_t kSlotTarget = kCode + 0x100u;

// s6, s7: the operands (s6 moves on by t8 each pass); t2 the passes; the
// target at kSlotTarget (a branch not taken runs on to it).
void muldiv_slot_loop(Asm& a, Transfer t, uint32_t slot, bool late, uint32_t x, uint32_t y, uint32_t step,
                      uint32_t passes)
{
    a.li(s5, kSlotTarget).li(s6, x).li(s7, y).li(t8, step).w(addiu(t2, zero, (int32_t)passes));
    a.label("top").w(addiu(t0, t0, 1)).w(addu(s6, s6, t8));
    // A move from HI/LO in the slot meets the multiply just before.
    const uint32_t f = slot & 63;
    a.w(f == 16 || f == 18 ? mult(s6, s7) : NOP);
    switch (t) {
    case T_BEQ: a.beq(t0, t0, "tgt"); break;
    case T_BNE: a.bne(t0, t0, "tgt"); break;
    case T_BLTZ: a.bltz(t0, "tgt"); break;
    case T_BGEZ: a.bgez(t0, "tgt"); break;
    case T_BLEZ: a.blez(t0, "tgt"); break;
    case T_BGTZ: a.bgtz(t0, "tgt"); break;
    case T_J: a.j_abs(kSlotTarget); break;
    case T_JR: a.w(jr(s5)); break;
    case T_JAL: a.jal_abs(kSlotTarget); break;
    case T_JALR_RA: a.w(jalr(ra, s5)); break;
    default: a.w(jalr(t9, s5)); break;
    }
    a.w(slot);
    while (a.here() < kSlotTarget)
        a.nop();
    a.label("tgt");
    for (int i = 0; late && i < 40; ++i)
        a.nop();
    a.w(mflo(t3)).w(mfhi(t4)).w(addu(s3, s3, t3)).w(xor_(s4, s4, t4)).w(addu(s2, s2, t6))
        .bne(t0, t2, "top").nop().j_abs(kStop).nop();
}

}  // namespace

TEST_F(Chain, MulDivInATransfersSlot)
{
    const uint32_t slots[] = {mult(s6, s7), multu(s6, s7), div(s6, s7), divu(s6, s7),
                              mfhi(t6),     mflo(t6),      mthi(s6),    mtlo(s6)};
    for (int t = 0; t < T_COUNT; ++t) {
        for (const uint32_t slot : slots) {
            for (const bool late : {false, true}) {
                SCOPED_TRACE(testing::Message() << "transfer " << t << " slot " << std::hex << slot << " late "
                                                << late);
                const Outcome o = run_both(
                    [&] {
                        Asm a(kCode);
                        muldiv_slot_loop(a, (Transfer)t, slot, late, 0x12345u, 0xFFFFFF9Du, 0x3131u, 12);
                        load(a);
                    },
                    kCode);
                EXPECT_EQ(o.gpr[t0], 12u);
                EXPECT_EQ(o.pc, kStop);
            }
        }
    }
}

TEST_F(Chain, DivisionEdgesInATransfersSlot)
{
    // By zero (a positive and a negative dividend), and the one signed
    // quotient that overflows: the results the divider gives, in time.
    struct Row {
        uint32_t slot, x, y;
        uint32_t lo, hi;
    };
    const Row rows[] = {
        {div(s6, s7), 5, 0, 0xFFFFFFFFu, 5},
        {div(s6, s7), 0xFFFFFFFBu, 0, 1, 0xFFFFFFFBu},
        {divu(s6, s7), 5, 0, 0xFFFFFFFFu, 5},
        {div(s6, s7), 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
        {divu(s6, s7), 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
    };
    for (const Row& row : rows) {
        for (const Transfer t : {T_BEQ, T_BNE, T_J, T_JR, T_JAL}) {
            for (const bool late : {false, true}) {
                SCOPED_TRACE(testing::Message() << std::hex << row.slot << " " << row.x << " / " << row.y
                                                << " transfer " << t << " late " << late);
                const Outcome o = run_both(
                    [&] {
                        Asm a(kCode);
                        muldiv_slot_loop(a, t, row.slot, late, row.x, row.y, 0, 3);
                        load(a);
                    },
                    kCode);
                EXPECT_EQ(o.lo, row.lo);
                EXPECT_EQ(o.hi, row.hi);
                EXPECT_EQ(o.gpr[s3], 3 * row.lo);
            }
        }
    }
}

TEST_F(Chain, RootCounterInterruptAtATransferWithAMultiplyInItsSlot)
{
    // The line rises at every point of the passes in turn, the transfer
    // with its multiply among them; the target reads the product at once.
    for (uint32_t target = 20; target <= 120; ++target) {
        SCOPED_TRACE(target);
        const auto setup = [target] {
            Asm a(kCode);
            a.w(lui(t6, kIoBase))
                .w(addiu(t5, zero, (int32_t)target)).w(sw(t5, 0x1108, t6))
                .w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6))
                .w(addiu(t5, zero, 0x18)).w(sw(t5, 0x1104, t6))
                .w(addiu(t6, zero, 0));
            a.li(s6, 0x12345).w(addiu(t2, zero, 20))
                .label("top").w(addiu(t0, t0, 1))
                .bne(t0, zero, "tgt").w(mult(s6, t0))
                .nop()
                .label("tgt").w(mflo(t3)).w(addu(s3, s3, t3)).bne(t0, t2, "top").nop()
                .j_abs(kStop).nop();
            load(a);
        };
        start_sr = 0x401u;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.irq_count, 1u);
        EXPECT_EQ(o.gpr[s3], 0x12345u * 210u) << "a pass lost or repeated around the interrupt";
        EXPECT_EQ(o.pc, kStop);
    }
}
