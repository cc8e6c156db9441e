// The core's catalog through its flat interface: archives made by Info-ZIP
// (deflated and stored) and Python's zipfile install diff -r-equal to their
// source, links and case twins are refused, a crash's staging folder goes,
// the newest version wins by precedence, commits write a state file that
// tomllib reads, and plug-ins see only their own options and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fifo_wait.h"
#include "ostrel_mod/catalog.h"
#include "ostrel_mod/omod_runtime.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Both the manifests and omod_initialize use this id, so every fixture package targets the catalog
// under test.
const std::string kGame = "SLUS-00001";

// Hashes with Python so that the expected value doesn't come from the code being tested. The
// digest is 64 hex digits, and substr drops the newline that print adds.
std::string python_sha256(const fs::path& file)
{
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c", "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
         file.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output.substr(0, 64);
}

std::string manifest(const std::string& id, const std::string& version, const std::string& rom,
                     const std::string& extra = "")
{
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"Pack # one\" # c\n" +
           "[[target]]\ngame_id = \"" + kGame + "\"\nrom_sha256 = \"" + rom + "\"\n" +
           "[[feature]]\nid = \"hud\"\nname = \"HUD\"\ndefault_enabled = true\n" + extra;
}

// One temporary mod folder with its image and context. dir is declared first because rom is built
// from it. The destructor body runs before the members go, so the context is destroyed while its
// folder still exists.
struct Catalog {
    psx_test::TempDir dir;
    fs::path rom = dir.path() / "rom.bin";
    std::string rom_sha;
    omod_context* ctx = omod_create();

    Catalog()
    {
        // The image must be on disk before it can be hashed, and package() and init() both use
        // that hash.
        psx_test::write_text(rom, "stock image bytes");
        rom_sha = python_sha256(rom);
    }
    ~Catalog() { omod_destroy(ctx); }
    fs::path mods() const { return dir.path() / "mods"; }
    // Not called by the constructor, so a test can lay out packages first. Calling it again makes
    // the core read the folder and its state file anew, as after a restart.
    bool init() { return omod_initialize(ctx, mods().c_str(), kGame.c_str(), rom_sha.c_str()) == 1; }
    // Writes an unpacked package straight into the folder, without going through an installation.
    // The core sees it at the next init().
    void package(const std::string& id, const std::string& version, const std::string& extra = "")
    {
        const fs::path p = mods() / "packages" / id / version;
        fs::create_directories(p);
        psx_test::write_text(p / "manifest.toml", manifest(id, version, rom_sha, extra));
    }
};

// Produces a source tree with different kinds of content: a large repetitive file that deflate can
// shrink, a nested folder and an empty file.
void make_archive_source(const fs::path& src, const std::string& text)
{
    fs::create_directories(src / "data" / "deep");
    psx_test::write_text(src / "manifest.toml", text);
    std::string rows;
    // The rows take at most 1013 different values over 5000 lines, so the text compresses well
    // without being one repeated line. The largest product, 4999 * 7919, is below 40 million and
    // fits an int.
    for (int i = 0; i < 5000; ++i)
        rows += "row " + std::to_string(i * 7919 % 1013) + "\n";
    psx_test::write_text(src / "data" / "rows.txt", rows);
    psx_test::write_text(src / "data" / "deep" / "empty.bin", "");
}

int install(omod_context* ctx, const std::string& path) { return omod_install(ctx, path.c_str()); }

}  // namespace

