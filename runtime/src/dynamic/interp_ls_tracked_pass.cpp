// A tracked looping stretch's passes as a program of steps (tracked_pass_run):
// once run_ls_tracked's passes go by the memo with their turns leading back
// to its entry state, a pass charges nothing word by word, so what is left
// of each word is its operation and its precision rule. The steps are
// decoded once per head (each word's kind and width, and whether it names
// the load before it, which the word order alone decides); each pass then
// runs them with the shadow slot of a load or store taken from the same RAM
// offset as its bytes, and each turn whose checks pass as the memo's turn
// takes it (the turns known to pass the tests on the counts and the clock
// test only their branch and run its slot, what they move put in place
// where it is read). A word the program does not take straight through (a
// load or store outside RAM or misaligned, a store into a page that needs
// the word-by-word path's checks) stops it before that word, with the held load,
// the clock and the counters as the word-by-word loop has them there (the
// loads and stores, and the precision layer's counts of the words, are
// counted there, from the steps' counts and the turns).
#include "interp_ls_tracked_pass.h"

#include "geometry/pgxp.h"
#include "geometry/pgxp_quick.h"
#include "interp_tracked_op.h"

namespace interp_blk {

namespace {

constexpr uint32_t kTrackedPassWords = 64;

// Operations (TP_OP: no load held before it, its handler by operation;
// TP_OP_HELD: one held, the word naming neither it nor its shadow;
// TP_OP_NAMES: naming it), loads and stores by width, the pass's end.
enum : uint8_t {
    TP_OP,
    TP_OP_HELD,
    TP_OP_NAMES,
    TP_LW,
    TP_LH,
    TP_LHU,
    TP_LB,
    TP_LBU,
    TP_SW,
    TP_SH,
    TP_SB,
    TP_END,
    TP_COUNT
};

// The counters a pass's loads and stores add to, and the precision layer's
// counts of the words its inline rules run (a word naming the held load
// takes the hook, which counts it).
enum : uint8_t {
    TP_CNT_LW,
    TP_CNT_LH,
    TP_CNT_LB,
    TP_CNT_SW,
    TP_CNT_SH,
    TP_CNT_SB,
    TP_CNT_ALU,
    TP_CNT_LOAD_RULE,
    TP_CNT_STORE_RULE,
    TP_CNT_COUNT
};

// A word's operation fields, copied into its step so that its handler
// reads them beside the handler's address.
struct TpOperands {
    uint32_t word, imm;
    uint8_t op, rs, rt, rd;
};

struct TpStep {
    const void* h;  // the handler (set by tracked_pass_run)
    // The word decoded (a table decoded again may hold others under the
    // same count) and its fields.
    TpOperands o;
    const Decoded* d;
    const void* h2;  // with take_loaded: the word's own handler
    uint8_t kind;
    bool names;  // the word names the register of the load before it (its rule is the hook's)
    // The register the word writes (0: none), and whether it may be the
    // one whose window record is still due when the word runs.
    uint8_t wreg;
    bool take_loaded;
    // And whether it may be the one whose prepared window record a load
    // left due (see tracked_pass_exec).
    bool take_prepared;
    uint32_t pc;  // the word's address (set with the handlers)
    // The registers whose records the word reads or replaces (set with the
    // handlers where one may have its marked record due), and the handler
    // run once those are in place.
    uint32_t need;
    const void* h3;
};

struct TrackedPass {
    const Decoded* head = nullptr;
    uint32_t tag = 0, n = 0;
    bool built = false;
    // The handlers are set (0: not yet; else for the link key plus one), so
    // that the table starts zero and takes no file pages.
    int8_t linked = 0;
    uint32_t linked_base = 0;            // and the words' addresses for this page
    TpStep step[kTrackedPassWords + 1];  // the stretch, then its end
    // Before step i: the last load and the last store of the pass so far
    // (its step plus one, 0: none).
    uint8_t last_load[kTrackedPassWords + 1];
    uint8_t last_store[kTrackedPassWords + 1];
    // Before step i: the pass's loads and stores so far by counter (TP_CNT_*),
    // and its words whose inline rules leave the precision layer's count to
    // the program, which the passes add where they stop instead of word by word.
    uint8_t counted[kTrackedPassWords + 1][TP_CNT_COUNT];
    // Before step i: the registers of the inline loads whose slot has run
    // in the pass so far (their bits of the plain mask cleared).
    uint32_t slot_regs[kTrackedPassWords + 1];
};

// The counts of `times` runs of the steps counted in c.
inline void tracked_pass_count(const uint8_t (&c)[TP_CNT_COUNT], uint64_t times)
{
    pgxp::s_hook_stats.alu += times * c[TP_CNT_ALU];
    pgxp::s_hook_stats.load += times * c[TP_CNT_LOAD_RULE];
    pgxp::s_hook_stats.store += times * c[TP_CNT_STORE_RULE];
    psx_hr_runtime_fast_loads[2] += times * c[TP_CNT_LW];
    g_psx_memory_width_stats.helper_access[0][0][1] += times * c[TP_CNT_LH];
    psx_hr_runtime_fast_loads[0] += times * c[TP_CNT_LB];
    g_psx_memory_width_stats.helper_access[1][0][2] += times * c[TP_CNT_SW];
    g_psx_memory_width_stats.helper_access[1][0][1] += times * c[TP_CNT_SH];
    g_psx_memory_width_stats.helper_access[1][0][0] += times * c[TP_CNT_SB];
    g_guest_store_count += times * (c[TP_CNT_SW] + c[TP_CNT_SH] + c[TP_CNT_SB]);
}

constinit TrackedPass s_tracked_pass[32]{};

inline TrackedPass& tracked_pass_for(const Decoded* head)
{
    return s_tracked_pass[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 59];
}

// Keyed also when refused, so that the shape is not asked again.
void tracked_pass_build(TrackedPass& P, const Decoded* e0, uint32_t n)
{
    P.head = e0;
    P.tag = e0->gen;
    P.n = n;
    P.built = false;
    P.linked = 0;
    if (n == 0 || n > kTrackedPassWords)
        return;
    uint32_t prt = 0;  // the register of the load before the word (0: none)
    uint8_t last = 0, last_st = 0;
    uint8_t counted[TP_CNT_COUNT] = {};
    uint32_t slots = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Decoded& d = e0[i];
        TpStep& s = P.step[i];
        P.last_load[i] = last;
        P.last_store[i] = last_st;
        std::memcpy(P.counted[i], counted, sizeof counted);
        P.slot_regs[i] = slots;
        s.d = &d;
        s.o = TpOperands{d.word, d.imm, d.op, d.rs, d.rt, d.rd};
        s.names = prt && pgxp::quick::fields_name(d.word, prt);
        const uint32_t op = d.lsop;
        if (op < LS_LW) {
            s.kind = s.names ? TP_OP_NAMES : prt ? TP_OP_HELD : TP_OP;
            counted[TP_CNT_ALU] += !s.names;
            prt = 0;
        } else if (op < LS_SW) {
            if (d.rt == 0)
                return;
            s.kind = op == LS_LW    ? TP_LW
                     : op == LS_LH  ? TP_LH
                     : op == LS_LHU ? TP_LHU
                     : op == LS_LB  ? TP_LB
                                    : TP_LBU;
            counted[TP_CNT_LOAD_RULE] += !s.names;
            prt = d.rt;
            last = (uint8_t)(i + 1);
            ++counted[op == LS_LW ? TP_CNT_LW : op == LS_LH || op == LS_LHU ? TP_CNT_LH : TP_CNT_LB];
        } else {
            s.kind = op == LS_SW ? TP_SW : op == LS_SH ? TP_SH : TP_SB;
            last_st = (uint8_t)(i + 1);
            counted[TP_CNT_STORE_RULE] += !s.names;
            prt = 0;
            ++counted[op == LS_SW ? TP_CNT_SW : op == LS_SH ? TP_CNT_SH : TP_CNT_SB];
        }
        if (i > 0 && !s.names && P.step[i - 1].kind >= TP_LW && P.step[i - 1].kind <= TP_LBU && !P.step[i - 1].names)
            slots |= 1u << e0[i - 1].rt;
    }
    std::memcpy(P.counted[n], counted, sizeof counted);
    // A pass ends past a word that is not a load (as the memo's passes do).
    if (prt)
        return;
    // The window's loaded record (taken at the word after each load) is left
    // due until the register it copies is written, a hook runs or the
    // program stops. Which register may be due before each word follows from
    // the word order: twice round, the second time from the pass end's.
    // A load's prepared record may be left due (its register) until the
    // next load replaces it or a hook reads the window.
    uint32_t due = 0, prepared = 0;
    for (int round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < n; ++i) {
            TpStep& s = P.step[i];
            const Decoded& d = e0[i];
            s.wreg = (uint8_t)(s.kind == TP_OP || s.kind == TP_OP_HELD ? (d.op == OP_NOP ? 0 : d.rd)
                               : s.kind >= TP_LW && s.kind <= TP_LBU ? d.rt
                                                                      : 0);
            // A word in the slot of an inline load (its handler's delay known)
            // replaces the record due with its own once it has written its
            // register, and cannot stop in between: what it would take is
            // never read.
            const bool slot = i > 0 && P.step[i - 1].kind >= TP_LW && P.step[i - 1].kind <= TP_LBU &&
                              !P.step[i - 1].names && (s.kind == TP_OP_HELD || (s.kind >= TP_LW && s.kind <= TP_SB));
            s.take_loaded = !s.names && s.wreg && s.wreg == due && !slot;
            s.take_prepared = (s.kind == TP_OP || s.kind == TP_OP_HELD) && s.wreg && s.wreg == prepared;
            if (s.kind >= TP_LW && s.kind <= TP_LBU)
                prepared = s.names ? 0 : d.rt;
            else if (s.names)
                prepared = 0;
            if (s.names)
                due = 0;
            else if (i > 0 && P.step[i - 1].kind >= TP_LW && P.step[i - 1].kind <= TP_LBU)
                due = e0[i - 1].rt;
        }
    }
    P.last_load[n] = last;
    P.last_store[n] = last_st;
    P.slot_regs[n] = slots;
    P.step[n] = TpStep{};
    P.step[n].kind = TP_END;
    P.built = true;
}

