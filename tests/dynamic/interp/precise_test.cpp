// Precise slices: a translated block with an interrupt due inside it is run
// by the interpreter, which takes the interrupt at the exact instruction a
// one-instruction-at-a-time interpreter takes it at.
#include <cstdlib>

#include "interp_fixture.h"
#include "dynamic/interp_precise.h"
#include "psx_translated.h"

namespace {

using namespace interp_test;
using namespace mips;

// The block's words add 1 to 8 to t1, so a full run adds 36, and a word skipped or run twice
// shifts the sum by its own number.
constexpr uint32_t kBlockWords = 8;

// Runs the same block two ways, run_stepwise as the reference and translated_block as the form
// under test. Each run starts with reset_cpu and then arm_timer, in that order, because the reset
// also covers the cpu state whose SR arm_timer sets.
class PreciseSlice : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        activate_interpreted_backend();
        install_vector_stub(kHandler);
        install_recording_handler(kHandler);
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < kBlockWords; ++i)
            words.push_back(addiu(t1, t1, (int32_t)(i + 1)));
        load(kCode, words);
        // The tail sits directly behind the eight words, at kCode + 32, so both the interpreted
        // and the native path fall into the jump to kStop.
        Asm tail(kCode + 4 * kBlockWords);
        tail.j_abs(kStop).nop();
        load(tail);
        saved_ = g_psx_precise_slice;
    }
    void TearDown() override
    {
        g_psx_precise_slice = saved_;
        // The timer is silenced before the mask and the pending bits are cleared, so it cannot
        // raise a new request in between.
        psx_write_word(0x1F801104u, 0);
        psx_write_word(0x1F801074u, 0);
        psx_write_word(0x1F801070u, 0);
        InterpMachine::TearDown();
    }
    // Clears the handler's record as well, since the tests expect a count of exactly one after
    // each run.
    void reset_cpu()
    {
        psx_cycles_reset_for_boot();
        psx_cpu_state_reset(&cpu);
        interrupts_init();
        cpu.gpr[sp] = kStackTop;
        for (uint32_t off = 0; off < 0x80; off += 4)
            poke(kRecord + off, 0);
    }
    // Timer 0 counting the system clock from now, its interrupt at target;
    // interrupts enabled for it.
    void arm_timer(uint32_t target, bool enable)
    {
        psx_write_word(0x1F801070u, 0);
        psx_write_word(0x1F801074u, 0x10);
        psx_write_word(0x1F801108u, target);
        // The mode write comes last because it restarts the counter at zero, which makes the
        // target count from here.
        psx_write_word(0x1F801104u, 0x58);
        cpu.cop0[PSX_COP0_SR] = enable ? 0x401u : 0;
    }
    // Cycles after each of the block's words, interrupts off.
    std::vector<uint64_t> word_cycles()
    {
        reset_cpu();
        arm_timer(0xFFFF, false);
        // Read after the timer is armed, so the sums share the timer's starting point: entry 2 is
        // the cost of the first three words, and the last entry that of the whole block.
        const uint64_t c0 = psx_get_cycle_count();
        std::vector<uint64_t> out;
        uint32_t pc = kCode;
        for (uint32_t i = 0; i < kBlockWords; ++i) {
            uint32_t next = 0;
            exec_one(&cpu, pc, &next);
            pc = next;
            out.push_back(psx_get_cycle_count() - c0);
        }
        return out;
    }
    // One instruction at a time, the interrupt check between every two.
    void run_stepwise()
    {
        uint32_t pc = kCode;
        // The step limit ends a run that never reaches kStop; the caller then sees it in cpu.pc.
        for (int n = 0; n < 4096 && pc != kStop; ++n) {
            uint32_t next = 0;
            const int transferred = exec_one(&cpu, pc, &next);
            // After a transfer of control the destination is in cpu.pc, otherwise in next. The
            // check below may move cpu.pc again, so the loop reads it back.
            const uint32_t committed = transferred ? cpu.pc : next;
            cpu.pc = committed;
            psx_check_interrupts_at(&cpu, committed);
            pc = cpu.pc ? cpu.pc : committed;
        }
        cpu.pc = pc;
    }
    // The translated form of the block: ask the slicer first, else do the
    // block's work natively.
    void translated_block(uint32_t bcyc, int side_effects = 0)
    {
        cpu.pc = kCode;
        // When the slicer takes the block, it has already run words and set cpu.pc, so the native
        // additions must be skipped or they would count twice.
        if (psx_slice_block(&cpu, kCode, bcyc, side_effects)) {
            sliced_ = true;
            return;
        }
        sliced_ = false;
        for (uint32_t i = 0; i < kBlockWords; ++i)
            cpu.gpr[t1] += i + 1;
        // The native path charges all its cycles in one go, so no interrupt can be taken between
        // its words.
        psx_cpu_charge(bcyc);
        cpu.pc = kCode + 4 * kBlockWords;
    }
    int saved_ = 0;
    bool sliced_ = false;
};

