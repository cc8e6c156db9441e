#pragma once
// What the session does after its orderly shutdown when the in-game menu
// asked to leave: back to the launcher (the program again with its own
// arguments and "--launcher") or into the game again ("--no-launcher" and
// "--disc" with the disc in the tray). The relaunch replaces the process;
// when it cannot, the error is said and the run ends with status 1.
#include <string>

// The registrations a relaunch needs: which words it drops (the command
// line's rule) and what it releases first (the single-instance lock, the
// stderr writer).
void session_relaunch_register(void);
// how: HostMenuExit. The exit status when no relaunch happened (0 for a
// quit or none).
int session_relaunch_after_shutdown(int how, const std::string& session_disc);
