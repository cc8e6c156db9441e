// Stores into the page a run is in, beside its code or over it, from a
// program built by the cross toolchain (guest/codestore.S): the block path
// must end exactly where the exact step ends, with the same registers,
// clock, counts, pending load, RAM, statistics and store tracking, and the
// executed-code evidence (word, page, word-mask and dispatch bitmaps) the
// same word for word.
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codestore_layout.h"
#include "debug/debug_server_hooks.h"
#include "dispatch/psx_fntrace.h"
#include "dynamic/interp_chain.h"
#include "interp_fixture.h"
#include "machine/dirty_ram.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq_quiet.h"
#include "machine/psx_mem_timing.h"
#include "media/timers.h"

namespace {

using namespace interp_test;
using namespace mips;

static_assert(CS_BASE == kCode && CS_STOP == kStop, "the program sits where the fixture runs hand sequences");

constexpr uint32_t A(uint32_t off) { return CS_BASE + off; }

uint32_t le32(const std::vector<uint8_t>& b, size_t off)
{
    uint32_t v;
    std::memcpy(&v, &b[off], 4);
    return v;
}

// The program's words (its PS-X EXE's image, loaded at CS_BASE).
const std::vector<uint32_t>& program()
{
    static const std::vector<uint32_t> words = [] {
        std::ifstream in(PSX_CODESTORE_EXE, std::ios::binary);
        const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<uint32_t> w;
        if (exe.size() < 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0 || le32(exe, 0x18) != CS_BASE)
            return w;
        const uint32_t size = le32(exe, 0x1C);
        for (uint32_t i = 0; i + 4 <= size && 2048 + i + 4 <= exe.size(); i += 4)
            w.push_back(le32(exe, 2048 + i));
        return w;
    }();
    return words;
}

template <size_t N>
std::vector<uint32_t> copy_of(const uint32_t (&a)[N])
{
    return std::vector<uint32_t>(a, a + N);
}

struct Outcome {
    int dispatches;
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
    uint64_t cycles, insns, blocks;
    uint64_t interpreted;  // the instructions the exit line reports
    DirtyRamLoadDelay ld;
    uint32_t irq_count, irq_epc;
    uint64_t quiet_entry, quiet_none, quiet_sr, full_checks, pumps, max_gap;
    uint64_t io_accesses, services;
    std::vector<uint64_t> service_requests;
    PSXMemoryWidthStats widths;
    uint64_t stores;
    uint32_t last_store_pc;
    std::vector<uint8_t> ram;
    // The executed-code evidence, whole.
    std::vector<uint32_t> exec_pc, exec_page, exec_mask, dispatch_pc, dispatch_mask;
    std::vector<uint32_t> dispatch_seg[3];
};

// The first index where two bitmaps differ, for the message.
std::string first_difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) {
            char s[96];
            std::snprintf(s, sizeof s, "word %zu: exact 0x%08X, block path 0x%08X", i, a[i], b[i]);
            return s;
        }
    return a.size() == b.size() ? "" : "sizes differ";
}

void expect_same(const Outcome& plain, const Outcome& fast)
{
    EXPECT_EQ(plain.dispatches, fast.dispatches);
    EXPECT_EQ(std::memcmp(plain.gpr, fast.gpr, sizeof plain.gpr), 0) << "registers";
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(plain.gpr[i], fast.gpr[i]) << "r" << i;
    EXPECT_EQ(plain.pc, fast.pc);
    EXPECT_EQ(plain.hi, fast.hi);
    EXPECT_EQ(plain.lo, fast.lo);
    EXPECT_EQ(plain.cycles, fast.cycles);
    EXPECT_EQ(plain.insns, fast.insns);
    EXPECT_EQ(plain.interpreted, fast.interpreted) << "interpreted instructions";
    EXPECT_EQ(plain.blocks, fast.blocks);
    EXPECT_EQ(std::memcmp(&plain.ld, &fast.ld, sizeof plain.ld), 0) << "pending load";
    EXPECT_EQ(plain.irq_count, fast.irq_count) << "interrupts taken";
    EXPECT_EQ(plain.irq_epc, fast.irq_epc);
    EXPECT_EQ(plain.quiet_entry, fast.quiet_entry) << "quiet interrupt checks";
    EXPECT_EQ(plain.quiet_none, fast.quiet_none);
    EXPECT_EQ(plain.quiet_sr, fast.quiet_sr);
    EXPECT_EQ(plain.full_checks, fast.full_checks) << "full interrupt checks";
    EXPECT_EQ(plain.pumps, fast.pumps) << "gap pumps";
    EXPECT_EQ(plain.max_gap, fast.max_gap) << "widest gap between checks";
    EXPECT_EQ(plain.io_accesses, fast.io_accesses) << "I/O accesses";
    EXPECT_EQ(plain.services, fast.services) << "device services";
    EXPECT_EQ(plain.service_requests, fast.service_requests) << "service requests by reason";
    EXPECT_EQ(std::memcmp(&plain.widths, &fast.widths, sizeof plain.widths), 0) << "accesses by kind, region, width";
    EXPECT_EQ(plain.stores, fast.stores) << "guest stores";
    EXPECT_EQ(plain.last_store_pc, fast.last_store_pc) << "the last store's pc";
    EXPECT_TRUE(plain.ram == fast.ram) << "RAM";
    EXPECT_EQ(first_difference(plain.exec_pc, fast.exec_pc), "") << "executed-word bitmap";
    EXPECT_EQ(first_difference(plain.exec_page, fast.exec_page), "") << "executed-page bitmap";
    EXPECT_EQ(first_difference(plain.exec_mask, fast.exec_mask), "") << "executed-word masks";
    EXPECT_EQ(first_difference(plain.dispatch_pc, fast.dispatch_pc), "") << "dispatch bitmap";
    EXPECT_EQ(first_difference(plain.dispatch_mask, fast.dispatch_mask), "") << "dispatch masks";
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(first_difference(plain.dispatch_seg[s], fast.dispatch_seg[s]), "") << "dispatch segment " << s;
}

struct Case {
    const char* name;
    uint32_t entry;       // offset from CS_BASE (past 2 MiB: a mirror of RAM)
    uint32_t a0, a1, a2;  // the routine's arguments
    bool icache = true;   // the i-cache modelled (else every fetch hits)
    uint32_t sr = 0;      // SR at the start
    uint32_t prelude = 0; // a routine run first by the block path (0: none), a0 = CS_FAR, a1 = 1
    uint32_t a3 = 0;
};

