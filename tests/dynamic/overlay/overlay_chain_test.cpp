// Overlay calls reached from the interpreter's page chain: interrupts
// around them, guest stores between them, JALR sites, a call that rewrites
// its caller's page, a loop around a call and changes between runs, each
// compared with the same loop run by the exact step.
#include <cstring>
#include <vector>

#include "dynamic/interp_chain.h"
#include "interp_fixture.h"
#include "machine/dirty_ram.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_irq_quiet.h"
#include "machine/psx_memory_watchers.h"
#include "media/timers.h"
#include "overlay_fixture.h"
#include "overlay_internal.h"
#include "overlay_loader.h"
#include "overlay_manifest.h"
#include "test_support.h"

namespace {

using overlay_test::OverlayDispatch;
using overlay_test::py;

// What a run from entry leaves, with the state both ways of running it
// start from: the clock, devices, i-cache and load-delay record reset, the
// recording handler behind the vector, SR as given.
struct ChainRun {
    std::vector<uint32_t> regs;
    uint32_t ram_crc, irqs, epc;
    uint64_t cycles, words, native, chain_calls;
    // The interrupt check's turns: quiet ones by kind, full checks, the last check's cycle.
    uint64_t quiet_entry, quiet_none, quiet_sr, full_checks, last_check;
    int dispatches;
};

// What a run of the loop loaded at 0x80100400 leaves, from cleared
// registers, with the exact step and native execution as given (run and
// native_count: the fixture's run and its native call count).
template <class Run, class Count>
ChainRun chain_loop_run(CPUState& cpu, bool plain, bool native, Run&& run, Count&& native_count)
{
    std::memset(cpu.gpr, 0, sizeof cpu.gpr);
    cpu.gpr[mips::sp] = interp_test::kStackTop;
    overlay_loader_set_native_exec(native ? 1 : 0);
    dirty_ram_interp_set_plain_step(plain ? 1 : 0);
    psx_cycles_reset_for_boot();
    const uint64_t c0 = psx_get_cycle_count(), w0 = g_dirty_ram_insns_run, n0 = native_count();
    const uint64_t k0 = interp::g_chain_native_calls;
    ChainRun o{};
    o.dispatches = run();
    dirty_ram_interp_set_plain_step(0);
    overlay_loader_set_native_exec(1);
    o.cycles = psx_get_cycle_count() - c0;
    o.words = g_dirty_ram_insns_run - w0;
    o.native = native_count() - n0;
    o.chain_calls = interp::g_chain_native_calls - k0;
    o.regs.assign(cpu.gpr, cpu.gpr + 32);
    o.ram_crc = overlay_crc32(0, g_psx_ram, 0x200000);
    return o;
}

// A loop calling the routine from a page chain (the routine's page, so the
// chain is where its call is reached): a root counter interrupt raised at
// each point of a pass in turn (at the call, inside the native routine,
// at its return, at the loop's transfer), early and once the calls have
// run from the chain for a while. Every word through the exact step is
// the reference: registers, RAM, cycles, interpreted words, native calls
// and the interrupt's entry and return point.
TEST_F(OverlayDispatch, InterruptsAroundCallsFromAPageChainEqualTheExactStep)
{
    using namespace mips;
    publish("faithful", good_manifest());
    init_loader();
    auto go = [&](uint32_t target, bool plain) {
        Asm a(0x80100400u);
        a.w(lui(t6, 0x1F80)).w(addiu(t5, zero, (int32_t)target)).w(sw(t5, 0x1108, t6))
            .w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6))   // I_MASK: counter 0
            .w(addiu(t5, zero, 0x18)).w(sw(t5, 0x1104, t6))   // reset, interrupt at the target
            .w(addiu(s0, zero, 24)).w(move(v0, zero))
            .label("top").jal_abs(0x80100100u).w(move(a0, s0))
            .w(addiu(s0, s0, -1)).bne(s0, zero, "top").w(move(a1, v0))
            .j_abs(interp_test::kStop).nop();
        load(a);
        install_vector_stub(interp_test::kHandler);
        install_recording_handler(interp_test::kHandler);
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        cpu.cop0[PSX_COP0_SR] = 0x401u;  // IEc and IM2: the first check after the rise delivers
        interp_test::reset_run_devices();
        interp_test::reset_run_absorb(cpu);
        dirty_ram_interp_set_plain_step(plain ? 1 : 0);
        const uint64_t c0 = psx_get_cycle_count(), w0 = g_dirty_ram_insns_run, n0 = stats().native;
        const uint64_t k0 = interp::g_chain_native_calls;
        const PsxIrqQuietState q = g_psx_irq_quiet;
        const uint64_t f0 = psx_interrupt_total_checks();
        ChainRun o{};
        o.dispatches = run(0x80100400u, interp_test::kStop, 4096);
        dirty_ram_interp_set_plain_step(0);
        o.quiet_entry = g_psx_irq_quiet.path_entry - q.path_entry;
        o.quiet_none = g_psx_irq_quiet.path_fast_none - q.path_fast_none;
        o.quiet_sr = g_psx_irq_quiet.path_fast_sr - q.path_fast_sr;
        o.full_checks = psx_interrupt_total_checks() - f0;
        o.last_check = psx_last_irq_check_cycle() - c0;
        o.cycles = psx_get_cycle_count() - c0;
        o.words = g_dirty_ram_insns_run - w0;
        o.native = stats().native - n0;
        o.chain_calls = interp::g_chain_native_calls - k0;
        o.regs.assign(cpu.gpr, cpu.gpr + 32);
        o.irqs = rec(interp_test::REC_COUNT);
        o.epc = rec(interp_test::REC_EPC);
        o.ram_crc = overlay_crc32(0, g_psx_ram, 0x200000);
        return o;
    };
    std::vector<uint32_t> targets;
    for (uint32_t t = 12; t <= 12 + 3 * 48; ++t)
        targets.push_back(t);
    for (uint32_t t = 700; t <= 760; ++t)
        targets.push_back(t);
    uint64_t chained = 0;
    for (const uint32_t target : targets) {
        SCOPED_TRACE(target);
        const ChainRun fast = go(target, false), plain = go(target, true);
        EXPECT_GT(fast.dispatches, 0);
        EXPECT_EQ(fast.irqs, 1u);
        EXPECT_EQ(fast.irqs, plain.irqs);
        EXPECT_EQ(fast.epc, plain.epc) << "the interrupt's return point";
        EXPECT_EQ(fast.regs, plain.regs);
        EXPECT_EQ(fast.ram_crc, plain.ram_crc);
        EXPECT_EQ(fast.cycles, plain.cycles);
        EXPECT_EQ(fast.words, plain.words);
        EXPECT_EQ(fast.quiet_entry, plain.quiet_entry);
        EXPECT_EQ(fast.quiet_none, plain.quiet_none);
        EXPECT_EQ(fast.quiet_sr, plain.quiet_sr);
        EXPECT_EQ(fast.full_checks, plain.full_checks);
        EXPECT_EQ(fast.last_check, plain.last_check);
        EXPECT_EQ(fast.native, 24u);
        EXPECT_EQ(plain.native, 24u);
        EXPECT_EQ(plain.chain_calls, 0u);
        chained += fast.chain_calls;
    }
    EXPECT_GT(chained, 10u * targets.size()) << "the calls were made from the page chain";
}

