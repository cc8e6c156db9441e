#pragma once
// One provider callback run on a worker thread while the launcher keeps
// drawing: progress, cooperative cancel, and the result handed back to the
// UI thread. The run's state is shared with the worker, so a quit that
// stops waiting for a stuck provider leaves nothing dangling.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class LauncherModCommitJob {
public:
    using Commit = int (*)(void* ctx, const char* image);
    using LastError = const char* (*)(void* ctx);
    using Report = int (*)(void* report_ctx, float fraction, const char* text);
    using CommitWithProgress = int (*)(void* ctx, const char* image, Report report, void* report_ctx);

    struct Status {
        float fraction = -1.0f;
        char text[1024] = {};
    };

    LauncherModCommitJob() = default;
    LauncherModCommitJob(const LauncherModCommitJob&) = delete;
    LauncherModCommitJob& operator=(const LauncherModCommitJob&) = delete;
    ~LauncherModCommitJob();

    bool queue(Commit commit, LastError last_error, void* ctx, const char* image, CommitWithProgress cooperative);
    void start();
    bool finish();
    bool pending() const { return pending_; }
    bool queued() const { return queued_; }
    bool result() const;
    const char* error() const;
    Status status() const;
    bool can_cancel() const;
    void request_cancel();
    bool cancelled() const;
    // Waits at most timeout_ms for the run to end: true when it did (then
    // `finish` completes it). Quitting uses it instead of an endless join.
    bool wait_done(int timeout_ms) const;
    // Stops waiting for a run that is still going after timeout_ms; the
    // worker then ends on its own. True when nothing was left running.
    bool abandon(int timeout_ms);

    static int report(void* ctx, float fraction, const char* text);
    // The same callbacks on the calling thread: a thrown exception is a
    // failed run with its message, never an escaped one.
    static bool commit_now(Commit commit, LastError last_error, void* ctx, const char* image, char* error,
                           size_t error_cap);

private:
    struct Run {
        std::atomic<bool> done{false}, cancel{false};
        mutable std::mutex status_mutex;
        Status status;
        bool result = false;
        char error[1024] = {};
        Commit commit = nullptr;
        CommitWithProgress cooperative = nullptr;
        LastError last_error = nullptr;
        void* ctx = nullptr;
        std::string image;
        void copy_error(const char* text);
        void body();
    };
    std::shared_ptr<Run> run_ = std::make_shared<Run>();
    std::thread worker_;
    bool pending_ = false;
    bool queued_ = false;
};
