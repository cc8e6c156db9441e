// Wide surfaces and the 24-bit display path.
//
// Wide surfaces serve the native-wide widescreen mode: while a surface is
// the current target, every batch is drawn a second time into a colour and
// stencil surface wider than the framebuffer it belongs to, shifted so the
// framebuffer lies `s_wide_offset` pixels from its left edge; geometry past
// the native frame lands in the margins. At most four exist (one per
// framebuffer position), made on first use and kept until the width
// changes or wide drawing stops.
//
// While the display is 24-bit (movies) the CPU copy is the picture:
// uploads of whole frames onto the displayed area are withheld from the GPU
// image and every drawing operation also runs in the software rasteriser's
// faithful mode. Leaving the path re-uploads the withheld band, so a later
// read-back does not put the GPU image's stale pixels into the CPU copy.
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_depth24.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"

namespace vkr {

// The width and offset are in native pixels and get multiplied by s_scale wherever image sizes are
// computed. s_wide_cur is a slot index into the arrays below, -1 when wide drawing has no target;
// s_wide_cur_base is the framebuffer x last asked for and is stored even if no slot could be had
// for it.
int s_wide_w, s_wide_offset, s_wide_cur = -1, s_wide_cur_base;
// Display depth as depth24_upload_policy last saw it; comparing it with the present depth tells
// entering the 24-bit path from leaving it.
int s_depth24_skip_up;
// Box around the displayed areas whose uploads were withheld, with inclusive corners. It is
// emptied on both entering and leaving the 24-bit path.
DirtyRect s_d24_skip_fb;

namespace {
// Parallel arrays indexed by slot. A non-null s_wide_img entry marks the slot as taken, and
// s_wide_layout must follow each layout change of that image.
VkImage s_wide_img[4], s_wide_ds_img[4];
VkDeviceMemory s_wide_mem[4], s_wide_ds_mem[4];
VkImageView s_wide_view[4], s_wide_ds_view[4];
VkImageLayout s_wide_layout[4];
VkFramebuffer s_wide_fb[4];
int s_wide_base[4] = {-1, -1, -1, -1};
// Shift and pads are in native pixels: the shift feeds wide_dx, the pads narrow the scissor in
// surface_pass. All three are zero while the view is disabled.
int view_enabled, view_shift, view_pad_left, view_pad_right;

int imin(int a, int b) { return a < b ? a : b; }
int imax(int a, int b) { return a > b ? a : b; }

// Batched drawing picks up target, offset and view when it is issued, so callers run this before
// changing any of them.
void flush_both(int site)
{
    flush_tex_batch_at(site);
    flush_geometry();
}

// Each handle is tested, so a partly built or empty slot is accepted too. Objects go before what
// they refer to: framebuffer, views, images, memory. The GPU must have finished with the slot, as
// nothing here waits.
void destroy_surface(int i)
{
    if (s_wide_fb[i])
        p_vkDestroyFramebuffer(s_dev, s_wide_fb[i], nullptr);
    for (VkImageView v : {s_wide_view[i], s_wide_ds_view[i]})
        if (v)
            p_vkDestroyImageView(s_dev, v, nullptr);
    for (VkImage im : {s_wide_img[i], s_wide_ds_img[i]})
        if (im)
            p_vkDestroyImage(s_dev, im, nullptr);
    for (VkDeviceMemory m : {s_wide_mem[i], s_wide_ds_mem[i]})
        if (m)
            p_vkFreeMemory(s_dev, m, nullptr);
    s_wide_fb[i] = VK_NULL_HANDLE;
    s_wide_view[i] = s_wide_ds_view[i] = VK_NULL_HANDLE;
    s_wide_img[i] = s_wide_ds_img[i] = VK_NULL_HANDLE;
    s_wide_mem[i] = s_wide_ds_mem[i] = VK_NULL_HANDLE;
    s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
    s_wide_base[i] = -1;
}

// Fills the empty slot i with a cleared colour image, a cleared depth-stencil image and a
// framebuffer over both, returning 1 on success. The caller records the base afterwards.
int make_surface(int i)
{
    // The surface spans the full 512 rows whatever the frame height: a width of 400 at scale 2
    // gives 800 by 1024.
    const uint32_t W = (uint32_t)(s_wide_w * s_scale), H = 512u * s_scale;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[i], &s_wide_mem[i], &s_wide_view[i]) ||
        !make_image(s_ds_format, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[i], &s_wide_ds_mem[i],
                    &s_wide_ds_view[i]))
        return 0;
    VkImageView views[2] = {s_wide_view[i], s_wide_ds_view[i]};
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = s_rpass;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = W;
    fb.height = H;
    fb.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fb, nullptr, &s_wide_fb[i]) != VK_SUCCESS) {
        s_wide_fb[i] = VK_NULL_HANDLE;
        return 0;
    }
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return 0;
    // A new image has undefined contents, so it is cleared before the first pass can load it. The
    // clear needs the transfer layout, hence the two transitions around it.
    s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange cr{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &cr);
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    const VkImageSubresourceRange dr{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    // No layout is tracked for the depth-stencil image, so its barriers are written out by hand.
    // Starting from UNDEFINED discards the contents, which is fine because the clear overwrites
    // them all.
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = s_wide_ds_img[i];
    b.subresourceRange = dr;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
    const VkClearDepthStencilValue ds{0.0f, 0};
    p_vkCmdClearDepthStencilImage(cb, s_wide_ds_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds, 1, &dr);
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b);
    end_oneshot(cb);
    return 1;
}

