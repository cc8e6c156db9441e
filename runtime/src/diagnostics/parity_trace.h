#pragma once
// The parity trace: when armed, every dispatch of a guest function and
// every thread switch request is recorded with the current BIOS thread,
// ra and sp, one watched thread control block's saved EPC and state words,
// up to six watched guest words and who last stored to each of them. A
// trigger target freezes the ring when a transfer reaches it, so the
// history leading up to it is kept until a reset. A second ring of the
// same size holds watched reads. Main thread only; no locks.
#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    PARITY_KIND_DISPATCH = 0,
    PARITY_KIND_CHANGETHREAD = 1,
    PARITY_KIND_RFE = 2,
    PARITY_KIND_YIELD = 3,
    PARITY_KIND_SAVE = 4,
    PARITY_KIND_RESTORE = 5,
    PARITY_KIND_TRIGGER = 6,
};

constexpr uint32_t PARITY_RING_SIZE = 131072;
constexpr uint32_t PARITY_WATCH_MAX = 6;

struct ParityEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint64_t cycle;
    uint32_t current_tcb;
    uint32_t pc;
    uint32_t ra;
    uint32_t sp;
    uint32_t epc;  // the read ring: the address read
    uint32_t tcb_state;
    uint32_t target;  // the read ring: the value read
    uint32_t watch[PARITY_WATCH_MAX];
    uint32_t watch_wpc[PARITY_WATCH_MAX];
    uint64_t watch_wcycle[PARITY_WATCH_MAX];
    uint32_t watch_wframe[PARITY_WATCH_MAX];
    uint32_t watch_wtcb[PARITY_WATCH_MAX];
};

// Non-zero while armed; overlay code reads it through its address.
extern uint32_t g_parity_trace_armed;

// Reads a guest word without side effects.
typedef uint32_t (*ParityTraceRead)(void* ctx, uint32_t addr);

// watched_tcb 0: every thread; trigger 0: none. The count is clamped to
// 0..6; slots past it (all of them without a list) become 0. Clears the
// last-store records and the read ring's counter.
void parity_trace_config(uint32_t watched_tcb, uint32_t trigger_target, uint32_t tcb_epc_off, uint32_t tcb_state_off,
                         const uint32_t* watch_addrs, uint32_t watch_count);
void parity_trace_arm(int on);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
// Clears both rings, their counters, the freeze and the last-store
// records; the configuration and the armed flag stay.
void parity_trace_reset(void);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityTraceRead read,
                         void* ctx);
// Every guest store (width in bytes; 0 counts as 1).
void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t writer_pc);
void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t reader_pc);
uint64_t parity_trace_reads_total(void);
// The newest min(max_rows, held) entries, oldest first; how many.
uint32_t parity_trace_get(ParityEntry* out, uint32_t max_rows);
uint32_t parity_trace_reads_get(ParityEntry* out, uint32_t max_rows);
const char* parity_kind_str(uint32_t kind);

// The newest count entries (clamped to 1..131072) as the parity_dump reply
// without its id: {"ok":true,"total":..,"armed":..,"frozen":..,"count":..,
// "entries":[..],"emitted":..}. With transitions, a dispatch followed by an
// entry of the same kind, EPC, state and watched values is folded into it
// ("reps"). Entries stop after about 12 MiB of text, and then
// "truncated":true follows "emitted". Returns the length the whole text needs; writes at most cap - 1
// characters and a terminator. -1 when the entries cannot be fetched.
long parity_trace_dump_json(char* out, size_t cap, uint32_t count, int transitions);
}
