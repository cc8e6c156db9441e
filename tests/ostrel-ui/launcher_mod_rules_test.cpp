// The rules the mods screens share, over a fake provider table: list
// order, search, which features are listed, the versioned feature switch,
// and "Disable all" rolling back when the provider refuses midway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_i18n.h"
#include "launcher_mod_features.h"
#include "launcher_model.h"
#include "launcher_model_prep.h"

namespace {

// Builds a feature with all else zero: visible, channel 0, empty description. Without a name the
// id serves as one, so a test on sorting or searching by name should pass it.
OstrelLauncherCModFeature feature(const char* package, const char* id, const char* group = "General",
                                  const char* name = nullptr, int enabled = 0)
{
    OstrelLauncherCModFeature f;
    memset(&f, 0, sizeof f);
    snprintf(f.package_id, sizeof f.package_id, "%s", package);
    snprintf(f.id, sizeof f.id, "%s", id);
    snprintf(f.group, sizeof f.group, "%s", group);
    snprintf(f.name, sizeof f.name, "%s", name ? name : id);
    f.enabled = enabled;
    return f;
}

// Records the switch calls in order and can refuse one. refuse_at counts from 0, so 2 refuses the
// third switch-off, and -1 never matches. offs runs on through the whole test; clearing calls does
// not reset it.
struct Fake {
    std::vector<OstrelLauncherCModFeature> features;
    std::vector<std::string> calls;
    int refuse_at = -1;  // the n-th switch-off call fails
    int offs = 0;
};
Fake* g;

int count(void*) { return (int)g->features.size(); }
int get(void*, int i, OstrelLauncherCModFeature* out)
{
    if (i < 0 || i >= (int)g->features.size()) return 0;
    *out = g->features[(size_t)i];
    return 1;
}
// The call is logged before it may be refused, so a refused one is in the log too, while the
// feature keeps its state. Only switch-offs are counted, which means that the switch-ons of a
// rollback never fail here.
int enable(void*, const char* pkg, const char* id, int on)
{
    g->calls.push_back(std::string(on ? "on " : "off ") + pkg + "/" + id);
    if (!on && g->offs++ == g->refuse_at) return 0;
    for (auto& f : g->features)
        if (strcmp(f.package_id, pkg) == 0 && strcmp(f.id, id) == 0) f.enabled = on;
    return 1;
}
const char* error(void*) { return "state file is read-only"; }

// Gives each test a model over an open table: a present disc with verdict 1. A test then takes
// away one condition to see what is refused.
class ModRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the model is initialised, because the table's callbacks go through g and
        // would otherwise find a null or a stale Fake.
        g = &fake;
        memset(&table, 0, sizeof table);
        table.feature_count = count;
        table.feature_get = get;
        table.feature_enable = enable;
        table.feature_enable_version = OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION;
        table.last_error = error;
        OstrelLauncherCGameInfo info{};
        info.platform = "PLAYSTATION";
        info.mods = &table;
        launcher_model_init(m.get(), nullptr, &info, "");
        ASSERT_EQ(m->mods, &table);
        // The PSX profile opens the mods only over a verified disc.
        EXPECT_FALSE(launcher_model_can_open_mods(m.get()));
        m->rom_present = 1;
        snprintf(m->rom_full, sizeof m->rom_full, "%s", "/games/disc.cue");
        m->verify.verdict = 1;
        ASSERT_TRUE(launcher_model_can_open_mods(m.get()));
    }
    Fake fake;
    OstrelLauncherCModProvider table;
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
};

TEST_F(ModRules, ListOrder)
{
    // Each pair settles one rule. Advanced comes after Display though the alphabet says otherwise,
    // and debug-server ends its group though "A debug" would sort first. The two features called
    // Same share an id as well, so the package decides, and q/b is entered first so that a stable
    // sort alone could not give the wanted order.
    std::vector<OstrelLauncherCModFeature> v = {
        feature("p", "z", "Advanced", "Aardvark"), feature("p", "debug-server", "Display", "A debug"),
        feature("q", "b", "Display", "Same"),     feature("p", "b", "Display", "Same"),
        feature("p", "c", "Audio", "Zebra"),      feature("p", "a", "Display", "Alpha"),
    };
    std::stable_sort(v.begin(), v.end(), mod_feature_less);
    std::vector<std::string> got;
    for (const auto& f : v) got.push_back(std::string(f.package_id) + "/" + f.id);
    const std::vector<std::string> want = {"p/c", "p/a", "p/b", "q/b", "p/debug-server", "p/z"};
    EXPECT_EQ(got, want);
}

