// The freeze heartbeat's ticks, status file and dumps, driven by hand with
// made-up sources in a fresh working directory; the files are read back by
// Python's json module. The stack captures run against this very program.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/freeze_dump.h"
#include "diagnostics/freeze_dump_policy.h"
#include "diagnostics/freeze_hb_ring.h"
#include "diagnostics/freeze_heartbeat.h"
#include "diagnostics/freeze_main_stack.h"
#include "freeze_fake_machine.h"

namespace {

FreezeHeartbeatStatus status()
{
    FreezeHeartbeatStatus st{};
    freeze_heartbeat_status(&st);
    return st;
}

// One sequence per process: the heartbeat's state lives for the process.
TEST(FreezeHeartbeat, TicksClassifyDumpAndPause)
{
    enter_fresh_dir("ticks");
    install_sources();
    s_frame_count = 500;
    g_debug_current_func_addr = 0x80010000;
    g_debug_last_store_pc = 0x80010040;
    // 19 ticks without a frame: too few to judge.
    for (int i = 0; i < 19; ++i) {
        s_fake.insns += 10;
        heartbeat_write();
        ASSERT_EQ(status().tick_kind, 0u) << "tick " << i + 1;
    }
    EXPECT_TRUE(dumps().empty());
    EXPECT_EQ(py("psx_freeze_heartbeat.json", "len(d[\"ring\"]), d[\"frame_count\"], d[\"automatic_freeze_dumps\"]"),
              "19 500 0");
    heartbeat_write();
    EXPECT_EQ(status().tick_kind, (uint32_t)FREEZE_WEDGE_HARD) << "20 ticks on one frame";
    ASSERT_EQ(dumps().size(), 1u);
    const std::string dump = dumps()[0];
    EXPECT_EQ(py(dump, "d[\"wedge_kind\"], d[\"wedge_kind_name\"], len(d[\"heartbeat_ring\"]), d[\"main_stack\"], "
                       "d[\"main_stack_samples\"], d[\"frame_count\"]"),
              "1 hard_freeze 20 [] [] 500")
        << "on the main thread itself the stack is []";
    EXPECT_EQ(py(dump, "[k for k in d if k in (\"wtrace_all\",\"wtrace\",\"frame_history\",\"sio_pc_trace\","
                       "\"thread_trace\",\"restore_trace\",\"fn_entry\",\"dirty_block\") and d[k]==[]]"),
              "['wtrace_all', 'wtrace', 'frame_history', 'sio_pc_trace', 'thread_trace', 'restore_trace', "
              "'fn_entry', 'dirty_block']");
    EXPECT_EQ(py("psx_freeze_heartbeat.json", "d[\"automatic_freeze_dumps\"], d[\"automatic_freeze_dump_limit\"]"),
              "1 4");

    // A pause drops the ring for classification; 19 ticks after it judge
    // nothing, though the frame still stands.
    freeze_heartbeat_set_paused(1);
    heartbeat_write();
    EXPECT_EQ(status().ring_count, 0u);
    freeze_heartbeat_set_paused(0);
    for (int i = 0; i < 19; ++i) {
        heartbeat_write();
        ASSERT_EQ(status().tick_kind, 0u) << "tick " << i + 1 << " after the pause";
    }
    heartbeat_write();
    EXPECT_EQ(status().tick_kind, (uint32_t)FREEZE_WEDGE_HARD);
    EXPECT_EQ(dumps().size(), 1u) << "the hard slot is consumed";

    // Frames run again, markers pinned: a wait of 25 ticks that ends is
    // counted; 40 pinned ticks are a spin freeze, dumped once.
    s_fake.insns += 1;
    s_frame_count += 1;
    heartbeat_write();
    for (int i = 0; i < 25; ++i) {
        s_frame_count += 1;
        heartbeat_write();
    }
    const uint32_t waits = status().spin_waits_ended;
    s_fake.insns += 1;
    s_frame_count += 1;
    heartbeat_write();
    EXPECT_EQ(status().spin_waits_ended, waits + 1) << "a 25-tick pin that moved";
    uint32_t first_spin_tick = 0;
    for (uint32_t i = 1; i <= 45; ++i) {
        s_frame_count += 1;
        heartbeat_write();
        if (!first_spin_tick && status().tick_kind == FREEZE_WEDGE_SPIN)
            first_spin_tick = i;
    }
    EXPECT_EQ(first_spin_tick, 39u) << "the moving tick counts as the first pinned one: 40 pinned at tick 39";
    s_fake.insns += 1;
    heartbeat_write();
    EXPECT_EQ(status().spin_waits_ended, waits + 1) << "a 45-tick pin is no wait that ended";
    ASSERT_EQ(dumps().size(), 2u);
    std::string spin = dumps()[0] == dump ? dumps()[1] : dumps()[0];
    EXPECT_EQ(py(spin, "d[\"wedge_kind_name\"], d[\"main_stack\"], d[\"main_stack_samples\"]"),
              "spin_freeze [] [[], [], [], [], [], [], [], []]")
        << "no capture signal in this process: eight empty captures";
}

TEST(FreezeHeartbeat, StatusFileTextAndNoCpu)
{
    enter_fresh_dir("status");
    install_sources();
    s_fake.fatal = "bad \"thing\"\nhappened\\";
    heartbeat_write();
    EXPECT_EQ(py("psx_freeze_heartbeat.json", "repr(d[\"fatal\"])"), "'bad \"thing\" happened\\\\'");
    EXPECT_EQ(py("psx_freeze_heartbeat.json",
                 "d[\"cpu\"][\"pc\"], d[\"cpu\"][\"iec\"], d[\"cpu\"][\"im2\"], d[\"ram_peeks\"][\"jal_target\"][\"addr\"], "
                 "d[\"ram_peeks\"][\"jal_target\"][\"len\"], d[\"scratchpad\"][:8], len(d[\"scratchpad\"])"),
              "0x80010010 1 1 0x80000800 64 00010203 2048");
    EXPECT_EQ(py("psx_freeze_heartbeat.json", "d[\"ram_peeks\"][\"ra\"][\"addr\"], d[\"ram_peeks\"][\"s0\"][\"addr\"]"),
              "0x800000E8 0x80000030");
    // Without a CPU: registers 0, ra and s0 peeks at RAM 0, no call target.
    s_fake.cpu = false;
    s_fake.fatal = nullptr;
    heartbeat_write();
    EXPECT_EQ(py("psx_freeze_heartbeat.json",
                 "d[\"fatal\"], set(d[\"cpu\"][\"gpr\"]), d[\"cpu\"][\"pc\"], d[\"ram_peeks\"][\"ra\"][\"len\"], "
                 "d[\"ram_peeks\"][\"s0\"][\"len\"], d[\"ram_peeks\"][\"jal_target\"]"),
              "None {'0x00000000'} 0x00000000 64 48 {'addr': '0x00000000', 'len': 0, 'hex': ''}");
    s_fake.cpu = true;
    // A peek at the scratchpad's end is cut to what is left of it; one
    // outside RAM and scratchpad is empty.
    char text[512];
    int n = hb_append_ram_peek(text, 0, sizeof text, 0x1F8003FC, 64);
    EXPECT_STREQ(std::string(text, (size_t)n).c_str(), "{\"addr\":\"0x1F8003FC\",\"len\":4,\"hex\":\"fcfdfeff\"}");
    n = hb_append_ram_peek(text, 0, sizeof text, 0x1F000000, 16);
    EXPECT_STREQ(text, "{\"addr\":\"0x1F000000\",\"len\":0,\"hex\":\"\"}");
    // A short buffer gives a shorter text, never a write past it.
    char small[80];
    std::memset(small, 'X', sizeof small);
    EXPECT_EQ(hb_format_cpu_scratchpad(small, 63), 0);
    EXPECT_EQ(small[0], '\0');
    const int len = hb_format_cpu_scratchpad(small, 70);
    EXPECT_LT(len, 70);
    EXPECT_EQ(small[79], 'X');
}

// A reader that opens the status file while ticks rewrite it always finds
// a whole document.
TEST(FreezeHeartbeat, StatusFileIsReplacedWhole)
{
    enter_fresh_dir("replace");
    install_sources();
    heartbeat_write();
    std::atomic<bool> stop{false};
    std::atomic<int> partial{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            std::ifstream f("psx_freeze_heartbeat.json", std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            const std::string t = ss.str();
            ++reads;
            if (t.size() < 4 || t.compare(0, 2, "{\n") != 0 || t.compare(t.size() - 3, 3, "\n}\n") != 0)
                ++partial;
        }
    });
    for (int i = 0; i < 400; ++i) {
        s_frame_count += 1;
        heartbeat_write();
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 10);
    EXPECT_EQ(partial.load(), 0);
    EXPECT_NE(access("psx_freeze_heartbeat.json.tmp", F_OK), 0) << "the temporary name is renamed away";
}

