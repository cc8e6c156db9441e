// The diagnostic rings that every run writes hold their pages from the
// start: wrapping each one twice leaves the process's resident size where
// it was, so a long run does not grow by a ring's worth of memory as it fills.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "diagnostics/resident_pages.h"
#include "dynamic/event_ring.h"
#include "gpu/gpu_timeline.h"
#include "media/audio_trace.h"

namespace {

long resident_kib()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    unsigned long size = 0, resident = 0;
    const int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return got == 2 ? (long)(resident * (unsigned long)sysconf(_SC_PAGESIZE) / 1024) : -1;
}

struct Ring {
    const char* name;
    uint64_t entries;  // twice round the ring
    std::function<void(uint64_t)> record;
};

int16_t s_pcm[2 * 4096];

void pcm_frames(int tap, uint64_t frames)
{
    for (uint64_t done = 0; done < frames; done += 4096)
        audio_trace_pcm(tap, s_pcm, 4096);
}

TEST(ResidentRings, WrappingEachRingTwiceGrowsTheProcessByNothing)
{
    for (int16_t& v : s_pcm)
        v = 1000;
    const std::vector<Ring> rings = {
        {"execution event ring", 2ull * kEventRingSize, [](uint64_t i) { event_ring_record_aux(1, 0, (uint32_t)i); }},
        {"GPU timeline", 2ull * GPU_TIMELINE_CAPACITY, [](uint64_t i) { gpu_timeline_note(1, (uint32_t)i, 0); }},
        {"audio events", 2ull * AUDIO_EVENT_RING, [](uint64_t i) { audio_trace_event(AUDIO_EV_REG_WRITE, (uint32_t)i, 0); }},
        // Four taps, the PCM history of each; counted in whole blocks of frames.
        {"audio taps", 1, [](uint64_t) {
             for (int tap = 0; tap < AUDIO_TAP_COUNT; ++tap)
                 pcm_frames(tap, 2ull * AUDIO_TAP_FRAMES);
         }},
    };
    audio_trace_init();
    // As the program does at start; the rings are resident once it is done.
    diag_resident_pages_commit();
    for (int waited = 0; !diag_resident_pages_committed() && waited < 10000; ++waited)
        usleep(1000);
    ASSERT_TRUE(diag_resident_pages_committed());
    for (const Ring& r : rings) {
        // The first entry before the count: the code that writes it, and
        // the test's own pages, fault in once whatever the ring does.
        uint64_t i = 0;
        if (r.entries > 1)
            r.record(i++);
        const long before = resident_kib();
        ASSERT_GT(before, 0);
        for (; i < r.entries; ++i)
            r.record(i);
        const long grown = resident_kib() - before;
        EXPECT_LT(grown, 256) << r.name << " grew the process by " << grown << " KiB";
    }
    EXPECT_EQ(event_ring_total(), 2ull * kEventRingSize) << "the rings took the entries";
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), 2ull * AUDIO_TAP_FRAMES);
}

// A ring of its own, never touched before the test: 4 MiB and a byte, so
// that it starts and ends inside a page.
alignas(64) unsigned char s_fresh[(4u << 20) + 1];

TEST(ResidentRings, CommitLeavesEveryPageResidentAndWhatItHeld)
{
    unsigned char* const p = s_fresh + 1;
    const size_t bytes = sizeof s_fresh - 1, page = (size_t)sysconf(_SC_PAGESIZE);
    // A few words the owner wrote before, every tenth page or so.
    const auto mark = [](size_t i) { return (unsigned char)(i % 251 + 1); };
    for (size_t i = 1; i < bytes; i += 40961)
        p[i] = mark(i);
    // A ring that asks after the start's commit is committed at once.
    diag_resident_pages_commit();
    diag_resident_pages(p, bytes);
    const uintptr_t lo = (uintptr_t)p & ~(uintptr_t)(page - 1);
    const size_t span = (uintptr_t)p + bytes - lo;
    std::vector<unsigned char> in((span + page - 1) / page);
    ASSERT_EQ(mincore((void*)lo, span, in.data()), 0);
    size_t absent = 0;
    for (unsigned char v : in)
        absent += !(v & 1);
    EXPECT_EQ(absent, 0u) << "before any read, of " << in.size() << " pages";
    for (size_t i = 0; i < bytes; ++i)
        ASSERT_EQ(p[i], i % 40961 == 1 ? mark(i) : 0u) << "byte " << i;
}

}  // namespace
