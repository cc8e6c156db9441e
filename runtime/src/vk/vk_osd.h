#pragma once
// The host overlays copied onto the swapchain image before a present: the
// message text at (8, 8), the volume bar at the right edge, the rewind
// panel sliding up from the bottom and the host menu centred. Images are
// 0xAARRGGBB words (the byte order of B8G8R8A8), copied as they are with no
// blending; each is clipped to the swapchain image on all four sides. The
// images come from the layers above through hooks the session registers;
// an unset hook has no image. Main thread.
#include <cstdint>

#include "vk/vk_api.h"

extern "C" {

struct VkOsdHooks {
    // Slot 0 message, 1 volume bar, 2 rewind panel, 3 host menu.
    int (*ov_image)(int slot, const uint32_t** px, int* w, int* h);
    // How far the rewind panel has slid up, 0 to 1.
    float (*rewind_slide)(void);
    // A present carried the overlays.
    void (*osd_present_done)(void);
};

void vk_osd_set_hooks(const VkOsdHooks* hooks);
// 1 when any overlay is visible now.
int vk_osd_any(void);
}

namespace vkr {
// Composes the visible overlays into swapchain image sc (in
// TRANSFER_DST_OPTIMAL) with cb; always ends with osd_present_done.
void vk_osd_blit(VkCommandBuffer cb, VkImage sc);
// Where an overlay of w x h lands on a W x H image (x, y of its top left;
// may be negative or overhang, the copy clips).
void vk_osd_place(int slot, int w, int h, int W, int H, float slide, int* x, int* y);
// The part of a w x h image at (x, y) inside W x H: source origin, target
// origin and extent; 0 when nothing is inside.
int vk_osd_clip(int x, int y, int w, int h, int W, int H, int* sx, int* sy, int* dx, int* dy, int* cw, int* ch);
// Releases the staging buffer (renderer teardown).
void vk_osd_destroy(void);
}  // namespace vkr
