#pragma once
// Loader of prebuilt overlay code libraries.
#include <cstdint>

#include "machine/psx_memory_watchers.h"
#include "machine/psx_shadow_flags.h"

extern "C" {
extern int g_psx_cps_mode;
void overlay_loader_shadow_scheduler_escape_fixup(void);
// Guest address of the overlay being loaded natively; 0 when none.
uint32_t overlay_loader_native_inprogress(void);
// Told of writes to watched code pages; no overlay is cached to drop.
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
void overlay_loader_freeze(int on);
int overlay_loader_frozen(void);
// Registered overlay functions (none in this build).
int overlay_loader_function_count(void);
// Drops the remembered lazy-load misses, which a state load makes stale.
void overlay_loader_forget_lazy_misses(void);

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
