#pragma once
// Data shards: the recorded effect of one run of a guest function that
// only moves data (bytes read with their values, bytes written, the
// caller-saved registers and the cycles it took). Entered again with the
// same arguments over the same read bytes, the function is replayed from
// the shard instead of run. Shards are written to disk and read back in
// later sessions. Off until switched on.
#include <cstdint>

struct CPUState;

extern "C" {

extern int g_ds_recording;  // a recording is armed; the bus reads it on every access

void ds_init(const char* cache_dir, const char* game_id);
void ds_set_enabled(int on);
// 1 when the call was replayed (pc = ra; the caller must not run the function).
int psx_datashard_enter(CPUState* cpu, uint32_t key);
// At the function's return.
void psx_datashard_ret(CPUState* cpu);

// Bus and scheduler notes while recording.
void ds_note_read(uint32_t addr, uint32_t width);
void ds_note_write(uint32_t addr, uint32_t width);
void ds_note_dma_write(void);
void ds_note_mmio(void);
// A guest thread change (the recording can no longer become a shard).
void ds_note_thread_switch(void);

// The statistics as JSON members without braces; answers the formatted length.
int ds_stats_json(char* buf, int cap);

// Statistics record, fields in this order.
struct DsStats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed,
        cyc_credited;
    uint32_t last_key, last_poison_key, shards, poison_mmio, poison_dma, poison_thread, poison_budget,
        poison_stale;
};
void ds_get_stats(DsStats* out);
// Drops every shard in memory, the loaded-key list and the statistics
// (a test starting over).
void ds_forget_all(void);

}
