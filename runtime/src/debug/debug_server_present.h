#pragma once
// The capture mark of the presentation commands (their handlers are in
// the command table's header).
extern "C" {
// Takes a capture mark: the native-wide picture of the moment, then the
// presented-image ring, GPU timeline, GP0 ring and display ring frozen. A
// second mark while frozen changes nothing.
void debug_server_capture_mark(void);
}
