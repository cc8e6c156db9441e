// Overlay library cache and loading. The cache is a per-game folder tree
// of shared libraries beside ".ranges" manifests; the scan builds an index
// of the libraries, and the lazy index (overlay_lazy.cpp) one of every
// manifest function, through which a library is loaded the first time the
// guest jumps into code it covers while RAM holds exactly its bytes.
// Nothing of a library runs before its name, manifest and ELF exports have
// passed, every folder and file on the way must belong to the user and be
// closed to other writers, and the library is mapped from the descriptor
// that was checked. A failed load is remembered until the next rescan or
// until the file's size or time change. The environment switches are read
// once, at initialisation. Messages are not printed: each replaces the
// last-message text.
#include "overlay_loader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cpu_state.h"
#include "diagnostics/host_span_ring.h"
#include "dirty_ram_interp.h"
#include "geometry/gte.h"
#include "geometry/gte_nclip.h"
#include "geometry/pgxp.h"
#include "geometry/ws_backdrop_preload.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_scene.h"
#include "geometry/ws_screen_tags.h"
#include "geometry/ws_wide_cone.h"
#include "host/host_user_file.h"
#include "interp_diag.h"
#include "machine/data_shards.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_mem_timing.h"
#include "machine/psx_mod_state.h"
#include "machine/psx_traps.h"
#include "overlay_cache.h"
#include "overlay_callbacks.h"
#include "overlay_image_warm.h"
#include "overlay_internal.h"
#include "overlay_posix.h"
#include "patch_sites.h"
#include "psx_bios_dispatch.h"
#include "psx_bios_registry.h"
#include "psx_game_dispatch.h"
#include "psx_memory.h"
#include "psx_translated.h"

namespace ovl {

// Set to 1 by overlay_loader_init and back to 0 by the shutdown; a rescan does nothing while it is
// 0. g_any turns 1 once a library has registered at least one function, so a duplicate pair does
// not set it.
int g_active;
int g_any;
// 0 is open and 1 is sealed. Both changes go through a compare-exchange in
// overlay_loader_session_set_interpreted, so of two threads racing for the same change one wins
// and the other is told it failed.
std::atomic<uint32_t> g_session_gate;
// While this is nonzero the session can no longer be sealed. Initialisation, unsealing and
// shutdown put it back to 0.
int g_dispatch_seen;
char g_last_msg[256];
uint64_t g_lazy_loads, g_lazy_load_failures;

// The text is cut at 255 characters and replaces what was there, so of several messages in one
// operation the last one survives. The pending message from another thread is handled first, so
// that the newer text written here ends up on top.
void msg(const char* fmt, ...)
{
    publish_drop_message();  // an older refusal noted off this thread
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_last_msg, sizeof g_last_msg, fmt, ap);
    va_end(ap);
}

namespace {

char s_cache_dir[512];
char s_game_id[64];
uint32_t s_config_hash;
// Entries 0 to s_cache_idx_count - 1 are live. A position is not a lasting handle:
// cache_index_remove moves the last entry into the gap it makes.
CacheEntry s_cache_idx[kCacheIdxCap];
int s_cache_idx_count;
// Holds the paths of duplicate pairs as well as of registered libraries. It grows until shutdown,
// and its size doubles as the version number that cache_entry_loaded checks its remembered answer
// against.
std::vector<std::string> s_loaded_paths;
// Number of libraries that registered functions, and also the next free position in s_dll_flush.
int s_ndlls;
OverlayFlushFn s_dll_flush[kMaxLibs];
OverlayCallbacks s_cb;
// func_ exports of loaded libraries that no manifest function names.
uint32_t s_no_manifest;
// Microseconds spent in load_overlay_library. Refused loads and duplicates are timed too, so the
// total is not the cost of successful loads alone.
uint64_t s_load_total_us, s_load_max_us, s_load_last_us;
uint64_t s_rescans;
int s_frozen;
// The library/manifest pairs loaded whole: a second file with an identical
// pair (same tier, provenance, id and manifest) adds nothing and is not
// registered again.
struct LoadedPair {
    int tier, provenance;
    uint64_t id;
    std::vector<ManFn> fns;
};
std::vector<LoadedPair> s_pairs;
uint64_t s_pair_aliases;

// A guest call out of native code, told to the interpreter's cross-call
// probe on its way in and out.
void cb_dispatch_call(CPUState* cpu, uint32_t addr, uint32_t ra)
{
    dirty_ram_xprobe_call_note(cpu, addr, ra, 0);
    // Saved and put back rather than set to a fixed value, because dispatches nest: guest code run
    // by the inner call may come through here again, and the outer phase has to survive that.
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, addr, ra);
    g_exec_phase = saved;
    dirty_ram_xprobe_call_note(cpu, addr, ra, 1);
}
void cb_rfe() { psx_rfe_mark_escape(nullptr); }
void cb_unknown(CPUState* cpu, uint32_t addr, uint32_t from) { psx_unknown_dispatch(cpu, addr, from); }

// A callback that may reach past the clock and the i-cache tags, counted
// on its way in (g_overlay_cb_outs), with any counts held across the
// native call put in place first.
template <auto F>
struct Out;
template <typename R, typename... A, R (*F)(A...)>
struct Out<F> {
    // R and A are deduced from the function itself, so the wrapper has exactly its signature and
    // fits the same typed slot. The counts are settled before F runs; doing it afterwards would
    // let F work from a clock that is behind.
    static R fn(A... a)
    {
        ++g_overlay_cb_outs;
        psx_held_counts_settle();
        return F(a...);
    }
};

// Erases the signature for table members declared as plain void pointers. The compiler can no
// longer check such a slot, so a change to one of these functions' parameters has to be matched by
// hand in the code that calls through it.
template <typename F>
void* slot(F* f)
{
    return reinterpret_cast<void*>(f);
}

