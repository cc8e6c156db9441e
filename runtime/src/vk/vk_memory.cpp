// Device memory, staging and submission.
//
// Almost all GPU work (uploads, packs, blits, copies) is recorded into one
// open work command buffer; it is submitted only when a full
// synchronisation is needed, which then waits for the whole queue. The
// synchronisation gives back every deferred staging buffer, resets the
// blit descriptor ring and compacts the two vertex rings. Staging buffers
// come from a best-fit cache of 16 mapped host-visible buffers, so steady
// frames allocate no device memory; every new allocation is counted in the
// frame's performance record.
//
// A failed submission loses what was recorded into it. It is counted, said
// once on stdout, and the next synchronisation restages the whole GPU
// image from the CPU copy of VRAM, so the frame after it is whole again.
#include <cstdlib>
#include <cstring>

#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"

namespace vkr {

// The two vertex rings and their CPU mappings. In each, the vertices to be kept start at element
// base and number count, so they begin base times the stride into the map; vk_gpu_sync_internal
// slides them back to the start.
VkBuffer s_vbuf, s_tbuf;
VkDeviceMemory s_vbuf_mem, s_tbuf_mem;
void *s_vmap, *s_tmap;
uint32_t s_vbase, s_vcount, s_tbase, s_tcount;
// The open work buffer, or null when nothing is being recorded. begin_oneshot opens it on demand,
// and submit_work clears it whether or not the submission went through.
VkCommandBuffer s_work_cb;
// Outlives s_work_cb: a flush clears the handle, but this stays set until vk_gpu_sync_internal has
// waited for the queue.
int s_work_pending;
int s_ds_blit_idx;
int s_pending_n;

extern "C" {
std::atomic<uint64_t> g_diag_vk_wait_us_total{0};
std::atomic<uint64_t> g_diag_vk_tex_flushes_total{0};
}

namespace {
struct StagingCacheEntry {
    VkBuffer buf;
    VkDeviceMemory mem;
    VkDeviceSize size;
    void* map;
    int busy;
};
StagingCacheEntry s_staging_cache[16];
VkBuffer s_pending_buf[1024];
VkDeviceMemory s_pending_mem[1024];

struct CbReuse {
    VkCommandPool pool;
    VkCommandBuffer* cb;
    // cb[0..used) were handed out since the pool's last reset, cb[used..n) can be recorded again,
    // and cap is the array's room.
    int n, cap, used;
};
CbReuse s_cbr[4];
int s_cbr_state;
// Work buffers allocated from s_work_pool since its last reset (freed by
// the reset when reuse is off).
VkCommandBuffer* s_fresh_cb;
int s_fresh_n, s_fresh_cap;

uint32_t s_submit_failures;
int s_submit_failure_said;
int s_restage_due;

constexpr uint32_t kVertBytes = 24, kTexVertBytes = 76;

// The images' layouts as of the last submission that went through: a lost
// submission's transitions never ran, so the tracking goes back to these.
VkImageLayout s_done_vram, s_done_raw, s_done_up, s_done_scratch;

void layouts_done()
{
    s_done_vram = s_vram_layout, s_done_raw = s_raw_layout;
    s_done_up = s_up_layout, s_done_scratch = s_scratch_layout;
}

void layouts_lost()
{
    s_vram_layout = s_done_vram, s_raw_layout = s_done_raw;
    s_up_layout = s_done_up, s_scratch_layout = s_done_scratch;
}

// Finds the pool's record or claims an unused one. Null, when all four belong to other pools,
// sends begin_oneshot down the fresh-buffer path.
CbReuse* cbr_for(VkCommandPool pool)
{
    for (auto& r : s_cbr)
        if (r.pool == pool)
            return &r;
    for (auto& r : s_cbr)
        if (!r.pool) {
            r.pool = pool;
            return &r;
        }
    return nullptr;
}

void note_fresh(VkCommandBuffer cb)
{
    if (s_fresh_n == s_fresh_cap) {
        const int cap = s_fresh_cap ? s_fresh_cap * 2 : 8;
        // Room goes 8, 16, 32 and so on. The result is checked before it is stored, so a failed
        // realloc leaves the old array valid.
        auto* grown = (VkCommandBuffer*)std::realloc(s_fresh_cb, sizeof(VkCommandBuffer) * cap);
        if (!grown)
            return;  // the pool reset still releases it
        s_fresh_cb = grown;
        s_fresh_cap = cap;
    }
    s_fresh_cb[s_fresh_n++] = cb;
}

void compact(void* map, uint32_t* base, uint32_t count, uint32_t stride)
{
    // memmove because the ranges can overlap: base 10, count 100 and stride 24 moves 2400 bytes
    // down by 240. With nothing live, setting base to 0 is enough. The GPU must be done reading
    // the ring, so the synchronisation calls this after its wait.
    if (map && count && *base)
        std::memmove(map, (char*)map + (size_t)*base * stride, (size_t)count * stride);
    *base = 0;
}
}  // namespace

uint32_t find_mem_type(uint32_t type_bits, VkMemoryPropertyFlags want)
{
    // The lowest index wins among types whose bit is set and which have all the wanted flags;
    // extra flags do no harm. With type_bits 0b1010 just types 1 and 3 are considered. The
    // all-ones result means none, and callers test for it before allocating.
    for (uint32_t i = 0; i < s_memprops.memoryTypeCount; ++i)
        if ((type_bits & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & want) == want)
            return i;
    return 0xFFFFFFFFu;
}

int create_buffer_mapped(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, void** map)
{
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (p_vkCreateBuffer(s_dev, &bi, nullptr, buf) != VK_SUCCESS) {
        *buf = VK_NULL_HANDLE;
        return vk_die("vertex buffer failed");
    }
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s_dev, *buf, &req);
    const uint32_t type =
        find_mem_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    if (type == 0xFFFFFFFFu || p_vkAllocateMemory(s_dev, &ai, nullptr, mem) != VK_SUCCESS) {
        *mem = VK_NULL_HANDLE;
        return vk_die("vertex buffer memory failed");
    }
    if (p_vkBindBufferMemory(s_dev, *buf, *mem, 0) != VK_SUCCESS)
        return 0;
    if (p_vkMapMemory(s_dev, *mem, 0, VK_WHOLE_SIZE, 0, map) != VK_SUCCESS) {
        *map = nullptr;
        return 0;
    }
    return 1;
}

