// Derived discs: a delta made by xdelta3 -e against a stock image
// materialises to the bytes sha256sum gives for the modified image; the
// cache is trusted through its stamp, never by size alone; wrong digests,
// a failing or hanging decoder leave no temporary file; cue sheets name
// their raw image; prepared media are cached in a private folder under
// the user's cache, never in the shared temporary folder; a FIFO, folder
// or oversize file in place of a patch, cue sheet, stamp or cached disc
// never blocks and is refused with its reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_derived_disc.h"
#include "mods/mod_runtime.h"
#include "test_support.h"

using namespace TarnwheelV4;
namespace fs = std::filesystem;

namespace {

// Asks the system's tool, so the expected digests do not come from the code under test. The first
// 64 characters are the hex digest; the file name follows them. The quotes keep a path with spaces
// whole.
std::string sha256sum(const fs::path& file)
{
    return psx_test::run_shell_output("sha256sum '" + file.string() + "'").substr(0, 64);
}

// With the error code, a cache folder that was never made gives an empty list instead of an
// exception, so refusals that stop early can be checked too.
std::vector<std::string> leftovers(const fs::path& cache)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache, ec))
        if (e.path().filename().string().find(".tmp.") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

// Builds a stock image, a modified one and the delta between them, then a plan with that one
// derived disc. Tests spoil a copy of the plan and leave the original good.
class DerivedDisc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 96 raw sectors of 2352 bytes, 225792 bytes in all.
        std::vector<uint8_t> stock(96 * 2352);
        for (size_t i = 0; i < stock.size(); ++i)
            stock[i] = uint8_t(i * 7 + i / 2352);
        std::vector<uint8_t> modded = stock;
        // Changes bytes 5000 to 8999, which lie in sectors 2 and 3. With the sector added below,
        // the output is 97 * 2352 = 228144 bytes, so the delta must both alter and lengthen the
        // stock image.
        for (size_t i = 5000; i < 9000; ++i)
            modded[i] ^= 0x5A;
        modded.resize(modded.size() + 2352, 0xEE);
        psx_test::write_file(dir.path() / "my stock.bin", stock);
        psx_test::write_file(dir.path() / "mod.bin", modded);
        psx_test::write_text(dir.path() / "stock.cue",
                             "REM made by the test\nFILE \"my stock.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                             "    INDEX 01 00:00:00\n");
        xdelta = psx_test::run_shell_output("command -v xdelta3");
        // The shell's answer ends in a newline, which would otherwise become part of the decoder's
        // path.
        while (!xdelta.empty() && xdelta.back() == '\n')
            xdelta.pop_back();
        ASSERT_FALSE(xdelta.empty()) << "xdelta3 is installed by scripts/setup.sh";
        const psx_test::RunResult r = psx_test::run({xdelta, "-e", "-s", dir / "my stock.bin", dir / "mod.bin",
                                                     dir / "d.vcdiff"});
        ASSERT_EQ(r.status, 0) << r.output;
        ::setenv("TARNWHEEL_XDELTA3", xdelta.c_str(), 1);

        RuntimeMods& s = mod_runtime_state();
        // The state is shared by the whole process, so it starts from defaults and TearDown puts
        // those back. The root set next decides where the cache folder lies.
        s = RuntimeMods{};
        s.manager.set_root(dir.path() / "mods");
        s.disc_path = dir.path() / "stock.cue";
        plan.ok = true;
        // The fingerprint becomes the cached disc's file name, with .bin after it.
        plan.fingerprint = std::string(64, 'd');
        // Size and digest describe the modified image, the patch digest the delta itself. The last
        // field is the package name that stands in front of the error texts.
        plan.derived_discs.push_back({"vcdiff", dir.path() / "d.vcdiff", sha256sum(dir.path() / "d.vcdiff"),
                                      uint64_t(fs::file_size(dir.path() / "mod.bin")),
                                      sha256sum(dir.path() / "mod.bin"), "demo.pack"});
    }
    void TearDown() override
    {
        ::unsetenv("TARNWHEEL_XDELTA3");
        mod_runtime_state() = RuntimeMods{};
    }
    fs::path cache() const { return dir.path() / "mods" / "cache"; }

    psx_test::TempDir dir;
    std::string xdelta;
    ModResolution plan;
};

}  // namespace

