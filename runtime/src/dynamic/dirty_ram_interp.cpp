// The dynamic-code dispatcher: the trampoline hands it every guest address
// it cannot serve; it runs clean translated text, a mod hook or the
// interpreter from the address until control leaves interpretable code,
// pumping interrupts at block boundaries. This build carries no translated
// code, so every RAM and BIOS ROM address is interpretable.
#include "dirty_ram_interp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "cpu_state.h"
#include "machine/dirty_ram.h"
#include "func_override.h"
#include "geometry/pgxp.h"
#include "host/host_number_word.h"
#include "host_platform.h"
#include "patch_sites.h"
#include "interp_ws_sites.h"
#include "interp_watch.h"
#include "geometry/ws_cull_sites.h"
#include "interp_chain.h"
#include "interp_internal.h"
#include "interp_diag.h"
#include "interp_precise.h"
#include "machine/psx_mod_state.h"
#include "overlay_diag.h"
#include "overlay_loader.h"
#include "psx_bios_dispatch.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"
#include "dispatch/psx_bios_hle.h"
#include "dispatch/psx_fntrace.h"
#include "psx_game_dispatch.h"
#include "machine/psx_irq.h"
#include "machine/psx_irq_quiet.h"
#include "machine/psx_mmio.h"
#include "psx_scheduler.h"
#include "machine/psx_traps.h"
#include "ls_lockstep.h"
#include "ls_shadow.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/interp_report.h"

extern "C" {

int g_exec_phase;
int g_dirty_interp_active;
uint32_t g_dirty_safe_resume_pc;
int g_cosim_dirty_pump_site;
uint32_t g_dirty_interp_chain_target;

uint64_t g_dirty_ram_blocks_run;
uint64_t g_dirty_ram_insns_run;
uint64_t g_dirty_window_dispatches;
uint64_t g_dirty_ram_guard_yields;
uint64_t g_dirty_ram_native_handoffs;
uint64_t g_dirty_ram_unsupported_midblock;
uint64_t g_dirty_pump_count;
uint64_t g_dirty_pump_max_gap_insns;
uint64_t g_sentinel_reach_dirty;
uint64_t g_sentinel_reach_traps;
uint64_t g_async_rfe_fire_count;
uint64_t g_pczero_count;

uint32_t g_dirty_ram_last_unsupported_pc;
uint32_t g_dirty_ram_last_unsupported_insn;
uint32_t g_dirty_ram_last_unsupported_entry;
uint32_t g_dirty_ram_last_unsupported_entry_ra;
uint32_t g_dirty_ram_last_unsupported_entry_sp;
uint32_t g_dirty_ram_last_unsupported_insns;
const char* g_dirty_ram_last_unsupported_reason;

uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];

int g_mixed_depth;
uint32_t g_nl_exit_code;
int g_psx_precise_slice;

DirtyRamPcEntry g_dirty_ram_pc_table[PSX_DIRTY_RAM_PC_TABLE_SIZE];
DirtyRamBlockLogEntry g_dirty_ram_block_log;
uint64_t g_dirty_ram_block_log_seq;

}  // extern "C"

uint64_t interp::g_last_pump_insns;

