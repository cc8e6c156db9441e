// The render thread's ring against a consumer that checks every record it
// is given: order, payload checksums, who holds the context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_context.h"
#include "gpu/render_thread.h"

namespace {

constexpr size_t kMiB = 0x100000;

uint64_t fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct Delivered {
    uint32_t seq;
    uint16_t op;
    uint16_t flags;
    uint32_t payload;
    uint64_t sum;
    bool operator==(const Delivered&) const = default;
};

// What the render thread side sees. Written only by the render thread;
// the test reads it after a drain, an acquire or a stop.
struct Sink {
    FakeContext ctx;
    std::vector<Delivered> got;
    std::vector<const void*> headers;
    std::atomic<int> executed{0};
    std::atomic<int> faults{0};
    std::atomic<int> idles{0};
    std::atomic<int> ticks{0};
    std::atomic<uint64_t> first_tick_ns{0};
    std::atomic<uint64_t> asked_at_ns{0};
    Gate gate;
    uint16_t gate_op = 0xFFFF;
    uint16_t slow_op = 0xFFFF;  // records of this op take slow_ms each
    int slow_ms = 0;
    // The first record of a start sits at the ring's first byte: every
    // record must lie within ring_bytes of it.
    const uint8_t* ring_base = nullptr;
    size_t ring_bytes = 0;
};

void sink_exec(void* user, const RtCmd* cmd, const void* payload) {
    auto* s = static_cast<Sink*>(user);
    if (!rt_on_render_thread() || !s->ctx.held_here() || cmd->op == 0 || cmd->size % 16 ||
        cmd->size < cmd->payload + 16 || (reinterpret_cast<uintptr_t>(payload) & 15) ||
        payload != static_cast<const void*>(cmd + 1))
        s->faults++;
    const auto* at = reinterpret_cast<const uint8_t*>(cmd);
    if (cmd->seq == 1)
        s->ring_base = at;
    if (s->ring_base && (at < s->ring_base || at + cmd->size > s->ring_base + s->ring_bytes))
        s->faults++;
    s->got.push_back({cmd->seq, cmd->op, cmd->flags, cmd->payload,
                      fnv1a(static_cast<const uint8_t*>(payload), cmd->payload)});
    s->headers.push_back(cmd);
    if (cmd->op == s->gate_op)
        s->gate.pass();
    if (cmd->op == s->slow_op)
        std::this_thread::sleep_for(std::chrono::milliseconds(s->slow_ms));
    s->executed++;
}

void sink_ctx(void* user, int current) {
    auto* s = static_cast<Sink*>(user);
    if (current)
        s->ctx.make_current();
    else
        s->ctx.release();
}

void sink_idle(void* user) { static_cast<Sink*>(user)->idles++; }

RtConfig config_for(Sink& s, size_t ring = kMiB, int max_frames = 8) {
    s.ring_bytes = ring;
    RtConfig c{};
    c.ring_bytes = ring;
    c.max_frames = max_frames;
    c.exec = sink_exec;
    c.ctx = sink_ctx;
    c.user = &s;
    return c;
}

// Writes one record whose payload bytes come from the sequence generator;
// returns what the consumer must report for it.
Delivered put(uint16_t op, uint32_t bytes, std::mt19937& rng) {
    auto* p = static_cast<uint8_t*>(rt_cmd_begin(op, (uint16_t)(op & 0x7FFF), bytes));
    EXPECT_NE(p, nullptr);
    if (!p)
        return {};
    for (uint32_t i = 0; i < bytes; ++i)
        p[i] = (uint8_t)rng();
    Delivered d{reinterpret_cast<const RtCmd*>(p)[-1].seq, op, (uint16_t)(op & 0x7FFF), bytes, fnv1a(p, bytes)};
    rt_cmd_commit();
    return d;
}

// Fills `bytes` (a multiple of 16) of the ring with records of at most 64 KiB.
void put_lead(uint32_t bytes, std::mt19937& rng, std::vector<Delivered>* want = nullptr) {
    while (bytes) {
        const uint32_t n = bytes < 0x10000 ? bytes : 0x10000;
        const Delivered d = put(1, n - 16, rng);
        if (want)
            want->push_back(d);
        bytes -= n;
    }
}

struct StressCase {
    int max_frames;
    unsigned seed;
};

class RingStress : public ::testing::TestWithParam<StressCase> {};

// Random record sizes over many wraps of a 1 MiB ring, frame ends and
// context loans at random points: every record arrives once, in order,
// with its bytes intact, and the context is never current on two threads.
TEST_P(RingStress, EveryRecordOnceInOrderWithItsBytes) {
    const StressCase sc = GetParam();
    Sink s;
    s.ctx.make_current();
    RtConfig cfg = config_for(s, kMiB, sc.max_frames);
    ASSERT_EQ(rt_start(&cfg), 1);

    std::mt19937 rng(sc.seed);
    std::mt19937 bytes_rng(sc.seed ^ 0x5bd1e995u);
    std::vector<Delivered> want;
    uint64_t record_bytes = 0;
    uint64_t frames = 0, loans = 0;
    int frame_violations = 0;
    int loan_faults = 0;
    while (record_bytes < 24 * kMiB) {
        const unsigned pick = rng() % 1000;
        uint32_t n;
        if (pick < 10)
            n = (uint32_t)(kMiB / 2 - 16 - rng() % 64);  // up to exactly half the ring
        else if (pick < 80)
            n = 4096 + rng() % 60000;
        else
            n = rng() % 200;
        want.push_back(put((uint16_t)(1 + rng() % 0x7FFF), n, bytes_rng));
        record_bytes += (n + 31) & ~15u;
        if (rng() % 64 == 0) {
            rt_frame_end();
            ++frames;
            RtStats st;
            rt_get_stats(&st);
            if (st.frames_produced - st.frames_consumed > (uint64_t)sc.max_frames)
                ++frame_violations;
        }
        if (rng() % 400 == 0) {
            rt_acquire("stress");
            ++loans;
            // Everything before the loan has run, and the context is here.
            if (!s.ctx.held_here() || !rt_held() || rt_has_pending_records() || s.got.size() != want.size())
                ++loan_faults;
            rt_frame_end();  // counted, no marker
            ++frames;
            if (rt_cmd_begin(1, 0, 16) != nullptr)
                ++loan_faults;
            rt_release();
        }
    }
    rt_frame_end();
    ++frames;
    rt_drain();
    RtStats st;
    rt_get_stats(&st);
    rt_stop();

    EXPECT_EQ(s.faults.load(), 0);
    EXPECT_EQ(s.ctx.faults.load(), 0);
    EXPECT_TRUE(s.ctx.held_here());
    EXPECT_EQ(loan_faults, 0);
    EXPECT_EQ(frame_violations, 0);
    ASSERT_EQ(s.got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(s.got[i], want[i]) << "record " << i;
        if (i) {
            ASSERT_GT(s.got[i].seq, s.got[i - 1].seq);
        }
    }
    EXPECT_EQ(st.records, want.size());
    EXPECT_EQ(st.bytes, record_bytes);
    EXPECT_EQ(st.frames_produced, frames);
    EXPECT_EQ(st.frames_consumed, frames);
    EXPECT_EQ(st.acquires, loans);
    EXPECT_EQ(st.releases, loans);
    EXPECT_GT(loans, 0u);
    EXPECT_LE(st.ring_high_water, kMiB);
    EXPECT_EQ(st.max_frames, sc.max_frames);
}

INSTANTIATE_TEST_SUITE_P(Frames, RingStress,
                         ::testing::Values(StressCase{1, 1}, StressCase{8, 2}, StressCase{1, 77}, StressCase{8, 78}));

TEST(RenderThread, ContextPassesToTheThreadAndBack) {
    Sink s;
    s.ctx.make_current();
    const std::thread::id main_id = std::this_thread::get_id();
    RtConfig cfg = config_for(s);
    ASSERT_EQ(rt_start(&cfg), 1);
    EXPECT_TRUE(rt_running());
    EXPECT_FALSE(rt_on_render_thread());
    ASSERT_TRUE(wait_for_true([&] { return s.ctx.owner.load() != std::thread::id{}; }));
    EXPECT_NE(s.ctx.owner.load(), main_id);
    rt_stop();
    EXPECT_FALSE(rt_running());
    EXPECT_TRUE(s.ctx.held_here());
    EXPECT_EQ(s.ctx.faults.load(), 0);
    EXPECT_EQ(s.ctx.makes.load(), 3);  // the test, the thread, the caller again
    EXPECT_EQ(s.ctx.releases.load(), 2);
}

TEST(RenderThread, RefusedStartsLeaveTheContextWithTheCaller) {
    Sink s;
    s.ctx.make_current();
    struct Case {
        const char* what;
        size_t ring;
        bool exec, ctx;
    };
    const Case cases[] = {
        {"512 KiB", kMiB / 2, true, true},     {"1 MiB + 1", kMiB + 1, true, true},
        {"3 MiB", 3 * kMiB, true, true},       {"no exec", kMiB, false, true},
        {"no ctx", kMiB, true, false},
    };
    for (const Case& c : cases) {
        RtConfig cfg = config_for(s, c.ring);
        if (!c.exec)
            cfg.exec = nullptr;
        if (!c.ctx)
            cfg.ctx = nullptr;
        EXPECT_EQ(rt_start(&cfg), 0) << c.what;
        EXPECT_FALSE(rt_running()) << c.what;
    }
    EXPECT_EQ(rt_start(nullptr), 0);
    EXPECT_TRUE(s.ctx.held_here());
    EXPECT_EQ(s.ctx.releases.load(), 0);

    RtConfig cfg = config_for(s);
    ASSERT_EQ(rt_start(&cfg), 1);
    EXPECT_EQ(rt_start(&cfg), 0) << "already running";
    rt_stop();
    EXPECT_EQ(s.ctx.faults.load(), 0);
}

TEST(RenderThread, RecordSizeLimitIsHalfTheRing) {
    Sink s;
    s.ctx.make_current();
    RtConfig cfg = config_for(s);
    EXPECT_EQ(rt_cmd_begin(1, 0, 0), nullptr) << "not running";
    ASSERT_EQ(rt_start(&cfg), 1);
    struct Case {
        uint32_t payload;
        bool accepted;
    };
    const Case cases[] = {
        {(uint32_t)(kMiB / 2 - 16), true},  // exactly half
        {(uint32_t)(kMiB / 2 - 31), true},  // rounds up to exactly half
        {(uint32_t)(kMiB / 2 - 15), false}, // rounds to half + 16
        {(uint32_t)(kMiB / 2), false},
        {0xFFFFFFF0u, false},
    };
    uint64_t refused = 0;
    for (const Case& c : cases) {
        void* p = rt_cmd_begin(3, 0, c.payload);
        EXPECT_EQ(p != nullptr, c.accepted) << c.payload;
        if (p) {
            std::memset(p, 0xA5, c.payload);
            rt_cmd_commit();
        } else {
            ++refused;
        }
    }
    EXPECT_EQ(rt_cmd_begin(0, 0, 16), nullptr) << "op 0";
    ASSERT_NE(rt_cmd_begin(4, 0, 16), nullptr);
    EXPECT_EQ(rt_cmd_begin(5, 0, 16), nullptr) << "a record is open";
    rt_cmd_commit();
    rt_drain();
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.oversize, refused);
    EXPECT_EQ(st.records, 3u);
    rt_stop();
    ASSERT_EQ(s.got.size(), 3u);
    EXPECT_EQ(s.got[2].op, 4);
    EXPECT_EQ(s.faults.load(), 0);
}