// The window's header and the plain mask as the inline loads (which leave
// them) and their slots before step k leave them; turned: a turn was taken.
void tp_window_header(const TrackedPass& P, uint32_t k, bool turned)
{
    psx_pgxp_plain_mask &= ~(turned ? P.slot_regs[P.n] : P.slot_regs[k]);
    uint32_t l = P.last_load[k];
    if (!l && turned)
        l = P.last_load[P.n];
    // None since the program started, or the hook's own.
    if (!l || P.step[l - 1].names)
        return;
    pgxp::PGXPLoadWindow& L = pgxp::s_load_window;
    L.prepared_reg = 0;
    L.reg = P.step[l - 1].d->rt;
    L.gen = pgxp::s_gen;
    L.armed = l == k;  // its slot not run
    L.hidden = false;
}

// A register marked at its own halves (s_gpr_kind's marked kind, no
// scalar) is told by its value and which halves are marked alone: an
// address operation in CPU mode over such operands leaves its record due
// (its bit in due, its marks in marks), written by tp_marked_now where
// anything may read it.
inline void tp_marked_now(uint32_t mask, const uint16_t* marks, const uint32_t* r)
{
    using namespace pgxp;
    const uint32_t gen = s_gen;
    while (mask) {
        const uint32_t d = (uint32_t)__builtin_ctz(mask);
        mask &= mask - 1;
        sc_kill(&s_gpr_s[d]);
        PGXPValue* const dst = &s_gpr[d];
        const uint32_t v = r[d], f = marks[d];
        quick::reset(dst, v, gen);
        dst->x16 = (f & PGXP_F_VX) ? (int32_t)(v << 16) : 0;
        dst->y16 = (f & PGXP_F_VY) ? (int32_t)(v & 0xFFFF0000u) : 0;
        dst->flags = (uint16_t)f;
    }
}

