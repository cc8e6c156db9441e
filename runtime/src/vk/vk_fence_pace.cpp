// Fence pacing: two resource sets, one recording, one parked with the
// previous frame's work on the GPU.
//
// At each present the work recorded so far is submitted with a fence; the
// parked set's fence (the frame before) and the previous present's fence
// are waited for, with a one-second bound; the parked set is then idle, so
// its pool is reset and its staging buffers given back, and the two sets
// swap. Host-written memory is thus never rewritten while the GPU reads
// it. Open batches move with the swap (their vertices are copied to the
// start of the other ring).
#include "vk/vk_fence_pace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"

namespace vkr {

namespace {

constexpr uint32_t kVertBytes = 24, kTexVertBytes = 76;
constexpr int kFresh = 256;

struct FpSet {
    VkBuffer vbuf, tbuf;
    VkDeviceMemory vmem, tmem;
    void *vmap, *tmap;
    VkCommandPool pool;
    VkDescriptorSet ring[64];
    VkBuffer pbuf[1024];
    VkDeviceMemory pmem[1024];
    int pn;
    VkCommandBuffer fresh[kFresh];
    int fresh_n;
    VkFence fence;
    int submitted;
};

FpSet s_fp_parked;
VkFence s_fp_cur_fence;
VkDescriptorPool s_fp_dpool;
int s_fp_state;
int s_fp_said;
uint64_t s_fp_presents, s_fp_waits_over_1ms;

void say(const char* line)
{
    if (s_fp_said)
        return;
    s_fp_said = 1;
    std::fputs(line, stderr);
    std::fflush(stderr);
}

int make_fence(VkFence* f)
{
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (p_vkCreateFence(s_dev, &fi, nullptr, f) != VK_SUCCESS) {
        *f = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

int fp_create(void)
{
    FpSet& p = s_fp_parked;
    p = FpSet{};
    VkCommandPoolCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    ci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    ci.queueFamilyIndex = s_qfam;
    if (p_vkCreateCommandPool(s_dev, &ci, nullptr, &p.pool) != VK_SUCCESS) {
        p.pool = VK_NULL_HANDLE;
        return 0;
    }
    if (!create_buffer_mapped((VkDeviceSize)kVertCap * kVertBytes, &p.vbuf, &p.vmem, &p.vmap) ||
        !create_buffer_mapped((VkDeviceSize)kTexVertCap * kTexVertBytes, &p.tbuf, &p.tmem, &p.tmap))
        return 0;
    VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 64};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 64;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &ps;
    if (p_vkCreateDescriptorPool(s_dev, &pi, nullptr, &s_fp_dpool) != VK_SUCCESS) {
        s_fp_dpool = VK_NULL_HANDLE;
        return 0;
    }
    VkDescriptorSetLayout layouts[64];
    for (auto& l : layouts)
        l = s_dsl_blit;
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = s_fp_dpool;
    ai.descriptorSetCount = 64;
    ai.pSetLayouts = layouts;
    if (p_vkAllocateDescriptorSets(s_dev, &ai, p.ring) != VK_SUCCESS)
        return 0;
    return make_fence(&p.fence) && make_fence(&s_fp_cur_fence);
}

void unmap_free(VkBuffer* b, VkDeviceMemory* m, void** map)
{
    if (*map && *m)
        p_vkUnmapMemory(s_dev, *m);
    if (*b)
        p_vkDestroyBuffer(s_dev, *b, nullptr);
    if (*m)
        p_vkFreeMemory(s_dev, *m, nullptr);
    *b = VK_NULL_HANDLE;
    *m = VK_NULL_HANDLE;
    *map = nullptr;
}

}  // namespace

void fp_destroy(void)
{
    if (!s_dev)
        return;
    FpSet& p = s_fp_parked;
    for (int i = 0; i < p.pn; ++i)
        staging_release(p.pbuf[i], p.pmem[i]);
    unmap_free(&p.vbuf, &p.vmem, &p.vmap);
    unmap_free(&p.tbuf, &p.tmem, &p.tmap);
    if (p.pool) {
        work_pool_forget(p.pool);
        p_vkDestroyCommandPool(s_dev, p.pool, nullptr);
    }
    if (s_fp_dpool)
        p_vkDestroyDescriptorPool(s_dev, s_fp_dpool, nullptr);
    if (p.fence)
        p_vkDestroyFence(s_dev, p.fence, nullptr);
    if (s_fp_cur_fence)
        p_vkDestroyFence(s_dev, s_fp_cur_fence, nullptr);
    p = FpSet{};
    s_fp_dpool = VK_NULL_HANDLE;
    s_fp_cur_fence = VK_NULL_HANDLE;
    s_fp_state = 0;
}

int fp_active(void)
{
    if (s_fp_state)
        return s_fp_state > 0;
    const char* v = std::getenv("PSX_X_VK_FENCE_PACE");
    if (v && *v && std::strcmp(v, "0") != 0) {
        p_vkDeviceWaitIdle(s_dev);
        if (fp_create()) {
            say("[x] PSX_X_VK_FENCE_PACE=ON (per-frame fences, 1 frame in flight)\n");
            s_fp_state = 1;
            return 1;
        }
        fp_destroy();
        say("[x] PSX_X_VK_FENCE_PACE=OFF (could not create the second resource set)\n");
    } else {
        say("[x] PSX_X_VK_FENCE_PACE=OFF (per-present vkQueueWaitIdle)\n");
    }
    s_fp_state = -1;
    return 0;
}

int fp_present_sync(void)
{
    if (!fp_active()) {
        vk_gpu_sync_internal();
        // The idle wait covers the last present only when work was pending.
        return present_wait_previous();
    }
    ++s_fp_presents;
    p_vkResetFences(s_dev, 1, &s_fp_cur_fence);
    int ok;
    if (s_work_cb) {
        ok = submit_work(s_fp_cur_fence);
    } else {
        ok = p_vkQueueSubmit(s_queue, 0, nullptr, s_fp_cur_fence) == VK_SUCCESS;
    }
    if (!ok) {
        // Nothing will signal the fence: fall back to a full wait this time.
        vk_gpu_sync_internal();
        return 1;
    }
    s_work_pending = 1;
    FpSet& p = s_fp_parked;
    const uint64_t t = host_sdl_performance_counter();
    int answered = 1;
    if (p.submitted) {
        const VkResult r = p_vkWaitForFences(s_dev, 1, &p.fence, VK_TRUE, 1000000000ull);
        if (r != VK_SUCCESS) {
            present_report_hung(r == VK_TIMEOUT ? "previous frame's work" : "previous frame's work (device lost)");
            answered = 0;
        }
    }
    if (answered)
        answered = present_wait_previous();
    const uint32_t us = perf_elapsed_us(t);
    s_perf_cur.wait_us += us;
    g_diag_vk_wait_us_total.fetch_add(us, std::memory_order_relaxed);
    if (us > 1000)
        ++s_fp_waits_over_1ms;
    if (!answered)
        return 0;
    // The parked set is idle now.
    work_pool_reset(p.pool);
    if (p.fresh_n)
        p_vkFreeCommandBuffers(s_dev, p.pool, (uint32_t)p.fresh_n, p.fresh);
    p.fresh_n = 0;
    for (int i = 0; i < p.pn; ++i)
        staging_release(p.pbuf[i], p.pmem[i]);
    p.pn = 0;
    // Open batches continue at the start of the other rings.
    if (s_vcount && p.vmap)
        std::memcpy(p.vmap, (char*)s_vmap + (size_t)s_vbase * kVertBytes, (size_t)s_vcount * kVertBytes);
    if (s_tcount && p.tmap)
        std::memcpy(p.tmap, (char*)s_tmap + (size_t)s_tbase * kTexVertBytes, (size_t)s_tcount * kTexVertBytes);
    std::swap(s_vbuf, p.vbuf);
    std::swap(s_vbuf_mem, p.vmem);
    std::swap(s_vmap, p.vmap);
    std::swap(s_tbuf, p.tbuf);
    std::swap(s_tbuf_mem, p.tmem);
    std::swap(s_tmap, p.tmap);
    p.fresh_n = work_fresh_take(p.fresh, kFresh);
    std::swap(s_work_pool, p.pool);
    for (int i = 0; i < 64; ++i)
        std::swap(s_ds_blit_ring[i], p.ring[i]);
    p.pn = staging_pending_take(p.pbuf, p.pmem, 1024);
    std::swap(s_fp_cur_fence, p.fence);
    p.submitted = 1;
    s_vbase = s_tbase = 0;
    s_ds_blit_idx = 0;
    return 1;
}

}  // namespace vkr
