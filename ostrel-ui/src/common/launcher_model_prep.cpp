// The preparation worker. The job record is filled by the UI thread only
// while no job runs; the worker writes its outputs without the lock and
// sets `done` under it as its last act, so the poll that sees `done` under
// the lock may read everything. Progress is handed over under the lock and
// picked up once per frame. The thread is detached and never joined.
#include "launcher_model_prep.h"

#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "launcher_model_files.h"
#include "launcher_model_extras.h"
#include "launcher_profiles.h"

namespace {

// The kind selects both the worker's callback and the function that applies the result.
// `PREP_DISC` has no case of its own and takes the default branch in both switches.
enum PrepKind {
    PREP_DISC = 0,
    PREP_REBUILD = 1,
    PREP_PGO = 3,
    PREP_FMV_TIMING = 4,
    PREP_BIOS = 5,
    PREP_MOD_IMPORT = 6,
    PREP_DLC = 7,
};

// A nonempty `error` before the run marks a path already rejected on the UI thread. The worker
// then skips the import and just reports it.
struct PrepDlcItem {
    char path[512];
    char error[512];
    int32_t ok;
};

// One record carries the inputs, outputs and progress of a job. `m` doubles as the in-use mark:
// `fill_job` sets it, and it stays set after the worker ends until the poll collects the result.
// `selection` marks a job started by choosing an image, the one sort that can be canceled. The DLC
// buffers belong to the record until `apply_dlc` takes them over.
struct PrepJob {
    LauncherModel* m;
    char source[1024];
    char out_path[1024];
    char err[640];
    char progress_msg[256];
    float progress_pct;
    int32_t kind;
    int32_t result;
    int32_t selection;
    int32_t cancel_requested;
    PrepDlcItem* dlc_items;
    size_t dlc_count, dlc_succeeded;
    char* dlc_report;
    size_t dlc_report_capacity;
    // Callbacks captured at start, so the worker never reads the model.
    int (*prepare_disc_cb)(const char*, char*, size_t, char*, size_t);
    int (*prepare_with_progress_cb)(const char*, char*, size_t, char*, size_t, OstrelLauncherCPrepareProgressFn, void*);
    int (*prepare_with_cancel_cb)(const char*, char*, size_t, char*, size_t, OstrelLauncherCPrepareReportFn, void*);
    int (*job_cb)(const char*, char*, size_t, char*, size_t, OstrelLauncherCPrepareProgressFn, void*);
    int (*bios_prepare_cb)(const char*, char*, size_t, OstrelLauncherCPrepareProgressFn, void*);
    int (*import_dlc_cb)(void*, const char*, char*, size_t);
    void* dlc_ctx;
    // A mod resource import: the provider's slot and context, the ids and
    // the chosen file; the game image is in source.
    int (*mod_import_cb)(void*, const char*, const char*, const char*, const char*, const char*,
                         OstrelLauncherCPrepareProgressFn, void*, char*, size_t);
    void* mod_ctx;
    char mod_package[96], mod_feature[96], mod_resource[96];
    char mod_source[1024];
    int32_t import_queued;
    int32_t done;
    int32_t progress_dirty;
};

// Space set aside for each report line. A name and an error are each under 512 bytes, so with the
// separator, line break and terminator a line stays below this.
constexpr size_t kDlcReportLine = 1056;

// The only job record in the process. A detached worker holds a pointer to it, so it must not be
// refilled while `m` is set.
PrepJob g_prep_job;
pthread_mutex_t g_prep_lock = PTHREAD_MUTEX_INITIALIZER;

void prep_lock() { pthread_mutex_lock(&g_prep_lock); }
void prep_unlock() { pthread_mutex_unlock(&g_prep_lock); }

bool given(const char* s) { return s && *s; }

const char* last_component(const char* p)
{
    const char* b = p;
    for (const char* c = p; *c; ++c)
        if (*c == '/' || *c == '\\') b = c + 1;
    return b;
}

// Progress callback for jobs that cannot be canceled. An empty message keeps the previous one, and
// the fraction is passed on unchecked; a negative one does not move the bar when the poll picks it
// up.
void prep_progress_cb(void* ctx, float fraction, const char* message)
{
    PrepJob* j = static_cast<PrepJob*>(ctx);
    if (!j) return;
    prep_lock();
    j->progress_pct = fraction;
    if (given(message)) safe_copy(j->progress_msg, sizeof j->progress_msg, message);
    j->progress_dirty = 1;
    prep_unlock();
}

// Progress callback for selection jobs. Its return value carries the cancel: 0 tells the host
// callback to stop and 1 to go on. Once a cancel is requested, further progress is dropped.
int prep_report_cb(void* ctx, float fraction, const char* message)
{
    PrepJob* j = static_cast<PrepJob*>(ctx);
    if (!j) return 0;
    prep_lock();
    const bool cancelled = j->cancel_requested != 0;
    if (!cancelled) {
        // NaN and values outside 0..1 become -1, which the poll copies to the model for selection
        // jobs as "no known fraction".
        j->progress_pct = (std::isnan(fraction) || fraction < 0.0f || fraction > 1.0f) ? -1.0f : fraction;
        safe_copy(j->progress_msg, sizeof j->progress_msg, message ? message : "");
        j->progress_dirty = 1;
    }
    prep_unlock();
    return cancelled ? 0 : 1;
}

// Imports the files one after another and carries on after a failure, so the report covers the
// whole batch. The result is 1 only if every item succeeded; `dlc_succeeded` lets `apply_dlc`
// describe a partial success.
void run_dlc(PrepJob* j)
{
    if (!j->import_dlc_cb) {
        safe_copy(j->err, sizeof j->err, "No DLC import callback.");
        return;
    }
    size_t used = j->dlc_report ? strlen(j->dlc_report) : 0;
    for (size_t i = 0; i < j->dlc_count; ++i) {
        char msg[64];
        snprintf(msg, sizeof msg, "Importing DLC %zu of %zu", i + 1, j->dlc_count);
        // The fraction counts files already finished: with three files it goes 0, 0.33, 0.67 and
        // does not reach 1 here.
        prep_progress_cb(j, (float)i / (float)j->dlc_count, msg);
        PrepDlcItem& it = j->dlc_items[i];
        if (!it.error[0]) {
            it.ok = j->import_dlc_cb(j->dlc_ctx, it.path, it.error, sizeof it.error) ? 1 : 0;
            it.error[sizeof it.error - 1] = 0;
        }
        if (it.ok) {
            ++j->dlc_succeeded;
            // Each success overwrites this, so the model ends up with the path of the last file
            // installed.
            safe_copy(j->out_path, sizeof j->out_path, it.path);
        }
        if (!j->dlc_report) continue;
        char line[kDlcReportLine + 64];
        const int n = snprintf(line, sizeof line, "%s: %s\n", last_component(it.path),
                               it.ok ? "Installed" : (it.error[0] ? it.error : "Import failed"));
        // The strict comparison leaves room for the terminator that is copied along with the line.
        // A line that does not fit is left out whole.
        if (n > 0 && (size_t)n < j->dlc_report_capacity - used) {
            memcpy(j->dlc_report + used, line, (size_t)n + 1);
            used += (size_t)n;
        }
    }
    j->result = j->dlc_succeeded == j->dlc_count ? 1 : 0;
}

// Runs on the worker thread and touches the job record, not the model. A missing callback becomes
// an error text for most kinds, so the UI thread handles it like any other failure.
void* prep_thread_main(void* arg)
{
    PrepJob* j = static_cast<PrepJob*>(arg);
    j->out_path[0] = 0;
    j->err[0] = 0;
    j->result = 0;
    switch (j->kind) {
    case PREP_REBUILD:
    case PREP_PGO:
    case PREP_FMV_TIMING:
        if (j->job_cb)
            j->result = j->job_cb(j->source, j->out_path, sizeof j->out_path, j->err, sizeof j->err, prep_progress_cb, j)
                            ? 1
                            : 0;
        else
            safe_copy(j->err, sizeof j->err,
                      j->kind == PREP_REBUILD ? "No rebuild callback."
                      : j->kind == PREP_PGO   ? "No PGO optimize callback."
                                              : "No FMV timing optimize callback.");
        break;
    case PREP_BIOS:
        if (j->bios_prepare_cb) {
            j->result = j->bios_prepare_cb(j->source, j->err, sizeof j->err, prep_progress_cb, j) ? 1 : 0;
            // The BIOS callback has no output path, so a placeholder text is stored instead of
            // one.
            if (j->result) safe_copy(j->out_path, sizeof j->out_path, "ok");
        } else {
            safe_copy(j->err, sizeof j->err, "No BIOS prepare callback.");
        }
        break;
    case PREP_DLC: run_dlc(j); break;
    case PREP_MOD_IMPORT:
        j->result = j->mod_import_cb ? j->mod_import_cb(j->mod_ctx, j->mod_package, j->mod_feature, j->mod_resource,
                                                        j->mod_source, j->source, prep_progress_cb, j, j->err,
                                                        sizeof j->err)
                                     : 0;
        break;
    default:
        // A selection job prefers the callback that can be canceled. Failing that, it uses the one
        // with progress and then the plain one, and through those two a cancel request does not
        // reach the host.
        if (j->selection && j->prepare_with_cancel_cb)
            j->result = j->prepare_with_cancel_cb(j->source, j->out_path, sizeof j->out_path, j->err, sizeof j->err,
                                                  prep_report_cb, j)
                            ? 1
                            : 0;
        else if (j->prepare_with_progress_cb)
            j->result = j->prepare_with_progress_cb(j->source, j->out_path, sizeof j->out_path, j->err, sizeof j->err,
                                                    prep_progress_cb, j)
                            ? 1
                            : 0;
        else if (j->prepare_disc_cb)
            j->result = j->prepare_disc_cb(j->source, j->out_path, sizeof j->out_path, j->err, sizeof j->err) ? 1 : 0;
        else
            safe_copy(j->err, sizeof j->err, "No prepare callback.");
        break;
    }
    // The host callbacks fill these buffers, so they are terminated before the UI thread copies
    // them as strings.
    j->out_path[sizeof j->out_path - 1] = 0;
    j->err[sizeof j->err - 1] = 0;
    prep_lock();
    // Nothing in the record may be written by the worker after this, because the poll may collect
    // it and a new job may clear it at once.
    j->done = 1;
    prep_unlock();
    return nullptr;
}

// A job may start only when this model runs none and no other model's job
// is still uncollected: there is one job record in the process.
bool can_start(const LauncherModel* m) { return m && !m->setup_preparing && !lm_prep_job_busy(); }

// Steps 1 and 2 of every start: the job record and the model's progress.
void fill_job(LauncherModel* m, int kind, const char* source)
{
    // Frees buffers an earlier job left behind. `apply_dlc` nulls the pointers it takes or frees,
    // so this does not free them twice. Extra inputs such as `selection` or the DLC items must be
    // set after this call, since the `memset` wipes them.
    free(g_prep_job.dlc_report);
    free(g_prep_job.dlc_items);
    memset(&g_prep_job, 0, sizeof g_prep_job);
    g_prep_job.m = m;
    g_prep_job.kind = kind;
    g_prep_job.progress_pct = -1.0f;
    safe_copy(g_prep_job.source, sizeof g_prep_job.source, source ? source : "");
    g_prep_job.prepare_disc_cb = m->prepare_disc_cb;
    g_prep_job.prepare_with_progress_cb = m->prepare_with_progress_cb;
    g_prep_job.prepare_with_cancel_cb = m->prepare_with_cancel_cb;
    g_prep_job.bios_prepare_cb = m->bios_prepare_with_progress_cb;
    g_prep_job.import_dlc_cb = m->import_dlc_cb;
    g_prep_job.dlc_ctx = m->dlc_ctx;
    g_prep_job.job_cb = kind == PREP_REBUILD ? m->rebuild_with_progress_cb
                        : kind == PREP_PGO   ? m->pgo_optimize_with_progress_cb
                        : kind == PREP_FMV_TIMING ? m->fmv_timing_optimize_with_progress_cb
                                                  : nullptr;
    // Set before the thread exists, so a second start is refused from here on and the poll begins
    // to look at this job.
    m->setup_preparing = 1;
    m->setup_prepare_pulse = 0;
    m->setup_prepare_fraction = -1;
    m->setup_error[0] = 0;
}

// Starts the worker on a record that `fill_job` has completed. If that fails, it releases the
// record and clears `setup_preparing`, as no worker would ever set `done`, and leaves the reason
// in `setup_error`. DLC buffers are left for the caller to free.
bool prep_spawn_thread(LauncherModel* m)
{
    // Forgetting the last revealed error lets the same text be revealed again if this job fails in
    // the same way.
    m->setup_error_revealed[0] = 0;
    m->setup_error_reveal_frames = 0;
    pthread_attr_t attr;
    pthread_t t;
    bool ok = pthread_attr_init(&attr) == 0;
    if (ok) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        ok = pthread_create(&t, &attr, prep_thread_main, &g_prep_job) == 0;
        pthread_attr_destroy(&attr);
    }
    if (ok) return true;
    prep_lock();
    g_prep_job.m = nullptr;
    prep_unlock();
    m->setup_preparing = 0;
    safe_copy(m->setup_error, sizeof m->setup_error, "Failed to start prepare thread.");
    m->setup_status[0] = 0;
    return false;
}

