// Calls and returns the dispatcher follows, loops in ROM, transfers with
// work in their delay slots, store loops with the idle skip on, and the
// counts the exit line reports, each against the exact step.

#include "chain_fixture.h"

using namespace chain_test;
using namespace interp_test;
using namespace mips;

namespace {

// The guest function a test stands in for at the shell entry: v0 = a0 * 7.
uint32_t g_hle_at;
int g_hle_calls;
int hle_seven(CPUState* cpu, uint32_t phys)
{
    if (phys != g_hle_at)
        return 0;
    ++g_hle_calls;
    cpu->gpr[mips::v0] = cpu->gpr[mips::a0] * 7;
    return 1;  // the trampoline goes on at ra
}

// One page's loop of calls: a JAL to f1 whose slot reads the link, a
// JALR through ra to f2, a JALR linking t9 to f3, each returning into the
// page (f1 and f2 through ra, f3 through t9); `prologue` runs first.
void one_page_calls(Asm& a, uint32_t f2, uint32_t f3, uint32_t passes, const std::function<void(Asm&)>& prologue)
{
    a.li(s0, f2).li(s1, f3).w(addiu(t2, zero, (int32_t)passes));
    prologue(a);
    a.j("top").nop();
    a.label("top").w(addiu(t1, t1, 1)).jal("f1").w(addu(s5, s5, ra))
        .w(addu(s2, s2, v0)).w(jalr(ra, s0)).w(move(a0, t1))
        .w(addu(s3, s3, v0)).w(jalr(t9, s1)).nop()
        .bne(t1, t2, "top").nop()
        .j_abs(kStop).nop();
    a.label("f1").w(addiu(v0, t1, 100)).w(jr(ra)).nop();
    a.label("f2").w(sll(v0, a0, 2)).w(jr(ra)).w(addiu(v0, v0, 1));
    a.label("f3").w(addiu(s4, s4, 1)).w(jr(t9)).nop();
}

class ChainCalls : public Chain {
protected:
    // one_page_calls at kCode, run by both paths (stop: kStop unless given).
    Outcome run_calls(uint32_t passes, const std::function<void(Asm&)>& prologue = [](Asm&) {},
                      uint32_t stop = kStop)
    {
        locate(prologue);
        return run_both(
            [&] {
                Asm a(kCode);
                one_page_calls(a, f2, f3, passes, prologue);
                load(a);
            },
            kCode, stop);
    }
    void locate(const std::function<void(Asm&)>& prologue)
    {
        Asm probe(kCode);
        one_page_calls(probe, 0, 0, 1, prologue);
        f1 = probe.at("f1");
        f2 = probe.at("f2");
        f3 = probe.at("f3");
        top = probe.at("top");
    }
    uint32_t f1 = 0, f2 = 0, f3 = 0, top = 0;
};

}  // namespace

TEST_F(ChainCalls, CallsAndReturnsInsideOnePage)
{
    // As local jumps; then with an override at f1, and with the BIOS
    // shortcut acting at f1 and at f2: those calls leave the page's run
    // for the call paths, which must reach the stand-in every pass.
    enum Where { NONE, OVERRIDE_F1, HLE_F1, HLE_F2 };
    for (const Where where : {NONE, OVERRIDE_F1, HLE_F1, HLE_F2}) {
        SCOPED_TRACE(where);
        locate([](Asm&) {});
        const uint32_t saved_shell = psx_bios_image.shell_entry_phys;
        g_override_calls = g_hle_calls = 0;
        if (where == OVERRIDE_F1) {
            ASSERT_EQ(func_override_add_package("chain-calls", f1, triple_override, nullptr, 0, 0),
                      FUNC_OVERRIDE_ADDED);
            func_override_install();
        } else if (where != NONE) {
            g_hle_at = (where == HLE_F1 ? f1 : f2) & PSX_PHYS_MASK;
            psx_bios_image.shell_entry_phys = g_hle_at;
            g_psx_bios_hle_hook = hle_seven;
        }
        const Outcome o = run_calls(40);
        g_psx_bios_hle_hook = nullptr;
        psx_bios_image.shell_entry_phys = saved_shell;
        if (where == OVERRIDE_F1)
            func_override_reset_package_armed();
        uint32_t by_jal = 0, by_jalr = 0;
        for (uint32_t n = 1; n <= 40; ++n) {
            // At the JAL, a0 still holds the pass before's count.
            by_jal += where == OVERRIDE_F1 ? 3 * (n - 1) : where == HLE_F1 ? 7 * (n - 1) : n + 100;
            by_jalr += where == HLE_F2 ? 7 * n : 4 * n + 1;
        }
        EXPECT_EQ(o.gpr[t1], 40u);
        EXPECT_EQ(o.gpr[s2], by_jal);
        EXPECT_EQ(o.gpr[s3], by_jalr);
        EXPECT_EQ(o.gpr[s4], 40u) << "the jump that links t9";
        EXPECT_EQ(o.gpr[s5], 40u * (top + 12)) << "the JAL's slot saw its link";
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(g_override_calls, where == OVERRIDE_F1 ? 2 * 40 : 0) << "both paths, every pass";
        EXPECT_EQ(g_hle_calls, where == HLE_F1 || where == HLE_F2 ? 2 * 40 : 0);
    }
}

TEST_F(ChainCalls, InterruptAtEveryTransferOfTheCalls)
{
    // Counter 0 raises its line at every point of a pass in turn, early
    // and once the calls have run inside the page for a while.
    std::vector<uint32_t> targets;
    for (uint32_t target = 8; target <= 60; ++target)
        targets.push_back(target);
    for (uint32_t target = 300; target <= 330; ++target)
        targets.push_back(target);
    for (const uint32_t target : targets) {
        SCOPED_TRACE(target);
        start_sr = 0x401u;
        const Outcome o = run_calls(30, [target](Asm& a) {
            arm_counter0(a, target);
        });
        start_sr = 0;
        EXPECT_EQ(o.irq_count, 1u);
        EXPECT_EQ(o.gpr[t1], 30u) << "a pass lost or repeated around the interrupt";
        EXPECT_EQ(o.gpr[s4], 30u);
        EXPECT_EQ(o.pc, kStop);
    }
}

