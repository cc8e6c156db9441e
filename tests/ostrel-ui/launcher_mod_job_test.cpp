// The mod commit job against fake provider callbacks: progress and cancel
// seen from the UI thread while the worker runs, failures and exceptions
// as failed runs, and a quit that stops waiting for a stuck provider.
// Built a second time under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher_mod_commit_job.h"
#include "launcher_mod_options.h"

namespace {

using Job = LauncherModCommitJob;

// Checks the condition before the clock, so one that already holds returns without a sleep, and
// otherwise polls every 2 ms until the deadline. It stops calling cond after the first true. That
// matters when cond is job.finish(), which reports a finished run only once.
template <class F>
bool eventually(F cond, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Shared by the test thread and the worker, so the fields touched while a run is going are atomic.
// image is a plain string: read it only after finish() has returned true, when the worker is done
// writing.
struct Fake {
    std::atomic<int> step{0};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    std::atomic<bool> ended{false};
    std::string image;
};

int plain_ok(void* ctx, const char* image)
{
    auto* f = static_cast<Fake*>(ctx);
    f->image = image;
    ++f->calls;
    return 1;
}
int plain_fail(void*, const char*) { return 0; }
const char* why(void*) { return "disc build failed"; }
const char* no_text(void*) { return ""; }
int throws_std(void*, const char*) { throw std::runtime_error("provider blew up"); }
int throws_other(void*, const char*) { throw 42; }

// Runs until report() returns 0, which is how a cancel arrives, or until release is set. The step
// is stored after the report, so a test that sees step 3 knows three reports were accepted.
// release is looked at after a report, so even a run released beforehand reports once. The
// fraction cycles: i = 13 reports 0.3.
int cooperative(void* ctx, const char*, Job::Report report, void* rctx)
{
    auto* f = static_cast<Fake*>(ctx);
    for (int i = 0;; ++i) {
        if (!report(rctx, (float)(i % 10) / 10.0f, ("step " + std::to_string(i)).c_str())) return 0;
        f->step = i + 1;
        if (f->release) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Ignores cancel and time, and leaves only on release. calls goes up before the wait, so a test
// can tell the worker is inside; ended is the last write to the Fake, so the Fake may be freed
// once it is seen.
int stuck(void* ctx, const char*)
{
    auto* f = static_cast<Fake*>(ctx);
    ++f->calls;
    while (!f->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f->ended = true;
    return 1;
}

TEST(ModCommitJob, ProgressAndCancelWhileRunning)
{
    Fake f;
    Job job;
    // Both a plain and a cooperative callback are handed over; calls staying 0 below proves that
    // the cooperative one replaces the plain one.
    ASSERT_TRUE(job.queue(plain_ok, why, &f, "/games/disc.cue", cooperative));
    EXPECT_TRUE(job.queued());
    EXPECT_FALSE(job.queue(plain_ok, why, &f, "x", nullptr)) << "one run at a time";
    EXPECT_FALSE(job.finish()) << "not started yet";
    job.start();
    ASSERT_TRUE(eventually([&] { return f.step >= 3; }));
    const Job::Status s = job.status();
    // rfind with position 0 is a prefix test. The number is left open because the worker goes on
    // reporting between the wait and status().
    EXPECT_EQ(std::string(s.text).rfind("step ", 0), 0u);
    EXPECT_GE(s.fraction, 0.0f);
    EXPECT_FALSE(job.finish());
    EXPECT_TRUE(job.can_cancel());
    job.request_cancel();
    // Cancelling is only a request: the worker notices it at its next report, so the end has to be
    // polled for.
    ASSERT_TRUE(eventually([&] { return job.finish(); }));
    EXPECT_FALSE(job.finish()) << "a run finishes once";
    EXPECT_TRUE(job.cancelled());
    EXPECT_FALSE(job.result());
    // The cancelled callback returned 0, so the run also counts as failed and carries the
    // provider's text next to the cancelled flag.
    EXPECT_STREQ(job.error(), "disc build failed");
    EXPECT_EQ(f.calls, 0) << "only the cooperative callback ran";

    // The next run starts clean and completes.
    f.release = true;
    ASSERT_TRUE(job.queue(plain_ok, why, &f, "/games/disc.cue", cooperative));
    EXPECT_FALSE(job.cancelled());
    job.start();
    ASSERT_TRUE(eventually([&] { return job.finish(); }));
    EXPECT_TRUE(job.result());
    EXPECT_STREQ(job.error(), "");
}

TEST(ModCommitJob, PlainRunsAndFailures)
{
    // The order of the error texts: an exception's own text wins even where last_error would
    // answer, as both throwing rows pass why. A plain failure takes last_error's text, and a
    // missing callback or an empty text falls back to the general sentence.
    struct Case {
        Job::Commit commit;
        Job::LastError last_error;
        bool ok;
        const char* error;
    } cases[] = {
        {plain_ok, why, true, ""},
        {plain_fail, why, false, "disc build failed"},
        {plain_fail, no_text, false, "The mod operation failed."},
        {plain_fail, nullptr, false, "The mod operation failed."},
        {throws_std, why, false, "provider blew up"},
        {throws_other, why, false, "The mod operation raised an exception."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Fake f;
        Job job;
        // Without a progress callback the worker has no point at which it could learn of a cancel,
        // hence the refusal checked next.
        ASSERT_TRUE(job.queue(c.commit, c.last_error, &f, nullptr, nullptr));
        EXPECT_FALSE(job.can_cancel());
        job.request_cancel();
        EXPECT_FALSE(job.cancelled()) << "a plain commit cannot be cancelled";
        job.start();
        ASSERT_TRUE(eventually([&] { return job.finish(); }));
        EXPECT_EQ(job.result(), c.ok);
        EXPECT_STREQ(job.error(), c.error);
        // plain_ok is the only callback here that stores the image. It assigns the pointer to a
        // std::string, which must not be given null, so the job has to turn null into "".
        if (c.commit == plain_ok) {
            EXPECT_EQ(f.image, "") << "a null image is passed as empty";
        }
    }
    Job job;
    EXPECT_FALSE(job.queue(nullptr, why, nullptr, "x", cooperative)) << "commit is required";
}

// commit_now runs in the caller's thread and writes the reason into the caller's buffer. Its
// sentence for a throw that is not a std::exception differs from the one a queued run gives.
TEST(ModCommitJob, SynchronousCommitCatchesProviderExceptions)
{
    char error[64];
    Fake f;
    EXPECT_TRUE(Job::commit_now(plain_ok, why, &f, "/d.cue", error, sizeof error));
    EXPECT_FALSE(Job::commit_now(throws_std, why, &f, "/d.cue", error, sizeof error));
    EXPECT_STREQ(error, "provider blew up");
    EXPECT_FALSE(Job::commit_now(throws_other, why, &f, "/d.cue", error, sizeof error));
    EXPECT_STREQ(error, "The mod commit callback raised an exception.");
    EXPECT_FALSE(Job::commit_now(plain_fail, why, &f, "/d.cue", error, sizeof error));
    EXPECT_STREQ(error, "disc build failed");
    EXPECT_FALSE(Job::commit_now(nullptr, why, &f, "/d.cue", error, sizeof error));
}

TEST(ModCommitJob, ReportClampsAndCuts)
{
    Fake f;
    Job job;
    // The probe must convert to a plain function pointer, so it cannot capture; a static is
    // reachable without that. It is reset before use because it keeps its value if the test is
    // repeated in one process.
    static std::atomic<int> seen{0};
    seen = 0;
    auto probe = [](void*, const char*, Job::Report report, void* rctx) -> int {
        // The two threads take turns through seen: the probe sets 1 and 3 after its reports, the
        // test answers 2 and 4 after reading the status. Without the turns the second report could
        // overwrite the first before it is checked.
        report(rctx, NAN, std::string(3000, 'x').c_str());
        seen = 1;
        while (seen != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        report(rctx, 1.5f, nullptr);
        seen = 3;
        while (seen != 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    };
    ASSERT_TRUE(job.queue(plain_ok, why, &f, "x", probe));
    job.start();
    ASSERT_TRUE(eventually([&] { return seen == 1; }));
    Job::Status s = job.status();
    // A fraction that is not a number reads back as -1, and so does the 1.5 of the second report:
    // too large a value is not pulled down to 1. The 3000 characters are cut to 1023, and a null
    // text becomes empty.
    EXPECT_EQ(s.fraction, -1.0f);
    EXPECT_EQ(std::string(s.text), std::string(1023, 'x'));
    seen = 2;
    ASSERT_TRUE(eventually([&] { return seen == 3; }));
    s = job.status();
    EXPECT_EQ(s.fraction, -1.0f);
    EXPECT_STREQ(s.text, "");
    seen = 4;
    ASSERT_TRUE(eventually([&] { return job.finish(); }));
}

TEST(ModCommitJob, QuitStopsWaitingForAStuckProvider)
{
    // Declared outside the job's block because the stuck worker still uses it after the job is
    // destroyed.
    auto f = std::make_unique<Fake>();
    {
        Job job;
        ASSERT_TRUE(job.queue(stuck, why, f.get(), "x", nullptr));
        job.start();
        ASSERT_TRUE(eventually([&] { return f->calls == 1; }));
        const auto t0 = std::chrono::steady_clock::now();
        // Running out of time leaves the run in place; only abandon() detaches it, after which
        // pending() is false.
        EXPECT_FALSE(job.wait_done(50));
        EXPECT_FALSE(job.abandon(50)) << "the run was still going";
        // The two waits ask for 50 ms each. The wide bound tolerates a slow machine and still
        // fails if either one waits for the provider, which is released only later.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        EXPECT_FALSE(job.pending());
        // The job is usable again at once.
        ASSERT_TRUE(job.queue(plain_ok, why, f.get(), "y", nullptr));
        job.start();
        ASSERT_TRUE(eventually([&] { return job.finish(); }));
        EXPECT_TRUE(job.result());
    }
    // The abandoned worker ends on its own, after its job is gone.
    f->release = true;
    ASSERT_TRUE(eventually([&] { return f->ended.load(); }));
    // ended is set just before the callback returns, so this leaves the worker time to run its own
    // closing steps with the job already gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    Job queued_only;
    ASSERT_TRUE(queued_only.queue(plain_ok, why, f.get(), "x", nullptr));
    EXPECT_TRUE(queued_only.abandon(10)) << "a run never started has nothing to wait for";
    EXPECT_FALSE(queued_only.pending());
}

TEST(ModOptions, IntegerCommitSnapsToSteps)
{
    const int64_t lo = INT64_MIN, hi = INT64_MAX;
    // The value is first limited to the range, then rounded down to min plus a whole number of
    // steps: 8 in 1..20 by 3 gives 1 + 2 * 3 = 7, and 99 in 0..98 by 5 becomes 98, then 95. A step
    // of 0 or less leaves the value alone, and a reversed range gives min. From lo to hi the
    // distance is 2^64 - 1, more than int64_t holds and odd, so step 2 ends at hi - 1.
    struct { int64_t v, min, max, step, want; } cases[] = {
        {13, 0, 100, 5, 10}, {15, 0, 100, 5, 15}, {-3, 0, 100, 5, 0}, {104, 0, 100, 5, 100}, {99, 0, 98, 5, 95},
        {7, 1, 20, 3, 7}, {8, 1, 20, 3, 7}, {5, 0, 10, 0, 5}, {5, 0, 10, -4, 5}, {hi, lo, hi, 2, hi - 1},
        {lo, lo, hi, 7, lo}, {3, 10, 0, 1, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mod_integer_commit_value(c.v, c.min, c.max, c.step), c.want)
            << c.v << " in " << c.min << ".." << c.max << " step " << c.step;
}

}  // namespace