// Opens the render pass on surface i; `scissor` limits it to the drawable columns.
VkCommandBuffer surface_pass(int i, int scissor)
{
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return VK_NULL_HANDLE;
    // Comes before the barriers and the new pass: Vulkan neither nests render passes in a command
    // buffer nor allows such layout changes inside one.
    vram_pass_close();
    s_perf_cur.wide_passes += 1;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    ds_self_barrier(cb, s_wide_ds_img[i]);
    color_self_barrier(cb, s_wide_img[i]);
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = s_rpass;
    rb.framebuffer = s_wide_fb[i];
    rb.renderArea.extent = {(uint32_t)(s_wide_w * s_scale), 512u * s_scale};
    p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp{0, 0, (float)(s_wide_w * s_scale), 512.0f * s_scale, 0, 1};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
    if (scissor) {
        // Rows follow the drawing area, but columns come from the view pads alone, so geometry
        // beyond the native frame still shows in the margins. With width 400 and pads 20 and 30, x
        // runs from 20 to 369, 350 columns. The outer imax stops an inverted area, say rows 10 to
        // 5, from becoming a huge unsigned extent.
        const int y0 = imax(s_da_y1, 0), y1 = imin(s_da_y2, 511);
        const int x0 = view_pad_left, x1 = s_wide_w - view_pad_right - 1;
        VkRect2D sc{{x0 * s_scale, y0 * s_scale},
                    {(uint32_t)(imax(x1 - x0 + 1, 0) * s_scale), (uint32_t)(imax(y1 - y0 + 1, 0) * s_scale)}};
        p_vkCmdSetScissor(cb, 0, 1, &sc);
    } else {
        VkRect2D sc{{0, 0}, {(uint32_t)(s_wide_w * s_scale), 512u * s_scale}};
        p_vkCmdSetScissor(cb, 0, 1, &sc);
    }
    return cb;
}

// Reports the displayed area in 16-bit VRAM pixels. A 24-bit pixel takes one and a half of them,
// so width 320 becomes 480, and 321 rounds up to 482. The minimums of 8 and 1 keep the size
// positive even when the display reports zero.
int display_frame(int* x, int* y, int* w, int* h)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    *x = (int)(info.display_x & 1023);
    *y = (int)(info.display_y & 511);
    *w = imax(((int)info.width * 3 + 1) >> 1, 8);
    *h = imax((int)info.height, 1);
    return 1;
}
}  // namespace

