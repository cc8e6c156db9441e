// Call loops: a loop whose pass calls routines, run as one trace at a
// followed backward transfer onto its head (TraceProg, trace_seg,
// trace_build, run_trace, trace_at, Decoded::trace). Its segments (words up
// to a transfer, the transfer, its slot, the turn; up to 128 words in 24
// segments of RAM pages, keyed by address and the calls open) are found
// from the words alone as a graph: calls and jumps go to their targets,
// returns to the word after their call (guarded each pass), conditional
// branches either way (a turn back round a loop inside the pass first makes
// sure the rest of the pass fits the caps), the head with no call open ends
// the pass, anything else is a way out (a head whose own segment turns
// straight back onto it with a plain slot is a load/store loop's, which
// takes its passes at once). Each run marks as ways out the
// segments the block path would not take as the trace does (not held,
// evidence not recorded, a stop, a target the turn would not follow). Whole
// passes run with their exact charges under the load-use credits; once a
// pass ends in the credits it began with, passes along a way already
// learned from those credits (its branches' outcomes, up to 64; up to 8
// ways) work the values alone with one charge each (trace_values, an
// executor of its own) while far from the next service, their counts
// settled by their way. A pass meeting anything it does not take straight
// through (a load or store outside plain RAM, a watched page, a page
// holding executed code, a decoded word, a return elsewhere, a way out, a
// charge reaching the next service) is undone whole (registers, credits,
// clock, stores) and left to the block path. The passes short of the
// maintenance period, the debug poll and the link's room settle each
// segment's counts times its runs, the turns, the last store and the
// load-delay record as the block path would leave them pass after pass.
#include "interp_decoded.h"

