// The native-save import job of the frame loop: the host converter's
// preview or import of one save file runs on a worker while the loop draws
// a progress window instead of the pages; the model hears the outcome.
#pragma once

#include "launcher_mod_commit_job.h"
#include "launcher_model.h"
#include "launcher_theme.h"
#include "ostrel_launcher_c.h"

struct SaveImportState {
    LauncherModCommitJob job;
    const OstrelLauncherCSaveImportProvider* provider = nullptr;
    int source = 0;
    int file = 0;
    bool importing = false;
    bool close_requested = false;

    // Takes the model's request, if any, and queues its run.
    void queue(LauncherModel* m);
    static int run(void* context, const char* path);
    static const char* error(void* context);
};

// One frame's bookkeeping: collects a finished run and starts a requested
// one when nothing else runs. quitting: the window was asked to close.
void save_import_frame(LauncherModel* m, bool quitting, bool debug);
bool save_import_pending();
// The progress window drawn while the run goes on.
void draw_save_import_progress(const LauncherTheme& th);
// Ends the run's state with the frame loop (waits for a running worker).
void save_import_reset();
