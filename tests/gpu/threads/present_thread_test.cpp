// The present thread against a recording presenter: which frames are shown,
// in which order, when, and what becomes of every ready and done object.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "fake_context.h"
#include "gpu/present_thread.h"
#include "gpu/render_thread.h"

namespace {

constexpr uint64_t kMs = 1000000;

// Ready objects are small tags; a presented frame's done object is its tag + 1000.
void* tag(uintptr_t n) { return reinterpret_cast<void*>(n); }
uintptr_t untag(void* p) { return reinterpret_cast<uintptr_t>(p); }

struct Shown {
    int slot;
    uintptr_t ready;
    uint64_t at_ns;
};

struct Screen {
    std::mutex mu;
    std::vector<Shown> shown;
    std::vector<uintptr_t> disposed;
    std::atomic<int> setups{0}, teardowns{0};
    std::atomic<int> callbacks_after_stop{0};
    std::atomic<int> stopped{0};
    int setup_result = 1;
    uintptr_t gate_ready = 0;  // present of this tag blocks on the gate
    Gate gate;

    std::vector<uintptr_t> shown_tags() {
        std::lock_guard<std::mutex> lk(mu);
        std::vector<uintptr_t> v;
        for (const Shown& s : shown)
            v.push_back(s.ready);
        return v;
    }
    bool was_disposed(uintptr_t t) {
        std::lock_guard<std::mutex> lk(mu);
        return std::find(disposed.begin(), disposed.end(), t) != disposed.end();
    }
};

int screen_ctx(void* user, int current) {
    auto* s = static_cast<Screen*>(user);
    if (s->stopped)
        s->callbacks_after_stop++;
    (current ? s->setups : s->teardowns)++;
    return current ? s->setup_result : 1;
}

void* screen_present(void* user, int slot, void* ready) {
    auto* s = static_cast<Screen*>(user);
    const uint64_t now = rt_now_ns();
    if (s->gate_ready && untag(ready) == s->gate_ready)
        s->gate.pass();
    std::lock_guard<std::mutex> lk(s->mu);
    s->shown.push_back({slot, untag(ready), now});
    return tag(untag(ready) + 1000);
}

void screen_dispose(void* user, void* object) {
    auto* s = static_cast<Screen*>(user);
    if (s->stopped)
        s->callbacks_after_stop++;
    std::lock_guard<std::mutex> lk(s->mu);
    s->disposed.push_back(untag(object));
}

PtConfig config_for(Screen& s, int slots) {
    PtConfig c{};
    c.slots = slots;
    c.ctx = screen_ctx;
    c.present = screen_present;
    c.dispose = screen_dispose;
    c.user = &s;
    return c;
}

TEST(PresentThread, StartRefusalsAndSlotCounts) {
    Screen s;
    struct Case {
        const char* what;
        int slots;
        bool ctx, present;
        int setup_result;
        int started;
    };
    const Case cases[] = {
        {"1 slot", 1, true, true, 1, 0},        {"5 slots", 5, true, true, 1, 0},
        {"no ctx", 2, false, true, 1, 0},       {"no present", 2, true, false, 1, 0},
        {"set-up fails", 3, true, true, 0, 0},  {"2 slots", 2, true, true, 1, 1},
        {"3 slots", 3, true, true, 1, 1},       {"4 slots", 4, true, true, 1, 1},
    };
    EXPECT_EQ(pt_start(nullptr), 0);
    for (const Case& c : cases) {
        s.setup_result = c.setup_result;
        PtConfig cfg = config_for(s, c.slots);
        if (!c.ctx)
            cfg.ctx = nullptr;
        if (!c.present)
            cfg.present = nullptr;
        EXPECT_EQ(pt_start(&cfg), c.started) << c.what;
        EXPECT_EQ(pt_running(), c.started) << c.what;
        EXPECT_EQ(pt_current(), c.started ? 0 : -1) << c.what;
        if (c.started) {
            PtStats st;
            pt_get_stats(&st);
            EXPECT_EQ(st.slots, c.slots);
            EXPECT_EQ(pt_start(&cfg), 0) << "already running";
            pt_stop();
        }
        EXPECT_EQ(pt_running(), 0);
    }
    // Each thread that ran its set-up also tore down, except the failed one.
    EXPECT_EQ(s.setups.load(), 4);
    EXPECT_EQ(s.teardowns.load(), 3);

    void* done = tag(5);
    uint64_t waited = 7;
    EXPECT_EQ(pt_submit(tag(1), &done, &waited), -1);
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(waited, 0u);
}

// Frames with target times are presented in submission order, none before
// its target.
TEST(PresentThread, PresentsInOrderAtTheirTargets) {
    Screen s;
    PtConfig cfg = config_for(s, 4);
    ASSERT_EQ(pt_start(&cfg), 1);
    const uint64_t base = rt_now_ns() + 20 * kMs;
    const uint64_t at[3] = {base, base + 8 * kMs, base + 16 * kMs};
    std::vector<int> slots;
    for (int i = 0; i < 3; ++i) {
        uint64_t waited = 1;
        slots.push_back(pt_submit_at(tag(i + 1), nullptr, &waited, at[i], 0));
        EXPECT_EQ(waited, 0u);
    }
    EXPECT_EQ(slots, (std::vector<int>{1, 2, 3}));
    pt_drain();
    std::vector<Shown> shown;
    {
        std::lock_guard<std::mutex> lk(s.mu);
        shown = s.shown;
    }
    ASSERT_EQ(shown.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shown[i].ready, (uintptr_t)i + 1);
        EXPECT_EQ(shown[i].slot, i);
        EXPECT_GE(shown[i].at_ns, at[i]) << "frame " << i << " early";
    }
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 3u);
    EXPECT_EQ(st.presents, 3u);
    EXPECT_EQ(st.skipped, 0u);
    EXPECT_GE(st.queued_high, 2);  // 3 when the first was still queued at the third submit
    EXPECT_LE(st.queued_high, 3);
    pt_stop();
}

