// Stores into device registers from interpreted guest code: the block path
// hands them to the register decoder directly, and must leave everything
// exactly as the exact step leaves it (registers, clock, counts, every
// device's state, the bus and service counters, the traces).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "controllers/sio.h"
#include "gpu/gpu.h"
#include "interp_fixture.h"
#include "machine/dirty_ram.h"
#include "bus/dma.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq_quiet.h"
#include "machine/psx_mem_timing.h"
#include "media/cdrom.h"
#include "media/cdrom_diag.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"

namespace {

using namespace interp_test;

// XORs in each byte and then multiplies, so the order of the bytes matters as well as their
// values. Passing an earlier result as h continues that hash over more data, which is how run_path
// folds trace entries into one number. An empty range returns h as it came.
uint64_t fnv(const void* p, size_t n, uint64_t h = 1469598103934665603ull)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// A file that cannot be opened gives an empty vector rather than an error; SetUp's size check is
// what reports it. Bytes past the last whole word are dropped: 163 bytes make 40 words, which that
// check still refuses.
std::vector<uint32_t> guest_words()
{
    std::ifstream f(PSX_IO_STORES_BIN, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Everything the two runs are compared by. Running counters are held as the difference over the
// run, and large state as a hash, so a mismatch tells which part differs but not where in it.
struct Outcome {
    int dispatches;
    uint32_t gpr[32];
    uint32_t pc, i_stat, i_mask, last_store_pc, last_store_addr, last_store_val, irq_count, irq_epc;
    uint64_t cycles, insns, blocks, evidence, ram;
    DirtyRamLoadDelay ld;
    // Counters: I/O accesses, open-bus writes, guest stores, device
    // services, requests by reason, deadlines by source, bus accesses by
    // kind, region and width, quiet and full interrupt checks.
    uint64_t io, openbus, stores, services, requests, deadlines, bus, quiet, full_checks;
    // Devices: VRAM, GPUSTAT and GP0 words taken; the SPU, DMA and root
    // counter states; the drive trace; the interrupt mask's trace.
    uint64_t vram, gpustat, gp0_words, spu, dma, timers, cd_trace, imask_trace;
};

// One parameter set, filled by position in kCases, so the order of the fields matters. The name
// becomes part of the test's name and must be unique and made of characters GoogleTest accepts
// there.
struct Case {
    const char* name;
    uint32_t passes;
    uint32_t sr;          // interrupts on: the recording handler takes them
    int track_last_store;  // a watcher the direct path must leave to the bus
};

class IoStores : public InterpMachine, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        activate_interpreted_backend();
        code_ = guest_words();
        ASSERT_GT(code_.size(), 40u) << PSX_IO_STORES_BIN;
    }
    void TearDown() override
    {
        g_psx_track_last_store = 0;
        cdrom_init(nullptr);
        InterpMachine::TearDown();
    }

    // Resets the machine, notes the counters that are not reset, runs the guest program once, then
    // collects the Outcome. Both runs of a test share one process, so state left out of the reset
    // would carry from the first run into the second and look like a difference between the paths.
    Outcome run_path(bool plain)
    {
        const Case& c = GetParam();
        // Must come before the load, which would otherwise be wiped; it covers 2048 words, so
        // nothing of an earlier run remains around the program.
        for (uint32_t off = 0; off < 0x2000; off += 4)
            poke(kCode + off, mips::NOP);
        // The final check wants a nonzero word at kData + 0x3C; clearing the area first makes that
        // word proof that this run wrote it.
        for (uint32_t off = 0; off < 0x100; off += 4)
            poke(kData + off, 0);
        load(kCode, code_);
        install_vector_stub(kHandler);
        install_recording_handler(kHandler);
        // The stack pointer and the pass count in a0 have to be set after this clear.
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[mips::sp] = kStackTop;
        cpu.gpr[mips::a0] = c.passes;
        cpu.cop0[PSX_COP0_SR] = c.sr;
        cpu.cop0[PSX_COP0_CAUSE] = 0;
        psx_cycles_reset_for_boot();
        interrupts_init();
        dirty_ram_irq_ambient_resync_after_restore();
        i_stat = 0;
        i_mask = 0;
        dma_init();
        mdec_init();
        timers_init();
        sio_init();
        spu_init();
        cdrom_init(nullptr);
        gpu_init();
        psx_icache_reset();
        interp_test::reset_run_absorb(cpu);
        // These tables are hashed whole after the run, with no earlier value to subtract, so they
        // have to start at zero.
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(psx_hr_service_requests, 0, sizeof(uint64_t) * PSX_HR_REQUEST_COUNT);
        std::memset(psx_hr_service_deadlines, 0, sizeof(uint64_t) * PSX_HR_DEADLINE_COUNT);
        std::memset(&g_psx_memory_width_stats.helper_access, 0, sizeof g_psx_memory_width_stats.helper_access);
        g_psx_track_last_store = c.track_last_store;
        // A start value that is the same for both runs, so a tracker that one path updates and the
        // other leaves alone shows up in the comparison.
        g_guest_last_store_addr = 0xFFFFFFFFu;
        g_guest_last_store_val = 0;
        g_debug_last_store_pc = 0;
        dirty_ram_interp_set_plain_step(plain ? 1 : 0);

        // Taken after all the resets, so that work done by the init calls is not counted as the
        // program's.
        const uint64_t cycles = psx_get_cycle_count(), insns = g_dirty_ram_insns_run, blocks = g_dirty_ram_blocks_run;
        const uint64_t io = g_mmio_access_count, openbus = g_io_openbus_writes, stores = g_guest_store_count;
        const uint64_t services = psx_device_service_calls, full = psx_interrupt_total_checks();
        // A copy, not a reference: the global counts on during the run and the old values are
        // needed for the subtraction.
        const PsxIrqQuietState q = g_psx_irq_quiet;
        const CDROMTraceEntry* ring = nullptr;
        const uint64_t cd_from = cdrom_debug_get_trace(&ring);
        const uint64_t gp0_from = gpu_get_gp0_count();
        int imask_from = 0;
        (void)memory_get_imask_trace(nullptr, &imask_from);

        Outcome o{};
        o.dispatches = run(kCode, kStop, 1 << 16);
        dirty_ram_interp_set_plain_step(0);
        g_psx_track_last_store = 0;
        // From here to the device catch-up, values are read just as the run left them.
        std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
        o.pc = cpu.pc;
        o.i_stat = i_stat;
        o.i_mask = i_mask;
        o.last_store_pc = g_debug_last_store_pc;
        o.last_store_addr = g_guest_last_store_addr;
        o.last_store_val = g_guest_last_store_val;
        o.irq_count = rec(REC_COUNT);
        o.irq_epc = rec(REC_EPC);
        o.cycles = psx_get_cycle_count() - cycles;
        o.insns = g_dirty_ram_insns_run - insns;
        o.blocks = g_dirty_ram_blocks_run - blocks;
        o.evidence = fnv(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
        o.ram = fnv(g_psx_ram, g_psx_ram_size);
        dirty_ram_ld_delay_save(&o.ld);
        // Without this the memcmp of the pending load would fail on the counter alone.
        o.ld.seq = 0;  // the step counter runs on across runs
        o.io = g_mmio_access_count - io;
        o.openbus = g_io_openbus_writes - openbus;
        o.stores = g_guest_store_count - stores;
        o.services = psx_device_service_calls - services;
        o.requests = fnv(psx_hr_service_requests, sizeof(uint64_t) * PSX_HR_REQUEST_COUNT);
        o.deadlines = fnv(psx_hr_service_deadlines, sizeof(uint64_t) * PSX_HR_DEADLINE_COUNT);
        o.bus = fnv(&g_psx_memory_width_stats.helper_access, sizeof g_psx_memory_width_stats.helper_access);
        const PsxIrqQuietState& qn = g_psx_irq_quiet;
        // Only these three counts are compared; hashing the whole structure would bring in its
        // absolute values too.
        const uint64_t d[3] = {qn.path_entry - q.path_entry, qn.path_fast_none - q.path_fast_none,
                               qn.path_fast_sr - q.path_fast_sr};
        o.quiet = fnv(d, sizeof d);
        o.full_checks = psx_interrupt_total_checks() - full;
        // Kept below the counter reads, because this call is the test's own and could otherwise
        // add to the service counts or change the interrupt state.
        psx_devices_service_to_now();  // the devices brought to the end before they are read
        o.vram = fnv(gpu_get_vram(), gpu_get_vram_bytes());
        o.gpustat = gpu_read_gpustat();
        o.gp0_words = gpu_get_gp0_count() - gp0_from;
        std::vector<uint8_t> snap(spu_snapshot_bytes());
        spu_snapshot_write(snap.data());
        o.spu = fnv(snap.data(), snap.size());
        // The buffer is reused, so assign both resizes it and clears the bytes of the previous
        // snapshot.
        snap.assign(dma_snapshot_bytes(), 0);
        dma_snapshot_write(snap.data());
        o.dma = fnv(snap.data(), snap.size());
        snap.assign(timers_snapshot_bytes(), 0);
        EXPECT_TRUE(timers_snapshot_write(snap.data(), (uint32_t)snap.size()));
        o.timers = fnv(snap.data(), snap.size());
        const uint64_t cd_to = cdrom_debug_get_trace(&ring);
        // The number of entries seeds the hash, so traces of different length start apart, and a
        // run without entries gives 0.
        o.cd_trace = cd_to - cd_from;
        for (uint64_t i = cd_from; i < cd_to; ++i)
            o.cd_trace = fnv(&ring[i % kCdTraceEntries], sizeof *ring, o.cd_trace);
        int imask_idx = 0, imask_to = 0;
        // Positions count on while the entries sit in a ring of 4096: position 4100 is read from
        // slot 4.
        const ImaskTraceEntry* it = memory_get_imask_trace(&imask_idx, &imask_to);
        o.imask_trace = (uint64_t)(imask_to - imask_from);
        for (int i = imask_from; i < imask_to; ++i)
            o.imask_trace = fnv(&it[i % 4096], sizeof *it, o.imask_trace);
        return o;
    }

    std::vector<uint32_t> code_;
};

// The exact step is the reference. Most checks are EXPECTs so that one failing case lists each
// differing part; only a run that dispatched nothing stops the test, since comparing two idle
// machines proves nothing.
TEST_P(IoStores, BlockPathEndsAsTheExactStep)
{
    const Outcome plain = run_path(true);
    const Outcome fast = run_path(false);
    ASSERT_GT(plain.dispatches, 0);
    EXPECT_EQ(plain.dispatches, fast.dispatches);
    EXPECT_EQ(std::memcmp(plain.gpr, fast.gpr, sizeof plain.gpr), 0) << "registers";
    EXPECT_EQ(plain.pc, fast.pc);
    EXPECT_EQ(plain.cycles, fast.cycles);
    EXPECT_EQ(plain.insns, fast.insns);
    EXPECT_EQ(plain.blocks, fast.blocks);
    EXPECT_EQ(std::memcmp(&plain.ld, &fast.ld, sizeof plain.ld), 0) << "pending load";
    EXPECT_EQ(plain.evidence, fast.evidence) << "executed-code evidence";
    EXPECT_EQ(plain.ram, fast.ram) << "RAM (the ordering table)";
    EXPECT_EQ(plain.irq_count, fast.irq_count) << "interrupts taken";
    EXPECT_EQ(plain.irq_epc, fast.irq_epc);
    EXPECT_EQ(plain.i_stat, fast.i_stat);
    EXPECT_EQ(plain.i_mask, fast.i_mask);
    EXPECT_EQ(plain.last_store_pc, fast.last_store_pc);
    EXPECT_EQ(plain.last_store_addr, fast.last_store_addr) << "last-store tracker";
    EXPECT_EQ(plain.last_store_val, fast.last_store_val);
    EXPECT_EQ(plain.io, fast.io) << "I/O accesses";
    EXPECT_EQ(plain.openbus, fast.openbus) << "open-bus writes";
    EXPECT_EQ(plain.stores, fast.stores) << "guest stores";
    EXPECT_EQ(plain.services, fast.services) << "device services";
    EXPECT_EQ(plain.requests, fast.requests) << "service requests by reason";
    EXPECT_EQ(plain.deadlines, fast.deadlines) << "service deadlines by source";
    EXPECT_EQ(plain.bus, fast.bus) << "bus accesses by kind, region and width";
    EXPECT_EQ(plain.quiet, fast.quiet) << "quiet interrupt checks";
    EXPECT_EQ(plain.full_checks, fast.full_checks) << "full interrupt checks";
    EXPECT_EQ(plain.vram, fast.vram) << "VRAM";
    EXPECT_EQ(plain.gpustat, fast.gpustat);
    EXPECT_EQ(plain.gp0_words, fast.gp0_words);
    EXPECT_EQ(plain.spu, fast.spu) << "SPU";
    EXPECT_EQ(plain.dma, fast.dma) << "DMA";
    EXPECT_EQ(plain.timers, fast.timers) << "root counters";
    EXPECT_EQ(plain.cd_trace, fast.cd_trace) << "drive trace";
    EXPECT_EQ(plain.imask_trace, fast.imask_trace) << "I_MASK trace";
    // The program did what it is for: VRAM filled, the table cleared, the
    // stores counted.
    EXPECT_GT(plain.gp0_words, 0u);
    EXPECT_NE(peek(kData + 0x3C), 0u);
    // A lower bound that grows with the passes: 300 passes need at least 9000 stores. Checking the
    // reference run is enough, as the fast run was compared with it above.
    EXPECT_GE(plain.stores, 30u * GetParam().passes);
    // Equal counts of zero would pass the comparison, so cases with interrupts on must also show
    // that one was taken.
    if (GetParam().sr) {
        EXPECT_GT(plain.irq_count, 0u);
    }
}

const Case kCases[] = {
    {"OnePass", 1, 0, 0},
    {"ManyPasses", 300, 0, 0},
    {"InterruptsTaken", 300, 0x401u, 0},
    {"LastStoreTracked", 40, 0, 1},
    {"TrackedWithInterrupts", 120, 0x401u, 1},
};

// The generator names each instance after its case, as in
// Stores/IoStores.BlockPathEndsAsTheExactStep/OnePass, instead of by index.
INSTANTIATE_TEST_SUITE_P(Stores, IoStores, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
