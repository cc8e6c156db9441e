// The hash-list pack: roots, key grammar, Hashes.ini, upload tracking and
// its blob.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "test_support.h"
#include "texture/hd_texture_pack.h"
#include "texture_fixture.h"

namespace fs = std::filesystem;
using namespace texture_test;

namespace {

// Owns one pack handle and destroys it at scope end, also when a refused create left p null.
// Helpers take it by reference, because a copy would destroy the same pack a second time.
struct PackPtr {
    HdTexturePack* p = nullptr;
    ~PackPtr() { hd_texture_pack_destroy(p); }
};

// Returns an empty string when the pack opens and the library's message when it is refused, so a
// test can compare one value for both outcomes. It also checks that the return code and the handle
// agree: nonzero goes with a pack, zero with null.
std::string open_error(const fs::path& root, PackPtr& pack)
{
    // Filled beforehand, so that a refusal that writes no message shows up as "x" and not as an
    // empty string, which would read as success.
    char err[256] = "x";
    const int ok = hd_texture_pack_create(root.c_str(), &pack.p, err, sizeof err);
    EXPECT_EQ(ok != 0, pack.p != nullptr);
    return ok ? std::string() : std::string(err);
}

// A pack over one throwaway replacement (file contents are not read here).
struct TrackPack {
    // Must stay declared before pack: members are destroyed in reverse order, so the pack is
    // destroyed while its directory object still exists.
    psx_test::TempDir dir;
    PackPtr pack;
    TrackPack()
    {
        // A root without a numeric PNG or a Hashes.ini layout is refused, so even tests that only
        // track uploads need one replacement file.
        touch(dir.path() / "1-1.png");
        // EXPECT and not ASSERT, since the fatal form returns from the function and cannot be used
        // in a constructor.
        EXPECT_EQ(open_error(dir.path(), pack), "");
    }
};

// Builds a ramp in steps of 7, cut to 16 bits: seed 1 gives 1, 8, 15 and so on. The same size and
// seed give the same words, so a test can rebuild them later to work out the expected hash.
std::vector<uint16_t> words(size_t n, uint16_t seed = 1)
{
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; ++i)
        w[i] = (uint16_t)(seed + i * 7);
    return w;
}

// Uploads w x h generated words and requires success. Each call uses up one serial, which later
// expectations count on. The null last argument shows that the hash output is optional. A failed
// ASSERT leaves only this helper, and the calling test runs on.
void track(HdTexturePack* p, int x, int y, int w, int h, uint16_t seed = 1)
{
    const auto px = words((size_t)w * h, seed);
    ASSERT_EQ(hd_texture_pack_track_upload(p, (uint16_t)x, (uint16_t)y, (uint16_t)w, (uint16_t)h, px.data(), px.size(),
                                           nullptr),
              1);
}

// Saves the tracking state and parses it back, so tests inspect uploads and fragments through the
// blob format. Pass raw to get the exact bytes too, for comparisons that must catch any change.
Blob saved(const HdTexturePack* p, std::vector<uint8_t>* raw = nullptr)
{
    uint8_t* data = nullptr;
    size_t size = 0;
    // The save call allocates the buffer and the caller releases it with free, so both the parse
    // and the copy into raw have to come before that.
    EXPECT_EQ(hd_texture_pack_tracking_state_save(p, &data, &size), 1);
    Blob b = read_blob(data, size);
    if (raw)
        raw->assign(data, data + size);
    std::free(data);
    return b;
}

}  // namespace

