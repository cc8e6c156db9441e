// Self-modifying guest code: a loop that rewrites one of its own
// instructions while it runs, and a routine replaced by a DMA transfer
// between two calls. Both must see the new code at once, on the fast path
// and on the exact step alike.
#include "gpu/gpu.h"
#include "interp_fixture.h"
#include "machine/dirty_ram.h"
#include "bus/dma.h"
#include "geometry/pgxp.h"
#include "machine/psx_clock.h"

namespace {

using namespace interp_test;
using namespace mips;

class SelfModifying : public InterpMachine, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        dirty_ram_interp_set_plain_step(GetParam() ? 1 : 0);
    }
    void TearDown() override
    {
        dirty_ram_interp_set_plain_step(0);
        InterpMachine::TearDown();
    }

    // Ten passes, run from run_at (kCode or a mirror of it); after the
    // fifth the loop stores "addiu t0, t0, 100" over its first instruction,
    // "addiu t0, t0, 1", at its canonical address: 5 * 1 + 5 * 100.
    void rewriting_loop(uint32_t run_at)
    {
        Asm a(run_at);
        a.li(a0, kCode + 0x20).li(a1, addiu(t0, t0, 100)).w(addiu(t9, zero, 10)).w(addiu(t2, zero, 5))
            .nop().nop();
        a.label("loop")
            .w(addiu(t0, t0, 1))
            .w(addiu(t9, t9, -1))
            .bne(t9, t2, "skip").nop()
            .w(sw(a1, 0, a0))
            .label("skip")
            .bgtz(t9, "loop").nop()
            .j_abs(kStop).nop();
        load(kCode, a.words());
        ASSERT_EQ(a.words()[8], addiu(t0, t0, 1)) << "the patched word sits at kCode + 0x20";
        ASSERT_GT(run(run_at), 0);
        EXPECT_EQ(cpu.gpr[t0], 505u);
        EXPECT_EQ(peek(kCode + 0x20), addiu(t0, t0, 100));
    }
};

TEST_P(SelfModifying, LoopRewritesItsOwnInstruction)
{
    rewriting_loop(kCode);
}

TEST_P(SelfModifying, LoopRunningInTheMirrorSeesStoresToItsCanonicalWords)
{
    rewriting_loop(kCode + 0x200000u);  // the 2 MiB mirror
}

TEST_P(SelfModifying, StoreIntoTheNextInstructionAndTheDelaySlot)
{
    // The stores land on words the interpreter is about to run.
    Asm a(kCode);
    a.li(a0, kCode + 0x20).li(a1, addiu(t1, zero, 7)).li(a2, addiu(t2, zero, 9))
        .w(sw(a2, 0x0C, a0))  // over the delay slot below
        .w(sw(a1, 0, a0))     // over the next instruction
        .w(addiu(t1, zero, 1))
        .nop()
        .b("out")
        .w(addiu(t2, zero, 2))
        .nop()
        .label("out")
        .j_abs(kStop).nop();
    load(a);
    ASSERT_EQ(a.words()[8], addiu(t1, zero, 1));
    ASSERT_EQ(a.words()[11], addiu(t2, zero, 2));
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(cpu.gpr[t1], 7u);
    EXPECT_EQ(cpu.gpr[t2], 9u);
}

