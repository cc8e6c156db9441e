// The store queue: batches of store notes, filled on the emulation thread
// (a run's write-all records written as it is taken, the hook's own by
// wtrace_store, so that the freeze dump's thread finds every store in the
// ring) and worked through by one worker
// thread (fp_record_notes, then the snapshot a VBlank left behind them),
// each batch stamped with the frame its stores ran in.
// The emulation thread waits only when every batch is taken or when it
// drains; the worker spins a little before it sleeps, so a guest storing
// all the time keeps it awake. Without a worker (it could not be started)
// each batch is worked through where it fills.
#include "debug_server_storeq.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <emmintrin.h>

#include "debug_server_frames.h"
#include "debug_server_wtrace.h"
#include "diagnostics/diag_stamps.h"

namespace {

constexpr uint32_t kNotes = 4096, kBatches = 32;

struct Batch {
    uint32_t frame, n;
    int snap;  // a snapshot after the notes
    FpSnapReq req;
    PsxStoreNote notes[kNotes];
};

struct Sync {
    std::mutex mu;
    std::condition_variable cv;
};

Batch* s_batches;
Sync* s_sync;      // never destroyed: the worker may wait on it at exit
int s_state;       // 0 not started, 1 the worker runs, -1 none: batches worked through in place
uint64_t s_fill;   // the batch being filled (emulation thread)
std::atomic<uint64_t> s_published{0};  // batches handed over
std::atomic<uint64_t> s_done{0};       // batches worked through
std::atomic<int> s_sleeping{0};

void work(const Batch& b)
{
    fp_record_notes(b.notes, b.n);
    if (b.snap)
        fp_snapshot_apply(&b.req);
}

void worker_main()
{
    uint64_t t = 0;
    for (;;) {
        uint64_t h = s_published.load(std::memory_order_acquire);
        for (int i = 0; h == t && i < 256; ++i) {
            _mm_pause();
            h = s_published.load(std::memory_order_acquire);
        }
        if (h == t) {
            std::unique_lock<std::mutex> lock(s_sync->mu);
            s_sleeping.store(1, std::memory_order_seq_cst);
            while ((h = s_published.load(std::memory_order_seq_cst)) == t)
                s_sync->cv.wait(lock);
            s_sleeping.store(0, std::memory_order_relaxed);
        }
        for (; t < h; ++t) {
            work(s_batches[t % kBatches]);
            s_done.store(t + 1, std::memory_order_release);
        }
    }
}

void start()
{
    s_batches = (Batch*)std::calloc(kBatches, sizeof(Batch));
    if (!s_batches) {
        // One batch on the stack's behalf is all the in-place way needs.
        static Batch one;
        s_batches = &one;
        s_state = -1;
        return;
    }
    s_state = -1;
    try {
        s_sync = new Sync;
        std::thread(worker_main).detach();
        s_state = 1;
        // The ring's first lap would fault page after page on the worker.
        std::thread(wtrace_all_populate).detach();
    } catch (...) {
        std::fprintf(stderr, "tarnwheel: debug store worker not started; stores are recorded in place\n");
    }
}

void wait_until(uint64_t done_at_least)
{
    for (uint32_t i = 0; s_done.load(std::memory_order_acquire) < done_at_least; ++i) {
        if (i < 2048)
            _mm_pause();
        else
            std::this_thread::yield();
    }
}

Batch& filling() { return s_batches[s_state > 0 ? s_fill % kBatches : 0]; }

void wake()
{
    if (s_sleeping.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(s_sync->mu);
        s_sync->cv.notify_one();
    }
}

// Hands the batch being filled over and makes the next one free. A
// sleeping worker is woken once two batches wait (or at a drain), which
// keeps the wake-ups few while the guest stores all the time.
void publish()
{
    Batch& b = filling();
    if (!b.n && !b.snap)
        return;
    if (s_state < 0) {
        work(b);
        b.n = 0;
        b.snap = 0;
        return;
    }
    ++s_fill;
    s_published.store(s_fill, std::memory_order_seq_cst);
    if (s_fill - s_done.load(std::memory_order_relaxed) >= 2)
        wake();
    if (s_fill >= kBatches) {
        wake();
        wait_until(s_fill - kBatches + 1);
    }
    filling().n = 0;
    filling().snap = 0;
}

}  // namespace

extern "C" {

void storeq_add(const PsxStoreNote* notes, uint32_t n)
{
    if (!s_state)
        start();
    const uint32_t frame = (uint32_t)s_frame_count;
    Batch* b = &filling();
    if (b->n && b->frame != frame) {
        publish();
        b = &filling();
    }
    b->frame = frame;
    while (n) {
        const uint32_t take = n < kNotes - b->n ? n : kNotes - b->n;
        std::memcpy(b->notes + b->n, notes, take * sizeof *notes);
        b->n += take;
        notes += take;
        n -= take;
        if (b->n == kNotes) {
            publish();
            b = &filling();
            b->frame = frame;
        }
    }
}

PsxStoreNote* storeq_room(uint32_t* n)
{
    if (!s_state)
        start();
    const uint32_t frame = (uint32_t)s_frame_count;
    Batch* b = &filling();
    if ((b->n && b->frame != frame) || kNotes - b->n < 64) {
        publish();
        b = &filling();
    }
    b->frame = frame;
    *n = kNotes - b->n;
    return b->notes + b->n;
}

void storeq_commit(uint32_t n)
{
    Batch& b = filling();
    wtrace_all_notes(b.notes + b.n, n, b.frame);
    b.n += n;
    if (b.n == kNotes)
        publish();
}

void storeq_snapshot(const FpSnapReq* req)
{
    if (!s_state)
        start();
    Batch& b = filling();
    b.snap = 1;
    b.req = *req;
    publish();
}

void storeq_drain(void)
{
    if (s_state == 0)
        return;
    publish();
    if (s_state > 0) {
        wake();
        wait_until(s_fill);
    }
}

}
