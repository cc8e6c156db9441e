// The fingerprint's store fields, taken from the write-all ring.
//
// The FNV chains of the fingerprint cost a guest store a few dependent
// multiplications, more than the store itself; the write-all ring already
// keeps each store's address, value and pc in the order they ran, for the
// last 4M stores. So one thread follows the ring a millisecond behind and
// keeps the chains; the emulation thread never waits for it. A VBlank
// snapshot is posted with the ring's count at that moment and filled when
// the chains reach it. The emulation thread takes records in itself only
// when the ring is about to overwrite one not yet taken (the follower
// starved) and when a reader drains.
#include "debug_server_fpfollow.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include <time.h>

#include "debug_server_wtrace.h"
#include "psx_memory.h"

namespace {

constexpr uint64_t kBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kPrime = 0x100000001B3ull;
constexpr uint32_t kSnaps = 32768;  // the fingerprint ring's size
constexpr uint64_t kStep = 65536;   // records between two progress notes

inline void mix(uint64_t& h, uint32_t x) { h = (h ^ (uint64_t)x) * kPrime; }

std::mutex* s_mu = new std::mutex;  // never destroyed: the thread may hold it at exit
FpStoreFields s_f;
FpStoreFields s_slot_fields[kSnaps];
uint64_t s_snap_pos[kSnaps];
uint32_t s_snap_slot[kSnaps];
uint64_t s_posted;  // written by the emulation thread
uint64_t s_filled;  // moved under s_mu
bool s_started, s_inited;

void reset_fields() { s_f = FpStoreFields{kBasis, kBasis, 0, 0, kBasis, 0}; }

// Records [at, stop) into f, as psx_fp_record_write takes each: span by
// span (wtrace_all_spans), a run's values read where the ring keeps them
// or stepped on from its first.
void consume(uint64_t at, uint64_t stop, FpStoreFields& f)
{
    const uint32_t live = g_psx_ram_size;
    uint64_t wr = f.wr_hash, pc = f.pc_hash, wc = f.wcount, ws = f.wsum;
    constexpr uint32_t kChunk = 256;
    static WtraceAllSpan chunk[kChunk];  // only ever used under s_mu
    while (at != stop) {
        const uint32_t len = (uint32_t)(stop - at < 1u << 20 ? stop - at : 1u << 20);
        const uint32_t got = wtrace_all_spans(at, len, chunk, kChunk);
        uint32_t took = 0;
        // A span's records, each value as `value` gives it in turn.
        auto take = [&](const WtraceAllSpan& e, auto value) {
            const uint32_t spc = e.pc;
            uint32_t phys = e.addr;
            for (uint32_t j = 0; j < e.n; ++j, phys += e.stride) {
                const uint32_t val = value(j);
                if (phys < live) {
                    mix(wr, phys);
                    mix(wr, val);
                    mix(pc, spc);
                    ++wc;
                    ws += fp_write_term(phys, val);
                } else if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {
                    mix(f.sp_hash, phys);
                    mix(f.sp_hash, val);
                    mix(f.sp_hash, spc);
                    ++f.sp_count;
                }
            }
        };
        for (uint32_t i = 0; i < got; ++i) {
            const WtraceAllSpan& e = chunk[i];
            if (const uint32_t* const vals = e.vals) {
                take(e, [vals](uint32_t j) { return __atomic_load_n(&vals[j], __ATOMIC_RELAXED); });
            } else {
                // A step span keeps no values: each is the one before and the step.
                uint32_t v = e.val;
                const uint32_t step = e.step, mask = e.mask;
                take(e, [&v, step, mask](uint32_t) {
                    const uint32_t r = v & mask;
                    v += step;
                    return r;
                });
            }
            took += e.n;
        }
        if (!took)
            break;  // not held: nothing more to take
        at += took;
    }
    f.wr_hash = wr;
    f.pc_hash = pc;
    f.wcount = wc;
    f.wsum = ws;
}

// Up to record `to`, filling the snapshots met on the way; s_mu held.
void advance(uint64_t to)
{
    const bool ring = wtrace_all_exists() != 0;
    uint64_t at = g_wtrace_all_taken;
    const uint64_t posted = __atomic_load_n(&s_posted, __ATOMIC_ACQUIRE);
    for (;;) {
        while (s_filled < posted && s_snap_pos[s_filled % kSnaps] <= at) {
            s_slot_fields[s_snap_slot[s_filled % kSnaps]] = s_f;
            __atomic_store_n(&s_filled, s_filled + 1, __ATOMIC_RELEASE);
        }
        if (at >= to || !ring)
            break;
        uint64_t stop = to;
        if (s_filled < posted && s_snap_pos[s_filled % kSnaps] < stop)
            stop = s_snap_pos[s_filled % kSnaps];
        if (stop - at > kStep)
            stop = at + kStep;
        consume(at, stop, s_f);
        at = stop;
        __atomic_store_n(&g_wtrace_all_taken, at, __ATOMIC_RELEASE);
    }
}

void follower_main()
{
    const timespec nap{0, 1000000};
    for (;;) {
        nanosleep(&nap, nullptr);
        if (wtrace_all_published() == __atomic_load_n(&g_wtrace_all_taken, __ATOMIC_ACQUIRE) &&
            __atomic_load_n(&s_posted, __ATOMIC_ACQUIRE) == __atomic_load_n(&s_filled, __ATOMIC_ACQUIRE))
            continue;
        // Up to the count as it stands now (a millisecond behind the
        // writer, off the lines it is writing), a stretch at a time under
        // the lock: the emulation thread, when it must take records in
        // itself, waits for one stretch at most, not for the whole lag of a
        // thread that lost its processor holding it.
        const uint64_t target = wtrace_all_published();
        for (bool more = true; more;) {
            std::lock_guard<std::mutex> lock(*s_mu);
            const uint64_t now = wtrace_all_published(), at = g_wtrace_all_taken;
            const uint64_t to = now < target ? now : target;  // a reset brings it down
            const uint64_t stop = to > at && to - at > kStep ? at + kStep : to;
            advance(stop);
            more = stop != to;
        }
    }
}

void ring_take(uint64_t upto)
{
    std::lock_guard<std::mutex> lock(*s_mu);
    advance(upto);
}

// Around a reset of the ring: every record read first, the thread kept off
// until the count is 0 again.
void ring_hold(int on)
{
    if (on) {
        s_mu->lock();
        advance(wtrace_all_published());
    } else {
        s_mu->unlock();
    }
}

}  // namespace

