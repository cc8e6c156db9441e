// Headroom counters: a fixed copy of about 1 KB of counters a frame into a
// static ring of 4096 records (4 MB, resident from the start), turned into
// differences against the previous frame. A counter its owner reset (a
// state load, a device re-initialised) shows its new total with its reset
// bit, never a wrapped difference.
#include "frame/headroom_counters.h"

#include <cstring>
#include <initializer_list>

#include "bus/dma.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/resident_pages.h"
#include "dispatch/psx_fntrace.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_stats.h"
#include "machine/dirty_ram.h"
#include "machine/psx_bus_wait.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "media/spu.h"
#include "psx_translated.h"

// Collects the emulation core's running totals into one flat array and, once a frame, turns them
// into per-frame differences held in a ring. psx_headroom_totals reads the sources in a fixed
// order, psx_headroom_record_frame subtracts the totals remembered from the frame before, and
// psx_headroom_get hands out copies by sequence number. The name table is tied to the values by
// position alone, so a counter added, removed or moved in one must change at the same index in the
// other, along with PSX_HEADROOM_FIELDS.
extern "C" const char* const psx_headroom_field_names[PSX_HEADROOM_FIELDS] = {
    "dispatch", "block_edges", "slow_edges", "check_irq", "check_irq_at", "irq_fast_sr", "irq_fast_none", "irq_mid",
    "irq_eval", "irq_deliver", "dev_svc", "service_request_other", "service_request_gpu_hold",
    "service_request_mmio", "service_request_observation", "deadline_vblank", "deadline_timer", "deadline_cd",
    "deadline_dma", "deadline_sio", "deadline_spu", "deadline_cap", "deadline_cycle_sample", "deadline_unknown",
    "service_before_deadline", "load_inline_ram", "load_inline_scratch", "load_helper_ram", "load_helper_scratch",
    "load_helper_mmio", "load_helper_other", "store_inline_ram", "store_inline_scratch", "store_helper_ram",
    "store_helper_scratch", "store_helper_mmio", "store_helper_other", "pgxp_alu", "pgxp_load", "pgxp_store",
    "pgxp_cop2", "pgxp_muldiv", "pgxp_plain_batches", "pgxp_plain_registers", "pgxp_native_words_captured",
    "pgxp_native_words_published", "pgxp_native_sxy_imports", "pgxp_native_clobbers", "pgxp_native_gpr_imports",
    "dma_holds", "dma_hold_cycles", "dma_hold_host_us", "dma_hold_words", "dma_hold_steps", "dma_exc_holds",
    "dma_exc_hold_cycles", "dma_exc_hold_host_us", "native_lists", "native_nodes", "native_words",
    "native_direct_words", "native_observed_words", "native_service_requests", "native_fallbacks",
    "validity_queries", "validity_hits", "validity_verifies", "static_fast_entries", "static_fast_misses",
    "text_memcmp_calls", "spu_render_blocks", "spu_sample_queries", "spu_sample_checks", "spu_sample_pumps",
    "mem_inline_load_ram_u8", "mem_inline_load_ram_u16", "mem_inline_load_ram_u32", "mem_inline_load_scratch_u8",
    "mem_inline_load_scratch_u16", "mem_inline_load_scratch_u32", "mem_inline_store_ram_u8",
    "mem_inline_store_ram_u16", "mem_inline_store_ram_u32", "mem_inline_store_scratch_u8",
    "mem_inline_store_scratch_u16", "mem_inline_store_scratch_u32", "mem_helper_load_ram_u8",
    "mem_helper_load_ram_u16", "mem_helper_load_ram_u32", "mem_helper_load_scratch_u8",
    "mem_helper_load_scratch_u16", "mem_helper_load_scratch_u32", "mem_helper_load_mmio_u8",
    "mem_helper_load_mmio_u16", "mem_helper_load_mmio_u32", "mem_helper_load_other_u8", "mem_helper_load_other_u16",
    "mem_helper_load_other_u32", "mem_helper_store_ram_u8", "mem_helper_store_ram_u16", "mem_helper_store_ram_u32",
    "mem_helper_store_scratch_u8", "mem_helper_store_scratch_u16", "mem_helper_store_scratch_u32",
    "mem_helper_store_mmio_u8", "mem_helper_store_mmio_u16", "mem_helper_store_mmio_u32",
    "mem_helper_store_other_u8", "mem_helper_store_other_u16", "mem_helper_store_other_u32",
    "mem_runtime_fast_load_ram_u8", "mem_runtime_fast_load_ram_u16", "mem_runtime_fast_load_ram_u32",
    "service_gpu_hold_implicit", "mem_callback_load_u8", "mem_callback_load_u16", "mem_callback_load_u32",
    "mem_callback_store_u8", "mem_callback_store_u16", "mem_callback_store_u32"};