TEST_P(SelfModifying, RoutineReplacedByDmaBetweenCalls)
{
    dma_init();
    gpu_init();
    // The new routine waits in VRAM: "li v0, 2; jr ra; nop; nop".
    const uint32_t fresh[4] = {addiu(v0, zero, 2), jr(ra), NOP, NOP};
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(0x00010008u);  // 8 x 1 halfwords
    for (uint32_t w : fresh)
        gpu_write_gp0(w);

    constexpr uint32_t kRoutine = kCode + 0x200;
    load(kRoutine, {addiu(v0, zero, 1), jr(ra), NOP, NOP});
    Asm a(kCode);
    a.jal_abs(kRoutine).nop().w(move(s0, v0))
        .w(lui(t0, 0x1F80))
        .li(t1, 0x04000003u).w(sw(t1, 0x1814, t0))  // GP1: DMA direction VRAM to CPU
        .li(t1, 0xC0000000u).w(sw(t1, 0x1810, t0))  // GP0: copy VRAM to CPU
        .w(sw(zero, 0x1810, t0))
        .li(t1, 0x00010008u).w(sw(t1, 0x1810, t0))
        .li(t1, 0x0FFFFFFFu).w(sw(t1, 0x10F0, t0))  // DPCR: every channel on
        .li(t1, kRoutine & 0x1FFFFFFFu).w(sw(t1, 0x10A0, t0))
        .li(t1, 0x00010004u).w(sw(t1, 0x10A4, t0))  // one block of four words
        .li(t1, 0x01000200u).w(sw(t1, 0x10A8, t0))  // to RAM, block mode, start
        .label("wait")
        .w(lw(t2, 0x10A8, t0)).nop()
        .w(srl(t2, t2, 24)).w(andi(t2, t2, 1))
        .bne(t2, zero, "wait").nop()
        .jal_abs(kRoutine).nop().w(move(s1, v0))
        .j_abs(kStop).nop();
    load(a);
    ASSERT_GT(run(kCode, kStop, 4096), 0);
    EXPECT_EQ(cpu.gpr[s0], 1u) << "the first call runs the code as loaded";
    EXPECT_EQ(peek(kRoutine), fresh[0]) << "the DMA moved the new routine";
    EXPECT_EQ(cpu.gpr[s1], 2u) << "the second call runs the code the DMA brought";
}

TEST_P(SelfModifying, StoresThroughTheMirrorsReachTheRunningLoop)
{
    // The loop's first word is rewritten through the uncached alias after
    // the first pass and through the 2 MiB mirror after the third; six
    // passes: 1 + 2 * 16 + 3 * 256.
    Asm a(kCode);
    a.li(a0, 0xA0100000u + 0x40).li(a1, addiu(t0, t0, 16)).li(a2, 0x80300000u + 0x40)
        .li(a3, addiu(t0, t0, 256)).w(addiu(t9, zero, 6)).w(addiu(t2, zero, 5)).w(addiu(t3, zero, 3));
    while (a.words().size() < 16)
        a.nop();
    a.label("loop")
        .w(addiu(t0, t0, 1))  // kCode + 0x40
        .w(addiu(t9, t9, -1))
        .bne(t9, t2, "second").nop()
        .w(sw(a1, 0, a0))
        .label("second")
        .bne(t9, t3, "skip").nop()
        .w(sw(a3, 0, a2))
        .label("skip")
        .bgtz(t9, "loop").nop()
        .j_abs(kStop).nop();
    load(a);
    ASSERT_EQ(a.words()[16], addiu(t0, t0, 1)) << "the patched word sits at kCode + 0x40";
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(cpu.gpr[t0], 801u);
}

TEST_P(SelfModifying, HostWriteBetweenTwoRunsOfTheSameCode)
{
    // The same page runs twice; between the runs the host rewrites two
    // words of it, one that ran and one that did not run yet.
    Asm a(kCode);
    a.w(addiu(t0, zero, 1)).w(addiu(t1, zero, 2)).w(addu(t2, t0, t1)).j_abs(kStop).nop();
    load(a);
    ASSERT_GT(run(kCode), 0);
    ASSERT_EQ(cpu.gpr[t2], 3u);
    poke(kCode + 4, addiu(t1, zero, 40));
    poke(kCode + 8, subu(t2, t1, t0));
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(cpu.gpr[t1], 40u);
    EXPECT_EQ(cpu.gpr[t2], 39u);
}

// Starts the ordering-table clear (DMA channel 6) of n words down from
// addr (from a0..a3, t0 = 0x1F800000), then waits for it to finish.
void otc_dma(Asm& a, uint32_t addr, uint32_t n, const std::string& wait)
{
    a.li(t1, 0x0FFFFFFFu).w(sw(t1, 0x10F0, t0))  // DPCR: every channel on
        .li(t1, addr & 0x1FFFFFFFu).w(sw(t1, 0x10E0, t0))
        .li(t1, n).w(sw(t1, 0x10E4, t0))
        .li(t1, 0x11000002u).w(sw(t1, 0x10E8, t0))  // start, triggered
        .label(wait)
        .w(lw(t2, 0x10E8, t0)).nop()
        .w(srl(t2, t2, 24)).w(andi(t2, t2, 1))
        .bne(t2, zero, wait).nop();
}

