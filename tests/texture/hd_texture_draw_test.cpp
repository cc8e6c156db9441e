// Draw queries, draw matching, the decode cache and the preload pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "test_support.h"
#include "texture/hd_texture_pack.h"
#include "texture/hd_texture_pack_internal.h"
#include "texture/hd_texture_query.h"
#include "texture/texture_pack_preload.h"
#include "texture_fixture.h"

namespace fs = std::filesystem;
using namespace texture_test;

namespace {

struct PackPtr {
    HdTexturePack* p = nullptr;
    ~PackPtr() { hd_texture_pack_destroy(p); }
};

std::vector<uint16_t> g_vram(1024 * 512);

char hex_name[64];
const char* key_name(uint32_t t, uint32_t p)
{
    std::snprintf(hex_name, sizeof hex_name, "%08X-%08X.png", t, p);
    return hex_name;
}

// Puts words into VRAM at (x, y) and tracks them as one upload.
uint32_t upload(HdTexturePack* pack, int x, int y, int w, int h, uint16_t seed)
{
    std::vector<uint16_t> px((size_t)w * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const uint16_t v = (uint16_t)(seed * 131 + r * 17 + c * 3);
            px[(size_t)r * w + c] = v;
            g_vram[(size_t)((y + r) & 511) * 1024 + ((x + c) & 1023)] = v;
        }
    uint32_t hash = 0;
    EXPECT_EQ(hd_texture_pack_track_upload(pack, (uint16_t)x, (uint16_t)y, (uint16_t)w, (uint16_t)h, px.data(),
                                           px.size(), &hash),
              1);
    return hash;
}

HdTextureDrawQuery query(int page_x, int page_y, int depth, int u0, int u1, int v0, int v1, int cx = 0, int cy = 480)
{
    HdTextureDrawQuery q{};
    q.page_x = (uint16_t)page_x, q.page_y = (uint16_t)page_y, q.depth = (uint8_t)depth;
    q.u_first = (uint8_t)u0, q.u_last = (uint8_t)u1, q.v_first = (uint8_t)v0, q.v_last = (uint8_t)v1;
    q.clut_x = (uint16_t)cx, q.clut_y = (uint16_t)cy;
    q.vram = g_vram.data();
    q.vram_word_count = g_vram.size();
    return q;
}

// Up to 60 s: the worker decodes a 64 MiB image first in one test, which
// a sanitizer build on a loaded machine can take seconds over.
template <class F>
bool wait_for(F f)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return f();
}

}  // namespace

TEST(HdTextureQuery, FromTheDrawsGpuState)
{
    std::vector<uint16_t> vram(1024 * 512);
    struct Row {
        const char* what;
        uint16_t tp;
        int lim[4];
        uint32_t window;
        bool ok;
        int page_x = 0, page_y = 0, depth = 0, u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    } rows[] = {
        {"depth code 3", 3 << 7, {0, 0, 10, 10}, 0, false},
        {"negative limit", 0, {-1, 0, 10, 10}, 0, false},
        {"limit 256", 0, {0, 0, 256, 10}, 0, false},
        {"inverted", 0, {20, 0, 10, 10}, 0, false},
        {"window folds 0..255 to 0..7", 2 << 7, {0, 0, 255, 3}, 0x1F, true, 0, 0, 2, 0, 7, 0, 3},
        {"mask 0 ignores the offset", 1 << 7, {10, 5, 20, 9}, 0x1F << 10, true, 0, 0, 1, 10, 20, 5, 9},
        {"page 5, lower row, 4-bit", 5 | 16, {0, 0, 63, 63}, 0, true, 320, 256, 0, 0, 63, 0, 63},
        {"offset moves the folded range", 0, {0, 0, 255, 255}, 0x1E | (0x1E << 5) | (2 << 10) | (4 << 15), true,
         0, 0, 0, 16, 31, 32, 47},
    };
    for (const Row& r : rows) {
        HdTextureDrawQuery q{};
        const bool ok = hd_texture_make_query(vram.data(), r.tp, 7, 480, r.lim, r.window, &q);
        ASSERT_EQ(ok, r.ok) << r.what;
        if (!ok)
            continue;
        EXPECT_EQ(q.page_x, r.page_x) << r.what;
        EXPECT_EQ(q.page_y, r.page_y) << r.what;
        EXPECT_EQ(q.depth, r.depth) << r.what;
        EXPECT_EQ(q.u_first, r.u0) << r.what;
        EXPECT_EQ(q.u_last, r.u1) << r.what;
        EXPECT_EQ(q.v_first, r.v0) << r.what;
        EXPECT_EQ(q.v_last, r.v1) << r.what;
        EXPECT_EQ(q.clut_x, 7);
        EXPECT_EQ(q.vram_word_count, 0x80000u);
    }
    const int lim[4] = {0, 0, 1, 1};
    HdTextureDrawQuery q{};
    EXPECT_FALSE(hd_texture_make_query(nullptr, 0, 0, 0, lim, 0, &q));
    EXPECT_FALSE(hd_texture_make_query(vram.data(), 0, 0, 0, nullptr, 0, &q));
}

