// The preparation worker against fake host jobs: a cancellable job that
// floods the progress callback from the worker thread while the UI thread
// polls and cancels (also built under ThreadSanitizer), the texts each
// finished job leaves, the rebuilt program's restart path, DLC reports and
// the one-job-per-process rule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "launcher_model.h"
#include "launcher_model_files.h"
#include "launcher_model_prep.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

// The working directory and the program's folder are the same temporary folder here, which lets
// tests place a "rebuilt program" where the model expects one.
class OwnFolders : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir_ = std::make_unique<TempDir>();
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_->path());
        lm_set_running_exe_dir(dir_->path().c_str());
    }
    void TearDown() override
    {
        std::filesystem::current_path(old_);
        lm_set_running_exe_dir(nullptr);
        dir_.reset();
    }
    // Static, so it cannot reach dir_; it relies on SetUp having made that folder the working
    // directory, and on no test changing it.
    static std::string exe_dir() { return std::filesystem::current_path().string(); }

private:
    std::unique_ptr<TempDir> dir_;
    std::filesystem::path old_;
};
const auto* const g_own_folders = ::testing::AddGlobalTestEnvironment(new OwnFolders);

// Polls once per "frame" until the job was collected; generous deadline.
bool poll_until_idle(LauncherModel* m)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (m->setup_preparing) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // A finished job is collected by polling, not by the worker, so setup_preparing would stay
        // set and the loop would run to its deadline without this call.
        launcher_model_poll_prepare_disc(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Both are written on the worker thread and read on the test's thread while the job runs, hence
// atomic.
std::atomic<long> g_reports{0};
std::atomic<int> g_stopped_by_cancel{0};

// Job that ends only through a zero from the report callback; the deadline keeps a broken cancel
// from hanging the run and leaves g_stopped_by_cancel at 0, which the test detects.
int spamming_cancellable_job(const char* source, char* out, size_t out_cap, char*, size_t,
                             OstrelLauncherCPrepareReportFn report, void* ctx)
{
    // Floods progress until told to stop; a bad fraction now and then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Room for "step " and the longest long. The buffer is rewritten on each round, so a receiver
    // that shows the text on another thread needs its own copy.
    char msg[32];
    for (long i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        snprintf(msg, sizeof msg, "step %ld", i);
        // Every seventh report carries -0.5, which is outside the valid range; the others run from
        // 0.01 to 0.99. For example, i = 8 gives 0.08 and i = 7 gives -0.5.
        const float f = (i % 7 == 0) ? -0.5f : (float)(i % 100) / 100.0f;
        g_reports.fetch_add(1);
        if (!report(ctx, f, msg)) {
            g_stopped_by_cancel = 1;
            break;
        }
    }
    // The output path is filled in and the return value says success, so the cancel request is the
    // only thing that can turn this into a cancelled outcome.
    snprintf(out, out_cap, "%s", source);
    return 1;  // even a finished job that was cancelled reports cancellation
}

TEST(LauncherPrep, CancelledSpammingJobEndsCancelledAndKeepsTheImage)
{
    TempDir dir;
    const std::string kept = dir / "kept.cue", picked = dir / "picked.cue";
    psx_test::write_text(kept, "FILE \"a.bin\" BINARY\n");
    psx_test::write_text(picked, "FILE \"b.bin\" BINARY\n");
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.prepare_on_select = 1;
    g.prepare_with_cancel = spamming_cancellable_job;
    auto m = std::make_unique<LauncherModel>();
    // With preparation on select the chosen image waits for its job; the
    // kept one stands for an image an earlier job prepared.
    launcher_model_init(m.get(), nullptr, &g, kept.c_str());
    EXPECT_TRUE(m->prepare_selection_pending);
    // Clearing the pending flag and adopting the image by hand puts the model into the state after
    // a finished preparation, without running one.
    m->prepare_selection_pending = 0;
    lm_adopt_rom(m.get(), kept.c_str());
    ASSERT_STREQ(m->rom_full, kept.c_str());
    EXPECT_FALSE(launcher_model_prepare_can_cancel(m.get()));

    // Reset before the start, since the worker may begin reporting at once.
    g_reports = 0;
    g_stopped_by_cancel = 0;
    launcher_model_start_prepare_disc(m.get(), picked.c_str());
    ASSERT_TRUE(m->setup_preparing);
    EXPECT_STREQ(m->setup_progress_title, "Preparing game image");
    EXPECT_TRUE(launcher_model_prepare_can_cancel(m.get()));
    // Frames while the worker floods: the status follows its messages.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Both conditions are needed: the status shows that messages reach the model, and the 1000
    // reports show that the worker is in full flood when the cancel comes.
    while (strncmp(m->setup_status, "step ", 5) != 0 || g_reports < 1000) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        launcher_model_poll_prepare_disc(m.get());
        // The worker's -0.5 must never show up here: the model holds either -1, meaning unknown,
        // or a value from 0 to 1.
        EXPECT_TRUE(m->setup_prepare_fraction == -1.0f ||
                    (m->setup_prepare_fraction >= 0.0f && m->setup_prepare_fraction <= 1.0f));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(launcher_model_prepare_cancel_requested(m.get()));
    launcher_model_cancel_prepare(m.get());
    EXPECT_TRUE(launcher_model_prepare_cancel_requested(m.get()));
    ASSERT_TRUE(poll_until_idle(m.get()));
    // Proves that the job stopped because report told it to, not because its own deadline ran out.
    EXPECT_EQ(g_stopped_by_cancel.load(), 1);
    EXPECT_STREQ(m->setup_status, "Game image preparation canceled.");
    EXPECT_STREQ(m->setup_error, "");
    // The job returned the picked path as its output, yet after a cancel the earlier image has to
    // stay.
    EXPECT_STREQ(m->rom_full, kept.c_str());
    EXPECT_EQ(m->setup_prepare_fraction, -1.0f);
    // The request must not outlive its job, or the next one would start out cancelled.
    EXPECT_FALSE(launcher_model_prepare_cancel_requested(m.get()));
    launcher_model_release(m.get());
}

// Non-cancellable disc preparation: what each host answer leaves behind.
struct DiscAnswer {
    int ret;
    const char* out;  // "=" copies the source
    const char* err;
};
// The context passed to the host job belongs to its progress callback, so the answer travels
// through this global. It is changed only between jobs, after the previous one was collected.
DiscAnswer g_disc_answer;

int fake_prepare(const char* source, char* out, size_t out_cap, char* err, size_t err_cap,
                 OstrelLauncherCPrepareProgressFn progress, void* ctx)
{
    progress(ctx, 0.5f, "half");
    progress(ctx, -1.0f, nullptr);  // unknown: the bar keeps its last value
    // The result is written before the return value is known, so a failing answer can still carry
    // a path; the table uses that to check that a path alone does not count as success.
    snprintf(out, out_cap, "%s", strcmp(g_disc_answer.out, "=") == 0 ? source : g_disc_answer.out);
    snprintf(err, err_cap, "%s", g_disc_answer.err);
    return g_disc_answer.ret;
}

TEST(LauncherPrep, DiscPreparationOutcomes)
{
    TempDir dir;
    const std::string src = dir / "src.cue";
    psx_test::write_text(src, "FILE \"a.bin\" BINARY\n");
    // Success takes both a nonzero return and a non-empty path: {1, ""} and {0, "="} each lack one
    // and fail. The general error text appears only when the host gave none.
    struct Case {
        DiscAnswer answer;
        const char* status;
        const char* error;
        bool adopted;
    } cases[] = {
        {{1, "=", ""}, "Disc ready.", "", true},
        {{1, "", ""}, "", "Disc prepare failed.", false},
        {{0, "=", ""}, "", "Disc prepare failed.", false},
        {{0, "", "The host said no."}, "", "The host said no.", false},
    };
    for (const Case& c : cases) {
        g_disc_answer = c.answer;
        OstrelLauncherCGameInfo g{};
        g.platform = "PLAYSTATION";
        g.setup_wizard_supported = 1;
        g.prepare_with_progress = fake_prepare;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        launcher_model_start_prepare_disc(m.get(), src.c_str());
        ASSERT_TRUE(m->setup_preparing);
        EXPECT_STREQ(m->setup_status, "Preparing disc image\xe2\x80\xa6");
        // The source is adopted at start; a failure leaves it chosen.
        EXPECT_STREQ(m->rom_full, src.c_str());
        ASSERT_TRUE(poll_until_idle(m.get()));
        EXPECT_STREQ(m->setup_status, c.status) << c.answer.ret << c.answer.out;
        EXPECT_STREQ(m->setup_error, c.error) << c.answer.ret << c.answer.out;
        // The flag follows the job's result, not the adopted image, which is set in all four
        // cases.
        EXPECT_EQ((bool)m->setup_prepare_satisfied, c.adopted);
        launcher_model_release(m.get());
    }
}

// Path the fake rebuild reports. The worker reads it, so it must be set before the job starts and
// left alone until it was collected.
std::string g_rebuilt;
int fake_rebuild(const char*, char* out, size_t out_cap, char*, size_t, OstrelLauncherCPrepareProgressFn, void*)
{
    snprintf(out, out_cap, "%s", g_rebuilt.c_str());
    return 1;
}

TEST(LauncherPrep, RebuiltProgramMustBeAnExecutableInTheProgramFolder)
{
    TempDir other;
    const std::string here = OwnFolders::exe_dir();
    // The file elsewhere has the same name and the same mode as the good one, so only its folder
    // can make it fail.
    const std::string good = here + "/game-rebuilt", plain = here + "/game-plain", elsewhere = other / "game-rebuilt";
    for (const std::string& p : {good, plain, elsewhere}) psx_test::write_text(p, "#!/bin/sh\n");
    chmod(good.c_str(), 0755);
    chmod(elsewhere.c_str(), 0755);
    chmod(plain.c_str(), 0644);
    // The dotted path still names a file in the program folder and is accepted, so the check
    // compares resolved locations. The folder itself is refused although it has execute
    // permission, since it is not a file.
    struct Case {
        std::string out;
        bool relaunch;
    } cases[] = {
        {good, true},
        {here + "/./game-rebuilt", true},
        {plain, false},
        {elsewhere, false},
        {here + "/missing", false},
        {here, false},
    };
    for (const Case& c : cases) {
        g_rebuilt = c.out;
        OstrelLauncherCGameInfo g{};
        g.platform = "PLAYSTATION";
        g.setup_wizard_supported = 1;
        g.rebuild_with_progress = fake_rebuild;
        g.relaunch_after_rebuild = 1;
        TempDir dir;
        const std::string img = dir / "a.cue";
        psx_test::write_text(img, "x");
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &g, img.c_str());
        launcher_model_start_rebuild(m.get());
        ASSERT_TRUE(m->setup_preparing);
        ASSERT_TRUE(poll_until_idle(m.get()));
        if (c.relaunch) {
            EXPECT_EQ(m->action, LNG_ACTION_RELAUNCH) << c.out;
            // The path is kept exactly as the host wrote it: "/./" is still in relaunch_exe.
            EXPECT_STREQ(m->relaunch_exe, c.out.c_str());
            EXPECT_STREQ(m->setup_status, "Build complete \xe2\x80\x94 restarting\xe2\x80\xa6");
        } else {
            EXPECT_NE(m->action, LNG_ACTION_RELAUNCH) << c.out;
            // A refused path must not be left behind, not even without the restart action.
            EXPECT_STREQ(m->relaunch_exe, "") << c.out;
            EXPECT_STREQ(m->setup_error, "The rebuilt program is not an executable in the program's folder.");
        }
        launcher_model_release(m.get());
    }
}