// Takes one plan through a first build, a reuse from the cache, a forged cache and a rebuild. The
// decoder's path in the environment is switched in between to show which steps need it.
TEST_F(DerivedDisc, DeltaMaterialisesToTheModifiedImage)
{
    fs::path out;
    std::string error;
    ASSERT_TRUE(materialize_derived_disc(mod_runtime_state(), plan, out, &error)) << error;
    EXPECT_EQ(out, cache() / (plan.fingerprint + ".bin"));
    EXPECT_EQ(sha256sum(out), sha256sum(dir.path() / "mod.bin"));
    EXPECT_TRUE(leftovers(cache()).empty());
    EXPECT_EQ(fs::status(cache()).permissions() & fs::perms::all, fs::perms::owner_all);

    // Verified once: the next commit needs no decoder.
    ::setenv("TARNWHEEL_XDELTA3", (dir / "no-such-decoder").c_str(), 1);
    fs::path again;
    ASSERT_TRUE(materialize_derived_disc(mod_runtime_state(), plan, again, &error)) << error;
    EXPECT_EQ(again, out);

    // Same size, other bytes: not trusted, and without a decoder refused.
    std::vector<uint8_t> forged(fs::file_size(out), 0x11);
    // The stamp of the first build still lies beside the file, so the change has to be noticed
    // although name and size are the same.
    psx_test::write_file(out, forged);
    EXPECT_FALSE(materialize_derived_disc(mod_runtime_state(), plan, again, &error));
    EXPECT_EQ(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + dir / "no-such-decoder");
    // A refusal clears the path left by the successful call before it, so a caller cannot go on
    // with the old one.
    EXPECT_TRUE(again.empty());
    ::setenv("TARNWHEEL_XDELTA3", xdelta.c_str(), 1);
    ASSERT_TRUE(materialize_derived_disc(mod_runtime_state(), plan, again, &error)) << error;
    EXPECT_EQ(sha256sum(again), sha256sum(dir.path() / "mod.bin")) << "rebuilt";
}

// Each block copies the good plan and spoils one thing, so the error text can be tied to a single
// check.
TEST_F(DerivedDisc, RefusalsLeaveNoTemporaryFile)
{
    fs::path out;
    std::string error;
    ModResolution bad = plan;
    bad.derived_discs[0].patch_sha256 = std::string(64, '0');
    EXPECT_FALSE(materialize_derived_disc(mod_runtime_state(), bad, out, &error));
    EXPECT_EQ(error, "demo.pack: derived-disc patch checksum failed");

    bad = plan;
    // The delta decodes and the size is right, so only the digest of the finished output can
    // refuse it. By then a temporary file may exist, hence the look for leftovers.
    bad.derived_discs[0].output_sha256 = std::string(64, '0');
    EXPECT_FALSE(materialize_derived_disc(mod_runtime_state(), bad, out, &error));
    EXPECT_EQ(error, "demo.pack: derived disc checksum failed");
    EXPECT_TRUE(leftovers(cache()).empty());

    bad = plan;
    // Expects 228145 bytes where the decoder makes 228144. The digest is still the right one, and
    // the error must speak of the size.
    bad.derived_discs[0].output_size += 1;
    EXPECT_FALSE(materialize_derived_disc(mod_runtime_state(), bad, out, &error));
    EXPECT_EQ(error, "demo.pack: derived disc has the wrong output size");

    // A delta that does not decode: its own digest matches, xdelta3 fails.
    std::vector<uint8_t> junk = psx_test::read_file(dir.path() / "d.vcdiff");
    // The first 8 bytes stay and the rest is flipped. The digest is taken again below, so the
    // patch passes its own check and the failure comes from the decoder.
    for (size_t i = 8; i < junk.size(); ++i)
        junk[i] ^= 0xA5;
    psx_test::write_file(dir.path() / "junk.vcdiff", junk);
    bad = plan;
    bad.derived_discs[0].patch = dir.path() / "junk.vcdiff";
    bad.derived_discs[0].patch_sha256 = sha256sum(dir.path() / "junk.vcdiff");
    EXPECT_FALSE(materialize_derived_disc(mod_runtime_state(), bad, out, &error));
    // rfind from position 0 tests for a prefix; the exit code itself is left open because it is
    // xdelta3's choice.
    EXPECT_EQ(error.rfind("trusted xdelta3 decoder failed with exit code ", 0), 0u) << error;
    EXPECT_TRUE(leftovers(cache()).empty());
    EXPECT_TRUE(out.empty());

    // No shell: the arguments reach the decoder as they are, and a decoder
    // that hangs is stopped at its time limit.
    psx_test::write_text(dir.path() / "args.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit 3\n");
    // exec puts the sleep in the shell's own process, so stopping that process stops the sleep too
    // and leaves no child behind.
    psx_test::write_text(dir.path() / "hang.sh", "#!/bin/sh\nexec sleep 30\n");
    // Both scripts are started directly as programs, so they need the execute bit.
    fs::permissions(dir.path() / "args.sh", fs::perms::owner_all);
    fs::permissions(dir.path() / "hang.sh", fs::perms::owner_all);
    // A shell would split this name at the space and the semicolon and run the touch, leaving a
    // file named pwned in the working folder; the check below looks for it.
    const fs::path odd = dir.path() / "$(touch pwned); x.bin";
    EXPECT_FALSE(run_xdelta_decode(dir.path() / "args.sh", odd, "p q", "out", 10000, &error));
    EXPECT_EQ(error, "trusted xdelta3 decoder failed with exit code 3");
    // The script wrote one argument per line, so the odd path on a single line shows that it
    // arrived whole, in its place after -s.
    EXPECT_EQ(psx_test::run_shell_output("cat '" + dir / "args.sh.args" + "'"),
              "-f\n-n\n-d\n-s\n" + odd.string() + "\np q\nout\n");
    EXPECT_FALSE(fs::exists("pwned"));
    // The limit must run out before the 30 seconds of sleep do; otherwise the decoder would end by
    // itself and the error would be another.
    EXPECT_FALSE(run_xdelta_decode(dir.path() / "hang.sh", "a", "b", "c", 300, &error));
    EXPECT_EQ(error, "trusted xdelta3 decoder did not finish in time");
}