TEST(HdTexturePackRoot, LayoutsAndTheirRefusals)
{
    psx_test::TempDir t;
    const fs::path flat = t.path() / "flat", dual = t.path() / "dual", ci = t.path() / "ci", none = t.path() / "none";
    for (const fs::path& p : {flat, dual, ci, none})
        fs::create_directories(p);
    // Flat layout: numeric PNGs directly in the root, with no Hashes.ini needed.
    touch(flat / "00001234-0000abcd.png");
    touch(dual / "Hashes.ini");
    fs::create_directories(dual / "A-texture-replacements");
    // The second matching directory is what gets this root refused, since the choice between the
    // two would be ambiguous.
    fs::create_directories(dual / "B-texture-replacements");
    touch(ci / "Hashes.ini");
    // The suffix is in capitals here: the directory name has to match without regard to case.
    fs::create_directories(ci / "Foo-TEXTURE-REPLACEMENTS");
    touch(ci / "Foo-TEXTURE-REPLACEMENTS" / "1-2.png");
    touch(none / "readme.txt");
    struct Row {
        fs::path root;
        const char* error;
    } rows[] = {
        {flat, ""},
        {dual, "pack root must contain exactly one *-texture-replacements directory"},
        {ci, ""},
        {none, "no numeric PNGs or Hashes.ini + replacement directory found"},
        {t.path() / "missing", "HD asset root is not a directory"},
        {flat / "00001234-0000abcd.png", "HD asset root is not a directory"},
    };
    for (const Row& r : rows) {
        PackPtr pack;
        EXPECT_EQ(open_error(r.root, pack), r.error) << r.root;
    }
    // For a root with Hashes.ini, the reported replacement root is the child directory, spelled as
    // on disk, and not the path passed in.
    PackPtr p;
    EXPECT_EQ(open_error(ci, p), "");
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(p.p, &info);
    EXPECT_EQ(std::string(info.replacement_root), (ci / "Foo-TEXTURE-REPLACEMENTS").string());
    char err[64];
    EXPECT_EQ(hd_texture_pack_create(flat.c_str(), nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "out_pack is null");
    // The environment belongs to the whole process, so the variable is cleared before the unset
    // case and again at the end, to keep it from reaching later tests.
    unsetenv("TARNWHEEL_HD_TEXTURE_ROOT");
    PackPtr q;
    EXPECT_EQ(hd_texture_pack_create("", &q.p, err, sizeof err), 0);
    EXPECT_STREQ(err, "HD asset root is unset (TARNWHEEL_HD_TEXTURE_ROOT)");
    // With the variable set, a null root takes its directory from it.
    setenv("TARNWHEEL_HD_TEXTURE_ROOT", flat.c_str(), 1);
    EXPECT_EQ(hd_texture_pack_create(nullptr, &q.p, err, sizeof err), 1);
    unsetenv("TARNWHEEL_HD_TEXTURE_ROOT");
}

// A key is two hex numbers of one to eight digits joined by a single dash, followed by .png in any
// case. "index" in any case may stand in the palette place and means 0xFFFFFFFF. Signs, spaces, 0x
// prefixes, empty halves and a ninth digit are all refused.
TEST(HdTexturePackCatalogue, KeyGrammarOfFileNames)
{
    psx_test::TempDir t;
    struct Row {
        const char* name;
        bool accepted;
        uint32_t texture, palette;
    } rows[] = {
        {"00001234-0000ABCD.png", true, 0x1234, 0xABCD},
        {"1234-abcd.PNG", true, 0x1234, 0xABCD},  // the same key: ambiguous
        {"ff-INDEX.Png", true, 0xFF, 0xFFFFFFFF},
        {"DEADBEEF-0.png", true, 0xDEADBEEF, 0},
        {"1234.png", false, 0, 0},
        {"1234-5-6.png", false, 0, 0},
        {"123456789-1.png", false, 0, 0},
        {"12 4-1.png", false, 0, 0},
        {"0x12-1.png", false, 0, 0},
        {"-1.png", false, 0, 0},
        {"1-.png", false, 0, 0},
        {"12-g.png", false, 0, 0},
        {"12-34.jpg", false, 0, 0},
        {"+1-1.png", false, 0, 0},
    };
    for (const Row& r : rows)
        touch(t.path() / r.name);
    // Its name would be a valid key, so the check that 0x77 is absent proves that directories are
    // skipped.
    fs::create_directories(t.path() / "77-77.png");  // a folder is no file
    PackPtr p;
    ASSERT_EQ(open_error(t.path(), p), "");
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(p.p, &info);
    // Four files are accepted, but two of them spell 1234-ABCD. That key counts as ambiguous and
    // not as unique, which leaves ff-index and DEADBEEF-0 as the two unique ones.
    EXPECT_EQ(info.replacement_file_count, 4u);
    EXPECT_EQ(info.ambiguous_key_count, 1u);
    EXPECT_EQ(info.unique_key_count, 2u);
    HdTexturePackEntry e{};
    EXPECT_EQ(hd_texture_pack_lookup(p.p, 0x1234, 0xABCD, &e), HD_TEXTURE_LOOKUP_AMBIGUOUS);
    EXPECT_EQ(hd_texture_pack_lookup(p.p, 0xFF, 0xFFFFFFFF, &e), HD_TEXTURE_LOOKUP_FOUND);
    EXPECT_EQ(e.texture_hash, 0xFFu);
    EXPECT_EQ(hd_texture_pack_lookup(p.p, 0xFF, 0x1, &e), HD_TEXTURE_LOOKUP_NONE);  // no index fallback here
    // The entry was filled by the successful lookup before; a miss has to clear it, so that no
    // stale path is left behind.
    EXPECT_EQ(e.replacement_path, nullptr);
    EXPECT_EQ(hd_texture_pack_lookup(p.p, 0xDEADBEEF, 0, &e), HD_TEXTURE_LOOKUP_FOUND);
    EXPECT_EQ(std::string(e.replacement_path), (t.path() / "DEADBEEF-0.png").string());
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 1, 1, &e), HD_TEXTURE_LOOKUP_ERROR);
    // 0x1234 is included although its only key is ambiguous: has_texture asks whether a texture
    // hash occurs in the pack, not whether a lookup would succeed.
    for (uint32_t h : {0x1234u, 0xFFu, 0xDEADBEEFu})
        EXPECT_EQ(hd_texture_pack_has_texture(p.p, h), 1) << h;
    EXPECT_EQ(hd_texture_pack_has_texture(p.p, 0x77), 0);
    EXPECT_NE(hd_texture_pack_identity(p.p), 0u);
}