// Empties all slots and drops the current target, but keeps the configured width and offset, so
// wide_surf_for can build again afterwards. The GPU stall is skipped when no slot holds an image
// or framebuffer.
void wide_free_all(void)
{
    int any = 0;
    for (int i = 0; i < 4; ++i)
        any |= s_wide_img[i] != VK_NULL_HANDLE || s_wide_fb[i] != VK_NULL_HANDLE;
    if (any && s_dev) {
        vk_gpu_sync_internal();
        // A present may still sample a target: the work sync does not wait
        // for presents.
        p_vkQueueWaitIdle(s_queue);
        for (int i = 0; i < 4; ++i)
            destroy_surface(i);
    }
    for (int& b : s_wide_base)
        b = -1;
    s_wide_cur = -1;
}

// Lookup only: it makes no surface, and leaves the outputs untouched when it returns -1. The
// layout comes back as a pointer into the slot so that a caller's transitions keep the tracked
// value right.
int wide_surf_find(int base_x, VkImage* img, VkImageView* view, VkImageLayout** layout)
{
    if (s_wide_w <= 0 || !s_ready)
        return -1;
    for (int i = 0; i < 4; ++i)
        if (s_wide_img[i] && s_wide_base[i] == base_x) {
            *img = s_wide_img[i];
            *view = s_wide_view[i];
            *layout = &s_wide_layout[i];
            return i;
        }
    return -1;
}

// Returns the slot for base_x, building one if needed. With four slots taken by other bases the
// result is -1, as none is evicted; callers must handle that.
int wide_surf_for(int base_x)
{
    if (s_wide_w <= 0 || !s_ready)
        return -1;
    // All slots are searched before a free one is taken; otherwise a free slot ahead of the match
    // would receive a second surface for the same base.
    for (int i = 0; i < 4; ++i)
        if (s_wide_img[i] && s_wide_base[i] == base_x)
            return i;
    for (int i = 0; i < 4; ++i)
        if (!s_wide_img[i]) {
            if (!make_surface(i))
                return -1;
            s_wide_base[i] = base_x;
            return i;
        }
    return -1;
}

// Added to a VRAM x, this gives the x on the wide surface. With offset 40, base 320 and no shift
// it is -280, so x 320 lands at 40, the left edge of the native frame.
float wide_dx(void) { return (float)(s_wide_offset - s_wide_cur_base + view_shift); }

// Leaves the render pass open; the caller must end it and finish the command buffer, as
// wide_overlay_rect does. Null means there is no target or no command buffer.
VkCommandBuffer wide_pass_begin(void)
{
    if (s_wide_cur < 0)
        return VK_NULL_HANDLE;
    return surface_pass(s_wide_cur, 1);
}

// Fills rows y to y + h - 1 across the whole wide surface, limited by the scissor. A negative semi
// draws opaque; 0 and up select a blend mode, passed on as semi + 1.
void wide_overlay_rect(int y, int h, uint16_t c, int semi)
{
    if (s_wide_cur < 0 || !s_ready)
        return;
    float col[3];
    col555(c, col);
    // Mode 3 uses a quarter of the colour, scaled here before it enters the vertices: 0.8 becomes
    // 0.2.
    if (semi == 3)
        for (float& k : col)
            k /= 4;
    // The sync may free vertex space, so the test is repeated after it; if six vertices still do
    // not fit, the rectangle is dropped rather than written past the buffer.
    if (s_vbase + s_vcount + 6 > kVertCap)
        vk_gpu_sync_internal();
    if (s_vbase + s_vcount + 6 > kVertCap)
        return;
    // Six vertices outside the batch: the base moves past them at once.
    Vert* v = (Vert*)s_vmap + s_vbase + s_vcount;
    const float W = (float)s_wide_w, y0 = (float)y, y1 = (float)(y + h), a = (float)s_mask_set;
    const float pos[6][2] = {{0, y0}, {W, y0}, {W, y1}, {0, y0}, {W, y1}, {0, y1}};
    for (int i = 0; i < 6; ++i)
        v[i] = Vert{pos[i][0], pos[i][1], col[0], col[1], col[2], a};
    // Taken before the base moves, since the draw must start at the vertices just written: with
    // s_vbase 30 and an empty batch, first is 30 and the base becomes 36.
    const uint32_t first = s_vbase + s_vcount;
    if (s_vcount == 0)
        s_vbase += 6;
    VkCommandBuffer cb = surface_pass(s_wide_cur, 1);
    if (!cb)
        return;
    bind_masked(cb, 0, 0, semi < 0 ? 0 : semi + 1, s_mask_check, s_mask_set);
    // The positions are already in wide-surface pixels, so wide_dx is not applied; the half width
    // is that of the wide surface, not of VRAM.
    const GeoPush push{px_shift(), 0.0f, W / 2.0f};
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    const VkDeviceSize off = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
    p_vkCmdDraw(cb, 6, 1, first, 0);
    p_vkCmdEndRenderPass(cb);
    end_oneshot(cb);
}

