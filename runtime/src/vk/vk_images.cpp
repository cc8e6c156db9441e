// VRAM images, the render targets on them, and the upload of CPU VRAM.
//
// The GPU keeps an upscaled RGBA copy of VRAM (mask bit in alpha, and in
// stencil bit 0 of the depth-stencil image) and a native R16_UINT mirror
// that textured draws sample. Rectangles the CPU changed are queued (at
// most 64, merged where they share rows or columns) and uploaded in one
// section: the 16-bit words straight into the mirror, their RGBA form into
// the upload image, which a masked blit in two passes (texels without, then
// with the mask bit) enlarges into the VRAM image.
//
// Each image's layout is tracked as the layout it will be in once the
// commands recorded so far have run; every user moves an image to the
// layout it needs. Between operations the mirror rests in
// SHADER_READ_ONLY_OPTIMAL; the VRAM image stays in the colour-attachment
// layout while draws follow each other in one open render pass.
#include <cstring>

#include <initializer_list>

#include "gpu/gpu_display_readout.h"
#include "vk/vk_geometry.h"
#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"

namespace vkr {

// The VRAM, depth-stencil and scratch images measure 1024 x 512 times s_scale; the mirror (raw)
// and upload (up) images stay at native 1024 x 512. create_vram_image makes the first image and
// create_render_targets the rest plus every view, so they must run in that order. A null handle
// means not created, which is what vk_images_destroy tests.
VkImage s_vram_img, s_raw_img, s_ds_img, s_scratch_img, s_up_img;
VkDeviceMemory s_vram_mem, s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem;
VkImageView s_vram_view, s_raw_view, s_ds_view, s_scratch_view, s_up_view;
// choose_ds_format replaces this before the depth-stencil image and the render pass are made; both
// must use the same value or the framebuffer would not fit the pass.
VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
// The depth-stencil image has no tracked layout: after its first clear it rests in the attachment
// layout, which the render pass both expects and leaves.
VkImageLayout s_vram_layout, s_raw_layout, s_up_layout, s_scratch_layout;
VkRenderPass s_rpass;
VkFramebuffer s_fbo;
VkSampler s_samp;
// Nonzero while the GPU image may hold pixels the CPU copy lacks; ensure_cpu does nothing when it
// is 0.
int s_gpu_dirty;

// The region of the VRAM image that the 16-bit mirror has not caught up with; pack_flush consumes
// it.
DirtyRect s_pack_dirty;
// Null until a query is installed, which ensure_cpu treats as no netplay running.
int (*s_netplay_active)(void);

namespace {
// Corners are inclusive native pixels, already clamped to 0..1023 by 0..511 by up_add, so a single
// pixel has x0 == x1 and y0 == y1.
DirtyRect s_up_rects[64];
int s_up_nrects;
}  // namespace

// Gives one side of a barrier: img_to calls it for the old layout to learn what to wait for, and
// for the new one to learn what must wait. Shader layouts name all commands because both fragment
// and compute shaders use these images. Layouts not listed, UNDEFINED among them, give no access
// and the top of the pipe, so there is nothing to wait for.
void layout_access(VkImageLayout l, VkAccessFlags* access, VkPipelineStageFlags* stage)
{
    switch (l) {
    case VK_IMAGE_LAYOUT_GENERAL:
        *access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        *stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        *access = VK_ACCESS_SHADER_READ_BIT;
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        *access = VK_ACCESS_TRANSFER_READ_BIT;
        *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        *access = VK_ACCESS_TRANSFER_WRITE_BIT;
        *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        break;
    default:
        *access = 0;
        *stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        break;
    }
}

namespace {
// Vulkan obliges a device to support at least one of these two formats as a depth-stencil
// attachment, so the last return is a formal fallback. Both carry the 8 stencil bits that hold the
// mask.
VkFormat choose_ds_format()
{
    const VkFormat cands[2] = {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT};
    for (VkFormat f : cands) {
        VkFormatProperties fp{};
        p_vkGetPhysicalDeviceFormatProperties(s_phys, f, &fp);
        if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
            return f;
    }
    return VK_FORMAT_D24_UNORM_S8_UINT;
}

// Covers the one mip level and one layer that image_info gives every image. On failure the handle
// is set to null, so the destroy code does not see an undefined value.
int make_view(VkImage img, VkFormat format, VkImageAspectFlags aspect, VkImageView* view)
{
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    if (p_vkCreateImageView(s_dev, &vi, nullptr, view) != VK_SUCCESS) {
        *view = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

VkImageCreateInfo image_info(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage)
{
    VkImageCreateInfo ii{};
    ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = format;
    ii.extent = {w, h, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return ii;
}

// Five-bit channels are shifted, not stretched, so 31 becomes 248 and the low three bits stay 0;
// shifting right by 3 gives back the exact word. For example 0xFC1F gives 248, 0, 248 with alpha
// 255, and 0x7C1F the same colour with alpha 0.
void rgb555_to_rgba8(uint16_t p, uint8_t* out)
{
    out[0] = (uint8_t)((p & 31) << 3);
    out[1] = (uint8_t)(((p >> 5) & 31) << 3);
    out[2] = (uint8_t)(((p >> 10) & 31) << 3);
    out[3] = (p & 0x8000) ? 255 : 0;
}

// Rounds a texel count up to even, so that the next rectangle's 16-bit data starts at a multiple
// of 4 bytes: after 3 texels it starts at byte 8, not 6.
uint32_t aligned_texels(uint32_t n) { return (n + 1) & ~1u; }

// Pixels keep their own mask bit, in stencil and alpha alike, whatever the
// current mask state: texels without it first, then those with it.
void draw_blit_passes(VkCommandBuffer cb, BlitPush* push)
{
    // A nonzero answer means the blit has been drawn already; the two masked passes below are the
    // fallback.
    if (blit_one_pass(cb, push, 0))
        return;
    push->stp_pass = 1;
    bind_masked(cb, 2, 0, 0, 0, 0);
    p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                         sizeof(BlitPush), push);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
    push->stp_pass = 2;
    bind_masked(cb, 2, 0, 0, 0, 1);
    p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                         sizeof(BlitPush), push);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
}
}  // namespace

// Vertices at native integers land half a target pixel up and left, so each
// target pixel samples its native position exactly: with the top-left tie
// rule a native pixel is covered exactly when the console's edge walk
// covers it (left and top edges in, right and bottom out, a lone vertex out).
float px_shift(void) { return 0.5f / (float)s_scale; }

// Hands out sets in turn, because a descriptor set must not be rewritten while submitted commands
// may still read it. Once all 64 are used it synchronises with the GPU and relies on that to bring
// the index back down, so call it outside a begin/end pair. The image must be in shader-read
// layout by the time the draw runs.
VkDescriptorSet next_blit_set(VkImageView view)
{
    if (s_ds_blit_idx >= 64)
        vk_gpu_sync_internal();
    VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
    VkDescriptorImageInfo ii{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
    return set;
}

// Makes the image, binds device-local memory and, unless view is null, adds a view. A failure
// returns at once and leaves the parts made so far in the caller's handles, for vk_images_destroy
// to free; the handle that failed is null.
int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* img, VkDeviceMemory* mem, VkImageView* view)
{
    VkImageCreateInfo ii = image_info(format, w, h, usage);
    if (p_vkCreateImage(s_dev, &ii, nullptr, img) != VK_SUCCESS) {
        *img = VK_NULL_HANDLE;
        return vk_die("image create failed");
    }
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, *img, &req);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = find_mem_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (ai.memoryTypeIndex == 0xFFFFFFFFu || p_vkAllocateMemory(s_dev, &ai, nullptr, mem) != VK_SUCCESS) {
        *mem = VK_NULL_HANDLE;
        return vk_die("image memory alloc failed");
    }
    p_vkBindImageMemory(s_dev, *img, *mem, 0);
    if (view && !make_view(*img, format, aspect, view))
        return vk_die("image view failed");
    return 1;
}

// A bare colour-image barrier with the caller's own masks. Unlike img_to it neither closes the
// render pass nor updates a tracked layout, so the caller has to do both.
void img_barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                 VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage)
{
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Moves a colour image to a layout and records that in its tracking variable at once, although the
// GPU gets there later; this is right only while command buffers run in the order they are
// recorded. When the layout already matches, nothing is recorded, so no dependency is added
// between two uses in the same layout. Starting from UNDEFINED discards the contents.
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracked, VkImageLayout want)
{
    if (*tracked == want)
        return;
    vram_pass_close();  // barriers are recorded outside the render pass
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    VkPipelineStageFlags src_stage, dst_stage;
    layout_access(*tracked, &b.srcAccessMask, &src_stage);
    layout_access(want, &b.dstAccessMask, &dst_stage);
    b.oldLayout = *tracked;
    b.newLayout = want;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    *tracked = want;
}

