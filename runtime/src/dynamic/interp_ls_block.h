#pragma once
// The load/store block step of a run (ls_block): a followed block of plain
// operations, loads and stores ending in a branch, run word by word as the
// word path runs it, its transfer taken in the run. Inline into run_blocks,
// whose locals it reads and sets through LsBlockRun and whose helpers
// (ls_ready, unwatched_store, store_in_place, reload, follow) it calls;
// beside it the transfer charges that it and run_blocks' transfer path share,
// and the in-place loads and stores that it, run_blocks and the page chain's
// own load/store block step share.
#include "interp_decoded.h"

namespace {

// The charges of a transfer and its slot under the load-use credits, as
// the fast path's step makes them (transfer_fits holds); out of line, as
// most transfers run at rest.
__attribute__((noinline)) void transfer_charge_credits(CPUState* cpu, Locals& L, const Decoded& e,
                                                       const Decoded& slot)
{
    credit_step(cpu, L, e.named);
    credit_step(cpu, L, slot.named);
}

// The charges of a transfer and its slot (transfer_fits holds).
inline __attribute__((always_inline)) void transfer_charge(CPUState* cpu, Locals& L, const Decoded& e,
                                                           const Decoded& slot, bool rest)
{
    if (rest)
        L.cycles += 2;
    else
        transfer_charge_credits(cpu, L, e, slot);
}

// A transfer in the slot of the load in flight: the register the exact
// step hides from the transfer's own reads (its slot sees the loaded
// value), or 0 when the transfer needs the exact step (a link into that
// register, which the landing value overwrites there).
__attribute__((noinline)) uint32_t transfer_hidden(const Decoded& e, const uint32_t* r, uint32_t at)
{
    using namespace interp;
    if (g_pgxp_active || s_ld_pend_age != LD_ARMED || !same_pc(at, s_ld_pend_next) ||
        r[s_ld_pend_rt] != s_ld_pend_val || (e.br >= BR_JAL && e.rd == s_ld_pend_rt))
        return 0;
    return s_ld_pend_rt;
}

// A load of w's width (its opcode in w.load) from addr where it stays in
// place, charged to cycles (see load_plain); false where it does not.
inline __attribute__((always_inline)) bool load_in_place(CPUState* cpu, const Decoded& w, uint32_t addr, uint32_t rt,
                                                         uint32_t deps, uint64_t& cycles, uint32_t* v)
{
    if (w.load == 35)
        return psx_load_inline::load_plain<4>(cpu, addr, rt, deps, cycles, v);
    if (w.load == 33 || w.load == 37)
        return psx_load_inline::load_plain<2>(cpu, addr, rt, deps, cycles, v);
    return psx_load_inline::load_plain<1>(cpu, addr, rt, deps, cycles, v);
}

// The RAM offset of a store to addr (aligned as align asks) that nothing
// watches, else ~0u. stores: whether the bus's store entries are its own
// and nothing is watched (-1: not asked since the last call out); which
// pages are watched changes only through a call out, so the last
// unwatched page stored to is kept in store_page.
inline __attribute__((always_inline)) uint32_t store_unwatched(const CPUState* cpu, uint32_t addr, uint32_t align,
                                                               int& stores, uint32_t& store_page)
{
    const uint32_t p = (addr & align) ? ~0u : psx_store_inline::ram_offset(addr);
    if (p == ~0u)
        return ~0u;
    if (stores < 0) {
        stores = cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
                 cpu->write_byte == psx_write_byte && !psx_bus_watched();
        store_page = ~0u;
    }
    if (stores > 0 &&
        ((p >> 12) == store_page || (!psx_store_inline::page_held(p) && ((void)(store_page = p >> 12), true))))
        return p;
    return ~0u;
}

// A store of width bytes at RAM offset p, which store_unwatched gave.
inline __attribute__((always_inline)) void store_width(uint32_t width, uint32_t p, uint32_t v)
{
    if (width == 4)
        psx_store_inline::put<4>(p, v);
    else if (width == 2)
        psx_store_inline::put<2>(p, v);
    else
        psx_store_inline::put<1>(p, v);
}

// Word a's bit in its page's executed-code evidence, and with a new bit
// the page's and the word group's marks.
inline __attribute__((always_inline)) void evidence_note(uint32_t* evidence, uint32_t* page, uint32_t page_bit,
                                                         uint32_t* word_mask, uint32_t a)
{
    uint32_t& w = evidence[(a >> 7) & 31];
    const uint32_t bit = 1u << ((a >> 2) & 31);
    if (!(w & bit)) {
        w |= bit;
        *page |= page_bit;
        *word_mask |= 1u << ((a >> 7) & 31);
    }
}

// One cycle of a plain word or a store: at rest, else under the credits.
inline __attribute__((always_inline)) bool charge_word(CPUState* cpu, Locals& L, bool& rest, const Decoded& w)
{
    if (!rest)
        rest = run_at_rest(cpu, L, true);
    if (rest && L.cycles + 1 < L.limit) {
        ++L.cycles;
        return true;
    }
    return !rest && credit_step(cpu, L, w.named);
}

// The word after a load ran (pend: it was the load's delay slot): the load
// lands, as the word path lands it.
inline __attribute__((always_inline)) void load_land(bool pend)
{
    if (pend) {
        interp::s_ld_pend_armed = 0;
        interp::s_ld_pend_age = 0;
    }
}

// The load at a left rt a new value (before: its old one): its delay
// record armed at load-delay step seq, as the word path arms it.
inline __attribute__((always_inline)) void load_arm(uint32_t rt, uint32_t val, uint32_t before, uint32_t seq,
                                                    uint32_t a)
{
    interp::s_ld_pend_armed = 1;
    interp::s_ld_pend_rt = rt;
    interp::s_ld_pend_val = val;
    interp::s_ld_pend_old = before;
    interp::s_ld_pend_seq = seq;
    interp::s_ld_pend_next = a + 4;
    interp::s_ld_pend_age = interp::LD_ARMED;
}

}  // namespace