class CodeStore : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        activate_interpreted_backend();  // the exception vector is reached through it
        ASSERT_GT(program().size(), (CS_B_DATA + 16) / 4) << PSX_CODESTORE_EXE;
    }
    void TearDown() override
    {
        dirty_ram_interp_set_plain_step(0);
        psx_icache_reset();
        InterpMachine::TearDown();
    }

    static void reset_machine(const Case& c)
    {
        interp_test::reset_run_devices();
        if (!c.icache)
            g_psx_icache_active = 0;
    }

    // Loads the program afresh (its pages' decoded words made stale), runs
    // the prelude if any, then the case from a cleared clock through the
    // exact step or the block path.
    Outcome run_path(const Case& c, bool plain)
    {
        const std::vector<uint32_t>& w = program();
        for (size_t i = 0; i < w.size(); ++i)
            poke(CS_BASE + 4 * (uint32_t)i, w[i]);
        dirty_ram_code_range_written(CS_BASE & 0x1FFFFFu, 4 * (uint32_t)w.size());
        for (const auto& [at, words] : hand_) {
            for (size_t i = 0; i < words.size(); ++i)
                poke(at + 4 * (uint32_t)i, words[i]);
            dirty_ram_code_range_written(at & 0x1FFFFFu, 4 * (uint32_t)words.size());
        }
        if (before_)
            before_();
        install_vector_stub(kHandler);
        install_recording_handler(kHandler);
        for (uint32_t off = 0; off < 0x100; off += 4)
            poke(kData + off, 0);
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        std::memset(g_dirty_ram_exec_word_mask, 0, sizeof g_dirty_ram_exec_word_mask);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
        std::memset(g_dirty_ram_dispatch_word_mask, 0, sizeof g_dirty_ram_dispatch_word_mask);
        if (c.prelude) {
            reset_machine(c);
            std::memset(cpu.gpr, 0, sizeof cpu.gpr);
            cpu.gpr[sp] = kStackTop;
            cpu.gpr[a0] = A(CS_FAR);
            cpu.gpr[a1] = 1;
            cpu.cop0[PSX_COP0_SR] = 0;
            EXPECT_GT(run(A(c.prelude)), 0) << "prelude";
        }
        reset_machine(c);
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[sp] = kStackTop;
        cpu.gpr[a0] = c.a0;
        cpu.gpr[a1] = c.a1;
        cpu.gpr[a2] = c.a2;
        cpu.gpr[a3] = c.a3;
        cpu.cop0[PSX_COP0_SR] = c.sr;
        std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
        cpu.read_absorb_which = 0;
        cpu.read_fudge = 32;
        cpu.ld_which_t = 32;
        cpu.ld_absorb = 0;
        cpu.hi = cpu.lo = 0;
        cpu.muldiv_ts_done = psx_get_cycle_count();
        poke(kRecord + REC_COUNT, 0);
        poke(kRecord + REC_EPC, 0);
        dirty_ram_interp_set_plain_step(plain ? 1 : 0);
        const uint64_t cycles = psx_get_cycle_count(), insns = g_dirty_ram_insns_run, blocks = g_dirty_ram_blocks_run;
        const uint64_t interpreted = interpreted_count();
        const PsxIrqQuietState q = g_psx_irq_quiet;
        const uint64_t full_checks = psx_interrupt_total_checks(), pumps = g_dirty_pump_count;
        g_dirty_pump_max_gap_insns = 0;
        const uint64_t io = g_mmio_access_count, services = psx_device_service_calls, stores = g_guest_store_count;
        std::memset(psx_hr_service_requests, 0, sizeof psx_hr_service_requests);
        std::memset(&g_psx_memory_width_stats, 0, sizeof g_psx_memory_width_stats);
        g_debug_last_store_pc = 0;
        Outcome o{};
        o.dispatches = run(A(c.entry), kStop, 100000);
        dirty_ram_interp_set_plain_step(0);
        o.quiet_entry = g_psx_irq_quiet.path_entry - q.path_entry;
        o.quiet_none = g_psx_irq_quiet.path_fast_none - q.path_fast_none;
        o.quiet_sr = g_psx_irq_quiet.path_fast_sr - q.path_fast_sr;
        o.full_checks = psx_interrupt_total_checks() - full_checks;
        o.pumps = g_dirty_pump_count - pumps;
        o.max_gap = g_dirty_pump_max_gap_insns;
        o.io_accesses = g_mmio_access_count - io;
        o.services = psx_device_service_calls - services;
        o.service_requests.assign(psx_hr_service_requests, psx_hr_service_requests + PSX_HR_REQUEST_COUNT);
        o.widths = g_psx_memory_width_stats;
        o.stores = g_guest_store_count - stores;
        o.last_store_pc = g_debug_last_store_pc;
        std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
        o.pc = cpu.pc;
        o.hi = cpu.hi;
        o.lo = cpu.lo;
        o.cycles = psx_get_cycle_count() - cycles;
        o.insns = g_dirty_ram_insns_run - insns;
        o.interpreted = interpreted_count() - interpreted;
        o.blocks = g_dirty_ram_blocks_run - blocks;
        dirty_ram_ld_delay_save(&o.ld);
        o.ld.seq = 0;  // the step counter runs on across runs
        o.irq_count = rec(REC_COUNT);
        o.irq_epc = rec(REC_EPC);
        o.ram.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
        o.exec_pc = copy_of(g_dirty_ram_exec_pc_bitmap);
        o.exec_page = copy_of(g_dirty_ram_exec_page_bitmap);
        o.exec_mask = copy_of(g_dirty_ram_exec_word_mask);
        o.dispatch_pc = copy_of(g_dirty_ram_dispatch_pc_bitmap);
        o.dispatch_mask = copy_of(g_dirty_ram_dispatch_word_mask);
        for (int s = 0; s < 3; ++s)
            o.dispatch_seg[s] = copy_of(g_dirty_ram_dispatch_seg_bitmap[s]);
        return o;
    }

    // Hand-assembled sequences loaded with the program (address, words).
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> hand_;
    // Set up before each path, once the words are loaded (null: nothing).
    void (*before_)() = nullptr;

    // Both paths; the block path must agree with the exact step.
    Outcome run_both(const Case& c)
    {
        SCOPED_TRACE(c.name);
        const Outcome plain = run_path(c, true);
        const Outcome fast = run_path(c, false);
        EXPECT_GT(plain.dispatches, 0);
        EXPECT_EQ(plain.pc, kStop);
        expect_same(plain, fast);
        return plain;
    }
};

// The word bits of the page of addr (its 32 evidence words as one bitmap of 1024 words).
bool word_recorded(const std::vector<uint32_t>& exec_pc, uint32_t addr)
{
    const uint32_t phys = addr & 0x1FFFFFu;
    return (exec_pc[phys >> 7] >> ((phys >> 2) & 31)) & 1;
}

const Case kCountDowns[] = {
    {"word beside the loop, one pass", CS_COUNT_W, A(CS_NEAR), 1, 0},
    {"word beside the loop, two passes", CS_COUNT_W, A(CS_NEAR), 2, 0},
    {"word beside the loop, three passes", CS_COUNT_W, A(CS_NEAR), 3, 0},
    {"word beside the loop, 700 passes", CS_COUNT_W, A(CS_NEAR + 8), 700, 0},
    {"word in the other half, 20000 passes", CS_COUNT_W, A(CS_FAR), 20000, 0},
    {"word in the other half, 16390 passes", CS_COUNT_W, A(CS_FAR + 0x7FC), 16390, 0},
    {"word through KSEG1", CS_COUNT_W, A(CS_FAR) + 0x20000000u, 500, 0},
    {"word through KUSEG", CS_COUNT_W, A(CS_NEAR) & 0x1FFFFFFFu, 500, 0},
    {"word, i-cache not modelled", CS_COUNT_W, A(CS_FAR), 300, 0, false},
    {"halfword beside the loop", CS_COUNT_H, A(CS_NEAR + 2), 600, 0},
    {"halfword in the other half", CS_COUNT_H, A(CS_FAR + 6), 3000, 0},
    {"byte beside the loop", CS_COUNT_B, A(CS_NEAR + 1), 200, 0},
    {"byte in the other half", CS_COUNT_B, A(CS_FAR + 3), 255, 0},
    {"an I/O read after the store", CS_COUNT_IO, A(CS_FAR), 300, 0},
    {"an I/O read after the store, beside the loop", CS_COUNT_IO, A(CS_NEAR), 40, 0},
    {"entered from the next page, counting there", CS_B_ENTRY, A(CS_B_DATA), 300, 0},
    {"entered from the next page, counting there, i-cache not modelled", CS_B_ENTRY, A(CS_B_DATA), 300, 0, false},
    {"entered from the next page, counting here", CS_B_ENTRY, A(CS_FAR), 300, 0},
    {"the loop run through a mirror of RAM", 0x200000 + CS_COUNT_W, A(CS_FAR), 300, 0},
    {"over a decoded word of another routine", CS_COUNT_W, A(CS_SMC_AHEAD + 0x24), 60, 0, true, 0, CS_SMC_AHEAD},
};

