#pragma once
// What the replay session needs of the running program, as one table the
// session start registers (startup/replay_host_services): identity and
// product, anchor states, settings, memory cards, RAM, clock and state
// digests, the native code units, the recording checks, the boot path,
// fast-forward and the exit. The replay units call the replay_host_*
// functions below, which answer through the table; an empty entry gives
// the answer of a program that has none of it (no identity, no cards, no
// code units, nothing to record).
#include <cstddef>
#include <cstdint>

#include "states/replay_file.h"

extern "C" {

// The result of a code-unit wait that reached its limit.
constexpr int REPLAY_CODE_UNIT_WAIT_TIMED_OUT = -2;

struct ReplayHost {
    void (*osd)(const char* text, int ms);
    int (*identity)(ReplayIdentity* id, char* why, size_t cap);
    void (*product)(char* out, size_t cap);
    int (*at_power_on)(void);
    int (*load_anchor)(const uint8_t* data, size_t size);
    int (*take_load_result)(void);
    int (*settings_apply)(const char* settings, char* differs, size_t cap);
    void (*settings_restore)(void);
    void (*settings_capture)(char* out, size_t cap);
    int (*cards_install)(const uint8_t* images, uint32_t mask);
    void (*cards_restore)(void);
    int (*cards_capture)(uint8_t* images, uint32_t* mask);
    void (*code_watch)(void (*fn)(char op, const char* unit));
    void (*code_admit)(int on);
    int (*code_admit_unit)(const char* unit);
    void (*code_capture_schedule)(int paced);
    int (*code_capture)(void);
    int (*code_unit)(const char* unit, int load, int wait);
    void (*code_rescan)(void);
    char* (*code_set)(uint32_t* count);
    uint8_t* (*ram)(void);
    uint64_t (*cycle)(void);
    int (*state_digest)(uint32_t out[4]);
    int (*can_record)(char* why, size_t cap);
    int (*recording_input_contract)(uint64_t* profile, char* why, size_t cap);
    int (*request_anchor)(void);
    int (*take_anchor)(uint8_t** data, size_t* size, uint8_t* cards, uint32_t* mask);
    void (*boot_path)(char* out, size_t cap);
    int (*fast_forward)(void);
    void (*set_fast_forward)(int enabled);
    void (*exit)(int status, const char* origin);
};

// Copies the table; null clears it.
void replay_host_register(const ReplayHost* host);

// Prints "replay_osd: %s" on stdout and shows the text for ms.
void replay_host_osd(const char* text, int ms);
int replay_host_identity(ReplayIdentity* id, char* why, size_t cap);
void replay_host_product(char* out, size_t cap);
int replay_host_at_power_on(void);
int replay_host_load_anchor(const uint8_t* data, size_t size);
int replay_host_take_load_result(void);
// Settings lines: every value is checked against its setting's range
// before any is applied; 0 with the reason in differs (nothing applied)
// when one is not, else 1 with the names of the lines that could not be
// switched joined with ", ".
int replay_host_settings_apply(const char* settings, char* differs, size_t cap);
void replay_host_settings_restore(void);
void replay_host_settings_capture(char* out, size_t cap);
int replay_host_cards_install(const uint8_t* images, uint32_t mask);
void replay_host_cards_restore(void);
int replay_host_cards_capture(uint8_t* images, uint32_t* mask);
void replay_host_code_watch(void (*fn)(char op, const char* unit));
void replay_host_code_admit(int on);
int replay_host_code_admit_unit(const char* unit);
void replay_host_code_capture_schedule(int paced);
int replay_host_code_capture(void);
// 1 present (or loaded), 0 absent, -1 failed to load, or
// REPLAY_CODE_UNIT_WAIT_TIMED_OUT.
int replay_host_code_unit(const char* unit, int load, int wait);
void replay_host_code_rescan(void);
char* replay_host_code_set(uint32_t* count);
uint8_t* replay_host_ram(void);
uint64_t replay_host_cycle(void);
int replay_host_state_digest(uint32_t out[4]);
int replay_host_can_record(char* why, size_t cap);
int replay_host_recording_input_contract(uint64_t* profile, char* why, size_t cap);
int replay_host_request_anchor(void);
int replay_host_take_anchor(uint8_t** data, size_t* size, uint8_t* cards, uint32_t* mask);
void replay_host_boot_path(char* out, size_t cap);
int replay_host_fast_forward(void);
void replay_host_set_fast_forward(int enabled);
// Ends the process; a test's table may return, and callers return at once.
void replay_host_exit(int status, const char* origin);
}
