// Idle-loop skipping: a real guest program gives the same machine with the
// skip off and on, and the detector's decisions on loops driven from here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/psx_irq_quiet.h"
#include "machine/psx_run_flags.h"
#include "vblank_machine.h"

extern "C" {
int __real_psx_selfcheck_enabled(void);
}

namespace {
int g_fake_selfcheck;
}  // namespace

extern "C" {
int __wrap_psx_selfcheck_enabled(void) { return g_fake_selfcheck || __real_psx_selfcheck_enabled(); }
}

namespace {

struct MachineImage {
    uint32_t gpr[32], pc, hi, lo, sr, cause, epc;
    uint64_t cycles;
    uint32_t i_stat, since_vblank;
    std::vector<uint8_t> ram, scratch;
};

MachineImage capture(const CPUState& cpu)
{
    MachineImage m{};
    psx_devices_service_to_now();  // the devices' view of time, brought up to the counter
    std::memcpy(m.gpr, cpu.gpr, sizeof m.gpr);
    m.pc = cpu.pc;
    m.hi = cpu.hi;
    m.lo = cpu.lo;
    m.sr = cpu.cop0[PSX_COP0_SR];
    m.cause = cpu.cop0[PSX_COP0_CAUSE];
    m.epc = cpu.cop0[PSX_COP0_EPC];
    m.cycles = psx_get_cycle_count();
    m.i_stat = i_stat;
    m.since_vblank = interrupts_get_cycles_since_vblank();
    m.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    m.scratch.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
    return m;
}

class IdleProgram : public ::testing::Test {
protected:
    void TearDown() override
    {
        vblank_machine::teardown();
        g_idle_skip_enabled = 0;
        g_idle_skip_ext = 0;
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        psx_idle_skip_set_host_writer(nullptr);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
    }
    // Runs the program to its end; skip 2 is the extended mode with the
    // memory loop as a counter site.
    MachineImage run(int skip, uint32_t frames)
    {
        g_idle_skip_enabled = 0;
        g_idle_skip_ext = 0;
        std::string why;
        EXPECT_TRUE(vblank_machine::boot(cpu, PSX_IDLE_GUEST_EXE, frames, 564480u, &why)) << why;
        const uint32_t site = vblank_machine::run_to_memory_loop_address(cpu);
        EXPECT_NE(site, 0u) << "the program did not publish its memory loop";
        g_idle_skip_enabled = skip ? 1 : 0;
        if (skip == 2) {
            g_idle_skip_ext = 1;
            psx_idle_skip_set_host_writer(psx_host_write_word);
            psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                            &g_guest_last_store_val);
            psx_idle_skip_set_store_counter_sites(&site, 1);
        }
        const uint64_t before = g_idle_skip_count;
        EXPECT_TRUE(vblank_machine::run(cpu, 50000000)) << "the program did not reach its end";
        skips = g_idle_skip_count - before;
        return capture(cpu);
    }
    static void expect_same(const MachineImage& on, const MachineImage& off)
    {
        for (int r = 0; r < 32; ++r)
            EXPECT_EQ(on.gpr[r], off.gpr[r]) << "register " << r;
        EXPECT_EQ(on.pc, off.pc);
        EXPECT_EQ(on.hi, off.hi);
        EXPECT_EQ(on.lo, off.lo);
        EXPECT_EQ(on.sr, off.sr);
        EXPECT_EQ(on.cause, off.cause);
        EXPECT_EQ(on.epc, off.epc);
        EXPECT_EQ(on.cycles, off.cycles);
        EXPECT_EQ(on.i_stat, off.i_stat);
        EXPECT_EQ(on.since_vblank, off.since_vblank);
        size_t first_diff = on.ram.size();
        for (size_t i = 0; i < on.ram.size(); ++i)
            if (on.ram[i] != off.ram[i]) {
                first_diff = i;
                break;
            }
        EXPECT_EQ(first_diff, on.ram.size()) << "RAM differs at 0x" << std::hex << first_diff;
        EXPECT_EQ(on.scratch, off.scratch);
    }
    CPUState cpu;
    uint64_t skips = 0;
};

constexpr uint32_t kFrames = 12;

TEST_F(IdleProgram, SkippingChangesNoRegisterRamOrCycle)
{
    const MachineImage off = run(0, kFrames);
    EXPECT_EQ(skips, 0u) << "skipped while off";
    // The program saw every frame it waited for.
    uint32_t vblanks;
    std::memcpy(&vblanks, &off.ram[(vblank_machine::kParam & 0x1FFFFF) + 8], 4);
    EXPECT_GE(vblanks, kFrames);

    const MachineImage on = run(1, kFrames);
    EXPECT_GT(skips, kFrames) << "the waits were not skipped";
    expect_same(on, off);
}