TEST_F(CodeStore, CountDownOfAWordInTheCodePage)
{
    for (const Case& c : kCountDowns) {
        const Outcome o = run_both(c);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.gpr[t0], 0u);
        const uint32_t width = c.entry == CS_COUNT_H ? 2 : c.entry == CS_COUNT_B ? 1 : 4;
        const uint32_t phys = c.a0 & 0x1FFFFFu;
        uint32_t left = 0;
        std::memcpy(&left, &o.ram[phys], width);
        EXPECT_EQ(left, 0u) << "the counter";
        // The loop's page was stored into last on the loop's final pass:
        // only the branch, its slot and the exit remain recorded of it.
        const uint32_t head = A(c.entry == CS_B_ENTRY ? CS_COUNT_W : c.entry);
        const uint32_t load_at = head + (c.entry == CS_COUNT_IO ? 8 : 4), store_at = load_at + 12;
        if ((phys >> 12) == ((CS_BASE & 0x1FFFFFu) >> 12) && c.entry < 0x200000) {
            EXPECT_FALSE(word_recorded(o.exec_pc, load_at)) << "the loop's load, before the last store";
            EXPECT_FALSE(word_recorded(o.exec_pc, store_at)) << "the last store itself";
            EXPECT_TRUE(word_recorded(o.exec_pc, store_at + 4)) << "the word after the last store";
        }
    }
}

TEST_F(CodeStore, StretchStoringBesideItsCodeAndElsewhere)
{
    const Case cases[] = {
        {"beside the loop's words, data elsewhere", CS_STRETCH, A(CS_NEAR), kData, 40},
        {"the other half, the next page", CS_STRETCH, A(CS_FAR), A(CS_B_DATA), 40},
        {"the other half, i-cache not modelled", CS_STRETCH, A(CS_FAR), kData, 40, false},
        {"the next page holding executed code", CS_STRETCH, A(CS_FAR), A(CS_B_DATA), 40, true, 0, CS_B_ENTRY},
        {"the next page holding executed code, i-cache not modelled", CS_STRETCH, A(CS_FAR), A(CS_B_DATA), 40, false,
         0, CS_B_ENTRY},
        {"run through a mirror of RAM", 0x200000 + CS_STRETCH, A(CS_FAR), kData, 40},
        {"one pass", CS_STRETCH, A(CS_FAR), kData, 1},
        {"many passes", CS_STRETCH, A(CS_FAR + 0x100), kData, 3000},
    };
    for (const Case& c : cases) {
        const Outcome o = run_both(c);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.gpr[s0], 0u);
        EXPECT_EQ(o.gpr[t9], 3 * c.a2);
    }
}

TEST_F(CodeStore, LoopRewritingALaterWordOfItsOwn)
{
    const Case cases[] = {
        {"the loop's head writes, one pass", CS_SMC_HEAD, 0, 1, 0},
        {"the loop's head writes, two passes", CS_SMC_HEAD, 0, 2, 0},
        {"the loop's head writes, 50 passes", CS_SMC_HEAD, 0, 50, 0},
        {"the loop's head writes, 3000 passes", CS_SMC_HEAD, 0, 3000, 0},
        {"the loop's head writes, i-cache not modelled", CS_SMC_HEAD, 0, 50, 0, false},
        {"a store inside the loop writes", CS_SMC_MID, 0, 50, 0},
        {"a store inside the loop writes, i-cache not modelled", CS_SMC_MID, 0, 700, 0, false},
    };
    for (const Case& c : cases) {
        const Outcome o = run_both(c);
        SCOPED_TRACE(c.name);
        // Each pass runs the word it has just written: addiu t3, t3, <pass>.
        EXPECT_EQ(o.gpr[t3], c.a1 * (c.a1 + 1) / 2);
        EXPECT_EQ(o.gpr[t9], c.a1);
    }
}

TEST_F(CodeStore, StraightWordsWriteWordsRunAfterThem)
{
    const Case cases[] = {
        {"i-cache modelled", CS_SMC_AHEAD, 0, 0, 0},
        {"i-cache not modelled", CS_SMC_AHEAD, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        const Outcome o = run_both(c);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.gpr[t3], 47u) << "the words written ran";
        EXPECT_EQ(peek(A(CS_SMC_COUNT)), 47u);
    }
}

TEST_F(CodeStore, RootCounterInterruptInsideTheCountDown)
{
    // The counter's target falls at different points of the passes.
    for (uint32_t target : {400u, 3001u, 9000u, 30007u}) {
        SCOPED_TRACE(target);
        const Case c{"interrupt inside the loop", CS_IRQ, A(CS_FAR), 6000, target, true, 0x401};
        const Outcome o = run_both(c);
        EXPECT_EQ(o.irq_count, 1u) << "the interrupt was taken";
        EXPECT_GE(o.irq_epc, A(CS_IRQ + 0x1C));
        EXPECT_LE(o.irq_epc, A(CS_IRQ + 0x30));
        EXPECT_EQ(o.gpr[t0], 0u);
    }
}

// Loops of loads (and stores) into another page, run pass after pass, as
// hand sequences (the load-delay cases are ones the toolchain's check
// refuses) in a page of their own beside the program.
constexpr uint32_t kMixAt = CS_BASE + 0x4000, kPtrAt = CS_BASE + 0x4200, kSumAt = CS_BASE + 0x4400;

// a0 = 64 words elsewhere, a1 = passes >= 1, a2 != 0: root counter 0
// interrupts at that target. Every kind of load-delay case inside.
std::vector<uint32_t> mix_loop()
{
    Asm a(kMixAt);
    a.beq(a2, zero, "go").w(lui(t6, 0x1F80));
    a.w(sw(a2, 0x1108, t6)).w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6)).w(addiu(t5, zero, 0x18));
    a.w(sw(t5, 0x1104, t6));
    a.label("go").w(lui(t7, 0x0102)).w(ori(t7, t7, 0x0304)).w(move(t5, t7)).w(move(t6, a0)).w(addiu(t8, zero, 64));
    a.label("fill").w(sw(t5, 0, t6)).w(addu(t5, t5, t7)).w(addiu(t8, t8, -1)).bne(t8, zero, "fill");
    a.w(addiu(t6, t6, 4));
    a.w(addiu(t8, a0, 0x40)).w(sw(t8, 0x3C, a0)).w(addiu(t7, a0, 0x48)).w(move(t9, a1));
    a.label("loop").w(lw(t0, 0, a0)).w(lw(t1, 4, a0)).w(lhu(t4, 2, a0)).w(addu(t2, t0, t1)).w(sw(t2, 8, a0));
    a.w(lbu(t3, 1, a0)).w(sb(t3, 12, a0));                     // stores the byte before the load
    a.w(lw(t5, 16, a0)).w(addu(t5, t5, t9));                   // reads the value before; the load's is lost
    a.w(lw(t6, 20, a0)).w(lw(t6, 24, a0));                     // two loads into one register
    a.w(lw(t7, 0x3C, a0)).w(lw(s0, 0, t7)).w(addiu(t7, t7, 8)); // through the pointer before the load
    a.w(lh(s1, 6, a0)).w(sw(s1, 28, a0));                      // stores the halfword before the load
    a.w(lb(s2, 9, a0)).w(sh(t5, 32, a0)).w(addu(s3, s3, s2)).w(addu(t0, t0, t9)).w(sw(t0, 0, a0));
    a.w(xor_(t1, t1, t2)).w(sw(t1, 4, a0)).w(addu(s4, s4, t6)).w(addiu(t9, t9, -1));
    a.bne(t9, zero, "loop").w(addu(s5, s5, s0));
    a.j_abs(kStop).nop();
    return a.words();
}