// Both files give the same key by value, so the pack holds no unique key at all and still opens.
// Hashes.ini next to the PNGs is not counted as a replacement, and no replacement directory is
// needed when the root itself has numeric PNGs.
TEST(HdTexturePackCatalogue, TheFirstSortedFileNamesAnAmbiguousKey)
{
    psx_test::TempDir t;
    touch(t.path() / "1234-abcd.PNG");
    touch(t.path() / "00001234-0000ABCD.png");
    touch(t.path() / "Hashes.ini");
    PackPtr p;
    ASSERT_EQ(open_error(t.path(), p), "");
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(p.p, &info);
    EXPECT_EQ(info.replacement_file_count, 2u);
    EXPECT_EQ(info.unique_key_count, 0u);
    EXPECT_EQ(info.ambiguous_key_count, 1u);
    EXPECT_EQ(hd_texture_pack_has_texture(p.p, 0x1234), 1);
}

TEST(HdTexturePackCatalogue, HashesIniLines)
{
    psx_test::TempDir t;
    const fs::path rep = t.path() / "Game-texture-replacements";
    fs::create_directories(rep);
    struct Row {
        // Also parsed further down to get the numeric key, so it must keep the form hex-hex or
        // hex-index.
        const char* key;  // file stem of a replacement, "" for none
        const char* want;
    } rows[] = {
        {"1234-abcd", "textures/sky"},  // spaces around, later line wins
        {"5-6", ""},                    // empty name
        {"7-8", ""},                    // ";" makes the key invalid
        {"9-index", "idx"},
        {"a-b", ""},  // inside a [section] header line only
        {"c-d", "crlf"},
        {"e-f", ""},  // a NUL inside: no name a path could hold
    };
    for (const Row& r : rows)
        touch(rep / (std::string(r.key) + ".png"));
    // Holds a NUL in the middle, so its length has to come from sizeof, less the closing NUL.
    // Building the string from the bare pointer would stop at that NUL and lose the rest of the
    // last line.
    const char text[] = "# comment\n[Section]\n1234-abcd = first\n  1234-abcd = textures/sky  \n5-6 =\n"
                        "; 7-8=x\nno sign here\n9-INDEX=idx\n[a-b=section]\nc-d=crlf\r\nzz-1=not a key\n"
                        "e-f = menus/ti\r\r\0 rest\n";
    psx_test::write_text(t.path() / "Hashes.ini", std::string(text, sizeof text - 1));
    PackPtr p;
    ASSERT_EQ(open_error(t.path(), p), "");
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(p.p, &info);
    // Only 1234-abcd, 9-index and c-d end up with a name. The repeated 1234-abcd line counts once,
    // and the empty name, the name with a NUL and the invalid keys count for nothing.
    EXPECT_EQ(info.logical_mapping_count, 3u);
    for (const Row& r : rows) {
        HdTexturePackEntry e{};
        uint32_t th = 0, ph = 0;
        const std::string k = r.key;
        th = (uint32_t)std::stoul(k.substr(0, k.find('-')), nullptr, 16);
        const std::string pal = k.substr(k.find('-') + 1);
        // "index" needs its own branch, because stoul throws on text that starts with no hex
        // digit.
        ph = pal == "index" ? 0xFFFFFFFFu : (uint32_t)std::stoul(pal, nullptr, 16);
        ASSERT_EQ(hd_texture_pack_lookup(p.p, th, ph, &e), HD_TEXTURE_LOOKUP_FOUND) << r.key;
        // A replacement without a logical name is still found and yields an empty string, not
        // null; a null pointer would fail this comparison.
        EXPECT_STREQ(e.logical_path, r.want) << r.key;
    }
}

