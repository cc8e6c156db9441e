// Upload tracking of the named pack: captures and their hashes, merging,
// overwrites that drop or split uploads (with wrap-around), copies, the
// snapshot budget, resets and moving tracking to a reloaded pack.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"

namespace fs = std::filesystem;
using duck_pack::Rect;

namespace {

// Owns one pack built from its own temporary directory, together with a plain array standing for
// VRAM. The pack is handed that array on each call, so a test changes the words first and then
// reports the change; the tests then look straight into the pack's upload and source lists.
struct Fixture {
    psx_test::TempDir dir;
    DuckTexturePack* p = nullptr;
    std::vector<uint16_t> vram = std::vector<uint16_t>(DUCK_TEXTURE_VRAM_WORDS);

    explicit Fixture(const std::string& config = "", const std::string& sub = "pack")
    {
        fs::create_directories(dir.path() / sub);
        // The config has to be on disk before the pack is created below. The stream is a
        // temporary, so it is flushed and closed at the end of this statement.
        if (!config.empty())
            std::ofstream(dir.path() / sub / "config.yaml") << config;
        char error[256];
        EXPECT_EQ(duck_texture_pack_create((dir.path() / sub).string().c_str(), &p, error, sizeof error), 1);
        // Fills VRAM with uneven words, so that untouched areas differ from what upload() writes.
        // Word 0 is 0 and word 1 is 28403. The copy test needs this: its source block comes from
        // this fill and must change the destination's hash.
        for (size_t i = 0; i < vram.size(); ++i)
            vram[i] = (uint16_t)(i * 2654435761u >> 7);
    }
    ~Fixture() { duck_texture_pack_destroy(p); }
    int upload(unsigned x, unsigned y, unsigned w, unsigned h, uint16_t seed = 1)
    {
        // Writes are clipped at 1024 x 512 to stay inside the vector, but the call below passes
        // the rectangle unclipped, so the pack has to reject it itself. The pattern counts from
        // the upload's own corner: two uploads of equal size and seed hold the same words wherever
        // they land.
        for (unsigned r = 0; r < h && y + r < 512; ++r)
            for (unsigned c = 0; c < w && x + c < 1024; ++c)
                vram[(y + r) * 1024 + x + c] = (uint16_t)(seed * 31 + r * 7 + c);
        return duck_texture_pack_track_upload(p, (uint16_t)x, (uint16_t)y, (uint16_t)w, (uint16_t)h, vram.data(),
                                              vram.size());
    }
    std::vector<Rect> active() const
    {
        // Keeps the pack's own order, so the expected lists in the tests also pin down the order
        // of uploads and split pieces.
        std::vector<Rect> out;
        for (const duck_pack::Upload& u : p->uploads)
            out.push_back(u.active);
        return out;
    }
};

bool same(const std::vector<Rect>& a, const std::vector<Rect>& b)
{
    // Order matters here: the same rectangles in another order compare as different.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width || a[i].height != b[i].height)
            return false;
    return true;
}

std::string show(const std::vector<Rect>& rs)
{
    std::string s;
    for (const Rect& r : rs)
        s += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
             std::to_string(r.height) + ")";
    return s;
}

TEST(DuckTextureTrack, CapturesHashTheWordsAsWritten)
{
    Fixture f;
    EXPECT_EQ(f.upload(16, 32, 64, 40), 1);
    ASSERT_EQ(f.p->uploads.size(), 1u);
    const duck_pack::Source& s = *f.p->uploads[0].source;
    EXPECT_EQ(s.hash, duck_texture_hash_rect(f.vram.data(), f.vram.size(), 16, 32, 64, 40));
    // 64 x 40 words of two bytes: 5120 bytes.
    EXPECT_EQ(f.p->snapshot_bytes, 64u * 40 * 2);
    // Past the edge, empty, or without a whole VRAM: not tracked.
    EXPECT_EQ(f.upload(1000, 0, 40, 4), 0);
    // 510 + 4 is 514, two rows past the last.
    EXPECT_EQ(f.upload(0, 510, 4, 4), 0);
    EXPECT_EQ(duck_texture_pack_track_upload(f.p, 0, 0, 0, 4, f.vram.data(), f.vram.size()), 0);
    EXPECT_EQ(duck_texture_pack_track_upload(f.p, 0, 0, 4, 4, f.vram.data(), f.vram.size() - 1), 0);
    EXPECT_EQ(duck_texture_pack_track_upload(nullptr, 0, 0, 4, 4, f.vram.data(), f.vram.size()), 0);
    // The refused calls left the earlier capture in place.
    EXPECT_EQ(f.p->uploads.size(), 1u);
}

TEST(DuckTextureTrack, MergingOnlyWhenTheOptionsAllow)
{
    {
        // With no options set, two uploads that touch stay apart.
        Fixture f;
        f.upload(0, 0, 32, 8);
        f.upload(0, 8, 32, 8);
        EXPECT_EQ(f.p->uploads.size(), 2u);
    }
    // The new upload may be at most 8 rows high to join one above it, or 4 words wide to join one
    // on its left.
    Fixture f("MaxVRAMWriteCoalesceHeight: 8\nMaxVRAMWriteCoalesceWidth: 4\n");
    f.upload(0, 0, 32, 8);
    f.upload(0, 8, 32, 8);   // below
    f.upload(32, 0, 4, 16);  // to the right of the merged one
    ASSERT_EQ(f.p->uploads.size(), 1u);
    EXPECT_TRUE(same(f.active(), {{0, 0, 36, 16}})) << show(f.active());
    // A merge captures the union anew: the hash is that of the whole 36 x 16 area, and the
    // snapshots of the parts are gone from the count, leaving one of 1152 bytes.
    EXPECT_EQ(f.p->uploads[0].source->hash, duck_texture_hash_rect(f.vram.data(), f.vram.size(), 0, 0, 36, 16));
    EXPECT_EQ(f.p->sources.size(), 1u);
    EXPECT_EQ(f.p->snapshot_bytes, 36u * 16 * 2);
    // Too tall to merge, or once a draw has sampled the previous one.
    f.upload(0, 16, 36, 9);
    EXPECT_EQ(f.p->uploads.size(), 2u);
    // The next upload starts at row 25, right below rows 16..24, and is one row high, so its size
    // would allow a merge. The used flag alone keeps the two apart.
    f.p->uploads.back().source->used = true;
    f.upload(0, 25, 36, 1);
    EXPECT_EQ(f.p->uploads.size(), 3u);
}

TEST(DuckTextureTrack, OverwritesDropOrSplitAndWrapAround)
{
    {
        Fixture f;
        f.upload(100, 100, 20, 20);
        // Read after the upload, so that the checks below count the invalidations alone.
        const uint64_t rev = duck_texture_pack_revision(f.p);
        duck_texture_pack_invalidate(f.p, 0, 0, 50, 50);  // touches nothing
        EXPECT_EQ(duck_texture_pack_revision(f.p), rev);
        // Column and row 119 are the last ones of 100..119, so this tests the inclusive corner.
        duck_texture_pack_invalidate(f.p, 119, 119, 1, 1);  // one word drops it all
        EXPECT_TRUE(f.p->uploads.empty());
        EXPECT_TRUE(f.p->sources.empty());
        EXPECT_EQ(f.p->snapshot_bytes, 0u);
        // One step for the whole invalidation, though an upload and its source both went.
        EXPECT_EQ(duck_texture_pack_revision(f.p), rev + 1);
    }
    Fixture f("MaxVRAMWriteSplits: 1\n");
    f.upload(100, 100, 20, 20);
    const uint64_t hash = f.p->uploads[0].source->hash;
    // The hole covers columns 105..108 and rows 106..108. What remains is cut into full-width
    // bands above (rows 100..105) and below (109..119), then the left and right ends of the hole's
    // rows.
    duck_texture_pack_invalidate(f.p, 105, 106, 4, 3);
    EXPECT_TRUE(same(f.active(), {{100, 100, 20, 6}, {100, 109, 20, 11}, {100, 106, 5, 3}, {109, 106, 11, 3}}))
        << show(f.active());
    for (const duck_pack::Upload& u : f.p->uploads) {
        // Pieces still carry the hash of the complete upload, since they share its source; the
        // count of 1 has reached the configured limit.
        EXPECT_EQ(u.splits, 1u);
        EXPECT_EQ(u.source->hash, hash);
    }
    EXPECT_EQ(f.p->sources.size(), 1u);
    // A piece split once is dropped by the next write over it.
    duck_texture_pack_invalidate(f.p, 100, 106, 1, 1);
    EXPECT_TRUE(same(f.active(), {{100, 100, 20, 6}, {100, 109, 20, 11}, {109, 106, 11, 3}})) << show(f.active());
    // A write over a whole upload drops it even when splitting is allowed.
    f.upload(500, 0, 8, 8);
    // Columns 499..508 enclose 500..507, so nothing would be left to split off and the count
    // returns to 3.
    duck_texture_pack_invalidate(f.p, 499, 0, 10, 8);
    EXPECT_EQ(f.p->uploads.size(), 3u);

    // A write at x 1000, 40 wide, wraps onto x 0..15; one 40 rows from
    // y 500 onto rows 0..27.
    Fixture w;
    // No splitting in this fixture: an upload that is touched disappears whole.
    w.upload(1010, 300, 8, 8);
    w.upload(10, 300, 8, 8);
    w.upload(20, 300, 8, 8);
    // The wrapped part ends at column 15, which hits the upload at 10..17 and misses the one at
    // 20.
    duck_texture_pack_invalidate(w.p, 1000, 302, 40, 1);
    EXPECT_TRUE(same(w.active(), {{20, 300, 8, 8}})) << show(w.active());
    w.upload(600, 20, 8, 8);
    w.upload(600, 30, 8, 8);
    // The wrapped part ends at row 27, the last row of the upload at 20..27; the one starting at
    // row 30 stays.
    duck_texture_pack_invalidate(w.p, 604, 500, 1, 40);
    EXPECT_TRUE(same(w.active(), {{20, 300, 8, 8}, {600, 30, 8, 8}})) << show(w.active());
    // Wider than the VRAM: everything goes.
    duck_texture_pack_invalidate(w.p, 0, 0, 1025, 1);
    // Neither upload had words on row 0, so it is the width of 1025 that cleared them and not an
    // overlap.
    EXPECT_TRUE(w.p->uploads.empty());
    EXPECT_TRUE(w.p->sources.empty());
}

TEST(DuckTextureTrack, TheSnapshotBudgetEvictsTheOldest)
{
    // The smallest budget, 1 MiB, holds the whole VRAM; split pieces keep
    // an overwritten upload's snapshot alive, so a new capture must evict.
    Fixture f("MaxHashCacheVRAMUsageMB: 1\nMaxVRAMWriteSplits: 1\n");
    // Half the VRAM is 1024 x 256 x 2 bytes, or 512 KiB.
    EXPECT_EQ(f.upload(0, 0, 1024, 256), 1);
    EXPECT_EQ(f.upload(0, 256, 1024, 256), 1);  // exactly the budget
    EXPECT_EQ(f.p->snapshot_bytes, 1u << 20);
    // This splits the first half, whose pieces hold on to its 512 KiB. The 512 new bytes no longer
    // fit, so that oldest source goes together with its pieces.
    EXPECT_EQ(f.upload(0, 0, 16, 16), 1);
    EXPECT_TRUE(same(f.active(), {{0, 256, 1024, 256}, {0, 0, 16, 16}})) << show(f.active());
    EXPECT_EQ(f.p->sources.size(), 2u);
    EXPECT_EQ(f.p->snapshot_bytes, (1u << 19) + 512);
    EXPECT_EQ(f.p->lifecycle_error, "");

    Fixture z("MaxHashCacheVRAMUsageMB: 0\n");
    // A budget of 0 means no room and not no limit: even two bytes are refused, and the reason
    // shows up in the pack's info.
    EXPECT_EQ(z.upload(0, 0, 1, 1), 0);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(z.p, &info);
    EXPECT_STREQ(info.diagnostic, "upload snapshot exceeds bounded authoring budget");
}

TEST(DuckTextureTrack, CopiesIntoAnUploadRecaptureItWhenAsked)
{
    for (const bool convert : {false, true}) {
        Fixture f(convert ? "ConvertCopiesToWrites: true\n" : "");
        f.upload(200, 100, 64, 64);
        const uint64_t old_hash = f.p->uploads[0].source->hash;
        EXPECT_EQ(duck_texture_pack_end_copy(f.p, f.vram.data(), f.vram.size()), 0);  // nothing begun
        // A copy is reported in two steps: begin sees VRAM before the words move, end sees it
        // afterwards. The destination lies inside the upload at (200, 100).
        ASSERT_EQ(duck_texture_pack_begin_copy(f.p, 0, 0, 210, 110, 16, 16, f.vram.data(), f.vram.size()), 1);
        for (unsigned r = 0; r < 16; ++r)
            for (unsigned c = 0; c < 16; ++c)
                f.vram[(110 + r) * 1024 + 210 + c] = f.vram[r * 1024 + c];
        // Read between begin and end, so the single step checked below belongs to end.
        const uint64_t rev = duck_texture_pack_revision(f.p);
        EXPECT_EQ(duck_texture_pack_end_copy(f.p, f.vram.data(), f.vram.size()), 1);
        EXPECT_EQ(duck_texture_pack_revision(f.p), rev + 1);
        // The first end used up the pending copy, so a second one finds nothing to finish.
        EXPECT_EQ(duck_texture_pack_end_copy(f.p, f.vram.data(), f.vram.size()), 0);
        if (!convert) {
            EXPECT_TRUE(f.p->uploads.empty());
            continue;
        }
        ASSERT_EQ(f.p->uploads.size(), 1u);
        EXPECT_TRUE(same(f.active(), {{200, 100, 64, 64}}));
        // The recapture keeps the upload's rectangle but hashes its words after the copy; the old
        // source is released, as the count of one below shows.
        EXPECT_NE(f.p->uploads[0].source->hash, old_hash);
        EXPECT_EQ(f.p->uploads[0].source->hash,
                  duck_texture_hash_rect(f.vram.data(), f.vram.size(), 200, 100, 64, 64));
        EXPECT_EQ(f.p->sources.size(), 1u);
    }
    // A copy running past the edge only invalidates its destination.
    Fixture e;
    e.upload(0, 0, 8, 8);
    // 1020 + 8 is 1028, so the source runs off the right edge. The destination at (4, 4) overlaps
    // the upload, which is dropped at once, with no end call.
    EXPECT_EQ(duck_texture_pack_begin_copy(e.p, 1020, 0, 4, 4, 8, 8, e.vram.data(), e.vram.size()), 0);
    EXPECT_TRUE(e.p->uploads.empty());
}

TEST(DuckTextureTrack, ResetAndMovingToAReloadedPack)
{
    Fixture a;
    a.upload(0, 0, 16, 16);
    a.upload(64, 0, 16, 16);
    duck_texture_pack_invalidate(a.p, 0, 0, 1, 1);  // the first source leaves
    Fixture b("", "other");
    // Tracking that belongs to the destination, there to show that the move replaces it instead of
    // adding to it.
    b.upload(300, 300, 4, 4);
    const uint64_t rev = duck_texture_pack_revision(b.p);
    ASSERT_EQ(duck_texture_pack_copy_tracking(b.p, a.p), 1);
    EXPECT_EQ(duck_texture_pack_revision(b.p), rev + 1);
    ASSERT_EQ(b.p->uploads.size(), 1u);
    // The sources are duplicated, not shared between the packs, and the copy names its new pack as
    // dump owner.
    EXPECT_NE(b.p->uploads[0].source.get(), a.p->uploads[0].source.get());
    EXPECT_EQ(b.p->uploads[0].source->hash, a.p->uploads[0].source->hash);
    EXPECT_EQ(b.p->uploads[0].source->dump_owner, b.p);
    EXPECT_EQ(b.p->sources.size(), 1u);
    // Just the 512 bytes that came over; the destination's earlier 32 are no longer counted.
    EXPECT_EQ(b.p->snapshot_bytes, 16u * 16 * 2);
    // Moving tracking onto the same pack succeeds, while a null destination is refused.
    EXPECT_EQ(duck_texture_pack_copy_tracking(b.p, b.p), 1);
    EXPECT_EQ(duck_texture_pack_copy_tracking(nullptr, a.p), 0);
    // A destination whose budget cannot hold the snapshots is untouched.
    Fixture small("MaxHashCacheVRAMUsageMB: 0\n", "small");
    // The one remaining snapshot needs 512 bytes against a budget of 0.
    EXPECT_EQ(duck_texture_pack_copy_tracking(small.p, a.p), 0);
    EXPECT_TRUE(small.p->uploads.empty());

    duck_texture_pack_reset_tracking(a.p);
    EXPECT_TRUE(a.p->uploads.empty());
    EXPECT_TRUE(a.p->sources.empty());
    EXPECT_EQ(a.p->snapshot_bytes, 0u);
    // A null pack must be accepted quietly here.
    duck_texture_pack_reset_tracking(nullptr);
}

}  // namespace
