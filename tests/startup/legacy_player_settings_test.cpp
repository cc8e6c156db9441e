// The one-time migration of legacy package selections: mapping cases, the
// player's own values winning, the PGXP baseline and failures that leave
// settings.toml as it was. Results are read back by Python's tomllib.
#include <gtest/gtest.h>

#include <filesystem>

#include "startup/legacy_player_settings.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// The source is installed as a plain function with no context argument, so its answer, its call
// count and its planned failure live in these globals. SetUp resets them, or one test's selections
// would reach the next.
LegacySelections s_selections;
int s_calls = 0;
std::string s_fail;

// Counts the call before anything else, so failed calls count too. A non-empty s_fail becomes the
// error and leaves out untouched.
bool fake_source(const fs::path&, LegacySelections& out, std::string& error)
{
    ++s_calls;
    if (!s_fail.empty()) {
        error = s_fail;
        return false;
    }
    out = s_selections;
    return true;
}

// has_enabled is set for false as well, so feature(false, {}) states an explicit off and not a
// missing choice.
LegacyFeatureSelection feature(bool enabled, std::map<std::string, std::string> values)
{
    LegacyFeatureSelection f;
    f.enabled = enabled;
    f.has_enabled = true;
    f.values = std::move(values);
    return f;
}

// Runs the migration on a settings.toml in a temporary folder, with fake_source supplying the
// legacy selections. A test fills them through select(), calls run(), then checks either the
// parsed content or the exact text.
class Legacy : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_selections.clear();
        s_calls = 0;
        s_fail.clear();
        set_legacy_selection_source(fake_source);
        settings_ = dir_.path() / "settings.toml";
    }
    // Takes the fake out again so that later tests in the same program don't get it.
    void TearDown() override { set_legacy_selection_source(nullptr); }

    void select(const std::string& package, const std::string& feat, LegacyFeatureSelection f)
    {
        // Both lookups create what is missing, so a test can name a package and feature directly.
        // Selecting the same pair twice keeps the later selection.
        s_selections[package].features[feat] = std::move(f);
    }
    bool run(const fs::path& title = {})
    {
        // Some tests run twice; clearing first keeps an earlier message from being taken for the
        // new one.
        error_.clear();
        return preserve_legacy_player_settings(settings_, &error_, title);
    }
    // tomllib's view of settings.toml compared with a Python literal.
    void expect_settings(const std::string& python_literal)
    {
        // Compares whole documents: an extra or missing key fails, while key order and layout
        // don't matter. Python counts 1 and 1.0 as equal, so this doesn't tell an integer from a
        // float. On a difference the parsed file is printed for the failure message.
        const auto r = psx_test::run(
            {PSX_PYTHON, "-c",
             "import sys, tomllib\nd = tomllib.load(open(sys.argv[1], 'rb'))\nw = eval(sys.argv[2])\n"
             "print('same' if d == w else repr(d))\n",
             settings_.string(), python_literal});
        EXPECT_EQ(r.output, "same\n");
    }
    // The exact text, for tests where a failed or skipped run must leave the file unchanged; a
    // parsed comparison would miss a rewrite with the same values.
    std::string text() const
    {
        const auto b = psx_test::read_file(settings_);
        return std::string(b.begin(), b.end());
    }

    psx_test::TempDir dir_;
    fs::path settings_;
    std::string error_;
};

TEST_F(Legacy, PlayersOwnValueWinsAndMarkerIsSet)
{
    psx_test::write_text(settings_, "settings_format = 2\n[video]\ninternal_resolution = \"2x\"\n");
    // The legacy choice is 8x and the file already says 2x; 2x stays, and the marker is still
    // added.
    select("psx.enhancement.internal-resolution", "internal-resolution", feature(true, {{"resolution", "8x"}}));
    ASSERT_TRUE(run()) << error_;
    expect_settings("{'settings_format': 2, 'legacy_builtin_settings_migrated': True,"
                    " 'video': {'internal_resolution': '2x'}}");
}

