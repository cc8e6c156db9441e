// Loops that poll: repeating self-loops, polls of RAM words and of device
// ports (I_STAT, GPUSTAT, the drive, the root counters) while the devices
// work, each against the exact step.

#include "chain_fixture.h"

using namespace chain_test;
using namespace interp_test;
using namespace mips;

namespace {

// A block that branches onto its own head, its passes the same but for
// induction registers, is taken many passes at once: each case must end
// as the exact step ends, whichever bound or exit test stops it.
struct SelfLoopCase {
    const char* name;
    std::function<void(Asm&)> emit;  // the loop at "top", falling through to its exit
    Reg reg;                         // a register whose final value is known
    uint32_t expect;
};

std::vector<SelfLoopCase> repeating_self_loops()
{
    std::vector<SelfLoopCase> cases;
    // Counted down to zero, the step before the branch: bounds inside one
    // window, across the debug poll's count, the maintenance period and
    // the guard.
    for (uint32_t n : {1u, 2u, 3u, 4094u, 4097u, 20000u, 70000u, 1200000u})
        cases.push_back({"down before the branch",
                         [n](Asm& a) {
                             a.li(t0, n).label("top").w(addiu(t0, t0, -1)).bne(t0, zero, "top").nop();
                         },
                         t0, 0});
    // The step in the branch's slot: the branch sees the value before it.
    for (uint32_t n : {1u, 2u, 5000u, 65537u})
        cases.push_back({"down in the slot",
                         [n](Asm& a) {
                             a.li(t0, n).label("top").bne(t0, zero, "top").w(addiu(t0, t0, -1));
                         },
                         t0, 0xFFFFFFFFu});
    // Up by three to a bound held in another register, with a second
    // induction register and words whose value every pass repeats.
    cases.push_back({"up by three to a register, with repeating words",
                     [](Asm& a) {
                         a.w(addiu(t2, zero, 7)).li(t0, 0x7FFFF000u).li(t1, 0x7FFFF000u + 3 * 9000)
                             .label("top").w(addiu(t0, t0, 3)).w(lui(v0, 0x8001)).w(addu(v1, v0, t2))
                             .w(sll(a2, v1, 3)).bne(t0, t1, "top").w(addiu(s3, s3, -2));
                     },
                     s3, 0u - 2 * 9000});
    // Up by twelve to a bound past the wrap: the count of passes solved
    // modulo 2^32 with an even step.
    cases.push_back({"up by twelve, past the wrap",
                     [](Asm& a) {
                         a.li(t0, 0xFFFF0004u).li(t1, 0xFFFF0004u + 12 * 7000).label("top").w(addiu(t0, t0, 12))
                             .bne(t0, t1, "top").nop();
                     },
                     t0, 0xFFFF0004u + 12 * 7000});
    // Signed tests: down to zero by five, up from a negative value, and
    // past the largest positive value (the wrap ends it).
    cases.push_back({"greater than zero, down by five",
                     [](Asm& a) {
                         a.li(t0, 1000003).label("top").w(addiu(t0, t0, -5)).bgtz(t0, "top").nop();
                     },
                     t0, (uint32_t)-2});
    cases.push_back({"zero or more, down by one in the slot",
                     [](Asm& a) { a.li(t0, 33333).label("top").bgez(t0, "top").w(addiu(t0, t0, -1)); }, t0,
                     (uint32_t)-2});
    cases.push_back({"below zero, up by seven",
                     [](Asm& a) { a.li(t0, (uint32_t)-700000).label("top").w(addiu(t0, t0, 7)).bltz(t0, "top").nop(); },
                     t0, 0});
    cases.push_back({"zero or less, up by three",
                     [](Asm& a) { a.li(t0, (uint32_t)-90001).label("top").w(addiu(t0, t0, 3)).blez(t0, "top").nop(); },
                     t0, 2});
    cases.push_back({"greater than zero, up past the largest value",
                     [](Asm& a) {
                         a.li(t0, 0x7FF00001u).label("top").w(addiu(t0, t0, 0x100)).bgtz(t0, "top").nop();
                     },
                     t0, 0x80000001u});
    // Equal once: back onto its head one pass, then out, each time round
    // an outer loop (so that a chain of the page's blocks meets it).
    cases.push_back({"equal once",
                     [](Asm& a) {
                         a.w(addiu(t4, zero, 1000)).label("outer").w(addiu(t3, t3, 1)).j("top").w(addiu(t1, t0, 1))
                             .label("top").w(addiu(t0, t0, 1)).beq(t0, t1, "top").nop()
                             .bne(t3, t4, "outer").nop();
                     },
                     t0, 2000});
    // The bound set inside the loop, before its test.
    cases.push_back({"a bound set each pass",
                     [](Asm& a) {
                         a.label("top").w(addiu(t0, t0, 1)).w(addiu(t1, zero, 5000)).bne(t0, t1, "top").nop();
                     },
                     t0, 5000});
    return cases;
}

TEST_F(Chain, RepeatingSelfLoopsEndAsTheExactStep)
{
    for (const SelfLoopCase& c : repeating_self_loops()) {
        SCOPED_TRACE(c.name);
        const auto setup = [&c] {
            Asm a(kCode);
            c.emit(a);
            a.w(addiu(s4, s4, 1)).j_abs(kStop).nop();
            load(a);
        };
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(o.gpr[c.reg], c.expect);
        EXPECT_EQ(o.gpr[s4], 1u) << "left once, by its exit";
    }
}

TEST_F(Chain, SelfLoopsWhosePassesDifferEndAsTheExactStep)
{
    // Blocks onto their own head that must run pass by pass: a sum of the
    // counter, a word of the counter, a register each pass flips, a
    // counter stepped twice, an exit test of two counters, and a store.
    const std::vector<SelfLoopCase> cases = {
        {"a sum", [](Asm& a) { a.w(addiu(t0, zero, 3000)).label("top").w(addu(t1, t1, t0)).w(addiu(t0, t0, -1))
                                   .bne(t0, zero, "top").nop(); },
         t1, 3000u * 3001u / 2},
        {"a word of the counter", [](Asm& a) { a.w(addiu(t0, zero, 3000)).label("top").w(addiu(t0, t0, -1))
                                                   .w(sll(t1, t0, 1)).bne(t0, zero, "top").nop(); },
         t1, 0},
        {"a flipped register", [](Asm& a) { a.w(addiu(t0, zero, 3001)).label("top").w(i_type(14, t1, t1, 1))
                                                .w(addiu(t0, t0, -1)).bgtz(t0, "top").nop(); },
         t1, 1},
        {"stepped twice", [](Asm& a) { a.w(addiu(t0, zero, 6000)).label("top").w(addiu(t0, t0, -1))
                                           .w(addiu(t0, t0, -1)).bgtz(t0, "top").w(addiu(s3, s3, 1)); },
         s3, 3000},
        {"a word of the counter tested", [](Asm& a) { a.w(addiu(t0, zero, 3000)).label("top").w(addiu(t0, t0, -1))
                                                          .w(sll(t1, t0, 1)).bne(t1, zero, "top").nop(); },
         t0, 0},
        {"two counters tested", [](Asm& a) { a.w(addiu(t1, zero, 9000)).label("top").w(addiu(t0, t0, 2))
                                                 .w(addiu(t1, t1, -1)).bne(t0, t1, "top").nop(); },
         t0, 6000},
        {"a read before the write", [](Asm& a) { a.w(addiu(t0, zero, 4000)).w(addiu(t2, zero, 9)).label("top")
                                                     .w(addu(t3, t2, zero)).w(addiu(t0, t0, -1)).w(addiu(t2, zero, 4))
                                                     .bne(t0, zero, "top").w(addu(t4, t4, t3)); },
         t4, 9 + 3999 * 4},
        {"a store", [](Asm& a) { a.li(s0, kData).w(addiu(t0, zero, 3000)).label("top").w(sw(t0, 0, s0))
                                     .w(addiu(t0, t0, -1)).bne(t0, zero, "top").nop().w(lw(t1, 0, s0)).nop(); },
         t1, 1},
    };
    for (const SelfLoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto setup = [&c] {
            Asm a(kCode);
            c.emit(a);
            a.j_abs(kStop).nop();
            load(a);
        };
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(o.gpr[c.reg], c.expect);
    }
}

TEST_F(Chain, RepeatingSelfLoopWithNoExitUntilTheGuard)
{
    // Stepped by four towards an odd gap: never equal, so only the
    // dispatcher's guard, the maintenance period, the debug poll and the
    // device services stop the passes taken at once.
    // Once more with a word of the counter, which must run pass by pass,
    // and as a JR through a register that holds the loop's head.
    for (const int shape : {0, 1, 2})
    for (const int dispatches : {1, 2, 3}) {
        SCOPED_TRACE(dispatches);
        SCOPED_TRACE(shape);
        const auto setup = [shape] {
            const uint32_t top = kCode + 20;
            Asm a(kCode);
            a.w(addiu(t1, zero, 3)).li(s1, top).j("top").nop();
            a.label("top").w(addiu(t0, t0, 4)).w(shape == 1 ? sll(t2, t0, 3) : NOP);
            if (shape == 2)
                a.w(jr(s1)).w(addiu(s3, s3, 1));
            else
                a.bne(t0, t1, "top").w(addiu(s3, s3, 1));
            ASSERT_EQ(a.at("top"), top);
            load(a);
        };
        const Outcome plain = run_path(setup, kCode, kStop, true, dispatches);
        const Outcome fast = run_path(setup, kCode, kStop, false, dispatches);
        EXPECT_EQ(plain.dispatches, -3) << "never stopped";
        expect_same(plain, fast);
        EXPECT_EQ(std::memcmp(plain.gpr, fast.gpr, sizeof plain.gpr), 0) << "registers";
        EXPECT_LE(plain.gpr[t0] - 4 * plain.gpr[s3], 4u) << "stopped inside a pass at most";
        EXPECT_GT(plain.insns, 1000000u * (uint32_t)dispatches - 10);
    }
}

TEST_F(Chain, RepeatingSelfLoopMeetsARootCounterInterrupt)
{
    // A counted loop with interrupts on: counter 0's interrupt comes at
    // every point of the first passes and far into them, and the handler
    // returns into the loop, which then counts on to its end.
    std::vector<uint32_t> targets;
    for (uint32_t target = 8; target <= 40; ++target)
        targets.push_back(target);
    for (uint32_t target : {4090u, 4096u, 8195u, 32768u, 65535u})
        targets.push_back(target);
    for (const bool slot : {false, true})
    for (const uint32_t target : targets) {
        SCOPED_TRACE(target);
        SCOPED_TRACE(slot);
        const auto setup = [target, slot] {
            Asm a(kCode);
            arm_counter0(a, target);
            a.li(t0, 40000).j("top").nop();
            if (slot)
                a.label("top").bgtz(t0, "top").w(addiu(t0, t0, -1));
            else
                a.label("top").w(addiu(t0, t0, -1)).w(addiu(t1, zero, 12)).bne(t0, zero, "top").w(addiu(s3, s3, 3));
            a.j_abs(kStop).nop();
            load(a);
        };
        start_sr = 0x401u;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.irq_count, 1u);
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(o.gpr[t0], slot ? 0xFFFFFFFFu : 0u);
    }
}