TEST(ModCoreCatalog, ArchivesInstallEqualToTheirSource)
{
    // Stores only files, so the archive has no folder entries and the installation must create
    // data/deep from the path alone. The zip commands below do add folder entries.
    const std::string py =
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for base, dirs, files in os.walk(sys.argv[1]):\n"
        "        for f in files:\n"
        "            p = os.path.join(base, f)\n"
        "            z.write(p, os.path.relpath(p, sys.argv[1]))\n";
    // argv is the command without its last two arguments: the loop appends the source folder and
    // then the archive path.
    struct Maker {
        const char* version;
        std::vector<std::string> argv;
    };
    Catalog c;
    ASSERT_TRUE(c.init()) << omod_error(c.ctx);
    const std::string zip_r = "cd \"$1\" && zip -q -r \"$2\" .", zip_0 = "cd \"$1\" && zip -q -0 -r \"$2\" .";
    // The last "sh" in each shell command becomes $0, so the appended paths arrive as $1 and $2.
    // Python after -c sees them as sys.argv[1] and sys.argv[2]. Each maker has its own version, so
    // the three installations don't collide.
    const std::vector<Maker> makers = {
        {"1.0.0", {"sh", "-c", zip_r, "sh"}}, {"1.1.0", {"sh", "-c", zip_0, "sh"}}, {"1.2.0", {"python3", "-c", py}}};
    for (const Maker& m : makers) {
        const fs::path src = c.dir.path() / (std::string("src-") + m.version);
        make_archive_source(src, manifest("zip.pack", m.version, c.rom_sha));
        const std::string archive = c.dir / (std::string("pack-") + m.version + ".omod");
        std::vector<std::string> argv = m.argv;
        argv.push_back(src.string());
        argv.push_back(archive);
        psx_test::RunResult r = psx_test::run(argv);
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(install(c.ctx, archive), 1) << m.version << ": " << omod_error(c.ctx);
        // Compares every file's bytes and also reports a file or folder present on one side only.
        r = psx_test::run({"diff", "-r", src.string(), (c.mods() / "packages" / "zip.pack" / m.version).string()});
        EXPECT_EQ(r.status, 0) << m.version << ": " << r.output;

        // The same id and version can't be installed twice, and the message names both.
        EXPECT_EQ(install(c.ctx, archive), 0);
        EXPECT_EQ(std::string(omod_error(c.ctx)), std::string("zip.pack ") + m.version + " is already installed");
    }
    // rfind with position 0 can only match at the start, so a result of 0 means the name begins
    // with the staging prefix.
    for (const auto& e : fs::directory_iterator(c.mods()))
        EXPECT_NE(e.path().filename().string().rfind(".staging-", 0), 0u) << e.path();
    omod_feature_info info{};
    // Three versions are installed but one feature is listed: the catalog offers the chosen
    // version of a package, not each one.
    ASSERT_EQ(omod_feature_count(c.ctx), 1u);
    ASSERT_EQ(omod_feature_at(c.ctx, 0, &info), 1);
    EXPECT_STREQ(info.feature_id, "hud");
    // Nobody enabled the feature; the value comes from default_enabled in the manifest.
    EXPECT_EQ(info.enabled, 1);
}