// A record that would cross the end starts at offset 0 behind one padding
// record, which is never executed and is not counted as a record.
TEST(RenderThread, RecordCrossingTheEndIsPaddedToTheStart) {
    Sink s;
    s.ctx.make_current();
    RtConfig cfg = config_for(s);
    ASSERT_EQ(rt_start(&cfg), 1);
    std::mt19937 rng(5);
    std::vector<Delivered> want;
    want.push_back(put(1, (uint32_t)(kMiB / 2 - 16), rng));  // [0, half)
    want.push_back(put(2, (uint32_t)(kMiB / 2 - 48), rng));  // [half, cap - 32)
    rt_drain();
    want.push_back(put(3, 48, rng));  // 64 bytes: 32 of padding first
    rt_drain();
    RtStats st;
    rt_get_stats(&st);
    rt_stop();
    ASSERT_EQ(s.got, want);
    ASSERT_EQ(s.headers.size(), 3u);
    EXPECT_EQ(s.headers[2], s.headers[0]);
    EXPECT_EQ(static_cast<const uint8_t*>(s.headers[1]) - static_cast<const uint8_t*>(s.headers[0]),
              (ptrdiff_t)(kMiB / 2));
    EXPECT_EQ(st.records, 3u);
    EXPECT_EQ(st.bytes, kMiB - 32 + 64);
    EXPECT_EQ(s.faults.load(), 0);
}

