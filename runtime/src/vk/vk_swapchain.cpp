// Swapchain, surface and the present-pass objects, and the present pass's
// draw of a source image into a swapchain image.
//
// The swapchain takes B8G8R8A8_UNORM with sRGB-nonlinear colour when the
// surface offers it (else its first format), the surface's extent (the
// window's drawable size when the surface leaves it open), one image more
// than the minimum (capped at 8 and at the surface's maximum) and mailbox
// or immediate presentation as asked, FIFO when the surface lacks it. One
// present semaphore per image is signalled by the submission that renders
// into that image. The present pass clears the image, may draw a source
// image letterboxed into it, and leaves it in TRANSFER_DST_OPTIMAL for the
// overlays; device-level objects are made once, swapchain-level ones follow
// the swapchain.
#include <initializer_list>

#include "vk/vk_internal.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_sampler.h"
#include "vk/vk_sampler_thread.h"
#include "vk/vk_renderer.h"

namespace vkr {

// Null means there is no swapchain. create_swapchain_locked sets it, and destroy_swapchain resets
// it together with the image count and the image handles.
VkSwapchainKHR s_swapchain;
VkFormat s_sc_format;
VkExtent2D s_sc_extent;
// Stays 0 until the image query has succeeded. pp_framebuffer_locked rejects indices at or above
// it, so nothing is built for an image that does not exist.
uint32_t s_sc_count;
// The fixed size of eight is a hard limit shared by the semaphore, view and framebuffer arrays.
// Creation fails when the driver returns more images than that.
VkImage s_sc_images[8];
VkSemaphore s_sem_present[8];
// Nonzero asks for mailbox, 0 for immediate. It is read when a swapchain is made, so a change has
// no effect on the one in use.
int s_present_mode_req = 1;
int s_surface_lost;
VkRenderPass s_pp_rp;
VkPipeline s_pp_pipe;
// Latched by pp_draw when the pass objects cannot be made, so later frames go straight to the
// blit. pp_destroy_all clears it.
int s_pp_failed;

namespace {
const uint32_t spv_present_vert[] = {
#include "present.vert.inc"
};
const uint32_t spv_present_frag[] = {
#include "present.frag.inc"

};

VkShaderModule s_pp_vs, s_pp_fs;
VkSampler s_pp_near, s_pp_lin;
VkDescriptorSetLayout s_pp_dsl;
VkDescriptorPool s_pp_pool;
// One set per frame parity (fr & 1), so that updating one frame's source image leaves the other
// frame's set alone.
VkDescriptorSet s_pp_ds[2];
// Made last in pp_init_device_objects, and therefore doubles as the sign that the device-level
// objects are complete.
VkPipelineLayout s_pp_pl;
VkImageView s_pp_views[8];
VkFramebuffer s_pp_fbs[8];

// All or nothing: when semaphore i fails, the i already made are destroyed and nulled, so a 0
// return leaves no handle behind.
int create_present_semaphores()
{
    if (s_sc_count == 0 || s_sc_count > 8)
        return 0;
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    for (uint32_t i = 0; i < s_sc_count; ++i)
        if (p_vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_present[i]) != VK_SUCCESS) {
            // The handle is undefined after a failed create. It is nulled so that
            // destroy_present_semaphores does not destroy garbage.
            s_sem_present[i] = VK_NULL_HANDLE;
            for (uint32_t j = 0; j < i; ++j) {
                p_vkDestroySemaphore(s_dev, s_sem_present[j], nullptr);
                s_sem_present[j] = VK_NULL_HANDLE;
            }
            return 0;
        }
    return 1;
}

// Walks all eight slots and not just s_sc_count, so it also works before the count is set. The GPU
// and queued presents must be done with the semaphores first.
void destroy_present_semaphores()
{
    for (auto& s : s_sem_present) {
        if (s)
            p_vkDestroySemaphore(s_dev, s, nullptr);
        s = VK_NULL_HANDLE;
    }
}

// Clamping to the edge keeps linear filtering at the picture's border from wrapping round to the
// opposite side. Returns null on failure, which the callers test.
VkSampler make_sampler(VkFilter filter)
{
    VkSamplerCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    si.magFilter = si.minFilter = filter;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkSampler s = VK_NULL_HANDLE;
    if (p_vkCreateSampler(s_dev, &si, nullptr, &s) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return s;
}
}  // namespace

VkPresentModeKHR choose_present_mode(void)
{
    const VkPresentModeKHR want = s_present_mode_req ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    uint32_t n = 8;
    VkPresentModeKHR modes[8];
    // Success codes are zero or positive. VK_INCOMPLETE, returned when the surface has more than
    // eight modes, is thus accepted and the first eight are searched. An error leaves n at 0 and
    // falls through to FIFO, which Vulkan requires each surface to support.
    if (p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &n, modes) < 0)
        n = 0;
    for (uint32_t i = 0; i < n && i < 8; ++i)
        if (modes[i] == want)
            return want;
    return VK_PRESENT_MODE_FIFO_KHR;
}

