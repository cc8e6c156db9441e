// The texture replacement session: opening roots, reloads, the switches,
// the diagnostics, tracking through the session and draw acquisition.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "test_support.h"
#include "texture/gpu_hd_textures.h"
#include "texture/hd_texture_pack.h"
#include "texture/texture_image_decode.h"
#include "texture_fixture.h"

namespace fs = std::filesystem;
using namespace texture_test;

namespace {

// Stands in for the 1024 x 512 words of VRAM and is shared by the helpers and tests below: the
// helpers write texels and palette here, the session gets a pointer to it, and draws are matched
// against it. Its content outlives a test, so a test that depends on the rest of VRAM clears it
// first.
std::vector<uint16_t> g_vram(1024 * 512);

// Hands the session its VRAM before a test configures anything, and shuts the session down at
// scope end, which also covers a test left early by a failed ASSERT.
struct SessionGuard {
    SessionGuard() { gpu_hd_textures_set_vram(g_vram.data()); }
    ~SessionGuard() { gpu_hd_textures_shutdown(); }
};

// Returns an empty string on success and the refusal's text otherwise. A refusal that clears the
// buffer reads "(no text)", and one that leaves it alone reads "x", so neither can pass for
// success.
std::string configure(const fs::path& root, int replacements, int dump)
{
    char err[512] = "x";
    const int ok = gpu_hd_textures_configure(root.empty() ? "" : root.c_str(), replacements, dump, err, sizeof err);
    return ok ? "" : (err[0] ? std::string(err) : std::string("(no text)"));
}

// A 4-bit texture of 16 x 64 words at (640, 0) with its palette at (0, 480),
// put into VRAM and reported as the GPU would.
uint32_t upload_texture(uint16_t seed)
{
    // The seed alone decides the content, so uploading again with the same seed gives the same
    // hash and another seed makes another texture. With seed 5 the word at x 1, y 2 is 5 + 62 + 7
    // = 74.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 16; ++x)
            g_vram[(size_t)y * 1024 + 640 + x] = (uint16_t)(seed + y * 31 + x * 7);
    // The words must be in g_vram before this pair of calls, since the null pointer passes no
    // pixels along. The calls go in this order, begin and then track.
    gpu_hd_textures_begin_upload(640, 0, 16, 64);
    gpu_hd_textures_track_upload(640, 0, 16, 64, nullptr);
    std::vector<uint16_t> w(16 * 64);
    // Rows lie 1024 words apart in VRAM, but the hash runs over the rectangle's words packed
    // together: row 1 is read from index 1024 + 640 and lands at w[16].
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 16; ++x)
            w[(size_t)y * 16 + x] = g_vram[(size_t)y * 1024 + 640 + x];
    return hd_texture_crc32_words_le(w.data(), w.size());
}

uint32_t set_palette()
{
    // A 4-bit texture uses 16 palette entries. The hash of these words is the second half of a
    // replacement's file name, after the texture hash.
    for (int i = 0; i < 16; ++i)
        g_vram[480 * 1024 + i] = (uint16_t)(0x1000 + i * 99);
    return hd_texture_hash_clut(g_vram.data(), g_vram.size(), 0, 480, 0);
}

