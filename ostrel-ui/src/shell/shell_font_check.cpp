// Each check mirrors one read of stb_truetype 1.26 (ImGui 1.86's copy) with
// its own arithmetic, so what passes here is what it reads in bounds.
#include "shell_font_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Composites in real fonts nest two or three deep; stb_truetype recurses
// without a limit, so a cycle would never end.
constexpr int kMaxCompositeDepth = 16;

// Offsets count from the start of the file. They are held in 64 bits so that off + len cannot
// wrap. seen marks that a record with the tag was met, found that its offset was not 0.
struct Table {
    uint64_t off = 0, len = 0;
    bool seen = false, found = false;
};

// Borrows the caller's bytes through d and fills up in stages: directory sets the tables,
// fixed_tables the counts, glyph_ranges the two vectors. A stage may use only what an earlier one
// has set. glyph_start and glyph_end count from the start of glyf.
struct Font {
    const uint8_t* d = nullptr;
    size_t n = 0;
    Table cmap, head, hhea, hmtx, maxp, loca, glyf;
    uint32_t glyphs = 0, long_metrics = 0, loc_format = 0;
    std::vector<uint32_t> glyph_start, glyph_end;
};

// Returns false in every case, so a check can set its reason and fail in one return statement. The
// attribute has the compiler match the arguments to the format. Text beyond 199 characters is cut.
__attribute__((format(printf, 2, 3))) bool refuse(std::string& why, const char* fmt, ...)
{
    char buf[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    why = buf;
    return false;
}

// Font files are big-endian: bytes 12 34 (hex) read as 0x1234. Nothing is checked here, so the
// caller must already have shown that the bytes exist. Signed fields go through int16_t at the
// call, where 0xFFFF becomes -1.
uint32_t u16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t u32(const uint8_t* p) { return u16(p) << 16 | u16(p + 2); }

// Once this returns true, each of the seven tables lies wholly inside the file. Later checks
// therefore compare only with a table's own length.
bool directory(Font& f, std::string& why)
{
    if (f.n < 12) return refuse(why, "%zu bytes, too short for a font", f.n);
    const uint32_t version = u32(f.d);
    if (version == 0x74746366u) return refuse(why, "a font collection (ttcf), which the atlas does not read");
    if (version == 0x4F54544Fu || version == 0x74797031u)
        return refuse(why, "a font without TrueType outlines (CFF), which the atlas does not read");
    if (version != 0x00010000u && version != 0x74727565u) return refuse(why, "not a TrueType font");
    const uint32_t count = u16(f.d + 4);
    // The header takes 12 bytes and each record 16, so 10 tables need 172 bytes.
    if (12 + 16ull * count > f.n)
        return refuse(why, "its table directory of %u tables runs past the end of the file", count);
    struct {
        const char* tag;
        Table* t;
    } const wanted[] = {{"cmap", &f.cmap}, {"head", &f.head}, {"hhea", &f.hhea}, {"hmtx", &f.hmtx},
                        {"maxp", &f.maxp}, {"loca", &f.loca}, {"glyf", &f.glyf}};
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = f.d + 12 + 16 * i;
        // A record holds the tag at 0, a checksum at 4, the offset at 8 and the length at 12. The
        // checksum is not compared.
        const uint64_t off = u32(rec + 8), len = u32(rec + 12);
        // Applies to every record, also to tags that are not wanted. In 32 bits an offset of
        // 0xFFFFFFF0 with length 0x20 would wrap to 0x10 and pass; in 64 bits it stays past the
        // end.
        if (off + len > f.n)
            return refuse(why, "table %.4s (offset %llu, %llu bytes) runs past the end of the file (%zu bytes)",
                          (const char*)rec, (unsigned long long)off, (unsigned long long)len, f.n);
        // The first of a tag is the one read; at offset 0 it counts as
        // missing (for maxp, stb_truetype then takes 65535 glyphs).
        for (const auto& w : wanted)
            if (!w.t->seen && std::equal(w.tag, w.tag + 4, rec)) *w.t = Table{off, len, true, off != 0};
    }
    for (const auto& w : wanted)
        if (!w.t->found) return refuse(why, "no %s table", w.tag);
    return true;
}

