// Looping stores as the debugger is told of them while it sees every
// store: loops of one store a turn taken as runs (their values written
// where the debugger keeps them, in rooms large and small, or as notes
// where it gives none) against the same loops told store by store, reply
// for reply, with the machine left alike. Strides up and down, of every
// width, folding at RAM's end, the address register stepped before the
// store, after it and in the branch's slot, stores beside the loop's own
// code, a run stopped by a watched page and by a load leaving RAM before
// the store, and loops whose address register another word steps or loads
// too or that store to one address.
#include "chain_fixture.h"
#include "diagnostics/diag_stamps.h"
#include "machine/psx_memory_watchers.h"

using namespace chain_test;
using namespace interp_test;
using namespace mips;

namespace {

struct Told {
    uint32_t at, val, pc, ra;
    bool operator==(const Told& o) const { return at == o.at && val == o.val && pc == o.pc && ra == o.ra; }
};

enum class Take { ONE_BY_ONE, RUNS, SMALL_ROOM, NOTES, STEPS, STEPS_NO_ROOM, STEPS_REFUSED };
const char* const kTakeName[] = {"one by one",
                                 "runs",
                                 "runs in small rooms",
                                 "notes",
                                 "runs and stepping runs",
                                 "stepping runs and no room for values",
                                 "runs, stepping runs refused"};

Take g_take;
std::vector<Told> g_told;
const CPUState* g_cpu;
uint32_t g_vals[1 << 16];
uint32_t g_used;
uint32_t* g_reserved;
uint64_t g_run_values;   // stores told through run_commit
uint64_t g_step_values;  // stores told through run_steps

void told_write_check(uint32_t phys, uint32_t, uint32_t new_val, uint8_t width)
{
    g_told.push_back({psx_store_note_at(phys, width), new_val, g_debug_last_store_pc, g_cpu->gpr[31]});
}

void told_notes(const PsxStoreNote* notes, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        g_told.push_back({notes[i].at, notes[i].val, notes[i].pc, notes[i].ra});
}

void told_store_run(const PsxStoreNote* notes, uint32_t n)
{
    psx_debug_store_settle();
    told_notes(notes, n);
}

void told_store_batch(const PsxStoreNote* notes, uint32_t n, uint32_t) { told_notes(notes, n); }

int told_page_plain(uint32_t) { return g_take == Take::ONE_BY_ONE ? 0 : 1; }

uint32_t* told_reserve(uint32_t n, uint32_t* got)
{
    psx_debug_store_settle();
    if (g_take == Take::NOTES || g_take == Take::STEPS_NO_ROOM)
        return nullptr;
    const uint32_t room = g_take == Take::SMALL_ROOM ? 37u : (uint32_t)(sizeof g_vals / 4) - g_used;
    *got = n < room ? n : room;
    g_reserved = g_vals + g_used;
    return g_reserved;
}

void told_commit(uint32_t p, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        g_told.push_back({psx_store_note_at(p + (uint32_t)stride * i, width), g_reserved[i], pc, ra});
    g_used = g_take == Take::SMALL_ROOM ? 0 : g_used + n;
    g_run_values += n;
}

// Asked with no room before: what was held goes first, as in the reserve.
int told_steps(uint32_t p, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n, uint32_t val,
               uint32_t step)
{
    psx_debug_store_settle();
    if (g_take == Take::STEPS_REFUSED)
        return 0;
    const uint32_t mask = width == 4 ? ~0u : width == 2 ? 0xFFFFu : 0xFFu;
    for (uint32_t i = 0; i < n; ++i)
        g_told.push_back({psx_store_note_at(p + (uint32_t)stride * i, width), (val + step * i) & mask, pc, ra});
    g_step_values += n;
    return 1;
}

const PsxMemoryDebugWatch kTold = {told_write_check, nullptr,      told_store_run, told_page_plain,
                                   told_store_batch, told_reserve, told_commit};
// The same where the debugger takes runs whose values step without them.
const PsxMemoryDebugWatch kToldSteps = {told_write_check, nullptr,      told_store_run, told_page_plain,
                                        told_store_batch, told_reserve, told_commit,    told_steps};

constexpr uint32_t kRa = 0x80765430u;
constexpr uint32_t kWatchedPage = kData + 0x3000u;  // the fourth page of the loops' data
constexpr uint32_t kPointer = kData + 0x3FF0u;      // LOADED: where the address register is loaded from

enum class Step { BEFORE, AFTER, SLOT };

struct ToldCase {
    const char* name;
    uint32_t width;   // 4, 2 or 1
    int32_t stride;   // the addiu on the address register
    Step step;
    uint32_t start;   // the address register's first value
    int32_t off;      // the store's offset
    uint32_t turns;
    bool runs;        // the loop's stores go through run_commit where it gives room
    enum Extra { NONE, WATCHED, LOAD_LEAVES_RAM, SECOND_WRITER, SLOT_WRITER, LOADED, COPY } extra = NONE;
    uint32_t odd = 0;  // COPY over the data's stepping words: the one word of them that does not step (0: none)
    // How the stored register v1 changes a turn: by a2 at the top; by an
    // amount after the store, masked by an andi keeping the stored bytes or
    // cutting them; not at all; by a2 while a2 changes too; by an xor; by a2
    // twice.
    enum Value { ADDU_TOP, ADDIU_AFTER, ADDIU_ANDI_KEEPS, ADDIU_ANDI_CUTS, HELD, ADDU_MOVING, XOR, ADDU_TWICE } value =
        ADDU_TOP;
    bool value_steps() const { return value != ADDIU_ANDI_CUTS && value != ADDU_MOVING && value != XOR; }
};

uint32_t store_word(uint32_t width, Reg rt, int32_t off, Reg base)
{
    return width == 4 ? sw(rt, off, base) : width == 2 ? sh(rt, off, base) : sb(rt, off, base);
}

// t9 turns of one store through v0, v1 stepped by a2 each turn, ra held.
void told_loop(Asm& a, const ToldCase& c)
{
    a.li(ra, kRa).li(v0, c.start).li(v1, 0x9E3779B1u).li(a2, 0x3C6EF372u).li(t9, c.turns);
    // LOAD_LEAVES_RAM: t3 is kData until the last turn, then the scratchpad.
    a.w(addiu(t7, zero, 2)).li(a3, 0x1F800000u - kData).li(s0, kData).li(s1, kPointer);
    a.j("top").nop();
    a.label("top");
    if (c.value == ToldCase::ADDU_TOP || c.value == ToldCase::ADDU_MOVING || c.value == ToldCase::ADDU_TWICE)
        a.w(addu(v1, v1, a2));
    if (c.value == ToldCase::ADDU_TWICE)
        a.w(addu(v1, a2, v1));
    if (c.value == ToldCase::ADDU_MOVING)
        a.w(addiu(a2, a2, 3));
    if (c.value == ToldCase::XOR)
        a.w(xor_(v1, v1, t9));
    if (c.extra == ToldCase::LOAD_LEAVES_RAM) {
        a.w(slt(t4, t9, t7)).w(subu(t4, zero, t4)).w(and_(t4, t4, a3)).w(addu(t3, s0, t4)).w(lw(t1, 0, t3)).nop();
    }
    if (c.extra == ToldCase::COPY)
        a.w(c.width == 4 ? lw(v1, c.off, v0) : c.width == 2 ? lhu(v1, c.off, v0) : lbu(v1, c.off, v0)).nop();
    if (c.step == Step::BEFORE)
        a.w(addiu(v0, v0, c.stride));
    a.w(store_word(c.width, v1, c.off, v0));
    if (c.step == Step::AFTER)
        a.w(addiu(v0, v0, c.stride));
    if (c.value == ToldCase::ADDIU_AFTER || c.value == ToldCase::ADDIU_ANDI_KEEPS || c.value == ToldCase::ADDIU_ANDI_CUTS)
        a.w(addiu(v1, v1, -0x1235));
    if (c.value == ToldCase::ADDIU_ANDI_KEEPS)
        a.w(andi(v1, v1, c.width == 4 ? 0xFFFFu : c.width == 2 ? 0xFFFFu : 0x3FFu));
    if (c.value == ToldCase::ADDIU_ANDI_CUTS)
        a.w(andi(v1, v1, c.width == 1 ? 0x7Fu : 0xFFu));
    if (c.extra == ToldCase::SECOND_WRITER)
        a.w(addiu(v0, v0, c.stride));
    if (c.extra == ToldCase::LOADED)
        a.w(lw(v0, 0, s1)).nop();
    a.w(addiu(t9, t9, -1)).bne(t9, zero, "top");
    if (c.step == Step::SLOT || c.extra == ToldCase::SLOT_WRITER)
        a.w(addiu(v0, v0, c.stride));
    else
        a.nop();
    a.j_abs(kStop).nop();
}

class ToldStores : public Chain {
protected:
    void TearDown() override
    {
        g_psx_debug_store_watch = 0;
        psx_memory_set_debug_watch(nullptr);
        debug_cpu_ptr = nullptr;
        Chain::TearDown();
    }
};

}  // namespace

