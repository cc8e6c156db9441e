// Calls to a native overlay routine made from a page chain, against the
// same calls through the general call path and through the exact step:
// everything a reader can see between runs and after them.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dispatch/psx_bios_hle.h"
#include "dispatch/psx_fntrace.h"
#include "dynamic/func_override.h"
#include "dynamic/interp_chain.h"
#include "gpu/gpu.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_irq_quiet.h"
#include "media/timers.h"
#include "overlay_diag.h"
#include "overlay_fixture.h"

namespace {

using overlay_test::OverlayDispatch;

// The three ways a pass's call is made: the chain's own call, the chain's
// call through the general path (the register log on leaves it to that
// path), every word through the exact step.
enum Way { CHAIN, CHAIN_GENERAL, EXACT };

// What a reader sees after one run of the loop.
struct Seen {
    std::vector<uint32_t> regs;
    uint32_t ram_crc;
    uint64_t cycles, words, chain_calls, pump_words;
    std::vector<uint64_t> stats;  // the loader's counters since its start, in their order
    uint64_t quiet_entry, quiet_none, quiet_sr, full_checks, last_check;
    uint32_t maintenance;
    std::string ring;  // the recent-calls dump
    int dispatches;    // the run's turns of the dispatcher
};

std::vector<uint64_t> flat(const OverlayLoaderStats& s)
{
    std::vector<uint64_t> v = {s.native,        s.interp,         s.gen_fastpath, s.rehashes,
                               s.rehash_miss,   s.invalidations,  s.revalidations, s.stale_blocked,
                               s.would_run_native, s.selfmod,     s.lazy_loads,   s.lazy_load_failures,
                               (uint64_t)s.candidates, (uint64_t)s.valid, (uint64_t)s.libraries};
    for (const auto& row : s.miss)
        v.insert(v.end(), row, row + 10);
    return v;
}

class ChainCallCounts : public OverlayDispatch {
protected:
    void TearDown() override
    {
        overlay_fp_set_enabled_for_tests(0);
        dirty_ram_interp_set_plain_step(0);
        OverlayDispatch::TearDown();
    }