// An operand's marks where they decide the rule over marks: -1 unless it
// is due, marked at its own halves for the value s, or (plain_ok) known plain.
inline __attribute__((always_inline)) int tp_operand_marks(uint32_t reg, uint32_t s, uint32_t due,
                                                           const uint16_t* marks, bool plain_ok)
{
    using namespace pgxp;
    if (due >> reg & 1)
        return marks[reg];
    const RegKind k = s_gpr_kind[reg];
    if (k == kRegMarked)
        return s_gpr[reg].value == s ? s_gpr[reg].flags : -1;
    return plain_ok && ((uint8_t)k & 1) ? 0 : -1;
}

// ADDIU, ANDI, XORI, AND, OR, XOR or NOR in CPU mode (its destination not
// r0, OR of two registers): the rule over marks from the operands' kinds,
// values and due marks, its marked result left due; else the operands and
// the destination put in place and the word's own rule.
template <uint32_t Op>
inline __attribute__((always_inline)) void tp_marked_op(CPUState* cpu, const TpOperands& o, uint32_t* r,
                                                        uint32_t& due, uint16_t* marks)
{
    using namespace pgxp;
    using namespace pgxp::quick;
    const uint32_t rs = o.rs, rt = o.rt, d = o.rd, a = r[rs], b = r[rt];
    constexpr bool kImm = Op == OP_ADDIU || Op == OP_ANDI || Op == OP_XORI;
    // Operands known plain (a count, say): the plain rule, which writes the
    // whole record over a destination that may be due.
    if (!(due >> rs & 1) && ((uint8_t)s_gpr_kind[rs] & 1) &&
        (kImm || (!(due >> rt & 1) && ((uint8_t)s_gpr_kind[rt] & 1)))) {
        due &= ~(1u << d);
        run_op_tracked<Op, 1, false, true>(cpu, o, r);
        return;
    }
    const uint32_t s2 = kImm ? o.imm : b;
    const uint32_t v = Op == OP_ADDIU ? a + s2
                       : Op == OP_ANDI || Op == OP_AND ? a & s2
                       : Op == OP_XORI || Op == OP_XOR ? a ^ s2
                       : Op == OP_OR                   ? a | s2
                                                       : ~(a | s2);
    int fl = -1;
    if constexpr (Op == OP_ADDIU) {
        const int f = tp_operand_marks(rs, a, due, marks, false);
        if (f >= 0 && s2 != 0 && !(rs && f == PGXP_F_VXY && fits_16(a)))
            fl = f && (a & 0xFFFFu) + s2 <= 0xFFFFu ? PGXP_F_VXY : 0;
    } else if constexpr (kImm) {
        const int f = tp_operand_marks(rs, a, due, marks, false);
        if (f >= 0)
            fl = carried_marks((uint16_t)f, a, v) | zero_half_marks(v, false, a);
    } else {
        const int ma = tp_operand_marks(rs, a, due, marks, true), mb = tp_operand_marks(rt, b, due, marks, true);
        // One marked (a due register's kind is the marked one).
        const bool one = s_gpr_kind[rs] == kRegMarked || s_gpr_kind[rt] == kRegMarked;
        if (ma >= 0 && mb >= 0 && one)
            fl = carried_marks((uint16_t)ma, a, v) | carried_marks((uint16_t)mb, b, v) | zero_half_marks(v, false, a);
    }
    if (__builtin_expect(fl < 0, 0)) {
        if (const uint32_t m = due & ((1u << rs) | (1u << rt) | (1u << d))) {
            tp_marked_now(m, marks, r);
            due &= ~m;
        }
        run_op_tracked<Op, 1, true, true>(cpu, o, r);
        return;
    }
    r[d] = v;
    if (fl) {
        s_gpr_kind[d] = kRegMarked;
        marks[d] = (uint16_t)fl;
        due |= 1u << d;
    } else {
        due &= ~(1u << d);
        put_marked<1>(d, v, 0, s_gen);
    }
}

// Which address operation a step's word is (1 + its index in k_marked),
// 0 where its record is not left due: CPU mode, no load held before it.
template <int kMode>
inline uint32_t tp_marked_kind(const TpStep& t)
{
    if (kMode != 1 || t.kind != TP_OP || t.o.rd == 0)
        return 0;
    switch (t.o.op) {
    case OP_ADDIU: return 1;
    case OP_ANDI: return 2;
    case OP_XORI: return 3;
    case OP_AND: return 4;
    case OP_OR: return t.o.rs && t.o.rt ? 5 : 0;
    case OP_XOR: return 6;
    case OP_NOR: return 7;
    default: return 0;
    }
}

