// Dispatcher boundaries: the instruction guard, the exception-return
// address, the end of interpretable code, and calls the interpreter hands
// to the trampoline.
#include <cstring>

#include "interp_fixture.h"

namespace {

using namespace interp_test;
using namespace mips;

using Dispatch = InterpMachine;

TEST_F(Dispatch, TightLoopYieldsToTheInstructionGuardAndResumes)
{
    Asm a(kCode);
    a.label("loop").w(addiu(t0, t0, 1)).bne(t0, t1, "loop").nop().j_abs(kStop).nop();
    load(a);
    cpu.gpr[t1] = 1500000;  // 4.5 million instructions: more than one dispatch
    const uint64_t yields = g_dirty_ram_guard_yields;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kStop), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_EQ(cpu.pc, kCode) << "yields with pc at the next instruction to run";
    ASSERT_NE(g_dirty_ram_last_unsupported_reason, nullptr);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
    const uint32_t after_first = cpu.gpr[t0];
    EXPECT_GT(after_first, 0u);
    EXPECT_LT(after_first, 1500000u);
    ASSERT_GT(run(cpu.pc), 0);
    EXPECT_EQ(cpu.gpr[t0], 1500000u) << "iterations lost or repeated across the yields";
}

TEST_F(Dispatch, ExceptionReturnAddressOutsideAnExceptionEndsTheCall)
{
    const uint64_t dirty = g_sentinel_reach_dirty, traps = g_sentinel_reach_traps;
    cpu.pc = 0x1234u;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000048u, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_sentinel_reach_dirty, dirty + 1);
    EXPECT_EQ(g_sentinel_reach_traps, traps + 1);
}

TEST_F(Dispatch, FallingOffTheEndOfTheRomLeavesTheInterpreter)
{
    // The last ROM word runs; the next address is no code.
    std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
    const uint32_t word = addiu(t0, zero, 7);
    std::memcpy(&img[PSX_BIOS_SIZE - 4], &word, 4);
    char err[256] = {};
    ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0xBFC7FFFCu, 0), 1);
    EXPECT_EQ(cpu.gpr[t0], 7u);
    EXPECT_EQ(cpu.pc, 0xBFC80000u);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0xBFC80000u, 0), 0) << "nothing to interpret there";
}

TEST_F(Dispatch, AddressOutsideCodeIsRefused)
{
    for (const uint32_t addr : {0x1F000000u, 0xFFFE0130u}) {
        cpu.pc = 0;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, addr, 0), 0) << std::hex << addr;
    }
}

TEST_F(Dispatch, FetchFromTheScratchpadOrIoPortsIsABusError)
{
    for (const uint32_t addr : {0x1F801000u, 0x9F800010u, 0xBF802040u}) {
        SCOPED_TRACE(addr);
        cpu.pc = 0;
        cpu.cop0[PSX_COP0_CAUSE] = 0;
        cpu.cop0[8] = 0x1234u;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, addr, 0), 1);
        EXPECT_EQ(cpu.pc, kVector);
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x8000007Cu, 6u << 2);
        EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], addr);
        EXPECT_EQ(cpu.cop0[8], 0x1234u) << "BadVaddr is for address errors";
        cpu.cop0[PSX_COP0_SR] = 0;
    }
}

TEST_F(Dispatch, CallToAnUndecodableFirstWordGoesThroughTheTrampoline)
{
    // The callee's first word would be refused in place; through the
    // trampoline it raises a reserved-instruction exception instead, the
    // handler skips it, and the callee returns normally.
    activate_interpreted_backend();
    install_recording_handler();
    Asm a(kCode);
    a.jal_abs(kCode + 0x100).nop().w(move(s2, v0)).j_abs(kStop).nop();
    load(a);
    load(kCode + 0x100, {0xFFFFFFFFu, jr(ra), addiu(v0, zero, 77)});
    ASSERT_GT(run(kCode), 0);
    EXPECT_EQ(cpu.gpr[s2], 77u);
    EXPECT_EQ(rec(REC_COUNT), 1u);
    EXPECT_EQ((rec(REC_CAUSE) >> 2) & 31, 10u);
    EXPECT_EQ(g_nl_exit_code, 13u) << "the call did not return through the trampoline";
}

TEST_F(Dispatch, Mtc0ToCauseChangesOnlyTheSoftwareBits)
{
    load(kCode, {mtc0(t0, 13), mtc0(t1, 13), mtc0(t0, 3)});
    cpu.gpr[t0] = 0xFFFFFFFFu;
    cpu.gpr[t1] = 0x00000100u;
    cpu.cop0[PSX_COP0_CAUSE] = 0x80000010u;
    uint32_t next = 0;
    exec_one(&cpu, kCode, &next);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x80000310u);
    exec_one(&cpu, kCode + 4, &next);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x80000110u);
    exec_one(&cpu, kCode + 8, &next);
    EXPECT_EQ(cpu.cop0[3], 0xFFFFFFFFu) << "other registers take the whole word";
}

}  // namespace