// What stands in a file's place (a FIFO without a writer, a folder, a
// file over the cap) is refused at once, in one line naming it and why.
enum class Stand { Fifo, Folder, Oversize };

// Removes what stood there first, folders included, so one path can serve all three kinds in turn.
// An ASSERT that fails here ends only this helper, not the test that called it.
void stand_in(const fs::path& path, Stand what, uint64_t oversize)
{
    std::error_code ec;
    fs::remove_all(path, ec);
    if (what == Stand::Fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    } else if (what == Stand::Folder) {
        fs::create_directory(path);
    } else {
        psx_test::write_text(path, "");
        fs::resize_file(path, oversize);  // sparse: no disc space
    }
}

// Builds the reason exactly as the code under test words it; the two numbers matter only for the
// oversize case.
std::string why_of(const fs::path& path, Stand what, uint64_t oversize, uint64_t cap)
{
    if (what == Stand::Fifo) return path.string() + " is not a regular file (a FIFO)";
    if (what == Stand::Folder) return path.string() + " is a directory";
    return path.string() + " is " + std::to_string(oversize) + " bytes, over the limit of " + std::to_string(cap);
}

TEST_F(DerivedDisc, APatchOrCueThatIsNoFileIsRefusedWithItsReason)
{
    const uint64_t output = plan.derived_discs[0].output_size;
    const uint64_t patch_cap = output + output / 16 + (1u << 20);
    for (Stand what : {Stand::Fifo, Stand::Folder, Stand::Oversize}) {
        fs::path out;
        std::string error;
        ModResolution bad = plan;
        const fs::path patch = dir.path() / "stand-in.vcdiff";
        bad.derived_discs[0].patch = patch;
        // The patch digest in the plan is still that of the real delta, yet the error must give
        // the kind or size of the file, not a failed checksum.
        stand_in(patch, what, patch_cap + 1);
        EXPECT_FALSE(materialize_derived_disc(mod_runtime_state(), bad, out, &error));
        EXPECT_EQ(error, "demo.pack: derived-disc patch refused: " + why_of(patch, what, patch_cap + 1, patch_cap));

        const fs::path cue = dir.path() / "stand-in.cue";
        stand_in(cue, what, (1u << 20) + 1);
        // This call uses the unspoiled plan, so the cue sheet is the only thing left to refuse.
        // Its limit is 1 MiB, and the oversize one has 1048577 bytes.
        mod_runtime_state().disc_path = cue;
        EXPECT_FALSE(materialize_derived_disc(mod_runtime_state(), plan, out, &error));
        EXPECT_EQ(error, "cannot open disc CUE: " + why_of(cue, what, (1u << 20) + 1, 1u << 20));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(leftovers(cache()).empty());
        // Put back so that the next round's patch case starts with a good cue sheet again.
        mod_runtime_state().disc_path = dir.path() / "stock.cue";
    }
    std::string error;
    EXPECT_TRUE(raw_image_path(dir.path() / "none.cue", &error).empty());
    EXPECT_EQ(error, "cannot open disc CUE: " + dir / "none.cue" + " was not found");
}

