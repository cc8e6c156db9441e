#pragma once
// Names and hashes of the named-replacement texture pack layout: the key a
// replacement's file name decodes to, the name parser and formatter, and
// the XXH3-64 hashes that names carry (VRAM words, VRAM rectangles, source
// snapshots and palettes). Pure functions, no pack state.
#include <cstddef>
#include <cstdint>

// Colour depth codes shared by keys, sources and draw queries.
enum DuckTextureDepth {
    DUCK_TEXTURE_DEPTH_P4 = 0,
    DUCK_TEXTURE_DEPTH_P8 = 1,
    DUCK_TEXTURE_DEPTH_C16 = 2,
};

enum DuckTextureKind {
    DUCK_TEXTURE_KIND_UPLOAD = 0,  // "texupload"
    DUCK_TEXTURE_KIND_PAGE = 1,    // "texpage"
};

// Longest whole name, extension included.
constexpr size_t DUCK_TEXTURE_NAME_MAX = 192;
// Words in the whole of VRAM.
constexpr size_t DUCK_TEXTURE_VRAM_WORDS = 1024 * 512;

struct DuckTextureKey {
    uint64_t source_hash;
    uint64_t palette_hash;        // 0 for 16-bit keys
    uint16_t source_width_words;  // 1..1024
    uint16_t source_height;       // 1..512
    uint16_t offset_x;            // texels
    uint16_t offset_y;            // rows
    uint16_t width;               // texels
    uint16_t height;              // rows
    uint8_t kind;                 // DuckTextureKind
    uint8_t depth;                // DuckTextureDepth
    uint8_t semitransparent;
    uint8_t palette_min;
    uint8_t palette_max;
};

namespace duck_pack {

// A VRAM rectangle in words and rows unless said otherwise.
struct Rect {
    unsigned int x;
    unsigned int y;
    unsigned int width;
    unsigned int height;
};

inline bool valid_rect(const Rect& r)
{
    return r.width != 0 && r.height != 0 && r.x + r.width <= 1024 && r.y + r.height <= 512;
}

// Texels held by one VRAM word at a depth code.
inline unsigned expansion(unsigned depth)
{
    return depth == 0 ? 4u : depth == 1 ? 2u : 1u;
}

}  // namespace duck_pack

extern "C" {

// 1 and *out set when filename (no folders, extension optional) is a valid
// replacement name; 0 with *out untouched otherwise.
int duck_texture_parse_name(const char* filename, DuckTextureKey* out);
// 1 when k is valid and its name without extension fits in capacity.
int duck_texture_format_name(const DuckTextureKey* k, char* out, size_t capacity);
// 1 when every field of k is consistent (the rules the parser enforces).
int duck_texture_valid_key(const DuckTextureKey* k);

// XXH3-64 (seed 0) of 16-bit words stored little-endian; 0 for bad
// arguments, the empty-input hash for count 0.
uint64_t duck_texture_hash_words_le(const uint16_t* words, size_t count);
// XXH3-64 of a VRAM rectangle row by row; vram must hold the whole VRAM.
uint64_t duck_texture_hash_rect(const uint16_t* vram, size_t count, uint16_t x, uint16_t y, uint16_t width,
                                uint16_t height);
// XXH3-64 of a rectangle of a snapshot whose rows lie stride words apart;
// 0 when the rectangle leaves the count words.
uint64_t duck_texture_snapshot_hash(const uint16_t* words, size_t count, unsigned stride, unsigned x, unsigned y,
                                    unsigned width, unsigned height);
// The palette hash of the range first..last of the CLUT at clut_x, clut_y.
// The hashed words start at the CLUT's entry 0 (a range 3..7 hashes entries
// 0 to 4), the rule by which replacement names are written. 1 with *out set
// (0 for depth 2) when the range and CLUT are valid, else 0.
int duck_texture_palette_hash(const uint16_t* vram, size_t count, unsigned depth, unsigned clut_x, unsigned clut_y,
                              unsigned first, unsigned last, uint64_t* out);

}  // extern "C"
