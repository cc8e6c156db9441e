// The road from the Play button to the hand-off: the checks Play makes,
// the one-frame "Launching..." announcement of the model's handshake, and
// the launch commit (the mod selection and the BIOS the image needs). The
// commit runs on the UI thread, or as a worker job of the frame loop's
// launch-commit state when the provider allows it; the native-save import
// is the front end's other worker job.
#pragma once

#include "launcher_model.h"

struct LaunchCommitState;

int press_play(LauncherModel* m);
void launch_play_if_due(LauncherModel* m);
bool launch_play_now(LauncherModel* m);
bool launch_commit_pending();
bool provider_job_pending();
// The frame loop publishes its launch-commit state for its run (null after).
void launch_commit_publish(LaunchCommitState* state);
LaunchCommitState* launch_commit_state();
// The synchronous launch commit; false with the reason in mod_status.
bool mod_commit_launch(LauncherModel* m);
// What Play does once the footer's checks passed: LAUNCH on success, the
// Mods view with the reason otherwise; nothing yet while a job was queued.
void request_mod_commit_launch(LauncherModel* m);
