// The launch commit behind Play over fake provider tables: the synchronous
// commit (a throwing provider is a refusal with its text, never an escaped
// exception), the Mods view on a refusal, and the queued commit while the
// frame loop's launch-commit state is published.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "launcher_mod_preparation.h"
#include "launcher_model.h"
#include "shell_launch.h"

namespace {

// Runs the launch commit against small fake callbacks that accept, refuse or throw, with why()
// supplying the text for a plain refusal. With no state published, a request commits at once and
// sets the model's action or view. With a LaunchCommitState published, the request is queued
// instead, and the test plays the frame loop by starting the job and polling finish() until it
// completes.
int ok(void*, const char*) { return 1; }
int refuse(void*, const char*) { return 0; }
int boom(void*, const char*) { throw std::runtime_error("provider crashed mid-commit"); }
// An int is not a std::exception and has no what(), so this reaches the fixed fallback message.
int odd(void*, const char*) { throw 3; }
const char* why(void*) { return "the derived disc is missing"; }

class LaunchCommit : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&table, 0, sizeof table);
        table.last_error = why;
        OstrelLauncherCGameInfo info{};
        info.mods = &table;
        launcher_model_init(m.get(), nullptr, &info, "");
    }
    // The model is given this table's address, so a test can swap commit after SetUp. Declared
    // before m, it is destroyed after the model.
    OstrelLauncherCModProvider table;
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
};

TEST_F(LaunchCommit, SynchronousCommitReportsFailuresAsText)
{
    const struct {
        int (*commit)(void*, const char*);
        bool result;
        const char* status;
    } cases[] = {
        {ok, true, ""},
        {refuse, false, "the derived disc is missing"},
        {boom, false, "provider crashed mid-commit"},
        {odd, false, "The mod commit callback raised an exception."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        table.commit = c.commit;
        // Cleared for each row, or a text left by the previous failure would break a row that
        // expects an empty status.
        m->mod_status[0] = 0;
        m->action = LNG_ACTION_NONE;
        m->view = LNG_VIEW_DASHBOARD;
        EXPECT_EQ(mod_commit_launch(m.get()), c.result);
        EXPECT_STREQ(m->mod_status, c.status);
        // Commits a second time, now through the request, which turns the result into a launch or
        // a switch from the dashboard to the Mods view.
        request_mod_commit_launch(m.get());
        EXPECT_EQ(m->action, c.result ? LNG_ACTION_LAUNCH : LNG_ACTION_NONE);
        if (!c.result) EXPECT_EQ(m->view, LNG_VIEW_MODS);
    }
}

TEST_F(LaunchCommit, PublishedStateQueuesTheWorkerCommit)
{
    table.commit = ok;
    // Marks the callback as fit to run off the calling thread, which the queued path needs.
    table.commit_worker_safe = 1;
    LaunchCommitState state;
    launch_commit_publish(&state);
    request_mod_commit_launch(m.get());
    EXPECT_EQ(m->action, LNG_ACTION_NONE) << "the frame loop completes it";
    EXPECT_TRUE(launch_commit_pending());
    EXPECT_TRUE(provider_job_pending());
    state.prep.job.start();
    LauncherModPreparation::Completion c = LauncherModPreparation::COMPLETION_NONE;
    // One 60-second limit covers both polling loops, so a stuck worker ends in a failed check
    // rather than a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (c == LauncherModPreparation::COMPLETION_NONE && std::chrono::steady_clock::now() < deadline) {
        // COMPLETION_NONE means the job is still running; the sleep keeps the loop from spinning.
        c = state.prep.finish(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(c, LauncherModPreparation::COMPLETION_LAUNCH);
    EXPECT_FALSE(launch_commit_pending());
    table.commit = boom;
    // The same state takes a second request once finish() has delivered the first result.
    request_mod_commit_launch(m.get());
    state.prep.job.start();
    c = LauncherModPreparation::COMPLETION_NONE;
    while (c == LauncherModPreparation::COMPLETION_NONE && std::chrono::steady_clock::now() < deadline) {
        c = state.prep.finish(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(c, LauncherModPreparation::COMPLETION_FAILED);
    EXPECT_STREQ(state.prep.error(), "provider crashed mid-commit") << "the worker caught it too";
    // state lives on this test's stack, so it must be withdrawn before the function returns, or
    // the published pointer would dangle.
    launch_commit_publish(nullptr);
    EXPECT_FALSE(launch_commit_pending());
}

}  // namespace