// Slots 7 (no call log) and 63 (no observation view) stay null.
void init_callbacks()
{
    // Cleared first, so a slot with no assignment below reads as null and not as a leftover from
    // an earlier fill.
    OverlayCallbacks& c = s_cb;
    std::memset(&c, 0, sizeof c);
    c.dispatch_call = Out<cb_dispatch_call>::fn;
    c.check_interrupts = Out<overlay_ci_wrapper>::fn;
    c.check_interrupts_at = Out<overlay_ci_at_wrapper>::fn;
    // Bound directly, without Out: it stays within the clock, so it neither counts as a way out
    // nor needs the held counts settled. The mult latency queries and the instruction count below
    // are bound directly as well.
    c.cpu_charge = psx_cpu_charge;
    c.gte_execute = Out<gte_execute>::fn;
    c.psx_syscall = Out<psx_syscall>::fn;
    c.psx_unknown_dispatch = Out<cb_unknown>::fn;
    c.psx_restore_state_escape = Out<psx_restore_state_escape>::fn;
    // These three slots hold addresses, not values, so native code sees the live bail state each
    // time it reads through them.
    c.call_bail_flag = &g_psx_call_bail;
    c.bail_first = &g_psx_bail_first;
    c.bail_resolved = &g_psx_bail_resolved;
    c.psx_native_bad_entry = Out<psx_native_bad_entry>::fn;
    c.cyc_load_word = Out<psx_cyc_load_word_slow>::fn;
    c.cyc_load_half = Out<psx_cyc_load_half_slow>::fn;
    c.cyc_load_byte = Out<psx_cyc_load_byte>::fn;
    c.cyc_lwc2_read = Out<psx_cyc_lwc2_read>::fn;
    c.icache_fetch = psx_icache_fetch;  // called for every line a translated function runs through
    c.muldiv_set = Out<psx_muldiv_set>::fn;
    c.muldiv_stall = Out<psx_muldiv_stall>::fn;
    c.mult_latency_s = psx_mult_latency_s;
    c.mult_latency_u = psx_mult_latency_u;
    c.gte_stall = Out<psx_gte_stall>::fn;
    c.gte_read = Out<psx_gte_read>::fn;
    c.slice_block = Out<psx_slice_block_impl>::fn;
    c.gte_read_data = Out<gte_read_data>::fn;
    c.gte_read_ctrl = Out<gte_read_ctrl>::fn;
    c.gte_write_data = Out<gte_write_data>::fn;
    c.gte_write_ctrl = Out<gte_write_ctrl>::fn;
    c.pgxp = &pgxp_hooks_table;
    c.ws_sprite_tag = reinterpret_cast<void*>(&psx_ws_sprite_tag);
    c.rfe_mark_escape = Out<cb_rfe>::fn;
    c.game_text_native_ok = Out<psx_game_text_native_ok>::fn;
    c.mod_function_entry = Out<psx_mod_function_entry>::fn;
    c.last_store_pc = &g_debug_last_store_pc;
    c.mod_try_function_replacement = Out<psx_mod_try_function_replacement>::fn;
    c.bus_read_word = Out<psx_read_word>::fn;
    c.bus_read_half = Out<psx_read_half>::fn;
    c.bus_read_byte = Out<psx_read_byte>::fn;
    c.bus_write_word = Out<psx_write_word>::fn;
    c.bus_write_half = Out<psx_write_half>::fn;
    c.bus_write_byte = Out<psx_write_byte>::fn;
    c.bus_callback_widths = &psx_hr_bus_callbacks[0][0];
    c.direct_memory = psx_direct_memory_host_view();
    c.ld_delay_stage = Out<dirty_ram_ld_delay_stage>::fn;
    c.ld_delay_begin = Out<dirty_ram_ld_delay_begin>::fn;
    c.ld_delay_end = Out<dirty_ram_ld_delay_end>::fn;
    c.native_instruction_count_add = psx_native_instruction_count_add;
    // The widescreen, precision and immediate queries read their own
    // tables and the display's registers, nothing of the clock or the
    // devices; the mod hooks may reach anything.
    c.ws_backdrop_x = slot(psx_ws_backdrop_x);
    c.ws_x_margin = slot(psx_ws_x_margin);
    c.ws_backdrop_value = slot(psx_ws_backdrop_value);
    c.ws_player_x_bound = slot(psx_ws_player_x_bound);
    c.gte_precision_store_word = slot(gte_precision_store_word);
    c.ws_depth_bound = slot(psx_ws_depth_bound);
    c.ws_plane_nx = slot(psx_ws_plane_nx);
    c.ws_xclip_bound = slot(psx_ws_xclip_bound);
    c.ws_cull_keep_result = slot(psx_ws_cull_keep_result);
    c.ws_aspect_cone_result = slot(psx_ws_aspect_cone_result);
    c.ws_angle_widen = slot(psx_ws_angle_widen);
    c.ws_screen_x_bound = slot(psx_ws_screen_x_bound);
    c.ws_masked_reject = slot(psx_ws_masked_reject);
    c.ws_nclip_branch = slot(psx_ws_nclip_branch);
    c.ws_cull_scale = slot(psx_ws_cull_scale);
    c.nclip_exact_sign = slot(gte_nclip_exact_sign);
    c.mod_instruction = slot(Out<psx_mod_instruction>::fn);
    c.mod_memory_address = slot(Out<psx_mod_memory_address>::fn);
    c.mod_immediate_select = slot(psx_mod_immediate_select);
}

// Looks at the first character alone: unset, empty and "0" are off, "1" and "yes" are on, and so
// is "off". A value such as "01" is off.
bool env_flag(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

uint64_t now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000ull + (uint64_t)ts.tv_nsec / 1000;
}

bool path_loaded(const char* path)
{
    for (const std::string& p : s_loaded_paths)
        if (cache_path_equal(p.c_str(), path))
            return true;
    return false;
}

}  // namespace

// Turns "a/x.so" into "a/x.ranges" when the library extension is ".so". A name without the
// extension is copied unchanged, so the caller then gets the library's own path back.
void manifest_path_of(const char* lib, char* out, size_t cap)
{
    std::snprintf(out, cap, "%s", lib);
    const size_t n = std::strlen(out), e = std::strlen(overlay_loader_lib_ext());
    // The 8 is the seven characters of ".ranges" plus the terminator. For "a/x.so" the stem is 3
    // long, so cap must exceed 11 for the copy to happen.
    if (n >= e && std::strcmp(out + n - e, overlay_loader_lib_ext()) == 0 && n - e + 8 < cap)
        std::strcpy(out + n - e, ".ranges");
}

// No range check: i must lie below cache_index_size(). The reference names a position in the
// table, so after a removal it may show a different library.
CacheEntry& cache_entry(int i) { return s_cache_idx[i]; }

// Comparing the path with the whole loaded list is done again only when the list's length has
// changed. An answer found with 5 loaded paths is reused until a sixth is added, which makes the
// numbers differ and forces a new search.
int cache_entry_loaded(CacheEntry& e)
{
    const int n = (int)s_loaded_paths.size();
    if (e.loaded_check_count != n) {
        e.loaded_check_result = path_loaded(e.path) ? 1 : 0;
        e.loaded_check_count = n;
    }
    return e.loaded_check_result;
}

namespace {

// The file's time and size as the scan records them; zeros when it is gone.
void file_stamp(const char* path, uint64_t* mtime, uint64_t* size)
{
    struct stat st;
    // lstat stamps a symbolic link itself and not its target. The time is kept in nanoseconds, so
    // 5 s and 20 ns become 5000000020, and two writes within one second can still be told apart.
    if (lstat(path, &st) != 0) {
        *mtime = *size = 0;
        return;
    }
    *mtime = (uint64_t)st.st_mtim.tv_sec * 1000000000ull + (uint64_t)st.st_mtim.tv_nsec;
    *size = (uint64_t)st.st_size;
}

}  // namespace

