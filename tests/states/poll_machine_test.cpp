// Slot saves and loads through the poll on a machine that ran the cube
// disc: a failed load, whatever it applied, leaves the whole machine as it
// was before the request, byte for byte; a good one puts back the saved
// moment and resumes at its PC.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot_state_machine.h"
#include "states/boot_state.h"
#include "states/savestate_requests.h"
#include "states/savestate_scope.h"
#include "states/savestate_slots.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kEntry = 0x80010000u;
constexpr uint64_t kSaveFrame = 60;

Bytes raw_now()
{
    uint8_t* d = nullptr;
    size_t n = 0;
    EXPECT_EQ(boot_state_save_buffer_raw(&bs_machine::g_cpu, memory_get_bios_checksum(), kEntry, &d, &n), 1);
    Bytes b(d, d + n);
    std::free(d);
    return b;
}

std::vector<uint32_t> g_resumed;
void record_resume(uint32_t pc) { g_resumed.push_back(pc); }

struct Told {
    int is_load, slot, ok;
};
std::vector<Told> g_told;
void on_notify(int is_load, int slot, int ok) { g_told.push_back({is_load, slot, ok}); }

// Applies the whole file, then reports failure: what a load that fails
// part-way through applying leaves.
int applies_then_fails(const uint8_t* file, size_t len, uint32_t bios, uint32_t entry, CPUState* cpu,
                       int (*)(uint32_t))
{
    (void)boot_state_load_buffer(file, len, bios, entry, cpu);
    return 0;
}

struct Saved {
    Bytes raw;  // the machine at the save
    uint32_t pc = 0;
    std::string path;
};
Saved* g_saved;
std::string g_error;
psx_test::TempDir* g_dir;

std::string slot_path(int slot)
{
    char p[600];
    return savestate_slot_path(slot, p, sizeof p) ? p : "";
}

class PollMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (g_saved || !g_error.empty())
            return;
        char why[256] = {};
        if (!bs_machine::boot(PSX_TEST_BIOS, PSX_TEST_DISC, why, sizeof why)) {
            g_error = why;
            return;
        }
        g_dir = new psx_test::TempDir;
        g_saved = new Saved;
        savestate_set_disc_scope(0);
        savestate_configure(g_dir->path().c_str(), memory_get_bios_checksum(), kEntry, "openbios", 0);
        install_hooks(nullptr);
        // The save as the interrupt check makes it, inside the run.
        bs_machine::g_on_frame = [](uint64_t frame) {
            if (frame != kSaveFrame)
                return;
            bs_machine::at_next_resume([](CPUState* cpu, uint32_t pc) {
                if (!savestate_request_save(1))
                    return;
                savestate_poll(cpu, pc);
                g_saved->pc = savestate_last_save_pc();
                CPUState c = *cpu;
                c.pc = g_saved->pc;
                uint8_t* d = nullptr;
                size_t n = 0;
                if (boot_state_save_buffer_raw(&c, memory_get_bios_checksum(), kEntry, &d, &n))
                    g_saved->raw.assign(d, d + n);
                std::free(d);
            });
        };
        bs_machine::run(kSaveFrame + 40);
        bs_machine::g_on_frame = nullptr;
        g_saved->path = slot_path(1);
        if (g_saved->raw.empty() || !savestate_slot_exists(1))
            g_error = "no slot state was saved at frame " + std::to_string(kSaveFrame);
    }

    static void install_hooks(decltype(SavestateRunHooks::load_checked) loader)
    {
        const SavestateRunHooks run = {nullptr, record_resume, loader};
        savestate_set_run_hooks(&run);
        const SavestateFrontendHooks front = {on_notify, nullptr, nullptr};
        savestate_set_frontend_hooks(&front);
    }

    void SetUp() override
    {
        ASSERT_TRUE(g_error.empty()) << g_error;
        g_resumed.clear();
        g_told.clear();
        install_hooks(nullptr);
        (void)savestate_take_load_failed();
        (void)savestate_take_load_completed();
    }
    void TearDown() override { install_hooks(nullptr); }

    // A load of the slot at the machine's current moment; 1 when it loaded.
    int load_slot(int slot)
    {
        EXPECT_EQ(savestate_request_load(slot), 1);
        savestate_poll(&bs_machine::g_cpu, g_saved->pc);
        EXPECT_EQ(savestate_pending(), 0);
        return savestate_take_load_completed();
    }
};

