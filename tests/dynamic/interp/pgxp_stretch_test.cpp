// With precision tracking on, the decoded runs take stretches of loads,
// stores and ALU words at once; word by word (tracked runs off) and through
// the exact step they must leave the same machine and the same precision
// state: registers, RAM and the scratchpad, the clock and its credits, and
// every shadow the precision layer keeps (register, GTE and word shadows,
// precise scalars, source tokens, the load-delay window, the store ring and
// the counts), byte for byte from a zeroed start, and the load-delay record
// and executed-code evidence the interpreter keeps.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "diff/diff_layout.h"
#include "dynamic/interp_internal.h"
#include "geometry/pgxp.h"
#include "machine/dirty_ram.h"
#include "machine/psx_icache.h"
#include "machine/psx_idle_skip.h"
#include "machine/psx_irq_quiet.h"
#include "machine/psx_mmio.h"
#include "geometry/pgxp_internal.h"
#include "geometry/pgxp_stats.h"
#include "interp_fixture.h"
#include "media/timers.h"

namespace {

using namespace interp_test;

constexpr uint32_t kSentinel = 0x001F0000u;
constexpr uint32_t kGuestSp = 0x001FFF00u;
constexpr uint32_t kBuf = DIFF_BUF_BASE;
// Past the routine blob and its buffer, on i-cache lines the routines leave alone.
constexpr uint32_t kHazard = 0x80170800u;
constexpr uint32_t kScratch = 0x1F800000u;
constexpr uint32_t kScratchBytes = 0x100;
// The pages of the routines and of the hand sequence.
const uint32_t kCodePages[] = {DIFF_BLOB_BASE >> 12, (kHazard & 0x1FFFFFFFu) >> 12};

// The clock and the load-delay record (its step from the run's first) at
// each debug poll (the dispatcher's every 4096 words) of the run observed.
std::vector<uint64_t> g_poll_cycles;
std::vector<DirtyRamLoadDelay> g_poll_delays;
uint32_t g_poll_step0;
void note_poll()
{
    g_poll_cycles.push_back(psx_cycle_now());
    DirtyRamLoadDelay d{};
    dirty_ram_ld_delay_save(&d);
    d.seq -= g_poll_step0;
    g_poll_delays.push_back(d);
}

// Counter 0 raises its interrupt `target` counts after this (I_MASK: counter 0 alone).
void arm_counter_0(mips::Asm& a, uint32_t target)
{
    using namespace mips;
    a.w(lui(t6, 0x1F80)).li(t5, target).w(sw(t5, 0x1108, t6));
    a.w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6));
    a.w(addiu(t5, zero, 0x18)).w(sw(t5, 0x1104, t6));
}

