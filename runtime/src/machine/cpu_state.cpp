#include "cpu_state.h"

#include <cstring>

#include "psx_icache.h"
#include "psx_memory.h"

void psx_cpu_state_reset(CPUState* cpu)
{
    std::memset(cpu, 0, sizeof *cpu);
    cpu->ld_which_t = 32;
    // GTE data register 31 always holds the leading-bit count of register 30
    // (every write and every state load keeps it so): 32 for the zero.
    cpu->gte_data[31] = 32;
    psx_icache_reset();
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
    cpu->pc = PSX_RESET_VECTOR;
    cpu->cop0[PSX_COP0_SR] = PSX_RESET_SR;
}
