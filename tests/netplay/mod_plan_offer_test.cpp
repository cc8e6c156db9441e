// The host's mod offer applied to a peer's catalog on a real mods tree:
// feature lists and their options, versions, host-only features that keep
// the local choice, packages the host did not offer, legacy packages, the
// refusals with their texts; which features of a plan stay one player's
// own, and resources a peer can check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "netplay/mod_netplay_plan.h"
#include "netplay/psx_lobby.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// Starts a manifest with its top-level keys. They must come before the first table, because in
// TOML a key after a table header belongs to that table. The pieces below open with a blank line
// and their own header, so they can be appended in any order.
std::string header(const std::string& id, const std::string& version, int format = 11)
{
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"" + id + "\"\n\n[[target]]\ngame_id = \"*\"\n";
}

std::string feature(const std::string& id, bool on = false)
{
    return "\n[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
           "\n";
}

// Each option runs from 1 to 8 with default 2. In the cases below, 0 and 9 are therefore out of
// range, and a value of 2 means that nothing was set.
std::string int_option(const std::string& feature_id, const std::string& id)
{
    return "\n[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 1\nmax = 8\ndefault = 2\n";
}

// Writes to <id>/<version>/manifest.toml, so several versions of one package can lie side by side
// in a tree.
void put_package(const fs::path& tree, const std::string& id, const std::string& version, const std::string& text)
{
    fs::create_directories(tree / id / version);
    psx_test::write_text(tree / id / version / "manifest.toml", text);
}

// psx.speed 1.0.0 and 2.0.0 (fast with options rate and size, slow, a
// host-only hud), psx.other (x, on by default) and psx.old (no features).
struct Tree {
    // dir must be declared before manager: members are built in this order, and the manager's
    // constructor takes the directory's path.
    psx_test::TempDir dir;
    ModPackageManager manager;
    Tree() : manager(dir.path())
    {
        // The plugin table is what makes hud host-only: its one plug-in is marked so, and the
        // feature itself carries no flag.
        const std::string speed = feature("fast") + feature("slow", true) + feature("hud") + int_option("fast", "rate") +
                                  int_option("fast", "size") +
                                  "\n[[plugin]]\nfeature = \"hud\"\nid = \"hud-overlay\"\nnetplay = \"host_only\"\n";
        // Both versions have the same features and options, so a test that changes the version
        // sees no other difference.
        for (const char* v : {"1.0.0", "2.0.0"})
            put_package(dir.path() / "installed", "psx.speed", v, header("psx.speed", v) + speed);
        put_package(dir.path() / "installed", "psx.other", "1.0.0", header("psx.other", "1.0.0") + feature("x", true));
        put_package(dir.path() / "installed", "psx.old", "1.0.0", header("psx.old", "1.0.0", 1));
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns from the function with a value, which a
        // constructor does not allow.
        EXPECT_TRUE(manager.scan(&error)) << error;
        EXPECT_TRUE(manager.scan_errors().empty()) << manager.scan_errors()[0];
    }
};

// One offered package. feats is a comma-separated list of features, each with optional settings
// after an equals sign, as in "slow,fast=rate~4+size~7".
struct Pkg {
    const char* id;
    const char* ver;
    const char* feats;
};

// Builds an offer as a host would send it. The packages are written straight into caps.mods, so
// pkgs must not hold more than that array does; the tests here pass one or two.
PsxLobbyMatchCaps offer(const std::vector<Pkg>& pkgs)
{
    PsxLobbyMatchCaps caps;
    // Clears the unused package slots and the fields not set below, which would otherwise hold
    // whatever was on the stack.
    std::memset(&caps, 0, sizeof caps);
    caps.valid = 1;
    // Pads the number to 64 characters, the length of a SHA-256 in hex, so the field has the usual
    // shape.
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%064d", 0);
    caps.mod_count = int(pkgs.size());
    for (size_t i = 0; i < pkgs.size(); ++i) {
        std::snprintf(caps.mods[i].id, sizeof caps.mods[i].id, "%s", pkgs[i].id);
        std::snprintf(caps.mods[i].ver, sizeof caps.mods[i].ver, "%s", pkgs[i].ver);
        std::snprintf(caps.mods[i].feats, sizeof caps.mods[i].feats, "%s", pkgs[i].feats);
    }
    return caps;
}

// An empty list wants every feature. Otherwise a whole name has to match: "fastest" does not name
// fast, nor does "a=fast~1", where fast is only an option of a. Empty tokens between commas are
// passed over.
TEST(ModPlanOffer, FeatureListsNameWhatIsWanted)
{
    struct Case {
        const char* feats;
        const char* feature;
        bool wanted;
    };
    for (const Case& c : {Case{"", "fast", true}, Case{"fast", "fast", true}, Case{"fast", "slow", false},
                          Case{"slow,fast=rate~4", "fast", true}, Case{"fastest", "fast", false},
                          Case{"a=fast~1", "fast", false}, Case{"x,,fast", "fast", true}})
        EXPECT_EQ(feat_csv_wants(c.feats, c.feature), c.wanted) << "'" << c.feats << "' " << c.feature;
    std::string name, opts;
    // The split is at the first equals sign, so a second one stays in the options text.
    feat_token_split("F=A~1=2+B~x", &name, &opts);
    EXPECT_EQ(name, "F");
    EXPECT_EQ(opts, "A~1=2+B~x");
    // opts still holds the text from the call before, so this also shows that a token without
    // options clears it.
    feat_token_split("F", &name, &opts);
    EXPECT_EQ(name, "F");
    EXPECT_EQ(opts, "");
}