TEST_F(ToldStores, RunsTellTheStoresAsOneByOne)
{
    const ToldCase cases[] = {
        {"words up, stepped after", 4, 4, Step::AFTER, kData, 0, 3000, true},
        {"words up, stepped before", 4, 4, Step::BEFORE, kData, -4, 3000, true},
        {"words up, stepped in the slot", 4, 4, Step::SLOT, kData + 4, 0, 3000, true},
        {"words down", 4, -4, Step::AFTER, kData + 0x3FFCu, 0, 3000, true},
        {"words eight apart, odd offset of the pointer", 4, 8, Step::SLOT, kData + 2, 2, 1500, true},
        {"halfwords four apart", 2, 4, Step::SLOT, kData + 2, 0, 3000, true},
        {"halfwords two apart, down", 2, -2, Step::BEFORE, kData + 0x3000u, 0, 3000, true},
        {"bytes four apart", 1, 4, Step::AFTER, kData + 3, 0, 3000, true},
        {"bytes one apart", 1, 1, Step::AFTER, kData + 1, 0, 6000, true},
        {"bytes one apart, down", 1, -1, Step::SLOT, kData + 0x2FFFu, 0, 6000, true},
        {"words into a watched page", 4, 4, Step::AFTER, kWatchedPage - 0x800u, 0, 1024, true, ToldCase::WATCHED},
        // Beside the loop's own code: the running page's watches count too.
        {"words into the running page", 4, 4, Step::AFTER, kCode + 0x800u, 0, 400, true},
        {"a load leaving RAM before the store on the last turn", 4, 4, Step::AFTER, kData, 0, 2000, true,
         ToldCase::LOAD_LEAVES_RAM},
        // 0x7FF0 apart: the turns are kept to 64, and the offsets fold at
        // RAM's end inside runs. Each word is stored as it was.
        {"words folding at RAM's end", 4, 0x7FF0, Step::AFTER, 0x80004000u, 0, 250, true, ToldCase::COPY},
        {"bytes folding at RAM's end, down", 1, -0x7FF1, Step::BEFORE, 0x807F0003u, 0, 250, true, ToldCase::COPY},
        {"the address register stepped twice", 4, 4, Step::AFTER, kData, 0, 1500, true, ToldCase::SECOND_WRITER},
        {"the address register stepped again in the slot", 2, 2, Step::BEFORE, kData, 0, 3000, true,
         ToldCase::SLOT_WRITER},
        {"the address register loaded too", 4, 4, Step::AFTER, kData, 0, 3000, false, ToldCase::LOADED},
        {"one word again and again", 4, 0, Step::AFTER, kData + 0x40, 0, 3000, false},
        // Round RAM more than twice, each offset 0x800 into a 16 KiB block
        // (no code, vector or stack there): the turns are kept to 127, so
        // a run never meets its own stores.
        {"words 16 KiB apart round RAM", 4, 0x4000, Step::AFTER, kData + 0x800u, 0, 300, true},
        {"words 16 KiB apart round RAM, down from a mirror", 4, -0x4000, Step::AFTER, kData + 0x600800u, 0, 300, true},
        // The data's words step by 0x04040404: copied in place they are a
        // run whose values step, but for the odd one out.
        {"stepping words copied", 4, 4, Step::AFTER, kData, 0, 2000, true, ToldCase::COPY},
        {"stepping halfwords copied, one off at the third", 2, 4, Step::AFTER, kData, 0, 2000, true, ToldCase::COPY, 2},
        {"stepping words copied, one off at the ninth", 4, 4, Step::AFTER, kData, 0, 2000, true, ToldCase::COPY, 8},
        {"stepping bytes copied, one off at the 30th", 1, 4, Step::AFTER, kData, 0, 2000, true, ToldCase::COPY, 29},
        {"stepping words copied, one off at the 47th", 4, 4, Step::AFTER, kData, 0, 2000, true, ToldCase::COPY, 46},
        {"stepping words copied, one off at the last", 4, 4, Step::AFTER, kData, 0, 2000, true, ToldCase::COPY,
         1999},
        {"stepping words copied 8 apart, one off", 4, 8, Step::AFTER, kData, 0, 1000, true, ToldCase::COPY, 500},
        // The stored register's own steps, known from the loop or not.
        {"words, the value stepped after the store", 4, 4, Step::AFTER, kData, 0, 3000, true, ToldCase::NONE, 0,
         ToldCase::ADDIU_AFTER},
        {"halfwords, the value stepped in the slot's turn and masked to them", 2, 4, Step::SLOT, kData, 0, 3000, true,
         ToldCase::NONE, 0, ToldCase::ADDIU_ANDI_KEEPS},
        {"bytes down, the value stepped and masked past them", 1, -1, Step::BEFORE, kData + 0x2FFFu, 0, 6000, true,
         ToldCase::NONE, 0, ToldCase::ADDIU_ANDI_KEEPS},
        {"words, the value stepped and masked to a byte", 4, 4, Step::AFTER, kData, 0, 3000, true, ToldCase::NONE, 0,
         ToldCase::ADDIU_ANDI_CUTS},
        {"bytes, the value stepped and masked to seven bits", 1, 1, Step::AFTER, kData, 0, 3000, true, ToldCase::NONE,
         0, ToldCase::ADDIU_ANDI_CUTS},
        {"halfwords, one value held", 2, 2, Step::AFTER, kData, 0, 3000, true, ToldCase::NONE, 0, ToldCase::HELD},
        {"words, the value's step changing", 4, 4, Step::SLOT, kData, 0, 3000, true, ToldCase::NONE, 0,
         ToldCase::ADDU_MOVING},
        {"words, the value xored", 4, 4, Step::AFTER, kData, 0, 3000, true, ToldCase::NONE, 0, ToldCase::XOR},
        {"bytes, the value stepped twice", 1, 4, Step::BEFORE, kData, 0, 3000, true, ToldCase::NONE, 0,
         ToldCase::ADDU_TWICE},
    };
    uint64_t stepped = 0;
    for (const ToldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto setup = [&] {
            Asm a(kCode);
            told_loop(a, c);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
            for (uint32_t off = 0; off < 0x4000; off += 4)
                poke(kData + off, 0xA5000000u + off * 0x01010101u);
            poke(kPointer, kData + 0x200u);
            if (c.extra == ToldCase::COPY) {
                // Words the copy reads: a pattern where no code or vector lies.
                for (uint32_t k = 0; k < c.turns + 1; ++k) {
                    const uint32_t q = (c.start + (uint32_t)(c.stride * (int32_t)k)) & 0x1FFFFCu;
                    if (q >= 0x1000u && (q < (kCode & 0x1FFFFFu) || q >= (kData & 0x1FFFFFu) + 0x4000u) &&
                        q < (kStackTop & 0x1FFFFFu) - 0x1000u)
                        poke(0x80000000u | q, 0x5A000000u ^ (q * 2654435761u));
                }
                if (c.odd)
                    poke(c.start + (uint32_t)(c.stride * (int32_t)c.odd), 0x12345678u);
            }
            const uint32_t pg = (kWatchedPage & 0x1FFFFFu) >> 12;
            if (c.extra == ToldCase::WATCHED)
                g_psx_store_watch_pages[pg >> 5] |= 1u << (pg & 31);
            gpu_init();
            psx_memory_set_debug_watch(g_take >= Take::STEPS ? &kToldSteps : &kTold);
            psx_debug_store_plain_forget();
            g_psx_debug_store_watch = 1;
            debug_cpu_ptr = &cpu;
            g_cpu = &cpu;
            g_told.clear();
            g_used = 0;
            g_run_values = 0;
            g_step_values = 0;
        };
        const auto finish = [&] {
            psx_debug_store_settle();
            g_psx_debug_store_watch = 0;
            const uint32_t pg = (kWatchedPage & 0x1FFFFFu) >> 12;
            g_psx_store_watch_pages[pg >> 5] &= ~(1u << (pg & 31));
        };
        g_take = Take::ONE_BY_ONE;
        const Outcome want = run_path(setup, kCode, kStop, false);
        finish();
        const std::vector<Told> want_told = g_told;
        EXPECT_EQ(want.pc, kStop);
        EXPECT_GE(want_told.size(), (size_t)c.turns) << "stores told one by one";
        EXPECT_EQ(g_run_values, 0u);
        for (const Take take :
             {Take::RUNS, Take::SMALL_ROOM, Take::NOTES, Take::STEPS, Take::STEPS_NO_ROOM, Take::STEPS_REFUSED}) {
            SCOPED_TRACE(kTakeName[(int)take]);
            g_take = take;
            const Outcome got = run_path(setup, kCode, kStop, false);
            finish();
            expect_same(want, got);
            EXPECT_EQ(want.ram, got.ram) << "RAM";
            ASSERT_EQ(g_told.size(), want_told.size());
            for (size_t i = 0; i < g_told.size(); ++i) {
                const Told& g = g_told[i];
                const Told& w = want_told[i];
                ASSERT_TRUE(g == w) << "store " << i << ": at " << std::hex << g.at << " val " << g.val << " pc "
                                    << g.pc << " ra " << g.ra << ", one by one at " << w.at << " val " << w.val
                                    << " pc " << w.pc << " ra " << w.ra;
            }
            if (take != Take::NOTES && take != Take::STEPS_NO_ROOM && c.runs)
                EXPECT_GE(g_run_values + g_step_values, (uint64_t)c.turns / 3) << "stores told as runs";
            if (take == Take::NOTES || take == Take::STEPS_NO_ROOM)
                EXPECT_EQ(g_run_values, 0u);
            if (take != Take::STEPS && take != Take::STEPS_NO_ROOM)
                EXPECT_EQ(g_step_values, 0u);
            // The loops' values step (v1 by a2 each turn): told without
            // them, with or without room for values.
            if ((take == Take::STEPS || take == Take::STEPS_NO_ROOM) && c.runs && c.extra == ToldCase::NONE &&
                c.value_steps())
                EXPECT_GE(g_step_values, (uint64_t)c.turns / 3) << "stores told as stepping runs";
            stepped += g_step_values;
        }
    }
    EXPECT_GT(stepped, 0u);
}