TEST(FreezeHeartbeat, DumpFrameSwitchTable)
{
    const std::vector<std::pair<const char*, uint64_t>> cases = {
        {"300", 300},  {"0", 0},   {"12x", 0}, {"-5", 0}, {"0x10", 0}, {"abc", 0}, {"", 0},
        {"18446744073709551609", 18446744073709551609ull}, {"18446744073709551610", 0},
        {"18446744073709551615", 0},
        {"184467440737095516150", 0}, {"00042", 42},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(hb_parse_dump_frame(text), want) << text;
}

TEST(FreezeDump, SecondWriterIsRefusedAtOnce)
{
    enter_fresh_dir("lock");
    install_sources();
    ASSERT_EQ(freeze_dump_try_lock(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(freeze_dump_write(42, 1, 2, 3, 4, 5, 6, 7, 0, 8, 9, 10, 11, 12, 0, 0, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_TRUE(dumps().empty());
    freeze_dump_unlock();
    EXPECT_EQ(freeze_dump_write(42, 1, 2, 3, 4, 5, 6, 7, 0, 8, 9, 10, 11, 12, 0, 0, 0), 1);
    ASSERT_EQ(dumps().size(), 1u);
    unsigned first = 0, second = 0;
    ASSERT_EQ(std::sscanf(dumps()[0].c_str(), "psx_freeze_dump_psx-runtime_42_%u.json", &first), 1) << dumps()[0];
    ASSERT_EQ(freeze_dump_try_lock(), 1);
    EXPECT_EQ(freeze_dump_write(43, 1, 2, 3, 4, 5, 6, 7, 0, 8, 9, 10, 11, 12, 0, 0, 0), 0);
    freeze_dump_unlock();
    EXPECT_EQ(freeze_dump_write(43, 1, 2, 3, 4, 5, 6, 7, 0, 8, 9, 10, 11, 12, 0, 0, 0), 1);
    for (const std::string& d : dumps())
        std::sscanf(d.c_str(), "psx_freeze_dump_psx-runtime_43_%u.json", &second);
    EXPECT_EQ(second, first + 1) << "a refused attempt takes no sequence number";
}

// The main thread stands here while another thread captures its stack.
std::atomic<int> s_spin_stop{0};
extern "C" __attribute__((noinline)) void freeze_test_spin_here(void)
{
    while (!s_spin_stop.load(std::memory_order_relaxed))
        __asm__ volatile("" ::: "memory");
}

TEST(FreezeMainStack, CaptureNamesTheFunctionTheMainThreadIsIn)
{
    ASSERT_EQ(freeze_main_stack_init(), 1);
    std::vector<uint64_t> got;
    int n = -2;
    uint64_t held = 0;
    std::thread capturer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got.resize(FREEZE_STACK_MAX);
        n = freeze_main_stack_capture(got.data(), FREEZE_STACK_MAX, 500000, &held);
        s_spin_stop = 1;
    });
    s_spin_stop = 0;
    freeze_test_spin_here();
    capturer.join();
    ASSERT_GT(n, 1);
    // Innermost, unless an unoptimised build stopped it in the atomic's
    // helpers the loop calls.
    bool named = false;
    for (int i = 0; i < 3 && i < n; ++i) {
        FreezeSymbol sym;
        freeze_main_stack_symbolize(i ? got[(size_t)i] - 1 : got[0], &sym);
        named = named || std::strcmp(sym.name, "freeze_test_spin_here") == 0;
    }
    EXPECT_TRUE(named);
    EXPECT_LT(held, 5000000u) << "the main thread is held for the unwind only";
    // On the main thread itself no capture is tried.
    EXPECT_EQ(freeze_main_stack_capture(got.data(), FREEZE_STACK_MAX, 1000, nullptr), -1);
}

TEST(FreezeMainStack, AMainThreadThatDoesNotAnswerGivesNothingInTime)
{
    ASSERT_EQ(freeze_main_stack_init(), 1);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int n = -2;
    std::chrono::steady_clock::duration took{};
    std::thread capturer([&] {
        uint64_t addrs[FREEZE_STACK_MAX];
        const auto t0 = std::chrono::steady_clock::now();
        n = freeze_main_stack_capture(addrs, FREEZE_STACK_MAX, 50000, nullptr);
        took = std::chrono::steady_clock::now() - t0;
    });
    capturer.join();
    // The pending signal arrives now and must find nothing to do.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(n, -1);
    EXPECT_LT(took, std::chrono::milliseconds(400));
    // The next capture works again.
    std::thread again([&] {
        uint64_t addrs[FREEZE_STACK_MAX];
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = freeze_main_stack_capture(addrs, FREEZE_STACK_MAX, 500000, nullptr);
        s_spin_stop = 1;
    });
    s_spin_stop = 0;
    freeze_test_spin_here();
    again.join();
    EXPECT_GT(n, 1);
}

// The dump of each kind holds the stack the kind asks for, captured from
// the heartbeat's side while the main thread spins.
TEST(FreezeDump, StackSectionsByKind)
{
    enter_fresh_dir("kinds");
    install_sources();
    ASSERT_EQ(freeze_main_stack_init(), 1);
    std::thread writer([] {
        for (uint32_t kind : {1u, 5u, 6u}) {
            s_last_wedge_kind = kind;
            freeze_dump_write(1000 + kind, 1, 2, 3, 4, 5, 6, 7, 0, 8, 9, 10, 11, 12, 0, 0, 0);
        }
        s_spin_stop = 1;
    });
    s_spin_stop = 0;
    freeze_test_spin_here();
    writer.join();
    auto file = [](uint32_t kind) {
        for (const std::string& d : dumps())
            if (d.find("_" + std::to_string(1000 + kind) + "_") != std::string::npos)
                return d;
        return std::string("missing");
    };
    // The spin function among the innermost three frames of each capture
    // (an unoptimised build may stop in the atomic's helpers above it).
    const std::string named = "\"freeze_test_spin_here\" in [f.get(\"symbol\") for f in c[:3]]";
    EXPECT_EQ(py(file(1), "d[\"wedge_kind_name\"], [f[\"depth\"] for f in d[\"main_stack\"]] == "
                          "list(range(len(d[\"main_stack\"]))), (lambda c: " + named + ")(d[\"main_stack\"]), "
                          "d[\"main_stack_samples\"]"),
              "hard_freeze True True []");
    EXPECT_EQ(py(file(5), "d[\"wedge_kind_name\"], d[\"main_stack\"], len(d[\"main_stack_samples\"]), "
                          "all((lambda c: " + named + ")(c) for c in d[\"main_stack_samples\"])"),
              "spin_freeze [] 8 True");
    EXPECT_EQ(py(file(6), "d[\"wedge_kind_name\"], d[\"main_stack\"], d[\"main_stack_samples\"]"), "requested [] []");
}

}  // namespace
