// The native-text catalog, its encoder and font composer (see
// native_text.h).
#include "native_text.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

namespace TarnwheelV4 {

// Checks and stores translated messages, turns them into 16-bit glyph words, and builds accented
// glyph cells in a 4-bit atlas. The strict UTF-8 decoder comes first because both the catalog
// load, which uses it only as a check, and the encoder, which consumes its code points, depend on
// it. Each operation clears error on entry, works in local buffers and hands over its result as
// the last step, so a refused input leaves no partial result. The only lasting state is the
// catalog's entry map; the glyph map and atlas belong to the caller.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string& error)
{
    error.clear();
    out.clear();
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t c = (uint8_t)text[i];
        size_t more;
        uint32_t cp, min;
        // The ranges refuse NUL, stray continuation bytes, C0 and C1 (which could only start
        // overlong forms) and leads above F4. min is the smallest code point that needs this
        // length.
        if (c >= 0x01 && c <= 0x7F) more = 0, cp = c, min = 0;
        else if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1Fu, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0Fu, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07u, min = 0x10000;
        else {
            out.clear();
            error = "Invalid UTF-8 text";
            return false;
        }
        // i < n holds here, so the unsigned subtraction cannot wrap.
        if (n - i - 1 < more) {
            out.clear();
            error = "Truncated UTF-8 text";
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            const uint8_t t = (uint8_t)text[i + k];
            if (t < 0x80 || t > 0xBF) {
                out.clear();
                error = "Invalid UTF-8 continuation";
                return false;
            }
            // Each continuation byte adds six bits: E3 81 82 goes 0x3, 0xC1, 0x3042.
            cp = cp << 6 | (t & 0x3Fu);
        }
        // min catches the overlong forms the lead byte lets through, such as E0 80 80, which
        // decodes to 0.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.clear();
            error = "Invalid Unicode scalar";
            return false;
        }
        out.push_back(cp);
        i += more + 1;
    }
    return true;
}

