#pragma once
// The GPU's side of render passes: one checkpoint of the registers (the
// snapshot record) and the per-frame values the record does not carry,
// taken before a pass and put back after it, and a fingerprint of the
// registers that tells whether a restore was exact.
#include <cstdint>

// Room for the snapshot record; a longer record cannot be checkpointed.
constexpr uint32_t GPU_PASS_REGS_BYTES = 512;

extern "C" {
// 1 when the checkpoint was taken; 0 when the record does not fit.
int gpu_pass_checkpoint_save(void);
// Puts the checkpoint back and consumes it; nothing when none is held.
void gpu_pass_checkpoint_restore(void);
// 1 while a checkpoint is held.
int gpu_pass_checkpoint_held(void);
// The held record as 512 bytes (zero after its end) and the poll count
// saved with it; 0 when none is held.
int gpu_pass_checkpoint_record(uint8_t out[GPU_PASS_REGS_BYTES], uint32_t* poll_count);
// FNV-1a of the 512-byte record buffer, then of the GPUSTAT poll count.
uint64_t gpu_pass_state_hash(void);

// Between the GPU core and the checkpoint: the GPUSTAT poll count.
uint32_t gpu_pass_poll_count(void);
void gpu_pass_set_poll_count(uint32_t n);
}