TEST_F(PollMachine, SaveStoresTheResolvedPcAndItsThumbnail)
{
    EXPECT_NE(g_saved->pc, 0u);
    EXPECT_EQ(savestate_take_save_failed(), 0);
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(savestate_read_slot(1, &data, &size), 1);
    char reason[256];
    EXPECT_EQ(boot_state_check_buffer(data, size, memory_get_bios_checksum(), kEntry, reason, sizeof reason), 1)
        << reason;
    std::free(data);
    EXPECT_EQ(savestate_slot_compatible(1, reason, sizeof reason), 1) << reason;
    std::vector<uint32_t> px(128 * 96);
    EXPECT_EQ(savestate_read_thumb(1, px.data(), 128, 96), 1);
}

// Without a hint the save falls back to the CPU's own PC, stores that in
// the file and says so.
TEST_F(PollMachine, ZeroHintSavesTheFallbackPc)
{
    const uint32_t pc_before = bs_machine::g_cpu.pc;
    bs_machine::g_cpu.pc = g_saved->pc;
    ASSERT_EQ(savestate_request_save(3), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&bs_machine::g_cpu, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    bs_machine::g_cpu.pc = pc_before;
    char line[96];
    std::snprintf(line, sizeof line, "savestate: slot 3 resume_pc was 0 — using fallback pc=0x%08X", g_saved->pc);
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(savestate_last_save_pc(), g_saved->pc);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].ok, 1);
    // The CPU section comes first (compressed in a file): 32 registers, pc.
    const Bytes file = psx_test::read_file(slot_path(3));
    ASSERT_GT(file.size(), 36u + 16 + 4);
    const uint8_t* rec = file.data() + 36;
    ASSERT_EQ(rec[0], 1);  // the CPU's tag
    ASSERT_EQ(rec[4], 1);  // compressed
    uint32_t len = 0;
    std::memcpy(&len, rec + 8, 4);
    Bytes cpu(524);
    uLongf got = cpu.size();
    ASSERT_EQ(uncompress(cpu.data(), &got, rec + 16 + 4, len - 4), Z_OK);
    ASSERT_EQ(got, 524u);
    uint32_t pc = 0;
    std::memcpy(&pc, cpu.data() + 32 * 4, 4);
    EXPECT_EQ(pc, g_saved->pc);
}

TEST_F(PollMachine, AFailedLoadLeavesTheMachineByteForByte)
{
    const Bytes file = psx_test::read_file(g_saved->path);
    const Bytes before = raw_now();
    ASSERT_FALSE(before == g_saved->raw);  // the machine has moved on since the save
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"cut in the middle", Bytes(file.begin(), file.begin() + file.size() / 2)},
        {"a compressed section spoilt",
         [&] {
             Bytes b = file;
             for (size_t i = b.size() / 3; i < b.size() / 3 + 64; ++i)
                 b[i] ^= 0x5A;
             return b;
         }()},
        {"another game's entry",
         [&] {
             Bytes b = file;
             b[12] ^= 0x10;
             return b;
         }()},
        {"only the header", Bytes(file.begin(), file.begin() + 36)},
    };
    for (const auto& c : cases) {
        g_told.clear();
        psx_test::write_file(slot_path(2), c.bytes);
        EXPECT_EQ(load_slot(2), 0) << c.what;
        EXPECT_EQ(savestate_take_load_failed(), 1) << c.what;
        EXPECT_TRUE(g_resumed.empty()) << c.what;
        EXPECT_TRUE(raw_now() == before) << c.what;
        ASSERT_EQ(g_told.size(), 1u) << c.what;
        EXPECT_EQ(g_told[0].is_load, 1);
        EXPECT_EQ(g_told[0].ok, 0);
    }
}

TEST_F(PollMachine, ALoadThatFailsAfterApplyingIsRolledBack)
{
    const Bytes before = raw_now();
    ASSERT_FALSE(before == g_saved->raw);
    install_hooks(applies_then_fails);
    EXPECT_EQ(load_slot(1), 0);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_TRUE(g_resumed.empty());
    EXPECT_TRUE(raw_now() == before);
}