// a0 = table elsewhere, a1 = passes >= 1: loads and stores through a
// pointer read each pass from the table it builds, every one of eight in
// another page but the one of pass a2, which is a3 (0: none). The first
// store through it stores the value before a load, one of the word the
// pointer's pass eight passes before stored.
std::vector<uint32_t> pointer_loop()
{
    Asm a(kPtrAt);
    // The words read start at zero in either run.
    a.w(lui(t7, 0x8012)).w(ori(t7, t7, 0x200)).w(addiu(t8, t7, 0x100));
    a.label("clear").w(addiu(t8, t8, -4)).bne(t8, t7, "clear").w(sw(zero, 0, t8));
    a.beq(a3, zero, "kept").nop();
    for (int16_t off = 0; off <= 16; off += 4)
        a.w(sw(zero, off, a3));
    a.label("kept").w(move(t9, zero)).w(move(t8, a0));
    a.label("fill").w(andi(t0, t9, 7)).w(sll(t0, t0, 5)).bne(t9, a2, "keep").w(addu(t0, t0, t7)).w(move(t0, a3));
    a.label("keep").w(sw(t0, 0, t8)).w(addiu(t9, t9, 1)).bne(t9, a1, "fill").w(addiu(t8, t8, 4));
    a.w(move(t9, a1)).w(move(t8, a0));
    a.label("loop").w(lw(t2, 0, t8)).w(addiu(t8, t8, 4)).w(sw(t9, -4, a0)).w(lw(t1, 0, t2)).w(lw(t5, 12, t2));
    a.w(sw(t5, 16, t2)).w(lw(t3, 4, t2)).w(addu(t4, t1, t9)).w(sw(t3, 8, t2)).w(sw(t4, 0, t2));
    a.w(sw(t9, 12, t2)).w(addiu(t9, t9, -1));
    a.bne(t9, zero, "loop").w(addu(s0, s0, t4));
    a.j_abs(kStop).nop();
    return a.words();
}

// a0 = table elsewhere, a1 = passes >= 1: sums words read through a
// pointer read each pass from the table it builds, as pointer_loop's, over
// words it fills; no stores in the loop.
std::vector<uint32_t> sum_loop()
{
    Asm a(kSumAt);
    a.w(lui(t7, 0x8012)).w(ori(t7, t7, 0x200)).w(addiu(t8, t7, 0x100)).w(lui(t4, 0x0103)).w(ori(t4, t4, 0x0507));
    a.w(move(t6, t4));
    a.label("data").w(addiu(t8, t8, -4)).w(addu(t6, t6, t4)).bne(t8, t7, "data").w(sw(t6, 0, t8));
    a.w(move(t9, zero)).w(move(t8, a0));
    a.label("fill").w(andi(t0, t9, 7)).w(sll(t0, t0, 5)).bne(t9, a2, "keep").w(addu(t0, t0, t7)).w(move(t0, a3));
    a.label("keep").w(sw(t0, 0, t8)).w(addiu(t9, t9, 1)).bne(t9, a1, "fill").w(addiu(t8, t8, 4));
    a.w(move(t9, a1)).w(move(t8, a0));
    a.label("loop").w(lw(t2, 0, t8)).w(addiu(t8, t8, 4)).w(lw(t1, 0, t2)).w(addu(s0, s0, t1)); // the value before
    a.w(lw(t3, 4, t2)).w(lw(t3, 8, t2)).w(lw(t4, 12, t2)).w(xor_(s1, s1, t3));                   // two into one
    a.w(lhu(t6, 2, t2)).w(addu(t6, t6, t9)).w(addu(s2, s2, t6));                                 // the load's lost
    a.w(addiu(t9, t9, -1)).bne(t9, zero, "loop").w(addu(s3, s3, t4));
    a.j_abs(kStop).nop();
    return a.words();
}

// With every kind of load-delay case, with interrupts, and with the one
// pass whose pointer goes elsewhere (outside RAM, the loop's own page, the
// kernel area, a third page, the ROM).
TEST_F(CodeStore, LoopsLoadingAndStoringElsewhere)
{
    hand_ = {{kMixAt, mix_loop()}, {kPtrAt, pointer_loop()}, {kSumAt, sum_loop()}};
    const uint32_t mix = kMixAt - CS_BASE, ptr = kPtrAt - CS_BASE, sum = kSumAt - CS_BASE, table = 0x80130000u;
    const Case cases[] = {
        {"every load-delay case, one pass", mix, kData, 1, 0},
        {"every load-delay case, two passes", mix, kData, 2, 0},
        {"every load-delay case, 700 passes", mix, kData, 700, 0},
        {"every load-delay case, past the maintenance period", mix, kData, 20000, 0},
        {"every load-delay case, i-cache not modelled", mix, kData, 3000, 0, false},
        {"every load-delay case, an interrupt early", mix, kData, 3000, 400, true, 0x401},
        {"every load-delay case, an interrupt later", mix, kData, 3000, 30007, true, 0x401},
        {"every pointer in the other page", ptr, table, 3000, 3000},
        {"one pointer into the scratchpad", ptr, table, 3000, 1000, true, 0, 0, 0x1F800000u},
        {"the first pointer into the scratchpad", ptr, table, 3000, 0, true, 0, 0, 0x1F800040u},
        {"one pointer into the loop's own page", ptr, table, 3000, 1700, true, 0, 0, kPtrAt + 0x800},
        {"the last pointer into the loop's own page", ptr, table, 3000, 2999, true, 0, 0, kPtrAt + 0x840},
        {"one pointer into the kernel area", ptr, table, 3000, 2100, true, 0, 0, 0x8000E000u},
        {"one pointer into a third page", ptr, table, 3000, 10, true, 0, 0, 0x80140000u},
        {"one pointer into a third page, i-cache not modelled", ptr, table, 3000, 10, false, 0, 0, 0x80140000u},
        {"sums, every pointer in the other page", sum, table, 20000, 20000},
        {"sums, one pointer into the scratchpad", sum, table, 3000, 1000, true, 0, 0, 0x1F800000u},
        {"sums, one pointer into the ROM", sum, table, 3000, 2000, true, 0, 0, 0xBFC00100u},
        {"sums, one pointer into the kernel area", sum, table, 3000, 5, true, 0, 0, 0x80000100u},
        {"sums, one pointer into the loop's own page", sum, table, 3000, 2998, true, 0, 0, kSumAt},
    };
    for (const Case& c : cases) {
        const Outcome o = run_both(c);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.gpr[t9], 0u) << "the loop ran to its end";
        if (c.sr) {
            EXPECT_EQ(o.irq_count, 1u) << "the interrupt was taken";
        }
    }
}

// A loop calling routines each pass, as compiled code calls them: a leaf
// in its own page storing in the return's slot (called again on half the
// passes), and one in another page that saves its return address on the
// stack, calls a third that branches on the pass, runs a loop of its own
// and returns through the reloaded address, with load-delay cases along
// the way. Each pass reads its data pointer from a table it builds: every
// one a0 but pass 300's, which is a3 (0: none). The second routine returns
// past two words of the loop where bit 3 of the pointer's word 9 is set
// (a3's is).
constexpr uint32_t kCallAt = CS_BASE + 0x5000, kFarAt = CS_BASE + 0x6000;

