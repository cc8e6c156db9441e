// The debug server's side of the machine core: the store, MMIO, read and
// dispatch hooks, and the byte watchpoints.
//
// The hooks run on every guest store and device access, so each starts
// with one test of a flag that is clear unless the server listens (and,
// for the watch and record work, unless something is armed): a session
// without the server pays an indirect call and one predictable branch.
// While the server listens every store feeds the frame fingerprint.
#include "debug_server_hooks.h"

#include <cstdio>
#include <cstdlib>

#include "cpu_state.h"
#include "debug_server_commands.h"
#include "debug_server_frames.h"
#include "debug_server_fpfollow.h"
#include "debug_server_freeze_sections.h"
#include "debug_server_input.h"
#include "debug_server_protocol.h"
#include "debug_server_probes.h"
#include "debug_server_wtrace.h"
#include "dispatch/psx_fntrace.h"
#include "machine/psx_clock.h"
#include "machine/psx_memory_watchers.h"
#include "psx_memory.h"

namespace {

int s_hooks_on;

struct Watchpoint {
    uint32_t addr;
    uint8_t prev_val;
    int active;
};
constexpr int kWatchSlots = 8;
Watchpoint s_watchpoints[kWatchSlots];
int s_watch_active;

struct WatchHit {
    uint32_t addr, pc;
    uint8_t old_val, new_val;
    uint64_t frame;
};
constexpr uint32_t kWatchHits = 64;
WatchHit s_watch_hits[kWatchHits];
uint64_t s_watch_hit_total;

uint32_t watch_phys(uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    return p < 0x800000u ? (p & g_psx_ram_mask) : p;
}

void watch_store(uint32_t phys, uint32_t new_val, uint8_t width)
{
    for (Watchpoint& w : s_watchpoints) {
        if (!w.active)
            continue;
        const uint32_t wp = watch_phys(w.addr);
        if (wp < phys || wp >= phys + width)
            continue;
        const uint8_t nb = (uint8_t)(new_val >> (8 * (wp - phys)));
        if (nb == w.prev_val)
            continue;
        WatchHit& h = s_watch_hits[s_watch_hit_total % kWatchHits];
        h = {w.addr, g_debug_last_store_pc, w.prev_val, nb, s_frame_count};
        ++s_watch_hit_total;
        w.prev_val = nb;
    }
}

}  // namespace

extern "C" {

void debug_server_hooks_set_listening(int on)
{
    static bool s_populating;
    if (on && !s_populating) {
        // Every store lands in the write-all ring now: its pages asked for
        // beside the guest, not one fault at a time inside the stores.
        s_populating = true;
        wtrace_all_populate();
    }
    // What was held back goes in as the hooks were when it was stored.
    psx_debug_store_settle();
    psx_debug_store_plain_forget();
    s_hooks_on = on;
    g_psx_debug_store_watch = on;
    debug_threads_set_recording(on);
    debug_bioscall_observe(on);
    debug_fn_entry_set_recording(on);
}

void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t val)
{
    if (g_debug_rec_armed && debug_rwatch_hit(phys))
        debug_rec_event(REC_RAMR, phys, val);
}

void debug_server_trace_write_check(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width)
{
    // The stores held back come first.
    psx_debug_store_settle();
    if (!s_hooks_on || g_psx_render_pass_active)
        return;
    if (debug_server_fmv_quiet()) {
        if (psx_fp_write_eligible(phys, g_psx_ram_size))
            fp_note_quiet();
        return;
    }
    // Into a page only the write-all ring looks at, with the fingerprint
    // following the ring: the record is all there is to do.
    if (g_fp_following && !g_debug_rec_armed && !s_watch_active && wtrace_store_plain(phys, new_val, width))
        return;
    if (!g_fp_following)
        fp_record_write(phys, new_val, g_debug_last_store_pc);
    if (g_debug_rec_armed)
        debug_rec_event(phys >= 0x1F800000u ? REC_SPW : REC_RAMW, phys, new_val);
    wtrace_store(phys, old_val, new_val, width);
    if (is_card_critical_addr(phys))
        card_trace_record(phys, old_val, new_val, width);
    if (s_watch_active)
        watch_store(phys, new_val, width);
}

// A store into a plain page reaches only the fingerprint and the
// write-all ring: no range, card window or watchpoint meets it and no frame
// is recorded, so neither its old value nor its cycle matters.
int debug_server_store_page_plain(uint32_t pg)
{
    if (!s_hooks_on)
        return 1;
    if (g_debug_rec_armed || s_watch_active || pg >= 2048)
        return 0;
    return !debug_server_write_interest_lookup(pg << 12) && !card_critical_page(pg);
}

void debug_server_store_batch(const PsxStoreNote* notes, uint32_t n, uint32_t frame)
{
    if (!s_hooks_on || !n)
        return;
    if (debug_server_fmv_quiet()) {
        // RAM stores, each one the quiet count takes.
        fp_note_quiet_n(n);
        return;
    }
    if (!g_fp_following)
        fp_record_run(notes, n);
    wtrace_all_run(notes, n, frame);
}

