// Frame report, XR-ready receipt, live keys and cached switches.
//
// The receipt path must not exist when the run starts, and is published
// with a create that refuses an existing target (a temporary beside it,
// renamed without replacing): a file that appeared at the path meanwhile
// is never overwritten, and a reader waiting for the path never sees a
// partial receipt. A target that appeared is final, not retried.
//
// This build has no XR bridge, render thread, OpenGL or Vulkan renderer
// or dynamic resolution: their statistics read 0, the receipt reports only
// a failed or invalid start-up load, and the Vulkan live keys other than
// the unlocked pacer's set switches nothing reads yet.
#include "frame/frame_reports.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/live_commands.h"
#include "frame/host_audio_out.h"
#include "frame/unlocked_pacer.h"
#include "host_sdl.h"
#include "machine/psx_crash.h"
#include "ostrel_atomic_file.h"
#include "psx_host_time.h"
#include "psx_scheduler.h"
#include "states/savestate_requests.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_renderer.h"

extern "C" {
// Starts at 1 and is stamped into each load request; when it changes, the receipt tick starts
// waiting for the load afresh.
uint64_t g_openxr_ready_execution_generation = 1;
PSXOpenXRReadyLoadRequest g_openxr_ready_load_request;
PsxVulkanLiveSwitches g_vk_live;
// A running total in performance-counter ticks. The report subtracts its last reading, so this
// must only grow: a reset between two reports would wrap the unsigned difference.
uint64_t g_frame_report_wait_ticks;
}

