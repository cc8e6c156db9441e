#pragma once
// Loader of prebuilt overlay code libraries and their native dispatch.
#include <cstddef>
#include <cstdint>

#include "machine/psx_memory_watchers.h"
#include "machine/psx_shadow_flags.h"

struct CPUState;
struct OverlayCallbacks;

extern "C" {
extern int g_psx_cps_mode;
// Non-zero once a library function is registered or indexed: the
// interpreter asks the native dispatch only then.
extern int g_overlay_loader_any;
extern uint32_t g_overlay_exact_entry_bitmap[65536];
// One bit per RAM word of 8 MiB that lies in a range of a registered
// function, or of an indexed function whose library may still load (bit
// phys / 4).
extern uint32_t g_overlay_range_word_bitmap[65536];

// The one initialisation: scans the cache below cache_dir for game_id.
int overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash);
int overlay_loader_rescan(void);
// The interpreted-only seal: no library is loaded and no native code runs.
// Sealing needs a session in which no native dispatch was asked for.
int overlay_loader_session_interpreted_sealed(void);
int overlay_loader_session_can_seal_interpreted(void);
int overlay_loader_session_set_interpreted(int sealed);
void scan_cache_dir(void);
// Registered count, -1 when an identical library/manifest pair is loaded
// already (its functions serve), or 0 when refused (the last message says
// why).
// prepared: null, or the mapped library a publication prepared (consumed).
// Timed as a host span with the registered count.
int load_one_dll(const char* path, void* prepared);

// Publication of a library the background compiler laid into the cache:
// prepared on any thread (checked and mapped), committed on the main one.
struct OverlayPreparedImage {
    void* handle;    // the library, mapped
    char path[768];  // its canonical path
    void* checked;   // what its checks read
};
// Null when the path may not be published (outside the cache root, not a
// library name, sealed session) or the library fails its checks.
OverlayPreparedImage* overlay_loader_prepare_published(const char* path);
// Takes the image: the registered count; -2 when a replay's admission
// refuses it, -1 for a duplicate pair, 0 when refused otherwise.
int overlay_loader_commit_published(OverlayPreparedImage* image);
void overlay_loader_discard_prepared(OverlayPreparedImage* image);
// Told of every code window the overlay capture writes (load address in
// kseg0, size with the guard word, the bytes); any thread. The cache is
// not matched against captures: nothing is done.
void overlay_loader_check_cache(uint32_t load_addr, uint32_t size, const uint8_t* bytes);
// Not frozen, not sealed, and no netplay resimulation (the query netplay
// registers) is under way.
int overlay_loads_allowed(void);
void overlay_loader_set_resimulating_query(int (*fn)(void));
const OverlayCallbacks* overlay_loader_callbacks(void);
const char* overlay_loader_last_msg(void);
// Loader active, valid candidates, regions checked by lazy loads; the cache
// folder and game id (at most len-1 characters); up to checked_max checked
// region starts and how many were written; the last live CRC; whether a
// lazy load was attempted. Each out-pointer may be null.
void overlay_loader_get_status(int* active, int* registered, int* regions_checked, char* cache_dir_out,
                               size_t cache_dir_len, char* game_id_out, size_t game_id_len, uint32_t* checked_out,
                               int checked_max, int* checked_written, uint32_t* last_crc_out,
                               int* last_file_found_out);
// The indexed manifest functions whose entry is addr's physical address,
// as one JSON object. Returns its length.
size_t overlay_loader_dump_lazy_at(uint32_t addr, char* out, size_t cap);
int overlay_loader_cache_count(void);
int overlay_loader_library_count(void);
void overlay_loader_get_load_timing(uint64_t* total, uint64_t* max, uint64_t* last);
// Drops every library, candidate and index entry (tests start afresh).
void overlay_loader_shutdown_for_tests(void);