TEST(HdTexturePackCatalogue, ANamedRootTakesLogicalNamesFromItsParent)
{
    psx_test::TempDir t;
    const fs::path root = t.path() / "pack";
    fs::create_directories(root);
    touch(root / "00001234-0000abcd.png");
    psx_test::write_text(t.path() / "Hashes.ini", "1234-ABCD=from/parent\n");
    PackPtr p;
    ASSERT_EQ(open_error(root, p), "");
    HdTexturePackEntry e{};
    ASSERT_EQ(hd_texture_pack_lookup(p.p, 0x1234, 0xABCD, &e), HD_TEXTURE_LOOKUP_FOUND);
    EXPECT_STREQ(e.logical_path, "from/parent");
}

// Both packs hold the keys 1-2 and 3-4 but differ in directory, zero padding and extension case.
// None of that may change the identity. Null gives 0, a value that a pack with keys is expected
// not to give.
TEST(HdTexturePackCatalogue, IdentityFollowsTheKeysOnly)
{
    psx_test::TempDir a, b;
    touch(a.path() / "1-2.png");
    touch(a.path() / "00000003-4.png");
    touch(b.path() / "00000001-00000002.PNG");
    touch(b.path() / "3-4.png");
    PackPtr pa, pb;
    ASSERT_EQ(open_error(a.path(), pa), "");
    ASSERT_EQ(open_error(b.path(), pb), "");
    EXPECT_EQ(hd_texture_pack_identity(pa.p), hd_texture_pack_identity(pb.p));
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
}

TEST(HdTextureHash, WordsAndPalettes)
{
    // The low byte is hashed first, so this one word feeds the bytes 0x31 and 0x32.
    const uint16_t w = 0x3231;
    EXPECT_EQ(hd_texture_crc32_words_le(&w, 1), 0x4F5344CDu);  // CRC-32 of "12"
    EXPECT_EQ(hd_texture_crc32_words_le(&w, 0), 0u);
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 4), 0u);
    std::vector<uint16_t> vram(1024 * 512);
    // Spreads the values so that neighbouring words differ, and a palette read from the wrong
    // place should give another hash.
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = (uint16_t)(i * 2654435761u >> 7);
    uint16_t pal[16];
    // The palette starts four words before the right edge: entries 0 to 3 come from columns 1020
    // to 1023, entries 4 to 15 from columns 0 to 11 of the same row, not of the next one.
    for (int i = 0; i < 16; ++i)
        pal[i] = vram[100 * 1024 + ((1020 + i) & 1023)];
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 100, 0), hd_texture_crc32_words_le(pal, 16));
    // Rows wrap at 512, so row 612 reads the same palette as row 100.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 100 + 512, 0), hd_texture_crc32_words_le(pal, 16));
    // Mode 2 yields no palette hash. A VRAM buffer one word short and a null buffer give 0 as
    // well.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 2), 0u);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size() - 1, 0, 0, 0), 0u);
    EXPECT_EQ(hd_texture_hash_clut(nullptr, vram.size(), 0, 0, 1), 0u);
}

TEST(HdTextureTracking, WrapAroundGivesFourFragments)
{
    TrackPack t;
    // Only 8 columns and 4 rows are left before the edges of the 1024 x 512 area, so the rectangle
    // splits into parts of 8x4, 8x4, 8x12 and 8x12.
    track(t.pack.p, 1016, 508, 16, 16);
    const Blob b = saved(t.pack.p);
    ASSERT_EQ(b.uploads.size(), 1u);
    // Each fragment is x, y, w, h and then its offset inside the upload. The part that wraps to
    // column 0 starts at source column 8, the part that wraps to row 0 at source row 4. The order
    // is fixed as well: left before right, top before bottom.
    const BlobFragment want[4] = {{1016, 508, 8, 4, 0, 0}, {0, 508, 8, 4, 8, 0}, {1016, 0, 8, 12, 0, 4},
                                  {0, 0, 8, 12, 8, 4}};
    ASSERT_EQ(b.uploads[0].fragments.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const BlobFragment& f = b.uploads[0].fragments[i];
        EXPECT_EQ(std::memcmp(&f, &want[i], sizeof f), 0) << i << ": " << f.x << "," << f.y << " " << f.w << "x"
                                                           << f.h << " src " << f.sx << "," << f.sy;
    }
}

