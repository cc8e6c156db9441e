// Title netplay profiles over the mod runtime, with profiles registered by
// the test (the game registers none): the settings offer's checks and the
// options identity (against Python's hashlib), the loading plan, the
// content offer's split and identity, the renderer choice, the refusals,
// and that a refused commit leaves no mods running and the user's
// selection untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mod_tree_fixtures.h"
#include "mods/mod_commit.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "netplay/mod_netplay_commit.h"
#include "netplay/mod_netplay_profile.h"
#include "netplay/mod_netplay_session.h"
#include "netplay/mod_netplay_title.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;
using namespace mod_tree;

namespace {

// Plug-in callback for the registrations below. The tests read the committed plan and never look
// for an effect of a plug-in, so it can do nothing.
void noop() {}

// Hashes text in a separate Python process, so that an expected identity does not come from the
// runtime's own hash code. The text travels as one argument, with its line breaks intact.
std::string python_sha256(const std::string& text)
{
    const psx_test::RunResult r = psx_test::run(
        {PSX_PYTHON, "-c", "import hashlib, sys\nprint(hashlib.sha256(sys.argv[1].encode()).hexdigest())", text});
    EXPECT_EQ(r.status, 0) << r.output;
    // print() adds a line break after the 64 hex digits, and the cut drops it. If the run failed,
    // shorter output comes back as it is and the caller's comparison fails too.
    return r.output.substr(0, 64);
}

// Builds the settings identity by hand: a leading tag line, package, version, feature, then one
// name=value line for each option in name order, every line ended by a line break. Options at
// their default are listed as well, so ("2", "1") hashes a text that ends in speed=2 and view=1.
std::string settings_identity(const std::string& speed, const std::string& view)
{
    return python_sha256("psx-trusted-settings-v1\npsx.title\n1.0.0\nrules\nspeed=" + speed + "\nview=" + view + "\n");
}

// The features that may be offered as content. psx.content/bonus is left out so that an undeclared
// feature can be refused, and psx.dep/core is left out so that needy has a requirement outside the
// list.
const TarnModNetplayContentFeature kContent[] = {
    {"psx.content", "stage"}, {"psx.content", "music"}, {"psx.content", "needy"}};

// Profile whose offer must be psx.title with its rules feature. The view option at "3" is one of
// the two ways to ask for the renderer plug-in; the other is a wide aspect.
TarnModNetplayProfile settings_profile()
{
    // The empty braces zero each field that is not set below, so this profile has no loading
    // package, no content features and no aspect mask.
    TarnModNetplayProfile p{};
    p.plugin_id = "test.sim";
    p.compatibility_id = "title-rules-1";
    p.settings_package_id = "psx.title";
    p.settings_feature_id = "rules";
    p.widescreen_plugin_id = "test.wide";  // never registered
    p.renderer_option_id = "view";
    p.renderer_option_value = "3";
    return p;
}

// Names a loading package and no settings package, so a commit takes the loading path, where the
// offer is either the bare resident feature or nothing.
TarnModNetplayProfile loading_profile()
{
    TarnModNetplayProfile p{};
    p.plugin_id = "test.sim";
    p.compatibility_id = "title-load-1";
    p.loading_package_id = "psx.load";
    p.loading_feature_id = "resident";
    p.loading_plugin_id = "test.loader";
    return p;
}

// The settings profile plus content, so an offer still has to carry psx.title and may add the
// features in kContent.
TarnModNetplayProfile content_profile()
{
    TarnModNetplayProfile p = settings_profile();
    p.compatibility_id = "title-content-1";
    p.content_features = kContent;
    // Must equal the number of entries in kContent, since the array is handed over as a bare
    // pointer.
    p.content_feature_count = 3;
    return p;
}

// Names only the simulation plug-in, with no settings, loading or content package, so an offer
// that holds a package has nothing to match.
TarnModNetplayProfile bare_profile()
{
    TarnModNetplayProfile p{};
    p.plugin_id = "test.sim";
    p.compatibility_id = "bare-1";
    return p;
}

// psx.title (rules: speed and view, declared in either order; extra),
// psx.load (resident: the loading plug-in), psx.content (stage, music,
// bonus, and needy, which requires psx.dep/core), psx.dep (core).
class TitleProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registered profile is process-wide state, so one left by an earlier test is dropped
        // before anything else is set up.
        psx_mod_netplay_reset_for_test();
        for (const char* id : {"test.sim", "test.loader"})
            psx_mod_register_activation_plugin(id, noop);
        disc_ = dir_.path() / "game.iso";
        // 2048 * 32 = 65536 bytes of one value. The commits take a disc path, and the fixed fill
        // gives each test the same disc.
        psx_test::write_file(disc_, std::vector<uint8_t>(2048 * 32, 0x33));
        init(false);
    }
    void TearDown() override
    {
        // Ends the match while its profile is still registered, then clears the profile. Neither
        // may leak into the next test, because the runtime state is shared by the process.
        mod_runtime_end_netplay();
        psx_mod_netplay_reset_for_test();
    }
    // Points the runtime at one of two trees that differ only in the order of psx.title's options.
    // Each tree has its own directory and is written on first use, so a test can switch from one
    // to the other. A failed ASSERT here leaves init() only, not the test that called it.
    void init(bool reversed)
    {
        const fs::path mods = dir_.path() / (reversed ? "mods-b" : "mods-a");
        if (!fs::exists(mods)) {
            const std::string options = reversed ? int_option("rules", "view", 1) + int_option("rules", "speed", 2)
                                                 : int_option("rules", "speed", 2) + int_option("rules", "view", 1);
            put_package(mods, "psx.title", "1.0.0",
                        header("psx.title", "1.0.0") + feature("rules") + feature("extra") + options);
            put_package(mods, "psx.load", "1.0.0",
                        header("psx.load", "1.0.0") + feature("resident") + plugin("resident", "test.loader"));
            // The requirement table makes needy depend on another package. The dependency is in
            // the tree, so a refusal of needy concerns the declaration and not a missing package.
            put_package(mods, "psx.content", "1.0.0",
                        header("psx.content", "1.0.0") + feature("stage") + feature("music") + feature("bonus") +
                            feature("needy") +
                            "\n[[requirement]]\nfeature = \"needy\"\npackage = \"psx.dep\"\nrequires_feature = \"core\"\n");
            put_package(mods, "psx.dep", "1.0.0", header("psx.dep", "1.0.0") + feature("core"));
        }
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS_000.01", 0x80010000u, {}, &error)) << error;
        // The text after << is evaluated only when the check fails, so [0] is not reached on an
        // empty list.
        ASSERT_TRUE(manager().scan_errors().empty()) << manager().scan_errors()[0];
    }
    // Registers a copy held by the fixture. The registry is given a pointer, and the member
    // outlives the test body where a local profile might not. ContentOfferSplit also reads
    // profile_ directly.
    void use(const TarnModNetplayProfile& p)
    {
        profile_ = p;
        ASSERT_EQ(psx_mod_register_netplay_profile(&profile_), 1);
    }
    // Returns the runtime's own manager, so changes made through it are the user's selection that
    // a commit starts from.
    ModPackageManager& manager() { return mod_runtime_state().manager; }
    void set(const char* package, const char* feature_id, bool on)
    {
        std::string error;
        ASSERT_TRUE(manager().set_feature_enabled(package, feature_id, on, &error)) << error;
    }
    // Sets this player's own value of an option in psx.title/rules, the one used when there is no
    // host offer.
    void option(const char* option_id, const char* value)
    {
        std::string error;
        ASSERT_TRUE(manager().set_feature_option("psx.title", "rules", option_id, value, &error)) << error;
    }
    // Lets a test pass a temporary offer. The temporary lives until the whole call has ended, so
    // its address stays good in the pointer form below.
    void expect_refused(const PsxLobbyMatchCaps& caps, const std::string& why) { expect_refused(&caps, why); }
    // A refused commit: no mods run, the shell is off, the selection stays.
    void expect_refused(const PsxLobbyMatchCaps* caps, const std::string& why)
    {
        // A copy, not a reference: the loop at the end compares the selection after the commit
        // with this state.
        const auto before = manager().selections();
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_netplay_offer(disc_, caps, &error)) << why;
        EXPECT_EQ(error, why);
        EXPECT_TRUE(mod_runtime_state().plan.plugins.empty()) << why;
        // A refusal still counts as a committed plan, only an empty one, so both this flag and the
        // empty plug-in list are checked.
        EXPECT_TRUE(mod_runtime_state().plan_committed) << why;
        EXPECT_EQ(psx_mod_netplay_is_active(), 0) << why;
        EXPECT_EQ(manager().selections().size(), before.size()) << why;
        // Compares the number of features per package. at() throws if a package has gone, which
        // fails the test as well.
        for (const auto& [id, sel] : before)
            EXPECT_EQ(manager().selections().at(id).features.size(), sel.features.size()) << why;
    }

    psx_test::TempDir dir_;
    fs::path disc_;
    TarnModNetplayProfile profile_{};
};