// Few enough frames that the program may end inside the dispatch that
// publishes its memory loop: it is not run again from its stop.
TEST_F(IdleProgram, AShortProgramEndsOnce)
{
    for (const uint32_t frames : {1u, 2u, 4u}) {
        SCOPED_TRACE(frames);
        const MachineImage off = run(0, frames);
        uint32_t vblanks;
        std::memcpy(&vblanks, &off.ram[(vblank_machine::kParam & 0x1FFFFF) + 8], 4);
        EXPECT_EQ(vblanks, frames) << "the VBlanks the program saw";
        const MachineImage on = run(1, frames);
        expect_same(on, off);
    }
}

TEST_F(IdleProgram, CountingDownMemoryInExtendedModeChangesNothingEither)
{
    const MachineImage off = run(0, kFrames);
    const MachineImage plain = run(1, kFrames);
    const uint64_t plain_skips = skips;
    const MachineImage ext = run(2, kFrames);
    EXPECT_GT(skips, plain_skips) << "the memory loop was not skipped";
    expect_same(plain, off);
    expect_same(ext, off);
}

// The followed run with the skip on (its loops whose note only restarts
// the watch kept in the run) against every instruction through the exact
// step: the same machine, the same skips and the same check counters.
TEST_F(IdleProgram, SkippingInTheFollowedRunMatchesThePlainStep)
{
    struct Counts {
        uint64_t skips, skip_cycles, entry, fast_none, fast_sr, maint;
    };
    auto counted = [&](bool plain, MachineImage* m) {
        dirty_ram_interp_set_plain_step(plain ? 1 : 0);
        const PsxIrqQuietState& q = g_psx_irq_quiet;
        const Counts c0{0, g_idle_skip_cycles, q.path_entry, q.path_fast_none, q.path_fast_sr, 0};
        *m = run(1, kFrames);
        dirty_ram_interp_set_plain_step(0);
        return Counts{skips,
                      g_idle_skip_cycles - c0.skip_cycles,
                      q.path_entry - c0.entry,
                      q.path_fast_none - c0.fast_none,
                      q.path_fast_sr - c0.fast_sr,
                      q.fast_maintenance};
    };
    MachineImage fast, plain;
    const Counts f = counted(false, &fast);
    const Counts p = counted(true, &plain);
    EXPECT_GT(f.skips, kFrames) << "the waits were not skipped";
    EXPECT_EQ(f.skips, p.skips);
    EXPECT_EQ(f.skip_cycles, p.skip_cycles);
    EXPECT_EQ(f.entry, p.entry);
    EXPECT_EQ(f.fast_none, p.fast_none);
    EXPECT_EQ(f.fast_sr, p.fast_sr);
    EXPECT_EQ(f.maint, p.maint);
    expect_same(fast, plain);
}

// ---- the detector, fed loops whose iterations are charged from here ----

constexpr uint32_t kLoopPc = 0x80104000u;
constexpr uint32_t kCounterWord = 0x80120000u;
constexpr uint32_t kIStat = 0x1F801070u;

enum class Extra { none, mmio_read, ram_store, counter_store, mmio_store };

struct LoopCase {
    const char* name;
    uint32_t quantum;
    uint32_t event_after_decision;  // VBlank this far past the sixth check
    uint32_t counter;               // t0 at the sixth check (0: no counter)
    Extra extra;
    bool ext_site;
    uint32_t want_iterations;  // skipped at the sixth check (0: none)
};

class IdleDetector : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override
    {
        std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
        char err[256] = {};
        ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
        saved_vblank_ = g_psx_vblank_cycles;
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
        interrupts_init();
        std::memset(&cpu, 0, sizeof cpu);
        g_idle_skip_enabled = 1;
        g_idle_skip_ext = 0;
        psx_idle_skip_set_host_writer(nullptr);
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
        psx_idle_skip_resync_after_restore();
    }
    void TearDown() override
    {
        g_psx_vblank_cycles = saved_vblank_;
        g_idle_skip_enabled = 0;
        g_idle_skip_ext = 0;
        g_psx_netplay_running = 0;
        g_fake_selfcheck = 0;
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        psx_idle_skip_set_host_writer(nullptr);
    }

    // One iteration: its work, its cycles, then the check at the loop head.
    void iterate(const LoopCase& c)
    {
        if (c.counter)
            --cpu.gpr[8];
        switch (c.extra) {
        case Extra::none: break;
        case Extra::mmio_read: (void)psx_read_word(kIStat); break;
        case Extra::ram_store: psx_write_word(kCounterWord + 4, 7); break;
        case Extra::counter_store: psx_write_word(kCounterWord, cpu.gpr[8]); break;
        case Extra::mmio_store: psx_write_word(kIStat, cpu.gpr[8]); break;
        }
        psx_advance_cycles(c.quantum);
        psx_idle_note_check(&cpu, kLoopPc);
    }

    CPUState cpu;
    uint32_t saved_vblank_ = 0;
};

