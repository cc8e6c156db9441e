#pragma once
// BIOS high-level emulation: the plan that decides which shortcuts are on,
// the hook the trampoline consults for every target, and the ring of BIOS
// calls seen at the A0/B0/C0 vectors while a shortcut is on.
#include <cstdint>

#include "psx_bios_registry.h"

struct CPUState;

extern "C" {

struct PsxBiosHleRequest {
    int bios_hle;                // the user asks for HLE
    int keep_intro;              // the user wants the real boot intro
    int fast_boot;               // the user asks for a fast boot
    int have_deliver_event_ret;  // the image names a return site for event handlers
    int have_shell_entry;        // the image names the boot shell's entry
    int have_game_entry;         // the game's entry address is known
};

struct PsxBiosHlePlan {
    int call_hle;
    int boot_skip;
    int call_hle_denied;
    int boot_skip_denied;
};

// Routes of a ring record.
enum { PSX_HLE_ROUTE_BIOS = 0, PSX_HLE_ROUTE_SERVED = 1, PSX_HLE_ROUTE_SHELL_SKIPPED = 2 };

struct PsxHleCallEntry {
    uint64_t seq;
    uint64_t cycle;       // first occurrence
    uint64_t cycle_last;  // latest repeat
    uint32_t vector;      // 0xA0, 0xB0, 0xC0, or the shell entry
    uint32_t fn;          // t1; 0 for the shell
    uint32_t a0, a1, a2, a3, ra;
    uint32_t v0;  // the result when served here, else 0
    uint32_t repeat;
    uint32_t tcb;
    uint8_t route;
    uint8_t in_exc;
};

constexpr uint32_t PSX_HLE_RING_SIZE = 16384;

typedef int (*PsxBiosHleHook)(CPUState* cpu, uint32_t phys);
// Null while no shortcut is on.
extern PsxBiosHleHook g_psx_bios_hle_hook;

PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHleRequest req);
// Shortcuts the active image cannot support stay off; re-arms the shell skip.
void psx_bios_hle_configure(int call_hle, int boot_skip);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
const char* psx_bios_hle_backend_name(void);
int psx_bios_hle_boot_turbo_active(void);
// 1 when the hook would leave a dispatch to this address alone. Inline:
// the runs ask it of every transfer while the hook is set.
inline int psx_bios_hle_dispatch_quiet(uint32_t address)
{
    if (!g_psx_bios_hle_hook)
        return 1;
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys == 0xA0u || phys == 0xB0u || phys == 0xC0u)
        return 0;
    const uint32_t shell = psx_bios_image.shell_entry_phys;
    return (shell && phys == shell) ? 0 : 1;
}
uint64_t psx_hle_ring_seq(void);
// Null when the record is not written yet or already overwritten.
const PsxHleCallEntry* psx_hle_ring_entry(uint64_t seq_index);
int bios_hle_dispatch(CPUState* cpu, uint32_t phys);
// Told of every call through the 0xA0, 0xB0 and 0xC0 vectors (t1 holds the
// function) before the BIOS or a shortcut serves it; null for none. Setting
// one routes those calls through the dispatcher, as a shortcut does.
typedef void (*PsxBiosCallObserver)(CPUState* cpu, uint32_t vector);
void psx_bios_hle_set_call_observer(PsxBiosCallObserver observer);

}
