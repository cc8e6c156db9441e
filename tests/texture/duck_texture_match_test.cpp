// Draw matching of the named pack: upload and texture-page parts, their
// clips, palettes, "ST" variants, ambiguity, ordering, the caches and the
// search budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"
#include "texture/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace {

// A 4-bit texture of 16 x 64 words (64 x 64 texels) at (640, 0) and its
// 16-entry palette at (0, 480).
struct Scene {
    // The whole of VRAM as one array with 1024 words to a row, so word (x, y) is at y * 1024 + x.
    // Whatever the constructor does not fill stays zero.
    std::vector<uint16_t> vram = std::vector<uint16_t>(DUCK_TEXTURE_VRAM_WORDS);
    Scene()
    {
        // No two of these 1024 words are equal: 31 for a row and 7 for a column could cancel out
        // only across 31 columns, and there are 16. A hash taken at a shifted position therefore
        // reads different words.
        for (unsigned y = 0; y < 64; ++y)
            for (unsigned x = 0; x < 16; ++x)
                vram[y * 1024 + 640 + x] = (uint16_t)(0x1234 + y * 31 + x * 7);
        for (unsigned i = 0; i < 16; ++i)
            vram[480 * 1024 + i] = (uint16_t)(0x1000 + i * 99);
    }
    // Covers the same rectangle that Pack::track() uploads. If one of the two changes, the other
    // must follow, or the names built from this hash stop matching.
    uint64_t texture_hash() const { return duck_texture_hash_rect(vram.data(), vram.size(), 640, 0, 16, 64); }
    uint64_t palette_hash() const
    {
        uint64_t h = 0;
        duck_texture_palette_hash(vram.data(), vram.size(), 0, 0, 480, 0, 15, &h);
        return h;
    }
    // The bounds are inclusive: the defaults 8..40 and 4..20 make a box of 33 x 17 texels. The
    // query points into this scene's vram instead of copying it, so the scene must outlive the
    // query, and a later edit of vram shows through it.
    HdTextureDrawQuery query(int u0 = 8, int u1 = 40, int v0 = 4, int v1 = 20) const
    {
        HdTextureDrawQuery q{};
        q.page_x = 640;
        q.page_y = 0;
        q.depth = 0;
        q.u_first = (uint8_t)u0;
        q.u_last = (uint8_t)u1;
        q.v_first = (uint8_t)v0;
        q.v_last = (uint8_t)v1;
        q.clut_x = 0;
        q.clut_y = 480;
        q.vram = vram.data();
        q.vram_word_count = vram.size();
        return q;
    }
};

// Builds the key that a replacement for the tracked upload must carry. Sizes are in two units: 16
// words of source at four 4-bit texels a word give a width of 64 texels. palette_max is 15 because
// palette_hash() hashes entries 0 to 15. Fields not set here, such as the offsets, stay zero.
DuckTextureKey upload_key(const Scene& s, bool st = false)
{
    DuckTextureKey k{};
    k.kind = DUCK_TEXTURE_KIND_UPLOAD;
    k.depth = DUCK_TEXTURE_DEPTH_P4;
    k.semitransparent = st;
    k.source_hash = s.texture_hash();
    k.palette_hash = s.palette_hash();
    k.source_width_words = 16;
    k.source_height = 64;
    k.width = 64;
    k.height = 64;
    k.palette_max = 15;
    return k;
}

std::string name_of(const DuckTextureKey& k, const char* ext = ".png")
{
    char name[DUCK_TEXTURE_NAME_MAX + 1];
    EXPECT_EQ(duck_texture_format_name(&k, name, sizeof name), 1);
    return std::string(name) + ext;
}

struct Pack {
    psx_test::TempDir dir;
    DuckTexturePack* p = nullptr;
    // The content is no image, which is enough here: matching goes by the file name, and these
    // tests never decode. The tests write their files before open(), where the pack is created
    // from the folder.
    void file(const std::string& name)
    {
        fs::create_directories(dir.path() / "replacements");
        std::ofstream(dir.path() / "replacements" / name) << "x";
    }
    void open(const std::string& config = "")
    {
        if (!config.empty())
            std::ofstream(dir.path() / "config.yaml") << config;
        char error[256];
        ASSERT_EQ(duck_texture_pack_create(dir.path().string().c_str(), &p, error, sizeof error), 1) << error;
    }
    // Runs before the members are destroyed, so the pack is gone before its temporary folder is.
    ~Pack() { duck_texture_pack_destroy(p); }
    int track(const Scene& s)
    {
        return duck_texture_pack_track_upload(p, 640, 0, 16, 64, s.vram.data(), s.vram.size());
    }
    // The vector is built from n whatever the status, so this relies on the call setting n when it
    // refuses or finds nothing, too. The start value of 99 is no possible answer for an array of
    // 64.
    std::vector<DuckTextureMatch> parts(const HdTextureDrawQuery& q, int st, int* status)
    {
        DuckTextureMatch out[64];
        size_t n = 99;
        *status = duck_texture_pack_match_parts(p, &q, st, out, 64, &n);
        return std::vector<DuckTextureMatch>(out, out + n);
    }
};