void set_status(LauncherModel* m, const char* host, const char* fallback)
{
    safe_copy(m->setup_status, sizeof m->setup_status, given(host) ? host : fallback);
}

void set_error_or(LauncherModel* m, const char* err, const char* fallback)
{
    safe_copy(m->setup_error, sizeof m->setup_error, given(err) ? err : fallback);
}

bool treats_as_disc(const LauncherModel* m) { return m->profile && m->profile->verify.mode == 1; }

// Decides whether a freshly prepared image may replace the selection. Discs need verdict 1 or 2,
// images with a fingerprint must match it, and the rest just have to be present, readable and not
// marked wrong.
bool prepared_image_verified(const LauncherModel* m)
{
    if (treats_as_disc(m)) return m->verify.verdict == 1 || m->verify.verdict == 2;
    if (launcher_model_rom_has_fingerprint(m)) return launcher_model_rom_verified(m);
    return m->rom_present && m->rom_verdict != LNG_ROM_UNREADABLE && m->rom_verdict != LNG_ROM_WRONG &&
           strcmp(m->rom_size, "--") != 0;
}

// A copy of the job's outcome taken under the lock, so it can be applied after the lock is
// released.
struct Finished {
    int kind, result, selection, cancel_requested;
    char out_path[1024];
    char err[640];
};