TEST(ModCoreCatalog, RefusedArchivesLeaveNothingBehind)
{
    Catalog c;
    ASSERT_TRUE(c.init());
    const fs::path src = c.dir.path() / "src";
    make_archive_source(src, manifest("bad.pack", "1.0.0", c.rom_sha));
    fs::create_symlink("/etc/passwd", src / "data" / "link");
    // -y stores the link itself. Without it zip would follow the link and pack an ordinary file,
    // and the refusal would not be exercised.
    psx_test::RunResult r = psx_test::run(
        {"sh", "-c", "cd \"$1\" && zip -q -y -r \"$2\" .", "sh", src.string(), c.dir / "links.omod"});
    ASSERT_EQ(r.status, 0) << r.output;
    // Writes three archives: one with two paths that differ only in case, one whose manifest sits
    // in a subfolder, and one that is well formed as an archive but has an unsupported manifest.
    r = psx_test::run({"python3", "-c",
                       "import sys, zipfile\n"
                       "m = open(sys.argv[3]).read()\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    z.writestr('manifest.toml', m)\n"
                       "    z.writestr('Data/Read.txt', 'a')\n"
                       "    z.writestr('data/read.TXT', 'b')\n"
                       "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
                       "    z.writestr('sub/manifest.toml', m)\n"
                       "with zipfile.ZipFile(sys.argv[4], 'w') as z:\n"
                       "    z.writestr('manifest.toml', 'format_version = 2\\n')\n",
                       c.dir / "case.omod", c.dir / "nested.omod", (src / "manifest.toml").string(),
                       c.dir / "badman.omod"});
    ASSERT_EQ(r.status, 0) << r.output;
    // Opening a FIFO to read normally blocks until a writer appears, which is why the
    // installations below run under a time limit.
    ASSERT_EQ(::mkfifo((c.dir.path() / "fifo.omod").c_str(), 0600), 0);
    fs::create_directories(c.dir.path() / "folder.omod");
    psx_test::write_text(c.dir.path() / "big.omod", "");
    // One byte over the limit of 268435456. Growing an empty file this way normally takes hardly
    // any disk space.
    fs::resize_file(c.dir.path() / "big.omod", 268435457);
    // The content would be refused as a duplicate path, but the expected message is about the
    // extension. So the extension is checked first, and in exact case.
    fs::copy_file(c.dir / "case.omod", c.dir / "upper.OMOD");

    // What a crash during an earlier installation left; only the core's
    // own pattern is cleared.
    fs::create_directories(c.mods() / ".staging-12345" / "x");
    // Doesn't fit the pattern, because the part after the prefix is not a number.
    fs::create_directories(c.mods() / ".staging-keep");
    fs::create_directories(c.dir.path() / "elsewhere");
    // The name fits the pattern but it is a link, so clearing must neither remove it nor follow it
    // into the other folder.
    fs::create_symlink(c.dir.path() / "elsewhere", c.mods() / ".staging-999");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {c.dir / "links.omod", "unsafe ZIP path: data/link"},
        {c.dir / "case.omod", "duplicate ZIP path: data/read.TXT"},
        {c.dir / "nested.omod", "archive has no root manifest.toml"},
        {c.dir / "upper.OMOD", "Ostrel mod archives must use the .omod extension"},
        {c.dir / "missing.omod", "cannot open " + c.dir / "missing.omod"},
        {c.dir / "fifo.omod", c.dir / "fifo.omod" + " is not a regular file (a FIFO)"},
        {c.dir / "folder.omod", c.dir / "folder.omod" + " is a directory"},
        {c.dir / "big.omod", "archive is too large: " + c.dir / "big.omod" + " is 268435457 bytes, over the limit of 268435456"},
    };
    // Each case checks the exact message, so a refusal for some other reason doesn't pass.
    for (const auto& [archive, why] : cases) {
        EXPECT_EQ(psx_test::within_seconds(5, archive, [&] { return install(c.ctx, archive); }), 0) << archive;
        EXPECT_EQ(std::string(omod_error(c.ctx)), why);
    }
    EXPECT_FALSE(fs::exists(c.mods() / "packages" / "bad.pack"));
    EXPECT_TRUE(fs::exists(c.mods() / ".staging-12345")) << "only an installation that starts clears it";
    // A manifest refused after unpacking is named by its archive, not the staging copy.
    EXPECT_EQ(install(c.ctx, c.dir / "badman.omod"), 0);
    EXPECT_EQ(std::string(omod_error(c.ctx)),
              c.dir / "badman.omod" + " (manifest.toml): invalid or unsupported manifest field 'format_version' on line 1");

    make_archive_source(c.dir.path() / "good", manifest("good.pack", "1.0.0", c.rom_sha));
    r = psx_test::run({"sh", "-c", "cd \"$1\" && zip -q -r \"$2\" .", "sh", (c.dir.path() / "good").string(),
                       c.dir / "good.omod"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The first installation to succeed here. By now the numbered staging folder is gone, while
    // the other name, the link and the link's target are all still there.
    ASSERT_EQ(install(c.ctx, c.dir / "good.omod"), 1) << omod_error(c.ctx);
    EXPECT_FALSE(fs::exists(c.mods() / ".staging-12345"));
    EXPECT_TRUE(fs::exists(c.mods() / ".staging-keep"));
    EXPECT_TRUE(fs::is_symlink(c.mods() / ".staging-999"));
    EXPECT_TRUE(fs::exists(c.dir.path() / "elsewhere"));
}

TEST(ModCoreCatalog, NewestVersionByPrecedenceAndInstallSelectsIt)
{
    Catalog c;
    // Compared as text, 9.0.0 would come after 10.0.0. Numeric comparison puts 10.0.0 ahead, and a
    // pre-release such as 10.0.0-beta ranks below its release.
    c.package("ver.pack", "9.0.0");
    c.package("ver.pack", "10.0.0");
    c.package("ver.pack", "10.0.0-beta");
    ASSERT_TRUE(c.init()) << omod_error(c.ctx);
    omod_feature_info info{};
    ASSERT_EQ(omod_feature_at(c.ctx, 0, &info), 1);
    // The chosen version is read from the state file, and only a commit writes that.
    ASSERT_EQ(omod_commit(c.ctx, c.rom.c_str()), 1) << omod_error(c.ctx);
    std::string state = psx_test::run({"cat", (c.mods() / "state.toml").string()}).output;
    EXPECT_NE(state.find("version = \"10.0.0\"\n"), std::string::npos) << state;

    // The stored version pins the choice until an installation changes it.
    c.package("ver.pack", "11.0.0");
    ASSERT_TRUE(c.init());
    ASSERT_EQ(omod_commit(c.ctx, c.rom.c_str()), 1);
    state = psx_test::run({"cat", (c.mods() / "state.toml").string()}).output;
    EXPECT_NE(state.find("version = \"10.0.0\"\n"), std::string::npos) << state;

    const fs::path src = c.dir.path() / "src";
    // 2.0.0 is lower than every version present. It is selected only because the user installed
    // it, which counts for more than precedence.
    make_archive_source(src, manifest("ver.pack", "2.0.0", c.rom_sha));
    psx_test::RunResult r = psx_test::run(
        {"sh", "-c", "cd \"$1\" && zip -q -r \"$2\" .", "sh", src.string(), c.dir / "old.omod"});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(install(c.ctx, c.dir / "old.omod"), 1) << omod_error(c.ctx);
    ASSERT_EQ(omod_commit(c.ctx, c.rom.c_str()), 1);
    state = psx_test::run({"cat", (c.mods() / "state.toml").string()}).output;
    EXPECT_NE(state.find("version = \"2.0.0\"\n"), std::string::npos) << state;
}

TEST(ModCoreCatalog, CommitWritesStateThatTomllibReads)
{
    Catalog c;
    // The integer option allows -5, 0, 5 and 10, since steps count from min. The second choice has
    // quotes in its value, so it must survive being unescaped here and escaped again in the state
    // file. The resource is optional, so a commit doesn't require it.
    c.package("opt.pack", "1.0.0",
              "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\n"
              "default = 0\nmin = -5\nmax = 10\nstep = 5\n"
              "[[option]]\nfeature = \"hud\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
              "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b \\\"q\\\"\"\n"
              "label = \"B\"\n"
              "[[resource]]\nfeature = \"hud\"\nid = \"tex\"\nlabel = \"Texture\"\nrequired = false\n");
    ASSERT_TRUE(c.init()) << omod_error(c.ctx);
    // A sign and surrounding spaces are accepted. The order matters: 10 comes last and is the
    // value expected in the state file below.
    for (const char* good : {"0", "+5", " 5 ", "-5", "10"})
        EXPECT_EQ(omod_option_set(c.ctx, "opt.pack", "hud", "scale", good), 1) << good;
    // 3 is within the range but off the step, 15 and -10 are outside it, and the last two are not
    // numbers. All give the same message, and none replaces the 10 set above.
    for (const char* bad : {"3", "15", "-10", "five", ""}) {
        EXPECT_EQ(omod_option_set(c.ctx, "opt.pack", "hud", "scale", bad), 0) << bad;
        EXPECT_STREQ(omod_error(c.ctx), "Scale is outside its allowed range");
    }
    EXPECT_EQ(omod_option_set(c.ctx, "opt.pack", "hud", "mode", "b \"q\""), 1);
    EXPECT_EQ(omod_option_set(c.ctx, "opt.pack", "hud", "mode", "c"), 0);
    EXPECT_STREQ(omod_error(c.ctx), "Mode has an unknown choice");
    EXPECT_EQ(omod_option_set(c.ctx, "opt.pack", "hud", "none", "1"), 0);
    EXPECT_STREQ(omod_error(c.ctx), "Unknown feature option.");
    // The quotes, the tab and the # each need care when the path is written to the state file and
    // read back.
    const fs::path tex = c.dir.path() / "my \"tex\"\t#1.png";
    psx_test::write_text(tex, "pixels");
    // A resource id that the manifest doesn't declare is refused even though the file exists.
    EXPECT_EQ(omod_resource_set(c.ctx, "opt.pack", "hud", "nope", tex.c_str()), 0);
    EXPECT_STREQ(omod_error(c.ctx), "Unknown feature resource");
    ASSERT_EQ(omod_resource_set(c.ctx, "opt.pack", "hud", "tex", tex.c_str()), 1);

    ASSERT_EQ(::mkfifo((c.dir.path() / "fifo.bin").c_str(), 0600), 0);
    // Each path stands in for the original image. The reason is added after the path, so the user
    // learns which file failed and why.
    for (const auto& [unreadable, why] : std::vector<std::pair<std::string, std::string>>{
             {c.dir / "missing.bin", " was not found"},
             {c.dir.path().string(), " is a directory"},
             {c.dir / "fifo.bin", " is not a regular file (a FIFO)"}}) {
        EXPECT_EQ(psx_test::within_seconds(5, unreadable, [&] { return omod_commit(c.ctx, unreadable.c_str()); }), 0)
            << unreadable;
        EXPECT_EQ(std::string(omod_error(c.ctx)), "Cannot read original image or resource: " + unreadable + why);
    }
    // A regular file that opens but fails at its first read (the kernel's
    // view of this process's memory at address 0).
    EXPECT_EQ(omod_commit(c.ctx, "/proc/self/mem"), 0);
    EXPECT_EQ(std::string(omod_error(c.ctx)),
              "Original image or resource read failed: /proc/self/mem cannot be read (Input/output error)");
    // This file reads without trouble but its hash differs from the one given to init(), which is
    // a separate refusal from an unreadable file.
    psx_test::write_text(c.dir.path() / "other.bin", "another image");
    EXPECT_EQ(omod_commit(c.ctx, (c.dir / "other.bin").c_str()), 0);
    EXPECT_STREQ(omod_error(c.ctx), "The selected ROM does not match this mod catalog target.");
    ASSERT_EQ(omod_commit(c.ctx, c.rom.c_str()), 1) << omod_error(c.ctx);
    // The identity of the committed selection, kept for comparison after the restart and after the
    // failed commit.
    uint8_t first[32];
    omod_identity(c.ctx, first);

    // A separate TOML parser reads the file, so an error that the core's writer and reader share
    // would still show. Sorted keys give the output a fixed order to compare.
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import json, sys, tomllib\n"
         "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), sort_keys=True))\n",
         (c.mods() / "state.toml").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    // Option values are stored as strings, so the integer 10 appears as "10". The backslashes are
    // JSON's escapes as Python prints them: the path itself holds plain quotes and a real tab.
    const std::string want =
        "{\"feature\": [{\"enabled\": true, \"id\": \"hud\", \"package_id\": \"opt.pack\", \"values\": "
        "{\"mode\": \"b \\\"q\\\"\", \"scale\": \"10\"}}], \"format_version\": 1, \"package\": [{\"id\": "
        "\"opt.pack\", \"version\": \"1.0.0\"}], \"resource\": [{\"feature_id\": \"hud\", \"id\": \"tex\", "
        "\"package_id\": \"opt.pack\", \"path\": \"" +
        c.dir.path().string() + "/my \\\"tex\\\"\\t#1.png\"}]}\n";
    EXPECT_EQ(r.output, want);

    // Read back by the core itself: the same identity after a restart; a
    // failed commit keeps the previous one.
    ASSERT_TRUE(c.init());
    ASSERT_EQ(omod_commit(c.ctx, c.rom.c_str()), 1) << omod_error(c.ctx);
    uint8_t again[32];
    omod_identity(c.ctx, again);
    EXPECT_EQ(std::memcmp(first, again, 32), 0);
    // The resource was chosen and stored earlier, so its absence now blocks the commit even though
    // the manifest doesn't require it. The message is general, and the diagnostic names the
    // resource and the reason.
    fs::remove(tex);
    EXPECT_EQ(omod_commit(c.ctx, c.rom.c_str()), 0);
    EXPECT_STREQ(omod_error(c.ctx), "Resolve the highlighted mod conflicts before Play.");
    omod_diagnostic_info d{};
    ASSERT_EQ(omod_diagnostic_count(c.ctx), 1u);
    ASSERT_EQ(omod_diagnostic_at(c.ctx, 0, &d), 1);
    EXPECT_STREQ(d.resource, "resource:tex");
    EXPECT_STREQ(d.message, "File not found");
    omod_identity(c.ctx, again);
    EXPECT_EQ(std::memcmp(first, again, 32), 0);
}

TEST(ModCoreCatalog, ManifestReaderRefusals)
{
    psx_test::TempDir dir;
    // read_manifest is given no image, so a hash only needs the right shape: 64 hex digits.
    const std::string rom(64, 'a');
    const std::string base = manifest("m.pack", "1.0.0", rom);
    // Puts a plugin ahead of the feature it names. The refusal shows that a feature must be
    // declared before other sections refer to it.
    std::string before_feature = base;
    before_feature.insert(before_feature.find("[[feature]]"), "[[plugin]]\nfeature = \"hud\"\nid = \"p\"\n");
    // The literal has a NUL in the middle. Building the string with sizeof minus 1 keeps that byte
    // and drops only the final terminator; without a length the text would end at the NUL.
    const char nul_name[] = "name = \"HUD\0 beta\"\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"format_version = 2\n", "invalid or unsupported manifest field 'format_version' on line 1"},
        {base + std::string(nul_name, sizeof nul_name - 1), "invalid or unsupported manifest field 'name' on line 12"},
        {base + "\n# note\n[x]\n", "invalid manifest line 14"},
        {base + "[[table]]\n", "unsupported manifest section [[table]]"},
        {base + "requires = \"a/b,\"\n", "invalid or unsupported manifest field 'requires' on line 12"},
        {base + "requires = \"a/b/c\"\n", "invalid or unsupported manifest field 'requires' on line 12"},
        {base + "channel = \"nightly\"\n", "invalid or unsupported manifest field 'channel' on line 12"},
        {before_feature, "plugin has an invalid feature or id"},
        {base + "[[option.choice]]\n", "option.choice appears before option"},
        {base + "[[option]]\nfeature = \"hud\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\ndefault = 0\n"
                "step = 0\n",
         "N is outside its allowed range"},
        {base + "[[option]]\nfeature = \"hud\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"x\"\n",
         "C has an unknown choice"},
        {base + "[[external_rom]]\nfeature = \"hud\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\nsha256 = \"" +
             rom + "\"\n",
         "directory resources cannot declare a file hash"},
        {base + "[[resource]]\nfeature = \"hud\"\nid = \"r\"\nlabel = \"R\"\nsize = 0\n",
         "invalid or unsupported manifest field 'size' on line 16"},
        {base + "[[feature]]\nid = \"hud\"\nname = \"Again\"\n", "manifest has an invalid or duplicate feature"},
        {"format_version = 1\nid = \"m.pack\"\nversion = \"1.0.0\"\nname = \"N\"\n[[feature]]\nid = \"f\"\n"
         "name = \"F\"\n",
         "manifest is missing required package fields"},
        {"\xEF\xBB\xBF" + base, "invalid or unsupported manifest field '\xEF\xBB\xBF" "format_version' on line 1"},
        // Control bytes from the file never reach the one-line message raw.
        {"form\rat = 1\n", "invalid or unsupported manifest field 'form\\x0dat' on line 1"},
        {base + "\x1b[2Jkey\x7f = 1\n", "invalid or unsupported manifest field '\\x1b[2Jkey\\x7f' on line 12"},
        {base + "[[ta\x01" "ble]]\n", "unsupported manifest section [[ta\\x01ble]]"},
    };
    const std::string file = (dir.path() / "manifest.toml").string();
    for (const auto& [text, why] : cases) {
        // Each case overwrites the same file, so the messages share one path prefix.
        psx_test::write_text(dir.path() / "manifest.toml", text);
        OstrelMod::Package p;
        // Filled in advance to show that a refusal replaces the old text and doesn't add to it.
        std::string error = "stale";
        EXPECT_FALSE(OstrelMod::read_manifest(dir.path() / "manifest.toml", p, &error)) << text;
        EXPECT_EQ(error, file + ": " + why) << text;
    }

    // A valid manifest with the odd but accepted forms. The name and requires lines land in the
    // open [[feature]] section, so they change the feature and leave the package name alone.
    psx_test::write_text(dir.path() / "manifest.toml",
                         base + "name = \"Say \\\"hi\\\"\"\nrequires = \"a.pack/x, b.pack/y\"\n[[plugin]]\n[[plugin]]\n"
                                "feature = \"hud\"\nid = \"hud.plugin\"\n[[option]]\nfeature = \"hud\"\nid = \"o\"\n"
                                "label = \"O\"\ntype = \"integer\"\ndefault = +05\nmax = 9\n"
                                "[[resource]]\nfeature = \"hud\"\nid = \"r\"\nlabel = \"R\"\n");
    OstrelMod::Package p;
    std::string error;
    ASSERT_TRUE(OstrelMod::read_manifest(dir.path() / "manifest.toml", p, &error)) << error;
    // The # inside the quotes is part of the name, and the comment after the closing quote is
    // gone.
    EXPECT_EQ(p.name, "Pack # one");
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].name, "Say \"hi\"");
    EXPECT_EQ(p.features[0].requirements, (std::vector<std::string>{"a.pack/x", "b.pack/y"}));
    // The first [[plugin]] section was empty. It adds no entry and doesn't make the manifest
    // invalid.
    EXPECT_EQ(p.features[0].plugins, (std::vector<std::string>{"hud.plugin"}));
    // The default is stored in normal form: +05 becomes 5.
    EXPECT_EQ(p.options[0].default_value, "5");
    // The manifest gave neither a pattern nor a description, so these are the reader's own
    // defaults.
    EXPECT_EQ(p.resources[0].file_patterns, "*");
    EXPECT_EQ(p.resources[0].file_description, "Owner resource");
}