// The fingerprint is worked out from the offer and the declared defaults. Plain "rules" gives
// speed 2 although this player has 7, and "rules=speed~5" gives 5; view stays at its default of 1
// in both.
TEST_F(TitleProfile, SettingsOfferChecksAndTheHostsValues)
{
    use(settings_profile());
    option("speed", "7");  // this player's own value, which no host offer carries
    struct Case {
        std::vector<Pkg> pkgs;
        const char* why;  // "" accepted
        const char* speed;
    };
    // The refused rows each break one thing: version, package id, an extra feature, the wrong
    // feature, a value out of range, and a second package. That last row gets another text here
    // than two packages get from a commit.
    const Case cases[] = {
        {{{"psx.title", "1.0.0", "rules"}}, "", "2"},
        {{{"psx.title", "1.0.0", "rules=speed~5"}}, "", "5"},
        {{{"psx.title", "0.9.0", "rules"}}, "Title netplay profile accepts only its declared settings package", ""},
        {{{"psx.other", "1.0.0", "rules"}}, "Title netplay profile accepts only its declared settings package", ""},
        {{{"psx.title", "1.0.0", "rules,extra"}}, "Title netplay profile accepts only its declared settings feature", ""},
        {{{"psx.title", "1.0.0", "extra"}}, "Title netplay profile accepts only its declared settings feature", ""},
        {{{"psx.title", "1.0.0", "rules=speed~9"}}, "invalid feature option value", ""},
        {{{"psx.title", "1.0.0", "rules"}, {"psx.content", "1.0.0", "stage"}}, "Title netplay settings offer is missing",
         ""},
    };
    for (const Case& c : cases) {
        const PsxLobbyMatchCaps caps = offer(c.pkgs, "");
        // Starts with a wrong value, so an accepted case passes only if the call really writes the
        // fingerprint.
        std::string fp = "stale", error;
        const bool ok = mod_runtime_netplay_settings_fingerprint(caps, &fp, &error);
        EXPECT_EQ(ok, c.why[0] == 0) << c.why << " / " << error;
        if (ok)
            EXPECT_EQ(fp, settings_identity(c.speed, "1"));
        else
            EXPECT_EQ(error, c.why);
    }
    // Through the commit, two packages meet the package check.
    const PsxLobbyMatchCaps two = offer({{"psx.title", "1.0.0", "rules"}, {"psx.title", "1.0.0", "rules"}}, "x");
    expect_refused(&two, "Title netplay profile accepts only its declared settings package");
}

