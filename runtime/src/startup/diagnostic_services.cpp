// The machine as the diagnostics layer sees it. The self-check's load
// resync follows the order its unit documents; a recorded pad is put back
// with its buttons and sticks, and its type is asked for only when it
// differs from the port's, so a type request the live frame left pending
// is not cancelled by the replay.
#include "startup/diagnostic_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controllers/sio_pad.h"
#include "cpu_state.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/parity_trace.h"
#include "diagnostics/psx_selfcheck.h"
#include "dispatch/psx_fntrace.h"
#include "dynamic/overlay_loader.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display_readout.h"
#include "input/pad_sampling.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_idle_skip.h"
#include "machine/psx_irq.h"
#include "machine/psx_shadow_flags.h"
#include "machine/psx_threads.h"
#include "media/spu.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "startup/savestate_notify.h"
#include "states/boot_state.h"
#include "states/psx_netplay.h"
#include "states/savestate_requests.h"
#include "states/state_digests.h"

namespace {

// g_idle_skip_enabled is a plain global while the service table holds function pointers, so this
// pair wraps it. The setter stores the value as given, so a caller can read the old value, change
// it and put it back exactly.
int idle_skip_get() { return g_idle_skip_enabled; }
void idle_skip_set(int v) { g_idle_skip_enabled = v; }

// Meant for the moment after a state load, once cpu holds the restored values. csv is written
// after both resync calls, so the restored vblank count is the one that stands on return.
void resync_timing(CPUState* cpu, uint32_t csv)
{
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    interrupts_set_cycles_since_vblank(csv);
}

void resync_devices()
{
    overlay_loader_clear_lazy_miss();
    spu_catch_up();
    spu_cd_audio_reset();
    psx_frontend_on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
}

void resume_at(uint32_t pc) { psx_scheduler_resume_at(pc); }

// Only the core digest is given the CPU state; the others work without it. The parts are copied by
// position into the Sc structs, so a field added or moved on either side has to be matched here,
// or a digest can land under the wrong name without a compile error.
void digests(const CPUState* cpu, ScBoundary* out)
{
    NetplayCoreParts core{};
    netplay_core_digest_parts(cpu, &core);
    out->core = ScCoreParts{core.cpu, core.clock_irq, core.timers, core.ram, core.dirty, core.mod, core.core};
    out->av = netplay_av_digest();
    out->aux = netplay_aux_digest();
    out->cd = netplay_cdrom_digest();
    out->spad = netplay_spad_digest();
    out->dma = netplay_dma_digest();
    NetplaySioParts sio{};
    netplay_sio_digest_parts(&sio);
    out->sio = ScSioParts{sio.regs, sio.pads, sio.mc, sio.pace, sio.meta};
}

// A null row, or a slot other than 0 and 1, is ignored. The port is marked connected before the
// input is handed over, so a recorded pad is replayed even into a port that was empty.
void apply_pad(int slot, const ScRow* row)
{
    if (slot < 0 || slot > 1 || !row)
        return;
    PsxNetPad pad;
    pad.buttons = row->buttons;
    pad.lx = row->lx;
    pad.ly = row->ly;
    pad.rx = row->rx;
    pad.ry = row->ry;
    pad.analog = row->analog;
    pad.connected = 1;
    sio_set_pad_connected(slot, 1);
    psx_pad_update_input(slot, pad);
    if (sio_get_pad_analog(slot) != row->analog)
        sio_request_pad_type(slot, row->analog);
}

void ambient(ScAmbient* a)
{
    a->irq_resume = psx_compiled_irq_resume_pc();
    a->irq_chk_pc = psx_last_irq_check_pc();
    a->irq_chk_cyc = psx_last_irq_check_cycle();
    a->tot_chk = psx_interrupt_total_checks();
    a->fast_m = psx_interrupt_fast_maintenance();
    a->code_gen = g_dirty_ram_code_gen;
    a->stores = g_guest_store_count;
    a->irqctx = g_irqctx_seq;
    a->ls_sup = g_ls_suppress_record;
    a->ls_mode = g_ls_mode;
}

// Filled by position, so the order must match the declaration of PsxSelfcheckServices. Swapping
// two entries of the same signature would still compile and answer the wrong question.
const PsxSelfcheckServices kServices = {
    psx_hle_scheduler_enabled,
    idle_skip_get,
    idle_skip_set,
    psx_netplay_active,
    fntrace_is_game_started,
    gpu_display_is_depth24,
    savestate_pending,
    overlay_loader_load_frozen,
    overlay_loader_set_load_freeze,
    overlay_loader_function_count,
    boot_state_save_buffer_raw,
    boot_state_load_buffer,
    resync_timing,
    resync_devices,
    resume_at,
    psx_scheduler_top_level_resume_clear,
    interrupts_get_cycles_since_vblank,
    psx_get_cycle_count,
    psx_last_irq_check_pc,
    psx_compiled_irq_resume_pc,
    psx_is_dispatchable,
    memory_get_ram_bytes,
    digests,
    apply_pad,
    interrupts_log_last_vblank_irqctx,
    ambient,
};

// Judged by the first character alone: unset, empty, "0" and "01" are off, while "1", "yes" and
// even "no" are on.
bool switch_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v && v[0] != '0';
}

