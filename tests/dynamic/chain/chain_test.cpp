// Transfers the dispatcher follows without leaving its loop, and the runs it
// starts at their targets, in ROM and in the kernel area: wherever such a
// transfer or run could skip a stop, the block path must end exactly where
// the exact step ends, with the same registers, clock, counts, pending load
// and executed-code evidence.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "dispatch/psx_bios_hle.h"
#include "dispatch/psx_fntrace.h"
#include "psx_bios_dispatch.h"
#include "dynamic/func_override.h"
#include "dynamic/interp_chain.h"
#include "gpu/gpu.h"
#include "interp_fixture.h"
#include "machine/dirty_ram.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq_quiet.h"
#include "machine/psx_mem_timing.h"
#include "media/cdrom.h"
#include "media/cdrom_diag.h"
#include "media/timers.h"

namespace {

using namespace interp_test;
using namespace mips;

constexpr uint32_t kPageB = kCode + 0x1000u;  // a second code page
constexpr uint32_t kRomCode = 0xBFC01000u;
constexpr uint32_t kIoBase = 0x1F80u;  // lui of the I/O ports

// Root counter 0 set to raise its interrupt at target and the line
// unmasked, through t5 and t6 (t6 left at the I/O ports' base).
void arm_counter0(Asm& a, uint32_t target)
{
    a.w(lui(t6, kIoBase));
    if (target <= 0x7FFFu)
        a.w(addiu(t5, zero, (int32_t)target));
    else
        a.li(t5, target);
    a.w(sw(t5, 0x1108, t6))
        .w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6))  // I_MASK: counter 0
        .w(addiu(t5, zero, 0x18)).w(sw(t5, 0x1104, t6));  // reset and interrupt at the target
}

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
    uint64_t interpreted;  // the instructions the exit line reports
    DirtyRamLoadDelay ld;
    uint64_t evidence;
    int dispatches;
    uint32_t irq_count, irq_epc;
    // The interrupt check's own counters: quiet outcomes by path, full
    // checks, the gap pump's count and its widest gap.
    uint64_t quiet_entry, quiet_none, quiet_sr, full_checks, pumps, max_gap;
    uint64_t ram;  // a hash of all of RAM
    // What the bus and the devices count: I/O accesses, device services
    // and the reasons services were asked for, the bus accesses by kind,
    // region and width.
    uint64_t io_accesses, services, service_requests, bus_accesses;
    uint64_t fast_loads[3];  // the RAM loads the load paths count by width
    uint64_t openbus;  // reads and writes of no device
    uint32_t hi, lo;
    uint64_t muldiv_done;  // the mult/div unit's ready cycle, from the start
    // The last interrupt check's cycle (from the start) and pc; with the
    // idle skip on, the skips and what the detector holds at the end (its
    // counts from the start).
    uint64_t last_check;
    uint32_t last_check_pc;
    uint64_t skips, skip_cycles;
    PsxIdleWatch watch;
};

// A hash of the counters an access or a service request bumps.
uint64_t request_hash()
{
    uint64_t h = 1469598103934665603ull;
    for (uint64_t v : psx_hr_service_requests)
        h = (h ^ v) * 1099511628211ull;
    return h;
}

