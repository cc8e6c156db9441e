// The scanner works on a fixed list of emoji code points (not Unicode's
// property tables): what is not in the lists is never an emoji. Bitmaps
// come from the flag sheet for a regional-indicator pair it holds, else
// from the colour font, whose fixed strike is scaled down to the size asked.
#include "ostrel_emoji.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "host/host_user_file.h"
#include "launcher_platform.h"

namespace {

// Used until ostrel_emoji_set_font_path gives another path; an empty path set there means no
// colour font at all, not this one.
constexpr const char* kSystemFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
// Limit for each side of an output bitmap. alloc_bitmap refuses more, so a request above 1024
// pixels high fails in both renderers, and one bitmap takes at most 4 MiB.
constexpr int kMaxSide = 1024;
// Noto Color Emoji is about 10 MiB.
constexpr uint64_t kMaxFontBytes = 64u << 20;

// Both ends are inclusive, so a single code point is written with lo equal to hi.
struct Range {
    uint32_t lo, hi;
};

// Code points that are emoji by themselves; element() takes them with or without a following
// U+FE0F.
const Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F5FF}, {0x1F600, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points that are plain text unless U+FE0F follows directly. element() looks in kPresentation
// first, so one covered by both tables, such as U+26CE inside 26C8-26CF, needs no selector.
const Range kText[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

// A linear search that takes its bound from the array type, so a table can grow without a count to
// update and its ranges need no particular order.
template <size_t N>
bool in(const Range (&table)[N], uint32_t c)
{
    for (const Range& r : table)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

// The 26 regional indicators stand for A to Z in order: U+1F1E6 is A and U+1F1FF is Z. Two in a
// row make a flag.
bool regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
// These are ordinary text characters, so element() accepts them only when U+20E3 closes the
// keycap.
bool keycap_base(uint32_t c) { return c == '#' || c == '*' || (c >= '0' && c <= '9'); }
// The five skin tones. One after a base emoji joins it; one without a base counts as an element of
// its own.
bool modifier(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
// Tag characters spell out a subdivision flag. The closing U+E007F is left out here because
// element() tests for it separately.
bool tag(uint32_t c) { return c >= 0xE0020 && c <= 0xE007E; }

// One code point at `pos`; *n is its length (0 at the end of the text).
uint32_t decode(const unsigned char* s, size_t len, size_t pos, size_t* n)
{
    // Length 0 is the end signal. Callers have to test *n and not the value, since a zero byte
    // inside the text also decodes to 0, but with length 1.
    if (pos >= len) {
        *n = 0;
        return 0;
    }
    const unsigned c = s[pos];
    size_t need = 0;
    uint32_t v = 0;
    if (c < 0x80) {
        *n = 1;
        return c;
    }
    // The lead byte tells how many continuation bytes follow and gives the top bits of the value.
    if ((c & 0xE0) == 0xC0) {
        need = 1;
        v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        need = 2;
        v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        need = 3;
        v = c & 0x07;
    } else {
        *n = 1;
        // A stray continuation byte or an impossible lead byte becomes U+FFFD with length 1, so a
        // scan moves on by one byte and finds the next good character.
        return 0xFFFD;
    }
    for (size_t i = 1; i <= need; ++i) {
        // A sequence cut off by the end of the text or by a wrong byte uses up just its lead byte;
        // the bytes after it are decoded afresh. The length test comes first, which keeps the read
        // inside the text.
        if (pos + i >= len || (s[pos + i] & 0xC0) != 0x80) {
            *n = 1;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: F0 9F 98 80 goes 0, 0x1F, 0x7D8, 0x1F600.
        v = (v << 6) | (s[pos + i] & 0x3F);
    }
    *n = need + 1;
    return v;
}

// Length of the element that starts at pos, 0 when none does.
size_t element(const unsigned char* s, size_t len, size_t pos)
{
    size_t n = 0, m = 0;
    const uint32_t c = decode(s, len, pos, &n);
    if (!n) return 0;
    size_t at = pos + n;
    // Indicators are taken in pairs from the left: two give 8 bytes and a lone one gives 4, so
    // three in a row become one flag and one single.
    if (regional(c)) {
        const uint32_t d = decode(s, len, at, &m);
        return m && regional(d) ? n + m : n;
    }
    // The selector between the base and U+20E3 is optional: "1" FE0F 20E3 is 1 + 3 + 3 = 7 bytes,
    // "1" 20E3 is 4, and a bare "1" is no element.
    if (keycap_base(c)) {
        uint32_t d = decode(s, len, at, &m);
        if (m && d == 0xFE0F) {
            at += m;
            d = decode(s, len, at, &m);
        }
        return m && d == 0x20E3 ? at + m - pos : 0;
    }
    // Text-style characters leave through this branch. They need U+FE0F at once, and a skin tone
    // may follow it: U+261D FE0F 1F3FD is 3 + 3 + 4 = 10 bytes.
    if (!in(kPresentation, c) && !modifier(c)) {
        if (!in(kText, c)) return 0;
        const uint32_t d = decode(s, len, at, &m);
        if (!m || d != 0xFE0F) return 0;
        at += m;
        const uint32_t e = decode(s, len, at, &m);
        if (m && modifier(e)) at += m;
        return at - pos;
    }
    // From here on, d is the code point at `at` and m its length. Each accepted part moves `at`
    // and decodes again; at the end of the text m is 0 and the remaining tests fail.
    uint32_t d = decode(s, len, at, &m);
    if (m && d == 0xFE0F) {
        at += m;
        d = decode(s, len, at, &m);
    }
    // A tone does not take another tone, so two modifiers in a row stay two elements.
    if (m && !modifier(c) && modifier(d)) {
        at += m;
        d = decode(s, len, at, &m);
    }
    // Tags count only as a complete run. `t` walks ahead while `at` stays put, so without the
    // closing U+E007F the element ends before the first tag. A flag with five tags is 4 + 5 * 4 +
    // 4 = 28 bytes.
    if (m && tag(d)) {
        size_t t = at;
        while (m && tag(d)) {
            t += m;
            d = decode(s, len, t, &m);
        }
        if (m && d == 0xE007F) at = t + m;
    }
    return at - pos;
}

// ---- the colour font --------------------------------------------------------

char s_font_path[1024];
// Tells an empty path, which turns the colour font off, from no path, which selects kSystemFont.
bool s_font_path_set;
// Created on first need and kept when the font path changes; only the face is replaced.
FT_Library s_ft;
FT_Face s_face;
std::vector<uint8_t> s_face_bytes;  // the face reads from these while it lives
bool s_face_tried;
int s_probed;  // 0 not yet, 1 usable, -1 none

// Opens the colour font on first use and returns the same face afterwards, or null when there is
// none. The chosen strike stays selected on the face, so the renderer needs no size call.
FT_Face face()
{
    if (s_face_tried) return s_face;
    // Set before the work, so a failure is remembered too and the file is not read again for each
    // emoji. ostrel_emoji_set_font_path clears it.
    s_face_tried = true;
    if (!s_ft && FT_Init_FreeType(&s_ft) != 0) {
        s_ft = nullptr;
        return nullptr;
    }
    const char* path = s_font_path_set ? s_font_path : kSystemFont;
    std::string why;
    const HostUserFile r =
        path[0] ? host_user_file_read(path, kMaxFontBytes, s_face_bytes, why) : HostUserFile::Missing;
    // Only a refused file is reported; a missing font is a normal state and stays silent.
    if (r == HostUserFile::Refused) fprintf(stderr, "[oui] colour emoji font skipped: %s\n", why.c_str());
    // The read result is tested first, so FreeType sees the bytes only after a complete read.
    if (r != HostUserFile::Ok ||
        FT_New_Memory_Face(s_ft, s_face_bytes.data(), (FT_Long)s_face_bytes.size(), 0, &s_face) != 0) {
        s_face = nullptr;
        // Assigning a new vector gives the memory back; clear() would keep the capacity.
        s_face_bytes = std::vector<uint8_t>();
        return nullptr;
    }
    if (!FT_HAS_COLOR(s_face)) {
        // The face goes before its bytes, because it reads from them until it is done.
        FT_Done_Face(s_face);
        s_face = nullptr;
        s_face_bytes = std::vector<uint8_t>();
        return nullptr;
    }
    // A bitmap font: choose its largest strike and scale down from it.
    if (s_face->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < s_face->num_fixed_sizes; ++i)
            if (s_face->available_sizes[i].height > s_face->available_sizes[best].height) best = i;
        FT_Select_Size(s_face, best);
    } else {
        // A scalable colour font has no strikes, so it gets a fixed 128 pixel size, which is
        // scaled like a strike.
        FT_Set_Pixel_Sizes(s_face, 0, 128);
    }
    return s_face;
}

// The pixels start at zero, and both scalers rely on that: they skip fully transparent pixels
// without writing them. On success the caller owns the buffer and returns it through
// ostrel_emoji_free.
bool alloc_bitmap(OstrelEmojiBitmap* out, int w, int h)
{
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
    out->rgba = static_cast<unsigned char*>(calloc((size_t)w * (size_t)h, 4));
    if (!out->rgba) return false;
    out->w = w;
    out->h = h;
    return true;
}

// Box-filters premultiplied BGRA (rows of `pitch` bytes) into straight RGBA.
void scale_bgra(const unsigned char* src, int sw, int sh, int pitch, OstrelEmojiBitmap* out)
{
    for (int y = 0; y < out->h; ++y) {
        // Source rows for output row y. Scaling 128 rows to 16, row 3 averages rows 24 to 31. When
        // enlarging, the range can come out empty, and the next line widens it to one row.
        int y0 = (int)((long long)y * sh / out->h), y1 = (int)((long long)(y + 1) * sh / out->h);
        if (y1 <= y0) y1 = y0 + 1;
        if (y1 > sh) y1 = sh;
        for (int x = 0; x < out->w; ++x) {
            int x0 = (int)((long long)x * sw / out->w), x1 = (int)((long long)(x + 1) * sw / out->w);
            if (x1 <= x0) x1 = x0 + 1;
            if (x1 > sw) x1 = sw;
            unsigned long long b = 0, g = 0, r = 0, a = 0, n = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) {
                    // Rows are stepped by pitch, since FreeType may pad them beyond sw * 4 bytes.
                    const unsigned char* p = src + (size_t)yy * (size_t)pitch + (size_t)xx * 4;
                    b += p[0];
                    g += p[1];
                    r += p[2];
                    a += p[3];
                    ++n;
                }
            unsigned char* o = out->rgba + ((size_t)y * (size_t)out->w + (size_t)x) * 4;
            // Leaves the pixel at the zeros from calloc and keeps alpha 0 out of the divisions
            // below.
            if (!n || !a) continue;
            // Alpha averages over all n pixels, while colour is divided by the alpha sum. One
            // opaque red pixel beside an empty one gives red 255 and alpha (255 + 1) / 2 = 128, so
            // the edge fades without darkening.
            const unsigned long long av = (a + n / 2) / n;
            // Back to straight alpha: colour sums over alpha sum.
            o[0] = (unsigned char)(r * 255 / a > 255 ? 255 : r * 255 / a);
            o[1] = (unsigned char)(g * 255 / a > 255 ? 255 : g * 255 / a);
            o[2] = (unsigned char)(b * 255 / a > 255 ? 255 : b * 255 / a);
            o[3] = (unsigned char)av;
        }
    }
}

// ---- the flag sheet -----------------------------------------------------------

unsigned char* s_sheet;
int s_sheet_w, s_sheet_h, s_cell_w, s_cell_h;
// One entry for each letter pair, at first * 26 + second: nonzero when that cell has a pixel that
// is not fully transparent.
unsigned char s_present[676];

int letter_index(char c)
{
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

// Draws one real emoji at 16 pixels, so "usable" covers the whole path from file to bitmap. It
// calls the FreeType renderer directly, because ostrel_emoji_render would come back here while
// s_probed is still 0.
void probe()
{
    if (s_probed) return;
    OstrelEmojiBitmap bm = {0, 0, nullptr};
    s_probed = ostrel_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &bm) ? 1 : -1;
    ostrel_emoji_free(&bm);
}

}  // namespace

int ostrel_emoji_scan(const char* utf8, size_t len, size_t pos, size_t* start, size_t* seq_len)
{
    if (!utf8 || !start || !seq_len) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
    // At each position it tries an element, then extends it across zero width joiners as long as
    // another element follows. Two people joined by U+200D are 4 + 3 + 4 = 11 bytes; a trailing
    // joiner is left out.
    while (pos < len) {
        size_t total = element(s, len, pos);
        if (total) {
            for (;;) {
                size_t n = 0;
                const uint32_t j = decode(s, len, pos + total, &n);
                if (!n || j != 0x200D) break;
                const size_t next = element(s, len, pos + total + n);
                if (!next) break;
                total += n + next;
            }
            *start = pos;
            *seq_len = total;
            return 1;
        }
        size_t n = 0;
        decode(s, len, pos, &n);
        // Steps over a whole code point, so the next try starts on a character boundary.
        pos += n ? n : 1;
    }
    return 0;
}

int ostrel_emoji_render(const char* utf8, size_t len, int px, OstrelEmojiBitmap* out)
{
    if (!utf8 || !len || px <= 0 || !out) return 0;
    // Cleared first, so after a failed render the caller can still pass the bitmap to
    // ostrel_emoji_free.
    memset(out, 0, sizeof *out);
    char a = 0, b = 0;
    // The sheet comes first, and a flag it holds needs no colour font. A pair it lacks goes on to
    // the font.
    if (ostrel_emoji_flags_code(utf8, len, &a, &b) && ostrel_emoji_flags_has(a, b))
        return ostrel_emoji_flags_render(a, b, px, out);
    probe();
    if (s_probed != 1) return 0;
    return ostrel_emoji_render_freetype(utf8, len, px, out);
}

// Frees the pixels but not the struct, which belongs to the caller. The cleared fields make a
// second call harmless.
void ostrel_emoji_free(OstrelEmojiBitmap* bm)
{
    if (!bm) return;
    free(bm->rgba);
    bm->rgba = nullptr;
    bm->w = bm->h = 0;
}

const char* ostrel_emoji_backend_name(void)
{
    probe();
    return s_probed == 1 ? "freetype" : "none";
}

int ostrel_emoji_backend_available(void)
{
    probe();
    return s_probed == 1;
}

int ostrel_emoji_render_freetype(const char* utf8, size_t len, int px, OstrelEmojiBitmap* out)
{
    if (!utf8 || !len || px <= 0 || !out) return 0;
    memset(out, 0, sizeof *out);
    FT_Face f = face();
    if (!f) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
    FT_UInt glyph = 0;
    // Takes the first code point the font has a glyph for, so a joined family shows its first
    // person. Selectors, joiners and the keycap mark are passed over because they are not pictures
    // themselves.
    for (size_t at = 0, n = 0; at < len && !glyph; at += n) {
        const uint32_t c = decode(s, len, at, &n);
        if (!n) break;
        if (c != 0xFE0F && c != 0x200D && c != 0x20E3) glyph = FT_Get_Char_Index(f, c);
    }
    if (!glyph || FT_Load_Glyph(f, glyph, FT_LOAD_COLOR) != 0) return 0;
    if (f->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) != 0) return 0;
    const FT_Bitmap& bm = f->glyph->bitmap;
    // Only colour bitmaps go on. A grey glyph has one byte per pixel, and scale_bgra reads four; a
    // positive pitch means the rows run from top to bottom.
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width < 1 || bm.rows < 1 || bm.pitch <= 0) return 0;
    // Keeps the proportions, rounded to nearest: a 136 by 128 strike at px 32 becomes (4352 + 64)
    // / 128 = 34 wide.
    const int w = (int)(((long long)bm.width * px + bm.rows / 2) / bm.rows);
    if (!alloc_bitmap(out, w < 1 ? 1 : w, px)) return 0;
    scale_bgra(bm.buffer, (int)bm.width, (int)bm.rows, bm.pitch, out);
    return 1;
}

