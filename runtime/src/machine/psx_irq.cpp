// Interrupt lines, the VBlank edge and the SPU sample events. I_STAT and
// I_MASK live with the I/O decoder; this unit raises lines and keeps Cause
// bit 10 (IP2) equal to (I_STAT & I_MASK & 0x7FF) != 0.
#include "psx_irq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_shadow_flags.h"
#include "diagnostics/device_trace.h"
#include "psx_bios_registry.h"
#include "psx_clock.h"
#include "psx_cycle_scale.h"
#include "psx_irq_internal.h"
#include "psx_mmio.h"
#include "pst_wire.h"

extern "C" {

uint64_t g_vblank_raise_count;
uint64_t g_spu_sample_deadline_queries, g_spu_sample_mode_rejects, g_spu_sample_pump_null_rejects,
    g_spu_sample_ctrl_rejects, g_spu_sample_enabled_queries, g_spu_sample_service_checks,
    g_spu_sample_enabled_services, g_spu_sample_raw_boundaries, g_spu_sample_deferred_mismatches,
    g_spu_sample_service_pumps;
uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;

}  // extern "C"

namespace psx_irq_internal {
uint32_t dispatch_count;
}

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// The device table before bus/ fills it: a question stops the program.
[[noreturn]] void devices_unwired()
{
    std::fprintf(stderr, "interrupt controller asked the devices with the bus unwired (bus_register_hooks not called)\n");
    std::abort();
}
uint32_t unwired_horizon(uint32_t) { devices_unwired(); }
uint32_t unwired_word() { devices_unwired(); }
int unwired_flag() { devices_unwired(); }
void unwired_note() { devices_unwired(); }
// No video timing until the wiring names its period.
const uint32_t k_no_vblank_cycles = 0;

PsxIrqHooks s_hooks;
// The event ring's kinds and source the VBlank edge records (dynamic/event_ring.h).
constexpr uint32_t kEvIstatRaise = 3, kEvEnq = 9, kEvDeq = 10, kSrcVblank = 16;
inline void note_event(uint32_t kind, uint32_t detail, uint32_t aux)
{
    if (s_hooks.event)
        s_hooks.event(kind, detail, aux);
}

inline const PsxIrqDevices& dev() { return g_psx_irq_devices; }
inline uint32_t vblank_cycles() { return *g_psx_irq_devices.vblank_cycles; }

uint32_t* s_cause_ptr;
uint32_t cycles_since_vblank;
uint32_t last_sio_seq_seen;
uint64_t last_sio_progress_cycle;
void (*s_midframe_audio_pump)(void);
int s_timing_from_state;

// While a memory-card or pad transfer makes progress, the frame tick
// waits, so the transfer is not cut by the VBlank handler; a transfer that
// stalls for 10 periods lets the overdue edges through.
bool should_defer_vblank_for_sio()
{
    if (!dev().sio_card_protocol_active())
        return false;
    const uint64_t now = psx_get_cycle_count();
    const uint64_t elapsed = now > last_sio_progress_cycle ? now - last_sio_progress_cycle : 0;
    return elapsed < 10ull * vblank_cycles();
}

void fire_vblank_edge()
{
    const uint32_t period = vblank_cycles();
    cycles_since_vblank -= period;
    psx_irq_internal::dispatch_count = 0;
    const uint64_t now = psx_get_cycle_count();
    note_event(kEvDeq, kSrcVblank, (uint32_t)now);
    note_event(kEvEnq, kSrcVblank, (uint32_t)(now + period));
    // A Y2 much too far past the last line never opens the blank: no interrupt
    // (psx-spx, GP1(07h)).
    if (dev().vblank_irq()) {
        psx_irq_raise(0, 0);
        ++g_vblank_raise_count;
        note_event(kEvIstatRaise, 0, 0);
    }
    dev().gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_midframe_audio_pump)
        s_midframe_audio_pump();
}

inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