// Stamps the file as it stands at the failure, not as the scan saw it. cache_entry_failed compares
// against this stamp to decide whether another try is worthwhile.
void cache_entry_mark_failed(CacheEntry& e)
{
    e.load_failed = 1;
    file_stamp(e.path, &e.mtime, &e.size);
}

// Costs an lstat only for entries marked as failed. If either the time or the size differs, the
// mark is dropped and the new stamp kept, so the caller may try again. A file that has vanished
// stamps as zeros, which also differs from its earlier stamp.
int cache_entry_failed(CacheEntry& e)
{
    if (!e.load_failed)
        return 0;
    // A publisher may have been writing it when it failed.
    uint64_t mtime = 0, size = 0;
    file_stamp(e.path, &mtime, &size);
    if (mtime == e.mtime && size == e.size)
        return 1;
    e.load_failed = 0;
    e.mtime = mtime;
    e.size = size;
    return 0;
}

namespace {

int cache_find(const char* path)
{
    for (int i = 0; i < s_cache_idx_count; ++i)
        if (cache_path_equal(s_cache_idx[i].path, path))
            return i;
    return -1;
}

// A BIOS-resident shard carries a marker file beside it: the library's
// name with ".resident" for its extension, whose first 255 bytes name it.
bool resident_marker(const char* lib)
{
    char path[800];
    std::snprintf(path, sizeof path, "%s", lib);
    const size_t n = std::strlen(path), e = std::strlen(overlay_loader_lib_ext());
    // ".resident" needs 9 characters and a terminator, hence the 10. A stem that leaves exactly
    // that much room is still accepted.
    if (n < e || std::strcmp(path + n - e, overlay_loader_lib_ext()) != 0 || n - e + 10 > sizeof path)
        return false;
    std::strcpy(path + n - e, ".resident");
    // It decides what is mapped before the guest asks: trusted as the library is.
    uint64_t size = 0;
    HostUserFile got_file = HostUserFile::Missing;
    std::string why;
    const int fd = host_user_file_open_private(path, 1u << 20, &size, &got_file, why);
    if (fd < 0) {
        // Most callers' libraries simply may have no marker, so a missing one is passed over
        // silently; a marker that exists but is refused leaves its reason in the message.
        if (got_file == HostUserFile::Refused)
            msg("%s -- not taken as a BIOS-resident marker", why.c_str());
        return false;
    }
    char buf[256];
    // One byte of the buffer is kept back for the terminator. An empty file and a failed read both
    // end as "not resident".
    const ssize_t got = read(fd, buf, 255);
    close(fd);
    if (got <= 0)
        return false;
    buf[got] = 0;
    static const char kMark[] = "tarnwheel bios resident shard v1";
    // memmem searches the bytes actually read, so a zero byte ahead of the mark does not end the
    // search as strstr would. The mark's own terminator is left out of the length.
    return memmem(buf, (size_t)got, kMark, sizeof kMark - 1) != nullptr;
}

struct ScanCtx {
    uint32_t seg;
    int tier;
    // Borrowed from the scanning loop's stack buffer, so the context must not outlive the scan
    // call it was made for.
    const char* dir;
};

int scan_visit(const PsxOverlayCacheFile* f, void* opaque)
{
    // Returns 1 when the index is full and 0 in the other cases, refused files included, so one
    // bad file does not hide the ones after it.
    const ScanCtx* ctx = (const ScanCtx*)opaque;
    if (f->refused) {
        // Never indexed, so never loaded: this is the one place to say why.
        msg("overlay cache %s", f->refused);
        return 0;
    }
    if (s_cache_idx_count >= kCacheIdxCap) {
        msg("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will run interpreted. "
            "Raise CACHE_IDX_CAP.",
            kCacheIdxCap, ctx->dir);
        return 1;
    }
    // Looking the path up before appending keeps one entry per library over repeated scans. A
    // known file keeps its position and its other state; only the failure mark and the stamp are
    // touched, and only when the file has changed.
    const int at = cache_find(f->path);
    if (at >= 0) {
        CacheEntry& e = s_cache_idx[at];
        // A file that changed may now load: its earlier failure is not final.
        if (e.mtime != f->mtime || e.size != f->size) {
            e.load_failed = 0;
            e.mtime = f->mtime;
            e.size = f->size;
        }
        return 0;
    }
    CacheEntry& e = s_cache_idx[s_cache_idx_count++];
    std::memset(&e, 0, sizeof e);
    e.region_start = f->region_start;
    e.logical_crc = f->content_crc;
    e.seg = ctx->seg;
    e.mtime = f->mtime;
    e.size = f->size;
    e.tier = (uint8_t)ctx->tier;
    // Matches no possible list length, so the first question to cache_entry_loaded does a real
    // search.
    e.loaded_check_count = -1;
    std::snprintf(e.path, sizeof e.path, "%s", f->path);
    return 0;
}

bool tier_dir(char* out, size_t cap, const char* tier)
{
    // Gives root/game/tier/arch/cg18_HASH_gcCONFIG_f0, with both hashes as eight hex digits.
    // snprintf returns the length it wanted, so a result equal to cap already means a cut name,
    // and the tier is skipped rather than read from the wrong folder.
    return std::snprintf(out, cap, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", s_cache_dir, s_game_id, tier,
                         overlay_loader_arch_abi(), 18, overlay_loader_codegen_hash(), s_config_hash, 0u) <
           (int)cap;
}

// An empty cache beside libraries built under another code-generator or
// configuration hash: the compiler writes where this build never reads.
void note_other_cache_tags()
{
    char expected[64];
    // Must be spelled exactly like the last folder name in tier_dir. If the two drifted apart,
    // this build's own folder would be reported as a foreign one.
    std::snprintf(expected, sizeof expected, "cg%d_%08x_gc%08x_f%u", 18, overlay_loader_codegen_hash(), s_config_hash,
                  0u);
    for (const char* tier : {"gcc", "tcc"}) {
        char platform[700], found[256];
        if (std::snprintf(platform, sizeof platform, "%s/%s/%s/%s", s_cache_dir, s_game_id, tier,
                          overlay_loader_arch_abi()) >= (int)sizeof platform)
            continue;
        if (psx_overlay_posix_find_other_cache_tag(platform, expected, found, sizeof found) > 0)
            msg("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays "
                "run INTERPRETED (slow). Fix overlay_autocompile_cmd's --durureiler/--runtime-include to match THIS "
                "build's framework.",
                tier, expected, tier, found);
    }
}

// Every folder from the cache root down to dir must be trusted.
bool chain_trusted(const char* dir)
{
    char why[256];
    std::string p = dir;
    const size_t root = std::strlen(s_cache_dir);
    // Climbs from the leaf to the root. With root "/c" and dir "/c/g/gcc/x/t" it checks
    // "/c/g/gcc/x/t", "/c/g/gcc/x", "/c/g/gcc", "/c/g" and then "/c". The length test comes after
    // the trust test, so the root itself is checked before true is returned.
    for (;;) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            return false;  // not there: nothing to scan, nothing to say
        if (!psx_overlay_posix_path_trusted(p.c_str(), 1, why, sizeof why)) {
            msg("overlay cache %s", why);
            return false;
        }
        if (p.size() <= root)
            return true;
        const size_t cut = p.find_last_of('/');
        if (cut == std::string::npos || cut < root)
            return true;
        p.resize(cut);
    }
}