TEST_F(ModRules, SearchIgnoresCaseAndFindsChannelTags)
{
    // The channel tags are matched by their displayed words, so the language must be fixed for
    // "exper" and "DEVEL" to be found.
    launcher_i18n_set_language("en");
    OstrelLauncherCModFeature f = feature("psx.wide", "wide", "Display", "Wide");
    snprintf(f.description, sizeof f.description, "%s", "stretches the hud");
    struct Case {
        const char* search;
        int channel;
        bool match;
    } cases[] = {
        {"HUD", 0, true}, {"", 0, true}, {"psx.WIDE", 0, true}, {"exper", 0, false}, {"exper", 1, true},
        {"DEVEL", 2, true}, {"zzz", 1, false},
    };
    // The same feature is searched with only the channel changing: "exper" misses on channel 0 and
    // hits on channel 1, so the hit comes from the tag and not from the feature's own text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        f.channel = c.channel;
        EXPECT_EQ(mod_feature_text_matches(c.search, f), c.match);
    }
    OstrelLauncherCModPackage p;
    memset(&p, 0, sizeof p);
    snprintf(p.name, sizeof p.name, "%s", "Wide View");
    snprintf(p.author, sizeof p.author, "%s", "Ana");
    // The search is one phrase within one field. It is not split into words, and the name and
    // author are not joined, or "Wide View" followed by "Ana" would match.
    EXPECT_TRUE(mod_text_matches("view ana", p) == false);
    EXPECT_TRUE(mod_text_matches("VIEW", p));
    EXPECT_TRUE(mod_text_matches("ana", p));
}

TEST_F(ModRules, WhichFeaturesAreListed)
{
    // The indexes matter, as the checks below go by position. The two osd features differ only in
    // whether their package also has an inputs feature, which is what decides if they are listed.
    fake.features = {feature("psx.runtime.settings", "general"), feature("psx.feature.rewind", "rewind"),
                     feature("pad", "inputs"), feature("pad", "osd"), feature("solo", "osd"),
                     feature("p", "secret")};
    fake.features[5].hidden = 1;
    // Takes the feature by index at each call, so it sees the hidden and enabled flags changed
    // between the checks.
    const auto listed = [&](size_t i) { return mod_feature_view_listed(&table, &fake.features[i]); };
    EXPECT_FALSE(listed(0)) << "the runtime's settings";
    EXPECT_FALSE(listed(1)) << "settings-backed";
    EXPECT_TRUE(listed(2));
    EXPECT_FALSE(listed(3)) << "switched from the inputs feature";
    EXPECT_TRUE(listed(4)) << "no inputs sibling";
    EXPECT_FALSE(listed(5)) << "hidden and off";
    fake.features[5].enabled = 1;
    EXPECT_TRUE(listed(5)) << "hidden but on";
    // Hidden features that are on stay listed by default, so that they can still be switched off;
    // this flag drops them regardless.
    table.hide_hidden_features = 1;
    EXPECT_FALSE(listed(5)) << "the provider hides hidden features";
    EXPECT_STREQ(launcher_settings_group("psx.enhancement.pgxp"), "Display");
    EXPECT_EQ(launcher_settings_group("psx.wide"), nullptr);
}

