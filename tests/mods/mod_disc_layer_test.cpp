// The disc layer over a disc from the project's disc maker: a plan's raw
// and user-data writes reach the sectors the shim reads, patched raw
// sectors pass an ECMA-130 check written from the standard in Python, the
// guards are checked against the stock disc before a plan is taken, and a
// guard that fails during reads stops all disc patching.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/cdrom_image.h"
#include "mods/mod_disc_layer.h"
#include "mods/mod_runtime.h"
#include "ostrel_image/image_reader.h"
#include "test_support.h"

using namespace TarnwheelV4;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Expected bytes are the guard compared with the disc before the replacement goes in. The fixed
// package and feature ids are what the tests look for in the error text, as disc.pack/text.
ModResolution::Write disc_write(ModPatchTarget target, uint64_t location, Bytes expected, Bytes replacement)
{
    ModResolution::Write w;
    w.target = target;
    w.location = location;
    w.expected = std::move(expected);
    w.replacement = std::move(replacement);
    w.package_id = "disc.pack";
    w.feature_id = "text";
    return w;
}

// Keeps a stock reader and raw copies of sectors 16 and 17, which the tests use both as input to
// the patching and as the reference to compare with. The plan is put into the global state by
// hand, without a commit.
class DiscLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reader.Open(MOD_DONOR_CUE));
        ASSERT_TRUE(reader.ReadRawSector(16, pvd));
        ASSERT_TRUE(reader.ReadRawSector(17, next));
        RuntimeMods& s = mod_runtime_state();
        s = RuntimeMods{};
        s.initialized = s.plan_committed = true;
        s.disc_path = MOD_DONOR_CUE;
        s.plan.ok = true;
        s.plan.fingerprint = std::string(64, '3');
    }
    void TearDown() override { mod_runtime_state() = RuntimeMods{}; }

    // Raw write at LBA 17's first two user bytes; user-data write over
    // "CD001" of the volume descriptor at LBA 16.
    ModResolution plan(bool right_guard) const
    {
        // Starts from the committed plan to keep its ok flag and fingerprint. The result is only
        // returned; a test has to store it and build the index before it affects any sector.
        ModResolution p = mod_runtime_state().plan;
        // Raw locations count 2352 bytes a sector with headers, so user data starts at 24: 17 *
        // 2352 + 24 = 40008. User locations count 2048 bytes a sector: 16 * 2048 + 1 = 32769. The
        // inverted first byte is sure to differ from the stock one.
        p.writes = {disc_write(ModPatchTarget::DiscRaw, 17 * 2352 + 24, {next[24], next[25]},
                               {uint8_t(next[24] ^ 0xFF), 0x5A}),
                    disc_write(ModPatchTarget::DiscUser, 16 * 2048 + 1,
                               right_guard ? Bytes{'C', 'D', '0'} : Bytes{'X', 'D', '0'}, {'M', 'O', 'D'})};
        return p;
    }

    ostrel_image::ImageReader reader;
    uint8_t pvd[2352] = {}, next[2352] = {};
};

}  // namespace

TEST_F(DiscLayer, GuardsAreCheckedAgainstTheStockDiscBeforeAPlanIsTaken)
{
    std::string error;
    // The same plan has to match through both containers, since locations refer to sectors and not
    // to positions in the image file.
    for (const char* disc : {MOD_DONOR_CUE, MOD_DONOR_CHD}) {
        mod_runtime_state().disc_path = disc;
        EXPECT_TRUE(disc_plan_matches(mod_runtime_state(), plan(true), {}, &error)) << disc << ": " << error;
        EXPECT_FALSE(disc_plan_matches(mod_runtime_state(), plan(false), {}, &error)) << disc;
        // The location is reported as sector and offset within it: 32769 is LBA 16, byte 1.
        EXPECT_EQ(error, "disc.pack/text: disc expected-byte guard failed at LBA 16+1") << disc;
    }
    // The loop leaves the CHD path behind.
    mod_runtime_state().disc_path = MOD_DONOR_CUE;

    ModResolution overlay = mod_runtime_state().plan;
    // An overlay carries a digest of the stock range in place of expected bytes. The range is as
    // long as its data, so the two bytes at offset 1 of sector 16 are hashed.
    overlay.overlays.push_back({ModPatchTarget::DiscUser, 16 * 2048 + 1, {'A', 'B'}, "", std::string(64, '0'),
                                "disc.pack", "art"});
    EXPECT_FALSE(disc_plan_matches(mod_runtime_state(), overlay, {}, &error));
    EXPECT_EQ(error, "disc.pack/art: stock overlay range checksum failed");
    // The digest of the two stock bytes "CD", made by Python's hashlib.
    overlay.overlays[0].expected_sha256 = psx_test::run_shell_output(
                                              "python3 -c \"import hashlib;print(hashlib.sha256(b'CD').hexdigest())\"")
                                              .substr(0, 64);
    EXPECT_TRUE(disc_plan_matches(mod_runtime_state(), overlay, {}, &error)) << error;
}

