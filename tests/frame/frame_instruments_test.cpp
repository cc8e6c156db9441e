// The host frame's instruments driven directly: the telemetry switches and
// bench window syntax, the frame-time window and slow-frame episodes over
// synthetic frame times, the headroom ring, the post-load probe's lines
// and stalls, the frame report, the XR-ready receipt and the live keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/live_commands.h"
#include "frame/frame_reports.h"
#include "frame/headroom_counters.h"
#include "frame/post_load_probe.h"
#include "frame/present_cadence.h"
#include "frame/stack_profile.h"
#include "geometry/pgxp.h"
#include "frame/runtime_perf.h"
#include "gpu/gpu.h"
#include "machine/psx_clock.h"
#include "machine/psx_mmio.h"
#include "psx_memory.h"
#include "psx_translated.h"
#include "test_support.h"

namespace {

int count(const std::string& s, const std::string& what)
{
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

TEST(RuntimePerf, BenchWindowSyntax)
{
    const std::pair<const char*, bool> cases[] = {{"600:1200", true}, {"1:2", true},   {"600:600", false},
                                                  {"0:10", false},    {"10:", false},  {"10-20", false},
                                                  {":5", false},      {"5:6x", false}, {"", false},
                                                  {" 5:6", false},    {"5: 6", false}};
    for (const auto& c : cases) {
        uint64_t a = 0, b = 0;
        EXPECT_EQ(runtime_perf_parse_window(c.first, &a, &b), c.second) << c.first;
    }
    uint64_t a = 0, b = 0;
    ASSERT_TRUE(runtime_perf_parse_window("600:1200", &a, &b));
    EXPECT_EQ(a, 600u);
    EXPECT_EQ(b, 1200u);
    EXPECT_FALSE(runtime_perf_parse_window(nullptr, &a, &b));
}

// The switch is read once: each case in a process of its own.
TEST(RuntimePerf, SwitchAndPeriod)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *diag, *ms, *window;
        bool on;
        uint32_t interval;
        const char* err;
    } cases[] = {
        {"0", nullptr, nullptr, false, 5000, "^$"},
        {"", nullptr, nullptr, false, 5000, "^$"},
        {"1", "100", nullptr, true, 250, "^$"},
        {"1", "5000x", nullptr, true, 5000, "ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5000x'"},
        {"yes", "700000", "10-20", true, 600000,
         "ignoring invalid PSX_BENCH_WINDOW='10-20' \\(expected start:end, start >= 1, end > start\\)"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                setenv("PSX_RUNTIME_PERF_DIAG", c.diag, 1);
                if (c.ms)
                    setenv("PSX_RUNTIME_PERF_DIAG_MS", c.ms, 1);
                if (c.window)
                    setenv("PSX_BENCH_WINDOW", c.window, 1);
                runtime_perf_reset();
                runtime_perf_frame_begin();
                const bool ok = g_runtime_perf.enabled == c.on && g_runtime_perf.interval_ms == c.interval &&
                                !g_runtime_perf.bench_configured && (c.on || runtime_perf_section_begin() == 0);
                std::_Exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), c.err)
            << c.diag << " " << (c.ms ? c.ms : "");
}

// Frame times fed straight into the window and the episode detector, with
// the counter in milliseconds.
class FrameTimes : public testing::Test {
protected:
    uint64_t now = 1;
    void SetUp() override
    {
        runtime_perf_reset();
        g_runtime_perf.enabled = true;
        g_runtime_perf.frequency = 1000;
        saved_period = g_frame_period_ms;
        g_frame_period_ms = 0;  // the default period of 1000 / 59.94 ms
    }
    void TearDown() override
    {
        g_frame_period_ms = saved_period;
        runtime_perf_reset();
    }
    // One frame of t ms, of which pacer ms waiting.
    void frame(uint64_t t, uint64_t pacer = 0)
    {
        frametime_window_tick(now);
        now += t;
        runtime_perf_add_pacer_ticks(pacer);
    }
    double saved_period = 0;
};

TEST_F(FrameTimes, WindowOfSteadyFramesAndOneLongOne)
{
    testing::internal::CaptureStderr();
    for (int i = 0; i < 299; ++i)
        frame(i == 100 ? 40 : i == 101 ? 20 : 17);
    for (int i = 0; i < 300 && now < 5100; ++i)
        frame(17);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(count(err, "[frametime] "), 1) << err;
    EXPECT_NE(err.find("interval p50/p90/max=17.0/17.0/40.0 >20ms=1 >25ms=1 >34ms=1 | guest_work 17.0/17.0/40.0 | "
                       "present_span 0.0/0.0/0.0 | pacer_wait 0.0/0.0/0.0\n"),
              std::string::npos)
        << "a frame of exactly 20 ms is not above 20: " << err;
}

