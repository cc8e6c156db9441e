// A small stand-alone loading window a host may show while it starts a
// game: box art, title, the host's status line, a moving bar and Cancel.
// It owns its ImGui context for its lifetime and shares the front end's
// theme pointer and assets folder, so it never runs beside the launcher.
#pragma once

#include <stddef.h>

#include "ostrel_launcher_c.h"

// Called once per frame with a zeroed status buffer; non-zero ends the
// window and is its result.
typedef int (*OstrelLauncherCLoadingPoll)(void* context, int cancel_requested, char* status, size_t status_cap);

// The poll's non-zero result, or -1 without a poll or a window.
int ostrel_launcher_run_loading(const char* window_title, const OstrelLauncherCGameInfo* game, const char* assets_dir,
                                OstrelLauncherCLoadingPoll poll, void* context);
