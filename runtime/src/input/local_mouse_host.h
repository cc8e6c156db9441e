#pragma once
// The host side of the local mouse policy: the one policy of the process,
// fed the game window's focus, the host's mouse and key events and player
// 1's pad, and given relative mode, binding suppression and on-screen
// notices. The psx_mod_ services (mod_local_input_policy.h) install it.
#include <cstdint>

struct HostSdlWindow;
struct HostInputEvent;

// Every frame before the event drain (live: the frame's input gate allows
// it and no mouse port is configured), and by each pause loop with false.
void psx_local_mouse_begin(HostSdlWindow* window, bool live);
// Every host event; true when consumed.
bool psx_local_mouse_event(const HostInputEvent& ev);
// While player 1's pad is sampled: may override rx and ry.
void psx_local_mouse_pad(bool connected, bool analog, uint16_t buttons, uint8_t& rx, uint8_t& ry);
// Resets the policy; the pad counts as absent until its next sample.
void psx_local_mouse_reset();
// Uninstalls the policy and forgets the window (at shutdown).
void psx_local_mouse_clear();
bool psx_local_mouse_installed();
// Whether the policy holds the mouse captured now.
bool psx_local_mouse_captured();
