#pragma once
// State that plug-ins keep outside guest memory, carried in save states.
// Providers write one payload each into the "MSNP" container, which the
// save-state file stores as its section 22; guards only hold saves off
// (and, with a legacy version, keep older states loadable); observers see
// the whole state file after a load. Registrations last for the process;
// whether one takes part follows its package's activity in the running
// plan (system providers always take part). Emulation thread only.
#include <cstddef>
#include <cstdint>

extern "C" {

// What a provider hands over; the table is copied at registration.
typedef struct TarnModSnapshotProvider {
    uint32_t version;                                 // payload schema, non-zero
    uint32_t (*bytes)(void);                          // exact payload size now
    int (*write)(uint8_t* dst, uint32_t len);         // non-zero: wrote len bytes
    int (*validate)(const uint8_t* src, uint32_t len);  // non-zero: restorable
    void (*read)(const uint8_t* src, uint32_t len);
    int (*ready)(void);  // may be null; 0 while no state may be taken or applied
} TarnModSnapshotProvider;
typedef int (*TarnModSnapshotReadyFn)(void);
typedef int (*TarnModSnapshotValidateFn)(const uint8_t* src, uint32_t len);
typedef void (*TarnModSnapshotLoadedObserver)(const uint8_t* pst, uint32_t len);

// 1 registered, 0 refused (bad id, incomplete table, version 0, an id
// already taken, 64 registrations). A package provider takes part while
// its package is active; a system provider always.
int psx_mod_register_snapshot_provider(const char* id, const TarnModSnapshotProvider* provider);
int psx_register_system_snapshot_provider(const char* id, const TarnModSnapshotProvider* provider);
// A readiness test only; with a legacy version (and its validate, both or
// neither) states holding a record of that id and version stay loadable:
// the record is checked, never restored. At most 8 legacy guards.
int psx_mod_register_snapshot_guard(const char* id, TarnModSnapshotReadyFn ready, uint32_t legacy_version,
                                    TarnModSnapshotValidateFn legacy_validate);
int psx_mod_register_snapshot_loaded_observer(const char* id, TarnModSnapshotLoadedObserver observer);

// 1 when every active provider and guard may be saved now.
int psx_mod_snapshot_ready(void);
// The container of all active providers in a new buffer (the caller frees
// it with free()); null and 0 when none is active. 0 on failure, with
// nothing handed out.
int psx_mod_snapshot_capture(uint8_t** out_data, size_t* out_len);
// The active providers' layout, 0 when none is active.
uint32_t psx_mod_snapshot_layout_cookie(void);
// 1 when cookie is the current provider layout or one of its legacy forms.
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
// 1 when the container parses against the registrations and every
// provider accepts its payload.
int psx_mod_snapshot_validate(const uint8_t* data, size_t len);
// Restores every provider from a validated container; 0 (nothing
// restored) when it does not parse.
int psx_mod_snapshot_read(const uint8_t* data, size_t len);
// Hands the whole loaded state to the observers of active packages, each
// callback once.
void psx_mod_snapshot_notify_loaded(const uint8_t* full_pst, size_t len);
}
