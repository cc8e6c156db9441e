#pragma once
// Serial port 0 (pads and memory cards) and the SIO1 registers: register
// entry points at physical addresses, the clock step, port settings and the
// questions other units ask. Pad state: sio_pad.h; records: sio_diag.h.
#include <cstdint>

// The card data-write watch the bus asks at every store.
#include "sio_diag.h"

extern "C" {
extern volatile int g_sio_timing_active;
constexpr int sio_tick_quantum_cycles = 64;

void sio_init(void);
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
void sio_tick(int cycles);
void sio_tick_quantum(void);
void sio_advance(uint32_t cycles);
// Cycles to the port's next event; 0xFFFFFFFF when I_MASK bit 7 is clear.
uint32_t sio_cycles_to_irq(uint32_t i_mask);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

void sio_set_pads_swapped(int swapped);
int sio_get_pads_swapped(void);
void sio_set_multitap(int enabled);
void sio_set_multitap_port(int port);
int sio_get_multitap(void);
int sio_multitap_active(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int slot);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);

// Advances with every exchanged byte.
uint32_t sio_get_seq(void);
// 1 while a read of the status or setting registers changes nothing and
// sees nothing time moves: no timed transfer, no counted interrupt, no
// acknowledge left to show.
int sio_reads_see_no_time(void);
// 1 while a memory-card transfer is in progress.
int sio_card_protocol_active(void);
// 1 while a card exchange is running and has moved in the last 5,644,800 cycles.
int sio_hold_present_for_card(void);

// What the port tells the layers above it, registered by the session: the
// debug server's poll (every 1024 register accesses) and the interrupt
// queue events of the execution event ring. A null entry is not called.
struct SioHooks {
    void (*debug_poll)(void);
    void (*event)(uint32_t kind, uint32_t detail, uint32_t aux);
};
void sio_set_hooks(const SioHooks* hooks);
}