namespace {
int create_swapchain_locked(void);
}

// The sampler thread acquires and draws into swapchain images under the
// swapchain lock; making and destroying them here holds it too.
int create_swapchain(void)
{
    ut_sc_lock();
    const int ok = create_swapchain_locked();
    ut_sc_unlock();
    return ok;
}

namespace {
// The caller holds the swapchain lock. The failure paths call destroy_swapchain, which takes that
// lock again, so its holder must be able to re-enter it. Those paths also clear whatever was made
// up to that point, so a failed call leaves s_swapchain null.
int create_swapchain_locked(void)
{
    VkSurfaceCapabilitiesKHR caps{};
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
    uint32_t nf = 16;
    VkSurfaceFormatKHR fmts[16];
    if (p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nf, fmts) < 0 || nf == 0)
        return vk_die("vkCreateSwapchainKHR failed");
    // The first format is the fallback. The loop overrides it when the exact pair of format and
    // colour space is offered; both must match, since either alone would change how the shader's
    // output is shown.
    VkSurfaceFormatKHR pick = fmts[0];
    for (uint32_t i = 0; i < nf; ++i)
        if (fmts[i].format == VK_FORMAT_B8G8R8A8_UNORM && fmts[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            pick = fmts[i];
    s_sc_format = pick.format;
    s_sc_extent = caps.currentExtent;
    // A width of 0xFFFFFFFF is Vulkan's way of saying that the swapchain decides the size. The
    // drawable size is then used, raised to at least 1x1 because an extent of zero is invalid.
    if (caps.currentExtent.width == 0xFFFFFFFFu) {
        int w = 0, h = 0;
        host_sdl_vk_drawable_size(s_win, &w, &h);
        s_sc_extent = {(uint32_t)(w > 0 ? w : 1), (uint32_t)(h > 0 ? h : 1)};
    }
    // The minimum plus one; the present thread adds one more so that a
    // queued finished image does not hold up the next frame's acquire, the
    // sampler mode three for the samples it queues ahead.
    dp_read_env();
    // For example, a minimum of 2 with both modes on gives 2+1+1+3 = 7. A minimum of 4 gives 9,
    // which the next step cuts to 8. dp_read_env comes first so that dp_env_on answers from the
    // current setting.
    uint32_t count = caps.minImageCount + 1 + (dp_env_on() ? 1u : 0u) + (ut_read_env() ? 3u : 0u);
    if (count > 8)
        count = 8;
    // A maxImageCount of 0 means no upper limit, hence the test. This clamp comes last so that the
    // surface's limit wins: a wish for 7 with a maximum of 3 asks for 3.
    if (caps.maxImageCount && count > caps.maxImageCount)
        count = caps.maxImageCount;
    VkSwapchainCreateInfoKHR ci{};
    ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    ci.surface = s_surface;
    ci.minImageCount = count;
    ci.imageFormat = pick.format;
    ci.imageColorSpace = pick.colorSpace;
    ci.imageExtent = s_sc_extent;
    ci.imageArrayLayers = 1;
    // Colour attachment is for the present pass. Transfer destination is for the overlays and the
    // blit used when the pass is unavailable.
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = choose_present_mode();
    ci.clipped = VK_TRUE;
    if (p_vkCreateSwapchainKHR(s_dev, &ci, nullptr, &s_swapchain) != VK_SUCCESS) {
        s_swapchain = VK_NULL_HANDLE;
        return vk_die("vkCreateSwapchainKHR failed");
    }
    // minImageCount is a lower bound, so the driver may create more images than asked for. The
    // count is therefore queried and checked against the arrays before any handle is written.
    uint32_t n = 0;
    if (p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &n, nullptr) != VK_SUCCESS || n == 0 || n > 8) {
        destroy_swapchain();
        return vk_die("unsupported swapchain image count or image query failed");
    }
    // Here n goes in as the capacity and comes back as the number written. VK_INCOMPLETE counts as
    // failure too, because a partial list would leave images that can be acquired but have no
    // handle here.
    if (p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &n, s_sc_images) != VK_SUCCESS || n == 0 || n > 8) {
        destroy_swapchain();
        return vk_die("swapchain image query failed");
    }
    s_sc_count = n;
    if (!create_present_semaphores()) {
        destroy_swapchain();
        return vk_die("swapchain present semaphore creation failed");
    }
    return 1;
}
}  // namespace

