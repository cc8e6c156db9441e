#pragma once
// Root counters: three 16-bit counters at 0x1F801100, 0x1F801110 and
// 0x1F801120, clocked from the system clock, the dot clock, the horizontal
// blank or the system clock / 8, advanced in bulk by the guest clock.
#include <cstdint>

constexpr uint32_t TIMERS_SNAPSHOT_BYTES = 48;

extern "C" {
extern uint64_t g_timer_irq_fired[3];  // interrupts fired per counter; never reset

void timers_init(void);
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_advance(uint32_t cycles);
// The cycles the counters stand past the video timing's clock (the VBlank
// count of the interrupt controller) when a read brought them to it ahead
// of the other devices; the guest clock keeps it. The blanks they follow are
// placed from the count plus this.
extern uint64_t g_timers_lead;
// System cycles until the first counter whose I_STAT bit (4, 5, 6) is in
// i_mask raises its interrupt; 0xFFFFFFFF when none.
uint32_t timers_cycles_to_irq(uint32_t i_mask);
// System cycles from where the counters stand in which a read of counter t
// (0..2) keeps its value and no counter raises an interrupt: advancing them
// by fewer changes nothing a read sees. 0 when not known.
uint64_t timers_read_holds(int t);
// Counter t (0..2) counting the system clock or a fixed divider of it,
// free of the blanks or between two edges of a blank it counts through:
// its count d cycles from where the counters stand is *count + (*phase +
// d) / *div for every d below the result, with no interrupt of any
// counter, target, wrap or blank edge met before. Any other counter holds
// its reading for the span timers_read_holds gives (a divider no span
// reaches). Cycles a counter was left behind count in *phase. 0 when not
// known.
uint64_t timers_read_runs(int t, uint32_t* count, uint32_t* phase, uint32_t* div);
// Coarse per-frame step for callers that step a whole video frame at once.
void timers_tick(int cycles);

// Packed mode word: mode bits 0-12, irq_done in bit 16, reset_wait in bits 17-18,
// sync mode 3 released in bit 19.
void timers_get_snapshot(uint16_t counter[3], uint32_t mode[3], uint16_t target[3], int32_t irq_line[3],
                         uint32_t frac[3]);
void timers_set_snapshot(const uint16_t counter[3], const uint32_t mode[3], const uint16_t target[3],
                         const int32_t irq_line[3], const uint32_t frac[3]);
// The 48-byte save-state section. Write returns 1 when exactly 48 bytes
// went out; read accepts only exactly 48 bytes and changes nothing otherwise.
uint32_t timers_snapshot_bytes(void);
int timers_snapshot_write(uint8_t* out, uint32_t cap);
int timers_snapshot_read(const uint8_t* data, uint32_t len);
// 1 when timers_snapshot_read would take the section; changes nothing.
int timers_snapshot_validate(const uint8_t* data, uint32_t len);

// t in 0..2; each present pointer is filled. Another t does nothing.
void timers_get_debug(int t, uint32_t* counter, uint32_t* target, uint32_t* mode, uint64_t* irq_fired);
// The same without bringing the counter up to the clock: it changes
// nothing, so another thread may call it (the count may be stale).
void timers_peek_debug(int t, uint32_t* counter, uint32_t* target, uint32_t* mode, uint64_t* irq_fired);
// The execution event ring above the devices hears each counter's
// enqueue (a mode write, with the target) and dequeue (an interrupt, with
// the count it fired at); the session registers it. Null records nothing.
void timers_set_event_hook(void (*event)(uint32_t kind, uint32_t detail, uint32_t aux));
}
