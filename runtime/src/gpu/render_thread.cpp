// Render thread: a single-producer single-consumer byte ring between the
// main thread and a thread that owns the graphics context.
//
// Positions are byte counts that only grow; a record sits at position &
// mask. A record that would cross the end of the ring is preceded by a
// padding record over the rest of it. The producer writes records at its
// private wlocal and publishes them by a release store of wlocal into wpos
// every publish_records records or 16 KiB; the consumer executes records up
// to wpos and release-stores its read position into rpos after each one.
// Each side caches the other's position and rereads it only when the cache
// says it must wait: the producer when the ring looks full, the consumer
// when it has caught up. A frame end writes an op-0 marker with
// RT_FLAG_FRAME, publishes at once and then holds the producer while more
// than max_frames frames are unconsumed. Publishing is a plain store on x86:
// a full barrier there would drain the store buffer, stalling the producer
// on every ring line still in flight, at each publish.
//
// A record costs the producer a compare when it is opened (against one
// limit that stands for the ring's end, the cached read position and the
// half-ring size limit) and a countdown when it is committed (to the next
// commit at which a publish or wake-up can be due); everything else is
// done when a limit or that countdown is reached.
//
// Wake-ups are batched: the render thread is signalled every 256 records or
// 128 KiB, at frame ends and whenever the producer must wait. Each side
// sets its sleeping flag with an exchange under the lock and tests its
// condition under the lock; the other side changes the condition, then
// reads the flag with a read-modify-write and, seeing it set, broadcasts
// under the lock, so no wake-up is lost. That read is paid only where a
// wake-up may follow, not per record or per publish. A waiting main thread
// is woken at a frame marker, when the ring runs empty and when the read
// position reaches the one it said it needs, which is all it can wait for:
// a drain of a long frame costs it one wake-up, not one per batch. The
// render thread spins 4096 pause rounds before it sleeps.
//
// The render thread stays kLagBytes behind a producer that is still
// writing: reading right behind it, its reads and the lines its prefetcher
// fetches after them are the producer's next lines, and the producer stalls
// to take each one back. Once the write position stands still for
// kLagQuietNs, or the producer waits, everything published is taken.
//
// Lending the context: rt_acquire drains the ring and asks the render
// thread to release the context; the render thread does so between
// records and waits, lock held only while waiting, until rt_release (or a
// stop) clears the request, and makes the context current again only after
// the main thread has released it.
//
// Stopping is bounded: a thread that has not drained and ended within
// RT_STOP_DEADLINE_MS is reported and left behind with the ring it may
// still read. Once it comes back from the callback it was stuck in it
// calls nothing more and ends; until then rt_start refuses, because the
// state is one process-wide record.
#include "render_thread.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <sys/mman.h>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define RT_PAUSE() _mm_pause()
#else
#define RT_PAUSE() std::atomic_signal_fence(std::memory_order_seq_cst)
#endif

namespace {

constexpr uint64_t kPublishBytes = 0x4000;
constexpr uint64_t kWakeBytes = 0x20000;
constexpr uint32_t kWakeRecords = 256;
constexpr uint32_t kDefaultPublish = 32;
constexpr int kSpinRounds = 4096;
constexpr int kBusyBurst = 64;
constexpr int kAcqSlots = 64;
constexpr uint64_t kLagBytes = 0x2000;
constexpr uint64_t kLagQuietNs = 20000;
// The producer asks for the line this far ahead of each record for writing:
// the line last held by the render thread's core is then already owned by
// the time the record is written, instead of being taken back store by store.
constexpr uint64_t kPrefetchAhead = 0x2000;

// The producer's fields. The first line is all a record touches: opening
// one is a single compare against lim, closing it a countdown to the next
// commit that may publish or wake and a compare against the position at
// which the byte limits may be reached. Counts are derived from positions
// and that countdown when asked for, not kept per record.
struct alignas(64) Producer {
    uint8_t* ring;
    uint64_t mask;
    uint64_t wlocal;
    // A record ending at or before lim neither crosses the end of the ring
    // nor passes the cached read position, and lim is at most half the ring
    // past the write position it was set at, so that a record over half the
    // ring never passes. 0 while records are refused (not running, context
    // lent), so that those cases cost the fast path nothing.
    uint64_t lim;
    uint64_t open_end;  // end of the open record; 0 when none
    uint64_t ev_pos;    // a commit ending here or beyond may publish or wake
    uint32_t ev_left;   // commits before one may publish or wake
    uint32_t seq;
    uint16_t held;
    uint16_t prefetch_w;  // the processor has a prefetch for writing