TEST(DuckTextureMatch, AnUploadReplacementCoversTheDrawClippedToItsBox)
{
    Scene s;
    Pack k;
    k.file(name_of(upload_key(s)));
    k.open();
    ASSERT_EQ(k.track(s), 1);
    int status = 0;
    const auto parts = k.parts(s.query(), 0, &status);
    ASSERT_EQ(status, 1);
    ASSERT_EQ(parts.size(), 1u);
    const DuckTextureMatch& m = parts[0];
    EXPECT_EQ(m.entry_id, 1u);
    EXPECT_EQ(m.origin_u, 0);
    EXPECT_EQ(m.origin_v, 0);
    EXPECT_EQ(m.source_width, 64);
    EXPECT_EQ(m.source_height, 64);
    // The clip is the draw's box cut to the texture's 64 x 64 texels. Here the box lies wholly
    // inside, so it comes back unchanged: 40 - 8 + 1 = 33 wide and 20 - 4 + 1 = 17 high.
    EXPECT_EQ(m.clip_u, 8);
    EXPECT_EQ(m.clip_v, 4);
    EXPECT_EQ(m.clip_width, 33);
    EXPECT_EQ(m.clip_height, 17);
    EXPECT_EQ(fs::path(m.replacement_path).filename().string(), name_of(upload_key(s)));
    EXPECT_TRUE(k.p->uploads[0].source->used);
    DuckTextureMatch one;
    // The cast binds the temporary query to a const reference so that its address can be taken.
    // The temporary lives to the end of the full expression, which is long enough for the call.
    EXPECT_EQ(duck_texture_pack_match(k.p, &(const HdTextureDrawQuery&)s.query(), &one), 1);
    EXPECT_EQ(one.entry_id, 1u);

    // Another palette in the CLUT: no match (the cached answer went with
    // the overwritten CLUT row).
    s.vram[480 * 1024 + 3] ^= 1;
    // The changed word is outside the upload's rectangle, so the texture hash still agrees and the
    // miss comes from the palette alone.
    duck_texture_pack_invalidate(k.p, 3, 480, 1, 1);
    EXPECT_TRUE(k.parts(s.query(), 0, &status).empty());
    EXPECT_EQ(status, 0);
}

TEST(DuckTextureMatch, QueryRectangles)
{
    Scene s;
    Pack k;
    k.open();
    duck_pack::Rect r;
    HdTextureDrawQuery q = s.query();
    EXPECT_TRUE(duck_pack::query_rect(&q, &r));
    // The rectangle is in VRAM words: at four texels a word, u 8..40 becomes words 642..650, which
    // is 9 words.
    EXPECT_EQ(r.x, 642u);
    EXPECT_EQ(r.width, 9u);
    // Page origins lie on a grid of 64 words across and 256 rows down, so 630 is refused here and
    // row 128 below.
    q.page_x = 630;
    EXPECT_FALSE(duck_pack::query_rect(&q, &r));
    q.page_x = 640;
    q.page_y = 128;
    EXPECT_FALSE(duck_pack::query_rect(&q, &r));
    q.page_y = 256;
    q.page_x = 960;
    EXPECT_TRUE(duck_pack::query_rect(&q, &r));  // 4-bit: 64 words fit
    // The whole page must fit in the row, not just the draw's box: 960 + 128 passes 1024, although
    // u 8..40 at two texels a word would end at word 980.
    q.depth = 1;
    EXPECT_FALSE(duck_pack::query_rect(&q, &r));  // 8-bit needs 128
    q.depth = 0;
    q.vram_word_count = DUCK_TEXTURE_VRAM_WORDS - 1;
    EXPECT_FALSE(duck_pack::query_rect(&q, &r));
    // Starts at a value the call does not return, to show that it is written. A page off the grid
    // counts as no match (0), while the bad arguments below give -1.
    int status = 5;
    q.vram_word_count = DUCK_TEXTURE_VRAM_WORDS;
    q.page_x = 630;
    EXPECT_TRUE(k.parts(q, 0, &status).empty());
    EXPECT_EQ(status, 0);
    size_t n = 0;
    EXPECT_EQ(duck_texture_pack_match_parts(nullptr, &q, 0, nullptr, 0, &n), -1);
    EXPECT_EQ(duck_texture_pack_match_parts(k.p, &q, 0, nullptr, 4, &n), -1);
}