// Says only that the font opened; ostrel_emoji_backend_name also asks for a successful test
// render.
const char* ostrel_emoji_freetype_name(void) { return face() ? "freetype" : "none"; }

void ostrel_emoji_set_font_path(const char* path)
{
    // The old face has to go before the bytes it reads from are released below.
    if (s_face) FT_Done_Face(s_face);
    s_face = nullptr;
    s_face_bytes = std::vector<uint8_t>();
    s_face_tried = false;
    s_probed = 0;
    s_font_path_set = path != nullptr;
    snprintf(s_font_path, sizeof s_font_path, "%s", path ? path : "");
}

int ostrel_emoji_flags_load(const char* png_path)
{
    int w = 0, h = 0;
    uint8_t* px = png_path ? launcher_image_load_rgba(png_path, &w, &h) : nullptr;
    if (!px) return 0;
    // The sheet is a 26 by 26 grid of equal cells, so both sides must divide by 26. A file that
    // fails here leaves the sheet already loaded in place.
    if (w < 26 || h < 26 || w % 26 || h % 26) {
        launcher_image_free(px);
        return 0;
    }
    free(s_sheet);
    s_sheet = static_cast<unsigned char*>(malloc((size_t)w * (size_t)h * 4));
    if (!s_sheet) {
        launcher_image_free(px);
        s_sheet_w = s_sheet_h = 0;
        return 0;
    }
    memcpy(s_sheet, px, (size_t)w * (size_t)h * 4);
    launcher_image_free(px);
    s_sheet_w = w;
    s_sheet_h = h;
    s_cell_w = w / 26;
    s_cell_h = h / 26;
    // Rows are first letters and columns second letters: D and E give cell 3 * 26 + 4 = 82, row 3,
    // column 4.
    for (int cell = 0; cell < 676; ++cell) {
        const int cx = (cell % 26) * s_cell_w, cy = (cell / 26) * s_cell_h;
        bool any = false;
        for (int y = 0; y < s_cell_h && !any; ++y)
            for (int x = 0; x < s_cell_w && !any; ++x)
                any = s_sheet[((size_t)(cy + y) * (size_t)w + (size_t)(cx + x)) * 4 + 3] != 0;
        s_present[cell] = any;
    }
    return 1;
}

