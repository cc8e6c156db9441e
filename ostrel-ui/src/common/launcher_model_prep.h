// The preparation worker: one background job per process (disc or system
// source preparation, rebuild, the two FMV optimisations, BIOS preparation,
// DLC import) run by host callbacks on a detached thread, with progress
// handed to the UI thread under one lock and the result applied by the
// once-per-frame poll.
#pragma once

#include <stddef.h>

#include "launcher_model.h"

void launcher_model_start_prepare_disc(LauncherModel* m, const char* source_path);
void launcher_model_start_pending_prepare(LauncherModel* m);
// A mod resource import through the provider's import slot: queued here,
// started by the frame loop's next call of the pending starter.
void launcher_model_import_mod_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                                        const char* resource_id, const char* source_path);
void launcher_model_start_pending_mod_import(LauncherModel* m);
void launcher_model_start_rebuild(LauncherModel* m);
void launcher_model_begin_rebuild_locked(LauncherModel* m);
void launcher_model_request_pgo_optimize(LauncherModel* m);
void launcher_model_pgo_confirm_accept(LauncherModel* m);
void launcher_model_pgo_confirm_cancel(LauncherModel* m);
void launcher_model_begin_pgo_locked(LauncherModel* m);
void launcher_model_request_fmv_timing_optimize(LauncherModel* m);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m);
void launcher_model_begin_fmv_timing_locked(LauncherModel* m);
void launcher_model_begin_bios_prepare(LauncherModel* m);
void launcher_model_import_dlcs(LauncherModel* m, const char* const* paths, size_t count);
void launcher_model_import_dlc(LauncherModel* m, const char* path);

void launcher_model_poll_prepare_disc(LauncherModel* m);
bool launcher_model_prepare_can_cancel(const LauncherModel* m);
bool launcher_model_prepare_cancel_requested(const LauncherModel* m);
void launcher_model_cancel_prepare(LauncherModel* m);
bool launcher_model_setup_error_reveal(LauncherModel* m);
bool launcher_model_disc_refused_by_setup(const LauncherModel* m);
const char* launcher_model_bios_prepare_title(const LauncherModel* m);

void lm_bios_commit_uncommitted(LauncherModel* m);
void lm_bios_revert_uncommitted(LauncherModel* m);
void lm_restore_setup_wizard_after_bios(LauncherModel* m, int page);
void lm_recheck_disc_after_failed_prepare(LauncherModel* m);

// A rebuilt program is restarted only when it is a regular, executable file
// directly inside the running program's folder.
bool lm_relaunch_exe_acceptable(const char* path);

// True while some model's job has not been collected by its poll.
bool lm_prep_job_busy(void);