// Records stay invisible to the render thread until a batch is published.
TEST(RenderThread, PublishBatchFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        int batch;
    };
    const Case cases[] = {{nullptr, 32}, {"", 32}, {"0", 32}, {"5000", 32}, {"text", 32},
                          {"12x", 32},   {"-3", 32}, {"1", 1}, {"7", 7},      {"100", 100}};
    for (const Case& c : cases) {
        const std::string what = c.value ? c.value : "(unset)";
        if (c.value)
            setenv("PSX_RENDER_THREAD_PUBLISH", c.value, 1);
        else
            unsetenv("PSX_RENDER_THREAD_PUBLISH");
        Sink s;
        s.ctx.make_current();
        RtConfig cfg = config_for(s);
        ASSERT_EQ(rt_start(&cfg), 1) << what;
        for (int i = 0; i < c.batch - 1; ++i) {
            ASSERT_NE(rt_cmd_begin(1, 0, 0), nullptr);
            rt_cmd_commit();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(s.executed.load(), 0) << what;
        EXPECT_EQ(rt_has_pending_records(), 0) << what;
        ASSERT_NE(rt_cmd_begin(1, 0, 0), nullptr);
        rt_cmd_commit();
        EXPECT_TRUE(s.executed.load() > 0 || rt_has_pending_records()) << what;
        rt_stop();
        EXPECT_EQ(s.executed.load(), c.batch) << what;
    }
    unsetenv("PSX_RENDER_THREAD_PUBLISH");
}

