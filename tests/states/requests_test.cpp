// Save and load requests and the poll that carries them out at safe points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "psx_bios_registry.h"
#include "machine/psx_run_flags.h"
#include "states/savestate_requests.h"
#include "states/savestate_scope.h"
#include "states/savestate_slots.h"
#include "test_support.h"

namespace {

double g_now;
double fake_now() { return g_now; }
std::vector<uint32_t> g_resumed;
void fake_resume(uint32_t pc) { g_resumed.push_back(pc); }

struct Told {
    int is_load, slot, ok;
    std::string reason;
};
std::vector<Told> g_told;
void on_notify(int is_load, int slot, int ok) { g_told.push_back({is_load, slot, ok, ""}); }
void on_refused(int is_load, int slot, const char* reason) { g_told.push_back({is_load, slot, -1, reason}); }

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class Requests : public ::testing::Test {
protected:
    void SetUp() override
    {
        savestate_requests_reset();
        g_now = 1000.0;
        g_resumed.clear();
        g_told.clear();
        const SavestateRunHooks run = {fake_now, fake_resume, nullptr};
        savestate_set_run_hooks(&run);
        const SavestateFrontendHooks front = {on_notify, on_refused, nullptr};
        savestate_set_frontend_hooks(&front);
        savestate_set_disc_scope(0);
        savestate_configure(dir.path().c_str(), 0x1234ABCDu, 0x80010000u, "openbios", 0);
        psx_cpu_state_reset(&cpu);
    }
    void TearDown() override
    {
        savestate_requests_reset();
        savestate_set_run_hooks(nullptr);
        savestate_set_frontend_hooks(nullptr);
        savestate_unconfigure();
    }
    // A CPU record with no usable PC anywhere: no safe point.
    void no_safe_pc()
    {
        cpu.pc = 0;
        cpu.gpr[31] = 0x80000080u;  // an exception vector is never a resume PC
    }
    psx_test::TempDir dir;
    CPUState cpu{};
};

TEST_F(Requests, TitleBlockRefusesWithTheReasonAndQueuesNothing)
{
    savestate_set_title_blocked(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(SAVESTATE_QUICK_SLOT), 0);
    EXPECT_EQ(savestate_request_load(3), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "savestate: Save states are unavailable in this game mode\n"), 2) << err;
    ASSERT_EQ(g_told.size(), 2u);
    EXPECT_EQ(g_told[0].reason, "Save states are unavailable in this game mode");
    EXPECT_EQ(g_told[0].is_load, 0);
    EXPECT_EQ(g_told[0].slot, 12);
    EXPECT_EQ(g_told[1].is_load, 1);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(g_psx_savestate_pending, 0);
}

TEST_F(Requests, BlockingCancelsWhatWaits)
{
    ASSERT_EQ(savestate_request_save(1), 1);
    ASSERT_EQ(savestate_request_load(2), 1);
    EXPECT_EQ(g_psx_savestate_pending, 1);
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(g_psx_savestate_pending, 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_take_save_failed(), 0);  // read and cleared
}

TEST_F(Requests, RefusalsBeforeAnythingIsQueued)
{
    EXPECT_EQ(savestate_request_save(13), 0);
    EXPECT_EQ(savestate_request_load(-1), 0);
    EXPECT_TRUE(g_told.empty());  // a bad slot is refused silently
    savestate_unconfigure();
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: not configured"), std::string::npos);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].reason, "Save states are not available yet");
    EXPECT_EQ(g_psx_savestate_pending, 0);
    EXPECT_EQ(savestate_request_checkpoint(nullptr), 0);
    const std::vector<uint8_t> blob(64, 1);
    EXPECT_EQ(savestate_request_load_blob_quiet(blob.data(), blob.size()), 0);
}

TEST_F(Requests, SaveWithoutSafePcGivesUpAfterTwoSecondsWithOneDeferralLine)
{
    no_safe_pc();
    ASSERT_EQ(savestate_request_save(4), 1);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 200; ++i) {
        g_now = 1000.0 + i * 10.0;  // the deferral starts at the first poll
        savestate_poll(&cpu, 0);
    }
    g_now = 1000.0 + 1999.9;
    savestate_poll(&cpu, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "savestate: deferring slot 4 — no safe resume PC (hint=0x00000000 cpu=0x00000000"), 1)
        << err;
    EXPECT_EQ(count_of(err, "SAVE FAILED"), 0);
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_TRUE(g_told.empty());

    testing::internal::CaptureStderr();
    g_now = 1000.0 + 2000.0;
    savestate_poll(&cpu, 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "savestate: SAVE FAILED slot 4 — no safe resume PC (hint=0x00000000"), 1) << err;
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(g_psx_savestate_pending, 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].is_load, 0);
    EXPECT_EQ(g_told[0].slot, 4);
    EXPECT_EQ(g_told[0].ok, 0);
    PSXSavestateStatus st{};
    savestate_get_status(&st);
    EXPECT_EQ(st.generation, 1u);
    EXPECT_EQ(st.last_ok, 0);
    EXPECT_EQ(st.pending, 0);
}

