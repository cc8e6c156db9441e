// The mod netplay profile: what is registered, what it answers and the
// session values derived from it. The content identity's bytes are checked
// against Python's hashlib (identities.py).
#include <gtest/gtest.h>

#include <string>

#include "netplay/mod_netplay_profile.h"

namespace {

// The registered profile and the values derived from it are process-wide, so each test starts and
// ends with a reset. Without it, a profile left by one test would make the next test's
// registration fail, because the first one registered is kept.
class ModProfile : public ::testing::Test {
protected:
    void SetUp() override { psx_mod_netplay_reset_for_test(); }
    void TearDown() override { psx_mod_netplay_reset_for_test(); }
};

// Value initialisation zeroes the fields not set here, so the optional strings are null and the
// masks and counts are 0. The "plain" row registers this profile unedited, which means a refused
// row is refused because of its edit.
TarnModNetplayProfile base()
{
    TarnModNetplayProfile p{};
    p.plugin_id = "plug";
    p.compatibility_id = "compat-1";
    p.rollback_supported = 1;
    p.savestates_supported = 1;
    return p;
}

// 32-bit FNV-1a: XOR in the byte, then multiply, with unsigned wrap-around. Computing it here
// gives the session number tests an expected value independent of the code under test. Reading the
// bytes as unsigned char keeps values above 127 from being sign-extended into the upper bits.
uint32_t fnv(const std::string& s)
{
    uint32_t h = 0x811C9DC5u;
    for (unsigned char c : s)
        h = (h ^ c) * 0x01000193u;
    return h;
}

TEST_F(ModProfile, ValidationTable)
{
    // The two lists differ only in their package. "other" is paired with a profile that has no
    // settings pair, "settings" with one whose settings package has that same name, so the two
    // rows reach different rules.
    static const TarnModNetplayContentFeature feats[1] = {{"other", "f"}};
    static const TarnModNetplayContentFeature own[1] = {{"settings", "f"}};
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; what they need
        // from outside has static storage.
        void (*edit)(TarnModNetplayProfile&);
        int ok;
    } const cases[] = {
        {"plain", [](TarnModNetplayProfile&) {}, 1},
        {"empty compatibility id", [](TarnModNetplayProfile& p) { p.compatibility_id = ""; }, 0},
        {"64-character compatibility id",
         [](TarnModNetplayProfile& p) {
             // Static, because the profile stores only the pointer from c_str() and registration
             // reads it after the lambda has returned. With the 63-character row below, this pins
             // the length limit from both sides.
             static const std::string id(64, 'c');
             p.compatibility_id = id.c_str();
         },
         0},
        {"63-character compatibility id",
         [](TarnModNetplayProfile& p) {
             static const std::string id(63, 'c');
             p.compatibility_id = id.c_str();
         },
         1},
        {"aspect mask 8", [](TarnModNetplayProfile& p) { p.fixed_aspect_mask = 8; }, 0},
        {"empty widescreen plug-in", [](TarnModNetplayProfile& p) { p.widescreen_plugin_id = ""; }, 0},
        {"half a settings pair", [](TarnModNetplayProfile& p) { p.settings_package_id = "s"; }, 0},
        {"renderer option without widescreen",
         [](TarnModNetplayProfile& p) {
             // The settings pair is complete here, so the missing widescreen plug-in is the only
             // difference from the accepted row that follows.
             p.settings_package_id = "s";
             p.settings_feature_id = "f";
             p.renderer_option_id = "r";
             p.renderer_option_value = "v";
         },
         0},
        {"renderer option with widescreen",
         [](TarnModNetplayProfile& p) {
             p.settings_package_id = "s";
             p.settings_feature_id = "f";
             p.renderer_option_id = "r";
             p.renderer_option_value = "v";
             p.widescreen_plugin_id = "ws";
         },
         1},
        {"loading with a settings pair",
         [](TarnModNetplayProfile& p) {
             // Both groups are complete by themselves, and the next row shows loading alone is
             // accepted, so it is the combination that is refused.
             p.settings_package_id = "s";
             p.settings_feature_id = "f";
             p.loading_package_id = "l";
             p.loading_feature_id = "lf";
             p.loading_plugin_id = "lp";
         },
         0},
        {"loading alone",
         [](TarnModNetplayProfile& p) {
             p.loading_package_id = "l";
             p.loading_feature_id = "lf";
             p.loading_plugin_id = "lp";
         },
         1},
        {"content features without settings",
         [](TarnModNetplayProfile& p) {
             p.content_features = feats;
             p.content_feature_count = 1;
         },
         0},
        {"content features of the settings package",
         [](TarnModNetplayProfile& p) {
             p.settings_package_id = "settings";
             p.settings_feature_id = "f";
             p.content_features = own;
             p.content_feature_count = 1;
         },
         0},
        {"a count without features", [](TarnModNetplayProfile& p) { p.content_feature_count = 1; }, 0},
    };
    for (const Case& c : cases) {
        // Makes each row a first registration. Otherwise the profile accepted in an earlier row
        // would still be held when the next one is tried.
        psx_mod_netplay_reset_for_test();
        // Registration keeps the address, not a copy, so the object has to outlive the loop body;
        // TearDown clears the registration only after the test has returned.
        static TarnModNetplayProfile p;
        p = base();
        c.edit(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), c.ok) << c.what;
    }
}