int create_vram_image(void)
{
    VkImageCreateInfo ii = image_info(VK_FORMAT_R8G8B8A8_UNORM, 1024u * s_scale, 512u * s_scale,
                                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    if (p_vkCreateImage(s_dev, &ii, nullptr, &s_vram_img) != VK_SUCCESS) {
        s_vram_img = VK_NULL_HANDLE;
        return vk_die("vram image create failed");
    }
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, s_vram_img, &req);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = find_mem_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (ai.memoryTypeIndex == 0xFFFFFFFFu)
        return vk_die("no device-local memory");
    if (p_vkAllocateMemory(s_dev, &ai, nullptr, &s_vram_mem) != VK_SUCCESS) {
        s_vram_mem = VK_NULL_HANDLE;
        return vk_die("vram memory alloc failed");
    }
    p_vkBindImageMemory(s_dev, s_vram_img, s_vram_mem, 0);
    s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    // A new image has undefined contents, so it is cleared to black with alpha 0, meaning no mask
    // bit anywhere. The clear needs the transfer-destination layout.
    if (VkCommandBuffer cb = begin_oneshot()) {
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        const VkClearColorValue zero{};
        const VkImageSubresourceRange r{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        p_vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &r);
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        end_oneshot(cb);
    }
    return 1;
}

