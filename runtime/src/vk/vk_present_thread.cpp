// The present thread, its queue of 16 items, the queue lock and the
// present lag.
//
// The main thread submits a present as usual and queues the image here;
// the thread waits for the item's target and calls vkQueuePresentKHR. A
// present counts as done only when the driver accepted it: an out-of-date
// or suboptimal swapchain and a lost surface are handed back to the main
// thread, whose next acquire rebuilds what is needed (only the main thread
// may destroy the swapchain, and it drains the queue first).
#include "vk/vk_present_thread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host_sdl.h"
#include "psx_host_time.h"
#include "vk/vk_internal.h"

namespace vkr {

// The working value, which dp_queue_present adds to deadlines. Readers on other threads use the
// atomic copy through dp_lag_ms_shared.
double s_dp_lag_ms;
// The wanted state. s_dp_thread_on tells whether the thread exists, and the two differ after a
// live switch: the thread then stays and gets no new items from dp_queue_present.
std::atomic<int> s_dp_on{0};
uint64_t s_dp_target_next;
// 0 native, 1 generated, 2 extra; the index into the lateness tables and k_dp_kind_name.
int s_dp_kind_next;

namespace {

// A self-contained present, copied by value in and out of the ring. A target of 0 means at once.
struct DpItem {
    VkSwapchainKHR sc;
    VkSemaphore sem;
    uint32_t img;
    int kind;
    uint64_t target;
};

DpItem s_dp_q[16];
int s_dp_head, s_dp_count, s_dp_quit, s_dp_qmax;
// The sorted variant takes an item off the ring before presenting it; a
// drain also waits for that present (the swapchain may be destroyed next).
int s_dp_taken;
// Guards the ring, the quit and taken flags and the thread's statistics. The Vulkan queue has its
// own lock, s_dp_qlock.
std::mutex s_dp_mx;
// Shared by the worker, by producers waiting for room and by drains. That is why notify_all is
// used: a single wakeup could go to a waiter whose condition has not changed.
std::condition_variable s_dp_cv;
std::thread s_dp_thread;
std::atomic<int> s_dp_thread_on{0};
// The queue lock; null while no second thread uses the queue.
std::mutex s_dp_qlock;
std::atomic<std::mutex*> s_dp_qmx{nullptr};
// Bit 1 asks for a new swapchain, bit 2 for a new surface.
std::atomic<int> s_dp_faults{0};
std::atomic<uint64_t> s_dp_done{0}, s_dp_failed{0};

// s_dp_env is -1 until the environment has been read. The floor counts refreshes and applies when
// no floor in milliseconds is set.
int s_dp_env = -1, s_dp_floor = 2, s_dp_said;
// A fixed lag below 0 means that the lag adapts by itself.
double s_dp_floor_ms, s_dp_fixed_ms = -1;
PresentLag s_lag;
uint32_t s_dp_queued, s_dp_t_miss;
double s_dp_t_late_max;
// Lateness of presents against their deadlines, per kind (native,
// generated, extra), for the report; the lag's raises and lowers and the
// presents accounted in its window.
float s_dp_late[3][512];
// Filled up to 512 per kind; further samples are left out of the report until it empties the
// tables.
int s_dp_late_n[3];
uint32_t s_dp_lag_up, s_dp_lag_down, s_dp_presents;
int s_dp_rep_env = -1;
uint32_t s_dp_rep_t0, s_dp_rep_win;
std::atomic<double> s_dp_lag_shared{0};

PFN_vkQueueSubmit r_vkQueueSubmit;
PFN_vkQueueWaitIdle r_vkQueueWaitIdle;
PFN_vkDeviceWaitIdle r_vkDeviceWaitIdle;
PFN_vkAcquireNextImageKHR r_vkAcquireNextImageKHR;
PFN_vkQueuePresentKHR r_vkQueuePresentKHR;

// The mutex pointer is read once and kept, so the destructor unlocks exactly what the constructor
// locked even if s_dp_qmx changes in between.
struct QueueLock {
    std::mutex* m;
    QueueLock() : m(s_dp_qmx.load(std::memory_order_acquire))
    {
        if (m)
            m->lock();
    }
    ~QueueLock()
    {
        if (m)
            m->unlock();
    }
};

VKAPI_ATTR VkResult VKAPI_CALL dpw_QueueSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* si, VkFence f)
{
    QueueLock l;
    return r_vkQueueSubmit(q, n, si, f);
}

VKAPI_ATTR VkResult VKAPI_CALL dpw_QueueWaitIdle(VkQueue q)
{
    QueueLock l;
    return r_vkQueueWaitIdle(q);
}

// Vulkan wants access to a device's queues synchronised for a device wait as well, so this takes
// the same lock.
VKAPI_ATTR VkResult VKAPI_CALL dpw_DeviceWaitIdle(VkDevice d)
{
    QueueLock l;
    return r_vkDeviceWaitIdle(d);
}

VKAPI_ATTR VkResult VKAPI_CALL dpw_QueuePresentKHR(VkQueue q, const VkPresentInfoKHR* pi)
{
    QueueLock l;
    return r_vkQueuePresentKHR(q, pi);
}

// Polls so that a blocked acquire never holds the lock a present needs.
VKAPI_ATTR VkResult VKAPI_CALL dpw_AcquireNextImageKHR(VkDevice d, VkSwapchainKHR sc, uint64_t timeout,
                                                       VkSemaphore sem, VkFence f, uint32_t* idx)
{
    // Without a second thread on the queue the driver can do the blocking wait itself.
    if (!s_dp_qmx.load(std::memory_order_acquire))
        return r_vkAcquireNextImageKHR(d, sc, timeout, sem, f, idx);
    const uint64_t t0 = host_sdl_performance_counter();
    const double freq = (double)host_sdl_performance_frequency();
    for (;;) {
        VkResult r;
        {
            QueueLock l;
            // A zero timeout returns at once. An attempt that got no image leaves the semaphore
            // unsignalled, so the same one can be passed again.
            r = r_vkAcquireNextImageKHR(d, sc, 0, sem, f, idx);
        }
        if ((r != VK_NOT_READY && r != VK_TIMEOUT) || timeout == 0)
            return r;
        if (timeout != UINT64_MAX) {
            // The caller's limit is measured over all attempts. After its 1 s acquire_present gets
            // VK_TIMEOUT, just as from a blocking acquire, and reports the hang.
            const double ns = (double)(host_sdl_performance_counter() - t0) * 1e9 / freq;
            if (ns >= (double)timeout)
                return VK_TIMEOUT;
        }
        psx_host_sleep_micros(200);
    }
}

const char* dp_mode_name(void) { return s_present_mode_req == 0 ? "immediate" : "mailbox-or-fifo"; }

void dp_log_state(const char* why)
{
    if (s_dp_fixed_ms >= 0) {
        std::fprintf(stderr,
                     "[x] PSX_X_VK_PRESENT_THREAD=%s (%s; lag fixed %.2f ms; swapchain images %u; present req %s)\n",
                     s_dp_on ? "ON" : "OFF", why, s_dp_fixed_ms, s_sc_count, dp_mode_name());
    } else {
        std::fprintf(stderr,
                     "[x] PSX_X_VK_PRESENT_THREAD=%s (%s; lag auto, whole refreshes, floor %d, max 3; swapchain "
                     "images %u; present req %s)\n",
                     s_dp_on ? "ON" : "OFF", why, s_dp_floor, s_sc_count, dp_mode_name());
        const double hz = s_vk_refresh_hz;
        std::fprintf(stderr,
                     "[x] PSX_X_VK_PRESENT_THREAD_FLOOR_MS=%s (%.2f ms: floor = smallest whole refresh count >= it, "
                     "1..3; %.1f Hz -> floor %d refreshes)\n",
                     s_dp_floor_ms > 0 ? "ON" : "OFF", s_dp_floor_ms, hz,
                     present_lag_floor_from_ms(s_dp_floor_ms, hz > 0 ? 1000.0 / hz : 0, s_dp_floor, 3));
    }
    std::fflush(stderr);
}

// Sleeps in short steps, then spins the last half millisecond.
void wait_until(uint64_t target)
{
    const double freq = (double)host_sdl_performance_frequency();
    for (;;) {
        const uint64_t now = host_sdl_performance_counter();
        if (now >= target)
            return;
        // The sleep stops 500 us short to allow for oversleeping. With 3000 us left it sleeps
        // 2000, then 500 of the remaining 1000, and yields through the rest.
        const double us = (double)(target - now) * 1e6 / freq;
        if (us > 700)
            psx_host_sleep_micros((unsigned)(us - 500 < 2000 ? us - 500 : 2000));
        else
            std::this_thread::yield();
    }
}

void issue(const DpItem& it, double freq);

void dp_thread_main(void)
{
    const double freq = (double)host_sdl_performance_frequency();
    std::unique_lock<std::mutex> lk(s_dp_mx);
    for (;;) {
        s_dp_cv.wait(lk, [] { return s_dp_count > 0 || s_dp_quit; });
        // Checked after the wait, so a quit request ends the thread only once the ring is empty.
        if (s_dp_count == 0)
            return;
        // Copied under the lock but left in the ring. Producers write behind the last counted
        // item, so they cannot overwrite this slot.
        const DpItem it = s_dp_q[s_dp_head];
        const int quit = s_dp_quit;
        lk.unlock();
        // When quitting, the remaining items are presented without waiting for their targets.
        if (it.target && !quit)
            wait_until(it.target);
        // Runs unlocked: issue takes s_dp_mx itself for the statistics, and the mutex is not
        // recursive. Producers can also keep queueing during the present.
        issue(it, freq);
        lk.lock();
        // Counted until presented, so a drain waits for the present itself.
        s_dp_head = (s_dp_head + 1) % 16;
        --s_dp_count;
        s_dp_cv.notify_all();
    }
}

void issue(const DpItem& it, double freq)
{
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &it.sem;
    pi.swapchainCount = 1;
    pi.pSwapchains = &it.sc;
    pi.pImageIndices = &it.img;
    // Taken before the queue lock, so time spent waiting for the lock does not count as lateness.
    const uint64_t t_issue = host_sdl_performance_counter();
    VkResult r;
    {
        QueueLock l;
        // Uses the driver's entry point directly. The wrapped one would lock the queue mutex a
        // second time on this thread.
        r = r_vkQueuePresentKHR(s_queue, &pi);
    }
    if (dp_note_present_result(r))
        s_dp_done.fetch_add(1, std::memory_order_relaxed);
    else
        s_dp_failed.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(s_dp_mx);
    // Items without a target cannot be late. Only lateness above 0.5 ms counts as a miss, while
    // the maximum takes in smaller values too.
    if (it.target && t_issue > it.target) {
        const double late = (double)(t_issue - it.target) * 1000.0 / freq;
        if (late > 0.5)
            ++s_dp_t_miss;
        if (late > s_dp_t_late_max)
            s_dp_t_late_max = late;
    }
}

// Items from several producers arrive in no order of target: the earliest
// target goes first (0 before any), re-checked while waiting for it.
void dp_thread_main_sorted(void)
{
    const double freq = (double)host_sdl_performance_frequency();
    std::unique_lock<std::mutex> lk(s_dp_mx);
    for (;;) {
        s_dp_cv.wait(lk, [] { return s_dp_count > 0 || s_dp_quit; });
        if (s_dp_count == 0)
            return;
        // The strict comparison keeps the first of equal targets in ring order. Targets 500, 0,
        // 300 pick the second item.
        int best = 0;
        for (int k = 1; k < s_dp_count; ++k)
            if (s_dp_q[(s_dp_head + k) % 16].target < s_dp_q[(s_dp_head + best) % 16].target)
                best = k;
        const int at = (s_dp_head + best) % 16;
        const uint64_t now = host_sdl_performance_counter();
        const uint64_t target = s_dp_q[at].target;
        if (target && target > now && !s_dp_quit) {
            const double us = (double)(target - now) * 1e6 / freq;
            lk.unlock();
            // At most 500 us at a time, after which the choice starts over, so an earlier target
            // queued meanwhile is noticed. The spin below is entered with no more than 700 us to
            // go.
            if (us > 700)
                psx_host_sleep_micros((unsigned)(us - 500 < 500 ? us - 500 : 500));
            else
                while (host_sdl_performance_counter() < target)
                    std::this_thread::yield();
            lk.lock();
            continue;
        }
        const DpItem it = s_dp_q[at];
        // The head item moves into the gap and the head advances, which removes an item from the
        // middle without shifting the rest. Ring order is lost, but the target decides the order
        // here.
        s_dp_q[at] = s_dp_q[s_dp_head];
        s_dp_head = (s_dp_head + 1) % 16;
        --s_dp_count;
        // Set under the same lock that lowers the count, so a drain cannot see an empty ring while
        // this item is still to be presented.
        s_dp_taken = 1;
        s_dp_cv.notify_all();
        lk.unlock();
        issue(it, freq);
        lk.lock();
        s_dp_taken = 0;
        s_dp_cv.notify_all();
    }
}

int dp_start(void)
{
    if (s_dp_thread_on)
        return 1;
    {
        std::lock_guard<std::mutex> g(s_dp_mx);
        s_dp_quit = 0;
        s_dp_count = 0;
        s_dp_head = 0;
    }
    // Published before the thread starts, so that the main thread's wrapped calls already lock
    // when the worker first uses the queue.
    s_dp_qmx.store(&s_dp_qlock, std::memory_order_release);
    try {
        s_dp_thread = std::thread(ut_read_env() ? dp_thread_main_sorted : dp_thread_main);
    } catch (...) {
        // No second thread exists, so locking is switched off again. With s_dp_on cleared, later
        // presents go inline instead of trying again.
        s_dp_qmx.store(nullptr, std::memory_order_release);
        std::fprintf(stderr, "[x] PSX_X_VK_PRESENT_THREAD: thread creation failed -> OFF\n");
        s_dp_on = 0;
        return 0;
    }
    s_dp_thread_on = 1;
    return 1;
}

void note_late(double late_ms)
{
    // A fixed lag is not adapted, and without the thread the lag has no effect.
    if (!s_dp_on || s_dp_fixed_ms >= 0)
        return;
    // With an unknown refresh rate the lag moves in steps of 1 ms.
    const double refresh_ms = s_vk_refresh_hz > 0 ? 1000.0 / s_vk_refresh_hz : 1.0;
    const int min = present_lag_floor_from_ms(s_dp_floor_ms, refresh_ms, s_dp_floor, 3);
    PresentLag l = s_lag;
    // s_dp_lag_ms is authoritative; s_lag mainly carries the quiet window from one call to the
    // next.
    l.lag_ms = s_dp_lag_ms;
    // At most 3 refreshes of lag, 0.5 ms of margin, and 1800 presents without a raise before
    // lowering is considered, which is 30 s at 60 presents per second.
    const int moved = present_lag_update(&l, late_ms, refresh_ms, min, 3, 1800, 0.5);
    if (moved > 0)
        ++s_dp_lag_up;
    else if (moved < 0)
        ++s_dp_lag_down;
    s_lag = l;
    s_dp_lag_ms = l.lag_ms;
    s_dp_lag_shared.store(l.lag_ms, std::memory_order_relaxed);
}

const char* const k_dp_kind_name[3] = {"nat", "gen", "ext"};

}  // namespace

