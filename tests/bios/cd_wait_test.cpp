// The kernel's CD-ROM driver on the whole machine: the built-in BIOS runs
// from the reset vector in the interpreter up to kernel_main, then the test
// calls driver functions by their ELF address against the emulated drive.
// The data read must equal the disc maker's ISO image; the wait must give
// up when the drive stays silent and must find answers, also one whose
// interrupt line the drive keeps down.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "controllers/sio.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_bios_hle.h"
#include "elf_reader.h"
#include "gpu/gpu.h"
#include "bus/dma.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "bus/psx_mmio.h"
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

constexpr uint32_t kReturn = 0x801F0000u;  // a call's return address; nothing runs there
constexpr uint32_t kBuffer = 0x80100000u;
constexpr uint32_t kStackTop = 0x0000FFF0u;
constexpr uint32_t kCdPort = 0x1F801800u;

class CdWait : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        elf_ = new Elf(BIOS_ELF);
        image_ = new std::vector<uint8_t>(read_file(BIOS_BIN));
    }
    static void TearDownTestSuite()
    {
        delete elf_;
        delete image_;
    }

    void SetUp() override
    {
        ASSERT_TRUE(elf_->ok());
        ASSERT_EQ(image_->size(), size_t(PSX_BIOS_SIZE));
        char err[256] = {};
        ASSERT_EQ(memory_init_image(image_->data(), image_->size(), err, sizeof err), 1) << err;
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
        ASSERT_TRUE(cdrom_has_disc());
        gpu_init();
        const PsxBiosBackend* b = psx_bios_interp_backend_for_image(image_->data(), image_->size(), 1, "CDWAIT");
        ASSERT_TRUE(b && psx_bios_activate(b) == 1);
        psx_bios_hle_configure(0, 0);
        dirty_ram_ld_delay_discard();

        // The reset code: RAM cleared, the kernel copied, the cache flushed.
        const uint32_t main = sym("kernel_main");
        cpu_.pc = 0xBFC00000u;
        for (int n = 0; cpu_.pc != main; ++n) {
            ASSERT_LT(n, 100000) << "the reset code never reached kernel_main";
            ASSERT_NE(dirty_ram_dispatch(&cpu_, cpu_.pc, main), 0);
        }
    }

    void TearDown() override
    {
        dirty_ram_ld_delay_discard();
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
    }

    static uint32_t sym(const char* name)
    {
        const auto s = elf_->symbol(name);
        EXPECT_TRUE(s.has_value()) << name;
        return s ? s->value : 0;
    }

    // Runs the kernel function at its ELF address until it returns.
    uint32_t call(const char* name, std::initializer_list<uint32_t> args = {})
    {
        int i = 4;
        for (uint32_t a : args)
            cpu_.gpr[i++] = a;
        cpu_.gpr[29] = kStackTop;
        cpu_.gpr[31] = kReturn;
        cpu_.pc = sym(name);
        for (uint64_t n = 0; cpu_.pc != kReturn; ++n) {
            if (n > 50000000u || dirty_ram_dispatch(&cpu_, cpu_.pc, kReturn) == 0 || cpu_.pc == 0) {
                ADD_FAILURE() << name << " did not return (pc " << std::hex << cpu_.pc << ")";
                return 0xDEADBEEFu;
            }
        }
        return cpu_.gpr[2];
    }

    // The drive's registers from the host, as the guest reaches them.
    static void port(int n, uint8_t v) { psx_write_byte(kCdPort + uint32_t(n), v); }
    static void host_command(uint8_t cmd)
    {
        port(0, 0);
        port(1, cmd);
    }
    static void host_ack()
    {
        port(0, 1);
        port(3, 0x1F);
        port(0, 0);
        psx_write_word(0x1F801070u, ~4u);
    }

    static Elf* elf_;
    static std::vector<uint8_t>* image_;
    CPUState cpu_{};
};

Elf* CdWait::elf_;
std::vector<uint8_t>* CdWait::image_;

TEST_F(CdWait, SectorsReadThroughTheDriverEqualTheIsoImage)
{
    ASSERT_EQ(call("cd_init"), 0u) << "Init's second answer";
    EXPECT_EQ(call("cd_lid_open"), 0u);
    EXPECT_EQ(call("cd_disc_ready"), 1u);
    EXPECT_EQ(call("cd_last_stat") & 0x12u, 0x02u) << "motor on, lid closed";

    const std::vector<uint8_t> iso = read_file(BIOS_DISC_A_ISO);
    // The volume descriptors, then a run long enough to be streamed.
    for (const auto& [lba, count] : {std::pair<uint32_t, uint32_t>{16, 2}, {18, 9}}) {
        for (uint32_t i = 0; i < count * 2048; i += 4)
            psx_write_word_raw(kBuffer + i, 0xA5A5A5A5u);
        ASSERT_EQ(call("cd_read_to", {lba, count, kBuffer}), 0u) << "lba " << lba;
        ASSERT_GE(iso.size(), size_t(lba + count) * 2048);
        for (uint32_t i = 0; i < count * 2048; ++i)
            ASSERT_EQ(psx_read_byte_raw(kBuffer + i), iso[size_t(lba) * 2048 + i])
                << "lba " << lba << " byte " << i;
    }
    EXPECT_EQ(std::memcmp(&iso[16 * 2048 + 1], "CD001", 5), 0);
}