// The tree from SetUp declares speed before view and the second declares view before speed. The
// identity lists options by name, so both trees must give the same hash, or peers could disagree
// over the layout of a manifest.
TEST_F(TitleProfile, OptionDeclarationOrderDoesNotChangeTheIdentity)
{
    use(settings_profile());
    const PsxLobbyMatchCaps caps = offer({{"psx.title", "1.0.0", "rules=view~4"}}, "");
    std::string a, b, error;
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(caps, &a, &error)) << error;
    // Only the tree changes. The profile registered above stays in force and is not registered
    // again.
    init(true);
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(caps, &b, &error)) << error;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, settings_identity("2", "4"));
}

// Covers a commit without an offer, one whose fingerprint agrees with the offer, one that does not
// agree, and the renderer check. The local speed of 7 differs from the default 2 and from the
// offered 3, so the plan shows where its value came from.
TEST_F(TitleProfile, SettingsCommitAgainstTheHostsFingerprint)
{
    use(settings_profile());
    option("speed", "7");
    set("psx.content", "stage", true);
    // Not published: every option takes this player's value.
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay_offer(disc_, nullptr, &error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnwheel: title netplay profile title-rules-1 (test.sim)\n");
    // A reference to the live state, so the checks after the second commit see the new plan
    // through it.
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_EQ(s.plan.selections.at("psx.title").features.at("rules").values.at("speed"), "7");
    ASSERT_EQ(s.plan.plugins.size(), 1u) << "view is not 3 and the aspect is 0: no renderer";
    EXPECT_EQ(s.plan.plugins[0].id, "test.sim");
    // The simulation plug-in comes from the profile and not from a manifest, yet in the plan it is
    // filed under the settings package.
    EXPECT_EQ(s.plan.plugins[0].package_id, "psx.title");
    EXPECT_TRUE(hex64(s.plan.fingerprint)) << s.plan.fingerprint;
    EXPECT_NE(s.plan.fingerprint, "title-rules-1") << "a plan fingerprint, not the title's id";
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    // Without a host offer there is no fingerprint for the session to report.
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");

    // Published: the host's fingerprint must be what the offer yields.
    const std::string host = settings_identity("3", "1");
    // The offer yields speed=3 and view=1, the same text that was hashed for host. The next offer
    // carries speed 4 with the same fingerprint, so its hash differs and the commit is refused.
    const PsxLobbyMatchCaps good = offer({{"psx.title", "1.0.0", "rules=speed~3"}}, host);
    ASSERT_TRUE(mod_runtime_commit_netplay_offer(disc_, &good, &error)) << error;
    EXPECT_EQ(s.plan.selections.at("psx.title").features.at("rules").values.at("speed"), "3");
    EXPECT_EQ(manager().feature_option_value("psx.title", "rules", "speed"), "7") << "the user's value stays";
    const PsxLobbyMatchCaps bad = offer({{"psx.title", "1.0.0", "rules=speed~4"}}, host);
    expect_refused(&bad, "Title netplay settings fingerprint does not match the host offer");

    // The renderer option at the profile's value asks for the renderer
    // plug-in, which is not registered.
    option("view", "3");
    expect_refused(nullptr, "Title netplay renderer plugin is not registered");
    EXPECT_EQ(mod_runtime_state().validation.errors, std::vector<std::string>{}) << "refused before the install";
}

TEST_F(TitleProfile, AWideNetplayAspectAddsTheRendererPlugin)
{
    // Uses an id of its own, so that test.wide stays unregistered for the test that expects the
    // renderer to be missing.
    psx_mod_register_activation_plugin("test.wide.on", noop);
    TarnModNetplayProfile p = settings_profile();
    p.widescreen_plugin_id = "test.wide.on";
    // The mask has one bit per aspect number: 1 << 1 = 2 permits aspect 1 alone, which the session
    // then takes without being asked.
    p.fixed_aspect_mask = 2;  // 16:9 only: the session's aspect is 1
    use(p);
    ASSERT_EQ(psx_mod_netplay_aspect(), 1);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_netplay_offer(disc_, nullptr, &error)) << error;
    const RuntimeMods& s = mod_runtime_state();
    ASSERT_EQ(s.plan.plugins.size(), 2u) << "the renderer option differs, but the aspect is wide";
    EXPECT_EQ(s.plan.plugins[1].id, "test.wide.on");
    // The renderer plug-in belongs to no package, unlike the simulation plug-in, which is filed
    // under psx.title.
    EXPECT_EQ(s.plan.plugins[1].package_id, "");
}