TEST_F(DiscLayer, PatchedRawSectorsPassAnEcma130Check)
{
    RuntimeMods& s = mod_runtime_state();
    s.plan = plan(true);
    // Sector patching works from this index, so it is built after the plan is set.
    build_disc_index(s);

    uint8_t raw[2352];
    std::memcpy(raw, pvd, sizeof raw);
    // The second argument selects the sector form: 1 for raw with 2352 bytes, 0 for user data with
    // 2048.
    mod_runtime_patch_disc_sector(16, 1, raw, sizeof raw);
    EXPECT_EQ(std::memcmp(raw, pvd, sizeof raw), 0) << "nothing before the disc is mounted";

    mod_runtime_enable_disc_patches();
    mod_runtime_patch_disc_sector(16, 1, raw, sizeof raw);
    // Three bytes are replaced, so CD001 keeps its last two digits.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 24 + 1), 5), "MOD01");
    uint8_t raw17[2352];
    std::memcpy(raw17, next, sizeof raw17);
    mod_runtime_patch_disc_sector(17, 1, raw17, sizeof raw17);
    EXPECT_EQ(raw17[24], uint8_t(next[24] ^ 0xFF));
    EXPECT_EQ(raw17[25], 0x5A);

    uint8_t user[2048];
    // The write was given as a user-data location but has to appear in both forms of the sector.
    ASSERT_TRUE(reader.ReadSector(16, user));
    mod_runtime_patch_disc_sector(16, 0, user, sizeof user);
    EXPECT_EQ(std::memcmp(user, raw + 24, 2048), 0) << "user reads see the same bytes";
    uint8_t untouched[2352];
    ASSERT_TRUE(reader.ReadRawSector(18, untouched));
    uint8_t copy[2352];
    std::memcpy(copy, untouched, sizeof copy);
    // No write touches sector 18, so it must come back identical, its EDC and ECC included.
    mod_runtime_patch_disc_sector(18, 1, copy, sizeof copy);
    EXPECT_EQ(std::memcmp(copy, untouched, sizeof copy), 0);

    psx_test::TempDir dir;
    psx_test::write_file(dir.path() / "lba16.bin", Bytes(raw, raw + 2352));
    psx_test::write_file(dir.path() / "lba17.bin", Bytes(raw17, raw17 + 2352));
    // A counter-check: the volume descriptor with changed bytes and old check codes must be
    // reported, or the two good results would prove little.
    Bytes stale(pvd, pvd + 2352);
    std::memcpy(stale.data() + 25, "MOD", 3);  // patched without new EDC/ECC
    psx_test::write_file(dir.path() / "stale.bin", stale);
    const psx_test::RunResult r = psx_test::run({"python3", ECMA130_CHECK, dir / "lba16.bin", dir / "lba17.bin",
                                                 dir / "stale.bin"});
    // The output is examined file by file and the exit status is not, because one of the three
    // files is meant to be rejected.
    EXPECT_NE(r.output.find("lba16.bin: ok\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("lba17.bin: ok\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("stale.bin: Mode 2 Form 1 EDC differs"), std::string::npos) << r.output;
}

TEST_F(DiscLayer, AGuardFailingDuringReadsStopsAllDiscPatching)
{
    RuntimeMods& s = mod_runtime_state();
    // Stored directly, past the check by disc_plan_matches, so the wrong guard is first noticed
    // when sector 16 is read.
    s.plan = plan(false);
    build_disc_index(s);
    mod_runtime_enable_disc_patches();
    uint8_t raw[2352];
    std::memcpy(raw, pvd, sizeof raw);
    mod_runtime_patch_disc_sector(16, 1, raw, sizeof raw);
    EXPECT_TRUE(s.disc_guard_failed);
    // The guard is compared before anything is written, so the sector stays whole.
    EXPECT_EQ(std::memcmp(raw, pvd, sizeof raw), 0);
    uint8_t raw17[2352];
    std::memcpy(raw17, next, sizeof raw17);
    // The write for sector 17 has a matching guard and would apply by itself; the raised flag
    // alone holds it back. Sector 16 therefore has to be read first.
    mod_runtime_patch_disc_sector(17, 1, raw17, sizeof raw17);
    EXPECT_EQ(std::memcmp(raw17, next, sizeof raw17), 0) << "later sectors are left as read";
}