enum Mode { STEP, WORDS, STRETCHES };
const char* const kModeName[] = {"exact step", "tracked runs word by word", "tracked stretches"};

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t le32(const uint8_t* b)
{
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

const int16_t kVerts[8][3] = {{100, 50, 1000}, {-37, 211, 1400}, {513, -97, 650}, {0, 0, 800},
                              {-250, -120, 900}, {77, 13, 1200}, {300, 300, 1500}, {-5, 400, 700}};

template <class T>
void put_bytes(std::vector<uint8_t>& out, const T& v)
{
    const uint8_t* p = (const uint8_t*)&v;
    out.insert(out.end(), p, p + sizeof v);
}

// A named stretch of the state as bytes, so that a difference says where it is.
struct Part {
    std::string name;
    size_t unit;  // bytes per element, for the report
    std::vector<uint8_t> bytes;
};

struct State {
    std::vector<Part> parts;
    uint64_t insns = 0, cycles = 0, stores_noted = 0;
    uint32_t live_words = 0, live_regs = 0, tokens = 0;
    PGXPHookStats hooks{};
};

class PgxpStretches : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        blob_ = read_file(PSX_PGXP_STRETCH_BLOB);
        ASSERT_GE(blob_.size(), 24u) << "routine blob missing: " << PSX_PGXP_STRETCH_BLOB;
        ASSERT_EQ(le32(&blob_[0]), (uint32_t)DIFF_MAGIC);
        ASSERT_EQ(le32(&blob_[4]), 2u);
        gte_entry_ = le32(&blob_[8]);
        cpu_entry_ = le32(&blob_[16]);
        for (size_t i = 0; i < blob_.size(); ++i)
            psx_write_byte_raw(DIFF_BLOB_BASE + (uint32_t)i, blob_[i]);
        load_hazard();
        cpu.cop0[PSX_COP0_SR] = 0x40000000u;  // CU2
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(1);
        pgxp_set_preserve_projection(1);
        pgxp_set_tolerance(1.0f);
        ASSERT_EQ(pgxp_set_source_tracking(1), 1);
    }
    void TearDown() override
    {
        dirty_ram_interp_set_plain_step(0);
        dirty_ram_interp_set_tracked_runs(1);
        pgxp_set_source_tracking(0);
        pgxp_set_preserve_projection(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        pgxp_session_end();
        InterpMachine::TearDown();
    }

    void call(uint32_t entry)
    {
        cpu.gpr[29] = kGuestSp;
        cpu.gpr[31] = kSentinel;
        ASSERT_GT(run(entry, kSentinel), 0);
        EXPECT_EQ(dirty_ram_ld_delay_pending(), 0);
    }

    // Hazards the toolchain's checker refuses, as one straight stretch: a
    // load's slot reads the old value (as a store's value, an addend and a
    // load's base), writes the register itself, or loads it again.
    static void load_hazard()
    {
        using namespace mips;
        Asm a(kHazard);
        a.w(lui(a0, kBuf >> 16))
            .w(addu(t1, a0, zero))
            .w(lw(t1, 0x3F0, a0))
            .w(lw(t2, 0x100, t1))  // its base is the buffer, not the address loaded
            .w(sw(t1, 0x900, a0))
            .w(sw(t2, 0x904, a0))
            .w(lw(t1, 0x204, a0))
            .w(sw(t1, 0x908, a0))  // the value before
            .w(sw(t1, 0x90C, a0))  // the loaded one
            .w(lw(t3, 0x208, a0))
            .w(addiu(t4, t3, 5))   // the value before
            .w(addiu(t5, t3, 5))
            .w(lh(t6, 0x20C, a0))
            .w(sll(t6, t6, 16))    // reads the old and writes its own
            .w(sw(t6, 0x910, a0))
            .w(lw(t7, 0x210, a0))
            .w(lw(t7, 0x214, a0))  // loads it again
            .w(sh(t7, 0x914, a0))
            .w(lhu(t8, 0x218, a0))
            .w(sh(t8, 0x916, a0))  // the value before
            .w(sw(t4, 0x918, a0))
            .w(sw(t5, 0x91C, a0))
            .w(sw(t3, 0x920, a0))
            .w(lw(t9, 0x204, a0))  // the stretch's last word, a load
            .w(mult(t9, a0))       // the value before
            .w(mflo(t8))
            .w(sw(t8, 0x924, a0))
            .w(sw(t9, 0x928, a0))
            .w(lw(t9, 0x208, a0))  // and again, its slot a move from the GTE
            .w(mfc2(t9, 14))       // that writes the register itself
            .w(sw(t9, 0x92C, a0))
            .w(lw(t9, 0x20C, a0))  // a last load whose slot names other registers
            .w(addu(t8, a0, zero))
            .w(sw(t8, 0x930, a0))
            .w(sw(t9, 0x934, a0))
            .j_abs(kStop)
            .nop();
        load(a);
    }

    void seed()
    {
        for (uint32_t i = 0; i < DIFF_BUF_SIZE; i += 4)
            psx_write_word_raw(kBuf + i, 0x01010101u * (i & 0xFF));
        for (uint32_t i = 0; i < 8; ++i) {
            psx_write_word_raw(kBuf + 0x100 + 8 * i, (uint16_t)kVerts[i][0] | (uint32_t)(uint16_t)kVerts[i][1] << 16);
            psx_write_word_raw(kBuf + 0x104 + 8 * i, (uint16_t)kVerts[i][2]);
        }
        psx_write_word_raw(kBuf + 0x3F0, kBuf + 0x800);  // an address, for a load's base
        std::memset(g_psx_scratchpad, 0x5A, kScratchBytes);
        for (int r = 1; r < 32; ++r)
            cpu.gpr[r] = 0x1000u * (uint32_t)r + 3;
        cpu.hi = 0x11111111u;
        cpu.lo = 0x22222222u;
    }

    // Both routines and the hazards from a zeroed precision state (the
    // generation wraps, which clears every shadow and token) in one mode.
    State observe(Mode mode)
    {
        pgxp_test_set_generation(0xFFFFFFFFu);
        pgxp_invalidate_all();
        EXPECT_EQ(pgxp_generation(), 1u);
        // Every register marked plain, to see which marks the window clears.
        psx_pgxp_plain_mask = ~0u;
        // The code pages' executed-code evidence, to see what each way records.
        for (uint32_t page : kCodePages)
            dirty_ram_exec_evidence_clear_page(page);
        seed();
        // Every way starts from one idle watch: an earlier run's, kept while
        // the skip is off, would be read against this way's clock.
        psx_idle_skip_resync_after_restore();
        if (program_) {
            // Every way meets the same service plan, counter and i-cache.
            for (uint32_t off = 0; off < 0x80; off += 4)
                poke(kRecord + off, 0);
            poke(kRecord + REC_RESUME, kStop);
            cpu.cop0[PSX_COP0_SR] = 0x40000000u | (irq_target_ ? 0x401u : 0u);
            interp_test::reset_run_devices();
            interp_test::reset_run_absorb(cpu);
            cpu.muldiv_ts_done = cpu.gte_ts_done = psx_get_cycle_count();
        }
        PGXPHookStats h0;
        pgxp_get_hook_stats(&h0);
        const PGXPStoreRecord* ring = nullptr;
        uint32_t cap = 0;
        const uint64_t ring0 = pgxp_store_ring(&ring, &cap);
        const uint64_t n0 = interpreted_count();
        const uint64_t c0 = psx_cycle_now();
        const uint32_t step0 = interp::s_ld_step;
        const uint64_t stores0 = g_guest_store_count, io0 = g_mmio_access_count;
        g_debug_last_store_pc = 0;
        g_psx_irq_quiet.fast_maintenance = 0;  // every way from the same count
        const PsxIrqQuietState q0 = g_psx_irq_quiet;
        dirty_ram_interp_set_plain_step(mode == STEP);
        dirty_ram_interp_set_tracked_runs(mode == STRETCHES);
        DirtyRamLoadDelay after_cpu{};
        g_poll_cycles.clear();
        g_poll_delays.clear();
        g_poll_step0 = step0;
        interp_set_debug_poll(note_poll);
        if (program_) {
            program_();
        } else {
            run_routines(step0, &after_cpu);
        }
        interp_set_debug_poll(nullptr);
        dirty_ram_interp_set_plain_step(0);
        dirty_ram_interp_set_tracked_runs(1);
        return capture(n0, c0, step0, stores0, io0, q0, h0, ring0, after_cpu);
    }

    void run_routines(uint32_t step0, DirtyRamLoadDelay* after_cpu)
    {
        call(gte_entry_);
        // Tokens on the screen words, to follow through the CPU.
        for (uint32_t i = 0; sources_ && i < 8; ++i) {
            const uint32_t a = kBuf + 0x200 + 4 * i;
            EXPECT_EQ(pgxp_tag_word_source(a, psx_read_word_raw(a), 0x7000u + i), 1) << "vertex " << i;
        }
        call(cpu_entry_);
        // The load-delay record the routine's last load left (its step
        // counted from the start).
        dirty_ram_ld_delay_save(after_cpu);
        after_cpu->seq -= step0;
        EXPECT_GT(run(kHazard, kStop), 0);
    }

    State capture(uint64_t n0, uint64_t c0, uint32_t step0, uint64_t stores0, uint64_t io0, const PsxIrqQuietState& q0,
                  const PGXPHookStats& h0, uint64_t ring0, const DirtyRamLoadDelay& after_cpu)
    {
        PGXPHookStats h1;
        const PGXPStoreRecord* ring = nullptr;
        uint32_t cap = 0;
        State s;
        s.parts.reserve(32);  // part() hands out references that must stay put
        s.insns = interpreted_count() - n0;
        s.cycles = psx_cycle_now() - c0;
        pgxp_get_hook_stats(&h1);
        const uint64_t* a = (const uint64_t*)&h0;
        uint64_t* d = (uint64_t*)&s.hooks;
        for (size_t i = 0; i < sizeof s.hooks / 8; ++i)
            d[i] = ((const uint64_t*)&h1)[i] - a[i];
        auto part = [&](const char* name, size_t unit) -> std::vector<uint8_t>& {
            s.parts.push_back({name, unit, {}});
            return s.parts.back().bytes;
        };
        {
            auto& b = part("registers, HI, LO, pc", 4);
            put_bytes(b, cpu.gpr);
            put_bytes(b, cpu.hi);
            put_bytes(b, cpu.lo);
            put_bytes(b, cpu.pc);
        }
        {
            auto& b = part("load-delay records", 4);
            DirtyRamLoadDelay end{};
            dirty_ram_ld_delay_save(&end);
            end.seq -= step0;
            put_bytes(b, after_cpu);
            put_bytes(b, end);
            put_bytes(b, interp::s_ld_step - step0);
        }
        {
            // The interrupt check's quiet record and the idle detector's watch.
            auto& b = part("interrupt check and idle watch", 8);
            // Cycles from the start, or ~0 for none or one from before it.
            const auto since = [&](uint64_t cyc) { return cyc >= c0 && cyc != ~0ull ? cyc - c0 : ~0ull; };
            PsxIrqQuietState q = g_psx_irq_quiet;
            q.last_check_cycle = since(q.last_check_cycle);
            q.path_entry -= q0.path_entry;
            q.path_fast_sr -= q0.path_fast_sr;
            q.path_fast_none -= q0.path_fast_none;
            put_bytes(b, q.last_check_cycle);
            put_bytes(b, q.path_entry);
            put_bytes(b, q.path_fast_sr);
            put_bytes(b, q.path_fast_none);
            put_bytes(b, (uint64_t)q.last_check_pc << 32 | q.fast_maintenance);
            put_bytes(b, since(psx_last_irq_check_cycle()));
            PsxIdleWatch w{};
            psx_idle_skip_watch(&w);
            if (w.pc) {
                w.last_cycle = since(w.last_cycle);
                w.last_stores -= stores0;
                w.last_mmio -= io0;
            } else {
                w.last_cycle = w.last_stores = w.last_mmio = 0;  // nothing reads them
            }
            put_bytes(b, (uint64_t)w.pc << 32 | (uint32_t)w.have_snap);
            put_bytes(b, (uint64_t)w.streak);
            put_bytes(b, w.last_cycle);
            put_bytes(b, w.last_stores);
            put_bytes(b, w.last_mmio);
        }
        {
            // Every way counts each guest store once (some add a run's at its
            // end) and names the last one's word.
            auto& b = part("guest stores counted, the last one's address", 4);
            put_bytes(b, g_guest_store_count - stores0);
            put_bytes(b, g_debug_last_store_pc);
        }
        {
            auto& b = part("debug polls", 4);
            for (uint64_t c : g_poll_cycles)
                put_bytes(b, c - c0);
            for (const DirtyRamLoadDelay& d : g_poll_delays)
                put_bytes(b, d);
        }
        {
            auto& b = part("interrupts taken and what the handler saw", 4);
            for (uint32_t off = 0; off < 0x80; off += 4)
                put_bytes(b, peek(kRecord + off));
            put_bytes(b, i_stat);
        }
        {
            auto& b = part("executed-code evidence", 4);
            for (uint32_t page : kCodePages)
                b.insert(b.end(), (const uint8_t*)&g_dirty_ram_exec_pc_bitmap[page * 32],
                         (const uint8_t*)&g_dirty_ram_exec_pc_bitmap[page * 32 + 32]);
        }
        {
            auto& b = part("load-use credits", 1);
            put_bytes(b, cpu.read_absorb);
            put_bytes(b, cpu.read_absorb_which);
            put_bytes(b, cpu.read_fudge);
            put_bytes(b, cpu.ld_which_t);
            put_bytes(b, cpu.ld_absorb);
            put_bytes(b, g_psx_cyc_batch);
        }
        {
            auto& b = part("buffer", 4);
            for (uint32_t i = 0; i < DIFF_BUF_SIZE; ++i)
                b.push_back(psx_read_byte_raw(kBuf + i));
        }
        part("scratchpad", 4).assign(g_psx_scratchpad, g_psx_scratchpad + kScratchBytes);
        part("register shadows", sizeof(PGXPValue))
            .assign((const uint8_t*)pgxp::s_gpr, (const uint8_t*)pgxp::s_gpr + sizeof pgxp::s_gpr);
        part("register scalars", sizeof(PGXPScalar))
            .assign((const uint8_t*)pgxp::s_gpr_s, (const uint8_t*)pgxp::s_gpr_s + sizeof pgxp::s_gpr_s);
        part("GTE data shadows", sizeof(PGXPValue))
            .assign((const uint8_t*)pgxp::s_gte, (const uint8_t*)pgxp::s_gte + sizeof pgxp::s_gte);
        part("GTE data scalars", sizeof(PGXPScalar))
            .assign((const uint8_t*)pgxp::s_gte_s, (const uint8_t*)pgxp::s_gte_s + sizeof pgxp::s_gte_s);
        part("GTE control shadows", sizeof(PGXPValue))
            .assign((const uint8_t*)pgxp::s_gtc, (const uint8_t*)pgxp::s_gtc + sizeof pgxp::s_gtc);
        part("GTE control scalars", sizeof(PGXPScalar))
            .assign((const uint8_t*)pgxp::s_gtc_s, (const uint8_t*)pgxp::s_gtc_s + sizeof pgxp::s_gtc_s);
        {
            size_t size = 0;
            const uint8_t* w = (const uint8_t*)pgxp::load_window_bytes(&size);
            auto& b = part("load-delay window and plain registers", 4);
            b.assign(w, w + size);
            put_bytes(b, psx_pgxp_plain_mask);
        }
        {
            // Word shadows and their tokens: the buffer, the stack, the scratchpad.
            auto& b = part("word shadows", sizeof(PGXPValue));
            auto& t = part("source tokens", 8);
            auto word = [&](uint32_t addr) {
                const PGXPValue* pv = pgxp_word_shadow(addr);
                EXPECT_NE(pv, nullptr) << std::hex << addr;
                if (!pv)
                    return;
                put_bytes(b, *pv);
                const uint64_t token = pgxp_source_token(pv);
                put_bytes(t, token);
                s.tokens += token != 0;
                s.live_words += pgxp_shadow_live(pv) && (pv->flags & PGXP_F_VXY);
            };
            for (uint32_t i = 0; i < DIFF_BUF_SIZE; i += 4)
                word(kBuf + i);
            for (uint32_t a = kGuestSp - 0x400; a < kGuestSp + 0x40; a += 4)
                word(a);
            for (uint32_t i = 0; i < kScratchBytes; i += 4)
                word(kScratch + i);
            for (uint32_t r = 0; r < 34; ++r) {
                const uint64_t token = pgxp_source_token(pgxp_gpr_shadow(r));
                put_bytes(t, token);
                s.tokens += token != 0;
                s.live_regs += pgxp_shadow_live(pgxp_gpr_shadow(r)) && (pgxp_gpr_shadow(r)->flags & PGXP_F_VXY);
            }
            for (uint32_t r = 0; r < 32; ++r)
                put_bytes(t, pgxp_source_token(pgxp_gte_shadow(r)));
        }
        {
            // The stores noted with a shadow, without their global sequence.
            auto& b = part("store ring", sizeof(PGXPStoreRecord));
            const uint64_t ring1 = pgxp_store_ring(&ring, &cap);
            s.stores_noted = ring1 - ring0;
            for (uint64_t k = ring0; k < ring1; ++k) {
                PGXPStoreRecord rec = ring[k % cap];
                rec.seq = 0;
                put_bytes(b, rec);
            }
        }
        return s;
    }

    static void expect_same(const State& got, const State& want, Mode gm, Mode wm)
    {
        SCOPED_TRACE(testing::Message() << kModeName[gm] << " against " << kModeName[wm]);
        EXPECT_EQ(got.insns, want.insns);
        EXPECT_EQ(got.cycles, want.cycles);
        const uint64_t* a = (const uint64_t*)&got.hooks;
        const uint64_t* b = (const uint64_t*)&want.hooks;
        for (size_t i = 0; i < sizeof(PGXPHookStats) / 8; ++i)
            EXPECT_EQ(a[i], b[i]) << "hook count " << i;
        ASSERT_EQ(got.parts.size(), want.parts.size());
        for (size_t p = 0; p < got.parts.size(); ++p) {
            const Part& g = got.parts[p];
            const Part& w = want.parts[p];
            ASSERT_EQ(g.bytes.size(), w.bytes.size()) << g.name;
            size_t i = 0;
            while (i < g.bytes.size() && g.bytes[i] == w.bytes[i])
                ++i;
            EXPECT_EQ(i, g.bytes.size()) << g.name << " differ first at element " << i / g.unit << " (byte "
                                         << i % g.unit << ")";
        }
    }

    // Every way against the others, twice the stretches.
    void compare_all();
    // Random programs (emit_random_program) of so many seeds each way against the others.
    // passes: the longer loops of emit_random_program's pass shapes, with
    // the interrupt's targets among their passes.
    void compare_programs(uint32_t seeds_without_sources, uint32_t seeds_with_sources, bool passes = false);
    bool idle_ = false;  // the idle skip is on
    // Source tokens are kept (without them the runs take the precision
    // layer's inline rules).
    bool sources_ = true;
    // Set: observe runs this program instead of the routines.
    std::function<void()> program_;
    // program run the three ways, the pass programs' way compared with
    // the other two; the exact step's state returned.
    State expect_ways_agree(std::function<void()> program)
    {
        program_ = std::move(program);
        observe(STRETCHES);
        const State step = observe(STEP);
        const State words = observe(WORDS);
        const State stretches = observe(STRETCHES);
        program_ = nullptr;
        expect_same(stretches, words, STRETCHES, WORDS);
        expect_same(stretches, step, STRETCHES, STEP);
        return step;
    }
    uint32_t irq_target_ = 0;  // counter 0's interrupt target (0: none)

    std::vector<uint8_t> blob_;
    uint32_t gte_entry_ = 0, cpu_entry_ = 0;
};