// Four commit functions with the same signature must all end in the profile's plan, whichever one
// a caller uses. The exact match on the output also shows that no other line is printed.
TEST_F(TitleProfile, EveryNetplayCommitHandsOverToTheProfile)
{
    use(settings_profile());
    std::string error;
    for (auto commit : {mod_runtime_commit_for_netplay, mod_runtime_commit_for_direct_netplay,
                        mod_runtime_commit_netplay_view, mod_runtime_commit_netplay}) {
        // Each function starts from an ended session. On the first pass there is none to end, so
        // the call must cope with that too.
        mod_runtime_end_netplay();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(commit(disc_, &error)) << error;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnwheel: title netplay profile title-rules-1 (test.sim)\n");
    }
    // Takes the profile away, so the same entry point that just used it falls back to a session
    // without mods.
    psx_mod_netplay_reset_for_test();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_netplay(disc_, &error)) << "without a profile: vanilla";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnwheel: mods cleared for netplay (vanilla session)\n");
}

// Registration accepts the profile, as the check in use() shows; the missing plug-in comes to
// light only at the commit.
TEST_F(TitleProfile, AnUnregisteredSimulationPluginRefuses)
{
    TarnModNetplayProfile p = bare_profile();
    p.plugin_id = "test.absent";
    use(p);
    expect_refused(nullptr, "Title netplay simulation plugin is not registered");
}