TEST_P(SelfModifying, OrderingTableDmaBesideAndOverARunningLoop)
{
    // The loop adds the word at kCode + 0x104 ("addiu t3, t3, 1") each
    // pass. After the second pass a DMA writes a list into data words of
    // the loop's own page, which the loop then reads; after the fourth
    // one over the loop's word ("sll zero, s0, 4" lands there) and the
    // unexecuted word before it: 4 passes add, 2 do not.
    dma_init();
    constexpr uint32_t kList = kCode + 0xC00;
    Asm a(kCode);
    a.w(lui(t0, 0x1F80)).w(addiu(t9, zero, 6)).li(a0, kList).j("top").nop();
    while (a.here() < kCode + 0x100)
        a.nop();
    a.w(0xFFFFFFFFu)  // kCode + 0x100: data, never run
        .label("top").w(addiu(t3, t3, 1))  // kCode + 0x104
        .w(addiu(t9, t9, -1))
        .w(addiu(t4, zero, 4))
        .bne(t9, t4, "second").nop();
    otc_dma(a, kList, 3, "wait1");
    a.w(lw(s1, 0, a0)).w(lw(s2, -8, a0))
        .label("second")
        .w(addiu(t4, zero, 2))
        .bne(t9, t4, "next").nop();
    otc_dma(a, kCode + 0x104, 2, "wait2");
    a.label("next")
        .bne(t9, zero, "top").nop()
        .j_abs(kStop).nop();
    load(a);
    ASSERT_LT(a.here(), kList) << "the list lies beside the code";
    ASSERT_GT(run(kCode, kStop, 4096), 0);
    EXPECT_EQ(cpu.gpr[s1], (kList - 4) & 0x00FFFFFFu) << "the list's head links to the next entry";
    EXPECT_EQ(cpu.gpr[s2], 0x00FFFFFFu) << "the list's end";
    EXPECT_EQ(peek(kCode + 0x104), ((kCode + 0x100) & 0x00FFFFFFu)) << "the DMA wrote over the loop's word";
    EXPECT_EQ(cpu.gpr[t3], 4u);
}

INSTANTIATE_TEST_SUITE_P(Paths, SelfModifying, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "PlainStep" : "FastPath"; });

// With the fast path, stores and DMA beside a loop in its own page leave
// the loop's decoding alone: the page's count (the interpreter's sign that
// its decoded words are stale) does not move. A store into a word it
// decoded moves it at once.
class CodeWords : public InterpMachine {
protected:
    void TearDown() override
    {
        dirty_ram_interp_set_plain_step(0);
        InterpMachine::TearDown();
    }
    static uint32_t count_of(uint32_t addr) { return g_dirty_ram_page_write_gen[(addr & 0x1FFFFFu) >> 12]; }
};

TEST_F(CodeWords, DataStoresBesideTheLoopLeaveItsDecodingAlone)
{
    dirty_ram_interp_set_plain_step(0);
    Asm a(kCode);
    a.li(a0, kCode + 0x800).w(addiu(t9, zero, 200))
        .label("top").w(addiu(t1, t1, 1))
        .w(sw(t1, 0, a0))
        .w(sh(t1, 4, a0))
        .w(sb(t1, 7, a0))
        .w(lw(t2, 0, a0))
        .w(addiu(t9, t9, -1))
        .bne(t9, zero, "top").nop()
        .j_abs(kStop).nop();
    load(a);
    const uint32_t before = count_of(kCode);
    ASSERT_GT(run(kCode, kStop, 4096), 0);
    EXPECT_EQ(cpu.gpr[t1], 200u);
    EXPECT_EQ(peek(kCode + 0x800), 200u);
    EXPECT_EQ(peek(kCode + 0x804), 200u | 200u << 24);
    EXPECT_EQ(count_of(kCode), before) << "600 data stores into the page";

    // The same loop run again finds its words still decoded; a host write
    // over one of them makes the page stale, and the next run sees it.
    ASSERT_GT(run(kCode, kStop, 4096), 0);
    EXPECT_EQ(count_of(kCode), before);
    poke(kCode + 8, addiu(t9, zero, 3));
    EXPECT_EQ(count_of(kCode), before + 1);
    cpu.gpr[t1] = 0;
    ASSERT_GT(run(kCode, kStop, 4096), 0);
    EXPECT_EQ(cpu.gpr[t1], 3u);
}

