// A font file checked before the atlas gets it. ImGui rasterises with its
// bundled stb_truetype, which trusts every offset and count in the file:
// a damaged font would have it read past the bytes, recurse for ever on a
// composite glyph that holds itself, or stop the program on one of its
// asserts. This walks what stb_truetype reads for the atlas (the table
// directory, head, hhea, maxp, hmtx, loca, every glyph record and each
// code point's lookup in the cmap subtable it picks) and refuses the file
// when any read would leave its table, or when the atlas would size from
// nonsense (a glyph box upside down, a simple glyph's outline outside its
// box, a line of no height). TrueType outlines only: CFF fonts and
// collections are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when the bytes are a font stb_truetype reads within bounds; else
// false with why set to one short reason.
bool shell_font_check(const uint8_t* data, size_t size, std::string& why);
