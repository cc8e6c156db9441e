#pragma once
// The game's own message format: a JSON catalog of translated messages by
// message ID, an encoder that lays translated UTF-8 text out into the
// game's 16-bit glyph words, and a composer that draws accented letters
// into the game's 4-bit font atlas from a base letter. Complete, but not
// called by the running game yet.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TarnwheelV4 {

struct NativeTextEntry {
    std::string id;
    std::string original;     // UTF-8
    std::string translation;  // UTF-8, may be empty
    std::string source_sha256;  // 64 lower-case hex digits; form checked only
};

class NativeTextCatalog {
public:
    // Reads a catalog text ("schema" 1, "language", "entries"). language
    // empty accepts any; otherwise it must equal the catalog's. On failure
    // the catalog is left empty and error holds the reason.
    bool load(const std::string& source, const std::string& language, std::string& error);
    const NativeTextEntry* find(const std::string& id) const;

private:
    std::map<std::string, NativeTextEntry> entries_;
};

// The shape of a native text box and the bits of its glyph words.
struct NativeTextLayout {
    uint32_t columns = 0;  // glyphs per line, 1..1024
    uint32_t rows = 0;     // lines per page, 1..128
    uint16_t space = 0;
    uint16_t line_end = 0;
    uint16_t page_end = 0;
    uint16_t text_end = 0;
    uint16_t style = 0;
    uint16_t progressive = 0;
};

using NativeGlyphMap = std::map<uint32_t, uint16_t>;

// 4 bits per pixel, two pixels per byte (even pixel in the low nibble),
// row by row over the whole atlas; 0 is blank.
struct NativeFontAtlas {
    uint32_t width = 0, height = 0;
    uint32_t cell_width = 0, cell_height = 0;
    std::vector<uint8_t> packed;
};

enum class NativeGlyphMark : uint32_t {
    Acute = 0,
    Tilde = 1,
    Diaeresis = 2,
    Inverted = 3,
    Grave = 4,
    Circumflex = 5,
    Cedilla = 6,
};

// Strict decoding into code points: no NUL, no overlong forms, no
// surrogates, nothing above U+10FFFF. False with one of "Invalid UTF-8
// text", "Truncated UTF-8 text", "Invalid UTF-8 continuation", "Invalid
// Unicode scalar" in error.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string& error);

// Lays text out into glyph words: words wrap at spaces, U+000A ends a
// line, U+000C a page. words receives the result only on success.
bool native_text_encode(const std::string& text, const NativeGlyphMap& glyphs, const NativeTextLayout& l,
                        std::vector<uint16_t>& words, std::string& error);

// Draws base with the mark into the blank cell dest. omit_top_rows clears
// that many rows of the base first (a dot or accent it already has). The
// atlas is unchanged on failure.
bool native_font_compose(NativeFontAtlas& a, uint16_t base, uint16_t dest, NativeGlyphMark mark, std::string& error,
                         uint32_t omit_top_rows = 0);

}  // namespace TarnwheelV4