    alignas(64) uint64_t rcache;
    uint64_t published;
    uint64_t skip_bytes;   // padding and frame markers up to wlocal
    uint64_t records_base;  // commits before the countdown was set to ev_set
    uint32_t ev_set;
    // Commits and record bytes when the ring was last published and woken.
    uint64_t records_pub;
    uint64_t records_woken, bytes_woken;
    uint32_t publish_records;
    // Statistics only the producer writes.
    uint64_t acquires, releases, oversize;
    uint64_t backpressure_waits, ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns;
    uint64_t ring_high_water;
    RtAcquireEvent acq[kAcqSlots];
    uint64_t acq_n;
};
static_assert(offsetof(Producer, rcache) == 64, "a record touches the producer's first line only");

struct alignas(64) ProducerShared {
    std::atomic<uint64_t> wpos;
    std::atomic<uint64_t> frames_produced;
    std::atomic<uint64_t> backpressure_events;
};

struct alignas(64) ConsumerShared {
    std::atomic<uint64_t> rpos;
    std::atomic<uint64_t> frames_consumed;
    std::atomic<uint64_t> busy_ns;
    std::atomic<uint64_t> idle_ns;
};

struct alignas(64) Flag {
    std::atomic<int> v;
};

// The main thread's sleeping flag and the read position it waits for: the
// render thread wakes it when that is reached, at a frame marker or when
// the ring runs empty, the points at which its waits can end.
struct alignas(64) EmuFlag {
    std::atomic<int> v;
    std::atomic<uint64_t> need;
};

// Set at start and stop, read by both threads on every record: a line of
// its own, so that nothing either thread writes often evicts it from the
// other's cache.
struct alignas(64) Config {
    uint8_t* ring;
    uint64_t cap;
    uint64_t mask;
    RtExecFn exec;
    RtCtxFn ctx;
    RtTickFn tick;
    RtIdleFn idle;
    void* user;
    int max_frames;
    std::atomic<int> running;
    // rt_stop gave up on the thread: back from its callback, it calls nothing more.
    std::atomic<int> abandoned;
};

// The render thread's own state.
struct alignas(64) RenderLocal {
    uint64_t tick_at;
};

Config s_cfg;
RenderLocal s_rl;
Producer s_p;
ProducerShared s_ps;
ConsumerShared s_cs;
Flag s_render_sleeping;
EmuFlag s_emu_sleeping;

// The one lock; guards the hand-off flags and the thread's end.
std::mutex s_mtx;
std::condition_variable s_cv_work;
std::condition_variable s_cv_emu;
int s_release_req;
int s_stop;
int s_released;
int s_exited;  // the thread has left its loop
int s_left_behind;
uint8_t* s_left_ring;  // the ring a left-behind thread may still read

std::thread s_thread;
thread_local int t_render;

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// The ring on 2 MiB pages where the kernel has them: both threads walk the
// whole ring, which 4 KiB pages would spread over more TLB entries than
// there are, and its first lap would fault page by page while frames run.
uint8_t* ring_alloc(size_t bytes) {
    constexpr size_t kHugePage = 0x200000;
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, bytes) != 0)
        return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);  // advice only: the ring works without it
#endif
    return static_cast<uint8_t*>(p);
}

RtCmd* header_at(uint64_t pos) { return reinterpret_cast<RtCmd*>(s_cfg.ring + (pos & s_cfg.mask)); }

uint32_t publish_batch_from_env() {
    const char* v = std::getenv("PSX_RENDER_THREAD_PUBLISH");
    if (!v || !*v)
        return kDefaultPublish;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || n < 1 || n > 4096)
        return kDefaultPublish;
    return (uint32_t)n;
}

