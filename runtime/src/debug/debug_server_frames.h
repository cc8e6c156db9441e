#pragma once
// Frame fingerprints, the one-frame event record and the per-frame
// history of the debug server.
#include <cstdint>

#include "machine/psx_memory_watchers.h"

extern "C" {

struct PsxFrameFingerprint {
    uint64_t wr_hash, pc_hash, wcount, wsum;
    uint64_t mmio_hash, mmio_count;
    uint64_t sp_hash, sp_count;
    uint64_t quiet_count;
};

void psx_fp_reset(PsxFrameFingerprint* fp);
int psx_fp_write_eligible(uint32_t phys, uint32_t ram_live_bytes);
void psx_fp_record_write(PsxFrameFingerprint* fp, uint32_t phys, uint32_t val, uint32_t pc, uint32_t ram_live_bytes);
void psx_fp_record_mmio(PsxFrameFingerprint* fp, uint32_t addr, uint32_t val, uint32_t pc);
void psx_fp_note_quiet(PsxFrameFingerprint* fp);
uint64_t psx_fp_write_term(uint32_t phys, uint32_t val);

// The running fingerprint's feeds (store and MMIO-write hooks).
void fp_record_write(uint32_t phys, uint32_t val, uint32_t pc);
// A run of stores, each as fp_record_write takes it.
void fp_record_run(const PsxStoreNote* notes, uint32_t n);
// n stores counted in FMV-quiet mode.
void fp_note_quiet_n(uint64_t n);
void fp_record_mmio(uint32_t addr, uint32_t val, uint32_t pc);
void fp_note_quiet(void);
void fp_snapshot(uint32_t frame);

int debug_server_set_fmv_quiet(int quiet);
int debug_server_fmv_quiet(void);
// Per VBlank, after the frame counter moved on.
void debug_server_history_frame(void);
// Records this frame's history record and advances the frame counter.
void debug_server_record_frame(void);
// A completed save-state load.
void debug_server_note_savestate_loaded(void);

// The one-frame event record: kinds 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr.
enum { REC_RAMW = 0, REC_SPW = 1, REC_MMIOW = 2, REC_MMIOR = 3, REC_RAMR = 4 };
// Set while a frame is armed (the hooks test it first).
extern int g_debug_rec_armed;
void debug_rec_event(int kind, uint32_t addr, uint32_t val);
void debug_rec_arm(int64_t frame);

void debug_frames_rings_init(void);
void debug_frames_session_reset(void);
}