TEST(HdTextureTracking, OverwritesCutOlderUploads)
{
    TrackPack t;
    track(t.pack.p, 100, 100, 8, 8);
    // Covers the first upload completely. An upload with no fragment left is dropped, so only
    // serial 2 remains.
    track(t.pack.p, 100, 100, 8, 8, 9);
    Blob b = saved(t.pack.p);
    ASSERT_EQ(b.uploads.size(), 1u);
    EXPECT_EQ(b.uploads[0].serial, 2u);
    EXPECT_EQ(b.next_serial, 3u);

    hd_texture_pack_reset_tracking(t.pack.p);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(t.pack.p), 0u);
    track(t.pack.p, 10, 10, 6, 6);
    // Punches a 2x2 hole into the middle of a 6x6 upload.
    hd_texture_pack_invalidate(t.pack.p, 12, 12, 2, 2);
    b = saved(t.pack.p);
    ASSERT_EQ(b.uploads.size(), 1u);
    EXPECT_EQ(b.uploads[0].serial, 3u);  // serials continue across a reset
    // The rest is cut into full-width strips above and below the hole, then the pieces left and
    // right of it: 12 + 12 + 4 + 4 = 32 words, which is 36 less the 4 overwritten. The source
    // offsets move with the pieces, so the right one starts at 4,2.
    const BlobFragment want[4] = {{10, 10, 6, 2, 0, 0}, {10, 14, 6, 2, 0, 4}, {10, 12, 2, 2, 0, 2},
                                  {14, 12, 2, 2, 4, 2}};
    ASSERT_EQ(b.uploads[0].fragments.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(&b.uploads[0].fragments[i], &want[i], sizeof want[i]), 0) << i;

    // A write far from it changes nothing; a copy over half of it keeps the other half.
    std::vector<uint8_t> before, after;
    saved(t.pack.p, &before);
    hd_texture_pack_invalidate(t.pack.p, 500, 300, 40, 40);
    saved(t.pack.p, &after);
    // Comparing raw bytes also proves that a write that misses uses up no serial and does not
    // reorder fragments.
    EXPECT_EQ(before, after);
    track(t.pack.p, 200, 200, 8, 4);
    hd_texture_pack_invalidate(t.pack.p, 204, 200, 4, 4);
    b = saved(t.pack.p);
    ASSERT_EQ(b.uploads.size(), 2u);
    // The newer upload comes second, as the blob lists uploads by rising serial.
    ASSERT_EQ(b.uploads[1].fragments.size(), 1u);
    const BlobFragment half = {200, 200, 4, 4, 0, 0};
    EXPECT_EQ(std::memcmp(&b.uploads[1].fragments[0], &half, sizeof half), 0);
}

TEST(HdTextureTracking, RefusedUploadsLeaveNoTrace)
{
    TrackPack t;
    // Holds 2050 words, more than 1025 x 1 needs, so that refusal is due to the width and not to a
    // short buffer.
    const auto px = words(1025 * 2);
    // Starts nonzero, so the checks can see that a refusal sets the hash to 0.
    uint32_t hash = 7;
    EXPECT_EQ(hd_texture_pack_track_upload(t.pack.p, 0, 0, 1025, 1, px.data(), px.size(), &hash), 0);
    EXPECT_EQ(hash, 0u);
    hash = 7;
    EXPECT_EQ(hd_texture_pack_track_upload(t.pack.p, 0, 0, 4, 0, px.data(), px.size(), &hash), 0);
    EXPECT_EQ(hash, 0u);
    // 4 x 4 needs 16 words; 15 are refused and exactly 16 are accepted below.
    EXPECT_EQ(hd_texture_pack_track_upload(t.pack.p, 0, 0, 4, 4, px.data(), 15, &hash), 0);
    EXPECT_EQ(hd_texture_pack_track_upload(t.pack.p, 0, 0, 4, 4, nullptr, 16, &hash), 0);
    EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 4, 4, px.data(), 16, &hash), 0);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(t.pack.p), 0u);
    EXPECT_EQ(hd_texture_pack_track_upload(t.pack.p, 0, 0, 4, 4, px.data(), 16, &hash), 1);
    EXPECT_EQ(hash, hd_texture_crc32_words_le(px.data(), 16));
}

