#pragma once
// The display timing report (display_timing.cpp). Main thread.

extern "C" {
// A JSON key list without braces: video standard, guest, pacer and host
// rates, vsync requests and ownership, fast forward, the SPU shadow's
// state and the OpenGL swap gaps. Characters written.
int psx_display_timing_json(char* out, int cap);
}
