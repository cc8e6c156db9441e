// Snapshots taken at the safe points the interrupt check offers between
// save requests (where rewind and the determinism self-check take theirs),
// on a machine running the cube disc through the built-in BIOS: after a
// load, the frames that follow repeat the frames that followed the
// snapshot (clock, RAM, VRAM, sound RAM and the processor's registers),
// and at the end the whole machine is the same state, section for section.
// One moment inside the BIOS's boot, before anything moves a GTE register,
// and one in the game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "boot_state_machine.h"
#include "states/boot_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bs_machine::FrameHash;
constexpr uint32_t kEntry = 0x80010000u;
constexpr uint64_t kFramesAfter = 20;

Bytes raw_now()
{
    uint8_t* d = nullptr;
    size_t n = 0;
    EXPECT_EQ(boot_state_save_buffer_raw(&bs_machine::g_cpu, memory_get_bios_checksum(), kEntry, &d, &n), 1);
    Bytes b(d, d + n);
    std::free(d);
    return b;
}

// The snapshot, taken at the first safe point past frame g_from that names
// a resume pc.
uint64_t g_from, g_frame;
bool g_taken;
Bytes g_file;
uint32_t g_pc;

void safe_point(CPUState* cpu, uint32_t resume_pc)
{
    if (g_taken || g_frame < g_from || !resume_pc)
        return;
    CPUState c = *cpu;
    c.pc = resume_pc;
    uint8_t* d = nullptr;
    size_t n = 0;
    if (boot_state_save_buffer(&c, memory_get_bios_checksum(), kEntry, &d, &n))
        g_file.assign(d, d + n);
    std::free(d);
    g_pc = resume_pc;
    g_taken = true;
}

class ResumePoint : public ::testing::Test {
protected:
    void SetUp() override
    {
        char why[256] = {};
        ASSERT_TRUE(bs_machine::boot(PSX_TEST_BIOS, PSX_TEST_DISC, why, sizeof why)) << why;
        static const PsxIrqCheckHooks hooks = {bs_machine::poll, nullptr, safe_point, nullptr,
                                               nullptr,          nullptr, nullptr,    nullptr};
        psx_irq_check_set_hooks(&hooks);
        g_frame = 0;
        g_taken = false;
        g_file.clear();
        g_pc = 0;
    }

    void TearDown() override
    {
        bs_machine::g_on_frame = nullptr;
        psx_irq_check_set_hooks(nullptr);
    }

    // Runs from boot to frame `from` and kFramesAfter more, snapshotting on
    // the way; loads the snapshot and runs the frames after it again.
    void repeat_from(uint64_t from)
    {
        g_from = from;
        std::vector<FrameHash> after;
        bs_machine::g_on_frame = [&](uint64_t) {
            ++g_frame;
            if (g_taken)
                after.push_back(bs_machine::frame_hash());
        };
        bs_machine::run(from + kFramesAfter);
        ASSERT_TRUE(g_taken) << "no safe point past frame " << from << " named a resume pc";
        ASSERT_FALSE(g_file.empty());
        ASSERT_GE(after.size(), kFramesAfter / 2);
        const Bytes end = raw_now();

        ASSERT_EQ(boot_state_load_buffer(g_file.data(), g_file.size(), memory_get_bios_checksum(), kEntry,
                                         &bs_machine::g_cpu),
                  1);
        bs_machine::after_load(&bs_machine::g_cpu);
        std::vector<FrameHash> again;
        bs_machine::g_on_frame = [&](uint64_t) { again.push_back(bs_machine::frame_hash()); };
        bs_machine::run(after.size(), g_pc);
        ASSERT_EQ(again.size(), after.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(again[i].cycles, after[i].cycles) << "frame " << i + 1;
            EXPECT_EQ(again[i].ram, after[i].ram) << "frame " << i + 1;
            EXPECT_EQ(again[i].vram, after[i].vram) << "frame " << i + 1;
            EXPECT_EQ(again[i].spu, after[i].spu) << "frame " << i + 1;
            EXPECT_EQ(again[i].cpu, after[i].cpu) << "frame " << i + 1;
            if (!(again[i] == after[i]))
                break;
        }
        EXPECT_TRUE(raw_now() == end) << "the machine " << after.size() << " frames on differs";
    }
};

TEST_F(ResumePoint, InsideTheBootTheFramesAfterASnapshotRepeat) { repeat_from(3); }

TEST_F(ResumePoint, InTheGameTheFramesAfterASnapshotRepeat) { repeat_from(150); }

}  // namespace
