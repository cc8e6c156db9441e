// The selection services the pause menu uses, over a real mods tree and
// the launcher's change transaction: switches and options reach the state
// file (read back by Python's tomllib) with its digest recorded (against
// Python's hashlib), refusals leave the file alone, a legacy feature
// switches its package, and only a committed plug-in makes a feature active.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_commit.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_services.h"
#include "startup/launcher_mod_provider.h"
#include "test_support.h"

namespace fs = std::filesystem;
using TarnwheelV4::mod_runtime_state;

namespace {

void write_package(const fs::path& mods, const std::string& id, const std::string& body)
{
    fs::create_directories(mods / "installed" / id / "1.0.0");
    psx_test::write_text(mods / "installed" / id / "1.0.0" / "manifest.toml",
                         "format_version = 7\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                             "\"\n\n[[target]]\ngame_id = \"*\"\n" + body);
}

const char kFeatures[] =
    "\n[[feature]]\nid = \"wide\"\nname = \"Wide\"\ndefault_enabled = false\n"
    "\n[[feature]]\nid = \"tint\"\nname = \"Tint\"\ndefault_enabled = false\n"
    "\n[[option]]\nfeature = \"wide\"\nid = \"zoom\"\nlabel = \"Zoom\"\ntype = \"integer\"\n"
    "min = 0\nmax = 100\nstep = 5\ndefault = 10\n"
    "\n[[plugin]]\nfeature = \"tint\"\nid = \"selection.test.tint\"\n";

// A texture feature whose pack folder holds no pack.
const char kTextures[] =
    "\n[[feature]]\nid = \"hd\"\nname = \"HD\"\ndefault_enabled = false\n"
    "\n[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"Replace\"\ntype = \"boolean\"\n"
    "default = \"true\"\n"
    "\n[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
    "texture_game_id = \"SLUS-00001\"\ndefault = \"pack\"\n"
    "\n[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n";

std::string python(const std::vector<std::string>& args, const std::string& code)
{
    std::vector<std::string> argv = {PSX_PYTHON, "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    const psx_test::RunResult r = psx_test::run(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string toml(const fs::path& file, const std::string& expr)
{
    return python({file.string(), expr},
                  "import sys, tomllib\nd = tomllib.load(open(sys.argv[1], 'rb'))\nprint(eval(sys.argv[2]))");
}

std::string sha256_of(const fs::path& file)
{
    return python({file.string()}, "import sys, hashlib\nprint(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())");
}

std::vector<uint8_t> read_bytes(const fs::path& file) { return psx_test::read_file(file); }

class ModSelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool registered =
            psx_mod_register_activation_plugin("selection.test.tint", [] {}) == 1 &&
            (mod_plugin_registered("psx.hd-textures") ||
             psx_mod_register_activation_plugin("psx.hd-textures", [] {}) == 1);
        ASSERT_TRUE(registered);
        mods_ = dir_.path() / "mods";
        write_package(mods_, "sel.pack", kFeatures);
        write_package(mods_, "sel.old", "");
        write_package(mods_, "sel.tex", kTextures);
        fs::create_directories(mods_ / "installed" / "sel.tex" / "1.0.0" / "pack");
        psx_test::write_text(mods_ / "installed" / "sel.tex" / "1.0.0" / "pack" / "readme.txt", "no pack here");
        init();
        launcher_mod_provider_register();
        disc_ = dir_.path() / "game.iso";
        psx_test::write_file(disc_, std::vector<uint8_t>(2048 * 32, 0x5A));
    }
    void init()
    {
        std::string error;
        ASSERT_TRUE(TarnwheelV4::mod_runtime_initialize(mods_, "SLUS_000.01", 0x80010000u, {}, &error)) << error;
    }
    fs::path state() const { return mods_ / "state.toml"; }
    // The recorded digest must be the file's own.
    void expect_recorded()
    {
        const auto& files = mod_runtime_state().loaded_catalog;
        const auto it = files.find(state());
        ASSERT_NE(it, files.end()) << "no record of the state file";
        EXPECT_EQ(it->second, "sha256:" + sha256_of(state()));
    }
    psx_test::TempDir dir_;
    fs::path mods_, disc_;
};

}  // namespace

