#pragma once
// When and where a mod selection is committed for a game image: at once on
// the UI thread, as a worker job behind the progress modal, or prepared in
// the background while the user is still on the pages. Failures become
// texts; a callback that threw is not called again every frame.
#include <cstdint>
#include <string>

#include "launcher_mod_commit_job.h"
#include "ostrel_launcher_c.h"

class LauncherModPreparation {
public:
    enum Request { REQUEST_NONE = 0, REQUEST_READY = 1, REQUEST_QUEUED = 2, REQUEST_FAILED = 3 };
    enum Completion { COMPLETION_NONE = 0, COMPLETION_PREPARED = 1, COMPLETION_LAUNCH = 2, COMPLETION_FAILED = 3,
                      COMPLETION_CLOSED = 4 };
    using TryCommit = int (*)(void* ctx, const char* image);

    LauncherModCommitJob job;

    static bool supports(const OstrelLauncherCModProvider* provider, bool in_session);
    Request launch(const OstrelLauncherCModProvider* provider, bool in_session, const char* image);
    Request prepare_if_changed(const OstrelLauncherCModProvider* provider, bool in_session, const char* image);
    Completion finish(bool close_requested);
    const char* error() const;

private:
    bool read_revision(const OstrelLauncherCModProvider* provider, uint64_t& revision);
    bool observe(const OstrelLauncherCModProvider* provider, const char* image, uint64_t revision);
    Request request(const OstrelLauncherCModProvider* provider, const char* image, bool launch);
    Request queue(const OstrelLauncherCModProvider* provider, const char* image, bool launch);
    bool commit_on_ui(LauncherModCommitJob::Commit commit, LauncherModCommitJob::LastError last_error, void* ctx,
                      const char* image);
    bool media_ready_on_ui(TryCommit try_commit, LauncherModCommitJob::LastError last_error, void* ctx,
                           const char* image);
    void copy_error(const char* text);

    const OstrelLauncherCModProvider* provider_ = nullptr;
    std::string image_;
    uint64_t revision_ = 0;
    bool observed_ = false;
    bool launch_ = false;
    bool callback_failed_ = false;
    bool preparation_only_ = false;
    LauncherModCommitJob::Commit final_commit_ = nullptr;
    TryCommit final_try_commit_ = nullptr;
    LauncherModCommitJob::LastError final_error_ = nullptr;
    void* final_ctx_ = nullptr;
    std::string final_image_;
    char error_[1024] = {};
};

// The frame loop's launch commit: a preparation and whether the window was
// asked to close while it ran.
struct LaunchCommitState {
    LauncherModPreparation prep;
    bool close_requested = false;
};