TEST_F(Chain, PollLoopsEndAsTheExactStep)
{
    // The poll loops a guest spends its frames in, each left by its bit or
    // by its count: I_STAT polled for counter 0's bit with a bound counted
    // in the slot (the shape of a wait for the vertical blank), a RAM word
    // the interrupt handler writes, and a poll whose load's slot reads the
    // loaded register (the old value) into the count.
    struct Poll {
        const char* name;
        bool irq;  // interrupts on (the handler writes the RAM word)
        uint32_t bound;
    };
    const Poll polls[] = {
        {"I_STAT, left by the bit", false, 2000000}, {"I_STAT, left by the bound", false, 300},
        {"RAM word, left by the store", true, 2000000}, {"RAM word, left by the bound", true, 250},
        {"slot reads the loaded register", true, 2000000},
    };
    for (const Poll& p : polls)
    for (const uint32_t target : {20u, 37u, 5000u}) {
        SCOPED_TRACE(p.name);
        SCOPED_TRACE(target);
        const bool istat = p.name[0] == 'I', slot_read = p.name[0] == 's';
        const auto setup = [&] {
            Asm a(kCode);
            arm_counter0(a, target);
            a.w(lui(t7, kRecord >> 16)).li(v1, p.bound).j("test").nop();
            a.label("loop").beq(v1, zero, "out").nop();
            if (istat)
                a.label("test").w(lw(v0, 0x1070, t6)).nop().w(andi(v0, v0, 0x10));
            else if (slot_read)
                a.label("test").w(lw(v0, (int16_t)((kRecord & 0xFFFF) + REC_COUNT), t7)).w(addu(s3, s3, v0));
            else
                a.label("test").w(lw(v0, (int16_t)((kRecord & 0xFFFF) + REC_COUNT), t7)).nop();
            a.beq(v0, zero, "loop").w(addiu(v1, v1, -1));
            a.label("out").j_abs(kStop).nop();
            load(a);
        };
        start_sr = p.irq ? 0x401u : 0;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        if (p.bound < 1000 && target == 5000) {
            EXPECT_EQ(o.gpr[v1], 0u) << "left by the bound";
        } else {
            EXPECT_GT(o.gpr[v1], 0u) << "left by the bit or the store";
            EXPECT_EQ(o.irq_count, p.irq ? 1u : 0u);
        }
    }
}

