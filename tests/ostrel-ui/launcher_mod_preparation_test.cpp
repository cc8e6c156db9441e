// The mod preparation over fake provider tables: which path a launch
// takes (at once, on the worker, or prepared then committed on the UI
// thread), the background preparation that runs only when something
// changed, close and cancel, and throwing callbacks that are reported and
// not called again every frame. Built a second time under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher_mod_preparation.h"

namespace {

using Prep = LauncherModPreparation;

// The counters are atomic because callbacks may run on the worker. The plain fields are changed
// only while no worker runs, for instance between launch() and the start inside settle().
struct Fake {
    std::atomic<int> commits{0}, prepares{0}, tries{0}, revisions{0};
    int try_answer = 0;
    uint64_t revision = 7;
    bool revision_throws = false;
    bool try_throws = false;
    std::atomic<bool> release{true};
    std::string last_image;
};
// The callbacks ignore their context argument and find the current test's Fake here; SetUp points
// it at a new one each time.
Fake* g_fake;

int commit(void*, const char* image)
{
    g_fake->last_image = image;
    ++g_fake->commits;
    return 1;
}
int commit_fails(void*, const char*) { return 0; }
int commit_throws(void*, const char*) { throw std::runtime_error("commit exploded"); }
const char* last_error(void*) { return "provider said no"; }
// An answer of 1 means the media is ready and 0 that it must be prepared. The call is counted
// before the throw, so a retry after an exception would show. Throwing an int takes the path for
// exceptions without a text.
int try_commit(void*, const char*)
{
    ++g_fake->tries;
    if (g_fake->try_throws) throw 5;
    return g_fake->try_answer;
}
uint64_t revision(void*)
{
    ++g_fake->revisions;
    if (g_fake->revision_throws) throw std::runtime_error("revision unreadable");
    return g_fake->revision;
}
// With release false it stays here, reporting every millisecond, until it is released or a report
// is refused. The closing report counts too: a cancel that arrives there still makes the run fail.
int prepare(void*, const char*, OstrelLauncherCModReport report, void* rctx)
{
    ++g_fake->prepares;
    while (!g_fake->release) {
        if (!report(rctx, 0.5f, "Building")) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return report(rctx, 1.0f, "Done") ? 1 : 0;
}

// Plays the part of the UI loop: start, then ask finish() until it has an outcome. After 60
// seconds it returns COMPLETION_NONE, which fails the caller's comparison. Reading the status in
// between makes the two threads meet, which gives ThreadSanitizer something to check. The cancel
// test has already started its job, so a second start() must do no harm.
Prep::Completion settle(Prep& p, bool close = false)
{
    p.job.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const Prep::Completion c = p.finish(close);
        if (c != Prep::COMPLETION_NONE || std::chrono::steady_clock::now() > deadline) return c;
        (void)p.job.status();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class ModPreparation : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fake = &fake;
        // A zeroed table has no optional callbacks and no worker-safe flag. Each test picks its
        // launch path by filling in slots.
        memset(&table, 0, sizeof table);
        table.commit = commit;
        table.last_error = last_error;
    }
    Fake fake;
    OstrelLauncherCModProvider table;
};

TEST_F(ModPreparation, LaunchWithoutProviderOrCommitIsReady)
{
    Prep p;
    EXPECT_EQ(p.launch(nullptr, false, "/d.cue"), Prep::REQUEST_READY);
    table.commit = nullptr;
    EXPECT_EQ(p.launch(&table, false, "/d.cue"), Prep::REQUEST_READY);
    EXPECT_FALSE(p.job.pending());
}

TEST_F(ModPreparation, PlainProviderCommitsOnTheUiThread)
{
    Prep p;
    EXPECT_EQ(p.launch(&table, false, "/d.cue"), Prep::REQUEST_READY);
    // The commit has already happened when launch() returns; no job and no settle() is involved.
    EXPECT_EQ(fake.commits, 1);
    EXPECT_EQ(fake.last_image, "/d.cue");
    EXPECT_FALSE(p.job.pending());
    table.commit = commit_fails;
    EXPECT_EQ(p.launch(&table, false, "/d.cue"), Prep::REQUEST_FAILED);
    EXPECT_STREQ(p.error(), "provider said no");
    // A throwing provider is a failed launch with its text, not a crash.
    table.commit = commit_throws;
    EXPECT_EQ(p.launch(&table, true, "/d.cue"), Prep::REQUEST_FAILED);
    EXPECT_STREQ(p.error(), "commit exploded");
}

TEST_F(ModPreparation, WorkerSafeCommitRunsAsAJob)
{
    table.commit_worker_safe = 1;
    Prep p;
    // The null image reaches the provider as "", which last_image shows below.
    ASSERT_EQ(p.launch(&table, false, nullptr), Prep::REQUEST_QUEUED);
    // The second request also answers queued, but adds no run: only one commit is counted after
    // settling.
    EXPECT_EQ(p.launch(&table, false, nullptr), Prep::REQUEST_QUEUED) << "the running launch is kept";
    EXPECT_EQ(fake.commits, 0) << "nothing before start";
    EXPECT_EQ(settle(p), Prep::COMPLETION_LAUNCH);
    EXPECT_EQ(fake.commits, 1);
    EXPECT_EQ(fake.last_image, "");
    // In session the commit stays on the UI thread.
    EXPECT_EQ(p.launch(&table, true, "/d.cue"), Prep::REQUEST_READY);
    // The second argument marks a running session. It overrides the worker-safe flag, so the count
    // rises without settle().
    EXPECT_EQ(fake.commits, 2);
}

TEST_F(ModPreparation, PreparedMediaIsCommittedOnTheUiThreadAfterTheJob)
{
    table.try_commit = try_commit;
    table.preparation_revision = revision;
    table.prepare_with_progress = prepare;
    Prep p;
    fake.try_answer = 0;
    ASSERT_EQ(p.launch(&table, false, "/d.cue"), Prep::REQUEST_QUEUED);
    EXPECT_TRUE(p.job.can_cancel());
    // Set while the job is queued but not started, so the worker cannot be reading it. The change
    // makes the confirming call in finish() succeed.
    fake.try_answer = 1;  // prepared by the job
    EXPECT_EQ(settle(p), Prep::COMPLETION_LAUNCH);
    EXPECT_EQ(fake.prepares, 1);
    // prepare() never commits, so this one commit comes from finish(), after the worker is done.
    EXPECT_EQ(fake.commits, 1) << "the final commit";
    EXPECT_EQ(fake.tries, 2) << "once to ask, once to confirm the media";

    // Media changed between the job and the final commit.
    fake.try_answer = 0;
    ASSERT_EQ(p.launch(&table, false, "/d.cue"), Prep::REQUEST_QUEUED);
    // The preparation itself succeeds, but try_commit still answers 0 when asked to confirm, so
    // the launch fails and the commit count stays at 1.
    EXPECT_EQ(settle(p), Prep::COMPLETION_FAILED);
    EXPECT_STREQ(p.error(), "Selected media changed. Choose Play to prepare it again.");
    EXPECT_EQ(fake.commits, 1);
}

TEST_F(ModPreparation, CancelAndCloseEndTheRunWithoutCommit)
{
    table.prepare_with_progress = prepare;
    // Holds the worker inside prepare(), so that the cancel meets a running callback and not a
    // finished one.
    fake.release = false;
    Prep p;
    ASSERT_EQ(p.launch(&table, false, "/d.cue"), Prep::REQUEST_QUEUED);
    p.job.start();
    while (fake.prepares == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    p.job.request_cancel();
    EXPECT_EQ(settle(p), Prep::COMPLETION_FAILED);
    // A cancel has its own text, although the failed callback could have supplied "provider said
    // no".
    EXPECT_STREQ(p.error(), "Preparation canceled.");
    EXPECT_EQ(fake.commits, 0);

    fake.release = true;
    ASSERT_EQ(p.launch(&table, false, "/d.cue"), Prep::REQUEST_QUEUED);
    // The preparation succeeds here; closing alone turns the outcome into COMPLETION_CLOSED and
    // skips the commit.
    EXPECT_EQ(settle(p, true), Prep::COMPLETION_CLOSED);
    EXPECT_EQ(fake.commits, 0) << "no final commit while closing";
}

TEST_F(ModPreparation, BackgroundPreparationOnlyWhenSomethingChanged)
{
    table.try_commit = try_commit;
    table.preparation_revision = revision;
    table.commit_worker_safe = 1;
    ASSERT_TRUE(Prep::supports(&table, false));
    EXPECT_FALSE(Prep::supports(&table, true));
    Prep p;
    EXPECT_EQ(p.prepare_if_changed(&table, false, ""), Prep::REQUEST_NONE);
    fake.try_answer = 0;
    ASSERT_EQ(p.prepare_if_changed(&table, false, "/d.cue"), Prep::REQUEST_QUEUED);
    // The same job machinery ends as prepared and not as launch, because no launch asked for it.
    EXPECT_EQ(settle(p), Prep::COMPLETION_PREPARED);
    // From here on the image and the revision have been seen. The same pair answers REQUEST_NONE,
    // and a change in either one asks try_commit again: first revision 8, then /other.cue under
    // the same revision.
    const int tries = fake.tries;
    EXPECT_EQ(p.prepare_if_changed(&table, false, "/d.cue"), Prep::REQUEST_NONE);
    EXPECT_EQ(fake.tries, tries) << "unchanged revision: try_commit is not called";
    fake.revision = 8;
    fake.try_answer = 1;
    // try_commit now answers 1, so the request is ready at once and queues no job.
    EXPECT_EQ(p.prepare_if_changed(&table, false, "/d.cue"), Prep::REQUEST_READY);
    EXPECT_EQ(p.prepare_if_changed(&table, false, "/other.cue"), Prep::REQUEST_READY) << "a new image";
}

TEST_F(ModPreparation, ThrowingCallbacksAreNotRetriedEveryFrame)
{
    table.try_commit = try_commit;
    table.preparation_revision = revision;
    table.commit_worker_safe = 1;
    Prep p;
    fake.revision_throws = true;
    EXPECT_EQ(p.prepare_if_changed(&table, false, "/d.cue"), Prep::REQUEST_FAILED);
    EXPECT_STREQ(p.error(), "revision unreadable");
    const int calls = fake.revisions;
    // Later calls for the same image return before the revision callback, so a broken provider is
    // reported once and not on every frame.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.prepare_if_changed(&table, false, "/d.cue"), Prep::REQUEST_NONE);
    EXPECT_EQ(fake.revisions, calls);
    fake.revision_throws = false;
    fake.try_throws = true;
    // Clearing the flag alone could not be noticed, since the callback is no longer called; the
    // new path is what opens the way again.
    EXPECT_EQ(p.prepare_if_changed(&table, false, "/e.cue"), Prep::REQUEST_FAILED) << "a new image lifts it";
    EXPECT_STREQ(p.error(), "The mod preparation callback raised an exception.");
    const int tries = fake.tries;
    EXPECT_EQ(p.prepare_if_changed(&table, false, "/e.cue"), Prep::REQUEST_NONE);
    EXPECT_EQ(fake.tries, tries);
}

}  // namespace