// The passes with CPU mode as read at the run's start (kMode).
template <int kMode>
__attribute__((noinline)) void tracked_pass_exec(TrackedPassIo& io, TrackedPass& P)
{
    using namespace interp;
    CPUState* const cpu = io.cpu;
    uint32_t* const r = cpu->gpr;
    LsLoop* const lb = io.lb;
    const uint32_t n = io.n, at = io.at, page_base = at & ~0xFFFu;
    const uint32_t* const code_gen = io.code_gen;
    const uint64_t limit = io.limit;
    const bool stores = io.stores;
    uint64_t cyc = io.cyc, cyc0 = io.cyc0;
    uint32_t step0 = io.step0, spage = io.spage, fast_page = io.fast_page;
    // Armed at the pass start (a load's window open); the last load run
    // and its pass are worked out from the steps where the program stops.
    bool armed = io.armed;
    uint32_t turns = 0;  // the turns taken here
    // Of those, the ones put into lb, step0 and the clock (the turns that
    // take the short way leave that to where it is read: the full turn and
    // the stop), and how many more turns pass the count tests.
    uint32_t settled = 0, clear = 0;
    // The window records left due: the old one (a load here left it to copy
    // from the prepared one) and the loaded one (its register, 0: none).
    // Both are written where the program stops and before a hook reads them,
    // with the window's header and plain mask the inline loads leave to it.
    bool old_due = false;
    uint32_t loaded_due = 0;
    // A load into a register holding the plain record (kRegZero) whose own
    // record is plain too changes only the register's value: its prepared
    // record is left due (the register, 0: none; and the value it held), to
    // be copied from the register before anything else writes it or reads
    // the window, unless the next load replaces it first.
    uint32_t prepared_reg = 0, prepared_val = 0;
    // The registers whose marked records are due (see tp_marked_now).
    uint32_t mdue = 0;
    uint16_t mmarks[32];
#define TP_MARKED_NOW(mask)                        \
    if (const uint32_t m_ = mdue & (mask)) {       \
        tp_marked_now(m_, mmarks, r);              \
        mdue &= ~m_;                               \
    }
#define TP_WINDOW_NOW()                                      \
    TP_MARKED_NOW(~0u);                                      \
    tp_window_header(P, (uint32_t)(s - P.step), turns != 0); \
    pgxp::quick::prepared_now(&prepared_reg, prepared_val);  \
    if (old_due) {                                           \
        pgxp::window_old_from_prepared();                    \
        old_due = false;                                     \
    }                                                        \
    pgxp::quick::loaded_now(&loaded_due)
    const bool loads = P.last_load[n] != 0;
    uint32_t prt = 0, pval = 0, pold = 0;
    // Stores through RAM bytes may alias any global: these stay in locals
    // (nothing a rule or a store calls maps RAM or the shadows anew).
    const uint8_t* const ram = g_psx_ram;
    const uint32_t ram_mask = g_psx_ram_mask;
    PGXPValue* const shadow = pgxp::ram_shadow();
    uint8_t* const ram_w = g_psx_ram;
    // A page stored into here without executed code or a decoded word (its
    // stores write only their bytes), and one found with decoded words.
    uint32_t bare_page = ~0u, decoded_page = ~0u;
    if (!shadow)
        __builtin_unreachable();  // tracked_pass_run runs no program without it
    static const void* const k_h[] = {nullptr, &&h_op_held, &&h_op_names, &&h_lw, &&h_lh, &&h_lhu,
                                      &&h_lb,  &&h_lbu,     &&h_sw,       &&h_sh, &&h_sb, &&h_end};
    static_assert(sizeof k_h / sizeof k_h[0] == TP_COUNT);
    // Loads and stores naming the held register (the hooks' rules).
    static const void* const k_named[] = {&&h_lw_n,  &&h_lh_n, &&h_lhu_n, &&h_lb_n,
                                          &&h_lbu_n, &&h_sw_n, &&h_sh_n,  &&h_sb_n};
    static_assert(sizeof k_named / sizeof k_named[0] == TP_SB - TP_LW + 1);
    // After an inline load (the window armed for it): the same, its delay known.
    // (Operations in a slot take k_alu_held.)
    static const void* const k_armed[] = {nullptr,   nullptr,  nullptr,  &&h_lw_a, &&h_lh_a, &&h_lhu_a,
                                          &&h_lb_a,  &&h_lbu_a, &&h_sw_a, &&h_sh_a, &&h_sb_a};
    static_assert(sizeof k_armed / sizeof k_armed[0] == TP_END);
    // After a word that is not a load (none held): the same, nothing held.
    static const void* const k_clean[] = {&&h_lw_c,  &&h_lh_c, &&h_lhu_c, &&h_lb_c,
                                          &&h_lbu_c, &&h_sw_c, &&h_sh_c,  &&h_sb_c};
    static_assert(sizeof k_clean / sizeof k_clean[0] == TP_SB - TP_LW + 1);
#define TP_ALU_LABEL(name, op) &&h_alu_##name,
    static const void* const k_alu[] = {TRACKED_PLAIN_OPS(TP_ALU_LABEL)};
#undef TP_ALU_LABEL
    static_assert(sizeof k_alu / sizeof k_alu[0] == OP_LUI - OP_NOP + 1);
    // In the slot of an inline load: the same, then the load landed.
#define TP_ALU_LABEL(name, op) &&h_alu_held_##name,
    static const void* const k_alu_held[] = {TRACKED_PLAIN_OPS(TP_ALU_LABEL)};
#undef TP_ALU_LABEL
    // The address operations whose marked results may be left due (tp_marked_kind).
    static const void* const k_marked[] = {&&h_marked_addiu, &&h_marked_andi, &&h_marked_xori, &&h_marked_and,
                                           &&h_marked_or,    &&h_marked_xor,  &&h_marked_nor};
    // Linked for the mode and for whether stores may run (else each stops the program).
    const int8_t link = (int8_t)(1 + kMode + (stores ? 2 : 0));
    if (P.linked != link || P.linked_base != page_base) {
        // The registers an address operation may leave due.
        uint32_t may_due = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (tp_marked_kind<kMode>(P.step[i]))
                may_due |= 1u << P.step[i].o.rd;
        for (uint32_t i = 0; i <= n; ++i) {
            TpStep& t = P.step[i];
            if (i < n)
                t.pc = page_base + 4u * t.d->index;
            const bool after_load = i > 0 && P.step[i - 1].kind >= TP_LW && P.step[i - 1].kind <= TP_LBU;
            const bool after_inline_load = after_load && !P.step[i - 1].names;
            const bool mem = t.kind >= TP_LW && t.kind <= TP_SB;
            t.h = t.kind == TP_OP                                      ? k_alu[t.d->op - OP_NOP]
                  : !stores && t.kind >= TP_SW && t.kind <= TP_SB      ? &&stop
                  : t.names && mem                                     ? k_named[t.kind - TP_LW]
                  : after_inline_load && t.kind == TP_OP_HELD          ? k_alu_held[t.d->op - OP_NOP]
                  : after_inline_load && mem                           ? k_armed[t.kind]
                  : !after_load && mem                                 ? k_clean[t.kind - TP_LW]
                                                                       : k_h[t.kind];
            if (tp_marked_kind<kMode>(t))
                t.h = k_marked[tp_marked_kind<kMode>(t) - 1];
            if (t.take_loaded || t.take_prepared) {
                t.h2 = t.h;
                t.h = !t.take_prepared ? &&h_take_loaded : t.take_loaded ? &&h_take_both : &&h_take_prepared;
            }
            t.need = 0;
            if (i < n && !tp_marked_kind<kMode>(t))
                t.need = (t.kind >= TP_LW ? 1u << t.o.rt : (1u << t.o.rs) | (1u << t.o.rt) | (1u << t.o.rd)) & may_due;
            if (t.need) {
                t.h3 = t.h;
                t.h = &&h_marked_need;
            }
        }
        P.linked = link;
        P.linked_base = page_base;
    }
    // The pass end: the short way for a branch whose target is the head
    // (a BNE or BEQ tested here), else the tests in full.
    const Decoded& br = *lb->br;
    const uint32_t br_rs = br.rs, br_rt = br.rt;
    const bool br_home = br.br >= BR_BLTZ && br.br <= BR_BGTZ && lb->br_at + 4 + br.imm == at;
    P.step[n].h = br_home && br.br == BR_BNE ? &&h_end_bne : br_home && br.br == BR_BEQ ? &&h_end_beq : &&h_end;
    const Decoded& slot = lb->br[1];
    const bool slot_runs = slot.op != OP_NOP;  // a write to r0 changes nothing
    const uint32_t slot_need = (1u << slot.rs) | (1u << slot.rt) | (1u << slot.rd);
    clear = tracked_pass_turns_clear(io, *lb, cyc0);
    // The turns taken the short way put into lb, step0 and the clock, as
    // the full turn leaves them.
#define TP_SETTLE()                                                                  \
    if (const uint32_t k = turns - settled) {                                        \
        lb->w += lb->steps + (k - 1) * (n + 1);                                      \
        lb->steps = n + 1;                                                           \
        lb->passes += k;                                                             \
        lb->maint_left -= k;                                                         \
        step0 += k * (n + 2);                                                        \
        cyc0 += (uint64_t)k * (io.dcyc + io.turn_dc);                                \
        cyc = cyc0;                                                                  \
        if (armed || loads) {                                                        \
            s_ld_pend_armed = 0;                                                     \
            s_ld_pend_age = 0;                                                       \
            armed = false;                                                           \
        }                                                                            \
        settled = turns;                                                             \
    }
    const TpStep* s = P.step;
#define NEXT goto* (++s)->h
    goto* s->h;
    {
    h_marked_need:
        TP_MARKED_NOW(s->need);
        goto* s->h3;
#define TP_MARKED(name, op)                          \
    h_marked_##name:                                 \
    tp_marked_op<op>(cpu, s->o, r, mdue, mmarks);    \
    NEXT;
        TP_MARKED(addiu, OP_ADDIU)
        TP_MARKED(andi, OP_ANDI)
        TP_MARKED(xori, OP_XORI)
        TP_MARKED(and, OP_AND)
        TP_MARKED(or, OP_OR)
        TP_MARKED(xor, OP_XOR)
        TP_MARKED(nor, OP_NOR)
#undef TP_MARKED
    h_take_loaded:
        // The word writes the register whose record may be due.
        if (loaded_due == s->wreg)
            pgxp::quick::loaded_now(&loaded_due);
        goto* s->h2;
    h_take_prepared:
        if (prepared_reg == s->wreg)
            pgxp::quick::prepared_now(&prepared_reg, prepared_val);
        goto* s->h2;
    h_take_both:
        if (loaded_due == s->wreg)
            pgxp::quick::loaded_now(&loaded_due);
        if (prepared_reg == s->wreg)
            pgxp::quick::prepared_now(&prepared_reg, prepared_val);
        goto* s->h2;
        // An operation with no load held before it: its own handler.
#define TP_ALU(name, op)                            \
    h_alu_##name:                                   \
    run_op_tracked<op, kMode, true, true>(cpu, s->o, r); \
    NEXT;
        TRACKED_PLAIN_OPS(TP_ALU)
#undef TP_ALU
        // In an inline load's slot, naming neither the register nor its
        // shadow: the register is neither read nor written here, so the
        // loaded value may stand in it while the word runs.
#define TP_ALU(name, op)                                  \
    h_alu_held_##name:                                    \
    run_op_tracked<op, kMode, true, true>(cpu, s->o, r); \
    pgxp::quick::delay_pass_armed(prt, &loaded_due);      \
    prt = 0;                                              \
    NEXT;
        TRACKED_PLAIN_OPS(TP_ALU)
#undef TP_ALU
#define TP_HELD_OP(label, DELAY)                                                \
    label: {                                                                    \
        /* The held register as it was while the word runs, then landed. */     \
        const Decoded& d = *s->d;                                               \
        r[prt] = pold;                                                          \
        run_op_tracked<0, kMode, true, true>(cpu, d, r);                              \
        pgxp::quick::DELAY(prt, &loaded_due);                                   \
        if (d.rd != prt)                                                        \
            r[prt] = pval;                                                      \
        prt = 0;                                                                \
        NEXT;                                                                   \
    }
                TP_HELD_OP(h_op_held, delay_pass)
#undef TP_HELD_OP
    h_op_names: {
                const Decoded& d = *s->d;
                TP_WINDOW_NOW();
                uint32_t result, s1, s2;
                r[prt] = pold;
                run_op_reported(d, r, &result, &s1, &s2);
                psx_pgxp_stretch_alu(cpu, d.word, result, s1, s2, prt);
                if (d.rd != prt)
                    r[prt] = pval;
                prt = 0;
                NEXT;
            }
                // A load: RAM only (else the word-by-word loop takes it).
#define TP_CAT2(a, b) a##b
#define TP_CAT(a, b) TP_CAT2(a, b)
    // CLEAN: the word before is not a load (none held: prt is 0).
#define TP_LOAD(label, W, conv, OPC, NAMES, ARMED, CLEAN)                                    \
    label: {                                                                                     \
        const TpOperands& d = s->o;                                                              \
        /* The address as the word sees it: its base may be the register hidden. */              \
        const uint32_t base = NAMES && d.rs == prt ? pold : r[d.rs];                             \
        const uint32_t addr = base + d.imm;                                                      \
        const uint32_t p29 = addr & PSX_PHYS_MASK;                                               \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || p29 >= PSX_RAM_REGION)                    \
            goto stop;                                                                           \
        const uint32_t q = p29 & ram_mask;                                                       \
        const uint32_t v = conv(psx_load_inline::read_le<W>(ram + q));                           \
        const uint32_t lrt = d.rt;                                                               \
        const uint32_t before = NAMES && lrt == prt ? pold : r[lrt];                             \
        r[lrt] = v;                                                                              \
        if (NAMES) {                                                                             \
            TP_WINDOW_NOW();                                                                     \
            psx_pgxp_stretch_load(cpu, d.word, addr, v, prt);                                    \
        } else {                                                                                 \
            PGXPValue* const w = &shadow[(q & 0x7FFFFFu) >> 2];                                  \
            if ((OPC == 35 || OPC == 32 || OPC == 36) && pgxp::s_gpr_kind[lrt] == pgxp::kRegZero && \
                (OPC != 35 || !(w->gen == pgxp::s_gen && (w->flags & PGXP_F_VXY)))) {             \
                /* The plain record over its own: only the value changes. */                      \
                prepared_val = pgxp::s_gpr[lrt].value;                                           \
                prepared_reg = lrt;                                                              \
                pgxp::s_gpr[lrt].value = v;                                                      \
                if (ARMED)                                                                       \
                    pgxp::quick::delay_pass_armed(prt, &loaded_due);                             \
                else if (!CLEAN && prt)                                                          \
                    pgxp::quick::delay_pass(prt, &loaded_due);                                   \
            } else {                                                                             \
                prepared_reg = 0;                                                                \
                pgxp::quick_stretch_load_at<true, OPC, false, ARMED, false, true>(cpu, d.word, lrt, addr, v, CLEAN ? 0u : prt, \
                                                  w, &loaded_due);                               \
            }                                                                                    \
            old_due = true;                                                                      \
        }                                                                                        \
        /* Armed whatever it loaded: its shadow's window is open. */                             \
        prt = lrt;                                                                               \
        pval = v;                                                                                \
        pold = before;                                                                           \
        NEXT;                                                                                    \
    }
#define AS_IS(x) (x)
#define SEXT16(x) ((uint32_t)(int32_t)(int16_t)(x))
#define SEXT8(x) ((uint32_t)(int32_t)(int8_t)(x))
                TP_LOAD(h_lw, 4, AS_IS, 35, false, false, false)
                TP_LOAD(h_lh, 2, SEXT16, 33, false, false, false)
                TP_LOAD(h_lhu, 2, AS_IS, 37, false, false, false)
                TP_LOAD(h_lb, 1, SEXT8, 32, false, false, false)
                TP_LOAD(h_lbu, 1, AS_IS, 36, false, false, false)
                TP_LOAD(h_lw_a, 4, AS_IS, 35, false, true, false)
                TP_LOAD(h_lh_a, 2, SEXT16, 33, false, true, false)
                TP_LOAD(h_lhu_a, 2, AS_IS, 37, false, true, false)
                TP_LOAD(h_lb_a, 1, SEXT8, 32, false, true, false)
                TP_LOAD(h_lbu_a, 1, AS_IS, 36, false, true, false)
                TP_LOAD(h_lw_c, 4, AS_IS, 35, false, false, true)
                TP_LOAD(h_lh_c, 2, SEXT16, 33, false, false, true)
                TP_LOAD(h_lhu_c, 2, AS_IS, 37, false, false, true)
                TP_LOAD(h_lb_c, 1, SEXT8, 32, false, false, true)
                TP_LOAD(h_lbu_c, 1, AS_IS, 36, false, false, true)
                // Naming the held register: the hook's rule.
                TP_LOAD(h_lw_n, 4, AS_IS, 35, true, false, false)
                TP_LOAD(h_lh_n, 2, SEXT16, 33, true, false, false)
                TP_LOAD(h_lhu_n, 2, AS_IS, 37, true, false, false)
                TP_LOAD(h_lb_n, 1, SEXT8, 32, true, false, false)
                TP_LOAD(h_lbu_n, 1, AS_IS, 36, true, false, false)
#undef AS_IS
#undef SEXT16
#undef SEXT8
#undef TP_LOAD
                // A store: into RAM, a page found unheld and not the running one.
#define TP_STORE(label, W, OPC, NAMES, ARMED, CLEAN)                                         \
    label: {                                                                                     \
        /* Read before the bytes are written (they may alias anything). */                       \
        const uint32_t srt = s->o.rt, srs = s->o.rs;                                                 \
        const uint32_t base = NAMES && srs == prt ? pold : r[srs];                               \
        const uint32_t addr = base + s->o.imm;                                                     \
        const uint32_t p29 = addr & PSX_PHYS_MASK;                                               \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || p29 >= PSX_RAM_REGION)                    \
            goto stop;                                                                           \
        const uint32_t q = p29 & ram_mask;                                                       \
        if (q >= PSX_RAM_REGION)                                                                 \
            __builtin_unreachable(); /* the mask keeps it in the region */                       \
        const uint32_t qg = q >> 12;                                                             \
        const uint32_t v = NAMES && srt == prt ? pold : r[srt];                                  \
        if (qg == bare_page) {                                                                   \
            /* As below with every check known to pass and the page known written; */           \
            /* the last store's pc is named where the program stops. */                          \
            if (__builtin_expect(qg != fast_page, 0)) {                                          \
                spage = qg;                                                                      \
                fast_page = qg;                                                                  \
            }                                                                                    \
            psx_store_inline::put_bytes<W>(ram_w + q, v);                                        \
            goto TP_CAT(label, _stored);                                                         \
        }                                                                                        \
        {                                                                                        \
        bool code_page = false;                                                                  \
        if (qg != fast_page) {                                                                   \
            if (qg != spage) {                                                                   \
                if (psx_store_inline::page_held(q))                                              \
                    goto stop;                                                                   \
                spage = qg;                                                                      \
            }                                                                                    \
            /* Into the running page: the word-by-word path settles its evidence. */             \
            if (&g_dirty_ram_page_write_gen[qg] == code_gen)                                     \
                goto stop;                                                                       \
            code_page = (g_dirty_ram_exec_page_bitmap[qg >> 5] >> (qg & 31)) & 1;                \
        }                                                                                        \
        g_debug_last_store_pc = s->pc;                                                           \
        if (code_page) {                                                                         \
            psx_store_inline::put<W, false, false>(q, v);                                        \
        } else {                                                                                 \
            psx_store_inline::put<W, true, false>(q, v);                                         \
            fast_page = qg;                                                                      \
            /* A page with no word decoded: nothing of that changes before the program stops. */ \
            if (qg != decoded_page) {                                                            \
                if (ls_page_undecoded(qg))                                                       \
                    bare_page = qg;                                                              \
                else                                                                             \
                    decoded_page = qg;                                                           \
            }                                                                                    \
        }                                                                                        \
        }                                                                                        \
    TP_CAT(label, _stored):                                                                      \
        const uint32_t sv = W == 4 ? v : W == 2 ? v & 0xFFFFu : v & 0xFFu;                       \
        if (NAMES) {                                                                             \
            TP_WINDOW_NOW();                                                                     \
            psx_pgxp_stretch_store(cpu, s->o.word, addr, sv, prt);                                 \
        } else                                                                                   \
            pgxp::quick_stretch_store_at<OPC, kMode, ARMED, true, true, true>(cpu, s->o.word, srt, addr, sv, CLEAN ? 0u : prt, \
                                         &shadow[(q & 0x7FFFFFu) >> 2], &loaded_due);            \
        /* The held register keeps the value loaded (a store reads it, writes none). */          \
        if (!CLEAN)                                                                              \
            prt = 0;                                                                             \
        NEXT;                                                                                    \
    }
                TP_STORE(h_sw, 4, 43, false, false, false)
                TP_STORE(h_sh, 2, 41, false, false, false)
                TP_STORE(h_sb, 1, 40, false, false, false)
                TP_STORE(h_sw_a, 4, 43, false, true, false)
                TP_STORE(h_sh_a, 2, 41, false, true, false)
                TP_STORE(h_sb_a, 1, 40, false, true, false)
                TP_STORE(h_sw_c, 4, 43, false, false, true)
                TP_STORE(h_sh_c, 2, 41, false, false, true)
                TP_STORE(h_sb_c, 1, 40, false, false, true)
                TP_STORE(h_sw_n, 4, 43, true, false, false)
                TP_STORE(h_sh_n, 2, 41, true, false, false)
                TP_STORE(h_sb_n, 1, 40, true, false, false)