TEST_F(FrameTimes, SlowEpisodeStartsAtSevenLateFramesAndEndsWhenTheHostWaits)
{
    frame(16);  // the first call only sets the start
    testing::internal::CaptureStderr();
    for (int i = 0; i < 7; ++i)
        frame(25);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "six late frames are 49.9 ms behind: no episode yet";
    testing::internal::CaptureStderr();
    frame(16, 1);  // the seventh 25 ms frame is measured here
    err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(count(err, "[frameslow] "), 1) << err;
    EXPECT_NE(err.find(" SLOW behind=58.2ms (episode max 58.2,"), std::string::npos) << err;
    EXPECT_NE(err.find("| 8 frames: interval avg 23.88 max 25.0 (over period 7) |"), std::string::npos) << err;
    testing::internal::CaptureStderr();
    frame(16);  // measures the frame that waited 1 ms in the pacer
    err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(count(err, "[frameslow] "), 1) << err;
    EXPECT_NE(err.find(" END behind=0.0ms (episode max 58.2,"), std::string::npos) << err;
}

TEST(Headroom, DifferencesResetsAndTheRing)
{
    PsxHeadroomFrame r{};
    const uint64_t seq0 = psx_headroom_sequence();
    EXPECT_EQ(psx_headroom_get(seq0, &r), 0);
    EXPECT_EQ(std::string(psx_headroom_field_names[119]), "mem_callback_store_u32");
    psx_hr_bus_callbacks[1][2] = 1000;
    psx_headroom_record_frame();
    ASSERT_EQ(psx_headroom_get(seq0, &r), 1);
    EXPECT_EQ(r.seq, seq0);
    if (seq0 == 0) {
        EXPECT_EQ(r.resets[0] | r.resets[1], 0u);
        EXPECT_EQ(r.values[119], 1000u) << "the first frame holds the totals";
    }
    psx_hr_bus_callbacks[1][2] = 10;
    psx_hr_bus_callbacks[0][0] += 3;
    psx_headroom_record_frame();
    ASSERT_EQ(psx_headroom_get(seq0 + 1, &r), 1);
    EXPECT_EQ(r.values[119], 10u) << "a counter that went back shows its new total";
    EXPECT_EQ(r.resets[1], 1ull << 55);
    EXPECT_EQ(r.values[114], 3u);
    psx_hr_bus_callbacks[1][2] = 15;
    psx_headroom_record_frame();
    ASSERT_EQ(psx_headroom_get(seq0 + 2, &r), 1);
    EXPECT_EQ(r.values[119], 5u);
    EXPECT_EQ(r.resets[1], 0u);
    EXPECT_EQ(r.values[1], r.values[3]);
    EXPECT_EQ(r.values[2], r.values[3]);
    for (int i = 0; i < PSX_HEADROOM_RING; ++i)  // 4,099 after the second
        psx_headroom_record_frame();
    EXPECT_EQ(psx_headroom_get(seq0 + 2, &r), 0);
    EXPECT_EQ(psx_headroom_get(seq0 + 3, &r), 1);
    EXPECT_EQ(psx_headroom_enabled(), 1);
}

// The probe over a machine whose RAM and GPU exist; GP0 words are sent
// by hand, the CPU record is a test one.
class PostLoadProbe : public testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override
    {
        static std::vector<uint8_t> bios(PSX_BIOS_SIZE, 0);
        char err[128];
        ASSERT_TRUE(memory_init_image(bios.data(), bios.size(), err, sizeof err)) << err;
        gpu_init();
        debug_cpu_ptr = &cpu;
    }
    void TearDown() override { debug_cpu_ptr = nullptr; }
    std::string frames(int n, bool words)
    {
        testing::internal::CaptureStderr();
        for (int i = 0; i < n; ++i) {
            if (words)
                gpu_write_gp0(0);
            post_load_probe_on_vblank(0, 1);
        }
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(PostLoadProbe, LinesOfAProbeWithoutStalls)
{
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
    EXPECT_EQ(g_plp_cycle_diag, 1);
    const std::string err = frames(300, true);
    std::vector<int> printed;
    const std::regex line("post_load_probe #([0-9]+): ");
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
        printed.push_back(std::stoi((*it)[1]));
    std::vector<int> want;
    for (int i = 1; i <= 32; ++i)
        want.push_back(i);
    for (int i = 45; i <= 300; i += 15)
        want.push_back(i);
    EXPECT_EQ(printed, want);
    EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=300\n"),
              std::string::npos);
    EXPECT_EQ(g_plp_cycle_diag, 0) << "the advance counting ends with the probe";
    EXPECT_EQ(frames(5, true), "") << "idle after its 300 frames";
}

