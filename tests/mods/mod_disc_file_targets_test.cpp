// Targets that name single stock files of the disc: the files of an ISO
// xorriso made are hashed (against Python's hashlib over the files put in)
// only when an enabled package's target names them, and a file that
// differs, is absent or is a directory keeps the package out of the plan.
// Also the launcher's preparation flag around a commit.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_commit.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_services.h"
#include "test_support.h"

namespace fs = std::filesystem;
using TarnwheelV4::mod_runtime_state;

namespace {

// Hashing runs in a Python child process, so the expected digests never come from the code under
// test. The cut to 64 characters drops the newline that print adds. A failed run is reported with
// EXPECT, since ASSERT cannot be used in a function that returns a value; the caller then goes on
// with whatever text came back.
std::string sha256_of(const fs::path& file)
{
    const psx_test::RunResult r = psx_test::run(
        {PSX_PYTHON, "-c", "import sys, hashlib\nprint(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())",
         file.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output.substr(0, 64);
}

// A package of one feature "on" with a plug-in, targeting any game with
// the given stock files.
void write_package(const fs::path& mods, const std::string& id, const std::map<std::string, std::string>& files)
{
    // The disc_files table comes straight after its target, so TOML attaches it to that target.
    // The paths are written as quoted keys because bare TOML keys may not hold a slash or a dot.
    std::string body = "format_version = 15\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                       "\"\n\n[[target]]\ngame_id = \"*\"\n\n[target.disc_files]\n";
    for (const auto& [path, digest] : files) body += "\"" + path + "\" = \"" + digest + "\"\n";
    // The feature starts disabled, so a package counts only once a test enables it. The plug-in id
    // has to match the one registered in SetUp.
    body += "\n[[feature]]\nid = \"on\"\nname = \"On\"\ndefault_enabled = false\n"
            "\n[[plugin]]\nfeature = \"on\"\nid = \"disc.files.test.plugin\"\n";
    // The directory names repeat the id and the version stated in the manifest, so change them
    // together.
    fs::create_directories(mods / "installed" / id / "1.0.0");
    psx_test::write_text(mods / "installed" / id / "1.0.0" / "manifest.toml", body);
}

class DiscFileTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs for each test but the plug-in registration lasts for the process, so the
        // static makes the call once and later tests reuse its result.
        static const bool registered = psx_mod_register_activation_plugin("disc.files.test.plugin", [] {}) == 1;
        ASSERT_TRUE(registered);
        const fs::path tree = dir_.path() / "tree";
        fs::create_directories(tree / "DATA");
        psx_test::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n");
        // 150000 bytes are two pieces of 65536 and a rest of 18928, and 73 sectors of 2048 with
        // 496 bytes in a 74th, so both the piece loop and the cut at the file's end are exercised.
        std::vector<uint8_t> data(150000);  // past one 64 KiB piece, not a whole sector
        // The product alone repeats every 256 bytes. The shifted term adds 1 per 512 bytes, so
        // neighbouring sectors differ by 4 in each byte and a skipped or repeated sector changes
        // the digest.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 9));
        psx_test::write_file(tree / "DATA" / "FILE.BIN", data);
        psx_test::write_text(tree / "DATA" / "OTHER.BIN", "other");
        disc_ = dir_.path() / "game.iso";
        // Level 1 without Rock Ridge leaves only plain short ISO names, which the upper-case names
        // in the tree already satisfy.
        const psx_test::RunResult r = psx_test::run({PSX_XORRISO, "-as", "mkisofs", "-iso-level", "1", "--norock",
                                                     "-V", "FILES", "-o", disc_.string(), tree.string()});
        ASSERT_EQ(r.status, 0) << r.output;
        // The digests are taken from the files in the tree, not from the image, so they also check
        // that the image is read properly.
        file_sha_ = sha256_of(tree / "DATA" / "FILE.BIN");
        cnf_sha_ = sha256_of(tree / "SYSTEM.CNF");
        mods_ = dir_.path() / "mods";
        const std::string zeros(64, '0');
        // The packages all accept any game id, which leaves the listed disc files as the only
        // thing that decides between them.
        write_package(mods_, "dt.good", {{"DATA/FILE.BIN", file_sha_}});
        write_package(mods_, "dt.bad", {{"SYSTEM.CNF", zeros}});
        write_package(mods_, "dt.absent", {{"NOPE.BIN", zeros}});
        write_package(mods_, "dt.dir", {{"DATA", zeros}});
        write_package(mods_, "dt.both", {{"DATA/FILE.BIN", file_sha_}, {"SYSTEM.CNF", cnf_sha_}});
        // This file does exist on the disc. Were disabled packages hashed too, its path would turn
        // up in the digest map and break the exact comparisons below.
        write_package(mods_, "dt.off", {{"DATA/OTHER.BIN", zeros}});  // never enabled
    }
    // Kept out of SetUp so that a test can start the runtime again for each case. The ASSERT
    // leaves only this helper, not the calling test.
    void init()
    {
        std::string error;
        ASSERT_TRUE(TarnwheelV4::mod_runtime_initialize(mods_, "SLUS_000.01", 0x80010000u, {}, &error)) << error;
    }
    psx_test::TempDir dir_;
    fs::path mods_, disc_;
    std::string file_sha_, cnf_sha_;
};

}  // namespace