namespace {

// ---- frame report
int s_report_interval_ms = -1;
// Readings from the last report, so that each rate covers one window. s_first_ticks alone stays
// fixed, as the base of elapsed_ms and avg_fps.
uint64_t s_first_ticks, s_last_ticks, s_last_frames, s_last_pc, s_last_wait, s_last_q_ns, s_last_busy_ns,
    s_last_gen, s_last_real;

// ---- XR-ready receipt
bool s_xr_initialized, s_xr_requested;
PSXOpenXRReadyLoadState s_load_state;
// Submissions up to s_submission_floor do not count towards readiness. The floor is raised on a
// new execution, on a new session and when the awaited load finishes, so a frame submitted before
// the load was done cannot prove that the loaded game is showing.
uint64_t s_observed_execution, s_observed_session, s_submission_floor;
bool s_published_for_session;
uint64_t s_retry_at_ms;
std::string s_xr_path;

// What the XR bridge reports (disabled in this build).
struct XrStats {
    int enabled, running, tracking;
    uint64_t session_generation, submitted_session_generation, submitted, empty, failures;
};
XrStats xr_stats() { return XrStats{}; }

// ---- switches
int s_np_timing_enabled = -1;
uint64_t s_np_timing_frames, s_np_guest_ticks, s_np_admit_ticks;
uint32_t s_present_gaps_ms[128];
uint32_t s_present_gaps_n;
bool s_live_quit;

// Only the first character decides: "1" and "off" both count as on, while "0", "01", an empty
// value and an unset variable count as off.
int env_switch(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0' ? 1 : 0;
}

const char* on_off(int v) { return v ? "ON" : "OFF"; }

// Returns -1 for text that is no boolean and then leaves both target and message untouched. fmt
// must hold exactly two %s, the new state and then the old one, as in "semi batching ON (was
// OFF)".
int set_bool(const char* v, int* target, char* msg, size_t cap, const char* fmt)
{
    const int b = psx_live_parse_bool(v);
    if (b < 0)
        return -1;
    const int was = *target;
    *target = b;
    std::snprintf(msg, cap, fmt, on_off(b), on_off(was));
    return 0;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- frame report

void frame_report_tick(uint64_t frames)
{
    // Below zero means not read yet. Text without a number makes atoi return 0 and a negative
    // value is raised to 0, so both switch the report off, and the variable is not read again.
    if (s_report_interval_ms < 0) {
        const char* v = std::getenv("PSX_FRAME_REPORT_MS");
        s_report_interval_ms = v && *v ? std::atoi(v) : 0;
        if (s_report_interval_ms < 0)
            s_report_interval_ms = 0;
        s_first_ticks = s_last_ticks = psx_host_mono_ms();
        s_last_frames = frames;
        s_last_pc = host_sdl_performance_counter();
        if (s_report_interval_ms)
            std::printf("tarnwheel: frame report every %d ms\n", s_report_interval_ms);
    }
    if (!s_report_interval_ms)
        return;
    const uint64_t now = psx_host_mono_ms();
    // The test runs only when the tick is called, so a window can be longer than the interval.
    // That is why the rates below divide by the measured time and not by the interval.
    if (now - s_last_ticks < (uint64_t)s_report_interval_ms)
        return;
    const uint64_t pc = host_sdl_performance_counter();
    const double freq = (double)host_sdl_performance_frequency();
    const double win_s = (double)(now - s_last_ticks) / 1000.0;
    const double all_s = (double)(now - s_first_ticks) / 1000.0;
    const double pc_s = freq > 0 ? (double)(pc - s_last_pc) / freq : 0.0;
    // No render thread: no back-pressure, ring-full or acquire waits.
    const uint64_t q_ns = 0, busy_ns = 0;
    const bool render_thread = false;
    const double wait_s = (freq > 0 ? (double)(g_frame_report_wait_ticks - s_last_wait) / freq : 0.0) +
                          (double)(q_ns - s_last_q_ns) * 1e-9;
    // The share of the window not spent waiting: 1 s of waits in a 5 s window gives 100 * (1 -
    // 1/5) = 80%.
    const double emu_busy = pc_s > 0 ? 100.0 * (1.0 - wait_s / pc_s) : 0.0;
    const double render_busy =
        pc_s > 0 && render_thread ? 100.0 * (double)(busy_ns - s_last_busy_ns) * 1e-9 / pc_s : 0.0;
    const uint64_t gen = 0, real = 0;
    const int dynres = 0;
    const double load = 0.0;
    std::printf("tarnwheel: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                (unsigned long long)frames, (unsigned long long)(now - s_first_ticks),
                win_s > 0 ? (double)(frames - s_last_frames) / win_s : 0.0,
                all_s > 0 ? (double)frames / all_s : 0.0, emu_busy, render_busy, dynres, load,
                pc_s > 0 ? (double)(gen - s_last_gen) / pc_s : 0.0, pc_s > 0 ? (double)(real - s_last_real) / pc_s : 0.0);
    std::fflush(stdout);
    // All the references move together, so the next window begins where this one ended and no
    // frame or wait is counted twice.
    s_last_ticks = now;
    s_last_frames = frames;
    s_last_pc = pc;
    s_last_wait = g_frame_report_wait_ticks;
    s_last_q_ns = q_ns;
    s_last_busy_ns = busy_ns;
    s_last_gen = gen;
    s_last_real = real;
}

// ---------------------------------------------------------------- XR-ready receipt

void psx_openxr_ready_load_begin_execution(PSXOpenXRReadyLoadState* state, uint64_t execution_generation,
                                           int expected, int slot)
{
    if (!state)
        return;
    state->execution_generation = execution_generation;
    // Going back to 0 lets a request already recorded under the same execution generation be taken
    // again; the session change in openxr_ready_report_tick relies on this.
    state->request_sequence = 0;
    state->generation_floor = 0;
    state->request_seen = 0;
    state->last_ok = 0;
    state->error = nullptr;
    state->expected = expected != 0;
    // With no load expected the state is resolved from the start, and psx_openxr_ready_load_ok
    // holds at once.
    state->resolved = !state->expected;
    state->slot = slot;
}

// Takes each recorded request once, recognised by its sequence number, and returns 1 only when it
// took one. A sequence of 0 means nothing was recorded yet, and a request stamped with another
// execution generation is ignored.
int psx_openxr_ready_load_observe_request(PSXOpenXRReadyLoadState* state, const PSXOpenXRReadyLoadRequest* request)
{
    if (!state || !request || !state->expected || request->execution_generation != state->execution_generation ||
        request->sequence == 0 || request->sequence == state->request_sequence)
        return 0;
    state->request_sequence = request->sequence;
    state->request_seen = 1;
    // Only a status newer than this can answer the request: if the generation was 4 when the load
    // was asked for, a status still at 4 belongs to earlier work and 5 is the first that counts.
    state->generation_floor = request->status_generation_before;
    state->slot = request->slot;
    state->error = request->error;
    // A request that carries an error is already over: it resolves as a failure here, since
    // last_ok is 0, and no status is awaited.
    state->resolved = request->error ? 1 : 0;
    state->last_ok = 0;
    return 1;
}

// Settles the open request with the first finished status that is newer than its floor, comes from
// a load and names the same slot. Returns 1 just once per request, because a resolved state is
// skipped; the caller uses that moment to raise the submission floor.
int psx_openxr_ready_load_observe_status(PSXOpenXRReadyLoadState* state, const PSXOpenXRReadyLoadStatus* status)
{
    if (!state || !status || !state->expected || !state->request_seen || state->resolved || status->pending ||
        status->generation <= state->generation_floor || !status->last_load || status->last_slot != state->slot)
        return 0;
    state->resolved = 1;
    state->last_ok = status->last_ok;
    return 1;
}

int psx_openxr_ready_load_ok(const PSXOpenXRReadyLoadState* state)
{
    return state && (!state->expected || (state->resolved && state->last_ok)) ? 1 : 0;
}

// Not the opposite of psx_openxr_ready_load_ok: while an expected load is still open both return
// 0, and the tick keeps waiting.
int psx_openxr_ready_load_failed(const PSXOpenXRReadyLoadState* state)
{
    return state && state->expected && state->resolved && !state->last_ok ? 1 : 0;
}

void openxr_ready_record_load_request(int slot, uint32_t status_generation_before, const char* error)
{
    PSXOpenXRReadyLoadRequest& r = g_openxr_ready_load_request;
    // Raised before the first use, so a real request has sequence 1 or more and differs from the 0
    // of a fresh load state. A repeated load of the same slot still counts as new.
    r.sequence += 1;
    r.execution_generation = g_openxr_ready_execution_generation;
    r.status_generation_before = status_generation_before;
    r.slot = slot;
    r.error = error;
}

// Gives the slot, 0 to 11, or -1 when nothing is set, or -2 when the text is not such a number.
// "3" gives 3; "12", "-1" and "3x" give -2.
int openxr_ready_load_slot_env(void)
{
    const char* v = std::getenv("PSX_LOAD_SLOT");
    if (!v || !*v)
        return -1;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look invalid.
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (end == v || *end || errno == ERANGE || n < 0 || n > 11)
        return -2;
    return (int)n;
}

void openxr_ready_report_tick(uint64_t frames)
{
    if (!s_xr_initialized) {
        // Set before the checks, so the path is judged once. An unset or refused path leaves
        // s_xr_requested false, and later calls stop at that test.
        s_xr_initialized = true;
        const char* p = std::getenv("PSX_OPENXR_READY_FILE");
        if (!p || !*p)
            return;
        struct stat st {};
        // lstat looks at a link itself, so even a link to a missing target counts as existing. Any
        // error other than ENOENT also refuses the path, as its absence is then not proven.
        const int found = ::lstat(p, &st);
        if (found == 0 || errno != ENOENT) {
            std::fprintf(stderr, "tarnwheel: refusing %s OpenXR readiness path '%s'\n",
                         found == 0 ? "existing" : "unreadable", p);
            std::fflush(stderr);
            return;
        }
        s_xr_requested = true;
        s_xr_path = p;
        const int env_slot = openxr_ready_load_slot_env();
        // An invalid value (-2) still counts as an expected load, with slot -1, so a mistyped slot
        // cannot pass as a start without a load.
        const int expected = env_slot != -1;
        const int slot = env_slot >= 0 ? env_slot : -1;
        psx_openxr_ready_load_begin_execution(&s_load_state, g_openxr_ready_execution_generation, expected, slot);
        // The invalid value is recorded as a request that already failed. It is taken further down
        // in this same call, which leads to a receipt with ready 0 and
        // "state_load_request_invalid".
        if (expected && slot < 0) {
            PSXSavestateStatus st0{};
            savestate_get_status(&st0);
            openxr_ready_record_load_request(-1, st0.generation, "state_load_request_invalid");
        }
        s_observed_execution = g_openxr_ready_execution_generation;
    }
    if (!s_xr_requested)
        return;
    const bool new_execution = g_openxr_ready_execution_generation != s_observed_execution;
    // Must come before the request is observed: a request stamped with the new generation would be
    // ignored by a state that still holds the old one. Whether a load is expected, and its slot,
    // carry over.
    if (new_execution) {
        psx_openxr_ready_load_begin_execution(&s_load_state, g_openxr_ready_execution_generation,
                                              s_load_state.expected, s_load_state.slot);
        s_observed_execution = g_openxr_ready_execution_generation;
    }
    psx_openxr_ready_load_observe_request(&s_load_state, &g_openxr_ready_load_request);
    const XrStats xr = xr_stats();
    if (new_execution) {
        s_submission_floor = xr.submitted;
        s_published_for_session = false;
    }
    if (xr.session_generation && xr.session_generation != s_observed_session) {
        // The first session keeps the load state as it is. Only a session that replaces another
        // starts the wait again, and the request is then observed a second time because the
        // restart cleared it.
        if (s_observed_session) {
            psx_openxr_ready_load_begin_execution(&s_load_state, g_openxr_ready_execution_generation,
                                                  s_load_state.expected, s_load_state.slot);
            psx_openxr_ready_load_observe_request(&s_load_state, &g_openxr_ready_load_request);
        }
        s_observed_session = xr.session_generation;
        s_submission_floor = xr.submitted;
        s_published_for_session = false;
    }
    PSXSavestateStatus ss{};
    savestate_get_status(&ss);
    const PSXOpenXRReadyLoadStatus status{ss.generation, ss.pending, ss.last_ok, ss.last_load, ss.last_slot};
    if (psx_openxr_ready_load_observe_status(&s_load_state, &status))
        s_submission_floor = xr.submitted;
    const uint64_t now = psx_host_mono_ms();
    if (now < s_retry_at_ms || s_published_for_session)
        return;
    const int ok = psx_openxr_ready_load_ok(&s_load_state);
    // A frame counts only if the current session submitted it and it lies above the floor: with a
    // floor of 40, submission 41 is the first that will do.
    const bool fresh = xr.session_generation != 0 && xr.submitted_session_generation == xr.session_generation &&
                       xr.submitted > s_submission_floor;
    const int failed = psx_openxr_ready_load_failed(&s_load_state);
    // A failed load is reported without a running session, while success needs the load, the
    // session and a fresh frame together.
    if (!failed && !(ok && xr.enabled && xr.running && fresh))
        return;
    char status_json[512];
    // An empty text keeps the receipt well formed, with "savestate":{} in it.
    if (savestate_status_json(status_json, sizeof status_json) < 0)
        status_json[0] = 0;
    const char* error = !failed ? "" : s_load_state.error ? s_load_state.error : "state_load_failed";
    char receipt[2048];
    const int n = std::snprintf(
        receipt, sizeof receipt,
        "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
        "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu},\"savestate\":{%s}}\n",
        failed ? 0 : 1, error, (unsigned long long)frames, (unsigned long long)xr.session_generation,
        (unsigned long long)xr.submitted_session_generation, (unsigned)xr.running, (unsigned)xr.tracking,
        (unsigned long long)xr.submitted, (unsigned long long)xr.empty, (unsigned long long)xr.failures,
        status_json);
    // snprintf returns the length it wanted, which can exceed the buffer; the cap of 2047 keeps
    // the write within what was stored.
    const size_t len = n < 0 ? 0 : std::min((size_t)n, sizeof receipt - 1);
    if (ostrel_atomic_file_create_any_name(s_xr_path.c_str(), receipt, len)) {
        s_published_for_session = true;
        return;
    }
    // Read before the message is printed, so that the reported reason is the one from this
    // attempt.
    const int err = ostrel_atomic_file_last_error();
    std::fprintf(stderr, "tarnwheel: cannot publish OpenXR startup receipt '%s': %s\n", s_xr_path.c_str(),
                 err == EEXIST ? "another file took the path" : std::strerror(err));
    std::fflush(stderr);
    if (err == EEXIST)
        s_xr_requested = false;
    else
        s_retry_at_ms = now + 1000;
}

// ---------------------------------------------------------------- live keys

int live_set_semi_batch(const char* v, char* msg, size_t cap)
{
    const int r = set_bool(v, &g_vk_live.semi_batch, msg, cap, "semi batching %s (was %s)");
    // The message is already written by set_bool, so the renderer gets no buffer. A rejected value
    // does not reach it.
    if (r == 0)
        gpu_vk_semi_batch_live_set(g_vk_live.semi_batch, nullptr, 0);
    return r;
}

// Only a value that does not parse gives -1. Without an audio bridge the value was still valid, so
// the command succeeds with a message that says it was ignored.
int live_set_audio_fast_resume(const char* v, char* msg, size_t cap)
{
    double ms = 0;
    if (audio_fast_resume_parse(v, &ms) != 0)
        return -1;
    double old = 0, target = 0;
    if (!host_audio_set_fast_resume(ms, &old, &target)) {
        std::snprintf(msg, cap, "ignored (no audio bridge)");
        return 0;
    }
    char desc[160];
    audio_fast_resume_describe(ms, target, desc, sizeof desc);
    std::snprintf(msg, cap, "%s (was %.0f ms)", desc, old);
    return 0;
}

int live_set_unlocked(const char* v, char* msg, size_t cap)
{
    const int b = psx_live_parse_bool(v);
    if (b < 0)
        return -1;
    const int was = g_vk_live.unlocked;
    g_vk_live.unlocked = b;
    // The pacer has to be told as well; storing the switch alone would change only what the next
    // "was" reports.
    unlocked_pacer_set_on(b);
    std::fprintf(stderr, "[x] PSX_X_VK_UNLOCKED=%s (live)\n", on_off(b));
    std::fflush(stderr);
    std::snprintf(msg, cap, "PSX_X_VK_UNLOCKED %s (was %s)", on_off(b), on_off(was));
    return 0;
}

int live_set_texmix_batch(const char* v, char* msg, size_t cap)
{
    const int b = psx_live_parse_bool(v);
    if (b < 0)
        return -1;
    g_vk_live.texmix_batch = b;
    // Here the renderer writes the message and decides the result, unlike the semi batching key,
    // which reports by itself.
    return gpu_vk_texmix_live_set(b, msg, (int)cap);
}

int live_set_onepass_blend(const char* v, char* msg, size_t cap)
{
    const int b = psx_live_parse_bool(v);
    if (b < 0)
        return -1;
    g_vk_live.onepass_blend = b;
    return gpu_vk_onepass_live_set(b, msg, (int)cap);
}

// The renderer takes the switch at its next present and says its state.
int live_set_present_thread(const char* v, char* msg, size_t cap)
{
    const int b = psx_live_parse_bool(v);
    if (b < 0)
        return -1;
    g_vk_live.present_thread = b;
    return vk_renderer_present_thread_live_set(b, msg, (int)cap);
}

// Takes plain digits only, so a sign, a space or an empty value gives -1. The value is checked
// before the directory, so a bad number is rejected even where capturing is not set up.
int live_ut_dump(const char* v, char* msg, size_t cap)
{
    if (!v || !*v)
        return -1;
    long n = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        n = n * 10 + (*p - '0');
        // Capped at each digit, so a long row of digits cannot overflow: the largest value before
        // the cap is 1000000 * 10 + 9.
        if (n > 1000000)
            n = 1000000;
    }
    const char* dir = std::getenv("PSX_X_VK_UT_DUMP");
    if (!dir || !*dir) {
        std::snprintf(msg, cap, "PSX_X_VK_UT_DUMP not set (no directory)");
        return 0;
    }
    // At most 480 presents are taken: "600" is stored, and reported, as 480.
    g_vk_live.ut_dump_frames = (int)std::min(n, 480L);
    std::snprintf(msg, cap, "capturing the next %d sampler presents to %s", g_vk_live.ut_dump_frames, dir);
    return 0;
}

void live_request_quit(void)
{
    psx_crash_trace_set_exit_origin("live-quit");
    // Only a note for live_commands_tick: this handler is called from inside the poll, which has
    // to finish first.
    s_live_quit = true;
}

void live_commands_tick(void)
{
    static bool registered;
    if (!registered) {
        // The handlers are registered ahead of the first poll, so commands already waiting then
        // find them.
        registered = true;
        psx_live_register("PSX_VK_SEMI_BATCH", live_set_semi_batch);
        psx_live_register("PSX_X_AUDIO_FAST_RESUME", live_set_audio_fast_resume);
        psx_live_register("PSX_X_VK_UNLOCKED", live_set_unlocked);
        // Seeds the switch from the environment, so that the first live change reports the true
        // earlier state after "was".
        g_vk_live.unlocked = env_switch("PSX_X_VK_UNLOCKED");
        psx_live_register("PSX_X_VK_TEXMIX_BATCH", live_set_texmix_batch);
        psx_live_register("PSX_X_VK_ONEPASS_BLEND", live_set_onepass_blend);
        psx_live_register("PSX_X_VK_PRESENT_THREAD", live_set_present_thread);
        psx_live_register("PSX_X_VK_UT_DUMP", live_ut_dump);
        psx_live_set_quit_handler(live_request_quit);
    }
    psx_live_poll(psx_host_mono_ms());
    // After the poll: leaving the scheduler unwinds at once, and the
    // lines after the quit are applied first.
    if (s_live_quit)
        psx_request_return_to_lobby();
}

// ---------------------------------------------------------------- switches

int netplay_timing_on(void)
{
    if (s_np_timing_enabled < 0)
        s_np_timing_enabled = env_switch("PSX_NETPLAY_TIMING");
    return s_np_timing_enabled;
}

void netplay_timing_add_guest(uint64_t ticks) { s_np_guest_ticks += ticks; }

// Also counts the frame, so it must be called once per admitted frame. Guest time alone leaves the
// count at 0, and the FPS readout then prints its short line.
void netplay_timing_add_admit(uint64_t ticks)
{
    s_np_admit_ticks += ticks;
    ++s_np_timing_frames;
}

// Hands over the totals since the last call and starts again from zero. Null pointers are allowed,
// but the totals they would have received are cleared too, so two callers would take from each
// other.
void netplay_timing_take(uint64_t* frames, uint64_t* guest_ticks, uint64_t* admit_ticks)
{
    if (frames)
        *frames = s_np_timing_frames;
    if (guest_ticks)
        *guest_ticks = s_np_guest_ticks;
    if (admit_ticks)
        *admit_ticks = s_np_admit_ticks;
    s_np_timing_frames = s_np_guest_ticks = s_np_admit_ticks = 0;
}

// Holds the first 128 gaps since the last statistics call; further ones are dropped until
// netplay_present_gap_stats empties the list.
void netplay_present_gap_push(uint32_t ms)
{
    if (s_present_gaps_n < 128)
        s_present_gaps_ms[s_present_gaps_n++] = ms;
}

// Both results are 0 when no gap was recorded. Otherwise the call consumes the list, so the next
// one covers only newer gaps.
void netplay_present_gap_stats(uint32_t* p95_out, uint32_t* max_out)
{
    if (p95_out)
        *p95_out = 0;
    if (max_out)
        *max_out = 0;
    const uint32_t n = s_present_gaps_n;
    if (!n)
        return;
    // Sorting in place loses the order of arrival, which does no harm because the list is emptied
    // below.
    std::sort(s_present_gaps_ms, s_present_gaps_ms + n);
    // The index rounds down and stays within the list: 60 gaps give 95 * 59 / 100 = 56, the full
    // 128 give 120, and a single gap gives 0.
    if (p95_out)
        *p95_out = s_present_gaps_ms[(95 * (n - 1)) / 100];
    if (max_out)
        *max_out = s_present_gaps_ms[n - 1];
    s_present_gaps_n = 0;
}
}