// With precision tracking on, a loop walking its stores through another
// page (the tracked runs' pass programs) toward a routine decoded there,
// the page's executed-code evidence gone with the walk's first store,
// still finds the routine's word decoded when it gets there: the routine
// runs the word stored.
TEST_F(CodeWords, TrackedStoresWalkingIntoADecodedRoutineMakeItStale)
{
    dirty_ram_interp_set_plain_step(0);
    constexpr uint32_t kPage = kCode + 0x2000, kRoutine = kPage + 0x100;
    for (int cpu_mode = 0; cpu_mode < 2; ++cpu_mode) {
        SCOPED_TRACE(cpu_mode ? "CPU mode" : "without CPU mode");
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(cpu_mode);
        Asm f(kRoutine);
        f.w(addiu(v0, zero, 1)).w(jr(ra)).nop();
        load(f);
        cpu.gpr[ra] = kStop;
        ASSERT_GT(run(kRoutine), 0);
        ASSERT_EQ(cpu.gpr[v0], 1u);
        // 65 words from the page's start: the last one the routine's first.
        Asm a(kCode);
        a.li(a0, kPage).li(a1, addiu(v0, zero, 2)).w(addiu(t9, zero, 65))
            .label("top").w(sw(a1, 0, a0))
            .w(addiu(a0, a0, 4))
            .w(addiu(t9, t9, -1))
            .bne(t9, zero, "top").nop()
            .j_abs(kStop).nop();
        load(a);
        ASSERT_GT(run(kCode, kStop, 4096), 0);
        EXPECT_EQ(peek(kRoutine), addiu(v0, zero, 2));
        cpu.gpr[ra] = kStop;
        ASSERT_GT(run(kRoutine), 0);
        EXPECT_EQ(cpu.gpr[v0], 2u);
        pgxp_set_cpu_mode(0);
        pgxp_session_end();
    }
}

TEST_F(CodeWords, DmaBesideTheLoopLeavesItsDecodingAloneAndOverItDoesNot)
{
    dirty_ram_interp_set_plain_step(0);
    dma_init();
    Asm a(kCode);
    a.w(lui(t0, 0x1F80)).w(addiu(t9, zero, 3))
        .label("top").w(addiu(t3, t3, 1));
    otc_dma(a, kCode + 0xC00, 16, "wait");
    a.w(addiu(t9, t9, -1))
        .bne(t9, zero, "top").nop()
        .j_abs(kStop).nop();
    load(a);
    const uint32_t before = count_of(kCode);
    ASSERT_GT(run(kCode, kStop, 4096), 0);
    EXPECT_EQ(cpu.gpr[t3], 3u);
    EXPECT_EQ(peek(kCode + 0xC00), (kCode + 0xBFC) & 0x00FFFFFFu);
    EXPECT_EQ(count_of(kCode), before) << "three DMA lists into the page's data words";

    // A list from code later in the page reaching down over the whole loop.
    Asm b(kCode + 0x400);
    b.w(lui(t0, 0x1F80));
    otc_dma(b, kCode + 0x3FC, 0xFE, "wait");  // down to kCode + 8
    b.j_abs(kStop).nop();
    load(b);
    const uint32_t loaded = count_of(kCode);
    ASSERT_GT(run(kCode + 0x400, kStop, 4096), 0);
    EXPECT_EQ(peek(kCode + 8), 0x00FFFFFFu) << "the list's end over the loop's head";
    EXPECT_EQ(count_of(kCode), loaded + 1) << "the list met a decoded word";
}

}  // namespace