TEST_F(Requests, LoadWithoutSafePointStaysPending)
{
    no_safe_pc();
    ASSERT_EQ(savestate_request_load(6), 1);
    for (int i = 0; i < 5000; ++i) {
        g_now += 10;
        savestate_poll(&cpu, 0);
    }
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(g_psx_savestate_pending, 1);
    EXPECT_TRUE(g_told.empty());
    EXPECT_TRUE(g_resumed.empty());
    char json[256];
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ(json,
                 "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":6,\"polls\":5000,"
                 "\"wait\":\"resume_pc\"");
}

TEST_F(Requests, ResumePcCandidatesSkipVectorsAndMisalignedWords)
{
    cpu.pc = 0x80000080u;
    cpu.gpr[31] = 0x80012344u;
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80010002u), 0x80012344u);
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80010008u), 0x80010008u);
    cpu.pc = 0x80011000u;
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0), 0x80011000u);
    for (const uint32_t pc : {0u, 0x80000080u, 0xBFC00180u, 0x80000000u, 0x80010001u, 0x80000048u})
        EXPECT_EQ(savestate_resume_pc_ok(pc), 0) << std::hex << pc;
    EXPECT_EQ(savestate_resume_pc_ok(0xBFC00000u), 1);
}

int g_checkpoints;
uint32_t g_checkpoint_pc, g_checkpoint_entry;
void on_checkpoint(const CPUState* c, uint32_t, uint32_t entry)
{
    ++g_checkpoints;
    g_checkpoint_pc = c->pc;
    g_checkpoint_entry = entry;
}

TEST_F(Requests, CheckpointRunsOnceAtTheResolvedPc)
{
    g_checkpoints = 0;
    ASSERT_EQ(savestate_request_checkpoint(on_checkpoint), 1);
    EXPECT_EQ(savestate_request_checkpoint(on_checkpoint), 0);
    no_safe_pc();
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    savestate_poll(&cpu, 0);
    EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "checkpoint deferred"), 1);
    EXPECT_EQ(g_checkpoints, 0);
    cpu.pc = 0x80010000u;
    savestate_poll(&cpu, 0x80012000u);
    savestate_poll(&cpu, 0x80012000u);
    EXPECT_EQ(g_checkpoints, 1);
    EXPECT_EQ(g_checkpoint_pc, 0x80012000u);
    EXPECT_EQ(g_checkpoint_entry, 0x80010000u);
    EXPECT_EQ(cpu.pc, 0x80010000u);  // the callback sees a copy
    EXPECT_EQ(g_psx_savestate_pending, 0);
}

TEST_F(Requests, ZeroHintSavesTheFallbackPcAndSaysSo)
{
    cpu.pc = 0x80010040u;
    ASSERT_EQ(savestate_request_save(0), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: slot 0 resume_pc was 0 — using fallback pc=0x80010040"), std::string::npos)
        << err;
    EXPECT_NE(err.find("slot 0 @ pc=0x80010040 -> "), std::string::npos) << err;
    EXPECT_EQ(savestate_pending(), 0);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].slot, 0);
}

TEST_F(Requests, QuietFileLoadRefusesWhatIsNotAStateFile)
{
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {dir.path().string(), "is a directory"},
        {dir / "missing.pst", "was not found"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_request_load_file_quiet(c.path.c_str()), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("savestate: cannot load '" + c.path + "': "), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(count_of(err, "\n"), 1) << err;
    }
    EXPECT_EQ(g_psx_savestate_pending, 0);
}

// A state is taken inside nested dispatches only when every one of them is
// a plain guest call (its return is guest code): the game's entry, called
// by the kernel, is one; an event callback run for the kernel is not.
TEST_F(Requests, SafePointInsideNestedGuestCallsOnly)
{
    const struct {
        int depth, guest_calls;
        bool safe;
    } cases[] = {{1, 0, true}, {2, 1, true}, {3, 2, true}, {2, 0, false}, {3, 1, false}};
    cpu.pc = 0x80010810u;
    for (const auto& c : cases) {
        savestate_requests_reset();
        g_told.clear();
        ASSERT_EQ(savestate_request_save(1), 1);
        g_cosim_dirty_pump_site = 1;  // a block boundary of the interpreter
        g_dirty_safe_resume_pc = cpu.pc;
        g_psx_dispatch_depth = c.depth;
        g_psx_guest_call_frames = c.guest_calls;
        testing::internal::CaptureStderr();
        savestate_poll(&cpu, cpu.pc);
        const std::string err = testing::internal::GetCapturedStderr();
        g_cosim_dirty_pump_site = 0;
        g_dirty_safe_resume_pc = 0;
        g_psx_dispatch_depth = 0;
        g_psx_guest_call_frames = 0;
        EXPECT_EQ(err.find("deferring slot 1") == std::string::npos, c.safe) << c.depth << " " << err;
        EXPECT_EQ(savestate_pending(), c.safe ? 0 : 1) << c.depth << " " << c.guest_calls;
    }
}

}  // namespace