// a0 = 16 words elsewhere, a1 = passes >= 1, a2 != 0: root counter 0 interrupts at that target.
std::vector<uint32_t> call_loop()
{
    Asm a(kCallAt);
    a.beq(a2, zero, "go").w(lui(t6, 0x1F80));
    a.w(sw(a2, 0x1108, t6)).w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6)).w(addiu(t5, zero, 0x18));
    a.w(sw(t5, 0x1104, t6));
    // The words read start at zero in either run.
    a.label("go");
    for (int16_t off = 0; off <= 0x20; off += 4)
        a.w(sw(zero, off, a0));
    a.beq(a3, zero, "table").w(addiu(t5, zero, 8));
    for (int16_t off = 0; off <= 0x20; off += 4)
        a.w(sw(zero, off, a3));
    a.w(sw(t5, 0x24, a3));
    a.label("table").w(lui(t8, 0x8013)).w(move(t9, zero));
    a.label("fill").w(addiu(t0, t9, -300)).bne(t0, zero, "keep").w(move(t0, a0));
    a.beq(a3, zero, "keep").nop().w(move(t0, a3));
    a.label("keep").w(sw(t0, 0, t8)).w(addiu(t9, t9, 1)).bne(t9, a1, "fill").w(addiu(t8, t8, 4));
    a.w(lui(t8, 0x8013)).w(move(t9, a1));
    a.label("loop").w(lw(a0, 0, t8)).w(addiu(t8, t8, 4));
    a.jal("leaf").w(addiu(t9, t9, -1));
    a.w(andi(t5, t9, 4)).beq(t5, zero, "once").nop();  // the leaf again on half the passes
    a.jal("leaf").nop();
    a.label("once").jal_abs(kFarAt).w(sw(t9, 0x20, a0));  // a store in the call's slot
    a.w(addiu(s3, s3, 1)).w(addiu(s3, s3, 1));
    a.bne(t9, zero, "loop").w(addu(s0, s0, v0));
    a.j_abs(kStop).nop();
    a.label("leaf").w(lw(t0, 0, a0)).w(addiu(v0, t9, 3)).w(addu(t0, t0, v0)).w(jr(ra)).w(sw(t0, 0, a0));
    return a.words();
}

std::vector<uint32_t> far_routines()
{
    Asm a(kFarAt);
    a.w(addiu(sp, sp, -8)).w(sw(ra, 4, sp));
    a.w(lw(t1, 4, a0)).w(addu(t1, t1, t9));  // reads the value before; the load's is lost
    a.jal("leaf2").w(sw(t1, 4, a0));
    // A loop of one to four passes inside.
    a.w(andi(t6, t9, 3)).w(addiu(t6, t6, 1)).w(move(t7, a0));
    a.label("inner").w(lw(t0, 0, t7)).w(addiu(t6, t6, -1)).w(addu(s7, s7, t0)).bne(t6, zero, "inner");
    a.w(addiu(t7, t7, 4));
    a.w(lw(ra, 4, sp)).w(lw(t4, 0x24, a0)).w(lhu(t2, 2, a0)).w(sh(t2, 0x10, a0));  // stores the value before
    a.w(andi(t4, t4, 8)).w(addu(ra, ra, t4)).w(addu(s1, s1, t2));
    a.w(jr(ra)).w(addiu(sp, sp, 8));
    // Stores the byte before the load; counts one pass in four.
    a.label("leaf2").w(lb(t3, 8, a0)).w(sb(t3, 9, a0)).w(andi(t5, t9, 3)).bne(t5, zero, "out").w(addu(s2, s2, t3));
    a.w(addiu(s6, s6, 1));
    a.label("out").w(jr(ra)).nop();
    return a.words();
}

TEST_F(CodeStore, LoopsCallingRoutines)
{
    hand_ = {{kCallAt, call_loop()}, {kFarAt, far_routines()}};
    const uint32_t call = kCallAt - CS_BASE;
    const Case cases[] = {
        {"one pass", call, kData, 1, 0},
        {"two passes", call, kData, 2, 0},
        {"700 passes", call, kData, 700, 0},
        {"past the maintenance period", call, kData, 20000, 0},
        {"i-cache not modelled", call, kData, 3000, 0, false},
        {"an interrupt early", call, kData, 3000, 400, true, 0x401},
        {"an interrupt later", call, kData, 3000, 30007, true, 0x401},
        {"every pointer into the scratchpad", call, 0x1F800000u, 500, 0},
        {"every pointer into the loop's own page", call, kCallAt + 0x800, 500, 0},
        {"every pointer into the kernel area", call, 0x8000E000u, 500, 0},
        {"one pointer into the scratchpad", call, kData, 1000, 0, true, 0, 0, 0x1F800040u},
        {"one pointer into the routines' page", call, kData, 1000, 0, true, 0, 0, kFarAt + 0x800},
        {"one pointer into a third page", call, kData, 1000, 0, true, 0, 0, 0x80140000u},
        {"one pointer into a third page, i-cache not modelled", call, kData, 1000, 0, false, 0, 0, 0x80140000u},
        {"one pointer into the ROM", call, kData, 1000, 0, true, 0, 0, 0xBFC00100u},
    };
    for (const Case& c : cases) {
        const uint64_t traced = interp::g_trace_passes;
        const Outcome o = run_both(c);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.gpr[t9], 0u) << "the loop ran to its end";
        EXPECT_EQ(o.gpr[sp], kStackTop) << "every call returned";
        EXPECT_EQ(o.gpr[s6], (c.a1 + 3) / 4) << "the third routine's count";
        if (!c.a3) {
            EXPECT_EQ(o.gpr[s3], 2 * c.a1) << "every return came back to its call";
        } else if (c.a3 < 0xBFC00000u) {
            EXPECT_EQ(o.gpr[s3], 2 * c.a1 - 2) << "pass 300's return went past its call";
        }
        if (c.a0 == kData && c.a1 >= 700) {
            EXPECT_GT(interp::g_trace_passes - traced, c.a1 / 2) << "most passes ran as one trace";
        }
        if (c.sr) {
            EXPECT_EQ(o.irq_count, 1u) << "the interrupt was taken";
        }
    }
}

// Runs of stores into the kernel area under each thing that watches it:
// the first store into a page not yet marked (its dirty bit, the code
// count), the overlay watch, a decoded word of code in the next kernel
// page (stored over mid-run, then run: the new word must run), and page 0
// once the game started (the boot-shell drop of a store at 0). The block path
// must agree with the exact step, and both with what each watcher asks.
constexpr uint32_t kKernRunAt = CS_BASE + 0x7000, kKernCode = 0x8000F800u, kShellAt = 0x80012400u;

// a0 = first word, a1 = words, a2 = the word stored; then jumps to kKernCode.
std::vector<uint32_t> kernel_store_run()
{
    Asm a(kKernRunAt);
    a.label("loop").w(sw(a2, 0, a0)).w(addiu(a1, a1, -1)).bne(a1, zero, "loop").w(addiu(a0, a0, 4));
    a.j_abs(kKernCode).nop();
    return a.words();
}

// Three words counting t3 from 100 unless replaced, then the stop.
std::vector<uint32_t> kernel_code()
{
    Asm a(kKernCode);
    a.w(addiu(t3, zero, 100)).w(addiu(t3, t3, 100)).w(addiu(t3, t3, 100)).j_abs(kStop).nop();
    return a.words();
}

// a1 words stored from 0, the store at the pc whose store at 0 the boot
// shell drops once the game started.
std::vector<uint32_t> shell_store_run()
{
    Asm a(kShellAt);
    for (int i = 0; i < 12; ++i)
        a.nop();
    a.w(lui(a0, 0x8000)).label("loop");
    a.w(sw(a2, 0, a0));  // at kShellAt + 0x34
    a.w(addiu(a1, a1, -1)).bne(a1, zero, "loop").w(addiu(a0, a0, 4));
    a.j_abs(kStop).nop();
    return a.words();
}

uint32_t s_kernel_dirty_word;  // the kernel pages' dirty bits each path starts from
bool s_kernel_overlay;         // page 15 under the overlay watch
uint32_t s_code_gen0;          // the counts once set up
uint64_t s_overlay0;

// The kernel pages' dirty bits and overlay watch as the case has them.
void kernel_watch_setup()
{
    uint32_t words[64];
    for (uint32_t i = 0; i < 64; ++i)
        words[i] = dirty_ram_get_bitmap_word(i);
    words[0] = s_kernel_dirty_word;
    dirty_ram_set_bitmap_words(words, 64);
    overlay_watch_clear_range(0, 0x10000);
    if (s_kernel_overlay)
        overlay_watch_set_range(0xF000, 0x1000);
    psx_write_word_raw(0x80000000u, 0xCAFEF00Du);
    s_code_gen0 = g_dirty_ram_code_gen;
    s_overlay0 = overlay_watch_pagegen_sum64(0, 0x10000);
}

