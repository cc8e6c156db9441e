// Draws one 12-pixel and one 8-pixel glyph of a made-up font the way the
// game does (the font in guest RAM, its texels in a 4-bit page in VRAM),
// lets the glyph hooks place their HD glyphs and writes the glyph store's
// overlay of the page for texthd_check.py to compare with its own model:
//   font12[48] font8[32] vram page (16 x 32 words) palette[16] overlay
//   (256 x 128 RGBA), then the overlay again after a session reset with
//   the fonts cleared in RAM (the definitions made before must stand).
#include <cstdio>
#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "morvane_remaster.h"
#include "morvane_texthd.h"
#include "psx_memory.h"
#include "texture/gpu_hd_compose.h"
#include "texture/gpu_hd_glyph.h"

namespace {

constexpr uint32_t kContext = 0x80120000u;
constexpr int kPageWord = 640, kPalY = 480;
constexpr int kGlyph12 = 33, kGlyph8 = 40;

uint32_t s_seed = 83;
uint32_t next() { return s_seed = s_seed * 1103515245u + 12345u; }

void put8(uint32_t a, uint8_t v) { g_psx_ram[a & 0x1FFFFFu] = v; }
void put16(uint32_t a, uint16_t v) { std::memcpy(g_psx_ram + (a & 0x1FFFFFu), &v, 2); }

std::vector<uint16_t> g_vram(1024 * 512);

void set_nibble(int x, int y, unsigned n)
{
    uint16_t& w = g_vram[(size_t)y * 1024 + (size_t)(x / 4)];
    w = (uint16_t)((w & ~(15u << (4 * (x & 3)))) | (n << (4 * (x & 3))));
}

void context(int word_x, int line, int dx, int dy, int colour)
{
    put16(kContext + 0x4C, (uint16_t)word_x);
    put16(kContext + 0x4E, (uint16_t)line);
    put16(kContext + 0x54, 0);
    put16(kContext + 0x56, 0);
    put8(kContext + 0x58, (uint8_t)dx);
    put8(kContext + 0x59, (uint8_t)dy);
    put8(kContext + 0x60, (uint8_t)colour);
}

void hook(void (*h)(CPUState*, uint32_t), uint32_t index)
{
    CPUState cpu{};
    cpu.gpr[4] = kContext;
    cpu.gpr[5] = index;
    h(&cpu, 0);
}

void place_both()
{
    context(kPageWord, 0, 8, 4, 5);  // texel 2568, line 4; ink 13, shadow 8
    hook(qz_glyph12_entry, kGlyph12);
    context(kPageWord, 0, 36, 10, 2);  // word 649 (texel 2596), line 14; 6, 7, 1
    hook(qz_glyph8_entry, kGlyph8);
}

bool overlay(FILE* f)
{
    HdTextureDrawQuery q{};
    q.page_x = kPageWord;
    q.depth = 0;
    q.u_first = 0, q.u_last = 63, q.v_first = 0, q.v_last = 31;
    q.clut_x = 0, q.clut_y = kPalY;
    q.vram = g_vram.data();
    q.vram_word_count = g_vram.size();
    hd_compose_clear();
    const auto c = gpu_hd_glyph_compose(q);
    if (!c || c->width != 256 || c->height != 128) {
        std::fprintf(stderr, "no overlay of the page\n");
        return false;
    }
    return std::fwrite(c->rgba.data(), 1, c->rgba.size(), f) == c->rgba.size();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::memset(g_psx_ram, 0, 0x200000);
    uint8_t f12[48], f8[32];
    // Ink 15, shadow 10 and stray values in the 12-pixel font; 2, 3 and 1
    // (and strays) in the 8-pixel one.
    static const uint8_t k12[] = {0, 0, 15, 15, 10, 4}, k8[] = {0, 2, 2, 3, 1, 7};
    for (int i = 0; i < 48; ++i)
        f12[i] = (uint8_t)(k12[(next() >> 16) % 6] | k12[(next() >> 16) % 6] << 4);
    for (int i = 0; i < 32; ++i)
        f8[i] = (uint8_t)(k8[(next() >> 16) % 6] | k8[(next() >> 16) % 6] << 4);
    for (int i = 0; i < 48; ++i)
        put8(QZ_FONT12 + kGlyph12 * 48 + (uint32_t)i, f12[i]);
    for (int i = 0; i < 32; ++i)
        put8(QZ_FONT8 + kGlyph8 * 32 + (uint32_t)i, f8[i]);

    // The page: a background of indices 4 and 9, the glyphs drawn in their
    // colours over it; a palette of 16 distinct colours.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            set_nibble(kPageWord * 4 + x, y, (x + y) % 3 ? 4 : 9);
    for (int k = 0; k < 96; ++k) {
        const unsigned n = (f12[k / 2] >> (4 * (k & 1))) & 15;
        if (n == 15 || n == 10)
            set_nibble(kPageWord * 4 + 8 + k % 8, 4 + k / 8, n == 15 ? 13 : 8);
    }
    for (int k = 0; k < 64; ++k) {
        const unsigned n = (f8[k / 2] >> (4 * (k & 1))) & 15;
        if (n == 2 || n == 3 || n == 1)
            set_nibble(kPageWord * 4 + 36 + k % 8, 14 + k / 8, n == 2 ? 6 : n == 3 ? 7 : 1);
    }
    for (int i = 0; i < 16; ++i)
        g_vram[kPalY * 1024 + i] = (uint16_t)((i * 2 + 1) | (31 - i * 2) << 5 | (i * 7 & 31) << 10);

    FILE* f = std::fopen(argv[1], "wb");
    if (!f)
        return 1;
    std::fwrite(f12, 1, 48, f);
    std::fwrite(f8, 1, 32, f);
    for (int y = 0; y < 32; ++y)
        std::fwrite(&g_vram[(size_t)y * 1024 + kPageWord], 2, 16, f);
    std::fwrite(&g_vram[kPalY * 1024], 2, 16, f);

    gpu_hd_glyph_clear();
    morvane_texthd_activate();
    place_both();
    bool ok = overlay(f);
    morvane_texthd_reset();
    for (int i = 0; i < 48; ++i)
        put8(QZ_FONT12 + kGlyph12 * 48 + (uint32_t)i, 0);
    for (int i = 0; i < 32; ++i)
        put8(QZ_FONT8 + kGlyph8 * 32 + (uint32_t)i, 0);
    morvane_texthd_activate();
    place_both();
    ok = overlay(f) && ok;
    morvane_texthd_reset();
    std::fclose(f);
    return ok ? 0 : 1;
}
