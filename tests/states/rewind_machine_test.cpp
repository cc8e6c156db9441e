// Rewind on a machine that ran the cube disc: snapshots taken by the real
// capture at the interrupt check's resume points; loading one gives back
// the whole machine of that moment (CPU, RAM, VRAM, every device section)
// and ends the history there; a load that fails part-way leaves both the
// machine and the history as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "boot_state_machine.h"
#include "machine/psx_threads.h"
#include "states/boot_state.h"
#include "states/host_osd.h"
#include "states/rewind.h"
#include "states/savestate_requests.h"
#include "states/savestate_scope.h"
#include "states/savestate_slots.h"
#include "states/snap_ring.h"
#include "test_support.h"

namespace {

// The on-screen messages' clock, held still so a message's time reads exactly.
uint32_t fixed_ms() { return 5000; }

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kEntry = 0x80010000u;
constexpr uint64_t kFrames = 150;

std::map<uint32_t, Bytes> g_at_capture;  // each tick's machine, raw, at its capture
uint32_t g_last_pc;
std::string g_error;
bool g_booted;

Bytes raw_of(const CPUState* cpu)
{
    uint8_t* d = nullptr;
    size_t n = 0;
    Bytes b;
    if (boot_state_save_buffer_raw(cpu, memory_get_bios_checksum(), kEntry, &d, &n))
        b.assign(d, d + n);
    std::free(d);
    return b;
}

int recording_capture(RbeSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios, uint32_t entry)
{
    if (!psx_capture_ring_save(ring, tick, cpu, bios, entry))
        return 0;
    g_at_capture[tick] = raw_of(cpu);
    return 1;
}

std::vector<uint32_t> g_resumed;
void record_resume(uint32_t pc) { g_resumed.push_back(pc); }

Bytes g_after_load;  // the machine right after a load applied
int checked_then_record(const uint8_t* file, size_t len, uint32_t bios, uint32_t entry, CPUState* cpu,
                        int (*accept)(uint32_t))
{
    const int ok = boot_state_load_buffer_checked(file, len, bios, entry, cpu, accept);
    if (ok)
        g_after_load = raw_of(cpu);
    return ok;
}

// Applies the whole snapshot, then reports failure.
int applies_then_fails(const uint8_t* file, size_t len, uint32_t bios, uint32_t entry, CPUState* cpu,
                       int (*)(uint32_t))
{
    (void)boot_state_load_buffer_quiet(file, len, bios, entry, cpu);
    return 0;
}

uint32_t g_attempted_tick;
int attempt_only(RbeSnapRing*, uint32_t tick, const CPUState*, uint32_t, uint32_t)
{
    g_attempted_tick = tick;
    return 0;
}

uint32_t last_pc(const CPUState*, uint32_t) { return g_last_pc; }

void install(decltype(RewindRunHooks::load_checked) loader, decltype(RewindRunHooks::capture) capture,
             decltype(RewindRunHooks::resume_pc) resume_pc = nullptr)
{
    const RewindRunHooks run = {capture, resume_pc, nullptr, loader, nullptr, record_resume};
    psx_rewind_set_run_hooks(&run);
}

std::vector<uint32_t> ticks()
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < psx_rewind_snap_count(); ++i)
        out.push_back(psx_rewind_tick_at(i));
    return out;
}

class RewindMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char why[256] = {};
        if (!bs_machine::boot(PSX_TEST_BIOS, PSX_TEST_DISC, why, sizeof why)) {
            g_error = why;
            return;
        }
        g_booted = true;
        savestate_set_disc_scope(0);
        psx_rewind_reset();
        setenv("PSX_REWIND", "1", 1);
        setenv("PSX_REWIND_INTERVAL", "15", 1);
        psx_rewind_configure(memory_get_bios_checksum(), kEntry);
        unsetenv("PSX_REWIND");
        unsetenv("PSX_REWIND_INTERVAL");
        install(checked_then_record, recording_capture);
        // Frames are counted at each VBlank and the capture waits for the
        // next resume point, as the host frame and the interrupt check do.
        bs_machine::g_on_frame = [](uint64_t) {
            psx_rewind_note_frame();
            bs_machine::at_next_resume([](CPUState* cpu, uint32_t pc) {
                psx_rewind_poll(cpu, pc);
                if (const uint32_t p = savestate_resolve_resume_pc(cpu, pc))
                    g_last_pc = p;
            });
        };
        bs_machine::run(kFrames);
        bs_machine::g_on_frame = nullptr;
        if (psx_rewind_snap_count() < 5)
            g_error = "only " + std::to_string(psx_rewind_snap_count()) + " snapshots were taken";
    }

    void SetUp() override
    {
        ASSERT_TRUE(g_booted) << g_error;
        ASSERT_TRUE(g_error.empty()) << g_error;
        g_resumed.clear();
        g_after_load.clear();
        host_osd_reset();
        host_osd_set_clock(fixed_ms);
    }

    // Opens the panel, selects back steps from the newest and accepts; the
    // load runs at the next poll.
    void load_back(int back)
    {
        ASSERT_EQ(psx_rewind_toggle(), 1);
        psx_rewind_move(-back);
        psx_rewind_accept();
        ASSERT_EQ(psx_rewind_load_pending(), 1);
        psx_rewind_poll(&bs_machine::g_cpu, g_last_pc);
        EXPECT_EQ(psx_rewind_load_pending(), 0);
    }
};

TEST_F(RewindMachine, CapturesFollowTheInterval)
{
    const std::vector<uint32_t> t = ticks();
    EXPECT_EQ(t.front(), 1u);
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_EQ(t[i] - t[i - 1], 15u) << "between " << t[i - 1] << " and " << t[i];
    for (uint32_t tick : t)
        EXPECT_FALSE(g_at_capture[tick].empty()) << tick;
}

void put_words(std::vector<uint8_t>* out, const uint32_t* px, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b)
            out->push_back(uint8_t(px[i] >> (8 * b)));
}

// The panel over the real thumbnails, against render_rewind.py: with the
// newest selected, and with the oldest, whose later cards run off the edge.
TEST_F(RewindMachine, PanelImageMatchesAnIndependentDrawing)
{
    psx_test::TempDir dir;
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(2000);
    ASSERT_FLOAT_EQ(psx_rewind_slide(), 1.0f);
    std::vector<uint8_t> thumbs;
    std::vector<std::string> tick_args;
    bool any_picture = false;
    for (uint32_t i = 0; i < psx_rewind_snap_count(); ++i) {
        const uint32_t* t = psx_rewind_thumb_at(i);
        ASSERT_NE(t, nullptr);
        for (size_t k = 0; k < 128 * 96; ++k)
            any_picture |= (t[k] & 0xFFFFFFu) != 0;
        put_words(&thumbs, t, 128 * 96);
        tick_args.push_back(std::to_string(psx_rewind_tick_at(i)));
    }
    EXPECT_TRUE(any_picture) << "every thumbnail is black";
    psx_test::write_file(dir / "thumbs.raw", thumbs);
    for (const int back : {0, int(psx_rewind_snap_count()) - 1}) {
        psx_rewind_move(-back);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 176);
        std::vector<uint8_t> image;
        put_words(&image, px, size_t(w) * h);
        psx_test::write_file(dir / "panel.raw", image);
        std::vector<std::string> argv = {PSX_PYTHON,        PSX_RENDER_REWIND,      PSX_FONT_SOURCE,
                                         dir / "panel.raw", dir / "thumbs.raw",
                                         std::to_string(psx_rewind_selection())};
        argv.insert(argv.end(), tick_args.begin(), tick_args.end());
        const psx_test::RunResult r = psx_test::run(argv);
        EXPECT_EQ(r.status, 0) << "selection " << psx_rewind_selection() << ":\n" << r.output;
    }
    psx_rewind_cancel();
    psx_rewind_present_tick(3000);
    psx_rewind_present_tick(4000);
    EXPECT_EQ(psx_rewind_needs_present(), 0);
    host_osd_reset();
}

TEST_F(RewindMachine, AFailedLoadKeepsTheMachineAndTheHistory)
{
    const std::vector<uint32_t> before_ticks = ticks();
    const Bytes before = raw_of(&bs_machine::g_cpu);
    ASSERT_FALSE(before.empty());
    install(applies_then_fails, recording_capture);
    load_back(2);
    install(checked_then_record, recording_capture);
    EXPECT_TRUE(raw_of(&bs_machine::g_cpu) == before) << "the half-applied load was not undone";
    EXPECT_EQ(ticks(), before_ticks);
    EXPECT_TRUE(g_resumed.empty());
    EXPECT_STREQ(host_osd_message(), "Rewind");  // only the panel's own, no "Rewind loaded"
}