// Settings are applied from left to right and are not undone on an error: "rate~3++size~4" sets
// rate to 3, then fails on the empty part, leaving size at 2. A single plus at the end is allowed.
TEST(ModPlanOffer, OptionsOfTheFirstTokenNamingTheFeature)
{
    struct Case {
        const char* feats;
        bool ok;
        const char* rate;  // afterwards
        const char* size;
        const char* error;
    };
    // A token with no options does not end the search: "fast,fast=rate~6" gives 6. The first token
    // that has options does, so in "fast=rate~3,fast=rate~6" the rate stays 3.
    const Case cases[] = {
        {"fast=rate~4+size~7", true, "4", "7", ""},
        {"slow,fast=rate~5", true, "5", "2", ""},
        {"fast=rate~3+", true, "3", "2", ""},
        {"fast=rate~3,fast=rate~6", true, "3", "2", ""},
        {"fast,fast=rate~6", true, "6", "2", ""},
        {"fast=rate4", false, "2", "2", "psx.speed/fast: malformed option in netplay mod plan"},
        {"fast=~1", false, "2", "2", "psx.speed/fast: malformed option in netplay mod plan"},
        {"fast=rate~3++size~4", false, "3", "2", "psx.speed/fast: malformed option in netplay mod plan"},
        {"fast=rate~9", false, "2", "2", "invalid feature option value"},
        {"fast=speed~1", false, "2", "2", "unknown feature option"},
        {"", true, "2", "2", ""},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, so values set by one case, even a refused one, do not reach
        // the next.
        Tree t;
        std::string error;
        ASSERT_TRUE(t.manager.set_feature_enabled("psx.speed", "fast", true, &error)) << error;
        EXPECT_EQ(feat_csv_apply_options(t.manager, "psx.speed", "fast", c.feats, &error), c.ok) << c.feats;
        EXPECT_EQ(t.manager.feature_option_value("psx.speed", "fast", "rate"), c.rate) << c.feats;
        EXPECT_EQ(t.manager.feature_option_value("psx.speed", "fast", "size"), c.size) << c.feats;
        if (!c.ok)
            EXPECT_EQ(error, c.error) << c.feats;
    }
}

// Run with hud off and on. The offer names hud both times, yet the result must follow the local
// setting, since the plug-in is host-only.
TEST(ModPlanOffer, TheOfferReplacesTheSharedSelection)
{
    for (const bool hud_on : {false, true}) {
        Tree t;
        std::string error;
        ASSERT_TRUE(t.manager.set_feature_enabled("psx.speed", "hud", hud_on, &error)) << error;
        // With two versions installed the newer one is selected at first, so the later 1.0.0 can
        // only come from the offer.
        ASSERT_EQ(t.manager.selected_package("psx.speed")->version, "2.0.0");
        ASSERT_TRUE(t.manager.feature_enabled("psx.other", "x"));
        const PsxLobbyMatchCaps caps = offer({{"psx.speed", "1.0.0", "fast=rate~4,hud"}, {"psx.old", "1.0.0", ""}});
        ASSERT_TRUE(apply_host_mod_plan(t.manager, caps, &error)) << error;
        EXPECT_EQ(t.manager.selected_package("psx.speed")->version, "1.0.0");
        EXPECT_TRUE(t.manager.feature_enabled("psx.speed", "fast"));
        EXPECT_FALSE(t.manager.feature_enabled("psx.speed", "slow")) << "on by default, not offered";
        EXPECT_EQ(t.manager.feature_option_value("psx.speed", "fast", "rate"), "4");
        EXPECT_EQ(t.manager.feature_enabled("psx.speed", "hud"), hud_on) << "host-only keeps the local choice";
        EXPECT_FALSE(t.manager.feature_enabled("psx.other", "x")) << "not offered";
        // psx.old declares no features, and the manager shows such a package as a single feature
        // called legacy. The empty list in the offer switches it on.
        EXPECT_TRUE(t.manager.feature_enabled("psx.old", "legacy")) << "an offered legacy package";
    }
}

TEST(ModPlanOffer, AnEmptyListWantsEveryFeature)
{
    Tree t;
    std::string error;
    ASSERT_TRUE(apply_host_mod_plan(t.manager, offer({{"psx.speed", "2.0.0", ""}}), &error)) << error;
    EXPECT_TRUE(t.manager.feature_enabled("psx.speed", "fast"));
    EXPECT_TRUE(t.manager.feature_enabled("psx.speed", "slow"));
    EXPECT_FALSE(t.manager.feature_enabled("psx.speed", "hud"));
    EXPECT_FALSE(t.manager.feature_enabled("psx.old", "legacy"));
}

