// Save and load requests and the poll that carries them out at safe points.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "psx_bios_registry.h"
#include "bus/dma.h"
#include "machine/psx_run_flags.h"
#include "media/cdrom.h"
#include "netplay/mod_netplay_profile.h"
#include "states/boot_state.h"
#include "states/savestate_requests.h"
#include "states/savestate_scope.h"
#include "states/savestate_slots.h"
#include "test_support.h"

namespace {

// Time for the requests code in milliseconds. It moves just when a test assigns it, so a time
// limit can be approached and hit exactly, without sleeping.
double g_now;
double fake_now() { return g_now; }
// Filled through the run hook's resume callback. An empty list after polling shows that no load
// went as far as resuming the guest.
std::vector<uint32_t> g_resumed;
void fake_resume(uint32_t pc) { g_resumed.push_back(pc); }

// One record type serves both frontend hooks, so their order of arrival is kept in a single list.
// In ok, 1 is success, 0 a failed operation and -1 a refusal; just the refusals carry a reason.
struct Told {
    int is_load, slot, ok;
    std::string reason;
};
std::vector<Told> g_told;
void on_notify(int is_load, int slot, int ok) { g_told.push_back({is_load, slot, ok, ""}); }
// The reason is copied into a std::string, so the record stays readable whatever becomes of the
// caller's buffer.
void on_refused(int is_load, int slot, const char* reason) { g_told.push_back({is_load, slot, -1, reason}); }

// The search restarts one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". The texts looked for here do not overlap themselves, so for them this is the
// plain number of occurrences.
int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The requests code keeps its state process-wide, so the fixture brings it to a known start before
// a test and takes the hooks out afterwards. A test then queues requests, calls savestate_poll by
// hand, and reads the outcome from g_told, the captured stderr and the pending flags.
class Requests : public ::testing::Test {
protected:
    void SetUp() override
    {
        savestate_requests_reset();
        g_now = 1000.0;
        g_resumed.clear();
        g_told.clear();
        // The null third member is the loader hook; CrossDisc installs its own function there.
        const SavestateRunHooks run = {fake_now, fake_resume, nullptr};
        savestate_set_run_hooks(&run);
        const SavestateFrontendHooks front = {on_notify, on_refused, nullptr};
        savestate_set_frontend_hooks(&front);
        // With scope 0 the slot names carry no disc part, as in state_80010000_slot02.pst; scope 1
        // adds _disc1 before the slot.
        savestate_set_disc_scope(0);
        // The entry 0x80010000 given here comes back twice: in the names of the slot files and as
        // the entry argument of the checkpoint callback.
        savestate_configure(dir.path().c_str(), 0x1234ABCDu, 0x80010000u, "openbios", 0);
        psx_cpu_state_reset(&cpu);
    }
    void TearDown() override
    {
        // Changing the scope can cancel a waiting request, so this is done before the requests are
        // reset and while the hooks are still in place.
        savestate_set_content_scope(nullptr);
        savestate_requests_reset();
        savestate_set_run_hooks(nullptr);
        savestate_set_frontend_hooks(nullptr);
        savestate_unconfigure();
    }
    // A CPU record with no usable PC anywhere: no safe point.
    void no_safe_pc()
    {
        // A poll with hint 0 tries cpu.pc and then register 31, the return address. Both have to
        // be unusable, or the poll would find a fallback and go ahead.
        cpu.pc = 0;
        cpu.gpr[31] = 0x80000080u;  // an exception vector is never a resume PC
    }
    // A member, so gtest makes a new one with the fixture for each test, and slot files saved by
    // one test are not seen by the next.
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
    // The newline in the searched text also checks that the line ends right after the reason. Two
    // hits are one for the save and one for the load.
    EXPECT_EQ(count_of(err, "savestate: Save states are unavailable in this game mode\n"), 2) << err;
    ASSERT_EQ(g_told.size(), 2u);
    EXPECT_EQ(g_told[0].reason, "Save states are unavailable in this game mode");
    EXPECT_EQ(g_told[0].is_load, 0);
    // The quick slot is number 12, the highest slot; 13 is turned down as a bad slot in
    // RefusalsBeforeAnythingIsQueued.
    EXPECT_EQ(g_told[0].slot, 12);
    EXPECT_EQ(g_told[1].is_load, 1);
    EXPECT_EQ(savestate_pending(), 0);
    // The global flag is checked beside savestate_pending() because the two are separate views of
    // the same fact and have to agree.
    EXPECT_EQ(g_psx_savestate_pending, 0);
}

// A match whose title profile has no save states refuses them with the
// netplay reason; a player's own request during a match is a guest's
// (this build's netplay shell is never the host) and is refused as such.
TEST_F(Requests, NetplayGatesRefuseWithTheirReasons)
{
    // Static storage keeps the profile alive after the test returns, in case the registry holds on
    // to the pointer, and zeroes the fields not set below.
    static TarnModNetplayProfile profile{};
    profile.plugin_id = "plug";
    profile.compatibility_id = "compat-1";
    profile.savestates_supported = 0;
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    psx_mod_netplay_set_active(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(1), 0);
    EXPECT_EQ(savestate_request_load(2), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // Netplay is switched off before the checks: a failing ASSERT leaves the test at once and
    // would otherwise leave the mode active for the tests that follow.
    psx_mod_netplay_reset_for_test();
    EXPECT_EQ(count_of(err, "savestate: Save states are unavailable in this netplay mode\n"), 2) << err;
    ASSERT_EQ(g_told.size(), 2u);
    EXPECT_EQ(g_told[0].reason, "Save states are unavailable in this netplay mode");
    EXPECT_EQ(g_told[1].is_load, 1);
    EXPECT_EQ(savestate_pending(), 0);

    g_told.clear();
    // The flag is up just around the two requests. This gate reports on stderr alone, so g_told
    // stays empty, unlike the profile's refusal above, which also reaches the frontend hook.
    g_psx_netplay_running = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(1), 0);
    EXPECT_EQ(savestate_request_load(1), 0);
    err = testing::internal::GetCapturedStderr();
    g_psx_netplay_running = 0;
    EXPECT_EQ(count_of(err, "savestate: netplay guest cannot save/load (host-only)\n"), 2) << err;
    EXPECT_EQ(err.find("synced path"), std::string::npos) << err;
    EXPECT_TRUE(g_told.empty());
    EXPECT_EQ(savestate_pending(), 0);
}

TEST_F(Requests, BlockingCancelsWhatWaits)
{
    // A save and a load can wait at the same time, and the single pending flag stands for both.
    ASSERT_EQ(savestate_request_save(1), 1);
    ASSERT_EQ(savestate_request_load(2), 1);
    EXPECT_EQ(g_psx_savestate_pending, 1);
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(g_psx_savestate_pending, 0);
    // Cancelled requests count as failed, so a caller waiting for an outcome gets one. Taking the
    // flag clears it, which is why a second read gives 0.
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_take_save_failed(), 0);  // read and cleared
}