// What the kernel area's watchers saw over one path.
struct KernelWatch {
    uint32_t dirty_word, code_gen_moved;
    uint64_t overlay_gen;
};

KernelWatch kernel_watch_after(uint32_t code_gen0, uint64_t overlay0)
{
    return {dirty_ram_get_bitmap_word(0), g_dirty_ram_code_gen - code_gen0,
            overlay_watch_pagegen_sum64(0, 0x10000) - overlay0};
}

TEST_F(CodeStore, KernelAreaStoreRunsUnderEachWatcher)
{
    hand_ = {{kKernRunAt, kernel_store_run()},
             {0x8000E000u, std::vector<uint32_t>(0x600, 0)},
             {kKernCode, kernel_code()},
             {kShellAt, shell_store_run()}};
    const uint32_t run = kKernRunAt - CS_BASE, shell = kShellAt - CS_BASE, code = kKernCode - CS_BASE;
    const uint32_t inc = addiu(t3, t3, 1);
    struct KCase {
        Case c;
        uint32_t dirty_word;  // the kernel pages' dirty bits at the start
        bool overlay, started;
        uint32_t t3;  // what the code at kKernCode leaves
    };
    const KCase cases[] = {
        {{"pages 14 and 15 not yet marked", run, 0x8000E000u, 0x600, 0x1234}, 0x3FFFu, false, false, 300},
        {{"pages 14 and 15 marked", run, 0x8000E000u, 0x600, 0x1234}, 0xFFFFu, false, false, 300},
        {{"page 15 under the overlay watch", run, 0x8000E000u, 0x600, 0x1234}, 0xFFFFu, true, false, 300},
        {{"over decoded code in page 15, then run", run, 0x8000F000u, 0x203, inc, true, 0, code}, 0xFFFFu, false,
         false, 3},
        {{"over decoded code, crossing from page 14 not marked", run, 0x8000EF00u, 0x243, inc, true, 0, code},
         0x3FFFu, false, false, 3},
        {{"over decoded code, i-cache not modelled", run, 0x8000EF00u, 0x243, inc, false, 0, code}, 0xFFFFu, false,
         false, 3},
        {{"from 0, the game not started", shell, 0, 16, 0x5678}, 0xFFFFu, false, false, 0},
        {{"from 0, the game started", shell, 0, 16, 0x5678}, 0xFFFFu, false, true, 0},
    };
    for (const KCase& k : cases) {
        SCOPED_TRACE(k.c.name);
        s_kernel_dirty_word = k.dirty_word;
        s_kernel_overlay = k.overlay;
        before_ = kernel_watch_setup;
        fntrace_set_game_range(k.started ? 0x80010000u : 0, 0);
        if (k.started)
            fntrace_mark_game_started(&cpu);
        ASSERT_EQ(fntrace_is_game_started() != 0, k.started);
        if (k.started) {
            ASSERT_EQ(g_psx_store_watch_pages[0] & 1u, 1u) << "page 0 watched while the drop may apply";
        }
        KernelWatch w[2];
        Outcome o[2];
        for (int path = 0; path < 2; ++path) {
            o[path] = run_path(k.c, path == 0);
            w[path] = kernel_watch_after(s_code_gen0, s_overlay0);
        }
        fntrace_set_game_range(0, 0);
        before_ = nullptr;
        EXPECT_EQ(o[0].pc, kStop);
        expect_same(o[0], o[1]);
        for (int path = 0; path < 2; ++path) {
            SCOPED_TRACE(path == 0 ? "exact step" : "block path");
            const uint32_t first = k.c.a0 & 0x1FFFFFu, last = first + 4 * k.c.a1 - 4;
            uint32_t marked = k.dirty_word;
            for (uint32_t p = first >> 12; p <= last >> 12; ++p)
                marked |= 1u << p;
            EXPECT_EQ(w[path].dirty_word, marked) << "every kernel page stored into is marked";
            EXPECT_EQ(w[path].code_gen_moved != 0, marked != k.dirty_word) << "the code count moved at the marking";
            const uint32_t in15 = last >= 0xF000u ? (last - (first > 0xF000u ? first : 0xF000u)) / 4 + 1 : 0;
            EXPECT_EQ(w[path].overlay_gen, k.overlay ? in15 : 0u)
                << "a count per store into the watched page";
            EXPECT_EQ(o[path].gpr[t3], k.t3) << "the code at its end ran as stored";
            uint32_t word0 = 0;
            std::memcpy(&word0, &o[path].ram[0], 4);
            if (k.c.entry == shell && !k.started) {
                EXPECT_EQ(word0, 0x5678u) << "the store at 0";
            }
        }
    }
}

// A loop calling a routine whose own loop runs once on most passes and
// a2 times on every fourth (a pass of more branches than a learned way
// holds, so run the exact way among passes by the values), with a load at
// its end whose register the routine names on half the passes only: the
// passes end in other load-use credits by their way.
constexpr uint32_t kLongAt = kFarAt + 0x400;  // clear of the loop's i-cache lines

std::vector<uint32_t> long_call_loop()
{
    Asm a(kCallAt);
    a.w(move(t9, a1));
    a.label("loop").jal_abs(kLongAt).w(addiu(t9, t9, -1));
    a.bne(t9, zero, "loop").w(addu(s0, s0, v0));
    a.j_abs(kStop).nop();
    return a.words();
}

std::vector<uint32_t> long_routine()
{
    Asm a(kLongAt);
    a.w(andi(t6, t9, 3)).w(move(t7, a0)).bne(t6, zero, "inner").w(addiu(t6, zero, 1));
    a.w(move(t6, a2));
    a.label("inner").w(lw(t0, 0, t7)).w(addiu(t6, t6, -1)).w(addu(s7, s7, t0));
    a.bne(t6, zero, "inner").nop();
    a.w(lw(t4, 4, a0)).w(andi(t5, t9, 2)).beq(t5, zero, "tail").w(addiu(v0, t9, 1));
    a.w(addu(s1, s1, t4));
    a.label("tail").w(jr(ra)).nop();
    return a.words();
}

TEST_F(CodeStore, CallLoopsWithPassesLongerThanAWay)
{
    hand_ = {{kCallAt, long_call_loop()}, {kLongAt, long_routine()}};
    const uint32_t call = kCallAt - CS_BASE;
    const Case cases[] = {
        {"a long pass of 65 turns", call, kData, 3000, 65},
        {"a long pass of 70 turns", call, kData, 3000, 70},
        {"a long pass of 200 turns", call, kData, 3000, 200},
    };
    for (const Case& c : cases) {
        const uint64_t traced = interp::g_trace_passes;
        const Outcome o = run_both(c);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.gpr[t9], 0u) << "the loop ran to its end";
        EXPECT_GT(interp::g_trace_passes - traced, c.a1 / 2) << "most passes ran as one trace";
    }
}

// Store loops inside a pass that calls a routine, as compiled code writes
// them: halfwords and one word again and again from loops whose head is a
// plain operation, bytes copied through a load whose register the store
// after it names, and words through a3 (a0 + 0x400 where 0) from a loop
// whose head is the store. One form calls only its leaf (the pass is a
// call loop); the other also calls a second routine through a register (a
// way out of any trace) and has one more loop, whose turns go two ways, so
// its loops' calls lie only on their way out.
// a0 = data elsewhere, a1 = passes >= 1, a2 != 0: root counter 0
// interrupts at that target.
constexpr uint32_t kNestAt = CS_BASE + 0x8000, kNestRegAt = CS_BASE + 0x9000;

