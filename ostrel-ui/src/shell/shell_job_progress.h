// The modal drawn in place of the pages while a provider job runs: the
// backdrop, a centred window with the message, the job's progress and
// status, and Cancel while the job can still be cancelled.
#pragma once

#include "launcher_theme.h"

class LauncherModCommitJob;

void draw_provider_job_progress(const LauncherTheme& th, const char* title, const char* message,
                                LauncherModCommitJob& job, bool closing);