// Asks until the worker has decoded the image; a draw that matches nothing
// is answered at once, so a short wait shows it.
int acquire(GpuHdTextureImage& im, int u0 = 8, int u1 = 40, int tries = 2000)
{
    // The order is first u, first v, last u, last v, all inclusive. The defaults sample texels
    // 8..40 by 4..20, inside the 64 x 64 texels that 16 words of four texels each give; page 10
    // starts at column 10 * 64 = 640.
    const int limits[4] = {u0, 4, u1, 20};
    // The first ask may only queue the decode, so a 0 is not final. The default 2000 tries allow
    // at least 4 seconds, while checks for a miss pass 20, about 40 ms. Each round first releases
    // what the caller's image still holds; after a 1 the new lease is the caller's to release.
    for (int i = 0; i < tries; ++i) {
        gpu_hd_textures_release_image(&im);
        if (gpu_hd_textures_acquire_gl_draw(10, 0, 480, limits, 0, 0, &im))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

}  // namespace

// One session goes through all the roots in turn, so the order counts: after each refusal the
// diagnostics must still show the root of the last configure that succeeded.
TEST(GpuHdTexturesSession, RootsAndTheirLayouts)
{
    SessionGuard guard;
    EXPECT_EQ(configure("", 0, 0), "");
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    psx_test::TempDir t;
    const fs::path hash_list = t.path() / "hashlist", plain = t.path() / "plain", rep = t.path() / "x" / "replacements";
    fs::create_directories(hash_list / "Game-texture-replacements");
    // This list together with a folder ending in "-texture-replacements" makes the root a
    // hash-list layout, reported as format 1. The checks below also require that such a root gets
    // no new folders.
    touch(hash_list / "Hashes.ini");
    write_png(hash_list / "Game-texture-replacements" / "1-2.png", 4, 4);
    fs::create_directories(plain);
    fs::create_directories(rep);
    ASSERT_EQ(configure(hash_list, 1, 0), "");
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.format, 1);
    EXPECT_EQ(d.replacement_count, 1u);
    EXPECT_EQ(d.active, 1);
    EXPECT_FALSE(fs::exists(hash_list / "replacements"));
    EXPECT_FALSE(fs::exists(hash_list / "dumps"));
    // An empty root with a flag is refused and keeps the session.
    EXPECT_EQ(configure("", 1, 0), "Select an external texture-pack directory.");
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(std::string(d.root), hash_list.string());
    ASSERT_EQ(configure(plain, 1, 0), "");
    gpu_hd_textures_get_diag(&d);
    // A directory with no sign of the hash-list layout opens as the named layout, and its two
    // working folders are created.
    EXPECT_EQ(d.format, 2);
    EXPECT_TRUE(fs::is_directory(plain / "replacements"));
    EXPECT_TRUE(fs::is_directory(plain / "dumps"));
    ASSERT_EQ(configure(rep, 1, 0), "");
    // When the root is itself the replacements folder, dumps go beside it in the parent and not
    // inside it.
    EXPECT_TRUE(fs::is_directory(t.path() / "x" / "dumps"));
    EXPECT_FALSE(fs::exists(rep / "dumps"));
    // A malformed hash-list root gives the pack's own text.
    const fs::path bad = t.path() / "bad-texture-replacements";
    // The folder is empty like the plain one above, but its name marks it as hash-list, so it is
    // refused where the plain one was opened.
    fs::create_directories(bad);
    EXPECT_EQ(configure(bad, 1, 0), "no numeric PNGs or Hashes.ini + replacement directory found");
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(std::string(d.root), rep.string());
    // With both flags off an empty root closes the session, unlike the refused call with a flag
    // set. The reload below then has nothing to reopen.
    EXPECT_EQ(configure("", 0, 0), "");
    gpu_hd_textures_get_diag(&d);
    EXPECT_STREQ(d.root, "");
    char err[64];
    EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
    EXPECT_STREQ(err, "No texture-pack session is active.");
    gpu_hd_textures_note_applied();  // no session: nothing, no failure
    gpu_hd_textures_note_gl_cache(1);
}

TEST(GpuHdTexturesSession, SwitchesAndDiagnostics)
{
    SessionGuard guard;
    psx_test::TempDir t;
    ASSERT_EQ(configure(t.path(), 0, 0), "");
    // An open root is not enough to be active: one of the two switches must be on, as the dump
    // switch shows next.
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    // Setting a switch to the value it already has must change nothing, in either direction.
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    gpu_hd_textures_set_dump_enabled(0);
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
    EXPECT_EQ(gpu_hd_textures_replacements_enabled(), 0);
    GpuHdTextureDiag a{}, b{};
    gpu_hd_textures_get_diag(&a);
    gpu_hd_textures_get_diag(&b);
    EXPECT_EQ(a.diagnostic, b.diagnostic);
    gpu_hd_textures_note_applied();
    gpu_hd_textures_note_gl_cache(0);
    // One call with each argument must leave both counters at exactly 1. Code that ignored the
    // argument would add the same amount twice and could not end there.
    gpu_hd_textures_note_gl_cache(1);
    gpu_hd_textures_get_diag(&a);
    EXPECT_EQ(a.applied_draws, 1u);
    EXPECT_EQ(a.gl_uploads, 1u);
    EXPECT_EQ(a.gl_evictions, 1u);
    gpu_hd_textures_get_diag(nullptr);
}

