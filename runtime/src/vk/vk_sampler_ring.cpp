// The sampler's ring images, slot presents and frame dumps.
//
// Each ring image has its own upload buffer, command buffer and fence, so
// consecutive samples share nothing; each of the six present frames has
// its own fence, acquire semaphore and dump image, so a dump copy never
// overwrites an image a frame in flight still reads. Every wait here is
// bounded: 50 ms for a ring image, 2 ms for a present frame or an acquire,
// 0.1 s per image when the ring is rebuilt, 1 s when a dump is written.
#include "vk/vk_sampler_ring.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_sdl.h"
#include "vk/vk_geometry.h"
#include "vk/vk_internal.h"
#include "vk/vk_present.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_sampler.h"
#include "vk/vk_sampler_thread.h"

namespace vkr {

namespace {

// Gives the sampler thread images to draw geometry into and shows them on the swapchain.
// ut_ring_install hands out two function tables, through which the rest is reached: ut_resources
// builds the ring, ut_img_alloc reserves an image, ut_geometry_render draws into the one
// ut_current_image names, and ut_present_slot draws a crop of it to an acquired swapchain image
// and queues the present for the present thread. While a dump is wanted, the present also records
// a copy for the host, and ut_after_service writes the files once the burst is full. Image indexes
// hold only until ut_destroy.
constexpr int kMaxRing = 24, kFrames = 6, kDumpW = 736, kDumpH = 512;
constexpr VkDeviceSize kDumpFrameBytes = (VkDeviceSize)kDumpW * kDumpH * 4;  // 1507328
constexpr uint64_t kMs = 1000000ull;
constexpr uint32_t kRingVerts = 98304;
// That is 100 bytes for one vertex of each sort together, so this value must follow a change of
// kRingVerts.
constexpr VkDeviceSize kRingVertBytes = 9830400;  // 98304 untextured and as many textured vertices

// submitted is 1 from a successful submission until a wait has seen the fence signal. busy is
// separate and only says that the index is reserved. The two sets in ds read the same view through
// different samplers, and UtCrop's linear picks between them.
struct UtImg {
    VkGeometryImage color;
    VkFramebuffer fb;
    VkBuffer vbuf;
    VkDeviceMemory vmem;
    void* map;
    VkCommandBuffer cb;
    VkFence fence;
    int submitted;
    VkDescriptorSet ds[2];
    int busy;
};

// What one present in flight owns. cb and acq may be used again only after fence has signalled, so
// ut_present_slot waits for it before it touches either.
struct UtFrame {
    VkCommandBuffer cb;
    VkSemaphore acq;
    VkFence fence;
    int submitted;
};

// The CSV row of one captured frame, kept until the burst is written. Times are ticks of the host
// performance counter; w and h are the size stored in the dump buffer, cx and cy the crop's corner
// before scaling.
struct UtDumpRec {
    uint64_t tau, target, d0, period, seq;
    int w, h, cx, cy;
};

UtImg s_ut_img[kMaxRing];
int s_ut_nimg;
VkGeometryImage s_ut_stencil;
UtFrame s_ut_fr[kFrames];
int s_ut_fr_i;
VkCommandPool s_ut_pool;
VkDescriptorPool s_ut_dpool;
// A scale of 0 means there is no complete ring. The failed flag is never cleared here, so one
// failed creation ends the sampler's ring for the process.
int s_ut_res_scale, s_ut_res_failed;
// Versions start at 1, so an output version of 0 means that nothing has been drawn yet.
uint64_t s_ut_next_version = 1, s_ut_out_version;

// Size of the current burst (0 when none runs), frames recorded so far, and the burst number used
// in file names. dump_free clears the first two only, so the next burst gets new names.
int s_ut_dump_n, s_ut_dump_k, s_ut_dump_burst;
VkImage s_ut_dimg[kFrames];
VkDeviceMemory s_ut_dimem[kFrames];
VkImageLayout s_ut_dlayout[kFrames];
VkBuffer s_ut_dbuf;
VkDeviceMemory s_ut_dmem;
void* s_ut_dmap;
UtDumpRec* s_ut_drec;

// Makes a buffer that stays mapped until free_buffer. A failure releases nothing here: the caller
// passes handles that start out null and later frees whatever was reached, through dump_free or
// ut_destroy.
int host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buf, VkDeviceMemory* mem, void** map)
{
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (p_vkCreateBuffer(s_dev, &bi, nullptr, buf) != VK_SUCCESS) {
        *buf = VK_NULL_HANDLE;
        return 0;
    }
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s_dev, *buf, &req);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    // Coherent memory is required because the mapped pointer is used without any flush or
    // invalidate call.
    ai.memoryTypeIndex =
        find_mem_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (ai.memoryTypeIndex == 0xFFFFFFFFu || p_vkAllocateMemory(s_dev, &ai, nullptr, mem) != VK_SUCCESS) {
        *mem = VK_NULL_HANDLE;
        return 0;
    }
    if (p_vkBindBufferMemory(s_dev, *buf, *mem, 0) != VK_SUCCESS ||
        p_vkMapMemory(s_dev, *mem, 0, VK_WHOLE_SIZE, 0, map) != VK_SUCCESS) {
        *map = nullptr;
        return 0;
    }
    return 1;
}