TEST_F(ModRules, FeatureSwitchNeedsTheVersionedSlot)
{
    fake.features = {feature("p", "a")};
    EXPECT_EQ(launcher_mod_enable_feature(m.get(), fake.features[0], true), 1);
    EXPECT_EQ(fake.features[0].enabled, 1);
    // Another verdict closes the switch even though the model was initialised with an open table,
    // so the disc is judged at each call.
    m->verify.verdict = 2;
    EXPECT_EQ(launcher_mod_enable_feature(m.get(), fake.features[0], false), 0) << "a refused disc";
    m->verify.verdict = 1;
    // feature_enable itself is still filled in. The version decides whether the slot may be
    // called, not the pointer.
    table.feature_enable_version = 0;
    EXPECT_EQ(launcher_mod_enable_feature(m.get(), fake.features[0], false), 0) << "an older table";
    EXPECT_FALSE(disable_all_mod_features(m.get()));
    EXPECT_EQ(fake.features[0].enabled, 1);
    // Only the first switch reached the provider; the refused ones were stopped before the call.
    EXPECT_EQ(fake.calls.size(), 1u);
}

TEST_F(ModRules, DisableAllRollsBackOnARefusal)
{
    fake.features = {feature("p", "a", "G", "a", 1), feature("psx.feature.rewind", "rewind", "G", "r", 1),
                     feature("p", "b", "G", "b", 1), feature("p", "off"), feature("p", "c", "G", "c", 1)};
    // The settings-backed rewind and the feature that is already off are passed over, so the
    // switch-offs are a (0), b (1) and c (2). When c is refused, the two that went through are
    // switched back on in reverse order.
    fake.refuse_at = 2;  // the third switch-off: p/c
    EXPECT_FALSE(disable_all_mod_features(m.get()));
    const std::vector<std::string> want = {"off p/a", "off p/b", "off p/c", "on p/b", "on p/a"};
    EXPECT_EQ(fake.calls, want);
    EXPECT_STREQ(m->mod_status, "state file is read-only");
    // p/c is on because its refused call changed nothing, a and b because they were rolled back.
    for (const auto& f : fake.features)
        if (strcmp(f.id, "off") != 0) EXPECT_EQ(f.enabled, 1) << f.id;

    fake.calls.clear();
    // offs is already 3 by now, but no count equals -1, so this pass meets no refusal.
    fake.refuse_at = -1;
    EXPECT_TRUE(disable_all_mod_features(m.get()));
    EXPECT_STREQ(m->mod_status, "All mod features disabled. Changes apply on PLAY.");
    EXPECT_EQ(fake.features[1].enabled, 1) << "settings-backed features stay";
    EXPECT_EQ(fake.features[0].enabled + fake.features[2].enabled + fake.features[4].enabled, 0);
}

// Stands in the import slot so that a request which slips past the checks fails the test and does
// not go unnoticed.
int never_import(void*, const char*, const char*, const char*, const char*, const char*,
                 OstrelLauncherCPrepareProgressFn, void*, char*, size_t)
{
    ADD_FAILURE() << "no import was to start";
    return 0;
}

TEST_F(ModRules, ResourceImportRefusesBadRequests)
{
    table.feature_resource_import = never_import;
    // Named so that it outlives the table below, which keeps only its c_str() pointer. The source
    // in that row is a normal one, so the 96-character id alone causes the refusal.
    const std::string long_id(96, 'p');
    struct Case {
        const char *package, *feature, *resource, *source, *status;
    } cases[] = {
        {long_id.c_str(), "f", "r", "/a.zip", "The selected resource path is too long or invalid."},
        {"p", "f", "", "/a.zip", "The selected resource path is too long or invalid."},
        {"p", "f", "r", "", "The selected resource path is too long or invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        // Every row expects the same sentence, so one left over from the row before would hide a
        // missing message.
        m->mod_status[0] = 0;
        launcher_model_import_mod_resource(m.get(), c.package, c.feature, c.resource, c.source);
        EXPECT_STREQ(m->mod_status, c.status);
        EXPECT_FALSE(m->setup_preparing);
    }
    // The request itself is now well formed. Only the missing image can stop it, and it gets a
    // different message.
    m->rom_full[0] = 0;
    m->rom_present = 0;
    launcher_model_import_mod_resource(m.get(), "p", "f", "r", "/a.zip");
    EXPECT_STREQ(m->mod_status, "Select your game image before importing content.");
    EXPECT_FALSE(m->setup_preparing);
}

}  // namespace