static_assert(sizeof(PGXPHookStats) % 8 == 0, "counts only");

// A random program at kHazard: a loop of ALU words, loads and stores over
// the buffer (some through a base that turns to the scratchpad, some
// stores through one that turns to the code's own page, every few
// passes), now and then a vertex through the GTE; then a loop of one or
// two blocks of ALU words (now and then a product) joined by a jump, a few
// thousand passes in some programs. Counter
// 0's interrupt, when armed, stops it where it rises. With passes, the
// first loop runs a few hundred passes, may begin with a store through the
// base that turns, and its words include loads whose register the next
// word overwrites or reads (an operation, a load, a store), and its bases
// may instead turn, every few passes, to the ROM (loads) and the
// scratchpad (stores).
void emit_random_program(mips::Asm& a, std::mt19937& rng, uint32_t irq_target, bool passes = false)
{
    using namespace mips;
    const Reg pool[] = {t0, t1, t2, t3, t4, t5, t6, t7, v0, v1, a2, a3};
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    auto reg = [&]() { return pool[pick(12)]; };
    auto imm = [&]() -> int32_t {
        switch (pick(4)) {
        case 0: return (int32_t)pick(16);
        case 1: return -(int32_t)pick(64);
        default: return (int32_t)(int16_t)rng();
        }
    };
    auto alu = [&]() {
        const Reg d = reg(), x = reg(), y = reg();
        switch (pick(14)) {
        case 0: return addu(d, x, y);
        case 1: return subu(d, x, y);
        case 2: return xor_(d, x, y);
        case 3: return or_(d, x, y);
        case 4: return and_(d, x, y);
        case 5: return slt(d, x, y);
        case 6: return sll(d, x, pick(32));
        case 7: return sra(d, x, pick(32));
        case 8: return srl(d, x, pick(2) ? 16 : pick(32));
        case 9: return andi(d, x, (uint32_t)imm() & 0xFFFFu);
        case 10: return ori(d, x, (uint32_t)imm() & 0xFFFFu);
        case 11: return lui(d, (uint32_t)imm() & 0xFFFFu);
        case 12: return move(d, x);
        default: return addiu(d, x, imm());
        }
    };
    const uint32_t buf = 0x80000000u | kBuf;
    const uint32_t load_ram = buf + 0x800, store_ram = buf + 0xC00, own_page = kHazard + 0x600;
    if (irq_target)
        arm_counter_0(a, irq_target);
    a.li(s0, buf).li(s7, load_ram).li(s4, load_ram ^ kScratch).li(s1, store_ram).li(s5, store_ram ^ own_page);
    a.w(move(s2, s7)).w(move(s3, s1)).w(addiu(t9, zero, 12 + (int32_t)pick(40)));
    if (passes) {
        a.li(a0, load_ram ^ 0xBFC00000u).li(a1, store_ram ^ kScratch);
        a.w(addiu(t9, zero, 200 + (int32_t)pick(300)));
    }
    a.w(lw(t0, 0x10, s0)).nop();  // a load in every program, so that its record is this run's
    for (Reg r : pool)
        a.li(r, pick(3) ? (uint32_t)imm() : (uint32_t)rng());
    a.label("loop1");
    // Now and then a pass that may stop at its first word, before any load.
    if (passes && pick(2))
        a.w(sw(reg(), (int32_t)(pick(0x80) * 4), s3));
    const uint32_t body = 6 + pick(16);
    for (uint32_t i = 0; i < body; ++i) {
        const uint32_t k = pick(40);
        if (passes && k < 6) {
            // A load, then a word that overwrites or reads its register.
            const Reg d = reg();
            Reg x = reg();
            if (x == d)
                x = d == t0 ? t1 : t0;
            a.w(lw(d, (int32_t)(pick(0x200) * 4), s0));
            switch (pick(5)) {
            case 0: a.w(addiu(d, x, imm())); break;
            case 1: a.w(lhu(d, (int32_t)(pick(0x400) * 2), s0)); break;
            case 2: a.w(sw(d, (int32_t)(0x400 + pick(0x100) * 4), s0)); break;
            case 3: a.w(addu(x, d, x)); break;
            default: a.w(sll(d, d, 16)); break;
            }
            continue;
        }
        if (k < 22) {
            a.w(alu());
        } else if (k < 31) {
            const uint32_t width = 1u << pick(3);
            const int32_t off = (int32_t)(pick(0x800) & ~(width - 1));
            const Reg d = reg();
            a.w(width == 4 ? lw(d, off, s0) : width == 2 ? (pick(2) ? lh(d, off, s0) : lhu(d, off, s0))
                                                         : (pick(2) ? lb(d, off, s0) : lbu(d, off, s0)));
        } else if (k < 37) {
            const uint32_t width = 1u << pick(3);
            const int32_t off = (int32_t)(0x400 + (pick(0x400) & ~(width - 1)));
            const Reg v = reg();
            a.w(width == 4 ? sw(v, off, s0) : width == 2 ? sh(v, off, s0) : sb(v, off, s0));
        } else if (k < 39) {
            a.w(lw(reg(), (int32_t)(pick(0x40) * 4), s2));
        } else {
            a.w(sw(reg(), (int32_t)(pick(0x80) * 4), s3));
        }
    }
    if (passes && pick(2)) {
        // The load base turns to the ROM every eighth pass, the store base to the scratchpad every fourth.
        a.w(srl(s6, t9, 3)).w(andi(s6, s6, 1)).w(subu(s6, zero, s6)).w(and_(s6, s6, a0)).w(xor_(s2, s7, s6));
        a.w(srl(s6, t9, 2)).w(andi(s6, s6, 1)).w(subu(s6, zero, s6)).w(and_(s6, s6, a1)).w(xor_(s3, s1, s6));
    } else if (pick(2)) {
        // The load base turns to the scratchpad every eighth pass, the store base to the code's page every fourth.
        a.w(srl(s6, t9, 3)).w(andi(s6, s6, 1)).w(subu(s6, zero, s6)).w(and_(s6, s6, s4)).w(xor_(s2, s7, s6));
        a.w(srl(s6, t9, 2)).w(andi(s6, s6, 1)).w(subu(s6, zero, s6)).w(and_(s6, s6, s5)).w(xor_(s3, s1, s6));
    }
    if (pick(3) == 0) {
        a.w(mtc2(reg(), 0)).w(mtc2(reg(), 1)).nop().w(cop2(0x0180001)).w(mfc2(reg(), 14)).nop();
        a.w(sw(reg(), (int32_t)(0x400 + 4 * pick(0x100)), s0));
    }
    a.w(addiu(t9, t9, -1)).bne(t9, zero, "loop1").w(alu());
    // Now and then long enough to meet the interrupt check's maintenance turn.
    a.w(addiu(t8, zero, pick(6) == 0 ? 9000 + (int32_t)pick(2000) : 8 + (int32_t)pick(30))).label("loop2");
    for (uint32_t i = 1 + pick(8); i; --i)
        a.w(alu());
    if (pick(3)) {
        a.beq(zero, zero, "half").w(alu());
        for (uint32_t i = pick(3); i; --i)
            a.w(alu());  // never run
    }
    a.label("half");
    for (uint32_t i = 1 + pick(8); i; --i)
        a.w(alu());
    if (pick(4) == 0)
        a.w(mult(reg(), reg())).nop().nop().w(mflo(reg()));
    a.w(addiu(t8, t8, -1)).bne(t8, zero, "loop2").w(alu());
    a.j_abs(kStop).nop();
}

}  // namespace

