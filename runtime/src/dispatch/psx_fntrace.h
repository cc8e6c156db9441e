#pragma once
// Dispatch diagnostics: the per-dispatch trace step (tail, stack-domain and
// function-entry rings), the game-started marker, segment misses and the
// execution counters.
#include <atomic>
#include <cstdint>

struct CPUState;

extern "C" {

struct DispTailEntry {
    uint64_t cycle;
    uint32_t target, ra, sp, pad;
};
struct SpDomainEntry {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
};
struct FntraceEntry {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
struct PsxSegmentMissEntry {
    uint64_t seq;
    uint32_t addr, home, ra, sp, frame, kind;
};

constexpr uint32_t PSX_DISP_TAIL_SIZE = 128;
constexpr uint32_t PSX_SPDOM_RING_SIZE = 512;
constexpr uint32_t PSX_FNTRACE_RING_SIZE = 4194304;
constexpr uint32_t PSX_FNTRACE_ARM_MAX = 32;
constexpr uint32_t PSX_SEGMENT_MISS_RING_SIZE = 4096;
constexpr uint32_t PSX_SEGMENT_MISS_UNIQUE_SIZE = 1024;

extern DispTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;
extern SpDomainEntry g_spdom_ring[PSX_SPDOM_RING_SIZE];
extern uint64_t g_spdom_seq;
extern FntraceEntry g_fntrace_ring[PSX_FNTRACE_RING_SIZE];
extern uint64_t g_fntrace_seq;
// Set at the first dispatch below physical 0x40; the entry ring stops then.
extern int g_insn_log_frozen;
// One-time callbacks of the game-started marker, set by their owners.
extern void (*g_fntrace_game_entry_hook)(void);
extern void (*g_fntrace_game_load_hook)(void);
// The save-state capture point offered as the game starts (after the
// other one-time actions), set by the session.
extern void (*g_fntrace_capture_point_hook)(CPUState* cpu);
// Called at every function entry the trampoline dispatches, before the
// function runs (not where it resumes a run the interpreter stopped);
// while set, the interpreter's calls are entries too: each takes the
// hook's turn through g_psx_dispatch_entry_pass or goes through the
// trampoline. Null: nothing to do.
extern void (*g_psx_dispatch_entry_hook)(CPUState* cpu, uint32_t target);
// The entry hook's turns taken where the interpreter follows a call
// itself, set by the hook's owner beside it (who keeps the quick answer
// the interpreter asks first, g_psx_entry_quick). Null: every turn is the
// trampoline's.
struct PsxEntryPass {
    // 1 when the hook, entering target with the registers gpr once `ahead`
    // turns found quiet before it are taken, would change neither the
    // registers nor guest memory; 0 when it must run in the trampoline.
    int (*quiet)(const uint32_t* gpr, uint32_t target, uint64_t ahead);
    // Takes n turns found quiet, as the hook would have (its counts).
    void (*take)(uint64_t n);
};
extern const PsxEntryPass* g_psx_dispatch_entry_pass;
// Whether anything besides the entry hook watches the trampoline's entries
// (the mod runtime's wait, the debugger's function-entry ring, armed entry
// traces, the parity trace).
int fntrace_entries_watched(void);

// Called first at every dispatch while set: the mod runtime waits for the
// game executable's entry with it and clears it once met. Null: nothing.
extern void (*g_psx_mod_dispatch_hook)(uint32_t target);
// Set by the mod runtime while a plan runs: whether an interpreted
// instruction is mod code, which is no coverage miss. Null: none is.
extern int (*g_psx_mod_pc_is_mod_hook)(uint32_t pc);

void fntrace_record(CPUState* cpu, uint32_t target);
// Called by fntrace_record at every dispatch while set (the debugger's
// function-entry ring). Null: nothing to do.
extern void (*g_fntrace_entry_observer)(const CPUState* cpu, uint32_t target);

// The game's entry (lo); clears the marker. hi is not used.
void fntrace_set_game_range(uint32_t lo, uint32_t hi);
int fntrace_is_game_started(void);
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t addr);
void fntrace_mark_game_started(CPUState* cpu);
// From a save-state load: the one-time actions are not repeated.
void fntrace_restore_game_started(int started);
// 1 while the marker waits for this address (the interpreter hands it back
// to the trampoline then).
int fntrace_is_pending_game_entry(uint32_t addr);
// The entry the marker waits for (physical), 0 when none: the interpreter's
// per-transfer test asks the call above only when it is set.
extern uint32_t g_fntrace_pending_entry_phys;

// 0 clears, 0xFFFFFFFF records every target, else adds a target (at most 32).
void fntrace_arm(uint32_t target);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t i);
void fntrace_arm_from_env(const char* env_name);
void fntrace_clear(void);

uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
uint32_t parity_rw_cb(void* ctx, uint32_t addr);

uint32_t psx_segment_miss_note(uint32_t addr, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame);
uint32_t psx_segment_miss_home(uint32_t addr, int (*is_entry)(uint32_t));
void psx_segment_miss_record(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record_kind(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
uint64_t psx_segment_miss_total(void);
// The same count as psx_segment_miss_total.
uint64_t psx_segment_miss_count(void);
uint32_t psx_segment_miss_unique(void);
PsxSegmentMissEntry psx_segment_miss_get(uint64_t seq);
const char* psx_segment_miss_kind_name(uint32_t kind);
// Up to max distinct misses, most frequent first; any output may be null.
uint32_t psx_segment_miss_summary(uint32_t* addrs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t max);
void psx_segment_miss_reset(void);

void psx_native_instruction_count_add(uint32_t n);
uint64_t psx_native_instruction_count(void);
void psx_interpreted_instruction_count_add(uint32_t n);
// Counts an interpreted instruction (and a missed, untranslated one).
void psx_interpreted_instruction_check(uint32_t pc);
void psx_execution_counts(uint64_t* native, uint64_t* interpreted, uint64_t* missed);

// The interpreter interface of a build with a separate stepping
// interpreter; this one has none, so every call refuses or does nothing.
struct InterpTraceEntry {
    uint32_t pc;
    uint32_t gpr[32];
    uint32_t hi, lo, sr, cause, epc, insn;
    uint64_t seq;
};
void interp_init(CPUState* cpu);
int interp_step(CPUState* cpu, uint32_t count);
int interp_run(CPUState* cpu, uint32_t max);
int interp_hit_breakpoint(void);
int interp_break_add(uint32_t pc);
int interp_break_remove(uint32_t pc);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
uint32_t interp_trace_count(void);
const InterpTraceEntry* interp_trace_get(uint32_t idx);
}

// The execution counters, read by other threads; one writer (the guest
// thread), so relaxed loads and stores suffice.
extern std::atomic<uint64_t> g_psx_interpreted_instructions;
extern std::atomic<uint64_t> g_psx_coverage_misses;

// n checks at once (a pre-decoded run commits its count before calling
// out), inline: every commit of a run makes one.
inline void psx_interpreted_instruction_checks(uint32_t n)
{
    g_psx_interpreted_instructions.store(g_psx_interpreted_instructions.load(std::memory_order_relaxed) + n,
                                         std::memory_order_relaxed);
    g_psx_coverage_misses.store(g_psx_coverage_misses.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
