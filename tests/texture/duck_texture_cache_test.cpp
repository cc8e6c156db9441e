// The named pack's bounded caches and its memo of page-region hashes: the
// cache against a plain age-ordered list, and the memo giving way to every
// reported write under a region.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "texture/duck_texture_fifo_cache.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

using duck_pack::CacheKey;

// The cache as its contract reads: a list, oldest first, searched in full.
struct Model {
    std::list<std::pair<CacheKey, int>> items;
    const int* find(const CacheKey& k) const
    {
        for (const auto& [key, v] : items)
            if (key == k)
                return &v;
        return nullptr;
    }
    void put(const CacheKey& k, int v, size_t limit)
    {
        if (limit == 0)
            return;
        items.remove_if([&](const auto& e) { return e.first == k; });
        while (items.size() >= limit)
            items.pop_front();
        items.emplace_back(k, v);
    }
};

TEST(DuckTextureCache, AgreesWithAnAgeOrderedListOverRandomOperations)
{
    static const uint16_t vram_a[1] = {}, vram_b[1] = {};
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        duck_pack::FifoCache<int> cache;
        Model model;
        // Few keys, some differing only in the pointer or in one field, so
        // that slots collide and entries are dropped from the middle of runs.
        auto key = [&] {
            const unsigned n = rng() % 96;
            return CacheKey{n % 3 ? vram_a : vram_b, (uint64_t)(n / 3) << (rng() % 2 ? 0 : 32), n % 5};
        };
        const size_t limits[] = {0, 1, 2, 7, 16, 40, 64};
        size_t limit = limits[rng() % 7];
        for (int op = 0; op < 3000; ++op) {
            const unsigned what = rng() % 100;
            const CacheKey k = key();
            if (what < 40) {
                const int* want = model.find(k);
                const int* got = cache.find(k);
                ASSERT_EQ(got != nullptr, want != nullptr) << "round " << round << " op " << op;
                if (want) {
                    ASSERT_EQ(*got, *want);
                }
            } else if (what < 70) {
                const int v = (int)(rng() % 1000);
                const int* kept = cache.put(k, v, limit);
                model.put(k, v, limit);
                ASSERT_EQ(kept != nullptr, limit != 0);
                if (kept) {
                    ASSERT_EQ(*kept, v);
                }
            } else if (what < 88) {
                if (!cache.find(k)) {
                    const int v = (int)(rng() % 1000);
                    cache.put_absent(k, duck_pack::CacheKeyHash{}(k), v, limit);
                    model.put(k, v, limit);
                }
            } else if (what < 95) {
                const int r = (int)(rng() % 7);
                cache.erase_if([&](int v) { return v % 7 == r; });
                model.items.remove_if([&](const auto& e) { return e.second % 7 == r; });
                ASSERT_EQ(cache.any([&](int v) { return v % 7 == r; }), false);
            } else if (what < 98) {
                limit = limits[rng() % 7];  // the pack's limit is configurable
            } else {
                cache.clear();
                model.items.clear();
            }
            ASSERT_EQ(cache.size(), model.items.size()) << "round " << round << " op " << op;
        }
        // Every key the model holds is found, with its value.
        for (const auto& [k, v] : model.items) {
            const int* got = cache.find(k);
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, v);
        }
    }
}

// A 4-bit page region of 12 x 32 words at (640, 0), two 16-row tiles tall,
// named by a replacement; its palette at (0, 480).
struct Region {
    psx_test::TempDir dir;
    std::vector<uint16_t> vram = std::vector<uint16_t>(DUCK_TEXTURE_VRAM_WORDS);
    DuckTexturePack* p = nullptr;
    Region()
    {
        for (unsigned y = 0; y < 64; ++y)
            for (unsigned x = 0; x < 16; ++x)
                vram[y * 1024 + 640 + x] = (uint16_t)(0x1234 + y * 31 + x * 7);
        for (unsigned i = 0; i < 16; ++i)
            vram[480 * 1024 + i] = (uint16_t)(0x1000 + i * 99);
        DuckTextureKey k{};
        k.kind = DUCK_TEXTURE_KIND_PAGE;
        k.depth = DUCK_TEXTURE_DEPTH_P4;
        k.source_hash = duck_texture_hash_rect(vram.data(), vram.size(), 640, 0, 12, 32);
        duck_texture_palette_hash(vram.data(), vram.size(), 0, 0, 480, 0, 15, &k.palette_hash);
        k.source_width_words = 64;
        k.source_height = 256;
        k.width = 48;
        k.height = 32;
        k.palette_max = 15;
        char name[DUCK_TEXTURE_NAME_MAX + 1];
        EXPECT_EQ(duck_texture_format_name(&k, name, sizeof name), 1);
        fs::create_directories(dir.path() / "replacements");
        std::ofstream(dir.path() / "replacements" / (std::string(name) + ".png")) << "x";
    }
    ~Region() { duck_texture_pack_destroy(p); }
    void open(const char* config)
    {
        std::ofstream(dir.path() / "config.yaml") << config;
        char error[256];
        ASSERT_EQ(duck_texture_pack_create(dir.path().string().c_str(), &p, error, sizeof error), 1) << error;
    }
    int match()
    {
        HdTextureDrawQuery q{};
        q.page_x = 640;
        q.u_first = 8;
        q.u_last = 40;
        q.v_first = 4;
        q.v_last = 30;
        q.clut_y = 480;
        q.vram = vram.data();
        q.vram_word_count = vram.size();
        DuckTextureMatch out[64];
        size_t n = 0;
        return duck_texture_pack_match_parts(p, &q, 0, out, 64, &n);
    }
};