TEST_F(ChainCalls, StopAtACalleeOrAReturnPoint)
{
    // Each callee's words and each return point as the stop: the run must
    // hand it back the first time a call or return reaches it.
    locate([](Asm&) {});
    const uint32_t stops[] = {f1, f1 + 4, f2, f2 + 4, f3, top + 12, top + 24, top + 36};
    for (const uint32_t stop : stops) {
        SCOPED_TRACE(stop);
        const Outcome o = run_calls(10, [](Asm&) {}, stop);
        EXPECT_EQ(o.pc, stop);
        EXPECT_EQ(o.gpr[t1], 1u) << "stopped on the first pass";
    }
}

TEST_F(ChainCalls, CallIntoAnotherPageAndReturnFromIt)
{
    // The loop on kPageB calls f on kCode, which calls g on its own page
    // and returns to kPageB through s6.
    const auto setup = [] {
        Asm a(kCode);
        a.label("f").w(move(s6, ra)).jal("g").w(addiu(a0, a0, 1))
            .w(addiu(v1, v1, 1)).w(jr(s6)).nop();
        a.label("g").w(addu(v0, v0, a0)).w(jr(ra)).nop();
        load(a);
        Asm b(kPageB);
        b.w(addiu(t2, zero, 50)).label("top").w(addiu(t1, t1, 1)).jal_abs(kCode).w(move(a0, t1))
            .bne(t1, t2, "top").nop().j_abs(kStop).nop();
        load(b);
    };
    const Outcome o = run_both(setup, kPageB);
    EXPECT_EQ(o.gpr[v0], 50u * 51u / 2 + 50u);
    EXPECT_EQ(o.gpr[v1], 50u);
    EXPECT_EQ(o.pc, kStop);
}

TEST_F(ChainCalls, JalrThroughARegisterItsBlockLeavesMisaligned)
{
    // The JALR's register is set by the slot of the block before, off word
    // alignment on the last pass: the JALR raises (the handler resumes at
    // kStop) with its link not written.
    const auto emit = [](Asm& a, uint32_t top) {
        a.li(s5, top).w(addiu(t2, zero, 30)).w(move(s1, s5)).j("top").nop();
        a.label("top").w(addiu(t0, t0, 1)).w(slt(t3, t0, t2)).w(addiu(t3, t3, -1)).w(andi(t3, t3, 2))
            .j("call").w(addu(s1, s5, t3));
        a.label("call").w(addiu(t1, t1, 1)).w(jalr(ra, s1)).w(addu(t4, t4, ra));
    };
    const Outcome o = run_with_top(emit);
    EXPECT_EQ(o.gpr[t0], 30u);
    EXPECT_EQ(o.gpr[t1], 30u);
    EXPECT_EQ(o.irq_count, 1u) << "the address error";
    EXPECT_EQ(o.pc, kStop);
}

TEST_F(ChainCalls, CallWhoseTargetMovesBetweenPasses)
{
    // A JALR through ra to f2 on two passes, then to f1, where the BIOS
    // shortcut acts, on two, and so on: every call to f1 must go to the
    // call paths, though the call's block ran inside the page's run on
    // the pass before.
    const auto emit = [](Asm& a, uint32_t f2) {
        a.li(s0, f2).li(s7, f2).w(addiu(t2, zero, 20)).j("top").nop();
        a.label("top").w(addiu(t1, t1, 1)).w(jalr(ra, s0)).w(move(a0, t1))
            .w(addu(s3, s3, v0)).w(andi(t8, t1, 2)).w(sll(t8, t8, 3)).w(addu(s0, s7, t8))
            .bne(t1, t2, "top").nop()
            .j_abs(kStop).nop();
        a.label("f2").w(sll(v0, a0, 2)).w(jr(ra)).nop().nop();
        a.label("f1").w(sll(v0, a0, 3)).w(jr(ra)).nop();  // f2 + 16
    };
    Asm probe(kCode);
    emit(probe, 0);
    const uint32_t f1 = probe.at("f1"), f2 = probe.at("f2");
    ASSERT_EQ(f1, f2 + 16);
    const uint32_t saved_shell = psx_bios_image.shell_entry_phys;
    g_hle_at = f1 & PSX_PHYS_MASK;
    psx_bios_image.shell_entry_phys = g_hle_at;
    g_psx_bios_hle_hook = hle_seven;
    g_hle_calls = 0;
    const Outcome o = run_both(
        [&] {
            Asm a(kCode);
            emit(a, f2);
            load(a);
        },
        kCode);
    g_psx_bios_hle_hook = nullptr;
    psx_bios_image.shell_entry_phys = saved_shell;
    uint32_t sum = 0;
    for (uint32_t n = 1; n <= 20; ++n)
        sum += ((n - 1) & 2) ? 7 * n : 4 * n;
    EXPECT_EQ(o.gpr[s3], sum);
    EXPECT_EQ(g_hle_calls, 2 * 10) << "both paths, two passes in four";
    EXPECT_EQ(o.pc, kStop);
}

