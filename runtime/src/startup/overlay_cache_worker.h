#pragma once
// The code-overlay cache worker: while the launcher is on screen it
// prepares the overlay services (the capture store and its history, the
// overlay loader's native block list, autocapture off). It is started once
// when the game description enables the overlay cache and joined before the
// session uses any overlay service; a failure is carried to the join.
#include <exception>
#include <thread>

#include "startup/start_values.h"

struct OverlayCacheWorker {
    std::thread thread;
    std::exception_ptr error;
};

// Called at "host:pre_overlay_worker"; starts nothing unless the overlay
// cache is enabled. argv0 finds the executable's folder.
void overlay_cache_worker_start(OverlayCacheWorker& w, const StartValues& v, const char* argv0);
// The plain join of the early exits; a stored failure is dropped.
void overlay_cache_worker_join(OverlayCacheWorker& w);
// The join at session start: -1 when the worker did not fail, else the
// refusal's exit code (the refusal "overlay_cache" is recorded).
int overlay_cache_worker_join_for_session(OverlayCacheWorker& w);