TEST_F(PostLoadProbe, StallsAndTheGuestWordsFromRamOnly)
{
    post_load_probe_arm();
    frames(40, true);
    // The game's words at gp + 0x9F8 and gp + 0xA48, from RAM.
    cpu.gpr[28] = 0x80100000u;
    const uint32_t word = 0x1234;
    std::memcpy(g_psx_ram + 0x1009F8u, &word, 4);
    cpu.pc = 0x80012340u;
    g_debug_current_func_addr = 0x80012000u;
    std::string err = frames(3, false);
    EXPECT_EQ(count(err, "post_load_probe #"), 3) << "every stalled frame has its line";
    EXPECT_NE(err.find("gp9f8=4660 gpA48=0 "), std::string::npos) << err;
    // gp + 0xA48 on I_MASK: a bus read would give its value.
    cpu.gpr[28] = 0x1F801074u - 0xA48u;
    i_mask = 0x55;
    err = frames(1, false);
    err += frames(1, true);
    EXPECT_NE(err.find("gpA48=0 "), std::string::npos) << "a device register reads 0, not 85: " << err;
    EXPECT_NE(err.find("post_load_probe STALL_END at #45 after 4 vblanks (irq_pc="), std::string::npos) << err;
    EXPECT_NE(err.find("post_load_probe stall_pcs (end): 0x80012000\xC3\x97" "4\n"), std::string::npos) << err;
    EXPECT_NE(err.find("post_load_probe live_pcs (end): 0x80012340\xC3\x97" "4\n"), std::string::npos) << err;
    frames(254, true);
    err = frames(1, false);
    EXPECT_NE(err.find("post_load_probe live_pcs (done-still-stalled): 0x80012340\xC3\x97" "1\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("post_load_probe DONE: n=300 "), std::string::npos) << err;
}

TEST(PostLoadProbeTables, EightAddressesAndSaturation)
{
    for (uint32_t pc = 1; pc <= 9; ++pc)
        post_load_probe_stall_pc_note(pc);
    post_load_probe_stall_pc_note(0);
    testing::internal::CaptureStderr();
    post_load_probe_stall_pc_dump("t");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "\xC3\x97" "1"), 8) << err;
    EXPECT_EQ(err.find("0x00000009"), std::string::npos) << "a ninth address is dropped";
}

TEST(FrameReport, OneLineAnIntervalOrNone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* v : {"-5", "0", ""})
        EXPECT_EXIT(
            {
                setenv("PSX_FRAME_REPORT_MS", v, 1);
                for (int i = 0; i < 3; ++i) {
                    frame_report_tick(i);
                    usleep(20000);
                }
                std::fflush(stdout);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "^$")
            << v;
    testing::internal::CaptureStdout();
    setenv("PSX_FRAME_REPORT_MS", "50", 1);
    for (uint64_t f = 0; f < 13; ++f) {
        frame_report_tick(f * 10);
        usleep(10000);
    }
    unsetenv("PSX_FRAME_REPORT_MS");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "tarnwheel: frame report every 50 ms\n"), 1) << out;
    const int lines = count(out, "tarnwheel: frames=");
    EXPECT_GE(lines, 1) << out;
    EXPECT_LE(lines, 3) << out;
    EXPECT_NE(out.find(" emu_busy=100.0% render_busy=0.0% dynres=0 load=0.00 gen_fps=0.0 real_fps=0.0\n"),
              std::string::npos)
        << out;
}