void dp_install_wrappers(void)
{
    // Wrapping twice would store the wrappers as the driver's functions, and each would then call
    // itself.
    if (p_vkQueueSubmit == dpw_QueueSubmit)
        return;
    r_vkQueueSubmit = p_vkQueueSubmit;
    r_vkQueueWaitIdle = p_vkQueueWaitIdle;
    r_vkDeviceWaitIdle = p_vkDeviceWaitIdle;
    r_vkAcquireNextImageKHR = p_vkAcquireNextImageKHR;
    r_vkQueuePresentKHR = p_vkQueuePresentKHR;
    p_vkQueueSubmit = dpw_QueueSubmit;
    p_vkQueueWaitIdle = dpw_QueueWaitIdle;
    p_vkDeviceWaitIdle = dpw_DeviceWaitIdle;
    p_vkAcquireNextImageKHR = dpw_AcquireNextImageKHR;
    p_vkQueuePresentKHR = dpw_QueuePresentKHR;
}

void dp_read_env(void)
{
    // Read only once, so a later call cannot undo a live switch.
    if (s_dp_env != -1)
        return;
    const char* v = std::getenv("PSX_X_VK_PRESENT_THREAD");
    s_dp_env = v && *v && std::strcmp(v, "0") != 0 ? 1 : 0;
    s_dp_on = s_dp_env;
    if ((v = std::getenv("PSX_X_VK_PRESENT_THREAD_FLOOR")) && *v) {
        const int f = std::atoi(v);
        s_dp_floor = f < 0 ? 0 : f > 3 ? 3 : f;
    }
    if ((v = std::getenv("PSX_X_VK_PRESENT_THREAD_FLOOR_MS")) && *v) {
        const double f = std::atof(v);
        s_dp_floor_ms = f < 0 ? 0 : f > 50 ? 50 : f;
    }
    // Even "0" selects a fixed lag, of 0 ms. Only an unset or empty variable leaves the automatic
    // one.
    if ((v = std::getenv("PSX_X_VK_PRESENT_THREAD_LAG_MS")) && *v) {
        const double f = std::atof(v);
        s_dp_fixed_ms = f < 0 ? 0 : f > 33 ? 33 : f;
    }
    if (s_dp_fixed_ms >= 0)
        s_dp_lag_ms = s_dp_fixed_ms;
    s_dp_lag_shared.store(s_dp_lag_ms, std::memory_order_relaxed);
}