TEST(HdTextureMatch, ACoveringUploadWithAReplacementMatches)
{
    psx_test::TempDir dir;
    std::fill(g_vram.begin(), g_vram.end(), 0);
    // The palette the draws use, at (0, 480).
    for (int i = 0; i < 256; ++i)
        g_vram[480 * 1024 + i] = (uint16_t)(0x8000 | i * 33);
    const uint32_t pal4 = hd_texture_hash_clut(g_vram.data(), g_vram.size(), 0, 480, 0);
    // Three textures: a 4-bit one at page 10 with its palette, one for the
    // index fallback and a 16-bit one whose only file is an index.
    PackPtr probe;
    touch(dir.path() / "1-1.png");
    ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &probe.p, nullptr, 0), 1);
    const uint32_t t4 = upload(probe.p, 640, 0, 16, 64, 1);
    const uint32_t ti = upload(probe.p, 704, 0, 16, 64, 2);
    const uint32_t t16 = upload(probe.p, 768, 256, 64, 32, 3);
    touch(dir.path() / key_name(t4, pal4));
    touch(dir.path() / key_name(ti, 0xFFFFFFFF));
    touch(dir.path() / key_name(t16, 0xFFFFFFFF));
    PackPtr pack;
    ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &pack.p, nullptr, 0), 1);
    ASSERT_EQ(upload(pack.p, 640, 0, 16, 64, 1), t4);
    ASSERT_EQ(upload(pack.p, 704, 0, 16, 64, 2), ti);
    ASSERT_EQ(upload(pack.p, 768, 256, 64, 32, 3), t16);

    HdTextureMatch m{};
    HdTextureDrawQuery q = query(640, 0, 0, 3, 9, 4, 20);
    ASSERT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_FOUND);
    EXPECT_EQ(m.entry.texture_hash, t4);
    EXPECT_EQ(m.entry.palette_hash, pal4);
    EXPECT_EQ(m.upload_width_words, 16);
    EXPECT_EQ(m.upload_height, 64);
    EXPECT_EQ(m.source_word_x, 0);
    EXPECT_EQ(m.source_y, 4);
    q = query(640, 0, 0, 40, 63, 0, 63);
    ASSERT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_FOUND);
    EXPECT_EQ(m.source_word_x, 10);
    // Sampling past the upload (texel 64 is word 16): not covered.
    q = query(640, 0, 0, 40, 64, 0, 10);
    EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_NONE);
    // Another palette: the index entry serves the second texture, not the first.
    q = query(704, 0, 0, 0, 63, 0, 63, 16, 480);
    ASSERT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_FOUND);
    EXPECT_EQ(m.entry.palette_hash, 0xFFFFFFFFu);
    q = query(640, 0, 0, 0, 63, 0, 63, 16, 480);
    EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_NONE);
    // A 16-bit texture never uses an index entry.
    q = query(768, 256, 2, 0, 63, 0, 31);
    EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_NONE);
    // The raw texture-page form; depth code 3 is an error.
    EXPECT_EQ(hd_texture_pack_match_draw(pack.p, 10, 0, 480, 3, 9, 4, 20, g_vram.data(), g_vram.size(), &m),
              HD_TEXTURE_LOOKUP_FOUND);
    EXPECT_EQ(hd_texture_pack_match_draw(pack.p, 10 | (3 << 7), 0, 480, 3, 9, 4, 20, g_vram.data(), g_vram.size(), &m),
              HD_TEXTURE_LOOKUP_ERROR);
    EXPECT_EQ(m.upload_serial, 0u);
    q = query(640, 0, 3, 0, 1, 0, 1);
    EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_ERROR);
    q = query(640, 0, 0, 0, 1, 0, 1);
    q.vram_word_count = 100;
    EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_ERROR);

    // A later upload over the middle: the older one no longer covers the draw.
    upload(pack.p, 644, 10, 4, 4, 9);
    q = query(640, 0, 0, 0, 63, 0, 63);
    EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_NONE);
    q = query(640, 0, 0, 0, 15, 0, 9);  // above the overwritten rows
    EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_FOUND);
}

