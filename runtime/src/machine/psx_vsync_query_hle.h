#pragma once
// Load acceleration: a native stand-in for the game's own vsync-query
// routine (called with -1, it returns the VBlank counter). It makes the
// routine's register and stack effects and exactly its cycle charges,
// instruction fetches and interrupt checks, without its two device reads;
// at configured call sites while the CD-ROM loads it first moves the clock
// straight to the next interrupt event. Inactive until configured.
#include <cstdint>

struct CPUState;

extern "C" {

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
// Offered every dispatch: 1 when addr is the routine and it was emulated
// (pc = the return address), 0 when the caller runs the translated routine.
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t dispatch_addr);
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);

void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
// Return addresses where the horizon skip applies; 0, duplicates and any
// beyond the 48th are ignored.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_pc);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_pc);
// 1 a site, 2 an extra site, 0 neither.
int is_event_horizon_site(uint32_t return_pc);

int psx_vsync_query_hle_stats_json(char* buf, int cap);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);

// Back to the start: nothing configured, switches and counters as at boot.
void psx_vsync_query_hle_reset(void);

// The drive's loading state and the distance to its next interrupt, asked
// of the CD-ROM device above; the session registers them, and a reset
// keeps them. Without them no load is seen and the skip never applies.
struct VsyncQueryCdHooks {
    int (*load_in_progress)(void);
    uint32_t (*cycles_to_irq)(uint32_t i_mask);
};
void psx_vsync_query_hle_set_cd_hooks(const VsyncQueryCdHooks* hooks);

}
