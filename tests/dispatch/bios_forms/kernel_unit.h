#pragma once
// A hand-translated sample of the kernel part of the translated BIOS: two
// kernel functions in the per-instruction form, run from their RAM copy,
// with the caller's continuation entry, their kernel bodies and the
// backend that carries them.
#include <cstdint>

#include "psx_bios_registry.h"

struct CPUState;

// The kernel routines' words, as the ROM image holds them (RAM 0x540 and
// 0x600; the ROM copy at physical RAM + 0x1FC1DFD4):
//   540 jal   600
//   544 addiu a0,a0,1
//   548 addiu v0,v0,0x100     ; the call's return site
//   54C jr    s1
//   550 addiu a1,v0,0
//   600 addu  v0,a0,a0
//   604 jr    ra
//   608 nop
constexpr uint32_t kCallerWords[5] = {0x0C000180u, 0x24840001u, 0x24420100u, 0x02200008u, 0x24450000u};
constexpr uint32_t kCalleeWords[3] = {0x00841021u, 0x03E00008u, 0x00000000u};
constexpr uint32_t kCaller = 0x540u, kCallee = 0x600u;
// Where the guest caller gets control back (a row that ends the dispatch).
constexpr uint32_t kReturnSite = 0xBFC70300u;

extern const PsxBiosBackend g_kernel_backend;

struct EntryNote {
    uint32_t key;  // the function's key
    uint32_t pc;   // cpu->pc on entry (0 or a label)
};
extern EntryNote g_entries[16];
extern int g_entry_count;
extern int g_returns;
