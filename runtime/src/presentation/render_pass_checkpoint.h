#pragma once
// The in-memory checkpoint of render passes: everything of the guest that a
// pass may change (CPU, RAM, scratchpad, cache tags, interrupt and timer
// registers, DMA, GPU registers and VRAM, and the host's own record of
// nested guest execution), saved before the pass and put back after it,
// and a hash of the restorable state that verifies the restore.
#include <cstddef>
#include <cstdint>

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "machine/psx_mod_state.h"

// The host's bookkeeping of nested guest execution.
struct RenderPassNesting {
    int call_unit_depth;
    int dma_exec_depth, dma_cur_ch, host_store_depth;
    uint32_t dma_cur_madr, dma_cur_bcr, dma_initiator_pc;
    int dirty_interp_active, exec_phase, precise_mode;
    uint32_t dirty_safe_resume_pc;
    DirtyRamLoadDelay ld_delay;
    int ov_active_depth;
    uint32_t ov_inprogress;
    void (*ov_flush)(void);
    ModFunctionEntryContext mod_entry;
    unsigned snapshot_host_call_depth;
    int32_t render_pose[3];
    uint32_t span_lo, span_hi;
};

struct RenderPassCheckpoint {
    CPUState cpu;
    uint8_t spad[1024];
    uint32_t icache[1024];
    uint32_t i_stat, i_mask;
    uint32_t csv;
    uint16_t t_counter[3], t_target[3];
    uint32_t t_mode[3], t_frac[3];
    int32_t t_irq[3];
    uint64_t store_count, mmio_count;
    uint32_t last_store_pc, current_func;
    int dispatch_depth, call_bail;
    uint32_t dma_len, ram_bytes;
    RenderPassNesting nest;
};

constexpr uint32_t RENDER_PASS_VRAM_BYTES = 1024 * 512 * 2;

extern "C" {
// 1 when the checkpoint is in place; 0 with the reason in
// checkpoint_failure(). reuse keeps the stored CPU-side copies (they must
// equal the current state) and retakes only the GPU and GTE sides.
int checkpoint_save(CPUState* cpu, int reuse);
void checkpoint_restore(CPUState* cpu);
const char* checkpoint_failure(void);
// Hash of the restorable guest state (verification only).
uint64_t state_hash(const CPUState* cpu);
// FNV-1a over eight-byte little-endian words, then the remaining bytes.
uint64_t fnv(uint64_t h, const void* p, size_t n);
// FNV-1a of the CPU-side VRAM.
uint64_t render_pass_vram_hash(void);

void nesting_save(RenderPassNesting* n);
void nesting_restore(const RenderPassNesting* n);
int nesting_balanced(const RenderPassNesting* n);
int nesting_describe(const RenderPassNesting* n, int bb_defer_ck, char* out, size_t cap);
// The stored checkpoint's nesting record (for the transaction's checks).
const RenderPassNesting* checkpoint_nesting(void);
}