TEST(DuckTextureCache, AKeptRegionHashGivesWayToEveryReportedWriteUnderIt)
{
    // With the rectangle cache off (0) every draw asks the memo; with it on,
    // the write must reach both.
    for (const char* config : {"MaxHashCacheEntries: 0\n", ""}) {
        SCOPED_TRACE(config);
        Region r;
        r.open(config);
        ASSERT_EQ(r.match(), 1);
        ASSERT_EQ(r.match(), 1);
        // A write outside the region leaves it matching.
        r.vram[40 * 1024 + 640] ^= 0x0101;
        duck_texture_pack_invalidate(r.p, 640, 40, 1, 1);
        EXPECT_EQ(r.match(), 1);
        r.vram[40 * 1024 + 640] ^= 0x0101;
        duck_texture_pack_invalidate(r.p, 640, 40, 1, 1);
        // Words in the first and in the second tile row, and one reached by
        // a write that wraps from the bottom of VRAM; each changes the
        // region's hash until it is put back.
        struct Write {
            unsigned x, y, w, h, word;
        };
        for (const Write& w : {Write{645, 3, 1, 1, 3 * 1024 + 645}, Write{651, 20, 1, 1, 20 * 1024 + 651},
                               Write{643, 510, 1, 4, 1 * 1024 + 643}}) {
            r.vram[w.word] ^= 0x0110;
            duck_texture_pack_invalidate(r.p, (uint16_t)w.x, (uint16_t)w.y, (uint16_t)w.w, (uint16_t)w.h);
            EXPECT_EQ(r.match(), 0) << w.x << "," << w.y;
            r.vram[w.word] ^= 0x0110;
            duck_texture_pack_invalidate(r.p, (uint16_t)w.x, (uint16_t)w.y, (uint16_t)w.w, (uint16_t)w.h);
            EXPECT_EQ(r.match(), 1) << w.x << "," << w.y;
        }
        // A tracking reset forgets the kept hashes as well.
        r.vram[10 * 1024 + 641] ^= 1;
        duck_texture_pack_reset_tracking(r.p);
        EXPECT_EQ(r.match(), 0);
    }
}