TEST_F(TitleProfile, ABareProfileTakesNoPackagePlan)
{
    use(bare_profile());
    // The fingerprint has the length of a real one, so the offer is a complete package plan and is
    // still refused.
    const PsxLobbyMatchCaps mods = offer({{"psx.content", "1.0.0", "stage"}}, std::string(64, 'a'));
    expect_refused(mods, "Title netplay profile does not accept package mod plans");
    // An offer with no packages is accepted, unlike the one above, so it is the package that a
    // bare profile rejects.
    const PsxLobbyMatchCaps none = offer({}, "");
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_netplay_offer(disc_, &none, &error)) << error;
    const std::string fp = mod_runtime_state().plan.fingerprint;
    EXPECT_TRUE(hex64(fp)) << fp;
    EXPECT_NE(fp, "bare-1") << "a plan fingerprint, not the title's id";
}

// Runs a commit from the player's own choice, then reuses its fingerprint as the host's: once with
// a matching offer, then with three that must be refused, and last with an offer that turns
// loading off.
TEST_F(TitleProfile, LoadingPlan)
{
    use(loading_profile());
    set("psx.load", "resident", true);
    set("psx.title", "rules", true);
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay_offer(disc_, nullptr, &error)) << error;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tarnwheel: title netplay loading = resident assets\n"), std::string::npos) << out;
    const RuntimeMods& s = mod_runtime_state();
    ASSERT_EQ(s.plan.plugins.size(), 2u);
    // The loader comes before the simulation plug-in in the plan, and the order is checked by
    // position.
    EXPECT_EQ(s.plan.plugins[0].id, "test.loader");
    EXPECT_EQ(s.plan.plugins[1].id, "test.sim");
    EXPECT_EQ(psx_mod_netplay_loading(), 1);
    // Has to be read while the session is running, because it serves as the host's fingerprint in
    // the offers below.
    const std::string loading_fp = mod_runtime_session_plan_fp();
    EXPECT_TRUE(hex64(loading_fp));
    EXPECT_NE(s.plan.fingerprint, "title-load-1");
    EXPECT_FALSE(manager().feature_enabled("psx.title", "rules")) << "only the loading feature stays";
    // While the match runs, the player's own selection is kept aside here. Ending the session puts
    // it back, which is why rules is off now and on again afterwards.
    ASSERT_NE(mod_netplay_offline_selection(), nullptr);
    mod_runtime_end_netplay();
    EXPECT_TRUE(manager().feature_enabled("psx.title", "rules")) << "given back";

    const PsxLobbyMatchCaps right = offer({{"psx.load", "1.0.0", "resident"}}, loading_fp);
    ASSERT_TRUE(mod_runtime_commit_netplay_offer(disc_, &right, &error)) << error;
    // Gives the player's selection back first, so that expect_refused() takes its snapshot of that
    // and not of a running match.
    mod_runtime_end_netplay();

    // Even one option on the loading feature is too much: the plan takes only the bare feature
    // name.
    expect_refused(offer({{"psx.load", "1.0.0", "resident=x~1"}}, loading_fp),
                   "Unsupported mod in the title netplay loading plan");
    expect_refused(offer({{"psx.title", "1.0.0", "rules"}}, loading_fp),
                   "Unsupported mod in the title netplay loading plan");
    expect_refused(offer({{"psx.load", "1.0.0", "resident"}}, std::string(64, 'b')),
                   "Title loading option differs from the host's verified plan");

    // The host offers nothing: the loading feature is off.
    testing::internal::CaptureStdout();
    // An empty offer is not the same as a null one. With null the local choice decides and
    // resident is used; here the host's choice decides, and loading is off although this player
    // still has resident enabled.
    const PsxLobbyMatchCaps none = offer({}, "");
    ASSERT_TRUE(mod_runtime_commit_netplay_offer(disc_, &none, &error)) << error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("title netplay loading = original disc loader"),
              std::string::npos);
    EXPECT_EQ(psx_mod_netplay_loading(), 0);
    ASSERT_EQ(s.plan.plugins.size(), 1u);
    EXPECT_EQ(s.plan.plugins[0].id, "test.sim");
}

