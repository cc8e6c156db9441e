// The save-state content scope of a committed plan: a package asking for
// isolated states files the session's slots under the plan's fingerprint,
// while a plan without one keeps the names of the game without mods.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "mods/mod_savestate_scope.h"
#include "states/savestate_requests.h"
#include "states/savestate_scope.h"
#include "states/savestate_slots.h"
#include "test_support.h"

namespace fs = std::filesystem;
using TarnwheelV4::mod_runtime_state;

namespace {

// Writes a manifest whose target matches any game and whose one feature is on by default, so the
// package joins a plan without a selection being made first. Both strings go into the TOML
// unescaped, so they must hold no quotes or backslashes.
void write_package(const fs::path& mods, const std::string& id, const std::string& compatibility)
{
    fs::create_directories(mods / "installed" / id / "1.0.0");
    psx_test::write_text(mods / "installed" / id / "1.0.0" / "manifest.toml",
                         "format_version = 7\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                             "\"\nsave_compatibility = \"" + compatibility +
                             "\"\n\n[[target]]\ngame_id = \"*\"\n"
                             "\n[[feature]]\nid = \"on\"\nname = \"On\"\ndefault_enabled = true\n");
}

// Gives an empty string when the slot has no path, which the callers' name checks then turn into a
// failure.
std::string slot_path(int slot)
{
    char p[600];
    return savestate_slot_path(slot, p, sizeof p) ? p : "";
}

class ModSavestateScope : public ::testing::Test {
protected:
    void SetUp() override
    {
        disc_ = dir_.path() / "game.iso";
        psx_test::write_file(disc_, std::vector<uint8_t>(2048 * 32, 0x5A));
        savestate_set_disc_scope(0);
        savestate_configure((dir_.path() / "cards").c_str(), 0x1234ABCDu, 0x80010000u, "openbios", 0);
    }
    // The scope and configuration live outside the fixture, so they are dropped here to keep them
    // from reaching the next test.
    void TearDown() override
    {
        savestate_set_content_scope(nullptr);
        savestate_unconfigure();
    }
    // A mods folder holding packages of the given compatibilities, committed.
    void commit(const std::vector<std::string>& compatibilities)
    {
        // Each call gets a folder of its own (mods1, mods2 and so on), so packages of an earlier
        // case can't slip into the next plan.
        const fs::path mods = dir_.path() / ("mods" + std::to_string(++round_));
        for (size_t i = 0; i < compatibilities.size(); ++i)
            write_package(mods, "scope.p" + std::to_string(i), compatibilities[i]);
        // With an empty list no package has created the folder, so it is made here.
        fs::create_directories(mods);
        std::string error;
        ASSERT_TRUE(TarnwheelV4::mod_runtime_initialize(mods, "SLUS_000.01", 0x80010000u, {}, &error)) << error;
        ASSERT_TRUE(TarnwheelV4::mod_runtime_commit(disc_, &error, true)) << error;
        // Every package must be in the plan; otherwise a "shared" case could pass just because its
        // package was left out.
        ASSERT_EQ(mod_runtime_state().plan.ordered.size(), compatibilities.size());
    }
    psx_test::TempDir dir_;
    fs::path disc_;
    int round_ = 0;
};

TEST_F(ModSavestateScope, IsolatedPackageFilesSlotsUnderThePlanFingerprint)
{
    // Taken before any content scope is set, as the reference for the cases that must keep the
    // plain name.
    const std::string plain = slot_path(3);
    ASSERT_NE(plain.find("state_80010000_slot03.pst"), std::string::npos) << plain;
    // One isolated package is enough to isolate the whole plan, even beside a shared one.
    const struct {
        std::vector<std::string> packages;
        bool isolated;
    } cases[] = {
        {{}, false},
        {{"shared"}, false},
        {{"isolated"}, true},
        {{"shared", "isolated"}, true},
    };
    for (const auto& c : cases) {
        commit(c.packages);
        const std::string fp = mod_runtime_state().plan.fingerprint;
        std::string scope, error;
        ASSERT_TRUE(TarnwheelV4::mod_runtime_savestate_scope(&scope, &error)) << error;
        EXPECT_EQ(scope, c.isolated ? fp : "") << c.packages.size();
        ASSERT_EQ(savestate_set_content_scope(scope.c_str()), 1);
        const std::string path = slot_path(3);
        if (c.isolated) {
            // Checked first because an empty fingerprint would also equal an empty scope above.
            ASSERT_EQ(fp.size(), 64u);
            EXPECT_NE(path.find("state_80010000_mods_" + fp + "_slot03.pst"), std::string::npos) << path;
        } else {
            EXPECT_EQ(path, plain) << "the game's own states keep loading";
        }
    }
}

TEST_F(ModSavestateScope, UncommittedPlanGivesNoScope)
{
    const fs::path mods = dir_.path() / "mods";
    write_package(mods, "scope.p0", "isolated");
    std::string error;
    ASSERT_TRUE(TarnwheelV4::mod_runtime_initialize(mods, "SLUS_000.01", 0x80010000u, {}, &error)) << error;
    // Starts non-empty to show that a refused call clears the scope instead of leaving the old
    // value.
    std::string scope = "stale";
    EXPECT_FALSE(TarnwheelV4::mod_runtime_savestate_scope(&scope, &error));
    EXPECT_EQ(scope, "");
    EXPECT_EQ(error, "Save-state content plan has not been committed");
}

}  // namespace