// Teardown runs from users to the used: queued presents are drained, the device is idled if the
// sampler runs, then framebuffers, views and semaphores go, and the swapchain last. The caller
// must already have waited for its own submissions, because the idle wait here is conditional.
// Calling it without a swapchain is harmless.
void destroy_swapchain(void)
{
    if (!s_dev)
        return;
    ut_sc_lock();
    // Queued presents name this swapchain and its semaphores.
    dp_drain();
    // The sampler thread may have submitted into a swapchain image after
    // the caller's own wait and before the lock was taken.
    if (ut_running())
        p_vkDeviceWaitIdle(s_dev);
    // The views and framebuffers refer to images owned by the swapchain, so they have to be
    // destroyed before it.
    pp_release_swapchain();
    destroy_present_semaphores();
    if (s_swapchain)
        p_vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
    s_swapchain = VK_NULL_HANDLE;
    s_sc_count = 0;
    for (auto& i : s_sc_images)
        i = VK_NULL_HANDLE;
    ut_sc_unlock();
}

// Used after the window surface was lost. The order is fixed by Vulkan: the device is idled, the
// swapchain goes before its surface, and the new surface exists before the new swapchain. On a 0
// return s_surface_lost keeps its value, so the caller can tell that the rebuild is still due.
int recreate_surface(void)
{
    p_vkDeviceWaitIdle(s_dev);
    if (s_swapchain)
        destroy_swapchain();
    if (s_surface)
        p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    s_surface = VK_NULL_HANDLE;
    uint64_t surface = 0;
    if (host_sdl_vk_create_surface(s_win, (void*)s_instance, &surface) != 0)
        return 0;
    s_surface = (VkSurfaceKHR)surface;
    VkBool32 ok = VK_FALSE;
    // Present support belongs to a pair of queue family and surface, so the answer for the old
    // surface says nothing about the new one.
    if (p_vkGetPhysicalDeviceSurfaceSupportKHR(s_phys, s_qfam, s_surface, &ok) != VK_SUCCESS || !ok)
        return 0;
    if (!create_swapchain())
        return 0;
    s_surface_lost = 0;
    std::printf("tarnwheel: vulkan: window surface rebuilt\n");
    std::fflush(stdout);
    return 1;
}

