/*
 * Works out whether a launch may go ahead now, must wait for a worker run, or has failed. launch
 * and prepare_if_changed both lead to request, where try_commit answers 1 for ready, 0 for work to
 * queue and anything else for an error. A queued run still needs job's start, after which finish
 * is polled for the outcome. With prepare_with_progress the worker only prepares, and the real
 * commit follows in finish on the calling thread. The remembered provider, image and revision keep
 * prepare_if_changed from repeating the same attempt.
 */
#include "launcher_mod_preparation.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

const char kPrepareThrew[] = "The mod preparation callback raised an exception.";
const char kCommitThrew[] = "The mod commit callback raised an exception.";

const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

void LauncherModPreparation::copy_error(const char* text)
{
    std::snprintf(error_, sizeof error_, "%s", text && text[0] ? text : "The mod operation failed.");
}

// A message set here wins over the worker's, which is why request and launch empty error_ before
// they begin.
const char* LauncherModPreparation::error() const { return error_[0] ? error_ : job.error(); }

bool LauncherModPreparation::supports(const OstrelLauncherCModProvider* p, bool in_session)
{
    // Preparing ahead takes work that can run off the UI thread, a try_commit to ask whether it is
    // needed, and a revision to notice changes; a running session rules it out.
    return !in_session && p && (p->prepare_with_progress || p->commit_worker_safe) && p->commit && p->try_commit &&
           p->preparation_revision;
}

bool LauncherModPreparation::read_revision(const OstrelLauncherCModProvider* p, uint64_t& revision)
{
    try {
        revision = p->preparation_revision(p->ctx);
        return true;
    } catch (const std::exception& e) {
        copy_error(e.what());
    } catch (...) {
        copy_error(kPrepareThrew);
    }
    callback_failed_ = true;
    return false;
}

bool LauncherModPreparation::observe(const OstrelLauncherCModProvider* p, const char* image, uint64_t revision)
{
    try {
        // Copied first because the allocation can throw; the other remembered fields then keep
        // their old values.
        image_ = text_or_empty(image);
    } catch (const std::exception& e) {
        copy_error(e.what());
        return false;
    }
    provider_ = p;
    revision_ = revision;
    observed_ = true;
    // Clears the failure mark too, so a caller that wants it kept must set it after this call.
    callback_failed_ = false;
    return true;
}

bool LauncherModPreparation::commit_on_ui(LauncherModCommitJob::Commit commit, LauncherModCommitJob::LastError le,
                                          void* ctx, const char* image)
{
    try {
        if (commit(ctx, text_or_empty(image)) != 0) return true;
        copy_error(le ? le(ctx) : nullptr);
    } catch (const std::exception& e) {
        copy_error(e.what());
    } catch (...) {
        copy_error(kCommitThrew);
    }
    return false;
}

bool LauncherModPreparation::media_ready_on_ui(TryCommit try_commit, LauncherModCommitJob::LastError le, void* ctx,
                                               const char* image)
{
    try {
        const int rc = try_commit(ctx, text_or_empty(image));
        if (rc == 1) return true;
        // The media was prepared by the worker, so a 0 here means it no longer matches and the
        // launch stops; in request the same 0 queues a run.
        if (rc == 0)
            copy_error("Selected media changed. Choose Play to prepare it again.");
        else
            copy_error(le ? le(ctx) : nullptr);
    } catch (const std::exception& e) {
        copy_error(e.what());
    } catch (...) {
        copy_error(kPrepareThrew);
    }
    return false;
}

LauncherModPreparation::Request LauncherModPreparation::queue(const OstrelLauncherCModProvider* p, const char* image,
                                                              bool launch)
{
    preparation_only_ = p->prepare_with_progress != nullptr;
    if (preparation_only_) {
        try {
            // finish gets no provider, so the image and callbacks for the final commit are kept
            // here until the worker is done.
            final_image_ = text_or_empty(image);
        } catch (const std::exception& e) {
            copy_error(e.what());
            return REQUEST_FAILED;
        }
        final_commit_ = p->commit;
        final_try_commit_ = p->try_commit;
        final_error_ = p->last_error;
        final_ctx_ = p->ctx;
    }
    launch_ = launch;
    const LauncherModCommitJob::CommitWithProgress cooperative =
        preparation_only_ ? p->prepare_with_progress : p->commit_with_progress;
    // p->commit is passed even for a preparation, as the job refuses a null commit; its body then
    // runs the cooperative callback instead. A job still pending also gives REQUEST_FAILED.
    return job.queue(p->commit, p->last_error, p->ctx, image, cooperative) ? REQUEST_QUEUED : REQUEST_FAILED;
}