namespace {

constexpr uint32_t kMaxInsnsPerDispatch = 1000000;
constexpr uint32_t kPcTableSize = PSX_DIRTY_RAM_PC_TABLE_SIZE;
constexpr uint32_t kPcTableProbes = 128;

PsxInterpPreload s_preload;
using interp::g_last_pump_insns;
uint32_t s_interp_entry_poll;
int s_recursion_limit = -1;
int s_recursion_tripped;
int s_entry_poll = -1;
int s_pczero_latched;
int s_mixed_owner = -1;
int s_plain_step;  // tests: every instruction through the exact step
uint64_t s_mixed_watermark;

uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_dirty_safe;

DirtyRamPcEntry* pc_table_get_or_insert(uint32_t phys)
{
    const uint32_t start = (phys * 0x9E3779B1u) & (kPcTableSize - 1);
    for (uint32_t i = 0; i < kPcTableProbes; ++i) {
        DirtyRamPcEntry& e = g_dirty_ram_pc_table[(start + i) & (kPcTableSize - 1)];
        if (e.pc == phys)
            return &e;
        if (e.pc == 0) {
            e.pc = phys;
            return &e;
        }
    }
    return nullptr;
}

bool phys_is_overlay_flow_region(uint32_t phys) { return phys > 0xFFFFu; }

int s_kernel_follow = -1;  // PSX_KERNEL_FOLLOW=0: kernel-area transfers back to the trampoline

bool kernel_follow_enabled()
{
    if (s_kernel_follow < 0) {
        const char* v = std::getenv("PSX_KERNEL_FOLLOW");
        s_kernel_follow = (v && v[0] == '0') ? 0 : 1;
    }
    return s_kernel_follow;
}

// Kernel-area code the loop may follow into: only where the trampoline's
// turn would do nothing but run it. Below 0x100 lie the vectors, the
// exception-return sentinel and the call stubs at 0xA0/0xB0/0xC0 it acts
// at; a guest-function or override hook may claim any address; a page
// holding a patch-range end is left to the word-by-word stops at it.
bool kernel_flow_ok(uint32_t ram)
{
    if (ram < 0x100u || !kernel_follow_enabled() || g_psx_mod_guest_functions || g_psx_func_override_hook)
        return false;
    // A translated kernel resumes its callers at its own transfers.
    if (!psx_bios_active || !psx_bios_interp_owns(psx_bios_active))
        return false;
    const uint32_t base = ram & ~0xFFFu;
    if (psx_kernel_patch_range_ends_at(base))
        return false;
    const uint32_t end = psx_kernel_patch_range_next_end(base);
    return end == 0 || end > base + 0x1000u;
}

// Whether transfers into addr may stay in the loop (the trampoline may
// still act at the word itself, see trampoline_acts_at).
inline bool flow_local(uint32_t addr)
{
    const uint32_t ram = psx_ram_map_read(addr & PSX_PHYS_MASK);
    return phys_is_overlay_flow_region(ram) || kernel_flow_ok(ram);
}


// Translated code, where it exists and may run, keeps its turn: the
// interpreter takes dirty pages, modified game text, and clean code that no
// translated function covers (in this build, all code).
bool interpretable(uint32_t addr)
{
    const uint32_t phys = addr & PSX_PHYS_MASK;
    if (mmio_fetch_answers(phys))
        return true;  // the DMA and SPU registers: no translated code there
    if (!interp::code_region(phys))
        return false;
    if (phys < PSX_RAM_REGION && dirty_ram_is_dirty(phys))
        return true;
    if (psx_bios_table_find(normalize(addr)))
        return false;
    return !psx_game_find_entry(addr) || !psx_game_text_native_ok(addr);
}

// Whether no translated function starts anywhere in a RAM or ROM page,
// through any of its segments, so every word of it is interpretable and the
// loop may run straight through without asking word by word. The function
// tables are fixed for a BIOS backend: the answer is kept per page until the
// backend changes.
constexpr uint32_t kRamPages = PSX_RAM_REGION >> 12;
uint8_t s_page_free[kRamPages + (PSX_BIOS_SIZE >> 12)];  // 0 not asked, 1 free, 2 holds an entry
const PsxBiosBackend* s_page_free_backend;

inline uint32_t page_free_slot(uint32_t phys)
{
    if (phys < PSX_RAM_REGION)
        return phys >> 12;
    if (phys >= PSX_BIOS_BASE && phys - PSX_BIOS_BASE < PSX_BIOS_SIZE)
        return kRamPages + ((phys - PSX_BIOS_BASE) >> 12);
    return ~0u;
}

__attribute__((noinline)) bool page_free_ask(uint32_t phys, uint32_t slot)
{
    if (slot == ~0u)
        return false;
    if (s_page_free_backend != psx_bios_active) {
        std::memset(s_page_free, 0, sizeof s_page_free);
        s_page_free_backend = psx_bios_active;
    }
    uint8_t& known = s_page_free[slot];
    if (known == 0) {
        const uint32_t base = phys & ~0xFFFu;
        bool free = true;
        for (uint32_t seg : {0x00000000u, 0x80000000u, 0xA0000000u})
            for (uint32_t a = seg | base; free && a < (seg | base) + 0x1000u; a += 4)
                free = !psx_bios_table_find(normalize(a)) && !psx_game_find_entry(a);
        known = free ? 1 : 2;
    }
    return known == 1;
}

inline bool page_free_of_entries(uint32_t phys)
{
    const uint32_t slot = page_free_slot(phys);
    if (slot != ~0u && s_page_free[slot] == 1 && s_page_free_backend == psx_bios_active) [[likely]]
        return true;
    return page_free_ask(phys, slot);
}

// Interpretable code that the loop may follow without going back to the
// trampoline: outside the kernel area, in RAM or ROM.
using interp::trampoline_acts_at;

bool is_local_dirty_target(uint32_t addr)
{
    return !trampoline_acts_at(addr) && flow_local(addr) && interpretable(addr);
}


// The segments the page answers above cover: kuseg, kseg0 and kseg1.
inline bool segment_covered(uint32_t addr)
{
    const uint32_t top = addr >> 29;
    return top == 0 || top == 4 || top == 5;
}

// Interpretable code free of translated entries throughout its page: all
// interpretable() would say is already known.
inline bool in_free_page(uint32_t addr)
{
    const uint32_t phys = addr & PSX_PHYS_MASK;
    return segment_covered(addr) && interp::code_region(phys) && page_free_of_entries(phys);
}

// is_local_dirty_target for a target in_free_page.
inline bool is_local_free_target(uint32_t addr)
{
    return !trampoline_acts_at(addr) && flow_local(addr);
}

}  // namespace

bool interp::local_free_page(uint32_t addr)
{
    const uint32_t phys = addr & PSX_PHYS_MASK;
    return (phys < PSX_RAM_REGION || phys - PSX_BIOS_BASE < PSX_BIOS_SIZE) && flow_local(addr) && in_free_page(addr);
}