// Builds everything that depends on the VRAM image, then uploads the whole CPU VRAM. Any failure
// returns 0 and leaves the objects already made for vk_images_destroy. The format is picked first,
// since both the image and the render pass use it, and the framebuffer comes after the views and
// the pass it refers to.
int create_render_targets(void)
{
    const uint32_t W = 1024u * s_scale, H = 512u * s_scale;
    if (!make_view(s_vram_img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, &s_vram_view))
        return vk_die("vram image view failed");
    s_ds_format = choose_ds_format();
    // The mirror needs storage usage because pack_flush writes it from a compute shader, and both
    // transfer usages because uploads go into it and ensure_cpu reads it back.
    if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view) ||
        !make_image(s_ds_format, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view) ||
        !make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_scratch_img, &s_scratch_mem, &s_scratch_view) ||
        !make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img, &s_up_mem, &s_up_view))
        return 0;
    s_raw_layout = s_up_layout = s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (VkCommandBuffer cb = begin_oneshot()) {
        img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        const VkClearColorValue zero{};
        const VkImageSubresourceRange r{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        p_vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &r);
        img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        const VkImageSubresourceRange dr{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
        // Written out by hand because img_to covers the colour aspect only. The same structure is
        // reused after the clear, with the layouts moved on by one step.
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = s_ds_img;
        b.subresourceRange = dr;
        p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                               0, nullptr, 1, &b);
        // Stencil 0 agrees with the alpha of 0 that create_vram_image cleared to, so both records
        // of the mask bit start out equal.
        const VkClearDepthStencilValue ds{0.0f, 0};
        p_vkCmdClearDepthStencilImage(cb, s_ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds, 1, &dr);
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                               nullptr, 0, nullptr, 1, &b);
        end_oneshot(cb);
    }

    // Colour and stencil are loaded and stored because VRAM has to survive from one pass to the
    // next. Depth is neither, so its values are undefined when a pass begins. Initial and final
    // layouts are equal, so the pass itself moves nothing and the images must already be in their
    // attachment layouts when it opens.
    VkAttachmentDescription att[2]{};
    att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att[1].format = s_ds_format;
    att[1].samples = VK_SAMPLE_COUNT_1_BIT;
    att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference cref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference dref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &cref;
    sub.pDepthStencilAttachment = &dref;
    VkRenderPassCreateInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rp.attachmentCount = 2;
    rp.pAttachments = att;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    if (p_vkCreateRenderPass(s_dev, &rp, nullptr, &s_rpass) != VK_SUCCESS) {
        s_rpass = VK_NULL_HANDLE;
        return vk_die("render pass failed");
    }
    VkImageView views[2] = {s_vram_view, s_ds_view};
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = s_rpass;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = W;
    fb.height = H;
    fb.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fb, nullptr, &s_fbo) != VK_SUCCESS) {
        s_fbo = VK_NULL_HANDLE;
        return vk_die("framebuffer failed");
    }
    // Nearest filtering keeps texels unmixed, so each blitted pixel is an exact copy of one source
    // texel, including its alpha of 0 or 255.
    VkSamplerCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    si.magFilter = si.minFilter = VK_FILTER_NEAREST;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (p_vkCreateSampler(s_dev, &si, nullptr, &s_samp) != VK_SUCCESS) {
        s_samp = VK_NULL_HANDLE;
        return vk_die("sampler failed");
    }
    if (!create_pipeline_objects())
        return 0;
    if (!create_buffer_mapped(1572864, &s_vbuf, &s_vbuf_mem, &s_vmap) ||
        !create_buffer_mapped(1867776, &s_tbuf, &s_tbuf_mem, &s_tmap))
        return 0;
    vk_gpu_sync_internal();
    // Must be set before the upload below, as flush_cpu_upload returns at once while s_ready is 0.
    // If there is no CPU VRAM yet, the full-size rectangle simply stays queued.
    s_ready = 1;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return 1;
}

