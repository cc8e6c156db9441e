// A boot ROM of our own that jumps and calls into the scratchpad and the
// I/O ports and runs COP0 words the CPU does not define, booted through
// the scheduler on both interpreter paths: each fetch must raise an
// instruction bus error (Cause code 6, EPC at the target, BadVaddr
// untouched, not in a delay slot) without running the words there; the
// COP0 words do nothing.
#include "dynamic/func_override.h"
#include "guest/fetch_faults.h"
#include "interp_fixture.h"
#include "psx_scheduler.h"

namespace {

using namespace interp_test;

uint32_t g_exit_code;
int g_exit_calls;

int exit_override(CPUState* cpu)
{
    ++g_exit_calls;
    g_exit_code = cpu->gpr[mips::a0];
    return 1;
}

class FetchFaults : public InterpMachine, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        dirty_ram_interp_set_plain_step(0);
        InterpMachine::TearDown();
    }
};

TEST_P(FetchFaults, ScratchpadAndIoFetchesRaiseBusErrors)
{
    dirty_ram_interp_set_plain_step(GetParam() ? 1 : 0);
    char err[256] = {};
    ASSERT_EQ(memory_init(PSX_INTERP_FETCH_FAULTS_ROM, err, sizeof err), 1) << err;
    const PsxBiosBackend* backend =
        psx_bios_interp_backend_for_image(memory_get_bios_ptr(), PSX_BIOS_SIZE, 0, "INTERP-FETCH-FAULTS");
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(psx_bios_activate(backend), 1);
    g_exit_calls = 0;
    g_exit_code = 0;
    ASSERT_EQ(func_override_add_package("fetch-faults-exit", FF_EXIT, exit_override, nullptr, 0, 0),
              FUNC_OVERRIDE_ADDED);
    func_override_install();

    psx_cpu_state_reset(&cpu);
    ASSERT_EQ(cpu.pc, 0xBFC00000u);
    psx_scheduler_run(&cpu);
    func_override_reset_package_armed();

    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_GUEST_EXIT);
    ASSERT_EQ(g_exit_calls, 1);
    EXPECT_EQ(g_exit_code, (uint32_t)FF_EXIT_CODE);
    const uint32_t res = FF_RESULTS;
    ASSERT_EQ(peek(res + FF_COUNT), 5u) << "one address error and four bus errors, none for the COP0 words";
    EXPECT_EQ(peek(res + FF_CAUSE_LOG + 4) & 0x7Cu, 4u << 2) << "the control case: a load address error";
    EXPECT_EQ(peek(res + FF_BADV_LOG + 4), 0x80000E01u);
    const uint32_t targets[] = {0x1F800000u, 0x9F800000u, 0x1F801000u, 0xBF801810u};
    for (uint32_t n = 2; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const uint32_t cause = peek(res + FF_CAUSE_LOG + 4 * n);
        EXPECT_EQ(cause & 0x7Cu, 6u << 2) << "instruction bus error";
        EXPECT_EQ(cause & 0x80000000u, 0u) << "the fetch is not in a delay slot";
        EXPECT_EQ(peek(res + FF_EPC_LOG + 4 * n), targets[n - 2]);
        EXPECT_EQ(peek(res + FF_BADV_LOG + 4 * n), 0x80000E01u) << "a bus error leaves BadVaddr";
    }
    EXPECT_EQ(peek(res + FF_V0), 0u) << "the scratchpad words ran";
    EXPECT_EQ(peek(res + FF_COP0_DONE), 0xC0DEu);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, FetchFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PlainStep" : "Fast"; });

}  // namespace
