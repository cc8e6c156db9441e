#pragma once
// Boot timing marks: with PSX_LAUNCHER_BOOT_TIMING (or LNG_BOOT_TIMING) on,
// each mark prints the time since the previous mark and since the first.
// The launcher library keeps the one clock, so the host's "host:" marks and
// the launcher's own share a base.
#include "launcher_support.h"
