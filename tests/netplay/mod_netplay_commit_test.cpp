// The netplay commits over the real mod runtime and a mods tree: the direct
// commit's session fingerprint, the host's offer and its refusals (each
// leaving the selection, the session fingerprint and the running plan as
// they were), the own-view plan and its failed install, and the user's
// selection given back at the end of netplay.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mod_tree_fixtures.h"
#include "mods/mod_commit.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "netplay/mod_netplay_commit.h"
#include "netplay/mod_netplay_session.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;
using namespace mod_tree;

namespace {

// Stands in for the activation of every plug-in, since these tests look at which plug-ins a plan
// holds and not at what they do.
void noop() {}

// psx.speed 1.0.0 and 2.0.0 (fast with rate and size, slow on by default,
// hud host-only); psx.view (look: a local-view plug-in, pad: an input
// plug-in, sim: a RAM write); psx.guard (look2, a local-view plug-in that
// requires psx.disk/disk, whose disc guard does not hold on this disc);
// psx.pack (tex, with a file resource a peer cannot check).
class ModNetplayCommit : public ::testing::Test {
protected:
    // Builds the package tree on disk before initialising the runtime, because initialisation
    // scans the tree. A fatal assertion in here makes gtest skip the test body, so no test runs on
    // a half-built tree.
    void SetUp() override
    {
        for (const char* id : {"test.hud", "test.view", "test.pad", "test.view2"})
            psx_mod_register_activation_plugin(id, noop);
        const fs::path mods = dir_.path() / "mods";
        // plugin() takes the feature, the plug-in id and the class. That class decides what
        // netplay does with the feature: host_only, local_view and input features are treated
        // differently in the own-view tests.
        const std::string speed = feature("fast") + feature("slow", true) + feature("hud") + int_option("fast", "rate") +
                                  int_option("fast", "size") + plugin("hud", "test.hud", "host_only");
        // The two versions differ only in their header. With no version selected, 2.0.0 is the one
        // in use, which several tests rely on.
        for (const char* v : {"1.0.0", "2.0.0"})
            put_package(mods, "psx.speed", v, header("psx.speed", v) + speed);
        put_package(mods, "psx.view", "1.0.0",
                    header("psx.view", "1.0.0") + feature("look") + feature("pad") + feature("sim") +
                        plugin("look", "test.view", "local_view") + plugin("pad", "test.pad", "input") +
                        "\n[[patch]]\nfeature = \"sim\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                        "expected = \"00000000\"\nreplace = \"01000000\"\n");
        put_package(mods, "psx.guard", "1.0.0",
                    header("psx.guard", "1.0.0") + feature("look2") + plugin("look2", "test.view2", "local_view") +
                        "\n[[requirement]]\nfeature = \"look2\"\npackage = \"psx.disk\"\nrequires_feature = \"disk\"\n");
        // This patch expects the byte AA at the start of the disc's user data, but the disc
        // written below holds 5A throughout. The package installs without trouble, and its guard
        // fails only when a plan that contains it is applied to the disc.
        put_package(mods, "psx.disk", "1.0.0",
                    header("psx.disk", "1.0.0") + feature("disk") +
                        "\n[[patch]]\nfeature = \"disk\"\ntarget = \"disc_user\"\noffset = 0\nexpected = \"AA\"\n"
                        "replace = \"BB\"\n");
        // The resource declares neither a size nor a SHA-256. The file itself is written just
        // below, so the refusal is about the missing verification data and not about a missing
        // file.
        put_package(mods, "psx.pack", "1.0.0",
                    header("psx.pack", "1.0.0") + feature("tex") +
                        "\n[[resource]]\nfeature = \"tex\"\nid = \"cfg\"\nlabel = \"Cfg\"\ndefault = \"tex.cfg\"\n");
        psx_test::write_text(mods / "installed" / "psx.pack" / "1.0.0" / "tex.cfg", "scale=2\n");
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS_000.01", 0x80010000u, {}, &error)) << error;
        ASSERT_TRUE(mod_runtime_state().manager.scan_errors().empty())
            << mod_runtime_state().manager.scan_errors()[0];
        disc_ = dir_.path() / "game.iso";
        // 32 sectors of 2048 bytes, all 0x5A.
        psx_test::write_file(disc_, std::vector<uint8_t>(2048 * 32, 0x5A));
    }
    // The runtime state is shared by all tests in the process, so a netplay period left open by
    // one test is closed before the next one starts.
    void TearDown() override { mod_runtime_end_netplay(); }

