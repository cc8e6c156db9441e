// BIOS high-level emulation. Both shortcuts act through one hook: the B0
// event services are served on the guest's own event table (the kernel
// table words at 0x120/0x124 say where it is, whichever BIOS laid it out),
// and the first call of the boot shell returns at once.
#include "psx_bios_hle.h"

#include "cpu_state.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "psx_bios_registry.h"
#include "psx_fntrace.h"
#include "dirty_ram_interp.h"
#include "psx_memory.h"

extern "C" {
PsxBiosHleHook g_psx_bios_hle_hook;
}

namespace {

constexpr uint32_t kEvcbPtr = 0xA0000120u;
constexpr uint32_t kEvcbSize = 0xA0000124u;
constexpr uint32_t kPcbPtr = 0xA0000108u;
constexpr uint32_t kEvcbBytes = 28;
constexpr uint32_t kMaxEvents = 4096;
constexpr uint32_t kHandleBase = 0xF1000000u;

constexpr uint32_t kStatusFree = 0, kStatusDisabled = 0x1000, kStatusEnabled = 0x2000, kStatusReady = 0x4000;
constexpr uint32_t kModeCallback = 0x1000, kModeFlag = 0x2000;

enum : uint32_t { kClass = 0, kStatus = 4, kSpec = 8, kMode = 12, kHandler = 16 };

int s_call_hle_on;
int s_boot_skip_on;
PsxBiosCallObserver s_observer;
int s_shell_skipped;

PsxHleCallEntry s_ring[PSX_HLE_RING_SIZE];
uint64_t s_ring_seq;

// Registers as they were at the call, before a service or handler ran.
struct CallRegs {
    uint32_t a0, a1, a2, a3, ra;
};

CallRegs call_regs(const CPUState* cpu) { return {cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->gpr[31]}; }

uint32_t current_tcb(CPUState* cpu)
{
    const uint32_t pcb = cpu->read_word(kPcbPtr);
    if (pcb == 0 || (pcb & PSX_PHYS_MASK) >= psx_ram_live_bytes())
        return 0;
    return cpu->read_word((pcb & PSX_PHYS_MASK) | 0xA0000000u);
}

void record_call(CPUState* cpu, uint32_t vector, uint32_t fn, const CallRegs& r, uint32_t v0, uint8_t route)
{
    const uint32_t tcb = current_tcb(cpu);
    const uint8_t in_exc = psx_get_in_exception() ? 1 : 0;
    const uint64_t back = s_ring_seq < 8 ? s_ring_seq : 8;
    for (uint64_t k = 1; k <= back; ++k) {
        PsxHleCallEntry& e = s_ring[(s_ring_seq - k) % PSX_HLE_RING_SIZE];
        if (e.vector == vector && e.fn == fn && e.route == route && e.a0 == r.a0 && e.a1 == r.a1 && e.a2 == r.a2 &&
            e.a3 == r.a3 && e.ra == r.ra && e.v0 == v0 && e.tcb == tcb && e.in_exc == in_exc) {
            ++e.repeat;
            e.cycle_last = psx_get_cycle_count();
            return;
        }
    }
    PsxHleCallEntry& e = s_ring[s_ring_seq % PSX_HLE_RING_SIZE];
    const uint64_t now = psx_get_cycle_count();
    e = PsxHleCallEntry{s_ring_seq, now, now, vector, fn, r.a0, r.a1, r.a2, r.a3, r.ra, v0, 1, tcb, route, in_exc};
    ++s_ring_seq;
}

struct EventTable {
    CPUState* cpu;
    uint32_t base;
    uint32_t n;
    uint32_t word(uint32_t slot, uint32_t field) const { return cpu->read_word(base + slot * kEvcbBytes + field); }
    void set(uint32_t slot, uint32_t field, uint32_t v) const { cpu->write_word(base + slot * kEvcbBytes + field, v); }
};

// Runs an event handler as a nested guest call that ends at the image's
// return site.
void call_handler(CPUState* cpu, uint32_t handler)
{
    const uint32_t ret = psx_bios_image.deliver_event_ret;
    const uint32_t saved_ra = cpu->gpr[31];
    const int saved_phase = g_exec_phase;
    cpu->gpr[31] = ret;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, handler, ret);
    g_exec_phase = saved_phase;
    cpu->gpr[31] = saved_ra;
}

// The slot of a handle this table holds, or -1: an out-of-range or foreign
// handle is left to the BIOS, which rejects it its own way.
int64_t slot_of(const EventTable& t, uint32_t handle)
{
    if ((handle & 0xFFFF0000u) != kHandleBase || (handle & 0xFFFFu) >= t.n)
        return -1;
    return handle & 0xFFFFu;
}

