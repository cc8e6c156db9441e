// The game description's hide_hidden_mod_features reaches the launcher's
// mod table: with it a feature its package marks hidden is concealed,
// without it the feature is shown.
#include <gtest/gtest.h>

#include <string>

#include "launcher_support.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "startup/game_config_startup.h"
#include "startup/launcher_mod_provider.h"
#include "startup/start_values.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(GameConfigMods, HiddenFeaturesAreConcealedOnlyWhenTheTitleAsks)
{
    struct Case {
        const char* runtime;
        int concealed;
    };
    // The true case runs first and last, so the second description has to switch off what the
    // first left on, and the fourth has to switch it on again.
    for (const Case c : {Case{"hide_hidden_mod_features = true\n", 1}, Case{"hide_hidden_mod_features = false\n", 0},
                         Case{"", 0}, Case{"hide_hidden_mod_features = true\n", 1}}) {
        SCOPED_TRACE(c.runtime);
        psx_test::TempDir dir;
        // [runtime] is the last table, so the case's line falls into it; an empty one leaves the
        // key out.
        psx_test::write_text(dir.path() / "game.toml",
                             std::string("[game]\nname = \"Hide\"\nexe = \"T.EXE\"\nload_address = \"80010000\"\n"
                                         "entry_pc = \"80010000\"\ntext_size = \"1000\"\n"
                                         "stack_base = \"801FFFF0\"\n[durureiler]\nseeds = \"seeds.txt\"\n"
                                         "[runtime]\n") +
                                 c.runtime);
        const fs::path pkg = dir.path() / "mods" / "installed" / "test.secret" / "1.0.0";
        fs::create_directories(pkg);
        psx_test::write_text(pkg / "manifest.toml",
                             "format_version = 15\nid = \"test.secret\"\nversion = \"1.0.0\"\nname = \"Secret\"\n"
                             "\n[[target]]\ngame_id = \"*\"\n"
                             "\n[[feature]]\nid = \"secret\"\nname = \"Secret\"\nhidden = true\n");
        const std::string cfg = (dir.path() / "game.toml").string();
        StartValues v;
        testing::internal::CaptureStdout();
        const int rc = game_config_startup((dir.path() / "tarnwheel").c_str(), &cfg, v);
        testing::internal::GetCapturedStdout();
        // -1 is the result for going on with the start; the mod runtime is initialised only after
        // the description was read.
        ASSERT_EQ(rc, -1);
        std::string error;
        ASSERT_TRUE(TarnwheelV4::mod_runtime_initialize(dir.path() / "mods", "SLUS_000.01", 0x80010000u, {}, &error))
            << error;
        // The provider is a table of functions whose first argument is a context, null in the
        // direct calls here.
        const OstrelLauncherCModProvider* p = mod_runtime_launcher_provider();
        ASSERT_EQ(p->feature_count(nullptr), 1);
        OstrelLauncherCModFeature f;
        ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
        // The feature is still counted and still reports hidden in every case; only the
        // concealment question depends on the description.
        EXPECT_EQ(f.hidden, 1);
        EXPECT_EQ(launcher_mod_feature_concealed(p, &f) ? 1 : 0, c.concealed);
        // The package has this one feature, so concealing it takes the package off the list as
        // well: the two answers are opposite.
        EXPECT_EQ(launcher_mod_package_listed(p, "test.secret") ? 1 : 0, 1 - c.concealed);
    }
}

}  // namespace