    ModPackageManager& manager() { return mod_runtime_state().manager; }
    // A failed ASSERT in here returns only from this helper, not from the calling test. The test
    // carries on, but it is still marked as failed.
    void enable(const char* package, const char* feature_id, bool on = true)
    {
        std::string error;
        ASSERT_TRUE(manager().set_feature_enabled(package, feature_id, on, &error)) << error;
    }

    psx_test::TempDir dir_;
    fs::path disc_;
};

TEST_F(ModNetplayCommit, DirectCommitAgreesOnThePortableFingerprint)
{
    enable("psx.speed", "fast");
    std::string error;
    ASSERT_TRUE(manager().set_feature_option("psx.speed", "fast", "rate", "4", &error)) << error;
    const auto before = manager().selections();
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(disc_, &error)) << error;
    const std::string fp = mod_runtime_session_plan_fp();
    EXPECT_TRUE(hex64(fp)) << fp;
    // The portable fingerprint is worked out again from the current selection, without a commit,
    // and must give the value the commit stored for the session.
    EXPECT_EQ(fp, mod_runtime_plan_fingerprint_portable(disc_, nullptr));
    EXPECT_EQ(fp, mod_runtime_state().plan.fingerprint) << "the committed plan is the agreed one";
    // A stored offline selection marks that a netplay period is open. It is what
    // mod_runtime_end_netplay restores and then drops.
    ASSERT_NE(mod_netplay_offline_selection(), nullptr);
    EXPECT_FALSE(fs::exists(dir_.path() / "mods" / "state.toml")) << "a netplay commit saves no selection";

    // Another option is another plan.
    ASSERT_TRUE(manager().set_feature_option("psx.speed", "fast", "rate", "5", &error)) << error;
    EXPECT_NE(mod_runtime_plan_fingerprint_portable(disc_, nullptr), fp);

    mod_runtime_end_netplay();
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_EQ(mod_netplay_offline_selection(), nullptr);
    EXPECT_EQ(manager().feature_option_value("psx.speed", "fast", "rate"), "4") << "the selection before netplay";
    EXPECT_EQ(manager().selections().size(), before.size());
}

TEST_F(ModNetplayCommit, AResourceAPeerCannotCheckRefusesTheDirectCommit)
{
    enable("psx.speed", "fast");
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(disc_, &error)) << error;
    // Both fingerprints are kept from a commit that succeeded, as the reference that the refused
    // commit must leave unchanged.
    const std::string fp = mod_runtime_session_plan_fp(), running = mod_runtime_state().plan.fingerprint;
    enable("psx.pack", "tex");
    // An empty string is how the fingerprint function reports that no portable fingerprint can be
    // given. The commit below turns the same condition into an error text.
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(disc_, nullptr), "");
    EXPECT_FALSE(mod_runtime_commit_for_direct_netplay(disc_, &error));
    EXPECT_EQ(error, "psx.pack/tex: netplay requires a verified size and SHA-256 for resource cfg");
    EXPECT_EQ(mod_runtime_session_plan_fp(), fp);
    EXPECT_EQ(mod_runtime_state().plan.fingerprint, running);
    // The refused commit undoes only its own work. The feature that caused the refusal stays
    // enabled, as the user set it.
    EXPECT_TRUE(manager().feature_enabled("psx.pack", "tex")) << "the selection as it was";
}

TEST_F(ModNetplayCommit, AnUnpublishedRecordIsTheDirectCommit)
{
    enable("psx.speed", "fast");
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(disc_, &error)) << error;
    const std::string direct = mod_runtime_session_plan_fp();
    // The last argument, 0, marks the record as unpublished. Its package list and fingerprint
    // would not match this player's plan, so getting the direct fingerprint back shows that
    // neither of them was read.
    const PsxLobbyMatchCaps none = offer({{"psx.speed", "1.0.0", "slow"}}, std::string(64, 'f'), 0);
    ASSERT_TRUE(mod_runtime_commit_for_netplay_offer(disc_, &none, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), direct);
    ASSERT_TRUE(mod_runtime_commit_for_netplay(disc_, &error)) << "the lobby publishes nothing: " << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), direct);
    EXPECT_TRUE(manager().feature_enabled("psx.speed", "fast"));
}