// A store into the routine's range between two calls from a page chain (a
// pass of the loop stores into it): the next call sees the new bytes and
// runs them interpreted, as with native execution off, and matches the
// exact step in every count.
TEST_F(OverlayDispatch, GuestStoreBetweenTwoCallsFromAPageChain)
{
    using namespace mips;
    publish("faithful", good_manifest());
    init_loader();
    const uint32_t at = 0x80100104u, old = peek(at);
    ASSERT_EQ(old, 0x00451021u);  // addu v0, v0, a1
    struct Case {
        int store_pass;    // s0 after the pass that stores (-1: none does)
        uint64_t native;   // native calls of the run
    };
    for (const Case c : {Case{-1, 20}, Case{14, 6}, Case{3, 17}}) {
        SCOPED_TRACE(c.store_pass);
        auto go = [&](bool plain, bool native) {
            psx_write_word(at, old);
            Asm a(0x80100400u);
            a.w(lui(t2, 0x8010)).w(lui(t1, 0x0045)).w(ori(t1, t1, 0x1023))   // subu v0, v0, a1
                .w(addiu(s7, zero, c.store_pass)).w(addiu(s0, zero, 20)).w(move(v0, zero))
                .label("top").jal_abs(0x80100100u).w(move(a0, s0))
                .w(addiu(s0, s0, -1)).bne(s0, s7, "on").w(addu(s1, s1, v0))
                .w(sw(t1, 0x104, t2)).j("top").w(move(a1, v0))
                .label("on").bne(s0, zero, "top").w(move(a1, v0))
                .j_abs(interp_test::kStop).nop();
            load(a);
            return chain_loop_run(cpu, plain, native, [&] { return run(0x80100400u, interp_test::kStop, 4096); },
                                  [&] { return stats().native; });
        };
        go(false, true);  // the routine's entry known and trusted
        const ChainRun fast = go(false, true), plain = go(true, true), off = go(false, false);
        EXPECT_GT(fast.dispatches, 0);
        EXPECT_EQ(fast.native, c.native);
        EXPECT_EQ(plain.native, c.native);
        EXPECT_EQ(off.native, 0u);
        EXPECT_EQ(fast.regs, off.regs) << "the calls after the store ran the rewritten routine";
        EXPECT_EQ(fast.ram_crc, off.ram_crc);
        EXPECT_EQ(fast.regs, plain.regs);
        EXPECT_EQ(fast.ram_crc, plain.ram_crc);
        EXPECT_EQ(fast.cycles, plain.cycles);
        EXPECT_EQ(fast.words, plain.words);
        EXPECT_GE(fast.chain_calls, c.native / 2) << "calls from the page chain, before the store too";
    }
    psx_write_word(at, old);
}