TEST_F(PollMachine, ALoadPutsBackTheSavedMomentAndResumesAtItsPc)
{
    ASSERT_FALSE(raw_now() == g_saved->raw);
    EXPECT_EQ(load_slot(1), 1);
    ASSERT_EQ(g_resumed.size(), 1u);
    EXPECT_EQ(g_resumed[0], g_saved->pc);
    EXPECT_EQ(bs_machine::g_cpu.pc, g_saved->pc);
    EXPECT_TRUE(raw_now() == g_saved->raw);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].ok, 1);
    // The blob path: the same file named on the command line.
    bs_machine::run(10, g_saved->pc);
    ASSERT_FALSE(raw_now() == g_saved->raw);
    g_told.clear();
    ASSERT_EQ(savestate_request_load_file_quiet(g_saved->path.c_str()), 1);
    savestate_poll(&bs_machine::g_cpu, g_saved->pc);
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_TRUE(raw_now() == g_saved->raw);
    EXPECT_TRUE(g_told.empty());  // quiet
}

// A replay's anchor: a compressed state of this moment, loaded back into
// the machine at once, handed out exactly once; meanwhile other requests
// are refused without a word.
TEST_F(PollMachine, AnchorIsTakenLoadedAndHandedOutOnce)
{
    bs_machine::g_cpu.pc = g_saved->pc;
    const Bytes before = raw_now();
    ASSERT_EQ(savestate_request_anchor(), 1);
    EXPECT_EQ(savestate_request_anchor(), 0);
    EXPECT_EQ(savestate_request_save(4), 0);
    EXPECT_EQ(savestate_request_load(1), 0);
    EXPECT_TRUE(g_told.empty());
    EXPECT_EQ(savestate_take_anchor(nullptr, nullptr, nullptr, nullptr), 0);
    savestate_poll(&bs_machine::g_cpu, g_saved->pc);  // taken and loaded back at once
    ASSERT_EQ(g_resumed.size(), 1u);
    EXPECT_TRUE(g_told.empty());  // quiet
    EXPECT_TRUE(raw_now() == before);
    uint8_t* blob = nullptr;
    size_t size = 0;
    std::vector<uint8_t> cards(262144, 0xEE);
    uint32_t mask = 0xFFu;
    ASSERT_EQ(savestate_take_anchor(&blob, &size, cards.data(), &mask), 1);
    ASSERT_NE(blob, nullptr);
    char reason[256];
    EXPECT_EQ(boot_state_check_buffer(blob, size, memory_get_bios_checksum(), kEntry, reason, sizeof reason), 1)
        << reason;
    std::free(blob);
    EXPECT_EQ(mask & ~3u, 0u);
    for (int c = 0; c < 2; ++c) {
        if (!(mask & (1u << c))) {
            EXPECT_EQ(cards[size_t(c) * 131072], 0) << c;  // an absent card is left zero
        }
    }
    EXPECT_EQ(savestate_take_anchor(&blob, &size, nullptr, nullptr), 0);
    EXPECT_EQ(savestate_request_save(4), 1);
    savestate_set_title_blocked(1);
    savestate_set_title_blocked(0);
}

// A player may save, look at the slot and load again without end: each
// round gives back every descriptor, thread and byte of memory it took,
// and no descriptor is left for a child to inherit.
TEST_F(PollMachine, SaveLoadRoundsHoldNothing)
{
    std::vector<uint32_t> px(128 * 96);
    auto round = [&] {
        g_told.clear();
        bs_machine::g_cpu.pc = g_saved->pc;
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_request_save(5), 1);
        savestate_poll(&bs_machine::g_cpu, g_saved->pc);
        const bool thumb = savestate_read_thumb(5, px.data(), 128, 96) == 1;
        const int loaded = load_slot(5);
        const std::string err = testing::internal::GetCapturedStderr();
        const bool ok = thumb && loaded == 1 && g_told.size() == 2 && g_told[0].ok == 1 && g_told[1].ok == 1;
        if (!ok)
            ADD_FAILURE() << err;
        return ok;
    };
    // 200 leaked states would be hundreds of MiB; 16 MiB is noise.
    psx_test::RepeatSlack slack;
    slack.fds = slack.threads = 1;
    EXPECT_EQ(psx_test::repeat_holds_nothing(3, 200, [&](int) { return round(); }, slack), "");
}

}  // namespace
