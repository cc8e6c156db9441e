#pragma once
// State and steps the units of the Vulkan renderer share. Handles are
// null until made; every unit checks the device or the readiness flags
// before it touches the GPU.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host_sdl.h"
#include "vk/vk_api.h"

// Everything of the renderer lives in vkr, beside the OpenGL renderer's
// units of the same names.
namespace vkr {

#define VK_DECLARE_FN(name) extern PFN_##name p_##name;
VK_GLOBAL_FUNCS(VK_DECLARE_FN)
VK_INSTANCE_FUNCS(VK_DECLARE_FN)
VK_DEVICE_FUNCS(VK_DECLARE_FN)
#undef VK_DECLARE_FN

// Context (vk_context).
extern HostSdlWindow* s_win;
extern PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr;
extern VkInstance s_instance;
extern VkSurfaceKHR s_surface;
extern VkPhysicalDevice s_phys;
extern VkPhysicalDeviceProperties s_phys_props;
extern uint32_t s_qfam;
extern VkPhysicalDeviceMemoryProperties s_memprops;
extern VkDevice s_dev;
extern VkQueue s_queue;
extern VkCommandPool s_cmd_pool, s_work_pool;
extern VkCommandBuffer s_cmd[2];
extern VkSemaphore s_sem_acquire[2];
extern VkFence s_fence[2];
extern int s_frame_slot;
extern int s_cap_dual_src, s_cap_stencil_export;
extern int s_ctx_ok, s_ready;
extern int s_scale;
extern uint16_t* s_vram;

int vk_die(const char* why);
void vk_log(const char* msg);
// Seconds since SDL started, for the log lines.
double vk_seconds(void);

// Images (vk_images).
extern VkImage s_vram_img, s_raw_img, s_ds_img, s_scratch_img, s_up_img;
extern VkDeviceMemory s_vram_mem, s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem;
extern VkImageView s_vram_view, s_raw_view, s_ds_view, s_scratch_view, s_up_view;
extern VkFormat s_ds_format;
extern VkImageLayout s_vram_layout, s_raw_layout, s_up_layout, s_scratch_layout;
extern VkRenderPass s_rpass;
extern VkFramebuffer s_fbo;
extern VkSampler s_samp;
extern int s_gpu_dirty;
int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* img, VkDeviceMemory* mem, VkImageView* view);
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracked, VkImageLayout want);
int create_vram_image(void);
int create_render_targets(void);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void up_clear(void);
int up_count(void);
void flush_cpu_upload(void);
void blit_region(int x, int y, int w, int h, VkImageView src_view, int src_div, int sox, int soy);
float px_shift(void);
void vk_images_destroy(void);

// Memory, staging and submission (vk_memory).
extern VkBuffer s_vbuf, s_tbuf;
extern VkDeviceMemory s_vbuf_mem, s_tbuf_mem;
extern void *s_vmap, *s_tmap;
extern uint32_t s_vbase, s_vcount, s_tbase, s_tcount;
extern VkCommandBuffer s_work_cb;
extern int s_work_pending;
extern int s_ds_blit_idx;
extern int s_pending_n;
uint32_t find_mem_type(uint32_t type_bits, VkMemoryPropertyFlags want);
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, void** map);
int make_staging(VkDeviceSize bytes, VkBuffer* buf, VkDeviceMemory* mem, void** map);
void staging_release(VkBuffer buf, VkDeviceMemory mem);
void free_staging(VkBuffer buf, VkDeviceMemory mem);
void defer_staging(VkBuffer buf, VkDeviceMemory mem);
void staging_destroy(VkBuffer buf, VkDeviceMemory mem);
void staging_destroy_all(void);
VkCommandBuffer begin_oneshot(void);
void end_oneshot(VkCommandBuffer cb);
int submit_work(VkFence fence);
int flush_work(void);
void vk_gpu_sync_internal(void);
int cbr_on(void);
void work_pool_reset(VkCommandPool pool);
void work_pool_forget(VkCommandPool pool);
// Failed submissions since start (each loses that submission's work; the
// GPU image is restaged from the CPU copy at the next synchronisation).
uint32_t vk_submit_failures(void);
void vk_memory_reset(void);

