#pragma once
// Screenshots of the display area as the display read-out gives it, at its
// own size, as PNG: for the screenshot requests of video telemetry. Main
// thread.

extern "C" {

// Writes the display area to path through a temporary file beside it that
// is renamed over path once whole: 1 written, 0 not (said on stderr, no
// file left).
int display_screenshot_write(const char* path);
// Saves the waiting screenshot request, if any: after a frame's present.
void display_screenshot_serve(void);
}