#undef TP_STORE
    h_end_bne:
        if (__builtin_expect(!clear, 0) || r[br_rs] == r[br_rt])
            goto h_end_full;
        goto turn_short;
    h_end_beq:
        if (__builtin_expect(!clear, 0) || r[br_rs] != r[br_rt])
            goto h_end_full;
        goto turn_short;
    h_end:
        if (__builtin_expect(!clear, 0))
            goto h_end_full;
        {
            uint32_t target;
            if (!branch_taken(br, r, lb->br_at, &target) || target != at)
                goto h_end_full;
        }
    turn_short:
        // A turn whose count tests are known to pass, its branch taken.
        --clear;
        ++turns;
        if (slot_runs) {
            TP_MARKED_NOW(slot_need);
            if (loaded_due && loaded_due == slot.rd)
                pgxp::quick::loaded_now(&loaded_due);
            if (prepared_reg && prepared_reg == slot.rd)
                pgxp::quick::prepared_now(&prepared_reg, prepared_val);
            run_op_tracked<0, kMode, false, true>(cpu, slot, r);
        }
        s = P.step;
        goto* s->h;
    h_end_full:
        // The pass's end by the memo, then its turn as the memo's turn
        // takes it, when the turn's checks and the next pass's start
        // would keep to the memo.
        TP_SETTLE();
        cyc = cyc0 + io.dcyc;
        {
            const uint32_t w = lb->w + lb->steps;
            uint32_t target;
            if (!lb->maint_left || w + n > lb->room || ((lb->insns + w) & 4095) == 0 ||
                cyc + io.out_batch + 2 >= limit || cyc + io.turn_dc + io.margin >= limit ||
                !branch_taken(*lb->br, r, lb->br_at, &target) || target != at)
                goto stop;
            cyc += io.turn_dc;
            TP_MARKED_NOW(slot_need);
            if (loaded_due && loaded_due == lb->br[1].rd)
                pgxp::quick::loaded_now(&loaded_due);
            if (prepared_reg && prepared_reg == lb->br[1].rd)
                pgxp::quick::prepared_now(&prepared_reg, prepared_val);
            run_op_tracked<0, kMode, false, true>(cpu, lb->br[1], r);
            if (armed || loads) {
                // As the pass's own end leaves it: no load in flight at the branch.
                s_ld_pend_armed = 0;
                s_ld_pend_age = 0;
                armed = false;
            }
            ++turns;
            settled = turns;
            ++lb->passes;
            --lb->maint_left;
            lb->w = w;
            lb->steps = n + 1;
            step0 += n + 2;
            cyc0 = cyc;
            clear = tracked_pass_turns_clear(io, *lb, cyc0);
        }
        s = P.step;
        goto* s->h;
    }
