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

// A region of native VRAM pixels, inclusive corners; set 0 = empty.
struct DirtyRect {
    int set, x0, y0, x1, y1;
};
void rect_clear(DirtyRect* r);
void rect_add(DirtyRect* r, int x0, int y0, int x1, int y1);
int rect_intersects(const DirtyRect* r, int x0, int y0, int x1, int y1);
// Drawn on the GPU image and not yet packed into the raw mirror.
extern DirtyRect s_pack_dirty;
// Netplay's query: while it answers 1 the read-back leaves the CPU copy alone.
extern int (*s_netplay_active)(void);
int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* img, VkDeviceMemory* mem, VkImageView* view);
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracked, VkImageLayout want);
// One barrier over a colour image's single level and layer.
void img_barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                 VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage);
int create_vram_image(void);
int create_render_targets(void);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void up_clear(void);
int up_count(void);
void flush_cpu_upload(void);
// Packs s_pack_dirty into the raw mirror.
void pack_flush(void);
// Brings the CPU copy up to date when the GPU drew since the last time.
void ensure_cpu(void);
float px_shift(void);
void layout_access(VkImageLayout l, VkAccessFlags* access, VkPipelineStageFlags* stage);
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
// Moves out the work buffers allocated since the last reset (at most cap;
// the count) and the staging buffers waiting for the GPU (the count).
int work_fresh_take(VkCommandBuffer* out, int cap);
int staging_pending_take(VkBuffer* buf, VkDeviceMemory* mem, int cap);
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
// The textured program's specialisation constants, in constant_id order;
// -1 (0 for modes) leaves a field to the push constants and vertices.
// blend (the semi-transparency mode) serves only the two-output program.
struct TexVariant {
    int32_t semipass, filt, window, modes, maskset, quarter, raw, blend;
};
constexpr uint32_t kTexVariantFields = 8;
// The textured pipeline (program 1, triangles) specialised by `sp`, drawn
// by the fragment program `program`: 0 the plain one, 1 the one that also
// writes the mask bit as the stencil value, 2 that one with the blend
// factors as a second output (dual-source). Null when the device lacks
// the program or the table is full.
VkPipeline get_tex_pipeline(int blend, int stencil, int cmask, const TexVariant& sp, int program = 0);
// The masked blit that writes each pixel's mask bit as its stencil value
// (no mask check), made on first use; null without stencil export.
VkPipeline get_blit_stencil_out_pipeline(void);
VkShaderModule make_module(const uint32_t* code, size_t size);
void destroy_pipeline_objects(void);

struct BlitPush {
    float shift;
    int32_t stp_pass, maskset, src_div;
    int32_t src_off[2];
    int32_t _pad[2];
    int32_t rect[4];
};

struct GeoPush {
    float shift, xoff, xhalf;
};
struct TexPush {
    float shift, xoff, xhalf;
    int32_t semipass, maskset, filter, check;
    int32_t quarter;  // mode 3: the blended pass adds a quarter of the texel
    int32_t twin[4];
};

// Untextured vertex: native VRAM position, colour 0..1, a = mask bit written.
struct Vert {
    float x, y, r, g, b, a;
};
// Textured vertex: position, uv, rgb + 1, page origin, CLUT, mode, raw,
// the four UV limits and the perspective weight (0 = affine).
struct TexVert {
    float v[19];
};
constexpr uint32_t kVertCap = 65536, kTexVertCap = 24576;