uint32_t* debug_server_run_reserve(uint32_t n, uint32_t* got)
{
    // What was held goes first, in its place.
    psx_debug_store_settle();
    if (!s_hooks_on || g_psx_render_pass_active || !g_fp_following || debug_server_fmv_quiet())
        return nullptr;
    return wtrace_all_reserve(n, got);
}

void debug_server_run_commit(uint32_t p, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n)
{
    wtrace_all_commit(p, stride, width, pc, ra, n, (uint32_t)s_frame_count);
}

int debug_server_run_steps(uint32_t p, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n,
                           uint32_t val, uint32_t step)
{
    // As the reserve: what was held goes first, and no run while the ring
    // does not carry the fingerprint.
    psx_debug_store_settle();
    if (!s_hooks_on || g_psx_render_pass_active || !g_fp_following || debug_server_fmv_quiet())
        return 0;
    return wtrace_all_steps(p, stride, width, pc, ra, n, (uint32_t)s_frame_count, val, step);
}

void debug_server_store_run(const PsxStoreNote* notes, uint32_t n)
{
    psx_debug_store_settle();
    if (!g_psx_render_pass_active)
        debug_server_store_batch(notes, n, (uint32_t)s_frame_count);
}

void debug_server_trace_mmio_read(uint32_t addr, uint32_t val, uint8_t width)
{
    if (!s_hooks_on || g_psx_render_pass_active || (!g_debug_rec_armed && !mmio_trace_read_may(addr, width)) ||
        debug_server_fmv_quiet())
        return;
    if (g_debug_rec_armed)
        debug_rec_event(REC_MMIOR, addr, val);
    mmio_trace_read(addr, val, width);
}

void debug_server_trace_mmio_write(uint32_t addr, uint32_t val, uint8_t width)
{
    if (!s_hooks_on || g_psx_render_pass_active)
        return;
    if (debug_server_fmv_quiet()) {
        fp_note_quiet();
        return;
    }
    fp_record_mmio(addr, val, g_debug_last_store_pc);
    if (g_debug_rec_armed)
        debug_rec_event(REC_MMIOW, addr, val);
    mmio_trace_write(addr, val, width);
}

void debug_server_trace_dispatch(uint32_t func_addr)
{
    if (s_hooks_on)
        debug_dispatch_trace_record(func_addr);
}

void debug_server_rings_init(void)
{
    debug_frames_rings_init();
    debug_server_history_init();
    fp_follow_init();
    debug_mmio_history_init();
    debug_server_freeze_sections_install();
}

void debug_server_session_rings_reset(void)
{
    psx_debug_store_settle();
    psx_debug_store_plain_forget();
    debug_frames_session_reset();
    for (Watchpoint& w : s_watchpoints)
        w = Watchpoint{};
    s_watch_active = 0;
}

void debug_server_arm_from_env(void)
{
    debug_input_arm_from_env();
    debug_probes_arm_from_env();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    fn_trace_filter_from_env();
    if (const char* v = std::getenv("PSX_RECORD_FRAME"); v && *v)
        debug_rec_arm(std::strtoll(v, nullptr, 0));
}

void cmd_watch(int id, const char* json)
{
    uint32_t addr;
    if (!json_get_addr(json, "addr", &addr)) {
        send_err(id, "missing addr");
        return;
    }
    for (int i = 0; i < kWatchSlots; ++i) {
        Watchpoint& w = s_watchpoints[i];
        if (w.active)
            continue;
        w.addr = addr;
        w.prev_val = psx_read_byte_raw(addr);
        w.active = 1;
        s_watch_active = 1;
        psx_debug_store_plain_forget();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    send_err(id, "all watchpoint slots full (max 8)");
}

// The ok reply carries the changes the stores made while it was armed.
void cmd_unwatch(int id, const char* json)
{
    uint32_t addr;
    if (!json_get_addr(json, "addr", &addr)) {
        send_err(id, "missing addr");
        return;
    }
    for (Watchpoint& w : s_watchpoints) {
        if (!w.active || w.addr != addr)
            continue;
        w.active = 0;
        char buf[kWatchHits * 128 + 256];
        size_t pos = (size_t)std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"hits_total\":%llu,\"events\":[", id,
                                           (unsigned long long)s_watch_hit_total);
        const uint64_t first = s_watch_hit_total > kWatchHits ? s_watch_hit_total - kWatchHits : 0;
        bool any = false;
        for (uint64_t s = first; s < s_watch_hit_total; ++s) {
            const WatchHit& h = s_watch_hits[s % kWatchHits];
            if (h.addr != addr)
                continue;
            pos += (size_t)std::snprintf(buf + pos, sizeof buf - pos,
                                         "%s{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\","
                                         "\"frame\":%llu,\"pc\":\"0x%08X\"}",
                                         any ? "," : "", h.addr, h.old_val, h.new_val, (unsigned long long)h.frame, h.pc);
            any = true;
        }
        std::snprintf(buf + pos, sizeof buf - pos, "]}");
        s_watch_active = 0;
        for (const Watchpoint& o : s_watchpoints)
            s_watch_active |= o.active;
        psx_debug_store_plain_forget();
        debug_server_send_line(buf);
        return;
    }
    send_err(id, "watchpoint not found");
}
}
