// Blocks of loads and stores ending in a branch, entered at followed
// transfers and among the page chain's blocks, each against the exact step.

#include "chain_fixture.h"

using namespace chain_test;
using namespace interp_test;
using namespace mips;

namespace {

// Blocks of plain words, loads and stores ending in a branch, each entered
// at a followed transfer's target, one shape a pass body. s0 points at RAM
// data, t6 at the I/O ports (and the scratchpad), t8 holds GPUSTAT's
// ready-for-commands bit, s4 the code page; every shape ends at "next".
enum class LsShape {
    GpustatThenGp0,   // a GPUSTAT poll's block, then a GP0 word stored (the upload loop's)
    GpureadCopy,      // a GPUREAD word, a word in its delay slot, stored to RAM with the next
    HalfInBranchSlot, // a halfword load whose delay slot is the branch, a store in the branch's slot
    LoadPair,         // two loads back to back, the second in the first's delay slot
    Widths,           // byte and halfword loads, signed and not
    Scratchpad,       // a load and stores on the scratchpad, one of them in the slot
    SameValue,        // a load that finds the register holding its value already
    OwnPageStore,     // a store over a later word of its own block on the last pass (run as stored)
    Misaligned,       // a word load off alignment on the last pass (an address error)
    IstatStore,       // a store to I_MASK, which the devices' answers do not keep
    TwoBlocks,        // one such block straight after another
    UseInDelaySlot,   // the loaded register read in the load's delay slot (its value before)
    BranchOnLoad,     // a branch in a load's delay slot testing the loaded register
    NegativeWidths,   // byte and halfword loads of values with the top bit set, signed and not
    UseAfterSlot,     // a load of a new value each pass, a word of other registers in its slot, then its use
    LoadBeforeBranch, // a load of a new value each pass as the last word, its value used in the branch's slot
    NewValuePair,     // two loads of new values back to back, the second's slot reading the first
    StoreThenBlocks,  // a block that only stores, then plain blocks in a row back to the loop's head
    PollThenBlocks,   // a GPUSTAT load whose credits its block uses up, then plain blocks in a row
};

// patch: where OwnPageStore's store goes (its block's word "patch").
void ls_shape(Asm& a, LsShape shape, uint32_t patch)
{
    switch (shape) {
    case LsShape::GpustatThenGp0:
        a.w(lw(t1, 0x1814, t6)).nop().w(and_(t2, t1, t8)).beq(t2, zero, "mid").w(addiu(t3, t3, 1));
        a.label("mid").w(addiu(t4, t4, 1)).w(sw(zero, 0x1810, t6)).bne(t9, t9, "next").w(move(a2, t4));
        break;
    case LsShape::GpureadCopy:
        a.w(lw(a1, 0x1810, t6)).w(i_type(14, v1, v1, 1)).w(sw(a1, 0, s0)).w(sw(v1, 4, s0));
        a.beq(s5, t7, "next").w(andi(a1, a1, 0xFFFF));
        break;
    case LsShape::HalfInBranchSlot:
        a.w(i_type(14, v1, v1, 1)).w(lhu(a1, 2, s0)).bne(s5, t7, "next").w(sw(v1, 8, s0));
        break;
    case LsShape::LoadPair:
        a.w(lw(t1, 0, s0)).w(lw(t4, 4, s0)).w(addu(t5, t5, t1)).w(addu(s3, s3, t4)).b("next").nop();
        break;
    case LsShape::Widths:
        a.w(lb(t1, 1, s0)).w(lbu(t4, 3, s0)).w(lh(a2, 4, s0)).w(lhu(a3, 6, s0));
        a.w(addu(t5, t5, t1)).w(addu(t5, t5, t4)).w(addu(t5, t5, a2)).w(addu(t5, t5, a3)).b("next").nop();
        break;
    case LsShape::Scratchpad:
        a.w(lw(t1, 0x10, t6)).w(addiu(t2, t2, 1)).w(sw(t1, 0x14, t6)).b("next").w(sw(t2, 0x18, t6));
        break;
    case LsShape::SameValue:
        a.w(lw(t1, 0, s0)).nop().w(addu(t5, t5, t1)).b("next").w(sb(t5, 12, s0));
        break;
    case LsShape::OwnPageStore:
        // a2 holds addiu t4, t4, 1, stored to RAM data on every pass but the
        // last, and on the last over the nop at "patch" (a3: its distance).
        a.w(slt(t3, t9, t7)).w(subu(t3, zero, t3)).w(and_(t3, t3, a3)).w(addu(s1, s0, t3));
        a.w(sw(a2, 0x40, s1)).w(lw(t1, 0, s0));
        a.label("patch").nop().w(addu(t5, t5, t1)).b("next").nop();
        break;
    case LsShape::Misaligned:
        // s1 is kData until the last pass, then off by two.
        a.w(slt(t3, t9, t7)).w(sll(t3, t3, 1)).w(addu(s1, s0, t3)).b("ld").nop();
        a.label("ld").w(lw(t1, 0, s1)).nop().w(addu(t5, t5, t1)).b("next").nop();
        break;
    case LsShape::IstatStore:
        a.w(lw(t1, 0, s0)).w(addiu(t2, t2, 1)).w(sw(zero, 0x1074, t6)).w(addu(t5, t5, t1)).b("next").nop();
        break;
    case LsShape::TwoBlocks:
        a.w(lw(t1, 0, s0)).w(addiu(t2, t2, 1)).b("mid").w(sw(t1, 12, s0));
        a.label("mid").w(lw(t4, 4, s0)).nop().b("next").w(sw(t4, 16, s0));
        break;
    case LsShape::UseInDelaySlot:
        a.w(lw(t1, 0, s0)).w(addu(t5, t5, t1)).w(sw(t5, 0, s0)).b("next").nop();
        break;
    case LsShape::BranchOnLoad:
        // Seen before the load, t1 holds the pass before's count: never equal.
        a.w(addiu(t2, t2, 1)).w(sw(t2, 0, s0)).w(lw(t1, 0, s0)).beq(t1, t2, "next").nop();
        a.w(addiu(t4, t4, 1));
        break;
    case LsShape::NegativeWidths:
        a.w(lb(t1, 7, s0)).w(lbu(t4, 7, s0)).w(lh(a2, 4, s0)).w(lhu(a3, 4, s0));
        a.w(lb(v1, 4, s0)).w(lbu(t2, 4, s0)).w(lh(t3, 6, s0)).w(lhu(s1, 6, s0));
        a.w(addu(t5, t5, t1)).w(addu(t5, t5, t4)).w(addu(t5, t5, a2)).w(addu(t5, t5, a3));
        a.w(addu(t5, t5, v1)).w(addu(t5, t5, t2)).w(addu(t5, t5, t3)).w(addu(t5, t5, s1)).b("next").nop();
        break;
    case LsShape::UseAfterSlot:
        // kData + 8 holds the passes before; t2 counts them.
        a.w(lw(t1, 8, s0)).w(addu(t3, t2, t2)).w(addu(t5, t5, t1)).w(addiu(t2, t2, 1));
        a.w(addu(s3, s3, t3)).b("next").w(sw(t2, 8, s0));
        break;
    case LsShape::LoadBeforeBranch:
        a.w(addiu(t2, t2, 1)).w(sw(t2, 12, s0)).w(lw(t1, 12, s0)).b("next").w(addu(t5, t5, t1));
        break;
    case LsShape::NewValuePair:
        a.w(addiu(t2, t2, 1)).w(sll(t3, t2, 4)).w(sw(t2, 0x10, s0)).w(sw(t3, 0x14, s0));
        a.w(lw(t1, 0x10, s0)).w(lw(t4, 0x14, s0)).w(addu(t5, t5, t1)).w(addu(s3, s3, t4)).b("next").nop();
        break;
    case LsShape::StoreThenBlocks:
        a.w(addiu(t2, t2, 1)).w(sw(t2, 0x20, s0)).b("p1").w(sw(t5, 0x24, s0));
        a.label("p1").w(addu(t5, t5, t2)).beq(t2, t9, "p3").w(addiu(t4, t4, 1));
        a.label("p2").w(xor_(t3, t3, t5)).b("p3").w(addiu(s3, s3, 2));
        a.label("p3").w(sll(t1, t2, 3)).w(addu(s3, s3, t1)).b("next").nop();
        break;
    case LsShape::PollThenBlocks:
        a.w(lw(t1, 0x1814, t6)).nop().w(addiu(t2, t2, 1)).w(addiu(t3, t3, 1)).w(addiu(t3, t3, 1));
        a.w(addiu(t3, t3, 1)).w(and_(v1, t1, t8)).beq(v1, zero, "p1").w(addiu(t3, t3, 1));
        a.label("p1").w(addu(t5, t5, t2)).b("p2").w(addiu(t4, t4, 1));
        a.label("p2").w(xor_(a1, a1, t5)).bne(t2, t9, "p3").w(addiu(s3, s3, 2));
        a.label("p3").w(sll(a0, t2, 3)).w(addu(s3, s3, a0)).b("next").nop();
        break;
    }
}

// t9 + 1 passes of the shape's body, each pass counted in s6.
void ls_shape_loop(Asm& a, LsShape shape, uint32_t passes, uint32_t patch = 0)
{
    a.w(lui(t6, kIoBase)).li(s0, kData).li(s4, kCode).w(lui(t8, 0x0400)).w(addiu(t7, zero, 1));
    a.li(a2, 0x258C0001u).li(a3, patch - (kData + 0x40)).li(t9, passes - 1).j("top").nop();
    a.label("top");
    ls_shape(a, shape, patch);
    a.label("next").w(addiu(s6, s6, 1)).bne(t9, zero, "top").w(addiu(t9, t9, -1));
    a.j_abs(kStop).nop();
}

TEST_F(DevicePolls, LoadStoreBlocksEndAsTheExactStep)
{
    // Each shape from RAM, the scratchpad and the ports, with counter 0's
    // interrupt rising early, inside a pass and late.
    for (const LsShape shape : {LsShape::GpustatThenGp0, LsShape::GpureadCopy, LsShape::HalfInBranchSlot,
                                LsShape::LoadPair, LsShape::Widths, LsShape::Scratchpad, LsShape::SameValue,
                                LsShape::OwnPageStore, LsShape::Misaligned, LsShape::IstatStore, LsShape::TwoBlocks,
                                LsShape::UseInDelaySlot, LsShape::BranchOnLoad, LsShape::NegativeWidths,
                                LsShape::UseAfterSlot, LsShape::LoadBeforeBranch, LsShape::NewValuePair,
                                LsShape::StoreThenBlocks, LsShape::PollThenBlocks})
    for (const uint32_t target : {0u, 41u, 333u}) {
        SCOPED_TRACE((int)shape);
        SCOPED_TRACE(target);
        constexpr uint32_t kPasses = 30;
        const auto emit = [&](Asm& a, uint32_t patch) {
            if (target)
                arm_counter0(a, target);
            ls_shape_loop(a, shape, kPasses, patch);
        };
        Asm probe(kCode);
        emit(probe, kCode);
        const uint32_t patch = shape == LsShape::OwnPageStore ? probe.at("patch") : kCode;
        const auto setup = [&] {
            poke(kData, 0x12345678u);
            poke(kData + 4, 0x9ABC8EF0u);
            poke(kData + 8, 0);
            Asm a(kCode);
            emit(a, patch);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
            gpu_init();
        };
        start_sr = target ? 0x401u : 0;
        const uint64_t blocks_before = interp::g_ls_blocks_run;
        const Outcome o = run_both(setup, kCode);
        const uint64_t blocks = interp::g_ls_blocks_run - blocks_before;
        // Undisturbed, each pass after the first runs its block through to
        // the transfer, except in the shapes whose blocks the word path takes.
        if (!target && shape != LsShape::Scratchpad && shape != LsShape::IstatStore &&
            shape != LsShape::UseInDelaySlot && shape != LsShape::BranchOnLoad) {
            EXPECT_GE(blocks, kPasses - 2) << "blocks run through by the block path";
        }
        EXPECT_EQ(o.pc, kStop);
        if (shape == LsShape::Misaligned) {
            if (!target) {
                EXPECT_EQ(o.irq_count, 1u) << "the address error";
                EXPECT_EQ(o.gpr[s6], kPasses - 1);
            }
            continue;  // the handler resumed at the stop
        }
        if (o.irq_count)
            continue;  // the handler resumed at the stop
        EXPECT_EQ(o.gpr[s6], kPasses);
        if (shape == LsShape::LoadPair) {
            EXPECT_EQ(o.gpr[t5], kPasses * 0x12345678u);
        }
        if (shape == LsShape::Widths) {
            EXPECT_EQ(o.gpr[t5], kPasses * (0x56u + 0x12u + 0xFFFF8EF0u + 0x9ABCu));
        }
        if (shape == LsShape::BranchOnLoad) {
            EXPECT_EQ(o.gpr[t4], kPasses) << "the branch saw the register before the load";
        }
        if (shape == LsShape::NegativeWidths) {
            EXPECT_EQ(o.gpr[t5], kPasses * (0xFFFFFF9Au + 0x9Au + 0xFFFF8EF0u + 0x8EF0u + 0xFFFFFFF0u + 0xF0u +
                                            0xFFFF9ABCu + 0x9ABCu));
        }
        if (shape == LsShape::UseAfterSlot) {
            EXPECT_EQ(o.gpr[t5], kPasses * (kPasses - 1) / 2) << "each pass loaded the count before it";
            EXPECT_EQ(o.gpr[s3], kPasses * (kPasses - 1)) << "the slot read its own registers";
        }
        if (shape == LsShape::LoadBeforeBranch) {
            EXPECT_EQ(o.gpr[t5], kPasses * (kPasses + 1) / 2) << "the branch's slot saw each load";
        }
        if (shape == LsShape::NewValuePair) {
            EXPECT_EQ(o.gpr[t5], kPasses * (kPasses + 1) / 2);
            EXPECT_EQ(o.gpr[s3], 16 * kPasses * (kPasses + 1) / 2);
        }
        if (shape == LsShape::OwnPageStore) {
            EXPECT_EQ(o.gpr[t4], 1u) << "the stored word ran in the pass that stored it";
        }
        if (shape == LsShape::StoreThenBlocks || shape == LsShape::PollThenBlocks) {
            EXPECT_EQ(o.gpr[t4], kPasses) << "each pass ran the blocks after the stores";
        }
    }
}

TEST_F(DevicePolls, InterruptAtEveryCycleOfLoadStoreBlocks)
{
    // Counter 0's interrupt rising at every cycle of a stretch of passes:
    // some charges of the blocks' words and transfers reach the service.
    for (const LsShape shape : {LsShape::GpustatThenGp0, LsShape::GpureadCopy, LsShape::HalfInBranchSlot,
                                LsShape::Widths, LsShape::TwoBlocks, LsShape::UseAfterSlot, LsShape::NewValuePair,
                                LsShape::StoreThenBlocks, LsShape::PollThenBlocks})
    for (uint32_t target = 150; target <= 260; ++target) {
        SCOPED_TRACE((int)shape);
        SCOPED_TRACE(target);
        const auto setup = [&] {
            poke(kData, 0x12345678u);
            poke(kData + 4, 0x9ABC8EF0u);
            poke(kData + 8, 0);
            Asm a(kCode);
            arm_counter0(a, target);
            ls_shape_loop(a, shape, 40);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
            gpu_init();
        };
        start_sr = 0x401u;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        EXPECT_EQ(o.irq_count, 1u);
    }
}

// A block with loads and stores between plain blocks of one page, the
// page chain running through all of them: where its load (s1, off by
// `last_off` on the last pass), the store among its words (v0) and the
// store in its branch's slot (v1, after the first pass `later` where set) go.
struct ChainLsCase {
    const char* name;
    uint32_t load, store, slot, last_off;
    bool in_chain;  // undisturbed, the chain runs the block itself pass after pass
    uint32_t later = 0;
    bool to_md = false;  // the block goes on to one with a multiply and MFLO, its load's credits still held
};

void chain_ls_loop(Asm& a, const ChainLsCase& c, uint32_t passes)
{
    a.w(lui(t6, kIoBase)).li(s2, c.load).li(v0, c.store).li(v1, c.slot).li(a3, c.last_off);
    a.li(s7, c.later ? c.later : c.slot);
    a.w(addiu(t7, zero, 1)).li(t9, passes - 1).j("top").nop();
    // t3 = last_off on the last pass, else 0.
    a.label("top").w(slt(t3, t9, t7)).w(subu(t3, zero, t3)).w(and_(t3, t3, a3)).b("ls").w(addiu(t2, t2, 1));
    // The load's delay slot stores; the slot stores the pass count.
    a.label("ls").w(addu(s1, s2, t3)).w(lw(t1, 0, s1)).w(sw(t2, 4, v0)).w(addu(t5, t5, t1)).w(lhu(a1, 2, v0));
    a.b(c.to_md ? "pm" : "p1").w(sw(t2, 8, v1));
    a.label("pm").w(mult(t2, t7)).w(mflo(t4)).w(addu(s5, s5, t4)).b("p1").nop();
    // Plain blocks in a row, the first two within the load's credits.
    a.label("p1").w(xor_(t4, t4, t2)).bne(t2, zero, "p2").w(addiu(s3, s3, 1));
    a.label("p2").w(addu(s5, s5, a1)).b("p3").w(sll(a0, t2, 2));
    a.label("p3").w(addu(s3, s3, a0)).b("next").w(move(v1, s7));
    a.label("next").w(addiu(s6, s6, 1)).bne(t9, zero, "top").w(addiu(t9, t9, -1));
    a.j_abs(kStop).nop();
}

TEST_F(DevicePolls, LoadStoreBlocksAmongChainedBlocksEndAsTheExactStep)
{
    constexpr uint32_t kScratch = 0x1F800100u, kWatched = kData + 0x3000u, kCodeData = kCode + 0xE00u;
    const ChainLsCase cases[] = {
        {"ram", kData, kData + 0x40, kData + 0x80, 0, true},
        {"scratchpad load", kScratch, kData + 0x40, kData + 0x80, 0, true},
        {"scratchpad stores", kScratch, kScratch + 0x40, kScratch + 0x80, 0, false},
        {"kseg1 ram", kData | 0xA0000000u, (kData + 0x40) | 0xA0000000u, kData + 0x80, 0, true},
        {"rom load", 0xBFC00100u, kData + 0x40, kData + 0x80, 0, true},
        {"gpustat load", 0x1F801814u, kData + 0x40, kData + 0x80, 0, false},
        {"store to an I/O port", kData, 0x1F801070u, kData + 0x80, 0, false},
        {"slot store to an I/O port", kData, kData + 0x40, 0x1F801070u, 0, false},
        {"store into the code page", kData, kCodeData, kData + 0x80, 0, false},
        {"slot store into the code page", kData, kData + 0x40, kCodeData, 0, true},  // the chain stops past it
        // Its evidence cleared on the first pass, the block's words record again in the chain.
        {"slot store into the code page on the first pass", kData, kData + 0x40, kCodeData, 0, true, kData + 0x80},
        {"store into a watched page", kData, kWatched, kData + 0x80, 0, false},
        {"slot store into a watched page", kData, kData + 0x40, kWatched, 0, false},
        {"misaligned load on the last pass", kData, kData + 0x40, kData + 0x80, 2, true},
        {"a multiply straight after", kData, kData + 0x40, kData + 0x80, 0, true, 0, true},
    };
    for (const ChainLsCase& c : cases)
    for (const uint32_t target : {0u, 37u, 190u, 211u, 260u, 555u}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(target);
        constexpr uint32_t kPasses = 40;
        const auto setup = [&] {
            poke(kData, 0x12345678u);
            poke(kData + 0x40, 0x9ABC8EF0u);
            poke(kCodeData, 0x0BADF00Du);
            Asm a(kCode);
            if (target)
                arm_counter0(a, target);
            chain_ls_loop(a, c, kPasses);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
            gpu_init();
            g_psx_store_watch_pages[((kWatched & 0x1FFFFFu) >> 12) >> 5] |= 1u << (((kWatched & 0x1FFFFFu) >> 12) & 31);
        };
        start_sr = target ? 0x401u : 0;
        const uint64_t chained = interp::g_chain_ls_blocks;
        const Outcome o = run_both(setup, kCode);
        g_psx_store_watch_pages[((kWatched & 0x1FFFFFu) >> 12) >> 5] &= ~(1u << (((kWatched & 0x1FFFFFu) >> 12) & 31));
        EXPECT_EQ(o.pc, kStop);
        if (!target && c.in_chain) {
            EXPECT_GE(interp::g_chain_ls_blocks - chained, kPasses / 2) << "blocks the chain ran itself";
        }
        if (!target && !c.in_chain) {
            EXPECT_EQ(interp::g_chain_ls_blocks - chained, 0u) << "blocks left to the run's step";
        }
        if (c.last_off) {
            if (!target) {
                EXPECT_EQ(o.irq_count, 1u) << "the address error";
                EXPECT_EQ(o.gpr[s6], kPasses - 1);
            }
            continue;
        }
        if (o.irq_count)
            continue;  // the handler resumed at the stop
        EXPECT_EQ(o.gpr[s6], kPasses);
        EXPECT_EQ(o.gpr[s3], kPasses + 2 * kPasses * (kPasses + 1)) << "every plain block ran each pass";
    }
}

// GPUREAD words read in a block with loads and stores among the page
// chain's blocks: one or two words a pass, each stored to RAM, out of a
// rectangle of odd width whose transfer ends before the loop, inside it,
// or between the two reads of one pass; counter 0's interrupt due before,
// inside and after the reads; the devices' kept answers dropped every
// eighth pass (I_MASK stored again); a RAM word loaded straight before
// GPUREAD. Every word read against a pixel model of the upload.
TEST_F(DevicePolls, GpureadWordsInChainedLoadStoreBlocksEndAsTheExactStep)
{
    // The upload: 48 x 12 pixels at (64, 32), pixel i of it 3 * i + 1.
    constexpr uint32_t kUpX = 64, kUpY = 32, kUpW = 48, kUpH = 12, kPasses = 40;
    auto uploaded = [&](uint32_t x, uint32_t y) { return 3 * ((y - kUpY) * kUpW + (x - kUpX)) + 1; };
    const struct {
        uint32_t x, y, w, h, per_pass;
        bool scan = false;       // the interrupt at every cycle over a few passes
        bool drop = false;       // I_MASK read and stored again every eighth pass
        bool ram_first = false;  // GPUREAD in the delay slot of a RAM load
    } rects[] = {
        {65, 33, 9, 9, 1},  // 41 words: still going at the loop's end
        {70, 34, 3, 5, 1},  // 8 words: ends inside the loop
        {66, 35, 5, 5, 2, true},  // 13 words: ends between a pass's two reads
        {80, 32, 1, 7, 2},  // 4 words, one pixel a row
        {64, 32, 47, 3, 2},  // 71 words: still going
        {67, 33, 45, 3, 1, false, true},
        {68, 34, 7, 7, 2, false, true},  // 25 words: ends inside the loop
        {69, 35, 11, 5, 1, false, false, true},
        {70, 36, 9, 3, 2, false, true, true},
    };
    for (const auto& rc : rects) {
        std::vector<uint32_t> targets = {0u, 37u, 190u, 211u, 260u, 555u};
        if (rc.scan)
            for (uint32_t t = 120; t < 260; ++t)
                targets.push_back(t);
        for (const uint32_t target : targets) {
            SCOPED_TRACE(testing::Message() << rc.w << "x" << rc.h << (rc.drop ? " drop" : "")
                                            << (rc.ram_first ? " ram first" : "") << " target " << target);
            const auto setup = [&] {
                Asm a(kCode);
                a.w(lui(t6, kIoBase)).li(s0, kData).w(lui(t8, 0x0400));
                for (uint32_t w : {0xA0000000u, kUpY << 16 | kUpX, kUpH << 16 | kUpW})
                    a.li(t0, w).w(sw(t0, 0x1810, t6));
                // Two pixels a word: 3i + 1 low, 3i + 4 high.
                a.li(t9, kUpW * kUpH / 2).li(t4, 0x00040001u).li(t5, 0x00060006u);
                a.label("up").w(lw(t1, 0x1814, t6)).nop().w(and_(t2, t1, t8)).beq(t2, zero, "up").nop();
                a.w(sw(t4, 0x1810, t6)).w(addu(t4, t4, t5)).w(addiu(t9, t9, -1)).bne(t9, zero, "up").nop();
                if (target)
                    arm_counter0(a, target);
                for (uint32_t w : {0xC0000000u, rc.y << 16 | rc.x, rc.h << 16 | rc.w})
                    a.li(t0, w).w(sw(t0, 0x1810, t6));
                a.w(addu(t2, zero, zero)).li(t9, kPasses - 1).j("top").nop();
                a.label("top").w(addiu(t2, t2, 1)).b("ls").w(xor_(t4, t4, t2));
                if (rc.ram_first)
                    a.label("ls").w(lw(v1, 0x3000, s0)).w(lw(a1, 0x1810, t6)).w(addiu(t3, t3, 1));
                else
                    a.label("ls").w(lw(a1, 0x1810, t6)).w(addiu(t3, t3, 1));
                if (rc.per_pass == 2)
                    a.w(lw(a2, 0x1810, t6)).nop();
                a.w(sw(a1, 0, s0)).w(sw(a2, 0x800, s0)).b("p1").w(addiu(s0, s0, 4));
                a.label("p1").w(addu(s5, s5, a1)).bne(t2, zero, "p2").w(addiu(s3, s3, 1));
                if (rc.drop) {
                    a.label("p2").w(andi(t1, t2, 7)).bne(t1, zero, "p3").nop();
                    a.w(lw(t1, 0x1074, t6)).nop().w(sw(t1, 0x1074, t6)).b("p3").nop();
                }
                a.label(rc.drop ? "p3" : "p2").w(sll(a0, t2, 2)).b("next").w(addu(s3, s3, a0));
                a.label("next").w(addiu(s6, s6, 1)).bne(t9, zero, "top").w(addiu(t9, t9, -1));
                a.j_abs(kStop).nop();
                load(a);
                for (uint32_t k = 0; k < kPasses; ++k)
                    poke(kData + 0x3000 + 4 * k, k + 1);  // a new value each pass: GPUREAD in its delay slot
                poke(kRecord + REC_RESUME, kStop);
                gpu_init();
            };
            start_sr = target ? 0x401u : 0;
            const uint64_t chained = interp::g_chain_ls_blocks;
            const Outcome o = run_both(setup, kCode);
            EXPECT_EQ(o.pc, kStop);
            // A word in a load's delay slot is the run's step's.
            if (!target && !rc.ram_first) {
                EXPECT_GE(interp::g_chain_ls_blocks - chained, kPasses / 2) << "blocks the chain ran itself";
            }
            if (o.irq_count)
                continue;  // the handler resumed at the stop
            EXPECT_EQ(o.gpr[s6], kPasses);
            // The words the block path's run stored, in the order read; past
            // the transfer's end the latch, unchanged.
            const uint32_t n = rc.w * rc.h, words = (n + 1) / 2, reads = kPasses * rc.per_pass;
            auto pixel = [&](uint32_t i) {
                return i < n ? uploaded(rc.x + i % rc.w, rc.y + i / rc.w) : uploaded(rc.x + rc.w, rc.y + rc.h - 1);
            };
            auto got = [&](uint32_t k) {
                return peek(kData + (rc.per_pass == 2 && (k & 1) ? 0x800 : 0) + 4 * (k / rc.per_pass));
            };
            for (uint32_t k = 0; k < reads; ++k) {
                const uint32_t want = k < words ? pixel(2 * k) | pixel(2 * k + 1) << 16 : got(words);
                ASSERT_EQ(got(k), want) << "word " << k;
            }
        }
    }
}

TEST_F(DevicePolls, LoadStoreBlocksSeenBeforeAskTheLoadModesAgain)
{
    // The same loop twice over unchanged code, the second time with RAM
    // reads charged extra cycles (the poll-proof switch): the blocks the
    // chain took as its own in the first run are no longer its, and their
    // loads charge as the word path charges them.
    constexpr uint32_t kScratch = 0x1F800100u;
    const ChainLsCase cases[] = {
        {"ram", kData, kData + 0x40, kData + 0x80, 0, true},
        {"scratchpad load", kScratch, kData + 0x40, kData + 0x80, 0, true},
        {"rom load", 0xBFC00100u, kData + 0x40, kData + 0x80, 0, true},
        {"a multiply straight after", kData, kData + 0x40, kData + 0x80, 0, true, 0, true},
    };
    for (const ChainLsCase& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr uint32_t kPasses = 40;
        struct Leg {
            uint32_t gpr[32];
            uint32_t pc;
            uint64_t cycles, insns;
        };
        auto legs = [&](bool plain) {
            const auto setup = [&] {
                poke(kData, 0x12345678u);
                poke(kData + 0x40, 0x9ABC8EF0u);
                Asm a(kCode);
                chain_ls_loop(a, c, kPasses);
                load(a);
                poke(kRecord + REC_RESUME, kStop);
                gpu_init();
            };
            start_sr = 0;
            const Outcome first = run_path(setup, kCode, kStop, plain);
            EXPECT_EQ(first.pc, kStop);
            g_psx_poll_proof = 3;
            const uint64_t c0 = psx_get_cycle_count(), i0 = g_dirty_ram_insns_run;
            EXPECT_GT(run(kCode, kStop, 4096), 0);
            Leg l{};
            std::memcpy(l.gpr, cpu.gpr, sizeof l.gpr);
            l.pc = cpu.pc;
            l.cycles = psx_get_cycle_count() - c0;
            l.insns = g_dirty_ram_insns_run - i0;
            g_psx_poll_proof = 0;
            return l;
        };
        const Leg want = legs(true);
        const uint64_t chained = interp::g_chain_ls_blocks;
        const Leg got = legs(false);
        EXPECT_GT(interp::g_chain_ls_blocks, chained) << "blocks the chain ran itself in the first run";
        EXPECT_EQ(std::memcmp(got.gpr, want.gpr, sizeof got.gpr), 0) << "registers";
        EXPECT_EQ(got.pc, want.pc);
        EXPECT_EQ(got.cycles, want.cycles) << "cycles with the extra charge";
        EXPECT_EQ(got.insns, want.insns);
        EXPECT_EQ(want.gpr[s6], 2 * kPasses);
    }
}

// chain_ls_loop's block of loads and stores, then a block of `fill` plain
// words more that spare the halfword load's register (naming it at word
// `name_at` when that is below fill), then the plain blocks back to the head.
void chain_ls_credit_loop(Asm& a, uint32_t passes, uint32_t fill, uint32_t name_at)
{
    a.li(s2, kData).li(v0, kData + 0x40).li(v1, kData + 0x80);
    a.w(addiu(t7, zero, 1)).li(t9, passes - 1).j("top").nop();
    a.label("top").w(addiu(t3, t3, 1)).b("ls").w(addiu(t2, t2, 1));
    a.label("ls").w(lw(t1, 0, s2)).w(sw(t2, 4, v0)).w(addu(t5, t5, t1)).w(lhu(a1, 2, v0));
    a.b("p1").w(sw(t2, 8, v1));
    a.label("p1");
    for (uint32_t k = 0; k < fill; ++k)
        a.w(k == name_at ? addu(s4, s4, a1) : addiu(t0, t0, (int32_t)k + 1));
    a.w(xor_(t4, t4, t2)).bne(t2, zero, "p2").w(addiu(s3, s3, 1));
    a.label("p2").w(addu(s5, s5, a1)).b("next").w(sll(a0, t2, 2));
    a.label("next").w(addiu(s6, s6, 1)).bne(t9, zero, "top").w(addiu(t9, t9, -1));
    a.j_abs(kStop).nop();
}

TEST_F(DevicePolls, BlocksSpendingALoadsCreditsOnTheBudgetEndAsWordByWord)
{
    // The block after the loads is shorter than, as long as and longer than
    // the credits left to it, spares the loaded register or names it early
    // or late, with counter 0's interrupt rising before, among and after.
    struct Case {
        uint32_t fill, name_at;
        bool budget;  // undisturbed, the budget takes that block under its credits
    };
    const Case cases[] = {{0, 9, false}, {1, 9, true}, {2, 9, true}, {4, 9, true},
                          {2, 0, false}, {4, 1, false}, {4, 3, false}};
    for (const Case& c : cases)
    for (const uint32_t target : {0u, 37u, 190u, 211u, 555u}) {
        SCOPED_TRACE(c.fill);
        SCOPED_TRACE(c.name_at);
        SCOPED_TRACE(target);
        constexpr uint32_t kPasses = 40;
        const auto setup = [&] {
            poke(kData, 0x12345678u);
            poke(kData + 0x40, 0x9ABC8EF0u);
            Asm a(kCode);
            if (target)
                arm_counter0(a, target);
            chain_ls_credit_loop(a, kPasses, c.fill, c.name_at);
            load(a);
            poke(kRecord + REC_RESUME, kStop);
            gpu_init();
        };
        start_sr = target ? 0x401u : 0;
        const uint64_t budgets = interp::g_chain_credit_budgets;
        const Outcome o = run_both(setup, kCode);
        EXPECT_EQ(o.pc, kStop);
        if (!target) {
            if (c.budget)
                EXPECT_GE(interp::g_chain_credit_budgets - budgets, kPasses / 2) << "blocks the budget took under credits";
            else
                EXPECT_EQ(interp::g_chain_credit_budgets, budgets) << "blocks the budget took under credits";
            EXPECT_EQ(o.gpr[s6], kPasses);
        }
    }
}

}  // namespace