// Pipelines (vk_pipelines).
extern VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack;
extern VkDescriptorPool s_dpool;
extern VkDescriptorSet s_ds_tex, s_ds_pack, s_ds_blit_ring[64];
extern VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
extern VkPipeline s_pipe_pack;
extern VkPipeline s_pipe_cache[240];
int create_pipeline_objects(void);
VkPipeline get_pipeline(int prog, int topo, int blend, int stencil, int cmask);
VkShaderModule make_module(const uint32_t* code, size_t size);
void destroy_pipeline_objects(void);

struct BlitPush {
    float shift;
    int32_t stp_pass, maskset, src_div;
    int32_t src_off[2];
    int32_t _pad[2];
    int32_t rect[4];
};

// Pipeline cache (vk_pipeline_cache).
extern VkPipelineCache s_driver_pipeline_cache;
void create_driver_pipeline_cache(void);
void destroy_driver_pipeline_cache(int save);
void trace_pipeline_creation(const char* kind, uint64_t start);
// Performance-counter value to pass to trace_pipeline_creation (0 untraced).
uint64_t trace_pipeline_start(void);
extern uint32_t s_pipeline_creates;
uint32_t pipeline_cache_u32(const uint8_t* p);
// 1 when data begins with a version-one header of this device.
int pipeline_cache_matches(const uint8_t* data, size_t size, const VkPhysicalDeviceProperties& props);
// "<vendor>-<device>-<uuid>", lowercase hexadecimal.
void vk_pipeline_cache_filename(const VkPhysicalDeviceProperties& props, char* out, size_t cap);
uint64_t vk_pipeline_file_read(const char* directory, const char* filename, uint8_t* data, uint64_t capacity);
void vk_pipeline_file_write(const char* directory, const char* filename, const void* data, size_t size);

// Swapchain and present pass (vk_swapchain).
extern VkSwapchainKHR s_swapchain;
extern VkFormat s_sc_format;
extern VkExtent2D s_sc_extent;
extern uint32_t s_sc_count;
extern VkImage s_sc_images[8];
extern VkSemaphore s_sem_present[8];
extern int s_present_mode_req;
extern int s_surface_lost;
extern VkRenderPass s_pp_rp;
extern VkPipeline s_pp_pipe;
extern int s_pp_failed;
int create_swapchain(void);
void destroy_swapchain(void);
VkPresentModeKHR choose_present_mode(void);
int recreate_surface(void);
int pp_init_device_objects(void);
int pp_init_swapchain_objects(void);
VkFramebuffer pp_framebuffer(uint32_t idx);
void pp_release_swapchain(void);
void pp_destroy_all(void);
// Clears the next swapchain image to rgba and presents it; 1 when presented.
int present_clear(const float rgba[4]);

// Performance records (vk_perf).
struct VkPerf {
    uint32_t present_idx;
    uint64_t present_qpc;
    int32_t aspect_num, aspect_den;
    uint32_t wait_us, acquire_us, present_us;
    uint32_t allocs, alloc_kb;
    uint32_t oneshots, submits, syncs;
    uint32_t pack_flushes, blits, upload_blocks;
    uint32_t copy_rects, geo_flushes, tex_flushes, wide_passes, wide_clears;
    uint32_t generated;
};
extern VkPerf s_perf_cur;
extern uint32_t s_present_idx;
uint32_t perf_elapsed_us(uint64_t start);
void perf_snapshot_present(void);
void perf_cadence_present(void);
double dp_pct(const float* values, int n, double q);
extern double s_vk_refresh_hz;

}  // namespace vkr