TEST_F(Requests, RefusalsBeforeAnythingIsQueued)
{
    // 13 is one past the highest slot and -1 one below the lowest.
    EXPECT_EQ(savestate_request_save(13), 0);
    EXPECT_EQ(savestate_request_load(-1), 0);
    EXPECT_TRUE(g_told.empty());  // a bad slot is refused silently
    savestate_unconfigure();
    testing::internal::CaptureStderr();
    // Slot 0 is a valid number, so this refusal comes from the missing configuration and, unlike a
    // bad slot, is told to the frontend.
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
    // The polls run from 1000 to 2990 ms, so the last is 1990 ms after the first and still inside
    // the limit. They must produce one deferral line between them, not 200.
    for (int i = 0; i < 200; ++i) {
        g_now = 1000.0 + i * 10.0;  // the deferral starts at the first poll
        savestate_poll(&cpu, 0);
    }
    // A tenth of a millisecond short of the limit the save is still waiting and nobody has been
    // told anything.
    g_now = 1000.0 + 1999.9;
    savestate_poll(&cpu, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "savestate: deferring slot 4 — no safe resume PC (hint=0x00000000 cpu=0x00000000"), 1)
        << err;
    EXPECT_EQ(count_of(err, "SAVE FAILED"), 0);
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_TRUE(g_told.empty());

    testing::internal::CaptureStderr();
    // Exactly 2000 ms after the first deferred poll the save gives up: the limit itself already
    // counts as too late.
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
    // The generation counts finished operations, failed ones included; for a request that is still
    // waiting it stays 0, as the status text of the next test shows.
    EXPECT_EQ(st.generation, 1u);
    EXPECT_EQ(st.last_ok, 0);
    EXPECT_EQ(st.pending, 0);
}

