// Present-latency samples made by real presents on Mesa's llvmpipe and
// read back through the debug command (replies parsed by Python's json):
// one sample per swap, none for a skipped present, the emulation stage at
// least the time spent between a frame's input and its present; the same
// from presents replayed on the render thread. The widescreen debug gate's
// counts are published by each present and read by its debug command. The
// present hold against worked lateness series, and a recorded deadline
// reaching the present thread's submission.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>
#include <thread>

#include "debug_request.h"
#include "diagnostics/latency_ring.h"
#include "geometry/ws_dbg_gate.h"
#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_present_latency.h"
#include "gl/gl_pthread.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gl_fixture.h"
#include "gpu/render_thread.h"

namespace {

using debug_test::expect_py;
using debug_test::run;

#define NEED_GL(w)                                                                                                \
    std::string why_;                                                                                             \
    if (!gl_test::display_ready(&why_))                                                                           \
        GTEST_SKIP() << "no display for GL: " << why_;                                                            \
    gl_test::GlWindow w(1);                                                                                       \
    if (!w.ok)                                                                                                    \
        GTEST_SKIP() << "no GL context: " << w.out;

constexpr int kFrames = 12;
constexpr int kWorkMs = 3;

struct Session {
    Session()
    {
        // Outlives the window: its teardown reads the GPU picture back into it.
        static std::vector<uint16_t> vram;
        vram.assign(1024 * 512, 0);
        gr_set_backend(GR_BACKEND_OPENGL);
        gr_init(vram.data());
        gl_renderer_set_swap_interval(0);
        latency_ring_reset();
        gl_renderer_present_latency_reset();
    }
    ~Session() { gr_set_backend(GR_BACKEND_SOFTWARE); }
};

// A frame: input sampled, some emulation time, a new picture presented.
void frame(int i)
{
    latency_ring_frame_begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(kWorkMs));
    gr_fill_rect(0, 0, 64, 48, (uint16_t)(0x0421 * (i % 31 + 1)));
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
}

// The report after n swaps: n samples, emu and shown for each, the
// drawing stage too, queue and GPU absent.
std::string check_samples(int n, int replayed)
{
    return "n = " + std::to_string(n) + "\n" +
           "assert r['ok'] is True and r['samples'] == n, r\n"
           "assert r['emu']['n'] == n and r['shown']['n'] == n and r['replay']['n'] == n, r\n"
           "assert r['queue'] is None and r['gpu'] is None, r\n"
           "for k in ('emu', 'shown', 'replay'):\n"
           "    s = r[k]\n"
           "    assert 0 <= s['p10'] <= s['p50'] <= s['p90'] <= s['p99'] <= s['max'], (k, s)\n" +
           (replayed ? "" : "assert r['emu']['p10'] >= " + std::to_string(kWorkMs * 1000 - 200) + ", r['emu']\n") +
           "assert r['emu']['max'] < 10000000, r['emu']\n"
           "assert r['replay']['p50'] > 0, r['replay']  # drawing a present takes time\n";
}

TEST(GlPresentLatency, EverySwapLeavesASampleAndSkipsLeaveNone)
{
    NEED_GL(w);
    Session s;
    expect_py(run(R"({"cmd":"present_latency","id":1})"), "assert r['samples'] == 0 and r['emu'] is None, r\n");
    uint64_t swapped0 = 0, skipped0 = 0, swapped1 = 0, skipped1 = 0;
    gl_renderer_present_counts(&swapped0, &skipped0);
    for (int i = 0; i < kFrames; ++i)
        frame(i);
    gl_renderer_present_counts(&swapped1, &skipped1);
    ASSERT_EQ(swapped1 - swapped0, (uint64_t)kFrames) << "every frame drew a new picture";
    expect_py(run(R"({"cmd":"present_latency","id":2})"), check_samples(kFrames, 0));

    // The same picture again is not drawn: no swap, no sample.
    latency_ring_frame_begin();
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    uint64_t swapped2 = 0, skipped2 = 0;
    gl_renderer_present_counts(&swapped2, &skipped2);
    ASSERT_EQ(skipped2 - skipped1, 1u);
    expect_py(run(R"({"cmd":"present_latency","id":3})"), check_samples(kFrames, 0));

    // A black frame and the held picture swap too.
    gl_renderer_present_blank();
    expect_py(run(R"({"cmd":"present_latency","id":4})"), "assert r['samples'] == " + std::to_string(kFrames + 1) +
                                                                ", r\n");
    expect_py(run(R"({"cmd":"present_latency","id":5,"reset":1})"), "assert r['samples'] == 0, r\n");
}

TEST(GlPresentLatency, PresentsReplayedOnTheRenderThreadAreSampled)
{
    NEED_GL(w);
    Session s;
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    ASSERT_EQ(gl_renderer_render_thread_active(), 1);
    uint64_t swapped0 = 0, skipped0 = 0, swapped1 = 0, skipped1 = 0;
    gl_renderer_present_counts(&swapped0, &skipped0);
    for (int i = 0; i < kFrames; ++i) {
        frame(i);
        gl_renderer_render_thread_frame_boundary();
    }
    gl_renderer_render_thread_stop();
    gl_renderer_present_counts(&swapped1, &skipped1);
    // A loaded machine may see the ring merge a frame: one sample a swap.
    const int swaps = (int)(swapped1 - swapped0);
    ASSERT_GE(swaps, kFrames - 2);
    expect_py(run(R"({"cmd":"present_latency","id":1})"), check_samples(swaps, 1));
}

