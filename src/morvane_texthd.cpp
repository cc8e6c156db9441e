// Glyph placements follow the game's own draws, so the HD text appears and
// goes with it; the glyph store checks each placement against VRAM before
// use, so a glyph the game overdrew is never painted.
#include "morvane_texthd.h"

#include "cpu_state.h"
#include "mods/mod_commands.h"
#include "mods/mod_guest_services.h"
#include "morvane_remaster.h"
#include "startup/mod_services.h"

namespace {

uint8_t s_glyph_defined[QZ_GLYPHS12];
uint8_t s_glyph8_defined[QZ_GLYPHS8];

// The text context record the glyph draws take in a0.
struct TextPos {
    int base_x, base_y;  // 16-bit VRAM units, lines
    int dx, dy;          // unsigned offsets, texels and lines
    int sx, sy;          // signed offsets, texels and lines
    int colour;
};

TextPos read_context(uint32_t w)
{
    TextPos p;
    p.base_x = psx_mod_read_half(w + 0x4C);
    p.base_y = psx_mod_read_half(w + 0x4E);
    p.sx = (int16_t)psx_mod_read_half(w + 0x54);
    p.sy = (int16_t)psx_mod_read_half(w + 0x56);
    p.dx = psx_mod_read_byte(w + 0x58);
    p.dy = psx_mod_read_byte(w + 0x59);
    p.colour = psx_mod_read_byte(w + 0x60);
    return p;
}

// The native bitmap from the font's nibbles (low first) through `map`,
// and the HD bitmap unpacked from its 2-bit packing.
int define(uint16_t id, uint32_t font, int bytes, const uint8_t* packed, int hd_values, int h, int draw_h,
           const uint8_t* map)
{
    uint8_t native[96], hd[1664];
    for (int i = 0; i < bytes; ++i) {
        const uint8_t b = psx_mod_read_byte(font + (uint32_t)i);
        native[2 * i] = map[b & 15];
        native[2 * i + 1] = map[b >> 4];
    }
    for (int i = 0; i < hd_values; ++i)
        hd[i] = (uint8_t)((packed[i / 4] >> ((i & 3) * 2)) & 3);
    return psx_mod_hd_glyph_define(id, 8, (uint8_t)h, (uint8_t)draw_h, 4, native, hd);
}

}  // namespace

int qz_glyph_define(int index)
{
    if (index < 0 || index >= QZ_GLYPHS12)
        return 0;
    if (s_glyph_defined[index])
        return 1;
    // Ink is 15 and the shadow 10 in the 12-pixel font.
    static const uint8_t kMap[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    if (!define((uint16_t)index, QZ_FONT12 + (uint32_t)index * 48, 48, qz_hdfont[index], 1664, 12, 13, kMap))
        return 0;
    s_glyph_defined[index] = 1;
    return 1;
}

int qz_glyph8_define(int index)
{
    if (index < 0 || index >= QZ_GLYPHS8)
        return 0;
    if (s_glyph8_defined[index])
        return 1;
    static const uint8_t kMap[16] = {0, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!define((uint16_t)(index + 128), QZ_FONT8 + (uint32_t)index * 32, 32, qz_hdfont8[index], 1024, 8, 8, kMap))
        return 0;
    s_glyph8_defined[index] = 1;
    return 1;
}

void morvane_texthd_activate(void)
{
    s_text_hd = 1;
    psx_mod_counter_add("morvane.texthd.activated", 1);
}

void morvane_texthd_reset(void)
{
    s_text_hd = 0;
    psx_mod_hd_glyph_clear();
}

void qz_glyph12_entry(CPUState* cpu, uint32_t)
{
    if (!s_text_hd)
        return;
    const int index = (int)(cpu->gpr[5] & 0xFF);
    if (index >= QZ_GLYPHS12 || !qz_glyph_define(index))
        return;
    const TextPos p = read_context(cpu->gpr[4]);
    const int x = p.base_x * 4 + p.dx + p.sx, y = p.base_y + p.dy + p.sy;
    if (x < 0 || y < 0)
        return;
    const int ink = (p.colour + 8) & 15;
    const int shadow = (p.colour >= 5 && p.colour <= 7) ? p.colour + 3 : 11;
    psx_mod_hd_glyph_place((uint16_t)index, (uint16_t)x, (uint16_t)y, (uint8_t)ink, (uint8_t)shadow, 0);
    psx_mod_counter_add("morvane.texthd.glyphs", 1);
}

void qz_glyph8_entry(CPUState* cpu, uint32_t)
{
    if (!s_text_hd)
        return;
    const int index = (int)(cpu->gpr[5] & 0xFF);
    if (index >= QZ_GLYPHS8 || !qz_hdfont8_ok[index] || !qz_glyph8_define(index))
        return;
    const TextPos p = read_context(cpu->gpr[4]);
    // C division truncates toward zero, as the game's does.
    const int word_x = p.base_x + (p.dx + p.sx) / 4;
    const int y = p.base_y + p.dy + p.sy + 4;
    if (word_x < 0 || y < 0)
        return;
    const int k = p.colour == 5 ? 1 : p.colour == 2 ? 2 : 0;
    psx_mod_hd_glyph_place((uint16_t)(index + 128), (uint16_t)(word_x * 4), (uint16_t)y, (uint8_t)(2 * k + 2),
                           (uint8_t)(2 * k + 3), 1);
    psx_mod_counter_add("morvane.texthd.glyphs8", 1);
}