// ---- producer side ----

uint64_t records_committed() { return s_p.records_base + (s_p.ev_set - s_p.ev_left); }
uint64_t record_bytes() { return s_p.wlocal - s_p.skip_bytes; }

// Between two reloads of rcache the committed end only grows, so its
// distance from rcache is largest just before a reload or now.
uint64_t high_water_now() {
    const uint64_t d = s_p.wlocal - s_p.rcache;
    return d > s_p.ring_high_water ? d : s_p.ring_high_water;
}

void refresh_lim() {
    if (!s_cfg.running.load(std::memory_order_relaxed) || s_p.held) {
        s_p.lim = 0;
        return;
    }
    const uint64_t seg_end = (s_p.wlocal & ~s_p.mask) + s_cfg.cap;
    const uint64_t room_end = s_p.rcache + s_cfg.cap;
    const uint64_t half_end = s_p.wlocal + s_cfg.cap / 2;
    uint64_t lim = seg_end < room_end ? seg_end : room_end;
    s_p.lim = lim < half_end ? lim : half_end;
}

void publish() {
    s_p.records_pub = records_committed();
    if (s_p.wlocal == s_p.published)
        return;
    s_p.ring_high_water = high_water_now();
    s_ps.wpos.store(s_p.wlocal, std::memory_order_release);
    s_p.published = s_p.wlocal;
}

// Sets the countdown and the position to the first commit at which the
// unpublished or the not-yet-woken counts can reach their limits. A publish
// or wake-up in between only moves those points later, so a countdown set
// before one still ends no later than it must; the commit it ends at then
// tests the limits themselves.
void set_next_event() {
    const uint64_t records = records_committed();
    const uint64_t to_publish = s_p.publish_records - (records - s_p.records_pub);
    const uint64_t to_wake = kWakeRecords - (records - s_p.records_woken);
    const uint32_t n = (uint32_t)(to_publish < to_wake ? to_publish : to_wake);
    s_p.records_base = records;
    s_p.ev_set = s_p.ev_left = n;
    // Positions grow by at least the record bytes, so the wake-up's byte
    // limit cannot be reached before this position.
    const uint64_t pub_at = s_p.published + kPublishBytes;
    const uint64_t wake_at = s_p.wlocal + (kWakeBytes - (record_bytes() - s_p.bytes_woken));
    s_p.ev_pos = pub_at < wake_at ? pub_at : wake_at;
}

void wake_render(int force) {
    if (force)
        publish();
    const uint64_t records = records_committed();
    const uint64_t bytes = record_bytes();
    if (!force && bytes - s_p.bytes_woken < kWakeBytes && records - s_p.records_woken < kWakeRecords)
        return;
    s_p.bytes_woken = bytes;
    s_p.records_woken = records;
    // Read with a read-modify-write: the sleeper sets the flag with one
    // before it reads wpos, so either it sees the publish or this sees it.
    if (s_render_sleeping.v.fetch_or(0)) {
        std::lock_guard<std::mutex> lk(s_mtx);
        s_cv_work.notify_all();
    }
}

bool room_to(uint64_t end) {
    if (end - s_p.rcache <= s_cfg.cap)
        return true;
    s_p.ring_high_water = high_water_now();
    s_p.rcache = s_cs.rpos.load(std::memory_order_acquire);
    return end - s_p.rcache <= s_cfg.cap;
}

enum Pred { PRED_ROOM, PRED_FRAMES, PRED_DRAINED };

bool pred_holds(Pred p, uint64_t arg) {
    switch (p) {
    case PRED_ROOM: return room_to(arg);
    case PRED_FRAMES:
        return s_ps.frames_produced.load() - s_cs.frames_consumed.load() <= arg;
    case PRED_DRAINED: return s_cs.rpos.load(std::memory_order_acquire) == arg;
    }
    return true;
}