TEST_F(PgxpStretches, StretchesLeaveWhatWordByWordLeaves)
{
    compare_all();
}

// With the idle skip on, a looping stretch's turns are each also the idle
// note's restart.
TEST_F(PgxpStretches, LoopingStretchesWithTheIdleNoteLeaveWhatWordByWordLeaves)
{
    const int idle_was = g_idle_skip_enabled, ext_was = g_idle_skip_ext;
    g_idle_skip_enabled = 1;
    g_idle_skip_ext = 0;
    idle_ = true;
    compare_all();
    idle_ = false;
    g_idle_skip_enabled = idle_was;
    g_idle_skip_ext = ext_was;
}

// Without source tokens the runs take the inline forms of the hooks.
TEST_F(PgxpStretches, InlineRulesLeaveWhatWordByWordLeaves)
{
    ASSERT_EQ(pgxp_set_source_tracking(0), 1);
    sources_ = false;
    compare_all();
}

TEST_F(PgxpStretches, InlineRulesWithTheIdleNoteLeaveWhatWordByWordLeaves)
{
    ASSERT_EQ(pgxp_set_source_tracking(0), 1);
    sources_ = false;
    const int idle_was = g_idle_skip_enabled, ext_was = g_idle_skip_ext;
    g_idle_skip_enabled = 1;
    g_idle_skip_ext = 0;
    idle_ = true;
    compare_all();
    idle_ = false;
    g_idle_skip_enabled = idle_was;
    g_idle_skip_ext = ext_was;
}