namespace interp {

uint64_t g_trace_passes;

namespace {

// A call loop: a loop whose pass calls routines, run as one trace of
// segments (the words up to a transfer, the transfer, its slot and the
// dispatcher's quiet turn), entered at the loop's head where a followed
// transfer lands. The segments are found from the words alone, as a graph:
// calls (JAL) and jumps (J) go to their targets, returns (JR) to the word
// after the call they return from (guarded at each pass), conditional
// branches either way (loops inside a pass included), and a transfer back
// onto the head with no call open ends the pass. Each pass runs with
// its exact charges under the load-use credits; one that meets anything
// the trace does not take straight through (a load or store outside plain
// RAM, a store into a watched page, a page holding executed code or over a
// decoded word, a return elsewhere, a way out of the graph such as the
// loop's end, a charge that reaches the next service) is undone whole,
// registers, credits, clock and stores, and left to the block path from
// its head. Only whole passes settle: each segment's counts times the
// times it ran, the last pass's last store and the last load that changed
// its register.
constexpr uint32_t kTraceWords = 128, kTraceSegs = 24, kTraceDepth = 8;

// Step kinds: plain operations by Op (then with a landing), loads by width
// (holding or not, landing or not), stores by width (landing or not), a J
// or JAL, a JR, a conditional branch, a turn, the pass end, a way out.
enum : uint8_t {
    TR_OP = 0,
    TR_OP_LAND = 32,
    TR_LOAD = 64,   // + 4 * (lsop - LS_LW) + 2 * holds + lands
    TR_STORE = 84,  // + 2 * (lsop - LS_SW) + lands
    TR_JUMP = 90,
    TR_JR,
    TR_BR,          // + br - BR_BLTZ, BR_BLTZ..BR_BGTZ
    TR_TURN = TR_BR + 6,
    TR_TURN_BACK,   // a turn that may go back into the pass (round a loop inside it)
    TR_END,
    TR_EXIT,
    TR_COUNT
};
// A call's turn while an entry hook is set: the hook's quiet answer first
// (a handler of the hooked executors only, past the others).
constexpr uint8_t TR_CALL_TURN = TR_COUNT;

struct TraceStep {
    const void* h;   // the handler with its charge (set by run_trace)
    const void* hv;  // the handler of the values alone
    // A transfer: where the pass goes on after its turn (not taken, taken).
    TraceStep* next[2];
    uint32_t imm;    // a JAL's link, a JR's target, else the word's
    uint8_t rd, rs, rt;
    uint8_t kind;
    uint8_t land;    // after the step: the register the held value lands on (0: none)
    uint8_t nm[3];   // the registers whose credits go
    uint8_t idx;     // the word's place in its segment
    uint8_t seg;     // its segment (a turn: pc its last store's, imm its words)
    uint32_t pc;
    uint32_t pg;     // a store: the RAM page found unwatched in this run (~0: none)
};

struct TraceSeg {
    uint32_t pc, len;    // first word; words with transfer and slot
    uint32_t first;      // its first step
    bool done;           // its successors known (a way to one not done goes back round a loop)
    uint32_t to[2];      // where its turns go (not taken or only, taken; 0: nowhere)
    uint32_t succ[2];    // the segments there (kTraceSegs: the pass end, kTraceSegs + 1: a way out)
    uint32_t xfer;       // its transfer's step
    bool call;
    uint32_t count[6];   // its loads (word, half, byte) and stores (word, half, byte)
    uint32_t last_store_pc;  // 0: none
    uint32_t depth;      // calls open at its first word, and their returns
    uint32_t stack[kTraceDepth];
};

struct TraceProg {
    const Decoded* hd = nullptr;  // the head's entry
    uint32_t head = 0, tag = 0;
    bool built = false;
    uint8_t linked = 0;  // its handlers set: 1 for the plain executors, 2 for the hooked ones
    bool stores = false;
    uint8_t misses = 0;           // runs in a row that took no pass
    uint32_t nseg = 0;
    uint32_t max_steps = 0;  // the dispatcher's steps of every segment: more than a pass takes between turns back
    TraceSeg seg[kTraceSegs];
    uint32_t npages = 0;
    uint32_t page_phys[kTraceSegs], page_tag[kTraceSegs];
    uint32_t nsteps = 0;
    TraceStep step[kTraceWords + kTraceSegs + 2];
};

constinit TraceProg s_traces[16]{};

// The entry hook's turns the passes of the hooked executors took in the
// current run (settled with them; see PsxEntryPass). Apart from the run's
// other records, whose layout the plain executors keep.
uint64_t s_trace_calls;

inline TraceProg& trace_for(const Decoded* head)
{
    return s_traces[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 60];
}

// The segment of P entered at pc with the calls of `stack` (depth of
// them) open, built if new with the segments after it: its index,
// kTraceSegs for the pass end (the head with no call open), or
// kTraceSegs + 1 for a way out (a shape the trace does not take, the
// trace's room used up). calls and ends are set where a segment calls or
// goes back onto the head.
uint32_t trace_seg(TraceProg& P, uint32_t pc, const uint32_t* stack, uint32_t depth, bool* calls, bool* ends)
{
    constexpr uint32_t kEnd = kTraceSegs, kOut = kTraceSegs + 1;
    if (pc == P.head && depth == 0 && P.nseg)
        return kEnd;
    for (uint32_t i = 0; i < P.nseg; ++i) {
        const TraceSeg& g = P.seg[i];
        if (g.pc == pc && g.depth == depth && std::memcmp(g.stack, stack, 4 * depth) == 0)
            return i;  // one built, or being built: a loop inside the pass
    }
    const uint32_t phys = pc & PSX_PHYS_MASK;
    if (P.nseg == kTraceSegs || pc >= 0xA0000000u || phys >= g_psx_ram_size || (pc & 3))
        return kOut;
    const uint32_t ptag = g_dirty_ram_page_write_gen[(phys >> 12) & 2047] + 1;
    const uint8_t* const code = g_psx_ram + (phys & ~0xFFFu);
    // The words up to a transfer and its slot: at most 30 and a transfer
    // in the page, no load right before it (it would see the value
    // before), its slot a plain operation or a store.
    uint32_t n = 0, held = 0;
    Decoded d = decode_at(code + (pc & 0xFFCu), ptag);
    while (ls_op_of(d) != LS_NONE) {
        const uint8_t op = ls_op_of(d);
        held = op >= LS_LW && op < LS_SW;
        if (++n > 30 || ((pc + 4 * n) & 0xFFFu) == 0)
            return kOut;
        d = decode_at(code + ((pc + 4 * n) & 0xFFCu), ptag);
    }
    const uint32_t at = pc + 4 * n;
    if (!d.br || held || (at & 0xFFCu) == 0xFFCu || P.nsteps + n + 3 > kTraceWords + kTraceSegs)
        return kOut;
    const Decoded slot = decode_at(code + ((at + 4) & 0xFFCu), ptag);
    const uint8_t sop = ls_op_of(slot);
    if (sop == LS_NONE || (sop >= LS_LW && sop < LS_SW))
        return kOut;
    uint32_t to[2] = {0, 0};
    uint32_t st[kTraceDepth];
    std::memcpy(st, stack, 4 * depth);
    uint32_t sd = depth;
    // A BEQ of a register with itself (B) goes one way only.
    const bool always = d.br == BR_BEQ && d.rs == d.rt;
    const bool cond = d.br >= BR_BLTZ && d.br <= BR_BGTZ && !always;
    if (always) {
        to[0] = at + 4 + d.imm;
    } else if (d.br == BR_J || d.br == BR_JAL) {
        to[0] = ((at + 4) & 0xF0000000u) | d.imm;
        if (d.br == BR_JAL) {
            if (sd == kTraceDepth)
                return kOut;
            st[sd++] = at + 8;
        }
    } else if (d.br == BR_JR) {
        if (!sd)
            return kOut;
        to[0] = st[--sd];
    } else if (cond) {
        to[0] = at + 8;
        to[1] = at + 4 + d.imm;
    } else {
        return kOut;
    }
    // The segment's steps, then its successors'.
    const uint32_t k = P.nseg++;
    TraceSeg& g = P.seg[k];
    g = TraceSeg{};
    g.pc = pc;
    g.first = P.nsteps;
    g.depth = depth;
    std::memcpy(g.stack, stack, 4 * depth);
    uint32_t pi = 0;
    while (pi < P.npages && P.page_phys[pi] != (phys >> 12))
        ++pi;
    if (pi == P.npages) {
        P.page_phys[pi] = phys >> 12;
        P.page_tag[pi] = ptag;
        ++P.npages;
    }
    auto add = [&](uint8_t kind, const Decoded* w, uint32_t wpc, uint32_t idx) -> TraceStep& {
        TraceStep& s = P.step[P.nsteps++];
        s = TraceStep{};
        s.kind = kind;
        s.pg = ~0u;
        s.seg = (uint8_t)k;
        if (w) {
            s.imm = w->imm;
            s.rd = w->rd;
            s.rs = w->rs;
            s.rt = w->rt;
            std::memcpy(s.nm, w->named, 3);
            s.idx = (uint8_t)idx;
            s.pc = wpc;
        }
        return s;
    };
    held = 0;
    for (uint32_t w = 0; w <= n; ++w) {
        const uint32_t wpc = pc + 4 * w;
        const Decoded e = w < n ? decode_at(code + (wpc & 0xFFCu), ptag) : slot;
        const uint8_t op = ls_op_of(e);
        const uint32_t idx = w < n ? w : n + 1;
        if (w == n) {
            // The transfer, before its slot.
            TraceStep& t = add(TR_JUMP, &d, at, n);
            if (d.br == BR_JAL) {
                t.imm = at + 8;
            } else if (d.br == BR_J || always) {
                t.kind = TR_JUMP;
                t.rd = 0;
            } else if (d.br == BR_JR) {
                t.kind = TR_JR;
                t.imm = to[0];
            } else {
                t.kind = (uint8_t)(TR_BR + (d.br - BR_BLTZ));
            }
        }
        const uint32_t epc = w < n ? wpc : at + 4;
        TraceStep& s = add(0, &e, epc, idx);
        if (op < LS_LW) {
            s.land = held && e.rd != held ? (uint8_t)held : 0;
            s.kind = (uint8_t)((s.land ? TR_OP_LAND : TR_OP) + op);
            held = 0;
        } else if (op < LS_SW) {
            const Decoded nx = decode_at(code + ((wpc + 4) & 0xFFCu), ptag);
            s.land = held && e.rt != held ? (uint8_t)held : 0;
            const bool holds = (nx.names >> e.rt) & 1;
            s.kind = (uint8_t)(TR_LOAD + 4 * (op - LS_LW) + 2 * holds + (s.land ? 1 : 0));
            ++g.count[op == LS_LW ? 0 : op <= LS_LHU ? 1 : 2];
            held = holds ? e.rt : 0;
        } else {
            s.land = (uint8_t)held;
            s.kind = (uint8_t)(TR_STORE + 2 * (op - LS_SW) + (held ? 1 : 0));
            ++g.count[3 + (op - LS_SW)];
            g.last_store_pc = epc;
            P.stores = true;
            held = 0;
        }
    }
    TraceStep& turn = add(TR_TURN, nullptr, 0, 0);
    turn.imm = n + 2;
    turn.pc = g.last_store_pc;
    TraceStep* const transfer = &turn - 2;
    g.xfer = (uint32_t)(transfer - P.step);
    g.len = n + 2;
    g.call = d.br == BR_JAL;
    P.max_steps += n + 1;
    for (uint32_t j = 0; j < (cond ? 2u : 1u); ++j) {
        const uint32_t next = trace_seg(P, to[j], st, sd, calls, ends);
        *ends |= next == kEnd;
        if (next < kTraceSegs && !P.seg[next].done)
            P.step[P.seg[k].first + n + 2].kind = TR_TURN_BACK;
        P.seg[k].to[j] = next == kOut ? 0 : to[j];
        P.seg[k].succ[j] = next;
    }
    if (!cond)
        P.seg[k].succ[1] = kOut;
    *calls |= d.br == BR_JAL;
    P.seg[k].done = true;
    return k;
}

// Whether the head's own segment turns straight back onto the head with a
// plain slot: a looping stretch, whose passes the load/store runs take at
// once where the trace would take them one by one.
bool trace_head_loops(const TraceProg& P)
{
    const TraceSeg& g = P.seg[0];
    const uint8_t slot = P.step[g.xfer + 1].kind;
    return !g.call && (g.succ[0] == kTraceSegs || g.succ[1] == kTraceSegs) && slot < TR_LOAD;
}

// Fills P for the trace entered at head (RAM below its size, cached);
// false for a shape it does not take: no segment there, no call in it, no
// way back onto the head, or a head that loops onto itself alone.
bool trace_build(TraceProg& P, const Decoded* hd, uint32_t head, uint32_t tag)
{
    P.hd = hd;
    P.head = head;
    P.tag = tag;
    P.built = P.stores = false;
    P.linked = 0;
    P.misses = 0;
    P.nseg = P.npages = P.nsteps = P.max_steps = 0;
    TraceStep& end = P.step[kTraceWords + kTraceSegs];
    end = TraceStep{};
    end.kind = TR_END;
    TraceStep& out = P.step[kTraceWords + kTraceSegs + 1];
    out = TraceStep{};
    out.kind = TR_EXIT;
    const uint32_t none[1] = {0};
    bool calls = false, ends = false;
    P.built = trace_seg(P, head, none, 0, &calls, &ends) == 0 && calls && ends && !trace_head_loops(P);
    return P.built;
}

// Whether a call segment's turn may ask the entry hook in the trace: a
// pass is offered, and no load is in the slot (the trampoline would see
// it landed, the trace may hold it).
bool entry_hook_traceable(const TraceProg& P, const TraceSeg& g)
{
    const uint8_t slot = P.step[g.xfer + 1].kind;
    return entry_pass_ready() && !(slot >= TR_LOAD && slot < TR_STORE) && P.step[g.xfer + 2].kind == TR_TURN;
}

// Where run_trace stopped: the passes it took whole, the times each
// segment ran in them, their turns and words, the last store's pc, and
// the last load in them that changed its register (its place in the
// run plus one, 0: none).
struct TraceRun {
    uint32_t passes = 0, turns = 0;
    uint64_t words = 0;
    uint32_t visits[kTraceSegs] = {};
    uint32_t store_pc = 0;  // the last store's (0: none)
    bool capped = false;    // it ended at a cap, not at a pass it did not take
    uint64_t arm_at = 0;
    uint32_t arm_rt = 0, arm_v = 0, arm_o = 0, arm_pc = 0;
};

// One word's cycle under the load-use credits, as credit_step charges it.
inline __attribute__((always_inline)) bool trace_charge(psx_load_inline::Credits& c, uint64_t& cyc, uint64_t limit,
                                                        const uint8_t* nm)
{
    if (!credit_spend(c, cyc, limit))
        return false;
    const uint8_t keep0 = c.ra[0];
    c.ra[nm[0]] = 0;
    c.ra[nm[1]] = 0;
    c.ra[nm[2]] = 0;
    c.ra[0] = keep0;
    credit_land(c);
    return true;
}

// The steps' handlers, one way with the charges (run_trace), one with the
// values alone (trace_values).
#define TR_TABLE(x)                                                                                     \
    PLAIN_TABLE(x##p), &&h_bad, &&h_bad, &&h_bad, &&h_bad, PLAIN_TABLE(x##pl), &&h_bad, &&h_bad, &&h_bad, \
        &&h_bad, TR_LBL4(x##l_lw) TR_LBL4(x##l_lh) TR_LBL4(x##l_lhu) TR_LBL4(x##l_lb) TR_LBL4(x##l_lbu)   \
            &&x##s_sw, &&x##s_swl, &&x##s_sh, &&x##s_shl, &&x##s_sb, &&x##s_sbl, &&x##t_jump, &&x##t_jr,     \
        &&x##b_bltz, &&x##b_bgez, &&x##b_beq, &&x##b_bne, &&x##b_blez, &&x##b_bgtz, &&x##t_turn,             \
        &&x##t_back, &&x##t_end, &&undo_pass
#define TR_LBL4(name) &&name##_d, &&name##_dl, &&name##_h, &&name##_hl,
#define PLAIN_LABEL_ep(name, value) &&ep_##name,
#define PLAIN_LABEL_epl(name, value) &&epl_##name,
#define PLAIN_LABEL_vp(name, value) &&vp_##name,
#define PLAIN_LABEL_vpl(name, value) &&vpl_##name,
#define E_NEXT goto* (++s)->h
#define V_NEXT goto* (++s)->hv
#define E_CHARGE                             \
    if (!trace_charge(c, cyc, limit, s->nm)) \
        goto undo_pass
#define V_CHARGE (void)0
#define E_TIME(W)                                                                         \
    if (!psx_load_inline::timing_in<psx_load_inline::RAM, W>(c, s->rt, s->rs, cyc, limit)) \
    goto undo_pass
#define V_TIME(W) (void)0
    // Both ways of each step: x the prefix, CH its charge, NX the step on.
#define TR_OPS(x, CH, NX)    \
    x##p_nop:                \
    CH;                      \
    NX;                      \
    x##pl_nop:               \
    CH;                      \
    r[s->land] = hv;         \
    NX;                      \
    PLAIN_OPS(TR_OP1_##x, s) \
    PLAIN_OPS(TR_OPL_##x, s)
#define TR_OP1(x, CH, NX, name, value) \
    x##p_##name:                       \
    CH;                                \
    r[s->rd] = (value);                \
    NX;
#define TR_OPL(x, CH, NX, name, value) \
    x##pl_##name:                      \
    CH;                                \
    r[s->rd] = (value);                \
    r[s->land] = hv;                   \
    NX;
#define TR_OP1_e(name, value) TR_OP1(e, E_CHARGE, E_NEXT, name, value)
#define TR_OPL_e(name, value) TR_OPL(e, E_CHARGE, E_NEXT, name, value)
#define TR_OP1_v(name, value) TR_OP1(v, V_CHARGE, V_NEXT, name, value)
#define TR_OPL_v(name, value) TR_OPL(v, V_CHARGE, V_NEXT, name, value)
    // A load: RAM only, its timing on the credits.
#define TR_LOAD_AT(name, W, conv, HOLD, LAND, TIME, NX)                                         \
    name: {                                                                                     \
        const uint32_t addr = r[s->rs] + s->imm;                                                \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || (addr & PSX_PHYS_MASK) >= PSX_RAM_REGION) \
            goto undo_pass;                                                                     \
        TIME(W);                                                                                \
        v = conv(psx_load_inline::read_le<W>(ram + (addr & ram_mask)));                         \
        before = r[s->rt];                                                                      \
        if (LAND)                                                                               \
            r[s->land] = hv;                                                                    \
        if (HOLD)                                                                               \
            hv = v;                                                                             \
        else                                                                                    \
            r[s->rt] = v;                                                                       \
        if (v != before) {                                                                      \
            parm = s;                                                                           \
            parm_v = v;                                                                         \
            parm_o = before;                                                                    \
            parm_w = wpos;                                                                      \
        }                                                                                       \
        NX;                                                                                     \
    }
#define TR_LOADS(x, TIME, NX, name, W, conv)                         \
    TR_LOAD_AT(x##name##_d, W, conv, false, false, TIME, NX)         \
    TR_LOAD_AT(x##name##_dl, W, conv, false, true, TIME, NX)         \
    TR_LOAD_AT(x##name##_h, W, conv, true, false, TIME, NX)          \
    TR_LOAD_AT(x##name##_hl, W, conv, true, true, TIME, NX)
#define AS_IS(x) (x)
#define SEXT16(x) ((uint32_t)(int32_t)(int16_t)(x))
#define SEXT8(x) ((uint32_t)(int32_t)(int8_t)(x))
#define TR_ALL_LOADS(x, TIME, NX)                \
    TR_LOADS(x, TIME, NX, l_lw, 4, AS_IS)        \
    TR_LOADS(x, TIME, NX, l_lh, 2, SEXT16)       \
    TR_LOADS(x, TIME, NX, l_lhu, 2, AS_IS)       \
    TR_LOADS(x, TIME, NX, l_lb, 1, SEXT8)        \
    TR_LOADS(x, TIME, NX, l_lbu, 1, AS_IS)
    // A store: into a RAM page watched by nothing, without executed code,
    // never over a decoded word (see ls_pass_page); its old bytes kept.
#define TR_STORE_AT(name, W, LAND, CH, NX)                                                      \
    name: {                                                                                     \
        const uint32_t addr = r[s->rs] + s->imm;                                                \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || (addr & PSX_PHYS_MASK) >= PSX_RAM_REGION) \
            goto undo_pass;                                                                     \
        const uint32_t q = addr & ram_mask;                                                     \
        if ((q >> 12) != s->pg && !ls_pass_page(s->pg, q, code_gen))                            \
            goto undo_pass;                                                                     \
        if (nundo == kUndo)                                                                     \
            goto undo_pass;                                                                     \
        CH;                                                                                     \
        uint8_t* const m = ram + q;                                                             \
        uint32_t old = 0;                                                                       \
        std::memcpy(&old, m, W);                                                                \
        undo[nundo++] = Undo{q, old, W};                                                        \
        const uint32_t val = r[s->rt];                                                          \
        std::memcpy(m, &val, W);                                                                \
        psx_ram_page_written(q);                                                                \
        if (LAND)                                                                               \
            r[s->land] = hv;                                                                    \
        NX;                                                                                     \
    }
#define TR_STORES(x, CH, NX)                    \
    TR_STORE_AT(x##s_sw, 4, false, CH, NX)      \
    TR_STORE_AT(x##s_swl, 4, true, CH, NX)      \
    TR_STORE_AT(x##s_sh, 2, false, CH, NX)      \
    TR_STORE_AT(x##s_shl, 2, true, CH, NX)      \
    TR_STORE_AT(x##s_sb, 1, false, CH, NX)      \
    TR_STORE_AT(x##s_sbl, 1, true, CH, NX)
    // Transfers: a call links before its slot runs; a return goes where
    // its call was made from; a conditional branch either way.
#define TR_BRANCH(name, cond, CH, NX)             \
    name: {                                       \
        const uint32_t taken = (cond) ? 1u : 0u;  \
        sig = sig << 1 | taken;                   \
        ++nb;                                     \
        nx = s->next[taken];                      \
        CH;                                       \
        NX;                                       \
    }
#define TR_TRANSFERS(x, CH, NX)                                 \
    x##t_jump:                                                  \
    CH;                                                         \
    r[s->rd] = s->imm;                                          \
    r[0] = 0;                                                   \
    nx = s->next[0];                                            \
    NX;                                                         \
    x##t_jr:                                                    \
    if (r[s->rs] != s->imm)                                     \
        goto undo_pass;                                         \
    CH;                                                         \
    nx = s->next[0];                                            \
    NX;                                                         \
    TR_BRANCH(x##b_bltz, (int32_t)r[s->rs] < 0, CH, NX)         \
    TR_BRANCH(x##b_bgez, (int32_t)r[s->rs] >= 0, CH, NX)        \
    TR_BRANCH(x##b_beq, r[s->rs] == r[s->rt], CH, NX)           \
    TR_BRANCH(x##b_bne, r[s->rs] != r[s->rt], CH, NX)           \
    TR_BRANCH(x##b_blez, (int32_t)r[s->rs] <= 0, CH, NX)        \
    TR_BRANCH(x##b_bgtz, (int32_t)r[s->rs] > 0, CH, NX)

// A way learned (see run_trace): its branches' outcomes (the last taken
// the lowest bit of sig), its cycles from the credits it was learned
// from, the times it ran each segment and its last store, and the passes
// that took it by the values.
struct TraceWay {
    uint64_t sig, cycles;
    uint32_t nb, spc, passes;
    uint16_t vis[kTraceSegs];
};

// What run_trace hands its passes by the values, and they hand back:
// the ways learned and the last one taken, the clock and the bound it
// stays below, the caps (as run_trace keeps them) and the run's counts.
struct TraceValues {
    TraceWay* ways;
    uint32_t nways, lw;
    uint64_t cyc, vlim;
    uint32_t tlim, back_max;
    uint64_t slim;
    uint64_t wpos;
    uint32_t turns, passes, spc;
    uint64_t arm_at;
    uint32_t arm_rt, arm_v, arm_o, arm_pc;
};

enum : uint8_t {
    TV_LEFT,  // the clock reached the bound or a pass would pass a cap
    TV_REDO,  // a pass along a way not learned, undone: run it the exact way
    TV_STOP,  // a pass met what the trace does not take, undone
};

// Passes of P by the values alone, along the ways learned, each moving the
// clock by its way's cycles, while the clock stays below V.vlim and the
// caps hold; a pass that goes another way or meets what the trace does not
// take is undone (registers, stores). Kept apart from run_trace so that
// its handlers keep their few registers. With table set, only hands out
// the handlers' table.
__attribute__((noinline, optimize("no-gcse"))) uint8_t trace_values(TraceProg& P, uint32_t* __restrict r,
                                                                  const uint32_t* code_gen, TraceValues& V,
                                                                  const void* const** table)
{
#define TRACE_HOOKED 0
#include "interp_trace_values.inc"
#undef TRACE_HOOKED
}

// trace_values while an entry hook is set: calls' turns ask it
// (TR_CALL_TURN), the plain form left as it was.
__attribute__((noinline, optimize("no-gcse"))) uint8_t trace_values_hooked(TraceProg& P, uint32_t* __restrict r,
                                                                         const uint32_t* code_gen, TraceValues& V,
                                                                         const void* const** table)
{
#define TRACE_HOOKED 1
#include "interp_trace_values.inc"
#undef TRACE_HOOKED
}

// Runs whole passes of P from its head on the credits c and the clock cyc
// (short of limit) while their turns stay within turn_cap and their steps
// within step_cap, with code_gen the head page's write count; a pass that
// meets what it does not take is undone. A pass that ends in the credits
// it began with charges the same from then on, from those credits along
// the same way and far enough from the next service (as LsMemo), so such
// passes after it work the values alone and move the clock once each
// (trace_values).
__attribute__((noinline, optimize("no-gcse"))) void run_trace(TraceProg& P, uint32_t* __restrict r,
                                                            psx_load_inline::Credits& c, uint64_t& cyc,
                                                            uint64_t limit, uint32_t turn_cap, uint64_t step_cap,
                                                            const uint32_t* code_gen, TraceRun& o)
{
#define TRACE_HOOKED 0
#define TRACE_VALUES trace_values
#include "interp_trace_run.inc"
#undef TRACE_VALUES
#undef TRACE_HOOKED
}

// run_trace while an entry hook is set (see trace_values_hooked).
__attribute__((noinline, optimize("no-gcse"))) void run_trace_hooked(TraceProg& P, uint32_t* __restrict r,
                                                                   psx_load_inline::Credits& c, uint64_t& cyc,
                                                                   uint64_t limit, uint32_t turn_cap,
                                                                   uint64_t step_cap, const uint32_t* code_gen,
                                                                   TraceRun& o)
{
#define TRACE_HOOKED 1
#define TRACE_VALUES trace_values_hooked
#include "interp_trace_run.inc"
#undef TRACE_VALUES
#undef TRACE_HOOKED
}

#undef TR_TABLE
#undef TR_LBL4
#undef PLAIN_LABEL_ep
#undef PLAIN_LABEL_epl
#undef PLAIN_LABEL_vp
#undef PLAIN_LABEL_vpl
#undef TR_OPS
#undef TR_OP1
#undef TR_OPL
#undef TR_OP1_e
#undef TR_OPL_e
#undef TR_OP1_v
#undef TR_OPL_v
#undef TR_ALL_LOADS
#undef AS_IS
#undef SEXT16
#undef SEXT8
#undef TR_LOADS
#undef TR_LOAD_AT
#undef TR_STORES
#undef TR_STORE_AT
#undef TR_TRANSFERS
#undef TR_BRANCH
#undef E_NEXT
#undef V_NEXT
#undef E_CHARGE
#undef V_CHARGE
#undef E_TIME
#undef V_TIME

}  // namespace

// At a followed transfer's target t (its turn taken, the clock in L): the
// passes of the call loop whose head is t (see TraceProg) that the turns'
// checks cannot refuse, run and settled as the block path would leave them
// pass after pass. True when any pass ran (cpu->pc is t again).
__attribute__((noinline)) bool trace_at(CPUState* cpu, Locals& L, ChainLink* link, uint32_t t, uint32_t stop_addr)
{
    using namespace interp;
    const uint32_t phys = t & PSX_PHYS_MASK;
    Decoded* const table = s_pages[phys >> 12];
    Decoded& hd = table[(phys >> 2) & (kPageWords - 1)];
    const uint32_t* const gen = &g_dirty_ram_page_write_gen[(phys >> 12) & 2047];
    const uint32_t tag = *gen + 1;
    if (hd.gen != tag)
        return false;
    TraceProg& P = trace_for(&hd);
    if (P.hd != &hd || P.tag != tag || P.head != t) {
        if (!trace_build(P, &hd, t, tag)) {
            // Not asked again until the head's page is written (a part in
            // another page is taken as it was).
            hd.trace = 1;
            return false;
        }
    }
    if (!P.built)
        return false;
    // What only a call out changes: the load modes, the clock, the bus.
    if (s_ld_pend_armed || s_ld_in_delay_slot || g_ls_replay_active || g_pgxp_active || g_psx_icache_active < 0 ||
        !L.limit || !clock_plain() || !psx_load_inline::plain_modes())
        return false;
    if (P.stores && !(cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
                      cpu->write_byte == psx_write_byte && !psx_bus_watched()))
        return false;
    for (uint32_t i = 0; i < P.npages; ++i)
        if (g_dirty_ram_page_write_gen[P.page_phys[i] & 2047] + 1 != P.page_tag[i]) {
            P.hd = nullptr;  // built again at the next arrival
            return false;
        }
    // Turns short of the maintenance check, steps short of the link's room
    // and the debug poll: room for a pass whatever its way.
    const PsxIrqQuietState& q0 = g_psx_irq_quiet;
    const uint32_t turn_cap = PSX_IRQ_MAINTENANCE_PERIOD - 1 - q0.fast_maintenance % PSX_IRQ_MAINTENANCE_PERIOD;
    const uint32_t by_room = link->room > link->words ? link->room - link->words - 1 : 0;
    const uint32_t by_poll = 4095 - ((link->insns + link->words) & 4095);
    const uint32_t step_cap = by_room < by_poll ? by_room : by_poll;
    if (turn_cap < P.nseg || step_cap < P.max_steps)
        return false;
    // The segments the block path would take as the trace does: held in
    // the i-cache, their evidence recorded, clear of the stop, where their
    // turns go ones they follow and a call's target one the call paths
    // would enter as local code. A way into any other is a way out.
    const int ic = g_psx_icache_active;
    bool ready[kTraceSegs + 2] = {};
    for (uint32_t i = 0; i < P.nseg; ++i) {
        const TraceSeg& g = P.seg[i];
        const uint32_t gp = g.pc & PSX_PHYS_MASK;
        bool ok = !(!(stop_addr & 3) && stop_addr >= g.pc && stop_addr < g.pc + 4 * g.len) &&
                  (ic <= 0 || icache_holds(g.pc, g.len)) &&
                  evidence_recorded(&g_dirty_ram_exec_pc_bitmap[(gp >> 7) & ~31u], (gp >> 2) & (kPageWords - 1),
                                    g.len);
        for (uint32_t u : g.to)
            ok = ok && !(u && (u == link->stop || (g_psx_bios_hle_hook && !psx_bios_hle_dispatch_quiet(u)) ||
                               !chain_local_free(link, u)));
        ready[i] = ok && !(g.call && (g_psx_func_override_hook || trampoline_acts_at(g.to[0]) ||
                                      !dirty_ram_word_looks_decodable(fetch_word(g.to[0])) ||
                                      (g_psx_dispatch_entry_hook && !entry_hook_traceable(P, g))));
    }
    if (!ready[0])
        return false;
    ready[kTraceSegs] = true;
    ready[kTraceSegs + 1] = false;
    TraceStep* const end = &P.step[kTraceWords + kTraceSegs];
    for (uint32_t i = 0; i < P.nseg; ++i) {
        const TraceSeg& g = P.seg[i];
        for (uint32_t j = 0; j < 2; ++j) {
            const uint32_t k = g.succ[j];
            P.step[g.xfer].next[j] = !ready[k] ? end + 1 : k == kTraceSegs ? end : &P.step[P.seg[k].first];
        }
    }
    // A turn's check falls before the next service: none may meet the last check's cycle.
    const uint64_t acc = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    if (q0.last_check_cycle >= L.cycles + acc && q0.last_check_cycle < L.limit + acc + 64)
        return false;
    psx_load_inline::Credits c;
    c.take(cpu);
    uint64_t cyc = L.cycles;
    TraceRun o;
    if (g_psx_dispatch_entry_hook)
        run_trace_hooked(P, cpu->gpr, c, cyc, L.limit, turn_cap, step_cap, gen, o);
    else
        run_trace(P, cpu->gpr, c, cyc, L.limit, turn_cap, step_cap, gen, o);
    if (!o.passes) {
        if (!o.capped && ++P.misses == 8)
            hd.trace = 1;
        return false;
    }
    P.misses = 0;
    c.put(cpu);
    g_trace_passes += o.passes;
    if (g_psx_dispatch_entry_hook && s_trace_calls)  // the hooked run's own (it starts at 0)
        g_psx_dispatch_entry_pass->take(s_trace_calls);
    const uint32_t pending0 = L.pending;
    L.cycles = cyc;
    L.pending += (uint32_t)o.words;
    L.counted += (uint32_t)o.words;
    link->words += (uint32_t)(o.words - o.turns);
    link->target = t;
    PsxIrqQuietState& q = g_psx_irq_quiet;
    q.path_entry += o.turns;
    (link->quiet == PSX_IRQ_QUIET_MASKED ? q.path_fast_sr : q.path_fast_none) += o.turns;
    q.fast_maintenance += o.turns;
    uint64_t n[6] = {};
    for (uint32_t i = 0; i < P.nseg; ++i)
        for (uint32_t k = 0; k < 6; ++k)
            n[k] += (uint64_t)o.visits[i] * P.seg[i].count[k];
    psx_hr_runtime_fast_loads[2] += n[0];
    g_psx_memory_width_stats.helper_access[0][0][1] += n[1];
    psx_hr_runtime_fast_loads[0] += n[2];
    g_psx_memory_width_stats.helper_access[1][0][2] += n[3];
    g_psx_memory_width_stats.helper_access[1][0][1] += n[4];
    g_psx_memory_width_stats.helper_access[1][0][0] += n[5];
    g_guest_store_count += n[3] + n[4] + n[5];
    if (o.store_pc)
        g_debug_last_store_pc = o.store_pc;
    if (o.arm_at) {
        // The last load that changed its register; a turn came after it.
        s_ld_pend_rt = o.arm_rt;
        s_ld_pend_val = o.arm_v;
        s_ld_pend_old = o.arm_o;
        s_ld_pend_seq = s_ld_step + pending0 + (uint32_t)o.arm_at;
        s_ld_pend_next = o.arm_pc + 4;
        s_ld_pend_armed = 0;
        s_ld_pend_age = 0;
    }
    g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
    cpu->pc = t;
    return true;
}

}  // namespace interp