// Waits on the main thread until the predicate holds, or until the
// deadline when one is given; returns whether it holds.
bool emu_wait(Pred p, uint64_t arg, const std::chrono::steady_clock::time_point* deadline = nullptr) {
    if (pred_holds(p, arg))
        return true;
    wake_render(1);
    std::unique_lock<std::mutex> lk(s_mtx);
    // Room up to arg needs the read position at arg - cap; a drain needs
    // arg itself; frames end at a marker, which always wakes.
    uint64_t need = ~0ull;
    if (p == PRED_ROOM)
        need = arg > s_cfg.cap ? arg - s_cfg.cap : 0;
    else if (p == PRED_DRAINED)
        need = arg;
    s_emu_sleeping.need.store(need, std::memory_order_relaxed);
    s_emu_sleeping.v.exchange(1);
    bool ok = true;
    if (deadline)
        ok = s_cv_emu.wait_until(lk, *deadline, [&] { return pred_holds(p, arg); });
    else
        s_cv_emu.wait(lk, [&] { return pred_holds(p, arg); });
    s_emu_sleeping.need.store(~0ull, std::memory_order_relaxed);
    s_emu_sleeping.v.exchange(0);
    return ok;
}

int cpu_has_prefetch_w() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & bit_PRFCHW) ? 1 : 0;
#else
    return 1;
#endif
}

inline void prefetch_for_write(const uint8_t* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" ::"m"(*p));
#else
    __builtin_prefetch(p, 1, 3);
#endif
}

// The header as two 8-byte stores rather than five narrow ones.
inline RtCmd* write_header(uint8_t* at, const RtCmd& c) {
    uint64_t w[2];
    std::memcpy(w, &c, sizeof w);
    std::memcpy(at, w, sizeof w);
    return reinterpret_cast<RtCmd*>(at);
}

inline void* open_record(uint64_t start, uint64_t size, uint16_t op, uint16_t flags, uint32_t payload_bytes) {
    if (s_p.prefetch_w)
        prefetch_for_write(s_p.ring + ((start + kPrefetchAhead) & s_p.mask));
    RtCmd* h = write_header(s_p.ring + (start & s_p.mask), RtCmd{(uint32_t)size, op, flags, payload_bytes, ++s_p.seq});
    s_p.open_end = start + size;
    return h + 1;
}

// Everything the single compare against lim does not let through: refusals,
// a record that needs padding before it, and one that finds the ring full
// by the cached read position. Out of line, so that the common case calls
// nothing and saves no registers.
[[gnu::noinline]] void* begin_slow(uint16_t op, uint16_t flags, uint32_t payload_bytes) {
    if (!s_cfg.running.load(std::memory_order_relaxed) || s_p.open_end || s_p.held || op == 0)
        return nullptr;
    const uint64_t size = ((uint64_t)payload_bytes + 16 + 15) & ~(uint64_t)15;
    if (size > s_cfg.cap / 2) {
        s_p.oversize++;
        return nullptr;
    }
    uint64_t start = s_p.wlocal;
    const uint64_t off = start & s_cfg.mask;
    const uint64_t pad = off + size > s_cfg.cap ? s_cfg.cap - off : 0;
    const uint64_t end = start + pad + size;
    if (!room_to(end)) {
        s_p.ring_full_waits++;
        const uint64_t t0 = now_ns();
        emu_wait(PRED_ROOM, end);
        s_p.ring_full_ns += now_ns() - t0;
        s_ps.backpressure_events.fetch_add(1);
    }
    if (pad) {
        // The padding is complete in itself: it goes out with the next
        // publish whether or not the record after it is committed.
        write_header(s_p.ring + (start & s_p.mask), RtCmd{(uint32_t)pad, 0, 0, 0, 0});
        start += pad;
        s_p.wlocal = start;
        s_p.skip_bytes += pad;
    }
    refresh_lim();
    return open_record(start, size, op, flags, payload_bytes);
}

// A commit that may reach the publish batch, 16 KiB unpublished, or a
// wake-up's limits.
[[gnu::noinline]] void commit_event() {
    if (records_committed() - s_p.records_pub >= s_p.publish_records || s_p.wlocal - s_p.published >= kPublishBytes)
        publish();
    wake_render(0);
    set_next_event();
}

// ---- render thread ----