TEST_F(ToldStores, LoopsStoppedByInterruptsTakeUpTheirRunsAgain)
{
    // Counter 0 raises its interrupt every `period` cycles and the handler
    // returns into the loop: each stop near the service leaves the last
    // turns to the word-by-word step and the loop comes back at its head.
    // The turns stay told as one by one and the machine as the exact step
    // leaves it; between the stops the loops go on as runs. The loops are
    // the shapes of a fill: words, halfwords and bytes with stepped or
    // xored values, and copies. A stop costs at most `most` stores told
    // one by one where the interrupts leave the loop room (a few turns
    // about the stop and the first after the handler; a word load keeps
    // its pass a batch's length from the service, some ten turns more).
    struct StopCase {
        ToldCase c;
        uint32_t most;
    };
    const StopCase cases[] = {
        {{"words, stepped after", 4, 4, Step::AFTER, kData, 0, 3000, true}, 2},
        {{"halfwords four apart, xored", 2, 4, Step::SLOT, kData + 2, 0, 3000, true, ToldCase::NONE, 0,
          ToldCase::XOR}, 2},
        {{"bytes four apart, stepped after the store", 1, 4, Step::AFTER, kData + 3, 0, 3000, true,
          ToldCase::NONE, 0, ToldCase::ADDIU_AFTER}, 2},
        {{"stepping words copied", 4, 4, Step::AFTER, kData, 0, 3000, true, ToldCase::COPY}, 12},
        {{"stepping bytes copied", 1, 4, Step::BEFORE, kData, 0, 3000, true, ToldCase::COPY}, 6},
    };
    for (const StopCase& sc : cases)
    for (const uint32_t period : {61u, 150u, 403u, 1000u, 2999u}) {
        const ToldCase& c = sc.c;
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(period);
        bool tell = true;
        const auto setup = [&] {
            Asm a(kCode);
            // Reset at the target, its interrupt there each time.
            a.w(lui(t6, kIoBase)).w(addiu(t5, zero, (int32_t)period)).w(sw(t5, 0x1108, t6))
                .w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6))
                .w(addiu(t5, zero, 0x58)).w(sw(t5, 0x1104, t6));
            told_loop(a, c);
            load(a);
            for (uint32_t off = 0; off < 0x4000; off += 4)
                poke(kData + off, 0xA5000000u + off * 0x01010101u);
            if (c.extra == ToldCase::COPY)
                for (uint32_t k = 0; k < c.turns + 1; ++k)
                    poke((c.start + 4 * k) & ~3u, 0x5A000000u + k * 0x04040404u);
            gpu_init();
            g_cpu = &cpu;
            g_told.clear();
            g_used = 0;
            g_run_values = 0;
            g_step_values = 0;
            if (!tell)
                return;
            psx_memory_set_debug_watch(g_take == Take::STEPS ? &kToldSteps : &kTold);
            psx_debug_store_plain_forget();
            g_psx_debug_store_watch = 1;
            debug_cpu_ptr = &cpu;
        };
        const auto finish = [&] {
            psx_debug_store_settle();
            g_psx_debug_store_watch = 0;
            psx_memory_set_debug_watch(nullptr);
        };
        start_sr = 0x401u;
        // Nothing told: the exact step against the block path.
        tell = false;
        const Outcome quiet = run_both(setup, kCode);
        EXPECT_EQ(quiet.pc, kStop);
        EXPECT_GE(quiet.irq_count, 4u) << "interrupts in the loop";
        tell = true;
        g_take = Take::ONE_BY_ONE;
        const Outcome want = run_path(setup, kCode, kStop, true);
        finish();
        const std::vector<Told> want_told = g_told;
        expect_same(quiet, want);
        EXPECT_GE(want_told.size(), (size_t)c.turns) << "stores told one by one";
        for (const Take take : {Take::RUNS, Take::NOTES, Take::STEPS}) {
            SCOPED_TRACE(kTakeName[(int)take]);
            g_take = take;
            const Outcome got = run_path(setup, kCode, kStop, false);
            finish();
            expect_same(want, got);
            ASSERT_EQ(g_told.size(), want_told.size());
            for (size_t i = 0; i < g_told.size(); ++i) {
                const Told& g = g_told[i];
                const Told& w = want_told[i];
                ASSERT_TRUE(g == w) << "store " << i << ": at " << std::hex << g.at << " val " << g.val << " pc "
                                    << g.pc << " ra " << g.ra << ", one by one at " << w.at << " val " << w.val
                                    << " pc " << w.pc << " ra " << w.ra;
            }
            uint64_t in_loop = 0;
            for (const Told& t : g_told)
                in_loop += t.pc - kCode < 0x1000u;
            const uint64_t as_runs = g_run_values + g_step_values;
            EXPECT_EQ(in_loop, (uint64_t)c.turns) << "the loop's stores";
            if (take != Take::NOTES && period > 400)
                EXPECT_LE(in_loop - as_runs, (uint64_t)sc.most * got.services) << "stores told one by one";
        }
    }
    start_sr = 0;
}