uint64_t bus_access_hash()
{
    uint64_t h = 1469598103934665603ull;
    for (const auto& kind : g_psx_memory_width_stats.helper_access)
        for (const auto& region : kind)
            for (uint64_t v : region)
                h = (h ^ v) * 1099511628211ull;
    return h;
}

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
        psx_cycles_reset_for_boot();  // both paths meet the same service plan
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
        dirty_ram_interp_set_kernel_follow(kernel_follow ? 1 : 0);
        cpu.hi = cpu.lo = 0;
        cpu.muldiv_ts_done = psx_get_cycle_count();
        const uint64_t cycles = psx_get_cycle_count(), insns = g_dirty_ram_insns_run, blocks = g_dirty_ram_blocks_run;
        const uint64_t interpreted = interpreted_count();
        const PsxIrqQuietState q = g_psx_irq_quiet;
        const uint64_t full_checks = psx_interrupt_total_checks(), pumps = g_dirty_pump_count;
        g_dirty_pump_max_gap_insns = 0;
        const uint64_t io = g_mmio_access_count, services = psx_device_service_calls;
        const uint64_t openbus = g_io_openbus_reads + g_io_openbus_writes;
        std::memset(psx_hr_service_requests, 0, sizeof psx_hr_service_requests);
        std::memset(&g_psx_memory_width_stats.helper_access, 0, sizeof g_psx_memory_width_stats.helper_access);
        std::memset(psx_hr_runtime_fast_loads, 0, sizeof psx_hr_runtime_fast_loads);
        const int idle_was = g_idle_skip_enabled, ext_was = g_idle_skip_ext;
        if (idle_skip) {
            g_idle_skip_enabled = 1;
            g_idle_skip_ext = 0;
            psx_idle_skip_resync_after_restore();  // the other path's watch
        }
        const uint64_t skips = g_idle_skip_count, skip_cycles = g_idle_skip_cycles, stores = g_guest_store_count;
        Outcome o{};
        if (trampoline) {
            // The whole machine's way in: the trampoline's turns counted.
            const uint64_t seq = g_disp_tail_seq;
            cpu.pc = entry;
            psx_dispatch_impl(&cpu, entry, stop);
            o.dispatches = (int)(g_disp_tail_seq - seq);
        } else {
            o.dispatches = run(entry, stop, max_dispatches);
        }
        o.last_check = psx_last_irq_check_cycle() - cycles;
        o.last_check_pc = g_psx_irq_quiet.last_check_pc;
        o.skips = g_idle_skip_count - skips;
        o.skip_cycles = g_idle_skip_cycles - skip_cycles;
        if (idle_skip) {
            psx_idle_skip_watch(&o.watch);
            o.watch.last_cycle -= cycles;
            o.watch.last_stores -= stores;
            o.watch.last_mmio -= io;
            if (!o.watch.pc)
                o.watch.last_cycle = o.watch.last_stores = o.watch.last_mmio = 0;  // nothing reads them
            g_idle_skip_enabled = idle_was;
            g_idle_skip_ext = ext_was;
        }
        o.quiet_entry = g_psx_irq_quiet.path_entry - q.path_entry;
        o.quiet_none = g_psx_irq_quiet.path_fast_none - q.path_fast_none;
        o.quiet_sr = g_psx_irq_quiet.path_fast_sr - q.path_fast_sr;
        o.full_checks = psx_interrupt_total_checks() - full_checks;
        o.pumps = g_dirty_pump_count - pumps;
        o.max_gap = g_dirty_pump_max_gap_insns;
        o.io_accesses = g_mmio_access_count - io;
        o.services = psx_device_service_calls - services;
        o.service_requests = request_hash();
        o.bus_accesses = bus_access_hash();
        std::memcpy(o.fast_loads, psx_hr_runtime_fast_loads, sizeof o.fast_loads);
        o.openbus = g_io_openbus_reads + g_io_openbus_writes - openbus;
        dirty_ram_interp_set_plain_step(0);
        dirty_ram_interp_set_kernel_follow(1);
        std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
        o.pc = cpu.pc;
        o.cycles = psx_get_cycle_count() - cycles;
        o.insns = g_dirty_ram_insns_run - insns;
        o.interpreted = interpreted_count() - interpreted;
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
        h = 1469598103934665603ull;
        for (uint32_t i = 0; i < g_psx_ram_size; i += 8) {
            uint64_t v;
            std::memcpy(&v, g_psx_ram + i, 8);
            h = (h ^ v) * 1099511628211ull;
        }
        o.ram = h;
        o.irq_count = rec(REC_COUNT);
        o.irq_epc = rec(REC_EPC);
        return o;
    }

    uint32_t start_sr = 0;
    bool idle_skip = false;  // run with the idle skip on (a player setting)
    bool kernel_follow = true;  // transfers into kernel-area code may stay in the dispatcher's loop
    bool trampoline = false;    // run through the trampoline (it takes the BIOS call stubs) rather than the dispatcher alone

    // Both paths; the block path must agree with the exact step.
    Outcome run_both(const std::function<void()>& setup, uint32_t entry, uint32_t stop = kStop)
    {
        const Outcome plain = run_path(setup, entry, stop, true);
        const Outcome fast = run_path(setup, entry, stop, false);
        EXPECT_GT(plain.dispatches, 0);
        expect_same(plain, fast);
        return plain;
    }

    static void expect_same(const Outcome& plain, const Outcome& fast)
    {
        EXPECT_EQ(plain.dispatches, fast.dispatches);
        EXPECT_EQ(std::memcmp(plain.gpr, fast.gpr, sizeof plain.gpr), 0) << "registers";
        EXPECT_EQ(plain.pc, fast.pc);
        EXPECT_EQ(plain.cycles, fast.cycles);
        EXPECT_EQ(plain.insns, fast.insns);
        EXPECT_EQ(plain.interpreted, fast.interpreted) << "interpreted instructions";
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
        EXPECT_EQ(plain.ram, fast.ram) << "RAM";
        EXPECT_EQ(plain.io_accesses, fast.io_accesses) << "I/O accesses";
        EXPECT_EQ(plain.services, fast.services) << "device services";
        EXPECT_EQ(plain.service_requests, fast.service_requests) << "service requests by reason";
        EXPECT_EQ(plain.bus_accesses, fast.bus_accesses) << "bus accesses by kind, region and width";
        EXPECT_EQ(std::memcmp(plain.fast_loads, fast.fast_loads, sizeof plain.fast_loads), 0) << "RAM loads by width";
        EXPECT_EQ(plain.openbus, fast.openbus) << "open-bus accesses";
        EXPECT_EQ(plain.hi, fast.hi) << "HI";
        EXPECT_EQ(plain.lo, fast.lo) << "LO";
        EXPECT_EQ(plain.muldiv_done, fast.muldiv_done) << "mult/div ready cycle";
        EXPECT_EQ(plain.last_check, fast.last_check) << "last interrupt check's cycle";
        EXPECT_EQ(plain.last_check_pc, fast.last_check_pc) << "last interrupt check's pc";
        EXPECT_EQ(plain.skips, fast.skips) << "idle skips";
        EXPECT_EQ(plain.skip_cycles, fast.skip_cycles) << "cycles skipped";
        EXPECT_EQ(plain.watch.pc, fast.watch.pc) << "the idle watch's pc";
        EXPECT_EQ(plain.watch.have_snap, fast.watch.have_snap) << "the idle watch's snapshot";
        EXPECT_EQ(plain.watch.streak, fast.watch.streak) << "the idle watch's streak";
        EXPECT_EQ(plain.watch.last_cycle, fast.watch.last_cycle) << "the idle watch's last check";
        EXPECT_EQ(plain.watch.last_stores, fast.watch.last_stores) << "stores at the idle watch's last check";
        EXPECT_EQ(plain.watch.last_mmio, fast.watch.last_mmio) << "I/O at the idle watch's last check";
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
        if (o.irq_count == 0)
            EXPECT_EQ(o.gpr[v0], entry == kPageB ? div_loop(n, (int32_t)d) : div_loop_mul(n, d));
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

// A data disc of numbered Mode 2 sectors, written for the test.
class StreamDisc {
public:
    StreamDisc()
    {
        dir_ = std::filesystem::temp_directory_path() / ("chain_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        psx_test::write_numbered_mode2_bin(dir_ / "disc.bin", 48);
        std::ofstream(dir_ / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 "
                                            "MODE2/2352\n    INDEX 01 00:00:00\n";
        cue_ = (dir_ / "disc.cue").string();
    }
    ~StreamDisc()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const char* cue() const { return cue_.c_str(); }

private:
    std::filesystem::path dir_;
    std::string cue_;
};

// Polls of a device register whose answer holds until a known cycle, taken
// many passes at a time: I_STAT while the drive streams sectors, GPUSTAT
// while the GPU draws. t6 points at the I/O ports.
class DevicePolls : public Chain {
protected:
    // Runs the code through the exact step and the block path and expects
    // the same machine, root counters and I_STAT from both; returns the
    // outcome and the passes the block path took at once.
    Outcome counters_alike(const std::function<void()>& setup, int max_dispatches, uint64_t* taken)
    {
        uint16_t count[2][3], target[2][3];
        uint32_t mode[2][3], frac[2][3], stat[2];
        int32_t line[2][3];
        Outcome o[2];
        for (int fast = 0; fast < 2; ++fast) {
            const uint64_t before = interp::g_poll_passes;
            o[fast] = run_path(setup, kCode, kStop, fast == 0, max_dispatches);
            *taken = interp::g_poll_passes - before;
            timers_get_snapshot(count[fast], mode[fast], target[fast], line[fast], frac[fast]);
            stat[fast] = i_stat;
        }
        expect_same(o[0], o[1]);
        EXPECT_EQ(o[0].pc, kStop);
        EXPECT_EQ(std::memcmp(count[0], count[1], sizeof count[0]), 0) << "counts";
        EXPECT_EQ(std::memcmp(mode[0], mode[1], sizeof mode[0]), 0) << "modes";
        EXPECT_EQ(std::memcmp(frac[0], frac[1], sizeof frac[0]), 0) << "divider remainders";
        EXPECT_EQ(std::memcmp(line[0], line[1], sizeof line[0]), 0) << "interrupt lines";
        EXPECT_EQ(stat[0], stat[1]) << "I_STAT";
        return o[0];
    }
    void TearDown() override
    {
        cdrom_init(nullptr);
        Chain::TearDown();
    }
    // A wait of the BIOS's shape: the bound checked at the head, the
    // register loaded and tested in the block after it (mask in a1).
    static void wait_for(Asm& a, const std::string& k, uint32_t reg, bool word_and)
    {
        a.li(v1, 3000000).j("entry" + k).nop();
        a.label("loop" + k).beq(v1, zero, "out").nop();
        a.label("entry" + k).w(lw(v0, (int16_t)reg, t6)).nop();
        a.w(word_and ? and_(v0, v0, a1) : andi(v0, v0, 0x04));
        a.beq(v0, zero, "loop" + k).w(addiu(v1, v1, -1));
    }
    StreamDisc disc_;
};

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

// Blocks of plain words, loads and stores ending in a branch, each entered
// at a followed transfer's target, one shape a pass body. s0 points at RAM
// data, t6 at the I/O ports (and the scratchpad), t8 holds GPUSTAT's
// ready-for-commands bit, s4 the code page; every shape ends at "next".
enum class LsShape {
    GpustatThenGp0,   // a GPUSTAT poll's block, then a GP0 word stored (the upload loop's)
    GpureadCopy,      // a GPUREAD word, a word in its delay slot, stored to RAM with the next
    HalfInBranchSlot, // a halfword load whose delay slot is the branch, a store in the branch's slot
    LoadPair,         // two loads back to back, the second in the first's delay slot
    Widths,           // byte and halfword loads, signed and not
    Scratchpad,       // a load and stores on the scratchpad, one of them in the slot
    SameValue,        // a load that finds the register holding its value already
    OwnPageStore,     // a store over a later word of its own block on the last pass (run as stored)
    Misaligned,       // a word load off alignment on the last pass (an address error)
    IstatStore,       // a store to I_MASK, which the devices' answers do not keep
    TwoBlocks,        // one such block straight after another
    UseInDelaySlot,   // the loaded register read in the load's delay slot (its value before)
    BranchOnLoad,     // a branch in a load's delay slot testing the loaded register
    NegativeWidths,   // byte and halfword loads of values with the top bit set, signed and not
    UseAfterSlot,     // a load of a new value each pass, a word of other registers in its slot, then its use
    LoadBeforeBranch, // a load of a new value each pass as the last word, its value used in the branch's slot
    NewValuePair,     // two loads of new values back to back, the second's slot reading the first
    StoreThenBlocks,  // a block that only stores, then plain blocks in a row back to the loop's head
    PollThenBlocks,   // a GPUSTAT load whose credits its block uses up, then plain blocks in a row
};

// patch: where OwnPageStore's store goes (its block's word "patch").
void ls_shape(Asm& a, LsShape shape, uint32_t patch)
{
    switch (shape) {
    case LsShape::GpustatThenGp0:
        a.w(lw(t1, 0x1814, t6)).nop().w(and_(t2, t1, t8)).beq(t2, zero, "mid").w(addiu(t3, t3, 1));
        a.label("mid").w(addiu(t4, t4, 1)).w(sw(zero, 0x1810, t6)).bne(t9, t9, "next").w(move(a2, t4));
        break;
    case LsShape::GpureadCopy:
        a.w(lw(a1, 0x1810, t6)).w(i_type(14, v1, v1, 1)).w(sw(a1, 0, s0)).w(sw(v1, 4, s0));
        a.beq(s5, t7, "next").w(andi(a1, a1, 0xFFFF));
        break;
    case LsShape::HalfInBranchSlot:
        a.w(i_type(14, v1, v1, 1)).w(lhu(a1, 2, s0)).bne(s5, t7, "next").w(sw(v1, 8, s0));
        break;
    case LsShape::LoadPair:
        a.w(lw(t1, 0, s0)).w(lw(t4, 4, s0)).w(addu(t5, t5, t1)).w(addu(s3, s3, t4)).b("next").nop();
        break;
    case LsShape::Widths:
        a.w(lb(t1, 1, s0)).w(lbu(t4, 3, s0)).w(lh(a2, 4, s0)).w(lhu(a3, 6, s0));
        a.w(addu(t5, t5, t1)).w(addu(t5, t5, t4)).w(addu(t5, t5, a2)).w(addu(t5, t5, a3)).b("next").nop();
        break;
    case LsShape::Scratchpad:
        a.w(lw(t1, 0x10, t6)).w(addiu(t2, t2, 1)).w(sw(t1, 0x14, t6)).b("next").w(sw(t2, 0x18, t6));
        break;
    case LsShape::SameValue:
        a.w(lw(t1, 0, s0)).nop().w(addu(t5, t5, t1)).b("next").w(sb(t5, 12, s0));
        break;
    case LsShape::OwnPageStore:
        // a2 holds addiu t4, t4, 1, stored to RAM data on every pass but the
        // last, and on the last over the nop at "patch" (a3: its distance).
        a.w(slt(t3, t9, t7)).w(subu(t3, zero, t3)).w(and_(t3, t3, a3)).w(addu(s1, s0, t3));
        a.w(sw(a2, 0x40, s1)).w(lw(t1, 0, s0));
        a.label("patch").nop().w(addu(t5, t5, t1)).b("next").nop();
        break;
    case LsShape::Misaligned:
        // s1 is kData until the last pass, then off by two.
        a.w(slt(t3, t9, t7)).w(sll(t3, t3, 1)).w(addu(s1, s0, t3)).b("ld").nop();
        a.label("ld").w(lw(t1, 0, s1)).nop().w(addu(t5, t5, t1)).b("next").nop();
        break;
    case LsShape::IstatStore:
        a.w(lw(t1, 0, s0)).w(addiu(t2, t2, 1)).w(sw(zero, 0x1074, t6)).w(addu(t5, t5, t1)).b("next").nop();
        break;
    case LsShape::TwoBlocks:
        a.w(lw(t1, 0, s0)).w(addiu(t2, t2, 1)).b("mid").w(sw(t1, 12, s0));
        a.label("mid").w(lw(t4, 4, s0)).nop().b("next").w(sw(t4, 16, s0));
        break;
    case LsShape::UseInDelaySlot:
        a.w(lw(t1, 0, s0)).w(addu(t5, t5, t1)).w(sw(t5, 0, s0)).b("next").nop();
        break;
    case LsShape::BranchOnLoad:
        // Seen before the load, t1 holds the pass before's count: never equal.
        a.w(addiu(t2, t2, 1)).w(sw(t2, 0, s0)).w(lw(t1, 0, s0)).beq(t1, t2, "next").nop();
        a.w(addiu(t4, t4, 1));
        break;
    case LsShape::NegativeWidths:
        a.w(lb(t1, 7, s0)).w(lbu(t4, 7, s0)).w(lh(a2, 4, s0)).w(lhu(a3, 4, s0));
        a.w(lb(v1, 4, s0)).w(lbu(t2, 4, s0)).w(lh(t3, 6, s0)).w(lhu(s1, 6, s0));
        a.w(addu(t5, t5, t1)).w(addu(t5, t5, t4)).w(addu(t5, t5, a2)).w(addu(t5, t5, a3));
        a.w(addu(t5, t5, v1)).w(addu(t5, t5, t2)).w(addu(t5, t5, t3)).w(addu(t5, t5, s1)).b("next").nop();
        break;
    case LsShape::UseAfterSlot:
        // kData + 8 holds the passes before; t2 counts them.
        a.w(lw(t1, 8, s0)).w(addu(t3, t2, t2)).w(addu(t5, t5, t1)).w(addiu(t2, t2, 1));
        a.w(addu(s3, s3, t3)).b("next").w(sw(t2, 8, s0));
        break;
    case LsShape::LoadBeforeBranch:
        a.w(addiu(t2, t2, 1)).w(sw(t2, 12, s0)).w(lw(t1, 12, s0)).b("next").w(addu(t5, t5, t1));
        break;
    case LsShape::NewValuePair:
        a.w(addiu(t2, t2, 1)).w(sll(t3, t2, 4)).w(sw(t2, 0x10, s0)).w(sw(t3, 0x14, s0));
        a.w(lw(t1, 0x10, s0)).w(lw(t4, 0x14, s0)).w(addu(t5, t5, t1)).w(addu(s3, s3, t4)).b("next").nop();
        break;
    case LsShape::StoreThenBlocks:
        a.w(addiu(t2, t2, 1)).w(sw(t2, 0x20, s0)).b("p1").w(sw(t5, 0x24, s0));
        a.label("p1").w(addu(t5, t5, t2)).beq(t2, t9, "p3").w(addiu(t4, t4, 1));
        a.label("p2").w(xor_(t3, t3, t5)).b("p3").w(addiu(s3, s3, 2));
        a.label("p3").w(sll(t1, t2, 3)).w(addu(s3, s3, t1)).b("next").nop();
        break;
    case LsShape::PollThenBlocks:
        a.w(lw(t1, 0x1814, t6)).nop().w(addiu(t2, t2, 1)).w(addiu(t3, t3, 1)).w(addiu(t3, t3, 1));
        a.w(addiu(t3, t3, 1)).w(and_(v1, t1, t8)).beq(v1, zero, "p1").w(addiu(t3, t3, 1));
        a.label("p1").w(addu(t5, t5, t2)).b("p2").w(addiu(t4, t4, 1));
        a.label("p2").w(xor_(a1, a1, t5)).bne(t2, t9, "p3").w(addiu(s3, s3, 2));
        a.label("p3").w(sll(a0, t2, 3)).w(addu(s3, s3, a0)).b("next").nop();
        break;
    }
}

// t9 + 1 passes of the shape's body, each pass counted in s6.
void ls_shape_loop(Asm& a, LsShape shape, uint32_t passes, uint32_t patch = 0)
{
    a.w(lui(t6, kIoBase)).li(s0, kData).li(s4, kCode).w(lui(t8, 0x0400)).w(addiu(t7, zero, 1));
    a.li(a2, 0x258C0001u).li(a3, patch - (kData + 0x40)).li(t9, passes - 1).j("top").nop();
    a.label("top");
    ls_shape(a, shape, patch);
    a.label("next").w(addiu(s6, s6, 1)).bne(t9, zero, "top").w(addiu(t9, t9, -1));
    a.j_abs(kStop).nop();
}

TEST_F(DevicePolls, LoadStoreBlocksEndAsTheExactStep)
{
    // Each shape from RAM, the scratchpad and the ports, with counter 0's
    // interrupt rising early, inside a pass and late.
    for (const LsShape shape : {LsShape::GpustatThenGp0, LsShape::GpureadCopy, LsShape::HalfInBranchSlot,
                                LsShape::LoadPair, LsShape::Widths, LsShape::Scratchpad, LsShape::SameValue,
                                LsShape::OwnPageStore, LsShape::Misaligned, LsShape::IstatStore, LsShape::TwoBlocks,
                                LsShape::UseInDelaySlot, LsShape::BranchOnLoad, LsShape::NegativeWidths,
                                LsShape::UseAfterSlot, LsShape::LoadBeforeBranch, LsShape::NewValuePair,
                                LsShape::StoreThenBlocks, LsShape::PollThenBlocks})
    for (const uint32_t target : {0u, 41u, 333u}) {
        SCOPED_TRACE((int)shape);
        SCOPED_TRACE(target);
        constexpr uint32_t kPasses = 30;
        const auto emit = [&](Asm& a, uint32_t patch) {
            if (target)
                arm_counter0(a, target);
            ls_shape_loop(a, shape, kPasses, patch);
        };
        Asm probe(kCode);
        emit(probe, kCode);
        const uint32_t patch = shape == LsShape::OwnPageStore ? probe.at("patch") : kCode;
        const auto setup = [&] {
            poke(kData, 0x12345678u);
            poke(kData + 4, 0x9ABC8EF0u);
            poke(kData + 8, 0);
            Asm a(kCode);
            emit(a, patch);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
            gpu_init();
        };
        start_sr = target ? 0x401u : 0;
        const uint64_t blocks_before = interp::g_ls_blocks_run;
        const Outcome o = run_both(setup, kCode);
        const uint64_t blocks = interp::g_ls_blocks_run - blocks_before;
        // Undisturbed, each pass after the first runs its block through to
        // the transfer, except in the shapes whose blocks the word path takes.
        if (!target && shape != LsShape::Scratchpad && shape != LsShape::IstatStore &&
            shape != LsShape::UseInDelaySlot && shape != LsShape::BranchOnLoad)
            EXPECT_GE(blocks, kPasses - 2) << "blocks run through by the block path";
        EXPECT_EQ(o.pc, kStop);
        if (shape == LsShape::Misaligned) {
            if (!target) {
                EXPECT_EQ(o.irq_count, 1u) << "the address error";
                EXPECT_EQ(o.gpr[s6], kPasses - 1);
            }
            continue;  // the handler resumed at the stop
        }
        if (o.irq_count)
            continue;  // the handler resumed at the stop
        EXPECT_EQ(o.gpr[s6], kPasses);
        if (shape == LsShape::LoadPair)
            EXPECT_EQ(o.gpr[t5], kPasses * 0x12345678u);
        if (shape == LsShape::Widths)
            EXPECT_EQ(o.gpr[t5], kPasses * (0x56u + 0x12u + 0xFFFF8EF0u + 0x9ABCu));
        if (shape == LsShape::BranchOnLoad)
            EXPECT_EQ(o.gpr[t4], kPasses) << "the branch saw the register before the load";
        if (shape == LsShape::NegativeWidths)
            EXPECT_EQ(o.gpr[t5], kPasses * (0xFFFFFF9Au + 0x9Au + 0xFFFF8EF0u + 0x8EF0u + 0xFFFFFFF0u + 0xF0u +
                                            0xFFFF9ABCu + 0x9ABCu));
        if (shape == LsShape::UseAfterSlot) {
            EXPECT_EQ(o.gpr[t5], kPasses * (kPasses - 1) / 2) << "each pass loaded the count before it";
            EXPECT_EQ(o.gpr[s3], kPasses * (kPasses - 1)) << "the slot read its own registers";
        }
        if (shape == LsShape::LoadBeforeBranch)
            EXPECT_EQ(o.gpr[t5], kPasses * (kPasses + 1) / 2) << "the branch's slot saw each load";
        if (shape == LsShape::NewValuePair) {
            EXPECT_EQ(o.gpr[t5], kPasses * (kPasses + 1) / 2);
            EXPECT_EQ(o.gpr[s3], 16 * kPasses * (kPasses + 1) / 2);
        }
        if (shape == LsShape::OwnPageStore)
            EXPECT_EQ(o.gpr[t4], 1u) << "the stored word ran in the pass that stored it";
        if (shape == LsShape::StoreThenBlocks || shape == LsShape::PollThenBlocks)
            EXPECT_EQ(o.gpr[t4], kPasses) << "each pass ran the blocks after the stores";
    }
}

TEST_F(DevicePolls, InterruptAtEveryCycleOfLoadStoreBlocks)
{
    // Counter 0's interrupt rising at every cycle of a stretch of passes:
    // some charges of the blocks' words and transfers reach the service.
    for (const LsShape shape : {LsShape::GpustatThenGp0, LsShape::GpureadCopy, LsShape::HalfInBranchSlot,
                                LsShape::Widths, LsShape::TwoBlocks, LsShape::UseAfterSlot, LsShape::NewValuePair,
                                LsShape::StoreThenBlocks, LsShape::PollThenBlocks})
    for (uint32_t target = 150; target <= 260; ++target) {
        SCOPED_TRACE((int)shape);
        SCOPED_TRACE(target);
        const auto setup = [&] {
            poke(kData, 0x12345678u);
            poke(kData + 4, 0x9ABC8EF0u);
            poke(kData + 8, 0);
            Asm a(kCode);
            arm_counter0(a, target);
            ls_shape_loop(a, shape, 40);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
            gpu_init();
        };
        start_sr = 0x401u;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(o.irq_count, 1u);
    }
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
            psx_cycles_reset_for_boot();
            interrupts_init();
            dirty_ram_irq_ambient_resync_after_restore();
            i_stat = 0;
            i_mask = 0;
            timers_init();
            psx_icache_reset();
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
