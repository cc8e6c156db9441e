// The host span ring and frame-wall stamps: what is recorded, what a read
// gives back, and spans from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "diagnostics/host_span_ring.h"

namespace {

TEST(HostSpanRing, ClockAndShortSpans)
{
    const uint64_t a = host_clock_us();
    uint64_t b = 0;
    // The join comes before b is read, so the other thread's write is visible here and its clock
    // reading is later than a.
    std::thread([&] { b = host_clock_us(); }).join();
    EXPECT_GE(b, a) << "one time zero for every thread";
    EXPECT_LT(b - a, 10000000u);
    // The ring belongs to the whole process and other tests may have filled part of it, so counts
    // and sequence numbers are taken relative to this one.
    const uint64_t before = host_span_total();
    host_span_record(HSPAN_DISC_READ, 0, 49, 0);
    EXPECT_EQ(host_span_total(), before) << "49 us is not recorded";
    // The start is a second ahead. An unsigned now - start would wrap to a huge duration and be
    // recorded as a very long span.
    host_span_end(HSPAN_DISC_READ, host_clock_us() + 1000000, 0);
    EXPECT_EQ(host_span_total(), before) << "a start in the future gives 0 us";
    host_span_record(HSPAN_DISC_READ, 5, 50, 1234);
    // The duration is held in 32 bits. 1 << 32 is one more than fits, and it must stay at the
    // largest value, 4294967295, rather than wrap to 0.
    host_span_record(HSPAN_MOD_WORK, 6, 1ull << 32, 0);
    ASSERT_EQ(host_span_total(), before + 2);
    HostSpan s{};
    ASSERT_EQ(host_span_get(before, &s), 1);
    EXPECT_EQ(s.t0_us, 5u);
    EXPECT_EQ(s.dur_us, 50u);
    EXPECT_EQ(s.arg, 1234u);
    EXPECT_EQ(s.kind, HSPAN_DISC_READ);
    ASSERT_EQ(host_span_get(before + 1, &s), 1);
    EXPECT_EQ(s.dur_us, 4294967295u);
    EXPECT_EQ(host_span_get(before + 2, &s), 0);
    EXPECT_STREQ(host_span_kind_name(16), "disc_read");
    EXPECT_STREQ(host_span_kind_name(17), "?");
}

TEST(HostSpanRing, WrapsAndTellsTheEmulationThread)
{
    // Stamping makes this thread the emulation thread and gives frame 41 to the spans recorded
    // after it.
    host_frame_stamp(41, 7, 0);
    const uint64_t base = host_span_total();
    // One span more than the ring holds: the last lands in the slot of the first, so base is lost
    // and base + 1 becomes the oldest that can be read.
    for (uint64_t i = 0; i < HOST_SPAN_RING + 1; ++i)
        host_span_record(HSPAN_LAZY_LOAD, i, 60, (unsigned)i);
    HostSpan s{};
    EXPECT_EQ(host_span_get(base, &s), 0) << "65,537 later spans: the first is gone";
    ASSERT_EQ(host_span_get(base + 1, &s), 1);
    EXPECT_EQ(s.arg, 1u);
    EXPECT_EQ(s.frame, 41u);
    EXPECT_EQ(s.emu, 1u) << "recorded on the thread that stamped the frame";
    std::thread([] { host_span_record(HSPAN_AC_CHILD, 0, 70, 9); }).join();
    ASSERT_EQ(host_span_get(host_span_total() - 1, &s), 1);
    EXPECT_EQ(s.emu, 0u);
}

TEST(HostSpanRing, FrameStamps)
{
    const uint64_t first = host_frame_stamp_total();
    host_frame_stamp(100, 5000, 3);
    // Filling the vector writes to all of its 8 MiB, which makes the system map pages in between
    // the two stamps.
    std::vector<char> touch(8 << 20, 1);  // faults some pages in
    host_frame_stamp(101, 6000, 0);
    // Each output pointer may be null, so a caller can ask only whether the stamp is held.
    EXPECT_EQ(host_frame_stamp_get(first, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    uint32_t frame = 0, interp = 0, checks = 0, f0 = 0, f1 = 0, io = 0;
    uint64_t t0 = 0, t1 = 0;
    ASSERT_EQ(host_frame_stamp_get(first, &frame, &t0, &interp, &checks, &f0, &io), 1);
    EXPECT_EQ(frame, 100u);
    EXPECT_EQ(interp, 5000u);
    EXPECT_EQ(checks, 3u);
    ASSERT_EQ(host_frame_stamp_get(first + 1, nullptr, &t1, nullptr, nullptr, &f1, nullptr), 1);
    EXPECT_GE(t1, t0);
    EXPECT_GT(f1, f0) << "the page faults of the 8 MiB touched between the stamps";
    EXPECT_EQ(host_frame_stamp_get(first + 2, &frame, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    (void)touch[12345];
}

TEST(HostSpanRing, ThreadsRecordWithoutLosingOrMixingSpans)
{
    // The 40,000 spans fit in the 65,536 slots, so none is overwritten and all of them must be
    // readable afterwards.
    const uint64_t base = host_span_total();
    constexpr int kThreads = 4, kEach = 10000;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([t] {
            // The thread number goes into the upper half of the start time, the duration and the
            // argument. A span mixed from two threads would disagree with itself: thread 2 must
            // give 102 us and argument 2.
            for (int i = 0; i < kEach; ++i)
                host_span_record(HSPAN_AC_PREPARE_IMAGE, (uint64_t)t << 32 | (uint64_t)i, 100 + t, (unsigned)t);
        });
    for (auto& t : ts)
        t.join();
    ASSERT_EQ(host_span_total(), base + kThreads * kEach);
    int read = 0;
    for (uint64_t s = base; s < host_span_total(); ++s) {
        HostSpan h{};
        // A span that can't be read is passed over here and shows up as a shortfall in the final
        // count.
        if (!host_span_get(s, &h))
            continue;
        ++read;
        ASSERT_EQ(h.arg, (unsigned)(h.t0_us >> 32)) << "a span's fields come from one record";
        ASSERT_EQ(h.dur_us, 100 + h.arg);
    }
    EXPECT_EQ(read, kThreads * kEach) << "no slot was contended: every span was kept";
}

}  // namespace