namespace {

void record_pump() { g_last_pump_insns = g_dirty_ram_insns_run; }

// The interrupt check at a block boundary: the quiet outcome inline, the
// full check only when it has work. 1 when control left for elsewhere.
inline __attribute__((always_inline)) int pump_boundary(CPUState* cpu, uint32_t committed, int site)
{
    record_pump();
    if (!psx_irq_transfer_quiet(cpu, committed)) [[unlikely]] {
        const uint32_t saved_pc = g_dirty_safe_resume_pc;
        const int saved_site = g_cosim_dirty_pump_site;
        g_dirty_safe_resume_pc = committed;
        g_cosim_dirty_pump_site = site;
        psx_check_interrupts(cpu);
        g_dirty_safe_resume_pc = saved_pc;
        g_cosim_dirty_pump_site = saved_site;
    }
    if (g_psx_call_bail)
        return 1;
    if (cpu->pc == 0 && committed != 0) {
        cpu->pc = committed;
        ++g_async_rfe_fire_count;
    }
    if (cpu->pc == 0 || interp::same_pc(cpu->pc, committed)) {
        cpu->pc = committed;
        return (site == 1 && psx_defer_switch_pending && !psx_get_in_exception()) ? 1 : 0;
    }
    return 1;
}

bool entry_poll_enabled()
{
    if (s_entry_poll < 0) {
        const char* v = std::getenv("PSX_DIRTY_ENTRY_POLL");
        s_entry_poll = (v && v[0] == '0') ? 0 : 1;
    }
    return s_entry_poll;
}

int recursion_limit()
{
    if (s_recursion_limit < 0) {
        // A nesting level takes about 1.6 KiB of host stack in an optimised
        // build, so 1024 levels fit a main thread's 8 MiB; a higher guard
        // lets a runaway call overflow the stack before the guard trips.
        // A sanitizer build's frames are several times bigger: there the
        // stack check below trips first.
        const int64_t kMax = 1024;
        int64_t n = 256;
        const char* v = std::getenv("PSX_RECURSION_LIMIT");
        std::string why;
        if (v && *v && !host_number_word("PSX_RECURSION_LIMIT", v, 0, kMax, &n, why)) {
            std::fprintf(stderr, "tarnwheel: %s; keeping 256\n", why.c_str());
            n = 256;
        }
        s_recursion_limit = n < 32 ? 32 : int(n);
    }
    return s_recursion_limit;
}

// Room the guard leaves for the halt's report and exit, and for a few more
// levels at a sanitizer build's frame sizes.
constexpr uintptr_t kStackMargin = 64 * 1024;

// A stack whose bounds are unknown has a low end of 1: never short.
inline bool host_stack_short(uintptr_t margin)
{
    return (uintptr_t)__builtin_frame_address(0) - host_stack_low() < margin;
}

void latch_refusal(CPUState* cpu, uint32_t entry, uint32_t insns, uint32_t pc, uint32_t word, const char* reason)
{
    g_dirty_ram_last_unsupported_entry = entry;
    g_dirty_ram_last_unsupported_entry_ra = cpu->gpr[31];
    g_dirty_ram_last_unsupported_entry_sp = cpu->gpr[29];
    g_dirty_ram_last_unsupported_insns = insns;
    g_dirty_ram_last_unsupported_pc = pc;
    g_dirty_ram_last_unsupported_insn = word;
    g_dirty_ram_last_unsupported_reason = reason;
}

// A dispatch inside a forced span: the exact step word by word, the
// interrupt pump at each transfer, out at the first transfer, at the stop
// address or where the interpreter cannot go on.
int dispatch_forced(CPUState* cpu, uint32_t addr, uint32_t stop_addr)
{
    g_unsupported_seen = 0;
    uint32_t pc = addr;
    for (uint32_t i = 0; i < kMaxInsnsPerDispatch; ++i) {
        uint32_t next = 0;
        const int transferred = exec_one_fetched(cpu, pc, interp::fetch_word(pc), &next);
        if (g_unsupported_seen) {
            if (i == 0)
                return 0;
            ++g_dirty_ram_unsupported_midblock;
            latch_refusal(cpu, addr, i, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
            cpu->pc = 0;
            dirty_ram_ld_delay_flush(cpu);
            ++g_dirty_ram_blocks_run;
            return 1;
        }
        ++g_dirty_ram_insns_run;
        if (transferred) {
            if (!g_psx_call_bail) {
                if (g_rfe_escape_pending)
                    psx_rfe_escape_check(cpu);
                if (cpu->pc != 0)
                    pump_boundary(cpu, cpu->pc, 1);
            }
            break;
        }
        pc = next;
        if (pc == stop_addr || !interp::code_region(pc & PSX_PHYS_MASK)) {
            cpu->pc = pc;
            if (pc == stop_addr)
                pump_boundary(cpu, pc, 2);
            break;
        }
        cpu->pc = pc;
    }
    dirty_ram_ld_delay_flush(cpu);
    ++g_dirty_ram_blocks_run;
    return 1;
}

int dirty_ram_dispatch_inner(CPUState* cpu, uint32_t addr, uint32_t stop_addr)
{
    const uint32_t phys = addr & PSX_PHYS_MASK;
    const uint32_t ram = psx_ram_map_read(phys);

    if (addr == 0x80000048u) {
        ++g_sentinel_reach_dirty;
        if (!psx_get_in_exception())
            ++g_sentinel_reach_traps;
        cpu->pc = 0;
        if (psx_get_in_exception())
            psx_exception_longjmp();
        return 1;
    }

    if (interp::fetch_bus_error(phys)) {
        dirty_ram_ld_delay_flush(cpu);
        interp::raise_fetch_bus_error(cpu, addr);
        ++g_dirty_ram_blocks_run;
        return 1;
    }

    // Inside a forced span every word is interpreted: no translated text,
    // overlay library, mod hook or statistics, and every transfer goes back
    // to the span's runner.
    if (dirty_ram_span_forced(phys)) [[unlikely]]
        return dispatch_forced(cpu, addr, stop_addr);

    // In a page free of entries no translated function starts and every
    // word is interpretable.
    const bool entry_free = in_free_page(addr);
    if (!entry_free && psx_game_text_native_ok(addr)) {
        if (run_compiled_game_entry(cpu, addr))
            return 1;
    }
    const bool in_text = psx_game_address_in_text(addr) != 0;
    // Game text reached through another segment than its function's: the
    // entries were served above, so only the rest pays for the look-up.
    if (in_text)
        psx_segment_miss_note(addr, psx_game_is_function_entry, cpu->gpr[31], cpu->gpr[29], (uint32_t)s_frame_count);

    // The register log takes an overlay candidate's interpreted run from
    // here to whichever exit; a native run logs itself.
    const bool wanted = overlay_loader_wants(phys);
    const bool fp = wanted && overlay_fp_enabled() &&
                    (phys <= 0xFFFFu || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys));
    uint32_t fp_in[34];
    if (fp)
        overlay_regs_snap(fp_in, cpu);

    // A native overlay function for exactly these bytes runs instead, from
    // its entry or, inside it, from the block there.
    if ((wanted || overlay_loader_may_resume(phys)) && overlay_loader_dispatch(cpu, addr))
        return 1;

    if (!entry_free && !interpretable(addr))
        return 0;

    if (phys <= 0xFFFFu || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys))
        ++g_dirty_window_dispatches;