extern "C" {

PsxIrqDevices g_psx_irq_devices = {unwired_horizon, unwired_horizon,   unwired_horizon, unwired_horizon,
                                   unwired_word,    unwired_flag,      &k_no_vblank_cycles, unwired_flag,
                                   unwired_note,    unwired_note,      unwired_flag,    unwired_word};

// ---------------------------------------------------------------- controller

void psx_irq_set_hooks(const PsxIrqHooks* hooks) { s_hooks = hooks ? *hooks : PsxIrqHooks{}; }

void psx_irq_note_event(uint32_t kind, uint32_t detail, uint32_t aux) { note_event(kind, detail, aux); }

void psx_irq_set_cause_ptr(uint32_t* cause)
{
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_refresh_cause_ip2(void)
{
    if (!s_cause_ptr)
        return;
    if (i_stat & i_mask & 0x7FFu)
        *s_cause_ptr |= 0x400u;
    else
        *s_cause_ptr &= ~0x400u;
}

void psx_irq_raise(int line, int detail)
{
    psx_devices_quiet_forget();
    i_stat |= 1u << ((uint32_t)line & 31u);
    psx_irq_refresh_cause_ip2();
    device_trace_note((uint32_t)line, (uint32_t)detail);
}

// ---------------------------------------------------------------- VBlank

void interrupts_advance_cycles(uint32_t cycles)
{
    // Without video timing no frame is under way, so none can be overdue later.
    if (vblank_cycles() != 0)
        cycles_since_vblank += cycles;
    interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events(void)
{
    const uint32_t seq = dev().sio_seq();
    if (seq != last_sio_seq_seen) {
        last_sio_seq_seen = seq;
        last_sio_progress_cycle = psx_get_cycle_count();
    }
    // No video timing, no frame tick (and no endless loop on a zero period).
    if (vblank_cycles() == 0)
        return;
    // Signed: a Y2 moved down holds the edge back past a whole frame.
    while ((int32_t)cycles_since_vblank >= (int32_t)vblank_cycles()) {
        if (should_defer_vblank_for_sio())
            break;
        fire_vblank_edge();
    }
}

int interrupts_service_idle(void)
{
    if (dev().sio_seq() != last_sio_seq_seen)
        return 0;
    if (vblank_cycles() != 0 && (int32_t)cycles_since_vblank >= (int32_t)vblank_cycles())
        return 0;
    return !(s_midframe_audio_pump && spu_sample_event_mode() && dev().spu_irq_can_raise());
}

uint32_t psx_vblank_cycles_to_edge(uint32_t elapsed)
{
    const uint32_t period = vblank_cycles();
    if (period == 0)
        return kNone;
    return (int32_t)elapsed >= (int32_t)period ? 0 : period - elapsed;
}

uint32_t interrupts_cycles_to_vblank(void) { return psx_vblank_cycles_to_edge(cycles_since_vblank); }
uint32_t interrupts_get_cycles_since_vblank(void) { return cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t v) { cycles_since_vblank = v; }

uint32_t cycles_to_next_event(void)
{
    psx_devices_catch_up();
    const uint32_t m = i_mask;
    uint32_t best = (m & 1u) ? interrupts_cycles_to_vblank() : kNone;
    best = min_u32(best, dev().timers_cycles_to_irq(m));
    best = min_u32(best, dev().cdrom_cycles_to_irq(m));
    best = min_u32(best, dev().dma_cycles_to_irq(m));
    best = min_u32(best, dev().sio_cycles_to_irq(m));
    return best;
}

// ---------------------------------------------------------------- SPU sample events

void psx_set_midframe_audio_pump(void (*fn)(void))
{
    psx_devices_quiet_forget();
    s_midframe_audio_pump = fn;
}

int spu_sample_event_mode(void)
{
    static int mode = -1;
    if (mode < 0) {
        const char* v = std::getenv("PSX_SPU_SAMPLE_EVENTS");
        mode = (v && std::strcmp(v, "0") == 0) ? 0 : 1;
    }
    return mode;
}

uint32_t psx_clock_spu_phase(uint64_t cycles) { return (uint32_t)(cycles % PSX_SPU_SAMPLE_CYCLES); }
int psx_clock_spu_boundary(uint64_t cycles) { return cycles % PSX_SPU_SAMPLE_CYCLES == 0; }

uint32_t psx_spu_sample_event_cycles_to_next(void)
{
    ++g_spu_sample_deadline_queries;
    if (!spu_sample_event_mode()) {
        ++g_spu_sample_mode_rejects;
        return kNone;
    }
    if (!s_midframe_audio_pump) {
        ++g_spu_sample_pump_null_rejects;
        return kNone;
    }
    if (!dev().spu_irq_can_raise()) {
        ++g_spu_sample_ctrl_rejects;
        return kNone;
    }
    ++g_spu_sample_enabled_queries;
    const uint32_t phase = psx_clock_spu_phase(psx_get_cycle_count());
    const uint32_t delta = PSX_SPU_SAMPLE_CYCLES - phase;
    g_spu_sample_last_query_phase = phase;
    g_spu_sample_last_query_delta = delta;
    return delta;
}

int psx_spu_sample_event_service(void)
{
    ++g_spu_sample_service_checks;
    if (!spu_sample_event_mode() || !s_midframe_audio_pump || !dev().spu_irq_can_raise())
        return 0;
    const int irq_enabled = (dev().spu_ctrl_read() & 0x40u) != 0;
    if (irq_enabled) {
        ++g_spu_sample_enabled_services;
        g_spu_sample_last_service_phase = psx_clock_spu_phase(psx_cycle_count);
    }
    const uint64_t with_batch = psx_get_cycle_count();
    if (psx_clock_spu_boundary(psx_cycle_count)) {
        ++g_spu_sample_raw_boundaries;
        if (!psx_clock_spu_boundary(with_batch))
            ++g_spu_sample_deferred_mismatches;
    }
    if (irq_enabled && psx_clock_spu_boundary(with_batch)) {
        ++g_spu_sample_service_pumps;
        s_midframe_audio_pump();
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- lifecycle

void interrupts_init(void)
{
    psx_devices_quiet_forget();
    psx_irq_internal::dispatch_count = 0;
    g_psx_dispatch_depth = 0;
    g_psx_guest_call_frames = 0;
    cycles_since_vblank = 0;
    i_stat = 0;
    i_mask = 0;
    g_vblank_raise_count = 0;
    last_sio_seq_seen = dev().sio_seq();
    last_sio_progress_cycle = psx_get_cycle_count();
    s_timing_from_state = 0;
    psx_irq_internal::check_init();
    psx_irq_refresh_cause_ip2();
}

void interrupts_resume_timing_get(PsxIrqResumeTiming* out)
{
    if (!out)
        return;
    const psx_irq_internal::CheckTiming t = psx_irq_internal::check_timing_get();
    out->cooldown_until = t.cooldown_until;
    out->sio_seq_seen = last_sio_seq_seen;
    out->sio_progress_cycle = last_sio_progress_cycle;
    out->defer_from = t.defer_from;
    out->defer_target = t.defer_target;
    out->defer_pending = t.defer_pending ? 1 : 0;
}

void interrupts_resume_timing_set(const PsxIrqResumeTiming* in)
{
    if (!in)
        return;
    last_sio_seq_seen = in->sio_seq_seen;
    last_sio_progress_cycle = in->sio_progress_cycle;
    psx_irq_internal::check_timing_set({in->cooldown_until, in->defer_from, in->defer_target, in->defer_pending ? 1u : 0u});
    s_timing_from_state = 1;
}

void interrupts_resync_after_restore(void)
{
    const int from_state = s_timing_from_state;
    s_timing_from_state = 0;
    PsxIrqResumeTiming saved;
    interrupts_resume_timing_get(&saved);

    psx_irq_internal::dispatch_count = 0;
    last_sio_seq_seen = dev().sio_seq();
    last_sio_progress_cycle = psx_get_cycle_count();
    psx_irq_internal::check_resync();
    g_ls_suppress_record = 0;
    dev().gpu_vblank_clear_deferred_present();

    if (from_state) {
        last_sio_seq_seen = saved.sio_seq_seen;
        last_sio_progress_cycle = saved.sio_progress_cycle;
        psx_irq_internal::check_timing_set({saved.cooldown_until, saved.defer_from, saved.defer_target, saved.defer_pending});
    }
}

uint32_t interrupts_snapshot_bytes(void) { return PSX_IRQ_SECTION_BYTES; }

int interrupts_snapshot_write(PstW* w)
{
    return pst_w_u32(w, i_stat) && pst_w_u32(w, i_mask) && pst_w_u32(w, cycles_since_vblank);
}

int interrupts_snapshot_read(const uint8_t* data, uint32_t len)
{
    psx_devices_quiet_forget();
    if (!data || (len != 8 && len != 12))
        return 0;
    PstR r;
    pst_r_init(&r, data, len);
    uint32_t stat = 0, mask = 0, since = 0;
    if (!pst_r_u32(&r, &stat) || !pst_r_u32(&r, &mask) || (len == 12 && !pst_r_u32(&r, &since)))
        return 0;
    i_stat = stat;
    i_mask = mask;
    cycles_since_vblank = since;
    psx_irq_refresh_cause_ip2();
    return 1;
}

uint32_t interrupts_timing_snapshot_bytes(void) { return PSX_IRQ_TIMING_SECTION_BYTES; }

int interrupts_timing_snapshot_write(PstW* w)
{
    PsxIrqResumeTiming t;
    interrupts_resume_timing_get(&t);
    int ok = 1;
    for (int i = 0; i < 5; ++i)
        ok &= pst_w_u32(w, 0);
    ok &= pst_w_u32(w, t.sio_seq_seen);
    ok &= pst_w_u64(w, t.sio_progress_cycle);
    ok &= pst_w_u64(w, t.cooldown_until);
    for (int i = 0; i < 3; ++i)
        ok &= pst_w_u32(w, 0);
    ok &= pst_w_u32(w, t.defer_from);
    ok &= pst_w_u32(w, t.defer_target);
    ok &= pst_w_u32(w, t.defer_pending);
    return ok;
}

static bool interrupts_timing_snapshot_parse(const uint8_t* data, uint32_t len, PsxIrqResumeTiming& t)
{
    if (!data || len != PSX_IRQ_TIMING_SECTION_BYTES)
        return false;
    PstR r;
    pst_r_init(&r, data, len);
    uint32_t reserved = 0, word = 0;
    t = PsxIrqResumeTiming{};
    for (int i = 0; i < 5; ++i) {
        pst_r_u32(&r, &word);
        reserved |= word;
    }
    pst_r_u32(&r, &t.sio_seq_seen);
    pst_r_u64(&r, &t.sio_progress_cycle);
    pst_r_u64(&r, &t.cooldown_until);
    for (int i = 0; i < 3; ++i) {
        pst_r_u32(&r, &word);
        reserved |= word;
    }
    pst_r_u32(&r, &t.defer_from);
    pst_r_u32(&r, &t.defer_target);
    pst_r_u32(&r, &t.defer_pending);
    return reserved == 0 && t.defer_pending <= 1;
}

int interrupts_timing_snapshot_validate(const uint8_t* data, uint32_t len)
{
    PsxIrqResumeTiming t;
    return interrupts_timing_snapshot_parse(data, len, t) ? 1 : 0;
}

int interrupts_timing_snapshot_read(const uint8_t* data, uint32_t len)
{
    PsxIrqResumeTiming t;
    if (!interrupts_timing_snapshot_parse(data, len, t))
        return 0;
    interrupts_resume_timing_set(&t);
    return 1;
}

}  // extern "C"
