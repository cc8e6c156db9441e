// The launcher script's "netplay:" commands (test programs only, like the
// script itself): host, join, chat, wait for players, round trips or the
// launch, and start a LAN match without a user. 1 done, 0 not yet (the
// script repeats the line next frame), -1 refused.
#pragma once

struct LauncherModel;

int np_debug_lan_command(LauncherModel* m, const char* command);