TEST_F(ModNetplayCommit, TheHostOfferIsAppliedAndTheFirstSelectionKept)
{
    // The host's plan: version 1.0.0 with fast at rate 6.
    std::string error;
    // The host and this player share one manager here. The host's selection is set up first and
    // only its fingerprint is kept, then the selection is changed into the player's own.
    ASSERT_TRUE(manager().select_version("psx.speed", "1.0.0", &error)) << error;
    enable("psx.speed", "fast");
    enable("psx.speed", "slow", false);
    ASSERT_TRUE(manager().set_feature_option("psx.speed", "fast", "rate", "6", &error)) << error;
    // Taken while the host's selection is in force. The commit below can only succeed if it
    // rebuilds exactly this plan from the offer.
    const std::string host_fp = mod_runtime_plan_fingerprint_portable(disc_, nullptr);
    ASSERT_TRUE(hex64(host_fp));

    // This player's own selection differs.
    ASSERT_TRUE(manager().select_version("psx.speed", "2.0.0", &error)) << error;
    enable("psx.speed", "fast", false);
    // The RAM write is part of this player's own selection and not of the offer, so it must be off
    // during the session and back on afterwards.
    enable("psx.view", "sim");
    const auto own = manager().selections();

    // An offered feature carries its options as name~value after an equals sign, so this reads as
    // fast with rate set to 6.
    const PsxLobbyMatchCaps caps = offer({{"psx.speed", "1.0.0", "fast=rate~6"}}, host_fp);
    ASSERT_TRUE(mod_runtime_commit_for_netplay_offer(disc_, &caps, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), host_fp);
    EXPECT_EQ(mod_runtime_state().plan.fingerprint, host_fp);
    EXPECT_EQ(manager().selected_package("psx.speed")->version, "1.0.0");
    EXPECT_FALSE(manager().feature_enabled("psx.view", "sim")) << "not offered";

    // A second commit in the same period keeps the first stored selection.
    ASSERT_TRUE(mod_runtime_commit_for_netplay_offer(disc_, &caps, &error)) << error;
    mod_runtime_end_netplay();
    EXPECT_EQ(manager().selected_package("psx.speed")->version, "2.0.0");
    EXPECT_TRUE(manager().feature_enabled("psx.view", "sim"));
    EXPECT_FALSE(manager().feature_enabled("psx.speed", "fast"));
    EXPECT_EQ(manager().selections().size(), own.size());
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

TEST_F(ModNetplayCommit, RefusedOffersLeaveThePreviousStateStanding)
{
    enable("psx.speed", "fast");
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(disc_, &error)) << error;
    const std::string fp = mod_runtime_session_plan_fp();
    const std::string running = mod_runtime_state().plan.fingerprint;
    // Has the form of a fingerprint but is not the value any of these plans gives. Its first 16
    // digits appear in the last expected message.
    const std::string other(64, '0');
    // The first four cases are refused while the offer is being read. The last one names an
    // installed version and a known feature, so it gets as far as the comparison of fingerprints,
    // after the offered selection was already resolved.
    struct Case {
        std::vector<Pkg> pkgs;
        std::string host_fp;
        std::string error;  // the whole text, or its start when it ends in "..."
    };
    const Case cases[] = {
        {{{"psx.speed", "9.0.0", "fast"}}, other, "psx.speed 9.0.0 is not installed"},
        {{{"psx.speed", "2.0.0", "warp"}}, other, "psx.speed: unknown netplay feature warp"},
        {{{"psx.speed", "2.0.0", "fast=rate4"}}, other, "psx.speed/fast: malformed option in netplay mod plan"},
        {{{"psx.speed", "2.0.0", "fast"}}, "", "Netplay mod plan is missing its fingerprint."},
        {{{"psx.speed", "1.0.0", "slow"}}, other,
         "this machine resolves the session's mods differently from the host (host 0000000000000000, here ..."},
    };
    for (const Case& c : cases) {
        const PsxLobbyMatchCaps caps = offer(c.pkgs, c.host_fp);
        // Cleared so that a message left by the previous case cannot pass for this one's.
        error.clear();
        EXPECT_FALSE(mod_runtime_commit_for_netplay_offer(disc_, &caps, &error)) << c.error;
        // The last message ends in this machine's own fingerprint, which the table cannot hold, so
        // only its start is compared. The three dots are cut off and rfind with position 0 then
        // tests for a prefix.
        if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0)
            EXPECT_EQ(error.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << error;
        else
            EXPECT_EQ(error, c.error);
        EXPECT_EQ(mod_runtime_session_plan_fp(), fp) << c.error;
        // The last case offers version 1.0.0 with slow alone, so finding 2.0.0 and fast here shows
        // that a trial selection was rolled back.
        EXPECT_EQ(manager().selected_package("psx.speed")->version, "2.0.0") << c.error;
        EXPECT_TRUE(manager().feature_enabled("psx.speed", "fast")) << c.error;
        // slow was never enabled by this test. It is on by default and must still be so after an
        // offer that leaves it out.
        EXPECT_TRUE(manager().feature_enabled("psx.speed", "slow")) << c.error;
        EXPECT_EQ(mod_runtime_state().plan.fingerprint, running) << "the running plan stays: " << c.error;
    }
}