// One JALR in a page chain whose register alternates between the native
// routine and an interpreted copy of it in the same page, or turns to the
// copy once after calls in a row to the routine: the answer the call site
// keeps for one target never runs the other natively. Every word through
// the exact step, and native execution off, are the references.
TEST_F(OverlayDispatch, AJalrSiteFollowsItsRegisterFromAPageChain)
{
    using namespace mips;
    publish("faithful", good_manifest());
    init_loader();
    constexpr uint32_t kCopy = 0x80100600u;
    // The register swapped with the copy's address each pass, or turned to
    // it once, when s0 meets s1 (12), after twelve calls in a row to the
    // routine (the swap masked in, so that the way back stays one block).
    for (const bool once : {false, true}) {
        SCOPED_TRACE(once ? "turned once" : "swapped each pass");
        auto go = [&](bool plain, bool native) {
            Asm a(0x80100400u);
            a.w(lui(t8, 0x8010)).w(ori(t8, t8, 0x0100)).w(lui(t7, 0x8010)).w(ori(t7, t7, kCopy & 0xFFFFu))
                .w(addiu(s0, zero, 24)).w(move(v0, zero)).w(addiu(s1, zero, 12))
                .label("top").w(jalr(ra, t8)).w(move(a0, s0));
            if (once)
                a.w(addiu(s0, s0, -1)).w(xor_(t6, s0, s1)).w(sltiu(t5, t6, 1)).w(subu(t4, zero, t5))
                    .w(xor_(t3, t8, t7)).w(and_(t3, t3, t4)).w(xor_(t8, t8, t3));
            else
                a.w(move(t6, t8)).w(move(t8, t7)).w(move(t7, t6)).w(addiu(s0, s0, -1));
            a.bne(s0, zero, "top").w(move(a1, v0)).j_abs(interp_test::kStop).nop();
            load(a);
            for (uint32_t i = 0; i < 40; ++i)
                psx_write_word(kCopy + 4 * i, peek(0x80100100u + 4 * i));
            return chain_loop_run(cpu, plain, native, [&] { return run(0x80100400u, interp_test::kStop, 4096); },
                                  [&] { return stats().native; });
        };
        go(false, true);  // the routine's entry known and trusted, the site's answer kept
        const ChainRun fast = go(false, true), plain = go(true, true), off = go(false, false);
        EXPECT_GT(fast.dispatches, 0);
        EXPECT_EQ(fast.native, 12u) << "the other calls are to the interpreted copy";
        EXPECT_EQ(plain.native, 12u);
        EXPECT_EQ(off.native, 0u);
        EXPECT_EQ(fast.regs, plain.regs);
        EXPECT_EQ(fast.regs, off.regs);
        EXPECT_EQ(fast.ram_crc, plain.ram_crc);
        EXPECT_EQ(fast.cycles, plain.cycles);
        EXPECT_EQ(fast.words, plain.words);
        EXPECT_GE(fast.chain_calls, 6u) << "calls made from the page chain";
    }
}

