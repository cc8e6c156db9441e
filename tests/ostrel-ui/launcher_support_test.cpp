// The launcher's small services: boot-timing switches (each case in a
// child, the decision being once per process), the assets folder, the
// command-line switches, the version text and the mod text-path registry.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_support.h"
#include "test_support.h"

namespace {

// Number of boot-timing lines a child prints with the variables given.
int timing_lines(const char* psx, const char* lng)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The switch is decided on the first mark and then kept for the life of the process, so each
    // case needs a fresh child; calling the marks in the test program itself would fix the answer
    // for the cases after it.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        // Both variables are cleared first, so a value inherited from the shell that runs the
        // tests cannot decide a case that means "not set".
        unsetenv("PSX_LAUNCHER_BOOT_TIMING");
        unsetenv("LNG_BOOT_TIMING");
        if (psx) setenv("PSX_LAUNCHER_BOOT_TIMING", psx, 1);
        if (lng) setenv("LNG_BOOT_TIMING", lng, 1);
        launcher_boot_timing_mark("oui:run_window:enter");
        // The decision stands for the process: switching afterwards changes nothing.
        setenv("PSX_LAUNCHER_BOOT_TIMING", psx && *psx && *psx != '0' ? "0" : "1", 1);
        launcher_boot_timing_mark("");
        // Leaving with _exit skips the exit handlers and the stdio buffers copied from the parent,
        // which would otherwise be run and flushed a second time.
        _exit(0);
    }
    // The parent has to drop its own write end: while it stays open, read below never reports end
    // of file and the loop would hang after the child is gone.
    close(fds[1]);
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    int lines = 0;
    for (size_t at = text.find("[boot-timing] +"); at != std::string::npos; at = text.find("[boot-timing] +", at + 1))
        ++lines;
    // Two lines mean that both marks were printed, and the second mark had an empty label, which
    // the output shows as "?".
    if (lines == 2) EXPECT_NE(text.find("  ?\n"), std::string::npos) << text;
    return lines;
}

TEST(LauncherSupport, BootTimingSwitches)
{
    struct Case {
        const char *psx, *lng;
        int lines;
    };
    // A non-empty first variable decides alone, so "0" with "1" gives no lines, while an empty one
    // leaves the choice to the second, so "" with "1" gives two. A value counts as off by its
    // first character: "05" prints nothing.
    const Case cases[] = {{nullptr, "0", 0},  {nullptr, "yes", 2}, {"0", "1", 0},       {"", "1", 2},
                          {"1", nullptr, 2},  {"05", nullptr, 0},  {nullptr, nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(timing_lines(c.psx, c.lng), c.lines) << (c.psx ? c.psx : "-") << " " << (c.lng ? c.lng : "-");
}

TEST(LauncherSupport, AssetsFolder)
{
    psx_test::TempDir t;
    const std::string with = t / "game", without = t / "bare";
    std::filesystem::create_directories(with + "/assets");
    std::filesystem::create_directories(without);
    // A regular file under the name "assets" makes sure that the resolver asks for a folder and
    // does not stop at the name being there.
    psx_test::write_text(without + "/assets", "a file, not a folder");
    char out[4096];
    struct Case {
        std::string in, want;
    };
    // Trailing slashes and backslashes are dropped before "/assets" is tried, so "game//" becomes
    // "game/assets". Without such a folder the trimmed input is the answer, even when it does not
    // exist, and "/" keeps its one character.
    const Case cases[] = {{with + "\\", with + "/assets"}, {with + "//", with + "/assets"}, {with, with + "/assets"},
                          {without + "/", without},       {"/", "/"},                      {t / "missing", t / "missing"}};
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_assets_dir_resolve(c.in.c_str(), out, sizeof out), c.want.size()) << c.in;
        EXPECT_EQ(std::string(out), c.want) << c.in;
    }
    EXPECT_EQ(launcher_assets_dir_resolve("", out, sizeof out), 0u);
    // With a capacity of 4 the path cannot fit; the result is length 0 and an empty string, not a
    // cut path that might name some other folder.
    EXPECT_EQ(launcher_assets_dir_resolve(with.c_str(), out, 4), 0u) << "a result that does not fit";
    EXPECT_EQ(out[0], 0);
    const std::string huge(5000, 'a');
    EXPECT_EQ(launcher_assets_dir_resolve(huge.c_str(), out, sizeof out), 0u);
}