    g_unsupported_seen = 0;
    const bool local_flow = flow_local(addr);

    if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(cpu, addr))
        return 1;
    if (g_psx_mod_function_replacements && psx_mod_try_function_replacement(cpu, addr)) {
        dirty_ram_ld_delay_flush(cpu);
        if (fp)
            overlay_fp_log(addr, fp_in, cpu, 0);
        return 1;
    }

    DirtyRamPcEntry* entry = pc_table_get_or_insert(phys);
    if (entry)
        ++entry->hits;
    g_dirty_ram_block_log = {g_dirty_ram_block_log_seq++, addr, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5],
                             (uint32_t)s_frame_count};
    if (ram < PSX_RAM_REGION) {
        g_dirty_ram_dispatch_pc_bitmap[(ram >> 7) & 0xFFFF] |= 1u << ((ram >> 2) & 31);
        g_dirty_ram_dispatch_word_mask[(ram >> 12) & 2047] |= 1u << ((ram >> 7) & 31);
        const int seg = psx_code_segment_index(addr);
        if (seg >= 0)
            g_dirty_ram_dispatch_seg_bitmap[seg][(ram >> 7) & 0xFFFF] |= 1u << ((ram >> 2) & 31);
    }
    if (entry && addr != g_dirty_interp_chain_target) {
        ++entry->entry_hits;
        int occ_ok = 0;
        entry->occ_crc = psx_overlay_resident_crc_at(phys, &occ_ok);
        entry->occ_ok = (uint8_t)occ_ok;
        entry->last_ext_ra = cpu->gpr[31];
    }
    g_dirty_interp_chain_target = 0;

    uint32_t pc = addr;
    uint32_t insns = 0;
    uint32_t page = 0xFFFFFFFFu;
    bool page_dirty = false;  // every word of the page is interpretable
    bool page_free = false;   // no translated function starts in the page
    // A page free of entries is known from any of its words, so the first
    // word, and the first at a followed transfer, may start a run.
    auto enter_free_page = [&](uint32_t at) {
        page = (at & PSX_PHYS_MASK) >> 12;
        page_free = page_dirty = true;
    };
    if (entry_free)
        enter_free_page(addr);

    auto finish = [&](int exit_kind) -> int {
        if (entry)
            entry->insns += insns;
        dirty_ram_ld_delay_flush(cpu);
        if (fp)
            overlay_fp_log(addr, fp_in, cpu, 0);
        if (exit_kind == 'H')
            ++g_dirty_ram_native_handoffs;
        ++g_dirty_ram_blocks_run;
        return 1;
    };
    auto exit_a = [&]() {
        g_dirty_interp_chain_target = cpu->pc;
        return finish('A');
    };
    auto exit_b = [&](int site) {
        cpu->pc = pc;
        const int left = dirty_ram_pump_boundary(cpu, pc, site);
        g_dirty_interp_chain_target = left ? cpu->pc : pc;
        return finish('B');
    };

    if (entry_poll_enabled()) {
        const uint32_t sr = cpu->cop0[PSX_COP0_SR];
        const bool deliverable = (i_stat & i_mask) && !psx_get_in_exception() && (sr & 1u) && (sr & 0x400u);
        const bool sw = psx_defer_switch_pending && !psx_get_in_exception();
        if (deliverable || sw || (++s_interp_entry_poll % 64) == 0) {
            cpu->pc = pc;
            record_pump();
            psx_check_interrupts_at(cpu, pc);
            if (cpu->pc != 0 && !interp::same_pc(cpu->pc, pc))
                return exit_a();
            if (cpu->pc == 0)
                cpu->pc = pc;
        }
    }

    for (uint32_t i = 0; i < kMaxInsnsPerDispatch;) {
        psx_devices_quiet_forget();  // hooks and polls between runs may reach the devices
        uint32_t next = 0;
        const uint32_t word = interp::fetch_word(pc);
        // Straight-line runs only where the loop would not stop between
        // the words: a page it has already checked, no translated text
        // that could be entered, outside the kernel area.
        const uint32_t phys_pc = pc & PSX_PHYS_MASK;
        const bool run_on = page_dirty && (!in_text || page_free) && (phys_pc >> 12) == page;
        const uint32_t guard_room = kMaxInsnsPerDispatch - 1 - i;
        uint32_t room = guard_room;
        // In the kernel area a run stops short of the next patch-range end,
        // which the loop looks at after the word before it.
        if (run_on && phys_pc < 0x10000u) {
            const uint32_t end = psx_kernel_patch_range_next_end(phys_pc);
            const uint32_t before = end ? (end - phys_pc) / 4 : 0;  // words up to the end
            if (end && (before ? before - 1 : 0) < room)
                room = before ? before - 1 : 0;
        }
        uint32_t extra = 0;
        // Only a straight-line run is worth the block's set-up; a single word
        // goes to the fast step directly, as the block would hand it. Runs
        // from local code follow the transfers this loop would follow quietly.
        interp::ChainLink link{};
        link.stop = stop_addr;
        link.insns = insns;
        link.room = guard_room;
        // Patch sites, widescreen sites and mod instruction hooks apply in the
        // exact step only.
        int transferred = s_plain_step || g_psx_patch_sites_live || g_psx_ws_sites_live || psx_mod_instruction_page(pc) ? -1
                          : !run_on
                              ? interp::exec_fast(cpu, pc, word, &next, run_on ? room : 0, stop_addr ? stop_addr : 1,
                                                  &extra)
                          : local_flow
                              ? interp::exec_chain(cpu, pc, word, &next, room, stop_addr ? stop_addr : 1, &extra, &link)
                              : interp::exec_block(cpu, pc, word, &next, room, stop_addr ? stop_addr : 1, &extra);
        if (link.words)
            enter_free_page(link.target);
        if (transferred < 0)
            transferred = exec_one_fetched(cpu, pc, word, &next);

        if (g_unsupported_seen) {
            // A run that ended at a transfer ran its straight words first.
            insns += extra;
            if (insns == 0)
                return 0;
            // Nothing can run this word: stop for good with the refusal on
            // record rather than hand the trampoline a pc of 0, which it would
            // take for a return.
            ++g_dirty_ram_unsupported_midblock;
            latch_refusal(cpu, addr, insns, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
            if (entry)
                entry->insns += insns;
            dirty_ram_ld_delay_flush(cpu);
            char msg[160];
            std::snprintf(msg, sizeof msg, "interpreter: unsupported instruction 0x%08X at 0x%08X (%s)",
                          g_unsupported_insn, g_unsupported_pc, g_unsupported_reason);
            trap_crash(msg);
        }
        ++g_dirty_ram_insns_run;
        ++insns;
        insns += extra;
        i += extra;

        if ((word & 0xFFE00000u) == 0x40800000u) {
            const uint32_t rd = (word >> 11) & 31;
            const uint32_t sr = cpu->cop0[PSX_COP0_SR];
            if ((rd == 12 || rd == 13) && (cpu->cop0[PSX_COP0_CAUSE] & sr & 0x300u) && (sr & 1u) && !transferred) {
                const uint32_t saved = g_dirty_safe_resume_pc;
                g_dirty_safe_resume_pc = cpu->pc = next ? next : pc + 4;
                dirty_ram_ld_delay_flush(cpu);
                psx_check_interrupts(cpu);
                g_dirty_safe_resume_pc = saved;
            }
        }

        if (transferred) {
            if (g_psx_call_bail)
                return finish('D');
            if (g_rfe_escape_pending)
                psx_rfe_escape_check(cpu);
            const uint32_t committed = cpu->pc;
            if (committed != 0 && pump_boundary(cpu, committed, 1))
                return exit_a();
            const uint32_t t = cpu->pc;
            // A target in a page free of entries needs neither the
            // interpretable test nor the translated-entry one, and its page
            // is known for the run that starts there.
            const bool free_target = local_flow && t != 0 && t != stop_addr && in_free_page(t);
            if (free_target ? is_local_free_target(t)
                            : local_flow && t != 0 && t != stop_addr && is_local_dirty_target(t)) {
                if (overlay_loader_wants(t & PSX_PHYS_MASK) && overlay_loader_dispatch(cpu, t))
                    return finish('H');
                if (!free_target && in_text && interp_enter_compiled(cpu, t)) {
                    g_dirty_interp_chain_target = cpu->pc;
                    return finish('H');
                }
                if ((g_psx_mod_function_entry_hooks && psx_mod_function_entry(cpu, t)) ||
                    (g_psx_mod_function_replacements && psx_mod_try_function_replacement(cpu, t))) {
                    g_dirty_interp_chain_target = cpu->pc;
                    return finish('H');
                }
                pc = t;
                if (free_target)
                    enter_free_page(t);
                if ((insns & 4095) == 0)
                    g_interp_debug_poll();
                ++i;
                continue;
            }
            return exit_a();
        }

        pc = next;
        const uint32_t n = pc & PSX_PHYS_MASK;
        const bool known_free = page_free && (n >> 12) == page && segment_covered(pc);
        if (in_text && !known_free && psx_game_text_native_ok_full(pc) && interp_enter_compiled(cpu, pc)) {
            g_dirty_interp_chain_target = cpu->pc;
            return finish('H');
        }
        if (stop_addr != 0 && pc == stop_addr)
            return exit_b(2);
        if (n < 0x10000u && !dirty_ram_ld_delay_pending() && psx_kernel_patch_range_ends_at(n) &&
            psx_kernel_bless_dispatchable(n)) {
            cpu->pc = pc;
            g_dirty_interp_chain_target = pc;
            return finish('H');
        }
        // A dirty page, or one where no translated function starts, is
        // interpretable throughout: query it once per page; elsewhere every
        // word asks whether translated code covers it.
        if ((n >> 12) != page) {
            page = n >> 12;
            const bool code = interp::code_region(n);
            page_free = code && page_free_of_entries(n);
            page_dirty = page_free || (code && n < PSX_RAM_REGION && dirty_ram_is_dirty(n));
        }
        if (!page_dirty && !interpretable(pc))
            return exit_b(3);
        ++i;
    }

    // Instruction guard: yield so the trampoline re-dispatches here.
    latch_refusal(cpu, addr, insns, pc, interp::fetch_word(pc), "instruction guard");
    ++g_dirty_ram_guard_yields;
    cpu->pc = pc;
    g_dirty_interp_chain_target = pc;
    if (g_dirty_ram_insns_run - g_last_pump_insns >= 4096) {
        record_pump();
        const int site = g_cosim_dirty_pump_site;
        g_cosim_dirty_pump_site = 4;
        g_dirty_safe_resume_pc = pc;
        psx_check_interrupts(cpu);
        if (cpu->pc == 0)
            cpu->pc = pc;
        g_dirty_safe_resume_pc = 0;
        g_cosim_dirty_pump_site = site;
    }
    return finish('G');
}

