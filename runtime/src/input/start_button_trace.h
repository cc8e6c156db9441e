#pragma once
// Developer traces of the Start button, for finding where a held Start is
// lost between the host device and what the game reads: the start bisect
// (PSX_START_BISECT=1) prints every sample along the way, and the start
// consumer (PSX_START_CONSUMER=1) prints each change of the Start bit a
// slot's port receives, per simulated frame. Both go to stderr and are
// compared between an offline and an online run. Each switch is on only
// for the exact value "1", read once; switching on says so once.
#include <cstdint>

extern "C" {

int psx_start_bisect_enabled(void);
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin_log(void);
int psx_start_consumer_enabled(void);

// One line per call while the bisect is on. A negative sample prints "na".
void psx_start_bisect_log(const char* path, uint32_t sim, int sdl_start, int cap_start, int deb_start, int sio_start,
                          int latched, int tip_hold, int resim);
// 0 while the consumer trace is off; else the next offline frame number.
uint32_t psx_start_consumer_offline_frame(void);
// Slots 0 to 2: one line when the slot's Start bit (bit 3 clear: held)
// changed, or on a new tick.
void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons);
// The host's monotonic clock in milliseconds, cut to 32 bits.
uint32_t psx_start_bisect_wall_ms(void);

// Whether the frame being run is a resimulated one (the session registers
// the netplay answer; unset: never).
void psx_start_trace_set_resimulating(int (*resimulating)(void));
}
