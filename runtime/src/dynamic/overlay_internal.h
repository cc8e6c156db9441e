#pragma once
#include <atomic>
// Shared between the overlay loader's units: the candidate table (dispatch)
// and the cache, lazy index and library loading (loader).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "machine/psx_irq.h"
#include "overlay_manifest.h"

struct OverlayPreparedImage;

struct CPUState;
typedef void (*OverlayFn)(CPUState*);
typedef void (*OverlayFlushFn)(void);

// The ready generation (overlay_loader.h, which this header does not take in).
extern "C" uint32_t g_overlay_ready_gen;

namespace ovl {

constexpr int kCandCap = 32768;
constexpr int kMaxLibs = 4096;

extern int g_active;
extern char g_last_msg[256];
extern uint64_t g_lazy_loads, g_lazy_load_failures;
// Set once any candidate or indexed manifest function exists: until then the
// interpreter need not ask.
extern int g_any;
// Bit 0: the session is sealed to interpreted code.
extern std::atomic<uint32_t> g_session_gate;
extern int g_dispatch_seen;  // a native dispatch was asked for in this session
inline bool session_sealed() { return (g_session_gate.load(std::memory_order_acquire) & 1u) != 0; }

// A library whose manifest and exports passed; mapped once handle is set.
// The checks and the mapping touch no loader state, so any thread may run
// them; registering is the main thread's.
struct LibraryImage {
    void* handle = nullptr;
    ManFn* fns = nullptr;
    int n = 0, has_pair = 0, provenance = 0;
    uint64_t pair = 0;
    std::vector<std::string> exports;
};
// The open, checked file's descriptor, or -1 with the reason in why.
int library_check(const char* path, LibraryImage* img, char* why, size_t why_size);
// Maps the checked file (fd is closed); 0 with the reason in why.
int library_map(int fd, const char* path, LibraryImage* img, char* why, size_t why_size);
void library_image_release(LibraryImage* img);
int path_is_loaded(const char* path);
const char* cache_dir();
// The publication unit: the canonical cache root is computed again after
// an initialisation. A refusal it noted (on any thread) is the loader's
// last message from that moment: taken into the text when the text is read
// or the next loader step runs, dropped when a newer message replaces it.
void publish_forget_root();
void publish_take_message();
void publish_drop_message();
// The registered netplay query, 0 without one.
int publish_resimulating();
// The publication commit; replay is 1 for a load the replay asked for by
// unit (admission lets only those through).
int commit_prepared(OverlayPreparedImage* image, int replay);

// The loader's cache index and loaded paths, read by the code set.
const char* game_id();
int cache_index_size();
const char* cache_index_path(int i);
int cache_index_region(int i);
int cache_index_functions(int i);
// 1 when entry i was excluded because the candidate table could not hold
// its functions; the number of such entries.
int cache_index_capacity_suppressed(int i);
int cache_index_suppressed_count();
// Takes the entry of path out of the cache index (the last entry moves
// into its place); its file stays.
void cache_index_remove(const char* path);
// The ABI preflight of one cache folder, run after the folder's scan:
// libraries of another interface version leave the index. Returns how
// many; the folder's marker is written when every library was current.
int abi_preflight_sweep(const char* dir);
// Exports of loaded libraries that no manifest function names.
uint32_t no_manifest_count();
int loaded_path_count();
const char* loaded_path_at(int i);

// The code set (codeset unit): admission, the observer and the held rescan.
// 1 when admission is off or path's unit line is admitted.
int unit_admitted(const char* path);
// Tells the observer ev with path's unit line (null path: no line).
void code_observer_note(char ev, const char* path);
// 1 while an ordinary rescan must wait: admission is on and no admitted
// rescan runs.
int rescan_held();
int admitting();
// Admission off and no observer (the loader starts afresh).
void codeset_reset();

enum { ENTRY_VALID = 0, ENTRY_INVALID = 1, ENTRY_BLACKLIST = 2 };

struct Candidate {
    uint32_t addr, seg;
    OverlayFn fn;
    uint32_t range_lo[16], range_len[16];
    int nranges;
    uint32_t crc_code, val_gen;
    int state, dll;
    uint8_t tier;
    int next;
    int device_touch;
    uint32_t diff_passes;  // shadow diffs passed, at most 32
    OverlayFlushFn flush;  // its library's (fixed once the library registered)
    uint32_t entry;        // seg | addr
};
// Whether one of c's ranges holds phys.
inline bool cand_holds(const Candidate& c, uint32_t phys)
{
    for (int r = 0; r < c.nranges; ++r)
        if (phys - c.range_lo[r] < c.range_len[r])
            return true;
    return false;
}

void msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
uint32_t* exact_entry_bitmap();
int cand_register(uint32_t phys, OverlayFn fn, const ManFn* m, int dll, int tier);
int cand_count();
// Functions that found no candidate slot (the candidate-overflow counter).
void cand_overflow_add(uint64_t n);
Candidate& cand_at(int ci);
// A setting the native readiness reads changed: no entry found ready before counts.
void ready_forget();
// One fewer valid candidate (a blacklisting by the shadow diff).
void cand_blacklist(int ci, const char* why);
// The flush protocol around a library's code: the caller's pending cycles
// land first, then the library's own flush becomes the current one.
OverlayFlushFn flush_enter(int dll);
void flush_leave(OverlayFlushFn outer);
// Lands the current library's cycles and forgets its flush (an escape).
void flush_escape();
uint64_t diffgate_interp_count();
void cand_reset();
void set_dll_flush(int dll, OverlayFlushFn fn);
OverlayFlushFn dll_flush(int dll);
// Sets the exact-entry bit of every registered candidate again.
void reindex_candidates();
// The live generation sum of a candidate's ranges.
uint32_t cand_gen_sum(const Candidate& c);
// The range index: per 4 KiB page, the candidates with a range there, and
// the lookups it answered. The reset empties both (registered candidates
// lose their links, so only a start before any registration may call it);
// cand_reset runs it.
void range_index_reset();
// The resume gate's words (g_overlay_range_word_bitmap): those a
// candidate's ranges hold, and those of indexed functions whose library may
// still load, so that a jump into one reaches the dispatch. The reset
// leaves the candidates' words alone; the lazy index marks its own.
void range_words_mark_span(uint32_t lo, uint32_t len);
void range_words_reset_to_candidates();
// The candidate of segment seg to resume at phys: one whose ranges hold
// phys and whose entry is its lowest range start, valid for the bytes in
// RAM (each one looked at is validated); the higher tier, then the later
// registered, wins. -1 when none.
int overlay_find_by_range(uint32_t seg, uint32_t phys);

// The last live CRC a check computed, the dispatch's of a candidate or the
// lazy index's of a manifest function: every reader sees the newest.
extern uint32_t g_last_crc;

// The dispatch's counters, read by the diagnostics.
struct DispatchCounters {
    uint64_t disp_native, disp_interp, gen_fastpath, rehashes, rehash_miss, invalidations, revalidations,
        stale_blocked, would_run_native, selfmod, native_calls_total, cand_overflow;
    // Dispatches of addresses outside kseg0: run natively, or not.
    uint64_t segment_native, segment_alias_interp;
    int valid_count;
    int range_links, range_overflow;
    uint32_t last_crc, last_write_pc, last_write_addr, last_write_size;
};
void dispatch_counters(DispatchCounters* out);

// The diagnostics unit: recent native calls, the register log and the
// interrupt-check switches inside native code. The recent calls' ring is
// written by every native call, inline (its dump and reset are the
// diagnostics unit's).
constexpr int kNRingCap = 16384;
// A call's number is not kept: the ring is written in order, so the k-th
// newest entry is call g_nring_seq - 1 - k.
struct NRingEnt {
    uint32_t addr, crc, frame;
    int returned;
};
extern NRingEnt g_nring[kNRingCap];
// The next call's number (the first is 1); its slot is that number masked,
// so the ring keeps no position of its own.
extern uint64_t g_nring_seq;
static_assert((kNRingCap & (kNRingCap - 1)) == 0, "the ring's position wraps by a mask");
inline int nring_pos() { return (int)(g_nring_seq & (kNRingCap - 1)); }  // the slot written next
// The slot written; key is the entry in its low word, the CRC in its high one.
inline int nring_note_key(uint64_t key)
{
    static_assert(offsetof(NRingEnt, crc) == offsetof(NRingEnt, addr) + 4 &&
                      offsetof(NRingEnt, returned) == offsetof(NRingEnt, frame) + 4,
                  "an entry is two stores");
    const int slot = (int)(g_nring_seq++ & (kNRingCap - 1));
    NRingEnt& e = g_nring[slot];
    const uint64_t frame_returned = (uint32_t)s_frame_count;  // not returned yet
    std::memcpy(&e.addr, &key, sizeof key);
    std::memcpy(&e.frame, &frame_returned, sizeof frame_returned);
    return slot;
}
inline int nring_note(uint32_t entry, uint32_t crc) { return nring_note_key(entry | (uint64_t)crc << 32); }
inline void nring_returned(int slot)
{
    if (slot >= 0 && slot < kNRingCap)
        g_nring[slot].returned = 1;
}
// The register log's switch (-1: not yet read; overlay_fp_enabled reads it).
extern int g_fp_on;
// 1 when an interrupt check from native code is skipped now (counted).
int irq_check_suppressed();
// The interrupt-check switches besides suppression and its rate limit: a
// budget of guest cycles between checks, checks whose only pending
// interrupt is the drive's, the drive's interrupt held back during a check,
// and a check after every native call.
extern int g_irq_defer_cdrom, g_irq_post_pump;
bool irq_budget_blocks_now();
void irq_set_budget(uint64_t cycles);
void irq_set_suppress(int mode, int ratelimit);
void irq_set_cdrom_only(int on);
void irq_forget_last_check();
// The hot-function sample (with the runtime's performance telemetry): the
// native entry called most since the last take.
extern int g_hot_on;
void hot_sample_enable(int on);
void hot_note(uint32_t pc);
// The interrupt-check call and suppressed counts, which the shadow diff
// keeps and puts back.
void irq_counts_get(uint64_t* calls, uint64_t* suppressed);
void irq_counts_set(uint64_t calls, uint64_t suppressed);
enum { CI_UNIT, CI_SUPP, CI_NONE, CI_SR, CI_DELIV, CI_ENTER };
void ci_count(int outcome);
void diag_reset();
// Loads that found their library/manifest pair already loaded.
uint64_t pair_alias_count();
// The resume-path probe: 1 when phys is the probed address; then the
// dispatch tells what its lookup found (ci -1: nothing; ncand: candidates
// whose ranges hold phys) and how it ended.
enum { CPS_NONE = 0, CPS_NO_MATCH = 1, CPS_RAN = 2, CPS_DEVICE_TOUCH = 3, CPS_NATIVE_OFF = 4, CPS_DIFF_GATE = 5 };
int cps_probe_watching(uint32_t phys);
void cps_probe_looked(int ci, uint32_t found, int nranges, int ncand);
void cps_probe_ended(int matched, int outcome);
// The lazy index (lazy unit). 1 when an indexed manifest function has
// exactly the entry seg | phys (none before the first scan).
int lazy_has_exact_entry(uint32_t seg, uint32_t phys);
// 1 when a library was loaded for a jump to seg | phys; timed as a host span.
int try_load_region(uint32_t seg, uint32_t phys);
int lazy_miss_cached(uint32_t addr);
void lazy_miss_record(uint32_t addr);

// The shadow diff (shadow unit).
extern int g_in_shadow;
// A change that may turn a ready answer a call site keeps (see overlay_loader_ready_site).
inline void ready_gen_bump() { ++g_overlay_ready_gen; }
extern int g_shadow_cand;  // candidate whose native half runs, else -1
// 1 when a diff is wanted for candidate ci dispatched at phys.
int shadow_wanted(int ci, uint32_t phys);
// Runs the call interpreted on the live state, then natively against the
// recording, and compares; the interpreted result stands.
int run_shadow_diff(CPUState* cpu, int ci, uint32_t addr);
// The armed lockstep entry's comparison; the interpreted result is kept.
int run_lockstep_compare(CPUState* cpu, int ci, uint32_t addr);
void shadow_reset();
// The diff's switch and its one function (0: every candidate).
void shadow_set_diff_mode(int on);
void shadow_set_diff_addr(uint32_t addr);

}  // namespace ovl