double dp_lag_ms_shared(void) { return s_dp_lag_shared.load(std::memory_order_relaxed); }

void dp_note_late(double late, int kind)
{
    if (kind < 0 || kind > 2)
        kind = 0;
    // A full table drops the sample from the report, but the lag below still learns from it.
    if (s_dp_late_n[kind] < 512)
        s_dp_late[kind][s_dp_late_n[kind]++] = (float)late;
    note_late(late);
}

void dp_account_skip(int kind)
{
    dp_read_env();
    const uint64_t now = host_sdl_performance_counter();
    const double freq = (double)host_sdl_performance_frequency();
    const uint64_t deadline = s_dp_target_next;
    // Cleared as for a real present, so the next one does not inherit this frame's deadline.
    s_dp_target_next = 0;
    s_dp_kind_next = 0;
    ++s_dp_presents;
    // Both values become doubles before the subtraction: an early frame gives a negative lateness,
    // where unsigned arithmetic would wrap.
    if (deadline)
        dp_note_late(((double)now - (double)deadline) * 1000.0 / freq, kind);
    dp_report();
}

int dp_report_line(char* out, size_t cap, double t_s)
{
    uint32_t qmax, miss, queued;
    double late_max;
    {
        // Only the values shared with the present thread or other producers need the lock.
        std::lock_guard<std::mutex> g(s_dp_mx);
        qmax = (uint32_t)s_dp_qmax;
        queued = s_dp_queued;
        miss = s_dp_t_miss;
        late_max = s_dp_t_late_max;
    }
    int len = std::snprintf(out, cap,
                            "[vkpresent] t=%.1fs thread=%s lag=%.2fms presents=%u queued=%u qmax=%u lag_up=%u "
                            "lag_down=%u thread_late>0.5ms=%u thread_late_max=%.2fms | submit late vs deadline "
                            "p50/p90/p99/max:",
                            t_s, s_dp_on ? "ON" : "OFF", s_dp_lag_ms, s_dp_presents, queued, qmax, s_dp_lag_up,
                            s_dp_lag_down, miss, late_max);
    for (int k = 0; k < 3; ++k) {
        const int n = s_dp_late_n[k];
        // snprintf returns the length it wanted, so len can pass cap after a cut. Stopping here
        // keeps cap - len from wrapping. A kind without samples is left out.
        if (n == 0 || len < 0 || (size_t)len >= cap)
            continue;
        const float* v = s_dp_late[k];
        const int late = (int)std::count_if(v, v + n, [](float x) { return x > 0; });
        len += std::snprintf(out + len, cap - (size_t)len, " %s n=%d late=%d %.2f/%.2f/%.2f/%.2f",
                             k_dp_kind_name[k], n, late, dp_pct(v, n, 0.5), dp_pct(v, n, 0.9), dp_pct(v, n, 0.99),
                             dp_pct(v, n, 1.0));
    }
    if (len >= 0 && (size_t)len + 1 < cap) {
        out[len++] = '\n';
        out[len] = 0;
    }
    return len;
}