TEST(LauncherSupport, CommandLineSwitches)
{
    struct Case {
        std::vector<const char*> args;
        int mode;
        std::vector<std::string> kept;
    };
    // Mode 1 comes from --launcher and mode 2 from either of the two skip switches, the last one
    // given winning. Recognised switches are taken out of argv, a bare "--" ends the search and
    // stays, and "--launcherx" is an ordinary argument because the whole word must match.
    const Case cases[] = {
        {{"prog", "a", "--launcher", "b", "--", "--no-launcher"}, 1, {"prog", "a", "b", "--", "--no-launcher"}},
        {{"prog", "--launcher", "--skip-launcher"}, 2, {"prog"}},
        {{"prog", "--no-launcher", "x", "--launcher"}, 1, {"prog", "x"}},
        {{"prog", "--launcherx"}, 0, {"prog", "--launcherx"}},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        // argv follows the C convention of a null after the last argument; the check after the
        // loop wants that null moved down to the new argc when switches are taken out.
        argv.push_back(nullptr);
        int argc = (int)c.args.size();
        EXPECT_EQ(ostrel_launcher_parse_cli_args(&argc, argv.data()), c.mode);
        ASSERT_EQ(argc, (int)c.kept.size());
        for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[(size_t)i], c.kept[(size_t)i]);
        EXPECT_EQ(argv[(size_t)argc], nullptr);
    }
    // A null inside the first argc entries makes the parser refuse the whole list: mode 0 comes
    // back although --launcher follows, and argc stays 3.
    char* with_null[] = {const_cast<char*>("prog"), nullptr, const_cast<char*>("--launcher")};
    int argc = 3;
    EXPECT_EQ(ostrel_launcher_parse_cli_args(&argc, with_null), 0);
    EXPECT_EQ(argc, 3) << "refused input is left as it was";
    EXPECT_EQ(ostrel_launcher_parse_cli_args(nullptr, with_null), 0);

    // The first argument is the parsed mode and the second a default: modes 1 and 2 decide
    // whatever the default says, and mode 0 hands the choice to it.
    EXPECT_TRUE(ostrel_launcher_cli_should_skip(2, 0));
    EXPECT_FALSE(ostrel_launcher_cli_should_skip(1, 1));
    EXPECT_TRUE(ostrel_launcher_cli_should_skip(0, 1));
    EXPECT_FALSE(ostrel_launcher_cli_should_skip(0, 0));
}

TEST(LauncherSupport, GameVersionIsCut)
{
    // The version is kept for the process, so the empty text can be seen only before the first
    // set; this check has to stay ahead of it.
    EXPECT_STREQ(ostrel_launcher_get_game_version(), "");
    const std::string long_text(200, 'v');
    EXPECT_EQ(std::string(ostrel_launcher_set_game_version(long_text.c_str())), long_text.substr(0, 127));
    EXPECT_EQ(strlen(ostrel_launcher_get_game_version()), 127u);
}

// Builds a record from zeroed memory, so unused pattern slots read as empty strings. The first
// slot gets the given text and the others "*.glsl"; the loop stops at the eight slots even for a
// larger count.
OstrelLauncherCModTextPathV1 info_of(int count, const char* first)
{
    OstrelLauncherCModTextPathV1 i;
    memset(&i, 0, sizeof i);
    snprintf(i.filter_description, sizeof i.filter_description, "Shader files");
    i.pattern_count = count;
    for (int k = 0; k < count && k < 8; ++k) snprintf(i.patterns[k], 64, "%s", k == 0 ? first : "*.glsl");
    return i;
}

