// The kernel's code-cache flush on the whole machine: the built-in BIOS's
// routine, found by its ELF symbol, run by the interpreter from ROM over a
// cache full of valid lines. Afterwards every line holds the tag of the
// address the isolated store named and no valid word; low RAM, which the
// stores address while the cache is isolated, is untouched; the status
// and cache-control words and the registers a C caller keeps come back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus/dma.h"
#include "controllers/sio.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_bios_hle.h"
#include "elf_reader.h"
#include "gpu/gpu.h"
#include "machine/psx_clock.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"

namespace {

using biostest::Elf;
using biostest::read_file;

constexpr uint32_t kReturn = 0x801F0000u;  // the call's return address; nothing runs there
constexpr uint32_t kCacheControl = 0xFFFE0130u;
constexpr uint32_t kLowRamBytes = 0x1000u;  // the span the isolated stores address

// The registers a C caller of FlushCache keeps: s0-s7, gp, sp, fp, ra.
constexpr int kKept[] = {16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31};

uint32_t low_ram_word(uint32_t a) { return 0x5A000000u ^ (a * 0x9E3779B1u); }

class CacheFlush : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(elf_.ok());
        const std::vector<uint8_t> image = read_file(BIOS_BIN);
        ASSERT_EQ(image.size(), size_t(PSX_BIOS_SIZE));
        char err[256] = {};
        ASSERT_EQ(memory_init_image(image.data(), image.size(), err, sizeof err), 1) << err;
        psx_cpu_state_reset(&cpu_);
        memory_set_sr_ptr(&cpu_.cop0[PSX_COP0_SR]);
        psx_cycles_reset_for_boot();
        dma_init();
        mdec_init();
        timers_init();
        interrupts_init();
        psx_irq_set_cause_ptr(&cpu_.cop0[PSX_COP0_CAUSE]);
        sio_init();
        spu_init();
        cdrom_init(BIOS_DISC_A_CUE);
        gpu_init();
        const PsxBiosBackend* b = psx_bios_interp_backend_for_image(image.data(), image.size(), 1, "FLUSH");
        ASSERT_TRUE(b && psx_bios_activate(b) == 1);
        psx_bios_hle_configure(0, 0);
        dirty_ram_ld_delay_discard();
        ASSERT_EQ(psx_icache_enabled(), 1) << "the cache model is off in this environment";
    }

    void TearDown() override
    {
        dirty_ram_ld_delay_discard();
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
    }

    uint32_t sym(const char* name)
    {
        const auto s = elf_.symbol(name);
        EXPECT_TRUE(s.has_value()) << name;
        return s ? s->value : 0;
    }

    // Runs the routine at pc until it returns to kReturn.
    void run_from(uint32_t pc)
    {
        cpu_.gpr[31] = kReturn;
        cpu_.pc = pc;
        for (uint64_t n = 0; cpu_.pc != kReturn; ++n) {
            if (n > 1000000u || dirty_ram_dispatch(&cpu_, cpu_.pc, kReturn) == 0 || cpu_.pc == 0) {
                ADD_FAILURE() << "the flush did not return (pc " << std::hex << cpu_.pc << ")";
                return;
            }
        }
    }

    Elf elf_{BIOS_ELF};
    CPUState cpu_{};
};

TEST_F(CacheFlush, EveryLineEndsInvalidWithItsStoreTagAndNothingElseMoves)
{
    const uint32_t flush = sym("rom_flush_cache");
    ASSERT_EQ(flush >> 20, 0xBFCu) << "the flush runs from ROM, uncached";

    // A cache full of valid words of some RAM page, and low RAM patterned.
    for (uint32_t w = 0; w < PSX_ICACHE_WORDS; ++w)
        g_psx_icache_tv[w] = 0x00056000u | (w << 2);
    for (uint32_t a = 0; a < kLowRamBytes; a += 4)
        psx_write_word_raw(0x80000000u + a, low_ram_word(a));
    const uint32_t sr = 0x40000404u;  // CU2, IM2 with IEp: not the isolated cache
    cpu_.cop0[PSX_COP0_SR] = sr;
    memory_set_cache_ctrl(0x0001E988u);
    for (int r = 1; r < 32; ++r)
        cpu_.gpr[r] = 0x11110000u + uint32_t(r);
    cpu_.gpr[29] = 0x801FFF00u;
    const CPUState before = cpu_;

    run_from(flush);
    ASSERT_EQ(cpu_.pc, kReturn);

    // Each line names the address its store went to (0 to 0xFF0) and no
    // word of it is valid.
    int wrong = 0;
    for (uint32_t w = 0; w < PSX_ICACHE_WORDS; ++w) {
        const uint32_t want = (w << 2) | 2u;
        if (g_psx_icache_tv[w] != want && ++wrong <= 8)
            ADD_FAILURE() << "word " << w << ": " << std::hex << g_psx_icache_tv[w] << " not " << want;
    }
    EXPECT_EQ(wrong, 0);
    for (uint32_t w = 0; w < PSX_ICACHE_WORDS; ++w)
        ASSERT_NE(g_psx_icache_tv[w], 0x00056000u | (w << 2)) << "a word of the old page still hits";

    for (uint32_t a = 0; a < kLowRamBytes; a += 4)
        ASSERT_EQ(psx_read_word_raw(0x80000000u + a), low_ram_word(a)) << "the isolated store reached RAM at " << a;
    EXPECT_EQ(cpu_.cop0[PSX_COP0_SR], sr);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x0001E988u);
    for (int r : kKept)
        EXPECT_EQ(cpu_.gpr[r], r == 31 ? kReturn : before.gpr[r]) << "register " << r;
}

}  // namespace