// Base 0 lets the text choose its base: "0x10" is 16, "010" is 8 and "10" is 10. The default
// covers only an unset or empty variable; text that does not start with a number gives 0.
uint32_t env_number(const char* name, uint32_t def)
{
    const char* v = std::getenv(name);
    return v && *v ? (uint32_t)std::strtoul(v, nullptr, 0) : def;
}

}  // namespace

// Walks from comma to comma and stops at the end of the text or after max numbers. "0x10,,zz,8"
// stores 16 and 8 and returns 2; null or empty text returns 0. Entries of out past the returned
// count keep what they held.
int diagnostic_parse_watch_list(const char* text, uint32_t* out, int max)
{
    int n = 0;
    const char* p = text;
    while (p && *p && n < max) {
        const char* comma = std::strchr(p, ',');
        const size_t len = comma ? (size_t)(comma - p) : std::strlen(p);
        char item[64];
        // The item is copied out to be terminated, so one of 64 characters or more is skipped
        // whole, not cut to a different number.
        if (len > 0 && len < sizeof item) {
            std::memcpy(item, p, len);
            item[len] = '\0';
            char* end = nullptr;
            const unsigned long v = std::strtoul(item, &end, 0);
            // end still equals item when no digits were read, which tells a bad word from a real
            // 0. Text after the number is ignored: "12ab" is kept as 12.
            if (end != item)
                out[n++] = (uint32_t)v;
        }
        p = comma ? comma + 1 : nullptr;
    }
    return n;
}

void diagnostic_services_register(void)
{
    diag_set_guest_clock(psx_get_cycle_count);
    // The table is handed over by address; it has static storage, so the pointer holds for the
    // whole run.
    psx_selfcheck_set_services(&kServices);
}

void diagnostic_services_session_start(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc)
{
    psx_selfcheck_init(cpu, bios_checksum, entry_pc);
    const bool parity = switch_on("PSX_PARITY_TRACE");
    if (parity) {
        const uint32_t tcb = env_number("PSX_PARITY_TCB", 0xA000E35Cu);
        const uint32_t trigger = env_number("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        // These are defaults. A list from PSX_PARITY_WATCH overwrites them from the front, and
        // count then shrinks to the numbers parsed, so defaults left behind it are not passed on
        // as watched.
        uint32_t watch[PARITY_WATCH_MAX] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                            0x800CD3FCu, 0x800CD404u, 0x800200F4u};
        int count = PARITY_WATCH_MAX;
        if (const char* list = std::getenv("PSX_PARITY_WATCH"); list && *list)
            count = diagnostic_parse_watch_list(list, watch, PARITY_WATCH_MAX);
        parity_trace_config(tcb, trigger, 0x88, 0, watch, (uint32_t)count);
        parity_trace_arm(1);
        std::printf("tarnwheel: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
        std::fflush(stdout);
    }
    // The parity trace brings the device trace with it, even when PSX_DEVTRACE is 0.
    if (parity || switch_on("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("tarnwheel: device-event trace ARMED\n");
        std::fflush(stdout);
    }
}
