#pragma once
// Where start-up hands over to the session: disc, BIOS, devices, window,
// guest boot and run. Returns the process exit code.
#include "startup/command_line.h"
#include "startup/start_values.h"

int session_entry(const StartCommandLine& cl, StartValues& v, const char* argv0);
