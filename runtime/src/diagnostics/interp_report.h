#pragma once
// Interpreter report: how much guest code ran outside translated code,
// where (kernel, program text, overlay) and why the overlay loader could
// not supply native code, as one JSON object. The crash report embeds it
// as "interp_detail". The preload record freezes the counters at game
// entry so boot-time and in-game interpretation can be told apart.
//
// The writer uses no allocation and no stdio: the crash report builds it
// inside a fatal-signal handler.
#include <cstddef>
#include <cstdint>

#include "dirty_ram_interp.h"

extern "C" {

enum { WHERE_KERNEL = 0, WHERE_TEXT = 1, WHERE_OVERLAY = 2, WHERE_COUNT = 3 };

enum {
    PSX_MISS_CACHED = 0,
    PSX_MISS_NO_UNIT = 1,
    PSX_MISS_STALE_BYTES = 2,
    PSX_MISS_OUTSIDE_WINDOW = 3,
    PSX_MISS_DEVICE_TOUCH = 4,
    PSX_MISS_NATIVE_OFF = 5,
    PSX_MISS_DIFF_GATE = 6,
    PSX_MISS_RANK = 7,
    PSX_MISS_BAD_ENTRY = 8,
    PSX_MISS_MOD_ENTRY_HOOK = 9,
    PSX_INTERP_MISS_REASONS = 10,
};

enum { PSX_INTERP_HOTTEST = 32 };

struct PsxInterpPreload {
    int game_started;
    uint64_t frame;  // host frame of game entry
    uint32_t addresses[WHERE_COUNT];
    uint64_t hits[WHERE_COUNT];
    uint64_t entries[WHERE_COUNT];
    // blocks run, instructions run, aborts, guard yields, native hand-offs
    uint64_t interpreter[5];
    // row 0 above the kernel, row 1 in the kernel
    uint64_t miss[2][PSX_INTERP_MISS_REASONS];
};

struct PsxInterpReportInput {
    int guard_armed;
    uint32_t guard_lo, guard_hi;
    uint64_t native_blocked;
    uint32_t diverged_pages;
    uint64_t exact_mismatches;
    uint32_t exact_last[5];  // range, length, address, live byte, image byte
    uint32_t kernel_end, text_lo, text_hi;
    uint64_t blocks_run, insns_run, aborts, guard_yields, native_handoffs;
    const DirtyRamPcEntry* table;
    uint32_t table_size;
    uint64_t miss[2][PSX_INTERP_MISS_REASONS];
    PsxInterpPreload preload;
};

// The place of a physical address.
int psx_interp_where(uint32_t phys, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi);
// Before game entry: copies the five interpreter and the 2 x 10 miss
// counters into pre (either source may be null).
void psx_interp_preload_counters(PsxInterpPreload* pre, const uint64_t interpreter[5],
                                 const uint64_t miss[2][PSX_INTERP_MISS_REASONS]);
// At game entry: sums the table by place into pre, clears each counted
// entry's counters (the live table then counts in-game activity only) and
// marks pre started at frame.
void psx_interp_preload_close(DirtyRamPcEntry* table, uint32_t table_size, uint32_t kernel_end, uint32_t text_lo,
                              uint32_t text_hi, uint64_t frame, PsxInterpPreload* pre);
uint64_t psx_interp_after_entry(uint64_t total, uint64_t preload, int game_started);
// The report's length, or -1 (out emptied) when any piece did not fit or
// an argument is missing.
int psx_interp_report_json(char* out, int cap, const PsxInterpReportInput* in);
const char* psx_interp_miss_reason_name(int reason);
}
