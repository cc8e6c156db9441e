#pragma once
// What the player sees and hears: SDL, controllers, audio, the game window
// and the software picture path; ends by handing VBlanks to the host frame.
#include "startup/session_state.h"

// Returns -1 to go on, else the exit code (a refusal is recorded first).
int session_window_start(SessionState& s);
// Releases the presenter, the window and SDL.
void session_window_close(void);