TEST_F(DiscFileTargets, OnlyMatchingStockFilesLetAPackageIn)
{
    const std::string zeros(64, '0');
    const std::string miss = "; found missing or unreadable file)";
    // A file that was read but differs is recorded with the digest found, while one that could not
    // be read as a file is recorded with an empty string.
    struct Case {
        const char* package;
        bool commits;
        std::string error;                          // of a refused commit
        std::map<std::string, std::string> hashed;  // the runtime's per-file digests afterwards
    } cases[] = {
        {"dt.good", true, "", {{"DATA/FILE.BIN", file_sha_}}},
        {"dt.both", true, "", {{"DATA/FILE.BIN", file_sha_}, {"SYSTEM.CNF", cnf_sha_}}},
        {"dt.bad", false,
         "package does not target this game/image: dt.bad (SYSTEM.CNF differs; expected SHA-256 " + zeros +
             "; found " + cnf_sha_ + ")",
         {{"SYSTEM.CNF", cnf_sha_}}},
        {"dt.absent", false,
         "package does not target this game/image: dt.absent (NOPE.BIN differs; expected SHA-256 " + zeros + miss,
         {{"NOPE.BIN", ""}}},
        {"dt.dir", false,
         "package does not target this game/image: dt.dir (DATA differs; expected SHA-256 " + zeros + miss,
         {{"DATA", ""}}},
    };
    for (const Case& c : cases) {
        // Each case starts the runtime anew. If dt.good or dt.both were still enabled when dt.bad
        // runs, DATA/FILE.BIN would appear among its digests.
        init();
        TarnwheelV4::RuntimeMods& s = mod_runtime_state();
        EXPECT_TRUE(s.disc_files.empty()) << "initialisation keeps digests of an earlier disc";
        std::string error;
        ASSERT_TRUE(s.manager.set_feature_enabled(c.package, "on", true, &error)) << error;
        const bool committed = TarnwheelV4::mod_runtime_commit(disc_, &error, false);
        EXPECT_EQ(committed, c.commits) << c.package << ": " << error;
        if (!c.commits) {
            // Only a part of the message has to match, so text around it may change without
            // touching the cases.
            EXPECT_NE(error.find(c.error), std::string::npos) << c.package << ": " << error;
        }
        // Enabling a feature is only a choice; after a refused commit it must still be inactive.
        EXPECT_EQ(psx_mod_feature_active(c.package, "on"), c.commits ? 1 : 0) << c.package;
        EXPECT_EQ(s.disc_files, c.hashed) << c.package << ": only files an enabled target names are hashed";
        EXPECT_EQ(s.disc_files_source_identity, "") << "the host gives no identity to reuse digests by";
    }
}

TEST_F(DiscFileTargets, NoDiscDigestNoFileDigests)
{
    init();
    TarnwheelV4::RuntimeMods& s = mod_runtime_state();
    std::string error;
    ASSERT_TRUE(s.manager.set_feature_enabled("dt.good", "on", true, &error)) << error;
    // Resolving before any disc is known hashes nothing and lets no
    // file-bound target in.
    const TarnwheelV4::ModResolution plan = TarnwheelV4::resolve_with_disc_files(s.manager, s, false);
    // No entry is made at all here, unlike a commit with an unreadable file, which leaves the path
    // with an empty digest.
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(s.disc_files.empty());
}