TEST_F(ModSelection, SwitchesAndOptionsGoThroughTheTransactionIntoTheStateFile)
{
    TarnwheelV4::RuntimeMods& s = mod_runtime_state();
    EXPECT_EQ(psx_mod_feature_selected("sel.pack", "wide"), 0);
    s.ticket_ready = true;
    uint64_t revision = s.preparation_revision;
    ASSERT_EQ(psx_mod_feature_enable("sel.pack", "wide", 1), 1) << s.error;
    EXPECT_EQ(s.preparation_revision, revision + 1);
    EXPECT_FALSE(s.ticket_ready) << "the prepared ticket no longer holds";
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(psx_mod_feature_selected("sel.pack", "wide"), 1);
    EXPECT_EQ(psx_mod_feature_selected("sel.pack", "tint"), 0);
    EXPECT_EQ(toml(state(), "[(x['package_id'], x['id'], x['enabled']) for x in d.get('feature', [])]"),
              "[('sel.pack', 'wide', True)]");
    expect_recorded();

    ASSERT_EQ(psx_mod_feature_set_option("sel.pack", "wide", "zoom", "25"), 1) << s.error;
    EXPECT_EQ(toml(state(), "[x['values']['zoom'] for x in d.get('feature', []) if 'values' in x]"), "['25']");
    expect_recorded();

    // Refusals: the revision still moves, the file stays as it was.
    const std::vector<uint8_t> saved = read_bytes(state());
    struct Refusal {
        const char* what;
        int result;
    };
    revision = s.preparation_revision;
    const Refusal refusals[] = {
        {"off the step grid", psx_mod_feature_set_option("sel.pack", "wide", "zoom", "13")},
        {"unknown feature", psx_mod_feature_enable("sel.pack", "none", 1)},
        {"unknown package", psx_mod_feature_set_option("sel.none", "wide", "zoom", "20")},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(r.result, 0) << r.what;
    EXPECT_EQ(s.preparation_revision, revision + 3);
    EXPECT_NE(s.error, "");
    EXPECT_EQ(read_bytes(state()), saved);

    // Null arguments are refused before any transaction.
    revision = s.preparation_revision;
    EXPECT_EQ(psx_mod_feature_enable(nullptr, "wide", 1), 0);
    EXPECT_EQ(psx_mod_feature_enable("sel.pack", nullptr, 1), 0);
    EXPECT_EQ(psx_mod_feature_set_option("sel.pack", "wide", "zoom", nullptr), 0);
    EXPECT_EQ(psx_mod_feature_set_option("sel.pack", "wide", nullptr, "5"), 0);
    EXPECT_EQ(psx_mod_feature_selected(nullptr, "wide"), 0);
    EXPECT_EQ(psx_mod_feature_active("sel.pack", nullptr), 0);
    EXPECT_EQ(s.preparation_revision, revision);

    // The selection outlives the process: a fresh start reads it back.
    init();
    EXPECT_EQ(psx_mod_feature_selected("sel.pack", "wide"), 1);
}

TEST_F(ModSelection, ALegacyFeatureSwitchesItsPackage)
{
    ASSERT_EQ(psx_mod_feature_enable("sel.old", "legacy", 1), 1) << mod_runtime_state().error;
    EXPECT_EQ(toml(state(), "[(x['id'], x['enabled']) for x in d.get('package', [])]"), "[('sel.old', True)]");
    EXPECT_EQ(toml(state(), "len(d.get('feature', []))"), "0") << "no feature entry for a legacy package";
    EXPECT_EQ(psx_mod_feature_selected("sel.old", "legacy"), 1);
    ASSERT_EQ(psx_mod_feature_enable("sel.old", "legacy", 0), 1);
    EXPECT_EQ(toml(state(), "[(x['id'], x['enabled']) for x in d.get('package', [])]"), "[('sel.old', False)]");
}

TEST_F(ModSelection, AFeatureIsActiveOnlyThroughACommittedPlugin)
{
    ASSERT_EQ(psx_mod_feature_enable("sel.pack", "tint", 1), 1);
    ASSERT_EQ(psx_mod_feature_enable("sel.pack", "wide", 1), 1);
    EXPECT_EQ(psx_mod_feature_active("sel.pack", "tint"), 0) << "selected, not yet committed";
    mod_runtime_state().loaded_catalog.clear();
    std::string error;
    ASSERT_TRUE(TarnwheelV4::mod_runtime_commit(disc_, &error, true)) << error;
    EXPECT_EQ(psx_mod_feature_active("sel.pack", "tint"), 1);
    EXPECT_EQ(psx_mod_feature_active("sel.pack", "wide"), 0) << "no plug-in of its own";
    expect_recorded();

    // Switching it off in game leaves the running plan alone.
    ASSERT_EQ(psx_mod_feature_enable("sel.pack", "tint", 0), 1);
    EXPECT_EQ(psx_mod_feature_selected("sel.pack", "tint"), 0);
    EXPECT_EQ(psx_mod_feature_active("sel.pack", "tint"), 1);
    bool tint_rechecked = false;
    for (const TarnwheelV4::ModResolution::Plugin& p : mod_runtime_state().validation.plugins)
        tint_rechecked = tint_rechecked || p.id == "selection.test.tint";
    EXPECT_FALSE(tint_rechecked) << "the re-checked plan no longer has the plug-in";
}

TEST_F(ModSelection, SavingTheSelection)
{
    ASSERT_EQ(psx_mod_feature_enable("sel.pack", "wide", 1), 1);
    fs::remove(state());
    mod_runtime_state().loaded_catalog.clear();
    ASSERT_EQ(psx_mod_save_selection(), 1);
    EXPECT_EQ(toml(state(), "[x['id'] for x in d.get('feature', []) if x['enabled']]"), "['wide']");
    expect_recorded();

    // A state file that cannot be written: one line says so, nothing saved.
    fs::remove(state());
    fs::create_directories(state() / "blocked");
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_save_selection(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tarnwheel: mods: could not save state.toml: "), std::string::npos) << err;
    fs::remove_all(state());

    mod_runtime_state().initialized = false;
    EXPECT_EQ(psx_mod_save_selection(), 0);
    EXPECT_EQ(psx_mod_feature_selected("sel.pack", "wide"), 0);
    EXPECT_FALSE(fs::exists(state()));
}

// A state file that is no regular file is not recorded, and one line says
// which and why (a FIFO is not waited on).
TEST_F(ModSelection, AStateFileThatIsNoFileIsNotRecorded)
{
    fs::remove(state());
    ASSERT_EQ(::mkfifo(state().c_str(), 0600), 0);
    std::map<fs::path, std::string> files;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(record_selection_file(mod_runtime_state(), files));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(files.empty());
    EXPECT_NE(err.find("tarnwheel: mod selection not recorded: " + state().string() + " is not a regular file"),
              std::string::npos)
        << err;
    fs::remove(state());
}

// A texture feature needs its pack in place: enabling it, turning its
// replacements on and committing it are refused with the install check's
// verdict; with replacements off nothing is checked.
TEST_F(ModSelection, TextureFeaturesNeedTheirPack)
{
    TarnwheelV4::RuntimeMods& s = mod_runtime_state();
    const bool had_state = fs::exists(state());
    EXPECT_EQ(psx_mod_feature_enable("sel.tex", "hd", 1), 0);
    EXPECT_EQ(s.error.rfind("Not installed", 0), 0u) << s.error;
    EXPECT_EQ(psx_mod_feature_selected("sel.tex", "hd"), 0);
    EXPECT_EQ(psx_mod_feature_set_option("sel.tex", "hd", "replacements", "true"), 0);
    EXPECT_EQ(s.error.rfind("Not installed", 0), 0u) << s.error;
    EXPECT_EQ(fs::exists(state()), had_state) << "nothing saved";

    ASSERT_EQ(psx_mod_feature_set_option("sel.tex", "hd", "replacements", "false"), 1) << s.error;
    ASSERT_EQ(psx_mod_feature_enable("sel.tex", "hd", 1), 1) << s.error;
    std::string error;
    ASSERT_TRUE(TarnwheelV4::mod_runtime_commit(disc_, &error, true)) << error;
    EXPECT_EQ(psx_mod_feature_active("sel.tex", "hd"), 1);

    // Replacements on behind the check's back: the commit refuses.
    ASSERT_TRUE(s.manager.set_feature_option("sel.tex", "hd", "replacements", "true", &error)) << error;
    error.clear();
    EXPECT_FALSE(TarnwheelV4::mod_runtime_commit(disc_, &error, true));
    EXPECT_EQ(error.rfind("Not installed", 0), 0u) << error;
}

// A player switches a mod on and off again and again, each time through a
// commit that activates its plug-in or ends it: the rounds give back every
// descriptor, thread and byte they took, and leave none for a child.
TEST_F(ModSelection, SwitchingAModOnAndOffHoldsNothing)
{
    std::string error;
    auto round = [&] {
        for (const int on : {1, 0}) {
            mod_runtime_state().loaded_catalog.clear();
            if (psx_mod_feature_enable("sel.pack", "tint", on) != 1 ||
                !TarnwheelV4::mod_runtime_commit(disc_, &error, true) ||
                psx_mod_feature_active("sel.pack", "tint") != on)
                return false;
        }
        return true;
    };
    EXPECT_EQ(psx_test::repeat_holds_nothing(3, 200, [&](int) { return round(); }), "")
        << error << mod_runtime_state().error;
}