// Draw passes, the masked blit and the batches (vk_draw).
void begin_geo_pass(VkCommandBuffer cb);
// The VRAM render pass kept open across draws on the work command buffer.
extern VkCommandBuffer s_pass_cb;
void vram_pass_open(VkCommandBuffer cb);
void vram_pass_close(void);
// State bound inside the open VRAM pass is remembered so that consecutive
// batches set only what changes; code that binds there directly forgets it.
void pass_binds_forget(void);
void pass_bind_set(VkCommandBuffer cb, VkPipelineLayout layout, VkDescriptorSet set);
void pass_bind_vertices(VkCommandBuffer cb, VkBuffer buf);
void color_self_barrier(VkCommandBuffer cb, VkImage image);
void ds_self_barrier(VkCommandBuffer cb, VkImage image);
void set_vp_full(VkCommandBuffer cb);
void set_vp_scissor(VkCommandBuffer cb);
void set_scissor_px(VkCommandBuffer cb, int x, int y, int w, int h);
void bind_masked(VkCommandBuffer cb, int program, int topology, int blend, int check, int write);
void bind_masked_stencil_only(VkCommandBuffer cb, int program, int topology, int check, int write);
// The masked blit of `push` in one pass when there is no mask check and
// the device exports stencil (1), else nothing (0: the caller draws the
// two passes).
int blit_one_pass(VkCommandBuffer cb, BlitPush* push, int check);
// Masked blit into the VRAM image at native (x, y, w, h): plain ignores the
// mask state (uploads), mark_pack extends s_pack_dirty.
void blit_region(int x, int y, int w, int h, VkImageView src_view, VkImage src_image, VkImageLayout* src_layout,
                 int src_div, int sox, int soy, int plain, int mark_pack);
VkDescriptorSet next_blit_set(VkImageView view);
void geo_prim_begin_ex(int allow_merge);
inline void geo_prim_begin(void) { geo_prim_begin_ex(1); }
void tri3(float ax, float ay, const float* ca, float bx, float by, const float* cb, float cx, float cy,
          const float* cc);
void quad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, const float* c);
void line_quad(float x0, float y0, float x1, float y1, const float* ca, const float* cb);
void flush_geometry(void);
void flush_tex_batch_at(int site);
int geo_batch_count(void);
void col555(uint16_t k, float* out);
void col888(uint32_t k, float* out);
struct TexSite {
    int site;
    uint32_t flushes, verts;
};
extern TexSite s_tex_sites[32];
extern int s_tex_site_n;
extern uint32_t s_tex_site_other;
void perf_tex_site(int site, uint32_t verts);
// Why textured batches were flushed (0 isolate, 1 semi, 2 mask or overlap,
// 3 filter or window; untextured refusals 4 semi, 5 keys) and how
// semi-transparent triangles were queued; read and reset by the logs.
extern uint32_t s_why[6], s_semi_joined, s_semi_isolated;
// Untextured primitives merged into textured batches, kept out of them and
// geometry flushes they forced; one-pass primitives, batch flushes and
// segments drawn, and one-pass refusals (untextured modes 0 to 3, textured
// mode 2, other). Read and reset by the logs.
extern uint32_t s_mix_merged, s_mix_kept, s_mix_forced;
extern uint32_t s_op_prims, s_op_flushes, s_op_segs;
extern uint32_t s_op_miss[6];
// The textured batch's key and contents (vk_draw, filled by vk_textured).
extern int s_tb_semi, s_tb_mask, s_tb_check, s_tb_filter, s_tb_twin[4];
extern int s_tb_has_tex, s_tb_has_semi_untex;
// The vertex modes (bit m for mode m) and texel modulation (bit 0
// modulated, bit 1 raw) the open textured batch holds.
extern int s_tb_modes, s_tb_raw;
// Textured batches and blits draw through the specialised and
// stencil-writing pipelines (1, the default) or the general ones (0),
// which the tests take as the reference.
extern int s_tex_variant_on;
extern int s_geo_merge, s_geo_merge_op;
extern int s_geo_mirror_suppress;
extern DirtyRect s_geo_bbox;
// Room for `need` more textured vertices (flushed at `site` when full).
void tex_ensure_room(uint32_t need, int site);
TexVert* tex_slot(void);

// Batch ordering and textured drawing (vk_textured).
int texmix_enabled(void);
int onepass_enabled(void);
// The switches' current state, without reading the environment or taking
// a pending live request.
int texmix_is_on(void);
int onepass_is_on(void);
int semi_batch_enabled(void);
int onepass_usable(int semi);
int onepass_code(int semi);
void onepass_draw_segments(VkCommandBuffer cb, TexPush* push, uint32_t base);
// An untextured primitive is starting: 1 when it joins the textured batch.
int texmix_untextured_begin(int semi);
// An untextured triangle goes into the untextured batch (order checks).
void texmix_untextured_queued(const float* x, const float* y);
void tex_append_untextured(const float* x, const float* y, const float (*c)[3]);
void tex_batch_started(void);
void gpu_textured_triangle(const int* xs, const int* ys, const int* us, const int* vs, const float* col,
                           uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int rawtex, int semi,
                           const int* lim);
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                       uint16_t tp, int semi);
void flush_pack_if_sampling(int tpx, int tpy, int depth, int clx, int cly);

