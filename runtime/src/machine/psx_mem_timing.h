#pragma once
// Cycle cost of guest loads as the interpreter models them: the load-delay
// bookkeeping and the timed load entry points, on the bus's wait states and
// counters (psx_bus_wait).
#include <cstdint>

#include "psx_bus_wait.h"

struct CPUState;

extern "C" {

void psx_cyc_readmem(CPUState* cpu, uint32_t phys, uint32_t size, uint32_t compl_cost, uint32_t arm_rt);
void psx_load_charge_cycles(uint32_t cycles);
void psx_cyc_load_timing(CPUState* cpu, uint32_t addr, uint32_t size, uint32_t rt, uint32_t reg_mask);
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
uint16_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
uint8_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);
void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
int psx_cyc_main_ram_fast_addr(uint32_t addr, uint32_t width, uint32_t* phys_out);

// A timed word load: the I/O window's aligned words through the clock's
// own path (psx_cyc_io_load_word), RAM words on the spot, the rest through
// the bus.
uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);

}
