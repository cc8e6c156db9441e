#pragma once
// Renderer choice, GPU start and the video settings of the session.
#include "startup/session_state.h"

// Returns -1 to go on, else the exit code.
int session_video_start(SessionState& s);