#undef NEXT
stop:
    TP_SETTLE();
#undef TP_SETTLE
    TP_WINDOW_NOW();
#undef TP_WINDOW_NOW
#undef TP_MARKED_NOW
    io.stop = (uint32_t)(s - P.step);
    // The last store run names its pc (a store into a page with checks
    // names it before its bytes are written, for what they call).
    if (const uint32_t ls = P.last_store[io.stop] ? P.last_store[io.stop] : turns ? P.last_store[n] : 0)
        g_debug_last_store_pc = P.step[ls - 1].pc;
    // Nothing in the passes reads these counts: whole passes and the last part.
    tracked_pass_count(P.counted[n], turns);
    tracked_pass_count(P.counted[io.stop], 1);
    pgxp::s_hook_stats.alu += turns;  // each turn's delay slot
    io.prt = prt;
    io.pval = pval;
    io.pold = pold;
    io.cyc = cyc;
    io.cyc0 = cyc0;
    io.step0 = step0;
    io.spage = spage;
    io.fast_page = fast_page;
    if (const uint32_t l = P.last_load[io.stop]) {
        // A load ran in this pass before the stop.
        io.armed = true;
        io.last_load = P.step[l - 1].d;
        io.last_step0 = step0;
    } else {
        io.armed = armed;
        if (turns && loads) {
            // The last pass's last load.
            io.last_load = P.step[P.last_load[n] - 1].d;
            io.last_step0 = step0 - (n + 2);
        }
    }
}

}  // namespace