namespace {

// A loop in the ROM page at `base` (0x9FC01000: cached; 0xBFC01000: not):
// a branch taken every second pass, a call into the page whose slot passes
// the count, a return; `prologue` runs first, kStop is reached last.
std::vector<uint32_t> rom_loop(uint32_t base, int32_t passes, int32_t step,
                               const std::function<void(Asm&)>& prologue)
{
    Asm a(base);
    a.w(addiu(t2, zero, passes));
    prologue(a);
    a.j("top").nop();
    a.label("top").w(addiu(t0, t0, 1)).w(andi(t3, t0, 1)).beq(t3, zero, "even").nop()
        .w(addiu(s1, s1, 1))
        .label("even").jal("f").w(move(a0, t0))
        .w(addu(s2, s2, v0)).bne(t0, t2, "top").nop()
        .li(t9, kStop).w(jr(t9)).nop();
    a.label("f").w(sll(v0, a0, 1)).w(jr(ra)).w(addiu(v0, v0, step));
    return a.words();
}

uint32_t rom_loop_sum(uint32_t passes, uint32_t step)
{
    uint32_t sum = 0;
    for (uint32_t n = 1; n <= passes; ++n)
        sum += 2 * n + step;
    return sum;
}

void load_rom(const std::vector<uint32_t>& words)
{
    const auto img = rom_with_code(kRomCode, words);
    char err[256] = {};
    ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
}

}  // namespace

TEST_F(Chain, RomLoopWithCallsCachedAndUncached)
{
    for (const uint32_t base : {0x9FC01000u, 0xBFC01000u}) {
        SCOPED_TRACE(base);
        load_rom(rom_loop(base, 60, 5, [](Asm&) {}));
        const Outcome o = run_both([] {}, base);
        EXPECT_EQ(o.gpr[t0], 60u);
        EXPECT_EQ(o.gpr[s1], 30u);
        EXPECT_EQ(o.gpr[s2], rom_loop_sum(60, 5));
        EXPECT_EQ(o.pc, kStop);
    }
}

TEST_F(Chain, RomLoopInterruptAtEveryTransfer)
{
    // Counter 0's line rises at every point of a pass in turn, early and
    // once the loop has run from the i-cache for a while.
    std::vector<uint32_t> targets;
    for (uint32_t target = 8; target <= 70; ++target)
        targets.push_back(target);
    for (uint32_t target = 500; target <= 540; ++target)
        targets.push_back(target);
    for (const uint32_t base : {0x9FC01000u, 0xBFC01000u}) {
        for (const uint32_t target : targets) {
            SCOPED_TRACE(testing::Message() << base << " " << target);
            load_rom(rom_loop(base, 40, 3, [target](Asm& a) {
                arm_counter0(a, target);
            }));
            start_sr = 0x401u;
            const Outcome o = run_both([] {}, base);
            start_sr = 0;
            EXPECT_EQ(o.irq_count, 1u);
            EXPECT_EQ(o.gpr[t0], 40u) << "a pass lost or repeated around the interrupt";
            EXPECT_EQ(o.gpr[s2], rom_loop_sum(40, 3));
            EXPECT_EQ(o.pc, kStop);
        }
    }
}

TEST_F(Chain, RomLoopStopAtEachWordOfThePass)
{
    // Every word of the loop as the stop (but the slots, which run with
    // their transfers), at KSEG0: the run hands it back when a transfer or
    // its straight words first reach it.
    const uint32_t base = 0x9FC01000u;
    const auto words = rom_loop(base, 30, 1, [](Asm&) {});
    load_rom(words);
    const auto transfer = [](uint32_t w) {
        const uint32_t op = w >> 26;
        return (op >= 1 && op <= 7) || (op == 0 && ((w & 63) == 8 || (w & 63) == 9));
    };
    for (uint32_t i = 3; i < words.size(); ++i) {
        if (transfer(words[i - 1]))
            continue;
        const uint32_t stop = base + 4 * i;
        SCOPED_TRACE(stop);
        const Outcome o = run_both([] {}, base, stop);
        EXPECT_EQ(o.pc, stop);
    }
}

TEST_F(Chain, RomImageReplacedBetweenRuns)
{
    // The same loop at the same address, its callee's step changed by a
    // new image: the second run must decode the new words.
    const uint32_t base = 0x9FC01000u;
    for (const int32_t step : {5, 9}) {
        SCOPED_TRACE(step);
        load_rom(rom_loop(base, 50, step, [](Asm&) {}));
        const Outcome o = run_both([] {}, base);
        EXPECT_EQ(o.gpr[s2], rom_loop_sum(50, (uint32_t)step));
    }
}

TEST_F(Chain, RomPollLoopsEndAsTheExactStep)
{
    // The waits a BIOS runs from ROM, cached and not: I_STAT polled in
    // two blocks with a bound, and a RAM word with a multiply in the slot.
    for (const uint32_t base : {0x9FC01000u, 0xBFC01000u})
    for (const bool istat : {true, false}) {
        SCOPED_TRACE(base);
        SCOPED_TRACE(istat);
        Asm a(base);
        arm_counter0(a, 0xC000u);
        a.w(lui(t7, kRecord >> 16)).li(v1, 100000).li(s0, kData).j("entry").nop();
        a.label("loop").beq(v1, zero, "out").nop();
        if (istat)
            a.label("entry").w(lw(v0, 0x1070, t6)).nop().w(andi(v0, v0, 0x10)).beq(v0, zero, "loop");
        else
            a.label("entry").w(lw(v0, 0, s0)).w(addiu(t3, zero, 3)).beq(v0, zero, "loop");
        a.w(addiu(v1, v1, -1));
        a.label("out").li(t9, kStop).w(jr(t9)).nop();
        load_rom(a.words());
        const Outcome o = run_both([] { poke(kData, 0); }, base);
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(o.gpr[v1] == 0, !istat) << "left by the bit, or by the bound";
    }
}