std::vector<uint32_t> nested_store_loops(uint32_t at, bool through_register)
{
    Asm a(at);
    a.beq(a2, zero, "go").w(lui(t6, 0x1F80));
    a.w(sw(a2, 0x1108, t6)).w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6)).w(addiu(t5, zero, 0x18));
    a.w(sw(t5, 0x1104, t6));
    // The words the routines read start at zero in either run.
    a.label("go").w(sw(zero, 0x300, a0)).w(sw(zero, 0x304, a0)).w(move(t9, a1));
    a.w(lui(s1, (uint16_t)((at + 0x200) >> 16))).w(ori(s1, s1, (at + 0x200) & 0xFFFF));
    a.bne(a3, zero, "outer").nop();
    a.w(addiu(a3, a0, 0x400));
    a.label("outer").w(move(t1, a0)).w(move(t2, zero)).w(andi(t3, t9, 0xFFFF)).w(addiu(t5, zero, 24));
    a.label("half").w(xor_(t4, t3, t2)).w(andi(t4, t4, 0xFFFF)).w(addiu(t2, t2, 1)).w(sh(t4, 2, t1));
    a.bne(t2, t5, "half").w(addiu(t1, t1, 4));
    a.w(move(t2, zero)).w(addiu(t5, zero, 40));
    a.label("same").w(srl(t4, t2, 3)).w(addu(t4, t4, t9)).w(addiu(t2, t2, 1)).w(sw(t4, 0x100, a0));
    a.bne(t2, t5, "same").nop();
    if (through_register) {
        // Halfwords on the odd turns only: a loop whose turns go two ways.
        a.w(move(t1, a0)).w(addiu(t2, zero, 20));
        a.label("odd").w(andi(t3, t2, 1)).beq(t3, zero, "even").w(addiu(t2, t2, -1));
        a.w(sh(t9, 0x200, t1));
        a.label("even").bne(t2, zero, "odd").w(addiu(t1, t1, 4));
    }
    a.jal("leaf").w(move(t1, a3));
    a.w(addiu(t5, a3, 64)).w(move(t4, t9));
    a.label("word").w(sw(t4, 0, t1)).w(addiu(t1, t1, 4)).bne(t1, t5, "word").w(addu(t4, t4, t9));
    a.w(move(t1, a0)).w(addiu(t2, zero, 32));
    a.label("copy").w(addiu(t2, t2, -1)).w(lbu(t4, 0, t1)).w(addiu(t1, t1, 1)).w(sb(t4, 0x1FF, t1));
    a.bne(t2, zero, "copy").nop();
    if (through_register)
        a.w(jalr(ra, s1)).nop();
    a.w(addiu(t9, t9, -1)).bne(t9, zero, "outer").w(addu(s0, s0, v0));
    a.j_abs(kStop).nop();
    a.label("leaf").w(lw(t0, 0x300, a0)).w(addiu(v0, t9, 3)).w(addu(t0, t0, v0)).w(jr(ra)).w(sw(t0, 0x300, a0));
    while (a.words().size() < 0x200 / 4)
        a.nop();
    a.w(addiu(s2, s2, 1)).w(jr(ra)).w(sw(s2, 0x304, a0));
    return a.words();
}

TEST_F(CodeStore, StoreLoopsInsideACallingPass)
{
    hand_ = {{kNestAt, nested_store_loops(kNestAt, false)}, {kNestRegAt, nested_store_loops(kNestRegAt, true)}};
    const uint32_t data = 0x80130000u;
    struct NCase {
        Case c;
        bool reg;  // the form with a call through a register
    };
    const NCase cases[] = {
        {{"one pass", 0, data, 1, 0}, false},
        {{"two passes", 0, data, 2, 0}, false},
        {{"300 passes", 0, data, 300, 0}, false},
        {{"past the maintenance period", 0, data, 3000, 0}, false},
        {{"i-cache not modelled", 0, data, 300, 0, false}, false},
        {{"an interrupt early", 0, data, 300, 400, true, 0x401}, false},
        {{"an interrupt later", 0, data, 300, 30007, true, 0x401}, false},
        {{"words into the loop's own page", 0, data, 300, 0, true, 0, 0, kNestAt + 0x800}, false},
        {{"words into the scratchpad", 0, data, 300, 0, true, 0, 0, 0x1F800100u}, false},
        {{"words into the kernel area", 0, data, 300, 0, true, 0, 0, 0x8000E000u}, false},
        {{"through a register, one pass", 0, data, 1, 0}, true},
        {{"through a register, 300 passes", 0, data, 300, 0}, true},
        {{"through a register, past the maintenance period", 0, data, 3000, 0}, true},
        {{"through a register, i-cache not modelled", 0, data, 300, 0, false}, true},
        {{"through a register, an interrupt early", 0, data, 300, 400, true, 0x401}, true},
        {{"through a register, an interrupt later", 0, data, 300, 30007, true, 0x401}, true},
        {{"through a register, words into the loop's own page", 0, data, 300, 0, true, 0, 0, kNestRegAt + 0x800},
         true},
        {{"through a register, words into the scratchpad", 0, data, 300, 0, true, 0, 0, 0x1F800100u}, true},
    };
    for (const NCase& n : cases) {
        Case c = n.c;
        c.entry = (n.reg ? kNestRegAt : kNestAt) - CS_BASE;
        const uint64_t traced = interp::g_trace_passes;
        const Outcome o = run_both(c);
        const uint64_t passes = interp::g_trace_passes - traced;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.gpr[t9], 0u) << "the loop ran to its end";
        EXPECT_EQ(o.gpr[s2], n.reg ? c.a1 : 0u) << "the call through a register each pass";
        if (!n.reg) {
            EXPECT_LE(passes, (uint64_t)c.a1) << "the inner loops' passes are no trace's";
            if (c.a1 >= 300 && !c.sr && c.a0 == data && c.icache && !c.a3) {
                EXPECT_GT(passes, c.a1 / 2) << "most passes ran as one trace";
            }
        }
        if (c.sr) {
            EXPECT_EQ(o.irq_count, 1u) << "the interrupt was taken";
        }
    }
}

// A loop calling a leaf, with a store loop inside whose turns go two ways
// (a halfword on odd turns only, 21 to 24 turns by the pass), and a word
// on half the passes that uses a load made two words before: traces at the
// inner loop's head, its way out running into the call, learn ways from
// other credits after passes by the values along ways learned before, and
// each segment's runs must still be counted once. a0 = data elsewhere, a1 =
// passes >= 1, a2 != 0: root counter 0 interrupts at that target.
constexpr uint32_t kVariedAt = CS_BASE + 0xA000;

std::vector<uint32_t> varied_call_loop()
{
    Asm a(kVariedAt);
    a.beq(a2, zero, "go").w(lui(t6, 0x1F80));
    a.w(sw(a2, 0x1108, t6)).w(addiu(t5, zero, 0x10)).w(sw(t5, 0x1074, t6)).w(addiu(t5, zero, 0x18));
    a.w(sw(t5, 0x1104, t6));
    a.label("go").w(sw(zero, 0x300, a0)).w(move(t9, a1));
    a.label("loop").w(andi(t2, t9, 3)).w(addiu(t2, t2, 21)).w(move(t1, a0));
    // Halfwords on the odd turns only: the inner loop's turns go two ways.
    a.label("in").w(andi(t3, t2, 1)).beq(t3, zero, "even").w(addiu(t2, t2, -1));
    a.w(sh(t9, 2, t1));
    a.label("even").bne(t2, zero, "in").w(addiu(t1, t1, 4));
    a.jal("leaf").nop();
    a.w(lw(t6, 0x300, a0)).w(andi(t5, t9, 4)).beq(t5, zero, "skip").nop();
    a.w(addu(s1, s1, t6));
    a.label("skip").w(addiu(t9, t9, -1));
    a.bne(t9, zero, "loop").w(addu(s0, s0, v0));
    a.j_abs(kStop).nop();
    a.label("leaf").w(lw(t0, 0x300, a0)).w(addiu(v0, t9, 3)).w(addu(t0, t0, v0)).w(jr(ra)).w(sw(t0, 0x300, a0));
    return a.words();
}