TEST(HdTextureMatch, WrappingRangesAndTwoCoveringUploads)
{
    psx_test::TempDir dir;
    std::fill(g_vram.begin(), g_vram.end(), 0);
    PackPtr probe;
    touch(dir.path() / "1-1.png");
    ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &probe.p, nullptr, 0), 1);
    // A 16-bit page at column 960 sampling u 0..255 wraps to column 0.
    const uint32_t tw = upload(probe.p, 960, 0, 256, 8, 4);
    touch(dir.path() / key_name(tw, 0));
    PackPtr pack;
    ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &pack.p, nullptr, 0), 1);
    ASSERT_EQ(upload(pack.p, 960, 0, 256, 8, 4), tw);
    HdTextureMatch m{};
    HdTextureDrawQuery q = query(960, 0, 2, 0, 255, 0, 7);
    ASSERT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_FOUND);
    EXPECT_EQ(m.source_word_x, 0);
    q = query(960, 0, 2, 100, 10, 0, 7);  // wraps inside the page: 100..255 and 0..10
    ASSERT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_FOUND);
    EXPECT_EQ(m.source_word_x, 100);
    // Nothing tracked where the draw samples.
    q = query(0, 256, 2, 0, 10, 0, 10);
    EXPECT_EQ(hd_texture_pack_match(pack.p, &q, &m), HD_TEXTURE_LOOKUP_NONE);
    // A duplicate upload of the same texture elsewhere is fine; two that both
    // cover one draw cannot be told apart.
    HdTexturePack* p = pack.p;
    // Two overlapping uploads cannot cover the same area (the later cuts the
    // older), so two covering candidates come from a loaded blob.
    Blob b;
    b.next_serial = 10;
    b.uploads.push_back(BlobUpload{1, tw, 64, 8, {{960, 0, 64, 8, 0, 0}}});
    b.uploads.push_back(BlobUpload{2, tw, 64, 8, {{960, 0, 64, 8, 0, 0}}});
    const auto raw = make_blob(b);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(p, raw.data(), raw.size()), 1);
    q = query(960, 0, 2, 0, 63, 0, 7);
    EXPECT_EQ(hd_texture_pack_match(p, &q, &m), HD_TEXTURE_LOOKUP_AMBIGUOUS);
}