TEST(GpuHdTexturesSession, ADrawOfATrackedTextureGetsItsReplacementAcrossAReload)
{
    SessionGuard guard;
    std::fill(g_vram.begin(), g_vram.end(), 0);
    const uint32_t pal = set_palette();
    psx_test::TempDir t;
    // A numeric PNG name makes the directory a hash-list pack. The real file name needs the
    // texture's hash, so it is written after the upload, and the reload is what indexes it.
    touch(t.path() / "1-1.png");
    ASSERT_EQ(configure(t.path(), 1, 0), "");
    const uint32_t th = upload_texture(5);
    char name[64];
    std::snprintf(name, sizeof name, "%08x-%08x.png", th, pal);
    write_png(t.path() / name, 64 * 4, 64 * 4, 9);
    // Reopening the same root carries the tracking over: no new upload.
    char err[256];
    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    GpuHdTextureImage im{};
    ASSERT_EQ(acquire(im), 1);
    // The file is 4 times the source's 64 x 64 texels in each direction, and the stride is in
    // bytes: 256 pixels * 4 = 1024.
    EXPECT_EQ(im.width, 256u);
    EXPECT_EQ(im.height, 256u);
    EXPECT_EQ(im.stride, 1024u);
    EXPECT_EQ(im.source_width, 64u);
    EXPECT_EQ(im.source_height, 64u);
    EXPECT_EQ(im.origin_u, 0);
    EXPECT_EQ(im.origin_v, 0);
    EXPECT_EQ(im.alpha_mode, 1);
    EXPECT_EQ(im.cache_key, ((uint64_t)th << 32) | pal);
    // The test image stores x in red, so the pixel at x 20, y 10 reads 20.
    EXPECT_EQ(im.rgba[(10 * 256 + 20) * 4 + 0], 20);
    const uint64_t gen = im.generation;
    gpu_hd_textures_release_image(&im);
    EXPECT_EQ(im.lease, nullptr);
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_GE(d.draw_queries, 1u);
    EXPECT_GE(d.ready_draws, 1u);
    char listing[1024];
    EXPECT_EQ(gpu_hd_textures_debug_uploads_at(645, 10, listing, sizeof listing), 1);
    EXPECT_NE(std::strstr(listing, "\"in_pack\":1"), nullptr);

    // A whole-VRAM upload drops the tracking.
    gpu_hd_textures_track_upload(0, 0, 1024, 512, nullptr);
    EXPECT_EQ(acquire(im, 8, 40, 20), 0);
    upload_texture(5);
    ASSERT_EQ(acquire(im), 1);
    // Equal to the first generation is enough; only a lower one fails.
    EXPECT_GT(im.generation, gen - 1);
    gpu_hd_textures_release_image(&im);
    // A copy over the texture's rows, or one of width 0, forgets it too.
    gpu_hd_textures_begin_copy(0, 300, 640, 0, 16, 64);
    gpu_hd_textures_end_copy();
    EXPECT_EQ(acquire(im, 8, 40, 20), 0);
    upload_texture(5);
    gpu_hd_textures_begin_copy(0, 0, 0, 0, 0, 4);
    // The copy's four rows from row 0 miss the sampled rows 4..20, yet the draw must find nothing:
    // forgetting is not limited to the rows touched.
    EXPECT_EQ(acquire(im, 8, 40, 20), 0);

    // Another root starts with empty tracking.
    upload_texture(5);
    psx_test::TempDir other;
    // The second root has the matching file, so the miss below can only come from the tracking not
    // being carried over.
    fs::copy_file(t.path() / name, other.path() / name);
    ASSERT_EQ(configure(other.path(), 1, 0), "");
    EXPECT_EQ(acquire(im, 8, 40, 20), 0);
}