TEST_F(DiscFileTargets, TheLauncherPreparationIsFlaggedWhileItRuns)
{
    init();
    TarnwheelV4::RuntimeMods& s = mod_runtime_state();
    std::string error;
    ASSERT_TRUE(s.manager.set_feature_enabled("dt.good", "on", true, &error)) << error;
    std::vector<bool> seen;
    // The callback samples the flag at each progress report, because its value after the call says
    // nothing about the time in between.
    const TarnwheelV4::ModPrepareProgress progress = [&](float, const std::string&) {
        seen.push_back(mod_runtime_state().provider_preparing);
        return true;
    };
    EXPECT_FALSE(s.provider_preparing);
    ASSERT_TRUE(TarnwheelV4::mod_runtime_prepare_for_launcher(disc_, &error, progress)) << error;
    // With no samples the loop below would pass without checking anything.
    ASSERT_FALSE(seen.empty()) << "the preparation reported no progress";
    for (bool b : seen) EXPECT_TRUE(b);
    EXPECT_FALSE(s.provider_preparing) << "left raised after the preparation";
    // Nested inside another raised preparation it stays raised afterwards.
    s.provider_preparing = true;
    ASSERT_TRUE(TarnwheelV4::mod_runtime_prepare_for_launcher(disc_, &error, progress)) << error;
    EXPECT_TRUE(s.provider_preparing);
    // The runtime state outlives the test and this fixture has no TearDown, so the flag is lowered
    // by hand.
    s.provider_preparing = false;
}

// The same files on a raw 2352-byte image (Mode 2 Form 1, a cue sheet
// beside it), picked by its data file: the files' digests are still those
// of the files put in.
TEST_F(DiscFileTargets, ARawImageGivesTheSameFileDigests)
{
    const std::vector<uint8_t> iso = psx_test::read_file(disc_);
    // The loop below copies whole sectors only, so a partial one at the end would be lost.
    ASSERT_EQ(iso.size() % 2048, 0u);
    std::vector<uint8_t> bin;
    for (size_t lba = 0; lba < iso.size() / 2048; ++lba) {
        uint8_t raw[2352] = {};
        // Sync pattern of a raw sector: ten FF bytes between two zero bytes, at 0 to 11.
        std::memset(raw + 1, 0xFF, 10);
        // Header addresses count from two seconds before LBA 0, at 75 sectors a second. LBA 16
        // becomes 166, which is 00:02:16, stored as the BCD bytes 00 02 16.
        const size_t at = lba + 150;
        auto bcd = [](size_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
        raw[12] = bcd(at / 75 / 60);
        raw[13] = bcd(at / 75 % 60);
        raw[14] = bcd(at % 75);
        raw[15] = 2;  // Mode 2, Form 1 subheader all zero
        // User data starts after 12 sync, 4 header and 8 subheader bytes. The bytes from 2072 on,
        // where EDC and ECC belong, stay zero.
        std::memcpy(raw + 24, iso.data() + lba * 2048, 2048);
        bin.insert(bin.end(), raw, raw + sizeof raw);
    }
    const fs::path raw = dir_.path() / "game.bin";
    psx_test::write_file(raw, bin);
    psx_test::write_text(dir_.path() / "game.cue",
                         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    init();
    TarnwheelV4::RuntimeMods& s = mod_runtime_state();
    std::string error;
    ASSERT_TRUE(s.manager.set_feature_enabled("dt.both", "on", true, &error)) << error;
    ASSERT_TRUE(TarnwheelV4::mod_runtime_commit(raw, &error, false)) << error;
    EXPECT_EQ(psx_mod_feature_active("dt.both", "on"), 1);
    // Equal digests mean that sector headers and the padding after the file's last byte stay out
    // of the hash: FILE.BIN ends 496 bytes into its last sector.
    EXPECT_EQ(s.disc_files,
              (std::map<std::string, std::string>{{"DATA/FILE.BIN", file_sha_}, {"SYSTEM.CNF", cnf_sha_}}));
}