void PgxpStretches::compare_all()
{
    // The first pass decodes the pages and fills the i-cache; the clock is
    // compared from the second on, all starting alike.
    observe(STRETCHES);
    const State step = observe(STEP);
    const State words = observe(WORDS);
    const State stretches = observe(STRETCHES);
    const State again = observe(STRETCHES);
    ASSERT_GT(step.insns, 600u);
    // Precision rode through the stretches (else the comparison shows little).
    EXPECT_GT(step.live_words, 8u * 12u);
    EXPECT_GT(step.live_regs, 4u);
    if (sources_) {
        EXPECT_GT(step.tokens, 8u * 4u);
    }
    EXPECT_GT(step.stores_noted, 8u * 20u);
    EXPECT_GT(step.hooks.load, 8u * 11u);
    EXPECT_GT(step.hooks.cop2, 8u * 6u);
    expect_same(stretches, words, STRETCHES, WORDS);
    expect_same(stretches, step, STRETCHES, STEP);
    expect_same(again, stretches, STRETCHES, STRETCHES);
}

// Random programs of loads, stores, ALU and GTE words in loops (each pass
// after the first charged from the stretch's memo, the second loop
// followed as a tracked page chain), with counter 0's interrupt rising at
// chosen cycles: each way leaves the same machine and precision state.
void PgxpStretches::compare_programs(uint32_t seeds_without_sources, uint32_t seeds_with_sources, bool passes)
{
    static const uint32_t kTargets[] = {0u, 211u, 613u, 1777u, 2999u, 4000u};
    // Among the first loop's passes (each some 20 to 80 cycles).
    static const uint32_t kPassTargets[] = {0u, 997u, 2503u, 4001u, 6007u, 9011u, 14009u};
    install_recording_handler();
    for (int sources = 0; sources < 2; ++sources) {
        ASSERT_EQ(pgxp_set_source_tracking(sources), 1);
        sources_ = sources != 0;
        for (uint32_t seed = 1; seed <= (sources ? seeds_with_sources : seeds_without_sources); ++seed) {
            for (const uint32_t target : passes ? std::vector<uint32_t>(std::begin(kPassTargets), std::end(kPassTargets))
                                                : std::vector<uint32_t>(std::begin(kTargets), std::end(kTargets))) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << ", interrupt at " << target << ", sources "
                                                << sources);
                std::mt19937 rng(seed);
                mips::Asm a(kHazard);
                emit_random_program(a, rng, target, passes);
                ASSERT_LT(a.words().size() * 4, 0x600u);
                load(a);
                irq_target_ = target;
                const State step = expect_ways_agree([&] { EXPECT_GT(run(kHazard, kStop, 100000), 0); });
                EXPECT_GT(step.hooks.load, 0u);
                if (HasFailure())
                    return;
            }
        }
    }
}