TEST(GpuHdTexturesSession, AnIndexReplacementComesWithItsOwnAlphaMode)
{
    SessionGuard guard;
    std::fill(g_vram.begin(), g_vram.end(), 0);
    set_palette();
    psx_test::TempDir t;
    touch(t.path() / "1-1.png");
    ASSERT_EQ(configure(t.path(), 1, 0), "");
    const uint32_t th = upload_texture(77);
    char name[64];
    // An index file names no palette, so it serves the texture under whichever palette is drawn;
    // its key carries 0xFFFFFFFF in the palette's place.
    std::snprintf(name, sizeof name, "%08x-index.png", th);
    write_png(t.path() / name, 64, 64);
    char err[256];
    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    GpuHdTextureImage im{};
    ASSERT_EQ(acquire(im, 9, 30), 1);
    EXPECT_EQ(im.alpha_mode, 5);
    EXPECT_EQ(im.cache_key, ((uint64_t)th << 32) | 0xFFFFFFFFu);
    gpu_hd_textures_release_image(&im);
    // No query can be built: counted, nothing handed out.
    GpuHdTextureDiag before{}, after{};
    gpu_hd_textures_get_diag(&before);
    // A negative limit makes the query invalid. The draw still counts as a query but not as a
    // match.
    const int bad[4] = {-1, 0, 3, 3};
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(10, 0, 480, bad, 0, 0, &im), 0);
    gpu_hd_textures_get_diag(&after);
    EXPECT_EQ(after.draw_queries, before.draw_queries + 1);
    EXPECT_EQ(after.matched_draws, before.matched_draws);
}

namespace {

TEST(GpuHdTexturesSession, ANamedLayoutRootIsIndexedWhateverTheFolderCase)
{
    SessionGuard guard;
    psx_test::TempDir t;
    const fs::path root = t.path() / "pack", r = root / "Replacements";
    fs::create_directories(r);
    write_png(r / "texupload-C16-00000000000000AB-64x32-0-0-64x32.png", 64, 32);
    write_png(r / "texupload-C16-00000000000000CD-64x32-0-0-64x32.png", 64, 32);
    // A name that cannot be parsed does not fail the configure: it is left out of the count of 2
    // and shows up in the diagnostic.
    touch(r / "texupload-nonsense.png");
    ASSERT_EQ(configure(root, 1, 0), "");
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.format, 2);
    EXPECT_EQ(d.replacement_count, 2u);
    EXPECT_STREQ(d.diagnostic, "invalid or unsupported replacement filename");
    // The existing folder is used whatever its case, so no lower-case twin may appear. The check
    // needs a file system that tells case apart.
    EXPECT_FALSE(fs::exists(root / "replacements"));
    EXPECT_TRUE(fs::is_directory(root / "dumps"));
    // Uploads and copies reach the pack's tracking; a reload of the same
    // root carries it over.
    upload_texture(3);
    gpu_hd_textures_begin_copy(640, 0, 700, 0, 16, 16);
    gpu_hd_textures_end_copy();
    char err[128];
    EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.replacement_count, 2u);
}

}  // namespace

