#pragma once
// The program's host for a netplay match: the host clock, the window's
// events, the local player's pad, the runtime's shutdown and the session's
// teardown that keeps the lobby.

void netplay_install_program_host(void);
