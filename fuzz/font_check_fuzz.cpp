// A font file through the launcher's check and, when it passes, through
// the reads ImGui's atlas build asks of its stb_truetype: the font's
// metrics, then for every code point of the Basic Multilingual Plane the
// glyph, its metrics, box and outline. The font lies in a buffer of its
// exact size, so the sanitizers see any read past it. The rasteriser is
// left out: composites in real fonts reach past their boxes, which it may
// assert on. The seeds are cut from Debian's small Noto fonts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell_font_check.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <imgui/imstb_truetype.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string why;
    if (!shell_font_check(data, size, why)) return 0;
    std::vector<uint8_t> font(data, data + size);
    stbtt_fontinfo info;
    const int offset = stbtt_GetFontOffsetForIndex(font.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&info, font.data(), offset)) return 0;
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    const float scale = stbtt_ScaleForPixelHeight(&info, 13);
    for (int cp = 0; cp <= 0xFFFF; ++cp) {
        const int g = stbtt_FindGlyphIndex(&info, cp);
        if (!g) continue;
        int advance, bearing, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphHMetrics(&info, g, &advance, &bearing);
        int ix0, iy0, ix1, iy1;
        if (stbtt_GetGlyphBox(&info, g, &x0, &y0, &x1, &y1))
            stbtt_GetGlyphBitmapBox(&info, g, scale, scale, &ix0, &iy0, &ix1, &iy1);
        stbtt_vertex* shape = nullptr;
        stbtt_GetGlyphShape(&info, g, &shape);
        stbtt_FreeShape(&info, shape);
    }
    return 0;
}
