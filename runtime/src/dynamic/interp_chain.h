#pragma once
#include "overlay_loader.h"
// Runs that follow a control transfer themselves, where the dispatcher's
// turn at it would be quiet: the dispatcher hands over what its turn
// reads, the run does that turn's bookkeeping and goes on at the target.
#include <cstdint>

#include "cpu_state.h"
#include "dispatch/psx_bios_hle.h"
#include "dispatch/psx_entry_quick.h"
#include "dispatch/psx_fntrace.h"
#include "dynamic/func_override.h"
#include "machine/psx_irq.h"
#include "machine/psx_mod_state.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"

namespace interp {

// What the dispatcher's loop knows when it starts a run, and what the run
// tells it back about the transfers it followed.
struct ChainLink {
    uint32_t stop;   // the dispatcher's stop address (0: none)
    uint32_t insns;  // words the dispatcher counted in this dispatch before the run
    uint32_t room;   // words it may still run before its instruction guard
    uint32_t words;  // out: words run up to the last followed transfer's target (0: none followed)
    uint32_t target; // out: that target
    // The run's own across the transfers it follows: what the dispatcher's
    // turn tests that only a call out changes (as the interrupt check's
    // quiet kind, 0: not known), the last page known to be local code free
    // of entries and the backend that said so, timing known at rest, and
    // whether the clock in the run's locals is current.
    int quiet;
    uint32_t free_vpage;
    const void* free_backend;
    bool rest;
    bool live;
};

// The dispatcher's count at its last interrupt check (the gap pump reads it).
extern uint64_t g_last_pump_insns;

// Whole passes of call loops run as one trace (a statistic).
extern uint64_t g_trace_passes;
// Passes of poll loops taken at once (a statistic).
extern uint64_t g_poll_passes;
// Blocks with loads and stores run through to their transfer (a statistic).
extern uint64_t g_ls_blocks_run;
// Calls to native overlay functions a page chain reached (a statistic).
extern uint64_t g_chain_native_calls;
// Blocks with loads and stores a page chain ran itself (a statistic).
extern uint64_t g_chain_ls_blocks;
// Blocks a page chain's budget took under load-use credits they spend (a statistic).
extern uint64_t g_chain_credit_budgets;

// The BIOS shortcuts, the game-started marker and the overlay loader act
// in the trampoline; its entry hook is asked apart (entry_turn_quiet), at
// the transfer itself.
inline bool trampoline_acts_at(uint32_t addr)
{
    return (g_psx_bios_hle_hook && !psx_bios_hle_dispatch_quiet(addr)) ||
           (g_fntrace_pending_entry_phys && fntrace_is_pending_game_entry(addr)) ||
           overlay_loader_wants(addr & 0x1FFFFFFFu);
}

extern int s_ld_pend_armed;

// Whether nothing but the entry hook's own answer keeps a call from
// taking the hook's turn outside the trampoline: a pass is offered and
// nothing else watches entries.
inline bool entry_pass_ready() { return g_psx_dispatch_entry_pass && !fntrace_entries_watched(); }

// Whether the trampoline's entry hook leaves a call to t to the run (with
// the registers the hook would see there): none is set, or, with no load
// in flight (the trampoline lands it before its hook), the hook would
// change neither registers nor memory, and its turn is then taken.
inline bool entry_turn_quiet(CPUState* cpu, uint32_t t)
{
    if (__builtin_expect(!g_psx_dispatch_entry_hook, 1))
        return true;
    if (s_ld_pend_armed || !entry_pass_ready())
        return false;
    if (!psx_entry_quick_quiet_now(cpu->gpr, 0) &&
        !g_psx_dispatch_entry_pass->quiet(cpu->gpr, t, 0))
        return false;
    g_psx_dispatch_entry_pass->take(1);
    return true;
}

// Whether every word of addr's page is RAM or ROM code outside the kernel area
// that no translated function covers: a transfer there stays in the
// dispatcher's loop unless the trampoline acts at the word itself.
bool local_free_page(uint32_t addr);

// Whether local_free_page's answer holds for all of addr's page, so a run
// may keep it: not in the kernel area, where it is asked per address.
inline bool local_free_whole_page(uint32_t addr) { return psx_ram_map_read(addr & PSX_PHYS_MASK) > 0xFFFFu; }

// Nothing at a transfer but the interrupt check's quiet outcome and the
// counters: no bail, no escape or switch pending, no load in flight or
// delay slot open, no shadow replay. Mod hooks are asked per target
// (psx_mod_page_hooked).
inline __attribute__((always_inline)) bool transfer_plain(int ld_armed, int in_delay_slot, int replay)
{
    return !(g_psx_call_bail | g_rfe_escape_pending | psx_defer_switch_pending | ld_armed | in_delay_slot | replay);
}

// exec_block's contract, following the transfers the dispatcher would
// follow without doing more than its counters and quiet interrupt check;
// *extra then counts every word run, and link says where the last
// followed transfer went.
int exec_chain(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t more, uint32_t stop_addr,
               uint32_t* extra, ChainLink* link);

}  // namespace interp