bool same_manifest(const std::vector<ManFn>& a, const ManFn* b, int n)
{
    // Position by position, so the same functions in another order count as a different manifest
    // and the library is registered separately.
    if ((int)a.size() != n)
        return false;
    for (int k = 0; k < n; ++k) {
        const ManFn &x = a[(size_t)k], &y = b[k];
        if (x.entry != y.entry || x.crc != y.crc || x.has_crc != y.has_crc || x.n != y.n)
            return false;
        // Ranges are compared by physical address: 0x80010000 and 0x00010000 both mask to
        // 0x00010000 and match. The entry above is compared in full, so the same function linked
        // for another segment does not.
        for (int r = 0; r < x.n; ++r)
            if ((x.lo[r] & 0x1FFFFFFFu) != (y.lo[r] & 0x1FFFFFFFu) || x.len[r] != y.len[r])
                return false;
    }
    return true;
}

bool loaded_pair_find(int tier, const LibraryImage& img)
{
    // Without a pair id, or with ambiguous provenance, nothing ties the library to its manifest
    // strongly enough, so it is never taken for a duplicate. An equal id is not enough either: the
    // manifests must agree in full.
    if (!img.has_pair || img.provenance == MANIFEST_PROVENANCE_AMBIGUOUS)
        return false;
    for (const LoadedPair& p : s_pairs)
        if (p.tier == tier && p.provenance == img.provenance && p.id == img.pair && same_manifest(p.fns, img.fns, img.n))
            return true;
    return false;
}

void loaded_pair_commit(int tier, const LibraryImage& img)
{
    // Past 4096 pairs new ones are simply not remembered; a later copy of such a pair is then
    // registered like an ordinary library. The function list is copied because the image frees its
    // own.
    if (!img.has_pair || img.provenance == MANIFEST_PROVENANCE_AMBIGUOUS || s_pairs.size() >= 4096 ||
        loaded_pair_find(tier, img))
        return;
    s_pairs.push_back(LoadedPair{tier, img.provenance, img.pair, std::vector<ManFn>(img.fns, img.fns + img.n)});
}

void note_export(const char* name, void* opaque) { ((std::vector<std::string>*)opaque)->emplace_back(name); }

}  // namespace

uint64_t pair_alias_count() { return s_pair_aliases; }

// Empties the image but does not free the structure itself. Null is accepted, and a second call
// finds nothing left to release. An owner that wants the library to stay mapped sets handle to
// null first.
void library_image_release(LibraryImage* img)
{
    if (!img)
        return;
    if (img->handle)
        psx_overlay_posix_library_close(img->handle);
    std::free(img->fns);
    img->handle = nullptr;
    img->fns = nullptr;
    img->n = 0;
    img->exports.clear();
}