TEST_F(Requests, LoadWithoutSafePointStaysPending)
{
    no_safe_pc();
    ASSERT_EQ(savestate_request_load(6), 1);
    // 5000 polls 10 ms apart cover 50 seconds, 25 times what a save is given. A load has no such
    // limit and keeps waiting for a safe point.
    for (int i = 0; i < 5000; ++i) {
        g_now += 10;
        savestate_poll(&cpu, 0);
    }
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(g_psx_savestate_pending, 1);
    EXPECT_TRUE(g_told.empty());
    EXPECT_TRUE(g_resumed.empty());
    char json[256];
    // The text is a run of JSON members without enclosing braces. While the load waits, last_op
    // and last_slot already describe it, polls counts the tries and wait names what is lacking.
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ(json,
                 "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":6,\"polls\":5000,"
                 "\"wait\":\"resume_pc\"");
}

TEST_F(Requests, ResumePcCandidatesSkipVectorsAndMisalignedWords)
{
    cpu.pc = 0x80000080u;
    cpu.gpr[31] = 0x80012344u;
    // The candidates are tried in the order hint, cpu.pc, register 31. Here the hint is not a
    // multiple of four and cpu.pc is an exception vector, so the return address 0x80012344 is
    // taken.
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80010002u), 0x80012344u);
    // A usable hint wins although register 31 is usable as well.
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80010008u), 0x80010008u);
    cpu.pc = 0x80011000u;
    // A zero hint is passed over, and cpu.pc comes before register 31 now that it is usable.
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0), 0x80011000u);
    for (const uint32_t pc : {0u, 0x80000080u, 0xBFC00180u, 0x80000000u, 0x80010001u, 0x80000048u})
        EXPECT_EQ(savestate_resume_pc_ok(pc), 0) << std::hex << pc;
    // The reset address lies in the same ROM as the refused vector 0xBFC00180, so ROM addresses
    // are not ruled out as a whole.
    EXPECT_EQ(savestate_resume_pc_ok(0xBFC00000u), 1);
}

// The checkpoint hook is a plain function pointer without a user argument, so its results go into
// globals, and the test has to zero the counter itself.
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
    // One checkpoint can wait at a time; a second request is turned down and leaves the first in
    // place.
    EXPECT_EQ(savestate_request_checkpoint(on_checkpoint), 0);
    no_safe_pc();
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    savestate_poll(&cpu, 0);
    EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "checkpoint deferred"), 1);
    EXPECT_EQ(g_checkpoints, 0);
    cpu.pc = 0x80010000u;
    // The hint 0x80012000 is preferred to the equally usable cpu.pc, so the callback sees the hint
    // as its pc. The poll after this one finds the request already spent, and the count stays at
    // 1.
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
    // With a hint of 0 the save does not wait as long as cpu.pc is usable: it finishes in the
    // first poll and names the replacement pc in its output.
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
        // One newline means the whole refusal, path and reason together, is a single line.
        EXPECT_EQ(count_of(err, "\n"), 1) << err;
    }
    EXPECT_EQ(g_psx_savestate_pending, 0);
}

// Files up to the state limit are read and judged by their header; only
// beyond it is the size itself the reason.
TEST_F(Requests, QuietFileLoadReadsUpToTheStateLimit)
{
    const std::string path = dir / "big.pst";
    const struct {
        // The limit is 67108864 bytes, which is 64 MiB. A file of exactly that size is still
        // judged by its content, and one more byte makes the size the reason; 24 MiB lies well
        // inside.
        off_t size;
        bool over;
    } cases[] = {{off_t(24) << 20, false}, {off_t(kBootStateMaxBytes), false}, {off_t(kBootStateMaxBytes) + 1, true}};
    for (const auto& c : cases) {
        // Truncating first drops the previous case's content, so the file holds nothing but the
        // zeros ftruncate adds. Such a file is typically sparse, which keeps even the 64 MiB cases
        // cheap.
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
        ::close(fd);
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_request_load_file_quiet(path.c_str()), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        // All three files are refused, since zeros are no valid header; the cases differ just in
        // whether the size is given as the reason.
        EXPECT_EQ(err.find("over the limit of 67108864") != std::string::npos, c.over) << c.size << " " << err;
        EXPECT_NE(err.find("savestate: cannot load '" + path + "'"), std::string::npos) << err;
    }
}

