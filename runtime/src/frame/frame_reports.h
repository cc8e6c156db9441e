#pragma once
// Small per-frame services for tools that drive the program from outside,
// called near the start of the frame body: the frame report
// (PSX_FRAME_REPORT_MS), the XR-ready receipt (PSX_OPENXR_READY_FILE; with
// no XR bridge in this build it is written only when a start-up state load
// failed or was invalid), the live keys and the quit word of the
// live-command file, and the netplay timing switch (the FPS readout's is
// the readout's own). Main thread.
#include <cstddef>
#include <cstdint>

extern "C" {

struct PSXOpenXRReadyLoadState {
    uint64_t execution_generation;
    uint64_t request_sequence;  // 0 none
    uint32_t generation_floor;
    int expected;
    int request_seen;
    int resolved;
    int last_ok;
    int slot;           // -1 an invalid request
    const char* error;  // static text, or null
};

struct PSXOpenXRReadyLoadRequest {
    uint64_t sequence;  // never 0 once written
    uint64_t execution_generation;
    uint32_t status_generation_before;
    int slot;
    const char* error;
};

struct PSXOpenXRReadyLoadStatus {
    uint32_t generation;
    int pending, last_ok, last_load, last_slot;
};

// Written by the session: the guest execution (1 for the first) and the
// start-up load it staged.
extern uint64_t g_openxr_ready_execution_generation;
extern PSXOpenXRReadyLoadRequest g_openxr_ready_load_request;
void openxr_ready_record_load_request(int slot, uint32_t status_generation_before, const char* error);

void frame_report_tick(uint64_t frames);
void openxr_ready_report_tick(uint64_t frames);
void psx_openxr_ready_load_begin_execution(PSXOpenXRReadyLoadState* state, uint64_t execution_generation,
                                           int expected, int slot);
int psx_openxr_ready_load_observe_request(PSXOpenXRReadyLoadState* state, const PSXOpenXRReadyLoadRequest* request);
int psx_openxr_ready_load_observe_status(PSXOpenXRReadyLoadState* state, const PSXOpenXRReadyLoadStatus* status);
int psx_openxr_ready_load_ok(const PSXOpenXRReadyLoadState* state);
int psx_openxr_ready_load_failed(const PSXOpenXRReadyLoadState* state);
// The slot PSX_LOAD_SLOT asks for: -1 unset, -2 set but not 0..11.
int openxr_ready_load_slot_env(void);

// Registers the live keys and the quit word once, then polls the file.
void live_commands_tick(void);
// The live key handlers: 0 accepted (message in msg), -1 a bad value.
int live_set_semi_batch(const char* v, char* msg, size_t cap);
int live_set_audio_fast_resume(const char* v, char* msg, size_t cap);
int live_set_unlocked(const char* v, char* msg, size_t cap);
int live_set_texmix_batch(const char* v, char* msg, size_t cap);
int live_set_onepass_blend(const char* v, char* msg, size_t cap);
int live_set_present_thread(const char* v, char* msg, size_t cap);
int live_ut_dump(const char* v, char* msg, size_t cap);
// The live "quit": once the poll is over the scheduler is asked to return,
// so the run ends through the orderly shutdown in a window, headless or
// capturing alike (an SDL quit event would end only a run whose SDL event
// queue exists and is drained).
void live_request_quit(void);

// The Vulkan renderer's live switches as last set; the batch switches are
// handed to the renderer (gpu_vk_*_live_set), which applies them.
struct PsxVulkanLiveSwitches {
    int semi_batch, texmix_batch, onepass_blend, present_thread, unlocked;
    int ut_dump_frames;
};
extern PsxVulkanLiveSwitches g_vk_live;

int netplay_timing_on(void);
// The netplay timing totals (performance-counter ticks): guest time between
// admits and time spent waiting at the admit barrier; each admit counts
// one frame. The take hands them over and zeroes them.
void netplay_timing_add_guest(uint64_t ticks);
void netplay_timing_add_admit(uint64_t ticks);
void netplay_timing_take(uint64_t* frames, uint64_t* guest_ticks, uint64_t* admit_ticks);
// Milliseconds between presents during netplay (at most 128 kept).
void netplay_present_gap_push(uint32_t ms);
void netplay_present_gap_stats(uint32_t* p95_out, uint32_t* max_out);

// The host frame's unlocked-pacer waits, in performance-counter ticks.
extern uint64_t g_frame_report_wait_ticks;
}