// The least lengths cover the fields read below: hhea's metric count at 34 ends at byte 36, maxp's
// glyph count at 4 ends at byte 6, and head's loca format at 50 ends within its 54.
bool fixed_tables(Font& f, std::string& why)
{
    if (f.head.len < 54) return refuse(why, "head table of %llu bytes, under 54", (unsigned long long)f.head.len);
    if (f.hhea.len < 36) return refuse(why, "hhea table of %llu bytes, under 36", (unsigned long long)f.hhea.len);
    if (f.maxp.len < 6) return refuse(why, "maxp table of %llu bytes, under 6", (unsigned long long)f.maxp.len);
    f.glyphs = u16(f.d + f.maxp.off + 4);
    f.long_metrics = u16(f.d + f.hhea.off + 34);
    f.loc_format = u16(f.d + f.head.off + 50);
    // The atlas scales by the line's height: none would make it infinite.
    const int ascent = int16_t(u16(f.d + f.hhea.off + 4)), descent = int16_t(u16(f.d + f.hhea.off + 6));
    if (ascent <= descent) return refuse(why, "hhea ascent %d is not above its descent %d", ascent, descent);
    // Glyphs past the long records take their advance from the last long record, so there must be
    // at least one.
    if (f.long_metrics == 0) return refuse(why, "no horizontal metrics (hhea counts 0)");
    // A long record is 4 bytes, an advance and a side bearing. The bare bearings that may follow
    // are checked glyph by glyph in glyph_use.
    if (4ull * f.long_metrics > f.hmtx.len)
        return refuse(why, "hmtx table of %llu bytes holds fewer than its %u metrics", (unsigned long long)f.hmtx.len,
                      f.long_metrics);
    return true;
}

// The glyph offsets from loca, each within glyf.
bool glyph_ranges(Font& f, std::string& why)
{
    if (f.loc_format >= 2) return true;  // stb_truetype then reads no glyph
    const uint64_t entry = f.loc_format ? 4 : 2;
    // loca has one entry more than there are glyphs, because a glyph ends where the next one
    // starts. Three glyphs in the 2-byte form need 8 bytes.
    if ((f.glyphs + 1ull) * entry > f.loca.len)
        return refuse(why, "loca table of %llu bytes is short of its %u glyphs", (unsigned long long)f.loca.len,
                      f.glyphs);
    f.glyph_start.resize(f.glyphs);
    f.glyph_end.resize(f.glyphs);
    const uint8_t* loca = f.d + f.loca.off;
    for (uint32_t g = 0; g < f.glyphs; ++g) {
        // The 2-byte form stores half the offset, so an entry of 50 means byte 100. The 4-byte
        // form stores the offset itself.
        const uint64_t a = f.loc_format ? u32(loca + 4 * g) : 2ull * u16(loca + 2 * g);
        const uint64_t b = f.loc_format ? u32(loca + 4 * g + 4) : 2ull * u16(loca + 2 * g + 2);
        if (a > b || b > f.glyf.len) return refuse(why, "glyph %u lies outside the glyf table", g);
        // Equal offsets mean a glyph without an outline, such as a space. Any other needs the
        // 10-byte header: the contour count and the four box values. glyphs relies on this when it
        // reads the header unchecked.
        if (a != b && b - a < 10) return refuse(why, "glyph %u of %llu bytes, under its header", g,
                                                (unsigned long long)(b - a));
        f.glyph_start[g] = uint32_t(a);
        f.glyph_end[g] = uint32_t(b);
    }
    return true;
}