TEST_F(Chain, PollLoopsWhosePassesRepeatEndAsTheExactStep)
{
    // Poll loops long enough that their repeating passes are taken many at
    // a time: across the dispatcher's debug polls, the interrupt check's
    // maintenance period, a root counter wrap, and exits by a bit, by a
    // handler's store and by a count that runs out inside a stretch of
    // passes. The last rows must run pass by pass (a store, a register
    // that is no induction register). s0 points at a RAM word that stays
    // 0, t6 at the I/O ports, t7 at the handler's record.
    struct Poll {
        const char* name;
        bool irq;         // interrupts on
        uint32_t target;  // counter 0's
        std::function<void(Asm&)> loop;  // from label "entry", leaving for "out"
        Reg reg;          // a register whose end value is known
        uint32_t value;
    };
    const int16_t count = (int16_t)((kRecord & 0xFFFF) + REC_COUNT);
    const Poll polls[] = {
        {"I_STAT in two blocks, left by the bit", false, 0xC000u,
         [](Asm& a) {
             a.li(v1, 2000000).j("entry").nop();
             a.label("loop").beq(v1, zero, "out").nop();
             a.label("entry").w(lw(v0, 0x1070, t6)).nop().w(andi(v0, v0, 0x10));
             a.beq(v0, zero, "loop").w(addiu(v1, v1, -1));
         },
         zero, 0},
        {"I_STAT in two blocks, left by the bound", false, 0xF000u,
         [](Asm& a) {
             a.li(v1, 3001).j("entry").nop();
             a.label("loop").beq(v1, zero, "out").nop();
             a.label("entry").w(lw(v0, 0x1070, t6)).nop().w(andi(v0, v0, 0x10));
             a.beq(v0, zero, "loop").w(addiu(v1, v1, -1));
         },
         v1, 0},
        {"I_STAT in one block", false, 0x9000u,
         [](Asm& a) {
             a.label("entry").w(lw(v0, 0x1070, t6)).w(addiu(t0, zero, 7)).w(andi(v0, v0, 0x10));
             a.beq(v0, zero, "entry").w(addu(t1, t0, t6));
         },
         t1, 7u + kIoBase * 0x10000u},
        {"I_STAT, the count stepped before its test in the second block", false, 0xFFFFu,
         [](Asm& a) {
             a.w(addiu(v1, zero, 2500));
             a.label("entry").w(lw(v0, 0x1070, t6)).nop().w(andi(v0, v0, 0x10));
             a.bne(v0, zero, "out").nop();
             a.w(addiu(v1, v1, -1)).w(ori(t3, zero, 5)).bgtz(v1, "entry").nop();
         },
         v1, 0},
        {"I_STAT while the drive answers a command", false, 0xFFFFu,
         [](Asm& a) {
             a.w(sb(zero, 0x1800, t6)).w(addiu(t0, zero, 1)).w(sb(t0, 0x1801, t6));  // index 0, GetStat
             a.li(v1, 20000).j("entry").nop();
             a.label("loop").beq(v1, zero, "out").nop();
             a.label("entry").w(lw(v0, 0x1070, t6)).nop().w(andi(v0, v0, 0x04));
             a.beq(v0, zero, "loop").w(addiu(v1, v1, -1));
         },
         zero, 0},
        {"RAM word with a multiply in the slot, left by the handler's store", true, 0xA000u,
         [count](Asm& a) {
             a.w(lw(v1, count, t7)).li(s6, 0x12345).li(s7, 0xFFFF9Du);
             a.label("entry").w(lw(v0, count, t7)).nop();
             a.beq(v0, v1, "entry").w(mult(s6, s7));
         },
         v0, 1},
        {"RAM word in one block with a plain slot, left by the handler's store", true, 0xB000u,
         [count](Asm& a) {
             a.label("entry").w(lw(v0, count, t7)).nop().w(andi(v0, v0, 0xFF)).w(lhu(t3, 2, s0)).w(lb(t4, 1, s0));
             a.beq(v0, zero, "entry").nop();
         },
         v0, 1},
        {"RAM word in one block storing a constant beside it, left by the handler's store", true, 0x9000u,
         [count](Asm& a) {
             a.label("entry").w(lw(v0, count, t7)).w(sw(t6, 4, s0));
             a.beq(v0, zero, "entry").nop();
         },
         v0, 1},
        {"RAM word, BNE up to a count that runs out", false, 0xFFFFu,
         [](Asm& a) {
             a.w(addiu(t1, zero, 17321));
             a.label("entry").w(lw(v0, 0, s0)).w(addiu(t0, t0, 1)).w(xor_(t2, v0, t6));
             a.bne(t0, t1, "entry").w(divu(t6, t1));
         },
         t0, 17321},
        {"RAM word, BGTZ counting down by three, a second count", false, 0xFFFFu,
         [](Asm& a) {
             a.li(v1, 60001).w(addiu(t4, zero, 100));
             a.label("entry").w(lw(v0, 0, s0)).w(addiu(t4, t4, 5)).w(addu(t2, v0, t6));
             a.bgtz(v1, "entry").w(addiu(v1, v1, -3));
         },
         t4, 100u + 5u * 20002u},
        {"RAM word, BNE stepping by a power of two past zero", false, 0xFFFFu,
         [](Asm& a) {
             a.li(t0, 0xFFFF0000u);
             a.label("entry").w(lw(v0, 0, s0)).nop();
             a.bne(t0, v0, "entry").w(addiu(t0, t0, 8));
         },
         t0, 8},
        {"An open-bus word, which counts what a RAM load does not", false, 0xFFFFu,
         [](Asm& a) {
             a.w(lui(t8, 0x1F00)).w(addiu(t1, zero, 3000));
             a.label("entry").w(lw(v0, 0x100, t8)).nop();
             a.bne(t0, t1, "entry").w(addiu(t0, t0, 1));
         },
         t0, 3001},
        {"RAM word with a store beside it: pass by pass", false, 0xFFFFu,
         [](Asm& a) {
             a.w(addiu(t1, zero, 9000));
             a.label("entry").w(lw(v0, 0, s0)).w(sw(t0, 4, s0));
             a.bne(t0, t1, "entry").w(addiu(t0, t0, 1));
         },
         t0, 9001},
        {"RAM word with a sum that grows: pass by pass", false, 0xFFFFu,
         [](Asm& a) {
             a.w(addiu(t1, zero, 9000));
             a.label("entry").w(lw(v0, 0, s0)).w(addu(t3, t3, t0)).w(i_type(14, t5, t5, 1));  // xori: flips every pass
             a.bne(t0, t1, "entry").w(addiu(t0, t0, 1));
         },
         t5, 0x18u ^ 1u},  // t5 as arm_counter0 leaves it, flipped an odd number of times
    };
    for (const Poll& p : polls) {
        SCOPED_TRACE(p.name);
        const auto setup = [&] {
            Asm a(kCode);
            arm_counter0(a, p.target);
            a.w(lui(t7, kRecord >> 16)).li(s0, kData);
            p.loop(a);
            a.label("out").j_abs(kStop).nop();
            load(a);
            poke(kData, 0);
            cdrom_init(nullptr);  // the drive idle, with no disc, for both paths
        };
        start_sr = p.irq ? 0x401u : 0;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        if (p.reg != zero) {
            EXPECT_EQ(o.gpr[p.reg], p.value);
        }
        EXPECT_EQ(o.irq_count, p.irq ? 1u : 0u);
    }
}

TEST_F(DevicePolls, IstatPolledWhileTheDriveStreamsEndsAsTheExactStep)
{
    // Init, Setloc and ReadN, each answer waited for on I_STAT's drive bit
    // and acknowledged, then sectors streamed at the console's pace: between
    // sectors the drive only counts down, so I_STAT holds until the next.
    const auto setup = [&] {
        Asm a(kCode);
        a.w(lui(t6, kIoBase));
        a.w(addiu(t0, zero, 1)).w(sb(t0, 0x1800, t6)).w(addiu(t0, zero, 0x1F)).w(sb(t0, 0x1802, t6));
        int waits = 0;
        const auto wait = [&] {
            const std::string k = std::to_string(waits++);
            wait_for(a, k, 0x1070, false);
            a.w(addiu(t0, zero, 1)).w(sb(t0, 0x1800, t6)).w(addiu(t0, zero, 0x1F)).w(sb(t0, 0x1803, t6));
            a.w(addiu(t0, zero, -5)).w(sw(t0, 0x1070, t6));
            a.w(addiu(s2, s2, 1));
        };
        const auto command = [&](uint32_t cmd, std::initializer_list<uint32_t> params) {
            a.w(sb(zero, 0x1800, t6));
            for (uint32_t p : params)
                a.w(addiu(t0, zero, (int32_t)p)).w(sb(t0, 0x1802, t6));
            a.w(addiu(t0, zero, (int32_t)cmd)).w(sb(t0, 0x1801, t6));
        };
        command(0x0A, {});  // Init: two answers
        wait();
        wait();
        command(0x02, {0x00, 0x02, 0x10});  // Setloc 00:02:10
        wait();
        command(0x06, {});  // ReadN: its answer, then a data-ready a sector
        for (int i = 0; i < 6; ++i)
            wait();
        a.label("out").j_abs(kStop).nop();
        load(a);
        cdrom_init(disc_.cue());
        cdrom_set_speed(1);
    };
    const uint64_t taken = interp::g_poll_passes;
    const Outcome o = run_both(setup, kCode);
    EXPECT_EQ(o.pc, kStop);
    EXPECT_EQ(o.gpr[s2], 9u) << "every answer came before its bound";
    // The waits between sectors are most of the passes (some 250,000; the
    // answers to Init and Setloc some 28,000).
    EXPECT_GT(interp::g_poll_passes - taken, 150000u) << "the block path took the streaming waits' passes at once";
}

TEST_F(DevicePolls, GpustatPolledWhileTheGpuDrawsEndsAsTheExactStep)
{
    // Fills of several sizes, each followed by a wait for GPUSTAT's
    // ready-for-commands bit: the status holds until the fill's last cycle.
    struct Fill {
        uint32_t w, h;
    };
    const Fill fills[] = {{16, 1}, {640, 37}, {64, 3}, {1008, 511}, {1008, 256}};
    const auto setup = [&] {
        Asm a(kCode);
        a.w(lui(t6, kIoBase)).w(lui(a1, 0x0400));
        int k = 0;
        for (const Fill& f : fills) {
            a.li(t0, 0x02000000u | (uint32_t)k * 0x10305u).w(sw(t0, 0x1810, t6));
            a.w(sw(zero, 0x1810, t6));
            a.li(t0, f.h << 16 | f.w).w(sw(t0, 0x1810, t6));
            wait_for(a, std::to_string(k++), 0x1814, true);
            a.w(addiu(s2, s2, 1));
        }
        a.label("out").j_abs(kStop).nop();
        load(a);
        gpu_init();
    };
    const uint64_t taken = interp::g_poll_passes;
    const Outcome o = run_both(setup, kCode);
    EXPECT_EQ(o.pc, kStop);
    EXPECT_EQ(o.gpr[s2], 5u) << "every fill ended before its bound";
    EXPECT_LT(o.gpr[v1], 3000000u - 1000u) << "the last fill kept the GPU busy for many passes";
    EXPECT_GT(interp::g_poll_passes, taken) << "the block path took passes at once";
}

