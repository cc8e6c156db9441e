// freeze_check: every progress counter the machine keeps, in one reply,
// with a histogram of the functions entered most often within the last
// window of the function-entry ring. Counters of mechanisms this system
// does not have (the slice scheduler, the asynchronous-return bookkeeping
// beyond its fire count, the zero-pc details) answer 0. Main thread only.
#include <cstdint>
#include <cstdio>

#include "controllers/sio.h"
#include "controllers/sio_diag.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "debug_server_hold.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "dirty_ram_interp.h"
#include "dynamic/interp_precise.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "machine/psx_traps.h"

namespace {

// Approximate table of the most frequent values, held in a fixed 16 slots so that a count over the
// whole window needs no allocation. Slots 0 to n-1 are in use, and func[i] and count[i] belong
// together. Nothing resets it, so one instance serves one request.
struct Hist {
    uint32_t func[16], count[16];
    int n = 0;
    // Exact as long as no more than 16 distinct functions turn up. After that a newcomer can only
    // take over a slot whose count is still 1, so a function counted twice or more is never
    // evicted, but some entries go uncounted and a late starter may be missing.
    void add(uint32_t f)
    {
        for (int i = 0; i < n; ++i)
            if (func[i] == f) {
                ++count[i];
                return;
            }
        // The comma operators matter here: n is still the new slot's index while func is stored,
        // and count[n++] moves it on only afterwards.
        if (n < 16) {
            func[n] = f, count[n++] = 1;
            return;
        }
        // With the table full, the strict comparison finds the first slot holding the smallest
        // count, so among equals the lowest index is replaced.
        int low = 0;
        for (int i = 1; i < 16; ++i)
            if (count[i] < count[low])
                low = i;
        // The newcomer starts again at 1 instead of inheriting the old count. If the smallest
        // count is 2 or more, f is dropped and the table stays as it was.
        if (count[low] <= 1)
            func[low] = f, count[low] = 1;
    }
    // Highest first; equal counts keep their order.
    void sort()
    {
        // Insertion sort over the used slots. The strict > stops an entry behind its equal, which
        // keeps it stable: counts 2, 5, 5 become 5, 5, 2 with the two fives in their first order.
        for (int i = 1; i < n; ++i)
            for (int j = i; j > 0 && count[j] > count[j - 1]; --j) {
                const uint32_t f = func[j], c = count[j];
                func[j] = func[j - 1], count[j] = count[j - 1];
                func[j - 1] = f, count[j - 1] = c;
            }
    }
};

}  // namespace

extern "C" {

// Collects the counters first, then walks the function-entry ring, then formats everything into
// one stack buffer and sends it as a single line.
void cmd_freeze_check(int id, const char* json)
{
    int window = json_get_int(json, "window", 256);
    // Keeps the window between 1 and 65536, which bounds the walk below and also keeps each
    // histogram count to five digits. The reply reports the clamped value, not the one asked for.
    window = window < 1 ? 1 : window > 65536 ? 65536 : window;
    uint64_t checks = 0, cooldown = 0, exc_entries = 0, exc_reentry = 0;
    uint32_t dispatches = 0;
    int in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &exc_entries, &exc_reentry);
    int sio_pending = 0, sio_countdown = 0, card_active = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);

    Hist h;
    uint32_t fmin = 0, fmax = 0, walked = 0;
    // Read once, so that the walk's start, its end and the reported fn_entry_total all agree.
    const uint64_t total = debug_fn_entry_total();
    if (debug_fn_entry_ready() && total > 0) {
        // Entries are addressed by running number, oldest first. With a total of 1000 and a window
        // of 256 this visits 744 to 999; with a total of 100 it starts at 0, since the subtraction
        // would wrap below zero.
        for (uint64_t q = total > (uint64_t)window ? total - (uint64_t)window : 0; q < total; ++q) {
            const uint32_t f = debug_fn_entry_func(q);
            // The first entry sets both bounds, because the initial 0 would otherwise always win
            // as the minimum. If nothing is walked, both are reported as 0.
            fmin = walked == 0 || f < fmin ? f : fmin;
            fmax = walked == 0 || f > fmax ? f : fmax;
            ++walked;
            h.add(f);
        }
    }
    h.sort();
    const SioIrqEntry* irq_ring = nullptr;
    int irq_idx = 0;
    const uint32_t sio_irq_total = sio_get_irq_ring(&irq_ring, &irq_idx);

    char buf[8192];
    // Arguments pair with the format purely by position, so a new field has to be added at the
    // same place in both lists. The 64-bit counters are cast because %llu requires unsigned long
    // long, whatever type uint64_t is here.
    int n = std::snprintf(
        buf, sizeof buf,
        "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
        "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
        "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
        "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
        "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
        "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,"
        "\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,"
        "\"mc_read_done\":%d,\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,"
        "\"step_count\":%d,\"run_to\":0,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\","
        "\"recent_func_max\":\"0x%08X\",\"recent_total\":%u,\"pczero_count\":%llu,\"pczero_addr\":\"0x00000000\","
        "\"pczero_ra\":\"0x00000000\",\"pczero_in_exc\":0,\"pczero_async_rfe\":\"0x00000000\","
        "\"pczero_dirty_safe\":\"0x00000000\",\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,"
        "\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
        id, g_debug_current_func_addr, g_debug_last_store_pc, (unsigned long long)checks, dispatches, in_exc,
        (int)cooldown, (unsigned long long)exc_entries, (unsigned long long)exc_reentry, sio_pending, sio_countdown,
        sio_stat, sio_ctrl, card_active, i_stat, i_mask, g_async_rfe_resume_pc, g_dirty_safe_resume_pc, 0ull,
        (unsigned long long)g_async_rfe_fire_count, (unsigned long long)g_sentinel_reach_dirty,
        (unsigned long long)g_sentinel_reach_traps, g_sentinel_reach_async, (unsigned long long)g_dirty_ram_blocks_run,
        (unsigned long long)g_dirty_ram_insns_run, (unsigned long long)g_dirty_ram_aborts,
        (unsigned long long)g_dirty_ram_guard_yields, (unsigned long long)g_slice_fired,
        (unsigned long long)g_slice_irq_taken, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
        g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable,
        (unsigned long long)total, sio_irq_total, sio_get_seq(),
        sio_get_mc_max_state(), sio_get_mc_abort_count(), sio_get_mc_read_done(), sio_get_tx_writes(),
        (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count, s_paused ? 1 : 0, s_step_count,
        debug_server_is_connected(), window, fmin, fmax, walked, (unsigned long long)g_pczero_count,
        (unsigned long long)g_nestgate_depth, (unsigned long long)g_nestgate_rfepend,
        (unsigned long long)g_nestgate_escreason, (unsigned long long)g_nestgate_iec);
    // snprintf returns the length it wanted, not the length it wrote. Without the clamp, a cut
    // header would put buf + n past the end and make the remaining size wrap to a huge value.
    n = n < 0 ? 0 : n >= (int)sizeof buf ? (int)sizeof buf - 1 : n;
    // Stopping at 8128 leaves 64 bytes, and an entry takes at most 41 with its comma and a
    // five-digit count, so no entry is cut in half.
    for (int i = 0; i < h.n && n < 8128; ++i) {
        const int k = std::snprintf(buf + n, sizeof buf - (size_t)n, "%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "",
                                    h.func[i], h.count[i]);
        n += k > 0 ? k : 0;
    }
    // The closing brackets and the terminator need three bytes.
    if (n < (int)sizeof buf - 3)
        std::snprintf(buf + n, sizeof buf - (size_t)n, "]}");
    debug_server_send_line(buf);
}
}