int make_staging(VkDeviceSize bytes, VkBuffer* buf, VkDeviceMemory* mem, void** map)
{
    // The smallest idle entry that fits wins: with free buffers of 64 KB, 256 KB and 1 MB, a 100
    // KB request takes the 256 KB one. It still holds whatever bytes its last user left.
    int pick = -1;
    for (int i = 0; i < 16; ++i) {
        const auto& e = s_staging_cache[i];
        if (e.buf && !e.busy && e.size >= bytes && (pick < 0 || e.size < s_staging_cache[pick].size))
            pick = i;
    }
    if (pick >= 0) {
        auto& e = s_staging_cache[pick];
        e.busy = 1;
        *buf = e.buf;
        *mem = e.mem;
        *map = e.map;
        return 1;
    }
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = bytes;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer b = VK_NULL_HANDLE;
    // The out parameters are written on success alone, so a failure leaves the caller's handles as
    // they were.
    if (p_vkCreateBuffer(s_dev, &bi, nullptr, &b) != VK_SUCCESS)
        return 0;
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s_dev, b, &req);
    const uint32_t type =
        find_mem_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    VkDeviceMemory m = VK_NULL_HANDLE;
    if (type == 0xFFFFFFFFu || p_vkAllocateMemory(s_dev, &ai, nullptr, &m) != VK_SUCCESS) {
        p_vkDestroyBuffer(s_dev, b, nullptr);
        return 0;
    }
    void* p = nullptr;
    if (p_vkBindBufferMemory(s_dev, b, m, 0) != VK_SUCCESS || p_vkMapMemory(s_dev, m, 0, bytes, 0, &p) != VK_SUCCESS) {
        p_vkDestroyBuffer(s_dev, b, nullptr);
        p_vkFreeMemory(s_dev, m, nullptr);
        return 0;
    }
    // A new buffer enters the first empty slot already marked busy. If all 16 are taken it is
    // handed out uncached, and staging_release later destroys it instead of keeping it.
    for (auto& e : s_staging_cache)
        if (!e.buf) {
            e = StagingCacheEntry{b, m, bytes, p, 1};
            break;
        }
    s_perf_cur.allocs += 1;
    s_perf_cur.alloc_kb += (uint32_t)(bytes / 1024);
    *buf = b;
    *mem = m;
    *map = p;
    return 1;
}

