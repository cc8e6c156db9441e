// Intro ordering-table hints. The slots live for the process, so the
// whole sequence runs in one test, from the empty start.
#include <gtest/gtest.h>

#include "xlate/nd_intro_ot.h"

// Checks the range test for ordering-table bases, then the wood-batch slots, then the sibling
// hint. Each step builds on what earlier notes left behind, so moving or adding a note changes the
// values expected after it.
TEST(NdIntroOt, Sequence)
{
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0u);
    EXPECT_EQ(psx_nd_sibling_ot_hint(), 0u);

    // Accepted bases are word-aligned from 0x800F0000 up to, not including, 0x800F8000; 0x800F0002
    // fails on alignment alone.
    const struct {
        uint32_t base;
        int ok;
    } bases[] = {{0x800EFFFC, 0}, {0x800F8000, 0}, {0x800F0002, 0}, {0x800F0000, 1}, {0x800F7FFC, 1}, {0, 0}};
    for (const auto& b : bases) EXPECT_EQ(looks_like_ot_base(b.base), b.ok) << std::hex << b.base;

    const uint32_t CODE = 0x45444F43, GLOW = 0x574F4C47, BOX = 0x5F584F42;
    psx_nd_note_wood_batch_ot(0x800EFFFC);  // refused: nothing changes
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0u);
    psx_nd_note_wood_batch_ot(0x800F0100);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0100u);
    psx_nd_note_wood_batch_ot_tagged(0x800F0200, 0x41414141);  // unknown tag: the plain slot only
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0200u);
    // A tagged note outranks a later plain one: 0x800F0300 stays the answer after 0x800F0400 is
    // noted.
    psx_nd_note_wood_batch_ot_tagged(0x800F0300, BOX);
    psx_nd_note_wood_batch_ot(0x800F0400);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0300u);
    psx_nd_note_wood_batch_ot_tagged(0x800F0500, GLOW);
    psx_nd_note_wood_batch_ot(0x800F0600);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0500u);
    // CODE outranks GLOW, which outranks BOX, whatever the order of arrival; the refused CODE note
    // leaves 0x800F0700 standing.
    psx_nd_note_wood_batch_ot_tagged(0x800F0700, CODE);
    psx_nd_note_wood_batch_ot_tagged(0x800F0800, GLOW);
    psx_nd_note_wood_batch_ot_tagged(0x800F0900, BOX);
    psx_nd_note_wood_batch_ot_tagged(0x800F8000, CODE);  // refused
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0700u);

    psx_nd_note_sibling_ot_hint(0x800F0002);
    EXPECT_EQ(psx_nd_sibling_ot_hint(), 0u);
    psx_nd_note_sibling_ot_hint(0x800F7FFC);
    EXPECT_EQ(psx_nd_sibling_ot_hint(), 0x800F7FFCu);
    psx_nd_note_sibling_ot_hint(0x800F8000);
    EXPECT_EQ(psx_nd_sibling_ot_hint(), 0x800F7FFCu);
}
