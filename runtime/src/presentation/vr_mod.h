#pragma once
// What mods and the debug server reach of the headset bridge beyond its
// records: switching it and recentring, each after taking the GL context
// from the render thread (vr_mod.cpp).
#include <cstdint>

#include "vr_bridge.h"

extern "C" {
// 0 while a render pass runs or an OpenXR frame is open; otherwise the
// bridge's answer (which shuts it down first and takes only a switch-off
// here).
int psx_mod_openxr_enable(int enabled);
// Clears the live hand record (a new sequence, no sample age).
void psx_mod_openxr_recenter(void);
// The bridge's calls for mods; each refuses (0) while a render pass is
// open, where the bridge must not run inside a transaction.
int psx_mod_openxr_quad(double distance, double width, double height);
int psx_mod_openxr_surface(const TarnModOpenXRSurface* surface);
// The window picture as a flat panel: distance 0 turns it off; else 0.25
// to 20 m away, 0 to 10 m wide, 1 to 65536 game units a metre. 0 while a
// pass or a headset frame is open, without OpenXR, or for a value that is
// not finite.
int psx_mod_openxr_native_surface(double distance, double width, double units);
// Begins a headset frame for a w x h view (at most 1024 x 512): 0 while
// the native panel is on, a pass is open or stereo is unavailable.
int psx_mod_openxr_begin(int width, int height, double units);
int psx_mod_openxr_view(uint32_t eye, TarnModRenderView* view);
int psx_mod_openxr_input(TarnModOpenXRInput* input);
int psx_mod_openxr_hands(TarnModOpenXRHands* hands);
// Ends the frame; the shown pair is submitted only when it is new since
// the frame began (and rendered is set, and no pass is open).
int psx_mod_openxr_end(int rendered);
// 1 while the native panel is on.
int psx_mod_openxr_native_surface_enabled(void);
}