    // Two runs of the loop from a fresh loader, the interrupt check's
    // maintenance due after `before` more quiet turns; with masked, a
    // request pending that the status register holds back.
    // The loop's shapes: one call a pass; four calls a pass, each
    // returning into a block no pass ran before it (a call block, one with
    // a store and a load, one with a multiply, the loop's branch).
    // With flip, the second run made with what it sets (flip(true)), and
    // that cleared again after it (flip(false)).
    // PAGE_END: the call's block a word longer, the return block the
    // page's last, the loop's exit past the page. EVERY_FOURTH: one call a
    // pass, its a0 1 on every fourth pass (s0 a multiple of four), else 0.
    enum Shape { ONE_CALL, IN_A_ROW, PAGE_END, EVERY_FOURTH };
    // passes: the loop's count.
    std::vector<Seen> go(Way way, uint32_t before, bool masked, Shape shape = ONE_CALL,
                         const std::function<void(bool)>& flip = nullptr, int16_t passes = 7)
    {
        using namespace mips;
        overlay_loader_shutdown_for_tests();
        init_loader();
        overlay_fp_set_enabled_for_tests(way == CHAIN_GENERAL ? 1 : 0);
        const uint32_t start = 0x80100400u;
        Asm a(start);
        a.w(addiu(s0, zero, passes)).w(move(v0, zero));
        if (shape == IN_A_ROW) {
            a.label("top").jal_abs(0x80100100u).w(move(a0, s0))
                .jal_abs(0x80100100u).w(move(a1, v0))
                .w(sw(v0, -8, sp)).w(addu(t1, v0, s0)).w(lw(t2, -8, sp)).jal_abs(0x80100100u).w(move(a0, t1))
                .w(mult(v0, s0)).w(mflo(t3)).w(addu(a1, t3, t2)).jal_abs(0x80100100u).w(move(a0, s0))
                .w(addiu(s0, s0, -1)).bne(s0, zero, "top").w(move(a1, v0));
        } else if (shape == PAGE_END) {
            while (a.here() < 0x80100FE8u)
                a.nop();
            a.label("top").w(move(a0, s0)).jal_abs(0x80100100u).w(move(a1, v0))
                .w(addiu(s0, s0, -1)).bne(s0, zero, "top").nop();
        } else if (shape == EVERY_FOURTH) {
            a.label("top").jal_abs(0x80100100u).w(move(a0, t1))
                .w(addiu(s0, s0, -1)).w(andi(t0, s0, 3)).w(sltiu(t1, t0, 1)).w(addu(a1, a1, v0))
                .bne(s0, zero, "top").nop();
        } else {
            a.label("top").jal_abs(0x80100100u).w(move(a0, s0))
                .w(addiu(s0, s0, -1)).bne(s0, zero, "top").w(move(a1, v0));
        }
        a.j_abs(interp_test::kStop).nop();
        load(a);
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        interp_test::reset_run_devices();
        i_stat = masked ? 1u : 0u;  // VBlank
        i_mask = masked ? 1u : 0u;
        cpu.cop0[PSX_COP0_SR] = masked ? 0x400u : 0u;  // IM2 without IEc
        g_psx_irq_quiet.fast_maintenance = 3 * PSX_IRQ_MAINTENANCE_PERIOD - 1 - before;
        dirty_ram_interp_set_plain_step(way == EXACT ? 1 : 0);
        const uint64_t c0 = psx_get_cycle_count(), w0 = g_dirty_ram_insns_run, k0 = interp::g_chain_native_calls;
        const PsxIrqQuietState q = g_psx_irq_quiet;
        const uint64_t f0 = psx_interrupt_total_checks();
        const std::vector<uint64_t> s0 = flat(stats());  // the libraries mapped before stay mapped
        std::vector<Seen> out;
        for (int r = 0; r < 2; ++r) {
            cpu.gpr[mips::ra] = 0;
            if (r == 1 && flip)
                flip(true);
            const int dispatches = run(start, interp_test::kStop, 4096 + 64 * passes);
            EXPECT_GT(dispatches, 0);
            if (r == 1 && flip)
                flip(false);
            Seen s;
            s.regs.assign(cpu.gpr, cpu.gpr + 32);
            s.ram_crc = overlay_crc32(0, g_psx_ram, 0x200000);
            s.cycles = psx_get_cycle_count() - c0;
            s.words = g_dirty_ram_insns_run - w0;
            s.pump_words = interp::g_last_pump_insns - w0;
            s.chain_calls = interp::g_chain_native_calls - k0;
            s.stats = flat(stats());
            for (size_t i = 0; i < s.stats.size(); ++i)
                s.stats[i] -= s0[i];
            s.quiet_entry = g_psx_irq_quiet.path_entry - q.path_entry;
            s.quiet_none = g_psx_irq_quiet.path_fast_none - q.path_fast_none;
            s.quiet_sr = g_psx_irq_quiet.path_fast_sr - q.path_fast_sr;
            s.maintenance = g_psx_irq_quiet.fast_maintenance;
            s.full_checks = psx_interrupt_total_checks() - f0;
            s.last_check = psx_last_irq_check_cycle() - c0;
            char buf[8192];
            const size_t n = overlay_loader_dump_native_ring(buf, sizeof buf);
            s.ring.assign(buf, n);
            s.dispatches = dispatches;
            out.push_back(s);
        }
        dirty_ram_interp_set_plain_step(0);
        overlay_fp_set_enabled_for_tests(0);
        return out;
    }
};

void expect_same(const Seen& a, const Seen& b, bool chain_counts)
{
    EXPECT_EQ(a.regs, b.regs);
    EXPECT_EQ(a.ram_crc, b.ram_crc);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.words, b.words);
    EXPECT_EQ(a.pump_words, b.pump_words) << "the words counted at the last interrupt check";
    EXPECT_EQ(a.stats, b.stats);
    EXPECT_EQ(a.quiet_entry, b.quiet_entry);
    EXPECT_EQ(a.quiet_none, b.quiet_none);
    EXPECT_EQ(a.quiet_sr, b.quiet_sr);
    EXPECT_EQ(a.maintenance, b.maintenance);
    EXPECT_EQ(a.full_checks, b.full_checks);
    EXPECT_EQ(a.last_check, b.last_check);
    EXPECT_EQ(a.ring, b.ring);
    if (chain_counts) {
        EXPECT_EQ(a.chain_calls, b.chain_calls);
        EXPECT_EQ(a.dispatches, b.dispatches);
    }
}

