#pragma once
// Load/store shadow log of the dynamic-code layer: record real accesses,
// or replay recorded values to compare a second run of the same code.
#include <cstdint>

#include "machine/psx_shadow_flags.h"

extern "C" {
uint32_t ls_read_hook(uint32_t addr, int size, uint32_t real_val);
void ls_write_hook(uint32_t addr, int size, uint32_t val);
void ls_shadow_record_unreplayable(void);
// An exception was entered: a recording notes it (the comparison does not
// use a recording that saw one). ls_note_exception_entry (ls_lockstep.h)
// calls it.
void ls_shadow_note_exception(void);

// Record, then replay against the record. Begin refuses (0) while another
// recording or replay runs; record end fails on overflow or an unreplayable
// access; replay end returns 1 only when every entry matched and was used,
// and reports the first mismatch (kind 1 read address, 2 write address, size
// or direction, 3 write value).
int ls_shadow_record_begin(void);
int ls_shadow_record_end(uint32_t* ops, int* saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(uint32_t* ops, int* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual);
void ls_shadow_abort(void);
// Accesses between these are not recorded (nested).
void ls_suppress_begin(void);
void ls_suppress_end(void);

// One recorded access.
struct LsTraceOp {
    uint8_t is_write;
    uint8_t size;
    uint32_t addr;
    uint32_t val;
};
// 1 while a recording or replay owns the trace.
int ls_shadow_busy(void);
// Up to max recorded entries from index from; returns how many.
int ls_shadow_trace_copy(struct LsTraceOp* out, int max, int from);
// The trace index the last replay's first mismatch was met at, -1 when
// it matched.
int ls_shadow_mismatch_index(void);
}