TEST_F(PgxpStretches, RandomProgramsLeaveWhatWordByWordLeaves)
{
    compare_programs(40, 8);
}

// Loops of hundreds of passes, most run as the tracked pass program: loads
// whose next word overwrites or reads the register, bases leaving RAM
// mid-loop, stores into the code's own page, the interrupt rising among
// the passes.
TEST_F(PgxpStretches, RandomPassProgramsLeaveWhatWordByWordLeaves)
{
    compare_programs(40, 4, true);
}

// The same with CPU mode off (the runs read the mode once and take rules
// made for it): loops, chains and pass programs alike.
TEST_F(PgxpStretches, RandomProgramsWithoutCpuModeLeaveWhatWordByWordLeaves)
{
    pgxp_set_cpu_mode(0);
    compare_programs(40, 8);
}

TEST_F(PgxpStretches, RandomPassProgramsWithoutCpuModeLeaveWhatWordByWordLeaves)
{
    pgxp_set_cpu_mode(0);
    compare_programs(40, 4, true);
}

// With the store records naming the store's pc and a frame (as a debugger
// names them), each record takes them as the word-by-word path's does.
TEST_F(PgxpStretches, RandomPassProgramsNamingPcAndFrameLeaveWhatWordByWordLeaves)
{
    const uint64_t frame = 0x5A5A00000123ull;
    pgxp_set_trace_sources(&g_debug_last_store_pc, &frame);
    compare_programs(12, 0, true);
    pgxp_set_trace_sources(nullptr, nullptr);
}

