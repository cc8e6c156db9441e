// Present thread: slots pass FREE -> COMPOSING (the producer draws) ->
// QUEUED -> PRESENTING (this thread) -> FREE. Every shared field is under
// the one lock; one condition variable carries every wake-up both ways.
// present and ctx run without the lock, dispose with it held.
//
// A queued frame waits for its target time by sleeping in steps of at most
// 1 ms (clock_nanosleep on the monotonic clock) until 1.5 ms or less
// remain, then spinning on the clock. A frame with an expiry is dropped
// when a newer frame is queued behind it while it waits, or when its
// expiry has passed by the time it would be presented; a frame without one
// is presented however late. After a stop the queue is emptied without
// waiting for target times.
//
// Stopping is bounded: a thread that has not ended within
// PT_STOP_DEADLINE_MS is reported and left behind; once it returns from
// the callback it was stuck in it calls nothing more, and pt_start refuses
// until it has ended.
#include "present_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "render_thread.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PT_PAUSE() _mm_pause()
#else
#define PT_PAUSE() std::atomic_signal_fence(std::memory_order_seq_cst)
#endif

namespace {

enum SlotState { S_FREE = 0, S_COMPOSING = 1, S_QUEUED = 2, S_PRESENTING = 3 };
constexpr int kMaxSlots = 4;
constexpr uint64_t kSpinBelowNs = 1500000;
constexpr uint64_t kMsNs = 1000000;

std::mutex s_mtx;
std::condition_variable s_cv;
std::thread s_thread;

PtConfig s_cfg;
int s_running;
int s_stop;
int s_init_done;
int s_init_ok;
int s_exited;
int s_left_behind;
std::atomic<int> s_abandoned;
int s_state[kMaxSlots];
void* s_ready[kMaxSlots];
void* s_done[kMaxSlots];
uint64_t s_at[kMaxSlots];
uint64_t s_expire[kMaxSlots];
int s_queue[kMaxSlots];
int s_q_head;
int s_q_len;
int s_current;
PtStats s_st;
uint64_t s_room_no_free, s_room_presenting, s_room_queued;

void sleep_us(uint64_t us) {
    timespec ts{(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

// One step above normal: a lower nice value for this thread. Without the
// right to it the thread runs at normal priority.
void raise_priority() {
    const pid_t tid = (pid_t)gettid();
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, (id_t)tid);
    if (errno == 0)
        (void)setpriority(PRIO_PROCESS, (id_t)tid, nice_now - 1);
}

bool abandoned() { return s_abandoned.load(std::memory_order_acquire) != 0; }

void mark_exited(std::unique_lock<std::mutex>& lk) {
    s_exited = 1;
    s_cv.notify_all();
    lk.unlock();
}

void present_loop() {
    raise_priority();
    const int ok = s_cfg.ctx(s_cfg.user, 1);
    std::unique_lock<std::mutex> lk(s_mtx);
    s_init_done = 1;
    s_init_ok = ok != 0;
    s_cv.notify_all();
    if (!ok) {
        mark_exited(lk);
        return;
    }
    for (;;) {
        s_cv.wait(lk, [] { return s_q_len > 0 || s_stop; });
        if (s_q_len == 0)
            break;
        const int s = s_queue[s_q_head];
        s_q_head = (s_q_head + 1) % kMaxSlots;
        s_q_len--;
        s_state[s] = S_PRESENTING;
        void* ready = s_ready[s];
        const uint64_t at = s_at[s];
        const uint64_t expire = s_expire[s];
        s_ready[s] = nullptr;
        s_at[s] = s_expire[s] = 0;

        bool drop = false;
        if (at) {
            while (!s_stop) {
                if (s_q_len > 0 && expire) {
                    drop = true;
                    break;
                }
                const uint64_t now = rt_now_ns();
                if (now >= at)
                    break;
                const uint64_t r = at - now;
                lk.unlock();
                if (r > kSpinBelowNs) {
                    const uint64_t step = r - kMsNs < kMsNs ? r - kMsNs : kMsNs;
                    sleep_us(step / 1000);
                    lk.lock();
                    continue;
                }
                while (rt_now_ns() < at)
                    PT_PAUSE();
                lk.lock();
                if (s_q_len > 0 && expire)
                    drop = true;
                break;
            }
        }
        if (!drop && expire && rt_now_ns() >= expire)
            drop = true;
        if (drop) {
            s_st.skipped++;
            if (ready && s_cfg.dispose)
                s_cfg.dispose(s_cfg.user, ready);
            s_done[s] = nullptr;
            s_state[s] = S_FREE;
            s_cv.notify_all();
            continue;
        }
        lk.unlock();
        const uint64_t t0 = rt_now_ns();
        void* done = s_cfg.present(s_cfg.user, s, ready);
        const uint64_t took = rt_now_ns() - t0;
        lk.lock();
        if (abandoned()) {
            mark_exited(lk);
            return;
        }
        s_st.presents++;
        s_st.present_ns += took;
        if (took > s_st.present_max_ns)
            s_st.present_max_ns = took;
        s_done[s] = done;
        s_state[s] = S_FREE;
        s_cv.notify_all();
    }
    for (int i = 0; i < s_cfg.slots; ++i) {
        if (s_done[i] && s_cfg.dispose)
            s_cfg.dispose(s_cfg.user, s_done[i]);
        s_done[i] = nullptr;
    }
    lk.unlock();
    s_cfg.ctx(s_cfg.user, 0);
    lk.lock();
    mark_exited(lk);
}

}  // namespace

extern "C" {

int pt_start(const PtConfig* cfg) {
    if (!cfg || !cfg->ctx || !cfg->present || cfg->slots < 2 || cfg->slots > kMaxSlots)
        return 0;
    std::unique_lock<std::mutex> lk(s_mtx);
    if (s_running)
        return 0;
    if (s_left_behind && !s_exited) {
        std::fprintf(stderr, "tarnwheel: present thread not started: the previous one has not ended\n");
        return 0;
    }
    s_left_behind = 0;
    s_abandoned.store(0);
    s_cfg = *cfg;
    s_init_ok = s_init_done = s_stop = s_exited = 0;
    s_q_len = s_q_head = 0;
    for (int i = 0; i < kMaxSlots; ++i) {
        s_state[i] = S_FREE;
        s_ready[i] = s_done[i] = nullptr;
        s_at[i] = s_expire[i] = 0;
    }
    s_current = 0;
    s_state[0] = S_COMPOSING;
    s_st = PtStats{};
    s_st.slots = cfg->slots;
    try {
        s_thread = std::thread(present_loop);
    } catch (const std::system_error&) {
        return 0;
    }
    s_cv.wait(lk, [] { return s_init_done != 0; });
    if (!s_init_ok) {
        lk.unlock();
        s_thread.join();
        return 0;
    }
    s_running = 1;
    return 1;
}

void pt_stop(void) {
    std::unique_lock<std::mutex> lk(s_mtx);
    if (!s_running)
        return;
    s_stop = 1;
    s_cv.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PT_STOP_DEADLINE_MS);
    const bool ended = s_cv.wait_until(lk, deadline, [] { return s_exited != 0; });
    s_running = 0;
    if (!ended) {
        s_abandoned.store(1);
        s_left_behind = 1;
    }
    lk.unlock();
    if (ended) {
        s_thread.join();
    } else {
        std::fprintf(stderr, "tarnwheel: present thread did not stop within %d ms; left behind, shutdown goes on\n",
                     PT_STOP_DEADLINE_MS);
        s_thread.detach();
    }
}

int pt_submit_at(void* ready, void** next_done, uint64_t* wait_ns, uint64_t at_ns, uint64_t expire_ns) {
    if (next_done)
        *next_done = nullptr;
    if (wait_ns)
        *wait_ns = 0;
    std::unique_lock<std::mutex> lk(s_mtx);
    if (!s_running)
        return -1;
    const int c = s_current;
    s_ready[c] = ready;
    s_at[c] = at_ns;
    s_expire[c] = expire_ns;
    s_state[c] = S_QUEUED;
    s_queue[(s_q_head + s_q_len) % kMaxSlots] = c;
    s_q_len++;
    s_st.submits++;
    if (s_q_len > s_st.queued_high)
        s_st.queued_high = s_q_len;
    s_cv.notify_all();

    const int n_slots = s_cfg.slots;
    int n = -1;
    bool waited = false;
    uint64_t t0 = 0;
    for (;;) {
        for (int k = 1; k <= n_slots; ++k) {
            const int cand = (c + k) % n_slots;
            if (s_state[cand] == S_FREE) {
                n = cand;
                break;
            }
        }
        if (n >= 0)
            break;
        if (!waited) {
            waited = true;
            t0 = rt_now_ns();
            s_st.waits++;
        }
        s_cv.wait(lk);
    }
    if (waited) {
        const uint64_t w = rt_now_ns() - t0;
        s_st.wait_ns += w;
        if (wait_ns)
            *wait_ns = w;
    }
    s_state[n] = S_COMPOSING;
    s_current = n;
    if (next_done)
        *next_done = s_done[n];
    else if (s_done[n] && s_cfg.dispose)
        s_cfg.dispose(s_cfg.user, s_done[n]);
    s_done[n] = nullptr;
    return n;
}

int pt_submit(void* ready, void** next_done, uint64_t* wait_ns) {
    return pt_submit_at(ready, next_done, wait_ns, 0, 0);
}

int pt_optional_room(void) {
    std::lock_guard<std::mutex> lk(s_mtx);
    if (!s_running)
        return 0;
    int free_n = 0;
    int presenting = 0;
    for (int i = 0; i < s_cfg.slots; ++i) {
        free_n += s_state[i] == S_FREE;
        presenting |= s_state[i] == S_PRESENTING;
    }
    if (free_n >= 2 && !presenting && s_q_len == 0)
        return 1;
    if (free_n < 2)
        s_room_no_free++;
    if (presenting)
        s_room_presenting++;
    if (s_q_len)
        s_room_queued++;
    return 0;
}

void pt_drain(void) {
    std::unique_lock<std::mutex> lk(s_mtx);
    if (!s_running)
        return;
    s_cv.wait(lk, [] {
        if (s_q_len)
            return false;
        for (int i = 0; i < kMaxSlots; ++i)
            if (s_state[i] == S_PRESENTING)
                return false;
        return true;
    });
}

int pt_running(void) {
    std::lock_guard<std::mutex> lk(s_mtx);
    return s_running;
}

int pt_current(void) {
    std::lock_guard<std::mutex> lk(s_mtx);
    return s_running ? s_current : -1;
}

void pt_room_diag(uint64_t out[3]) {
    if (!out)
        return;
    std::lock_guard<std::mutex> lk(s_mtx);
    out[0] = s_room_no_free;
    out[1] = s_room_presenting;
    out[2] = s_room_queued;
}

void pt_get_stats(PtStats* out) {
    if (!out)
        return;
    std::lock_guard<std::mutex> lk(s_mtx);
    *out = s_st;
}
}