// Rejects paths containing "bad" with its own reason and accepts the rest, so a failure with any
// other text comes from the model.
int fake_dlc(void*, const char* path, char* err, size_t cap)
{
    if (strstr(path, "bad")) {
        snprintf(err, cap, "Not a DLC package");
        return 0;
    }
    return 1;
}

TEST(LauncherPrep, DlcReportAndStatus)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.import_dlc = fake_dlc;
    // Has no "bad" in it, so the fake importer would install it; its failure shows that the model
    // turns away overlong paths itself.
    const std::string long_path(600, 'a');
    // One failure does not stop the batch. In the first case the second of three files fails, yet
    // the third is installed, giving 2 files and the failed flag. Names are cut after either kind
    // of slash. Empty and overlong paths are reported with an empty name.
    struct Case {
        std::vector<const char*> paths;
        bool in_session;
        const char* status;
        const char* report;
        bool failed;
        size_t files;
    } cases[] = {
        {{"/x/one.pkg", "/x/bad.pkg", "C:\\y\\three.pkg"}, false, "2 installed, 1 failed",
         "one.pkg: Installed\nbad.pkg: Not a DLC package\nthree.pkg: Installed\n", true, 2},
        {{"/x/one.pkg", "/x/two.pkg", "/x/three.pkg"}, false, "3 installed", nullptr, false, 3},
        {{"/x/one.pkg", "/x/two.pkg", "/x/three.pkg"}, true, "3 installed; restart to use", nullptr, false, 3},
        {{"/x/one.pkg", "", long_path.c_str()}, false, "1 installed, 2 failed",
         "one.pkg: Installed\n: Invalid or overlong DLC path\n: Invalid or overlong DLC path\n", true, 1},
    };
    for (const Case& c : cases) {
        // With a session running, the status adds that a restart is needed; the installed count
        // stays the same.
        g.in_session = c.in_session;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        launcher_model_import_dlcs(m.get(), c.paths.data(), c.paths.size());
        ASSERT_TRUE(m->setup_preparing);
        EXPECT_TRUE(m->dlc_importing);
        ASSERT_TRUE(poll_until_idle(m.get()));
        EXPECT_FALSE(m->dlc_importing);
        EXPECT_STREQ(m->dlc_status, c.status);
        EXPECT_EQ((bool)m->dlc_failed, c.failed);
        ASSERT_NE(m->dlc_report, nullptr);
        // Cases without an expected report skip the full comparison. The check for the first line
        // below still covers them, since every case starts with one.pkg.
        if (c.report) {
            EXPECT_STREQ(m->dlc_report, c.report);
        }
        EXPECT_NE(strstr(m->dlc_report, "one.pkg: Installed\n"), nullptr);
        EXPECT_EQ(m->dlc_file_count, c.files);
        launcher_model_release(m.get());
    }
}

