#pragma once
// Console mice on the seats whose device is "mouse": while capture is
// wanted and allowed the game window is in relative mouse mode, and each
// frame's motion, scaled by the mouse sensitivity with the fraction carried
// to the next frame, and the left and right buttons go to the port's
// mouse. A click shorter than a frame is latched from its event.
struct HostInputEvent;

extern bool g_mouse_capture_wanted;  // true at start; the hotkey toggles it
extern bool g_mouse_captured;        // relative mode is on for the mouse ports
extern double g_mouse_sensitivity;   // 1.0 unless the user settings give another
extern double g_mouse_frac[2];       // motion carried to the next frame, x and y

bool mouse_seat_configured();
bool mouse_capture_requested();
void mouse_set_relative(bool on);
void mouse_capture_sync();
// The mouse-capture hotkey; label is the hotkey's text.
void mouse_capture_toggle(const char* label);
void latch_mouse_button_down(const HostInputEvent& ev);
void sample_mouse_ports();
// One frame's motion on the mouse ports from raw host motion (the carry
// and truncation of sample_mouse_ports).
void mouse_ports_feed(int raw_dx, int raw_dy, bool left, bool right);
// The input gate of the local mouse: live only when nothing holds local
// input back (an override word >= 0 counts as injected input).
bool local_mouse_live(int override_word);
