#pragma once
// Shared between the overlay loader's units: the candidate table (dispatch)
// and the cache, lazy index and library loading (loader).
#include <cstdint>

#include "overlay_manifest.h"

struct CPUState;
typedef void (*OverlayFn)(CPUState*);
typedef void (*OverlayFlushFn)(void);

namespace ovl {

constexpr int kCandCap = 32768;
constexpr int kMaxLibs = 4096;

extern int g_active;
extern char g_last_msg[256];
extern uint64_t g_lazy_loads, g_lazy_load_failures;
// Set once any candidate or indexed manifest function exists: until then the
// interpreter need not ask.
extern int g_any;

void msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
uint32_t* exact_entry_bitmap();
int cand_register(uint32_t phys, OverlayFn fn, const ManFn* m, int dll, int tier);
int cand_count();
void cand_reset();
void set_dll_flush(int dll, OverlayFlushFn fn);
OverlayFlushFn dll_flush(int dll);
// Sets the exact-entry bit of every registered candidate again.
void reindex_candidates();
// The lazy index (loader unit).
int lazy_has_exact_entry(uint32_t seg, uint32_t phys);
int try_load_region(uint32_t seg, uint32_t phys);
int lazy_miss_cached(uint32_t addr);
void lazy_miss_record(uint32_t addr);

}  // namespace ovl
