// The plan's executable writes over guest RAM: guarded bytes merge into
// extents, fields replace only their bytes, inconsistent plans and guard
// mismatches leave RAM as it was, the entry applies once, and a state load
// after a refused entry is checked, not forced.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dispatch/psx_fntrace.h"
#include "mods/mod_main_patch.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "psx_memory.h"

using namespace TarnwheelV4;

namespace {

using Bytes = std::vector<uint8_t>;
// Physical 0x00010100 seen through the cached kseg0 segment; the uncached kseg1 alias of the same
// byte is 0xA0010100.
constexpr uint32_t kBase = 0x80010100u;

// A write with fields passes an empty replacement: expected is then only the guard, and the fields
// name the bytes to change.
ModResolution::Write write(uint32_t at, Bytes expected, Bytes replacement,
                           std::vector<ModResolution::Write::Field> fields = {})
{
    ModResolution::Write w;
    w.target = ModPatchTarget::MainExe;
    w.location = at;
    w.expected = std::move(expected);
    w.replacement = std::move(replacement);
    w.fields = std::move(fields);
    return w;
}

Bytes ram(uint32_t at, size_t n)
{
    Bytes out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(psx_read_byte(uint32_t(at + i)));
    return out;
}

class MainPatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // static, so the 512 KiB of zeros are built once and every SetUp starts from the same
        // image.
        static const Bytes bios(512 * 1024, 0);
        char err[256];
        ASSERT_EQ(memory_init_image(bios.data(), bios.size(), err, sizeof err), 1) << err;
        // Offset n holds 0x10 + n, so a guard can be checked by eye: kBase + 9 holds 0x19.
        for (uint32_t i = 0; i < 32; ++i)
            psx_write_byte(kBase + i, uint8_t(0x10 + i));
        // The state is global, so it goes back to its defaults before the fields are set; flags
        // such as main_applied would otherwise carry over from an earlier test.
        RuntimeMods& s = mod_runtime_state();
        s = RuntimeMods{};
        s.initialized = true;
        s.plan_committed = true;
        s.game_id = "SLUS-00001";
        s.exe_sha256 = std::string(64, 'e');
        // Kept without segment bits, 0x00010100 here.
        s.entry_phys = kBase & 0x1FFFFFFFu;
        s.plan.ok = true;
        s.plan.fingerprint = std::string(64, '7');
    }
    void TearDown() override
    {
        // The dispatch hook is a separate global, so resetting the state alone would leave it
        // installed.
        mod_main_patch_disarm();
        mod_runtime_state() = RuntimeMods{};
    }
};

}  // namespace

TEST_F(MainPatch, GuardedBytesMergeAndFieldsReplaceOnlyTheirBytes)
{
    RuntimeMods& s = mod_runtime_state();
    // The third write guards offset 2 with the same 0x12 as the first, so the guards agree and
    // 0xC2 replaces 0xA2. The field starts at offset 1 of its write and changes offsets 5 and 6
    // only; 4 and 7 are guarded but keep their bytes. Offset 8 belongs to no write.
    s.plan.writes = {write(kBase, {0x10, 0x11, 0x12, 0x13}, {0xA0, 0xA1, 0xA2, 0xA3}),
                     write(kBase + 4, {0x14, 0x15, 0x16, 0x17}, {}, {{1, {0xB5, 0xB6}}}),
                     // The same guard again merges; a later write wins.
                     write(kBase + 2, {0x12}, {0xC2}), write(kBase + 9, {0x19}, {0xD9})};
    ASSERT_TRUE(apply_main_plan(s, false)) << s.error;
    EXPECT_EQ(ram(kBase, 11), (Bytes{0xA0, 0xA1, 0xC2, 0xA3, 0x14, 0xB5, 0xB6, 0x17, 0x18, 0xD9, 0x1A}));
    uint32_t failed = 0;
    EXPECT_TRUE(restored_main_matches_plan(s, failed)) << "patched bytes agree with the plan";
}