void run_tick() {
    if (!s_cfg.tick || !s_rl.tick_at)
        return;
    const uint64_t now = now_ns();
    if (now < s_rl.tick_at)
        return;
    s_rl.tick_at = 0;
    const uint64_t next = s_cfg.tick(s_cfg.user, now);
    if (next && (!s_rl.tick_at || next < s_rl.tick_at))
        s_rl.tick_at = next;
    s_cs.busy_ns.fetch_add(now_ns() - now);
}

// With the lock held; returns 1 when the thread is stopping with the
// context left released.
int serve_release(std::unique_lock<std::mutex>& lk) {
    lk.unlock();
    s_cfg.ctx(s_cfg.user, 0);
    lk.lock();
    s_released = 1;
    s_cv_emu.notify_all();
    while (s_release_req && !s_stop)
        s_cv_work.wait(lk);
    s_released = 0;
    if (s_stop)
        return 1;
    lk.unlock();
    s_cfg.ctx(s_cfg.user, 1);
    lk.lock();
    return 0;
}

bool abandoned() { return s_cfg.abandoned.load(std::memory_order_acquire) != 0; }

void render_main() {
    t_render = 1;
    s_cfg.ctx(s_cfg.user, 1);
    uint64_t rlocal = s_cs.rpos.load();
    uint64_t wseen = rlocal;  // the last published position seen
    uint64_t free_to = rlocal;  // taken whole, lag or not: the producer stood still
    int ctx_released = 0;
    int executed_since_idle = 0;
    int burst_open = 0;
    int burst_n = 0;
    uint64_t burst_start = 0;
    for (;;) {
        run_tick();
        if (abandoned())
            break;
        if (wseen == rlocal)
            wseen = s_ps.wpos.load(std::memory_order_acquire);
        if (wseen != rlocal && rlocal >= free_to && wseen - rlocal < kLagBytes) {
            // Right behind a producer that is still writing, the lines read
            // here (and those the prefetcher fetches after them) are the
            // ones it writes next, and it stalls to take each back: wait
            // until it is a lag ahead, or has stopped.
            const uint64_t t0 = now_ns();
            for (;;) {
                for (int i = 0; i < 32; ++i)
                    RT_PAUSE();
                const uint64_t w = s_ps.wpos.load(std::memory_order_acquire);
                if (w != wseen) {
                    wseen = w;
                    if (wseen - rlocal >= kLagBytes)
                        break;
                    continue;
                }
                // A waiting producer writes nothing more until this thread moves.
                if (now_ns() - t0 >= kLagQuietNs || s_emu_sleeping.v.load(std::memory_order_relaxed) ||
                    abandoned()) {
                    free_to = wseen;
                    break;
                }
            }
        }
        if (wseen != rlocal) {
            if (!burst_open) {
                burst_open = 1;
                burst_start = now_ns();
                burst_n = 0;
            }
            const RtCmd* h = header_at(rlocal);
            int marker = 0;
            if (h->op == 0) {
                if (h->flags & RT_FLAG_FRAME) {
                    s_cs.frames_consumed.fetch_add(1);
                    marker = 1;
                }
            } else {
                s_cfg.exec(s_cfg.user, h, h + 1);
                executed_since_idle = 1;
                // Back from a callback that outlived rt_stop: touch nothing more.
                if (abandoned())
                    break;
            }
            rlocal += h->size;
            s_cs.rpos.store(rlocal, std::memory_order_release);
            if (++burst_n == kBusyBurst) {
                const uint64_t t = now_ns();
                s_cs.busy_ns.fetch_add(t - burst_start);
                burst_start = t;
                burst_n = 0;
            }
            // A waiting producer needs room, a consumed frame or an empty
            // ring: it is woken for those, not for each record. A stale
            // need only moves its wake-up to the next marker or to the
            // emptied ring, which every wait reaches.
            if (wseen == rlocal)
                wseen = s_ps.wpos.load(std::memory_order_acquire);
            if (marker || wseen == rlocal || rlocal >= s_emu_sleeping.need.load(std::memory_order_relaxed)) {
                // As on the producer side: rpos, then the flag by a
                // read-modify-write.
                if (s_emu_sleeping.v.fetch_or(0)) {
                    std::lock_guard<std::mutex> lk(s_mtx);
                    s_cv_emu.notify_all();
                }
            }
            continue;
        }
        if (burst_open) {
            s_cs.busy_ns.fetch_add(now_ns() - burst_start);
            burst_open = 0;
        }
        bool arrived = false;
        for (int i = 0; i < kSpinRounds; ++i) {
            if ((wseen = s_ps.wpos.load(std::memory_order_acquire)) != rlocal) {
                arrived = true;
                break;
            }
            RT_PAUSE();
        }
        if (arrived)
            continue;
        if (s_cfg.idle && executed_since_idle) {
            executed_since_idle = 0;
            s_cfg.idle(s_cfg.user);
            if (abandoned())
                break;
            if (s_ps.wpos.load(std::memory_order_acquire) != rlocal)
                continue;
        }
        const uint64_t t0 = now_ns();
        std::unique_lock<std::mutex> lk(s_mtx);
        s_render_sleeping.v.exchange(1);
        while (s_ps.wpos.load() == rlocal && !s_stop && !s_release_req) {
            if (s_cfg.tick && s_rl.tick_at) {
                const uint64_t now = now_ns();
                if (now >= s_rl.tick_at)
                    break;
                const uint64_t ms = (s_rl.tick_at - now + 999999) / 1000000;
                s_cv_work.wait_for(lk, std::chrono::milliseconds(ms ? ms : 1));
            } else {
                s_cv_work.wait(lk);
            }
        }
        s_render_sleeping.v.exchange(0);
        const bool empty = s_ps.wpos.load() == rlocal;
        if (s_release_req && empty)
            ctx_released = serve_release(lk);
        const bool leave = s_stop && s_ps.wpos.load() == rlocal;
        lk.unlock();
        s_cs.idle_ns.fetch_add(now_ns() - t0);
        if (leave)
            break;
    }
    if (!ctx_released && !abandoned())
        s_cfg.ctx(s_cfg.user, 0);
    t_render = 0;
    std::lock_guard<std::mutex> lk(s_mtx);
    s_exited = 1;
    s_cv_emu.notify_all();
}

}  // namespace