// Tells whether a horizontal span covers the whole native frame of the current target. Width 400
// with offset 40 leaves 320 native columns, so at base 320 a span from 320 needs w of at least
// 320. Rows are not considered.
int wide_overlay_covers(int x, int w)
{
    const int native = s_wide_w - 2 * s_wide_offset;
    return s_wide_cur >= 0 && native > 0 && x - s_wide_cur_base <= 0 && x + w - s_wide_cur_base >= native;
}

// Unlike wide_free_all this does not wait, so the device must still exist and be done with the
// surfaces. The zero width then makes the other entry points return early.
void vk_wide_destroy(void)
{
    for (int i = 0; i < 4; ++i)
        destroy_surface(i);
    s_wide_cur = -1;
    s_wide_w = s_wide_offset = 0;
    view_enabled = view_shift = view_pad_left = view_pad_right = 0;
}

void vkb_wide_configure(int wide_w, int offset)
{
    if (!s_ready)
        return;
    if (wide_w == s_wide_w && offset == s_wide_offset)
        return;
    // Pending batches must be drawn with the old width and offset.
    flush_both(5247);
    if (wide_w > 0) {
        // Only a new width invalidates the images; a new offset alone keeps them. Freeing also
        // drops the current target, which has to be set again before wide drawing resumes.
        if (wide_w != s_wide_w)
            wide_free_all();
        s_wide_w = wide_w;
    } else {
        wide_free_all();
        s_wide_w = 0;
        offset = 0;
    }
    s_wide_offset = offset;
}

void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    // Zeroing first means repeated disable calls compare equal whatever values they pass, and cost
    // no flush.
    if (!enabled)
        shift = pad_left = pad_right = 0;
    enabled = enabled ? 1 : 0;
    if (enabled == view_enabled && shift == view_shift && pad_left == view_pad_left && pad_right == view_pad_right)
        return;
    flush_both(5236);
    view_enabled = enabled;
    view_shift = shift;
    view_pad_left = pad_left;
    view_pad_right = pad_right;
}

void vkb_wide_set_target(int base_x)
{
    if (!s_ready) {
        s_wide_cur = -1;
        return;
    }
    // A failed lookup leaves s_wide_cur at -1, so the next call tries again even for the same
    // base. The -1 test must come first because the second one indexes with it.
    if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != base_x) {
        flush_both(5259);
        s_wide_cur = wide_surf_for(base_x);
    }
    s_wide_cur_base = base_x;
}

void vkb_wide_disable_target(void)
{
    if (s_wide_cur < 0)
        return;
    // Flushed while the target is still set; afterwards wide_pass_begin returns null and the
    // pending batch would miss its wide copy.
    flush_both(5267);
    s_wide_cur = -1;
}

namespace {
// Clears colour and stencil together because bit 15 of the colour, the mask bit, is kept in both:
// 0x8000 gives black with alpha 1 and stencil 1. The rectangles are in scaled pixels and ignore
// the view pads.
void clear_rects(int i, const VkClearRect* rects, uint32_t n, uint16_t color)
{
    VkCommandBuffer cb = surface_pass(i, 0);
    if (!cb)
        return;
    s_perf_cur.wide_passes -= 1;  // a clear, counted as such
    VkClearAttachment att[2]{};
    att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    att[0].colorAttachment = 0;
    float rgb[3];
    col555(color, rgb);
    for (int c = 0; c < 3; ++c)
        att[0].clearValue.color.float32[c] = rgb[c];
    att[0].clearValue.color.float32[3] = (color & 0x8000) ? 1.0f : 0.0f;
    att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    att[1].clearValue.depthStencil.stencil = color >> 15;
    // Vulkan requires at least one rectangle, and n is 0 when neither side was selected.
    if (n)
        p_vkCmdClearAttachments(cb, 2, att, n, rects);
    p_vkCmdEndRenderPass(cb);
    end_oneshot(cb);
}
}  // namespace