void up_clear(void) { s_up_nrects = 0; }
int up_count(void) { return s_up_nrects; }

// Queues a rectangle with inclusive corners after clamping it to VRAM; an empty one is dropped. It
// is checked against the queue in order and the first match ends the search, so a rectangle that
// has grown is not compared with the later ones and overlaps can remain.
void up_add(int x0, int y0, int x1, int y1)
{
    if (x0 < 0)
        x0 = 0;
    if (y0 < 0)
        y0 = 0;
    if (x1 > 1023)
        x1 = 1023;
    if (y1 > 511)
        y1 = 511;
    if (x1 < x0 || y1 < y0)
        return;
    for (int i = 0; i < s_up_nrects; ++i) {
        DirtyRect& r = s_up_rects[i];
        // Already covered by a queued rectangle. Pixels are read from CPU VRAM at flush time, not
        // now, so the queued entry will pick up the new values.
        if (x0 >= r.x0 && y0 >= r.y0 && x1 <= r.x1 && y1 <= r.y1)
            return;
        if (x0 <= r.x0 && y0 <= r.y0 && x1 >= r.x1 && y1 >= r.y1) {
            r = {1, x0, y0, x1, y1};
            return;
        }
        // Same rows, and touching or overlapping in x: columns 0..15 and 16..31 become 0..31.
        // Requiring equal rows keeps the union exact; a looser merge would also upload pixels
        // nobody changed, over whatever the GPU has drawn there.
        if (r.y0 == y0 && r.y1 == y1 && r.x1 + 1 >= x0 && x1 >= r.x0 - 1) {
            r.x0 = r.x0 < x0 ? r.x0 : x0;
            r.x1 = r.x1 > x1 ? r.x1 : x1;
            return;
        }
        // The same test turned by 90 degrees: equal columns, with rows that touch or overlap.
        if (r.x0 == x0 && r.x1 == x1 && r.y1 + 1 >= y0 && y1 >= r.y0 - 1) {
            r.y0 = r.y0 < y0 ? r.y0 : y0;
            r.y1 = r.y1 > y1 ? r.y1 : y1;
            return;
        }
    }
    if (s_up_nrects < 64) {
        s_up_rects[s_up_nrects++] = {1, x0, y0, x1, y1};
        return;
    }
    if (s_ready) {
        flush_cpu_upload();
        s_up_rects[0] = {1, x0, y0, x1, y1};
        s_up_nrects = 1;
        return;
    }
    // With s_ready at 0 a flush would do nothing, so a full queue collapses into the one box
    // around all its rectangles and the new one.
    DirtyRect b{1, x0, y0, x1, y1};
    for (int i = 0; i < s_up_nrects; ++i) {
        const DirtyRect& r = s_up_rects[i];
        b = {1, r.x0 < b.x0 ? r.x0 : b.x0, r.y0 < b.y0 ? r.y0 : b.y0, r.x1 > b.x1 ? r.x1 : b.x1,
             r.y1 > b.y1 ? r.y1 : b.y1};
    }
    s_up_rects[0] = b;
    s_up_nrects = 1;
}

