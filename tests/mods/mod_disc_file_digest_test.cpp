// Per-file digests of a disc's stock files, on an image xorriso made from
// a folder (cooked ISO, and the same sectors wrapped as a raw Mode 2 BIN
// behind a cue sheet): every digest equals Python's hashlib over the file
// it was made from; fed to the resolver, a target naming disc files
// matches exactly when its digests are those, and says what it found.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mod_tree_fixtures.h"
#include "mods/mod_commit.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_runtime.h"
#include "ostrel_image/image_reader.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// A linear congruential generator with 32-bit wraparound: the same salt gives the same bytes on
// each run. The byte is taken from bits 16 to 23, because the low bits of such a generator repeat
// after a few steps.
std::vector<uint8_t> pattern(size_t n, uint32_t salt)
{
    std::vector<uint8_t> b(n);
    uint32_t x = salt * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

// The files on the disc, by ISO path (sizes cross the 64 KiB hashing piece
// and sector ends; one sits three folders down; one is empty).
const std::map<std::string, size_t> kFiles = {
    {"SYSTEM.CNF", 61},
    {"DATA/BIG.BIN", 3 * 65536 + 2049},
    {"DATA/SECTOR.BIN", 2048},
    {"DATA/SUB/DEEP/LEAF.DAT", 5000},
    {"EMPTY.TXT", 0},
};

// The images and digests are made once for the whole suite and then only read, so they are static.
// The runtime state is what each test resets.
class DiscFileDigests : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new psx_test::TempDir();
        const fs::path src = dir_->path() / "src";
        uint32_t salt = 1;
        // The map is walked in sorted order, so each file gets the same salt on each run,
        // DATA/BIG.BIN being first with 1.
        for (const auto& [path, size] : kFiles) {
            fs::create_directories((src / path).parent_path());
            psx_test::write_file(src / path, pattern(size, salt++));
        }
        iso_ = dir_->path() / "game.iso";
        const psx_test::RunResult made = psx_test::run(
            {PSX_XORRISO, "-as", "mkisofs", "-quiet", "-V", "DIGESTS", "-o", iso_.string(), src.string()});
        ASSERT_EQ(made.status, 0) << made.output;
        // The same user data as raw Mode 2 Form 1 sectors behind a cue
        // sheet whose file name has spaces.
        const fs::path bin = dir_->path() / "game disc.bin";
        // Each sector is 12 sync bytes, 4 of header, 8 of subheader, 2048 of data and 280 left
        // zero for the error codes, 2352 in all. The address starts at 150, so the first sector
        // reads 00:02:00 in BCD. The zeroed error codes mean that this image suits only a reader
        // that does not check them.
        const psx_test::RunResult raw = psx_test::run(
            {PSX_PYTHON, "-c",
             "import sys\n"
             "d = open(sys.argv[1], 'rb').read()\n"
             "out = bytearray()\n"
             "for i in range(0, len(d), 2048):\n"
             "    lba = i // 2048 + 150\n"
             "    m, s, f = lba // 4500, lba // 75 % 60, lba % 75\n"
             "    bcd = lambda v: (v // 10) << 4 | v % 10\n"
             "    out += b'\\x00' + b'\\xff' * 10 + b'\\x00' + bytes([bcd(m), bcd(s), bcd(f), 2])\n"
             "    out += b'\\x00\\x00\\x08\\x00' * 2 + d[i:i + 2048].ljust(2048, b'\\x00') + bytes(280)\n"
             "open(sys.argv[2], 'wb').write(out)\n",
             iso_.string(), bin.string()});
        ASSERT_EQ(raw.status, 0) << raw.output;
        cue_ = dir_->path() / "game disc.cue";
        psx_test::write_text(cue_, "FILE \"game disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        // Hashes the source folder, not the image, so a fault in making or reading the image
        // cannot slip into the expected values.
        const psx_test::RunResult sums = psx_test::run(
            {PSX_PYTHON, "-c",
             "import hashlib, os, sys\n"
             "root = sys.argv[1]\n"
             "for base, dirs, files in os.walk(root):\n"
             "    for n in files:\n"
             "        p = os.path.join(base, n)\n"
             "        print(os.path.relpath(p, root), hashlib.sha256(open(p, 'rb').read()).hexdigest())\n",
             src.string()});
        ASSERT_EQ(sums.status, 0) << sums.output;
        size_t at = 0;
        while (at < sums.output.size()) {
            // A last line without a newline gives npos: substr then takes the rest, and the
            // position is set to the end so that the loop stops.
            const size_t end = sums.output.find('\n', at);
            const std::string line = sums.output.substr(at, end - at);
            at = end == std::string::npos ? sums.output.size() : end + 1;
            // The first space parts path from digest, which works because no path in kFiles
            // contains one.
            const size_t space = line.find(' ');
            if (space != std::string::npos) expected_[line.substr(0, space)] = line.substr(space + 1);
        }
        // Guards the loops over expected_, which would pass without testing anything if the list
        // had come out empty.
        ASSERT_EQ(expected_.size(), kFiles.size());
    }
    static void TearDownTestSuite()
    {
        // Deleted by hand because the folder must outlive the single tests; the pointer is cleared
        // with it.
        delete dir_;
        dir_ = nullptr;
    }
    void TearDown() override { mod_runtime_state() = RuntimeMods{}; }

    static psx_test::TempDir* dir_;
    static fs::path iso_, cue_;
    static std::map<std::string, std::string> expected_;
};