// 16 KiB of unpublished bytes publish whatever the batch, and padding
// counts in them: a padded 4 KiB record and then 16-byte ones become
// visible at the record that brings padding plus records to 16 KiB.
TEST(RenderThread, SixteenKiBUnpublishedPublishPaddingIncluded) {
    struct Case {
        uint32_t pad;   // bytes left at the end of the ring before the 4 KiB record
        int small;      // 16-byte records after it that reach 16 KiB
    };
    const Case cases[] = {{0, 768}, {2048, 640}, {4080, 513}};
    setenv("PSX_RENDER_THREAD_PUBLISH", "4096", 1);
    for (const Case& c : cases) {
        Sink s;
        s.ctx.make_current();
        RtConfig cfg = config_for(s);
        ASSERT_EQ(rt_start(&cfg), 1) << c.pad;
        std::mt19937 rng(c.pad);
        put(1, (uint32_t)(kMiB / 2 - 16), rng);
        put(2, (uint32_t)(kMiB / 2 - c.pad - 16), rng);
        rt_drain();
        put(3, 4096 - 16, rng);
        for (int i = 0; i < c.small - 1; ++i)
            put(4, 0, rng);
        EXPECT_EQ(rt_has_pending_records(), 0) << c.pad;
        EXPECT_EQ(s.executed.load(), 2) << c.pad;
        put(4, 0, rng);
        EXPECT_TRUE(s.executed.load() > 2 || rt_has_pending_records()) << c.pad;
        rt_drain();
        RtStats st;
        rt_get_stats(&st);
        rt_stop();
        EXPECT_EQ(s.executed.load(), 3 + c.small) << c.pad;
        EXPECT_EQ(st.records, (uint64_t)(3 + c.small)) << c.pad;
        EXPECT_EQ(st.bytes, kMiB - c.pad + 4096 + 16u * c.small) << c.pad;
        EXPECT_EQ(s.faults.load(), 0);
    }
    unsetenv("PSX_RENDER_THREAD_PUBLISH");
}