// Wide surfaces and the 24-bit display path (vk_wide).
extern int s_wide_w, s_wide_offset, s_wide_cur, s_wide_cur_base;
extern int s_depth24_skip_up;
extern DirtyRect s_d24_skip_fb;
int wide_surf_for(int base_x);
// The existing target of base_x (never made here): its index, image, view
// and tracked layout; -1 when there is none.
int wide_surf_find(int base_x, VkImage* img, VkImageView* view, VkImageLayout** layout);
float wide_dx(void);
// Opens the render pass on the current wide surface (null when none).
VkCommandBuffer wide_pass_begin(void);
void wide_free_all(void);
void wide_overlay_rect(int y, int h, uint16_t c, int semi);
// A flat rectangle spanning the current target's whole native frame.
int wide_overlay_covers(int x, int w);
void vk_wide_destroy(void);
void vkb_wide_configure(int wide_w, int offset);
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void vkb_wide_set_target(int base_x);
void vkb_wide_disable_target(void);
void vkb_wide_clear(int base_x, int y, int h, uint16_t color);
void vkb_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides);
int vkb_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h);
int depth24_is_fb_transfer(int x, int y, int w, int h);
void depth24_mark_scanout_band(void);
void depth24_clear_skipped_fb(void);
void depth24_upload_policy(void);
// -1 outside the 24-bit path (skip the software drawing), else the
// software rasteriser's previous faithful mode for depth24_cpu_draw_end.
int depth24_cpu_draw_begin(void);
void depth24_cpu_draw_end(int previous);

// The draw state of the operation table (vk_backend).
extern int s_texfilter, s_semi_en, s_semi_mode, s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_pc_valid, s_pq_valid;
extern float s_pc_x[3], s_pc_y[3], s_pq[3];
extern int s_da_x1, s_da_y1, s_da_x2, s_da_y2;
inline int semi_value(void) { return s_semi_en ? s_semi_mode : -1; }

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
// The present pass's set layout and samplers (1 when they exist), and the
// binding of its pipeline with a set of the caller's and the source
// rectangle (for the sampler thread's presents).
int pp_ring_objects(VkDescriptorSetLayout* dsl, VkSampler* near, VkSampler* lin);
void pp_bind_ring(VkCommandBuffer cb, VkDescriptorSet ds, const float rect[4]);
void pp_release_swapchain(void);
void pp_destroy_all(void);
// Begins the present pass on framebuffer fb, cleared black, with viewport and
// scissor on (x0, y0)-(x1, y1); 0 when that area is empty (the pass is
// begun all the same and the caller ends it).
int pp_begin(VkCommandBuffer cb, VkFramebuffer fb, int x0, int y0, int x1, int y1);
// Draws src (shader-read layout) sampled over rect (normalised left, top,
// right, bottom) into dst of swapchain image idx, black around it, leaving
// the image in TRANSFER_DST_OPTIMAL; 0 when the present pass is unavailable
// (said once, then the caller blits).
int pp_draw(VkCommandBuffer cb, uint32_t idx, int fr, VkImageView src, int linear, const VkOffset3D dst[2],
            const float rect[4]);
// Presents (vk_present): clears the next swapchain image to rgba, composes
// the overlays and presents it; 1 when presented.
int present_clear(const float rgba[4]);
// Waits (at most 1 s) for the previous present's submission; 0 when it did
// not finish (the device is then reported hung).
int present_wait_previous(void);
// Says once that the device did not finish `what` within 1 s; presents stop.
void present_report_hung(const char* what);

// The sampler mode's switches, read once (vk_sampler): 1 when it is on.
int ut_read_env(void);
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
