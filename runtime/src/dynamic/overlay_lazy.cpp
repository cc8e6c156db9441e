// The lazy index: every function the cache's manifests list, found by its
// entry, by its library (its bundle) and by the 4 KiB pages its ranges
// cover, so that a jump into code no loaded library serves finds the
// library to load. A library is loaded only while RAM holds exactly the
// bytes of the function jumped into. Two libraries are weighed by tier:
// the region's own one (its file names the region the address lies in)
// and one whose every function matches RAM (a complete bundle); at equal
// tiers the complete one wins. Failed lookups are remembered until code,
// a watched page or the loader changes. Main thread only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/host_span_ring.h"
#include "machine/dirty_ram.h"
#include "overlay_cache.h"
#include "overlay_diag.h"
#include "overlay_image_warm.h"
#include "overlay_internal.h"
#include "overlay_loader.h"
#include "overlay_manifest.h"

namespace ovl {

namespace {

constexpr int kLazyCap = 65536;
constexpr int kEntryBuckets = 65536;
constexpr int kPages = 2048;  // 8 MiB of physical RAM
constexpr int kRangeLinkCap = 524288;
constexpr int kLazyMissSlots = 16384;
constexpr int kCheckedCap = 256;

struct LazyMan {
    int cache_idx;
    ManFn fn;
    uint32_t val_gen;
    uint8_t state;  // 0 matches, 1 differs, 255 unknown
    int next_entry;   // same entry bucket
    int next_bundle;  // same library
};

// One cell of a page's list: the function (its index) and the next cell.
struct RangeLink {
    int cand, next;
};

struct LazyMiss {
    uint32_t phys, code_gen, watched_gen, loader_gen;
};

std::vector<LazyMan> s_lazy;
int s_lazy_overflow;
// 0 until the first scan built the lists below (and again after a reset):
// before it nothing is indexed, whatever the lists hold.
int s_lazy_ready;
int s_lazy_entry_head[kEntryBuckets];
int s_lazy_bundle_head[kCacheIdxCap];
// Per page, first in first out.
int s_lazy_page_head[kPages], s_lazy_page_tail[kPages];
RangeLink s_lazy_range_links[kRangeLinkCap];
int s_lazy_range_link_n;
LazyMiss s_miss[kLazyMissSlots];
uint32_t s_watched_gen = 1, s_loader_gen = 1;
// Region starts for which a lazy load was asked (the first 256).
uint32_t s_checked[kCheckedCap];
int s_nchecked, s_last_file_found;

uint32_t entry_bucket(uint32_t phys) { return (phys * 0x9E3779B1u) & 0xFFFFu; }

// The region an address lies in: its page, walked down while the page below
// is dirty and above the floor.
uint32_t region_of(uint32_t phys)
{
    const uint32_t floor_page = phys <= 0xFFFFu                  ? 0
                                : phys < g_overlay_region_floor ? 16
                                                                : g_overlay_region_floor / 4096;
    const auto dirty = [](uint32_t p) { return (dirty_ram_get_bitmap_word(p / 32) >> (p % 32)) & 1u; };
    uint32_t page = phys / 4096;
    while (page > floor_page && dirty(page - 1))
        --page;
    return page * 4096;
}

void note_checked(uint32_t region)
{
    for (int i = 0; i < s_nchecked; ++i)
        if (s_checked[i] == region)
            return;
    if (s_nchecked < kCheckedCap)
        s_checked[s_nchecked++] = region;
}

// Watches the function's ranges and links it once to each page they cover
// (the last one taken: a later range on the same page finds itself at the
// tail); false when the links ran out.
bool index_ranges(int li, const ManFn& f)
{
    for (int r = 0; r < f.n; ++r) {
        const uint32_t lo = f.lo[r] & 0x1FFFFFFFu, hi = (f.lo[r] + f.len[r] - 1) & 0x1FFFFFFFu;
        overlay_watch_set_range(lo, f.len[r]);
        if (lo >= 0x800000u)
            continue;
        const uint32_t last = std::min<uint32_t>(hi / 4096, kPages - 1);
        for (uint32_t p = lo / 4096; p <= last; ++p) {
            const int tail = s_lazy_page_tail[p];
            if (tail >= 0 && s_lazy_range_links[tail].cand == li)
                continue;
            if (s_lazy_range_link_n >= kRangeLinkCap)
                return false;
            const int k = s_lazy_range_link_n++;
            s_lazy_range_links[k] = RangeLink{li, -1};
            if (tail >= 0)
                s_lazy_range_links[tail].next = k;
            else
                s_lazy_page_head[p] = k;
            s_lazy_page_tail[p] = k;
        }
    }
    return true;
}

bool lazy_man_matches(LazyMan& l)
{
    if (!man_structurally_valid(&l.fn)) {
        l.state = 1;
        return false;
    }
    uint32_t sum = 0;
    for (int r = 0; r < l.fn.n; ++r)
        sum += overlay_watch_pagegen_sum(l.fn.lo[r] & 0x1FFFFFFFu, l.fn.len[r]);
    if (l.state != 255 && sum == l.val_gen)
        return l.state == 0;
    uint32_t crc = 0;
    const bool got = overlay_ranges_crc(l.fn.lo, l.fn.len, l.fn.n, &crc) != 0;
    if (got)
        g_last_crc = crc;
    const bool ok = got && crc == l.fn.crc && ranges_delay_slots_hashed(l.fn.lo, l.fn.len, l.fn.n);
    l.val_gen = sum;
    l.state = ok ? 0 : 1;
    return ok;
}

bool covers(const ManFn& f, uint32_t phys)
{
    if ((f.entry & 0x1FFFFFFFu) == phys)
        return true;
    for (int r = 0; r < f.n; ++r)
        if (phys - (f.lo[r] & 0x1FFFFFFFu) < f.len[r])
            return true;
    return false;
}

// Whether function l's library may be loaded for a jump to seg | phys; own:
// its file must name region as its region start.
bool loadable(LazyMan& l, uint32_t region, bool own, uint32_t seg, uint32_t phys)
{
    if (l.cache_idx >= cache_index_size())
        return false;
    CacheEntry& e = cache_entry(l.cache_idx);
    if ((own && e.region_start != region) || e.capacity_suppressed || !e.manifest_ok ||
        (l.fn.entry & 0xE0000000u) != seg || !covers(l.fn, phys) || cache_entry_failed(e))
        return false;
    return !cache_entry_loaded(e) && unit_admitted(e.path) && lazy_man_matches(l);
}

// The resume gate's words again: the candidates', and those of every
// indexed function whose library is neither loaded nor failed.
void lazy_gate_rebuild()
{
    range_words_reset_to_candidates();
    int ci = -1;
    bool may_load = false;
    for (const LazyMan& l : s_lazy) {
        if (l.cache_idx != ci) {  // a library's functions come together
            ci = l.cache_idx;
            may_load = false;
            if (ci < cache_index_size()) {
                CacheEntry& e = cache_entry(ci);
                may_load = e.manifest_ok && !e.load_failed && !e.capacity_suppressed && !cache_entry_loaded(e);
            }
        }
        if (may_load)
            for (int r = 0; r < l.fn.n; ++r)
                range_words_mark_span(l.fn.lo[r] & 0x1FFFFFFFu, l.fn.len[r]);
    }
}

// Every manifest function of library ci indexed and matching RAM.
bool bundle_complete(int ci)
{
    const CacheEntry& e = cache_entry(ci);
    if (e.func_count < 1 || e.indexed_func_count != e.func_count)
        return false;
    for (int i = s_lazy_bundle_head[ci]; i >= 0; i = s_lazy[i].next_bundle)
        if (!lazy_man_matches(s_lazy[i]))
            return false;
    return true;
}

// Whether function a's library goes before b's (b < 0: none yet): the
// higher tier, then the newer file, then the path that sorts later.
bool preferred(int a, int b)
{
    if (b < 0)
        return true;
    const CacheEntry& x = cache_entry(s_lazy[a].cache_idx);
    const CacheEntry& y = cache_entry(s_lazy[b].cache_idx);
    if (x.tier != y.tier)
        return x.tier > y.tier;
    if (x.mtime != y.mtime)
        return x.mtime > y.mtime;
    return std::strcmp(x.path, y.path) > 0;
}

// The function whose library to load for a jump to seg | phys in region,
// or -1. A function with this entry may come from any library; one only
// covering phys must come from the region's own library, and is looked for
// on phys's page alone.
int lazy_choose(uint32_t region, uint32_t seg, uint32_t phys)
{
    int own = -1, complete = -1;
    int memo_ci = -1;
    bool memo = false;
    const auto complete_bundle = [&](int ci) {
        if (ci != memo_ci) {
            memo_ci = ci;
            memo = bundle_complete(ci);
        }
        return memo;
    };
    for (int i = s_lazy_entry_head[entry_bucket(phys)]; i >= 0; i = s_lazy[i].next_entry) {
        LazyMan& l = s_lazy[i];
        if ((l.fn.entry & 0x1FFFFFFFu) != phys || !loadable(l, region, false, seg, phys))
            continue;
        if (cache_entry(l.cache_idx).region_start == region && preferred(i, own))
            own = i;
        if (complete_bundle(l.cache_idx) && preferred(i, complete))
            complete = i;
    }
    if (own < 0 && phys < 0x800000u)
        for (int k = s_lazy_page_head[phys / 4096]; k >= 0; k = s_lazy_range_links[k].next) {
            const int i = s_lazy_range_links[k].cand;
            LazyMan& l = s_lazy[i];
            if ((l.fn.entry & 0x1FFFFFFFu) == phys || !loadable(l, region, true, seg, phys))
                continue;
            if (preferred(i, own))
                own = i;
            if (complete_bundle(l.cache_idx) && preferred(i, complete))
                complete = i;
        }
    if (own < 0 || complete < 0)
        return own < 0 ? complete : own;
    return cache_entry(s_lazy[complete].cache_idx).tier >= cache_entry(s_lazy[own].cache_idx).tier ? complete : own;
}

// Loads the library of function li: 1 when it registered functions, 0 when
// it failed (marked, so it is not chosen again), -1 when it may not be
// tried.
int lazy_load_selected(int li)
{
    const int ci = s_lazy[li].cache_idx;
    if (ci >= cache_index_size())
        return -1;
    CacheEntry& e = cache_entry(ci);
    if (e.capacity_suppressed || cache_entry_loaded(e) || e.func_count < 1 || cache_entry_failed(e) ||
        !unit_admitted(e.path))
        return -1;
    // The warm-up's early mapping only keeps the file's pages in memory
    // until this load holds the library itself.
    overlay_image_warm_cancel(ci);
    s_last_file_found = 1;
    ++g_lazy_loads;
    char path[sizeof e.path];
    std::memcpy(path, e.path, sizeof path);
    const int r = load_one_dll(path, nullptr);
    if (r <= 0) {
        cache_entry_mark_failed(cache_entry(ci));
        ++g_lazy_load_failures;
        lazy_gate_rebuild();  // its words need not reach the dispatch any more
    }
    overlay_image_warm_release(ci);
    return r > 0 ? 1 : 0;
}

}  // namespace

void lazy_rebuild()
{
    uint32_t* bm = exact_entry_bitmap();
    std::memset(bm, 0, 65536 * sizeof(uint32_t));
    s_lazy.clear();
    std::memset(s_lazy_entry_head, -1, sizeof s_lazy_entry_head);
    std::memset(s_lazy_bundle_head, -1, sizeof s_lazy_bundle_head);
    std::memset(s_lazy_page_head, -1, sizeof s_lazy_page_head);
    std::memset(s_lazy_page_tail, -1, sizeof s_lazy_page_tail);
    s_lazy_range_link_n = 0;
    s_lazy_overflow = 0;
    s_lazy_ready = 1;
    const int entries = cache_index_size();
    // All first: the entries an overflow leaves out count as not indexed.
    for (int i = 0; i < entries; ++i) {
        CacheEntry& e = cache_entry(i);
        e.func_count = e.indexed_func_count = 0;
        e.manifest_ok = 0;
    }
    for (int i = 0; i < entries && !s_lazy_overflow; ++i) {
        CacheEntry& e = cache_entry(i);
        char man[800];
        manifest_path_of(e.path, man, sizeof man);
        int n = 0;
        uint32_t seg = 0;
        char why[400];
        ManFn* fns = parse_manifest(man, &n, nullptr, nullptr, nullptr, &seg, why, sizeof why);
        if (!fns) {
            msg("manifest refused: %s -- left to the interpreter", why);
            continue;
        }
        if (seg != e.seg) {
            msg("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", man, seg, e.seg);
            std::free(fns);
            continue;
        }
        e.manifest_ok = 1;
        e.func_count = n;
        for (int k = 0; k < n && !s_lazy_overflow; ++k) {
            const ManFn& f = fns[k];
            if (!f.has_crc || f.n < 1)
                continue;
            const uint32_t phys = f.entry & 0x1FFFFFFFu;
            if (phys < 0x800000u)
                bm[phys >> 7] |= 1u << ((phys >> 2) & 31);
            if ((int)s_lazy.size() >= kLazyCap) {
                s_lazy_overflow = 1;
                break;
            }
            const int li = (int)s_lazy.size();
            const uint32_t b = entry_bucket(phys);
            s_lazy.push_back(LazyMan{i, f, 0, 255, s_lazy_entry_head[b], s_lazy_bundle_head[i]});
            s_lazy_entry_head[b] = li;
            s_lazy_bundle_head[i] = li;
            ++e.indexed_func_count;
            if (!index_ranges(li, f))
                s_lazy_overflow = 1;
        }
        std::free(fns);
    }
    reindex_candidates();
    lazy_gate_rebuild();
    g_any = !s_lazy.empty() || cand_count() > 0;
}

void lazy_invalidate_loader()
{
    if (++s_loader_gen == 0) {
        std::memset(s_miss, 0, sizeof s_miss);
        s_loader_gen = 1;
    }
}

void lazy_clear_misses()
{
    lazy_invalidate_loader();
    s_nchecked = 0;
}

void lazy_reset()
{
    s_lazy.clear();
    s_lazy_ready = 0;
    s_lazy_overflow = 0;
    s_lazy_range_link_n = 0;
    s_nchecked = s_last_file_found = 0;
    lazy_invalidate_loader();
}

int lazy_page_functions(uint32_t page, int* out, int cap)
{
    if (!s_lazy_ready || page >= (uint32_t)kPages)
        return 0;
    int n = 0;
    for (int k = s_lazy_page_head[page]; k >= 0; k = s_lazy_range_links[k].next, ++n)
        if (out && n < cap)
            out[n] = s_lazy_range_links[k].cand;
    return n;
}

int lazy_has_exact_entry(uint32_t seg, uint32_t phys)
{
    if (!s_lazy_ready)
        return 0;
    const uint32_t want = seg | phys;
    for (int i = s_lazy_entry_head[entry_bucket(phys)]; i >= 0; i = s_lazy[i].next_entry)
        if (s_lazy[i].fn.entry == want)
            return 1;
    return 0;
}

int lazy_miss_cached(uint32_t addr)
{
    const LazyMiss& m = s_miss[(addr >> 2) & (kLazyMissSlots - 1)];
    return m.phys == addr && m.code_gen == g_dirty_ram_code_gen && m.watched_gen == s_watched_gen &&
           m.loader_gen == s_loader_gen;
}

void lazy_miss_record(uint32_t addr)
{
    s_miss[(addr >> 2) & (kLazyMissSlots - 1)] = LazyMiss{addr, g_dirty_ram_code_gen, s_watched_gen, s_loader_gen};
}

int try_load_region(uint32_t seg, uint32_t phys)
{
    if (!overlay_loads_allowed() || !g_active)
        return 0;
    const uint64_t t0 = host_span_begin();
    const uint32_t region = region_of(phys);
    note_checked(region);
    int loaded = 0;
    // Each failed library is marked, so every round chooses another.
    for (int round = 0; s_lazy_ready && round < cache_index_size(); ++round) {
        const int li = lazy_choose(region, seg, phys);
        const int r = li < 0 ? -1 : lazy_load_selected(li);
        if (r != 0) {
            loaded = r > 0;
            break;
        }
    }
    host_span_end(HSPAN_LAZY_LOAD, t0, phys);
    return loaded;
}

}  // namespace ovl