// Image words stored to GP0 and read back through GPUREAD by loops whose
// blocks poll GPUSTAT, store and load the ports and RAM, as a program
// uploads a rectangle and copies it out word by word.
TEST_F(DevicePolls, PortUploadAndReadbackLoopsEndAsTheExactStep)
{
    for (const uint32_t target : {0u, 97u, 1500u, 4000u}) {
        SCOPED_TRACE(target);
        const auto setup = [&] {
            Asm a(kCode);
            if (target)
                arm_counter0(a, target);
            a.w(lui(t6, kIoBase)).li(s0, kData).w(lui(t8, 0x0400));
            // GP0(A0h): a 16 x 8 block at (64, 32), 64 words.
            for (uint32_t w : {0xA0000000u, 0x00200040u, 0x00080010u})
                a.li(t0, w).w(sw(t0, 0x1810, t6));
            a.w(addiu(t9, zero, 64)).li(t4, 0x00010002u).li(t5, 0x00020002u);
            a.label("up").w(lw(t1, 0x1814, t6)).nop().w(and_(t2, t1, t8)).beq(t2, zero, "up").nop();
            a.w(addu(t4, t4, t5)).w(sw(t4, 0x1810, t6)).w(addiu(t9, t9, -1)).bne(t9, zero, "up").nop();
            // GP0(C0h) of the same block, then its words one at a time into RAM.
            for (uint32_t w : {0xC0000000u, 0x00200040u, 0x00080010u})
                a.li(t0, w).w(sw(t0, 0x1810, t6));
            a.w(addiu(t9, zero, 64));
            a.label("rd").w(lw(a1, 0x1810, t6)).w(addiu(t3, t3, 1)).w(sw(a1, 0, s0)).w(sw(t3, 0x200, s0));
            a.w(addiu(s0, s0, 4)).w(addiu(t9, t9, -1)).bne(t9, zero, "rd").nop();
            a.j_abs(kStop).nop();
            load(a);
            poke(kRecord + REC_RESUME, kStop);
            gpu_init();
        };
        start_sr = target ? 0x401u : 0;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        if (o.irq_count)
            continue;
        for (uint32_t i = 0; i < 64; ++i)
            ASSERT_EQ(peek(kData + 4 * i), 0x00010002u + (i + 1) * 0x00020002u) << "word " << i;
    }
}

// VRAM read back through GPUREAD a word at a time into RAM, the way a
// program copies a rectangle out: an odd width, so words straddle rows, and
// past the block's end, where the latch answers. The block path keeps each
// load's clock and plan as the exact step does.
TEST_F(DevicePolls, GpureadCopiedOutEndsAsTheExactStep)
{
    const auto setup = [&] {
        Asm a(kCode);
        a.w(lui(t6, kIoBase)).li(s0, kData);
        for (uint32_t w : {0x02123456u, 0x00100010u, 0x00200040u, 0x02FF00FFu, 0x00140030u, 0x00020010u,
                           0xC0000000u, 0x0014001Bu, 0x00050025u})
            a.li(t0, w).w(sw(t0, 0x1810, t6));
        a.w(addiu(t2, zero, 100));
        a.label("copy").w(lw(v0, 0x1810, t6)).nop();
        a.w(sw(v0, 0, s0)).w(addiu(s0, s0, 4)).w(addiu(t2, t2, -1));
        a.bne(t2, zero, "copy").nop();
        a.w(lw(s3, 0x1814, t6)).nop();
        a.j_abs(kStop).nop();
        load(a);
        gpu_init();
    };
    const Outcome o = run_both(setup, kCode);
    EXPECT_EQ(o.pc, kStop);
    EXPECT_EQ(o.gpr[t2], 0u);
    EXPECT_EQ(o.gpr[s3] & (1u << 27), 0u) << "the block was read out whole";
    // The two fills' colours as VRAM holds them, row by row from (27, 20).
    for (uint32_t i = 0; i < 184; ++i) {
        const uint32_t x = 27 + i % 37, y = 20 + i / 37;
        const uint32_t want = x >= 48 && y < 22 ? 0x7C1Fu : 0x08CAu;
        ASSERT_EQ(peek(kData + i / 2 * 4) >> (i & 1) * 16 & 0xFFFFu, want) << "pixel " << i;
    }
}