TEST(LauncherSupport, ModTextPathRegistry)
{
    // The addresses of these two variables serve as the provider keys, which is why they must be
    // two distinct objects; their values play no part.
    int provider_a = 0, provider_b = 0;
    OstrelLauncherCModTextPathV1 got;
    OstrelLauncherCModTextPathV1 two = info_of(2, "*.slang");
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_a, "pkg", nullptr, "shader", &two), 1);
    ASSERT_EQ(ostrel_launcher_get_mod_text_path_v1(&provider_a, "pkg", "", "shader", &got), 1)
        << "a null feature is the empty feature";
    EXPECT_EQ(got.pattern_count, 2);
    EXPECT_STREQ(got.patterns[0], "*.slang");
    EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&provider_b, "pkg", "", "shader", &got), 0)
        << "entries belong to their provider";
    EXPECT_EQ(got.pattern_count, 0) << "zeroed when not found";

    OstrelLauncherCModTextPathV1 one = info_of(1, "*.fx");
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_a, "pkg", "", "shader", &one), 1);
    ASSERT_EQ(ostrel_launcher_get_mod_text_path_v1(&provider_a, "pkg", "", "shader", &got), 1);
    EXPECT_EQ(got.pattern_count, 1) << "re-registering replaces the patterns";
    EXPECT_STREQ(got.patterns[0], "*.fx");
    EXPECT_STREQ(got.patterns[1], "");

    OstrelLauncherCModTextPathV1 nine = info_of(8, "*.a");
    // The count is raised by hand after building with 8, so the record claims a ninth pattern that
    // its array of eight has no room for.
    nine.pattern_count = 9;
    OstrelLauncherCModTextPathV1 empty = info_of(2, "");
    OstrelLauncherCModTextPathV1 open_desc = info_of(1, "*.a");
    // Filling the whole array leaves the description without a terminating zero, which the
    // registry has to notice before it treats the field as a string.
    memset(open_desc.filter_description, 'x', sizeof open_desc.filter_description);
    // These ids sit on both sides of the length limit: 95 characters are accepted and 96 refused.
    const std::string id96(96, 'o'), id95(95, 'o');
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_a, "pkg", "", "o9", &nine), 0);
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_a, "pkg", "", "oe", &empty), 0);
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_a, "pkg", "", "od", &open_desc), 0);
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_a, "pkg", "", id96.c_str(), &one), 0);
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_a, "", "", "x", &one), 0);
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(nullptr, "pkg", "", "x", &one), 0);
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_a, "pkg", "", id95.c_str(), &one), 1);

    // 128 entries at most; removing one makes room again.
    for (int i = 0; i < 200; ++i)
        ostrel_launcher_register_mod_text_path_v1(&provider_b, "pkg", "f", ("o" + std::to_string(i)).c_str(), &one);
    // Provider a still holds "shader" and the 95-character id, so of 128 places 126 are left for
    // provider b: "o0" to "o125" get in and "o126" is the first turned away.
    EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&provider_b, "pkg", "f", "o125", &got), 1);
    EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&provider_b, "pkg", "f", "o126", &got), 0)
        << "two of provider a's entries fill the rest";
    // A null record removes the entry. Removing one that was not registered also returns 1, so
    // callers need not look first. The place freed here is what lets "late" in.
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_a, "pkg", "", "shader", nullptr), 1);
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_a, "pkg", "", "never-there", nullptr), 1);
    EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&provider_b, "pkg", "f", "late", &one), 1);
    ostrel_launcher_unregister_mod_text_paths(&provider_b);
    EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&provider_b, "pkg", "f", "o0", &got), 0);
    EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&provider_a, "pkg", "", id95.c_str(), &got), 1);
}

// ---- mod listing --------------------------------------------------------------

struct FakeMods {
    std::vector<OstrelLauncherCModFeature> features;
    std::vector<std::string> calls;
};

int fake_count(void* ctx) { return (int)static_cast<FakeMods*>(ctx)->features.size(); }
int fake_get(void* ctx, int i, OstrelLauncherCModFeature* out)
{
    // The caller must clear the record before each call, or fields from the feature read before
    // could leak into the next one. The sum is 0 when both flags and the first characters of both
    // ids are zero.
    EXPECT_EQ(out->enabled + out->hidden + out->id[0] + out->package_id[0], 0) << "a zeroed record each time";
    *out = static_cast<FakeMods*>(ctx)->features[(size_t)i];
    return 1;
}
int fake_set(void* ctx, const char* package, const char* option, const char* value)
{
    static_cast<FakeMods*>(ctx)->calls.push_back(std::string("package ") + package + " " + option + "=" + value);
    return 1;
}
int fake_feature_set(void* ctx, const char* package, const char* feature, const char* option, const char* value)
{
    static_cast<FakeMods*>(ctx)->calls.push_back(std::string("feature ") + package + "/" + feature + " " + option + "=" +
                                                 value);
    return 1;
}