using namespace ovl;

extern "C" {

void overlay_loader_get_status(int* active, int* registered, int* regions_checked, char* cache_dir_out,
                               size_t cache_dir_len, char* game_id_out, size_t game_id_len, uint32_t* checked_out,
                               int checked_max, int* checked_written, uint32_t* last_crc_out,
                               int* last_file_found_out)
{
    DispatchCounters d;
    dispatch_counters(&d);
    if (active)
        *active = g_active;
    if (registered)
        *registered = d.valid_count;
    if (regions_checked)
        *regions_checked = s_nchecked;
    if (cache_dir_out && cache_dir_len)
        std::snprintf(cache_dir_out, cache_dir_len, "%s", cache_dir());
    if (game_id_out && game_id_len)
        std::snprintf(game_id_out, game_id_len, "%s", game_id());
    if (checked_out && checked_written) {
        int n = 0;
        for (; n < s_nchecked && n < checked_max; ++n)
            checked_out[n] = s_checked[n];
        *checked_written = n;
    }
    if (last_crc_out)
        *last_crc_out = d.last_crc;
    if (last_file_found_out)
        *last_file_found_out = s_last_file_found;
}

int overlay_loader_lazy_manifest_count(void) { return (int)s_lazy.size(); }
int overlay_loader_lazy_manifest_overflow(void) { return s_lazy_overflow; }

size_t overlay_loader_dump_lazy_at(uint32_t addr, char* out, size_t cap)
{
    if (!out || cap < 64) {
        if (out && cap)
            out[0] = 0;
        return 0;
    }
    const uint32_t phys = addr & 0x1FFFFFFFu;
    size_t len = (size_t)std::snprintf(out, cap, "{\"recovered_region\":\"0x%08X\",\"entries\":[", region_of(phys));
    bool first = true;
    for (int i = s_lazy_ready ? s_lazy_entry_head[entry_bucket(phys)] : -1; i >= 0 && len + 320 < cap;
         i = s_lazy[i].next_entry) {
        const LazyMan& l = s_lazy[i];
        if ((l.fn.entry & 0x1FFFFFFFu) != phys)
            continue;
        CacheEntry& e = cache_entry(l.cache_idx);
        uint32_t live = 0;
        const int got = overlay_ranges_crc(l.fn.lo, l.fn.len, l.fn.n, &live);
        bool contains = false;
        for (int r = 0; r < l.fn.n; ++r)
            contains |= phys - (l.fn.lo[r] & 0x1FFFFFFFu) < l.fn.len[r];
        const char* slash = std::strrchr(e.path, '/');
        char file[64];
        int fo = 0;
        // File names are the cache's own (hex and underscores); anything
        // else is replaced so the text stays JSON.
        for (const char* c = slash ? slash + 1 : e.path; *c && fo < (int)sizeof file - 1; ++c)
            file[fo++] = (*c >= 0x20 && *c < 0x7F && *c != '"' && *c != '\\') ? *c : '?';
        file[fo] = 0;
        len += (size_t)std::snprintf(
            out + len, cap - len,
            "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
            "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
            first ? "" : ",", i, l.cache_idx, e.region_start, l.fn.entry, file, e.func_count, e.indexed_func_count,
            cache_entry_loaded(e), l.fn.crc, got ? live : 0u, got && live == l.fn.crc ? 1 : 0, contains ? 1 : 0);
        first = false;
    }
    len += (size_t)std::snprintf(out + len, cap - len, "]}");
    return len < cap ? len : cap - 1;
}

void overlay_loader_forget_lazy_misses(void) { lazy_invalidate_loader(); }
void overlay_loader_clear_lazy_miss(void) { lazy_clear_misses(); }

int overlay_loader_has_cached_crc(uint32_t region_start, uint32_t crc)
{
    if (!g_active || !s_lazy_ready)
        return 0;
    for (int ci = 0; ci < cache_index_size(); ++ci) {
        const CacheEntry& e = cache_entry(ci);
        if (e.region_start == region_start && e.logical_crc == crc && e.manifest_ok && !e.load_failed &&
            bundle_complete(ci))
            return 1;
    }
    return 0;
}

void overlay_loader_note_code_write(void)
{
    if (++s_watched_gen == 0) {
        std::memset(s_miss, 0, sizeof s_miss);
        s_watched_gen = 1;
    }
}

}  // extern "C"