// A simple glyph: its flags and coordinates within its bytes, and the
// outline stb_truetype builds from them within the vertices it allocates.
bool simple_glyph(const uint8_t* p, uint64_t len, uint32_t g, int contours, std::string& why)
{
    // The end-point list follows the header with 2 bytes per contour, and the instruction length
    // follows the list. With 2 contours ins_at is 14.
    const uint64_t ends = 10, ins_at = ends + 2ull * contours;
    if (ins_at + 2 > len) return refuse(why, "glyph %u: its %d contours run past its bytes", g, contours);
    // The last contour's end point is the highest point index, so an end of 7 means 8 points. The
    // caller passes contours above 0, which keeps ins_at - 2 inside the list.
    const uint32_t points = 1 + u16(p + ins_at - 2);
    // This may land past the glyph's bytes when the instruction length is too large. There is at
    // least one point, so the first flag read below catches it.
    uint64_t at = ins_at + 2 + u16(p + ins_at);
    std::vector<uint8_t> flags(points);
    uint32_t repeat = 0;
    uint8_t fl = 0;
    for (uint32_t i = 0; i < points; ++i) {
        if (repeat == 0) {
            if (at >= len) return refuse(why, "glyph %u: its point flags run past its bytes", g);
            fl = p[at++];
            // Bit 8 says that the next byte counts further points with the same flag: a count of 3
            // makes this flag serve 4 points. A count that runs past the last point is simply left
            // over.
            if (fl & 8) {
                if (at >= len) return refuse(why, "glyph %u: its point flags run past its bytes", g);
                repeat = p[at++];
            }
        } else {
            --repeat;
        }
        flags[i] = fl;
    }
    uint64_t coords = 0;
    // For x, bit 2 means one byte, else bit 16 means no byte (same as before), else two bytes.
    // Bits 4 and 32 do the same for y. Flag 0x12 thus takes 1 byte for x and 2 for y.
    for (uint8_t v : flags) coords += ((v & 2) ? 1 : (v & 16) ? 0 : 2) + ((v & 4) ? 1 : (v & 32) ? 0 : 2);
    // The loop below consumes exactly this many bytes, so its reads need no checks of their own.
    if (at + coords > len) return refuse(why, "glyph %u: its coordinates run past its bytes", g);
    // The atlas draws into a bitmap of the box; an outline above it can
    // stop the program in the rasteriser's asserts.
    const int box[4] = {int16_t(u16(p + 2)), int16_t(u16(p + 4)), int16_t(u16(p + 6)), int16_t(u16(p + 8))};
    // All x values are stored before all y values, so at runs on from the first pass into the
    // second. box holds the minimum at axis and the maximum at axis + 2.
    for (int axis = 0; axis < 2; ++axis) {
        const uint8_t one_byte = axis ? 4 : 2, same_or_plus = axis ? 32 : 16;
        int v = 0;
        for (uint8_t fv : flags) {
            // A one-byte step carries its size only, and the other bit gives the sign. Without
            // one_byte, that same bit set means no movement, so v stays as it is.
            if (fv & one_byte) {
                const int d = p[at++];
                v += (fv & same_or_plus) ? d : -d;
            } else if (!(fv & same_or_plus)) {
                v += int16_t(u16(p + at));
                at += 2;
            }
            // stb_truetype keeps coordinates in 16 bits, so the wrapped value is the one to
            // compare: a sum of 40000 is stored as -25536.
            const int stored = int16_t(v);
            if (stored < box[axis] || stored > box[axis + 2])
                return refuse(why, "glyph %u: its outline leaves its box", g);
        }
    }
    // The conversion to vertices, counted as stb_truetype writes them.
    const uint64_t room = points + 2ull * contours;
    // A triangle of 3 on-curve points counts 1 for the move, 2 for the other points and 1 to
    // close: 4, with room for 3 + 2 = 5.
    uint64_t vertices = 0;
    uint32_t next_move = 0, j = 0;
    bool was_off = false, start_off = false;
    for (uint32_t i = 0; i < points; ++i) {
        if (next_move == i) {
            // Closes the previous contour. It takes two curves when the contour both started and
            // ended off the curve, otherwise a single vertex.
            if (i != 0) vertices += start_off ? (was_off ? 2 : 1) : 1;
            start_off = !(flags[i] & 1);
            // A contour that starts off the curve needs its next point to find a real start, hence
            // the check before flags[i + 1]. If that point is on the curve it becomes the start
            // and is skipped; if not, the start is the midpoint of the two.
            if (start_off) {
                if (i + 1 >= points) return refuse(why, "glyph %u: a contour starts off the curve on its last point", g);
                if (flags[i + 1] & 1) ++i;
            }
            ++vertices;
            was_off = false;
            // The end point of contour j must come from the list, not from the instruction bytes
            // behind it.
            if (ends + 2ull * j + 2 > ins_at) return refuse(why, "glyph %u: more contours start than it has", g);
            next_move = 1 + u16(p + ends + 2 * j);
            ++j;
        } else if (!(flags[i] & 1)) {
            // Two off-curve points in a row imply an on-curve point halfway, which completes a
            // curve. A single one only waits for the next point.
            vertices += was_off ? 1 : 0;
            was_off = true;
        } else {
            ++vertices;
            was_off = false;
        }
        if (vertices > room) return refuse(why, "glyph %u: its outline needs more vertices than it declares", g);
    }
    // No further start follows the last contour, so its closing vertices are counted here and held
    // to the same room.
    vertices += start_off ? (was_off ? 2 : 1) : 1;
    if (vertices > room) return refuse(why, "glyph %u: its outline needs more vertices than it declares", g);
    return true;
}

