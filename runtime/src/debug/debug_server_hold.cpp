// The hold state shared by the execution commands and the watches that
// hold the guest on a hit.
#include "debug_server_hold.h"

#include <cstdio>
#include <cstdlib>

namespace {
int s_pause_enabled = -1;
}

extern "C" {
volatile int s_paused;
int s_step_count;

int pause_enabled(void)
{
    if (s_pause_enabled < 0) {
        const char* v = std::getenv("PSX_X_DEBUG_PAUSE");
        s_pause_enabled = v && v[0] == '1';
        std::fprintf(stderr, "[debug] pause/step commands %s (PSX_X_DEBUG_PAUSE)\n", s_pause_enabled ? "ON" : "OFF");
    }
    return s_pause_enabled;
}
}