void dp_report_emit(double t_s)
{
    char line[1024];
    dp_report_line(line, sizeof line, t_s);
    std::fputs(line, stderr);
    std::fflush(stderr);
    // Each report covers just the time since the one before.
    s_dp_late_n[0] = s_dp_late_n[1] = s_dp_late_n[2] = 0;
    s_dp_lag_up = s_dp_lag_down = s_dp_presents = 0;
    std::lock_guard<std::mutex> g(s_dp_mx);
    s_dp_queued = 0;
    s_dp_qmax = 0;
    s_dp_t_miss = 0;
    s_dp_t_late_max = 0;
}

void dp_report(void)
{
    if (s_dp_rep_env == -1) {
        const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG");
        s_dp_rep_env = v && v[0] == '1';
    }
    if (!s_dp_rep_env)
        return;
    const uint32_t now = (uint32_t)((double)host_sdl_performance_counter() * 1000.0 /
                                    (double)host_sdl_performance_frequency());
    if (!s_dp_rep_t0) {
        // 0 stands for "not started", so a clock reading of 0 is stored as 1. The first call only
        // opens the window.
        s_dp_rep_t0 = now ? now : 1;
        s_dp_rep_win = s_dp_rep_t0;
        return;
    }
    // Checked only when a present is accounted, so 5 s is the shortest interval and nothing is
    // printed while presents pause.
    if (now - s_dp_rep_win < 5000)
        return;
    s_dp_rep_win = now;
    dp_report_emit((now - s_dp_rep_t0) / 1000.0);
}

