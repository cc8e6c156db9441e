#pragma once
// Between the loader's cache index (overlay_loader.cpp) and the lazy index
// of manifest functions (overlay_lazy.cpp): the index's entries, which the
// lazy index fills in with their manifest counts at each scan and marks
// when a load on demand fails, and the lazy index's upkeep that the scans,
// loads and resets of the loader call.
#include <cstddef>
#include <cstdint>

namespace ovl {

constexpr int kCacheIdxCap = 4096;

struct CacheEntry {
    uint32_t region_start, logical_crc, seg;
    uint64_t mtime, size;
    int func_count, indexed_func_count;
    uint8_t tier, manifest_ok, load_failed, resident;
    // The candidate table could not hold its functions; never cleared.
    int capacity_suppressed;
    // Whether path is loaded, as found while the loaded paths numbered
    // loaded_check_count (-1: not asked yet).
    int loaded_check_count, loaded_check_result;
    char path[768];
};

// Entry i of the cache index, 0 <= i < cache_index_size().
CacheEntry& cache_entry(int i);
// 1 when e's library is loaded, whoever loaded it (a publication may have
// loaded the path before a rescan indexed it).
int cache_entry_loaded(CacheEntry& e);
// Marks e's load as failed, noting its file's size and time as they are now.
void cache_entry_mark_failed(CacheEntry& e);
// Whether e's failed load stands: a file whose size or time changed since
// is given another try (its mark cleared). One stat, and only for an entry
// marked failed.
int cache_entry_failed(CacheEntry& e);
// The ".ranges" manifest beside library lib.
void manifest_path_of(const char* lib, char* out, size_t cap);

// The lazy index (lazy unit). Rebuilt from the cache index at every scan;
// sets each entry's manifest_ok, func_count and indexed_func_count.
void lazy_rebuild();
// Every remembered miss is stale (a library was loaded or the cache rescanned).
void lazy_invalidate_loader();
// The misses and the checked regions forgotten (a rescan).
void lazy_clear_misses();
// As before the first scan (the loader starts afresh).
void lazy_reset();
// The indexed functions linked to a 4 KiB physical page, oldest first (up
// to cap); their number.
int lazy_page_functions(uint32_t page, int* out, int cap);

}  // namespace ovl
