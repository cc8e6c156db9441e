#pragma once
// Host clock, precise sleeps, the deadline wait, display timing and the
// floating-point environment check used for pacing and deterministic runs.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Monotonic milliseconds.
uint64_t psx_host_mono_ms(void);
// Sleeps about usec microseconds; 0 returns at once.
void psx_host_sleep_micros(unsigned usec);
// ms is clamped to 1000000; 0 returns at once.
void psx_host_sleep_ms(unsigned ms);
// Microseconds a deadline wait may sleep now (0 = spin). Times are in ticks
// of a counter running at frequency ticks per second; the remaining time is
// capped at max_ticks and at one second, and each sleep ends 200 us short.
unsigned psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
// Waits until the performance counter reaches deadline (at most max_ticks
// from now): sleeps the coarse part, spins the last few hundred
// microseconds. Returns the ticks waited; 0 when any argument is 0 or the
// deadline has passed.
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
// Last vertical blank and refresh period of the host display, in counter
// ticks or nanoseconds; 1 when known. Null pointers are allowed; nothing is
// written unless the result is 1.
int psx_host_vblank_info(uint64_t *qpc_vblank, uint64_t *qpc_period);
int psx_host_vblank(uint64_t *last_vblank_ns, uint64_t *period_ns);
// Queries the display timing and names its source: "drm", "glx_oml" or
// "unknown".
const char *psx_host_vblank_source(void);
// 1 when rounding is to nearest and the SSE control bits are the defaults
// (exceptions masked, no flush-to-zero, no denormals-are-zero).
int psx_host_fp_environment_is_default(void);
// Resets the environment; returns psx_host_fp_environment_is_default().
int psx_host_fp_environment_set_default(void);
// 2 when the environment is the default one, else 0.
int psx_host_fp_environment_contract(void);
// Always -1: no idle-wait family is bound in this build.
int psx_build_idle_wait_configure(void);

#ifdef __cplusplus
}
#endif
