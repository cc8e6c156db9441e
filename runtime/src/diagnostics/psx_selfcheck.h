#pragma once
// The determinism self-check: at intervals a window snapshots the whole
// machine at a safe guest PC, records a span of frames (the pads the guest
// saw and state digests at each frame's end), then reloads the snapshot
// for priming and three counted re-simulations fed the recorded pads, and
// compares the digests frame by frame. One PASS or FAIL line per window on
// stderr. Off unless PSX_RB_SELFCHECK asks for it. Main thread only.
//
// It sits below the machine: everything it does to the machine goes
// through the services the session registers.
#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

enum { SC_OFF = 0, SC_IDLE = 1, SC_SAVE_WAIT = 2, SC_RECORD = 3, SC_LOAD_WAIT = 4, SC_REPLAY = 5 };

constexpr uint32_t SC_PAD_SLOTS = 8;
constexpr uint32_t SC_SPAN_MAX = 120;

// One pad as the guest saw it at one frame (the PsxNetPad layout).
struct ScRow {
    uint16_t buttons;  // active low
    uint8_t lx, ly, rx, ry;
    uint8_t analog;   // pad mode 0..3
    uint8_t present;  // noted this frame
};

struct ScCoreParts {
    uint32_t cpu, clock_irq, timers, ram, dirty, mod, core;
};

struct ScSioParts {
    uint32_t regs, pads, mc, pace, meta;
};

// Everything recorded at one frame boundary.
struct ScBoundary {
    ScRow rows[SC_PAD_SLOTS];
    ScCoreParts core;
    uint32_t av, aux, cd, spad, dma;
    ScSioParts sio;
};

// The machine as the load line shows it before each load (0 where this
// build has no such counter).
struct ScAmbient {
    uint32_t dirty_resume, irq_resume, irq_chk_pc;
    uint64_t irq_chk_cyc, tot_chk;
    uint32_t fast_m, code_gen;
    uint64_t stores, irqctx;
    int ls_sup, ls_mode;
    uint32_t txt_div;
    uint64_t kb_clean, kb_mism;
};

// What the check asks of the layers above. Every entry must be set for
// the check to switch on (a missing one leaves it off with a line).
struct PsxSelfcheckServices {
    int (*hle_scheduler)(void);
    // The idle-skip switch (-1 not yet read, 0 off, 1 on) and its setter.
    int (*idle_skip_get)(void);
    void (*idle_skip_set)(int value);
    int (*netplay_active)(void);
    int (*game_started)(void);
    int (*display_24bit)(void);
    int (*savestate_pending)(void);
    // Loading of new overlay libraries: frozen or not, freeze or thaw, and
    // the registered overlay function count.
    int (*overlays_frozen)(void);
    void (*overlays_freeze)(int on);
    int (*overlay_count)(void);
    // The machine into a new heap buffer (the check frees it), and back.
    int (*save)(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out, size_t* len);
    int (*load)(const uint8_t* blob, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
    // After a load: the cycle bookkeeping, the interrupt state and the
    // cycles since VBlank; then (after the frame counter) the overlay
    // loader's misses, the SPU and its CD-audio queue, the front end's
    // after-load step and the GPU's deferred present.
    void (*resync_timing)(CPUState* cpu, uint32_t cycles_since_vblank);
    void (*resync_devices)(void);
    // Resumes the guest at pc through the scheduler; in the program it
    // does not return.
    void (*resume_at)(uint32_t pc);
    void (*clear_top_level_resume)(void);
    uint32_t (*cycles_since_vblank)(void);
    uint64_t (*cycle_count)(void);
    uint32_t (*last_irq_check_pc)(void);
    uint32_t (*compiled_irq_resume_pc)(void);
    int (*dispatchable)(uint32_t pc);
    uint32_t (*ram_bytes)(void);
    // The state digests of the machine with this CPU state.
    void (*digests)(const CPUState* cpu, ScBoundary* out);
    // A recorded pad back into the ports (slots past the ports ignored).
    void (*apply_pad)(int slot, const ScRow* row);
    // The last VBlank interrupt contexts, printed under tag.
    void (*irq_contexts)(const char* tag);
    void (*ambient)(ScAmbient* out);
};
void psx_selfcheck_set_services(const PsxSelfcheckServices* services);

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
// Once per guest VBlank after the pads are in SIO, before the present;
// defer_window 1 holds back a new window.
void psx_selfcheck_finish_frame(int defer_window);
// The interrupt check's maintenance point (a basic-block boundary).
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
// The very end of the host frame, after the present.
void psx_selfcheck_flush_load(void);
void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                            uint8_t analog);
// The masher's button word for player 1 when it drives the pads.
int psx_selfcheck_mash_override(uint16_t* out_buttons);

int psx_selfcheck_enabled(void);
int psx_selfcheck_input_locked(void);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_defer_present(void);

// Tests: the phase, the run's window counts, the settings in force, and
// everything back to the state at process start.
int psx_selfcheck_phase(void);
uint32_t psx_selfcheck_windows_passed(void);
uint32_t psx_selfcheck_windows_failed(void);
void psx_selfcheck_settings(uint32_t* interval, uint32_t* span, int* fault, uint32_t* prime, int* mash,
                            uint32_t* mash_rate, uint32_t* mash_seed);
void psx_selfcheck_reset(void);

// The comparison of two boundaries: the number of parts that differ, their
// names comma-separated into names (cut at cap).
int psx_selfcheck_compare(const ScBoundary* a, const ScBoundary* b, char* names, size_t cap);
}