TEST(HdTextureTracking, DebugListingNewestFirstAndWholeObjectsOnly)
{
    TrackPack t;
    track(t.pack.p, 0, 0, 4, 4);
    // Overlaps columns 2 and 3 of the first upload, which keeps only columns 0 and 1.
    track(t.pack.p, 2, 0, 4, 4);
    char small[40];
    // An object that does not fit is left out whole, with a count of 0 and an empty string, so the
    // caller never gets half an object.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(t.pack.p, 1, 1, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    char out[1024];
    // One and not two: the first upload no longer owns this point, although its original rectangle
    // covered it.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(t.pack.p, 2, 1, out, sizeof out), 1);
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(t.pack.p, 1, 1, out, sizeof out), 1);
    const auto px = words(16);
    // w and h keep the size of the upload as made, while rect gives the surviving fragment, here 2
    // columns wide.
    const std::string want = "{\"serial\":1,\"hash\":\"" + [&] {
        char h[9];
        std::snprintf(h, sizeof h, "%08x", hd_texture_crc32_words_le(px.data(), 16));
        return std::string(h);
    }() + "\",\"w\":4,\"h\":4,\"rect\":[0,0,2,4],\"src\":[0,0],\"in_pack\":0}";
    EXPECT_EQ(std::string(out), want);
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(nullptr, 1, 1, out, sizeof out), 0);
}

TEST(HdTextureTracking, StaysWithinTheBlobLimitsOldestFirst)
{
    TrackPack t;
    for (int i = 0; i < 8193; ++i) {
        // Using every second column keeps the single words apart, so none overwrites another and
        // only the limit of 8,192 can remove one. The last lands at 0,16 and pushes out serial 1.
        const int x = (i % 512) * 2, y = i / 512;
        track(t.pack.p, x, y, 1, 1, (uint16_t)i);
    }
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(t.pack.p), 8192u);
    Blob b = saved(t.pack.p);
    EXPECT_EQ(b.uploads.front().serial, 2u);
    EXPECT_EQ(b.uploads.back().serial, 8193u);

    // 64 uploads of 64 x 64 words kept as single words: 262,144 fragments.
    Blob many;
    many.next_serial = 100;
    for (int u = 0; u < 64; ++u) {
        BlobUpload up{(uint64_t)(u + 1), 0, 64, 64, {}};
        // Tiles the uploads 16 across and 4 down, so they fill rows 0 to 255 without overlap, and
        // the later upload at row 400 cuts none of them.
        const int ox = (u % 16) * 64, oy = (u / 16) * 64;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                up.fragments.push_back(BlobFragment{(uint16_t)(ox + x), (uint16_t)(oy + y), 1, 1, (uint16_t)x,
                                                    (uint16_t)y});
        many.uploads.push_back(std::move(up));
    }
    const auto blob = make_blob(many);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(t.pack.p, blob.data(), blob.size()), 1);
    // The state is exactly at the fragment limit, so one more fragment forces out the oldest
    // upload with its 4,096 pieces. That leaves 63 old ones and the new one, which takes serial
    // 100 from the loaded next_serial.
    track(t.pack.p, 0, 400, 8, 8);
    b = saved(t.pack.p);
    ASSERT_EQ(b.uploads.size(), 64u);
    EXPECT_EQ(b.uploads.front().serial, 2u);
    EXPECT_EQ(b.uploads.back().serial, 100u);
}

TEST(HdTextureBlob, ByteForByte)
{
    TrackPack t;
    std::vector<uint8_t> raw;
    // Uses up serials 1 to 6, each upload replacing the one before. After the reset the blob is a
    // bare 24-byte header with next serial 7.
    for (int i = 0; i < 6; ++i) {
        track(t.pack.p, 0, 0, 1, 1);
    }
    hd_texture_pack_reset_tracking(t.pack.p);
    saved(t.pack.p, &raw);
    const std::vector<uint8_t> header = {0x48, 0x44, 0x54, 0x31, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0, 0, 0, 0};
    EXPECT_EQ(raw, header);

    track(t.pack.p, 1016, 508, 16, 16);
    saved(t.pack.p, &raw);
    // 24 bytes of header, 20 for the upload record and 4 fragments of 12 bytes each.
    ASSERT_EQ(raw.size(), 92u);
    const auto px = words(256);
    const uint32_t h = hd_texture_crc32_words_le(px.data(), 256);
    std::vector<uint8_t> want = {0x48, 0x44, 0x54, 0x31, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                 7,    0,    0,    0,    0, 0, 0, 0, (uint8_t)h, (uint8_t)(h >> 8), (uint8_t)(h >> 16),
                                 (uint8_t)(h >> 24), 16, 0, 16, 0, 4, 0, 0, 0};
    const uint16_t frags[4][6] = {{1016, 508, 8, 4, 0, 0}, {0, 508, 8, 4, 8, 0}, {1016, 0, 8, 12, 0, 4},
                                  {0, 0, 8, 12, 8, 4}};
    // Six 16-bit values for each fragment, low byte first.
    for (const auto& f : frags)
        for (uint16_t v : f)
            want.push_back((uint8_t)v), want.push_back((uint8_t)(v >> 8));
    EXPECT_EQ(raw, want);

    // Back into a fresh pack: the same blob, and tracking continues from it.
    TrackPack u;
    // Must vanish in the load: state is replaced, not merged, or the saved bytes below would
    // differ.
    track(u.pack.p, 300, 300, 4, 4);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(u.pack.p, raw.data(), raw.size()), 1);
    std::vector<uint8_t> again;
    saved(u.pack.p, &again);
    EXPECT_EQ(again, raw);
    track(u.pack.p, 500, 100, 2, 2);
    // Serial 8 is the next serial stored in the blob; this pack's own count would have given 2.
    EXPECT_EQ(saved(u.pack.p).uploads.back().serial, 8u);

    uint8_t* data = nullptr;
    size_t size = 0;
    // A null pack saves as an empty state: a header with next serial 1, in a buffer that still has
    // to be freed.
    ASSERT_EQ(hd_texture_pack_tracking_state_save(nullptr, &data, &size), 1);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(data[8], 1);
    std::free(data);
    EXPECT_EQ(hd_texture_pack_tracking_state_save(nullptr, nullptr, &size), 0);
}

