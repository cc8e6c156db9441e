#pragma once
// A booted guest machine with a mini test kernel: the exception vector
// stub at 0x80000080 (assembled by the cross toolchain), a BIOS thread
// table of 192-byte TCBs, and an interrupt handler written as a translated
// function that logs what it saw, acknowledges I_STAT and returns with RFE.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "debug/debug_server_hooks.h"
#include "fixtures/irq_bios_table.h"
#include "gpu/gpu_vblank.h"
#include "guest_elf.h"
#include "psx_bios_registry.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_irq_check.h"
#include "psx_memory.h"
#include "bus/psx_mmio.h"
#include "psx_scheduler.h"
#include "machine/psx_threads.h"
#include "wraps.h"

constexpr uint32_t PCB = 0x80007000u;
constexpr uint32_t TCBS = 0x80007100u;
constexpr uint32_t I_STAT = 0x1F801070u;
constexpr uint32_t I_MASK = 0x1F801074u;
constexpr uint32_t SR_IEC = 0x1u;
constexpr uint32_t SR_IM2 = 0x400u;
constexpr uint32_t SR_BEV = 0x400000u;

inline uint32_t tcb_addr(int i) { return TCBS + PSX_TCB_SIZE * (uint32_t)i; }
inline uint32_t tcb_reg(int i, int r) { return tcb_addr(i) + PSX_TCB_REGS + 4u * (uint32_t)r; }
inline uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0xFu) << 2); }
inline uint32_t sr_pop(uint32_t sr) { return (sr & ~0xFu) | ((sr >> 2) & 0xFu); }

inline const GuestElf& guest_elf()
{
    static const GuestElf elf(PSX_IRQ_GUEST_ELF);
    return elf;
}

// ---- the test kernel's interrupt handler ----

struct HandlerEntry {
    uint32_t epc, cause, sr, k0, istat, nest, tcb;
    int reason;
};
inline HandlerEntry g_handler_log[64];
inline int g_handler_count;
inline uint32_t g_handler_ack = 0x7FFu;     // I_STAT bits the handler acknowledges
inline GuestFn g_handler_body;              // runs after the acknowledge, before RFE
inline CPUState* g_test_cpu;

// The kernel's exception return: pop the KU/IE stack, RFE, check, jump to k0.
inline void rfe_return(CPUState* cpu, uint32_t to)
{
    cpu->cop0[PSX_COP0_SR] = sr_pop(cpu->cop0[PSX_COP0_SR]);
    psx_rfe_mark_escape(cpu);
    cpu->gpr[26] = to;
    psx_check_interrupts_at(cpu, to);
    cpu->pc = to;
}

inline void log_handler_entry(CPUState* cpu)
{
    if (g_handler_count < 64)
        g_handler_log[g_handler_count] = {cpu->cop0[PSX_COP0_EPC], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_SR],
                                          cpu->gpr[26], i_stat, (uint32_t)psx_exception_nest_depth(),
                                          psx_current_tcb_ptr(cpu), g_exc_escape_reason};
    ++g_handler_count;
}

inline void std_handler(CPUState* cpu)
{
    log_handler_entry(cpu);
    // The handler uses registers of its own; the exit puts the thread's back.
    cpu->gpr[8] = 0xDEAD0008u;
    cpu->gpr[2] = 0xDEAD0002u;
    const uint32_t ack = i_stat & g_handler_ack;
    if (ack)
        cpu->write_word(I_STAT, ~ack);
    if (g_handler_body)
        g_handler_body(cpu);
    rfe_return(cpu, cpu->cop0[PSX_COP0_EPC]);
}

class IrqTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests that need a fresh process for an environment switch ask for
        // "threadsafe" themselves.
        GTEST_FLAG_SET(death_test_style, "fast");
        char tmpl[] = "/tmp/psx-irq-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // A re-executed death-test child leaves through exit, not TearDown.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty())
            remove_at_exit(dir_);
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);

        psx_mod_set_main_ram_8mb(0);
        std::vector<uint8_t> img(PSX_BIOS_SIZE);
        for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) {
            const uint32_t v = 0xBFC00000u + i;
            for (int b = 0; b < 4; ++b)
                img[i + b] = (uint8_t)(v >> (8 * b));
        }
        char err[256] = {};
        ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
        psx_cpu_state_reset(&cpu);
        cpu.cop0[PSX_COP0_SR] = 0;
        cpu.gpr[29] = 0x801FFF00u;
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        memory_set_cache_ctrl(0);
        debug_server_set_cpu(&cpu);
        g_test_cpu = &cpu;

        saved_vblank_cycles_ = g_psx_vblank_cycles;
        g_psx_vblank_cycles = 564480;
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        psx_hle_scheduler_set_default(1);
        ASSERT_EQ(psx_bios_activate(&g_irq_test_backend), 1);
        psx_scheduler_set_return_tcb(0);
        psx_scheduler_top_level_resume_clear();
        psx_clear_return_to_lobby();

        irq_table_reset();
        wraps_reset();
        // The debug server's poll reaches the check as the session wires it.
        PsxIrqCheckHooks hooks = {};
        hooks.debug_poll = debug_server_poll;
        psx_irq_check_set_hooks(&hooks);
        g_handler_count = 0;
        g_handler_ack = 0x7FFu;
        g_handler_body = nullptr;
        g_slot[SLOT_HANDLER] = std_handler;
        g_slot[SLOT_ROM_HANDLER] = std_handler;
        install_vector_stub();
    }

    void TearDown() override
    {
        psx_host_threads_reset();
        psx_irq_check_set_hooks(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
        debug_server_set_cpu(nullptr);
        g_psx_vblank_cycles = saved_vblank_cycles_;
        psx_ram_reset_size_request();
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }

    void install_vector_stub()
    {
        const std::vector<uint32_t> stub = guest_elf().words_between("irq_vector_stub", "irq_vector_stub_end");
        ASSERT_EQ(stub.size(), 4u) << "the guest kernel program was not found: " << PSX_IRQ_GUEST_ELF;
        for (size_t i = 0; i < stub.size(); ++i)
            psx_write_word(0x80000080u + 4 * (uint32_t)i, stub[i]);
    }

    // n TCBs; the first `in_use` are in use (0x4000), the rest free.
    void install_threads(int n, int in_use, int current = 0)
    {
        psx_write_word(0x108, PCB);
        psx_write_word(0x110, TCBS);
        psx_write_word(0x114, PSX_TCB_SIZE * (uint32_t)n);
        for (int i = 0; i < n; ++i)
            psx_write_word(tcb_addr(i), i < in_use ? PSX_TCB_STATE_IN_USE : PSX_TCB_STATE_FREE);
        psx_write_word(PCB, tcb_addr(current));
    }

    uint32_t current_tcb() { return psx_read_word(PCB); }
    void enable_lines(uint32_t mask) { psx_write_word(I_MASK, mask); }
    void allow_interrupts() { cpu.cop0[PSX_COP0_SR] = SR_IEC | SR_IM2; }

    static void remove_at_exit(const std::filesystem::path& dir)
    {
        static std::filesystem::path s_dir;
        s_dir = dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(s_dir, ec);
        });
    }

    static std::string read_file(const char* name)
    {
        std::ifstream in(name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    CPUState cpu;
    std::filesystem::path dir_, old_dir_;
    uint32_t saved_vblank_cycles_ = 0;
};