// The maintenance of the interrupt check falls at each turn of the first
// passes in turn (at a call's return, at the loop's transfers), and past
// the runs; each way from a fresh loader, so the recent-calls dumps agree
// word for word.
TEST_F(ChainCallCounts, CallsFromAPageChainLeaveWhatTheOtherPathsLeave)
{
    publish("faithful", good_manifest());
    uint64_t chained = 0, held = 0;
    for (int k = 0; k < 2 * 41; ++k) {
        const uint32_t before = (uint32_t)k % 41;
        const bool masked = k >= 41;
        SCOPED_TRACE(before);
        SCOPED_TRACE(masked ? "a masked request pending" : "nothing pending");
        const std::vector<Seen> chain = go(CHAIN, before, masked), general = go(CHAIN_GENERAL, before, masked),
                                exact = go(EXACT, before, masked);
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(r);
            expect_same(chain[r], general[r], true);
            expect_same(chain[r], exact[r], false);
            EXPECT_EQ(exact[r].chain_calls, 0u);
        }
        EXPECT_EQ(chain[1].stats[0], 14u) << "every call native";
        EXPECT_NE(chain[1].ring.find("\"returned\":1"), std::string::npos);
        chained += chain[1].chain_calls;
        held += masked ? chain[1].quiet_sr >= 14 : chain[1].quiet_sr == 0;  // a call's return at least
    }
    EXPECT_GT(chained, 2u * 41 * 8) << "the calls were made from the page chain";
    EXPECT_EQ(held, 2u * 41) << "the held request took the quiet turns for it, and only it";
}

// Loops around a call long enough that the chain's way back to the call
// meets the 4096-word poll's count, the next device services and the
// maintenance more than once (the call's block a word longer, the
// return block the page's last and the loop leaving the page, too): all
// of it where the other paths meet it.
TEST_F(ChainCallCounts, LongLoopsAroundACallLeaveWhatTheOtherPathsLeave)
{
    publish("faithful", good_manifest());
    for (const Shape shape : {ONE_CALL, PAGE_END}) {
        for (const int16_t passes : {900, 2500}) {
            for (uint32_t before : {0u, 1u, 2u, 29u}) {
                SCOPED_TRACE(shape == ONE_CALL ? "one call" : "at the page's end");
                SCOPED_TRACE(passes);
                SCOPED_TRACE(before);
                const std::vector<Seen> chain = go(CHAIN, before, false, shape, nullptr, passes),
                                        general = go(CHAIN_GENERAL, before, false, shape, nullptr, passes),
                                        exact = go(EXACT, before, false, shape, nullptr, passes);
                for (int r = 0; r < 2; ++r) {
                    SCOPED_TRACE(r);
                    expect_same(chain[r], general[r], true);
                    expect_same(chain[r], exact[r], false);
                }
                EXPECT_EQ(chain[1].stats[0], 2u * (uint64_t)passes) << "every call native";
                EXPECT_GT(chain[1].chain_calls, (uint64_t)passes) << "the calls were made from the page chain";
            }
        }
    }
}

// Calls in a row, each return landing in a block not run before in the
// pass (a call, loads and stores, a multiply, the loop's branch): the
// chain takes each return through a first visit's checks, and the three
// ways agree on everything, the maintenance due at each turn of the
// first passes in turn.
TEST_F(ChainCallCounts, ReturnsIntoBlocksNotRunBeforeLeaveWhatTheOtherPathsLeave)
{
    publish("faithful", good_manifest());
    uint64_t chained = 0;
    for (uint32_t before = 0; before <= 40; before += 3) {
        SCOPED_TRACE(before);
        const std::vector<Seen> chain = go(CHAIN, before, false, IN_A_ROW),
                                general = go(CHAIN_GENERAL, before, false, IN_A_ROW),
                                exact = go(EXACT, before, false, IN_A_ROW);
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(r);
            expect_same(chain[r], general[r], true);
            expect_same(chain[r], exact[r], false);
        }
        EXPECT_EQ(chain[1].stats[0], 56u) << "every call native";
        chained += chain[1].chain_calls;
    }
    EXPECT_GT(chained, 14u * 7) << "more than one call a pass made from the page chain";
}

