// Save, restore and hash of the render-pass checkpoint. One checkpoint
// exists at a time; the RAM buffer is reused and only grows.
#include "render_pass_checkpoint.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/dma.h"
#include "controllers/sio_state.h"
#include "diagnostics/diag_stamps.h"
#include "dynamic/interp_precise.h"
#include "dynamic/overlay_loader.h"
#include "geometry/gte.h"
#include "geometry/gte_projection_ext.h"
#include "gpu/gpu.h"
#include "gpu/gpu_pass_checkpoint.h"
#include "machine/dirty_ram.h"
#include "machine/dma.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_memory_watchers.h"
#include "machine/psx_mmio.h"
#include "machine/psx_mod_arena.h"
#include "machine/psx_shadow_flags.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"

namespace {

constexpr uint64_t kSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kPrime = 0x100000001B3ull;

// Holds the small parts; RAM, DMA and VRAM lie in the heap buffers below. s_ck_valid says that all
// of them were taken at the same moment.
RenderPassCheckpoint s_ck;
int s_ck_valid;
uint8_t* s_ram_copy;
// Allocated size, which may be larger than the s_ck.ram_bytes in use, because the buffer does not
// shrink.
uint32_t s_ram_copy_cap;
uint8_t* s_dma_copy;
uint16_t* s_vram_copy;
const char* s_checkpoint_failure;

// Hashes a device snapshot taken into a temporary buffer.
template <class Write>
uint64_t hash_device(uint64_t h, uint32_t bytes, Write write)
{
    if (!bytes)
        return h;
    // Zeroed so that bytes the writer leaves untouched hash the same every time. An empty device
    // or a failed allocation leaves the hash as it was.
    uint8_t* buf = (uint8_t*)std::calloc(1, bytes);
    if (!buf)
        return h;
    write(buf, bytes);
    h = fnv(h, buf, bytes);
    std::free(buf);
    return h;
}

// Appends one item when it fits whole; a cut item is overwritten later.
void append(char* out, size_t cap, size_t* pos, int* count, const char* fmt, ...)
{
    // An item is cut at 95 characters; with the separator it then needs at most 98 bytes, so it
    // fits piece.
    char item[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(item, sizeof item, fmt, ap);
    va_end(ap);
    char piece[100];
    std::snprintf(piece, sizeof piece, "%s%s", *count ? ", " : "", item);
    // Counted before the room is checked, so the total tells how many differences exist, not how
    // many were printed.
    ++*count;
    if (*pos >= cap)
        return;
    const size_t left = cap - *pos;
    const int n = std::snprintf(out + *pos, left, "%s", piece);
    // The position moves only when the item fitted whole. Otherwise the terminator goes back to
    // the old position, which drops the cut text and lets a shorter item follow.
    if (n >= 0 && (size_t)n < left)
        *pos += (size_t)n;
    else
        out[*pos] = 0;
}

}  // namespace

// Mixes eight bytes per step and the rest singly, so the result depends on how data is split into
// calls: 12 bytes at once make one wide step and four narrow ones, while 4 and then 8 bytes give
// another value. Compare only hashes built by the same sequence of calls.
extern "C" uint64_t fnv(uint64_t h, const void* p, size_t n)
{
    const uint8_t* b = (const uint8_t*)p;
    while (n >= 8) {
        uint64_t w = 0;
        // Built from the highest byte down, so the first byte in memory is the lowest of the word
        // whatever the host's byte order.
        for (int i = 7; i >= 0; --i)
            w = w << 8 | b[i];
        h = (h ^ w) * kPrime;
        b += 8;
        n -= 8;
    }
    while (n--)
        h = (h ^ *b++) * kPrime;
    return h;
}

extern "C" uint64_t render_pass_vram_hash(void)
{
    return fnv(kSeed, gpu_get_vram_ptr(), RENDER_PASS_VRAM_BYTES);
}

// Serves twice: for the checkpoint, and to sample the live values that nesting_balanced and
// nesting_describe compare with it. A field added here also needs its line in nesting_restore.
extern "C" void nesting_save(RenderPassNesting* n)
{
    n->call_unit_depth = g_call_unit_depth;
    n->dma_exec_depth = g_dma_exec_depth;
    n->dma_cur_ch = g_dma_cur_ch;
    n->host_store_depth = g_host_store_depth;
    n->dma_cur_madr = g_dma_cur_madr;
    n->dma_cur_bcr = g_dma_cur_bcr;
    n->dma_initiator_pc = g_dma_initiator_pc;
    n->dirty_interp_active = g_dirty_interp_active;
    n->exec_phase = g_exec_phase;
    n->precise_mode = g_precise_mode;
    n->dirty_safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(&n->ld_delay);
    overlay_loader_native_nesting(&n->ov_active_depth, &n->ov_inprogress);
    n->ov_flush = g_overlay_flush_pending_cycles;
    mod_runtime_function_entry_context_save(&n->mod_entry);
    n->snapshot_host_call_depth = psx_snapshot_host_call_depth();
    gte_render_view_get(n->render_pose);
    dirty_ram_span_get(&n->span_lo, &n->span_hi);
}

// Puts back the depths and flags that skipped frames would have reset on their way out. After an
// escape nothing else does this.
extern "C" void nesting_restore(const RenderPassNesting* n)
{
    g_call_unit_depth = n->call_unit_depth;
    g_dma_exec_depth = n->dma_exec_depth;
    g_dma_cur_ch = n->dma_cur_ch;
    g_host_store_depth = n->host_store_depth;
    g_dma_cur_madr = n->dma_cur_madr;
    g_dma_cur_bcr = n->dma_cur_bcr;
    g_dma_initiator_pc = n->dma_initiator_pc;
    g_dirty_interp_active = n->dirty_interp_active;
    g_exec_phase = n->exec_phase;
    g_precise_mode = n->precise_mode;
    g_dirty_safe_resume_pc = n->dirty_safe_resume_pc;
    dirty_ram_ld_delay_restore(&n->ld_delay);
    overlay_loader_set_native_nesting(n->ov_active_depth, n->ov_inprogress);
    g_overlay_flush_pending_cycles = n->ov_flush;
    mod_runtime_function_entry_context_restore(&n->mod_entry);
    psx_snapshot_host_call_restore(n->snapshot_host_call_depth);
    gte_render_view_set(n->render_pose);
    dirty_ram_span_set(n->span_lo, n->span_hi);
}

// Compares what a clean return must leave unchanged. The current DMA channel and its registers,
// the resume pc, the pending load and the render pose are restored but not compared here.
extern "C" int nesting_balanced(const RenderPassNesting* n)
{
    RenderPassNesting c{};
    nesting_save(&c);
    return c.call_unit_depth == n->call_unit_depth && c.dma_exec_depth == n->dma_exec_depth &&
           c.host_store_depth == n->host_store_depth && c.dirty_interp_active == n->dirty_interp_active &&
           c.exec_phase == n->exec_phase && c.precise_mode == n->precise_mode &&
           c.ov_active_depth == n->ov_active_depth && c.ov_flush == n->ov_flush && c.span_lo == n->span_lo &&
           c.span_hi == n->span_hi && c.mod_entry.depth == n->mod_entry.depth &&
           c.mod_entry.plugin == n->mod_entry.plugin && c.mod_entry.cpu == n->mod_entry.cpu &&
           c.mod_entry.finished == n->mod_entry.finished &&
           c.snapshot_host_call_depth == n->snapshot_host_call_depth;
}

// Returns the number of differences and lists them as text. Signed items show the live value minus
// the saved one: a call unit depth of 3 against 1 at the checkpoint prints "call unit +2".
extern "C" int nesting_describe(const RenderPassNesting* n, int bb_defer_ck, char* out, size_t cap)
{
    RenderPassNesting c{};
    nesting_save(&c);
    size_t pos = 0;
    int count = 0;
    if (out && cap)
        out[0] = 0;
    char dummy[1];
    // Without a buffer the capacity becomes 0, so append only counts and does not write.
    if (!out || !cap) {
        out = dummy;
        cap = 0;
    }
    if (g_psx_cyc_bb_defer != bb_defer_ck)
        append(out, cap, &pos, &count, "cycle deferral %+d", g_psx_cyc_bb_defer - bb_defer_ck);
    if (c.call_unit_depth != n->call_unit_depth)
        append(out, cap, &pos, &count, "call unit %+d", c.call_unit_depth - n->call_unit_depth);
    if (c.ov_active_depth != n->ov_active_depth)
        append(out, cap, &pos, &count, "shard stack %+d", c.ov_active_depth - n->ov_active_depth);
    if (c.ov_flush != n->ov_flush)
        append(out, cap, &pos, &count, "shard cycle hook");
    if (c.dma_exec_depth != n->dma_exec_depth)
        append(out, cap, &pos, &count, "DMA depth %+d", c.dma_exec_depth - n->dma_exec_depth);
    if (c.host_store_depth != n->host_store_depth)
        append(out, cap, &pos, &count, "host store depth %+d", c.host_store_depth - n->host_store_depth);
    if (c.dirty_interp_active != n->dirty_interp_active)
        append(out, cap, &pos, &count, "interpreter flag");
    if (c.precise_mode != n->precise_mode)
        append(out, cap, &pos, &count, "precise flag");
    // The value left behind comes first here and the checkpoint's second; the host adapter depth
    // below prints them the other way round.
    if (c.exec_phase != n->exec_phase)
        append(out, cap, &pos, &count, "exec phase %d->%d", c.exec_phase, n->exec_phase);
    if (c.ld_delay.armed != n->ld_delay.armed)
        append(out, cap, &pos, &count, "pending load");
    if (c.mod_entry.depth != n->mod_entry.depth)
        append(out, cap, &pos, &count, "mod entries %+d", (int)(c.mod_entry.depth - n->mod_entry.depth));
    if (c.mod_entry.plugin != n->mod_entry.plugin)
        append(out, cap, &pos, &count, "mod owner");
    if (c.mod_entry.cpu != n->mod_entry.cpu || c.mod_entry.finished != n->mod_entry.finished)
        append(out, cap, &pos, &count, "mod completion context");
    if (c.snapshot_host_call_depth != n->snapshot_host_call_depth)
        append(out, cap, &pos, &count, "host adapter depth %u->%u", n->snapshot_host_call_depth,
               c.snapshot_host_call_depth);
    if (c.span_hi != n->span_hi)
        append(out, cap, &pos, &count, "guest span");
    return count;
}

extern "C" const RenderPassNesting* checkpoint_nesting(void) { return &s_ck.nest; }

extern "C" const char* checkpoint_failure(void) { return s_checkpoint_failure; }

// Returns 1 with the checkpoint open, and the caller must then call checkpoint_restore exactly
// once. On 0 the cause is in checkpoint_failure and no restore is due.
extern "C" int checkpoint_save(CPUState* cpu, int reuse)
{
    // The devices an access left behind (a GPU list walked ahead of the
    // others) brought up first: the checkpoint holds no such lead.
    psx_devices_catch_up();
    // Sizes are read after the devices have caught up, so they describe the state that is copied.
    const uint32_t dma_len = dma_snapshot_bytes();
    const uint32_t ram_bytes = g_psx_ram_size;
    s_checkpoint_failure = nullptr;
    // Reuse is only a request. Without an earlier complete checkpoint, or with another RAM or DMA
    // size, a fresh copy is taken.
    const bool keep = reuse && s_ck_valid && s_ram_copy && s_dma_copy && s_vram_copy &&
                      s_ck.ram_bytes == ram_bytes && s_ck.dma_len == dma_len;
    if (!keep) {
        if (s_ram_copy_cap < ram_bytes) {
            // The result goes to its own pointer, because a failed realloc leaves the old block
            // allocated and s_ram_copy must still point to it.
            void* grown = std::realloc(s_ram_copy, ram_bytes);
            if (!grown) {
                s_checkpoint_failure = "checkpoint_ram";
                return 0;
            }
            s_ram_copy = (uint8_t*)grown;
            s_ram_copy_cap = ram_bytes;
        }
        // malloc(0) may return null, which would look like a failure, so at least one byte is
        // asked for.
        if (!s_dma_copy)
            s_dma_copy = (uint8_t*)std::malloc(dma_len ? dma_len : 1);
        if (!s_vram_copy)
            s_vram_copy = (uint16_t*)std::malloc(RENDER_PASS_VRAM_BYTES);
        // Either missing buffer is reported under the same name. A buffer that was obtained stays
        // for the next attempt.
        if (!s_dma_copy || !s_vram_copy) {
            s_checkpoint_failure = "checkpoint_dma";
            return 0;
        }
    }
    // Taken on reuse too: only the copies in the block below are skipped for a baseline.
    if (!gpu_pass_checkpoint_save()) {
        s_checkpoint_failure = "checkpoint_gpu";
        return 0;
    }
    if (!keep) {
        s_ck_valid = 0;
        s_ck.cpu = *cpu;
        s_ck.ram_bytes = ram_bytes;
        std::memcpy(s_ram_copy, g_psx_ram, ram_bytes);
        std::memcpy(s_ck.spad, g_psx_scratchpad, sizeof s_ck.spad);
        std::memcpy(s_ck.icache, g_psx_icache_tv, sizeof s_ck.icache);
        s_ck.i_stat = i_stat;
        s_ck.i_mask = i_mask;
        s_ck.csv = interrupts_get_cycles_since_vblank();
        timers_get_snapshot(s_ck.t_counter, s_ck.t_mode, s_ck.t_target, s_ck.t_irq, s_ck.t_frac);
        s_ck.dma_len = dma_len;
        dma_snapshot_write(s_dma_copy);
        std::memcpy(s_vram_copy, gpu_get_vram_ptr(), RENDER_PASS_VRAM_BYTES);
        s_ck.store_count = g_guest_store_count;
        s_ck.mmio_count = g_mmio_access_count;
        s_ck.last_store_pc = g_debug_last_store_pc;
        s_ck.current_func = g_debug_current_func_addr;
        s_ck.dispatch_depth = g_psx_dispatch_depth;
        s_ck.call_bail = g_psx_call_bail;
        s_ck.nest = RenderPassNesting{};
        nesting_save(&s_ck.nest);
        s_ck_valid = 1;
    }
    // Also begun on reuse, since every checkpoint_restore rolls it back.
    gte_precision_checkpoint_begin();
    return 1;
}

// Requires a successful checkpoint_save and does not test for one. It reads the copies without
// using them up, which is what lets the second eye of a pair restore from the first eye's
// baseline. The guest clock is not put back here; ending the cycle freeze does that.
extern "C" void checkpoint_restore(CPUState* cpu)
{
    gpu_pass_checkpoint_restore();
    std::memcpy(gpu_get_vram_ptr(), s_vram_copy, RENDER_PASS_VRAM_BYTES);
    dma_snapshot_read(s_dma_copy, s_ck.dma_len);
    timers_set_snapshot(s_ck.t_counter, s_ck.t_mode, s_ck.t_target, s_ck.t_irq, s_ck.t_frac);
    interrupts_set_cycles_since_vblank(s_ck.csv);
    i_stat = s_ck.i_stat;
    i_mask = s_ck.i_mask;
    std::memcpy(g_psx_ram, s_ram_copy, s_ck.ram_bytes);
    // The memcpy above bypasses the ordinary store path, so the whole range is reported as changed
    // by hand.
    psx_kernel_bless_note_range(0, s_ck.ram_bytes);
    std::memcpy(g_psx_scratchpad, s_ck.spad, sizeof s_ck.spad);
    std::memcpy(g_psx_icache_tv, s_ck.icache, sizeof s_ck.icache);
    *cpu = s_ck.cpu;
    // Comes after i_stat, i_mask and the CPU registers are back, so the interrupt bit is refreshed
    // against the restored values.
    psx_irq_refresh_cause_ip2();
    // Stores and device accesses made by the draw function vanish from the counts, as if it had
    // not run.
    g_guest_store_count = s_ck.store_count;
    g_mmio_access_count = s_ck.mmio_count;
    g_debug_last_store_pc = s_ck.last_store_pc;
    g_debug_current_func_addr = s_ck.current_func;
    g_psx_dispatch_depth = s_ck.dispatch_depth;
    g_psx_call_bail = s_ck.call_bail;
    // Includes the overlay flush hook, so a caller that drains overlay cycles must do so after
    // this.
    nesting_restore(&s_ck.nest);
    // The mod arenas have no copy in s_ck; their changes are undone by their own rollback.
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
}

// Covers more than the checkpoint saves: CD-ROM, SPU, SIO and MDEC are hashed although
// checkpoint_save takes no copy of them, so a draw function that changed one shows up as a
// mismatch. The pc is not part of the hash.
extern "C" uint64_t state_hash(const CPUState* cpu)
{
    uint64_t h = kSeed;
    h = fnv(h, cpu->gpr, sizeof cpu->gpr);
    h = fnv(h, &cpu->hi, 4);
    h = fnv(h, &cpu->lo, 4);
    h = fnv(h, cpu->cop0, sizeof cpu->cop0);
    h = fnv(h, cpu->gte_data, sizeof cpu->gte_data);
    h = fnv(h, cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    h = fnv(h, g_psx_ram, g_psx_ram_size);
    h = fnv(h, g_psx_scratchpad, PSX_SCRATCH_SIZE);
    const uint64_t arenas = render_pass_mod_arenas_hash();
    h = fnv(h, &arenas, 8);
    h = fnv(h, g_psx_icache_tv, sizeof(uint32_t) * PSX_ICACHE_WORDS);
    h = fnv(h, &i_stat, 4);
    h = fnv(h, &i_mask, 4);
    const uint32_t csv = interrupts_get_cycles_since_vblank();
    h = fnv(h, &csv, 4);
    // The first hash is taken before the freeze and the second after it ends, so equal hashes also
    // show that the cycles of the pass were discarded.
    const uint64_t cycles = psx_get_cycle_count();
    h = fnv(h, &cycles, 8);
    uint32_t scale[3];
    psx_guest_cycle_scale_snapshot(scale);
    h = fnv(h, scale, sizeof scale);
    uint16_t counter[3], target[3];
    uint32_t mode[3], frac[3];
    int32_t irq[3];
    timers_get_snapshot(counter, mode, target, irq, frac);
    // The literal sizes are those of the three-element arrays: 6 bytes for 16-bit entries and 12
    // for 32-bit ones.
    h = fnv(h, counter, 6);
    h = fnv(h, mode, 12);
    h = fnv(h, target, 6);
    h = fnv(h, irq, 12);
    h = fnv(h, frac, 12);
    // Before the first checkpoint no DMA buffer exists and DMA is left out. Both hashes of a
    // transaction come after its save, so they agree on this.
    if (s_dma_copy) {
        const uint32_t n = dma_snapshot_bytes();
        h = hash_device(h, n, [](uint8_t* p, uint32_t) { dma_snapshot_write(p); });
    }
    const uint64_t gpu = gpu_pass_state_hash();
    h = fnv(h, &gpu, 8);
    h = hash_device(h, cdrom_snapshot_bytes(), [](uint8_t* p, uint32_t n) { cdrom_snapshot_write(p, n); });
    h = hash_device(h, spu_snapshot_bytes(), [](uint8_t* p, uint32_t) { spu_snapshot_write(p); });
    h = hash_device(h, sio_snapshot_bytes(), [](uint8_t* p, uint32_t) { sio_snapshot_write(p); });
    h = hash_device(h, mdec_snapshot_bytes(), [](uint8_t* p, uint32_t) { mdec_snapshot_write(p); });
    return h;
}