// Applies a job started by choosing an image. The new image replaces the current one only after it
// passes verification; on failure the previous path is adopted again. The job has to hand back the
// very path it was given, so an image prepared to a different place counts as a failure.
void apply_selection(LauncherModel* m, const Finished& f)
{
    m->setup_progress_title[0] = 0;
    // Tested before the result, so a job that finished successfully just after the cancel is still
    // discarded.
    if (f.cancel_requested) {
        safe_copy(m->setup_status, sizeof m->setup_status, "Game image preparation canceled.");
        m->setup_error[0] = 0;
        return;
    }
    if (f.result && f.out_path[0] && strcmp(f.out_path, g_prep_job.source) == 0) {
        // `lm_adopt_rom` replaces the current selection, so the old path is saved first for the
        // way back.
        char kept[sizeof m->rom_full];
        safe_copy(kept, sizeof kept, m->rom_full);
        lm_adopt_rom(m, f.out_path);
        if (prepared_image_verified(m)) {
            lm_persist_setup_sidecars(m);
            m->setup_prepare_satisfied = 1;
            safe_copy(m->setup_status, sizeof m->setup_status,
                      m->prepare_success_status ? m->prepare_success_status : "Game image ready.");
            return;
        }
        char why[640];
        // Copied before the old image is adopted again, so the message still describes the one
        // that was refused.
        safe_copy(why, sizeof why,
                  m->rom_detail[0] ? m->rom_detail
                                   : "The prepared game image could not be verified; previous selection retained.");
        lm_adopt_rom(m, kept);
        m->setup_status[0] = 0;
        safe_copy(m->setup_error, sizeof m->setup_error, why);
        return;
    }
    m->setup_status[0] = 0;
    set_error_or(m, f.err,
                 f.result ? "The prepared game image did not retain its original source."
                          : "Game image preparation failed; previous selection retained.");
}