// Gate that keeps held_job running until the test opens it, so the checks on a busy process do not
// depend on timing.
std::atomic<int> g_release_job{0};
int held_job(const char*, char* out, size_t out_cap, char*, size_t, OstrelLauncherCPrepareProgressFn, void*)
{
    while (!g_release_job) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    snprintf(out, out_cap, "%s", g_rebuilt.c_str());
    return 1;
}

TEST(LauncherPrep, OneJobPerProcess)
{
    TempDir dir;
    const std::string img = dir / "a.cue";
    psx_test::write_text(img, "x");
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.setup_wizard_supported = 1;
    g.prepare_with_progress = held_job;
    g.rebuild_with_progress = held_job;
    g.pgo_optimize_with_progress = held_job;
    // The file must exist, be executable and lie in the program folder, as the held job returns it
    // as the rebuilt program.
    g_rebuilt = OwnFolders::exe_dir() + "/game-held";
    psx_test::write_text(g_rebuilt, "#!/bin/sh\n");
    chmod(g_rebuilt.c_str(), 0755);
    auto a = std::make_unique<LauncherModel>();
    auto b = std::make_unique<LauncherModel>();
    launcher_model_init(a.get(), nullptr, &g, img.c_str());
    launcher_model_init(b.get(), nullptr, &g, img.c_str());
    // Closed before the start; if the gate were still open from an earlier run, the job could
    // finish before the refusals are checked.
    g_release_job = 0;
    launcher_model_start_rebuild(a.get());
    ASSERT_TRUE(a->setup_preparing);
    EXPECT_STREQ(a->setup_status, "Building game\xe2\x80\xa6");
    // Neither the same model nor another one starts a second job, and the
    // optimisation's confirmation does not open.
    launcher_model_start_prepare_disc(a.get(), img.c_str());
    launcher_model_start_rebuild(b.get());
    launcher_model_request_pgo_optimize(a.get());
    launcher_model_request_pgo_optimize(b.get());
    EXPECT_FALSE(b->setup_preparing);
    EXPECT_FALSE(a->pgo_confirm_open);
    EXPECT_FALSE(b->pgo_confirm_open);
    EXPECT_STREQ(a->setup_status, "Building game\xe2\x80\xa6");
    // Polling the other model never collects this one's job.
    launcher_model_poll_prepare_disc(b.get());
    g_release_job = 1;
    ASSERT_TRUE(poll_until_idle(a.get()));
    // relaunch_after_rebuild stays 0 here, so a good build ends with this text instead of a
    // restart.
    EXPECT_STREQ(a->setup_status, "Build complete.");
    // The same request that was refused above now opens the confirmation, which shows that
    // collecting the first model's job freed the process for the second.
    launcher_model_request_pgo_optimize(b.get());
    EXPECT_TRUE(b->pgo_confirm_open);
    launcher_model_pgo_confirm_cancel(b.get());
    EXPECT_FALSE(b->pgo_confirm_open);
    launcher_model_release(a.get());
    launcher_model_release(b.get());
}

