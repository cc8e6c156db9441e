// Replacement names of the named layout: parse and format back byte for
// byte, the refusals, and the hash argument rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "texture/duck_texture_names.h"

namespace {

// Checks how texture names turn into keys and back, and how runs of 16-bit words are hashed.
// Several name tests go through stem_of, which parses into a zeroed key, formats that key again
// and folds a refusal of either step into "invalid", so one comparison covers both directions.
// Tests that need the return value or the key itself call the two functions directly. The hash
// tests use duck_texture_hash_words_le as the yardstick for rectangle, snapshot and palette
// hashes.
std::string stem_of(const char* name)
{
    DuckTextureKey k{};
    char out[DUCK_TEXTURE_NAME_MAX];
    if (!duck_texture_parse_name(name, &k) || !duck_texture_format_name(&k, out, sizeof out))
        return "invalid";
    return out;
}

// Names that parse and format back exactly as written.
TEST(DuckTextureNames, RoundTripsByteForByte)
{
    // The first size counts 16-bit words; the offset and the last size count texels. A word holds
    // four 4-bit or two 8-bit texels, so 1024x512 words make the 2048x512 texels of the third
    // name. Some names end exactly on the edge: 254+2 = 256 = 128 words times two, 1023+1 = 1024,
    // 17+239 = 256.
    const char* names[] = {
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-16-0-64x32-P0-15",
        "texupload-STP4-0123456789ABCDEF-00000000000000AA-64x128-16-0-64x32-P0-15",
        "texupload-P8-FFFFFFFFFFFFFFFF-0000000000000000-1024x512-0-0-2048x512-P0-255",
        "texupload-C16-8000000000000001-1x1-0-0-1x1",
        "texupload-STC16-00000000DEADBEEF-1024x512-1023-511-1x1",
        "texpage-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P3-7",
        "texpage-P8-0123456789ABCDEF-FEDCBA9876543210-128x256-254-255-2x1-P10-10",
        "texpage-C16-0123456789ABCDEF-256x256-17-3-239x253",
    };
    for (const char* name : names) {
        EXPECT_EQ(stem_of(name), name);
        EXPECT_EQ(stem_of((std::string(name) + ".png").c_str()), name);
    }
}

// The one field "STP4" fills two members: ST sets semitransparent and P4 sets depth.
// source_width_words and width are both 64 in different units: 64 words are 256 texels at four
// bits, of which columns 16 to 79 are used.
TEST(DuckTextureNames, FieldsDecode)
{
    DuckTextureKey k{};
    ASSERT_EQ(duck_texture_parse_name(
                  "texupload-STP4-0123456789abcdef-00000000000000AA-64x128-16-0-64x32-P2-15.PNG", &k),
              1);
    EXPECT_EQ(k.source_hash, 0x0123456789ABCDEFull);
    EXPECT_EQ(k.palette_hash, 0xAAull);
    EXPECT_EQ(k.source_width_words, 64);
    EXPECT_EQ(k.source_height, 128);
    EXPECT_EQ(k.offset_x, 16);
    EXPECT_EQ(k.offset_y, 0);
    EXPECT_EQ(k.width, 64);
    EXPECT_EQ(k.height, 32);
    EXPECT_EQ(k.kind, DUCK_TEXTURE_KIND_UPLOAD);
    EXPECT_EQ(k.depth, DUCK_TEXTURE_DEPTH_P4);
    EXPECT_EQ(k.semitransparent, 1);
    EXPECT_EQ(k.palette_min, 2);
    EXPECT_EQ(k.palette_max, 15);
}

// Other spellings of a valid name: the stem they share.
TEST(DuckTextureNames, SpellingsShareAStem)
{
    // Formatting writes upper-case digits and no extension, so names are compared in this form.
    // The last extension decides whether a name is accepted, yet the stem ends at the first dot.
    const char* want = "texpage-C16-ABCDEF0123456789-256x256-0-0-16x16";
    const char* names[] = {
        "texpage-C16-abcdef0123456789-256x256-0-0-16x16",
        "texpage-C16-ABCDEF0123456789-256x256-0-0-16x16.JPG",
        "texpage-C16-ABCDEF0123456789-256x256-0-0-16x16.jpeg",
        "texpage-C16-ABCDEF0123456789-256x256-0-0-16x16.webp",
        "texpage-C16-ABCDEF0123456789-256x256-0-0-16x16.old.png",  // cut at the first "."
    };
    for (const char* name : names)
        EXPECT_EQ(stem_of(name), want) << name;
}

TEST(DuckTextureNames, RefusesMalformedNames)
{
    const std::string p4 = "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-16-0-64x32-P0-15";
    const std::string c16 = "texpage-C16-0123456789ABCDEF-256x256-0-0-16x16";
    // Bounds are checked in texels: 64 words at four bits are 256 texels, so offset 16 plus width
    // 256 ends at 272 and is refused, and 100+32 rows pass the height of 128.
    const std::vector<std::string> names = {
        "",
        "texupload-ST-0123456789ABCDEF-1x1-0-0-1x1",                                 // format "ST" alone
        "texupload-p4-0123456789ABCDEF-00000000000000AA-64x128-16-0-64x32-P0-15",    // lower-case format
        "texupload-C16-0123456789ABCDEF-00000000000000AA-64x128-16-0-64x32-P0-15",   // 16-bit with ten fields
        "texupload-P4-0123456789ABCDEF-64x128-16-0-64x32",                           // 4-bit with seven fields
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-16-0-64x32-P0-16",    // range past 15
        "texupload-P8-0123456789ABCDEF-00000000000000AA-64x128-16-0-64x32-P5-3",     // range reversed
        "texpage-P4-0123456789ABCDEF-00000000000000AA-128x256-0-0-64x32-P0-15",      // page not 64x256
        "texpage-P4-0123456789ABCDEF-00000000000000AA-64x128-0-0-64x32-P0-15",
        "texupload-P4-0123456789ABCDE-00000000000000AA-64x128-16-0-64x32-P0-15",     // 15 digits
        "texupload-P4-0x23456789ABCDEF-00000000000000AA-64x128-16-0-64x32-P0-15",    // prefix
        "texupload-P4-0123456789ABCDEG-00000000000000AA-64x128-16-0-64x32-P0-15",
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-17-0-64x32-P0-15",    // offset not 4-aligned
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-16-0-66x32-P0-15",    // width not 4-aligned
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-16-0-256x32-P0-15",   // past the source
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-0-100-64x32-P0-15",
        "texupload-P4-0123456789ABCDEF-00000000000000AA-0x128-0-0-64x32-P0-15",      // zero size
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-0-0-64x0-P0-15",
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64X128-0-0-64x32-P0-15",     // upper-case X
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-+16-0-64x32-P0-15",   // sign
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128- 16-0-64x32-P0-15",   // blank
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-16-0-64x32-0-15",     // no "P"
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-16-0-64x32-P-15",
        "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-16--64x32-P0-15",     // empty field
        "texupload-C16-0123456789ABCDEF-1025x1-0-0-1x1",
        "texupload-C16-0123456789ABCDEF-1x513-0-0-1x1",
        "texupload-C16-0123456789ABCDEF-65536x1-0-0-1x1",                            // past uint16
        "texture-C16-0123456789ABCDEF-1x1-0-0-1x1",
        c16 + ".bmp",
        c16 + ".",
        c16 + ".png.txt",
        "dir/" + c16,
        "dir\\" + c16,
        "-" + c16,
        c16 + "-",
        p4 + ".png.jpg.bmp",    };
    for (const std::string& name : names) {
        DuckTextureKey k{};
        // The nonzero marker shows that a refused parse leaves the caller's key alone; clearing
        // the key first would turn 77 into 0.
        k.source_hash = 77;
        EXPECT_EQ(duck_texture_parse_name(name.c_str(), &k), 0) << name;
        EXPECT_EQ(k.source_hash, 77u) << "key written for " << name;
    }
    DuckTextureKey k{};
    EXPECT_EQ(duck_texture_parse_name(nullptr, &k), 0);
    EXPECT_EQ(duck_texture_parse_name(c16.c_str(), nullptr), 0);
}

TEST(DuckTextureNames, LengthLimitCountsTheExtension)
{
    // The longest stem the grammar allows, padded by an extension up to the
    // limit: accepted at 192 bytes, refused at 193.
    const std::string p8 = "texupload-STP8-0123456789ABCDEF-00000000000000AA-1024x512-1022-511-2x1-P255-255";
    ASSERT_EQ(stem_of(p8.c_str()), p8);
    // The 5 covers the dot before the filler and the four characters of ".png". The stem has 79
    // characters, so the filler is 192-79-5 = 108, and 79+1+108+4 is 192 again.
    const std::string fits = p8 + "." + std::string(DUCK_TEXTURE_NAME_MAX - p8.size() - 5, 'a') + ".png";
    ASSERT_EQ(fits.size(), DUCK_TEXTURE_NAME_MAX);
    EXPECT_EQ(stem_of(fits.c_str()), p8);
    EXPECT_EQ(stem_of(("a" + fits).c_str()), "invalid");
}

TEST(DuckTextureNames, FormatRefusesInvalidKeysAndSmallBuffers)
{
    DuckTextureKey k{};
    ASSERT_EQ(duck_texture_parse_name("texupload-C16-0123456789ABCDEF-1x1-0-0-1x1", &k), 1);
    char out[DUCK_TEXTURE_NAME_MAX];
    const size_t len = strlen("texupload-C16-0123456789ABCDEF-1x1-0-0-1x1");
    // The terminating NUL needs room too, so len + 1 bytes are just enough and len bytes are
    // refused.
    EXPECT_EQ(duck_texture_format_name(&k, out, len + 1), 1);
    EXPECT_EQ(duck_texture_format_name(&k, out, len), 0);
    // Each case starts from the good key again, so one wrong field at a time explains the refusal.
    DuckTextureKey bad = k;
    bad.palette_hash = 1;  // 16-bit keys carry no palette
    EXPECT_EQ(duck_texture_format_name(&bad, out, sizeof out), 0);
    bad = k;
    bad.kind = 2;
    EXPECT_EQ(duck_texture_format_name(&bad, out, sizeof out), 0);
    bad = k;
    bad.semitransparent = 2;
    EXPECT_EQ(duck_texture_format_name(&bad, out, sizeof out), 0);
    EXPECT_EQ(duck_texture_format_name(nullptr, out, sizeof out), 0);
}

TEST(DuckTextureHashes, ArgumentRules)
{
    const uint64_t empty = 0x2D06800538D394C2ull;
    // No words at all is valid input with a fixed nonzero hash, even through a null pointer. That
    // keeps it apart from 0, the answer to refused arguments.
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), empty);
    const uint16_t one = 0x1234;
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
    EXPECT_NE(duck_texture_hash_words_le(&one, 1), 0u);

    // One word more than the limit, so the call that goes past it still points at real memory.
    std::vector<uint16_t> vram(DUCK_TEXTURE_VRAM_WORDS + 1);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    EXPECT_NE(duck_texture_hash_words_le(vram.data(), DUCK_TEXTURE_VRAM_WORDS), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), DUCK_TEXTURE_VRAM_WORDS + 1), 0u);

    // A rectangle equals the hash of its words in row order.
    std::vector<uint16_t> rows;
    for (unsigned y = 10; y < 13; ++y)
        for (unsigned x = 1000; x < 1024; ++x)
            rows.push_back(vram[y * 1024 + x]);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), DUCK_TEXTURE_VRAM_WORDS, 1000, 10, 24, 3),
              duck_texture_hash_words_le(rows.data(), rows.size()));
    // Column 1000 plus 24 words ends exactly at 1024, and a 25th would wrap into the next row.
    // Rows 510 to 512 pass the last row, 511.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), DUCK_TEXTURE_VRAM_WORDS, 1000, 10, 25, 3), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), DUCK_TEXTURE_VRAM_WORDS, 0, 510, 1, 3), 0u);
    // A buffer one word short is refused although the single word asked for lies inside it: the
    // count has to cover all of VRAM.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), DUCK_TEXTURE_VRAM_WORDS - 1, 0, 0, 1, 1), 0u);
    EXPECT_EQ(duck_texture_hash_rect(nullptr, DUCK_TEXTURE_VRAM_WORDS, 0, 0, 1, 1), 0u);

    // Rectangles below, at and past one hash buffer (1,024 words), and
    // spanning several: each equals the hash of its rows laid end to end.
    const struct {
        uint16_t x, y, w, h;
    } sizes[] = {{1000, 10, 24, 3}, {0, 0, 64, 16}, {7, 3, 41, 25}, {900, 100, 100, 30}, {0, 0, 1024, 2}};
    // The word counts are 72, 1024, 1025, 3000 and 2048: under one buffer, exactly one, one word
    // over, a partly filled third, and exactly two.
    for (const auto& c : sizes) {
        std::vector<uint16_t> laid;
        for (unsigned y = c.y; y < c.y + c.h; ++y)
            for (unsigned x = c.x; x < c.x + c.w; ++x)
                laid.push_back(vram[y * 1024 + x]);
        EXPECT_EQ(duck_texture_hash_rect(vram.data(), DUCK_TEXTURE_VRAM_WORDS, c.x, c.y, c.w, c.h),
                  duck_texture_hash_words_le(laid.data(), laid.size()))
            << c.w << "x" << c.h;
    }

    // A snapshot 24 words wide: the same rows in local coordinates.
    EXPECT_EQ(duck_texture_snapshot_hash(rows.data(), rows.size(), 24, 0, 0, 24, 3),
              duck_texture_hash_words_le(rows.data(), rows.size()));
    // Local column 4, row 1 is VRAM column 1000+4, row 10+1. The next two calls break the
    // snapshot's own bounds: 5+20 = 25 exceeds the width of 24, and 1+3 = 4 exceeds its 72/24 = 3
    // rows.
    EXPECT_EQ(duck_texture_snapshot_hash(rows.data(), rows.size(), 24, 4, 1, 20, 2),
              duck_texture_hash_rect(vram.data(), DUCK_TEXTURE_VRAM_WORDS, 1004, 11, 20, 2));
    EXPECT_EQ(duck_texture_snapshot_hash(rows.data(), rows.size(), 24, 5, 1, 20, 2), 0u);
    EXPECT_EQ(duck_texture_snapshot_hash(rows.data(), rows.size(), 24, 0, 1, 24, 3), 0u);
}