// A state is taken inside nested dispatches only when every one of them is
// a plain guest call (its return is guest code): the game's entry, called
// by the kernel, is one; an event callback run for the kernel is not.
TEST_F(Requests, SafePointInsideNestedGuestCallsOnly)
{
    // The outermost dispatch needs no guest call, so a point is safe when guest_calls equals depth
    // - 1. Depth 3 with 2 guest calls passes; depth 3 with 1 leaves one nested dispatch that is
    // not a guest call.
    const struct {
        int depth, guest_calls;
        bool safe;
    } cases[] = {{1, 0, true}, {2, 1, true}, {3, 2, true}, {2, 0, false}, {3, 1, false}};
    cpu.pc = 0x80010810u;
    for (const auto& c : cases) {
        // An unsafe case leaves its save queued, so the queue is emptied before the next case.
        savestate_requests_reset();
        g_told.clear();
        ASSERT_EQ(savestate_request_save(1), 1);
        g_cosim_dirty_pump_site = 1;  // a block boundary of the interpreter
        // The resume pc is valid and the same in all cases, so a deferral can come from the
        // nesting alone.
        g_dirty_safe_resume_pc = cpu.pc;
        g_psx_dispatch_depth = c.depth;
        g_psx_guest_call_frames = c.guest_calls;
        testing::internal::CaptureStderr();
        savestate_poll(&cpu, cpu.pc);
        const std::string err = testing::internal::GetCapturedStderr();
        // These globals belong to the running machine, not to the fixture, so they are put back by
        // hand before anything else polls.
        g_cosim_dirty_pump_site = 0;
        g_dirty_safe_resume_pc = 0;
        g_psx_dispatch_depth = 0;
        g_psx_guest_call_frames = 0;
        EXPECT_EQ(err.find("deferring slot 1") == std::string::npos, c.safe) << c.depth << " " << err;
        EXPECT_EQ(savestate_pending(), c.safe ? 0 : 1) << c.depth << " " << c.guest_calls;
    }
}

// The content scope: a 64-digit fingerprint goes into the names, anything
// else but nothing makes states unavailable; a change drops what waits.
TEST_F(Requests, ContentScopeNamesSlotsOrRefusesThem)
{
    const std::string fp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The refused scopes are 63 digits, 64 digits with the letters in upper case, and a word. The
    // second shows that the right length is not enough: the digits have to be lower case.
    const struct {
        std::string scope;
        bool valid;
        std::string name;
    } cases[] = {
        {"", true, "state_80010000_slot02.pst"},
        {fp, true, "state_80010000_mods_" + fp + "_slot02.pst"},
        {fp.substr(1), false, ""},
        {"0123456789ABCDEF" + fp.substr(16), false, ""},
        {"invalid", false, ""},
    };
    for (const auto& c : cases) {
        g_told.clear();
        // The previous case may have left an invalid scope, under which the load queued next would
        // be refused.
        savestate_set_content_scope(nullptr);
        ASSERT_EQ(savestate_request_load(2), 1);
        EXPECT_EQ(savestate_set_content_scope(c.scope.c_str()), c.valid ? 1 : 0) << c.scope;
        EXPECT_EQ(savestate_content_scope_valid(), c.valid ? 1 : 0) << c.scope;
        char path[600];
        const int made = savestate_slot_path(2, path, sizeof path);
        EXPECT_EQ(made, c.valid ? 1 : 0) << c.scope;
        // Just the part after the last slash is compared, because the directory is a temporary
        // one.
        if (made)
            EXPECT_EQ(std::string(path).substr(std::string(path).rfind('/') + 1), c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_request_save(2), c.valid ? 1 : 0) << c.scope;
        testing::internal::GetCapturedStderr();
        if (!c.valid) {
            ASSERT_FALSE(g_told.empty());
            // The newest record is read, so one left by the load that the scope change dropped
            // would not disturb the check.
            EXPECT_EQ(g_told.back().reason, "Save states require a verified content plan");
        }
        savestate_requests_reset();
    }
    // The same scope again leaves a waiting request alone; a new one drops it.
    savestate_set_content_scope(fp.c_str());
    ASSERT_EQ(savestate_request_load(2), 1);
    // Hosts may set the same scope repeatedly, so an unchanged one must not cost the player a
    // waiting load.
    savestate_set_content_scope(fp.c_str());
    EXPECT_EQ(savestate_pending(), 1);
    savestate_set_content_scope(nullptr);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_load_failed(), 1);
}