int dirty_ram_finish_dispatch(CPUState* cpu, uint32_t addr, int r, int saved_active, int saved_phase)
{
    if (r == 1 && cpu->pc == 0) {
        ++g_pczero_count;
        if (!s_pczero_latched) {
            s_pczero_latched = 1;
            g_pczero_addr = addr;
            g_pczero_ra = cpu->gpr[31];
            g_pczero_in_exc = (uint32_t)psx_get_in_exception();
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    if (r == 1) {
        const uint64_t gap = g_dirty_ram_insns_run - g_last_pump_insns;
        if (gap > g_dirty_pump_max_gap_insns)
            g_dirty_pump_max_gap_insns = gap;
        if (gap >= 4096) {
            record_pump();
            ++g_dirty_pump_count;
            const uint32_t committed = cpu->pc;
            const int site = g_cosim_dirty_pump_site;
            g_cosim_dirty_pump_site = 6;
            g_dirty_safe_resume_pc = committed;
            psx_check_interrupts(cpu);
            if (cpu->pc == 0 && committed != 0) {
                cpu->pc = committed;
                ++g_async_rfe_fire_count;
            }
            g_dirty_safe_resume_pc = 0;
            g_cosim_dirty_pump_site = site;
        }
    }
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return r;
}

}  // namespace

extern "C" {

int dirty_ram_dispatch(CPUState* cpu, uint32_t addr, uint32_t stop_addr)
{
    // A fiber can hold fewer levels than the depth guard allows.
    if (!s_recursion_tripped && (g_psx_dispatch_depth > recursion_limit() || host_stack_short(kStackMargin))) {
        s_recursion_tripped = 1;
        psx_fatal_halt("dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle "
                       "for the recursing PC)");
    }
    fntrace_maybe_mark_game_started(cpu, addr);
    if (addr == 0x8001A954u) [[unlikely]]
        site_note(&g_site_dd954);
    else if (addr == 0x80046264u) [[unlikely]]
        site_note(&g_site_dd264);
    if (__builtin_expect(g_insn_freeze_addr != 0, 0))
        interp_watch_note_dispatch(addr);
    const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    const int r = dirty_ram_dispatch_inner(cpu, addr, stop_addr);
    return dirty_ram_finish_dispatch(cpu, addr, r, saved_active, saved_phase);
}

int dirty_ram_dispatch_game_direct(void) { return 0; }

void dirty_ram_interp_set_plain_step(int on) { s_plain_step = on ? 1 : 0; }

void dirty_ram_interp_set_kernel_follow(int on) { s_kernel_follow = on ? 1 : 0; }

int dirty_ram_pump_boundary(CPUState* cpu, uint32_t committed, int site) { return pump_boundary(cpu, committed, site); }

int psx_exec_phase(void) { return g_exec_phase; }
int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }

void dirty_ram_irq_ambient_resync_after_restore(void)
{
    g_last_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
}

void dirty_ram_pc_table_preload(PsxInterpPreload* out)
{
    if (out)
        *out = s_preload;
}

void dirty_ram_pc_table_game_load(void)
{
    const uint64_t counters[5] = {g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                                  g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs};
    static_assert(PSX_INTERP_MISS_REASONS == 10, "the loader keeps ten reasons a row");
    uint64_t miss[2][PSX_INTERP_MISS_REASONS];
    overlay_loader_get_miss_reasons(miss[0], miss[1]);
    psx_interp_preload_counters(&s_preload, counters, miss);
    psx_interp_preload_close(g_dirty_ram_pc_table, kPcTableSize, 0x10000u, g_text_image_lo, g_overlay_region_floor,
                             s_frame_count, &s_preload);
}

const DirtyRamPcEntry* dirty_ram_pc_table_lookup(uint32_t phys)
{
    const uint32_t start = (phys * 0x9E3779B1u) & (kPcTableSize - 1);
    for (uint32_t i = 0; i < kPcTableProbes; ++i) {
        const DirtyRamPcEntry& e = g_dirty_ram_pc_table[(start + i) & (kPcTableSize - 1)];
        if (e.pc == phys)
            return &e;
        if (e.pc == 0)
            return nullptr;
    }
    return nullptr;
}

int psx_code_segment_index(uint32_t addr)
{
    if (addr <= 0x1FFFFFFFu)
        return 0;
    if (addr >= 0x80000000u && addr <= 0x9FFFFFFFu)
        return 1;
    if (addr >= 0xA0000000u && addr <= 0xBFFFFFFFu)
        return 2;
    return -1;
}

const char* psx_code_segment_name(int index)
{
    static const char* const names[3] = {"kuseg", "kseg0", "kseg1"};
    return index >= 0 && index < 3 ? names[index] : "";
}

uint32_t psx_code_segment_base(int index)
{
    static const uint32_t bases[3] = {0x00000000u, 0x80000000u, 0xA0000000u};
    return index >= 0 && index < 3 ? bases[index] : 0;
}

// ---- calls out of interpreted code ----

int psx_mixed_owner_enabled(void)
{
    if (s_mixed_owner < 0) {
        const char* v = std::getenv("PSX_MIXED_OWNER");
        s_mixed_owner = (v && v[0] == '0') ? 0 : 1;
        const char* kb = std::getenv("PSX_MIXED_STACK_KB");
        long n = (kb && *kb) ? std::atol(kb) : 700;
        if (n < 64)
            n = 64;
        s_mixed_watermark = (uint64_t)n * 1024;
    }
    return s_mixed_owner;
}

uint64_t psx_mixed_stack_watermark(void)
{
    psx_mixed_owner_enabled();
    return s_mixed_watermark;
}

uint64_t interp_host_stack_used(void)
{
    // From the top of the stack in use: a guest thread's fiber, not the
    // thread that runs it.
    const uintptr_t top = host_stack_top();
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    return here < top ? (uint64_t)(top - here) : 0;
}

int run_compiled_game_entry(CPUState* cpu, uint32_t target)
{
    ++g_mixed_depth;
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    ls_func_enter(target, cpu);
    const int r = psx_dispatch_game_compiled(cpu, target);
    ls_func_exit(target, cpu, r);
    g_exec_phase = saved;
    --g_mixed_depth;
    return r;
}

int interp_enter_compiled(CPUState* cpu, uint32_t target)
{
    if (!psx_game_text_native_ok(target))
        return 0;
    if (target == 0x8001A954u) [[unlikely]]
        site_note(&g_site_interp);
    // Near the low end, stay in the interpreter, where the dispatch guard
    // halts a runaway call before the stack runs out.
    if (psx_mixed_owner_enabled() &&
        (interp_host_stack_used() > psx_mixed_stack_watermark() || host_stack_short(2 * kStackMargin))) {
        cpu->pc = target;
        g_psx_call_bail = 1;
        return 1;
    }
    return run_compiled_game_entry(cpu, target);
}


}  // extern "C"