// The report changes owner here: the model frees its old one and takes the worker's pointer, and
// the record's pointer is nulled so the next `fill_job` does not free it. With 3 files and 1
// failure the status reads "2 installed, 1 failed".
void apply_dlc(LauncherModel* m, const Finished& f)
{
    m->dlc_importing = 0;
    m->dlc_failed = f.result ? 0 : 1;
    m->setup_progress_title[0] = m->setup_error[0] = m->setup_status[0] = 0;
    free(m->dlc_report);
    m->dlc_report = g_prep_job.dlc_report;
    g_prep_job.dlc_report = nullptr;
    free(g_prep_job.dlc_items);
    g_prep_job.dlc_items = nullptr;
    const size_t ok = g_prep_job.dlc_succeeded, all = g_prep_job.dlc_count;
    if (ok > 0) {
        safe_copy(m->dlc_path, sizeof m->dlc_path, f.out_path);
        // The host's own counter wins when there is one, as it can include content from before
        // this import.
        m->dlc_file_count = m->dlc_file_count_source ? *m->dlc_file_count_source : ok;
    }
    if (f.result)
        snprintf(m->dlc_status, sizeof m->dlc_status, "%zu installed%s", all, m->in_session ? "; restart to use" : "");
    else
        snprintf(m->dlc_status, sizeof m->dlc_status, "%zu installed%s%zu failed", ok, ", ", all - ok);
}

// Settles the pending BIOS switch: success keeps the new path, failure goes back to the old one.
// Either way the setup wizard reopens on page 1 if it was suspended for this job or preparation is
// required.
void apply_bios(LauncherModel* m, const Finished& f)
{
    m->setup_progress_title[0] = 0;
    if (f.result) {
        lm_bios_commit_uncommitted(m);
        launcher_model_refresh_bios_status(m);
        m->setup_error[0] = 0;
        set_status(m, m->bios_prepare_success_status, "BIOS ready.");
    } else {
        lm_bios_revert_uncommitted(m);
        m->setup_status[0] = 0;
        set_error_or(m, f.err, "BIOS prepare failed.");
    }
    lm_restore_setup_wizard_after_bios(m, 1);
}

// Shared ending of the rebuild, PGO and FMV timing jobs, which differ in their texts. Success
// needs both a true result and an output path; without a path the job is handled as failed.
void apply_program_job(LauncherModel* m, const Finished& f)
{
    const int k = f.kind;
    const char* done_text = k == PREP_PGO ? "FMV optimize complete." : k == PREP_FMV_TIMING ? "FMV timing applied." : "Build complete.";
    const char* restart_text = k == PREP_PGO          ? "FMV optimize complete \xe2\x80\x94 restarting\xe2\x80\xa6"
                               : k == PREP_FMV_TIMING ? "FMV timing applied \xe2\x80\x94 restarting\xe2\x80\xa6"
                                                      : "Build complete \xe2\x80\x94 restarting\xe2\x80\xa6";
    const char* fail_text = k == PREP_PGO ? "FMV optimize failed." : k == PREP_FMV_TIMING ? "FMV timing apply failed." : "Rebuild failed.";
    const char* host_ok = k == PREP_PGO ? m->pgo_success_status : k == PREP_FMV_TIMING ? m->fmv_timing_success_status : m->rebuild_success_status;
    const bool ok = f.result && f.out_path[0];
    // A program that would be restarted must be ours: an executable beside
    // the running one, never any path a host callback wrote.
    if (ok && !lm_relaunch_exe_acceptable(f.out_path)) {
        lm_bios_revert_uncommitted(m);
        m->setup_status[0] = 0;
        safe_copy(m->setup_error, sizeof m->setup_error,
                  "The rebuilt program is not an executable in the program's folder.");
        lm_restore_setup_wizard_after_bios(m, 1);
        return;
    }
    if (ok) {
        safe_copy(m->relaunch_exe, sizeof m->relaunch_exe, f.out_path);
        lm_bios_commit_uncommitted(m);
        m->setup_wizard_suspended_for_bios = 0;
        lm_persist_setup_sidecars(m);
        m->setup_prepare_satisfied = 1;
        set_status(m, host_ok, done_text);
        m->setup_error[0] = 0;
        if (m->relaunch_after_rebuild) {
            safe_copy(m->setup_status, sizeof m->setup_status, restart_text);
            // A pending action also holds back `launcher_model_launch_due`, so a waiting Play does
            // not fire while the restart is due.
            m->action = LNG_ACTION_RELAUNCH;
        }
        return;
    }
    lm_bios_revert_uncommitted(m);
    m->setup_status[0] = 0;
    set_error_or(m, f.err, fail_text);
    lm_restore_setup_wizard_after_bios(m, 1);
}