TEST(DuckTextureHashes, ReducedPaletteRangeHashesFromEntryZero)
{
    std::vector<uint16_t> vram(DUCK_TEXTURE_VRAM_WORDS);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = static_cast<uint16_t>(i * 40503u);
    const size_t clut = 7 * 1024 + 32;
    uint64_t h = 0;
    // Entries 3 to 7 make 7-3+1 = 5 words, but the hash takes them from the start of the palette,
    // entries 0 to 4. The comparison with clut + 3 catches a change that hashes from the first
    // used entry.
    ASSERT_EQ(duck_texture_palette_hash(vram.data(), vram.size(), 0, 32, 7, 3, 7, &h), 1);
    EXPECT_EQ(h, duck_texture_hash_words_le(&vram[clut], 5));
    EXPECT_NE(h, duck_texture_hash_words_le(&vram[clut + 3], 5));
    ASSERT_EQ(duck_texture_palette_hash(vram.data(), vram.size(), 1, 32, 7, 0, 255, &h), 1);
    EXPECT_EQ(h, duck_texture_hash_words_le(&vram[clut], 256));
    // Depth 2 has no palette, so the call succeeds despite row 600 and the reversed range 9 to 1.
    // h still held the previous hash, so this call wrote the 0.
    ASSERT_EQ(duck_texture_palette_hash(vram.data(), vram.size(), 2, 5, 600, 9, 1, &h), 1);
    EXPECT_EQ(h, 0u);
}

}  // namespace