namespace interp {

// A shadow replay and a precise slice keep callees in the interpreter.
bool interp_calls_stay_local() { return (g_ls_replay_active | g_precise_mode) != 0; }

namespace {

int finish_call_return(CPUState* cpu, uint32_t return_pc, uint32_t* next_out)
{
    const uint32_t remembered = cpu->pc;
    cpu->pc = return_pc;
    if (dirty_ram_pump_boundary(cpu, return_pc, 5))
        return 1;
    cpu->pc = remembered;
    *next_out = return_pc;
    return 0;
}

int finish_nested(CPUState* cpu, uint32_t return_pc, uint32_t site_sp, uint32_t* next_out)
{
    if (g_psx_call_bail)
        return 1;
    if (cpu->pc != 0)
        return 1;
    if (psx_call_contract(cpu, return_pc, site_sp))
        return 1;
    return finish_call_return(cpu, return_pc, next_out);
}

int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_pc, uint32_t* next_out)
{
    cpu->pc = 0;
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    ++g_psx_guest_call_frames;
    psx_dispatch_call(cpu, target, return_pc);
    --g_psx_guest_call_frames;
    g_exec_phase = saved;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (cpu->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    return finish_call_return(cpu, return_pc, next_out);
}

}  // namespace

static int call_past_native(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t site_sp, uint32_t* next_out,
                            bool jalr);

int interp_call(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next_out, bool jalr, bool ready)
{
    psx_devices_quiet_forget();  // an override may reach the devices
    const uint32_t return_pc = pc + 8;
    const uint32_t site_sp = cpu->gpr[29];
    // Inside a forced span a call is a jump: the span's runner makes the
    // call through the trampoline.
    if (interp_calls_stay_local() || dirty_ram_span_forced(pc & PSX_PHYS_MASK)) {
        cpu->pc = target;
        return 1;
    }
    if (g_psx_func_override_hook) {
        cpu->pc = 0;
        if (g_psx_func_override_hook(cpu, target & PSX_PHYS_MASK))
            return finish_nested(cpu, return_pc, site_sp, next_out);
    }
    cpu->pc = 0;
    if (ready ? overlay_loader_call_ready(cpu, target)
              : overlay_loader_wants(target & PSX_PHYS_MASK) && overlay_loader_call_native(cpu, target))
        return finish_nested(cpu, return_pc, site_sp, next_out);
    return call_past_native(cpu, pc, target, site_sp, next_out, jalr);
}

namespace {

// After a native run at a kept site: a plain return (the call's contract
// kept) takes finish_nested's turns that remain inline.
inline __attribute__((always_inline)) int site_return(CPUState* cpu, uint32_t return_pc, uint32_t site_sp,
                                                      uint32_t* next_out)
{
    if (!g_psx_call_bail && cpu->pc == 0 && cpu->gpr[29] == site_sp && cpu->gpr[31] == return_pc) {
        cpu->pc = return_pc;
        if (pump_boundary(cpu, return_pc, 5))
            return 1;
        cpu->pc = 0;
        *next_out = return_pc;
        return 0;
    }
    return finish_nested(cpu, return_pc, site_sp, next_out);
}

}  // namespace

int interp_call_site(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next_out, bool jalr, int site)
{
    if (interp_calls_stay_local() || dirty_ram_span_forced(pc & PSX_PHYS_MASK) || g_psx_func_override_hook)
        return interp_call(cpu, pc, target, next_out, jalr, false);
    psx_devices_quiet_forget();
    const uint32_t return_pc = pc + 8;
    const uint32_t site_sp = cpu->gpr[29];
    cpu->pc = 0;
    if (overlay_loader_call_site(cpu, target, site))
        return site_return(cpu, return_pc, site_sp, next_out);
    return call_past_native(cpu, pc, target, site_sp, next_out, jalr);
}

int interp_call_site_return(CPUState* cpu, uint32_t return_pc, uint32_t site_sp, uint32_t* next_out)
{
    return site_return(cpu, return_pc, site_sp, next_out);
}

int interp_call_site_past(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t site_sp, uint32_t* next_out,
                          bool jalr)
{
    return call_past_native(cpu, pc, target, site_sp, next_out, jalr);
}

// interp_call's turns after the native one.
static int call_past_native(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t site_sp, uint32_t* next_out,
                            bool jalr)
{
    const uint32_t return_pc = pc + 8;
    cpu->pc = 0;
    // A callee in a page free of entries has no translated code to enter.
    const bool free_target = in_free_page(target);
    if (!free_target && interp_enter_compiled(cpu, target))
        return finish_nested(cpu, return_pc, site_sp, next_out);
    cpu->pc = 0;
    // The entry hook's turn last: once taken, the call is a jump.
    if ((free_target ? is_local_free_target(target) : is_local_dirty_target(target)) &&
        (jalr || dirty_ram_word_looks_decodable(fetch_word(target))) && entry_turn_quiet(cpu, target)) {
        cpu->pc = target;
        return 1;
    }
    const uint32_t traced = jalr && callret_armed() ? callret_begin(cpu, pc, target) : 0xFFFFFFFFu;
    const int r = dispatch_nonlocal_call(cpu, target, return_pc, next_out);
    callret_end(traced, cpu, g_nl_exit_code);
    return r;
}

}  // namespace interp