// Two packs over the same folder and the same VRAM, one finding the uploads
// near a draw through its grid and one walking every upload, given the same
// random uploads, overwrites (which split uploads), copies and resets: every
// draw gets the same parts from both.
TEST(DuckTextureCache, TheUploadGridFindsWhatTheWalkOverEveryUploadFinds)
{
    psx_test::TempDir dir;
    std::vector<uint16_t> vram(DUCK_TEXTURE_VRAM_WORDS);
    std::mt19937 rng(11);
    for (uint16_t& w : vram)
        w = (uint16_t)rng();
    // Eight 16 x 64-word textures, the odd ones across a 64-word column.
    struct Spot {
        uint16_t x, y;
    };
    std::vector<Spot> spots;
    fs::create_directories(dir.path() / "replacements");
    for (unsigned i = 0; i < 8; ++i) {
        const Spot at{(uint16_t)(512 + i * 64 - (i % 2) * 8), (uint16_t)((i / 4) * 256 + 32)};
        spots.push_back(at);
        DuckTextureKey k{};
        k.kind = DUCK_TEXTURE_KIND_UPLOAD;
        k.depth = DUCK_TEXTURE_DEPTH_P4;
        k.source_hash = duck_texture_hash_rect(vram.data(), vram.size(), at.x, at.y, 16, 64);
        duck_texture_palette_hash(vram.data(), vram.size(), 0, 0, 480, 0, 15, &k.palette_hash);
        k.source_width_words = 16;
        k.source_height = 64;
        k.width = 64;
        k.height = 64;
        k.palette_max = 15;
        char name[DUCK_TEXTURE_NAME_MAX + 1];
        ASSERT_EQ(duck_texture_format_name(&k, name, sizeof name), 1);
        std::ofstream(dir.path() / "replacements" / (std::string(name) + ".png")) << "x";
    }
    std::ofstream(dir.path() / "config.yaml") << "MaxVRAMWriteSplits: 3\n";
    DuckTexturePack* packs[2] = {};
    char error[256];
    for (DuckTexturePack*& p : packs)
        ASSERT_EQ(duck_texture_pack_create(dir.path().string().c_str(), &p, error, sizeof error), 1) << error;
    packs[1]->upload_grid.scan_all = true;
    size_t matched = 0, split = 0;
    for (int op = 0; op < 6000; ++op) {
        const unsigned what = rng() % 100;
        if (what < 15) {
            const Spot at = spots[rng() % spots.size()];
            for (DuckTexturePack* p : packs)
                duck_texture_pack_track_upload(p, at.x, at.y, 16, 64, vram.data(), vram.size());
        } else if (what < 30) {
            const uint16_t x = (uint16_t)(480 + rng() % 560), y = (uint16_t)(rng() % 512);
            const uint16_t w = (uint16_t)(1 + rng() % 24), h = (uint16_t)(1 + rng() % 48);
            for (DuckTexturePack* p : packs)
                duck_texture_pack_invalidate(p, x, y, w, h);
        } else if (what < 35) {
            const uint16_t sx = (uint16_t)(rng() % 900), sy = (uint16_t)(rng() % 400);
            const uint16_t dx = (uint16_t)(480 + rng() % 500), dy = (uint16_t)(rng() % 400);
            for (DuckTexturePack* p : packs) {
                duck_texture_pack_begin_copy(p, sx, sy, dx, dy, 16, 32, vram.data(), vram.size());
                duck_texture_pack_end_copy(p, vram.data(), vram.size());
            }
        } else if (what < 36) {
            for (DuckTexturePack* p : packs)
                duck_texture_pack_reset_tracking(p);
        } else {
            HdTextureDrawQuery q{};
            q.page_x = (uint16_t)(448 + (rng() % 9) * 64);
            q.page_y = (uint16_t)((rng() % 2) * 256);
            q.u_first = (uint8_t)(rng() % 200);
            q.u_last = (uint8_t)(q.u_first + rng() % (256 - q.u_first));
            q.v_first = (uint8_t)(rng() % 200);
            q.v_last = (uint8_t)(q.v_first + rng() % (256 - q.v_first));
            q.clut_y = 480;
            q.vram = vram.data();
            q.vram_word_count = vram.size();
            DuckTextureMatch out[2][64];
            size_t n[2] = {};
            int status[2];
            for (int i = 0; i < 2; ++i)
                status[i] = duck_texture_pack_match_parts(packs[i], &q, 0, out[i], 64, &n[i]);
            ASSERT_EQ(status[0], status[1]) << "op " << op;
            ASSERT_EQ(n[0], n[1]) << "op " << op;
            for (size_t i = 0; i < n[0]; ++i) {
                EXPECT_EQ(out[0][i].entry_id, out[1][i].entry_id);
                EXPECT_EQ(out[0][i].clip_u, out[1][i].clip_u);
                EXPECT_EQ(out[0][i].clip_v, out[1][i].clip_v);
                EXPECT_EQ(out[0][i].clip_width, out[1][i].clip_width);
                EXPECT_EQ(out[0][i].clip_height, out[1][i].clip_height);
                EXPECT_EQ(out[0][i].origin_u, out[1][i].origin_u);
            }
            matched += n[0] != 0;
        }
        ASSERT_EQ(packs[0]->uploads.size(), packs[1]->uploads.size());
        for (const duck_pack::Upload& u : packs[0]->uploads)
            split += u.splits != 0;
    }
    // The run met uploads, whole and split.
    EXPECT_GT(matched, 200u);
    EXPECT_GT(split, 100u);
    for (DuckTexturePack* p : packs)
        duck_texture_pack_destroy(p);
}

}  // namespace
