// Dumps of the named pack: what a draw report changes, the refusals, and
// what happens when dumps cannot be written: the error is sticky and
// reported, tracking goes on, and a dump that failed is tried again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"
#include "texture/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace {

struct Scene {
    psx_test::TempDir dir;
    DuckTexturePack* p = nullptr;
    std::vector<uint16_t> vram = std::vector<uint16_t>(DUCK_TEXTURE_VRAM_WORDS);
    explicit Scene(const std::string& config = "")
    {
        if (!config.empty())
            std::ofstream(dir.path() / "config.yaml") << config;
        for (size_t i = 0; i < vram.size(); ++i)
            vram[i] = (uint16_t)(i * 40503u + 17);
        char error[256];
        EXPECT_EQ(duck_texture_pack_create(dir.path().string().c_str(), &p, error, sizeof error), 1);
        EXPECT_EQ(duck_texture_pack_track_upload(p, 640, 0, 16, 64, vram.data(), vram.size()), 1);
    }
    ~Scene() { duck_texture_pack_destroy(p); }
    HdTextureDrawQuery query(int u1 = 31, int v1 = 31, int depth = 0, int clut_x = 0) const
    {
        HdTextureDrawQuery q{};
        q.page_x = 640;
        q.depth = (uint8_t)depth;
        q.u_last = (uint8_t)u1;
        q.v_last = (uint8_t)v1;
        q.clut_x = (uint16_t)clut_x;
        q.clut_y = 480;
        q.vram = vram.data();
        q.vram_word_count = vram.size();
        return q;
    }
    int draw(const HdTextureDrawQuery& q, int st = 0, std::string* why = nullptr)
    {
        char error[256] = "";
        const int r = duck_texture_pack_dump_draw(p, &q, st, error, sizeof error);
        if (why)
            *why = error;
        return r;
    }
    size_t dumps() const
    {
        std::error_code ec;
        size_t n = 0;
        for (fs::directory_iterator it(dir.path() / "dumps", ec), end; !ec && it != end; it.increment(ec))
            ++n;
        return n;
    }
};

TEST(DuckTextureDump, WhatAReportChanges)
{
    Scene s;
    EXPECT_EQ(s.draw(s.query()), 1);
    EXPECT_EQ(s.draw(s.query()), 0);           // the same area
    EXPECT_EQ(s.draw(s.query(47, 31)), 1);     // wider
    EXPECT_EQ(s.draw(s.query(47, 31), 1), 1);  // semi-transparent, once
    EXPECT_EQ(s.draw(s.query(47, 31), 1), 0);
    EXPECT_EQ(s.draw(s.query(47, 31, 0, 8)), 0);  // a CLUT off the 16-word grid
    EXPECT_EQ(s.p->palette_records, 1u);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(s.p, &info);
    EXPECT_EQ(info.pending_dump_sources, 1u);
    EXPECT_EQ(info.pending_palette_records, 1u);
    // 16-bit draws are not dumped by default, and do not count.
    const unsigned tick = s.p->dump_draw_tick;
    EXPECT_EQ(s.draw(s.query(15, 15, 2)), 0);
    EXPECT_EQ(s.p->dump_draw_tick, tick);
    char error[128];
    ASSERT_EQ(duck_texture_pack_flush_dumps(s.p, error, sizeof error), 1) << error;
    EXPECT_EQ(s.dumps(), 1u);
    EXPECT_EQ(s.p->palette_records, 0u);
    duck_texture_pack_get_info(s.p, &info);
    EXPECT_EQ(info.queued_dump_count, 1u);
    // The same draw again: the name is known, nothing more is written.
    EXPECT_EQ(s.draw(s.query(47, 31), 1), 1);
    ASSERT_EQ(duck_texture_pack_flush_dumps(s.p, error, sizeof error), 1);
    duck_texture_pack_get_info(s.p, &info);
    EXPECT_EQ(info.queued_dump_count, 1u);
    EXPECT_EQ(duck_texture_pack_flush_dumps(nullptr, error, sizeof error), -1);
    EXPECT_EQ(duck_texture_pack_dump_draw(s.p, nullptr, 0, error, sizeof error), -1);
}