// Fails without giving a reason, so the text shown has to be the model's own.
int failing_bios_job(const char*, char* err, size_t cap, OstrelLauncherCPrepareProgressFn, void*)
{
    snprintf(err, cap, "%s", "");
    return 0;
}

TEST(LauncherPrep, FailedBiosPreparationRevertsTheSwitchAndReopensTheWizard)
{
    TempDir dir;
    const std::string old_bios = dir / "old.bin", new_bios = dir / "new.bin";
    psx_test::write_file(old_bios, std::vector<uint8_t>(512 * 1024, 1));
    psx_test::write_file(new_bios, std::vector<uint8_t>(512 * 1024, 2));
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.has_bios = 1;
    g.setup_wizard_supported = 1;
    g.bios_prepare_with_progress = failing_bios_job;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Sets up by hand the state in the middle of a BIOS switch: the new path is active, the old
    // one is kept for going back, the switch is uncommitted, and the wizard is closed and marked
    // as suspended.
    safe_copy(m->s.bios_path, sizeof m->s.bios_path, new_bios.c_str());
    safe_copy(m->bios_revert_path, sizeof m->bios_revert_path, old_bios.c_str());
    m->bios_switch_uncommitted = 1;
    m->setup_wizard_suspended_for_bios = 1;
    m->setup_wizard_open = 0;
    launcher_model_begin_bios_prepare(m.get());
    ASSERT_TRUE(m->setup_preparing);
    EXPECT_STREQ(m->setup_progress_title, "Prepare this BIOS");
    ASSERT_TRUE(poll_until_idle(m.get()));
    EXPECT_STREQ(m->setup_error, "BIOS prepare failed.");
    // The failure has to undo the whole switch: the old path returns, both flags clear, and the
    // wizard opens again on page 1 with the error.
    EXPECT_STREQ(m->s.bios_path, old_bios.c_str());
    EXPECT_FALSE(m->bios_switch_uncommitted);
    EXPECT_TRUE(m->setup_wizard_open);
    EXPECT_EQ(m->setup_page, 1);
    EXPECT_FALSE(m->setup_wizard_suspended_for_bios);
    // The wizard scrolls a new error into view on exactly two frames.
    EXPECT_TRUE(launcher_model_setup_error_reveal(m.get()));
    EXPECT_TRUE(launcher_model_setup_error_reveal(m.get()));
    EXPECT_FALSE(launcher_model_setup_error_reveal(m.get()));
    launcher_model_release(m.get());
}

}  // namespace