// On success returns an open descriptor of the checked file, which the caller must close or hand
// to library_map, and leaves the manifest functions and exports in img. On failure returns -1 with
// the reason in why and img emptied. The image must own no function list on entry, since fns is
// overwritten. Nothing is mapped here.
int library_check(const char* path, LibraryImage* img, char* why, size_t why_size)
{
    char man[800];
    manifest_path_of(path, man, sizeof man);
    img->n = img->has_pair = 0;
    img->pair = 0;
    uint32_t seg = 0;
    char man_why[400];
    img->fns = parse_manifest(man, &img->n, &img->pair, &img->has_pair, &img->provenance, &seg, man_why,
                              sizeof man_why);
    // Shared way out for the refusals below. It takes -1 while no file is open yet; the handle is
    // left alone because nothing has been mapped.
    const auto refuse = [&](int fd) {
        if (fd >= 0)
            close(fd);
        std::free(img->fns);
        img->fns = nullptr;
        img->n = 0;
        img->exports.clear();
        return -1;
    };
    if (!img->fns || img->n == 0) {
        // The line tools look for, then the parser's reason on its own.
        std::snprintf(why, why_size, "no/empty manifest %s — DLL left to interpreter%s%s", man, man_why[0] ? "\n" : "",
                      man_why);
        return refuse(-1);
    }
    const uint32_t dir_seg = overlay_dir_segment(path);
    // The scan gives a library the segment of its folder, so a manifest that claims another one
    // would describe functions at addresses the index does not expect.
    if (seg != dir_seg) {
        std::snprintf(why, why_size, "manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                      man, seg, dir_seg);
        return refuse(-1);
    }
    char reason[256] = {};
    const int fd = psx_overlay_posix_library_check_open(path, reason, sizeof reason);
    if (fd < 0) {
        std::snprintf(why, why_size, "LoadLibrary(%s) failed: %s", path, reason);
        return refuse(-1);
    }
    // The exports, read from the file before anything of it runs.
    img->exports.clear();
    if (psx_overlay_posix_elf_exports(fd, note_export, &img->exports, reason, sizeof reason) < 0) {
        std::snprintf(why, why_size, "LoadLibrary(%s) failed: %s", path, reason);
        return refuse(fd);
    }
    if (psx_overlay_posix_elf_has_dynsym(fd) == 0) {
        std::snprintf(why, why_size, "no export dir in %s", path);
        return refuse(fd);
    }
    // Looked up once per manifest function: a set, not a walk of the list.
    std::unordered_set<std::string_view> names(img->exports.begin(), img->exports.end());
    auto exported = [&](const char* name) { return names.count(name) != 0; };
    char missing[32] = {};
    if (!exported("overlay_abi")) {
        // The dll version is printed as 0 because the file has no version export to ask.
        std::snprintf(why, why_size, "ABI/flavor mismatch: dll=0x%X runtime=0x%X — rejecting without pathname deletion: %s",
                      0, OVERLAY_ABI_VERSION, path);
        return refuse(fd);
    }
    // The export has to be present exactly when the manifest carries an id; either one alone is
    // refused. The values are compared after mapping, since reading the library's id means calling
    // it.
    if (exported("overlay_pair_id") != (img->has_pair != 0)) {
        std::snprintf(why, why_size,
                      "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                      path);
        return refuse(fd);
    }
    if (!exported("overlay_init")) {
        std::snprintf(why, why_size, "no overlay_init in %s", path);
        return refuse(fd);
    }
    // An entry of 0x80012340 needs the export func_80012340, with hex letters in upper case. One
    // missing name refuses the whole library, so a half-written or mismatched file never supplies
    // part of its functions.
    for (int k = 0; k < img->n; ++k) {
        std::snprintf(missing, sizeof missing, "func_%08X", img->fns[k].entry);
        if (!exported(missing)) {
            std::snprintf(why, why_size, "manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path,
                          missing);
            return refuse(fd);
        }
    }
    if (!exported("overlay_flush_cycles")) {
        std::snprintf(why, why_size, "no ABI-v11 cycle flush export in %s", path);
        return refuse(fd);
    }
    return fd;
}

// Takes over fd whatever happens, and empties img on failure, so after a 0 the caller has nothing
// to clean up. Mapping from the descriptor means that a file swapped in at the same path after the
// check is not the one that gets mapped.
int library_map(int fd, const char* path, LibraryImage* img, char* why, size_t why_size)
{
    char reason[256] = {};
    img->handle = psx_overlay_posix_library_open_fd(fd, path, reason, sizeof reason);
    // A finished mapping does not need the descriptor, so it is closed on both outcomes. Callers
    // must not close it again.
    close(fd);
    if (!img->handle) {
        std::snprintf(why, why_size, "LoadLibrary(%s) failed: %s", path, reason);
        std::free(img->fns);
        img->fns = nullptr;
        img->n = 0;
        img->exports.clear();
        return 0;
    }
    return 1;
}

namespace {

// Registers the library at path (checked and mapped here, or already by the
// publication when pre is given; pre is consumed); returns the registered
// count (0 on refusal, with the reason in the last message).
int load_overlay_library(const char* path, int cache_idx, LibraryImage* pre)
{
    // Checked first, before any file is opened. Duplicate pairs fill this list too, so it can run
    // out before the candidate table does.
    if (s_loaded_paths.size() >= 4096) {
        msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
            4096, path);
        library_image_release(pre);
        return 0;
    }
    // Both ways in continue on the same pointer: a prepared image is already mapped and leaves fd
    // at -1, while a local one is checked now and mapped further down.
    LibraryImage own;
    LibraryImage* img = pre ? pre : &own;
    char why[512];
    int fd = -1;
    if (!pre && (fd = library_check(path, img, why, sizeof why)) < 0) {
        msg("%s", why);
        return 0;
    }
    const int n = img->n;
    const int tier = cache_idx >= 0 ? s_cache_idx[cache_idx].tier : overlay_path_tier(path);
    // Settled before the capacity tests, because a duplicate takes no candidate slots and can be
    // accepted even when the table is full.
    const bool duplicate = loaded_pair_find(tier, *img);
    const auto refuse = [&]() {
        if (fd >= 0)
            close(fd);
        library_image_release(img);
        return 0;
    };
    // Room is tested before library_map, so a library checked here that would not fit is never
    // mapped. With 10 slots free and 12 manifest functions the whole library is turned away and 12
    // is added to the overflow count; it is not loaded in part.
    if (!duplicate && cache_idx >= 0) {
        CacheEntry& e = s_cache_idx[cache_idx];
        // Set by an earlier shortfall. Stopping here keeps repeated attempts from adding the same
        // functions to the overflow count again.
        if (e.capacity_suppressed) {
            msg("%s stays interpreted: the candidate table could not hold it", path);
            return refuse();
        }
        const int free_slots = kCandCap - cand_count();
        const bool full = free_slots <= 0;
        int count = n;
        if (full)
            count = std::max(1, e.indexed_func_count > 0 ? e.indexed_func_count : n);
        if (full || n > free_slots) {
            e.capacity_suppressed = 1;
            cand_overflow_add((uint64_t)count);
            // Its early mapping is of no use now; a full table makes all of them so.
            if (full)
                overlay_image_warm_drop_all_once();
            overlay_image_warm_drop(cache_idx);
            msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
                "coverage is falling back to the interpreter",
                kCandCap, path, count, free_slots);
            return refuse();
        }
    } else if (!duplicate && cand_count() + n > kCandCap) {
        // A path outside the index has no entry to carry the suppressed mark, so each further
        // attempt is tested and counted anew.
        cand_overflow_add((uint64_t)n);
        msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native coverage "
            "is falling back to the interpreter",
            kCandCap, path, n);
        return refuse();
    }
    // No refuse() on this path: library_map has already closed the descriptor and emptied the
    // image.
    if (!pre && !library_map(fd, path, img, why, sizeof why)) {
        msg("%s", why);
        return 0;
    }
    void* h = img->handle;
    ManFn* fns = img->fns;
    auto sym = [&](const char* name) { return psx_overlay_posix_library_symbol(h, name); };
    // The version is asked for before overlay_init is called, so a library built for another
    // version never receives the callback table.
    int (*abi)(void) = (int (*)(void))sym("overlay_abi");
    const int v = abi ? abi() : 0;
    int registered = 0;
    if (v != OVERLAY_ABI_VERSION) {
        msg("ABI/flavor mismatch: dll=0x%X runtime=0x%X — rejecting without pathname deletion: %s", (unsigned)v,
            OVERLAY_ABI_VERSION, path);
    } else if (img->has_pair &&
               (!sym("overlay_pair_id") || ((uint64_t(*)(void))sym("overlay_pair_id"))() != img->pair)) {
        msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)", path);
    } else if (duplicate) {
        // Accepted only after the mapped library has confirmed its pair id. The mapping is then
        // dropped, as the functions registered earlier serve both files. The -1 tells load_one to
        // remember the path without counting a new library.
        ++s_pair_aliases;
        msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        library_image_release(img);
        return -1;
    } else if (s_ndlls >= kMaxLibs) {
        msg("overlay DLL owner table full for %s", path);
    } else if (!sym("overlay_init")) {
        // Exported, yet no code: an absolute symbol of value 0 passes the export walk.
        msg("overlay_init in %s resolves to null -- rejecting whole DLL", path);
    } else {
        void (*init)(const OverlayCallbacks*) = (void (*)(const OverlayCallbacks*))sym("overlay_init");
        // Callbacks and flush function are in place before the first cand_register, because a
        // registered function may be entered and will then need both.
        init(&s_cb);
        // The slot is taken provisionally. s_ndlls moves on only if something registers; otherwise
        // the slot is cleared again and the next library gets the same number.
        const int dll = s_ndlls;
        DispatchCounters before;
        dispatch_counters(&before);
        set_dll_flush(dll, (OverlayFlushFn)sym("overlay_flush_cycles"));
        // The manifest's functions with ranges by entry, for the walk below.
        std::unordered_map<uint32_t, std::vector<int>> by_entry;
        // Several manifest functions may share an entry with different ranges, so each address
        // maps to a list and the one export is registered once per variant. A function without
        // ranges is left out, which keeps the registered count below n and the pair from being
        // remembered.
        for (int k = 0; k < n; ++k)
            if (fns[k].n > 0)
                by_entry[fns[k].entry].push_back(k);
        for (const std::string& name : img->exports) {
            // "func_" and eight hex digits make 13 characters; other exports, such as
            // overlay_init, are passed over.
            if (name.size() != 13 || name.compare(0, 5, "func_") != 0)
                continue;
            uint32_t addr = 0;
            bool hex = true;
            for (int k = 5; k < 13; ++k) {
                const char c = name[k];
                const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (d < 0)
                    hex = false;
                // Builds the address digit by digit, so "func_80012340" gives 0x80012340. A bad
                // character adds a meaningless digit, but hex is false by then and the name is
                // dropped.
                addr = addr << 4 | (uint32_t)(d & 15);
            }
            if (!hex || addr == 0)
                continue;
            // Looked up by the full address, segment bits included. Registration below uses the
            // physical one, so 0x80012340 is filed under 0x00012340.
            const auto at = by_entry.find(addr);
            if (at == by_entry.end()) {
                ++s_no_manifest;
                continue;
            }
            for (const int k : at->second)
                if (cand_register(addr & 0x1FFFFFFFu, (OverlayFn)sym(name.c_str()), &fns[k], dll, tier))
                    ++registered;
        }
        // A pair is remembered only when it registered whole. Otherwise a second copy would be
        // waved through as a duplicate although some of its functions are not in the table.
        if (registered == n)
            loaded_pair_commit(tier, *img);
        DispatchCounters after;
        dispatch_counters(&after);
        if (after.cand_overflow > before.cand_overflow)
            msg("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling "
                "back to the interpreter. Raise CAND_CAP.",
                kCandCap, path, registered, (unsigned long long)(after.cand_overflow - before.cand_overflow));
        else
            msg("loaded %s -> %d candidates (%u no-manifest)", path, registered, s_no_manifest);
        if (registered)
            ++s_ndlls;
        else
            set_dll_flush(dll, nullptr);
    }
    // With the handle cleared, the release below frees the manifest list and export names but
    // leaves the code mapped for the candidates that point into it. When nothing registered, the
    // same call unmaps the library.
    if (registered)
        img->handle = nullptr;  // the library stays mapped for the run
    library_image_release(img);
    return registered;
}

}  // namespace