// Splits one offer into its settings package and the rest, by id and not by position, as the
// second case shows. The first case passes with music=a~1 although music declares no options, so
// the split checks feature names and leaves the options alone.
TEST_F(TitleProfile, ContentOfferSplit)
{
    use(content_profile());
    struct Case {
        std::vector<Pkg> pkgs;
        const char* why;
        int settings, content;
    };
    const Case cases[] = {
        {{{"psx.title", "1.0.0", "rules"}, {"psx.content", "1.0.0", "stage,music=a~1"}}, "", 1, 1},
        {{{"psx.content", "1.0.0", "stage"}, {"psx.title", "1.0.0", "rules"}}, "", 1, 1},
        {{{"psx.title", "1.0.0", "rules"}}, "", 1, 0},
        {{}, "Title netplay settings offer is missing or invalid", 0, 0},
        {{{"psx.content", "1.0.0", "stage"}}, "Title netplay settings offer is missing", 0, 0},
        {{{"psx.title", "1.0.0", "rules"}, {"psx.title", "1.0.0", "rules"}},
         "Title netplay offer repeats its settings package", 0, 0},
        {{{"psx.title", "1.0.0", "rules"}, {"psx.content", "1.0.0", "stage"}, {"psx.content", "1.0.0", "music"}},
         "Title netplay offer repeats content package psx.content", 0, 0},
        {{{"psx.title", "1.0.0", "rules"}, {"psx.content", "", "stage"}},
         "Title netplay content requires a version and declared features", 0, 0},
        {{{"psx.title", "1.0.0", "rules"}, {"psx.content", "1.0.0", ""}},
         "Title netplay content requires a version and declared features", 0, 0},
        {{{"psx.title", "1.0.0", "rules"}, {"psx.content", "1.0.0", "stage,bonus"}},
         "psx.content/bonus: feature is not declared for this title's netplay", 0, 0},
    };
    for (const Case& c : cases) {
        // Left unset on purpose: they are read only after a successful split, and a refused case
        // moves on before that.
        PsxLobbyMatchCaps settings, content;
        std::string error;
        const bool ok = split_profile_offer(profile_, offer(c.pkgs, ""), &settings, &content, &error);
        EXPECT_EQ(ok, c.why[0] == 0) << c.why << " / " << error;
        if (!ok) {
            EXPECT_EQ(error, c.why);
            continue;
        }
        EXPECT_EQ(settings.valid, 1);
        EXPECT_EQ(settings.mod_count, c.settings);
        EXPECT_EQ(content.mod_count, c.content);
        EXPECT_STREQ(settings.mods[0].id, "psx.title");
    }
}