TEST(ModCoreCatalog, ManifestOpenRefusalsNameTheFileAndTheReason)
{
    psx_test::TempDir dir;
    const fs::path fifo = dir.path() / "fifo.toml", big = dir.path() / "big.toml", link = dir.path() / "link.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // 1 << 20 is 1048576, the limit, so this file is one byte too long.
    psx_test::write_text(big, std::string((1 << 20) + 1, '#'));
    // The link points at the oversized file, yet the expected reason is the link. It is therefore
    // noticed before its target's size matters.
    fs::create_symlink(big, link);
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {fifo, " is not a regular file (a FIFO)"},
        {dir.path(), " is a directory"},
        {big, " is 1048577 bytes, over the limit of 1048576"},
        {link, " is a link"},
        {dir.path() / "absent.toml", " was not found"},
    };
    for (const auto& [path, why] : cases) {
        OstrelMod::Package p;
        std::string error;
        // The time limit matters for the FIFO, where an ordinary open for reading would wait for a
        // writer.
        EXPECT_FALSE(psx_test::within_seconds(5, path, [&] { return OstrelMod::read_manifest(path, p, &error); }));
        EXPECT_EQ(error, "cannot open manifest: " + path.string() + why);
    }
}

TEST(ModCoreCatalog, IdentifierAndArchivePathRules)
{
    // Reserved device names run from com1 to com9 and lpt1 to lpt9, so com0, com10 and lpt0 are
    // ordinary ids, and console merely begins like con. 96 characters is the longest id allowed.
    for (const std::string& id : std::vector<std::string>{"com0", "com10", "console", "a", std::string(96, 'x'), "lpt0.x"})
        EXPECT_TRUE(OstrelMod::valid_id(id)) << id;
    // A device name stays reserved with an extension, as in lpt9.x and nul.txt. The rest cover a
    // dot at either end, one character too many, capitals and the empty id.
    for (const std::string& id : std::vector<std::string>{"com1", "lpt9.x", "a.", ".a", std::string(97, 'x'), "Upper", "", "nul.txt"})
        EXPECT_FALSE(OstrelMod::valid_id(id)) << id;
    // One trailing slash marks a folder, and a doubled slash inside a path is accepted, as are
    // bytes of UTF-8 text.
    for (const std::string name : {"dir/", "a//b", "x/y.txt", "caf\xC3\xA9.png", "com0.dat"})
        EXPECT_TRUE(OstrelMod::safe_archive_name(name)) << name;
    // Beyond paths that climb out or start at the root, this refuses names that Windows treats
    // specially: device names in any case and any folder, drive letters, backslashes, and parts
    // ending in a dot or a space.
    for (const std::string name : {"dir//", "a/./b", "AUX.txt", "x/Com3.dat", "C:x", "../a", "/a", "a\\b", "a.",
                                    "a /b", "a\x01", "a?b", "", "/"})
        EXPECT_FALSE(OstrelMod::safe_archive_name(name)) << name;
}

