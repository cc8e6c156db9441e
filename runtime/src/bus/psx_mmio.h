#pragma once
// Decoder of the guest I/O window, physical 0x1F801000-0x1F803FFF: the
// registers that belong to no device and routing to the device ports.
// What the core and the devices reach of it is in machine/psx_mmio.h.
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