TEST(GlPresentLatency, EachPresentPublishesTheDebugGateCounts)
{
    NEED_GL(w);
    Session s;
    expect_py(run(R"({"cmd":"ws_dbg_stretch","id":1,"mode":7})"), "assert r['mode'] == 7, r\n");
    const uint32_t words[12] = {0x65000000u};
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);  // starts a frame's count
    for (int i = 0; i < 5; ++i)
        dbg_gate_match(0x65, words, 0x1000u + 16u * (uint32_t)i, 0);
    expect_py(run(R"({"cmd":"ws_dbg_stretch","id":2})"), "assert r['matched'] == 0, r\n");
    frame(1);
    expect_py(run(R"({"cmd":"ws_dbg_stretch","id":3})"), "assert r['matched'] == 5 and r['matched_tagged'] == 0, r\n");
    frame(2);
    expect_py(run(R"({"cmd":"ws_dbg_stretch","id":4,"mode":0})"), "assert r['matched'] == 0 and r['mode'] == 0, r\n");
}

}  // namespace

namespace {

constexpr uint64_t kMs = 1000000;

// The hold follows the third largest lateness of the last 240, plus
// 0.5 ms, at most 8 ms; frames early or over 50 ms late are not counted.
TEST(GlPresentHold, TheHoldIsTheThirdLargestLatenessAndHalfAMillisecond)
{
    const uint64_t d = 1000 * kMs;
    struct Step {
        uint64_t late_us;  // now - deadline
        uint32_t hold_us;  // after it
        uint64_t at;       // answer, 0: at once
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"first frame exactly on time", {{0, 500, d + 500000}}},
        {"3, 9, 7, 1 ms", {{3000, 3500, d + 3500000}, {9000, 3500, 0}, {7000, 3500, 0}, {1000, 3500, d + 3500000}}},
        {"one of 12 ms, capped at 8", {{12000, 8000, 0}}},
        {"two found: the smaller", {{2000, 2500, d + 2500000}, {6000, 2500, 0}}},
        {"over 50 ms late is not counted", {{1000, 1500, d + 1500000}, {50001, 1500, 0}, {1200, 1500, d + 1500000}}},
        {"50 ms late exactly is counted", {{50000, 8000, 0}}},
        {"a first frame 60 ms late leaves the ring empty", {{60000, 0, 0}, {0, 500, d + 500000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        native_hold_reset();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(native_present_at(d, d + s.late_us * 1000), s.at) << "step " << i;
            EXPECT_EQ(native_hold_us(), s.hold_us) << "step " << i;
        }
    }
    // Early: at once, the hold untouched.
    native_hold_reset();
    EXPECT_EQ(native_present_at(d, d - 1), 0u);
    EXPECT_EQ(native_hold_us(), 0u);
    // Only the last 240 count: three old large ones age out.
    for (int i = 0; i < 3; ++i)
        (void)native_present_at(d, d + 7 * kMs);
    for (int i = 0; i < 237; ++i)
        (void)native_present_at(d, d + kMs);
    EXPECT_EQ(native_hold_us(), 7500u) << "240 samples: all three 7 ms ones";
    (void)native_present_at(d, d + kMs);
    EXPECT_EQ(native_hold_us(), 1500u) << "the oldest one left the ring";
    native_hold_reset();
}

uint64_t json_u64(const std::string& json, const std::string& key)
{
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? ~0ull : std::strtoull(json.c_str() + at + key.size() + 3, nullptr, 10);
}

// A deadline given before a present travels with its record to the render
// thread; the present thread's submission is aimed at the hold, and both
// reports say it.
TEST(GlPresentHold, ARecordedDeadlineSetsTheHoldTheReportsShow)
{
    NEED_GL(w);
    Session s;
    native_hold_reset();
    native_shown_set(0);
    (void)gl_renderer_set_present_thread(1, 3);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    if (!gl_renderer_present_thread_active()) {
        gl_renderer_render_thread_stop();
        (void)gl_renderer_set_present_thread(0, 3);
        GTEST_SKIP() << "no present thread on this GL";
    }
    // A frame without a deadline: shown at once, no hold.
    gr_fill_rect(0, 0, 64, 48, 0x7C00);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    gl_renderer_render_thread_sync("test_drain");
    EXPECT_EQ(native_hold_us(), 0u);
    EXPECT_EQ(native_shown_ns(), 0u);
    gl_renderer_render_thread_frame_boundary();
    // Due 2 ms ago: at least 2 ms late when submitted.
    gr_fill_rect(0, 0, 64, 48, 0x03E0);
    const uint64_t deadline = rt_now_ns() - 2 * kMs;
    gl_renderer_set_present_deadline(deadline);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    gl_renderer_render_thread_sync("test_drain");
    const uint32_t hold = native_hold_us();
    EXPECT_GE(hold, 2500u);
    EXPECT_LE(hold, 8000u);
    EXPECT_GE(native_shown_ns(), deadline + 2 * kMs);
    char json[4096] = {};
    gl_renderer_present_thread_json(json, sizeof json);
    EXPECT_EQ(json_u64(json, "native_hold_us"), hold) << json;
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_stop();
    (void)gl_renderer_set_present_thread(0, 3);
    expect_py(run(R"({"cmd":"present_latency","id":1})"),
              "assert r['hold_us'] == " + std::to_string(hold) + ", r\n");
    native_hold_reset();
    native_shown_set(0);
}

}  // namespace
