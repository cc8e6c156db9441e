#pragma once
// Capture history and autocapture. Every snapshot that reached the history
// folder is appended as one JSON line to "overlay_captures.addendum.jsonl"
// beside the store (and, with a persist folder, copied there under the
// game, the run and a sequence number). Autocapture samples the
// interpreter's counters once per interval and, when enough new code ran,
// writes a snapshot of all executed pages on a low-priority thread.
#include <cstdint>

enum AutocapGate {
    AUTOCAP_GATE_NONE = 0,
    AUTOCAP_GATE_WRITE_JOIN = 1,
    AUTOCAP_GATE_WRITE_RETRY = 2,
    AUTOCAP_GATE_PROVIDER = 3,
    AUTOCAP_GATE_DISABLED = 4,
    AUTOCAP_GATE_WRITE_BUSY = 5,
    AUTOCAP_GATE_INTERVAL = 6,
};

// What autocapture reads of its surroundings: the guest frame counter and
// the host's milliseconds. Null slots read 0 frames and the steady clock.
struct AutocapClock {
    uint64_t (*frame)(void);
    uint64_t (*now_ms)(void);
};

extern "C" {
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
void persist_history_snapshot(const char* history_path, const char* reason, uint64_t signature);
void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick(void);
void overlay_autocapture_shutdown(void);
void overlay_autocapture_get_status(int* enabled, uint64_t* triggers, uint64_t* last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta(void);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_futility(uint32_t* backoff, uint64_t* futile);
// Each output optional. write_state: 0 idle, 1 writing, 2 written.
void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* job_pending, uint32_t* job_attempts,
                                   int* provider_pending, uint32_t* provider_attempts);
// Replay pacing: mode 0 live, 1 paced, 2 paced and watched. While paced the
// periodic check stops at "disabled" and the replay asks for captures.
void overlay_autocapture_replay_set(int mode);
// Called each time a write starts; null removes it.
void overlay_autocapture_watch(void (*observer)(void));
// 1 when a write started (autocapture on, capture active, nothing waiting).
int overlay_autocapture_replay_capture(void);
int overlay_autocapture_replay_has_work(void);
}

void overlay_autocapture_set_clock(const AutocapClock* clock);
// The game id as it appears in history names: letters, digits and "-"
// kept, other bytes "_", at most 63 characters, "UNKNOWN" when empty.
void overlay_history_safe_id(const char* id, char* out, unsigned out_size);
const char* overlay_history_addendum_path(void);
// 1 while a write started by autocapture has not been joined.
int overlay_autocapture_write_pending(void);