void set_dll_flush(int dll, OverlayFlushFn fn)
{
    if (dll >= 0 && dll < kMaxLibs)
        s_dll_flush[dll] = fn;
}

int path_is_loaded(const char* path) { return path && path_loaded(path) ? 1 : 0; }
const char* cache_dir() { return s_cache_dir; }
const char* game_id() { return s_game_id; }
int cache_index_size() { return s_cache_idx_count; }
// The pointer leads into the index entry itself, so copy the text before anything can remove or
// move entries. Positions out of range give null here and neutral values in the neighbouring
// queries.
const char* cache_index_path(int i) { return i >= 0 && i < s_cache_idx_count ? s_cache_idx[i].path : nullptr; }
// Regions with the top bit set come back negative: 0x80010000 reads as -2147418112. Test for -1
// and not for less than zero, and cast back to unsigned to get the address.
int cache_index_region(int i) { return i >= 0 && i < s_cache_idx_count ? (int)s_cache_idx[i].region_start : -1; }
int cache_index_functions(int i) { return i >= 0 && i < s_cache_idx_count ? s_cache_idx[i].func_count : 0; }
int cache_index_capacity_suppressed(int i)
{
    return i >= 0 && i < s_cache_idx_count ? s_cache_idx[i].capacity_suppressed : 0;
}
int cache_index_suppressed_count()
{
    int n = 0;
    for (int i = 0; i < s_cache_idx_count; ++i)
        n += s_cache_idx[i].capacity_suppressed ? 1 : 0;
    return n;
}
// Fills the gap with the last entry instead of shifting the rest. Removing position 1 of 5 moves
// entry 4 to position 1, so saved positions go stale and a loop that removes while counting
// upwards has to look at the same position again. An unknown path is ignored.
void cache_index_remove(const char* path)
{
    const int i = cache_find(path);
    if (i < 0)
        return;
    const int last = --s_cache_idx_count;
    // The warm-up keys its images by position: neither position's image
    // belongs to the entry there now.
    overlay_image_warm_drop(i);
    if (last != i) {
        overlay_image_warm_drop(last);
        s_cache_idx[i] = s_cache_idx[last];
    }
}
uint32_t no_manifest_count() { return s_no_manifest; }
int loaded_path_count() { return (int)s_loaded_paths.size(); }
// Good until the list next changes: adding a path may move the strings, and shutdown destroys
// them.
const char* loaded_path_at(int i)
{
    return i >= 0 && i < (int)s_loaded_paths.size() ? s_loaded_paths[(size_t)i].c_str() : nullptr;
}

OverlayFlushFn dll_flush(int dll) { return dll >= 0 && dll < kMaxLibs ? s_dll_flush[dll] : nullptr; }

}  // namespace ovl

using namespace ovl;