// The boot's reads: the drive keeps reading between them and is paused
// once at the end, after which nothing more arrives.
TEST_F(CdWait, HeldReadsSeekFromTheStreamAndEndPaused)
{
    ASSERT_EQ(call("cd_init"), 0u);
    ASSERT_EQ(call("cd_disc_ready"), 1u);
    const std::vector<uint8_t> iso = read_file(BIOS_DISC_A_ISO);
    call("cd_hold_stream", {1});
    for (const auto& [lba, count] : {std::pair<uint32_t, uint32_t>{16, 1}, {20, 3}, {17, 1}, {30, 2}}) {
        ASSERT_EQ(call("cd_read_to", {lba, count, kBuffer}), 0u) << "lba " << lba;
        for (uint32_t i = 0; i < count * 2048; ++i)
            ASSERT_EQ(psx_read_byte_raw(kBuffer + i), iso[size_t(lba) * 2048 + i])
                << "lba " << lba << " byte " << i;
        EXPECT_EQ(call("cd_lid_open"), 0u);
        EXPECT_EQ(call("cd_last_stat") & 0x20u, 0x20u) << "still reading after lba " << lba;
    }
    const uint64_t t0 = psx_get_cycle_count();
    call("cd_hold_stream", {0});
    EXPECT_GT(psx_get_cycle_count() - t0, 100000u) << "the Pause's completion was waited for";
    EXPECT_EQ(call("cd_lid_open"), 0u);
    EXPECT_EQ(call("cd_last_stat") & 0xE0u, 0u) << "neither reading, seeking nor playing";
    EXPECT_EQ(call("wait_irq", {100000u}), 0u) << "no sector arrives once paused";
    // A read without the hold pauses by itself.
    ASSERT_EQ(call("cd_read_to", {18, 1, kBuffer}), 0u);
    EXPECT_EQ(psx_read_byte_raw(kBuffer), iso[18 * 2048]);
    EXPECT_EQ(call("wait_irq", {100000u}), 0u);
}

TEST_F(CdWait, GivesUpWhenTheDriveStaysSilent)
{
    ASSERT_EQ(call("cd_init"), 0u);
    // Nothing asked, nothing pending: no answer will come.
    for (uint32_t polls : {1u, 1000u, 0x8000u, 0x8001u, 100000u}) {
        const uint64_t t0 = psx_get_cycle_count();
        EXPECT_EQ(call("wait_irq", {polls}), 0u) << polls;
        const uint64_t spent = psx_get_cycle_count() - t0;
        // About 11 cycles a poll, as the timeouts assume.
        EXPECT_GE(spent, 10ull * polls) << polls;
        EXPECT_LE(spent, 12ull * polls + 2000) << polls;
    }
}

// GetID: the acknowledge at once, the second answer a while later, when
// the wait is well under way.
TEST_F(CdWait, FindsAnAnswerThatComesDuringTheWait)
{
    ASSERT_EQ(call("cd_init"), 0u);
    const uint32_t stat = call("cd_last_stat");
    host_command(0x1A);
    ASSERT_EQ(call("wait_irq", {6000000u}), 3u);
    host_ack();
    const uint64_t t0 = psx_get_cycle_count();
    EXPECT_EQ(call("wait_irq", {6000000u}), 2u);
    const uint64_t spent = psx_get_cycle_count() - t0;
    EXPECT_GT(spent, 5000u) << "the answer came during the wait";
    EXPECT_LT(spent, 400000u) << "the wait ended on the answer, not on the timeout";
    EXPECT_EQ(call("cd_last_stat"), stat);
}

TEST_F(CdWait, FindsAnAnswerWhoseLineStaysDown)
{
    ASSERT_EQ(call("cd_init"), 0u);
    port(0, 1);
    port(2, 0x00);  // the drive's interrupt enable: every type off
    host_command(0x1A);
    psx_advance_cycles(0xC4E1);  // the drive's acknowledge is there when the wait starts
    ASSERT_EQ(call("wait_irq", {6000000u}), 3u);
    host_ack();
    const uint64_t t0 = psx_get_cycle_count();
    EXPECT_EQ(call("wait_irq", {6000000u}), 2u);
    const uint64_t spent = psx_get_cycle_count() - t0;
    EXPECT_GE(spent, 10ull * 0x8000u) << "not seen on the line";
    EXPECT_LT(spent, 12ull * 0x8000u * 4) << "found at the end of a stretch";
    EXPECT_EQ(i_stat & 4u, 0u) << "the line stayed down";
}

}  // namespace