int dp_running(void) { return s_dp_thread_on; }
int dp_env_on(void) { return s_dp_env == 1; }

int dp_note_present_result(VkResult r)
{
    // Suboptimal counts twice: the present was accepted, so the result is 1, yet a new swapchain
    // is asked for.
    if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR)
        s_dp_faults.fetch_or(1, std::memory_order_relaxed);
    else if (r == VK_ERROR_SURFACE_LOST_KHR)
        s_dp_faults.fetch_or(2, std::memory_order_relaxed);
    return r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR;
}

// Reading and clearing are one step, so a fault noted by the other thread at the same moment is
// kept for the next call.
int dp_take_present_faults(void) { return s_dp_faults.exchange(0, std::memory_order_relaxed); }

// Returns 1 when the image was queued and 0 when the caller has to present it itself. The deadline
// and the lateness are dealt with in both cases.
int dp_queue_present(uint32_t img_idx)
{
    dp_read_env();
    const uint64_t now = host_sdl_performance_counter();
    const double freq = (double)host_sdl_performance_frequency();
    const uint64_t deadline = s_dp_target_next;
    const int kind = s_dp_kind_next;
    s_dp_target_next = 0;
    s_dp_kind_next = 0;
    if (!s_dp_said) {
        s_dp_said = 1;
        dp_log_state("env");
    }
    ++s_dp_presents;
    if (deadline)
        dp_note_late(((double)now - (double)deadline) * 1000.0 / freq, kind);
    dp_report();
    if (!s_dp_on || !s_swapchain) {
        // After a live switch to off, earlier items may still be queued; the inline present must
        // not overtake them.
        dp_drain();
        return 0;
    }
    if (!dp_start())
        return 0;
    // The lag was just updated with this frame's lateness, so a raise already helps this frame.
    // Two refreshes at 60 Hz are 33.33 ms, about 333333 ticks of a 10 MHz counter.
    const uint64_t target = deadline ? deadline + (uint64_t)(s_dp_lag_ms * freq / 1000.0) : 0;
    dp_enqueue(s_swapchain, s_sem_present[img_idx], img_idx, kind, target);
    return 1;
}