// Rectangles of odd widths read back through GPUREAD word by word, GPUSTAT
// polled with each word and every 16th word I_MASK stored again (and in
// some cases the drive's status read), on past the transfer's end, with
// counter 0's interrupt due before, inside and after the reads; before them
// an upload polling GPUSTAT while the GPU fills, and in 480 interlaced
// lines. The reference is the exact step with every GPUREAD word taken
// through the whole I/O load; the block path and the exact step with the
// quick GPUREAD words must end as it.
TEST_F(DevicePolls, GpureadRectanglesAmongPollsAndInterruptsEndAsTheWholeLoad)
{
    // The upload: 48 x 12 pixels at (64, 32), pixel i of it i + 4 when even, i + 2 when odd.
    constexpr uint32_t kUpX = 64, kUpY = 32, kUpW = 48, kUpH = 12;
    auto uploaded = [&](uint32_t x, uint32_t y) {
        const uint32_t i = (y - kUpY) * kUpW + (x - kUpX);
        return i & 1 ? i + 2 : i + 4;
    };
    // GPUSTAT read after GPUREAD, just before it, a word before it (GPUREAD
    // then runs under the poll's load-use credit), or just before it into
    // the same register; or no poll, a RAM word loaded before GPUREAD and
    // words after it that its own credit pays for.
    enum Order { kReadFirst, kStatFirst, kStatCredit, kStatSameRegister, kRamFirst };
    const struct {
        uint32_t x, y, w, h;
        Order order;
        bool drive;  // the drive's status read with the I_MASK store
        // Passes of a wait before the reads, over which the service the
        // clock plans with no event due falls; before GP0(C0h), else after
        // the first word (read first).
        uint32_t spin = 0;
        bool spin_first = false;
        bool list = false;  // an endless GPU list of a NOP sent by DMA from the 16th word to the last
        bool interlace = false;  // 480 interlaced lines, where GPUSTAT's line bit follows the blank
    } rects[] = {
        {70, 33, 37, 5, kReadFirst, false}, {100, 40, 1, 3, kReadFirst, false}, {65, 34, 3, 3, kReadFirst, true},
        {80, 36, 5, 1, kStatFirst, false},  {66, 32, 45, 7, kStatFirst, true},  {71, 35, 37, 5, kStatFirst, false},
        {67, 33, 9, 3, kStatSameRegister, false}, {68, 36, 31, 5, kStatSameRegister, true},
        {69, 34, 37, 5, kStatCredit, false}, {72, 39, 7, 1, kStatCredit, true}, {73, 33, 1, 9, kStatCredit, false},
        {64, 32, 47, 11, kReadFirst, false, 3000, true}, {64, 32, 47, 11, kStatCredit, false, 4000, true},
        {65, 33, 45, 9, kStatFirst, false, 5000, true}, {75, 37, 5, 3, kReadFirst, false, 5380},
        {76, 38, 7, 3, kReadFirst, true, 5380},
        {70, 33, 37, 5, kReadFirst, false, 0, false, true}, {69, 34, 37, 5, kStatCredit, true, 0, false, true},
        {74, 35, 37, 5, kRamFirst, false}, {77, 36, 3, 7, kRamFirst, true},
        {70, 33, 37, 5, kReadFirst, false, 0, false, false, true}, {67, 34, 41, 7, kStatCredit, true, 0, false, false, true},
    };
    constexpr uint32_t kList = kData + 0x8000;
    for (const auto& rc : rects) {
        const uint32_t words = (rc.w * rc.h + 1) / 2, reads = words + 3;
        // A pass of the reads takes some 16 cycles: the interrupt falls inside
        // them up to about 16 * reads, and surely before 8 * reads.
        std::vector<uint32_t> targets = {0, 30, 4 * reads, 8 * reads, 12 * reads, 5000};
        if (rc.w == 37)
            for (uint32_t t = 700; t < 780; ++t)
                targets.push_back(t);  // cycle by cycle over a few passes
        // The waits a few cycles apart: that service falls at each word of a pass.
        std::vector<uint32_t> spins = {0};
        if (rc.spin) {
            spins.clear();
            targets = {0};
            for (uint32_t k = 0; k < (rc.spin_first ? 8 : 180); ++k)
                spins.push_back(rc.spin + k);
        }
        for (const uint32_t spin : spins)
        for (const uint32_t target : targets) {
            SCOPED_TRACE(testing::Message() << rc.w << "x" << rc.h << " at " << rc.x << "," << rc.y << " target "
                                            << target << " wait " << spin);
            const auto setup = [&] {
                Asm a(kCode);
                a.w(lui(t6, kIoBase)).li(s0, kData).w(lui(t8, 0x0400));
                if (rc.interlace)
                    a.li(t0, 0x08000024u).w(sw(t0, 0x1814, t6));  // GP1(08h): 480 lines, interlaced
                // A fill away from the rectangles keeps the GPU busy: the upload's
                // first GPUSTAT polls wait for it to end.
                for (uint32_t w : {0x02203040u, 0x01000000u, 0x00C80200u})
                    a.li(t0, w).w(sw(t0, 0x1810, t6));
                for (uint32_t w : {0xA0000000u, kUpY << 16 | kUpX, kUpH << 16 | kUpW})
                    a.li(t0, w).w(sw(t0, 0x1810, t6));
                a.li(t9, kUpW * kUpH / 2).li(t4, 0x00010002u).li(t5, 0x00020002u);
                a.label("up").w(lw(t1, 0x1814, t6)).nop().w(and_(t2, t1, t8)).beq(t2, zero, "up").nop();
                a.w(addu(t4, t4, t5)).w(sw(t4, 0x1810, t6)).w(addiu(t9, t9, -1)).bne(t9, zero, "up").nop();
                auto wait = [&] { a.li(t0, spin).label("spin").w(addiu(t0, t0, -1)).bne(t0, zero, "spin").nop(); };
                if (spin && rc.spin_first)
                    wait();
                if (target)
                    arm_counter0(a, target);
                a.w(addiu(t7, zero, target ? 0x10 : 0));
                for (uint32_t w : {0xC0000000u, rc.y << 16 | rc.x, rc.h << 16 | rc.w})
                    a.li(t0, w).w(sw(t0, 0x1810, t6));
                const bool between = spin && !rc.spin_first;
                if (between) {
                    a.w(lw(a1, 0x1810, t6)).w(lw(a2, 0x1814, t6)).w(sw(a1, 0, s0)).w(sw(a2, 0x1000, s0));
                    a.w(addiu(s0, s0, 4));
                    wait();
                }
                a.w(addiu(t9, zero, (int32_t)reads - (between ? 1 : 0))).w(addu(t3, zero, zero));
                a.label("rd");
                // With 480 lines or the list I_STAT is polled before GPUSTAT:
                // its kept answers meet GPUSTAT's.
                const uint32_t istat = rc.interlace || rc.list ? lw(v0, 0x1070, t6) : NOP;
                if (rc.order == kReadFirst)
                    a.w(lw(a1, 0x1810, t6)).w(istat).w(lw(a2, 0x1814, t6)).w(addiu(t3, t3, 1));
                else if (rc.order == kStatCredit)
                    a.w(istat).w(lw(a2, 0x1814, t6)).w(addiu(t3, t3, 1)).w(lw(a1, 0x1810, t6)).nop();
                else if (rc.order == kRamFirst)
                    a.w(lw(v1, 0x3000, s0)).w(lw(a1, 0x1810, t6)).w(addiu(t3, t3, 1)).nop().nop().nop().nop();
                else
                    a.w(lw(rc.order == kStatFirst ? a2 : a1, 0x1814, t6)).w(lw(a1, 0x1810, t6)).w(addiu(t3, t3, 1));
                a.w(sw(a1, 0, s0)).w(sw(a2, 0x1000, s0)).w(andi(t1, t3, 15));
                a.bne(t1, zero, "skip").w(addiu(s0, s0, 4));
                if (rc.list) {
                    // GP1(04h) to CPU-to-GP0, channel 2 on, then the list through it in linked-list mode.
                    a.w(addiu(t1, zero, 16)).bne(t3, t1, "nolist").nop();
                    a.li(t0, 0x04000002u).w(sw(t0, 0x1814, t6)).li(t0, 0x800).w(sw(t0, 0x10F0, t6));
                    a.li(t0, kList).w(sw(t0, 0x10A0, t6));
                    a.w(sw(zero, 0x10A4, t6)).li(t0, 0x01000401u).w(sw(t0, 0x10A8, t6));
                    a.label("nolist");
                }
                a.w(sw(t7, 0x1074, t6));
                if (rc.drive)
                    a.w(lbu(v0, 0x1800, t6)).nop();
                a.label("skip").w(addiu(t9, t9, -1)).bne(t9, zero, "rd").nop();
                if (rc.list)
                    a.w(sw(zero, 0x10A8, t6));  // the list stopped
                a.j_abs(kStop).nop();
                load(a);
                poke(kList, 1u << 24 | (kList & 0xFFFFFFu));  // one NOP, then itself again
                poke(kList + 4, 0);
                gpu_init();
            };
            start_sr = target ? 0x401u : 0;
            g_psx_gpuread_quick = 0;
            const Outcome whole = run_path(setup, kCode, kStop, true);
            std::vector<uint32_t> got(2 * reads);
            for (uint32_t k = 0; k < reads; ++k) {
                got[k] = peek(kData + 4 * k);
                got[reads + k] = peek(kData + 0x1000 + 4 * k);
            }
            g_psx_gpuread_quick = 1;
            const Outcome fast = run_path(setup, kCode, kStop, false);
            const Outcome plain = run_path(setup, kCode, kStop, true);
            EXPECT_EQ(whole.pc, kStop);
            expect_same(whole, fast);
            expect_same(whole, plain);
            if (target && target <= 8 * reads) {
                EXPECT_EQ(whole.irq_count, 1u) << "the interrupt came during the reads";
            }
            // Each word as a pixel by pixel model of the rectangle gives it (the
            // last pixel's high half the next column), then the latch, unchanged.
            const uint32_t n = rc.w * rc.h;
            auto pixel = [&](uint32_t i) {
                return i < n ? uploaded(rc.x + i % rc.w, rc.y + i / rc.w) : uploaded(rc.x + rc.w, rc.y + rc.h - 1);
            };
            for (uint32_t k = 0; k < reads; ++k) {
                const uint32_t want = k < words ? pixel(2 * k) | pixel(2 * k + 1) << 16 : got[words];
                ASSERT_EQ(got[k], want) << "word " << k;
                // The poll before a word sees it still to come.
                if (rc.order == kReadFirst) {
                    ASSERT_EQ(got[reads + k] >> 27 & 1u, k + 1 < words ? 1u : 0u) << "GPUSTAT after word " << k;
                } else if (rc.order != kStatSameRegister && rc.order != kRamFirst) {
                    ASSERT_EQ(got[reads + k] >> 27 & 1u, k < words ? 1u : 0u) << "GPUSTAT before word " << k;
                }
            }
        }
    }
}

// The drive's register trace, whole: the fast path writes the entries its
// passes would have written.
uint64_t drive_trace_hash()
{
    const CDROMTraceEntry* ring = nullptr;
    const uint64_t n = cdrom_debug_get_trace(&ring);
    uint64_t h = 1469598103934665603ull ^ n;
    for (uint64_t i = 0; i < (n < kCdTraceEntries ? n : kCdTraceEntries); ++i) {
        const CDROMTraceEntry& e = ring[i];
        const uint64_t f[] = {e.seq, e.addr, e.val, e.pc, e.i_stat, e.kind, e.index_reg, e.irq_flag,
                              e.response_read, e.response_count, (uint32_t)e.pending_delay, (uint32_t)e.read_delay};
        for (uint64_t v : f)
            h = (h ^ v) * 1099511628211ull;
    }
    return h;
}