void apply_disc(LauncherModel* m, const Finished& f)
{
    if (f.result && f.out_path[0]) {
        // Called before the media source, DLC count and status are copied below, so changes the
        // host makes to them in this call are picked up.
        if (m->system_media_imported) m->system_media_imported(f.out_path);
        safe_copy(m->system_media_source, sizeof m->system_media_source, m->system_media_source_path);
        if (m->dlc_file_count_source) {
            m->dlc_file_count = *m->dlc_file_count_source;
            safe_copy(m->dlc_path, sizeof m->dlc_path, m->dlc_path_source);
        }
        if (m->dlc_status_source) {
            safe_copy(m->dlc_status, sizeof m->dlc_status, m->dlc_status_source);
            m->dlc_failed = 0;
            free(m->dlc_report);
            m->dlc_report = nullptr;
        }
        launcher_model_set_rom(m, f.out_path);
        m->setup_error[0] = 0;
        if (m->rebuild_after_prepare && m->rebuild_with_progress_cb) {
            set_status(m, m->prepare_success_status, "Sources ready \xe2\x80\x94 starting build\xe2\x80\xa6");
            // Can start at once because the poll has already released the record. The function
            // returns without settling the BIOS switch; `apply_program_job` commits or reverts it
            // when the build ends.
            launcher_model_begin_rebuild_locked(m);
            return;
        }
        lm_bios_commit_uncommitted(m);
        m->setup_wizard_suspended_for_bios = 0;
        m->setup_prepare_satisfied = 1;
        set_status(m, m->prepare_success_status, "Disc ready.");
        return;
    }
    lm_bios_revert_uncommitted(m);
    m->setup_status[0] = 0;
    set_error_or(m, f.err, "Disc prepare failed.");
    lm_restore_setup_wizard_after_bios(m, 1);
    lm_recheck_disc_after_failed_prepare(m);
}

// The record copies `rom_full`, so changing the selection later does not affect the running job.
// The status is set before the thread starts, so the host's first progress message replaces it and
// not the other way round.
void start_program_job(LauncherModel* m, int kind, const char* host_busy, const char* busy)
{
    fill_job(m, kind, m->rom_full);
    set_status(m, host_busy, busy);
    prep_spawn_thread(m);
}

}  // namespace

// Stays true for a finished job until its own model polls it. It takes the job lock, so it must
// not be called with that lock held.
bool lm_prep_job_busy(void)
{
    prep_lock();
    const bool busy = g_prep_job.m != nullptr;
    prep_unlock();
    return busy;
}

// Accepts an executable regular file whose resolved folder equals that of the running program.
// Resolving both sides means a link in the folder that points elsewhere is refused. With the
// program in /opt/game, /opt/game/new passes and /opt/game/bin/new does not.
bool lm_relaunch_exe_acceptable(const char* path)
{
    if (!given(path)) return false;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || access(path, X_OK) != 0) return false;
    char dir[1024], real_dir[PATH_MAX], real_exe[PATH_MAX];
    if (!lm_running_exe_dir(dir, sizeof dir) || !realpath(dir, real_dir) || !realpath(path, real_exe)) return false;
    const char* slash = strrchr(real_exe, '/');
    if (!slash) return false;
    const size_t n = (size_t)(slash - real_exe);
    // The folder's length is the index of the last slash. For a file directly under the root that
    // index is 0, so 1 is used and "/" itself is compared.
    return strlen(real_dir) == (n ? n : 1) && strncmp(real_dir, real_exe, n ? n : 1) == 0;
}

void launcher_model_start_prepare_disc(LauncherModel* m, const char* source_path)
{
    if (!can_start(m)) return;
    // The callback with cancel support is enough by itself just when images are prepared on
    // selection, because the worker uses it for selection jobs alone.
    if (!m->prepare_with_progress_cb && !m->prepare_disc_cb && !(m->prepare_on_select && m->prepare_with_cancel_cb))
        return;
    if (!given(source_path)) return;
    if (strlen(source_path) >= sizeof g_prep_job.source) {
        safe_copy(m->setup_error, sizeof m->setup_error, "The system source path is too long.");
        return;
    }
    // The keys must come first. The path is parked in `system_media_pending` and no job starts.
    if (m->system_media_keys_required && !m->system_media_keys_ready) {
        safe_copy(m->system_media_pending, sizeof m->system_media_pending, source_path);
        return;
    }
    m->system_media_pending[0] = 0;
    char source[1024];
    safe_copy(source, sizeof source, source_path);
    // An ordinary disc is selected and saved before its preparation. With `prepare_on_select` the
    // current choice stays until `apply_selection` has verified the new image.
    if (!m->prepare_on_select && !m->system_media_title) {
        if (!m->rom_full[0] || strcmp(m->rom_full, source) != 0) launcher_model_set_rom(m, source);
        lm_persist_setup_sidecars(m);
    }
    fill_job(m, PREP_DISC, source);
    g_prep_job.selection = m->prepare_on_select ? 1 : 0;
    if (m->prepare_on_select)
        safe_copy(m->setup_progress_title, sizeof m->setup_progress_title, "Preparing game image");
    else
        m->setup_progress_title[0] = 0;
    set_status(m, m->prepare_busy_status, "Preparing disc image\xe2\x80\xa6");
    prep_spawn_thread(m);
}