extern "C" {

uint64_t rt_now_ns(void) { return now_ns(); }

int rt_start(const RtConfig* cfg) {
    if (s_cfg.running.load() || !cfg || !cfg->exec || !cfg->ctx)
        return 0;
    if (cfg->ring_bytes < RT_MIN_RING_BYTES || (cfg->ring_bytes & (cfg->ring_bytes - 1)))
        return 0;
    {
        std::lock_guard<std::mutex> lk(s_mtx);
        if (s_left_behind && !s_exited) {
            std::fprintf(stderr, "tarnwheel: render thread not started: the previous one has not ended\n");
            return 0;
        }
        if (s_left_behind) {
            std::free(s_left_ring);
            s_left_ring = nullptr;
            s_left_behind = 0;
        }
    }
    uint8_t* ring = ring_alloc(cfg->ring_bytes);
    if (!ring)
        return 0;

    s_p = Producer{};
    s_p.ring = ring;
    s_p.mask = cfg->ring_bytes - 1;
    s_p.prefetch_w = (uint16_t)cpu_has_prefetch_w();
    s_ps.wpos.store(0);
    s_ps.frames_produced.store(0);
    s_ps.backpressure_events.store(0);
    s_cs.rpos.store(0);
    s_cs.frames_consumed.store(0);
    s_cs.busy_ns.store(0);
    s_cs.idle_ns.store(0);
    s_render_sleeping.v.store(0);
    s_emu_sleeping.v.store(0);
    s_emu_sleeping.need.store(~0ull);
    s_cfg.ring = ring;
    s_cfg.cap = cfg->ring_bytes;
    s_cfg.mask = s_cfg.cap - 1;
    s_cfg.max_frames = cfg->max_frames < 1 ? 1 : cfg->max_frames;
    s_cfg.exec = cfg->exec;
    s_cfg.ctx = cfg->ctx;
    s_cfg.tick = cfg->tick;
    s_cfg.idle = cfg->idle;
    s_cfg.user = cfg->user;
    s_rl.tick_at = 0;
    s_p.publish_records = publish_batch_from_env();
    set_next_event();
    {
        std::lock_guard<std::mutex> lk(s_mtx);
        s_release_req = s_stop = s_released = s_exited = 0;
        s_cfg.abandoned.store(0);
    }

    s_cfg.ctx(s_cfg.user, 0);
    s_cfg.running.store(1);
    refresh_lim();
    try {
        s_thread = std::thread(render_main);
    } catch (const std::system_error&) {
        s_cfg.running.store(0);
        s_p.lim = 0;
        s_cfg.ctx(s_cfg.user, 1);
        std::free(ring);
        s_cfg.ring = nullptr;
        return 0;
    }
    return 1;
}

void rt_stop(void) {
    if (!s_cfg.running.load())
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RT_STOP_DEADLINE_MS);
    const int was_held = s_p.held;
    s_p.open_end = 0;  // a record never committed is not run
    s_p.lim = 0;
    if (!was_held) {
        publish();
        emu_wait(PRED_DRAINED, s_p.wlocal, &deadline);
    }
    std::unique_lock<std::mutex> lk(s_mtx);
    s_stop = 1;
    s_release_req = 0;
    s_cv_work.notify_all();
    const bool ended = s_cv_emu.wait_until(lk, deadline, [] { return s_exited != 0; });
    if (!ended) {
        s_cfg.abandoned.store(1);
        s_left_behind = 1;
        s_left_ring = s_cfg.ring;
    }
    lk.unlock();
    s_cfg.running.store(0);
    s_p.held = 0;
    if (ended) {
        s_thread.join();
        if (!was_held)
            s_cfg.ctx(s_cfg.user, 1);
        std::free(s_cfg.ring);
        s_cfg.ring = nullptr;
    } else {
        // It still holds the context, so the caller does not take it.
        std::fprintf(stderr, "tarnwheel: render thread did not stop within %d ms; left behind, shutdown goes on\n",
                     RT_STOP_DEADLINE_MS);
        s_thread.detach();
    }
}

