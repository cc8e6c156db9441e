// Kernel functions of the translated BIOS and their continuation entries:
// a kernel call returns into its caller through the continuation entry
// keyed by the RAM return address; the translated functions run only while
// their RAM copy equals the ROM (the kernel bless), otherwise the
// interpreter runs the RAM code; and the translation agrees with the
// interpreter over the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu_state.h"
#include "gpu/gpu.h"
#include "kernel_unit.h"
#include "machine/dirty_ram.h"
#include "bus/dma.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "media/timers.h"
#include "psx_bios_dispatch.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"
#include "psx_translated.h"

extern "C" void OpenBIOS_func_00000540_cont_BFC1E51C(CPUState* cpu);

namespace {

constexpr uint32_t kRomKernelOffset = 0x1E4D4u - 0x500u;  // ROM offset of RAM address r is r + this

std::vector<uint8_t> kernel_rom()
{
    std::vector<uint8_t> rom(PSX_BIOS_SIZE, 0);
    auto put = [&](uint32_t ram, const uint32_t* w, int n) {
        for (int i = 0; i < n; ++i)
            for (int b = 0; b < 4; ++b)
                rom[ram + kRomKernelOffset + 4u * (uint32_t)i + (uint32_t)b] = (uint8_t)(w[i] >> (8 * b));
    };
    put(kCaller, kCallerWords, 5);
    put(kCallee, kCalleeWords, 3);
    return rom;
}

struct Regs {
    uint32_t gpr[32];
    bool operator==(const Regs& o) const
    {
        for (int i = 1; i < 32; ++i)
            if (gpr[i] != o.gpr[i])
                return false;
        return true;
    }
};

class KernelForms : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void boot()
    {
        rom = kernel_rom();
        char err[256] = {};
        ASSERT_EQ(memory_init_image(rom.data(), rom.size(), err, sizeof err), 1) << err;
        psx_cpu_state_reset(&cpu);
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        memory_set_cache_ctrl(0);
        psx_cycles_reset_for_boot();
        dma_init();
        timers_init();
        interrupts_init();
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        gpu_init();
        ASSERT_EQ(psx_bios_activate(&g_kernel_backend), 1);
        psx_kernel_bless_reset_for_boot();
        // What the ROM code does at reset: copy the kernel into RAM.
        for (uint32_t r = 0x500u; r < 0x700u; ++r)
            psx_write_byte(r, rom[r + kRomKernelOffset]);
        g_entry_count = 0;
        g_returns = 0;
    }
    void TearDown() override
    {
        memory_set_sr_ptr(nullptr);
        psx_ram_reset_size_request();
    }

    // The caller's state: a0 = 20, v0 = 7, the exit through s1.
    void call_kernel(uint32_t addr)
    {
        for (int i = 1; i < 32; ++i)
            cpu.gpr[i] = 0x1000u * (uint32_t)i;
        cpu.gpr[2] = 7;
        cpu.gpr[4] = 20;
        cpu.gpr[17] = kReturnSite;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = 0x55AA0000u;
        const int before = g_returns;
        OpenBIOS_psx_dispatch(&cpu, addr);
        ASSERT_EQ(g_returns, before + 1);
    }
    Regs regs() const
    {
        Regs r{};
        for (int i = 0; i < 32; ++i)
            r.gpr[i] = cpu.gpr[i];
        return r;
    }

    std::vector<uint8_t> rom;
    CPUState cpu{};
};

TEST_F(KernelForms, ContinuationEntryIsKeyedByItsRamAddressAndResumesAtItsLabel)
{
    // The label's image address and its ROM-copy and RAM forms share a key.
    EXPECT_EQ(normalize(0xBFC1E51Cu), 0x548u);
    EXPECT_EQ(normalize(0x00000548u), 0x548u);
    EXPECT_EQ(normalize(0x80000548u), 0x548u);
    const DispatchEntry* row = psx_bios_table_find(0x548u);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->func, &OpenBIOS_func_00000540_cont_BFC1E51C);

    cpu.gpr[2] = 1;
    cpu.gpr[17] = kReturnSite;
    cpu.pc = 0;
    OpenBIOS_func_00000540_cont_BFC1E51C(&cpu);
    ASSERT_EQ(g_entry_count, 1);
    EXPECT_EQ(g_entries[0].key, 0x540u);
    EXPECT_EQ(g_entries[0].pc, 0xBFC1E51Cu) << "the entry sets the label before calling its home";
    EXPECT_EQ(cpu.gpr[2], 0x101u) << "resumed after the call, not at the top";
    EXPECT_EQ(cpu.pc, kReturnSite);
}