// With settings alone the offer's identity is the options hash itself. With content it becomes a
// hash over both parts, which is rebuilt below in Python.
TEST_F(TitleProfile, ContentIdentityAndCommit)
{
    use(content_profile());
    std::string options, offer_id, error;
    // Only the settings package: no content, the offer is the options.
    const PsxLobbyMatchCaps only = offer({{"psx.title", "1.0.0", "rules"}}, "");
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(only, &options, &error)) << error;
    ASSERT_TRUE(mod_runtime_netplay_profile_content_fingerprint(only, disc_, &offer_id, &error)) << error;
    EXPECT_EQ(offer_id, options);
    EXPECT_EQ(options, settings_identity("2", "1"));

    const PsxLobbyMatchCaps with = offer({{"psx.title", "1.0.0", "rules"}, {"psx.content", "1.0.0", "stage"}}, "");
    ASSERT_TRUE(mod_runtime_netplay_profile_content_fingerprint(with, disc_, &offer_id, &error)) << error;
    EXPECT_TRUE(hex64(offer_id));
    EXPECT_NE(offer_id, options);

    set("psx.content", "bonus", true);  // not declared: switched off for the match
    // Taken after bonus is switched on, so it is the selection that has to return when the match
    // ends.
    const auto own = manager().selections();
    PsxLobbyMatchCaps host = with;
    // The identity computed from this offer becomes the host's claim, so the commit has to arrive
    // at the same value by itself.
    std::snprintf(host.mod_plan_fp, sizeof host.mod_plan_fp, "%s", offer_id.c_str());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay_offer(disc_, &host, &error)) << error;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tarnwheel: verified title netplay content " + offer_id + "\n"), std::string::npos) << out;
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_EQ(s.plan.fingerprint, offer_id);
    EXPECT_EQ(mod_runtime_session_plan_fp(), offer_id);
    EXPECT_TRUE(s.plan.selections.count("psx.title")) << "the settings selection goes with the content plan";
    EXPECT_TRUE(manager().feature_enabled("psx.content", "stage"));
    EXPECT_FALSE(manager().feature_enabled("psx.content", "bonus"));
    // The content plan is what the runtime's selection now resolves to.
    const std::string content_fp = mod_runtime_plan_fingerprint_portable(disc_, nullptr);
    ASSERT_TRUE(hex64(content_fp));
    // Three parts joined by line breaks: the tag line, the options hash, the content hash. Unlike
    // the settings text, this one has no line break at its end.
    EXPECT_EQ(offer_id, python_sha256("psx-trusted-profile-content-v1\n" + options + "\n" + content_fp));
    mod_runtime_end_netplay();
    EXPECT_TRUE(manager().feature_enabled("psx.content", "bonus"));
    EXPECT_FALSE(manager().feature_enabled("psx.content", "stage"));
    EXPECT_EQ(manager().selections().size(), own.size());

    // The options hash was a valid identity for the offer without content. With stage in the offer
    // it no longer fits, so content cannot go unnoticed under the settings' fingerprint.
    PsxLobbyMatchCaps other = with;
    std::snprintf(other.mod_plan_fp, sizeof other.mod_plan_fp, "%s", options.c_str());
    expect_refused(&other, "Title netplay settings or verified content differs from the host offer");
    // needy itself is declared, so the offer gets past the feature check and is refused for what
    // needy requires.
    expect_refused(offer({{"psx.title", "1.0.0", "rules"}, {"psx.content", "1.0.0", "needy"}}, offer_id),
                   "psx.dep/core: title netplay content depends on an undeclared feature");
}

}  // namespace
