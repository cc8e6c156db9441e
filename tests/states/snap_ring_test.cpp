// The snapshot ring: depths, the slot a capture or store takes, failed
// captures, dropping, and a full ring that recycles its buffers: with every
// allocation call of the program counted, 1,000 captures make none.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "states/snap_ring.h"

namespace {

// A capture that writes `size` bytes of a pattern made from the tick,
// growing the buffer with realloc when it is too small, or fails in one
// of the ways the ring must survive.
enum class Fail { None, Refuse, NoBuffer, ZeroSize, Oversize };

struct Writer {
    size_t size = 64;
    Fail fail = Fail::None;
    int reallocs = 0;
    uint8_t* given = nullptr;  // the buffer the ring passed in last
};

uint8_t pattern(uint32_t tick, size_t i) { return (uint8_t)(tick * 7 + i * 13); }

int write_snapshot(void* ctx, uint32_t tick, uint8_t** buffer, size_t* capacity, size_t* size)
{
    Writer* w = static_cast<Writer*>(ctx);
    w->given = *buffer;
    if (w->fail == Fail::NoBuffer) {
        std::free(*buffer);
        *buffer = nullptr;
        *capacity = 0;
        *size = 64;
        return 1;
    }
    if (*capacity < w->size) {
        uint8_t* p = static_cast<uint8_t*>(std::realloc(*buffer, w->size));
        if (!p)
            return 0;
        *buffer = p;
        *capacity = w->size;
        ++w->reallocs;
    }
    for (size_t i = 0; i < w->size; ++i)
        (*buffer)[i] = pattern(tick, i);
    switch (w->fail) {
    case Fail::Refuse:
        return 0;
    case Fail::ZeroSize:
        *size = 0;
        return 1;
    case Fail::Oversize:
        *size = *capacity + 1;
        return 1;
    default:
        *size = w->size;
        return 1;
    }
}

// The bytes stored for tick hold the pattern of `as`, size bytes long.
::testing::AssertionResult holds(const RbeSnapRing* r, uint32_t tick, uint32_t as, size_t size)
{
    size_t n = 0;
    const uint8_t* p = rbe_snap_ring_peek(r, tick, &n);
    if (!p)
        return ::testing::AssertionFailure() << "tick " << tick << " absent";
    if (n != size)
        return ::testing::AssertionFailure() << "tick " << tick << " holds " << n << " bytes, want " << size;
    for (size_t i = 0; i < n; ++i)
        if (p[i] != pattern(as, i))
            return ::testing::AssertionFailure() << "tick " << tick << " byte " << i << " differs";
    return ::testing::AssertionSuccess();
}

uint8_t* heap_copy(uint32_t tick, size_t n)
{
    uint8_t* p = static_cast<uint8_t*>(std::malloc(n));
    for (size_t i = 0; i < n; ++i)
        p[i] = pattern(tick, i);
    return p;
}

struct Ring {
    RbeSnapRing* r;
    explicit Ring(uint32_t depth) : r(rbe_snap_ring_create(depth)) {}
    ~Ring() { rbe_snap_ring_destroy(r); }
};

TEST(SnapRing, DepthDefaultsAndCap)
{
    const struct {
        uint32_t asked, got;
    } cases[] = {{0, 40}, {1, 1}, {3, 3}, {512, 512}, {513, 512}, {1000, 512}};
    for (const auto& c : cases) {
        Ring ring(c.asked);
        ASSERT_NE(ring.r, nullptr);
        EXPECT_EQ(rbe_snap_ring_depth(ring.r), c.got) << c.asked;
        EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);
    }
    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_capture(nullptr, 1, write_snapshot, nullptr), 0);
}

TEST(SnapRing, SameTickTwiceKeepsOneSlotWithTheSecondSnapshot)
{
    Ring ring(4);
    Writer w;
    ASSERT_EQ(rbe_snap_ring_capture(ring.r, 7, write_snapshot, &w), 1);
    ASSERT_EQ(rbe_snap_ring_capture(ring.r, 9, write_snapshot, &w), 1);
    w.size = 100;
    ASSERT_EQ(rbe_snap_ring_capture(ring.r, 7, write_snapshot, &w), 1);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 2u);
    EXPECT_TRUE(holds(ring.r, 7, 7, 100));
    EXPECT_TRUE(holds(ring.r, 9, 9, 64));
    // A store of a tick already there replaces it too.
    ASSERT_EQ(rbe_snap_ring_store(ring.r, 9, heap_copy(99, 5), 5), 1);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 2u);
    EXPECT_TRUE(holds(ring.r, 9, 99, 5));
}