void dp_enqueue(VkSwapchainKHR sc, VkSemaphore sem, uint32_t img_idx, int kind, uint64_t target)
{
    std::unique_lock<std::mutex> lk(s_dp_mx);
    // A full ring blocks the producer until the thread frees a slot.
    s_dp_cv.wait(lk, [] { return s_dp_count < 16; });
    s_dp_q[(s_dp_head + s_dp_count) % 16] = DpItem{sc, sem, img_idx, kind, target};
    ++s_dp_count;
    if (s_dp_count > s_dp_qmax)
        s_dp_qmax = s_dp_count;
    ++s_dp_queued;
    s_dp_cv.notify_all();
}

void dp_drain(void)
{
    if (!s_dp_thread_on)
        return;
    std::unique_lock<std::mutex> lk(s_dp_mx);
    // An empty ring is enough for the plain thread, which counts an item until it is presented.
    // The sorted one needs s_dp_taken as well. The present thread must not call this, as it would
    // wait for itself.
    s_dp_cv.wait(lk, [] { return s_dp_count == 0 && !s_dp_taken; });
}

void dp_stop(void)
{
    if (!s_dp_thread_on)
        return;
    dp_drain();
    {
        std::lock_guard<std::mutex> g(s_dp_mx);
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        s_dp_quit = 1;
    }
    s_dp_cv.notify_all();
    s_dp_thread.join();
    s_dp_thread_on = 0;
    // Only after the join, when no other use of the queue by this thread is possible.
    s_dp_qmx.store(nullptr, std::memory_order_release);
}

