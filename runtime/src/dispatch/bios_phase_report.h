#pragma once
// BIOS phase report: one stdout line telling how far the boot got and how
// much of the BIOS ran in the interpreter, by region (kernel, the shell
// copied into RAM, the shell's tail, the rest): at game entry, or at exit
// when the game was never entered (after a boot: a start that never booted
// the guest prints nothing).
#include <cstddef>
#include <cstdint>

#include "dirty_ram_interp.h"

extern "C" {

enum {
    BIOS_PHASE_KERNEL = 0,      // below 0x10000
    BIOS_PHASE_SHELL = 1,       // 0x30000 to 0x5AFFF
    BIOS_PHASE_SHELL_TAIL = 2,  // 0x5B000 to 0x97FEF
    BIOS_PHASE_OTHER = 3,
    BIOS_PHASE_PLACES = 4
};

struct BiosPhaseCounts {
    uint64_t disp[BIOS_PHASE_PLACES];  // interpreter entries (the table's hits)
    uint32_t pcs[BIOS_PHASE_PLACES];   // distinct addresses
    uint32_t lo[BIOS_PHASE_PLACES], hi[BIOS_PHASE_PLACES];
};

// Once per process, right after the crash handlers: hooks the game-entry
// marker (before any hook already set, which still runs) and the exit.
void bios_phase_report_install(void);
void bios_phase_on_game_entry(void);
void bios_phase_on_exit(void);
int bios_phase_report_lines(void);
void bios_phase_count_table(const DirtyRamPcEntry* table, size_t size, BiosPhaseCounts* out);
// The line's length; -1 without a buffer, with cap 0 or when it does not
// fit (out emptied). counts null: the line without counts.
int bios_phase_format(char* out, size_t cap, const char* end, uint64_t frame, const BiosPhaseCounts* counts);
int bios_phase_place(uint32_t phys);
}