TEST(SnapRing, FullRingReplacesTheOldestTick)
{
    // Captures and stores choose their slot the same way.
    for (bool by_store : {false, true}) {
        Ring ring(3);
        Writer w;
        for (uint32_t t : {20u, 10u, 30u})
            ASSERT_EQ(rbe_snap_ring_capture(ring.r, t, write_snapshot, &w), 1);
        if (by_store)
            ASSERT_EQ(rbe_snap_ring_store(ring.r, 40, heap_copy(40, 64), 64), 1);
        else
            ASSERT_EQ(rbe_snap_ring_capture(ring.r, 40, write_snapshot, &w), 1);
        EXPECT_EQ(rbe_snap_ring_count(ring.r), 3u);
        EXPECT_FALSE(rbe_snap_ring_has(ring.r, 10));
        for (uint32_t t : {20u, 30u, 40u})
            EXPECT_TRUE(holds(ring.r, t, t, 64)) << (by_store ? "store" : "capture");
        EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 20u);
        EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 40u);
    }
}

TEST(SnapRing, FailedCaptureLeavesEverySlotAsItWas)
{
    const Fail fails[] = {Fail::Refuse, Fail::NoBuffer, Fail::ZeroSize, Fail::Oversize};
    for (Fail f : fails) {
        for (uint32_t filled : {2u, 3u}) {  // room left, and a full ring
            Ring ring(3);
            Writer w;
            for (uint32_t t = 1; t <= filled; ++t)
                ASSERT_EQ(rbe_snap_ring_capture(ring.r, t * 10, write_snapshot, &w), 1);
            std::vector<const uint8_t*> before;
            for (uint32_t t = 1; t <= filled; ++t)
                before.push_back(rbe_snap_ring_peek(ring.r, t * 10, nullptr));

            w.fail = f;
            w.size = 200;  // the failing writer also grows the spare
            for (uint32_t tick : {10u, 99u})
                EXPECT_EQ(rbe_snap_ring_capture(ring.r, tick, write_snapshot, &w), 0) << (int)f;
            EXPECT_EQ(rbe_snap_ring_count(ring.r), filled);
            EXPECT_FALSE(rbe_snap_ring_has(ring.r, 99));
            for (uint32_t t = 1; t <= filled; ++t) {
                EXPECT_EQ(rbe_snap_ring_peek(ring.r, t * 10, nullptr), before[t - 1]);
                EXPECT_TRUE(holds(ring.r, t * 10, t * 10, 64)) << (int)f;
            }

            // The buffer the failed writer handed back is the next capture's.
            uint8_t* const kept = w.fail == Fail::NoBuffer ? nullptr : w.given;
            w.fail = Fail::None;
            ASSERT_EQ(rbe_snap_ring_capture(ring.r, 50, write_snapshot, &w), 1);
            EXPECT_EQ(w.given, kept) << (int)f;
            EXPECT_TRUE(holds(ring.r, 50, 50, 200));
            // With room left the new tick took the free slot; full, it took the oldest.
            EXPECT_EQ(rbe_snap_ring_has(ring.r, 10), filled == 2 ? 1 : 0);
        }
    }
}

TEST(SnapRing, DropAfterAndDropTick)
{
    Ring ring(5);
    Writer w;
    for (uint32_t t : {10u, 20u, 30u})
        ASSERT_EQ(rbe_snap_ring_capture(ring.r, t, write_snapshot, &w), 1);
    EXPECT_EQ(rbe_snap_ring_drop_after(ring.r, 20), 1u);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 2u);
    EXPECT_TRUE(holds(ring.r, 10, 10, 64));
    EXPECT_TRUE(holds(ring.r, 20, 20, 64));
    EXPECT_FALSE(rbe_snap_ring_has(ring.r, 30));
    EXPECT_EQ(rbe_snap_ring_drop_after(ring.r, 20), 0u);

    EXPECT_EQ(rbe_snap_ring_drop_tick(ring.r, 15), 0);
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring.r, 10), 1);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 1u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 20u);
    EXPECT_EQ(rbe_snap_ring_drop_after(ring.r, 0), 1u);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 0u);

    // Dropped slots take new captures: the ring fills to its depth again.
    for (uint32_t t = 1; t <= 5; ++t)
        ASSERT_EQ(rbe_snap_ring_capture(ring.r, t, write_snapshot, &w), 1);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 5u);
    for (uint32_t t = 1; t <= 5; ++t)
        EXPECT_TRUE(holds(ring.r, t, t, 64));
}