int present_lag_floor_from_ms(double floor_ms, double refresh_ms, int fallback_refreshes, int max_refreshes)
{
    if (floor_ms <= 0 || refresh_ms <= 0)
        return fallback_refreshes;
    // A floor of 20 ms at 16.67 ms per refresh is 1.2, rounded up to 2. The small subtraction
    // keeps an exact multiple from being rounded one too high.
    int n = (int)std::ceil(floor_ms / refresh_ms - 1e-6);
    if (n < 1)
        n = 1;
    if (n > max_refreshes)
        n = max_refreshes;
    return n;
}

// Returns 1 when the lag was raised, -1 when lowered and 0 otherwise. Raising is immediate and can
// span several refreshes; lowering goes one refresh at a time after a quiet window.
int present_lag_update(PresentLag* s, double late_ms, double refresh_ms, int min_refreshes, int max_refreshes,
                       int quiet, double margin_ms)
{
    if (refresh_ms <= 0)
        refresh_ms = 1;
    if (max_refreshes < 0)
        max_refreshes = 0;
    if (min_refreshes < 0)
        min_refreshes = 0;
    if (min_refreshes > max_refreshes)
        min_refreshes = max_refreshes;
    const double lag_min = min_refreshes * refresh_ms, lag_max = max_refreshes * refresh_ms;
    const double need = late_ms + margin_ms;
    // Lateness that even the largest lag could not cover is ignored, both for raising and for the
    // quiet maximum, so one long stall does not pin the lag at its limit.
    const bool fits = lag_max + 1e-6 >= need;
    double want = s->lag_ms;
    // A lag below the floor is raised even when this present was on time.
    if (want < lag_min - 1e-9)
        want = lag_min;
    if (need > want + 1e-9 && fits) {
        // With 10 ms refreshes, a lag of 10, 12 ms late and 0.5 margin, 12.5 is needed and the lag
        // becomes 20.
        want = std::ceil(need / refresh_ms - 1e-9) * refresh_ms;
        if (want > lag_max)
            want = lag_max;
    }
    if (want > s->lag_ms + 1e-9) {
        s->lag_ms = want;
        s->quiet_max = 0;
        s->quiet_n = 0;
        return 1;
    }
    if (fits && late_ms > s->quiet_max)
        s->quiet_max = late_ms;
    if (++s->quiet_n < quiet)
        return 0;
    int r = 0;
    // Lowers only if the floor still holds and the shorter lag would have covered the worst
    // lateness of the window. From 20 ms with 10 ms refreshes, a worst case of 8 allows 10, while
    // 9.8 needs 10.3 and keeps 20.
    if (s->lag_ms >= lag_min + refresh_ms - 1e-6 && s->lag_ms - refresh_ms + 1e-6 >= s->quiet_max + margin_ms) {
        s->lag_ms -= refresh_ms;
        if (s->lag_ms < 1e-6)
            s->lag_ms = 0;
        r = -1;
    }
    s->quiet_max = 0;
    s->quiet_n = 0;
    return r;
}

}  // namespace vkr

extern "C" int vk_renderer_present_thread_live_set(int on, char* msg, int cap)
{
    // Read first, because a later first read would overwrite the value set here.
    vkr::dp_read_env();
    const int was = vkr::s_dp_on;
    // Only the wish is recorded. The next dp_queue_present starts the thread, or drains it and
    // goes inline.
    vkr::s_dp_on = on ? 1 : 0;
    if (msg && cap > 0)
        std::snprintf(msg, (size_t)cap, "PSX_X_VK_PRESENT_THREAD %s (was %s)", vkr::s_dp_on ? "ON" : "OFF",
                      was ? "ON" : "OFF");
    vkr::dp_log_state("live");
    return 0;
}

extern "C" uint64_t vk_renderer_thread_presents_done(void) { return vkr::s_dp_done.load(); }
extern "C" uint64_t vk_renderer_thread_presents_failed(void) { return vkr::s_dp_failed.load(); }
