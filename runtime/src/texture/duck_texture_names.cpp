// Names and hashes of the named-replacement texture pack layout.
//
// A replacement's file name is its key: "texupload" or "texpage", the
// format ("P4", "P8", "C16", optionally prefixed "ST"), the 16-digit XXH3
// source hash, for indexed formats the palette hash, the source size in
// words x rows, the replaced region's offset and size in texels, and for
// indexed formats the palette range "P<min>-<max>". Fields are joined by
// "-"; an image extension is optional and everything from the first "."
// on is ignored once the last extension checks out. Formatting always
// prints upper-case hash digits, so names that differ only in digit case
// or extension share a stem.
//
// Every hash is XXH3-64 with seed 0 over 16-bit words written low byte
// first whatever the host's order, streamed through one 2,048-byte stack
// buffer so that nothing is allocated.
#include "texture/duck_texture_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// The state lives on the stack, which needs its full definition.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace {

using duck_pack::expansion;

constexpr size_t chunk_words = 1024;

// Words gather in the buffer across calls; the hash state is only set up
// once more than one buffer's worth arrives, so the many small rectangles
// of the draw path take one one-shot hash.
struct Stream {
    XXH3_state_t state;
    uint8_t bytes[chunk_words * 2];
    size_t fill;
    bool started;
};

void stream_reset(Stream& s)
{
    s.fill = 0;
    s.started = false;
}

void stream_words(Stream& s, const uint16_t* words, size_t count)
{
    while (count > 0) {
        if (s.fill == sizeof s.bytes) {
            if (!s.started)
                XXH3_64bits_reset(&s.state);
            s.started = true;
            XXH3_64bits_update(&s.state, s.bytes, s.fill);
            s.fill = 0;
        }
        const size_t room = (sizeof s.bytes - s.fill) / 2;
        const size_t n = count < room ? count : room;
        uint8_t* out = s.bytes + s.fill;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The words' own bytes are already in little-endian order.
        std::memcpy(out, words, n * 2);
#else
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
#endif
        s.fill += n * 2;
        words += n;
        count -= n;
    }
}

uint64_t stream_digest(Stream& s)
{
    if (!s.started)
        return XXH3_64bits(s.bytes, s.fill);
    XXH3_64bits_update(&s.state, s.bytes, s.fill);
    return XXH3_64bits_digest(&s.state);
}

bool image_extension(const char* ext)
{
    static const char* const known[] = {".png", ".jpg", ".jpeg", ".webp"};
    char lower[8];
    const size_t len = strlen(ext);
    if (len >= sizeof lower)
        return false;
    for (size_t i = 0; i <= len; ++i) {
        const char c = ext[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (const char* k : known)
        if (strcmp(lower, k) == 0)
            return true;
    return false;
}

// A whole field as an unsigned number: digits only, nothing around them,
// and a value within max.
bool number(const char* text, size_t len, int base, unsigned long long max, unsigned long long* out)
{
    if (len == 0 || len > 32)
        return false;
    char buf[33];
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(base == 16 && hex))
            return false;
        buf[i] = c;
    }
    buf[len] = '\0';
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(buf, &end, base);
    if (errno != 0 || end != buf + len || v > max)
        return false;
    *out = v;
    return true;
}

struct Field {
    const char* text;
    size_t len;
};

bool field_is(const Field& f, const char* s)
{
    return f.len == strlen(s) && memcmp(f.text, s, f.len) == 0;
}

