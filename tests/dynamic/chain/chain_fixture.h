// The chain tests' machine: runs a piece of guest code through the exact
// step and through the block path and gathers everything either may change,
// so every test can ask that both end alike.
#pragma once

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

namespace chain_test {

using namespace interp_test;
using namespace mips;

inline constexpr uint32_t kPageB = kCode + 0x1000u;  // a second code page
inline constexpr uint32_t kRomCode = 0xBFC01000u;
inline constexpr uint32_t kIoBase = 0x1F80u;  // lui of the I/O ports

// Root counter 0 set to raise its interrupt at target and the line
// unmasked, through t5 and t6 (t6 left at the I/O ports' base).
inline void arm_counter0(Asm& a, uint32_t target)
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

inline int g_override_calls;
// Stands for the guest function at kPageB: v0 = a0 * 3.
inline int triple_override(CPUState* cpu)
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
    // The instruction count and the clock (from the start) at each debug poll.
    std::vector<std::pair<uint64_t, uint64_t>> polls;
};

inline std::vector<std::pair<uint64_t, uint64_t>>* g_polls;
inline uint64_t g_polls_insns0, g_polls_cycles0;
inline void note_poll()
{
    if (g_polls)
        g_polls->push_back({g_dirty_ram_insns_run - g_polls_insns0, psx_get_cycle_count() - g_polls_cycles0});
}

// A hash of the counters an access or a service request bumps.
inline uint64_t request_hash()
{
    uint64_t h = 1469598103934665603ull;
    for (uint64_t v : psx_hr_service_requests)
        h = (h ^ v) * 1099511628211ull;
    return h;
}

inline uint64_t bus_access_hash()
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
        interp_test::reset_run_devices();
        interp_test::reset_run_absorb(cpu);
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
        g_polls = &o.polls;
        g_polls_insns0 = insns;
        g_polls_cycles0 = cycles;
        interp_set_debug_poll(note_poll);
        if (trampoline) {
            // The whole machine's way in: the trampoline's turns counted.
            const uint64_t seq = g_disp_tail_seq;
            cpu.pc = entry;
            psx_dispatch_impl(&cpu, entry, stop);
            o.dispatches = (int)(g_disp_tail_seq - seq);
        } else {
            o.dispatches = run(entry, stop, max_dispatches);
        }
        interp_set_debug_poll(nullptr);
        g_polls = nullptr;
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
        EXPECT_EQ(plain.polls, fast.polls) << "debug polls (instruction count, clock)";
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

// ROM code: straight words, a loop inside the ROM page, then a jump to RAM.
inline std::vector<uint8_t> rom_with_code(uint32_t at, const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> img = patterned_bios();
    std::memcpy(&img[(at & 0x7FFFFu)], words.data(), 4 * words.size());
    return img;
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

}  // namespace chain_test