// A native function whose stores rewrite the words its caller runs next,
// in the caller's own page (the store routine's native form, with the
// words as its first argument): the run goes on with the new words, as
// every word through the exact step does.
TEST_F(OverlayDispatch, ACallThatRewritesItsCallersPageFromAPageChain)
{
    using namespace mips;
    const std::string crc =
        py("import zlib;d=open('" + overlay_test::kOvlDir +
           "/loop.bin','rb').read();print('%08x'%zlib.crc32(d[0x200:0x220]))");
    ASSERT_EQ(crc.size(), 8u);
    publish("store", "F 80100200 " + crc + "\nR 80100200 20\n");
    init_loader();
    // The stores write addiu t3, t3, 1 / 2 / 4 over the three nops after
    // the return.
    auto go = [&](bool plain) {
        Asm a(0x80100400u);
        a.w(lui(a1, 0x8010)).w(ori(a1, a1, 0x0424)).w(lui(a0, 0x256B)).w(ori(a0, a0, 0x0001))
            .w(addiu(s0, zero, 6)).w(move(t3, zero))
            .label("top").jal_abs(0x80100200u).nop()
            .w(addiu(s0, s0, -1)).nop().nop().nop()
            .bne(s0, zero, "top").nop()
            .j_abs(interp_test::kStop).nop();
        load(a);
        return chain_loop_run(cpu, plain, true, [&] { return run(0x80100400u, interp_test::kStop, 4096); },
                              [&] { return stats().native; });
    };
    go(false);  // the routine's entry known and trusted
    const ChainRun fast = go(false), plain = go(true);
    EXPECT_GT(fast.dispatches, 0);
    EXPECT_EQ(fast.native, 6u);
    EXPECT_EQ(plain.native, 6u);
    EXPECT_EQ(fast.regs[mips::t3], 42u) << "each pass ran the rewritten words";
    EXPECT_EQ(fast.regs, plain.regs);
    EXPECT_EQ(fast.ram_crc, plain.ram_crc);
    EXPECT_EQ(fast.cycles, plain.cycles);
    EXPECT_EQ(fast.words, plain.words);
}