TEST(ModPlanOffer, RefusalsSayWhatIsMissing)
{
    struct Case {
        std::vector<Pkg> pkgs;
        const char* error;
    };
    // The message leaves out the version when the offer gives none. In the fourth case fast is
    // known, but one unknown name beside it is enough for a refusal.
    const Case cases[] = {
        {{{"psx.speed", "3.0.0", ""}}, "psx.speed 3.0.0 is not installed"},
        {{{"psx.absent", "1.0.0", ""}}, "psx.absent 1.0.0 is not installed"},
        {{{"psx.absent", "", ""}}, "psx.absent is not installed"},
        {{{"psx.speed", "1.0.0", "fast,nope"}}, "psx.speed: unknown netplay feature nope"},
        {{{"psx.speed", "1.0.0", "fast=rate~0"}}, "invalid feature option value"},
    };
    for (const Case& c : cases) {
        Tree t;
        std::string error;
        EXPECT_FALSE(apply_host_mod_plan(t.manager, offer(c.pkgs), &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace

namespace {

// At most one flag is set. An empty kind sets none, which stands for a plug-in that takes part in
// the simulation.
ModResolution::Plugin plugin(const char* package, const char* feature, const char* kind)
{
    ModResolution::Plugin p;
    p.id = std::string(feature) + "-plugin";
    p.package_id = package;
    p.feature_id = feature;
    // The copy makes the comparisons below compare text; == on two char pointers would compare
    // addresses.
    const std::string k = kind;
    p.netplay_local_view = k == "local_view";
    p.netplay_input = k == "input";
    p.netplay_host_output = k == "host_output";
    p.netplay_host_only = k == "host_only";
    return p;
}

// A feature stays one player's own only if every plug-in in it is of a local kind and nothing in
// the plan changes shared state for it. The result is sorted: a.host/rec is listed seventh and
// comes out first.
TEST(ModPlanOffer, ViewFeaturesTouchNoSharedState)
{
    ModResolution plan;
    plan.ok = true;
    // mixed and later each pair a local plug-in with an unmarked one, in opposite orders, so the
    // answer may not depend on which of the two is seen first.
    plan.plugins = {plugin("p.view", "hud", "local_view"),  plugin("p.view", "pad", "input"),
                    plugin("p.view", "mixed", "local_view"), plugin("p.view", "mixed", ""),
                    plugin("p.view", "poke", "host_output"), plugin("p.disc", "look", "local_view"),
                    plugin("a.host", "rec", "host_only"),    plugin("p.view", "sim", ""),
                    plugin("p.view", "later", ""),           plugin("p.view", "later", "input")};
    // The write is filed under poke alone. hud and pad in the same package remain, so a write
    // counts against its feature and not the whole package.
    ModResolution::Write w;
    w.package_id = "p.view";
    w.feature_id = "poke";
    plan.writes.push_back(w);
    // A derived disc names just its package here, and that is enough to rule out p.disc/look even
    // though its plug-in is a local view.
    ModResolution::DerivedDisc d;
    d.package_id = "p.disc";
    plan.derived_discs.push_back(d);
    const std::vector<std::string> want = {"a.host/rec", "p.view/hud", "p.view/pad"};
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), want);

    // An overlay counts against its feature in the same way: hud drops out of the list and pad
    // stays.
    ModResolution::Overlay o;
    o.package_id = "p.view";
    o.feature_id = "hud";
    plan.overlays.push_back(o);
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"a.host/rec", "p.view/pad"}));
    EXPECT_TRUE(mod_runtime_netplay_view_features(ModResolution{}).empty());
}

TEST(ModPlanOffer, ResourcesOverNetplayNeedBytesAndADigest)
{
    ModResolution plan;
    std::string error;
    // A plan without resources has nothing to check and passes.
    EXPECT_TRUE(netplay_resources_verified(plan, &error));
    ModResolution::Resource r;
    r.package_id = "p.tex";
    r.feature_id = "hd";
    r.id = "pack";
    // Three bytes, each of value 1. The size can be verified only while these bytes are present.
    r.bytes = std::make_shared<const std::vector<uint8_t>>(3, 1);
    r.sha256 = std::string(64, 'a');
    plan.resources.push_back(r);
    EXPECT_TRUE(netplay_resources_verified(plan, &error)) << error;
    const std::string why = "p.tex/hd: netplay requires a verified size and SHA-256 for resource pack";
    // Leaves 63 characters, one short of a SHA-256 in hex.
    plan.resources[0].sha256.pop_back();
    EXPECT_FALSE(netplay_resources_verified(plan, &error));
    EXPECT_EQ(error, why);
    // Puts the full digest back, so the missing bytes alone cause the second refusal.
    plan.resources[0].sha256 = std::string(64, 'a');
    plan.resources[0].bytes.reset();
    // Both refusals have the same text, so the old one is cleared to show that the second call
    // writes it again.
    error.clear();
    EXPECT_FALSE(netplay_resources_verified(plan, &error));
    EXPECT_EQ(error, why);
}

}  // namespace