namespace {

// Dumping on a named-layout root, then the dump scaled 2x moved into
// replacements/: the same draw gets it.
TEST(GpuHdTexturesSession, ADumpScaledUpAndMovedIntoReplacementsReplacesItsTexture)
{
    SessionGuard guard;
    psx_test::TempDir t;
    const fs::path root = t.path() / "pack";
    // The pack directory does not exist yet; configuring creates it with its folders, which the
    // listing and the write below rely on.
    ASSERT_EQ(configure(root, 0, 1), "");
    set_palette();
    upload_texture(5);
    GpuHdTextureImage im{};
    const int limits[4] = {8, 4, 40, 20};
    // The upload alone is not what the test relies on for a dump: this draw supplies the palette
    // and page. It returns 0 because replacements are off.
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(10, 0, 480, limits, 0, 0, &im), 0);  // dumping only
    gpu_hd_textures_release_image(&im);
    // Without the flush the listing below could run before the dump worker has written its file.
    gpu_hd_textures_set_dump_enabled(0);  // flushes
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(root / "dumps"))
        dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.dumped_textures, 1u);

    // Scale it 2x (each pixel doubled) into replacements/ under its name.
    std::ifstream in(dumps[0], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedTextureImage img;
    std::string why;
    ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 64u << 20, img, why)) << why;
    // Twice the width and twice the height at 4 bytes a pixel make 16 bytes for each source pixel.
    // In the loop, target pixel (5, 3) takes source pixel (2, 1).
    std::vector<uint8_t> big((size_t)img.width * img.height * 16);
    for (uint32_t y = 0; y < img.height * 2; ++y)
        for (uint32_t x = 0; x < img.width * 2; ++x)
            std::memcpy(&big[((size_t)y * img.width * 2 + x) * 4], &img.rgba[((size_t)(y / 2) * img.width + x / 2) * 4], 4);
    const std::vector<uint8_t> png = png_bytes(img.width * 2, img.height * 2, big);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the next configure indexes it.
    std::ofstream(root / "replacements" / dumps[0].filename(), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), (std::streamsize)png.size());

    ASSERT_EQ(configure(root, 1, 0), "");
    upload_texture(5);
    ASSERT_EQ(acquire(im), 1);
    EXPECT_EQ(im.width, img.width * 2);
    EXPECT_EQ(im.alpha_mode, 2);
    EXPECT_EQ(im.rgba[0], big[0]);
    gpu_hd_textures_release_image(&im);
}

}  // namespace

namespace {

// A player may reload the pack (or switch dumping on and off) without end:
// each reload's decode and dump workers end with the pack they served, and
// no descriptor stays behind.
TEST(GpuHdTexturesSession, ReloadsWithDecodesAndDumpsHoldNothing)
{
    SessionGuard guard;
    std::fill(g_vram.begin(), g_vram.end(), 0);
    const uint32_t pal = set_palette();
    psx_test::TempDir t;
    touch(t.path() / "1-1.png");
    ASSERT_EQ(configure(t.path(), 1, 0), "");
    const uint32_t th = upload_texture(5);
    char name[64];
    std::snprintf(name, sizeof name, "%08x-%08x.png", th, pal);
    write_png(t.path() / name, 64, 64, 3);
    // One reload, one decode and one draw for the dump worker. ASSERT macros need a function
    // returning void, so failures are recorded here and the returned bool lets the caller stop.
    auto round = [&](int i) {
        char err[256] = {};
        if (gpu_hd_textures_reload(err, sizeof err) != 1) {
            ADD_FAILURE() << i << ": " << err;
            return false;
        }
        // The round before left another texture in VRAM, so the one in the pack is put back first.
        upload_texture(5);
        GpuHdTextureImage im{};
        const int got = acquire(im);
        gpu_hd_textures_release_image(&im);
        // A texture not in the pack, for the dump worker; switching
        // dumping off flushes it.
        gpu_hd_textures_set_dump_enabled(1);
        // The seed changes with the round, from 100 to 302, so the draw brings a different texture
        // each time.
        upload_texture((uint16_t)(100 + i));
        const int limits[4] = {8, 4, 40, 20};
        (void)gpu_hd_textures_acquire_gl_draw(10, 0, 480, limits, 0, 0, &im);
        gpu_hd_textures_release_image(&im);
        gpu_hd_textures_set_dump_enabled(0);
        EXPECT_EQ(got, 1) << i;
        return got == 1;
    };
    // Three rounds first, so that descriptors and threads opened once and kept are already in the
    // baseline counts.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(round(i));
    const int fds = psx_test::open_fd_count(), threads = psx_test::thread_count();
    // Over 200 rounds even one descriptor or thread kept per round goes far past the small slack
    // allowed below.
    for (int i = 3; i < 203; ++i)
        ASSERT_TRUE(round(i));
    EXPECT_LE(psx_test::open_fd_count(), fds + 1);
    int now = psx_test::thread_count();
    // Workers may still be ending after the last round, so the count gets up to about 2 seconds to
    // settle.
    for (int i = 0; i < 200 && now > threads + 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = psx_test::thread_count();
    }
    EXPECT_LE(now, threads + 2);
    const std::vector<std::string> inherited = psx_test::inheritable_fds();
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(inherited.empty()) << inherited.front();
}

}  // namespace