// A loop around a call the page chain makes, the calls back to back from
// the chain: calls that reach nothing but the registers, the clock and the
// i-cache tags; calls that store through the bus (into a page apart from
// the loop's, so that the chain goes on past each); and such stores that,
// some passes on, reach a second range of the routine's own manifest (a
// self-modification, after which the routine runs interpreted). Each run
// from a fresh loader, the entry trusted by a run before it that stores
// elsewhere; the exact step is the reference.
TEST_F(OverlayDispatch, CallsInALoopFromAPageChainEqualTheExactStep)
{
    using namespace mips;
    struct Case {
        const char* name;
        bool stores;
        uint32_t at;      // with stores: where the first pass stores, eight bytes on each pass
        uint64_t native;  // calls run natively
    };
    const Case cases[] = {
        {"registers only", false, 0, 24},
        {"stores", true, 0x80110000u, 24},
        {"stores reaching a range of the routine's", true, 0x8010EFB0u, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool own = c.native < 24;
        auto go = [&](bool plain, uint32_t at) {
            Asm a(0x80100400u);
            if (c.stores) {
                // Each pass stores a0, a0 + 1 and a0 + 3 at a1, both eight more each pass.
                a.w(lui(a1, (int32_t)(at >> 16))).w(ori(a1, a1, at & 0xFFFFu)).w(lui(a0, 0x1234))
                    .w(addiu(s0, zero, 24))
                    .label("top").jal_abs(0x80100200u).nop()
                    .w(addiu(s0, s0, -1)).w(addiu(a0, a0, 8)).w(addu(t3, t3, v0))
                    .bne(s0, zero, "top").w(addiu(a1, a1, 8));
            } else {
                a.w(addiu(s0, zero, 24)).w(move(v0, zero))
                    .label("top").jal_abs(0x80100100u).w(move(a0, s0))
                    .w(addiu(s0, s0, -1)).bne(s0, zero, "top").w(move(a1, v0));
            }
            a.j_abs(interp_test::kStop).nop();
            load(a);
            for (uint32_t off = 0; off < 0x100; off += 4)
                poke(0x8010EF80u + off, 0);
            psx_icache_reset();
            return chain_loop_run(cpu, plain, true, [&] { return run(0x80100400u, interp_test::kStop, 4096); },
                                  [&] { return stats().native; });
        };
        auto fresh = [&](bool plain) {
            overlay_loader_shutdown_for_tests();
            if (c.stores) {
                // The store routine; with own, 16 bytes at 0x8010F000 (zero) as a second
                // range, the first watched word the stores reach.
                const std::string crc =
                    py("import zlib;d=open('" + overlay_test::kOvlDir + "/loop.bin','rb').read();print('%08x'%" +
                       (own ? "zlib.crc32(bytes(16),zlib.crc32(d[0x200:0x220]))" : "zlib.crc32(d[0x200:0x220])") +
                       ")");
                EXPECT_EQ(crc.size(), 8u);
                publish("store", "F 80100200 " + crc + "\nR 80100200 20\n" + (own ? "R 8010F000 10\n" : ""));
            } else {
                publish("faithful", good_manifest());
            }
            init_loader();
            go(false, 0x80110000u);  // the routine's entry known and trusted
            return go(plain, c.at);
        };
        const ChainRun fast = fresh(false), plain = fresh(true);
        EXPECT_GT(fast.dispatches, 0);
        EXPECT_EQ(fast.native, c.native);
        EXPECT_EQ(plain.native, c.native);
        EXPECT_GT(fast.chain_calls, c.native - 4) << "the page chain made the calls";
        EXPECT_EQ(plain.chain_calls, 0u);
        EXPECT_EQ(fast.regs, plain.regs);
        EXPECT_EQ(fast.ram_crc, plain.ram_crc);
        EXPECT_EQ(fast.cycles, plain.cycles);
        EXPECT_EQ(fast.words, plain.words);
    }
}

// A loop whose calls the page chain makes, placed where its words share
// cache lines with the routine's (4 KiB on) or not, and with a spin of
// some passes on those lines between two calls: each pass's words evict
// lines the routine's fetches fill and charge again, and the other way
// round. The exact step is the reference, with the routine native and
// interpreted, the cache's tags included.
TEST_F(OverlayDispatch, LinesEvictedBetweenCallsFromAPageChainAreFilledAgain)
{
    using namespace mips;
    struct Case {
        const char* name;
        uint32_t at;    // the loop's first word
        int16_t spins;     // passes of a spin on the loop's lines before each call
        uint64_t chained;  // fewest calls the page chain makes
    };
    const Case cases[] = {
        {"apart", 0x80100400u, 0, 21},
        {"over two of its lines", 0x80101128u, 0, 0},
        {"over its last line, spinning there", 0x80101194u, 3, 21},
        {"over its first lines, spinning there", 0x80101100u, 5, 21},
    };
    publish("faithful", good_manifest());
    init_loader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto go = [&](bool plain, bool native) {
            Asm a(c.at);
            a.w(addiu(s0, zero, 24)).w(move(v0, zero))
                .label("top").w(addiu(s2, zero, c.spins))
                .label("spin").bgtz(s2, "spin").w(addiu(s2, s2, -1))
                .jal_abs(0x80100100u).w(move(a0, s0))
                .w(addiu(s0, s0, -1)).bne(s0, zero, "top").w(move(a1, v0))
                .j_abs(interp_test::kStop).nop();
            load(a);
            psx_icache_reset();
            const ChainRun o = chain_loop_run(cpu, plain, native, [&] { return run(c.at, interp_test::kStop, 4096); },
                                              [&] { return stats().native; });
            return std::make_pair(o, std::vector<uint32_t>(g_psx_icache_tv, g_psx_icache_tv + PSX_ICACHE_WORDS));
        };
        go(false, true);  // the routine's entry known and trusted, the site's answer kept
        const auto [fast, fast_tags] = go(false, true);
        const auto [plain, plain_tags] = go(true, true);
        const auto [off, off_tags] = go(false, false);
        EXPECT_GT(fast.dispatches, 0);
        EXPECT_EQ(fast.native, 24u);
        EXPECT_EQ(plain.native, 24u);
        EXPECT_EQ(off.native, 0u);
        // The routine interpreted: its fetches are the exact step's.
        EXPECT_EQ(fast.regs, off.regs);
        EXPECT_EQ(fast.cycles, off.cycles);
        EXPECT_TRUE(fast_tags == off_tags) << "the cache's tags, the routine interpreted";
        EXPECT_GE(fast.chain_calls, c.chained) << "the page chain made the calls";
        EXPECT_EQ(fast.regs, plain.regs);
        EXPECT_EQ(fast.ram_crc, plain.ram_crc);
        EXPECT_EQ(fast.cycles, plain.cycles);
        EXPECT_EQ(fast.words, plain.words);
        EXPECT_TRUE(fast_tags == plain_tags) << "the cache's tags";
    }
}