TEST_F(CodeStore, CallLoopWhoseWaysMeetOtherCredits)
{
    hand_ = {{kVariedAt, varied_call_loop()}};
    const uint32_t at = kVariedAt - CS_BASE, data = 0x80130000u;
    const Case cases[] = {
        {"one pass", at, data, 1, 0},
        {"300 passes", at, data, 300, 0},
        {"past the maintenance period", at, data, 20000, 0},
        {"i-cache not modelled", at, data, 3000, 0, false},
        {"an interrupt early", at, data, 3000, 400, true, 0x401},
        {"an interrupt later", at, data, 3000, 30007, true, 0x401},
    };
    for (const Case& c : cases) {
        const uint64_t traced = interp::g_trace_passes;
        const Outcome o = run_both(c);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.gpr[t9], 0u) << "the loop ran to its end";
        if (c.a1 >= 300) {
            EXPECT_GT(interp::g_trace_passes - traced, c.a1 / 2) << "most passes ran as one trace";
        }
        if (c.sr) {
            EXPECT_EQ(o.irq_count, 1u) << "the interrupt was taken";
        }
    }
}

// Clearing loops: n word stores of r0 off a0, a0 stepped past them, until
// a0 reaches a1. A pass of 8 stores clears 32 bytes, one of 24 stores 96
// (a 64-byte block and a 32-byte tail of the span compare).
constexpr uint32_t kClearAt = CS_BASE + 0x5000, kClearLo = 0x80140000u, kClearHi = 0x801E0000u;
// The differential runs clear the first 96 KiB (a whole number of passes
// of either loop).
constexpr uint32_t kDiffClearHi = kClearLo + 0x18000u;

std::vector<uint32_t> clear_loop(int n)
{
    Asm a(kClearAt);
    a.label("loop");
    for (int k = 0; k < n; ++k)
        a.w(sw(zero, (int16_t)(4 * k), a0));
    a.w(addiu(a0, a0, (int16_t)(4 * n)));
    a.bne(a0, a1, "loop").nop();
    a.j_abs(kStop).nop();
    return a.words();
}

// Words and bytes set before the clear: the first and last word of a
// pass's span, words inside a 64-byte block and in the tail, one byte in
// the middle of a word, the last byte of a page, a page set throughout,
// lone words in passes otherwise zero; the pages between hold zeros only.
void seed_clear_region()
{
    const uint32_t words[] = {0, 4, 28, 32, 60, 64, 88, 92, 0x7FC, 0x1FFC, 0x5000, 0x5060, 0x7FFC};
    for (uint32_t off : words)
        psx_write_word_raw(kClearLo + 0x8000u + off % 0x8000u, 0xA5000000u | off);
    psx_write_word_raw(kClearLo + 0x2000u + 12, 0x00FF0000u);
    psx_write_word_raw(kClearLo + 0x3FFCu, 0x01000000u);
    for (uint32_t off = 0; off < 0x1000; off += 4)
        psx_write_word_raw(kClearLo + 0x5000u + off, 0xFFFFFFFFu);
    // A lone word in each 16 bytes of a 96-byte pass, one pass each.
    for (uint32_t j = 0; j < 6; ++j)
        psx_write_word_raw(kClearLo + 0x6000u + 96u * j + 16u * j + 4u * (j & 3), 0x00000100u << j);
}

// A zero fill over RAM that holds set words ends as the exact step's, the
// whole region cleared; the same over RAM never written.
TEST_F(CodeStore, ClearingLoopsOverSetAndUnsetWords)
{
    for (int n : {8, 24}) {
        for (bool seeded : {true, false}) {
            hand_ = {{kClearAt, clear_loop(n)}};
            before_ = seeded ? seed_clear_region : nullptr;
            char name[64];
            std::snprintf(name, sizeof name, "%d stores a pass, %s", n, seeded ? "set words" : "zeros only");
            const Case c{name, kClearAt - CS_BASE, kClearLo, kDiffClearHi, 0};
            const Outcome o = run_both(c);
            SCOPED_TRACE(name);
            EXPECT_EQ(o.gpr[a0], kDiffClearHi) << "the loop ran to its end";
            const uint32_t lo = kClearLo & 0x1FFFFFu, hi = kDiffClearHi & 0x1FFFFFu;
            uint32_t left = 0;
            for (uint32_t i = lo; i < hi; ++i)
                left += o.ram[i] != 0;
            EXPECT_EQ(left, 0u) << "bytes of the region not cleared";
        }
    }
    before_ = nullptr;
}

// The resident pages of this process (statm).
long resident_pages()
{
    long size = 0, resident = -1;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = -1;
        std::fclose(f);
    }
    return resident;
}

// RAM the guest clears without having written it stays mostly unbacked by
// host pages: a fill pass writes nothing where the words already read zero
// (the passes a resumed loop runs word by word before its fill passes
// still store theirs).
TEST_F(CodeStore, ClearingRamNeverWrittenLeavesMostPagesUnfaulted)
{
    load(kClearAt, clear_loop(8));
    dirty_ram_code_range_written(kClearAt & 0x1FFFFFu, 4 * (uint32_t)clear_loop(8).size());
    // Fresh: the fixture's boot handed RAM's pages back. A first clear
    // elsewhere sets up what the interpreter sets up once.
    long grown = 0;
    const std::array<uint32_t, 2> ranges[] = {{0x801E0000u, 0x801E8000u}, {kClearLo, kClearHi}};
    for (const auto& r : ranges) {
        cpu.gpr[a0] = r[0];
        cpu.gpr[a1] = r[1];
        const long before = resident_pages();
        ASSERT_GE(before, 0);
        EXPECT_GT(run(kClearAt, kStop, 100000), 0);
        grown = resident_pages() - before;
        EXPECT_EQ(cpu.pc, kStop);
        EXPECT_EQ(cpu.gpr[a0], r[1]);
        for (uint32_t at = r[0]; at < r[1]; at += 0x400)
            ASSERT_EQ(peek(at), 0u) << std::hex << at;
    }
    const long region = (long)((kClearHi - kClearLo) >> 12);
    EXPECT_LT(grown, region / 3) << "resident pages grew by " << grown << " over a clear of " << region
                                 << " pages";
}

// Code run in a page no code ran in before has a decode table whose host
// pages are faulted in only where its entries are used: a short loop
// costs a few host pages, not its page's whole table (1,024 entries of
// 128 bytes). The same loop runs first in another fresh page, so that what
// the interpreter sets up once is set up before the count.
TEST_F(CodeStore, CodeInAFreshPageFaultsInOnlyTheEntriesItUses)
{
    long grown = 0;
    for (uint32_t at : {0x8017E800u, 0x8017F800u}) {
        Asm a(at);
        a.w(addiu(t0, zero, 500)).w(move(t1, zero));
        a.label("loop").w(addiu(t1, t1, 3)).w(addiu(t0, t0, -1)).bne(t0, zero, "loop").w(xor_(t2, t2, t1));
        a.j_abs(kStop).nop();
        load(a);
        dirty_ram_code_range_written(at & 0x1FFFFFu, 4 * (uint32_t)a.words().size());
        const long before = resident_pages();
        ASSERT_GE(before, 0);
        EXPECT_GT(run(at, kStop, 100000), 0);
        grown = resident_pages() - before;
        EXPECT_EQ(cpu.pc, kStop);
        EXPECT_EQ(cpu.gpr[t1], 1500u);
    }
    EXPECT_LT(grown, 8) << "resident pages grew by " << grown << " for the second page";
}

}  // namespace