psx_test::TempDir* DiscFileDigests::dir_ = nullptr;
fs::path DiscFileDigests::iso_, DiscFileDigests::cue_;
std::map<std::string, std::string> DiscFileDigests::expected_;

TEST_F(DiscFileDigests, EveryFileHashesAsHashlibOnCookedAndRawImages)
{
    // The cue sheet leads to the raw image, so both rounds must give the same digests from
    // different sector layouts.
    for (const fs::path& image : {iso_, cue_}) {
        ostrel_image::ImageReader reader;
        std::string why;
        ASSERT_TRUE(reader.Open(image.string(), why)) << why;
        for (const auto& [path, digest] : expected_) {
            // Old text that must be replaced, so a call that leaves the string alone cannot pass.
            std::string out = "stale";
            EXPECT_TRUE(disc_file_sha256(reader, path, out)) << image << " " << path;
            EXPECT_EQ(out, digest) << image << " " << path;
        }
        // The lookup is the disc's own: case does not matter.
        std::string out;
        EXPECT_TRUE(disc_file_sha256(reader, "data/sub/deep/leaf.dat", out));
        EXPECT_EQ(out, expected_.at("DATA/SUB/DEEP/LEAF.DAT"));
    }
}

// A failed lookup must also empty the output, or a caller could take an old digest for this
// file's.
TEST_F(DiscFileDigests, WhatIsNoRegularFileOfTheDiscHasNoDigest)
{
    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(iso_.string()));
    // A missing file, two folders, an empty path, a path that goes on below a file, and one
    // through a folder that does not exist.
    for (const char* path : {"NOPE.BIN", "DATA", "DATA/SUB", "", "SYSTEM.CNF/X", "DATA/NOPE/LEAF.DAT"}) {
        std::string out = "stale";
        EXPECT_FALSE(disc_file_sha256(reader, path, out)) << path;
        EXPECT_EQ(out, "") << path;
    }
    // Never opened: asking it for a file that the real disc has must fail like a missing file.
    ostrel_image::ImageReader closed;
    std::string out = "stale";
    EXPECT_FALSE(disc_file_sha256(closed, "SYSTEM.CNF", out));
    EXPECT_EQ(out, "");
}

// One package per case, each with a target naming disc files; only the
// case's own package is switched on when it is resolved.
struct TargetCase {
    // With t. in front this is also the package's id, so it must differ from case to case.
    const char* name;
    std::map<std::string, std::string> files;  // "=" + ISO path: that file's real digest
    // When false, the runtime state gets no whole-disc digest.
    bool disc_known;
    // Text expected among the plan's errors. A part from = on names a disc file, and that file's
    // real digest is put there before comparing.
    const char* error;                         // empty: the plan resolves
};

// Writes the package's table of disc files. A value starting with = is looked up in the real
// digests, and at throws if a case names a file that is not there, so a slip in the table is not
// missed.
std::string target_text(const std::map<std::string, std::string>& files, const std::map<std::string, std::string>& real)
{
    std::string text = "\n[target.disc_files]\n";
    for (const auto& [path, digest] : files) {
        const std::string value = digest[0] == '=' ? real.at(digest.substr(1)) : digest;
        text += "\"" + path + "\" = \"" + value + "\"\n";
    }
    return text;
}

