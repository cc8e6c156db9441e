/*
 * Carries one callback from queue through start to finish. queue fills a new Run, start gives the
 * worker its own reference to it, and body stores result and error before raising done. Polling
 * finish joins the thread and frees the job for the next queue. While the callback runs, the two
 * threads share the atomic cancel flag and, under status_mutex, the progress status.
 */
#include "launcher_mod_commit_job.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

// Cuts text to cap - 1 bytes and always terminates it when cap is not 0: a 1024-byte buffer takes
// at most 1023 bytes. text must not be null.
static void copy_text(char* dst, size_t cap, const char* text)
{
    if (!cap) return;
    const size_t n = strnlen(text, cap - 1);
    memcpy(dst, text, n);
    dst[n] = 0;
}

void LauncherModCommitJob::Run::copy_error(const char* text)
{
    copy_text(error, sizeof error, text && text[0] ? text : "The mod operation failed.");
}

void LauncherModCommitJob::Run::body()
{
    try {
        // The cooperative callback replaces commit, they never both run; nonzero from either means
        // success.
        const int rc = cooperative ? cooperative(ctx, image.c_str(), &LauncherModCommitJob::report, this)
                                   : commit(ctx, image.c_str());
        result = rc != 0;
        if (!result) copy_error(last_error ? last_error(ctx) : nullptr);
    } catch (const std::exception& e) {
        result = false;
        copy_error(e.what());
    } catch (...) {
        result = false;
        copy_error("The mod operation raised an exception.");
    }
    // Has to stay the last write: the release pairs with the acquire loads in finish and
    // wait_done, which makes result and error visible to the thread that reads them.
    done.store(true, std::memory_order_release);
}

LauncherModCommitJob::~LauncherModCommitJob()
{
    // Cancel reaches only a cooperative callback, so the join lasts until the callback returns.
    // After a timed-out abandon the thread is detached and there is nothing to join.
    request_cancel();
    if (worker_.joinable()) worker_.join();
}

bool LauncherModCommitJob::queue(Commit commit, LastError last_error, void* ctx, const char* image,
                                 CommitWithProgress cooperative)
{
    if (pending_ || !commit) return false;
    // A fresh run each time: an abandoned worker keeps the old one.
    run_ = std::make_shared<Run>();
    Run& r = *run_;
    r.image = image ? image : "";
    r.commit = commit;
    r.cooperative = cooperative;
    r.last_error = last_error;
    r.ctx = ctx;
    queued_ = pending_ = true;
    return true;
}

void LauncherModCommitJob::start()
{
    if (!queued_) return;
    queued_ = false;
    try {
        std::shared_ptr<Run> r = run_;
        worker_ = std::thread([r] { r->body(); });
    } catch (const std::exception& e) {
        // A thread that could not be created is recorded as a finished, failed run, so finish and
        // error report it like any other failure.
        run_->result = false;
        run_->copy_error(e.what());
        run_->done.store(true, std::memory_order_release);
    }
}

bool LauncherModCommitJob::finish()
{
    // True once per run, because pending_ is cleared below.
    if (!pending_ || queued_ || !run_->done.load(std::memory_order_acquire)) return false;
    if (worker_.joinable()) worker_.join();
    pending_ = false;
    return true;
}

// Read result and error after finish has returned true; until done is set the worker may be
// writing them without a lock.
bool LauncherModCommitJob::result() const { return run_->result; }
const char* LauncherModCommitJob::error() const { return run_->error; }

LauncherModCommitJob::Status LauncherModCommitJob::status() const
{
    std::lock_guard<std::mutex> lock(run_->status_mutex);
    return run_->status;
}

bool LauncherModCommitJob::can_cancel() const { return run_->cooperative != nullptr; }

void LauncherModCommitJob::request_cancel()
{
    if (can_cancel()) run_->cancel.store(true, std::memory_order_relaxed);
}

bool LauncherModCommitJob::cancelled() const { return run_->cancel.load(std::memory_order_relaxed); }

int LauncherModCommitJob::report(void* ctx, float fraction, const char* text)
{
    Run* r = static_cast<Run*>(ctx);
    if (!r || r->cancel.load(std::memory_order_relaxed)) return 0;
    std::lock_guard<std::mutex> lock(r->status_mutex);
    // Anything outside 0 to 1, NaN included, becomes -1: 0.5 is kept, 1.5 is stored as -1.
    r->status.fraction = fraction >= 0.0f && fraction <= 1.0f ? fraction : -1.0f;
    copy_text(r->status.text, sizeof r->status.text, text ? text : "");
    // Looks at cancel again, since it may have been set while this call waited for the lock; 0
    // tells the callback to stop.
    return r->cancel.load(std::memory_order_relaxed) ? 0 : 1;
}

bool LauncherModCommitJob::wait_done(int timeout_ms) const
{
    if (!pending_) return true;
    // A queued run has no thread yet, so waiting could not end it.
    if (queued_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!run_->done.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool LauncherModCommitJob::abandon(int timeout_ms)
{
    request_cancel();
    if (queued_) {
        queued_ = pending_ = false;  // never started
        return true;
    }
    if (wait_done(timeout_ms)) {
        finish();
        return true;
    }
    // The worker holds its own reference to the run and ends by itself.
    if (worker_.joinable()) worker_.detach();
    pending_ = false;
    // Gives the accessors a blank run, apart from the one the detached worker may still write to.
    run_ = std::make_shared<Run>();
    return false;
}

bool LauncherModCommitJob::commit_now(Commit commit, LastError last_error, void* ctx, const char* image, char* error,
                                      size_t error_cap)
{
    auto fail = [&](const char* text) {
        if (error) copy_text(error, error_cap, text && text[0] ? text : "The mod operation failed.");
        return false;
    };
    if (!commit) return fail(nullptr);
    try {
        if (commit(ctx, image ? image : "") != 0) return true;
        return fail(last_error ? last_error(ctx) : nullptr);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("The mod commit callback raised an exception.");
    }
}