TEST(SnapRing, StoreOwnershipAndTheTableOperations)
{
    Ring ring(2);
    // Refused stores leave the data with the caller (a free here would be
    // a double free under the sanitizers if the ring had taken it).
    uint8_t* mine = heap_copy(1, 8);
    EXPECT_EQ(rbe_snap_ring_store(ring.r, 1, mine, 0), 0);
    EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, mine, 8), 0);
    std::free(mine);
    EXPECT_EQ(rbe_snap_ring_store(ring.r, 1, nullptr, 8), 0);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);

    struct Io {
        int deserialized = 0;
        size_t last_size = 0;
        uint32_t last_tick = 0;
        bool ok = true;
    } io;
    RbeSnapVTable vt{};
    vt.ctx = &io;
    vt.serialize = [](void* c, uint32_t tick, uint8_t** data, size_t* size) {
        if (!static_cast<Io*>(c)->ok)
            return 0;
        *data = heap_copy(tick, 16);
        *size = 16;
        return 1;
    };
    vt.deserialize = [](void* c, uint32_t tick, const uint8_t* data, size_t size) {
        Io* io = static_cast<Io*>(c);
        ++io->deserialized;
        io->last_tick = tick;
        io->last_size = size;
        return data[0] == pattern(tick, 0) ? 1 : 0;
    };
    ASSERT_EQ(rbe_snap_ring_save(ring.r, 3, &vt), 1);
    EXPECT_TRUE(holds(ring.r, 3, 3, 16));
    io.ok = false;
    EXPECT_EQ(rbe_snap_ring_save(ring.r, 4, &vt), 0);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 1u);

    EXPECT_EQ(rbe_snap_ring_load(ring.r, 3, &vt), 1);
    EXPECT_EQ(io.last_tick, 3u);
    EXPECT_EQ(io.last_size, 16u);
    EXPECT_EQ(rbe_snap_ring_load(ring.r, 4, &vt), 0);
    EXPECT_EQ(io.deserialized, 1);
    vt.deserialize = nullptr;
    EXPECT_EQ(rbe_snap_ring_load(ring.r, 3, &vt), 0);

    size_t n = 123;
    EXPECT_EQ(rbe_snap_ring_peek(ring.r, 4, &n), nullptr);
    EXPECT_EQ(n, 0u);

    rbe_snap_ring_clear(ring.r);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);
    EXPECT_FALSE(rbe_snap_ring_has(ring.r, 3));
}

TEST(SnapRing, FullRingAllocatesNothingOverAThousandCaptures)
{
    constexpr uint32_t kDepth = 8;
    Ring ring(kDepth);
    Writer w;
    w.size = 4096;
    // Every slot and the spare reach their final size.
    for (uint32_t t = 0; t <= kDepth; ++t)
        ASSERT_EQ(rbe_snap_ring_capture(ring.r, t, write_snapshot, &w), 1);
    ASSERT_EQ(w.reallocs, (int)kDepth + 1);

    w.reallocs = 0;
    g_allocs = 0;
    g_count_allocs = true;
    int ok = 1;
    uint32_t tick = kDepth + 1;
    for (int n = 0; n < 1000; ++n, ++tick) {
        w.size = 1024 + (size_t)(n * 37) % 3072;  // smaller snapshots fit the old buffers
        ok &= rbe_snap_ring_capture(ring.r, tick, write_snapshot, &w);
    }
    g_count_allocs = false;
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(g_allocs, 0);
    EXPECT_EQ(w.reallocs, 0);

    EXPECT_EQ(rbe_snap_ring_count(ring.r), kDepth);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), tick - kDepth);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), tick - 1);
    for (uint32_t t = tick - kDepth; t < tick; ++t) {
        const int n = (int)(t - (kDepth + 1));
        EXPECT_TRUE(holds(ring.r, t, t, 1024 + (size_t)(n * 37) % 3072));
    }

    // The counters see the ring's own calls: a capture into a fresh ring
    // allocates its first buffer.
    Ring fresh(2);
    g_allocs = 0;
    g_count_allocs = true;
    rbe_snap_ring_capture(fresh.r, 1, write_snapshot, &w);
    rbe_snap_ring_clear(fresh.r);
    g_count_allocs = false;
    EXPECT_EQ(g_allocs, 2);  // the writer's realloc and the ring's free
}