TEST_F(DiscFileDigests, TargetsMatchExactlyWhenTheirFileDigestsHold)
{
    // Has the form of a digest, so the target fails by comparison and not for bad syntax.
    const std::string wrong(64, 'a');
    // In the case named second, SYSTEM.CNF matches but DATA/SECTOR.BIN carries SYSTEM.CNF's
    // digest: one wrong file is enough to refuse the target, and the error gives the digest really
    // found for it.
    const TargetCase cases[] = {
        {"one", {{"SYSTEM.CNF", "=SYSTEM.CNF"}}, true, ""},
        {"deep", {{"DATA/BIG.BIN", "=DATA/BIG.BIN"}, {"DATA/SUB/DEEP/LEAF.DAT", "=DATA/SUB/DEEP/LEAF.DAT"}}, true, ""},
        {"lower", {{"data/sector.bin", "=DATA/SECTOR.BIN"}}, true, ""},
        {"empty", {{"EMPTY.TXT", "=EMPTY.TXT"}}, true, ""},
        {"differs", {{"DATA/BIG.BIN", wrong}}, true, "found =DATA/BIG.BIN"},
        {"second", {{"SYSTEM.CNF", "=SYSTEM.CNF"}, {"DATA/SECTOR.BIN", "=SYSTEM.CNF"}}, true, "found =DATA/SECTOR.BIN"},
        {"absent", {{"NOPE.BIN", wrong}}, true, "found missing or unreadable file"},
        {"folder", {{"DATA", wrong}}, true, "found missing or unreadable file"},
        {"unknown", {{"SYSTEM.CNF", "=SYSTEM.CNF"}}, false, "found missing or unreadable file"},
    };
    const fs::path mods = dir_->path() / "mods";
    // The folder belongs to the suite, so packages from an earlier run of this test in the same
    // process are cleared first.
    fs::remove_all(mods);
    for (const TargetCase& c : cases) {
        const std::string id = std::string("t.") + c.name;
        mod_tree::put_package(mods, id, "1.0.0",
                              mod_tree::header(id, "1.0.0", 15) + target_text(c.files, expected_) +
                                  mod_tree::feature("f"));
    }
    for (const fs::path& image : {iso_, cue_}) {
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS_000.01", 0x80010000u, {}, &error)) << error;
        RuntimeMods& s = mod_runtime_state();
        ASSERT_TRUE(s.manager.scan_errors().empty()) << s.manager.scan_errors()[0];
        for (const TargetCase& c : cases) {
            const std::string id = std::string("t.") + c.name;
            s.disc_path = image;
            // An empty digest stands for a disc that is not known. The unknown case has the right
            // digest for SYSTEM.CNF and must still be refused, as if the file could not be read.
            s.disc_sha256 = c.disc_known ? std::string(64, '0') : std::string();
            ASSERT_TRUE(s.manager.set_feature_enabled(id, "f", true, &error)) << error;
            const ModResolution plan = resolve_with_disc_files(s.manager, s, false);
            // Switched off before the checks, so the continue below cannot leave it on and the
            // next plan's errors come from its own package.
            ASSERT_TRUE(s.manager.set_feature_enabled(id, "f", false, &error)) << error;
            std::string errors;
            for (const std::string& e : plan.errors) errors += e + "\n";
            if (!*c.error) {
                EXPECT_TRUE(plan.ok) << image << " " << c.name << ": " << errors;
                continue;
            }
            EXPECT_FALSE(plan.ok) << image << " " << c.name;
            std::string want = c.error;
            // For example, found =DATA/BIG.BIN becomes found, a space and the 64 hex digits of
            // that file.
            if (const size_t eq = want.find('='); eq != std::string::npos)
                want = want.substr(0, eq) + expected_.at(want.substr(eq + 1));
            // Two things must be reported: which package was refused, and what was found on the
            // disc.
            EXPECT_NE(errors.find("package does not target this game/image: " + id), std::string::npos)
                << image << " " << c.name << ": " << errors;
            EXPECT_NE(errors.find(want), std::string::npos) << image << " " << c.name << ": " << errors;
        }
    }
}

}  // namespace