// Takes a transfer that may wrap round the right and bottom edges of VRAM and queues up to four
// pieces. Sizes are capped first, so each axis wraps once at most. With x = 1000 and w = 40, wa is
// 24: columns 1000..1023 are queued, then 0..15.
void up_add_transfer(int x, int y, int w, int h)
{
    if (w > 1024)
        w = 1024;
    if (h > 512)
        h = 512;
    if (w <= 0 || h <= 0)
        return;
    // The masks also bring negative positions into range: -1 becomes column 1023.
    x &= 1023;
    y &= 511;
    const int wa = x + w > 1024 ? 1024 - x : w, ha = y + h > 512 ? 512 - y : h;
    up_add(x, y, x + wa - 1, y + ha - 1);
    if (wa < w)
        up_add(0, y, w - wa - 1, y + ha - 1);
    if (ha < h)
        up_add(x, 0, x + wa - 1, h - ha - 1);
    // The corner piece exists only when both axes wrap.
    if (wa < w && ha < h)
        up_add(0, 0, w - wa - 1, h - ha - 1);
}

namespace {
// Puts rectangles taken from the queue back in front of it, so a failed
// staging loan retries them at the next flush instead of losing them.
void up_requeue(const DirtyRect* rects, int n)
{
    // The queue array is about to be overwritten with the taken rectangles, so what it holds now
    // is set aside and added again afterwards. Both counts are at most 64, the size of the array.
    DirtyRect later[64];
    const int m = s_up_nrects;
    std::memcpy(later, s_up_rects, sizeof(DirtyRect) * m);
    s_up_nrects = 0;
    for (int i = 0; i < n; ++i)
        s_up_rects[s_up_nrects++] = rects[i];
    // Queued since the loan: merged in without flushing (that would loan again).
    const int ready = s_ready;
    s_ready = 0;
    for (int i = 0; i < m; ++i)
        up_add(later[i].x0, later[i].y0, later[i].x1, later[i].y1);
    s_ready = ready;
}
}  // namespace