// A library that refuses its entry on every other call (a0 odd), before
// it does anything: those calls are interpreted after the refusal, and
// the three ways agree on everything again, the refusals counted.
TEST_F(ChainCallCounts, RefusedEntriesFromAPageChainAreInterpretedAsOnTheOtherPaths)
{
    publish("refuse", good_manifest());
    uint64_t chained = 0;
    for (uint32_t before = 0; before <= 12; ++before) {
        SCOPED_TRACE(before);
        const std::vector<Seen> chain = go(CHAIN, before, false), general = go(CHAIN_GENERAL, before, false),
                                exact = go(EXACT, before, false);
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(r);
            expect_same(chain[r], general[r], true);
            expect_same(chain[r], exact[r], false);
        }
        EXPECT_EQ(chain[1].stats[0], 6u) << "the even calls native";
        // Each odd one refused twice: at the call, and at the dispatch of
        // its entry that interprets it.
        EXPECT_EQ(chain[1].stats[15 + 8], 16u) << "the odd ones refused";
        chained += chain[1].chain_calls;
    }
    EXPECT_GT(chained, 13u * 4) << "the calls were made from the page chain";
    // The interpreted calls left what the routine leaves.
    publish("faithful", good_manifest());
    EXPECT_EQ(go(CHAIN, 0, false)[1].regs, go(EXACT, 0, false)[1].regs);
}

// A library whose routine calls back into the runtime's call entry when
// a0 is 1 (the routine again, a0 0, natively), every fourth pass, after
// calls in a row that call nothing back: the nested run reads and moves
// the counts, the interrupt check's among them, that the calls before it
// left, and the three ways agree on everything, the maintenance due at
// each turn of the first passes in turn.
TEST_F(ChainCallCounts, ACallBackIntoTheRuntimeAfterCallsInARowLeavesWhatTheOtherPathsLeave)
{
    publish("nest", good_manifest());
    uint64_t chained = 0;
    for (const int16_t passes : {7, 64}) {
        for (uint32_t before = 0; before <= 24; ++before) {
            SCOPED_TRACE(passes);
            SCOPED_TRACE(before);
            const std::vector<Seen> chain = go(CHAIN, before, false, EVERY_FOURTH, nullptr, passes),
                                    general = go(CHAIN_GENERAL, before, false, EVERY_FOURTH, nullptr, passes),
                                    exact = go(EXACT, before, false, EVERY_FOURTH, nullptr, passes);
            for (int r = 0; r < 2; ++r) {
                SCOPED_TRACE(r);
                expect_same(chain[r], general[r], true);
                expect_same(chain[r], exact[r], false);
            }
            // Every call native, and each call it makes: a0 1 after the
            // passes that leave s0 a multiple of four, the last one's
            // reaching the second run's first call.
            EXPECT_EQ(chain[1].stats[0], 2u * (uint64_t)passes + 2u * (((uint64_t)passes - 1) / 4) + 1)
                << "every call native";
            chained += chain[1].chain_calls;
        }
    }
    EXPECT_GT(chained, 25u * 2 * (5 + 55)) << "the calls were made from the page chain";
}

// What a reader at each vertical blank saw (the counts, the interrupt
// check's, the load-delay step less the run's start), and how many of
// those blanks fell inside a native call.
std::vector<uint64_t> g_blank_seen;
uint64_t g_blank_base[4];
int g_blanks_in_calls = 0;
void note_blank()
{
    int depth = 0;
    uint32_t inprogress = 0;
    overlay_loader_native_nesting(&depth, &inprogress);
    g_blanks_in_calls += depth > 0;
    const PsxIrqQuietState& q = g_psx_irq_quiet;
    uint64_t native = 0, interpreted = 0, missed = 0;
    psx_execution_counts(&native, &interpreted, &missed);
    for (const uint64_t v : {g_dirty_ram_insns_run - g_blank_base[0], interp::g_last_pump_insns - g_blank_base[0],
                             q.path_entry - g_blank_base[1], q.path_fast_none - g_blank_base[2],
                             (uint64_t)q.fast_maintenance, interpreted - g_blank_base[3]})
        g_blank_seen.push_back(v);
}