// 1 when native code ran for addr.
int overlay_loader_dispatch(CPUState* cpu, uint32_t addr);
int overlay_loader_call_native(CPUState* cpu, uint32_t addr);
// 1 when a call to addr would run a trusted native function found without
// a walk (nothing watched written since the last one there): the
// interpreter may make that call without leaving its run.
int overlay_loader_native_ready(uint32_t addr);
// The call to addr that overlay_loader_native_ready found ready, made as
// overlay_loader_call_native makes it (the same outcome), without the entry
// tests the remembered walk already passed.
int overlay_loader_call_ready(CPUState* cpu, uint32_t addr);
// For a call site that keeps the answer: the candidate behind
// overlay_loader_native_ready's yes for addr (its index plus one), 0 for a
// no. The answer holds while g_overlay_ready_gen and the watched-write
// count (g_overlay_watch_writes) stay as they were when it was given:
// every change that could turn it (a library registered or dropped, an
// entry blacklisted or diverging, the native switch, the block list, the
// shadow diff's settings and runs, a state restore, the loader's start and
// end) moves the generation.
int overlay_loader_ready_site(uint32_t addr);
extern uint32_t g_overlay_ready_gen;
// Calls native code made to the runtime beyond the clock's charge, the
// i-cache line fetch, the instruction count and the multiply latencies
// (the callbacks that reach nothing else): while it stands over a native
// call, that call changed no more than the registers, the clock and the
// i-cache tags (a fetch that misses moves the i-cache epoch).
extern uint32_t g_overlay_cb_outs;
// The call to addr of a site whose answer (site) still holds, made as
// overlay_loader_call_ready makes a ready call (the same outcome).
int overlay_loader_call_site(CPUState* cpu, uint32_t addr, int site);
// overlay_loader_call_site when the session is open, no lockstep window is
// set or armed and the register log is off (-1, nothing done, otherwise):
// the native run alone, 1 when it ran, 0 when the function refused its
// entry (the caller interprets the call, as after overlay_loader_call_site's 0).
int overlay_loader_run_site(CPUState* cpu, uint32_t addr, int site);
int overlay_loader_is_candidate(uint32_t phys);
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
uint32_t overlay_loader_native_block_add(uint32_t addr);
void overlay_loader_native_block_clear(void);
// The blocked addresses (up to cap), their number and how often a block
// kept one from native execution.
int overlay_loader_native_block_list(uint32_t* out, int cap, uint64_t* hits);
void overlay_loader_native_nesting(int* depth, uint32_t* inprogress);
void overlay_loader_set_native_nesting(int depth, uint32_t inprogress);
uint32_t overlay_loader_get_inprogress(void);
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc);
void psx_native_bad_entry(CPUState* cpu, uint32_t owner, uint32_t pc);
// The last bad entry's owner and PC and how many there were; each
// out-pointer may be null.
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count);
// Releases a library handle; null is ignored.
void overlay_library_close(void* handle);

struct OverlayLoaderStats {
    uint64_t native, interp, gen_fastpath, rehashes, rehash_miss, invalidations, revalidations, stale_blocked,
        would_run_native, selfmod, lazy_loads, lazy_load_failures;
    uint64_t miss[2][10];
    int candidates, valid, libraries, cache_entries;
    int capacity_suppressed;  // cache entries the candidate table could not hold
};
void overlay_loader_stats(OverlayLoaderStats* out);
// The loader's state as one JSON object; always a complete object, cut
// short (with "truncated": true) when cap is small. Returns its length.
size_t overlay_loader_dump_json(char* buf, size_t cap);
// Writes the dump to name (a plain file name) in dump_dir; 0 on refusal.
int overlay_loader_dump_file(const char* dump_dir, const char* name);

void overlay_loader_shadow_scheduler_escape_fixup(void);
// Guest address of the overlay being run natively; 0 when none.
uint32_t overlay_loader_native_inprogress(void);
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t phys, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);
// 1 while a shadow run must not switch guest threads natively (it then
// sets the call bail).
int overlay_loader_shadow_native_thread_switch_bail(void);
// An escape crosses the shadow run started at or after epoch.
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
// While frozen no new overlay library is loaded (a determinism check's
// window must not see the loader's state change under it).
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen(void);
int overlay_loader_function_count(void);
// Drops the remembered lazy-load misses, which a state load makes stale.
void overlay_loader_forget_lazy_misses(void);
// Drops them and empties the list of regions checked by lazy loads.
void overlay_loader_clear_lazy_miss(void);
// 1 when the cache holds a library for region_start with content CRC crc
// (as its file names them) whose manifest is valid and whole in the lazy
// index, that has not failed to load, and whose every function matches RAM.
int overlay_loader_has_cached_crc(uint32_t region_start, uint32_t crc);

// Event ring of the dynamic-code layer.
enum {
    EV_IRQ_DELIVER = 1,
    EV_IRQ_GATE = 2,
    EV_ISTAT_RAISE = 3,
    EV_ISTAT_CHANGE = 4,
    EV_DMA_KICK = 5,
    EV_DMA_DONE = 6,
    EV_DMA_SCHED = 8,
    EV_ENQ = 9,
    EV_DEQ = 10,
};
enum { SRC_VBLANK = 16 };
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
}

// The interpreter's question before it runs phys: only the flag and one
// bitmap word when no library is loaded.
inline bool overlay_loader_wants(uint32_t phys)
{
    return g_overlay_loader_any && phys < 0x800000u &&
           ((g_overlay_exact_entry_bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1u);
}

// The interpreter's question before it runs phys where no function starts:
// translated code resumes inside its functions (the return site of a call,
// the address an interrupt check handed over), so a registered function
// whose ranges hold phys may go on there natively, and a library not loaded
// yet whose function holds it may be loaded for it.
inline bool overlay_loader_may_resume(uint32_t phys)
{
    return g_psx_cps_mode && phys < 0x800000u &&
           ((g_overlay_range_word_bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1u);
}
