#pragma once
// The native code a replay ran with: the code set (a digest of every code
// unit known when the recording started) and the code log (one line per
// unit event, stamped with the frame count it happened at). A recording
// builds both; a playback checks the set, puts the overlay loader into
// admission mode (only units the log names may load) and replays each
// event at its frame, waiting for the local compiler when it must. The
// loader is reached only through the replay host (replay_host.h).
//
// Log line: "%u %c %s\n" (frame, op, unit). Ops: S start unit (frame 0,
// first), A paced captures and K captures take the replay's input (frame 0,
// right after the S lines), I unit found by a rescan, L unit loaded, R
// rescan finished, C capture write started; A, C, K and R carry "-".
// Main thread only; one recording or one playback at a time.
#include <cstddef>
#include <cstdint>

extern "C" {

constexpr size_t REPLAY_CODE_SET_CAP = 4096;
constexpr size_t REPLAY_CODE_UNIT_CAP = 768;
// The longest a playback waits for the local compiler to provide a unit.
constexpr uint64_t REPLAY_CODE_WAIT_LIMIT_MS = 120000;

struct CodeEvent {
    uint32_t frame;
    char op;
    const char* unit;  // into the log text
};

// What a playback learned, for the verdict.
struct ReplayCodeMatch {
    char recorded_units[16], player_units[16];     // empty: unknown
    char recorded_digest[65], player_digest[65];  // empty: unknown
    int match;                                     // 1 equal, 0 different, -1 unknown
    int log_events;                                // -1: the file has no log
    unsigned missing_at_start;
    char unavailable[REPLAY_CODE_UNIT_CAP];        // first missing or unusable unit
};

int code_unit_name_ok(const char* unit);
// "count=%u\ndigest=<64 hex>\n" then "unit=%s\n" lines when they all fit;
// 0 when the host lists no units.
int code_set_text(char* out, size_t cap);
void code_set_values(const char* text, char* count, size_t ccap, char* digest, size_t dcap);

// Recording. start builds the code set into code_set (cap bytes), prints
// it, logs the S, A and K events and installs the watch, which stamps each
// event with frames_now().
void code_log_start(char* code_set, size_t cap, uint32_t (*frames_now)(void));
void code_log_add(uint32_t frame, char op, const char* unit);
void code_watch(char op, const char* unit);
int code_log_full(void);
// The length kept at the last checkpoint.
void code_log_commit(void);
// The log cut at its committed length (null when nothing is committed).
const char* code_log_committed(size_t* length);
// Removes the watch and frees the log.
void code_log_free(void);

// Playback. parse works in place (units point into text, which must stay
// alive while the events are used) and replaces the events; null or the
// problem. Events are freed by code_play_end.
const char* code_log_parse(char* text, uint32_t frames);
uint32_t code_log_event_count(void);
const CodeEvent* code_log_events(void);
// Takes the log text (malloc'd) for the playback; freed by code_play_end.
void code_play_keep_text(char* text);
// Clears the matching state: everything unknown.
void code_match_reset(void);
const ReplayCodeMatch* code_match_state(void);
const char* check_code_dependencies(int power_on);
void compare_code_sets(const char* recorded);
// Admission for a file with a log: admission mode, the capture schedule,
// the S units admitted and counted missing; prints its summary.
void code_play_admit(void);
// The events due at frame; 1 ok, 0 with the notice in why.
int code_apply(uint32_t frame, const char** why);
void code_play_end(void);

// The bounded wait of a code-unit request: polls have() while busy(),
// sleeping 5 ms between looks, for at most limit_ms. 1 present, 0 absent
// once the compiler is idle, REPLAY_CODE_UNIT_WAIT_TIMED_OUT at the limit;
// waited_ms gets the time spent.
int replay_code_wait_for(const char* unit, int (*have)(const char* unit), int (*busy)(void),
                         uint64_t (*now_ms)(void), void (*sleep_ms)(unsigned ms), uint64_t limit_ms,
                         uint64_t* waited_ms);
}