extern "C" {

int g_psx_cps_mode;
// Copy of g_any with C linkage, refreshed by a successful load and by a scan.
int g_overlay_loader_any;

// load_one_dll without its host span.
static int load_one(const char* path, LibraryImage* pre)
{
    // The prepared image has been handed over, so each early return releases it; otherwise a
    // library loaded twice would leave its second mapping behind. 0 means that nothing was loaded,
    // not necessarily that something is wrong.
    if (!path || path_loaded(path)) {
        library_image_release(pre);
        return 0;
    }
    if (session_sealed()) {
        msg("%s not loaded: the session runs every overlay interpreted", path);
        library_image_release(pre);
        return 0;
    }
    // -1 for a library the index does not hold. It can still load; its tier is then worked out
    // from the path.
    const int ci = cache_find(path);
    const uint64_t t0 = now_us();
    const int r = load_overlay_library(path, ci, pre);
    const uint64_t us = now_us() - t0;
    s_load_last_us = us;
    s_load_total_us += us;
    if (us > s_load_max_us)
        s_load_max_us = us;
    // A failed load (0) is left out of the list so it can be tried again later. Adding the path
    // also lengthens the list, which makes the remembered answers in cache_entry_loaded expire.
    if (r != 0) {
        // A duplicate pair counts as loaded (not tried again), not as a library.
        lazy_invalidate_loader();
        s_loaded_paths.emplace_back(path);
    }
    if (r > 0)
        g_overlay_loader_any = g_any = 1;
    return r;
}

// Takes over the contents of prepared, which must be a LibraryImage or null. Returns the number of
// functions registered, 0 when nothing was loaded and -1 for a duplicate; the span records a
// duplicate as 0.
int load_one_dll(const char* path, void* prepared)
{
    const uint64_t t0 = host_span_begin();
    const int r = load_one(path, (LibraryImage*)prepared);
    host_span_end(HSPAN_DLL_REGISTER, t0, (unsigned)(r > 0 ? r : 0));
    return r;
}

void scan_cache_dir(void)
{
    // gcc libraries are indexed ahead of tcc ones. A tier whose folder is missing, not trusted or
    // too long to name is skipped without affecting the other.
    for (const char* tier : {"gcc", "tcc"}) {
        char dir[700];
        if (!tier_dir(dir, sizeof dir, tier) || !chain_trusted(dir))
            continue;
        const int t = tier[0] == 'g' ? CACHE_TIER_GCC : CACHE_TIER_TCC;
        const struct {
            const char* sub;
            // A library's segment comes from where it lies: the tier folder itself means
            // 0x80000000, and the two subfolders mean the other segments.
            uint32_t seg;
        } segs[] = {{"", 0x80000000u}, {"/seg-kuseg", 0x00000000u}, {"/seg-kseg1", 0xA0000000u}};
        for (const auto& s : segs) {
            char sd[768];
            std::snprintf(sd, sizeof sd, "%s%s", dir, s.sub);
            struct stat st;
            if (lstat(sd, &st) != 0)
                continue;
            ScanCtx ctx{s.seg, t, sd};
            char why[256];
            if (psx_overlay_posix_scan_cache_dir(sd, scan_visit, &ctx, why, sizeof why) < 0)
                msg("overlay cache %s", why);
            else
                abi_preflight_sweep(sd);
        }
    }
    // Worked out afresh for every entry on each scan, so a marker added or deleted beside a known
    // library takes effect at the next rescan.
    for (int i = 0; i < s_cache_idx_count; ++i)
        s_cache_idx[i].resident = resident_marker(s_cache_idx[i].path) ? 1 : 0;
    lazy_rebuild();
    g_overlay_loader_any = g_any;
    if (s_cache_idx_count == 0)
        note_other_cache_tags();
    // Unlike the messages, this listing goes straight to stderr.
    if (env_flag("PSX_OVERLAY_CACHE_INVENTORY")) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_idx_count,
                     overlay_loader_arch_abi());
        for (int i = 0; i < s_cache_idx_count; ++i) {
            const char* base = std::strrchr(s_cache_idx[i].path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, base ? base + 1 : s_cache_idx[i].path,
                         s_cache_idx[i].region_start, s_cache_idx[i].indexed_func_count,
                         s_cache_idx[i].resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
}

// Loads every BIOS-resident shard whose manifest functions were all
// indexed and that is not loaded yet (and admitted, while a replay's
// admission holds); the number of functions registered.
static int load_bios_resident_shards(void)
{
    int libs = 0, fns = 0;
    for (int i = 0; i < s_cache_idx_count; ++i) {
        CacheEntry& e = s_cache_idx[i];
        // A shard goes in early only when its whole manifest was indexed: with 12 of 14 functions
        // it is passed over here. The test that may touch the file system comes late, after the
        // flags that cost nothing.
        if (!e.resident || !e.manifest_ok || e.func_count < 1 || e.indexed_func_count != e.func_count ||
            cache_entry_loaded(e) || e.capacity_suppressed || cache_entry_failed(e) || !unit_admitted(e.path))
            continue;
        // The load gets its own copy of the path, so it does not depend on the index entry staying
        // put meanwhile.
        char path[768];
        std::snprintf(path, sizeof path, "%s", e.path);
        const int r = load_one_dll(path, nullptr);
        if (r > 0) {
            ++libs;
            fns += r;
        }
    }
    if (libs)
        msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libs, fns);
    return fns;
}

namespace {

// A whole number in automatic base (0x hex, leading 0 octal, else decimal).
bool env_number(const char* text, unsigned long long* out)
{
    // strtoull would accept a minus sign and wrap the value, turning "-1" into the largest number,
    // so signs are refused up front.
    if (!text || !*text || *text == '-' || *text == '+' || *text == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // errno catches a value too large for the type, and *end catches trailing text. "0x10" gives
    // 16 and "010" gives 8, while "12x" is refused.
    if (errno || end == text || *end)
        return false;
    *out = v;
    return true;
}

// A set, non-empty value that is a whole number up to max; otherwise, when
// set, a line saying it is not taken.
bool env_count(const char* name, unsigned long long max, unsigned long long* out)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return false;
    // out may already hold the oversized number when the limit test fails, so use it only when the
    // result is true.
    if (env_number(v, out) && *out <= max)
        return true;
    msg("%s='%.64s' is not a whole number up to %llu; ignored", name, v, max);
    return false;
}

void seed_native_block(const char* list)
{
    int n = 0;
    char word[32];
    // Each pass skips separators and then takes one word, so it always moves forward; trailing
    // separators give an empty word and end the loop. Words of 32 or more characters, zero, and
    // values beyond 32 bits are skipped without stopping the rest.
    for (const char* p = list; *p;) {
        while (*p == ' ' || *p == ',' || *p == '\t')
            ++p;
        size_t len = 0;
        while (p[len] && p[len] != ' ' && p[len] != ',' && p[len] != '\t')
            ++len;
        unsigned long long a = 0;
        if (len && len < sizeof word) {
            std::memcpy(word, p, len);
            word[len] = 0;
            if (env_number(word, &a) && a && a <= 0xFFFFFFFFull) {
                // Comparing the list length before and after counts real additions. An address
                // that leaves the length unchanged, or an add that returns 0xFFFFFFFF, is not
                // included in the total.
                const uint32_t before = (uint32_t)overlay_loader_native_block_list(nullptr, 0, nullptr);
                const uint32_t after = overlay_loader_native_block_add((uint32_t)a);
                n += after != 0xFFFFFFFFu && after > before;
            }
        }
        p += len;
    }
    msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", n, n == 1 ? "y" : "ies", list);
}

// The switches read once at initialisation, in this order; each one that
// takes effect leaves its line.
void read_switches()
{
    if (const char* v = std::getenv("PSX_NATIVE_BLOCK"); v && *v)
        seed_native_block(v);
    if (env_flag("PSX_OVERLAY_NATIVE_OFF")) {
        overlay_loader_set_native_exec(0);
        msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    unsigned long long n = 0;
    // Full suppression wins: when it is set, the rate limit is not read at all.
    if (env_flag("PSX_OVERLAY_IRQ_SUPPRESS")) {
        irq_set_suppress(1, 0);
        msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (env_count("PSX_OVERLAY_IRQ_RATELIMIT", 0x7FFFFFFF, &n)) {
        // The second argument of irq_set_suppress is 0 for full suppression, as used above. A rate
        // of 0 is therefore raised to 1, a check on every call, instead of turning the checks off.
        if (n == 0)
            n = 1;
        irq_set_suppress(1, (int)n);
        msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", (unsigned)n);
    }
    if (env_count("PSX_OVERLAY_IRQ_BUDGET", 0xFFFFFFFF, &n)) {
        irq_set_budget(n);
        msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", (unsigned)n);
    }
    if (env_flag("PSX_OVERLAY_IRQ_NO_CDROM")) {
        irq_set_cdrom_only(1);
        msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_flag("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        g_irq_defer_cdrom = 1;
        msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_flag("PSX_OVERLAY_IRQ_POST_PUMP")) {
        g_irq_post_pump = 1;
        irq_forget_last_check();
        msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_flag("PSX_OVERLAY_DIFF")) {
        shadow_set_diff_mode(1);
        msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (env_count("PSX_OVERLAY_DIFF_ADDR", 0xFFFFFFFF, &n)) {
        shadow_set_diff_addr((uint32_t)n);
        msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", (unsigned)n);
    }
}

}  // namespace

int overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash)
{
    // Refused before anything is changed, so a sealed session or one with native code in progress
    // keeps the state it had.
    if (session_sealed() || overlay_loader_get_inprogress() != 0)
        return 0;
    // A cut name would be another folder's: the loader stays off instead.
    if ((cache_dir && std::strlen(cache_dir) >= sizeof s_cache_dir) ||
        (game_id && std::strlen(game_id) >= sizeof s_game_id)) {
        msg("overlay cache folder or game id too long (at most %zu and %zu characters) -- overlays run interpreted",
            sizeof s_cache_dir - 1, sizeof s_game_id - 1);
        return 0;
    }
    g_dispatch_seen = 0;
    hot_sample_enable(env_flag("PSX_RUNTIME_PERF_DIAG"));
    std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s", cache_dir ? cache_dir : "");
    std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
    s_config_hash = config_hash;
    publish_forget_root();
    size_t n = std::strlen(s_cache_dir);
    // Done before the data shards and the scan read the folder name. "/cache//" becomes "/cache",
    // while a lone "/" is kept.
    while (n > 1 && s_cache_dir[n - 1] == '/')
        s_cache_dir[--n] = 0;
    ds_init(s_cache_dir, s_game_id);
    // Must precede the resident shards below, whose overlay_init is handed this table during the
    // load.
    init_callbacks();
    g_active = 1;
    ready_gen_bump();
    char why[256];
    struct stat st;
    // A missing folder is not an error and goes on to the scan, which finds nothing there. A
    // folder that exists but is not trusted is not scanned at all.
    if (lstat(s_cache_dir, &st) == 0 && !psx_overlay_posix_path_trusted(s_cache_dir, 1, why, sizeof why))
        msg("overlay cache %s", why);
    else
        scan_cache_dir();
    load_bios_resident_shards();
    overlay_image_warm_init();
    overlay_image_warm_seed_boot_text();
    // Runs after the preload, so the switches act on libraries that are already registered, and
    // their messages replace those of the scan.
    read_switches();
    return 1;
}

int overlay_loader_session_interpreted_sealed(void) { return session_sealed() ? 1 : 0; }

// Sealing is possible only before the first overlay dispatch, with no native code in progress and
// the gate still open. A session that has begun to run overlays can therefore not be switched
// halfway.
int overlay_loader_session_can_seal_interpreted(void)
{
    return !g_dispatch_seen && overlay_loader_get_inprogress() == 0 && g_session_gate.load() == 0;
}

// Returns 1 when the session ends up in the state asked for, even if it was there already, and 0
// when the change is not possible now. Opening the gate also forgets earlier dispatches, so the
// session may be sealed again.
int overlay_loader_session_set_interpreted(int sealed)
{
    if (sealed) {
        if (session_sealed())
            return 1;
        uint32_t open = 0;
        // The gate may change between the test and the exchange. The exchange succeeds only if it
        // is still 0, so the loser of such a race gets 0 back.
        return overlay_loader_session_can_seal_interpreted() && g_session_gate.compare_exchange_strong(open, 1u);
    }
    if (overlay_loader_get_inprogress() != 0)
        return 0;
    if (!session_sealed())
        return 1;
    uint32_t closed = 1;
    if (!g_session_gate.compare_exchange_strong(closed, 0u))
        return 0;
    g_dispatch_seen = 0;
    return 1;
}

int overlay_loader_rescan(void)
{
    // Fetched ahead of the tests, so a waiting message is shown even when the rescan itself is
    // turned down.
    publish_take_message();
    if (!g_active || !overlay_loads_allowed() || rescan_held())
        return 0;
    const uint64_t t0 = host_span_begin();
    ++s_rescans;
    // An explicit rescan gives every failed library another chance, whether or not its file has
    // changed.
    for (int i = 0; i < s_cache_idx_count; ++i)
        s_cache_idx[i].load_failed = 0;
    const int before = s_cache_idx_count;
    scan_cache_dir();
    // The scan appends new libraries at the end, so the positions from the old count onwards are
    // the ones found this time. They are noted one by one, followed by a single note for the
    // rescan.
    for (int i = before; i < s_cache_idx_count; ++i)
        code_observer_note('I', s_cache_idx[i].path);
    code_observer_note('R', nullptr);
    load_bios_resident_shards();
    lazy_clear_misses();
    host_span_end(HSPAN_LOADER_RESCAN, t0, (unsigned)s_cache_idx_count);
    return s_cache_idx_count;
}

void overlay_loader_shutdown_for_tests(void)
{
    g_active = 0;
    ready_gen_bump();
    g_dispatch_seen = 0;
    g_any = g_overlay_loader_any = 0;
    // Dropping the count is enough: scan_visit clears an entry completely before it uses the
    // position again.
    s_cache_idx_count = 0;
    s_loaded_paths.clear();
    // The libraries stay mapped, but none of them owns a slot any more.
    s_ndlls = 0;
    std::fill(std::begin(s_dll_flush), std::end(s_dll_flush), nullptr);
    s_pairs.clear();
    s_pair_aliases = 0;
    s_no_manifest = 0;
    lazy_reset();
    cand_reset();
    overlay_image_warm_drop_all();
    codeset_reset();
}

void overlay_library_close(void* handle) { psx_overlay_posix_library_close(handle); }

// Fills the table on each call, so it is usable without overlay_loader_init having run. The
// pointer is the same every time.
const OverlayCallbacks* overlay_loader_callbacks(void)
{
    init_callbacks();
    return &s_cb;
}

// Returns the shared buffer, not a copy; the next message overwrites it, so keep the text
// elsewhere if it is needed later.
const char* overlay_loader_last_msg(void)
{
    publish_take_message();
    return g_last_msg;
}

int overlay_loader_cache_count(void) { return s_cache_idx_count; }
// Leaves out duplicate pairs, so it can be smaller than loaded_path_count().
int overlay_loader_library_count(void) { return s_ndlls; }

// Microseconds. A null pointer skips that value.
void overlay_loader_get_load_timing(uint64_t* total, uint64_t* max, uint64_t* last)
{
    if (total)
        *total = s_load_total_us;
    if (max)
        *max = s_load_max_us;
    if (last)
        *last = s_load_last_us;
}

void overlay_loader_set_load_freeze(int on) { s_frozen = on ? 1 : 0; }
int overlay_loader_load_frozen(void) { return s_frozen; }
int overlay_loader_function_count(void) { return cand_count(); }
}  // extern "C"