// Accepts a half-made buffer, since each handle is checked by itself. Setting them to null makes a
// second call do nothing.
void free_buffer(VkBuffer* buf, VkDeviceMemory* mem, void** map)
{
    if (*map)
        p_vkUnmapMemory(s_dev, *mem);
    if (*buf)
        p_vkDestroyBuffer(s_dev, *buf, nullptr);
    if (*mem)
        p_vkFreeMemory(s_dev, *mem, nullptr);
    *buf = VK_NULL_HANDLE;
    *mem = VK_NULL_HANDLE;
    *map = nullptr;
}

// 1 when the fence signalled within ns nanoseconds (or nothing was
// submitted).
int wait_fence(VkFence f, int* submitted, uint64_t ns)
{
    // A fence without a submission would never signal, so the flag is asked first. It is cleared
    // only on success; after a timeout the next call waits again.
    if (!*submitted)
        return 1;
    if (p_vkWaitForFences(s_dev, 1, &f, VK_TRUE, ns) != VK_SUCCESS)
        return 0;
    *submitted = 0;
    return 1;
}

constexpr VkPipelineStageFlags kReadStages = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
constexpr VkAccessFlags kReadAccess = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT;

// The GPU must be done with these objects. dump_finish and ut_quit wait for the frames first, and
// dump_alloc calls this before any copy was recorded. The zero count lets dump_record take the
// next request.
void dump_free(void)
{
    for (int i = 0; i < kFrames; ++i) {
        if (s_ut_dimg[i])
            p_vkDestroyImage(s_dev, s_ut_dimg[i], nullptr);
        if (s_ut_dimem[i])
            p_vkFreeMemory(s_dev, s_ut_dimem[i], nullptr);
        s_ut_dimg[i] = VK_NULL_HANDLE;
        s_ut_dimem[i] = VK_NULL_HANDLE;
        s_ut_dlayout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    free_buffer(&s_ut_dbuf, &s_ut_dmem, &s_ut_dmap);
    std::free(s_ut_drec);
    s_ut_drec = nullptr;
    s_ut_dump_n = s_ut_dump_k = 0;
}

// Reserves the whole burst up front: 480 frames take 480 * 1507328 = 723517440 bytes of
// host-visible memory. The request was already taken by then, so a failed allocation drops the
// burst instead of trying it again.
int dump_alloc(int n)
{
    int ok = host_buffer(kDumpFrameBytes * (VkDeviceSize)n, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &s_ut_dbuf, &s_ut_dmem,
                         &s_ut_dmap);
    for (int i = 0; ok && i < kFrames; ++i)
        ok = make_image(VK_FORMAT_R8G8B8A8_UNORM, kDumpW, kDumpH,
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                        &s_ut_dimg[i], &s_ut_dimem[i], nullptr);
    if (ok)
        ok = (s_ut_drec = (UtDumpRec*)std::calloc((size_t)n, sizeof(UtDumpRec))) != nullptr;
    if (!ok) {
        std::fprintf(stderr, "[ut-dump] allocation of %d frames failed\n", n);
        std::fflush(stderr);
        dump_free();
        return 0;
    }
    s_ut_dump_n = n;
    s_ut_dump_k = 0;
    return 1;
}

// Records the capture of one sample in two steps: a scaling blit from the ring image to this
// frame's dump image, then a copy to the next free place in the host buffer. Both commands are
// forbidden inside a render pass, so it has to be called before pp_begin.
void dump_record(VkCommandBuffer cb, const UtImg& m, const UtCrop& c, uint64_t tau, uint64_t target, uint64_t d0,
                 uint64_t period, uint64_t seq, int fr)
{
    if (!s_ut_dump_n) {
        const int n = ut_dump_take();
        if (n <= 0 || !dump_alloc(n))
            return;
    }
    // A full burst records nothing more until dump_finish has written and released it.
    if (s_ut_dump_k >= s_ut_dump_n)
        return;
    // Small crops are doubled: 320 x 240 is stored as 640 x 480. A crop of 640 x 240 keeps its
    // size, as twice its width would pass 736, and 1024 x 512 is squeezed to 736 x 512.
    const int ds = c.w <= 368 && c.h <= 256 ? 2 : 1;
    const int w = c.w * ds < kDumpW ? c.w * ds : kDumpW, h = c.h * ds < kDumpH ? c.h * ds : kDumpH;
    const int R = s_ut_res_scale;
    const VkImage d = s_ut_dimg[fr];
    img_barrier(cb, m.color.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The previous copy out of this frame's image finished with its fence.
    img_barrier(cb, d, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkImageBlit b{};
    b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Crops are in unscaled VRAM pixels. At scale 2 a crop at x 320 with width 320 reads columns
    // 640 up to 1280.
    b.srcOffsets[0] = {c.x * R, c.y * R, 0};
    b.srcOffsets[1] = {(c.x + c.w) * R, (c.y + c.h) * R, 1};
    b.dstOffsets[1] = {w, h, 1};
    p_vkCmdBlitImage(cb, m.color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b,
                     VK_FILTER_LINEAR);
    img_barrier(cb, m.color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    img_barrier(cb, d, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    s_ut_dlayout[fr] = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // Places have a fixed size even if the frame fills only part of one; frame 3 starts at byte
    // 4521984.
    const VkDeviceSize off = (VkDeviceSize)s_ut_dump_k * kDumpFrameBytes;
    VkBufferImageCopy bc{};
    bc.bufferOffset = off;
    // Rows are packed at w pixels with no padding, which dump_finish counts on when it indexes by
    // y * r.w + x.
    bc.bufferRowLength = (uint32_t)w;
    bc.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    bc.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    p_vkCmdCopyImageToBuffer(cb, d, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_ut_dbuf, 1, &bc);
    // The fence alone does not make the copied bytes visible to the CPU; this barrier to the host
    // stage does.
    VkBufferMemoryBarrier bb{};
    bb.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    bb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    bb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    bb.srcQueueFamilyIndex = bb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    bb.buffer = s_ut_dbuf;
    bb.offset = off;
    bb.size = kDumpFrameBytes;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &bb, 0,
                           nullptr);
    s_ut_drec[s_ut_dump_k++] = UtDumpRec{tau, target, d0, period, seq, w, h, c.x, c.y};
}

// Dump copies sit in the command buffers of the present frames, so these fences also tell when the
// copies are done.
void wait_frames(void)
{
    for (UtFrame& f : s_ut_fr)
        (void)wait_fence(f.fence, &f.submitted, 1000 * kMs);
}

// Does nothing until the burst is full, then writes it out on the calling thread and frees it. A
// file that cannot be opened is skipped and the others are still written; the printed count covers
// the images only.
void dump_finish(void)
{
    if (!s_ut_dump_n || s_ut_dump_k < s_ut_dump_n)
        return;
    const uint64_t t0 = host_sdl_performance_counter();
    wait_frames();
    const char* dir = ut_dump_dir();
    char path[600];
    std::snprintf(path, sizeof path, "%s/ut%02d.csv", dir, s_ut_dump_burst);
    FILE* csv = std::fopen(path, "we");
    if (csv)
        std::fputs("k,tau_ms,target_ms,d0_ms,period_ms,seq,alpha,w,h,crop_x,crop_y\n", csv);
    const double to_ms = 1000.0 / (double)host_sdl_performance_frequency();
    // Times in the CSV are relative to the first frame's tau. Both values become double before the
    // subtraction, so a d0 before that moment comes out negative instead of wrapping.
    const uint64_t base = s_ut_drec[0].tau;
    int written = 0;
    for (int k = 0; k < s_ut_dump_n; ++k) {
        unsigned char* row = (unsigned char*)std::malloc(kDumpW * 3);
        if (!row)
            break;
        const UtDumpRec& r = s_ut_drec[k];
        // The place of tau within the two periods after d0: one period later gives 0.5. A tau
        // before d0 gives 0, because the unsigned difference would wrap.
        const double alpha = r.tau > r.d0 ? (double)(r.tau - r.d0) / (2.0 * (double)r.period) : 0.0;
        if (csv)
            std::fprintf(csv, "%d,%.3f,%.3f,%.3f,%.3f,%llu,%.4f,%d,%d,%d,%d\n", k, ((double)r.tau - (double)base) * to_ms,
                         ((double)r.target - (double)base) * to_ms, ((double)r.d0 - (double)base) * to_ms,
                         (double)r.period * to_ms, (unsigned long long)r.seq, alpha, r.w, r.h, r.cx, r.cy);
        std::snprintf(path, sizeof path, "%s/ut%02d_%03d.ppm", dir, s_ut_dump_burst, k);
        if (FILE* f = std::fopen(path, "wbe")) {
            std::fprintf(f, "P6\n%d %d\n255\n", r.w, r.h);
            const unsigned char* px = (const unsigned char*)s_ut_dmap + (size_t)k * kDumpFrameBytes;
            for (int y = 0; y < r.h; ++y) {
                // A P6 file holds three bytes per pixel, so the fourth is dropped: a row of 640
                // pixels shrinks from 2560 to 1920 bytes.
                for (int x = 0; x < r.w; ++x)
                    std::memcpy(row + x * 3, px + ((size_t)y * r.w + x) * 4, 3);
                std::fwrite(row, 3, (size_t)r.w, f);
            }
            std::fclose(f);
            ++written;
        }
        std::free(row);
    }
    if (csv)
        std::fclose(csv);
    std::fprintf(stderr, "[ut-dump] burst %d: %d/%d frames written to %s in %.0f ms\n", s_ut_dump_burst, written,
                 s_ut_dump_n, dir, (double)(host_sdl_performance_counter() - t0) * to_ms);
    std::fflush(stderr);
    ++s_ut_dump_burst;
    dump_free();
}

// Builds everything for n images at scale S and returns 0 at the first failure, leaving the parts
// made so far to ut_destroy. n may be at most kMaxRing, the length of s_ut_img.
int ring_make(int n, int S)
{
    VkCommandPoolCreateInfo pc{};
    pc.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets one command buffer be reset on its own while others from the same pool are still in
    // flight.
    pc.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pc.queueFamilyIndex = s_qfam;
    if (p_vkCreateCommandPool(s_dev, &pc, nullptr, &s_ut_pool) != VK_SUCCESS) {
        s_ut_pool = VK_NULL_HANDLE;
        return 0;
    }
    // Two sets of one descriptor per image: a ring of 8 needs 16 of each.
    VkDescriptorPoolSize sz{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, (uint32_t)(2 * n)};
    VkDescriptorPoolCreateInfo dp{};
    dp.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    dp.maxSets = (uint32_t)(2 * n);
    dp.poolSizeCount = 1;
    dp.pPoolSizes = &sz;
    if (p_vkCreateDescriptorPool(s_dev, &dp, nullptr, &s_ut_dpool) != VK_SUCCESS) {
        s_ut_dpool = VK_NULL_HANDLE;
        return 0;
    }
    VkDescriptorSetLayout dsl;
    VkSampler samp[2];
    if (!pp_ring_objects(&dsl, &samp[0], &samp[1]))
        return 0;
    // The one stencil image is attached to every framebuffer of the ring.
    if (!create_geometry_image(&s_ut_stencil, s_ds_format, S,
                               VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                               VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
        return 0;
    for (int i = 0; i < n; ++i) {
        UtImg& m = s_ut_img[i];
        m = UtImg{};
        ++s_ut_nimg;  // counted first, so that a partial ring is released whole
        if (!create_geometry_image(&m.color, VK_FORMAT_R8G8B8A8_UNORM, S,
                                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                   VK_IMAGE_ASPECT_COLOR_BIT))
            return 0;
        const VkImageView views[2] = {m.color.view, s_ut_stencil.view};
        VkFramebufferCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fci.renderPass = s_rpass;
        fci.attachmentCount = 2;
        fci.pAttachments = views;
        // The whole VRAM area times the scale: 4096 x 2048 at scale 4.
        fci.width = 1024u * (uint32_t)S;
        fci.height = 512u * (uint32_t)S;
        fci.layers = 1;
        if (p_vkCreateFramebuffer(s_dev, &fci, nullptr, &m.fb) != VK_SUCCESS) {
            m.fb = VK_NULL_HANDLE;
            return 0;
        }
        if (!host_buffer(kRingVertBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &m.vbuf, &m.vmem, &m.map))
            return 0;
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = s_ut_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        if (p_vkAllocateCommandBuffers(s_dev, &ai, &m.cb) != VK_SUCCESS)
            return 0;
        // The fence starts unsignalled. submitted is 0 at that point, so the first wait_fence
        // passes without waiting on it.
        VkFenceCreateInfo fi{};
        fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        if (p_vkCreateFence(s_dev, &fi, nullptr, &m.fence) != VK_SUCCESS) {
            m.fence = VK_NULL_HANDLE;
            return 0;
        }
        for (int k = 0; k < 2; ++k) {
            VkDescriptorSetAllocateInfo da{};
            da.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
            da.descriptorPool = s_ut_dpool;
            da.descriptorSetCount = 1;
            da.pSetLayouts = &dsl;
            if (p_vkAllocateDescriptorSets(s_dev, &da, &m.ds[k]) != VK_SUCCESS)
                return 0;
            // The image has to be in this layout when the set is used, which is why dump_record
            // moves it back after its blit.
            VkDescriptorImageInfo ii{samp[k], m.color.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            VkWriteDescriptorSet w{};
            w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w.dstSet = m.ds[k];
            w.descriptorCount = 1;
            w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            w.pImageInfo = &ii;
            p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
        }
    }
    for (UtFrame& f : s_ut_fr) {
        f = UtFrame{};
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = s_ut_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkSemaphoreCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkFenceCreateInfo fi{};
        fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        if (p_vkAllocateCommandBuffers(s_dev, &ai, &f.cb) != VK_SUCCESS ||
            p_vkCreateSemaphore(s_dev, &si, nullptr, &f.acq) != VK_SUCCESS ||
            p_vkCreateFence(s_dev, &fi, nullptr, &f.fence) != VK_SUCCESS)
            return 0;
    }
    return 1;
}

// Returns 0 without a usable ring, 1 when the ring already fits the renderer's scale, and 2 when
// it was just built, with all images free and undrawn. n matters only when a ring is built.
int ut_resources(int n)
{
    if (s_ut_res_failed)
        return 0;
    const int S = ut_renderer_scale();
    if (s_ut_res_scale && s_ut_res_scale == S)
        return 1;
    // Fetched only to learn whether the ring can be built yet. A refusal at this point is not
    // remembered, so a later call tries again.
    VkDescriptorSetLayout dsl;
    VkSampler a, b;
    // The queue is shared under the present thread's queue lock only.
    if (!s_dev || S < 1 || !dp_running() || !pp_ring_objects(&dsl, &a, &b))
        return 0;
    // Images and framebuffers are sized by the scale, so a new scale replaces the whole ring.
    if (s_ut_res_scale) {
        for (int i = 0; i < s_ut_nimg; ++i)
            (void)wait_fence(s_ut_img[i].fence, &s_ut_img[i].submitted, 100 * kMs);
        for (UtFrame& f : s_ut_fr)
            (void)wait_fence(f.fence, &f.submitted, 100 * kMs);
        ut_destroy();
    }
    if (!ring_make(n, S)) {
        std::fprintf(stderr, "[ut] resource creation failed -> sampler disabled\n");
        std::fflush(stderr);
        ut_destroy();
        s_ut_res_failed = 1;
        return 0;
    }
    s_ut_res_scale = S;
    std::fprintf(stderr, "[ut] resources: ring %d images %dx%d (scale %d), %u vertices each\n", n, 1024 * S, 512 * S,
                 S, 98304u);
    std::fflush(stderr);
    return 2;
}

// Reserves the lowest free index, or returns -1 when all are taken. The GPU may still be working
// on an image that was freed; ut_geometry_render waits for its fence before drawing.
int ut_img_alloc(void)
{
    for (int i = 0; i < s_ut_nimg; ++i)
        if (!s_ut_img[i].busy) {
            s_ut_img[i].busy = 1;
            return i;
        }
    return -1;
}

// Ignores an index outside the ring, such as the -1 of a failed reservation.
void ut_img_free(int i)
{
    if (i >= 0 && i < s_ut_nimg)
        s_ut_img[i].busy = 0;
}

// Shows the crop c of ring image img at target. Returns 1 when the present was queued with the
// pass recorded, and 0 when nothing was queued or when a black frame went out because the
// swapchain image had no framebuffer.
int ut_present_slot(int img, const UtCrop& c, uint64_t tau, uint64_t target, uint64_t d0, uint64_t period,
                    uint64_t seq)
{
    if (img < 0 || img >= s_ut_nimg)
        return 0;
    // Swapchain, image list and present semaphores are used only under this lock, so every return
    // below has to release it.
    ut_sc_lock();
    int ok = 0;
    if (!s_swapchain || !s_pp_pipe || !s_pp_rp || !dp_running() || !s_dp_on) {
        ut_sc_unlock();
        return 0;
    }
    const int fi = s_ut_fr_i;
    UtFrame& f = s_ut_fr[fi];
    // Waited for before the acquire: giving up afterwards would leave an acquired image that is
    // never presented.
    if (!wait_fence(f.fence, &f.submitted, 2 * kMs)) {
        ut_note_frame_busy();
        ut_sc_unlock();
        return 0;
    }
    uint32_t idx = 0;
    // The acquire signals f.acq only, and the submission waits for that on the GPU. A suboptimal
    // result still delivers an image, so it is used.
    const VkResult ar = p_vkAcquireNextImageKHR(s_dev, s_swapchain, 2 * kMs, f.acq, VK_NULL_HANDLE, &idx);
    if (ar != VK_SUCCESS && ar != VK_SUBOPTIMAL_KHR) {
        ut_note_acquire_fail();
        ut_sc_unlock();
        return 0;
    }
    const VkImage sc = s_sc_images[idx];
    const VkFramebuffer fb = pp_framebuffer(idx);
    const UtImg& m = s_ut_img[img];
    p_vkResetCommandBuffer(f.cb, 0);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(f.cb, &bi);
    if (fb && ut_dump_on())
        dump_record(f.cb, m, c, tau, target, d0, period, seq, fi);
    if (fb) {
        int dst[4];
        const int an = c.force43 ? 4 : vk_display_aspect_num(), ad = c.force43 ? 3 : vk_display_aspect_den();
        letterbox((int)s_sc_extent.width, (int)s_sc_extent.height, an, ad, dst);
        if (pp_begin(f.cb, fb, dst[0], dst[1], dst[2], dst[3])) {
            // Texture coordinates are fractions of the VRAM area and so do not depend on the
            // scale: x 320 with width 320 gives 0.3125 to 0.625.
            const float rect[4] = {c.x / 1024.0f, c.y / 512.0f, (c.x + c.w) / 1024.0f, (c.y + c.h) / 512.0f};
            pp_bind_ring(f.cb, m.ds[c.linear ? 1 : 0], rect);
            p_vkCmdDraw(f.cb, 3, 1, 0, 0);
        }
        p_vkCmdEndRenderPass(f.cb);
        ok = 1;
    } else {
        // The old contents may be discarded, as the clear covers the whole image.
        img_barrier(f.cb, sc, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkClearColorValue black{};
        black.float32[3] = 1.0f;
        VkImageSubresourceRange r{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        p_vkCmdClearColorImage(f.cb, sc, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &r);
        ut_note_present_fail();
    }
    img_barrier(f.cb, sc, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
            VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    p_vkEndCommandBuffer(f.cb);
    p_vkResetFences(s_dev, 1, &f.fence);
    // Drawing first touches the image at colour output and the clear at transfer, so both stages
    // have to wait for the acquire.
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &f.acq;
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &f.cb;
    si.signalSemaphoreCount = 1;
    // Chosen by swapchain image, not by present frame: the present that waits on it can still be
    // outstanding when the frame's fence has signalled.
    si.pSignalSemaphores = &s_sem_present[idx];
    if (p_vkQueueSubmit(s_queue, 1, &si, f.fence) != VK_SUCCESS) {
        // The acquired image and its semaphore are lost with the
        // submission; the main thread's next failure rebuilds the swapchain.
        ut_sc_unlock();
        return 0;
    }
    f.submitted = 1;
    // Moves on only after a successful submission, so a refused attempt leaves the next call on
    // the same frame.
    s_ut_fr_i = (fi + 1) % kFrames;
    // Queued after the submission, because a present may only wait on a semaphore whose signal has
    // already been submitted.
    dp_enqueue(s_swapchain, s_sem_present[idx], idx, 3, target);
    ut_sc_unlock();
    return ok;
}

// Draws the triangles into the current ring image and returns 1 once the work is submitted,
// without waiting for it to finish. It refuses while the ring's scale differs from the renderer's,
// which lasts until ut_resources has rebuilt the ring.
int ut_geometry_render(const PsxPresentationTriangle* tri, uint32_t count, const PsxPresentationMaterial* mat,
                       uint32_t materials)
{
    const int i = ut_current_image();
    if (i < 0 || i >= s_ut_nimg || s_ut_res_scale != ut_renderer_scale())
        return 0;
    UtImg& m = s_ut_img[i];
    // The GPU may still be reading this image's vertices and commands from its last use, and both
    // are about to be replaced.
    if (!wait_fence(m.fence, &m.submitted, 50 * kMs))
        return 0;
    const VkGeomTarget t{&m.color, &s_ut_stencil, m.fb, m.vbuf, (unsigned char*)m.map, kRingVerts, 1, s_ut_res_scale};
    int any_check = 0;
    if (!geometry_validate(t, tri, count, mat, materials, &any_check))
        return 0;
    p_vkResetCommandBuffer(m.cb, 0);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(m.cb, &bi);
    geometry_record(m.cb, t, tri, count, mat, any_check);
    if (p_vkEndCommandBuffer(m.cb) != VK_SUCCESS || p_vkResetFences(s_dev, 1, &m.fence) != VK_SUCCESS)
        return 0;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &m.cb;
    if (p_vkQueueSubmit(s_queue, 1, &si, m.fence) != VK_SUCCESS)
        return 0;
    m.submitted = 1;
    // Changes only after a successful submission, so an unchanged version means there is no new
    // picture.
    s_ut_out_version = s_ut_next_version++;
    return 1;
}

uint64_t ut_output_version(void) { return s_ut_out_version; }

// Discards an unfinished burst without writing any of its files. The wait keeps the buffers alive
// while copies may still be running.
void ut_quit(void)
{
    if (s_ut_dump_n) {
        wait_frames();
        dump_free();
    }
}

void ut_after_service(void) { dump_finish(); }

const UtGpu kRing = {ut_resources, ut_img_alloc, ut_img_free, ut_present_slot, ut_after_service, ut_quit};

}  // namespace

const GeometryThreadHooks kGeometryHooks = {ut_is_sampler_thread, ut_geometry_render, ut_output_version};

void ut_ring_install(void)
{
    ut_set_gpu(&kRing);
    geometry_set_thread_hooks(&kGeometryHooks);
}

// Also takes a ring that ring_make left half built: it visits the images counted so far and checks
// the handles. The GPU must have finished with the ring. Command buffers and descriptor sets go
// with their pools, while the dump objects are left to dump_free.
void ut_destroy(void)
{
    if (!s_dev)
        return;
    for (int i = 0; i < s_ut_nimg; ++i) {
        UtImg& m = s_ut_img[i];
        if (m.fb)
            p_vkDestroyFramebuffer(s_dev, m.fb, nullptr);
        destroy_geometry_image(&m.color);
        free_buffer(&m.vbuf, &m.vmem, &m.map);
        if (m.fence)
            p_vkDestroyFence(s_dev, m.fence, nullptr);
        // This clears busy too, so indexes reserved earlier no longer stand for anything.
        m = UtImg{};
    }
    s_ut_nimg = 0;
    destroy_geometry_image(&s_ut_stencil);
    for (UtFrame& f : s_ut_fr) {
        if (f.acq)
            p_vkDestroySemaphore(s_dev, f.acq, nullptr);
        if (f.fence)
            p_vkDestroyFence(s_dev, f.fence, nullptr);
        f = UtFrame{};
    }
    if (s_ut_dpool)
        p_vkDestroyDescriptorPool(s_dev, s_ut_dpool, nullptr);
    if (s_ut_pool)
        p_vkDestroyCommandPool(s_dev, s_ut_pool, nullptr);
    s_ut_dpool = VK_NULL_HANDLE;
    s_ut_pool = VK_NULL_HANDLE;
    // Makes the next ut_resources build a new ring.
    s_ut_res_scale = 0;
    s_ut_fr_i = 0;
}

}  // namespace vkr
