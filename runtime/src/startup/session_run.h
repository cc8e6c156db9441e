#pragma once
// Guest boot from the reset vector, the run, the exit trace and shutdown.
#include <cstdint>

#include "startup/session_state.h"

struct CPUState;

// Returns the process exit code.
int session_boot_and_run(SessionState& s);
// Orderly shutdown of the runtime services; safe to call more than once.
void shutdown_runtime(void);
// Writes "psx_cps_exit_trace.json" in the working directory; false when
// the file cannot be written.
bool write_exit_trace(const char* path, const CPUState& cpu);