TEST(XrReceipt, InvalidSlotsAndExistingPaths)
{
    // Forked children: they share the parent's folder name.
    GTEST_FLAG_SET(death_test_style, "fast");
    psx_test::TempDir dir;
    for (const char* slot : {"12", "3x"}) {
        const std::string path = dir / (std::string("receipt_") + slot + ".json");
        EXPECT_EXIT(
            {
                setenv("PSX_OPENXR_READY_FILE", path.c_str(), 1);
                setenv("PSX_LOAD_SLOT", slot, 1);
                openxr_ready_report_tick(7);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "^$");
        const std::vector<uint8_t> bytes = psx_test::read_file(path);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text.rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":7,"
                             "\"openxr\":{\"session_generation\":0,",
                             0),
                  0u)
            << text;
        // Written at the first host frame and never overwritten.
        EXPECT_EXIT(
            {
                setenv("PSX_OPENXR_READY_FILE", path.c_str(), 1);
                setenv("PSX_LOAD_SLOT", slot, 1);
                openxr_ready_report_tick(9);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "refusing existing OpenXR readiness path '.*receipt_");
        const std::vector<uint8_t> again = psx_test::read_file(path);
        EXPECT_EQ(std::string(again.begin(), again.end()), text);
    }
    // A file that takes the path after the start is never replaced.
    const std::string raced = dir / "raced.json";
    EXPECT_EXIT(
        {
            setenv("PSX_OPENXR_READY_FILE", raced.c_str(), 1);
            setenv("PSX_LOAD_SLOT", "3", 1);
            openxr_ready_report_tick(1);  // waits for the start-up load
            FILE* f = std::fopen(raced.c_str(), "w");
            std::fputs("someone else's", f);
            std::fclose(f);
            openxr_ready_record_load_request(3, 0, "state_load_request_failed");
            openxr_ready_report_tick(2);
            openxr_ready_report_tick(3);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "cannot publish OpenXR startup receipt '.*raced.json': another file took the path\n$");
    const std::vector<uint8_t> other = psx_test::read_file(raced);
    EXPECT_EQ(std::string(other.begin(), other.end()), "someone else's");

    const std::string quiet = dir / "no_load.json";
    EXPECT_EXIT(
        {
            setenv("PSX_OPENXR_READY_FILE", quiet.c_str(), 1);
            unsetenv("PSX_LOAD_SLOT");
            for (int i = 0; i < 5; ++i)
                openxr_ready_report_tick((uint64_t)i);
            std::_Exit(access(quiet.c_str(), F_OK) == 0 ? 1 : 0);
        },
        testing::ExitedWithCode(0), "^$")
        << "no bridge and no failed load: nothing is ready to say";
}

TEST(XrReceipt, LoadStateRules)
{
    PSXOpenXRReadyLoadState st{};
    psx_openxr_ready_load_begin_execution(&st, 2, 1, 4);
    EXPECT_EQ(psx_openxr_ready_load_ok(&st), 0);
    PSXOpenXRReadyLoadRequest req{0, 2, 10, 4, nullptr};
    EXPECT_EQ(psx_openxr_ready_load_observe_request(&st, &req), 0) << "sequence 0 is no request";
    req.sequence = 1;
    req.execution_generation = 1;
    EXPECT_EQ(psx_openxr_ready_load_observe_request(&st, &req), 0) << "another execution's";
    req.execution_generation = 2;
    EXPECT_EQ(psx_openxr_ready_load_observe_request(&st, &req), 1);
    EXPECT_EQ(psx_openxr_ready_load_observe_request(&st, &req), 0) << "taken once";
    PSXOpenXRReadyLoadStatus status{10, 0, 0, 1, 4};
    EXPECT_EQ(psx_openxr_ready_load_observe_status(&st, &status), 0) << "not after the floor";
    status.generation = 11;
    status.last_slot = 3;
    EXPECT_EQ(psx_openxr_ready_load_observe_status(&st, &status), 0) << "another slot";
    status.last_slot = 4;
    status.pending = 1;
    EXPECT_EQ(psx_openxr_ready_load_observe_status(&st, &status), 0);
    status.pending = 0;
    EXPECT_EQ(psx_openxr_ready_load_observe_status(&st, &status), 1);
    EXPECT_EQ(psx_openxr_ready_load_failed(&st), 1);
    EXPECT_EQ(psx_openxr_ready_load_ok(nullptr), 0);
    EXPECT_EQ(psx_openxr_ready_load_failed(nullptr), 0);
    psx_openxr_ready_load_begin_execution(&st, 3, 0, -1);
    EXPECT_EQ(psx_openxr_ready_load_ok(&st), 1) << "nothing expected";
}

TEST(LiveKeys, HandlersAndValues)
{
    struct Case {
        int (*h)(const char*, char*, size_t);
        const char* value;
        int rc;
        const char* msg;
    } cases[] = {
        {live_set_semi_batch, "on", 0, "semi batching ON (was OFF)"},
        {live_set_semi_batch, "On", -1, ""},
        {live_set_semi_batch, "false", 0, "semi batching OFF (was ON)"},
        {live_set_texmix_batch, "ON", 0, "texmix batching ON requested (applied at the next prim)"},
        {live_set_onepass_blend, "0", 0, "one-pass blend OFF requested (applied at the next prim)"},
        {live_set_present_thread, "true", 0, "PSX_X_VK_PRESENT_THREAD ON (was OFF)"},
        {live_set_unlocked, "1", 0, "PSX_X_VK_UNLOCKED ON (was OFF)"},
        {live_set_unlocked, "yes", -1, ""},
        {live_set_audio_fast_resume, "5", -1, ""},
        {live_set_audio_fast_resume, "1001", -1, ""},
        {live_set_audio_fast_resume, "", 0, "ignored (no audio bridge)"},
        {live_set_audio_fast_resume, "40", 0, "ignored (no audio bridge)"},
        {live_ut_dump, "-1", -1, ""},
        {live_ut_dump, "3x", -1, ""},
        {live_ut_dump, "7", 0, "PSX_X_VK_UT_DUMP not set (no directory)"},
    };
    unsetenv("PSX_X_VK_UT_DUMP");
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        char msg[160] = "";
        EXPECT_EQ(c.h(c.value, msg, sizeof msg), c.rc) << c.value;
        EXPECT_STREQ(msg, c.msg) << c.value;
    }
    // The renderer's own state line follows the present thread's switch.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[x] PSX_X_VK_PRESENT_THREAD=ON (live; lag "), std::string::npos) << err;
    EXPECT_NE(err.find("[x] PSX_X_VK_UNLOCKED=ON (live)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("[x] PSX_X_VK_UNLOCKED=ON", err.find("[x] PSX_X_VK_UNLOCKED=ON") + 1), std::string::npos)
        << err;
    char was[160];
    EXPECT_EQ(live_set_present_thread("0", was, sizeof was), 0);
    EXPECT_STREQ(was, "PSX_X_VK_PRESENT_THREAD OFF (was ON)");
    setenv("PSX_X_VK_UT_DUMP", "/tmp/dumps", 1);
    char msg[160];
    EXPECT_EQ(live_ut_dump("900", msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "capturing the next 480 sampler presents to /tmp/dumps");
    unsetenv("PSX_X_VK_UT_DUMP");
}

TEST(LiveKeys, PresentGapStatistics)
{
    uint32_t p95 = 1, mx = 1;
    netplay_present_gap_stats(&p95, &mx);
    EXPECT_EQ(p95, 0u);
    EXPECT_EQ(mx, 0u);
    for (uint32_t g : {50u, 10u, 40u, 20u, 30u, 100u, 60u, 90u, 70u, 80u})
        netplay_present_gap_push(g);
    netplay_present_gap_stats(&p95, nullptr);
    EXPECT_EQ(p95, 90u) << "index 8 of ten sorted gaps";
    netplay_present_gap_stats(nullptr, &mx);
    EXPECT_EQ(mx, 0u) << "the count was cleared";
}

}  // namespace

// The precision hooks' counts reach the headroom record under their names.
TEST(Headroom, PrecisionHookCountsAreTheHooks)
{
    auto field = [](const char* name) {
        for (int i = 0; i < PSX_HEADROOM_FIELDS; ++i)
            if (std::strcmp(psx_headroom_field_names[i], name) == 0)
                return i;
        return -1;
    };
    const int alu = field("pgxp_alu"), store = field("pgxp_store"), gpr = field("pgxp_native_gpr_imports");
    ASSERT_GE(alu, 0);
    ASSERT_GE(store, 0);
    ASSERT_GE(gpr, 0);
    PsxHeadroomFrame a, b;
    psx_headroom_totals(&a);
    pgxp_set_enabled(1);
    psx_pgxp_alu(nullptr, 9u << 26 | 8u << 16 | 1, 1, 0, 1);  // ADDIU $8, $0, 1
    psx_pgxp_alu(nullptr, 9u << 26 | 8u << 16 | 1, 1, 0, 1);
    psx_pgxp_store(nullptr, 43u << 26 | 8u << 16, 0x1F800000u, 1);
    pgxp_session_end();
    psx_pgxp_alu(nullptr, 9u << 26 | 8u << 16 | 1, 1, 0, 1);  // inactive: not counted
    psx_headroom_totals(&b);
    EXPECT_EQ(b.values[alu] - a.values[alu], 2u);
    EXPECT_EQ(b.values[store] - a.values[store], 1u);
    EXPECT_EQ(b.values[gpr] - a.values[gpr], 0u);
}