// A render thread asleep on an empty ring is woken by the producer only
// once 256 records or 128 KiB of them have come since the last wake-up:
// published records before that wait, and it then runs those published.
TEST(RenderThread, SleepingThreadIsWokenAfter256RecordsOr128KiB) {
    struct Case {
        const char* batch;
        uint32_t payload;
        int wake_at;
        int visible;  // records published when it is woken
    };
    const Case cases[] = {
        {"32", 0, 256, 256},          {"32", 40, 256, 256},   {"32", 0x4000 - 16, 8, 8},
        {"32", 0x8000 - 16, 4, 4},    {"100", 0, 256, 200},   {"4096", 3072 - 16, 43, 42},
        {"4096", 0x8000 - 16, 4, 4},
    };
    for (const Case& c : cases) {
        setenv("PSX_RENDER_THREAD_PUBLISH", c.batch, 1);
        Sink s;
        s.ctx.make_current();
        RtConfig cfg = config_for(s);
        cfg.idle = sink_idle;
        ASSERT_EQ(rt_start(&cfg), 1) << c.payload;
        std::mt19937 rng(c.payload);
        put(1, 0, rng);
        rt_kick();
        ASSERT_TRUE(wait_for_true([&] { return s.idles.load() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // from the idle call into its sleep
        for (int i = 0; i < c.wake_at - 1; ++i)
            put(2, c.payload, rng);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(s.executed.load(), 1) << c.payload << ": woken early";
        EXPECT_EQ(rt_has_pending_records(), 1) << c.payload << ": not published";
        put(2, c.payload, rng);
        EXPECT_TRUE(wait_for_true([&] { return s.executed.load() == 1 + c.visible; })) << c.payload;
        rt_stop();
        EXPECT_EQ(s.executed.load(), 1 + c.wake_at) << c.payload;
        EXPECT_EQ(s.faults.load(), 0);
    }
    unsetenv("PSX_RENDER_THREAD_PUBLISH");
}

// A record over half the ring is refused and one of exactly half accepted
// wherever the write position stands, an empty ring's start included.
TEST(RenderThread, HalfRingLimitHoldsAtEveryPosition) {
    const uint32_t lead_bytes[] = {0, 16, 0x40000, kMiB / 2, kMiB - 16};
    for (uint32_t lead : lead_bytes) {
        Sink s;
        s.ctx.make_current();
        RtConfig cfg = config_for(s);
        ASSERT_EQ(rt_start(&cfg), 1);
        std::mt19937 rng(lead);
        std::vector<Delivered> lead_records;
        put_lead(lead, rng, &lead_records);
        rt_drain();
        EXPECT_EQ(rt_cmd_begin(2, 0, (uint32_t)(kMiB / 2 - 15)), nullptr) << lead;
        put(3, (uint32_t)(kMiB / 2 - 16), rng);
        rt_drain();
        RtStats st;
        rt_get_stats(&st);
        rt_stop();
        EXPECT_EQ(st.oversize, 1u) << lead;
        EXPECT_EQ(s.executed.load(), (int)lead_records.size() + 1) << lead;
        EXPECT_EQ(s.faults.load(), 0) << lead;
    }
}

// With the render thread held inside a record in the middle of the ring,
// the producer wraps and fills the ring up to that record and then waits:
// it never writes over a record that has not run.
TEST(RenderThread, FullRingWaitsWhereverTheReaderStands) {
    const uint32_t gate_at[] = {0x40000, kMiB / 2 + 0x1230, kMiB - 0x10000};
    for (uint32_t at : gate_at) {
        Sink s;
        s.gate_op = 9;
        std::atomic<int> filled{0}, finished{0}, faults{0};
        std::vector<Delivered> want;
        std::thread producer([&] {
            s.ctx.make_current();
            RtConfig cfg = config_for(s);
            if (rt_start(&cfg) != 1) {
                faults++;
                return;
            }
            std::mt19937 rng(at);
            put_lead(at, rng, &want);
            rt_drain();
            want.push_back(put(9, 0, rng));
            rt_kick();
            // As many 16 KiB records as fit between the gate record and
            // itself one lap on, a padding record at the end included.
            constexpr uint64_t kRec = 0x4000;
            int fit = 0;
            for (uint64_t pos = at + 16;; ++fit) {
                const uint64_t off = pos % kMiB;
                const uint64_t start = off + kRec > kMiB ? pos + (kMiB - off) : pos;
                if (start + kRec - at > kMiB)
                    break;
                pos = start + kRec;
            }
            for (int i = 0; i < fit; ++i)
                want.push_back(put(2, kRec - 16, rng));
            filled = 1;
            want.push_back(put(3, 0x4000 - 16, rng));
            finished = 1;
            rt_drain();
            RtStats st;
            rt_get_stats(&st);
            if (st.ring_full_waits < 1)
                faults++;
            rt_stop();
        });
        ASSERT_TRUE(wait_for_true([&] { return filled.load() == 1; })) << at;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(finished.load(), 0) << at << ": a record went over one not yet run";
        s.gate.open = 1;
        producer.join();
        EXPECT_EQ(faults.load(), 0) << at;
        EXPECT_EQ(s.got, want) << at;
        EXPECT_EQ(s.faults.load(), 0) << at;
    }
}

// An open record is not run before its commit, nor at all when the ring
// stops first, whether or not a padding record had to go before it; a kick
// or a drain in between runs only what came before.
TEST(RenderThread, OpenRecordRunsOnlyOnceCommitted) {
    struct Case {
        uint32_t lead;  // bytes before the record
        bool commit;    // false: the ring stops with it open
    };
    const Case cases[] = {{0x1000, true}, {kMiB - 0x40, true}, {0x1000, false}, {kMiB - 0x40, false}};
    for (const Case& c : cases) {
        Sink s;
        s.ctx.make_current();
        RtConfig cfg = config_for(s);
        ASSERT_EQ(rt_start(&cfg), 1);
        std::mt19937 rng(c.lead);
        std::vector<Delivered> want;
        put_lead(c.lead, rng, &want);
        auto* p = static_cast<uint8_t*>(rt_cmd_begin(5, 0, 0x100));  // 272 bytes: padded after kMiB - 0x40
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 0x100; ++i)
            p[i] = (uint8_t)rng();
        const Delivered d{reinterpret_cast<const RtCmd*>(p)[-1].seq, 5, 0, 0x100, fnv1a(p, 0x100)};
        rt_kick();
        rt_drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(s.got, want) << c.lead;
        if (c.commit) {
            rt_cmd_commit();
            want.push_back(d);
            rt_drain();
        }
        rt_stop();
        EXPECT_EQ(s.got, want) << c.lead;
        EXPECT_EQ(s.faults.load(), 0) << c.lead;
    }
}

// The high-water mark covers committed records that are not published yet.
TEST(RenderThread, HighWaterCoversUnpublishedRecords) {
    Sink s;
    s.gate_op = 9;
    s.ctx.make_current();
    RtConfig cfg = config_for(s);
    ASSERT_EQ(rt_start(&cfg), 1);
    std::mt19937 rng(11);
    put(9, 0, rng);
    rt_kick();
    ASSERT_TRUE(wait_for_true([&] { return s.gate.waiting.load() == 1; }));
    for (int i = 0; i < 20; ++i)
        put(1, 1024 - 16, rng);
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.records, 21u);
    EXPECT_EQ(st.bytes, 16u + 20 * 1024);
    EXPECT_EQ(st.ring_high_water, 16u + 20 * 1024);
    s.gate.open = 1;
    rt_drain();
    rt_stop();
    EXPECT_EQ(s.executed.load(), 21);
}

// A producer waiting for room goes on as soon as its record fits, while the
// render thread still has records before it, not once the ring is empty.
TEST(RenderThread, FullRingResumesAsSoonAsTheRecordFits) {
    Sink s;
    s.gate_op = 9;
    s.slow_op = 11;
    s.slow_ms = 20;
    constexpr int kSlow = 15;
    constexpr uint32_t kSlowBytes = 0x10000 - 16;  // records of 64 KiB
    std::atomic<int> before_wait{0};
    std::atomic<int> executed_at_resume{-1};
    std::atomic<int> faults{0};
    std::thread producer([&] {
        s.ctx.make_current();
        RtConfig cfg = config_for(s);
        if (rt_start(&cfg) != 1) {
            faults++;
            return;
        }
        // The gate first, so that nothing is consumed until the producer waits.
        if (!rt_cmd_begin(9, 0, 0))
            faults++;
        rt_cmd_commit();
        for (int i = 0; i < kSlow; ++i) {
            if (!rt_cmd_begin(11, 0, kSlowBytes))
                faults++;
            rt_cmd_commit();
        }
        before_wait = 1;
        // 16 + 15 x 64 KiB + 128 KiB: fits once the first slow record is done.
        if (!rt_cmd_begin(1, 0, 0x20000 - 16))
            faults++;
        executed_at_resume = s.executed.load();
        rt_cmd_commit();
        rt_drain();
        RtStats st;
        rt_get_stats(&st);
        if (st.ring_full_waits != 1)
            faults++;
        rt_stop();
    });
    ASSERT_TRUE(wait_for_true([&] { return before_wait.load() == 1 && s.gate.waiting.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(executed_at_resume.load(), -1) << "the record was opened in a full ring";
    s.gate.open = 1;
    producer.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(s.executed.load(), kSlow + 2);
    // The gate and one or two slow records, far from the 16 ahead of it.
    EXPECT_GE(executed_at_resume.load(), 2);
    EXPECT_LT(executed_at_resume.load(), kSlow) << "the producer waited for the ring to empty";
}

// With the render thread stuck, the producer runs exactly max_frames frames
// ahead and the next frame end waits until a frame is consumed.
class FrameLimit : public ::testing::TestWithParam<int> {};

TEST_P(FrameLimit, FrameEndWaitsBeyondTheLimit) {
    const int max_frames = GetParam();
    Sink s;
    s.gate_op = 9;
    std::atomic<int> frames_returned{0};
    std::atomic<int> violations{0};
    std::atomic<int> done{0};
    // The producer is a thread of its own so the test can watch it wait.
    std::thread producer([&] {
        s.ctx.make_current();
        RtConfig cfg = config_for(s, kMiB, max_frames);
        if (rt_start(&cfg) != 1) {
            violations++;
            done = 1;
            return;
        }
        for (int f = 0; f < max_frames + 1; ++f) {
            void* p = rt_cmd_begin(f == 0 ? 9 : 1, 0, 0);
            if (!p)
                violations++;
            rt_cmd_commit();
            rt_frame_end();
            RtStats st;
            rt_get_stats(&st);
            if (st.frames_produced - st.frames_consumed > (uint64_t)max_frames)
                violations++;
            frames_returned++;
        }
        rt_stop();
        done = 1;
    });
    ASSERT_TRUE(wait_for_true([&] { return frames_returned.load() == max_frames; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frames_returned.load(), max_frames) << "a frame end returned beyond the limit";
    s.gate.open = 1;
    producer.join();
    EXPECT_EQ(frames_returned.load(), max_frames + 1);
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(s.executed.load(), max_frames + 1);
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.backpressure_waits, 1u);
    EXPECT_GE(rt_backpressure_events(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Limits, FrameLimit, ::testing::Values(1, 8));

TEST(RenderThread, LentContextFramesAndEvents) {
    Sink s;
    s.ctx.make_current();
    RtConfig cfg = config_for(s);
    ASSERT_EQ(rt_start(&cfg), 1);
    std::mt19937 rng(9);
    for (int i = 0; i < 10; ++i)
        put(1, 40, rng);
    rt_frame_end();
    rt_acquire("resize");
    EXPECT_EQ(s.executed.load(), 10);
    EXPECT_TRUE(s.ctx.held_here());
    EXPECT_EQ(rt_held(), 1);

    RtStats before;
    rt_get_stats(&before);
    for (int i = 0; i < 3; ++i)
        rt_frame_end();
    RtStats lent;
    rt_get_stats(&lent);
    EXPECT_EQ(lent.frames_produced, before.frames_produced + 3);
    EXPECT_EQ(lent.frames_consumed, before.frames_consumed + 3);
    EXPECT_EQ(rt_has_pending_records(), 0) << "no marker while lent";
    EXPECT_EQ(rt_cmd_begin(1, 0, 8), nullptr) << "the caller holds the context: it draws itself";
    rt_drain();
    rt_acquire("again");
    rt_get_stats(&lent);
    EXPECT_EQ(lent.acquires, 1u);

    rt_release();
    EXPECT_EQ(rt_held(), 0);
    put(2, 8, rng);
    rt_drain();
    EXPECT_EQ(s.executed.load(), 11);
    EXPECT_FALSE(s.ctx.held_here());

    rt_acquire(nullptr);
    RtAcquireEvent ev[4];
    ASSERT_EQ(rt_acquire_events(ev, 4), 2);
    EXPECT_STREQ(ev[0].reason, "?");
    EXPECT_STREQ(ev[1].reason, "resize");
    EXPECT_EQ(ev[1].frame, 1u);
    EXPECT_EQ(ev[0].frame, 4u);
    EXPECT_EQ(rt_acquire_events(ev, 1), 1);
    EXPECT_STREQ(ev[0].reason, "?");

    // Stopping while lent: the caller keeps the context, no one else touches it.
    rt_stop();
    EXPECT_TRUE(s.ctx.held_here());
    EXPECT_EQ(s.ctx.faults.load(), 0);
    EXPECT_EQ(s.faults.load(), 0);
}

TEST(RenderThread, AcquireEventsKeepTheNewest64) {
    Sink s;
    s.ctx.make_current();
    RtConfig cfg = config_for(s);
    ASSERT_EQ(rt_start(&cfg), 1);
    for (int i = 0; i < 70; ++i) {
        const std::string r = "r" + std::to_string(i);
        rt_acquire(r.c_str());
        rt_release();
    }
    const std::string long_reason(200, 'x');
    rt_acquire(long_reason.c_str());
    rt_release();
    std::vector<RtAcquireEvent> ev(100);
    ASSERT_EQ(rt_acquire_events(ev.data(), 100), 64);
    EXPECT_EQ(std::string(ev[0].reason), std::string(RT_ACQUIRE_REASON_BYTES - 1, 'x'));
    EXPECT_STREQ(ev[1].reason, "r69");
    EXPECT_STREQ(ev[63].reason, "r7");
    rt_stop();
    EXPECT_EQ(s.ctx.faults.load(), 0);
}

struct TickSink : Sink {
    std::atomic<int> off_thread{0};
};

uint64_t tick_cb(void* user, uint64_t now) {
    auto* s = static_cast<TickSink*>(user);
    if (!rt_on_render_thread())
        s->off_thread++;
    if (s->ticks++ == 0) {
        s->first_tick_ns = now;
        return now + 10000000;  // once more, 10 ms later
    }
    return 0;
}

void tick_exec(void* user, const RtCmd* cmd, const void* payload) {
    auto* s = static_cast<TickSink*>(user);
    const uint64_t now = rt_now_ns();
    s->asked_at_ns = now;
    rt_tick_at(now + 20000000);
    rt_tick_at(now + 900000000);  // later: does not replace the pending one
    sink_exec(user, cmd, payload);
}

TEST(RenderThread, TickRunsAtTheEarliestDeadlineOnTheRenderThread) {
    TickSink s;
    s.ctx.make_current();
    RtConfig cfg = config_for(s);
    cfg.tick = tick_cb;
    ASSERT_EQ(rt_start(&cfg), 1);
    rt_tick_at(rt_now_ns() + 1000000);  // main thread: ignored
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(s.ticks.load(), 0);
    cfg.exec = tick_exec;
    rt_stop();

    ASSERT_EQ(rt_start(&cfg), 1);
    ASSERT_NE(rt_cmd_begin(1, 0, 0), nullptr);
    rt_cmd_commit();
    rt_kick();
    ASSERT_TRUE(wait_for_true([&] { return s.ticks.load() >= 2; }));
    const uint64_t after = s.first_tick_ns.load() - s.asked_at_ns.load();
    EXPECT_GE(after, 20000000u);
    EXPECT_LT(after, 500000000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(s.ticks.load(), 2);
    EXPECT_EQ(s.off_thread.load(), 0);
    rt_stop();
}

TEST(RenderThread, IdleOncePerEmptyingAfterTheFirstRecord) {
    Sink s;
    s.ctx.make_current();
    RtConfig cfg = config_for(s);
    cfg.idle = sink_idle;
    ASSERT_EQ(rt_start(&cfg), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(s.idles.load(), 0) << "no idle before the first record";
    ASSERT_NE(rt_cmd_begin(1, 0, 0), nullptr);
    rt_cmd_commit();
    rt_kick();
    ASSERT_TRUE(wait_for_true([&] { return s.idles.load() == 1; }));
    rt_kick();  // wakes the thread with nothing to do
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(s.idles.load(), 1);
    ASSERT_NE(rt_cmd_begin(1, 0, 0), nullptr);
    rt_cmd_commit();
    rt_kick();
    ASSERT_TRUE(wait_for_true([&] { return s.idles.load() == 2; }));
    rt_stop();
    RtStats st;
    rt_get_stats(&st);
    EXPECT_GT(st.render_idle_ns, 0u);
    EXPECT_EQ(rt_render_idle_ns(), st.render_idle_ns);
}

// A render thread stuck in a record: rt_stop reports it in one line and
// returns within its deadline; the thread runs nothing more once it comes
// back, and a new start waits until it has ended.
TEST(RenderThread, WedgedThreadIsLeftBehindAtStop) {
    static Sink s;  // the thread left behind may outlive the test body
    s.gate_op = 7;
    s.ctx.make_current();
    RtConfig cfg = config_for(s);
    ASSERT_EQ(rt_start(&cfg), 1);
    ASSERT_NE(rt_cmd_begin(7, 0, 0), nullptr);
    rt_cmd_commit();
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(rt_cmd_begin(1, 0, 0), nullptr);
        rt_cmd_commit();
    }
    rt_kick();
    ASSERT_TRUE(wait_for_true([&] { return s.gate.waiting.load() == 1; }));

    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    rt_stop();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(ms, RT_STOP_DEADLINE_MS - 50);
    EXPECT_LT(ms, RT_STOP_DEADLINE_MS + 1500);
    EXPECT_EQ(err, "tarnwheel: render thread did not stop within 2000 ms; left behind, shutdown goes on\n");
    EXPECT_FALSE(rt_running());
    EXPECT_FALSE(s.ctx.held_here()) << "the stuck thread still has the context";

    Sink fresh;
    fresh.ctx.make_current();
    RtConfig again = config_for(fresh);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rt_start(&again), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the previous one has not ended"), std::string::npos);
    EXPECT_TRUE(fresh.ctx.held_here());

    const int releases_before = s.ctx.releases.load();
    s.gate.open = 1;
    ASSERT_TRUE(wait_for_true([&] { return rt_start(&again) == 1; }));
    EXPECT_EQ(s.executed.load(), 1) << "records after the stuck one ran after the stop";
    EXPECT_EQ(s.ctx.releases.load(), releases_before) << "a callback after the stop";
    std::mt19937 rng(3);
    const Delivered d = put(2, 24, rng);
    rt_stop();
    ASSERT_EQ(fresh.got.size(), 1u);
    EXPECT_EQ(fresh.got[0], d);
    EXPECT_EQ(fresh.ctx.faults.load(), 0);
    EXPECT_TRUE(fresh.ctx.held_here());
}

}  // namespace
