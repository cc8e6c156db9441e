// Overlay composition: the visible overlay images are staged back to back
// in one host-visible buffer and copied into the swapchain image, each
// clipped to it. The buffer only grows, and only after the queue went
// idle, since the previous present may still read it.
#include "vk/vk_osd.h"

#include <cstring>

#include "vk/vk_internal.h"

namespace vkr {

namespace {

VkOsdHooks s_hooks;
VkBuffer s_osd_buf;
VkDeviceMemory s_osd_mem;
void* s_osd_map;
// Bytes s_osd_buf can hold; 0 means there is no buffer, so any visible overlay forces an
// allocation.
VkDeviceSize s_osd_cap;

int query(int slot, const uint32_t** px, int* w, int* h)
{
    *px = nullptr;
    *w = *h = 0;
    if (!s_hooks.ov_image || !s_hooks.ov_image(slot, px, w, h) || !*px)
        return 0;
    // A size no overlay has is taken as no image.
    return *w >= 1 && *h >= 1 && *w <= 8192 && *h <= 8192;
}

void present_done(void)
{
    if (s_hooks.osd_present_done)
        s_hooks.osd_present_done();
}

void copy_rect(VkCommandBuffer cb, VkImage sc, const uint32_t* px, int w, int h, int x, int y, VkDeviceSize off)
{
    int sx, sy, dx, dy, cw, ch;
    if (!px || !vk_osd_clip(x, y, w, h, (int)s_sc_extent.width, (int)s_sc_extent.height, &sx, &sy, &dx, &dy, &cw,
                            &ch))
        return;
    // The whole image is staged even when clipped; the copy then skips into it. With w 100, sx 4
    // and sy 2 it starts (2 * 100 + 4) * 4 = 816 bytes after off, and bufferRowLength makes each
    // row step over all 100 pixels.
    std::memcpy((uint8_t*)s_osd_map + off, px, (size_t)w * h * 4);
    VkBufferImageCopy c{};
    c.bufferOffset = off + ((VkDeviceSize)sy * w + sx) * 4;
    c.bufferRowLength = (uint32_t)w;
    c.bufferImageHeight = (uint32_t)h;
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {dx, dy, 0};
    c.imageExtent = {(uint32_t)cw, (uint32_t)ch, 1};
    p_vkCmdCopyBufferToImage(cb, s_osd_buf, sc, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
}

}  // namespace

void vk_osd_place(int slot, int w, int h, int W, int H, float slide, int* x, int* y)
{
    switch (slot) {
    case 0:
        *x = 8;
        *y = 8;
        break;
    case 1:
        *x = w + 8 < W ? W - w - 8 : 8;
        *y = h < H ? (H - h) / 2 : 8;
        break;
    // The panel rises by its scaled height, rounded: with H 480, h 100 and slide 0.25 the top is
    // at 455, showing 25 rows. At slide 0 it sits at H, wholly outside, and vk_osd_clip drops it.
    case 2:
        *x = w < W ? (W - w) / 2 : 0;
        *y = H - (int)(h * slide + 0.5f);
        break;
    default:
        *x = w < W ? (W - w) / 2 : 0;
        *y = h < H ? (H - h) / 2 : 0;
        break;
    }
}

int vk_osd_clip(int x, int y, int w, int h, int W, int H, int* sx, int* sy, int* dx, int* dy, int* cw, int* ch)
{
    if (w < 1 || h < 1 || W < 1 || H < 1)
        return 0;
    // 64-bit sums keep x + w from overflowing. Example: x -10, w 50 and W 640 give the span 0 to
    // 40, so sx is 10, dx 0 and cw 40.
    const int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int64_t x1 = (int64_t)x + w < W ? (int64_t)x + w : W, y1 = (int64_t)y + h < H ? (int64_t)y + h : H;
    if (x1 <= x0 || y1 <= y0)
        return 0;
    *sx = (int)(x0 - x);
    *sy = (int)(y0 - y);
    *dx = (int)x0;
    *dy = (int)y0;
    *cw = (int)(x1 - x0);
    *ch = (int)(y1 - y0);
    return 1;
}

void vk_osd_blit(VkCommandBuffer cb, VkImage sc)
{
    const uint32_t* px[4];
    int w[4], h[4], vis[4];
    int any = 0;
    VkDeviceSize total = 0;
    // Sizes are summed first so that one buffer can hold everything. The pixels are read in the
    // second loop, so the hook's pointers must stay valid until then.
    for (int i = 0; i < 4; ++i) {
        vis[i] = query(i, &px[i], &w[i], &h[i]);
        if (vis[i]) {
            any = 1;
            total += (VkDeviceSize)w[i] * h[i] * 4;
        }
    }
    // The words are copied unconverted, so the swapchain must have one of the two formats with
    // this byte order.
    if (!any || (s_sc_format != VK_FORMAT_B8G8R8A8_UNORM && s_sc_format != VK_FORMAT_B8G8R8A8_SRGB)) {
        present_done();
        return;
    }
    if (s_osd_cap < total) {
        p_vkQueueWaitIdle(s_queue);
        // This also zeroes s_osd_cap, so if the allocation fails the next call tries again.
        vk_osd_destroy();
        if (!make_staging(total, &s_osd_buf, &s_osd_mem, &s_osd_map)) {
            s_osd_buf = VK_NULL_HANDLE;
            s_osd_mem = VK_NULL_HANDLE;
            s_osd_map = nullptr;
            present_done();
            return;
        }
        s_osd_cap = total;
    }
    const int W = (int)s_sc_extent.width, H = (int)s_sc_extent.height;
    const float slide = s_hooks.rewind_slide ? s_hooks.rewind_slide() : 1.0f;
    VkDeviceSize off = 0;
    for (int i = 0; i < 4; ++i) {
        if (!vis[i])
            continue;
        int x, y;
        vk_osd_place(i, w[i], h[i], W, H, slide, &x, &y);
        copy_rect(cb, sc, px[i], w[i], h[i], x, y, off);
        // Advances by the full image size, as total did, even if the copy was clipped away.
        off += (VkDeviceSize)w[i] * h[i] * 4;
    }
    present_done();
}

void vk_osd_destroy(void)
{
    // Destroyed rather than released, so an outgrown buffer does not keep a staging cache slot.
    if (s_osd_buf)
        staging_destroy(s_osd_buf, s_osd_mem);
    s_osd_buf = VK_NULL_HANDLE;
    s_osd_mem = VK_NULL_HANDLE;
    s_osd_map = nullptr;
    s_osd_cap = 0;
}

}  // namespace vkr

// The struct is copied, so the caller's may go away; null unsets every hook.
extern "C" void vk_osd_set_hooks(const VkOsdHooks* hooks) { vkr::s_hooks = hooks ? *hooks : VkOsdHooks{}; }

extern "C" int vk_osd_any(void)
{
    for (int i = 0; i < 4; ++i) {
        const uint32_t* px;
        int w, h;
        if (vkr::query(i, &px, &w, &h))
            return 1;
    }
    return 0;
}
