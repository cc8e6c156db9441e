#pragma once
// Rewind: raw machine snapshots taken every few frames into the snapshot
// ring, each with a 128 x 96 thumbnail and the HD-texture residency of
// that moment, and the panel that shows them as a strip the player steps
// through and loads from. A load discards every newer snapshot. Captures
// and loads happen only in psx_rewind_poll, at the interrupt check's safe
// points; everything else records what is due. Main thread only.
#include <cstddef>
#include <cstdint>

struct CPUState;
struct RbeSnapRing;

// The most the ring's snapshot buffers may hold together; a depth whose
// snapshots would not fit is lowered at the first capture.
constexpr size_t REWIND_MAX_RING_BYTES = size_t(512) << 20;
// The most the HD residency copies may hold together.
constexpr size_t REWIND_MAX_HD_BYTES = 0x2000000;

enum { REWIND_PANEL_W = 640, REWIND_PANEL_H = 176 };

// The machine services rewind uses; tests replace them. A null entry keeps
// the default: psx_capture_ring_save, the save-state resume-PC rules
// (0: no safe PC now), the movie test (24-bit display or MDEC colour in the
// last 8 frames), boot_state_load_buffer_checked, the quiet rollback load
// and psx_scheduler_resume_at (a replaced resume returns, and so does the
// poll).
struct RewindRunHooks {
    int (*capture)(RbeSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_checksum,
                   uint32_t entry_pc);
    uint32_t (*resume_pc)(const CPUState* cpu, uint32_t hint);
    int (*movie_active)(void);
    int (*load_checked)(const uint8_t* file, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                        int (*accept)(uint32_t pc));
    int (*load_quiet)(const uint8_t* file, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
    void (*resume_at)(uint32_t pc);
};
void psx_rewind_set_run_hooks(const RewindRunHooks* hooks);
// After a successful load, once the machine's timing is resynced: the
// session restages the renderers (may be null).
void psx_rewind_set_loaded_hook(void (*loaded)(void));

extern "C" {

// Session start, in this order, then configure.
void psx_rewind_set_enabled(int enabled);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
// Drops every snapshot; how many were listed.
uint32_t psx_rewind_discard_history(void);
void psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked(void);

// Once per host frame.
void psx_rewind_note_frame(void);
// The emulator-thread step; a successful load resumes at the restored PC.
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);

// The panel. toggle returns 1 when it opened or closed the panel.
int psx_rewind_toggle(void);
void psx_rewind_cancel(void);
void psx_rewind_accept(void);
void psx_rewind_move(int delta);
// Edges of the held buttons; the time of the next repeat, or now_ms.
uint32_t psx_rewind_nav_held(int left_down, int right_down, int accept_down, int cancel_down, uint32_t now_ms);
void psx_rewind_present_tick(uint32_t now_ms);
float psx_rewind_slide(void);
int psx_rewind_needs_present(void);
// The 640 x 176 panel image while it shows; else null, 0, 0 and 0.
int psx_rewind_overlay_image(const uint32_t** pixels, int* w, int* h);

int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
uint32_t psx_rewind_snap_count(void);
size_t psx_rewind_hd_residency_bytes(void);

// Settings in force and the listed ticks, oldest first (tests, the debug
// server); the depth is the one the byte cap left.
uint32_t psx_rewind_interval(void);
uint32_t psx_rewind_fmv_interval(void);
uint32_t psx_rewind_depth(void);
int psx_rewind_selection(void);
uint32_t psx_rewind_tick_at(uint32_t index);
// The 128 x 96 thumbnail of a listed entry; null past the end.
const uint32_t* psx_rewind_thumb_at(uint32_t index);
int psx_rewind_load_pending(void);

// Snapping to the nearest option, the smaller on a tie.
uint32_t psx_rewind_snap_depth(uint32_t depth);
uint32_t psx_rewind_snap_interval(uint32_t interval);

// Everything back to the state at process start (tests).
void psx_rewind_reset(void);
}