void* rt_cmd_begin(uint16_t op, uint16_t flags, uint32_t payload_bytes) {
    const uint64_t start = s_p.wlocal;
    const uint64_t size = ((uint64_t)payload_bytes + 16 + 15) & ~(uint64_t)15;
    if (start + size > s_p.lim || s_p.open_end || op == 0) [[unlikely]]
        return begin_slow(op, flags, payload_bytes);
    return open_record(start, size, op, flags, payload_bytes);
}

void rt_cmd_commit(void) {
    const uint64_t end = s_p.open_end;
    if (!end)
        return;
    s_p.open_end = 0;
    s_p.wlocal = end;
    if (--s_p.ev_left == 0 || end >= s_p.ev_pos) [[unlikely]]
        commit_event();
}

void rt_frame_end(void) {
    if (!s_cfg.running.load())
        return;
    if (s_p.held) {
        s_ps.frames_produced.fetch_add(1);
        s_cs.frames_consumed.fetch_add(1);
        return;
    }
    // A record still open belongs to this frame; the marker must not land on it.
    rt_cmd_commit();
    s_ps.frames_produced.fetch_add(1);
    const uint64_t end = s_p.wlocal + 16;
    if (!room_to(end))
        emu_wait(PRED_ROOM, end);
    write_header(s_p.ring + (s_p.wlocal & s_p.mask), RtCmd{16, 0, RT_FLAG_FRAME, 0, ++s_p.seq});
    s_p.wlocal = end;
    s_p.skip_bytes += 16;
    publish();
    wake_render(1);
    if (!pred_holds(PRED_FRAMES, (uint64_t)s_cfg.max_frames)) {
        s_p.backpressure_waits++;
        const uint64_t t0 = now_ns();
        emu_wait(PRED_FRAMES, (uint64_t)s_cfg.max_frames);
        s_p.backpressure_ns += now_ns() - t0;
        s_ps.backpressure_events.fetch_add(1);
    }
}

