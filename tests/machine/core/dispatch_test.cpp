#include "machine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/test_bios_table.h"
#include "debug/debug_server_hooks.h"
#include "psx_bios_dispatch.h"
#include "psx_bios_registry.h"
#include "machine/psx_clock.h"
#include "dispatch/psx_fntrace.h"
#include "psx_scheduler.h"

namespace {

class Dispatch : public Machine {
protected:
    // Fatal paths write psx_crash.txt into the working directory; each test
    // gets its own so parallel runs do not share the file.
    void SetUp() override
    {
        char tmpl[] = "/tmp/psx-dispatch-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        Machine::SetUp();
        ASSERT_EQ(psx_bios_activate(&g_test_backend), 1);
        psx_clear_return_to_lobby();
        psx_scheduler_set_return_tcb(0);
        g_test_resume_count = 0;
        cpu.gpr[29] = 0x801FFF00u;
    }
    void TearDown() override
    {
        Machine::TearDown();
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }
    uint32_t result(int i) { return psx_read_word(TEST_RESULT + 4 * i); }

    std::filesystem::path dir_, old_dir_;
};

}  // namespace

TEST_F(Dispatch, GuestCallAndReturnThroughTheTrampoline)
{
    g_test_scenario = SCENARIO_CALL;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_GUEST_EXIT);
    EXPECT_EQ(result(0), 42u) << "callee ran and the caller resumed at its return site";
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_in_scheduler_run, 0);
}

TEST_F(Dispatch, ReturnToLobbyLeavesAtOnce)
{
    g_test_scenario = SCENARIO_LOBBY;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_RETURN_TO_LOBBY);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(result(0), 0x10BBu);
    EXPECT_EQ(g_psx_dispatch_depth, 0) << "the landing point resets the depth";
}

TEST_F(Dispatch, LobbyRequestBeforeTheLoopOnlySetsTheFlag)
{
    psx_request_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
}

TEST_F(Dispatch, ResumeAfterStateLoad)
{
    g_test_scenario = SCENARIO_RESUME;
    g_psx_cyc_bb_defer = 3;  // state the abandoned frames would have reset
    g_psx_cyc_batch = 0;
    psx_scheduler_top_level_resume_clear();
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_GUEST_EXIT);
    EXPECT_EQ(g_test_resume_count, 1);
    EXPECT_EQ(result(1), 0xD00Du);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
}

TEST_F(Dispatch, ArmedResumeBeforeTheLoop)
{
    EXPECT_EQ(psx_scheduler_arm_resume(0), 0);
    EXPECT_EQ(psx_scheduler_arm_resume(0x80000048u), 0) << "the exception sentinel";
    ASSERT_EQ(psx_scheduler_arm_resume(0xBFC00200u), 1);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(result(1), 0xD00Du);
    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_GUEST_EXIT);
}

TEST_F(Dispatch, ThreadSwitchUnderTheHighLevelScheduler)
{
    g_test_scenario = SCENARIO_THREAD;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_GUEST_EXIT);
    EXPECT_EQ(result(2), 0x1600Bu) << "B ran with its own registers";
    EXPECT_EQ(result(3), 0x1600Au) << "A went on at its saved resume address";
    EXPECT_EQ(psx_scheduler_return_tcb(), 0u);
}

TEST_F(Dispatch, FatalEscapeStopsTheProgram)
{
    g_test_scenario = SCENARIO_FATAL;
    EXPECT_EXIT(psx_scheduler_run(&cpu), ::testing::ExitedWithCode(1), "structured FATAL escape");
    std::ifstream crash("psx_crash.txt");
    std::stringstream text;
    text << crash.rdbuf();
    EXPECT_EQ(text.str(), "scheduler: structured FATAL escape\n");
}

