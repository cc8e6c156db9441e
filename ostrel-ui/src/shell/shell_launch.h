// The road from the Play button to the hand-off: the checks Play makes,
// the one-frame "Launching..." announcement of the model's handshake, and
// the launch commit (the mod selection and the BIOS the image needs). The
// commit runs at once on the UI thread: this build has no worker job for
// it, so no front-end job is ever pending.
#pragma once

#include "launcher_model.h"

int press_play(LauncherModel* m);
void launch_play_if_due(LauncherModel* m);
bool launch_play_now(LauncherModel* m);
bool launch_commit_pending();
bool provider_job_pending();
// The synchronous launch commit; false with the reason in mod_status.
bool mod_commit_launch(LauncherModel* m);
// What Play does once the footer's checks passed: LAUNCH on success, the
// Mods view with the reason otherwise.
void request_mod_commit_launch(LauncherModel* m);
