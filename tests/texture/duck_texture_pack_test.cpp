// Named-replacement pack creation: the root and its replacements folder,
// the index and its ambiguous stems, the scan's notes and limits, links
// out of the pack, and config.yaml options and aliases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <system_error>

#include "test_support.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// Lays out pack folders in a temporary directory, loads them through the Pack wrapper, and checks
// the counts, the lookup tables and the exact diagnostic text. Files are written before the Pack
// is constructed, because creation does the scan and reads config.yaml. The images hold just "x"
// and are still indexed, so an entry rests on its name and path, not on a decoded picture. Some
// checks read the internal maps directly and so depend on their key packing and on the order of
// the notes.
const char* const kUpload = "texupload-P4-0123456789ABCDEF-00000000000000AA-64x128-16-0-64x32-P0-15";
const char* const kPage = "texpage-C16-0123456789ABCDEF-256x256-17-3-239x253";

// Binary mode keeps line ends and embedded NULs as given. The stream is a temporary, so the file
// is closed when the statement ends and is complete before a pack reads it.
void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Owns the pack for one scope. After a refused creation, error holds the message; otherwise it
// stays empty. Pass it by reference, since a copy would destroy the same p a second time.
struct Pack {
    DuckTexturePack* p = nullptr;
    std::string error;
    explicit Pack(const fs::path& root)
    {
        // If creation failed without writing a message, error would read "untouched" and the test
        // would show it.
        char buf[256] = "untouched";
        if (!duck_texture_pack_create(root.string().c_str(), &p, buf, sizeof buf))
            error = buf;
    }
    ~Pack() { duck_texture_pack_destroy(p); }
    DuckTexturePackInfo info() const
    {
        DuckTexturePackInfo i;
        duck_texture_pack_get_info(p, &i);
        return i;
    }
    std::string diagnostic() const { return info().diagnostic; }
};

