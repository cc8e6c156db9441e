#pragma once
// The present thread ("psx-vk-present") and the queue lock. A present that
// was recorded and submitted on the main thread is queued here and issued
// by the thread at its target (deadline + present lag). While the thread
// runs every use of the one Vulkan queue takes the queue lock: the
// renderer's pointers for submission, idle waits, acquire and present are
// wrappers that take it. Off unless PSX_X_VK_PRESENT_THREAD is set.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vk/vk_api.h"

namespace vkr {

// Replaces the loaded queue entry points by the locking wrappers (once per
// device load, after the device functions were loaded).
void dp_install_wrappers(void);
// Reads the switches once (PSX_X_VK_PRESENT_THREAD and its lag settings).
void dp_read_env(void);
// 1 = the present of swapchain image img_idx was queued; 0 = the caller
// presents at once. Takes the pending deadline and kind.
int dp_queue_present(uint32_t img_idx);
// Queues one present of image img_idx of sc, waiting on sem, issued at
// target (0 at once); kind 3 is a sampler present. Waits while 16 are
// queued.
void dp_enqueue(VkSwapchainKHR sc, VkSemaphore sem, uint32_t img_idx, int kind, uint64_t target);
// Blocks until every queued present was issued (nothing when no thread).
void dp_drain(void);
void dp_stop(void);
// What the thread learnt from its presents since the last call: bit 0 the
// swapchain is out of date or suboptimal (rebuild it), bit 1 the surface
// was lost. Cleared by the call.
int dp_take_present_faults(void);
// Folds one present result into the faults above; 1 when the image was
// presented (success or suboptimal).
int dp_note_present_result(VkResult r);
// 1 while the thread exists.
int dp_running(void);
// 1 when PSX_X_VK_PRESENT_THREAD was on at start.
int dp_env_on(void);
// The present lag in ms and its fixed setting (-1 automatic).
extern double s_dp_lag_ms;
extern std::atomic<int> s_dp_on;
// Tick deadline and kind of the next present (0 = none), consumed by it.
extern uint64_t s_dp_target_next;
extern int s_dp_kind_next;

// The lag as the sampler thread reads it.
double dp_lag_ms_shared(void);
// One present's lateness against its deadline (ms, negative early) of a
// kind (0 native, 1 generated, 2 extra; others count as 0): kept for the
// report and fed to the automatic lag.
void dp_note_late(double late, int kind);
// A present the main thread left to the sampler thread: accounted as if
// presented (its deadline taken, its lateness noted).
void dp_account_skip(int kind);
// The "[vkpresent]" line, every 5 s while PSX_RUNTIME_PERF_DIAG begins
// with "1"; the counters restart with each line.
void dp_report(void);
// The line for t_s seconds since the start (with its newline), and the
// line printed with the counters restarted.
int dp_report_line(char* out, size_t cap, double t_s);
void dp_report_emit(double t_s);

// The automatic lag (whole refreshes): the state and its update step.
struct PresentLag {
    double lag_ms, quiet_max;
    int quiet_n;
};
int present_lag_floor_from_ms(double floor_ms, double refresh_ms, int fallback_refreshes, int max_refreshes);
// +1 raised, -1 lowered, 0 unchanged.
int present_lag_update(PresentLag* s, double late_ms, double refresh_ms, int min_refreshes, int max_refreshes,
                       int quiet, double margin_ms);

}  // namespace vkr

extern "C" {
// The live key: writes "PSX_X_VK_PRESENT_THREAD ON (was OFF)" style text
// into msg (cap bytes) and returns 0.
int vk_renderer_present_thread_live_set(int on, char* msg, int cap);
// Presents the thread issued and the driver accepted, since start.
uint64_t vk_renderer_thread_presents_done(void);
// Presents the thread issued that the driver refused, since start.
uint64_t vk_renderer_thread_presents_failed(void);
}