namespace {

// The callbacks are plain functions without a user argument, so they report through these two
// globals. A test clears the log before a step and then compares the whole sequence, which checks
// order and count together.
std::vector<std::string> g_log;
omod_context* g_ctx = nullptr;

void reset_cb() { g_log.push_back("reset"); }
void frame_cb() { g_log.push_back("frame"); }
// Runs during omod_activate and records what a plug-in can reach from there: its option, its files
// and the callbacks it registers.
void plugin_a()
{
    char buf[4096];
    g_log.push_back(omod_option_get(g_ctx, "level", buf, sizeof buf) ? std::string("a level=") + buf : "a none");
    // Exactly capacity - 1 bytes fit; capacity bytes do not.
    g_log.push_back(std::to_string(omod_option_get(g_ctx, "level", buf, 3)) +
                    std::to_string(omod_option_get(g_ctx, "level", buf, 2)));
    // The call yields a path, not the file's content. Only the part after the last slash is
    // logged, because the temporary folder differs from run to run.
    for (const char* rel : {"data/file.txt", "..", "data", "out/leak.txt"})
        g_log.push_back(std::string(rel) + "=" +
                        (omod_asset_get(g_ctx, rel, buf, sizeof buf) == 1
                             ? std::string(buf).substr(std::string(buf).rfind('/') + 1)
                             : "refused"));
    // The same callback is registered twice, yet the tick below logs "frame" once: a duplicate is
    // not added.
    internal_mod_register_frame_callback(frame_cb);
    internal_mod_register_frame_callback(frame_cb);
    internal_mod_register_reset_callback(reset_cb);
    // Ticking here, inside the plug-in, puts "frame" in the log before the next plug-in runs.
    internal_mod_runtime_frame_tick_c();
}
void plugin_b() { g_log.push_back("b"); }

}  // namespace