// Fills the job but does not start the thread; `launcher_model_start_pending_mod_import` does that
// in a later call. Until then the record already counts as busy, so no other job can slip in
// between.
void launcher_model_import_mod_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                                        const char* resource_id, const char* source_path)
{
    if (!can_start(m) || !m->mods || !m->mods->feature_resource_import) return;
    const char* image = launcher_model_effective_rom_path(m);
    if (!image[0]) {
        safe_copy(m->mod_status, sizeof m->mod_status, "Select your game image before importing content.");
        return;
    }
    // Ids and paths that would not fit the record are refused, because a truncated id or path
    // could name something else. The 96 must match the size of the `mod_` id fields in `PrepJob`.
    auto fits = [](const char* s, size_t cap) { return given(s) && strlen(s) < cap; };
    if (!fits(package_id, 96) || !fits(feature_id, 96) || !fits(resource_id, 96) ||
        !fits(source_path, sizeof g_prep_job.mod_source) || strlen(image) >= sizeof g_prep_job.source) {
        safe_copy(m->mod_status, sizeof m->mod_status, "The selected resource path is too long or invalid.");
        return;
    }
    fill_job(m, PREP_MOD_IMPORT, image);
    g_prep_job.mod_import_cb = m->mods->feature_resource_import;
    g_prep_job.mod_ctx = m->mods->ctx;
    safe_copy(g_prep_job.mod_package, sizeof g_prep_job.mod_package, package_id);
    safe_copy(g_prep_job.mod_feature, sizeof g_prep_job.mod_feature, feature_id);
    safe_copy(g_prep_job.mod_resource, sizeof g_prep_job.mod_resource, resource_id);
    safe_copy(g_prep_job.mod_source, sizeof g_prep_job.mod_source, source_path);
    safe_copy(m->setup_progress_title, sizeof m->setup_progress_title, "Importing game content");
    safe_copy(m->setup_status, sizeof m->setup_status, "Checking your files and preparing content...");
    g_prep_job.import_queued = 1;
}

// Clearing the queued flag under the lock makes a repeated call harmless, so the import's thread
// is started once. If it cannot start, the error is copied to `mod_status`, where import results
// are shown.
void launcher_model_start_pending_mod_import(LauncherModel* m)
{
    if (!m || !m->setup_preparing) return;
    prep_lock();
    const bool due = g_prep_job.m == m && g_prep_job.kind == PREP_MOD_IMPORT && g_prep_job.import_queued;
    if (due) g_prep_job.import_queued = 0;
    prep_unlock();
    if (due && !prep_spawn_thread(m)) safe_copy(m->mod_status, sizeof m->mod_status, m->setup_error);
}

// Starts the preparation left waiting by a selection. While another job is running the request
// stays pending and can be tried again on a later call. The flag is cleared before the start, so a
// refused path is not retried on each call.
void launcher_model_start_pending_prepare(LauncherModel* m)
{
    if (!m || !m->prepare_selection_pending || m->setup_preparing || lm_prep_job_busy()) return;
    m->prepare_selection_pending = 0;
    char source[sizeof m->prepare_selection_source];
    safe_copy(source, sizeof source, m->prepare_selection_source);
    launcher_model_start_prepare_disc(m, source);
}

void launcher_model_start_rebuild(LauncherModel* m)
{
    if (!can_start(m) || !m->rebuild_with_progress_cb) return;
    if (!m->rom_full[0]) {
        safe_copy(m->setup_error, sizeof m->setup_error, "Select a ROM before rebuilding.");
        return;
    }
    m->setup_progress_title[0] = 0;
    launcher_model_begin_rebuild_locked(m);
}

// In spite of its name it expects the job lock to be free, since `can_start` takes it and a second
// lock by the same thread could hang. It also leaves the ROM check to its callers.
void launcher_model_begin_rebuild_locked(LauncherModel* m)
{
    if (!can_start(m)) return;
    start_program_job(m, PREP_REBUILD, m->rebuild_busy_status, "Building game\xe2\x80\xa6");
}

// First of two steps: this opens the confirmation, and the accept call starts the job. Accept
// checks `can_start` again, because another job may have begun while the question was open.
void launcher_model_request_pgo_optimize(LauncherModel* m)
{
    if (can_start(m) && m->pgo_optimize_with_progress_cb) m->pgo_confirm_open = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m)
{
    if (m) m->pgo_confirm_open = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m)
{
    if (!can_start(m) || !m->pgo_optimize_with_progress_cb) return;
    m->pgo_confirm_open = 0;
    if (!m->rom_full[0]) {
        safe_copy(m->setup_error, sizeof m->setup_error, "Select a disc image before optimizing FMV.");
        return;
    }
    launcher_model_begin_pgo_locked(m);
}

void launcher_model_begin_pgo_locked(LauncherModel* m)
{
    if (!can_start(m)) return;
    safe_copy(m->setup_progress_title, sizeof m->setup_progress_title, "Optimize FMV Playback");
    start_program_job(m, PREP_PGO, m->pgo_busy_status,
                      "Optimizing FMV (instrument \xe2\x86\x92 train \xe2\x86\x92 rebuild)\xe2\x80\xa6");
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m)
{
    if (can_start(m) && m->fmv_timing_optimize_with_progress_cb) m->fmv_timing_confirm_open = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m)
{
    if (m) m->fmv_timing_confirm_open = 0;
}

// Same confirmation pattern as the PGO job. The question closes even if no disc is selected, and
// the error then says why nothing started.
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m)
{
    if (!can_start(m) || !m->fmv_timing_optimize_with_progress_cb) return;
    m->fmv_timing_confirm_open = 0;
    if (!m->rom_full[0]) {
        safe_copy(m->setup_error, sizeof m->setup_error, "Select a disc image before applying FMV timing.");
        return;
    }
    launcher_model_begin_fmv_timing_locked(m);
}