// Clears a strip over the full wide width, margins included, and builds the surface if base_x has
// none yet.
void vkb_wide_clear(int base_x, int y, int h, uint16_t color)
{
    if (!s_ready || s_wide_w == 0)
        return;
    flush_both(5276);
    const int i = wide_surf_for(base_x);
    if (i < 0)
        return;
    s_perf_cur.wide_clears += 1;
    // Rows are clipped to the surface: y -10 with h 30 at scale 2 clears scaled rows 0 to 39.
    const int y0 = imax(y * s_scale, 0), y1 = imin((y + h) * s_scale, 512 * s_scale);
    if (y0 >= y1)
        return;
    const VkClearRect r{{{0, y0}, {(uint32_t)(s_wide_w * s_scale), (uint32_t)(y1 - y0)}}, 0, 1};
    clear_rects(i, &r, 1, color);
}

// Clears only the margins, leaving the native frame alone. Bit 0 of sides selects the left one,
// bit 1 the right: width 400 and offset 40 at scale 1 give columns 0 to 39 and 360 to 399.
void vkb_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides)
{
    if (!s_ready || s_wide_w < 1 || s_wide_offset < 1)
        return;
    flush_both(5313);
    const int i = wide_surf_for(base_x);
    if (i < 0)
        return;
    s_perf_cur.wide_clears += 1;
    const int m = s_wide_offset * s_scale, W = s_wide_w * s_scale;
    const int y0 = imax(y * s_scale, 0), y1 = imin((y + h) * s_scale, 512 * s_scale);
    // Margins that meet or overlap leave no native frame between them, so nothing is cleared.
    if (2 * m >= W || y0 >= y1)
        return;
    VkClearRect r[2];
    uint32_t n = 0;
    if (sides & 1)
        r[n++] = VkClearRect{{{0, y0}, {(uint32_t)m, (uint32_t)(y1 - y0)}}, 0, 1};
    if (sides & 2)
        r[n++] = VkClearRect{{{W - m, y0}, {(uint32_t)m, (uint32_t)(y1 - y0)}}, 0, 1};
    clear_rects(i, r, n, color);
}

// Copies the displayed rows of an existing wide surface into out and returns the pixel count, or 0
// if nothing was written. pitch is in bytes; each row holds s_wide_w * s_scale pixels, margins
// included.
int vkb_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h)
{
    if (!s_ready || s_wide_w <= 0)
        return 0;
    int i = -1;
    for (int k = 0; k < 4; ++k)
        if (s_wide_img[k] && s_wide_base[k] == base_x)
            i = k;
    if (i < 0)
        return 0;
    flush_cpu_upload();
    flush_both(5363);
    const int W = s_wide_w * s_scale, H = 512 * s_scale;
    // Rows past the surface are cut off, not wrapped: disp_y 300 with disp_h 240 at scale 1 yields
    // 212 rows.
    const int r0 = imax(disp_y * s_scale, 0);
    const int n = imin(disp_h * s_scale, H - r0);
    if (n <= 0)
        return 0;
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    if (!make_staging((VkDeviceSize)W * n * 4, &buf, &mem, &map))
        return 0;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        staging_release(buf, mem);
        return 0;
    }
    vram_pass_close();
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {0, r0, 0};
    c.imageExtent = {(uint32_t)W, (uint32_t)n, 1};
    p_vkCmdCopyImageToBuffer(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    end_oneshot(cb);
    // The copy must have completed on the GPU before the mapped memory is read and the buffer
    // released.
    vk_gpu_sync_internal();
    const uint8_t* src = (const uint8_t*)map;
    for (int row = 0; row < n; ++row) {
        uint32_t* dst = (uint32_t*)((uint8_t*)out + (size_t)row * pitch);
        for (int x = 0; x < W; ++x) {
            const uint8_t* t = src + ((size_t)row * W + x) * 4;
            // Image bytes are in R, G, B, A order while the output word is 0xAARRGGBB: 11 22 33
            // becomes 0xFF112233. Alpha is forced opaque because the stored one carries the mask
            // bit.
            dst[x] = 0xFF000000u | (uint32_t)t[0] << 16 | (uint32_t)t[1] << 8 | t[2];
        }
    }
    staging_release(buf, mem);
    return W * n;
}