TEST_F(PreciseSlice, TimerDueAfterThirdInstructionIsTakenAtTheFourth)
{
    const std::vector<uint64_t> c = word_cycles();
    const uint32_t target = (uint32_t)c[2];  // reached while the third word runs
    const uint32_t bcyc = (uint32_t)c.back();

    reset_cpu();
    arm_timer(target, true);
    run_stepwise();
    ASSERT_EQ(cpu.pc, kStop);
    ASSERT_EQ(rec(REC_COUNT), 1u);
    const uint32_t want_epc = rec(REC_EPC);
    // Three words of four bytes have completed, so the return address is kCode + 12, the fourth
    // word.
    ASSERT_EQ(want_epc, kCode + 12) << "the stepwise run takes it after the third word";
    const uint32_t want_t1 = cpu.gpr[t1];
    const uint64_t want_cycles = psx_get_cycle_count();

    reset_cpu();
    g_psx_precise_slice = 1;
    // These counters run on across tests, so only their increase is checked.
    const uint64_t fired = g_slice_fired, taken = g_slice_irq_taken;
    arm_timer(target, true);
    translated_block(bcyc);
    EXPECT_TRUE(sliced_);
    EXPECT_EQ(g_slice_fired, fired + 1);
    EXPECT_EQ(g_slice_irq_taken, taken + 1);
    EXPECT_EQ(g_slice_last_committed, kCode + 12);
    EXPECT_EQ(g_slice_exit_reason, (uint32_t)SLICE_EXIT_RESUMABLE);
    EXPECT_EQ(g_precise_mode, 0);
    // The trampoline goes on from where the slice stopped.
    ASSERT_NE(cpu.pc, kStop);
    ASSERT_GT(run(cpu.pc), 0);
    EXPECT_EQ(rec(REC_COUNT), 1u);
    EXPECT_EQ(rec(REC_EPC), want_epc);
    EXPECT_EQ(cpu.gpr[t1], want_t1);
    // Equal cycle totals show that slicing and resuming charge the same time as the stepwise run.
    EXPECT_EQ(psx_get_cycle_count(), want_cycles);
}

TEST_F(PreciseSlice, GateCases)
{
    const std::vector<uint64_t> c = word_cycles();
    const uint32_t bcyc = (uint32_t)c.back();
    // With slicing on, either an interrupt due within the block or side effects is enough to
    // slice; SR holding the interrupt back does not prevent it.
    const struct {
        const char* what;
        int on;
        uint32_t target;  // timer target from the block's start
        bool enable;
        int side_effects;
        bool sliced;
    } cases[] = {
        {"slicing off", 0, (uint32_t)c[2], true, 0, false},
        {"slicing off, side effects", 0, 0xFFF0, true, 1, false},
        {"no interrupt within the block", 1, 0xFFF0, true, 0, false},
        {"no interrupt within the block, side effects", 1, 0xFFF0, true, 1, true},
        {"interrupt due within the block", 1, (uint32_t)c[2], true, 0, true},
        {"due while SR holds it back", 1, (uint32_t)c[2], false, 0, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        reset_cpu();
        g_psx_precise_slice = k.on;
        arm_timer(k.target, k.enable);
        translated_block(bcyc, k.side_effects);
        EXPECT_EQ(sliced_, k.sliced);
        if (cpu.pc != kStop) {
            ASSERT_GT(run(cpu.pc), 0);
        }
        // Whichever path ran, every word must have counted once: 1 + 2 + ... + 8 = 36.
        EXPECT_EQ(cpu.gpr[t1], 36u);
    }
}

}  // namespace
