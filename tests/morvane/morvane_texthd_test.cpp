// The HD text hooks: where and in which colours each glyph draw places its
// HD glyph (read back from the glyph store's placement records), what is
// left to the game, and that definitions outlive a session reset.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "mods/mod_commands.h"
#include "morvane_remaster.h"
#include "morvane_texthd.h"
#include "psx_memory.h"
#include "texture/gpu_hd_glyph.h"

namespace {

constexpr uint32_t kContext = 0x80120000u;

// The mask turns a guest address into an offset in the 2 MB of RAM: 0x80120000 becomes 0x120000.
void put8(uint32_t a, uint8_t v) { g_psx_ram[a & 0x1FFFFFu] = v; }
void put16(uint32_t a, uint16_t v) { std::memcpy(g_psx_ram + (a & 0x1FFFFFu), &v, 2); }

struct Ctx {
    uint16_t base_x, base_y;  // VRAM words, lines
    int16_t sx, sy;           // signed offsets
    uint8_t dx, dy;           // unsigned offsets
    uint8_t colour;
};

// Writes the fields at the offsets the glyph hooks read from the context. The signed offsets go in
// as 16-bit two's complement, so -7 is stored as 0xFFF9.
void put_context(const Ctx& c)
{
    put16(kContext + 0x4C, c.base_x);
    put16(kContext + 0x4E, c.base_y);
    put16(kContext + 0x54, (uint16_t)c.sx);
    put16(kContext + 0x56, (uint16_t)c.sy);
    put8(kContext + 0x58, c.dx);
    put8(kContext + 0x59, c.dy);
    put8(kContext + 0x60, c.colour);
}

// Every glyph of both fonts gets some ink so that definitions have content.
void put_fonts()
{
    // A glyph takes 48 bytes in the 12-pixel font and 32 in the 8-pixel one, stored one after
    // another by glyph number.
    for (int g = 0; g < QZ_GLYPHS12; ++g)
        for (int i = 0; i < 48; ++i)
            put8(QZ_FONT12 + (uint32_t)(g * 48 + i), (uint8_t)((i % 3 == 0) ? 0xAF : 0x0F));
    for (int g = 0; g < QZ_GLYPHS8; ++g)
        for (int i = 0; i < 32; ++i)
            put8(QZ_FONT8 + (uint32_t)(g * 32 + i), 0x32);
}

// Both fonts share one range of ids: a 12-pixel glyph keeps its number, an 8-pixel glyph gets 128
// added, so its glyph 6 is id 134. The x is in texels, four to a VRAM word, and i1 to i3 are the
// ink colours.
struct Placement {
    int id, x, y, i1, i2, i3;
    bool operator==(const Placement& o) const
    {
        return id == o.id && x == o.x && y == o.y && i1 == o.i1 && i2 == o.i2 && i3 == o.i3;
    }
};

std::vector<Placement> placements()
{
    std::vector<uint8_t> b;
    gpu_hd_glyph_records_save(b);
    std::vector<Placement> out;
    // The saved block has 8 bytes ahead of the records. Each record is 9 bytes: id, x and y as
    // 16-bit little-endian values, then one byte for each ink. The bound skips an incomplete
    // record at the end.
    for (size_t at = 8; at + 9 <= b.size(); at += 9)
        out.push_back({b[at] | b[at + 1] << 8, b[at + 2] | b[at + 3] << 8, b[at + 4] | b[at + 5] << 8, b[at + 6],
                       b[at + 7], b[at + 8]});
    return out;
}

// Calls a hook as the guest's function entry would: registers 4 and 5 are a0 and a1, the context's
// address and the glyph number.
void call(void (*hook)(CPUState*, uint32_t), uint32_t a1)
{
    CPUState cpu{};
    cpu.gpr[4] = kContext;
    cpu.gpr[5] = a1;
    hook(&cpu, 0);
}

class MorvaneTextHd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RAM is cleared before the fonts are written, as the other order would wipe them. The
        // fonts must be there before a draw defines a glyph from them.
        std::memset(g_psx_ram, 0, 0x200000);
        put_fonts();
        gpu_hd_glyph_clear();
        morvane_texthd_activate();
    }
    void TearDown() override { morvane_texthd_reset(); }
};