// Guesses from size and position whether an upload is a whole movie frame. A block of at most 256
// by 256 never counts, nor does one that misses the displayed area.
int depth24_is_fb_transfer(int x, int y, int w, int h)
{
    if (!gpu_display_is_depth24() || w <= 0 || h <= 0)
        return 0;
    int dx, dy, fb_w, fb_h;
    display_frame(&dx, &dy, &fb_w, &fb_h);
    if (w <= 256 && h <= 256)
        return 0;
    const int tx = x & 1023, ty = y & 511;
    if (!(tx < dx + fb_w && dx < tx + w && ty < dy + fb_h && dy < ty + h))
        return 0;
    // Accepts a height near the frame's and most of its width. A 320 by 240 display is 480 by 240
    // here, so heights 232 to 256 with width 360 or more pass.
    if (h >= fb_h - 8 && h <= fb_h + 16 && w >= fb_w * 3 / 4)
        return 1;
    // Otherwise half the displayed area suffices: against 480 by 240 that is 57600, so 512 by 113
    // passes and 400 by 120 does not.
    return w * h >= fb_w * fb_h / 2 ? 1 : 0;
}

void depth24_mark_scanout_band(void)
{
    if (!gpu_display_is_depth24())
        return;
    int dx, dy, fb_w, fb_h;
    display_frame(&dx, &dy, &fb_w, &fb_h);
    // Marks the displayed area, not the uploaded rectangle, and clips it at the VRAM edges instead
    // of wrapping.
    rect_add(&s_d24_skip_fb, dx, dy, imin(dx + fb_w - 1, 1023), imin(dy + fb_h - 1, 511));
}

void depth24_clear_skipped_fb(void) { rect_clear(&s_d24_skip_fb); }

// Acts only when the display depth has changed since the last call, so it is cheap to call before
// each operation.
void depth24_upload_policy(void)
{
    if (!s_ready)
        return;
    const int d24 = gpu_display_is_depth24() ? 1 : 0;
    if (d24 && !s_depth24_skip_up) {
        // Pending uploads and drawing go out first so that ensure_cpu works from a finished image;
        // only then is the upload list emptied, as the CPU copy takes over.
        flush_cpu_upload();
        flush_tex_batch_at(3958);
        flush_geometry();
        ensure_cpu();
        up_clear();
        depth24_clear_skipped_fb();
    } else if (!d24 && s_depth24_skip_up) {
        // Dropped before the flush below, so code testing the flag during that upload sees the
        // 24-bit path as already left.
        s_depth24_skip_up = 0;
        // The withheld frames reach the GPU image now.
        if (s_d24_skip_fb.set)
            up_add(s_d24_skip_fb.x0, s_d24_skip_fb.y0, s_d24_skip_fb.x1, s_d24_skip_fb.y1);
        depth24_clear_skipped_fb();
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
    }
    s_depth24_skip_up = d24;
}

// Returns the previous faithful-mode setting, or -1 outside the 24-bit path. The result must be
// handed to depth24_cpu_draw_end after the software drawing.
int depth24_cpu_draw_begin(void)
{
    depth24_upload_policy();
    if (!s_depth24_skip_up)
        return -1;
    flush_cpu_upload();
    const int previous = sw_faithful_authority();
    sw_set_faithful_authority(1);
    return previous;
}

void depth24_cpu_draw_end(int previous)
{
    // -1 means begin switched nothing. Restoring the earlier value rather than 0 lets pairs nest:
    // an inner end puts back 1, and the outer one the original setting.
    if (previous >= 0)
        sw_set_faithful_authority(previous);
}

}  // namespace vkr