TEST(DuckTexturePackRoot, RootsAndTheirRefusals)
{
    psx_test::TempDir dir;
    // A made-up non-null value, never followed, proves that a refused creation resets the pointer
    // to null.
    DuckTexturePack* p = reinterpret_cast<DuckTexturePack*>(1);
    char buf[128];
    EXPECT_EQ(duck_texture_pack_create("", &p, buf, sizeof buf), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(buf, "texture pack root is unset");
    EXPECT_EQ(duck_texture_pack_create(dir.path().string().c_str(), nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "texture pack root is unset");
    write(dir.path() / "file", "x");
    EXPECT_EQ(Pack(dir.path() / "file").error, "texture pack root is not a directory");
    // A missing root is a pack with nothing in it.
    Pack missing(dir.path() / "nowhere");
    ASSERT_NE(missing.p, nullptr);
    EXPECT_EQ(missing.info().replacement_count, 0u);
    // A new pack starts at revision 1, which leaves 0 to mean no pack.
    EXPECT_EQ(duck_texture_pack_revision(missing.p), 1u);
    EXPECT_EQ(duck_texture_pack_revision(nullptr), 0u);

    // Given its replacements folder in any case, the pack is the parent;
    // a pack whose folder is spelt "Replacements" finds it.
    write(dir.path() / "a" / "Replacements" / (std::string(kUpload) + ".png"), "x");
    // Appending "" gives the last root a trailing separator and thus an empty file name; the
    // folder must still be recognised and its parent taken.
    for (const fs::path& root : {dir.path() / "a", dir.path() / "a" / "Replacements", dir.path() / "a" / "Replacements" / ""}) {
        Pack pack(root);
        ASSERT_NE(pack.p, nullptr) << root;
        EXPECT_EQ(std::string(pack.info().root), (dir.path() / "a").string()) << root;
        EXPECT_EQ(pack.info().replacement_count, 1u) << root;
        EXPECT_EQ(pack.p->dumps, dir.path() / "a" / "dumps");
    }
    DuckTexturePackInfo zero;
    duck_texture_pack_get_info(nullptr, &zero);
    EXPECT_EQ(zero.root, nullptr);
    EXPECT_EQ(zero.replacement_count, 0u);
}

TEST(DuckTexturePackIndex, EntriesGroupsAndAmbiguousStems)
{
    psx_test::TempDir dir;
    const fs::path r = dir.path() / "replacements";
    // Same stem three ways: digit case and extension differ; "a/" sorts first.
    write(r / "a" / (std::string(kUpload) + ".png"), "x");
    write(r / "b" / "texupload-P4-0123456789abcdef-00000000000000aa-64x128-16-0-64x32-P0-15.webp", "x");
    write(r / "c" / (std::string(kUpload) + ".JPG"), "x");
    write(r / (std::string(kPage) + ".png"), "x");
    write(r / "texpage-P4-0000000000000001-FEDCBA9876543210-64x256-0-0-256x256-P3-7.png", "x");
    write(r / "texpage-P4-0000000000000002-FEDCBA9876543210-64x256-0-0-256x256-P3-7.png", "x");
    write(r / "readme.txt", "x");              // not a replacement: silent
    write(r / "texupload-broken.png", "x");     // noted
    write(r / (std::string(kUpload) + ".bmp"), "x");  // noted
    write(r / "vram-write-0123.png", "x");     // never parses
    Pack pack(dir.path());
    ASSERT_NE(pack.p, nullptr) << pack.error;
    const DuckTexturePackInfo i = pack.info();
    // Eleven files would be too many to count by name: the three spellings of kUpload share one
    // entry, and kPage and the two P4 pages add three more.
    EXPECT_EQ(i.replacement_count, 4u);
    EXPECT_EQ(i.ambiguous_count, 1u);
    // The .bmp, the broken name and the vram-write file are counted. Their notes come in path
    // order: after "texupload-", the upper-case P sorts before the lower-case b.
    EXPECT_EQ(i.ignored_count, 3u);
    EXPECT_EQ(std::string(i.diagnostic),
              "unsupported replacement image format; invalid or unsupported replacement filename; invalid or "
              "unsupported replacement filename");
    // The array index is the depth, here 0 for 4-bit, and the map goes from source hash to indices
    // into entries. Three files with one stem leave a single index.
    const auto& hits = pack.p->uploads_by_hash[0].at(0x0123456789ABCDEFull);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(pack.p->entries[hits[0]].ambiguous);
    EXPECT_EQ(fs::path(pack.p->entries[hits[0]].path).parent_path().filename(), "a");
    // The key packs the texel rectangle as x<<48, y<<32, width<<16, height. For 0, 0, 256, 256
    // that is 0x01000100. Both P4 pages have this rectangle and differ in source hash, so they
    // share one group with two hashes.
    const duck_pack::PageGroup& g = pack.p->page_groups[0].at(0x0000000001000100ull);
    EXPECT_EQ(g.texels.width, 256u);
    EXPECT_EQ(g.hashes.size(), 2u);
    EXPECT_EQ(pack.p->page_groups[2].at((17ull << 48) | (3ull << 32) | (239ull << 16) | 253).hashes.size(), 1u);
}

TEST(DuckTexturePackIndex, NestingLimitAndLinksOutOfThePack)
{
    psx_test::TempDir dir;
    const fs::path r = dir.path() / "replacements";
    fs::path deep = r;
    for (int i = 0; i < 16; ++i)
        deep /= "d";
    // At depth 16: noted and still indexed. Below a directory at depth 16:
    // never visited.
    write(deep / (std::string(kUpload) + ".png"), "x");
    write(deep / "d" / (std::string(kPage) + ".png"), "x");
    // A link to a file outside the pack is skipped; one inside is kept.
    write(dir.path() / "outside" / "img.png", "x");
    fs::create_symlink(dir.path() / "outside" / "img.png",
                       r / "texpage-P8-0123456789ABCDEF-FEDCBA9876543210-128x256-254-255-2x1-P10-10.png");
    // inner.png is no replacement name itself, so it adds an entry only through the link that
    // points to it.
    write(r / "inner.png", "x");
    fs::create_symlink(r / "inner.png", r / "texupload-C16-8000000000000001-1x1-0-0-1x1.png");
    Pack pack(dir.path());
    ASSERT_NE(pack.p, nullptr) << pack.error;
    EXPECT_EQ(pack.info().replacement_count, 2u);
    // One note is for the image at depth 16, the other for the directory beside it, which is not
    // entered. The skipped outside link adds none.
    EXPECT_EQ(pack.diagnostic(), "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
    // The 8-bit group would hold the outside link, and the 16-bit group below it the page under
    // the seventeenth directory.
    EXPECT_EQ(pack.p->page_groups[1].size(), 0u);
    EXPECT_EQ(pack.p->page_groups[2].size(), 0u);
}

struct ConfigCase {
    const char* text;
    const char* diagnostic;
};

TEST(DuckTexturePackConfig, OptionsAndTheirNotes)
{
    psx_test::TempDir dir;
    write(dir.path() / "config.yaml",
          "# a comment\n"
          "MaxHashCacheEntries: 10000\n"
          "MaxHashCacheVRAMUsageMB: 128\n"
          "MaxReplacementCacheVRAMUsage: 8\n"
          "DumpC16Textures: YES\n"
          "DumpTexturePages: maybe\n"
          "MaxVRAMWriteSplits: 70000\n"
          "MaxVRAMWriteCoalesceWidth: 12 # trailing\n"
          "DumpTextureWidthThreshold: '8'\n"
          "ReducePaletteRange: off\n"
          "ReplacementScaleLinearFilter: \"on\"\n"
          "ConvertCopiesToWrites: true\n"
          "ConvertCopiesToWrites: 0\n"
          "UnknownThing: 1\n"
          "no colon here\n"
          "  Nested: 1\n"
          "MaxVRAMWriteCoalesceHeight: -1\n"
          "MaxHashCacheEntries2: 3\n"
          + std::string(5000, 'x') + ": 1\n");
    Pack pack(dir.path());
    ASSERT_NE(pack.p, nullptr) << pack.error;
    DuckTextureConfig c;
    duck_texture_pack_get_config(pack.p, &c);
    // Cache sizes above their ceiling are lowered without a note: 10000 entries become 4096 and
    // 128 MB become 64. The 8 MB replacement budget is below its ceiling and is kept, in bytes.
    EXPECT_EQ(pack.p->rect_cache_limit, 4096u);
    EXPECT_EQ(pack.p->snapshot_budget, 64u << 20);
    EXPECT_EQ(pack.p->worker.budget, 8u << 20);
    EXPECT_EQ(c.dump_c16_textures, 1);
    EXPECT_EQ(c.dump_texture_pages, 0);
    // Unlike the cache sizes, 70000 is refused with a note and the field stays 0, neither lowered
    // nor cut to 16 bits.
    EXPECT_EQ(c.max_vram_write_splits, 0);
    EXPECT_EQ(c.max_vram_write_coalesce_width, 12);
    EXPECT_EQ(c.max_vram_write_coalesce_height, 0);
    EXPECT_EQ(c.texture_dump_width_threshold, 8);
    // This option and the next two are absent from the file, so their defaults show.
    EXPECT_EQ(c.texture_dump_height_threshold, 16);
    EXPECT_EQ(c.vram_write_dump_width_threshold, 128);
    EXPECT_EQ(c.dump_vram_write_force_alpha_channel, 1);
    EXPECT_EQ(c.reduce_palette_range, 0);
    // The key appears twice, and the later line wins.
    EXPECT_EQ(c.convert_copies_to_writes, 0);
    EXPECT_EQ(duck_texture_pack_linear_filter(pack.p), 1);
    EXPECT_EQ(duck_texture_pack_linear_filter(nullptr), 0);
    // Notes follow file order, and a bad line does not stop the ones after it.
    // MaxHashCacheEntries2 is reported because keys must match whole, not by prefix.
    EXPECT_EQ(pack.diagnostic(),
              "invalid config.yaml boolean: DumpTexturePages; invalid config.yaml integer: MaxVRAMWriteSplits; "
              "unsupported config.yaml option: UnknownThing; unsupported config.yaml syntax; unsupported nested "
              "config.yaml option: Nested; invalid config.yaml integer: MaxVRAMWriteCoalesceHeight; unsupported "
              "config.yaml option: MaxHashCacheEntries2; oversized config.yaml line");
    DuckTextureConfig none;
    duck_texture_pack_get_config(nullptr, &none);
    EXPECT_EQ(none.texture_dump_width_threshold, 0);
}

TEST(DuckTexturePackConfig, AliasesAndTheirRefusals)
{
    psx_test::TempDir dir;
    const fs::path r = dir.path() / "replacements";
    write(r / (std::string(kUpload) + ".png"), "x");
    write(r / "shared" / "img.png", "x");
    write(r / "shared" / "img 2.png", "x");
    write(r / "shared" / "a #b.png", "x");
    write(dir.path() / "outside.png", "x");
    fs::create_symlink(dir.path() / "outside.png", r / "link.png");
    const std::string alias1 = "texupload-C16-8000000000000001-1x1-0-0-1x1";
    const std::string alias2 = "texpage-C16-0123456789ABCDEF-256x256-17-3-239x253";
    const std::string alias3 = "texupload-STC16-00000000DEADBEEF-1024x512-1023-511-1x1";
    // Cut at the NUL, the name and the path would be alias B's and an image in the pack.
    const char nul_lines[] = "  texupload-C16-800000000000000B-1x1-0-0-1x1\0x: shared/img.png\n"
                             "  texupload-C16-800000000000000C-1x1-0-0-1x1: shared/img.png\0.png\n";
    // A block value must be indented deeper than its key; alias ...02 is not, so it fails. The
    // explicit length for nul_lines keeps the inner NULs and leaves out just the final terminator.
    write(dir.path() / "config.yaml",
          "Aliases:\n"
          "  " + alias1 + ": shared/img.png\n"
          "  " + alias2 + ": >\n"
          "      shared/img 2.png\n"
          "  " + alias3 + ": |-\n"
          "    shared/img.png\n"
          "  texupload-C16-8000000000000002-1x1-0-0-1x1: >\n"
          "  shared/img.png\n"
          "  " + kUpload + ": shared/img.png\n"                     // the scanned file wins, silently
          "  not-a-name: shared/img.png\n"
          "  texupload-C16-8000000000000003-1x1-0-0-1x1: ../outside.png\n"
          "  texupload-C16-8000000000000004-1x1-0-0-1x1: /etc/passwd.png\n"
          "  texupload-C16-8000000000000005-1x1-0-0-1x1: shared/img.txt\n"
          "  texupload-C16-8000000000000006-1x1-0-0-1x1: shared/none.png\n"
          "  texupload-C16-8000000000000007-1x1-0-0-1x1: link.png\n"
          "  'texupload-C16-8000000000000008-1x1-0-0-1x1': \"shared/img.png\"\n"
          "  texupload-C16-800000000000000B-1x1-0-0-1x1: 'shared/a #b.png'\n" +
          std::string(nul_lines, sizeof nul_lines - 1) +
          "DumpC16Textures: on\n"
          "  texupload-C16-8000000000000009-1x1-0-0-1x1: shared/img.png\n"
          "Aliases:\n"
          "  texupload-C16-800000000000000A-1x1-0-0-1x1: >\n");
    Pack pack(dir.path());
    ASSERT_NE(pack.p, nullptr) << pack.error;
    // In file order: the badly indented block, not-a-name, then three refused paths (parent step,
    // absolute, .txt). The missing file and the link leading outside both count as missing
    // targets. Next come the NUL in a key and the NUL in a path, alias ...09 after the block was
    // closed, and a block with nothing after it.
    EXPECT_EQ(pack.diagnostic(),
              "unsupported alias block; invalid alias key; "
              "unsupported alias path; unsupported alias path; unsupported alias path; alias target missing; "
              "alias target missing; invalid alias key; unsupported alias path; unsupported nested config.yaml option: "
              "texupload-C16-8000000000000009-1x1-0-0-1x1; unsupported alias block");
    // The scanned file and the aliases 1, 2, 3, 8 and B.
    EXPECT_EQ(pack.info().replacement_count, 6u);
    // An alias for a name already found by the scan is dropped and does not mark the entry
    // ambiguous.
    EXPECT_EQ(pack.info().ambiguous_count, 0u);
    EXPECT_EQ(fs::path(pack.p->entries.at(pack.p->by_name.at(alias2)).path).filename(), "img 2.png");
    DuckTextureConfig c;
    duck_texture_pack_get_config(pack.p, &c);
    // A key without indentation ends the alias block and is still read as an option.
    EXPECT_EQ(c.dump_c16_textures, 1);
}

TEST(DuckTexturePackNotes, TheTextStopsGrowingButTheCountDoesNot)
{
    psx_test::TempDir dir;
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "Unknown" + std::to_string(i) + ": 1\n";
    write(dir.path() / "config.yaml", text);
    Pack pack(dir.path());
    ASSERT_NE(pack.p, nullptr);
    EXPECT_EQ(pack.info().ignored_count, 400u);
    const std::string d = pack.diagnostic();
    // The note that crosses 2,048 still goes in whole, so the text may overshoot by less than one
    // note, about 43 characters here with its separator.
    EXPECT_GE(d.size(), 2048u);
    EXPECT_LT(d.size(), 2048u + 64);
    // rfind with position 0 tests for a prefix: the earliest notes are the ones kept.
    EXPECT_EQ(d.rfind("unsupported config.yaml option: Unknown0; ", 0), 0u);

    // A config.yaml that is too large, a folder or a FIFO (not waited on) is
    // ignored with its own reason, naming the file.
    struct Refused {
        const char* name;
        std::string why;
    };
    for (const Refused& r : {Refused{"big", " is 1048577 bytes, over the limit of 1048576"},
                             Refused{"folder", " is a directory"},
                             Refused{"fifo", " is not a regular file (a FIFO)"}}) {
        psx_test::TempDir other;
        const fs::path config = other.path() / "config.yaml";
        if (std::string(r.name) == "big")
            write(config, std::string((1u << 20) + 1, '#'));
        else if (std::string(r.name) == "folder")
            fs::create_directory(config);
        else
            ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
        // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
        // loader that did so would hang the test instead of failing it. The pack itself must still
        // be created.
        Pack refused(other.path());
        ASSERT_NE(refused.p, nullptr) << r.name;
        EXPECT_EQ(refused.diagnostic(), "config.yaml ignored: " + config.string() + r.why) << r.name;
    }
}

}  // namespace
