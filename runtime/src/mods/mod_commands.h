#pragma once
// Named text commands that plug-ins register for the debugger, and named
// event counters they and the runtime keep. Commands: at most 16, names of
// at most 63 characters, run outside the registry's lock. Counters: 128
// slots in order of first use, each holding a copy of its name (at most 95
// characters); deltas of names that find no slot, or are too long to keep,
// go to an overflow sum, so none is lost. Main thread, except the
// registry, which takes its lock.
#include <cstdint>

extern "C" {

typedef int (*TarnModCommandFn)(const char* args, char* reply, int capacity);

// 1 when registered or replaced; 0 for a null or empty name, one of 64
// characters or more, a null function or a full table.
int psx_mod_register_command(const char* name, TarnModCommandFn fn);
// The command's result with its reply in reply (cleared first, always
// terminated); -1 with an empty reply when none has that name, or for a
// null reply or a capacity below 1.
int psx_mod_run_command(const char* name, const char* args, char* reply, int cap);

void psx_mod_counter_add(const char* name, uint64_t delta);
// One counter's count, 0 when it has none (tests, reports).
uint64_t psx_mod_counter_get(const char* name);
// The first min(used, cap) counters and the overflow sum; the number used.
int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int cap,
                              uint64_t* overflow);
// Tests: no commands, no counters.
void psx_mod_commands_reset(void);
}
