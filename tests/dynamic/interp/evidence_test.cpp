// The interpreter's executed-code evidence against stores: a store into a
// page clears every executed-word and dispatch bit of that page and its
// page bit, whichever store path serves it, and leaves other pages alone;
// running the code again records it again.
#include <cstring>
#include <vector>

#include "interp_fixture.h"
#include "machine/dirty_ram.h"

namespace {

using namespace interp_test;
using namespace mips;

constexpr uint32_t kPageA = kCode;            // code in words 0, 15 and 31 of the bitmap
constexpr uint32_t kPageB = kCode + 0x1000;   // the next page, never stored to
constexpr uint32_t kDataInA = kCode + 0x400;  // a data word inside page A

struct Evidence {
    std::vector<uint32_t> exec, dispatch;
    bool page_bit;
};

Evidence page_evidence(uint32_t addr)
{
    const uint32_t page = (addr & 0x1FFFFFu) >> 12;
    Evidence e;
    for (uint32_t i = 0; i < 32; ++i) {
        e.exec.push_back(g_dirty_ram_exec_pc_bitmap[page * 32 + i]);
        uint32_t d = g_dirty_ram_dispatch_pc_bitmap[page * 32 + i];
        for (const auto& plane : g_dirty_ram_dispatch_seg_bitmap)
            d |= plane[page * 32 + i];
        e.dispatch.push_back(d);
    }
    e.page_bit = (g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1;
    return e;
}

bool empty(const Evidence& e)
{
    for (size_t i = 0; i < e.exec.size(); ++i)
        if (e.exec[i] || e.dispatch[i])
            return false;
    return !e.page_bit;
}

struct StoreCase {
    const char* name;
    uint32_t addr;   // inside page A, any segment
    uint32_t width;  // 1, 2 or 4
    bool watched;    // the page under the overlay watch: the full store path
};

const StoreCase kCases[] = {
    {"word, nothing watching", kDataInA, 4, false},
    {"half through KSEG1, nothing watching", kDataInA + 2 + 0x20000000u, 2, false},
    {"byte through KUSEG, nothing watching", (kDataInA + 3) & 0x1FFFFFFFu, 1, false},
    {"word into a watched page", kDataInA, 4, true},
    {"byte into a watched page", kDataInA + 1, 1, true},
};

class StoreEvidence : public InterpMachine, public ::testing::WithParamInterface<size_t> {
protected:
    void lay_out_code()
    {
        for (uint32_t off = 0; off < 0x2000; off += 4)
            poke(kCode + off, NOP);
        Asm a(kPageA);
        a.w(addiu(t0, zero, 1)).j_abs(kPageA + 0x780).nop();
        load(a);
        Asm b(kPageA + 0x780);  // bitmap word 15
        b.w(addiu(t1, zero, 2)).j_abs(kPageA + 0xFF8).nop();
        load(b);
        Asm c(kPageA + 0xFF8);  // word 31, its slot the page's last word
        c.w(addiu(t2, zero, 3)).j_abs(kPageB + 0x10).nop();
        load(c);
        Asm d(kPageB + 0x10);
        d.w(addiu(t3, zero, 4)).j_abs(kStop).nop();
        load(d);
        poke(kDataInA, 0);
    }
};

TEST_P(StoreEvidence, StoreClearsThePageEvidenceOnly)
{
    const StoreCase& c = kCases[GetParam()];
    SCOPED_TRACE(c.name);
    lay_out_code();
    if (c.watched)
        overlay_watch_set_range(kPageA & 0x1FFFFFu, 0x1000);
    const uint32_t gen = overlay_watch_pagegen_sum(kPageA & 0x1FFFFFu, 0x1000);
    ASSERT_GT(run(kPageA), 0);
    const Evidence a_before = page_evidence(kPageA), b_before = page_evidence(kPageB);
    ASSERT_TRUE(a_before.page_bit);
    EXPECT_NE(a_before.exec[0], 0u);
    EXPECT_NE(a_before.exec[15], 0u);
    EXPECT_NE(a_before.exec[31], 0u);
    EXPECT_NE(a_before.dispatch[0], 0u) << "the run was entered at the page's first word";
    ASSERT_TRUE(b_before.page_bit);

    const uint32_t value = 0xA5C3E1F7u;
    if (c.width == 4)
        psx_write_word(c.addr, value);
    else if (c.width == 2)
        psx_write_half(c.addr, (uint16_t)value);
    else
        psx_write_byte(c.addr, (uint8_t)value);

    EXPECT_TRUE(empty(page_evidence(kPageA))) << "every word of the stored page";
    const Evidence b_after = page_evidence(kPageB);
    EXPECT_EQ(b_after.exec, b_before.exec) << "the next page keeps its evidence";
    EXPECT_EQ(b_after.page_bit, b_before.page_bit);
    const uint32_t shift = 8 * (c.addr & 3);
    const uint32_t mask = c.width == 4 ? 0xFFFFFFFFu : ((1u << (8 * c.width)) - 1) << shift;
    EXPECT_EQ(peek(kDataInA), (value << shift) & mask);
    EXPECT_EQ(overlay_watch_pagegen_sum(kPageA & 0x1FFFFFu, 0x1000), gen + (c.watched ? 1 : 0));

    // The second store finds nothing to clear; running again records again.
    psx_write_word(kDataInA, 0);
    ASSERT_GT(run(kPageA), 0);
    const Evidence a_again = page_evidence(kPageA);
    EXPECT_EQ(a_again.exec, a_before.exec);
    EXPECT_EQ(a_again.page_bit, a_before.page_bit);
    overlay_watch_clear_range(kPageA & 0x1FFFFFu, 0x1000);
}

INSTANTIATE_TEST_SUITE_P(Paths, StoreEvidence, ::testing::Range<size_t>(0, sizeof kCases / sizeof kCases[0]));

// A loop's branch and slot, run again after one of their evidence bits was
// cleared: the fast path records the pair again as the exact step does,
// with the pair inside one bitmap word and across two.
class TransferEvidence : public InterpMachine {
protected:
    void TearDown() override
    {
        dirty_ram_interp_set_plain_step(0);
        InterpMachine::TearDown();
    }
};

TEST_F(TransferEvidence, PairWithOneBitClearedIsRecordedAgain)
{
    struct Row {
        uint32_t branch_index;  // the branch's word in the page; its slot follows
        bool clear_slot;        // else the branch's bit
    };
    const Row rows[] = {{10, false}, {10, true}, {31, false}, {31, true}};
    uint32_t* const ev = &g_dirty_ram_exec_pc_bitmap[(kCode & 0x1FFFFFu) >> 7];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.branch_index * 2 + row.clear_slot);
        for (uint32_t off = 0; off < 0x100; off += 4)
            poke(kCode + off, NOP);
        // A store keeps the loop out of the plain-block chains.
        const uint32_t branch_at = kCode + 4 * row.branch_index;
        Asm a(kCode);
        a.li(a0, kData).w(addiu(t2, zero, 3)).j("top").nop();
        while (a.here() < branch_at - 8)
            a.nop();
        a.label("top").w(sw(t1, 0, a0)).w(addiu(t1, t1, 1))
            .bne(t1, t2, "top").w(addiu(t4, t4, 1))
            .j_abs(kStop).nop();
        load(a);
        const uint32_t bit = row.branch_index + (row.clear_slot ? 1 : 0);
        const auto runs = [&](bool plain) {
            std::memset(cpu.gpr, 0, sizeof cpu.gpr);
            std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
            EXPECT_GT(run(kCode), 0);
            ev[bit >> 5] &= ~(1u << (bit & 31));
            std::memset(cpu.gpr, 0, sizeof cpu.gpr);
            dirty_ram_interp_set_plain_step(plain ? 1 : 0);
            EXPECT_GT(run(kCode), 0);
            dirty_ram_interp_set_plain_step(0);
            EXPECT_EQ(cpu.gpr[t4], 3u);
            return std::pair<uint32_t, uint32_t>(ev[0], ev[1]);
        };
        const auto exact = runs(true);
        const auto fast = runs(false);
        EXPECT_EQ(fast, exact);
        const uint32_t want = bit < 32 ? exact.first : exact.second;
        EXPECT_EQ((want >> (bit & 31)) & 1, 1u) << "the cleared bit set again";
    }
}

}  // namespace