// A composite: its component records within its bytes, each placed by
// offsets (stb_truetype stops the program on matched points); the parts
// it names, to their depth.
bool composite_glyph(const uint8_t* p, uint64_t len, uint32_t g, std::vector<uint32_t>& parts, std::string& why)
{
    uint64_t at = 10;
    for (bool more = true; more;) {
        if (at + 4 > len) return refuse(why, "glyph %u: its components run past its bytes", g);
        const uint32_t flags = u16(p + at), part = u16(p + at + 2);
        at += 4;
        if (!(flags & 2)) return refuse(why, "glyph %u: a component placed by matched points", g);
        // Bit 1 makes the two offsets 2 bytes each instead of 1. The next line adds the scale: one
        // value, two values or a 2x2 matrix of 2-byte numbers. Flags 0x2B give 4 + 4 + 2 = 10
        // bytes, with another component to follow.
        at += (flags & 1) ? 4 : 2;
        at += (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
        if (at > len) return refuse(why, "glyph %u: its components run past its bytes", g);
        parts.push_back(part);
        // Each component moves at forward by at least 6 bytes, so the loop ends at the glyph's
        // length even if bit 32 is set every time.
        more = flags & 32;
    }
    return true;
}

// Works in two passes. The first checks each glyph's own bytes and collects the parts of
// composites; the second follows those parts, which may name glyphs that come later in the file.
bool glyphs(Font& f, std::string& why)
{
    if (f.loc_format >= 2) return true;
    std::vector<std::vector<uint32_t>> parts(f.glyphs);
    for (uint32_t g = 0; g < f.glyphs; ++g) {
        const uint64_t len = f.glyph_end[g] - f.glyph_start[g];
        if (len == 0) continue;
        const uint8_t* p = f.d + f.glyf.off + f.glyph_start[g];
        const int contours = int16_t(u16(p));
        // The atlas packs a rectangle of the box's size.
        if (int16_t(u16(p + 2)) > int16_t(u16(p + 6)) || int16_t(u16(p + 4)) > int16_t(u16(p + 8)))
            return refuse(why, "glyph %u: its box is upside down", g);
        if (contours > 0 && !simple_glyph(p, len, g, contours, why)) return false;
        if (contours == -1 && !composite_glyph(p, len, g, parts[g], why)) return false;
        if (contours < -1) return refuse(why, "glyph %u: %d contours", g, contours);
    }
    // Depth of every composite: 0 not yet known, -1 being walked.
    std::vector<int> depth(f.glyphs, 0);
    // A depth-first walk that remembers each result in depth, so shared parts are not walked
    // again. A simple glyph counts 1 and a composite of simple glyphs 2. Any result above
    // kMaxCompositeDepth means refusal.
    struct Walk {
        const std::vector<std::vector<uint32_t>>& parts;
        std::vector<int>& depth;
        uint32_t glyphs;
        int operator()(uint32_t g, int level)
        {
            if (g >= glyphs || parts[g].empty()) return 1;  // stb_truetype reads nothing further
            if (depth[g] > 0) return depth[g];
            // Meeting a -1 means that the glyph is among its own ancestors. If glyph 5 holds 6 and
            // 6 holds 5, the second visit to 5 returns 17 and the refusal passes up. The level
            // limit also bounds this function's own recursion.
            if (depth[g] < 0 || level > kMaxCompositeDepth) return kMaxCompositeDepth + 1;
            depth[g] = -1;
            int deepest = 0;
            for (uint32_t part : parts[g]) {
                const int d = (*this)(part, level + 1);
                deepest = d > deepest ? d : deepest;
                if (deepest > kMaxCompositeDepth) break;
            }
            depth[g] = deepest + 1;
            return depth[g];
        }
    } walk{parts, depth, f.glyphs};
    for (uint32_t g = 0; g < f.glyphs; ++g)
        if (walk(g, 0) > kMaxCompositeDepth)
            return refuse(why, "glyph %u: its components nest deeper than %d or hold the glyph itself", g,
                          kMaxCompositeDepth);
    return true;
}

// What the atlas does with a code point's glyph: its metrics from hmtx.
bool glyph_use(const Font& f, uint32_t cp, int64_t g, std::string& why)
{
    if (g == 0) return true;  // a code point without a glyph is skipped
    if (g < 0 || g > 0x7FFFFFFF) return refuse(why, "cmap maps U+%04X to glyph %lld", cp, (long long)g);
    // Glyphs below long_metrics have 4-byte records, later ones only a 2-byte bearing. With 100
    // long records, glyph 120 needs 400 + 40 + 2 = 442 bytes.
    const uint64_t need = uint64_t(g) < f.long_metrics ? 4ull * g + 4 : 4ull * f.long_metrics + 2 * (g - f.long_metrics) + 2;
    if (need > f.hmtx.len)
        return refuse(why, "cmap maps U+%04X to glyph %lld, past the hmtx table", cp, (long long)g);
    return true;
}

// Reads 16-bit values at file offsets between lo and hi. A read outside returns 0 and clears ok,
// which is never set again, so callers can make several reads and test ok once before they trust
// the values.
struct CmapReader {
    const Font& f;
    uint64_t lo, hi;
    bool ok = true;
    uint32_t operator()(uint64_t at)
    {
        if (at < lo || at + 2 > hi) {
            ok = false;
            return 0;
        }
        return u16(f.d + at);
    }
};

// Repeats stb_truetype's segment search for every 16-bit code point instead of judging the segment
// arrays, so a badly sorted table is refused only where a lookup really goes wrong. im is the
// subtable's offset in the file.
bool cmap_format4(const Font& f, uint32_t im, CmapReader& r, std::string& why)
{
    const uint32_t segs = r(im + 6) >> 1, range0 = r(im + 8) >> 1, selector = r(im + 10), shift = r(im + 12) >> 1;
    if (!r.ok) return refuse(why, "cmap subtable header runs past the cmap table");
    const uint32_t end_count = im + 14;
    for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
        uint32_t search = end_count;
        if (cp >= r(search + shift * 2)) search += shift * 2;
        // The search stands one entry before the candidates while it halves its range, since it
        // moves on only past segments that end below cp. The += 2 after the loop steps onto the
        // segment found.
        search -= 2;
        uint32_t range = range0;
        // Past 16 halvings the range is 0 and the search stays put.
        for (uint32_t k = 0; k < selector && k < 17; ++k) {
            range >>= 1;
            if (cp > r(search + range * 2)) search += range * 2;
        }
        search += 2;
        const uint32_t item = uint16_t((search - end_count) >> 1);
        const uint32_t end = r(end_count + 2 * item);
        const uint32_t start = r(im + 14 + segs * 2 + 2 + 2 * item);
        if (!r.ok) return refuse(why, "cmap lookup of U+%04X reads past the cmap table", cp);
        // stb_truetype asserts this before it reads the start.
        if (cp > end) return refuse(why, "cmap lookup of U+%04X ends in a segment below it", cp);
        // The code point falls in a gap between segments and has no glyph.
        if (cp < start) continue;
        // At 0 the glyph is cp plus the segment's delta, modulo 65536: 65 with delta -29 gives 36.
        // Otherwise the offset counts in bytes from this entry's own place, so offset 8 and the
        // fourth code point of the segment read 14 bytes further on.
        const uint32_t offset = r(im + 14 + segs * 6 + 2 + 2 * item);
        int64_t g;
        if (offset == 0)
            g = uint16_t(cp + int16_t(r(im + 14 + segs * 4 + 2 + 2 * item)));
        else
            g = r(uint64_t(offset) + (cp - start) * 2 + im + 14 + segs * 6 + 2 + 2 * item);
        if (!r.ok) return refuse(why, "cmap lookup of U+%04X reads past the cmap table", cp);
        if (!glyph_use(f, cp, g, why)) return false;
    }
    return true;
}

