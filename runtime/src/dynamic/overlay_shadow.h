#pragma once
// Shadow diff of overlay candidates against the interpreter: switches,
// counters and the divergence records.
#include <cstddef>
#include <cstdint>

// Divergence kinds, in the order the comparison checks them.
enum {
    SHDIFF_NONE = 0,
    SHDIFF_PC = 1,
    SHDIFF_GPR = 2,
    SHDIFF_HI = 3,
    SHDIFF_LO = 4,
    SHDIFF_COP0 = 5,
    SHDIFF_GTE_DATA = 6,
    SHDIFF_GTE_CTRL = 7,
    SHDIFF_MULDIV_TS = 8,
    SHDIFF_GTE_TS = 9,
    SHDIFF_READ_ABSORB = 10,
    SHDIFF_READ_WHICH = 11,
    SHDIFF_READ_FUDGE = 12,
    SHDIFF_LD_WHICH = 13,
    SHDIFF_LD_ABSORB = 14,
    SHDIFF_CYCLE = 15,
    SHDIFF_TRACE = 16,
    SHDIFF_SETUP = 17,
    SHDIFF_SCHED = 18,
};

struct ShadowDiv {
    uint64_t seq;
    uint32_t addr;
    int kind, index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int reg;
    uint32_t reg_native, reg_interp;
    int hi_diff, lo_diff;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};

struct OverlayShadowCounts {
    uint64_t calls, divergences, skipped_dev, escapes, escapes_native;
};

extern "C" {
// Diff mode starts from PSX_OVERLAY_DIFF, the one address to diff from
// PSX_OVERLAY_DIFF_ADDR (hex); these override them.
void overlay_loader_set_diff_mode(int on);
void overlay_loader_set_diff_addr(uint32_t addr);
// 1 while a diff runs.
int psx_overlay_shadow_diff_active(void);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_pc);
void overlay_loader_shadow_counts(OverlayShadowCounts* out);
// Switches, counters and the divergence records as one JSON object; records
// stop early so the object always closes. Returns its length.
size_t overlay_loader_dump_shadow(char* out, size_t cap);
// The first divergence's differing general registers, hi and lo, as one
// JSON object. Returns its length.
size_t overlay_loader_dump_shadow_detail(char* out, size_t cap);
// The divergence records (at most 512, 16 per entry); returns their count.
int overlay_loader_shadow_divs(const ShadowDiv** out);
}