// Commands answered after a delay, each answer waited for on the drive's
// own registers as programs poll them with the drive's interrupt masked:
// its flags (index 1, stored again each pass or once before), or the
// status's response bit. Then its bytes are read out (those reads pop the
// FIFO and run word by word) and it is acknowledged.
enum DriveWaitShape { kFlagsIndexed, kFlags, kResponseBit };
struct DriveWait {
    DriveWaitShape shape;
    uint32_t cmd;  // sent before the wait (0: the next answer of the last)
    std::initializer_list<uint32_t> params;
    uint8_t type;  // the answer's interrupt type
};

class DrivePolls : public DevicePolls {
protected:
    // Runs the waits through both paths and compares them, the drive's
    // trace and the stores included; the passes the block path took at once.
    uint64_t run_waits(std::initializer_list<DriveWait> waits)
    {
        const auto setup = [&] {
            for (uint32_t off = 0; off < 0x400; off += 4)
                poke(kData + off, 0);
            Asm a(kCode);
            a.w(lui(t6, kIoBase)).li(t7, kData).w(addiu(a1, zero, 1));
            int k = 0;
            for (const DriveWait& w : waits) {
                const std::string n = std::to_string(k++);
                if (w.cmd) {
                    a.w(sb(zero, 0x1800, t6));
                    for (uint32_t p : w.params)
                        a.w(addiu(t0, zero, (int32_t)p)).w(sb(t0, 0x1802, t6));
                    a.w(addiu(t0, zero, (int32_t)w.cmd)).w(sb(t0, 0x1801, t6));
                }
                if (w.shape == kFlags)
                    a.w(sb(a1, 0x1800, t6));
                a.li(v1, 3000000).j("entry" + n).nop();
                a.label("loop" + n).beq(v1, zero, "out").nop();
                a.label("entry" + n);
                if (w.shape == kFlagsIndexed)
                    a.w(sb(a1, 0x1800, t6));
                a.w(lbu(v0, w.shape == kResponseBit ? 0x1800 : 0x1803, t6)).nop();
                a.w(andi(v0, v0, w.shape == kResponseBit ? 0x20 : 0x07));
                a.beq(v0, zero, "loop" + n).w(addiu(v1, v1, -1));
                // The flags, the answer's bytes and the bound left, kept in RAM.
                a.w(sb(a1, 0x1800, t6)).w(lbu(t0, 0x1803, t6)).nop().w(sb(t0, 0, t7));
                for (int b = 1; b < 5; ++b)
                    a.w(lbu(t0, 0x1801, t6)).nop().w(sb(t0, b, t7));
                a.w(sw(v1, 8, t7)).w(addiu(t7, t7, 12));
                a.w(addiu(t0, zero, 0x1F)).w(sb(t0, 0x1803, t6)).w(addiu(s2, s2, 1));
            }
            a.label("out").j_abs(kStop).nop();
            load(a);
            cdrom_init(disc_.cue());
            cdrom_set_speed(1);
        };
        uint64_t trace[2], stores[2], taken = 0;
        Outcome o[2];
        for (int fast = 0; fast < 2; ++fast) {
            const uint64_t passes = interp::g_poll_passes, stored = g_guest_store_count;
            o[fast] = run_path(setup, kCode, kStop, fast == 0);
            stores[fast] = g_guest_store_count - stored;
            trace[fast] = drive_trace_hash();
            taken = interp::g_poll_passes - passes;
        }
        expect_same(o[0], o[1]);
        EXPECT_EQ(stores[0], stores[1]) << "stores";
        EXPECT_EQ(trace[0], trace[1]) << "the drive's register trace";
        EXPECT_EQ(o[0].pc, kStop);
        EXPECT_EQ(o[0].gpr[s2], waits.size()) << "every answer came before its bound";
        uint32_t k = 0;
        for (const DriveWait& w : waits) {
            EXPECT_EQ(peek(kData + 12 * k) & 7u, w.type) << "answer " << k;
            ++k;
        }
        return taken;
    }
};

TEST_F(DrivePolls, PolledForAnswersEndAsTheExactStep)
{
    const uint64_t taken = run_waits({
        {kFlagsIndexed, 0x01, {}, 3},                  // GetStat
        {kFlags, 0x0A, {}, 3},                         // Init: INT3, then INT2 once the drive is ready
        {kResponseBit, 0, {}, 2},
        {kResponseBit, 0x0E, {0x80}, 3},               // Setmode (double speed)
        {kFlagsIndexed, 0x02, {0x00, 0x04, 0x20}, 3},  // Setloc 00:04:20, past the disc's end
        {kFlagsIndexed, 0x15, {}, 3},                  // SeekL: INT3, then INT5 once the seek fails
        {kFlags, 0, {}, 5},
        {kFlagsIndexed, 0x02, {0x00, 0x02, 0x10}, 3},  // Setloc 00:02:10
        {kResponseBit, 0x15, {}, 3},                   // SeekL: INT3, then INT2 where it lands
        {kFlagsIndexed, 0, {}, 2},
    });
    EXPECT_GT(taken, 20000u) << "the block path took the waits' passes at once";
}

TEST_F(DrivePolls, PolledWhileAReadStreamsEndAsTheExactStep)
{
    // Between sectors the stream only counts down: the flags and the status
    // hold until the next one.
    const uint64_t taken = run_waits({
        {kFlagsIndexed, 0x02, {0x00, 0x02, 0x10}, 3},  // Setloc 00:02:10
        {kFlagsIndexed, 0x06, {}, 3},                  // ReadN: INT3, then INT1 a sector
        {kFlagsIndexed, 0, {}, 1},
        {kFlags, 0, {}, 1},
        {kResponseBit, 0, {}, 1},
        {kFlagsIndexed, 0, {}, 1},
    });
    // A sector's wait is some 26,000 passes; the answers to Setloc and
    // ReadN, the others, some 2,000.
    EXPECT_GT(taken, 50000u) << "the block path took the streaming waits' passes at once";
}

