// The launcher's mod table over the real mod runtime: a package zipped by
// Info-ZIP's zip installs, a feature is switched and its option stepped,
// and the selection is committed on the launcher's worker job with
// progress and cancel. The state file is read back by Python's tomllib.
// Built a second time under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher_mod_commit_job.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "startup/launcher_mod_provider.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The tests lean on these numbers: zoom runs from 0 to 100 in steps of 5 and starts at 10, so 15
// is on the grid (0 + 3 * 5) and 13 is not. The feature starts disabled, so a test that wants the
// package in use has to enable it first.
const char kManifest[] =
    "format_version = 7\n"
    "id = \"test.wide\"\n"
    "version = \"1.2.0\"\n"
    "name = \"Wide View\"\n"
    "author = \"Ana\"\n"
    "license = \"MIT\"\n"
    "\n[[target]]\ngame_id = \"*\"\n"
    "\n[[feature]]\nid = \"wide\"\nname = \"Widescreen\"\ngroup = \"Display\"\ndefault_enabled = false\n"
    "\n[[option]]\nfeature = \"wide\"\nid = \"zoom\"\nlabel = \"Zoom\"\ntype = \"integer\"\n"
    "min = 0\nmax = 100\nstep = 5\ndefault = 10\n";

// The package folder zipped from inside, as a player would.
fs::path zipped_package(const psx_test::TempDir& dir)
{
    const fs::path src = dir.path() / "src";
    fs::create_directories(src / "data");
    psx_test::write_text(src / "manifest.toml", kManifest);
    psx_test::write_text(src / "data" / "note.txt", "wide");
    const fs::path zip = dir.path() / "wide.tarnmod";
    // The cd makes the archive's entries relative to src, which puts manifest.toml at the archive
    // root, where the installer looks for it. The zip is written beside src and not inside it, so
    // it can't pick itself up.
    const std::string cmd = "cd '" + src.string() + "' && zip -q -r '" + zip.string() + "' . >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return zip;
}

// Evaluates expr with d as the parsed file and returns what Python prints. Callers therefore
// compare with Python's own spelling, such as True or ['15'] with its quotes. The expression
// travels as a separate argument, so its quotes need no escaping in the script.
std::string python_toml(const fs::path& file, const std::string& expr)
{
    const psx_test::RunResult r =
        psx_test::run({PSX_PYTHON, "-c",
                       "import sys, tomllib\nd = tomllib.load(open(sys.argv[1], 'rb'))\nprint(eval(sys.argv[2]))",
                       file.string(), expr});
    EXPECT_EQ(r.status, 0) << r.output;
    // print ends its output with a newline, which would break the exact comparisons.
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Polls the way the progress modal does: the status every frame.
bool finish_within(LauncherModCommitJob& job, int seconds)
{
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!job.finish()) {
        const LauncherModCommitJob::Status st = job.status();
        // A fraction is either exactly -1 or within 0 to 1; anything between, such as -0.5, fails.
        EXPECT_TRUE(st.fraction == -1.0f || (st.fraction >= 0.0f && st.fraction <= 1.0f));
        // Gives up with false instead of hanging, so the caller's ASSERT_TRUE ends the test.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives each test its own temporary folder and initializes the mod runtime on the mods folder
// inside it. The runtime's state is reached through a global function, so this setup has to come
// before any provider call.
class ModProvider : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure here makes gtest skip the test body, so p_ isn't used while it is still
        // null.
        ASSERT_TRUE(TarnwheelV4::mod_runtime_initialize(dir_.path() / "mods", "SLUS_000.01", 0x80010000u, {}, &error))
            << error;
        disc_ = dir_.path() / "game.iso";
        // 2048 * 32 gives a 65536-byte file of one repeated byte; the commit tests pass its path
        // as the disc.
        psx_test::write_file(disc_, std::vector<uint8_t>(2048 * 32, 0x5A));
        p_ = mod_runtime_launcher_provider();
    }
    psx_test::TempDir dir_;
    fs::path disc_;
    const OstrelLauncherCModProvider* p_ = nullptr;
};