// While frame 1 is being presented, `behind` frames with (passed) target
// times queue up. A frame with an expiry that has a newer one behind it is
// dropped and its ready object disposed; without an expiry it is shown late.
TEST(PresentThread, DropsWhenTwoOrMoreBehind) {
    struct Case {
        const char* what;
        int behind;
        bool expiry;
        std::vector<uintptr_t> shown;
        std::vector<uintptr_t> dropped;
    };
    const Case cases[] = {
        {"one behind", 1, true, {1, 2}, {}},
        {"two behind", 2, true, {1, 3}, {2}},
        {"two behind, no expiry", 2, false, {1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        Screen s;
        s.gate_ready = 1;
        PtConfig cfg = config_for(s, 4);
        ASSERT_EQ(pt_start(&cfg), 1) << c.what;
        pt_submit_at(tag(1), nullptr, nullptr, 0, 0);
        ASSERT_TRUE(wait_for_true([&] { return s.gate.waiting.load() == 1; }));
        const uint64_t now = rt_now_ns();
        for (int i = 0; i < c.behind; ++i)
            pt_submit_at(tag(2 + i), nullptr, nullptr, now - kMs, c.expiry ? now + 60000 * kMs : 0);
        s.gate.open = 1;
        pt_drain();
        EXPECT_EQ(s.shown_tags(), c.shown) << c.what;
        for (uintptr_t d : c.dropped)
            EXPECT_TRUE(s.was_disposed(d)) << c.what << ": ready " << d;
        PtStats st;
        pt_get_stats(&st);
        EXPECT_EQ(st.skipped, c.dropped.size()) << c.what;
        EXPECT_EQ(st.presents, c.shown.size()) << c.what;
        pt_stop();
    }
}

// A frame waiting for its target is dropped as soon as a newer one queues
// behind it, long before the target.
TEST(PresentThread, NewerFrameOvertakesAWaitingOne) {
    Screen s;
    PtConfig cfg = config_for(s, 4);
    ASSERT_EQ(pt_start(&cfg), 1);
    const uint64_t t0 = rt_now_ns();
    pt_submit_at(tag(1), nullptr, nullptr, t0 + 400 * kMs, t0 + 1000 * kMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pt_submit_at(tag(2), nullptr, nullptr, 0, 0);
    pt_drain();
    const uint64_t t1 = rt_now_ns();
    EXPECT_EQ(s.shown_tags(), (std::vector<uintptr_t>{2}));
    EXPECT_TRUE(s.was_disposed(1));
    EXPECT_LT(t1, t0 + 400 * kMs);
    pt_stop();
}

TEST(PresentThread, ExpiredAtTheHeadIsDroppedNotShown) {
    Screen s;
    s.gate_ready = 1;
    PtConfig cfg = config_for(s, 4);
    ASSERT_EQ(pt_start(&cfg), 1);
    pt_submit_at(tag(1), nullptr, nullptr, 0, 0);
    ASSERT_TRUE(wait_for_true([&] { return s.gate.waiting.load() == 1; }));
    pt_submit_at(tag(2), nullptr, nullptr, 0, rt_now_ns() + 2 * kMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s.gate.open = 1;
    pt_drain();
    EXPECT_EQ(s.shown_tags(), (std::vector<uintptr_t>{1}));
    EXPECT_TRUE(s.was_disposed(2));
    pt_stop();
}

// Two slots: the second submit waits for the first frame to be shown, and
// gets back the slot together with that frame's done object.
TEST(PresentThread, SubmitWaitsForAFreeSlotAndHandsBackItsDone) {
    Screen s;
    s.gate_ready = 1;
    PtConfig cfg = config_for(s, 2);
    ASSERT_EQ(pt_start(&cfg), 1);
    void* done = tag(9);
    uint64_t waited = 9;
    EXPECT_EQ(pt_submit(tag(1), &done, &waited), 1);
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(waited, 0u);
    ASSERT_TRUE(wait_for_true([&] { return s.gate.waiting.load() == 1; }));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        s.gate.open = 1;
    });
    EXPECT_EQ(pt_submit(tag(2), &done, &waited), 0);
    opener.join();
    EXPECT_EQ(untag(done), 1001u);
    EXPECT_GE(waited, 20 * kMs);
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.waits, 1u);
    EXPECT_EQ(st.wait_ns, waited);

    // Without next_done the handed-out slot's done object is disposed.
    pt_drain();
    EXPECT_EQ(pt_submit(tag(3), nullptr, nullptr), 1);
    EXPECT_TRUE(s.was_disposed(1002));
    EXPECT_EQ(pt_current(), 1);
    pt_stop();
}

TEST(PresentThread, OptionalRoomCountsEachReason) {
    struct Case {
        const char* what;
        int slots;
        int presenting;  // 1: frame 1 held in present
        int queued;      // frames queued behind it
        int room;
        uint64_t no_free, presenting_n, queued_n;
    };
    const Case cases[] = {
        {"2 slots, one composing", 2, 0, 0, 0, 1, 0, 0},
        {"4 slots idle", 4, 0, 0, 1, 0, 0, 0},
        {"4 slots, one presenting", 4, 1, 0, 0, 0, 1, 0},
        {"4 slots, presenting and queued", 4, 1, 1, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        Screen s;
        s.gate_ready = 1;
        PtConfig cfg = config_for(s, c.slots);
        ASSERT_EQ(pt_start(&cfg), 1) << c.what;
        if (c.presenting) {
            pt_submit(tag(1), nullptr, nullptr);
            ASSERT_TRUE(wait_for_true([&] { return s.gate.waiting.load() == 1; }));
        }
        for (int i = 0; i < c.queued; ++i)
            pt_submit(tag(2 + i), nullptr, nullptr);
        uint64_t before[3], after[3];
        pt_room_diag(before);
        EXPECT_EQ(pt_optional_room(), c.room) << c.what;
        pt_room_diag(after);
        EXPECT_EQ(after[0] - before[0], c.no_free) << c.what;
        EXPECT_EQ(after[1] - before[1], c.presenting_n) << c.what;
        EXPECT_EQ(after[2] - before[2], c.queued_n) << c.what;
        s.gate.open = 1;
        pt_stop();
    }
    EXPECT_EQ(pt_optional_room(), 0) << "not running";
}

// A stop presents what is queued at once, drops the expired, and disposes
// every done object left in the slots.
TEST(PresentThread, StopEmptiesTheQueueWithoutWaiting) {
    Screen s;
    PtConfig cfg = config_for(s, 4);
    ASSERT_EQ(pt_start(&cfg), 1);
    const uint64_t far = rt_now_ns() + 10000 * kMs;
    pt_submit_at(tag(1), nullptr, nullptr, far, 0);
    pt_submit_at(tag(2), nullptr, nullptr, far, rt_now_ns() + 1 * kMs);
    pt_submit_at(tag(3), nullptr, nullptr, far, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto t0 = std::chrono::steady_clock::now();
    pt_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(s.shown_tags(), (std::vector<uintptr_t>{1, 3}));
    EXPECT_TRUE(s.was_disposed(2));
    EXPECT_TRUE(s.was_disposed(1001));
    EXPECT_TRUE(s.was_disposed(1003));
    EXPECT_EQ(s.teardowns.load(), 1);
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.presents, 2u);
    EXPECT_EQ(st.skipped, 1u);
}

TEST(PresentThread, WedgedThreadIsLeftBehindAtStop) {
    static Screen s;  // the thread left behind may outlive the test body
    s.gate_ready = 1;
    PtConfig cfg = config_for(s, 3);
    ASSERT_EQ(pt_start(&cfg), 1);
    pt_submit(tag(1), nullptr, nullptr);
    ASSERT_TRUE(wait_for_true([&] { return s.gate.waiting.load() == 1; }));
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    pt_stop();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(ms, PT_STOP_DEADLINE_MS - 50);
    EXPECT_LT(ms, PT_STOP_DEADLINE_MS + 1500);
    EXPECT_EQ(err, "tarnwheel: present thread did not stop within 2000 ms; left behind, shutdown goes on\n");
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(pt_submit(tag(2), nullptr, nullptr), -1);
    s.stopped = 1;

    Screen fresh;
    PtConfig again = config_for(fresh, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pt_start(&again), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the previous one has not ended"), std::string::npos);
    s.gate.open = 1;
    ASSERT_TRUE(wait_for_true([&] { return pt_start(&again) == 1; }));
    EXPECT_EQ(s.callbacks_after_stop.load(), 0);
    EXPECT_EQ(pt_submit(tag(4), nullptr, nullptr), 1);
    pt_drain();
    EXPECT_EQ(fresh.shown_tags(), (std::vector<uintptr_t>{4}));
    pt_stop();
}

}  // namespace