bool u16_field(const Field& f, uint16_t* out)
{
    unsigned long long v = 0;
    if (!number(f.text, f.len, 10, 0xFFFF, &v))
        return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

// "<a>x<b>", both halves non-zero.
bool dimensions(const Field& f, uint16_t* a, uint16_t* b)
{
    const char* x = static_cast<const char*>(memchr(f.text, 'x', f.len));
    if (!x)
        return false;
    const Field left{f.text, static_cast<size_t>(x - f.text)};
    const Field right{x + 1, f.len - left.len - 1};
    return u16_field(left, a) && u16_field(right, b) && *a != 0 && *b != 0;
}

bool hash_field(const Field& f, uint64_t* out)
{
    unsigned long long v = 0;
    if (f.len != 16 || !number(f.text, f.len, 16, ~0ull, &v))
        return false;
    *out = v;
    return true;
}

bool valid_key(const DuckTextureKey& k)
{
    if (k.kind >= 2 || k.depth > 2 || k.semitransparent >= 2)
        return false;
    if (k.source_width_words < 1 || k.source_width_words > 1024 || k.source_height < 1 || k.source_height > 512)
        return false;
    if (k.width == 0 || k.height == 0)
        return false;
    const unsigned p = expansion(k.depth);
    if (k.offset_x % p != 0 || k.width % p != 0)
        return false;
    if (unsigned(k.offset_x) + k.width > p * k.source_width_words || unsigned(k.offset_y) + k.height > k.source_height)
        return false;
    if (k.kind == DUCK_TEXTURE_KIND_PAGE) {
        if (k.source_width_words != 256 / p || k.source_height != 256 || unsigned(k.offset_x) + k.width > 256 ||
            unsigned(k.offset_y) + k.height > 256)
            return false;
    }
    if (k.depth == DUCK_TEXTURE_DEPTH_C16)
        return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
    const unsigned full = k.depth == DUCK_TEXTURE_DEPTH_P4 ? 16 : 256;
    return k.palette_min <= k.palette_max && k.palette_max < full;
}

}  // namespace

extern "C" {

int duck_texture_valid_key(const DuckTextureKey* k)
{
    return k && valid_key(*k) ? 1 : 0;
}

int duck_texture_parse_name(const char* filename, DuckTextureKey* out)
{
    if (!filename || !out)
        return 0;
    const size_t total = strnlen(filename, DUCK_TEXTURE_NAME_MAX + 1);
    if (total > DUCK_TEXTURE_NAME_MAX || strchr(filename, '/') || strchr(filename, '\\'))
        return 0;
    size_t len = total;
    if (const char* last = strrchr(filename, '.')) {
        // A leading "." alone is no extension, as for a filesystem path.
        if (last == filename || !image_extension(last))
            return 0;
        len = static_cast<size_t>(strchr(filename, '.') - filename);
    }

    Field fields[11];
    size_t n = 0;
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i == len || filename[i] == '-') {
            if (n == 11)
                return 0;
            fields[n++] = Field{filename + start, i - start};
            start = i + 1;
        }
    }
    if (n != 7 && n != 10)
        return 0;

    DuckTextureKey k{};
    if (field_is(fields[0], "texupload"))
        k.kind = DUCK_TEXTURE_KIND_UPLOAD;
    else if (field_is(fields[0], "texpage"))
        k.kind = DUCK_TEXTURE_KIND_PAGE;
    else
        return 0;

    Field format = fields[1];
    if (format.len > 2 && memcmp(format.text, "ST", 2) == 0) {
        k.semitransparent = 1;
        format.text += 2;
        format.len -= 2;
    }
    if (field_is(format, "P4"))
        k.depth = DUCK_TEXTURE_DEPTH_P4;
    else if (field_is(format, "P8"))
        k.depth = DUCK_TEXTURE_DEPTH_P8;
    else if (field_is(format, "C16"))
        k.depth = DUCK_TEXTURE_DEPTH_C16;
    else
        return 0;

    if (!hash_field(fields[2], &k.source_hash))
        return 0;
    const bool indexed = k.depth != DUCK_TEXTURE_DEPTH_C16;
    size_t f = 3;
    if (indexed) {
        if (n != 10 || !hash_field(fields[3], &k.palette_hash))
            return 0;
        f = 4;
    } else if (n != 7) {
        return 0;
    }
    if (!dimensions(fields[f], &k.source_width_words, &k.source_height) || !u16_field(fields[f + 1], &k.offset_x) ||
        !u16_field(fields[f + 2], &k.offset_y) || !dimensions(fields[f + 3], &k.width, &k.height))
        return 0;
    if (indexed) {
        const Field& lo = fields[f + 4];
        unsigned long long pmin = 0, pmax = 0;
        if (lo.len < 1 || lo.text[0] != 'P' || !number(lo.text + 1, lo.len - 1, 10, 255, &pmin) ||
            !number(fields[f + 5].text, fields[f + 5].len, 10, 255, &pmax))
            return 0;
        k.palette_min = static_cast<uint8_t>(pmin);
        k.palette_max = static_cast<uint8_t>(pmax);
    }
    if (!valid_key(k))
        return 0;
    *out = k;
    return 1;
}