TEST_F(ModProfile, RegistrationKeepsTheFirst)
{
    // Both hold the same values, so refusing b while accepting a for a second time shows that the
    // address decides, not the content.
    static TarnModNetplayProfile a = base(), b = base();
    EXPECT_EQ(psx_mod_register_netplay_profile(&a), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&b), 0);
    EXPECT_EQ(psx_mod_register_netplay_profile(&a), 1);
    EXPECT_EQ(psx_mod_netplay_profile(), &a);
    EXPECT_STREQ(psx_mod_netplay_version("vanilla"), "compat-1");
}

TEST_F(ModProfile, AnswersWithoutAProfile)
{
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(7), 7u);
    EXPECT_STREQ(psx_mod_netplay_version("vanilla"), "vanilla");
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_content_feature("p", "f"), 0);
    // Room for 64 hex digits and the terminator.
    char out[65];
    const std::string upper(64, 'A');
    // Upper-case digits are accepted and come back in lower case, so the same digest gives the
    // same text however it was written.
    ASSERT_EQ(psx_mod_netplay_content_identity(upper.c_str(), out), 1);
    EXPECT_EQ(std::string(out), std::string(64, 'a'));
    EXPECT_EQ(psx_mod_netplay_content_identity(std::string(63, 'a').c_str(), out), 0);
    // A null prior identity is accepted and gives an empty result, unlike the 63-digit one above,
    // which is refused.
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
    EXPECT_STREQ(out, "");
    auto provider = [](const TarnModNetplayHostStartup*, PSXHostProfileCatalog*) { return 1; };
    EXPECT_EQ(psx_mod_register_vanilla_host_profiles(nullptr), 0);
    EXPECT_EQ(psx_mod_register_vanilla_host_profiles(provider), 1);
    EXPECT_EQ(psx_mod_netplay_host_profiles(), provider);
}

TEST_F(ModProfile, SessionValuesAndPolicies)
{
    static TarnModNetplayProfile p = base();
    // Bits 1 and 2 are set, which allows aspects 1 and 2. That is why 1 is the starting aspect and
    // setting 0 is refused below.
    p.fixed_aspect_mask = 6;
    p.requires_retained_texture_banks = 1;
    p.savestates_supported = 0;
    p.rollback_supported = 0;
    p.settings_package_id = "s";
    p.settings_feature_id = "f";
    p.host_profiles = nullptr;
    auto provider = [](const TarnModNetplayHostStartup*, PSXHostProfileCatalog*) { return 1; };
    // Registered first, so that the null answer below can only mean the profile's own catalog
    // takes precedence.
    ASSERT_EQ(psx_mod_register_vanilla_host_profiles(provider), 1);
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_host_profiles(), nullptr) << "the profile's own (null) catalog, not the vanilla one";
    EXPECT_EQ(psx_mod_netplay_aspect(), 1) << "the lowest aspect of mask 6";
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1) << "not active: whatever the profile says";
    // The savestate answer depends on this switch: the same profile answers 1 before it and 0
    // after.
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    // The aspect set above, 2, goes through one more FNV-1a round after the compatibility id, and
    // the result is XORed with the session number 7.
    EXPECT_EQ(psx_mod_netplay_session_id(7), 7u ^ ((fnv("compat-1") ^ 2u) * 0x01000193u));

    const std::string upper = "ABCDEF" + std::string(58, '0');
    EXPECT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 1);
    // The length is right at 63 + 1 = 64, so the refusal comes from the "g", which is no hex
    // digit.
    EXPECT_EQ(psx_mod_netplay_set_options_identity((std::string(63, '0') + "g").c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
}

TEST_F(ModProfile, SessionNumberWithoutAspectOrLoading)
{
    static TarnModNetplayProfile p = base();
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // With no aspect mask there is no extra hash round, so this is the plain hash of the id XORed
    // with 7.
    EXPECT_EQ(psx_mod_netplay_session_id(7), 7u ^ fnv("compat-1"));
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0)
        << "no settings feature and no loading plug-in to carry options";
}

}  // namespace