TEST_F(ModProvider, ZippedPackageInstallsAndItsFeatureIsSwitched)
{
    ASSERT_EQ(p_->package_count(nullptr), 0);
    ASSERT_EQ(p_->install_archive(nullptr, zipped_package(dir_).c_str()), 1) << p_->last_error(nullptr);
    EXPECT_STREQ(p_->last_error(nullptr), "");
    // The installed path is built from the manifest: its id, then its version.
    EXPECT_TRUE(fs::exists(dir_.path() / "mods" / "installed" / "test.wide" / "1.2.0" / "manifest.toml"));

    ASSERT_EQ(p_->package_count(nullptr), 1);
    OstrelLauncherCModPackage pkg;
    ASSERT_EQ(p_->package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.id, "test.wide");
    EXPECT_STREQ(pkg.version, "1.2.0");
    EXPECT_STREQ(pkg.name, "Wide View");
    EXPECT_STREQ(pkg.license, "MIT");
    EXPECT_EQ(pkg.enabled, 0);
    // removable is the opposite of enabled in both states checked here: 1 now, and 0 once the
    // feature is on.
    EXPECT_EQ(pkg.removable, 1) << "installed and not in use";
    EXPECT_EQ(p_->version_count(nullptr, "test.wide"), 1);

    ASSERT_EQ(p_->feature_count(nullptr), 1);
    OstrelLauncherCModFeature f;
    ASSERT_EQ(p_->feature_get(nullptr, 0, &f), 1);
    EXPECT_STREQ(f.id, "wide");
    EXPECT_STREQ(f.package_name, "Wide View");
    EXPECT_STREQ(f.group, "Display");
    EXPECT_EQ(f.enabled, 0);
    EXPECT_EQ(f.option_count, 1);
    // At least, not equal, so a provider with a higher version still passes.
    EXPECT_GE(p_->feature_enable_version, OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION);

    ASSERT_EQ(p_->feature_enable(nullptr, "test.wide", "wide", 1), 1) << p_->last_error(nullptr);
    ASSERT_EQ(p_->feature_get(nullptr, 0, &f), 1);
    EXPECT_EQ(f.enabled, 1);
    // No call enables the package itself; switching on its feature is enough to make it count as
    // enabled. Both records are fetched again, since the earlier ones were filled before the
    // switch.
    ASSERT_EQ(p_->package_get(nullptr, 0, &pkg), 1);
    EXPECT_EQ(pkg.enabled, 1);
    EXPECT_EQ(pkg.removable, 0) << "a package in use stays";

    OstrelLauncherCModOption o;
    ASSERT_EQ(p_->feature_option_get(nullptr, "test.wide", "wide", 0, &o), 1);
    // Values cross the provider as text, even for an integer option.
    EXPECT_STREQ(o.value, "10");
    EXPECT_EQ(o.type, OSTREL_MOD_OPTION_INTEGER);
    EXPECT_EQ(o.step, 5);
    ASSERT_EQ(p_->feature_set_option(nullptr, "test.wide", "wide", "zoom", "15"), 1) << p_->last_error(nullptr);
    ASSERT_EQ(p_->feature_option_get(nullptr, "test.wide", "wide", 0, &o), 1);
    EXPECT_STREQ(o.value, "15");
    // Off the step grid: the runtime refuses and says why.
    EXPECT_EQ(p_->feature_set_option(nullptr, "test.wide", "wide", "zoom", "13"), 0);
    EXPECT_STRNE(p_->last_error(nullptr), "");

    // What the transaction saved, read by Python.
    const fs::path state = dir_.path() / "mods" / "state.toml";
    EXPECT_EQ(python_toml(state, "[(x['package_id'], x['id'], x['enabled']) for x in d.get('feature', [])]"),
              "[('test.wide', 'wide', True)]");
    // The saved value is still 15, so the refused 13 didn't reach the file. It is stored as a TOML
    // string, hence the inner quotes.
    EXPECT_EQ(python_toml(state, "[x['values']['zoom'] for x in d.get('feature', []) if 'values' in x]"), "['15']");

    ASSERT_EQ(p_->feature_enable(nullptr, "test.wide", "wide", 0), 1);
    // Switching the feature off keeps its entry and records False; the entry isn't dropped.
    EXPECT_EQ(python_toml(state, "[x['enabled'] for x in d.get('feature', [])]"), "[False]");
}

