#pragma once
// The present thread: finished frames, composed into 2 to 4 slots, are
// presented first in, first out at their target times on a thread of their
// own, so the renderer never blocks on the display. The renderer supplies
// the callbacks; ready and done objects (fences, for a GPU) are opaque.
#include <cstdint>

// On the present thread: current = 1 sets up (make its context current,
// non-zero on success), 0 tears down at the end.
typedef int (*PtCtxFn)(void* user, int current);
// Presents `slot` once `ready` has signalled; returns the slot's done object or null.
typedef void* (*PtPresentFn)(void* user, int slot, void* ready);
// Frees a ready or done object nobody will use.
typedef void (*PtDisposeFn)(void* user, void* object);

struct PtConfig {
    int slots;  // 2 to 4
    PtCtxFn ctx;
    PtPresentFn present;
    PtDisposeFn dispose;  // optional
    void* user;
};

struct PtStats {
    uint64_t submits, presents, waits, wait_ns, present_ns, present_max_ns, skipped;
    int slots, queued_high;
};

// pt_stop gives the thread this long to end before it leaves it behind
// (reported on stderr) so that shutdown goes on.
constexpr int PT_STOP_DEADLINE_MS = 2000;

extern "C" {

int pt_start(const PtConfig* cfg);
void pt_stop(void);
// Queues the slot being composed, with its target time and expiry in
// rt_now_ns() nanoseconds (0: none), and returns the next slot to compose
// into, or -1 when the thread is not running. next_done receives that
// slot's done object (else it is disposed); wait_ns how long a free slot
// took to come.
int pt_submit_at(void* ready, void** next_done, uint64_t* wait_ns, uint64_t at_ns, uint64_t expire_ns);
int pt_submit(void* ready, void** next_done, uint64_t* wait_ns);
// Whether an optional frame may be queued now: at least two free slots,
// none being presented, nothing queued. Each refusal reason is counted.
int pt_optional_room(void);
void pt_drain(void);
int pt_running(void);
int pt_current(void);
// The refusal counts: fewer than two free slots, a slot presenting, queue not empty.
void pt_room_diag(uint64_t out[3]);
void pt_get_stats(PtStats* out);
}