// The legacy thread scheduler keeps host-fiber contexts a state cannot
// hold: a rewind load is refused as a slot load is, machine and history
// left as they were.
TEST_F(RewindMachine, TheLegacySchedulerRefusesALoad)
{
    const std::vector<uint32_t> before_ticks = ticks();
    const Bytes before = raw_of(&bs_machine::g_cpu);
    ASSERT_FALSE(before.empty());
    psx_hle_scheduler_set_default(0);
    testing::internal::CaptureStderr();
    load_back(2);
    const std::string err = testing::internal::GetCapturedStderr();
    psx_hle_scheduler_set_default(1);
    EXPECT_NE(err.find("tarnwheel: rewind load needs HLE scheduler"), std::string::npos) << err;
    EXPECT_TRUE(raw_of(&bs_machine::g_cpu) == before) << "the snapshot was loaded";
    EXPECT_EQ(ticks(), before_ticks);
    EXPECT_TRUE(g_resumed.empty());
}

TEST_F(RewindMachine, LoadingAnEntryGivesItsMachineAndEndsTheHistoryThere)
{
    const std::vector<uint32_t> before_ticks = ticks();
    ASSERT_GE(before_ticks.size(), 3u);
    const uint32_t target = before_ticks[before_ticks.size() - 3];
    const Bytes& want = g_at_capture[target];
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(raw_of(&bs_machine::g_cpu) == want);  // the machine has moved on
    load_back(2);
    ASSERT_FALSE(g_after_load.empty()) << "the snapshot was not loaded";
    EXPECT_TRUE(g_after_load == want) << "the loaded machine differs from the one captured at F" << target;
    ASSERT_EQ(g_resumed.size(), 1u);
    EXPECT_EQ(g_resumed[0], bs_machine::g_cpu.pc);
    EXPECT_EQ(ticks(), std::vector<uint32_t>(before_ticks.begin(), before_ticks.end() - 2));
    EXPECT_EQ(psx_rewind_selection(), int(psx_rewind_snap_count()) - 1);
    EXPECT_STREQ(host_osd_message(), "Rewind loaded");
    EXPECT_EQ(host_osd_message_deadline() - host_osd_now(), 1200u);

    // The next capture comes one interval after the loaded tick.
    install(checked_then_record, attempt_only, last_pc);
    g_attempted_tick = 0;
    for (int i = 0; i < 14; ++i) {
        psx_rewind_note_frame();
        psx_rewind_poll(&bs_machine::g_cpu, g_last_pc);
    }
    EXPECT_EQ(g_attempted_tick, 0u);
    psx_rewind_note_frame();
    psx_rewind_poll(&bs_machine::g_cpu, g_last_pc);
    EXPECT_EQ(g_attempted_tick, target + 15);
    install(checked_then_record, recording_capture);
}

// Going back again and again: each round runs one interval, so a snapshot
// is taken, and loads it back; the history, the descriptors, the threads
// and the memory stay bounded.
TEST_F(RewindMachine, GoingBackWithoutEndHoldsNothing)
{
    auto round = [&] {
        bs_machine::g_on_frame = [](uint64_t) {
            psx_rewind_note_frame();
            bs_machine::at_next_resume([](CPUState* cpu, uint32_t pc) {
                psx_rewind_poll(cpu, pc);
                if (const uint32_t p = savestate_resolve_resume_pc(cpu, pc))
                    g_last_pc = p;
            });
        };
        bs_machine::run(16, bs_machine::g_cpu.pc);
        bs_machine::g_on_frame = nullptr;
        g_after_load.clear();
        load_back(1);
        return !g_after_load.empty() && !HasFatalFailure();
    };
    // Warmed until every entry of the list has been written once: an
    // entry's pages come in as a capture first touches them, which is no
    // leak. 200 kept machines would be hundreds of MiB.
    uint32_t depth = 0;
    EXPECT_EQ(psx_test::repeat_holds_nothing(200, 200,
                                             [&](int i) {
                                                 if (i == 200)
                                                     depth = psx_rewind_snap_count();
                                                 return round();
                                             }),
              "");
    EXPECT_LE(psx_rewind_snap_count(), depth + 1);
}

}  // namespace