// A kept site's call made while another library's code runs (its flush
// current) and with none running: the other library's owed cycles land
// before the routine runs, the routine's own are charged by its flush the
// same either way, and what was current is current again after.
TEST_F(OverlayDispatch, ASiteCallInsideAnotherLibrarysCodeLandsItsCyclesFirst)
{
    publish("faithful", good_manifest());
    init_loader();
    run_loop();  // the entry remembered, so a site may keep it
    const int site = overlay_loader_ready_site(0x80100100u);
    ASSERT_GT(site, 0);
    static int s_outer_flushes;
    static uint64_t s_flushed_at;
    s_outer_flushes = 0;
    const OverlayFlushFn outer_flush = [] {
        ++s_outer_flushes;
        s_flushed_at = psx_get_cycle_count();
    };
    constexpr int kOther = ovl::kMaxLibs - 1;
    ovl::set_dll_flush(kOther, outer_flush);
    uint64_t charged[2] = {};
    std::vector<uint32_t> regs[2];
    for (const bool inside : {false, true}) {
        SCOPED_TRACE(inside);
        const OverlayFlushFn before = inside ? ovl::flush_enter(kOther) : nullptr;
        const int flushes0 = s_outer_flushes;
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[mips::a0] = 7;
        cpu.gpr[mips::a1] = 0x1234;
        const uint64_t c0 = psx_get_cycle_count();
        s_flushed_at = 0;
        EXPECT_EQ(overlay_loader_run_site(&cpu, 0x80100100u, site), 1);
        charged[inside] = psx_get_cycle_count() - c0;
        regs[inside].assign(cpu.gpr, cpu.gpr + 32);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(s_outer_flushes - flushes0, inside ? 1 : 0);
        if (inside)
            EXPECT_EQ(s_flushed_at, c0) << "the other library's cycles landed before the routine's";
        EXPECT_EQ(g_overlay_flush_pending_cycles, inside ? outer_flush : nullptr) << "what was current";
        int nesting = -1;
        uint32_t inprogress = 1;
        overlay_loader_native_nesting(&nesting, &inprogress);
        EXPECT_EQ(nesting, 0);
        EXPECT_EQ(inprogress, 0u);
        if (inside)
            ovl::flush_leave(before);
    }
    ovl::set_dll_flush(kOther, nullptr);
    EXPECT_GE(charged[0], 40u);
    EXPECT_EQ(charged[1], charged[0]);
    EXPECT_EQ(regs[1], regs[0]);
}

