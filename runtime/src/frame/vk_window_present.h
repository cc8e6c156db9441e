#pragma once
// The Vulkan renderer presenting in the game window: the display area of
// its VRAM image (a 24-bit display from the CPU read-out), black frames and
// held frames. (A capture run never has Vulkan: the start refuses it.) A
// present the renderer could not make
// because its device hung hands the session to the software presenter:
// one line, the software table draws again, and a plain window takes the
// Vulkan one's place. Main thread.
#include <cstdint>

#include "gpu/gpu.h"
#include "host_sdl.h"

extern "C" {

// True while the Vulkan renderer presents the game window.
extern bool g_vk_window_present;

// One frame of the display di: its VRAM area (linear: filtered), or for a
// 24-bit display the present_w x present_h image staged24 the caller read
// out. 1 when Vulkan presented it (or could not for a reason other than a
// hung device); 0 when the session fell back to the software presenter
// (the caller presents it in software).
int vk_window_present_frame(const GpuDisplayInfo* di, const uint32_t* staged24, uint32_t present_w,
                            uint32_t present_h, int linear);
// A black frame; 0 after a fall-back as above.
int vk_window_present_blank(void);
// The last frame again (black without one); 0 after a fall-back.
int vk_window_present_hold(void);
// Times the session fell back (tests).
int vk_window_fallbacks(void);
// The Vulkan window a fall-back hid, handed to the caller (null without
// one); destroy it only after the renderer's teardown.
HostSdlWindow* vk_window_take_hung_window(void);
}