TEST_F(KernelForms, KernelCallReturnsThroughTheCallersContinuationEntry)
{
    call_kernel(kCaller);
    ASSERT_EQ(g_entry_count, 3);
    EXPECT_EQ(g_entries[0].key, 0x540u);
    EXPECT_EQ(g_entries[0].pc, 0u);
    EXPECT_EQ(g_entries[1].key, 0x600u);
    EXPECT_EQ(g_entries[2].key, 0x540u);
    EXPECT_EQ(g_entries[2].pc, 0xBFC1E51Cu);
    EXPECT_EQ(cpu.gpr[2], 2u * 21u + 0x100u);
    EXPECT_EQ(cpu.gpr[5], cpu.gpr[2]);
    EXPECT_EQ(cpu.gpr[31], 0x548u) << "the link value is the RAM return address";
    EXPECT_EQ(g_psx_last_fn_entry, 0x540u) << "the resume records the caller again";
}

TEST_F(KernelForms, KernelCodeReachedThroughTheRomCopyRunsTheSameFunction)
{
    call_kernel(0xBFC1E514u);
    ASSERT_GE(g_entry_count, 1);
    EXPECT_EQ(g_entries[0].key, 0x540u);
    EXPECT_EQ(cpu.gpr[2], 2u * 21u + 0x100u);
}

TEST_F(KernelForms, AChangedKernelBodyRunsInTheInterpreterUntilItMatchesTheRomAgain)
{
    // subu v0,a0,a0 in place of addu: the interpreter's v0 is 0.
    psx_write_word(kCallee, 0x00841023u);
    call_kernel(kCaller);
    for (int i = 0; i < g_entry_count && i < 16; ++i)
        EXPECT_NE(g_entries[i].key, 0x600u) << "the changed callee never runs translated";
    EXPECT_EQ(cpu.gpr[2], 0x100u) << "the changed code ran";
    EXPECT_EQ(g_entries[g_entry_count - 1].pc, 0xBFC1E51Cu) << "the unchanged caller resumes translated";

    psx_write_word(kCallee, kCalleeWords[0]);
    g_entry_count = 0;
    call_kernel(kCaller);
    ASSERT_EQ(g_entry_count, 3);
    EXPECT_EQ(g_entries[1].key, 0x600u);
    EXPECT_EQ(cpu.gpr[2], 2u * 21u + 0x100u);

    // A changed byte of the caller refuses its continuation entry too.
    psx_write_byte(kCaller + 8, 0x01);  // addiu v0,v0,0x101
    g_entry_count = 0;
    call_kernel(kCaller);
    for (int i = 0; i < g_entry_count && i < 16; ++i)
        EXPECT_NE(g_entries[i].key, 0x540u);
    EXPECT_EQ(cpu.gpr[2], 2u * 21u + 0x101u);
}

TEST_F(KernelForms, TranslationAgreesWithTheInterpreterOverTheSameBytes)
{
    call_kernel(kCaller);
    ASSERT_EQ(g_entry_count, 3);
    const Regs translated = regs();

    boot();
    const PsxBiosBackend* interp = psx_bios_interp_backend_for_image(rom.data(), rom.size(), 0, "KERNEL-INTERP");
    ASSERT_NE(interp, nullptr);
    ASSERT_EQ(psx_bios_activate(interp), 1);
    for (int i = 1; i < 32; ++i)
        cpu.gpr[i] = 0x1000u * (uint32_t)i;
    cpu.gpr[2] = 7;
    cpu.gpr[4] = 20;
    cpu.gpr[17] = 0x80001000u;
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x55AA0000u;
    psx_dispatch_call(&cpu, kCaller, 0x80001000u);
    EXPECT_EQ(g_entry_count, 0) << "no translated function ran";
    Regs interpreted = regs();
    interpreted.gpr[17] = kReturnSite;
    EXPECT_TRUE(interpreted == translated) << "v0 " << interpreted.gpr[2] << " / " << translated.gpr[2] << ", a1 "
                                           << interpreted.gpr[5] << " / " << translated.gpr[5] << ", ra "
                                           << interpreted.gpr[31] << " / " << translated.gpr[31];
}

}  // namespace