// The warmed buffer a filling ring asked for; false after 5 s without one.
bool warm_buffer_ready(size_t at_least)
{
    for (int i = 0; i < 500; ++i) {
        if (rbe_snap_ring_warm_bytes() >= at_least)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A warming ring that is still filling hands each capture a buffer made
// ready beforehand, so the capture neither allocates nor faults one in;
// a ring without warming never takes it.
TEST(SnapRing, FillingWarmingRingCapturesIntoReadyBuffers)
{
    Ring ring(4);
    rbe_snap_ring_set_warming(ring.r, 1);
    Writer w;
    w.size = 64 * 1024;
    ASSERT_EQ(rbe_snap_ring_capture(ring.r, 1, write_snapshot, &w), 1);
    for (uint32_t t = 2; t <= 4; ++t) {
        ASSERT_TRUE(warm_buffer_ready(w.size)) << "no buffer warmed before tick " << t;
        w.reallocs = 0;
        ASSERT_EQ(rbe_snap_ring_capture(ring.r, t, write_snapshot, &w), 1);
        EXPECT_NE(w.given, nullptr) << t;
        EXPECT_EQ(w.reallocs, 0) << t;
    }
    for (uint32_t t = 1; t <= 4; ++t)
        EXPECT_TRUE(holds(ring.r, t, t, w.size));
    ASSERT_TRUE(warm_buffer_ready(w.size));
    Ring plain(2);
    w.given = reinterpret_cast<uint8_t*>(1);
    ASSERT_EQ(rbe_snap_ring_capture(plain.r, 1, write_snapshot, &w), 1);
    EXPECT_EQ(w.given, nullptr) << "a ring without warming took the warmed buffer";
    EXPECT_GE(rbe_snap_ring_warm_bytes(), w.size);

    // Full now: the capture takes the buffer asked for by the last fill,
    // replaces the oldest tick, and from then on recycles.
    w.reallocs = 0;
    ASSERT_EQ(rbe_snap_ring_capture(ring.r, 5, write_snapshot, &w), 1);
    EXPECT_NE(w.given, nullptr);
    EXPECT_EQ(w.reallocs, 0);
    EXPECT_TRUE(holds(ring.r, 5, 5, w.size));
    EXPECT_FALSE(rbe_snap_ring_has(ring.r, 1));
    EXPECT_EQ(rbe_snap_ring_warm_bytes(), 0u);
}

}  // namespace

namespace {

// A stamped capture that records the stamp each buffer came with and gives
// the buffer a stamp naming its tick; optionally fails after writing.
struct StampWriter {
    bool fail = false;
    std::vector<std::pair<const uint8_t*, uint64_t>> seen;  // buffer, stamp it came with
};

int write_stamped(void* ctx, uint32_t tick, uint8_t** buffer, size_t* capacity, size_t* size, uint64_t* stamp)
{
    StampWriter* w = static_cast<StampWriter*>(ctx);
    w->seen.emplace_back(*buffer, *stamp);
    if (!*buffer) {
        *buffer = static_cast<uint8_t*>(std::malloc(64));
        if (!*buffer)
            return 0;
        *capacity = 64;
    }
    std::memset(*buffer, (int)tick, 64);
    *size = 64;
    *stamp = 1000u + tick;
    return w->fail ? 0 : 1;
}

// A stamp must only ever come back with the very buffer it was given for:
// a writer trusting it builds on that buffer's bytes.
TEST(SnapRing, StampsTravelWithTheirBuffers)
{
    RbeSnapRing* r = rbe_snap_ring_create(2);
    ASSERT_NE(r, nullptr);
    StampWriter w;
    for (uint32_t t = 1; t <= 6; ++t)
        ASSERT_EQ(rbe_snap_ring_capture_stamped(r, t, write_stamped, &w), 1);
    // Ticks 1 to 3 had no buffer to reuse; from tick 4 on each capture got
    // the buffer of the tick three before, with that tick's stamp.
    ASSERT_EQ(w.seen.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(w.seen[i].first, nullptr) << i;
        EXPECT_EQ(w.seen[i].second, 0u) << i;
    }
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_NE(w.seen[i].first, nullptr) << i;
        EXPECT_EQ(w.seen[i].second, 1000u + (i + 1 - 3)) << i;
    }

    // A failed capture may have written into the spare: its stamp is gone.
    w.fail = true;
    EXPECT_EQ(rbe_snap_ring_capture_stamped(r, 7, write_stamped, &w), 0);
    w.fail = false;
    ASSERT_EQ(rbe_snap_ring_capture_stamped(r, 8, write_stamped, &w), 1);
    EXPECT_EQ(w.seen.back().first, w.seen[w.seen.size() - 2].first);
    EXPECT_EQ(w.seen.back().second, 0u);

    // Capturing tick 8 again writes into the spare (tick 5's buffer) and
    // frees the first tick 8 buffer, which the next capture gets with its
    // stamp.
    ASSERT_EQ(rbe_snap_ring_capture_stamped(r, 8, write_stamped, &w), 1);
    EXPECT_EQ(w.seen.back().second, 1005u);
    ASSERT_EQ(rbe_snap_ring_capture_stamped(r, 10, write_stamped, &w), 1);
    EXPECT_EQ(w.seen.back().second, 1008u);

    // After a clear every buffer is new.
    rbe_snap_ring_clear(r);
    ASSERT_EQ(rbe_snap_ring_capture_stamped(r, 11, write_stamped, &w), 1);
    EXPECT_EQ(w.seen.back().second, 0u);
    rbe_snap_ring_destroy(r);
}

}  // namespace