TEST(DuckTextureMatch, SourceSizeVariantsAmbiguityAndOrder)
{
    Scene s;
    {
        // Same hash, another source size: never matched.
        Pack k;
        DuckTextureKey key = upload_key(s);
        // The hash is still that of all 64 rows, so the size in the name is the one thing that can
        // rule this file out.
        key.source_height = 32;
        key.height = 32;
        k.file(name_of(key));
        k.open();
        k.track(s);
        int status = 0;
        EXPECT_TRUE(k.parts(s.query(), 0, &status).empty());
        EXPECT_EQ(status, 0);
    }
    {
        // Plain and "ST": each draw gets its own; only "ST": both get it.
        Pack both, st_only;
        both.file(name_of(upload_key(s)));
        both.file(name_of(upload_key(s, true)));
        st_only.file(name_of(upload_key(s, true)));
        both.open();
        st_only.open();
        both.track(s);
        st_only.track(s);
        int status = 0;
        for (int st : {0, 1}) {
            auto parts = both.parts(s.query(), st, &status);
            ASSERT_EQ(parts.size(), 1u);
            EXPECT_EQ(parts[0].key.semitransparent, st);
            parts = st_only.parts(s.query(), st, &status);
            ASSERT_EQ(parts.size(), 1u);
            EXPECT_EQ(parts[0].key.semitransparent, 1);
        }
    }
    {
        // Two spellings of one name: ambiguous.
        Pack k;
        // The extension is not part of the key, so both files claim the same texture. Neither is
        // chosen: there are no parts, and the status is 2 rather than 0.
        k.file(name_of(upload_key(s), ".png"));
        k.file(name_of(upload_key(s), ".webp"));
        k.open();
        k.track(s);
        int status = 0;
        EXPECT_TRUE(k.parts(s.query(), 0, &status).empty());
        EXPECT_EQ(status, 2);
        DuckTextureMatch one;
        const HdTextureDrawQuery q = s.query();
        EXPECT_EQ(duck_texture_pack_match_draw(k.p, &q, 0, &one), 2);
    }
    // A texture-page part over the same draw comes first; both cover the
    // whole draw, so the one-part match is ambiguous.
    Pack k;
    k.file(name_of(upload_key(s)));
    DuckTextureKey page{};
    page.kind = DUCK_TEXTURE_KIND_PAGE;
    page.depth = DUCK_TEXTURE_DEPTH_P4;
    // The region is 12 words by 32 rows at the page's origin, which is 48 x 32 texels. The draw's
    // box (8..40, 4..20) fits inside it, so this part covers the draw just as the upload does. The
    // source size below is that of the full 4-bit page, 64 words by 256 rows.
    page.source_hash = duck_texture_hash_rect(s.vram.data(), s.vram.size(), 640, 0, 12, 32);
    page.palette_hash = s.palette_hash();
    page.source_width_words = 64;
    page.source_height = 256;
    page.width = 48;
    page.height = 32;
    page.palette_max = 15;
    k.file(name_of(page));
    k.open();
    k.track(s);
    int status = 0;
    const auto parts = k.parts(s.query(), 0, &status);
    ASSERT_EQ(status, 1);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].key.kind, DUCK_TEXTURE_KIND_PAGE);
    EXPECT_EQ(parts[0].clip_width, 33);
    EXPECT_EQ(parts[0].clip_height, 17);
    EXPECT_EQ(parts[1].key.kind, DUCK_TEXTURE_KIND_UPLOAD);
    DuckTextureMatch one;
    HdTextureDrawQuery q = s.query();
    EXPECT_EQ(duck_texture_pack_match_draw(k.p, &q, 0, &one), 2);
    // Rows 32 on only the upload covers: one part.
    q = s.query(8, 40, 40, 50);
    EXPECT_EQ(duck_texture_pack_match_draw(k.p, &q, 0, &one), 1);
    EXPECT_EQ(one.key.kind, DUCK_TEXTURE_KIND_UPLOAD);
    // The page region's hash is cached until its words are overwritten.
    EXPECT_EQ(k.p->rect_cache.size(), 1u);
    // Word (641, 1) lies inside the hashed 12 x 32 region. The words in vram have not changed: the
    // entry is dropped because of the rectangle reported, not after a comparison.
    duck_texture_pack_invalidate(k.p, 641, 1, 1, 1);
    EXPECT_EQ(k.p->rect_cache.size(), 0u);
}