TEST_F(Legacy, MappingTable)
{
    // Enabled state and values sit on the package itself with no feature entry, unlike what
    // select() builds. The strength of 75 is a percentage and ends up as 0.75.
    LegacyModSelection crt;  // a package selection standing for its feature
    crt.enabled = true;
    crt.values = {{"screen_model", "trinitron"}, {"scanline_strength", "75"}};
    s_selections["psx.enhancement.crt-filter"] = crt;
    // Switched off is still migrated: it writes 1x, no dynamic resolution and a supersample of
    // 1.0.
    select("psx.enhancement.internal-resolution", "internal-resolution", feature(false, {}));
    // The bloom switch and its strength merge into one number, so on with 40 becomes 0.4. Choosing
    // fxaa sets the mode and writes antialiasing as False.
    select("psx.enhancement.post-processing", "post-processing",
           feature(true, {{"bloom", "on"}, {"bloom_strength", "40"}, {"antialiasing", "fxaa"}}));
    // Native dithering is stored as 'on', while xbr keeps its name.
    select("psx.enhancement.image-filtering", "image-filtering",
           feature(true, {{"smoothing", "sharp"}, {"dithering", "native"}, {"texture_filtering", "xbr"}}));
    // The buffer of 100 becomes the depth, and an interval of 15 is written with it although the
    // selection doesn't mention one.
    select("psx.feature.rewind", "rewind", feature(true, {{"buffer", "100"}}));
    // Enhanced audio switched off leaves no trace: the expected document has no audio table.
    select("psx.enhancement.enhanced-audio", "enhanced-audio", feature(false, {}));
    ASSERT_TRUE(run()) << error_;
    expect_settings("{'legacy_builtin_settings_migrated': True,"
                    " 'video': {'crt_filter': 'trinitron', 'scanline_strength': 0.75,"
                    "  'internal_resolution': '1x', 'dynamic_resolution': False, 'supersample': 1.0,"
                    "  'bloom': 0.4, 'antialiasing_mode': 'fxaa', 'antialiasing': False, 'dithering': 'on',"
                    "  'texture_filtering': 'xbr', 'rewind': True, 'rewind_depth': 100, 'rewind_interval': 15}}");
}

TEST_F(Legacy, OutOfRangeStrengthsWriteNothing)
{
    // 7x isn't a plain number and 250 is above 100 percent. Both are dropped without an error, and
    // bloom isn't written even though its switch is on. The run still succeeds and sets the
    // marker.
    select("psx.enhancement.crt-filter", "crt-filter", feature(true, {{"scanline_strength", "7x"}}));
    select("psx.enhancement.post-processing", "post-processing", feature(true, {{"bloom", "on"}, {"bloom_strength", "250"}}));
    ASSERT_TRUE(run()) << error_;
    expect_settings("{'legacy_builtin_settings_migrated': True}");
}

TEST_F(Legacy, VideoThatIsNotATableBlocksVideoOnly)
{
    // With video being a number there is no table to put the resolution in, so that selection is
    // dropped and the 3 stays. Audio is migrated as usual.
    psx_test::write_text(settings_, "video = 3\n");
    select("psx.enhancement.enhanced-audio", "enhanced-audio", feature(true, {}));
    select("psx.enhancement.internal-resolution", "internal-resolution", feature(true, {{"resolution", "8x"}}));
    ASSERT_TRUE(run()) << error_;
    expect_settings("{'video': 3, 'legacy_builtin_settings_migrated': True, 'audio': {'spu_hq': True}}");
}