void rt_kick(void) {
    if (s_cfg.running.load())
        wake_render(1);
}

void rt_drain(void) {
    if (!s_cfg.running.load() || s_p.held)
        return;
    publish();
    emu_wait(PRED_DRAINED, s_p.wlocal);
}

void rt_acquire(const char* reason) {
    if (!s_cfg.running.load() || s_p.held)
        return;
    const uint64_t t0 = now_ns();
    rt_drain();
    {
        std::unique_lock<std::mutex> lk(s_mtx);
        s_release_req = 1;
        s_cv_work.notify_all();
        s_cv_emu.wait(lk, [] { return s_released != 0; });
    }
    s_cfg.ctx(s_cfg.user, 1);
    s_p.held = 1;
    s_p.lim = 0;
    const uint64_t waited = now_ns() - t0;
    s_p.acquires++;
    s_p.acquire_ns += waited;
    RtAcquireEvent& e = s_p.acq[s_p.acq_n % kAcqSlots];
    e.frame = s_ps.frames_produced.load();
    e.wait_ns = waited;
    std::snprintf(e.reason, sizeof e.reason, "%s", reason ? reason : "?");
    s_p.acq_n++;
}

void rt_release(void) {
    if (!s_cfg.running.load() || !s_p.held)
        return;
    s_cfg.ctx(s_cfg.user, 0);
    {
        std::lock_guard<std::mutex> lk(s_mtx);
        s_release_req = 0;
        s_cv_work.notify_all();
    }
    s_p.held = 0;
    refresh_lim();
    s_p.releases++;
}

int rt_running(void) { return s_cfg.running.load(); }
int rt_held(void) { return s_p.held; }
int rt_on_render_thread(void) { return t_render; }

int rt_has_pending_records(void) {
    if (!s_cfg.running.load())
        return 0;
    return s_ps.wpos.load() != s_cs.rpos.load();
}

int rt_frames_ahead(void) {
    const uint64_t p = s_ps.frames_produced.load();
    const uint64_t c = s_cs.frames_consumed.load();
    return p > c + 1 ? (int)(p - c - 1) : 0;
}

uint64_t rt_render_idle_ns(void) { return s_cs.idle_ns.load(); }
uint64_t rt_backpressure_events(void) { return s_ps.backpressure_events.load(); }

void rt_get_stats(RtStats* out) {
    if (!out)
        return;
    RtStats s{};
    s.records = records_committed();
    s.bytes = record_bytes();
    s.frames_produced = s_ps.frames_produced.load();
    s.frames_consumed = s_cs.frames_consumed.load();
    s.acquires = s_p.acquires;
    s.releases = s_p.releases;
    s.oversize = s_p.oversize;
    s.backpressure_waits = s_p.backpressure_waits;
    s.ring_full_waits = s_p.ring_full_waits;
    s.backpressure_ns = s_p.backpressure_ns;
    s.ring_full_ns = s_p.ring_full_ns;
    s.acquire_ns = s_p.acquire_ns;
    s.render_busy_ns = s_cs.busy_ns.load();
    s.render_idle_ns = s_cs.idle_ns.load();
    s.ring_high_water = high_water_now();
    s.max_frames = s_cfg.max_frames;
    s.running = s_cfg.running.load();
    s.held = s_p.held;
    *out = s;
}

int rt_acquire_events(RtAcquireEvent* out, int cap) {
    if (!out || cap <= 0)
        return 0;
    uint64_t n = s_p.acq_n < (uint64_t)kAcqSlots ? s_p.acq_n : (uint64_t)kAcqSlots;
    if ((uint64_t)cap < n)
        n = (uint64_t)cap;
    for (uint64_t i = 0; i < n; ++i)
        out[i] = s_p.acq[(s_p.acq_n - 1 - i) % kAcqSlots];
    return (int)n;
}

void rt_tick_at(uint64_t deadline_ns) {
    if (!t_render || !deadline_ns)
        return;
    if (!s_rl.tick_at || deadline_ns < s_rl.tick_at)
        s_rl.tick_at = deadline_ns;
}
}