TEST(ModCoreCatalog, PluginsRegisterClaimAndActivate)
{
    Catalog c;
    g_ctx = c.ctx;
    g_log.clear();
    // Both packages list shared.p, which sets up the conflict below. This manifest lists it before
    // own.p, so the activation order seen later can't come from the manifest.
    c.package("a.pack", "1.0.0",
              "[[plugin]]\nfeature = \"hud\"\nid = \"shared.p\"\n[[plugin]]\nfeature = \"hud\"\nid = \"own.p\"\n"
              "[[option]]\nfeature = \"hud\"\nid = \"level\"\nlabel = \"L\"\ntype = \"integer\"\ndefault = 42\n"
              "max = 99\n");
    c.package("b.pack", "1.0.0", "[[plugin]]\nfeature = \"hud\"\nid = \"shared.p\"\n");
    const fs::path root = c.mods() / "packages" / "a.pack" / "1.0.0";
    fs::create_directories(root / "data");
    psx_test::write_text(root / "data" / "file.txt", "x");
    // Lies outside the package but inside the folder that the link "out" will point to, so the
    // path exists and only the link can be the reason to refuse it.
    psx_test::write_text(c.dir.path() / "leak.txt", "outside");

    // Repeating a registration with the same function succeeds, and a null claim equals an empty
    // one. A different function or claim for a known id is refused, as is a claim that is not a
    // valid id.
    EXPECT_EQ(omod_register_plugin(c.ctx, "shared.p", nullptr, plugin_b), 1);
    EXPECT_EQ(omod_register_plugin(c.ctx, "shared.p", "", plugin_b), 1);
    EXPECT_EQ(omod_register_plugin(c.ctx, "shared.p", nullptr, plugin_a), 0);
    EXPECT_EQ(omod_register_plugin(c.ctx, "own.p", "Bad Id", plugin_a), 0);
    EXPECT_EQ(omod_register_plugin(c.ctx, "own.p", "res.r", plugin_a), 1);
    EXPECT_EQ(omod_register_plugin(c.ctx, "own.p", "res.s", plugin_a), 0);
    EXPECT_EQ(omod_activate(c.ctx), 0) << "nothing committed";

    ASSERT_TRUE(c.init()) << omod_error(c.ctx);
    // Two enabled features want the same plug-in, so the commit fails with a diagnostic for each
    // side, and each names the other package.
    ASSERT_EQ(omod_commit(c.ctx, c.rom.c_str()), 0);
    ASSERT_EQ(omod_diagnostic_count(c.ctx), 2u);
    omod_diagnostic_info d{};
    ASSERT_EQ(omod_diagnostic_at(c.ctx, 0, &d), 1);
    EXPECT_STREQ(d.package_id, "b.pack");
    EXPECT_STREQ(d.related_package_id, "a.pack");
    EXPECT_STREQ(d.resource, "plugin:shared.p");
    ASSERT_EQ(omod_diagnostic_at(c.ctx, 1, &d), 1);
    EXPECT_STREQ(d.package_id, "a.pack");
    EXPECT_STREQ(d.related_package_id, "b.pack");

    // Turning off one side is enough to resolve the conflict, and the commit below then succeeds.
    ASSERT_EQ(omod_enable(c.ctx, "b.pack", "hud", 0), 1);
    EXPECT_EQ(omod_enable(c.ctx, "b.pack", "nope", 0), 0);
    EXPECT_STREQ(omod_error(c.ctx), "Unknown package feature.");
    ASSERT_EQ(omod_commit(c.ctx, c.rom.c_str()), 1) << omod_error(c.ctx);
    // After the commit, since the identity refuses a package holding links.
    fs::create_symlink(c.dir.path(), root / "out");
    char buf[64];
    EXPECT_EQ(omod_option_get(c.ctx, "level", buf, sizeof buf), 0) << "only inside an activation";
    ASSERT_EQ(omod_activate(c.ctx), 1);
    // Exclusive claims come before shared ones.
    const std::vector<std::string> once = {"a level=42", "10", "data/file.txt=file.txt", "..=refused",
                                           "data=refused", "out/leak.txt=refused", "frame", "b"};
    EXPECT_EQ(g_log, once);
    g_log.clear();
    // A second activation first calls the reset callback registered by the one before, then runs
    // the plug-ins again. "frame" still appears once, so frame callbacks don't pile up.
    ASSERT_EQ(omod_activate(c.ctx), 1);
    std::vector<std::string> twice = {"reset"};
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(g_log, twice);

    // A new initialisation keeps registrations and calls the resets.
    g_log.clear();
    ASSERT_TRUE(c.init());
    EXPECT_EQ(g_log, std::vector<std::string>{"reset"});
    // The context is destroyed when the test ends, so the global must not keep pointing at it.
    g_ctx = nullptr;
}