int duck_texture_format_name(const DuckTextureKey* k, char* out, size_t capacity)
{
    if (!k || !out || capacity == 0 || !valid_key(*k))
        return 0;
    static const char* const kinds[] = {"texupload", "texpage"};
    static const char* const depths[] = {"P4", "P8", "C16"};
    const char* st = k->semitransparent ? "ST" : "";
    int len = 0;
    if (k->depth != DUCK_TEXTURE_DEPTH_C16) {
        len = snprintf(out, capacity, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kinds[k->kind], st,
                       depths[k->depth], static_cast<unsigned long long>(k->source_hash),
                       static_cast<unsigned long long>(k->palette_hash), unsigned(k->source_width_words),
                       unsigned(k->source_height), unsigned(k->offset_x), unsigned(k->offset_y), unsigned(k->width),
                       unsigned(k->height), unsigned(k->palette_min), unsigned(k->palette_max));
    } else {
        len = snprintf(out, capacity, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kinds[k->kind], st, depths[k->depth],
                       static_cast<unsigned long long>(k->source_hash), unsigned(k->source_width_words),
                       unsigned(k->source_height), unsigned(k->offset_x), unsigned(k->offset_y), unsigned(k->width),
                       unsigned(k->height));
    }
    if (len < 0 || static_cast<size_t>(len) >= capacity) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

uint64_t duck_texture_hash_words_le(const uint16_t* words, size_t count)
{
    if (count > DUCK_TEXTURE_VRAM_WORDS || (!words && count != 0))
        return 0;
    Stream s;
    stream_reset(s);
    stream_words(s, words, count);
    return stream_digest(s);
}

uint64_t duck_texture_snapshot_hash(const uint16_t* words, size_t count, unsigned stride, unsigned x, unsigned y,
                                    unsigned width, unsigned height)
{
    if (!words || width == 0 || height == 0 || width > stride || x > stride - width)
        return 0;
    // One past the last word read.
    const unsigned long long end = ((unsigned long long)y + height - 1) * stride + x + width;
    if (end > count)
        return 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A rectangle that fits one buffer, as the draw path's mostly do: its
    // rows gathered and hashed at once, which is what the stream would do
    // with them.
    if ((size_t)width * height <= chunk_words) {
        uint16_t gathered[chunk_words];
        for (unsigned row = 0; row < height; ++row)
            std::memcpy(gathered + (size_t)row * width, words + (size_t)(y + row) * stride + x, (size_t)width * 2);
        return XXH3_64bits(gathered, (size_t)width * height * 2);
    }
#endif
    Stream s;
    stream_reset(s);
    for (unsigned row = 0; row < height; ++row)
        stream_words(s, words + (size_t)(y + row) * stride + x, width);
    return stream_digest(s);
}

uint64_t duck_texture_hash_rect(const uint16_t* vram, size_t count, uint16_t x, uint16_t y, uint16_t width,
                                uint16_t height)
{
    const duck_pack::Rect r{x, y, width, height};
    if (!vram || count < DUCK_TEXTURE_VRAM_WORDS || !duck_pack::valid_rect(r))
        return 0;
    return duck_texture_snapshot_hash(vram, DUCK_TEXTURE_VRAM_WORDS, 1024, x, y, width, height);
}

int duck_texture_palette_hash(const uint16_t* vram, size_t count, unsigned depth, unsigned clut_x, unsigned clut_y,
                              unsigned first, unsigned last, uint64_t* out)
{
    if (!out || depth > 2)
        return 0;
    if (depth == DUCK_TEXTURE_DEPTH_C16) {
        *out = 0;
        return 1;
    }
    if (!vram || count < DUCK_TEXTURE_VRAM_WORDS)
        return 0;
    const unsigned full = depth == DUCK_TEXTURE_DEPTH_P4 ? 16 : 256;
    if (first > last || last >= full || clut_x >= 1024 || clut_x % 16 != 0 || clut_y >= 512)
        return 0;
    unsigned n = last - first + 1;
    if (first == 0 && last == full - 1) {
        if (n > 1024 - clut_x)
            n = 1024 - clut_x;
    } else if (clut_x + last >= 1024) {
        return 0;
    }
    // From entry 0, not entry first: names are written by this rule.
    *out = duck_texture_hash_words_le(vram + (size_t)clut_y * 1024 + clut_x, n);
    return 1;
}

}  // extern "C"
