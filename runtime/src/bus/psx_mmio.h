#pragma once
// Decoder of the guest I/O window, physical 0x1F801000-0x1F803FFF: the
// registers that belong to no device and routing to the device ports.
// What the core and the devices reach of it is in machine/psx_mmio.h, the
// entries through the table there (PsxIoPort).
#include <cstdint>

#include "machine/psx_mmio.h"

struct CPUState;

// What the decoder tells and asks the layers above it, filled by the
// session. A null table or slot is skipped: no trace, every read allowed
// in a render pass, no CPU under the debugger.
struct MmioHooks {
    void (*trace_read)(uint32_t addr, uint32_t value, uint8_t width);
    void (*trace_write)(uint32_t addr, uint32_t value, uint8_t width);
    int (*render_pass_read_allowed)(uint32_t phys, uint32_t width);
    CPUState* const* debug_cpu;  // the CPU the debug server inspects, if any
};

extern "C" {

void mmio_set_hooks(const MmioHooks* hooks);

uint32_t mmio_read32(uint32_t addr);
// A word read of I_STAT, as mmio_read32 makes it, once the devices are
// brought to the access (outside a render pass).
uint32_t mmio_read_istat_synced(void);
// The counts of n such reads, where none of them raises a line: false,
// with nothing done, when one may (a counted serial interrupt pending).
bool mmio_istat_reads_synced(uint64_t n);
// The same for GPUSTAT; n reads of it answer alike while nothing writes
// the GPU, so the bus keeps the last one's word.
uint32_t mmio_read_gpustat_synced(void);
bool mmio_gpustat_reads_synced(uint64_t n);
// A word read of GPUREAD likewise.
uint32_t mmio_read_gpuread_synced(void);
// The counts of n accesses to the drive's ports that the drive answered
// from where it stood (its bus word the same each time).
void mmio_drive_accesses_counted(uint64_t n);
// The word a 32-bit read of a root counter's register that answers count
// gives: the upper lines as the bus last drove them.
uint32_t mmio_counter_word(uint16_t count);
// A word read of a root counter's register, as mmio_read32 makes it, once
// the counters are brought to the access (outside a render pass).
uint32_t mmio_read_counter_synced(uint32_t phys);
uint16_t mmio_read16(uint32_t addr);
uint8_t mmio_read8(uint32_t addr);
void mmio_write32(uint32_t addr, uint32_t value);
void mmio_write16(uint32_t addr, uint16_t value);
void mmio_write8(uint32_t addr, uint8_t value);

// The word an instruction fetch reads at phys (word-aligned), where
// mmio_fetch_answers (machine/psx_mmio.h) lets it through: what the registers
// hold, as a read would give it, without the access count or the devices'
// catch-up (an instruction word is no register poll).
uint32_t mmio_fetch_word(uint32_t phys);

// A byte or halfword store with the whole source register: the on-chip
// registers that ignore byte enables latch it as the bus presents it,
// shifted to the address's lane with its upper bits; the others see the
// byte or halfword alone, as through mmio_write8/16.
void mmio_write8_reg(uint32_t addr, uint32_t reg);
void mmio_write16_reg(uint32_t addr, uint32_t reg);
// A CPU store of reg, width 1, 2 or 4: mmio_write8_reg, mmio_write16_reg or
// mmio_write32 in one entry.
void mmio_cpu_store(uint32_t addr, uint32_t reg, uint32_t width);
// Boot reset of the registers this decoder owns.
void mmio_reset(void);

struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t caller;
    uint32_t store_pc;
    uint8_t width;
    uint8_t bit7_set;
    uint8_t bit7_clear;
    uint8_t in_exc;
};

void interrupt_write_stat_masked(uint32_t value, uint32_t mask);
void interrupt_write_mask_masked(uint32_t value, uint32_t mask, uint8_t width);

// 16 memory-control words, the RAM-size register, the cache-control word.
void memory_control_get(uint32_t out[18]);
void memory_control_set(const uint32_t in[18]);

const ImaskTraceEntry* memory_get_imask_trace(int* idx_out, int* count_out);
int memory_get_imask_bit7_set_count(void);
int memory_get_imask_bit7_clear_count(void);

}