TEST_F(ModNetplayCommit, OwnViewKeepsOnlyThisPlayersFeatures)
{
    // One feature of each kind: a local view, an input plug-in, a RAM write and a host-only
    // plug-in. Only the RAM write would change the simulation, and it is the one left out.
    enable("psx.view", "look");
    enable("psx.view", "pad");
    enable("psx.view", "sim");
    enable("psx.speed", "hud");
    const auto own = manager().selections();
    // Starts with text in it, so that the empty string after the commit shows that success clears
    // the error.
    std::string error = "stale";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay_view(disc_, &error)) << error;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "");
    // A reference to the live state, so the checks after the second commit see the new plan
    // through the same name.
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_TRUE(s.netplay_view_plan);
    EXPECT_TRUE(s.plan.writes.empty()) << "sim writes RAM: off";
    EXPECT_EQ(s.plan.plugins.size(), 3u);
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_TRUE(mod_runtime_netplay_input_active());
    for (const char* key : {"psx.speed/hud", "psx.view/look", "psx.view/pad"})
        EXPECT_NE(out.find(std::string("tarnwheel: netplay keeps ") + key + " for this player's own view only\n"),
                  std::string::npos)
            << out;
    // A feature that was dropped is not announced as kept.
    EXPECT_EQ(out.find("psx.view/sim"), std::string::npos) << out;
    EXPECT_TRUE(manager().feature_enabled("psx.view", "sim")) << "the user's selection is untouched";
    EXPECT_EQ(manager().selections().size(), own.size());
    EXPECT_EQ(mod_netplay_offline_selection(), nullptr) << "an own-view commit stores nothing";

    // The host offers no mods: only host-only view features stay.
    const PsxLobbyMatchCaps none = offer({}, "");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_for_netplay_offer(disc_, &none, &error)) << error;
    const std::string out2 = testing::internal::GetCapturedStdout();
    // look and pad were kept by the commit above but fall away here, because the session now
    // follows a host's offer and they are not host-only. hud alone remains.
    ASSERT_EQ(s.plan.plugins.size(), 1u);
    EXPECT_EQ(s.plan.plugins[0].id, "test.hud");
    EXPECT_FALSE(mod_runtime_netplay_input_active());
    // The whole output is compared, so a line about any other feature would fail the test.
    EXPECT_EQ(out2, "tarnwheel: netplay keeps psx.speed/hud for this player's own view only\n");
}