namespace {

PsxHeadroomFrame s_ring[PSX_HEADROOM_RING];
// Number of records written so far, which is also the sequence number the next one gets.
uint64_t s_sequence;
// Raw totals as of the last record; zero at the start, so the first record shows everything
// counted since start-up.
uint64_t s_previous[PSX_HEADROOM_FIELDS];

struct Resident {
    Resident() { diag_resident_pages(s_ring, sizeof s_ring); }
} s_resident;

// Write cursor over a values array. It does no bounds check, so the puts and records together must
// come to exactly PSX_HEADROOM_FIELDS entries.
struct Fill {
    uint64_t* v;
    int i;
    void put(uint64_t x) { v[i++] = x; }
    // Appends a whole statistics struct as consecutive counters, so its member order must match
    // the name table. The assert checks the size only, not the member types.
    template <class Record>
    void record(const Record& r)
    {
        static_assert(sizeof(Record) % sizeof(uint64_t) == 0, "a record of 64-bit counters");
        std::memcpy(v + i, &r, sizeof r);
        i += (int)(sizeof r / sizeof(uint64_t));
    }
};

}  // namespace

extern "C" {

// Fills out with raw totals, leaving seq and resets at zero; a null out is ignored.
void psx_headroom_totals(PsxHeadroomFrame* out)
{
    if (!out)
        return;
    // A reused ring slot still holds the record of 4096 frames ago, and the recorder only ORs bits
    // into resets, so stale bits must go first.
    std::memset(out, 0, sizeof *out);
    out->frame = s_frame_count;
    out->cycles = psx_get_cycle_count();
    Fill f{out->values, 0};
    f.put(g_disp_tail_seq);
    uint64_t irq[6] = {};
    psx_interrupt_check_path_diag(&irq[0], &irq[1], &irq[2], &irq[3], &irq[4], &irq[5]);
    f.put(irq[0]);  // block_edges and slow_edges have no source of their own
    f.put(irq[0]);
    f.put(irq[0]);
    f.put(psx_hr_interrupt_at_calls);
    for (int k = 1; k < 6; ++k)
        f.put(irq[k]);
    f.put(psx_device_service_calls);
    for (uint64_t r : psx_hr_service_requests)
        f.put(r);
    for (uint64_t d : psx_hr_service_deadlines)
        f.put(d);
    PSXDirectMemoryStats direct{};
    psx_direct_memory_get_stats(&direct);
    f.record(direct);
    PGXPHookStats hooks{};
    pgxp_get_hook_stats(&hooks);
    // Picked out one by one, so here the order follows this list and not the struct's layout.
    for (uint64_t h : {hooks.alu, hooks.load, hooks.store, hooks.cop2, hooks.muldiv, hooks.plain_batches,
                       hooks.plain_registers, hooks.native_words_captured, hooks.native_words_published,
                       hooks.native_sxy_imports, hooks.native_clobbers, hooks.native_gpr_imports})
        f.put(h);
    DMAGpuHoldStats hold{};
    dma_debug_get_gpu_hold(&hold, nullptr);
    f.record(hold);
    DMAGpuNativeStats native{};
    dma_debug_get_gpu_native(&native);
    f.record(native);
    PsxStaticCallStats stat{};
    psx_static_call_get_stats(&stat);
    f.record(stat);
    f.put(dirty_ram_text_compare_calls());
    f.put(g_spu_render_blocks);
    f.put(g_spu_sample_deadline_queries);
    f.put(g_spu_sample_service_checks);
    f.put(g_spu_sample_service_pumps);
    PSXMemoryWidthStats width{};
    psx_memory_get_width_stats(&width);
    f.record(width);
    for (uint64_t l : psx_hr_runtime_fast_loads)
        f.put(l);
    f.put(psx_hr_gpu_hold_implicit_services);
    // Row by row, the load counts for u8, u16 and u32 and then the store counts, which fill the
    // last six names.
    for (const auto& row : psx_hr_bus_callbacks)
        for (uint64_t c : row)
            f.put(c);
}

void psx_headroom_record_frame(void)
{
    // The mask works because the ring size is a power of two: record 4096 lands in slot 0 again,
    // over record 0.
    PsxHeadroomFrame& slot = s_ring[s_sequence & (PSX_HEADROOM_RING - 1)];
    psx_headroom_totals(&slot);
    slot.seq = s_sequence++;
    for (int i = 0; i < PSX_HEADROOM_FIELDS; ++i) {
        const uint64_t total = slot.values[i];
        // With 100 remembered, a total of 130 is stored as 30, while a total of 20 stays 20 and
        // sets the bit. Counter 70, for one, is bit 6 of resets[1].
        if (total < s_previous[i])
            slot.resets[i / 64] |= 1ull << (i % 64);
        else
            slot.values[i] = total - s_previous[i];
        // Kept from the raw total, not the stored difference, so the frame after a reset counts
        // from the new base.
        s_previous[i] = total;
    }
}

uint64_t psx_headroom_sequence(void) { return s_sequence; }

int psx_headroom_get(uint64_t seq, PsxHeadroomFrame* out)
{
    // Refuses a record not written yet or already overwritten. After 5000 records, 904 to 4999 can
    // be read: 5000 - 904 is 4096, while 903 gives 4097. On refusal out is left untouched.
    if (!out || seq >= s_sequence || s_sequence - seq > PSX_HEADROOM_RING)
        return 0;
    *out = s_ring[seq & (PSX_HEADROOM_RING - 1)];
    return 1;
}

int psx_headroom_enabled(void) { return 1; }
}