bool cmap_groups(const Font& f, uint32_t im, uint32_t format, std::string& why)
{
    const uint64_t hi = f.cmap.off + f.cmap.len;
    if (uint64_t(im) + 16 > hi) return refuse(why, "cmap subtable header runs past the cmap table");
    const uint32_t groups = u32(f.d + im + 12);
    // With all groups inside the table, the search below may read any record without a check, even
    // when the groups are out of order.
    if (uint64_t(im) + 16 + 12ull * groups > hi) return refuse(why, "cmap's %u groups run past the cmap table", groups);
    if (groups > 0x7FFFFFFFu) return refuse(why, "cmap holds %u groups", groups);
    for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
        int64_t low = 0, high = groups;
        int64_t g = 0;
        while (low < high) {
            const int64_t mid = low + ((high - low) >> 1);
            const uint8_t* rec = f.d + im + 16 + mid * 12;
            const uint32_t first = u32(rec), last = u32(rec + 4);
            if (cp < first) {
                high = mid;
            } else if (cp > last) {
                low = mid + 1;
            } else {
                const uint32_t start_glyph = u32(rec + 8);
                // Format 12 counts up within a group: first 0x30 with start glyph 20 maps 0x35 to
                // 25. Format 13 gives the whole group one glyph. Values above 0x7FFFFFFF turn
                // negative here and glyph_use refuses them.
                g = int32_t(format == 12 ? start_glyph + cp - first : start_glyph);
                break;
            }
        }
        if (!glyph_use(f, cp, g, why)) return false;
    }
    return true;
}