namespace {

// An owner keeping fewer snapshots than the depth drops the oldest after
// each capture: the dropped buffer, with its stamp, is the next capture's,
// so nothing is allocated once the ring has settled.
TEST(SnapRing, KeptBelowDepthReusesTheDroppedBuffer)
{
    constexpr uint32_t kKeep = 3;
    RbeSnapRing* r = rbe_snap_ring_create(8);
    ASSERT_NE(r, nullptr);
    rbe_snap_ring_set_keep(r, kKeep);
    StampWriter w;
    auto capture = [&](uint32_t t) {
        const int ok = rbe_snap_ring_capture_stamped(r, t, write_stamped, &w);
        if (rbe_snap_ring_count(r) > kKeep)
            rbe_snap_ring_drop_tick(r, rbe_snap_ring_oldest_tick(r));
        return ok;
    };
    w.seen.reserve(400);  // the record's own growth is not counted
    for (uint32_t t = 1; t <= kKeep + 1; ++t)
        ASSERT_EQ(capture(t), 1);
    g_allocs = 0;
    g_count_allocs = true;
    int ok = 1;
    for (uint32_t t = kKeep + 2; t < 200; ++t)
        ok &= capture(t);
    g_count_allocs = false;
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(g_allocs, 0);
    EXPECT_EQ(rbe_snap_ring_count(r), kKeep);
    // Each capture got the buffer dropped after the one before, stamp and
    // all: that of the tick kKeep + 1 before it.
    for (size_t i = kKeep + 1; i < w.seen.size(); ++i) {
        ASSERT_NE(w.seen[i].first, nullptr) << i;
        EXPECT_EQ(w.seen[i].second, 1000u + (i - kKeep)) << i;
    }
    // Dropping after a tick keeps one buffer as the spare, stamp and all.
    const uint32_t newest = rbe_snap_ring_newest_tick(r);
    EXPECT_EQ(rbe_snap_ring_drop_after(r, newest - 2), 2u);
    ASSERT_EQ(rbe_snap_ring_capture_stamped(r, 300, write_stamped, &w), 1);
    EXPECT_NE(w.seen.back().first, nullptr);
    EXPECT_NE(w.seen.back().second, 0u);
    rbe_snap_ring_destroy(r);
}

// A warming ring asks for the buffers it still has to fill and no more:
// one kept at a single snapshot needs none once it holds it and its
// spare, and the ready ones are let go.
TEST(SnapRing, WarmingStopsAtWhatTheOwnerKeeps)
{
    Ring ring(6);
    rbe_snap_ring_set_keep(ring.r, 1);
    rbe_snap_ring_set_warming(ring.r, 1);
    Writer w;
    w.size = 32 * 1024;
    ASSERT_EQ(rbe_snap_ring_capture(ring.r, 1, write_snapshot, &w), 1);
    ASSERT_TRUE(warm_buffer_ready(w.size)) << "the spare was not warmed";
    ASSERT_EQ(rbe_snap_ring_capture(ring.r, 2, write_snapshot, &w), 1);
    EXPECT_NE(w.given, nullptr) << "the capture did not take the warmed spare";
    rbe_snap_ring_drop_tick(ring.r, 1);
    // Settled: the next capture writes the dropped buffer and asks for none.
    ASSERT_EQ(rbe_snap_ring_capture(ring.r, 3, write_snapshot, &w), 1);
    rbe_snap_ring_drop_tick(ring.r, 2);
    // The ready ones go at once, and the thread, given time, adds none.
    EXPECT_EQ(rbe_snap_ring_warm_bytes(), 0u) << "warmed buffers kept past what the ring needs";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rbe_snap_ring_warm_bytes(), 0u) << "buffers warmed past what the ring needs";
    // Switching warming off lets every ready buffer go as well.
    Ring other(4);
    rbe_snap_ring_set_warming(other.r, 1);
    ASSERT_EQ(rbe_snap_ring_capture(other.r, 1, write_snapshot, &w), 1);
    ASSERT_TRUE(warm_buffer_ready(w.size));
    rbe_snap_ring_set_warming(other.r, 0);
    EXPECT_EQ(rbe_snap_ring_warm_bytes(), 0u);
}

}  // namespace