extern "C" {

int g_fp_following;

void fp_follow_init(void)
{
    if (s_inited)
        return;
    s_inited = true;
    reset_fields();
    if (!wtrace_all_exists())
        return;
    static const WtraceAllFollower kFollower = {ring_take, ring_hold};
    wtrace_all_set_follower(&kFollower);
    g_fp_following = 1;
}

void fp_follow_start(void)
{
    if (s_started || !g_fp_following)
        return;
    s_started = true;
    try {
        std::thread(follower_main).detach();
    } catch (...) {
        std::fprintf(stderr, "tarnwheel: debug fingerprint thread not started; stores are fingerprinted in place\n");
    }
}

void fp_follow_drain(void)
{
    if (!g_fp_following)
        return;
    std::lock_guard<std::mutex> lock(*s_mu);
    advance(wtrace_all_published());
}

void fp_follow_snapshot(uint32_t slot, uint64_t pos)
{
    const uint64_t k = s_posted;
    s_snap_pos[k % kSnaps] = pos;
    s_snap_slot[k % kSnaps] = slot % kSnaps;
    __atomic_store_n(&s_posted, k + 1, __ATOMIC_RELEASE);
}

uint64_t fp_follow_waiting(void) { return s_posted - __atomic_load_n(&s_filled, __ATOMIC_ACQUIRE); }

void fp_follow_fields(uint32_t slot, FpStoreFields* out) { *out = s_slot_fields[slot % kSnaps]; }

void fp_follow_reset(void)
{
    if (!g_fp_following)
        return;
    std::lock_guard<std::mutex> lock(*s_mu);
    advance(wtrace_all_published());
    reset_fields();
}
}