bool cmap(const Font& f, std::string& why)
{
    const uint64_t lo = f.cmap.off, hi = f.cmap.off + f.cmap.len;
    if (f.cmap.len < 4) return refuse(why, "cmap table of %llu bytes, under 4", (unsigned long long)f.cmap.len);
    const uint32_t count = u16(f.d + lo + 2);
    if (4 + 8ull * count > f.cmap.len) return refuse(why, "cmap's %u encodings run past the cmap table", count);
    // The last Unicode encoding is the one read.
    uint32_t im = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = f.d + lo + 4 + 8 * i;
        const uint32_t platform = u16(rec), encoding = u16(rec + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
            im = uint32_t(lo) + u32(rec + 4);
    }
    if (im == 0) return refuse(why, "no Unicode cmap encoding");
    // The 32-bit sum that gives im can wrap to a place before the table, which the first test
    // catches. The second leaves room for the format and length fields.
    if (im < lo || uint64_t(im) + 4 > hi) return refuse(why, "its Unicode cmap encoding lies outside the cmap table");
    const uint32_t format = u16(f.d + im);
    CmapReader r{f, lo, hi};
    if (format == 0) {
        const uint32_t bytes = u16(f.d + im + 2);
        // The length includes the 6-byte header, so 262 bytes hold 256 code points. Adding 6 to
        // cp, not subtracting it from bytes, avoids wrapping when the length is below 6.
        for (uint32_t cp = 0; cp + 6 < bytes; ++cp) {
            if (uint64_t(im) + 6 + cp + 1 > hi) return refuse(why, "cmap lookup of U+%04X reads past the cmap table", cp);
            if (!glyph_use(f, cp, f.d[im + 6 + cp], why)) return false;
        }
        return true;
    }
    if (format == 6) {
        const uint32_t first = r(im + 6), n = r(im + 8);
        if (!r.ok) return refuse(why, "cmap subtable header runs past the cmap table");
        // first + n can exceed 0xFFFF, but characters are 16-bit, so the atlas never looks
        // further.
        for (uint32_t cp = first; cp < first + n && cp <= 0xFFFF; ++cp) {
            const int64_t g = r(uint64_t(im) + 10 + (cp - first) * 2);
            if (!r.ok) return refuse(why, "cmap lookup of U+%04X reads past the cmap table", cp);
            if (!glyph_use(f, cp, g, why)) return false;
        }
        return true;
    }
    if (format == 4) return cmap_format4(f, im, r, why);
    if (format == 12 || format == 13) return cmap_groups(f, im, format, why);
    // stb_truetype stops the program on any other format.
    return refuse(why, "cmap format %u, which the atlas does not read", format);
}

}  // namespace

// The order matters, since each check reads through offsets and counts that the ones before it
// have proved. The first failure ends the chain and its reason stays in why. Null data counts as 0
// bytes and is refused as too short; on success why is left alone.
bool shell_font_check(const uint8_t* data, size_t size, std::string& why)
{
    Font f;
    f.d = data;
    f.n = data ? size : 0;
    return directory(f, why) && fixed_tables(f, why) && glyph_ranges(f, why) && glyphs(f, why) && cmap(f, why);
}
