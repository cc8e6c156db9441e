#pragma once
// The devices that watch the memory bus's stores, as the bus calls them:
// filled by bus/ at start (bus_register_hooks), each slot called directly.
// Until the table is filled a watched store stops the program.
#include <cstdint>

extern "C" {

struct PsxMemoryWatchers {
    // The card diagnostics' watch for the store of a byte a card read
    // returned (controllers/sio_diag), asked at every RAM store.
    int (*card_data_write)(uint32_t phys, uint32_t value, uint8_t width);
    // A store the geometry's precision tracking does not see (DMA, host).
    void (*untracked_store)(uint32_t addr);
};
extern PsxMemoryWatchers g_psx_memory_watchers;

// One RAM store as a run of them is told to the debugger: the RAM offset
// with the width (1, 2 or 4) in the top byte, the value at its width, the
// store's pc and register 31 as the store saw it.
struct PsxStoreNote {
    uint32_t at, val, pc, ra;
};
inline uint32_t psx_store_note_at(uint32_t p, uint32_t width) { return p | width << 24; }

// The debugger's watches on the bus, as the session registers them; each
// slot called directly, a no-op until then.
struct PsxMemoryDebugWatch {
    // A store about to land: the old and new value at phys.
    void (*write_check)(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width);
    // A RAM word read while g_ram_read_watch_active is set.
    void (*ram_read)(uint32_t phys, uint32_t val);
    // Stores that landed in order, each into a page store_page_plain
    // accepted, told after the run of them and before anything else.
    void (*store_run)(const PsxStoreNote* notes, uint32_t n);
    // Whether the stores into RAM page pg may be told as a run: the
    // debugger wants neither their old values nor the moment of each. The
    // bus keeps its answer (psx_debug_store_page_plain) until
    // psx_debug_store_plain_forget, which the debugger calls whenever an
    // answer may have changed.
    int (*store_page_plain)(uint32_t pg);
    // Stores of one frame into pages store_page_plain accepted, held back
    // by psx_debug_store_note and told in order as a batch: as store_run,
    // each found outside a render pass when it was made.
    void (*store_batch)(const PsxStoreNote* notes, uint32_t n, uint32_t frame);
    // A run of stores into plain pages written straight where the
    // debugger keeps their values: reserve asks room for up to n values
    // (null when it takes no values so, and the run is told by
    // store_run), *got how many it gave; commit then tells the n values
    // written there: stores of one width, the first at RAM offset p, each
    // next stride bytes on, all with pc and ra. Nothing else is told in
    // between. Null (both) where the debugger has none.
    uint32_t* (*run_reserve)(uint32_t n, uint32_t* got);
    void (*run_commit)(uint32_t p, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n);
    // A run whose values step by one amount from the first (val, each
    // masked to the width), told without them: with no room asked, or in
    // place of run_commit (the room left unwritten). 0 where the debugger
    // takes no run now (as run_reserve would give no room), and the run is
    // told otherwise. Null where the debugger takes none so.
    int (*run_steps)(uint32_t p, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n, uint32_t val,
                     uint32_t step);
};
extern PsxMemoryDebugWatch g_psx_memory_debug_watch;
// Set while the debugger must see every guest store (its fingerprint,
// watchpoints): the in-place stores tell it (psx_store_inline.h).
extern int g_psx_debug_store_watch;
// Null falls back to the no-ops.
void psx_memory_set_debug_watch(const PsxMemoryDebugWatch* watch);

// The stores psx_debug_store_note holds back: the debugger tells them on
// (psx_debug_store_settle) before it reads or changes anything they feed,
// and forgets the pages' answers whenever one may have changed.
extern uint32_t g_psx_debug_stores_held;
// The held stores and their frame, and the RAM pages whose stores may be
// held (bit pg & 31 of word pg >> 5), for the bus's inline path.
extern PsxStoreNote g_psx_debug_held[];
extern uint32_t g_psx_debug_held_frame;
extern uint32_t g_psx_debug_plain_pages[64];
// Whether store_page_plain accepts RAM page pg, asked once until the
// bus forgets the answers (psx_debug_store_plain_forget): every path
// that tells runs or holds stores back reads the same answer. Out of
// line: the run paths ask it only where a store meets a page afresh.
int psx_debug_store_page_plain(uint32_t pg);
void psx_debug_store_flush(void);
// Adds a store to the held ones (fewer than PSX_DEBUG_STORES_HELD_CAP - 1,
// of the same frame), its words as another thread may read them.
inline void psx_debug_store_hold(uint32_t n, uint32_t at, uint32_t val, uint32_t pc, uint32_t ra, uint32_t frame)
{
    uint32_t* const e = reinterpret_cast<uint32_t*>(&g_psx_debug_held[n]);
    __atomic_store_n(e, at, __ATOMIC_RELAXED);
    __atomic_store_n(e + 1, val, __ATOMIC_RELAXED);
    __atomic_store_n(e + 2, pc, __ATOMIC_RELAXED);
    __atomic_store_n(e + 3, ra, __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_debug_held_frame, frame, __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_debug_stores_held, n + 1, __ATOMIC_RELEASE);
}
inline void psx_debug_store_settle(void)
{
    if (g_psx_debug_stores_held)
        psx_debug_store_flush();
}
void psx_debug_store_plain_forget(void);
// For a reader on another thread: a copy of the stores held and their
// frame; 0 while a batch moves.
uint32_t psx_debug_store_held_copy(PsxStoreNote* out, uint32_t cap, uint32_t* frame);
enum : uint32_t { PSX_DEBUG_STORES_HELD_CAP = 256 };

// Set by a loaded overlay library that owes the clock cycles: called before
// each traced store so the store lands at its cycle. Null when none is.
extern void (*g_overlay_flush_pending_cycles)(void);

// Armed by the card diagnostics at a card read, cleared when the watch
// ends; the bus reads it to decide whether a store is watched.
extern volatile int g_card_data_write_armed;

}