TEST(HdTextureBlob, CraftedBlobsAreRefusedAndChangeNothing)
{
    // Valid base for the edits: serials rise and stay below next_serial, and the two 4x8 halves of
    // the first upload touch without overlapping.
    const Blob good{10, {{3, 0xAB, 8, 8, {{0, 0, 4, 8, 0, 0}, {4, 0, 4, 8, 4, 0}}}, {5, 0xCD, 2, 2, {{500, 500, 2, 2, 0, 0}}}}};
    ASSERT_EQ(hd_texture_pack_tracking_state_check(make_blob(good).data(), make_blob(good).size()), 1);
    Blob twelve = good;
    twelve.uploads[1] = BlobUpload{5, 0, 64, 1, {}};
    // Twelve strips of 5 columns, side by side from 100 to 159. They have to pass, which shows
    // that touching edges are no overlap even in a longer list.
    for (uint16_t i = 0; i < 12; ++i)
        twelve.uploads[1].fragments.push_back(BlobFragment{(uint16_t)(100 + i * 5), 7, 5, 1, (uint16_t)(i * 5), 0});
    const auto twelve_raw = make_blob(twelve);
    ASSERT_EQ(hd_texture_pack_tracking_state_check(twelve_raw.data(), twelve_raw.size()), 1);
    // Changes a copy, so each case starts again from the valid blob and differs from it only by
    // its own edit.
    auto edit = [&](auto fn) {
        Blob b = good;
        fn(b);
        return make_blob(b);
    };
    std::vector<uint8_t> extra = make_blob(good);
    extra.push_back(0);
    std::vector<uint8_t> truncated = make_blob(good);
    truncated.pop_back();
    Blob wide{1000, {}};
    // Each word has a cell of its own and all serials are valid, so the count, one above 8,192, is
    // what is wrong.
    for (int i = 0; i < 8193; ++i)
        wide.uploads.push_back(BlobUpload{(uint64_t)(i + 1), 0, 1, 1, {{(uint16_t)(i % 1024), (uint16_t)(i / 1024), 1, 1, 0, 0}}});
    wide.next_serial = 9000;
    Blob frags{10, {}};
    for (int u = 0; u < 2; ++u) {
        BlobUpload up{(uint64_t)(u + 1), 0, 1024, 512, {}};
        // 131,073 fragments in the first upload and 131,072 in the second make 262,145, one above
        // the limit for the whole blob.
        for (int i = 0; i < 0x20001 - u; ++i)
            up.fragments.push_back(BlobFragment{(uint16_t)(i % 1024), (uint16_t)(i / 1024), 1, 1,
                                                (uint16_t)(i % 1024), (uint16_t)(i / 1024)});
        frags.uploads.push_back(std::move(up));
    }
    // Each row breaks one rule of the format. A fragment may not cross the right edge, as 1020 + 8
    // does, because wrapped uploads are stored already split. It also has to lie within its
    // upload: source column 1 plus width 2 goes past an upload 2 wide.
    struct Row {
        const char* what;
        std::vector<uint8_t> blob;
    } rows[] = {
        {"one byte more", extra},
        {"one byte short", truncated},
        {"header only, short", [&] {
             auto v = make_blob(good);
             // One byte less than the fixed header.
             v.resize(23);
             return v;
         }()},
        {"version 2", make_blob(good, 2)},
        {"reserved 1", make_blob(good, 1, 1)},
        {"count one more than the records", make_blob(good, 1, 0, 1)},
        {"bad magic", [&] {
             auto v = make_blob(good);
             v[0] ^= 1;
             return v;
         }()},
        {"next serial 0", edit([](Blob& b) { b.next_serial = 0; })},
        {"same serial twice", edit([](Blob& b) { b.uploads[1].serial = 3; })},
        {"serial equal to next", edit([](Blob& b) { b.uploads[1].serial = 10; })},
        {"serial 0", edit([](Blob& b) { b.uploads[0].serial = 0; })},
        {"no fragments", edit([](Blob& b) { b.uploads[1].fragments.clear(); })},
        {"overlapping fragments", edit([](Blob& b) { b.uploads[0].fragments[1].x = 3; b.uploads[0].fragments[1].sx = 3; })},
        {"the twelfth of twelve fragments overlaps the third", edit([](Blob& b) {
             b.uploads[1] = BlobUpload{5, 0, 64, 1, {}};
             for (uint16_t i = 0; i < 11; ++i)
                 b.uploads[1].fragments.push_back(BlobFragment{(uint16_t)(100 + i * 5), 7, 5, 1, (uint16_t)(i * 5), 0});
             // Covers columns 114 to 116 and so shares column 114 with the third strip, which
             // spans 110 to 114. Its source range, 60 to 62, still fits the width of 64, so the
             // overlap is what is wrong.
             b.uploads[1].fragments.push_back(BlobFragment{114, 7, 3, 1, 60, 0});
         })},
        {"crosses the right edge", edit([](Blob& b) { b.uploads[1] = BlobUpload{5, 0, 8, 8, {{1020, 0, 8, 1, 0, 0}}}; })},
        {"below VRAM", edit([](Blob& b) { b.uploads[1].fragments[0].y = 512; })},
        {"past its upload", edit([](Blob& b) { b.uploads[1].fragments[0].sx = 1; })},
        {"zero-sized fragment", edit([](Blob& b) { b.uploads[1].fragments[0].w = 0; })},
        {"upload width 1025", edit([](Blob& b) { b.uploads[1].w = 1025; })},
        {"upload height 0", edit([](Blob& b) { b.uploads[1].h = 0; })},
        {"8,193 uploads", make_blob(wide)},
        {"262,145 fragments", make_blob(frags)},
    };
    TrackPack t;
    // Gives the pack some state, so that a refused load that had already cleared or changed
    // something would be noticed.
    track(t.pack.p, 40, 40, 4, 4);
    std::vector<uint8_t> before;
    saved(t.pack.p, &before);
    for (const Row& r : rows) {
        // Check and load have to agree on every blob, and a refused load leaves the saved bytes,
        // next serial included, as they were.
        EXPECT_EQ(hd_texture_pack_tracking_state_check(r.blob.data(), r.blob.size()), 0) << r.what;
        EXPECT_EQ(hd_texture_pack_tracking_state_load(t.pack.p, r.blob.data(), r.blob.size()), 0) << r.what;
        std::vector<uint8_t> after;
        saved(t.pack.p, &after);
        EXPECT_EQ(after, before) << r.what;
    }
    EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
    // A valid blob replaces what was tracked.
    const auto g = make_blob(good);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(t.pack.p, g.data(), g.size()), 1);
    std::vector<uint8_t> now;
    saved(t.pack.p, &now);
    EXPECT_EQ(now, g);
}

