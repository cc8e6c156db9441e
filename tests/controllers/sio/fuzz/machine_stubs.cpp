// What the port's units take from the rest of the machine, for the fuzzer
// build that compiles only the controllers: a clock, I_STAT and no RAM.
#include <cstdint>

struct CPUState;
extern "C" {
uint32_t i_stat, i_mask;
volatile int g_card_data_write_armed;
int g_psx_render_pass_active;
uint32_t g_debug_current_func_addr, g_debug_last_store_pc;
static uint64_t s_cycles;
uint64_t psx_get_cycle_count(void) { return s_cycles += 7; }
void psx_irq_raise(int line, int) { i_stat |= 1u << (line & 31); }
int psx_get_in_exception(void) { return 0; }
uint32_t memory_get_sr(void) { return 0; }
uint8_t psx_read_byte(uint32_t) { return 0; }
void debug_server_poll(void) {}
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
void starvation_ring_record(uint8_t, uint8_t, uint8_t, uint16_t, ...) {}
}