TEST_P(IdleDetector, SkipsWholeIterationsUpToTheEvent)
{
    const LoopCase& c = GetParam();
    if (c.extra == Extra::counter_store || c.extra == Extra::mmio_store) {
        g_idle_skip_ext = 1;
        psx_idle_skip_set_host_writer(psx_host_write_word);
        psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    }
    if (c.ext_site) {
        const uint32_t sites[1] = {kLoopPc};
        psx_idle_skip_set_store_counter_sites(sites, 1);
    }
    const uint64_t decision = 6ull * c.quantum;
    g_psx_vblank_cycles = (uint32_t)(decision + c.event_after_decision);
    cpu.gpr[8] = c.counter ? c.counter + 6 : 0;
    psx_write_word(kCounterWord, cpu.gpr[8]);
    const uint64_t skips = g_idle_skip_count;

    for (int i = 0; i < 5; ++i)
        iterate(c);
    ASSERT_EQ(g_idle_skip_count, skips) << "skipped before four equal iterations";
    iterate(c);

    const uint32_t n = c.want_iterations;
    EXPECT_EQ(g_idle_skip_count - skips, n ? 1u : 0u);
    EXPECT_EQ(psx_get_cycle_count(), decision + (uint64_t)n * c.quantum);
    if (c.counter) {
        EXPECT_EQ(cpu.gpr[8], c.counter - n);
    }
    if (c.extra == Extra::counter_store) {
        EXPECT_EQ(psx_read_word(kCounterWord), c.counter - n) << "the counter word lags the register";
    }
    if (n && !c.counter) {
        // Enough iterations to reach the event, not one more.
        EXPECT_NE(i_stat & 1u, 0u) << "the skip stopped short of the VBlank";
        EXPECT_LT((uint64_t)n * c.quantum - c.event_after_decision, c.quantum);
        EXPECT_EQ(g_idle_skip_last_pc, kLoopPc);
        EXPECT_EQ(g_idle_skip_last_quantum, c.quantum);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, IdleDetector,
    ::testing::Values(
        LoopCase{"flag_poll_to_event", 20, 1000, 0, Extra::none, false, 50},
        LoopCase{"flag_poll_past_event", 20, 1010, 0, Extra::none, false, 51},
        LoopCase{"counter_caps_the_skip", 20, 1000, 10, Extra::none, false, 9},
        LoopCase{"counter_longer_than_wait", 20, 100, 50, Extra::none, false, 5},
        LoopCase{"event_too_far", 40, 2000000, 0, Extra::none, false, 0},
        LoopCase{"event_within_one_iteration", 20, 15, 0, Extra::none, false, 0},
        LoopCase{"quantum_over_limit", 32769, 600000, 0, Extra::none, false, 0},
        LoopCase{"quantum_at_limit", 32768, 600000, 0, Extra::none, false, 19},
        LoopCase{"reads_a_device", 20, 1000, 0, Extra::mmio_read, false, 0},
        LoopCase{"stores_outside_extended_mode", 20, 1000, 0, Extra::ram_store, false, 0},
        LoopCase{"memory_counter_at_site", 20, 1000, 10, Extra::counter_store, true, 9},
        LoopCase{"memory_counter_not_a_site", 20, 1000, 10, Extra::counter_store, false, 0},
        LoopCase{"counter_stored_to_a_device", 20, 1000, 10, Extra::mmio_store, true, 0}),
    [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

class IdleGuards : public IdleDetector {};

TEST_F(IdleGuards, NetplayAndSelfCheckTurnItOff)
{
    const LoopCase c{"poll", 20, 1000, 0, Extra::none, false, 0};
    for (int which = 0; which < 2; ++which) {
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_idle_skip_resync_after_restore();
        g_psx_vblank_cycles = 6 * 20 + 1000;
        g_psx_netplay_running = which == 0;
        g_fake_selfcheck = which == 1;
        EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
        const uint64_t skips = g_idle_skip_count;
        for (int i = 0; i < 8; ++i)
            iterate(c);
        EXPECT_EQ(g_idle_skip_count, skips) << (which ? "self-check" : "netplay");
    }
}

TEST_F(IdleGuards, ARestoreStartsTheProofAgain)
{
    const LoopCase c{"poll", 20, 1000, 0, Extra::none, false, 0};
    g_psx_vblank_cycles = 8 * 20 + 1000;
    const uint64_t skips = g_idle_skip_count;
    for (int i = 0; i < 5; ++i)
        iterate(c);
    psx_idle_skip_resync_after_restore();
    iterate(c);
    iterate(c);
    EXPECT_EQ(g_idle_skip_count, skips) << "iterations from before the load counted";
}

TEST_F(IdleGuards, ACheckAtAnotherPcRestartsTheProof)
{
    // A check at another PC in between restarts the proof.
    g_psx_vblank_cycles = 10 * 20 + 1000;
    const uint64_t skips = g_idle_skip_count;
    for (int i = 0; i < 8; ++i) {
        psx_advance_cycles(20);
        psx_idle_note_check(&cpu, (i & 1) ? kLoopPc : kLoopPc + 0x40);
    }
    EXPECT_EQ(g_idle_skip_count, skips);
}

}  // namespace