void launcher_model_begin_fmv_timing_locked(LauncherModel* m)
{
    if (!can_start(m)) return;
    safe_copy(m->setup_progress_title, sizeof m->setup_progress_title, "Apply FMV Timing Opt");
    start_program_job(m, PREP_FMV_TIMING, m->fmv_timing_busy_status, "Regenerating sources and rebuilding\xe2\x80\xa6");
}

const char* launcher_model_bios_prepare_title(const LauncherModel* m)
{
    return m && given(m->bios_prepare_title) ? m->bios_prepare_title : "Prepare this BIOS";
}

// Works on the path in the settings, which may be a switch not yet committed. `apply_bios` later
// keeps or undoes it.
void launcher_model_begin_bios_prepare(LauncherModel* m)
{
    if (!can_start(m) || !m->bios_prepare_with_progress_cb || !m->s.bios_path[0]) return;
    fill_job(m, PREP_BIOS, m->s.bios_path);
    safe_copy(m->setup_progress_title, sizeof m->setup_progress_title, launcher_model_bios_prepare_title(m));
    set_status(m, m->bios_prepare_busy_status, "Compiling your BIOS for this build\xe2\x80\xa6");
    prep_spawn_thread(m);
}

// Prepares the whole batch on the UI thread and then hands it to a single worker. A failure before
// the job is filled frees both buffers and leaves the model's previous report alone. A bad path
// does not stop the batch: its item carries an error and is listed as failed.
void launcher_model_import_dlcs(LauncherModel* m, const char* const* paths, size_t count)
{
    if (!can_start(m) || !m->import_dlc_cb || !paths || count == 0) return;
    const char* fail = nullptr;
    PrepDlcItem* items = nullptr;
    char* report = nullptr;
    if (m->system_media_keys_required && !m->system_media_keys_ready) {
        fail = "Common key required in Settings";
    } else if (count > (SIZE_MAX - 1) / kDlcReportLine) {
        fail = "Too many DLC files selected";
    } else {
        // Zeroed memory matters: an empty `error` marks an item as importable, and the empty
        // report lets the worker begin writing at length 0.
        items = static_cast<PrepDlcItem*>(calloc(count, sizeof *items));
        report = static_cast<char*>(calloc(count * kDlcReportLine + 1, 1));
        if (!items || !report) fail = "Not enough memory to import the selection";
    }
    if (fail) {
        free(items);
        free(report);
        m->dlc_failed = 1;
        safe_copy(m->dlc_status, sizeof m->dlc_status, fail);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const char* p = paths[i] ? paths[i] : "";
        if (!*p || strlen(p) >= sizeof items[i].path)
            safe_copy(items[i].error, sizeof items[i].error, "Invalid or overlong DLC path");
        else
            safe_copy(items[i].path, sizeof items[i].path, p);
    }
    fill_job(m, PREP_DLC, nullptr);
    g_prep_job.dlc_items = items;
    g_prep_job.dlc_count = count;
    g_prep_job.dlc_report = report;
    g_prep_job.dlc_report_capacity = count * kDlcReportLine + 1;
    // The old report goes once the new job is filled, so results of two imports are not mixed.
    free(m->dlc_report);
    m->dlc_report = nullptr;
    m->dlc_importing = 1;
    m->dlc_failed = 0;
    safe_copy(m->setup_progress_title, sizeof m->setup_progress_title, "Importing DLC");
    safe_copy(m->setup_status, sizeof m->setup_status, "Importing DLC");
    // With no worker running, the poll will not clean up, so the buffers and the importing flag
    // are dealt with here.
    if (!prep_spawn_thread(m)) {
        free(g_prep_job.dlc_items);
        free(g_prep_job.dlc_report);
        g_prep_job.dlc_items = nullptr;
        g_prep_job.dlc_report = nullptr;
        m->dlc_importing = 0;
        m->dlc_failed = 1;
        safe_copy(m->dlc_status, sizeof m->dlc_status, m->setup_error);
    }
}

void launcher_model_import_dlc(LauncherModel* m, const char* path)
{
    const char* one[1] = {path};
    launcher_model_import_dlcs(m, one, 1);
}