struct Case {
    const char* what;
    bool eight;  // the 8-pixel hook
    uint32_t a1;
    Ctx ctx;
    // When false, want is ignored and the draw must leave neither a placement nor a count.
    bool placed;
    Placement want;
};

TEST_F(MorvaneTextHd, PlacementCases)
{
    // For the 12-pixel font x is base_x * 4 + sx + dx and y is base_y + sy + dy: 100 * 4 - 7 + 4 =
    // 397 and 20 - 5 + 1 = 16. Its first ink is (8 + colour) & 15, so colour 9 gives 1; the second
    // is 8, 9 or 10 for colours 5, 6 and 7 and 11 for the others listed. The 8-pixel font moves in
    // whole words, dropping the rest toward zero (7 texels give 4, -3 give 0), and adds 4 lines to
    // y. A negative x or y leaves the glyph to the game.
    const Case cases[] = {
        {"12: colour 5 paints 13 and 8", false, 7, {100, 20, 0, 0, 3, 2, 5}, true, {7, 403, 22, 13, 8, 0}},
        {"12: colour 0 paints 8 and 11", false, 7, {100, 20, 0, 0, 0, 0, 0}, true, {7, 400, 20, 8, 11, 0}},
        {"12: colour 6 paints 14 and 9", false, 1, {10, 0, 0, 0, 0, 0, 6}, true, {1, 40, 0, 14, 9, 0}},
        {"12: colour 7 paints 15 and 10", false, 1, {10, 0, 0, 0, 0, 0, 7}, true, {1, 40, 0, 15, 10, 0}},
        {"12: colour 9 wraps the ink", false, 1, {10, 0, 0, 0, 0, 0, 9}, true, {1, 40, 0, 1, 11, 0}},
        {"12: signed offsets add", false, 2, {100, 20, -7, -5, 4, 1, 0}, true, {2, 397, 16, 8, 11, 0}},
        {"12: only a1's low byte", false, 0x1205, {10, 0, 0, 0, 0, 0, 0}, true, {5, 40, 0, 8, 11, 0}},
        {"12: glyph 95 is the last", false, 95, {10, 0, 0, 0, 0, 0, 0}, true, {95, 40, 0, 8, 11, 0}},
        {"12: glyph 96 is the game's", false, 96, {10, 0, 0, 0, 0, 0, 0}, false, {}},
        {"12: x below 0", false, 3, {0, 10, -1, 0, 0, 0, 0}, false, {}},
        {"12: y below 0", false, 3, {1, 0, 0, -1, 0, 0, 0}, false, {}},
        {"8: colour 0 paints 2, 3 and 1", true, 1, {100, 20, 0, 0, 8, 2, 0}, true, {129, 408, 26, 2, 3, 1}},
        {"8: colour 5 paints 4, 5 and 1", true, 1, {100, 20, 0, 0, 0, 0, 5}, true, {129, 400, 24, 4, 5, 1}},
        {"8: colour 2 paints 6, 7 and 1", true, 1, {100, 20, 0, 0, 0, 0, 2}, true, {129, 400, 24, 6, 7, 1}},
        {"8: -3 truncates to 0, not -1", true, 6, {100, 20, -3, 0, 0, 0, 0}, true, {134, 400, 24, 2, 3, 1}},
        {"8: -8 is two words back", true, 6, {100, 20, -8, 0, 0, 0, 0}, true, {134, 392, 24, 2, 3, 1}},
        {"8: 7 texels is one word", true, 6, {100, 20, 0, 0, 7, 0, 0}, true, {134, 404, 24, 2, 3, 1}},
        {"8: y gets 4 lines", true, 6, {100, 0, 0, -4, 0, 0, 0}, true, {134, 400, 0, 2, 3, 1}},
        {"8: y below 0", true, 6, {100, 0, 0, -5, 0, 0, 0}, false, {}},
        {"8: word x below 0", true, 6, {0, 20, -4, 0, 0, 0, 0}, false, {}},
        {"8: glyph 0 has no HD bitmap", true, 0, {100, 20, 0, 0, 0, 0, 0}, false, {}},
        {"8: glyph 27 has no HD bitmap", true, 27, {100, 20, 0, 0, 0, 0, 0}, false, {}},
        {"8: glyph 57 is the last", true, 57, {100, 20, 0, 0, 0, 0, 0}, true, {185, 400, 24, 2, 3, 1}},
        {"8: glyph 58 is the game's", true, 58, {100, 20, 0, 0, 0, 0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the placement of the case before, so the size check below counts this draw alone.
        gpu_hd_glyph_clear();
        put_context(c.ctx);
        // Each hook has its own counter, which goes up only when a glyph is placed.
        const char* counter = c.eight ? "morvane.texthd.glyphs8" : "morvane.texthd.glyphs";
        const uint64_t before = psx_mod_counter_get(counter);
        call(c.eight ? qz_glyph8_entry : qz_glyph12_entry, c.a1);
        const std::vector<Placement> got = placements();
        if (c.placed) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(got[0] == c.want) << got[0].id << " " << got[0].x << "," << got[0].y << " " << got[0].i1
                                          << "," << got[0].i2 << "," << got[0].i3;
        } else {
            EXPECT_TRUE(got.empty());
        }
        EXPECT_EQ(psx_mod_counter_get(counter) - before, c.placed ? 1u : 0u);
    }
}

TEST_F(MorvaneTextHd, TheFlagsOfTheEightPixelFont)
{
    // These ten of the 58 glyphs have no HD bitmap, which leaves the 48 counted below. Glyphs 0
    // and 27 are the ones PlacementCases draws to see them refused.
    const int without[] = {0, 2, 3, 4, 5, 7, 10, 27, 28, 30};
    int set = 0;
    for (int i = 0; i < QZ_GLYPHS8; ++i) {
        bool listed = false;
        for (int w : without)
            listed |= w == i;
        EXPECT_EQ(qz_hdfont8_ok[i] != 0, !listed) << i;
        set += qz_hdfont8_ok[i] != 0;
    }
    EXPECT_EQ(set, 48);
    // Blank is not the same as missing: glyph 95 has an empty bitmap, yet PlacementCases expects
    // its draw to be placed.
    for (int i : {0, 95})
        for (int b = 0; b < 416; ++b)
            ASSERT_EQ(qz_hdfont[i][b], 0) << "glyph " << i << " is blank";
}

TEST_F(MorvaneTextHd, NothingWhileTheFeatureIsOff)
{
    // Undoes the activation made in SetUp. The two draws below are ones that PlacementCases sees
    // placed, so an empty result can only come from the feature being off.
    morvane_texthd_reset();
    put_context({100, 20, 0, 0, 0, 0, 0});
    call(qz_glyph12_entry, 7);
    call(qz_glyph8_entry, 1);
    EXPECT_TRUE(placements().empty());
}

TEST_F(MorvaneTextHd, ResetRemovesPlacementsAndKeepsDefinitions)
{
    put_context({100, 20, 0, 0, 0, 0, 0});
    EXPECT_EQ(qz_glyph_define(12), 1);
    call(qz_glyph12_entry, 12);
    // Checked before the reset, or the empty list after it would prove nothing.
    ASSERT_EQ(placements().size(), 1u);
    morvane_texthd_reset();
    EXPECT_TRUE(placements().empty()) << "a reset clears every placement";
    // The font changes in guest RAM; the definition made before stays.
    for (int i = 0; i < 48; ++i)
        put8(QZ_FONT12 + 12 * 48 + (uint32_t)i, 0);
    morvane_texthd_activate();
    call(qz_glyph12_entry, 12);
    ASSERT_EQ(placements().size(), 1u);
    // Defining a glyph again succeeds as well. A 0 means the number is outside the font: 96 and 58
    // are each one past the last glyph.
    EXPECT_EQ(qz_glyph_define(12), 1);
    EXPECT_EQ(qz_glyph_define(96), 0);
    EXPECT_EQ(qz_glyph8_define(58), 0);
    EXPECT_EQ(qz_glyph8_define(57), 1);
}

}  // namespace
