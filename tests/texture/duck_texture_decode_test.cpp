// The named pack's decode worker and preload: which ids may be asked for,
// the queue and record limits, failures, least-recently-used eviction with
// leases that outlive it, preloads within a cap, and images refused at
// decode (a FIFO, a folder, too large) with their reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "test_support.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"
#include "texture/hd_texture_pack.h"
#include "texture_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string name(unsigned i)
{
    char n[80];
    std::snprintf(n, sizeof n, "texupload-C16-%016X-64x32-0-0-64x32.png", 0x100u + i);
    return n;
}

struct Pack {
    psx_test::TempDir dir;
    DuckTexturePack* p = nullptr;
    fs::path r = dir.path() / "replacements";
    Pack() { fs::create_directories(r); }
    void open(const std::string& config = "")
    {
        if (!config.empty())
            std::ofstream(dir.path() / "config.yaml") << config;
        char error[256];
        ASSERT_EQ(duck_texture_pack_create(dir.path().string().c_str(), &p, error, sizeof error), 1) << error;
    }
    ~Pack() { duck_texture_pack_destroy(p); }
    // Asks until the worker has an answer (a loaded machine may take a while).
    int settle(uint64_t id)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int r = 0;
        while ((r = duck_texture_pack_request_decode(p, id)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return r;
    }
};

TEST(DuckTextureDecode, IdsQueueAndTheWorkerDecodes)
{
    Pack k;
    texture_test::write_png(k.r / name(0), 64, 32, 7);
    texture_test::write_png(k.r / "texupload-C16-00000000000000AB-64x32-0-0-64x32.png", 64, 32);
    texture_test::write_png(k.r / "texupload-C16-00000000000000ab-64x32-0-0-64x32.webp", 64, 32);
    std::ofstream(k.r / name(1)).close();  // 0 bytes
    k.open();
    ASSERT_EQ(k.p->entries.size(), 3u);
    // Sorted: the ambiguous pair first ("AB" < "ab"), then 0x100, 0x101.
    EXPECT_EQ(duck_texture_pack_request_decode(k.p, 0), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(k.p, 4), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(k.p, 1), -1);  // ambiguous
    EXPECT_EQ(duck_texture_pack_request_decode(nullptr, 2), -1);
    DuckTexturePixels px;
    EXPECT_EQ(duck_texture_pack_acquire_decoded(k.p, 2, &px), 0);  // no record
    EXPECT_EQ(px.rgba, nullptr);
    EXPECT_EQ(k.settle(2), 1);
    ASSERT_EQ(duck_texture_pack_acquire_decoded(k.p, 2, &px), 1);
    EXPECT_EQ(px.width, 64u);
    EXPECT_EQ(px.height, 32u);
    EXPECT_EQ(px.stride, 256u);
    // Pixel (x, y) of the fixture is (x, y, seed, 255).
    EXPECT_EQ(px.rgba[(5 * 64 + 9) * 4 + 0], 9);
    EXPECT_EQ(px.rgba[(5 * 64 + 9) * 4 + 1], 5);
    EXPECT_EQ(px.rgba[(5 * 64 + 9) * 4 + 2], 7);
    duck_texture_pixels_release(&px);
    duck_texture_pixels_release(&px);
    EXPECT_EQ(px.lease, nullptr);
    EXPECT_EQ(k.settle(3), -1);  // the empty file
    EXPECT_EQ(duck_texture_pack_acquire_decoded(k.p, 3, &px), -1);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(k.p, &info);
    EXPECT_EQ(info.decoded_images, 1u);
    EXPECT_EQ(info.decoded_bytes, 64u * 32 * 4);
}

// An image that turns into a FIFO, a folder or a file over 64 MiB after
// the scan is refused without a wait, with a line naming it and why.
TEST(DuckTextureDecode, AnImageThatIsNoLongerAFileIsRefusedWithItsReason)
{
    const std::pair<const char*, std::string> cases[] = {
        {"fifo", " is not a regular file (a FIFO)"},
        {"folder", " is a directory"},
        {"oversize", " is 67108865 bytes, over the limit of 67108864"},
    };
    for (const auto& [what, why] : cases) {
        Pack k;
        const fs::path image = k.r / name(0);
        texture_test::write_png(image, 64, 32, 7);
        k.open();
        ASSERT_EQ(k.p->entries.size(), 1u);
        fs::remove(image);
        if (std::string(what) == "fifo") {
            ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
        } else if (std::string(what) == "folder") {
            fs::create_directory(image);
        } else {
            std::ofstream(image).close();
            fs::resize_file(image, (64ull << 20) + 1);  // sparse
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(k.settle(1), -1) << what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "tarnwheel: texture pack: " + image.string() + why + "\n") << what;
    }
}

TEST(DuckTextureDecode, LeastRecentlyUsedLeavesAndLeasesOutliveIt)
{
    Pack k;
    for (unsigned i = 0; i < 3; ++i)
        texture_test::write_png(k.r / name(i), 64, 32, (uint8_t)i);
    k.open();
    duck_texture_pack_set_decode_budget(k.p, 2 * 64 * 32 * 4);
    ASSERT_EQ(k.settle(1), 1);
    ASSERT_EQ(k.settle(2), 1);
    DuckTexturePixels held;
    ASSERT_EQ(duck_texture_pack_acquire_decoded(k.p, 1, &held), 1);  // 1 is now the most recent
    ASSERT_EQ(k.settle(3), 1);
    EXPECT_EQ(k.p->worker.decoded.count(2), 0u);
    EXPECT_EQ(k.p->worker.decoded.count(1), 1u);
    duck_texture_pack_set_decode_budget(k.p, 0);  // everything unpinned goes
    EXPECT_TRUE(k.p->worker.decoded.empty());
    EXPECT_EQ(held.rgba[2], 0);  // still readable
    EXPECT_EQ(held.rgba[(31 * 64 + 63) * 4], 63);
    duck_texture_pixels_release(&held);
    EXPECT_EQ(duck_texture_pack_request_decode(k.p, 1), -1);  // a budget of 0
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(k.p, &info);
    EXPECT_EQ(info.decode_evictions, 3u);
}

TEST(DuckTextureDecode, TheQueueHoldsThirtyTwoIds)
{
    Pack k;
    for (unsigned i = 0; i < 40; ++i)
        texture_test::write_png(k.r / name(i), 64, 32);
    k.open();
    // Before the first request the thread has not started, so a queue of
    // 32 filled as requests would fill it stays full.
    for (uint64_t id = 1; id <= 32; ++id) {
        duck_pack::Decode d;
        d.path = k.p->entries[id - 1].path;
        k.p->worker.decoded.emplace(id, d);
        k.p->worker.decode_queue.push_back(id);
    }
    EXPECT_EQ(duck_texture_pack_request_decode(k.p, 33), 0);
    EXPECT_EQ(k.p->worker.decoded.count(33), 0u);
    EXPECT_FALSE(k.p->worker.thread.joinable());
    k.p->worker.decode_queue.clear();
    k.p->worker.decoded.clear();
    EXPECT_EQ(duck_texture_pack_request_decode(k.p, 33), 0);  // now queued
    EXPECT_EQ(duck_texture_pack_request_decode(k.p, 33), 0);  // once
    {
        std::lock_guard<std::mutex> g(k.p->worker.mutex);
        EXPECT_LE(k.p->worker.decode_queue.size(), 1u);
    }
    EXPECT_EQ(k.settle(33), 1);
}

TEST(DuckTextureDecode, PreloadPinsWithinItsCap)
{
    Pack k;
    for (unsigned i = 0; i < 6; ++i)
        texture_test::write_png(k.r / name(i), 64, 32);
    std::ofstream(k.r / name(6)) << "not an image";
    k.open();
    HdTexturePreloadResult r{};
    // Room for four images of 8 KiB.
    EXPECT_EQ(duck_texture_pack_preload(k.p, 4 * 8192 + 100, 4, &r), 0);
    EXPECT_EQ(r.requested, 7);
    EXPECT_EQ(r.loaded, 4);
    EXPECT_EQ(r.over_budget, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.bytes, 4u * 8192);
    EXPECT_EQ(k.p->worker.pinned_count, 4u);
    EXPECT_EQ(k.p->worker.used, 0u);  // pinned images are not in the budget
    // Pinned images survive any budget; the rest still decode on demand.
    duck_texture_pack_set_decode_budget(k.p, 0);
    duck_texture_pack_set_decode_budget(k.p, 1 << 20);
    int ready = 0;
    for (uint64_t id = 1; id <= 6; ++id)
        ready += k.settle(id) == 1;
    EXPECT_EQ(ready, 6);
    // Below what is already pinned: refused.
    EXPECT_EQ(duck_texture_pack_preload(k.p, 100, 4, &r), -1);
    EXPECT_EQ(r.failed, r.requested - r.loaded);
    Pack empty;
    empty.open();
    EXPECT_EQ(duck_texture_pack_preload(empty.p, 1000, 4, &r), 1);
    EXPECT_EQ(duck_texture_pack_preload(nullptr, 1000, 4, &r), -1);
}

}  // namespace