TEST(DuckTextureDump, AFailedDumpIsReportedAndTriedAgainWhileTrackingGoesOn)
{
    Scene s;
    std::ofstream(s.dir.path() / "dumps") << "a file where the folder should be";
    EXPECT_EQ(s.draw(s.query()), 1);
    char error[256] = "";
    EXPECT_EQ(duck_texture_pack_flush_dumps(s.p, error, sizeof error), -1);
    EXPECT_EQ(std::string(error).rfind("cannot create texture dump directory: ", 0), 0u) << error;
    std::string why;
    EXPECT_EQ(s.draw(s.query()), -1);  // sticky
    EXPECT_EQ(s.draw(s.query(), 0, &why), -1);
    EXPECT_EQ(why.rfind("cannot create texture dump directory: ", 0), 0u) << why;
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(s.p, &info);
    EXPECT_NE(std::string(info.diagnostic).find("cannot create texture dump directory"), std::string::npos);
    // Sources with observations leave while dumps cannot be queued:
    // tracking still takes new uploads, and the loss is noted once.
    ASSERT_EQ(s.p->palette_records, 0u);  // the flush dropped them with the failed queue
    for (int i = 0; i < 3; ++i) {
        s.p->uploads.back().source->records.push_back(duck_pack::Observation{{0, 0, 16, 16}, {}, 0, 16, 0, 480, 640, 0, 0, false});
        ++s.p->palette_records;
        EXPECT_EQ(duck_texture_pack_track_upload(s.p, 640, 0, 16, 64, s.vram.data(), s.vram.size()), 1);
    }
    EXPECT_EQ(s.p->uploads.size(), 1u);
    EXPECT_EQ(s.p->dropped_dumps, 3u);
    duck_texture_pack_get_info(s.p, &info);
    EXPECT_NE(std::string(info.diagnostic).find("dumps of textures leaving VRAM were dropped"), std::string::npos);
    // The name never made it to the history: once the folder can be made
    // and the error is cleared, the same dump is written.
    fs::remove(s.dir.path() / "dumps");
    duck_texture_pack_reset_dump(s.p);
    EXPECT_EQ(s.draw(s.query()), 1);
    ASSERT_EQ(duck_texture_pack_flush_dumps(s.p, error, sizeof error), 1) << error;
    EXPECT_EQ(s.dumps(), 1u);
}

TEST(DuckTextureDump, APageSnapshotWhenPagesAreDumped)
{
    Scene s("DumpTexturePages: true\nDumpTextureWidthThreshold: 8\n");
    EXPECT_EQ(s.draw(s.query(15, 15)), 1);
    ASSERT_EQ(s.p->pages.size(), 1u);
    EXPECT_EQ(s.p->pages[0].source->rect.width, 64u);
    EXPECT_EQ(s.p->pages[0].source->kind, 1);
    char error[128];
    ASSERT_EQ(duck_texture_pack_flush_dumps(s.p, error, sizeof error), 1) << error;
    ASSERT_EQ(s.dumps(), 1u);
    const fs::path f = fs::directory_iterator(s.dir.path() / "dumps")->path();
    DuckTextureKey k;
    ASSERT_EQ(duck_texture_parse_name(f.filename().c_str(), &k), 1);
    EXPECT_EQ(k.kind, DUCK_TEXTURE_KIND_PAGE);
    EXPECT_EQ(k.width, 16);
    EXPECT_EQ(k.source_width_words, 64);
    EXPECT_EQ(k.source_hash, duck_texture_hash_rect(s.vram.data(), s.vram.size(), 640, 0, 4, 16));
}

}  // namespace

namespace {

// A checkpoint runs on the thread executing GPU work: with the queue full
// it leaves the usage for the next one instead of waiting.
TEST(DuckTextureDump, ACheckpointNeverWaitsForQueueRoom)
{
    Scene s;
    EXPECT_EQ(s.draw(s.query()), 1);
    {
        std::lock_guard<std::mutex> g(s.p->worker.mutex);
        s.p->worker.dump_bytes = 32u << 20;  // as if the queue were full
    }
    char error[128];
    EXPECT_EQ(duck_texture_pack_checkpoint_dumps(s.p, error, sizeof error), 1);
    EXPECT_TRUE(s.p->uploads[0].source->dump_dirty);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(s.p, &info);
    EXPECT_EQ(info.queued_dump_count, 0u);
    {
        std::lock_guard<std::mutex> g(s.p->worker.mutex);
        s.p->worker.dump_bytes = 0;
    }
    EXPECT_EQ(duck_texture_pack_checkpoint_dumps(s.p, error, sizeof error), 1);
    EXPECT_FALSE(s.p->uploads[0].source->dump_dirty);
    EXPECT_EQ(s.p->palette_records, 1u);  // a checkpoint keeps the usage
    ASSERT_EQ(duck_texture_pack_flush_dumps(s.p, error, sizeof error), 1) << error;
    EXPECT_EQ(s.dumps(), 1u);
}

}  // namespace