// A two-disc game: a slot saved only on disc 1 shows that disc while disc 2
// is in the drive, and loading it puts disc 1 in the drive for the load.
class CrossDisc : public Requests {
protected:
    // The base runs first, because it installs run hooks without a loader and sets the disc scope
    // to 0; the hooks set here then replace them.
    void SetUp() override
    {
        Requests::SetUp();
        // Devices at their reset state, so a state of them loads back.
        dma_init();
        // Sizes tell the discs apart in the drive.
        make_disc("one", 20);
        make_disc("two", 30);
        const int numbers[] = {1, 2};
        savestate_set_disc_roster(numbers, 2);
        savestate_set_cross_disc(1);
        const SavestateRunHooks run = {fake_now, fake_resume, loader_seeing_the_drive};
        savestate_set_run_hooks(&run);
        const SavestateObserverHooks observer = {nullptr, nullptr, nullptr, on_disc_mounted};
        savestate_set_observer_hooks(&observer);
        // These statics outlive a test, so they are cleared here. Zero then means that the loader
        // did not run and that no swap was announced.
        g_sectors_at_load = 0;
        g_disc_mounted = 0;
    }
    // The roster and the drive let go of the images before the base cleans up. The temporary
    // directory is a fixture member, destroyed after TearDown, so the files still exist at this
    // point.
    void TearDown() override
    {
        cdrom_disc_roster_set(nullptr, 0, 0);
        cdrom_init(nullptr);
        savestate_set_disc_roster(nullptr, 0);
        savestate_set_disc_scope(0);
        savestate_set_observer_hooks(nullptr);
        Requests::TearDown();
    }
    std::string cue(const std::string& name) { return dir / (name + ".cue"); }
    void make_disc(const std::string& name, int sectors)
    {
        psx_test::write_numbered_mode2_bin(dir / (name + ".bin"), sectors);
        // The cue names its bin without a directory, so both have to lie side by side. INDEX 01 at
        // 00:00:00 starts the track at the first sector of the bin.
        psx_test::write_text(cue(name), "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }
    // Disc 1 of the roster in the drive, a state saved in slot 5 at pc, then
    // disc 2 in the drive.
    void save_on_disc_one_then_insert_two(const std::vector<std::string>& roster, uint32_t pc)
    {
        // The pointers refer to the strings in roster, which has to stay unchanged while paths is
        // in use.
        std::vector<const char*> paths;
        for (const std::string& p : roster)
            paths.push_back(p.c_str());
        // The first path may name a file that does not exist, as in
        // DiscThatCannotBeMountedRefusesTheLoad. The save must still succeed and be filed under
        // disc 1.
        cdrom_init(paths[0]);
        cdrom_disc_roster_set(paths.data(), int(paths.size()), 1);
        savestate_set_disc_scope(1);
        cpu.pc = pc;
        // A failing ASSERT in a helper returns from the helper alone; the calling test carries on,
        // so its later failures may be mere consequences of this one.
        ASSERT_EQ(savestate_request_save(5), 1);
        testing::internal::CaptureStderr();
        savestate_poll(&cpu, pc);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(err.find("SAVED slot 5"), std::string::npos) << err;
        ASSERT_NE(err.find("_disc1_slot05.pst"), std::string::npos) << err;
        cdrom_init(paths[1]);
        cdrom_disc_roster_set(paths.data(), int(paths.size()), 2);
        savestate_set_disc_scope(2);
        // The save's own record is dropped, so index 0 in the tests is the outcome of the load.
        g_told.clear();
    }
    static uint32_t g_sectors_at_load;
    static int g_disc_mounted;
    static void on_disc_mounted(int disc) { g_disc_mounted = disc; }
    // Notes which disc is in the drive at the moment a state is applied, then hands over to the
    // real loader. That proves the order, mount first and load second, which the drive's final
    // content could not show.
    static int loader_seeing_the_drive(const uint8_t* file, size_t len, uint32_t bios, uint32_t entry, CPUState* cpu,
                                       int (*accept)(uint32_t pc))
    {
        g_sectors_at_load = cdrom_mounted_sector_count();
        return boot_state_load_buffer_checked(file, len, bios, entry, cpu, accept);
    }
};
uint32_t CrossDisc::g_sectors_at_load;
int CrossDisc::g_disc_mounted;

TEST_F(CrossDisc, SlotOfTheOtherDiscMountsItForTheLoad)
{
    save_on_disc_one_then_insert_two({cue("one"), cue("two")}, 0x80010040u);
    ASSERT_EQ(cdrom_mounted_sector_count(), 30u);
    EXPECT_EQ(savestate_slot_disc(5), 1) << "the slot shows disc 1's state";
    EXPECT_EQ(savestate_slot_exists(5), 1);
    char reason[256];
    EXPECT_EQ(savestate_slot_compatible(5, reason, sizeof reason), 1) << reason;
    // A pc other than the saved one, so finding 0x80010040 afterwards proves that the state was
    // applied.
    cpu.pc = 0x80010100u;
    ASSERT_EQ(savestate_request_load(5), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: slot 5 mounted disc 1 for its state"), std::string::npos) << err;
    EXPECT_EQ(g_sectors_at_load, 20u) << "disc 1 was in the drive while the state was applied";
    EXPECT_EQ(cdrom_mounted_sector_count(), 20u) << "and stays there";
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(savestate_disc_scope(), 1) << "slots now filed under disc 1";
    EXPECT_EQ(g_disc_mounted, 1) << "the session hears of the swap";
    EXPECT_EQ(cpu.pc, 0x80010040u);
    EXPECT_EQ(savestate_take_load_completed(), 1);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].ok, 1);
}

TEST_F(CrossDisc, DiscThatCannotBeMountedRefusesTheLoad)
{
    // This cue is never written, so the later attempt to mount disc 1 has to fail.
    const std::string gone = dir / "gone.cue";
    save_on_disc_one_then_insert_two({gone, cue("two")}, 0x80010040u);
    cpu.pc = 0x80010100u;
    ASSERT_EQ(savestate_request_load(5), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: This state needs disc 1, which could not be mounted"), std::string::npos) << err;
    EXPECT_EQ(err.find("mounted disc 1 for its state"), std::string::npos) << err;
    // The mount is tried before the loader is called, so a failure leaves the CPU, the drive and
    // the disc scope as they were.
    EXPECT_EQ(g_sectors_at_load, 0u) << "nothing was loaded";
    EXPECT_EQ(cpu.pc, 0x80010100u);
    EXPECT_EQ(cdrom_mounted_sector_count(), 30u) << "disc 2 still in the drive";
    EXPECT_EQ(savestate_disc_scope(), 2);
    EXPECT_EQ(g_disc_mounted, 0);
    // The request had been accepted, so its end raises the load-failed flag, even though the
    // frontend hears of it as a refusal with a reason.
    EXPECT_EQ(savestate_take_load_failed(), 1);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].ok, -1);
    EXPECT_EQ(g_told[0].reason, "This state needs disc 1, which could not be mounted");
}

// Cross-disc off (a diagnostic replay) keeps every slot to the inserted disc.
TEST_F(CrossDisc, CrossDiscOffShowsOnlyTheInsertedDisc)
{
    save_on_disc_one_then_insert_two({cue("one"), cue("two")}, 0x80010040u);
    // Switched off after the save, so the file for disc 1 does exist; with disc 2 in scope the
    // slot nevertheless reads as empty, and its disc as 0.
    savestate_set_cross_disc(0);
    EXPECT_EQ(savestate_slot_disc(5), 0);
    EXPECT_EQ(savestate_slot_exists(5), 0);
}

}  // namespace