// With the idle skip on, a looping stretch's turns are each also the idle
// note's restart (and its passes never charge only the clock).
TEST_F(PgxpStretches, RandomProgramsWithTheIdleNoteLeaveWhatWordByWordLeaves)
{
    const int idle_was = g_idle_skip_enabled, ext_was = g_idle_skip_ext;
    g_idle_skip_enabled = 1;
    g_idle_skip_ext = 0;
    idle_ = true;
    compare_programs(20, 4);
    idle_ = false;
    g_idle_skip_enabled = idle_was;
    g_idle_skip_ext = ext_was;
}

// Loops of loads and stores run as pass programs, turning by each kind of
// conditional branch (the count running down to zero, or up through it),
// with a slot that writes the last load's register or another, and the
// first load's base now and then turning to the scratchpad (the program
// stopping there, past a turn): the last pass and its exit as the
// word-by-word path takes them.
TEST_F(PgxpStretches, PassProgramsTurningByEachBranchLeaveWhatWordByWordLeaves)
{
    using namespace mips;
    ASSERT_EQ(pgxp_set_source_tracking(0), 1);
    sources_ = false;
    install_recording_handler();
    struct Case {
        const char* name;
        int32_t count, step;
        void (*branch)(Asm&);
    } cases[] = {
        {"BNE", 300, -1, [](Asm& a) { a.bne(t9, zero, "loop"); }},
        {"BEQ", 300, -1, [](Asm& a) { a.w(sltiu(t8, t9, 1)).beq(t8, zero, "loop"); }},
        {"BGTZ", 300, -1, [](Asm& a) { a.bgtz(t9, "loop"); }},
        {"BGEZ", 300, -1, [](Asm& a) { a.bgez(t9, "loop"); }},
        {"BLTZ", -300, 1, [](Asm& a) { a.bltz(t9, "loop"); }},
        {"BLEZ", -300, 1, [](Asm& a) { a.blez(t9, "loop"); }},
    };
    for (int cpu_mode = 1; cpu_mode >= 0; --cpu_mode) {
        pgxp_set_cpu_mode(cpu_mode);
        for (const Case& c : cases) {
            for (int variant = 0; variant < 6; ++variant) {
                // The slot: another register, the last load's, or one read
                // from the pointer the pass's address arithmetic just wrote.
                const int slot = variant % 3;
                const bool base_turns = variant >= 3;
                SCOPED_TRACE(testing::Message() << c.name << ", slot " << slot << ", base turns " << base_turns
                                                << ", CPU mode " << cpu_mode);
                Asm a(kHazard);
                const uint32_t buf = 0x80000000u | kBuf;
                a.li(s0, buf).li(a1, buf + 0x400).li(s4, buf ^ kScratch).w(move(s2, s0));
                a.w(lw(t9, 0, s0)).nop();  // a load, so that its record is this run's
                a.w(addiu(t9, zero, c.count)).label("loop");
                if (slot == 2)
                    a.w(sw(t7, 0x3C, s0));  // what the last turn's slot left, into a word's shadow
                a.w(lw(t0, 0x10, s2)).w(lhu(t1, 0x16, s0)).w(addu(t2, t0, t1)).w(sw(t2, 0, a1));
                a.w(sll(t3, t1, 16)).w(sh(t3, 6, a1)).w(lw(t4, 0x20, s0)).w(addiu(a1, a1, 8));
                a.w(andi(a1, a1, 0x7FF)).w(or_(a1, a1, s0)).w(addiu(a1, a1, 0x400)).w(lbu(t5, 0x31, s0));
                if (base_turns)
                    a.w(srl(s6, t9, 3)).w(andi(s6, s6, 1)).w(subu(s6, zero, s6)).w(and_(s6, s6, s4)).w(xor_(s2, s0, s6));
                a.w(addiu(t9, t9, c.step));
                c.branch(a);
                a.w(slot == 1 ? addiu(t5, t5, 3) : slot == 2 ? or_(t7, a1, zero) : xor_(t6, t6, t5));
                a.j_abs(kStop).nop();
                load(a);
                irq_target_ = 0;
                expect_ways_agree([&] { EXPECT_GT(run(kHazard, kStop, 100000), 0); });
                if (HasFailure())
                    return;
            }
        }
    }
}