int serve_b0(CPUState* cpu, uint32_t fn, const CallRegs& r)
{
    EventTable t{cpu, cpu->read_word(kEvcbPtr), 0};
    if (t.base == 0)
        return 0;
    t.n = cpu->read_word(kEvcbSize) / kEvcbBytes;
    if (t.n == 0 || t.n > kMaxEvents)
        return 0;
    switch (fn) {
    case 7: {  // DeliverEvent
        for (uint32_t i = 0; i < t.n; ++i) {
            if (t.word(i, kStatus) != kStatusEnabled || t.word(i, kClass) != r.a0 || t.word(i, kSpec) != r.a1)
                continue;
            const uint32_t mode = t.word(i, kMode);
            if (mode == kModeFlag) {
                t.set(i, kStatus, kStatusReady);
            } else if (mode == kModeCallback) {
                const uint32_t handler = t.word(i, kHandler);
                if (handler && psx_bios_image.deliver_event_ret) {
                    call_handler(cpu, handler);
                    if (g_psx_call_bail)
                        break;
                }
            }
        }
        cpu->gpr[2] = 0;
        psx_cpu_charge(t.n * 12 + 36);
        return 1;
    }
    case 8: {  // OpenEvent
        for (uint32_t i = 0; i < t.n; ++i) {
            if (t.word(i, kStatus) != kStatusFree)
                continue;
            t.set(i, kClass, r.a0);
            t.set(i, kSpec, r.a1);
            t.set(i, kMode, r.a2);
            t.set(i, kHandler, r.a3);
            t.set(i, kStatus, kStatusDisabled);
            cpu->gpr[2] = kHandleBase | i;
            psx_cpu_charge((i + 1) * 6 + 40);
            return 1;
        }
        cpu->gpr[2] = 0xFFFFFFFFu;
        psx_cpu_charge(t.n * 6 + 40);
        return 1;
    }
    case 9: {  // CloseEvent
        const int64_t s = slot_of(t, r.a0);
        if (s < 0)
            return 0;
        t.set((uint32_t)s, kStatus, kStatusFree);
        cpu->gpr[2] = 1;
        psx_cpu_charge(36);
        return 1;
    }
    case 11: {  // TestEvent
        const int64_t s = slot_of(t, r.a0);
        if (s < 0)
            return 0;
        const bool ready = t.word((uint32_t)s, kStatus) == kStatusReady;
        if (ready)
            t.set((uint32_t)s, kStatus, kStatusEnabled);
        cpu->gpr[2] = ready ? 1 : 0;
        psx_cpu_charge(40);
        return 1;
    }
    case 12:    // EnableEvent
    case 13: {  // DisableEvent
        const int64_t s = slot_of(t, r.a0);
        // A free slot has nothing to switch; the BIOS says what that means.
        if (s < 0 || t.word((uint32_t)s, kStatus) == kStatusFree)
            return 0;
        t.set((uint32_t)s, kStatus, fn == 12 ? kStatusEnabled : kStatusDisabled);
        cpu->gpr[2] = 1;
        psx_cpu_charge(40);
        return 1;
    }
    default:
        return 0;
    }
}

int boot_shell_skip(CPUState* cpu, uint32_t shell)
{
    if (!s_boot_skip_on || s_shell_skipped || fntrace_is_game_started())
        return 0;
    s_shell_skipped = 1;
    const CallRegs r = call_regs(cpu);
    cpu->gpr[2] = 0;
    record_call(cpu, shell, 0, r, 0, PSX_HLE_ROUTE_SHELL_SKIPPED);
    return 1;
}

}  // namespace

extern "C" {

PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHleRequest req)
{
    PsxBiosHlePlan p{};
    const bool want_skip = (req.bios_hle && !req.keep_intro) || req.fast_boot;
    if (req.bios_hle) {
        if (req.have_deliver_event_ret)
            p.call_hle = 1;
        else
            p.call_hle_denied = 1;
    }
    if (want_skip && req.have_game_entry) {
        if (req.have_shell_entry)
            p.boot_skip = 1;
        else
            p.boot_skip_denied = 1;
    }
    return p;
}

void psx_bios_hle_configure(int call_hle, int boot_skip)
{
    s_call_hle_on = call_hle && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip_on = boot_skip && psx_bios_image.shell_entry_phys != 0;
    s_shell_skipped = 0;
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on || s_observer) ? bios_hle_dispatch : nullptr;
}

void psx_bios_hle_set_call_observer(PsxBiosCallObserver observer)
{
    s_observer = observer;
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on || s_observer) ? bios_hle_dispatch : nullptr;
}

int psx_bios_hle_enabled(void) { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }

const char* psx_bios_hle_backend_name(void)
{
    return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (durureiled BIOS)";
}

int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started(); }

uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }

const PsxHleCallEntry* psx_hle_ring_entry(uint64_t seq_index)
{
    if (seq_index >= s_ring_seq || s_ring_seq - seq_index > PSX_HLE_RING_SIZE)
        return nullptr;
    return &s_ring[seq_index % PSX_HLE_RING_SIZE];
}

int bios_hle_dispatch(CPUState* cpu, uint32_t phys)
{
    if (s_observer && (phys == 0xA0u || phys == 0xB0u || phys == 0xC0u))
        s_observer(cpu, phys);
    // An observer alone serves nothing and records nothing here.
    if (!s_call_hle_on && !s_boot_skip_on)
        return 0;
    if (phys == 0xB0u) {
        const uint32_t fn = cpu->gpr[9];
        const CallRegs r = call_regs(cpu);
        const int handled = s_call_hle_on ? serve_b0(cpu, fn, r) : 0;
        record_call(cpu, 0xB0u, fn, r, handled ? cpu->gpr[2] : 0,
                    handled ? PSX_HLE_ROUTE_SERVED : PSX_HLE_ROUTE_BIOS);
        return handled;
    }
    if (phys == 0xA0u || phys == 0xC0u) {
        record_call(cpu, phys, cpu->gpr[9], call_regs(cpu), 0, PSX_HLE_ROUTE_BIOS);
        return 0;
    }
    const uint32_t shell = psx_bios_image.shell_entry_phys;
    if (shell && phys == shell)
        return boot_shell_skip(cpu, shell);
    return 0;
}

}  // extern "C"