TEST_F(Legacy, PgxpBaselineMustHaveAllFour)
{
    const std::string before = "settings_format = 2\n[audio]\nvolume = 5\n";
    psx_test::write_text(settings_, before);
    select("psx.enhancement.pgxp", "pgxp", feature(false, {}));
    const fs::path game = dir_.path() / "game.toml";
    // Three of the four preferences: pgxp_culling is missing, so the whole run fails and none of
    // the three is written.
    psx_test::write_text(game, "[legacy_player_settings.pgxp_disabled_baseline]\ngeometry_correction = true\n"
                               "perspective_texturing = false\npgxp_cpu_mode = true\n");
    EXPECT_FALSE(run(game));
    EXPECT_EQ(error_, "PGXP disabled baseline requires all four boolean preferences");
    EXPECT_EQ(text(), before);
    psx_test::write_text(game, "[legacy_player_settings.pgxp_disabled_baseline]\ngeometry_correction = true\n"
                               "perspective_texturing = false\npgxp_cpu_mode = true\npgxp_culling = false\n");
    // The second run can succeed because the failed one left no marker behind. The values are
    // copied as given, False ones included.
    ASSERT_TRUE(run(game)) << error_;
    expect_settings("{'settings_format': 2, 'legacy_builtin_settings_migrated': True, 'audio': {'volume': 5},"
                    " 'video': {'geometry_correction': True, 'perspective_texturing': False,"
                    "  'pgxp_cpu_mode': True, 'pgxp_culling': False}}");
}

TEST_F(Legacy, PgxpOffInTheModStateFile)
{
    psx_test::write_text(settings_, "settings_format = 2\n");
    select("psx.unrelated", "x", feature(true, {}));
    const fs::path game = dir_.path() / "game.toml";
    psx_test::write_text(game, "[legacy_player_settings.pgxp_disabled_baseline]\ngeometry_correction = true\n"
                               "perspective_texturing = false\npgxp_cpu_mode = true\npgxp_culling = false\n");
    fs::create_directories(dir_.path() / "mods");
    psx_test::write_text(dir_.path() / "mods" / "state.toml",
                         "format_version = 2\n\n[[package]]\nid = \"psx.enhancement.pgxp\"\nenabled = false\n");
    ASSERT_TRUE(run(game)) << error_;
    expect_settings("{'settings_format': 2, 'legacy_builtin_settings_migrated': True,"
                    " 'video': {'geometry_correction': True, 'perspective_texturing': False,"
                    "  'pgxp_cpu_mode': True, 'pgxp_culling': False}}");

    // A state file the mods reader refuses stops the migration with its line.
    psx_test::write_text(settings_, "settings_format = 2\n");
    psx_test::write_text(dir_.path() / "mods" / "state.toml", "format_version = 7\n");
    EXPECT_FALSE(run(game));
    // The message starts with the state file's path, followed by the reader's reason.
    EXPECT_EQ(error_, (dir_.path() / "mods" / "state.toml").string() + ": unsupported state format_version");
    EXPECT_EQ(text(), "settings_format = 2\n");
}

TEST_F(Legacy, MarkerWithoutTitleReturnsAtOnce)
{
    psx_test::write_text(settings_, "legacy_builtin_settings_migrated = true\n");
    EXPECT_TRUE(run());
    // With the marker set and no title file, the source isn't even asked.
    EXPECT_EQ(s_calls, 0);
}

TEST_F(Legacy, NoSelectionsWritesNothing)
{
    EXPECT_TRUE(run());
    // Having nothing to migrate counts as success, but no file is created, not even for the
    // marker.
    EXPECT_FALSE(fs::exists(settings_));
    set_legacy_selection_source(nullptr);  // the build's default: mod packages absent
    psx_test::write_text(settings_, "x = 1\n");
    EXPECT_TRUE(run());
    EXPECT_EQ(text(), "x = 1\n");
}

TEST_F(Legacy, FailuresLeaveTheFile)
{
    // An unclosed table header makes the file unparsable; the run reports an error and keeps the
    // text.
    psx_test::write_text(settings_, "[video\n");
    EXPECT_FALSE(run());
    EXPECT_FALSE(error_.empty());
    EXPECT_EQ(text(), "[video\n");
    psx_test::write_text(settings_, "a = 1\n");
    // The source's own message must come through word for word, with nothing written.
    s_fail = "mods/state.toml: bad format";
    EXPECT_FALSE(run());
    EXPECT_EQ(error_, "mods/state.toml: bad format");
    EXPECT_EQ(text(), "a = 1\n");
}

}  // namespace
