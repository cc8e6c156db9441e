#pragma once
// Guest stores into RAM in place: an aligned store into a page nothing
// watches, while nothing watches the bus (psx_bus_watched). It keeps the
// counters of the full path, makes the page's decoded code stale when it
// writes a decoded word and clears the page's executed-code evidence as the
// full path does.
#include <cstdint>

#include "dirty_ram.h"
#include "dirty_ram_interp.h"
#include "psx_mem_timing.h"
#include "psx_memory.h"
#include "psx_memory_watchers.h"
#include "ram_pages_written.h"

extern "C" {
// Whatever may see any RAM store regardless of its page (tracing,
// recording and replay, the render pass, DMA and host stores, the card
// watches, the last-store tracker, the isolated cache).
int psx_bus_watched(void);
// Set while the debugger sees every guest store; the note tells it of one
// at RAM offset p before the bytes land.
extern int g_psx_debug_store_watch;
void psx_debug_store_note(uint32_t p, uint32_t value, uint32_t width);
}

namespace psx_store_inline {

// Whether a store at RAM offset p must go through the notifications: the
// page is under the overlay watch or the store watch (g_psx_store_watch_pages:
// kernel pages the full path still has work for, the store ring's page), or
// lies in the text image window. Executed-code evidence alone does not need
// them.
inline __attribute__((always_inline)) bool page_held(uint32_t p)
{
    const uint32_t pg = p >> 12;
    const uint32_t w = g_psx_overlay_watch_bitmap[pg >> 5] | g_psx_store_watch_pages[pg >> 5];
    return ((w >> (pg & 31)) & 1) || p - g_psx_text_write_lo < g_psx_text_write_hi - g_psx_text_write_lo;
}

// The same, and every page while the debugger sees every store: paths that
// write RAM without put() give way to those that tell it.
inline __attribute__((always_inline)) bool page_watched(uint32_t p) { return g_psx_debug_store_watch || page_held(p); }

// The same for a path that tells the debugger of its stores itself as a
// run (store_run): only pages whose stores it wants one by one give way.
inline __attribute__((always_inline)) bool page_watched_run(uint32_t p)
{
    // A page the bus already knows plain is read from its bit in place.
    const uint32_t pg = p >> 12;
    return page_held(p) || (g_psx_debug_store_watch && !((g_psx_debug_plain_pages[pg >> 5] >> (pg & 31)) & 1) &&
                            !psx_debug_store_page_plain(pg));
}

// Whether page_watched_run is false for every byte of RAM page pg: neither
// watch holds the page, the text window (from text_lo on for its length,
// round the top where it wraps) neither starts in it nor covers its start,
// and the debugger takes its stores as a run. A caller that finds it so
// once may skip the test per store until something can change it.
inline bool page_free_run(uint32_t pg)
{
    const uint32_t lo = pg << 12;
    const uint32_t w = g_psx_overlay_watch_bitmap[pg >> 5] | g_psx_store_watch_pages[pg >> 5];
    const uint32_t tlo = g_psx_text_write_lo, tlen = g_psx_text_write_hi - tlo;
    return !((w >> (pg & 31)) & 1) && !(tlen && (lo - tlo < tlen || tlo - lo < 4096)) &&
           !(g_psx_debug_store_watch && !((g_psx_debug_plain_pages[pg >> 5] >> (pg & 31)) & 1) &&
             !psx_debug_store_page_plain(pg));
}

// The RAM offset (mirrors folded) a store at addr lands on, or ~0u outside RAM.
inline __attribute__((always_inline)) uint32_t ram_offset(uint32_t addr)
{
    const uint32_t p29 = addr & PSX_PHYS_MASK;
    if (addr >= 0xC0000000u || p29 >= PSX_RAM_REGION)
        return ~0u;
    return p29 & g_psx_ram_mask;
}

// The low W bytes of value at q, little-endian.
template <uint32_t W>
inline __attribute__((always_inline)) void put_bytes(uint8_t* q, uint32_t value)
{
    q[0] = (uint8_t)value;
    if constexpr (W >= 2)
        q[1] = (uint8_t)(value >> 8);
    if constexpr (W == 4) {
        q[2] = (uint8_t)(value >> 16);
        q[3] = (uint8_t)(value >> 24);
    }
}

// The store of the low W bytes of value at RAM offset p (aligned), with the
// bus and p's page known unwatched.
// kNoEvidence: the caller found p's page without executed-code evidence;
// kCounted false: the caller adds the store to the width and store counts
// itself (a run of stores counted at once).
template <uint32_t W, bool kNoEvidence = false, bool kCounted = true>
inline __attribute__((always_inline)) void put(uint32_t p, uint32_t value)
{
    if (__builtin_expect(g_psx_debug_store_watch, 0))
        psx_debug_store_note(p, value, W);
    if constexpr (kCounted) {
        ++g_psx_memory_width_stats.helper_access[1][0][W == 4 ? 2 : W == 2 ? 1 : 0];
        ++g_guest_store_count;
    }
    const uint32_t pg = p >> 12;
    // The call below reads no RAM, so the bytes land first and nothing is
    // live across it (the common path saves no registers).
    put_bytes<W>(g_psx_ram + p, value);
    g_psx_ram_page_written[pg] = 1;
    // A word the interpreter decoded (through any mirror): the page's runs
    // are stale now. Executed code in the page: its evidence goes.
    const uint32_t decoded = (g_dirty_ram_decoded_words[p >> 7] >> ((p >> 2) & 31)) & 1;
    const uint32_t evidence = kNoEvidence ? 0u : (g_dirty_ram_exec_page_bitmap[pg >> 5] >> (pg & 31)) & 1;
    if (__builtin_expect(decoded | evidence, 0))
        dirty_ram_store_met_code(pg, decoded, evidence);
}

// The store of the low W bytes of value at addr, with the bus known
// unwatched; false, with nothing changed, when it needs the full path.
template <uint32_t W>
inline __attribute__((always_inline)) bool ram(uint32_t addr, uint32_t value)
{
    const uint32_t p = ram_offset(addr);
    if (p == ~0u || (addr & (W - 1)) || page_held(p))
        return false;
    put<W>(p, value);
    return true;
}

}  // namespace psx_store_inline