// A loop whose calls the page chain makes, its call site keeping its
// answer from run to run: each change to what that answer rests on, made
// between two runs, is seen by every call of the next run, and the run
// after the change is undone is native again, from the chain.
TEST_F(OverlayDispatch, ChangesBetweenRunsReachACallSiteThePageChainKept)
{
    using namespace mips;
    struct Case {
        const char* name;
        void (*change)();
        void (*undo)();
        uint64_t native, diffs;  // native calls and shadow diffs in the run after the change
    };
    const Case cases[] = {
        {"nothing", [] {}, [] {}, 8, 0},
        {"native off", [] { overlay_loader_set_native_exec(0); }, [] { overlay_loader_set_native_exec(1); }, 0, 0},
        {"entry blocked", [] { overlay_loader_native_block_add(0x80100100u); }, overlay_loader_native_block_clear, 0,
         0},
        // Asked the long way while any entry is blocked.
        {"other entry blocked", [] { overlay_loader_native_block_add(0x80100200u); }, overlay_loader_native_block_clear,
         8, 0},
        {"shadow diff on", [] { overlay_loader_set_diff_mode(1); }, [] { overlay_loader_set_diff_mode(0); }, 0, 8},
        {"restored RAM", [] { overlay_watch_invalidate_after_ram_restore(); }, [] {}, 8, 0},
    };
    publish("faithful", good_manifest());
    init_loader();
    Asm a(0x80100400u);
    a.w(addiu(s0, zero, 8)).w(move(v0, zero)).w(addiu(s2, zero, 5))
        .label("spin").w(addiu(s2, s2, -1)).bne(s2, zero, "spin").nop()
        .label("top").jal_abs(0x80100100u).w(move(a0, s0))
        .w(addiu(s0, s0, -1)).bne(s0, zero, "top").w(move(a1, v0))
        .j_abs(interp_test::kStop).nop();
    load(a);
    auto go = [&]() {
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        EXPECT_GT(run(0x80100400u, interp_test::kStop, 4096), 0);
        return std::vector<uint32_t>(cpu.gpr, cpu.gpr + 32);
    };
    const uint64_t k0 = interp::g_chain_native_calls;
    const std::vector<uint32_t> want = go();
    go();
    ASSERT_GE(interp::g_chain_native_calls - k0, 8u) << "the page chain makes the calls";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const uint64_t n0 = stats().native;
        OverlayShadowCounts d0, d1;
        overlay_loader_shadow_counts(&d0);
        EXPECT_EQ(go(), want);
        overlay_loader_shadow_counts(&d1);
        EXPECT_EQ(stats().native - n0, c.native);
        EXPECT_EQ(d1.calls - d0.calls, c.diffs);
        c.undo();
        const uint64_t n1 = stats().native, k1 = interp::g_chain_native_calls;
        EXPECT_EQ(go(), want);
        EXPECT_EQ(stats().native - n1, 8u);
        EXPECT_GE(interp::g_chain_native_calls - k1, 1u);
    }
}

}  // namespace
