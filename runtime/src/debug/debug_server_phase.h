#pragma once
// The phase sampler thread and its two commands (phase_profile, phase_hot).
#include <cstdint>

extern "C" {
// Starts the sampler thread once; it runs until the process ends.
void phase_sampler_start(void);
// One sample as the thread takes it at now_ms (for tests).
void phase_sampler_sample(uint64_t now_ms);
uint64_t monotonic_ms(void);
// One sample of addr in the native (overlay) or static (translated) table.
void phot_add(unsigned addr);
void phot_add_static(unsigned addr);
void handle_phase_profile(int id, const char* json);
void handle_phase_hot(int id, const char* json);
}