void staging_release(VkBuffer buf, VkDeviceMemory mem)
{
    // A cached buffer stays mapped and the very next make_staging may hand it out, so the GPU must
    // have finished with it. The test on e.buf keeps a null handle from matching an empty slot.
    for (auto& e : s_staging_cache)
        if (e.buf && e.buf == buf && e.mem == mem) {
            e.busy = 0;
            return;
        }
    if (mem)
        p_vkUnmapMemory(s_dev, mem);
    if (buf)
        p_vkDestroyBuffer(s_dev, buf, nullptr);
    if (mem)
        p_vkFreeMemory(s_dev, mem, nullptr);
}

void free_staging(VkBuffer buf, VkDeviceMemory mem) { staging_release(buf, mem); }

void defer_staging(VkBuffer buf, VkDeviceMemory mem)
{
    // A full list is emptied by a synchronisation first. The buffer at hand is added after it and
    // so waits for the next one.
    if (s_pending_n >= 1024)
        vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buf;
    s_pending_mem[s_pending_n] = mem;
    ++s_pending_n;
}

// Unlike staging_release, this gives the memory back to the driver even for a cached buffer, and
// empties the slot for a later allocation. The GPU must no longer be using it.
void staging_destroy(VkBuffer buf, VkDeviceMemory mem)
{
    for (auto& e : s_staging_cache)
        if (e.buf && e.buf == buf && e.mem == mem) {
            if (e.map)
                p_vkUnmapMemory(s_dev, e.mem);
            p_vkDestroyBuffer(s_dev, e.buf, nullptr);
            p_vkFreeMemory(s_dev, e.mem, nullptr);
            e = StagingCacheEntry{};
            return;
        }
    if (mem)
        p_vkUnmapMemory(s_dev, mem);
    if (buf)
        p_vkDestroyBuffer(s_dev, buf, nullptr);
    if (mem)
        p_vkFreeMemory(s_dev, mem, nullptr);
}

void staging_destroy_all(void)
{
    for (auto& e : s_staging_cache)
        if (e.buf)
            staging_destroy(e.buf, e.mem);
}

int cbr_on(void)
{
    // Read once: 0 is unread, 1 on, -1 off. Unset, empty and exactly "0" mean off; anything else,
    // even "00", means on.
    if (s_cbr_state == 0) {
        const char* v = std::getenv("PSX_X_VK_CB_REUSE");
        s_cbr_state = v && *v && std::strcmp(v, "0") != 0 ? 1 : -1;
        std::fprintf(stderr, "[x] PSX_X_VK_CB_REUSE=%s\n",
                     s_cbr_state == 1 ? "ON (work command buffers reused, pool memory kept)"
                                      : "OFF (fresh work command buffer per sync, pool memory released)");
        std::fflush(stderr);
    }
    return s_cbr_state == 1;
}