// A bad stamp costs only a rebuild: the call still succeeds, says why on stderr and leaves a
// regular stamp for the next round to replace.
TEST_F(DerivedDisc, AStampOrCacheThatIsNoFileIsNotTrustedAndTheDiscIsRebuilt)
{
    fs::path out;
    std::string error;
    ASSERT_TRUE(materialize_derived_disc(mod_runtime_state(), plan, out, &error)) << error;
    // The stamp lies beside the cached disc, under its full name with .verified added.
    const fs::path stamp = out.string() + ".verified";
    for (Stand what : {Stand::Fifo, Stand::Folder, Stand::Oversize}) {
        stand_in(stamp, what, 4097);
        testing::internal::CaptureStderr();
        fs::path again;
        ASSERT_TRUE(materialize_derived_disc(mod_runtime_state(), plan, again, &error)) << error;
        const std::string err = testing::internal::GetCapturedStderr();
        // Compared whole, so one line is expected and nothing else, such as decoder output, may
        // reach stderr during the call.
        EXPECT_EQ(err, "tarnwheel: derived-disc stamp ignored: " + why_of(stamp, what, 4097, 4096) + "\n");
        EXPECT_EQ(again, out);
        EXPECT_EQ(sha256sum(again), sha256sum(dir.path() / "mod.bin"));
        // Hashed again and stamped afresh: the next commit trusts the stamp.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stamp)));
    }
    // A FIFO in the cache's place is rebuilt over, never read.
    std::error_code ec;
    fs::remove(stamp, ec);
    fs::remove(out, ec);
    // Opening a FIFO for reading waits for a writer, and none comes; code that tried to hash it
    // would hang the test here.
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    fs::path again;
    ASSERT_TRUE(materialize_derived_disc(mod_runtime_state(), plan, again, &error)) << error;
    EXPECT_EQ(sha256sum(again), sha256sum(dir.path() / "mod.bin"));
}

TEST(DerivedDiscCue, TheFirstNamedFileIsTheRawImage)
{
    psx_test::TempDir dir;
    struct Case {
        std::string text;
        std::string want;
    };
    // The array keeps the NUL bytes inside two of the names. The case below passes its size, less
    // the final terminator, because a string made from the pointer alone would end at the first
    // NUL.
    const char nul_names[] = "FILE \"a.bin\0.x\" BINARY\nFILE b.bin\0x BINARY\nFILE c.bin BINARY\n";
    // Names are taken relative to the cue sheet's folder. The keyword may be lower case and
    // indented, and the name unquoted. A line with a NUL in its name, no name or an unclosed quote
    // is passed over and the next FILE line is used.
    const std::vector<Case> cases = {
        {std::string(nul_names, sizeof nul_names - 1), (dir.path() / "c.bin").string()},
        {"FILE \"a b.bin\" BINARY\n", (dir.path() / "a b.bin").string()},
        {"  file   plain.bin BINARY\nFILE \"second.bin\" BINARY\n", (dir.path() / "plain.bin").string()},
        {"FILE\nFILE \"unclosed.bin BINARY\nFILE next.bin BINARY\n", (dir.path() / "next.bin").string()},
        {"TRACK 01 MODE2/2352\n", ""},
    };
    for (const Case& c : cases) {
        psx_test::write_text(dir.path() / "x.cue", c.text);
        std::string error;
        EXPECT_EQ(raw_image_path(dir.path() / "x.cue", &error).string(), c.want) << c.text;
        if (c.want.empty()) {
            EXPECT_EQ(error, "disc CUE has no source file: " + dir / "x.cue");
        }
    }
    // A path that is no cue sheet comes back as it is, although no such file was written here. A
    // null error pointer is accepted.
    EXPECT_EQ(raw_image_path(dir.path() / "plain.bin", nullptr), dir.path() / "plain.bin");
}

TEST(ModMediaCache, PrivateFolderUnderTheUsersCache)
{
    psx_test::TempDir dir;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // Copied before the first setenv, which may invalidate what getenv returned. Afterwards the
    // pointers serve only to tell whether the variable was set.
    const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
    ::setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
    // The call also creates the folders, whose permissions are checked next.
    EXPECT_EQ(media_cache_root(), dir.path() / "xdg" / "tarnwheel" / "imports");
    EXPECT_EQ(fs::status(dir.path() / "xdg" / "tarnwheel" / "imports").permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir.path() / "xdg" / "tarnwheel").permissions() & fs::perms::all, fs::perms::owner_all);
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    // A relative XDG_CACHE_HOME is passed over, and .cache under HOME is used instead.
    EXPECT_EQ(media_cache_root(), dir.path() / "home" / ".cache" / "tarnwheel" / "imports");
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    EXPECT_TRUE(media_cache_root().empty()) << "never the shared temporary folder";
    // The environment belongs to the whole process, so later tests must find it as it was. A
    // variable that was not set stays unset.
    if (xdg)
        ::setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
    if (home)
        ::setenv("HOME", saved_home.c_str(), 1);
}