TEST(HdTextureDecode, RequestsQueueAndTheWorkerDecodes)
{
    psx_test::TempDir dir;
    write_png(dir.path() / "00000001-00000002.png", 32, 16, 5);
    write_png(dir.path() / "00000003-00000004.png", 8, 8, 6);
    psx_test::write_text(dir.path() / "00000005-00000006.png", "not an image");
    PackPtr pack;
    ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &pack.p, nullptr, 0), 1);
    HdTexturePixels px{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.p, 1, 2, &px), 0);  // never requested
    EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 1, 2), 0);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 9, 9), -1);
    ASSERT_TRUE(wait_for([&] { return hd_texture_pack_request_decode(pack.p, 1, 2) == 1; }));
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.p, 1, 2, &px), 1);
    EXPECT_EQ(px.width, 32u);
    EXPECT_EQ(px.height, 16u);
    EXPECT_EQ(px.stride, 128u);
    EXPECT_EQ(px.rgba[(3 * 32 + 7) * 4 + 0], 7);
    EXPECT_EQ(px.rgba[(3 * 32 + 7) * 4 + 1], 3);
    EXPECT_EQ(px.rgba[(3 * 32 + 7) * 4 + 2], 5);
    // A lease outlives the item's eviction.
    hd_texture_pack_set_decode_budget(pack.p, 100);
    HdTexturePixels gone{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.p, 1, 2, &gone), 0) << "evicted";
    EXPECT_EQ(px.rgba[(15 * 32 + 31) * 4 + 1], 15);
    hd_texture_pixels_release(&px);
    hd_texture_pack_set_decode_budget(pack.p, 64u << 20);
    // An undecodable file fails for good.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 5, 6), 0);
    ASSERT_TRUE(wait_for([&] { return hd_texture_pack_request_decode(pack.p, 5, 6) == -1; }));
    HdTexturePixels f{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.p, 5, 6, &f), -1);
    // Budget 0 disables new requests.
    hd_texture_pack_set_decode_budget(pack.p, 0);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 3, 4), -1);
}

TEST(HdTextureDecode, LeasesOutliveEvictionAndTheLeastRecentlyUsedLeaves)
{
    psx_test::TempDir dir;
    for (int i = 1; i <= 3; ++i)
        write_png(dir.path() / key_name((uint32_t)i, 0), 64, 64, (uint8_t)i);  // 16 KiB each
    PackPtr pack;
    ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &pack.p, nullptr, 0), 1);
    hd_texture_pack_set_decode_budget(pack.p, 2 * 16384 + 100);
    HdTexturePixels lease{};
    for (uint32_t k = 1; k <= 3; ++k) {
        ASSERT_EQ(hd_texture_pack_request_decode(pack.p, k, 0), 0);
        ASSERT_TRUE(wait_for([&] { return hd_texture_pack_request_decode(pack.p, k, 0) == 1; })) << k;
        if (k == 1) {
            ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.p, 1, 0, &lease), 1);
        }
    }
    // The first left; its lease still reads its pixels. The second is
    // asked for first: once the first is queued again the worker may
    // decode it at once and push out whichever was used least recently.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 2, 0), 1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 1, 0), 0) << "queued again";
    EXPECT_EQ(lease.rgba[2], 1);
    EXPECT_EQ(lease.rgba[(63 * 64 + 63) * 4], 63);
    hd_texture_pixels_release(&lease);
    EXPECT_EQ(lease.rgba, nullptr);
    // An image past the whole budget fails.
    hd_texture_pack_set_decode_budget(pack.p, 16383);
    ASSERT_TRUE(wait_for([&] { return hd_texture_pack_request_decode(pack.p, 1, 0) != 0; }));
    EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 1, 0), -1);
}

TEST(HdTextureDecode, TheQueueHoldsThirtyTwoKeys)
{
    psx_test::TempDir dir;
    // The first image keeps the worker busy while the others are asked for.
    write_png(dir.path() / key_name(1, 0), 4096, 4096, 1);
    for (uint32_t i = 2; i <= 40; ++i)
        write_png(dir.path() / key_name(i, 0), 4, 4, (uint8_t)i);
    PackPtr pack;
    ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &pack.p, nullptr, 0), 1);
    ASSERT_EQ(hd_texture_pack_request_decode(pack.p, 1, 0), 0);
    // Only once the worker holds it is the queue empty for the others: on
    // a loaded machine the worker may start late.
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(pack.p->decode.mutex);
        return pack.p->decode.queue.empty();
    }));
    for (uint32_t i = 2; i <= 40; ++i)
        EXPECT_EQ(hd_texture_pack_request_decode(pack.p, i, 0), 0) << i;
    // Keys 2..33 filled the queue; 34..40 got no item and are not decoded.
    ASSERT_TRUE(wait_for([&] { return hd_texture_pack_request_decode(pack.p, 33, 0) == 1; }));
    for (uint32_t i = 34; i <= 40; ++i) {
        HdTexturePixels px{};
        EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.p, i, 0, &px), 0) << i;
    }
    // The 64 MiB image filled the budget alone; the small ones pushed it out.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 1, 0), 0);
}