OstrelLauncherCModFeature feature(const char* package, const char* id, int enabled, int hidden)
{
    OstrelLauncherCModFeature f;
    memset(&f, 0, sizeof f);
    snprintf(f.package_id, sizeof f.package_id, "%s", package);
    snprintf(f.id, sizeof f.id, "%s", id);
    f.enabled = enabled;
    f.hidden = hidden;
    return f;
}

TEST(LauncherSupport, ModListing)
{
    FakeMods fake;
    // "pack" mixes a shown, a hidden but enabled and a hidden disabled feature, one belongs to the
    // runtime settings package, and "ghost" has a single hidden one, so the counts below tell the
    // rules apart.
    fake.features = {feature("pack", "shown", 0, 0), feature("pack", "secret", 1, 1), feature("pack", "off", 0, 1),
                     feature("psx.runtime.settings", "speed", 1, 0), feature("ghost", "only", 0, 1)};
    OstrelLauncherCModProvider mods{};
    mods.ctx = &fake;
    mods.feature_count = fake_count;
    mods.feature_get = fake_get;
    // A hidden but enabled feature is listed while hidden ones are not hidden away.
    EXPECT_TRUE(launcher_mod_feature_listed(&mods, &fake.features[1]));
    EXPECT_FALSE(launcher_mod_feature_listed(&mods, &fake.features[2]));
    EXPECT_FALSE(launcher_mod_feature_listed(&mods, &fake.features[3])) << "runtime settings live elsewhere";
    // The two are "shown" and "secret": "off" and "only" are hidden and disabled, and "speed"
    // belongs to the runtime settings.
    EXPECT_EQ(launcher_mod_listed_feature_count(&mods), 2);
    EXPECT_TRUE(launcher_mod_package_listed(&mods, "ghost"));
    mods.hide_hidden_features = 1;
    EXPECT_TRUE(launcher_mod_feature_concealed(&mods, &fake.features[1]));
    EXPECT_FALSE(launcher_mod_feature_listed(&mods, &fake.features[1]));
    EXPECT_EQ(launcher_mod_listed_feature_count(&mods), 1);
    EXPECT_TRUE(launcher_mod_package_listed(&mods, "pack")) << "one feature still shows";
    EXPECT_FALSE(launcher_mod_package_listed(&mods, "ghost")) << "every feature concealed";
    EXPECT_TRUE(launcher_mod_package_listed(&mods, "empty")) << "a package without features";
    EXPECT_TRUE(launcher_mod_package_listed(&mods, nullptr));
    // Without the getter the features cannot be examined, so the package stays listed and the
    // feature count falls to 0.
    mods.feature_get = nullptr;
    EXPECT_TRUE(launcher_mod_package_listed(&mods, "ghost"));
    EXPECT_EQ(launcher_mod_listed_feature_count(&mods), 0);
    EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
}

TEST(LauncherSupport, ModTextValues)
{
    FakeMods fake;
    OstrelLauncherCModProvider mods{};
    mods.ctx = &fake;
    EXPECT_EQ(launcher_mod_text_path_set(&mods, "pkg", "feat", "shader", "/a.glsl"), 0) << "no slot";
    mods.set_option = fake_set;
    mods.feature_set_option = fake_feature_set;
    EXPECT_EQ(launcher_mod_text_path_set(&mods, "pkg", "feat", "shader", "/a.glsl"), 1);
    EXPECT_EQ(launcher_mod_text_path_set(&mods, "pkg", "", "shader", "/b.glsl"), 1);
    EXPECT_EQ(launcher_mod_text_path_set(&mods, "pkg", nullptr, "shader", "/c.glsl"), 1);
    // A value of 128 characters is refused outright instead of being passed on shortened, since a
    // cut path would name another file.
    EXPECT_EQ(launcher_mod_text_path_set(&mods, "pkg", "", "shader", std::string(128, 'v').c_str()), 0);
    EXPECT_EQ(launcher_mod_text_path_set(&mods, "pkg", "", nullptr, "v"), 0);
    EXPECT_EQ(launcher_mod_text_path_set(nullptr, "pkg", "", "o", "v"), 0);
    // A feature name selects the feature slot, and an empty or null one the package slot. Three
    // entries also prove that the refused calls did not reach the provider.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"feature pkg/feat shader=/a.glsl", "package pkg shader=/b.glsl",
                                                    "package pkg shader=/c.glsl"}));
}

}  // namespace