// Works in two recordings: the first copies the staged pixels into the mirror and the upload
// image, the second draws the upload image into the enlarged VRAM image. If staging memory or the
// first command buffer cannot be had, the rectangles go back into the queue.
void flush_cpu_upload(void)
{
    if (!s_up_nrects || !s_ready || !s_vram)
        return;
    // The queue is copied and emptied before the flushes below, so a nested call finds nothing to
    // do and rectangles queued meanwhile are kept apart from this batch.
    DirtyRect rects[64];
    const int n = s_up_nrects;
    std::memcpy(rects, s_up_rects, sizeof(DirtyRect) * n);
    s_up_nrects = 0;
    // Draws queued before the new data land first.
    flush_tex_batch_at(3712);
    flush_geometry();
    s_perf_cur.upload_blocks += 1;
    uint64_t total = 0;
    // Must add up the same padded sizes by which t advances in the fill loop, or the last
    // rectangle would run past the buffer: a 3 x 1 rectangle counts as 4 texels in both places.
    for (int i = 0; i < n; ++i)
        total += aligned_texels((uint32_t)((rects[i].x1 - rects[i].x0 + 1) * (rects[i].y1 - rects[i].y0 + 1)));
    VkBuffer b16, b32;
    VkDeviceMemory m16, m32;
    void *p16, *p32;
    if (!make_staging(total * 2, &b16, &m16, &p16)) {
        up_requeue(rects, n);
        return;
    }
    if (!make_staging(total * 4, &b32, &m32, &p32)) {
        defer_staging(b16, m16);
        up_requeue(rects, n);
        return;
    }
    VkBufferImageCopy c16[64]{}, c32[64]{};
    // One running texel offset serves both buffers, times 2 bytes for the 16-bit data and times 4
    // for RGBA.
    uint64_t t = 0;
    for (int i = 0; i < n; ++i) {
        const DirtyRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        uint16_t* d16 = (uint16_t*)p16 + t;
        uint8_t* d32 = (uint8_t*)p32 + t * 4;
        for (int y = 0; y < h; ++y) {
            const uint16_t* src = s_vram + (size_t)(r.y0 + y) * 1024 + r.x0;
            // Rows are packed without gaps, although they lie 1024 words apart in VRAM. The copy
            // regions leave bufferRowLength at 0, which Vulkan reads as tightly packed.
            std::memcpy(d16 + (size_t)y * w, src, (size_t)w * 2);
            for (int x = 0; x < w; ++x)
                rgb555_to_rgba8(src[x], d32 + ((size_t)y * w + x) * 4);
        }
        c16[i].bufferOffset = t * 2;
        c32[i].bufferOffset = t * 4;
        c16[i].imageSubresource = c32[i].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c16[i].imageOffset = c32[i].imageOffset = {r.x0, r.y0, 0};
        c16[i].imageExtent = c32[i].imageExtent = {(uint32_t)w, (uint32_t)h, 1};
        t += aligned_texels((uint32_t)(w * h));
    }
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        defer_staging(b16, m16);
        defer_staging(b32, m32);
        up_requeue(rects, n);
        return;
    }
    // Copies are not allowed inside a render pass, and img_to closes an open one only when the
    // layout really changes, hence the explicit call.
    vram_pass_close();
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, b16, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)n, c16);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, b32, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)n, c32);
    end_oneshot(cb);
    // The recorded copies still read these buffers when the GPU gets to them, so their release is
    // deferred instead of immediate.
    defer_staging(b16, m16);
    defer_staging(b32, m32);
    // Fetched between the two recordings because a full ring makes this call synchronise with the
    // GPU.
    VkDescriptorSet set = next_blit_set(s_up_view);
    cb = begin_oneshot();
    if (!cb)
        return;
    // Has to come before the pass is opened, since a layout change closes any open render pass.
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    vram_pass_open(cb);
    set_vp_full(cb);
    pass_bind_set(cb, s_pl_blit, set);
    for (int i = 0; i < n; ++i) {
        const DirtyRect& r = rects[i];
        set_scissor_px(cb, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
        s_perf_cur.blits += 1;
        BlitPush push{};
        push.shift = px_shift();
        push.maskset = 0;
        push.src_div = s_scale;
        // Converts inclusive corners to exclusive right and bottom edges: a single pixel at 5, 5
        // becomes 5, 5, 6, 6. The source stays at native size while the target is s_scale times
        // larger, which is why the scale is passed as src_div.
        push.rect[0] = r.x0;
        push.rect[1] = r.y0;
        push.rect[2] = r.x1 + 1;
        push.rect[3] = r.y1 + 1;
        draw_blit_passes(cb, &push);
    }
    end_oneshot(cb);
    // Keeps ensure_cpu from returning early at the next CPU read.
    s_gpu_dirty = 1;
}