LauncherModPreparation::Request LauncherModPreparation::request(const OstrelLauncherCModProvider* p, const char* image,
                                                                bool launch)
{
    error_[0] = 0;
    try {
        const int rc = p->try_commit(p->ctx, text_or_empty(image));
        if (rc == 1) {
            // With a separate preparation step, 1 means prepared but not yet committed, so a
            // launch commits now. Without that step, 1 needs nothing more.
            if (launch && p->prepare_with_progress)
                return commit_on_ui(p->commit, p->last_error, p->ctx, image) ? REQUEST_READY : REQUEST_FAILED;
            return REQUEST_READY;
        }
        if (rc == 0) return queue(p, image, launch);
        copy_error(p->last_error ? p->last_error(p->ctx) : nullptr);
        return REQUEST_FAILED;
    } catch (const std::exception& e) {
        copy_error(e.what());
    } catch (...) {
        copy_error(kPrepareThrew);
    }
    // Reached only after an exception. The mark stops prepare_if_changed from trying this provider
    // and image again, whatever the revision.
    callback_failed_ = true;
    return REQUEST_FAILED;
}

LauncherModPreparation::Request LauncherModPreparation::launch(const OstrelLauncherCModProvider* p, bool in_session,
                                                               const char* image)
{
    // The pending run is left as it is, including the launch_ value it was queued with.
    if (job.pending()) return REQUEST_QUEUED;
    error_[0] = 0;
    callback_failed_ = false;
    // Without a commit callback there is nothing to wait for.
    if (!p || !p->commit) return REQUEST_READY;
    uint64_t revision = 0;
    if (!in_session && p->prepare_with_progress) {
        // Nothing can tell whether the work is already done, so it is queued each time.
        if (!p->try_commit) return queue(p, image, true);
        // The revision is optional on this path; when there is one, it is recorded so that a later
        // prepare_if_changed sees this image as handled.
        if (p->preparation_revision && (!read_revision(p, revision) || !observe(p, image, revision)))
            return REQUEST_FAILED;
        return request(p, image, true);
    }
    // Outside a session, prepare_with_progress was dealt with above, so this path is for a commit
    // that may itself run on the worker.
    if (supports(p, in_session)) {
        if (!read_revision(p, revision) || !observe(p, image, revision)) return REQUEST_FAILED;
        return request(p, image, true);
    }
    if (!in_session && p->commit_worker_safe) return queue(p, image, true);
    // On the UI thread; a throwing provider is a failed commit, not a crash.
    return LauncherModCommitJob::commit_now(p->commit, p->last_error, p->ctx, image, error_, sizeof error_)
               ? REQUEST_READY
               : REQUEST_FAILED;
}

LauncherModPreparation::Request LauncherModPreparation::prepare_if_changed(const OstrelLauncherCModProvider* p,
                                                                           bool in_session, const char* image)
{
    if (job.pending() || !supports(p, in_session) || !image || !image[0]) return REQUEST_NONE;
    if (callback_failed_ && observed_ && provider_ == p && image_ == image) return REQUEST_NONE;
    uint64_t revision = 0;
    if (!read_revision(p, revision)) {
        // Remembers the provider and image so the check above can recognize them. observe resets
        // callback_failed_, hence the assignment after it.
        observe(p, image, 0);
        callback_failed_ = true;
        return REQUEST_FAILED;
    }
    // Same provider, image and revision: already attempted, whether it worked or not. If revision
    // 7 was recorded, another 7 does nothing and an 8 makes a new request.
    if (observed_ && provider_ == p && image_ == image && revision_ == revision) return REQUEST_NONE;
    if (!observe(p, image, revision)) return REQUEST_FAILED;
    return request(p, image, false);
}

LauncherModPreparation::Completion LauncherModPreparation::finish(bool close_requested)
{
    if (!job.finish()) return COMPLETION_NONE;
    // Closing drops the outcome, and the final commit below is not run.
    if (close_requested) return COMPLETION_CLOSED;
    // Tested before the result, so a run that succeeded despite the cancel still counts as
    // canceled.
    if (job.cancelled()) {
        copy_error("Preparation canceled.");
        return COMPLETION_FAILED;
    }
    // error_ is still empty here, so error() shows the worker's message.
    if (!job.result()) return COMPLETION_FAILED;
    // A preparation made ahead of time skips this and ends as COMPLETION_PREPARED. For a launch
    // the media is checked again before the commit, since it may have changed while the worker
    // ran.
    if (launch_ && preparation_only_) {
        if (final_try_commit_ && !media_ready_on_ui(final_try_commit_, final_error_, final_ctx_, final_image_.c_str()))
            return COMPLETION_FAILED;
        if (!final_commit_ || !commit_on_ui(final_commit_, final_error_, final_ctx_, final_image_.c_str()))
            return COMPLETION_FAILED;
    }
    return launch_ ? COMPLETION_LAUNCH : COMPLETION_PREPARED;
}