TEST(DuckTextureMatch, APartlyOverwrittenUploadAppliesWhereItSurvives)
{
    Scene s;
    Pack k;
    k.file(name_of(upload_key(s)));
    k.open("MaxVRAMWriteSplits: 1\n");
    k.track(s);
    // Overwrites rows 0 to 9 across the upload's full width. Of the draw's rows 4..20, rows 10..20
    // survive, hence clip_v 10 and a height of 11. The origin stays 0 because it places the whole
    // replacement image, not the visible piece.
    duck_texture_pack_invalidate(k.p, 640, 0, 16, 10);
    int status = 0;
    const auto parts = k.parts(s.query(), 0, &status);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].clip_v, 10);
    EXPECT_EQ(parts[0].clip_height, 11);
    EXPECT_EQ(parts[0].origin_v, 0);
    DuckTextureMatch one;
    const HdTextureDrawQuery q = s.query();
    // The one-part match needs a part that covers the whole draw, and rows 4..9 are missing.
    EXPECT_EQ(duck_texture_pack_match_draw(k.p, &q, 0, &one), 0);
}

TEST(DuckTextureMatch, TheCacheAndTheBudget)
{
    Scene s;
    Pack k;
    // 257 one-texel 16-bit page regions inside one draw's box.
    std::vector<uint16_t> zero(DUCK_TEXTURE_VRAM_WORDS);
    // With VRAM all zero, each one-word region has this same hash, so every key below matches
    // wherever its offset puts it.
    const uint64_t h = duck_texture_hash_words_le(zero.data(), 1);
    for (int i = 0; i < 257; ++i) {
        DuckTextureKey key{};
        key.kind = DUCK_TEXTURE_KIND_PAGE;
        key.depth = DUCK_TEXTURE_DEPTH_C16;
        key.source_hash = h;
        key.source_width_words = 256;
        key.source_height = 256;
        // Laid out 17 to a row: 15 full rows and two more in row 15, all at different offsets
        // inside the 32 x 32 box.
        key.offset_x = (uint16_t)(i % 17);
        key.offset_y = (uint16_t)(i / 17);
        key.width = 1;
        key.height = 1;
        k.file(name_of(key));
    }
    k.open();
    HdTextureDrawQuery q{};
    q.page_x = 0;
    q.page_y = 256;
    q.depth = 2;
    q.u_last = 31;
    q.v_last = 31;
    q.vram = zero.data();
    q.vram_word_count = zero.size();
    int status = 0;
    EXPECT_TRUE(k.parts(q, 0, &status).empty());
    EXPECT_EQ(status, -1);
    // A different box, so a different query: without row 0 there are still 240 regions inside it.
    // It is refused as well, yet the ignored count read below is 1, not 2.
    q.v_first = 1;
    EXPECT_TRUE(k.parts(q, 0, &status).empty());
    EXPECT_EQ(status, -1);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(k.p, &info);
    EXPECT_EQ(info.ignored_count, 1u);
    EXPECT_STREQ(info.diagnostic, "page candidate geometry/hash budget exceeded");
    // 16 x 16 of them fit, under the 64-part limit only when the box is
    // small: 8 x 8 = 64 parts.
    q.v_first = 0;
    q.u_last = 7;
    q.v_last = 7;
    DuckTextureMatch few[8];
    size_t n = 0;
    // The answer is not cut to fit: an array of 8 for 64 parts gets an error and a count of 0. The
    // same query with a larger array then succeeds.
    EXPECT_EQ(duck_texture_pack_match_parts(k.p, &q, 0, few, 8, &n), -1);  // too small an array
    EXPECT_EQ(n, 0u);
    const auto parts = k.parts(q, 0, &status);  // answered from the cache
    EXPECT_EQ(status, 1);
    ASSERT_EQ(parts.size(), 64u);
    // Equal sizes: in entry order, which is the sorted file names.
    std::vector<int> seen(64);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(parts[i - 1].entry_id, parts[i].entry_id);
        }
        EXPECT_EQ(parts[i].clip_width, 1);
        // Marks the texel each part covers, by its place in the 8 x 8 box; at() throws for one
        // outside it. Sixty-four counts of exactly 1 show that no texel is missed or covered
        // twice.
        ++seen.at((size_t)(parts[i].clip_v * 8 + parts[i].clip_u));
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 64);
    // One more column makes 9 x 8 = 72 parts, over the limit of 64, and the draw gets none of them
    // rather than the first 64.
    q.u_last = 8;
    EXPECT_TRUE(k.parts(q, 0, &status).empty());
    EXPECT_EQ(status, -1);  // 72 parts
}

}  // namespace