TEST_F(MainPatch, InconsistentPlansAndGuardMismatchesLeaveRamAlone)
{
    struct Case {
        const char* name;
        std::vector<ModResolution::Write> writes;
        std::string error;
    };
    // In the second case the guard covers offsets 0 and 1 but the two-byte field covers 1 and 2,
    // hence 0x80010102. In the third the first write matches RAM and the second does not (0x19,
    // not 0x00), so applying writes one by one would leave a half-patched executable.
    const std::vector<Case> cases = {
        {"two guards", {write(kBase, {0x10, 0x11}, {1, 2}), write(kBase + 1, {0x99}, {3})},
         "two executable patches expect different bytes at 0x80010101"},
        {"unguarded field", {write(kBase, {0x10, 0x11}, {}, {{1, {5, 6}}})},
         "an executable patch replaces the unguarded byte at 0x80010102"},
        {"ram differs", {write(kBase, {0x10, 0x11}, {1, 2}), write(kBase + 8, {0x18, 0x00}, {3, 4})},
         "Expected-byte guard failed"},
    };
    for (const Case& c : cases) {
        RuntimeMods& s = mod_runtime_state();
        s.plan.writes = c.writes;
        // Shows that a refusal replaces an older message.
        s.error = "stale text";
        EXPECT_FALSE(apply_main_plan(s, false)) << c.name;
        EXPECT_EQ(s.error, c.error) << c.name;
        EXPECT_EQ(ram(kBase, 12), (Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B}))
            << c.name;
    }
}

TEST_F(MainPatch, EntryAppliesOnceInAnySegment)
{
    RuntimeMods& s = mod_runtime_state();
    s.plan.writes = {write(kBase, {0x10}, {0xEE})};
    mod_main_patch_arm();
    ASSERT_NE(g_psx_mod_dispatch_hook, nullptr);
    // Another address than the entry leaves the plan waiting.
    mod_runtime_on_dispatch(kBase + 4);
    EXPECT_FALSE(s.main_applied);
    mod_runtime_on_dispatch((kBase & 0x1FFFFFFFu) | 0xA0000000u);  // kseg1 alias of the entry
    EXPECT_TRUE(s.main_applied);
    EXPECT_EQ(g_psx_mod_dispatch_hook, nullptr) << "nothing left to do at later dispatches";
    EXPECT_EQ(psx_read_byte(kBase), 0xEE);
    // With the guarded byte back in place, a second application would succeed and show.
    psx_write_byte(kBase, 0x10);
    mod_runtime_on_dispatch(kBase);
    EXPECT_EQ(psx_read_byte(kBase), 0x10) << "applied once per session";
}

TEST_F(MainPatch, StateLoadAfterARefusedEntryIsCheckedNotForced)
{
    RuntimeMods& s = mod_runtime_state();
    s.plan.writes = {write(kBase, {0x99, 0x11}, {0xAA, 0xBB})};
    mod_runtime_on_dispatch(kBase);
    // main_applied is set for a refused entry too; main_refused tells the two outcomes apart.
    ASSERT_TRUE(s.main_applied && s.main_refused);
    EXPECT_EQ(ram(kBase, 2), (Bytes{0x10, 0x11}));

    // The loaded RAM is neither unpatched nor patched: rejected, untouched.
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(ram(kBase, 2), (Bytes{0x10, 0x11}));
    EXPECT_TRUE(s.main_refused);
    uint32_t failed = 0;
    EXPECT_FALSE(restored_main_matches_plan(s, failed));
    EXPECT_EQ(failed, kBase);

    // A state whose RAM holds the executable's own bytes takes the plan.
    psx_write_byte(kBase, 0x99);
    // RAM is now 0x99 0x11, exactly the guard.
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(ram(kBase, 2), (Bytes{0xAA, 0xBB}));
    EXPECT_TRUE(s.main_applied);
    EXPECT_FALSE(s.main_refused);

    // Once applied, a load forces the plan's bytes back in.
    psx_write_byte(kBase + 1, 0x42);
    // 0x42 is neither the guard's 0x11 nor the plan's 0xBB, yet it is overwritten this time.
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(ram(kBase, 2), (Bytes{0xAA, 0xBB}));
}

TEST_F(MainPatch, SnapshotActivityFollowsTheRunningPlan)
{
    ModPackage p;
    p.id = "a.pack";
    RuntimeMods& s = mod_runtime_state();
    // The plan holds only the address, so p has to outlive the queries below.
    s.plan.ordered = {&p};
    EXPECT_EQ(mod_runtime_snapshot_package_active("a.pack"), 1);
    EXPECT_EQ(mod_runtime_snapshot_package_active("b.pack"), 0);
    EXPECT_EQ(mod_runtime_snapshot_package_active(nullptr), 0);
    // The package is still in the plan; this flag alone turns the answer to 0.
    s.netplay_view_plan = true;
    EXPECT_EQ(mod_runtime_snapshot_package_active("a.pack"), 0);
}