TEST(HdTextureBlob, SpentSerialsRefuseNewUploadsButKeepTheBlobValid)
{
    TrackPack t;
    // next_serial has to stay above every stored serial and may not be 0, so at the largest value
    // it cannot be raised again and no new upload can be given a serial.
    const Blob spent{UINT64_MAX, {{7, 1, 4, 4, {{0, 0, 4, 4, 0, 0}}}}};
    const auto raw = make_blob(spent);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(t.pack.p, raw.data(), raw.size()), 1);
    const auto px = words(16);
    uint32_t hash = 1;
    // Unlike an upload with bad arguments, this one is well formed, so its rectangle still counts
    // as overwritten. It covers columns 2 to 5, and the tracked upload keeps columns 0 and 1.
    EXPECT_EQ(hd_texture_pack_track_upload(t.pack.p, 2, 0, 4, 4, px.data(), px.size(), &hash), 0);
    EXPECT_EQ(hash, 0u);
    const Blob b = saved(t.pack.p);  // still saves
    EXPECT_EQ(b.next_serial, UINT64_MAX);
    ASSERT_EQ(b.uploads.size(), 1u);
    ASSERT_EQ(b.uploads[0].fragments.size(), 1u);
    EXPECT_EQ(b.uploads[0].fragments[0].w, 2);  // the refused upload still cut what it overwrote
}