TEST_F(DevicePolls, CounterAndIstatPolledEndAsTheExactStep)
{
    // A wait of edge_within's shape: a root counter's count against the
    // one seen last (a2), then I_STAT against the VBlank and counter bits.
    // Each change of the count leaves the wait (counted in s5, up to s6),
    // so a pass taken past it shows; each request is counted (s2) and
    // acknowledged, up to s3. The counters' sources and sync modes give
    // readings that hold for a line, for a blank, for good or hardly at
    // all, across their own interrupts and the VBlank. Each wait runs in
    // two shapes: the counter read first, and I_STAT first through an
    // address the counter's branch slot forms (as edge_within compiles).
    struct Wait {
        const char* name;
        uint32_t t, mode, target, preset, changes, events;
        bool held;  // the block path takes passes at once
    };
    const Wait waits[] = {
        {"counter 1 on the line clock, reset and interrupt at target 50", 1, 0x158, 50, 0, 700, 12, true},
        {"counter 1 on the line clock to an overflow", 1, 0x160, 0, 0xFFA0, 700, 4, true},
        {"counter 1 on the line clock, left at 400 lines", 1, 0x100, 0, 0, 400, 100, true},
        {"counter 1 on the line clock from 0xFFFE, past its wrap", 1, 0x100, 0, 0xFFFE, 40, 100, true},
        {"counter 1 on the line clock, counting in the vertical blank", 1, 0x155, 20, 0, 700, 6, true},
        {"counter 1 on the system clock, free after the vertical blank", 1, 0x067, 0, 0, 20000, 4, false},
        {"counter 0 on the dot clock, reset at each horizontal blank", 0, 0x103, 0, 0, 20000, 2, false},
        {"counter 0 on the system clock, paused in the horizontal blank", 0, 0x061, 0, 0, 20000, 6, false},
        {"counter 0 on the dot clock, reset at and counting in the horizontal blank", 0, 0x105, 0, 0, 30000, 6, true},
        {"counter 2 on the system clock / 8, interrupt at target 3000", 2, 0x258, 3000, 0, 20000, 30, false},
        {"counter 2 stopped at 1234", 2, 0x001, 0, 1234, 700, 3, true},
    };
    for (int shape = 0; shape < 2; ++shape)
    for (const Wait& c : waits) {
        SCOPED_TRACE(std::string(c.name) + (shape ? ", I_STAT first" : ", the counter first"));
        const int16_t reg = (int16_t)(0x1100 + 0x10 * c.t);
        const auto setup = [&] {
            Asm a(kCode);
            a.w(lui(t6, kIoBase)).w(addiu(a1, zero, 0x71)).w(addiu(s6, zero, (int32_t)c.changes));
            a.w(addiu(s3, zero, (int32_t)c.events));
            a.w(addiu(t0, zero, (int32_t)c.target)).w(sw(t0, reg + 8, t6));
            a.w(addiu(t0, zero, (int32_t)c.mode)).w(sw(t0, reg + 4, t6));
            if (c.preset)
                a.li(t0, c.preset).w(sw(t0, reg, t6));
            a.w(sw(zero, 0x1070, t6)).w(lw(a2, reg, t6)).nop().w(andi(a2, a2, 0xFFFF));
            if (shape == 1) {
                a.w(addiu(a3, t6, reg)).j("count").nop();
                a.label("poll").w(lw(v1, 0x1070 - reg, a3)).nop();
                a.w(and_(v1, v1, a1));
                a.bne(v1, zero, "event").nop();
                a.label("count").w(lw(v0, reg, t6)).nop();
                a.w(andi(v0, v0, 0xFFFF));
                a.beq(v0, a2, "poll").w(addiu(a3, t6, reg));
                a.w(move(a2, v0)).w(addiu(s5, s5, 1));
                a.beq(s5, s6, "out").nop();
                a.j("poll").nop();
                a.label("event").w(sw(zero, 0x1070, t6)).w(addu(s4, s4, v1)).w(addiu(s2, s2, 1));
                a.beq(s2, s3, "out").nop();
                a.j("count").nop();
                a.label("out").j_abs(kStop).nop();
                load(a);
                return;
            }
            a.label("poll").w(lw(v0, reg, t6)).nop();
            a.w(andi(v0, v0, 0xFFFF));
            a.bne(v0, a2, "changed").nop();
            a.w(lw(v1, 0x1070, t6)).nop();
            a.w(and_(v1, v1, a1));
            a.beq(v1, zero, "poll").nop();
            a.w(sw(zero, 0x1070, t6)).w(addu(s4, s4, v1)).w(addiu(s2, s2, 1));
            a.bne(s2, s3, "poll").nop();
            a.j("out").nop();
            a.label("changed").w(move(a2, v0)).w(addiu(s5, s5, 1));
            a.beq(s5, s6, "out").nop();
            a.j("poll").nop();
            a.label("out").j_abs(kStop).nop();
            load(a);
        };
        uint64_t taken = 0;
        const Outcome o = counters_alike(setup, 4096, &taken);
        EXPECT_TRUE(o.gpr[s2] == c.events || o.gpr[s5] == c.changes) << o.gpr[s2] << " requests";
        if (c.held) {
            EXPECT_GT(taken, 1000u) << "the block path took passes at once";
        }
    }
}

TEST_F(DevicePolls, CounterWaitedForWhileItClimbsEndsAsTheExactStep)
{
    // Waits on a root counter's count alone, each pass reading another
    // value: up to a bound (the count masked, tested below it, the slot
    // writing the tested register as wait_lines compiles), for a bit with
    // a pass bound counted down in a block of its own, and for the count
    // to fall back below a bound past a wrap or a target, or on counters
    // whose reading holds for a while (the last reading
    // that went round kept in a register). Each wait runs
    // `rounds` times from a mode write (and the preset), its last reading
    // added up in s4; the counters' sources, targets and interrupt forms
    // put targets, wraps, interrupts and dividers inside the waits, with
    // the interrupts taken or only flagged.
    enum Shape { UP_TO, BIT_OR_BOUND, BELOW };
    struct Wait {
        const char* name;
        uint32_t t, mode, target, preset;
        Shape shape;
        uint32_t k;  // the bound or the bit
        uint32_t rounds;
        bool held;  // the block path takes passes at once
    };
    const Wait waits[] = {
        {"counter 2 on the system clock / 8, up to 2000", 2, 0x200, 0, 0, UP_TO, 2000, 3, true},
        {"counter 0 on the system clock, up to 30000", 0, 0x000, 0, 0, UP_TO, 30000, 2, true},
        {"counter 1 on the system clock, up to 9999", 1, 0x000, 0, 0, UP_TO, 9999, 2, true},
        {"counter 0 on the dot clock, up to 7000", 0, 0x100, 0, 0, UP_TO, 7000, 2, true},
        {"counter 2 / 8, reset and interrupt at target 700, for bit 9", 2, 0x258, 700, 0, BIT_OR_BOUND, 0x200, 3, true},
        {"counter 2 / 8, reset and interrupt at target 300, never bit 9", 2, 0x258, 300, 0, BIT_OR_BOUND, 0x200, 1, true},
        {"counter 2 on the system clock, interrupt at target 5000 once", 2, 0x010, 5000, 0, UP_TO, 20000, 2, true},
        {"counter 0 on the system clock from 0xC000, past its wrap", 0, 0x020, 0, 0xC000, BELOW, 0x100, 2, true},
        {"counter 2 / 8 reset at target 900, past it", 2, 0x208, 900, 100, BELOW, 50, 3, true},
        {"counter 0 reset at each horizontal blank", 0, 0x003, 0, 0, BIT_OR_BOUND, 0x800, 2, false},
        {"counter 2 stopped", 2, 0x001, 0, 0, BIT_OR_BOUND, 0x100, 1, true},
        {"counter 1 on the line clock, for bit 2", 1, 0x100, 0, 0, BIT_OR_BOUND, 0x4, 3, true},
        {"counter 1 on the line clock, reset and interrupt at target 3", 1, 0x158, 3, 0, BIT_OR_BOUND, 0x4, 1, true},
        {"counter 1 on the line clock, counting in the vertical blank", 1, 0x105, 0, 0, BIT_OR_BOUND, 0x1, 4, true},
    };
    for (int irqs = 0; irqs < 2; ++irqs)
    for (const Wait& c : waits) {
        SCOPED_TRACE(std::string(c.name) + (irqs ? ", interrupts taken" : ", interrupts flagged"));
        start_sr = irqs ? 0x401u : 0;
        const int16_t reg = (int16_t)(0x1100 + 0x10 * c.t);
        const auto setup = [&] {
            Asm a(kCode);
            a.w(lui(t6, kIoBase)).w(addiu(s3, zero, (int32_t)c.rounds));
            a.w(addiu(t0, zero, 0x70)).w(sw(t0, 0x1074, t6));  // I_MASK: the counters
            a.w(addiu(t0, zero, (int32_t)c.target)).w(sw(t0, reg + 8, t6));
            a.label("round").w(addiu(t0, zero, (int32_t)c.mode)).w(sw(t0, reg + 4, t6));
            if (c.preset)
                a.li(t0, c.preset).w(sw(t0, reg, t6));
            a.li(v1, 3000);
            a.label("poll").w(lw(v0, reg, t6)).nop();
            if (c.shape == UP_TO) {
                a.w(andi(v0, v0, 0xFFFF)).w(sltiu(v0, v0, c.k));
                a.bne(v0, zero, "poll").w(addiu(v0, zero, 512));
            } else if (c.shape == BELOW) {
                a.w(andi(v0, v0, 0xFFFF)).w(sltiu(v0, v0, c.k));
                a.beq(v0, zero, "poll").nop();
            } else {
                // t2 keeps the last reading that went round.
                a.w(andi(t3, v0, c.k));
                a.bne(t3, zero, "done").w(addiu(v1, v1, -1));
                a.bne(v1, zero, "poll").w(srl(t2, v0, 1));
            }
            a.label("done").w(lw(t1, reg, t6)).nop().w(addu(s4, s4, t1)).w(addiu(s2, s2, 1));
            a.bne(s2, s3, "round").nop();
            a.j_abs(kStop).nop();
            load(a);
        };
        uint64_t taken = 0;
        const Outcome o = counters_alike(setup, 1 << 20, &taken);
        EXPECT_EQ(o.gpr[s2], c.rounds);
        if (c.held) {
            EXPECT_GT(taken, 500u) << "the block path took passes at once";
        }
        // Stopped by the dispatch guard inside the waits: the state between
        // passes taken at once (the load-delay record included) is the step's.
        for (int cut = 1; cut < 12 && !irqs && c.held; ++cut) {
            const int most = (int)((int64_t)o.dispatches * cut / 12) + cut;
            SCOPED_TRACE(testing::Message() << "stopped after " << most << " dispatches");
            expect_same(run_path(setup, kCode, kStop, true, most), run_path(setup, kCode, kStop, false, most));
        }
    }
    start_sr = 0;
}

}  // namespace