TEST_F(Dispatch, UnknownTargetHaltsByDefault)
{
    g_test_scenario = SCENARIO_UNKNOWN;
    EXPECT_EXIT(psx_scheduler_run(&cpu), ::testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch: addr=0x1F700000");
}

TEST_F(Dispatch, UnknownTargetWithFailFastOffIsReported)
{
    g_test_scenario = SCENARIO_UNKNOWN;
    EXPECT_EXIT(
        {
            setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
            psx_scheduler_run(&cpu);
            std::fprintf(stderr, "reason=%u\n", g_sched_escape.reason);
            std::exit(crash_trace_unknown_seq_get() == 1 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "unknown dispatch addr=0x1F700000(.|\n)*reason=3");
}

TEST_F(Dispatch, NoActiveBackendRunsNothing)
{
    psx_bios_active = nullptr;
    cpu.pc = 0x1234;
    psx_dispatch(&cpu, 0xBFC00000u);
    psx_dispatch_call(&cpu, 0xBFC00000u, 0x80001000u);
    EXPECT_EQ(cpu.pc, 0x1234u);
}

TEST_F(Dispatch, NestedHostCallReturnsAtItsReturnAddress)
{
    cpu.gpr[4] = 5;
    cpu.gpr[31] = 0xBFC00F00u;
    psx_dispatch_call(&cpu, 0xBFC00100u, 0xBFC00F00u);
    EXPECT_EQ(cpu.gpr[2], 10u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, CallSwitchingToAScratchpadStackStillReturns)
{
    cpu.gpr[31] = 0xBFC00F00u;
    psx_dispatch_call(&cpu, 0xBFC00700u, 0xBFC00F00u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(result(4), 0u) << "the landing function at the return address did not run";
}

TEST_F(Dispatch, MisroutedReturnIsFlattenedAtTheOutermostLevel)
{
    const uint64_t first = g_psx_bail_first, flat = g_psx_bail_flattened;
    cpu.gpr[31] = 0xBFC00F00u;
    psx_dispatch_call(&cpu, 0xBFC00600u, 0xBFC00F00u);
    EXPECT_EQ(g_psx_bail_first, first + 1);
    EXPECT_EQ(g_psx_bail_flattened, flat + 1);
    EXPECT_EQ(result(4), 0x1A4Du) << "execution went on at ra";
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Dispatch, CallVectorStubs)
{
    // Four-word stub at 0xB0: lui t0,0xBFC0 / addiu t0,t0,0x0100 / jr t0 / nop.
    psx_write_word(0xB0, 0x3C08BFC0u);
    psx_write_word(0xB4, 0x25080100u);
    psx_write_word(0xB8, 0x01000008u);
    psx_write_word(0xBC, 0);
    cpu.pc = 0;
    ASSERT_EQ(psx_bios_try_native_call_stub(&cpu, 0x800000B0u), 1);
    EXPECT_EQ(cpu.pc, 0xBFC00100u);
    EXPECT_EQ(cpu.gpr[8], 0xBFC00100u);
    // Three-word stub at 0xA0: addiu t0,zero,0x5A0 / jr t0 / nop.
    psx_write_word(0xA0, 0x240805A0u);
    psx_write_word(0xA4, 0x01000008u);
    psx_write_word(0xA8, 0);
    psx_write_word(0xAC, 0);
    ASSERT_EQ(psx_bios_try_native_call_stub(&cpu, 0xA0u), 1);
    EXPECT_EQ(cpu.pc, 0x5A0u);
    // Negative immediates sign-extend.
    psx_write_word(0xA0, 0x2408FFF0u);
    ASSERT_EQ(psx_bios_try_native_call_stub(&cpu, 0xA0u), 1);
    EXPECT_EQ(cpu.pc, 0xFFFFFFF0u);
    // Anything else falls through.
    psx_write_word(0xC0, 0x3C08BFC0u);
    EXPECT_EQ(psx_bios_try_native_call_stub(&cpu, 0xC0u), 0);
    EXPECT_EQ(psx_bios_try_native_call_stub(&cpu, 0xB4u), 0) << "only the three vectors";

    // Through the trampoline: the stub's four instructions are charged.
    psx_write_word(0xB0, 0x3C08BFC0u);
    psx_write_word(0xB4, 0x25080100u);
    cpu.gpr[4] = 4;
    cpu.gpr[31] = 0xBFC00F00u;
    const uint64_t before = psx_get_cycle_count();
    psx_dispatch_call(&cpu, 0x800000B0u, 0xBFC00F00u);
    EXPECT_EQ(cpu.gpr[2], 8u);
    EXPECT_EQ(psx_get_cycle_count() - before, 4u);
}

TEST_F(Dispatch, DispatchKeys)
{
    struct Case {
        uint32_t addr, key, home;
    };
    const Case cases[] = {
        {0xBFC1E51Cu, 0x548u, 0x548u},      // kernel through its ROM image
        {0x00000548u, 0x548u, 0x548u},      // kernel in RAM
        {0x80000548u, 0x548u, 0x548u},      // kernel in KSEG0
        {0x80200548u, 0x548u, 0x548u},      // a RAM mirror
        {0x80030000u, 0x1FC0A500u, 0x80030000u},  // the shell in RAM
        {0xBFC0A500u, 0x1FC0A500u, 0x80030000u},
        {0x80043D44u, 0x43D44u, 0},          // just past the shell window
        {0x9FC00100u, 0x1FC00100u, 0xBFC00100u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize(c.addr), c.key) << std::hex << c.addr;
        EXPECT_EQ(psx_bios_key_home_pc(normalize(c.addr)), c.home) << std::hex << c.addr;
    }
}

TEST_F(Dispatch, SegmentMissesAndUnblessedKernelRows)
{
    const uint64_t misses = psx_segment_miss_count();
    cpu.gpr[4] = 3;
    cpu.gpr[31] = 0xBFC00F00u;
    psx_dispatch_call(&cpu, 0x9FC00100u, 0xBFC00F00u);  // ROM code through KSEG0
    EXPECT_EQ(cpu.gpr[2], 6u);
    EXPECT_EQ(psx_segment_miss_count(), misses + 1);

    // The shell's entry reached from its RAM window uses the shell's ROM key.
    cpu.gpr[4] = 7;
    psx_dispatch_call(&cpu, 0x80030000u, 0xBFC00F00u);
    EXPECT_EQ(cpu.gpr[2], 14u);
    EXPECT_EQ(psx_segment_miss_count(), misses + 1) << "the shell's home segment is KSEG0";

    // A kernel body that has not been checked against the ROM never runs
    // from the table: the RAM copy (here a bare return) is interpreted.
    psx_write_word(0x80000548u, 0x03E00008u);  // jr ra
    psx_write_word(0x8000054Cu, 0);            // nop
    cpu.gpr[31] = 0xBFC00F00u;
    psx_dispatch_call(&cpu, 0x80000548u, 0xBFC00F00u);
    EXPECT_EQ(psx_read_word(TEST_RESULT + 20), 0u);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST(BailLedger, CollisionsFoldIntoTheHomeSlot)
{
    // 17 distinct pairs with the same home slot: wild_pc varies so that
    // h = ra*0x9E3779B1 ^ wild*0x9E37 keeps its low 10 bits. The ledger
    // lasts the process, so pairs an earlier test left count as a base.
    uint32_t unique_before = 0;
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, &unique_before);
    const uint32_t ra = 0x80010000u;
    std::vector<uint32_t> wilds;
    for (uint32_t w = 0; wilds.size() < 17; w += 4)
        if (((w * 0x9E37u) & 0x3FFu) == 0)
            wilds.push_back(w);
    for (uint32_t w : wilds)
        psx_bail_record(ra, 0x801FFF00u, w, 0x801FFF00u);
    uint32_t top_ra = 0, top_wild = 0, unique = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&top_ra, &top_wild, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(unique - unique_before, 16u);
    EXPECT_EQ(count, 2u) << "the 17th pair counted on the home slot";
    EXPECT_EQ(top_ra, ra);
    EXPECT_EQ(top_wild, wilds[0]);
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(Dispatchable, Rule)
{
    EXPECT_EQ(psx_is_dispatchable(0), 0);
    EXPECT_EQ(psx_is_dispatchable(0x80000048u), 0);
    EXPECT_EQ(psx_is_dispatchable(0x80000080u), 1);
}
