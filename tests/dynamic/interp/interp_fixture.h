#pragma once
// A booted guest machine for interpreter tests: RAM and I/O reset, clock at
// scale 1, SR in kernel mode with the boot vectors off (exceptions go to
// 0x80000080), no load pending. Code is written into RAM as words.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_fntrace.h"
#include "mips_asm.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_irq.h"
#include "psx_memory.h"
#include "bus/psx_mmio.h"
#include "machine/psx_icache.h"
#include "media/timers.h"

namespace interp_test {

constexpr uint32_t kCode = 0x80100000u;     // hand sequences
constexpr uint32_t kData = 0x80120000u;     // their data
constexpr uint32_t kStop = 0x80180000u;     // where a sequence ends (never executed)
constexpr uint32_t kVector = 0x80000080u;   // general exception vector (BEV clear)
constexpr uint32_t kRecord = 0x80000F00u;   // what the recording handler writes
constexpr uint32_t kHandler = 0x80110000u;  // a handler reached through the vector stub
constexpr uint32_t kStackTop = 0x801FFF00u;

// The clock, the interrupt controller (none pending or masked in), the
// timers and the i-cache as a run starts, so that two runs compared meet
// the same service plan and the same entry poll.
inline void reset_run_devices()
{
    psx_cycles_reset_for_boot();
    interrupts_init();  // also the delivery cooldown a run before left
    dirty_ram_irq_ambient_resync_after_restore();
    i_stat = 0;
    i_mask = 0;
    timers_init();
    psx_icache_reset();
}

// The load-delay absorption as a run starts.
inline void reset_run_absorb(CPUState& cpu)
{
    std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
    cpu.read_absorb_which = 0;
    cpu.read_fudge = 32;
    cpu.ld_which_t = 32;
    cpu.ld_absorb = 0;
}

// Words the recording handler leaves at kRecord.
enum RecordSlot : uint32_t {
    REC_CAUSE = 0x00,
    REC_EPC = 0x04,
    REC_BADVADDR = 0x08,
    REC_COUNT = 0x0C,
    REC_SR = 0x10,
    REC_T0 = 0x14,
    REC_RESUME = 0x18,  // set by the test: where the handler returns (0: EPC + 4)
    REC_CAUSE_LOG = 0x40,  // Cause of entry n (1, 2, ...) at REC_CAUSE_LOG + 4 * n
};

// The interpreted instructions the exit line reports, from the start.
inline uint64_t interpreted_count()
{
    uint64_t n = 0;
    psx_execution_counts(nullptr, &n, nullptr);
    return n;
}

inline std::vector<uint8_t> patterned_bios()
{
    std::vector<uint8_t> img(PSX_BIOS_SIZE);
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) {
        const uint32_t v = 0xBFC00000u + i;
        std::memcpy(&img[i], &v, 4);
    }
    return img;
}

class InterpMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto img = patterned_bios();
        char err[256] = {};
        ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
        psx_cpu_state_reset(&cpu);
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        memory_set_cache_ctrl(0);
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        interrupts_init();  // also clears the delivery cooldown a previous test left
        cpu.cop0[PSX_COP0_SR] = 0;
        cpu.gpr[mips::sp] = kStackTop;
        // A slot restored from a state survives one discard; drop it fully.
        dirty_ram_ld_delay_discard();
        dirty_ram_ld_delay_discard();
        g_unsupported_seen = 0;
    }
    void TearDown() override
    {
        dirty_ram_ld_delay_discard();
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
        psx_ram_reset_size_request();
    }

    static void poke(uint32_t addr, uint32_t v) { psx_write_word_raw(addr, v); }
    static uint32_t peek(uint32_t addr) { return psx_read_word_raw(addr); }
    static void load(uint32_t addr, const std::vector<uint32_t>& words)
    {
        for (size_t i = 0; i < words.size(); ++i)
            poke(addr + 4 * (uint32_t)i, words[i]);
    }
    static void load(mips::Asm& a) { load(a.base(), a.words()); }

    // Runs from entry with direct dispatches until pc reaches stop.
    // Returns the number of dispatches, or -1 when a dispatch refused its
    // first instruction, -2 when it left pc at 0, -3 when it never stopped.
    int run(uint32_t entry, uint32_t stop = kStop, int max_dispatches = 256)
    {
        cpu.pc = entry;
        for (int n = 1; n <= max_dispatches; ++n) {
            if (dirty_ram_dispatch(&cpu, cpu.pc, stop) == 0)
                return -1;
            if (cpu.pc == stop)
                return n;
            if (cpu.pc == 0)
                return -2;
        }
        return -3;
    }

    // The interpreted backend over the patterned image, so that the
    // trampoline reaches the interpreter for every address.
    static void activate_interpreted_backend()
    {
        static const std::vector<uint8_t> img = patterned_bios();
        const PsxBiosBackend* b = psx_bios_interp_backend_for_image(img.data(), img.size(), 0, "INTERP-TEST");
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(psx_bios_activate(b), 1);
    }

    // A recording handler: stores Cause, EPC, BadVaddr, SR and t0 at
    // kRecord, counts entries, logs each entry's Cause, acknowledges every
    // interrupt (I_STAT and the software bits of Cause), then returns with
    // RFE to the address in REC_RESUME (when 0: EPC for an interrupt, EPC + 4
    // for anything else), or, with
    // through_sentinel, to the exception-return address 0x80000048 (how a
    // handler run to completion by the runtime ends). Only k0 and k1 change.
    static void install_recording_handler(uint32_t at = kVector, bool through_sentinel = false)
    {
        using namespace mips;
        Asm h(at);
        h.w(lui(k1, 0x8000))
            .w(mfc0(k0, 13)).nop().w(sw(k0, 0x0F00 + REC_CAUSE, k1))
            .w(mfc0(k0, 14)).nop().w(sw(k0, 0x0F00 + REC_EPC, k1))
            .w(mfc0(k0, 8)).nop().w(sw(k0, 0x0F00 + REC_BADVADDR, k1))
            .w(mfc0(k0, 12)).nop().w(sw(k0, 0x0F00 + REC_SR, k1))
            .w(sw(t0, 0x0F00 + REC_T0, k1))
            .w(lw(k0, 0x0F00 + REC_COUNT, k1)).nop()
            .w(addiu(k0, k0, 1)).w(sw(k0, 0x0F00 + REC_COUNT, k1))
            .w(sll(k0, k0, 2)).w(addu(k1, k1, k0))
            .w(mfc0(k0, 13)).nop().w(sw(k0, 0x0F00 + REC_CAUSE_LOG, k1))
            .w(lui(k1, 0x1F80)).w(sw(zero, 0x1070, k1))
            .w(mtc0(zero, 13))
            .w(lui(k1, 0x8000));
        if (through_sentinel) {
            h.w(lui(k0, 0x8000)).w(ori(k0, k0, 0x48));
        } else {
            // Interrupts return to EPC, everything else past the cause.
            h.w(lw(k0, 0x0F00 + REC_RESUME, k1)).nop()
                .bne(k0, zero, "go").nop()
                .w(mfc0(k0, 14)).nop()
                .w(mfc0(k1, 13)).nop()
                .w(andi(k1, k1, 0x7C))
                .beq(k1, zero, "go").nop()
                .w(addiu(k0, k0, 4));
        }
        h.label("go").w(jr(k0)).w(rfe());
        load(h);
        for (uint32_t off = 0; off < 0x80; off += 4)
            poke(kRecord + off, 0);
    }

    // The vector as a BIOS lays it out: lui k0, hi / addiu k0, k0, lo /
    // jr k0 / nop, jumping to a handler elsewhere in RAM.
    static void install_vector_stub(uint32_t handler)
    {
        using namespace mips;
        const uint32_t hi = (handler + 0x8000u) >> 16;
        load(kVector, {lui(k0, hi), addiu(k0, k0, (int32_t)(int16_t)(handler & 0xFFFFu)), jr(k0), NOP});
    }
    static uint32_t rec(RecordSlot s) { return peek(kRecord + s); }
    static uint32_t cause_of_entry(uint32_t n) { return peek(kRecord + REC_CAUSE_LOG + 4 * n); }

    CPUState cpu;
};

}  // namespace interp_test