// Brings the 16-bit mirror up to date from the enlarged VRAM image with a compute shader, over the
// dirty rectangle. Callers that need recent drawing included must flush it first, as ensure_cpu
// does.
void pack_flush(void)
{
    if (!s_ready || !s_pack_dirty.set)
        return;
    s_perf_cur.pack_flushes += 1;
    const DirtyRect r = s_pack_dirty;
    rect_clear(&s_pack_dirty);
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return;
    // A dispatch, like a copy, is not allowed inside a render pass.
    vram_pass_close();
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Storage writes need the GENERAL layout; the mirror goes back to shader-read below, where
    // textured draws expect it.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
    const int32_t push[3] = {s_scale, r.x0, r.y0};
    p_vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    // Rounds up to whole groups of 8 x 8 texels: a width of 9 takes 2 groups, the full 1024 x 512
    // takes 128 x 64. The shader is given the origin but not the size, so it may also repack a few
    // texels beyond the rectangle.
    p_vkCmdDispatch(cb, (uint32_t)(w + 7) / 8, (uint32_t)(h + 7) / 8, 1);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    end_oneshot(cb);
}

// Makes CPU VRAM match the GPU by reading back the whole mirror. It waits for the GPU, so it is
// costly; the dirty flag keeps repeated reads cheap.
void ensure_cpu(void)
{
    if (!s_ready || !s_gpu_dirty || !s_vram)
        return;
    // While 24-bit uploads are being skipped or netplay is active, nothing is read back: CPU VRAM
    // stays as it is and only the flag is cleared.
    if (!s_depth24_skip_up && (!s_netplay_active || !s_netplay_active())) {
        // The order matters. The readback overwrites all of CPU VRAM, so queued CPU changes must
        // reach the GPU first or they would be lost; pending draws follow, and then the whole
        // image is packed, because the copy is taken from the mirror and not from the enlarged
        // image.
        flush_cpu_upload();
        flush_tex_batch_at(3833);
        flush_geometry();
        rect_add(&s_pack_dirty, 0, 0, 1023, 511);
        pack_flush();
        VkBuffer buf;
        VkDeviceMemory mem;
        void* map;
        if (!make_staging(1024 * 512 * 2, &buf, &mem, &map))
            return;  // still dirty: the next read tries again
        VkCommandBuffer cb = begin_oneshot();
        if (!cb) {
            // No command refers to the buffer yet, so it can be released directly.
            staging_release(buf, mem);
            return;
        }
        vram_pass_close();
        VkBufferImageCopy c{};
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.imageExtent = {1024, 512, 1};
        img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        p_vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
        img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        end_oneshot(cb);
        // Taken before the synchronisation so that a submission lost during it shows up as a
        // changed count. The mapped memory holds the pixels only once the GPU has finished, so the
        // copy to s_vram has to wait for this check.
        const uint32_t failures = vk_submit_failures();
        vk_gpu_sync_internal();
        if (vk_submit_failures() != failures) {
            // The work was lost: the CPU copy stays authoritative and the
            // synchronisation has restaged the GPU image from it.
            staging_release(buf, mem);
            s_gpu_dirty = 0;
            return;
        }
        std::memcpy(s_vram, map, 1024 * 512 * 2);
        staging_release(buf, mem);
    }
    s_gpu_dirty = 0;
}