int ostrel_emoji_flags_available(void) { return s_sheet != nullptr; }

// Letters match in either case. Anything else, or no loaded sheet, gives 0.
int ostrel_emoji_flags_has(char first, char second)
{
    const int a = letter_index(first), b = letter_index(second);
    return s_sheet && a >= 0 && b >= 0 && s_present[a * 26 + b];
}

int ostrel_emoji_flags_code(const char* utf8, size_t len, char* first, char* second)
{
    if (!utf8 || len != 8) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
    // Checks the UTF-8 bytes directly: indicators run from F0 9F 87 A6 for A to F0 9F 87 BF for Z,
    // so only the last byte varies.
    for (int i = 0; i < 2; ++i)
        if (s[4 * i] != 0xF0 || s[4 * i + 1] != 0x9F || s[4 * i + 2] != 0x87 || s[4 * i + 3] < 0xA6 ||
            s[4 * i + 3] > 0xBF)
            return 0;
    // 0xA6 is 166, and 166 - 101 = 65, 'A'; 0xBF gives 90, 'Z'.
    if (first) *first = (char)(s[3] - 101);
    if (second) *second = (char)(s[7] - 101);
    return 1;
}

int ostrel_emoji_flags_render(char first, char second, int px, OstrelEmojiBitmap* out)
{
    if (!out) return 0;
    memset(out, 0, sizeof *out);
    if (px <= 0 || !ostrel_emoji_flags_has(first, second)) return 0;
    const int a = letter_index(first), b = letter_index(second);
    const int w = (int)((double)s_cell_w * px / s_cell_h + 0.5);
    if (w <= 0 || !alloc_bitmap(out, w, px)) return 0;
    const int ox = b * s_cell_w, oy = a * s_cell_h;
    const double sx = (double)s_cell_w / w;
    for (int y = 0; y < px; ++y) {
        int y0 = (int)((long long)y * s_cell_h / px), y1 = (int)((long long)(y + 1) * s_cell_h / px);
        if (y1 <= y0) y1 = y0 + 1;
        if (y1 > s_cell_h) y1 = s_cell_h;
        for (int x = 0; x < w; ++x) {
            int x0 = (int)(x * sx), x1 = (int)((x + 1) * sx);
            if (x1 <= x0) x1 = x0 + 1;
            if (x1 > s_cell_w) x1 = s_cell_w;
            double r = 0, g = 0, bl = 0, u = 0;
            int n = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) {
                    const unsigned char* p = s_sheet + ((size_t)(oy + yy) * (size_t)s_sheet_w + (size_t)(ox + xx)) * 4;
                    // The sheet holds straight alpha, unlike the font's bitmaps, so each colour is
                    // weighted by its alpha first. Otherwise the hidden colour of transparent
                    // pixels would bleed into the edges.
                    const double k = p[3] / 255.0;
                    r += p[0] * k;
                    g += p[1] * k;
                    bl += p[2] * k;
                    u += k;
                    ++n;
                }
            unsigned char* o = out->rgba + ((size_t)y * (size_t)w + (size_t)x) * 4;
            if (u <= 0 || !n) continue;
            o[0] = (unsigned char)(r / u + 0.5);
            o[1] = (unsigned char)(g / u + 0.5);
            o[2] = (unsigned char)(bl / u + 0.5);
            o[3] = (unsigned char)(u / n * 255 + 0.5);
        }
    }
    return 1;
}