uint32_t tracked_pass_turns_clear(const TrackedPassIo& io, const LsLoop& lb, uint64_t cyc0)
{
    const uint64_t n = io.n, step = n + 1;
    const uint64_t w0 = (uint64_t)lb.w + lb.steps;
    uint64_t k = lb.maint_left;
    if (w0 + n > lb.room)
        return 0;
    const uint64_t by_room = (lb.room - n - w0) / step + 1;
    k = by_room < k ? by_room : k;
    // The poll window: up to the next multiple of 4096 words.
    const uint32_t r0 = (lb.insns + (uint32_t)w0) & 4095u;
    if (!r0)
        return 0;
    const uint64_t by_poll = (4095u - r0) / step + 1;
    k = by_poll < k ? by_poll : k;
    // The clock at each pass end moves by a pass and a turn.
    const uint64_t end0 = cyc0 + io.dcyc;
    const uint64_t a = (uint64_t)io.out_batch + 2, b = (uint64_t)io.turn_dc + io.margin;
    const uint64_t need = a > b ? a : b;
    if (end0 + need >= io.limit)
        return 0;
    const uint64_t d = (uint64_t)io.dcyc + io.turn_dc;
    if (d) {
        const uint64_t by_clock = (io.limit - 1 - end0 - need) / d + 1;
        k = by_clock < k ? by_clock : k;
    }
    return k > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)k;
}

bool tracked_pass_run(TrackedPassIo& io)
{
    TrackedPass& P = tracked_pass_for(io.e0);
    bool same = P.head == io.e0 && P.tag == io.e0->gen && P.n == io.n;
    for (uint32_t i = 0; same && P.built && i < io.n; ++i)
        same = P.step[i].o.word == io.e0[i].word;
    if (!same)
        tracked_pass_build(P, io.e0, io.n);
    // Without RAM's shadows or the store ring, while the debugger sees each
    // store, or while the store records name a pc or frame (the program's
    // records take zeros for them), the word-by-word path (the program
    // counts its stores where it stops).
    if (!P.built || !pgxp::ram_shadow() || !pgxp::s_store_ring || g_psx_debug_store_watch ||
        !pgxp::trace_unnamed())
        return false;
    if (pgxp::s_cpu_mode)
        tracked_pass_exec<1>(io, P);
    else
        tracked_pass_exec<0>(io, P);
    return true;
}

}  // namespace interp_blk