VkCommandBuffer begin_oneshot(void)
{
    // Counts requests, not buffers: callers between two submissions share the one open buffer.
    s_perf_cur.oneshots += 1;
    if (s_work_cb)
        return s_work_cb;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    CbReuse* rec = cbr_on() ? cbr_for(s_work_pool) : nullptr;
    // The last pool reset put the entries past used back into the initial state, so they can be
    // begun again without an allocation.
    if (rec && rec->used < rec->n) {
        cb = rec->cb[rec->used++];
    } else {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = s_work_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        if (!s_work_pool || p_vkAllocateCommandBuffers(s_dev, &ai, &cb) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        if (rec) {
            if (rec->n == rec->cap) {
                const int cap = rec->cap ? rec->cap * 2 : 8;
                if (auto* grown = (VkCommandBuffer*)std::realloc(rec->cb, sizeof(VkCommandBuffer) * cap)) {
                    rec->cb = grown;
                    rec->cap = cap;
                }
            }
            if (rec->n < rec->cap) {
                rec->cb[rec->n++] = cb;
                // The new buffer is itself handed out now, so nothing is left to reuse until
                // work_pool_reset sets used back to 0.
                rec->used = rec->n;
            } else {
                note_fresh(cb);
            }
        } else {
            note_fresh(cb);
        }
    }
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(cb, &bi);
    s_work_cb = cb;
    return cb;
}

void end_oneshot(VkCommandBuffer cb)
{
    if (cb)
        s_work_pending = 1;
}

// Returns 1 if the work reached the queue; 0 covers both nothing open and a failure. On 0 the
// fence was not submitted, so this call will not get it signalled and the caller must not wait on
// it.
int submit_work(VkFence fence)
{
    if (!s_work_cb)
        return 0;
    // Vulkan does not allow a command buffer to end inside a render pass, so this comes before the
    // end call.
    vram_pass_close();
    VkResult r = p_vkEndCommandBuffer(s_work_cb);
    if (r == VK_SUCCESS) {
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &s_work_cb;
        r = p_vkQueueSubmit(s_queue, 1, &si, fence);
    }
    s_perf_cur.submits += 1;
    s_work_cb = VK_NULL_HANDLE;
    if (r == VK_SUCCESS)
        layouts_done();
    else
        layouts_lost();
    if (r != VK_SUCCESS) {
        ++s_submit_failures;
        if (!s_submit_failure_said) {
            s_submit_failure_said = 1;
            std::printf("tarnwheel: vulkan: work submission failed (VkResult %d); restaging VRAM from the CPU copy\n",
                        (int)r);
            std::fflush(stdout);
        }
        // Queued uploads went with the lost buffer; the full restage
        // covers them.
        up_clear();
        s_restage_due = 1;
        return 0;
    }
    return 1;
}

int flush_work(void) { return submit_work(VK_NULL_HANDLE); }

void work_pool_reset(VkCommandPool pool)
{
    if (!pool)
        return;
    // With reuse on, the buffers and the pool's memory are kept and just their contents dropped.
    // Otherwise the pool's memory is released and the buffers listed as fresh are freed. Either
    // way, none of the pool's buffers may still be executing.
    CbReuse* rec = cbr_on() ? cbr_for(pool) : nullptr;
    if (rec) {
        p_vkResetCommandPool(s_dev, pool, 0);
        rec->used = 0;
        return;
    }
    p_vkResetCommandPool(s_dev, pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
    if (pool == s_work_pool && s_fresh_n) {
        p_vkFreeCommandBuffers(s_dev, pool, (uint32_t)s_fresh_n, s_fresh_cb);
        s_fresh_n = 0;
    }
}

// Hands the fresh buffers to the caller; the emptied list keeps work_pool_reset from freeing them
// as well.
int work_fresh_take(VkCommandBuffer* out, int cap)
{
    const int n = s_fresh_n < cap ? s_fresh_n : cap;
    for (int i = 0; i < n; ++i)
        out[i] = s_fresh_cb[i];
    // Beyond cap the buffers stay with the pool and go with its destruction.
    s_fresh_n = 0;
    return n;
}

// Moves the deferred staging buffers to the caller, who must release them once the GPU is done:
// the next synchronisation no longer sees them.
int staging_pending_take(VkBuffer* buf, VkDeviceMemory* mem, int cap)
{
    const int n = s_pending_n < cap ? s_pending_n : cap;
    for (int i = 0; i < n; ++i) {
        buf[i] = s_pending_buf[i];
        mem[i] = s_pending_mem[i];
    }
    s_pending_n = 0;
    return n;
}

void work_pool_forget(VkCommandPool pool)
{
    // Drops the bookkeeping of a pool about to go. The command buffers are not freed here, as
    // destroying the pool frees them. The test on pool keeps null from matching unclaimed records.
    for (auto& r : s_cbr)
        if (r.pool == pool && pool) {
            std::free(r.cb);
            r = CbReuse{};
        }
    if (pool == s_work_pool)
        s_fresh_n = 0;
}

void vk_gpu_sync_internal(void)
{
    if (!s_dev)
        return;
    s_perf_cur.syncs += 1;
    (void)flush_work();
    // A pool may not be reset, nor staging memory reused, while the GPU still works with it, so
    // the wait precedes all the steps below. It is needed even if the flush just failed, since
    // earlier submissions may still be running.
    if (s_work_pending) {
        const uint64_t t = host_sdl_performance_counter();
        p_vkQueueWaitIdle(s_queue);
        const uint32_t us = perf_elapsed_us(t);
        s_perf_cur.wait_us += us;
        g_diag_vk_wait_us_total.fetch_add(us, std::memory_order_relaxed);
        work_pool_reset(s_work_pool);
        s_work_pending = 0;
    } else if (s_fresh_n && !s_work_cb) {
        // A failed submission leaves its buffer unsubmitted: free it now.
        work_pool_reset(s_work_pool);
    }
    const int n = s_pending_n;
    s_pending_n = 0;
    for (int i = 0; i < n; ++i)
        staging_release(s_pending_buf[i], s_pending_mem[i]);
    // With the queue idle, blit descriptors can be handed out from the first again.
    s_ds_blit_idx = 0;
    compact(s_vmap, &s_vbase, s_vcount, kVertBytes);
    compact(s_tmap, &s_tbase, s_tcount, kTexVertBytes);
    if (s_restage_due && s_ready && s_vram) {
        // Cleared before the upload, so that a submission failing during it can set the flag again
        // for the next synchronisation.
        s_restage_due = 0;
        up_add_transfer(0, 0, 1024, 512);
        flush_cpu_upload();
    }
}

uint32_t vk_submit_failures(void) { return s_submit_failures; }

void vk_memory_reset(void)
{
    // Forgets the handles without destroying anything in Vulkan, so the objects must already have
    // been released. The failure count, the said-once flag and the reuse setting survive.
    for (auto& r : s_cbr) {
        std::free(r.cb);
        r = CbReuse{};
    }
    std::free(s_fresh_cb);
    s_fresh_cb = nullptr;
    s_fresh_n = s_fresh_cap = 0;
    for (auto& e : s_staging_cache)
        e = StagingCacheEntry{};
    s_pending_n = 0;
    s_work_cb = VK_NULL_HANDLE;
    s_pass_cb = VK_NULL_HANDLE;
    // New images start in the undefined layout, so that is what a failed first submission falls
    // back to.
    s_done_vram = s_done_raw = s_done_up = s_done_scratch = VK_IMAGE_LAYOUT_UNDEFINED;
    s_work_pending = 0;
    s_vbuf = s_tbuf = VK_NULL_HANDLE;
    s_vbuf_mem = s_tbuf_mem = VK_NULL_HANDLE;
    s_vmap = s_tmap = nullptr;
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    s_restage_due = 0;
}

}  // namespace vkr