// A loop around a call long enough to meet vertical blanks, which fall
// inside its calls (the routine charges its cycles at its end) or between
// them: a reader at each blank sees the counts the other ways leave there.
TEST_F(ChainCallCounts, AReaderAtAVerticalBlankInsideACallSeesWhatTheOtherPathsLeave)
{
    publish("faithful", good_manifest());
    gpu_set_mod_vblank_hook(note_blank);
    int in_calls = 0;
    for (const int16_t passes : {30000, 30011}) {
        SCOPED_TRACE(passes);
        std::vector<uint64_t> seen[3];
        for (const Way way : {CHAIN, CHAIN_GENERAL, EXACT}) {
            uint64_t native = 0, interpreted = 0, missed = 0;
            psx_execution_counts(&native, &interpreted, &missed);
            g_blank_base[0] = g_dirty_ram_insns_run;
            g_blank_base[1] = g_psx_irq_quiet.path_entry;
            g_blank_base[2] = g_psx_irq_quiet.path_fast_none;
            g_blank_base[3] = interpreted;
            g_blank_seen.clear();
            g_blanks_in_calls = 0;
            go(way, 100, false, ONE_CALL, nullptr, passes);
            seen[way] = g_blank_seen;
            if (way == CHAIN)
                in_calls += g_blanks_in_calls;
        }
        EXPECT_GE(seen[CHAIN].size(), 6u * 2) << "two blanks a way at least";
        EXPECT_EQ(seen[CHAIN], seen[EXACT]);
        EXPECT_EQ(seen[CHAIN_GENERAL], seen[EXACT]);
    }
    gpu_set_mod_vblank_hook(nullptr);
    EXPECT_GT(in_calls, 0) << "a blank fell inside a call the page chain made";
}

// Hooks and flags that each send the chain's calls down the run's general
// call path (or stop the chain at them), set for the second run only: the
// chain's calls leave what the exact step leaves under them, each hook
// asked as often (where at all), and the calls after they are cleared go on as before.
int g_hook_turns = 0;
int decline_override(CPUState*, uint32_t) { return ++g_hook_turns, 0; }
int decline_shortcut(CPUState*, uint32_t) { return ++g_hook_turns, 0; }
void pass_entry(CPUState*, uint32_t) { ++g_hook_turns; }

TEST_F(ChainCallCounts, AHookOrFlagSetBetweenRunsLeavesWhatTheExactStepLeaves)
{
    publish("faithful", good_manifest());
    struct Case {
        const char* name;
        std::function<void(bool)> flip;
    };
    const Case cases[] = {
        {"override hook", [](bool on) { g_psx_func_override_hook = on ? decline_override : nullptr; }},
        {"shortcut hook", [](bool on) { g_psx_bios_hle_hook = on ? decline_shortcut : nullptr; }},
        {"entry hook", [](bool on) { g_psx_dispatch_entry_hook = on ? pass_entry : nullptr; }},
        {"conservative step", [](bool on) { g_event_step_conservative = on ? 1 : 0; }},
        {"register log", [](bool on) { overlay_fp_set_enabled_for_tests(on ? 1 : 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t before : {0u, 3u, 20u}) {
            SCOPED_TRACE(before);
            // The register log's entries of each way (it holds the latest run's).
            const std::string log = tmp_ / "fp.log";
            auto logged = [&]() {
                const int n = overlay_loader_write_fp_file(log.c_str());
                const std::vector<uint8_t> bytes = psx_test::read_file(log);
                return std::to_string(n) + ":" + std::string(bytes.begin(), bytes.end());
            };
            g_hook_turns = 0;
            const std::vector<Seen> chain = go(CHAIN, before, false, ONE_CALL, c.flip);
            const int chain_turns = g_hook_turns;
            const std::string chain_log = logged();
            if (std::string(c.name) == "register log")
                EXPECT_GE(std::atoi(chain_log.c_str()), 7) << "each of the run's calls logged";
            g_hook_turns = 0;
            const std::vector<Seen> exact = go(EXACT, before, false, ONE_CALL, c.flip);
            const int exact_turns = g_hook_turns;
            EXPECT_EQ(chain_log, logged());
            const std::vector<Seen> plain = go(CHAIN, before, false);
            for (int r = 0; r < 2; ++r) {
                SCOPED_TRACE(r);
                expect_same(chain[r], exact[r], false);
            }
            EXPECT_EQ(chain_turns, exact_turns);
            expect_same(chain[0], plain[0], true);
            EXPECT_EQ(chain[1].stats[0], 14u) << "every call native";
            EXPECT_EQ(plain[1].regs, chain[1].regs);
        }
    }
    // Cleared, the chain makes its calls itself again.
    const std::vector<Seen> after = go(CHAIN, 0, false);
    EXPECT_GT(after[1].chain_calls - after[0].chain_calls, 0u);
}

}  // namespace