namespace interp {

namespace {

// How ls_block ended: not entered (nothing done); its transfer
// followed; left to the word path at `resume`, the words before it run;
// stopped past a call out after which the run may not go on (at
// `resume`); or at its transfer (at `resume`), which the dispatcher's
// turn would not take quietly.
enum { LSB_NONE, LSB_FOLLOWED, LSB_RESUME, LSB_STOP, LSB_LEFT };

// What ls_block reads of the run, and the run's locals it sets.
struct LsBlockRun {
    CPUState* const& cpu;
    Locals& L;
    uint32_t* const& r;
    Decoded* const& table;  // the run's page
    const uint8_t* const& code;
    const uint32_t* const& gen;
    uint32_t* const& evidence;
    uint32_t* const& evidence_page;
    const uint32_t& evidence_page_bit;
    uint32_t* const& evidence_word_mask;
    const uint32_t& pc;  // the block's head
    const uint32_t& more;
    const uint32_t& stop_addr;
    bool& rest;
    bool& go_on;
    uint32_t& resume;
};

// The block at pc with loads and stores (see Decoded::lsblk), at a
// followed transfer's target with the clock live: each word as the word
// path below runs it, the load in flight set and landed as that path
// sets and lands it (no word in a load's delay slot names the loaded
// register, so its value may stand in place), each call out through the
// bus's entry points with every local committed. Whatever that path
// would take another way (a charge through the clock, a misaligned
// address, a call out in a load's delay slot, a store into this page, a
// call out whose answers were not kept) is left to it at that word.
template <class Ready, class Unwatched, class InPlace, class Reload, class Follow>
inline __attribute__((always_inline)) int ls_block(const LsBlockRun& run, uint32_t t0, int ic, uint64_t epoch,
                                                   Ready&& ls_ready, Unwatched&& unwatched_store,
                                                   InPlace&& store_in_place, Reload&& reload, Follow&& follow)
{
    CPUState* const& cpu = run.cpu;
    Locals& L = run.L;
    uint32_t* const& r = run.r;
    Decoded* const& table = run.table;
    const uint8_t* const& code = run.code;
    const uint32_t* const& gen = run.gen;
    uint32_t* const& evidence = run.evidence;
    uint32_t* const& evidence_page = run.evidence_page;
    const uint32_t& evidence_page_bit = run.evidence_page_bit;
    uint32_t* const& evidence_word_mask = run.evidence_word_mask;
    const uint32_t &pc = run.pc, &more = run.more, &stop_addr = run.stop_addr;
    bool& rest = run.rest;
    bool& go_on = run.go_on;
    uint32_t& resume = run.resume;
    const uint32_t i = (pc >> 2) & (kPageWords - 1);
    Decoded& h = table[i];
    if (h.gen != t0 || !(plain_op(h.op) || h.kind == K_LOAD || h.kind == K_STORE))
        return LSB_NONE;
    if (!h.lsblk)
        describe_ls_block(table, i, t0, code);
    const uint32_t len = h.lsblk;
    if (len < 2)
        return LSB_NONE;
    const uint32_t n = len - 2, br_at = pc + 4 * n;
    // A block jumping back onto its own head is run_ls's, which loops it
    // (one branching back is not described as such a block).
    const Decoded& b = (&h)[n];
    if (n > more || (!(stop_addr & 3) && stop_addr > pc && stop_addr <= br_at) ||
        (b.br == BR_J && (((br_at + 4) & 0xF0000000u) | b.imm) == pc) || !ls_ready() ||
        (ic > 0 && !icache_holds_cached(h, pc, len, epoch)))
        return LSB_NONE;
    // At a poll loop's head the clock goes out first, as the word path's
    // entry leaves it: poll_ff's watch reads each pass's step from it.
    if (h.poll == 2)
        L.commit();
    const bool record = evidence && !evidence_recorded_masks(evidence, i, h);
    auto note = [&](uint32_t a) __attribute__((always_inline)) {
        if (record)
            evidence_note(evidence, evidence_page, evidence_page_bit, evidence_word_mask, a);
    };
    // The word at a is left to the word path, nothing of it done.
    auto leave_at = [&](uint32_t a) __attribute__((always_inline)) {
        if (a == pc)
            return LSB_NONE;
        resume = a;
        return LSB_RESUME;
    };
    // One cycle of a plain word or a store: at rest, else under the credits.
    auto charge = [&](const Decoded& w) __attribute__((always_inline)) { return charge_word(cpu, L, rest, w); };
    // The word after a load ran: the load lands, as the word path lands it.
    auto land = [&](bool pend) __attribute__((always_inline)) { load_land(pend); };
    uint32_t a = pc;
    for (const Decoded* w = &h; a != br_at; ++w, a += 4) {
        const bool pend = s_ld_pend_armed != 0;  // this word is a load's delay slot
        if (w->kind != K_LOAD && w->kind != K_STORE) {
            if (!charge(*w))
                return leave_at(a);
            ++L.pending;
            L.counted += a == pc ? 0 : 1;
            note(a);
            run_op(*w, r);
            land(pend);
            continue;
        }
        const uint32_t addr = r[w->rs] + w->imm;
        if (addr & w->align)
            return leave_at(a);
        if (w->kind == K_LOAD) {
            const uint32_t rt = w->rt, deps = 1u << w->rs, before = r[rt];
            uint32_t v = 0;
            const bool done = load_in_place(cpu, *w, addr, rt, deps, L.cycles, &v);
            if (!done && pend)
                return leave_at(a);
            ++L.pending;
            L.counted += a == pc ? 0 : 1;
            note(a);
            bool kept = true;
            if (!done) {
                L.commit();
                const uint64_t io_mark = psx_io_load_mark();
                if (w->load == 35)
                    v = psx_cyc_load_word_inline(cpu, addr, rt, deps);
                else if (w->load == 33 || w->load == 37)
                    v = psx_cyc_load_half_inline(cpu, addr, rt, deps);
                else
                    v = psx_cyc_load_byte_inline(cpu, addr, rt, deps);
                kept = psx_io_load_kept(io_mark);
                if (kept)
                    L.load();
                else
                    go_on = reload();
            }
            r[rt] = w->load == 32 ? (uint32_t)(int32_t)(int8_t)v
                    : w->load == 33 ? (uint32_t)(int32_t)(int16_t)v
                                    : v;
            r[0] = 0;
            rest = false;
            land(pend);
            if (r[rt] != before)
                load_arm(rt, r[rt], before, s_ld_step + L.pending, a);
            if (!kept) {
                resume = a + 4;
                return go_on ? LSB_RESUME : LSB_STOP;
            }
            continue;
        }
        const uint32_t v = r[w->rt];
        const uint32_t p = unwatched_store(addr, 0);
        if ((p == ~0u && pend) || !charge(*w))
            return leave_at(a);
        ++L.pending;
        L.counted += a == pc ? 0 : 1;
        note(a);
        g_debug_last_store_pc = a;
        if (p != ~0u) {
            store_in_place(w->store, p, v);
            land(pend);
            if (&g_dirty_ram_page_write_gen[p >> 12] == gen) {
                // This page's words or evidence may have changed under the block.
                resume = a + 4;
                return LSB_RESUME;
            }
            continue;
        }
        L.commit();
        bool kept = false;
        if (psx_io_store_aligned(addr, w->store) &&
            (w->store == 4   ? cpu->write_word == psx_write_word
             : w->store == 2 ? cpu->write_half == psx_write_half
                             : cpu->write_byte == psx_write_byte) &&
            psx_cpu_store_io(addr, v, w->store))
            kept = psx_io_store_kept();
        else if (w->store == 1)
            psx_cpu_store_byte(cpu, addr, v);
        else if (w->store == 2)
            psx_cpu_store_half(cpu, addr, v);
        else
            cpu->write_word(addr, v);
        rest = false;
        if (!kept) {
            go_on = reload();
            resume = a + 4;
            return go_on ? LSB_RESUME : LSB_STOP;
        }
        L.load();
    }
    // The transfer and its slot, as the transfer path below takes them.
    const Decoded& slot = (&h)[n + 1];
    if (!rest)
        rest = run_at_rest(cpu, L, true);
    const uint32_t hide = s_ld_pend_armed ? transfer_hidden(b, r, br_at) : 0;
    if (s_ld_pend_armed && !hide)
        return leave_at(br_at);
    uint32_t target;
    const bool taken = branch_taken(b, r, br_at, &target);
    const uint32_t sp =
        slot.kind == K_STORE ? unwatched_store(r[slot.rs] + slot.imm, slot.align) : ~0u;
    if ((slot.kind == K_STORE && sp == ~0u) || !transfer_fits(L, rest))
        return leave_at(br_at);
    L.pending += 2;
    L.counted += 2;
    note(br_at);
    note(br_at + 4);
    transfer_charge(cpu, L, b, slot, rest);
    if (hide) {
        s_ld_pend_armed = 0;
        s_ld_pend_age = 0;
    }
    if (sp != ~0u) {
        g_debug_last_store_pc = br_at + 4;
        store_in_place(slot.store, sp, r[slot.rt]);
    } else {
        run_op(slot, r);
    }
    cpu->pc = taken ? target : br_at + 8;
    resume = br_at;
    return follow(n + 1, true) ? LSB_FOLLOWED : LSB_LEFT;
}

}  // namespace

}  // namespace interp