TEST_F(ModNetplayCommit, NoViewFeatureIsTheVanillaSession)
{
    // The RAM write is the only feature switched on here, and it cannot be part of an own-view
    // plan, so nothing remains to install.
    enable("psx.view", "sim");
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(commit_netplay_own_features(disc_, &error, false)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnwheel: mods cleared for netplay (vanilla session)\n");
    // The vanilla session is a committed plan that happens to be empty, not the absence of one.
    // netplay_view_plan is what tells it apart from an own-view plan.
    EXPECT_TRUE(mod_runtime_state().plan_committed);
    EXPECT_TRUE(mod_runtime_state().plan.writes.empty());
    EXPECT_FALSE(mod_runtime_state().netplay_view_plan);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
}

TEST_F(ModNetplayCommit, AFailedOwnViewInstallIsReportedWithVanillaStanding)
{
    // look2 requires psx.disk/disk, which brings the failing disc patch into the plan. look has no
    // such requirement and could be installed by itself.
    enable("psx.guard", "look2");
    enable("psx.view", "look");
    const auto own = manager().selections();
    std::string error;
    // Both streams are captured because the two messages go to different places: the reason for
    // the failure to stderr, the fallback to stdout.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The result is false although a vanilla plan is in place afterwards, so a caller must not
    // read the failure as nothing having been committed.
    EXPECT_FALSE(commit_netplay_own_features(disc_, &error, false));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("psx.disk/disk: disc expected-byte guard failed"), std::string::npos) << error;
    EXPECT_NE(err.find("tarnwheel: netplay own-view mods unavailable (psx.disk/disk"), std::string::npos) << err;
    EXPECT_NE(out.find("tarnwheel: mods cleared for netplay (vanilla session)"), std::string::npos) << out;
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_TRUE(s.plan_committed);
    // look is gone as well. The own-view plan is installed as a whole or not at all, so one
    // failing guard drops every feature in it.
    EXPECT_TRUE(s.plan.plugins.empty()) << "vanilla";
    EXPECT_FALSE(s.netplay_view_plan);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    EXPECT_EQ(manager().selections().size(), own.size());
    EXPECT_TRUE(manager().feature_enabled("psx.guard", "look2"));
}

TEST_F(ModNetplayCommit, HostOnlyAnswers)
{
    enable("psx.speed", "hud");
    struct Case {
        const char* package;
        const char* feature;
        // host_only reflects how the package declares the feature, while local also needs the
        // feature to be enabled.
        bool host_only, local;
    };
    // look has a plug-in but of the local-view class, so it does not count as host-only. An
    // unknown package or an unknown feature answers false to both questions.
    for (const Case& c : {Case{"psx.speed", "hud", true, true}, Case{"psx.speed", "fast", false, false},
                          Case{"psx.view", "look", false, false}, Case{"psx.none", "hud", false, false},
                          Case{"psx.speed", "nothing", false, false}}) {
        EXPECT_EQ(mod_runtime_feature_host_only(c.package, c.feature), c.host_only) << c.package << "/" << c.feature;
        EXPECT_EQ(mod_runtime_local_feature_enabled(c.package, c.feature), c.local) << c.package << "/" << c.feature;
    }
    // Only the enabled state changes here, and that alone is enough to turn the local answer to
    // false.
    enable("psx.speed", "hud", false);
    EXPECT_FALSE(mod_runtime_local_feature_enabled("psx.speed", "hud"));
}

TEST_F(ModNetplayCommit, EndWithoutStoredSelectionChangesNothing)
{
    enable("psx.speed", "fast");
    std::string error;
    // A plain commit, not a netplay one, stores no offline selection, so the end of netplay has
    // nothing to give back and must leave both plan and selection alone.
    ASSERT_TRUE(mod_runtime_commit(disc_, &error, false)) << error;
    const std::string running = mod_runtime_state().plan.fingerprint;
    mod_runtime_end_netplay();
    EXPECT_EQ(mod_runtime_state().plan.fingerprint, running);
    EXPECT_TRUE(manager().feature_enabled("psx.speed", "fast"));
}

TEST_F(ModNetplayCommit, ASessionFingerprintIsCheckedByTheCommit)
{
    enable("psx.speed", "fast");
    std::string error;
    mod_runtime_set_session_plan_fp("");
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error)) << "an empty one always verifies";
    const std::string mine = mod_runtime_plan_fingerprint_portable(disc_, nullptr);
    // Well formed but wrong, so the commit fails on the comparison itself.
    mod_runtime_set_session_plan_fp(std::string(64, 'a'));
    // The ordinary commit also honours the session fingerprint. While one is set, any plan that
    // resolves differently is refused before it is installed.
    EXPECT_FALSE(mod_runtime_commit(disc_, &error, false));
    // The message shows the first 16 of the 64 digits from each side.
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host aaaaaaaaaaaaaaaa, here " +
                         mine.substr(0, 16) + ")");
    EXPECT_FALSE(mod_runtime_state().plan.ok) << "nothing was installed";
    mod_runtime_set_session_plan_fp(mine);
    EXPECT_TRUE(mod_runtime_commit(disc_, &error, false)) << error;
    // The fingerprint belongs to the shared runtime state, so it is cleared to keep later commits
    // from being held to this one.
    mod_runtime_set_session_plan_fp("");
}

}  // namespace