TEST(ModCoreCatalog, OperationsNeedAnActiveRuntime)
{
    // With no scope open there is no current runtime, and asking for one throws.
    EXPECT_THROW(OstrelMod::state(), std::logic_error);
    OstrelMod::Runtime r;
    {
        // Makes r the current runtime until the block ends. The functions called inside take no
        // context and act on this one; after the block, state() throws again.
        OstrelMod::ContextScope scope(&r);
        EXPECT_EQ(&OstrelMod::state(), &r);
        // A null callback is refused when it is registered, so a tick never has to call one.
        EXPECT_EQ(internal_mod_register_frame_callback(nullptr), 0);
        EXPECT_EQ(internal_mod_register_frame_callback(frame_cb), 1);
        g_log.clear();
        internal_mod_runtime_frame_tick_c();
        EXPECT_EQ(g_log, std::vector<std::string>{"frame"});
        // Missing arguments fail with a message, and even this failed initialisation empties the
        // list holding frame_cb.
        EXPECT_EQ(internal_mod_runtime_initialize_c(nullptr, "", nullptr), 0);
        EXPECT_STREQ(internal_mod_runtime_last_error_c(), "Invalid mod target identity");
        EXPECT_TRUE(r.frames.empty()) << "initialisation ends the activation";
    }
    EXPECT_THROW(OstrelMod::state(), std::logic_error);
}