// Called once per frame on the UI thread. It copies new progress to the model and, when the worker
// is done, takes a snapshot, frees the record and applies the result outside the lock. A job that
// belongs to another model is left alone.
void launcher_model_poll_prepare_disc(LauncherModel* m)
{
    if (!m || !m->setup_preparing) return;
    // Runs from 0 to 1 in about 50 polls and then starts over, independent of the reported
    // fraction.
    m->setup_prepare_pulse += 0.02f;
    if (m->setup_prepare_pulse > 1.0f) m->setup_prepare_pulse = 0;
    Finished f;
    bool finished = false;
    prep_lock();
    if (g_prep_job.m == m) {
        if (g_prep_job.progress_dirty) {
            // For jobs other than selections a negative fraction keeps the last known value. A
            // selection job passes its -1 through.
            if (g_prep_job.selection || g_prep_job.progress_pct >= 0.0f)
                m->setup_prepare_fraction = g_prep_job.progress_pct;
            if (g_prep_job.progress_msg[0])
                safe_copy(m->setup_status, sizeof m->setup_status, g_prep_job.progress_msg);
            g_prep_job.progress_dirty = 0;
        }
        if (g_prep_job.done) {
            f.kind = g_prep_job.kind;
            f.result = g_prep_job.result;
            f.selection = g_prep_job.selection;
            f.cancel_requested = g_prep_job.cancel_requested;
            safe_copy(f.out_path, sizeof f.out_path, g_prep_job.out_path);
            safe_copy(f.err, sizeof f.err, g_prep_job.err);
            // Releases the record for the next job. Its other fields stay intact until the next
            // `fill_job`, and `apply_selection` and `apply_dlc` still read them.
            g_prep_job.m = nullptr;
            finished = true;
        }
    }
    prep_unlock();
    if (!finished) return;
    // Must come before the apply functions: `apply_disc` may start a rebuild, which `can_start`
    // refuses while this is set. They also run after the unlock because that start takes the lock
    // again.
    m->setup_preparing = 0;
    m->setup_prepare_fraction = -1;
    switch (f.kind) {
    case PREP_DLC: apply_dlc(m, f); break;
    case PREP_BIOS: apply_bios(m, f); break;
    case PREP_MOD_IMPORT:
        m->setup_progress_title[0] = 0;
        m->setup_status[0] = 0;
        safe_copy(m->mod_status, sizeof m->mod_status,
                  f.result ? "Content imported. Changes apply on PLAY."
                           : (f.err[0] ? f.err : "Content import failed; previous selection retained."));
        break;
    case PREP_REBUILD:
    case PREP_PGO:
    case PREP_FMV_TIMING: apply_program_job(m, f); break;
    default:
        if (f.selection)
            apply_selection(m, f);
        else
            apply_disc(m, f);
        break;
    }
}

// True just for this model's selection job on a host that supplied the callback with cancel
// support, the one route by which a request reaches the host.
bool launcher_model_prepare_can_cancel(const LauncherModel* m)
{
    if (!m || !m->setup_preparing || !m->prepare_with_cancel_cb) return false;
    prep_lock();
    const bool ok = g_prep_job.m == m && g_prep_job.selection;
    prep_unlock();
    return ok;
}

bool launcher_model_prepare_cancel_requested(const LauncherModel* m)
{
    if (!m) return false;
    prep_lock();
    const bool r = g_prep_job.m == m && g_prep_job.cancel_requested;
    prep_unlock();
    return r;
}

// Only raises a flag. The worker sees it at its next progress report, and the job stays busy until
// the host callback returns.
void launcher_model_cancel_prepare(LauncherModel* m)
{
    if (!launcher_model_prepare_can_cancel(m)) return;
    prep_lock();
    // The lock was released after the check above, so the owner is tested again before the record
    // is written.
    if (g_prep_job.m == m) g_prep_job.cancel_requested = 1;
    prep_unlock();
}

// Returns true for two calls after a new error appears and then false while the text stays the
// same: the counter goes from 2 to 1 to 0. An empty error resets it, so the same message can be
// revealed again later.
bool launcher_model_setup_error_reveal(LauncherModel* m)
{
    if (!m) return false;
    if (!m->setup_error[0]) {
        m->setup_error_revealed[0] = 0;
        m->setup_error_reveal_frames = 0;
        return false;
    }
    if (strcmp(m->setup_error, m->setup_error_revealed) != 0) {
        safe_copy(m->setup_error_revealed, sizeof m->setup_error_revealed, m->setup_error);
        m->setup_error_reveal_frames = 2;
    }
    if (m->setup_error_reveal_frames > 0) {
        --m->setup_error_reveal_frames;
        return true;
    }
    return false;
}

bool launcher_model_disc_refused_by_setup(const LauncherModel* m)
{
    return m && m->rom_present && m->disc_refused_by_setup && m->verify.verdict == 3;
}

// The new path is already in the settings, so committing means forgetting the one to go back to
// and saving. Without a pending switch it does nothing, which lets the job endings call it freely.
void lm_bios_commit_uncommitted(LauncherModel* m)
{
    if (!m || !m->bios_switch_uncommitted) return;
    m->bios_switch_uncommitted = 0;
    m->bios_pending_path[0] = 0;
    m->bios_revert_path[0] = 0;
    lm_persist_setup_sidecars(m);
}

// The old path is put back before the status is refreshed and the settings are saved, so both
// describe the restored BIOS.
void lm_bios_revert_uncommitted(LauncherModel* m)
{
    if (!m || !m->bios_switch_uncommitted) return;
    safe_copy(m->s.bios_path, sizeof m->s.bios_path, m->bios_revert_path);
    m->bios_switch_uncommitted = 0;
    m->bios_pending_path[0] = 0;
    m->bios_revert_path[0] = 0;
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// Clears the suspended mark even when the wizard stays closed, so a later job does not reopen it
// by mistake.
void lm_restore_setup_wizard_after_bios(LauncherModel* m, int page)
{
    if (!m) return;
    if (m->setup_wizard_suspended_for_bios || m->prepare_required_before_continue) {
        m->setup_wizard_open = 1;
        m->setup_page = page;
    }
    m->setup_wizard_suspended_for_bios = 0;
}

// Verifies the disc again after a failed preparation. Verdict 3 is blamed on setup if the disc did
// not have it before, or if it was already marked that way. A disc that was at 3 without the mark
// stays unmarked.
void lm_recheck_disc_after_failed_prepare(LauncherModel* m)
{
    if (!m) return;
    const int old_verdict = m->verify.verdict;
    const bool was_refused = m->disc_refused_by_setup;
    lm_run_verify(m);
    m->disc_refused_by_setup = (m->verify.verdict == 3 && (old_verdict != 3 || was_refused)) ? 1 : 0;
}