namespace {

constexpr size_t kCatalogMaxBytes = 8u << 20;
constexpr size_t kIdMaxBytes = 160;
constexpr size_t kMaxWords = 32768;

// Gives an empty string for a member that is absent or not a string, so callers that must tell
// these from a real empty string need their own check.
std::string member_string(const nlohmann::json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_lower_hex64(const std::string& s)
{
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// Entries gather in a local map and replace entries_ only after the last one passes, so one bad
// entry rejects the whole catalog.
bool NativeTextCatalog::load(const std::string& source, const std::string& language, std::string& error)
{
    error.clear();
    entries_.clear();
    if (source.size() > kCatalogMaxBytes) {
        error = "Translation catalog exceeds 8 MiB";
        return false;
    }
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(source);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    bool schema_ok = false;
    if (root.is_object()) {
        const auto schema = root.find("schema");
        // The integer value of the number: 1.5 counts as 1.
        if (schema != root.end() && schema->is_number()) {
            const double v = schema->get<double>();
            schema_ok = v >= 1.0 && v < 2.0;
        }
    }
    const std::string catalog_language = root.is_object() ? member_string(root, "language") : std::string();
    // The order matters: schema_ok is true only for an object, so the member lookups on root are
    // not reached for another JSON type.
    if (!schema_ok || catalog_language.empty() || (!language.empty() && language != catalog_language) ||
        !root.contains("entries") || !root["entries"].is_array()) {
        error = "Expected native-text schema 1 and the selected language";
        return false;
    }
    std::map<std::string, NativeTextEntry> collected;
    std::vector<uint32_t> scratch;
    for (const auto& e : root["entries"]) {
        NativeTextEntry entry;
        const bool is_object = e.is_object();
        if (is_object) {
            entry.id = member_string(e, "id");
            entry.original = member_string(e, "original");
            entry.translation = member_string(e, "translation");
            entry.source_sha256 = member_string(e, "source_sha256");
        }
        // An empty translation is allowed but a missing or non-string one is not; member_string
        // returns the same for both, so the type is tested here.
        const bool translation_is_string = is_object && e.contains("translation") && e["translation"].is_string();
        if (!is_object || entry.id.empty() || entry.id.size() > kIdMaxBytes || entry.original.empty() ||
            !translation_is_string || collected.count(entry.id)) {
            error = "Invalid or duplicate translation ID: " + entry.id;
            return false;
        }
        if (!is_lower_hex64(entry.source_sha256)) {
            error = "Missing source SHA-256: " + entry.id;
            return false;
        }
        std::string why;
        // The decoded code points are thrown away. This still matters after JSON parsing, since an
        // escaped U+0000 is valid JSON but is refused here.
        if (!native_text_utf8(entry.original, scratch, why) || !native_text_utf8(entry.translation, scratch, why)) {
            error = entry.id + ": " + why;
            return false;
        }
        // The key is copied before the entry is moved from.
        const std::string id = entry.id;
        collected.emplace(id, std::move(entry));
    }
    entries_ = std::move(collected);
    return true;
}

// The pointer refers into the map and lasts until the next load, which clears the entries even if
// it then fails.
const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const
{
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

// A break is not a word of its own: it is a flag set on the last glyph before it. With 5 columns,
// "AB CD EF" puts "AB CD" on the first line, flags D, drops the second space and starts a new line
// with E.
bool native_text_encode(const std::string& text, const NativeGlyphMap& glyphs, const NativeTextLayout& l,
                        std::vector<uint16_t>& words, std::string& error)
{
    error.clear();
    words.clear();
    if (l.columns < 1 || l.columns > 1024 || l.rows < 1 || l.rows > 128) {
        error = "Invalid native text layout";
        return false;
    }
    std::vector<uint32_t> cps;
    if (!native_text_utf8(text, cps, error)) return false;
    if (cps.empty()) {
        error = "Empty translated message";
        return false;
    }
    std::vector<uint16_t> out;
    uint32_t column = 0, row = 0;
    // Fails on an empty line, since there is no glyph on it to carry the flag. On the last row a
    // line break becomes a page break: with 2 rows, the first break sets line_end and the second
    // page_end.
    auto line_break = [&](bool page) {
        if (out.empty() || column == 0) return false;
        if (page || row + 1 >= l.rows) {
            out.back() |= l.page_end;
            row = 0;
        } else {
            out.back() |= l.line_end;
            ++row;
        }
        column = 0;
        return true;
    };
    auto emit = [&](uint16_t g) {
        out.push_back((uint16_t)(g | l.style | l.progressive));
        ++column;
        // Tested after the push, so 32768 words pass and one more fails.
        if (out.size() > kMaxWords) {
            error = "Translated message exceeds native buffer limit";
            return false;
        }
        return true;
    };
    for (size_t i = 0; i < cps.size(); ++i) {
        const uint32_t c = cps[i];
        if (c == 0x0A || c == 0x0C) {
            if (!line_break(c == 0x0C)) {
                error = "Empty translated line/page";
                return false;
            }
        } else if (c == 0x20) {
            // n is the length of the word after this space, up to the next space, line or page
            // break.
            size_t n = 0;
            while (i + 1 + n < cps.size() && cps[i + 1 + n] != 0x20 && cps[i + 1 + n] != 0x0A &&
                   cps[i + 1 + n] != 0x0C)
                ++n;
            if (n > l.columns) {
                error = "A translated word exceeds the native line width";
                return false;
            }
            // Spaces at the start of a line are dropped.
            if (column == 0) continue;
            // The space and the whole next word must fit; otherwise the break takes the place of
            // the space.
            if (column + 1 + n > l.columns) {
                line_break(false);  // cannot fail: the column is past 0
                continue;
            }
            if (!emit(l.space)) return false;
        } else {
            // Catches an overlong word that no space precedes, such as the first of the text or of
            // a line.
            if (column >= l.columns) {
                error = "A translated word exceeds the native line width";
                return false;
            }
            const auto g = glyphs.find(c);
            if (g == glyphs.end()) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", (unsigned)c);
                error = std::string("Unsupported native glyph ") + code;
                return false;
            }
            if (!emit(g->second)) return false;
        }
    }
    if (out.empty() || column == 0) {
        error = "Translation ends with an empty line/page";
        return false;
    }
    out.back() |= (uint16_t)(l.text_end | l.page_end);
    words = std::move(out);
    return true;
}

bool native_font_compose(NativeFontAtlas& a, uint16_t base, uint16_t dest, NativeGlyphMark mark, std::string& error,
                         uint32_t omit_top_rows)
{
    error.clear();
    const uint32_t cw = a.cell_width, ch = a.cell_height;
    // The zero tests come before the modulo operations that divide by these values. An even width
    // makes each pixel row start on a byte boundary.
    if (!a.width || !a.height || !cw || !ch || a.width % cw || a.height % ch || a.width % 2 || cw > 64 || ch > 64 ||
        a.packed.size() != (uint64_t)a.width * a.height / 2) {
        error = "Invalid native font atlas";
        return false;
    }
    const uint32_t cols = a.width / cw;
    const uint64_t cells = (uint64_t)cols * (a.height / ch);
    if (base >= cells || dest >= cells || base == dest || omit_top_rows >= ch) {
        error = "Glyph cell outside native atlas";
        return false;
    }
    auto pixel_index = [&](uint32_t cell, uint32_t x, uint32_t y) {
        // Cells count left to right, then down. With 16 cells of 8x16 per row, cell 17 starts at x
        // 8, y 16, which is pixel 16 * 128 + 8 = 2056.
        return (uint64_t)(y + cell / cols * ch) * a.width + (uint64_t)(cell % cols) * cw + x;
    };
    auto get = [&](uint32_t cell, uint32_t x, uint32_t y) {
        const uint64_t p = pixel_index(cell, x, y);
        return (uint8_t)(a.packed[p / 2] >> (4 * (p % 2)) & 15);
    };
    std::vector<uint8_t> work(cw * ch);
    uint32_t counts[16] = {};
    int top = -1, bottom = -1;
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            // Any non-blank pixel in dest refuses the call, so an existing glyph is not
            // overwritten.
            if (get(dest, x, y)) {
                error = "Destination glyph cell is occupied";
                return false;
            }
            const uint8_t v = get(base, x, y);
            work[y * cw + x] = v;
            if (v) {
                ++counts[v];
                if (top < 0) top = (int)y;
                bottom = (int)y;
            }
        }
    // top and bottom are found again for the remaining rows, as the mark is placed from them.
    // counts still covers the full base glyph.
    if (omit_top_rows) {
        std::fill(work.begin(), work.begin() + omit_top_rows * cw, 0);
        top = bottom = -1;
        for (uint32_t y = omit_top_rows; y < ch; ++y)
            for (uint32_t x = 0; x < cw; ++x)
                if (work[y * cw + x]) {
                    if (top < 0) top = (int)y;
                    bottom = (int)y;
                }
    }
    if (top < 0) {
        error = "Source font glyph is blank";
        return false;
    }
    // The mark takes the glyph's most frequent non-blank colour; on a tie the lower value wins.
    uint8_t ink = 1;
    for (uint8_t c = 2; c < 16; ++c)
        if (counts[c] > counts[ink]) ink = c;
    // Marks reach from mx - 2 to mx + 3, which stays inside the cell from a width of 8 up: there
    // mx is 4 and the last column 7.
    const int mx = (int)(cw / 2);
    auto put = [&](int x, int y) { work[(uint32_t)y * cw + (uint32_t)x] = ink; };
    if (mark == NativeGlyphMark::Inverted) {
        // Reversing the whole buffer turns the cell by 180 degrees: in an 8x16 cell, pixel (1, 2)
        // moves to (6, 13).
        std::reverse(work.begin(), work.end());
    } else if (mark == NativeGlyphMark::Cedilla) {
        if (cw < 8 || ch < 12 || (uint32_t)bottom + 3 >= ch) {
            error = "No native-font room for cedilla";
            return false;
        }
        put(mx, bottom + 1), put(mx + 1, bottom + 2), put(mx, bottom + 3), put(mx - 1, bottom + 3);
    } else {
        if (cw < 8 || ch < 12) {
            error = "Native cell too small for an accent";
            return false;
        }
        // An accent needs three rows above the glyph: two for the mark and one blank. A glyph with
        // top 1 moves down by 2, and is refused if its lowest row would leave the cell.
        const int shift = top < 3 ? 3 - top : 0;
        if ((uint32_t)(bottom + shift) >= ch) {
            error = "No native-font headroom for accent";
            return false;
        }
        if (shift) {
            // Source and target rows overlap, so the shift reads from a copy.
            const std::vector<uint8_t> copy = work;
            std::fill(work.begin(), work.end(), 0);
            for (uint32_t y = 0; y + shift < ch; ++y)
                std::copy_n(copy.begin() + y * cw, cw, work.begin() + (y + shift) * cw);
            top += shift;
        }
        const int py = top < 3 ? 0 : top - 3;
        switch (mark) {
        case NativeGlyphMark::Acute:
            put(mx, py), put(mx + 1, py), put(mx - 1, py + 1), put(mx, py + 1);
            break;
        case NativeGlyphMark::Tilde:
            put(mx - 2, py + 1), put(mx - 1, py), put(mx, py), put(mx + 1, py + 1), put(mx + 2, py + 1),
                put(mx + 3, py);
            break;
        case NativeGlyphMark::Grave:
            put(mx - 2, py), put(mx - 1, py), put(mx - 1, py + 1), put(mx, py + 1);
            break;
        case NativeGlyphMark::Circumflex:
            put(mx, py), put(mx + 1, py), put(mx - 1, py + 1), put(mx + 2, py + 1);
            break;
        default:  // Diaeresis, and any value outside the enumeration
            put(mx - 2, py), put(mx - 1, py), put(mx + 2, py), put(mx + 3, py);
            break;
        }
    }
    // The first write to the atlas, after every check has passed.
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            const uint64_t p = pixel_index(dest, x, y);
            const unsigned shift = 4 * (p % 2);
            // Replaces one nibble and keeps the other, which may belong to a neighbouring cell
            // when the cell width is odd.
            a.packed[p / 2] = (uint8_t)((a.packed[p / 2] & ~(15u << shift)) | (unsigned)work[y * cw + x] << shift);
        }
    return true;
}

}  // namespace TarnwheelV4