// Pass programs whose address arithmetic runs over registers whose marked
// records the previous words left for later: the no-carry edge of an ADDIU
// over such a register, a word whose rule over marks does not apply
// reading it, loads replacing it and stores of it, a word naming the held
// load, in both modes; each result stored where the pass count picks, so
// that the last sixteen passes' records stay to be compared.
TEST_F(PgxpStretches, PassProgramsOverMarkedRecordsLeftForLaterLeaveWhatWordByWordLeaves)
{
    using namespace mips;
    ASSERT_EQ(pgxp_set_source_tracking(0), 1);
    sources_ = false;
    install_recording_handler();
    struct Case {
        const char* name;
        void (*body)(Asm&);
    } cases[] = {
        {"ADDIU at the no-carry edge",
         [](Asm& a) {
             a.w(sll(s7, t9, 12)).w(andi(s7, s7, 0xF000)).w(or_(s5, s7, s3)).w(addiu(s6, s5, 0x0FFF));
             a.w(addiu(t6, s5, 0x1000)).w(sw(s6, 0x100, fp)).w(sw(t6, 0x140, fp));
         }},
        {"rules over marks that do not apply",
         [](Asm& a) {
             a.w(sw(t8, 0x1C0, fp));  // what the last turn's slot read of them
             a.w(sll(s7, t9, 4)).w(andi(s7, s7, 0x3F0)).w(or_(s5, s7, s3)).w(addiu(s6, s5, 0));
             a.w(addu(t6, s5, t9)).w(xori(t7, s5, 0x7FFF)).w(sw(s6, 0x100, fp)).w(sw(t6, 0x140, fp));
             a.w(sw(t7, 0x180, fp)).w(addiu(s5, t9, 3));  // a plain result over the one left for later
         }},
        {"two registers, one left for later, each side",
         [](Asm& a) {
             a.w(addiu(s5, s3, 0x20)).w(andi(s7, t9, 0x3C)).w(or_(s6, s7, s5)).w(or_(t6, s5, s7));
             a.w(nor(t7, s5, zero)).w(xor_(t4, s6, s3)).w(and_(t5, t4, s5)).w(sw(s6, 0x100, fp));
             a.w(sw(t6, 0x140, fp)).w(sw(t7, 0x180, fp)).w(sw(t5, 0x1C0, fp)).w(sw(t8, 0x200, fp));
             a.w(addiu(s5, t9, 3));  // a plain result over the one left for later
         }},
        {"a load replacing it, a store of it, a word naming the load",
         [](Asm& a) {
             a.w(addiu(s5, s3, 0x40)).w(sw(s5, 0x100, fp)).w(lw(s5, 0x10, s0)).w(addu(t6, s5, s3));
             // t4 loaded with the marks s5 was stored with: neither marked nor plain by its kind.
             a.w(ori(s6, s3, 0x80)).w(addiu(s6, s6, 4)).w(lw(t4, 0x100, fp)).w(addu(t5, t4, s6));
             a.w(or_(t7, t4, s6)).w(sw(t6, 0x140, fp)).w(sw(t5, 0x180, fp)).w(sh(s6, 0x1C0, fp));
             a.w(sw(t7, 0x200, fp)).w(lw(t4, 0x14, s0)).w(addu(t5, t4, s6));
         }},
    };
    for (int cpu_mode = 1; cpu_mode >= 0; --cpu_mode) {
        pgxp_set_cpu_mode(cpu_mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", CPU mode " << cpu_mode);
            Asm a(kHazard);
            const uint32_t buf = 0x80000000u | kBuf;
            a.li(s0, buf).w(lui(s3, 0x1234)).w(lw(t9, 0, s0)).nop();
            a.w(addiu(t9, zero, 300)).label("loop");
            a.w(andi(fp, t9, 0x3C)).w(addu(fp, fp, s0));
            c.body(a);
            a.w(addiu(t9, t9, -1)).bne(t9, zero, "loop").w(or_(t8, s5, s6));
            a.j_abs(kStop).nop();
            load(a);
            irq_target_ = 0;
            expect_ways_agree([&] { EXPECT_GT(run(kHazard, kStop, 100000), 0); });
            if (HasFailure())
                return;
        }
    }
}

// Page chains whose words read a register just rewritten at the value its
// old shadow was live at (a shadow written late would still answer): a
// rule over marks taking the other operand's marks, hooks (a 16-bit
// marked value, a scalar) reading and writing such registers, a LUI over
// a plain result, plain results over a scalar, the chain's end; in both
// modes each way leaves the same state.
TEST_F(PgxpStretches, ChainsOverRewrittenRegistersLeaveWhatWordByWordLeaves)
{
    using namespace mips;
    ASSERT_EQ(pgxp_set_source_tracking(0), 1);
    sources_ = false;
    install_recording_handler();
    struct Case {
        const char* name;
        void (*body)(Asm&);
    } cases[] = {
        {"rule over marks reads the rewritten operand",
         [](Asm& a) {
             a.w(lui(t0, 0x1234)).w(addiu(t5, zero, 0x1234)).w(sll(t0, t5, 16));
             a.w(andi(t4, t5, 0xFF)).w(or_(t3, t0, t4)).w(addu(t2, t3, t5));
             // Plain, then written by a rule over marks.
             a.w(addu(t1, t5, t5)).w(and_(t1, t4, t4));
         }},
        {"hooks over rewritten registers",
         [](Asm& a) {
             // t0 marked at a 16-bit value, which CPU mode's rules read as
             // a scalar (its move is a hook's), into t6 just made plain;
             // t7's scalar read by a hook, then a plain result over it; t3
             // plain over the scalar a hook's move gave it.
             a.w(ori(t0, zero, 0x1234)).w(addu(t6, t5, t5)).w(addu(t6, t0, zero));
             a.w(addu(t2, t7, t5)).w(addu(t7, t5, t5)).w(addu(t3, t6, zero)).w(addu(t3, t5, t5));
         }},
        {"LUI over a plain result, plain again",
         [](Asm& a) {
             a.w(addiu(t1, t1, 3)).w(lui(t1, 0x0042)).w(or_(t2, t1, t5)).w(addu(t1, t5, t5)).w(lui(t3, 0x8000));
             a.w(subu(t3, t3, t1)).w(ori(t4, t5, 0)).w(sll(t6, t5, 16)).w(ori(t6, t6, 0x10));
             a.w(slt(t8, t6, t3));
         }},
    };
    for (int cpu_mode = 1; cpu_mode >= 0; --cpu_mode) {
        pgxp_set_cpu_mode(cpu_mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", CPU mode " << cpu_mode);
            Asm a(kHazard);
            const uint32_t buf = 0x80000000u | kBuf;
            a.li(s0, buf);
            a.w(lw(t9, 0, s0)).nop();  // a load, so that its record is this run's
            a.w(addiu(t9, zero, 40)).label("loop");
            c.body(a);
            a.beq(zero, zero, "half").w(addiu(t5, t5, 1));
            a.label("half");
            c.body(a);
            a.w(addiu(t9, t9, -1)).bne(t9, zero, "loop").w(addu(t0, t5, t5));
            a.j_abs(kStop).nop();
            load(a);
            irq_target_ = 0;
            expect_ways_agree([&] {
                // t7 precise below the integer (CPU mode keeps such a scalar).
                pgxp::sc_set(&pgxp::s_gpr_s[t7], cpu.gpr[t7] + 0.25, cpu.gpr[t7]);
                pgxp::gpr_kind_forget();  // written here, not by a rule
                EXPECT_GT(run(kHazard, kStop, 100000), 0);
            });
            if (HasFailure())
                return;
        }
    }
}