extern "C" void vk_renderer_set_netplay_query(int (*active)(void)) { s_netplay_active = active; }

// The 24-bit policy runs even without a working context, and before ensure_cpu, which consults
// s_depth24_skip_up.
extern "C" void vk_renderer_sync_cpu(void)
{
    depth24_upload_policy();
    if (s_ctx_ok)
        ensure_cpu();
}

// Treats CPU VRAM as the truth after a state load: nothing is read back, and the whole of it is
// uploaded over the GPU image. The geometry output is invalidated even when there is no context.
extern "C" void vk_renderer_restage_vram_after_savestate(void)
{
    vk_geometry_invalidate();
    if (!s_ctx_ok || !s_vram)
        return;
    // Whatever was queued is covered by the full-size rectangle added below.
    s_up_nrects = 0;
    depth24_clear_skipped_fb();
    s_depth24_skip_up = 0;
    up_add_transfer(0, 0, 1024, 512);
    flush_cpu_upload();
    // Skipping resumes only after the full upload, and only if the restored display mode is
    // 24-bit.
    if (gpu_display_is_depth24()) {
        s_depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
}

// Destroys users before what they use: the framebuffer before the views, the views before their
// images, and each image before its memory. Null handles are passed over, so it also works after a
// creation that stopped half way. The GPU must have finished with all of these objects.
void vk_images_destroy(void)
{
    if (!s_dev)
        return;
    if (s_samp)
        p_vkDestroySampler(s_dev, s_samp, nullptr);
    if (s_fbo)
        p_vkDestroyFramebuffer(s_dev, s_fbo, nullptr);
    if (s_rpass)
        p_vkDestroyRenderPass(s_dev, s_rpass, nullptr);
    for (VkImageView v : {s_vram_view, s_raw_view, s_ds_view, s_scratch_view, s_up_view})
        if (v)
            p_vkDestroyImageView(s_dev, v, nullptr);
    if (s_vbuf)
        p_vkDestroyBuffer(s_dev, s_vbuf, nullptr);
    if (s_vbuf_mem)
        p_vkFreeMemory(s_dev, s_vbuf_mem, nullptr);
    if (s_tbuf)
        p_vkDestroyBuffer(s_dev, s_tbuf, nullptr);
    if (s_tbuf_mem)
        p_vkFreeMemory(s_dev, s_tbuf_mem, nullptr);
    const VkImage imgs[5] = {s_vram_img, s_raw_img, s_ds_img, s_scratch_img, s_up_img};
    const VkDeviceMemory mems[5] = {s_vram_mem, s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem};
    for (int i = 0; i < 5; ++i) {
        if (imgs[i])
            p_vkDestroyImage(s_dev, imgs[i], nullptr);
        if (mems[i])
            p_vkFreeMemory(s_dev, mems[i], nullptr);
    }
    // Clearing the handles, the queue and the dirty state keeps a later creation from meeting
    // stale values.
    s_samp = VK_NULL_HANDLE;
    s_fbo = VK_NULL_HANDLE;
    s_rpass = VK_NULL_HANDLE;
    s_vram_view = s_raw_view = s_ds_view = s_scratch_view = s_up_view = VK_NULL_HANDLE;
    s_vram_img = s_raw_img = s_ds_img = s_scratch_img = s_up_img = VK_NULL_HANDLE;
    s_vram_mem = s_raw_mem = s_ds_mem = s_scratch_mem = s_up_mem = VK_NULL_HANDLE;
    s_up_nrects = 0;
    s_gpu_dirty = 0;
    rect_clear(&s_pack_dirty);
}

}  // namespace vkr
