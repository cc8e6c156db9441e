#pragma once
// The MIPS R3000A interpreter and its dispatcher: runs guest code that has
// no usable translated function (in this build, all guest code).
#include <cstdint>

struct CPUState;

extern "C" {

// Execution phase: 0 translated, 1 interpreter, 2 native overlay, 3 guest
// code run nested from the runtime, 4 GPU command processing.
extern int g_exec_phase;
extern int g_dirty_interp_active;
extern uint32_t g_dirty_safe_resume_pc;
extern int g_cosim_dirty_pump_site;
extern uint32_t g_dirty_interp_chain_target;

extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_aborts;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_sentinel_reach_traps;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_pczero_count;

extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern const char* g_dirty_ram_last_unsupported_reason;

extern uint32_t g_dirty_ram_exec_pc_bitmap[65536];
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];
// Per 4 KiB RAM page, bit i: word page * 32 + i of the executed-word bitmap
// (of the dispatch bitmaps, every plane) may be non-zero. Whoever sets an
// evidence bit sets its word's bit here too, so a store into a page clears
// only the words that hold evidence.
extern uint32_t g_dirty_ram_exec_word_mask[2048];
extern uint32_t g_dirty_ram_dispatch_word_mask[2048];

struct DirtyRamPcEntry {
    uint32_t pc;
    uint64_t hits;
    uint64_t insns;
    uint64_t entry_hits;
    uint32_t occ_crc;
    uint8_t occ_ok;
    uint32_t last_ext_ra;
};

// Interpreter entries per physical address (open addressing): hits,
// instructions, entries from outside; 262,144 entries.
enum { PSX_DIRTY_RAM_PC_TABLE_SIZE = 262144 };
extern DirtyRamPcEntry g_dirty_ram_pc_table[PSX_DIRTY_RAM_PC_TABLE_SIZE];

// The latest interpreter dispatch, and how many there were.
struct DirtyRamBlockLogEntry {
    uint64_t seq;
    uint32_t target, ra, a0, a1, frame;
};
extern DirtyRamBlockLogEntry g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;

// The interpreter's counters as they stood at game entry (the table's
// per-place sums among them), for the interpreter report.
struct PsxInterpPreload;
void dirty_ram_pc_table_preload(PsxInterpPreload* out);
// The game-started marker's load hook: freezes the preload record and
// clears the table's counts, so it counts in-game activity from there.
void dirty_ram_pc_table_game_load(void);

// Refusal record of the last step.
extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;

// ---- dispatch ----
int dirty_ram_dispatch(CPUState* cpu, uint32_t addr, uint32_t stop_addr);
int dirty_ram_dispatch_game_direct(void);
// 1: run every instruction through the exact step instead of the fast
// path (both give the same results; tests compare them).
void dirty_ram_interp_set_plain_step(int on);
// 0: with precision tracking on, decoded runs take no load/store stretch
// or block at once but go word by word (both give the same results and
// shadows; tests compare them).
void dirty_ram_interp_set_tracked_runs(int on);
// Off: every transfer into the kernel area goes back to the trampoline.
void dirty_ram_interp_set_kernel_follow(int on);
int dirty_ram_pump_boundary(CPUState* cpu, uint32_t committed_pc, int site);
int psx_exec_phase(void);
int dirty_ram_interp_is_active(void);
void dirty_ram_irq_ambient_resync_after_restore(void);
const DirtyRamPcEntry* dirty_ram_pc_table_lookup(uint32_t phys);
int psx_code_segment_index(uint32_t addr);
const char* psx_code_segment_name(int index);
uint32_t psx_code_segment_base(int index);

// ---- one instruction ----
int exec_one(CPUState* cpu, uint32_t pc, uint32_t* next_out);
int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out);
int dirty_ram_word_looks_decodable(uint32_t word);

// ---- load-delay slot ----
struct DirtyRamLoadDelay {
    uint32_t rt;
    uint32_t val;
    uint32_t age;
    int armed;
    uint32_t old;
    uint32_t next;
    uint32_t seq;
};
uint64_t dirty_ram_ld_delay_begin(CPUState* cpu, uint32_t pc, uint32_t insn);
void dirty_ram_ld_delay_end(CPUState* cpu, uint64_t cookie, uint32_t instruction);
void dirty_ram_ld_delay_stage(CPUState* cpu, uint32_t rt, uint32_t value, uint32_t successor_pc);
void dirty_ram_ld_delay_flush(CPUState* cpu);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_save(DirtyRamLoadDelay* out);
void dirty_ram_ld_delay_restore(const DirtyRamLoadDelay* in);
void dirty_ram_ld_delay_restore_from_state(const DirtyRamLoadDelay* in);
int dirty_ram_ld_delay_pending(void);
int ld_instruction_writes(uint32_t insn, uint32_t reg);

// ---- calls out of interpreted code ----
extern int g_mixed_depth;
extern uint32_t g_nl_exit_code;
int interp_enter_compiled(CPUState* cpu, uint32_t target);
int run_compiled_game_entry(CPUState* cpu, uint32_t target);
int psx_mixed_owner_enabled(void);
uint64_t psx_mixed_stack_watermark(void);
uint64_t interp_host_stack_used(void);

// Precise slicing: whether the translated block at block_addr runs in the
// interpreter instead (1: it ran there, skip the block).
extern int g_psx_precise_slice;
int psx_slice_block_impl(CPUState* cpu, uint32_t block_addr, uint32_t bcyc, int side_effects);

// The debugger's poll, every 4096 interpreted instructions; the session
// registers it. Null restores the no-op.
extern void (*g_interp_debug_poll)(void);
void interp_set_debug_poll(void (*poll)(void));

}
