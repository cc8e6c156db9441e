#pragma once
// What the player sees and hears: SDL, controllers, audio, the game window
// and the software picture path; ends by handing VBlanks to the host frame.
#include "startup/session_state.h"

// Each port's dead zone from the start values (a negative one takes the
// default); port 0's then becomes the default dead zone.
void session_port_deadzones(const StartValues& v);
// Returns -1 to go on, else the exit code (a refusal is recorded first).
int session_window_start(SessionState& s);
// Releases the presenter, the window and SDL.
void session_window_close(void);
