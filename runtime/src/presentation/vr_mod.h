#pragma once
// What mods and the debug server reach of the headset bridge beyond its
// records: switching it and recentring, each after taking the GL context
// from the render thread (vr_mod.cpp).

extern "C" {
// 0 while a render pass runs or an OpenXR frame is open; otherwise the
// bridge's answer (which shuts it down first and takes only a switch-off
// here).
int psx_mod_openxr_enable(int enabled);
// Clears the live hand record (a new sequence, no sample age).
void psx_mod_openxr_recenter(void);
}
