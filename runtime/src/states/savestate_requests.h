#pragma once
// Save and load requests, carried out only at safe points. Callers on the
// main thread (hotkeys, menus, the debug server, start-up, replays) only
// record a request; savestate_poll, called by the interrupt check, waits
// for a safe resume PC and then writes the slot file or loads a state with
// a rollback copy in hand, so a failed load leaves the machine as it was.
// A successful load resumes the scheduler at the restored PC.
#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

// What the user is told; registered by the session, each entry may be null.
struct SavestateFrontendHooks {
    // A save (is_load 0) or load (1) of a slot finished.
    void (*notify)(int is_load, int slot, int ok);
    // A request was refused with a reason for the user.
    void (*refused)(int is_load, int slot, const char* reason);
    // A state is in the machine: renderers restage VRAM, pacing restarts.
    void (*loaded)(void);
};
void savestate_set_frontend_hooks(const SavestateFrontendHooks* hooks);

// Who else hears of finished slot saves and loads (input recording, the
// test switches); each entry may be null.
struct SavestateObserverHooks {
    void (*saved)(int slot, const char* path);
    void (*loaded)(int slot, const char* path);
    // Every finished load, blob or slot (quiet: no user messages), before
    // the scheduler resumes at the restored PC.
    void (*load_finished)(int ok, int quiet);
    // A slot state of another roster disc loaded with that disc now in the
    // drive: history taken on the old disc is no longer a way back.
    void (*disc_mounted)(int disc);
};
void savestate_set_observer_hooks(const SavestateObserverHooks* hooks);

// The clock of the save deferral, the checked loader and the resume after
// a load. Defaults: a monotonic clock, boot_state_load_buffer_checked and
// psx_scheduler_resume_at; tests replace them (a replaced resume returns,
// and the poll then returns too). A null entry keeps the default.
struct SavestateRunHooks {
    double (*now_ms)(void);
    void (*resume_at)(uint32_t pc);
    int (*load_checked)(const uint8_t* file, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                        int (*accept)(uint32_t pc));
};
void savestate_set_run_hooks(const SavestateRunHooks* hooks);

struct PSXSavestateStatus {
    uint32_t generation;
    int pending, last_ok, last_load, last_slot;
};

typedef void (*savestate_checkpoint_fn)(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);

// Requests: 1 when recorded.
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_quiet(const uint8_t* data, size_t size);
int savestate_request_load_blob_protocol(const uint8_t* data, size_t size);
// A state file checked against the session and queued as a quiet load.
int savestate_request_load_file_quiet(const char* path);
int savestate_request_anchor(void);
// 0 while no anchor result waits; -1 failed; 1 ready: the blob (the
// caller frees it), the two card images (262144 bytes) and their mask.
int savestate_take_anchor(uint8_t** data, size_t* size, uint8_t* cards, uint32_t* mask);
int savestate_request_checkpoint(savestate_checkpoint_fn fn);
// The content scope of the session's mod plan (savestate_slots): a
// change cancels everything pending, since a request was made against
// the old names. Returns the validity.
int savestate_set_content_scope(const char* fingerprint);
// Blocking cancels everything pending.
void savestate_set_title_blocked(int blocked);
int savestate_title_blocked(void);

int savestate_pending(void);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);
void savestate_get_status(PSXSavestateStatus* out);
// The status members of a JSON object (no braces); the length written.
int savestate_status_json(char* buf, size_t cap);

// The emulator-thread step, at every interrupt check while a request waits.
void savestate_poll(CPUState* cpu, uint32_t resume_pc);
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint);
int savestate_resume_pc_ok(uint32_t pc);

// Everything back to the state at process start (tests, a new session).
void savestate_requests_reset(void);
}
