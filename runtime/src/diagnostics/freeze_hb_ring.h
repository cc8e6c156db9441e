#pragma once
// The freeze heartbeat's shared state below the heartbeat thread and the
// dump writer: the ring of the last 64 ticks, the backend label, the kind
// of the next dump, the sources the session registers (the counters of the
// machine, devices and host above this layer) and the text formats both
// files use (a ring entry, the CPU and scratchpad block, RAM peeks).
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

struct HbRingEntry {
    uint64_t frame_count;
    uint64_t psx_cycle_count;
    uint64_t exc_reentry;
    uint64_t dirty_ram_insns;
    uint32_t current_func;
    uint32_t last_store_pc;
    uint32_t i_stat;
    uint16_t sio_stat;
    uint16_t sio_ctrl;
    uint8_t in_exception;
    uint8_t mc_max_state;
    int64_t wall_clock;
    uint64_t tcp_stall_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired;
    uint64_t gcp_seq;
};

enum { HB_RING = 64 };

// Everything one tick or one dump reads from above, taken in one call.
// Counters without a source in this build stay 0.
struct FreezeHbSample {
    uint64_t cycles;
    uint64_t total_checks;
    uint32_t dispatch_count;
    int in_exception;
    uint64_t post_exc_cooldown;
    uint64_t exc_entries;
    uint64_t exc_reentry;
    int sio_irq_pending, sio_irq_countdown;
    uint16_t sio_stat, sio_ctrl;
    int sio_card_active;
    int mc_max_state;
    int tx_writes;
    uint64_t dirty_ram_insns, dirty_ram_blocks, dirty_pump_max_gap_insns, dirty_pump_count;
    uint32_t i_stat, i_mask;
    uint64_t tcp_stall_ms;
    uint32_t tcp_drops;
    uint32_t t1_count, t1_target, t1_mode;
    uint64_t t1_irq_fired;
    uint64_t gcp_seq;
    uint32_t bail_top_site_ra, bail_top_wild_pc, bail_top_site_sp, bail_top_guest_sp;
    uint64_t bail_top_count;
    uint32_t bail_unique_keys;
    uint32_t bail_first_site_ra, bail_first_wild_pc, bail_first_frame, bail_first_in_exc;
    uint32_t ra_tw_latched, ra_tw_site, ra_tw_pc, ra_tw_prev_ra, ra_tw_frame, ra_tw_in_exc, ra_tw_sp;
    uint64_t vblank_raise_count, vblank_deliver_count, vblank_ack_count, irq_deliver_count;
    uint64_t bail_first, bail_resolved, bail_flattened, bail_anomaly;
    uint32_t present_slow_count;
    int present_vsync_disabled;
};

struct FreezeCpuRegs {
    uint32_t pc, hi, lo, sr, cause, epc;
    uint32_t gpr[32];
};

struct FreezeHbSources {
    void (*sample)(FreezeHbSample* out);
    // 0 without a CPU (every register then reads 0).
    int (*cpu)(FreezeCpuRegs* out);
    const uint8_t* (*scratchpad)(void);  // 1,024 bytes or null
    // Guest RAM at a physical offset below 8 MiB: a pointer and how many
    // bytes follow it; null when there is none.
    const uint8_t* (*ram_at)(uint32_t phys, uint32_t* avail);
    int (*mdec_recently_active)(uint32_t within_frames);
    uint64_t (*gcp_oldest)(void);
    int (*gcp_sample_fn)(uint64_t seq, uint32_t* fn, int* in_exception);
    // The fatal halt's reason, null while none is set.
    const char* (*fatal_reason)(void);
};
// Copied; null clears. Registered by the session before the heartbeat starts.
void freeze_hb_set_sources(const FreezeHbSources* sources);
const FreezeHbSources* freeze_hb_sources(void);
// The sample with the stamps of the bottom layer filled in too.
void freeze_hb_take_sample(FreezeHbSample* out);

// The ring: written by the heartbeat thread only.
extern HbRingEntry s_ring[HB_RING];
extern uint32_t s_ring_head;
extern uint32_t s_ring_count;
extern char s_backend[32];
extern volatile uint32_t s_last_wedge_kind;

// Four spaces, the entry's object, sep and a line feed; snprintf's result.
int hb_format_ring_entry(char* out, size_t cap, const HbRingEntry* e, const char* sep);
// The entries oldest first, each on its own line.
void hb_write_ring(FILE* f);
int hb_format_cpu_scratchpad(char* out, size_t cap);
int hb_append_ram_peek(char* out, int n, size_t cap, uint32_t vaddr, int len);
uint32_t hb_jal_target_from_ra(uint32_t ra);
}