TEST(HdTexturePreload, PinsWithinTheCap)
{
    psx_test::TempDir dir;
    write_png(dir.path() / key_name(1, 0), 64, 64, 1);
    write_png(dir.path() / key_name(2, 0), 64, 64, 2);
    PackPtr pack;
    ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &pack.p, nullptr, 0), 1);
    HdTexturePreloadResult r{};
    EXPECT_EQ(hd_texture_pack_preload(pack.p, 16384 + 100, 4, &r), 0);
    EXPECT_EQ(r.requested, 2);
    EXPECT_EQ(r.loaded, 1);
    EXPECT_EQ(r.over_budget, 1);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.bytes, 16384u);
    EXPECT_EQ(hd_texture_pack_preload(pack.p, 1 << 20, 4, &r), 1);
    EXPECT_EQ(r.loaded, 2);
    EXPECT_EQ(r.bytes, 2u * 16384);
    // Pinned images are never evicted, even by a budget of 0.
    hd_texture_pack_set_decode_budget(pack.p, 0);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 1, 0), 1);
    EXPECT_EQ(hd_texture_pack_preload(pack.p, 1 << 20, 4, &r), 1);
    EXPECT_EQ(r.loaded, r.requested);
    EXPECT_EQ(hd_texture_pack_preload(pack.p, 100, 4, &r), -1);
    EXPECT_EQ(hd_texture_pack_preload(nullptr, 100, 4, &r), -1);
}

TEST(HdTexturePreload, AHeaderPastTheLimitsIsRefusedUnread)
{
    psx_test::TempDir dir;
    // A valid 65535 x 65535 header with no pixel data.
    std::vector<uint8_t> png = png_bytes(1, 1, {1, 2, 3, 4});
    png[16] = 0, png[17] = 0, png[18] = 0xFF, png[19] = 0xFF;
    png[20] = 0, png[21] = 0, png[22] = 0xFF, png[23] = 0xFF;
    psx_test::write_file(dir.path() / key_name(1, 0), png);
    PackPtr pack;
    ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &pack.p, nullptr, 0), 1);
    HdTexturePreloadResult r{};
    EXPECT_EQ(hd_texture_pack_preload(pack.p, 1u << 30, 2, &r), 0);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.over_budget, 0);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 1, 0), 0);
    ASSERT_TRUE(wait_for([&] { return hd_texture_pack_request_decode(pack.p, 1, 0) == -1; }));
}

TEST(TexturePreloadPool, ThreadsTasksAndErrors)
{
    auto threads_used = [](size_t n, uint32_t max, unsigned hw) {
        std::mutex m;
        std::set<std::thread::id> ids;
        std::atomic<int> done{0};
        psx_texpreload::run(
            n, max,
            [&](size_t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::lock_guard<std::mutex> g(m);
                ids.insert(std::this_thread::get_id());
                ++done;
            },
            hw);
        EXPECT_EQ(done.load(), (int)n);
        return ids.size();
    };
    EXPECT_EQ(threads_used(8, 0, 8), 1u);
    EXPECT_LE(threads_used(16, 4, 2), 2u);
    EXPECT_LE(threads_used(3, 4, 8), 3u);
    EXPECT_EQ(threads_used(0, 4, 8), 0u);
    std::atomic<int> ran{0};
    const size_t errors = psx_texpreload::run(10, 3, [&](size_t k) {
        ++ran;
        if (k == 5)
            throw std::runtime_error("task 5");
    });
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(ran.load(), 10);
}

TEST(TexturePreloadPool, BudgetReservations)
{
    psx_texpreload::Budget b(100);
    EXPECT_TRUE(b.reserve(60));
    EXPECT_FALSE(b.reserve(60));
    EXPECT_TRUE(b.reserve(40));
    b.release(100);
    EXPECT_FALSE(b.reserve(101));
    {
        EXPECT_TRUE(b.reserve(70));
        psx_texpreload::Reservation r{b, 70};
    }
    EXPECT_TRUE(b.reserve(100));  // the dropped reservation gave its bytes back
}