namespace {

// A stamped capture of snapshots that are a pattern of their tick; a
// buffer that comes in with a stamp must hold the very bytes of the
// snapshot the stamp names, whoever filled it.
struct CopyChecker {
    size_t size = 2 * 1024 * 1024;
    uint32_t with_stamp = 0, bad = 0;
    uint32_t unchecked = 0;  // a tick whose own buffer comes back at once: written without a look
};

int write_checked(void* ctx, uint32_t tick, uint8_t** buffer, size_t* capacity, size_t* size, uint64_t* stamp)
{
    CopyChecker* c = static_cast<CopyChecker*>(ctx);
    if (*buffer && *stamp && *stamp != 1000u + c->unchecked) {
        ++c->with_stamp;
        const uint32_t was = uint32_t(*stamp - 1000);
        for (size_t i = 0; i < c->size; ++i)
            if ((*buffer)[i] != pattern(was, i)) {
                ++c->bad;
                break;
            }
    }
    if (!*buffer || *capacity < c->size) {
        uint8_t* p = static_cast<uint8_t*>(std::realloc(*buffer, c->size));
        if (!p)
            return 0;
        *buffer = p;
        *capacity = c->size;
    }
    for (size_t i = 0; i < c->size; ++i)
        (*buffer)[i] = pattern(tick, i);
    *size = c->size;
    *stamp = 1000u + tick;
    return 1;
}

// The warming thread copies the newest snapshot into the buffer taken
// next: with the thread given time, every capture but the first builds on
// a copy. Then, with no time given, snapshots it may be copying from are
// dropped and their buffers written at once: every copy a capture gets
// must still be the snapshot its stamp names.
TEST(SnapRing, WarmedBuffersHoldTheNewestSnapshotWithItsStamp)
{
    Ring ring(24);
    rbe_snap_ring_set_warming(ring.r, 1);
    CopyChecker c;
    rbe_snap_ring_warm_ahead(ring.r, c.size, 0);
    ASSERT_TRUE(rbe_snap_ring_warm_settle(10000));
    for (uint32_t t = 1; t <= 10; ++t) {
        ASSERT_EQ(rbe_snap_ring_capture_stamped(ring.r, t, write_checked, &c), 1);
        ASSERT_TRUE(rbe_snap_ring_warm_settle(10000)) << t;
    }
    EXPECT_EQ(c.bad, 0u);
    EXPECT_EQ(c.with_stamp, 9u) << "captures that did not get the newest snapshot's copy";
    for (uint32_t t = 11; t <= 50; ++t) {
        ASSERT_EQ(rbe_snap_ring_capture_stamped(ring.r, t, write_checked, &c), 1);
        c.unchecked = 0;
        if (t % 3 != 0) {
            rbe_snap_ring_drop_tick(ring.r, t);
            c.unchecked = t;
        }
    }
    EXPECT_EQ(c.bad, 0u);
    for (uint32_t t = 1; t <= 50; ++t) {
        if (t <= 10 || t % 3 == 0) {
            EXPECT_TRUE(holds(ring.r, t, t, c.size)) << t;
        }
    }
    // Cleared while the thread may be copying: nothing is left to copy from.
    rbe_snap_ring_clear(ring.r);
    ASSERT_TRUE(rbe_snap_ring_warm_settle(10000));
    ASSERT_EQ(rbe_snap_ring_capture_stamped(ring.r, 60, write_checked, &c), 1);
    EXPECT_EQ(c.bad, 0u);
}

}  // namespace