TEST_F(ModProvider, RefusedArchiveSaysWhy)
{
    const fs::path src = dir_.path() / "empty";
    fs::create_directories(src);
    psx_test::write_text(src / "readme.txt", "no manifest");
    const fs::path zip = dir_.path() / "bad.tarnmod";
    ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q -r '" + zip.string() + "' .").c_str()), 0);
    // Read before the attempt, because the check below is about the change and not about a
    // particular number.
    const uint64_t before = TarnwheelV4::mod_runtime_state().preparation_revision;
    EXPECT_EQ(p_->install_archive(nullptr, zip.c_str()), 0);
    EXPECT_STREQ(p_->last_error(nullptr), "archive root does not contain manifest.toml");
    EXPECT_EQ(p_->package_count(nullptr), 0);
    EXPECT_GT(TarnwheelV4::mod_runtime_state().preparation_revision, before) << "a refused change still moves it";
}

TEST_F(ModProvider, CommitRunsOnTheWorkerWithProgress)
{
    ASSERT_EQ(p_->install_archive(nullptr, zipped_package(dir_).c_str()), 1) << p_->last_error(nullptr);
    ASSERT_EQ(p_->feature_enable(nullptr, "test.wide", "wide", 1), 1);
    ASSERT_NE(p_->commit_with_progress, nullptr);
    EXPECT_EQ(p_->commit_worker_safe, 0) << "the plain commit stays on the UI thread";

    LauncherModCommitJob job;
    // Queueing and starting are separate steps, which lets the cancel test put its request between
    // them. disc_ belongs to the fixture and so outlives the local job that is given its path.
    ASSERT_TRUE(job.queue(p_->commit, p_->last_error, p_->ctx, disc_.c_str(), p_->commit_with_progress));
    EXPECT_TRUE(job.can_cancel());
    job.start();
    ASSERT_TRUE(finish_within(job, 120));
    // The result, error text and final status are read once finish() has returned true.
    ASSERT_TRUE(job.result()) << job.error();
    const LauncherModCommitJob::Status st = job.status();
    EXPECT_FLOAT_EQ(st.fraction, 1.0f);
    EXPECT_STREQ(st.text, "Content ready");
    const TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    EXPECT_TRUE(s.plan_committed);
    bool wide = false;
    // Looks for the id anywhere in the ordered plan, so the test doesn't depend on the package's
    // position.
    for (const TarnwheelV4::ModPackage* pk : s.plan.ordered) wide = wide || pk->id == "test.wide";
    EXPECT_TRUE(wide) << "the committed plan holds the package of the switched feature";
    EXPECT_TRUE(s.plan.ok);
}

TEST_F(ModProvider, CancelledCommitLeavesThePlanAlone)
{
    ASSERT_EQ(p_->install_archive(nullptr, zipped_package(dir_).c_str()), 1) << p_->last_error(nullptr);
    ASSERT_EQ(p_->feature_enable(nullptr, "test.wide", "wide", 1), 1);
    LauncherModCommitJob job;
    ASSERT_TRUE(job.queue(p_->commit, p_->last_error, p_->ctx, disc_.c_str(), p_->commit_with_progress));
    // Cancelling before the start makes the outcome independent of how fast the worker runs. The
    // job must still be started and finished; it then reports false with the cancel text.
    job.request_cancel();
    job.start();
    ASSERT_TRUE(finish_within(job, 120));
    EXPECT_FALSE(job.result());
    EXPECT_STREQ(job.error(), "Preparation canceled.");
    EXPECT_FALSE(TarnwheelV4::mod_runtime_state().plan_committed);
}

}  // namespace