TEST_F(Chain, RamLoopCallsIntoRomAndBack)
{
    // A RAM loop calls a ROM function through KSEG0 and through KSEG1,
    // which returns through ra: each call and return crosses into ROM and back.
    Asm f(kRomCode);
    f.w(addiu(v0, v0, 3)).w(addu(v1, v1, a0)).w(jr(ra)).nop();
    load_rom(f.words());
    for (const uint32_t callee : {kRomCode & 0x9FFFFFFFu, kRomCode}) {
        SCOPED_TRACE(callee);
        const auto setup = [callee] {
            Asm a(kCode);
            a.li(s0, callee).w(addiu(t2, zero, 40))
                .label("top").w(addiu(t1, t1, 1)).w(jalr(ra, s0)).w(move(a0, t1))
                .w(addu(s2, s2, v0)).bne(t1, t2, "top").nop()
                .j_abs(kStop).nop();
            load(a);
        };
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.gpr[v0], 40u * 3u);
        EXPECT_EQ(o.gpr[v1], 40u * 41u / 2);
        EXPECT_EQ(o.gpr[s2], 3u * 40u * 41u / 2);
        EXPECT_EQ(o.pc, kStop);
    }
}

namespace {

// Every transfer kind with each HI/LO and MULT/DIV word in its slot, in a
// loop whose target reads HI and LO at once (inside the latency) or late.
enum Transfer { T_BEQ, T_BNE, T_BLTZ, T_BGEZ, T_BLEZ, T_BGTZ, T_J, T_JR, T_JAL, T_JALR_RA, T_JALR_T9, T_COUNT };
constexpr uint32_t kSlotTarget = kCode + 0x100u;

// The transfer t onto "tgt" (kSlotTarget, held in s5 for the register
// jumps), reading t0 where it tests a register; its slot is the caller's.
void transfer_to_target(Asm& a, Transfer t)
{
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
}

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
    transfer_to_target(a, t);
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

namespace {

// A store in the slot of every transfer kind, in a loop counting its passes
// in RAM (t3; t2 the passes). With after_load the transfer sits in the
// slot of a load into t0, the register it reads (which it must see as it
// was, -1) and the slot stores (the loaded count); else t0 is the count.
// The target reads the RAM word at kData + 0x80 into s3's sum; ra points
// into RAM before each transfer.
void store_slot_loop(Asm& a, Transfer t, uint32_t base, uint32_t slot, bool after_load, uint32_t passes)
{
    a.li(s5, kSlotTarget).li(s1, base).li(s2, kData + 0x40).li(s7, addiu(s4, s4, 1))
        .w(addiu(t2, zero, (int32_t)passes));
    a.label("top").w(lw(t3, 0, s2)).w(addiu(ra, s2, 0xC0)).w(addiu(t3, t3, 1)).w(sw(t3, 0, s2))
        .w(addiu(t0, zero, -1));
    a.w(after_load ? lw(t0, 0, s2) : move(t0, t3));
    transfer_to_target(a, t);
    a.w(slot);
    while (a.here() < kSlotTarget)
        a.nop();
    a.label("tgt").nop().w(lw(t4, 0x40, s2)).nop().w(addu(s3, s3, t4)).bne(t3, t2, "top").nop()
        .j_abs(kStop).nop();
}

}  // namespace

TEST_F(Chain, StoresInATransfersSlot)
{
    // To RAM at each width, into the running page beside the code and over
    // the target's first word (which then counts the passes in s4), to the
    // scratchpad and a device register, misaligned (an address error in
    // the slot), and storing a register a call links.
    struct Row {
        const char* what;
        uint32_t base, slot;
    };
    const Row rows[] = {
        {"word to RAM", kData + 0x80, sw(t0, 0, s1)},
        {"halfword to RAM", kData + 0x80, sh(t0, 2, s1)},
        {"byte to RAM", kData + 0x80, sb(t0, 3, s1)},
        {"beside the code", kCode + 0xF00, sw(t0, 0, s1)},
        {"over the target", kSlotTarget, sw(s7, 0, s1)},
        {"scratchpad", 0x1F800100u, sw(t0, 0, s1)},
        {"device register", 0x1F801108u, sw(t0, 0, s1)},
        {"misaligned", kData + 0x80, sw(t0, 2, s1)},
        {"the link", kData + 0x80, sw(ra, 0, s1)},
        {"the other link", kData + 0x80, sw(t9, 0, s1)},
        {"through the link", kData + 0x80, sw(t0, 0, ra)},
    };
    for (const Row& row : rows) {
        for (int t = 0; t < T_COUNT; ++t) {
            for (const int mode : {0, 1, 2}) {
                const bool after_load = mode != 0;
                idle_skip = mode == 2;  // whose turns note the stores
                SCOPED_TRACE(testing::Message() << row.what << ", transfer " << t << ", after a load " << after_load
                                                << ", idle skip " << idle_skip);
                const Outcome o = run_both(
                    [&] {
                        poke(kData + 0x40, 0);
                        poke(kData + 0x80, 0);
                        Asm a(kCode);
                        store_slot_loop(a, (Transfer)t, row.base, row.slot, after_load, 12);
                        load(a);
                        poke(kRecord + REC_RESUME, kStop);
                    },
                    kCode);
                const bool faults = row.slot == sw(t0, 2, s1);
                EXPECT_EQ(o.gpr[t3], faults ? 1u : 12u);
                EXPECT_EQ(o.irq_count, faults ? 1u : 0u);
                if (row.base == kSlotTarget) {
                    EXPECT_EQ(o.gpr[s4], 12u) << "the stored word ran at once";
                }
                EXPECT_EQ(o.pc, kStop);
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
            arm_counter0(a, target);
            a.w(addiu(t6, zero, 0));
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

namespace {

// The boot's RAM clear, run from ROM at base: `stores` stores a pass
// through KSEG1 or KSEG0 RAM from `from` up to 0x12000, each pass's values
// one step on (the slot). The first passes store into the last page of the
// always watched kernel area, the rest into pages nothing watches. With 32
// stores, the pass is longer than a block the dispatcher describes.
std::vector<uint32_t> rom_clear(uint32_t base, uint32_t from, const std::function<void(Asm&)>& before,
                                int32_t stores = 8)
{
    Asm a(base);
    before(a);
    a.li(t0, from).li(t1, (from & 0xE0000000u) | 0x12000u).w(addiu(t2, zero, 0x55)).label("loop");
    for (int32_t o = 0; o < 4 * stores; o += 4)
        a.w(sw(t2, o, t0));
    a.w(addiu(t0, t0, 4 * stores)).bne(t0, t1, "loop").w(addiu(t2, t2, 3))
        .li(t9, kStop).w(jr(t9)).nop();
    return a.words();
}

}  // namespace

TEST_F(Chain, RomStoreLoopRunsAsTheExactStep)
{
    for (const uint32_t base : {0x9FC01000u, 0xBFC01000u}) {
        for (const uint32_t from : {0xA000F000u, 0x8000F000u, 0xA0010000u}) {
            for (const int32_t stores : {8, 32}) {
                SCOPED_TRACE(testing::Message() << base << " " << from << " " << stores);
                load_rom(rom_clear(base, from, [](Asm&) {}, stores));
                // The load switches not yet read, as at reset: the loop has no load to read them.
                const Outcome o = run_both([] { psx_mem_timing_reset_switches(); }, base);
                const uint32_t passes = (0x12000u - (from & 0xFFFFFu)) / (4 * (uint32_t)stores);
                EXPECT_EQ(o.pc, kStop);
                EXPECT_EQ(o.gpr[t0], (from & 0xE0000000u) | 0x12000u);
                EXPECT_EQ(o.gpr[t2], 0x55u + 3 * passes);
                EXPECT_EQ(peek(0x80011FFCu), 0x55u + 3 * (passes - 1)) << "the last pass's stores";
                EXPECT_EQ(peek(from + 4), 0x55u) << "the first pass's stores";
            }
        }
    }
}

TEST_F(Chain, RomStoreLoopMeetsARootCounterInterrupt)
{
    // The line rises in the watched page's passes, as the loop first runs
    // as a stretch, and well into its stretch passes.
    for (const uint32_t base : {0x9FC01000u, 0xBFC01000u}) {
        for (const int32_t stores : {8, 32}) {
            for (const uint32_t target : {200u, 1500u, 1501u, 1502u, 1503u, 2600u, 3000u, 3001u, 3300u}) {
                SCOPED_TRACE(testing::Message() << base << " " << stores << " " << target);
                load_rom(rom_clear(base, 0xA000F000u, [target](Asm& a) { arm_counter0(a, target); }, stores));
                start_sr = 0x401u;
                const Outcome o = run_both([] {}, base);
                start_sr = 0;
                EXPECT_EQ(o.irq_count, 1u);
                EXPECT_EQ(o.gpr[t2], 0x55u + 3 * (0x3000u / (4 * (uint32_t)stores)))
                    << "a pass lost or repeated around the interrupt";
                EXPECT_EQ(o.pc, kStop);
            }
        }
    }
}

namespace {

// A boot's clear or copy over code that already ran: a ROM program at base
// calls a RAM routine at 0x600 into a stretch of 0x800 bytes (v0 = 1, its
// words decoded), then fills the stretch through `dest` (its KSEG0 or
// KSEG1 address) with `addiu v0, v0, 1` by a clear of 32 stores a pass, or
// by a copy from the ROM of 32 loads and stores a pass, both longer than a
// span, and calls the stretch's start: the new words must run (v0 = 0x200),
// the routine's included, which the loop meets well after its first passes.
constexpr uint32_t kFillWord = 0x24420001u;  // addiu v0, v0, 1
constexpr uint32_t kFillBytes = 0x800u;

std::vector<uint32_t> rom_fill(uint32_t base, uint32_t dest, bool copy)
{
    const uint32_t routine = kCode + 0x2000u, src = base + 0x800u;
    Asm a(base);
    a.li(t9, routine + 0x600u).w(jalr(ra, t9)).w(move(v0, zero)).w(move(s0, v0));
    a.li(t1, dest).li(t5, dest + kFillBytes);
    if (copy) {
        a.li(t0, src).label("loop");
        for (int32_t o = 0; o < 64; o += 8)
            a.w(lw(t3, o, t0)).w(lw(t4, o + 4, t0)).w(sw(t3, o, t1)).w(sw(t4, o + 4, t1));
        a.w(addiu(t0, t0, 64)).w(addiu(t1, t1, 64)).bne(t1, t5, "loop").nop();
    } else {
        a.li(t2, kFillWord).label("loop");
        for (int32_t o = 0; o < 128; o += 4)
            a.w(sw(t2, o, t1));
        a.w(addiu(t1, t1, 128)).bne(t1, t5, "loop").nop();
    }
    a.li(t9, routine).w(jalr(ra, t9)).w(move(v0, zero)).w(move(s1, v0)).li(t9, kStop).w(jr(t9)).nop();
    std::vector<uint32_t> words = a.words();
    EXPECT_LE(words.size(), 0x200u);
    words.resize(0x200u, 0);
    words.resize(0x200u + kFillBytes / 4, kFillWord);
    return words;
}

}  // namespace

TEST_F(Chain, RomClearAndCopyOverRanCodeRunAsTheExactStep)
{
    for (const uint32_t base : {0x9FC01000u, 0xBFC01000u})
    for (const uint32_t seg : {0x80000000u, 0xA0000000u})
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(testing::Message() << std::hex << base << " " << seg << (copy ? " copy" : " clear"));
        const uint32_t routine = kCode + 0x2000u;
        load_rom(rom_fill(base, (routine & 0x1FFFFFFFu) | seg, copy));
        const Outcome o = run_both(
            [&] {
                Asm r(routine + 0x600u);
                r.w(addiu(v0, zero, 1)).w(jr(ra)).nop();
                load(r);
                Asm back(routine + kFillBytes);
                back.w(jr(ra)).nop();
                load(back);
            },
            base);
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(o.gpr[s0], 1u) << "the routine before the fill";
        EXPECT_EQ(o.gpr[s1], kFillBytes / 4) << "the routine's new words";
    }
}

namespace {

// Loops that store every pass, with the idle skip on: each turn's idle
// note only restarts its watch. The loop counts down from `passes` in t0,
// or in the word at a0 where it loads it back; a0 is in the data page or in
// the loop's own page (whose evidence each pass's store clears).
struct StoreLoop {
    const char* name;
    bool own_page;
    void (*body)(Asm&);  // "loop" and the words up to the branch back and its slot
};

const StoreLoop kStoreLoops[] = {
    {"word counted down in memory", false,
     [](Asm& a) { a.label("loop").w(lw(t1, 0, a0)).nop().w(addiu(t1, t1, -1)).w(sw(t1, 0, a0)).bne(t1, zero, "loop").nop(); }},
    {"word counted down in the loop's page", true,
     [](Asm& a) { a.label("loop").w(lw(t1, 0, a0)).nop().w(addiu(t1, t1, -1)).w(sw(t1, 0, a0)).bne(t1, zero, "loop").nop(); }},
    {"store and count", false,
     [](Asm& a) { a.label("loop").w(sw(t0, 0, a0)).w(addiu(t0, t0, -1)).bne(t0, zero, "loop").nop(); }},
    {"byte store, a load the slot adds", false,
     [](Asm& a) {
         a.label("loop").w(sb(t0, 0, a0)).w(lw(t2, 4, a0)).w(addiu(t0, t0, -1)).bne(t0, zero, "loop").w(addu(t3, t3, t2));
     }},
    {"load just before the branch", false,
     [](Asm& a) { a.label("loop").w(addiu(t0, t0, -1)).w(sw(t0, 0, a0)).w(lw(t2, 4, a0)).bne(t0, zero, "loop").nop(); }},
    {"two loads into one register, then the count", false,
     [](Asm& a) {
         a.label("loop").w(sw(t0, 0, a0)).w(lw(t2, 4, a0)).w(lw(t2, 4, a0)).w(addiu(t0, t0, -1)).bne(t0, zero, "loop").nop();
     }},
    {"halfword store of a loaded sum", true,
     [](Asm& a) {
         a.label("loop").w(lw(t2, 0, a0)).w(addu(t2, t2, t0)).w(sh(t2, 4, a0)).w(addiu(t0, t0, -1)).bgtz(t0, "loop").nop();
     }},
    // Loads of bytes a store of the same pass, or of the pass before, wrote.
    {"counter stored and read back each pass, as a delay loop keeps it", false,
     [](Asm& a) {
         a.label("loop").w(lw(t1, 0, a0)).nop().w(addiu(t1, t1, -1)).w(sw(t1, 0, a0)).w(lw(t1, 0, a0)).nop();
         a.bne(t1, zero, "loop").nop();
     }},
    {"halfword and byte read back, signed and unsigned", false,
     [](Asm& a) {
         // Bit 6 of the count is the sign of the halfword and of the byte.
         a.label("loop").w(sll(t5, t0, 9)).w(sh(t5, 0, a0)).w(lh(t2, 0, a0)).w(lhu(t3, 0, a0)).w(sll(t4, t0, 1));
         a.w(sb(t4, 5, a0)).w(lb(t4, 5, a0)).w(lbu(t6, 5, a0)).w(addu(t7, t7, t2)).w(addu(t7, t7, t3));
         a.w(addu(t7, t7, t4)).w(addu(t7, t7, t6)).w(addiu(t0, t0, -1)).bne(t0, zero, "loop").nop();
     }},
    {"word read back over a byte and over a halfword stored into it", false,
     [](Asm& a) {
         a.label("loop").w(addiu(t5, t0, 0x1F5)).w(sw(t0, 0, a0)).w(sb(t5, 1, a0)).w(lw(t2, 0, a0)).w(sh(t5, 0, a0));
         a.w(lw(t3, 0, a0)).w(sb(t5, 4, a0)).w(lbu(t4, 4, a0)).w(lw(t6, 4, a0)).w(addu(t7, t7, t2)).w(addu(t7, t7, t3));
         a.w(addu(t7, t7, t4)).w(addu(t7, t7, t6)).w(addiu(t0, t0, -1)).bne(t0, zero, "loop").nop();
     }},
    {"word stored through RAM's mirror and read back at the first address", false,
     [](Asm& a) {
         a.label("loop").w(lui(a1, 0x20)).w(addu(a1, a1, a0)).w(sw(t0, 8, a1)).w(lw(t2, 8, a0)).w(addiu(t0, t0, -1));
         a.w(addu(t7, t7, t2)).bne(t0, zero, "loop").nop();
     }},
};

// Loops that load but store nothing: the detector watches their
// iterations and may skip them.
const StoreLoop kLoadLoops[] = {
    {"a load and a count", false,
     [](Asm& a) { a.label("loop").w(lw(t1, 4, a0)).nop().w(addiu(t0, t0, -1)).bne(t0, zero, "loop").nop(); }},
    {"a load in the loop's page and a count", true,
     [](Asm& a) { a.label("loop").w(lw(t1, 4, a0)).w(addiu(t0, t0, -1)).w(addu(t2, t2, t1)).bne(t0, zero, "loop").nop(); }},
};

// The loop after its set-up (and `before`), then a jump to kStop; entered
// by a jump to it at kCode + 0x100, or from the set-up's last word (its
// first check inside the loop).
Asm store_loop(const StoreLoop& l, uint32_t passes, bool jump_in, const std::function<void(Asm&)>& before = {})
{
    Asm a(kCode);
    if (before)
        before(a);
    a.li(a0, l.own_page ? kCode + 0xF00u : kData).li(t0, passes).w(sw(t0, 0, a0)).w(sw(t0, 4, a0));
    if (jump_in) {
        a.j("loop").nop();
        while (a.here() < kCode + 0x100u)
            a.nop();
    }
    l.body(a);
    a.j_abs(kStop).nop();
    return a;
}

}  // namespace

TEST_F(Chain, StoringLoopsWithTheIdleSkipOnEndAsTheExactStep)
{
    // Short loops, loops past the debug poll's count and past the
    // interrupt check's maintenance period.
    idle_skip = true;
    for (const StoreLoop& l : kStoreLoops)
    for (const bool jump_in : {true, false}) {
        for (const uint32_t passes : {1u, 2u, 3u, 5u, 40u, 4100u, 17000u}) {
            SCOPED_TRACE(testing::Message() << l.name << ", " << passes << " passes, jumped into " << jump_in);
            const Outcome o = run_both([&] { load(kCode, store_loop(l, passes, jump_in).words()); }, kCode);
            EXPECT_EQ(o.pc, kStop);
            EXPECT_EQ(o.skips, 0u) << "a loop that stores is no idle one";
            EXPECT_NE(o.watch.pc, 0u) << "the detector saw the checks";
        }
    }
    idle_skip = false;
}

TEST_F(Chain, LoopsThatOnlyLoadWithTheIdleSkipOnEndAsTheExactStep)
{
    idle_skip = true;
    for (const StoreLoop& l : kLoadLoops)
    for (const bool jump_in : {true, false}) {
        for (const uint32_t passes : {3u, 40u, 4100u, 17000u}) {
            SCOPED_TRACE(testing::Message() << l.name << ", " << passes << " passes, jumped into " << jump_in);
            const Outcome o = run_both([&] { load(kCode, store_loop(l, passes, jump_in).words()); }, kCode);
            EXPECT_EQ(o.pc, kStop);
            EXPECT_EQ(o.gpr[t0], 0u);
        }
    }
    idle_skip = false;
}

TEST_F(Chain, StoringLoopWithTheIdleSkipOnMeetsARootCounterInterrupt)
{
    // Taken, or held back by SR (the loop then runs on with quiet turns
    // that leave the last idle turn's check record as it was).
    idle_skip = true;
    for (const uint32_t sr : {0x401u, 0u}) {
        start_sr = sr;
        for (const StoreLoop* l : {&kStoreLoops[0], &kStoreLoops[2], &kStoreLoops[3], &kStoreLoops[5]})
        for (const bool jump_in : {true, false}) {
            for (const uint32_t target :
                 {8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 40u, 4093u, 4096u, 16390u, 20001u}) {
                SCOPED_TRACE(testing::Message() << l->name << ", counter target " << target << ", SR " << sr
                                                << ", jumped into " << jump_in);
                const auto setup = [&] {
                    load(kCode,
                         store_loop(*l, 30000, jump_in, [target](Asm& a) { arm_counter0(a, target); }).words());
                    poke(kRecord + REC_RESUME, kStop);
                };
                const Outcome o = run_both(setup, kCode);
                EXPECT_EQ(o.irq_count, sr ? 1u : 0u);
                EXPECT_EQ(o.pc, kStop);
            }
        }
    }
    start_sr = 0;
    idle_skip = false;
}

TEST_F(Chain, StoringLoopWithTheIdleSkipOnUntilTheGuard)
{
    // No exit: each dispatch ends at the dispatcher's guard, anywhere in a pass.
    idle_skip = true;
    const auto setup = [] {
        Asm a(kCode);
        a.li(a0, kData).w(addiu(t0, zero, 1)).label("loop").w(sw(t0, 0, a0)).w(addiu(t0, t0, 1)).bne(t0, zero, "loop").nop();
        load(a);
    };
    for (const int dispatches : {1, 2, 3}) {
        SCOPED_TRACE(dispatches);
        const Outcome plain = run_path(setup, kCode, kStop, true, dispatches);
        const Outcome fast = run_path(setup, kCode, kStop, false, dispatches);
        EXPECT_EQ(plain.dispatches, -3) << "never stopped";
        expect_same(plain, fast);
    }
    idle_skip = false;
}

namespace {

// The instructions the exit line reports: loops whose passes the block path
// takes at once (a self-loop, a poll of a RAM word, a loop loading and
// storing, a loop calling a routine) must count every word each pass ran,
// as the exact step counts them one by one.
TEST_F(Chain, InterpretedCountsIncludeThePassesTakenAtOnce)
{
    struct Case {
        const char* name;
        std::function<void(Asm&, uint32_t)> emit;  // the loop of n passes, then j kStop
        std::function<uint64_t(uint64_t)> words;   // the words it runs
    };
    const Case cases[] = {
        {"self-loop",
         [](Asm& a, uint32_t n) {
             a.w(addiu(t0, zero, (int32_t)n)).label("top").w(addiu(t0, t0, -1)).bne(t0, zero, "top").nop();
         },
         [](uint64_t n) { return 1 + 3 * n; }},
        {"poll of a RAM word left by its bound",
         [](Asm& a, uint32_t n) {
             a.w(lui(t7, kData >> 16)).w(addiu(v1, zero, (int32_t)n)).j("test").nop();
             a.label("loop").beq(v1, zero, "out").nop();
             a.label("test").w(lw(v0, 0, t7)).nop().beq(v0, zero, "loop").w(addiu(v1, v1, -1));
             a.label("out");
         },
         [](uint64_t n) { return 4 + 6 * n; }},
        {"loop loading and storing",
         [](Asm& a, uint32_t n) {
             a.w(lui(a0, kData >> 16)).w(addiu(t0, zero, (int32_t)n));
             a.label("top").w(lw(t1, 0, a0)).w(addiu(t0, t0, -1)).w(addiu(t1, t1, 1)).w(sw(t1, 4, a0));
             a.bne(t0, zero, "top").w(addiu(a0, a0, 4));
         },
         [](uint64_t n) { return 2 + 6 * n; }},
        {"loop calling a routine",
         [](Asm& a, uint32_t n) {
             a.w(addiu(s0, zero, (int32_t)n)).j("top").nop();
             a.label("f").w(addiu(v0, v0, 1)).w(jr(ra)).nop();
             a.label("top").jal("f").nop().w(addiu(s0, s0, -1)).bne(s0, zero, "top").nop();
         },
         [](uint64_t n) { return 3 + 8 * n; }},
    };
    for (const Case& c : cases)
        for (const uint32_t n : {300u, 20000u}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(n);
            const auto setup = [&] {
                Asm a(kCode);
                c.emit(a, n);
                a.j_abs(kStop).nop();
                load(a);
                poke(kData, 0);
            };
            const Outcome o = run_both(setup, kCode);
            EXPECT_EQ(o.pc, kStop);
            EXPECT_EQ(o.interpreted, c.words(n) + 2) << "the loop's words and the jump to the stop";
        }
}

TEST_F(Chain, ChangesBetweenTwoRunsOfAStampedPage)
{
    // A loop of short blocks in one page runs (its blocks checked and
    // stamped), then one thing those checks rest on changes from outside
    // the guest, or the run's stop or alias does, and the loop runs again:
    // the second run must see the change as the exact step does. The
    // change meets "late", a block in a cache line of its own that only
    // pass 30 enters, so the chain, not the block path before it, is the
    // first to reach it.
    Asm a(kCode);
    a.label("top").w(addiu(t0, t0, 1)).w(andi(t1, t0, 1)).beq(t1, zero, "b1").nop()
        .w(addiu(s0, s0, 1))
        .label("b1").w(addu(t4, t4, t0)).w(sll(t5, t4, 1)).beq(t0, s7, "late").nop()
        .label("back").beq(t0, t2, "exit").nop()
        .j("top").w(addu(t6, t6, t0));
    a.label("exit").j_abs(kStop).nop();
    while (a.here() < kCode + 0x80)
        a.nop();
    a.label("late").w(addiu(s1, s1, 5)).w(xor_(s2, s2, t4)).j("back").w(addu(s3, s3, t0));
    const uint32_t top = a.at("top"), late = a.at("late"), user = 0x1FFFFFFFu;
    uint32_t* const ev = &g_dirty_ram_exec_pc_bitmap[(kCode & 0x1FFFFFu) >> 7];
    const uint32_t late_bit = 1u << (((late - kCode) >> 2) & 31);
    struct Row {
        const char* what;
        std::function<void()> change;
        uint32_t entry, stop;
    };
    const Row rows[] = {
        {"a word of the block rewritten", [&] { poke(late, addiu(s1, s1, 9)); }, top, kStop},
        {"a store into the page off the loop's words", [&] { poke(kCode + 0x800, 1); }, top, kStop},
        {"the evidence cleared straight", [&] { std::memset(ev, 0, 32 * sizeof *ev); }, top, kStop},
        {"the block's evidence bit cleared", [&] { ev[(late - kCode) >> 7] &= ~late_bit; }, top, kStop},
        {"the i-cache reset", [] { psx_icache_reset(); }, top, kStop},
        {"the block's line invalidated by an isolated store", [&] { psx_icache_isc_store(0x804u, late, 0); },
         top, kStop},
        {"the stop inside the block", [] {}, top, late + 4},
        {"the RAM restored with the block rewritten",
         [&] {
             const uint32_t w = addiu(s1, s1, 9);
             std::memcpy(memory_get_ram_ptr() + (late & 0x1FFFFFu), &w, 4);
             overlay_watch_invalidate_after_ram_restore();
         },
         top, kStop},
        {"the loop entered under its user alias", [] {}, top & user, kStop & user},
        {"the loop entered under its uncached alias", [] {}, top | 0x20000000u, kStop | 0x20000000u},
        {"the BIOS shortcut armed at the block",
         [&] {
             g_hle_at = late & PSX_PHYS_MASK;
             psx_bios_image.shell_entry_phys = g_hle_at;
             g_psx_bios_hle_hook = hle_seven;
         },
         top, kStop},
    };
    const uint32_t saved_shell = psx_bios_image.shell_entry_phys;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto runs = [&](bool plain) {
            for (uint32_t off = 0; off < 0x1000; off += 4)
                poke(kCode + off, NOP);
            load(a);
            std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
            interp_test::reset_run_devices();
            // The fast path's runs: the first fills the lines (the exit's
            // last), the second, filling none, leaves the blocks stamped.
            for (int n = 0; n < 2; ++n) {
                std::memset(cpu.gpr, 0, sizeof cpu.gpr);
                cpu.gpr[t2] = 40;
                cpu.gpr[s7] = 30;
                EXPECT_GT(run(top), 0);
            }
            row.change();
            std::memset(cpu.gpr, 0, sizeof cpu.gpr);
            cpu.gpr[t2] = 60;
            cpu.gpr[s7] = 30;
            dirty_ram_interp_set_plain_step(plain ? 1 : 0);
            const uint64_t cycles = psx_get_cycle_count(), insns = g_dirty_ram_insns_run;
            const int dispatches = run(row.entry, row.stop);
            dirty_ram_interp_set_plain_step(0);
            g_psx_bios_hle_hook = nullptr;
            psx_bios_image.shell_entry_phys = saved_shell;
            std::vector<uint32_t> out(cpu.gpr, cpu.gpr + 32);
            out.insert(out.end(), ev, ev + 32);
            out.push_back(cpu.pc);
            out.push_back((uint32_t)dispatches);
            out.push_back((uint32_t)(psx_get_cycle_count() - cycles));
            out.push_back((uint32_t)(g_dirty_ram_insns_run - insns));
            return out;
        };
        const auto exact = runs(true);
        const auto fast = runs(false);
        EXPECT_GT((int32_t)exact[32 + 32 + 1], 0) << "the second run reached its stop";
        EXPECT_EQ(fast, exact) << "registers, the evidence words, pc, dispatches, cycles, instructions";
    }
}

}  // namespace
