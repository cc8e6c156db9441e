#pragma once
// What the diagnostics layer, which sits below the machine, is given of it:
// the guest clock for trace records and every machine service of the
// determinism self-check; and, at session start, the self-check and the
// parity and device traces switched on from the environment.
#include <cstdint>

struct CPUState;

// Once, with the other hooks, before the guest runs.
void diagnostic_services_register(void);
// At session start once the CPU state exists: the self-check, then the
// traces PSX_PARITY_TRACE / PSX_DEVTRACE ask for (their lines on stdout).
void diagnostic_services_session_start(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
// The parity watch list: comma-separated numbers in any base, empty items
// skipped, at most six kept; how many.
int diagnostic_parse_watch_list(const char* text, uint32_t* out, int max);