// Can be called repeatedly. Each object is made only if its handle is still null, so a call after
// a partial failure resumes where the last one stopped instead of leaking what exists.
int pp_init_device_objects(void)
{
    if (s_pp_pl)
        return 1;
    if (!s_pp_vs)
        s_pp_vs = make_module(spv_present_vert, sizeof spv_present_vert);
    if (!s_pp_fs)
        s_pp_fs = make_module(spv_present_frag, sizeof spv_present_frag);
    if (!s_pp_vs || !s_pp_fs)
        return 0;
    if (!s_pp_near && !(s_pp_near = make_sampler(VK_FILTER_NEAREST)))
        return 0;
    if (!s_pp_lin && !(s_pp_lin = make_sampler(VK_FILTER_LINEAR)))
        return 0;
    if (!s_pp_dsl) {
        VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                       nullptr};
        VkDescriptorSetLayoutCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        ci.bindingCount = 1;
        ci.pBindings = &b;
        if (p_vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, &s_pp_dsl) != VK_SUCCESS) {
            s_pp_dsl = VK_NULL_HANDLE;
            return 0;
        }
    }
    if (!s_pp_pool) {
        // Sized exactly for the two sets of s_pp_ds with one image each. A third set would need
        // both numbers raised.
        VkDescriptorPoolSize sz{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
        VkDescriptorPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pi.maxSets = 2;
        pi.poolSizeCount = 1;
        pi.pPoolSizes = &sz;
        if (p_vkCreateDescriptorPool(s_dev, &pi, nullptr, &s_pp_pool) != VK_SUCCESS) {
            s_pp_pool = VK_NULL_HANDLE;
            return 0;
        }
    }
    for (auto& set : s_pp_ds) {
        if (set)
            continue;
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = s_pp_pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &s_pp_dsl;
        if (p_vkAllocateDescriptorSets(s_dev, &ai, &set) != VK_SUCCESS) {
            set = VK_NULL_HANDLE;
            return 0;
        }
    }
    // Sixteen bytes are the four floats of rect, pushed by pp_draw and pp_bind_ring. A change of
    // size here must be made in both of them and in the fragment shader.
    VkPushConstantRange pr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    VkPipelineLayoutCreateInfo li{};
    li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    li.setLayoutCount = 1;
    li.pSetLayouts = &s_pp_dsl;
    li.pushConstantRangeCount = 1;
    li.pPushConstantRanges = &pr;
    if (p_vkCreatePipelineLayout(s_dev, &li, nullptr, &s_pp_pl) != VK_SUCCESS) {
        s_pp_pl = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

// Builds what depends on the swapchain's format: the render pass, then the pipeline against it.
// The pipeline is made last and marks completion, and a render pass left from a failed attempt is
// reused. Needs pp_init_device_objects to have succeeded and a live swapchain.
int pp_init_swapchain_objects(void)
{
    if (s_pp_pipe)
        return 1;
    if (!s_pp_pl || !s_swapchain)
        return 0;
    if (!s_pp_rp) {
        VkAttachmentDescription a{};
        a.format = s_sc_format;
        a.samples = VK_SAMPLE_COUNT_1_BIT;
        a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Undefined lets the pass start from any layout, whether the image is new or was presented
        // before. The old contents may be discarded, which costs nothing since the pass clears.
        a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sub{};
        sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sub.colorAttachmentCount = 1;
        sub.pColorAttachments = &ref;
        VkSubpassDependency dep[2]{};
        // Makes the pass's layout transition wait for earlier work at the colour output stage, so
        // that it does not run before a semaphore waited on at that stage is signalled.
        dep[0].srcSubpass = VK_SUBPASS_EXTERNAL;
        dep[0].dstSubpass = 0;
        dep[0].srcStageMask = dep[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        // Makes the colour writes visible to the transfer commands that follow the pass. Without
        // it an overlay copy could race with the draw.
        dep[1].srcSubpass = 0;
        dep[1].dstSubpass = VK_SUBPASS_EXTERNAL;
        dep[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dep[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dep[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        VkRenderPassCreateInfo rp{};
        rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rp.attachmentCount = 1;
        rp.pAttachments = &a;
        rp.subpassCount = 1;
        rp.pSubpasses = &sub;
        rp.dependencyCount = 2;
        rp.pDependencies = dep;
        if (p_vkCreateRenderPass(s_dev, &rp, nullptr, &s_pp_rp) != VK_SUCCESS) {
            s_pp_rp = VK_NULL_HANDLE;
            return 0;
        }
    }
    VkPipelineShaderStageCreateInfo st[2]{};
    for (auto& s : st) {
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.pName = "main";
    }
    st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    st[0].module = s_pp_vs;
    st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    st[1].module = s_pp_fs;
    // No vertex buffers are bound: the draw passes three vertices and the vertex shader has to
    // derive positions from the vertex index.
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vp.viewportCount = vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState ba{};
    ba.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = 1;
    cb.pAttachments = &ba;
    // With viewport and scissor dynamic, one pipeline serves any letterbox rectangle; pp_begin
    // sets both before a draw.
    const VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dy{};
    dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dy.dynamicStateCount = 2;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    ci.stageCount = 2;
    ci.pStages = st;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dy;
    ci.layout = s_pp_pl;
    ci.renderPass = s_pp_rp;
    const uint64_t t = trace_pipeline_start();
    if (p_vkCreateGraphicsPipelines(s_dev, s_driver_pipeline_cache, 1, &ci, nullptr, &s_pp_pipe) != VK_SUCCESS) {
        s_pp_pipe = VK_NULL_HANDLE;
        return 0;
    }
    trace_pipeline_creation("present", t);
    return 1;
}

namespace {
VkFramebuffer pp_framebuffer_locked(uint32_t idx);
}

VkFramebuffer pp_framebuffer(uint32_t idx)
{
    ut_sc_lock();
    const VkFramebuffer fb = pp_framebuffer_locked(idx);
    ut_sc_unlock();
    return fb;
}

// Lends the layout and samplers so that other code can make descriptor sets fitting this pipeline
// layout. Ownership stays here. The outputs are written even when the result is 0, and may then be
// null.
int pp_ring_objects(VkDescriptorSetLayout* dsl, VkSampler* near, VkSampler* lin)
{
    *dsl = s_pp_dsl;
    *near = s_pp_near;
    *lin = s_pp_lin;
    return s_pp_dsl && s_pp_near && s_pp_lin && s_pp_pl;
}

// The same bindings as in pp_draw, but with the caller's own descriptor set, which must match the
// layout from pp_ring_objects. The pipeline must exist already. The caller issues the draw.
void pp_bind_ring(VkCommandBuffer cb, VkDescriptorSet ds, const float rect[4])
{
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &ds, 0, nullptr);
    p_vkCmdPushConstants(cb, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, rect);
}

namespace {
// Makes the view and framebuffer on an image's first use and returns the cached one afterwards. If
// the framebuffer fails, the view is kept and reused on the next attempt. Needs the render pass
// and the swapchain lock.
VkFramebuffer pp_framebuffer_locked(uint32_t idx)
{
    if (idx >= 8 || idx >= s_sc_count)
        return VK_NULL_HANDLE;
    if (s_pp_fbs[idx])
        return s_pp_fbs[idx];
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = s_sc_images[idx];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = s_sc_format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (!s_pp_views[idx] && p_vkCreateImageView(s_dev, &vi, nullptr, &s_pp_views[idx]) != VK_SUCCESS) {
        s_pp_views[idx] = VK_NULL_HANDLE;
        return VK_NULL_HANDLE;
    }
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fi.renderPass = s_pp_rp;
    fi.attachmentCount = 1;
    fi.pAttachments = &s_pp_views[idx];
    fi.width = s_sc_extent.width;
    fi.height = s_sc_extent.height;
    fi.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fi, nullptr, &s_pp_fbs[idx]) != VK_SUCCESS) {
        s_pp_fbs[idx] = VK_NULL_HANDLE;
        return VK_NULL_HANDLE;
    }
    return s_pp_fbs[idx];
}
}  // namespace

// Drops the swapchain-level half of the present pass and leaves samplers, layouts and sets alone,
// so a resize does not remake them. Nulling s_pp_pipe is what makes pp_init_swapchain_objects
// rebuild for the new format.
void pp_release_swapchain(void)
{
    if (!s_dev)
        return;
    for (int i = 0; i < 8; ++i) {
        if (s_pp_fbs[i])
            p_vkDestroyFramebuffer(s_dev, s_pp_fbs[i], nullptr);
        if (s_pp_views[i])
            p_vkDestroyImageView(s_dev, s_pp_views[i], nullptr);
        s_pp_fbs[i] = VK_NULL_HANDLE;
        s_pp_views[i] = VK_NULL_HANDLE;
    }
    if (s_pp_pipe)
        p_vkDestroyPipeline(s_dev, s_pp_pipe, nullptr);
    if (s_pp_rp)
        p_vkDestroyRenderPass(s_dev, s_pp_rp, nullptr);
    s_pp_pipe = VK_NULL_HANDLE;
    s_pp_rp = VK_NULL_HANDLE;
}

void pp_destroy_all(void)
{
    if (!s_dev)
        return;
    pp_release_swapchain();
    if (s_pp_pool)
        p_vkDestroyDescriptorPool(s_dev, s_pp_pool, nullptr);
    if (s_pp_pl)
        p_vkDestroyPipelineLayout(s_dev, s_pp_pl, nullptr);
    if (s_pp_dsl)
        p_vkDestroyDescriptorSetLayout(s_dev, s_pp_dsl, nullptr);
    for (VkShaderModule* m : {&s_pp_vs, &s_pp_fs}) {
        if (*m)
            p_vkDestroyShaderModule(s_dev, *m, nullptr);
        *m = VK_NULL_HANDLE;
    }
    for (VkSampler* s : {&s_pp_near, &s_pp_lin}) {
        if (*s)
            p_vkDestroySampler(s_dev, *s, nullptr);
        *s = VK_NULL_HANDLE;
    }
    s_pp_pool = VK_NULL_HANDLE;
    s_pp_pl = VK_NULL_HANDLE;
    s_pp_dsl = VK_NULL_HANDLE;
    // The sets were freed along with their pool, so nulling the handles is enough. Stale values
    // would make pp_init_device_objects skip the allocation.
    s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
    s_pp_failed = 0;
}

// The render pass is open after this call whatever it returns, so the caller must end it in both
// cases. The clear covers the whole image while drawing is confined to the rectangle: with x0 =
// 160 and x1 = 1760 on a 1920 wide image, the viewport is 1600 wide and 160 pixels stay black on
// each side.
int pp_begin(VkCommandBuffer cb, VkFramebuffer fb, int x0, int y0, int x1, int y1)
{
    VkClearValue clear{};
    clear.color.float32[3] = 1.0f;
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = s_pp_rp;
    rb.framebuffer = fb;
    rb.renderArea.extent = s_sc_extent;
    rb.clearValueCount = 1;
    rb.pClearValues = &clear;
    p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
    const int w0 = x1 - x0, h0 = y1 - y0;
    // An empty rectangle returns 0, meaning that the image is cleared but nothing may be drawn,
    // since a viewport needs a positive width.
    if (w0 <= 0 || h0 <= 0)
        return 0;
    VkViewport vp{(float)x0, (float)y0, (float)w0, (float)h0, 0.0f, 1.0f};
    VkRect2D sc{{x0, y0}, {(uint32_t)w0, (uint32_t)h0}};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
    p_vkCmdSetScissor(cb, 0, 1, &sc);
    return 1;
}

// Returns 0 when nothing was recorded and the caller must blit instead, and 1 once the pass was
// recorded, even if the rectangle was empty. Failure to make the pass objects is remembered in
// s_pp_failed, whereas a failed framebuffer is tried again on the next call.
int pp_draw(VkCommandBuffer cb, uint32_t idx, int fr, VkImageView src, int linear, const VkOffset3D dst[2],
            const float rect[4])
{
    if (s_pp_failed)
        return 0;
    ut_sc_lock();
    const int usable = pp_init_device_objects() && pp_init_swapchain_objects();
    ut_sc_unlock();
    if (!usable) {
        s_pp_failed = 1;
        std::printf("tarnwheel: vulkan: present pass unavailable, using blit\n");
        std::fflush(stdout);
        return 0;
    }
    VkFramebuffer fb = pp_framebuffer(idx);
    if (!fb)
        return 0;
    VkDescriptorImageInfo ii{};
    ii.sampler = linear ? s_pp_lin : s_pp_near;
    ii.imageView = src;
    ii.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    // The set is rewritten each time, so the GPU must have finished the previous frame of the same
    // parity before this point. The source image must be in the shader-read layout by the time the
    // draw runs.
    w.dstSet = s_pp_ds[fr & 1];
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
    if (pp_begin(cb, fb, dst[0].x, dst[0].y, dst[1].x, dst[1].y)) {
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
        p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[fr & 1], 0, nullptr);
        p_vkCmdPushConstants(cb, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, rect);
        p_vkCmdDraw(cb, 3, 1, 0, 0);
    }
    p_vkCmdEndRenderPass(cb);
    return 1;
}

extern "C" void vk_renderer_set_present_mode(int interval) { s_present_mode_req = interval; }

}  // namespace vkr