namespace {

TEST_F(DevicePolls, CounterReadingsCarriedPassToPassEndAsTheExactStep)
{
    // Waits that carry registers from pass to pass, so each pass can only
    // be taken on its own: the last reading kept (v1) and the times the
    // count fell back below it added up (s4), with a pass bound counted
    // down in a branch slot (a2). Three shapes: the count, then I_STAT
    // against the bits in a1 in the same block, the bound tested in a block
    // of its own at the head (as a frame's line count compiles); I_STAT
    // first, left for the event, then the count (as a poll between
    // readings compiles); the count alone, left at the bound; and the
    // highest count (s5) while counter 2 on the clock / 8 runs up to a
    // bound, either read first (as a stopwatch loop compiles). Each
    // event is acknowledged and counted (s2) up to s3. The counters' modes
    // give counts that climb by the system clock, the dot clock and the
    // clock / 8, reset or pause at each horizontal blank, hold for a line,
    // and meet targets, wraps and their interrupts.
    struct Wait {
        const char* name;
        uint32_t t, mode, target, events, mask;
        bool taken;  // the block path takes passes at once
    };
    const Wait waits[] = {
        {"counter 0 on the system clock, to the vertical blanks", 0, 0x000, 0, 2, 0x1, true},
        {"counter 0 reset at each horizontal blank, to the vertical blanks", 0, 0x003, 0, 2, 0x1, true},
        {"counter 0 on the dot clock, reset at each horizontal blank", 0, 0x103, 0, 1, 0x1, true},
        {"counter 0 paused in the horizontal blank", 0, 0x001, 0, 1, 0x1, true},
        {"counter 0 counting only in the horizontal blank", 0, 0x005, 0, 1, 0x1, true},
        {"counter 0 free after the first horizontal blank", 0, 0x007, 0, 1, 0x1, true},
        {"counter 1 on the system clock past its wraps", 1, 0x000, 0, 1, 0x1, true},
        {"counter 1 on the line clock", 1, 0x100, 0, 1, 0x1, true},
        {"counter 2 / 8, reset and interrupt at target 3000", 2, 0x258, 3000, 4, 0x40, true},
        {"counter 2 on the system clock, interrupt at target 5000 once, then the vertical blank", 2, 0x010, 5000, 2,
         0x41, true},
    };
    constexpr auto sltu = [](Reg rd, Reg rs, Reg rt) { return r_type(43, rs, rt, rd); };
    const char* const shapes[] = {", the count first", ", I_STAT first", ", the count alone",
                                  ", the highest count, read first", ", the highest count, read second"};
    for (int shape = 0; shape < 5; ++shape)
    for (const Wait& c : waits) {
        if (shape >= 3 && c.t == 2)
            continue;  // counter 2 is the stopwatch
        SCOPED_TRACE(std::string(c.name) + shapes[shape]);
        const int16_t reg = (int16_t)(0x1100 + 0x10 * c.t);
        const auto setup = [&] {
            Asm a(kCode);
            a.w(lui(t6, kIoBase)).w(addiu(a1, zero, (int32_t)c.mask)).w(addiu(s3, zero, (int32_t)c.events));
            a.w(addiu(t0, zero, (int32_t)c.target)).w(sw(t0, reg + 8, t6));
            a.w(addiu(t0, zero, (int32_t)c.mode)).w(sw(t0, reg + 4, t6));
            a.w(sw(zero, 0x1070, t6)).li(a2, 200000).w(lw(v0, reg, t6)).nop().w(andi(v0, v0, 0xFFFF));
            if (shape == 0) {
                a.label("head").blez(a2, "out").w(lui(a0, 0x8001));
                a.w(move(v1, v0)).w(lw(v0, reg, t6)).w(lw(a0, 0x1070, t6)).w(andi(v0, v0, 0xFFFF));
                a.w(sltu(v1, v0, v1)).w(and_(a0, a0, a1)).w(addiu(t1, t6, reg)).w(addu(s4, s4, v1));
                a.beq(a0, zero, "head").w(addiu(a2, a2, -1));
                a.w(sw(zero, 0x1070, t6)).w(addiu(s2, s2, 1));
                a.bne(s2, s3, "head").nop();
            } else if (shape == 1) {
                a.w(move(v1, v0));
                a.label("poll").w(lw(a0, 0x1070, t6)).nop().w(and_(a0, a0, a1));
                a.bne(a0, zero, "event").nop();
                a.w(lw(v0, reg, t6)).nop().w(andi(v0, v0, 0xFFFF)).w(sltu(t0, v0, v1)).w(addu(s4, s4, t0));
                a.w(move(v1, v0));
                a.bne(a2, zero, "poll").w(addiu(a2, a2, -1));
                a.j("out").nop();
                a.label("event").w(sw(zero, 0x1070, t6)).w(addiu(s2, s2, 1));
                a.bne(s2, s3, "poll").nop();
            } else if (shape >= 3) {
                a.w(addiu(t0, zero, 0x200)).w(sw(t0, 0x1124, t6)).w(addiu(a0, zero, 20000));
                if (shape == 3) {
                    // Entered at the stopwatch; the count's block goes round
                    // by falling through, a new highest leaves.
                    a.j("watch").nop();
                    a.label("count").w(lw(v0, -0x10 * (2 - (int32_t)c.t), v1)).nop().w(andi(v0, v0, 0xFFFF));
                    a.w(sltu(t0, s5, v0));
                    a.bne(t0, zero, "higher").nop();
                    a.label("watch").w(lw(v0, 0x1120, t6)).nop().w(andi(v0, v0, 0xFFFF)).w(sltu(v0, v0, a0));
                    a.bne(v0, zero, "count").w(addiu(v1, t6, 0x1120));
                    a.j("out").nop();
                    a.label("higher").w(move(s5, v0)).j("watch").nop();
                } else {
                    a.label("watch").w(lw(v0, 0x1120, t6)).nop().w(andi(v0, v0, 0xFFFF)).w(sltu(v0, v0, a0));
                    a.beq(v0, zero, "out").w(addiu(v1, t6, reg));
                    a.w(lw(v0, 0, v1)).nop().w(andi(v0, v0, 0xFFFF)).w(sltu(t0, s5, v0));
                    a.beq(t0, zero, "watch").nop();
                    a.w(move(s5, v0)).j("watch").nop();
                }
            } else {
                a.li(a2, 60000).w(move(v1, v0));
                a.label("poll").w(lw(v0, reg, t6)).nop().w(andi(v0, v0, 0xFFFF)).w(sltu(t0, v0, v1));
                a.w(addu(s4, s4, t0)).w(move(v1, v0));
                a.bgtz(a2, "poll").w(addiu(a2, a2, -1));
            }
            a.label("out").j_abs(kStop).nop();
            load(a);
        };
        uint64_t taken = 0;
        const Outcome o = counters_alike(setup, 1 << 20, &taken);
        if (shape < 2) {
            EXPECT_EQ(o.gpr[s2], c.events) << "every event came before the bound";
        }
        if (c.taken) {
            EXPECT_GT(taken, 2000u) << "the block path took passes at once";
        }
        // Stopped by the dispatch guard inside the waits: the state between
        // passes taken at once (registers and load-delay record included)
        // is the step's.
        for (int cut = 1; cut < 6; ++cut) {
            const int most = (int)((int64_t)o.dispatches * cut / 6) + cut;
            SCOPED_TRACE(testing::Message() << "stopped after " << most << " dispatches");
            expect_same(run_path(setup, kCode, kStop, true, most), run_path(setup, kCode, kStop, false, most));
        }
    }
}

}  // namespace
