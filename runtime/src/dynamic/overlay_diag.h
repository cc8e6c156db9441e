#pragma once
// The overlay loader's diagnostics: counters and switches for the debug
// server, the candidates and recent native calls as JSON, the register log
// around overlay calls and the probe of the resume path. Main thread.
#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {
// Each out-pointer may be null.
void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* unregistered,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 int* regions, uint32_t* revalidations);
void overlay_loader_get_reload_debug(int* r0_valid, uint32_t* r0_writes, uint32_t* r0_fn_lo, uint32_t* r0_fn_hi,
                                     uint32_t* r0_crc_live, uint32_t* reval_attempts, uint32_t* reval_crc_miss,
                                     uint32_t* last_reval_crc);
// The dispatch's miss-reason counters, row 0 above the kernel and row 1 in
// it (ten each, by the interpreter report's reason numbers).
void overlay_loader_get_miss_reasons(uint64_t above_kernel[10], uint64_t kernel[10]);
int overlay_loader_registered_count(void);
uint64_t overlay_loader_gen_fastpath(void);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_segment_alias_interp(void);
uint64_t overlay_loader_segment_native(void);

// Interrupt checks inside native code: suppression on or off with a rate
// limit (0 = every check suppressed); setting clears the call counter and
// the suppressed count.
void overlay_loader_set_irq_suppress(int mode, int ratelimit);
// The native entry with the most calls since the last take and its count
// (0 and 0 when the sample is off or nothing ran); resets the counts.
void overlay_loader_take_hot_native(uint32_t* pc, uint64_t* calls);
void overlay_loader_get_irq_suppress(int* mode, int* ratelimit, uint64_t* suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter);
int overlay_loader_call_unit_depth(void);

// How often the block list kept an entry from native execution (also the
// list's third answer).
uint64_t overlay_loader_native_block_hits(void);
// No CRC is kept per address: valid (when given) is set to 0 and the last
// live CRC a check computed (the dispatch's or a lazy load's) is returned.
uint32_t psx_overlay_resident_crc_at(uint32_t phys, int* valid);
// 1 when pc is a kseg0 address.
int psx_overlay_code_segment_pc(uint32_t pc);

// The resume-path probe: armed for pc (top three bits cleared).
void overlay_loader_cps_probe_set(uint32_t pc);
void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* count, uint32_t* found, int* ci, int* nrange, int* matched,
                                  int* outcome, int* ncand);

// JSON texts into out (cap bytes); each returns the characters written and
// ends its list early so the text always closes.
size_t overlay_loader_dump_candidates(char* out, size_t cap);
size_t overlay_loader_dump_candidates_at(uint32_t addr, char* out, size_t cap);
size_t overlay_loader_dump_native_ring(char* out, size_t cap);

// The register log, on when PSX_OVERLAY_FP_LOG is set and not "0...".
int overlay_fp_enabled(void);
void overlay_regs_snap(uint32_t* out, const CPUState* cpu);
uint32_t overlay_regs_crc(const CPUState* cpu);
void overlay_fp_log(uint32_t addr, const uint32_t* in_regs, const CPUState* cpu, int native);
// The last at most 65536 entries, oldest first, to a new file at path;
// the number written, -1 when the file cannot be created or written.
int overlay_loader_write_fp_file(const char* path);
// Tests switch the log without the environment.
void overlay_fp_set_enabled_for_tests(int on);
}
